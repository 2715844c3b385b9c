// The text field edited through injected keys and clicks on the offscreen back end.
#include "UI/ChainOfCommand.h"
#include "UI/OSTextEdit.h"
#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TextHelpers.h"

using Zorbine::ChainOfCommand;
using Zorbine::CommandSpecifier;
using Zorbine::OSTextEdit;
using Zorbine::RequestHandler;

namespace
{

using testsupport::U;

// Both numbers of a specifier count. The field answers to cut, copy, paste and select all; clear
// and undo are here to check that it declines them.
const CommandSpecifier kCut{1, 3}, kCopy{1, 4}, kPaste{1, 5}, kClear{1, 6}, kSelectAll{1, 7}, kUndo{1, 1};

// Records what the field tells its client. The focus and editing callbacks share one list, so
// their order relative to each other can be checked.
class Client : public Zorbine::OSTextEditViewClient
{
public:
    // The answer decides whether the field goes on with the input. The record joins the text and
    // the character code, so typing h is stored as "h/104".
    bool FilterTextEditDoTextInput(OSTextEdit*, UString const& text, unsigned long,
                                   unsigned char character) override
    {
        fSeen.push_back(text.utf8_str() + "/" + std::to_string(character));
        return fAccept;
    }
    void ActiveStateChanged(OSTextEdit*, bool active) override
    {
        fActive.push_back(active);
        fEvents.push_back(active ? "editing" : "done");
    }
    // A null field is logged as "no focus" too, so a callback without its field fails the tests
    // that expect "focus".
    void DoKeyFocusStateChanged(OSTextEdit* field, bool hasFocus) override
    {
        fEvents.push_back(field != nullptr && hasFocus ? "focus" : "no focus");
    }

    bool fAccept = true;
    std::vector<std::string> fEvents;
    std::vector<std::string> fSeen;
    std::vector<bool> fActive;
};

// Collects the text that reaches the window. Keys the field consumes don't arrive here, so an
// empty list means that the field took them all.
class WindowClient : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
    void DoTextInput(UString const& text, unsigned long, unsigned char) override
    {
        fText.push_back(text.utf8_str());
    }
    std::vector<std::string> fText;
};

// Accepts every command and remembers the last.
class Handler : public RequestHandler
{
public:
    // Because it accepts everything, a command refused by the chain proves that this handler was
    // not asked.
    bool CanHandle(CommandSpecifier const&) override { return true; }
    bool HandleCommand(CommandSpecifier const& spec) override
    {
        fLast = spec;
        return true;
    }
    // {0, 0} equals none of the commands used here, so it stands for "nothing received yet".
    CommandSpecifier fLast{0, 0};
};

// A shown window of 300 x 80 holding a field at (10, 10, 200, 24).
class TextField : public ::testing::Test
{
protected:
    // Puts a known handler at the head of the chain first, so the tests can check that the field
    // hands the chain back to it. The field is in the window before the window is shown and
    // activated.
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        // Clears out events still queued from before, so they can't reach the new window.
        CarbonDispatchPendingEvents();
        ChainOfCommand::Instance()->SetGopher(&fPrevious);
        fWindow.reset(Zorbine::Window::Create(fWindowClient, U("Field"), 300, 80, 0));
        Make(true);
        fWindow->ShowHide(true);
        fWindow->Activate();
        CarbonDispatchPendingEvents();
    }
    // The field goes first because it sits in the window's view. The chain is cleared after that,
    // since destroying a field that is being edited puts fPrevious back at its head, and fPrevious
    // dies with the fixture.
    void TearDown() override
    {
        fField.reset();
        fWindow.reset();
        ChainOfCommand::Instance()->SetGopher(nullptr);
        CarbonDispatchPendingEvents();
    }
    // Replaces the field with a new one of the same place and size. The old one is destroyed
    // before the new one is created, so the two never share the client or the chain.
    void Make(bool handlesEditCommands)
    {
        fField.reset();
        fField = OSTextEdit::Create(&fClient, handlesEditCommands);
        // Gives the field a successor of its own, so a test can see it taken away during editing
        // and put back afterwards.
        fField->SetSuccessor(&fOwner);
        fField->PlaceInView(fWindow->GetRootView(), 10, 10);
        fField->SetDimensions(200, 24);
        fField->ShowHide(true);
    }
    // Sends one key through the event queue and handles it before returning, so a test can check
    // the result on the next line. Special keys are sent with empty text and only their character
    // code.
    static void Key(const char* text, UInt8 code, UInt32 modifiers = 0)
    {
        CarbonInjectKey(text, code, 0, modifiers);
        CarbonDispatchPendingEvents();
    }
    // Sends one key per byte, with the byte as its character code, so it suits ASCII only. Longer
    // UTF-8 sequences must go to Key in one piece.
    static void Type(const char* text)
    {
        for (const char* p = text; *p; ++p)
        {
            char one[2] = {*p, 0};
            Key(one, UInt8(*p));
        }
    }
    // Takes a point in the field's own coordinates and converts it to the screen, where mouse
    // events are placed. The button goes down and up at the same point, so nothing is dragged.
    void Click(float x, float y, UInt32 count = 1)
    {
        Zorbine::Point p = fField->ViewToScreen(Zorbine::Point{x, y});
        CarbonInjectMouseDown(CGPointMake(p.x, p.y), 0, count);
        CarbonInjectMouseUp(CGPointMake(p.x, p.y), 0);
        CarbonDispatchPendingEvents();
    }
    // The pair comes back with the smaller position first, whichever end the caret is on. Setting
    // 5, 1 on "abc" therefore reads as 1, 3.
    std::pair<unsigned long, unsigned long> Selection()
    {
        unsigned long a = 0, b = 0;
        fField->GetSelection(a, b);
        return {a, b};
    }
    std::string Text() { return fField->GetText().utf8_str(); }

    // The clients and handlers are declared before the window and the field that point to them.
    // Members are destroyed in reverse order, so they outlive both.
    Client fClient;
    WindowClient fWindowClient;
    Handler fPrevious, fOwner;
    std::unique_ptr<Zorbine::Window> fWindow;
    std::unique_ptr<OSTextEdit> fField;
};

TEST_F(TextField, NewFieldAndSelectionBounds)
{
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Selection(), std::make_pair(0ul, 0ul));
    EXPECT_FALSE(fField->HasSelection());
    fField->SetText(U("abc"));
    // Setting the text leaves the caret at its end, with nothing selected.
    EXPECT_EQ(Selection(), std::make_pair(3ul, 3ul));
    fField->SetSelection(5, 1); // clamped to (3, 1)
    EXPECT_EQ(Selection(), std::make_pair(1ul, 3ul));
    EXPECT_TRUE(fField->HasSelection());
    // Shift-right moves the caret end (1) and keeps the anchor (3).
    fField->Activate();
    // The key code is the right arrow. The caret was the second argument of SetSelection, 1, so it
    // moves to 2 while the anchor stays at 3.
    Key("", 29, shiftKey);
    EXPECT_EQ(Selection(), std::make_pair(2ul, 3ul));
}

// The first click begins one editing session. Typing and later clicks stay in it, so the client
// hears of activation only once.
TEST_F(TextField, ClickingStartsEditingAndKeysType)
{
    Click(5, 12);
    EXPECT_EQ(fClient.fActive, std::vector<bool>{true});
    Type("hello");
    EXPECT_EQ(Text(), "hello");
    EXPECT_EQ(Selection(), std::make_pair(5ul, 5ul));
    // The client is asked with the typed text and its character code, and 104 is the code of h.
    EXPECT_EQ(fClient.fSeen.front(), "h/104");
    EXPECT_TRUE(fWindowClient.fText.empty());
    // Non-ASCII text goes in as UTF-16 units.
    Key("\xC3\xA9", 0);
    EXPECT_EQ(Text(), "hello\xC3\xA9");
    // The accented letter is two bytes in UTF-8 but one UTF-16 unit, so 5 + 1 = 6. Selection
    // positions count the same units.
    EXPECT_EQ(fField->GetText().length(), 6ul);

    // A click far right puts the caret at the end, one at the left edge at the start.
    Click(195, 12);
    EXPECT_EQ(Selection(), std::make_pair(6ul, 6ul));
    Click(0, 12);
    EXPECT_EQ(Selection(), std::make_pair(0ul, 0ul));
    EXPECT_EQ(fClient.fActive, std::vector<bool>{true}); // still the same editing session
    EXPECT_GT(fField->Width(), 0ul);
    EXPECT_GT(fField->LineHeight(), 0ul);
    // The field is a single line, so the height of its content is exactly one line.
    EXPECT_EQ(fField->Height(), fField->LineHeight());
}

TEST_F(TextField, TheClientHearsTheKeyFocusMove)
{
    // However editing starts and ends, the client hears the focus come once and go once, and the
    // loss before editing is over.
    const std::vector<std::string> expectedFocus{"focus", "no focus"};
    enum Way
    {
        kClickThenReturn,
        kActivateThenEscape,
        kActivateThenDeactivate
    };
    for (Way way : {kClickThenReturn, kActivateThenEscape, kActivateThenDeactivate})
    {
        // The client keeps its log from one round to the next, so it is emptied to let each way of
        // starting and ending be counted alone.
        fClient.fEvents.clear();
        if (way == kClickThenReturn)
            Click(5, 12);
        else
            fField->Activate();
        if (way == kClickThenReturn)
            Key("", 13);
        else if (way == kActivateThenEscape)
            Key("", 27);
        else
            fField->Deactivate();
        // The search also finds "no focus", so both focus events are kept, and "editing" and
        // "done" are left out.
        std::vector<std::string> focus;
        for (const std::string& e : fClient.fEvents)
            if (e.find("focus") != std::string::npos)
                focus.push_back(e);
        EXPECT_EQ(focus, expectedFocus) << "way " << way;
        // Stops before the fixed positions below are read. The order of the first two events,
        // focus and editing, is left open; only the order at the end is checked.
        ASSERT_EQ(fClient.fEvents.size(), 4u) << "way " << way;
        EXPECT_EQ(fClient.fEvents[2], "no focus") << "way " << way;
        EXPECT_EQ(fClient.fEvents[3], "done") << "way " << way;
    }
}

// Each row sets a text and a selection, presses one key and checks both. The start is given as
// anchor and caret, so a selection can run backward, while the expected range is always start to
// end.
TEST_F(TextField, SpecialKeys)
{
    struct Case
    {
        const char* name;
        const char* text;
        unsigned long anchor, caret;
        UInt8 key;
        UInt32 modifiers;
        const char* expectedText;
        unsigned long from, to;
    };
    // Key codes used: 1 Home, 4 End, 8 backspace, 127 forward delete, 28 to 31 left, right, up,
    // down. Backspace over 1 to 4 of "hello" removes "ell" and leaves "ho" with the caret at 1.
    // Option-left from 11 in "hello world" stops at 6, the start of the word. Up and down go to
    // the ends, as there is only one line.
    const Case cases[] = {
        {"home", "hello", 2, 2, 1, 0, "hello", 0, 0},
        {"end", "hello", 2, 2, 4, 0, "hello", 5, 5},
        {"backspace", "hello", 3, 3, 8, 0, "helo", 2, 2},
        {"backspace at the start", "hello", 0, 0, 8, 0, "hello", 0, 0},
        {"backspace over a selection", "hello", 1, 4, 8, 0, "ho", 1, 1},
        {"forward delete", "hello", 1, 1, 127, 0, "hllo", 1, 1},
        {"forward delete at the end", "hello", 5, 5, 127, 0, "hello", 5, 5},
        {"forward delete of a selection", "hello", 4, 1, 127, 0, "ho", 1, 1},
        {"left", "hello", 3, 3, 28, 0, "hello", 2, 2},
        {"left collapses a selection to its start", "hello", 1, 4, 28, 0, "hello", 1, 1},
        {"left collapses a backward selection", "hello", 4, 1, 28, 0, "hello", 1, 1},
        {"shift-left extends", "hello", 3, 3, 28, shiftKey, "hello", 2, 3},
        {"left at the start", "hello", 0, 0, 28, 0, "hello", 0, 0},
        {"command-left", "hello", 3, 3, 28, cmdKey, "hello", 0, 0},
        {"shift-command-left", "hello", 3, 3, 28, cmdKey | shiftKey, "hello", 0, 3},
        {"option-left by word", "hello world", 11, 11, 28, optionKey, "hello world", 6, 6},
        {"right", "hello", 3, 3, 29, 0, "hello", 4, 4},
        {"right collapses a selection to its end", "hello", 1, 4, 29, 0, "hello", 4, 4},
        {"right at the end", "hello", 5, 5, 29, 0, "hello", 5, 5},
        {"shift-command-right", "hello", 1, 1, 29, cmdKey | shiftKey, "hello", 1, 5},
        {"up", "hello", 3, 3, 30, 0, "hello", 0, 0},
        {"shift-up", "hello", 3, 3, 30, shiftKey, "hello", 0, 3},
        {"down", "hello", 3, 3, 31, 0, "hello", 5, 5},
        {"shift-down", "hello", 2, 2, 31, shiftKey, "hello", 2, 5},
    };
    // One session serves all rows, since an inactive field would not take the keys.
    fField->Activate();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fField->SetText(U(c.text));
        // Must come after SetText, which moves the caret to the end of the text.
        fField->SetSelection(c.anchor, c.caret);
        Key("", c.key, c.modifiers);
        EXPECT_EQ(Text(), c.expectedText);
        EXPECT_EQ(Selection(), std::make_pair(c.from, c.to));
    }
    EXPECT_TRUE(fWindowClient.fText.empty()); // every key was consumed
}

TEST_F(TextField, CommandKeysAreLeftToTheMenus)
{
    fField->Activate();
    fField->SetText(U("abc"));
    // False means the field did not take the key, so the caller may pass it on. The same holds for
    // the control key.
    EXPECT_FALSE(fField->DoTextInput(U("x"), cmdKey, 'x'));
    EXPECT_FALSE(fField->DoTextInput(U("x"), controlKey, 'x'));
    Key("x", 'x', cmdKey);
    EXPECT_EQ(Text(), "abc");
    // The refused command key went on to the window's client, which is how it can still reach
    // other handlers.
    EXPECT_EQ(fWindowClient.fText, std::vector<std::string>{"x"});
    // An inactive field takes nothing.
    fField->Deactivate();
    EXPECT_FALSE(fField->DoTextInput(U("y"), 0, 'y'));
    EXPECT_EQ(Text(), "abc");
}

// The filter guards typed keys and paste. Cut and Delete called directly change the text whatever
// it answers.
TEST_F(TextField, ARefusingFilterStopsInputButNotDirectCutAndDelete)
{
    fField->Activate();
    fField->SetText(U("hello"));
    fField->SetSelection(0, 2);
    fClient.fAccept = false;
    Type("xy");
    // Backspace, forward delete, left, Home, Escape and Return all pass through the filter, so a
    // refusal also keeps the user from ending the session by key.
    for (UInt8 key : {UInt8(8), UInt8(127), UInt8(28), UInt8(1), UInt8(27), UInt8(13)})
        Key("", key);
    EXPECT_EQ(Text(), "hello");
    EXPECT_EQ(Selection(), std::make_pair(0ul, 2ul));
    EXPECT_EQ(fClient.fActive, std::vector<bool>{true}); // Escape and Return were swallowed too

    // Paste asks the filter and is refused.
    ClearCurrentScrap();
    // The reference is fetched after clearing, because clearing starts a new scrap and an older
    // reference no longer stands for it.
    ScrapRef scrap;
    GetCurrentScrap(&scrap);
    PutScrapFlavor(scrap, kScrapFlavorTypeText, 0, 3, "zzz");
    fField->Paste();
    EXPECT_EQ(Text(), "hello");

    // Cut (also from the Edit menu) and Delete still remove the selection.
    fClient.fSeen.clear();
    EXPECT_TRUE(ChainOfCommand::Instance()->DispatchCommand(kCut));
    EXPECT_EQ(Text(), "llo");
    // The cut is reported as empty text with character code 0. The client still answers false
    // here, and the selected "he" is gone all the same.
    EXPECT_EQ(fClient.fSeen, std::vector<std::string>{"/0"}); // told of the change, answer ignored
    fField->SetSelection(0, 1);
    // Removes the selected first letter, turning "llo" into "lo", with the filter still refusing.
    fField->Delete();
    EXPECT_EQ(Text(), "lo");
}

// Runs copy, paste, cut and select all through the command chain, with the field at its head while
// it is being edited, and then checks what lands on the scrap.
TEST_F(TextField, ClipboardThroughTheEditMenu)
{
    fField->Activate();
    Type("hello world");
    fField->SetSelection(0, 5);
    auto chain = ChainOfCommand::Instance();
    EXPECT_TRUE(chain->CanHandle(kCopy));
    EXPECT_TRUE(chain->DispatchCommand(kCopy));
    EXPECT_EQ(OSTextEdit::LastCopiedText().utf8_str(), "hello");
    // The copy is on the scrap as UTF-16 text.
    ScrapRef scrap;
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    Size size = 0;
    ASSERT_EQ(GetScrapFlavorSize(scrap, kScrapFlavorTypeUnicode, &size), noErr);
    // Five characters at two bytes each make 10, so there is no byte order mark or closing zero in
    // the data.
    EXPECT_EQ(size, 10);

    // Moving to the end drops the selection. Without it the paste would replace "hello" with
    // itself and the text would not grow.
    Key("", 4); // End
    EXPECT_TRUE(chain->DispatchCommand(kPaste));
    EXPECT_EQ(Text(), "hello worldhello");
    EXPECT_TRUE(chain->DispatchCommand(kSelectAll));
    // The text is now 11 + 5 = 16 units long.
    EXPECT_EQ(Selection(), std::make_pair(0ul, 16ul));
    EXPECT_TRUE(chain->DispatchCommand(kCut));
    EXPECT_EQ(Text(), "");
    EXPECT_TRUE(chain->DispatchCommand(kPaste));
    EXPECT_EQ(Text(), "hello worldhello");

    // One-byte text is taken when there is no UTF-16 text.
    ClearCurrentScrap();
    GetCurrentScrap(&scrap);
    // The single byte E9 must come out as U+00E9, which is C3 A9 in UTF-8. The size of 4 leaves
    // out the closing zero.
    PutScrapFlavor(scrap, kScrapFlavorTypeText, 0, 4, "caf\xE9");
    // Empties the field, so that the pasted text is all there is to compare.
    fField->SetText(UString());
    fField->Paste();
    EXPECT_EQ(Text(), "caf\xC3\xA9");
    // An empty scrap pastes nothing; copying without a selection changes nothing.
    ClearCurrentScrap();
    fField->Paste();
    EXPECT_EQ(Text(), "caf\xC3\xA9");
    fField->Copy();
    GetCurrentScrap(&scrap);
    // The scrap was cleared above, so the missing flavor shows that a copy with no selection wrote
    // nothing to it.
    EXPECT_EQ(GetScrapFlavorSize(scrap, kScrapFlavorTypeUnicode, &size), noTypeErr);

    // Only the four Edit commands are the field's; while editing nobody else is asked.
    EXPECT_FALSE(chain->CanHandle(kUndo));
    EXPECT_FALSE(chain->CanHandle(kClear));
    // Has the same second number as cut but another first one. The previous handler would accept
    // it, so the refusal shows that the chain ends at the field during editing.
    EXPECT_FALSE(chain->DispatchCommand(CommandSpecifier{2, 3}));
}

// Activating the field makes it the head of the chain and cuts off its successor. Return, Enter
// and Escape each end editing and must restore both.
TEST_F(TextField, ReturnEndsEditingAndGivesBackTheChain)
{
    auto chain = ChainOfCommand::Instance();
    // The codes are Return, Enter and Escape.
    for (UInt8 key : {UInt8(13), UInt8(3), UInt8(27)})
    {
        SCOPED_TRACE(int(key));
        fClient.fActive.clear();
        fField->Activate();
        EXPECT_EQ(chain->GetGopher(), fField.get());
        // With no successor, a command the field doesn't handle stops there. The field has to
        // remember its old successor to put it back later.
        EXPECT_EQ(fField->GetSuccessor(), nullptr);
        Key("", key);
        EXPECT_EQ(fClient.fActive, (std::vector<bool>{true, false}));
        EXPECT_EQ(chain->GetGopher(), &fPrevious);
        EXPECT_EQ(fField->GetSuccessor(), &fOwner);
    }
    // Edit commands go to the previous chain again.
    EXPECT_TRUE(chain->DispatchCommand(kCopy));
    // The handler recorded the command, so it really went there and was not answered by the field.
    EXPECT_EQ(fPrevious.fLast, kCopy);
}

TEST_F(TextField, AFieldWithoutEditCommandsLeavesTheChainAlone)
{
    // Swaps the field made in SetUp for one created without edit commands. The rest of the fixture
    // stays as it was.
    Make(false);
    auto chain = ChainOfCommand::Instance();
    fField->Activate();
    EXPECT_EQ(chain->GetGopher(), &fPrevious);
    EXPECT_EQ(fField->GetSuccessor(), &fOwner);
    // Such a field declines even the commands it would otherwise know, while typing goes on
    // working because keys don't come through the chain.
    EXPECT_FALSE(fField->CanHandle(kCopy));
    EXPECT_FALSE(fField->HandleCommand(kCopy));
    Type("ab");
    EXPECT_EQ(Text(), "ab");
    Key("", 13);
    EXPECT_EQ(chain->GetGopher(), &fPrevious);
}

// Deleting the field in the middle of editing must end the session properly. Otherwise the chain
// would keep a pointer to a destroyed handler. The client is told as well, so it must still exist
// when the field goes.
TEST_F(TextField, DestroyingAnEditingFieldRestoresTheChain)
{
    fField->Activate();
    ASSERT_EQ(ChainOfCommand::Instance()->GetGopher(), fField.get());
    fField.reset();
    EXPECT_EQ(ChainOfCommand::Instance()->GetGopher(), &fPrevious);
    EXPECT_EQ(fClient.fActive, (std::vector<bool>{true, false}));
}

TEST_F(TextField, InputMethodPositionIsTheFieldsBottomLeft)
{
    EventRef e = nullptr;
    // The same event is sent twice: first while nothing is being edited, then during editing, when
    // the field adds its reply to it.
    ASSERT_EQ(CreateEvent(nullptr, kEventClassTextInput, kEventTextInputOffsetToPos, 0, 0, &e), noErr);
    // Not editing: not handled.
    EXPECT_EQ(SendEventToEventTarget(e, GetUserFocusEventTarget()), eventNotHandledErr);
    fField->Activate();
    ASSERT_EQ(SendEventToEventTarget(e, GetUserFocusEventTarget()), noErr);
    // This is the platform's Point with v and h, not the library's own type with x and y.
    Point reply{};
    ASSERT_EQ(GetEventParameter(e, kEventParamTextInputReplyPoint, typeQDPoint, nullptr, sizeof reply,
                                nullptr, &reply),
              noErr);
    // The field was placed at 10 and is 24 high, so its bottom is 10 + 24 = 34. Its left edge is
    // at 10.
    EXPECT_EQ(reply.v, 34);
    EXPECT_EQ(reply.h, 10);
    // CreateEvent hands the event to the caller, who has to release it.
    ReleaseEvent(e);
}

TEST_F(TextField, ALongTextScrollsToKeepTheCaretInView)
{
    fField->Activate();
    Type("wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww");
    // The text must be wider than the field's 200, or nothing would scroll and the checks below
    // would mean nothing.
    ASSERT_GT(fField->Width(), 200ul);
    // Scrolled: the field's left edge no longer shows the start of the text.
    Click(1, 12);
    // A click at the left edge falls on a later character, since the start of the text has moved
    // out of sight to the left.
    EXPECT_GT(Selection().first, 0ul);
    Key("", 1); // Home scrolls back
    Click(1, 12);
    EXPECT_EQ(Selection(), std::make_pair(0ul, 0ul));
}

// Pixels of the field's area that differ from its background.
int InkInField(WindowRef window, Zorbine::View& field)
{
    // The copy belongs to this function and is destroyed at the end. When there is no picture the
    // result is -1, which can't be taken for a count.
    cairo_surface_t* image = CarbonCopyWindowImage(window);
    if (!image)
        return -1;
    // Cairo asks for a flush before the pixels are read directly, so that drawing still pending is
    // in them.
    cairo_surface_flush(image);
    // The stride is the length of a row in bytes and can be more than 4 times the width, so rows
    // are stepped by it.
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    // The picture covers the window's structure; find the field in it through screen coordinates.
    Zorbine::Point origin = field.ViewToScreen(Zorbine::Point{0, 0});
    Rect structure;
    GetWindowBounds(window, kWindowStructureRgn, &structure);
    // Negating the structure's corner turns screen positions into picture positions: the corner
    // itself lands on pixel 0, 0.
    const int top = -structure.top, left = -structure.left;
    int ink = 0;
    // The limits are the fixture's field size of 200 x 24, so this holds only for a field that has
    // kept those dimensions.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const uint32_t px = *reinterpret_cast<const uint32_t*>(data + (top + int(origin.y) + y) * stride +
                                                                   (left + int(origin.x) + x) * 4);
            // The mask drops the top byte and compares only the colour. Anything not pure white
            // counts, including the soft edges of letters.
            if ((px & 0xFFFFFF) != 0xFFFFFF)
                ++ink;
        }
    cairo_surface_destroy(image);
    return ink;
}

TEST_F(TextField, DrawsItsTextOverItsBackground)
{
    WindowRef window = FrontWindow();
    ASSERT_NE(window, nullptr);
    // An empty field that isn't being edited shows plain white, with no frame or caret. That makes
    // 0 the base for the counts below.
    EXPECT_EQ(InkInField(window, *fField), 0);
    fField->SetText(U("Hello"));
    // Kept as the measure for the last check, where the same text is drawn with its highlight and
    // must cover more pixels.
    const int text = InkInField(window, *fField);
    EXPECT_GT(text, 0);
    fField->Activate();
    fField->SelectAll();
    EXPECT_GT(InkInField(window, *fField), text); // the highlight
}

// The texts a window's drawing draws, with their inks (in the window picture's pixels).
struct DrawnTexts
{
    struct Text
    {
        std::string utf8;
        CGRect ink;
    };
    // Registers this object's address with the back end, so it must stay where it is until the
    // destructor takes the observer away. The observer is one global setting, so only one of these
    // should exist at a time.
    DrawnTexts() { CarbonSetTextDrawnObserver(&DrawnTexts::Seen, this); }
    ~DrawnTexts() { CarbonSetTextDrawnObserver(nullptr, nullptr); }
    // Static because the back end takes a plain function pointer; the object comes back through
    // refcon.
    static void Seen(const char* utf8, CGRect ink, CGRect, HIViewRef, void* refcon)
    {
        static_cast<DrawnTexts*>(refcon)->fTexts.push_back({utf8, ink});
    }
    std::vector<Text> fTexts;
};

// A name field (77 x 14) not being edited shows a text wider than itself on one line, ending in an
// ellipsis inside its edges, left-aligned or centred (a centred one wrapped its text onto the
// controls below it); while it is edited the whole text is there to edit.
TEST_F(TextField, ANarrowFieldNotBeingEditedShowsALongTextOnOneLineInsideItsEdges)
{
    struct Case
    {
        const char* name;
        Zorbine::TextAlignment alignment;
    };
    const Case cases[] = {{"left", Zorbine::kTextAlignLeft}, {"centred", Zorbine::kTextAlignCenter}};
    const std::string name = "Mic/ABCDEFGHIJKLMNOPQRSTUVWXYZ 1"; // 32 characters
    WindowRef window = FrontWindow();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fField->SetDimensions(77, 14);
        fField->SetFont(Zorbine::kFontBoldCondensedLocalizable, 11);
        fField->SetAlignment(c.alignment);
        fField->SetText(U(name.c_str()));
        Zorbine::Point const origin = fField->ViewToScreen(Zorbine::Point{0, 0});
        Rect structure;
        GetWindowBounds(window, kWindowStructureRgn, &structure);
        // The inks are measured in the window picture, so the field's screen position is made
        // relative to the corner of the window's structure.
        const double left = origin.x - structure.left, top = origin.y - structure.top;
        {
            // The inner block removes the observer before editing starts, so each picture is
            // counted by itself.
            DrawnTexts drawn;
            // The picture itself isn't needed. Taking it makes the window draw, and that is what
            // the observer listens to.
            cairo_surface_destroy(CarbonCopyWindowImage(window));
            ASSERT_EQ(drawn.fTexts.size(), 1u) << "one line";
            CGRect const ink = drawn.fTexts[0].ink;
            // The half pixel on each edge allows for the soft borders of the letters.
            EXPECT_GE(ink.origin.x, left - 0.5);
            EXPECT_LE(ink.origin.x + ink.size.width, left + 77 + 0.5);
            EXPECT_LE(ink.origin.y + ink.size.height, top + 14 + 0.5);
        }
        // The shortening is for display only and must not reach the stored text.
        EXPECT_EQ(Text(), name) << "the text itself is whole";
        fField->Activate();
        {
            DrawnTexts drawn;
            cairo_surface_destroy(CarbonCopyWindowImage(window));
            double widest = 0;
            // The widths are added up, so the check holds even if the text is drawn in several
            // pieces.
            for (auto const& t : drawn.fTexts)
                widest += t.ink.size.width;
            EXPECT_GT(widest, 77) << "being edited, all of it is laid out";
        }
        // Ends editing, so that the next alignment starts with a field that is not being edited.
        fField->Deactivate();
    }
}

} // namespace
