/*
 * Keeps the rate, optical banks, clock source and assignments of the box in step with its
 * registers and turns them into a channel layout for the engine's streams. SetupStrmFwIds computes
 * packet positions from rate and banks; CreateStreams and SetupStreams read those positions, so it
 * has to run first after either changes. Host changes update the cached state and layout, then
 * write the register. Device-side changes come back through asynchronous reads: ReadDone stores
 * the value and requests a work event, and HandleWorkEvent passes the state on to the engine.
 */
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"

#include <cstring>

#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxKarvomk3, com_orvo_driver_FWA_BoxWithFxDSP)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxKarvomk3Hybrid, com_orvo_driver_FWA_BoxKarvomk3)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxVizodi, com_orvo_driver_FWA_BoxKarvomk3Hybrid)

using FWADriverLog::StepFailed;

namespace
{
const DeviceParameters kKarvomk3Parameters = {kRegConfigWord, 0x02000000, 0,     0,     "S/PDIF",
                                              false,          true,       false, false, false};

// Entries 3 and 4 (the optical inputs) and the S/PDIF entry are enabled by RebuildClockSources.
const FWClockSource kKarvomk3ClockSources[7] = {
    {1, 0, 0, 0x00, "Internal"},  {1, 1, 0, 0x01, "Word Clock In"}, {1, 2, 0, 0x10, "S/PDIF"},
    {0, 3, 0, 0x18, "Optical A"}, {0, 4, 0, 0x19, "Optical B"},     {1, 5, 2, 0x02, "SMPTE"},
    {1, 0x01000000, 0, 0x02, ""},
};

// The index is the rate code held in bits 8 to 10 of the configuration word, so the order must not
// change.
constexpr UInt32 kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
// Lies outside the 0xFF mask applied to clock codes read from the register, so it matches no table
// entry.
constexpr UInt32 kNoClockSource = 0x8000;

const auto kDisableForLayout = static_cast<com_orvo_driver_FWA_Stream::DisableReason>(2);

// The streams: direction, starting channel id, name, channels at single, double and quad rate
// (quad 0: not offered there, so the stream is switched off at quad rate), and the position-table
// index.
struct StreamSpec
{
    bool input;
    UInt32 channel;
    const char* name;
    UInt32 at1x, at2x;
    SInt32 at4x, at4xHybrid;
    UInt32 index;
};
using K = com_orvo_driver_FWA_BoxKarvomk3;
// The channel ids step by the single-rate widths and stay fixed when the layout changes.
// FindStream looks streams up by direction and id, so an id must be unique within its direction.
// Each optical bank has both an ADAT and a TOSLINK stream, and SetupStreams switches them on or
// off.
const StreamSpec kStreams[] = {
    {false, 1, "Analog", 8, 8, 8, 8, K::kOutAnalog},
    {false, 9, "Main Out", 2, 2, 0, 2, K::kOutMainOut},
    {false, 11, "Phones", 2, 0, 0, 0, K::kOutPhones},
    {false, 13, "S/PDIF", 2, 2, 0, 0, K::kOutSPDIF},
    {false, 15, "ADAT Optical A", 8, 4, 0, 0, K::kOutAdatA},
    {false, 23, "TOSLINK A", 2, 2, 0, 0, K::kOutTosA},
    {false, 25, "ADAT Optical B", 8, 4, 0, 0, K::kOutAdatB},
    {false, 33, "TOSLINK B", 2, 2, 0, 0, K::kOutTosB},
    {true, 1, "Mic/Instrument", 2, 2, 2, 2, K::kInMic},
    {true, 3, "Analog", 8, 8, 8, 8, K::kInAnalog},
    {true, 11, "Reverb", 2, 2, 2, 2, K::kInReverb},
    {true, 13, "Return", 2, 2, 2, 2, K::kInReturn},
    {true, 15, "S/PDIF", 2, 2, 0, 0, K::kInSPDIF},
    {true, 17, "ADAT Optical A", 8, 4, 0, 0, K::kInAdatA},
    {true, 25, "TOSLINK A", 2, 2, 0, 0, K::kInTosA},
    {true, 27, "ADAT Optical B", 8, 4, 0, 0, K::kInAdatB},
    {true, 35, "TOSLINK B", 2, 2, 0, 0, K::kInTosB},
};
} // namespace

UInt32 com_orvo_driver_FWA_BoxKarvomk3::RateForCode(UInt32 rateBits)
{
    // 0x300 gives code 3, which is 96000 Hz. Codes 6 and 7 have no rate and fall back to 44100 Hz.
    const UInt32 code = (rateBits & 0x700) >> 8;
    return code < 6 ? kRates[code] : kRates[0];
}

// ---- life cycle

bool com_orvo_driver_FWA_BoxKarvomk3::InitHook()
{
    fClockCode = kNoClockSource;
    fReadsSuspended = false;
    if (!fClockSources.Init(kKarvomk3ClockSources, sizeof kKarvomk3ClockSources))
        return StepFailed(this, "init", "clock-source table not built");
    fDeviceParameters = &kKarvomk3Parameters;
    fPhonesAssign = 0;
    fLastStatusLockBit = 0;
    // The version carries major and minor in its top two bytes: 0x01050000 is passed as 1 and 5. A
    // version of 0 means it is not known yet, and the shorter pre-queue is used until the hook is
    // called.
    if (fFirmwareVersion)
        GotFirmwareVersionHook(UInt8(fFirmwareVersion >> 24), UInt8(fFirmwareVersion >> 16));
    else
        fPreQueueCycles = 2;
    fMeterOptionWord = 0;
    fSMUXCompatCapable = true;

    if (fProvider)
    {
        fOpticalPhonesRead = fProvider->CreateReadQuadCommand(kRegOpticalPhones, ReadDone, this);
        fConfigRead = fProvider->CreateReadQuadCommand(kRegConfigWord, ReadDone, this);
        fBankRead = fProvider->CreateReadQuadCommand(kRegBankControl, ReadDone, this);
    }
    // Without a provider none of the commands exists, so init fails here as well.
    if (!fOpticalPhonesRead || !fConfigRead || !fBankRead)
        return StepFailed(this, "init", "register read commands not created");

    // This first pass gives the tables usable values before an engine exists. InitFromBoxState
    // reads the same registers again from SetEngine and reports a failed read.
    UInt32 config = 0;
    ReadQuadletSync(kRegConfigWord, config);
    fWordOutMode = config & kWordClockOutBit;
    // Rate codes 6 and 7 are replaced by 0, so fRateBits always names an entry of kRates.
    fRateBits = (config & 0x700) < 0x600 ? config & 0x700 : 0;
    fClockCode = config & 0xFF;

    // Follows fRateBits, because S/PDIF and the optical inputs are unavailable at quad rate, and
    // precedes the search, which accepts available entries only. With no match, entry 0, the
    // internal clock, is taken. Code 0x02 occurs twice in the table and the first entry, SMPTE,
    // wins.
    RebuildClockSources();
    UInt32 current = 0;
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
        if (fClockSources.fEntries[i].fAvailable && fClockSources.fEntries[i].fClockCode == fClockCode)
        {
            current = i;
            break;
        }
    fClockSourceID = fClockSources.fEntries[current].fID;
    fClockCode = fClockSources.fEntries[current].fClockCode;
    fAddressSource = fClockSources.fEntries[current].fAddressSource;

    UInt32 banks = 0;
    ReadQuadletSync(kRegBankControl, banks);
    fAudioBankControl = banks;
    fSMUXSetting = banks & kBankSMUXMask;

    // Needs both fRateBits and fAudioBankControl, which were set above.
    SetupStrmFwIds();
    return com_orvo_driver_FWA_BoxWithFxDSP::InitHook();
}

void com_orvo_driver_FWA_BoxKarvomk3::free()
{
    // The commands hold this box as their callback context, so they are withdrawn before the base
    // class frees it; a later completion would reach a dead object.
    com_orvo_driver_FWA_Command::WithdrawAndRelease(fOpticalPhonesRead);
    com_orvo_driver_FWA_Command::WithdrawAndRelease(fConfigRead);
    com_orvo_driver_FWA_Command::WithdrawAndRelease(fBankRead);
    com_orvo_driver_FWA_BoxWithFxDSP::free();
}

void com_orvo_driver_FWA_BoxKarvomk3::GotFirmwareVersionHook(UInt8 major, UInt8 minor)
{
    // Early FireWire-only firmware wants a shorter output pre-queue.
    fPreQueueCycles = (!IsHybrid() && major == 1 && (minor == 4 || minor == 5)) ? 2 : 4;
    // A running stream is asked to restart even if the cycle count comes out the same.
    if (fStreamingOn)
        RequestRestart();
}

bool com_orvo_driver_FWA_BoxKarvomk3::SetEngine(com_orvo_driver_FWA_Engine* engine)
{
    if (!engine || !com_orvo_driver_FWA_BoxWithFxDSP::SetEngine(engine))
        return false;
    // A failed read is only recorded in fStateValid; the engine is still accepted and its streams
    // are set up.
    fStateValid = InitFromBoxState();
    SetupStreams();
    return true;
}

bool com_orvo_driver_FWA_BoxKarvomk3::InitFromBoxState()
{
    UInt32 config = 0;
    if (ReadQuadletSync(kRegConfigWord, config) != kIOReturnSuccess)
        return StepFailed(this, "device state", "configuration register not read");
    fWordOutMode = config & kWordClockOutBit;
    fRateBits = (config & 0x700) < 0x600 ? config & 0x700 : 0;
    const UInt32 code = config & 0xFF;
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
    {
        const FWClockSource& e = fClockSources.fEntries[i];
        // The source is changed only when the register names an available clock other than the
        // current one. An unknown or unavailable code leaves the current source in place.
        if (e.fAvailable && e.fClockCode == code && code != fClockCode)
        {
            ChangeClockSource(int(e.fID));
            break;
        }
    }

    UInt32 word = 0;
    if (ReadQuadletSync(kRegOpticalPhones, word) != kIOReturnSuccess)
        return StepFailed(this, "device state", "optical/phones register not read");
    // The fields stay at their register positions and are not shifted down: a word of 0x35 gives
    // fPhonesAssign 5 and fMainOutsAssign 0x30.
    fPhonesAssign = word & 0xF;
    fMainOutsAssign = word & 0xF0;
    fReturnAssign = word & ReturnMask();

    if (ReadQuadletSync(kRegBankControl, word) != kIOReturnSuccess)
        return StepFailed(this, "device state", "bank register not read");
    fSMUXSetting = word & kBankSMUXMask;

    ReadPersistentData();
    fMeterOptionWord = fWordOutMode ? 8 : 0;
    // Reached only when all three registers were read, so after a failure the engine is told
    // nothing, although fields read earlier have already been replaced.
    if (fEngine)
    {
        fEngine->SetAudioBankControl(fAudioBankControl);
        TellEngineAssignments();
        fEngine->SetSMUXSetting(fSMUXSetting);
        fEngine->SetOptionWord(1, fMeterOptionWord);
    }
    return true;
}

void com_orvo_driver_FWA_BoxKarvomk3::FactoryResetHappened()
{
    ResetVardexStereoStates();
    SetPendingChangeReports(5);
    UInt32 config = 0;
    if (ReadQuadletSync(kRegConfigWord, config) == kIOReturnSuccess)
    {
        fWordOutMode = config & kWordClockOutBit;
        fRateBits = (config & 0x700) < 0x600 ? config & 0x700 : 0;
    }
    // Reads the state before the rate is announced, since GetInitialSampleRate below derives the
    // rate from fRateBits.
    fStateValid = InitFromBoxState();
    UpdateInterestingMixParams();
    unsigned rate = 0;
    GetInitialSampleRate(rate);
    // Through the device, which tells the clock sources and the time code as well.
    if (fDevice)
        fDevice->SetSampleRate(rate);
    else
        SetSampleRate(int(rate));
    if (fEngine)
    {
        // The box changed its rate by itself, so IOAudio has to be told as for a change made by
        // the hardware.
        const IOAudioSampleRate sampleRate = {rate, 0};
        fEngine->hardwareSampleRateChanged(&sampleRate);
    }
    // Positions come first, because SetupStreams copies them into the streams.
    SetupStrmFwIds();
    SetupStreams();
}

// ---- answers

bool com_orvo_driver_FWA_BoxKarvomk3::Gestalt(UInt32 selector)
{
    // 0xAF has bits 0 to 3, 5 and 7 set, so those selectors answer true and 4 and 6 false. The
    // range test also guards the shift, which is undefined for 32 and above.
    return selector < 8 && ((0xAFu >> selector) & 1);
}

UInt32 com_orvo_driver_FWA_BoxKarvomk3::GetOutputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    if (IsHybrid())
        return m == 1 ? 15 : 18;
    return m == 1 ? 16 : m == 2 ? 20 : 24;
}

UInt32 com_orvo_driver_FWA_BoxKarvomk3::GetInputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    if (IsHybrid())
        return m == 1 ? 15 : 18;
    return m == 1 ? 19 : m == 2 ? 22 : 25;
}

void com_orvo_driver_FWA_BoxKarvomk3::GetInitialSampleRate(unsigned& rate)
{
    rate = RateForCode(fRateBits);
}

bool com_orvo_driver_FWA_BoxKarvomk3::SetOptionWord(UInt32 index, UInt32 word)
{
    // Word 1 is the only one taken, and only its bit 0x8, the word clock output. InitFromBoxState
    // and ConfigRead send the same bit back in fMeterOptionWord.
    if (index != 1)
        return false;
    SetWordOutMode((word & 0x8) ? kWordClockOutBit : 0);
    return true;
}

void com_orvo_driver_FWA_BoxKarvomk3::UpdateScopeSettings(UInt32 setting)
{
    // SetupStreams passes the rate multiplier as the setting, so single and double rate enable the
    // scope while quad rate, 4, leaves it off.
    fScopeEnabled = false;
    if (setting <= 3)
    {
        // After the status channels: two on FireWire and Thunderbolt, four on USB.
        fScopeSampleOffset = GetInputStatusCount() == 2 ? 54 : 60;
        fScopeEnabled = true;
    }
}

// ---- clock sources

bool com_orvo_driver_FWA_BoxKarvomk3::RebuildClockSources()
{
    // Entries 0 to 5 are indexed below; the unnamed seventh entry is never changed.
    if (fClockSources.fCount < 6)
        return false;
    const bool quad = GetSampleRateMultiplier() == 4;
    // The optical entries hold the masked bank bit itself, which need not be 1, so fAvailable has
    // to be tested for zero or nonzero. At quad rate S/PDIF and both optical inputs are withdrawn
    // whatever the banks say.
    const UInt32 want[6] = {1,
                            1,
                            quad ? 0u : 1u,
                            quad ? 0u : (fAudioBankControl & kBankInA),
                            quad ? 0u : (fAudioBankControl & kBankInB),
                            1};
    bool changed = false;
    for (UInt32 i = 0; i < 6; i++)
    {
        FWClockSource& e = fClockSources.fEntries[i];
        if (e.fAvailable != want[i])
        {
            e.fAvailable = want[i];
            changed = true;
        }
    }
    return changed;
}

void com_orvo_driver_FWA_BoxKarvomk3::EntryName(UInt32 index, char* name, unsigned length)
{
    // An index past the table leaves the caller's buffer untouched.
    if (index >= fClockSources.fCount)
        return;
    const FWClockSource& e = fClockSources.fEntries[index];
    // The optical entries are named after what their bank currently carries, so the name can
    // change while the clock code stays the same.
    if (e.fClockCode == 0x18)
        CopyName(name, length, (fAudioBankControl & kBankTosInA) ? "TOSLINK A" : "ADAT Optical A");
    else if (e.fClockCode == 0x19)
        CopyName(name, length, (fAudioBankControl & kBankTosInB) ? "TOSLINK B" : "ADAT Optical B");
    else
        CopyName(name, length, e.fName);
}

// ---- rate, banks and assignments from the host

IOReturn com_orvo_driver_FWA_BoxKarvomk3::SetSampleRate(int rate)
{
    // 6 is one past the last rate code and stands for "not found". An unsupported rate returns
    // before any state changes.
    UInt32 code = 6;
    for (UInt32 c = 0; c < 6; c++)
        if (kRates[c] == UInt32(rate))
            code = c;
    if (code == 6)
    {
        StepFailed(this, "sample rate change", "%d Hz not supported", rate);
        return kIOReturnUnsupported;
    }
    // 96000 Hz is code 3 and becomes 0x300. The layout depends on these bits, so they are set
    // before the positions and streams are worked out; the register is written last and its result
    // is returned.
    fRateBits = code << 8;
    SetupStrmFwIds();
    SetupStreams();
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
    return WriteConfigSync();
}

void com_orvo_driver_FWA_BoxKarvomk3::SetAudioBankControl(UInt32 word)
{
    // An unchanged word stops here, before the reads are suspended and the register is written.
    if (word == fAudioBankControl)
        return;
    // The device's echo of this change must not undo it.
    fReadsSuspended = true;
    fAudioBankControl = word;
    SetupStrmFwIds();
    SetupStreams();
    if (fEngine)
        fEngine->SetAudioBankControl(word);
    WriteBankControl();
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
}

// ---- device-side changes

void com_orvo_driver_FWA_BoxKarvomk3::UpdateInterestingMixParams()
{
    // Must be cleared before the commands are submitted, or ReadDone would discard their results.
    // The values arrive later, through that callback, and not on return from here.
    fReadsSuspended = false;
    for (com_orvo_driver_FWA_Command* c : {fOpticalPhonesRead, fConfigRead, fBankRead})
        if (c)
            c->Submit();
}

void com_orvo_driver_FWA_BoxKarvomk3::ReadDone(IOReturn status, void* context,
                                               com_orvo_driver_FWA_Command* command)
{
    auto* box = static_cast<com_orvo_driver_FWA_BoxKarvomk3*>(context);
    // A failed read or one that ends while reads are suspended is dropped, and the cached state
    // stays as it was.
    if (!box || !command || status != kIOReturnSuccess || box->fReadsSuspended)
        return;
    const UInt32 value = command->GetData();
    // All three commands share this callback, so the command pointer tells which register the
    // value belongs to.
    if (command == box->fConfigRead)
        box->ConfigRead(value);
    else if (command == box->fBankRead)
        box->TakeBanks(value, kWorkBanks);
    else if (command == box->fOpticalPhonesRead)
    {
        if (box->TakeAssignments(value))
            box->RequestWorkEvent(kWorkAssignments);
    }
}

void com_orvo_driver_FWA_BoxKarvomk3::ConfigRead(UInt32 value)
{
    // Only the word clock output is taken from the register here; the rate and clock bits in the
    // same value are ignored.
    fWordOutMode = value & kWordClockOutBit;
    fMeterOptionWord = fWordOutMode ? 8 : 0;
    RequestWorkEvent(kWorkOptionWord);
}

void com_orvo_driver_FWA_BoxKarvomk3::HandleWorkEvent(UInt32 bits)
{
    // Without an engine the event is dropped. Nothing has to be kept for later, because SetEngine
    // reads the box state again and passes it on.
    if (!fEngine)
        return;
    // One call can carry several bits, so each is tested on its own. The handlers send the cached
    // state, so repeated requests before this point merge into one update with the latest values.
    if (bits & kWorkAssignments)
        TellEngineAssignments();
    if (bits & kWorkBanks)
        TellEngineBanks();
    if (bits & kWorkOptionWord)
        fEngine->SetOptionWord(1, fMeterOptionWord);
}

// ---- channel layout and streams

void com_orvo_driver_FWA_BoxKarvomk3::SetupStrmFwIds()
{
    // Positions count from the start of the packet, after the status channels. With two of them,
    // single rate and both output banks on ADAT, phones sit at 2, analog at 4, main out at 12,
    // S/PDIF at 14, bank A at 16 and bank B at 24; fOutputChannels is then 30.
    const SInt32 O = SInt32(GetOutputStatusCount()), I = SInt32(GetInputStatusCount());
    const UInt32 m = GetSampleRateMultiplier();
    // ADAT carries 8 channels at single and 4 at double rate. A TOSLINK bank takes 4 packet
    // channels on the non-hybrid box although its stream has 2, so the width here must not be
    // taken from kStreams.
    const SInt32 adat = m == 2 ? 4 : 8;
    const SInt32 tos = IsHybrid() ? 2 : 4;
    SInt32* out = fOutputPositions;
    SInt32* in = fInputPositions;

    SInt32 next;
    // Above single rate the phones position keeps its old value and its stream is off, but analog
    // still starts at O + 2: the two channels stay reserved.
    if (m == 1)
        out[kOutPhones] = O;
    out[kOutAnalog] = O + 2;
    // At quad rate only the hybrid keeps Main Out, which makes 12 output channels there and 10 on
    // the non-hybrid box.
    if (m != 4 || IsHybrid())
    {
        out[kOutMainOut] = O + 10;
        next = O + 12;
    }
    else
        next = O + 10;
    if (m != 4)
    {
        out[kOutSPDIF] = O + 12;
        next = O + 14;
        // Banks are packed without gaps: if A is off, B starts where A would have. At double rate
        // with two status channels and only B on as ADAT, B sits at 16 and there are 18 channels.
        if (fAudioBankControl & kBankOutA)
        {
            const bool t = fAudioBankControl & kBankTosOutA;
            out[t ? kOutTosA : kOutAdatA] = next;
            next += t ? tos : adat;
        }
        if (fAudioBankControl & kBankOutB)
        {
            const bool t = fAudioBankControl & kBankTosOutB;
            out[t ? kOutTosB : kOutAdatB] = next;
            next += t ? tos : adat;
        }
    }
    fOutputChannels = next - O;

    in[kInMic] = I;
    in[kInAnalog] = I + 2;
    // Reverb exists at single rate only, yet return always starts at I + 12, so the gap at I + 10
    // remains at the other rates.
    if (m == 1)
        in[kInReverb] = I + 10;
    in[kInReturn] = I + 12;
    if (m == 4)
        next = I + 14;
    else
    {
        // S/PDIF is a two-channel stream but takes four packet channels, so the banks start at I +
        // 18. With two status channels, single rate and both banks on TOSLINK on the non-hybrid
        // box, A is at 20, B at 24 and fInputChannels is 26; at quad rate it is 14.
        in[kInSPDIF] = I + 14;
        next = I + 18;
        if (fAudioBankControl & kBankInA)
        {
            const bool t = fAudioBankControl & kBankTosInA;
            in[t ? kInTosA : kInAdatA] = next;
            next += t ? tos : adat;
        }
        if (fAudioBankControl & kBankInB)
        {
            const bool t = fAudioBankControl & kBankTosInB;
            in[t ? kInTosB : kInAdatB] = next;
            next += t ? tos : adat;
        }
    }
    fInputChannels = next - I;
}

bool com_orvo_driver_FWA_BoxKarvomk3::CreateStreams()
{
    if (!fEngine)
        return StepFailed(this, "stream creation", "no engine");
    SetupStrmFwIds();
    // Streams are created for every entry, also for those the current layout does not use, so a
    // later bank or rate change only has to switch them. The first failure ends the loop with the
    // earlier streams already created.
    for (const StreamSpec& s : kStreams)
    {
        const SInt32 position = s.input ? fInputPositions[s.index] : fOutputPositions[s.index];
        if (!fEngine->createNewAudioStream(
                s.input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput, position, s.channel,
                s.name, s.at1x, false, s.at2x, IsHybrid() ? s.at4xHybrid : s.at4x))
            return false;
    }
    return true;
}

void com_orvo_driver_FWA_BoxKarvomk3::SetupStreams()
{
    // Lets the rate and bank setters call this before an engine is bound.
    if (!fEngine)
        return;
    const UInt32 m = GetSampleRateMultiplier();
    const bool quad = m == 4;
    // The stream controls are taken down before the layout changes and built again after the loop,
    // so they match the new set of streams.
    fEngine->RemoveStreamControls();
    for (const StreamSpec& s : kStreams)
    {
        const IOAudioStreamDirection dir =
            s.input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
        com_orvo_driver_FWA_Stream* stream = FindStream(dir, s.channel);
        if (!stream)
            continue;
        stream->SetStartingChannelIndexInPacket(s.input ? fInputPositions[s.index]
                                                        : fOutputPositions[s.index]);
        bool on = true;
        // The offset of 100 keeps input and output indexes apart in one switch, so output indexes
        // must stay below 100. A new stream without a case here is always on.
        switch (s.input ? s.index + 100 : s.index)
        {
        case kOutPhones:
        case 100 + kInReverb:
            on = m == 1;
            break;
        case kOutMainOut:
            on = IsHybrid() || !quad;
            break;
        case kOutSPDIF:
        case 100 + kInSPDIF:
            on = !quad;
            break;
        case kOutAdatA:
            // The quad-rate test comes on top of the bank setting: the optical streams are off at
            // 176400 and 192000 Hz even while their bank stays enabled.
            on = !quad && IsAdatBankOutAEnabled();
            break;
        case kOutAdatB:
            on = !quad && IsAdatBankOutBEnabled();
            break;
        case kOutTosA:
            on = !quad && IsTosLinkBankOutAEnabled();
            break;
        case kOutTosB:
            on = !quad && IsTosLinkBankOutBEnabled();
            break;
        case 100 + kInAdatA:
            on = !quad && IsAdatBankInAEnabled();
            break;
        case 100 + kInAdatB:
            on = !quad && IsAdatBankInBEnabled();
            break;
        case 100 + kInTosA:
            on = !quad && IsTosLinkBankInAEnabled();
            break;
        case 100 + kInTosB:
            on = !quad && IsTosLinkBankInBEnabled();
            break;
        default:
            break; // analog, mic/instrument, return: always
        }
        stream->SetStreamEnable(on, kDisableForLayout);
    }
    fEngine->AddStreamControls();
    UpdateScopeSettings(m);
}

IOAudioStream* com_orvo_driver_FWA_BoxKarvomk3::GetAnalogStream(IOAudioStreamDirection direction)
{
    // 3 and 1 are the channel ids of the two "Analog" entries in kStreams and must be changed
    // together with them.
    return FindStream(direction, direction == kIOAudioStreamDirectionInput ? 3 : 1);
}
