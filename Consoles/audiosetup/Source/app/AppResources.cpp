/*
 * Finds the main bundle's Resources folder and feeds the class library from it. The two Use
 * functions install callbacks that look the folder up anew at each request, so nothing is cached
 * here. A layout is handed over as the file's text, a picture as a path, and an empty string
 * stands for failure in both.
 */
#include "app/AppResources.h"

#include <fstream>
#include <sstream>

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFURL.h"
#include "PowerPlant/LAppearance.h"
#include "PowerPlant/URegistrar.h"

std::string ResourcesFolder()
{
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return {};
    CFURLRef url = CFBundleCopyResourcesDirectoryURL(bundle);
    if (!url)
        return {};
    UInt8 path[1024] = {};
    // True resolves the URL against its base, giving an absolute path; one that does not fit the
    // 1024 bytes yields "".
    const bool ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    CFRelease(url);
    return ok ? std::string(reinterpret_cast<const char*>(path)) : std::string();
}

bool ReadResourceFile(const std::string& name, std::string& content)
{
    const std::string folder = ResourcesFolder();
    if (folder.empty())
        return false;
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    // An empty file inserts nothing and sets the fail bit of text, but the result is still an
    // empty content and true.
    text << in.rdbuf();
    content = text.str();
    return true;
}

void UseResourceLayouts()
{
    UReanimator::SetLayoutSource(
        [](SInt16 id)
        {
            std::string text;
            return ReadResourceFile(std::to_string(id) + ".layout", text) ? text : std::string();
        });
}

void UseResourcePictures()
{
    UPictures::SetPictureSource(
        [](SInt16 id)
        {
            const std::string folder = ResourcesFolder();
            // The file is not checked for existence: ID 128 gives "PICT-128.png" in the folder
            // even when there is none.
            return folder.empty() ? std::string() : folder + "/PICT-" + std::to_string(id) + ".png";
        });
}
