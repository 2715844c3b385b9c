/*
 * Lays out, stamps and submits the microframes of a Zozovoz2 output half. Init allocates the
 * chunks and tables; SetHeaders, or SendHeadersOnly during start-up, then switches the frame list,
 * fills in the headers and sets fActive and fPlaced. Sample copying and SetPLLRate reach the
 * payloads through the placed table, so they must follow SetHeaders. Write submits the active
 * microframes chunk by chunk and takes one remove-lock use for each, which the completion gives
 * back. Only the frame list exists twice; both lists describe the same chunk memory.
 */
#include "engine/USBOutputBufferZozovoz2.h"

#include <algorithm>
#include <cstring>

#include "support/DriverLog.h"
#include "engine/SampleConversion.h"
#include "engine/TimeConverter.h"
#include "engine/USBCarriedFrames.h"
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/KernelTask.h"
#include "usb/IOUSBPipe.h"

namespace
{
// One cycle as a signed 32.32 number: whole cycles in the upper 32 bits, the fraction below. The
// due times and durations in SetHeaders use this scale.
constexpr SInt64 kZozovoz2CycleRaw = SInt64(1) << 32;

UInt32 PowerOfTwoAtLeast(UInt32 n)
{
    UInt32 p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

USBOutputBufferZozovoz2::~USBOutputBufferZozovoz2()
{
    // This also covers an Init that ran out of memory halfway, because each chunk enters the list
    // as soon as it is made.
    for (auto* c : fChunks)
        c->release();
}

int USBOutputBufferZozovoz2::Init(UInt32 framesPerPacket, SInt32 dataPackets, SInt32 quadletsPerFrame,
                                  SInt32 inputQuadletsPerFrame, SInt32 resetValue,
                                  USBOutputBufferZozovoz2Client* program,
                                  com_orvo_driver_FWA_IOCommandRemoveLock* removeLock)
{
    // SetPLLRate splits a packet into eight groups, so fewer than eight frames would leave groups
    // of no frames.
    if (framesPerPacket < 8 || dataPackets <= 0 || quadletsPerFrame <= 0 || inputQuadletsPerFrame < 0)
        return kIOReturnBadArgument;
    OutputBuffer::Init(framesPerPacket, dataPackets, quadletsPerFrame, 8, 2, 0, 2, 0x8000, 0x4000);
    fPacketBytes = framesPerPacket * UInt32(quadletsPerFrame) * 4 + kHeaderBytes;
    fPaddedSize = PowerOfTwoAtLeast(fPacketBytes);
    fInputQuadlets = UInt32(inputQuadletsPerFrame);
    fInputPayload = framesPerPacket * fInputQuadlets * 4;
    fResetValue = UInt32(resetValue);
    fProgram = program;
    fRemoveLock = removeLock;
    // SendHeadersOnly fills 240 entries whatever the layout, so the tables never have fewer slots
    // than that.
    const UInt32 slots = UInt32(std::max<SInt32>(fPacketSlots, SInt32(kStartupMicroframes)));
    for (UInt32 first = 0; first < slots; first += kChunkMicroframes)
    {
        UInt32 count = std::min(kChunkMicroframes, slots - first);
        auto* chunk = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
            kernel_task, kIODirectionOut, UInt64(count) * fPaddedSize, 0xFFFFF000ull);
        if (!chunk)
            return kIOReturnNoMemory;
        std::memset(chunk->getBytesNoCopy(), 0, size_t(count) * fPaddedSize);
        fChunks.push_back(chunk);
    }
    fSizes.assign(slots, 0);
    fFrames[0].assign(slots, IOUSBIsocFrame{});
    fFrames[1].assign(slots, IOUSBIsocFrame{});
    // A half can place its own dataPackets plus those carried in. SetHeaders stops early only with
    // fewer than eight left, hence the seven extra entries.
    fPlacedTable.assign(size_t(dataPackets) + 7, nullptr);
    return 0;
}

// Null past the last slot. With 600 microframes to a chunk, microframe 725 is slot 125 of chunk 1.
UInt8* USBOutputBufferZozovoz2::Microframe(UInt32 m)
{
    if (m >= fSizes.size())
        return nullptr;
    auto* chunk = fChunks[m / kChunkMicroframes];
    return static_cast<UInt8*>(chunk->getBytesNoCopy()) + size_t(m % kChunkMicroframes) * fPaddedSize;
}

UInt8* USBOutputBufferZozovoz2::FirstSampleInPacket(int packet)
{
    if (packet < 0 || UInt32(packet) >= fPlaced)
        return nullptr;
    // The pointer leads just past the header and holds until the next SetHeaders or
    // SendHeadersOnly, which rebuild or empty the table.
    return fPlacedTable[size_t(packet)];
}

int USBOutputBufferZozovoz2::ClipOutputSamplesShifted(const CopyArgs& args, int packetShift)
{
    if (packetShift == 0)
        return ClipOutputSamples(args);
    USBShiftedOutputBuffer view(*this, packetShift);
    return ::ClipOutputSamples(view, fFramesPerPacket, 4 * UInt32(fQuadletsPerFrame),
                               fKeepTimeCode ? fKeepTimeCodeOffset : -1, args);
}

void USBOutputBufferZozovoz2::SendHeadersOnly()
{
    fHalf ^= 1;
    // Start-up microframes are packed 24 bytes apart in the first chunk.
    UInt8* base = static_cast<UInt8*>(fChunks[0]->getBytesNoCopy());
    // The headers lie 24 bytes apart because each start-up microframe requests exactly that many
    // bytes, with no padding in between.
    std::memset(base, 0, size_t(kStartupMicroframes) * kHeaderBytes);
    for (UInt32 m = 0; m < kStartupMicroframes; m++)
    {
        UInt8* h = base + m * kHeaderBytes;
        h[16] = 0xFF;
        h[17] = 0x7F;
        h[18] = 0x04;
        h[20] = 0xC0;
        fFrames[fHalf][m] = IOUSBIsocFrame{kIOReturnSuccess, UInt16(kHeaderBytes), 0, 0};
    }
    fActive = kStartupMicroframes;
    fPlaced = 0;
}

// Changes only the requested transfer size and stops at the end of the frame list. fSizes keeps
// the unpadded size, which still tells data microframes from header-only ones.
void USBOutputBufferZozovoz2::AddPaddingToTransferSizes(UInt32 first, UInt32 groups, UInt32 size)
{
    for (UInt32 m = first; m < first + groups * 8 && m < fFrames[fHalf].size(); m++)
        fFrames[fHalf][m].frReqCount = UInt16(size);
}

// The size must include the 24 header bytes, or the payload subtraction wraps. Lengths are stored
// as their distance from 1023: a payload of 512 gives 511 >> 6 = 7 in the low nibble of byte 16,
// an empty one gives 15. Byte 22 is only ORed, so the header must have been cleared first.
void USBOutputBufferZozovoz2::WriteHeader(UInt8* h, UInt32 size, bool streaming)
{
    const UInt32 payload = size - kHeaderBytes;
    const bool data = payload != 0;
    h[16] = UInt8(((1023 - payload) >> 6) & 0x0F);
    h[16] |= data ? UInt8((((1023 - fInputPayload) >> 6) & 0x0F) << 4) : 0xF0;
    h[17] = UInt8((1023 - (fPaddedSize - kHeaderBytes)) >> 3);
    h[18] = 0x04;
    h[20] = UInt8((data ? 0xD0 : 0xE0) | (streaming ? 0x04 : 0));
    h[22] |= 0x20;
}

void USBOutputBufferZozovoz2::SetHeaders(UInt32& packetCycle, CycleTime& time, SInt32& carried,
                                         UInt32 interSampleTime, bool resetFifos, bool notStreaming, UInt32)
{
    fHalf ^= 1;
    SetInterSampleTime(interSampleTime);
    // d: how far the next packet's due time lies after this half's first microframe, in cycles.
    const SInt64 timeRaw =
        (SInt64(time.fCycle / 4096) << 32) + SInt64((UInt64(time.fOffset) << 32) / (3072ull * 65536));
    const SInt64 cycleRaw = SInt64((packetCycle >> 12) & 0x1FFF) << 32;
    // Takes the shorter way round the 8000-cycle wrap: a packet due at cycle 2 seen from cycle
    // 7998 gives -7996, which becomes 4. A negative result means the packet is already due.
    SInt64 d = (timeRaw - cycleRaw) % kCycles8000Raw;
    if (d > kCycles4000Raw)
        d -= kCycles8000Raw;
    else if (d <= -kCycles4000Raw)
        d += kCycles8000Raw;
    // interSampleTime counts 1/65536 of a tick, 3072 ticks to the cycle. A value of 512 * 65536 is
    // a sixth of a cycle, so an eight-frame packet lasts about 1.33 cycles.
    const SInt64 frameDur = SInt64((UInt64(interSampleTime) << 32) / (3072ull * 65536));
    const SInt64 packetDur = frameDur * SInt64(fFramesPerPacket);

    // The reset microframe: the first fifteen replayed, the one closest after a packet's due time.
    fResetMicroframe = 1;
    if (resetFifos)
    {
        // best starts just above one cycle, so a distance of exactly one cycle still qualifies.
        // Equal distances keep the earlier microframe, and microframe 1 stays chosen when none
        // qualifies.
        SInt64 r = d, best = kZozovoz2CycleRaw + 1;
        for (UInt32 j = 0; j < 15; j++)
        {
            if (r < kZozovoz2CycleRaw)
                r += packetDur;
            r -= kZozovoz2CycleRaw;
            if (r > 0 && r <= kZozovoz2CycleRaw && r < best)
            {
                best = r;
                fResetMicroframe = j;
            }
        }
    }

    // Sizes, in groups of eight microframes; a group is not begun for packets that belong to the
    // next half.
    SInt32 toSend = fDataPackets + carried;
    UInt32 m = 0;
    const UInt32 slots = UInt32(fSizes.size());
    while (toSend > 0 && m + 8 <= slots)
    {
        // Stops when the remaining packets end before the group would. With d = 0 and packets of
        // 1.33 cycles, three packets reach only cycle 4 and are carried, while seven reach 9.33
        // and start another group.
        if (toSend < 8 && SInt64(toSend) * packetDur + d < 8 * kZozovoz2CycleRaw)
            break;
        // At most one packet goes into a microframe, and d falls by one cycle each time. From d =
        // 0 with packets of 1.33 cycles the first four microframes are data, header only, data,
        // data.
        for (UInt32 k = 0; k < 8; k++, m++)
        {
            if (d <= 0)
            {
                fSizes[m] = UInt16(fPacketBytes);
                d += packetDur;
                toSend--;
            }
            else
                fSizes[m] = UInt16(kHeaderBytes);
            d -= kZozovoz2CycleRaw;
        }
    }
    // m is a multiple of eight here, which lets Write convert microframes to whole frames without
    // a remainder.
    fActive = m;
    for (UInt32 i = 0; i < m; i++)
        fFrames[fHalf][i] = IOUSBIsocFrame{kIOReturnSuccess, fSizes[i], 0, 0};

    // Headers and the placed packets.
    std::fill(fPlacedTable.begin(), fPlacedTable.end(), nullptr);
    fPlaced = 0;
    for (UInt32 first = 0; first < m; first += kChunkMicroframes)
    {
        UInt32 count = std::min(kChunkMicroframes, m - first);
        AddPaddingToTransferSizes(first, (count + 7) / 8, fPaddedSize);
        // Clears the old samples and header bits before WriteHeader, which ORs into byte 22.
        std::memset(fChunks[first / kChunkMicroframes]->getBytesNoCopy(), 0, size_t(count) * fPaddedSize);
        for (UInt32 i = first; i < first + count; i++)
        {
            UInt8* h = Microframe(i);
            WriteHeader(h, fSizes[i], !notStreaming);
            if (fSizes[i] > kHeaderBytes && fPlaced < fPlacedTable.size())
                fPlacedTable[fPlaced++] = h + kHeaderBytes;
        }
    }
    if (resetFifos && fResetMicroframe < m)
    {
        UInt8* h = Microframe(fResetMicroframe);
        // The input figure goes out as in15 * 2 + 1 across bytes 18 and 19: a reset value of 15
        // with 10 input quadlets gives 301, so 1 in the low bits of byte 18 and 45 in byte 19.
        // Byte 20 is replaced whole, dropping the bits WriteHeader chose.
        const UInt32 in15 = fResetValue * fInputQuadlets;
        const UInt32 out30 = 2 * fResetValue * UInt32(fQuadletsPerFrame);
        h[18] = UInt8((h[18] & ~0x07) | ((in15 >> 7) & 0x03));
        h[19] = UInt8(in15 * 2 + 1);
        h[20] = UInt8(0xC0 | (notStreaming ? 0 : 0x04) | ((out30 >> 8) & 0x03));
        h[21] = UInt8(out30);
    }

    // The bus time moves on by the placed packets, the packet cycle by the microframes used.
    SInt64 t = timeRaw + SInt64(fPlaced) * packetDur;
    // Carried packets have not been added, so the time handed back is the due time of the first of
    // them.
    t %= kCycles8000Raw;
    if (t < 0)
        t += kCycles8000Raw;
    time.fCycle = UInt32(t >> 32) * 4096;
    time.fOffset = UInt32((UInt64(UInt32(t)) * 3072ull * 65536ull) >> 32);
    // An offset of 3072 or more counts as one further cycle; the result has a zero offset. Cycle
    // 7992 plus 16 microframes wraps to 8.
    UInt32 cycle = ((packetCycle >> 12) & 0x1FFF) + m + (((packetCycle & 0xFFF) >= 3072) ? 1 : 0);
    packetCycle = (cycle % 8000) << 12;
    carried = toSend;
}

// Each group gets a whole number of ticks while the fraction stays in the accumulator, also
// between calls, so rounding does not build up. At 1360.544 ticks from an empty accumulator the
// first groups get 1360 and 1361.
UInt32 USBOutputBufferZozovoz2::SetPLLRate(FixedPoint64 ticksPerFrame, FixedPoint64& accumulator,
                                           bool writeHeaderRate)
{
    const UInt32 group = fFramesPerPacket / 8;
    const UInt32 frameBytes = UInt32(fQuadletsPerFrame) * 4;
    UInt32 total = 0;
    for (UInt32 p = 0; p < fPlaced; p++)
    {
        UInt8* payload = fPlacedTable[p];
        if (writeHeaderRate)
        {
            UInt32 nominal = UInt32(ticksPerFrame.GetIntegerPart()) - 1;
            UInt8* h = payload - kHeaderBytes;
            h[22] = UInt8((h[22] & 0xF0) | 0x10 | ((nominal >> 8) & 0x0F));
            h[23] = UInt8(nominal);
        }
        for (UInt32 g = 0; g < 8; g++)
        {
            accumulator += ticksPerFrame;
            UInt32 n = UInt32(accumulator.GetIntegerPart());
            accumulator = FixedPoint64(0, accumulator.GetFraction());
            UInt8* frame = payload + size_t(g) * group * frameBytes;
            // The word stores n - 1 in twelve bits: for 1360 that is 0x54F, giving 0x58 in byte 1
            // and 0x4F in byte 3.
            frame[1] = UInt8(0x08 | (((n - 1) >> 8) & 0x0F) << 4);
            frame[3] = UInt8(n - 1);
            total += group * n;
        }
    }
    return total;
}

void USBOutputBufferZozovoz2::SetPLLRateInHeader(UInt32 ticks)
{
    UInt8* h = static_cast<UInt8*>(fChunks[0]->getBytesNoCopy());
    // For a nonzero count this is the same ticks - 1 split: 1250 gives 4 in the low nibble and
    // 0xE1 in byte 23. Call it after the headers are built, since building them clears these
    // bytes.
    h[22] = UInt8((h[22] & 0xE0) | 0x10 | (((ticks + 255) / 256 - 1) & 0x0F));
    h[23] = UInt8(ticks - 1);
}

void USBOutputBufferZozovoz2::WriteCompletionProc(void* target, void* parameter, IOReturn status,
                                                  IOUSBIsocFrame* frames)
{
    auto* self = static_cast<USBOutputBufferZozovoz2*>(target);
    // The client runs before the use is dropped, so the remove lock is still held during its
    // callback.
    if (self->fProgram)
        self->fProgram->WriteComplete(self, status, frames);
    NopCompletionProc(target, parameter, status, frames);
}

void USBOutputBufferZozovoz2::NopCompletionProc(void* target, void*, IOReturn, IOUSBIsocFrame*)
{
    auto* self = static_cast<USBOutputBufferZozovoz2*>(target);
    if (self->fRemoveLock)
        self->fRemoveLock->DropUse();
}

IOReturn USBOutputBufferZozovoz2::Write(IOUSBPipe* pipe, UInt64& frameNumber)
{
    if (!fRemoveLock)
        return kIOReturnError;
    if (!pipe)
        return kIOReturnBadArgument;
    for (UInt32 first = 0; first < fActive; first += kChunkMicroframes)
    {
        UInt32 count = std::min(kChunkMicroframes, fActive - first);
        // Only the last chunk reports to the client. If a chunk is refused, WriteComplete is not
        // called for this half and the caller learns of it from the return value.
        bool last = first + count >= fActive;
        IOUSBIsocCompletion completion{this, last ? &WriteCompletionProc : &NopCompletionProc, nullptr};
        if (fRemoveLock->AddUse() != kIOReturnSuccess)
            return kIOReturnError;
        IOMemoryDescriptor* chunk = fChunks[first / kChunkMicroframes];
        IOReturn r = pipe->Write(chunk, frameNumber, count, &fFrames[fHalf][first], &completion);
        if (r != kIOReturnSuccess)
        {
            // No completion will give back the use taken for a refused chunk, so it is dropped
            // here. If the second chunk of 1000 microframes is refused, frameNumber has moved on
            // by 75 and now moves by 50 more.
            fRemoveLock->DropUse();
            // What the pipe refuses (a half written too late, say) is lost, but the next half keeps
            // its frame: the chain of halves stays on time.
            frameNumber += (fActive - first) / 8;
            FWADriverLog::StepFailedIn("USBOutputBufferZozovoz2", "Write",
                                       "%u of %u microframes refused (IOReturn 0x%08x)",
                                       unsigned(fActive - first), unsigned(fActive), unsigned(r));
            return r;
        }
        frameNumber += count / 8;
    }
    return kIOReturnSuccess;
}
