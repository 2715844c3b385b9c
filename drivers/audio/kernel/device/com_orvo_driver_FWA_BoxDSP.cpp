/*
 * Controls an audio interface's DSP through quadlet registers and keeps the driver's picture of
 * its mixer in step with the box. Mixer changes go out through SetCommonVardexState; in the other
 * direction the input watcher passes status quadlets to UpdateDSPStatus, which gathers them into
 * rounds and commits them to the applied state that the meter code reads. InitModel has to run
 * before BindEngineAndReadState, and an optical mode change is bracketed by BeginOpticalModeChange
 * and EndOpticalModeChange. The status parser and the meters share the selected bus, the counts
 * and the dirty flags, which ReadLevelMeters touches under the device lock. Time code and mix
 * return settings live in one persistent word, cached here and written back when a field changes.
 */
#include "device/com_orvo_driver_FWA_BoxDSP.h"

#include <cstring>

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_Meters.h"
#include "device/com_orvo_driver_FWA_MixerState.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/SmpteManager.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "support/ScopeGuards.h"
#include "engine/InputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "workloop/IOLib.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/IOLocks.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_BoxDSP, com_orvo_driver_FWA_Box)

namespace
{
const char kTaskBitsLabel[] = "WriteTaskBits status: ";
const auto kDSPDisableForChannelLayout = static_cast<com_orvo_driver_FWA_Stream::DisableReason>(2);

// Status commands (status byte >> 3).
enum : UInt32
{
    kStatusSelect = 1,
    kStatusVolume = 2,
    kStatusPan = 3,
    kStatusSwitches = 4,
    kStatusBusVolume = 5,
    kStatusBusOutput = 6,
    kStatusMixReturn = 12,
    kStatusBoost = 13,
    kStatusReferenceLevel = 14,
    kStatusInputSettings = 21,
    kStatusMeter = 31,
};

// One globalWord carries three settings: boost in bits 0-7, reference level in bits 8-15 and mix
// return in bit 16. Bits 29-31 are change marks for them, so a value must never spill past bit 16.
constexpr UInt32 kGlobalMixReturn = 1u << 16;
constexpr UInt32 kMarkMixReturn = 1u << 29;
constexpr UInt32 kMarkBoost = 1u << 30;
constexpr UInt32 kMarkReferenceLevel = 1u << 31;
// The stereo and phase bits serve twice, as the value in an input's switches and as the mark in
// its changes. Trim has a value field of its own, so its bit 0x10 appears in changes alone.
constexpr UInt8 kSettingsStereo = 0x01;
constexpr UInt8 kSettingsPhaseInvert = 0x08;
constexpr UInt8 kMarkTrim = 0x10;
constexpr UInt8 kSolo = 0x02;
constexpr UInt32 kMixerBuses = 4;
} // namespace

// The index is the code stored in the persistent word. Codes 0, 14 and 15 hold -2, which
// ReadPersistentData takes as a sign that the word holds no usable settings. The order is part of
// the stored format and must not change.
const SInt32 com_orvo_driver_FWA_BoxDSP::kFreewheelTimes[16] = {
    -2, -1, 0, 100, 200, 500, 1000, 2000, 5000, 10000, 30000, 60000, 120000, 300000, -2, -2};

// The index is the code stored in the persistent word, so entries may not be reordered.
// FrameRateStateIndex is the reverse lookup.
const com_orvo_driver_FWA_BoxDSP::FrameRateState com_orvo_driver_FWA_BoxDSP::kFrameRateStates[8] = {
    {0, 0, 2}, {0, 0, 3}, {1, 1, 2}, {1, 1, 3}, {2, 2, 2}, {2, 2, 3}, {2, 3, 2}, {3, 3, 3}};

// Reverse of kFreewheelTimes, for example 500 gives code 5. The value -2 occurs three times in the
// table and is pinned to code 0; the loop stops at 13 so the two spare entries are never returned.
// A time the table lacks gives -1.
SInt32 com_orvo_driver_FWA_BoxDSP::FreewheelCodeForTime(SInt32 milliseconds)
{
    if (milliseconds == -2)
        return 0;
    for (SInt32 code = 1; code <= 13; code++)
        if (kFreewheelTimes[code] == milliseconds)
            return code;
    return -1;
}

// All three values have to match one entry; a combination that is not in the table gives -1, which
// the caller must not store.
SInt32 com_orvo_driver_FWA_BoxDSP::FrameRateStateIndex(UInt32 rate, UInt32 format, UInt32 last30FrameRate)
{
    for (SInt32 i = 0; i < 8; i++)
        if (kFrameRateStates[i].fRate == rate && kFrameRateStates[i].fFormat == format &&
            kFrameRateStates[i].fLast30FrameRate == last30FrameRate)
            return i;
    return -1;
}

// Packs up to 16 characters, first character in the top byte, and pads with spaces: "ABCD" gives
// 0x41424344 followed by three quadlets of 0x20202020. Longer text is cut without a terminator,
// and null gives all spaces.
void com_orvo_driver_FWA_BoxDSP::CharStrToQuadlets(const char* text, unsigned* quadlets)
{
    char chars[16];
    std::memset(chars, ' ', sizeof chars);
    if (text)
        std::memcpy(chars, text, strnlen(text, sizeof chars));
    // The cast to UInt8 comes first because a char may be signed; a character above 0x7F would
    // otherwise spread its sign bits over the neighbouring bytes.
    for (UInt32 q = 0; q < 4; q++)
        quadlets[q] = UInt32(UInt8(chars[4 * q])) << 24 | UInt32(UInt8(chars[4 * q + 1])) << 16 |
                      UInt32(UInt8(chars[4 * q + 2])) << 8 | UInt32(UInt8(chars[4 * q + 3]));
}

VardexState& com_orvo_driver_FWA_BoxDSP::AppliedState()
{
    return AppliedVardexState();
}

// ---- life cycle

bool com_orvo_driver_FWA_BoxDSP::InitHook()
{
    // A failure further down leaves the meters allocated; free() deletes them, so nothing is
    // undone here.
    fLevelMeters = new LevelMeters;
    fLevelMeters->InitLevelMeters(2);
    // The label is the completion context of the command, which takes a plain pointer, hence the
    // cast that drops const. Without a provider the command stays null and initialisation fails
    // below.
    fTaskBitsCommand =
        fProvider
            ? fProvider->CreateWriteQuadCommand(kRegTaskBits, com_orvo_driver_FWA_Command::NopCompletionProc,
                                                const_cast<char*>(kTaskBitsLabel))
            : nullptr;
    if (!fTaskBitsCommand)
        return FWADriverLog::StepFailed(this, "init", "task-bits write command not created");
    fStatusBus = 0;
    fStatusInput = 0;
    // Both flags start set so that the first ReadLevelMeters computes the fader gains and selects
    // the metered output, even when the request matches the defaults.
    fMetersDirty = true;
    fMeterBus = 0;
    fBusMeterStale = true;
    fSequencerClient = nullptr;
    fVardexClient = nullptr;
    fPreviousVardexClient = nullptr;
    fLevelMeters->SetBusAssign(0);
    fVolumeCount = fPanCount = fSwitchCount = 0;
    fDSPInputCount = kDefaultDSPInputCount;
    return true;
}

void com_orvo_driver_FWA_BoxDSP::FinishInitHook()
{
    WriteDSPPoke(kDSPMeteredOutput);
    // Not known until the interface reports them.
    fOpticalInputMode = 255;
    fOpticalOutputMode = 255;
}

void com_orvo_driver_FWA_BoxDSP::free()
{
    // The timer calls back into this object, so it is cancelled and taken off its work loop before
    // the last reference here is dropped.
    if (fPokeTimer)
    {
        fPokeTimer->cancelTimeout();
        if (IOWorkLoop* loop = fPokeTimer->getWorkLoop())
            loop->removeEventSource(fPokeTimer);
        OSSafeReleaseNULL(fPokeTimer);
    }
    OSSafeReleaseNULL(fTaskBitsCommand);
    // Both read commands carry this object as their context, so they have to go before the box
    // does.
    com_orvo_driver_FWA_Command::WithdrawAndRelease(fReadOpticalPhonesCommand);
    com_orvo_driver_FWA_Command::WithdrawAndRelease(fReadWordOutAutoRangeCommand);
    delete fLevelMeters;
    fLevelMeters = nullptr;
    com_orvo_driver_FWA_Box::free();
}

// ---- registers

IOReturn com_orvo_driver_FWA_BoxDSP::WriteDSPPoke(UInt32 command)
{
    return WriteQuadletSync(kRegDSPCommand, command);
}

void com_orvo_driver_FWA_BoxDSP::ReadHardwareVersion()
{
    UInt32 v = 0;
    UInt32 version = 0;
    // Bits 9-23 of the register move up to bits 13-27 and the low byte stays; bit 8 and the top
    // byte drop out. For example 0x00000A05 gives 0xA005. A failed read sets version 0.
    if (ReadQuadletSync(kRegHardwareVersion, v) == kIOReturnSuccess)
        version = (((v >> 9) << 13) & 0x0FFFFFFF) | (v & 0xFF);
    SetHardwareVersion(version);
}

// A plain comparison of the error's size, whatever its sign, that changes no state. An error
// exactly at the threshold still returns false.
bool com_orvo_driver_FWA_BoxDSP::CheckAndClearOverflow(FixedPoint64 phaseError)
{
    const FixedPoint64 magnitude = phaseError < FixedPoint64() ? -phaseError : phaseError;
    return magnitude > kErrorThreshold;
}

IOReturn com_orvo_driver_FWA_BoxDSP::SendClockSourceNameToBox(const char* name)
{
    unsigned q[4];
    CharStrToQuadlets(name, q);
    // Stops at the first failed write, so after an error the box may hold the start of the new
    // name and the end of the old one.
    for (UInt32 i = 0; i < 4; i++)
    {
        const IOReturn r = WriteQuadletSync(kRegClockSourceName + 4 * i, q[i]);
        if (r != kIOReturnSuccess)
            return r;
    }
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_BoxDSP::GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low)
{
    // Zeroed first so that the caller gets 0:0 when there is no provider.
    high = low = 0;
    if (fProvider)
        fProvider->GetPseudoAddressSpaceForDeviceToDriverComm(high, low);
}

// ---- mixer registers

void com_orvo_driver_FWA_BoxDSP::SetCommonVardexState(const VardexState* state)
{
    if (!state)
        return;
    SetCommonVardexBusState(state);
    // Mix return is written when its mark is set, not when its value differs. It goes to the DSP
    // for immediate effect and to the persistent word, from which ReadPersistentData restores it.
    if (state->globalWord & kMarkMixReturn)
    {
        const UInt32 on = (state->globalWord & kGlobalMixReturn) ? 1 : 0;
        WriteDSPPoke(kDSPMixReturn | on);
        SetPersistentData(kPersistMixReturnMask, 0, on);
    }
}

void com_orvo_driver_FWA_BoxDSP::SetCommonVardexBusState(const VardexState* state)
{
    if (!state)
        return;
    // The model's input count is capped at the size of the state's input array before it is used
    // as an index.
    UInt32 n = GetNumVardexInputs();
    if (n > kVardexInputCount)
        n = kVardexInputCount;
    for (UInt32 b = 0; b < kMixerBuses; b++)
    {
        const VardexBus& bus = state->buses[b];
        // Writes the inputs and buses whose change bits are set and leaves those bits alone, so a
        // second call with the same state writes the same registers again.
        if (bus.inputChangeMask)
            for (UInt32 i = 0; i < n; i++)
            {
                if (!(bus.inputChangeMask & (1u << i)))
                    continue;
                const VardexInputEntry& e = bus.inputs[i];
                // One quadlet carries the whole input: switches 1, pan 0x40 and volume 0x8000 give
                // 0xC3014080. Two switch bits go out, and of the volume the upper byte alone,
                // which matches the status stream's 8-bit volume.
                WriteInputRegister(b, i,
                                   0xC3000000 | UInt32(e.switches & 3) << 16 | UInt32(e.pan) << 8 |
                                       UInt32(e.volume >> 8));
            }
        // Output and volume share a register, so a change of either sends both: output 2 with
        // volume 0x8000 gives 0x03000280.
        if (bus.busChangeFlags & kVardexBusChanged)
            WriteBusRegister(b, 0x03000000 | UInt32(bus.busOutput & 0x1F) << 8 | UInt32(bus.busVolume >> 8));
    }
}

IOReturn com_orvo_driver_FWA_BoxDSP::WriteMixerRegister(UInt32 address, UInt32 value)
{
    const IOReturn r = WriteQuadletSync(address, value);
    if (r != kIOReturnSuccess)
    {
        // Failures are counted as well as logged; the caller still gets the error and decides
        // whether to go on.
        fMixerWriteErrors++;
        FWADriverLog::StepFailed(this, "mixer write", "register 0x%08x value 0x%08x (IOReturn 0x%08x)",
                                 unsigned(address), unsigned(value), unsigned(r));
    }
    return r;
}

void com_orvo_driver_FWA_BoxDSP::AdoptOpticalModes(UInt32 inputMode, UInt32 outputMode)
{
    // Comparing first keeps a mode the driver already knows from tearing down and rebuilding the
    // stream controls.
    if (inputMode != fOpticalInputMode)
        SetOpticalMode(true, int(inputMode));
    if (outputMode != fOpticalOutputMode)
        SetOpticalMode(false, int(outputMode));
}

bool com_orvo_driver_FWA_BoxDSP::CreateStatusReadCommands(UInt32 opticalPhonesAddress)
{
    // Needs fProvider to be set. If one command cannot be created the other is kept, and free()
    // withdraws it. CheckStatusAndRead submits both again and again, so they are built once here.
    fReadOpticalPhonesCommand =
        fProvider->CreateReadQuadCommand(opticalPhonesAddress, ReadOpticalPhonesAsyncComplete, this);
    fReadWordOutAutoRangeCommand =
        fProvider->CreateReadQuadCommand(kRegConfigWord, ReadWordOutAutoRangeAsyncComplete, this);
    if (!fReadOpticalPhonesCommand || !fReadWordOutAutoRangeCommand)
        return FWADriverLog::StepFailed(this, "init", "status read commands not created");
    return true;
}

void com_orvo_driver_FWA_BoxDSP::ReadOpticalPhonesAsyncComplete(IOReturn status, void* context,
                                                                com_orvo_driver_FWA_Command* command)
{
    // The status goes along with the data, because the data of a failed read means nothing; the
    // callback has to look at the status first.
    if (auto* box = static_cast<com_orvo_driver_FWA_BoxDSP*>(context); box && command)
        box->ReadOpticalPhonesAsyncCallback(status, command->GetData());
}

void com_orvo_driver_FWA_BoxDSP::ReadWordOutAutoRangeAsyncComplete(IOReturn status, void* context,
                                                                   com_orvo_driver_FWA_Command* command)
{
    if (auto* box = static_cast<com_orvo_driver_FWA_BoxDSP*>(context); box && command)
        box->ReadWordOutAutoRangeAsyncCallback(status, command->GetData());
}

bool com_orvo_driver_FWA_BoxDSP::InitModel(const FWClockSource* clocks, unsigned long length,
                                           const DeviceParameters* parameters)
{
    if (!fClockSources.Init(clocks, length))
        return FWADriverLog::StepFailed(this, "init", "clock-source table not built");
    fDeviceParameters = parameters;
    fPhonesAssign = 1;
    // The qualified call runs this class's InitHook even when a model overrides it, so a model's
    // own hook can call InitModel without recursing.
    return com_orvo_driver_FWA_BoxDSP::InitHook();
}

bool com_orvo_driver_FWA_BoxDSP::BindEngineAndReadState(com_orvo_driver_FWA_Engine* engine)
{
    if (!engine || !com_orvo_driver_FWA_BoxDSP::SetEngine(engine))
        return false;
    // A box whose state cannot be read still binds: the result goes to fStateValid and the method
    // returns true.
    fStateValid = InitFromBoxState();
    return true;
}

IOReturn com_orvo_driver_FWA_BoxDSP::WriteOpticalPhonesWord(UInt32 address, UInt32 value, const char* label)
{
    const IOReturn r = WriteQuadletSync(address, value);
    if (r != kIOReturnSuccess)
        FWADriverLog::StepFailed(this, label, "IOReturn 0x%08x", unsigned(r));
    return r;
}

// fRateBits is the rate code shifted left by three, so 16 and 24 are codes 2 and 3 (88200 and
// 96000 Hz) and 32 and 40 are codes 4 and 5 (176400 and 192000 Hz).
UInt32 com_orvo_driver_FWA_BoxDSP::RateMultiplierOfCode() const
{
    if (fRateBits == 16 || fRateBits == 24)
        return 2;
    if (fRateBits == 32 || fRateBits == 40)
        return 4;
    return 1;
}

// Mode 1 adds channels, eight at single rates (22 instead of 14) and four at double rates (18
// instead of 14). At quadruple rates the count is 8 whatever the mode.
UInt32 com_orvo_driver_FWA_BoxDSP::ChannelsWithOpticalMode(UInt32 mode)
{
    const UInt32 mult = GetSampleRateMultiplier();
    if (mult == 4)
        return 8;
    return mode == 1 ? (mult == 1 ? 22 : 18) : 14;
}

UInt32 com_orvo_driver_FWA_BoxDSP::PhonesPairForOutputs(UInt32 value)
{
    const UInt32 outputs = GetNumOutputs();
    // The highest pair depends on the outputs the current setup has: 7 with up to 17 outputs and 9
    // with up to 21. So with 18 outputs 9 is kept and 10 falls back to pair 1, as does 0.
    if (value == 0 || (outputs <= 17 && value > 7) || (outputs <= 21 && value > 9))
        return 1;
    return value & 0xf;
}

void com_orvo_driver_FWA_BoxDSP::SubmitLockTachState(UInt32 state)
{
    // States 1 and 2 have words of their own and all others share 0xa00. An unchanged word is not
    // sent again, so this may be called often.
    const UInt32 word = state == 1 ? 0x900 : state == 2 ? 0x500 : 0xa00;
    if (word == fLockTachWord)
        return;
    fLockTachWord = word;
    if (fTaskBitsCommand)
    {
        fTaskBitsCommand->SetData(word);
        fTaskBitsCommand->Submit();
    }
}

UInt32 com_orvo_driver_FWA_BoxDSP::BuildBusSlavedConfigWord(UInt32 noClockCode)
{
    // The code that means "no clock" to a model is sent as 0.
    UInt32 code = fClockCode == noClockCode ? 0 : fClockCode;
    UInt32 extra = 0;
    // Clock code 3 goes out while streaming is on and is replaced by 0 otherwise. With code 3,
    // streaming on, rate bits 24, no options and no mute, the word is 3 + 0x18 + 0x04000000 +
    // 0x02000000 = 0x0600001B.
    if (fClockCode == 3)
    {
        if (!fStreamingOn)
            code = 0;
        else if (fRateBits == 16 || fRateBits == 24)
            extra = 0x4000000;
    }
    return fOptionWord | code | fRateBits | extra | (fMuted ? 0 : 0x02000000);
}

// Every path returns false; what the reads bring arrives later through the two completion
// callbacks. Nothing happens before an engine is bound.
bool com_orvo_driver_FWA_BoxDSP::CheckStatusAndRead(UInt8 status, UInt8 readMask)
{
    if (!fEngine)
        return false;
    // A factory reset comes before the read bits: FactoryResetHappened takes over and the reads
    // are skipped, even if their bits are set as well.
    if (status & 0x10)
    {
        if (fDevice)
            fDevice->FactoryResetHappened();
        return false;
    }
    if (status & readMask)
    {
        if (fReadOpticalPhonesCommand)
            fReadOpticalPhonesCommand->Submit();
        if (fReadWordOutAutoRangeCommand)
            fReadWordOutAutoRangeCommand->Submit();
    }
    return false;
}

void com_orvo_driver_FWA_BoxDSP::BeginOpticalModeChange(bool input, int mode, UInt32 adatInput,
                                                        UInt32 adatOutput, UInt32 digital)
{
    if (fEngine)
    {
        const IOAudioStreamDirection dir =
            input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
        // The controls are removed before any stream is enabled or disabled and come back in
        // EndOpticalModeChange, so each call here needs that call after it.
        fEngine->RemoveStreamControls();
        if (com_orvo_driver_FWA_Stream* adat = FindStream(dir, input ? adatInput : adatOutput))
            adat->SetStreamEnable(mode == 1, kDSPDisableForChannelLayout);
        // A digital argument of 0 means that the direction has no such stream to relabel.
        if (com_orvo_driver_FWA_Stream* stream = digital ? FindStream(dir, digital) : nullptr)
            stream->setProperty("IOAudioStreamDescription", mode == 2 ? "TOSLink" : "S/PDIF");
        fEngine->SetOpticalMode(input, mode);
    }
    // Recorded with or without an engine, because AdoptOpticalModes compares against these fields.
    if (input)
        fOpticalInputMode = UInt32(mode);
    else
        fOpticalOutputMode = UInt32(mode);
}

void com_orvo_driver_FWA_BoxDSP::EndOpticalModeChange()
{
    // The meters learn the new input count before the stream controls return.
    NumVardexInputsChanged();
    if (fEngine)
        fEngine->AddStreamControls();
}

const unsigned com_orvo_driver_FWA_BoxDSP::kRatesTo96k[4] = {44100, 48000, 88200, 96000};
// A three-bit code can reach all eight entries. The two zeros fill codes that stand for no rate.
const unsigned com_orvo_driver_FWA_BoxDSP::kRatesTo192k[8] = {44100,  48000,  88200, 96000,
                                                              176400, 192000, 0,     0};

unsigned com_orvo_driver_FWA_BoxDSP::InitialRateFromTable(const unsigned* rates, UInt32 mask)
{
    // The mask must select bits from bit 3 upward and no more than the table has entries for: 0x18
    // for four rates, 0x38 for eight. With 0x18, rate bits of 0x10 give index 2, which is 88200
    // Hz.
    fRateBits = fInitialConfigWord & mask;
    return rates[fRateBits >> 3];
}

IOReturn com_orvo_driver_FWA_BoxDSP::SelectRateFromTable(int rate, const unsigned* rates, UInt32 count,
                                                         UInt32 shift)
{
    UInt32 code = 0;
    // With a shift of 3, 96000 is found at index 3 and gives rate bits 24.
    while (code < count && rates[code] != unsigned(rate))
        code++;
    // The test for rates of 0 and below is needed besides the search, since 0 would match a filler
    // entry of the longer table.
    if (code == count || rate <= 0)
    {
        FWADriverLog::StepFailed(this, "sample rate change", "%d Hz not supported", rate);
        return kIOReturnUnsupported;
    }
    // This records the rate bits but does not write the configuration register.
    fRateBits = code << shift;
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
    return kIOReturnSuccess;
}

// Index 0 is the one option word there is. The result is true when the word changed and was sent,
// and false for another index or an equal value.
bool com_orvo_driver_FWA_BoxDSP::StoreOptionWord(UInt32 index, UInt32 value, UInt32 mask)
{
    value &= mask;
    if (index != 0 || value == fOptionWord)
        return false;
    // Stored before the write, since the configuration word is put together from fOptionWord, as
    // BuildBusSlavedConfigWord shows.
    fOptionWord = value;
    WriteConfigSync();
    return true;
}

void com_orvo_driver_FWA_BoxDSP::OptionWordReadBack(UInt32 value, UInt32 mask)
{
    value &= mask;
    if (value == fOptionWord)
        return;
    // The value came from the box, so it is taken over without writing it back, and the follow-up
    // work is left to a work event.
    fOptionWord = value;
    RequestWorkEvent(1);
}

void com_orvo_driver_FWA_BoxDSP::ReportOptionWordChanged()
{
    if (fEngine)
        fEngine->SetOptionWord(0, fOptionWord);
    if (fDevice)
        fDevice->NotifyConfigChanged(0x40);
}

void com_orvo_driver_FWA_BoxDSP::AdoptInitialOptionWord(UInt32 mask)
{
    fOptionWord = fInitialConfigWord & mask;
    if (fEngine)
        fEngine->SetOptionWord(0, fOptionWord);
}

void com_orvo_driver_FWA_BoxDSP::AdoptClockCode(UInt32 code)
{
    if (code == fClockCode)
        return;
    // The optical modes just read decide which sources are offered.
    RebuildClockSources();
    // The first available source with the reported code wins. If none has it, the current source
    // stays as it is.
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
    {
        const FWClockSource& e = fClockSources.fEntries[i];
        if (e.fAvailable && e.fClockCode == code)
        {
            ChangeClockSource(int(e.fID));
            return;
        }
    }
}

void com_orvo_driver_FWA_BoxDSP::PauseForInterface(UInt32 milliseconds)
{
    IOSleep(milliseconds);
}

// Each command is preceded by its pause, the first one included. With a work loop the call returns
// at once and the timer sends the commands; without one it blocks, for example about 30 ms for
// three commands with a pause of 10.
void com_orvo_driver_FWA_BoxDSP::SendDSPPokesWithPauses(const UInt32* commands, UInt32 count, UInt32 pauseMs)
{
    // Commands beyond kMaxPokes are dropped, because fPokes has no room for them.
    if (count > kMaxPokes)
        count = kMaxPokes;
    IOWorkLoop* loop = fDevice ? fDevice->GetDeviceWorkLoop() : nullptr;
    // Created on first use and kept until free(). If the work loop refuses the timer it is
    // released to null, which leads to the blocking path below.
    if (loop && !fPokeTimer)
    {
        fPokeTimer = IOTimerEventSource::timerEventSource(this, PokeTimerFired);
        if (fPokeTimer && loop->addEventSource(fPokeTimer) != kIOReturnSuccess)
            OSSafeReleaseNULL(fPokeTimer);
    }
    if (!fPokeTimer)
    {
        for (UInt32 i = 0; i < count; i++)
        {
            PauseForInterface(pauseMs);
            WriteDSPPoke(commands[i]);
        }
        return;
    }
    // A new sequence replaces one still running; commands of the old one that are not yet sent are
    // lost. The list is copied since the timer needs it after the caller has returned.
    fPokeTimer->cancelTimeout();
    for (UInt32 i = 0; i < count; i++)
        fPokes[i] = commands[i];
    fPokeCount = count;
    fPokeNext = 0;
    fPokePauseMs = pauseMs;
    if (count)
        fPokeTimer->setTimeoutMS(pauseMs);
}

void com_orvo_driver_FWA_BoxDSP::PokeTimerFired(OSObject* owner, IOTimerEventSource* sender)
{
    auto* box = OSDynamicCast(com_orvo_driver_FWA_BoxDSP, owner);
    // The index check covers a firing that finds nothing left to send, so fPokes is not read past
    // the stored count.
    if (!box || box->fPokeNext >= box->fPokeCount)
        return;
    box->WriteDSPPoke(box->fPokes[box->fPokeNext++]);
    // Armed again while commands remain, so the timer falls silent after the last one.
    if (box->fPokeNext < box->fPokeCount)
        sender->setTimeoutMS(box->fPokePauseMs);
}

void com_orvo_driver_FWA_BoxDSP::RereadStateAfterFactoryReset()
{
    ResetVardexStereoStates();
    SetPendingChangeReports(5);
    // The configuration word is read first because InitialRateFromTable derives the rate from it.
    ReadQuadletSync(kRegConfigWord, fInitialConfigWord);
    fStateValid = InitFromBoxState();
    unsigned rate = 0;
    GetInitialSampleRate(rate);
    if (fDevice)
        fDevice->SetSampleRate(rate);
    // The engine is told last, once the state is reread and the device has the new rate.
    if (fEngine)
    {
        const IOAudioSampleRate hardware = {rate, 0};
        fEngine->hardwareSampleRateChanged(&hardware);
    }
}

void com_orvo_driver_FWA_BoxDSP::NumVardexInputsChanged()
{
    if (fLevelMeters)
        fLevelMeters->SetNumberInputs(GetNumVardexInputs());
}

// ---- DSP status stream

void com_orvo_driver_FWA_BoxDSP::CountStatusValue(UInt32& counter)
{
    // A count stops at a whole round: a repeated status quadlet must not carry it past the others
    // for good, which would keep every later round from completing.
    if (counter < fDSPInputCount)
        counter++;
}

// Handles one status quadlet: the upper five bits of byte 0 are the command, byte 1 the value, and
// byte 3 the meter address. So a first byte of 0x10 is command 2, a volume, and 0xF8 is command
// 31, a meter.
void com_orvo_driver_FWA_BoxDSP::UpdateDSPStatus(UInt8* p)
{
    if (!p || !fProvider)
        return;
    if (!fProvider->IsLockedUp())
    {
        // Dropped: a mixer report among it would never come again.
        StatusLost();
        return;
    }
    const UInt32 command = p[0] >> 3;
    const UInt8 c = p[1];
    const UInt8 extra = p[3];
    VardexState& applied = AppliedState();
    VardexBus& bus = applied.buses[fStatusBus];
    // The index moves on with each value and comes from the box, so it is checked against both the
    // expected count and the record array before use.
    const bool inputValid = fStatusInput < fDSPInputCount && fStatusInput < kStatusInputs;

    switch (command)
    {
    case kStatusSelect:
    {
        // Bits 5-6 are the bus and bits 0-4 the input: 0x43 selects bus 2, input 3. The mask keeps
        // fStatusBus within the four buses that it indexes.
        const UInt32 newBus = (c >> 5) & 3;
        // The counts belong to one bus. Without the reset, a round begun on the old bus could be
        // completed with values of the new one.
        if (newBus != fStatusBus)
            fVolumeCount = fPanCount = fSwitchCount = 0;
        fStatusBus = newBus;
        fStatusInput = c & 0x1F;
        return;
    }
    case kStatusVolume:
    case kStatusPan:
    case kStatusSwitches:
    {
        if (!inputValid)
            return;
        // After lost status the parser waits for a round's start (the volume of input 0), so that
        // a round is never completed from the tail of one and the head of the next.
        if (fAwaitRoundStart && !(command == kStatusVolume && fStatusInput == 0))
        {
            // Skipped values still advance the input, so that the position stays right until the
            // round start comes.
            fStatusInput++;
            return;
        }
        fAwaitRoundStart = false;
        // Values wait in this record and reach the bus when the round is complete, so readers of
        // the applied state do not see a half-updated set of inputs.
        StatusInput& record = fStatusInputs[fStatusInput];
        if (command == kStatusVolume)
        {
            record.fVolume = UInt16(c << 8);
            CountStatusValue(fVolumeCount);
        }
        else if (command == kStatusPan)
        {
            record.fPan = c;
            CountStatusValue(fPanCount);
        }
        else
        {
            record.fSwitches = c & 0x0F;
            // The stereo bit belongs to the input and not to a bus, so it goes straight into the
            // input settings without waiting for the round.
            VardexInputSettings& settings = applied.inputSettings[fStatusInput];
            const UInt8 stereo = (c & 0x08) ? kSettingsStereo : 0;
            if ((settings.switches & kSettingsStereo) != stereo)
            {
                settings.switches = UInt8((settings.switches & ~kSettingsStereo) | stereo);
                settings.changes |= kSettingsStereo;
            }
            CountStatusValue(fSwitchCount);
        }
        fStatusInput++;
        // A round is complete when volume, pan and switches have each been counted for all inputs;
        // with 10 inputs that takes 30 values.
        if (fVolumeCount == fDSPInputCount && fPanCount == fDSPInputCount && fSwitchCount == fDSPInputCount)
            CompleteStatusRound();
        return;
    }
    case kStatusInputSettings:
    {
        if (!inputValid)
            return;
        VardexInputSettings& settings = applied.inputSettings[fStatusInput];
        // Bit 5 is phase invert and bits 0-4 are trim, so 0x25 means inverted with trim 5. These
        // values are not counted into a round and take effect at once.
        const UInt8 invert = (c & 0x20) ? kSettingsPhaseInvert : 0;
        if ((settings.switches & kSettingsPhaseInvert) != invert)
        {
            settings.switches = UInt8((settings.switches & ~kSettingsPhaseInvert) | invert);
            settings.changes |= kSettingsPhaseInvert;
        }
        const UInt8 trim = c & 0x1F;
        if (settings.trim != trim)
        {
            settings.trim = trim;
            settings.changes |= kMarkTrim;
        }
        fStatusInput++;
        return;
    }
    case kStatusBusVolume:
    {
        const UInt16 volume = UInt16(c << 8);
        // Marked when the value differs, so a repeated report does not look like a change.
        if (bus.busVolume != volume)
        {
            bus.busVolume = volume;
            bus.busChangeFlags |= kVardexBusChanged;
        }
        return;
    }
    case kStatusBusOutput:
    {
        const UInt8 output = c & 0x1F;
        if (bus.busOutput != output)
        {
            bus.busOutput = output;
            bus.busChangeFlags |= kVardexBusChanged;
        }
        // The bus output ends a bus's report, after its volume.
        MarkBusReported(fStatusBus, bus.busVolume >> 8, output);
        return;
    }
    case kStatusMixReturn:
    case kStatusBoost:
    case kStatusReferenceLevel:
    {
        UInt32 mask, value, mark;
        // The three settings differ in place and mark alone: reference level 3, for instance,
        // becomes 0x300 with mark bit 31. Mix return treats any value but zero as on.
        if (command == kStatusMixReturn)
            mask = kGlobalMixReturn, value = c ? kGlobalMixReturn : 0, mark = kMarkMixReturn;
        else if (command == kStatusBoost)
            mask = 0xFF, value = c, mark = kMarkBoost;
        else
            mask = 0xFF00, value = UInt32(c) << 8, mark = kMarkReferenceLevel;
        if ((applied.globalWord & mask) != value)
            applied.globalWord = (applied.globalWord & ~mask) | value | mark;
        return;
    }
    case kStatusMeter:
    {
        if (!fLevelMeters)
            return;
        // On box types below 13 a reading of 1 counts as silence. Otherwise the byte is scaled by
        // 256, so 0x40 becomes 0x4000.
        const UInt32 v = (fBoxType < 13 && c == 1) ? 0 : UInt32(c) * 256;
        if (!(extra & 0x80))
            fLevelMeters->SetInputMeter(extra & 0x1F, v);
        else
            fBusMeterStale = !fLevelMeters->SetBusMeter(extra & 0x1F, v);
        return;
    }
    default:
        return; // 7-11, 16-20 and the rest: not the driver's
    }
}

void com_orvo_driver_FWA_BoxDSP::CompleteStatusRound()
{
    VardexBus& bus = AppliedState().buses[fStatusBus];
    bool changed = false;
    for (UInt32 i = 0; i < fDSPInputCount && i < kStatusInputs; i++)
    {
        const StatusInput& r = fStatusInputs[i];
        VardexInputEntry& e = bus.inputs[i];
        // Inputs equal to the applied state are passed over, so the change mask names those that
        // really moved.
        if (e.volume == r.fVolume && e.pan == r.fPan && e.switches == r.fSwitches)
            continue;
        e.volume = r.fVolume;
        e.pan = r.fPan;
        e.switches = r.fSwitches;
        bus.inputChangeMask |= 1u << i;
        changed = true;
    }
    // Reported even when nothing changed, since a full round shows that the bus is known.
    MarkReported(fStatusBus);
    // Gains are computed for the metered bus, so changes on other buses leave them valid.
    if (changed && fStatusBus == fMeterBus)
        fMetersDirty = true;
    fVolumeCount = fPanCount = fSwitchCount = 0;
}

// ---- meters

void com_orvo_driver_FWA_BoxDSP::SetFaderGains()
{
    // The caller must have checked fLevelMeters, which is used here without a test.
    const VardexBus& bus = AppliedState().buses[fMeterBus];
    UInt32 n = GetNumVardexInputs();
    if (n > kStatusInputs)
        n = kStatusInputs;
    bool anySolo = false;
    for (UInt32 i = 0; i < n; i++)
        anySolo = anySolo || (bus.inputs[i].switches & kSolo);
    for (UInt32 i = 0; i < n; i++)
    {
        const VardexInputEntry& e = bus.inputs[i];
        UInt32 gain = 0;
        // Mute wins over solo. As soon as one input of the bus is soloed, inputs without solo get
        // gain 0.
        if (!(e.switches & kVardexMute) && (!anySolo || (e.switches & kSolo)))
            gain = (UInt32(e.volume) * e.volume) >> 15;
        fLevelMeters->SetFaderGain(i, UInt16(gain > 0xFFFF ? 0xFFFF : gain));
    }
}

void com_orvo_driver_FWA_BoxDSP::ReadLevelMeters(const FireWireLevelMeterRequest* request,
                                                 FireWireLevelMeterResults* results)
{
    if (!request || !results || !fLevelMeters)
        return;
    const bool locked = fProvider && fProvider->IsLockedUp();
    IOLock* lock = fDevice ? fDevice->GetDeviceLock() : nullptr;
    InputBuffer* buffer = fProvider ? fProvider->GetInputBuffer() : nullptr;
    // The status path feeds the meters under the device lock; they are read under it too. The
    // register write that selects the metered output waits for the bus, so it follows the unlock.
    FWAScope::LockHeld hold(lock);
    if (lock && buffer && locked)
    {
        // Input that has already arrived is parsed first, so that the levels read below include
        // it.
        buffer->ChaseInputPackets();
        if (InputBufferWatcher* watcher = buffer->GetWatcher())
            watcher->UpdateDSPStatus();
    }

    const UInt32 n = GetNumVardexInputs();
    fLevelMeters->ReadMeters(!locked);
    // Slots past the model's input count are set to 0, so that the caller does not see old values
    // in them.
    for (UInt32 i = 0; i < fInputMeterSlots && i < kStatusInputs; i++)
        results->inputLevels[i] = i < n ? fLevelMeters->GetInputMeterLevel(i) : 0;
    const UInt32 assignment = request->outputAssignment;
    results->leftOutputLevel = fLevelMeters->GetOutputMeterLevel(assignment, true);
    results->rightOutputLevel = fLevelMeters->GetOutputMeterLevel(assignment, false);
    results->leftOutputClip = fLevelMeters->GetOutputClip(assignment, true);
    results->rightOutputClip = fLevelMeters->GetOutputClip(assignment, false);

    // Any bus outside 0-3 means bus 0.
    const UInt32 bus = request->mixBus < kMixerBuses ? request->mixBus : 0;
    bool selectOutput = false;
    // The output is selected again when the bus or assignment changes, or when the parser found
    // the selection stale. The levels above were read before that, so a new selection shows up in
    // a later call.
    if (bus != fMeterBus || assignment != fLevelMeters->GetBusAssign() || fBusMeterStale)
    {
        fLevelMeters->SetBusAssign(assignment);
        selectOutput = true;
        fMetersDirty = true;
        fMeterBus = bus;
        fBusMeterStale = false;
    }
    if (fMetersDirty)
    {
        fMetersDirty = false;
        // Comes after fMeterBus is set, because SetFaderGains takes its bus from there.
        SetFaderGains();
    }
    hold.Unlock();
    if (selectOutput && fPokeMeteredOutput)
        WriteDSPPoke(assignment | kDSPMeteredOutput);
}

// ---- mixer clients and the sequencer overlay

void com_orvo_driver_FWA_BoxDSP::SetVardexClient(void* client)
{
    // The exchange swaps in one step, so the client remembered is the one just replaced. Only one
    // earlier client is kept.
    fPreviousVardexClient = fVardexClient.exchange(client);
}

// More than a query: while no client owns the overlay, the caller becomes its owner and stays so
// until MaybeRemoveSequencerVardex. Other clients get false in the meantime.
bool com_orvo_driver_FWA_BoxDSP::IsClientSequencerVardex(void* client)
{
    if (!fSequencerClient)
    {
        fSequencerClient = client;
        return true;
    }
    return fSequencerClient == client;
}

void com_orvo_driver_FWA_BoxDSP::MaybeRemoveSequencerVardex(void* client)
{
    // A client that does not own the overlay cannot end it for the one that does.
    if (!client || client != fSequencerClient)
        return;
    fSequencerClient = nullptr;
    WriteDSPPoke(kDSPSequencerEnd);
    fSequencerEnabled = false;
}

void com_orvo_driver_FWA_BoxDSP::EnableSequencerVardex(bool enable)
{
    WriteDSPPoke(enable ? kDSPSequencerEnable : kDSPSequencerDisable);
    // Remembered so that BusResetFinishedHook can enable the overlay again.
    fSequencerEnabled = enable;
}

void com_orvo_driver_FWA_BoxDSP::ResetSequencerVardex()
{
    // The driver's copy and the DSP's are cleared together; clearing one alone would leave them
    // apart.
    MixerState().ClearSequencerVardex();
    WriteDSPPoke(kDSPSequencerClear);
}

void com_orvo_driver_FWA_BoxDSP::GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan)
{
    UInt32 commands[4];
    UInt32 count = 0;
    // The input goes first because the commands after it apply to it. Arguments equal to
    // kSequencerKeep produce no command.
    commands[count++] = kDSPSequencerInput | (input & 0xFF);
    if (volume != kSequencerKeep)
        commands[count++] = kDSPSequencerVolume | (((volume + 128) >> 8) & 0xFF);
    if (pan != kSequencerKeep)
        commands[count++] = kDSPSequencerPan | (pan & 0xFF);
    if (output != kSequencerKeep)
        commands[count++] = kDSPSequencerOutput | (output & 0xFF);
    // A lone input selection would change nothing, so it is not sent.
    if (count < 2)
        return;
    // Two 16-bit commands share a quadlet, the earlier one in the upper half. Input, volume and
    // pan make two writes, the second with 0 in its lower half.
    for (UInt32 i = 0; i < count; i += 2)
        WriteDSPPoke(commands[i] << 16 | (i + 1 < count ? commands[i + 1] : 0));
}

void com_orvo_driver_FWA_BoxDSP::BusResetFinishedHook()
{
    // Sent again after the reset if the overlay was on; a disabled one needs nothing.
    if (fSequencerEnabled)
        EnableSequencerVardex(true);
}

// ---- presets

IOReturn com_orvo_driver_FWA_BoxDSP::WriteLoadPreset(UInt32 index)
{
    if (index >= kPresetCount)
    {
        FWADriverLog::StepFailed(this, "preset load", "preset %u beyond %u", unsigned(index),
                                 unsigned(kPresetCount));
        return kIOReturnBadArgument;
    }
    // The top byte selects the action, 1 for load and 2 for save, and the low bits name the
    // preset: loading preset 3 writes 0x01000003.
    return WriteQuadletSync(kRegPresetCommand, 0x01000000 | index);
}

IOReturn com_orvo_driver_FWA_BoxDSP::WriteSaveStateToPreset(UInt32 index, const char* name)
{
    // A preset number the interface lacks would otherwise overwrite another preset.
    if (index >= kPresetCount)
    {
        FWADriverLog::StepFailed(this, "preset save", "preset %u beyond %u", unsigned(index),
                                 unsigned(kPresetCount));
        return kIOReturnBadArgument;
    }
    unsigned q[4];
    CharStrToQuadlets(name, q);
    // The name is written before the command so that it is in its registers when the save starts.
    // The result returned is that of the command; failures of the name writes do not show in it.
    for (UInt32 i = 0; i < 4; i++)
        WriteQuadletSync(kRegPresetName + 4 * i, q[i]);
    return WriteQuadletSync(kRegPresetCommand, 0x02000000 | index);
}

void com_orvo_driver_FWA_BoxDSP::LoadPreset(UInt32 index)
{
    WriteLoadPreset(index);
}

void com_orvo_driver_FWA_BoxDSP::SaveStateToPreset(UInt32 index, const char* name)
{
    WriteSaveStateToPreset(index, name);
}

void com_orvo_driver_FWA_BoxDSP::GetPresetNames(PresetNames* names)
{
    if (!names)
        return;
    for (UInt32 n = 0; n < kPresetCount; n++)
    {
        char text[17] = {};
        bool ok = true;
        for (UInt32 q = 0; q < 4 && ok; q++)
        {
            UInt32 v = 0;
            // Names lie 16 bytes apart: quadlet 1 of preset 2 is at offset 36. The first failed
            // read ends the loop for this name, and the next preset is still tried.
            ok = ReadQuadletSync(kRegPresetNames + 16 * n + 4 * q, v) == kIOReturnSuccess;
            text[4 * q] = char(v >> 24);
            text[4 * q + 1] = char(v >> 16);
            text[4 * q + 2] = char(v >> 8);
            text[4 * q + 3] = char(v);
        }
        // A name that cannot be read stays empty.
        size_t length = ok ? strnlen(text, 16) : 0;
        // Takes off the padding that CharStrToQuadlets adds, so a name made of spaces alone comes
        // back empty.
        while (length > 0 && text[length - 1] == ' ')
            length--;
        std::memset(names->names[n], 0, sizeof names->names[n]);
        std::memcpy(names->names[n], text, length);
    }
    names->count = kPresetCount;
}

// ---- persistent data

void com_orvo_driver_FWA_BoxDSP::SetPersistentData(UInt32 mask, UInt32 shift, UInt32 value)
{
    // The value is passed unshifted. An equal value costs no bus write, so callers can store
    // settings without checking them first.
    if (GetPersistentData(mask, shift) == value)
        return;
    // Value bits outside the mask are cut off, so they cannot disturb neighbouring fields. The
    // whole word is then written from the cached copy, which therefore has to be read from the box
    // beforehand.
    fPersistentData = (fPersistentData & ~mask) | (mask & (value << shift));
    WriteQuadletSync(kRegPersistentData, fPersistentData);
}

UInt32 com_orvo_driver_FWA_BoxDSP::ReadPersistentData()
{
    UInt32 word = 0;
    if (ReadQuadletSync(kRegPersistentData, word) != kIOReturnSuccess)
        word = 0;
    fPersistentData = word;
    // One unusable freewheel code replaces the whole word with the defaults. A failed read ends
    // here too, since word 0 gives code 0, which is -2 in the table. The defaults stay in the
    // cache and are not written to the box here.
    if (kFreewheelTimes[GetPersistentData(kPersistFreewheelAddressMask, kPersistFreewheelAddressShift)] ==
            -2 ||
        kFreewheelTimes[GetPersistentData(kPersistFreewheelClockMask, kPersistFreewheelClockShift)] == -2)
        fPersistentData = kDefaultPersistentData;

    const UInt32 mixReturn = GetPersistentData(kPersistMixReturnMask, 0);
    WriteDSPPoke(kDSPMixReturn | mixReturn);
    VardexState& applied = AppliedState();
    // The mark is set when the stored setting differs from the applied one. Both sides are reduced
    // to a yes or no because they sit at different bit positions.
    if (((applied.globalWord & kGlobalMixReturn) != 0) != (mixReturn != 0))
        applied.globalWord =
            (applied.globalWord & ~kGlobalMixReturn) | (mixReturn ? kGlobalMixReturn : 0) | kMarkMixReturn;
    ApplyTimeCodePersistentData();
    return mixReturn;
}

void com_orvo_driver_FWA_BoxDSP::ApplyTimeCodePersistentData()
{
    SmpteManager* manager = fDevice ? fDevice->GetSmpteManager() : nullptr;
    if (!manager)
        return;
    // The field values index the tables directly, so the masks must not let through more than 16
    // freewheel codes or 8 frame rate codes.
    manager->SetFreewheelAddressTime(
        kFreewheelTimes[GetPersistentData(kPersistFreewheelAddressMask, kPersistFreewheelAddressShift)]);
    manager->SetFreewheelClockTime(
        kFreewheelTimes[GetPersistentData(kPersistFreewheelClockMask, kPersistFreewheelClockShift)]);
    const FrameRateState& state =
        kFrameRateStates[GetPersistentData(kPersistFrameRateMask, kPersistFrameRateShift)];
    manager->SetFrameRate(state.fRate, state.fFormat, state.fFormat == 2);
    manager->SetLastRateFor30FrameFormat(state.fLast30FrameRate);
    const UInt32 mode = GetPersistentData(kPersistGeneratorMask, kPersistGeneratorShift);
    // The two-bit field can hold 3, which is applied as mode 0.
    manager->SetSMPTEGenerationMode(mode == 3 ? 0 : mode);
}

void com_orvo_driver_FWA_BoxDSP::UpdateSMPTEPersistentData()
{
    SmpteManager* manager = fDevice ? fDevice->GetSmpteManager() : nullptr;
    if (!manager)
        return;
    // A time or a combination the word cannot hold leaves its bits as they are.
    if (const SInt32 code = FreewheelCodeForTime(SInt32(manager->GetFreewheelAddressTime())); code >= 0)
        SetPersistentData(kPersistFreewheelAddressMask, kPersistFreewheelAddressShift, UInt32(code));
    if (const SInt32 code = FreewheelCodeForTime(SInt32(manager->GetFreewheelClockTime())); code >= 0)
        SetPersistentData(kPersistFreewheelClockMask, kPersistFreewheelClockShift, UInt32(code));
    if (const SInt32 index = FrameRateStateIndex(manager->GetFrameRate(), manager->GetFrameFormat(),
                                                 manager->GetLastRateFor30FrameFormat());
        index >= 0)
        SetPersistentData(kPersistFrameRateMask, kPersistFrameRateShift, UInt32(index));
    SetPersistentData(kPersistGeneratorMask, kPersistGeneratorShift, manager->GetSMPTEGenerationMode() & 3);
}

// ---- the watchers' view of the box

bool com_orvo_driver_FWA_BoxDSP::WatcherClient::IsStreaming()
{
    return fBox->IsStreamingOn();
}

bool com_orvo_driver_FWA_BoxDSP::WatcherClient::HasVardexClient()
{
    return fBox->GetVardexClient() != nullptr;
}

void com_orvo_driver_FWA_BoxDSP::WatcherClient::UpdateDSPStatus(UInt8* status)
{
    fBox->UpdateDSPStatus(status);
}

void com_orvo_driver_FWA_BoxDSP::WatcherClient::StatusLost()
{
    fBox->StatusLost();
}

void com_orvo_driver_FWA_BoxDSP::WatcherClient::ReceiveMIDI(UInt8 byte)
{
    fBox->ReceiveMIDI(byte);
}

IOLock* com_orvo_driver_FWA_BoxDSP::WatcherClient::GetDeviceLock()
{
    // Gives null while the box has no device, so the watcher has to allow for a missing lock.
    return fBox->GetDevice() ? fBox->GetDevice()->GetDeviceLock() : nullptr;
}

UInt32 com_orvo_driver_FWA_BoxDSP::WatcherClient::GetMIDIInputLatency()
{
    return fBox->GetMIDIInputLatency();
}

// ---- the box's bandwidth answer (every model)

void com_orvo_driver_FWA_Box::GetBandwidthRequirements(BandwidthResults* results)
{
    // An early return leaves the results untouched, so the caller must have set them to something
    // meaningful before.
    if (!fProvider || !results)
        return;
    const bool aligned = ShouldAlignBufferQuadlets();
    UInt32 input = 0, output = 0;
    // A layout that cannot be packed needs no bandwidth; it cannot stream either.
    if (!QuadletsPerDataBlock(GetNumInputs() + GetInputStatusCount(), aligned, input) ||
        !QuadletsPerDataBlock(GetNumOutputs() + GetOutputStatusCount(), aligned, output))
        return;
    const UInt32 stamp = fProvider->TimestampQuadletsPerSampleFrame();
    // The timestamp quadlets travel with every sample frame and count in both directions.
    input += stamp;
    output += stamp;
    // Eight frames per packet at single rates, 16 at double and 32 at quadruple rates.
    const UInt32 framesPerPacket = 8 * GetSampleRateMultiplier();
    results->isUSB = fProvider->GetBusType() == 0x20757362 ? 1 : 0; // ' usb'
    OSObject* controller = nullptr;
    UInt32 speed = 0;
    results->outputBandwidth = fProvider->ComputeBandwidth(output, framesPerPacket, controller, speed);
    // Both calls fill in controller and speed, so the values reported below are those of this
    // second call.
    results->inputBandwidth = fProvider->ComputeBandwidth(input, framesPerPacket, controller, speed);
    // The controller's identity: equal for the devices on one controller.
    results->busControllerIdentity = UInt64(reinterpret_cast<uintptr_t>(controller));
    results->busSpeed = speed;
}
