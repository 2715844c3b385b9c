#pragma once
// The PCI console's Preview page: the card's live input picture, captured at client priority 1
// (the lowest), so that any other capture client takes the card from it; the standard-definition
// picture knobs beside a small picture; and the capture path's colour-correction panel as an
// overlay that fades in while the mouse is over the picture and can be dragged.
//
// Everything here runs on the main thread: the capture engine's 1/32 s timer, the configuration's
// notifications and drawing. A captured frame is copied once per tick and converted when drawn.
#include "PCIConsole/PCICDLControl.h"
#include "PCIConsole/PCIConsoleControls.h"
#include "PCIConsole/PreviewRenderer.h"
#include "UI/AutoVMBuffer.h"
#include "UI/Timer.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "UString/UString.h"
#include "lib/VideoConfig.h"
#include "lib/VideoFormat.h"
#include "lib/VideoIsoc.h"

#include <memory>
#include <vector>

namespace Zorbine
{

namespace PCIConsole
{

// The preview format of the card's current mode: '2vuy' with the raster flags of the mode's format.
VideoFormat GetCurrentCaptureFormat(VideoConfigPtr config);
// The raster flags chosen for a mode format (0 for an unknown one).
unsigned long CaptureFormatFlags(unsigned long modeFormat);

class PreviewView : public View, public VideoConfig::Listener
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void MouseMovedInPreview(View::MousePosInfo info) = 0;
    };

    static constexpr double kTickSeconds = 0.03125;
    static constexpr unsigned long kStreamingOwnerChanged = 0x800000;
    static constexpr int kMissesShown = 4;

    // The capture engine: a timer that starts capture when the card can be had and takes frames.
    class PreviewData : public Timer, public Renderer
    {
    public:
        // Throws -50 (long) for a null view.
        PreviewData(View* view, VideoConfigPtr config);
        ~PreviewData() override;
        void StartCapture(VideoFormat& format);
        void AttemptCaptureStart();
        void DoTimerCallback() override;

        bool HasPicture() const { return fHasPicture; }
        bool IsStartPending() const { return fStartPending; }
        UString const& GetMessage() const { return fMessage; }
        AutoVMBuffer const* GetFrameBuffer() const { return fFrameBuffer.get(); }
        VideoFormat const& GetCaptureFormat() const { return fCaptureFormat; }
        int GetFramesToSkip() const { return fFramesToSkip; }
        int GetMissCount() const { return fMissCount; }
        VideoIsoc* GetIsoc() const { return fIsoc.get(); }

    private:
        void TakeFrame();
        void CountMiss();

        View* fView;
        VideoConfigPtr fConfig;
        VideoIsocPtr fIsoc;
        VideoMode* fMode;
        std::unique_ptr<AutoVMBuffer> fFrameBuffer;
        VideoFormat fCaptureFormat;
        int fStartCounter = 0;
        int fFramesToSkip = 1;
        UString fMessage;
        bool fStartPending = false;
        bool fHasPicture = false;
        int fMissCount = 0;
    };

    // Pauses every preview of the process for its scope; on leaving, restarts those whose format
    // is still the card's current one.
    class WithPreviewDisabled
    {
    public:
        WithPreviewDisabled();
        ~WithPreviewDisabled();
        WithPreviewDisabled(WithPreviewDisabled const&) = delete;
        WithPreviewDisabled& operator=(WithPreviewDisabled const&) = delete;
    };

    PreviewView(VideoConfigPtr config, Client* client);
    ~PreviewView() override;

    void EnableCapture(bool on);
    void SetFormat(VideoFormat const& format);
    VideoFormat const& GetFormat() const { return fFormat; }
    PreviewData* GetPreviewData() const { return fData.get(); }
    // The previews of the process, in order of construction.
    static std::vector<PreviewView*> const& AllViews();

    // ^VideoConfig::Listener
    void StatusChanged(unsigned long flags) override;
    void ConfigChanged() override;
    // ^View
    void DoVisibleStateChanged() override;
    void DoMousePosition(MousePosInfo info, Point const& p, unsigned long modifiers) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;

private:
    std::unique_ptr<PreviewData> fData;
    VideoConfigPtr fConfig;
    VideoFormat fFormat;
    Client* fClient; // not owned
};

class Screen : public View, public VideoConfig::Listener, public PreviewView::Client
{
public:
    static constexpr float kWidth = 700;
    static constexpr float kHeight = 394;

    Screen(VideoConfigPtr config, View* parent, View* console);
    ~Screen() override;

    void Setup(VideoFormat const& format);
    Point ConstrainOverlayPosition(Point p);
    PreviewView& GetPreview() { return *fPreview; }
    ASCCDLControl& GetColorCorrection() { return *fColorCorrection; }
    SDPictureControls& GetPictureControls() { return *fPictureControls; }
    bool IsDragging() const { return fDragging; }

    // ^VideoConfig::Listener
    void ConfigChanged() override;
    // ^PreviewView::Client
    void MouseMovedInPreview(MousePosInfo info) override;
    // ^View
    void DoMousePosition(MousePosInfo info, Point const& p, unsigned long modifiers) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    bool SupportsFeature(ViewFeature feature) override;

private:
    VideoConfigPtr fConfig;
    std::unique_ptr<PreviewView> fPreview;
    std::unique_ptr<VideoFormat> fFormat;
    std::unique_ptr<SDPictureControls> fPictureControls;
    std::unique_ptr<ASCCDLControl> fColorCorrection;
    bool fDragging = false;
    float fDragX = 0;
    float fDragY = 0;
};

class PreviewPage : public View, public ViewList
{
public:
    PreviewPage(VideoConfigPtr config, View* console);
    ~PreviewPage() override;
    Screen& GetScreen() { return *static_cast<Screen*>(Nth(0)); }
};

} // namespace PCIConsole
} // namespace Zorbine
