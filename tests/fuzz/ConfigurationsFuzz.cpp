// The configurations file as the console finds it in the user's folder: read into the store's
// item tree and, when it is the store's, every configuration in it loaded into a model.
#include "ConfigFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Zorbine::FileSpecification file =
        orvofuzz::WriteScratchFile("VardexConfigurations.xml", data, size);
    ConfigManager::ContainerPtr root;
    try
    {
        root = ConfigManager::GetRootFromFile(file);
    }
    catch (...)
    {
        return 0; // not well-formed (the reader throws its own error): the store moves such a file aside
    }
    if (ConfigManager::PassesRootCheck(root))
        orvofuzz::LoadEveryConfiguration(root, false);
    return 0;
}
