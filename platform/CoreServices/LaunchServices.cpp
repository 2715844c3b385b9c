// Opening applications by path (see LaunchServices.h).
#include "CoreServices/LaunchServices.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreServices/Files.h"
#include "CoreServices/Folders.h"
#include "CoreServices/MacErrors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// Gives "" for a null string as well as for a failed conversion, so callers need only one test for
// emptiness.
std::string Utf8(CFStringRef s)
{
    if (!s)
        return {};
    // The size is an upper bound plus one byte for the terminator; the string is cut to its real
    // length after the conversion.
    const CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, out.data(), max, kCFStringEncodingUTF8))
        return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// A null URL gives "". The copied path string is owned here and released once its bytes are in
// out.
std::string PathOf(CFURLRef url)
{
    if (!url)
        return {};
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    std::string out = Utf8(path);
    if (path)
        CFRelease(path);
    return out;
}

// Whether path lies in folder (or is it).
bool Within(const std::string& path, const std::string& folder)
{
    // The character after the prefix must end a path component: /Apps covers /Apps/X but not
    // /Apps2. A folder written with a final slash has already ended its component.
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/');
}

// The lookup passes false for createFolder, so resolving a path never makes the folder; a missing
// one gives "".
std::string ExtensionsFolder()
{
    FSRef ref;
    UInt8 buffer[PATH_MAX];
    if (FSFindFolder(kSystemDomain, kKernelExtensionsFolderType, false, &ref) == noErr &&
        FSRefMakePath(&ref, buffer, sizeof buffer) == noErr)
        return reinterpret_cast<const char*>(buffer);
    return {};
}

// The application path read through the setting ORVO_APPLICATION_PATHS and the default.
std::string Mapped(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (const char* setting = std::getenv("ORVO_APPLICATION_PATHS"))
    {
        std::string list = setting;
        // Each round moves start past the next ':'. An empty item, as after a trailing ':', has no
        // '=' and is dropped below.
        for (size_t start = 0; start <= list.size();)
        {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string item = list.substr(start, end - start);
            // The first '=' splits the pair, so TO may hold further ones. An empty FROM is
            // skipped.
            if (const size_t eq = item.find('='); eq != std::string::npos && eq > 0)
                pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
            start = end + 1;
        }
    }
    // best points into pairs, which must not grow from here on. The strict comparison lets the
    // earlier of two equally long FROMs win.
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& p : pairs)
        if (Within(path, p.first) && (!best || p.first.size() > best->first.size()))
            best = &p;
    // With /Applications=/opt/apps, /Applications/X.app becomes /opt/apps/X.app. The result is not
    // mapped a second time, and a pair that applies takes precedence over the extensions default
    // below.
    if (best)
        return best->second + path.substr(best->first.size());
    const std::string systemExtensions = "/System/Library/Extensions";
    if (Within(path, systemExtensions))
    {
        const std::string folder = ExtensionsFolder();
        if (!folder.empty())
            return folder + path.substr(systemExtensions.size());
    }
    return path;
}

// Maps the path, then decides by what is found there: a regular file is the program itself, a
// folder is read as a bundle, and anything else is not found. Callers should use program only
// after noErr, since a failed bundle lookup can also change it.
OSStatus ProgramFor(const std::string& applicationPath, std::string& program)
{
    const std::string path = Mapped(applicationPath);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return kLSApplicationNotFoundErr;
    if (S_ISREG(st.st_mode))
    {
        if (access(path.c_str(), X_OK) != 0)
            return kLSNoExecutableErr;
        program = path;
        return noErr;
    }
    if (!S_ISDIR(st.st_mode))
        return kLSApplicationNotFoundErr;
    // Each step runs only if the one before gave an object, so a folder that is no bundle ends
    // with a null executable and an empty program.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    CFURLRef executable = bundle ? CFBundleCopyExecutableURL(bundle) : nullptr;
    program = PathOf(executable);
    // PathOf has copied the path by now, so all three objects can be released before the result is
    // tested.
    for (CFTypeRef v :
         {static_cast<CFTypeRef>(executable), static_cast<CFTypeRef>(bundle), static_cast<CFTypeRef>(url)})
        if (v)
            CFRelease(v);
    if (program.empty() || access(program.c_str(), X_OK) != 0)
        return kLSNoExecutableErr;
    return noErr;
}

// Starts program with args in a new session, as a grandchild that is nobody's to wait for. True
// once the program file was executed; errno's value in *failure otherwise.
bool StartDetached(const std::string& program, const std::vector<std::string>& args, int* failure)
{
    // The argument array is built before the fork because allocating memory in the child of a
    // threaded process can deadlock. Its pointers borrow from program and args, which outlive the
    // call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    // With close-on-exec a successful execv closes the grandchild's write end, which the parent
    // sees as end of file. A failed execv sends its errno through the pipe instead.
    if (pipe2(report, O_CLOEXEC) != 0)
    {
        *failure = errno;
        return false;
    }
    // Only calls that are safe after fork in a program with threads run in the children.
    const pid_t child = fork();
    if (child == 0)
    {
        close(report[0]);
        // The middle process exits at once, so the grandchild is adopted by another process and
        // never becomes a zombie of the caller.
        if (fork() == 0)
        {
            setsid();
            execv(argv[0], argv.data());
            // errno is saved before write can change it. _exit skips the exit handlers and
            // buffered output inherited from the caller.
            const int e = errno;
            (void)!write(report[1], &e, sizeof e);
            _exit(127);
        }
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would never reach end of file.
    close(report[1]);
    if (child < 0)
    {
        *failure = errno;
        close(report[0]);
        return false;
    }
    int status = 0;
    // This reaps the short-lived middle process, not the started program; a signal merely restarts
    // the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR)
    {
    }
    close(report[0]);
    // A full int is the errno of a failed execv. A write this small reaches a pipe in one piece,
    // so it is not split.
    if (n == static_cast<ssize_t>(sizeof e))
    {
        *failure = e;
        return false;
    }
    return true;
}

} // namespace

CF_EXTERN_C_BEGIN

CFStringRef LSCopyProgramPathForApplicationPath(CFStringRef applicationPath, OSStatus* error)
{
    std::string program;
    const OSStatus result = applicationPath ? ProgramFor(Utf8(applicationPath), program) : paramErr;
    if (error)
        *error = result;
    return result == noErr ? CFStringCreateWithCString(nullptr, program.c_str(), kCFStringEncodingUTF8)
                           : nullptr;
}

OSStatus LSOpenFromURLSpec(const LSLaunchURLSpec* inLaunchSpec, CFURLRef* outLaunchedURL)
{
    // Cleared first, so that every error return leaves null here.
    if (outLaunchedURL)
        *outLaunchedURL = nullptr;
    if (!inLaunchSpec || !inLaunchSpec->appURL)
        return paramErr;
    const std::string app = PathOf(inLaunchSpec->appURL);
    if (app.empty() || app[0] != '/')
        return paramErr;
    std::string program;
    if (const OSStatus found = ProgramFor(app, program); found != noErr)
        return found;
    std::vector<std::string> args;
    // Items that are not URLs, or have no path, are skipped without an error. The comparison with
    // app uses the path as given, before any mapping.
    if (!(inLaunchSpec->launchFlags & kLSLaunchNoParams) && inLaunchSpec->itemURLs)
        for (CFIndex i = 0; i < CFArrayGetCount(inLaunchSpec->itemURLs); ++i)
        {
            auto item = static_cast<CFURLRef>(CFArrayGetValueAtIndex(inLaunchSpec->itemURLs, i));
            const std::string path = CFGetTypeID(item) == CFURLGetTypeID() ? PathOf(item) : std::string();
            if (!path.empty() && path != app)
                args.push_back(path);
        }
    int failure = 0;
    if (!StartDetached(program, args, &failure))
        return kLSUnknownErr;
    // The retain gives the caller a reference of its own to release.
    if (outLaunchedURL)
        *outLaunchedURL = static_cast<CFURLRef>(CFRetain(inLaunchSpec->appURL));
    return noErr;
}

CF_EXTERN_C_END
