/*
 * Turns clock, rate, mute, pass-through and option settings into one configuration word for the
 * interface, and reacts to what the box reports back. The setters store fields, and
 * BuildConfigWord() composes the word from them. In the other direction, status bytes record
 * clipping and queue PLL checks on the device object; a check reads the state register, adjusts
 * fDividePLLBy2 or fAESPLLLow, and writes the configuration again on a change. InitHook() must
 * come first, because it sets the parameter table that the word is built from.
 */
#include "device/models/com_orvo_driver_FWA_BoxBrisko.h"

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcher.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxBrisko, com_orvo_driver_FWA_Box)

namespace
{
const DeviceParameters kBriskoDeviceParameters = {
    kRegConfigWord, 0x20000000, 0x00000000, 0x21000000, "AES/EBU", true, true, false, true, true};

// The fourth value of a row is its clock code, such as 2 for AES/EBU or 4 for word clock, matching
// the kClock constants below. RebuildClockSources() picks rows by position, so the order must
// stay.
const FWClockSource kBriskoClockStrings[7] = {
    {true, 0, 0, 0, "Internal"},   {true, 1, 0, 2, "AES/EBU"},      {true, 2, 0, 4, "Word Clock In"},
    {true, 3, 1, 5, "ADAT 9-pin"}, {true, 4, 0, 1, "ADAT Optical"}, {true, 5, 2, 3, "SMPTE"},
    {true, 0x01000000, 0, 3, ""},
};

struct RateEntry
{
    int fRate;
    UInt32 fBits;
};
const RateEntry kBriskoRates[] = {{44100, 0}, {48000, 8}, {88200, 16}, {96000, 24}};

const char kTaskBitsLabel[] = "WriteTaskBitsAsync status:";

constexpr UInt32 kClockInternal = 0;
constexpr UInt32 kClockAES = 2;
constexpr UInt32 kClockSMPTE = 3;
constexpr UInt32 kClockWord = 4;
constexpr UInt32 kDivideBy2Bit = 0x4000000;
constexpr UInt32 kPassThruOnBit = 0x4000;
constexpr UInt32 kPassThruHighBankBit = 0x100000;
// Word-clock PLL value (bits 8-15): at most this divides by 2, at least kWordPLLHigh does not.
constexpr UInt32 kWordPLLLow = 74;
constexpr UInt32 kWordPLLHigh = 147;
// AES/EBU PLL value (bits 0-7) at or below which the interface cannot follow at the high rate.
constexpr UInt32 kAESPLLLow = 109;
} // namespace

bool com_orvo_driver_FWA_BoxBrisko::InitHook()
{
    fAESPLLLow = false;
    fDividePLLBy2 = false;
    if (!fClockSources.Init(kBriskoClockStrings, sizeof kBriskoClockStrings))
        return FWADriverLog::StepFailed(this, "init", "clock-source table not built");
    fDeviceParameters = &kBriskoDeviceParameters;
    fPassThruBits = 0;
    fMuteType = true;
    fOptionWords[0] = fOptionWords[1] = 0;
    InitFromBoxState();
    fWriteTaskBitsCommand = fProvider->CreateWriteQuadCommand(
        kRegTaskBits, com_orvo_driver_FWA_Command::NopCompletionProc, const_cast<char*>(kTaskBitsLabel));
    if (!fWriteTaskBitsCommand)
        return FWADriverLog::StepFailed(this, "init", "task-bits write command not created");
    // The data is fixed here, so CheckAndClearOverflow() can just submit the command.
    fWriteTaskBitsCommand->SetData(1);
    return true;
}

void com_orvo_driver_FWA_BoxBrisko::free()
{
    OSSafeReleaseNULL(fWriteTaskBitsCommand);
    com_orvo_driver_FWA_Box::free();
}

void com_orvo_driver_FWA_BoxBrisko::FinishInitHook()
{
    WriteQuadletSync(kRegHardwareVersion, 1);
}

// Composes the register value and updates the two PLL flags on the way, so a call has side
// effects. For example, 96000 Hz on AES/EBU with the PLL not low gives rate bits 24, code 2 and
// kDivideBy2Bit, before option, pass-through and mute bits are merged in.
UInt32 com_orvo_driver_FWA_BoxBrisko::BuildConfigWord()
{
    UInt32 option = fOptionWords[0];
    // Digital mode 0x60 goes out as 0x80 at double rate. This changes a local copy, so the stored
    // word returns to 0x60 at single rate.
    if ((option & kDigitalModeMask) == 0x60 && GetSampleRateMultiplier() == 2)
        option = (option & ~kDigitalModeMask) | 0x80;

    UInt32 rateBits = fRateBits;
    UInt32 code = fClockCode;
    UInt32 divide = 0;
    if (code == kClockInternal)
    {
        fDividePLLBy2 = false;
        fAESPLLLow = false;
    }
    else
    {
        // The word-clock divider follows its PLL check instead.
        if (code != kClockWord)
            fDividePLLBy2 = fRateBits > 8;
        if (fDividePLLBy2)
            divide = kDivideBy2Bit;
        if (code == kClockAES)
        {
            if (fDevice)
                fDevice->QueueCheckPLLSlavedToAESTimer();
            if (fAESPLLLow)
            {
                // Falls back to the internal clock at 48000 Hz while the AES/EBU PLL is low;
                // fClockCode and fRateBits keep the chosen settings.
                rateBits = 8;
                code = kClockInternal;
            }
        }
    }
    // Tests the stored code, not the local one: the fallback above has turned that to internal,
    // and testing it would drop the flag in the same call that used it.
    if (fClockCode != kClockAES)
        fAESPLLLow = false;

    UInt32 mute;
    if (!fMuted)
        mute = fDeviceParameters->fUnmutedBits;
    else
        mute = fMuteType ? fDeviceParameters->fAlternateMutedBits : fDeviceParameters->fMutedBits;

    if (code == kClockSMPTE && !fStreamingOn)
        code = kClockInternal;
    return rateBits | option | fPassThruBits | mute | code | divide;
}

bool com_orvo_driver_FWA_BoxBrisko::CheckStatus(UInt8 status)
{
    // Bits 1 and 3 both count as clipping. The flag is replaced on each call, so it drops with the
    // first status byte that lacks them.
    fClipSeen = status & 0x0a;
    if ((status & 0x10) && fDevice)
        fDevice->QueueCheckPLLSlavedToWordTask();
    return status & 0x04;
}

// Reports clipping from the latest status byte and submits the prepared task-bits write. fClipSeen
// stays as it is until the next CheckStatus().
bool com_orvo_driver_FWA_BoxBrisko::CheckAndClearOverflow(FixedPoint64)
{
    if (!fClipSeen)
        return false;
    if (fWriteTaskBitsCommand)
        fWriteTaskBitsCommand->Submit();
    return true;
}

IOReturn com_orvo_driver_FWA_BoxBrisko::SetSampleRate(int rate)
{
    // Compared before fRateBits changes, since the multiplier is derived from it: going from 48000
    // to 96000, wantDouble is true while the multiplier is still 1, so the meter workaround
    // starts.
    const bool wantDouble = rate > 48000;
    if (wantDouble != (GetSampleRateMultiplier() == 2) && (fMuteType || !fMuted))
        StartMeterGlitchKludge();
    for (const RateEntry& e : kBriskoRates)
        if (e.fRate == rate)
        {
            fRateBits = e.fBits;
            return WriteConfigSync();
        }
    FWADriverLog::StepFailed(this, "sample rate change", "%d Hz not supported", rate);
    return kIOReturnUnsupported;
}

void com_orvo_driver_FWA_BoxBrisko::SetPassThru(bool on, bool stereo, int channel)
{
    // The left and right fields hold 3 bits each: a negative channel, or a stereo pair whose right
    // channel falls outside its bank (7 and 8), would spill into the other fields of the word.
    if (on && channel < 0)
        return;
    if (on)
    {
        UInt32 bank = 0;
        if (channel > 7)
        {
            // Channels from 8 up use the high bank and keep just their lowest bit. A stereo pair
            // at channel 8 becomes left 0 and right 1, giving 0x4000 | 0x800 | 0x100000 =
            // 0x104800.
            bank = kPassThruHighBankBit;
            channel &= 1;
        }
        const int right = stereo ? channel + 1 : channel;
        if (right > 7)
            return;
        fPassThruBits = kPassThruOnBit | UInt32(channel) << 8 | UInt32(right) << 11 | bank;
    }
    else
        fPassThruBits &= ~kPassThruOnBit;
    WriteConfigSync();
}

bool com_orvo_driver_FWA_BoxBrisko::RebuildClockSources()
{
    if (fClockSources.fCount < 5)
        return true;
    const bool single = GetSampleRateMultiplier() != 2;
    // AES/EBU needs digital mode 0, ADAT 9-pin needs single rate, and ADAT Optical needs single
    // rate with optical input mode 1.
    const bool want[3] = {(fOptionWords[0] & kDigitalModeMask) == 0, single,
                          single && fOpticalInputMode == 1};
    const UInt32 index[3] = {1, 3, 4};
    bool changed = false;
    for (int i = 0; i < 3; i++)
    {
        FWClockSource& e = fClockSources.fEntries[index[i]];
        if ((e.fAvailable != 0) != want[i])
        {
            e.fAvailable = want[i];
            changed = true;
        }
    }
    return changed;
}

// The version sits in bits 24 to 27 of the PLL-state register, so 0x03000000 gives 3; a failed
// read counts as version 0.
void com_orvo_driver_FWA_BoxBrisko::ReadHardwareVersion()
{
    UInt32 value = 0;
    if (ReadQuadletSync(kRegPLLState, value) != kIOReturnSuccess)
        value = 0;
    SetHardwareVersion((value >> 24) & 0xF);
}

InputBufferWatcher* com_orvo_driver_FWA_BoxBrisko::NewInputBufferWatcher()
{
    return new InputBufferWatcherBrisko;
}

// Uses the mute condition of SetSampleRate(): a box muted with fMuteType off gets no workaround.
void com_orvo_driver_FWA_BoxBrisko::ChangeClockSourceHook()
{
    if (fMuteType || !fMuted)
        StartMeterGlitchKludge();
}

void com_orvo_driver_FWA_BoxBrisko::StartMeterGlitchKludge()
{
    fMeterGlitchStarts++;
    if (fDevice)
        fDevice->StartMeterGlitchKludge();
}

bool com_orvo_driver_FWA_BoxBrisko::SetOptionWord(UInt32 index, UInt32 value)
{
    if (index == 0)
    {
        if (fOptionWords[0] == value)
            return false;
        fOptionWords[0] = value;
        WriteConfigSync();
    }
    else if (index == 1)
    {
        if (fOptionWords[1] == value)
            return false;
        fOptionWords[1] = value;
        WriteQuadletSync(kRegOptionWord1, value);
        WriteQuadletSync(kRegTaskBits, 4);
    }
    // Option word 0 holds the digital mode that decides whether AES/EBU is available, so the
    // current source may no longer fit.
    MaybeChangeClockSource();
    return true;
}

void com_orvo_driver_FWA_BoxBrisko::InitOptionWords()
{
    // Through the engine, which publishes the words, and the device, which saves and announces
    // them; without an engine only the box takes them.
    com_orvo_driver_FWA_Engine* engine = GetEngine();
    for (UInt32 index : {0u, 1u})
    {
        if (engine)
            engine->SetOptionWord(index, kDefaultOptionWords[index]);
        else
            SetOptionWord(index, kDefaultOptionWords[index]);
    }
}

void com_orvo_driver_FWA_BoxBrisko::ClearClip()
{
    WriteQuadletSync(kRegTaskBits, 4);
}

void com_orvo_driver_FWA_BoxBrisko::KillQLWrap()
{
    // Forces the alternate mute into this one word. fMuted and fMuteType stay untouched, so the
    // next BuildConfigWord() works out the mute bits from them again.
    fConfigWord = BuildConfigWord() | fDeviceParameters->fAlternateMutedBits;
    WriteConfigAsync();
}

void com_orvo_driver_FWA_BoxBrisko::SetMuteType(bool muteType)
{
    if (fMuteType == muteType)
        return;
    fMuteType = muteType;
    WriteConfigSync();
}

void com_orvo_driver_FWA_BoxBrisko::SetDividePLLBy2(bool divide)
{
    if (fDividePLLBy2 == divide)
        return;
    fDividePLLBy2 = divide;
    WriteConfigSync();
}

void com_orvo_driver_FWA_BoxBrisko::CheckPLLSlavedToWord()
{
    if (fClockCode != kClockWord)
        return;
    UInt32 value = 0;
    if (ReadQuadletSync(kRegPLLState, value) != kIOReturnSuccess)
        return;
    // From 75 to 146 neither branch runs and the setting stays, so a value hovering near one limit
    // does not toggle the divider. 0x4A00 holds 74 and turns division on; 0x9300 holds 147 and
    // turns it off.
    const UInt32 pll = (value >> 8) & 0xFF;
    if (pll <= kWordPLLLow)
        SetDividePLLBy2(true);
    else if (pll >= kWordPLLHigh)
        SetDividePLLBy2(false);
}

// Keeps itself going by queueing the timer again at the end, while AES/EBU is the clock at single
// rate. A state value ending in 0x6D (109) counts as low, one ending in 0x6E does not.
void com_orvo_driver_FWA_BoxBrisko::CheckPLLSlavedToAES()
{
    if (fClockCode != kClockAES || GetSampleRateMultiplier() != 1)
        return;
    UInt32 value = 0;
    if (ReadQuadletSync(kRegPLLState, value) != kIOReturnSuccess)
        return;
    const bool low = (value & 0xFF) <= kAESPLLLow;
    if (low != fAESPLLLow)
    {
        fAESPLLLow = low;
        WriteConfigSync();
    }
    if (fDevice)
        fDevice->QueueCheckPLLSlavedToAESTimer();
}

// The word-clock check returns at once under another clock, so it is queued here without testing
// the code.
void com_orvo_driver_FWA_BoxBrisko::IsocWasPrepared()
{
    if (fDevice)
        fDevice->QueueCheckPLLSlavedToWordTask();
}
