#pragma once
// The pop-up menu buttons of the USB setup panes: the source of a return stream to the computer
// (first and second model), the tap point of that source, and the host buffer multiplier. Each is
// a view and its own menu: the button shows its current item's text and pops the menu up over
// itself when clicked; a choice is told to one listener as (menu, item, value). The button face
// drawn at any width (DoDrawMenuBackground) serves the legacy input-select menu too.
#include "controls/ControlCanvas.h"

#include "UI/DynamicMenu.h"
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>
#include <map>
#include <set>

// The setup panes' menu size, and the rectangle every menu button draws its text in.
constexpr Zorbine::Size kSuperLongMenuLongSize{120, 21};
constexpr Zorbine::Rect kSuperLongMenuStringRect{4, 3, 103, 13};

// The "MenuLong" picture stretched to the view's width: a 5-pixel left cap, a 15-pixel right cap
// and the picture's columns 5 to 65 tiled between them in 60-pixel pieces.
void DoDrawMenuBackground(ControlCanvas& canvas, Zorbine::View const& view, Zorbine::PngImage const* image);

// Offered items are listed in the pop-up menu; withheld ones are left out altogether.
typedef uint32_t eMenuItemState;
constexpr eMenuItemState kMenuItemOffered = 0;
constexpr eMenuItemState kMenuItemWithheld = 2;

// What the four menus share: the button, the listener, the current item value and the item table.
class USBMenuButton : public Zorbine::View, public Zorbine::DynamicMenu
{
public:
    struct MenuItem
    {
        UString text;
        eMenuItemState state = kMenuItemWithheld;
    };

    ~USBMenuButton() override;

    void Resize(Zorbine::Size const& size) { SetDimensions(size); }
    // Replaces any earlier listener; null is allowed.
    void SetMenuItemSelectedListener(Zorbine::MenuItemSelectedListener* listener) { fListener = listener; }
    // Redraws; the menu's check mark follows at the next rebuild (the next click).
    void SetSelection(int value);
    int GetSelection() const { return fSelection; }

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    // Rebuilds the menu and pops it up over the button when it offers a choice.
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    // The button shows the choice and tells the listener, with this menu as the sender.
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    virtual void RebuildMenu();
    void Draw(ControlCanvas& canvas);

    // The table's text of the current selection, whatever its state; empty when the table lacks it.
    UString ShownText() const;
    std::map<int32_t, MenuItem> const& Items() const { return fItems; }

protected:
    USBMenuButton();
    // Appends an item at the end of the table order; a separator goes before it when asked.
    void AddTableItem(char const* key, int32_t value, bool separatorBefore = false);
    // Appends the menu item of a table value, current when it is the selection.
    void AppendTableItem(int32_t value, UString const& text);

    Zorbine::MenuItemSelectedListener* fListener = nullptr;
    int32_t fSelection = 0;
    std::map<int32_t, MenuItem> fItems;
    std::set<int32_t> fSeparatorsBefore;
    Zorbine::PngImage const* fImage; // "MenuLong"
};

// The source of a return stream on the first model: inputs, the five mixes' sides, outputs, focus.
class USBRoutingMenu : public USBMenuButton
{
public:
    USBRoutingMenu();
};

// The same on the second model: its own source numbers and four mixes.
class USBRoutingMenuNPII : public USBMenuButton
{
public:
    USBRoutingMenuNPII();
    void RebuildMenu() override;
    // Appends the item of the value (a value the table lacks gets an empty text entry).
    void AddItem(unsigned long value);
};

// The tap point of a source. PreEffects may be withheld; the others are always offered.
class USBPrePostEffectsRoutingMenu : public USBMenuButton
{
public:
    enum ePrePostItem : int32_t
    {
        kPreEffects = 0,
        kPostEQ = 1,
        kPostCompressor = 2
    };

    USBPrePostEffectsRoutingMenu();
    // Sets an item's state; withholding the selected item moves the selection to PostEQ, without
    // telling the listener.
    void EnableItem(ePrePostItem item, eMenuItemState state);
};

// The host buffer multiplier; the item value is the multiplier.
class HostBufferMultiplierMenu : public USBMenuButton
{
public:
    HostBufferMultiplierMenu();
};
