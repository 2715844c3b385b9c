// Umbrella header of the 2-D drawing stand-in.
#pragma once

#include "CoreGraphics/CGGeometry.h"
#include "CoreGraphics/CGAffineTransform.h"
#include "CoreGraphics/CGPath.h"
#include "CoreGraphics/CGImage.h"
#include "CoreGraphics/CGDataProvider.h"
#include "CoreGraphics/CGContext.h"
#include "CoreGraphics/CGDirectDisplay.h"
#include "CoreGraphics/CGRemoteOperation.h"
