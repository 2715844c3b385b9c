/*
 * Answers the quadlet reads and writes aimed at a simulated flash. An update writes the guard
 * word, fills the staging buffer and sends a command; CarryOut runs it at once against the byte or
 * page flash and leaves status and CRC for a read of the result quadlet. Tests share this state
 * under the same mutex: they preload contents, provoke failures and fetch the recorded commands,
 * LED patterns and violations.
 */
#include "SimPCIVideo/SimPCIVideoFlash.h"
#include "SimPCIVideo/SimPCIVideoBytes.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kRefusedMask = 0x00FF0000;
constexpr uint32_t kGroupBytes = 16;
static_assert((SimPCIVideoFlash::kStatusLocked & kRefusedMask) &&
              (SimPCIVideoFlash::kStatusOutOfRange & kRefusedMask) &&
              (SimPCIVideoFlash::kStatusFailed & kRefusedMask));

using simpcivideo::LE;
using simpcivideo::PutLE;
} // namespace

SimPCIVideoFlash::SimPCIVideoFlash(const Options& options)
    : fOptions(options), fBytes(options.byteFlashBytes, kErased),
      fPages(uint64_t(options.pages) * kPageBytes, kErased), fStaging(kStagingBytes, kErased)
{
}

bool SimPCIVideoFlash::Serves(uint32_t address)
{
    switch (address)
    {
    case kGuardAddress:
    case kCommandAddress:
    case kResultAddress:
    case kLEDAddress:
        return true;
    default:
        // The window is far larger than the 8192-byte buffer, so a staging write past the end
        // still arrives at Write, which records it.
        return address >= kStagingAddress && address - kStagingAddress < kStagingWindow;
    }
}

// Nibble by nibble, as the card's logic shifts them in.
uint16_t SimPCIVideoFlash::CRC(const uint8_t* bytes, size_t length)
{
    // Each nibble enters at the top four bits and is then shifted through. For the bytes 01 00 00
    // 00 the word is 1: seven zero nibbles leave 0, the last gives 0x1000, and the shifts go
    // 0x2000, 0x4000, 0x8000, 0x1021. Bytes after the last whole word are ignored.
    uint16_t crc = 0;
    for (size_t i = 0; i + 4 <= length; i += 4)
    {
        const uint32_t word = LE(bytes + i);
        for (int shift = 28; shift >= 0; shift -= 4)
        {
            crc = uint16_t(crc ^ (((word >> shift) & 0xF) << 12));
            for (int bit = 0; bit < 4; bit++)
                crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

void SimPCIVideoFlash::Write(uint32_t address, const uint32_t data[4])
{
    std::lock_guard<std::mutex> lk(fMutex);
    switch (address)
    {
    case kGuardAddress:
        fUnlocked = data[0] == fOptions.guardWord;
        return;
    case kCommandAddress:
        CarryOut(data[0], data[1], data[2]);
        return;
    case kLEDAddress:
        fLEDs.push_back(data[0]);
        return;
    case kResultAddress:
        return; // read-only
    default:
        break;
    }
    const uint32_t offset = address - kStagingAddress;
    // The last group that fits starts at 8192 - 16 = 8176. An address below the staging base wraps
    // to a huge offset and is caught here too.
    if (offset > kStagingBytes - kGroupBytes)
    {
        fViolations.push_back("staging write at offset " + std::to_string(offset) + " beyond the " +
                              std::to_string(kStagingBytes) + "-byte buffer");
        return;
    }
    for (int i = 0; i < 4; i++)
        PutLE(fStaging.data() + offset + 4 * i, data[i]);
}

std::array<uint32_t, 4> SimPCIVideoFlash::Read(uint32_t address)
{
    std::lock_guard<std::mutex> lk(fMutex);
    switch (address)
    {
    case kResultAddress:
        return fResult;
    case kGuardAddress: // the guard word is not read back
    case kCommandAddress:
        return {};
    case kLEDAddress:
        // Reads the newest entry of the LED record, so after LEDPatterns(true) this gives 0 until
        // the next pattern.
        return {fLEDs.empty() ? 0 : fLEDs.back(), 0, 0, 0};
    default:
        break;
    }
    const uint32_t offset = address - kStagingAddress;
    if (offset > kStagingBytes - kGroupBytes)
        return {};
    const uint8_t* p = fStaging.data() + offset;
    return {LE(p), LE(p + 4), LE(p + 8), LE(p + 12)};
}

// Runs with fMutex held by Write and must not lock it again. The first test that matches decides
// the status: an unknown command is reported even while locked, and a locked flash hides a failure
// set by FailCommand.
void SimPCIVideoFlash::CarryOut(uint32_t command, uint32_t address, uint32_t count)
{
    uint32_t status = kStatusDone;
    uint32_t crc = 0;
    const bool paged = command == kWritePages || command == kCRCPages;
    const bool write = command == kWriteBytes || command == kWritePages;
    std::vector<uint8_t>& flash = paged ? fPages : fBytes;
    const uint64_t unit = paged ? kPageBytes : 1;
    // 64-bit, since a page number times 528 can exceed 32 bits. A write must also fit the staging
    // buffer: 15 pages are 7920 bytes, 16 are 8448 and refused. A CRC has no such limit.
    const uint64_t start = uint64_t(address) * unit;
    const uint64_t length = uint64_t(count) * unit;
    if (command != kWriteBytes && command != kWritePages && command != kCRCBytes && command != kCRCPages)
        status = kStatusUnknownCommand;
    else if (!fUnlocked)
        status = kStatusLocked;
    else if (std::find(fFailing.begin(), fFailing.end(), command) != fFailing.end())
        status = kStatusFailed;
    else if (start + length > flash.size() || (write && length > kStagingBytes))
        status = kStatusOutOfRange;
    else if (length % 4)
        status = kStatusNotWholeWords;
    else if (write)
    {
        std::memcpy(flash.data() + start, fStaging.data(), length);
        // The flip follows the copy, so repeated writes of the same data store the same wrong byte
        // instead of toggling it.
        if (fHasStuck && fStuckPaged == paged && fStuckOffset >= start && fStuckOffset < start + length)
            flash[fStuckOffset] ^= 0x01;
    }
    else
        crc = CRC(flash.data() + start, length);
    // A refusal replaces the previous result and is recorded too; its CRC is 0, as it is for
    // writes.
    fResult = {status, crc, 0, 0};
    fCommands.push_back({command, address, count, status});
}

void SimPCIVideoFlash::Load(bool paged, uint64_t byteOffset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::vector<uint8_t>& flash = paged ? fPages : fBytes;
    // Comparing with the room left avoids an overflowing sum. Bytes that do not all fit are
    // dropped as a whole.
    if (byteOffset > flash.size() || bytes.size() > flash.size() - byteOffset)
        return;
    std::copy(bytes.begin(), bytes.end(), flash.begin() + ptrdiff_t(byteOffset));
}

std::vector<uint8_t> SimPCIVideoFlash::Contents(bool paged, uint64_t byteOffset, size_t length)
{
    std::lock_guard<std::mutex> lk(fMutex);
    const std::vector<uint8_t>& flash = paged ? fPages : fBytes;
    if (byteOffset > flash.size())
        return {};
    length = std::min<uint64_t>(length, flash.size() - byteOffset);
    return {flash.begin() + ptrdiff_t(byteOffset), flash.begin() + ptrdiff_t(byteOffset + length)};
}

std::vector<SimPCIVideoFlash::FlashCommand> SimPCIVideoFlash::Commands(bool clear)
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::vector<FlashCommand> out = fCommands;
    if (clear)
        fCommands.clear();
    return out;
}

std::vector<uint32_t> SimPCIVideoFlash::LEDPatterns(bool clear)
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::vector<uint32_t> out = fLEDs;
    if (clear)
        fLEDs.clear();
    return out;
}

std::vector<std::string> SimPCIVideoFlash::Violations(bool clear)
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::vector<std::string> out = fViolations;
    if (clear)
        fViolations.clear();
    return out;
}

std::array<uint8_t, 16> SimPCIVideoFlash::StagingGroup(uint32_t offset)
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::array<uint8_t, 16> out{};
    if (offset <= kStagingBytes - kGroupBytes)
        std::memcpy(out.data(), fStaging.data() + offset, out.size());
    return out;
}

bool SimPCIVideoFlash::Unlocked()
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fUnlocked;
}

void SimPCIVideoFlash::SetStuckByte(bool paged, uint64_t byteOffset)
{
    std::lock_guard<std::mutex> lk(fMutex);
    // There is one stuck byte at a time; another call moves it. Load stores the byte unchanged.
    fHasStuck = true;
    fStuckPaged = paged;
    fStuckOffset = byteOffset;
}

void SimPCIVideoFlash::FailCommand(uint32_t command, bool fail)
{
    std::lock_guard<std::mutex> lk(fMutex);
    // Removing first keeps the command in the list at most once, however often it is set.
    fFailing.erase(std::remove(fFailing.begin(), fFailing.end(), command), fFailing.end());
    if (fail)
        fFailing.push_back(command);
}
