#pragma once
// The Mac Roman byte encoding's upper half (bytes 0x80-0xFF) as UTF-16 units, shared by the
// string conversions here and the text encoding converter.
#include "CoreFoundation/CFBase.h"

extern const UniChar kCFMacRomanHigh[128];
