/*
 * Describes the Sorvik to a shared base class and handles its single optical bank in each
 * direction, which carries either ADAT or TOSLink. The bank word affects several parts at once:
 * the availability and name of the optical clock, the optical streams and the frame layout.
 * InitFromBoxState loads rate, clock, assignments and banks before the engine hears of them.
 * Afterwards ReadResult picks up changes and HandleWorkEvent forwards them.
 */
#include "device/models/com_orvo_driver_FWA_BoxSorvik.h"

#include "support/DriverLog.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxSorvik, com_orvo_driver_FWA_BoxFxScheme)

using FWADriverLog::StepFailed;

namespace
{
using S = com_orvo_driver_FWA_BoxSorvik;
using Spec = com_orvo_driver_FWA_BoxFxScheme::StreamSpec;

const DeviceParameters kSorvikParameters = {kRegConfigWord, 0x02000000, 0,     0,     "",
                                            false,          true,       false, false, false};

// Entry 1 (the optical input) is enabled by RebuildClockSources.
const FWClockSource kSorvikClockSources[4] = {
    {1, 0, 0, 0x00, "Internal"},
    {0, 1, 0, 0x18, "Optical"},
    {1, 2, 2, 0x02, "SMPTE"},
    {1, 0x01000000, 0, 0x02, ""},
};

const UInt32 kSorvikReads[] = {S::kRegOpticalPhonesWord, kRegBankControl};

// ADAT and TOSLink have separate ids although they share one bank, so TOSLINK output is 15, eight
// after ADAT's 7. The three counts follow the rate: ADAT has 8 channels at single rate, 4 at
// double and none at quadruple.
const Spec kSorvikStreams[] = {
    {false, 1, "Main Out", 2, 2, 2, S::kOutMainOut, S::kAlways},
    {false, 3, "Phones", 2, 2, 2, S::kOutPhones, S::kAlways},
    {false, 5, "Analog", 2, 2, 2, S::kOutAnalog, S::kAlways},
    {false, 7, "ADAT Optical", 8, 4, 0, S::kOutAdat, S::kAdatOutA},
    {false, 15, "TOSLINK", 2, 2, 0, S::kOutTos, S::kTosOutA},
    {true, 1, "Mic", 2, 2, 2, S::kInMic, S::kAlways},
    {true, 3, "Guitar", 2, 2, 2, S::kInGuitar, S::kAlways},
    {true, 5, "Analog", 4, 4, 4, S::kInAnalog, S::kAlways},
    {true, 9, "Return", 2, 2, 2, S::kInReturn, S::kAlways},
    {true, 11, "Reverb", 2, 0, 0, S::kInReverb, S::kSingleOnly},
    {true, 13, "ADAT Optical", 8, 4, 0, S::kInAdat, S::kAdatInA},
    {true, 21, "TOSLINK", 2, 2, 0, S::kInTos, S::kTosInA},
};

// The values are positional and must keep the member order of Tables. The 2 is the length of
// kSorvikReads, and both 5s are the ids of the Analog streams.
const com_orvo_driver_FWA_BoxFxScheme::Tables kSorvikTables = {
    kSorvikClockSources,
    sizeof kSorvikClockSources,
    &kSorvikParameters,
    kSorvikReads,
    2,
    kSorvikStreams,
    sizeof kSorvikStreams / sizeof kSorvikStreams[0],
    5,
    5,
    true,
    false,
    false,
    true,
};

SInt32 RoundUp4(SInt32 n)
{
    return (n + 3) / 4 * 4;
}
} // namespace

const com_orvo_driver_FWA_BoxFxScheme::Tables& com_orvo_driver_FWA_BoxSorvik::ModelTables() const
{
    return kSorvikTables;
}

UInt32 com_orvo_driver_FWA_BoxSorvik::ClockEnables(UInt32* want, UInt32 room)
{
    if (room < 3)
        return 0;
    const bool quad = GetSampleRateMultiplier() == 4;
    want[0] = 1;
    // The optical clock needs the input bank on and a rate below quadruple. The TOSLink bit is
    // carried along with 1, so the value is non-zero for both formats yet changes when the format
    // does, which matters because RenamedEntry names the entry after the format.
    want[1] = (!quad && (fAudioBankControl & kBankInA)) ? ((fAudioBankControl & kBankTosInA) | 1) : 0;
    want[2] = 1;
    return 3;
}

const char* com_orvo_driver_FWA_BoxSorvik::RenamedEntry(const FWClockSource& e)
{
    if (e.fClockCode == 0x18)
        return IsAdatBankInAEnabled() ? "ADAT Optical" : "TOSLINK";
    return nullptr;
}

void com_orvo_driver_FWA_BoxSorvik::UpdateScopeSettings(UInt32)
{
    // The scope pair lies in slots I+10 and I+11 at every rate.
    fScopeSampleOffset = FireWireFrames() ? 36 : 42;
    fScopeEnabled = true;
}

IOReturn com_orvo_driver_FWA_BoxSorvik::WriteBankControl()
{
    // The fixed bits are added just for the write; fAudioBankControl itself stays without them.
    return WriteQuadletSync(kRegBankControl, fAudioBankControl | kBankWriteBits);
}

void com_orvo_driver_FWA_BoxSorvik::SetupStrmFwIds()
{
    const SInt32 O = SInt32(GetOutputStatusCount()), I = SInt32(GetInputStatusCount());
    const bool quad = GetSampleRateMultiplier() == 4;
    SInt32* out = fOutputPositions;
    SInt32* in = fInputPositions;

    out[kOutMainOut] = O;
    out[kOutPhones] = O + 2;
    out[kOutAnalog] = O + 4;
    // The optical bank comes last because its width varies with format and rate; the streams
    // before it keep their slots.
    SInt32 next = O + 6;
    if (!quad)
        PlaceBank(out, next, kBankOutA, kBankTosOutA, kOutAdat, kOutTos, 2);
    fOutputChannels = RoundUp4(next) - O;

    in[kInMic] = I;
    in[kInGuitar] = I + 2;
    in[kInAnalog] = I + 4;
    in[kInReturn] = I + 8;
    next = I + 12; // I+10 and I+11: the scope pair
    if (!quad)
    {
        in[kInReverb] = I + 12; // reserved at double rate too
        next = I + 14;
        PlaceBank(in, next, kBankInA, kBankTosInA, kInAdat, kInTos, 2);
    }
    // At quadruple rate next is I + 12: with two status slots that is 14, padded to 16, which
    // leaves 14 channels.
    fInputChannels = RoundUp4(next) - I;
}

void com_orvo_driver_FWA_BoxSorvik::ReadResult(UInt32 address, UInt32 value)
{
    // While reads are suspended, results are dropped whole, so neither the assignments nor the
    // banks change.
    if (fReadsSuspended)
        return;
    if (address == kRegOpticalPhonesWord)
    {
        if (TakeAssignments(value))
            RequestWorkEvent(kWorkAssignments);
    }
    else if (address == kRegBankControl)
        TakeBanks(value, kWorkBanks);
}

void com_orvo_driver_FWA_BoxSorvik::HandleWorkEvent(UInt32 bits)
{
    if (!fEngine)
        return;
    if (bits & kWorkAssignments)
        TellEngineAssignments();
    if (bits & kWorkBanks)
        TellEngineBanks();
}

bool com_orvo_driver_FWA_BoxSorvik::InitFromBoxState()
{
    UInt32 config = 0;
    if (ReadQuadletSync(kRegConfigWord, config) != kIOReturnSuccess)
        return StepFailed(this, "device state", "configuration register not read");
    TakeRateAndClock(config);

    // Both reads must succeed, since the engine is given the banks and the assignments together
    // below.
    if (!ReadAssignments() || !ReadBanks())
        return false;

    ReadPersistentData();
    if (fEngine)
    {
        fEngine->SetAudioBankControl(fAudioBankControl);
        TellEngineAssignments();
        fEngine->SetSMUXSetting(fSMUXSetting);
    }
    NumVardexInputsChanged();
    return true;
}
