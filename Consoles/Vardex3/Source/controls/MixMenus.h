#pragma once
// The pop-up menus that choose mixes and their outputs: the mix selector of the MIXES tab (each
// mix labelled with the output, or outputs, it feeds), the output menu of a mix master strip, and
// the source menu of an output of the interfaces whose mixes feed several outputs. Each is a view
// and its own pop-up menu; every click rebuilds the items from the Values, every draw reads them
// again.
#include "controls/ControlCanvas.h"
#include "controls/ValueBinding.h"

#include "UI/DynamicMenu.h"
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>

class ConsoleClient;
class Device;

constexpr Zorbine::Size kMenuLongSize{82, 21};
constexpr Zorbine::Size kMenuShortSize{59, 21};
constexpr Zorbine::Size kMixSelectMenuSize{16, 21};
constexpr Zorbine::Point kMenuTrianglePosition{0, 7};
constexpr Zorbine::Rect kMenuLongTextRect{4, 3, 65, 13};
constexpr unsigned long kBusNotAssigned = 255;
constexpr float kMenuDisabledAlpha = 0.6f;

class MixSelectMenu : public Zorbine::View, public Zorbine::DynamicMenu
{
public:
    explicit MixSelectMenu(Device* device);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    virtual void RebuildMenu();
    virtual void Draw(ControlCanvas& canvas);

    void DrawTriangle(bool draw);
    void SetConsoleClient(ConsoleClient* client) { fConsoleClient = client; }

protected:
    // The mix the console shows (device parameter 1), 0 without that Value.
    unsigned long ShownMix() const;

    bool fDrawTriangle = true;
    Device* fDevice;
    ConsoleClient* fConsoleClient = nullptr;
    Zorbine::PngImage const* fTriangle; // "MenuTriangle"
};

// Each mix labelled with every output it feeds.
class MixSelectMenuOneToMany : public MixSelectMenu
{
public:
    using MixSelectMenu::MixSelectMenu;
    void RebuildMenu() override;
};

class MixAssignMenu : public Zorbine::View, public Zorbine::DynamicMenu, public ValueBinding
{
public:
    explicit MixAssignMenu(Device* device);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    // Binds the menu to the assignment of a mix bus, releasing the Value bound before.
    virtual void Connect(unsigned long bus);
    virtual void Disconnect();
    void SetValue(Value* value, float uiValue) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    virtual void RebuildMenu();
    virtual void Draw(ControlCanvas& canvas);

    // The text the view shows.
    virtual UString ShownText();

protected:
    // The Value a choice is written to.
    virtual Value* ChoiceValue();

    Device* fDevice;
    unsigned long fBus = 0;
    Zorbine::PngImage const* fBackground; // "MenuLong"
};

// The source an output plays: muted, a mix, an input or the signal generator.
class MixAssignMenuOneToMany : public MixAssignMenu
{
public:
    using MixAssignMenu::MixAssignMenu;

    // Binds the menu to the source of an output (its identifier), releasing the Value bound before.
    void Connect(unsigned long output) override;
    void RebuildMenu() override;
    UString ShownText() override;

protected:
    Value* ChoiceValue() override;

private:
    uint32_t fOutput = 0;
};

// A Value's number as the menus read it: truncated, negative and not-a-number as 0.
unsigned long MenuNumber(Value* value);
// The label of an output strip in the menus: the pair's name with its channel range, the mono
// channel's name alone; empty for a strip beyond the last.
UString MenuOutputName(Device* device, unsigned long strip);
// A console menu view's size, its 10-point font in kRGBABlack70 and its one-current-item mode.
void SetUpMenuView(Zorbine::View& view, Zorbine::DynamicMenu& menu, Zorbine::Size size);
// Opens the menu at the view's top-left corner.
void PopUpMenu(Zorbine::View& view, Zorbine::DynamicMenu& menu);
// The same, unless the menu offers no choice (fewer than two items, separators counted).
void PopUp(Zorbine::View& view, Zorbine::DynamicMenu& menu);
