// Pimbrel: runs from login to logout and opens the setup applications when an interface of the
// audio driver is present: the audio setup application for every interface, the video setup
// application for the video interfaces, as the user's auto-launch settings say. Nothing is opened
// before a user has logged in on the console, and the applications run as that user.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "CoreFoundation/CoreFoundation.h"
#include "CoreServices/CoreServices.h"
#include "IOKit/IOKitLib.h"

namespace
{

// The appeared handler raises both counts and the disappeared handler lowers them. The handlers
// run from main or from its run loop, so there is no lock.
int32_t gDeviceCount = 0;
int32_t gVideoDeviceCount = 0;
// Set by CheckSession alone. It starts false, so an interface found before the first check cannot
// open anything.
bool gCanLaunch = false;
// Remembers that interfaces appeared while launching was not allowed, so that CheckSession can
// make up for it.
bool gLaunchPending = false;
bool gHaveSetUID = false;
const char kServiceName[] = "com_orvo_driver_FWA_Engine";

// What the command line may change: where the two applications are, and the sound system's
// version, which stands for the version of the system's sound-system bundle.
struct Settings
{
    std::string audioConsole = "/System/Library/Extensions/Fendral.kext/Contents/MacOS/Tessaly.app";
    std::string videoConsole = "/Applications/Quellmar.app";
    // The default lies above the 0x02FFFFFF limit in main, so the program keeps running unless the
    // command line gives a lower number.
    unsigned long soundSystemVersion = 0x04008000;
    double sessionInterval = 0.5;
};
Settings gSettings;

void Log(const char* format, va_list args)
{
    // vsyslog uses up the argument list, so the second output to stderr needs a copy taken
    // beforehand.
    va_list copy;
    va_copy(copy, args);
    vsyslog(LOG_NOTICE, format, args);
    std::fprintf(stderr, "Pimbrel: ");
    std::vfprintf(stderr, format, copy);
    std::fprintf(stderr, "\n");
    va_end(copy);
}

void LogNotice(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(format, args);
    va_end(args);
}

// A set-up step failed: said in the system log (and on stderr), and the program ends with status 1.
[[noreturn]] void ErrorExit(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(format, args);
    va_end(args);
    std::exit(1);
}

// A null dictionary, a missing key or a value that is no number returns false before value is
// written.
bool GetNumericProperty(CFDictionaryRef dictionary, CFStringRef key, long& value)
{
    CFTypeRef v = dictionary ? CFDictionaryGetValue(dictionary, key) : nullptr;
    return v && CFGetTypeID(v) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &value);
}

// Gives 0 for a missing or unsuitable value, which looks the same as a stored 0. A caller that
// must tell them apart uses the overload above.
long GetNumericProperty(CFDictionaryRef dictionary, CFStringRef key)
{
    long value = 0;
    return GetNumericProperty(dictionary, key, value) ? value : 0;
}

// Anything but a stored true is false, so a session that lacks a flag counts as not logged in or
// not on the console.
bool GetBooleanProperty(CFDictionaryRef dictionary, CFStringRef key)
{
    CFTypeRef v = dictionary ? CFDictionaryGetValue(dictionary, key) : nullptr;
    return v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

// The driver's global preference file of the user the program runs as, found again at every call:
// the user changes with the session.
std::string GlobalPrefsPath()
{
    FSRef ref;
    UInt8 path[1024];
    // An empty path tells GetAutoLaunchBitsPref to stay with its default.
    if (FSFindFolder(kUserDomain, kPreferencesFolderType, false, &ref) != noErr ||
        FSRefMakePath(&ref, path, sizeof path) != noErr)
        return "";
    return std::string(reinterpret_cast<const char*>(path)) + "/com.orvo.FireWireAudio/FireWireAudio.plist";
}

// Bit 0: open the audio setup application; bit 1: open the video setup application.
uint32_t GetAutoLaunchBitsPref()
{
    // Both applications open by default. That holds when the file is missing, cannot be parsed or
    // has neither key.
    uint32_t bits = 3;
    const std::string path = GlobalPrefsPath();
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f)
        return bits;
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    std::fclose(f);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        data ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr)
             : nullptr;
    if (data)
        CFRelease(data);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID())
    {
        auto d = static_cast<CFDictionaryRef>(plist);
        CFTypeRef panel = CFDictionaryGetValue(d, CFSTR("AutoLaunchControlPanel"));
        // This key sets the whole value, so it has to be read before the video key, which changes
        // bit 1 alone. Panel true and video false give 3, then 1; panel false without a video key
        // gives 2. A value that is not a boolean is ignored.
        if (panel && CFGetTypeID(panel) == CFBooleanGetTypeID())
            bits = CFBooleanGetValue(static_cast<CFBooleanRef>(panel)) ? 3 : 2;
        CFTypeRef video = CFDictionaryGetValue(d, CFSTR("AutoLaunchVideoSettings"));
        if (video && CFGetTypeID(video) == CFBooleanGetTypeID())
            bits = CFBooleanGetValue(static_cast<CFBooleanRef>(video)) ? (bits | 2) : (bits & ~2u);
    }
    if (plist)
        CFRelease(plist);
    return bits;
}

// A failure is only logged, so a missing audio application does not keep the video application
// from being opened.
void Open(const std::string& path, LSLaunchFlags flags)
{
    // The last argument says that the path is a directory, as an application bundle is.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), true);
    if (!url)
        return;
    const void* item = url;
    CFArrayRef items = CFArrayCreate(nullptr, &item, 1, &kCFTypeArrayCallBacks);
    LSLaunchURLSpec spec{url, items, nullptr, flags, nullptr};
    if (const OSStatus result = LSOpenFromURLSpec(&spec, nullptr); result != noErr)
        LogNotice("Error %d opening %s", static_cast<int>(result), path.c_str());
    if (items)
        CFRelease(items);
    CFRelease(url);
}

// Reads the settings at each launch, so a change made by the user counts the next time without a
// restart.
void MaybeLaunchConsole()
{
    const uint32_t bits = GetAutoLaunchBitsPref();
    if (bits & 1)
        Open(gSettings.audioConsole, 0x10B00);
    // The user's bit alone is not enough; a video interface must be present too.
    if (gVideoDeviceCount != 0 && (bits & 2))
        Open(gSettings.videoConsole, 0x10A00);
}

// Tells a video interface by its engine description, which must equal one of two names exactly. A
// missing description, or one that is not a string, means no. The property is a copy and is
// released here.
bool IsVideoInterface(io_object_t engine)
{
    CFTypeRef d = IORegistryEntryCreateCFProperty(engine, CFSTR("IOAudioEngineDescription"), nullptr, 0);
    const bool video = d && CFGetTypeID(d) == CFStringGetTypeID() &&
                       (CFEqual(d, CFSTR("Orvo Zel3")) || CFEqual(d, CFSTR("Orvo Zel4")));
    if (d)
        CFRelease(d);
    return video;
}

void AppearedNotificationHandler(void*, io_iterator_t iterator)
{
    // The iterator must be emptied each time: that is what arms the next notification. Each engine
    // comes with a reference of its own, released after its properties have been read.
    while (io_object_t engine = IOIteratorNext(iterator))
    {
        if (IsVideoInterface(engine))
            ++gVideoDeviceCount;
        ++gDeviceCount;
        IOObjectRelease(engine);
    }
    // Decides once for the whole batch: two new engines, one of them video, raise the counts by 2
    // and 1 but lead to one launch. An empty iterator still gets here, and the count of 0 then
    // keeps it from launching.
    if (gDeviceCount > 0)
    {
        if (gCanLaunch)
            MaybeLaunchConsole();
        else
            gLaunchPending = true;
    }
    LogNotice("Interfaces: %d (%d video)", static_cast<int>(gDeviceCount),
              static_cast<int>(gVideoDeviceCount));
}

void DisappearedNotificationHandler(void*, io_iterator_t iterator)
{
    while (io_object_t engine = IOIteratorNext(iterator))
    {
        // The description is read while the reference to the engine is still held.
        if (IsVideoInterface(engine))
            --gVideoDeviceCount;
        --gDeviceCount;
        IOObjectRelease(engine);
    }
    LogNotice("Interfaces: %d (%d video)", static_cast<int>(gDeviceCount),
              static_cast<int>(gVideoDeviceCount));
    // If the last interface goes away before launching is allowed, nothing is left to open an
    // application for.
    if (gDeviceCount == 0)
        gLaunchPending = false;
}

// Makes the process the session's user, so that the applications run as that user with that user's
// settings. True when it already is that user or has become it; every step is checked.
bool BecomeUser(uid_t uid)
{
    // Once the process has become the user, each later check for the same user ends here.
    if (uid == geteuid())
        return true;
    // Only root can change to another user. After the change to one user, a session of a different
    // user is therefore refused and launching stays off.
    if (geteuid() != 0)
    {
        LogNotice("Cannot act for user %u: running as user %u", static_cast<unsigned>(uid),
                  static_cast<unsigned>(geteuid()));
        return false;
    }
    // The strings in pw point into buffer, so the buffer has to last until the environment has
    // been set below.
    passwd pw, *found = nullptr;
    char buffer[4096];
    // An unknown user is no error for getpwuid_r: it returns 0 and leaves found null, so both are
    // tested.
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found)
    {
        LogNotice("Cannot act for user %u: no such user", static_cast<unsigned>(uid));
        return false;
    }
    // The groups come before setuid, because after it the process no longer has the right to
    // change them.
    if (initgroups(pw.pw_name, pw.pw_gid) != 0 || setgid(pw.pw_gid) != 0)
    {
        LogNotice("Error %d from setgid", errno);
        return false;
    }
    if (setuid(uid) != 0 || geteuid() != uid)
    {
        LogNotice("Error %d from setuid", errno);
        return false;
    }
    gHaveSetUID = true;
    // The user's own folders from here on, for the preference file and the applications.
    setenv("HOME", pw.pw_dir, 1);
    setenv("USER", pw.pw_name, 1);
    setenv("LOGNAME", pw.pw_name, 1);
    // These variables take precedence over HOME, so values inherited from before the change would
    // lead to folders other than the user's.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        unsetenv(v);
    const std::string runtime = "/run/user/" + std::to_string(uid);
    struct stat st;
    // The runtime folder is used only if it exists and belongs to the user; for user 501 that is
    // /run/user/501. Otherwise an inherited value is removed.
    if (stat(runtime.c_str(), &st) == 0 && st.st_uid == uid)
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    return true;
}

// Brings gCanLaunch up to date with the console session and makes up for a launch that had to
// wait. It runs once from main and then from the session watch.
void CheckSession()
{
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    // No session means that the user has logged out, which is the normal end of the program, hence
    // status 0.
    if (!session)
    {
        LogNotice("No console session; ending");
        std::exit(0);
    }
    const long uid = GetNumericProperty(session, kCGSSessionUserIDKey);
    const bool loginDone = GetBooleanProperty(session, kCGSessionLoginDoneKey);
    const bool onConsole = GetBooleanProperty(session, kCGSSessionOnConsoleKey);
    CFRelease(session);
    // Each new state of the session goes to the log once.
    static std::string said;
    // The whole state becomes one text, such as "Console session: user 501, logged in, on the
    // console", so a change in any part of it makes a new log line.
    const std::string now = "Console session: user " + std::to_string(uid) +
                            (loginDone ? ", logged in" : ", at login") +
                            (onConsole ? ", on the console" : ", not on the console");
    if (now != said)
        LogNotice("%s", now.c_str());
    said = now;
    // The order counts: a negative id is ruled out before the cast to the unsigned type, and the
    // process becomes the user even while the session is not on the console. Being off the console
    // then only holds back the launch.
    if (loginDone)
        gCanLaunch = uid >= 0 && BecomeUser(static_cast<uid_t>(uid)) && onConsole;
    else
        gCanLaunch = false;
    // Interfaces that appeared earlier send no second notification, so their launch has to happen
    // here.
    if (gCanLaunch && gLaunchPending)
        MaybeLaunchConsole();
    gLaunchPending = false;
}

void NotifyCallback(void*)
{
    CheckSession();
}

// Goes to stdout when asked for and to stderr after a wrong command line.
void Usage(FILE* to)
{
    std::fprintf(
        to,
        "usage: Pimbrel [options]\n"
        "Runs from login to logout and opens the audio setup application when an interface of the\n"
        "audio driver is present, and the video setup application for the video interfaces, as the\n"
        "user's auto-launch settings say, once a user has logged in on the console.\n"
        "  --audio-console PATH         the audio setup application (default %s)\n"
        "  --video-console PATH         the video setup application (default %s)\n"
        "  --sound-system-version N     the sound system's version number (default 0x%08lX); at\n"
        "                               0x02FFFFFF or below the program ends at once\n"
        "  --session-interval SECONDS   how often the console session is looked at (default %.2g)\n"
        "  --help                       this text\n"
        "Application paths are read as the setting ORVO_APPLICATION_PATHS says; the console session\n"
        "comes from the login manager, or from the file that ORVO_CONSOLE_SESSION names.\n",
        gSettings.audioConsole.c_str(), gSettings.videoConsole.c_str(), gSettings.soundSystemVersion,
        gSettings.sessionInterval);
}

bool ParseArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            Usage(stdout);
            std::exit(0);
        }
        if (a != "--audio-console" && a != "--video-console" && a != "--sound-system-version" &&
            a != "--session-interval")
        {
            std::fprintf(stderr, "Pimbrel: %s: unknown option\n", a.c_str());
            return false;
        }
        // Each option that gets this far takes the next argument as its value, so it cannot be the
        // last one.
        if (i + 1 >= argc)
        {
            std::fprintf(stderr, "Pimbrel: %s needs a value\n", a.c_str());
            return false;
        }
        const std::string value = argv[++i];
        char* end = nullptr;
        if (a == "--audio-console")
            gSettings.audioConsole = value;
        else if (a == "--video-console")
            gSettings.videoConsole = value;
        else if (a == "--sound-system-version")
        {
            // strtoul reports an overflow only through errno, which therefore has to be cleared
            // first. Text left over, as in "12x", shows at end. Base 0 accepts decimal as well as
            // 0x numbers.
            errno = 0;
            gSettings.soundSystemVersion = std::strtoul(value.c_str(), &end, 0);
            if (value.empty() || *end || errno)
            {
                std::fprintf(stderr, "Pimbrel: --sound-system-version: \"%s\" is not a number\n",
                             value.c_str());
                return false;
            }
        }
        else if (a == "--session-interval")
        {
            gSettings.sessionInterval = std::strtod(value.c_str(), &end);
            // Written as "not greater than 0" so that NaN is refused along with zero and negative
            // numbers.
            if (value.empty() || *end || !(gSettings.sessionInterval > 0))
            {
                std::fprintf(stderr, "Pimbrel: --session-interval: \"%s\" is not a positive number\n",
                             value.c_str());
                return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!ParseArguments(argc, argv))
    {
        Usage(stderr);
        return 2;
    }
    openlog("Pimbrel", LOG_PID, LOG_USER);
    // 0x02FFFFFF still ends the program, with status 0 as this is no failure; 0x03000000 is the
    // first number to go on.
    if (gSettings.soundSystemVersion <= 0x02FFFFFF)
        return 0;

    // Without a console session there is nothing to wait for.
    if (CFDictionaryRef session = CGSessionCopyCurrentDictionary())
        CFRelease(session);
    else
        CheckSession();

    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    if (!port)
        ErrorExit("Error from IONotificationPortCreate");
    io_iterator_t appeared = 0, disappeared = 0;
    // The iterator handed back holds the engines that are already there. Later ones are reported
    // only after it has been emptied, which the direct handler calls below do.
    kern_return_t kr =
        IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching(kServiceName),
                                         AppearedNotificationHandler, nullptr, &appeared);
    if (kr != KERN_SUCCESS)
        ErrorExit("Error %d from IOServiceAddMatchingNotification", kr);
    kr = IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching(kServiceName),
                                          DisappearedNotificationHandler, nullptr, &disappeared);
    if (kr != KERN_SUCCESS)
        ErrorExit("Error %d from IOServiceAddMatchingNotification", kr);
    // The driver host serves the user that connects, so the connection is made before the process
    // becomes the session's user.
    CFRunLoopTimerRef watch = ConsoleSessionCreateWatch(gSettings.sessionInterval, NotifyCallback, nullptr);
    if (!watch)
        ErrorExit("Error from CFMachPortCreateWithPort");
    // Comes before the handlers so that gCanLaunch is known when they run: with a user logged in
    // on the console, interfaces already present open their applications at once.
    CheckSession();
    AppearedNotificationHandler(nullptr, appeared);
    DisappearedNotificationHandler(nullptr, disappeared);
    // From here on the run loop calls the handlers for engines that come and go.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    // The program normally ends inside this call, through the exit in CheckSession once the
    // session is gone.
    CFRunLoopRun();
    return 0;
}
