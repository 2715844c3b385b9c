/*
 * Declares the controls as views that keep their own state and take the mouse through DoClick,
 * DoTrack and DoMouseUp where they need all three stages. State goes in through a setter and comes
 * out through a getter, while a derived class overrides the virtual hook to act on the user's
 * changes. The groups differ in who handles the mouse: RadioButtonView lets its buttons take it
 * and pass it on, whereas PCIRadioButtonView and OutputBankSelectorView take it themselves and
 * track the button under the pointer. Images are held by plain pointer, apart from the parts a
 * control owns through unique_ptr or its view list.
 */
#pragma once
// The controls of the video setup application's consoles other than menus, the page dial and the
// time code fields: the two knobs, the two radio groups, the two check buttons, the toggle
// ("pair") button and the rounded panel the PCI console groups its controls on. Each reports only
// the user's changes through its virtual hook; setting its state from code never reports.
#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "UString/UString.h"
#include "setup/ImageNames.h"

#include <memory>
#include <string>
#include <vector>

namespace Zorbine
{

// The explicit extern gives these constants one shared definition. A const at namespace scope
// would otherwise be private to each source file that includes the header.
extern RGBAColor const kRGBAWhite;
extern RGBAColor const kRGBABlack;
extern RGBAColor const kRGBATransparent;
extern RGBAColor const kRGBABlueText;
extern RGBAColor const kNumericFieldOutline;
extern RGBAColor const kNumericFieldGlare;
// Alpha of a disabled control.
constexpr float kDisabledAlpha = 0.6f;
// The narrowest multi-button radio group.
constexpr float kMinWidth = 175;

// The indicator frame (4 ... 61) the PCI knob shows for a value of its range. A range without
// extent (maximum at or below minimum) shows the first frame; values outside the range are held
// at its ends.
int PCIKnobFrame(float value, float minimum, float maximum);

// A knob over the fixed range 0 ... 1. A control with another range or step needs PCIKnobView,
// whose limits are fields, or has to convert in its ValueToString and ValueChanged overrides.
class KnobView : public View
{
public:
    KnobView(View* parent, UString const& label, float x, float y);
    ~KnobView() override;
    // Ignored outside 0 ... 1 or when equal; never calls ValueChanged.
    void SetValue(float value);
    float GetValue() const { return fValue; }
    bool IsTracking() const { return fTracking; }

    virtual void DoMouseWheel(unsigned long modifiers, long deltaX, long deltaY);
    // Takes the value as a parameter, so an override should format that argument and not read
    // GetValue, which may differ from it.
    virtual UString ValueToString(float value);
    // Because SetValue never comes here, an override may call SetValue without recursing. Code
    // that sets the value itself has to bring dependent state up to date on its own.
    virtual void ValueChanged(float value);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

protected:
    // A derived class that changes this has to stay within 0 ... 1, since SetValue ignores a value
    // outside that range.
    float fDefaultValue = 0.5f;

private:
    PngImage const* fBody;
    PngImage const* fGlare;
    PngImage const* fLit;
    std::unique_ptr<TextLayout> fLabel;
    float fValue = 0;
    bool fTracking = false;
};

// A knob whose limits, default and step are protected fields, so a derived class adapts it by
// assigning them. The class draws its position from a strip of numbered indicator frames.
class PCIKnobView : public View
{
public:
    PCIKnobView(View* parent, float x, float y);
    // Ignored outside minimum ... maximum or when equal; never calls ValueChanged.
    void SetValue(float value);
    float GetValue() const { return fValue; }
    bool IsTracking() const { return fTracking; }
    // Worked out from the value and limits on each call, so there is no stored frame to refresh
    // when a limit changes. With the initial limits 0 and 1, a value of 0 gives frame 4 and a
    // value of 1 gives frame 61.
    int GetIndicatorFrame() const { return PCIKnobFrame(fValue, fMinimum, fMaximum); }

    virtual void DoMouseWheel(unsigned long modifiers, long deltaX, long deltaY);
    virtual UString ValueToString(float value);
    virtual void ValueChanged(float value);

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

protected:
    float fDefaultValue = 0.5f;
    // Assigning a limit does not adjust fValue or fDefaultValue. Until a new value is set, one
    // left outside the range is still drawn at the nearer end, because PCIKnobFrame holds it
    // there.
    float fMaximum = 1;
    float fMinimum = 0;
    float fStep = 0.01f;
    float fScale = 1.0f;

private:
    PngImage const* fIndicators;
    float fValue = 0;
    bool fTracking = false;
};

// A rounded panel: a view that also owns a list of views.
class ConsoleSection : public View, public ViewList
{
public:
    ConsoleSection(View* parent, float x, float y, float width, float height, RGBAColor outline,
                   RGBAColor fill);
    // Takes no parent, position or size, so these have to be supplied separately before the panel
    // can appear.
    ConsoleSection(RGBAColor outline, RGBAColor fill);
    void DoDraw(DrawingContext& context) override;

private:
    RGBAColor fOutline;
    RGBAColor fFill;
};

// A group of exactly two buttons. The buttons are views of their own that receive the mouse, while
// the choice and the pressed state are kept here, once for both.
class RadioButtonView : public View
{
public:
    typedef int ButtonID; // 0 or 1
    class Button : public View
    {
    public:
        Button(RadioButtonView* owner, UString const& label);
        void SetLit(bool lit);
        bool IsLit() const { return fLit; }
        void DoDraw(DrawingContext& context) override;
        void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
        void DoTrack(Point const& p, unsigned long modifiers) override;
        void DoMouseUp(unsigned long modifiers) override;

    private:
        // The group owns its buttons through fButtons, so this plain pointer back to it needs no
        // ownership.
        RadioButtonView* fOwner;
        UString fLabel;
        // Both buttons begin lit, so one of them has to be put out before the group shows a single
        // choice.
        bool fLit = true;
        PngImage const* fOn;
        PngImage const* fOff;
    };

    RadioButtonView(View* parent, UString const& title, UString const& label0, UString const& label1, float x,
                    float y);
    void SetButton(ButtonID id);
    ButtonID GetButton() const { return fCurrent; }
    void EnableClickThrough(bool enable) override;
    // Counts from 0 and cannot run out of range: 0 gives the first button, and any other number,
    // such as 1 or 7, gives the second.
    Button* GetNthButton(int n) { return fButtons[n == 0 ? 0 : 1].get(); }

    virtual void ButtonChanged(ButtonID id);
    void DoDraw(DrawingContext& context) override;

    // These two take a button's drag and release to the group; inside says whether the pointer is
    // over the button at that moment.
    void TrackButton(Button* button, bool inside);
    void FinishTracking(Button* button);

private:
    UString fTitle;
    std::unique_ptr<Button> fButtons[2];
    ButtonID fCurrent = 0;
    bool fPressedInside = false;
};

// A group whose buttons arrive one at a time. The constructor is told how many to expect,
// AddButton supplies them, and IsLaidOut tells whether they have been arranged. NumButtons counts
// those added so far, not those expected.
class PCIRadioButtonView : public ConsoleSection
{
public:
    class Button : public View
    {
    public:
        Button(PCIRadioButtonView* owner, UString const& label);
        void SetLit(bool lit);
        bool IsLit() const { return fLit; }
        bool SupportsFeature(ViewFeature feature) override;
        void DoDraw(DrawingContext& context) override;

    private:
        PCIRadioButtonView* fOwner;
        UString fLabel;
        bool fLit = true;
        PngImage const* fOn;
        PngImage const* fOff;
    };

    PCIRadioButtonView(View* parent, UString const& title, int buttonCount, float x, float y,
                       bool horizontal);
    void AddButton(UString const& label, UString const& toolTip);
    // 1-based.
    void SetButton(int index);
    int GetButton() const { return fCurrent; }
    unsigned long NumButtons() const { return fButtons.size(); }
    // Uses at(), so a bad number throws std::out_of_range. With three buttons, 3 reads element 2,
    // while 0 and 4 both throw.
    Button* GetNthButton(int index) { return fButtons.at(index - 1); }
    bool IsLaidOut() const { return fLaidOut; }
    void EnableClickThrough(bool enable) override;

    virtual void ButtonChanged(int index);
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

private:
    void Layout();
    void Track(Point const& p);
    void LightButtons(int lit);

    UString fTitle;
    int fExpected;
    bool fHorizontal;
    bool fLaidOut = false;
    std::vector<Button*> fButtons; // also in the view list, which owns them
    // Starts at 1 even before a button exists, so GetButton can answer 1 for a group on which
    // GetNthButton(1) would throw.
    int fCurrent = 1;
    // The drag has its own button number beside fCurrent; GetButton answers from fCurrent and not
    // from this.
    int fTracked = 1;
    bool fTracking = false;
    bool fPressedInside = false;
};

// Holds the state and the click handling for both check buttons, which add just their label,
// images and drawing. It overrides neither DoTrack nor DoMouseUp, so the click has no drag stage
// here.
class CheckButtonViewBase : public View
{
public:
    void SetButton(bool checked);
    bool GetButton() const { return fChecked; }
    virtual void ButtonChanged(bool checked);
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;

private:
    bool fChecked = false;
};

class CheckButtonView : public CheckButtonViewBase
{
public:
    CheckButtonView(View* parent, UString const& label, float x, float y);
    void DoDraw(DrawingContext& context) override;

private:
    UString fLabel;
    PngImage const* fOn;
    PngImage const* fOff;
};

class PCICheckButtonView : public CheckButtonViewBase
{
public:
    PCICheckButtonView(View* parent, UString const& label, float x, float y);
    void DoDraw(DrawingContext& context) override;

private:
    UString fLabel;
    PngImage const* fOn;
    PngImage const* fOff;
};

class PairButtonView : public View
{
public:
    // Receives the button itself, so one listener can serve several buttons, tell them apart by
    // pointer and read the new state with GetState.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void PairButtonChanged(PairButtonView* button) = 0;
    };
    PairButtonView(View* parent, Listener* listener, float x, float y);
    void SetState(bool on);
    bool GetState() const { return fState; }
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;

private:
    // Not owned, and there is no setter to replace or clear it, so the listener has to stay alive
    // as long as the button can be clicked.
    Listener* fListener;
    bool fState = false;
    PngImage const* fOn;
    PngImage const* fOff;
};

// The three-way output bank selector of the audio page: Bank 1, Bank 2 or Off for one output.
class OutputBankSelectorView : public View
{
public:
    typedef int ButtonID; // 1 Bank 1, 2 Bank 2, 0 Off
    class Button : public View
    {
    public:
        Button(OutputBankSelectorView* owner, UString const& text, std::string const& toolTipBase,
               WhichRow row, WhichColumn column, FontID font);
        void SetText(UString const& text);
        void SetLit(bool lit);
        void SetStereo(bool stereo);
        void EnableToolTips(bool enable);
        bool IsLit() const { return fLit; }
        // The key of the tool tip shown now; empty when tool tips are off.
        std::string const& GetToolTipKey() const { return fToolTipKey; }
        bool SupportsFeature(ViewFeature feature) override;
        void DoDraw(DrawingContext& context) override;

    private:
        void UpdateToolTip();
        OutputBankSelectorView* fOwner;
        UString fText;
        std::string fToolTipBase;
        bool fLit = true;
        PngImage const* fLitImage;
        PngImage const* fUnlitImage;
        Point fTextOffset;
        WhichRow fRow;
        FontID fFont;
        bool fStereo = false;
        bool fToolTips = true;
        // Kept apart from fToolTipBase so that the key can be emptied while tool tips are off and
        // formed again from the base afterwards.
        std::string fToolTipKey;
    };

    OutputBankSelectorView(View* parent, UString const& name, WhichRow row, bool stereo, float x, float y);
    void SetButton(ButtonID id);
    ButtonID GetButton() const { return fCurrent; }
    void SetStereo(bool stereo);
    void Enable(bool enable) override;
    Button& GetBank1() { return *fButtons[0]; }
    Button& GetBank2() { return *fButtons[1]; }
    Button& GetOff() { return *fButtons[2]; }

    virtual void ButtonChanged(ButtonID id);
    void DoDraw(DrawingContext& context) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;

private:
    // Maps an ID to its place in fButtons, where Off comes last: 1 gives 0, 2 gives 1 and 0 gives
    // 2. The ID has to be 0, 1 or 2, as nothing is checked.
    static int IndexOf(ButtonID id) { return id == 0 ? 2 : id - 1; }
    // The inverse of IndexOf: index 2 gives 0 (Off), index 0 gives 1. The two have to change
    // together, along with the order of fButtons.
    static ButtonID IDOf(int index) { return index == 2 ? 0 : index + 1; }
    void Track(Point const& p);
    void Light(ButtonID id);

    std::unique_ptr<Button> fButtons[3]; // Bank 1, Bank 2, Off
    std::string fName;
    UString fLabel;
    ButtonID fCurrent = 1;
    ButtonID fTracked = 1;
    bool fTracking = false;
    bool fPressedInside = false;
};

} // namespace Zorbine
