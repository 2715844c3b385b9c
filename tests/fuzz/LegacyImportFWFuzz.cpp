// A configuration file of the earlier FireWire console (".fwvx"; ".vxf" on the other platform),
// read by the import into a new configuration as the store makes it, which is then loaded into a
// model.
#include "ConfigFuzz.h"

#include "config/LegacyConfigImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Zorbine::FileSpecification file = orvofuzz::WriteScratchFile("Imported.fwvx", data, size);
    ConfigManager::ContainerPtr config =
        Zorbine::CreateContainer(UString("Config", UString::kOneByteEncoding));
    config->AddUStringItem(ConfigNames::kPlatform, UString("Linux", UString::kOneByteEncoding));
    LegacyImportOutcome outcome;
    if (LoadLegacyBinaryFileFW(file, config, &outcome) && outcome.fKind == LegacyImportOutcome::kImported)
        orvofuzz::LoadEveryConfiguration(config, true);
    return 0;
}
