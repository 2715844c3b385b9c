#pragma once
// The modal window in which the user updates a Napril interface's firmware from the image that
// comes with the console: the current and the available version, OK to begin or Cancel, a
// progress bar while the upload runs on the main thread, and the outcome: complete (disconnect
// the interface) or failed. While the upload runs the window cannot be closed, its buttons are
// off, and a second start is refused; the event loop runs 1 ms per progress report.
#include "usbui/PaneCanvas.h"

#include "controls/ConfigPopups.h"
#include "controls/ConsoleWindows.h"
#include "controls/PopupFrame.h"

#include "model/Device.h"

#include "UI/ChainOfCommand.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <array>
#include <memory>

class DeviceControllerClient;

// The updater's grey pop-up buttons: black captions, dimmed when disabled.
class OSButtonPopupGray : public OSButton
{
public:
    OSButtonPopupGray();
    void SetEnable(bool enable) override;
    bool IsButtonEnabled() const { return fEnabled; }

private:
    bool fEnabled = true;
};

class OSButtonPopupOKGray : public OSButtonPopupGray
{
};

class OSButtonPopupCancelGray : public OSButtonPopupGray
{
};

// A bar filled from the left by the progress (0 to 1); it takes no clicks.
class ProgressBar : public Zorbine::View
{
public:
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(PaneCanvas& canvas);
    void SetProgress(float progress);
    float GetProgress() const { return fProgress; }
    // The filled part of a bar of that local rectangle.
    static Zorbine::Rect FillRect(Zorbine::Rect local, float progress);

private:
    float fProgress = 0;
};

class ConsoleUINaprilFirmwareUpdater : public Zorbine::RequestHandler,
                                       public ConsoleWindow,
                                       public Zorbine::View,
                                       public PopupWindowClient,
                                       public OSButtonClient,
                                       public Device::FirmwareUpdateProgressListener
{
public:
    enum State : uint32_t
    {
        kUpdateAvailable = 0,
        kUpdateInProgress = 1,
        kUpdateComplete = 2,
        kUpdateFailed = 3,
    };
    enum OpenResult
    {
        kOpened,
        kAlreadyOpen,
        kNoDevice, // nothing to update: no window
    };
    static constexpr unsigned long kWidth = 500, kHeight = 300;
    static constexpr unsigned kNumStrings = 17;

    ConsoleUINaprilFirmwareUpdater(Zorbine::RequestHandler* parent, DeviceControllerClient* client,
                                   WindowManagerClient& windows, Zorbine::Window::WindowEventClient& events);
    ~ConsoleUINaprilFirmwareUpdater() override;

    // Creates and shows the window once; says why when it did not.
    OpenResult OpenWindow();
    // ^ConsoleWindow
    void Open() override { OpenWindow(); }
    void Close() override;
    void LoadUIElements() {}
    void OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client) override;
    bool InModalState() override;
    Zorbine::Window* GetWindowPtr() override { return fWindow; }
    Zorbine::RequestHandler* GetRequestHandler() override { return this; }
    Zorbine::View* GetView() override { return this; }

    // ^RequestHandler: File/Close, refused while the upload runs.
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;

    // ^View
    bool SupportsFeature(ViewFeature feature) override;
    void DoClick(Zorbine::Point const&, unsigned long, bool) override {}
    void DoTrack(Zorbine::Point const&, unsigned long) override {}
    void DoMouseUp(unsigned long) override {}
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(PaneCanvas& canvas);

    void PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button) override;
    void OSButtonClicked(OSButton* button, unsigned long modifiers) override;
    void FirmwareProgressCallback(float fraction) override;

    static UString LocalString(uint32_t n);
    static char const* StringKey(uint32_t n);

    State GetState() const { return fState; }
    OSButtonPopupOKGray& OKButton() { return *fOK; }
    OSButtonPopupCancelGray& CancelButton() { return *fCancel; }
    ProgressBar& GetProgressBar() { return *fProgress; }

private:
    State fState = kUpdateAvailable;
    DeviceControllerClient* fClient;
    Device* fDevice;
    WindowManagerClient* fWindows;
    Zorbine::Window::WindowEventClient* fEvents;
    Zorbine::Window* fWindow = nullptr;
    std::unique_ptr<ModalFader> fFader;
    std::unique_ptr<CreateNewPopup> fCreateNew;
    std::unique_ptr<SaveToPopup> fSaveTo;
    std::unique_ptr<DeletePopup> fDelete;
    std::unique_ptr<OSButtonPopupOKGray> fOK;
    std::unique_ptr<OSButtonPopupCancelGray> fCancel;
    std::unique_ptr<ProgressBar> fProgress;
    // Tells a running upload that the window went while the event loop ran.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
