// Application preferences: one property-list file per application id in the user's config folder
// ($XDG_CONFIG_HOME, else $HOME/.config), in XML form unless it holds text or dates that only the
// binary form can hold. Changes stay in memory until synchronised; then the file is read again,
// the changes applied on top and the result written atomically, and read back before it replaces
// the old file. Setting the value a key holds is no change; a synchronisation without changes reads
// the file again only when it is not the file last read or written (by its inode, size and times).
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "CFInternal.h"

using namespace cfpriv;

namespace
{

// What identifies one state of a file: a writer that replaces the file makes a new one, and one
// that rewrites it in place changes its modification time and mostly its size.
struct FileStamp
{
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};

    static FileStamp Of(struct stat const& st)
    {
        return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(FileStamp const& o) const
    {
        if (present != o.present)
            return false;
        return !present || (device == o.device && inode == o.inode && size == o.size &&
                            modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
                            changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec);
    }
};

struct Domain
{
    CFMutableDictionaryRef values = nullptr;  // as last read, with the pending changes applied
    std::map<std::string, CFTypeRef> pending; // key -> new value (null: removed)
    bool loaded = false;
    // The file values were last read from or written to (valid: known to be that file's state).
    FileStamp file;
    bool fileKnown = false;
};

std::mutex gPreferencesLock;
// By file path; made on first use and kept to process exit.
std::map<std::string, Domain>& Domains()
{
    static auto* domains = new std::map<std::string, Domain>();
    return *domains;
}

std::string ConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config";
    // No usable environment: the account's home folder.
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/')
        return std::string(found->pw_dir) + "/.config";
    return std::string();
}

std::string ProgramName()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "unknown";
    buf[n] = 0;
    const char* slash = std::strrchr(buf, '/');
    return slash ? slash + 1 : buf;
}

// The file of an application id; empty when the id cannot name a file safely.
std::string DomainFile(CFStringRef applicationID)
{
    if (!IsType(applicationID, kTypeString))
        return std::string();
    std::string id;
    if (CFEqual(applicationID, kCFPreferencesCurrentApplication))
    {
        CFStringRef bundleID = CFBundleGetIdentifier(CFBundleGetMainBundle());
        id = bundleID ? ToUtf8(bundleID) : ProgramName();
    }
    else if (CFEqual(applicationID, kCFPreferencesAnyApplication))
    {
        id = ".GlobalPreferences";
    }
    else
    {
        id = ToUtf8(applicationID);
    }
    std::string folder = ConfigFolder();
    if (folder.empty())
        return std::string();
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
        id.find('\0') != std::string::npos || id.size() > 200)
        return std::string();
    return folder + "/" + id + ".plist";
}

enum class ReadResult
{
    kMissing,
    kOk,
    kDamaged
};

// The stamp of the file now; false when it cannot be told (then the file is read again).
bool StampOf(const std::string& path, FileStamp& stamp)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
    {
        stamp = FileStamp{};
        return errno == ENOENT;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    stamp = FileStamp::Of(st);
    return true;
}

// The file's bytes; with stamp, also the state they were read from, and known whether it stayed
// the same while they were read.
bool ReadBytes(const std::string& path, std::string& bytes, FileStamp* stamp, bool* known)
{
    if (known)
        *known = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (stamp && known && errno == ENOENT)
        {
            *stamp = FileStamp{};
            *known = true;
        }
        return false;
    }
    struct stat before;
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode))
    {
        close(fd);
        return false;
    }
    char buf[65536];
    for (;;)
    {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    struct stat after;
    if (stamp && known && fstat(fd, &after) == 0 && FileStamp::Of(after) == FileStamp::Of(before))
    {
        *stamp = FileStamp::Of(after);
        *known = true;
    }
    close(fd);
    return true;
}

ReadResult ReadFile(const std::string& path, CFMutableDictionaryRef& out, FileStamp* stamp = nullptr,
                    bool* known = nullptr)
{
    out = nullptr;
    std::string bytes;
    if (!ReadBytes(path, bytes, stamp, known))
        return ReadResult::kMissing;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef p =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    if (!p || CFGetTypeID(p) != CFDictionaryGetTypeID())
    {
        if (p)
            CFRelease(p);
        return ReadResult::kDamaged;
    }
    out = static_cast<CFMutableDictionaryRef>(const_cast<void*>(p));
    return ReadResult::kOk;
}

CFMutableDictionaryRef PreferencesNewDictionary()
{
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

bool MakeFolders(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
    {
        if (i == path.size() || path[i] == '/')
        {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// Whether name is a temporary file of the preferences file named base: "." base "." and six
// letters or digits.
bool IsTemporaryOf(const std::string& name, const std::string& base)
{
    std::string prefix = "." + base + ".";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Removes temporary files that writers killed mid-write left behind. A writer holds a lock on its
// temporary file until it is renamed, so one that can be locked has no writer left.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent* e = readdir(dir))
    {
        if (!IsTemporaryOf(e->d_name, base))
            continue;
        std::string path = folder + "/" + e->d_name;
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            unlink(path.c_str());
        close(fd); // releases the lock
    }
    closedir(dir);
}

// A new locked temporary file in the folder; -1 on failure. A cleaner may remove a file between
// its creation and locking; then another is made.
int MakeTemporary(const std::string& folder, const std::string& base, std::string& tmp)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        tmp = folder + "/." + base + ".XXXXXX";
        int fd = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat mine, named;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &mine) == 0 && stat(tmp.c_str(), &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
    return -1;
}

// Temp file in the same folder, flushed, read back and checked to hold expected, then renamed over
// the old file.
bool WriteAtomically(const std::string& path, CFDataRef data, CFDictionaryRef expected, FileStamp& written,
                     bool& known)
{
    known = false;
    std::string folder = path.substr(0, path.rfind('/'));
    std::string base = path.substr(path.rfind('/') + 1);
    if (!MakeFolders(folder))
        return false;
    RemoveStaleTemporaries(folder, base);
    std::string tmp;
    int fd = MakeTemporary(folder, base, tmp);
    if (fd < 0)
        return false;
    const UInt8* p = CFDataGetBytePtr(data);
    size_t left = static_cast<size_t>(CFDataGetLength(data));
    bool ok = true;
    while (left > 0)
    {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
        {
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
    if (ok)
    {
        CFMutableDictionaryRef back = nullptr;
        ok = ReadFile(tmp, back) == ReadResult::kOk && CFEqual(back, expected);
        if (back)
            CFRelease(back);
        if (!ok)
            std::fprintf(stderr, "CFPreferences: %s did not read back as written; not saved\n", tmp.c_str());
    }
    if (ok)
        ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    struct stat st;
    if (ok && fstat(fd, &st) == 0)
    {
        written = FileStamp::Of(st);
        known = true;
    }
    if (!ok)
        unlink(tmp.c_str());
    close(fd); // the lock is held until the file has its name or is gone
    return ok;
}

// The file's bytes: XML form when it holds every value as it is, otherwise binary form.
CFDataRef Encode(CFDictionaryRef values)
{
    CFDataRef xml = CFPropertyListCreateData(nullptr, values, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (xml)
    {
        CFPropertyListRef back = CFPropertyListCreateWithData(nullptr, xml, 0, nullptr, nullptr);
        bool same = back && CFEqual(back, values);
        if (back)
            CFRelease(back);
        if (same)
            return xml;
        CFRelease(xml);
    }
    return CFPropertyListCreateData(nullptr, values, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
}

Domain& Load(const std::string& path)
{
    Domain& d = Domains()[path];
    if (!d.loaded)
    {
        CFMutableDictionaryRef read = nullptr;
        ReadFile(path, read, &d.file, &d.fileKnown);
        d.values = read ? read : PreferencesNewDictionary();
        d.loaded = true;
    }
    return d;
}

bool Synchronize(const std::string& path)
{
    Domain& d = Domains()[path];
    // Nothing to write, and the file as it was when last read or written: nothing to read either.
    FileStamp now;
    if (d.pending.empty() && d.loaded && d.fileKnown && StampOf(path, now) && now == d.file)
        return true;
    CFMutableDictionaryRef fresh = nullptr;
    ReadResult r = ReadFile(path, fresh, &d.file, &d.fileKnown);
    if (!fresh)
        fresh = PreferencesNewDictionary();
    bool ok = true;
    if (!d.pending.empty())
    {
        for (const auto& [key, value] : d.pending)
        {
            CFStringRef k = StringFromUtf8(key);
            if (value)
                CFDictionarySetValue(fresh, k, value);
            else
                CFDictionaryRemoveValue(fresh, k);
            CFRelease(k);
        }
        CFDataRef bytes = Encode(fresh);
        if (r == ReadResult::kDamaged)
        {
            // Keep the unreadable file for inspection instead of overwriting it.
            std::string aside = path + ".damaged";
            std::rename(path.c_str(), aside.c_str());
            std::fprintf(stderr, "CFPreferences: %s could not be read; kept as %s\n", path.c_str(),
                         aside.c_str());
        }
        bool written = false;
        ok = bytes && WriteAtomically(path, bytes, fresh, d.file, written);
        // Not written, the file is another than the values held: it is read again next time.
        d.fileKnown = ok && written;
        if (bytes)
            CFRelease(bytes);
        // Not written: the changes stay pending, and visible in fresh.
        if (ok)
        {
            for (auto& [key, value] : d.pending)
                if (value)
                    CFRelease(value);
            d.pending.clear();
        }
    }
    if (d.values)
        CFRelease(d.values);
    d.values = fresh;
    d.loaded = true;
    return ok;
}

} // namespace

extern "C"
{

    CF_DEFINE_CONSTANT_STRING(kCFPreferencesAnyApplication, "kCFPreferencesAnyApplication")
    CF_DEFINE_CONSTANT_STRING(kCFPreferencesCurrentApplication, "kCFPreferencesCurrentApplication")
    CF_DEFINE_CONSTANT_STRING(kCFPreferencesAnyHost, "kCFPreferencesAnyHost")
    CF_DEFINE_CONSTANT_STRING(kCFPreferencesCurrentHost, "kCFPreferencesCurrentHost")
    CF_DEFINE_CONSTANT_STRING(kCFPreferencesAnyUser, "kCFPreferencesAnyUser")
    CF_DEFINE_CONSTANT_STRING(kCFPreferencesCurrentUser, "kCFPreferencesCurrentUser")

    CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
    {
        if (!IsType(key, kTypeString))
            return nullptr;
        std::string path = DomainFile(applicationID);
        if (path.empty())
            return nullptr;
        std::lock_guard<std::mutex> hold(gPreferencesLock);
        CFTypeRef v = CFDictionaryGetValue(Load(path).values, key);
        return v ? CFPropertyListCreateDeepCopy(nullptr, v, kCFPropertyListImmutable) : nullptr;
    }

    void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
    {
        if (!IsType(key, kTypeString))
            return;
        if (value && !CFPropertyListIsValid(value, kCFPropertyListBinaryFormat_v1_0))
            return;
        std::string path = DomainFile(applicationID);
        if (path.empty())
            return;
        CFTypeRef copy =
            value ? CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable) : nullptr;
        if (value && !copy)
            return;
        std::lock_guard<std::mutex> hold(gPreferencesLock);
        Domain& d = Load(path);
        std::string k = ToUtf8(key);
        auto it = d.pending.find(k);
        // Setting the value held (or removing one that is not there) changes nothing: nothing is
        // to be written for it.
        if (it == d.pending.end())
        {
            CFTypeRef held = CFDictionaryGetValue(d.values, key);
            if (copy == nullptr ? held == nullptr : held != nullptr && CFEqual(held, copy))
            {
                if (copy)
                    CFRelease(copy);
                return;
            }
        }
        if (it != d.pending.end())
        {
            if (it->second)
                CFRelease(it->second);
            it->second = copy;
        }
        else
        {
            d.pending[k] = copy;
        }
        if (copy)
            CFDictionarySetValue(d.values, key, copy);
        else
            CFDictionaryRemoveValue(d.values, key);
    }

    Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
    {
        std::string path = DomainFile(applicationID);
        if (path.empty())
            return false;
        std::lock_guard<std::mutex> hold(gPreferencesLock);
        return Synchronize(path);
    }

    Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID,
                                            Boolean* keyExistsAndHasValidFormat)
    {
        if (keyExistsAndHasValidFormat)
            *keyExistsAndHasValidFormat = false;
        CFPropertyListRef v = CFPreferencesCopyAppValue(key, applicationID);
        if (!v)
            return false;
        bool valid = true, result = false;
        if (CFGetTypeID(v) == CFBooleanGetTypeID())
        {
            result = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
        }
        else if (CFGetTypeID(v) == CFNumberGetTypeID())
        {
            double d = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
            result = d != 0;
        }
        else if (CFGetTypeID(v) == CFStringGetTypeID())
        {
            std::string s = ToUtf8(static_cast<CFStringRef>(v));
            if (s == "true" || s == "YES" || s == "yes")
                result = true;
            else if (!(s == "false" || s == "NO" || s == "no"))
                valid = false;
        }
        else
        {
            valid = false;
        }
        CFRelease(v);
        if (keyExistsAndHasValidFormat)
            *keyExistsAndHasValidFormat = valid;
        return valid && result;
    }

    CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID,
                                            Boolean* keyExistsAndHasValidFormat)
    {
        if (keyExistsAndHasValidFormat)
            *keyExistsAndHasValidFormat = false;
        CFPropertyListRef v = CFPreferencesCopyAppValue(key, applicationID);
        if (!v)
            return 0;
        bool valid = false;
        CFIndex result = 0;
        if (CFGetTypeID(v) == CFNumberGetTypeID())
        {
            CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberCFIndexType, &result);
            valid = true;
        }
        else if (CFGetTypeID(v) == CFStringGetTypeID())
        {
            std::string s = ToUtf8(static_cast<CFStringRef>(v));
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(s.c_str(), &end, 10);
            if (!s.empty() && end && *end == 0 && errno == 0)
            {
                result = n;
                valid = true;
            }
        }
        CFRelease(v);
        if (keyExistsAndHasValidFormat)
            *keyExistsAndHasValidFormat = valid;
        return valid ? result : 0;
    }

    // Users and hosts other than the current ones share the application's one file.
    CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef,
                                             CFStringRef)
    {
        return CFPreferencesCopyAppValue(key, applicationID);
    }

    void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                               CFStringRef, CFStringRef)
    {
        CFPreferencesSetAppValue(key, value, applicationID);
    }

    Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef, CFStringRef)
    {
        return CFPreferencesAppSynchronize(applicationID);
    }

    CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef, CFStringRef)
    {
        std::string path = DomainFile(applicationID);
        if (path.empty())
            return nullptr;
        std::lock_guard<std::mutex> hold(gPreferencesLock);
        Domain& d = Load(path);
        CFIndex n = CFDictionaryGetCount(d.values);
        if (n == 0)
            return nullptr;
        std::vector<const void*> keys(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d.values, keys.data(), nullptr);
        return CFArrayCreate(nullptr, keys.data(), n, &kCFTypeArrayCallBacks);
    }

} // extern "C"
