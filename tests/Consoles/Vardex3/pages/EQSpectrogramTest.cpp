// The EQ graph's spectrogram: the history ring written downwards, the bin-to-column map on both
// axis scales, one row's intensities and blends, scrolling and repainting at a paint, the rows
// gathered while nobody paints, pause, floor and alpha, and sizes without pixels.
#include "EQGraphRig.h"

#include "analysis/Bmp.h"
#include "analysis/ColorMap.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace EQGraphTest;

namespace
{

constexpr unsigned long kBins = KQEQGraphView::kTransformSize;

class Spectrogram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fGraph =
            std::make_unique<KQEQGraphView>(fInterface.Model(), nullptr, nullptr, fInterface.fHub.get(), 4);
        fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, true);
        fGraph->StartAnalysis(true);
    }
    // One new transform of a sine handed to the graph as the hub hands it: the peak of the
    // transform in dB, then cleared.
    void Transform(double frequency, float amplitude = 0.5f)
    {
        while (fInterface.Feed(1024, frequency, amplitude) == 0)
        {
        }
        fInterface.Processor().ConvertMaximumToPower();
        fGraph->SingleTransformReady(fInterface.Processor());
        fInterface.Processor().ClearMaximum();
    }
    // The colour bytes of one bitmap pixel (red, green, blue, fourth byte).
    std::array<int, 4> PixelOf(unsigned long x, unsigned long y) const
    {
        Bmp* bmp = fGraph->GetBitmap();
        unsigned char const* p = bmp->PixelAt(x, y);
        const Bmp::ByteOrder o = Bmp::OrderOf(bmp->GetTransparency());
        return {p[o.red], p[o.green], p[o.blue], p[o.intensity]};
    }
    static std::array<int, 4> JetOf(float v)
    {
        unsigned char r = 0, g = 0, b = 0;
        Jet(v, r, g, b);
        return {r, g, b, 255};
    }
    std::vector<unsigned char> Row(unsigned long y) const
    {
        Bmp* bmp = fGraph->GetBitmap();
        unsigned char const* p = bmp->PixelAt(0, y);
        return std::vector<unsigned char>(p, p + 4 * bmp->GetWidth());
    }

    Interface fInterface;
    std::unique_ptr<KQEQGraphView> fGraph;
};

TEST_F(Spectrogram, TheRingIsWrittenDownwardsFromItsLastRow)
{
    EXPECT_EQ(fGraph->GetNewestRow(), 0u);
    EXPECT_EQ(fGraph->GetHistoryRow(1023)[100], -151.0f) << "an empty row";
    Transform(1000);
    EXPECT_EQ(fGraph->GetNewestRow(), 1023u);
    std::vector<float> current(kBins);
    ASSERT_TRUE(fInterface.Processor().GetCurrentTransform(current));
    EXPECT_TRUE(std::equal(current.begin(), current.end(), fGraph->GetHistoryRow(1023)));
    EXPECT_EQ(fGraph->GetPendingRows(), 1u);
    for (int i = 0; i < 1024; ++i)
        fGraph->SingleTransformReady(fInterface.Processor());
    EXPECT_EQ(fGraph->GetNewestRow(), 1023u) << "the 1025th transform overwrites the first";
    fGraph->ClearWaterfallData();
    EXPECT_EQ(fGraph->GetNewestRow(), 1023u) << "clearing keeps the ring's position";
    EXPECT_EQ(fGraph->GetHistoryRow(1023)[5], -151.0f);
}

TEST_F(Spectrogram, RowsGatheredUnpaintedStopCountingAtTheHistorysDepth)
{
    fGraph->Resize(Zorbine::Size{64, 2000}); // taller than the history
    for (int i = 0; i < 3000; ++i)
        fGraph->SingleTransformReady(fInterface.Processor());
    EXPECT_EQ(fGraph->GetPendingRows(), 1025u) << "more than the history holds, and no more";
    // The paint repaints from the history: 1024 rows, the rows below left as they were.
    fGraph->DrawAllTxDataToBMP();
    EXPECT_EQ(fGraph->GetPendingRows(), 0u);
    EXPECT_EQ(PixelOf(3, 1023)[3], 255);
    EXPECT_EQ(PixelOf(3, 1024)[3], 0) << "a view taller than the history keeps its lower rows";
}

TEST_F(Spectrogram, ThreeTransformsBetweenPaintsScrollByThreeRows)
{
    PictureWindow window(128, 40);
    fGraph->PlaceInView(window.Root(), 0, 0);
    fGraph->Resize(Zorbine::Size{128, 40});
    fGraph->ShowHide(true);
    Transform(300, 0); // silence: a black row
    window.Paint();
    const std::vector<unsigned char> first = Row(0);
    EXPECT_EQ(PixelOf(64, 0), JetOf(0));
    for (double f : {2000.0, 6000.0, 12000.0})
        Transform(f);
    EXPECT_EQ(fGraph->GetPendingRows(), 3u);
    window.Paint();
    EXPECT_EQ(fGraph->GetPendingRows(), 0u);
    EXPECT_EQ(Row(3), first) << "the old top row moved down by three";
    // The three new rows, newest at the top, each as the history row paints it.
    for (unsigned long r = 0; r < 3; ++r)
    {
        const std::vector<unsigned char> painted = Row(r);
        fGraph->DrawOneLineIntoBMP(fGraph->GetHistoryRow(fGraph->GetNewestRow() + r), r, 128);
        EXPECT_EQ(Row(r), painted) << r;
    }
    EXPECT_NE(Row(0), first);
}

TEST_F(Spectrogram, ALevelBecomesAnIntensityBetweenTheFloorAndZero)
{
    fGraph->Resize(Zorbine::Size{32, 4});
    struct Case
    {
        float level;
        float intensity;
    };
    for (Case c : {Case{.level = -40, .intensity = 0.5f}, Case{.level = 0, .intensity = 1},
                   Case{.level = 6, .intensity = 1}, Case{.level = -80, .intensity = 0},
                   Case{.level = -120, .intensity = 0}, Case{.level = NAN, .intensity = 0}})
    {
        std::vector<float> spectrum(kBins, c.level);
        fGraph->DrawOneLineIntoBMP(spectrum.data(), 1, 32);
        for (unsigned long x : {0ul, 15ul, 31ul})
        {
            EXPECT_EQ(fGraph->GetLineBuffer()[x], c.intensity) << c.level << " at column " << x;
            EXPECT_EQ(PixelOf(x, 1), JetOf(c.intensity)) << c.level;
        }
    }
    // A floor at or above 0 dB would divide by zero or turn the scale over: refused.
    fGraph->SetSpectrogramFloor(0);
    EXPECT_EQ(fGraph->GetSpectrogramFloor(), -80.0f);
    fGraph->SetSpectrogramFloor(-40);
    std::vector<float> spectrum(kBins, -20);
    fGraph->DrawOneLineIntoBMP(spectrum.data(), 0, 32);
    EXPECT_EQ(fGraph->GetLineBuffer()[7], 0.5f);
}

TEST_F(Spectrogram, ColumnsOfBinsOnBothScales)
{
    fGraph->Resize(Zorbine::Size{200, 10});
    // Logarithmic: bin 0 (0 Hz) and the bins below 10 Hz pile up in column 0, the top bin in the
    // last column; the low bins stand many columns apart.
    EXPECT_EQ(fGraph->GetColumnOfBin(0), 0u);
    EXPECT_EQ(fGraph->GetColumnOfBin(kBins - 1), 199u);
    EXPECT_GT(fGraph->GetColumnOfBin(6), fGraph->GetColumnOfBin(5) + 1);

    // Between two low bins the skipped columns get a straight line; many high bins share a
    // column and leave their largest value.
    std::vector<float> spectrum(kBins, -80);
    spectrum[5] = 0;   // 1
    spectrum[6] = -40; // 0.5
    spectrum[8000] = -20;
    spectrum[8001] = -60;
    fGraph->DrawOneLineIntoBMP(spectrum.data(), 0, 200);
    const unsigned long a = fGraph->GetColumnOfBin(5), b = fGraph->GetColumnOfBin(6);
    float const* line = fGraph->GetLineBuffer();
    for (unsigned long c = a; c <= b; ++c)
        EXPECT_FLOAT_EQ(line[c], 1.0f - 0.5f * float(c - a) / float(b - a)) << c;
    EXPECT_EQ(line[fGraph->GetColumnOfBin(8000)], 0.75f);

    fGraph->SetXAxisLinearScale(true);
    const float fs = fGraph->GetSampleRate();
    const unsigned long bin = 4096; // fs / 4
    EXPECT_EQ(fGraph->GetColumnOfBin(bin),
              static_cast<unsigned long>(std::floor((fs / 4 - 10) / (fs / 2 - 10) * 200)));

    // An axis run backwards maps the bins to falling columns: nothing is blended, nothing
    // written outside the row.
    fGraph->SetXMin(20000);
    fGraph->SetXMax(100);
    EXPECT_GT(fGraph->GetColumnOfBin(1000), fGraph->GetColumnOfBin(2000));
    fGraph->DrawOneLineIntoBMP(spectrum.data(), 2, 200);
    EXPECT_EQ(PixelOf(199, 2)[3], 255);
}

TEST_F(Spectrogram, NoPixelsNoLineBufferNoPaint)
{
    std::vector<float> spectrum(kBins, 0);
    fGraph->DrawOneLineIntoBMP(spectrum.data(), 0, 100); // before any size: no line buffer
    EXPECT_EQ(fGraph->GetBitmap(), nullptr);
    fGraph->Resize(Zorbine::Size{0, 0});
    fGraph->DrawOneLineIntoBMP(spectrum.data(), 0, 0);
    fGraph->DrawAllTxDataToBMP();
    ASSERT_NE(fGraph->GetBitmap(), nullptr);
    EXPECT_EQ(fGraph->GetBitmap()->GetPixels(), nullptr);
    fGraph->Resize(Zorbine::Size{16, 4});
    fGraph->DrawOneLineIntoBMP(spectrum.data(), 0, 64); // wider than the line buffer
    EXPECT_EQ(PixelOf(0, 0)[3], 255) << "cleared black, untouched";
    EXPECT_EQ(PixelOf(0, 0)[2], 0);
    fGraph->DrawOneLineIntoBMP(nullptr, 0, 16);
}

TEST_F(Spectrogram, PauseKeepsTheImageAndTheHistory)
{
    fGraph->Resize(Zorbine::Size{32, 8});
    Transform(1000);
    fGraph->SetPauseAnalysis(true);
    Transform(5000);
    EXPECT_EQ(fGraph->GetNewestRow(), 1023u) << "paused: transforms are ignored";
    const float kept = fGraph->GetHistoryRow(1023)[186];
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, false);
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, true);
    EXPECT_EQ(fGraph->GetHistoryRow(1023)[186], kept) << "switching while paused keeps the history";
    fGraph->SetPauseAnalysis(false);
    fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, false);
    EXPECT_EQ(fGraph->GetHistoryRow(1023)[186], -151.0f);

    fGraph->SetSpectrogramAlpha(0.25f);
    EXPECT_EQ(fGraph->GetSpectrogramAlpha(), 0.25f);
}

TEST_F(Spectrogram, TheHubAddsARowPerTransformFromTheGenerator)
{
    fGraph->Resize(Zorbine::Size{232, 71});
    fInterface.fHub->SetSpectralWindowView(fGraph.get());
    fInterface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSine, .frequency = 3000, .amplitude = 0.5},
                   10);
    const unsigned long rows = fGraph->GetPendingRows();
    // A transform every 1024 samples once 16384 are held: about 31 in a second at 48 kHz.
    EXPECT_GE(rows, 25u);
    EXPECT_EQ(fGraph->GetNewestRow(), 1024u - rows);
    float const* newest = fGraph->GetHistoryRow(fGraph->GetNewestRow());
    const auto peak = std::max_element(newest, newest + kBins) - newest;
    EXPECT_NEAR(double(peak), 3000.0 / (fGraph->GetSampleRate() / 2) * 8192, 4.0);
    fInterface.fHub->SetSpectralWindowView(nullptr);
}

} // namespace
