#pragma once
// One 122 × 111 panel of the EQ page: the knobs, enable button and type buttons of one EQ band,
// or in its pass form the frequency knob, enable button and order buttons of the high-pass and
// the low-pass filter together. The section only builds, places, labels and binds its controls;
// editing belongs to the controls and the Values. The mouse over a section focuses its band.
#include "controls/Knobs.h"
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"

#include "UI/View.h"

#include <cstdint>
#include <vector>

class Device;
class Value;

// The EQ page, told which band the mouse is over (255: none).
class EQPageSectionUIClient
{
public:
    virtual ~EQPageSectionUIClient() = default;
    virtual void FocusOnBand(unsigned long band) = 0;
};

constexpr Zorbine::Size kEQSectionSize{122, 111};
constexpr Zorbine::Size kEQTypeButtonsSize{22, 59};
constexpr Zorbine::Size kEQTypeShelfButtonsSize{22, 74};
constexpr Zorbine::Size kEQTypeOrderButtonsSize{22, 89};
constexpr Zorbine::Size kEQEnableSize{22, 21};
constexpr Zorbine::Size kEQSectionTextSize{22, 9};
constexpr Zorbine::Point kTextFreqOffset{38.5f, 98};
constexpr Zorbine::Point kTextGainOffset{38.5f, 44};
constexpr Zorbine::Point kTextQOffset{86, 72};
constexpr Zorbine::Point kTextLowFreqOffset{38, 97};
constexpr Zorbine::Point kTextHighFreqOffset{65, 42};
constexpr Zorbine::Rect kTextFreqRect{38.5f, 98, 22, 9};
constexpr Zorbine::Rect kTextGainRect{38.5f, 44, 22, 9};
constexpr Zorbine::Rect kTextQRect{86, 72, 22, 9};
// The "Low" rectangle holds the high-pass label, the "High" one the low-pass label: the high-pass
// knob sits low in the section and the low-pass knob high.
constexpr Zorbine::Rect kTextLowFreqRect{38, 97, 22, 9};  // "HPF"
constexpr Zorbine::Rect kTextHighFreqRect{65, 42, 22, 9}; // "LPF"

constexpr GeneralButtonPlacement kEQEnablePlacement =
    MakeRowPlacement(kEQEnableSize, 0, {0, 0, 22, 21}, {0, 0, 22, 21});

// A type button at `frameIndex` of its group drawn from sprite row `rowY`: frame and hit area
// (0, 15·i, 22, 14); cells 22 × 14 at x = 0 (not selected), 22 (selected) and 66 (selected and
// pressed).
constexpr RadioButton MakeEQTypeButton(int frameIndex, float rowY)
{
    const Zorbine::Rect frame{0, 15.0f * static_cast<float>(frameIndex), 22, 14};
    return RadioButton{frame, frame, {0, rowY, 22, 14}, {22, rowY, 22, 14}, {66, rowY, 22, 14}};
}

constexpr RadioButton kEQTypeButtonsPlacement[4] = {MakeEQTypeButton(0, 0), MakeEQTypeButton(1, 14),
                                                    MakeEQTypeButton(2, 28), MakeEQTypeButton(3, 42)};
// Entries 4 (high shelf) and 5 (low shelf) are two looks of the same fifth button.
constexpr RadioButton kEQTypeShelfButtonsPlacement[6] = {MakeEQTypeButton(0, 0),   MakeEQTypeButton(1, 14),
                                                         MakeEQTypeButton(2, 28),  MakeEQTypeButton(3, 42),
                                                         MakeEQTypeButton(4, 154), MakeEQTypeButton(4, 168)};
// Entries 5 (low-pass) and 6 (high-pass) are two looks of the same sixth button.
constexpr RadioButton kEQTypeOrderButtonsPlacement[7] = {
    MakeEQTypeButton(0, 56),  MakeEQTypeButton(1, 70),  MakeEQTypeButton(2, 84), MakeEQTypeButton(3, 98),
    MakeEQTypeButton(4, 112), MakeEQTypeButton(5, 126), MakeEQTypeButton(5, 140)};

class EQEnableButtonLeft : public GeneralButtonController
{
public:
    EQEnableButtonLeft();
    ~EQEnableButtonLeft() override;
};

class EQEnableButtonRight : public GeneralButtonController
{
public:
    EQEnableButtonRight();
    ~EQEnableButtonRight() override;
};

class EQTypeButtons : public RadioButtonsController
{
public:
    EQTypeButtons();
    ~EQTypeButtons() override;
};

class EQTypeShelfButtons : public RadioButtonsController
{
public:
    EQTypeShelfButtons();
    ~EQTypeShelfButtons() override;
};

class EQTypeOrderButtons : public RadioButtonsController
{
public:
    EQTypeOrderButtons();
    ~EQTypeOrderButtons() override;
};

class EQSectionUI : public Zorbine::View
{
public:
    enum eKnobColor : uint32_t
    {
        kLMF = 0,
        kHF = 1,
        kLF = 2,
        kMF = 3,
        kPass = 4,
        kHMF = 5
    };
    // Section kinds: 0 LMF, MF and HMF; 1 LF; 2 HF; 3 and 4 the high- and low-pass pair.
    static constexpr unsigned long kKindPeak = 0;
    static constexpr unsigned long kKindLowShelf = 1;
    static constexpr unsigned long kKindHighShelf = 2;
    static constexpr unsigned long kKindPass = 3;
    static constexpr unsigned long kKindPassOther = 4;
    static constexpr unsigned long kNoBand = 255;

    EQSectionUI(EQPageSectionUIClient* client, unsigned long kind, eKnobColor colour);
    ~EQSectionUI() override;
    EQSectionUI(EQSectionUI const&) = delete;
    EQSectionUI& operator=(EQSectionUI const&) = delete;

    // Binds the controls to a strip's band (bands above 6 are taken as 6; the pass form always
    // binds sections 0 and 6 and only stores the band), releasing what was bound first.
    void Connect(Device* device, unsigned long strip, unsigned long band, bool isOutput);
    void Disconnect();
    // The strip's Value of EQ section `band`, parameter `param`, or null.
    Value* GetEQValue(unsigned long band, unsigned long param) const;
    void ConnectPeak();
    void ConnectPass();

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;

    // A label's text key and its rectangle.
    struct Label
    {
        char const* key;
        Zorbine::Rect rect;
    };
    // The labels the kind draws, centred in the section's font.
    std::vector<Label> Labels() const;

    // The knob ring colour of a section colour; 0 for any other.
    static GeneralKnob::eRingColor RingColor(eKnobColor colour);

    unsigned long GetKind() const { return fKind; }
    unsigned long GetBand() const { return fBand; }
    RadioButtonsController* GetFirstGroup() const { return fFirstGroup; }
    RadioButtonsController* GetSecondGroup() const { return fSecondGroup; }
    GeneralKnobController* GetGainKnob() const { return fGainKnob; }
    GeneralKnobController* GetFreqKnob() const { return fFreqKnob; }
    GeneralKnobController* GetQKnob() const { return fQKnob; }
    GeneralKnobController* GetHighPassKnob() const { return fHighPassKnob; }
    GeneralKnobController* GetLowPassKnob() const { return fLowPassKnob; }
    GeneralButtonController* GetLeftEnable() const { return fLeftEnable; }
    GeneralButtonController* GetRightEnable() const { return fRightEnable; }

private:
    bool IsPeakKind() const { return fKind <= kKindHighShelf; }
    bool IsPassKind() const { return fKind == kKindPass || fKind == kKindPassOther; }

    EQPageSectionUIClient* fClient;
    unsigned long fKind;
    eKnobColor fKnobColor;
    Device* fDevice = nullptr;
    unsigned long fStrip = 0;
    unsigned long fBand = 0;
    bool fIsOutput = false;
    RadioButtonsController* fFirstGroup = nullptr;
    RadioButtonsController* fSecondGroup = nullptr;
    GeneralKnobController* fGainKnob = nullptr;
    GeneralKnobController* fFreqKnob = nullptr;
    GeneralKnobController* fQKnob = nullptr;
    GeneralKnobController* fHighPassKnob = nullptr;
    GeneralKnobController* fLowPassKnob = nullptr;
    GeneralButtonController* fLeftEnable = nullptr;
    GeneralButtonController* fRightEnable = nullptr;
};
