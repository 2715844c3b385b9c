// The earlier FireWire link's core on the real driver plug-in: the mixer-state layout it reads,
// the per-model constants, the poll and commit round trips, the change flags and the gone state,
// and the setters' conversions and rules.
#include "ConsoleErrors.h"
#include "LegacyLinkRig.h"

#include "links/VardexStateFields.h"

#include <cmath>
#include <cstddef>
#include <limits>

using namespace legacyrig;

namespace
{
namespace F = VardexStateFields;

// ---- the mixer-state block as bytes

TEST(LegacyStateLayout, FieldsSitAtTheDriversOffsets)
{
    // Each row sets one byte of a zeroed block and reads it back through the field accessors, so a
    // shifted field or a wrong mask fails on its own row. A bus takes 268 bytes: 32 inputs of 8
    // bytes fill 0 to 255, the bus volume sits at 256 and its flags at 258. Input 5 of bus 3
    // therefore starts at 804 + 40 = 844. Where a check also denies a neighbouring field, it
    // guards against two accessors sharing a bit.
    const struct Case
    {
        size_t offset; // where the byte is written
        uint8_t byte;
        // Lambdas without captures convert to this plain function pointer, so a row cannot depend
        // on anything but the state it is given.
        bool (*check)(VardexState const&);
    } cases[] = {
        // bus 3, input 5: volume word low byte at 268 x 3 + 8 x 5
        {.offset = 268 * 3 + 8 * 5,
         .byte = 0x34,
         .check = [](VardexState const& s) { return F::Entry(s, 3, 5).fVolume == 0x34; }},
        {.offset = 268 * 3 + 8 * 5 + 2,
         .byte = 99,
         .check = [](VardexState const& s) { return F::Entry(s, 3, 5).fPan == 99; }},
        {.offset = 268 * 15 + 8 * 31 + 3,
         .byte = 0x2,
         .check = [](VardexState const& s)
         { return F::Solo(F::Entry(s, 15, 31)) && !F::Mute(F::Entry(s, 15, 31)); }},
        {.offset = 268 * 1 + 8 * 2 + 4,
         .byte = 17,
         .check = [](VardexState const& s) { return F::Entry(s, 1, 2).fBalance == 17; }},
        {.offset = 268 * 1 + 8 * 2 + 5,
         .byte = 18,
         .check = [](VardexState const& s) { return F::Entry(s, 1, 2).fWidth == 18; }},
        {.offset = 268 * 1 + 8 * 2 + 6,
         .byte = 1,
         .check = [](VardexState const& s) { return F::PrefersWidth(F::Entry(s, 1, 2)); }},
        {.offset = 268 * 2 + 256,
         .byte = 0x80,
         .check = [](VardexState const& s) { return s.fBuses[2].fVolume == 0x80; }},
        {.offset = 268 * 2 + 258,
         .byte = 0x13,
         .check = [](VardexState const& s) { return F::BusAssignment(s, 2) == 3 && F::BusMute(s, 2); }},
        {.offset = 4288,
         .byte = 0x04,
         .check = [](VardexState const& s) { return F::Boost(s, 2) && !F::ReferenceLevel(s, 2); }},
        {.offset = 4289,
         .byte = 0x04,
         .check = [](VardexState const& s) { return F::ReferenceLevel(s, 2) && !F::Boost(s, 2); }},
        {.offset = 4290, .byte = 0x01, .check = [](VardexState const& s) { return F::MixReturn(s); }},
        {.offset = 4292,
         .byte = 0x04,
         .check = [](VardexState const& s)
         { return F::PairingBit(s, 4) && F::PairingBit(s, 5) && !F::PairingBit(s, 2); }},
        {.offset = 4296 + 3 * 7 + 1,
         .byte = 42,
         .check = [](VardexState const& s) { return F::Trim(s, 7) == 42; }},
        {.offset = 4296 + 3 * 7 + 2,
         .byte = 0x0D,
         .check = [](VardexState const& s)
         { return F::PairedByInterface(s, 7) && F::Pad(s, 7) && F::PhaseInvert(s, 7); }},
        {.offset = 4464, .byte = 1, .check = [](VardexState const& s) { return s.fSynced == 1; }},
    };
    // The last row's word at 4464 is four bytes long and ends the block at 4468. A field added or
    // padded anywhere would move this total, even one that no row below looks at.
    static_assert(sizeof(VardexState) == 4468);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.offset);
        // The braces zero the whole block, which the negated checks rely on: leftover bits could
        // otherwise make a neighbouring field look set.
        VardexState s{};
        reinterpret_cast<uint8_t*>(&s)[c.offset] = c.byte;
        EXPECT_TRUE(c.check(s));
    }
}

// ---- per-model constants

TEST(LegacyModelConstants, ApiTypesMixerCountsAndEnabledOutputs)
{
    // Types from 10 up give only the API number; their counts stay at the zero defaults and are
    // not compared, because the loop checks counts for types 0 to 9 only.
    const struct Case
    {
        DevType type;
        long api = 0;
        // The bus count depends on the sample rate for some types: type 2 has 4 buses at 48 kHz
        // and 2 at 176.4 kHz, while types 4, 8 and 9 keep their count.
        unsigned long inputs = 0, buses48k = 0, buses192k = 0;
    } cases[] = {
        {.type = 0, .api = -1, .inputs = 0, .buses48k = 4, .buses192k = 2},
        {.type = 1, .api = -1, .inputs = 0, .buses48k = 4, .buses192k = 2},
        {.type = 2, .api = 2, .inputs = 20, .buses48k = 4, .buses192k = 2},
        {.type = 3, .api = 2, .inputs = 18, .buses48k = 4, .buses192k = 2},
        {.type = 4, .api = 2, .inputs = 20, .buses48k = 4, .buses192k = 4},
        {.type = 5, .api = 6, .inputs = 0, .buses48k = 4, .buses192k = 2},
        {.type = 6, .api = 2, .inputs = 10, .buses48k = 4, .buses192k = 2},
        {.type = 7, .api = 2, .inputs = 16, .buses48k = 4, .buses192k = 2},
        {.type = 8, .api = 3, .inputs = 32, .buses48k = 16, .buses192k = 16},
        {.type = 9, .api = 3, .inputs = 32, .buses48k = 16, .buses192k = 16},
        {.type = 10, .api = 4},
        {.type = 14, .api = 4},
        {.type = 15, .api = 5},
        {.type = 16, .api = 4},
        {.type = 17, .api = 1},
        {.type = 18, .api = 4},
        {.type = 19, .api = 6},
        {.type = 20, .api = 4},
        {.type = 21, .api = 5},
        {.type = 22, .api = 4},
        {.type = 23, .api = -1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(CoreDeviceMacFWLegacy::VardexAPIType(c.type), c.api);
        if (c.type <= 9)
        {
            EXPECT_EQ(CoreDeviceMacFWLegacy::InputCount(c.type), c.inputs);
            EXPECT_EQ(CoreDeviceMacFWLegacy::VardexBusCount(c.type, 48000), c.buses48k);
            EXPECT_EQ(CoreDeviceMacFWLegacy::VardexBusCount(c.type, 176400), c.buses192k);
            // 96 kHz must still give the full count, so the reduction starts somewhere above it
            // and no later than 176.4 kHz, the rate checked just before.
            EXPECT_EQ(CoreDeviceMacFWLegacy::VardexBusCount(c.type, 96000), c.buses48k)
                << "96 kHz is below the rule";
        }
    }

    // The end shrinks as the rate goes up. With optical 2, type 2 goes from 22 at 48 kHz to 18 at
    // 88.2 kHz and 10 at 192 kHz. At the highest rates the optical setting no longer counts for
    // type 2: 0 at 176.4 kHz and 2 at 192 kHz both give 10.
    const struct Outputs
    {
        DevType type;
        long rate;
        int optical;
        unsigned long end;
    } outputs[] = {
        {.type = 7, .rate = 48000, .optical = 2, .end = 12},
        {.type = 7, .rate = 192000, .optical = 0, .end = 4},
        {.type = 2, .rate = 192000, .optical = 2, .end = 10},
        {.type = 2, .rate = 176400, .optical = 0, .end = 10},
        {.type = 2, .rate = 96000, .optical = 1, .end = 14},
        {.type = 4, .rate = 48000, .optical = 0, .end = 14},
        {.type = 2, .rate = 48000, .optical = 2, .end = 22},
        {.type = 3, .rate = 44100, .optical = 2, .end = 22},
        {.type = 2, .rate = 88200, .optical = 2, .end = 18},
        {.type = 6, .rate = 96000, .optical = 2, .end = 18},
    };
    for (Outputs const& o : outputs)
    {
        SCOPED_TRACE(std::to_string(o.type) + " at " + std::to_string(o.rate));
        EXPECT_EQ(CoreDeviceMacFWLegacy::EnabledOutputEnd(o.type, o.rate, o.optical), o.end);
    }
}

TEST(LegacyConversions, NumbersSaturateInsteadOfBecomingTheLowestInteger)
{
    // Fractions are cut towards zero, so -3.7 becomes -3, and the unsigned conversion turns
    // negatives into 0. NaN converts to 0 in both yet still counts as on, as it does when a float
    // is compared with zero for inequality.
    const struct Case
    {
        float in;
        // The limits are those of a 32-bit integer even where long is wider. The lowest one is
        // written as -0x7FFFFFFF - 1 because the literal 0x80000000 is unsigned where int has 32
        // bits, and negating it would leave it positive.
        long integer;
        unsigned long unsignedValue;
        bool on;
    } cases[] = {
        {.in = 12.9f, .integer = 12, .unsignedValue = 12, .on = true},
        {.in = -3.7f, .integer = -3, .unsignedValue = 0, .on = true},
        {.in = 0.0f, .integer = 0, .unsignedValue = 0, .on = false},
        {.in = 1e10f, .integer = 0x7FFFFFFF, .unsignedValue = 0xFFFFFFFF, .on = true},
        {.in = -1e10f, .integer = -0x7FFFFFFF - 1, .unsignedValue = 0, .on = true},
        {.in = std::numeric_limits<float>::quiet_NaN(), .integer = 0, .unsignedValue = 0, .on = true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CoreDeviceMacFWLegacy::ToInteger(c.in), c.integer);
        EXPECT_EQ(CoreDeviceMacFWLegacy::ToUnsigned(c.in), c.unsignedValue);
        EXPECT_EQ(CoreDeviceMacFWLegacy::IsOn(c.in), c.on);
    }
}

// ---- round trips through the plug-in

struct Model
{
    // Must begin with the five characters "Orvo ", which the name generator of the suite below
    // skips.
    const char* name;
    DevType type;
};

// Holds no state: each test builds its own rig from the parameter, so nothing carries over from
// one model to the next.
class LegacyRoundTrip : public ::testing::TestWithParam<Model>
{
};

// A console edit reaches the interface's block on commit; a front-panel edit reaches the value on
// the next tick; an idle interface changes nothing.
TEST_P(LegacyRoundTrip, EditsReachTheInterfaceAndFrontPanelEditsReachTheConsole)
{
    // The constructor already runs the handshake, three ticks, so the pushes counted from here on
    // come from the edits below.
    LegacyLinkRig rig(GetParam().name, GetParam().type);
    ASSERT_EQ(rig.link->GetLastState().fSynced, 1u) << "the plug-in's handshake did not finish";

    const int pushes = rig.iface.fPushes;
    // BusInput takes bus, input and parameter in that order, the same order as Block. Parameter 4
    // is the volume and 2 the mute; for MixBus, 3 is the volume and 2 the mute. Each Edit commits
    // by itself, so the block can be read without a tick.
    rig.Edit(BusInput(1, 3, 4), 0x4000);
    rig.Edit(BusInput(1, 3, 2), 1.0f);
    rig.Edit(MixBus(0, 3), 0x2000);
    EXPECT_GT(rig.iface.fPushes, pushes);
    EXPECT_EQ(rig.Block(1, 3).fVolume, 0x4000);
    EXPECT_TRUE(F::Mute(rig.Block(1, 3)));
    EXPECT_EQ(rig.iface.fBlock.fBuses[0].fVolume, 0x2000);

    // The front panel moves another fader and a bus mute.
    rig.iface.Panel(2, 5).fVolume = 0x1234;
    // 0x10 is the bus mute. OR-ing in the current flags keeps the output assignment in the low
    // bits, so the tick sees a change of mute and volume only.
    rig.iface.PanelBus(3, 0x7000, 0x10 | rig.iface.fBlock.fBuses[3].fFlags);
    // The clock has not moved since the edits, but the fader and bus changed on the panel were not
    // edited by the console, so no hold-off keeps their reports out.
    rig.Tick();
    EXPECT_EQ(rig.Number(BusInput(2, 5, 4)), float(0x1234));
    EXPECT_EQ(rig.Number(BusInput(2, 5, 9)), float(0x1234)) << "a mono input's pair fader is its own";
    EXPECT_EQ(rig.Number(MixBus(3, 3)), float(0x7000));
    EXPECT_EQ(rig.Number(MixBus(3, 2)), 1.0f);
    EXPECT_EQ(rig.Number(BusInput(1, 3, 4)), float(0x4000)) << "the console's own edit stays";
}

// The generator drops "Orvo " from the name because GoogleTest accepts only letters, digits and
// underscores in a parameter's test name; the space would be refused. "Orvo Zel3" becomes "Zel3".
INSTANTIATE_TEST_SUITE_P(Models, LegacyRoundTrip,
                         ::testing::Values(Model{"Orvo Zozovoz2", 2}, Model{"Orvo Molvan", 4},
                                           Model{"Orvo Zel3", 8}),
                         [](const ::testing::TestParamInfo<Model>& i)
                         { return std::string(i.param.name + 5); });

// The values of the earlier models ignore polled reports for 2 seconds after a console edit.
TEST(LegacyPoll, ReportsAreHeldOffForTwoSecondsAfterAnEdit)
{
    // The rig installs its own clock and sets it to 1000, so the hold-off is crossed by assigning
    // gNow and the test never sleeps.
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    rig.Edit(BusInput(0, 1, 3), 20);
    // The two steps lie just on either side of the 2 seconds, at 1001.9 and 1002.1 on the test's
    // clock. The first report of 90 is dropped and the edit's 20 stays; the second, 91, is taken.
    // Different panel values show which report was applied.
    const struct Step
    {
        double after;
        uint8_t panel;
        float shown;
    } steps[] = {
        {.after = 1.9, .panel = 90, .shown = 20},
        {.after = 2.1, .panel = 91, .shown = 91},
    };
    // Both offsets count from the edit; adding them to the moving clock would put the second step
    // at 1004.0, far past the limit it is meant to probe.
    const double edited = gNow;
    for (Step const& s : steps)
    {
        SCOPED_TRACE(s.after);
        gNow = edited + s.after;
        rig.iface.Panel(0, 1).fPan = s.panel;
        rig.Tick();
        EXPECT_EQ(rig.Number(BusInput(0, 1, 3)), s.shown);
    }
}

TEST(LegacyPoll, AFailedReadChangesNothingAndTheNextReadCatchesUp)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    // Moved before the failure is switched on, so the failing poll has a real change to miss.
    rig.iface.Panel(0, 4).fVolume = 0x0400;
    rig.iface.fFailStateRead = true;
    // Polled directly and not through Tick, because the result matters here: 0 for a read that
    // failed, 1 for one that was applied.
    EXPECT_EQ(rig.link->PollVardexState(), 0);
    EXPECT_EQ(rig.Number(BusInput(0, 4, 4)), 0.0f);
    rig.iface.fFailStateRead = false;
    // The panel is not touched again. The change can only arrive if the failed read was not
    // remembered as the last state, which would make this poll see no difference.
    EXPECT_EQ(rig.link->PollVardexState(), 1);
    EXPECT_EQ(rig.Number(BusInput(0, 4, 4)), float(0x0400));
}

// Per model, which fields the poll reads back.
TEST(LegacyPoll, ModelRulesOfTheReadBack)
{
    {
        SCOPED_TRACE("Molvan: trim of inputs 0 to 3 only");
        LegacyLinkRig rig("Orvo Molvan", 4);
        // The arguments are input, option bits and trim. Inputs 2 and 5 lie on either side of the
        // model's limit and get different trims, so a value that lands on the wrong input shows.
        rig.iface.PanelOptions(2, 0, 11);
        rig.iface.PanelOptions(5, 0, 12);
        rig.Tick();
        EXPECT_EQ(rig.Number(Input(2, 2)), 11.0f);
        EXPECT_NE(rig.Number(Input(5, 2)), 12.0f);
    }
    {
        SCOPED_TRACE("Zel3: no bus output assignment");
        LegacyLinkRig rig("Orvo Zel3", 8);
        // The low bits of the bus flags hold the output assignment, so 0x05 reports output 5 with
        // the mute off. The value must not take it over on this model.
        rig.iface.PanelBus(1, 0, 0x05);
        rig.Tick();
        EXPECT_NE(rig.Number(MixBus(1, 1)), 5.0f);
    }
    {
        SCOPED_TRACE("Zozovoz2: bus output assignment with its name");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        // The same kind of report as for the Zel3 above, but on a model that does read the
        // assignment back.
        rig.iface.PanelBus(1, 0, 0x02);
        rig.Tick();
        EXPECT_EQ(rig.Number(MixBus(1, 1)), 2.0f);
    }
}

// With hardware-follows-console off the pairing follows the interface's own option bit; a newly
// joined pair is joined in the strip map and the controller remaps once for the poll.
TEST(LegacyPoll, PairingFollowsTheInterfaceWhenTheHardwareDoesNotFollowTheConsole)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2, /*follows=*/false);
    // Taken after the handshake, which may have asked for remaps of its own.
    const int remaps = rig.controller.fRemaps;
    rig.iface.PanelOptions(0, 0x01, 0);
    rig.iface.PanelOptions(4, 0x01, 0);
    // This word has one bit per pair, not per input: bit 4 stands for inputs 8 and 9. A poll that
    // wrongly used it would join input 8 and leave 0 and 4 apart, which is what the three strip
    // map checks tell apart.
    rig.iface.fBlock.fStereoPairs = 1u << 4; // the console's word says otherwise
    rig.Tick();
    EXPECT_TRUE(rig.link->GetInputChannelStripMap().IsInputStereoPair(0));
    EXPECT_TRUE(rig.link->GetInputChannelStripMap().IsInputStereoPair(4));
    EXPECT_FALSE(rig.link->GetInputChannelStripMap().IsInputStereoPair(8));
    EXPECT_EQ(rig.Number(Input(0, 7)), 1.0f);
    // Two pairs were joined but one remap is expected: the poll gathers the changes before it asks
    // the controller.
    EXPECT_EQ(rig.controller.fRemaps, remaps + 1);
    rig.Tick();
    EXPECT_EQ(rig.controller.fRemaps, remaps + 1) << "an unchanged pairing remaps nothing";
}

// ---- change flags and the gone state

TEST(LegacyFlags, ListenersAndTheDriverSetTheFlagsAndGoneIsSticky)
{
    // The flags are bits that add up: "livn" gives 0x14, which is 0x4 together with the gone bit
    // 0x10. "dch2" is listed with 0 because its notification must leave the flags alone.
    const struct Case
    {
        const char* name;
        uint32_t property;
        uint32_t flags;
    } cases[] = {
        {.name = "Mgtb", .property = PropertyCode("Mgtb"), .flags = 0x100},
        {.name = "nsrt", .property = PropertyCode("nsrt"), .flags = 0x4},
        {.name = "sfm#", .property = PropertyCode("sfm#"), .flags = 0x4},
        {.name = "csc#", .property = PropertyCode("csc#"), .flags = 0x4},
        {.name = "csrc", .property = PropertyCode("csrc"), .flags = 0x4},
        {.name = "lchn", .property = PropertyCode("lchn"), .flags = 0x4},
        {.name = "dch2", .property = PropertyCode("dch2"), .flags = 0},
        {.name = "livn", .property = PropertyCode("livn"), .flags = 0x14},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each row, since the gone bit survives ClearConfigChanged and would leak
        // into the rows after it.
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        EXPECT_EQ(rig.sound.fListeners.size(), 8u);
        rig.sound.Fire(c.property);
        EXPECT_EQ(rig.link->GetConfigChanged(), c.flags);
        rig.link->ClearConfigChanged();
        // Of 0x14 only 0x10 is left after clearing; the other rows go back to 0.
        EXPECT_EQ(rig.link->GetConfigChanged(), c.flags & 0x10);
    }
}

TEST(LegacyFlags, AGoneDeviceGetsNoDriverCalls)
{
    // The device can go away by two routes, the driver object's own notice and the sound system's
    // "livn" property. Both must end in the same flags and the same silence.
    for (bool byDriver : {false, true})
    {
        SCOPED_TRACE(byDriver ? "the driver object went away" : "the device stopped being alive");
        LegacyLinkRig rig("Orvo Zozovoz2", 2);
        if (byDriver)
            rig.link->ConfigChanged(rig.driver.get(), FireWireDevice::kDeviceDestroyed);
        else
            rig.sound.Fire(PropertyCode("livn"));
        EXPECT_EQ(rig.link->GetConfigChanged() & 0x14, 0x14u);
        const int pushes = rig.iface.fPushes;
        // A copy, not a reference: Block returns the live entry, and a reference would compare it
        // with itself.
        const VardexChannel before = rig.Block(0, 0);
        rig.link->SetValueByParamID(BusInput(0, 0, 4), 0x100, 0);
        rig.link->CommitChanges(true);
        // No commit follows, so the push count also shows that this setter sends nothing on its
        // own.
        rig.link->SetValueByParamID(DeviceParam(7), 1, 0);
        EXPECT_EQ(rig.iface.fPushes, pushes);
        EXPECT_EQ(rig.Block(0, 0).fVolume, before.fVolume);
        // With the device gone the getters answer without the driver: the phones assignment reads
        // as 1 and the assignment info reports failure.
        EXPECT_EQ(rig.link->GetPhonesAssign(), 1u);
        AssignInfo info;
        EXPECT_FALSE(rig.link->GetNthPhonesAssignInfo(0, info));
    }
}

// ---- setters

TEST(LegacySetters, TheDriverRefusesWhatIsOutOfRangeAndNothingBecomesTheLowestInteger)
{
    // A negative number must still be out of range when the driver sees it. Clamped the way
    // ToUnsigned does it, -1 would become 0, a valid pan, and the edit would pass as a silent jump
    // to the end of the range.
    const struct Case
    {
        uint32_t id;
        float value;
    } cases[] = {
        {.id = BusInput(0, 2, 3), .value = -1.0f},  // a negative pan
        {.id = BusInput(0, 2, 4), .value = -5.0f},  // a negative volume
        {.id = BusInput(0, 2, 4), .value = 1e10f},  // far too loud: saturates, still refused
        {.id = BusInput(0, 2, 4), .value = 0x8001}, // just too loud
        {.id = MixBus(0, 3), .value = -1e10f},
    };
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.value));
        // The setter is called directly on the link because a refusal comes back as an exception,
        // which this helper turns into a yes or no.
        EXPECT_TRUE(ThrowsDriverError([&] { rig.link->SetValueByParamID(c.id, c.value, 0); }));
    }
    // The refused values must leave nothing queued: a commit after all of them still finds the
    // input's volume and pan at 0.
    rig.link->CommitChanges(true);
    EXPECT_EQ(rig.Block(0, 2).fVolume, 0);
    EXPECT_EQ(rig.Block(0, 2).fPan, 0);
}

TEST(LegacySetters, AnOutputPairIsFedByOneBusOnly)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    // Output 3 goes to bus 0 first, so that giving it to bus 2 has an owner to take it from.
    rig.Edit(MixBus(0, 1), 3);
    ASSERT_EQ(F::BusAssignment(rig.iface.fBlock, 0), 3u);
    rig.Edit(MixBus(2, 1), 3);
    EXPECT_EQ(F::BusAssignment(rig.iface.fBlock, 0), 0u);
    EXPECT_EQ(F::BusAssignment(rig.iface.fBlock, 2), 3u);
    // The console's value is cleared along with the interface's flags, otherwise the display would
    // show two buses on one output.
    EXPECT_EQ(rig.Number(MixBus(0, 1)), 0.0f);
    // Assignment 0 means no output and may be shared by several buses, so it is left out of the
    // one-bus rule.
    rig.Edit(MixBus(1, 1), 0);
    EXPECT_EQ(F::BusAssignment(rig.iface.fBlock, 2), 3u) << "assigning no output clears nothing else";
}

TEST(LegacySetters, ModelGatesOfTheInputSwitches)
{
    const struct Case
    {
        const char* name;
        DevType type;
        unsigned input;
        uint32_t parameter; // 2 trim, 3 pad, 4 boost, 5 reference level, 6 phase
        // Whether the edit may reach the interface. On the Molvan the two groups part between
        // inputs 3 and 4 for trim: input 3 is sent, input 4 is dropped without an error.
        bool sent;
    } cases[] = {
        {.name = "Orvo Molvan", .type = 4, .input = 2, .parameter = 4, .sent = false},
        {.name = "Orvo Molvan", .type = 4, .input = 2, .parameter = 5, .sent = false},
        {.name = "Orvo Molvan", .type = 4, .input = 5, .parameter = 4, .sent = true},
        {.name = "Orvo Molvan", .type = 4, .input = 2, .parameter = 3, .sent = true},
        {.name = "Orvo Molvan", .type = 4, .input = 5, .parameter = 3, .sent = false},
        {.name = "Orvo Molvan", .type = 4, .input = 3, .parameter = 2, .sent = true},
        {.name = "Orvo Molvan", .type = 4, .input = 4, .parameter = 2, .sent = false},
        {.name = "Orvo Zozovoz2", .type = 2, .input = 1, .parameter = 6, .sent = false},
        {.name = "Orvo Pexar", .type = 6, .input = 1, .parameter = 6, .sent = true},
        {.name = "Orvo Pexar", .type = 6, .input = 1, .parameter = 2, .sent = true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " input " + std::to_string(c.input) + " parameter " +
                     std::to_string(c.parameter));
        LegacyLinkRig rig(c.name, c.type);
        // Copied by value so that the commit below does not change it too.
        const VardexState before = rig.iface.fBlock;
        rig.link->SetValueByParamID(Input(c.input, c.parameter), c.parameter == 2 ? 9.0f : 1.0f, 0);
        rig.link->CommitChanges(true);
        // A switch may be kept in the global flags, one bit per input, or in the input's own
        // options next to its trim, so both places are compared and a difference in either counts
        // as sent.
        const bool changed =
            std::memcmp(&before.fGlobalFlags, &rig.iface.fBlock.fGlobalFlags, 4) != 0 ||
            std::memcmp(&before.fInputOptions[c.input], &rig.iface.fBlock.fInputOptions[c.input],
                        sizeof(VardexInputOptions)) != 0;
        EXPECT_EQ(changed, c.sent);
    }
}

// Pan of a pair's channel sends the mirrored pan to the partner; phase stays per channel.
TEST(LegacySetters, PartnersOfAPair)
{
    LegacyLinkRig rig("Orvo Pexar", 6);
    // These setters take the input first and then the bus, the reverse of Block. The last argument
    // says whether the channel belongs to a pair: pan 0 on input 2 then puts 128 on input 3.
    rig.link->SetVardexPan(2, 0, 0, true);
    // Not a pair, so the partner, input 5, must keep its pan of 0.
    rig.link->SetVardexPan(4, 1, 30, false);
    rig.link->SetVardexInputPhaseInv(2, true, false);
    rig.link->CommitChanges(true);
    EXPECT_EQ(rig.Block(0, 2).fPan, 0);
    EXPECT_EQ(rig.Block(0, 3).fPan, 128);
    EXPECT_EQ(rig.Block(1, 4).fPan, 30);
    EXPECT_EQ(rig.Block(1, 5).fPan, 0);
    EXPECT_TRUE(F::PhaseInvert(rig.iface.fBlock, 2));
    EXPECT_FALSE(F::PhaseInvert(rig.iface.fBlock, 3));
}

TEST(LegacySetters, BusesAtOrAboveTheRateDependentCountAreIgnored)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    // The rig's sound system reads the rate through a pointer to this field, but the link keeps
    // the rate it last read, so the change needs the flag set below to take effect.
    rig.iface.fRate = 192000;
    rig.link->SetConfigChanged(0x4); // re-reads the rate
    // At 192 kHz this model has 2 buses, so bus 2 is the first one out of range and bus 1 the last
    // one in. The edit of bus 2 is dropped without an exception, unlike a value out of range.
    rig.link->SetValueByParamID(BusInput(2, 0, 4), 0x100, 0);
    rig.link->SetValueByParamID(BusInput(1, 0, 4), 0x200, 0);
    rig.link->CommitChanges(true);
    EXPECT_EQ(rig.Block(2, 0).fVolume, 0);
    EXPECT_EQ(rig.Block(1, 0).fVolume, 0x200);
}

// The commits of ordinary edits do not make the plug-in wait for the driver's acknowledgement,
// which would hold the console for up to 5 seconds per edit.
TEST(LegacyCommit, EditsDoNotWaitForTheDriver)
{
    LegacyLinkRig rig("Orvo Zozovoz2", 2);
    rig.link->SetPhonesAssign(2); // a property change the plug-in queues for the next commit
    rig.Edit(BusInput(0, 0, 4), 0x100);
    // Device parameter 7 is the mix return, a field outside the bus mixes, so the rule is tried on
    // a second kind of commit.
    rig.Edit(DeviceParam(7), 1.0f);
    EXPECT_EQ(rig.iface.fSyncRequests, 0);
    EXPECT_TRUE(F::MixReturn(rig.iface.fBlock));
}
} // namespace
