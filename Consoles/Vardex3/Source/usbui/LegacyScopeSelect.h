#pragma once
// The classic console's choice of the analysis windows' host inputs: a panel with a title, the
// labels of the two sides and one pop-up menu per side. Each menu lists the device's host inputs
// by name and follows the device's scope host-input Value of its side (device parameter 16 left,
// 17 right); a choice goes to the stream listener, which captures that input and writes its
// position into the Value, which moves the menu. While the mouse is over the panel the classic
// console's LCD shows its help.
#include "controls/ControlCanvas.h"
#include "controls/LCDLegacy.h"

#include "links/StreamListener.h"
#include "model/UIControl.h"

#include "UI/DynamicMenu.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>
#include <memory>
#include <vector>

class Device;
class DeviceControllerClient;
class ScopeTextView;
class Value;

class InputSelectMenuLegacy : public Zorbine::View, public Zorbine::DynamicMenu, public UIControl
{
public:
    class InputSelectMenuListener
    {
    public:
        virtual ~InputSelectMenuListener() = default;
        virtual void InputSelectMenuChanged(InputSelectMenuLegacy* menu, unsigned long index) = 0;
    };

    InputSelectMenuLegacy();
    ~InputSelectMenuLegacy() override;

    // Binds the side's scope host-input Value (16 left, 17 right) and the selected input's name.
    void Connect(Device* device, bool left);
    void Disconnect();
    void ConnectChannelName();
    void DisconnectChannelName();
    void RebuildMenu();
    void SetListener(InputSelectMenuListener* listener) { fListener = listener; }
    // The view's size; the text rectangle follows the width.
    void Resize(Zorbine::Size const& size);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void SetValue(Value* value, float x) override;
    void SetValue(Value* value, UString const& text) override;
    void ValueDestroyed(Value* value) override;
    void Draw(ControlCanvas& canvas);

    uint32_t GetSelection() const { return fSelection; }
    Zorbine::Rect GetTextRect() const { return fTextRect; }
    Value* GetScopeHostInValue() const { return fScopeHostInValue; }
    Value* GetNameValue() const { return fNameValue; }

private:
    // The scope host-input Value's index: below 0 as 0, the fraction dropped.
    uint32_t ScopeIndex() const;

    Device* fDevice = nullptr;
    InputSelectMenuListener* fListener = nullptr;
    Value* fScopeHostInValue = nullptr;
    Value* fNameValue = nullptr;
    uint32_t fSelection = 0;
    bool fIsLeft = true;
    Zorbine::Rect fTextRect;
    Zorbine::PngImage const* fImage; // "MenuLong"
};

class LegacyScopeSelect : public UIControl,
                          public Zorbine::View,
                          public InputSelectMenuLegacy::InputSelectMenuListener,
                          public StreamListener::Selector
{
public:
    static constexpr Zorbine::Size kMenuSize{100, 21};

    LegacyScopeSelect(Device* device, DeviceControllerClient* client, LCDLegacy* lcd);
    ~LegacyScopeSelect() override;

    static Zorbine::Size GetDefaultSize() { return Zorbine::Size{147, 70}; }

    void Connect();
    void Disconnect();
    void SetFlyoverRects();

    void SetValue(Value*, float) override {}
    void InputSelectMenuChanged(InputSelectMenuLegacy* menu, unsigned long index) override;
    void DeviceListChanged(std::vector<DeviceInfo> const&) override {}
    void InputListChanged(std::vector<StreamListener::InputInfo> const&) override {}
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas);

    InputSelectMenuLegacy* LeftMenu() const { return fLeftMenu.get(); }
    InputSelectMenuLegacy* RightMenu() const { return fRightMenu.get(); }
    ScopeTextView* Title() const { return fTitle.get(); }
    ScopeTextView* LeftLabel() const { return fLeftLabel.get(); }
    ScopeTextView* RightLabel() const { return fRightLabel.get(); }
    LCDClient* GetLCDClient() const { return fLCDClient.get(); }

private:
    StreamListener* Listener() const;

    Device* fDevice;
    DeviceControllerClient* fClient;
    std::unique_ptr<ScopeTextView> fTitle;
    std::unique_ptr<ScopeTextView> fLeftLabel;
    std::unique_ptr<ScopeTextView> fRightLabel;
    std::unique_ptr<InputSelectMenuLegacy> fLeftMenu;
    std::unique_ptr<InputSelectMenuLegacy> fRightMenu;
    std::unique_ptr<LCDClient> fLCDClient;
};
