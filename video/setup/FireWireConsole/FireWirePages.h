#pragma once
// The six pages of the FireWire interfaces' console dial: Setup (0), Output (1), Preview (2),
// Playback (3), Convert (4) and Input (5). Every control shows one setting of the interface,
// writes the user's choice at once (sent when changed) and follows the interface by itself.
#include "UI/View.h"
#include "UI/ViewList.h"
#include "lib/VideoConfig.h"
#include "setup/Controls.h"
#include "setup/PageDial.h"
#include "setup/PopupMenus.h"

#include <functional>
#include <vector>

namespace Zorbine
{

// One item of a page menu: its string key and value; a null key is a separator.
struct PageMenuItem
{
    char const* key;
    unsigned long value;
};

// A page menu bound to one setting.
class ConfigMenu : public PagePopupMenuView, public VideoConfig::Listener
{
public:
    using Read = std::function<unsigned long()>;
    using Write = std::function<void(unsigned long)>;
    using Allowed = std::function<bool()>;
    ConfigMenu(View* parent, VideoConfigPtr config, char const* labelKey, float x, float y, float minWidth,
               std::vector<PageMenuItem> const& items, Read read, Write write, Allowed enabled,
               bool clickThrough);
    ~ConfigMenu() override;
    void ConfigChanged() override;
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

protected:
    VideoConfigPtr fConfig;
    Read fRead;
    Write fWrite;
    Allowed fEnabled;
};

// A knob bound to one setting of 0 ... full scale.
class ConfigKnob : public KnobView, public VideoConfig::Listener
{
public:
    using Read = std::function<unsigned long()>;
    using Write = std::function<void(unsigned long)>;
    using Allowed = std::function<bool()>;
    ConfigKnob(View* parent, VideoConfigPtr config, char const* labelKey, float x, float y, float fullScale,
               float defaultValue, Read read, Write write, Allowed enabled);
    ~ConfigKnob() override;
    void ConfigChanged() override;
    void ValueChanged(float value) override;
    // The setting the knob writes for a knob value.
    static unsigned long SettingFor(float value, float fullScale);

private:
    VideoConfigPtr fConfig;
    float fFullScale;
    Read fRead;
    Write fWrite;
    Allowed fEnabled;
};

// Two radio buttons bound to one setting: button 1 when the setting reads true.
class ConfigRadio : public RadioButtonView, public VideoConfig::Listener
{
public:
    using Read = std::function<bool()>;
    using Write = std::function<void(ButtonID)>;
    using Allowed = std::function<bool()>;
    ConfigRadio(View* parent, VideoConfigPtr config, char const* labelKey, char const* key0, char const* key1,
                float x, float y, Read read, Write write, Allowed enabled);
    ~ConfigRadio() override;
    void ConfigChanged() override;
    void ButtonChanged(ButtonID id) override;

private:
    VideoConfigPtr fConfig;
    Read fRead;
    Write fWrite;
    Allowed fEnabled;
};

// A check box bound to one setting.
class ConfigCheck : public CheckButtonView, public VideoConfig::Listener
{
public:
    using Read = std::function<bool()>;
    using Write = std::function<void(bool)>;
    ConfigCheck(View* parent, VideoConfigPtr config, char const* labelKey, float x, float y, Read read,
                Write write);
    ~ConfigCheck() override;
    void ConfigChanged() override;
    void ButtonChanged(bool checked) override;

private:
    VideoConfigPtr fConfig;
    Read fRead;
    Write fWrite;
};

// The full-raster bandwidth: 400 is offered only while the bus allows it.
class FullRasterBandwidthMenu : public PagePopupMenuView, public VideoConfig::Listener
{
public:
    FullRasterBandwidthMenu(View* parent, VideoConfigPtr config);
    ~FullRasterBandwidthMenu() override;
    void Build();
    bool Offers400() const { return fWith400; }
    void StatusChanged(unsigned long status) override;
    void ConfigChanged() override;
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW;
    bool fWith400 = false;
};

// Asks the interface to detect its input format now; shown only while detection is manual.
class ManualRefreshButton : public View, public VideoConfig::Listener
{
public:
    ManualRefreshButton(View* parent, VideoConfigPtr config);
    ~ManualRefreshButton() override;
    void ConfigChanged() override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoMouseUp(unsigned long modifiers) override;
    void DoDraw(DrawingContext& context) override;
    bool IsPressed() const { return fPressed; }

private:
    void UpdateVisibility();
    VideoConfigPtr fConfig;
    UString fTitle;
    bool fPressed = false;
};

// The controls of the pages, each bound to its setting.
class NTSCSetupMenu : public ConfigMenu
{
public:
    NTSCSetupMenu(View* parent, VideoConfigPtr config);
};
class AnalogFormatMenu : public ConfigMenu
{
public:
    AnalogFormatMenu(View* parent, VideoConfigPtr config);
};
class AutoDetectFormatMenu : public ConfigMenu
{
public:
    AutoDetectFormatMenu(View* parent, VideoConfigPtr config);
};
class TimecodeSourceMenu : public ConfigMenu
{
public:
    TimecodeSourceMenu(View* parent, VideoConfigPtr config);
};
class TimecodeDestMenu : public ConfigMenu
{
public:
    TimecodeDestMenu(View* parent, VideoConfigPtr config);
};
class SDIOutTimecodeFormatMenu : public ConfigMenu
{
public:
    SDIOutTimecodeFormatMenu(View* parent, VideoConfigPtr config);
};
class CoreMediaIOFormatMenu : public ConfigMenu
{
public:
    CoreMediaIOFormatMenu(View* parent, VideoConfigPtr config);
};
class CoreMediaIOCodecMenu : public ConfigMenu
{
public:
    CoreMediaIOCodecMenu(View* parent, VideoConfigPtr config);
};
class DeinterlacingModeMenu : public ConfigMenu
{
public:
    DeinterlacingModeMenu(View* parent, VideoConfigPtr config);
};
class NTSCOutLegalizerMenu : public ConfigMenu
{
public:
    NTSCOutLegalizerMenu(View* parent, VideoConfigPtr config);
};
class PALOutLegalizerMenu : public ConfigMenu
{
public:
    PALOutLegalizerMenu(View* parent, VideoConfigPtr config);
};
class TCOffsetTypeMenu : public ConfigMenu
{
public:
    TCOffsetTypeMenu(View* parent, VideoConfigPtr config);
};
class PlaybackClockSourceMenu : public ConfigMenu
{
public:
    PlaybackClockSourceMenu(View* parent, VideoConfigPtr config);
    // "Selected Input" can be chosen only while the interface takes inputs.
    void ConfigChanged() override;
};
class DropFrameMenu : public ConfigMenu
{
public:
    DropFrameMenu(View* parent, VideoConfigPtr config);
};
class UpconvertSharpnessKnobBtn : public ConfigKnob
{
public:
    UpconvertSharpnessKnobBtn(View* parent, VideoConfigPtr config);
};
class SDBrightnessKnobBtn : public ConfigKnob
{
public:
    SDBrightnessKnobBtn(View* parent, VideoConfigPtr config);
};
class SDContrastKnobBtn : public ConfigKnob
{
public:
    SDContrastKnobBtn(View* parent, VideoConfigPtr config);
};
class SDHueKnobBtn : public ConfigKnob
{
public:
    SDHueKnobBtn(View* parent, VideoConfigPtr config);
};
class SDComponentColorBtn : public ConfigRadio
{
public:
    SDComponentColorBtn(View* parent, VideoConfigPtr config);
};
class HDComponentColorBtn : public ConfigRadio
{
public:
    HDComponentColorBtn(View* parent, VideoConfigPtr config);
};
class HDMIOutSrcBtn : public ConfigRadio
{
public:
    HDMIOutSrcBtn(View* parent, VideoConfigPtr config);
};
class PausedInterlacedModeBtn : public ConfigRadio
{
public:
    PausedInterlacedModeBtn(View* parent, VideoConfigPtr config);
};
class PausedInterlacedFieldBtn : public ConfigRadio
{
public:
    PausedInterlacedFieldBtn(View* parent, VideoConfigPtr config);
};
class VideoEnableBtn : public ConfigCheck
{
public:
    VideoEnableBtn(View* parent, VideoConfigPtr config);
};
class PlaybackOnlyBtn : public ConfigCheck
{
public:
    PlaybackOnlyBtn(View* parent, VideoConfigPtr config);
};

// A page: a view that owns its controls.
class FireWirePage : public View, public ViewList
{
public:
    // The control made with that label key (the first one), or null; for checks.
    View* ControlLabelled(char const* key);
    // The menu, knob, radio group or check box with that label key; null when there is none.
    template <class T> T* Find(char const* key) { return dynamic_cast<T*>(ControlLabelled(key)); }

protected:
    // Appends the control and remembers its label key.
    template <class T> T* Add(char const* key, T* control)
    {
        Append(control);
        fKeys.push_back(key);
        return control;
    }

private:
    std::vector<char const*> fKeys;
};

class SetupPage : public FireWirePage
{
public:
    explicit SetupPage(VideoConfigPtr config);
    void DoDraw(DrawingContext& context) override;
};

class ConvertPage : public FireWirePage
{
public:
    explicit ConvertPage(VideoConfigPtr config);
};

class InputPage : public FireWirePage
{
public:
    explicit InputPage(VideoConfigPtr config);
};

class OutputPage : public FireWirePage
{
public:
    explicit OutputPage(VideoConfigPtr config);
};

class PlaybackPage : public FireWirePage
{
public:
    explicit PlaybackPage(VideoConfigPtr config);
};

// The page of the id for the dial; null for an id outside 0 ... 5. host: the view the Preview
// page's enlarged picture covers (the console).
View* MakeFireWirePage(TabButtonView::PageID id, VideoConfigPtr const& config, View* host);

} // namespace Zorbine
