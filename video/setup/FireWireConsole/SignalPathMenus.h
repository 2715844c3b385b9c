/*
 * Ties pop-up menus to the settings of one FireWire interface through a shared configuration
 * pointer. Setup() carries the present setting into the menu's selection; ItemSelected() takes a
 * choice, writes it to the configuration and passes it on to the base class. No menu here calls
 * another's Setup(), so a change that affects several settings shows in the others only once their
 * own Setup() runs. In the format menus Setup() can also write, because it commits a correction
 * when the stored format does not fit.
 */
#pragma once
// The pop-up menus on the face of the FireWire interfaces' console: the signal path (input source,
// playback format, up- and down-conversion, HDMI output, pulldown) and the four format menus. Each
// shows one setting of the interface: Setup() reads it (the format menus rebuild their items
// there), and a choice in the menu's own items writes it at once.
#include "FireWireConsole/FireWirePreview.h"
#include "lib/VideoConfig.h"
#include "setup/PopupMenus.h"

// The capture or playback configuration quadlet behind a ConfigMode of a FireWire interface.
VideoConfig::FireWireConfigMode* FireWireMode(VideoConfig::ConfigMode* mode);

// Choosing an HD component input may change the capture rate too.
class InputSrcMenu : public Zorbine::BluePopupMenuView
{
public:
    InputSrcMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

class UpConvertMenu : public Zorbine::BluePopupMenuView
{
public:
    UpConvertMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

class DownConvertMenu : public Zorbine::BluePopupMenuView
{
public:
    DownConvertMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

// Shows two settings, output mode and colour space, as one choice.
class HDMIOutputMenu : public Zorbine::BluePopupMenuView
{
public:
    HDMIOutputMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

class PulldownModeMenu : public Zorbine::BluePopupMenuView
{
public:
    // The caller gives the position; the other menus here fix theirs in their constructors.
    PulldownModeMenu(Zorbine::View* parent, VideoConfigPtr config, float x, float y);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

// A top menu of four submenus, one for each playback configuration: the top level picks the
// configuration, a submenu its frame rate.
class PlaybackFormatMenu : public Zorbine::MultiMenuView
{
public:
    PlaybackFormatMenu(Zorbine::View* parent, VideoConfigPtr config);
    ~PlaybackFormatMenu() override;
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    Zorbine::DynamicMenu& SD480() { return fSD480; }
    Zorbine::DynamicMenu& SD576() { return fSD576; }
    Zorbine::DynamicMenu& HD720() { return fHD720; }
    Zorbine::DynamicMenu& HD1080() { return fHD1080; }

private:
    VideoConfigPtr fConfig;
    // Fetched once from fConfig in the constructor and null if there is none. It must stay
    // declared after fConfig, since members are initialized in this order.
    FireWireVideoConfig* fFW;
    Zorbine::DynamicMenu fSD480;
    Zorbine::DynamicMenu fSD576;
    Zorbine::DynamicMenu fHD720;
    Zorbine::DynamicMenu fHD1080;
};

// The choice takes effect only while the input is SD.
class SDCaptureFormatMenu : public Zorbine::BluePopupMenuView
{
public:
    SDCaptureFormatMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

// Its list depends on the input, so Setup() has to run again when the input changes.
class HDCaptureFormatMenu : public Zorbine::BluePopupMenuView
{
public:
    HDCaptureFormatMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

// Writes only while one of the HD playback configurations is active.
class SDPlaybackFormatMenu : public Zorbine::BluePopupMenuView
{
public:
    SDPlaybackFormatMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};

// Unlike the capture menu, its item values also carry the 24-frame flag.
class HDPlaybackFormatMenu : public Zorbine::BluePopupMenuView
{
public:
    HDPlaybackFormatMenu(Zorbine::View* parent, VideoConfigPtr config);
    void Setup();
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;

private:
    VideoConfigPtr fConfig;
};
