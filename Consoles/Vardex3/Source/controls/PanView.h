#pragma once
// The pan control of a mix strip: a rotary pointer with a light ring, the value text and a mode
// caption, showing a pan, a balance or a stereo width according to its Value. For a stereo pair
// two click areas choose between balance and width. Dragging runs with the cursor hidden, 0.01 per
// pixel (right or up increases).
#include "controls/ControlCanvas.h"

#include "controls/ValueBinding.h"

#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>

class Value;

class PanView : public Zorbine::View, public ValueBinding
{
public:
    static constexpr unsigned long kModeBalance = 0x10000;
    static constexpr unsigned long kModeWidth = 0x20000;
    static constexpr float kPerPixel = 0.01f;

    static constexpr Zorbine::Size kPanViewSize{82, 55};
    static constexpr Zorbine::Point kKnobOffset{10, 11};
    static constexpr Zorbine::Rect kKnobRect{10, 11, 26, 26};
    static constexpr Zorbine::Point kRingOffset{5, 6};
    static constexpr Zorbine::Size kRingSize{36, 36};
    static constexpr Zorbine::Rect kRingRect{5, 6, 36, 36};
    static constexpr Zorbine::Point kRingCenter{23, 24};
    static constexpr float kRingRadius = 18;
    static constexpr Zorbine::Rect kNumericalRect{50, 24, 24, 12};
    static constexpr Zorbine::Point kGlareOffset{48, 22};
    static constexpr Zorbine::Rect kTextRect{40, 6, 36, 11};
    static constexpr Zorbine::Rect kTextBalRect{16, 43, 20, 10};
    static constexpr Zorbine::Rect kTextWidthRect{51, 43, 30, 10};
    static constexpr Zorbine::Point kDotBalOffset{7, 46};
    static constexpr Zorbine::Point kDotWidthOffset{43, 46};
    static constexpr Zorbine::Rect kClickBalanceRect{3, 44, 34, 11};
    static constexpr Zorbine::Rect kClickWidthRect{39, 44, 34, 11};

    explicit PanView(bool centredWidth);
    ~PanView() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, float uiValue, unsigned long type) override;
    using UIControl::SetValue;
    void Draw(ControlCanvas& canvas);

    // Binds the pan Value (registered), the balance/width selector and the stereo flag (read and
    // written only); the Values bound before are released first.
    void Connect(Value* pan, Value* mode, Value* stereo);
    // Releases all three; nothing when none is bound.
    void Disconnect();
    void SetHasResources(bool hasResources);

    float GetPosition() const { return fPosition; }
    unsigned long GetMode() const { return fMode; }
    bool IsDragging() const { return fDragging; }

private:
    void ValueChanged(float position, unsigned long modifiers);
    void DrawArc(ControlCanvas& canvas, double from, double to);
    void DrawArcBalance(ControlCanvas& canvas);

    // The pan Value is bound (slot 0); these two are read and written, not listened to.
    Value* fModeValue = nullptr;
    Value* fStereoValue = nullptr;
    float fPosition = 0.5f;
    uint32_t fMode = 0;
    bool fDragging = false;
    const bool fCentredWidth;
    bool fHasResources = true;
    Zorbine::PngImage const* fRotation;   // "KnobRotation"
    Zorbine::PngImage const* fLit;        // "KnobLit"
    Zorbine::PngImage const* fLitBalance; // "KnobLitBalance"
    Zorbine::PngImage const* fGlare;      // "KnobGlare"
    Zorbine::PngImage const* fRadioDot;   // "RadioDot"
};
