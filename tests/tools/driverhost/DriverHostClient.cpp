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
// Exit codes: 0 done, 2 usage, 3 no host, 4 no engine, 5 an open failed, 6 a check failed,
// 7 a call failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"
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
                    "\tmaker=%s\towner=%s\n",
                    Property(e, "IOAudioEngineGlobalUniqueID").c_str(),
                    Property(e, "IOAudioEngineDescription").c_str(),
                    Property(e, "IOAudioEngineNumSampleFramesPerBuffer").c_str(),
                    Property(e, "IOAudioEngineState").c_str(),
                    Property(e, "IOAudioEngineNumActiveUserClients").c_str(),
                    Property(device, "IOAudioDeviceName").c_str(),
                    Property(device, "IOAudioDeviceTransportType").c_str(),
                    Property(device, "IOAudioEngineCoreAudioPlugIn").c_str(),
                    Property(device, "IOAudioDeviceManufacturerName").c_str(),
                    Property(e, "OwnerUID").c_str());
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
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    auto transport = IOKitCreateSocketTransport(argv[1]);
    if (!transport)
        return 3;
    IOKitSetTransport(transport);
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
    else if (mode == "hold" && argc >= 4)
        result = Hold(argv[3], std::vector<std::string>(argv + 4, argv + argc));
    std::fflush(stdout);
    IOKitSetTransport(nullptr);
    return result;
}
