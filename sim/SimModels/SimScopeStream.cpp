/*
 * Computes test samples directly from a frame number and packs them into fixed-size scope records.
 * Advance turns elapsed time into arrived frames, and Next hands out at most 64 of them as the
 * delivery mode allows. The count of frames taken is also the signal's frame number, so
 * consecutive records join without a gap.
 */
#include "SimModels/SimScopeStream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{
// Scaling by 2^23 instead would push +1.0 out of the 24-bit range and wrap it negative.
constexpr double kScopeFullScale = 8388607.0; // the largest positive 24-bit sample

int32_t Scaled(double x)
{
    return int32_t(std::lround(x * kScopeFullScale));
}

void ScopePutBE24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
} // namespace

// At 1000 Hz and 48000 frames a second, frame 48012 leaves a remainder of 12000, so the phase is
// 0.25.
double SimScopeSignal::Phase(uint64_t n) const
{
    // Whole-number frequencies keep whole periods exact: the remainder is taken before dividing.
    return std::fmod(frequency * double(n), sampleRate) / sampleRate;
}

int32_t SimScopeSignal::Left(uint64_t n) const
{
    switch (waveform)
    {
    case kRamp:
    {
        const uint32_t w = uint32_t(n & 0xFFFFFF);
        // Extends the 24-bit sign: 0x800000 becomes -8388608.
        return w & 0x800000 ? int32_t(w) - 0x1000000 : int32_t(w);
    }
    case kSine:
        return Scaled(amplitude * std::sin(2.0 * M_PI * Phase(n)));
    case kSquare:
        return Scaled(Phase(n) < 0.5 ? amplitude : -amplitude);
    default:
        return 0;
    }
}

int32_t SimScopeSignal::Right(uint64_t n) const
{
    if (waveform == kRamp)
    {
        // The complement stays within 24 bits where negating -8388608 would not. Frame 5 gives 5
        // on the left and -6 here.
        const uint32_t w = ~uint32_t(n) & 0xFFFFFF;
        return w & 0x800000 ? int32_t(w) - 0x1000000 : int32_t(w);
    }
    return -Left(n);
}

bool SimScopeSignal::Parse(std::string const& text)
{
    std::istringstream in(text);
    std::string word;
    if (!(in >> word))
        return false;
    // Works on a copy so that a rejected text changes nothing; an omitted amplitude keeps its
    // current value.
    SimScopeSignal s = *this;
    if (word == "ramp" || word == "silence")
        s.waveform = word == "ramp" ? kRamp : kSilence;
    else if (word == "sine" || word == "square")
    {
        s.waveform = word == "sine" ? kSine : kSquare;
        if (!(in >> s.frequency) || !(s.frequency > 0) || s.frequency > sampleRate / 2)
            return false;
        double a = s.amplitude;
        if (in >> a)
        {
            if (!(a >= 0 && a <= 1))
                return false;
            s.amplitude = a;
        }
        else if (!in.eof())
            return false;
    }
    else
        return false;
    std::string rest;
    // Reading a missing amplitude leaves the stream failed, so it must be cleared before this
    // check for extra words can mean anything.
    if (in.clear(), in >> rest)
        return false; // words after the signal
    *this = s;
    return true;
}

SimScopeSignal SimScopeSignal::FromEnvironment()
{
    SimScopeSignal s;
    if (char const* text = std::getenv("ORVO_SIM_SCOPE"))
        s.Parse(text);
    return s;
}

void SimScopePackets::Advance(double seconds)
{
    if (!(seconds > 0))
        return;
    fNow += seconds;
    // The fraction carries over: two steps of 4.8 frames deliver 4, then 5.
    fFramesDue += seconds * fSignal.sampleRate;
    const double whole = std::floor(fFramesDue);
    fArrived += uint64_t(whole);
    fFramesDue -= whole;
}

void SimScopePackets::Next(uint8_t* out)
{
    std::memset(out, 0, kRecordBytes);
    uint64_t frames = 0;
    switch (fDelivery)
    {
    case kWhole:
        frames = Waiting() >= kFramesPerRecord ? kFramesPerRecord : 0;
        break;
    case kPartial:
        frames = Waiting() < kFramesPerRecord ? Waiting() : kFramesPerRecord;
        break;
    case kBursts:
        // An open burst gives one record per call until fewer than 64 frames wait. With 200
        // waiting, that is three full records, then an empty one that closes it; the 8 left over
        // stay for a later burst.
        if (!fBurstOpen && fNow - fBurstOpenAt >= fBurstGap)
            fBurstOpen = true;
        frames = fBurstOpen && Waiting() >= kFramesPerRecord ? kFramesPerRecord : 0;
        if (fBurstOpen && frames == 0)
        {
            // The burst ends with what had arrived; the next one opens a gap later.
            fBurstOpen = false;
            fBurstOpenAt = fNow;
        }
        break;
    default:
        break;
    }
    for (uint64_t i = 0; i < frames; ++i)
    {
        // Left samples start after the 4-byte count. Right samples start at 4 + 64 x 3 = 196, even
        // in a short record.
        ScopePutBE24(out + 4 + 3 * i, fSignal.LeftWord(fTaken + i));
        ScopePutBE24(out + 196 + 3 * i, fSignal.RightWord(fTaken + i));
    }
    fTaken += frames;
    uint32_t count = uint32_t(frames * 3);
    // Empty records keep a count of 0 even when an override is set.
    if (fCountOverride != 0 && frames != 0)
        count = fCountOverride;
    std::memcpy(out, &count, sizeof count);
}
