#include "PCIVideoAVSync.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kBufferFrames = 4096;
}

DelayLine::DelayLine(int size, int readPosition) : fSize(size > 0 ? size : 0), fRead(0)
{
    if (fSize > 0)
        fBuffer = static_cast<float*>(calloc(size_t(fSize) * 2, sizeof(float)));
    fRead = fSize > 0 ? Mod(readPosition) : 0;
}

DelayLine::~DelayLine()
{
    free(fBuffer);
}

int DelayLine::Mod(long v) const
{
    long m = v % fSize;
    return int(m < 0 ? m + fSize : m);
}

int DelayLine::GetDelay() const
{
    return fBuffer ? Mod(long(fWrite) - fRead) : 0;
}

void DelayLine::SetDelay(int d)
{
    if (!fBuffer)
        return;
    int most = fSize - kBufferFrames;
    if (most < 0)
        most = 0;
    if (d < 0)
        d = 0;
    if (d > most)
        d = most;
    fRead = Mod(long(fWrite) - d);
}

void DelayLine::BackUpToCheckPoint(int p)
{
    if (!fBuffer)
        return;
    p = Mod(p);
    fToMix = Mod(long(fWrite) - p);
    fWrite = p;
}

template <typename F> void DelayLine::Transfer(int& position, int n, F&& piece)
{
    if (!fBuffer || n <= 0)
        return;
    int done = 0;
    while (done < n)
    {
        const int run = n - done < fSize - position ? n - done : fSize - position;
        piece(fBuffer + 2 * size_t(position), done, run);
        done += run;
        position += run;
        if (position == fSize)
            position = 0;
    }
}

void DelayLine::CopyIn(const float* src, int n)
{
    Transfer(fWrite, n,
             [&](float* at, int done, int run) { memcpy(at, src + 2 * done, sizeof(float) * 2 * run); });
}

void DelayLine::CopyInZeroes(int n)
{
    Transfer(fWrite, n, [&](float* at, int, int run) { memset(at, 0, sizeof(float) * 2 * run); });
}

void DelayLine::CopyOut(float* dst, int n)
{
    Transfer(fRead, n,
             [&](float* at, int done, int run) { memcpy(dst + 2 * done, at, sizeof(float) * 2 * run); });
}

void DelayLine::MixIn(const float* src, int n)
{
    Transfer(fWrite, n,
             [&](float* at, int done, int run)
             { PCIVideoAVSync::MixSamples(at, src, 0, UInt32(done), UInt32(run)); });
    if (fBuffer && n > 0)
        fToMix = fToMix > n ? fToMix - n : 0;
}

namespace PCIVideoAVSync
{
void MixSamples(float* dst, const float* src, UInt32 dstFrame, UInt32 srcFrame, UInt32 frames)
{
    float* d = dst + 2 * size_t(dstFrame);
    const float* s = src + 2 * size_t(srcFrame);
    for (size_t i = 0; i < 2 * size_t(frames); i++)
        d[i] += s[i];
}

void SendSyncPattern(const UInt8* pattern, size_t length, UInt32& index, float* buffer, UInt32 count)
{
    if (!pattern || !IsValidSyncPattern(length))
        return;
    const size_t words = length / 4;
    for (UInt32 i = 0; i < count; i++)
    {
        if (index >= words)
            index = 0;
        memcpy(&buffer[2 * size_t(i)], pattern + 4 * size_t(index), 4);
        memcpy(&buffer[2 * size_t(i) + 1], pattern + 4 * size_t(index), 4);
        index++;
    }
    if (index >= words)
        index = 0;
}

UInt32 VideoFrameSamples(UInt32 nsPerFrame, UInt32 rate)
{
    return UInt32(UInt64(nsPerFrame) * rate / 1000000000ULL);
}

bool FindTargetFrame(bool input, UInt32 first, UInt32 count, UInt64 now, UInt32 current, UInt32 period,
                     int inputDelay, UInt64 frame1Time, UInt32& n)
{
    n = 0;
    if (period == 0)
        return false; // no buffer boundary yet: the engine's position means nothing
    const SInt64 d = SInt64(first) - SInt64(current);
    SInt64 f;
    if (input)
        f = (d < 0 ? d : d - kBufferFrames) - inputDelay;
    else
        f = d > 0 ? d : d + kBufferFrames;
    const SInt64 t0 = SInt64(now) + f * SInt64(period) / kBufferFrames;
    const SInt64 end = t0 + SInt64(count) * SInt64(period) / kBufferFrames;
    if (end < SInt64(frame1Time))
        return false;
    SInt64 at = (SInt64(frame1Time) - t0) * kBufferFrames / SInt64(period);
    if (at < 0)
        at = 0;
    if (at > SInt64(count))
        at = count;
    n = UInt32(at);
    return true;
}
} // namespace PCIVideoAVSync
