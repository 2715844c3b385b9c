// The axis labels of the spectral window around its EQ graph: frequencies under the plot,
// spectrum levels (dB) on the left and, while the EQ curves show, EQ gains (dB) on the right.
// Each side computes its label values, pixel positions and texts, shows one reused text view per
// label in the window's content view, hides the views it does not need and gives the graph its
// tick positions. Main thread only.
#pragma once

#include "analysis/TextView.h"

#include "UString/UString.h"

#include <array>
#include <memory>
#include <vector>

class KQEQGraphView;

class SpectralWindowLabels
{
public:
    struct AxisLabel
    {
        double value;    // Hz or dB
        double position; // pixels from the plot's left (frequency) or top (levels) edge
        UString text;
    };
    enum eLabelSet : int
    {
        kFrequency = 0,
        kSpectrumLevel = 1,
        kEQLevel = 2
    };

    // The graph and the view the label views are placed in (the window's content); neither owned.
    SpectralWindowLabels(KQEQGraphView& graph, Zorbine::View& content);

    void GetXAxisLabels();
    void GetYAxisLabels();
    void GetYAxisLabelsForEQControls();

    // Evenly spaced labels of one side's range, in multiples of unit; appended to out.
    void GetLinearAxisLabels(std::vector<AxisLabel>& out, unsigned long maxCount, int set, double unit) const;
    // The decade labels 0, 10, 100, 1000 and 10000 Hz (every second one when fewer than 6 fit).
    void GetLogAxisLabels(std::vector<AxisLabel>& out, unsigned long maxCount) const;

    std::vector<AxisLabel> const& GetLabels(eLabelSet set) const { return fLabels[size_t(set)]; }
    std::vector<std::unique_ptr<TextView>> const& GetViews(eLabelSet set) const
    {
        return fViews[size_t(set)];
    }

private:
    // Moves (or makes) the view of label i of a side, shows it and gives it the label's text.
    TextView* Place(eLabelSet set, size_t i, Zorbine::Point at, Zorbine::Size size,
                    Zorbine::TextAlignment align, bool fixedAscent);
    void HideFrom(eLabelSet set, size_t count);

    KQEQGraphView& fGraph;
    Zorbine::View& fContent;
    std::array<std::vector<AxisLabel>, 3> fLabels;
    std::array<std::vector<std::unique_ptr<TextView>>, 3> fViews;
};
