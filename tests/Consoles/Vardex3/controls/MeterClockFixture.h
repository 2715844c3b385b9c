// Meters on a clock the test moves; the program-wide peak hold time back at 4 s and the bus dots'
// drawing without alpha after each test. A fixture made with offscreen draws on the offscreen back
// end.
#pragma once

#include "ControlsTestKit.h"

#include "controls/LevelMeters.h"

#include <functional>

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

} // namespace ControlsTest
