// The flying EQ readout: note names with cents, the box's lines and background by what it has to
// show, its place beside the handle (never beyond the top-left edge), and following a band's
// Values on the real model of a simulated effects interface.
#include "EQGraphRig.h"

#include "pages/FlyingEQReadout.h"

#include "graph/EQControlPoints.h"

#include "model/ParamID.h"
#include "model/ValueControlPoints.h"

using namespace EQGraphTest;

namespace
{

std::string ReadoutUtf8(UString const& s)
{
    return s.utf8_str();
}

// Notes are counted in semitones from 27.5 Hz, so 440 Hz, four octaves up, is 48. 455 Hz lies 12 *
// log2(455 / 440) = 0.58 above that: it rounds up to A#4 and reads 42 cents below it, while 450 Hz
// at 0.39 stays A4 +39.
TEST(FlyingEQReadoutNotes, NearestNoteWithCents)
{
    struct Case
    {
        double hz;
        char const* text;
    };
    // The empty texts mark the ends of the range. The top end is half a semitone above C8: 4308 Hz
    // is 87.497 and still C8 +50, 4309 Hz is 87.501 and has no name. The bottom end is sharp: 27
    // Hz would round to A0 but gets none. Zero and negative frequencies, which have no logarithm,
    // come out empty too.
    const Case cases[] = {
        {.hz = 440, .text = "A4 +0"},  {.hz = 27.5, .text = "A0 +0"},  {.hz = 261.63, .text = "C4 +0"},
        {.hz = 450, .text = "A4 +39"}, {.hz = 455, .text = "A#4 -42"}, {.hz = 4308, .text = "C8 +50"},
        {.hz = 27.0, .text = ""},      {.hz = 4309, .text = ""},       {.hz = 0, .text = ""},
        {.hz = -100, .text = ""},      {.hz = 55, .text = "A1 +0"},    {.hz = 32.7, .text = "C1 +0"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(ReadoutUtf8(FlyingEQReadout::ConvertNoteFloatToUString(
                      FlyingEQReadout::ConvertFrequencyToNote12TET(c.hz))),
                  c.text)
            << c.hz;
    EXPECT_DOUBLE_EQ(FlyingEQReadout::ConvertFrequencyToNote12TET(440), 48.0);
    EXPECT_NEAR(FlyingEQReadout::ConvertFrequencyToNote12TET(455), 48.58, 0.005);
}

// The graph and the readout sit in the same parent view and are connected to the same channel of
// one model, so a test only writes a band's Values and then reads where the box went and what it
// says.
class FlyingReadout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fWindow.ShowHide(true);
        fGraph =
            std::make_unique<KQEQGraphView>(fInterface.Model(), nullptr, nullptr, fInterface.fHub.get(), 4);
        // The offset of 80, 40 makes the graph's coordinates differ from the window's, so a box
        // placed without converting between them would fail the position checks.
        fGraph->PlaceInView(&fWindow, 80, 40);
        fGraph->Resize(Zorbine::Size{400, 200});
        fGraph->SetYMin(-24);
        fGraph->SetYMax(24);
        fGraph->Connect(0, false);
        fReadout = std::make_unique<FlyingEQReadout>(fInterface.Model(), fGraph.get());
        fReadout->PlaceInView(&fWindow, 0, 0);
        // Hidden at the start, so that being visible later can only come from ListenToBand.
        fReadout->ShowHide(false);
        fReadout->Connect(0, false);
    }
    void TearDown() override
    {
        // The readout was built on the raw graph pointer, so it goes before the graph lets go of
        // the model.
        fReadout.reset();
        fGraph->Disconnect();
    }
    // Band 0 is the page kPageEQHPF and the others follow it; parameter 1 is the frequency, 2 the
    // gain and 3 the width. The cast gives null for a Value of another type, and the callers use
    // the result unchecked.
    ValuePreemptiveWithControlPoints* Band(unsigned long band, unsigned long param)
    {
        return dynamic_cast<ValuePreemptiveWithControlPoints*>(
            fInterface.Model()->GetInputChannelStripValueByName(0, kPageEQHPF + band, param, 0));
    }

    Interface fInterface;
    Zorbine::View fWindow;
    std::unique_ptr<KQEQGraphView> fGraph;
    std::unique_ptr<FlyingEQReadout> fReadout;
};

TEST_F(FlyingReadout, FollowsTheSelectedBandBesideItsHandle)
{
    EXPECT_EQ(fReadout->GetDimensions().width, 41.0f);
    EXPECT_EQ(fReadout->GetDimensions().height, 31.0f);
    Band(3, 1)->SetControlPointValue(440, nullptr);
    Band(3, 2)->SetControlPointValue(6, nullptr);
    FreqGainControlPoint* handle = fGraph->GetBandPoint(3);
    fReadout->ListenToBand(handle, 3);
    EXPECT_TRUE(fReadout->IsVisible());
    EXPECT_EQ(ReadoutUtf8(fReadout->GetNoteText()), "A4 +0");
    EXPECT_FALSE(ReadoutUtf8(fReadout->GetFreqText()).empty());
    EXPECT_FALSE(ReadoutUtf8(fReadout->GetGainText()).empty());

    // Left of the handle with a two-pixel gap, its top level with the handle's top.
    GraphPane* pane = fGraph->GetGraphPane();
    const float px = pane->XToPixel(440), py = pane->YToPixel(6);
    const Zorbine::Rect box = handle->GetBox();
    Zorbine::Rect at = fReadout->GetRect();
    // The handle's left edge in the graph, moved by the graph's 80 into the window, less the box's
    // width of 41 and the gap of 2; adding 0.5 before truncating rounds to the nearest pixel. A
    // left edge at 100 gives 137.5 and so 137.
    EXPECT_EQ(at.x, std::trunc(px - box.width / 2 + 80 + 0.5f - 41 - 2));
    EXPECT_EQ(at.y, std::trunc(py - box.height / 2 + 40 + 0.5f));

    // A new frequency moves the box and renames the note; a new width neither.
    Band(3, 1)->SetControlPointValue(455, nullptr);
    EXPECT_EQ(ReadoutUtf8(fReadout->GetNoteText()), "A#4 -42");
    const Zorbine::Rect moved = fReadout->GetRect();
    EXPECT_GT(moved.x, at.x);
    Band(3, 3)->SetControlPointValue(Band(3, 3)->GetControlPointValue() * 0.5f, nullptr);
    EXPECT_EQ(fReadout->GetRect().x, moved.x);

    // Near the top-left corner the box stays inside its superview.
    fGraph->MoveTo(0, 0);
    fGraph->SetYMax(20);
    Band(3, 1)->SetControlPointValue(20, nullptr);
    Band(3, 2)->SetControlPointValue(20, nullptr);
    EXPECT_EQ(fReadout->GetRect().x, 0.0f);
    EXPECT_EQ(fReadout->GetRect().y, 0.0f);
    EXPECT_EQ(ReadoutUtf8(fReadout->GetNoteText()), "") << "below 27.5 Hz";

    fReadout->ListenToBand(nullptr, 0);
    EXPECT_FALSE(fReadout->IsVisible());
    // A change after the release must not fill the texts again, which shows that the readout no
    // longer listens to the band.
    Band(3, 1)->SetControlPointValue(1000, nullptr);
    EXPECT_EQ(ReadoutUtf8(fReadout->GetFreqText()), "") << "released";
}

TEST_F(FlyingReadout, LinesAndBackgroundByWhatThereIsToShow)
{
    struct Case
    {
        unsigned long band;
        float hz;
        int lines;
        float height;
    };
    // All three; frequency and note (a pass band has no gain); frequency and gain (no note
    // above 4308.7 Hz); frequency alone.
    const Case cases[] = {{.band = 2, .hz = 440, .lines = 3, .height = 31},
                          {.band = 0, .hz = 100, .lines = 2, .height = 21},
                          {.band = 5, .hz = 8000, .lines = 2, .height = 21},
                          {.band = 6, .hz = 9000, .lines = 1, .height = 11}};
    for (Case const& c : cases)
    {
        Band(c.band, 1)->SetControlPointValue(c.hz, nullptr);
        fReadout->ListenToBand(fGraph->GetBandPoint(c.band), c.band);
        const FlyingEQReadout::Layout layout = fReadout->GetLayout();
        EXPECT_EQ(layout.count, c.lines) << c.band;
        // Each line takes 10 pixels and the box one more: 31, 21 or 11 for three, two or one line.
        EXPECT_EQ(layout.background.height, c.height) << c.band;
        EXPECT_EQ(layout.background.width, 41.0f) << c.band;
        // The addresses are compared because the layout points at the readout's own texts; the
        // frequency comes first in each case.
        EXPECT_EQ(layout.lines[0], &fReadout->GetFreqText());
    }
}

TEST_F(FlyingReadout, AfterDisconnectNoBandIsFound)
{
    fReadout->Disconnect();
    EXPECT_EQ(fReadout->GetChannel(), 0xFFFFu);
    // The handle is valid, but without a channel there are no Values to look up, so the box stays
    // hidden and empty until Connect gives it a channel again.
    fReadout->ListenToBand(fGraph->GetBandPoint(2), 2);
    EXPECT_FALSE(fReadout->IsVisible());
    EXPECT_EQ(ReadoutUtf8(fReadout->GetFreqText()), "");
    fReadout->Connect(0, false);
    fReadout->ListenToBand(fGraph->GetBandPoint(2), 2);
    EXPECT_TRUE(fReadout->IsVisible());
    EXPECT_FALSE(fReadout->SupportsFeature(Zorbine::View::kViewFeatureClicks));
}

} // namespace
