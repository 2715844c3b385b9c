// The EQ graph and the EQ page drawn in an offscreen window on the real hub of a simulated
// effects interface fed by a generator, compared with reference pictures (ORVO_UPDATE_GOLDEN=1
// writes them): band fills, summed line, handles and width bars over the spectrum curve and the
// spectrogram, with the flying readout beside the selected handle.
#include "EQGraphRig.h"

#include "pages/EQPageUI.h"
#include "pages/FlyingEQReadout.h"

#include "graph/EQControlPoints.h"
#include "graph/GraphData.h"

#include "model/ParamID.h"
#include "model/ValueControlPoints.h"

using namespace EQGraphTest;

namespace
{

constexpr int kGraphWidth = 575;
constexpr int kGraphHeight = 225;

class EQPictures : public ::testing::Test
{
protected:
    Value* EQ(unsigned long band, unsigned long param)
    {
        return fInterface.Model()->GetInputChannelStripValueByName(0, kPageEQHPF + band, param, 0);
    }
    void Point(unsigned long band, float hz, float db)
    {
        if (auto* f = dynamic_cast<ValuePreemptiveWithControlPoints*>(EQ(band, 1)))
            f->SetControlPointValue(hz, nullptr);
        if (auto* g = dynamic_cast<ValuePreemptiveWithControlPoints*>(EQ(band, 2)))
            g->SetControlPointValue(db, nullptr);
        EQ(band, 4)->SetUIControlValue(1, 0, nullptr);
    }

    Interface fInterface;
};

TEST_F(EQPictures, GraphWithSpectrumSpectrogramAndReadout)
{
    PictureWindow window(kGraphWidth, kGraphHeight);
    auto graph =
        std::make_unique<KQEQGraphView>(fInterface.Model(), nullptr, nullptr, fInterface.fHub.get(), 4);
    graph->PlaceInView(window.Root(), 0, 0);
    graph->Resize(Zorbine::Size{kGraphWidth, kGraphHeight});
    graph->SetYMin(-24);
    graph->SetYMax(24);
    graph->Zorbine::View::ShowHide(true);
    graph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, true);
    graph->StartAnalysis(true);
    graph->Connect(0, false);
    Point(0, 60, 0);
    Point(1, 150, -6);
    Point(3, 1000, 9);
    Point(5, 8000, 4);
    graph->ControlsSelected(1, graph->GetBandPoint(3));
    FlyingEQReadout readout(fInterface.Model(), graph.get());
    readout.PlaceInView(window.Root(), 0, 0);
    readout.Connect(0, false);
    readout.ListenToBand(graph->GetBandPoint(3), 3);

    fInterface.fHub->SetSpectralWindowView(graph.get());
    fInterface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSine, .frequency = 1000, .amplitude = 0.5}, 6);
    window.Paint();
    fInterface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSquare, .frequency = 250, .amplitude = 0.3},
                   6);
    window.ExpectMatchesReference("eq-graph-analysis.png");

    // The spectrogram's newest row is bright at the square's fundamental, the view black where no
    // curve or row lies.
    cairo_surface_t* shot = window.Capture();
    const int column = int(graph->XToPixel(250));
    EXPECT_NE(PictureWindow::Pixel(shot, column, 0), 0u);
    cairo_surface_destroy(shot);
    fInterface.fHub->SetSpectralWindowView(nullptr);
    readout.Disconnect();
    graph->Disconnect();
}

TEST_F(EQPictures, EQPageWithItsSectionsAndGraph)
{
    PictureWindow window(280, 480);
    ConsoleSpy console;
    Point(2, 400, -8);
    Point(4, 3000, 6);
    auto page =
        std::make_unique<EQPageUI>(fInterface.Model(), window.Root(), &console, fInterface.fHub.get());
    page->MoveTo(Zorbine::Point{0, 0});
    page->ShowHide(true);
    page->Connect(0, false);
    fInterface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSine, .frequency = 5000, .amplitude = 0.5}, 6);
    window.ExpectMatchesReference("eq-page.png");
}

} // namespace
