/*
 * Builds and runs the controller of one interface: the model first, then the parts its DevType
 * registers, then the OSC server, plug-in host, undo list and configuration store that work on
 * that model. Menu commands come in through CanHandle and HandleCommand and end as changes to
 * model values, calls on the device link or configuration loads and saves. The timer tick carries
 * state the other way, from the link to OSC clients and plug-ins. Parts may be missing, so methods
 * test the pointer they need and otherwise do nothing. The current configuration's UUID and the
 * modified flag are shared by the menu, the window title and the save commands, and are set before
 * either display is rebuilt.
 */
#include "controller/DeviceController.h"

#include "controller/DevTypeRegistry.h"
#include "controller/DeviceListManagerClient.h"
#include "controller/MenuItems.h"
#include "controller/VardexConstants.h"
#include "config/ConfigManager.h"
#include "shell/ShellLog.h"

#include "model/CoreDevice.h"
#include "model/Device.h"
#include "model/UndoListManager.h"
#include "model/UndoNames.h"
#include "model/Value.h"
#include "osc/OSCServer.h"

#include "Prefs/Preference.h"
#include "UI/LoadSaveDialog.h"
#include "XML/XMLSerializableUtils.h"
#include "Carbon/CarbonTypes.h"

#include <algorithm>
#include <cstring>

using Zorbine::CommandSpecifier;

namespace
{
constexpr ePopupWindow kPopupCreateConfig = 0, kPopupSaveToConfig = 1, kPopupDeleteConfig = 2,
                       kPopupLoadHardwarePreset = 3, kPopupSaveHardwarePreset = 4, kPopupLoadDefaults = 6,
                       kPopupCommError = 7;
constexpr eWindowCommand kFirmwareUpdateWindow = 7;
} // namespace

DeviceController::DeviceController(DeviceListManagerClient* client, Zorbine::RequestHandler* successor,
                                   ZorbineMenuAdder* parentAdder, DeviceInfo info)
    : Zorbine::RequestHandler(successor), ZorbineMenuAdder(parentAdder), fDeviceInfo(std::move(info)),
      fClient(client), fConfigMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu()),
      fTalkbackMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu()),
      fPhonesMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu()),
      fOSCClientsMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu())
{
    // A constructor that throws never gets its destructor run, so the parts made so far are taken
    // down here in the same order the destructor uses. fClient is cleared first, so a window
    // closing on the way out cannot notify the client about a half-built controller.
    try
    {
        Build();
    }
    catch (...)
    {
        fClient = nullptr;
        TearDownParts();
        throw;
    }
}

// The order matters: the model comes first because the other factories receive a pointer to it,
// and the configuration store comes last because it needs both the model and the undo manager.
// Leaving early for want of a model also skips the menu titles and the menu contents.
void DeviceController::Build()
{
    DevTypeParts const& parts = DevTypeRegistry::Instance().Get(fDeviceInfo.fDevType);
    if (!parts.model)
        return; // an unrecognised model: menus only, no parts
    fDevice = parts.model(fDeviceInfo);
    if (!fDevice)
        return;
    if (parts.link)
        fCoreDevice = parts.link(this, fDeviceInfo, fDevice.get());
    // Zero is a real source, so the test is for not negative; -1 stands for no hub.
    if (parts.hubSource >= 0 && parts.hub)
    {
        fAnalysisHub = parts.hub(fDevice.get());
        fAnalysisHub->SetAudioSource(parts.hubSource);
    }
    // The steps run in the order of the string, and a letter may be left out. "ABD", for example,
    // hands over the hub, selects the device and connects, without choosing scope inputs. Step A
    // passes null if no hub was made above.
    if (parts.listenerSteps[0] != 0 && parts.listener)
    {
        fStreamListener = parts.listener(fDevice.get());
        for (const char* step = parts.listenerSteps; *step != 0; ++step)
        {
            switch (*step)
            {
            case 'A':
                fStreamListener->SetAudioProcessor(fAnalysisHub.get());
                break;
            case 'B':
                fStreamListener->SelectDevice(fDeviceInfo);
                break;
            case 'C':
                fStreamListener->SelectDeviceInputsAccordingToScopeHostInIDs();
                break;
            case 'D':
                fStreamListener->Connect();
                break;
            default:
                break;
            }
        }
    }
    if (parts.windowManager)
        fWindowManager = parts.windowManager(this, this, fDevice.get());

    // Read once, so that the choice of windows below and the start from stored state further down
    // act on the same answer.
    const bool canCommunicate = fDevice->HardwareCanCommunicate();
    if (fWindowManager)
    {
        // The firmware window takes the place of the usual windows, but only if the hardware can
        // be reached. With an update waiting and no communication, the windows from the
        // preferences open instead.
        if (fDevice->GetFirmwareUpdateIsAvailable() && canCommunicate)
            fWindowManager->OpenModalWindow(kFirmwareUpdateWindow);
        else
            fWindowManager->OpenWindowsAccordingToPrefs();
    }
    fDevice->SetDeviceControllerClient(this);
    // This only recalls names. The clients themselves are connected in OSCClientAddedOrRemoved,
    // when one of these names turns up on the network.
    fOSCClientNameList.LoadFromPreferences(OSCClientsSetName());

    fOSCServer = std::make_unique<OSCServer>();
    fOSCServer->Connect(fDevice.get());
    fDevice->SetOSCServer(fOSCServer.get());
    // Both the factory and the host it returns may be empty. The controller then runs without
    // plug-ins, and its timer tick does nothing.
    if (auto const& hostFactory = DevTypeRegistry::Instance().GetPlugInHostFactory())
    {
        fPlugInHost = hostFactory(this, this, fDevice.get(), this);
        if (fPlugInHost)
            fDevice->SetPlugInHost(fPlugInHost->GetModelHost());
    }
    fUndoManager = std::make_unique<UndoListManager>(this);
    fDevice->SetUndoManager(fUndoManager.get());
    fConfigManager = std::make_unique<ConfigManager>(fDevice.get(), fUndoManager.get());

    fConfigMenu.SetMenuTitle(Zorbine::LookupString("Configurations"));
    fTalkbackMenu.SetMenuTitle(Zorbine::LookupString("Talkback"));
    fPhonesMenu.SetMenuTitle(Zorbine::LookupString("Phones"));
    ConfigManager::UpdateConfigNames();

    // Only these two DevTypes start from a preset stored in the device. This has to follow the
    // creation of fConfigManager, which StartUSBFromStoredState uses without a check.
    if (fDeviceInfo.fDevType == 15 || fDeviceInfo.fDevType == 21)
        StartUSBFromStoredState(canCommunicate);

    RebuildConfigMenu();
    RebuildTalkbackMenu();
    RebuildPhonesMenu();
    RebuildOSCClientsMenu();
    UpdateWindowTitle();

    // The pointer is kept so that SetValue can recognise this value and the destructor can
    // disconnect from it while the model still exists.
    fInputPrePost = DeviceValue(kParamInputPrePost);
    if (fInputPrePost != nullptr)
        fInputPrePost->SetUIControl(this);
}

// Tries preset 0 of the device first. If that fails, the preference kPrefDeviceInitialized
// decides: 1 means an earlier start did load the preset, so the user is asked about defaults; 0
// means it has not been loaded so far, so the factory configuration is put in without asking.
void DeviceController::StartUSBFromStoredState(bool canCommunicate)
{
    fConfigManager->SetLoadAllParameters(true);
    if (!canCommunicate || !fDevice->GetFirmwareIsSupported())
    {
        if (fWindowManager)
            fWindowManager->OpenModalPopup(kPopupCommError, this);
        return;
    }
    // Without a device link this counts as a failed load and takes the same path as a missing
    // preset.
    const bool loaded = fCoreDevice && fCoreDevice->LoadPreset(0);
    Zorbine::Preference prefs(fDeviceInfo.fDeviceUID);
    if (loaded)
    {
        prefs.SetNumericProperty(kPrefDeviceInitialized, 1);
        return;
    }
    long initialized = 0;
    prefs.GetNumericProperty(kPrefDeviceInitialized, initialized);
    if (initialized == 1)
    {
        if (fWindowManager)
            fWindowManager->OpenModalPopup(kPopupLoadDefaults, this);
    }
    else if (initialized == 0)
    {
        LoadInitialConfiguration();
    }
    // Reached only when preset 0 did not load. DevType 15 listens to Input 1 and Input 2, DevType
    // 21 to Return 1 and Return 2.
    if (fStreamListener)
    {
        const bool first = fDeviceInfo.fDevType == 15;
        fStreamListener->SelectDeviceInputL(
            UString(first ? "Input 1" : "Return 1", UString::kOneByteEncoding), true);
        fStreamListener->SelectDeviceInputR(
            UString(first ? "Input 2" : "Return 2", UString::kOneByteEncoding), true);
    }
}

// Clearing fClient first keeps notifications raised during the teardown from reaching the client.
// The OSC names are saved while the model is still there, because the name of their preference set
// is taken from its UID.
DeviceController::~DeviceController()
{
    fClient = nullptr;
    if (fDevice)
        fOSCClientNameList.SaveToPreferences(OSCClientsSetName());
    ClearTalkbackMenu();
    ClearPhonesMenu();
    // The value belongs to the model, so this controller has to be disconnected before
    // TearDownParts destroys it.
    if (fInputPrePost != nullptr)
    {
        fInputPrePost->DisconnectUIControl(this);
        fInputPrePost = nullptr;
    }
    TearDownParts();
}

// Serves both the destructor and a failed construction, so any part may be missing. The parts go
// before the model because they were given raw pointers to it. The configuration store goes before
// the undo manager it refers to, and the stream listener before the hub it may hold as its audio
// processor.
void DeviceController::TearDownParts()
{
    // The model's references to the parts go before the parts do.
    if (fDevice)
    {
        fDevice->SetDeviceControllerClient(nullptr);
        fDevice->SetOSCServer(nullptr);
        fDevice->SetPlugInHost(nullptr);
        fDevice->SetUndoManager(nullptr);
    }
    fConfigManager.reset();
    fUndoManager.reset();
    fPlugInHost.reset();
    fOSCServer.reset();
    fWindowManager.reset();
    fStreamListener.reset();
    fAnalysisHub.reset();
    fCoreDevice.reset();
    fDevice.reset();
}

// Null means there is no such value to work on, and callers must test for it.
Value* DeviceController::DeviceValue(unsigned long parameter)
{
    return fDevice ? fDevice->GetDeviceValueByName(parameter) : nullptr;
}

// ---- the tick

void DeviceController::DoTimerCallback()
{
    // With any of these four missing the whole tick is skipped, metering included. fOSCServer
    // needs no test of its own, because Build makes it before the plug-in host and TearDownParts
    // destroys it after.
    if (!fDevice || !fCoreDevice || !fPlugInHost || !fWindowManager)
        return;
    // Bits 0x10 and 0x80 suspend the tick and are left uncleared, so the next tick sees them
    // again. They win over 0x4: with flags 0x14 the channels are not remapped until 0x10 has gone.
    const uint32_t flags = fCoreDevice->GetConfigChanged();
    if ((flags & 0x10) != 0 || (flags & 0x80) != 0)
        return;
    // Only 0x4 calls for a remap. The flags are cleared after the work is done; other bits, such
    // as 0x1 alone, are simply cleared.
    if ((flags & 0x4) != 0)
    {
        ReMapChannels();
        RebuildPhonesMenu();
        fCoreDevice->ClearConfigChanged();
    }
    else if (flags != 0)
    {
        fCoreDevice->ClearConfigChanged();
    }
    if (fDevice->HardwareCanCommunicate())
    {
        // The OSC transactions gather the changes of each pair into one bundle per client.
        fOSCServer->BeginTransactions();
        // An exception is logged and goes no further, so that the transaction opened above is
        // still completed and the level meters still get their turn.
        try
        {
            fCoreDevice->UpdateVardexState(false);
            fCoreDevice->UpdateTalkbackState(false);
        }
        catch (...)
        {
            vardexprintf(0, "caught exception thrown from UpdateVardexState()\n");
        }
        fOSCServer->CompleteTransactions();
        fOSCServer->BeginTransactions();
        try
        {
            fCoreDevice->UpdateLevelMeters();
        }
        catch (...)
        {
            vardexprintf(0, "caught exception thrown from UpdateLevelMeters()\n");
        }
        fOSCServer->CompleteTransactions();
    }
    // Runs even when the hardware cannot communicate, so plug-ins keep being served.
    fPlugInHost->UpdatePlugInClients();
    fPlugInHost->DoWork();
}

void DeviceController::RemapOSCClients()
{
    if (fOSCServer)
        fOSCServer->ReMapChannels();
}

// Without a plug-in host or a window manager nothing is remapped, OSC clients included. The active
// I/O value is broadcast last, so that it reaches the views after the windows have been
// reconnected.
void DeviceController::ReMapChannels()
{
    if (!fPlugInHost || !fWindowManager)
        return;
    RemapOSCClients();
    fPlugInHost->ResetPlugIns();
    fWindowManager->ReconnectAll();
    if (Value* active = DeviceValue(kParamActiveIO))
        active->BroadcastToViews();
}

void DeviceController::SetConfigChanged(unsigned long flags)
{
    // For 0x10 the listener is stopped at once, before the link learns of the change, instead of
    // waiting for the next tick.
    if ((flags & 0x10) != 0 && fStreamListener)
        fStreamListener->StopListening();
    if (fCoreDevice)
        fCoreDevice->SetConfigChanged(flags);
}

void DeviceController::SetPeakHoldTime(long code)
{
    if (Value* v = DeviceValue(kParamPeakHold))
        v->SetUIControlValue(static_cast<float>(code), 0, nullptr);
}

void DeviceController::SetHWFollowsConsole(bool on, bool userChange)
{
    Value* v = DeviceValue(kParamHWFollowsConsole);
    if (v == nullptr)
        return;
    // A user's change goes in as a control value, the same way as a move in a window. Any other
    // change is written as the hardware value, and the views are then told explicitly.
    if (userChange)
    {
        v->SetUIControlValue(on ? 1.0f : 0.0f, 0, nullptr);
    }
    else
    {
        v->SetHardwareValue(on ? 1.0f : 0.0f, 0);
        v->BroadcastToViews();
    }
}

void DeviceController::ApplicationActivationChanged(bool active)
{
    if (fPlugInHost)
        fPlugInHost->Enable(active);
}

// ---- menus

unsigned long DeviceController::GetNumMenuBarMenus()
{
    return 3 + (fPlugInHost ? fPlugInHost->GetNumMenuBarMenus() : 0);
}

// Menu positions start at 3: this controller owns 3 to 5 and the plug-in host supplies 6. Other
// positions, and 6 without a host, fall back to the Talkback menu, so a handle is always returned.
Zorbine::OSMenuHandle DeviceController::GetNthMenuBarMenu(unsigned long n)
{
    switch (n)
    {
    case 3:
        return fConfigMenu;
    case 4:
        return fTalkbackMenu;
    case 5:
        return fPhonesMenu;
    case 6:
        if (fPlugInHost)
            return fPlugInHost->GetNthMenuBarMenu(6);
        return fTalkbackMenu;
    default:
        return fTalkbackMenu;
    }
}

void DeviceController::ClearConfigMenu()
{
    MenuItems::Clear(fConfigMenu);
}

void DeviceController::ClearTalkbackMenu()
{
    MenuItems::Clear(fTalkbackMenu);
}

void DeviceController::ClearPhonesMenu()
{
    MenuItems::Clear(fPhonesMenu);
}

// Rebuilds the menu and fConfigMenuMap together, since a configuration's item number is the only
// link back to its UUID. Without a configuration store both stay empty, and CanHandle then refuses
// the commands that need an entry in the map.
void DeviceController::RebuildConfigMenu()
{
    ClearConfigMenu();
    fConfigMenuMap.clear();
    if (!fConfigManager)
        return;
    MenuItems::AppendKey(fConfigMenu, "CreateNew", kGroupConfigurations, 0, 'N');
    MenuItems::AppendKey(fConfigMenu, "Save", kGroupConfigurations, 3, 'S');
    MenuItems::AppendKey(fConfigMenu, "SaveTo", kGroupConfigurations, 4, 'S', MenuItems::kShift);
    MenuItems::AppendKey(fConfigMenu, "Delete", kGroupConfigurations, 7, 0);
    fConfigMenu.AppendMenuSeparator();
    MenuItems::AppendKey(fConfigMenu, "Import", kGroupConfigurations, 5, 0);
    MenuItems::AppendKey(fConfigMenu, "Export", kGroupConfigurations, 6, 0);
    fConfigMenu.AppendMenuSeparator();

    // One counter numbers both lists. With two static and three stored configurations, the static
    // ones take kFirstConfigItem and the next number, and the stored ones take offsets 2 to 4.
    uint32_t n = kFirstConfigItem;
    std::vector<ConfigID> list;
    if (fDevice)
        fDevice->GetStaticConfigurationNames(list);
    for (ConfigID const& config : list)
    {
        fConfigMenuMap[n] = config.uuid;
        MenuItems::Append(fConfigMenu, config.name, kGroupConfigurations, static_cast<unsigned short>(n), 0,
                          0, false);
        ++n;
    }
    if (!list.empty())
        fConfigMenu.AppendMenuSeparator();
    // The call clears the list first, so the static entries are not added a second time.
    GetConfigNamesFilteredByDevice(list);
    for (ConfigID const& config : list)
    {
        fConfigMenuMap[n] = config.uuid;
        const bool current = config.uuid == fCurrentConfig;
        UString text;
        // A current configuration named Live shows as "*Live" once modified, and as "Live" again
        // after Settle.
        if (fModified && current)
            text.append(UString("*", UString::kOneByteEncoding));
        text.append(config.name);
        MenuItems::Append(fConfigMenu, text, kGroupConfigurations, static_cast<unsigned short>(n), 0, 0,
                          current);
        ++n;
    }
}

void DeviceController::RebuildTalkbackMenu()
{
    ClearTalkbackMenu();
    MenuItems::AppendKey(fTalkbackMenu, "ConfigureTalkbackListenback", kGroupTalkback, 1, 'T',
                         MenuItems::kShift);
    MenuItems::AppendKey(fTalkbackMenu, "Toggle Talkback", kGroupTalkback, 2, 'T');
    MenuItems::AppendKey(fTalkbackMenu, "Toggle Listenback", kGroupTalkback, 3, 'L');
}

void DeviceController::RebuildPhonesMenu()
{
    ClearPhonesMenu();
    if (!fCoreDevice)
        return;
    AssignInfo info;
    for (unsigned long n = 0; fCoreDevice->GetNthPhonesAssignInfo(n, info); ++n)
    {
        // The item number is the assignment's own ID, not its position, because HandleCommand
        // passes the number straight to SetPhonesAssign.
        MenuItems::Append(fPhonesMenu, info.fName, kGroupPhones, static_cast<unsigned short>(info.fID), 0, 0,
                          info.fChecked != 0);
        // A fresh record keeps values from one entry out of the next.
        info = AssignInfo();
    }
}

// ---- commands

bool DeviceController::CanHandle(CommandSpecifier const& spec)
{
    switch (spec.group)
    {
    case kGroupEdit:
        switch (spec.command)
        {
        case 1:
            return CanUndo();
        case 2:
            return CanRedo();
        case 4:
            return true;
        case 5:
            // 255 marks that no bus has been copied; DoPaste tests for the same value.
            return fDevice && fDevice->GetCopyFromBus() != 255;
        default:
            return false;
        }
    case kGroupFile:
        if (spec.command == 5 || spec.command == 6)
            return DeviceHasHardwarePresets() && fCoreDevice && AnyWindowsOpen() && !InModalState();
        if (spec.command == 8)
            return DeviceValue(kParamInputPrePost) != nullptr;
        return false;
    case kGroupConfigurations:
        // Configurations cannot be touched with no window open or during a modal state, whichever
        // command it is.
        if (!AnyWindowsOpen() || InModalState())
            return false;
        switch (spec.command)
        {
        case 0:
        case 5:
            return true;
        // Save needs a current configuration. Loading a static one leaves the UUID clear, so this
        // item is then disabled.
        case 3:
            return !fCurrentConfig.IsClear();
        case 4:
        case 6:
        case 7:
            return !fConfigMenuMap.empty();
        default:
            // Other numbers are valid only if the last rebuild of the menu gave them to a
            // configuration.
            return fConfigMenuMap.count(spec.command) != 0;
        }
    case kGroupTalkback:
        if (spec.command == 2)
            return DeviceValue(kParamTalkback) != nullptr;
        if (spec.command == 3)
            return DeviceValue(kParamListenback) != nullptr;
        return false;
    case kGroupPhones:
    case kGroupOSCClients:
        return true;
    default:
        // Groups unknown here belong to the plug-in host, if there is one.
        return fPlugInHost && fPlugInHost->CanHandle(spec);
    }
}

bool DeviceController::HandleCommand(CommandSpecifier const& spec)
{
    // Tells whether a window manager was there to show the popup. The File commands return that
    // answer, while the Configurations commands count as handled either way.
    auto popup = [this](ePopupWindow which)
    {
        if (fWindowManager)
            fWindowManager->OpenModalPopup(which, this);
        return fWindowManager != nullptr;
    };
    switch (spec.group)
    {
    case kGroupEdit:
        switch (spec.command)
        {
        case 1:
            DoUndo();
            return true;
        case 2:
            DoRedo();
            return true;
        case 4:
            DoCopy();
            return true;
        case 5:
            DoPaste();
            return true;
        default:
            return false;
        }
    case kGroupFile:
        if (spec.command == 5)
            return popup(kPopupSaveHardwarePreset);
        if (spec.command == 6)
            return popup(kPopupLoadHardwarePreset);
        if (spec.command == 8)
        {
            ToggleInputPrePost();
            return true;
        }
        return false;
    case kGroupConfigurations:
        switch (spec.command)
        {
        case 0:
            popup(kPopupCreateConfig);
            return true;
        case 4:
            popup(kPopupSaveToConfig);
            return true;
        case 7:
            popup(kPopupDeleteConfig);
            return true;
        case 3:
            return SaveToConfigByCommandSpecifier(spec);
        case 5:
            DoImport();
            return true;
        case 6:
            DoExport();
            return true;
        default:
            // Any number that is not a fixed command is taken as a configuration's item number and
            // looked up in the map.
            return LoadConfigByCommandSpecifier(spec);
        }
    case kGroupTalkback:
        if (spec.command == 2)
        {
            ToggleTalkback();
            return true;
        }
        if (spec.command == 3)
        {
            ToggleListenback();
            return true;
        }
        return false;
    case kGroupPhones:
        if (!fCoreDevice)
            return false;
        fCoreDevice->SetPhonesAssign(spec.command);
        // Moves the check mark to the new assignment.
        RebuildPhonesMenu();
        return true;
    case kGroupOSCClients:
        // The choice is carried out; the command still counts as not handled.
        SelectOSCClient(spec.command);
        RebuildOSCClientsMenu();
        return false;
    default:
        return fPlugInHost && fPlugInHost->HandleCommand(spec);
    }
}

// ---- operations

void DeviceController::DoCopy()
{
    Value* bus = DeviceValue(kParamMixBus);
    if (!fDevice)
        return;
    const float hw = bus != nullptr ? bus->GetHardwareValue() : 0.0f;
    // Converting a negative float to an unsigned type is undefined in C++, so values below zero
    // become bus 0. A fraction is cut off: 2.7 gives 2.
    fDevice->SetCopyFromBus(hw > 0 ? static_cast<unsigned long>(hw) : 0);
}

void DeviceController::DoPaste()
{
    Value* busValue = DeviceValue(kParamMixBus);
    if (!fDevice || !fUndoManager || busValue == nullptr)
        return;
    const float hw = busValue->GetHardwareValue();
    const unsigned long bus = hw > 0 ? static_cast<unsigned long>(hw) : 0;
    const unsigned long from = fDevice->GetCopyFromBus();
    // Nothing copied, or source and target the same, ends here, before recording starts, so that a
    // paste without effect leaves no entry in the undo list.
    if (from == 255 || from == bus)
        return;
    // Recording has to start before the copy so that the changes are filed under this name.
    fUndoManager->BeginRecording(Zorbine::LookupString(UndoNames::kPasteMixBus));
    fDevice->CopyToBus(bus);
}

void DeviceController::DoUndo()
{
    if (!fUndoManager || !fDevice)
        return;
    // The transaction encloses both the undo and the broadcast to the hardware, and DoRedo follows
    // the same pattern. A new step that changes values belongs between Begin and End.
    fDevice->BeginTransaction(false);
    fUndoManager->DoUndo();
    fDevice->BroadcastToHardware();
    fDevice->EndTransaction();
}

void DeviceController::DoRedo()
{
    if (!fUndoManager || !fDevice)
        return;
    fDevice->BeginTransaction(false);
    fUndoManager->DoRedo();
    fDevice->BroadcastToHardware();
    fDevice->EndTransaction();
}

bool DeviceController::CanUndo()
{
    return fUndoManager && fUndoManager->CanUndo();
}

bool DeviceController::CanRedo()
{
    return fUndoManager && fUndoManager->CanRedo();
}

void DeviceController::GetMenuStrings(UString& undo, UString& redo)
{
    if (fUndoManager)
        fUndoManager->GetMenuStrings(undo, redo);
}

bool DeviceController::GetInputPrePost()
{
    Value* v = DeviceValue(kParamInputPrePost);
    return v != nullptr && v->GetUIControlValue() != 0;
}

void DeviceController::ToggleDeviceValue(unsigned long parameter)
{
    // Only exactly 1 turns into 0. Any other value, such as 0 or 0.5, turns into 1.
    if (Value* v = DeviceValue(parameter))
        v->SetUIControlValue(v->GetUIControlValue() == 1 ? 0.0f : 1.0f, 0, nullptr);
}

void DeviceController::ToggleInputPrePost()
{
    ToggleDeviceValue(kParamInputPrePost);
    RebuildMenuItems();
}

void DeviceController::ToggleTalkback()
{
    ToggleDeviceValue(kParamTalkback);
}

void DeviceController::ToggleListenback()
{
    ToggleDeviceValue(kParamListenback);
}

void DeviceController::SetValue(Value* value, float controlValue)
{
    // The controller is registered as a control on this one value only, so that a change made
    // elsewhere also refreshes the menu.
    if (value != nullptr && value == fInputPrePost)
    {
        (void)controlValue; // the File menu's check mark reads the value when rebuilt
        RebuildMenuItems();
    }
}

bool DeviceController::DeviceHasHardwarePresets()
{
    return fDevice && fDevice->GetDeviceHasHardwarePresets();
}

void DeviceController::LoadInitialConfiguration()
{
    if (!fDevice)
        return;
    std::vector<ConfigID> list;
    fDevice->GetStaticConfigurationNames(list);
    const UString defaults = Zorbine::LookupString("FactoryDefaults");
    for (ConfigID const& config : list)
    {
        // The match is by displayed name, so the static configuration must carry the same text
        // that the string lookup returns. Without a match nothing is loaded and the flash is left
        // alone.
        if (config.name == defaults)
        {
            fDevice->LoadConfigManagerStaticConfiguration(config.uuid);
            fDevice->InitializeHardwareFlash();
        }
    }
}

void DeviceController::LoadPreset(unsigned long n)
{
    if (fCoreDevice)
        fCoreDevice->LoadPreset(n);
}

void DeviceController::SaveStateToPreset(unsigned long n, UString const& name)
{
    if (fCoreDevice)
        fCoreDevice->SaveStateToPreset(n, name);
}

void DeviceController::GetPresetNames(std::vector<UString>& names)
{
    if (fCoreDevice)
        fCoreDevice->GetPresetNames(names);
}

// ---- windows

void DeviceController::LoadedConfigFileHasChanged(bool modified)
{
    // Only a real change of state goes on, so repeated reports of the same state do not rebuild
    // the menu and the title each time.
    if (modified == fModified)
        return;
    fModified = modified;
    RebuildConfigMenu();
    UpdateWindowTitle();
}

void DeviceController::UpdateWindowTitle()
{
    if (!fWindowManager)
        return;
    UString title = fDeviceInfo.fDeviceName;
    std::vector<ConfigID> list;
    GetConfigNames(list);
    for (ConfigID const& config : list)
    {
        // For a device named Desk and a configuration Live the title becomes "Desk - Live", or
        // "Desk - *Live" when modified. If no stored configuration matches, as after a static one
        // was loaded, the device name stands alone.
        if (config.uuid == fCurrentConfig)
        {
            title.append(UString(fModified ? " - *" : " - ", UString::kOneByteEncoding));
            title.append(config.name);
            break;
        }
    }
    fWindowManager->SetWindowTitle(title);
}

void DeviceController::MakeActive(bool bringToFront, eWindowCommand command)
{
    if (fWindowManager)
        fWindowManager->MakeActive(bringToFront, command);
    else
        Zorbine::ChainOfCommand::Instance()->SetGopher(this);
}

bool DeviceController::AnyWindowsOpen()
{
    return fWindowManager && fWindowManager->AnyWindowsOpen();
}

bool DeviceController::InModalState()
{
    return fWindowManager && fWindowManager->InModalState();
}

void DeviceController::GetWindowDescriptionList(std::vector<WindowDescription>& list)
{
    if (fWindowManager)
        fWindowManager->GetWindowDescriptionList(list);
    else
        list.clear();
}

bool DeviceController::GetHWFollowsConsole()
{
    return fClient != nullptr && fClient->GetHWFollowsConsole();
}

void DeviceController::WindowActivationChanged(bool active)
{
    // The stored names come from static ConfigManager calls and are not tied to this controller,
    // so the list may have changed since the menu was last built.
    RebuildConfigMenu();
    if (fPlugInHost)
        fPlugInHost->RebuildMenu();
    if (fClient != nullptr)
        fClient->WindowActivationChanged(this, active);
}

void DeviceController::WindowClosedNotification()
{
    if (fClient != nullptr)
        fClient->WindowClosedNotification(this);
}

KQEQAnalysisController* DeviceController::GetKQEQAnalysisController()
{
    return fAnalysisHub ? fAnalysisHub->GetHub() : nullptr;
}

StreamListener* DeviceController::GetStreamListener()
{
    return fStreamListener ? fStreamListener->GetListener() : nullptr;
}

void DeviceController::MakeChannelVisible(unsigned long channel)
{
    if (fWindowManager)
        fWindowManager->MakeChannelVisible(channel);
}

// ---- configurations

void DeviceController::Settle()
{
    // Makes the present state the one later changes are compared with. Callers must set
    // fCurrentConfig beforehand, because both the menu and the title read it.
    if (fDevice)
        fDevice->SetCurrentStateAsConfigBase();
    fModified = false;
    RebuildConfigMenu();
    UpdateWindowTitle();
}

void DeviceController::GetConfigNames(std::vector<ConfigID>& list)
{
    if (fConfigManager)
        ConfigManager::GetConfigNames(list);
}

void DeviceController::GetConfigNamesFilteredByDevice(std::vector<ConfigID>& list)
{
    // Cleared even when there is no store, so callers may pass in a list that is already filled.
    // GetConfigNames, by contrast, leaves the list alone in that case.
    list.clear();
    if (!fConfigManager)
        return;
    std::vector<ConfigID> all;
    ConfigManager::GetConfigNames(all);
    for (ConfigID const& config : all)
        if (config.devType == fDeviceInfo.fDevType)
            list.push_back(config);
}

void DeviceController::GetStaticConfigNamesFilteredByDevice(std::vector<ConfigID>& list)
{
    list.clear();
    if (!fDevice)
        return;
    std::vector<ConfigID> all;
    fDevice->GetStaticConfigurationNames(all);
    for (ConfigID const& config : all)
        if (config.devType == fDeviceInfo.fDevType)
            list.push_back(config);
}

// Static configurations are searched first, and the store is asked only if none of them has this
// UUID.
bool DeviceController::TryLoadConfigByUUID(Zorbine::UUIDObj const& uuid)
{
    bool loaded = false;
    std::vector<ConfigID> list;
    if (fDevice)
        fDevice->GetStaticConfigurationNames(list);
    for (ConfigID const& config : list)
    {
        if (!(config.uuid == uuid))
            continue;
        // A static configuration never becomes the current one, so the plain Save command has
        // nothing to write to and stays disabled after loading it.
        fCurrentConfig = Zorbine::UUIDObj();
        if (fUndoManager)
        {
            UString name = Zorbine::LookupString("LoadConfiguration");
            name.append(UString(" '", UString::kOneByteEncoding));
            name.append(config.name);
            name.append(UString("'", UString::kOneByteEncoding));
            // Opens the undo step before the load, so that the changed values are recorded under
            // the configuration's name.
            fUndoManager->BeginRecording(name);
        }
        fDevice->LoadConfigManagerStaticConfiguration(uuid);
        Settle();
        loaded = true;
    }
    if (!loaded && fConfigManager)
    {
        fCurrentConfig = uuid;
        loaded = fConfigManager->LoadConfigByUUID(uuid);
        Settle();
    }
    return loaded;
}

void DeviceController::LoadConfigByUUID(Zorbine::UUIDObj const& uuid)
{
    TryLoadConfigByUUID(uuid);
}

bool DeviceController::LoadConfigByCommandSpecifier(Zorbine::CommandSpecifier const& spec)
{
    if (spec.group != kGroupConfigurations)
        return false;
    auto found = fConfigMenuMap.find(spec.command);
    if (found == fConfigMenuMap.end())
        return false;
    // This must be a copy. Loading ends in Settle, which rebuilds the menu and clears
    // fConfigMenuMap, so a reference into the map would dangle halfway through.
    const Zorbine::UUIDObj uuid = found->second;
    return TryLoadConfigByUUID(uuid);
}

void DeviceController::SaveToConfigByUUID(Zorbine::UUIDObj const& uuid)
{
    if (fConfigManager)
    {
        // A save the store could not make (configuration gone, file not written) settles nothing.
        const Zorbine::UUIDObj renewed = fConfigManager->SaveToConfigByUUID(uuid);
        if (renewed.IsClear())
            return;
        // The store answers with the UUID the configuration has after saving, and that one has to
        // be used from here on.
        fCurrentConfig = renewed;
    }
    Settle();
}

bool DeviceController::SaveToConfigByCommandSpecifier(Zorbine::CommandSpecifier const& spec)
{
    if (spec.group != kGroupConfigurations || spec.command != 3 || !fConfigManager)
        return false;
    const Zorbine::UUIDObj renewed = fConfigManager->SaveToConfigByUUID(fCurrentConfig);
    // A clear UUID reports a failed save. The modified mark then stays, and the command counts as
    // not handled.
    if (renewed.IsClear())
        return false;
    fCurrentConfig = renewed;
    Settle();
    return true;
}

void DeviceController::CreateNewConfig(UString const& name)
{
    // The UUID is made here and handed to the store, so the new configuration is at once the
    // current one.
    fCurrentConfig = Zorbine::UUIDObj::GetNewUUID();
    if (fConfigManager)
        fConfigManager->CreateNewConfig(name, fCurrentConfig);
    Settle();
}

void DeviceController::DeleteConfigByUUID(Zorbine::UUIDObj const& uuid)
{
    if (fConfigManager)
        fConfigManager->DeleteConfigByUUID(uuid);
    // With the current configuration gone, its name leaves the title and Save is disabled. Settle
    // is not used, because deleting a configuration changes nothing in the device's state.
    if (uuid == fCurrentConfig)
        fCurrentConfig = Zorbine::UUIDObj();
    RebuildConfigMenu();
    UpdateWindowTitle();
}

void DeviceController::DoImport()
{
    using Zorbine::LoadSaveDialog;
    std::vector<LoadSaveDialog::FileFilter> filters(3);
    filters[0].extension = ConfigNames::kLegacyBinaryFileExtQL;
    filters[1].type = CarbonFourCC("FWmx");
    filters[1].extension = ConfigNames::kLegacyBinaryFileExtFW;
    filters[2].extension = ConfigNames::kXMLConfigFileExt;
    Zorbine::FileSpecification chosen;
    std::unique_ptr<std::ifstream> stream =
        LoadSaveDialog::DoOpenDialog(0, Zorbine::FileSpecification(), filters, chosen);
    stream.reset(); // the store reads the file itself
    if (fConfigManager)
        fConfigManager->ImportFromFile(chosen);
    RebuildConfigMenu();
}

void DeviceController::DoExport()
{
    using Zorbine::LoadSaveDialog;
    LoadSaveDialog::FileFilter filter;
    filter.extension = ConfigNames::kXMLConfigFileExt;
    Zorbine::FileSpecification chosen;
    std::unique_ptr<Zorbine::SaveFileStream> stream =
        LoadSaveDialog::DoSaveAsDialog(0, Zorbine::FileSpecification(), filter, chosen);
    // The dialog's own stream is dropped unwritten, so that it never replaces the file the store
    // writes; a cancelled dialog leaves the choice empty and nothing is written.
    if (stream)
        stream->Abandon();
    stream.reset();
    if (fConfigManager && chosen.IsValid())
        fConfigManager->ExportToFile(chosen);
}

// ---- OSC clients

void DeviceController::OSCClientNameList::AddToList(UString const& name)
{
    // Keeps the list sorted and free of duplicates, which RemoveFromList's binary search depends
    // on. Adding B to A and C finds C, which is not equal, and inserts B before it.
    auto at = std::lower_bound(fNames.begin(), fNames.end(), name);
    if (at == fNames.end() || !(*at == name))
        fNames.insert(at, name);
}

void DeviceController::OSCClientNameList::RemoveFromList(UString const& name)
{
    auto at = std::lower_bound(fNames.begin(), fNames.end(), name);
    if (at != fNames.end() && *at == name)
        fNames.erase(at);
}

void DeviceController::OSCClientNameList::LoadFromPreferences(UString const& setName)
{
    Zorbine::Preference prefs(setName);
    long count = 0;
    prefs.GetNumericProperty(kPrefNumElements, count);
    for (long i = 0; i < count; ++i)
    {
        // Stops at the first missing entry, even if the stored count is higher. Names go through
        // AddToList, so the order and uniqueness hold whatever the preferences contain.
        UString name;
        if (!prefs.GetStringProperty(NumToUString(i, kDecimalFormat), name))
            break;
        AddToList(name);
    }
}

void DeviceController::OSCClientNameList::SaveToPreferences(UString const& setName) const
{
    Zorbine::Preference prefs(setName);
    for (size_t i = 0; i < fNames.size(); ++i)
        prefs.SetStringProperty(NumToUString(static_cast<long>(i), kDecimalFormat), fNames[i]);
    // The count limits what is read back. If three names were stored before and two are now, an
    // entry left under index 2 is ignored.
    prefs.SetNumericProperty(kPrefNumElements, static_cast<long>(fNames.size()));
}

UString DeviceController::OSCClientsSetName() const
{
    // Falls back to the UID from the device info if there is no model, so each interface keeps its
    // own set.
    UString name = fDevice ? fDevice->GetDeviceUID() : fDeviceInfo.fDeviceUID;
    name.append(UString("_", UString::kOneByteEncoding));
    name.append(kPrefOSCClients);
    return name;
}

void DeviceController::RebuildOSCClientsMenu()
{
    MenuItems::Clear(fOSCClientsMenu);
    if (!fOSCServer)
        return;
    fOSCClientsMenu.SetMenuTitle(UString("TouchOSC Devices", UString::kOneByteEncoding));
    fOSCClientsMenu.InsertMenuBeforeMenuID(-1);
    const UString touchOSC("(TouchOSC)", UString::kOneByteEncoding);
    const std::vector<OSCZeroConf::OSCClient> clients = OSCZeroConf::Instance()->GetClientList();
    for (size_t i = 0; i < clients.size(); ++i)
    {
        if (clients[i].serviceName.find(touchOSC, 0) == UString::npos)
            continue;
        // The item number is the index in the full client list, not the position in this menu. If
        // client 0 is filtered out, the first item shown carries number 1, which SelectOSCClient
        // uses on the full list again. The check mark shows whether the client is connected here.
        MenuItems::Append(fOSCClientsMenu, clients[i].serviceName, kGroupOSCClients,
                          static_cast<unsigned short>(i), 0, 0,
                          fOSCServer->ResolveIpEndpoint(clients[i].endpoint) != nullptr);
    }
}

void DeviceController::SelectOSCClient(unsigned long index)
{
    const std::vector<OSCZeroConf::OSCClient> clients = OSCZeroConf::Instance()->GetClientList();
    if (index >= clients.size() || !fOSCServer)
        return;
    OSCZeroConf::OSCClient const& client = clients[index];
    // Choosing a client works as a switch. One that is already connected is removed and its name
    // forgotten, so it will not be taken again when it next appears.
    if (fOSCServer->ResolveIpEndpoint(client.endpoint) != nullptr)
    {
        fOSCServer->RemoveOSCDevice(client.endpoint, OSC::kEndpointUDP);
        fOSCClientNameList.RemoveFromList(client.serviceName);
        return;
    }
    // The request to remove the client goes out before the device is added, so it cannot undo the
    // connection made just below.
    if (fClient != nullptr)
        fClient->RemoveAllOSCClients(client.endpoint, OSC::kEndpointUDP, client.serviceName, this);
    fOSCServer->AddOSCDevice(client.endpoint, OSC::kEndpointUDP, client.serviceName);
    fOSCClientNameList.AddToList(client.serviceName);
}

void DeviceController::RemoveOSCClient(IpEndpointName const& endpoint, OSC::eEndpointProtocol protocol,
                                       UString const& name)
{
    if (fOSCServer)
        fOSCServer->RemoveOSCDevice(endpoint, protocol);
    // The name is dropped as well, so that this interface does not take the client back. A client
    // that merely left the network keeps its name in the list.
    fOSCClientNameList.RemoveFromList(name);
}

void DeviceController::OSCClientAddedOrRemoved(std::vector<OSCZeroConf::OSCClient>& clients)
{
    if (!fOSCServer)
        return;
    // Clients that left the network are dropped: endpoint matched by address and port.
    const std::vector<OSCDevice*> devices = fOSCServer->GetOSCDevicePtrList();
    // The loop runs over a copy of the pointer list, because RemoveOSCDevice changes the server's
    // own list.
    for (OSCDevice* device : devices)
    {
        // Copied out of the device, since the endpoint is still needed for a removal that may
        // destroy the device.
        const IpEndpointName endpoint = device->GetEndpoint();
        const bool present =
            std::any_of(clients.begin(), clients.end(),
                        [&endpoint](OSCZeroConf::OSCClient const& c) {
                            return c.endpoint.address == endpoint.address && c.endpoint.port == endpoint.port;
                        });
        if (!present)
            fOSCServer->RemoveOSCDevice(endpoint, OSC::kEndpointUDP);
    }
    // A remembered client that comes back under its service name is taken again. The name alone
    // decides: two devices announcing one name would both be taken by the interface that
    // remembers it.
    const std::vector<UString> names = fOSCClientNameList.GetList();
    // Works on a copy of the names, so the loop stays valid even if the call to the client leads
    // back into RemoveOSCClient.
    for (UString const& name : names)
    {
        for (OSCZeroConf::OSCClient const& client : clients)
        {
            // Clients already connected are skipped, so repeated network notifications do not add
            // them twice.
            if (!(client.serviceName == name) || fOSCServer->ResolveIpEndpoint(client.endpoint) != nullptr)
                continue;
            if (fClient != nullptr)
                fClient->RemoveAllOSCClients(client.endpoint, OSC::kEndpointUDP, name, this);
            fOSCServer->AddOSCDevice(client.endpoint, OSC::kEndpointUDP, name);
        }
    }
}
