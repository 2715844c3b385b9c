/*
 * Reads a firmware image from raw bytes and prepares its data for the card. ParseImage walks the
 * chain of blocks, testing each size before it relies on it, and hands out blocks that point into
 * the caller's bytes, so those bytes must outlive the parsed image. CRC and StagingGroup then work
 * on chunks of that block data, one to compare it with flash and one to cut it up for writing.
 */
#include "pci/PCIFirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace PCIFirmware
{
namespace
{
constexpr size_t kFirstBlockField = 4;
constexpr size_t kTotalField = 8;
constexpr size_t kVersionField = 16;
constexpr size_t kMarkField = 20;
constexpr size_t kDateField = 21;

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of `p`.
uint32_t LE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Feed(uint16_t crc, uint8_t byte)
{
    crc = uint16_t(crc ^ (uint16_t(byte) << 8));
    for (int bit = 0; bit < 8; bit++)
        crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

std::string Hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}
} // namespace

bool ReadVersionAndDate(const uint8_t* bytes, size_t length, uint32_t& version, int date[3])
{
    // The length is tested before the mark is read. On false, `version` and `date` keep what the
    // caller had in them.
    if (!bytes || length < kHeaderBytes || bytes[kMarkField] != kVersionMark)
        return false;
    version = LE(bytes + kVersionField);
    for (int i = 0; i < 3; i++)
        date[i] = bytes[kDateField + i];
    return true;
}

bool ParseImage(const uint8_t* bytes, size_t length, Image& parsed, std::string& error)
{
    // The result is emptied here and filled after the last check, so a failed parse leaves no
    // partial block list behind.
    parsed = Image();
    Image image;
    if (!bytes || length < kHeaderBytes)
    {
        error = "the firmware image is shorter than its " + std::to_string(kHeaderBytes) + "-byte header";
        return false;
    }
    const uint64_t first = LE(bytes + kFirstBlockField);
    const uint64_t total = LE(bytes + kTotalField);
    // The test of `first` against the length comes before the subtraction, which would otherwise
    // wrap. With 100 bytes and a first block at 40, a total of 60 passes and 61 fails.
    if (first < kHeaderBytes || first > length || total > length - first)
    {
        error = "the firmware image's blocks (" + std::to_string(total) + " bytes from offset " +
                std::to_string(first) + ") do not lie within its " + std::to_string(length) + " bytes";
        return false;
    }
    if (total == 0)
    {
        error = "the firmware image holds no block";
        return false;
    }
    uint64_t at = first;
    const uint64_t end = first + total;
    while (at < end)
    {
        const std::string which = "block " + std::to_string(image.blocks.size()) + " at offset " +
                                  std::to_string(at) + " of the firmware image";
        if (end - at < kBlockHeaderBytes)
        {
            error = which + " is shorter than a block header";
            return false;
        }
        const uint8_t* p = bytes + at;
        Block b;
        b.kind = LE(p);
        b.headerSize = LE(p + 4);
        b.dataSize = LE(p + 8);
        b.flashType = LE(p + 12);
        b.flashAddress = LE(p + 16);
        // The minimum also makes `at` advance by at least 20 bytes a round, so the loop ends.
        if (b.headerSize < kBlockHeaderBytes)
        {
            error = which + " gives a header size of " + std::to_string(b.headerSize) + " bytes, less than " +
                    std::to_string(kBlockHeaderBytes);
            return false;
        }
        // Size() adds in 64 bits; two large 32-bit sizes cannot wrap to a small sum and pass.
        if (b.Size() > end - at)
        {
            error = which + " runs past the image's blocks (" + std::to_string(b.Size()) + " bytes, " +
                    std::to_string(end - at) + " left)";
            return false;
        }
        if (b.dataSize % (b.Paged() ? kPageBytes : 4))
        {
            error = which + " holds " + std::to_string(b.dataSize) + " bytes, not whole " +
                    (b.Paged() ? "528-byte pages" : "32-bit words");
            return false;
        }
        // The end is exclusive and counted in units: one page at 0xFFFFFFFF passes, two pages
        // there fail.
        if (uint64_t(b.flashAddress) + b.dataSize / b.Unit() > 0x100000000ULL)
        {
            error = which + " runs past the card's flash addresses (from " + Hex(b.flashAddress) + ")";
            return false;
        }
        b.data = p + b.headerSize;
        image.totalDataBytes += b.dataSize;
        image.blocks.push_back(b);
        at += b.Size();
    }
    parsed = std::move(image);
    return true;
}

uint16_t CRC(const uint8_t* bytes, size_t length)
{
    uint16_t crc = 0;
    // The bytes 01 02 03 04 are fed as 04 03 02 01. A tail shorter than four bytes would be left
    // out.
    for (size_t i = 0; i + 4 <= length; i += 4)
        for (int b = 3; b >= 0; b--)
            crc = Feed(crc, bytes[i + size_t(b)]);
    return crc;
}

std::array<uint8_t, kGroupBytes> StagingGroup(const uint8_t* chunk, size_t n, size_t offset)
{
    std::array<uint8_t, kGroupBytes> group;
    group.fill(kStagingFill);
    // An offset at or past the end would wrap `n - offset`, so such a group stays all fill. For a
    // chunk of 20 bytes, offset 16 copies four bytes and leaves twelve at 0xFF.
    if (offset < n)
        std::memcpy(group.data(), chunk + offset, std::min<size_t>(kGroupBytes, n - offset));
    return group;
}
} // namespace PCIFirmware
