// A second program for the socket tests: connects to the host at argv[1], opens the test service,
// maps its shared block, writes "peer" at offset 200, says "ready" on stdout and waits to be killed.
// With "as-user UID" after the path it first becomes that user (it must run as root), and only
// connects: "connected", or "refused: " and the reason the host gave (exit 3).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "IOKit/IOKitLib.h"
#include "IOKit/IOKitTransport.h"

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[2], "as-user") == 0)
    {
        const uid_t user = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
        if (setgid(user) != 0 || setuid(user) != 0)
            return 4;
        std::string error;
        auto transport = IOKitCreateSocketTransport(argv[1], &error);
        std::printf("%s%s\n", transport ? "connected" : "refused: ", transport ? "" : error.c_str());
        return transport ? 0 : 3;
    }
    if (argc != 2)
        return 2;
    auto transport = IOKitCreateSocketTransport(argv[1]);
    if (!transport)
        return 3;
    IOKitSetTransport(transport);
    CFMutableDictionaryRef m = IOServiceMatching("TestUCService");
    io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, m);
    io_connect_t c = 0;
    if (!s || IOServiceOpen(s, mach_task_self(), 0x54455354, &c) != kIOReturnSuccess)
        return 4;
    mach_vm_address_t addr = 0;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory64(c, 1, mach_task_self(), &addr, &size, kIOMapAnywhere) != kIOReturnSuccess)
        return 5;
    std::memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(addr)) + 200, "peer", 4);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
