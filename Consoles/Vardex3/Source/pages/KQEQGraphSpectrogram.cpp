// The EQ graph's spectrogram: a ring of the last kHistoryRows dB spectra, newest written one row
// above the previous newest, and a bitmap of the view's size that a paint brings up to date by
// scrolling it down by the rows that came since and painting them at the top, or by repainting it
// from the history when more came than a scroll can show.
#include "pages/KQEQGraphView.h"

#include "graph/EQControlPoints.h"

#include "analysis/Bmp.h"
#include "analysis/ColorMap.h"
#include "analysis/FFTProcessor.h"
#include "controls/ConsoleSkin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace
{

// What every row of a history not made yet holds.
float const* EmptyHistoryRow()
{
    static std::array<float, KQEQGraphView::kTransformSize> const row = []
    {
        std::array<float, KQEQGraphView::kTransformSize> empty;
        empty.fill(KQEQGraphView::kEmptyLevel);
        return empty;
    }();
    return row.data();
}

} // namespace

float const* KQEQGraphView::GetHistoryRow(unsigned long row) const
{
    if (row >= kHistoryRows)
        return nullptr;
    return fHistory.empty() ? EmptyHistoryRow() : fHistory.data() + row * kTransformSize;
}

void KQEQGraphView::ClearWaterfallData()
{
    std::fill(fHistory.begin(), fHistory.end(), kEmptyLevel);
}

void KQEQGraphView::ClearSpectrogram()
{
    ClearWaterfallData();
    if (fBitmap != nullptr)
        fBitmap->Clear(kRGBABlack);
}

void KQEQGraphView::RemapSpectrogram()
{
    SetupWFTransformToDispIxMap(ViewWidth());
    DrawAllTxDataToBMP();
}

void KQEQGraphView::SingleTransformReady(FFTProcessor const& processor)
{
    if ((fAnalysisTypes & kAnalysisTypeSpectrogram) != 0 && !fPaused)
    {
        fNewestRow = fNewestRow == 0 ? kHistoryRows - 1 : fNewestRow - 1;
        // Beyond the history's depth the count only says "more than can be scrolled in"; it stops
        // growing, so a hidden graph gathers nothing but its history.
        if (fPendingRows <= kHistoryRows)
            ++fPendingRows;
        if (fHistory.empty())
            fHistory.assign(kHistoryRows * kTransformSize, kEmptyLevel);
        processor.GetCurrentTransform(
            std::span<float>(fHistory.data() + std::size_t(fNewestRow) * kTransformSize, kTransformSize));
        fSpectrogramChanged = true;
    }
    if (fSpectrogramChanged)
        Inval();
    fSpectrogramChanged = false;
}

void KQEQGraphView::SetupWFTransformToDispIxMap(unsigned long width)
{
    const double fs = GetSampleRate();
    const double paneWidth = fGraphPane->GetWidth();
    GraphAxis const& axis = fGraphPane->GetXAxis();
    const long last = width > 0 ? static_cast<long>(width) - 1 : 0;
    for (unsigned long bin = 0; bin < kTransformSize; ++bin)
    {
        const double f = double(bin) * (fs / 2) / double(kTransformSize);
        const double at = std::floor(double(axis.GetFractionFromCoord(float(f))) * paneWidth);
        // Positions off either end, infinite ones included, go to the first or last column; a
        // position that is no number to the first.
        long column = 0;
        if (at > double(last))
            column = last;
        else if (at > 0)
            column = static_cast<long>(at);
        fColumnOfBin[bin] = static_cast<uint32_t>(column);
    }
}

void KQEQGraphView::DrawOneLineIntoBMP(float const* spectrum, unsigned long row, unsigned long width)
{
    // Nothing to paint into: no spectrum, no columns, or a line buffer made for fewer columns.
    if (spectrum == nullptr || width == 0 || fLineBuffer == nullptr || width > fLineBufferSize)
        return;
    float* line = fLineBuffer.get();
    std::fill(line, line + width, 0.0f);
    const float floor = fSpectrogramFloor;
    const long last = static_cast<long>(width) - 1;
    long prev = 0;
    for (unsigned long bin = 0; bin < kTransformSize; ++bin)
    {
        float v = 1.0f - spectrum[bin] / floor;
        if (!(v > 0.0f)) // below the floor, or no number
            v = 0.0f;
        else if (v > 1.0f)
            v = 1.0f;
        const long c = std::min(static_cast<long>(fColumnOfBin[bin]), last);
        line[c] = std::max(line[c], v);
        // Columns skipped between two bins get a straight line between them.
        const long gap = c - prev;
        if (gap > 1)
        {
            const float from = line[prev];
            const float step = (line[c] - from) / float(gap);
            for (long k = 1; k < gap; ++k)
                line[prev + k] = from + float(k) * step;
        }
        prev = c;
    }

    if (fBitmap == nullptr || row >= fBitmap->GetHeight())
        return;
    unsigned char* pixel = fBitmap->PixelAt(0, row);
    if (pixel == nullptr)
        return;
    const Bmp::ByteOrder order = Bmp::OrderOf(fBitmap->GetTransparency());
    const unsigned long columns = std::min<unsigned long>(width, fBitmap->GetWidth());
    for (unsigned long x = 0; x < columns; ++x, pixel += 4)
    {
        unsigned char r = 0, g = 0, b = 0;
        Jet(line[x], r, g, b);
        pixel[order.red] = r;
        pixel[order.green] = g;
        pixel[order.blue] = b;
        pixel[order.intensity] = 255;
    }
}

void KQEQGraphView::DrawAllTxDataToBMP()
{
    const unsigned long width = ViewWidth();
    const unsigned long rows = std::min(ViewHeight(), kHistoryRows);
    for (unsigned long r = 0; r < rows; ++r)
    {
        unsigned long n = fNewestRow + r;
        if (n >= kHistoryRows)
            n -= kHistoryRows;
        DrawOneLineIntoBMP(GetHistoryRow(n), r, width);
    }
    fPendingRows = 0;
}

void KQEQGraphView::DoDrawSpectrogram(Zorbine::DrawingContext& context)
{
    if (fBitmap == nullptr || fBitmap->GetPixels() == nullptr)
        return;
    const unsigned long width = ViewWidth();
    const unsigned long height = ViewHeight();
    if (fPendingRows >= height || fPendingRows > kHistoryRows)
        DrawAllTxDataToBMP();
    else if (fPendingRows > 0)
    {
        fBitmap->ShiftDown(fPendingRows);
        for (unsigned long r = 0; r < fPendingRows; ++r)
            DrawOneLineIntoBMP(GetHistoryRow((fNewestRow + r) % kHistoryRows), r, width);
        fPendingRows = 0;
    }
    const Zorbine::Rect rect{0, 0, float(width), float(height)};
    context.SaveGState();
    context.SetAlpha(fSpectrogramAlpha);
    fBitmap->DrawIntoContext(context, rect, rect);
    context.RestoreGState();
}

void KQEQGraphView::DoDraw(Zorbine::DrawingContext& context)
{
    context.FillRect(GetLocalRect(), kRGBABlack);
    if (fAnalysisRunning && (fAnalysisTypes & kAnalysisTypeSpectrogram) != 0)
        DoDrawSpectrogram(context);
}

void KQEQGraphView::SetSpectrogramFloor(float floor)
{
    // The intensity divides by the floor: only a level below 0 dB can be one.
    if (!(floor < 0.0f) || !std::isfinite(floor))
        return;
    fSpectrogramFloor = floor;
    DrawAllTxDataToBMP();
    fSpectrogramChanged = true;
}

void KQEQGraphView::SetSpectrogramAlpha(float alpha)
{
    fSpectrogramAlpha = alpha;
    fSpectrogramChanged = true;
}
