#pragma once
// The effects console's two meter views. MeterDisplay: the LCD meter bridge of one input or output
// strip (its name and description, a long bar under a scale picture and, for inputs, the dots of
// its level in every mix bus). OutputLevelMeter: the right panel's block of narrow columns, one
// for each channel of every output strip in the monitor group.
#include "controls/LevelMeterView.h"

#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <array>
#include <cstdint>

class Device;
class MeterBridgeBigLevel;
class MeterBridgeBusDots;
class Value;

namespace FX
{
constexpr Zorbine::Rect kMeterDisplayNameRect{9, 4, 143, 17};
constexpr Zorbine::Rect kMeterDisplayDescriptionRect{9, 24, 143, 11};
constexpr Zorbine::Point kMeterDisplayBigMeterOffset{10, 53};
constexpr Zorbine::Rect kMeterDisplayTicksRect{9, 68, 204, 10};
constexpr Zorbine::Point kMeterDisplayBusDotsOffset{153, 7};
// The dot matrix shows at most this many mix buses.
constexpr unsigned long kMeterDisplayMaxBusses = 8;
constexpr Zorbine::Size kOutputLevelMeterSize{47, 167};
} // namespace FX

class MeterDisplay : public Zorbine::View, public UIControl
{
public:
    explicit MeterDisplay(Device* device);
    ~MeterDisplay() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);

    // ^UIControl: a bus assignment rebuilds the dots; a channel name the texts.
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    void ValueDestroyed(Value* value) override;

    // Binds the display to an input or output strip; nothing without a device.
    void Connect(unsigned long strip, bool isOutput, bool isPost);
    void Disconnect();

    void ConnectBusAssigns();
    void DisconnectBusAssigns();
    void ConnectBusDots();
    void ConnectBigMeter();
    void ConnectDescription();
    // The meter Value of one side of the strip (0 left or mono, 1 right), peak or RMS.
    Value* GetValue(unsigned long side, bool rms) const;

    UString const& GetName() const { return fName; }
    UString const& GetDescription() const { return fDescription; }
    bool IsStereo() const { return fIsStereo; }
    bool IsPost() const { return fIsPost; }
    bool PlusRange() const { return fPlusRange; }
    unsigned long GetChannel() const { return fChannel; }
    bool IsOutput() const { return fIsOutput; }
    MeterBridgeBigLevel* GetBigMeter() const { return fBigMeter; }
    MeterBridgeBusDots* GetBusDots() const { return fBusDots; }

private:
    Value* GetClipValue(unsigned long member) const;

    Device* fDevice;
    std::array<Value*, FX::kMeterDisplayMaxBusses> fBusAssignValue{};
    std::array<Value*, 2> fNameValue{};
    uint32_t fChannel = 0;
    bool fIsOutput = false;
    bool fIsPost = false;
    bool fPlusRange = true;
    bool fIsStereo = false;
    UString fName;
    UString fDescription;
    MeterBridgeBigLevel* fBigMeter;
    MeterBridgeBusDots* fBusDots = nullptr;
    Zorbine::PngImage const* fTicksImage;
};

class OutputLevelMeter : public LevelMeterView
{
public:
    // Each metered strip takes two places: the block holds this many strips.
    static constexpr unsigned long kMaxStrips = kMaxPlaces / 2;

    explicit OutputLevelMeter(Device* device);
    ~OutputLevelMeter() override;

    bool SupportsFeature(ViewFeature feature) override;
    void Draw(ControlCanvas& canvas) override;
    using LevelMeterView::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;

    void ConnectMonitorEnables();
    void DisconnectMonitorEnables();
    void ConnectLevels();
    void DisconnectLevels();
    void ReconnectLevels();
    void ConnectPeakHoldTime();
    void DisconnectPeakHoldTime();

    // Place i's column: its left edge and width.
    float ColumnLeft(unsigned long place) const;
    float ColumnWidth() const;

private:
    float fWidth = FX::kOutputLevelMeterSize.width;
    float fHeight = FX::kOutputLevelMeterSize.height;
    Device* fDevice;
    std::array<Value*, kMaxPlaces> fMonitorEnableValue{};
    Zorbine::PngImage const* fSprite; // "OutputLevel"
};
