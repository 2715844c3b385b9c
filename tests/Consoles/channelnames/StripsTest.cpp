// The strip lists: widths, the keyboard chain of a device's name boxes, scrolling a box into view,
// committing names and showing names changed elsewhere, with the test's own sound system behind
// the model.
#include "Fixture.h"

#include "channelnames/Strips.h"

#include "UI/Window.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace stripstest
{
using Zorbine::Point;
using Zorbine::Rect;
using Zorbine::Size;
using namespace fakehal;
using namespace tavisktest;

namespace
{
class Listener : public DeviceListener
{
public:
    void DoDeviceAddedOrRemoved() override {}
    void DoChannelNameChanged(UString const&, unsigned long, unsigned long, bool) override {}
};

constexpr unsigned char kTab = 9, kUp = 30, kDown = 31, kEscape = 27, kReturn = 13;

// One device's two lists in two scroll views, built as the window builds them.
class Chain : public WithFakeHal
{
protected:
    void Build(int inputs, int outputs, bool link = true)
    {
        S().devices = {MakeDevice(21, "A", inputs, outputs)};
        fListener = std::make_unique<Listener>();
        // In a window, where one edit field at a time holds the keyboard focus.
        fWindow.reset(Zorbine::Window::Create(fClient, U("chain"), 420, 120, 6));
        float x = 0;
        for (auto [list, sv] : {std::pair{&fInputs, &fInputView}, std::pair{&fOutputs, &fOutputView}})
        {
            sv->PlaceInView(fWindow->GetRootView(), x, 0);
            sv->ShowHide(true);
            x += 210;
            list->Init(sv, Point{});
            sv->PlaceScrollableInView(list);
        }
        for (int i = 1; i <= inputs; ++i)
            fInputs.Add(Make(i, true));
        for (int i = 1; i <= outputs; ++i)
            fOutputs.Add(Make(i, false));
        if (link)
            fInputs.LinkTo(&fOutputs);
    }
    ChannelStrip* Make(int n, bool input)
    {
        auto* s = new ChannelStrip();
        s->SetInfo(Channel(n, U(input ? "In" : "Out"), U(""), input));
        s->SetDevInfo(21, fListener.get());
        return s;
    }
    // Lays both lists out as the window does when it shows the device.
    void Show()
    {
        fInputView.Resize(Size{200, 100});
        fOutputView.Resize(Size{200, 100});
    }
    // The box each box's key leads to, as "i1", "o3" or "-" for none.
    std::string Name(Zorbine::TextEditBox* b)
    {
        for (unsigned long i = 0; i < fInputs.NumStrips(); ++i)
            if (&fInputs[i]->GetBox() == b)
                return "i" + std::to_string(i + 1);
        for (unsigned long i = 0; i < fOutputs.NumStrips(); ++i)
            if (&fOutputs[i]->GetBox() == b)
                return "o" + std::to_string(i + 1);
        return "-";
    }
    // The box being edited ("-" for none).
    std::string Active()
    {
        std::string found = "-";
        for (ChannelStripList* l : {&fInputs, &fOutputs})
            for (unsigned long i = 0; i < l->NumStrips(); ++i)
                if ((*l)[i]->GetBox().IsEditing())
                    found = found == "-" ? Name(&(*l)[i]->GetBox()) : "several";
        return found;
    }
    // Types a key into a box's edit field as the platform hands it over.
    static void Key(ChannelStrip* s, unsigned char code, unsigned long modifiers = 0, char const* text = "")
    {
        s->GetBox().GetEdit()->DoTextInput(U(text), modifiers, code);
    }
    static void Type(ChannelStrip* s, char const* text)
    {
        for (char const* c = text; *c; ++c)
        {
            char const one[2] = {*c, 0};
            Key(s, static_cast<unsigned char>(*c), 0, one);
        }
    }
    std::string Linked(ChannelStripList& list, unsigned long i, bool next)
    {
        Zorbine::TextEditBox& b = list[i]->GetBox();
        return Name(next ? b.GetNext() : b.GetPrev());
    }

    struct Client : Zorbine::Window::WindowEventClient
    {
        void WindowClosedNotification(Zorbine::Window*) override {}
    } fClient;
    std::unique_ptr<Zorbine::Window> fWindow;
    std::unique_ptr<Listener> fListener;
    ScrollView fInputView, fOutputView;
    ChannelStripList fInputs, fOutputs;
};

TEST_F(Chain, EmptyListsHaveTheirMinimumWidths)
{
    ChannelStripList channels;
    DeviceStripList devices;
    EXPECT_EQ(channels.GetMinWidth(), 0u);
    EXPECT_EQ(devices.GetMinWidth(), 15u);
    EXPECT_EQ(channels.GetRequiredDimensions(), (Size{0, 0}));
}

TEST_F(Chain, OneInputAndThreeOutputsFormOneCycle)
{
    Build(1, 3);
    // Directly after linking, the single input has no neighbours and the outputs circle alone.
    EXPECT_EQ(Linked(fInputs, 0, true), "-");
    EXPECT_EQ(Linked(fOutputs, 2, true), "o1");
    Show();
    struct Case
    {
        ChannelStripList* list;
        unsigned long index;
        char const* next;
        char const* prev;
    };
    Case const cases[] = {{&fInputs, 0, "o1", "o3"},
                          {&fOutputs, 0, "o2", "i1"},
                          {&fOutputs, 1, "o3", "o1"},
                          {&fOutputs, 2, "i1", "o2"}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(Name(&(*c.list)[c.index]->GetBox()));
        EXPECT_EQ(Linked(*c.list, c.index, true), c.next);
        EXPECT_EQ(Linked(*c.list, c.index, false), c.prev);
    }
}

TEST_F(Chain, TabArrowsAndShiftTabMoveBetweenBoxes)
{
    Build(2, 2);
    Show();
    struct Case
    {
        char const* name;
        unsigned char code;
        unsigned long modifiers;
        ChannelStrip* from;
        char const* to;
    };
    Case const cases[] = {
        {.name = "Tab", .code = kTab, .modifiers = 0, .from = fInputs[0], .to = "i2"},
        {.name = "down arrow", .code = kDown, .modifiers = 0, .from = fInputs[1], .to = "o1"},
        {.name = "Tab from the last output", .code = kTab, .modifiers = 0, .from = fOutputs[1], .to = "i1"},
        {.name = "Shift-Tab", .code = kTab, .modifiers = 0x200, .from = fInputs[0], .to = "o2"},
        {.name = "up arrow", .code = kUp, .modifiers = 0, .from = fOutputs[0], .to = "i2"},
        {.name = "Shift-Option-Tab goes forward",
         .code = kTab,
         .modifiers = 0xA00,
         .from = fInputs[0],
         .to = "i2"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.from->GetBox().Activate();
        S().written.clear();
        Key(c.from, c.code, c.modifiers);
        EXPECT_EQ(Active(), c.to);
        // The box left behind wrote its name; the key itself typed nothing.
        ASSERT_EQ(S().written.size(), 1u);
        EXPECT_EQ(S().written[0].channel, c.from->GetChannelNum());
        EXPECT_EQ(S().written[0].isInput, c.from->GetIsInput());
        EXPECT_EQ(S().written[0].name, "");
    }
}

TEST_F(Chain, OneInputAndOneOutputHaveNoNeighboursAndSwallowTheKeys)
{
    Build(1, 1);
    Show();
    for (ChannelStrip* s : {fInputs[0], fOutputs[0]})
    {
        s->GetBox().Activate();
        for (unsigned char code : {kTab, kUp, kDown})
        {
            Key(s, code);
            EXPECT_TRUE(s->GetBox().IsEditing());
        }
        EXPECT_EQ(Utf8(s->GetBox().GetEdit()->GetText()), "") << "the keys were swallowed";
    }
}

// Activating a box reports to the strip, which activates the box again: that must end at once.
TEST_F(Chain, ActivationReportsDoNotRecurse)
{
    Build(3, 0);
    Show();
    fInputs[1]->Select();
    EXPECT_EQ(Active(), "i2");
    fInputs.DeselectAll();
    EXPECT_EQ(Active(), "-");
    ASSERT_EQ(S().written.size(), 1u);
}

// Leaving a box writes whatever it holds, Escape included; a name changed elsewhere replaces the
// text even of the box being edited.
TEST_F(Chain, NamesAreCommittedAsTypedAndNoticesReplaceTheText)
{
    Build(2, 1);
    Show();
    ChannelStrip* i2 = fInputs[1];
    i2->GetBox().Activate();
    Type(i2, "Kick");
    Key(i2, kEscape);
    EXPECT_EQ(Active(), "-");
    ASSERT_EQ(S().written.size(), 1u);
    EXPECT_EQ(S().written[0].name, "Kick") << "Escape writes the text typed so far";
    EXPECT_EQ(Find(21)->inputs[1].customName, "Kick");

    i2->GetBox().Activate();
    Type(i2, "Sn");
    fInputs.SetChannelDisplayName(U("Bass"), 21, 2);
    EXPECT_EQ(Utf8(i2->GetBox().GetEdit()->GetText()), "Bass");
    EXPECT_EQ(Utf8(fInputs[0]->GetBox().GetEdit()->GetText()), "") << "only channel 2's box";
    Key(i2, kReturn);
    EXPECT_EQ(S().written.back().name, "Bass");

    // An emptied box writes an empty name.
    i2->GetBox().Activate();
    Key(i2, 8);
    Key(i2, kReturn);
    EXPECT_EQ(S().written.back().name, "");
}

TEST_F(Chain, AStripOutsideTheVisiblePartIsScrolledIntoView)
{
    Build(12, 0);
    Show(); // 100 high: four rows show
    ASSERT_EQ(fInputs.GetViewableRect(), (Rect{0, 0, 188, 100}));
    fInputs.ScrollToStrip(6); // rows 150..175, below: y = 150 - (100 - 37.5) = 87.5
    EXPECT_EQ(fInputs.GetRect().y, -87);
    EXPECT_EQ(fInputs.GetViewableRect().y, 87);
    fInputs.ScrollToStrip(5); // fully inside: nothing
    EXPECT_EQ(fInputs.GetRect().y, -87);
    fInputs.ScrollToStrip(2); // rows 50..75, above: y = 50 - 12.5
    EXPECT_EQ(fInputs.GetRect().y, -37);
    fInputs.ScrollToStrip(11); // beyond the end: clamped to the last position
    EXPECT_EQ(fInputs.GetRect().y, -200);
    // Tab from the last box goes to the first, which scrolls the list back to its top.
    fInputs[11]->GetBox().Activate();
    Key(fInputs[11], kTab);
    EXPECT_EQ(Active(), "i1");
    EXPECT_EQ(fInputs.GetRect().y, 0);
}

TEST_F(Chain, BoxesStartAfterTheWidestLabelAndNeverGetANegativeWidth)
{
    Build(2, 0);
    Show();
    unsigned long const L = fInputs.GetWidestLabel();
    ASSERT_GT(L, 0u);
    Rect const box = fInputs[0]->GetBox().GetRect();
    EXPECT_EQ(box.x, float(L + 17));
    EXPECT_EQ(box.y, 3);
    EXPECT_EQ(box.width, float(200 - L - 24)) << "two rows fit: no bar takes width";
    EXPECT_EQ(fInputs[0]->GetLabel().GetRect().y, 2);
    fInputs[0]->SetWidth(5);
    EXPECT_EQ(fInputs[0]->GetBox().GetRect().width, 0);
    EXPECT_EQ(fInputs.GetMinWidth(), L + 34);
}
} // namespace
} // namespace stripstest
