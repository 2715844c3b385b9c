/*
 * Describes an interface with two optical banks through tables and keeps its settings in step
 * between box and engine. The base class gets the clock, register and stream tables from
 * ModelTables(), and SetupStrmFwIds() works out where the streams sit for the current rate and
 * banks. InitFromBoxState() reads the registers at the start; later values arrive in ReadResult(),
 * which updates the fields and requests work events, and HandleWorkEvent() passes them to the
 * engine. The hybrid runs the same code with branches on IsHybrid().
 */
#include "device/models/com_orvo_driver_FWA_BoxBriskomk3.h"

#include "device/com_orvo_driver_FWA_Device.h"
#include "support/DriverLog.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxBriskomk3, com_orvo_driver_FWA_BoxFxScheme)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxBriskomk3Hybrid, com_orvo_driver_FWA_BoxBriskomk3)

using FWADriverLog::StepFailed;

namespace
{
using B = com_orvo_driver_FWA_BoxBriskomk3;
using Spec = com_orvo_driver_FWA_BoxFxScheme::StreamSpec;

const DeviceParameters kBriskomk3Parameters = {kRegConfigWord, 0x02000000, 0,     0,     "",
                                               false,          true,       false, false, false};

// ReadResult() has a case for each of these registers; an address added here needs one too, or its
// value ends in the empty default.
const UInt32 kBriskomk3Reads[] = {B::kRegOpticalPhonesWord, kRegConfigWord, kRegBankControl, B::kRegMeterMode,
                                  B::kRegConverter};

// A row gives direction, first channel, name, channel counts at single, double and quad rate,
// position index and presence condition. ADAT Optical A has 8 channels, 4 at double rate and 0 at
// quad; its first channel 17 plus 8 puts TOSLINK A at 25.
const Spec kBriskomk3Streams[] = {
    {false, 1, "Main Out", 2, 2, 2, B::kOutMainOut, B::kAlways},
    {false, 3, "Analog", 8, 8, 8, B::kOutAnalog, B::kAlways},
    {false, 11, "AES/EBU", 2, 2, 0, B::kOutAES, B::kNotQuad},
    {false, 13, "S/PDIF", 2, 2, 0, B::kOutSPDIF, B::kNotQuad},
    {false, 15, "Phones", 2, 0, 0, B::kOutPhones, B::kSingleOnly},
    {false, 17, "ADAT Optical A", 8, 4, 0, B::kOutAdatA, B::kAdatOutA},
    {false, 25, "TOSLINK A", 2, 2, 0, B::kOutTosA, B::kTosOutA},
    {false, 27, "ADAT Optical B", 8, 4, 0, B::kOutAdatB, B::kAdatOutB},
    {false, 35, "TOSLINK B", 2, 2, 0, B::kOutTosB, B::kTosOutB},
    {true, 1, "Analog", 8, 8, 8, B::kInAnalog, B::kAlways},
    {true, 9, "AES/EBU", 2, 2, 0, B::kInAES, B::kNotQuad},
    {true, 11, "S/PDIF", 2, 2, 0, B::kInSPDIF, B::kNotQuad},
    {true, 13, "Return", 2, 2, 2, B::kInReturn, B::kAlways},
    {true, 15, "Reverb", 2, 2, 2, B::kInReverb, B::kSingleOnly},
    {true, 17, "ADAT Optical A", 8, 4, 0, B::kInAdatA, B::kAdatInA},
    {true, 25, "TOSLINK A", 2, 2, 0, B::kInTosA, B::kTosInA},
    {true, 27, "ADAT Optical B", 8, 4, 0, B::kInAdatB, B::kAdatInB},
    {true, 35, "TOSLINK B", 2, 2, 0, B::kInTosB, B::kTosInB},
};

com_orvo_driver_FWA_BoxFxScheme::Tables MakeTables()
{
    com_orvo_driver_FWA_BoxFxScheme::Tables t{};
    t.clocks = B::TwoBankClockSources(t.clockBytes);
    t.parameters = &kBriskomk3Parameters;
    t.reads = kBriskomk3Reads;
    t.readCount = sizeof kBriskomk3Reads / sizeof kBriskomk3Reads[0];
    t.streams = kBriskomk3Streams;
    t.streamCount = sizeof kBriskomk3Streams / sizeof kBriskomk3Streams[0];
    // These repeat the first channels of the two Analog rows, so a change there has to be made
    // here too.
    t.analogInChannel = 1;
    t.analogOutChannel = 3;
    t.banks = true;
    t.wordOutAtInit = t.wordOutAtReset = true;
    t.suspendOnBankHost = true;
    return t;
}
const com_orvo_driver_FWA_BoxFxScheme::Tables kBriskomk3Tables = MakeTables();
} // namespace

const com_orvo_driver_FWA_BoxFxScheme::Tables& com_orvo_driver_FWA_BoxBriskomk3::ModelTables() const
{
    return kBriskomk3Tables;
}

UInt32 com_orvo_driver_FWA_BoxBriskomk3::GetOutputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    if (IsHybrid())
        return m == 1 ? 15 : 18;
    return m == 1 ? 18 : m == 2 ? 22 : 26;
}

UInt32 com_orvo_driver_FWA_BoxBriskomk3::GetInputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    if (IsHybrid())
        return m == 1 ? 15 : 18;
    return m == 1 ? 19 : m == 2 ? 22 : 25;
}

void com_orvo_driver_FWA_BoxBriskomk3::SetSampleRateConverters(UInt32 setting)
{
    if (setting == fSampleRateConverters)
        return;
    // Stored before the engine hears of it, so a call coming back with the same value ends at the
    // test above.
    fSampleRateConverters = setting;
    WriteQuadletSync(kRegConverter, setting);
    if (fEngine)
        fEngine->SetSampleRateConverters(setting);
}

bool com_orvo_driver_FWA_BoxBriskomk3::SetOptionWord(UInt32 index, UInt32 word)
{
    if (index != 1)
        return false;
    // Splits the engine's word in two: bits 0 to 2 and 8 to 13 are meter modes, bit 3 is the
    // word-clock output. 0x90A becomes meter mode 0x902 with the output on.
    SetProgMeters(word & 0x7, word & 0x700, word & 0x3800);
    SetWordOutMode((word & 0x8) ? kWordClockOut : 0);
    return true;
}

void com_orvo_driver_FWA_BoxBriskomk3::SetProgMeters(UInt32 meters, UInt32 clipHold, UInt32 peakHold)
{
    const UInt32 word = (clipHold & 0x700) | (meters & 0x7) | (peakHold & 0x3800);
    if (word == fMeterModeWord)
        return;
    fMeterModeWord = word;
    WriteQuadletSync(kRegMeterMode, word);
    ClearClip();
}

void com_orvo_driver_FWA_BoxBriskomk3::ClearClip()
{
    WriteQuadletSync(kRegClipIndicators, kClearClipWord);
}

void com_orvo_driver_FWA_BoxBriskomk3::UpdateScopeSettings(UInt32 setting)
{
    // The flag goes down first and comes up after the offset is set; a setting other than 1 leaves
    // the scope off.
    fScopeEnabled = false;
    if (setting == 1)
    {
        fScopeSampleOffset = FireWireFrames() ? 48 : 54; // input slots I+14 and I+15
        fScopeEnabled = true;
    }
}

void com_orvo_driver_FWA_BoxBriskomk3::SetupStrmFwIds()
{
    // Positions count from O and I, behind the status entries. With the banks off, the output
    // count is 10 at quad, 14 at double and 16 or 18 at single rate; the input count is 10, 14 and
    // 18. Streams left out at the current rate keep their old positions, so those entries mean
    // nothing then.
    const SInt32 O = SInt32(GetOutputStatusCount()), I = SInt32(GetInputStatusCount());
    const UInt32 m = GetSampleRateMultiplier();
    const SInt32 tos = IsHybrid() ? 2 : 4;
    SInt32* out = fOutputPositions;
    SInt32* in = fInputPositions;

    out[kOutMainOut] = O;
    out[kOutAnalog] = O + 2;
    SInt32 next = O + 10;
    if (m != 4)
    {
        out[kOutAES] = O + 10;
        out[kOutSPDIF] = O + 12;
        next = O + 14;
        if (m == 1)
        {
            out[kOutPhones] = O + 14;
            next = O + 16;
            // Two spare slots: always on FireWire, elsewhere only with output bank A on.
            if (FireWireFrames() || (fAudioBankControl & kBankOutA))
                next = O + 18;
        }
        PlaceBank(out, next, kBankOutA, kBankTosOutA, kOutAdatA, kOutTosA, tos);
        PlaceBank(out, next, kBankOutB, kBankTosOutB, kOutAdatB, kOutTosB, tos);
    }
    // Measured from O, so the status entries are not part of the count.
    fOutputChannels = next - O;

    in[kInReturn] = I;
    in[kInAnalog] = I + 2;
    next = I + 10;
    if (m != 4)
    {
        in[kInAES] = I + 10;
        in[kInSPDIF] = I + 12;
        next = I + 14;
        if (m == 1)
        {
            in[kInReverb] = I + 16; // after the scope pair
            next = I + 18;
        }
        PlaceBank(in, next, kBankInA, kBankTosInA, kInAdatA, kInTosA, tos);
        PlaceBank(in, next, kBankInB, kBankTosInB, kInAdatB, kInTosB, tos);
    }
    fInputChannels = next - I;
}

void com_orvo_driver_FWA_BoxBriskomk3::ReadResult(UInt32 address, UInt32 value)
{
    // With fReadsSuspended set, assignment, configuration and bank values are dropped, while
    // converter and meter modes are still taken.
    switch (address)
    {
    case kRegOpticalPhonesWord:
        if (!fReadsSuspended && TakeAssignments(value))
            RequestWorkEvent(kWorkAssignments);
        break;
    case kRegConfigWord:
        if (fReadsSuspended)
            break;
        fWordOutMode = value & kWordClockOut;
        // Joins what SetOptionWord() splits: meter mode 0x902 with the word-clock output on gives
        // 0x90A. The meter-mode case builds the same word, so the two registers may arrive in
        // either order.
        fMeterOptionWord = (fWordOutMode ? 8 : 0) | fMeterModeWord;
        RequestWorkEvent(kWorkOptionWord);
        break;
    case kRegBankControl:
        if (!fReadsSuspended)
            TakeBanks(value, kWorkBanks);
        break;
    case kRegConverter:
        if (value != fSampleRateConverters)
        {
            fSampleRateConverters = value;
            RequestWorkEvent(kWorkConverter);
        }
        break;
    case kRegMeterMode:
    {
        // 0x3F07 joins the meter, clip-hold and peak-hold masks 0x7, 0x700 and 0x3800.
        const UInt32 mode = value & 0x3F07;
        if (mode != fMeterModeWord)
        {
            fMeterModeWord = mode;
            fMeterOptionWord = mode | (fWordOutMode ? 8 : 0);
            RequestWorkEvent(kWorkOptionWord);
        }
        break;
    }
    default:
        break;
    }
}

void com_orvo_driver_FWA_BoxBriskomk3::HandleWorkEvent(UInt32 bits)
{
    if (bits & kWorkOptionWord)
    {
        if (fEngine)
            fEngine->SetOptionWord(1, fMeterOptionWord);
        if (fDevice)
            fDevice->NotifyConfigChanged(0x40);
    }
    // The device notification above works without an engine; the events below concern the engine
    // alone.
    if (!fEngine)
        return;
    if (bits & kWorkAssignments)
        TellEngineAssignments();
    if (bits & kWorkConverter)
        fEngine->SetSampleRateConverters(fSampleRateConverters);
    if (bits & kWorkBanks)
        TellEngineBanks();
}

bool com_orvo_driver_FWA_BoxBriskomk3::InitFromBoxState()
{
    UInt32 config = 0;
    if (ReadQuadletSync(kRegConfigWord, config) != kIOReturnSuccess)
        return StepFailed(this, "device state", "configuration register not read");
    fDeviceConfig = config;
    fWordOutMode = config & kWordClockOut;
    TakeRateAndClock(config);

    if (!ReadAssignments() || !ReadBanks())
        return false;

    UInt32 word = 0;
    if (ReadQuadletSync(kRegConverter, word) != kIOReturnSuccess)
        return StepFailed(this, "device state", "converter register not read");
    fSampleRateConverters = word;

    ReadPersistentData();
    // The hybrid starts from 0 here, and since ReadResult() compares with the stored mode, a first
    // value other than 0 still reaches the engine.
    fMeterOptionWord = 0;
    fMeterModeWord = 0;
    // The hybrid learns its meter mode from its first meter-mode read.
    if (!IsHybrid())
    {
        if (ReadQuadletSync(kRegMeterMode, fMeterModeWord) != kIOReturnSuccess)
            return StepFailed(this, "device state", "meter-mode register not read");
        fMeterOptionWord = fMeterModeWord | (fWordOutMode ? 8 : 0);
    }

    if (fEngine)
    {
        // These calls come after the register reads, so a failed read returns before the engine
        // gets this set of values.
        fEngine->SetSampleRateConverters(fSampleRateConverters);
        fEngine->SetAudioBankControl(fAudioBankControl);
        TellEngineAssignments();
        fEngine->SetSMUXSetting(fSMUXSetting);
        fEngine->SetOptionWord(1, fMeterOptionWord);
    }
    NumVardexInputsChanged();
    return true;
}
