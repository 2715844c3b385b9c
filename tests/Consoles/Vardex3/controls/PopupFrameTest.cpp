// The pop-up frame: centring on the console view, the fade of ten ticks in and out and its turns,
// the modal fader, and the push button's press, drag and release cycle and its drawing.
#include "ControlsTestKit.h"

#include "controls/PopupFrame.h"

#include <CoreFoundation/CFRunLoop.h>

#include <chrono>

using namespace ControlsTest;

namespace
{

// A pop-up view that logs when it enters and leaves its parent.
class LoggedFader : public PopupWindowFader
{
public:
    LoggedFader(Zorbine::View* parent, Zorbine::Size size, Log& log)
        : PopupWindowFader(parent, size), fLog(log)
    {
    }
    void PlaceInView(Zorbine::View* parent, Zorbine::Point const& p) override
    {
        fLog.push_back("placed " + Str(p));
        PopupWindowFader::PlaceInView(parent, p);
    }
    void RemoveFromSuperview() override
    {
        fLog.push_back("removed");
        PopupWindowFader::RemoveFromSuperview();
    }
    // Ticks until the fade stops or the limit is reached; the number of ticks taken.
    int TicksUntilSettled(int limit = 50)
    {
        int ticks = 0;
        while (ticks < limit && (GetFadeState() == kFadingIn || GetFadeState() == kFadingOut))
        {
            DoTimerCallback();
            ++ticks;
        }
        return ticks;
    }
    Log& fLog;
};

struct ButtonLog : OSButtonClient
{
    void OSButtonClicked(OSButton*, unsigned long modifiers) override
    {
        fLog.push_back("clicked " + std::to_string(modifiers));
    }
    Log fLog;
};

} // namespace

class PopupFrame : public ControlsFixture
{
};

TEST_F(PopupFrame, NumbersAndLayoutConstants)
{
    EXPECT_EQ(
        (std::vector<ePopupWindow>{0, 1, 2, 3, 4, 6, 7}),
        (std::vector<ePopupWindow>{kCreateNewPopup, kSaveToPopup, kDeletePopup, kLoadHardwarePresetPopup,
                                   kSaveHardwarePresetPopup, kLoadDefaultsPopup, kCommunicationErrorPopup}));
    EXPECT_EQ(0.03, kTimeInterval);
    EXPECT_EQ(0.1f, kOpacityStep);
    EXPECT_EQ("381,184",
              Str(Zorbine::Point{SingleItemWindow::kPopupSize.width, SingleItemWindow::kPopupSize.height}));
    EXPECT_EQ("381,235",
              Str(Zorbine::Point{TwoItemWindow::kPopupSize.width, TwoItemWindow::kPopupSize.height}));
    EXPECT_EQ("285,127", Str(SingleItemWindow::kOKButtonOffset));
    EXPECT_EQ("222,177", Str(TwoItemWindow::kCancelButtonOffset));
    EXPECT_EQ("33,123,324,11", Str(TwoItemWindow::kPopupMenuTitleRect));
    EXPECT_EQ("8,7,52,14", Str(kPopupButtonPlacementGray.captionPressed));
    EXPECT_EQ("61,0,61,24", Str(kTalkbackPopupButtonPlacement.pressed));
}

TEST_F(PopupFrame, CentringOnTheConsoleView)
{
    const struct
    {
        Zorbine::Size parent, popup;
        char const* origin;
    } cases[] = {
        {.parent = {1000, 600}, .popup = SingleItemWindow::kPopupSize, .origin = "310,209"},
        {.parent = {300, 600}, .popup = SingleItemWindow::kPopupSize, .origin = "0,209"},
        {.parent = {1000.9f, 601.5f}, .popup = {381, 185}, .origin = "310,209"}, // whole pixels of the parent
        {.parent = {-5, 184}, .popup = {381, 184}, .origin = "0,1"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.origin, Str(PopupWindowFader::CenteredOrigin(c.parent, c.popup)))
            << Str(Zorbine::Point{c.parent.width, c.parent.height});
}

TEST_F(PopupFrame, FadesInAndOutInTenTicks)
{
    Log log;
    Zorbine::View console;
    console.SetDimensions(1000, 600);
    LoggedFader popup(&console, SingleItemWindow::kPopupSize, log);
    EXPECT_EQ(PopupWindowFader::kHidden, popup.GetFadeState());

    popup.Fade();
    EXPECT_EQ((Log{"placed 310,209"}), log);
    EXPECT_EQ("381,184", Str(Zorbine::Point{popup.GetDimensions().width, popup.GetDimensions().height}));
    EXPECT_EQ(10, popup.TicksUntilSettled());
    EXPECT_EQ(PopupWindowFader::kShown, popup.GetFadeState());
    EXPECT_EQ(1.0f, popup.GetFadeAlpha());
    popup.DoTimerCallback(); // a tick when fully shown only stops the timer
    EXPECT_EQ(PopupWindowFader::kShown, popup.GetFadeState());
    EXPECT_EQ(1.0f, popup.GetFadeAlpha());

    popup.UnFade();
    EXPECT_EQ(10, popup.TicksUntilSettled());
    EXPECT_EQ(PopupWindowFader::kHidden, popup.GetFadeState());
    EXPECT_EQ(0.0f, popup.GetFadeAlpha());
    EXPECT_EQ((Log{"placed 310,209", "removed"}), log);

    // Recentred after the console view is resized.
    console.SetDimensions(500, 400);
    popup.ReCenter();
    EXPECT_EQ("60,109", Str(popup.GetOrigin()));
}

TEST_F(PopupFrame, TheMainLoopTimerRunsTheFade)
{
    Log log;
    Zorbine::View console;
    console.SetDimensions(1000, 600);
    LoggedFader popup(&console, SingleItemWindow::kPopupSize, log);
    // Runs the main loop until the fade settles; fails naming the state it waited for.
    auto runUntil = [&](PopupWindowFader::FadeState state, char const* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (popup.GetFadeState() != state && std::chrono::steady_clock::now() < deadline)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        ASSERT_EQ(state, popup.GetFadeState()) << "waited 20 s for the pop-up to be " << what;
    };
    popup.Fade();
    runUntil(PopupWindowFader::kShown, "fully shown");
    popup.UnFade();
    runUntil(PopupWindowFader::kHidden, "hidden");
    EXPECT_EQ((Log{"placed 310,209", "removed"}), log);
}

TEST_F(PopupFrame, FadeTurnsBackFromItsCurrentAlpha)
{
    Log log;
    Zorbine::View console;
    console.SetDimensions(1000, 600);
    LoggedFader popup(&console, SingleItemWindow::kPopupSize, log);
    popup.Fade();
    popup.TicksUntilSettled();
    popup.UnFade();
    for (int i = 0; i < 4; ++i)
        popup.DoTimerCallback();
    // Asked back before the fade-out ends: never removed, and up again from where it was.
    popup.Fade();
    EXPECT_NEAR(0.6f, popup.GetFadeAlpha(), 1e-5);
    EXPECT_EQ(4, popup.TicksUntilSettled());
    EXPECT_EQ(1.0f, popup.GetFadeAlpha());
    EXPECT_EQ(std::count(log.begin(), log.end(), "removed"), 0);

    // Closed while fading in: down from the current alpha.
    popup.UnFade();
    popup.TicksUntilSettled();
    popup.Fade();
    popup.DoTimerCallback();
    popup.DoTimerCallback();
    popup.UnFade();
    EXPECT_EQ(2, popup.TicksUntilSettled());
    EXPECT_EQ(PopupWindowFader::kHidden, popup.GetFadeState());
}

TEST_F(PopupFrame, ModalFaderCoversItsParent)
{
    ModalFader orphan(nullptr);
    orphan.Fade();
    EXPECT_FALSE(orphan.IsActive());

    Zorbine::View console;
    console.SetDimensions(1000, 600);
    ModalFader fader(&console);
    RecordingCanvas idle;
    fader.Draw(idle);
    EXPECT_TRUE(idle.fOps.empty());
    fader.Fade();
    EXPECT_TRUE(fader.IsActive());
    EXPECT_EQ("0,0,1000,600", Str(fader.GetRect()));
    RecordingCanvas canvas;
    fader.Draw(canvas);
    EXPECT_EQ((Log{"fill 0,0,1000,600 0/0/0/0.7"}), canvas.fOps);
    EXPECT_TRUE(fader.SupportsFeature(Zorbine::View::kViewFeatureClicks));
    EXPECT_FALSE(fader.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    fader.UnFade();
    EXPECT_FALSE(fader.IsActive());
}

TEST_F(PopupFrame, ButtonReportsAReleaseOverItself)
{
    // Steps: c click, i drag inside, o drag outside, u release (modifiers 4).
    struct Case
    {
        char const* name;
        char const* steps;
        bool enabled = true;
        Log expect;
    };
    const std::vector<Case> cases = {
        {.name = "press and release", .steps = "cu", .expect = {"clicked 4"}},
        {.name = "dragged off and released", .steps = "cou", .expect = {}},
        {.name = "dragged off and back", .steps = "coiu", .expect = {"clicked 4"}},
        {.name = "a release without a press", .steps = "u", .expect = {}},
        {.name = "disabled", .steps = "ciu", .enabled = false, .expect = {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        OSButtonPopupOK button;
        ButtonLog client;
        button.SetClient(&client);
        button.SetEnable(c.enabled);
        for (char const* s = c.steps; *s != 0; ++s)
        {
            if (*s == 'c')
                button.DoClick(Zorbine::Point{3, 3}, 0, false);
            else if (*s == 'i')
                button.DoTrack(Zorbine::Point{66, 29}, 0); // the far corner is inside
            else if (*s == 'o')
                button.DoTrack(Zorbine::Point{67, 10}, 0);
            else
                button.DoMouseUp(4);
        }
        EXPECT_EQ(c.expect, client.fLog);
        EXPECT_FALSE(button.IsPressed());
    }
}

TEST_F(PopupFrame, ButtonDrawsItsCellAndCaption)
{
    OSButtonPopupCancel button;
    RecordingCanvas plain;
    button.Draw(plain);
    EXPECT_EQ((Log{"image PopupButtons 0,0"}), plain.fOps) << "an empty caption draws only the picture";

    button.SetText(UString("Cancel", UString::kUTF8Encoding));
    button.DoClick(Zorbine::Point{1, 1}, 0, false);
    RecordingCanvas pressed;
    button.Draw(pressed);
    EXPECT_EQ((Log{"image PopupButtons 0,-29", "text [Cancel] 7,6,52,14 align2"}), pressed.fOps);

    OSButton talkback(GetSkinImage(kPopupButtons), kTalkbackPopupButtonSize, kTalkbackPopupButtonPlacement);
    talkback.SetText(UString("TB", UString::kUTF8Encoding));
    talkback.SetEnable(false);
    RecordingCanvas disabled;
    talkback.Draw(disabled);
    EXPECT_EQ((Log{"alpha 0.6", "image PopupButtons 0,0", "text [TB] 2,5,57,11 align2"}), disabled.fOps);
    talkback.SetEnable(true);
    talkback.DoClick(Zorbine::Point{1, 1}, 0, false);
    RecordingCanvas talkbackPressed;
    talkback.Draw(talkbackPressed);
    EXPECT_EQ((Log{"image PopupButtons -61,0", "text [TB] 2,6,57,11 align2"}), talkbackPressed.fOps);
}
