#include "controls/LevelMeters.h"

#include "controls/ConsoleSkin.h"

#include "model/MixerMath.h"

#include <algorithm>
#include <cmath>

using Zorbine::Point;
using Zorbine::Rect;

bool MeterBridgeBusDots::sDrawAlpha = false;

namespace
{

using Rects = std::vector<Rect>;
using Span = LevelMeterView::PlaceSpan;

// An edge rounded down (or truncated: the same for the positive edges here) to a whole pixel. The
// fractions are whole pixels over the bar's length, so their products can land a hair below the
// pixel they stand for; the small allowance keeps such an edge on its pixel.
float WholePixel(float x)
{
    return std::floor(x + 1e-3f);
}

float Width(Span s)
{
    return static_cast<float>(s.end - s.start);
}

// A bar growing up from the bottom of a view of height h to the fraction; `whole` truncates its top
// edge to a pixel.
Rect RisingBar(Span s, float fraction, float h, bool whole)
{
    float top = (1 - fraction) * h;
    if (whole)
    {
        top = WholePixel(top);
    }
    return Rect{static_cast<float>(s.start), top, Width(s), h - top};
}

// The 2-pixel held-peak line across a vertical bar.
Rect RisingPeak(Span s, float peakFraction, float h)
{
    return Rect{static_cast<float>(s.start), std::max(0.0f, WholePixel((1 - peakFraction) * h)), Width(s), 2};
}

// A row growing right from the left edge of a view of width w; its length is truncated to a pixel.
Rect RightwardBar(Span s, float fraction, float w)
{
    return Rect{0, static_cast<float>(s.start), WholePixel(fraction * w), Width(s)};
}

// The 2-pixel held-peak line that ends at the peak of a row.
Rect RightwardPeak(Span s, float peakFraction, float w)
{
    const float p = std::max(0.0f, WholePixel(peakFraction * w));
    return Rect{p - 2, static_cast<float>(s.start), 2, Width(s)};
}

enum class Grow
{
    Up,      // from the bottom, the top edge kept fractional
    UpWhole, // from the bottom, the top edge on a whole pixel
    Right    // from the left, the length on a whole pixel
};

// The bars and held-peak lines of the meter's places 0 to count - 1 into `lit`, and their RMS bars
// into `rms` when given; `length` is the bars' full length in pixels.
template <class Fraction>
void GatherBars(LevelMeterView const& meter, PlaceTable layout, uint32_t count, Fraction fraction, Grow grow,
                float length, Rects& lit, Rects* rms)
{
    auto bar = [&](Span s, float f) {
        return grow == Grow::Right ? RightwardBar(s, f, length)
                                   : RisingBar(s, f, length, grow == Grow::UpWhole);
    };
    for (uint32_t place = 0; place < count && place < layout.size(); ++place)
    {
        const Span s = layout[place];
        if (const float f = fraction(meter.GetLevel(place)); f > 0)
        {
            lit.push_back(bar(s, f));
        }
        if (const float pf = fraction(meter.GetPeak(place)); LevelMeterView::PeakShown(pf))
        {
            lit.push_back(grow == Grow::Right ? RightwardPeak(s, pf, length) : RisingPeak(s, pf, length));
        }
        if (const float f = fraction(meter.GetRMS(place)); rms != nullptr && f > 0)
        {
            rms->push_back(bar(s, f));
        }
    }
}

float Itself(float level)
{
    return LevelMeterView::SafeFraction(level);
}

} // namespace

// ---- BusInputLevel

BusInputLevel::BusInputLevel() : fSprite(GetSkinImage(kLevel))
{
    fOpaque = true;
    SetPlaceTables(kMono, kStereo);
    SetDimensions(kSizePlus12);
}

void BusInputLevel::SetPlus12(bool on)
{
    if (on == fPlus12)
    {
        return;
    }
    fPlus12 = on;
    const Point origin = GetOrigin();
    const float rise = kSizePlus12.height - kSizeNoPlus12.height;
    SetDimensions(on ? kSizePlus12 : kSizeNoPlus12);
    MoveTo(origin.x, on ? origin.y - rise : origin.y + rise);
}

void BusInputLevel::Draw(ControlCanvas& canvas)
{
    const Zorbine::Size size = fPlus12 ? kSizePlus12 : kSizeNoPlus12;
    const float w = size.width, h = size.height;
    const float y = fPlus12 ? 0 : -(kSizePlus12.height - kSizeNoPlus12.height);
    canvas.DrawImage(fSprite, Point{-2 * w, y});
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [&](float level)
    {
        return SafeFraction(fPlus12 ? ConvertBusInputLevelToFraction(level, false)
                                    : ConvertMeterLevelToFraction(level, false, h, h, 0));
    };
    Rects lit, rms;
    GatherBars(*this, fLayout, fNumPlaces, fraction, Grow::Up, h, lit, &rms);
    DrawLit(canvas, lit, fSprite, Point{-w, y});
    DrawLit(canvas, rms, fSprite, Point{0, y});
}

// ---- BusInputLevelLegacy

BusInputLevelLegacy::BusInputLevelLegacy() : fSprite(GetSkinImage(kLevel))
{
    fOpaque = true;
    SetPlaceTables(kMono, kStereo);
    SetDimensions(kSize);
}

void BusInputLevelLegacy::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    canvas.DrawImage(fSprite, Point{-2 * w, -12});
    if (!LayoutFits())
    {
        return;
    }
    Rects lit;
    GatherBars(*this, fLayout, fNumPlaces, Itself, Grow::Up, h, lit, nullptr);
    DrawLit(canvas, lit, fSprite, Point{0, -12});
}

// ---- OutputLevelStereo

OutputLevelStereo::OutputLevelStereo() : fSprite(GetSkinImage(kOutputLevelStereo))
{
    fOpaque = true;
    SetPlaceTables({}, kStereo);
    SetDimensions(kSize);
}

void OutputLevelStereo::Draw(ControlCanvas& canvas)
{
    const float h = kSize.height;
    canvas.FillRect(Rect{0, 0, kSize.width, h}, kRGBABlack);
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [&](float level)
    { return SafeFraction(ConvertMeterLevelToFraction(level, false, h, h, 0)); };
    Rects lit, rms;
    GatherBars(*this, fLayout, fNumPlaces, fraction, Grow::Up, h, lit, &rms);
    // Opaque fills, so filling each rectangle shows the same pixels as filling their union.
    for (Rect const& r : lit)
    {
        canvas.FillRect(r, kLevelFill);
    }
    for (Rect const& r : rms)
    {
        canvas.FillRect(r, kRMSFill);
    }
    canvas.DrawImage(fSprite, Point{-15, 0});
}

// ---- MeterBridgeLevel

MeterBridgeLevel::MeterBridgeLevel() : fSprite(GetSkinImage(kMeterSmall))
{
    fOpaque = true;
    SetDimensions(static_cast<float>(fWidth), static_cast<float>(fHeight));
}

void MeterBridgeLevel::SetType(eMeterBridgeLevelRange range)
{
    fRange = range;
    Inval();
}

void MeterBridgeLevel::SetType(eMeterBridgeLevelRange range, eMeterBridgeLevelWidth width)
{
    fRange = range;
    fWidthKind = width;
    switch (width)
    {
    case kWidthNarrow:
        fWidth = 5;
        break;
    case kWidthMedium:
        fWidth = 9;
        break;
    case kWidthWide:
        fWidth = 18;
        break;
    default:
        break;
    }
    SetDimensions(static_cast<float>(fWidth), static_cast<float>(fHeight));
    Inval();
}

void MeterBridgeLevel::Draw(ControlCanvas& canvas)
{
    const float d = fRange == kRangeZero ? 20 : 0;
    const float w = static_cast<float>(fWidth), h = static_cast<float>(fHeight);
    canvas.DrawImage(fSprite, Point{-80 - d, 0});
    if (fNumPlaces != 1)
    {
        return;
    }
    auto fraction = [&](float level)
    {
        switch (fRange)
        {
        case kRangePlus:
            return SafeFraction(ConvertMeterBridgeLevelPlusToFraction(level, false));
        case kRangeZero:
            return SafeFraction(ConvertMeterBridgeLevelZeroToFraction(level, false));
        default:
            return 0.0f;
        }
    };
    const Span bar{0, fWidth};
    Rects lit, second;
    GatherBars(*this, PlaceTable(&bar, 1), 1, fraction, Grow::UpWhole, h, lit, &second);
    if (fClip[0] == 1.0f)
    {
        second.push_back(Rect{0, 0, w, 2});
    }
    DrawLit(canvas, lit, fSprite, Point{0 - d, 0});
    DrawLit(canvas, second, fSprite, Point{-40 - d, 0});
}

// ---- MeterBridgeBigLevel

MeterBridgeBigLevel::MeterBridgeBigLevel() : fSprite(GetSkinImage(kMeterBig))
{
    fOpaque = true;
    SetPlaceTables(kMono, kStereo);
    SetDimensions(kSize);
}

void MeterBridgeBigLevel::SetType(eMeterBridgeBigLevelType type)
{
    fType = type;
    Inval();
}

void MeterBridgeBigLevel::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width;
    const bool plus = fType == kTypePlus;
    // Frames one above the other: the scale whose top is 0 dB, then the one with the region above.
    const float levelY = plus ? -39 : 0, rmsY = plus ? -52 : -13, backgroundY = plus ? -65 : -26;
    canvas.FillRect(Rect{0, 0, w, kSize.height}, kRGBABlack);
    canvas.DrawImage(fSprite, Point{0, backgroundY});
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [&](float level)
    {
        switch (fType)
        {
        case kTypePlus:
            return SafeFraction(ConvertMeterBridgeBigLevelPlusToFraction(level, false));
        case kTypeZero:
            return SafeFraction(ConvertMeterBridgeBigLevelZeroToFraction(level, false));
        default:
            return 0.0f;
        }
    };
    Rects lit, second;
    GatherBars(*this, fLayout, fNumPlaces, fraction, Grow::Right, w, lit, &second);
    for (uint32_t place = 0; place < fNumPlaces; ++place)
    {
        const Span s = fLayout[place];
        if (fClip[place] == 1.0f)
        {
            second.push_back(Rect{w - 2, static_cast<float>(s.start), 2, Width(s)});
        }
    }
    DrawLit(canvas, lit, fSprite, Point{0, levelY});
    DrawLit(canvas, second, fSprite, Point{0, rmsY});
}

// ---- Dot matrices

MeterBridgeBusDots::MeterBridgeBusDots() : fSprite(GetSkinImage(kMeterBus))
{
    fOpaque = true;
    SetDimensions(kSize);
}

void MeterBridgeBusDots::ConnectMono(Value** levels)
{
    fNumPlaces = 8;
    for (unsigned place = 0; place < 8; ++place)
    {
        ConnectToPlace(levels != nullptr ? levels[place] : nullptr, place);
    }
}

void MeterBridgeBusDots::ConnectStereo(Value** levels)
{
    fNumPlaces = 16;
    for (unsigned place = 0; place < 16; ++place)
    {
        ConnectToPlace(levels != nullptr ? levels[place] : nullptr, place);
    }
}

void MeterBridgeBusDots::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    sDrawAlpha = !sDrawAlpha;
}

float MeterBridgeBusDots::DotLevel(unsigned i) const
{
    if (fNumPlaces == 8 && i < 8)
    {
        return fLevel[i];
    }
    if (fNumPlaces == 16 && i < 8)
    {
        return (fLevel[2 * i] + fLevel[2 * i + 1]) / 2;
    }
    return 0;
}

Point MeterBridgeBusDots::SpriteDot(unsigned i)
{
    return Point{kDotPitch * static_cast<float>(i % 4), kDotPitch * static_cast<float>(i / 4)};
}

void MeterBridgeBusDots::Draw(ControlCanvas& canvas)
{
    canvas.FillRect(Rect{0, 0, kSize.width, kSize.height}, kRGBABlack);
    canvas.DrawImage(fSprite, kInactiveOffset);
    Rects lit;
    for (unsigned i = 0; i < 8; ++i)
    {
        const float v = std::min(DotLevel(i), 1.0f);
        if (!(v > 0.01f))
        {
            continue;
        }
        const Point at = SpriteDot(i);
        const Rect dot{at.x, at.y, kDotSize.width, kDotSize.height};
        if (!sDrawAlpha)
        {
            lit.push_back(dot);
            continue;
        }
        CanvasSavedState saved(canvas);
        canvas.Clip(dot);
        canvas.SetAlpha(v);
        canvas.DrawImage(fSprite, Point{0, 0});
    }
    DrawLit(canvas, lit, fSprite, Point{0, 0});
}

void MeterBridgeBusDots::DrawPlacedDots(ControlCanvas& canvas, Zorbine::Point const* places, unsigned count)
{
    canvas.FillRect(Rect{0, 0, kSize.width, kSize.height}, kRGBABlack);
    for (unsigned i = 0; i < count; ++i)
    {
        const float v = DotLevel(i);
        const Point at = places[i];
        const Point dot = SpriteDot(i);
        CanvasSavedState saved(canvas);
        canvas.Clip(Rect{at.x, at.y, kDotSize.width, kDotSize.height});
        if (sDrawAlpha)
        {
            canvas.SetAlpha(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f));
            canvas.DrawImage(fSprite, Point{at.x - dot.x, at.y - dot.y});
        }
        else if (v >= 0.01f)
        {
            canvas.DrawImage(fSprite, Point{at.x - dot.x, at.y - dot.y});
        }
        else
        {
            canvas.DrawImage(fSprite,
                             Point{at.x - dot.x + kInactiveOffset.x, at.y - dot.y + kInactiveOffset.y});
        }
    }
}

void MeterBridgeBusDots4::Draw(ControlCanvas& canvas)
{
    DrawPlacedDots(canvas, kPlacement.data(), kPlacement.size());
}

void MeterBridgeBusDots5::Draw(ControlCanvas& canvas)
{
    DrawPlacedDots(canvas, kPlacement.data(), kPlacement.size());
}

// ---- DynamicsLevels

DynamicsLevels::DynamicsLevels() : fSprite(GetSkinImage(kDynamicsLevel))
{
    fOpaque = true;
    SetDimensions(kSize);
}

void DynamicsLevels::Connect(Value* in, Value* out, Value* reduction)
{
    fNumPlaces = 3;
    fLayout = kMono;
    ConnectToPlace(in, 0);
    ConnectToPlace(out, 1);
    ConnectToPlace(reduction, 2);
}

void DynamicsLevels::Connect(Value* inLeft, Value* inRight, Value* outLeft, Value* outRight, Value* reduction)
{
    fNumPlaces = 5;
    fLayout = kStereo;
    ConnectToPlace(inLeft, 0);
    ConnectToPlace(inRight, 1);
    ConnectToPlace(outLeft, 2);
    ConnectToPlace(outRight, 3);
    ConnectToPlace(reduction, 4);
}

void DynamicsLevels::ConnectRMS(Value* inLeft, Value* inRight, Value* outLeft, Value* outRight)
{
    ConnectToPlaceRms(inLeft, 0);
    ConnectToPlaceRms(inRight, 1);
    ConnectToPlaceRms(outLeft, 2);
    ConnectToPlaceRms(outRight, 3);
}

void DynamicsLevels::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    canvas.DrawImage(fSprite, Point{0, -2 * h});
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [](float level) { return SafeFraction(ConvertDynamicsLevelToFraction(level, false)); };
    const uint32_t reduction = fNumPlaces - 1;
    Rects lit, rms;
    GatherBars(*this, fLayout, reduction, fraction, Grow::Right, w, lit, &rms);
    const Span s = fLayout[reduction];
    if (const float g = SafeFraction(fLevel[reduction]); g > 0)
    {
        const float x = WholePixel((1 - g) * w);
        lit.push_back(Rect{x, static_cast<float>(s.start), w - x, Width(s)});
    }
    if (const float peak = SafeFraction(fPeak[reduction]); PeakShown(peak))
    {
        lit.push_back(
            Rect{std::max(0.0f, WholePixel((1 - peak) * w)), static_cast<float>(s.start), 2, Width(s)});
    }
    DrawLit(canvas, lit, fSprite, Point{0, 0});
    DrawLit(canvas, rms, fSprite, Point{0, -h});
}

// ---- DynamicsLevelsSmall

DynamicsLevelsSmall::DynamicsLevelsSmall() : fSprite(GetSkinImage(kDynamicsSmallLevel))
{
    fOpaque = true;
    SetPlaceTables({}, kMono); // the two-Value form: a level and its gain reduction
    SetDimensions(kSize);
}

void DynamicsLevelsSmall::Connect(Value* left, Value* right, Value* reduction)
{
    fNumPlaces = 3;
    fLayout = kStereo;
    ConnectToPlace(left, 0);
    ConnectToPlace(right, 1);
    ConnectToPlace(reduction, 2);
}

void DynamicsLevelsSmall::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    canvas.DrawImage(fSprite, Point{-2 * w, 0});
    if (!LayoutFits())
    {
        return;
    }
    auto fraction = [](float level)
    { return SafeFraction(ConvertDynamicsLevelSmallToFraction(level, false)); };
    const uint32_t reduction = fNumPlaces - 1;
    Rects lit, rms;
    GatherBars(*this, fLayout, reduction, fraction, Grow::UpWhole, h, lit, &rms);
    const Span s = fLayout[reduction];
    if (const float g = SafeFraction(fLevel[reduction]); g > 0)
    {
        lit.push_back(Rect{static_cast<float>(s.start), 0, Width(s), WholePixel(g * h)});
    }
    if (const float peak = SafeFraction(fPeak[reduction]); PeakShown(peak))
    {
        lit.push_back(Rect{static_cast<float>(s.start), WholePixel(peak * h), Width(s), 2});
    }
    DrawLit(canvas, lit, fSprite, Point{0, 0});
    DrawLit(canvas, rms, fSprite, Point{-w, 0});
}

// ---- LevelerLevel

LevelerLevel::LevelerLevel() : fSprite(GetSkinImage(kLevelerLevel))
{
    fOpaque = true;
    SetDimensions(kSize);
}

void LevelerLevel::Draw(ControlCanvas& canvas)
{
    const float w = kSize.width, h = kSize.height;
    canvas.FillRect(Rect{0, 0, w, h}, kRGBABlack);
    Rects lit;
    if (const float g = SafeFraction(fLevel[0]); g > 0)
    {
        const float x = (1 - g) * w;
        lit.push_back(Rect{x, 0, w - x, h});
    }
    if (const float peak = SafeFraction(fPeak[0]); PeakShown(peak))
    {
        lit.push_back(Rect{std::max(0.0f, WholePixel((1 - peak) * w)), 0, 2, h});
    }
    DrawLit(canvas, lit, fSprite, Point{0, 0});
}

// ---- PCIClipIndicator

PCIClipIndicator::PCIClipIndicator() : fSprite(GetSkinImage(kTrimClipIndicator))
{
    SetDimensions(kSize);
}

void PCIClipIndicator::Draw(ControlCanvas& canvas)
{
    float v = 0;
    if (fNumPlaces == 1)
    {
        v = fLevel[0];
    }
    else if (fNumPlaces == 2)
    {
        v = std::max(fLevel[0], fLevel[1]);
    }
    const float w = kSize.width;
    const float frame = v == 0.0f ? 0 : v == 1.0f ? -2 * w : -w;
    canvas.DrawImage(fSprite, Point{frame, 0});
}
