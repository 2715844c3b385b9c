#pragma once
// The whole content of the tuner window: a 490 x 150 panel showing the pitch the tuner kernel
// finds for the analysed pair of one device (note segments, tuning assist, frequency and cents),
// refreshed from the kernel at most 30 times a second while visible; the reference frequency
// (400 to 480 Hz) set by a field and a slider kept in step and stored in the device's
// preferences; the two channels switched in and out by check boxes and name buttons kept in step,
// one muted automatically when the analysed input is a mono channel.
#include "tuner/SliderKit.h"

#include "analysis/ChannelNameDependencyList.h"
#include "analysis/NumericField.h"
#include "controls/ButtonView.h"
#include "controls/ControlTimer.h"
#include "controls/ValueButtons.h"
#include "model/UIControl.h"

#include "UI/View.h"
#include "UString/UString.h"

#include <functional>
#include <memory>
#include <vector>

class Device;
class NumericTextEditField;
class ScopeStatusNotification;
class TextView;
class TextViewButton;
class TunerKernel;
class Value;
class ParameterMgr;
class InterfaceForPluginSubpane;
class ParameterBase;
class KnobPane;
class IconPane;
namespace TuningAssist
{
class Pane;
}
namespace SegmentDisplay
{
class Pane;
}

constexpr Zorbine::Size kBlueCheckBoxSize{15, 15};
constexpr GeneralButtonPlacement kBlueCheckBoxPlacement =
    MakeRowPlacement(kBlueCheckBoxSize, 0, {0, 0, 15, 15}, {0, 0, 15, 15});

// The console's blue check box (picture "BlueCheckBox"), bound to no Value.
class BlueCheckBox : public GeneralButtonController
{
public:
    BlueCheckBox();
};

namespace MainPane
{

namespace Boxes
{
constexpr Zorbine::Rect kPanel{0, 0, 490, 150};
constexpr Zorbine::Rect kFrequencyBox{10, 4, 80, 18};
constexpr Zorbine::Rect kCentsBox{385, 4, 90, 18};
constexpr Zorbine::Rect kMinus50Box{7, 93, 20, 14};
constexpr Zorbine::Rect kMinus25Box{98, 21, 20, 14};
constexpr Zorbine::Rect kPlus25Box{370, 21, 23, 14};
constexpr Zorbine::Rect kPlus50Box{463, 93, 23, 14};
namespace Fader1
{
constexpr Zorbine::Rect kBox{359, 139, 67, 5};
constexpr Zorbine::Rect kReadout{359, 118, 67, 18};
constexpr Zorbine::Rect kThumb{0, 0, 0, 5};
} // namespace Fader1
} // namespace Boxes

constexpr char const* kPrefTunerWindowRefFreq = "TunerWindowRefFreq";
constexpr float kMinReference = 400;
constexpr float kMaxReference = 480;
constexpr float kDefaultReference = 440;
constexpr double kTimerInterval = 0.03;
constexpr double kRefreshInterval = 1.0 / 30;
// The largest readout text in bytes, terminator included.
constexpr size_t kReadoutBytes = 127;

// The readout texts: "%.2lf %s" and "%+5.1lf %s" with the unit, at most 126 bytes of UTF-8 (a
// character cut by the limit is dropped whole).
UString FormatFrequency(double hz, UString const& unit);
UString FormatCents(double cents, UString const& unit);

class MainPane : public UIControl,
                 public ButtonClient,
                 public Zorbine::View,
                 public ControlTimer,
                 public NumericFieldClient,
                 public SliderPane::Client
{
public:
    // The time the refresh gate reads (the system's absolute time unless a test sets another).
    using Clock = std::function<double()>;
    static void SetClock(Clock clock);

    // The first two arguments are not used. The kernel must not be null; the device may be.
    MainPane(ParameterMgr* parameters, InterfaceForPluginSubpane* subpane, TunerKernel* kernel,
             Device* device);
    ~MainPane() override;
    MainPane(MainPane const&) = delete;
    MainPane& operator=(MainPane const&) = delete;

    void Connect();
    void Disconnect();
    void ConnectChannelNames();
    void DisconnectChannelNames();

    void SetValue(Value* value, float controlValue) override;
    using UIControl::SetValue;
    void SetValue(Value* value, UString const& text) override;
    virtual void ListenToParameterChange(ParameterBase const*, bool) {}
    bool NumericFieldChanged(NumericField* field, float value, unsigned long flags) override;
    void SliderPaneChanged(SliderPane* slider, float value) override;
    void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) override;
    virtual void KnobChanged(KnobPane*, unsigned long) {}
    virtual void BeginTracking(KnobPane*, unsigned long) {}
    virtual void EndTracking(KnobPane*, unsigned long) {}
    void DoTimerCallback() override;
    virtual void DoIdle();

    void UpdateDisplay();
    void ClearDisplay();
    void SetFrequencyDisplay(double const& hz, bool valid);
    void SetCentsDisplay(double const& cents, bool valid);
    void MaybeAutoMuteChannels();

    TuningAssist::Pane* GetTuningAssist() const { return fTuningAssist.get(); }
    SegmentDisplay::Pane* GetSegmentDisplay() const { return fSegmentDisplay.get(); }
    TextView* GetFrequencyReadout() const { return fFrequencyReadout.get(); }
    TextView* GetCentsReadout() const { return fCentsReadout.get(); }
    NumericTextEditField* GetReferenceField() const { return fReferenceField.get(); }
    SliderPane* GetReferenceSlider() const { return fReferenceSlider.get(); }
    IconPane* GetLogoOverlay() const { return fLogoOverlay.get(); }
    IconPane* GetGlareOverlay() const { return fGlareOverlay.get(); }
    ScopeStatusNotification* GetStatusOverlay() const { return fStatusOverlay.get(); }
    BlockPane* GetBackground() const { return fBackground.get(); }
    size_t GetMeterLabelCount() const { return fMeterLabels.size(); }
    TextView* GetMeterLabel(size_t i) const { return fMeterLabels[i].get(); }
    TextViewButton* GetNameButton(bool left) const { return (left ? fLeftName : fRightName).get(); }
    BlueCheckBox* GetCheckBox(bool left) const { return (left ? fLeftCheck : fRightCheck).get(); }
    // The colour last given to a name button.
    Zorbine::RGBAColor GetNameColor(bool left) const { return fNameColors[left ? 0 : 1]; }
    Value* GetNameValue(bool left) const { return left ? fLeftNameValue : fRightNameValue; }
    double GetLastUpdate() const { return fLastUpdate; }
    double GetNextUpdate() const { return fNextUpdate; }

private:
    void StoreReference(float value);
    // Passes the pair to the kernel and colours the names.
    void ApplyEnables(bool left, bool right);
    void SetNameColor(TextViewButton* button, bool on);

    TunerKernel* fKernel;
    Device* fDevice;
    Value* fLeftNameValue = nullptr;
    Value* fRightNameValue = nullptr;
    AnalysisToolsChannelNameDependencyList fNameDependencies;
    std::unique_ptr<BlockPane> fBackground;
    std::unique_ptr<TuningAssist::Pane> fTuningAssist;
    std::unique_ptr<SegmentDisplay::Pane> fSegmentDisplay;
    std::unique_ptr<TextView> fFrequencyReadout;
    std::unique_ptr<TextView> fCentsReadout;
    std::unique_ptr<NumericTextEditField> fReferenceField;
    std::unique_ptr<SliderPane> fReferenceSlider;
    std::unique_ptr<IconPane> fLogoOverlay;
    std::unique_ptr<IconPane> fGlareOverlay;
    std::unique_ptr<ScopeStatusNotification> fStatusOverlay;
    std::vector<std::unique_ptr<TextView>> fMeterLabels;
    std::unique_ptr<TextViewButton> fLeftName;
    std::unique_ptr<TextViewButton> fRightName;
    std::unique_ptr<BlueCheckBox> fLeftCheck;
    std::unique_ptr<BlueCheckBox> fRightCheck;
    Zorbine::RGBAColor fNameColors[2] = {TheColors::kReadoutBlue, TheColors::kReadoutBlue};
    double fLastUpdate = 0;
    double fNextUpdate = 0;
};

} // namespace MainPane
