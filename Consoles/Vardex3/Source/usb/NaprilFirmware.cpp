/*
 * Writes a firmware image to an interface over its connection and reads the version installed
 * there. An upload checks its arguments, settles the serial number, turns update mode on, sends
 * the image, writes the serial number and turns update mode off. A failure up to the switch into
 * update mode ends it at once; later ones are only counted, and a count above zero changes the
 * result.
 */
#include "usb/NaprilFirmware.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "usb/NaprilRegisterIO.h"

namespace NaprilFirmware
{
const char* ResultText(int result)
{
    switch (result)
    {
    case kUploadDone:
        return "firmware written";
    case kUploadBadRequest:
        return "the firmware image or the request is not valid; nothing was sent";
    case kUploadInterfaceError:
        return "the interface did not accept the update; nothing of the image was sent";
    case kUploadWritesFailed:
        return "writes to the interface failed during the update; its firmware is not the image";
    default:
        return "unknown firmware upload result";
    }
}
} // namespace NaprilFirmware

using namespace NaprilFirmware;

namespace
{
uint32_t BigEndianQuadlet(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
} // namespace

// A result of 0 cannot be mistaken for a version, since valid ones start at 0x00100000.
uint32_t ReadFirmwareVersion(NaprilServiceClient* client)
{
    unsigned long value = 0;
    if (client == nullptr || !client->ReadQuadlet(NaprilAddress::kFirmwareVersion, value))
        return 0;
    const auto v = static_cast<uint32_t>(value);
    return IsValidVersion(v) ? v : 0;
}

int UploadFirmware(NaprilServiceClient* client, const uint8_t* image, size_t size, ProgressCallback progress,
                   unsigned long steps, uint32_t serial, uint32_t* failedWrites)
{
    if (failedWrites != nullptr)
        *failedWrites = 0;
    // The size before anything is read from the image: a short one has no version word.
    if (client == nullptr || image == nullptr || size != kImageSize || steps < 1 || steps > kMaxSteps)
        return kUploadBadRequest;
    const uint32_t version = BigEndianQuadlet(image + kVersionOffset);
    if (!IsValidVersion(version))
        return kUploadBadRequest;

    // Read before the image is sent, because the image overwrites the serial number's quadlet in
    // the window, and before update mode, so that a failed read leaves no mode to undo.
    if (serial == 0)
    {
        unsigned long read = 0;
        if (!client->ReadQuadlet(NaprilAddress::kSerialNumber, read))
            return kUploadInterfaceError;
        serial = static_cast<uint32_t>(read);
    }
    // The serial number is an unsigned quadlet.
    std::printf("Writing firmware version %08x, current %08x, serial number %u\n", version,
                ReadFirmwareVersion(client), serial);
    if (!client->WriteQuadlet(NaprilAddress::kFirmwareUpdateMode, kUpdateModeOn))
        return kUploadInterfaceError;

    std::vector<unsigned long> quadlets(kImageQuadlets);
    for (uint32_t i = 0; i < kImageQuadlets; ++i)
        quadlets[i] = BigEndianQuadlet(image + 4 * i);

    uint32_t failed = 0;
    // The check on steps rules out a division by zero and a stride of 0. With 100 steps the stride
    // is 163 quadlets, about 20 blocks; a block gives at most one report, so very large step
    // counts yield fewer reports than asked for.
    const uint32_t stride = kImageQuadlets / static_cast<uint32_t>(steps);
    uint32_t threshold = stride;
    const uint32_t blockEnd = kImageQuadlets - kBlockQuadlets;
    for (uint32_t first = 0; first < blockEnd; first += kBlockQuadlets)
    {
        if (!client->WriteQuadletBlock(kWindow + 4 * first, 1, kBlockQuadlets, &quadlets[first]))
            ++failed;
        const uint32_t written = first + kBlockQuadlets;
        if (progress != nullptr && written >= threshold)
        {
            progress(static_cast<unsigned long>(std::lround(written * 100.0 / kImageQuadlets)));
            threshold += stride;
        }
    }
    for (uint32_t i = blockEnd; i < kImageQuadlets; ++i)
    {
        if (!client->WriteQuadlet(kWindow + 4 * i, quadlets[i]))
            ++failed;
    }
    // Reported even after failed writes; only the return value tells success.
    if (progress != nullptr)
        progress(100);
    // Must follow the image, whose own quadlet 2049 goes to this same address.
    if (!client->WriteQuadlet(kSerialAddress, serial))
        ++failed;
    // Update mode is left whatever failed before.
    if (!client->WriteQuadlet(NaprilAddress::kFirmwareUpdateMode, 0))
        ++failed;
    // Counts failed calls, not quadlets: a lost block of eight adds one, as does a lost single
    // quadlet.
    if (failedWrites != nullptr)
        *failedWrites = failed;
    return failed == 0 ? kUploadDone : kUploadWritesFailed;
}
