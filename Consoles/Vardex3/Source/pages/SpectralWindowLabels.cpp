/*
 * Turns the visible range of each axis of the EQ graph into round label values, pixel positions
 * and texts, and keeps a pool of text views to show them. The three sides follow the same path:
 * clear the label list, work out how many labels fit, fill the list by a linear or logarithmic
 * rule, place one view per label and hide the surplus. Place reads its text from the label list,
 * so the list must be filled first. The graph and the content view are held by reference and must
 * outlive this object.
 */
#include "pages/SpectralWindowLabels.h"

#include "pages/KQEQGraphView.h"

#include "analysis/AxisLabelText.h"
#include "analysis/hub/DecadeTicks.h"
#include "controls/ConsoleSkin.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Zorbine::Size kFrequencyLabelSize{50, 14};
constexpr Zorbine::Size kLevelLabelSize{40, 14};
constexpr float kFrequencySpacing = 40; // pixels a frequency label needs
constexpr float kLevelSpacing = 20;     // pixels a level label needs
// Measured to the label's outer edge, so with 50-pixel labels a label's centre may lie up to 5
// pixels outside the plot.
constexpr float kOverhang = 30;         // how far a frequency label may reach beyond the plot
constexpr float kGap = 2;               // between a level label and the plot
constexpr unsigned long kLabelPoints = 11;
constexpr float kFixedAscent = 10;
constexpr double kLevelUnit = 6;
constexpr float kEQRange = 24;

// Counts whole labels: 239 pixels at 40 each give 5. The clamp comes before the cast because
// converting a negative float to an unsigned type is undefined.
unsigned long Fitting(float pixels, float spacing)
{
    return static_cast<unsigned long>(std::max(0.0f, pixels / spacing));
}
} // namespace

SpectralWindowLabels::SpectralWindowLabels(KQEQGraphView& graph, Zorbine::View& content)
    : fGraph(graph), fContent(content)
{
}

// Takes the power of ten below the span as the step, then divides it as far as maxCount allows.
// For levels from -64 to 0 dB in units of 6, the span is 10.67, the step 10 and r 1.067. With room
// for 15 labels, 15 > 10.67 makes the step 1 unit: -60, -54 and so on up to 0 dB. With room for
// 10, the step is 2 units, or 12 dB.
void SpectralWindowLabels::GetLinearAxisLabels(std::vector<AxisLabel>& out, unsigned long maxCount, int set,
                                               double unit) const
{
    double lo = 0, hi = 0;
    switch (set)
    {
    case kFrequency:
        lo = fGraph.GetXMin(), hi = fGraph.GetXMax();
        break;
    case kSpectrumLevel:
        lo = fGraph.GetFFTYMin(), hi = fGraph.GetFFTYMax();
        break;
    case kEQLevel:
        // Gains are labelled only within 24 dB either way; a range wholly beyond that leaves hi
        // below lo and ends at the span check.
        lo = std::max(double(fGraph.GetYMin()), -double(kEQRange));
        hi = std::min(double(fGraph.GetYMax()), double(kEQRange));
        break;
    default:
        return;
    }
    const double a = lo / unit, b = hi / unit, span = b - a;
    // The negated comparison also rejects a NaN span before it reaches log10.
    if (!(span > 0) || !std::isfinite(span))
        return;
    double step = std::pow(10.0, std::floor(std::log10(span)));
    double r = span / step;
    const double n = double(maxCount);
    unsigned long precision = 1;
    if (n > 10 * r)
        step /= 10;
    else if (set == kFrequency && n > 4 * r)
    {
        // Quarter steps such as 2500 have two significant digits, hence the higher precision. From
        // 10 to 22050 Hz with room for 10 labels, r is 2.2 and 10 > 8.8 gives 2500, 5000 and so on
        // up to 20000.
        step /= 4;
        precision = 2;
    }
    else if (set != kFrequency && n > 5 * r)
        step /= 5;
    else if (n > 2 * r)
        step /= 2;
    // Only this cap can bring r down to zero: without room the EQ side gets no labels, while the
    // other sides still get the undivided step.
    if (set == kEQLevel)
        r = std::min(n, r);
    if (!(r > 0))
        return;
    // first is a value in units, last a number of steps. Rounding the count absorbs floating-point
    // error, and computing each value from first keeps such errors from adding up.
    const double first = std::ceil(a / step) * step;
    const double last = std::floor(b / step);
    const long count = std::lround((last * step - first) / step);
    for (long i = 0; i <= count; ++i)
    {
        const double value = unit * (first + step * double(i));
        const auto v = float(value);
        const double position = set == kFrequency       ? fGraph.XToPixel(v)
                                : set == kSpectrumLevel ? fGraph.FFTYToPixel(v)
                                                        : fGraph.YToPixel(v);
        out.push_back(AxisLabel{value, position, AxisLabelText(value, step, precision)});
    }
}

void SpectralWindowLabels::GetLogAxisLabels(std::vector<AxisLabel>& out, unsigned long maxCount) const
{
    static constexpr double kCandidates[] = {0, 10, 100, 1000, 10000};
    // Six labels need 240 pixels at 40 each; below that only 0, 100 and 10000 remain.
    const size_t stride = maxCount >= 6 ? 1 : 2;
    for (size_t i = 0; i < std::size(kCandidates); i += stride)
    {
        const double value = kCandidates[i];
        out.push_back(AxisLabel{value, fGraph.XToPixel(float(value)), AxisLabelText(value, 1, 1)});
    }
}

// Views are made on first use and kept, so size, font, alignment and ascent take effect only then;
// later calls change just position, visibility and text. The view comes back shown, and the caller
// hides it if it does not fit.
TextView* SpectralWindowLabels::Place(eLabelSet set, size_t i, Zorbine::Point at, Zorbine::Size size,
                                      Zorbine::TextAlignment align, bool fixedAscent)
{
    auto& views = fViews[size_t(set)];
    if (views.size() <= i)
        views.resize(i + 1);
    if (views[i] == nullptr)
    {
        views[i] = std::make_unique<TextView>();
        TextView& v = *views[i];
        v.PlaceInView(&fContent, at);
        v.SetDimensions(size);
        v.SetFont(Zorbine::kFontBoldCondensedLocalizable, kLabelPoints);
        v.SetColor(kRGBABlack70);
        v.SetAlignment(align);
        if (fixedAscent)
            v.ManualSetAscent(true, kFixedAscent);
    }
    else
        views[i]->MoveTo(at);
    views[i]->ShowHide(true);
    views[i]->SetText(fLabels[size_t(set)][i].text);
    return views[i].get();
}

void SpectralWindowLabels::HideFrom(eLabelSet set, size_t count)
{
    auto& views = fViews[size_t(set)];
    for (size_t i = count; i < views.size(); ++i)
        if (views[i] != nullptr)
            views[i]->ShowHide(false);
}

void SpectralWindowLabels::GetXAxisLabels()
{
    std::vector<AxisLabel>& labels = fLabels[kFrequency];
    labels.clear();
    const Zorbine::Rect plot = fGraph.GetRect();
    const unsigned long n = Fitting(plot.width, kFrequencySpacing);
    const bool linear = fGraph.GetXAxisLinearScale();
    if (linear)
        GetLinearAxisLabels(labels, n, kFrequency, 1.0);
    else
        GetLogAxisLabels(labels, n);
    std::vector<float> ticks;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const float x =
            std::round(2 * (plot.x + float(labels[i].position) - kFrequencyLabelSize.width / 2)) / 2;
        TextView* view = Place(kFrequency, i, Zorbine::Point{x, plot.y + plot.height}, kFrequencyLabelSize,
                               Zorbine::kTextAlignCenter, true);
        if (x < plot.x - kOverhang || x + kFrequencyLabelSize.width > plot.x + plot.width + kOverhang)
            view->ShowHide(false);
        // A label hidden for lack of space still contributes its tick.
        ticks.push_back(float(labels[i].value));
    }
    HideFrom(kFrequency, labels.size());
    // On the logarithmic scale the ticks come from the sample rate, so thinning the labels on a
    // narrow plot does not thin the ticks.
    fGraph.SetXAxisTicks(linear ? ticks : DecadeTicks(fGraph.GetSampleRate()));
}

void SpectralWindowLabels::GetYAxisLabels()
{
    std::vector<AxisLabel>& labels = fLabels[kSpectrumLevel];
    labels.clear();
    const Zorbine::Rect plot = fGraph.GetRect();
    GetLinearAxisLabels(labels, Fitting(plot.height, kLevelSpacing), kSpectrumLevel, kLevelUnit);
    std::vector<float> ticks;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const Zorbine::Point at{plot.x - kLevelLabelSize.width - kGap,
                                std::round(plot.y + float(labels[i].position) - 7)};
        TextView* view = Place(kSpectrumLevel, i, at, kLevelLabelSize, Zorbine::kTextAlignRight, false);
        // With a plot 200 pixels high, a label at position 200 would end at 207 and is hidden; at
        // 193 it just fits.
        if (at.y + kLevelLabelSize.height > plot.y + plot.height)
            view->ShowHide(false);
        ticks.push_back(float(labels[i].value));
    }
    HideFrom(kSpectrumLevel, labels.size());
    fGraph.SetFFTYAxisTicks(ticks);
}

void SpectralWindowLabels::GetYAxisLabelsForEQControls()
{
    const Zorbine::Rect plot = fGraph.GetRect(), local = fGraph.GetLocalRect();
    // Room is measured between the +24 and -24 dB rows, clamped to the graph, not over the whole
    // plot: 240 pixels between them give n = 12.
    auto row = [&](float gain) { return std::clamp(fGraph.YToPixel(gain), local.y, local.y + local.height); };
    const double rows = double(row(-kEQRange)) - double(row(kEQRange));
    const auto n = static_cast<unsigned long>(std::max(0.0, std::trunc(rows / kLevelSpacing)));
    std::vector<AxisLabel>& labels = fLabels[kEQLevel];
    labels.clear();
    GetLinearAxisLabels(labels, n, kEQLevel, kLevelUnit);
    // The labels are computed and placed even while the EQ controls are hidden, just not shown.
    // This side gives the graph no ticks.
    const bool shown = fGraph.GetShowKQEQControls();
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const Zorbine::Point at{plot.x + plot.width + kGap,
                                std::round(plot.y + float(labels[i].position) - 7)};
        TextView* view = Place(kEQLevel, i, at, kLevelLabelSize, Zorbine::kTextAlignLeft, false);
        view->ShowHide(shown && !(at.y + kLevelLabelSize.height > plot.y + plot.height));
    }
    HideFrom(kEQLevel, labels.size());
}
