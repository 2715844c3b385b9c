#pragma once
// The names of the items of a mixer configuration: set items, section and page containers,
// parameter keys, attributes and file names. Built once when the program starts.
#include "UString/UString.h"

namespace ConfigNames
{
#define CONFIG_NAME(constant, text) extern const UString constant;
#include "model/ConfigNamesList.h"
#undef CONFIG_NAME

// Copies of the legacy extensions the importer offers.
extern const UString kLegacyBinaryFileExtFW; // "fwvx"
extern const UString kLegacyBinaryFileExtQL; // "Vcfg"
} // namespace ConfigNames
