/*
 * Describes a model mostly through tables and keeps its settings in step with the engine.
 * MakeTables gathers the clock, stream and register lists that ModelTables hands to the base
 * class, while SetupStrmFwIds works out the stream slots for the current rate and banks. Register
 * values arrive in ReadResult, are stored in fields and reach the engine through work events in
 * HandleWorkEvent. InitFromBoxState fills the same fields with synchronous reads and tells the
 * engine directly.
 */
#include "device/models/com_orvo_driver_FWA_BoxMolvanmk3.h"

#include "device/com_orvo_driver_FWA_Device.h"
#include "support/DriverLog.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxMolvanmk3, com_orvo_driver_FWA_BoxFxScheme)

using FWADriverLog::StepFailed;

namespace
{
using M = com_orvo_driver_FWA_BoxMolvanmk3;
using Spec = com_orvo_driver_FWA_BoxFxScheme::StreamSpec;

const DeviceParameters kMolvanmk3Parameters = {kRegConfigWord, 0x02000000, 0,     0,     "",
                                               false,          true,       false, false, false};

// ReadResult has a case for each of these addresses; one added here without a case there would be
// dropped by its default branch.
const UInt32 kMolvanmk3Reads[] = {M::kRegOpticalPhonesWord, kRegConfigWord, kRegBankControl,
                                  M::kRegMeterMode};

// The three counts are the channels at single, double and quad rates: an ADAT bank has 8, 4 and 0,
// and Reverb has 2 at single rate alone. They have to agree with the slots SetupStrmFwIds hands
// out.
const Spec kMolvanmk3Streams[] = {
    {false, 1, "Analog", 8, 8, 8, M::kOutAnalog, M::kAlways},
    {false, 9, "AES/EBU", 2, 2, 0, M::kOutAES, M::kNotQuad},
    {false, 11, "S/PDIF", 2, 2, 0, M::kOutSPDIF, M::kNotQuad},
    {false, 13, "Phones", 2, 2, 2, M::kOutPhones, M::kAlways},
    {false, 15, "ADAT Optical A", 8, 4, 0, M::kOutAdatA, M::kAdatOutA},
    {false, 23, "TOSLINK A", 2, 2, 0, M::kOutTosA, M::kTosOutA},
    {false, 25, "ADAT Optical B", 8, 4, 0, M::kOutAdatB, M::kAdatOutB},
    {false, 33, "TOSLINK B", 2, 2, 0, M::kOutTosB, M::kTosOutB},
    {true, 1, "Analog", 8, 8, 8, M::kInAnalog, M::kAlways},
    {true, 9, "AES/EBU", 2, 2, 0, M::kInAES, M::kNotQuad},
    {true, 11, "S/PDIF", 2, 2, 0, M::kInSPDIF, M::kNotQuad},
    {true, 13, "Return", 2, 2, 2, M::kInReturn, M::kAlways},
    {true, 15, "Reverb", 2, 0, 0, M::kInReverb, M::kSingleOnly},
    {true, 17, "ADAT Optical A", 8, 4, 0, M::kInAdatA, M::kAdatInA},
    {true, 25, "TOSLINK A", 2, 2, 0, M::kInTosA, M::kTosInA},
    {true, 27, "ADAT Optical B", 8, 4, 0, M::kInAdatB, M::kAdatInB},
    {true, 35, "TOSLINK B", 2, 2, 0, M::kInTosB, M::kTosInB},
};

com_orvo_driver_FWA_BoxFxScheme::Tables MakeTables()
{
    com_orvo_driver_FWA_BoxFxScheme::Tables t{};
    t.clocks = M::TwoBankClockSources(t.clockBytes);
    t.parameters = &kMolvanmk3Parameters;
    t.reads = kMolvanmk3Reads;
    t.readCount = sizeof kMolvanmk3Reads / sizeof kMolvanmk3Reads[0];
    t.streams = kMolvanmk3Streams;
    t.streamCount = sizeof kMolvanmk3Streams / sizeof kMolvanmk3Streams[0];
    t.analogInChannel = t.analogOutChannel = 1;
    t.banks = true;
    t.wordOutAtInit = t.wordOutAtReset = true;
    t.suspendOnBankHost = false;
    return t;
}
// Built once and shared, because ModelTables returns a reference to it.
const com_orvo_driver_FWA_BoxFxScheme::Tables kMolvanmk3Tables = MakeTables();
} // namespace

const com_orvo_driver_FWA_BoxFxScheme::Tables& com_orvo_driver_FWA_BoxMolvanmk3::ModelTables() const
{
    return kMolvanmk3Tables;
}

UInt32 com_orvo_driver_FWA_BoxMolvanmk3::GetOutputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    return m == 1 ? 18 : m == 2 ? 22 : 26;
}

UInt32 com_orvo_driver_FWA_BoxMolvanmk3::GetInputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    return m == 1 ? 19 : m == 2 ? 22 : 25;
}

bool com_orvo_driver_FWA_BoxMolvanmk3::SetOptionWord(UInt32 index, UInt32 word)
{
    if (index != 1)
        return false;
    // Word 0x908 splits into clip hold 0x100, peak hold 0x800 and bit 3 for the word-clock output.
    // ReadResult packs the configuration register's answer in the same layout.
    SetHoldTimes(word & 0x700, word & 0x3800);
    SetWordOutMode((word & 0x8) ? kWordClockOut : 0);
    return true;
}

void com_orvo_driver_FWA_BoxMolvanmk3::SetHoldTimes(UInt32 clipHold, UInt32 peakHold)
{
    const UInt32 word = (peakHold & 0x3800) | (clipHold & 0x700);
    // An unchanged word costs no register write; the stored word is also what ReadResult compares
    // the device's value with.
    if (word == fHoldTimeWord)
        return;
    fHoldTimeWord = word;
    WriteQuadletSync(kRegMeterMode, word);
}

void com_orvo_driver_FWA_BoxMolvanmk3::ClearClip()
{
    WriteQuadletSync(kRegClipIndicators, kClearClipWord);
}

void com_orvo_driver_FWA_BoxMolvanmk3::UpdateScopeSettings(UInt32 setting)
{
    fScopeEnabled = false;
    if (setting == 1)
    {
        fScopeSampleOffset = 48; // input slots I+14 and I+15
        fScopeEnabled = true;
    }
}

void com_orvo_driver_FWA_BoxMolvanmk3::SetupStrmFwIds()
{
    const SInt32 O = SInt32(GetOutputStatusCount()), I = SInt32(GetInputStatusCount());
    const UInt32 m = GetSampleRateMultiplier();
    SInt32* out = fOutputPositions;
    SInt32* in = fInputPositions;

    out[kOutPhones] = O;
    out[kOutAnalog] = O + 2;
    SInt32 next = O + 10;
    // At quad rate AES/EBU, S/PDIF and the banks take no slots, so the count is 10. Their
    // positions keep old values then, and the stream table gives them zero channels.
    if (m != 4)
    {
        out[kOutAES] = O + 10;
        out[kOutSPDIF] = O + 12;
        next = O + 14;
        // Bank A comes before bank B from one running position, so what A takes up shifts B and
        // the total.
        PlaceBank(out, next, kBankOutA, kBankTosOutA, kOutAdatA, kOutTosA, 4);
        PlaceBank(out, next, kBankOutB, kBankTosOutB, kOutAdatB, kOutTosB, 4);
    }
    fOutputChannels = next - O;

    in[kInReturn] = I;
    in[kInAnalog] = I + 2;
    next = I + 10;
    if (m != 4)
    {
        in[kInAES] = I + 10;
        in[kInSPDIF] = I + 12;
        next = I + 14;
        // At single rate the scope pair and Reverb take I+14 to I+17, so the banks begin at I+18;
        // at double rate they begin at I+14.
        if (m == 1)
        {
            in[kInReverb] = I + 16; // after the scope pair
            next = I + 18;
        }
        PlaceBank(in, next, kBankInA, kBankTosInA, kInAdatA, kInTosA, 4);
        PlaceBank(in, next, kBankInB, kBankTosInB, kInAdatB, kInTosB, 4);
    }
    fInputChannels = next - I;
}

void com_orvo_driver_FWA_BoxMolvanmk3::ReadResult(UInt32 address, UInt32 value)
{
    switch (address)
    {
    case kRegOpticalPhonesWord:
        if (TakeAssignments(value))
            RequestWorkEvent(kWorkAssignments);
        break;
    case kRegConfigWord:
        fWordOutMode = value & kWordClockOut;
        fMeterOptionWord = (fWordOutMode ? 8 : 0) | fHoldTimeWord;
        RequestWorkEvent(kWorkOptionWord);
        break;
    case kRegBankControl:
        TakeBanks(value, kWorkBanks);
        break;
    case kRegMeterMode:
    {
        // 0x3F00 covers the clip and peak fields together: 0x700 | 0x3800.
        const UInt32 h = value & 0x3F00;
        if (h != fHoldTimeWord)
        {
            fHoldTimeWord = h;
            fMeterOptionWord = h;
            RequestWorkEvent(kWorkOptionWord);
        }
        break;
    }
    default:
        break;
    }
}

void com_orvo_driver_FWA_BoxMolvanmk3::HandleWorkEvent(UInt32 bits)
{
    if (!fEngine)
        return;
    if (bits & kWorkOptionWord)
    {
        fEngine->SetOptionWord(1, fMeterOptionWord);
        if (fDevice)
            fDevice->NotifyConfigChanged(0x40);
    }
    if (bits & kWorkAssignments)
        TellEngineAssignments();
    if (bits & kWorkBanks)
        TellEngineBanks();
}

bool com_orvo_driver_FWA_BoxMolvanmk3::InitFromBoxState()
{
    UInt32 config = 0;
    if (ReadQuadletSync(kRegConfigWord, config) != kIOReturnSuccess)
        return StepFailed(this, "device state", "configuration register not read");
    fDeviceConfig = config;
    fWordOutMode = config & kWordClockOut;
    TakeRateAndClock(config);

    // A failed read returns before the engine block below, so the engine is not handed half of the
    // state.
    if (!ReadAssignments() || !ReadBanks())
        return false;

    ReadPersistentData();
    fMeterOptionWord = 0;
    fHoldTimeWord = 0;
    if (ReadQuadletSync(kRegMeterMode, fHoldTimeWord) != kIOReturnSuccess)
        return StepFailed(this, "device state", "hold-time register not read");
    fMeterOptionWord = fHoldTimeWord;

    if (fEngine)
    {
        fEngine->SetAudioBankControl(fAudioBankControl);
        TellEngineAssignments();
        fEngine->SetSMUXSetting(fSMUXSetting);
        fEngine->SetOptionWord(1, fMeterOptionWord);
    }
    NumVardexInputsChanged();
    return true;
}
