#pragma once
// The Preview page of the FireWire interfaces' console: a small monitor (HD or SD) showing what the
// interface captures, the "Preview Format" menu that asks the interface for its SD or its HD
// picture, and an enlarged picture over the whole console while the monitor is clicked.
//
// The preview is this application's own capture client at isochronous priority 1, the lowest: any
// host application that streams takes the interface over, and the preview waits until it is free
// again. Every FireWire preview stops around a format change made in a console
// (PreviewView::WithPreviewDisabled). Everything here runs on the main thread: the 1/32 s timer,
// the configuration's notifications and drawing.
#include "PCIConsole/PreviewRenderer.h"
#include "UI/AutoVMBuffer.h"
#include "UI/Timer.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "UString/UString.h"
#include "lib/VideoConfig.h"
#include "lib/VideoFormat.h"
#include "lib/VideoIsoc.h"
#include "setup/PopupMenus.h"

#include <memory>
#include <vector>

class FireWireVideoConfig;

namespace Zorbine
{

class DrawingContext;
class PngImage;

// Told when the monitor or the enlarged picture is clicked.
class ScreenClickHandler
{
public:
    virtual ~ScreenClickHandler() = default;
    virtual void HandleClicked() = 0;
};

// The live picture of a FireWire console; it takes no clicks (they reach the monitor below).
class PreviewView : public View, public VideoConfig::Listener
{
public:
    static constexpr double kTickSeconds = 0.03125;
    static constexpr unsigned long kStreamingOwnerChanged = 0x800000;
    static constexpr unsigned long kPreviewPriority = 1;

    // A running capture: a timer that starts the capture once the interface can be had and takes
    // its frames.
    class PreviewData : public Timer, public Renderer
    {
    public:
        // Throws the long -50 for a null view, or when the interface hands out no engine.
        PreviewData(PreviewView* view, VideoConfigPtr config);
        ~PreviewData() override;
        void StartCapture(VideoFormat const& format);
        void AttemptCaptureStart();
        void DoTimerCallback() override;

        bool IsStartPending() const { return fStartPending; }
        // A frame of the locked input is in the buffer to be drawn.
        bool HasPicture() const { return fHasPicture; }
        UString const& GetStatusText() const { return fStatus; }
        AutoVMBuffer const* GetFrameBuffer() const { return fFrameBuffer.get(); }
        VideoFormat const& GetCaptureFormat() const { return fFormat; }
        unsigned long GetAttempts() const { return fAttempts; }
        unsigned long GetFramesToSkip() const { return fFramesToSkip; }
        // Frames copied for drawing since the capture was made.
        unsigned long GetFramesTaken() const { return fFramesTaken; }
        VideoIsoc* GetIsoc() const { return fIsoc.get(); }
        VideoMode* GetMode() const { return fMode; }

    private:
        void TakeFrame();

        PreviewView* fView; // not owned
        VideoConfigPtr fConfig;
        VideoIsocPtr fIsoc;
        VideoMode* fMode; // the engine's
        std::unique_ptr<AutoVMBuffer> fFrameBuffer;
        VideoFormat fFormat;
        unsigned long fAttempts = 0;
        unsigned long fFramesToSkip = 1;
        UString fStatus;
        bool fStartPending = false;
        bool fHasPicture = false;
        unsigned long fFramesTaken = 0;
    };

    // Stops every FireWire preview for its lifetime and starts them again at its end (the
    // outermost of nested scopes does). While one is open no preview starts.
    class WithPreviewDisabled
    {
    public:
        WithPreviewDisabled();
        ~WithPreviewDisabled();
        WithPreviewDisabled(WithPreviewDisabled const&) = delete;
        WithPreviewDisabled& operator=(WithPreviewDisabled const&) = delete;
    };
    // How many such scopes are open now (0: previews may run).
    static int DisabledDepth();

    explicit PreviewView(VideoConfigPtr config);
    ~PreviewView() override;

    void EnableCapture(bool on);
    void SetFormat(VideoFormat const& format);
    VideoFormat const& GetFormat() const { return fFormat; }
    PreviewData* GetPreviewData() const { return fData.get(); }
    // The FireWire previews of the process, in order of construction.
    static std::vector<PreviewView*> const& AllViews();

    // ^VideoConfig::Listener
    void StatusChanged(unsigned long status) override;
    void ConfigChanged() override;
    // ^View
    void DoVisibleStateChanged() override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;

private:
    std::unique_ptr<PreviewData> fData;
    VideoConfigPtr fConfig;
    VideoFormat fFormat;
};

// A monitor picture; a click asks for the enlarged picture.
class TVView : public View
{
public:
    TVView(char const* imageName, ScreenClickHandler* handler = nullptr);
    void SetClickHandler(ScreenClickHandler* handler) { fHandler = handler; }
    ScreenClickHandler* GetClickHandler() const { return fHandler; }
    PngImage const* GetImage() const { return fImage; }
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoDraw(DrawingContext& context) override;

private:
    PngImage const* fImage; // not owned
    ScreenClickHandler* fHandler;
};

// The black backdrop of the enlarged picture over the whole console; a click or Escape returns.
class BigView : public View
{
public:
    explicit BigView(View* host, ScreenClickHandler* handler = nullptr);
    void SetClickHandler(ScreenClickHandler* handler) { fHandler = handler; }
    ScreenClickHandler* GetClickHandler() const { return fHandler; }
    View* GetHost() const { return fHost; }
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;

private:
    View* fHost; // not owned
    ScreenClickHandler* fHandler;
};

// The monitors, the enlarged view and the picture.
class Screen : public View, public ScreenClickHandler
{
public:
    static constexpr float kWidth = 400;
    static constexpr float kHeight = 200;
    static constexpr float kMonitorTop = 19;
    // The height of the console's page area: the screen and its monitors keep inside it.
    static constexpr float kPageHeight = 188;
    // Where a monitor of that height goes: 19 below the screen's top, or higher when the page
    // would cut its foot off.
    static float MonitorTop(float monitorHeight);

    // Placed at (0, 0) in the page; host is the view the enlarged picture covers (the console).
    Screen(VideoConfigPtr config, View* page, View* host);
    ~Screen() override;

    void Setup(VideoFormat const& format, bool toggleEnlarged);
    void HandleClicked() override;
    void DoDraw(DrawingContext& context) override;

    bool IsEnlarged() const { return fEnlarged; }
    VideoFormat const& GetFormat() const { return fFormat; }
    PreviewView& GetPreview() { return fPreview; }
    TVView& GetHDMonitor() { return fHD; }
    TVView& GetSDMonitor() { return fSD; }
    BigView& GetBigView() { return *fBig; }

private:
    VideoConfigPtr fConfig;
    TVView fHD;
    TVView fSD;
    std::unique_ptr<BigView> fBig;
    PreviewView fPreview;
    VideoFormat fFormat;
    bool fEnlarged = false;
    bool fBigPlaced = false; // the enlarged view lies in its host
};

// The "Preview Format" menu: the SD or the HD picture of the input for the preview.
class FWFormatMenu : public PagePopupMenuView, public VideoConfig::Listener
{
public:
    FWFormatMenu(View* page, VideoConfigPtr config, Screen* screen);
    ~FWFormatMenu() override;
    // Rebuilds the items from the input and the console-preview setting and sets the screen's
    // format.
    void Setup();
    void ConfigChanged() override;
    void StatusChanged(unsigned long status) override;
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

    // The HD picture's code for the model and input, and whether the SD item is there.
    unsigned long GetHDCode() const { return fHDCode; }
    bool HasSDItem() const { return fHasSD; }

private:
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW; // the device's
    Screen* fScreen;          // not owned
    unsigned long fHDCode = 0;
    bool fHasSD = false;
    bool fEnabled = true;
};

// What the menu shows and the preview format it chooses for one state of the interface.
struct PreviewFormatChoice
{
    bool sdItem;           // the SD item is there (its text "480i (NTSC)" or "576i (PAL)")
    bool sdIsNTSC;         // the SD item is 480i
    bool hd720;            // the HD item is "720p", else "1080"
    unsigned long hdCode;  // the HD item's value
    unsigned long fourCC;  // the preview format
    unsigned long flags;   // its raster flags
    unsigned long current; // the menu's current value
    unsigned long preview; // the console-preview setting the interface must have for it
};
// softwareID: 36 for a Zel4, else a Zel3. sdInput: the input is SD. hdFormat, rateID, sdFormat: the
// capture configuration's; consolePreview: the console-preview setting (1: HD picture).
PreviewFormatChoice ChoosePreviewFormat(unsigned long softwareID, bool sdInput, unsigned long hdFormat,
                                        unsigned long rateID, unsigned long sdFormat,
                                        unsigned long consolePreview);

// Page 2 of the FireWire console's dial.
class PreviewPage : public View, public ViewList
{
public:
    PreviewPage(VideoConfigPtr config, View* host);
    ~PreviewPage() override;
    Screen& GetScreen() { return *fScreen; }
    FWFormatMenu& GetFormatMenu() { return *fMenu; }

private:
    Screen* fScreen; // in the list
    FWFormatMenu* fMenu;
};

} // namespace Zorbine
