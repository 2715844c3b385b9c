// Umbrella header of the image decoder stand-in.
#pragma once

#include "ImageIO/CGImageSource.h"
