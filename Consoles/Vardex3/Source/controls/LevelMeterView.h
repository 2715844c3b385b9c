#pragma once
// The base of every level meter: up to 32 places (a bar, a row or a dot each), each bound to a
// level, an RMS and a clip Value, with the held peak of each place and the hold time shared by all
// meters of the program. It only keeps the numbers and redraws when something shown changed; the
// meters built on it draw.
#include "controls/ControlCanvas.h"

#include "model/UIControl.h"

#include "UI/View.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

class Value;

class LevelMeterView : public Zorbine::View, public UIControl
{
public:
    static constexpr uint32_t kMaxPlaces = 32;
    static constexpr double kIgnoreTime = 0.25;       // seconds after a connect that peaks stay put
    static constexpr float kPeakFollowFloor = 0.005f; // above it an expired peak follows the level
    static constexpr float kPeakFallStep = 0.015f;    // fall of an expired peak per update
    static constexpr float kPeakShownAbove = 0.015f;  // a held peak at or below it is not drawn

    // A bar's place across the bar: its first and last-plus-one pixel.
    struct PlaceSpan
    {
        uint32_t start;
        uint32_t end;
    };
    using PlaceTable = std::span<const PlaceSpan>;
    // A place's numbers at one moment.
    struct PlaceNumbers
    {
        float level = 0;
        float peak = 0;
        float rms = 0;
        float clip = 0;
    };

    LevelMeterView();
    ~LevelMeterView() override;

    // One place (two places), laid out by the meter's table for that form.
    virtual void Connect(Value* level);
    virtual void Connect(Value* left, Value* right);
    virtual void ConnectRMS(Value* rms);
    virtual void ConnectRMS(Value* left, Value* right);
    virtual void ConnectClip(Value* clip);
    virtual void ConnectClip(Value* left, Value* right);
    void SetValue(Value* value, float uiValue) override;
    bool UIControlIsVisible() override;
    void ValueDestroyed(Value* value) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) final;
    virtual void Draw(ControlCanvas& canvas) = 0;

    // Bind one place; a place above 31 is ignored. The Value bound there before is released.
    void ConnectToPlace(Value* level, unsigned long place);
    void ConnectToPlaceRms(Value* rms, unsigned long place);
    void ConnectToPlaceClip(Value* clip, unsigned long place);
    // Binds the peak-hold-time Value and takes the hold time from its code; held peaks stay.
    void ConnectPeakHoldTime(Value* value);
    // Clears every number, releases every Value and redraws; the place count stays.
    void Disconnect();
    // Sets every number and hold expiry to 0 without redrawing.
    void Clear();

    void SetValue(float level, unsigned long place);
    void SetRMS(float rms, unsigned long place);
    void SetClip(float clip, unsigned long place);
    // Sets the program's hold time from a code and restarts the hold of this meter's places.
    void SetPeakHoldTime(long code);

    static double ConvertPeakHoldTimeEnumToSeconds(long code);
    static double GetPeakHoldTime() { return sPeakHoldTime; }
    // Installs the clock the meters read (seconds, never running backwards); an empty function
    // returns to the framework's absolute time. Returns the clock installed before.
    static std::function<double()> InstallClock(std::function<double()> clock);

    uint32_t GetNumPlaces() const { return fNumPlaces; }
    float GetLevel(unsigned long place) const { return place < kMaxPlaces ? fLevel[place] : 0; }
    float GetPeak(unsigned long place) const { return place < kMaxPlaces ? fPeak[place] : 0; }
    float GetRMS(unsigned long place) const { return place < kMaxPlaces ? fRMS[place] : 0; }
    float GetClip(unsigned long place) const { return place < kMaxPlaces ? fClip[place] : 0; }
    Value* GetLevelValue(unsigned long place) const
    {
        return place < kMaxPlaces ? fLevelValue[place] : nullptr;
    }
    Value* GetPeakHoldTimeValue() const { return fPeakHoldTimeValue; }
    // How many Values this meter is registered with (each counted once).
    size_t NumRegistrations() const;

    // Whether the held peak of a place is drawn at this fraction.
    static bool PeakShown(float peakFraction);
    // A fraction made safe for pixel arithmetic: not-a-number as 0, clamped to 0..1.
    static float SafeFraction(float fraction);

protected:
    // The part of the meter (view coordinates) whose pixels can differ now that the numbers of the
    // place were `before`; an empty rectangle when none can. A meter that cannot tell answers false
    // and is redrawn whole.
    virtual bool ChangedArea(unsigned long place, PlaceNumbers const& before, Zorbine::Rect& area) const;
    PlaceNumbers NumbersOf(unsigned long place) const
    {
        return PlaceNumbers{fLevel[place], fPeak[place], fRMS[place], fClip[place]};
    }

    static double Now();
    // The place tables the one- and the two-Value Connect point the meter at (none by default).
    void SetPlaceTables(PlaceTable oneValue, PlaceTable twoValues)
    {
        fOneValueTable = oneValue;
        fTwoValueTable = twoValues;
    }
    // Whether the places in use match the table in use; only then are bars drawn.
    bool LayoutFits() const { return !fLayout.empty() && fNumPlaces == fLayout.size(); }
    // Draws the sprite at a frame offset through the union of the rectangles; nothing without any.
    static void DrawLit(ControlCanvas& canvas, std::vector<Zorbine::Rect> const& rects,
                        Zorbine::PngImage const* sprite, Zorbine::Point frame);
    // A frame of the sprite drawn through the union of the rectangles.
    struct LitLayer
    {
        std::vector<Zorbine::Rect> const& rects;
        Zorbine::Point frame;
    };
    // Fills `blackUnder` (when not empty) with opaque black, draws the sprite at the background
    // frame, then each layer in turn with DrawLit. When one layer's rectangle holds all the clip
    // lets through and the sprite is opaque there at that layer's frame (a redrawn band within a lit
    // bar, say), what lies under that layer is not drawn: it would not show.
    static void DrawLayers(ControlCanvas& canvas, Zorbine::PngImage const* sprite, Zorbine::Point background,
                           std::initializer_list<LitLayer> layers, Zorbine::Rect blackUnder = {});

    uint32_t fNumPlaces = 0;
    PlaceTable fLayout; // empty until a Connect form sets it
    // The meter paints every pixel of its bounds with opaque colour in every state (set by the
    // constructor of a meter that does, before it is placed): the window draws nothing behind it
    // where it covers what is redrawn.
    bool fOpaque = false;
    std::array<float, kMaxPlaces> fLevel{};
    std::array<float, kMaxPlaces> fPeak{};
    std::array<float, kMaxPlaces> fRMS{};
    std::array<float, kMaxPlaces> fClip{};

private:
    // DrawLit when the bounds of what the clip lets through are known (clipBounds; null when not):
    // rectangles that reach none of them draw nothing.
    static void DrawLitWithin(ControlCanvas& canvas, std::vector<Zorbine::Rect> const& rects,
                              Zorbine::PngImage const* sprite, Zorbine::Point frame,
                              Zorbine::Rect const* clipBounds);

    enum class Kind
    {
        Level,
        RMS,
        Clip
    };
    void Bind(Kind kind, Value* value, unsigned long place);
    // Redraws what a change of the place's numbers from `before` moved.
    void InvalPlace(unsigned long place, PlaceNumbers const& before);
    // Registers with a Value / releases one no slot holds any more.
    void Hold(Value* value);
    void Release(Value* value);
    bool Holds(Value* value) const;

    PlaceTable fOneValueTable;
    PlaceTable fTwoValueTable;
    std::array<Value*, kMaxPlaces> fLevelValue{};
    std::array<Value*, kMaxPlaces> fRMSValue{};
    std::array<Value*, kMaxPlaces> fClipValue{};
    Value* fPeakHoldTimeValue = nullptr;
    std::array<double, kMaxPlaces> fPeakHoldExpiry{};
    double fIgnoreUntil = 0;

    static double sPeakHoldTime;
};
