// One tab of the settings window per listed interface: it holds the interface's settings page,
// rebuilds the page when the interface's configuration changes, asks for a new device list when
// the interface's bus bandwidth verdict changes, and handles the panes of the page that are not
// menus.
#pragma once

#include <memory>

#include "DeviceAccess/I_FWAudio.h"
#include "PowerPlant/LBroadcaster.h"
#include "PowerPlant/LCommander.h"
#include "PowerPlant/LPane.h"
#include "PowerPlant/LPeriodical.h"

class DevSetup;

// The view the tab's panes lie in; a click in it takes the keyboard from an edit field.
class ClockView : public LView, public LCommander
{
public:
    static constexpr ClassIDT class_ID = 0x434B5657; // 'CKVW'
    explicit ClockView(LStream* stream) : LView(stream) {}
    void FinishCreate() override { LView::FinishCreate(); }

protected:
    void ClickSelf(const EventRecord&, Point) override;
};

class DeviceTab : public LView, public LListener, public LCommander, public LPeriodical
{
public:
    static constexpr ClassIDT class_ID = 0x44565657; // 'DVVW'
    static constexpr SInt16 kClockViewLayout = 131;
    static constexpr SInt16 kClockViewTop = 28;
    enum : PaneIDT
    {
        kStreamControls = 10060,
        kDelayDuringConversion = 10140,
        kVideoOwnsNote = 10052,
        kOpenVideoSettings = 10053
    };
    // The capability baseline before the tab's first interface.
    static constexpr int32_t kNoBaseline = 0x123456;

    explicit DeviceTab(LStream* stream);
    ~DeviceTab() override;

    void FinishCreate() override;
    // Binds the tab to the interface and builds its page anew.
    void SetFWDevice(FWAudioDevice* device);
    void SpendTime(const EventRecord&) override;
    void ListenToMessage(MessageT message, void* param) override;

    FWAudioDevice* GetFWDevice() const { return device; }
    DevSetup* GetSetupPage() const { return setup.get(); }
    int32_t GetCapabilityBaseline() const { return capabilityBaseline; }

protected:
    void ClickSelf(const EventRecord&, Point) override { SwitchTarget(this); }

private:
    FWAudioDevice* device = nullptr;
    std::unique_ptr<DevSetup> setup;
    int32_t capabilityBaseline = kNoBaseline;
};

// Whether the record is still in the device list.
bool IsListedDevice(const FWAudioDevice* device);
