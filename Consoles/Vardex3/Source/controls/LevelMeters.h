#pragma once
// The console's concrete level meters: the mix strips' bars (with and without the +12 dB region),
// the talkback panel's small stereo meter, the meter page's bars, the long bar and the bus dots of
// the meter display, the dynamics meters, the leveler's gain reduction and the clip light. Each
// adds its size, sprite, place table and scale to LevelMeterView and draws.
#include "controls/LevelMeterView.h"

#include <array>
#include <span>

using PlaceTable = LevelMeterView::PlaceTable;

class BusInputLevel : public LevelMeterView
{
public:
    static constexpr std::array<PlaceSpan, 1> kMono{{{0, 11}}};
    static constexpr std::array<PlaceSpan, 2> kStereo{{{0, 5}, {6, 11}}};
    static constexpr Zorbine::Size kSizePlus12{11, 183};
    static constexpr Zorbine::Size kSizeNoPlus12{11, 171};

    BusInputLevel();
    void Draw(ControlCanvas& canvas) override;
    // Switches the +12 dB region on (11 x 183) or off (11 x 171), keeping the bottom edge.
    void SetPlus12(bool on);
    bool GetPlus12() const { return fPlus12; }

protected:
    bool ChangedArea(unsigned long place, PlaceNumbers const& before, Zorbine::Rect& area) const override;

private:
    // The part of the bars' length a level lights.
    float Fraction(float level) const;

    bool fPlus12 = true;
    Zorbine::PngImage const* fSprite; // "Level"
};

class BusInputLevelLegacy : public LevelMeterView
{
public:
    static constexpr std::array<PlaceSpan, 1> kMono{{{0, 11}}};
    static constexpr std::array<PlaceSpan, 2> kStereo{{{0, 5}, {6, 11}}};
    static constexpr Zorbine::Size kSize{11, 171};

    BusInputLevelLegacy();
    void Draw(ControlCanvas& canvas) override;

protected:
    bool ChangedArea(unsigned long place, PlaceNumbers const& before, Zorbine::Rect& area) const override;

private:
    Zorbine::PngImage const* fSprite; // "Level"
};

class OutputLevelStereo : public LevelMeterView
{
public:
    static constexpr std::array<PlaceSpan, 2> kStereo{{{0, 5}, {6, 11}}};
    static constexpr Zorbine::Size kSize{11, 80};
    static constexpr Zorbine::RGBAColor kLevelFill{0.357f, 0.404f, 0.820f, 1.0f};
    static constexpr Zorbine::RGBAColor kRMSFill{0.459f, 0.514f, 0.925f, 1.0f};

    OutputLevelStereo();
    void Draw(ControlCanvas& canvas) override;

protected:
    bool ChangedArea(unsigned long place, PlaceNumbers const& before, Zorbine::Rect& area) const override;

private:
    // The part of the bars' length a level lights.
    float Fraction(float level) const;

    Zorbine::PngImage const* fSprite; // "OutputLevelStereo", drawn over the bars
};

class MeterBridgeLevel : public LevelMeterView
{
public:
    enum eMeterBridgeLevelRange : uint32_t
    {
        kRangePlus = 0, // the scale with the region above 0 dB
        kRangeZero = 1  // the scale whose top is 0 dB
    };
    enum eMeterBridgeLevelWidth : uint32_t
    {
        kWidthNarrow = 0, // 5 pixels
        kWidthMedium = 1, // 9 pixels
        kWidthWide = 2    // 18 pixels
    };
    static constexpr uint32_t kHeight = 67;

    MeterBridgeLevel();
    void Draw(ControlCanvas& canvas) override;
    void SetType(eMeterBridgeLevelRange range);
    // Any width kind but 0, 1 and 2 keeps the pixel width.
    void SetType(eMeterBridgeLevelRange range, eMeterBridgeLevelWidth width);
    eMeterBridgeLevelRange GetRange() const { return fRange; }
    eMeterBridgeLevelWidth GetWidthKind() const { return fWidthKind; }

protected:
    bool ChangedArea(unsigned long place, PlaceNumbers const& before, Zorbine::Rect& area) const override;

private:
    // The part of the bars' length a level lights.
    float Fraction(float level) const;

    eMeterBridgeLevelRange fRange = kRangePlus;
    eMeterBridgeLevelWidth fWidthKind = kWidthNarrow;
    uint32_t fWidth = 5;
    uint32_t fHeight = kHeight;
    Zorbine::PngImage const* fSprite; // "MeterSmall"
};

class MeterBridgeBigLevel : public LevelMeterView
{
public:
    enum eMeterBridgeBigLevelType : uint32_t
    {
        kTypePlus = 0, // the scale with the region above 0 dB
        kTypeZero = 1  // the scale whose top is 0 dB
    };
    static constexpr std::array<PlaceSpan, 1> kMono{{{0, 13}}};
    static constexpr std::array<PlaceSpan, 2> kStereo{{{0, 6}, {7, 13}}};
    static constexpr Zorbine::Size kSize{203, 13};

    MeterBridgeBigLevel();
    void Draw(ControlCanvas& canvas) override;
    void SetType(eMeterBridgeBigLevelType type);

protected:
    bool ChangedArea(unsigned long place, PlaceNumbers const& before, Zorbine::Rect& area) const override;

private:
    // The part of the bars' length a level lights.
    float Fraction(float level) const;

    eMeterBridgeBigLevelType fType = kTypeZero;
    Zorbine::PngImage const* fSprite; // "MeterBig"
};

// A matrix of dots, one per mix bus, lit by a channel's level in that bus: 8 dots from 8 places
// (mono) or from the mean of each pair of 16 places (stereo).
class MeterBridgeBusDots : public LevelMeterView
{
public:
    static constexpr Zorbine::Size kSize{62, 30};
    static constexpr Zorbine::Size kDotSize{14, 14};
    static constexpr Zorbine::Point kInactiveOffset{0, -30};
    static constexpr float kDotPitch = 16;

    MeterBridgeBusDots();
    void ConnectMono(Value** levels);
    void ConnectStereo(Value** levels);
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void Draw(ControlCanvas& canvas) override;

    // Whether every dot matrix of the program draws its dots at the level's opacity.
    static bool GetDrawAlpha() { return sDrawAlpha; }
    static void SetDrawAlpha(bool on) { sDrawAlpha = on; }

protected:
    // Only the dots whose look a change of their numbers alters are redrawn.
    bool ChangedArea(unsigned long place, PlaceNumbers const& before, Zorbine::Rect& area) const override;
    // How many dots are drawn, where dot i is (its top-left corner in the view) and whether a level
    // lights a dot (without the draw alpha flag).
    virtual unsigned DotCount() const;
    virtual Zorbine::Point DotPlace(unsigned i) const;
    virtual bool DotLit(float level) const;
    // The number that lights dot i.
    float DotLevel(unsigned i) const;
    // The top-left corner of sprite dot i.
    static Zorbine::Point SpriteDot(unsigned i);
    // Draws the dots at their places, each on its own: lit at the level's opacity with the draw
    // alpha flag, else lit from 0.01 on and unlit below.
    void DrawPlacedDots(ControlCanvas& canvas, Zorbine::Point const* places, unsigned count);

    Zorbine::PngImage const* fSprite; // "MeterBus"
    bool fDrawnAlpha = false;         // the draw alpha flag the dots were last drawn with

private:
    static bool sDrawAlpha;
};

class MeterBridgeBusDots4 : public MeterBridgeBusDots
{
public:
    static constexpr std::array<Zorbine::Point, 4> kPlacement{{{0, 0}, {16, 0}, {32, 0}, {48, 0}}};
    void Draw(ControlCanvas& canvas) override;

protected:
    unsigned DotCount() const override;
    Zorbine::Point DotPlace(unsigned i) const override;
    bool DotLit(float level) const override;
};

class MeterBridgeBusDots5 : public MeterBridgeBusDots
{
public:
    static constexpr std::array<Zorbine::Point, 5> kPlacement{
        {{16, 0}, {32, 0}, {48, 0}, {24, 16}, {40, 16}}};
    void Draw(ControlCanvas& canvas) override;

protected:
    unsigned DotCount() const override;
    Zorbine::Point DotPlace(unsigned i) const override;
    bool DotLit(float level) const override;
};

// Rows of the dynamics page: the levels, then the gain reduction growing from the right.
class DynamicsLevels : public LevelMeterView
{
public:
    static constexpr std::array<PlaceSpan, 3> kMono{{{0, 16}, {18, 34}, {42, 49}}};
    static constexpr std::array<PlaceSpan, 5> kStereo{{{0, 7}, {9, 16}, {18, 25}, {27, 34}, {42, 49}}};
    static constexpr Zorbine::Size kSize{115, 49};

    DynamicsLevels();
    using LevelMeterView::Connect;
    using LevelMeterView::ConnectRMS;
    // Input, output and gain reduction of a mono channel.
    void Connect(Value* in, Value* out, Value* reduction);
    // Left and right input, left and right output, and the gain reduction of a pair.
    void Connect(Value* inLeft, Value* inRight, Value* outLeft, Value* outRight, Value* reduction);
    void ConnectRMS(Value* inLeft, Value* inRight, Value* outLeft, Value* outRight);
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fSprite; // "DynamicsLevel"
};

// Columns of the small dynamics panel: the levels, then the gain reduction hanging from the top.
class DynamicsLevelsSmall : public LevelMeterView
{
public:
    static constexpr std::array<PlaceSpan, 2> kMono{{{0, 11}, {13, 18}}};
    static constexpr std::array<PlaceSpan, 3> kStereo{{{0, 5}, {5, 11}, {13, 18}}};
    static constexpr Zorbine::Size kSize{18, 47};

    DynamicsLevelsSmall();
    using LevelMeterView::Connect;
    // The level and the gain reduction of a mono channel.
    void Connect(Value* left, Value* right, Value* reduction);
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fSprite; // "DynamicsSmallLevel"
};

class LevelerLevel : public LevelMeterView
{
public:
    static constexpr Zorbine::Size kSize{129, 6};
    LevelerLevel();
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fSprite; // "LevelerLevel"
};

// Off, signal or clip.
class PCIClipIndicator : public LevelMeterView
{
public:
    static constexpr Zorbine::Size kSize{6, 6};
    PCIClipIndicator();
    void Draw(ControlCanvas& canvas) override;

private:
    Zorbine::PngImage const* fSprite; // "TrimClipIndicator"
};
