#pragma once
// The EQ graph tests' rig: the model of a simulated effects interface whose scope stream comes
// from a generator, the real analysis hub of that device on a clock the test moves, spies of the
// window and the page that own a graph, and pictures of a view compared with a reference picture
// (ORVO_UPDATE_GOLDEN=1 writes the reference).
#include "analysis/hub/HubTestKit.h"

#include "controls/ControlsTestKit.h"
#include "pages/EQSectionUI.h"
#include "pages/KQEQGraphView.h"

#include "UI/Window.h"

#include "ReferencePicture.h"
#include "support/TestPaths.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

namespace EQGraphTest
{

// The window's end of a graph: every call logged.
class ConsoleSpy : public EQPageConsoleClient
{
public:
    void SetEQScale(unsigned long scale) override { fLog.push_back("scale " + std::to_string(scale)); }
    void SwitchToFullWindowMode(eFullWindowMode) override {}
    eFullWindowMode GetFullWindowMode() override { return kNormalMode; }
    void ControlSelected(GraphControlPoint* point, unsigned long band, KQEQGraphView*) override
    {
        fLog.push_back(point == nullptr ? "selected none" : "selected " + std::to_string(band));
        fPoint = point;
    }
    void SetShowEQInfoBox(bool) override {}
    bool GetShowEQInfoBox() override { return false; }
    void XAxisLabelsChanged() override { fLog.push_back("x labels"); }

    std::vector<std::string> fLog;
    GraphControlPoint* fPoint = nullptr;
};

class SectionSpy : public EQPageSectionUIClient
{
public:
    void FocusOnBand(unsigned long band) override { fBands.push_back(band); }
    std::vector<unsigned long> fBands;
};

// A simulated effects interface (its model and scope stream) and the real hub of the device.
struct Interface
{
    Interface()
    {
        ControlsTest::UseSkinPictures();
        fHub = std::make_unique<KQEQAnalysisController>(fDevice.fModel.get(), [this] { return fNow; });
        SetRate(48000);
    }
    // The interface's sample rate as the model reports it.
    void SetRate(float hz)
    {
        Value* rate = Model()->GetDeviceValueByName(5);
        rate->SetUIControlValue(rate->ConvertToUIControlValue(hz), 0, nullptr);
    }
    Device* Model() { return fDevice.fModel.get(); }
    FFTProcessor& Processor() { return *fHub->GetFFTProcessor(); }
    // The generator's signal at the model's rate, then `ticks` polls of the scope stream, each
    // `seconds` later.
    void Run(SimScopeSignal signal, int ticks, double seconds = 0.1)
    {
        signal.sampleRate = Model()->GetDeviceValueByName(5)->GetUIControlValue();
        fDevice.fStream.SetSignal(signal);
        for (int i = 0; i < ticks; ++i)
        {
            fNow += seconds;
            fDevice.fStream.Advance(seconds);
            fHub->DoTimerCallback();
        }
    }
    // Stores n samples of a sine straight into the processor (one transform per 1024 samples).
    int Feed(long n, double frequency, float amplitude = 0.5f)
    {
        std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i, ++fPhase)
            left[size_t(i)] = right[size_t(i)] =
                amplitude * float(std::sin(2 * M_PI * frequency * double(fPhase) / 44100.0));
        float* channels[2] = {left.data(), right.data()};
        return Processor().SaveSamplesAndAnalyze(channels, {true, true}, 2, 0, n);
    }

    double fNow = 100;
    long fPhase = 0;
    HubTest::ScopeDevice fDevice;
    std::unique_ptr<KQEQAnalysisController> fHub;
};

class WindowClient : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// An offscreen window whose content is the views under test.
class PictureWindow
{
public:
    PictureWindow(int width, int height) : fWidth(width), fHeight(height)
    {
        CarbonBackendSelect(kCarbonBackendOffscreen);
        CarbonDispatchPendingEvents();
        fWindow.reset(
            Zorbine::Window::Create(fClient, UString("EQ", UString::kUTF8Encoding), width, height, 0));
        fWindow->ShowHide(true);
        fWindow->Activate();
        CarbonDispatchPendingEvents();
    }
    ~PictureWindow()
    {
        fWindow.reset();
        CarbonDispatchPendingEvents();
    }
    Zorbine::View* Root() { return fWindow->GetRootView(); }

    // The window's content, width x height from the root's origin.
    cairo_surface_t* Capture() { return ReferencePicture::CaptureView(*Root(), fWidth, fHeight); }
    // Draws the window once (every view's paint runs).
    void Paint() { cairo_surface_destroy(Capture()); }
    static uint32_t Pixel(cairo_surface_t* s, int x, int y) { return ReferencePicture::Pixel(s, x, y); }
    // Compares the content with the reference picture `name` of the pages' references.
    void ExpectMatchesReference(std::string const& name)
    {
        cairo_surface_t* image = Capture();
        ReferencePicture::ExpectMatches(image, testsupport::SourcePath(PAGES_GOLDEN_DIR), name, fWidth,
                                        fHeight);
        cairo_surface_destroy(image);
    }

private:
    int fWidth;
    int fHeight;
    WindowClient fClient;
    std::unique_ptr<Zorbine::Window> fWindow;
};

} // namespace EQGraphTest
