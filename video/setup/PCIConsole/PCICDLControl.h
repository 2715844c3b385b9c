#pragma once
// The colour-correction panel of one path (capture or playback) of a PCI card: nine numeric fields
// (slope, offset and power of red, green and blue), the saturation field, a curve per channel, a
// bypass button and a reset button. The panel holds no values: every control reads the path's
// list from the card's configuration, changes one part and writes the whole list back, and
// redraws from the list when the configuration reports a change. The list's last member is the
// bypass flag (true: the card passes the path's video unchanged).
#include "UI/OSTextEdit.h"
#include "UI/PngImage.h"
#include "UI/Timer.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "UString/UString.h"
#include "lib/VideoConfig.h"
#include "pci/PCIVideoConfig.h"

#include <memory>
#include <vector>

enum RGBSelector : int
{
    kRed = 0,
    kGreen = 1,
    kBlue = 2
};
enum SOPSelector : int
{
    kSlope = 0,
    kOffset = 1,
    kPower = 2
};

// The identity list (slope 1, offset 0, power 1, saturation 1) with the bypass flag given.
ASCCDL IdentityColorDecisionList(bool bypass);
// x rounded to two decimals (round(100 x) * 0.01), never -0.
float RoundToHundredths(float x);

// An editable numeric field bound to one value of a path's list; the tab key walks a ring of
// fields. Its own client: a committed value is rounded to hundredths and written.
class ASCCDLKnob : public Zorbine::View, public Zorbine::OSTextEditViewClient, public VideoConfig::Listener
{
public:
    static constexpr char const* kDisplayFormat = "%0.2f";
    static constexpr char const* kInputFilter = "0123456789+-.eE";
    static constexpr float kStep = 0.01f;

    ASCCDLKnob(PCIVideoConfig* config, Zorbine::View* parent, float x, float y);
    ~ASCCDLKnob() override;

    // The field's value in the current list.
    virtual float ReadValue() = 0;
    // Writes a committed value; true accepts it.
    virtual bool NumericFieldChanged(float value, unsigned long modifiers) = 0;

    // Rounds x to hundredths, keeps it within the bounds, shows and writes it.
    void ValueChanged(float x, unsigned long modifiers);
    // Commits the typed text (nothing when it is no number).
    void SendFloat(unsigned long modifiers);
    void SetNextField(ASCCDLKnob* f);
    ASCCDLKnob* GetNextField() const { return fNext; }
    ASCCDLKnob* GetPreviousField() const { return fPrevious; }
    void SetBounds(float minimum, float maximum, float defaultValue);
    void SetShownValue(float value);
    float GetShownValue() const { return fValue; }
    UString GetShownText() const;
    Zorbine::OSTextEdit* GetTextEdit() const { return fEdit.get(); }
    // Starts typing into this field.
    void ActivateField();

    // ^VideoConfig::Listener
    void ConfigChanged() override;
    // ^OSTextEditViewClient
    bool FilterTextEditDoTextInput(Zorbine::OSTextEdit* field, UString const& text, unsigned long modifiers,
                                   unsigned char ch) override;
    void ActiveStateChanged(Zorbine::OSTextEdit* field, bool active) override;
    // ^View
    void DoDraw(Zorbine::DrawingContext& context) override;
    void SetDimensions(float width, float height) override;

protected:
    PCIVideoConfig* fConfig;

private:
    std::unique_ptr<Zorbine::OSTextEdit> fEdit;
    ASCCDLKnob* fNext = nullptr;
    ASCCDLKnob* fPrevious = nullptr;
    float fValue = 0;
    float fMinimum = 0;
    float fMaximum = 1;
    float fDefault = 0;
    bool fClosing = false;
};

class SOPKnob : public ASCCDLKnob
{
public:
    SOPKnob(PCIVideoConfig* config, Zorbine::View* parent, bool playback, RGBSelector c, SOPSelector s,
            float minimum, float maximum, float defaultValue, float x, float y);
    float ReadValue() override;
    bool NumericFieldChanged(float value, unsigned long modifiers) override;

private:
    bool fPlayback;
    RGBSelector fChannel;
    SOPSelector fPart;
};

class SaturationKnob : public ASCCDLKnob
{
public:
    SaturationKnob(PCIVideoConfig* config, Zorbine::View* parent, bool playback, float x, float y);
    float ReadValue() override;
    bool NumericFieldChanged(float value, unsigned long modifiers) override;

private:
    bool fPlayback;
};

// The curve (x * slope + offset) ^ power of one channel over 0 ... 1, in 62 points.
class SOPGraph : public Zorbine::View, public VideoConfig::Listener
{
public:
    static constexpr int kPoints = 62;
    struct Func
    {
        float operator()(float x) const;
        ASCCDL_Component_SOP const* sop;
    };

    SOPGraph(PCIVideoConfig* config, Zorbine::View* parent, float x, float y, bool playback, RGBSelector c,
             Zorbine::RGBAColor colour);
    void SetSOP(ASCCDL_Component_SOP const& sop);
    std::vector<float> const& GetXValues() const { return fX; }
    std::vector<float> const& GetYValues() const { return fY; }
    ASCCDL_Component_SOP const& GetSOP() const { return fSOP; }

    void ConfigChanged() override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

private:
    void Recompute();
    PCIVideoConfig* fConfig;
    bool fPlayback;
    RGBSelector fChannel;
    Zorbine::RGBAColor fColour;
    ASCCDL_Component_SOP fSOP;
    std::vector<float> fX;
    std::vector<float> fY;
};

class ASCCDLBypassButton : public Zorbine::View, public VideoConfig::Listener
{
public:
    ASCCDLBypassButton(PCIVideoConfig* config, Zorbine::View* parent, bool playback, float x, float y);
    bool GetShownBypass() const { return fBypassed; }
    // The key of the tool tip shown now.
    char const* GetToolTipKey() const;

    void ConfigChanged() override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;

private:
    void SetupToolTip();
    PCIVideoConfig* fConfig;
    bool fPlayback;
    Zorbine::PngImage const* fEnabledImage;
    Zorbine::PngImage const* fBypassedImage;
    bool fBypassed = false;
};

class ASCCDLResetButton : public Zorbine::View
{
public:
    ASCCDLResetButton(PCIVideoConfig* config, Zorbine::View* parent, bool playback, float x, float y);
    bool IsPressed() const { return fPressed; }

    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

private:
    PCIVideoConfig* fConfig;
    UString fLabel;
    bool fPlayback;
    bool fPressed = false;
};

// The panel: a view that fades in and out (a third of full opacity per 1/30 s in, a fifteenth
// out; hidden when faded out) and owns its controls through its list.
class ASCCDLControl : private Zorbine::Timer, public Zorbine::ViewList
{
public:
    enum FadeState : int
    {
        kHidden = 0,
        kFadingIn = 1,
        kShown = 2,
        kFadingOut = 3
    };
    // The fixed order of the nine component fields (indexes of the list) for the tab key.
    static constexpr unsigned long kTabOrder[9] = {1, 5, 9, 2, 6, 10, 3, 7, 11};

    // shown: visible at once with full opacity; else hidden until faded in.
    ASCCDLControl(PCIVideoConfig* config, bool playback, bool shown, Zorbine::View* parent);
    ~ASCCDLControl() override;

    // The panel's view (its controls are children of it).
    Zorbine::View* GetView() const;
    // A show request while hidden or fading out fades in; a hide request while shown or fading in
    // fades out; any other request does nothing.
    void ShowHideWithFade(bool show);
    FadeState GetFadeState() const { return fFadeState; }
    float GetFadeAlpha() const { return fAlpha; }

    void AddSOPControls(PCIVideoConfig* config, bool playback, RGBSelector c, Zorbine::RGBAColor colour,
                        float curveX, float fieldX);
    void DoTimerCallback() override;

private:
    class Panel;
    std::unique_ptr<Panel> fPanel;
    FadeState fFadeState;
    float fAlpha;
};
