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
    std::vector<io_service_t> engines = Engines();
    if (engines.empty())
        return 4;
    io_connect_t c = IO_OBJECT_NULL;
    const kern_return_t r = IOServiceOpen(engines[0], mach_task_self(), kPlugInType, &c);
    for (io_service_t e : engines)
        IOObjectRelease(e);
    std::printf("open %08x\n", static_cast<unsigned>(r));
    if (r != kIOReturnSuccess)
        return 5;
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
    std::vector<io_service_t> engines = Engines();
    if (engines.empty())
        return 4;
    io_connect_t c = IO_OBJECT_NULL;
    const kern_return_t r = IOServiceOpen(engines[0], mach_task_self(), kPlugInType, &c);
    for (io_service_t e : engines)
        IOObjectRelease(e);
    std::printf("open %08x\n", static_cast<unsigned>(r));
    if (r != kIOReturnSuccess)
        return 5;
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
    else if (mode == "hold" && argc >= 4)
        result = Hold(argv[3], std::vector<std::string>(argv + 4, argv + argc));
    std::fflush(stdout);
    IOKitSetTransport(nullptr);
    return result;
}
