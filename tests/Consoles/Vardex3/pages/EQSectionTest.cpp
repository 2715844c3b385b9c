// The EQ page's band sections on a real effects model: the controls each kind builds and where,
// the type-button looks (the fifth shelf button and the sixth order button differ by section),
// binding to a band's Values and to the pass pair, clicks that store the button index, band focus
// from the mouse, and rebinding that leaves one registration per Value.
#include "PagesRig.h"

#include "pages/EQSectionUI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PagesTest;

namespace
{

// Keeps the reported bands in the order of the calls, so a test can check repeats and sequence as
// well as the last band. The fixture shares one recorder among the sections of a test, so its
// count goes on growing from one section to the next.
class FocusRecorder : public EQPageSectionUIClient
{
public:
    void FocusOnBand(unsigned long band) override { fBands.push_back(band); }
    std::vector<unsigned long> fBands;
};

// Compares floats exactly. That works here because the layout numbers are whole or end in .5,
// which a float holds without rounding.
bool SameRect(Zorbine::Rect const& a, Zorbine::Rect const& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The sprite rows of a group's buttons, and that every frame is button i's slot.
std::vector<float> Rows(RadioButtonsController const* group)
{
    // The checks in the loop are EXPECTs, so a wrong frame or column is reported with its button
    // number and the rows are still returned for the caller to compare.
    std::vector<float> rows;
    auto const& buttons = group->GetRadioPlacement();
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        // Buttons are 14 high at a pitch of 15, which leaves a gap of one between neighbours.
        // Button 4, for example, starts at 60 and ends at 74, and button 5 starts at 75.
        const Zorbine::Rect slot{0, 15.0f * float(i), 22, 14};
        EXPECT_TRUE(SameRect(slot, buttons[i].frame)) << "button " << i;
        EXPECT_TRUE(SameRect(slot, buttons[i].hitRect)) << "button " << i;
        // Sprite columns are 22 wide, so 0, 22 and 66 are columns 0, 1 and 3.
        EXPECT_EQ(0, buttons[i].unselectedCell.x);
        EXPECT_EQ(22, buttons[i].selectedCell.x);
        EXPECT_EQ(66, buttons[i].pressedCell.x) << "the pressed look is the fourth column, not the third";
        // The looks of a button share one sprite row, which is why a single number per button is
        // enough to tell which picture it uses.
        EXPECT_EQ(buttons[i].unselectedCell.y, buttons[i].pressedCell.y);
        rows.push_back(buttons[i].unselectedCell.y);
    }
    return rows;
}

// An unnamed field expects absence: empty rows mean the group must be null, and a false flag means
// that control must be null. The unknown kind therefore needs nothing but its number.
struct KindCase
{
    char const* what = "";
    unsigned long kind = 0;
    std::vector<float> firstRows{};
    std::vector<float> secondRows{};
    bool peakKnobs = false;
    bool passKnobs = false;
    bool left = false;
    bool right = false;
};

TEST(EQSection, EachKindBuildsItsControlsWithTheirLooks)
{
    // Declared outside the loop so that the model outlives each section connected to it; a section
    // is destroyed at the end of its own pass through the loop.
    FXRig rig;
    // The two shelf kinds differ in the fifth row alone, 168 against 154. In a pass section the
    // two groups share five rows and differ in the sixth, 140 on the left against 126 on the
    // right.
    const KindCase cases[] = {
        {.what = "peak", .kind = 0, .firstRows = {0, 14, 28, 42}, .peakKnobs = true, .right = true},
        {.what = "LF: low-shelf look",
         .kind = 1,
         .firstRows = {0, 14, 28, 42, 168},
         .peakKnobs = true,
         .right = true},
        {.what = "HF: high-shelf look",
         .kind = 2,
         .firstRows = {0, 14, 28, 42, 154},
         .peakKnobs = true,
         .right = true},
        {.what = "pass",
         .kind = 3,
         .firstRows = {56, 70, 84, 98, 112, 140},
         .secondRows = {56, 70, 84, 98, 112, 126},
         .passKnobs = true,
         .left = true,
         .right = true},
        {.what = "pass, other number",
         .kind = 4,
         .firstRows = {56, 70, 84, 98, 112, 140},
         .secondRows = {56, 70, 84, 98, 112, 126},
         .passKnobs = true,
         .left = true,
         .right = true},
        {.what = "unknown kind", .kind = 5},
    };
    for (KindCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // No client and no model are given yet, so what is checked before Connect is the work of
        // the constructor. The colour is MF in each case, which is what the ring check for the Q
        // knob further down relies on.
        EQSectionUI section(nullptr, c.kind, EQSectionUI::kMF);
        EXPECT_FLOAT_EQ(122, section.GetDimensions().width);
        EXPECT_FLOAT_EQ(111, section.GetDimensions().height);
        // An ASSERT because the group is used right after it. It ends the whole test on a
        // mismatch, so later cases are not run.
        ASSERT_EQ(!c.firstRows.empty(), section.GetFirstGroup() != nullptr);
        if (section.GetFirstGroup() != nullptr)
        {
            EXPECT_EQ(c.firstRows, Rows(section.GetFirstGroup()));
            EXPECT_FLOAT_EQ(0, section.GetFirstGroup()->GetOrigin().x);
            EXPECT_FLOAT_EQ(22, section.GetFirstGroup()->GetOrigin().y);
            // The height is the number of buttons times the pitch of 15, less the gap after the
            // last one: 4 * 15 - 1 = 59, 5 * 15 - 1 = 74 and 6 * 15 - 1 = 89.
            EXPECT_FLOAT_EQ(c.firstRows.size() == 4   ? 59
                            : c.firstRows.size() == 5 ? 74
                                                      : 89,
                            section.GetFirstGroup()->GetDimensions().height);
        }
        ASSERT_EQ(!c.secondRows.empty(), section.GetSecondGroup() != nullptr);
        if (section.GetSecondGroup() != nullptr)
        {
            EXPECT_EQ(c.secondRows, Rows(section.GetSecondGroup()));
            EXPECT_FLOAT_EQ(100, section.GetSecondGroup()->GetOrigin().x);
        }
        EXPECT_EQ(c.peakKnobs, section.GetGainKnob() != nullptr);
        EXPECT_EQ(c.peakKnobs, section.GetFreqKnob() != nullptr);
        EXPECT_EQ(c.peakKnobs, section.GetQKnob() != nullptr);
        EXPECT_EQ(c.passKnobs, section.GetHighPassKnob() != nullptr);
        EXPECT_EQ(c.passKnobs, section.GetLowPassKnob() != nullptr);
        EXPECT_EQ(c.left, section.GetLeftEnable() != nullptr);
        EXPECT_EQ(c.right, section.GetRightEnable() != nullptr);
        if (c.peakKnobs)
        {
            EXPECT_FLOAT_EQ(31, section.GetGainKnob()->GetOrigin().x);
            EXPECT_FLOAT_EQ(9, section.GetGainKnob()->GetOrigin().y);
            EXPECT_EQ(GeneralKnob::kRingGain, section.GetGainKnob()->GetRingType());
            EXPECT_FLOAT_EQ(63, section.GetFreqKnob()->GetOrigin().y);
            EXPECT_EQ(GeneralKnob::kRingClockwise, section.GetFreqKnob()->GetRingType());
            EXPECT_FLOAT_EQ(78, section.GetQKnob()->GetOrigin().x);
            EXPECT_FLOAT_EQ(37, section.GetQKnob()->GetOrigin().y);
            EXPECT_EQ(GeneralKnob::kRingWidthQ, section.GetQKnob()->GetRingType());
            EXPECT_EQ(1u, section.GetQKnob()->GetRingColor()) << "MF rings in colour 1";
        }
        if (c.passKnobs)
        {
            EXPECT_FLOAT_EQ(30, section.GetHighPassKnob()->GetOrigin().x);
            EXPECT_FLOAT_EQ(63, section.GetHighPassKnob()->GetOrigin().y);
            EXPECT_EQ(GeneralKnob::kRingClockwise, section.GetHighPassKnob()->GetRingType());
            EXPECT_FLOAT_EQ(56, section.GetLowPassKnob()->GetOrigin().x);
            EXPECT_FLOAT_EQ(9, section.GetLowPassKnob()->GetOrigin().y);
            EXPECT_EQ(GeneralKnob::kRingCounterClockwise, section.GetLowPassKnob()->GetRingType());
            EXPECT_FLOAT_EQ(0, section.GetLeftEnable()->GetOrigin().x);
        }
        if (c.right)
        {
            EXPECT_FLOAT_EQ(100, section.GetRightEnable()->GetOrigin().x);
            EXPECT_FLOAT_EQ(0, section.GetRightEnable()->GetOrigin().y);
        }
        section.Connect(&rig.fModel, 1, 3, false); // binds nothing for an unknown kind, and no fault
    }
}

TEST(EQSection, LayoutConstants)
{
    ControlsTest::UseSkinPictures();
    EXPECT_TRUE(SameRect({38.5f, 98, 22, 9}, kTextFreqRect));
    EXPECT_TRUE(SameRect({38.5f, 44, 22, 9}, kTextGainRect));
    EXPECT_TRUE(SameRect({86, 72, 22, 9}, kTextQRect));
    EXPECT_TRUE(SameRect({38, 97, 22, 9}, kTextLowFreqRect)) << "holds \"HPF\"";
    EXPECT_TRUE(SameRect({65, 42, 22, 9}, kTextHighFreqRect)) << "holds \"LPF\"";
    // Entries 4 and 5 of the shelf table are two looks for the same fifth slot, at 4 * 15 = 60,
    // and entries 5 and 6 of the order table share the sixth slot at 75. From there on an index
    // into the table is not the same as a button number.
    EXPECT_TRUE(SameRect({0, 60, 22, 14}, kEQTypeShelfButtonsPlacement[4].frame));
    EXPECT_TRUE(SameRect({0, 60, 22, 14}, kEQTypeShelfButtonsPlacement[5].frame));
    EXPECT_TRUE(SameRect({0, 75, 22, 14}, kEQTypeOrderButtonsPlacement[5].frame));
    EXPECT_TRUE(SameRect({0, 75, 22, 14}, kEQTypeOrderButtonsPlacement[6].frame));
    EXPECT_TRUE(SameRect({0, 0, 22, 21}, kEQEnablePlacement.frame));
    EXPECT_TRUE(SameRect({0, 0, 22, 21}, kEQEnablePlacement.textRect));
    // The enable button's states lie side by side in one sprite row, so state 5 is cut out at x =
    // 5 * 22 = 110.
    for (int state = 0; state < 6; ++state)
    {
        const Zorbine::Rect cell = kEQEnablePlacement.Cell(static_cast<eBtnState>(state));
        EXPECT_TRUE(SameRect({22.0f * float(state), 0, 22, 21}, cell)) << "state " << state;
    }
    struct Expected
    {
        unsigned long kind;
        std::vector<std::string> keys;
        std::vector<Zorbine::Rect> rects;
    };
    // Labels are chosen by kind, not by colour: the section is built as LMF in each case. Keys and
    // rectangles are matched by index, so the order in which Labels returns them counts too.
    const Expected labels[] = {
        {0, {"FREQ", "GAIN", "Q"}, {kTextFreqRect, kTextGainRect, kTextQRect}},
        {2, {"FREQ", "GAIN", "Q"}, {kTextFreqRect, kTextGainRect, kTextQRect}},
        {3, {"HPF", "LPF"}, {kTextLowFreqRect, kTextHighFreqRect}},
        {4, {"HPF", "LPF"}, {kTextLowFreqRect, kTextHighFreqRect}},
        {9, {}, {}},
    };
    for (Expected const& e : labels)
    {
        SCOPED_TRACE(e.kind);
        EQSectionUI section(nullptr, e.kind, EQSectionUI::kLMF);
        const auto drawn = section.Labels();
        // The sizes must agree before the loop, which indexes the expected lists by the number of
        // labels drawn.
        ASSERT_EQ(e.keys.size(), drawn.size());
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            EXPECT_EQ(e.keys[i], drawn[i].key);
            EXPECT_TRUE(SameRect(e.rects[i], drawn[i].rect)) << e.keys[i];
        }
    }
    // Colours 1 to 5 map to five different rings in a mixed order, while 0, 6 and 7 share ring 0.
    // The mapping has to be looked up; the colour number cannot serve as the ring number.
    const uint32_t rings[8] = {0, 3, 5, 1, 4, 2, 0, 0};
    for (uint32_t colour = 0; colour < 8; ++colour)
        EXPECT_EQ(rings[colour], EQSectionUI::RingColor(static_cast<EQSectionUI::eKnobColor>(colour)))
            << "colour " << colour;
}

// Each test gets its own model and recorder. Sections are locals of the test body, so they are
// gone before the model they are bound to.
class BoundSection : public ::testing::Test
{
protected:
    // A section's page is its number plus 2, so sections 0 to 6 are pages 2 to 8. The result can
    // be null, because the pass sections lack some of the parameters.
    Value* Band(unsigned long section, unsigned long param, unsigned long strip = 1)
    {
        return fRig.fModel.GetInputChannelStripValueByName(strip, section + 2, param, 0);
    }
    FXRig fRig;
    FocusRecorder fFocus;
};

TEST_F(BoundSection, PeakBindsItsBandsFiveValuesAndPassBindsPagesTwoAndEight)
{
    EQSectionUI peak(&fFocus, EQSectionUI::kKindPeak, EQSectionUI::kMF);
    peak.Connect(&fRig.fModel, 1, 3, false);
    // The parameter numbers are the same for each section: 1 frequency, 2 gain, 3 Q, 4 enable and
    // 5 type.
    EXPECT_EQ(Band(3, 1), peak.GetFreqKnob()->GetBoundValue());
    EXPECT_EQ(Band(3, 2), peak.GetGainKnob()->GetBoundValue());
    EXPECT_EQ(Band(3, 3), peak.GetQKnob()->GetBoundValue());
    EXPECT_EQ(Band(3, 4), peak.GetRightEnable()->BoundValue());
    EXPECT_EQ(Band(3, 5), peak.GetFirstGroup()->BoundValue());
    // The second-lowest byte of the global ID holds the page, which for section 3 is 3 + 2 = 5.
    // This checks the Value's identity without going through the lookup again.
    EXPECT_EQ(5u, (Band(3, 1)->GetGlobalID() >> 8) & 0xFF) << "page 5";

    EQSectionUI pass(&fFocus, EQSectionUI::kKindPass, EQSectionUI::kPass);
    pass.Connect(&fRig.fModel, 1, 0, false);
    // One Connect with band 0 binds both halves of the pair: the left group, left enable and
    // high-pass knob go to section 0, the right-hand ones and the low-pass knob to section 6.
    EXPECT_EQ(Band(0, 1), pass.GetHighPassKnob()->GetBoundValue());
    EXPECT_EQ(Band(6, 1), pass.GetLowPassKnob()->GetBoundValue());
    EXPECT_EQ(Band(0, 4), pass.GetLeftEnable()->BoundValue());
    EXPECT_EQ(Band(6, 4), pass.GetRightEnable()->BoundValue());
    EXPECT_EQ(Band(0, 5), pass.GetFirstGroup()->BoundValue());
    EXPECT_EQ(Band(6, 5), pass.GetSecondGroup()->BoundValue());

    // Out of range: no Values, the controls unbound.
    peak.Connect(&fRig.fModel, 9, 3, false);
    EXPECT_EQ(nullptr, peak.GetFreqKnob()->GetBoundValue());
    peak.Connect(nullptr, 1, 3, false);
    EXPECT_EQ(nullptr, peak.GetEQValue(3, 1));
    peak.Connect(&fRig.fModel, 1, 12, false);
    EXPECT_EQ(6u, peak.GetBand()) << "bands above 6 are taken as 6";
    // Connect limits the band it is given, but GetEQValue does not limit its section: 7 yields
    // null instead of the Value of section 6.
    EXPECT_EQ(nullptr, peak.GetEQValue(7, 1));
}

// The band is what Connect receives, and the section is where the stored index must turn up. They
// differ for the right-hand group of a pass section, which is connected as band 0 but writes to
// section 6.
struct ClickCase
{
    char const* what = "";
    unsigned long kind = 0;
    unsigned long band = 0;
    bool second = false;
    unsigned long button = 0;
    unsigned long section = 0; // whose type Value stores it
};

TEST_F(BoundSection, AClickOnButtonIStoresIAndCommits)
{
    const ClickCase cases[] = {
        {.what = "LF fifth: low shelf", .kind = 1, .band = 1, .button = 4, .section = 1},
        {.what = "HF fifth: high shelf", .kind = 2, .band = 5, .button = 4, .section = 5},
        {.what = "MF third shape", .kind = 0, .band = 3, .button = 2, .section = 3},
        {.what = "HPF sixth: order 6", .kind = 3, .band = 0, .button = 5, .section = 0},
        {.what = "LPF sixth: order 6", .kind = 3, .band = 0, .second = true, .button = 5, .section = 6},
    };
    for (ClickCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EQSectionUI section(&fFocus, c.kind, EQSectionUI::kLF);
        section.Connect(&fRig.fModel, 1, c.band, false);
        RadioButtonsController* group = c.second ? section.GetSecondGroup() : section.GetFirstGroup();
        // Taken anew for each case, since the model and its commit count carry over from one case
        // to the next.
        const int commits = fRig.Commits();
        // Aims at the middle of the button in the group's own coordinates. For button 5 that is y
        // = 15 * 5 + 7 = 82, inside the slot from 75 to 89.
        group->DoClick({11, 15.0f * float(c.button) + 7}, 0, false);
        group->DoMouseUp(0);
        EXPECT_EQ(float(c.button), Band(c.section, 5)->GetUIControlValue());
        EXPECT_EQ(commits + 1, fRig.Commits());
        EXPECT_EQ(c.button, group->GetSelected());
    }
    // A stored value beyond the buttons leaves the selection as it was.
    EQSectionUI section(&fFocus, EQSectionUI::kKindPeak, EQSectionUI::kMF);
    FXRig::Set(Band(3, 5), 2);
    section.Connect(&fRig.fModel, 1, 3, false);
    EXPECT_EQ(2u, section.GetFirstGroup()->GetSelected());
    // A peak section has four buttons, 0 to 3, so no button matches 4. The section is then
    // disconnected and connected again to make it take up the stored value afresh, and the earlier
    // selection of 2 must survive that.
    Band(3, 5)->SetHardwareValue(4, 0);
    section.Disconnect();
    section.Connect(&fRig.fModel, 1, 3, false);
    EXPECT_EQ(2u, section.GetFirstGroup()->GetSelected());
}

TEST_F(BoundSection, MouseOverFocusesTheBandAndLeavingFocusesNone)
{
    EQSectionUI lf(&fFocus, EQSectionUI::kKindLowShelf, EQSectionUI::kLF);
    lf.Connect(&fRig.fModel, 1, 1, false);
    EXPECT_TRUE(lf.SupportsFeature(Zorbine::View::kViewFeatureMousePosition));
    EXPECT_FALSE(lf.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    lf.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {5, 5}, 0);
    lf.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {50, 60}, 0);
    lf.DoMousePosition(Zorbine::View::kMouseLeft, {130, 60}, 0);
    // Repeated moves inside the section are each reported, not just the first, and 255 stands for
    // no band once the mouse has left.
    EXPECT_EQ((std::vector<unsigned long>{1, 1, 255}), fFocus.fBands);

    EQSectionUI pass(&fFocus, EQSectionUI::kKindPass, EQSectionUI::kPass);
    pass.Connect(&fRig.fModel, 1, 0, false);
    pass.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {5, 5}, 0);
    // A pass section covers two bands but reports the one it was connected with, here 0.
    EXPECT_EQ(0u, fFocus.fBands.back());

    EQSectionUI alone(nullptr, EQSectionUI::kKindPeak, EQSectionUI::kMF);
    alone.DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, {5, 5}, 0);
    // The four are three from the LF section and one from the pass section.
    EXPECT_EQ(4u, fFocus.fBands.size()) << "no client, nothing reported";
}

TEST_F(BoundSection, RebindingLeavesOneRegistrationPerValueAndDisconnectNone)
{
    for (unsigned long kind : {EQSectionUI::kKindPeak, EQSectionUI::kKindPass})
    {
        SCOPED_TRACE(kind);
        const unsigned long band = kind == EQSectionUI::kKindPeak ? 2 : 0;
        std::vector<Value*> values;
        // Gathers the Values a section of either kind could touch, skipping parameters that do not
        // exist. For the pass kind the band is 0, so section 0 is gathered twice; each entry is
        // compared with its own earlier count, so the repeat changes nothing.
        for (unsigned long s : {0ul, band, 6ul})
            for (unsigned long p = 1; p <= 5; ++p)
                if (Value* v = Band(s, p))
                    values.push_back(v);
        std::vector<unsigned long> before;
        for (Value* v : values)
            before.push_back(v->GetNumUIControls());
        {
            // The inner block ends the section's life before the last loop, so that loop sees the
            // counts after the destructor.
            EQSectionUI section(&fFocus, kind, EQSectionUI::kLMF);
            section.Connect(&fRig.fModel, 1, band, false);
            std::vector<unsigned long> once;
            for (Value* v : values)
                once.push_back(v->GetNumUIControls());
            // Connects on top of an existing connection, then goes through a full disconnect and
            // connect. Either route must end with the counts of a single Connect, or a Value would
            // notify the same control twice.
            section.Connect(&fRig.fModel, 1, band, false);
            section.Disconnect();
            section.Connect(&fRig.fModel, 1, band, false);
            for (size_t i = 0; i < values.size(); ++i)
            {
                EXPECT_EQ(once[i], values[i]->GetNumUIControls()) << "Value " << i;
                // At most one more, not exactly one, because a peak section on band 2 leaves the
                // gathered Values of sections 0 and 6 alone.
                EXPECT_LE(once[i], before[i] + 1);
            }
            section.Disconnect();
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ(before[i], values[i]->GetNumUIControls()) << "Value " << i;
            // Binds once more so that the destructor has registrations to release; after the
            // Disconnect above there would be none left to test it with.
            section.Connect(&fRig.fModel, 1, band, false);
        }
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(before[i], values[i]->GetNumUIControls()) << "released by the destructor, Value " << i;
    }
}

} // namespace
