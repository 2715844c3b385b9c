/*
 * Drives a flash update from start to end on the calling thread while other threads poll its
 * progress. UpdateFirmware maps and parses the image, then RunStages compares, writes and
 * verifies; the passes hand results to each other through fResults. Card traffic goes through
 * WriteQuadlets and ReadQuadlets, which record a failure text and throw, so the passes carry no
 * error codes and UpdateFirmware's catch picks the final status. The mutex is held for short
 * copies and updates, not across card calls, and since it is not recursive no method that locks it
 * may be called with it held.
 */
#include "pci/PCIFirmwareUpdater.h"

#include "Resources/ResourceAccess.h"
#include "lib/VideoConfig.h"
#include "lib/VideoServiceImpls.h"
#include "pci/PCIFirmwareImage.h"
#include "pci/PCIVideoRegisters.h"

#include <algorithm>
#include <cstdio>
#include <exception>

using PCIFirmware::Block;
using PCIFirmware::Image;

namespace
{
constexpr uint32_t kAddrFlashGuard = 0x4000000;
constexpr uint32_t kAddrFlashCommand = 0x4000010;
constexpr uint32_t kAddrFlashResult = 0x4000020;
constexpr uint32_t kAddrLEDs = 0x4000030;
constexpr uint32_t kAddrStaging = 0x5000000;

constexpr uint32_t kCommandWritePages = 6;
constexpr uint32_t kCommandWriteBytes = 8;
constexpr uint32_t kCommandCRCBytes = 11;
constexpr uint32_t kCommandCRCPages = 12;
constexpr uint32_t kResultRefused = 0x00FF0000;

// Units per CRC chunk and per write.
constexpr uint32_t kCRCChunkBytes = 8192;
constexpr uint32_t kCRCChunkPages = 32;
constexpr uint32_t kWriteChunkBytes = 8192;
constexpr uint32_t kWriteChunkPages = 15;

constexpr auto kLEDPeriod = std::chrono::milliseconds(250);
constexpr uint32_t kLEDOff = 0;
// Shifted right by fLEDStep, which runs 0, 1, 2, this gives the patterns 4, 2, 1.
constexpr uint32_t kLEDChaseFirst = 4; // then 2, then 1

constexpr int kMapWhole = 0x7FFFFFFF;

// The stages' weights in parts of 110.
constexpr double kParts = 110;
// These two, kWriteParts and one last part for the final write add up to kParts: 7 + 95 + 7 + 1 =
// 110. A change to one weight needs the others adjusted, or the fraction jumps between stages.
constexpr double kCompareParts = 7;
constexpr double kWriteParts = 95;
constexpr double kVerifyParts = 7;
constexpr double kCompareSeconds = 109;

std::string Hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

uint32_t LE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

FirmwareUpdater* MakePCIFirmwareUpdater(const VideoService& service)
{
    return new PCIFirmwareUpdater(service);
}
} // namespace

void PCIFirmwareUpdater::EnableForThisProgram()
{
    SetPCIFirmwareUpdaterMaker(MakePCIFirmwareUpdater);
}

PCIFirmwareUpdater::PCIFirmwareUpdater(const VideoService& service) : fService(service)
{
    // Without update mode the connection stays 0. Reading the image's version and date still works
    // then, while quadlet access fails as not open.
    if (!fService.InFirmwareUpdateMode())
        return;
    const kern_return_t r =
        IOServiceOpen(fService.Get(), mach_task_self(), VideoConfig::kConnectionType, &fConnection);
    if (r != kIOReturnSuccess)
    {
        fConnection = 0;
        throw static_cast<long>(r);
    }
}

PCIFirmwareUpdater::~PCIFirmwareUpdater()
{
    if (fConnection)
        IOServiceClose(fConnection);
}

// ---- the card's quadlets

void PCIFirmwareUpdater::WriteQuadlets(uint32_t address, uint32_t q0, uint32_t q1, uint32_t q2, uint32_t q3)
{
    // Starting from "not open" sends a missing connection down the same path as a driver error.
    kern_return_t r = kIOReturnNotOpen;
    if (fConnection)
    {
        const uint64_t in[5] = {address, q0, q1, q2, q3};
        r = IOConnectCallScalarMethod(fConnection, PCIVideo::kSelWriteConfigQuadlets, in, 5, nullptr,
                                      nullptr);
    }
    if (r != kIOReturnSuccess)
    {
        // The text is recorded before the throw because the catch in UpdateFirmware does not look
        // at the thrown value.
        SetFailure("the card did not take a write of quadlet " + Hex(address) + " (error " +
                   Hex(uint32_t(r)) + ")");
        throw static_cast<long>(r);
    }
}

void PCIFirmwareUpdater::ReadQuadlets(uint32_t address, uint32_t q[4])
{
    kern_return_t r = kIOReturnNotOpen;
    uint64_t out[4] = {};
    if (fConnection)
    {
        const uint64_t in = address;
        uint32_t count = 4;
        r = IOConnectCallScalarMethod(fConnection, PCIVideo::kSelReadConfigQuadlets, &in, 1, out, &count);
        // An answer of fewer than four quadlets counts as a failure; otherwise the zeros `out` was
        // filled with would pass for card data.
        if (r == kIOReturnSuccess && count != 4)
            r = kIOReturnBadArgument;
    }
    if (r != kIOReturnSuccess)
    {
        SetFailure("the card did not answer a read of quadlet " + Hex(address) + " (error " +
                   Hex(uint32_t(r)) + ")");
        throw static_cast<long>(r);
    }
    for (int i = 0; i < 4; i++)
        q[i] = static_cast<uint32_t>(out[i]);
}

unsigned long PCIFirmwareUpdater::GetBootloaderVersion()
{
    uint32_t q[4];
    ReadQuadlets(PCIVideo::kAddrBootloaderVersion, q);
    return q[0];
}

// Judges by whether the call succeeds and ignores the value it returns. It neither throws nor
// records a failure, which lets the catch in UpdateFirmware use it.
bool PCIFirmwareUpdater::IsDeviceOnline()
{
    if (!fConnection)
        return false;
    uint64_t locked = 0;
    uint32_t count = 1;
    return IOConnectCallScalarMethod(fConnection, PCIVideo::kSelGetDeviceStatus, nullptr, 0, &locked,
                                     &count) == kIOReturnSuccess;
}

// ---- the image

const uint8_t* PCIFirmwareUpdater::ReadFirmwareFile(size_t& length)
{
    // The getters may come from several threads, so the mapping is made once for the updater's
    // life. If making it throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(fImageMapped,
                   [this]
                   {
                       const char* name =
                           fService.IsThunderboltDevice() ? "Thunderbolt_FullImageRun" : "Lumac_FullImageRun";
                       // Outside update mode the header is enough, as it holds the version and
                       // date; the blocks are needed for an update alone. The length returned
                       // below is that of the mapping, which ParseImage checks against.
                       fImage = std::make_unique<Zorbine::MemMappedResourceFile>(
                           UString(name, UString::kUTF8Encoding), UString("bin", UString::kUTF8Encoding),
                           fService.InFirmwareUpdateMode() ? kMapWhole : int(PCIFirmware::kHeaderBytes));
                   });
    length = fImage->fAddress ? fImage->fLength : 0;
    return static_cast<const uint8_t*>(fImage->fAddress);
}

bool PCIFirmwareUpdater::GetFirmwareFileVersionAndDate(unsigned long& version, int& d1, int& d2, int& d3)
{
    size_t length = 0;
    const uint8_t* bytes = ReadFirmwareFile(length);
    uint32_t v = 0;
    int date[3] = {};
    // The four outputs are written after this check, so they are unchanged when the answer is
    // false.
    if (!PCIFirmware::ReadVersionAndDate(bytes, length, v, date))
        return false;
    version = v;
    d1 = date[0];
    d2 = date[1];
    d3 = date[2];
    return true;
}

// ---- the update

void PCIFirmwareUpdater::UpdateFirmware()
{
    if (!fService.InFirmwareUpdateMode())
        return;
    fNextLEDTime = std::chrono::steady_clock::now() + kLEDPeriod;
    fLEDStep = 0;
    {
        // Cleared under one lock so that a poller sees either the old run's values or the fresh
        // ones, not a mixture. The block closes before the work starts because SetStatus and
        // SetFailure take the same mutex.
        std::lock_guard<std::mutex> lk(fMutex);
        fStatus = kStatusIdle; // a poller must not read the previous run's end as this run's
        fBytesDone = 0;
        fTotalBytes = 0;
        fBytesToWrite = 0;
        fResults.clear();
        fFailure.clear();
    }
    try
    {
        size_t length = 0;
        const uint8_t* bytes = ReadFirmwareFile(length);
        Image image;
        std::string error;
        if (!bytes)
        {
            // The reason is set before the status, so a poller that sees the failed stage finds
            // its text ready.
            SetFailure(std::string("the application holds no firmware image \"") +
                       (fService.IsThunderboltDevice() ? "Thunderbolt_FullImageRun" : "Lumac_FullImageRun") +
                       ".bin\"");
            SetStatus(kStatusFailed);
        }
        else if (!PCIFirmware::ParseImage(bytes, length, image, error))
        {
            SetFailure(error);
            SetStatus(kStatusFailed);
        }
        else
        {
            {
                std::lock_guard<std::mutex> lk(fMutex);
                fTotalBytes = image.totalDataBytes;
            }
            RunStages(image);
        }
        WriteQuadlets(kAddrLEDs, kLEDOff);
    }
    catch (...)
    {
        // The accessors said what failed; the card's presence decides the stage.
        const bool online = IsDeviceOnline();
        if (!online)
        {
            // Assigned directly because SetFailure keeps an earlier text; here the lost card
            // becomes the headline and the recorded error follows it as detail. The scope ends
            // before SetStatus locks again.
            std::lock_guard<std::mutex> lk(fMutex);
            fFailure = "the card is no longer reachable" + (fFailure.empty() ? "" : ": " + fFailure);
        }
        SetStatus(online ? kStatusFailed : kStatusOffline);
    }
}

// Order matters throughout. The guard word goes out before the first flash command, which the
// compare pass already issues for its CRCs. Kind 7 is written after the other kinds have read back
// correctly, so a failed first verify returns with the kind-7 blocks still as they were. Its own
// write is then verified in the same stage.
void PCIFirmwareUpdater::RunStages(const Image& image)
{
    WriteQuadlets(kAddrFlashGuard, kFlashGuardWord);
    SetStatus(kStatusComparing);
    DoComparePass(image);
    bool anything = false;
    {
        std::lock_guard<std::mutex> lk(fMutex);
        for (const CompareResult& r : fResults)
            anything = anything || r.needsWrite;
    }
    if (!anything)
    {
        SetStatus(kStatusUpToDate);
        return;
    }
    SetStatus(kStatusWriting);
    DoWritePass(image, kPassFirst);
    DoWritePass(image, kPassMain);
    SetStatus(kStatusVerifying);
    if (!DoVerifyPass(image))
    {
        SetStatus(kStatusVerifyFailed);
        return;
    }
    SetStatus(kStatusWritingFinal);
    DoWritePass(image, kPassFinal);
    SetStatus(DoVerifyPass(image) ? kStatusDone : kStatusVerifyFailed);
}

// Every block whose flash differs needs writing, a difference in a kind-5 block included; when
// anything differs, the blocks of kinds 5 and 7 are rewritten whole.
void PCIFirmwareUpdater::DoComparePass(const Image& image)
{
    std::vector<CompareResult> results;
    bool changed = false;
    for (const Block& b : image.blocks)
    {
        const Section s = CompareSection(b);
        // The fields follow CompareResult's order: needsWrite starts as the opposite of equal, and
        // written as false.
        results.push_back({b.kind, b.dataSize, s.equal, s.matched, !s.equal, false});
        changed = changed || !s.equal;
    }
    uint64_t toWrite = 0;
    // A second loop is needed because `changed` is known after the last block, while a kind-5
    // block may come first.
    for (CompareResult& r : results)
    {
        if (r.kind == PCIFirmware::kKindFirst || r.kind == PCIFirmware::kKindFinal)
        {
            r.needsWrite = changed;
            // WriteSection starts after the matched bytes, so zero makes it rewrite the block from
            // its beginning.
            r.matched = 0;
        }
        // A main block of 20000 bytes whose first 8192 matched adds 11808. Kind 7 is left out
        // because it is written in a later stage, and counting it would keep the writing stage's
        // share below 1.
        if (r.needsWrite && r.kind != PCIFirmware::kKindFinal)
            toWrite += r.dataSize - r.matched;
    }
    std::lock_guard<std::mutex> lk(fMutex);
    fBytesToWrite = toWrite;
    fResults = std::move(results);
}

// Pass 1 writes kind 5, pass 2 every other kind but 7, pass 3 kind 7. The blocks of both passes of
// the writing stage count as written, so its verify pass reads back the kind-5 blocks too.
void PCIFirmwareUpdater::DoWritePass(const Image& image, Pass pass)
{
    auto ofPass = [pass](uint32_t kind)
    {
        switch (pass)
        {
        case kPassFirst:
            return kind == PCIFirmware::kKindFirst;
        case kPassFinal:
            return kind == PCIFirmware::kKindFinal;
        default:
            return kind != PCIFirmware::kKindFirst && kind != PCIFirmware::kKindFinal;
        }
    };
    // A copy, so the mutex is free during the long card writes and pollers are not held up.
    std::vector<CompareResult> results = GetCompareResults();
    for (size_t i = 0; i < image.blocks.size() && i < results.size(); i++)
        if (ofPass(image.blocks[i].kind) && results[i].needsWrite)
            WriteSection(image.blocks[i], results[i].matched);
    std::lock_guard<std::mutex> lk(fMutex);
    // Marks by kind and not by needsWrite, so blocks that already matched are read back too. The
    // first pass sets kind 5 and clears the rest, the main pass keeps that mark and adds its own
    // kinds, and the final pass leaves kind 7 alone marked. The second verify therefore reads kind
    // 7 only.
    for (CompareResult& r : fResults)
        r.written = ofPass(r.kind) || (pass == kPassMain && r.written);
}

bool PCIFirmwareUpdater::DoVerifyPass(const Image& image)
{
    const std::vector<CompareResult> results = GetCompareResults();
    for (size_t i = 0; i < image.blocks.size() && i < results.size(); i++)
    {
        if (!results[i].written)
        {
            // Skipped blocks are credited in full, so the verify stage's count can still reach the
            // image's total.
            AddBytesDone(image.blocks[i].dataSize);
            continue;
        }
        if (!CompareSection(image.blocks[i]).equal)
        {
            SetFailure("block " + std::to_string(i) + " (kind " + std::to_string(image.blocks[i].kind) +
                       ", flash address " + Hex(image.blocks[i].flashAddress) +
                       ") does not read back as it was written");
            return false;
        }
    }
    return true;
}

// Compares chunk by chunk and stops at the first difference, so `matched` is the length of the
// equal start and not the sum of equal chunks. A block of 100 pages goes as 32, 32, 32 and 4; if
// the second chunk differs, matched is 32 * 528 = 16896. A block without data counts as equal.
PCIFirmwareUpdater::Section PCIFirmwareUpdater::CompareSection(const Block& block)
{
    const uint32_t unit = block.Unit();
    const uint32_t command = block.Paged() ? kCommandCRCPages : kCommandCRCBytes;
    const uint32_t chunkUnits = block.Paged() ? kCRCChunkPages : kCRCChunkBytes;
    const uint32_t units = block.dataSize / unit;
    Section s{true, 0};
    for (uint32_t done = 0; done < units;)
    {
        const uint32_t n = std::min(chunkUnits, units - done);
        const uint32_t bytes = n * unit;
        const uint32_t offset = done * unit;
        if (PCIFirmware::CRC(block.data + offset, bytes) != CardCRC(command, block.flashAddress + done, n))
        {
            // Credits the differing chunk and what follows it, 52800 - 16896 = 35904 bytes in that
            // example, so progress moves on as if the block had been read to its end.
            AddBytesDone(block.dataSize - offset);
            s.equal = false;
            return s;
        }
        s.matched += bytes;
        AddBytesDone(bytes);
        done += n;
    }
    return s;
}

// The address and count are in the block's units, bytes or pages, to suit the command. The result
// quadlets belong to the last command, so no other flash command may come between the write and
// the read.
uint16_t PCIFirmwareUpdater::CardCRC(uint32_t command, uint32_t address, uint32_t units)
{
    WriteQuadlets(kAddrFlashCommand, command, address, units, 0);
    uint32_t result[4];
    ReadQuadlets(kAddrFlashResult, result);
    if (result[0] & kResultRefused)
    {
        SetFailure("the card refused flash command " + std::to_string(command) + " at " + Hex(address) +
                   " (status " + Hex(result[0]) + ")");
        throw static_cast<long>(kIOReturnError);
    }
    // The CRC is the low 16 bits of the second quadlet.
    return static_cast<uint16_t>(result[1]);
}

void PCIFirmwareUpdater::WriteSection(const Block& block, uint32_t matched)
{
    const uint32_t unit = block.Unit();
    const uint32_t command = block.Paged() ? kCommandWritePages : kCommandWriteBytes;
    const uint32_t chunkUnits = block.Paged() ? kWriteChunkPages : kWriteChunkBytes;
    const uint32_t units = block.dataSize / unit;
    // `matched` ends on a CRC chunk boundary and so on a whole unit: 16896 bytes resume at page
    // 32. The minimum keeps the start within the block.
    uint32_t done = std::min(matched / unit, units);
    while (done < units)
    {
        // A paged write carries at most 15 * 528 = 7920 bytes and a byte write 8192; both are
        // whole numbers of 16-byte groups.
        const uint32_t n = std::min(chunkUnits, units - done);
        // The staging buffer must be filled before the command that puts it into flash, and each
        // chunk reuses the buffer from offset 0.
        WriteBuffer(block.data + uint64_t(done) * unit, n * unit);
        WriteQuadlets(kAddrFlashCommand, command, block.flashAddress + done, n, 0);
        BumpByteCount(uint64_t(n) * unit);
        done += n;
    }
}

void PCIFirmwareUpdater::WriteBuffer(const uint8_t* bytes, uint32_t count)
{
    for (uint32_t offset = 0; offset < count; offset += PCIFirmware::kGroupBytes)
    {
        const auto group = PCIFirmware::StagingGroup(bytes, count, offset);
        // Packing through LE puts the first byte of the group into the lowest bits of the first
        // quadlet, whatever the host's byte order.
        WriteQuadlets(kAddrStaging + offset, LE(&group[0]), LE(&group[4]), LE(&group[8]), LE(&group[12]));
    }
}

// ---- progress

void PCIFirmwareUpdater::BumpByteCount(uint64_t n)
{
    const auto now = std::chrono::steady_clock::now();
    // The chase has no timer of its own; it advances when a chunk has been written and 250 ms have
    // passed. Coming after the flash command, the LED write does not fall between staging and its
    // command. Like other quadlet writes it can throw, and the chunk is then not counted.
    if (now >= fNextLEDTime)
    {
        fNextLEDTime = now + kLEDPeriod;
        WriteQuadlets(kAddrLEDs, kLEDChaseFirst >> fLEDStep);
        fLEDStep = (fLEDStep + 1) % 3;
    }
    AddBytesDone(n);
}

void PCIFirmwareUpdater::AddBytesDone(uint64_t n)
{
    std::lock_guard<std::mutex> lk(fMutex);
    fBytesDone += n;
}

void PCIFirmwareUpdater::SetStatus(Status stage)
{
    std::lock_guard<std::mutex> lk(fMutex);
    // The count belongs to a stage, so it restarts under the same lock that changes the stage; a
    // poller cannot pair a new stage with the old count. Setting the same stage again keeps the
    // count.
    if (stage != fStatus)
        fBytesDone = 0;
    fStatus = stage;
}

void PCIFirmwareUpdater::SetFailure(const std::string& text)
{
    std::lock_guard<std::mutex> lk(fMutex);
    // The first text stays, as later failures are often consequences of it.
    if (fFailure.empty())
        fFailure = text;
}

FirmwareUpdater::Status PCIFirmwareUpdater::GetStatus()
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fStatus;
}

// Works from its arguments alone and takes no lock, so the getters can call it while holding the
// mutex.
PCIFirmwareUpdater::Progress PCIFirmwareUpdater::ProgressOf(Status stage, uint64_t bytesDone,
                                                            uint64_t totalBytes, uint64_t bytesToWrite)
{
    // Guarded against empty totals and against more bytes done than planned.
    auto share = [](uint64_t done, uint64_t of)
    { return of ? double(std::min(done, of)) / double(of) : 0.0; };
    switch (stage)
    {
    case kStatusComparing:
        return {kCompareParts / kParts * share(bytesDone, totalBytes), kCompareSeconds};
    case kStatusWriting:
    {
        const uint64_t left = bytesToWrite - std::min(bytesDone, bytesToWrite);
        // The fraction scales with the bytes to write, the time with the whole image. With 1000
        // bytes in total, 400 to write and 100 done, the fraction is (7 + 95 * 0.25) / 110, about
        // 0.28, and the time 95 * 300 / 1000 + 7 = 35.5 seconds.
        return {kCompareParts / kParts + kWriteParts / kParts * share(bytesDone, bytesToWrite),
                (totalBytes ? kWriteParts * double(left) / double(totalBytes) : 0.0) + kVerifyParts};
    }
    case kStatusVerifying:
        return {(kCompareParts + kWriteParts) / kParts + kVerifyParts / kParts * share(bytesDone, totalBytes),
                kVerifyParts};
    case kStatusWritingFinal:
        // Fixed at 109 / 110, about 0.99, since this stage does not report by bytes.
        return {(kParts - 1) / kParts, 0};
    // Idle, failed and finished stages alike give 0, so a caller has to learn the end of a run
    // from GetStatus and not from the fraction.
    default:
        return {0, 0};
    }
}

double PCIFirmwareUpdater::GetFractionComplete()
{
    // One lock covers the stage and its three counts, so they belong to the same moment.
    std::lock_guard<std::mutex> lk(fMutex);
    return ProgressOf(fStatus, fBytesDone, fTotalBytes, fBytesToWrite).fraction;
}

double PCIFirmwareUpdater::GetRemainingTimeEstimate()
{
    std::lock_guard<std::mutex> lk(fMutex);
    return ProgressOf(fStatus, fBytesDone, fTotalBytes, fBytesToWrite).remainingSeconds;
}

UString PCIFirmwareUpdater::GetFailureText()
{
    std::lock_guard<std::mutex> lk(fMutex);
    return UString(fFailure.c_str(), UString::kUTF8Encoding);
}

std::vector<PCIFirmwareUpdater::CompareResult> PCIFirmwareUpdater::GetCompareResults()
{
    std::lock_guard<std::mutex> lk(fMutex);
    // The copy is made before the lock is released, so callers can walk it while a pass replaces
    // fResults.
    return fResults;
}
