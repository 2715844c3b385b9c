/*
 * Defines the configuration name constants by expanding the shared names list with a macro that
 * builds one-byte-encoded strings.
 */
#include "model/ConfigNames.h"

namespace ConfigNames
{
#define CONFIG_NAME(constant, text) const UString constant(text, UString::kOneByteEncoding);
#include "model/ConfigNamesList.h"
#undef CONFIG_NAME

const UString kLegacyBinaryFileExtFW("fwvx", UString::kOneByteEncoding);
const UString kLegacyBinaryFileExtQL("Vcfg", UString::kOneByteEncoding);
} // namespace ConfigNames
