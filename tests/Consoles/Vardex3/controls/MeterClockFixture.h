// Meters on a clock the test moves; the program-wide peak hold time back at 4 s and the bus dots'
// drawing without alpha after each test. A fixture made with offscreen draws on the offscreen back
// end.
#pragma once

#include "ControlsTestKit.h"
#include "DemoStrip.h"

#include "controls/LevelMeters.h"

#include <functional>
#include <memory>

namespace ControlsTest
{

class MeterClockFixture : public ControlsFixture
{
protected:
    explicit MeterClockFixture(bool offscreen = false) : fOffscreen(offscreen) {}
    void SetUp() override
    {
        ControlsFixture::SetUp();
        if (fOffscreen)
            ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fBefore = LevelMeterView::InstallClock([this] { return fNow; });
        BusInputLevel reset;
        reset.SetPeakHoldTime(3); // 4 s
    }
    void TearDown() override
    {
        LevelMeterView::InstallClock(fBefore);
        MeterBridgeBusDots::SetDrawAlpha(false);
    }

    double fNow = 100;

private:
    bool fOffscreen;
    std::function<double()> fBefore;
};

// A view filled with one colour, under a meter.
class MeterBackdrop : public Zorbine::View
{
public:
    explicit MeterBackdrop(Zorbine::RGBAColor colour) : fColour(colour) {}
    void DoDraw(Zorbine::DrawingContext& dc) override { dc.FillRect(GetLocalRect(), fColour); }

private:
    Zorbine::RGBAColor fColour;
};

// A window showing the meter over a backdrop of the colour with a margin all round, drawn whole
// once; the meter leaves it again when this ends.
class MeterInWindow
{
public:
    MeterInWindow(LevelMeterView& meter, float margin, Zorbine::RGBAColor colour)
        : fMeter(meter), backdrop(colour)
    {
        const Zorbine::Size size = meter.GetDimensions();
        window.reset(Zorbine::Window::Create(fClient, UString("Meter", UString::kUTF8Encoding),
                                             (unsigned long)(size.width + 2 * margin),
                                             (unsigned long)(size.height + 2 * margin), 0));
        backdrop.PlaceInView(window->GetRootView(), 0, 0);
        backdrop.SetDimensions(size.width + 2 * margin, size.height + 2 * margin);
        backdrop.ShowHide(true);
        meter.PlaceInView(&backdrop, margin, margin);
        meter.ShowHide(true);
        window->ShowHide(true);
        backdrop.Inval();
        CarbonDispatchPendingEvents();
    }
    ~MeterInWindow() { fMeter.RemoveFromSuperview(); }
    MeterInWindow(const MeterInWindow&) = delete;
    MeterInWindow& operator=(const MeterInWindow&) = delete;

private:
    DemoWindowClient fClient;
    LevelMeterView& fMeter;

public:
    std::unique_ptr<Zorbine::Window> window;
    MeterBackdrop backdrop;
};

} // namespace ControlsTest
