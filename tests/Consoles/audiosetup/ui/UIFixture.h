// What the menu, field and tooltip tests share: the offscreen platform, the test's own sound
// system, the registered classes, and the menu commands routed to the menus as the application
// routes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"
#include "FakeSoundSystem.h"
#include "ui/DynamicMenu.h"
#include "ui/UIClasses.h"

namespace uitest
{
std::string Text(CFStringRef s);

inline std::string ItemText(MenuRef menu, MenuItemIndex item)
{
    CFStringRef s = nullptr;
    if (CopyMenuItemTextAsCFString(menu, item, &s) != noErr)
        return "(no item)";
    std::string t = Text(s);
    if (s)
        CFRelease(s);
    return t;
}

inline std::vector<std::string> ItemTexts(MenuRef menu)
{
    std::vector<std::string> texts;
    for (MenuItemIndex i = 1, n = CountMenuItems(menu); i <= n; ++i)
        texts.push_back(ItemText(menu, i));
    return texts;
}

// The 1-based items carrying a check mark.
inline std::vector<int> Checked(MenuRef menu)
{
    std::vector<int> items;
    for (MenuItemIndex i = 1, n = CountMenuItems(menu); i <= n; ++i)
    {
        UInt16 mark = 0;
        GetItemMark(menu, i, &mark);
        if (mark)
            items.push_back(i);
    }
    return items;
}

class UIFixture : public fake::ListFixture
{
protected:
    void SetUp() override
    {
        fake::ListFixture::SetUp();
        ASSERT_TRUE(CarbonBackendSelect(Backend()));
        RegisterAudioSetupClasses();
        const EventTypeSpec types[] = {{kEventClassCommand, kEventCommandProcess}};
        InstallEventHandler(GetApplicationEventTarget(), OnCommand, 1, types, this, &fHandler);
    }
    void TearDown() override
    {
        RemoveEventHandler(fHandler);
        EXPECT_EQ(DynamicMenu::sCmdIDPool.NumFreeIDs(), 1024u) << "every command id is back in the pool";
        fake::ListFixture::TearDown();
    }
    // Offscreen unless a test needs the display (the back end is chosen once per process).
    virtual CarbonBackendKind Backend() const { return kCarbonBackendOffscreen; }
    // The application's command handler: the menus first, then the next handler.
    static OSStatus OnCommand(EventHandlerCallRef, EventRef e, void* data)
    {
        HICommand command{};
        GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command);
        static_cast<UIFixture*>(data)->fCommands.push_back(command.commandID);
        return DynamicMenu::DoMenuCommand(command) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    }

    EventHandlerRef fHandler = nullptr;
    std::vector<UInt32> fCommands;
};
} // namespace uitest
