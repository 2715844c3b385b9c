#pragma once
// The setup panes of the two Napril models, each filling its setup window's root view: for every
// USB stream the interface sends to the computer, the source and tap that feed it (one host-input
// routing Value per stream); on the first model the scope check boxes that choose which stream
// feeds the analysis windows' left and right channel; the host buffer multiplier where the device
// has one; the firmware version, serial number and driver version (and on the second model the
// sample rate) as read-only texts.
#include "usbui/NaprilSetupRouting.h"
#include "usbui/PaneCanvas.h"
#include "usbui/USBRoutingMenus.h"

#include "controls/ButtonView.h"
#include "controls/ConsoleWindows.h"
#include "model/UIControl.h"
#include "tuner/RadioSet.h"

#include "UI/ChainOfCommand.h"
#include "UI/DynamicMenu.h"
#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <array>
#include <memory>
#include <vector>

class Device;
class DeviceControllerClient;
class ScopeTextView;
class TBOutputEnableCheckBox;
class Value;

// What both panes share; each model gives its rows, numbering and texts.
class USBSetupPane : public UIControl,
                     public Zorbine::View,
                     public Zorbine::RequestHandler,
                     public Zorbine::MenuItemSelectedListener,
                     public ConsoleWindow
{
public:
    struct Layout
    {
        char const* titleKey;
        std::vector<char const*> rowKeys;
        float firstRowY; // of the row labels; the menus stand 3 pixels higher
        float rowPitch;
        bool sampleRate; // the second model shows it
    };
    // One USB stream to the computer.
    struct Row
    {
        std::unique_ptr<ScopeTextView> label;
        std::unique_ptr<USBMenuButton> source;
        std::unique_ptr<USBPrePostEffectsRoutingMenu> tap;
        Value* value = nullptr; // the host-input routing Value
        int currentSource = 0;
        int currentTap = 2;
    };

    static Zorbine::Size GetDefaultSize() { return Zorbine::Size{400, 300}; }
    static Zorbine::Size GetMinimumSize() { return GetDefaultSize(); }

    ~USBSetupPane() override;

    // ^ConsoleWindow
    void Connect() override;
    void Disconnect() override;
    Zorbine::Window* GetWindowPtr() override { return nullptr; }
    Zorbine::RequestHandler* GetRequestHandler() override { return this; }
    Zorbine::View* GetView() override { return this; }

    // ^UIControl
    void SetValue(Value* value, float x) override;
    void ValueDestroyed(Value* value) override;
    // ^MenuItemSelectedListener
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    // ^RequestHandler: File/Close goes to the window manager.
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;
    // ^View
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(PaneCanvas& canvas);

    size_t NumRows() const { return fRows.size(); }
    Row const& GetRow(size_t n) const { return fRows.at(n); }
    ScopeTextView* Title() const { return fTitle.get(); }
    ScopeTextView* FirmwareText() const { return fReadouts[0].get(); }
    ScopeTextView* SerialText() const { return fReadouts[1].get(); }
    ScopeTextView* DriverText() const { return fReadouts[2].get(); }
    ScopeTextView* SampleRateText() const { return fSampleRateText.get(); }
    ScopeTextView* MultiplierCaption() const { return fMultiplierCaption.get(); }
    HostBufferMultiplierMenu* MultiplierMenu() const { return fMultiplierMenu.get(); }
    // The group boxes' outer rectangles (left, top, width, height).
    Zorbine::Rect RoutingBox() const { return fRoutingBox; }
    Zorbine::Rect BufferBox() const { return fBufferBox; }

protected:
    // Builds a row's source menu of the model.
    typedef std::unique_ptr<USBMenuButton> (*SourceMenuMaker)();

    USBSetupPane(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                 WindowManagerClient* windows, DeviceControllerClient* client, Layout const& layout,
                 HostInputRouting const& routing, std::vector<int> const& initialSources,
                 SourceMenuMaker makeSource);

    // Binds what only the model has; called by Connect after the rows.
    virtual void ConnectMore() {}
    virtual void DisconnectMore() {}
    // A bound Value that is not a row's nor the sample rate's.
    virtual void SetOtherValue(Value*, float) {}
    virtual void ForgetValue(Value*) {}

    std::unique_ptr<ScopeTextView> MakeText(Zorbine::Point at, char const* key, bool shown = true);
    // Shows a routing number in a row: source, tap and whether the tap menu shows.
    void ShowRouting(Row& row, int routing);
    void Bind(Value*& slot, Value* value);
    void Release(Value*& slot);

    Device* fDevice;
    WindowManagerClient* fWindows;
    DeviceControllerClient* fClient;
    HostInputRouting const& fRouting;
    Layout fLayout;

private:
    void FillReadouts();
    void WriteRouting(Row& row);

    std::unique_ptr<ScopeTextView> fTitle;
    std::vector<Row> fRows;
    std::array<std::unique_ptr<ScopeTextView>, 3> fCaptions;
    std::array<std::unique_ptr<ScopeTextView>, 3> fReadouts;
    std::unique_ptr<ScopeTextView> fSampleRateCaption;
    std::unique_ptr<ScopeTextView> fSampleRateText;
    std::unique_ptr<ScopeTextView> fMultiplierCaption;
    std::unique_ptr<HostBufferMultiplierMenu> fMultiplierMenu;
    Value* fSampleRateValue = nullptr;
    Value* fMultiplierValue = nullptr;
    Zorbine::Rect fRoutingBox{};
    Zorbine::Rect fBufferBox{};
    Zorbine::Path fRoutingOutline;
    Zorbine::Path fBufferOutline;
    Zorbine::PngImage const* fStrip; // "OrvoStrip"
};

// The first model's pane: four streams and the scope check boxes.
class NaprilSetupNoDeviceSelect : public USBSetupPane, public ButtonClient, public RadioSet::Client
{
public:
    NaprilSetupNoDeviceSelect(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                              WindowManagerClient* windows, DeviceControllerClient* client);
    ~NaprilSetupNoDeviceSelect() override;

    void ButtonStateChanged(ButtonView*, eBtnState, unsigned long) override {}
    void RadioSetChanged(RadioSet* set, ButtonView* button, eBtnState state,
                         unsigned long modifiers) override;

    // The check box of a host input (0 to 3) on the left or right column; null for any other.
    ButtonView* ConvertScopeLHostInIDToButton(float id) const;
    ButtonView* ConvertScopeRHostInIDToButton(float id) const;
    TBOutputEnableCheckBox* CheckBox(bool left, size_t row) const;
    ScopeTextView* ScopeCaption() const { return fScopeCaption.get(); }

protected:
    void ConnectMore() override;
    void DisconnectMore() override;
    void SetOtherValue(Value* value, float x) override;
    void ForgetValue(Value* value) override;

private:
    ButtonView* ButtonFor(float id, bool left) const;
    void ShowScope(Value* value, bool left);

    std::array<std::unique_ptr<TBOutputEnableCheckBox>, 8> fCheckBoxes; // left 1, right 1, ...
    std::unique_ptr<ScopeTextView> fScopeCaption;
    std::unique_ptr<RadioSet> fLeftSet;
    std::unique_ptr<RadioSet> fRightSet;
    Value* fScopeLeft = nullptr;
    Value* fScopeRight = nullptr;
};

// The second model's pane: two return streams and the sample rate.
class NaprilIISetup : public USBSetupPane
{
public:
    NaprilIISetup(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                  WindowManagerClient* windows, DeviceControllerClient* client);

    static void ConvertBusOrderToBusAndPrePost(int routing, int& source, int& tap);
    static int ConvertBusAndPrePostToBusOrder(int source, int tap);
    static bool IsBusAMix(int source);
    static bool BusItemHasPreEffectsOption(int source);
    static void MaybeEnablePreEffects(USBPrePostEffectsRoutingMenu* menu, int source);
};

// The window managers' factory entry: the pane of a model.
ConsoleWindow* MakeNaprilSetupPane(SetupPaneKind kind, Zorbine::RequestHandler* successor, Device* device,
                                   Zorbine::View* parent, WindowManagerClient* windows,
                                   DeviceControllerClient* client);
