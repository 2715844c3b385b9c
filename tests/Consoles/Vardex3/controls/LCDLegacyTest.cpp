// The classic console's LCD and its clients on the manual timer clock: the help-text table and its
// bounds, the half-second delay and its restarts, the one current client, flyover rectangles
// (re-labelled in place, inclusive edges, empty ones never found), the card's usage lines and their
// colour, and the channel and mix-master clients following names on a real effects model.
#include "NameRig.h"

#include "controls/LCDLegacy.h"

#include "model/ChannelStripNames.h"
#include "model/DeviceFXReference.h"
#include "model/DeviceRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ControlsTest;
using namespace LCDLegacyStrings;

namespace
{

// An LCD that counts its redraw requests.
template <class Base> class CountingLCD : public Base
{
public:
    // Counts the request before forwarding it, so the base class still does its own invalidation.
    // A call made while Base is still being constructed is not counted, because virtual dispatch
    // does not reach this override yet.
    void Inval() override
    {
        ++fInvals;
        Base::Inval();
    }
    // Starts at zero, but the tests take a snapshot and compare against that, since setup and
    // hovering may already have asked for redraws.
    int fInvals = 0;
};

// Returning a std::string makes EXPECT_EQ compare the characters and print both texts on failure.
std::string S(UString const& s)
{
    return s.utf8_str();
}

// The six lines as "d1|d2|h1|h2|h3|h4".
std::string Lines(LCDLegacy const& lcd)
{
    // Empty lines keep their separators, so a blank display reads "|||||" and a text in the wrong
    // slot shows up as a shifted bar. "Mic 1||LCDSolo|||" means one description and one help line.
    return S(lcd.GetDescription(0)) + "|" + S(lcd.GetDescription(1)) + "|" + S(lcd.GetHelpLine(0)) + "|" +
           S(lcd.GetHelpLine(1)) + "|" + S(lcd.GetHelpLine(2)) + "|" + S(lcd.GetHelpLine(3));
}

// The tests create their clients as locals, so the clients are destroyed before the LCD and the
// pump they refer to.
class LCDFixture : public ControlsFixture
{
protected:
    // Two controls of one strip and the strip's whole area, registered last.
    void Register(LCDClient& client)
    {
        // Rectangles are x, y, width, height. The lookup returns the first match, so the buttons
        // must come before the area that contains them: (5, 5) lies in entries 0 and 2 and has to
        // resolve to 0. Several tests rely on these indices.
        client.SetRect({0, 0, 10, 10}, kLCDSolo, kLCDWithOption, kLCDEmpty, kLCDEmpty);
        client.SetRect({20, 0, 10, 10}, kLCDMute, kLCDEmpty, kLCDEmpty, kLCDEmpty);
        client.SetRect({0, 0, 82, 128}, kLCDEmpty, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    }

    // The comma expression exists for its call; the bool is only a place to hang it. Members are
    // initialised in declaration order, so this line has to stay above fLCD.
    bool fPictures = (UseSkinPictures(), true); // before the LCD takes its pictures
    // Time moves only through Advance, which lets the tests check states just before and just
    // after a deadline without sleeping.
    ManualTimerPump fPump;
    CountingLCD<LCDLegacy> fLCD;
};

} // namespace

TEST(LCDLegacyStrings, TheTableHoldsFortySixKeysAndNothingOutsideIt)
{
    // The position in the array is the identifier. A missing entry would leave a null pointer at
    // the end and fail the string comparison, and an extra one would not compile.
    const char* const golden[kNumLCDStrings] = {"",
                                                "LCDInputMute",
                                                "LCDTrim",
                                                "LCDPhase",
                                                "LCDPad",
                                                "LCDPhantom",
                                                "LCDBoost",
                                                "LCDInputLevel1",
                                                "LCDInputLevel2",
                                                "LCDStereoness1",
                                                "LCDStereoness2",
                                                "LCDEnableHWFC1",
                                                "LCDEnableHWFC2",
                                                "LCDSolo",
                                                "LCDMute",
                                                "LCDPan",
                                                "LCDBalance1",
                                                "LCDBalance2",
                                                "LCDWidth1",
                                                "LCDWidth2",
                                                "LCDFader",
                                                "LCDBusMute",
                                                "LCDBusFader",
                                                "LCDBusSelect",
                                                "LCDBusAssign1",
                                                "LCDBusAssign2",
                                                "LCDTalkInput",
                                                "LCDListenInput",
                                                "LCDTalkEnable",
                                                "LCDTalkLink",
                                                "LCDListenEnable",
                                                "LCDTalkAtt1",
                                                "LCDTalkAtt2",
                                                "LCDListenAtt1",
                                                "LCDListenAtt2",
                                                "LCDTalkConfigure1",
                                                "LCDTalkConfigure2",
                                                "LCDScopeStreamL",
                                                "LCDScopeStreamR",
                                                "LCDWithShift",
                                                "LCDWithShiftInputs",
                                                "LCDWithShiftInputs1-4",
                                                "LCDWithShiftInputs5-8",
                                                "LCDWithOption",
                                                "LCDOptionLockOn",
                                                "LCDWithCmd"};
    // Pins the count and two enumerators at compile time, so a reordering that moves either of
    // them stops the build. The highest valid identifier is 45.
    static_assert(kNumLCDStrings == 46 && kLCDTalkConfigure1 == 35 && kLCDOptionLockOn == 44);
    // This test runs without the fixture, so it has to install the pictures itself before
    // constructing the LCD.
    UseSkinPictures();
    LCDLegacy lcd;
    for (int32_t id = 0; id < kNumLCDStrings; ++id)
    {
        ASSERT_NE(Key(id), nullptr) << id;
        EXPECT_STREQ(Key(id), golden[id]) << id;
        // Without a text table the texts are the keys themselves.
        EXPECT_EQ(S(lcd.HelpText(id)), golden[id]) << id;
    }
    // -1 and 46 are the nearest values on either side of the valid range 0 to 45, which catches an
    // off-by-one in the bounds check; 1000 is well beyond it.
    for (int32_t outside : {-1, 46, 1000})
    {
        EXPECT_EQ(Key(outside), nullptr) << outside;
        EXPECT_TRUE(lcd.HelpText(outside).empty()) << outside;
    }
    EXPECT_EQ(lcd.GetDimensions().width, 243);
    EXPECT_EQ(lcd.GetDimensions().height, 112);
}

TEST(LCDLegacyStrings, CountsFromUIValuesDropFractionsAndHaveARuleForEveryFloat)
{
    struct Case
    {
        float in;
        uint32_t out;
    };
    // Converting a float outside the target range to an unsigned integer is undefined in C++, so
    // such inputs need an explicit rule: NaN and negatives give 0, too large gives the maximum.
    // 4294967296 is 2^32, one past the largest uint32_t, and is clamped. 4294967040 is the largest
    // float below 2^32 and must pass unchanged, which pins the clamp to the right boundary.
    const Case cases[] = {
        {.in = 0, .out = 0},
        {.in = 5.9f, .out = 5},
        {.in = -3, .out = 0},
        {.in = std::numeric_limits<float>::quiet_NaN(), .out = 0},
        {.in = -std::numeric_limits<float>::infinity(), .out = 0},
        {.in = 4294967296.0f, .out = 4294967295u},
        {.in = std::numeric_limits<float>::infinity(), .out = 4294967295u},
        {.in = 4294967040.0f, .out = 4294967040u},
    };
    for (Case const& c : cases)
        EXPECT_EQ(UIValueAsCount(c.in), c.out) << c.in;
}

TEST_F(LCDFixture, TextFollowsOnlyAfterTheMouseRestsHalfASecond)
{
    LCDClient strip(&fLCD);
    strip.SetDescriptions(UString("Mic 1", UString::kUTF8Encoding),
                          UString("Analog Input 1", UString::kUTF8Encoding));
    Register(strip);

    // Over the solo button and away again within the half second: nothing shows.
    strip.OnMouseOver({5, 5});
    EXPECT_EQ(fLCD.GetLCDClient(), &strip) << "the client is current at once";
    // Leaving at 0.3 s replaces the pending text with a pending clear. At 0.6 s the first hover is
    // older than half a second, yet nothing shows; at 0.9 s the leave is 0.6 s old, so the clear
    // has run.
    fPump.Advance(0.3);
    strip.OnMouseOut();
    fPump.Advance(0.3);
    EXPECT_EQ(Lines(fLCD), "|||||");
    fPump.Advance(0.3);
    EXPECT_EQ(fLCD.GetLCDClient(), nullptr) << "the clear half a second after leaving forgets the client";

    // Solo, then mute 0.4 s later: only mute shows, 0.5 s after the last move.
    strip.OnMouseOver({5, 5});
    fPump.Advance(0.4);
    strip.OnMouseOver({25, 5});
    // The clock is now 0.8 s past the solo hover but only 0.4 s past the move to mute. A timer
    // that was not restarted would already have shown solo here.
    fPump.Advance(0.4);
    EXPECT_EQ(Lines(fLCD), "|||||");
    fPump.Advance(0.11);
    EXPECT_EQ(Lines(fLCD), "Mic 1|Analog Input 1|LCDMute|||");
    EXPECT_FALSE(fPump.IsRunning(&strip)) << "each firing is a one-shot";

    // Moving inside one rectangle restarts nothing.
    strip.OnMouseOver({26, 6});
    // (26, 6) is still inside the mute rectangle, so the hovered entry does not change. Restarting
    // on each mouse move would put the text off for as long as the mouse kept moving.
    EXPECT_FALSE(fPump.IsRunning(&strip));

    // Resting on the strip's background shows its empty help lines.
    strip.OnMouseOver({50, 50});
    // (50, 50) hits only entry 2, whose four labels are empty. The descriptions stay because they
    // belong to the client and not to the rectangle.
    fPump.Advance(0.5);
    EXPECT_EQ(Lines(fLCD), "Mic 1|Analog Input 1||||");

    // Leaving: the display empties 0.5 s later.
    strip.OnMouseOut();
    fPump.Advance(0.49);
    EXPECT_EQ(Lines(fLCD), "Mic 1|Analog Input 1||||");
    fPump.Advance(0.02);
    EXPECT_EQ(Lines(fLCD), "|||||");
}

TEST_F(LCDFixture, OnlyTheCurrentClientReachesTheDisplay)
{
    LCDClient a(&fLCD);
    LCDClient b(&fLCD);
    a.SetDescriptions(UString("A", UString::kUTF8Encoding), UString());
    b.SetDescriptions(UString("B", UString::kUTF8Encoding), UString());
    Register(a);
    Register(b);

    a.OnMouseOver({5, 5});
    fPump.Advance(0.5);
    ASSERT_EQ(Lines(fLCD), "A||LCDSolo|LCDWithOption||");

    // From A straight to B: B is current at once, A's clear half a second later does nothing.
    a.OnMouseOut();
    b.OnMouseOver({25, 5});
    EXPECT_EQ(fLCD.GetLCDClient(), &b);
    // A's clear and B's text both fall due within this step. The clear must check that A is still
    // current; otherwise it could wipe the display B has taken over.
    fPump.Advance(0.5);
    EXPECT_EQ(Lines(fLCD), "B||LCDMute|||");

    // Calls from a client that is not current change nothing and redraw nothing.
    const int invals = fLCD.fInvals;
    fLCD.DisplayStrings(&a, kLCDPan, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    fLCD.SetDescriptions(&a, UString("x", UString::kUTF8Encoding), UString());
    fLCD.ClearDisplay(&a);
    EXPECT_EQ(Lines(fLCD), "B||LCDMute|||");
    EXPECT_EQ(fLCD.fInvals, invals);

    // An identifier outside the table refuses the whole call.
    fLCD.DisplayStrings(&b, kLCDPan, kLCDEmpty, static_cast<eLCDString>(46), kLCDEmpty);
    fLCD.DisplayStrings(&b, static_cast<eLCDString>(-1), kLCDEmpty, kLCDEmpty, kLCDEmpty);
    EXPECT_EQ(Lines(fLCD), "B||LCDMute|||");
    fLCD.DisplayStrings(&b, kLCDPan, kLCDWithCmd, kLCDEmpty, kLCDEmpty);
    EXPECT_EQ(Lines(fLCD), "B||LCDPan|LCDWithCmd||");
    // One accepted call makes one redraw. The two refused calls, like the three from A, add none.
    EXPECT_EQ(fLCD.fInvals, invals + 1);
}

TEST_F(LCDFixture, RectanglesAreRelabelledInPlaceAndFoundWithInclusiveEdges)
{
    LCDClient client(&fLCD);
    Register(client);
    // The same rectangle given with negative extents is the same entry: re-labelled, in place.
    client.SetRect({10, 10, -10, -10}, kLCDPhase, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    // Starting at (10, 10) and going back by 10 each way covers (0, 0) to (10, 10), the area of
    // entry 0. Rectangles are matched after normalising, so the count stays at 3.
    ASSERT_EQ(client.NumEntries(), 3u);
    EXPECT_EQ(client.Entry(0).strings[0], kLCDPhase);
    EXPECT_EQ(client.Entry(0).rect.x, 0) << "the first registration's rectangle stays";

    // An empty or negative rectangle is kept but never found.
    client.SetRect({100, 100, 0, 5}, kLCDPad, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    client.SetRect({120, 120, -5, -5}, kLCDPad, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    EXPECT_EQ(client.NumEntries(), 5u);
    // The point lies on the line covered by the zero-width rectangle, x 100 and y 100 to 105. With
    // inclusive edges a plain bounds test would match it, so empty rectangles need to be skipped
    // explicitly.
    EXPECT_EQ(client.FindFirstRect({100, 102}), nullptr);
    // (117, 117) is inside the area from 115 to 120 that the negative extents describe, but the
    // lookup does not normalise them the way registration does when matching.
    EXPECT_EQ(client.FindFirstRect({117, 117}), nullptr);

    struct Case
    {
        Zorbine::Point p;
        int entry; // -1 none
    };
    // Entry 1 spans x 20 to 30, so (30, 10) is its far corner and still a hit. (10, 10) belongs to
    // entries 0 and 2, and the earlier one wins. At (10.5, 5) the button is missed by half a pixel
    // and the strip's area takes over.
    const Case cases[] = {
        {.p = {0, 0}, .entry = 0},      {.p = {10, 10}, .entry = 0},  {.p = {10.5f, 5}, .entry = 2},
        {.p = {30, 10}, .entry = 1},    {.p = {82, 128}, .entry = 2}, {.p = {82.5f, 128}, .entry = -1},
        {.p = {-0.5f, 0}, .entry = -1},
    };
    for (Case const& c : cases)
    {
        LCDClient::FlyoverEntry* found = client.FindFirstRect(c.p);
        EXPECT_EQ(found, c.entry < 0 ? nullptr : &client.Entry(static_cast<size_t>(c.entry)))
            << c.p.x << "," << c.p.y;
    }

    // Re-labelling the hovered entry shows the new labels at once.
    client.OnMouseOver({5, 5});
    fPump.Advance(0.5);
    client.SetRect({0, 0, 10, 10}, kLCDTrim, kLCDWithShift, kLCDEmpty, kLCDEmpty);
    // The clock has not moved since the re-labelling, so the new labels did not go through the
    // half-second delay.
    EXPECT_EQ(Lines(fLCD), "||LCDTrim|LCDWithShift||") << "no descriptions";
    EXPECT_EQ(S(fLCD.GetHelpLine(0)), "LCDTrim");
    EXPECT_EQ(S(fLCD.GetHelpLine(1)), "LCDWithShift");

    // Clearing forgets the entries and the hover, and stops the timer.
    client.OnMouseOver({25, 5});
    // The move to (25, 5) just before starts a new delay, so there is a running timer for the
    // clearing to stop.
    client.ClearAllRects();
    EXPECT_EQ(client.NumEntries(), 0u);
    // The hover points at an entry, as the client without an LCD shows below, so it must be
    // dropped together with the entries or it would dangle.
    EXPECT_EQ(client.GetHovered(), nullptr);
    EXPECT_FALSE(fPump.IsRunning(&client));
}

TEST_F(LCDFixture, AClientWithoutAnLCDOnlyMovesItsOwnHover)
{
    LCDClient loose(nullptr);
    Register(loose);
    loose.OnMouseOver({5, 5});
    EXPECT_EQ(loose.GetHovered(), &loose.Entry(0));
    // Goes well past the half second, so a timer callback, if one was started, would have to cope
    // with the null LCD. The direct SetLCDStrings call then tries the same path without a timer.
    fPump.Advance(1);
    loose.SetLCDStrings();
    loose.OnMouseOut();
    fPump.Advance(1);
    EXPECT_EQ(loose.GetHovered(), nullptr);
    EXPECT_EQ(fLCD.GetLCDClient(), nullptr);
}

TEST_F(LCDFixture, TheDisplayDrawsItsLinesOrItsCentredBackgroundUnderTheGlare)
{
    RecordingCanvas empty = Record(fLCD);
    // An assertion rather than an expectation, because the lines below index both entries and
    // would read past the end of a shorter log.
    ASSERT_EQ(empty.With("image").size(), 2u);
    Zorbine::PngImage* background = GetSkinImage(kLCDBackgroundLegacy);
    // Centres the picture, shifts it by one pixel and drops the fraction. A picture 100 pixels
    // wide would land at (243 - 100) * 0.5 + 1 = 72.5, so at 72.
    const float x = std::trunc((243 - background->GetWidth()) * 0.5f + 1);
    const float y = std::trunc((112 - background->GetHeight()) * 0.5f + 1);
    EXPECT_EQ(empty.With("image")[0], "image LCDBackgroundLegacy " + Num(x) + "," + Num(y));
    EXPECT_EQ(empty.With("image")[1], "image LCDGlareLegacy 0,0");
    EXPECT_TRUE(empty.With("text").empty());

    LCDClient client(&fLCD);
    client.SetDescriptions(UString("Mic 1", UString::kUTF8Encoding), UString());
    Register(client);
    client.OnMouseOver({5, 5});
    fPump.Advance(0.5);
    RecordingCanvas shown = Record(fLCD);
    // The second help line is indented by 8 and is 8 narrower, so both end at x 227. The empty
    // second description produces no text entry at all.
    EXPECT_EQ(shown.With("text"),
              (Log{"text [Mic 1] 16,12,211,17 align1", "text [LCDSolo] 16,58,211,10 align1",
                   "text [LCDWithOption] 24,69,203,10 align1"}));
    // Once there is text the background is left out, and only the glare is still drawn.
    EXPECT_EQ(shown.With("image"), (Log{"image LCDGlareLegacy 0,0"}));
    EXPECT_EQ(shown.With("font")[0], "font 1 18 0/0.8/1/1");
    EXPECT_EQ(shown.With("font")[1], "font 1 11 0/0.8/1/1");
}

TEST_F(LCDFixture, TheCardLCDCountsFadersAndTurnsRedWhenTheCardHasTooFew)
{
    Log log;
    Names names;
    TestDevice device({{.name = "sequencer", .value = 5, .max = 1000},
                       {.a = 13, .name = "seq", .value = 5, .max = 1000},
                       {.a = 14, .name = "console", .value = 4, .max = 1000},
                       {.a = 15, .name = "card", .value = 8, .max = 1000}},
                      log, names);
    // Declared after the device, so it is destroyed first and does not outlive the controls it
    // listens to.
    CountingLCD<LCDLegacyPCI> lcd;
    EXPECT_EQ(lcd.GetDimensions().height, 136);
    lcd.Connect(&device);
    EXPECT_EQ(lcd.SequencerFaders(), 5u);
    EXPECT_EQ(lcd.ConsoleFaders(), 4u);
    EXPECT_EQ(lcd.CardFaders(), 8u);

    RecordingCanvas over = Record(lcd);
    // The total is 5 + 4 = 9 against a card with 8, which is what turns the lines red. The single
    // font entry shows that all three lines share one font and colour.
    EXPECT_EQ(over.With("text"), (Log{"text [9 outOf 8 fadersInUse] 16,96,211,10 align1",
                                      "text [SequencerUsing 5 faders] 16,107,211,10 align1",
                                      "text [VardexUsing 4 faders] 16,118,211,10 align1"}));
    EXPECT_EQ(over.With("font"), (Log{"font 1 11 red"}));
    EXPECT_EQ(over.With("image"), (Log{"image LCDGlareLegacy 0,0"})) << "no background on the card's LCD";

    // The card's count reported: 9 faders are enough.
    const int invals = lcd.fInvals;
    // The change goes through the control itself, so this also proves that the LCD listens to it.
    // With 9 in use and 9 available the normal colour returns: only a total above the card's count
    // is red.
    device.Named("card")->SetUIControlValue(9, 0, nullptr);
    EXPECT_EQ(lcd.CardFaders(), 9u);
    EXPECT_GT(lcd.fInvals, invals);
    EXPECT_EQ(Record(lcd).With("font"), (Log{"font 1 11 0/0.8/1/1"}));

    // A count that is not a number counts as none.
    lcd.SetValue(device.Named("console"), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(lcd.ConsoleFaders(), 0u);

    // The help lines sit ten pixels higher than on the plain LCD.
    LCDClient client(&lcd);
    Register(client);
    client.OnMouseOver({5, 5});
    fPump.Advance(0.5);
    // The three usage lines are drawn first and take indices 0 to 2. At the 11-pixel step between
    // lines, a fourth help line would run from 81 to 91 and stay clear of the usage lines starting
    // at 96.
    EXPECT_EQ(Record(lcd).With("text")[3], "text [LCDSolo] 16,48,211,10 align1");

    // Disconnecting resets the counts and stops listening, so the later change to 3 goes unheard.
    // Connecting to null is allowed and leaves the counts at zero.
    lcd.Disconnect();
    EXPECT_EQ(lcd.CardFaders(), 0u);
    device.Named("card")->SetUIControlValue(3, 0, nullptr);
    EXPECT_EQ(lcd.CardFaders(), 0u) << "released";
    lcd.Connect(nullptr);
    EXPECT_EQ(lcd.CardFaders(), 0u);
}

namespace
{
// An effects model with named inputs (strip 2 the pair of channels 2 and 3).
class NamedModel
{
public:
    // The core writes to the log and the model is given a pointer to the core, so the members must
    // stay declared as log, core, model. Destruction then runs the other way round.
    NamedModel() : fCore(fLog, NameRig::DefaultShape()), fModel(NameRig::Info(), Traits())
    {
        fModel.SetCoreDevice(&fCore);
        // Sets the value that makes strip 2 a stereo pair. This happens before a client connects,
        // so the clients find the pairing already in place.
        fModel.GetInputChannelStripValueByName(2, 0, 7, 0)->SetHardwareValue(1, 0);
    }
    static DeviceFXReference::Traits Traits()
    {
        DeviceFXReference::Traits traits;
        traits.deviceFeatures = 0x1FF;
        return traits;
    }
    // Member 0 is the left channel's name and member 1 the right one's.
    Value* Name(unsigned long strip, unsigned long member)
    {
        return fModel.GetInputChannelStripValueByName(strip, 0, 8, member);
    }
    // Uses the setter meant for views, and clients connected to the value hear of the change.
    void Rename(Value* v, char const* text)
    {
        v->SetStringFromView(UString(text, UString::kUTF8Encoding), nullptr);
    }

    devicerig::Log fLog;
    TextCore fCore;
    DeviceFXReference fModel;
};
} // namespace

TEST_F(LCDFixture, ChannelClientsFollowRenamesButOnlyTheCurrentOneIsShown)
{
    NamedModel m;
    LCDChannelClient mono(&fLCD);
    LCDChannelClient pair(&fLCD);
    Register(mono);
    Register(pair);
    mono.Connect(&m.fModel, 0, true);
    pair.Connect(&m.fModel, 2);
    EXPECT_FALSE(mono.IsStereo());
    EXPECT_TRUE(pair.IsStereo());
    ASSERT_NE(pair.RightName(), nullptr);
    EXPECT_EQ(mono.RightName(), nullptr);
    EXPECT_EQ(fLCD.GetLCDClient(), nullptr) << "connecting shows nothing while no client is current";

    pair.OnMouseOver({5, 5});
    fPump.Advance(0.5);
    UString name, description;
    // The expected texts come from the naming functions themselves, so this checks that the client
    // passes on the right name and not how default names are spelled.
    GetStereoInputName(&m.fModel, 2, kAppendStereoIndexWhenDefault, kIncludeNone, name);
    GetChannelNameDetailedDescription(&m.fModel, 2, false, description);
    EXPECT_EQ(S(fLCD.GetDescription(0)), S(name));
    EXPECT_EQ(S(fLCD.GetDescription(1)), S(description));

    // A rename of the strip not under the mouse leaves the display alone.
    const std::string shown = Lines(fLCD);
    m.Rename(m.Name(0, 0), "Kick");
    EXPECT_EQ(Lines(fLCD), shown);

    // A rename of the pair's right channel reaches the display at once.
    m.Rename(m.Name(2, 1), "Snare R");
    GetStereoInputName(&m.fModel, 2, kAppendStereoIndexWhenDefault, kIncludeNone, name);
    EXPECT_EQ(S(fLCD.GetDescription(0)), S(name));
    // Guards the comparison above, which would also pass if the rename had changed neither the
    // computed name nor the display.
    EXPECT_NE(Lines(fLCD), shown);

    // Released: a later rename reaches nobody.
    pair.Disconnect();
    EXPECT_EQ(pair.LeftName(), nullptr);
    // Taken after Disconnect, so only an effect of the later rename could make the comparison
    // fail. The pair is still the current client here, so being released is what keeps the rename
    // away.
    const std::string before = Lines(fLCD);
    m.Rename(m.Name(2, 0), "Snare L");
    EXPECT_EQ(Lines(fLCD), before);
}

TEST_F(LCDFixture, TheMixMasterClientFollowsTheSelectedBusAndItsName)
{
    Log log;
    Names names;
    // For the bus controls a is the bus number, while c tells the name (8) from the output name
    // (10). Bus 0 deliberately has no output-name control, which must give an empty second line.
    TestDevice device({{.a = 1, .name = "select", .value = 0, .max = 8},
                       {.section = TestDevice::kMixBus, .a = 0, .b = 0, .c = 8, .name = "name0"},
                       {.section = TestDevice::kMixBus, .a = 1, .b = 0, .c = 8, .name = "name1"},
                       {.section = TestDevice::kMixBus, .a = 1, .b = 0, .c = 10, .name = "out1"}},
                      log, names);
    device.Named("name0")->SetStringFromHardware(UString("Mix 1", UString::kUTF8Encoding));
    device.Named("name1")->SetStringFromHardware(UString("Mix 2", UString::kUTF8Encoding));
    device.Named("out1")->SetStringFromHardware(UString("Line 3-4", UString::kUTF8Encoding));

    LCDMixMasterClient master(&fLCD);
    Register(master);
    master.Connect(&device);
    master.OnMouseOver({5, 5});
    fPump.Advance(0.5);
    EXPECT_EQ(Lines(fLCD), "Mix 1||LCDSolo|LCDWithOption||") << "bus 0 has no output name";

    // Another bus selected: its name and output name at once.
    device.Named("select")->SetUIControlValue(1.7f, 0, nullptr);
    // The fraction is dropped, so 1.7 selects bus 1 and does not round up to 2.
    EXPECT_EQ(master.SelectedBus(), 1u);
    EXPECT_EQ(Lines(fLCD), "Mix 2|Line 3-4|LCDSolo|LCDWithOption||");

    // Renaming the selected bus reaches the display; the old bus is no longer heard.
    device.Named("name1")->SetStringFromView(UString("Drums", UString::kUTF8Encoding), nullptr);
    EXPECT_EQ(S(fLCD.GetDescription(0)), "Drums");
    device.Named("name0")->SetStringFromView(UString("Old", UString::kUTF8Encoding), nullptr);
    EXPECT_EQ(S(fLCD.GetDescription(0)), "Drums");

    // A selection that is not a number picks bus 0.
    device.Named("select")->SetUIControlValue(std::numeric_limits<float>::quiet_NaN(), 0, nullptr);
    EXPECT_EQ(master.SelectedBus(), 0u);
    // Bus 0 was renamed while it was not selected, and that change was not shown. Selecting it
    // again must read its present name, not the "Mix 1" seen earlier.
    EXPECT_EQ(S(fLCD.GetDescription(0)), "Old");
}
