/*
 * Declares a strip that is a drawable view, a listener on device values and a request handler at
 * once. Its controls belong to it through unique_ptr, while the device, the watched values, the
 * console client and the well picture are held as plain pointers. Owners attach it to a strip
 * number with Connect and detach it with Disconnect; in between, value changes arrive through
 * SetValue. Reference accessors lead to the controls that are taken to exist, and pointer
 * accessors to the optional ones.
 */
#pragma once
// One output channel strip of the effects console (82 x 348): the name, FOCUS, on interfaces that
// route sources to outputs a "SOURCE:" caption with a source menu, the small EQ or dynamics graph,
// the EQ and DYNAMICS switches, and, by device feature, the reverb send and return knobs, TALK,
// LISTEN and MONITOR. Which optional controls exist is decided once, at construction.
#include "strips/ChannelStripUI.h"

#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/PngImage.h"

#include <memory>

class ChannelGlareOverlay;
class ChannelNameStereoView;
class ControlCanvas;
class DynamicsSmallUI;
class EQSmallUI;
class GeneralKnobWithStringController;
class MixAssignMenuOneToMany;
class TextButtonController;
class TextButtonNumericController;
class TextView;

class OutputUIKarvomk3 : public ChannelStripUI, public UIControl, public Zorbine::RequestHandler
{
public:
    OutputUIKarvomk3(Zorbine::RequestHandler* handler, Device* device, Zorbine::View* parent);
    // Declared here and defined elsewhere because the unique_ptr members name types that are only
    // forward-declared above; deleting them needs the complete types.
    ~OutputUIKarvomk3() override;

    // ^Zorbine::View
    void DoDraw(Zorbine::DrawingContext& context) override;

    // ^ChannelStripUI
    void Connect(unsigned long strip) override;
    void Disconnect() override;
    void SetSmallUI(unsigned long selection, unsigned long modifiers) override;
    void SetEQScale(unsigned long scale) override;
    // Only stores the pointer: nothing is connected or redrawn by this call.
    void SetConsoleClient(ConsoleClient* client) override { fConsoleClient = client; }
    void SwitchToFullWindowMode(bool on) override;

    // ^UIControl: the DSP limit and the reverb split.
    using UIControl::SetValue;
    // Declaring this override would hide the base's other SetValue overloads, which is why the
    // using declaration must stay with it.
    void SetValue(Value* value, float uiValue) override;

    void CheckDSPResources();
    void Draw(ControlCanvas& canvas);

    unsigned long GetStrip() const { return fStrip; }
    bool IsFullWindow() const { return fFullWindow; }
    float AlphaOf(Zorbine::View const* view) const { return fAlpha.Of(view); }
    // Both value pointers start as null, so test them before use.
    Value* GetDSPLimitValue() const { return fDSPLimit; }
    Value* GetReverbSplitValue() const { return fReverbSplit; }

    // The accessors that return a reference dereference without a check, so their controls must
    // have been made before the call. Those that return a pointer give null when the control was
    // not made.
    ChannelNameStereoView& NameView() { return *fName; }
    TextButtonNumericController& FocusButton() { return *fFocus; }
    TextView* SourceCaption() { return fSourceCaption.get(); }
    MixAssignMenuOneToMany* SourceMenu() { return fSourceMenu.get(); }
    EQSmallUI& SmallEQ() { return *fSmallEQ; }
    DynamicsSmallUI& SmallDynamics() { return *fSmallDynamics; }
    TextButtonController& EQButton() { return *fEQ; }
    TextButtonController& DynamicsButton() { return *fDynamics; }
    GeneralKnobWithStringController* ReverbSendKnob() { return fReverbSend.get(); }
    GeneralKnobWithStringController* ReverbReturnKnob() { return fReverbReturn.get(); }
    TextButtonController* TalkButton() { return fTalk.get(); }
    TextButtonController* ListenButton() { return fListen.get(); }
    TextButtonController* MonitorButton() { return fMonitor.get(); }
    ChannelGlareOverlay& GlareOverlay() { return *fGlare; }

private:
    void ConnectOutput();
    void ConnectFullWindow();
    void RegisterWithDSPLimit();
    void ShowSmallGraphs();
    Value* StripValue(unsigned long page, unsigned long parameter);

    Device* fDevice;
    Value* fDSPLimit = nullptr;
    Value* fReverbSplit = nullptr;
    ConsoleClient* fConsoleClient = nullptr;
    uint32_t fStrip = 0;
    SmallGraphChoice fChoice;
    bool fFullWindow = false;
    bool fMonitorAvailable = false;
    bool fTalkbackAvailable = false;
    bool fReverbAvailable = false;
    bool fSourceAvailable = false;
    bool fNameEditable = false;
    // Strip coordinates. The EQ button starts 92 pixels below the graph (141 - 49), and the
    // dynamics button 22 below that, which leaves 2 pixels between buttons 20 high. The glare sits
    // 4 right of and 2 below the graph's corner, so move the two together.
    Zorbine::Point fSmallGraphOrigin{0, 49};
    Zorbine::Point fEQButtonOrigin{0, 141};
    Zorbine::Point fDynamicsButtonOrigin{0, 163};
    Zorbine::Point fGlareOrigin{4, 51};
    AlphaRecord fAlpha;

    // Members are destroyed in reverse order of declaration, so the controls go before fAlpha and
    // the value pointers above them.
    std::unique_ptr<ChannelNameStereoView> fName;
    std::unique_ptr<TextButtonNumericController> fFocus;
    std::unique_ptr<TextView> fSourceCaption;
    std::unique_ptr<MixAssignMenuOneToMany> fSourceMenu;
    std::unique_ptr<EQSmallUI> fSmallEQ;
    std::unique_ptr<DynamicsSmallUI> fSmallDynamics;
    std::unique_ptr<TextButtonController> fEQ;
    std::unique_ptr<TextButtonController> fDynamics;
    std::unique_ptr<GeneralKnobWithStringController> fReverbSend;
    std::unique_ptr<GeneralKnobWithStringController> fReverbReturn;
    std::unique_ptr<TextButtonController> fTalk;
    std::unique_ptr<TextButtonController> fListen;
    std::unique_ptr<TextButtonController> fMonitor;
    std::unique_ptr<ChannelGlareOverlay> fGlare;
    // Has no default, like fDevice, so the constructor must set it.
    Zorbine::PngImage const* fWell;
};
