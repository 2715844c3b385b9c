// The spectral window end to end on the X server: a generator's tone goes through the simulated
// scope stream of an effects interface, the real hub and its FFT processor into the window's EQ
// graph (spectrum curve and spectrogram) beside the EQ curves of the scoped output strip, with the
// flying readout at the selected band and the labels on three sides. The window's picture is
// compared with a reference picture and saved as test-artifacts/spectral-window.png. Skipped
// without a display.
#include "EQGraphRig.h"

#include "pages/SpectralWindow.h"

#include "graph/EQControlPoints.h"
#include "model/ParamID.h"
#include "model/ValueControlPoints.h"
#include "support/TestPaths.h"

#include <cairo.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace EQGraphTest;

namespace
{

constexpr unsigned long kScopedOutput = 0xFF00; // the scope on output 0

std::string ArtifactPath(char const* name)
{
    char const* binary = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(binary != nullptr ? binary : ".") + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// Sets one band of output strip 0 to a frequency and gain and enables it.
void Band(Device* model, unsigned long band, float hz, float db)
{
    auto value = [&](unsigned long param)
    { return model->GetOutputChannelStripValueByName(0, kPageEQHPF + band, param, 0); };
    if (auto* f = dynamic_cast<ValuePreemptiveWithControlPoints*>(value(1)))
        f->SetControlPointValue(hz, nullptr);
    if (auto* g = dynamic_cast<ValuePreemptiveWithControlPoints*>(value(2)))
        g->SetControlPointValue(db, nullptr);
    value(4)->SetUIControlValue(1, 0, nullptr);
}

} // namespace

TEST(SpectralWindowGui, AGeneratorThroughTheHubToTheGraphSpectrogramAndWindow)
{
    char const* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));

    Interface interface; // the interface at 48 kHz and its hub on a clock the test moves
    Value* active = interface.Model()->GetDeviceValueByName(2);
    active->SetUIControlValue(float(kScopedOutput), 0, nullptr);

    const Zorbine::Size size = SpectralWindow::GetDefaultSize();
    WindowClient client;
    std::unique_ptr<Zorbine::Window> window(Zorbine::Window::Create(
        client, UString("FFTAnalysis", UString::kUTF8Encoding), size.width, size.height, 0));
    window->ShowHide(true);
    window->Activate();
    HubTest::FakeWindowManager manager;
    Zorbine::RequestHandler handler;
    auto spectral = std::make_unique<SpectralWindow>(&handler, window->GetRootView(), size, interface.Model(),
                                                     &manager, interface.fHub.get());
    spectral->Connect();
    ASSERT_TRUE(spectral->GetEQControlsAvailable()) << "an output's EQ is always offered";
    KQEQGraphView& graph = *spectral->GetGraph();

    // The spectrogram switched on by a click on its text, the EQ of the scoped strip with one
    // band selected.
    spectral->DoClick(spectral->GetSpectrogramText(), Zorbine::Point{1, 1}, 0, false);
    spectral->DoMouseUp(spectral->GetSpectrogramText(), 0);
    ASSERT_NE(graph.GetAnalysisTypes() & KQEQGraphView::kAnalysisTypeSpectrogram, 0u);
    Band(interface.Model(), 1, 150, -6);
    Band(interface.Model(), 3, 1000, 9);
    Band(interface.Model(), 5, 8000, 4);
    graph.ControlsSelected(1, graph.GetBandPoint(3));
    ASSERT_TRUE(spectral->GetReadout()->IsVisible());

    interface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSine, .frequency = 1000, .amplitude = 0.5}, 6);
    interface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSquare, .frequency = 250, .amplitude = 0.3}, 6);
    ASSERT_GT(graph.GetNewestRow() + graph.GetPendingRows(), 0u) << "the spectrogram got no rows";

    cairo_surface_t* shot =
        ReferencePicture::CaptureView(*window->GetRootView(), int(size.width), int(size.height));
    cairo_surface_write_to_png(shot, ArtifactPath("spectral-window.png").c_str());
    // The spectrogram's newest row is lit at the square's fundamental, under the graph's frame.
    const Zorbine::Rect plot = graph.GetRect();
    EXPECT_NE(ReferencePicture::Pixel(shot, int(plot.x + graph.XToPixel(250)), int(plot.y)), 0u);
    ReferencePicture::ExpectMatches(shot, testsupport::SourcePath(PAGES_GOLDEN_DIR), "spectral-window.png",
                                    int(size.width), int(size.height));
    cairo_surface_destroy(shot);

    spectral.reset();
    window.reset();
    CarbonDispatchPendingEvents();
}
