#pragma once
// The METER page of the effects console's right-hand area: a small bar for every input, for both
// sides of every mix bus and for every output of the interface, grouped and labelled as on its
// panels, with the PRE/POST switch that chooses the input meters' tap. The page owns the console's
// meter display, which lives in the LCD area but is shown, moved and connected with the page.
#include "controls/RadioButtons.h"

#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class ControlCanvas;
class Device;
class MeterBridgeLevel;
class MeterDisplay;
class MeterGlareOverlay;

namespace FX
{
constexpr Zorbine::Point kMeterBGOffset{7, 10};
constexpr Zorbine::Rect kFXRect{218, 26, 22, 8};
constexpr Zorbine::Rect kInputsRect{113, 7, 31, 8};
constexpr Zorbine::Rect kMixesRect{113, 119, 31, 8};
constexpr Zorbine::Rect kOutputsRect{113, 231, 31, 8};
constexpr std::array<Zorbine::Rect, 8> kMixNumberRects{{{14, 211, 22, 8},
                                                        {43, 211, 23, 8},
                                                        {73, 211, 23, 8},
                                                        {102, 211, 23, 8},
                                                        {133, 211, 23, 8},
                                                        {162, 211, 23, 8},
                                                        {192, 211, 23, 8},
                                                        {221, 211, 23, 8}}};
constexpr Zorbine::Point kInputGlareOffset{kMeterBGOffset.x + 2, 19};
constexpr Zorbine::Point kMixGlareOffset{9, 131};
constexpr Zorbine::Point kOutputGlareOffset{9, 244};
constexpr Zorbine::Point kPrePostButtonsOffset{209, 34};
constexpr Zorbine::Size kPrePostButtonsSize{40, 40};
constexpr float kMeterInputRowY = 22;
constexpr float kMeterMixRowY = 134;
constexpr float kMeterOutputRowY = 247;
constexpr float kMeterInputLabelY = 99;
constexpr float kMeterOutputLabelY = 324;
constexpr float kMeterMixLabelY = 211;
constexpr float kMeterLabelHeight = 8;
} // namespace FX

// The PRE/POST switch: the radio group with its two labels drawn over it.
class PrePostButtons : public RadioButtons
{
public:
    PrePostButtons();
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DrawWithLabels(ControlCanvas& canvas);
};

// One model's page: where its bars sit and what its group labels say.
struct MeterPageModel
{
    struct Bar
    {
        int32_t x;
        uint32_t range; // 0 the scale with the region above 0 dB, 1 the scale whose top is 0 dB
        uint32_t width; // 0 5 pixels, 1 9, 2 18
    };
    struct Label
    {
        char const* key;
        float x;
        float width;
    };
    std::span<const Bar> inputs;
    std::span<const Bar> mixes; // empty: the effects models' shared 16 mix bars
    std::span<const Bar> outputs;
    std::span<const Label> inputLabels;
    std::span<const Label> outputLabels;
    // Mixes labelled over their own bars (0: the eight fixed mix labels of the effects models).
    unsigned long labelledMixes;
};

class MeterPageUI : public Zorbine::View, public RadioButtonsClient
{
public:
    static constexpr unsigned long kMaxInputs = 32;
    static constexpr unsigned long kMaxMixBars = 16;
    static constexpr unsigned long kMaxOutputs = 32;

    // The page of the device's model; the effects console's models and the USB family's.
    static std::unique_ptr<MeterPageUI> Create(Device* device, Zorbine::View* parent);

    ~MeterPageUI() override;

    void ShowHide(bool show) override;
    void MoveTo(Zorbine::Point const& p) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);
    void RadioStateChanged(RadioButtons* group, unsigned long index, unsigned long modifiers) override;

    void Connect(unsigned long focusStrip, bool focusIsOutput);
    void Disconnect();
    void ConnectInputs();
    void DisconnectInputs();

    MeterBridgeLevel* InputMeter(unsigned long i) const { return i < kMaxInputs ? fInputMeters[i] : nullptr; }
    MeterBridgeLevel* MixMeter(unsigned long i) const { return i < kMaxMixBars ? fMixMeters[i] : nullptr; }
    MeterBridgeLevel* OutputMeter(unsigned long i) const
    {
        return i < kMaxOutputs ? fOutputMeters[i] : nullptr;
    }
    MeterDisplay* GetMeterDisplay() const { return fMeterDisplay; }
    PrePostButtons* GetPrePostButtons() const { return fPrePost; }
    bool IsPost() const { return fPost; }

protected:
    MeterPageUI(Device* device, Zorbine::View* parent, MeterPageModel const& model);

    void PlaceMixMetersFX();
    void AddButtonsAndGlares();
    void DoDrawBackground(ControlCanvas& canvas);
    void DoDrawInputsText(ControlCanvas& canvas);
    void DoDrawMixesText(ControlCanvas& canvas);
    void DoDrawOutputsText(ControlCanvas& canvas);
    void DoDrawCommon(ControlCanvas& canvas);

private:
    MeterBridgeLevel* MakeBar(MeterPageModel::Bar const& bar, float y);
    // "MIX n" in the present language (n from 1).
    UString const& MixLabel(unsigned long n);

    MeterPageModel const& fModel;
    std::array<MeterBridgeLevel*, kMaxInputs> fInputMeters{};
    std::array<MeterBridgeLevel*, kMaxMixBars> fMixMeters{};
    std::array<MeterBridgeLevel*, kMaxOutputs> fOutputMeters{};
    std::unique_ptr<Zorbine::TextLayout> fOutputsLabel;
    Zorbine::PngImage const* fBackground;
    Device* fDevice;
    uint32_t fFocusStrip = 0;
    bool fFocusIsOutput = false;
    bool fPost = false;
    MeterDisplay* fMeterDisplay = nullptr;
    MeterGlareOverlay* fInputGlare = nullptr;
    MeterGlareOverlay* fMixGlare = nullptr;
    MeterGlareOverlay* fOutputGlare = nullptr;
    PrePostButtons* fPrePost = nullptr;
    // The mixes' labels as last drawn, built again only when the word they start with changes.
    UString fMixWord;
    std::vector<UString> fMixLabels;
};

#define ORVO_METER_PAGE_MODEL(Name)                                                                          \
    class Name : public MeterPageUI                                                                          \
    {                                                                                                        \
    public:                                                                                                  \
        Name(Device* device, Zorbine::View* parent);                                                         \
    };
ORVO_METER_PAGE_MODEL(MeterPageUIKarvomk3)
ORVO_METER_PAGE_MODEL(MeterPageUIBriskomk3)
ORVO_METER_PAGE_MODEL(MeterPageUIPexarMk3)
ORVO_METER_PAGE_MODEL(MeterPageUIMolvanMk3)
ORVO_METER_PAGE_MODEL(MeterPageUISorvik)
ORVO_METER_PAGE_MODEL(MeterPageUINapril)
ORVO_METER_PAGE_MODEL(MeterPageUINaprilII)
#undef ORVO_METER_PAGE_MODEL
