#pragma once
// Firmware upload of the Napril interfaces: the image (65536 bytes, big-endian quadlets, its
// version word at byte 0x2000) written into the interface's firmware window in firmware-update
// mode, the unit's serial number after it, with progress reports; and the interface's firmware
// version read with its validity test. Both talk to the connection directly.
#include <cstddef>
#include <cstdint>

#include "usb/NaprilServiceClient.h"

namespace NaprilFirmware
{
constexpr size_t kImageSize = 65536;
constexpr uint32_t kImageQuadlets = kImageSize / 4;
constexpr size_t kVersionOffset = 0x2000;
constexpr uint32_t kWindow = 0x50000000;
constexpr uint32_t kSerialAddress = 0x50002004; // the quadlet after the version word
constexpr uint32_t kUpdateModeOn = 0x10000;
constexpr uint32_t kBlockQuadlets = 8;
constexpr uint32_t kMaxSteps = kImageQuadlets;

// A version word is valid when its top byte is 0 and its next 12 bits are 0x001.
constexpr bool IsValidVersion(uint32_t v)
{
    return v >= 0x00100000 && v <= 0x001FFFFF;
}

// The outcome of an upload.
enum UploadResult : int
{
    kUploadDone = 0,
    // Null client, an image that is not 65536 bytes, a version word out of range, or a number of
    // progress steps outside 1 to 16384: nothing sent.
    kUploadBadRequest = 1,
    // The serial number could not be read or update mode was refused: nothing of the image sent.
    kUploadInterfaceError = 2,
    // The upload ran to its end (update mode left) but some writes failed: the interface's
    // firmware is not what the image holds.
    kUploadWritesFailed = 3,
};

// The percentage written, 0 to 100.
typedef void (*ProgressCallback)(unsigned long percent);

// The words that say what a result means.
const char* ResultText(int result);
} // namespace NaprilFirmware

// The version quadlet at address 0 when valid; 0 when it is not, when the read fails or without a
// client.
uint32_t ReadFirmwareVersion(NaprilServiceClient* client);

// Writes the image: update mode on, 2047 blocks of 8 quadlets, the last 8 quadlets one by one,
// the serial number (0: read from the interface), update mode off. Progress goes to the callback
// (may be null) about `steps` times and ends with 100. Every write of the image phase is made
// even after one fails; the failures are counted into `failedWrites` when given.
int UploadFirmware(NaprilServiceClient* client, const uint8_t* image, size_t size,
                   NaprilFirmware::ProgressCallback progress, unsigned long steps, uint32_t serial,
                   uint32_t* failedWrites = nullptr);
