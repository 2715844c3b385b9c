#pragma once
// The fader of a mix strip: a cap that travels 171 px over the strip's fader body, bound to a
// Value, with its numeric readout in a view of its own beside it. A click in the well jumps the
// cap there, a click on the cap takes it, a drag moves it and a double click returns the Value's
// default; every change goes to the Value with the modifier keys held.
#include "controls/ControlCanvas.h"

#include "controls/ValueBinding.h"

#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>

class Value;

class FaderReadoutView : public Zorbine::View
{
public:
    static constexpr Zorbine::Size kReadoutViewSize{46, 21};
    static constexpr Zorbine::Point kReadoutTextOffset{1, 0};
    static constexpr Zorbine::Size kReadoutTextSize{44, 14};

    // Placed in the parent at (0, 0) and shown.
    explicit FaderReadoutView(Zorbine::View* parent);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);

    void SetValue(UString const& text);
    void SetHasResources(bool hasResources);
    UString const& GetText() const { return fText; }
    bool GetHasResources() const { return fHasResources; }

private:
    Zorbine::PngImage const* fGlare; // "FaderGlare"
    UString fText;
    bool fHasResources = true;
};

class FaderView : public Zorbine::View, public ValueBinding
{
public:
    static constexpr Zorbine::Size kFaderViewSize{22, 218};
    static constexpr Zorbine::Size kCapSize{22, 47};
    static constexpr Zorbine::Size kWellSize{16, 214};
    static constexpr float kTravel = 171; // kFaderViewSize height less kCapSize height
    static constexpr int32_t kJumpGrabOffset = 21;

    // Builds the readout in the parent and places the fader there at (0, 0).
    explicit FaderView(Zorbine::View* parent);
    ~FaderView() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void Draw(ControlCanvas& canvas);

    // Binds the fader to a Value (none unbinds it), releasing the one bound before. The fader hears
    // its own changes (the Value's text of them goes to the readout).
    void Connect(Value* value);
    // Unbinds; nothing when no Value is bound.
    void Disconnect();
    void SetHasResources(bool hasResources);
    void MoveToFader(Zorbine::Point const& p);
    void MoveToReadout(Zorbine::Point const& p);
    Zorbine::Rect GetReadoutRect() const;

    Value* GetValue() const { return BoundValue(); }
    float GetPosition() const { return fPosition; }
    float GetDefaultPosition() const { return fDefaultPosition; }
    bool IsDragging() const { return fDragging; }
    FaderReadoutView& GetReadout() { return fReadout; }

private:
    float PositionFromY(float y) const;
    void ValueChanged(float position, unsigned long modifiers);

    float fPosition = 0;
    float fDefaultPosition = 0;
    FaderReadoutView fReadout;
    bool fDragging = false;
    int32_t fGrabOffset = 0;
    bool fHasResources = true;
    Zorbine::PngImage const* fCap; // "FaderCap"
};
