#pragma once
// The card's Setup page: default operation mode, clocks, analog and HDMI output, SDI loop-through,
// time code routing, the pixel format of the media-framework capture plug-in, a factory reset and
// the line of version numbers. The OQL-SDI gets the full set, the Lumac a smaller one.
#include "PCIConsole/PCIConsoleControls.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "lib/VideoConfig.h"
#include "setup/Controls.h"

#include <cstdint>
#include <memory>
#include <vector>

class PCIVideoConfig;

class ASCCDLControl;

namespace Zorbine::PCIConsole
{

// The page's version text: bits 20-23 "." bits 16-19, bits 12-15 when not 0, a stage letter by
// bits 9-10 (none, "d", "a", "b"), bits 0-7 when not 0 (1.5, 1.52, 1.5b4, 1.5a).
UString FormatVersionNumber(unsigned long version);

// A setup menu bound to one setting: shows it, writes a choice at once, follows changes.
class SetupMenu : public PCIPopupMenuView, public VideoConfig::Listener
{
public:
    SetupMenu(VideoConfigPtr config, View* parent, float x, float y, char const* title, float skinWidth,
              char const* toolTip);
    ~SetupMenu() override;
    void ConfigChanged() override;
    void StatusChanged(unsigned long) override {}
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

protected:
    // The value the menu shows, and the write of a chosen one.
    virtual unsigned long Read() = 0;
    virtual void Write(unsigned long value) = 0;
    // Called at construction and on every change, after the selection.
    virtual void UpdateEnabling() {}
    // Builds the items, selects the current one and shows the menu; the constructors call it.
    void Finish(std::initializer_list<std::pair<char const*, unsigned long>> items, bool clickThrough = true);

    VideoConfigPtr fConfig;
    PCIVideoConfig* fPCI;
};

class AnalogOutputModeMenu : public SetupMenu
{
public:
    AnalogOutputModeMenu(VideoConfigPtr config, View* parent, float x, float y);

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
};

class TimecodeSourceMenu : public SetupMenu
{
public:
    TimecodeSourceMenu(VideoConfigPtr config, View* parent, float x, float y);

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
};

// Enabled only while the active configuration is NTSC.
class AnalogFormatMenu : public SetupMenu
{
public:
    AnalogFormatMenu(VideoConfigPtr config, View* parent, float x, float y);

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
    void UpdateEnabling() override;
};

class NTSCSetupMenu : public SetupMenu
{
public:
    NTSCSetupMenu(VideoConfigPtr config, View* parent, float x, float y);

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
    void UpdateEnabling() override;
};

class HDMIOutputMenu : public SetupMenu
{
public:
    HDMIOutputMenu(VideoConfigPtr config, View* parent, float x, float y);

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
};

class SDIPatchThruModeControl : public SetupMenu
{
public:
    SDIPatchThruModeControl(VideoConfigPtr config, View* parent, float x, float y);

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
};

// Disabled (with its own tool tip) while time code comes from the 9-pin port in capture.
class SDIOutTimecodeFormatMenu : public SetupMenu
{
public:
    SDIOutTimecodeFormatMenu(VideoConfigPtr config, View* parent, float x, float y);
    UString const& GetShownToolTip() const { return fShownToolTip; }

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
    void UpdateEnabling() override;
    UString fEnabledToolTip, fDisabledToolTip, fShownToolTip;
};

class TimecodeDestMenu : public SetupMenu
{
public:
    TimecodeDestMenu(VideoConfigPtr config, View* parent, float x, float y);
    UString const& GetShownToolTip() const { return fShownToolTip; }

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
    void UpdateEnabling() override;
    UString fEnabledToolTip, fDisabledToolTip, fShownToolTip;
};

// The pixel format the media-framework capture plug-in delivers; NTSC adds the 486-line choices.
class CoreMediaIOCodecMenu : public SetupMenu
{
public:
    CoreMediaIOCodecMenu(VideoConfigPtr config, View* parent, float x, float y);
    void ConfigChanged() override;

private:
    unsigned long Read() override;
    void Write(unsigned long value) override;
    bool IsNTSC();
};

class FactoryResetButton : public ConsoleSection
{
public:
    FactoryResetButton(VideoConfigPtr config, View* parent, float x, float y);
    bool IsPressed() const { return fPressed; }
    Rect GetButtonRect() const { return fButton; }
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    void DoDraw(DrawingContext& context) override;

private:
    bool Inside(Point const& p) const;
    VideoConfigPtr fConfig;
    PCIVideoConfig* fPCI;
    PngImage const* fNormal;
    PngImage const* fPressedImage;
    bool fPressed = false;
    Rect fButton;
    std::unique_ptr<TextLayout> fText;
};

class VersionInfoView : public View
{
public:
    struct VersionInfo
    {
        UString label, value;
        RGBAColor color;
        Rect labelRect, valueRect;
    };
    VersionInfoView(VideoConfigPtr config, View* parent, float right, float top);
    std::vector<VersionInfo> const& GetRecords() const { return fRecords; }
    UString const& GetToolTipText() const { return fToolTip; }
    void DoDraw(DrawingContext& context) override;
    void DoMouseUp(unsigned long modifiers) override;

private:
    std::vector<VersionInfo> fRecords;
    UString fToolTip;
};

class SetupPage : public View, public ViewList
{
public:
    explicit SetupPage(VideoConfigPtr config);
    ~SetupPage() override;
    uint32_t GetSoftwareID() const { return fSoftwareID; }
    // The Lumac's colour correction; null on the OQL-SDI (its correction is on the Playback page).
    ASCCDLControl* GetColorCorrection() { return fColorCorrection.get(); }

private:
    uint32_t fSoftwareID;
    std::unique_ptr<ASCCDLControl> fColorCorrection;
};

} // namespace Zorbine::PCIConsole
