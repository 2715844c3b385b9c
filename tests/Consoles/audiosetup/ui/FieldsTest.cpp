// The edit fields, value popups and pane functions in a window built from a layout and driven by
// synthetic events: range alerts, arrows that wrap, Escape, one change report when the user
// leaves a field, and the 'nilP' of a missing pane.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PowerPlant/LEventDispatcher.h"
#include "PowerPlant/LWindow.h"
#include "PowerPlant/URegistrar.h"
#include "UIFixture.h"
#include "ui/EditBoxes.h"
#include "ui/SettingsMenus.h"
#include "ui/utilities.h"

namespace
{
using namespace uitest;
using fake::Device;

// A window that listens to its panes, as the application's tabs do.
class ListeningWindow : public LWindow, public LListener
{
public:
    explicit ListeningWindow(LStream* s) : LWindow(s) {}
    // Every message in order of arrival, with the value its pane had at that moment.
    std::vector<std::pair<MessageT, SInt32>> heard;
    void ListenToMessage(MessageT message, void* param) override
    {
        // The parameter is taken to be the pane that sent the message, so this window may listen
        // only to senders that pass an LPane pointer.
        heard.emplace_back(message, static_cast<LPane*>(param)->GetValue());
    }
};

// Pane 10 is the number field, 11 the text field, 12 the popup and 13 a caption. The message
// numbers 1000, 1100 and 1200 show which of them reported a change.
const char* const kDemoLayout = R"('lwin' id=1 title="Demo" left=100 top=100 width=400 height=300 visible=1
  'NMBX' id=10 left=20 top=20 width=60 height=20 visible=1 enabled=1 message=1000 text="64" maxChars=8
  'TXBX' id=11 left=20 top=60 width=200 height=20 visible=1 enabled=1 message=1100 text="Studio" maxChars=31
  'POPM' id=12 left=20 top=100 width=120 height=20 visible=1 enabled=1 message=1200 value=0
  'capt' id=13 left=20 top=140 width=120 height=20 visible=1 enabled=1 text="Channel"
)";

class FieldTest : public UIFixture
{
protected:
    void SetUp() override
    {
        UIFixture::SetUp();
        // Makes the layout's 'lwin' a ListeningWindow. It must come before the objects are
        // created, because the cast below relies on it.
        URegistrar::RegisterClass<ListeningWindow>(PP_FourCC("lwin"));
        // Gathers alerts as lines of title and text. The presenter holds a pointer to this
        // fixture, so TearDown has to put the old one back.
        fOld = SetAlertPresenter(
            [this](const AlertRequest& r)
            {
                fAlertLines.push_back(r.title + ": " + r.text);
                return 1;
            });
        auto made = UReanimator::CreateObjects(kDemoLayout);
        // The window is the first object of the layout, and release hands its ownership to
        // fWindow.
        fWindow.reset(static_cast<ListeningWindow*>(made.front().release()));
        fWindow->Select();
        ListenTo(10, fWindow.get());
        // The second registration is on purpose: a window that listens twice must still hear of a
        // change once, and the test of reports expects exactly one entry for this field.
        ListenTo(10, fWindow.get());
        ListenTo(11, fWindow.get());
        ListenTo(12, fWindow.get());
        fNum = GetPane<NumEditBox>(10, fWindow.get());
        fText = GetPane<TextEditBox>(11, fWindow.get());
    }
    void TearDown() override
    {
        // Takes the focus from the field before the window is destroyed, so no edit is under way
        // at that point. The presenter is restored last, so an alert raised on the way still finds
        // this fixture.
        LCommander::SwitchTarget(nullptr);
        fWindow.reset();
        SetAlertPresenter(fOld);
        UIFixture::TearDown();
    }
    void ClickPane(PaneIDT id)
    {
        Rect r;
        fWindow->FindPaneByID(id)->CalcPortFrameRect(r);
        // Two pixels inside the corner, so the click lands in the pane and not on its edge: pane
        // 10 at 20, 20 is hit at 22, 22 in port coordinates, which are then made global.
        Point p{short(r.top + 2), short(r.left + 2)};
        fWindow->PortToGlobalPoint(p);
        EventRecord e{};
        e.what = mouseDown;
        e.where = p;
        LEventDispatcher::DispatchEvent(e);
    }
    // Sends only a character, with no key code. The tests use 8 for backspace, 13 for return, 27
    // for escape, and 30 and 31 for the up and down arrows.
    static void Key(unsigned char c, UInt16 modifiers = 0)
    {
        EventRecord e{};
        e.what = keyDown;
        e.message = c;
        e.modifiers = modifiers;
        LEventDispatcher::DispatchEvent(e);
    }
    static void Type(const std::string& s)
    {
        for (char c : s)
            Key(static_cast<unsigned char>(c));
    }
    void Retype(PaneIDT id, const std::string& s)
    {
        ClickPane(id);
        // The length is read once, after the click, so the number of backspaces stays fixed while
        // the text shrinks: 64 takes two.
        for (size_t n = fWindow->FindPaneByID(id)->GetDescriptor().size(); n > 0; --n)
            Key(8);
        Type(s);
    }

    std::unique_ptr<ListeningWindow> fWindow;
    NumEditBox* fNum = nullptr;
    TextEditBox* fText = nullptr;
    std::vector<std::string> fAlertLines;
    AlertPresenter fOld;
};

TEST_F(FieldTest, ReturnChecksTheRangeAndTakesTheNearestBound)
{
    struct Case
    {
        const char* typed;
        SInt32 left;
        bool alert;
    };
    // A value outside the range is replaced by the nearer bound after the alert, so 200 leaves 127
    // and -5 leaves 0. The bound 127 itself is accepted silently.
    const Case cases[] = {
        {.typed = "200", .left = 127, .alert = true},
        {.typed = "-5", .left = 0, .alert = true},
        {.typed = "99", .left = 99, .alert = false},
        {.typed = "127", .left = 127, .alert = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        fAlertLines.clear();
        Retype(10, c.typed);
        Key(13);
        EXPECT_FALSE(fNum->IsTarget());
        EXPECT_EQ(fNum->GetValue(), c.left);
        EXPECT_EQ(
            fAlertLines,
            c.alert ? std::vector<std::string>{"Invalid Number: Please re-enter a number between 0 and 127."}
                    : std::vector<std::string>{});
    }
    fNum->SetMinValue(10);
    fNum->SetMaxValue(20);
    // Cleared after the new limits are set, so only the alert of the SetValue call counts. That
    // call is checked like typed input: 21 becomes 20.
    fAlertLines.clear();
    fNum->SetValue(21);
    EXPECT_EQ(fAlertLines,
              std::vector<std::string>{"Invalid Number: Please re-enter a number between 10 and 20."});
    EXPECT_EQ(fNum->GetValue(), 20);
}

TEST_F(FieldTest, ArrowsStepAndWrapAtTheBounds)
{
    struct Case
    {
        const char* start;
        unsigned char key;
        SInt32 after;
    };
    // The up arrow at 127 goes on at 0 and the down arrow at 0 goes on at 127; elsewhere they move
    // by one.
    const Case cases[] = {
        {.start = "127", .key = 30, .after = 0},
        {.start = "0", .key = 31, .after = 127},
        {.start = "5", .key = 30, .after = 6},
        {.start = "5", .key = 31, .after = 4},
    };
    for (const Case& c : cases)
    {
        Retype(10, c.start);
        Key(c.key);
        EXPECT_EQ(fNum->GetValue(), c.after) << c.start << " key " << int(c.key);
        Key(13);
    }
    // Wrapping keeps the value in range, so it raises no alert where typing 128 would.
    EXPECT_TRUE(fAlertLines.empty());
}

TEST_F(FieldTest, AChangeIsReportedOnceWhenTheUserLeavesTheField)
{
    Retype(10, "77");
    EXPECT_TRUE(fWindow->heard.empty()) << "typing is silent";
    ClickPane(11); // leaving by a click elsewhere
    EXPECT_EQ(fWindow->heard, (std::vector<std::pair<MessageT, SInt32>>{{1000, 77}}));
    fWindow->heard.clear();
    // Goes into the text field, which got the focus from the click above.
    Type("!");
    Key(27); // Escape: back to the text at entry
    EXPECT_EQ(fText->GetDescriptor(), "Studio");
    EXPECT_TRUE(fWindow->heard.empty());
    ClickPane(10);
    Type("1");
    Key(27);
    EXPECT_EQ(fNum->GetValue(), 77);
    // Escape has put 77 back, the value at entry, so Return finds nothing to report.
    Key(13);
    EXPECT_TRUE(fWindow->heard.empty()) << "nothing when the content is what it was";
    Retype(11, "Booth");
    Key(13);
    ASSERT_EQ(fWindow->heard.size(), 1u);
    EXPECT_EQ(fWindow->heard[0].first, 1100);
    EXPECT_EQ(fText->GetDescriptor(), "Booth");
}

TEST_F(FieldTest, SetPaneValueLeavesTheFieldBeingEditedAlone)
{
    Retype(10, "12");
    SetPaneValue(10, 100, fWindow.get());
    // A field that has the focus keeps what the user typed, so an update from the program can't
    // overwrite a half-entered number. Once Return ends the edit, the same call takes effect.
    EXPECT_EQ(fNum->GetDescriptor(), "12");
    Key(13);
    SetPaneValue(10, 100, fWindow.get());
    EXPECT_EQ(GetPaneValue(10, fWindow.get()), 100);
    SetText(13, "Port", fWindow.get());
    // A Pascal string: the first byte is the length, 3, and there is no terminating zero.
    const unsigned char pascal[] = {3, 'O', 'u', 't'};
    SetText(11, pascal, fWindow.get());
    EXPECT_EQ(fWindow->FindPaneByID(13)->GetDescriptor(), "Port");
    EXPECT_EQ(fText->GetDescriptor(), "Out");
    EnablePane(13, false, fWindow.get());
    HidePane(12, fWindow.get());
    EXPECT_FALSE(fWindow->FindPaneByID(13)->IsEnabled());
    EXPECT_FALSE(fWindow->FindPaneByID(12)->IsVisible());
    ShowPane(12, fWindow.get());
    EXPECT_TRUE(fWindow->FindPaneByID(12)->IsVisible());
}

TEST_F(FieldTest, AMissingPaneOrOneOfAnotherClassRaisesNilP)
{
    // The calls cover an ID that doesn't exist, a text field asked for as a number field, a pane
    // that can't broadcast, a menu for something that isn't a popup, and a null window.
    const std::vector<std::function<void()>> calls = {
        [&] { GetPaneValue(99, fWindow.get()); },
        [&] { GetPane<NumEditBox>(11, fWindow.get()); },
        [&] { ListenTo(13, fWindow.get()); }, // a caption broadcasts nothing
        [&] { AttachMenuToPopupMenu(10, nullptr, fWindow.get()); },
        [&] { SetPaneValue(1, 0, nullptr); },
    };
    for (size_t i = 0; i < calls.size(); ++i)
    {
        try
        {
            calls[i]();
            // Reached only if the call returned normally; the loop then goes on with the remaining
            // calls.
            ADD_FAILURE() << "call " << i << " raised nothing";
        }
        catch (const FrameworkError& e)
        {
            // The code is the four characters of nilP as bytes: 6E, 69, 6C and 50.
            EXPECT_EQ(e.code, 0x6E696C50) << "call " << i;
        }
    }
}

TEST_F(FieldTest, AWindowClosedWhileAFieldIsEditedTellsNoOne)
{
    // No Return follows, so the field still has the focus and an unreported change.
    Retype(11, "Half typed");
    fWindow.reset(); // would tell the half-destroyed window of the change if the field were told
    // The destroyed field must not remain the target, or the next key, and the SwitchTarget call
    // in TearDown, would reach a deleted object.
    EXPECT_EQ(LCommander::GetTarget(), nullptr);
}

TEST_F(FieldTest, FailOSErrRaisesTheFileOperationError)
{
    EXPECT_NO_THROW(FailOSErr(0));
    try
    {
        FailOSErr(-43);
        ADD_FAILURE() << "no error raised";
    }
    catch (const FWCnslError& e)
    {
        EXPECT_STREQ(e.file, "utilities");
        // The place in the error is fixed, so it names utilities and not the caller. The code 2
        // picks the file operation text, whatever the system error was.
        EXPECT_EQ(e.line, 16u);
        EXPECT_EQ(e.code, 2);
        EXPECT_NE(ErrorReportText(e).find("An error occoured during file operation."), std::string::npos);
    }
}

TEST_F(FieldTest, APopupKeepsAValuePerItem)
{
    auto* popup = GetPane<ValuePopupMenu>(12, fWindow.get());
    unsigned long data = 0;
    EXPECT_TRUE(popup->GetData().empty()) << "a popup from a layout starts without data";
    EXPECT_FALSE(popup->GetCurrentData(data));
    popup->AddString("Old", 1);
    // Clearing has to drop the stored values along with the items. If the 1 of Old stayed, item 2
    // would give 7 and not 9.
    popup->ClearAll();
    popup->AddString("Seven", 7);
    popup->AddString("(Nine", 9);
    // The choice is set up before the click, because the click opens the menu and takes the
    // scripted item as the user's.
    CarbonMenuScriptPopUpChoice(GetMenuID(popup->GetMacMenu()), 2);
    ClickPane(12);
    EXPECT_EQ(popup->GetValue(), 2);
    ASSERT_TRUE(popup->GetCurrentData(data));
    EXPECT_EQ(data, 9u);
    // An opening parenthesis is a control character in classic menu strings and disables the item,
    // so the text has to be stored literally.
    EXPECT_EQ(ItemText(popup->GetMacMenu(), 2), "(Nine");
    EXPECT_EQ(fWindow->heard.back(), (std::pair<MessageT, SInt32>{1200, 2}));

    // A settings menu shown by the popup: the choice is a menu command that reaches the menu.
    Device& d = AddDevice(1, "Orvo Karvo");
    d.formatRates = {44100, 48000};
    Start();
    {
        // The rates menu lives only in this block, while the popup lives on and merely borrows it.
        SampleRateMenu rates(FWAudio_GetNthDevice(0));
        AttachMenuToPopupMenu(12, rates.GetMenuRef(), fWindow.get());
        SetPaneValue(12, rates.GetCurrentItem(), fWindow.get());
        EXPECT_EQ(popup->GetValue(), 1);
        CarbonMenuScriptPopUpChoice(0, 2);
        ClickPane(12);
        // Item 2 is the second of the listed rates, 48000, so the choice in the popup has gone
        // through the menu to the device.
        EXPECT_EQ(d.rate, 48000);
        EXPECT_EQ(rates.GetCurrentItem(), 2);
        // Detaches the borrowed menu before rates is destroyed, so the popup isn't left with a
        // reference to it.
        popup->SetMacMenu(nullptr, false);
    }
    EXPECT_FALSE(popup->OwnsMenu());
}
} // namespace
