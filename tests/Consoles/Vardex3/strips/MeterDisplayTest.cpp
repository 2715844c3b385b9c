// The LCD meter display and the output meter block on the effects device model: which meter Values
// the long bar, its clip marks and the bus dots take for mono, stereo and output strips and for
// the pre and post taps; the dots rebuilt on a bus-assignment change; the texts following a
// rename; and the block's columns following the monitor group, at most 16 strips.
#include "StripsRig.h"

#include "strips/MeterDisplay.h"

#include "controls/LevelMeters.h"
#include "controls/StereoName.h"

using namespace StripsTest;

namespace
{

// Holds the rig and short lookups for the Values a display should be bound to. The shape is a
// constructor argument so that a derived fixture can run the same helpers on other channel pairs.
class MeterDisplayTest : public ::testing::Test
{
protected:
    explicit MeterDisplayTest(devicerig::Shape const& shape = StripsShape()) : fRig(FeatureTraits(), shape) {}

    // The display comes back placed and shown but not connected, and works on the fixture's model,
    // so it must not outlive the test body.
    std::unique_ptr<MeterDisplay> Make()
    {
        auto display = std::make_unique<MeterDisplay>(&fRig.fModel);
        display->PlaceInView(&fRig.fParent, 0, 0);
        display->ShowHide(true);
        return display;
    }
    Value* InputStrip(unsigned long strip, unsigned long parameter, unsigned long member = 0)
    {
        return fRig.fModel.GetInputChannelStripValueByName(strip, 0, parameter, member);
    }
    Value* OutputStrip(unsigned long strip, unsigned long parameter, unsigned long member = 0)
    {
        return fRig.fModel.GetOutputChannelStripValueByName(strip, 0, parameter, member);
    }
    // The meter of one input strip in one mix: parameter 10, with member 1 for the right side of a
    // pair.
    Value* Dot(unsigned long bus, unsigned long strip, unsigned long member = 0)
    {
        return fRig.fModel.GetBusInputChannelStripValueByName(bus, strip, 10, member);
    }
    Value* BusAssign(unsigned long bus) { return fRig.fModel.GetMixBusValueByName(bus, 0, 1); }

    FXRig fRig;
};

TEST_F(MeterDisplayTest, TheLongBarTakesTheStripsMetersForEachKindOfStripAndTap)
{
    struct Case
    {
        char const* what;
        unsigned long strip;
        bool output;
        bool post;
        bool stereo;
        unsigned long level;
        unsigned long rms;
        bool dotsShown;
    };
    // Inputs have separate meters for the taps: 25 and 27 before, 26 and 28 after. Outputs use 12
    // and 13 whichever tap is asked for, and they take two places and no bus dots even when the
    // strip is a single channel.
    const Case cases[] = {
        {.what = "mono input, pre",
         .strip = 1,
         .output = false,
         .post = false,
         .stereo = false,
         .level = 25,
         .rms = 27,
         .dotsShown = true},
        {.what = "mono input, post",
         .strip = 1,
         .output = false,
         .post = true,
         .stereo = false,
         .level = 26,
         .rms = 28,
         .dotsShown = true},
        {.what = "stereo input, post",
         .strip = 2,
         .output = false,
         .post = true,
         .stereo = true,
         .level = 26,
         .rms = 28,
         .dotsShown = true},
        {.what = "mono output strip shows as stereo",
         .strip = 3,
         .output = true,
         .post = false,
         .stereo = true,
         .level = 12,
         .rms = 13,
         .dotsShown = false},
        {.what = "output pair",
         .strip = 0,
         .output = true,
         .post = true,
         .stereo = true,
         .level = 12,
         .rms = 13,
         .dotsShown = false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto display = Make();
        display->Connect(c.strip, c.output, c.post);
        // Finds the expected Value on the same side of the mixer as the display, so that one set
        // of checks serves inputs and outputs.
        auto meter = [&](unsigned long parameter, unsigned long member) {
            return c.output ? OutputStrip(c.strip, parameter, member)
                            : InputStrip(c.strip, parameter, member);
        };
        MeterBridgeBigLevel* big = display->GetBigMeter();
        EXPECT_EQ(c.stereo, display->IsStereo());
        EXPECT_EQ(c.stereo ? 2u : 1u, big->GetNumPlaces());
        EXPECT_EQ(meter(c.level, 0), big->GetLevelValue(0));
        // Without this check the comparison above would also pass if both sides were null.
        EXPECT_NE(nullptr, big->GetLevelValue(0));
        if (c.stereo)
        {
            EXPECT_EQ(meter(c.level, 1), big->GetLevelValue(1));
        }
        EXPECT_EQ(meter(c.rms, 0), display->GetValue(0, true));
        EXPECT_EQ(fRig.Device(3), big->GetPeakHoldTimeValue());
        EXPECT_EQ(c.dotsShown, display->GetBusDots()->IsVisible());
        // The reference model answers range 1 (the region above 0 dB) for its post taps only.
        EXPECT_EQ(c.post, display->PlusRange());
        display->Disconnect();
        // A registration left behind would let a Value call into the display after it is gone, so
        // both meters must end at zero.
        EXPECT_EQ(0u, big->NumRegistrations());
        EXPECT_EQ(0u, display->GetBusDots()->NumRegistrations());
    }
}

TEST_F(MeterDisplayTest, AnUnassignedBusLeavesItsDotUnboundAndAnAssignmentChangeRebuildsOnlyTheDots)
{
    // 255 marks a mix without an output. The assertion that follows makes sure the Value accepted
    // the number instead of cutting it to its range.
    FXRig::Set(BusAssign(3), 255);
    ASSERT_EQ(255u, static_cast<unsigned>(BusAssign(3)->GetUIControlValue()));
    auto display = Make();
    display->Connect(1, false, false);
    MeterBridgeBusDots* dots = display->GetBusDots();
    // A mono strip has one dot for each of the eight mixes, so the place number is the mix number.
    // The place of an unassigned mix stays there, empty, and the others do not move up.
    EXPECT_EQ(8u, dots->GetNumPlaces());
    EXPECT_EQ(Dot(0, 1), dots->GetLevelValue(0));
    EXPECT_EQ(nullptr, dots->GetLevelValue(3));
    // Kept to show at the end that the assignment changes rebuilt the dots and left the long bar's
    // binding alone.
    Value* const bigLevel = display->GetBigMeter()->GetLevelValue(0);

    // The display is not reconnected: it hears the assignment Value and binds the dot at once. Mix
    // 5 then goes the opposite way, from assigned to unassigned.
    FXRig::Set(BusAssign(3), 0);
    EXPECT_EQ(Dot(3, 1), dots->GetLevelValue(3));
    EXPECT_NE(nullptr, dots->GetLevelValue(3));
    FXRig::Set(BusAssign(5), 255);
    EXPECT_EQ(nullptr, dots->GetLevelValue(5));
    EXPECT_EQ(bigLevel, display->GetBigMeter()->GetLevelValue(0));
}

TEST_F(MeterDisplayTest, AStereoInputFillsTheDotsInPairsOfSides)
{
    auto display = Make();
    display->Connect(2, false, false);
    MeterBridgeBusDots* dots = display->GetBusDots();
    ASSERT_EQ(16u, dots->GetNumPlaces());
    for (unsigned long bus = 0; bus < 8; ++bus)
    {
        // The place is 2 * bus + side, so the left and right dots of mix 3 are places 6 and 7.
        EXPECT_EQ(Dot(bus, 2, 0), dots->GetLevelValue(2 * bus)) << bus;
        EXPECT_EQ(Dot(bus, 2, 1), dots->GetLevelValue(2 * bus + 1)) << bus;
    }
}

TEST_F(MeterDisplayTest, RenamingTheShownChannelChangesTheTextsWithoutRebindingTheMeters)
{
    auto display = Make();
    display->Connect(1, false, false);
    // A copy, so it keeps the old text when the display changes its own.
    const UString before = display->GetName();
    Value* const level = display->GetBigMeter()->GetLevelValue(0);
    Value* name = GetStripNameValue(&fRig.fModel, 1, false, 0);
    ASSERT_NE(nullptr, name);
    // The name is written to the Value, not to the display, which has to learn of it as a
    // listener.
    name->SetStringFromView(UString("Kick", UString::kUTF8Encoding), nullptr);
    EXPECT_NE(before, display->GetName());
    EXPECT_EQ(level, display->GetBigMeter()->GetLevelValue(0));
}

// Records also where each laid-out text is drawn and how wide it is.
class MeasuringCanvas : public ControlsTest::RecordingCanvas
{
public:
    void DrawTextLayout(Zorbine::TextLayout* layout, Zorbine::Point const& p) override
    {
        // The base class still logs the operation, so the same canvas serves the text checks too.
        // A null layout is recorded with width 0.
        RecordingCanvas::DrawTextLayout(layout, p);
        fLayouts.push_back({p, layout != nullptr ? layout->Width() : 0});
    }
    std::vector<std::pair<Zorbine::Point, float>> fLayouts;
};

TEST_F(MeterDisplayTest, ANameTooLongForItsPlaceEndsInAnEllipsisBeforeTheBusDots)
{
    auto display = Make();
    display->Connect(1, false, false);
    Value* name = GetStripNameValue(&fRig.fModel, 1, false, 0);
    ASSERT_NE(nullptr, name);
    struct Case
    {
        char const* name;
        bool shortened;
    } const cases[] = {
        {.name = "Kick", .shortened = false},
        // As long as a name may be (32 characters).
        {.name = "Left Room Mic Through The Preamp", .shortened = true},
        {.name = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", .shortened = true},
    };
    // A name that fits is drawn as plain text. A longer one goes through a text layout, so the
    // number of recorded layouts shows which way was taken.
    const Zorbine::Rect place = FX::kMeterDisplayNameRect;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        name->SetStringFromView(UString(c.name, UString::kUTF8Encoding), nullptr);
        MeasuringCanvas canvas;
        display->Draw(canvas);
        if (!c.shortened)
        {
            EXPECT_TRUE(canvas.fLayouts.empty()) << "a name that fits is drawn as it is";
            EXPECT_EQ(canvas.With("text [" + display->GetName().utf8_str() + "]").size(), 1u)
                << canvas.Joined();
            continue;
        }
        ASSERT_EQ(canvas.fLayouts.size(), 1u) << canvas.Joined();
        auto const [at, width] = canvas.fLayouts[0];
        EXPECT_EQ(at.x, place.x);
        // The lower bound catches a text cut down to little more than the ellipsis; the two checks
        // after it bound the right edge.
        EXPECT_GT(width, place.width / 2) << "as much of the name as fits";
        EXPECT_LE(at.x + width, place.x + place.width) << "within its place";
        EXPECT_LT(at.x + width, FX::kMeterDisplayBusDotsOffset.x) << "clear of the bus dots";
    }
}

class StereoFirstInput : public MeterDisplayTest
{
protected:
    // Static because it runs in the constructor's initializer list, before the base class with its
    // rig exists.
    static devicerig::Shape Shape()
    {
        devicerig::Shape shape = StripsShape();
        // Pairs start at inputs 0 and 2, so strips 0 and 1 are both stereo and differ only in
        // their position.
        shape.inputPairs = {0, 2};
        return shape;
    }
    StereoFirstInput() : MeterDisplayTest(Shape()) {}
};

TEST_F(StereoFirstInput, OnlyTheFirstInputStripTakesClipMarks)
{
    struct Case
    {
        unsigned long strip;
        bool clips;
    };
    for (Case const c : {Case{.strip = 0, .clips = true}, Case{.strip = 1, .clips = false}})
    {
        SCOPED_TRACE(c.strip);
        auto display = Make();
        display->Connect(c.strip, false, false);
        ASSERT_TRUE(display->IsStereo());
        // Parameter 29 is the clip mark, here of the right side. Strip 1 has this Value as well,
        // so its mark staying at 0 comes from the display not listening to it.
        Value* clip = InputStrip(c.strip, 29, 1);
        ASSERT_NE(nullptr, clip);
        FXRig::Set(clip, 1);
        EXPECT_EQ(c.clips ? 1.0f : 0.0f, display->GetBigMeter()->GetClip(1));
    }
}

TEST(MeterDisplayWithoutDevice, HasNoDotsAndConnectsNothing)
{
    ControlsTest::UseSkinPictures();
    MeterDisplay display(nullptr);
    display.Connect(0, false, true);
    EXPECT_EQ(nullptr, display.GetBusDots());
    // Connect was asked for the post tap. With no model it does nothing, not even remember the
    // tap.
    EXPECT_FALSE(display.IsPost());
    EXPECT_EQ(0u, display.GetBigMeter()->NumRegistrations());
}

class OutputBlock : public ::testing::Test
{
protected:
    explicit OutputBlock(devicerig::Shape const& shape = StripsShape()) : fRig(FeatureTraits(), shape) {}
    Value* Enable(unsigned long strip)
    {
        return fRig.fModel.GetOutputChannelStripValueByName(strip, 13, 1, 0);
    }
    // The enables are connected first because they decide which strips get columns, and so which
    // levels there are to bind. Disconnecting goes in the opposite order. On a new block the
    // disconnect calls run with nothing bound.
    void Reconnect(OutputLevelMeter& block)
    {
        block.DisconnectPeakHoldTime();
        block.DisconnectLevels();
        block.DisconnectMonitorEnables();
        block.ConnectMonitorEnables();
        block.ConnectLevels();
        block.ConnectPeakHoldTime();
    }
    void EnableOnly(std::initializer_list<unsigned long> strips)
    {
        // Every strip is switched off first, so the group is the given list whatever state the
        // model started in.
        for (unsigned long i = 0; i < fRig.fModel.GetNumOutputChannelStrips(); ++i)
            FXRig::Set(Enable(i), 0);
        for (unsigned long i : strips)
            FXRig::Set(Enable(i), 1);
    }
    FXRig fRig;
};

TEST_F(OutputBlock, TheColumnsShareTheWidthAmongTheMonitoredStripsSides)
{
    EnableOnly({0, 1});
    OutputLevelMeter block(&fRig.fModel);
    Reconnect(block);
    ASSERT_EQ(4u, block.GetNumPlaces());
    // Four places of 11.75 share a width of 47; with six places each gets 47 / 6 = 7.8333. Each
    // monitored strip takes two places, so place 3 is the right side of strip 1.
    EXPECT_FLOAT_EQ(11.75f, block.ColumnWidth());
    EXPECT_EQ(fRig.fModel.GetOutputChannelStripValueByName(1, 0, 12, 1), block.GetLevelValue(3));
    EXPECT_EQ(fRig.Device(3), block.GetPeakHoldTimeValue());

    // A strip joining the group re-lays the block at once.
    FXRig::Set(Enable(3), 1);
    ASSERT_EQ(6u, block.GetNumPlaces());
    EXPECT_NEAR(7.8333f, block.ColumnWidth(), 1e-3);
    // Places follow the order within the group, not the strip number: strip 2 is not monitored, so
    // strip 3 comes third and starts at place 4.
    EXPECT_EQ(fRig.fModel.GetOutputChannelStripValueByName(3, 0, 12, 0), block.GetLevelValue(4));

    // Only exactly 1 counts as a member.
    FXRig::Set(Enable(3), 0.5f);
    EXPECT_EQ(4u, block.GetNumPlaces());

    // A level reaches its place.
    Value* level = fRig.fModel.GetOutputChannelStripValueByName(0, 0, 12, 1);
    FXRig::Set(level, 0.5f);
    // Compared with what the Value holds after the change, not with 0.5, so an adjustment by the
    // Value itself would not matter.
    EXPECT_EQ(level->GetUIControlValue(), block.GetLevel(1));
}

class ManyOutputs : public OutputBlock
{
protected:
    static devicerig::Shape Shape()
    {
        devicerig::Shape shape = StripsShape();
        shape.outputs = 32;
        // Without pairs the 32 outputs are 32 strips, twice as many as the block can show.
        shape.outputPairs.clear();
        return shape;
    }
    ManyOutputs() : OutputBlock(Shape()) {}
};

TEST_F(ManyOutputs, MoreThanSixteenMonitoredStripsFillTheThirtyTwoPlacesAndNoMore)
{
    ASSERT_EQ(32u, fRig.fModel.GetNumOutputChannelStrips());
    // All 32 strips at two places each would need 64. The block stops after 16 strips, so the last
    // place, 31, is the right side of strip 15.
    for (unsigned long i = 0; i < 32; ++i)
        FXRig::Set(Enable(i), 1);
    OutputLevelMeter block(&fRig.fModel);
    Reconnect(block);
    EXPECT_EQ(32u, block.GetNumPlaces());
    EXPECT_EQ(fRig.fModel.GetOutputChannelStripValueByName(15, 0, 12, 1), block.GetLevelValue(31));
    // Leaving the group re-lays the block: strip 16 moves into the freed places.
    FXRig::Set(Enable(0), 0);
    EXPECT_EQ(32u, block.GetNumPlaces());
    // With strip 0 gone the group begins at strip 1, and its sixteenth member is strip 16, which
    // now ends at place 31.
    EXPECT_EQ(fRig.fModel.GetOutputChannelStripValueByName(16, 0, 12, 1), block.GetLevelValue(31));
}

} // namespace
