#pragma once
// The texts of the device layer's name operations: looked up in the plug-in's string table (the key
// itself when it has no translation); "Unknown" is not looked up.
#include "UString/UString.h"

namespace AvidPlugIn
{
UString LookedUpName(const char* key);
UString UnknownName();
} // namespace AvidPlugIn
