#pragma once
// The CHANNEL page of the effects console's right-hand area: the settings of the active input that
// do not fit on its strip. A preamp row (pad with phantom power or a -10/+4 reference-level
// switch; a stereo pair with separate switches gets a half button per side), a stereo group (mode
// NORMAL/MS, swap, width), an overload group (V-limit, lookahead, soft clip), a talkback group (TALK
// and LISTEN on this channel) and a reverb group (send and pan). The rows the model has choose one
// of six layouts with its own background and group offsets. The page owns the console's meter
// display, which lives in the LCD area but is shown, moved and connected with the page.
#include "controls/GroupOutline.h"
#include "strips/ChannelStripUI.h"

#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/View.h"

#include <cstdint>
#include <functional>
#include <memory>

class ButtonRadioSet;
class ControlCanvas;
class Device;
class GeneralKnobController;
class GreenButton;
class HalfButtonLeft;
class HalfButtonRight;
class MeterDisplay;
class TextButtonController;
class TextButtonNumericController;

namespace FX
{
constexpr Zorbine::Point kChannelBackgroundOffset{5, 11};
// In texture mode the texture is drawn only from this height down.
constexpr float kChannelTextureTop = 150;
} // namespace FX

class ChannelPageUI : public Zorbine::View
{
public:
    // The layouts, by the model's preamp, overload, talkback and reverb features.
    enum ePageType : int32_t
    {
        kPadAndReferenceLevel = 0, // overload, pad and -10/+4
        kPadAndPhantom = 1,        // overload, pad and phantom power
        kPadAndPhantomNoOverload = 2,
        kPadAndPhantomTexture = 3, // as 2 without talkback or reverb: frames drawn by the page
        kOverloadOnly = 4,
        kNoPreamp = 5
    };

    // Builds the page for the device's model and places it in parent at (0, 0); the meter display
    // is placed in parent too. The console then moves both with MoveTo.
    ChannelPageUI(Device* device, Zorbine::View* parent);
    ~ChannelPageUI() override;

    // Shows or hides the meter display, then the page.
    void ShowHide(bool show) override;
    // The meter display to p + the LCD offset, the page to p + the right-hand page offset.
    void MoveTo(Zorbine::Point const& p) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    // Clicks between the controls are swallowed.
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;

    // Binds every control to the enabled input strip; nothing without a device or for an output
    // (the page keeps what it shows). Whatever was bound before is released first.
    void Connect(unsigned long strip, bool isOutput);
    // Releases every control, the half buttons included, and the meter display.
    void Disconnect();

    // Everything the page draws but its frame strokes; `stroke` is asked for those (texture mode).
    using Stroke = std::function<void(char const* name, Zorbine::Path& path)>;
    void Draw(ControlCanvas& canvas, Stroke const& stroke);

    // Which layout a model with these features gets.
    static ePageType PageTypeFor(unsigned long inputFeatures, bool hasTalkback, bool hasReverb);

    ePageType GetPageType() const { return fPageType; }
    bool IsTextureMode() const { return fTextureMode; }
    bool IsStereo() const { return fStereo; }
    unsigned long GetStrip() const { return fStrip; }
    bool StereoControlsEnabled() const { return fStereoControlsEnabled; }
    // The alpha the page last set on one of its controls; 1 for one never dimmed.
    float AlphaOf(Zorbine::View const* view) const { return fAlpha.Of(view); }

    MeterDisplay* GetMeterDisplay() const { return fMeterDisplay.get(); }
    TextButtonController* PadButton() const { return fPad.get(); }
    TextButtonController* PhantomButton() const { return fPhantom.get(); }
    TextButtonController* Minus10Button() const { return fMinus10.get(); }
    TextButtonController* Plus4Button() const { return fPlus4.get(); }
    ButtonRadioSet* ReferenceLevelSet() const { return fReferenceLevelSet.get(); }
    HalfButtonLeft* PadLeft() const { return fPadLeft.get(); }
    HalfButtonRight* PadRight() const { return fPadRight.get(); }
    HalfButtonLeft* PhantomLeft() const { return fPhantomLeft.get(); }
    HalfButtonRight* PhantomRight() const { return fPhantomRight.get(); }
    TextButtonController* NormalButton() const { return fNormal.get(); }
    TextButtonController* MSButton() const { return fMS.get(); }
    ButtonRadioSet* StereoModeSet() const { return fStereoModeSet.get(); }
    GreenButton* SwapButton() const { return fSwap.get(); }
    GeneralKnobController* WidthKnob() const { return fWidth.get(); }
    TextButtonController* VLimitButton() const { return fVLimit.get(); }
    TextButtonController* SoftClipButton() const { return fSoftClip.get(); }
    GreenButton* LookaheadButton() const { return fLookahead.get(); }
    TextButtonNumericController* TalkButton() const { return fTalk.get(); }
    TextButtonNumericController* ListenButton() const { return fListen.get(); }
    GeneralKnobController* SendKnob() const { return fSend.get(); }
    GeneralKnobController* PanKnob() const { return fPan.get(); }
    // The frames of the preamp and stereo groups as built (empty where the layout has none).
    OutlineSteps const& PreampOutlineSteps() const { return fPreampOutlineSteps; }
    OutlineSteps const& StereoOutlineSteps() const { return fStereoOutlineSteps; }

private:
    struct Offsets
    {
        Zorbine::Point stereo;
        Zorbine::Point overload;
        Zorbine::Point talkbackReverb;
    };
    static Offsets OffsetsFor(ePageType type);

    void CreatePreamp();
    void CreateStereo();
    void CreateOverloadTalkbackReverb();
    // Binds a preamp switch: the two half buttons to members 0 and 1 for a pair with separate
    // switches, else the single button to member 0.
    void ConnectPreampSwitch(TextButtonController* single, HalfButtonLeft* left, HalfButtonRight* right,
                             bool separate, unsigned long parameter);
    Value* StripValue(unsigned long page, unsigned long parameter, unsigned long member = 0) const;
    bool StripFeature(unsigned long feature) const;
    void DrawLabel(ControlCanvas& canvas, Zorbine::TextLayout* layout, Zorbine::Rect const& rect);
    void DrawKnobCaption(ControlCanvas& canvas, char const* key, Zorbine::View const* knob);

    bool fTextureMode = false;
    Device* fDevice;
    uint32_t fStrip = 0;
    bool fOutput = false;
    bool fStereo = false;
    ePageType fPageType = kNoPreamp;
    bool fHasOverload = false;
    bool fHasPad = false;
    bool fHasReferenceLevel = false;
    bool fHasPhantom = false;
    bool fHasTalkback = false;
    bool fHasReverb = false;
    bool fStereoControlsEnabled = false;
    // The shown strip takes pad and phantom per channel (for the captions over the half buttons).
    bool fPadSeparate = false;
    bool fPhantomSeparate = false;
    std::unique_ptr<MeterDisplay> fMeterDisplay;
    Zorbine::PngImage const* fBackground = nullptr;
    Zorbine::PngImage const* fTexture;
    Zorbine::PngImage const* fKnobWell;

    std::unique_ptr<Zorbine::TextLayout> fPreampLabel;
    std::unique_ptr<TextButtonController> fPad;
    std::unique_ptr<TextButtonController> fPhantom;
    std::unique_ptr<TextButtonController> fMinus10;
    std::unique_ptr<TextButtonController> fPlus4;
    std::unique_ptr<ButtonRadioSet> fReferenceLevelSet;
    std::unique_ptr<HalfButtonLeft> fPadLeft;
    std::unique_ptr<HalfButtonRight> fPadRight;
    std::unique_ptr<HalfButtonLeft> fPhantomLeft;
    std::unique_ptr<HalfButtonRight> fPhantomRight;
    Zorbine::Rect fPreampLabelRect;
    Zorbine::Path fPreampOutline;
    OutlineSteps fPreampOutlineSteps;

    std::unique_ptr<Zorbine::TextLayout> fStereoLabel;
    std::unique_ptr<Zorbine::TextLayout> fModeLabel;
    std::unique_ptr<Zorbine::TextLayout> fSwapLabel;
    std::unique_ptr<TextButtonController> fNormal;
    std::unique_ptr<TextButtonController> fMS;
    std::unique_ptr<ButtonRadioSet> fStereoModeSet;
    std::unique_ptr<GreenButton> fSwap;
    std::unique_ptr<GeneralKnobController> fWidth;
    Zorbine::Rect fStereoRect;
    Zorbine::Rect fModeRect;
    Zorbine::Rect fSwapRect;
    Zorbine::Rect fStereoBottomRect;
    Zorbine::Point fModeLineFrom;
    Zorbine::Point fModeLineTo;
    Zorbine::Point fSwapLineFrom;
    Zorbine::Point fSwapLineTo;
    Zorbine::Path fStereoOutline;
    Zorbine::Path fModeLine;
    Zorbine::Path fSwapLine;
    OutlineSteps fStereoOutlineSteps;

    std::unique_ptr<Zorbine::TextLayout> fOverloadLabel;
    std::unique_ptr<TextButtonController> fVLimit;
    std::unique_ptr<TextButtonController> fSoftClip;
    std::unique_ptr<GreenButton> fLookahead;
    Zorbine::Rect fOverloadRect;
    Zorbine::Rect fLookaheadRect;

    std::unique_ptr<Zorbine::TextLayout> fTalkbackLabel;
    std::unique_ptr<TextButtonNumericController> fTalk;
    std::unique_ptr<TextButtonNumericController> fListen;
    Zorbine::Rect fTalkbackRect;

    std::unique_ptr<Zorbine::TextLayout> fReverbLabel;
    std::unique_ptr<GeneralKnobController> fSend;
    std::unique_ptr<GeneralKnobController> fPan;
    Zorbine::Rect fReverbRect;

    Offsets fOffsets;
    AlphaRecord fAlpha;
};
