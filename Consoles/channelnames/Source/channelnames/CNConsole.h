#pragma once
// The channel-names window: three columns (the devices, the inputs and the outputs of the selected
// device) inside a drawn skin, built from the device model and rebuilt whenever the sound system's
// device list changes; the window's size and position are saved when it closes.
#include "channelnames/Controls.h"
#include "channelnames/DeviceModel.h"
#include "channelnames/ResizeWidget.h"
#include "channelnames/ScrollView.h"
#include "channelnames/Strips.h"

#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <memory>
#include <vector>

class CNApp;

// Repeats the image at its own size downward from the rectangle's origin while the drawing point
// lies inside the rectangle (edges included), clipped to the rectangle.
void TileImageVertical(Zorbine::DrawingContext& ctx, Zorbine::PngImage const* img, Zorbine::Rect r);

class CNConsole : public Zorbine::View, public Zorbine::Window::WindowEventClient, public DeviceListener
{
public:
    // The skin's borders around the display rectangle.
    static constexpr long kLeftBorder = 20, kTopBorder = 45, kRightBorder = 19, kBottomBorder = 39;
    // The smallest window without devices; with devices the device column plus 200 wide.
    static constexpr long kMinWidth = 350, kMinHeight = 150, kChannelColumnsMinWidth = 200;
    // The rectangle the framework reports includes the title bar.
    static constexpr float kTitleBarHeight = 22;

    explicit CNConsole(CNApp* app);
    ~CNConsole() override;

    void Init(unsigned long w, unsigned long h, unsigned long x, unsigned long y);
    Zorbine::Rect GetDisplayRect() const;
    void RefreshSizes();
    void DrawDevices();
    void ClearScreen();
    void DoSelect(DeviceStrip* s);
    void DrawResizeWidget();

    void DoDeviceAddedOrRemoved() override;
    void DoChannelNameChanged(UString const& name, unsigned long deviceID, unsigned long channel,
                              bool isInput) override;
    void WindowClosedNotification(Zorbine::Window* window) override;
    void WindowSizeChanged(Zorbine::Window* window, Zorbine::Rect r) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    // For tests and the program: what the window shows.
    Zorbine::Window* GetWindow() const { return fWindow; }
    ScrollView& GetDeviceScrollView() { return fDeviceScrollView; }
    ScrollView& GetInputScrollView() { return fInputScrollView; }
    ScrollView& GetOutputScrollView() { return fOutputScrollView; }
    DeviceStripList& GetDeviceList() { return fDeviceList; }
    std::vector<DeviceStrip*> const& GetDeviceStrips() const { return fDeviceStrips; }
    ChannelStripList* GetCurrentInputList() const { return fCurrentInputList; }
    ChannelStripList* GetCurrentOutputList() const { return fCurrentOutputList; }
    ResizeWidget& GetResizeWidget() { return fResizeWidget; }
    Zorbine::Label& GetDeviceLabel() { return fDeviceLabel; }
    Zorbine::Label& GetInputLabel() { return fInputLabel; }
    Zorbine::Label& GetOutputLabel() { return fOutputLabel; }
    Zorbine::TextLayout* GetNoDevicesText() const { return fNoDevicesText.get(); }
    Zorbine::View& GetDisplayView() { return fDisplayView; }
    unsigned long GetWidth() const { return fWidth; }
    unsigned long GetHeight() const { return fHeight; }

private:
    // Saves the window's size and its content's position on the screen.
    void SaveWindowPlace();

    Zorbine::Window* fWindow = nullptr;
    CNApp* fApp;
    ScrollView fDeviceScrollView;
    DeviceStripList fDeviceList;
    ScrollView fInputScrollView;
    ScrollView fOutputScrollView;
    std::vector<DeviceStrip*> fDeviceStrips;
    ChannelStripList* fCurrentInputList = nullptr;
    ChannelStripList* fCurrentOutputList = nullptr;
    unsigned long fWidth = 0;
    unsigned long fHeight = 0;
    ResizeWidget fResizeWidget;
    Zorbine::Label fDeviceLabel;
    Zorbine::Label fInputLabel;
    Zorbine::Label fOutputLabel;
    std::unique_ptr<Zorbine::TextLayout> fNoDevicesText;
    Zorbine::View fDisplayView;
    bool fWindowClosed = false;
};
