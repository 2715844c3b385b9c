// A smoke run on a real display: the dock menu built over the device access layer goes into the
// real menu bar of a real window (its submenus opened by reference), a choice in a submenu reaches
// the device through the application's command handler, and a tip near the display's bottom edge
// is placed above its pane on the real screen's bounds. On an X server of the test's own, a field's
// tip comes up on the display when the real mouse rests on the field.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "PowerPlant/LEventDispatcher.h"
#include "PowerPlant/URegistrar.h"
#include "OwnXServer.h"
#include "UIFixture.h"
#include "ui/SettingsMenus.h"
#include "ui/Tooltips.h"

namespace uitest
{
std::string Text(CFStringRef s)
{
    char buffer[512] = "";
    if (s)
        CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}
} // namespace uitest

namespace
{
using namespace uitest;

// Runs the event loop until the condition holds, at most about ten seconds.
template <class Fn> bool RunUntil(Fn&& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        RunCurrentEventLoop(0.05);
    return done();
}

class GuiSmoke : public UIFixture
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        setenv("NO_AT_BRIDGE", "1", 0);
        UIFixture::SetUp();
    }
    void TearDown() override
    {
        if (!IsSkipped())
            UIFixture::TearDown();
    }
    CarbonBackendKind Backend() const override { return kCarbonBackendGtk; }
};

TEST_F(GuiSmoke, DockMenuInTheRealMenuBarAndATipOnTheRealScreen)
{
    fake::Device& d = AddDevice(1, "Karvo");
    d.formatRates = {44100, 48000, 96000};
    Start();

    Rect content{100, 100, 300, 400};
    WindowRef w = nullptr;
    ASSERT_EQ(noErr, CreateNewWindow(kDocumentWindowClass, kWindowStandardHandlerAttribute, &content, &w));
    ShowWindow(w);
    auto dock = std::make_unique<FWDockMenu>();
    dock->RebuildMenus();
    SetMenuTitleWithCFString(dock->GetMenuRef(), CFSTR("Devices"));
    InsertMenu(dock->GetMenuRef(), 0);
    DrawMenuBar();
    RunUntil([] { return false; }); // let the real bar be built and drawn
    DynamicMenu* rates = dock->GetSubMenus()[0];
    EXPECT_EQ(CarbonMenuChooseItem(rates->GetMenuRef(), 3), noErr);
    EXPECT_EQ(d.rate, 96000);
    DeleteMenu(GetMenuID(dock->GetMenuRef()));
    dock.reset();

    // The class library's screen is the display's.
    const Rect screen = UScreens::GetScreens().front();
    ASSERT_GT(screen.bottom, 100);
    const unsigned char text[] = {3, 'T', 'i', 'p'};
    const RGBColor c{65535, 65535, 52428};
    UTooltip::ShowTooltip(Rect{short(screen.bottom - 10), 200, short(screen.bottom - 2), 260}, 0, text, c, c,
                          c);
    Rect b;
    UTooltip::GetWindow()->GetGlobalBounds(b);
    EXPECT_EQ(b.bottom, screen.bottom - 10 - 3) << "above the pane, 3 pixels from its top";
    UTooltip::DestroyTooltip();
    DisposeWindow(w);
}

// The tip of a field on an X server of the test's own, with the real pointer moved by xdotool.
class TipOnDisplay : public UIFixture
{
protected:
    void SetUp() override
    {
        if (!testsupport::OwnXServer::Available())
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/deps.sh installs them)";
        fDisplay = std::make_unique<testsupport::OwnXServer>();
        ASSERT_EQ(fDisplay->Failure(), "");
        setenv("NO_AT_BRIDGE", "1", 0);
        UIFixture::SetUp();
    }
    void TearDown() override
    {
        if (!IsSkipped())
            UIFixture::TearDown();
        fDisplay.reset();
    }
    CarbonBackendKind Backend() const override { return kCarbonBackendGtk; }
    // Turns the class library's event loop (as the application does) until the condition holds,
    // at most about twenty seconds.
    template <class Fn> static bool TurnUntil(Fn&& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            LEventDispatcher::ProcessNextEvent(LEventDispatcher::TakePlatformEvent);
        return done();
    }
    static void MoveMouseTo(Point global)
    {
        testsupport::OwnXServer::Output("xdotool mousemove " + std::to_string(global.h) + " " +
                                        std::to_string(global.v));
    }
    // The shown X windows of exactly that size, as xdotool finds them.
    static int ShownWindowsSized(int width, int height)
    {
        std::istringstream list(
            testsupport::OwnXServer::Output("xdotool search --onlyvisible --name '' 2>/dev/null"));
        int found = 0;
        for (std::string id; list >> id;)
        {
            const std::string shape =
                testsupport::OwnXServer::Output("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
            if (shape.find("WIDTH=" + std::to_string(width) + "\n") != std::string::npos &&
                shape.find("HEIGHT=" + std::to_string(height)) != std::string::npos)
                ++found;
        }
        return found;
    }
    std::unique_ptr<testsupport::OwnXServer> fDisplay;
};

TEST_F(TipOnDisplay, AFieldsTipComesUpOnTheDisplayWhenTheMouseRestsOnIt)
{
    const char* const layout = R"('wind' id=1 title="Tips" left=200 top=200 width=300 height=120 visible=1
  'NMBX' id=10 left=20 top=20 width=60 height=20 visible=1 enabled=1 message=1000 text="64" maxChars=8
    'Tatc' message=0 executeHost=1 traits=0 text="MIDI channel" delay=30 background=65535,65535,52428 light=65535,65535,65535 dark=30000,30000,30000
  'capt' id=13 left=20 top=70 width=120 height=20 visible=1 enabled=1 text="No tip"
)";
    std::unique_ptr<LWindow> window = UReanimator::CreateWindow(layout, nullptr);
    window->Select();
    LTooltipMouseTracker tracker;
    tracker.StartIdling();
    // Up on the display (mapped by the X server), so that the mouse moving over it reaches it.
    ASSERT_TRUE(TurnUntil(
        []
        {
            return !testsupport::OwnXServer::Output(
                        "xdotool search --onlyvisible --name '^Tips$' 2>/dev/null")
                        .empty();
        }))
        << "the window did not come up";
    // The mouse rests on the field, then on the caption below it.
    Rect field;
    window->FindPaneByID(10)->CalcPortFrameRect(field);
    Point at{SInt16(field.top + 5), SInt16(field.left + 5)};
    window->PortToGlobalPoint(at);
    MoveMouseTo(at);
    const auto tipUp = [] { return UTooltip::GetWindow() && UTooltip::GetWindow()->IsWindowVisible(); };
    ASSERT_TRUE(TurnUntil(tipUp)) << "no tip came up for the field under the mouse";
    EXPECT_EQ(UTooltip::GetWindow()->GetText(), "MIDI channel");
    Rect tip;
    UTooltip::GetWindow()->GetGlobalBounds(tip);
    EXPECT_EQ(tip.top, at.v - 5 + (field.bottom - field.top) + 3) << "3 pixels under the field";
    // The tip's window is on the display, at its size.
    EXPECT_TRUE(TurnUntil([&] { return ShownWindowsSized(tip.right - tip.left, tip.bottom - tip.top) == 1; }))
        << "no window of the tip's size on the display";

    Rect caption;
    window->FindPaneByID(13)->CalcPortFrameRect(caption);
    Point away{SInt16(caption.top + 5), SInt16(caption.left + 5)};
    window->PortToGlobalPoint(away);
    MoveMouseTo(away);
    EXPECT_TRUE(TurnUntil([&] { return !tipUp(); })) << "the tip stayed up after the mouse left the field";
    tracker.StopIdling();
    window.reset();
}
} // namespace
