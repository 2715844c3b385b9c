// The pop-up frame: centring on the console view, the fade of ten ticks in and out and its turns,
// the modal fader, and the push button's press, drag and release cycle and its drawing.
#include "ControlsTestKit.h"

#include "controls/PopupFrame.h"
#include "controls/VideoPopupWindowFader.h"

#include <CoreFoundation/CFRunLoop.h>

#include <chrono>

using namespace ControlsTest;

namespace
{

// A pop-up view that logs when it enters and leaves its parent.
class LoggedFader : public PopupWindowFader
{
public:
    // The log is held by reference, so it must outlive the fader; the tests declare the log first
    // and the pop-up last.
    LoggedFader(Zorbine::View* parent, Zorbine::Size size, Log& log)
        : PopupWindowFader(parent, size), fLog(log)
    {
    }
    // Logs before forwarding, so an entry shows that the fader asked for the placement and at
    // which origin. The base call must stay, since the view would otherwise never get the origin
    // that the tests read back through GetOrigin.
    void PlaceInView(Zorbine::View* parent, Zorbine::Point const& p) override
    {
        fLog.push_back("placed " + Str(p));
        PopupWindowFader::PlaceInView(parent, p);
    }
    // The base fader reaches this override when a fade-out ends, which makes "removed" in the log
    // the sign that the pop-up really left its parent and did not just turn transparent.
    void RemoveFromSuperview() override
    {
        fLog.push_back("removed");
        PopupWindowFader::RemoveFromSuperview();
    }
    // Ticks until the fade stops or the limit is reached; the number of ticks taken.
    int TicksUntilSettled(int limit = 50)
    {
        // Ticks are given by calling the timer callback directly, so the count does not depend on
        // real time or a run loop. A fader already in kShown or kHidden gives 0, and the limit
        // ends the loop for one that never settles, so the test fails on the count instead of
        // hanging.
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

// The modifiers are written into the entry so that a test can tell which event they came from: the
// press passes 0 and the release 4.
struct ButtonLog : OSButtonClient
{
    void OSButtonClicked(OSButton*, unsigned long modifiers) override
    {
        fLog.push_back("clicked " + std::to_string(modifiers));
    }
    Log fLog;
};

} // namespace

// Adds nothing to ControlsFixture; it only gives the tests below their common suite name.
class PopupFrame : public ControlsFixture
{
};

TEST_F(PopupFrame, NumbersAndLayoutConstants)
{
    // The numbers are checked as literals because other code uses them bare, as the console test
    // does with OpenModalPopup(3, ...). There is no 5, so the list must not be closed up when an
    // entry is added.
    EXPECT_EQ(
        (std::vector<ePopupWindow>{0, 1, 2, 3, 4, 6, 7}),
        (std::vector<ePopupWindow>{kCreateNewPopup, kSaveToPopup, kDeletePopup, kLoadHardwarePresetPopup,
                                   kSaveHardwarePresetPopup, kLoadDefaultsPopup, kCommunicationErrorPopup}));
    // Together these two fix the length of the fade: a step of 0.1 needs ten ticks, and ten ticks
    // of 0.03 s take 0.3 s.
    EXPECT_EQ(0.03, kTimeInterval);
    EXPECT_EQ(0.1f, kOpacityStep);
    // Str is given a point here, so each size is packed into one, with width as x and height as y.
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
        // In the positive cases the origin is half the space left over, rounded down, plus one:
        // 1000 - 381 = 619 gives 309 + 1 = 310, and 600 - 184 = 416 gives 208 + 1 = 209. A popup
        // that just fits, 184 in 184, therefore lands at 1. Where the parent is narrower than the
        // pop-up, the result stops at 0 and does not go negative.
        Zorbine::Size parent, popup;
        char const* origin;
    } cases[] = {
        {.parent = {1000, 600}, .popup = SingleItemWindow::kPopupSize, .origin = "310,209"},
        {.parent = {300, 600}, .popup = SingleItemWindow::kPopupSize, .origin = "0,209"},
        {.parent = {1000.9f, 601.5f}, .popup = {381, 185}, .origin = "310,209"}, // whole pixels of the parent
        {.parent = {-5, 184}, .popup = {381, 184}, .origin = "0,1"},
    };
    // CenteredOrigin is static and takes plain sizes, so no view is needed. The parent's size is
    // added to a failure message because the cases have no names.
    for (auto const& c : cases)
        EXPECT_EQ(c.origin, Str(PopupWindowFader::CenteredOrigin(c.parent, c.popup)))
            << Str(Zorbine::Point{c.parent.width, c.parent.height});
}

TEST_F(PopupFrame, FadesInAndOutInTenTicks)
{
    Log log;
    Zorbine::View console;
    // The parent needs its size before Fade, which works out the centred origin from it.
    console.SetDimensions(1000, 600);
    LoggedFader popup(&console, SingleItemWindow::kPopupSize, log);
    EXPECT_EQ(PopupWindowFader::kHidden, popup.GetFadeState());

    // Fade puts the pop-up into its parent at once, before the first tick, so the log already
    // holds the placement while alpha is still to rise.
    popup.Fade();
    EXPECT_EQ((Log{"placed 310,209"}), log);
    EXPECT_EQ("381,184", Str(Zorbine::Point{popup.GetDimensions().width, popup.GetDimensions().height}));
    EXPECT_EQ(10, popup.TicksUntilSettled());
    EXPECT_EQ(PopupWindowFader::kShown, popup.GetFadeState());
    // An exact comparison, although 0.1 has no exact binary form and ten added steps need not give
    // 1. The fader has to land on the end value itself, not merely come close to it.
    EXPECT_EQ(1.0f, popup.GetFadeAlpha());
    popup.DoTimerCallback(); // a tick when fully shown only stops the timer
    EXPECT_EQ(PopupWindowFader::kShown, popup.GetFadeState());
    EXPECT_EQ(1.0f, popup.GetFadeAlpha());

    popup.UnFade();
    EXPECT_EQ(10, popup.TicksUntilSettled());
    EXPECT_EQ(PopupWindowFader::kHidden, popup.GetFadeState());
    EXPECT_EQ(0.0f, popup.GetFadeAlpha());
    // The one removal comes with the end of the fade-out, and the single "placed" shows that the
    // extra tick in the shown state did not place the pop-up again.
    EXPECT_EQ((Log{"placed 310,209", "removed"}), log);

    // Recentred after the console view is resized.
    console.SetDimensions(500, 400);
    // Works on a pop-up that is hidden and out of its parent. The new origin follows from the new
    // size: 500 - 381 = 119 gives 59 + 1 = 60, and 400 - 184 = 216 gives 108 + 1 = 109.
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
        // A steady clock, so a change of the system time can neither cut the wait short nor
        // stretch it. One fade takes about 0.3 s, which leaves a wide margin for a busy machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The fade's timer can fire only while this thread runs its run loop. Slices of 0.01 s
        // bring control back often enough to check the state and the deadline again.
        while (popup.GetFadeState() != state && std::chrono::steady_clock::now() < deadline)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        // ASSERT_EQ returns from the lambda only, so after a failed wait the test still goes on to
        // its next step. It also needs the lambda to return void.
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
    // Four steps of 0.1 bring alpha from 1 down to about 0.6, still well inside the fade-out.
    for (int i = 0; i < 4; ++i)
        popup.DoTimerCallback();
    // Asked back before the fade-out ends: never removed, and up again from where it was.
    popup.Fade();
    // Compared with a tolerance because the four subtractions are rounded. The value is read
    // before any new tick, so it shows that Fade itself leaves alpha alone.
    EXPECT_NEAR(0.6f, popup.GetFadeAlpha(), 1e-5);
    // The way back takes as many ticks as the way down had taken, 0.6 to 1 in four steps. A fade
    // restarted from 0 would take ten.
    EXPECT_EQ(4, popup.TicksUntilSettled());
    EXPECT_EQ(1.0f, popup.GetFadeAlpha());
    // Only removals are counted, so the test leaves open whether the second Fade places the pop-up
    // again.
    EXPECT_EQ(std::count(log.begin(), log.end(), "removed"), 0);

    // Closed while fading in: down from the current alpha.
    popup.UnFade();
    // Runs the fade-out to its end, so that the next Fade starts from alpha 0 and the two ticks
    // after it reach 0.2.
    popup.TicksUntilSettled();
    popup.Fade();
    popup.DoTimerCallback();
    popup.DoTimerCallback();
    popup.UnFade();
    // From 0.2 it takes two steps down to hidden; starting from full alpha would take ten.
    EXPECT_EQ(2, popup.TicksUntilSettled());
    EXPECT_EQ(PopupWindowFader::kHidden, popup.GetFadeState());
}

// ---- The video setup application's fader

// A content view that logs when it is shown, hidden or taken out of its parent.
class FadedContent : public Zorbine::View
{
public:
    // Logs the request before passing it on. The fader calls this in its constructor too, so a
    // test that cares only about later calls has to clear the log first.
    void ShowHide(bool show) override
    {
        fLog.push_back(show ? "shown" : "hidden");
        Zorbine::View::ShowHide(show);
    }
    // Overridden to catch a removal that should not happen: this fader hides its content and
    // leaves it in the parent, so no expected log below holds "removed".
    void RemoveFromSuperview() override
    {
        fLog.push_back("removed");
        Zorbine::View::RemoveFromSuperview();
    }
    Log fLog;
};

// Ticks until the fade stops or the limit is reached; the number of ticks taken.
int TicksUntilSettled(quellmar::PopupWindowFader& fader, int limit = 50)
{
    // The same count as LoggedFader makes, written as a free function because this fader is used
    // directly and not through a logging subclass.
    int ticks = 0;
    while (ticks < limit && (fader.GetFadeState() == quellmar::PopupWindowFader::kFadingIn ||
                             fader.GetFadeState() == quellmar::PopupWindowFader::kFadingOut))
    {
        fader.DoTimerCallback();
        ++ticks;
    }
    return ticks;
}

TEST_F(PopupFrame, TheVideoFaderStartsShownOrHidden)
{
    using Fader = quellmar::PopupWindowFader;
    FadedContent shownContent;
    // Starting shown gives full alpha at once, yet the state is kFadingIn and not kShown. Code
    // that looks at the state straight after construction must expect this.
    Fader shown(&shownContent, true);
    EXPECT_EQ(Fader::kFadingIn, shown.GetFadeState());
    EXPECT_EQ(1.0f, shown.GetFadeAlpha());
    EXPECT_EQ((Log{"shown"}), shownContent.fLog);

    FadedContent hiddenContent;
    // Starting hidden calls ShowHide(false) on the content during construction, which is where the
    // first "hidden" entry in the logs comes from.
    Fader hidden(&hiddenContent, false);
    EXPECT_EQ(Fader::kHidden, hidden.GetFadeState());
    EXPECT_EQ(0.0f, hidden.GetFadeAlpha());
    EXPECT_EQ((Log{"hidden"}), hiddenContent.fLog);
    EXPECT_EQ(&hiddenContent, hidden.GetContent());

    // Without a content view there is nothing to fade in.
    Fader empty(nullptr, false);
    // With a null content Fade must return without changing the state; the later ticks would have
    // no view to work on.
    empty.Fade();
    EXPECT_EQ(Fader::kHidden, empty.GetFadeState());
    EXPECT_EQ(1.0 / 30, Fader::kTimeInterval);
}

TEST_F(PopupFrame, TheVideoFaderFadesInInThreeTicksAndOutInSixteenThenHides)
{
    using Fader = quellmar::PopupWindowFader;
    Zorbine::View page;
    FadedContent content;
    // Placed before the fader hides it, so that the origin checked at the end has gone through
    // hiding, showing and hiding again.
    content.PlaceInView(&page, 20, 30);
    Fader fader(&content, false);
    // Drops the "hidden" entry made by the fader's constructor, leaving only what the fades cause.
    content.fLog.clear();

    fader.Fade();
    EXPECT_EQ((Log{"shown"}), content.fLog);
    EXPECT_EQ(Fader::kFadingIn, fader.GetFadeState());
    EXPECT_EQ(3, TicksUntilSettled(fader)) << "0.1 s at 1/30 s a tick";
    EXPECT_EQ(Fader::kShown, fader.GetFadeState());
    EXPECT_EQ(1.0f, fader.GetFadeAlpha());

    fader.UnFade();
    // Lowered by 1/15 in single precision, alpha is still above 0 after fifteen ticks.
    for (int tick = 1; tick <= 15; ++tick)
    {
        fader.DoTimerCallback();
        // An assertion that ends the test, so a fade that finishes too early is reported once,
        // with its first wrong tick.
        ASSERT_EQ(Fader::kFadingOut, fader.GetFadeState()) << "tick " << tick;
    }
    // In exact arithmetic fifteen steps of 1/15 would end at 0. What is left here is only
    // rounding, so the count of sixteen depends on alpha and its step being floats.
    EXPECT_GT(fader.GetFadeAlpha(), 0.0f);
    fader.DoTimerCallback();
    EXPECT_EQ(Fader::kHidden, fader.GetFadeState());
    EXPECT_EQ(0.0f, fader.GetFadeAlpha());
    // Hidden, not taken out of its parent: it keeps its place.
    EXPECT_EQ((Log{"shown", "hidden"}), content.fLog);
    EXPECT_EQ("20,30", Str(content.GetOrigin()));
}

TEST_F(PopupFrame, TheVideoFaderShowsAndHidesOnlyWhenThatChangesSomething)
{
    using Fader = quellmar::PopupWindowFader;
    struct Case
    {
        char const* name;
        int ticksBefore; // of a fade-in from hidden; -1 fades in and out to hidden again
        // Starts a fade-out and gives it one tick before the request. It makes sense only after
        // three ticks of fade-in, when the content is fully shown; rows that leave it out get
        // false.
        bool unfadeFirst;
        bool show;
        Fader::FadeState after;
    };
    const Case cases[] = {
        {.name = "show when hidden fades in", .ticksBefore = 0, .show = true, .after = Fader::kFadingIn},
        {.name = "hide when hidden does nothing", .ticksBefore = 0, .show = false, .after = Fader::kHidden},
        {.name = "hide while fading in fades out",
         .ticksBefore = 1,
         .show = false,
         .after = Fader::kFadingOut},
        {.name = "show while fading in does nothing",
         .ticksBefore = 1,
         .show = true,
         .after = Fader::kFadingIn},
        {.name = "hide when shown fades out", .ticksBefore = 3, .show = false, .after = Fader::kFadingOut},
        {.name = "show when shown does nothing", .ticksBefore = 3, .show = true, .after = Fader::kShown},
        {.name = "show while fading out fades in",
         .ticksBefore = 3,
         .unfadeFirst = true,
         .show = true,
         .after = Fader::kFadingIn},
        {.name = "hide while fading out does nothing",
         .ticksBefore = 3,
         .unfadeFirst = true,
         .show = false,
         .after = Fader::kFadingOut},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FadedContent content;
        Fader fader(&content, false);
        if (c.ticksBefore > 0)
        {
            // One tick leaves the fader in the middle of its fade-in, at about a third, and three
            // bring it to kShown. With 0 this block is skipped and the fader stays hidden, as
            // constructed.
            fader.Fade();
            for (int i = 0; i < c.ticksBefore; ++i)
                fader.DoTimerCallback();
        }
        if (c.unfadeFirst)
        {
            fader.UnFade();
            fader.DoTimerCallback();
        }
        // Read just before the request so that the two values can be compared exactly. The run
        // loop is not running here, so no timer tick can come between them.
        const float alpha = fader.GetFadeAlpha();
        fader.ShowHideWithFade(c.show);
        EXPECT_EQ(c.after, fader.GetFadeState());
        EXPECT_EQ(alpha, fader.GetFadeAlpha()) << "a request turns the fade, it never jumps";
    }
}

TEST_F(PopupFrame, TheVideoFadersTimerRunsOnTheMainLoop)
{
    using Fader = quellmar::PopupWindowFader;
    FadedContent content;
    Fader fader(&content, false);
    auto runUntil = [&](Fader::FadeState state, char const* what)
    {
        // At 1/30 s a tick the fade-in takes about 0.1 s and the fade-out about 0.5 s, far below
        // this deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fader.GetFadeState() != state && std::chrono::steady_clock::now() < deadline)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        ASSERT_EQ(state, fader.GetFadeState()) << "waited 20 s for the content to be " << what;
    };
    fader.ShowHideWithFade(true);
    runUntil(Fader::kShown, "fully shown");
    fader.ShowHideWithFade(false);
    runUntil(Fader::kHidden, "hidden");
    // The first "hidden" comes from construction; the other two entries come from the two
    // requests, the last one only when the fade-out has ended.
    EXPECT_EQ((Log{"hidden", "shown", "hidden"}), content.fLog);
}

TEST_F(PopupFrame, ModalFaderCoversItsParent)
{
    // Without a parent there is no area to cover, so Fade has to leave the fader inactive.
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
    // Unlike the pop-ups, this fader has no steps: it is active right after Fade and inactive
    // right after UnFade, without a tick in between.
    EXPECT_TRUE(fader.IsActive());
    EXPECT_EQ("0,0,1000,600", Str(fader.GetRect()));
    RecordingCanvas canvas;
    fader.Draw(canvas);
    EXPECT_EQ((Log{"fill 0,0,1000,600 0/0/0/0.7"}), canvas.fOps);
    // It takes clicks, being laid over the whole console, but not the key focus, which leaves keys
    // to the pop-up.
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
        // Enabled unless a row says otherwise, so only the disabled case has to name it.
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
        // A new button and client for each case, so that no pressed state or log entry carries
        // over from the one before.
        OSButtonPopupOK button;
        ButtonLog client;
        button.SetClient(&client);
        button.SetEnable(c.enabled);
        for (char const* s = c.steps; *s != 0; ++s)
        {
            // The two drag points mark the right edge: x 66 still counts as inside and x 67 as
            // outside.
            if (*s == 'c')
                button.DoClick(Zorbine::Point{3, 3}, 0, false);
            else if (*s == 'i')
                button.DoTrack(Zorbine::Point{66, 29}, 0); // the far corner is inside
            else if (*s == 'o')
                button.DoTrack(Zorbine::Point{67, 10}, 0);
            else
                button.DoMouseUp(4);
        }
        // The press passes modifiers 0 and the release 4, so "clicked 4" also shows that the
        // client gets those of the release.
        EXPECT_EQ(c.expect, client.fLog);
        // Every sequence ends with a release, which must clear the press even when it reports no
        // click, as in "cou".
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
    // There is no release after this click, so the button is still pressed when it is drawn next.
    button.DoClick(Zorbine::Point{1, 1}, 0, false);
    RecordingCanvas pressed;
    button.Draw(pressed);
    // The whole sprite is drawn shifted so that the wanted cell lies at the button's origin; the
    // pressed cell starts 29 lower, hence y -29.
    EXPECT_EQ((Log{"image PopupButtons 0,-29", "text [Cancel] 7,6,52,14 align2"}), pressed.fOps);

    OSButton talkback(GetSkinImage(kPopupButtons), kTalkbackPopupButtonSize, kTalkbackPopupButtonPlacement);
    talkback.SetText(UString("TB", UString::kUTF8Encoding));
    // Disabled drawing uses the normal cell and caption place and differs only in the alpha of 0.6
    // set beforehand.
    talkback.SetEnable(false);
    RecordingCanvas disabled;
    talkback.Draw(disabled);
    EXPECT_EQ((Log{"alpha 0.6", "image PopupButtons 0,0", "text [TB] 2,5,57,11 align2"}), disabled.fOps);
    // Must come before the click, because a disabled button ignores it and would be drawn
    // unpressed. Here the pressed cell lies beside the normal one, hence x -61, and the caption
    // moves down by 1.
    talkback.SetEnable(true);
    talkback.DoClick(Zorbine::Point{1, 1}, 0, false);
    RecordingCanvas talkbackPressed;
    talkback.Draw(talkbackPressed);
    EXPECT_EQ((Log{"image PopupButtons -61,0", "text [TB] 2,6,57,11 align2"}), talkbackPressed.fOps);
}
