#pragma once
// One input channel strip of the effects console (82 x 348): the name, FOCUS, MONO/STEREO, phase,
// the trim (or the V-limit and soft-clip switches), the small EQ or dynamics graph, the EQ and
// DYNAMICS switches and the reverb send. The input row creates 32 of them and binds each to the
// channel strip its column shows; a stereo pair is one strip.
#include "strips/ChannelStripUI.h"

#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"

#include <memory>

class ChannelGlareOverlay;
class ChannelNameStereoView;
class ControlCanvas;
class DualTrimController;
class DynamicsSmallUI;
class EQSmallUI;
class GeneralKnobWithStringController;
class GeneralKnobWithStringControllerAndMultiplexor;
class HalfButtonLeft;
class HalfButtonRight;
class MonoStereoButtons;
class TextButtonController;
class TextButtonNumericController;

class InputUIKarvomk3 : public ChannelStripUI, public UIControl, public Zorbine::RequestHandler
{
public:
    // handler: the next request handler; parent: not used (the row places the strip).
    InputUIKarvomk3(Zorbine::RequestHandler* handler, Device* device, Zorbine::View* parent);
    ~InputUIKarvomk3() override;

    // ^Zorbine::View
    void DoDraw(Zorbine::DrawingContext& context) override;

    // ^ChannelStripUI
    void Connect(unsigned long strip) override;
    void Disconnect() override;
    void SetSmallUI(unsigned long selection, unsigned long modifiers) override;
    void SetEQScale(unsigned long scale) override;
    void SetConsoleClient(ConsoleClient* client) override { fConsoleClient = client; }
    void SwitchToFullWindowMode(bool on) override;

    // ^UIControl: the DSP limit re-runs CheckDSPResources; other Values are ignored.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;

    // Dims (0.6) or restores the EQ and DYNAMICS switches by the DSP limit.
    void CheckDSPResources();
    void Draw(ControlCanvas& canvas);

    unsigned long GetStrip() const { return fStrip; }
    bool IsStereo() const { return fStereo; }
    bool IsFullWindow() const { return fFullWindow; }
    SmallGraphChoice const& GetSmallGraphChoice() const { return fChoice; }
    float AlphaOf(Zorbine::View const* view) const { return fAlpha.Of(view); }
    Value* GetDSPLimitValue() const { return fDSPLimit; }

    ChannelNameStereoView& NameView() { return *fName; }
    TextButtonNumericController& FocusButton() { return *fFocus; }
    MonoStereoButtons& MonoStereo() { return *fMonoStereo; }
    TextButtonController& PhaseButton() { return *fPhase; }
    HalfButtonLeft& PhaseLeftButton() { return *fPhaseLeft; }
    HalfButtonRight& PhaseRightButton() { return *fPhaseRight; }
    GeneralKnobWithStringControllerAndMultiplexor& TrimKnob() { return *fTrim; }
    DualTrimController& DualTrimKnob() { return *fDualTrim; }
    TextButtonController& VLimitButton() { return *fVLimit; }
    TextButtonController& SoftClipButton() { return *fSoftClip; }
    EQSmallUI& SmallEQ() { return *fSmallEQ; }
    DynamicsSmallUI& SmallDynamics() { return *fSmallDynamics; }
    TextButtonController& EQButton() { return *fEQ; }
    TextButtonController& DynamicsButton() { return *fDynamics; }
    GeneralKnobWithStringController* ReverbSendKnob() { return fReverbSend.get(); }
    ChannelGlareOverlay& GlareOverlay() { return *fGlare; }

private:
    void ConnectInput();
    void ConnectFullWindow();
    void ConnectTrim(unsigned long first);
    void RegisterWithDSPLimit();
    void ShowSmallGraphs(bool eq, bool dynamics);
    Value* StripValue(unsigned long page, unsigned long parameter, unsigned long member = 0);

    Device* fDevice;
    Value* fDSPLimit = nullptr;
    uint32_t fStrip = 0;
    SmallGraphChoice fChoice;
    bool fStereo = false;
    bool fFullWindow = false;
    bool fHasEffects = true;
    bool fStereoAllowed = true;
    bool fNameEditable = false;
    bool fReverbAvailable = false;
    ConsoleClient* fConsoleClient = nullptr;
    AlphaRecord fAlpha;

    std::unique_ptr<ChannelNameStereoView> fName;
    std::unique_ptr<TextButtonNumericController> fFocus;
    std::unique_ptr<MonoStereoButtons> fMonoStereo;
    std::unique_ptr<TextButtonController> fPhase;
    std::unique_ptr<HalfButtonLeft> fPhaseLeft;
    std::unique_ptr<HalfButtonRight> fPhaseRight;
    std::unique_ptr<GeneralKnobWithStringControllerAndMultiplexor> fTrim;
    std::unique_ptr<DualTrimController> fDualTrim;
    std::unique_ptr<TextButtonController> fVLimit;
    std::unique_ptr<TextButtonController> fSoftClip;
    std::unique_ptr<EQSmallUI> fSmallEQ;
    std::unique_ptr<DynamicsSmallUI> fSmallDynamics;
    std::unique_ptr<TextButtonController> fEQ;
    std::unique_ptr<TextButtonController> fDynamics;
    std::unique_ptr<GeneralKnobWithStringController> fReverbSend;
    std::unique_ptr<ChannelGlareOverlay> fGlare;
    Zorbine::PngImage const* fWell;
};
