/*
 * Keeps an ordered list of ranges that together cover travel 0 to 1, and converts either way by
 * walking it to the first range that fits. AddDetent splits one range into up to three, and
 * SetMinMax starts again from one plain range and puts the detents back.
 */
#include "tuner/LinearControlScale.h"

#include <algorithm>

LinearControlScale::LinearControlScale(double min, double max)
{
    fRanges.emplace_back(0, 1, min, max);
}

void LinearControlScale::Bound(double& value)
{
    if (value < GetMin())
        value = GetMin();
    else if (!(GetMax() >= value))
        value = GetMax();
}

double LinearControlScale::FractionToValue(double f)
{
    for (Range const& r : fRanges)
    {
        if (r.fFractionLow <= f && f <= r.fFractionHigh)
        {
            // Avoids dividing by zero on a piece without travel: a detent at 0.05 on a 0..1 scale
            // leaves a piece below it from 0 to 0.
            if (r.fFractionHigh == r.fFractionLow)
                return r.fValueLow;
            return (f - r.fFractionLow) / (r.fFractionHigh - r.fFractionLow) * (r.fValueHigh - r.fValueLow) +
                   r.fValueLow;
        }
    }
    return fRanges.front().fValueLow;
}

double LinearControlScale::ValueToFraction(double v)
{
    const double max = fRanges.back().fValueHigh;
    for (Range const& r : fRanges)
    {
        if (v == r.fValueLow && r.IsDetent())
            return (r.fFractionLow + r.fFractionHigh) / 2;
        // The upper end is excluded so that an inner detent's value is not taken by the piece
        // below it; only the scale's maximum counts as inside at its upper end.
        if ((r.fValueLow <= v && v < r.fValueHigh) || (v == r.fValueHigh && r.fValueHigh == max))
        {
            if (r.fValueHigh == r.fValueLow)
                return r.fFractionHigh;
            return (v - r.fValueLow) / (r.fValueHigh - r.fValueLow) * (r.fFractionHigh - r.fFractionLow) +
                   r.fFractionLow;
        }
    }
    return fRanges.front().fFractionLow;
}

void LinearControlScale::AddDetent(double v)
{
    auto found = std::find_if(fRanges.begin(), fRanges.end(),
                              [v](Range const& r) { return r.fValueLow <= v && v <= r.fValueHigh; });
    if (found == fRanges.end() || found->IsDetent())
        return;
    const double min = GetMin(), max = GetMax();
    if (!(max > min))
        return;
    // Measured on the plain scale, so earlier detents do not shift it. On -20..20, a detent at 0
    // gives 0.5 and holds travel 0.45 to 0.55.
    const double l = (v - min) / (max - min);
    const double lo = std::max(0.0, l - fDetentWidth / 2);
    const double hi = std::min(1.0, l + fDetentWidth / 2);
    const Range range = *found;
    // Also refuses a repeated detent, since the search finds the piece below first: at 0.5 that
    // piece ends at 0.45, short of the 0.55 needed.
    if (lo < range.fFractionLow || hi > range.fFractionHigh)
        return;
    std::vector<Range> pieces;
    if (v > range.fValueLow)
        pieces.emplace_back(range.fFractionLow, lo, range.fValueLow, v);
    pieces.emplace_back(lo, hi, v, v);
    if (v < range.fValueHigh)
        pieces.emplace_back(hi, range.fFractionHigh, v, range.fValueHigh);
    const auto at = fRanges.erase(found);
    fRanges.insert(at, pieces.begin(), pieces.end());
}

void LinearControlScale::SetMinMax(double min, double max)
{
    if (GetMin() == min && GetMax() == max)
        return;
    // Saved before the list is cleared. Detents keep their values, not their travel: 5 moves from
    // 0.5 on 0..10 to 0.25 on 0..20. Those outside the new limits or now too close together are
    // dropped.
    std::vector<double> detents;
    for (Range const& r : fRanges)
        if (r.IsDetent())
            detents.push_back(r.fValueLow);
    fRanges.clear();
    fRanges.emplace_back(0, 1, min, max);
    for (double v : detents)
        if (min <= v && v <= max)
            AddDetent(v);
}
