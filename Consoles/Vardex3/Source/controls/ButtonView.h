#pragma once
// The clickable two-state view every button of the console derives from: the press-and-release
// state machine with its momentary and click-to-off options, and the notice to its owner. It
// draws nothing itself; subclasses draw through Draw.
#include "controls/ControlCanvas.h"

#include "UI/View.h"

#include <cstdint>

enum eBtnState : uint32_t
{
    kBtnStateOff = 0,
    kBtnStateOn = 1,
    kBtnStatePressedWhileOn = 2,  // becomes off on release
    kBtnStatePressedWhileOff = 3, // becomes on on release
    kBtnStateDisabledOff = 4,
    kBtnStateDisabledOn = 5
};

class ButtonView;

class ButtonClient
{
public:
    virtual ~ButtonClient() = default;
    virtual void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) = 0;
};

class ButtonView : public Zorbine::View
{
public:
    ButtonView() = default;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    // Acts on a change made by the user; tells the client by default.
    virtual void StateChanged(eBtnState state, unsigned long modifiers);
    // The picture of the button; nothing here.
    virtual void Draw(ControlCanvas& canvas);

    void SetClient(ButtonClient* client) { fClient = client; }
    void SetAllowClickToOffState(bool allow) { fAllowClickToOff = allow; }
    // On or off (the disabled forms when disabled); the client is not told.
    void SetBooleanState(bool on);
    // The client is not told.
    void SetState(eBtnState state);
    eBtnState GetState() const { return fState; }
    // The state to draw: a disabled button shows a disabled state.
    eBtnState GetStateWithEnabledStateApplied() const;
    // The path of every user-driven change: store, StateChanged, redraw.
    void SetMyState(eBtnState state, unsigned long modifiers);

    static bool GetBooleanState(eBtnState state);
    static bool GetIsDown(eBtnState state);

protected:
    // Set by the subclasses.
    bool fEnabled = true;
    bool fDisabledShowsOff = false;
    bool fMomentary = false;

private:
    bool Inside(Zorbine::Point const& p) const;

    bool fAllowClickToOff = true;
    ButtonClient* fClient = nullptr;
    eBtnState fState = kBtnStateOff;
};
