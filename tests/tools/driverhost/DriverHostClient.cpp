// A program of the driver-host tests: it reaches the host at argv[1] through the socket only and
// reports what it sees on stdout, one line per fact.
//   SOCKET engines        each audio engine of the driver with its properties and its device's
//                         ("engine" and key=value fields, separated by tabs)
//   SOCKET clients        each engine's user clients in the registry ("clients N")
//   SOCKET hold TYPE [KEY...]
//                         opens every engine with connection type TYPE (four characters or a
//                         decimal number; "open CODE"), sets each KEY to true on the connection
//                         ("set CODE"), says "ready" and waits until it is killed, or until a line
//                         on stdin closes them ("closed")
//   SOCKET busy           opens the 'PIUC' connection of the first engine, says "ready" and calls
//                         a method of it in a loop until it is killed
//   SOCKET owner          opens the 'PIUC' connection of the first engine as the console user's
//                         process, says "ready", and on each "save" line asks for a save of the
//                         preferences and reports whether it was asked to save (see Owner)
//   SOCKET piuc           runs the sound-system plug-in's checks of the 'PIUC' connection on the
//                         only engine ("checking", then "piuc checks=N failures=N skipped=N" and
//                         one line per failure or skipped check)
//   SOCKET drive DEVICE   opens the 'PIUC' connection of the engine of the audio device named
//                         DEVICE ("open CODE" and "ready") and serves
//                         lines on stdin as a user program would act, one answer line each (see
//                         Drive)
//   SOCKET hostile CASE DEVICE [N M]
//                         a program that tries to disturb the others through the engine of DEVICE
//                         on its audio-client connection (see Hostile); one line per result
//   SOCKET video          opens the first PCI video card's 'cnfg' connection twice and claims,
//                         maps a frame ring, starts and stops video and releases as the video
//                         library would, one line per step (see Video)
// Exit codes: 0 done, 2 usage, 3 no host, 4 no engine, 5 an open failed, 6 a check failed,
// 7 a call failed.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
#include "IOKitWire/IOKitMessage.h"
#include "PeerChecks.h"

namespace
{
const char* const kEngineClass = "com_orvo_driver_FWA_Engine";
const uint32_t kPlugInType = 0x50495543; // 'PIUC'

std::string Text(CFTypeRef v)
{
    if (!v)
        return "-";
    std::string out = "?";
    if (CFGetTypeID(v) == CFStringGetTypeID())
    {
        char buf[512];
        if (CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8))
            out = buf;
    }
    else if (CFGetTypeID(v) == CFNumberGetTypeID())
    {
        long long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongLongType, &n);
        out = std::to_string(n);
    }
    CFRelease(v);
    return out;
}

std::string Property(io_registry_entry_t e, const char* key)
{
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    std::string v = Text(IORegistryEntryCreateCFProperty(e, k, kCFAllocatorDefault, 0));
    CFRelease(k);
    return v;
}

std::vector<io_service_t> Engines()
{
    std::vector<io_service_t> engines;
    io_iterator_t it = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kEngineClass), &it) !=
        kIOReturnSuccess)
        return engines;
    while (io_service_t s = IOIteratorNext(it))
        engines.push_back(s);
    IOObjectRelease(it);
    return engines;
}

// Opens the 'PIUC' connection of the first engine and says how the open went; 0, or the exit
// code for "no engine" (4) or a failed open (5).
int OpenFirstEngine(io_connect_t& c)
{
    std::vector<io_service_t> engines = Engines();
    if (engines.empty())
        return 4;
    const kern_return_t r = IOServiceOpen(engines[0], mach_task_self(), kPlugInType, &c);
    for (io_service_t e : engines)
        IOObjectRelease(e);
    std::printf("open %08x\n", static_cast<unsigned>(r));
    return r == kIOReturnSuccess ? 0 : 5;
}

int ListEngines()
{
    std::vector<io_service_t> engines = Engines();
    for (io_service_t e : engines)
    {
        io_registry_entry_t device = IO_OBJECT_NULL;
        IORegistryEntryGetParentEntry(e, kIOServicePlane, &device);
        std::printf("engine\tid=%s\tdescription=%s\tframes=%s\tstate=%s\tactive=%s\tdevice=%s\ttransport=%"
                    "s\tplugin=%s"
                    "\tmaker=%s\towner=%s\tlocked=%s\n",
                    Property(e, "IOAudioEngineGlobalUniqueID").c_str(),
                    Property(e, "IOAudioEngineDescription").c_str(),
                    Property(e, "IOAudioEngineNumSampleFramesPerBuffer").c_str(),
                    Property(e, "IOAudioEngineState").c_str(),
                    Property(e, "IOAudioEngineNumActiveUserClients").c_str(),
                    Property(device, "IOAudioDeviceName").c_str(),
                    Property(device, "IOAudioDeviceTransportType").c_str(),
                    Property(device, "IOAudioEngineCoreAudioPlugIn").c_str(),
                    Property(device, "IOAudioDeviceManufacturerName").c_str(),
                    Property(e, "OwnerUID").c_str(), Property(e, "kOrvoAudioSyncRunning").c_str());
        if (device)
            IOObjectRelease(device);
        IOObjectRelease(e);
    }
    return engines.empty() ? 4 : 0;
}

int CountClients()
{
    std::vector<io_service_t> engines = Engines();
    for (io_service_t e : engines)
    {
        int clients = 0;
        io_iterator_t kids = IO_OBJECT_NULL;
        if (IORegistryEntryGetChildIterator(e, kIOServicePlane, &kids) == kIOReturnSuccess)
        {
            while (io_object_t k = IOIteratorNext(kids))
            {
                clients += IOObjectConformsTo(k, "IOUserClient") ? 1 : 0;
                IOObjectRelease(k);
            }
            IOObjectRelease(kids);
        }
        std::printf("clients %d\n", clients);
        IOObjectRelease(e);
    }
    return engines.empty() ? 4 : 0;
}

// Sets each key to true on the connection (one dictionary with all of them).
kern_return_t SetKeys(io_connect_t c, const std::vector<std::string>& keys)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const std::string& k : keys)
    {
        CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, k.c_str(), kCFStringEncodingUTF8);
        CFDictionarySetValue(d, key, kCFBooleanTrue);
        CFRelease(key);
    }
    const kern_return_t r = IOConnectSetCFProperties(c, d);
    CFRelease(d);
    return r;
}

int Hold(const char* typeText, const std::vector<std::string>& keys)
{
    uint32_t type = 0;
    if (std::strspn(typeText, "0123456789") == std::strlen(typeText) && *typeText)
        type = static_cast<uint32_t>(std::strtoul(typeText, nullptr, 10));
    else if (std::strlen(typeText) == 4)
        type = uint32_t(uint8_t(typeText[0])) << 24 | uint32_t(uint8_t(typeText[1])) << 16 |
               uint32_t(uint8_t(typeText[2])) << 8 | uint8_t(typeText[3]);
    else
        return 2;
    std::vector<io_service_t> engines = Engines();
    if (engines.empty())
        return 4;
    std::vector<io_connect_t> connections;
    int result = 0;
    for (io_service_t e : engines)
    {
        io_connect_t c = IO_OBJECT_NULL;
        const kern_return_t r = IOServiceOpen(e, mach_task_self(), type, &c);
        std::printf("open %08x\n", static_cast<unsigned>(r));
        if (r == kIOReturnSuccess)
        {
            connections.push_back(c);
            if (!keys.empty())
                std::printf("set %08x\n", static_cast<unsigned>(SetKeys(c, keys)));
        }
        else
            result = 5;
        IOObjectRelease(e);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin))
    {
        for (io_connect_t c : connections)
            IOServiceClose(c);
        std::printf("closed\n");
    }
    return result;
}
// Opens the 'PIUC' connection of the first engine, says "ready" and calls one of its methods
// (the bandwidth requirements) again and again until it is killed.
int Busy()
{
    io_connect_t c = IO_OBJECT_NULL;
    if (const int failed = OpenFirstEngine(c))
        return failed;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
    {
        uint8_t out[24];
        size_t size = sizeof out;
        if (IOConnectCallMethod(c, 16, nullptr, 0, nullptr, 0, nullptr, nullptr, out, &size) !=
            kIOReturnSuccess)
        {
            std::printf("call failed\n");
            return 7;
        }
    }
}

// Message types that reached this program's notification port (the word after the header and the
// reference word).
std::vector<uint32_t> gMessages;

void Received(void*, const void* message, size_t size)
{
    uint32_t type = 0;
    if (size >= 32)
        std::memcpy(&type, static_cast<const uint8_t*>(message) + 28, sizeof type);
    gMessages.push_back(type);
}

// Runs the run loop until a message of the type has come; false when none came within the guard.
bool WaitForMessage(uint32_t type)
{
    for (int i = 0; i < 200; ++i)
    {
        for (uint32_t t : gMessages)
            if (t == type)
                return true;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    }
    return false;
}

// Opens the 'PIUC' connection of the first engine with a notification port and makes this
// program the console user's process ("owner CODE"), says "ready", then serves lines on stdin:
// "save" asks the engine to save its preferences (a setting changes) and reports whether this
// program was asked to save ("asked N": save requests seen before the command, then "asked" or
// "not asked").
int Owner()
{
    io_connect_t c = IO_OBJECT_NULL;
    if (const int failed = OpenFirstEngine(c))
        return failed;
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    IONotificationPortSetMessageCallback(port, Received, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    IOConnectSetNotificationPort(c, 0, IONotificationPortGetMachPort(port), 0);

    const int32_t uid = static_cast<int32_t>(getuid());
    CFNumberRef id = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &uid);
    CFDictionaryRef none =
        CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    const void* keys[] = {CFSTR("ProcessUID"), CFSTR("ConsoleUID"), CFSTR("Preferences")};
    const void* values[] = {id, id, none};
    CFDictionaryRef props =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    std::printf("owner %08x\n", static_cast<unsigned>(IOConnectSetCFProperties(c, props)));
    CFRelease(props);
    CFRelease(none);
    CFRelease(id);
    std::printf("ready\n");
    std::fflush(stdout);

    int enable = 0;
    char line[32];
    while (std::fgets(line, sizeof line, stdin))
    {
        if (std::strcmp(line, "save\n") != 0)
            continue;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        size_t early = 0;
        for (uint32_t t : gMessages)
            early += t == 3 ? 1 : 0;
        gMessages.clear();
        std::printf("asked %zu\n", early);
        enable ^= 1;
        CFNumberRef v = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &enable);
        const void* k[] = {CFSTR("StreamControlsEnableKey")};
        const void* vs[] = {v};
        CFDictionaryRef change = CFDictionaryCreate(
            kCFAllocatorDefault, k, vs, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        IOConnectSetCFProperties(c, change);
        CFRelease(change);
        CFRelease(v);
        std::printf("%s\n", WaitForMessage(3) ? "asked" : "not asked");
        std::fflush(stdout);
    }
    IOServiceClose(c);
    IONotificationPortDestroy(port);
    return 0;
}

// The plug-in's checks of the 'PIUC' connection, through the socket. Says "checking" first, so
// that a test can act while they run.
int PeerChecks()
{
    std::printf("checking\n");
    std::fflush(stdout);
    const PiucPeerReport report = RunPiucPeerChecks();
    std::printf("piuc checks=%d failures=%zu skipped=%zu\n%s", report.checks, report.failures.size(),
                report.skipped.size(), report.Text().c_str());
    return report.Passed() ? 0 : 6;
}

// ---- drive: one engine, as a user program acts on it

// The children of an entry (in the service plane) that conform to a class.
std::vector<io_registry_entry_t> Children(io_registry_entry_t parent, const char* className)
{
    std::vector<io_registry_entry_t> out;
    io_iterator_t kids = IO_OBJECT_NULL;
    if (IORegistryEntryGetChildIterator(parent, kIOServicePlane, &kids) != kIOReturnSuccess)
        return out;
    while (io_object_t k = IOIteratorNext(kids))
    {
        if (IOObjectConformsTo(k, className))
            out.push_back(k);
        else
            IOObjectRelease(k);
    }
    IOObjectRelease(kids);
    return out;
}

void ReleaseAll(std::vector<io_registry_entry_t>& entries)
{
    for (io_registry_entry_t e : entries)
        IOObjectRelease(e);
    entries.clear();
}

CFTypeRef CopyProperty(io_registry_entry_t e, const char* key)
{
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFTypeRef v = IORegistryEntryCreateCFProperty(e, k, kCFAllocatorDefault, 0);
    CFRelease(k);
    return v;
}

// A number in a dictionary (-1 when it is missing or not a number).
long long NumberIn(CFDictionaryRef d, CFStringRef key)
{
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    long long n = -1;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongLongType, &n);
    return n;
}

// The whole part of a sample-rate dictionary property of the entry (-1: none).
long long RateOf(io_registry_entry_t e, const char* key)
{
    CFTypeRef v = CopyProperty(e, key);
    long long rate = -1;
    if (v && CFGetTypeID(v) == CFDictionaryGetTypeID())
        rate = NumberIn(static_cast<CFDictionaryRef>(v), CFSTR("IOAudioSampleRateWholeNumber"));
    if (v)
        CFRelease(v);
    return rate;
}

kern_return_t SetEntryProperty(io_registry_entry_t e, CFStringRef key, CFTypeRef value)
{
    const void* keys[] = {key};
    const void* values[] = {value};
    CFDictionaryRef d = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const kern_return_t r = IORegistryEntrySetCFProperties(e, d);
    CFRelease(d);
    return r;
}

// The engine of the audio device with that name.
io_service_t EngineOfDevice(const std::string& deviceName)
{
    io_service_t found = IO_OBJECT_NULL;
    for (io_service_t e : Engines())
    {
        io_registry_entry_t device = IO_OBJECT_NULL;
        IORegistryEntryGetParentEntry(e, kIOServicePlane, &device);
        if (!found && device && Property(device, "IOAudioDeviceName") == deviceName)
            found = e;
        else
            IOObjectRelease(e);
        if (device)
            IOObjectRelease(device);
    }
    return found;
}

// Changes the sample rate as the sound system does: a stream's format is set to one of its
// available formats for that rate (one the driver streams with: driver tag 0), with the rate.
kern_return_t ChangeRate(io_service_t engine, long long rate)
{
    std::vector<io_registry_entry_t> streams = Children(engine, "IOAudioStream");
    kern_return_t result = kIOReturnNotFound;
    for (io_registry_entry_t s : streams)
    {
        CFTypeRef formats = CopyProperty(s, "IOAudioStreamAvailableFormats");
        CFDictionaryRef chosen = nullptr;
        if (formats && CFGetTypeID(formats) == CFArrayGetTypeID())
            for (CFIndex i = 0; !chosen && i < CFArrayGetCount(static_cast<CFArrayRef>(formats)); ++i)
            {
                auto f =
                    static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(formats), i));
                if (!f || CFGetTypeID(f) != CFDictionaryGetTypeID())
                    continue;
                auto lowest = static_cast<CFDictionaryRef>(
                    CFDictionaryGetValue(f, CFSTR("IOAudioStreamMinimumSampleRate")));
                if (NumberIn(lowest, CFSTR("IOAudioSampleRateWholeNumber")) == rate &&
                    NumberIn(f, CFSTR("IOAudioStreamDriverTag")) == 0)
                    chosen = f;
            }
        if (chosen)
        {
            CFMutableDictionaryRef format = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, chosen);
            CFDictionarySetValue(format, CFSTR("IOAudioSampleRate"),
                                 CFDictionaryGetValue(chosen, CFSTR("IOAudioStreamMinimumSampleRate")));
            result = SetEntryProperty(s, CFSTR("IOAudioStreamFormat"), format);
            CFRelease(format);
        }
        if (formats)
            CFRelease(formats);
        if (chosen)
            break;
    }
    ReleaseAll(streams);
    return result;
}

// The engine's clock-source selector control (subtype 'clck'), or none.
io_registry_entry_t ClockControl(io_service_t engine)
{
    std::vector<io_registry_entry_t> controls = Children(engine, "IOAudioSelectorControl");
    io_registry_entry_t found = IO_OBJECT_NULL;
    for (io_registry_entry_t& c : controls)
        if (!found && Property(c, "IOAudioControlSubType") == std::to_string(0x636C636B))
            std::swap(found, c);
    ReleaseAll(controls);
    return found;
}

// "clock value=V selections=ID:NAME,..." of the control.
std::string ClockText(io_registry_entry_t control)
{
    std::string text = "clock value=" + Property(control, "IOAudioControlValue") + " selections=";
    CFTypeRef list = CopyProperty(control, "IOAudioSelectorControlAvailableSelections");
    if (list && CFGetTypeID(list) == CFArrayGetTypeID())
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(list)); ++i)
        {
            auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), i));
            CFTypeRef name =
                d && CFGetTypeID(d) == CFDictionaryGetTypeID()
                    ? CFDictionaryGetValue(d, CFSTR("IOAudioSelectorControlSelectionDescriptionKey"))
                    : nullptr;
            if (name)
                CFRetain(name);
            text += (i ? "," : "") +
                    std::to_string(NumberIn(d, CFSTR("IOAudioSelectorControlSelectionValue"))) + ":" +
                    Text(name);
        }
    if (list)
        CFRelease(list);
    return text;
}

// Opens the 'PIUC' connection of the engine of the device named deviceName, says "ready", then
// answers each line on stdin with one line:
//   start         sets "StartIsoc" on the connection, which keeps the engine running ("start CODE")
//   engine        "engine state=S rate=R" (the engine's published state and sample rate)
//   rate R        changes the sample rate through a stream's format ("rate CODE")
//   clock         the clock selector's value and selections ("clock value=V selections=ID:NAME,...")
//   clock ID      sets the clock selector's value ("clock CODE")
//   close         closes the connection ("closed CODE")
int Drive(const std::string& deviceName)
{
    io_service_t engine = EngineOfDevice(deviceName);
    if (!engine)
        return 4;
    io_connect_t c = IO_OBJECT_NULL;
    const kern_return_t r = IOServiceOpen(engine, mach_task_self(), kPlugInType, &c);
    std::printf("open %08x\n", static_cast<unsigned>(r));
    if (r != kIOReturnSuccess)
    {
        IOObjectRelease(engine);
        return 5;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    bool open = true;
    char line[64];
    while (std::fgets(line, sizeof line, stdin))
    {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        const size_t space = command.find(' ');
        const std::string verb = command.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : command.substr(space + 1);
        if (verb == "start")
            std::printf("start %08x\n", static_cast<unsigned>(SetKeys(c, {"StartIsoc"})));
        else if (verb == "engine")
            std::printf("engine state=%s rate=%lld\n", Property(engine, "IOAudioEngineState").c_str(),
                        RateOf(engine, "IOAudioEngineSampleRate"));
        else if (verb == "rate" && !argument.empty())
            std::printf("rate %08x\n",
                        static_cast<unsigned>(ChangeRate(engine, std::atoll(argument.c_str()))));
        else if (verb == "clock")
        {
            io_registry_entry_t control = ClockControl(engine);
            if (!control)
                std::printf("clock none\n");
            else if (argument.empty())
                std::printf("%s\n", ClockText(control).c_str());
            else
            {
                const int32_t id = static_cast<int32_t>(std::strtol(argument.c_str(), nullptr, 0));
                CFNumberRef v = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &id);
                std::printf("clock %08x\n", static_cast<unsigned>(
                                                SetEntryProperty(control, CFSTR("IOAudioControlValue"), v)));
                CFRelease(v);
            }
            if (control)
                IOObjectRelease(control);
        }
        else if (verb == "close" && open)
        {
            const kern_return_t closed = IOServiceClose(c);
            open = false;
            std::printf("closed %08x\n", static_cast<unsigned>(closed));
        }
        else
            std::printf("what? %s\n", command.c_str());
        std::fflush(stdout);
    }
    if (open)
        IOServiceClose(c);
    IOObjectRelease(engine);
    return 0;
}

// ---- a hostile program

std::shared_ptr<IOKitTransport> gTransport;

// The audio family's engine user client, as a program in another process reaches it.
const uint32_t kAudioClientType = 0;
enum : uint32_t
{
    kCallRegisterClientBuffer = 0,
    kCallStartClient = 2,
    kCallPerformClientIO = 4,
    kCallPerformClientOutputAndInput = 6,
    kCallGetLoopCountAndTimeStamp = 7,
};
const uint32_t kStatusMemory = 0;

struct EngineStream
{
    uint64_t id = 0;
    long long channels = 0;
};

// The first output stream of the engine.
EngineStream FirstOutputStream(io_service_t engine)
{
    EngineStream found;
    std::vector<io_registry_entry_t> streams = Children(engine, "IOAudioStream");
    for (io_registry_entry_t s : streams)
    {
        CFTypeRef direction = CopyProperty(s, "IOAudioStreamDirection");
        CFTypeRef format = CopyProperty(s, "IOAudioStreamFormat");
        long long dir = -1;
        if (direction && CFGetTypeID(direction) == CFNumberGetTypeID())
            CFNumberGetValue(static_cast<CFNumberRef>(direction), kCFNumberLongLongType, &dir);
        const long long channels =
            format && CFGetTypeID(format) == CFDictionaryGetTypeID()
                ? NumberIn(static_cast<CFDictionaryRef>(format), CFSTR("IOAudioStreamNumChannels"))
                : -1;
        uint64_t id = 0;
        if (!found.id && dir == 0 && channels > 0 &&
            IORegistryEntryGetRegistryEntryID(s, &id) == kIOReturnSuccess)
            found = {id, channels};
        if (direction)
            CFRelease(direction);
        if (format)
            CFRelease(format);
    }
    ReleaseAll(streams);
    return found;
}

kern_return_t Call(io_connect_t c, uint32_t selector, std::vector<uint64_t> in, uint64_t* out = nullptr,
                   uint32_t outCount = 0)
{
    return IOConnectCallScalarMethod(c, selector, in.data(), uint32_t(in.size()), out,
                                     out ? &outCount : nullptr);
}

// Plays the loop count 0xFFFFFFFF and other positions far from the engine's in one I/O call each,
// with a loud buffer registered ("io NAME CODE" each); then closes.
int HostileLoops(io_service_t engine)
{
    const EngineStream stream = FirstOutputStream(engine);
    const long long frames = std::atoll(Property(engine, "IOAudioEngineNumSampleFramesPerBuffer").c_str());
    io_connect_t c = IO_OBJECT_NULL;
    if (!stream.id || frames <= 0 ||
        IOServiceOpen(engine, mach_task_self(), kAudioClientType, &c) != kIOReturnSuccess)
        return 5;
    const uint64_t bytes = uint64_t(frames / 4) * uint64_t(stream.channels) * sizeof(float);
    uint64_t type = 0;
    mach_vm_address_t at = 0;
    mach_vm_size_t size = 0;
    if (Call(c, kCallRegisterClientBuffer, {stream.id, bytes, 0}, &type, 1) != kIOReturnSuccess ||
        IOConnectMapMemory64(c, uint32_t(type), mach_task_self(), &at, &size, kIOMapAnywhere) !=
            kIOReturnSuccess ||
        Call(c, kCallStartClient, {}) != kIOReturnSuccess)
        return 7;
    float* samples = reinterpret_cast<float*>(static_cast<uintptr_t>(at));
    for (size_t i = 0; i < size / sizeof(float); ++i)
        samples[i] = 0.9f;
    uint64_t stamp[2] = {};
    for (int tries = 0;
         tries < 5000 && Call(c, kCallGetLoopCountAndTimeStamp, {}, stamp, 2) != kIOReturnSuccess; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t loops = stamp[0];
    struct Try
    {
        const char* name;
        uint32_t selector;
        std::vector<uint64_t> in;
    };
    const Try tries[] = {
        {"last-loop", kCallPerformClientIO, {0, 0xFFFFFFFFu, 0, 0, 0, 0}},
        {"far-ahead", kCallPerformClientIO, {0, loops + 1000, 0, 0, 0, 0}},
        {"buffers-ahead", kCallPerformClientIO, {0, loops + 3, 0, 0, 0, 0}},
        {"output-and-input", kCallPerformClientOutputAndInput, {0, 0xFFFFFFFFu, 0, loops, 0}},
        {"input-ahead", kCallPerformClientIO, {0, 0xFFFFFFF0u, 1, 0, 0, 0}},
    };
    // Again and again for a while, as a program that keeps at it. Each try's answer is the first
    // one other than "not ready" (the engine may be starting again just then).
    std::vector<kern_return_t> answers(std::size(tries), kIOReturnNotReady);
    for (int round = 0; round < 50; ++round)
        for (size_t i = 0; i < std::size(tries); ++i)
        {
            const kern_return_t r = Call(c, tries[i].selector, tries[i].in);
            if (answers[i] == kIOReturnNotReady)
                answers[i] = r;
        }
    for (size_t i = 0; i < std::size(tries); ++i)
        std::printf("io %s %08x\n", tries[i].name, static_cast<unsigned>(answers[i]));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    IOServiceClose(c);
    std::printf("closed\n");
    return 0;
}

// Maps the engine's status block through the transport itself, so that it holds the descriptor,
// and tries every way to write it: the descriptor, the descriptor opened anew through /proc, a
// shared writable mapping of either, and the block's mapping made writable. One line each
// ("status PATH written|refused").
int HostileStatus(io_service_t engine)
{
    io_connect_t c = IO_OBJECT_NULL;
    if (IOServiceOpen(engine, mach_task_self(), kAudioClientType, &c) != kIOReturnSuccess)
        return 5;
    IOKitMessage request, reply;
    IOKitMessageWriter w(request);
    w.u32(kIOKitReqMapMemory);
    w.u32(c);
    w.u32(kStatusMemory);
    IOKitMessageReader r(nullptr, 0);
    uint32_t code = 0;
    if (!gTransport->call(request, reply) || !(r = IOKitMessageReader(reply)).u32(code) ||
        code != kIOReturnSuccess || reply.fds.size() != 1)
    {
        std::printf("map %08x\n", code);
        return 7;
    }
    const int fd = reply.takeFD(0);
    auto report = [](const char* path, bool written)
    { std::printf("status %s %s\n", path, written ? "written" : "refused"); };
    uint32_t garbage[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    auto writable = [&](int d)
    {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, d, 0);
        if (p == MAP_FAILED)
            return false;
        munmap(p, 4096); // nothing written: that it could be is enough
        return true;
    };
    report("descriptor-write", pwrite(fd, garbage, sizeof garbage, 64) > 0);
    report("descriptor-map", writable(fd));
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    fchmod(fd, 0666);
    const int again = open(proc.c_str(), O_RDWR | O_CLOEXEC);
    report("reopened", again >= 0 && pwrite(again, garbage, sizeof garbage, 64) > 0);
    report("reopened-map", again >= 0 && writable(again));
    if (again >= 0)
        ::close(again);
    report("grown", ftruncate(fd, 1 << 20) == 0);
    void* ro = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    report("mprotect", ro != MAP_FAILED && mprotect(ro, 4096, PROT_READ | PROT_WRITE) == 0);
    if (ro != MAP_FAILED)
        munmap(ro, 4096);
    ::close(fd);
    IOServiceClose(c);
    return 0;
}

// Opens n user clients of the audio client type, each registering m buffers (each in a set of
// its own), and reports what was refused: "clients opened=A refused=B code=C" and "buffers
// registered=A refused=B code=C" (the first refusal's code, 0 when none); then "ready", and on a
// line of stdin closes them all ("closed").
int HostileExhaust(io_service_t engine, int n, int m)
{
    const EngineStream stream = FirstOutputStream(engine);
    if (!stream.id)
        return 4;
    const uint64_t bytes = 256u * uint64_t(stream.channels) * sizeof(float);
    std::vector<io_connect_t> clients;
    int refusedClients = 0, registered = 0, refusedBuffers = 0;
    kern_return_t clientCode = 0, bufferCode = 0;
    for (int i = 0; i < n; ++i)
    {
        io_connect_t c = IO_OBJECT_NULL;
        const kern_return_t r = IOServiceOpen(engine, mach_task_self(), kAudioClientType, &c);
        if (r != kIOReturnSuccess)
        {
            clientCode = clientCode ? clientCode : r;
            ++refusedClients;
            continue;
        }
        clients.push_back(c);
        for (int k = 0; k < m; ++k)
        {
            uint64_t type = 0;
            const kern_return_t b =
                Call(c, kCallRegisterClientBuffer, {stream.id, bytes, uint64_t(k)}, &type, 1);
            if (b == kIOReturnSuccess)
                ++registered;
            else
            {
                bufferCode = bufferCode ? bufferCode : b;
                ++refusedBuffers;
            }
        }
    }
    std::printf("clients opened=%zu refused=%d code=%08x\n", clients.size(), refusedClients,
                unsigned(clientCode));
    std::printf("buffers registered=%d refused=%d code=%08x\n", registered, refusedBuffers,
                unsigned(bufferCode));
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin))
    {
        for (io_connect_t c : clients)
            IOServiceClose(c);
        std::printf("closed\n");
    }
    return 0;
}

int Hostile(const std::string& what, const std::string& deviceName, int n, int m)
{
    io_service_t engine = EngineOfDevice(deviceName);
    if (!engine)
        return 4;
    int result = 2;
    if (what == "loops")
        result = HostileLoops(engine);
    else if (what == "status")
        result = HostileStatus(engine);
    else if (what == "exhaust")
        result = HostileExhaust(engine, n, m);
    IOObjectRelease(engine);
    return result;
}

// ---- the PCI video card's 'cnfg' connection

struct VideoConnection
{
    io_connect_t c = IO_OBJECT_NULL;
    IONotificationPortRef port = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> quadlets; // type-3 messages: (address, value)

    static void Received(void* info, const void* message, size_t size)
    {
        uint32_t type = 0;
        uint64_t a = 0, b = 0;
        if (size != 56)
            return;
        const auto* m = static_cast<const uint8_t*>(message);
        std::memcpy(&type, m + 28, 4);
        std::memcpy(&a, m + 32, 8);
        std::memcpy(&b, m + 40, 8);
        if (type == 3)
            static_cast<VideoConnection*>(info)->quadlets.push_back({a, b});
    }
    bool Open(io_service_t card)
    {
        if (IOServiceOpen(card, mach_task_self(), 0x636E6667, &c) != kIOReturnSuccess)
            return false;
        port = IONotificationPortCreate(kIOMasterPortDefault);
        IONotificationPortSetMessageCallback(port, Received, this);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        return IOConnectSetNotificationPort(c, 0, IONotificationPortGetMachPort(port), 0) == kIOReturnSuccess;
    }
    int Claim(int32_t priority)
    {
        const int32_t pid = getpid();
        CFNumberRef p = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &priority);
        CFNumberRef o = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &pid);
        const void* keys[] = {CFSTR("RequestedIsocPriority"), CFSTR("OwningProcess")};
        const void* values[] = {p, o};
        CFDictionaryRef d =
            CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        const int r = static_cast<int>(IOConnectSetCFProperties(c, d));
        CFRelease(d);
        CFRelease(p);
        CFRelease(o);
        return r;
    }
    // Runs the run loop until a type-3 'isoc' message with this value has come.
    bool HeardIsoc(uint64_t value)
    {
        for (int i = 0; i < 200; ++i)
        {
            for (const auto& q : quadlets)
                if (q.first == 0x69736F63 && q.second == value)
                    return true;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        return false;
    }
};

// Two connections as two video programs: "claim A 0", "claim B 1" (pending), "pid N" (this
// process), "map 0", "mapped BYTES", "start R notreached G", "stop 0", "release A 0",
// "B heard isoc 0", "claim B 0". Exit 4 without a card, 5 when an open fails.
int Video()
{
    io_service_t card = IOServiceGetMatchingService(kIOMasterPortDefault,
                                                    IOServiceMatching("com_orvo_driver_PCIVideo_Device"));
    if (!card)
        return 4;
    VideoConnection a, b;
    const bool opened = a.Open(card) && b.Open(card);
    IOObjectRelease(card);
    if (!opened)
        return 5;
    std::printf("claim A %d\n", a.Claim(1));
    std::printf("claim B %d\n", b.Claim(3));
    uint64_t in[5] = {0x70696420}, out[4] = {};
    uint32_t n = 4;
    IOConnectCallScalarMethod(a.c, 8, in, 1, out, &n);
    std::printf("pid %s\n", out[0] == uint64_t(getpid()) ? "this process" : std::to_string(out[0]).c_str());
    const uint64_t mode[5] = {48, 0x3000, 0, 0, 0};
    IOConnectCallScalarMethod(a.c, 9, mode, 5, nullptr, &(n = 0));
    const uint64_t map[3] = {0, 2 * 935040, 1};
    std::printf("map %d\n", IOConnectCallScalarMethod(a.c, 0, map, 3, nullptr, &(n = 0)));
    mach_vm_address_t at = 0;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory64(a.c, 0, mach_task_self(), &at, &size, kIOMapAnywhere) == kIOReturnSuccess)
        std::printf("mapped %llu\n", static_cast<unsigned long long>(size));
    uint8_t info[28] = {};
    size_t infoSize = sizeof info;
    const uint64_t start[2] = {2, 100};
    const int started = IOConnectCallMethod(a.c, 2, start, 2, nullptr, 0, nullptr, nullptr, info, &infoSize);
    std::printf("start %d notreached %d\n", started, info[24]);
    std::printf("stop %d\n", IOConnectCallScalarMethod(a.c, 3, nullptr, 0, nullptr, &(n = 0)));
    if (at)
        IOConnectUnmapMemory64(a.c, 0, mach_task_self(), at);
    std::printf("release A %d\n", a.Claim(0));
    if (b.HeardIsoc(0))
        std::printf("B heard isoc 0\n");
    std::printf("claim B %d\n", b.Claim(3));
    std::fflush(stdout);
    for (VideoConnection* v : {&a, &b})
    {
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(v->port),
                              kCFRunLoopDefaultMode);
        IONotificationPortDestroy(v->port);
        IOServiceClose(v->c);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    auto transport = IOKitCreateSocketTransport(argv[1]);
    if (!transport)
        return 3;
    IOKitSetTransport(transport);
    gTransport = transport;
    const std::string mode = argv[2];
    int result = 2;
    if (mode == "engines" && argc == 3)
        result = ListEngines();
    else if (mode == "clients" && argc == 3)
        result = CountClients();
    else if (mode == "owner" && argc == 3)
        result = Owner();
    else if (mode == "busy" && argc == 3)
        result = Busy();
    else if (mode == "piuc" && argc == 3)
        result = PeerChecks();
    else if (mode == "drive" && argc == 4)
        result = Drive(argv[3]);
    else if (mode == "hostile" && (argc == 5 || argc == 7))
        result =
            Hostile(argv[3], argv[4], argc == 7 ? std::atoi(argv[5]) : 0, argc == 7 ? std::atoi(argv[6]) : 0);
    else if (mode == "video" && argc == 3)
        result = Video();
    else if (mode == "hold" && argc >= 4)
        result = Hold(argv[3], std::vector<std::string>(argv + 4, argv + argc));
    std::fflush(stdout);
    IOKitSetTransport(nullptr);
    gTransport.reset();
    return result;
}
