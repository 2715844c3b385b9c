/*
 * Turns a reading in cents, with its uncertainty gamma, into tick brightnesses, a colour and an
 * arrow state, and paints them. The constructor builds the paths once; SetDisplay picks the state
 * and calls Compute when the reading has changed; Draw uses the stored results without
 * recomputing. Unlit shapes are painted first and lit ones over them. The ticks, colour and window
 * start are the state shared between the computing and the drawing half.
 */
#include "tuner/TuningAssist.h"

#include <algorithm>
#include <cmath>

namespace TuningAssist
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 0.017453292519943295;
constexpr float kSquareHalf = 0.70710678f;
constexpr CG::Path::Direction kTurn = CG::Path::kDecreasing;

// The tick bar grown by d, its corners rounded with radius d.
void BuildTickGlow(CG::Path& path, float d)
{
    using namespace Boxes::PeacockMeter;
    // kTickWidth is half the bar's height: the bar runs from -1.5 to 1.5. With d = 1 the outline
    // spans 2.5 above and below the axis, and one unit more at either end.
    const float inner = kInnerRadius - d, outer = kInnerRadius + kTickLength + d;
    const float top = kTickWidth + d, bottom = -kTickWidth - d;
    path.MoveTo(inner, kTickWidth);
    path.AddArcToPoint(inner, top, kInnerRadius, top, d);
    path.AddArcToPoint(outer, top, outer, kTickWidth, d);
    path.AddArcToPoint(outer, bottom, kInnerRadius + kTickLength, bottom, d);
    path.AddArcToPoint(inner, bottom, inner, -kTickWidth, d);
    path.CloseSubpath();
}

// The shield grown by d.
void BuildShieldGlow(CG::Path& path, float d)
{
    // Offsets the outline by d along its normals: straight edges move outwards and an arc around
    // the original corner joins them. The slanted edges lie at 45 degrees, so their shift is d
    // times kSquareHalf in x and in y.
    const float pi = static_cast<float>(kPi);
    path.MoveTo(6 + d, 0);
    path.AddLine(6 + d, -23);
    path.AddArc(6, -23, d, 0, -pi / 4, kTurn);
    path.AddLine(0 + kSquareHalf * d, -29 - kSquareHalf * d);
    path.AddArc(0, -29, d, -pi / 4, -3 * pi / 4, kTurn);
    path.AddLine(-6 - kSquareHalf * d, -23 - kSquareHalf * d);
    path.AddArc(-6, -23, d, -3 * pi / 4, -pi, kTurn);
    path.AddLine(-6 - d, 0);
    path.AddArc(-6, 0, d, pi, pi / 2, kTurn);
    path.AddLine(6, d);
    path.AddArc(6, 0, d, pi / 2, 0, kTurn);
    path.CloseSubpath();
}

// The arrow (pointing along +x) whose corner circles have radius s.
void BuildArrow(CG::Path& path, float s)
{
    using namespace Boxes::Arrow;
    // Beta is the direction of the normal to the slanted edge, so a point at angle beta on a
    // corner circle is where that edge touches it. With s = 3 the back edge lies at x = 0, as kA.x
    // is 3.
    const float pi = static_cast<float>(kPi), beta = static_cast<float>(kBeta);
    const float tip = static_cast<float>(kTipX);
    path.MoveTo(kA.x - s, kA.y);
    path.AddArc(kA.x, kA.y, s, pi, beta, kTurn);
    path.AddLine(static_cast<float>(kTipX + s * kCosBeta), static_cast<float>(s * kSinBeta));
    path.AddArc(tip, 0, s, beta, -beta, kTurn);
    path.AddLine(static_cast<float>(kA.x + s * kCosBeta), static_cast<float>(-kA.y - s * kSinBeta));
    path.AddArc(kA.x, -kA.y, s, -beta, -pi, kTurn);
    path.CloseSubpath();
}
} // namespace

Pane::Pane()
{
    using namespace Boxes;
    // kThetaSeg is -1 degree per tick: tick 0 (-50 cents) stands at 140 degrees, tick 50 (0 cents)
    // upright at 90 and tick 100 at 40.
    for (int i = 0; i < kTicks; ++i)
        fTicks[i] = Tick{(140.0 + i * PeacockMeter::kThetaSeg) * kDegrees, 0, 1};
    for (int i : {49, 50, 51})
        fTicks[i].visible = 0; // the shield stands for them
    fTickShape.AddLines(PeacockMeter::kTickBox.data(), PeacockMeter::kTickBox.size());
    fTickShape.CloseSubpath();
    fShieldShape.AddLines(Shield::kBase.data(), Shield::kBase.size());
    fShieldShape.CloseSubpath();

    // From k = 1 on the factors shrink by r per step: 0.236, 0.146, 0.090 and so on. The
    // innermost, k = 0, is damped to 0.167 and so is not the strongest.
    const double q = 0.3819660112501052, r = 0.6180339887498949;
    fGlowFactors[0] = static_cast<float>(q * r * 0.707);
    for (int k = 1; k < kGlows; ++k)
        fGlowFactors[k] = static_cast<float>(q * std::pow(r, k));

    for (int k = 0; k < kGlows; ++k)
    {
        const float d = static_cast<float>(k + 1);
        BuildTickGlow(fTickGlows[k], d);
        BuildShieldGlow(fShieldGlows[k], d);
        BuildArrow(fArrowGlows[k], 3 + d);
    }
    BuildArrow(fArrowShape, 3);

    SetRect(kPanel);
    fCentreTick = fWindowStart = -1;
    fLastCents = fLastGamma = 0.0;
    // Any state but kOff will do here: ClearDisplay returns at once when the state is already
    // kOff.
    fState = kBlanked;
    ClearDisplay();
}

void Pane::SetDisplay(double const& cents, double const& gamma, Selectors selector)
{
    if (selector == kShowReading)
    {
        fState = kShowing;
        // An unchanged reading keeps its computed profile and is merely redrawn.
        if (!(cents == fLastCents && gamma == fLastGamma))
            Compute(cents, gamma);
    }
    else if (selector == kBlank)
    {
        fState = kBlanked;
        TurnOffAllLitElements();
    }
    else
        ClearDisplay();
    Inval();
}

void Pane::Compute(double cents, double gamma)
{
    // A reading without a number lights nothing (a later number is computed afresh).
    if (!std::isfinite(cents))
    {
        TurnOffAllLitElements();
        return;
    }
    ++fComputations;
    fLastCents = cents;
    fLastGamma = gamma;
    static const double c = Boxes::PeacockMeter::kAlpha / Boxes::PeacockMeter::kThetaSeg;
    // Far outside the fan the window sits at its end; bounded so that the rounding is defined.
    const double g = std::clamp((cents - (-50.0)) * c, -1.0e6, 1.0e6);
    const double t = std::fabs(c * gamma);
    const double u = 1.0 / t;
    const long h = std::lround(g);
    // Centres the 41-tick window on the nearest tick and holds it inside the fan. For h = 50 it
    // covers 30 to 70, for h = 5 it covers 0 to 40, and for h = 95 it covers 60 to 100.
    long l = h - 20;
    if (l < 0)
        l = 0;
    else if (h + 21 > 100)
        l = 60;
    fCentreTick = static_cast<int32_t>(h);
    fWindowStart = static_cast<int32_t>(l);

    // Up to 4 cents o is not positive, giving pure green; near 11.7 cents o is 1, yellow; from
    // about 19.3 cents o reaches 2, pure red. At 10 cents o is 0.78, so red is 0.78 and green 1.
    const float o = 2.0f * static_cast<float>((std::fabs(cents) - 4.0) * 3.0 * 0.021739130434782608);
    fLitColor = Zorbine::RGBAColor{o > 1 ? 1.0f : std::max(0.0f, o), std::clamp(2.0f - o, 0.0f, 1.0f), 0, 1};
    fArrowState = std::fabs(cents) < 3 ? kInTune : (cents > 0 ? kSharp : kFlat);

    for (int e = 0; e < kTicks; ++e)
    {
        if (e < l || e > l + kWindow - 1)
        {
            fTicks[e].alpha = 0;
            continue;
        }
        // The difference is the area of a bell curve of height 1 and half-width t over this tick's
        // one-cent span. With t = 5 the tick at the reading gets about 0.997 and one 5 ticks away
        // about 0.50.
        const double upper = (-2 * std::atan((g - (e + 0.5)) * u) + kPi) * (0.5 * t);
        const double lower = (-2 * std::atan((g - (e - 0.5)) * u) + kPi) * (0.5 * t);
        fTicks[e].alpha = upper - lower;
    }
}

void Pane::ClearDisplay()
{
    if (fState == kOff)
        return;
    TurnOffAllLitElements();
    fState = kOff;
}

void Pane::TurnOffAllLitElements()
{
    // Leaves fState alone; the caller sets it. Resetting the last reading lets a non-zero reading
    // that returns after a blank be computed again.
    for (Tick& tick : fTicks)
        tick.alpha = 0;
    fLitColor = Zorbine::RGBAColor{0, 0, 0, 0};
    fCentreTick = fWindowStart = -1;
    fLastCents = fLastGamma = 0.0;
    fArrowState = kInTune;
    Inval();
}

// ---- Drawing

void Pane::DoDraw(Zorbine::DrawingContext& context)
{
    ContextTunerCanvas canvas(context);
    Draw(canvas);
}

void Pane::Draw(TunerCanvas& canvas)
{
    using namespace Boxes;
    // The translations add up: after kT3 the origin is the centre of the fan. The nested state
    // returns to kT0, which the lit shield needs when it is painted last, above the ticks.
    TunerSavedState saved(canvas);
    canvas.BeginInverted(0, kPanel.height);
    canvas.Translate(kT0.x, kT0.y);
    DrawShield(canvas, false);
    {
        TunerSavedState nested(canvas);
        canvas.Translate(kT1.x, kT1.y);
        DrawArrow(canvas, true);
        canvas.Translate(kT2.x, kT2.y);
        DrawArrow(canvas, false);
        canvas.Translate(kT3.x, kT3.y);
        DrawUnlitTicks(canvas);
        if (fState == kShowing)
            DrawLitTicks(canvas);
    }
    if (fState == kShowing)
        DrawShield(canvas, true);
    canvas.EndInverted();
}

Zorbine::RGBAColor Pane::Lit(float alpha) const
{
    return Zorbine::RGBAColor{fLitColor.red, fLitColor.green, fLitColor.blue, alpha};
}

void Pane::StrokeGlows(TunerCanvas& canvas, std::array<CG::Path, kGlows>& glows, float alpha)
{
    for (int k = 0; k < kGlows; ++k)
    {
        // Each factor is tested by itself, as the strongest is k = 1: a brightness of 0.02 strokes
        // that outline (0.0047) but neither k = 0 (0.0033) nor k = 2 (0.0029).
        const float a = alpha * fGlowFactors[k];
        if (a >= kInvisible)
            canvas.StrokePath(glows[k].AsZorbinePath(), 1.0f, Lit(a));
    }
}

void Pane::DrawShield(TunerCanvas& canvas, bool lit)
{
    if (!lit)
    {
        canvas.FillPath(fShieldShape.AsZorbinePath(), TheColors::kUnlitTick);
        return;
    }
    if (!ShouldDrawLitShield())
        return;
    // Ticks 49 to 51 are hidden but still get a brightness, and the shield shows their sum, capped
    // at 1. A reading of 10 cents with gamma 2 gives it about 0.12.
    const float e =
        fArrowState == kInTune
            ? 1.0f
            : std::min(1.0f, static_cast<float>(fTicks[49].alpha + fTicks[50].alpha + fTicks[51].alpha));
    if (!(e >= kInvisible))
        return;
    canvas.FillPath(fShieldShape.AsZorbinePath(), Lit(e));
    StrokeGlows(canvas, fShieldGlows, e);
}

void Pane::DrawArrow(TunerCanvas& canvas, bool first)
{
    TunerSavedState saved(canvas);
    // The shape points along +x, so half a turn makes the second arrow point back. A flat reading
    // lights the first, a sharp one the second, and an in-tune one both.
    if (!first)
        canvas.Rotate(3.1415927f);
    const bool lit = fState == kShowing && (first ? fArrowState == kFlat || fArrowState == kInTune
                                                  : fArrowState == kInTune || fArrowState == kSharp);
    if (lit)
        DrawLitArrow(canvas);
    else
        DrawUnlitArrow(canvas);
}

void Pane::DrawLitArrow(TunerCanvas& canvas)
{
    canvas.FillPath(fArrowShape.AsZorbinePath(), Lit(1));
    StrokeGlows(canvas, fArrowGlows, 1);
}

void Pane::DrawUnlitArrow(TunerCanvas& canvas)
{
    canvas.FillPath(fArrowShape.AsZorbinePath(), TheColors::kUnlitTick);
}

void Pane::DrawUnlitTicks(TunerCanvas& canvas)
{
    for (Tick const& tick : fTicks)
    {
        if (!tick.visible)
            continue;
        // Rotations accumulate, so every tick turns from its own saved state.
        TunerSavedState saved(canvas);
        canvas.Rotate(static_cast<float>(tick.angle));
        canvas.FillPath(fTickShape.AsZorbinePath(), TheColors::kUnlitTick);
    }
}

void Pane::DrawLitTicks(TunerCanvas& canvas)
{
    if (fWindowStart < 0)
        return;
    for (int e = fWindowStart; e < fWindowStart + kWindow && e < kTicks; ++e)
    {
        Tick const& tick = fTicks[e];
        if (!tick.visible)
            continue;
        TunerSavedState saved(canvas);
        canvas.Rotate(static_cast<float>(tick.angle));
        const float a = static_cast<float>(tick.alpha);
        // Written as a negated comparison so that a NaN brightness is skipped as well.
        if (!(a >= kInvisible))
            continue;
        canvas.FillPath(fTickShape.AsZorbinePath(), Lit(a));
        StrokeGlows(canvas, fTickGlows, a);
    }
}

} // namespace TuningAssist
