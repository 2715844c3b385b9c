#pragma once
// The content of the window of a PCI card that started in its firmware-update personality: what the
// card and the firmware image in the bundle hold, a button that asks for confirmation and then runs
// the card's firmware updater on a worker thread, and the progress, remaining time and status texts
// that a 0.1 s timer follows. While the flash is written the window cannot be closed and the
// application cannot be quit.
#include "UI/Thread.h"
#include "UI/Timer.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "lib/FirmwareUpdater.h"
#include "setup/Console.h"

#include <atomic>
#include <memory>

namespace Zorbine
{

class PngImage;
class TextLayout;

// A version word as text: bits 20-23 "." bits 16-19, then bits 12-15 when not zero, a stage letter
// by bits 9-10 (none, "d", "a", "b"), bits 0-7 when not zero, and " (d1/d2/d3)" with d2 and d3 in
// two digits when all three date numbers are non-zero.
UString FormatVersionNumber(unsigned long version, int d1 = 0, int d2 = 0, int d3 = 0);
// Every occurrence of pattern in text replaced by replacement.
UString Substitute(UString const& text, UString const& pattern, UString const& replacement);
// The time estimate's text for a remaining time already rounded to 5 s: "less than two minutes"
// above 70 s, "about one minute" above 45 s, else the seconds, after "Time remaining: ".
UString TimeRemainingText(double seconds);
// The status text's point size from its table text: the number when it lies in 10 ... 20, else 16.
unsigned long FirmwareStatusPointSize(UString const& text);

class FirmwareUpdateWindow : public Console,
                             public View,
                             public ViewList,
                             public Thread::RunHandler,
                             public Timer
{
public:
    class FirmwareUpdateButton : public View
    {
    public:
        FirmwareUpdateButton(FirmwareUpdateWindow* owner, Window* window, VideoService const& service);
        bool IsPressed() const { return fPressed; }
        void DoDraw(DrawingContext& context) override;
        void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
        void DoTrack(Point const& p, unsigned long modifiers) override;
        void DoMouseUp(unsigned long modifiers) override;

    private:
        FirmwareUpdateWindow* fOwner;
        Window* fWindow;
        VideoService fService;
        PngImage const* fOff;
        PngImage const* fOn;
        bool fPressed = false;
    };

    class ProgressBar : public View
    {
    public:
        ProgressBar();
        void SetFraction(double fraction);
        double GetFraction() const { return fFraction; }
        void DoDraw(DrawingContext& context) override;

    private:
        double fFraction = 0;
    };

    class TimeEstimate : public View
    {
    public:
        TimeEstimate();
        // Shows the rounded remaining time; false when it is the one already shown.
        bool SetSeconds(double seconds);
        double GetSeconds() const { return fSeconds; }
        UString const& GetText() const { return fText; }
        void DoDraw(DrawingContext& context) override;

    private:
        double fSeconds = -1;
        UString fText;
    };

    // Builds the content in the window's root view with the service's updater.
    FirmwareUpdateWindow(Window* window, VideoService const& service);
    // The same with an updater made by the caller (taken; null: none could be made).
    FirmwareUpdateWindow(Window* window, VideoService const& service, FirmwareUpdater* updater);
    ~FirmwareUpdateWindow() override;

    // ^Console
    bool IsDeviceRemoved() override { return false; }
    VideoConfigPtr GetConfig() override { return VideoConfigPtr(); }
    bool AllowClose() override { return fAllowClose; }

    // Starts the update (the user confirmed).
    void StartUpdate();
    // The worker's body: the update, once.
    void DoStuff() override;
    // The poll while the update runs.
    void DoTimerCallback() override;
    // Replaces the status text and redraws when it differs.
    void SetStatusString(UString const& text);
    void DoDraw(DrawingContext& context) override;

    UString GetStatusString() const;
    UString const& GetBootloaderLine() const { return fBootloaderLine; }
    unsigned long GetStatusPointSize() const { return fPointSize; }
    FirmwareUpdateButton* GetButton() const { return fButton; }
    ProgressBar* GetProgressBar() const { return fProgress; }
    TimeEstimate* GetTimeEstimate() const { return fEstimate; }
    // True while the worker thread exists (from the start of an update until it has ended).
    bool IsUpdating() const { return fThread != nullptr; }

private:
    void Build();
    void Ended();
    UString ReadyToUseText() const;

    Window* fWindow;
    VideoService fService;
    std::unique_ptr<FirmwareUpdater> fUpdater;
    FirmwareUpdateButton* fButton = nullptr; // owned through the view list
    ProgressBar* fProgress = nullptr;
    TimeEstimate* fEstimate = nullptr;
    UString fBootloaderLine;
    UString fUpdatingMessage;
    UString fFileVersion;
    std::unique_ptr<TextLayout> fStatus;
    unsigned long fPointSize = 16;
    bool fAllowClose = true;
    std::unique_ptr<Thread> fThread;
    std::atomic<bool> fBodyDone{false}; // the worker has returned from the update
};

} // namespace Zorbine
