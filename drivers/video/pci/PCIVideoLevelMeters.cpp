/*
 * Keeps peak levels and presence flags, and packs them into the 8-byte meter message. On each tick
 * ScanInput ages the input meters and scans the frames that arrived since the stored position;
 * GetMeterBits then reads the result. ScanOutput works ahead of time: it turns the position of a
 * loud sample into a lit interval that GetMeterBits later compares with its own time. Only the
 * output meters are shared under the lock; the input meters and scan position are touched without
 * it.
 */
#include "PCIVideoLevelMeters.h"

#include <cmath>
#include <cstring>

#include "PCIVideoAudioSamples.h"

using namespace PCIVideoAudio;

namespace PCIVideo
{

// Byte 7 is shifted in first, so bytes[0] ends lowest whatever the host's byte order: 0x21, 0x43
// and six zeros give 0x4321.
UInt64 LevelMeterMessage::Payload() const
{
    UInt64 p = 0;
    for (int i = 7; i >= 0; i--)
        p = p << 8 | bytes[i];
    return p;
}

UInt64 LevelMeters::NextWakeTime(UInt64 previous, UInt64 now)
{
    // With previous at 0 and now at 40 ms, the regular 33 ms tick has passed, so the answer is 42
    // ms.
    const UInt64 next = previous + kTickNs;
    return next < now + kMinimumWaitNs ? now + kMinimumWaitNs : next;
}

bool LevelMeters::MustDeferForTimeCodePoll(UInt64 now, UInt64 lastPoll)
{
    // Zero means no poll yet; a poll time later than now would wrap the unsigned subtraction.
    if (lastPoll == 0 || now < lastPoll)
        return false;
    const UInt64 since = now - lastPoll;
    return since >= 5000000ULL && since <= 28000000ULL;
}

UInt32 LevelMeters::LevelCode(UInt32 peak)
{
    if (peak < 0x01000000)
        return 0;
    if (peak < 0x08000000)
        return 1;
    if (peak < 0x40000000)
        return 2;
    if (peak < 0x72000000)
        return 3;
    return 4;
}

void LevelMeters::LevelMeter::ScanInput(const UInt8* samples, UInt32 n)
{
    for (UInt32 i = 0; i < n; i++)
    {
        const UInt8 b = samples[size_t(i) * kInputFrameBytes];
        // Complementing a negative byte folds it onto 0-0x7F without overflow: 0x80 becomes 0x7F
        // and 0xFF becomes 0.
        const UInt32 magnitude = UInt32(b & 0x80 ? UInt8(~b) : b) << 24;
        if (magnitude > fPeak)
            fPeak = magnitude;
    }
}

void LevelMeters::InputPresentMeter::ScanInput(const UInt8* samples, UInt32 n)
{
    for (UInt32 i = 0; i < n; i++)
    {
        const UInt8 b = samples[size_t(i) * kInputFrameBytes];
        // Top bytes 0x00 and 0xFF belong to values close to zero on either side, so neither counts
        // as signal.
        if (b != 0x00 && b != 0xFF)
        {
            fPresent = 1;
            return;
        }
    }
}

void LevelMeters::OutputPresentMeter::SetSignalPresent(UInt64 now, UInt64 t)
{
    // A light still running keeps its old start, so it stays lit without a gap until the new end;
    // only an expired one waits for t.
    if (fEnd < now)
        fStart = t;
    fEnd = t + kPresentHoldNs;
}

LevelMeters::~LevelMeters()
{
    if (fLock)
        IOLockFree(fLock);
}

bool LevelMeters::Init()
{
    if (!fLock)
        fLock = IOLockAlloc();
    return fLock != nullptr;
}

void LevelMeters::Stop()
{
    for (LevelMeter& m : fLevel)
        m.fPeak = 0;
    for (InputPresentMeter& m : fInputPresent)
        m.fPresent = 0;
    if (fLock)
        IOLockLock(fLock);
    for (OutputPresentMeter& m : fOutputPresent)
        m.Clear();
    if (fLock)
        IOLockUnlock(fLock);
}

void LevelMeters::ScanInput(bool active, const UInt8* inputBuffer, UInt32 currentFrame, int hdmiChannel)
{
    // Aging comes before the early return, so the meters also fall while input is inactive.
    for (LevelMeter& m : fLevel)
        m.Decay();
    for (InputPresentMeter& m : fInputPresent)
        m.Decay();
    if (!active || !inputBuffer)
        return;
    const UInt32 p = currentFrame % kFramesPerBuffer;
    const UInt32 from = fScanPosition % kFramesPerBuffer;
    // From 100 to 140 is one run of 40 frames; from 100 to 40 reads 100 to the buffer's end, then
    // 0 to 39.
    if (p > from)
        ScanInputFrames(inputBuffer, from, p - from, hdmiChannel);
    else
    {
        ScanInputFrames(inputBuffer, from, kFramesPerBuffer - from, hdmiChannel);
        ScanInputFrames(inputBuffer, 0, p, hdmiChannel);
    }
    fScanPosition = p;
}

void LevelMeters::ScanInputFrames(const UInt8* inputBuffer, UInt32 first, UInt32 n, int hdmiChannel)
{
    if (n == 0)
        return;
    // The mask marks two neighbouring channels whose meters are exchanged. For hdmiChannel 1 it is
    // 0xC, so index 2 feeds meter 3 and index 3 feeds meter 2. The XOR below pairs an even index
    // with the next odd one, which fits odd hdmiChannel values.
    const UInt32 swapMask = hdmiChannel != 0 ? 3u << (hdmiChannel + 1) : 0;
    const UInt8* samples = inputBuffer + size_t(kInputFrameBytes) * first + kInputHeaderBytes;
    for (UInt32 k = 0; k < kChannels; k++)
    {
        const UInt32 b = (swapMask >> k) & 1;
        if (k < 8)
            fLevel[k ^ b].ScanInput(samples + 3 * k, n);
        else
            fInputPresent[(k - 8) ^ b].ScanInput(samples + 3 * k, n);
    }
}

void LevelMeters::ScanOutput(const float* mix, UInt32 firstChannel, UInt32 channels, UInt32 first,
                             UInt32 count, UInt64 now, UInt32 currentFrame, UInt32 period)
{
    if (firstChannel == 0 || firstChannel + channels - 1 > kChannels)
        return;
    for (UInt32 c = 0; c < channels; c++)
    {
        for (UInt32 i = first; i < first + count; i++)
        {
            if (std::fabs(mix[size_t(i) * channels + c]) < kPresentThreshold)
                continue;
            SInt64 ahead = SInt64(i) - SInt64(currentFrame);
            // A frame at or behind the current one is played on the next pass through the buffer.
            if (ahead <= 0)
                ahead += kFramesPerBuffer;
            // The period is the time of one whole buffer; multiplying before dividing keeps the
            // fraction.
            const UInt64 t = now + UInt64(ahead) * period / kFramesPerBuffer;
            if (fLock)
                IOLockLock(fLock);
            fOutputPresent[firstChannel - 1 + c].SetSignalPresent(now, t);
            if (fLock)
                IOLockUnlock(fLock);
            break;
        }
    }
}

void LevelMeters::GetMeterBits(LevelMeterMessage& message, UInt64 now)
{
    memset(message.bytes, 0, sizeof message.bytes);
    // Each byte holds two level codes, the even-indexed meter in the low nibble: codes 2 and 4 in
    // meters 0 and 1 give 0x42. Byte 7 stays zero.
    for (int i = 0; i < 4; i++)
        message.bytes[i] = UInt8(fLevel[2 * i + 1].GetValue() << 4 | fLevel[2 * i].GetValue());
    for (int k = 0; k < 8; k++)
        if (fInputPresent[k].GetValue())
            message.bytes[5] |= UInt8(1 << k);
    if (fLock)
        IOLockLock(fLock);
    for (int k = 0; k < 8; k++)
    {
        if (fOutputPresent[k].GetValue(now))
            message.bytes[4] |= UInt8(1 << k);
        if (fOutputPresent[k + 8].GetValue(now))
            message.bytes[6] |= UInt8(1 << k);
    }
    if (fLock)
        IOLockUnlock(fLock);
}

} // namespace PCIVideo
