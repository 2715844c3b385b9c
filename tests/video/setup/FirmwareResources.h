// A resources folder for the video setup application's tests that holds a firmware image: the
// bundle's own resources linked into a temporary folder beside the image, made the program's main
// bundle resources.
#pragma once

#include "FirmwareImageBuilder.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFBundle.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quellmartest
{
class FirmwareResources
{
public:
    FirmwareResources()
    {
        char pattern[] = "/tmp/orvo-quellmar-fw-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        fDir = pattern;
        namespace fs = std::filesystem;
        for (fs::directory_entry const& e :
             fs::directory_iterator(testsupport::BuildPath(QUELLMAR_RESOURCES_DIR)))
            fs::create_symlink(e.path(), fs::path(fDir) / e.path().filename());
        CFStringRef path = CFStringCreateWithCString(nullptr, fDir.c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }
    ~FirmwareResources()
    {
        if (!fDir.empty())
            std::filesystem::remove_all(fDir);
    }
    FirmwareResources(FirmwareResources const&) = delete;
    FirmwareResources& operator=(FirmwareResources const&) = delete;

    bool Made() const { return !fDir.empty(); }
    // Puts the image in place of any earlier one (a new file: an updater may still map the old).
    void PutImage(std::vector<uint8_t> const& image, char const* name = "Lumac_FullImageRun")
    {
        std::string const path = fDir + "/" + name + ".bin";
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(image.data()), std::streamsize(image.size()));
    }

    // The image the window tests write: version 1.23a5 of 7/03/09, a kind-5 block, two pages and a
    // kind-7 block.
    static std::vector<uint8_t> SmallImage()
    {
        fwtest::ImageSpec spec;
        spec.version = 0x00123405;
        spec.date[0] = 7;
        spec.date[1] = 3;
        spec.date[2] = 9;
        return fwtest::MakeImage(
            {{.kind = 5, .address = 0x0, .data = fwtest::Pattern(64, 5)},
             {.kind = 1, .paged = true, .address = 4, .data = fwtest::Pattern(2 * 528, 1)},
             {.kind = 7, .address = 0x8000, .data = fwtest::Pattern(48, 7)}},
            spec);
    }

private:
    std::string fDir;
};
} // namespace quellmartest
