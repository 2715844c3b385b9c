/*
 * Supplies the tables and frame layout for the Pexar mk3 models on top of a shared base class. The
 * base gets its clocks, register reads and streams through ModelTables, and SetupStrmFwIds works
 * out where each stream lies in a frame at the current rate multiplier. InitFromBoxState takes
 * over the rate, clock and assignments, then informs the engine. Later register reads arrive in
 * ReadResult, which requests a work event so that HandleWorkEvent can pass changed assignments on.
 */
#include "device/models/com_orvo_driver_FWA_BoxPexarmk3.h"

#include "support/DriverLog.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxPexarmk3, com_orvo_driver_FWA_BoxFxScheme)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxPexarmk3FW, com_orvo_driver_FWA_BoxPexarmk3)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxPexarmk3Hybrid, com_orvo_driver_FWA_BoxPexarmk3)

using FWADriverLog::StepFailed;

namespace
{
using P = com_orvo_driver_FWA_BoxPexarmk3;
using Spec = com_orvo_driver_FWA_BoxFxScheme::StreamSpec;

const DeviceParameters kPexarmk3Parameters = {kRegConfigWord, 0x02000000, 0,     0,     "",
                                              false,          true,       false, false, false};

// Entry 1 (S/PDIF) is enabled by RebuildClockSources.
const FWClockSource kPexarmk3ClockSources[4] = {
    {1, 0, 0, 0x00, "Internal"},
    {0, 2, 0, 0x10, "S/PDIF"},
    {1, 6, 2, 0x02, "SMPTE"},
    {1, 0x01000000, 0, 0x02, ""},
};

// The configuration register is read on every mixer-change report; its value is not used.
const UInt32 kPexarmk3Reads[] = {P::kRegOpticalPhonesWord, kRegConfigWord};

// Each id is 1 plus the single-rate channels of the streams before it in the same direction:
// outputs run 1, 3, 11, 13. The last column decides when a stream exists, so Reverb is limited to
// single rate whatever its counts say.
const Spec kPexarmk3Streams[] = {
    {false, 1, "Main Out", 2, 2, 2, P::kOutMainOut, P::kAlways},
    {false, 3, "Analog", 8, 8, 8, P::kOutAnalog, P::kAlways},
    {false, 11, "S/PDIF", 2, 2, 0, P::kOutSPDIF, P::kNotQuad},
    {false, 13, "Phones", 2, 2, 2, P::kOutPhones, P::kAlways},
    {true, 1, "Analog", 8, 8, 8, P::kInAnalog, P::kAlways},
    {true, 9, "S/PDIF", 2, 2, 0, P::kInSPDIF, P::kNotQuad},
    {true, 11, "Return", 2, 2, 2, P::kInReturn, P::kAlways},
    {true, 13, "Reverb", 2, 2, 2, P::kInReverb, P::kSingleOnly},
};

com_orvo_driver_FWA_BoxFxScheme::Tables MakePexarTables()
{
    com_orvo_driver_FWA_BoxFxScheme::Tables t{};
    t.clocks = kPexarmk3ClockSources;
    t.clockBytes = sizeof kPexarmk3ClockSources;
    t.parameters = &kPexarmk3Parameters;
    t.reads = kPexarmk3Reads;
    t.readCount = 2;
    t.streams = kPexarmk3Streams;
    t.streamCount = sizeof kPexarmk3Streams / sizeof kPexarmk3Streams[0];
    // These are the ids of the two Analog rows in kPexarmk3Streams, input 1 and output 3, and must
    // follow any renumbering there.
    t.analogInChannel = 1;
    t.analogOutChannel = 3;
    t.banks = false;
    t.wordOutAtInit = true;
    t.wordOutAtReset = false;
    t.suspendOnBankHost = false;
    return t;
}
const com_orvo_driver_FWA_BoxFxScheme::Tables kPexarmk3Tables = MakePexarTables();

SInt32 RoundUp4(SInt32 n)
{
    return (n + 3) / 4 * 4;
}
} // namespace

const com_orvo_driver_FWA_BoxFxScheme::Tables& com_orvo_driver_FWA_BoxPexarmk3::ModelTables() const
{
    return kPexarmk3Tables;
}

UInt32 com_orvo_driver_FWA_BoxPexarmk3::GetOutputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    return m == 1 ? 20 : m == 2 ? 24 : 28;
}

UInt32 com_orvo_driver_FWA_BoxPexarmk3::GetInputLatency()
{
    const UInt32 m = GetSampleRateMultiplier();
    return m == 1 ? 19 : m == 2 ? 22 : 25;
}

UInt32 com_orvo_driver_FWA_BoxPexarmk3::ClockEnables(UInt32* want, UInt32 room)
{
    // With room for fewer than three values nothing is written and 0 is reported. The three values
    // match the first three clock entries; the fourth is left out.
    if (room < 3)
        return 0;
    want[0] = 1;
    want[1] = GetSampleRateMultiplier() == 4 ? 0 : 1;
    want[2] = 1;
    return 3;
}

void com_orvo_driver_FWA_BoxPexarmk3::UpdateScopeSettings(UInt32 setting)
{
    // Settings above 3 leave the scope off. The offset depends on the slots SetupStrmFwIds leaves
    // free, so both must change together.
    fScopeEnabled = false;
    if (setting <= 3)
    {
        fScopeSampleOffset = FireWireFrames() ? 42 : 48; // input slots I+12 and I+13
        fScopeEnabled = true;
    }
}

void com_orvo_driver_FWA_BoxPexarmk3::SetupStrmFwIds()
{
    const SInt32 O = SInt32(GetOutputStatusCount()), I = SInt32(GetInputStatusCount());
    const UInt32 m = GetSampleRateMultiplier();
    SInt32* out = fOutputPositions;
    SInt32* in = fInputPositions;

    out[kOutMainOut] = O;
    out[kOutAnalog] = O + 2;
    out[kOutPhones] = O + 10;
    SInt32 next = O + 12;
    if (m != 4)
    {
        out[kOutSPDIF] = O + 12;
        next = O + 14;
    }
    // Padding is applied to the whole frame, status slots included, and the status slots are then
    // taken off. With two status slots at single rate, next is 16, already a multiple of four,
    // which leaves 14 channels; at quadruple rate next is 14, is padded to 16 and also leaves 14.
    fOutputChannels = RoundUp4(next) - O;

    in[kInReturn] = I;
    in[kInAnalog] = I + 2;
    next = I + 10;
    if (m != 4)
    {
        // At quadruple rate this position keeps its earlier value, which does no harm as long as
        // the stream stays marked kNotQuad.
        in[kInSPDIF] = I + 10;
        next = I + 14; // I+12 and I+13: the scope pair
    }
    if (m == 1)
    {
        in[kInReverb] = I + 14;
        next = I + 16;
    }
    fInputChannels = RoundUp4(next) - I;
}

void com_orvo_driver_FWA_BoxPexarmk3::ReadResult(UInt32 address, UInt32 value)
{
    if (address == kRegOpticalPhonesWord && TakeAssignments(value))
        RequestWorkEvent(kWorkAssignments);
}

void com_orvo_driver_FWA_BoxPexarmk3::HandleWorkEvent(UInt32 bits)
{
    if (fEngine && (bits & kWorkAssignments))
        TellEngineAssignments();
}

bool com_orvo_driver_FWA_BoxPexarmk3::InitFromBoxState()
{
    // Nothing is read from the configuration register here: the word read last gives the rate
    // code and the clock source.
    TakeRateAndClock(fDeviceConfig);
    // A failure here stops before the persistent data is read or the engine is told.
    if (!ReadAssignments())
        return false;

    ReadPersistentData();
    if (fEngine)
        TellEngineAssignments();
    NumVardexInputsChanged();
    return true;
}
