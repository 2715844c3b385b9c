#pragma once
// The handles of an EQ graph: a band's target handle (frequency on X, gain on Y; option-click
// switches the band) and two bars either side of the selected band's centre that show and set
// the band's width, kept symmetric in octaves by their controller.
#include "graph/GraphControlPoint.h"

#include "eq/KQEQConstants.h"
#include "model/UIControl.h"

#include "UI/PngImage.h"

class Value;
class ValuePreemptiveWithControlPoints;
class ValueFreq;
class ValueQ;

constexpr Zorbine::Size kFreqGainControlPointSize{8, 8};
constexpr Zorbine::Size kFreqGainControlPointSizeBold{11, 11};
// The colour column of each EQ section in both target sprites.
extern int const kBandColorColumn[7];

class FreqGainControlPoint : public GraphControlPoint, public UIControl
{
public:
    FreqGainControlPoint(GraphPane& pane, int band);
    ~FreqGainControlPoint() override;

    // Any of the three may be null; earlier ones are not unregistered.
    void Connect(ValuePreemptiveWithControlPoints* frequency, ValuePreemptiveWithControlPoints* gain,
                 Value* enable);
    void Disconnect();
    void SetValue(Value* v, float x) override;
    void MoveToX(float x);
    void MoveToY(float y);
    void SetBold(bool bold) { fBold = bold; }
    bool GetBold() const { return fBold; }
    bool GetBandOff() const { return fBandOff; }
    int GetBand() const { return fBand; }

    void Set(float x, float y) override;
    void Clicked(long modifiers, bool doubleClick) override;
    Zorbine::Rect GetBox() const override;
    bool Contains(Zorbine::Point const& p) const override;
    void DrawControl(Zorbine::DrawingContext& context) override;

private:
    ValuePreemptiveWithControlPoints* fFrequency = nullptr;
    ValuePreemptiveWithControlPoints* fGain = nullptr;
    Value* fEnable = nullptr;
    int fBand;
    bool fBandOff = false;
    bool fBold = false;
    Zorbine::PngImage const* fTargets;
    Zorbine::PngImage const* fTargetsBold;
};

class BandwidthControlPointController;

class BandwidthControlPoint : public GraphControlPoint
{
public:
    // Hidden and not bound to the graph's ranges.
    BandwidthControlPoint(GraphPane& pane, bool left);

    void SetColor(Zorbine::RGBAColor const& colour) { fColour = colour; }
    Zorbine::RGBAColor const& GetColor() const { return fColour; }
    void SetController(BandwidthControlPointController* controller) { fController = controller; }
    bool IsLeft() const { return fLeft; }

    void Set(float x, float y) override;
    Zorbine::Rect GetBox() const override;
    bool Contains(Zorbine::Point const& p) const override;
    void DrawControl(Zorbine::DrawingContext& context) override;
    bool IsSelectable() const override { return false; }
    // The filled bar.
    Zorbine::Rect GetBar() const;

private:
    bool fLeft;
    Zorbine::RGBAColor fColour;
    float fBarWidth = 1.5f;
    float fGap = 1.5f;
    BandwidthControlPointController* fController = nullptr;
};

class BandwidthControlPointController : public GraphControlPointListener, public UIControl
{
public:
    BandwidthControlPointController(BandwidthControlPoint* lower, BandwidthControlPoint* upper);
    ~BandwidthControlPointController() override;

    void Connect(ValueFreq* frequency, ValueQ* width);
    void Disconnect();
    void SetBand(unsigned long band);
    void SetVisible(bool visible);
    void SetEnabled(bool enabled);

    void GraphControlPointChanged(GraphControlPoint* point, float x, float y) override;
    void SetValue(Value* v, float x) override;
    float GetValue() const;
    // Places the handles for a width parameter q.
    void SetValue(float q);
    // Bounds of the handles for display widths lo..hi octaves around the band frequency.
    void SetMinMax(float lo, float hi);
    void CenterChanged();
    void Update();

    // 3.01 - q + display offset.
    float BandwidthToDisplaywidth(float q) const;
    // 3.01 - w + display offset, limited to 0.01 .. 3.
    float DisplaywidthToBandwidth(float w) const;

    static constexpr float kWidthSum = 3.01f;
    static constexpr float kMinimumWidth = 0.01f;
    static constexpr float kMaximumWidth = 3.0f;

private:
    BandwidthControlPoint* fLower;
    BandwidthControlPoint* fUpper;
    float fDisplayOffset = 0.2f;
    unsigned long fBand = 0;
    ValueFreq* fFrequency = nullptr;
    ValueQ* fWidth = nullptr;
};
