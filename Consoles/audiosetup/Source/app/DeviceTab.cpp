/*
 * Keeps one interface's tab in step with its driver record. FinishCreate builds the panes,
 * SetFWDevice binds a record and fills a fresh page, and SpendTime then polls for changes that
 * call for a new page or a new device list. ListenToMessage passes changes of the page's check
 * boxes on to the driver. Device and page are replaced together, and the page must go while the
 * tab's panes still exist.
 */
#include "app/DeviceTab.h"

#include <memory>
#include <vector>

#include "PowerPlant/URegistrar.h"
#include "app/AppServices.h"
#include "app/QuietListener.h"
#include "app/DevSetup.h"
#include "ui/utilities.h"

namespace
{

// The key and value that ask the video setup application to open its console windows.
constexpr long kVideoMsgKey = 3;
constexpr long kOpenConsoleWindows = 4;
} // namespace

// Looks for the pointer in the current list without reading the record itself, so it can be asked
// about a record that may be gone.
bool IsListedDevice(const FWAudioDevice* device)
{
    return device && gDeviceList && gDeviceList->Contains(device);
}

void ClockView::ClickSelf(const EventRecord&, Point)
{
    if (!IsTarget())
        SwitchTarget(this);
}

DeviceTab::DeviceTab(LStream* stream) : LView(stream) {}

DeviceTab::~DeviceTab()
{
    StopIdling();
    // The page's destructor looks up popups in this tab by id, so it runs here while they are
    // still there.
    setup.reset();
}

void DeviceTab::FinishCreate()
{
    std::vector<std::unique_ptr<LPane>> made =
        UReanimator::CreateObjects(UReanimator::GetLayout(kClockViewLayout));
    for (auto& pane : made)
    {
        if (auto* commander = dynamic_cast<LCommander*>(pane.get()))
            commander->SetSuperCommander(this);
        // Added before it is measured, so that the frame is taken at its place in the tab. A pane
        // whose top lies at 5 is moved down by 23 to reach 28. The tab owns it from then on, hence
        // the release.
        AddSubPane(pane.get());
        Rect frame;
        pane->CalcPortFrameRect(frame);
        pane->MoveBy(0, kClockViewTop - frame.top);
        pane.release();
    }
    StartIdling();
    LView::FinishCreate();
}

void DeviceTab::SetFWDevice(FWAudioDevice* newDevice)
{
    // The baseline is taken only for the first interface. Rebuilding the page keeps it, so a later
    // change of verdict still shows.
    if (!device)
    {
        bool usb = false;
        capabilityBaseline = FWAudio_GetDeviceIsAudioCapable(newDevice, usb) ? 1 : 0;
    }
    device = newDevice;
    // The old page goes first, so its menus are off the popups before the new page attaches its
    // own.
    setup.reset();
    setup = MakeSetupPage(device->modelCode);
    // The values the page shows are the driver's: nothing goes back to it.
    QuietListener quiet(this);
    setup->init(device, this);
}

void DeviceTab::SpendTime(const EventRecord&)
{
    // After a reset of the list the old records are gone: the tab waits for its window to go.
    if (!IsListedDevice(device))
        return;
    bool usb = false;
    const int32_t verdict = FWAudio_GetDeviceIsAudioCapable(device, usb) ? 1 : 0;
    if (capabilityBaseline != kNoBaseline && capabilityBaseline != verdict)
    {
        FWAudio_ResetDeviceList();
        return;
    }
    if (FWAudio_HasDeviceConfigChanged(device))
        SetFWDevice(device);
}

void DeviceTab::ListenToMessage(MessageT message, void*)
{
    QuietListener quiet(this);
    switch (message)
    {
    case kStreamControls:
        FWAudio_SetStreamControlsEnable(device, GetPaneValue(kStreamControls, this) != 0);
        break;
    case kDelayDuringConversion:
    {
        // The driver gets the value as read, while the box is set to 0 or 1.
        const long v = GetPaneValue(kDelayDuringConversion, this);
        FWAudio_SetVardexDelayingDuringConversion(device, int(v));
        SetPaneValue(kDelayDuringConversion, v != 0 ? 1 : 0, this);
        break;
    }
    case kOpenVideoSettings:
        if (const OSStatus status =
                tessaly::Services().sendMessage(tessaly::kVideoConsole, kVideoMsgKey, kOpenConsoleWindows, 0))
            tessaly::ReportLaunchFailure("video setup application", status);
        break;
    default:
        break;
    }
}
