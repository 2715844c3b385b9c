#pragma once
// The tuner's cents meter: a fan of 101 ticks, one per cent from -50 to +50, whose ticks around
// the reading glow with a bell-shaped brightness as wide as the detector's uncertainty; a shield
// at the top centre for the in-tune position and two arrows showing which way to tune. Lit
// elements take one colour from green through yellow to red as the deviation grows. All geometry
// (36 paths) is built once; a reading recomputes at most 41 tick brightnesses.
#include "tuner/TunerIcons.h"

#include "UI/UITypes.h"
#include "UI/View.h"

#include <array>
#include <cstdint>

namespace TuningAssist
{

namespace Boxes
{
constexpr Zorbine::Rect kPanel{0, 0, 490, 150};
constexpr Zorbine::Rect kNoteNameBox{213, 44, 58, 80};
constexpr Zorbine::Rect kAccidentalsBox{267, 43, 21, 42};
constexpr Zorbine::Rect kOctavesBox{265, 89, 25, 33};
constexpr Zorbine::Point kT0{245, 143};
constexpr Zorbine::Point kT1{-83, -81};
constexpr Zorbine::Point kT2{173, 0};
constexpr Zorbine::Point kT3{-90, -205};
constexpr Zorbine::Point ro3{kT0.x + kT1.x + kT2.x + kT3.x, kT0.y + kT1.y + kT2.y + kT3.y};

namespace PeacockMeter
{
constexpr Zorbine::Point kRO = ro3;
constexpr float kInnerRadius = 263.06842041015625f;
constexpr float kTickLength = 21;
constexpr float kTickWidth = 1.5f;
constexpr std::array<Zorbine::Point, 4> kTickBox{
    Zorbine::Point{kInnerRadius, kTickWidth}, Zorbine::Point{kInnerRadius + kTickLength, kTickWidth},
    Zorbine::Point{kInnerRadius + kTickLength, -kTickWidth}, Zorbine::Point{kInnerRadius, -kTickWidth}};
constexpr double kX01 = 50.0 - (-50.0);
constexpr double kTheta01 = 40.0 - 140.0;
constexpr double kAlpha = kX01 / kTheta01;
constexpr double kThetaSeg = kX01 / kTheta01;
} // namespace PeacockMeter

namespace Shield
{
constexpr std::array<Zorbine::Point, 5> kBase{Zorbine::Point{6, 0}, Zorbine::Point{6, -23},
                                              Zorbine::Point{0, -29}, Zorbine::Point{-6, -23},
                                              Zorbine::Point{-6, 0}};
} // namespace Shield

namespace Arrow
{
constexpr Zorbine::Point kA{3.0f, 13.2043717927393f};
constexpr double kBeta = 1.1180178549713606;
constexpr double kCosBeta = 0.43746571884930618;
constexpr double kSinBeta = 0.89923508874579605;
constexpr double kTipX = 30.142319796186339;
} // namespace Arrow
} // namespace Boxes

class Pane : public Zorbine::View
{
public:
    enum Selectors : int32_t
    {
        kShowReading = 1,
        kBlank = 2
    };
    enum States : int32_t
    {
        kOff = 0,
        kShowing = 1,
        kBlanked = 2
    };
    enum ArrowStates : int32_t
    {
        kFlat = 0,
        kInTune = 1,
        kSharp = 2
    };
    struct Tick
    {
        double angle = 0; // radians
        double alpha = 0; // brightness 0..1
        int32_t visible = 1;
    };
    static constexpr int kTicks = 101;
    static constexpr int kWindow = 41;
    static constexpr int kGlows = 11;
    // Opacities below this are not drawn.
    static constexpr double kInvisible = 0.00392156862745098;

    Pane();

    // Selector 1 shows the reading, 2 blanks the display, anything else clears it; always redraws.
    void SetDisplay(double const& cents, double const& gamma, Selectors selector);
    void ClearDisplay();
    void TurnOffAllLitElements();
    bool ShouldDrawLitShield() const { return fState == kShowing; }

    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(TunerCanvas& canvas);

    int32_t GetState() const { return fState; }
    int32_t GetCentreTick() const { return fCentreTick; }
    int32_t GetWindowStart() const { return fWindowStart; }
    int32_t GetArrowState() const { return fArrowState; }
    Zorbine::RGBAColor const& GetLitColor() const { return fLitColor; }
    Tick const& GetTick(int i) const { return fTicks[i]; }
    float GetGlowFactor(int k) const { return fGlowFactors[k]; }
    // Readings whose brightness profile was computed.
    unsigned long GetComputations() const { return fComputations; }

    CG::Path& GetTickShape() { return fTickShape; }
    CG::Path& GetTickGlow(int k) { return fTickGlows[k]; }
    CG::Path& GetShieldShape() { return fShieldShape; }
    CG::Path& GetShieldGlow(int k) { return fShieldGlows[k]; }
    CG::Path& GetArrowShape() { return fArrowShape; }
    CG::Path& GetArrowGlow(int k) { return fArrowGlows[k]; }

private:
    void Compute(double cents, double gamma);
    void DrawShield(TunerCanvas& canvas, bool lit);
    void DrawArrow(TunerCanvas& canvas, bool first);
    void DrawLitArrow(TunerCanvas& canvas);
    void DrawUnlitArrow(TunerCanvas& canvas);
    void DrawUnlitTicks(TunerCanvas& canvas);
    void DrawLitTicks(TunerCanvas& canvas);
    void StrokeGlows(TunerCanvas& canvas, std::array<CG::Path, kGlows>& glows, float alpha);
    Zorbine::RGBAColor Lit(float alpha) const;

    double fLastCents = 0;
    double fLastGamma = 0;
    std::array<Tick, kTicks> fTicks;
    int32_t fState = kOff;
    int32_t fCentreTick = -1;
    int32_t fWindowStart = -1;
    Zorbine::RGBAColor fLitColor{0, 0, 0, 0};
    int32_t fArrowState = kInTune;
    CG::Path fTickShape;
    std::array<CG::Path, kGlows> fTickGlows;
    CG::Path fShieldShape;
    std::array<CG::Path, kGlows> fShieldGlows;
    CG::Path fArrowShape;
    std::array<CG::Path, kGlows> fArrowGlows;
    std::array<float, kGlows> fGlowFactors{};
    unsigned long fComputations = 0;
};

} // namespace TuningAssist
