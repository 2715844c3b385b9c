/*
 * Keeps the driver's copy of a small DSP-mixer box's settings in step with the box and the audio
 * engine. InitHook loads the clock table and saves the configuration word; InitFromBoxState reads
 * the phones register and takes the clock code from that saved word, so InitHook has to run first.
 * Settings from the host are stored in a field and written to the box. Values read back
 * asynchronously are stored in the same fields, then handed to the engine by HandleWorkEvent.
 */
#include "device/models/com_orvo_driver_FWA_BoxPexar.h"

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxPexar, com_orvo_driver_FWA_BoxDSP)

namespace
{
const DeviceParameters kPexarDeviceParameters = {kRegConfigWord, 0x02000000, 0,     0,     "S/PDIF",
                                                 false,          true,       false, false, false};

// The SMPTE entry and the last entry share clock code 3, the code IsSlavingToBus tests, so either
// choice counts as following the bus.
const FWClockSource kPexarClockStrings[4] = {
    {true, 0, 0, 0, "Internal"},
    {true, 1, 0, 2, "S/PDIF"},
    {true, 5, 2, 3, "SMPTE"},
    {true, 0x01000000, 0, 3, ""},
};

// kPhaseChanged and kPhaseSwitch have the same value but are tested in different fields: the first
// in an input's changes, the second in its switches.
constexpr UInt8 kPexarTrimChanged = 0x10, kPhaseChanged = 0x08, kPhaseSwitch = 0x08;
// No table entry has this code, so the box's own clock source is always adopted at start.
constexpr UInt32 kPexarNoClockCode = 0x1234;
constexpr UInt32 kPexarDSPInputs = 10;
constexpr UInt32 kPexarInputMeterSlots = 20;
} // namespace

// SetVardexState indexes this array at run time, which needs an out-of-class definition before
// C++17; from C++17 on this is a permitted redeclaration.
constexpr UInt32 com_orvo_driver_FWA_BoxPexar::kTrimPhaseInvAddr[3];

bool com_orvo_driver_FWA_BoxPexar::InitHook()
{
    fClockCode = kPexarNoClockCode;
    if (!InitModel(kPexarClockStrings, sizeof kPexarClockStrings, &kPexarDeviceParameters))
        return false;
    if (!CreateStatusReadCommands(kRegOpticalPhones))
        return false;
    // InitFromBoxState takes the clock code from the low three bits of this word and does not read
    // the register again.
    if (ReadQuadletSync(kRegConfigWord, fInitialConfigWord) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "init", "configuration register not read");
    fDSPInputCount = kPexarDSPInputs;
    fInputMeterSlots = kPexarInputMeterSlots;
    fPokeMeteredOutput = false;
    return true;
}

bool com_orvo_driver_FWA_BoxPexar::CreateStreams()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "stream creation", "no engine");
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    // The input side has no stream 1: its S/PDIF pair sits where the output has its main outs.
    return fEngine->createNewAudioStream(out, 12, 1, "Main Out", 2, false, 2, -1) &&
           fEngine->CreateStreamPair(4, 3, "Analog", 8, false, false, 8, -1) &&
           fEngine->createNewAudioStream(in, 12, 11, "S/PDIF", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 14, 11, "S/PDIF", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, 2, 13, "Mix 1 Return", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 2, 13, "Phones", 2, false, 2, -1);
}

IOAudioStream* com_orvo_driver_FWA_BoxPexar::GetAnalogStream(IOAudioStreamDirection direction)
{
    // Stream 3 is the id CreateStreams gives the Analog pair; the two must change together.
    return FindStream(direction, 3);
}

void com_orvo_driver_FWA_BoxPexar::GetInitialSampleRate(unsigned& rate)
{
    rate = InitialRateFromTable(kRatesTo96k, 0x18);
}

UInt32 com_orvo_driver_FWA_BoxPexar::BuildConfigWord()
{
    return BuildBusSlavedConfigWord(kPexarNoClockCode);
}

IOReturn com_orvo_driver_FWA_BoxPexar::SetSampleRate(int rate)
{
    // A rate that cannot be selected ends here with its error, before the configuration is written
    // to the box.
    if (const IOReturn r = SelectRateFromTable(rate, kRatesTo96k, 4, 3); r != kIOReturnSuccess)
        return r;
    return WriteConfigSync();
}

IOReturn com_orvo_driver_FWA_BoxPexar::WriteOpticalPhones()
{
    // One register holds both assignments, so each write carries both fields plus the fixed bits
    // 0x5000000. Phones 3 with volume assignment 2 gives 0x5020003.
    const UInt32 value = fPhonesAssign | 0x5000000 | ((fMainOutsVolumeAssign << 16) & 0x30000);
    return WriteOpticalPhonesWord(kRegOpticalPhones, value, "phones write");
}

void com_orvo_driver_FWA_BoxPexar::SetPhonesAssign(UInt32 value)
{
    if (value == fPhonesAssign)
        return;
    // A request for 0 is stored as 1. Other values keep their low byte, the width of the register
    // field: 0x102 becomes 2.
    fPhonesAssign = value == 0 ? 1 : value & 0xff;
    WriteOpticalPhones();
}

void com_orvo_driver_FWA_BoxPexar::SetMainOutsVolumeAssign(UInt32 value)
{
    // The register has two bits for this value, so anything above 3 is ignored rather than cut
    // down to a different assignment.
    if (value == fMainOutsVolumeAssign || value > 3)
        return;
    fMainOutsVolumeAssign = value;
    WriteOpticalPhones();
}

void com_orvo_driver_FWA_BoxPexar::SetVardexState(const VardexState* state)
{
    if (!state)
        return;
    // Each of the three registers takes four inputs, one byte per input with the lowest input in
    // the lowest byte. Entries 0 to 11 are read, so inputSettings must hold at least twelve.
    for (UInt32 r = 0; r < 3; r++)
    {
        UInt32 value = 0;
        bool changed = false;
        for (UInt32 k = 0; k < 4; k++)
        {
            const VardexInputSettings& s = state->inputSettings[4 * r + k];
            if (!(s.changes & (kPexarTrimChanged | kPhaseChanged)))
                continue;
            changed = true;
            // A changed input's byte is 0x80, plus 0x20 for phase invert, plus the five-bit trim;
            // an unchanged input's byte stays 0. Input 5 with trim 12 and phase invert gives 0xAC
            // in the second byte of the second register, so value becomes 0xAC00.
            value |= UInt32(0x80 | ((s.switches & kPhaseSwitch) ? 0x20 : 0) | (s.trim & 0x1f)) << (8 * k);
        }
        if (changed)
            WriteMixerRegister(kTrimPhaseInvAddr[r], value);
    }
    SetCommonVardexState(state);
}

bool com_orvo_driver_FWA_BoxPexar::CheckStatus(UInt8 status)
{
    return CheckStatusAndRead(status, 0x40);
}

void com_orvo_driver_FWA_BoxPexar::ReadOpticalPhonesAsyncCallback(IOReturn, UInt32 value)
{
    // The whole quadlet is compared, so a change of the volume assignment alone is noticed too.
    if (value == fPhonesAssign)
        return;
    // This unpacks what WriteOpticalPhones packs: 0x5020003 gives phones 3 and volume assignment
    // 2. The engine is told later, through work event 2.
    fPhonesAssign = value & 0xff;
    fMainOutsVolumeAssign = (value >> 16) & 3;
    RequestWorkEvent(2);
}

void com_orvo_driver_FWA_BoxPexar::ReadWordOutAutoRangeAsyncCallback(IOReturn, UInt32 value)
{
    OptionWordReadBack(value, kOptionWordMask);
}

void com_orvo_driver_FWA_BoxPexar::HandleWorkEvent(UInt32 bits)
{
    if (bits & 1)
        ReportOptionWordChanged();
    // The fields are read now, not when the event was requested, so two quick changes reach the
    // engine as the final state.
    if ((bits & 2) && fEngine)
    {
        fEngine->SetPhonesAssign(fPhonesAssign);
        fEngine->SetMainOutsVolumeAssign(SInt32(fMainOutsVolumeAssign));
    }
}

bool com_orvo_driver_FWA_BoxPexar::InitFromBoxState()
{
    UInt32 value = 0;
    // A failed read returns before a field is changed or the engine is told anything.
    if (ReadQuadletSync(kRegOpticalPhones, value) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "phones register not read");
    fPhonesAssign = value & 0xff;
    fMainOutsVolumeAssign = (value >> 16) & 3;
    if (fEngine)
    {
        fEngine->SetMainOutsVolumeAssign(SInt32(fMainOutsVolumeAssign));
        fEngine->SetPhonesAssign(fPhonesAssign);
    }
    // No optical port: both modes are off.
    if (fDevice)
    {
        fOpticalInputMode = 0;
        fOpticalOutputMode = 0;
    }
    ReadPersistentData();
    AdoptInitialOptionWord(kOptionWordMask);
    AdoptClockCode(fInitialConfigWord & 7);
    NumVardexInputsChanged();
    return true;
}

InputBufferWatcher* com_orvo_driver_FWA_BoxPexar::NewInputBufferWatcher()
{
    return new InputBufferWatcherMIDI(GetWatcherClient());
}
