/*
 * Converts between the card's packed 24-bit samples and interleaved floats, turns elapsed time
 * into a sample position, and formats the names published for streams. PositionAt interpolates
 * from the last boundary using a period such as ChoosePeriod returns. The functions keep no state:
 * callers supply the buffers, the offsets and the boundary time.
 */
#include "PCIVideoAudioSamples.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace PCIVideoAudio
{
int SampleRateToIndex(UInt32 rate)
{
    for (int i = 0; i < 4; i++)
        if (kRates[i] == rate)
            return i;
    return -1;
}

UInt32 NominalPeriodNs(UInt32 rate)
{
    if (rate == 0)
        return 0;
    return UInt32(UInt64(kFramesPerBuffer) * 1000000000ULL / rate);
}

UInt32 ChoosePeriod(UInt64 measured, UInt32 nominal)
{
    // Subtracting the smaller from the larger avoids unsigned wrap. With a nominal 85333333 the
    // limit is 666666 ns, so 85900000 is used as measured and 86000000 falls back to nominal.
    const UInt64 diff = measured > nominal ? measured - nominal : nominal - measured;
    if (diff >= nominal / 128)
        return nominal;
    return UInt32(measured);
}

UInt32 PositionAt(UInt64 now, UInt64 lastBoundary, UInt32 period, UInt32& frame)
{
    frame = 0;
    if (period == 0)
        return 0; // no boundary has been seen yet
    // A time before the boundary (a reader racing the timer) counts as the boundary itself.
    const UInt64 elapsed = now > lastBoundary ? now - lastBoundary : 0;
    // The added buffer makes the last boundary itself count as one. At a period of 85333333 ns,
    // 100000000 ns elapsed is 4800 frames, so d is 8896: frame 704, count 2.
    const UInt64 d = elapsed * kFramesPerBuffer / period + kFramesPerBuffer;
    frame = UInt32(d % kFramesPerBuffer);
    return UInt32(d / kFramesPerBuffer);
}

void FloatToSample(float s, UInt8* out)
{
    SInt32 v;
    if (std::isnan(s))
        v = 0;
    else
    {
        const double x = double(s) * 2147483648.0;
        // The limit is 0x7FFFFF00, the largest value whose low byte is zero, so 1.0 is clamped
        // while -1.0 converts exactly. Converting an out-of-range float or NaN to an integer would
        // be undefined.
        if (x > 2147483392.0)
            v = 0x7FFFFF00;
        else if (x < -2147483648.0)
            v = SInt32(0x80000000u);
        else
            v = SInt32(x);
    }
    out[0] = UInt8(UInt32(v) >> 24);
    out[1] = UInt8(UInt32(v) >> 16);
    out[2] = UInt8(UInt32(v) >> 8);
}

void ConvertInputPair(const UInt8* buffer, UInt32 frameBytes, UInt32 pairOffset, UInt32 first, UInt32 count,
                      bool swap, float* out)
{
    const int l = swap ? 1 : 0;
    UInt32 frame = first % kFramesPerBuffer;
    for (UInt32 i = 0; i < count; i++)
    {
        const UInt8* s = buffer + size_t(frame) * frameBytes + pairOffset;
        out[2 * i + l] = SampleToFloat(s);
        out[2 * i + 1 - l] = SampleToFloat(s + 3);
        if (++frame == kFramesPerBuffer)
            frame = 0;
    }
}

void ClipOutputPair(const float* mix, UInt8* buffer, UInt32 frameBytes, UInt32 pairOffset, UInt32 first,
                    UInt32 count)
{
    for (UInt32 i = 0; i < count; i++)
    {
        UInt8* s = buffer + size_t(first + i) * frameBytes + pairOffset;
        // The mix is indexed by the same frame number as the DMA buffer, not from 0.
        FloatToSample(mix[2 * (first + i)], s);
        FloatToSample(mix[2 * (first + i) + 1], s + 3);
    }
}

void EraseOutputPair(UInt8* buffer, UInt32 frameBytes, UInt32 pairOffset, UInt32 first, UInt32 count)
{
    UInt8* s = buffer + size_t(first) * frameBytes + pairOffset;
    // Only this pair's 6 bytes are cleared in a frame, leaving the other channels as they are.
    for (UInt32 i = 0; i < count; i++, s += frameBytes)
        memset(s, 0, 6);
}

void ConvertFramesToFloat(const UInt8* in, UInt32 channels, UInt32 count, float* out)
{
    const size_t n = size_t(channels) * count;
    for (size_t i = 0; i < n; i++)
        out[i] = SampleToFloat(in + 3 * i);
}

void ConvertFramesFromFloat(const float* in, UInt32 channels, UInt32 count, UInt8* out)
{
    const size_t n = size_t(channels) * count;
    for (size_t i = 0; i < n; i++)
        FloatToSample(in[i], out + 3 * i);
}

void StreamDescriptionText(char* out, size_t size, const char* category, int first)
{
    snprintf(out, size, "%s %d-%d", category, first, first + 1);
}

void ChannelKey(char* out, size_t size, bool input, UInt32 id)
{
    snprintf(out, size, input ? "InputChannel%u" : "OutputChannel%u", unsigned(id));
}

void ChannelNameText(char* out, size_t size, const char* category, int number)
{
    snprintf(out, size, "%s %d", category, number);
}

void ChannelNumberText(char* out, size_t size, int number)
{
    snprintf(out, size, "%d", number);
}

void UniqueIDText(char* out, size_t size, UInt32 uniqueID)
{
    // The full text needs nine bytes with its terminator; snprintf cuts it short in a smaller
    // buffer.
    snprintf(out, size, "%08X", unsigned(uniqueID));
}
} // namespace PCIVideoAudio
