/*
 * Keeps the single PlugIn object that holds the open audio devices, and brings it events from the
 * driver, the sound system and the login manager. Driver messages arrive through a MachPort whose
 * source sits on the sound system's run loop; CallBack finds the device by its id and hands the
 * message on. CheckUIDs works out the console user, on which access to the global preferences
 * depends. Callbacks take sLifeLock, look up the live instance, then take its own lock; the
 * reverse order could deadlock. Preference files are property lists, replaced by rename when
 * saved.
 */
#include "PlugIn.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CoreServices/Files.h"
#include "CoreServices/Folders.h"

namespace
{
// A macro and not a constant, because CFSTR accepts only a string literal.
#define kRunLoopMode "com_orvo_driver_FWAudio_PlugIn_RunLoopMode"
// Atomic because Instance reads it without the lock; it is changed under sLifeLock.
std::atomic<PlugIn*> sInstance{nullptr};
// Held while the instance is made or deleted, and by a notification while it is handled: a
// notification already on its way when the instance goes away finds it gone and does nothing.
std::recursive_mutex sLifeLock;
// The number of the last instance made (under sLifeLock). Its port's messages carry it: a message
// of a port whose instance is gone never acts on a later instance, made at the same address.
uintptr_t sLastInstance = 0;

// The private mode's name; nothing of it outlives the bundle.
CFStringRef PrivateMode()
{
    return CFSTR(kRunLoopMode);
}

// Tells the instance of the moment about a change of the console user: a change performed while
// the instance goes away finds it gone (the relay outlives the instance: it is made
// before, and so destroyed after, the object that deletes the instance at unload).
struct LoginRelay : LoginNotification::Client
{
    void ConsoleUserChanged() override;
} sLoginRelay;

// Deletes the instance when the bundle is unloaded.
struct Destroy
{
    ~Destroy() { PlugIn::DestroyInstance(); }
} sDestroy;

// The layout of a driver message: device lies at offset 24, type at 28 and flags at 32, with no
// padding between them. CallBack leaves the header unread.
struct NotificationMessage
{
    uint8_t header[24];
    uint32_t device;
    uint32_t type;
    uint32_t flags;
};
static_assert(sizeof(NotificationMessage) == 36, "the driver's notification is 36 bytes");
} // namespace

void LoginRelay::ConsoleUserChanged()
{
    // Holding sLifeLock across the call keeps the instance from being deleted between the lookup
    // and its use.
    std::lock_guard<std::recursive_mutex> life(sLifeLock);
    if (PlugIn* p = sInstance.load())
    {
        std::lock_guard<std::recursive_mutex> g(p->Lock());
        p->ConsoleUserChanged();
    }
}

// ---- MachPort

MachPort::MachPort(Callback callback, void* info)
{
    fPort = IONotificationPortCreate(kIOMasterPortDefault);
    if (!fPort || !IONotificationPortGetRunLoopSource(fPort))
        ORVO_THROW(kOrvoOSError, kOrvoOutOfMemory);
    // info comes back unchanged as the callback's first argument. PlugIn passes its instance
    // number here, so it must not be used as a pointer.
    IONotificationPortSetMessageCallback(fPort, callback, info);
}

MachPort::~MachPort()
{
    if (fPort)
        IONotificationPortDestroy(fPort);
}

CFRunLoopSourceRef MachPort::GetRunLoopSource() const
{
    // The source belongs to the port: callers do not release it, and they must take it off a run
    // loop before the port is destroyed.
    return IONotificationPortGetRunLoopSource(fPort);
}
mach_port_t MachPort::GetPort() const
{
    return IONotificationPortGetMachPort(fPort);
}

// ---- PlugIn

PlugIn& PlugIn::Instance()
{
    if (PlugIn* p = sInstance.load())
        return *p;
    std::lock_guard<std::recursive_mutex> g(sLifeLock);
    // Looked at again under the lock, since another thread may have made the instance while this
    // one waited. If the constructor throws, the pointer stays null and the next call tries again.
    if (!sInstance.load())
        sInstance = new PlugIn;
    return *sInstance.load();
}

void PlugIn::DestroyInstance()
{
    MachPort* port = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(sLifeLock);
        // Cleared before the delete, so that a callback waiting for the lock finds no instance
        // once it gets in.
        PlugIn* p = sInstance.exchange(nullptr);
        if (!p)
            return;
        // Taken out before the delete, since the pointer is a member; the port itself must outlive
        // ~PlugIn, which still asks it for its run loop source.
        port = p->fPort;
        delete p;
    }
    // The port goes once the lock is left: its destruction waits for a message being handled on
    // the run loop's thread, and that handling takes the lock first (to find the instance gone).
    delete port;
}

// Instance calls this with sLifeLock held, which guards the counter. Numbers start at 1 and go up
// with every construction.
PlugIn::PlugIn() : fNumber(++sLastInstance)
{
    // The port comes first: RunLoopChanged below asks it for the source to put on the loop.
    fPort = new MachPort(&PlugIn::CallBack, reinterpret_cast<void*>(fNumber));
    CFRunLoopRef loop = nullptr;
    UInt32 size = sizeof loop;
    // The sound system may have no run loop yet. The instance then works without notifications
    // until RunLoopListener or PollForRunLoop brings one.
    if (AudioHardwareGetProperty(kAudioHardwarePropertyRunLoop, &size, &loop) == 0 && loop)
        RunLoopChanged(loop);
    AudioHardwareAddPropertyListener(kAudioHardwarePropertyRunLoop, &PlugIn::RunLoopListener, this);
}

PlugIn::~PlugIn()
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    // Taking the sources off the loop comes first, while fPort and fLogin still exist. The timer
    // follows, so that it cannot fire for a deleted instance, and then the devices, newest first.
    RunLoopChanged(nullptr);
    fLogin.reset();
    if (fRecheck)
    {
        CFRunLoopTimerInvalidate(fRecheck);
        CFRelease(fRecheck);
        fRecheck = nullptr;
    }
    while (!fDevices.empty())
    {
        delete fDevices.back();
        fDevices.pop_back();
    }
    AudioHardwareRemovePropertyListener(kAudioHardwarePropertyRunLoop, &PlugIn::RunLoopListener);
    // The port, off the run loop now, is destroyed by DestroyInstance without the locks held here.
}

OSStatus PlugIn::RunLoopListener(AudioHardwarePropertyID, void* client)
{
    // A call already on its way when the instance is destroyed (removing the listener does not
    // wait for it): the instance is used only while it is still the live one, under the same lock
    // its destruction holds.
    std::lock_guard<std::recursive_mutex> life(sLifeLock);
    auto* p = static_cast<PlugIn*>(client);
    // client is compared before it is used, as it may point to a deleted instance.
    if (sInstance.load() != p)
        return 0;
    CFRunLoopRef loop = nullptr;
    UInt32 size = sizeof loop;
    if (AudioHardwareGetProperty(kAudioHardwarePropertyRunLoop, &size, &loop) == 0)
    {
        std::lock_guard<std::recursive_mutex> g(p->fLock);
        // A null loop is passed on too: it takes the sources off the old loop and leaves the
        // plug-in without one.
        p->RunLoopChanged(loop);
    }
    return 0;
}

// Does nothing once a loop is known; later changes come through RunLoopListener. Unlike the
// listener it takes no lock itself.
void PlugIn::PollForRunLoop()
{
    if (fRunLoop)
        return;
    CFRunLoopRef loop = nullptr;
    UInt32 size = sizeof loop;
    if (AudioHardwareGetProperty(kAudioHardwarePropertyRunLoop, &size, &loop) == 0 && loop)
        RunLoopChanged(loop);
}

// Moves the port's source, and the login watch if there is one, from the old loop to the new. Null
// means no loop. The plug-in holds a reference to the loop in fRunLoop, taken here and released at
// the next change.
void PlugIn::RunLoopChanged(CFRunLoopRef loop)
{
    // Without this check, a repeated report of the same loop would release it before retaining it
    // again, and that release could be the last.
    if (loop == fRunLoop)
        return;
    CFRunLoopSourceRef source = fPort->GetRunLoopSource();
    if (fRunLoop)
    {
        CFRunLoopRemoveSource(fRunLoop, source, kCFRunLoopCommonModes);
        CFRunLoopRemoveSource(fRunLoop, source, PrivateMode());
        CFRelease(fRunLoop);
    }
    fRunLoop = loop;
    if (fRunLoop)
    {
        CFRetain(fRunLoop);
        // The private mode lets a thread run the loop for this plug-in's messages without serving
        // the sources of the common modes.
        CFRunLoopAddSource(fRunLoop, source, PrivateMode());
        CFRunLoopAddSource(fRunLoop, source, kCFRunLoopCommonModes);
    }
    if (fLogin)
        fLogin->Attach(fRunLoop, nullptr);
}

OSStatus PlugIn::Add(PlugInDevice* device)
{
    // The device joins the list only on status 0. From then on the list owns it, and Remove or the
    // destructor deletes it; on any other status it is neither kept nor deleted here.
    const OSStatus r = device->InitPlugInDevice(device->GetNumOpticalSettings());
    if (r == 0)
        fDevices.push_back(device);
    return r;
}

PlugInDevice* PlugIn::Find(AudioDeviceID id)
{
    for (PlugInDevice* d : fDevices)
        if (d->GetDeviceID() == id)
            return d;
    // An id that is not in the list gives null, which CallBack relies on to drop messages about
    // other devices.
    return nullptr;
}

// Saves, deletes and unlists the first device with this id; an unknown id changes nothing.
// Pointers to the device held elsewhere are invalid afterwards.
void PlugIn::Remove(AudioDeviceID id)
{
    for (auto it = fDevices.begin(); it != fDevices.end(); ++it)
        if ((*it)->GetDeviceID() == id)
        {
            try
            {
                (*it)->SaveUnsavedPrefs();
            }
            catch (...)
            {
                // The device closes whether or not its preferences could be saved.
            }
            delete *it;
            fDevices.erase(it);
            return;
        }
}

mach_port_t PlugIn::GetMachPort() const
{
    return fPort->GetPort();
}

void PlugIn::CallBack(void* info, const void* message, size_t size)
{
    // The size must be exactly 36 bytes; a shorter or longer message is dropped before anything is
    // read from it.
    if (size != sizeof(NotificationMessage) || !message)
        return;
    NotificationMessage m;
    // Copied out, so that the fields can be read whatever the alignment of the message.
    std::memcpy(&m, message, sizeof m);
    std::lock_guard<std::recursive_mutex> life(sLifeLock);
    PlugIn* p = sInstance.load();
    // info carries the number given to the port when it was made: a message from the port of
    // instance 1 is dropped once instance 2 is live.
    if (!p || p->fNumber != reinterpret_cast<uintptr_t>(info))
        return;
    std::lock_guard<std::recursive_mutex> g(p->fLock);
    PlugInDevice* d = p->Find(m.device);
    // Only messages about devices this plug-in opened are acted on.
    if (!d)
        return;
    try
    {
        switch (m.type)
        {
        case 1:
            d->SyncMessageReceived();
            break;
        case 2:
            d->ConfigChanged(m.flags);
            break;
        case 3:
            d->SavePrefs();
            break;
        case 4:
            OpenTimeCodeSetupApplication();
            break;
        default:
            break;
        }
    }
    catch (...)
    {
        // A failed reaction to a notification changes nothing else.
    }
}

void OpenTimeCodeSetupApplication()
{
    // The application's place on the original system, or the same place in this system's
    // extensions folder.
    const char kApp[] = "/System/Library/Extensions/Fendral.kext/Contents/MacOS/Orvo SMPTE Setup.app";
    std::string app = kApp;
    struct stat st;
    if (stat(app.c_str(), &st) != 0)
    {
        FSRef ref;
        UInt8 folder[1024];
        if (FSFindFolder(kSystemDomain, kKernelExtensionsFolderType, false, &ref) != noErr ||
            FSRefMakePath(&ref, folder, sizeof folder) != noErr)
            return;
        // Keeps the part of the path after the extensions folder and puts it behind the folder
        // this system reports.
        app = std::string(reinterpret_cast<const char*>(folder)) +
              (kApp + std::strlen("/System/Library/Extensions"));
    }
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8*>(app.c_str()),
                                                           static_cast<CFIndex>(app.size()), true);
    CFBundleRef bundle = url ? CFBundleCreate(kCFAllocatorDefault, url) : nullptr;
    if (url)
        CFRelease(url);
    CFURLRef exe = bundle ? CFBundleCopyExecutableURL(bundle) : nullptr;
    UInt8 path[1024];
    // path is filled in only when the earlier conditions hold, so it may be used only when found
    // is true.
    const bool found = exe && CFURLGetFileSystemRepresentation(exe, true, path, sizeof path) &&
                       access(reinterpret_cast<const char*>(path), X_OK) == 0;
    if (exe)
        CFRelease(exe);
    if (bundle)
        CFRelease(bundle);
    if (!found)
        return;
    // Started on its own: a grandchild, so that nothing waits for it here.
    const pid_t child = fork();
    if (child == 0)
    {
        // A session of its own detaches the application from the host's terminal and process
        // group.
        setsid();
        if (fork() == 0)
        {
            execl(reinterpret_cast<const char*>(path), reinterpret_cast<const char*>(path),
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // copied from the host process.
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

// ---- console user and global preferences

std::string& SessionsFolder()
{
    static std::string folder = "/run/systemd/sessions";
    return folder;
}

// Reads the login manager's session files, one session to a file. A file with the lines ACTIVE=1
// and UID=1000 and without REMOTE=1 gives 1000. The first match in directory order wins.
bool FindConsoleUser(uint32_t& uid)
{
    // The active local session of the login manager, where there is one.
    DIR* dir = opendir(SessionsFolder().c_str());
    bool found = false;
    if (dir)
    {
        while (dirent* e = readdir(dir))
        {
            // Passes over "." and ".." and any other name with a dot in it.
            if (e->d_name[0] == '.' || std::strchr(e->d_name, '.'))
                continue;
            std::ifstream in(SessionsFolder() + "/" + e->d_name);
            std::string line, user;
            bool active = false, remote = false;
            while (std::getline(in, line))
            {
                if (line == "ACTIVE=1")
                    active = true;
                else if (line == "REMOTE=1")
                    remote = true;
                else if (line.rfind("UID=", 0) == 0)
                    user = line.substr(4);
            }
            // At most ten digits keeps std::stoull from overflowing: the largest, 9999999999, fits
            // 64 bits and is then turned down by the 32-bit limit.
            if (active && !remote && !user.empty() && user.size() <= 10 &&
                user.find_first_not_of("0123456789") == std::string::npos && std::stoull(user) <= UINT32_MAX)
            {
                uid = static_cast<uint32_t>(std::stoull(user));
                found = true;
                break;
            }
        }
        closedir(dir);
        if (found)
            return true;
    }
    // No active local session: the process's own user.
    uid = static_cast<uint32_t>(geteuid());
    return true;
}

// Refreshes the process's user and the console user, asking the login bus first and the session
// files second. When the process turns from not being the console user's into being it, the global
// preferences are marked for reloading and the devices' preferences go to their drivers. The
// opposite change sends nothing.
void PlugIn::CheckUIDs()
{
    // Taken before any field changes, since the step at the end acts on the difference.
    const bool was = IsConsoleUser();
    fProcessUID = static_cast<uint32_t>(geteuid());
    if (!fLoginBus)
    {
        // Chosen once and kept for the life of the instance; an override set after the first check
        // has no effect on it.
        fLoginBus = LoginSessionBusOverride();
        if (!fLoginBus)
            fLoginBus = NewSystemLoginSessionBus();
    }
    uint32_t uid = 0;
    if (fLoginBus->ActiveSessionUser(uid))
    {
        fConsoleUID = uid;
        fConsoleFound = true;
    }
    else
        fConsoleFound = FindConsoleUser(fConsoleUID);
    fConsoleKnown = fConsoleFound || fConsoleUID != 0;
    // Watching the login manager: tried again by every check until it works.
    if (!fLogin)
    {
        fLogin = LoginNotification::Create(fLoginBus, sLoginRelay);
        // With no run loop yet the watch stays unattached, and RunLoopChanged attaches it later.
        if (fLogin && fRunLoop)
            fLogin->Attach(fRunLoop, nullptr);
    }
    if (!was && IsConsoleUser())
    {
        fPrefsLoaded = false;
        for (PlugInDevice* d : fDevices)
            d->SendPrefsToDriver();
    }
}

void PlugIn::ConsoleUserChanged()
{
    CheckUIDs();
    // The superuser's processes (the login window's among them) check again a moment later,
    // when the new session has settled.
    if (!fConsoleKnown || fProcessUID != 0 || !fRunLoop)
        return;
    const CFAbsoluteTime when = CFAbsoluteTimeGetCurrent() + 1.0;
    if (fRecheck)
    {
        // Changes in quick succession share one timer: changes at 0.0 and 0.6 seconds give a
        // single check at 1.6.
        CFRunLoopTimerSetNextFireDate(fRecheck, when);
        return;
    }
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    // Interval 0 makes the timer fire once. The context retains nothing, so Recheck compares info
    // with the live instance before using it.
    fRecheck = CFRunLoopTimerCreate(kCFAllocatorDefault, when, 0, 0, 0, &PlugIn::Recheck, &context);
    if (fRecheck)
        CFRunLoopAddTimer(fRunLoop, fRecheck, kCFRunLoopCommonModes);
}

void PlugIn::Recheck(CFRunLoopTimerRef timer, void* info)
{
    std::lock_guard<std::recursive_mutex> life(sLifeLock);
    auto* p = static_cast<PlugIn*>(info);
    if (sInstance.load() != p)
        return;
    std::lock_guard<std::recursive_mutex> g(p->fLock);
    if (p->fRecheck == timer)
    {
        // Drops the creation reference and clears the field. A timer that has fired once is no
        // longer valid, so the next change must make a new one instead of moving this one's date.
        CFRelease(p->fRecheck);
        p->fRecheck = nullptr;
    }
    p->CheckUIDs();
}

bool PlugIn::GetConsoleUser(uint32_t& id) const
{
    id = fConsoleUID;
    return fConsoleKnown;
}

// The gate before the global preferences are used: it throws kOrvoNotLoggedIn unless the process
// belongs to the console user, and otherwise makes sure the values are loaded. The login manager
// is asked again only when the remembered answer is no.
void PlugIn::GeneralPrefsAPIProlog()
{
    if (!(IsConsoleUser() && fConsoleFound))
        CheckUIDs();
    if (!(IsConsoleUser() && fConsoleFound))
        ORVO_THROW(kOrvoOSError, kOrvoNotLoggedIn);
    DemandGlobalPrefs();
}

std::string PlugIn::GetPrefsBundlePath()
{
    // The effective user's folder; a user unknown to the user database has none.
    passwd pw, *found = nullptr;
    char buf[4096];
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves found null, so both are
    // tested.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found)
        return "";
    FSRef ref;
    if (FSFindFolder(kUserDomain, kPreferencesFolderType, true, &ref) != noErr)
        return "";
    UInt8 path[1024];
    if (FSRefMakePath(&ref, path, sizeof path) != noErr)
        return "";
    // Ends in a slash: GetGlobalPrefsPath appends a file name directly, and CreatePrefsBundle cuts
    // the slash off.
    return std::string(reinterpret_cast<const char*>(path)) + "/com.orvo.FireWireAudio/";
}

std::string PlugIn::GetGlobalPrefsPath()
{
    const std::string folder = GetPrefsBundlePath();
    return folder.empty() ? "" : folder + "FireWireAudio.plist";
}

bool PlugIn::CreatePrefsBundle()
{
    std::string folder = GetPrefsBundlePath();
    if (folder.empty())
        return false;
    folder.pop_back();
    if (mkdir(folder.c_str(), 0700) == 0)
        chmod(folder.c_str(), 0700);
    else if (errno != EEXIST)
        return false;
    struct stat st;
    // EEXIST is also reported for a plain file of that name, so the answer rests on its being a
    // directory.
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace
{
// Packs a key's dictionary into one word, message in the upper 16 bits and modifiers in the lower:
// message 0x5533 without modifiers gives 0x55330000. Without a numeric Message there is no key;
// missing modifiers count as 0.
uint32_t ParsePedalKey(CFTypeRef v)
{
    if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID())
        return PlugIn::kNoKey;
    CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
    int32_t message = 0, modifiers = 0;
    if (!GetNumericProperty(d, CFSTR("Message"), message))
        return PlugIn::kNoKey;
    GetNumericProperty(d, CFSTR("Modifiers"), modifiers);
    return (static_cast<uint32_t>(message) << 16) | static_cast<uint32_t>(modifiers);
}

// The reverse of ParsePedalKey: 0x55330000 becomes a Message of 0x5533 and no Modifiers entry.
// kNoKey adds nothing to d.
void AddPedalKey(CFMutableDictionaryRef d, CFStringRef key, uint32_t word)
{
    if (word == PlugIn::kNoKey)
        return;
    CFMutableDictionaryRef k = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!k)
        return;
    int16_t message = static_cast<int16_t>(word >> 16), modifiers = static_cast<int16_t>(word & 0xFFFF);
    if (CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &message))
        CFDictionarySetValue(k, CFSTR("Message"), n), CFRelease(n);
    if (modifiers)
        if (CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &modifiers))
            CFDictionarySetValue(k, CFSTR("Modifiers"), n), CFRelease(n);
    CFDictionarySetValue(d, key, k);
    CFRelease(k);
}

// Accepts a real boolean only, so a number 1 does not count. On false, value is left as it was.
bool BooleanIn(CFDictionaryRef d, CFStringRef key, bool& value)
{
    CFTypeRef v = CFDictionaryGetValue(d, key);
    if (!v || CFGetTypeID(v) != CFBooleanGetTypeID())
        return false;
    value = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    return true;
}
} // namespace

// Loads the global preferences once; CheckUIDs clears fPrefsLoaded to have them read again. The
// defaults are set first, so an absent switch keeps its default.
void PlugIn::DemandGlobalPrefs()
{
    if (fPrefsLoaded)
        return;
    fAutoLaunchBits = 3;
    fPedalEnabled = 0;
    fPedalDownKey = 0x55330000;
    fPedalUpKey = kNoKey;
    // Set before the file is looked for: with no preferences folder the defaults stand and the
    // lookup is not repeated on each call.
    fPrefsLoaded = true;
    const std::string path = GetGlobalPrefsPath();
    if (path.empty())
        return;
    CFDictionaryRef d = ReadPropertyListFromFile(path);
    bool b = false;
    // Bit 0 is the control panel and bit 1 the video settings. Starting from 3, a stored false for
    // the control panel alone leaves 2.
    if (BooleanIn(d, CFSTR("AutoLaunchControlPanel"), b))
        fAutoLaunchBits = b ? (fAutoLaunchBits | 1) : (fAutoLaunchBits & ~1u);
    if (BooleanIn(d, CFSTR("AutoLaunchVideoSettings"), b))
        fAutoLaunchBits = b ? (fAutoLaunchBits | 2) : (fAutoLaunchBits & ~2u);
    if (BooleanIn(d, CFSTR("PedalEnabled"), b))
        fPedalEnabled = b ? 1 : 0;
    if (CFTypeRef v = CFDictionaryGetValue(d, CFSTR("PedalDown")))
        fPedalDownKey = ParsePedalKey(v);
    if (CFTypeRef v = CFDictionaryGetValue(d, CFSTR("PedalUp")))
        fPedalUpKey = ParsePedalKey(v);
    CFRelease(d);
}

// Writes the complete set of values, since the file is replaced as a whole. Without a folder it
// returns quietly, and the new values last only in memory.
void PlugIn::SaveGlobalPrefs()
{
    if (!CreatePrefsBundle())
        return;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(d);
    AddBoolToDictionary(d, CFSTR("AutoLaunchControlPanel"), fAutoLaunchBits & 1);
    AddBoolToDictionary(d, CFSTR("AutoLaunchVideoSettings"), fAutoLaunchBits & 2);
    AddBoolToDictionary(d, CFSTR("PedalEnabled"), fPedalEnabled != 0);
    AddPedalKey(d, CFSTR("PedalDown"), fPedalDownKey);
    AddPedalKey(d, CFSTR("PedalUp"), fPedalUpKey);
    WritePropertyListToFile(d, GetGlobalPrefsPath());
    CFRelease(d);
}

void PlugIn::AddPedalKeysToDictionary(CFMutableDictionaryRef d)
{
    // A disabled pedal leaves d without key entries, so SendPedalKeysToAllDrivers then sends an
    // empty dictionary.
    if (!fPedalEnabled)
        return;
    AddPedalKey(d, CFSTR("PedalDown"), fPedalDownKey);
    AddPedalKey(d, CFSTR("PedalUp"), fPedalUpKey);
}

void PlugIn::SendPedalKeysToAllDrivers()
{
    CFMutableDictionaryRef keys = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(keys);
    AddPedalKeysToDictionary(keys);
    try
    {
        for (PlugInDevice* d : fDevices)
            d->SendProperty(CFSTR("PedalPrefs"), keys);
    }
    catch (...)
    {
        // An exception from one device ends the round, and the devices after it are not sent the
        // keys. The dictionary is released before the exception goes on.
        CFRelease(keys);
        throw;
    }
    CFRelease(keys);
}

uint32_t PlugIn::GetAutoLaunchEnabledBits()
{
    return fAutoLaunchBits;
}

void PlugIn::SetAutoLaunchEnabledBits(uint32_t bits)
{
    if (bits == fAutoLaunchBits)
        return;
    fAutoLaunchBits = bits;
    SaveGlobalPrefs();
}

uint8_t PlugIn::GetPedalEnabled()
{
    return fPedalEnabled;
}

void PlugIn::SetPedalEnabled(uint8_t on)
{
    // Any nonzero value becomes 1, so a call with 5 while the pedal is already on changes nothing
    // and saves nothing.
    const uint8_t v = on ? 1 : 0;
    if (v == fPedalEnabled)
        return;
    fPedalEnabled = v;
    SaveGlobalPrefs();
    SendPedalKeysToAllDrivers();
}

uint32_t PlugIn::GetPedalKey(bool down)
{
    return down ? fPedalDownKey : fPedalUpKey;
}

void PlugIn::SetPedalKey(bool down, uint32_t key)
{
    // A reference, so that the comparison and the assignment below act on the chosen member
    // itself.
    uint32_t& k = down ? fPedalDownKey : fPedalUpKey;
    if (k == key)
        return;
    k = key;
    SaveGlobalPrefs();
    SendPedalKeysToAllDrivers();
}

// ---- files

void SetPrefsFileAside(const std::string& path, const std::string& problem)
{
    // Kept beside for inspection, so that the next save does not overwrite what was in it.
    const std::string aside = path + ".damaged";
    // rename replaces an earlier file of that name, so only the latest damaged one is kept.
    if (rename(path.c_str(), aside.c_str()) == 0)
        std::fprintf(
            stderr, "Moskett: the preference file %s %s; its settings are not used, the file is kept as %s\n",
            path.c_str(), problem.c_str(), aside.c_str());
    else
        std::fprintf(stderr, "Moskett: the preference file %s %s; its settings are not used (%s)\n",
                     path.c_str(), problem.c_str(), std::strerror(errno));
}

// Returns a dictionary the caller must release. A file that cannot be opened gives an empty one
// without a message; a file with unusable contents is also set aside and reported.
CFDictionaryRef ReadPropertyListFromFile(const std::string& path)
{
    CFPropertyListRef plist = nullptr;
    std::string problem;
    std::ifstream in(path, std::ios::binary);
    if (in)
    {
        std::stringstream s;
        s << in.rdbuf();
        const std::string bytes = s.str();
        CFDataRef data = in.bad() || bytes.empty()
                             ? nullptr
                             : CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                            static_cast<CFIndex>(bytes.size()));
        if (data)
        {
            CFErrorRef error = nullptr;
            plist = CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr,
                                                 &error);
            if (error)
                CFRelease(error);
            CFRelease(data);
        }
        if (in.bad())
            problem = "could not be read";
        else if (bytes.empty())
            problem = "is empty";
        else if (!plist)
            problem = "is no property list";
        else if (CFGetTypeID(plist) != CFDictionaryGetTypeID())
            problem = "holds no dictionary";
    }
    if (plist && problem.empty())
        return static_cast<CFDictionaryRef>(plist);
    // Reached with a plist only when it is valid but no dictionary, such as an array at the top
    // level.
    if (plist)
        CFRelease(plist);
    if (!problem.empty())
        SetPrefsFileAside(path, problem);
    return CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

bool WritePropertyListToFile(CFPropertyListRef plist, const std::string& path)
{
    if (path.empty())
        return false;
    CFDataRef data =
        CFPropertyListCreateData(kCFAllocatorDefault, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (!data)
        return false;
    // Written beside and renamed over the file, so that a reader never sees half a file.
    const std::string temporary = path + ".new";
    bool ok = false;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        const size_t size = static_cast<size_t>(CFDataGetLength(data));
        // A short write counts as failure, so a partly written file is not renamed into place.
        ok = write(fd, CFDataGetBytePtr(data), size) == static_cast<ssize_t>(size);
        // close comes first in the expression, so the descriptor is closed even after a failed
        // write; its own error also stops the rename.
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok)
            unlink(temporary.c_str());
    }
    CFRelease(data);
    return ok;
}

std::string DevicePrefsFileName(const std::string& uniqueID)
{
    // Only the part after the last colon is used: "A:B:1234" gives "1234", while "A:" gives an
    // empty name and so no file name. An id without a colon is used whole.
    const size_t colon = uniqueID.rfind(':');
    std::string name = colon == std::string::npos ? uniqueID : uniqueID.substr(colon + 1);
    // Registry text becomes a file name: nothing that leaves the folder or hides the file.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.find("..") != std::string::npos)
        return "";
    return name;
}
