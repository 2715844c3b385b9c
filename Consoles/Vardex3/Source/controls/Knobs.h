#pragma once
// The console's rotary controls. GeneralKnob is a 36 x 36 knob with a rotating pointer and a lit
// ring, dragged with the cursor hidden; SmallKnob the 31 x 31 form in eight colours without a
// ring. The controllers bind knobs to Values: one knob to one Value, a panel with the value text
// and a caption, the same panel switching between two Values by a selector, and a pair of small
// knobs for the two channels of a stereo pair.
#include "controls/ControlCanvas.h"

#include "controls/ValueBinding.h"

#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>
#include <memory>

class Value;
class GeneralKnob;

class GeneralKnobClient
{
public:
    virtual ~GeneralKnobClient() = default;
    virtual void GeneralKnobValueChanged(GeneralKnob* knob, float value, unsigned long modifiers) = 0;
    virtual void GeneralKnobOnMouseOver(GeneralKnob* knob, bool over);
};

class GeneralKnob : public Zorbine::View
{
public:
    // The column of the ring sprite.
    enum eRingColor : uint32_t
    {
        kRingColor0 = 0
    };
    // Which part of the ring is lit; any other value lights it as kRingPan.
    enum eRingType : uint32_t
    {
        kRingPan = 0,
        kRingClockwise = 1,
        kRingCounterClockwise = 2,
        kRingWidthStereoLegacy = 3,
        kRingWidthStereo = 4,
        kRingWidthQ = 5,
        kRingGain = 6
    };
    // Drag sensitivity: 0.01, 0.001 or 0.0001 of the range per pixel; any other value moves nothing.
    enum eMouseRatio : uint32_t
    {
        kMouseRatioCoarse = 0,
        kMouseRatioFine = 1,
        kMouseRatioFinest = 2
    };

    static constexpr Zorbine::Size kGenKnobViewSize{36, 36};
    static constexpr Zorbine::Point kGenRingCenter{18, 18};
    static constexpr Zorbine::Rect kGenRingRect{0, 0, 36, 36};
    static constexpr Zorbine::Size kGenRingSize{36, 36};
    static constexpr Zorbine::Point kGenRingOffset{0, 0};
    static constexpr Zorbine::Rect kGenKnobRect{5, 5, 26, 26};
    static constexpr Zorbine::Size kGenKnobSize{26, 26};
    static constexpr Zorbine::Point kGenKnobOffset{5, 5};
    static constexpr float kGenRingRadius = 18;

    GeneralKnob();
    ~GeneralKnob() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& movement, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    // Every change made by the mouse; tells the client by default.
    virtual void ValueChanged(float value, unsigned long modifiers);
    virtual void Draw(ControlCanvas& canvas);

    // Ignored outside 0 to 1, for not-a-number and while a drag is in progress.
    void SetValue(float value);
    void SetClient(GeneralKnobClient* client) { fClient = client; }
    void SetDoubleClickValue(float value) { fDoubleClickValue = value; }
    // A knob disabled during a drag ends the drag and shows the cursor again.
    void SetEnable(bool enable);
    void SetMouseRatio(eMouseRatio ratio, unsigned long fineKeys);
    void SetColor(eRingColor color);
    void SetRingType(eRingType type);
    void SetMouseRatio(eMouseRatio ratio);

    float GetValue() const { return fValue; }
    float GetDoubleClickValue() const { return fDoubleClickValue; }
    eRingColor GetRingColor() const { return fRingColor; }
    eRingType GetRingType() const { return fRingType; }
    bool IsTracking() const { return fTracking; }
    bool IsKnobEnabled() const { return fEnabled; }

    // The lit wedge of a ring type at a value: (from, to) in radians.
    static void RingWedge(eRingType type, float value, double& from, double& to);

protected:
    float fValue = 0.5f;
    GeneralKnobClient* fClient = nullptr;
    float fDoubleClickValue = 0.5f;
    eRingColor fRingColor = kRingColor0;
    eRingType fRingType = kRingClockwise;
    eMouseRatio fMouseRatio = kMouseRatioCoarse;
    eMouseRatio fFineMouseRatio = kMouseRatioFine;
    unsigned long fFineKeys = 0;
    bool fTracking = false;
    bool fEnabled = true;
    Zorbine::PngImage const* fPointerImage; // "KnobRotation"
    Zorbine::PngImage const* fRingImage;    // "KnobLit"
};

class SmallKnob : public GeneralKnob
{
public:
    enum eKnobColor : uint32_t
    {
        kBlack = 0,
        kBlue = 1,
        kGreen = 2,
        kGrey = 3,
        kOrange = 4,
        kRed = 5,
        kWhite = 6,
        kYellow = 7
    };
    static constexpr Zorbine::Size kSmallKnobSize{31, 31};

    explicit SmallKnob(eKnobColor color);

    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas) override;
    // 0 to 7 choose the sprite; any other colour keeps the sprite it had.
    void SetColor(eKnobColor color);
    eKnobColor GetColor() const { return fColor; }

private:
    eKnobColor fColor = kBlack;
    Zorbine::PngImage const* fSprite = nullptr; // one of "SmallKnobBlack" .. "SmallKnobYellow"
};

class GeneralKnobController : public GeneralKnob, public ValueBinding
{
public:
    GeneralKnobController() = default;
    ~GeneralKnobController() override;

    // Binds the knob to a Value (none unbinds it), releasing the one bound before.
    void Connect(Value* value);
    void Disconnect();
    void ValueChanged(float value, unsigned long modifiers) override;
    using GeneralKnob::SetValue;
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    Value* GetBoundValue() const { return BoundValue(); }
};

// Hears its own changes: ignored while dragged, shown as the Value gives them back otherwise.
class SmallKnobController : public SmallKnob, public ValueBinding
{
public:
    explicit SmallKnobController(eKnobColor color);
    ~SmallKnobController() override;

    void Connect(Value* value);
    void Disconnect();
    void ValueChanged(float value, unsigned long modifiers) override;
    using SmallKnob::SetValue;
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    Value* GetBoundValue() const { return BoundValue(); }
};

class GeneralKnobWithStringController : public ValueBinding, public Zorbine::View, public GeneralKnobClient
{
public:
    enum eSize : uint32_t
    {
        kSizeNormal = 0,
        kSizeLarge = 1
    };

    explicit GeneralKnobWithStringController(eSize size);
    ~GeneralKnobWithStringController() override;

    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    // Binds the panel to a Value (none unbinds it), releasing what was bound before.
    virtual void Connect(Value* value);
    virtual void Disconnect();
    void GeneralKnobValueChanged(GeneralKnob* knob, float value, unsigned long modifiers) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    virtual void Draw(ControlCanvas& canvas);

    void SetName(UString const& name);
    void SetFontSize(unsigned long size);
    void SetDrawWell(bool draw);
    void SetMouseRatio(GeneralKnob::eMouseRatio ratio);
    void SetMouseRatio(GeneralKnob::eMouseRatio ratio, unsigned long fineKeys);
    void SetEnable(bool enable);

    GeneralKnob& GetKnob() { return fKnob; }

protected:
    // The panel around the knob, showing the text of `shown`.
    void DrawPanel(ControlCanvas& canvas, Value* shown);

    Zorbine::Size fViewSize;
    Zorbine::Point fKnobOrigin{5, 6};
    Zorbine::Rect fValueTextRect;
    Zorbine::Point fGlareOrigin{48, 22};
    Zorbine::Rect fNameRect;
    GeneralKnob fKnob;
    UString fName;
    unsigned long fFontSize = 11;
    bool fDrawWell = false;
    eSize fSize;
    Zorbine::PngImage const* fWellImage;  // "KnobWithStringWell" or "KnobWithLargeString"
    Zorbine::PngImage const* fGlareImage; // "KnobGlare" or "KnobLargeStringGlare"
};

class GeneralKnobWithStringControllerAndMultiplexor : public GeneralKnobWithStringController
{
public:
    GeneralKnobWithStringControllerAndMultiplexor();
    ~GeneralKnobWithStringControllerAndMultiplexor() override;

    using GeneralKnobWithStringController::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void Disconnect() override;
    void GeneralKnobValueChanged(GeneralKnob* knob, float value, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas) override;
    // The selector's UI value exactly 1 chooses the second Value, anything else the first.
    void Connect(Value* first, Value* second, Value* selector);
    Value* GetSelected() const;

private:
    using GeneralKnobWithStringController::Connect;

    // The slots of its Values.
    enum : size_t
    {
        kFirst,
        kSecond,
        kSelector
    };
};

class DualTrimController : public Zorbine::View, public ValueBinding, public GeneralKnobClient
{
public:
    static constexpr Zorbine::Size kDualTrimSize{82, 43};

    DualTrimController();
    ~DualTrimController() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void GeneralKnobValueChanged(GeneralKnob* knob, float value, unsigned long modifiers) override;
    void Draw(ControlCanvas& canvas);

    // Direct mode: each knob bound to one Value.
    void Connect(Value* left, Value* right);
    // Selector mode: each knob shows the second of its pair while its selector reads exactly 1.
    void Connect(Value* leftFirst, Value* leftSecond, Value* leftSelector, Value* rightFirst,
                 Value* rightSecond, Value* rightSelector);
    void Disconnect();
    void SetColor(SmallKnob::eKnobColor color);
    void SetMouseRatio(GeneralKnob::eMouseRatio ratio);
    void SetName(UString const& name);
    void SetDrawWell(bool draw);

    SmallKnob& GetLeftKnob() { return *fLeftKnob; }
    SmallKnob& GetRightKnob() { return *fRightKnob; }

private:
    // A knob's Values: the first of the three slots from which each side's (first, second,
    // selector) are bound.
    enum Side : size_t
    {
        kLeft = 0,
        kRight = 3
    };
    Value* First(Side side) const { return BoundValue(side); }
    Value* Second(Side side) const { return BoundValue(side + 1); }
    Value* Selector(Side side) const { return BoundValue(side + 2); }
    Value* Selected(Side side) const;
    void Show(SmallKnob& knob, Value* value, bool withDefault);

    Zorbine::PngImage const* fWellImage;  // "KnobWellDouble"
    Zorbine::PngImage const* fGlareImage; // "KnobWellDoubleGlare"
    std::unique_ptr<SmallKnob> fLeftKnob;
    std::unique_ptr<SmallKnob> fRightKnob;
    UString fName;
    unsigned long fFontSize = 11;
    bool fDrawWell = false;
    bool fDirect = false;
};
