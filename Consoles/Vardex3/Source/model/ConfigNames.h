#pragma once
// The names of the items of a mixer configuration: set items, section and page containers,
// parameter keys, attributes and file names. Built once when the program starts. Also the record
// that lists one configuration.
#include "model/DeviceInfo.h"

#include "UString/UString.h"
#include "UUID/UUIDObj.h"

namespace ConfigNames
{
#define CONFIG_NAME(constant, text) extern const UString constant;
#include "model/ConfigNamesList.h"
#undef CONFIG_NAME

// Copies of the legacy extensions the importer offers.
extern const UString kLegacyBinaryFileExtFW; // "fwvx"
extern const UString kLegacyBinaryFileExtQL; // "Vcfg"
} // namespace ConfigNames

// One configuration as lists show it: its name, its identifier and the model it was saved from
// (0 when its device name names no model).
struct ConfigID
{
    UString name;
    Zorbine::UUIDObj uuid;
    DevType devType = 0;
};
