/*
 * Drives one audio interface model: it describes the model's clocks and streams to the base class
 * and moves phones routing, optical modes and option bits between driver fields and box registers.
 * InitHook sets up the tables and reads the configuration word, which InitFromBoxState later
 * decodes together with the optical and phones register. After that, setters update fields and
 * write whole registers built from them. Changes made at the box travel the other way: CheckStatus
 * starts a chain of asynchronous reads, whose callbacks store the values and leave engine updates
 * to HandleWorkEvent.
 */
#include "device/models/com_orvo_driver_FWA_BoxZozovoz2.h"

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_BoxZozovoz2, com_orvo_driver_FWA_BoxDSP)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxZozovoz2FW, com_orvo_driver_FWA_BoxZozovoz2)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxZozovoz2USB, com_orvo_driver_FWA_BoxZozovoz2)

namespace
{
const DeviceParameters kZozovoz2DeviceParameters = {kRegConfigWord, 0,    0,     0,     "S/PDIF",
                                                    false,          true, false, false, false};

// RebuildClockSources addresses entries 1, 2 and 5 by position, so the order of this table must
// not change without it.
const FWClockSource kZozovoz2ClockStrings[8] = {
    {true, 0, 0, 0, "Internal"},      {true, 1, 0, 2, "TOSLink"},    {true, 1, 0, 2, "S/PDIF"},
    {true, 2, 0, 4, "Word Clock In"}, {true, 3, 1, 5, "ADAT 9-pin"}, {true, 4, 0, 1, "ADAT Optical"},
    {true, 5, 2, 3, "SMPTE"},         {true, 0x01000000, 0, 3, ""},
};

constexpr UInt32 kStreamADAT = 15, kStreamDigital = 11;

// Answers true only when the flag really flips, which lets RebuildClockSources tell its caller
// whether anything changed.
bool SetAvailable(FWClockSource& e, bool available)
{
    if ((e.fAvailable != 0) == available)
        return false;
    e.fAvailable = available;
    return true;
}
} // namespace

bool com_orvo_driver_FWA_BoxZozovoz2::InitHook()
{
    if (!InitModel(kZozovoz2ClockStrings, sizeof kZozovoz2ClockStrings, &kZozovoz2DeviceParameters))
        return false;
    fLockTachWord = 0xa00;
    if (!CreateStatusReadCommands(kRegOpticalPhones))
        return false;
    // A failed read leaves the power-on defaults.
    ReadQuadletSync(kRegConfigWord, fInitialConfigWord);
    return true;
}

bool com_orvo_driver_FWA_BoxZozovoz2::CreateStreams()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "stream creation", "no engine");
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    // The && chain stops at the first stream that fails. The numbers 3, 11 and 15 are used again
    // by GetAnalogStream and SetOpticalMode and must agree with them.
    return fEngine->createNewAudioStream(in, 12, 1, "Mic/Instrument", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 12, 1, "Main Out", 2, false, 2, -1) &&
           fEngine->CreateStreamPair(4, 3, "Analog", 8, false, false, 8, -1) &&
           fEngine->CreateStreamPair(14, kStreamDigital, fDeviceParameters->fDigitalStreamName, 2, false,
                                     false, 2, -1) &&
           fEngine->createNewAudioStream(in, 2, 13, "Mix 1 Return", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 2, 13, "Phones", 2, false, 2, -1) &&
           fEngine->CreateStreamPair(16, kStreamADAT, "ADAT Optical", 8, false, false, 4, -1);
}

IOAudioStream* com_orvo_driver_FWA_BoxZozovoz2::GetAnalogStream(IOAudioStreamDirection direction)
{
    return FindStream(direction, 3);
}

void com_orvo_driver_FWA_BoxZozovoz2::GetInitialSampleRate(unsigned& rate)
{
    rate = InitialRateFromTable(kRatesTo96k, 0x18);
}

UInt32 com_orvo_driver_FWA_BoxZozovoz2::BuildConfigWord()
{
    // Clock code 3 goes to the box only while streaming; fClockCode itself keeps the 3. With
    // option word 0x8000000 and rate bits 8, the result is 0x8000008 when stopped and 0x800000b
    // when streaming.
    const UInt32 code = (fClockCode == 3 && !fStreamingOn) ? 0 : fClockCode;
    return fOptionWord | fRateBits | code;
}

IOReturn com_orvo_driver_FWA_BoxZozovoz2::SetSampleRate(int rate)
{
    if (const IOReturn r = SelectRateFromTable(rate, kRatesTo96k, 4, 3); r != kIOReturnSuccess)
        return r;
    return WriteConfigSync();
}

void com_orvo_driver_FWA_BoxZozovoz2::SetOpticalMode(bool input, int mode)
{
    BeginOpticalModeChange(input, mode, kStreamADAT, kStreamADAT, kStreamDigital);
    // This builds its word from the stored mode fields, so it has to run after the change has
    // begun and before it is ended.
    WriteOpticalPhones();
    EndOpticalModeChange();
}

IOReturn com_orvo_driver_FWA_BoxZozovoz2::WriteOpticalPhones()
{
    // Phones assignment and both optical modes share one register, so changing one resends the
    // others. Phones 2, input mode 1 and output mode 2 give 0x3000902.
    const UInt32 value =
        fPhonesAssign | 0x3000000 | (fOpticalInputMode & 3) << 8 | (fOpticalOutputMode & 3) << 10;
    return WriteOpticalPhonesWord(kRegOpticalPhones, value, "optical and phones write");
}

void com_orvo_driver_FWA_BoxZozovoz2::SetPhonesAssign(UInt32 value)
{
    if (value == fPhonesAssign)
        return;
    fPhonesAssign = PhonesPairForOutputs(value);
    WriteOpticalPhones();
}

void com_orvo_driver_FWA_BoxZozovoz2::SetVardexState(const VardexState* state)
{
    if (!state)
        return;
    SetCommonVardexState(state);
    // Bits 30 and 31 say which of the two low bytes is meant to be applied: 0x40000005 writes 5 to
    // the boost register and leaves the reference level alone.
    if (state->globalWord & (1u << 30))
        WriteQuadletSync(kRegBoost, state->globalWord & 0xff);
    if (state->globalWord & (1u << 31))
        WriteQuadletSync(kRegReferenceLevel, (state->globalWord >> 8) & 0xff);
}

bool com_orvo_driver_FWA_BoxZozovoz2::CheckStatus(UInt8 status)
{
    // Status 0x42 both starts the register read and answers true, while 0x40 starts the read but
    // answers false.
    if ((status & 0x40) && fReadOpticalPhonesCommand)
        fReadOpticalPhonesCommand->Submit();
    return status & 0x06;
}

void com_orvo_driver_FWA_BoxZozovoz2::ReadOpticalPhonesAsyncCallback(IOReturn, UInt32 value)
{
    if (value != fPhonesAssign)
    {
        fPhonesAssign = value & 0xff;
        // The engine is not called from this callback; bit 2 makes HandleWorkEvent hand it the new
        // assignment.
        RequestWorkEvent(2);
    }
    // The second status read is chained here, so it is submitted only after the first has
    // completed.
    if (fReadWordOutAutoRangeCommand)
        fReadWordOutAutoRangeCommand->Submit();
}

void com_orvo_driver_FWA_BoxZozovoz2::ReadWordOutAutoRangeAsyncCallback(IOReturn, UInt32 value)
{
    OptionWordReadBack(value, kOptionWordMask);
}

void com_orvo_driver_FWA_BoxZozovoz2::HandleWorkEvent(UInt32 bits)
{
    if (bits & 1)
        ReportOptionWordChanged();
    if ((bits & 2) && fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
}

bool com_orvo_driver_FWA_BoxZozovoz2::RebuildClockSources()
{
    if (fClockSources.fCount < 8)
        return false;
    FWClockSource* e = fClockSources.fEntries;
    // Using |= instead of || makes every update run even after one has changed. Going from input
    // mode 2 to 1 disables entry 1 and enables entries 2 and 5; a repeat call then answers false.
    bool changed = SetAvailable(e[1], fOpticalInputMode == 2);
    changed |= SetAvailable(e[2], fOpticalInputMode != 2);
    changed |= SetAvailable(e[5], fOpticalInputMode == 1);
    return changed;
}

bool com_orvo_driver_FWA_BoxZozovoz2::InitFromBoxState()
{
    UInt32 value = 0;
    // A failed read returns before any field is touched. On success the word is unpacked with the
    // same bit layout that WriteOpticalPhones uses.
    if (ReadQuadletSync(kRegOpticalPhones, value) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "optical and phones register not read");
    fPhonesAssign = value & 0xff;
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
    AdoptOpticalModes((value >> 8) & 3, (value >> 10) & 3);
    ReadPersistentData();
    AdoptInitialOptionWord(kOptionWordMask);
    // The low three bits are the clock code that BuildConfigWord puts there; the word comes from
    // InitHook, which must have run first.
    AdoptClockCode(fInitialConfigWord & 7);
    return true;
}

InputBufferWatcher* com_orvo_driver_FWA_BoxZozovoz2::NewInputBufferWatcher()
{
    return new InputBufferWatcherMIDI(GetWatcherClient());
}
