/*
 * Brings up and runs an interface whose phones source, optical modes and S/MUX setting share one
 * register. InitHook loads the model tables and keeps the configuration word it reads;
 * InitFromBoxState takes the clock code from that word, so it has to run later. The setters change
 * a field and then write the whole register again from the fields. When the device reports the
 * register, ReadOpticalPhonesAsyncCallback stores the values and raises a work-event bit, and
 * HandleWorkEvent hands them to the engine.
 */
#include "device/models/com_orvo_driver_FWA_BoxDravo.h"

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxDravo, com_orvo_driver_FWA_BoxDSP)

namespace
{
const DeviceParameters kDravoDeviceParameters = {kRegConfigWord, 0x02000000, 0,     0,     "",
                                                 false,          true,       false, false, false};

// RebuildClockSources reaches ADAT Optical as entry 1 and expects at least four entries, so a row
// moved or removed here has to be matched there.
const FWClockSource kDravoClockStrings[4] = {
    {true, 0, 0, 0, "Internal"},
    {true, 1, 0, 1, "ADAT Optical"},
    {true, 5, 2, 3, "SMPTE"},
    {true, 0x01000000, 0, 3, ""},
};

// Lies outside 0 to 7, the range of the three clock bits taken from the configuration word, so it
// cannot be mistaken for a code the device reported.
constexpr UInt32 kNoClockCode = 0x1234;
constexpr UInt32 kDSPInputs = 16;
constexpr UInt32 kInputMeterSlots = 20;
constexpr UInt32 kStreamPhones = 3, kStreamMainOut = 1;
} // namespace

bool com_orvo_driver_FWA_BoxDravo::InitHook()
{
    fClockCode = kNoClockCode;
    if (!InitModel(kDravoClockStrings, sizeof kDravoClockStrings, &kDravoDeviceParameters))
        return false;
    if (!CreateStatusReadCommands(kRegOpticalPhones))
        return false;
    ReadQuadletSync(kRegConfigWord, fInitialConfigWord);
    fDSPInputCount = kDSPInputs;
    fInputMeterSlots = kInputMeterSlots;
    fPokeMeteredOutput = false;
    return true;
}

bool com_orvo_driver_FWA_BoxDravo::CreateStreams()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "stream creation", "no engine");
    // The third argument is the stream's first channel, counted from 1 in each direction (outputs
    // 1-2, 3-4 and 5-12), and is the number FindStream looks for later. The chain stops at the
    // first stream that fails and the method returns false.
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    return fEngine->createNewAudioStream(out, 4, kStreamMainOut, "Main Out", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 2, kStreamPhones, "Phones", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 6, 5, "ADAT Optical", 8, false, 8, -1) &&
           fEngine->createNewAudioStream(in, 4, 1, "Analog", 8, false, 8, -1) &&
           fEngine->createNewAudioStream(in, 2, 9, "Mix 1 Return", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, 12, 11, "ADAT Optical", 8, false, 8, -1);
}

IOAudioStream* com_orvo_driver_FWA_BoxDravo::GetAnalogStream(IOAudioStreamDirection direction)
{
    // Number 1 is Main Out among the outputs and Analog among the inputs, so one lookup serves
    // both directions.
    return FindStream(direction, 1);
}

void com_orvo_driver_FWA_BoxDravo::GetInitialSampleRate(unsigned& rate)
{
    rate = InitialRateFromTable(kRatesTo96k, 0x18);
}

UInt32 com_orvo_driver_FWA_BoxDravo::BuildConfigWord()
{
    return BuildBusSlavedConfigWord(kNoClockCode);
}

IOReturn com_orvo_driver_FWA_BoxDravo::SetSampleRate(int rate)
{
    if (const IOReturn r = SelectRateFromTable(rate, kRatesTo96k, 4, 3); r != kIOReturnSuccess)
        return r;
    return WriteConfigSync();
}

IOReturn com_orvo_driver_FWA_BoxDravo::WriteOpticalPhones()
{
    // Without the ADAT output only the first three pairs can carry the phones.
    if (GetNumOutputs() <= 6 && fPhonesAssign > 3)
    {
        // Six outputs make three pairs, so an assignment of 4 or more falls back to 1. The engine
        // is told as well, because the stored value is no longer the one that was asked for.
        fPhonesAssign = 1;
        if (fEngine)
            fEngine->SetPhonesAssign(1);
    }
    // Phones in bits 0-7, input mode in 8-9, output mode in 10-11, S/MUX in 13. Phones 1 with
    // S/MUX on and both modes 1 gives 0x07002501. Bit 12 is read from the device but not written.
    const UInt32 value = fPhonesAssign | 0x7000000 | (fSMUXSetting & 1) << 13 |
                         (fOpticalOutputMode & 3) << 10 | (fOpticalInputMode & 3) << 8;
    return WriteOpticalPhonesWord(kRegOpticalPhones, value, "optical and phones write");
}

void com_orvo_driver_FWA_BoxDravo::SetPhonesAssign(UInt32 value)
{
    if (value == fPhonesAssign)
        return;
    // An assignment of 0 is stored as 1, and the mask keeps the value out of the mode bits that
    // start at bit 8.
    fPhonesAssign = value == 0 ? 1 : value & 0xff;
    WriteOpticalPhones();
}

void com_orvo_driver_FWA_BoxDravo::SetOpticalMode(bool input, int mode)
{
    BeginOpticalModeChange(input, mode, 11, 5, 0);
    WriteOpticalPhones();
    EndOpticalModeChange();
}

bool com_orvo_driver_FWA_BoxDravo::RebuildClockSources()
{
    // The return value tells whether the list changed: true comes back only when the ADAT entry's
    // availability was really flipped, which happens when the optical input enters or leaves mode
    // 1.
    if (fClockSources.fCount < 4)
        return false;
    FWClockSource& e = fClockSources.fEntries[1];
    const bool available = fOpticalInputMode == 1;
    if ((e.fAvailable != 0) == available)
        return false;
    e.fAvailable = available;
    return true;
}

void com_orvo_driver_FWA_BoxDravo::SetVardexState(const VardexState* state)
{
    if (state)
        SetCommonVardexState(state);
}

UInt32 com_orvo_driver_FWA_BoxDravo::GetSMPTEDestChannelIndex(UInt32 n)
{
    // The low bit picks the channel within the pair: n = 3 is the Main Out stream's starting
    // number plus 1. An unknown destination or an absent stream gives 0.
    if (n > 3)
        return 0;
    com_orvo_driver_FWA_Stream* s =
        FindStream(kIOAudioStreamDirectionOutput, n < 2 ? kStreamPhones : kStreamMainOut);
    if (!s)
        return 0;
    return UInt32(s->GetStartingChannelNumber()) + (n & 1);
}

bool com_orvo_driver_FWA_BoxDravo::CheckStatus(UInt8 status)
{
    return CheckStatusAndRead(status, 0x48);
}

void com_orvo_driver_FWA_BoxDravo::ReadOpticalPhonesAsyncCallback(IOReturn, UInt32 value)
{
    // The fields are filled before work event 2 is requested, since HandleWorkEvent reads them
    // from there. The two optical modes are not stored here but passed to the device object.
    fPhonesAssign = value & 0xff;
    fSMUXCompatCapable = (value >> 12) & 1;
    fSMUXSetting = (value >> 13) & 1;
    RequestWorkEvent(2);
    if (fDevice)
        fDevice->OpticalModesMayHaveChanged((value >> 8) & 3, (value >> 10) & 3);
}

void com_orvo_driver_FWA_BoxDravo::ReadWordOutAutoRangeAsyncCallback(IOReturn, UInt32 value)
{
    OptionWordReadBack(value, kOptionWordMask);
}

void com_orvo_driver_FWA_BoxDravo::HandleWorkEvent(UInt32 bits)
{
    if (bits & 1)
        ReportOptionWordChanged();
    if ((bits & 2) && fEngine)
    {
        fEngine->SetPhonesAssign(fPhonesAssign);
        fEngine->SetSMUXSetting(fSMUXSetting);
    }
}

bool com_orvo_driver_FWA_BoxDravo::InitFromBoxState()
{
    UInt32 value = 0;
    if (ReadQuadletSync(kRegOpticalPhones, value) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "optical and phones register not read");
    fPhonesAssign = value & 0xff;
    fSMUXCompatCapable = (value >> 12) & 1;
    fSMUXSetting = (value >> 13) & 1;
    if (fEngine)
    {
        fEngine->SetPhonesAssign(fPhonesAssign);
        fEngine->SetSMUXSetting(fSMUXSetting);
    }
    if (fDevice)
        AdoptOpticalModes((value >> 8) & 3, (value >> 10) & 3);
    if (ReadPersistentData())
    {
        // The interface takes the mix return only when it is set again after pauses; they run
        // from the device work loop's timer, so the start does not wait 6 s for them.
        const UInt32 sequence[3] = {kDSPMixReturn | 1, kDSPMixReturn, kDSPMixReturn | 1};
        SendDSPPokesWithPauses(sequence, 3, kMixReturnPauseMs);
    }
    AdoptInitialOptionWord(kOptionWordMask);
    // The clock code comes from the word InitHook read. The input count is announced after the
    // optical modes are adopted because it depends on them: 16 mixer inputs with ADAT on,
    // otherwise 8.
    AdoptClockCode(fInitialConfigWord & 7);
    NumVardexInputsChanged();
    return true;
}

InputBufferWatcher* com_orvo_driver_FWA_BoxDravo::NewInputBufferWatcher()
{
    return new InputBufferWatcherMIDI(GetWatcherClient());
}
