#pragma once
// The pop-up menus of the video setup application's consoles: the skinned menu with its two skins
// (PCI card console, FireWire interface console), the blue menu and the two-part menu.
#include "UI/DynamicMenu.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <memory>
#include <vector>

namespace Zorbine
{

class PagePopupMenuView;

// One repeat of the middle of the PCI menu picture: drawn clipped to (x, 16, width, h) with the
// picture at x - 10.
struct MenuSlice
{
    float x;
    float width;
    friend bool operator==(MenuSlice const&, MenuSlice const&) = default;
};
// The repeats that fill a PCI menu of the view width from a picture of the image width (10 pixels
// of left end and 25 of right end); none when the picture has no middle (35 pixels or narrower).
std::vector<MenuSlice> PCIMenuMiddleSlices(float viewWidth, float imageWidth);

class PopupMenuSkin
{
public:
    virtual ~PopupMenuSkin() = default;
    virtual void CalculateDimensions(PagePopupMenuView* view) = 0;
    virtual void DoDraw(PagePopupMenuView* view, DrawingContext& context) = 0;
    virtual RGBAColor GetDefaultTextColor() = 0;
    virtual FontID GetDefaultTextFont() = 0;
};

class PCIPopupMenuSkin : public PopupMenuSkin
{
public:
    PCIPopupMenuSkin(UString const& title, float width);
    void CalculateDimensions(PagePopupMenuView* view) override;
    void DoDraw(PagePopupMenuView* view, DrawingContext& context) override;
    RGBAColor GetDefaultTextColor() override;
    FontID GetDefaultTextFont() override;

private:
    PngImage const* fImage;
    UString fTitle;
    float fWidth;
};

class FireWirePopupMenuSkin : public PopupMenuSkin
{
public:
    FireWirePopupMenuSkin(UString const& title, float minWidth);
    void CalculateDimensions(PagePopupMenuView* view) override;
    void DoDraw(PagePopupMenuView* view, DrawingContext& context) override;
    RGBAColor GetDefaultTextColor() override;
    FontID GetDefaultTextFont() override;

private:
    PngImage const* fMiddle;
    PngImage const* fLeft;
    PngImage const* fRight;
    UString fTitle;
    float fMinWidth;
};

class PagePopupMenuView : public View, public DynamicMenu
{
public:
    PagePopupMenuView(View* parent, float x, float y, std::unique_ptr<PopupMenuSkin> skin);
    PagePopupMenuView(View* parent, UString const& title, float x, float y, float minWidth);
    PagePopupMenuView(View* parent, UString const& title, float x, float y);
    ~PagePopupMenuView() override;

    virtual void CalculateDimensions();
    virtual UString GetCurrentItemString();
    virtual RGBAColor GetTextColor();
    virtual FontID GetTextFont();
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    // Where the last click popped the menu up (screen coordinates); for checks.
    bool DidPopUp() const { return fPoppedUp; }

private:
    std::unique_ptr<PopupMenuSkin> fSkin;
    bool fPoppedUp = false;
};

class BluePopupMenuView : public View, public DynamicMenu
{
public:
    BluePopupMenuView(View* parent, float x, float y, float width);
    ~BluePopupMenuView() override;
    void EnablePopup(bool enable);
    // Whether the pull arrow is shown and a click pops the menu up.
    bool CanPopUp();
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;

private:
    PngImage const* fMiddle;
    PngImage const* fLeft;
    PngImage const* fRight;
    bool fPopupEnabled = true;
};

class MultiMenuView : public View, public DynamicMenu
{
public:
    MultiMenuView(View* parent, float x, float y, float width);
    ~MultiMenuView() override;
    void EnablePopup(bool enable);
    void AddMenu(DynamicMenu* menu, UString const& title, unsigned long value);
    void RemoveAllMenus();
    unsigned long NumSubMenus() const { return fMenus.size(); }
    DynamicMenu* GetCurrentSubMenu();
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;

private:
    PngImage const* fMiddle;
    PngImage const* fLeft;
    PngImage const* fRight;
    bool fPopupEnabled = true;
    std::vector<DynamicMenu*> fMenus; // not owned
};

} // namespace Zorbine
