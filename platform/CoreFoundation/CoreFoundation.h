// Umbrella header of the CoreFoundation stand-in.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFError.h"
#include "CoreFoundation/CFNotificationCenter.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPlugIn.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFRunLoop.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "CoreFoundation/CFUUID.h"
