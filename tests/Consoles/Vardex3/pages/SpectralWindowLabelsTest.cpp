// The spectral window's axis labels around a real EQ graph on the hub of a simulated effects
// interface: the evenly spaced values of the three sides with their refined steps and texts, the
// decade labels of a logarithmic frequency axis, the reused views, what is hidden, and the ticks
// given to the graph.
#include "EQGraphRig.h"

#include "pages/SpectralWindowLabels.h"

#include "graph/GraphPane.h"

#include <string>

using namespace EQGraphTest;
using Labels = SpectralWindowLabels;

namespace
{
// The members depend on one another in their order here: the labels use the graph and the content
// view, and the graph uses the interface's model and hub. C++ destroys them in reverse, so the
// labels go first and the interface last; keep that order when adding a member.
class SpectralLabels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fContent.SetDimensions(900, 400);
        fContent.ShowHide(true);
        fGraph =
            std::make_unique<KQEQGraphView>(fInterface.Model(), &fContent, nullptr, fInterface.fHub.get(), 4);
        fGraph->PlaceInView(&fContent, 80, 40);
        fGraph->Resize(Zorbine::Size{575, 225});
        fLabels = std::make_unique<Labels>(*fGraph, fContent);
    }
    // Runs before the members are destroyed, so the hub has let go of its spectral window view
    // while the graph still exists.
    void TearDown() override { fInterface.fHub->SetSpectralWindowView(nullptr); }
    // Takes the side first, while GetLinearAxisLabels takes the number of slots first; both are
    // integers, so a mix-up would compile.
    std::vector<double> Values(int set, unsigned long n, double unit)
    {
        std::vector<Labels::AxisLabel> out;
        fLabels->GetLinearAxisLabels(out, n, set, unit);
        std::vector<double> values;
        for (auto const& l : out)
            values.push_back(l.value);
        return values;
    }
    std::vector<std::string> Texts(int set, unsigned long n, double unit)
    {
        std::vector<Labels::AxisLabel> out;
        fLabels->GetLinearAxisLabels(out, n, set, unit);
        std::vector<std::string> texts;
        for (auto const& l : out)
            texts.push_back(l.text.utf8_str());
        return texts;
    }

    Interface fInterface;
    Zorbine::View fContent;
    std::unique_ptr<KQEQGraphView> fGraph;
    std::unique_ptr<Labels> fLabels;
};
} // namespace

TEST_F(SpectralLabels, EvenlySpacedValuesStepsAndTexts)
{
    fGraph->SetXAxisLinearScale(true);
    fGraph->SetXMin(10);
    fGraph->SetXMax(22050);
    // Multiples of 2500 inside 10 to 22050: the next one, 22500, is beyond the maximum. Half that
    // step would give 17 labels, more than the 14 slots.
    EXPECT_EQ(Values(Labels::kFrequency, 14, 1),
              (std::vector<double>{2500, 5000, 7500, 10000, 12500, 15000, 17500, 20000}));
    EXPECT_EQ(Texts(Labels::kFrequency, 14, 1).front(), "2500") << "whole numbers";
    fGraph->SetXMin(100);
    fGraph->SetXMax(100.5f);
    EXPECT_EQ(Texts(Labels::kFrequency, 14, 1).front(), "100.00") << "step 0.05: two decimals";
    // A span of 0.5 in steps of 0.05 has ten intervals, so eleven labels when both ends carry one.
    EXPECT_EQ(Texts(Labels::kFrequency, 14, 1).size(), 11u);

    fGraph->SetFFTYMax(0);
    fGraph->SetFFTYMin(-144);
    // With a unit of 6 the step is 30 and -150 would fall below the minimum of -144. Without slots
    // the step stays at 60, which leaves every second of these values.
    EXPECT_EQ(Values(Labels::kSpectrumLevel, 10, 6), (std::vector<double>{-120, -90, -60, -30, 0}));
    EXPECT_EQ(Values(Labels::kSpectrumLevel, 0, 6), (std::vector<double>{-120, -60, 0}))
        << "no room: the unrefined step";
    EXPECT_TRUE(Values(Labels::kEQLevel, 0, 6).empty()) << "the EQ side makes none without room";
    EXPECT_FALSE(Values(Labels::kEQLevel, 10, 6).empty());
    EXPECT_TRUE(Values(3, 10, 6).empty()) << "no such side";
    fGraph->SetXMax(100);
    fGraph->SetXMin(100);
    // Both limits are 100 now, so there is no span from which a step could be worked out.
    EXPECT_TRUE(Values(Labels::kFrequency, 14, 1).empty()) << "an empty range";
}

TEST_F(SpectralLabels, DecadesOnALogarithmicAxis)
{
    fGraph->SetXAxisLinearScale(false);
    std::vector<Labels::AxisLabel> out;
    fLabels->GetLogAxisLabels(out, 5);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].value, 0);
    EXPECT_EQ(out[1].value, 100);
    EXPECT_EQ(out[2].value, 10000);
    EXPECT_EQ(out[0].position, fGraph->XToPixel(1)) << "0 stands where 1 Hz would";
    EXPECT_EQ(std::string(out[2].text.utf8_str()), "10000");
    // Emptied so that the size below counts the labels of the second call alone. One more slot
    // gives five labels instead of three, so the skipping of decades starts between six slots and
    // five.
    out.clear();
    fLabels->GetLogAxisLabels(out, 6);
    EXPECT_EQ(out.size(), 5u);

    fLabels->GetXAxisLabels(); // 575 / 40 = 14 slots
    EXPECT_EQ(fLabels->GetLabels(Labels::kFrequency).size(), 5u);
    auto const& ticks = fGraph->GetGraphPane()->GetXTicks();
    // The decades start at 10, 100, 1000 and 10000, each giving 18 entries, so 72 in all.
    ASSERT_EQ(ticks.size(), 18u * 4) << "decades below 44100 Hz";
    EXPECT_EQ(ticks[0], 10.0f);
    EXPECT_EQ(ticks[1], -10.0f);
}

TEST_F(SpectralLabels, SidesReuseTheirViewsAndHideWhatDoesNotFit)
{
    fGraph->SetFFTYMax(0);
    fGraph->SetFFTYMin(-144);
    fLabels->GetYAxisLabels(); // 225 / 20 = 11 slots
    // Held by reference across the later calls, so the checks below see the same vector after it
    // has been filled again.
    auto const& levelViews = fLabels->GetViews(Labels::kSpectrumLevel);
    const size_t made = levelViews.size();
    ASSERT_GT(made, 0u);
    TextView* first = levelViews[0].get();
    EXPECT_EQ(first->GetRect().x, 80 - 40 - 2);
    EXPECT_EQ(fGraph->GetGraphPane()->GetYTicks().size() > 0, true);
    // The span shrinks from 144 dB to 24 dB, so the labels are worked out anew for a different
    // range while the views of the first call still exist.
    fGraph->SetFFTYMin(-24);
    fLabels->GetYAxisLabels();
    EXPECT_EQ(levelViews[0].get(), first) << "views are reused";
    EXPECT_GE(levelViews.size(), made) << "never shrunk";
    // Views at or past the number of labels have no text to show, and must be hidden or they would
    // keep the old ones on screen.
    for (size_t i = fLabels->GetLabels(Labels::kSpectrumLevel).size(); i < levelViews.size(); ++i)
        EXPECT_FALSE(levelViews[i]->IsVisible()) << i;

    fGraph->SetShowKQEQControls(true);
    fLabels->GetYAxisLabelsForEQControls();
    ASSERT_FALSE(fLabels->GetLabels(Labels::kEQLevel).empty());
    bool anyShown = false;
    for (auto const& v : fLabels->GetViews(Labels::kEQLevel))
        anyShown = anyShown || v->IsVisible();
    EXPECT_TRUE(anyShown);
    // Turning the controls off affects the visibility of the views alone, so a caller that wants
    // to know what is on screen must ask the views and not the label list.
    fGraph->SetShowKQEQControls(false);
    fLabels->GetYAxisLabelsForEQControls();
    EXPECT_FALSE(fLabels->GetLabels(Labels::kEQLevel).empty()) << "computed all the same";
    for (auto const& v : fLabels->GetViews(Labels::kEQLevel))
        EXPECT_FALSE(v->IsVisible());
}
