// Directory bundles: <X>/Contents/Info.plist, <X>/Contents/Resources[/<language>.lproj],
// <X>/Contents/Linux/<executable>, <X>/Contents/PlugIns.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "CFInternal.h"

using namespace cfpriv;

// MakeBundle or CFBundleGetMainBundle fills in the object before it enters the registry. After
// that only fHandle and the main bundle's fResourcesPath change, and the functions below use those
// two under gLock. The other fields are fixed, which is why they are read without the lock.
struct __CFBundle final : Object
{
    __CFBundle() : Object(kTypeBundle) {}
    ~__CFBundle() override;
    std::string Describe() const override { return "<CFBundle " + fPath + ">"; }

    std::string fPath;           // the bundle folder (or the program's folder for a bundle-less main bundle)
    std::string fResourcesPath;  // empty: none
    std::string fExecutablePath; // empty: none
    // Owned by the bundle and set on both creation paths, with an empty dictionary as the
    // fallback. The getters return it, or values in it, without a retain, so those results last
    // only as long as the bundle.
    CFDictionaryRef fInfo = nullptr;
    bool fIsMain = false;
    void* fHandle = nullptr;
};

namespace
{

// The mutex is not recursive, so a function that needs CFBundleGetMainBundle or
// CFBundleLoadExecutable calls it before taking the lock itself.
std::mutex gLock; // guards the registry, the main bundle and loading
CFBundleRef gMain = nullptr;

// Made on first use (callers may come from static initialisers) and kept to process exit.
std::map<std::string, CFBundleRef>& Registry()
{
    static auto* registry = new std::map<std::string, CFBundleRef>();
    return *registry;
}
// Kept apart from the main bundle because the path may be set before that bundle has been made.
std::string& MainResourcesOverride()
{
    static auto* path = new std::string();
    return *path;
}

bool IsDirectory(const std::string& p)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string Parent(const std::string& p)
{
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string Base(const std::string& p)
{
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string is
    // returned.
    return p.substr(p.rfind('/') + 1);
}

std::string PathOf(CFURLRef url)
{
    // An empty string stands for failure, including a path too long for the buffer; CFBundleCreate
    // tests for it.
    char buf[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf))
        return std::string();
    return buf;
}

CFURLRef UrlOf(const std::string& path, bool isDirectory)
{
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                   static_cast<CFIndex>(path.size()), isDirectory);
}

// Returns null when the file cannot be opened or parsed, or when its top value is not a
// dictionary. The reason is dropped, since MakeBundle treats all these cases alike.
CFDictionaryRef ReadInfo(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFErrorRef error = nullptr;
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, &error);
    CFRelease(data);
    if (error)
        CFRelease(error);
    if (plist && CFGetTypeID(plist) != CFDictionaryGetTypeID())
    {
        CFRelease(plist);
        plist = nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

CFDictionaryRef EmptyDictionary()
{
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// A bundle object for a folder laid out as a bundle.
__CFBundle* MakeBundle(const std::string& path)
{
    auto* b = new __CFBundle();
    b->fPath = path;
    // A missing or unusable Info.plist does not prevent the bundle from being made. The empty
    // dictionary lets later lookups run without a null test.
    b->fInfo = ReadInfo(path + "/Contents/Info.plist");
    if (!b->fInfo)
        b->fInfo = EmptyDictionary();
    if (IsDirectory(path + "/Contents/Resources"))
        b->fResourcesPath = path + "/Contents/Resources";
    CFTypeRef exe = CFDictionaryGetValue(b->fInfo, kCFBundleExecutableKey);
    std::string name = IsType(exe, kTypeString) ? ToUtf8(static_cast<CFStringRef>(exe)) : std::string();
    if (name.empty() || name.find('/') != std::string::npos)
    {
        // Without a name in Info.plist: the folder's name without its extension.
        name = Base(path);
        size_t dot = name.rfind('.');
        // "/x/Foo.app" gives "Foo". A dot in first place is kept, or a name such as ".hidden"
        // would become empty.
        if (dot != std::string::npos && dot > 0)
            name.resize(dot);
    }
    // Existence is not checked here; loading the executable and asking for its URL each test the
    // file first.
    b->fExecutablePath = path + "/Contents/Linux/" + name;
    return b;
}

std::string ProgramPath()
{
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return std::string();
    // readlink writes no terminator, so the string is cut to the length it returned.
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// Language folder names to try, most preferred first.
std::vector<std::string> PreferredLanguages()
{
    std::vector<std::string> raw;
    // Splits a colon-separated list, skipping empty items, so "de::fr" gives de and fr.
    auto split = [&](const char* value)
    {
        std::string v = value ? value : "";
        size_t start = 0;
        while (start <= v.size())
        {
            size_t colon = v.find(':', start);
            std::string item =
                v.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!item.empty())
                raw.push_back(item);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    };
    const char* language = std::getenv("LANGUAGE");
    if (language && *language)
        split(language);
    // Only the first of these that is set and not empty is used. It comes after the LANGUAGE
    // entries and so ranks below them.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* v = std::getenv(var);
        if (v && *v)
        {
            raw.push_back(v);
            break;
        }
    }
    static const std::map<std::string, std::string> kLegacy = {
        {"en", "English"}, {"de", "German"},  {"fr", "French"}, {"ja", "Japanese"},
        {"it", "Italian"}, {"es", "Spanish"}, {"nl", "Dutch"}};
    std::vector<std::string> out;
    auto add = [&](const std::string& s)
    {
        // The linear search drops duplicates while keeping the first, most preferred position.
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(s);
    };
    for (std::string item : raw)
    {
        item = item.substr(0, item.find_first_of(".@")); // drop the codeset and modifier
        if (item.empty() || item == "C" || item == "POSIX")
            continue;
        std::string lang = item.substr(0, item.find('_'));
        // With only LANG set to de_AT.UTF-8, the result is de_AT, de-AT, de, German, en, English,
        // Base: the region first in both spellings, then the bare language, its older folder name
        // and the fallbacks.
        if (item.find('_') != std::string::npos)
        {
            add(item);
            std::string dashed = item;
            dashed[dashed.find('_')] = '-';
            add(dashed);
        }
        add(lang);
        auto legacy = kLegacy.find(lang);
        if (legacy != kLegacy.end())
            add(legacy->second);
    }
    for (const char* fallback : {"en", "English", "Base"})
        add(fallback);
    return out;
}

// An embedded NUL would end the path early in the system calls, so the file looked up would not be
// the one named. An empty string passes, as a resource may have no type; slashes are tested by the
// caller.
bool SafeName(const std::string& s)
{
    return s.find('\0') == std::string::npos && s != "." && s != "..";
}

} // namespace

__CFBundle::~__CFBundle()
{
    // A plug-in whose objects still live keeps its code loaded.
    const bool keepLoaded = PlugInBundleFreed(this);
    {
        std::lock_guard<std::mutex> hold(gLock);
        auto it = Registry().find(fPath);
        // The entry may already belong to a newer bundle: CFBundleCreate replaces it when it finds
        // this one with a count of zero. Comparing the pointer keeps that newer entry in place.
        if (it != Registry().end() && it->second == this)
            Registry().erase(it);
    }
    if (fHandle && !keepLoaded)
        dlclose(fHandle);
    if (fInfo)
        CFRelease(fInfo);
}

extern "C"
{

    CF_DEFINE_CONSTANT_STRING(kCFBundleInfoDictionaryVersionKey, "CFBundleInfoDictionaryVersion")
    CF_DEFINE_CONSTANT_STRING(kCFBundleExecutableKey, "CFBundleExecutable")
    CF_DEFINE_CONSTANT_STRING(kCFBundleIdentifierKey, "CFBundleIdentifier")
    CF_DEFINE_CONSTANT_STRING(kCFBundleVersionKey, "CFBundleVersion")
    CF_DEFINE_CONSTANT_STRING(kCFBundleDevelopmentRegionKey, "CFBundleDevelopmentRegion")
    CF_DEFINE_CONSTANT_STRING(kCFBundleNameKey, "CFBundleName")
    CF_DEFINE_CONSTANT_STRING(kCFBundleLocalizationsKey, "CFBundleLocalizations")

    CFTypeID CFBundleGetTypeID(void)
    {
        return kTypeBundle;
    }

    CFBundleRef CFBundleGetMainBundle(void)
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (gMain)
            return gMain;
        std::string program = ProgramPath();
        std::string linuxDir = Parent(program);
        std::string contents = Parent(linuxDir);
        __CFBundle* b;
        // A program at /x/Foo.app/Contents/Linux/Foo belongs to the bundle /x/Foo.app. Its real
        // path then replaces the one derived from Info.plist.
        if (!program.empty() && Base(linuxDir) == "Linux" && Base(contents) == "Contents")
        {
            b = MakeBundle(Parent(contents));
            b->fExecutablePath = program;
        }
        else
        {
            b = new __CFBundle();
            b->fPath = program.empty() ? "/" : linuxDir;
            b->fInfo = EmptyDictionary();
            // Without a bundle around it, the program finds its resources directly in its own
            // folder.
            b->fResourcesPath = b->fPath;
            b->fExecutablePath = program;
        }
        // Applies a path that was set before this first call; later changes go straight to gMain.
        if (!MainResourcesOverride().empty())
            b->fResourcesPath = MainResourcesOverride();
        b->fIsMain = true;
        gMain = b; // lives to process exit
        // Registered like other bundles, so it can be found by identifier, and CFBundleCreate for
        // the same folder returns this object.
        Registry()[b->fPath] = b;
        return gMain;
    }

    void CFBundleSetMainBundleResourcesPath(CFStringRef path)
    {
        std::string p = IsType(path, kTypeString) ? ToUtf8(path) : std::string();
        std::lock_guard<std::mutex> hold(gLock);
        MainResourcesOverride() = p;
        if (gMain)
            gMain->fResourcesPath = p.empty() ? gMain->fPath : p;
    }

    CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
    {
        if (!IsType(bundleID, kTypeString))
            return nullptr;
        // Makes sure that the main bundle is registered and can be found. It takes gLock itself,
        // so it has to finish before the lock below.
        CFBundleGetMainBundle();
        std::lock_guard<std::mutex> hold(gLock);
        for (const auto& [path, bundle] : Registry())
        {
            CFTypeRef id = CFDictionaryGetValue(bundle->fInfo, kCFBundleIdentifierKey);
            if (IsType(id, kTypeString) && CFEqual(id, bundleID))
                return bundle;
        }
        return nullptr;
    }

    CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
    {
        std::string path = PathOf(bundleURL);
        if (path.empty() || !IsDirectory(path))
            return nullptr;
        CFBundleGetMainBundle();
        std::lock_guard<std::mutex> hold(gLock);
        auto it = Registry().find(path);
        if (it != Registry().end())
        {
            // Retain only while still alive: a release on another thread may be freeing it.
            auto& count = it->second->fRetainCount;
            // The count is raised only if it is still above zero; a failed exchange reloads n and
            // the test is repeated. Reading it is valid even for a bundle being freed, because its
            // destructor needs gLock to remove the entry and cannot get past that point while the
            // lock is held here. At zero, a new bundle is made instead.
            long n = count.load();
            while (n > 0 && !count.compare_exchange_weak(n, n + 1))
            {
            }
            if (n > 0)
                return it->second;
        }
        __CFBundle* b = MakeBundle(path);
        // The registry holds no reference of its own; the destructor takes the entry out.
        Registry()[path] = b;
        return b;
    }

    CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
    {
        if (!IsType(bundle, kTypeBundle))
            return nullptr;
        CFTypeRef id = CFDictionaryGetValue(bundle->fInfo, kCFBundleIdentifierKey);
        return IsType(id, kTypeString) ? static_cast<CFStringRef>(id) : nullptr;
    }

    CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
    {
        return IsType(bundle, kTypeBundle) ? bundle->fInfo : nullptr;
    }

    CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
    {
        if (!IsType(bundle, kTypeBundle) || !key)
            return nullptr;
        return CFDictionaryGetValue(bundle->fInfo, key);
    }

    UInt32 CFBundleGetVersionNumber(CFBundleRef bundle)
    {
        CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleVersionKey);
        if (!IsType(v, kTypeString))
            return 0;
        // "major.minor.bug": major as two BCD digits, minor and bug as one each.
        unsigned major = 0, minor = 0, bug = 0;
        // Parts that are absent stay 0, so "10.4" is read as 10.4.0.
        std::sscanf(ToUtf8(static_cast<CFStringRef>(v)).c_str(), "%u.%u.%u", &major, &minor, &bug);
        // A larger part would spill into its neighbour's digits, so the whole version is refused.
        if (major > 99 || minor > 9 || bug > 9)
            return 0;
        // "12.3.4" gives 0x12348000: digits 1 and 2 for major, then 3 and 4, with the low half
        // fixed.
        return ((major / 10) << 28) | ((major % 10) << 24) | (minor << 20) | (bug << 16) | 0x8000;
    }

    CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
    {
        return IsType(bundle, kTypeBundle) ? UrlOf(bundle->fPath, true) : nullptr;
    }

    CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
    {
        if (!IsType(bundle, kTypeBundle))
            return nullptr;
        // The main bundle's path can be replaced by another thread, so it must not be read while
        // being changed.
        std::lock_guard<std::mutex> hold(gLock);
        return bundle->fResourcesPath.empty() ? nullptr : UrlOf(bundle->fResourcesPath, true);
    }

    CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle)
    {
        if (!IsType(bundle, kTypeBundle) || !IsFile(bundle->fExecutablePath))
            return nullptr;
        return UrlOf(bundle->fExecutablePath, false);
    }

    CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle)
    {
        // The folder is not checked, so a URL comes back even if the bundle has no plug-ins.
        return IsType(bundle, kTypeBundle) ? UrlOf(bundle->fPath + "/Contents/PlugIns", true) : nullptr;
    }

    CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                     CFStringRef subDirName)
    {
        if (!IsType(bundle, kTypeBundle) || !IsType(resourceName, kTypeString))
            return nullptr;
        std::string resources;
        {
            // A copy is taken so that the file searches below run without holding the lock.
            std::lock_guard<std::mutex> hold(gLock);
            resources = bundle->fResourcesPath;
        }
        if (resources.empty())
            return nullptr;
        std::string name = ToUtf8(resourceName);
        std::string type = IsType(resourceType, kTypeString) ? ToUtf8(resourceType) : std::string();
        std::string sub = IsType(subDirName, kTypeString) ? ToUtf8(subDirName) : std::string();
        // Accepts the type with or without its dot: both "png" and ".png" lead to "name.png".
        if (!type.empty() && type[0] == '.')
            type.erase(0, 1);
        // Names come from callers and data files: keep lookups inside the resources folder.
        if (name.empty() || name.find('/') != std::string::npos || !SafeName(name) || !SafeName(type) ||
            type.find('/') != std::string::npos || sub.find("..") != std::string::npos ||
            sub.find('\0') != std::string::npos)
            return nullptr;
        std::string file = type.empty() ? name : name + "." + type;
        std::string subPath = sub.empty() ? std::string() : "/" + sub;

        // The unlocalised file is tried first and wins over any language folder. With "img" as the
        // subfolder, the order is Resources/img/a.png, then Resources/de.lproj/img/a.png and so
        // on.
        std::vector<std::string> candidates = {resources + subPath + "/" + file};
        for (const std::string& lang : PreferredLanguages())
            candidates.push_back(resources + "/" + lang + ".lproj" + subPath + "/" + file);
        // Folders count as well as files, and the URL records which of the two was found.
        for (const std::string& c : candidates)
            if (IsFile(c) || IsDirectory(c))
                return UrlOf(c, IsDirectory(c));
        return nullptr;
    }

    CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle)
    {
        if (!IsType(bundle, kTypeBundle))
            return nullptr;
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        std::string resources;
        {
            std::lock_guard<std::mutex> hold(gLock);
            resources = bundle->fResourcesPath;
        }
        // If there is no resources folder or it cannot be opened, the result is an empty array,
        // not null.
        DIR* dir = resources.empty() ? nullptr : opendir(resources.c_str());
        std::vector<std::string> names;
        if (dir)
        {
            while (dirent* e = readdir(dir))
            {
                std::string n = e->d_name;
                // Demanding more than 6 characters leaves out a folder named just ".lproj", which
                // would give an empty language.
                if (n.size() > 6 && n.compare(n.size() - 6, 6, ".lproj") == 0)
                    names.push_back(n.substr(0, n.size() - 6));
            }
            closedir(dir);
        }
        // readdir promises no order, so sorting makes the result repeatable.
        std::sort(names.begin(), names.end());
        for (const auto& n : names)
        {
            CFStringRef s = StringFromUtf8(n);
            if (s)
            {
                CFArrayAppendValue(out, s);
                // The array retains what is added through kCFTypeArrayCallBacks, so the reference
                // made here is given up.
                CFRelease(s);
            }
        }
        return out;
    }

    Boolean CFBundleLoadExecutable(CFBundleRef bundle)
    {
        if (!IsType(bundle, kTypeBundle))
            return false;
        std::lock_guard<std::mutex> hold(gLock);
        // Repeated loads share one handle and are not counted, so a single unload undoes them all.
        if (bundle->fHandle)
            return true;
        if (bundle->fIsMain)
        {
            // A null name gives a handle on the running program, so its own exported symbols can
            // be looked up like those of a plug-in.
            bundle->fHandle = dlopen(nullptr, RTLD_NOW);
        }
        else
        {
            if (!IsFile(bundle->fExecutablePath))
                return false;
            // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL
            // keeps the symbols from satisfying lookups by libraries loaded afterwards.
            bundle->fHandle = dlopen(bundle->fExecutablePath.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!bundle->fHandle)
                std::fprintf(stderr, "CFBundle: cannot load %s: %s\n", bundle->fExecutablePath.c_str(),
                             dlerror());
        }
        return bundle->fHandle != nullptr;
    }

    Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
    {
        if (!IsType(bundle, kTypeBundle))
            return false;
        std::lock_guard<std::mutex> hold(gLock);
        return bundle->fHandle != nullptr;
    }

    void CFBundleUnloadExecutable(CFBundleRef bundle)
    {
        if (!IsType(bundle, kTypeBundle))
            return;
        std::lock_guard<std::mutex> hold(gLock);
        if (bundle->fHandle && !bundle->fIsMain)
            dlclose(bundle->fHandle);
        // Clearing the handle lets a later load open the file again and keeps the destructor from
        // closing it twice. The main bundle keeps its handle and still counts as loaded.
        if (!bundle->fIsMain)
            bundle->fHandle = nullptr;
    }

    void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
    {
        // Loads the code on demand, so callers need no separate load call. A null bundle ends here
        // too, as loading refuses it.
        if (!IsType(functionName, kTypeString) || !CFBundleLoadExecutable(bundle))
            return nullptr;
        std::lock_guard<std::mutex> hold(gLock);
        return dlsym(bundle->fHandle, ToUtf8(functionName).c_str());
    }

    void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName)
    {
        // dlsym looks up functions and data alike, so one lookup serves both.
        return CFBundleGetFunctionPointerForName(bundle, symbolName);
    }

} // extern "C"
