/*
 * Keeps host copies of the box's registers in step with the hardware in both directions. Setters
 * pack the phones and optical word, the microphone trims and the reference levels and write them;
 * the other way, CheckStatus turns status bits into asynchronous reads, whose callbacks store what
 * changed on the device. A changed phones assignment then reaches the engine through
 * HandleWorkEvent. InitHook must run first, because it creates the trim read command and saves the
 * configuration word that InitFromBoxState decodes.
 */
#include "device/models/com_orvo_driver_FWA_BoxMolvan.h"

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxMolvan, com_orvo_driver_FWA_BoxDSP)

namespace
{
const DeviceParameters kMolvanDeviceParameters = {kRegConfigWord, 0x06000000, 0x04000000, 0,     "S/PDIF",
                                                  false,          true,       false,      false, false};

// RebuildClockSources addresses these entries by index, so their order is fixed: 1 is AES/EBU, 2
// TOSLINK, 3 S/PDIF, 5 and 6 the two ADAT sources. TOSLINK and S/PDIF carry the same numbers, and
// at most one of them is offered.
const FWClockSource kMolvanClockStrings[9] = {
    {true, 0, 0, 0, "Internal"},     {true, 1, 0, 6, "AES/EBU"},       {true, 2, 0, 2, "TOSLINK"},
    {true, 2, 0, 2, "S/PDIF"},       {true, 3, 0, 4, "Word Clock In"}, {true, 4, 1, 5, "ADAT 9-pin"},
    {true, 5, 0, 1, "ADAT Optical"}, {true, 6, 2, 3, "SMPTE"},         {true, 0x01000000, 0, 3, ""},
};

constexpr UInt32 kStreamADAT = 15, kStreamDigital = 11;
constexpr UInt8 kTrimChanged = 0x10, kPadChanged = 0x04, kPadSwitch = 0x04;
constexpr UInt32 kTaskOldFirmwareStream = 0x1000;

// Reports true when the entry really changed, so a caller can combine the results into one flag.
bool SetAvailable(FWClockSource& e, bool available)
{
    if ((e.fAvailable != 0) == available)
        return false;
    e.fAvailable = available;
    return true;
}

SInt32 AnalogFirstChannel(unsigned rate)
{
    return rate >= 176400 ? 2 : 4;
}
} // namespace

bool com_orvo_driver_FWA_BoxMolvan::InitHook()
{
    if (!InitModel(kMolvanClockStrings, sizeof kMolvanClockStrings, &kMolvanDeviceParameters))
        return false;
    fLockTachWord = 0xa00;
    if (!CreateStatusReadCommands(kRegOpticalPhones))
        return false;
    fReadMicTrimsCommand = fProvider->CreateReadQuadCommand(kRegMicTrims, ReadMicTrimsComplete, this);
    if (!fReadMicTrimsCommand)
        return FWADriverLog::StepFailed(this, "init", "status read commands not created");
    // InitFromBoxState takes the clock code from this word, so it has to be read beforehand.
    ReadQuadletSync(kRegConfigWord, fInitialConfigWord);
    return true;
}

void com_orvo_driver_FWA_BoxMolvan::free()
{
    // The command holds this box as its context, so it has to go before the base class tears the
    // box down; a late completion would otherwise call into freed memory.
    com_orvo_driver_FWA_Command::WithdrawAndRelease(fReadMicTrimsCommand);
    com_orvo_driver_FWA_BoxDSP::free();
}

bool com_orvo_driver_FWA_BoxMolvan::CreateStreams()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "stream creation", "no engine");
    unsigned rate = 0;
    // The analog pair starts at channel 4 up to 96 kHz and at channel 2 from 176.4 kHz, so the
    // rate must be known first. SetSampleRate moves the pair when that limit is crossed.
    GetInitialSampleRate(rate);
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    return fEngine->CreateStreamPair(AnalogFirstChannel(rate), 1, "Analog", 8, false, false, 8, 8) &&
           fEngine->CreateStreamPair(12, 9, "AES/EBU", 2, false, false, 2, -1) &&
           fEngine->CreateStreamPair(14, kStreamDigital, fDeviceParameters->fDigitalStreamName, 2, false,
                                     false, 2, -1) &&
           fEngine->createNewAudioStream(in, 2, 13, "Mix 1 Return", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 2, 13, "Phones", 2, false, 2, -1) &&
           fEngine->CreateStreamPair(16, kStreamADAT, "ADAT Optical", 8, false, false, 4, -1);
}

UInt32 com_orvo_driver_FWA_BoxMolvan::GetNumVardexInputs()
{
    return GetSampleRateMultiplier() == 4 ? GetNumInputs() : GetNumInputs() - 2;
}

void com_orvo_driver_FWA_BoxMolvan::GetInitialSampleRate(unsigned& rate)
{
    rate = InitialRateFromTable(kRatesTo192k, 0x38);
}

UInt32 com_orvo_driver_FWA_BoxMolvan::BuildConfigWord()
{
    // Clock code 3, which IsSlavingToBus takes as following the bus, goes out as 0 until streaming
    // is on. Muting drops bit 0x02000000 alone, as 0x04000000 is set either way.
    const UInt32 code = (fClockCode == 3 && !fStreamingOn) ? 0 : fClockCode;
    return fOptionWord | fRateBits | code | (fMuted ? 0x04000000 : 0x06000000);
}

IOReturn com_orvo_driver_FWA_BoxMolvan::SetSampleRate(int rate)
{
    if (const IOReturn r = SelectRateFromTable(rate, kRatesTo192k, 6, 3); r != kIOReturnSuccess)
        return r;
    const SInt32 analog = AnalogFirstChannel(unsigned(rate));
    SetStreamIndex(kIOAudioStreamDirectionInput, 1, analog);
    SetStreamIndex(kIOAudioStreamDirectionOutput, 1, analog);
    return WriteConfigSync();
}

// Firmware up to 0x0101ffff gets the task bit and a 40 ms wait; 0x01020000 is past the limit and
// returns at once. Start and stop write the same bit.
void com_orvo_driver_FWA_BoxMolvan::PauseIfOldFirmware()
{
    if (fFirmwareVersion > kOldFirmwareLast)
        return;
    WriteQuadletSync(kRegTaskBits, kTaskOldFirmwareStream);
    PauseForInterface(kOldFirmwarePauseMs);
}

void com_orvo_driver_FWA_BoxMolvan::StartIsocHook()
{
    PauseIfOldFirmware();
}

void com_orvo_driver_FWA_BoxMolvan::StopIsocHook()
{
    PauseIfOldFirmware();
    com_orvo_driver_FWA_BoxDSP::StopIsocHook();
}

void com_orvo_driver_FWA_BoxMolvan::SetOpticalMode(bool input, int mode)
{
    BeginOpticalModeChange(input, mode, kStreamADAT, kStreamADAT, kStreamDigital);
    // WriteOpticalPhones packs the modes from the fields and not from this method's arguments, so
    // it runs between the begin and end steps.
    WriteOpticalPhones();
    EndOpticalModeChange();
}

IOReturn com_orvo_driver_FWA_BoxMolvan::WriteOpticalPhones()
{
    // A new optical output mode can lower the output count and leave the stored pair out of range.
    // With 10 outputs the limit is 5, so a stored 6 becomes 1, and the engine is told to keep both
    // in agreement.
    if (fPhonesAssign > GetNumOutputs() / 2)
    {
        fPhonesAssign = 1;
        if (fEngine)
            fEngine->SetPhonesAssign(1);
    }
    // Pair 1 with input mode 2 and output mode 1 gives 0x03000601. ReadOpticalPhonesAsyncCallback
    // and InitFromBoxState unpack the same layout.
    const UInt32 value =
        fPhonesAssign | 0x3000000 | (fOpticalInputMode & 3) << 8 | (fOpticalOutputMode & 3) << 10;
    return WriteOpticalPhonesWord(kRegOpticalPhones, value, "optical and phones write");
}

void com_orvo_driver_FWA_BoxMolvan::SetPhonesAssign(UInt32 value)
{
    if (value == fPhonesAssign)
        return;
    const UInt32 limit = GetNumOutputs() / 2 + (GetSampleRateMultiplier() == 4 ? 1 : 0);
    fPhonesAssign = (value == 0 || value > limit) ? 1 : value & 0xf;
    WriteOpticalPhones();
}

// Applies a client's mixer state. Bits 29, 30 and 31 of its global word say whether the mix
// return, the boost byte and the reference levels are to be taken; a null state is ignored.
void com_orvo_driver_FWA_BoxMolvan::SetVardexState(const VardexState* state)
{
    if (!state)
        return;
    VardexState& own = AppliedVardexState();
    SetCommonVardexBusState(state);
    const UInt32 global = state->globalWord;
    if (global & (1u << 29))
    {
        const UInt32 on = (global >> 16) & 1;
        WriteDSPPoke(kDSPMixReturn | on);
        SetPersistentData(kPersistMixReturnMask, 0, on);
    }

    // Microphone trims and pads: the register is written on every call.
    UInt32 trims = 0;
    for (UInt32 i = 0; i < kMicInputs; i++)
    {
        const VardexInputSettings& client = state->inputSettings[i];
        // The change bits guard the stored copy alone. The register word is built from the
        // client's values for all four inputs, so a caller has to fill in trim and pad even for
        // inputs it did not mark.
        if (client.changes & (kTrimChanged | kPadChanged))
        {
            own.inputSettings[i].trim = client.trim;
            own.inputSettings[i].switches =
                UInt8((own.inputSettings[i].switches & ~kPadSwitch) | (client.switches & kPadSwitch));
        }
        // Trim 20 with the pad on gives 0x80 | 0x40 | 0x14 = 0xd4, and input 2 puts that byte at
        // bits 16-23.
        const UInt32 byte = 0x80 | ((client.switches & kPadSwitch) ? 0x40 : 0) | (client.trim & 0x3f);
        trims |= byte << (8 * i);
    }
    WriteMixerRegister(kRegMicTrims, trims);

    if (global & (1u << 30))
        WriteMixerRegister(kRegBoost, global & 0xff);

    if (global & (1u << 31))
    {
        // Reference levels of inputs 4-7 go in pairs (4-5, 6-7).
        const UInt32 asked = (global >> 12) & 0xf;
        const UInt32 had = (own.globalWord >> 12) & 0xf;
        // This leaves the whole method, so a step added after this block would be skipped when the
        // levels are unchanged.
        if (asked == had)
            return;
        UInt32 result = had;
        for (UInt32 pair = 0; pair < 2; pair++)
        {
            // A pair moves as one. From 0011, asking 0001 clears the pair to 0000; from 0000,
            // asking 0100 sets 1100.
            const UInt32 mask = 3u << (2 * pair);
            if ((asked & mask) == (had & mask))
                continue;
            const bool turnOn = (asked & ~had & mask) != 0;
            result = turnOn ? (result | mask) : (result & ~mask);
        }
        own.globalWord = (own.globalWord & ~0xff00u) | result << 12;
        // Bit 31 marks a result that differs from the request, as when 0001 was asked and 0000
        // came out.
        if (result != asked)
            own.globalWord |= 1u << 31;
        WriteMixerRegister(kRegReferenceLevel, result << 4);
    }
}

bool com_orvo_driver_FWA_BoxMolvan::CheckStatus(UInt8 status)
{
    if (!fEngine)
        return false;
    if (status & 0x10)
    {
        if (fDevice)
            fDevice->FactoryResetHappened();
        return false;
    }
    // With the commands in place, status 0x62 submits all three reads and returns true through bit
    // 0x02; status 0x08 submits just the optical and phones read and returns false.
    if ((status & 0x48) && fReadOpticalPhonesCommand)
        fReadOpticalPhonesCommand->Submit();
    if ((status & 0x40) && fReadWordOutAutoRangeCommand)
        fReadWordOutAutoRangeCommand->Submit();
    if ((status & 0x20) && fReadMicTrimsCommand)
        fReadMicTrimsCommand->Submit();
    return status & 0x06;
}

void com_orvo_driver_FWA_BoxMolvan::ReadMicTrimsComplete(IOReturn status, void* context,
                                                         com_orvo_driver_FWA_Command* command)
{
    if (auto* box = static_cast<com_orvo_driver_FWA_BoxMolvan*>(context); box && command)
        box->ReadMicTrimsCallback(status, command->GetData());
}

void com_orvo_driver_FWA_BoxMolvan::ReadOpticalPhonesAsyncCallback(IOReturn, UInt32 value)
{
    if ((value & 0xff) != fPhonesAssign)
    {
        // Stored before the request, because the work event carries no value and HandleWorkEvent
        // passes on what the field holds.
        fPhonesAssign = value & 0xff;
        RequestWorkEvent(2);
    }
    if (fDevice)
        fDevice->OpticalModesMayHaveChanged((value >> 8) & 3, (value >> 10) & 3);
}

void com_orvo_driver_FWA_BoxMolvan::ReadWordOutAutoRangeAsyncCallback(IOReturn, UInt32 value)
{
    OptionWordReadBack(value, kOptionWordMask);
}

void com_orvo_driver_FWA_BoxMolvan::ReadMicTrimsCallback(IOReturn, UInt32 value)
{
    VardexState& own = AppliedVardexState();
    // A change bit is set when a value differs from the stored copy, so reading back a value
    // already stored marks nothing. InitFromBoxState unpacks the same bytes without setting change
    // bits.
    for (UInt32 i = 0; i < kMicInputs; i++)
    {
        const UInt8 byte = UInt8(value >> (8 * i));
        VardexInputSettings& s = own.inputSettings[i];
        const UInt8 trim = byte & 0x3f;
        if (s.trim != trim)
        {
            s.trim = trim;
            s.changes |= kTrimChanged;
        }
        const UInt8 pad = (byte & 0x40) ? kPadSwitch : 0;
        if ((s.switches & kPadSwitch) != pad)
        {
            s.switches = UInt8((s.switches & ~kPadSwitch) | pad);
            s.changes |= kPadChanged;
        }
    }
}

void com_orvo_driver_FWA_BoxMolvan::HandleWorkEvent(UInt32 bits)
{
    if (bits & 1)
        ReportOptionWordChanged();
    if ((bits & 2) && fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
}

bool com_orvo_driver_FWA_BoxMolvan::RebuildClockSources()
{
    if (fClockSources.fCount < 9)
        return false;
    FWClockSource* e = fClockSources.fEntries;
    // The plain | matters: with || the first change would leave the remaining entries untouched.
    // At this multiplier the digital inputs are withdrawn, while Internal, word clock and SMPTE
    // keep their availability.
    if (GetSampleRateMultiplier() == 4)
        return SetAvailable(e[1], false) | SetAvailable(e[2], false) | SetAvailable(e[3], false) |
               SetAvailable(e[5], false) | SetAvailable(e[6], false);
    bool changed = SetAvailable(e[1], true);
    changed |= SetAvailable(e[5], true);
    changed |= SetAvailable(e[2], fOpticalInputMode == 2);
    changed |= SetAvailable(e[3], fOpticalInputMode != 2);
    changed |= SetAvailable(e[6], fOpticalInputMode == 1);
    return changed;
}

bool com_orvo_driver_FWA_BoxMolvan::InitFromBoxState()
{
    UInt32 value = 0;
    if (ReadQuadletSync(kRegOpticalPhones, value) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "optical and phones register not read");
    fPhonesAssign = value & 0xff;
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
    if (fDevice)
        AdoptOpticalModes((value >> 8) & 3, (value >> 10) & 3);
    ReadPersistentData();
    AdoptInitialOptionWord(kOptionWordMask);
    AdoptClockCode(fInitialConfigWord & 7);
    UInt32 trims = 0;
    if (ReadQuadletSync(kRegMicTrims, trims) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "microphone trims not read");
    VardexState& own = AppliedVardexState();
    for (UInt32 i = 0; i < kMicInputs; i++)
    {
        const UInt8 byte = UInt8(trims >> (8 * i));
        own.inputSettings[i].trim = byte & 0x3f;
        own.inputSettings[i].switches =
            UInt8((own.inputSettings[i].switches & ~kPadSwitch) | ((byte & 0x40) ? kPadSwitch : 0));
    }
    return true;
}

InputBufferWatcher* com_orvo_driver_FWA_BoxMolvan::NewInputBufferWatcher()
{
    return new InputBufferWatcherMIDI(GetWatcherClient());
}
