// A smoke run on a real display: the dock menu built over the device access layer goes into the
// real menu bar of a real window (its submenus opened by reference), a choice in a submenu reaches
// the device through the application's command handler, and a tip near the display's bottom edge
// is placed above its pane on the real screen's bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "PowerPlant/LEventDispatcher.h"
#include "PowerPlant/URegistrar.h"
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
} // namespace
