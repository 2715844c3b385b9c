/*
 * Loads control surface plug-ins from bundles and passes parameter requests between them and the
 * device model. Loading fills a client list, restores each plug-in's enabled state and attaches
 * this host to the enabled ones; the menu is then built from that list. On each tick, queued
 * notices go out to the plug-ins and DoWork lets them run, during which they call back to read or
 * set values. Accepted edits are only counted, so that one hardware broadcast covers them all. Bus
 * numbers in requests count enabled mixes only.
 */
#include "ControlSurfaceHost.h"

#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "UI/AbsoluteTime.h"
#include "XML/XMLSerializableUtils.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace VardexPlugInApi;

// These records are exchanged with separately built plug-ins, so a changed size here would make
// the two sides read different fields.
static_assert(sizeof(VardexHostPropertyRequest) == kHostPropertyRequestSize,
              "the host writes its records in the shared layout");
static_assert(sizeof(VardexPlugInPropertyRequest) == kPlugInPropertyRequestSize);

// Shared by all hosts in the process. The first host reads them from the preferences and a host's
// destructor writes them back.
bool ControlSurfaceHost::gUpdateUI = false;
bool ControlSurfaceHost::gDisableInBackground = false;
bool ControlSurfaceHost::gGotGlobalPrefs = false;

// The computer's audio plug-ins folder when nothing else says where: the build tree's
// (cmake/Orvo.cmake, orvo_path_constant).
extern const char kOrvoDefaultAudioPlugInsDir[];

namespace
{

// These strings are the stored keys; changing one loses the settings already saved under it.
constexpr const char* kGlobalPrefsStr = "GlobalPlugInPrefs";
constexpr const char* kUpdateUIStr = "UIShouldFollowSurfaces";
constexpr const char* kDisableInBackroundStr = "DisableInBackground";
constexpr const char* kEnabledStr = "Enabled";
constexpr const char* kControlSurfaceFolder = "Orvo Control Surface";

// Menu command groups: the two options, and one group per plug-in from 128.
constexpr unsigned short kGroupOptions = 10;
// A plug-in's group is 128 plus its index in the client list. The range up to 159 covers 32
// plug-ins; the 33rd would get group 160, which CanHandle refuses.
constexpr unsigned short kGroupFirstPlugIn = 128;
constexpr unsigned short kGroupLastPlugIn = 159;
constexpr unsigned short kMenuUpdateUI = 1;
constexpr unsigned short kMenuDisableInBackground = 2;
constexpr unsigned short kMenuEnabled = 3;
constexpr unsigned short kMenuConfigure = 4;

// Parameter numbers of the model.
constexpr unsigned long kInputTrim = 24, kInputTrimOld = 2, kInputBoost = 4, kInputPad = 5, kInputLevel = 3,
                        kInputPhase = 6, kInputName = 8, kInputText = 10, kInputScribble = 11;
// Equal numbers mean different parameters depending on the lookup used: 8 is an input's name, an
// input's pan within a mix, and a mix's name.
constexpr unsigned long kMixInputPan = 8, kMixInputSolo = 1, kMixInputMute = 2, kMixInputFader = 9;
constexpr unsigned long kMixAssign = 1, kMixMute = 2, kMixFader = 3, kMixName = 8, kMixSecondName = 10;
constexpr unsigned long kDeviceActiveMix = 1, kDeviceTalkback = 26, kDeviceListenback = 27,
                        kDeviceTalkbackLink = 28;
// The modifier bit that makes talkback and listenback toggle (the option key).
constexpr uint32_t kToggleModifier = 4;
// The least time between two edits that move the user interface, in the units of GetAbsoluteTime.
constexpr double kUIFollowInterval = 0.1;

UString Key(const char* text)
{
    return UString(text, UString::kOneByteEncoding);
}

// One byte per character, every character above 127 a blank.
std::string PlainBytes(UString const& text)
{
    // One character gives exactly one byte, so cutting the result to a field's size never splits a
    // character.
    std::string out;
    out.reserve(text.length());
    for (unsigned long i = 0; i < text.length(); ++i)
        out.push_back(text[i] < 128 ? static_cast<char>(text[i]) : ' ');
    return out;
}

// A text answer: at most 63 characters, terminated, the rest of the field NUL.
void PutText(char (&field)[kRequestTextSize], std::string const& text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

bool IsDirectory(std::string const& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(std::string const& path)
{
    // The error code is only there to keep create_directories from throwing; whether a folder
    // exists afterwards is what decides.
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return IsDirectory(path);
}

// A folder's entries that are folders, in name order (a stable order from run to run).
std::vector<std::string> SubFolders(std::string const& folder)
{
    // A folder that cannot be opened gives an empty list, so callers need no check of their own.
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir))
    {
        std::string name = e->d_name;
        if (name != "." && name != ".." && IsDirectory(folder + "/" + name))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string PathOf(CFURLRef url)
{
    // A null URL, or a path that does not fit the buffer, gives an empty string, which
    // LooksLikeABundle rejects.
    char buf[4096];
    if (!url || !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf))
        return std::string();
    return buf;
}

bool HasPackageExtension(std::string const& name)
{
    // Only the part after the last dot counts and case matters: "My.Surface.plugin" passes,
    // "Surface.PLUGIN" does not. A leading dot alone marks a hidden file, so ".plugin" fails too.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string extension = name.substr(dot + 1);
    for (const char* known : {"app", "framework", "bundle", "plugin", "kext", "palette"})
        if (extension == known)
            return true;
    return false;
}

// Whether the folder carries bundle package information (type and creator).
bool HasPackageInfo(std::string const& path)
{
    // A PkgInfo file of at least eight bytes settles it without opening the bundle. Otherwise the
    // type is looked for in the info dictionary, and that value belongs to the bundle, so it is
    // tested before the bundle is released.
    std::ifstream pkgInfo(path + "/Contents/PkgInfo", std::ios::binary);
    char code[8];
    if (pkgInfo.read(code, sizeof code))
        return true;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    bool found = bundle && CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundlePackageType"));
    if (bundle)
        CFRelease(bundle);
    if (url)
        CFRelease(url);
    return found;
}

void Release(CFPlugInRef plugIn)
{
    // CFRelease must not be given null.
    if (plugIn)
        CFRelease(plugIn);
}

} // namespace

// Lists the user's folder before the computer's, an order LoadPlugIns relies on when both hold the
// same plug-in. Only absolute paths from the environment are used. With HOME=/home/u and no
// XDG_DATA_HOME, the user's domain is /home/u/.local/share/Audio/Plug-Ins; with neither variable
// there is no user's domain.
void GetPluginFolders(std::vector<std::string>& folders)
{
    folders.clear();
    std::vector<std::string> domains;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data && data[0] == '/')
        domains.push_back(std::string(data) + "/Audio/Plug-Ins");
    else if (home && home[0] == '/')
        domains.push_back(std::string(home) + "/.local/share/Audio/Plug-Ins");
    const char* local = std::getenv("ORVO_LOCAL_AUDIO_PLUGINS_DIR");
    domains.push_back(local && local[0] == '/' ? std::string(local)
                                               : std::string(kOrvoDefaultAudioPlugInsDir));
    for (std::string const& domain : domains)
    {
        // The domain folder is created if needed, but the surface folder inside it is not.
        std::string found;
        // A domain whose folder cannot be made, or that holds no surface folder, is skipped.
        if (MakeFolders(domain) && GetControlSurfaceDirFromParent(domain, found) && IsDirectory(found))
            folders.push_back(found);
    }
}

bool GetControlSurfaceDirFromParent(std::string const& parent, std::string& found)
{
    // The name must match exactly, including case. When nothing matches, found keeps its former
    // content.
    for (std::string const& name : SubFolders(parent))
        if (name == kControlSurfaceFolder)
        {
            found = parent + "/" + name;
            return true;
        }
    return false;
}

bool LooksLikeABundle(CFURLRef url)
{
    const std::string path = PathOf(url);
    if (path.empty() || !IsDirectory(path))
        return false;
    // Extension and package information are both required, so LoadPlugIns does not ask for a
    // plug-in from an ordinary folder that merely lies beside the bundles.
    const std::string name = path.substr(path.rfind('/') + 1);
    return HasPackageExtension(name) && HasPackageInfo(path);
}

ControlSurfaceHost::ControlSurfaceHost(Zorbine::RequestHandler* successor, ZorbineMenuAdder* parentMenus,
                                       Device* device, DeviceControllerClient* controller)
    : Zorbine::RequestHandler(successor), ZorbineMenuAdder(parentMenus), fDevice(device),
      fController(controller), fMenu(Zorbine::OSMenuHandle::CreateNewHierarchicalMenu())
{
    // The preferences come before loading, because restoring the plug-ins consults
    // gDisableInBackground. A key that is absent leaves its option off. The menu comes last, since
    // it lists the loaded plug-ins.
    if (!gGotGlobalPrefs)
    {
        gGotGlobalPrefs = true;
        Zorbine::Preference prefs(Key(kGlobalPrefsStr));
        long value = 0;
        if (prefs.GetNumericProperty(Key(kUpdateUIStr), value))
            gUpdateUI = value != 0;
        if (prefs.GetNumericProperty(Key(kDisableInBackroundStr), value))
            gDisableInBackground = value != 0;
    }
    LoadPlugIns();
    RebuildMenu();
}

ControlSurfaceHost::~ControlSurfaceHost()
{
    // The menu map holds plug-in interface pointers, so it is emptied before unloading releases
    // them.
    ClearMenu();
    UnloadPlugIns();
    Zorbine::Preference prefs(Key(kGlobalPrefsStr));
    prefs.SetNumericProperty(Key(kUpdateUIStr), gUpdateUI ? 1 : 0);
    prefs.SetNumericProperty(Key(kDisableInBackroundStr), gDisableInBackground ? 1 : 0);
}

void ControlSurfaceHost::ResetGlobalPrefs()
{
    // Makes the next host that is constructed read the stored options again.
    gGotGlobalPrefs = false;
    gUpdateUI = false;
    gDisableInBackground = false;
}

VardexHostPropertyRequest ControlSurfaceHost::HostRequest(uint32_t kind, uint32_t property)
{
    // Starting from zeros matters: a plug-in that leaves a request unanswered then reads as an
    // empty name or as not configurable.
    auto request = ZeroedRequest<VardexHostPropertyRequest>();
    request.host = this;
    request.kind = kind;
    request.property = property;
    return request;
}

// ---- Loading

void ControlSurfaceHost::LoadPlugIns()
{
    // On a reload this saves the enabled states and drops the old clients; on the first call the
    // list is empty and nothing happens.
    UnloadPlugIns();
    std::vector<std::string> folders;
    GetPluginFolders(folders);
    // Factory identifiers already met. They are stored as bytes, so they stay valid after the
    // factory arrays are released.
    std::vector<CFUUIDBytes> met;
    for (std::string const& folder : folders)
        for (std::string const& name : SubFolders(folder))
        {
            const std::string path = folder + "/" + name;
            CFURLRef url =
                CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                        static_cast<CFIndex>(path.size()), true);
            if (!url)
                continue;
            CFPlugInRef plugIn = LooksLikeABundle(url) ? CFPlugInCreate(nullptr, url) : nullptr;
            CFRelease(url);
            if (!plugIn)
                continue;
            CFArrayRef factories =
                CFPlugInFindFactoriesForPlugInTypeInPlugIn(kControlSurfacePlugInTypeID, plugIn);
            if (!factories || CFArrayGetCount(factories) == 0)
            {
                if (factories)
                    CFRelease(factories);
                Release(plugIn);
                continue;
            }
            // Only the first factory of a bundle is used. The array owns it, so the array is
            // released only after the instance has been made.
            auto factory = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories, 0));
            const CFUUIDBytes factoryBytes = CFUUIDGetUUIDBytes(factory);
            // The first bundle with a factory wins: the user's copy over the computer's.
            const bool seen = std::any_of(met.begin(), met.end(),
                                          [&](CFUUIDBytes const& b)
                                          { return std::memcmp(&b, &factoryBytes, sizeof b) == 0; });
            // Staying null is the common signal for skipping: a duplicate, a failed creation, a
            // missing interface and an exception all end in the same cleanup below.
            IControlSurfacePlugInInterface* interface = nullptr;
            if (!seen)
            {
                // Recorded before the instance is made, so a user's copy that then fails still
                // hides the computer's copy.
                met.push_back(factoryBytes);
                // A plug-in that throws while it is made is skipped like one that makes nothing.
                try
                {
                    auto* unknown = static_cast<IUnknown*>(
                        CFPlugInInstanceCreate(nullptr, factory, kControlSurfacePlugInTypeID));
                    if (unknown)
                    {
                        void* asked = nullptr;
                        // A successful query returns its own reference, so the first one is
                        // released either way.
                        if (unknown->QueryInterface(CFUUIDGetUUIDBytes(kControlSurfacePlugInInterfaceID),
                                                    &asked) == S_OK)
                            interface = static_cast<IControlSurfacePlugInInterface*>(asked);
                        unknown->Release();
                    }
                }
                catch (...)
                {
                    interface = nullptr;
                }
            }
            CFRelease(factories);
            if (!interface)
            {
                Release(plugIn);
                continue;
            }
            try
            {
                // The versions must be equal; a newer plug-in is turned away just like an older
                // one.
                if (interface->GetVardexPlugInApiVersion() != kVardexPlugInApiVersion)
                {
                    interface->Release();
                    Release(plugIn);
                    continue;
                }
                // From here the client carries both references, to the interface and to its
                // bundle, until UnloadPlugIns gives them up. It starts disabled; RestorePrefs may
                // change that.
                PlugInClient client{interface, plugIn, {}, false};
                auto request = HostRequest(kVardexPlugInInfo, kPlugInInfoName);
                interface->GetVardexProperty(&request);
                std::memcpy(client.name, request.text, std::min<size_t>(RequestTextLength(request.text), 63));
                fClients.push_back(client);
            }
            catch (...)
            {
                // A plug-in that throws here is dropped.
                try
                {
                    // Release is plug-in code as well and may throw in turn, which must not stop
                    // the search for further plug-ins.
                    interface->Release();
                }
                catch (...)
                {
                }
                Release(plugIn);
            }
        }
    // Hosts are attached only when the list is complete, so a plug-in that calls back from AddHost
    // finds all clients present and none moving in memory.
    RestorePrefs();
}

void ControlSurfaceHost::UnloadPlugIns()
{
    // Saving needs the clients' names and states, so it happens before they are cleared.
    SavePrefs();
    for (PlugInClient& client : fClients)
    {
        try
        {
            if (client.enabled)
                client.interface->RemoveHost(this);
            client.interface->Release();
        }
        catch (...)
        {
        }
        // The bundle goes last, because the code behind RemoveHost and Release lives in it.
        Release(client.plugIn);
    }
    fClients.clear();
}

UString ControlSurfaceHost::PrefsName(PlugInClient const& client) const
{
    // The setting is kept per device and plug-in: UID "A1" and name "Pad" give "A1_Pad". Without a
    // device the name is "_Pad".
    UString name = fDevice ? fDevice->GetDeviceUID() : UString();
    name.append(Key("_"));
    name.append(UString(client.name, UString::kMacRomanEncoding));
    return name;
}

void ControlSurfaceHost::RestorePrefs()
{
    for (PlugInClient& client : fClients)
    {
        Zorbine::Preference prefs(PrefsName(client));
        long value = 0;
        if (prefs.GetNumericProperty(Key(kEnabledStr), value))
            client.enabled = value != 0;
        // Being enabled is the user's choice; being attached also depends on the application's
        // state. With sharing on and the application inactive, an enabled plug-in stays detached
        // until Enable(true) attaches it.
        if (client.enabled && (fActive || !gDisableInBackground))
        {
            try
            {
                client.interface->AddHost(this);
            }
            catch (...)
            {
            }
        }
    }
}

void ControlSurfaceHost::SavePrefs()
{
    for (PlugInClient const& client : fClients)
    {
        Zorbine::Preference prefs(PrefsName(client));
        prefs.SetNumericProperty(Key(kEnabledStr), client.enabled ? 1 : 0);
    }
}

// ---- Each tick

void ControlSurfaceHost::UpdatePlugInClients()
{
    // Taken out first: a plug-in that changes a value while it hears of another queues a notice
    // for the next tick, and delivery never walks a list that grows under it.
    const std::vector<VardexHostPropertyRequest> notices = TakeNotices();
    try
    {
        // A disabled plug-in misses these notices for good, since they have already left the
        // queue.
        for (PlugInClient& client : fClients)
        {
            if (!client.enabled)
                continue;
            // Taken by value, so whatever one plug-in writes into the request does not reach the
            // next.
            for (VardexHostPropertyRequest notice : notices)
                client.interface->SetVardexProperty(&notice);
        }
    }
    catch (...)
    {
        // A plug-in that throws ends this tick's delivery.
    }
}

void ControlSurfaceHost::DoWork()
{
    // An exception ends this round for the plug-ins still waiting, but edits accepted before it
    // are still broadcast below.
    try
    {
        for (PlugInClient& client : fClients)
            if (client.enabled)
                client.interface->DoWorkForHost(this);
    }
    catch (...)
    {
    }
    // SetVardexProperty counts accepted edits, including those made outside this loop since the
    // last tick. Five edits cause one broadcast, and none cause no broadcast.
    if (fEditCount != 0 && fDevice)
        fDevice->BroadcastToHardware();
    fEditCount = 0;
}

void ControlSurfaceHost::Enable(bool active)
{
    // Repeating the current state does nothing, which keeps a plug-in from being given the same
    // host twice.
    if (active == fActive)
        return;
    // Recorded even when sharing is off, because RestorePrefs reads it on a later load.
    fActive = active;
    if (!gDisableInBackground)
        return;
    for (PlugInClient& client : fClients)
    {
        if (!client.enabled)
            continue;
        try
        {
            if (active)
                client.interface->AddHost(this);
            else
                client.interface->RemoveHost(this);
        }
        catch (...)
        {
        }
    }
}

void ControlSurfaceHost::ResetPlugIns()
{
    // The command is sent at once instead of being queued with the notices, and disabled plug-ins
    // receive it too.
    for (PlugInClient& client : fClients)
    {
        auto request = HostRequest(kVardexCommand, kCommandLayoutChanged);
        client.interface->SetVardexProperty(&request);
    }
}

ControlSurfaceHost::PlugInClient* ControlSurfaceHost::FindClient(IControlSurfacePlugInInterface* plugIn)
{
    // Identity is the interface pointer alone. Callers also use this search to refuse pointers
    // that are not loaded. The result is valid only until the client list changes.
    for (PlugInClient& client : fClients)
        if (client.interface == plugIn)
            return &client;
    return nullptr;
}

bool ControlSurfaceHost::IsPlugInEnabled(IControlSurfacePlugInInterface* plugIn)
{
    PlugInClient* client = FindClient(plugIn);
    return client && client->enabled;
}

bool ControlSurfaceHost::IsPlugInConfigurable(IControlSurfacePlugInInterface* plugIn)
{
    if (!FindClient(plugIn))
        return false;
    auto request = HostRequest(kVardexPlugInInfo, kPlugInInfoConfigurable);
    plugIn->GetVardexProperty(&request);
    // The plug-in's return value is not consulted; an unanswered request still holds the zero set
    // by HostRequest.
    return request.value != 0;
}

void ControlSurfaceHost::TogglePlugInEnabled(IControlSurfacePlugInInterface* plugIn)
{
    PlugInClient* client = FindClient(plugIn);
    if (!client)
        return;
    if (client->enabled)
        plugIn->RemoveHost(this);
    else
        plugIn->AddHost(this);
    // Changed only after the call has returned, so if attaching or detaching throws, the old state
    // stands.
    client->enabled = !client->enabled;
}

void ControlSurfaceHost::ConfigurePlugIn(IControlSurfacePlugInInterface* plugIn)
{
    if (!FindClient(plugIn))
        return;
    auto request = HostRequest(kVardexCommand, kCommandConfigure);
    plugIn->SetVardexProperty(&request);
}

// ---- Menu and commands

void ControlSurfaceHost::ClearMenu()
{
    while (!fMenuMap.empty())
    {
        // Refers into the map's last entry, so it must not be used after pop_back.
        Zorbine::OSMenuHandle& sub = fMenuMap.back().menu;
        // Items are numbered from 1 and the rest move up, so deleting item 1 repeatedly empties
        // the menu.
        while (sub.NumMenuItems() > 0)
            sub.DeleteItem(1);
        sub.RemoveFromMenuList();
        fMenuMap.pop_back();
    }
    // The top menu is emptied but kept, so its handle stays the same across rebuilds.
    while (fMenu.NumMenuItems() > 0)
        fMenu.DeleteItem(1);
}

void ControlSurfaceHost::RebuildMenu()
{
    ClearMenu();
    fMenu.SetMenuTitle(Zorbine::LookupString("Control Surfaces"));
    auto append = [](Zorbine::OSMenuHandle& menu, UString const& text, unsigned short group,
                     unsigned short id, bool checked)
    {
        const short item = menu.AppendItem(text);
        // The group fills the upper 16 bits and the command the lower: group 128 with command 3 is
        // 8388611.
        menu.SetMenuItemCommandID(item, static_cast<unsigned long>(group) << 16 | id);
        menu.SetMenuItemCheck(item, checked);
        return item;
    };
    append(fMenu, Zorbine::LookupString("Application Follows Control Surface"), kGroupOptions, kMenuUpdateUI,
           gUpdateUI);
    append(fMenu, Zorbine::LookupString("Share Surfaces with Other Applications"), kGroupOptions,
           kMenuDisableInBackground, gDisableInBackground);
    for (size_t i = 0; i < fClients.size(); ++i)
    {
        PlugInClient const& client = fClients[i];
        Zorbine::OSMenuHandle sub = Zorbine::OSMenuHandle::CreateNewHierarchicalMenu();
        // Entries are added in client order, so the group minus 128 is the index in both lists.
        // HandleCommand depends on this.
        fMenuMap.push_back(PlugInMenuMap{client.interface, sub});
        const UString title(client.name, UString::kMacRomanEncoding);
        const short item = fMenu.AppendItem(title);
        sub.SetMenuTitle(title);
        fMenu.SetMenuItemHierarchicalID(item, sub.GetMenuID());
        sub.InsertMenuBeforeMenuID(-1);
        // Groups beyond the last command group are listed but cannot be reached by commands.
        const auto group = static_cast<unsigned short>(kGroupFirstPlugIn + i);
        append(sub, Zorbine::LookupString("Enabled"), group, kMenuEnabled, client.enabled);
        if (IsPlugInConfigurable(client.interface))
            append(sub, Zorbine::LookupString("Configure..."), group, kMenuConfigure, false);
    }
    // Has no command of its own. It opens the controller's submenu when there is one and is
    // otherwise a plain item.
    const short osc = fMenu.AppendItem(Key("TouchOSC Devices"));
    if (fController)
        if (Zorbine::OSMenuHandle* oscMenu = fController->GetOSCClientsMenuRef())
            fMenu.SetMenuItemHierarchicalID(osc, oscMenu->GetMenuID());
}

bool ControlSurfaceHost::CanHandle(Zorbine::CommandSpecifier const& spec)
{
    if (spec.group == kGroupOptions)
        return spec.command == kMenuUpdateUI || spec.command == kMenuDisableInBackground;
    // Checks only the ranges; whether the group has a plug-in behind it is decided in
    // HandleCommand against the menu map.
    if (spec.group >= kGroupFirstPlugIn && spec.group <= kGroupLastPlugIn)
        return spec.command == kMenuEnabled || spec.command == kMenuConfigure;
    return false;
}

bool ControlSurfaceHost::HandleCommand(Zorbine::CommandSpecifier const& spec)
{
    bool handled = false;
    if (spec.group == kGroupOptions && spec.command == kMenuUpdateUI)
    {
        TogglePlugInsUpdateUI();
        handled = true;
    }
    else if (spec.group == kGroupOptions && spec.command == kMenuDisableInBackground)
    {
        ToggleDisableInBackground();
        handled = true;
    }
    else if (spec.group >= kGroupFirstPlugIn && spec.group <= kGroupLastPlugIn &&
             spec.group - kGroupFirstPlugIn < static_cast<int>(fMenuMap.size()))
    {
        // Group 129 selects entry 1. The pointer is copied out here because the rebuild below
        // clears the map.
        IControlSurfacePlugInInterface* plugIn = fMenuMap[spec.group - kGroupFirstPlugIn].interface;
        if (spec.command == kMenuEnabled)
        {
            TogglePlugInEnabled(plugIn);
            handled = true;
        }
        else if (spec.command == kMenuConfigure)
        {
            ConfigurePlugIn(plugIn);
            handled = true;
        }
    }
    // Check marks are set only while building, so a handled command rebuilds the menu to show the
    // new state.
    if (handled)
        RebuildMenu();
    return handled;
}

// ---- Requests from the plug-ins

Value* ControlSurfaceHost::GetInputChannelValue(unsigned long strip, unsigned long parameter)
{
    // This lookup and the next three give null without a device, so callers treat a missing device
    // and a missing parameter alike.
    return fDevice ? fDevice->GetInputChannelStripValueByName(strip, 0, parameter, 0) : nullptr;
}

Value* ControlSurfaceHost::GetBusInputChannelValue(unsigned long bus, unsigned long strip,
                                                   unsigned long parameter)
{
    return fDevice ? fDevice->GetEnabledBusInputChannelStripValueByName(bus, strip, parameter, 0) : nullptr;
}

Value* ControlSurfaceHost::GetBusValue(unsigned long bus, unsigned long parameter)
{
    return fDevice ? fDevice->GetEnabledMixBusValueByName(bus, 0, parameter) : nullptr;
}

Value* ControlSurfaceHost::GetDeviceValue(unsigned long parameter)
{
    return fDevice ? fDevice->GetDeviceValueByName(parameter) : nullptr;
}

bool ControlSurfaceHost::GetVardexProperty(VardexPlugInPropertyRequest* request)
{
    if (!request)
        return false;
    // Only channel and bus properties can be read; other kinds are refused.
    if (request->kind == kVardexChannelProperty)
        return GetChannelProperty(request);
    if (request->kind == kVardexBusProperty)
        return GetBusProperty(request);
    return false;
}

bool ControlSurfaceHost::SetVardexProperty(VardexPlugInPropertyRequest* request)
{
    if (!request)
        return false;
    if (request->kind == kVardexBusProperty || request->kind == kVardexChannelProperty)
    {
        // Only accepted edits are counted, and DoWork turns the count into one broadcast.
        const bool accepted =
            request->kind == kVardexBusProperty ? SetBusProperty(request) : SetChannelProperty(request);
        if (accepted)
            ++fEditCount;
        return accepted;
    }
    // A plug-in may switch the displayed mix only while the application is set to follow surfaces.
    // The answer is false even when the switch was made, and nothing is counted.
    if (request->kind == kVardexCommand && request->property == kCommandSelectBus && gUpdateUI)
        SetActiveBus(request->bus);
    return false;
}

namespace
{

// The channel row's parameter: (input parameter, or a mix-input one when mixInput).
struct ChannelRow
{
    // Describes how one property maps to the model. mixInput selects the lookup for the first
    // attempt, whereas the fallback is always looked up as an input parameter. text chooses a
    // string answer over a number.
    uint32_t property;
    unsigned long parameter, fallback; // fallback 0: none
    bool mixInput, text, settable;
};

// Reading and setting share this table, so they cannot disagree about a parameter. Trim tries 24
// and then 2, pad tries 5 and then 3. A property without a row is refused.
constexpr ChannelRow kChannelRows[] = {
    {kChannelTrim, kInputTrim, kInputTrimOld, false, false, true},
    {kChannelBoost, kInputBoost, 0, false, false, true},
    {kChannelPad, kInputPad, kInputLevel, false, false, true},
    {kChannelPan, kMixInputPan, 0, true, false, true},
    {kChannelSolo, kMixInputSolo, 0, true, false, true},
    {kChannelMute, kMixInputMute, 0, true, false, true},
    {kChannelFader, kMixInputFader, 0, true, false, true},
    {kChannelName, kInputName, 0, false, true, false},
    {kChannelText, kInputText, 0, false, true, false},
    {kChannelScribbleText, kInputScribble, 0, false, true, false},
    {kChannelPhase, kInputPhase, 0, false, false, true},
};

ChannelRow const* FindRow(uint32_t property)
{
    for (ChannelRow const& row : kChannelRows)
        if (row.property == property)
            return &row;
    return nullptr;
}

} // namespace

bool ControlSurfaceHost::GetChannelProperty(VardexPlugInPropertyRequest* r)
{
    if (!fDevice)
        return false;
    // Answered before the range check, since a plug-in needs the count before it can name a valid
    // channel.
    if (r->property == kChannelCount)
    {
        r->value = static_cast<uint32_t>(fDevice->GetNumInputChannelStrips());
        return true;
    }
    // The bus is checked even for properties that do not belong to a mix, so these requests fail
    // while no mix is enabled.
    if (r->channel >= fDevice->GetNumInputChannelStrips() || r->bus >= fDevice->GetNumEnabledMixBusses())
        return false;
    if (r->property == kChannelCapabilities)
    {
        // The property constants serve as bits here. An input level is reported as a pad, matching
        // the pad row's fallback.
        uint32_t caps = 0xF0;
        if (GetInputChannelValue(r->channel, kInputTrimOld))
            caps |= kChannelTrim;
        if (GetInputChannelValue(r->channel, kInputLevel))
            caps |= kChannelPad;
        if (GetInputChannelValue(r->channel, kInputBoost))
            caps |= kChannelBoost;
        if (GetInputChannelValue(r->channel, kInputPad))
            caps |= kChannelPad;
        if (GetInputChannelValue(r->channel, kInputPhase))
            caps |= kChannelPhase;
        r->value = caps;
        return true;
    }
    ChannelRow const* row = FindRow(r->property);
    if (!row)
        return false;
    Value* value = row->mixInput ? GetBusInputChannelValue(r->bus, r->channel, row->parameter)
                                 : GetInputChannelValue(r->channel, row->parameter);
    if (!value && row->fallback)
        value = GetInputChannelValue(r->channel, row->fallback);
    if (row->text)
    {
        if (!value)
        {
            // Cleared on failure, so the plug-in does not take its earlier buffer content for an
            // answer.
            std::memset(r->text, 0, sizeof r->text);
            return false;
        }
        const std::string text = PlainBytes(value->GetString());
        std::memset(r->text, 0, sizeof r->text);
        std::memcpy(r->text, text.data(), std::min(text.size(), sizeof r->text));
        return true;
    }
    if (!value)
        return false;
    // A plain cast of a negative or too large float to an unsigned integer is undefined in C++,
    // hence the helper.
    r->value = SaturateToUInt32(value->GetPlugInHostValue());
    return true;
}

bool ControlSurfaceHost::GetBusProperty(VardexPlugInPropertyRequest* r)
{
    if (!fDevice)
        return false;
    // As with channels, the count comes before the range check. The later properties need a valid
    // bus, even the device name.
    if (r->property == kBusCount)
    {
        r->value = static_cast<uint32_t>(fDevice->GetNumEnabledMixBusses());
        return true;
    }
    if (r->bus >= fDevice->GetNumEnabledMixBusses())
        return false;
    switch (r->property)
    {
    case kBusAssignment:
    case kBusMute:
    case kBusFader:
    {
        const unsigned long parameter = r->property == kBusAssignment ? kMixAssign
                                        : r->property == kBusMute     ? kMixMute
                                                                      : kMixFader;
        Value* value = GetBusValue(r->bus, parameter);
        if (!value)
            return false;
        r->value = SaturateToUInt32(value->GetPlugInHostValue());
        return true;
    }
    case kBusName:
    {
        Value* name = GetBusValue(r->bus, kMixName);
        if (!name)
        {
            std::memset(r->text, 0, sizeof r->text);
            return false;
        }
        // "Main" and "Left" become "Main - Left"; without a second parameter the first name stands
        // alone. PutText keeps 63 bytes, so of two names of 40 characters only 20 of the second
        // remain.
        std::string text = PlainBytes(name->GetString());
        if (Value* second = GetBusValue(r->bus, kMixSecondName))
            text += " - " + PlainBytes(second->GetString());
        PutText(r->text, text);
        return true;
    }
    case kBusDeviceName:
        PutText(r->text, PlainBytes(fDevice->GetDeviceName()));
        return true;
    default:
        return false;
    }
}

void ControlSurfaceHost::FollowEdit(bool showChannel, unsigned long channel, bool selectBus,
                                    unsigned long bus)
{
    const double now = Zorbine::GetAbsoluteTime();
    // Limits how often edits move the user interface. After following at 10.0, an edit at 10.05 is
    // skipped and one at 10.2 is followed; the skipped edit's value has been set all the same.
    // Without a controller the mix is not switched either.
    if (!gUpdateUI || now <= fNextUIFollowTime || !fController)
        return;
    if (showChannel)
        fController->MakeChannelVisible(channel);
    if (selectBus)
        SetActiveBus(bus);
    fNextUIFollowTime = now + kUIFollowInterval;
}

bool ControlSurfaceHost::SetChannelProperty(VardexPlugInPropertyRequest* r)
{
    if (!fDevice || r->channel >= fDevice->GetNumInputChannelStrips() ||
        r->bus >= fDevice->GetNumEnabledMixBusses())
        return false;
    ChannelRow const* row = FindRow(r->property);
    // Name and text rows can only be read.
    if (!row || !row->settable)
        return false;
    Value* value = row->mixInput ? GetBusInputChannelValue(r->bus, r->channel, row->parameter)
                                 : GetInputChannelValue(r->channel, row->parameter);
    if (!value && row->fallback)
        value = GetInputChannelValue(r->channel, row->fallback);
    if (!value)
        return false;
    // The modifiers are those the plug-in last sent through kBusModifiers. The conversion to float
    // is exact up to 16777216.
    value->SetPlugInHostValue(static_cast<float>(r->value), GetMods());
    // The mix is selected only for parameters that belong to one, such as pan or fader; a trim
    // edit only brings its channel into view.
    FollowEdit(true, r->channel, row->mixInput, r->bus);
    return true;
}

bool ControlSurfaceHost::SetBusProperty(VardexPlugInPropertyRequest* r)
{
    // Talkback, its link and the modifiers are not tied to a bus, yet their requests must also
    // name an enabled one.
    if (!fDevice || r->bus >= fDevice->GetNumEnabledMixBusses())
        return false;
    // Talkback and listenback toggle while the option modifier is held; the link always toggles.
    auto toggle = [](Value* value)
    { value->SetPlugInHostValue(value->GetPlugInHostValue() == 1.0f ? 0.0f : 1.0f, 0); };
    // Only mute and fader edits move the user interface. A missing mute or fader refuses the
    // request, while a device without talkback or listenback still accepts theirs.
    switch (r->property)
    {
    case kBusMute:
    case kBusFader:
    {
        Value* value = GetBusValue(r->bus, r->property == kBusMute ? kMixMute : kMixFader);
        if (!value)
            return false;
        value->SetPlugInHostValue(static_cast<float>(r->value), GetMods());
        FollowEdit(false, 0, true, r->bus);
        return true;
    }
    case kBusTalkback:
    case kBusListenback:
        if (Value* value = GetDeviceValue(r->property == kBusTalkback ? kDeviceTalkback : kDeviceListenback))
        {
            // Tests a single bit, so modifiers 5 toggle and modifiers 3 do not. While toggling,
            // the value sent by the plug-in is ignored.
            if (GetMods() & kToggleModifier)
                toggle(value);
            else
                value->SetPlugInHostValue(static_cast<float>(r->value), 0);
        }
        return true;
    case kBusTalkbackLink:
        // The request's value is ignored: a link of exactly 1 becomes 0 and anything else becomes
        // 1.
        if (Value* value = GetDeviceValue(kDeviceTalkbackLink))
            toggle(value);
        return true;
    case kBusModifiers:
        // Stays in force for later edits until the plug-in sends another set, so releasing a key
        // has to be reported too.
        SetMods(r->value);
        return true;
    default:
        return false;
    }
}

void ControlSurfaceHost::SetActiveBus(unsigned long bus)
{
    if (!fDevice || bus >= fDevice->GetNumEnabledMixBusses())
        return;
    Value* active = GetDeviceValue(kDeviceActiveMix);
    if (!active)
        return;
    // Translates from the numbering of enabled mixes to that of all mixes: if only mixes 0 and 3
    // are enabled, bus 1 is mix 3.
    const auto mix = static_cast<float>(fDevice->GetMixFromEnabledMix(bus));
    // Selecting the mix that is already active sets nothing.
    if (active->GetPlugInHostValue() != mix)
        active->SetPlugInHostValue(mix, GetMods());
}
