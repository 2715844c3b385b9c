/*
 * Ties time-code output and input to the device's settings. Setters pass output values straight to
 * fGenerator, while rate and source changes for fReader only raise fParametersDirty, which
 * UpdateSlaveParameters later takes and applies. Generate runs once per buffer: it decides from
 * the mode, the transport and the pending flag whether to start, go on or stay silent, then writes
 * to the analog or the dedicated output. Incoming edges go through HandleEdge, and AdvanceTime
 * moves the reader's clock, both reducing oversampled rates to the base rate. The settings are
 * saved to and restored from a "SMPTE" dictionary.
 */
#include "engine/SmpteManager.h"

#include <algorithm>

#include "engine/OutputBuffer.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"

namespace
{
constexpr UInt32 kGestaltDedicatedTimeCode = 5;
// The generator multiplies by the level and shifts right by 16, so 0x4000 peaks at about a quarter
// of full scale.
constexpr long kDefaultOutputLevel = 0x4000;
// A time-code input with its own edge times reads edges later than the analog filter does.
constexpr int kAnalogSampleOffset = 17;
constexpr int kDedicatedSampleOffset = -20;

// The dictionary keeps its own reference, so the one from withNumber is released here. If the
// number can't be created, the key is left out.
void PutNumber(OSDictionary* dict, const char* key, UInt64 value, unsigned bits)
{
    if (OSNumber* n = OSNumber::withNumber(value, bits))
    {
        dict->setObject(key, n);
        n->release();
    }
}

// A null dictionary, a missing key and a value of another type all give null, so callers handle
// them alike and keep their current value.
const OSNumber* GetNumber(const OSDictionary* dict, const char* key)
{
    return dict ? OSDynamicCast(OSNumber, dict->getObject(key)) : nullptr;
}
} // namespace

SmpteManager::SmpteManager(SmpteManagerServices* services) : fServices(services)
{
    // The generator runs at the manager's rate from the start: a device that starts at that rate
    // reports no change.
    fGenerator.SetSampleRate(int(fSampleRate));
    // Makes the first UpdateSlaveParameters call configure the reader.
    fParametersDirty.store(1);
    SetDefaultSettings(true);
    SetSMPTEOutputLevel(kDefaultOutputLevel);
    if (fServices && fServices->Gestalt(kGestaltDedicatedTimeCode))
    {
        fSource = fDestination = kSmpteDedicated;
        fReader.SetSampleOffset(kDedicatedSampleOffset);
    }
    else
        fReader.SetSampleOffset(kAnalogSampleOffset);
}

// With full false, the frame rate and the remembered rates stay, and only the freewheel times and
// the generator mode are reset. The fields are set directly because SetFrameRate returns early
// when nothing changes, whereas FrameRateChanged must run here in any case.
void SmpteManager::SetDefaultSettings(bool full)
{
    if (full)
    {
        fFrameRate = OrvoCoreAudio::kFrameRate30;
        fFrameFormat = OrvoCoreAudio::kFrameFormat30;
        fLast30Rate = OrvoCoreAudio::kFrameRate30;
        fLast24Rate = OrvoCoreAudio::kFrameRate24;
        fLastDropRate = OrvoCoreAudio::kFrameRate2997;
        fDropFrame = false;
        FrameRateChanged();
    }
    fFreewheelAddress = 0;
    fFreewheelClock = 0;
    PassFreewheelTimes();
    SetSMPTEGenerationMode(kSMPTEGeneratorOff);
}

UInt32 SmpteManager::SetFrameRate(UInt32 rate, UInt32 format, unsigned dropFrame)
{
    // The rate later indexes kFrameRatesActual, so out-of-range values are dropped here. The
    // result is 0 on every path and doesn't tell whether the rate was taken.
    if (rate >= 6 || format >= 4)
        return 0;
    if (rate == fFrameRate && bool(dropFrame) == fDropFrame)
        return 0;
    fFrameRate = rate;
    fFrameFormat = format;
    fDropFrame = dropFrame != 0;
    // Remembers the rate last used with each format, so that it can be saved in the preferences.
    if (format == OrvoCoreAudio::kFrameFormat30)
        fLast30Rate = rate;
    else if (format == OrvoCoreAudio::kFrameFormat24)
        fLast24Rate = rate;
    else if (format == OrvoCoreAudio::kFrameFormatDrop)
        fLastDropRate = rate;
    FrameRateChanged();
    return 0;
}

// The generator gets the new rate at once, but the reader gets it only when UpdateSlaveParameters
// finds the dirty flag. Striping stops because the generator's countdowns still belong to the old
// rate.
void SmpteManager::FrameRateChanged()
{
    fGenerator.SetFrameRate(int(kFrameRatesActual[fFrameRate]), fDropFrame,
                            int(kFrameRatesCounting[GetFrameFormat()]));
    StopStriping();
    fParametersDirty.store(1);
    if (fServices)
        fServices->SetFrameRate(fFrameRate, fFrameFormat);
}

void SmpteManager::SetLastRateFor30FrameFormat(UInt32 rate)
{
    // While the 30-frame format is in use, SetFrameRate keeps fLast30Rate itself, so this sets it
    // only from another format and only to a rate that fits.
    if (fFrameFormat != OrvoCoreAudio::kFrameFormat30 &&
        (rate == OrvoCoreAudio::kFrameRate2997 || rate == OrvoCoreAudio::kFrameRate30))
        fLast30Rate = rate;
}

void SmpteManager::SetLastRateFor24FrameFormat(UInt32 rate)
{
    if (fFrameFormat != OrvoCoreAudio::kFrameFormat24 && rate == OrvoCoreAudio::kFrameRate24)
        fLast24Rate = rate;
}

void SmpteManager::SetSampleRate(unsigned rate)
{
    if (rate == 0 || rate == fSampleRate)
        return;
    fSampleRate = rate;
    fGenerator.SetSampleRate(int(rate));
    StopStriping();
    fParametersDirty.store(1);
}

void SmpteManager::SetFreewheelAddressTime(long ms)
{
    if (SInt64(ms) == fFreewheelAddress)
        return;
    fFreewheelAddress = ms;
    PassFreewheelTimes();
}

void SmpteManager::SetFreewheelClockTime(long ms)
{
    if (SInt64(ms) == fFreewheelClock)
        return;
    fFreewheelClock = ms;
    PassFreewheelTimes();
}

// Converts milliseconds to samples at the reader's base rate, not the device rate: at 96000 with
// oversampling 2, 500 ms becomes 24000. A negative time becomes the largest count, 0x7FFFFFFF,
// which is also the cap for long times. It has to run again whenever fOversampling changes.
void SmpteManager::PassFreewheelTimes()
{
    const UInt64 r = fOversampling ? fSampleRate / fOversampling : 44100;
    auto samples = [r](SInt64 ms)
    { return ms < 0 ? 0x7FFFFFFFu : unsigned(std::min<UInt64>(r * UInt64(ms) / 1000, 0x7FFFFFFF)); };
    fReader.SetFreewheelTimes(samples(fFreewheelAddress), samples(fFreewheelClock));
    if (fFreewheelClock == 0)
        fReader.SetResetRequest();
}

void SmpteManager::SetSMPTESource(long source)
{
    if (SInt64(source) == fSource)
        return;
    fSource = source;
    ResetSlave();
}

void SmpteManager::SetSMPTEGenerationMode(UInt32 mode)
{
    if (mode > kSMPTEGeneratorFromStart || mode == fGeneratorMode)
        return;
    fGeneratorMode = mode;
    StopStriping();
}

void SmpteManager::SetSMPTEOutputLevel(long level)
{
    fOutputLevel = level;
    fGenerator.SetSMPTEOutputLevel(level);
}

// Only records the request; Generate starts the generator with the next buffer. The counted flag
// keeps a second start during striping from adding another non-audio client.
void SmpteManager::StartStriping(UInt64 start)
{
    fRestartPending = true;
    fStartSample = start;
    if (!fNonAudioClientCounted && fServices)
    {
        fServices->IncrementNonAudioUserClients();
        fNonAudioClientCounted = true;
    }
}

void SmpteManager::StopStriping()
{
    // Returning when idle lets the setters call this freely.
    if (!fStriping && !fRestartPending)
        return;
    fStriping = false;
    fRestartPending = false;
    if (fNonAudioClientCounted && fServices)
    {
        fServices->DecrementNonAudioUserClients();
        fNonAudioClientCounted = false;
    }
}

void SmpteManager::Generate(OutputBuffer* buffer, unsigned frames)
{
    const unsigned n = frames;
    if (fGeneratorMode == kSMPTEGeneratorFollowTransport && fServices)
    {
        const UInt32 transport = fServices->GetExternalTransportState();
        if (transport >= 2 && transport <= 4)
        {
            const UInt64 p = fServices->GetHardwareSampleNumber();
            const UInt64 window = 7ull * frames;
            // Subtracts the smaller from the larger, as an unsigned difference would wrap. With
            // 512 frames the window is 3584: a distance of 3000 lets the generator run on, one of
            // 4000 restarts it.
            const bool near = fStartSample >= p ? fStartSample - p <= window : p - fStartSample <= window;
            if (fStriping && near)
                fStartSample += n;
            else
            {
                fStartSample = p + n;
                fRestartPending = true;
            }
        }
        else
        {
            fStriping = false;
            fRestartPending = false;
        }
    }
    else if (fGeneratorMode == kSMPTEGeneratorFromStart && fRestartPending && fServices)
        fStartSample += UInt64(n) * (UInt64(fServices->GetLoopCount()) + 1);

    if (fRestartPending)
    {
        fGenerator.SetStartSample(fStartSample);
        fStriping = true;
        fRestartPending = false;
    }
    if (!fStriping)
    {
        if (buffer)
            buffer->SetKeepTimeCode(false, 0);
        if (fServices)
            fServices->SetGeneratorPosition(0);
        return;
    }
    if (fServices)
        fServices->SetGeneratorPosition(fGenerator.GetFrame());
    if (fServices && !fServices->CurrentlyCapableOfSMPTEGen())
        return;
    // Analog output wins if both destination bits are set. The low bits of fDestination select the
    // channel, which the services translate to a channel index; without services the number is
    // used as it is.
    if (fDestination & kSmpteAnalog)
    {
        const long channel =
            fServices ? fServices->GetSMPTEDestChannelIndex(UInt32(fDestination) & kSmpteChannelMask)
                      : long(fDestination & kSmpteChannelMask);
        fGenerator.GenerateAnalogSMPTE(buffer, n, channel);
        if (buffer)
            buffer->SetKeepTimeCode(true, SInt32(channel * 3));
        return;
    }
    if (buffer)
        buffer->SetKeepTimeCode(false, 0);
    if (fDestination & kSmpteDedicated)
        fGenerator.GenerateSMPTE(buffer, n);
}

void SmpteManager::ResetSlave()
{
    fParametersDirty.store(1);
}

void SmpteManager::UpdateSlaveParameters()
{
    // The flag is cleared before the settings are read, so a change made meanwhile raises it again
    // and is applied on the next call.
    UInt32 expected = 1;
    if (!fParametersDirty.compare_exchange_strong(expected, 0))
        return;
    // The reader works at 48 kHz or below for device rates up to 192 kHz: 192000 is divided by 4.
    fOversampling = fSampleRate <= 48000 ? 1 : fSampleRate <= 96000 ? 2 : 4;
    fSubStep = 0;
    fReader.SetSampleRate(fSampleRate / fOversampling);
    fReader.SetFrameRate(kFrameRatesActual[fFrameRate], fDropFrame, kFrameRatesCounting[GetFrameFormat()]);
    fReader.SettingsChanged();
    // Comes after fOversampling is set, since the sample counts are derived from it.
    PassFreewheelTimes();
}

void SmpteManager::HandleEdge(unsigned position, CycleTime time, unsigned span)
{
    // With oversampling only the first edge of each group of steps counts.
    if (fOversampling > 1)
    {
        if (fFirstEdgeOfGroup)
            return;
        fFirstEdgeOfGroup = true;
        // Places the edge within the whole group, which the reader sees as one sample: with
        // oversampling 4 and sub-step 2, position grows by 2 x (span >> 15) and span becomes four
        // times as long.
        position += (span >> 15) * fSubStep;
        span *= fOversampling;
    }
    fReader.HandleEdge(position, time, span);
}

// Without force, the reader advances only when a group of fOversampling steps is complete. With
// force it advances at once and the sub-step count stays as it is. Either way the next edge counts
// as the first of its group again.
void SmpteManager::AdvanceTime(bool force)
{
    if (!force)
    {
        fSubStep = (fSubStep + 1) % (fOversampling ? fOversampling : 1);
        if (fSubStep != 0)
            return;
    }
    fReader.AdvanceTime();
    fPeriodSum += fReader.GetSamplePeriod() / 2;
    ++fPeriodCount;
    fFirstEdgeOfGroup = false;
}

// In reader state 3 this gives the mean period since the previous call, otherwise the latest one.
// Reading clears the sum, so a second caller would shorten the averaging time of the first. The
// division turns the period of a base-rate sample into that of a device sample.
UInt32 SmpteManager::GetSamplePeriod()
{
    UInt64 period = fReader.GetSamplePeriod() / 2;
    if (fReader.GetState() == 3 && fPeriodCount)
        period = fPeriodSum / fPeriodCount;
    fPeriodSum = 0;
    fPeriodCount = 0;
    return UInt32(period / (fOversampling ? fOversampling : 1));
}

void SmpteManager::SavePrefs(OSDictionary* dict)
{
    if (!dict)
        return;
    OSDictionary* smpte = OSDictionary::withCapacity(9);
    if (!smpte)
        return;
    // Devices with a dedicated time-code port get their source and destination from the
    // constructor, so these aren't saved.
    const bool dedicated = fServices && fServices->Gestalt(kGestaltDedicatedTimeCode);
    if (!dedicated)
    {
        PutNumber(smpte, "Source", UInt64(fSource), 32);
        PutNumber(smpte, "Destination", UInt64(fDestination), 32);
        PutNumber(smpte, "OutputLevel", UInt64(fOutputLevel), 32);
    }
    if (fServices && fServices->SupportsPrefs())
    {
        // Negative times survive the 32-bit storage: -1 is stored as 0xFFFFFFFF, and RestorePrefs
        // casts it back through SInt32.
        PutNumber(smpte, "FreewheelAddress", UInt64(fFreewheelAddress), 32);
        PutNumber(smpte, "FreewheelClock", UInt64(fFreewheelClock), 32);
        PutNumber(smpte, "FrameRate", fFrameRate, 32);
        PutNumber(smpte, "FrameFormat", GetFrameFormat(), 32);
        PutNumber(smpte, "Last30fpsRate", fLast30Rate, 32);
        PutNumber(smpte, "SMPTEGenMode", fGeneratorMode, 32);
    }
    PutNumber(smpte, "Last24fpsRate", fLast24Rate, 32);
    // The key's spelling must stay the same here and in RestorePrefs, or saved values will no
    // longer be found.
    PutNumber(smpte, "LastDropFRameRate", fLastDropRate, 32);
    dict->setObject("SMPTE", smpte);
    smpte->release();
}

// A null or incomplete dictionary is allowed: settings without a saved value fall back to
// defaults.
void SmpteManager::RestorePrefs(const OSDictionary* dict)
{
    const OSDictionary* smpte = dict ? OSDynamicCast(OSDictionary, dict->getObject("SMPTE")) : nullptr;
    const bool dedicated = fServices && fServices->Gestalt(kGestaltDedicatedTimeCode);
    if (!dedicated)
    {
        fSource = 0;
        fDestination = 0;
        SetSMPTEOutputLevel(kDefaultOutputLevel);
        if (const OSNumber* n = GetNumber(smpte, "Source"))
            SetSMPTESource(long(SInt32(n->unsigned32BitValue())));
        if (const OSNumber* n = GetNumber(smpte, "Destination"))
            SetSMPTEDestination(long(SInt32(n->unsigned32BitValue())));
        if (const OSNumber* n = GetNumber(smpte, "OutputLevel"))
            SetSMPTEOutputLevel(long(SInt32(n->unsigned32BitValue())));
    }
    if (!(fServices && fServices->SupportsPrefs()))
        return;
    // Must come before the values below are read, because it resets the freewheel times, the
    // remembered rates and the generator mode.
    SetDefaultSettings(true);
    if (const OSNumber* n = GetNumber(smpte, "FreewheelAddress"))
        SetFreewheelAddressTime(long(SInt32(n->unsigned32BitValue())));
    if (const OSNumber* n = GetNumber(smpte, "FreewheelClock"))
        SetFreewheelClockTime(long(SInt32(n->unsigned32BitValue())));
    if (const OSNumber* n = GetNumber(smpte, "Last30fpsRate"))
        fLast30Rate = n->unsigned32BitValue() < 6 ? n->unsigned32BitValue() : fLast30Rate;
    if (const OSNumber* n = GetNumber(smpte, "Last24fpsRate"))
        fLast24Rate = n->unsigned32BitValue() < 6 ? n->unsigned32BitValue() : fLast24Rate;
    if (const OSNumber* n = GetNumber(smpte, "LastDropFRameRate"))
        fLastDropRate = n->unsigned32BitValue() < 6 ? n->unsigned32BitValue() : fLastDropRate;
    // Rate and format are checked separately, so one bad value falls back to its default without
    // discarding the other.
    UInt32 rate = fFrameRate;
    UInt32 format = GetFrameFormat();
    if (const OSNumber* n = GetNumber(smpte, "FrameRate"); n && n->unsigned32BitValue() < 6)
        rate = n->unsigned32BitValue();
    if (const OSNumber* n = GetNumber(smpte, "FrameFormat"); n && n->unsigned32BitValue() < 4)
        format = n->unsigned32BitValue();
    // Drop-frame isn't stored on its own but follows from the format.
    SetFrameRate(rate, format, format == OrvoCoreAudio::kFrameFormatDrop);
    if (const OSNumber* n = GetNumber(smpte, "SMPTEGenMode"))
        SetSMPTEGenerationMode(n->unsigned32BitValue());
}
