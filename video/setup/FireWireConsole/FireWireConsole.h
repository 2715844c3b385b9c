#pragma once
// The window content of a FireWire video interface (Zel3, Zel4): its signal path drawn as a picture
// with the menus that change each step, the genlock lamp, and the page dial with six pages of
// further settings. It follows every change of the interface's settings and status, whoever made
// it.
#include "FireWireConsole/SignalPathMenus.h"
#include "UI/DynamicMenu.h"
#include "UI/View.h"
#include "lib/VideoConfig.h"
#include "setup/Console.h"
#include "setup/PageDial.h"

#include <memory>

namespace Zorbine
{

class DrawingContext;

// A label on a blue pill of the three "PopMenuBlue" pictures, in the caller's font. Throws the
// long -50 when a picture is missing.
void DrawTextBlueBlob(DrawingContext& context, UString const& text, float x, float y);
// The input's format (when withFormat) and the pulldown cadence found on it, in two halves of
// (x, y, width, 20).
void DrawInputFormatAndPulldown(FireWireVideoConfig* config, DrawingContext& context, float x, float y,
                                float width, bool withFormat);

// The text of the capture indicator for a capture rate: "Capture", with the rate after a blank
// when it is above 23.
UString CaptureIndicatorText(double rate);

// The line pictures and the places of the HDMI output menu and capture indicator that the signal
// path takes.
struct LineRule
{
    char const* first;  // at (481, 100); "" for none
    char const* second; // at (481, 129); "" for none
    float hdmiY;        // the HDMI output menu at (532, hdmiY)
    float captureY;     // the capture indicator at (532, captureY); < 0 leaves it where it is
};
LineRule LinesFor(bool playback, bool fireWireSD, bool hdmiFromSD);

class FireWireConsole : public Console,
                        public MenuItemSelectedListener,
                        public VideoConfig::Listener,
                        public View,
                        public TabButtonView::Listener
{
public:
    static constexpr unsigned long kCapturePath = 0x40000000;
    static constexpr unsigned long kPlaybackPath = 0x80000000;

    class StatusBtn : public View
    {
    public:
        void Set(bool lit);
        bool IsLit() const { return fLit; }
        void DoDraw(DrawingContext& context) override;

    private:
        bool fLit = false;
    };
    class GlareOverlay : public View
    {
    public:
        bool SupportsFeature(ViewFeature feature) override;
        void DoDraw(DrawingContext& context) override;
    };

    FireWireConsole(View* parent, VideoConfigPtr config);
    ~FireWireConsole() override;

    bool IsDeviceRemoved() override { return fDeviceRemoved; }
    VideoConfigPtr GetConfig() override { return fConfig; }
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void StatusChanged(unsigned long status) override;
    void ConfigChanged() override;
    void DoDraw(DrawingContext& context) override;
    void PageChanged(TabButtonView::PageID page) override;

    void SetupDisplayConversionMode();
    void SetupFormatMenus();
    void SetupLines();
    void DrawConversionModeImage(DrawingContext& context);

    // What the console shows, for checks.
    unsigned long GetDisplayMode() const { return fDisplayMode; }
    char const* GetFirstLines() const { return fFirstLines; }
    char const* GetSecondLines() const { return fSecondLines; }
    Point GetCaptureIndicator() const { return Point{fCaptureX, fCaptureY}; }
    // The conversion picture drawn now; "" for none.
    char const* ConversionImageName();
    TabButtonView& GetDial() { return *fDial; }
    StatusBtn& GetLamp() { return fLamp; }
    InputSrcMenu& GetInputSrcMenu() { return fInputSrc; }
    PlaybackFormatMenu& GetPlaybackFormatMenu() { return fPlaybackFormat; }
    UpConvertMenu& GetUpConvertMenu() { return fUpConvert; }
    DownConvertMenu& GetDownConvertMenu() { return fDownConvert; }
    SDCaptureFormatMenu& GetSDCaptureFormatMenu() { return fSDCapture; }
    HDCaptureFormatMenu& GetHDCaptureFormatMenu() { return fHDCapture; }
    SDPlaybackFormatMenu& GetSDPlaybackFormatMenu() { return fSDPlayback; }
    HDPlaybackFormatMenu& GetHDPlaybackFormatMenu() { return fHDPlayback; }
    HDMIOutputMenu& GetHDMIOutputMenu() { return fHDMIOutput; }
    PulldownModeMenu& GetHDPulldownMenu() { return fHDPulldown; }
    PulldownModeMenu& GetSDPulldownMenu() { return fSDPulldown; }

    // Whether the 720p warning was asked for in this process; tests may clear it.
    static bool& Warned720p();

private:
    float fCaptureX = 532;
    float fCaptureY = 152;
    char const* fFirstLines = "";
    char const* fSecondLines = "";
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW;
    InputSrcMenu fInputSrc;
    PlaybackFormatMenu fPlaybackFormat;
    UpConvertMenu fUpConvert;
    DownConvertMenu fDownConvert;
    SDCaptureFormatMenu fSDCapture;
    HDCaptureFormatMenu fHDCapture;
    SDPlaybackFormatMenu fSDPlayback;
    HDPlaybackFormatMenu fHDPlayback;
    HDMIOutputMenu fHDMIOutput;
    PulldownModeMenu fHDPulldown;
    PulldownModeMenu fSDPulldown;
    std::unique_ptr<TabButtonView> fDial;
    StatusBtn fLamp;
    GlareOverlay fGlare;
    unsigned long fDisplayMode = 0;
    bool fDeviceRemoved = false;
};

// The console of a FireWire configuration in the window's root view.
Console* MakeFireWireConsole(View* root, VideoConfigPtr const& config);

} // namespace Zorbine
