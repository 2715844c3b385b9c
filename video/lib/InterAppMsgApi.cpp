// Messages between programs on the distributed notification center (see InterAppMsgApi.h).
#include "lib/InterAppMsgApi.h"

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFNotificationCenter.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFURL.h"
#include "CoreServices/LaunchServices.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace InterAppMsgApi
{

// Each name serves as both the notification's name and its object, so sender and listener must use
// the same string.
const char* const kFWVideoConsoleTargetName = "com.orvo.firewire.video.configapp";
const char* const kFWAudioConsoleTargetName = "com.orvo.firewire.audio.configapp";
const char* const kFWVideoConsolePath = "/Applications/Quellmar.app";
const char* const kFWAudioConsolePath = "/System/Library/Extensions/Fendral.kext/Contents/MacOS/Tessaly.app";
const CFStringRef kMsgKey = CFSTR("MsgKey");
const CFStringRef kMsgValue = CFSTR("MsgValue");

namespace
{

// The caller owns the result and must release it. A null name gives a null string, which leaves a
// broadcaster or listener silently inactive.
CFStringRef MakeName(const char* name)
{
    return name ? CFStringCreateWithCString(nullptr, name, kCFStringEncodingMacRoman) : nullptr;
}

} // namespace

struct MsgBroadcaster::Impl
{
    // Obtained by a Get function, so it is not owned and never released, unlike name.
    CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
    CFStringRef name = nullptr;
};

MsgBroadcaster::MsgBroadcaster(const char* name) : fImpl(new Impl)
{
    fImpl->name = MakeName(name);
}

MsgBroadcaster::~MsgBroadcaster()
{
    if (fImpl->name)
        CFRelease(fImpl->name);
    delete fImpl;
}

void MsgBroadcaster::BroadcastMsg(long key, long value)
{
    // The numbers are released after the post, so the dictionary does not retain them.
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(nullptr, 2, nullptr, nullptr);
    // Both values are narrowed to 32 bits, the type the listener reads back, so larger longs do
    // not survive the trip.
    const SInt32 k = static_cast<SInt32>(key), v = static_cast<SInt32>(value);
    CFNumberRef keyNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &k);
    CFNumberRef valueNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
    if (info && keyNumber && valueNumber && fImpl->center && fImpl->name)
    {
        CFDictionarySetValue(info, kMsgKey, keyNumber);
        CFDictionarySetValue(info, kMsgValue, valueNumber);
        // The final true asks for immediate delivery, even to observers whose delivery is
        // suspended.
        CFNotificationCenterPostNotification(fImpl->center, fImpl->name, fImpl->name, info, true);
    }
    // CFRelease must not be given null, and any of the three creations may have failed.
    for (CFTypeRef r : {static_cast<CFTypeRef>(keyNumber), static_cast<CFTypeRef>(valueNumber),
                        static_cast<CFTypeRef>(info)})
        if (r)
            CFRelease(r);
}

struct MsgListener::Impl
{
    MsgListener* owner;
    CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
    CFStringRef name;
    // Set while HandleMsg runs; a message arriving meanwhile, say from a run loop inside the
    // handler, is dropped and not queued.
    bool busy = false;

    Impl(MsgListener* o, const char* n) : owner(o), name(MakeName(n))
    {
        // The Impl's address identifies the observer, and removal in the destructor must pass the
        // same pointer, name and object.
        if (center && name)
            CFNotificationCenterAddObserver(center, this, NotificationCallBack, name, name,
                                            CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    ~Impl()
    {
        // Must precede the freeing of this object, or the center would keep calling back with a
        // dangling pointer.
        if (center && name)
            CFNotificationCenterRemoveObserver(center, this, name, name);
        if (name)
            CFRelease(name);
    }

    // The dictionary comes from another program, so the type is checked before the cast. Returns
    // false for a missing entry, a non-number or a value that does not fit 32 bits.
    static bool Number(CFDictionaryRef info, CFStringRef key, SInt32& out)
    {
        CFTypeRef v = CFDictionaryGetValue(info, key);
        return v && CFGetTypeID(v) == CFNumberGetTypeID() &&
               CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &out);
    }

    static void NotificationCallBack(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                                     CFDictionaryRef userInfo)
    {
        auto* impl = static_cast<Impl*>(observer);
        SInt32 key = 0, value = 0;
        if (!impl || !userInfo || !Number(userInfo, kMsgKey, key) || !Number(userInfo, kMsgValue, value) ||
            impl->busy)
            return;
        impl->busy = true;
        // An exception must not unwind through the Core Foundation frames that called this, and
        // swallowing it here also ensures that busy is cleared.
        try
        {
            impl->owner->HandleMsg(key, value);
        }
        catch (...)
        {
        }
        impl->busy = false;
    }
};

MsgListener::MsgListener(const char* name) : fImpl(new Impl(this, name)) {}

MsgListener::~MsgListener()
{
    delete fImpl;
}

// Any type other than the video one listens under the audio name.
OrvoConsoleMsgListener::OrvoConsoleMsgListener(OrvoConsoleType t)
    : MsgListener(t == kOrvoVideoConsole ? kFWVideoConsoleTargetName : kFWAudioConsoleTargetName)
{
}

void LaunchOrvoConsole(OrvoConsoleType t, WindowType)
{
    const char* path = t == kOrvoVideoConsole ? kFWVideoConsolePath : kFWAudioConsolePath;
    // The final true marks the path as a directory, which an application bundle is.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path),
                                                           static_cast<CFIndex>(std::strlen(path)), true);
    if (!url)
        return;
    CFArrayRef items =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(&url), 1, &kCFTypeArrayCallBacks);
    // The application is both the program to open and the only item passed to it. The array
    // retains the URL, so each is released separately below.
    LSLaunchURLSpec spec{url, items, nullptr, kLSLaunchNoParams | kLSLaunchDontAddToRecents, nullptr};
    LSOpenFromURLSpec(&spec, nullptr);
    if (items)
        CFRelease(items);
    CFRelease(url);
}

void SendMsgToOrvoConsole(OrvoConsoleType t, long key, long value, unsigned long flags)
{
    // Any console type opens its application (the audio setup for every type but the video's);
    // only the two known types are sent the message.
    if (!(flags & 1))
        LaunchOrvoConsole(t);
    if (t == kOrvoVideoConsole)
    {
        // Built at the first message and kept until the program exits, so later messages reuse the
        // same name string.
        static MsgBroadcaster video(kFWVideoConsoleTargetName);
        video.BroadcastMsg(key, value);
    }
    else if (t == kOrvoAudioConsole)
    {
        static MsgBroadcaster audio(kFWAudioConsoleTargetName);
        audio.BroadcastMsg(key, value);
    }
}

const char* ProgramNameFromPath(const char* path)
{
    if (!path)
        return "";
    // The result points into path or to a literal, so it must not be freed or outlive path.
    // "/usr/bin/tool" gives "tool", and a trailing slash gives an empty name.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return std::strcmp(name, "LaunchCFMApp") == 0 ? "" : name;
}

const char* GetProgramName()
{
    // This glibc variable holds the name the program was started with, possibly including a path.
    return ProgramNameFromPath(program_invocation_name);
}

} // namespace InterAppMsgApi
