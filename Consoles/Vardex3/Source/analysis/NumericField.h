#pragma once
// The small value readout of the analysis windows and the tuner: one float shown as text, changed
// by dragging (the cursor hides and every movement warps the value), by the scroll wheel (one step
// per event) and by a double click (back to the default). What the value means is left to five
// strategies plugged into the field, each either owned by it or lent to it, and every change the
// user makes is first offered to the field's client, which accepts or refuses it.
#include "UI/View.h"
#include "UString/UString.h"

#include <memory>

class NumericField;

class Incrementor
{
public:
    virtual ~Incrementor() = default;
    // The next value up / down from a value, not yet clamped.
    virtual float Increment(float current) = 0;
    virtual float Decrement(float current) = 0;
};

class StringDisplay
{
public:
    virtual ~StringDisplay() = default;
    virtual UString ConvertToString(NumericField* field, float value) = 0;
};

class MouseTrackWarper
{
public:
    virtual ~MouseTrackWarper() = default;
    // The value after a pointer movement of delta pixels (x right, y down), clamped to the bounds.
    virtual float Warp(NumericField* field, float current, Zorbine::Point const& delta, float minimum,
                       float maximum) = 0;
};

class StringFilter
{
public:
    virtual ~StringFilter() = default;
    // True when typed input may be taken; the text is reduced in place.
    virtual bool FilterString(NumericField* field, UString& text, unsigned long keyCode,
                              unsigned char charCode) = 0;
};

class StringToFloat
{
public:
    virtual ~StringToFloat() = default;
    // The number a typed text denotes; a text that denotes none gives the field's current value.
    virtual float ConvertToFloat(NumericField* field, UString const& text, float minimum, float maximum) = 0;
};

class NumericFieldClient
{
public:
    virtual ~NumericFieldClient() = default;
    // True accepts a change the user made.
    virtual bool NumericFieldChanged(NumericField* field, float value, unsigned long modifiers) = 0;
};

// r clamped into [minimum, maximum]; a result that is not a number becomes the maximum.
float ClampToBounds(float r, float minimum, float maximum);

class NumericField : public Zorbine::View
{
public:
    NumericField();
    ~NumericField() override;

    virtual void SetValue(float value);
    virtual void SetTextRect(Zorbine::Rect r);
    virtual void SetFont(Zorbine::FontID font, unsigned long size);
    virtual void SetAlignment(Zorbine::TextAlignment alignment);
    virtual void SetBackgroundColor(Zorbine::RGBAColor color);
    virtual void SetDefaultForegroundColor(Zorbine::RGBAColor color);
    // Offers a value to the client and stores it when accepted; no redraw.
    virtual bool ValueChanged(float value, unsigned long modifiers);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseWheel(Zorbine::Point const& p, unsigned long modifiers, long deltaX, long deltaY) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& delta, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

    void SetClient(NumericFieldClient* client) { fClient = client; }
    // Hand a strategy to the field, which deletes it later (null allowed); a lent one is dropped.
    void TransferIncrementor(Incrementor* s);
    void TransferMouseTrackWarper(MouseTrackWarper* s);
    void TransferStringDisplay(StringDisplay* s);
    void TransferStringToFloat(StringToFloat* s);
    void TransferStringFilter(StringFilter* s);
    // Lend a strategy (never deleted by the field); the owned one of that kind is deleted.
    void SetMouseTrackWarper(MouseTrackWarper* s);
    void SetStringDisplay(StringDisplay* s);
    // Hand a strategy over as the transfers do: a lent one of that kind is dropped and the owned
    // one deleted (null allowed).
    void SetIncrementor(std::unique_ptr<Incrementor> s);
    void SetMouseTrackWarper(std::unique_ptr<MouseTrackWarper> s);
    void SetStringDisplay(std::unique_ptr<StringDisplay> s);
    void SetStringToFloat(std::unique_ptr<StringToFloat> s);
    void SetStringFilter(std::unique_ptr<StringFilter> s);
    // The strategy in force: the lent one, else the owned one, else none.
    Incrementor* GetIncrementor() const;
    MouseTrackWarper* GetMouseTrackWarper() const;
    StringDisplay* GetStringDisplay() const;
    StringToFloat* GetStringToFloat() const;
    StringFilter* GetStringFilter() const;

    float GetValue() const { return fValue; }
    // Store only: no redraw, no re-clamping of the current value.
    void SetBounds(float minimum, float maximum)
    {
        fMinimum = minimum;
        fMaximum = maximum;
    }
    void SetDefault(float value) { fDefault = value; }
    float GetMinimum() const { return fMinimum; }
    float GetMaximum() const { return fMaximum; }
    float GetDefault() const { return fDefault; }
    Zorbine::TextAlignment GetAlignment() const { return fAlignment; }
    Zorbine::Rect GetTextRect() const { return fTextRect; }
    bool IsTracking() const { return fTracking; }
    // The text shown for the current value (empty without a display).
    UString GetDisplayText();

protected:
    NumericFieldClient* fClient = nullptr;
    float fValue = 0;
    float fDefault = 0;
    float fMinimum = -1.0f;
    float fMaximum = 1.0f;
    bool fTracking = false;
    Zorbine::Rect fTextRect{0, 0, 0, 0};
    Zorbine::FontID fFont = Zorbine::kFontBoldCondensedLocalizable;
    unsigned long fFontSize = 11;
    Zorbine::TextAlignment fAlignment = Zorbine::kTextAlignCenter;
    Zorbine::RGBAColor fBackground{0, 0, 0, 1};
    Zorbine::RGBAColor fTextColor{1, 1, 1, 1};

private:
    template <class S> struct Slot
    {
        S* owned = nullptr;
        S* lent = nullptr;
        S* InForce() const { return lent != nullptr ? lent : owned; }
        void Transfer(S* s)
        {
            lent = nullptr;
            if (s == owned)
                return;
            delete owned;
            owned = s;
        }
        void Lend(S* s)
        {
            lent = s;
            delete owned;
            owned = nullptr;
        }
        void Release()
        {
            delete owned;
            owned = nullptr;
        }
    };

    Slot<Incrementor> fIncrementor;
    Slot<MouseTrackWarper> fWarper;
    Slot<StringDisplay> fDisplay;
    Slot<StringToFloat> fToFloat;
    Slot<StringFilter> fFilter;
};
