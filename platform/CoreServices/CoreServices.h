#pragma once
// The CoreServices calls this system uses.
#include "CoreFoundation/CoreFoundation.h"
#include "CoreServices/MacErrors.h"
#include "CoreServices/MacTypes.h"
#include "CoreServices/TextEncodingConverter.h"
#include "CoreServices/Files.h"
#include "CoreServices/Folders.h"
#include "CoreServices/MacMemory.h"
#include "CoreServices/LaunchServices.h"
#include "CoreServices/Gestalt.h"
