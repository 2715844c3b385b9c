/*
 * Turns a polled byte stream into meter values in the device model. UpdateLevelMeters drains the
 * waiting packets, hunts for a run of 0xFF bytes, collects the frame behind it and calls
 * CompleteFrame, which rebuilds the float words and has BroadcastLevelMeters scale and store them.
 * The sync state, write position and count of bytes still needed carry a frame across packets and
 * polls, so they must change together. When no data has come for a while, BroadcastAllClear sets
 * the meters to zero.
 */
#include "links/LevelMeterSubsystemFX.h"

#include "links/ChannelEnabledMap.h"
#include "model/Device.h" // IsRight: an odd channel
#include "model/MixerMath.h"
#include "model/Value.h"

#include "UI/AbsoluteTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Keeps the bytes gathered so far between calls of SetOneFloat. There is one word for all callers,
// so the four bytes of one float must arrive before those of the next.
uint32_t gScratchWord = 0;

// A value the model lacks counts as off.
bool IsOn(Value* v)
{
    return v && v->GetHardwareValue() != 0.0f;
}

// Stores and shows a meter value the model has; false when it has none.
bool Store(Value* v, float value)
{
    if (!v)
        return false;
    v->SetHardwareValue(value, 0);
    v->BroadcastToViews();
    return true;
}
} // namespace

// Places the byte by the low two bits of its position, lowest byte first: position 6 gives 6 & 3 =
// 2, a shift of 16. The float is written on every call but is complete only once all four
// positions have been supplied.
void SetOneFloat(float& out, int position, unsigned char byte)
{
    const int shift = (position & 3) * 8;
    gScratchWord = (gScratchWord & ~(0xFFu << shift)) | (uint32_t(byte) << shift);
    std::memcpy(&out, &gScratchWord, sizeof out);
}

LevelMeterSubsystemFX::LevelMeterSubsystemFX(CoreDeviceClient* client, Device* device, ChannelEnabledMap* map)
    : fClient(client), fDevice(device), fMap(map), fClock(&Zorbine::GetAbsoluteTime)
{
    ClearBuffers();
    fFrameLength = fMap ? fMap->GetLevelMeterIndices().GetNumMeterBytes() : 0;
    fBytesStillNeeded = fFrameLength;
}

void LevelMeterSubsystemFX::ClearBuffers()
{
    std::memset(fFrameBuffer, 0, sizeof fFrameBuffer);
    std::fill(std::begin(fMeterWords), std::end(fMeterWords), 0.0f);
    std::fill(std::begin(fPeakHold), std::end(fPeakHold), 0.0f);
    std::fill(std::begin(fMixInputPeakHold), std::end(fMixInputPeakHold), 0.0f);
}

void LevelMeterSubsystemFX::SetSampleRateMultiplier(VardexFX::SampleRateMult mult)
{
    // The enum's own value serves as the multiplier, and anything other than 2x or 4x counts as 1.
    fMultiplier =
        (mult == VardexFX::kSampleRateMult2x || mult == VardexFX::kSampleRateMult4x) ? int(mult) : 1;
    ClearBuffers();
    fFrameLength = fMap ? fMap->GetLevelMeterIndices().GetNumMeterBytes() : 0;
    fBytesStillNeeded = FrameStreamBytes();
    // A frame being collected was laid out for the old multiplier: give it up, so that it can
    // never run past the frame buffer.
    fSyncState = 0;
    fFFCount = 0;
    fWritePosition = 0;
    fPhase = 0;
}

void LevelMeterSubsystemFX::MakeRequest()
{
    // The polling loop ends on a count of zero, so a fetch that leaves the results untouched must
    // not find the previous count here.
    fResults.fCount = 0;
    if (fBytesStillNeeded > 256)
    {
        // Only the last piece of a frame asks for the padding to be discarded, since dropping
        // bytes earlier would tear a hole in the frame. With 600 bytes needed, the requests are
        // 256, 256 and then 88 with the discard.
        fRequest.fBytesWanted = 256;
        fRequest.fDiscardAfterRead = 0;
    }
    else
    {
        fRequest.fBytesWanted = uint32_t(std::max(fBytesStillNeeded, 0));
        fRequest.fDiscardAfterRead = uint32_t(fMultiplier * fMap->GetLevelMeterIndices().GetNumPadBytes());
    }
}

void LevelMeterSubsystemFX::UpdateLevelMeters()
{
    if (!fClient || !fDevice || !fMap)
        return;
    // The test uses the largest multiplier, 4, so a layout that passes fits the frame buffer at
    // each sample rate.
    if (4 * fMap->GetLevelMeterIndices().GetMaxNumNonPadBytes() > kFrameBufferBytes)
        return;
    MakeRequest();
    fClient->GetNextLevelMeterPacket(&fRequest, &fResults);
    int packets = 0;
    while (fResults.fCount != 0)
    {
        ++packets;
        const int n = int(std::min<uint32_t>(fResults.fCount, sizeof fResults.fData));
        if (fSyncState != 2)
        {
            for (int i = 0; i < n; ++i)
            {
                const uint8_t byte = fResults.fData[i];
                // Once a run has begun, only the bytes at phase 0 are examined, one in every
                // fMultiplier. While hunting in state 0 each byte is examined, and the first 0xFF
                // sets the phase that the rest of the run is measured from.
                if (fSyncState == 0 || fPhase == 0)
                {
                    if (byte == 0xFF)
                    {
                        ++fFFCount;
                        if (fSyncState == 0)
                            fPhase = 0;
                        fSyncState = 1;
                    }
                    else
                    {
                        fSyncState = 0;
                        fFFCount = 0;
                        fWritePosition = 0;
                    }
                }
                fPhase = (fPhase + 1) % fMultiplier;
                // Waiting for phase 0 also consumes the repeats of the eighth marker. At
                // multiplier 2 the eighth 0xFF is counted at the fifteenth byte of the run, and
                // the frame begins after the sixteenth.
                if (fFFCount == 8 && fPhase == 0)
                {
                    fSyncState = 2;
                    fFFCount = 0;
                    // The rest of the packet begins the frame; never more than the frame holds.
                    const int rest = std::min(n - 1 - i, FrameStreamBytes());
                    std::memcpy(fFrameBuffer, fResults.fData + i + 1, size_t(rest));
                    fWritePosition = rest;
                    fBytesStillNeeded = FrameStreamBytes() - rest;
                    if (fBytesStillNeeded == 0)
                        CompleteFrame();
                    break;
                }
            }
        }
        else if (n < fBytesStillNeeded)
        {
            // Here n is below what the frame still needs, so the copy cannot run past the frame's
            // end.
            std::memcpy(fFrameBuffer + fWritePosition, fResults.fData, size_t(n));
            fWritePosition += n;
            fBytesStillNeeded -= n;
        }
        else
        {
            // Only the bytes the frame still needs go into the buffer.
            std::memcpy(fFrameBuffer + fWritePosition, fResults.fData, size_t(fBytesStillNeeded));
            CompleteFrame();
        }
        MakeRequest();
        fClient->GetNextLevelMeterPacket(&fRequest, &fResults);
    }
    const double now = fClock();
    // The last data time is not renewed by clearing, so the zeros are stored again on each poll
    // until packets return.
    if (packets > 0)
        fLastDataTime = now;
    else if (now - fLastDataTime > kClearAfterSeconds)
        BroadcastAllClear();
}

void LevelMeterSubsystemFX::CompleteFrame()
{
    // State 1 with a marker count of zero expects the next run to start at once; a first byte
    // other than 0xFF falls back to the hunt in state 0.
    fSyncState = 1;
    fWritePosition = 0;
    fPhase = 0;
    fBytesStillNeeded = FrameStreamBytes();
    const int words = std::min(fFrameLength / 4, int(kMaxWords));
    const int c = fMultiplier;
    for (int w = 0; w < words; ++w)
    {
        // Each word is spread over 4 x c stream bytes and only every c-th byte is taken. At c = 2,
        // word 3 starts at byte 24 and uses bytes 24, 26, 28 and 30.
        const uint8_t* b = fFrameBuffer + size_t(4 * w * c);
        // Assembling the word by shifts makes the lowest byte come first whatever the byte order
        // of the host.
        const uint32_t bits =
            uint32_t(b[0]) | uint32_t(b[c]) << 8 | uint32_t(b[2 * c]) << 16 | uint32_t(b[3 * c]) << 24;
        std::memcpy(&fMeterWords[w], &bits, sizeof bits);
    }
    BroadcastLevelMeters();
}

// Takes a word index, not a byte offset. An index outside the table reads as 0, so callers may
// pass a layout offset unchecked.
float LevelMeterSubsystemFX::Word(int offset) const
{
    return offset >= 0 && offset < kMaxWords ? fMeterWords[offset] : 0.0f;
}

// Returns the held peak and stores a decayed one for the next frame. A peak of 1.0 returns 1.0 and
// leaves 0.955; a silent frame then returns 0.955 and leaves about 0.912. The decay runs per call,
// so each hold slot must be used only once per frame.
float LevelMeterSubsystemFX::PeakWithHold(float& hold, float v) const
{
    const float p = std::max(hold, v);
    const float product = p * 0.96f;
    hold = float(double(product) - 0.005);
    return p;
}

float LevelMeterSubsystemFX::Rms(float meanSquare)
{
    // The negated comparison is true for a NaN as well, which a plain "greater than 16" would let
    // through. The result therefore lies between 0 and 4.
    if (!(meanSquare <= 16.0f))
        meanSquare = 16.0f; // also not a number
    if (meanSquare < 0.0f)
        meanSquare = 0.0f;
    return std::sqrt(meanSquare);
}

bool LevelMeterSubsystemFX::SetInputLevelMeterValue(unsigned long input, unsigned long page,
                                                    unsigned long param, float value)
{
    return Store(fDevice->GetInputChannelValueByName(input, page, param), value);
}

bool LevelMeterSubsystemFX::SetBusInputLevelMeterValue(unsigned long bus, unsigned long input,
                                                       unsigned long param, float value)
{
    return Store(fDevice->GetBusInputChannelValueByName(bus, input, param), value);
}

bool LevelMeterSubsystemFX::SetMixBusLevelMeterValue(unsigned long bus, unsigned long page,
                                                     unsigned long param, float value)
{
    return Store(fDevice->GetMixBusValueByName(bus, page, param), value);
}

bool LevelMeterSubsystemFX::SetOutputLevelMeterValue(unsigned long output, unsigned long page,
                                                     unsigned long param, float value)
{
    return Store(fDevice->GetOutputChannelValueByName(output, page, param), value);
}

namespace
{
// Looks up and stores the values of one direction's channels.
struct ChannelSide
{
    Device* device;
    bool isOutput;
    Value* Get(unsigned long channel, unsigned long page, unsigned long param) const
    {
        return isOutput ? device->GetOutputChannelValueByName(channel, page, param)
                        : device->GetInputChannelValueByName(channel, page, param);
    }
};
} // namespace

// Expects a freshly decoded frame and runs once for each, because every pass also decays the peak
// holds. Inputs come first, then their share in each mix, the mix buses and the outputs.
void LevelMeterSubsystemFX::BroadcastLevelMeters()
{
    const VardexFX::LevelMeterIndicesBase& layout = fMap->GetLevelMeterIndices();
    bool stereo[kMaxChannels];
    for (unsigned long i = 0; i < kMaxChannels; ++i)
        stereo[i] = fClient->IsInputInStereoPair(i);
    const unsigned long inputs = std::min<unsigned long>(fClient->GetInputCount(), kMaxChannels);

    auto set = [this](bool isOutput, unsigned long ch, unsigned long page, unsigned long param, float v)
    {
        return isOutput ? SetOutputLevelMeterValue(ch, page, param, v)
                        : SetInputLevelMeterValue(ch, page, param, v);
    };
    // The compressor and leveler meters of channel k, whose enables and gain words are those of
    // channel source (the even channel of a pair).
    auto dynamics = [&](bool isOutput, unsigned long k, unsigned long source, int levelOffset, int gainOffset,
                        int levelerOffset)
    {
        const ChannelSide side{fDevice, isOutput};
        // The switch on page 9 gates both processors: with it off, compressor and leveler show
        // zero whatever their own switches say.
        const bool on = IsOn(side.Get(source, 9, 1));
        const bool compressor = on && IsOn(side.Get(source, 10, 1));
        const bool leveler = on && IsOn(side.Get(source, 11, 1));
        const float level = compressor ? Rms(Word(levelOffset)) : 0.0f;
        const float gain = Word(gainOffset);
        const bool levelStored = set(isOutput, k, 10, 9, level);
        // The gain word is a factor, while the meter shows the reduction: a gain of 0.75 is stored
        // as 0.25. With the compressor off the word is ignored.
        const bool gainStored = set(isOutput, k, 10, 13, compressor ? 1.0f - gain : 0.0f);
        if (levelStored && gainStored && compressor)
        {
            Value* threshold = side.Get(source, 10, 2);
            Value* ratio = side.Get(source, 10, 3);
            Value* trim = side.Get(source, 10, 6);
            if (threshold && ratio && trim)
            {
                // The level after the compressor is not read from the frame but worked out from
                // the input level, the current gain and the makeup gain that the settings imply.
                const float makeup = DecibelToLinear(CompressorDecibelMakeupGain(
                    threshold->GetHardwareValue(), ratio->GetHardwareValue(), trim->GetHardwareValue()));
                set(isOutput, k, 10, 10, level * gain * makeup);
            }
        }
        else
        {
            set(isOutput, k, 10, 10, 0.0f);
        }
        set(isOutput, k, 11, 5, leveler ? 1.0f - Word(levelerOffset) : 0.0f);
    };

    // Inputs.
    for (unsigned long k = 0; k < inputs; ++k)
    {
        // The right channel of a pair takes its switches, settings and gain words from the left
        // one, but keeps its own level word.
        const unsigned long d = (stereo[k] && IsRight(uint32_t(k))) ? k - 1 : k;
        const bool analog = fDevice->IsIOAnalog(k, false);
        auto floor = [analog](float v) { return analog && v <= kAnalogNoiseFloor ? 0.0f : v; };
        auto peak = [&](int offset)
        {
            if (offset < 0 || offset >= kMaxWords)
                return 0.0f;
            // The noise floor is applied before the hold, so idle analog noise cannot refresh a
            // decaying peak. The mix meters further down read the words without this floor.
            return PeakWithHold(fPeakHold[offset], floor(fMeterWords[offset]));
        };
        auto rms = [&](int offset)
        { return offset < 0 || offset >= kMaxWords ? 0.0f : floor(Rms(Word(offset))); };
        SetInputLevelMeterValue(k, 0, 29, Word(layout.InputClipIndicatorOffset(int(k))));
        SetInputLevelMeterValue(k, 0, 25, peak(layout.PreFXInputPeakOffset(int(k))));
        SetInputLevelMeterValue(k, 0, 27, rms(layout.PreFXInputRmsOffset(int(k))));
        SetInputLevelMeterValue(k, 0, 26, peak(layout.PostFXInputPeakOffset(int(k))));
        SetInputLevelMeterValue(k, 0, 28, rms(layout.PostFXInputRmsOffset(int(k))));
        dynamics(false, k, d, layout.InputCompressorInputLevelOffset(int(k)),
                 layout.InputCompressorGainOffset(int(d)), layout.InputLevelerGainOffset(int(d)));
    }

    // Each input's contribution to each mix.
    auto usable = [](int offset) { return offset >= 0 && offset < kMaxWords; };
    for (unsigned long b = 0; inputs > 0 && b < kMixBuses; ++b)
    {
        bool soloInMix = false;
        // One soloed input is enough, as the flag only tells the gain functions that a solo is
        // active in this mix. The right side of a pair is skipped because the left one carries the
        // pair's solo.
        for (unsigned long i = 0; i < inputs && !soloInMix; ++i)
        {
            if (int(i) >= fMap->GetInputCount() || fMap->GetInputPair(int(i / 2)) == -1)
                continue;
            if (stereo[i] && IsRight(uint32_t(i)))
                continue;
            soloInMix = IsOn(fDevice->GetBusInputChannelValueByName(b, i, 1));
        }
        for (unsigned long j = 0; j < inputs;)
        {
            auto cross = [&](unsigned long input, unsigned long param)
            { return fDevice->GetBusInputChannelValueByName(b, input, param); };
            Value* mute = cross(j, 2);
            Value* solo = cross(j, 1);
            Value* fader = cross(j, 4);
            if (!stereo[j])
            {
                Value* pan = cross(j, 3);
                if (mute && solo && fader && pan)
                {
                    const int p = layout.PostFXInputPeakOffset(int(j));
                    const int r = layout.PostFXInputRmsOffset(int(j));
                    float shownPeak = 0.0f;
                    float shownRms = 0.0f;
                    if (usable(p) && usable(r))
                    {
                        float gL = 0.0f;
                        float gR = 0.0f;
                        ComputeMonoMixGains(IsOn(mute), IsOn(solo), soloInMix, fader->GetHardwareValue(),
                                            IsRight(uint32_t(j)) ? -1.0f : 1.0f, gL, gR);
                        // Each mix and input has a hold slot of its own, apart from the input's
                        // own hold, since the same peak is scaled differently in each mix.
                        shownPeak =
                            PeakWithHold(fMixInputPeakHold[b * kMaxChannels + j], (gL + gR) * Word(p));
                        shownRms = (gL + gR) * Rms(Word(r));
                    }
                    SetBusInputLevelMeterValue(b, j, 10, shownPeak);
                    SetBusInputLevelMeterValue(b, j, 11, shownRms);
                }
                ++j;
                continue;
            }
            const unsigned long i = j;
            // The index moves on before the checks below, so a pair with missing values is skipped
            // rather than visited forever.
            j += 2;
            Value* preference = cross(i, 7);
            Value* balance = cross(i, 5);
            Value* width = cross(i, 6);
            // The second test keeps the right channel inside the hold table, which has
            // kMaxChannels slots per mix.
            if (!(mute && solo && fader && preference && balance && width) || i + 1 >= kMaxChannels)
                continue;
            const int pL = layout.PostFXInputPeakOffset(int(i));
            const int pR = layout.PostFXInputPeakOffset(int(i + 1));
            const int rL = layout.PostFXInputRmsOffset(int(i));
            const int rR = layout.PostFXInputRmsOffset(int(i + 1));
            float out[4] = {0, 0, 0, 0};
            if (usable(pL) && usable(pR) && usable(rL) && usable(rR))
            {
                float g1 = 0, g2 = 0, g3 = 0, g4 = 0;
                // The pair's own law: balance when its preference says so, else width (the default).
                ComputeStereoMixGains(IsOn(mute), IsOn(solo), soloInMix, fader->GetHardwareValue(),
                                      preference->GetHardwareValue() == 1.0f, balance->GetHardwareValue(),
                                      width->GetHardwareValue(), g1, g2, g3, g4);
                const float PL = Word(pL), PR = Word(pR), RL = Rms(Word(rL)), RR = Rms(Word(rR));
                // g1 and g2 carry each side straight through, while g3 feeds left into right and
                // g4 right into left. With all four at 0.5, both sides show half the sum of PL and
                // PR.
                out[0] = PeakWithHold(fMixInputPeakHold[b * kMaxChannels + i], PL * g1 + PR * g4);
                out[1] = PeakWithHold(fMixInputPeakHold[b * kMaxChannels + i + 1], PL * g3 + PR * g2);
                out[2] = RL * g1 + RR * g4;
                out[3] = RL * g3 + RR * g2;
            }
            SetBusInputLevelMeterValue(b, i, 10, out[0]);
            SetBusInputLevelMeterValue(b, i + 1, 10, out[1]);
            SetBusInputLevelMeterValue(b, i, 11, out[2]);
            SetBusInputLevelMeterValue(b, i + 1, 11, out[3]);
        }
    }

    // Mix buses.
    for (unsigned long b = 0; b < kMixBuses; ++b)
    {
        Value* mute = fDevice->GetMixBusValueByName(b, 0, 2);
        Value* fader = fDevice->GetMixBusValueByName(b, 0, 3);
        if (!mute || !fader)
            continue;
        // The frame's mix words are scaled by the bus fader here. The gain is applied before the
        // hold, so after a fader is pulled down the old peak still takes some frames to fall.
        const float g = ComputeFader(IsOn(mute), fader->GetHardwareValue());
        for (unsigned long side = 0; side < 2; ++side)
        {
            // The layout counts mix sides in one row, two per bus: the right side of bus 3 is 7.
            // Its peak goes to parameter 5 and its RMS to 7.
            const int mix = int(2 * b + side);
            const int p = layout.MixPeakOffset(mix);
            SetMixBusLevelMeterValue(b, 0, 4 + side,
                                     usable(p) ? PeakWithHold(fPeakHold[p], g * fMeterWords[p]) : 0);
            const int r = layout.MixRmsOffset(mix);
            SetMixBusLevelMeterValue(b, 0, 6 + side, usable(r) ? Rms(fMeterWords[r]) * g : 0);
        }
    }

    // Outputs.
    for (unsigned long k = 0; k < kMaxChannels; ++k)
    {
        // Clearing the lowest bit gives the even channel of the pair. Unlike the inputs, outputs
        // take their dynamics from it without asking whether the pair is linked.
        const unsigned long q = k & ~1ul;
        const int p = layout.OutputPeakOffset(int(k));
        SetOutputLevelMeterValue(k, 0, 12, usable(p) ? PeakWithHold(fPeakHold[p], fMeterWords[p]) : 0);
        const int r = layout.OutputRmsOffset(int(k));
        SetOutputLevelMeterValue(k, 0, 13, usable(r) ? Rms(fMeterWords[r]) : 0);
        dynamics(true, k, q, layout.OutputCompressorInputLevelOffset(int(k)),
                 layout.OutputCompressorGainOffset(int(q)), layout.OutputLevelerGainOffset(int(q)));
    }
}

// Writes zero to the same meters that BroadcastLevelMeters fills, so a meter added there needs an
// entry here or it will freeze at its last value. The peak holds are left alone, and the next
// frame resumes from them.
void LevelMeterSubsystemFX::BroadcastAllClear()
{
    const unsigned long inputs = std::min<unsigned long>(fClient->GetInputCount(), kMaxChannels);
    static constexpr unsigned long kChannelMeters[][2] = {{0, 29}, {0, 25},  {0, 27},  {0, 26}, {0, 28},
                                                          {10, 9}, {10, 13}, {10, 10}, {11, 5}};
    for (unsigned long k = 0; k < inputs; ++k)
        for (auto const& m : kChannelMeters)
            SetInputLevelMeterValue(k, m[0], m[1], 0.0f);
    for (unsigned long b = 0; b < kMixBuses; ++b)
        for (unsigned long i = 0; i < inputs; ++i)
        {
            SetBusInputLevelMeterValue(b, i, 10, 0.0f);
            SetBusInputLevelMeterValue(b, i, 11, 0.0f);
        }
    for (unsigned long b = 0; b < kMixBuses; ++b)
        for (unsigned long param = 4; param <= 7; ++param)
            SetMixBusLevelMeterValue(b, 0, param, 0.0f);
    static constexpr unsigned long kOutputMeters[][2] = {{0, 12},  {0, 13},  {10, 9},
                                                         {10, 13}, {10, 10}, {11, 5}};
    for (unsigned long k = 0; k < kMaxChannels; ++k)
        for (auto const& m : kOutputMeters)
            SetOutputLevelMeterValue(k, m[0], m[1], 0.0f);
}
