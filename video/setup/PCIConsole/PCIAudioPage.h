#pragma once
// The PCI console's Audio page: the card's sample rate, downmix on capture, the source of each of
// the two input banks, the bank each output plays, and the analog input trims with their stereo
// pairing. Every control reads its setting from the card's configuration, writes the user's change
// straight back (sent when changed) and re-reads on every configuration change; a control never
// writes on its own. Two layouts, by the card's software id: 1 the Lumac, 2 the OQL-SDI; any other
// card gets an empty page.
#include "UI/PngImage.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "UString/UString.h"
#include "lib/VideoConfig.h"
#include "pci/PCIVideoConfig.h"
#include "PCIConsole/PCIConsoleControls.h"
#include "setup/Controls.h"
#include "setup/PopupMenus.h"

#include <string>

namespace Zorbine
{

// Input bank source codes and output bank field positions of the card's audio settings.
enum AudioInputSource : unsigned long
{
    kAudioInputAnalogTRS = 0,
    kAudioInputAESEBU = 1,
    kAudioInputHDMI = 2,
    kAudioInputSDI = 3,
    kAudioInputBNCRCA = 4,
    kAudioInputNone = 5
};

// Whether the embedded audio of the SDI or HDMI input cannot be had in the card's present state.
bool SDIHDMIAudioUnavailable(PCIVideoConfig* config);
// A trim as the knob shows it: U+2212 and the magnitude below 0, "+" and the value above, "0".
UString TrimText(float value);

// The base of the page's controls: listens to the card for its lifetime.
class AudioControlBinding : public VideoConfig::Listener
{
public:
    explicit AudioControlBinding(VideoConfigPtr config);
    ~AudioControlBinding() override;
    void StatusChanged(unsigned long) override {}

protected:
    VideoConfigPtr fConfigRef;
    PCIVideoConfig* fPCI;
};

class AudioPageSection : public ConsoleSection
{
public:
    AudioPageSection(View* parent, float x, float y, float width, float height);
};

class LabelView : public View
{
public:
    LabelView(View* parent, UString const& text, float x, float y);
    UString const& GetText() const { return fText; }
    void DoDraw(DrawingContext& context) override;

private:
    UString fText;
};

class SampleRateMenu : public PCIPopupMenuView, public AudioControlBinding
{
public:
    SampleRateMenu(VideoConfigPtr config, View* parent, float x, float y, float skinWidth);
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void ConfigChanged() override;
};

class DownmixAudioBtn : public PCICheckButtonView, public AudioControlBinding
{
public:
    DownmixAudioBtn(VideoConfigPtr config, View* parent, float x, float y);
    void ButtonChanged(bool checked) override;
    void ConfigChanged() override;
};

class AudioInputBankMenu : public PCIPopupMenuView, public AudioControlBinding
{
public:
    AudioInputBankMenu(VideoConfigPtr config, View* parent, int bank, char const* titleKey);
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void ConfigChanged() override;
    UString GetCurrentItemString() override;
    FontID GetTextFont() override;
    // Whether the item of the value may be chosen.
    bool IsValueEnabled(unsigned long value) const;

private:
    void Update();
    bool ShowsUnavailable();
    int fBank;
    bool fEnabled[6] = {true, true, true, true, true, true};
};

class AudioOutputBankControl : public OutputBankSelectorView, public AudioControlBinding
{
public:
    AudioOutputBankControl(VideoConfigPtr config, View* parent, UString const& name, WhichRow row,
                           unsigned long field, float y, bool stereo);
    void ButtonChanged(ButtonID id) override;
    void ConfigChanged() override;
    void Enable(bool enable) override;
    bool IsStereo() const { return fStereo; }
    // The key of the tool tip set on the selector.
    std::string const& GetToolTipKey() const { return fToolTipKey; }

private:
    uint32_t fField;
    std::string fHelpKey;
    bool fEnabled = true;
    bool fStereo;
    std::string fToolTipKey;
};

class TrimKnobBackgroundView : public View, public AudioControlBinding
{
public:
    TrimKnobBackgroundView(VideoConfigPtr config, View* parent, float x, float y);
    void ConfigChanged() override;
    void DoDraw(DrawingContext& context) override;

private:
    PngImage const* fPicture;
    UString fCaption;
};

class TrimKnobPairView;

class AudioTrimKnobBtn : public PCIKnobView, public AudioControlBinding
{
public:
    AudioTrimKnobBtn(VideoConfigPtr config, TrimKnobPairView* pair, int bank, int channel, float x, float y);
    // The trim of its channel in the configuration (the knob's shown value is PCIKnobView::GetValue).
    float GetValue();
    void DoMouseWheel(unsigned long modifiers, long deltaX, long deltaY) override;
    void ValueChanged(float value) override;
    UString ValueToString(float value) override;
    void ConfigChanged() override;
    float GetMinimum() const { return fMinimum; }
    float GetMaximum() const { return fMaximum; }

private:
    TrimKnobPairView* fPair;
    int fBank;
    int fChannel;
};

class TrimKnobPairView : public View, public AudioControlBinding, public PairButtonView::Listener
{
public:
    TrimKnobPairView(VideoConfigPtr config, View* parent, int bank, int channel, float x, float y);
    void SetTrim(int channel, int value);
    bool ShouldShow();
    void ValueChanged(int channel, int value);
    void PairButtonChanged(PairButtonView* button) override;
    void ConfigChanged() override;
    bool SupportsFeature(ViewFeature feature) override;
    AudioTrimKnobBtn& GetFirstKnob() { return fFirst; }
    AudioTrimKnobBtn& GetSecondKnob() { return fSecond; }
    PairButtonView& GetPairButton() { return fPairButton; }
    int GetBank() const { return fBank; }
    int GetChannel() const { return fChannel; }

private:
    int fBank;
    int fChannel;
    AudioTrimKnobBtn fFirst;
    AudioTrimKnobBtn fSecond;
    PairButtonView fPairButton;
};

class AudioPage : public View, public ViewList
{
public:
    explicit AudioPage(VideoConfigPtr config);
    ~AudioPage() override;

private:
    void BuildLumac(VideoConfigPtr const& config);
    void BuildOQLSDI(VideoConfigPtr const& config);
};

} // namespace Zorbine
