#pragma once
// What the configuration targets share: a scratch folder of the process's own for the files they
// read back, and loading every configuration of a tree into a real effects model, as the store
// does when the user picks one.
#include "config/ConfigManager.h"
#include "model/DeviceFXReference.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvofuzz
{
// Made on first use in the runtime folder (a scratch folder of the run's own under the test and fuzz
// scripts, removed after it even when the run aborts), else the temporary folder, and removed when
// the process ends; the store's messages to the user are dropped from then on (they would open
// error boxes).
inline std::string const& ScratchFolder()
{
    // Kept for the whole process (removal at exit runs after static objects are gone).
    static std::string const* const folder = []
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::filesystem::path base = runtime != nullptr && *runtime != '\0'
                                               ? std::filesystem::path(runtime)
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "orvo-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        ConfigManager::SetUserNotice([](UString const&) {});
        std::atexit(
            []
            {
                std::error_code ignored;
                std::filesystem::remove_all(*folder, ignored);
            });
        return new std::string(pattern);
    }();
    return *folder;
}

// The bytes as a file of that name in the scratch folder.
inline Zorbine::FileSpecification WriteScratchFile(std::string const& name, const uint8_t* data, size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return Zorbine::FileSpecification(UString(path, UString::kUTF8Encoding));
}

// Each configuration below the root (or the root itself when it is one) into the model, one for
// the whole run: a model takes longer to make than most inputs take to load.
inline void LoadEveryConfiguration(ConfigManager::ContainerPtr const& root, bool rootIsConfig)
{
    static DeviceFXReference* const model = new DeviceFXReference(DeviceInfo());
    static ConfigManager* const manager = new ConfigManager(model, nullptr);
    auto load = [&](ConfigManager::ContainerPtr const& config)
    {
        try
        {
            ConfigManager::GetDevTypeFromConfig(config);
            manager->LoadConfig(config);
        }
        catch (std::exception const&)
        {
            // A configuration refused with an error is handled input.
        }
    };
    if (rootIsConfig)
    {
        load(root);
        return;
    }
    for (unsigned long i = 0; i < root->GetNumItems(); ++i)
        if (ConfigManager::ContainerPtr config = Zorbine::ContainerFromItem(root->GetNthItem(i)))
            load(config);
}
} // namespace orvofuzz
