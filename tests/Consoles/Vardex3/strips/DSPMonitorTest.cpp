// The DSP usage views on the controls' table test device: the bar cut from the big meter sprite by
// the percentage (not clamped), what the monitor draws, binding and unbinding, and the classic
// console's plain bar.
#include "StripsRig.h"

#include "strips/DSPMonitor.h"

#include <limits>

using namespace StripsTest;
using ControlsTest::TestDevice;

namespace
{

class DSPViews : public ControlsTest::ControlsFixture
{
protected:
    TestDevice fDevice{
        {{.section = TestDevice::kDevice, .a = 10, .name = "usage", .value = 25, .max = 1000},
         {.section = TestDevice::kDevice, .a = 9, .name = "limit", .value = 65535, .max = 70000}},
        fLog,
        fNames};
    // Must stay below fDevice: members are initialized in declaration order, and this initializer
    // looks the Value up in the device.
    ControlsTest::SpyValue* fUsage = fDevice.Named("usage");
};

TEST_F(DSPViews, TheBarGrowsFromTheLeftByThePercentage)
{
    // The bar is 115 px at 100 percent, so 50 gives 57.5, rounded to 58, and 0.4 gives 0.46,
    // rounded to 0. For -10 the expected -11 fits a rounded right edge: 34 - 11.5 = 22.5 becomes
    // 23, less the left edge 34. NaN gives an empty bar, and for 1e30 the right edge stops at the
    // largest int before 34 is subtracted.
    struct Case
    {
        float percent;
        float width;
    };
    const Case cases[] = {
        {0, 0},
        {50, 58},
        {100, 115},
        {1, 1},
        {0.4f, 0},
        {130, 150},
        {-10, -11},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e30f, 2147483647.0f - 34},
    };
    DSPMonitor monitor;
    monitor.Connect(fDevice.GetDeviceValueByName(10));
    // Connect alone takes over the Value's present number; no change has been sent yet.
    EXPECT_FLOAT_EQ(monitor.GetShownValue(), 25);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.percent);
        monitor.SetValue(fUsage, c.percent);
        const Zorbine::Rect bar = monitor.BarRect();
        EXPECT_FLOAT_EQ(bar.x, 34);
        EXPECT_FLOAT_EQ(bar.y, 3);
        EXPECT_FLOAT_EQ(bar.width, c.width);
        EXPECT_FLOAT_EQ(bar.height, 13);
    }
}

TEST_F(DSPViews, TheMonitorDrawsWellCaptionClippedBarAndGlare)
{
    DSPMonitor monitor;
    EXPECT_EQ(Place(monitor), "0,0 155x20 hidden");
    monitor.Connect(fDevice.GetDeviceValueByName(10));
    monitor.SetValue(fUsage, 50);
    // The clip is the rectangle BarRect gives for 50 percent. The sprite goes down at a negative
    // offset and the clip cuts the bar out of it, so restore has to come before the glare, which
    // would otherwise be cut too.
    EXPECT_EQ(ControlsTest::Record(monitor).Joined(), "image DSPWell 0,0\n"
                                                      "font 1 11 black70\n"
                                                      "text [DSP] 2,4,26,11 align2\n"
                                                      "save\n"
                                                      "clip 34,3,58,13\n"
                                                      "image MeterBig -54,-49\n"
                                                      "restore\n"
                                                      "image DSPWellGlare 31,2\n");
}

TEST_F(DSPViews, OnlyTheBoundValueChangesTheNumberAndItStaysAfterDisconnecting)
{
    DSPMonitor monitor;
    monitor.Connect(fDevice.GetDeviceValueByName(10));
    fUsage->SetUIControlValue(70, 0, nullptr); // the link reports a new usage
    EXPECT_FLOAT_EQ(monitor.GetShownValue(), 70);
    monitor.SetValue(fDevice.Named("limit"), 3);
    EXPECT_FLOAT_EQ(monitor.GetShownValue(), 70) << "another Value only redraws";
    monitor.Disconnect();
    EXPECT_EQ(monitor.GetBoundValue(), nullptr);
    fUsage->SetUIControlValue(10, 0, nullptr);
    EXPECT_FLOAT_EQ(monitor.GetShownValue(), 70) << "the last number stays drawn";
    monitor.Connect(nullptr);
    EXPECT_FLOAT_EQ(monitor.GetShownValue(), 70);
    // Binding again reads the Value afresh: the 10 was set while nothing was bound.
    monitor.Connect(fUsage);
    EXPECT_FLOAT_EQ(monitor.GetShownValue(), 10);
}

TEST_F(DSPViews, TheResourceIndicatorFillsAFractionOfItsFrame)
{
    QLDSPResourceIndicator indicator;
    indicator.SetDimensions(80, 7);
    indicator.Connect(fUsage);
    struct Case
    {
        float fraction;
        std::string fill;
    };
    // This view takes a fraction of 1, not a percentage: 0.5 of 80 px is 40. It does not clamp
    // either, so 1.5 fills 120 px, past the frame, and 0 still issues a fill of zero width.
    for (Case const& c :
         {Case{0.5f, "fill 0,0,40,7 0.54/0.86/0.96/1"}, Case{0, "fill 0,0,0,7 0.54/0.86/0.96/1"},
          Case{1.5f, "fill 0,0,120,7 0.54/0.86/0.96/1"}})
    {
        SCOPED_TRACE(c.fraction);
        indicator.SetValue(fUsage, c.fraction);
        EXPECT_EQ(ControlsTest::Record(indicator).fOps, ControlsTest::Log{c.fill});
    }
}

} // namespace
