/*
 * Runs a DSP-mixer interface with rates up to 192 kHz and maps its audio streams to channel slots.
 * InitHook() reads the configuration word early, and InitFromBoxState() later takes the clock code
 * and one option bit from that copy. Settings go out as register writes, while the box's meter
 * modes come back by a longer path: CheckStatus() starts an asynchronous read, its completion
 * stores the value and requests a work event, and HandleWorkEvent() tells the engine and the
 * device.
 */
#include "device/models/com_orvo_driver_FWA_BoxBriskoHD.h"

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcherDSP.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxBriskoHD, com_orvo_driver_FWA_BoxDSP)

namespace
{
const DeviceParameters kBriskoHDDeviceParameters = {kRegConfigWord, 0,    0,     0,     "AES/EBU",
                                                    false,          true, false, false, false};

const FWClockSource kBriskoHDClockStrings[7] = {
    {true, 0, 0, 0, "Internal"},   {true, 1, 0, 2, "AES/EBU"},      {true, 2, 0, 4, "Word Clock In"},
    {true, 3, 1, 5, "ADAT 9-pin"}, {true, 4, 0, 1, "ADAT Optical"}, {true, 5, 2, 3, "SMPTE"},
    {true, 0x01000000, 0, 3, ""},
};

// Codes 6 and 7 of the rate bits have no rate.
constexpr UInt32 kTaskClearClip = 0x400;

// Returns whether the flag changed, so that callers can merge several results into one answer.
bool SetAvailable(FWClockSource& e, bool available)
{
    if ((e.fAvailable != 0) == available)
        return false;
    e.fAvailable = available;
    return true;
}

// The analog block starts two slots earlier at the quad rates, 176400 Hz and up.
SInt32 AnalogFirstChannel(unsigned rate)
{
    return rate >= 176400 ? 2 : 4;
}
} // namespace

bool com_orvo_driver_FWA_BoxBriskoHD::InitHook()
{
    if (!InitModel(kBriskoHDClockStrings, sizeof kBriskoHDClockStrings, &kBriskoHDDeviceParameters))
        return false;
    ReadQuadletSync(kRegConfigWord, fInitialConfigWord);
    fReadMeterModesCommand =
        fProvider->CreateReadQuadCommand(kRegMeterModes, ReadMeterModesAsyncComplete, this);
    if (!fReadMeterModesCommand)
        return FWADriverLog::StepFailed(this, "init", "meter-mode read command not created");
    return true;
}

void com_orvo_driver_FWA_BoxBriskoHD::free()
{
    // The read command holds this object as its callback context, so it is withdrawn before the
    // base class tears the object down.
    com_orvo_driver_FWA_Command::WithdrawAndRelease(fReadMeterModesCommand);
    com_orvo_driver_FWA_BoxDSP::free();
}

bool com_orvo_driver_FWA_BoxBriskoHD::CreateStreams()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "stream creation", "no engine");
    unsigned rate = 0;
    GetInitialSampleRate(rate);
    const SInt32 analog = AnalogFirstChannel(rate);
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    // The third argument is the stream's first channel and follows from the stream before it: 3
    // plus eight analog channels gives 11. GetAnalogStream(), SetSampleRate() and SetOpticalMode()
    // use the same numbers, so they must change together. The chain stops at the first stream that
    // fails.
    return fEngine->createNewAudioStream(out, 12, 1, "Main Out", 2, false, 2, 0) &&
           fEngine->createNewAudioStream(out, analog, 3, "Analog", 8, false, 8, 8) &&
           fEngine->createNewAudioStream(out, 14, 11, "AES/EBU", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 2, 13, "Phones", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, 16, 15, "ADAT Optical", 8, false, 4, -1) &&
           fEngine->createNewAudioStream(in, analog, 1, "Analog", 8, false, 8, 8) &&
           fEngine->createNewAudioStream(in, 12, 9, "AES/EBU", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, 2, 11, "Mix 1 Return", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, 14, 13, "ADAT Optical", 8, false, 4, -1);
}

IOAudioStream* com_orvo_driver_FWA_BoxBriskoHD::GetAnalogStream(IOAudioStreamDirection direction)
{
    return FindStream(direction, direction == kIOAudioStreamDirectionOutput ? 3 : 1);
}

UInt32 com_orvo_driver_FWA_BoxBriskoHD::GetNumVardexInputs()
{
    return GetSampleRateMultiplier() == 4 ? GetNumInputs() : GetNumInputs() - 4;
}

void com_orvo_driver_FWA_BoxBriskoHD::GetInitialSampleRate(unsigned& rate)
{
    rate = InitialRateFromTable(kRatesTo192k, 0x38);
}

UInt32 com_orvo_driver_FWA_BoxBriskoHD::BuildConfigWord()
{
    UInt32 word = fOptionWords[0];
    // Digital mode 0x300 goes out as 0x400 at double rate, while the stored option word keeps
    // 0x300.
    if ((word & 0x700) == 0x300 && GetSampleRateMultiplier() == 2)
        word = (word & ~0x700u) | 0x400;
    // Code 3 slaves to the bus, as IsSlavingToBus() tells, so the word carries code 0 until
    // streaming is on.
    const UInt32 code = (fClockCode == 3 && !fStreamingOn) ? 0 : fClockCode;
    return word | fRateBits | code;
}

IOReturn com_orvo_driver_FWA_BoxBriskoHD::SetSampleRate(int rate)
{
    // An unsupported rate returns before the streams move, so the analog slots still fit the old
    // rate.
    if (const IOReturn r = SelectRateFromTable(rate, kRatesTo192k, 6, 3); r != kIOReturnSuccess)
        return r;
    // Going from 96000 to 192000 moves both analog streams from slot 4 to slot 2.
    const SInt32 analog = AnalogFirstChannel(unsigned(rate));
    SetStreamIndex(kIOAudioStreamDirectionInput, 1, analog);
    SetStreamIndex(kIOAudioStreamDirectionOutput, 3, analog);
    return WriteConfigSync();
}

// Word 0 goes out within the configuration word, word 1 to the meter-mode register, followed by
// the clip-clear write. An unchanged value or an index above 1 returns false without a bus write.
bool com_orvo_driver_FWA_BoxBriskoHD::SetOptionWord(UInt32 index, UInt32 value)
{
    if (index > 1 || value == fOptionWords[index])
        return false;
    fOptionWords[index] = value;
    if (index == 0)
        WriteConfigSync();
    else
    {
        WriteQuadletSync(kRegMeterModes, value);
        WriteQuadletSync(kRegTaskBits, kTaskClearClip);
    }
    return true;
}

void com_orvo_driver_FWA_BoxBriskoHD::ClearClip()
{
    WriteQuadletSync(kRegTaskBits, kTaskClearClip);
}

void com_orvo_driver_FWA_BoxBriskoHD::SetOpticalMode(bool input, int mode)
{
    BeginOpticalModeChange(input, mode, 13, 15, 0);
    WriteOpticalPhones();
    EndOpticalModeChange();
}

IOReturn com_orvo_driver_FWA_BoxBriskoHD::WriteOpticalPhones()
{
    // Bits 0-7 hold the phones selection, 8-9 the input mode and 10-11 the output mode, the layout
    // InitFromBoxState() reads back. Phones 1, input mode 1 and output mode 2 give 0x3000901.
    const UInt32 value =
        fPhonesAssign | 0x3000000 | (fOpticalInputMode & 3) << 8 | (fOpticalOutputMode & 3) << 10;
    return WriteOpticalPhonesWord(kRegOpticalPhones, value, "optical and phones write");
}

void com_orvo_driver_FWA_BoxBriskoHD::SetPhonesAssign(UInt32 value)
{
    if (value == fPhonesAssign)
        return;
    fPhonesAssign = PhonesPairForOutputs(value);
    WriteOpticalPhones();
}

// Bit 6 starts a fresh read of the meter modes, whose result arrives later in
// ReadMeterModesAsyncComplete(). The return value depends on bits 1 and 2 alone.
bool com_orvo_driver_FWA_BoxBriskoHD::CheckStatus(UInt8 status)
{
    if ((status & 0x40) && fReadMeterModesCommand)
        fReadMeterModesCommand->Submit();
    return status & 0x06;
}

void com_orvo_driver_FWA_BoxBriskoHD::ReadMeterModesAsyncComplete(IOReturn status, void* context,
                                                                  com_orvo_driver_FWA_Command* command)
{
    if (auto* box = static_cast<com_orvo_driver_FWA_BoxBriskoHD*>(context); box && command)
        box->ReadMeterModesAsyncCallback(status, command->GetData());
}

void com_orvo_driver_FWA_BoxBriskoHD::ReadMeterModesAsyncCallback(IOReturn, UInt32 value)
{
    // A value equal to the stored one ends the path here, as when the box returns a word that
    // SetOptionWord() has just written.
    if (value == fOptionWords[1])
        return;
    fOptionWords[1] = value;
    RequestWorkEvent(1);
}

void com_orvo_driver_FWA_BoxBriskoHD::HandleWorkEvent(UInt32 bits)
{
    if (!(bits & 1))
        return;
    // The word is already stored, so if the engine hands it on to SetOptionWord(), the comparison
    // there stops a second register write.
    if (fEngine)
        fEngine->SetOptionWord(1, fOptionWords[1]);
    if (fDevice)
        fDevice->NotifyConfigChanged(0x40);
}

bool com_orvo_driver_FWA_BoxBriskoHD::RebuildClockSources()
{
    if (fClockSources.fCount < 7)
        return false;
    FWClockSource* e = fClockSources.fEntries;
    // The single | makes SetAvailable() run for the three entries; with || the first change would
    // end the expression and leave the later sources available.
    if (GetSampleRateMultiplier() == 4)
        return SetAvailable(e[1], false) | SetAvailable(e[3], false) | SetAvailable(e[4], false);
    bool changed = SetAvailable(e[1], (fOptionWords[0] & 0x700) == 0);
    changed |= SetAvailable(e[3], true);
    changed |= SetAvailable(e[4], fOpticalInputMode == 1);
    return changed;
}

bool com_orvo_driver_FWA_BoxBriskoHD::InitFromBoxState()
{
    UInt32 value = 0;
    // A failed read returns false part-way, with the fields and engine calls done so far left in
    // place.
    if (ReadQuadletSync(kRegOpticalPhones, value) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "optical and phones register not read");
    fPhonesAssign = value & 0xff;
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
    if (fDevice)
        AdoptOpticalModes((value >> 8) & 3, (value >> 10) & 3);
    ReadPersistentData();
    // Takes bit 27 from the box and starts the other option bits, digital mode included, at 0.
    fOptionWords[0] = fInitialConfigWord & 0x8000000;
    if (fEngine)
        fEngine->SetOptionWord(0, fOptionWords[0]);
    if (ReadQuadletSync(kRegMeterModes, fOptionWords[1]) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "meter-mode register not read");
    if (fEngine)
        fEngine->SetOptionWord(1, fOptionWords[1]);
    AdoptClockCode(fInitialConfigWord & 7);
    return true;
}

InputBufferWatcher* com_orvo_driver_FWA_BoxBriskoHD::NewInputBufferWatcher()
{
    return new InputBufferWatcherDSP(GetWatcherClient());
}
