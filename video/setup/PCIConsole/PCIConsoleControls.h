#pragma once
// The controls of the PCI card console, each bound to one setting of the card's configuration: it
// shows the setting, writes the user's choice at once and re-reads the setting only when the
// configuration reports a change. Setting a control from code never reports a change.
#include "UI/ViewList.h"
#include "lib/VideoConfig.h"
#include "setup/Controls.h"
#include "setup/PopupMenus.h"

#include <functional>
#include <memory>

class PCIVideoConfig;

namespace Zorbine
{

// A page pop-up menu drawn with the PCI console's skin of a given (localised) title and width;
// dimmed while disabled, as the application's other controls are.
class PCIPopupMenuView : public PagePopupMenuView
{
public:
    PCIPopupMenuView(View* parent, UString const& title, float skinWidth, float x, float y);
    void DoDraw(DrawingContext& context) override;
};

namespace PCIConsole
{

// Stops every live preview of the card consoles for its life and lets them restart at its end (the
// preview page's PreviewView::WithPreviewDisabled), or calls the hooks set instead (tests).
class PreviewPause
{
public:
    PreviewPause();
    ~PreviewPause();
    PreviewPause(PreviewPause const&) = delete;
    PreviewPause& operator=(PreviewPause const&) = delete;

private:
    struct Scope;
    std::unique_ptr<Scope> fScope;
};
// Null functions: the previews again.
void SetPreviewPauseHooks(std::function<void()> stop, std::function<void()> restart);

// Send options of the card's settings.
constexpr VideoConfig::SendOption kDefer = VideoConfig::kCacheOnly;
constexpr VideoConfig::SendOption kSendNow = VideoConfig::kSendNow;
constexpr VideoConfig::SendOption kSendWhenChanged = VideoConfig::kSendIfChanged;

// The video format and rate of the card (the top of the console).
class FormatMenu : public PCIPopupMenuView
{
public:
    FormatMenu(VideoConfigPtr config, View* parent);
    void Setup();
    void ConfigChanged();
    bool IsRestricted() const { return fRestricted; }
    // Narrows the items while another program streams, then opens the menu.
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
    // The narrowing step of a click, without opening the menu.
    void Restrict();

private:
    VideoConfigPtr fConfig;
    PCIVideoConfig* fPCI;
    bool fRestricted = false;
};

class InputSrcMenu : public PCIPopupMenuView, public VideoConfig::Listener
{
public:
    InputSrcMenu(VideoConfigPtr config, View* parent);
    ~InputSrcMenu() override;
    void Setup();
    void ConfigChanged() override;
    void StatusChanged(unsigned long) override {}
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

class CaptureClockSourceMenu : public PCIPopupMenuView, public VideoConfig::Listener
{
public:
    CaptureClockSourceMenu(VideoConfigPtr config, View* parent, float x, float y, float skinWidth);
    ~CaptureClockSourceMenu() override;
    void ConfigChanged() override;
    void StatusChanged(unsigned long) override {}
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
    PCIVideoConfig* fPCI;
};

class PlaybackClockSourceMenu : public PCIPopupMenuView, public VideoConfig::Listener
{
public:
    PlaybackClockSourceMenu(VideoConfigPtr config, View* parent, float x, float y, float skinWidth);
    ~PlaybackClockSourceMenu() override;
    void ConfigChanged() override;
    void StatusChanged(unsigned long) override {}
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

// The frame rate of the playback time code offset.
class TCOffsetTypeMenu : public PCIPopupMenuView, public VideoConfig::Listener
{
public:
    TCOffsetTypeMenu(VideoConfigPtr config, View* parent, float x, float y);
    ~TCOffsetTypeMenu() override;
    void ConfigChanged() override;
    void StatusChanged(unsigned long) override {}
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

class DropFrameMenu : public PCIPopupMenuView, public VideoConfig::Listener
{
public:
    DropFrameMenu(VideoConfigPtr config, View* parent, float x, float y);
    ~DropFrameMenu() override;
    void ConfigChanged() override;
    void StatusChanged(unsigned long) override {}
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

class PausedInterlacedModeBtn : public PCIRadioButtonView, public VideoConfig::Listener
{
public:
    PausedInterlacedModeBtn(VideoConfigPtr config, View* parent, float x, float y, bool horizontal);
    ~PausedInterlacedModeBtn() override;
    void ConfigChanged() override;
    void ButtonChanged(int n) override;

private:
    VideoConfigPtr fConfig;
};

class DefaultOperationModeButton : public PCIRadioButtonView, public VideoConfig::Listener
{
public:
    DefaultOperationModeButton(VideoConfigPtr config, View* parent, float x, float y, float height);
    ~DefaultOperationModeButton() override;
    void ConfigChanged() override;
    void StatusChanged(unsigned long) override {}
    void ButtonChanged(int n) override;

private:
    VideoConfigPtr fConfig;
};

// True when the input is composite or S-Video (0, 1, 6, 7): the inputs the picture knobs act on.
bool ArePictureControlsSupported(VideoConfig* config);

class KnobWithClient : public PCIKnobView
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void ValueChanged(float value) = 0;
    };
    KnobWithClient(View* parent, float x, float y, Client* client);
    void ValueChanged(float value) override;

private:
    Client* fClient; // the knob's owner
};

class PictureControlKnob : public View, public KnobWithClient::Client, public VideoConfig::Listener
{
public:
    PictureControlKnob(VideoConfigPtr config, View* parent, float x, float y, UString const& label,
                       UString const& toolTip);
    ~PictureControlKnob() override;
    KnobWithClient& GetKnob() { return fKnob; }
    void DoDraw(DrawingContext& context) override;

protected:
    // The card's byte for a knob position: position x 255, below zero 0, truncated.
    static unsigned long ByteOf(float position);
    // Shows the knob on the inputs it acts on and puts it at value / 255.
    void Follow(unsigned long value);
    VideoConfigPtr fConfig;

private:
    KnobWithClient fKnob;
    UString fLabel;
    PngImage const* fBackground;
};

class SDBrightnessKnobBtn : public PictureControlKnob
{
public:
    using PictureControlKnob::PictureControlKnob;
    void ValueChanged(float value) override;
    void ConfigChanged() override;
};

class SDContrastKnobBtn : public PictureControlKnob
{
public:
    using PictureControlKnob::PictureControlKnob;
    void ValueChanged(float value) override;
    void ConfigChanged() override;
};

class SDHueKnobBtn : public PictureControlKnob
{
public:
    using PictureControlKnob::PictureControlKnob;
    void ValueChanged(float value) override;
    void ConfigChanged() override;
};

// The three picture knobs in one column; the owner places and sizes it.
class SDPictureControls : public View, public ViewList
{
public:
    SDPictureControls(VideoConfigPtr config, View* parent);
    ~SDPictureControls() override;
    bool AnyVisible();
    bool SupportsFeature(ViewFeature feature) override;

private:
    VideoConfigPtr fConfig;
};

} // namespace PCIConsole
} // namespace Zorbine
