// The channel-name views on an effects model: what an editing session writes to the name Values
// (typed keys injected into the real text field), the stereo pair's two names and its display
// name with the channel numbers, the static label's sizes and the device-name layout.
#include "NameRig.h"

#include "controls/ChannelNameViews.h"

using namespace ControlsTest;

namespace
{

// Drives the channel-name views with injected keys and clicks and compares the texts written to
// the link, the names the Values then report and what the field or the drawing shows. The editing
// tests seed names in the rig, connect a view, clear the log, edit and then look at the writes, so
// the seeding and connecting have to come before the clear. GoogleTest builds a fresh rig for each
// test of this fixture, so names do not pass between tests, but the cases inside one test share
// the rig and see what earlier cases left. Layout constants are compared as text and need no rig.
class NameViews : public ::testing::Test
{
protected:
    NameRig fRig;
};

// How an editing session ends.
enum class End
{
    Return,
    Escape,
    ClickAway,
};

// The defaults stand for a session that types nothing, ends with Return and writes nothing, so a
// case spells out only what differs. The expected name is checked in the Value and in the field.
struct SessionCase
{
    char const* name;
    char const* typed = ""; // typed after the field's text was selected whole
    bool arrowOnly = false; // only an arrow key is pressed
    End end = End::Return;
    char const* expectedName = "";
    size_t expectedWrites = 0;
};

// All cases edit the same Value through a new view. The write count is what tells a real edit from
// a session that merely ends with the right name: retyping "Mix 1" leaves the correct text but
// must log no write.
TEST_F(NameViews, AnEditingSessionWritesOnlyARealEditOnce)
{
    // Has to outlive the table, which keeps only the pointer from c_str(). Its 40 characters pass
    // the bound of 32, so the field stops taking keys after the 32nd.
    const std::string longName(40, 'x');
    const SessionCase cases[] = {
        {.name = "Return", .typed = "Vox", .end = End::Return, .expectedName = "Vox", .expectedWrites = 1},
        {.name = "Escape keeps the typed text",
         .typed = "Vox",
         .end = End::Escape,
         .expectedName = "Vox",
         .expectedWrites = 1},
        {.name = "leaving after typing",
         .typed = "Vox",
         .end = End::ClickAway,
         .expectedName = "Vox",
         .expectedWrites = 1},
        {.name = "entering and leaving", .end = End::ClickAway, .expectedName = "Mix 1"},
        {.name = "an arrow key changes nothing",
         .arrowOnly = true,
         .end = End::ClickAway,
         .expectedName = "Mix 1"},
        {.name = "the same name again", .typed = "Mix 1", .end = End::Return, .expectedName = "Mix 1"},
        {.name = "a long name is bounded",
         .typed = longName.c_str(),
         .end = End::Return,
         .expectedName = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         .expectedWrites = 1},
    };
    for (SessionCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The lookup gives the same Value in every round, so the name an earlier case wrote is put
        // back to "Mix 1" before the new view connects and reads it.
        Value* name = fRig.fModel.GetMixBusValueByName(0, 0, 8);
        ASSERT_NE(name, nullptr);
        fRig.SetName(name, "Mix 1");
        ChannelNameView view;
        view.PlaceInView(fRig.Root(), 10, 10);
        view.ShowHide(true);
        view.Connect(name);
        ASSERT_EQ(view.GetTextEdit()->GetText().utf8_str(), "Mix 1");
        // Drops whatever the setup logged, so that the count below covers the editing session
        // alone.
        fRig.fLog.clear();

        NameRig::Click(view, 30, 7);
        // With the whole text selected, the first typed key replaces "Mix 1" instead of adding to
        // it. In the arrow case the key only moves the caret, which must not count as an edit.
        view.GetTextEdit()->SelectAll();
        if (c.arrowOnly)
            NameRig::Key("", 28);
        NameRig::Type(c.typed);
        switch (c.end)
        {
        case End::Return:
            NameRig::Key("", 13);
            break;
        case End::Escape:
            NameRig::Key("", 27);
            break;
        case End::ClickAway:
            // The view is 77 x 14 at 10,10, so 250,100 lies outside it but still inside the 300 x
            // 120 window, and the click takes the focus away from the field.
            NameRig::Click(*fRig.Root(), 250, 100);
            break;
        }
        // Leaving after Return or Escape writes nothing more.
        NameRig::Click(*fRig.Root(), 250, 100);
        EXPECT_EQ(fRig.Writes().size(), c.expectedWrites);
        EXPECT_EQ(fRig.Name(name), c.expectedName);
        EXPECT_EQ(view.GetTextEdit()->GetText().utf8_str(), c.expectedName);
        // A flag still set here would let a later loss of focus write the name a second time.
        EXPECT_FALSE(view.GetEdited());
    }
}

// Checks the input filter and the clean-up function directly, without a window or a bound Value.
// The filter judges one insertion as a whole: a single control character or one unit too many
// refuses all of it.
TEST_F(NameViews, ControlCharactersAndOverlongTextAreRefused)
{
    ChannelNameView view;
    Zorbine::OSTextEdit* field = view.GetTextEdit();
    field->SetText(U(std::string(30, 'a').c_str()));
    // An empty selection means an insertion replaces nothing, so the new length is 30 plus the
    // inserted text: 32 with "bc", which is allowed, and 33 with "bcd", which is not.
    field->SetSelection(0, 0);
    struct Case
    {
        char const* name;
        UString text;
        bool accepted;
    };
    const Case cases[] = {
        {"a letter", U("b"), true},
        {"two more letters reach the bound", U("bc"), true},
        {"three more pass it", U("bcd"), false},
        {"Return", UString(), true},
        {"a backspace's own code", UString(char(8)), true},
        {"pasted text with a line break", U("b\nc"), false},
        {"a pasted tab", U("b\tc"), false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(ChannelNameAcceptsInput(field, c.text), c.accepted) << c.name;
    // A selection that would be replaced frees its units.
    field->SetSelection(0, 5);
    // Five selected units go and six come in: 30 - 5 + 6 = 31, within the bound. Without the
    // selection the same text would make 36 and be refused.
    EXPECT_TRUE(ChannelNameAcceptsInput(field, U("bcdefg")));

    // The literal is split because a hex escape takes every hex digit that follows, so "\x7fc"
    // would be read as one escape. The tab and the delete character are dropped and the letters
    // around them close up.
    EXPECT_EQ(CleanChannelName(U("a\tb\x7f"
                                 "c"))
                  .utf8_str(),
              "abc");
    // An overlong name is cut to the bound here, where the input filter would refuse the insertion
    // altogether.
    EXPECT_EQ(CleanChannelName(U(std::string(40, 'z').c_str())).length(), kMaxChannelNameLength);
}

// The field of a pair holds two different texts: "Gtr 3-4" while idle and the plain "Gtr" while
// edited. The test guards the switch between them, since a display text taken for an edit would
// put the channel numbers into both names.
TEST_F(NameViews, AStereoPairIsRenamedAsOneAndItsNumbersAreNeverWrittenBack)
{
    Value* pair = fRig.fModel.GetInputChannelStripValueByName(2, 0, 7, 0);
    ASSERT_NE(pair, nullptr);
    // Done before the view connects, since the view is expected to report a stereo pair right
    // after Connect.
    pair->SetHardwareValue(1, 0);
    Value* left = fRig.fModel.GetInputChannelStripValueByName(2, 0, 8, 0);
    Value* right = fRig.fModel.GetInputChannelStripValueByName(2, 0, 8, 1);
    fRig.SetName(left, "Gtr");
    fRig.SetName(right, "Gtr");
    // The channel numbers the display name shows come from the strip's number Values.
    fRig.SetNumber(fRig.fModel.GetInputChannelStripValueByName(2, 0, 13, 0), 3);
    // The numbers are seeded before Connect as well, because the display name is checked straight
    // after it: "Gtr" with 3 and 4 gives "Gtr 3-4".
    fRig.SetNumber(fRig.fModel.GetInputChannelStripValueByName(2, 0, 13, 1), 4);

    ChannelNameStereoView view;
    view.PlaceInView(fRig.Root(), 10, 10);
    view.ShowHide(true);
    view.Connect(&fRig.fModel, 2, false);
    EXPECT_TRUE(view.GetIsStereo());
    EXPECT_EQ(view.GetLeftValue(), left);
    EXPECT_EQ(view.GetRightValue(), right);
    EXPECT_EQ(view.GetDisplayName().utf8_str(), "Gtr 3-4");
    EXPECT_EQ(view.GetEditName().utf8_str(), "Gtr");
    EXPECT_EQ(view.GetTextEdit()->GetText().utf8_str(), "Gtr 3-4");

    // Entering and leaving, twice, with the display name in the field between: nothing written.
    fRig.fLog.clear();
    // The second round starts from a field that went back to the display name after the first, so
    // it shows that the plain name returns each time.
    for (int i = 0; i < 2; ++i)
    {
        NameRig::Click(view, 30, 7);
        EXPECT_EQ(view.GetTextEdit()->GetText().utf8_str(), "Gtr");
        NameRig::Click(*fRig.Root(), 250, 100);
        EXPECT_EQ(view.GetTextEdit()->GetText().utf8_str(), "Gtr 3-4");
    }
    // Activated directly, the field gains the focus while it still shows the display name.
    view.GetTextEdit()->Activate();
    // Losing the focus now leaves "Gtr 3-4" in the field, which differs from the stored "Gtr"
    // although nobody typed. Comparing the two texts alone would take that for an edit.
    view.GetTextEdit()->Deactivate();
    EXPECT_TRUE(fRig.Writes().empty());

    NameRig::Click(view, 30, 7);
    view.GetTextEdit()->SelectAll();
    NameRig::Type("Keys");
    NameRig::Key("", 13);
    NameRig::Click(*fRig.Root(), 250, 100);
    // One Return writes each side once, left before right, and the click away that follows adds
    // nothing.
    EXPECT_EQ(fRig.Writes(), (std::vector<std::string>{"hwtext:" + devicerig::IDText(left->GetGlobalID()),
                                                       "hwtext:" + devicerig::IDText(right->GetGlobalID())}));
    EXPECT_EQ(fRig.Name(left), "Keys");
    EXPECT_EQ(fRig.Name(right), "Keys");
    EXPECT_EQ(view.GetTextEdit()->GetText().utf8_str(), "Keys 3-4");

    // A name changed elsewhere shows at once; differing names keep the range in the display only.
    right->SetStringFromView(U("Keys R"), nullptr);
    // With "Keys" on the left and "Keys R" on the right, the left name is the one displayed and
    // offered for editing.
    EXPECT_EQ(view.GetDisplayName().utf8_str(), "Keys 3-4");
    EXPECT_EQ(view.GetEditName().utf8_str(), "Keys");
    // The field follows the left Value without a reconnect and puts the range behind the new name.
    left->SetStringFromView(U("Piano"), nullptr);
    EXPECT_EQ(view.GetTextEdit()->GetText().utf8_str(), "Piano 3-4");
}

// Output strips use parameter 1 for the name and 7 for the number, where input strips use 8 and
// 13. An output pair shows its name but binds no Value, so typing into its view must leave the
// model alone.
TEST_F(NameViews, StripsBindTheirNamesByKind)
{
    Value* out0 = fRig.fModel.GetOutputChannelStripValueByName(0, 0, 1, 0);
    Value* out1 = fRig.fModel.GetOutputChannelStripValueByName(0, 0, 1, 1);
    ASSERT_NE(out0, nullptr);
    fRig.SetName(out0, "Main");
    fRig.SetName(out1, "Main");
    fRig.SetNumber(fRig.fModel.GetOutputChannelStripValueByName(0, 0, 7, 0), 1);
    fRig.SetNumber(fRig.fModel.GetOutputChannelStripValueByName(0, 0, 7, 1), 2);
    Value* mono = fRig.fModel.GetInputChannelStripValueByName(3, 0, 8, 0);
    fRig.SetName(mono, "Kick");

    struct Case
    {
        char const* name;
        unsigned long strip;
        bool isOutput;
        bool stereo;
        bool bindsLeft;
        bool bindsRight;
        char const* display;
    };
    // Six inputs with channels 3 and 4 paired make five strips, 0 to 4. Strip 3 is therefore
    // channel 5, and strip 9 does not exist.
    const Case cases[] = {
        {"mono input (channel 5)", 3, false, false, true, false, "Kick"},
        {"output pair binds nothing", 0, true, true, false, false, "Main 1-2"},
        {"strip out of range", 9, false, false, false, false, ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChannelNameStereoView view;
        view.PlaceInView(fRig.Root(), 10, 10);
        view.ShowHide(true);
        view.Connect(&fRig.fModel, c.strip, c.isOutput);
        EXPECT_EQ(view.GetIsStereo(), c.stereo);
        EXPECT_EQ(view.GetLeftValue() != nullptr, c.bindsLeft);
        EXPECT_EQ(view.GetRightValue() != nullptr, c.bindsRight);
        EXPECT_EQ(view.GetDisplayName().utf8_str(), c.display);
        // Whatever is typed goes only to what is bound.
        fRig.fLog.clear();
        NameRig::Click(view, 30, 7);
        view.GetTextEdit()->SelectAll();
        NameRig::Type("New");
        NameRig::Key("", 13);
        // The mono strip gets exactly one write through its left Value; the other two cases have
        // nothing bound and write nothing.
        EXPECT_EQ(fRig.Writes().size(), c.bindsLeft ? 1u : 0u);
    }
    EXPECT_EQ(fRig.Name(out0), "Main");
    EXPECT_EQ(fRig.Name(mono), "New");

    // A null device binds nothing and keeps the names; editing off draws the name itself.
    ChannelNameStereoView view;
    view.Connect(nullptr, 0, false);
    EXPECT_EQ(view.GetLeftValue(), nullptr);
    view.Connect(&fRig.fModel, 3, false);
    view.AllowTextEdit(false);
    EXPECT_FALSE(view.GetTextEdit()->IsVisible());
    // The drawn text is "New" because the mono case above renamed this strip. With the field
    // hidden, the view has to draw the name in the field's place.
    EXPECT_EQ(Record(view).With("text"), (Log{"text [New] 0,0,77,14 align2"}));
    view.Disconnect();
    EXPECT_EQ(view.GetLeftValue(), nullptr);
}

TEST(NameViewConstants, Layout)
{
    auto size = [](Zorbine::Size s) { return Num(s.width) + " x " + Num(s.height); };
    const std::pair<std::string, std::string> cases[] = {
        {size(kChannelNameViewSize), "77 x 14"},
        {size(kChannelNameViewWideSize), "86 x 14"},
        {Str(kTextEditOffset), "0,0"},
        {Str(kGlareOffset), "0,0"},
        {Str(kStaticStringOffset), "0,0"},
        {size(kStaticStringSize), "77 x 14"},
        {Str(kStaticStringRect), "0,0,77,14"},
        {size(BusNameLegacyView::kViewSize), "80 x 18"},
        {Str(BusNameLegacyView::kEditOffset), "6,2"},
        {size(BusNameLegacyView::kEditSize), "73 x 14"},
        {Str(BusNameLegacyView::kGlareOffset), "2,1"},
        {size(ChannelNameStereoViewWithDeviceName::kViewSize), "81 x 29"},
    };
    // Sizes, points and rectangles are turned into text first, so that one table can hold them all
    // and a failure prints both values.
    for (auto const& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST_F(NameViews, StaticLabelSizes)
{
    struct Case
    {
        char const* name;
        uint32_t size;
        float width;
        char const* glare;
        char const* textRect;
    };
    // The order matters: the unknown size comes after wide, so falling back to normal would show
    // up as 77 instead of 86. Normal comes last to prove that the label can still change back.
    const Case cases[] = {
        {"wide", 1, 86, "ChannelNameWideGlare", "0,0,86,14"},
        {"an unknown size changes nothing", 7, 86, "ChannelNameWideGlare", "0,0,86,14"},
        {"normal", 0, 77, "ChannelNameGlare", "0,0,77,14"},
    };
    ChannelNameStaticView label;
    Value* name = fRig.fModel.GetMixBusValueByName(1, 0, 8);
    fRig.SetName(name, "Mix 2");
    label.Connect(name);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        label.SetSize(static_cast<ChannelNameStaticView::eSize>(c.size));
        EXPECT_EQ(label.GetDimensions().width, c.width);
        EXPECT_EQ(Record(label).fOps,
                  (Log{"font 1 11 blue", std::string("text [Mix 2] ") + c.textRect + " align2",
                       std::string("image ") + c.glare + " 0,0"}));
    }
    // Only the bound Value's text is taken.
    label.SetValue(fRig.fModel.GetMixBusValueByName(2, 0, 8), U("Other"));
    EXPECT_EQ(label.GetText().utf8_str(), "Mix 2");
    // The label follows its Value without a call from the test; after Disconnect its text is
    // empty.
    name->SetStringFromView(U("Drums"), nullptr);
    EXPECT_EQ(label.GetText().utf8_str(), "Drums");
    label.Disconnect();
    EXPECT_EQ(label.GetText().utf8_str(), "");
}

// A model whose input strips also carry the device's own channel name (page 0 parameter 14).
class DeviceNameModel : public DeviceFXReference
{
public:
    DeviceNameModel() : DeviceFXReference(NameRig::Info()), fDeviceName(this, 0x7777, kPlugInKeyNotExported)
    {
    }
    // Only strip 0, member 0 has a device name; parameter 14 gives null for the rest, which is how
    // a view learns that there is none. Other lookups go to the base model, so ordinary names
    // still resolve.
    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override
    {
        if (page == 0 && parameter == 14)
            return strip == 0 && member == 0 ? &fDeviceName : nullptr;
        return DeviceFXReference::GetInputChannelStripValueByName(strip, page, parameter, member);
    }
    Value fDeviceName;
};

TEST_F(NameViews, TheDeviceNameMovesTheNameDown)
{
    DeviceNameModel model;
    // The second model shares the rig's link, so names seeded through the rig are readable through
    // it.
    model.SetCoreDevice(&fRig.fCore);
    fRig.SetName(model.GetInputChannelStripValueByName(0, 0, 8, 0), "Vox");
    ChannelNameStereoViewWithDeviceName view;
    EXPECT_EQ(view.GetDimensions().width, 81);
    EXPECT_EQ(view.GetDimensions().height, 29);

    view.Connect(&model, 1, false); // no device name on strip 1
    EXPECT_EQ(view.GetDeviceNameValue(), nullptr);
    EXPECT_EQ(Str(view.GetNameRect()), "2,7,77,14");
    EXPECT_EQ(Str(view.GetTextEdit()->GetOrigin()), "2,7");

    // Set before the view connects to strip 0, so Connect has to find the name already there and
    // choose the lower layout: the name rectangle goes from y 7 to y 12.
    model.fDeviceName.SetStringFromHardware(U("Mic In 1"));
    view.Disconnect();
    view.Connect(&model, 0, false);
    EXPECT_EQ(view.GetDeviceName().utf8_str(), "Mic In 1");
    EXPECT_EQ(Str(view.GetNameRect()), "2,12,77,14");
    EXPECT_EQ(Str(view.GetTextEdit()->GetOrigin()), "2,12");
    view.AllowTextEdit(false);
    EXPECT_EQ(Record(view).With("text"),
              (Log{"text [Vox] 2,12,77,14 align2", "text [Mic In 1] 2,2,77,14 align2"}));
    EXPECT_EQ(Record(view).With("image"), (Log{"image ChannelNameDoubleGlare 0,0"}));

    // A change of the device name from the model re-lays the view out.
    model.fDeviceName.SetStringFromView(UString(), nullptr);
    // An empty device name counts as none, so the name moves back up from 12 to 7 although the
    // Value is still bound.
    EXPECT_EQ(Str(view.GetNameRect()), "2,7,77,14");
    view.Disconnect();
}

} // namespace
