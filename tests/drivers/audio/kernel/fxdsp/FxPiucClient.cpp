/*
 * Finds an engine service, keeps one user-client connection to it and moves fixed-size records
 * over that connection with struct method calls. OpenAsMixerClient has to succeed first, because
 * the calls that follow pass fConnection on without testing it. Each record is built or read in a
 * local array with memcpy, its leading count in the machine's own byte order. Close, which the
 * destructor also runs, gives back both handles.
 */
#include "FxPiucClient.h"

#include <algorithm>
#include <cstring>

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitLib.h"

namespace
{
constexpr uint32_t kPIUC = 0x50495543;
// 260 is a 4-byte count and 256 data bytes; 388 is a 4-byte count and two blocks of 192.
constexpr size_t kPacketBytes = 260, kScopeBytes = 388;
} // namespace

FxPiucClient::~FxPiucClient()
{
    Close();
}

bool FxPiucClient::OpenAsMixerClient()
{
    io_iterator_t it = 0;
    // The call consumes the matching dictionary, so only the iterator is left to release.
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("com_orvo_driver_FWA_Engine"),
                                     &it) != kIOReturnSuccess)
        return false;
    fEngine = IOIteratorNext(it);
    IOObjectRelease(it);
    io_connect_t connection = 0;
    if (!fEngine || IOServiceOpen(fEngine, mach_task_self(), kPIUC, &connection) != kIOReturnSuccess)
        return false;
    fConnection = connection;
    const void* keys[] = {CFSTR("EnableVardex")};
    const void* values[] = {kCFBooleanTrue};
    CFDictionaryRef props = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    const kern_return_t r = IOConnectSetCFProperties(fConnection, props);
    CFRelease(props);
    return r == kIOReturnSuccess;
}

void FxPiucClient::Close()
{
    if (fConnection)
        IOServiceClose(fConnection);
    if (fEngine)
        IOObjectRelease(fEngine);
    // Zeroed handles make a second Close, such as the destructor's, do nothing.
    fConnection = fEngine = 0;
}

int FxPiucClient::SendPacket(uint32_t count, const std::vector<uint8_t>& data)
{
    uint8_t packet[kPacketBytes] = {};
    std::memcpy(packet, &count, 4);
    // Data beyond 256 bytes is cut, but count goes out as given: 300 bytes with count 300 send 300
    // and the first 256.
    std::memcpy(packet + 4, data.data(), std::min(data.size(), kPacketBytes - 4));
    return IOConnectCallStructMethod(fConnection, 13, packet, sizeof packet, nullptr, nullptr);
}

bool FxPiucClient::ReceivePacket(std::vector<uint8_t>& out)
{
    uint8_t packet[kPacketBytes] = {};
    size_t size = sizeof packet;
    if (IOConnectCallStructMethod(fConnection, 14, nullptr, 0, packet, &size) != kIOReturnSuccess ||
        size != sizeof packet)
        return false;
    uint32_t count;
    std::memcpy(&count, packet, 4);
    // With a count over 256, out still gets 256 bytes, but the result is false.
    out.assign(packet + 4, packet + 4 + std::min<uint32_t>(count, 256));
    return count <= 256;
}

bool FxPiucClient::Meters(uint32_t wanted, std::vector<uint8_t>& out)
{
    const uint32_t request[2] = {wanted, 0};
    uint8_t results[kPacketBytes] = {};
    size_t size = sizeof results;
    if (IOConnectCallStructMethod(fConnection, 15, request, sizeof request, results, &size) !=
            kIOReturnSuccess ||
        size != sizeof results)
        return false;
    uint32_t count;
    std::memcpy(&count, results, 4);
    out.assign(results + 4, results + 4 + std::min<uint32_t>(count, 256));
    return count <= 256;
}

bool FxPiucClient::Scope(uint32_t& count, std::vector<uint8_t>& left, std::vector<uint8_t>& right)
{
    uint8_t packet[kScopeBytes] = {};
    size_t size = sizeof packet;
    if (IOConnectCallStructMethod(fConnection, 17, nullptr, 0, packet, &size) != kIOReturnSuccess ||
        size != sizeof packet)
        return false;
    std::memcpy(&count, packet, 4);
    // Both blocks are copied whole, even when count is 0.
    left.assign(packet + 4, packet + 196);
    right.assign(packet + 196, packet + 388);
    return true;
}
