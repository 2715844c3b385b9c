#pragma once
// Menus built at run time: pop-ups, submenus and the dock menu. Each item carries a text and a
// caller value; a choice is told to the listeners as (menu, item, value).
#include "ChainOfCommand.h"
#include "OSMenuHandle.h"

#include <vector>

namespace Zorbine
{

class DynamicMenu;

class MenuItemSelectedListener
{
public:
    virtual ~MenuItemSelectedListener() = default;
    virtual void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) = 0;
};

class DynamicMenu : public RequestHandler, public MenuItemSelectedListener
{
public:
    enum Mode : int
    {
        kCurrentItemMode = 0, // one current item, shown by a check mark
        kCheckMarksMode = 1   // check marks set freely
    };

    static constexpr unsigned long kSeparatorValue = 0xDEADF00D;

    DynamicMenu();
    ~DynamicMenu() override;

    unsigned short AppendItem(UString const& text, unsigned long value);
    void AppendSeparator();
    void AppendSubMenu(UString const& text, DynamicMenu* sub);

    unsigned short GetNumItems() const;
    unsigned long GetItemValue(unsigned short item) const;
    unsigned short GetItemByValue(unsigned long value) const;

    void SetMode(Mode mode) { fMode = mode; }
    Mode GetMode() const { return fMode; }
    void SetCurrentItem(unsigned short item);
    void SetCurrentItemByValue(unsigned long value);
    short GetCurrentItem() const { return fCurrentItem; }
    unsigned long GetCurrentValue() const { return fCurrentValue; }
    void SetItemCheckMark(unsigned short item, bool checked);
    void EnableItem(unsigned short item, bool enabled);
    // The first item with the value; nothing when there is none.
    void EnableItemByValue(unsigned long value, bool enabled);
    // The current item's text; empty in check-mark mode, without a current item, or past the last.
    UString GetCurrentItemStr();
    UString GetItemStr(unsigned short item);

    void AddMenuItemSelectedListener(MenuItemSelectedListener* listener);
    void RemoveMenuItemSelectedListener(MenuItemSelectedListener* listener);
    void BroadcastItemSelected(unsigned short item, unsigned long value);

    void Clear();
    void PopupSelect(long x, long y);

    OSMenuHandle& GetMenu() { return fMenu; }

    bool CanHandle(CommandSpecifier const& spec) override;
    bool HandleCommand(CommandSpecifier const& spec) override;
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

    static CommandIDPool sCmdIDPool;

private:
    unsigned short FindItem(CommandSpecifier const& spec) const;

    OSMenuHandle fMenu;
    std::vector<DynamicMenu*> fSubMenus;
    std::vector<MenuItemSelectedListener*> fListeners;
    short fCurrentItem;
    unsigned long fCurrentValue;
    Mode fMode;
};

} // namespace Zorbine
