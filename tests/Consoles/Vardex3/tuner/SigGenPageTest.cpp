// The signal generator page on the USB interface model: the sine graph redrawn from the
// generator's frequency and amplitude Values (and only those), the fallback without them, the
// page's layout, grid and data sets, placing and disconnecting, and what the page draws.
#include "TunerTestKit.h"

#include "tuner/SigGenPageUI.h"

#include "analysis/TextView.h"
#include "controls/Knobs.h"
#include "graph/GraphData.h"
#include "model/Value.h"
#include "usb/DeviceNapril.h"

#include <algorithm>
#include <cmath>

using namespace TunerTest;

namespace
{

DeviceInfo NaprilInfo()
{
    DeviceInfo info;
    info.fDevType = 15;
    return info;
}

class SigGen : public ::testing::Test
{
protected:
    SigGen()
    {
        ControlsTest::UseSkinPictures();
        fRoot.SetDimensions(300, 500);
    }
    Value* V(unsigned long id) { return fDevice.GetDeviceValueByName(id); }
    // A change made elsewhere (another control, the hardware), in hardware units.
    static void Set(Value* v, float hardware)
    {
        v->SetUIControlValue(v->ConvertToUIControlValue(hardware), 0, nullptr);
    }
    // Upward zero crossings of the sine data, and its largest magnitude.
    static int Cycles(GraphData& data)
    {
        int n = 0;
        for (unsigned long i = 1; i < data.GetCount(); ++i)
            n += data.GetY()[i - 1] < 0 && data.GetY()[i] >= 0;
        return n;
    }
    static float Peak(GraphData& data)
    {
        float peak = 0;
        for (unsigned long i = 0; i < data.GetCount(); ++i)
            peak = std::max(peak, std::fabs(data.GetY()[i]));
        return peak;
    }

    DeviceNapril fDevice{NaprilInfo()};
    Zorbine::View fRoot;
};

TEST_F(SigGen, TheSineFollowsValues18And19)
{
    ASSERT_NE(V(18), nullptr);
    ASSERT_NE(V(19), nullptr);
    SigGenPageUI page(&fDevice, &fRoot);
    page.Connect();
    GraphData& sine = *page.GetSineData();
    ASSERT_EQ(sine.GetCount(), 1856u);
    EXPECT_EQ(page.GetSinePointCount(), 1856u);

    Set(V(18), 1000);
    V(19)->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ(Cycles(sine), 12) << "12.5 cycles over 12.5 ms: twelve upward crossings after the start";
    EXPECT_NEAR(Peak(sine), 1, 1e-3) << "a full-height sine";
    EXPECT_NEAR(sine.GetY()[sine.GetCount() - 1], 0, 1e-3);

    Set(V(18), 80);
    V(19)->SetUIControlValue(0.5f, 0, nullptr);
    // Exactly one cycle: the top a quarter of the way, the bottom three quarters, back to 0.
    EXPECT_NEAR(Peak(sine), 0.5, 1e-3);
    const unsigned long quarter = (sine.GetCount() - 1) / 4;
    EXPECT_NEAR(sine.GetY()[quarter], 0.5, 1e-3);
    EXPECT_NEAR(sine.GetY()[3 * quarter], -0.5, 1e-3);
    EXPECT_NEAR(sine.GetY()[sine.GetCount() - 1], 0, 1e-4);

    // Noise levels do not redraw the graph (a marker in the data stays); the sine's do.
    sine.GetY()[0] = 5;
    V(20)->SetUIControlValue(0.3f, 0, nullptr);
    V(21)->SetUIControlValue(0.3f, 0, nullptr);
    EXPECT_EQ(sine.GetY()[0], 5);
    V(19)->SetUIControlValue(0.7f, 0, nullptr);
    EXPECT_EQ(sine.GetY()[0], 0);

    // Disconnected, the page hears nothing; a null Value is ignored.
    sine.GetY()[0] = 5;
    page.SetValue(nullptr, 1);
    page.Disconnect();
    Set(V(18), 500);
    EXPECT_EQ(sine.GetY()[0], 5);
    page.Connect();
    EXPECT_EQ(Cycles(sine), 6) << "reconnected at 500 Hz";
}

TEST_F(SigGen, WithoutTheGeneratorValues)
{
    SigGenPageUI page(nullptr, &fRoot);
    page.Connect();
    GraphData& sine = *page.GetSineData();
    // 20 Hz at amplitude 1: a quarter cycle rising to the top at the end of the window.
    EXPECT_NEAR(sine.GetY()[sine.GetCount() - 1], 1, 1e-4);
    for (unsigned long i = 1; i < sine.GetCount(); ++i)
        ASSERT_GE(sine.GetY()[i], sine.GetY()[i - 1]) << i;
}

TEST_F(SigGen, LayoutGridAndDataSets)
{
    SigGenPageUI page(&fDevice, &fRoot);
    struct Placed
    {
        char const* name;
        Zorbine::View* view;
        char const* rect;
    };
    const Placed placed[] = {
        {"page", &page, "0,0,257,342"},
        {"frequency", page.GetFrequencyKnob(), "18,32,105,43"},
        {"amplitude", page.GetAmplitudeKnob(), "129,32,105,43"},
        {"white", page.GetWhiteKnob(), "18,116,105,43"},
        {"pink", page.GetPinkKnob(), "129,116,105,43"},
        {"display", page.GetDisplay(), "0,0,232,83"},
        {"graph", page.GetGraph(), "0,0,232,71"},
    };
    for (Placed const& p : placed)
        EXPECT_EQ(Str(p.view->GetRect()), p.rect) << p.name;
    EXPECT_EQ(Str(page.GetSineLabel()->GetOrigin()), "22,12");
    EXPECT_EQ(Str(page.GetNoiseLabel()->GetOrigin()), "22,96");
    EXPECT_EQ(Text(page.GetSineLabel()->GetTextLayout()->GetText()), "SINE");
    EXPECT_EQ(Text(page.GetNoiseLabel()->GetTextLayout()->GetText()), "NOISE");
    const float sineLabelTop = page.GetSineLabel()->GetRect().y;
    EXPECT_EQ(Str(page.GetSineGroup()),
              "11," + Num(sineLabelTop + 6) + ",231," + Num(89 - (sineLabelTop + 6)));
    EXPECT_EQ(Str(page.GetNoiseGroup()), "11,102,231,71");

    GraphPane& graph = *page.GetGraph();
    EXPECT_EQ(graph.GetXMin(), 0);
    EXPECT_EQ(graph.GetXMax(), 0.0125f);
    EXPECT_EQ(graph.GetYMin(), -1);
    EXPECT_EQ(graph.GetYMax(), 1);
    ASSERT_EQ(graph.GetXTicks().size(), 51u);
    EXPECT_LT(graph.GetXTicks().back(), 0.05f);
    ASSERT_EQ(graph.GetYTicks().size(), 10u);
    EXPECT_EQ(graph.GetYTicks().front(), -0.8f);
    EXPECT_EQ(graph.GetYTicks().back(), 0.99999994f);
    ASSERT_EQ(graph.GetPlots().size(), 3u);
    EXPECT_EQ(page.GetZeroLine()->GetCount(), 2u);
    EXPECT_EQ(page.GetZeroLine()->GetX()[1], 0.0125f);
    EXPECT_EQ(page.GetCentreLine()->GetY()[0], -4);
    EXPECT_EQ(page.GetCentreLine()->GetY()[1], 4);
    EXPECT_EQ(page.GetCentreLine()->GetX()[1], 0);

    page.MoveTo(Zorbine::Point{0, 0});
    EXPECT_EQ(Str(page.GetOrigin()), "16,136");
    EXPECT_EQ(Str(page.GetDisplay()->GetOrigin()), "29,20");
    EXPECT_TRUE(page.SupportsFeature(Zorbine::View::kViewFeatureClicks));
    EXPECT_TRUE(page.SupportsFeature(Zorbine::View::kViewFeatureTransparent));
    EXPECT_FALSE(page.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
}

TEST_F(SigGen, WhatThePageDraws)
{
    SigGenPageUI page(&fDevice, &fRoot);
    RecordingTunerCanvas canvas;
    canvas.Name(page.GetSineOutline(), "sine outline");
    canvas.Name(page.GetNoiseOutline(), "noise outline");
    page.Draw(canvas);
    EXPECT_EQ(canvas.fOps, (Log{"save", "clip 0,180,257,162", "image BackgroundTexture 5,11", "restore",
                                "stroke sine outline 1 " + Colour(kRGBAGroupOutline),
                                "stroke noise outline 1 " + Colour(kRGBAGroupOutline)}));
    EXPECT_FALSE(page.GetSineOutline().IsEmpty());
    EXPECT_FALSE(page.GetNoiseOutline().IsEmpty());
}

} // namespace
