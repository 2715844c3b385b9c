/*
 * Ordered text events tie these fakes together: the link, window manager, plug-in host, hub and
 * listener hold a reference to the same vector, so one comparison shows how calls to different
 * parts interleave, destructors included. The fixture puts factories into the process-wide
 * registry; when a DeviceListManager builds a controller, they make the fakes and hand them the
 * fixture's vector. Both factories and fakes therefore point back into the fixture, and a test
 * must destroy its device list before the fixture goes. The menu and title readers then turn the
 * offscreen Carbon state into plain values to compare.
 */
#pragma once
// The console core's stand-ins: a device link with given change flags and phones entries, parts
// that record what is done to them, a registry set up with them for chosen DevTypes (real models),
// readers of the offscreen menus and the title of the front window.
#include "FakeDiscovery.h"

#include "controller/DevTypeRegistry.h"
#include "controller/DeviceController.h"

#include "Base/CnslErrors.h"
#include "model/Device.h"
#include "model/DeviceFXModels.h"
#include "model/DeviceLegacy.h"
#include "model/PlugInHost.h"
#include "model/StandInCoreDevice.h"

#include "HalPlugIn/FireWireDevice.h"

#include "Carbon/CarbonBackend.h"
#include "Carbon/Menus.h"
#include "UI/OSMenuHandle.h"

#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the parts were asked to do, in order.
using Events = std::vector<std::string>;

class FakeLink : public StandInCoreDevice
{
public:
    // The link attaches itself to the model, which must outlive it because the destructor writes
    // to the model again.
    FakeLink(Events& events, DeviceInfo const& info, Device* model)
        : StandInCoreDevice(8, 8, 8, 8), fEvents(events), fModel(model)
    {
        fInfo = info;
        for (ChannelStripMap* m : {&fInputs, &fOutputs, &fHostInputs, &fHostOutputs})
            m->RefreshEnabledMaps();
        fModel->SetCoreDevice(this);
    }
    ~FakeLink() override
    {
        // Detaching comes first, so the model no longer points at this link by the time "~link" is
        // recorded.
        fModel->SetCoreDevice(nullptr);
        fEvents.push_back("~link");
    }
    void UpdateLevelMeters() override
    {
        fEvents.push_back("meters");
        // A plain int passes by handlers for std::exception; only catch (int) or catch (...) stops
        // it. The event is already recorded, so a failed call still shows in the order.
        if (fThrowMeters)
            throw 1;
    }
    void UpdateVardexState(bool) override
    {
        fEvents.push_back("state");
        if (fThrowState)
            throw CnslError(2, "x", 1);
    }
    void UpdateTalkbackState(bool) override { fEvents.push_back("talkback"); }
    void SetPhonesAssign(unsigned long id) override
    {
        fEvents.push_back("phones " + std::to_string(id));
        // Works like a radio group: with IDs 1, 2 and 3, assigning 2 leaves only the second entry
        // checked, and an ID that is not in the list unchecks them all.
        for (AssignInfo& a : fPhones)
            a.fChecked = a.fID == id;
    }
    bool GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info) override
    {
        // n counts from zero; false marks the end of the list and leaves info untouched.
        if (n >= fPhones.size())
            return false;
        info = fPhones[n];
        return true;
    }
    void CommitChanges(bool) override
    {
        // Calling an empty std::function would throw std::bad_function_call, so the hook is
        // optional.
        if (fOnCommit)
            fOnCommit();
    }
    // fScopeRecords records of 64 frames (left 0.5, right -0.5), then an empty queue.
    void GetScopeData(ScopePacket& packet) override
    {
        // With no records left the packet is not written at all, so fCount keeps the value the
        // caller put there.
        if (fScopeRecords == 0)
            return;
        --fScopeRecords;
        // The count is in bytes: 64 frames of 3-byte samples make 192. Only the first, most
        // significant byte of each sample is set, the other two keep what the caller had: 0x400000
        // / 0x800000 = 0.5, and 0xC00000 as a signed 24-bit number is -0x400000, hence -0.5.
        packet.fCount = 192;
        for (int i = 0; i < 64; ++i)
            packet.fLeft[3 * i] = 0x40, packet.fRight[3 * i] = 0xC0;
    }
    uint32_t GetConfigChanged() override { return fFlags; }
    // Bits accumulate until ClearConfigChanged; setting one never drops another.
    void SetConfigChanged(unsigned long bits) override { fFlags |= uint32_t(bits); }
    void ClearConfigChanged() override
    {
        fEvents.push_back("clear");
        // The gone bit survives the clear, so a link once marked as gone stays so for its
        // lifetime.
        fFlags &= kConfigChangedGone;
    }
    Events& fEvents;
    Device* fModel;
    uint32_t fFlags = 0;
    bool fThrowState = false;
    bool fThrowMeters = false;
    int fScopeRecords = 0;
    std::vector<AssignInfo> fPhones;
    std::function<void()> fOnCommit; // called for every commit of edits to the hardware
};

// The headless base still does the work; this class adds only the events.
class RecordingWindowManager : public HeadlessWindowManager
{
public:
    RecordingWindowManager(Events& events, DeviceControllerClient* c, Zorbine::RequestHandler* h, Device* m)
        : HeadlessWindowManager(c, h, m), fEvents(events)
    {
    }
    ~RecordingWindowManager() override { fEvents.push_back("~windows"); }
    void ReconnectAll() override
    {
        HeadlessWindowManager::ReconnectAll();
        // Recorded after the base has finished, so "reconnect" follows whatever the base's own
        // reconnecting put in the list.
        fEvents.push_back("reconnect");
    }
    Events& fEvents;
};

class RecordingPlugInHost : public PlugInHostPart
{
public:
    explicit RecordingPlugInHost(Events& events) : fEvents(events) {}
    ~RecordingPlugInHost() override { fEvents.push_back("~plug-ins"); }
    PlugInHost* GetModelHost() override { return &fHost; }
    void UpdatePlugInClients() override { fEvents.push_back("plug-in clients"); }
    void DoWork() override { fEvents.push_back("plug-in work"); }
    void ResetPlugIns() override { fEvents.push_back("reset plug-ins"); }
    void Enable(bool active) override { fEvents.push_back(active ? "enable" : "disable"); }
    void RebuildMenu() override {}
    unsigned long GetNumMenuBarMenus() override { return 1; }
    // The index is ignored because GetNumMenuBarMenus reports a single menu; raising that count
    // would hand out the same handle repeatedly.
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long) override { return fMenu; }
    // Claims command group 128 whatever the item, and HandleCommand uses the same test, so a
    // command it accepts is also reported as handled.
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override { return spec.group == 128; }
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override { return spec.group == 128; }
    Events& fEvents;
    PlugInHost fHost;
    Zorbine::OSMenuHandle fMenu = Zorbine::OSMenuHandle::CreateNewHierarchicalMenu();
};

// Parts does not install this hub; a test assigns it to the parts itself. GetHub returns null, so
// a test that needs a working controller takes the registry's default hub instead.
class RecordingHub : public AnalysisHubPart
{
public:
    explicit RecordingHub(Events& events) : fEvents(events) { fEvents.push_back("hub"); }
    ~RecordingHub() override { fEvents.push_back("~hub"); }
    KQEQAnalysisController* GetHub() override { return nullptr; }
    void SetAudioSource(long source) override { fEvents.push_back("source " + std::to_string(source)); }
    Events& fEvents;
};

// Also left out by Parts. The four set-up calls record one letter each, so the events read A, B,
// C, D only when the calls came in the order declared here.
class RecordingListener : public StreamListenerPart
{
public:
    explicit RecordingListener(Events& events) : fEvents(events) { fEvents.push_back("listener"); }
    ~RecordingListener() override { fEvents.push_back("~listener"); }
    StreamListener* GetListener() override { return nullptr; }
    void SetAudioProcessor(AnalysisHubPart*) override { fEvents.push_back("A"); }
    void SelectDevice(DeviceInfo const&) override { fEvents.push_back("B"); }
    void SelectDeviceInputsAccordingToScopeHostInIDs() override { fEvents.push_back("C"); }
    void Connect() override { fEvents.push_back("D"); }
    void SelectDeviceInputL(UString const& n, bool) override { fEvents.push_back("L " + n.utf8_str()); }
    void SelectDeviceInputR(UString const& n, bool) override { fEvents.push_back("R " + n.utf8_str()); }
    void StopListening() override { fEvents.push_back("stop listening"); }
    Events& fEvents;
};

// Registers the recording parts for DevTypes 2 (the Zozovoz2 model) and 10 (the Karvomk3 model);
// the registry's own defaults come back at the end of the test.
class ShellRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once, before anything is registered.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        DevTypeRegistry& r = DevTypeRegistry::Instance();
        r.Register(
            10, Parts([](DeviceInfo const& i) -> std::unique_ptr<Device> { return CreateDeviceFXModel(i); }));
        r.Register(2, Parts([](DeviceInfo const& i) -> std::unique_ptr<Device>
                            { return std::make_unique<DeviceZozovoz2>(i); }));
        // Set once for the registry rather than per DevType, so both models get the recording
        // host.
        r.SetPlugInHostFactory(
            [this](Zorbine::RequestHandler*, ZorbineMenuAdder*, Device*, DeviceControllerClient*)
            { return std::make_unique<RecordingPlugInHost>(fEvents); });
    }
    // The registered factories capture this fixture and must not outlive it. A derived fixture
    // destroys its device list before calling this, as the fakes' destructors still write to
    // fEvents.
    void TearDown() override { DevTypeRegistry::Instance().RegisterDefaults(); }

    // Returns the parts unregistered, so a derived fixture can replace single factories, such as
    // the link, before it registers them.
    DevTypeParts Parts(DevTypeParts::ModelFactory model)
    {
        DevTypeParts p;
        p.model = std::move(model);
        p.link = [this](DeviceControllerClient*, DeviceInfo const& info,
                        Device* m) -> std::unique_ptr<CoreDevice>
        {
            auto link = std::make_unique<FakeLink>(fEvents, info, m);
            // Copied when the link is made: fill the fixture's fPhones before creating the device
            // list. Later changes must go to the link's own copy.
            link->fPhones = fPhones;
            fLinks.push_back(link.get());
            return link;
        };
        p.windowManager = [this](DeviceControllerClient* c, Zorbine::RequestHandler* h,
                                 Device* m) -> std::unique_ptr<WindowManager>
        { return std::make_unique<RecordingWindowManager>(fEvents, c, h, m); };
        return p;
    }

    static DeviceInfo Info(DevType type, const char* name, const char* uid, uint32_t id = 1)
    {
        DeviceInfo info;
        info.fDevType = type;
        info.fDeviceName = UString(name, UString::kOneByteEncoding);
        info.fDeviceUID = UString(uid, UString::kOneByteEncoding);
        info.fDeviceID = id;
        return info;
    }

    // Being a member of the base fixture, it is destroyed after the members of derived fixtures,
    // so fakes they still own can record their end.
    Events fEvents;
    // Nothing removes an entry when its link is destroyed, so use a pointer only while the
    // controller that owns the link lives.
    std::vector<FakeLink*> fLinks; // every link made, in order (not owned)
    std::vector<AssignInfo> fPhones;
};

// One item of an offscreen menu as the user sees it.
struct MenuItemSeen
{
    std::string text;
    unsigned long command = 0; // group * 65536 + item
    char key = 0;
    int modifiers = 0; // shortcut modifiers besides the command key (1 shift, 2 option)
    bool checked = false;
    // Compares every field, so an unexpected shortcut or check mark fails a test even when text
    // and command match.
    bool operator==(MenuItemSeen const&) const = default;
};

// Lets a failed gtest comparison print the item readably; command 393221 appears as 6/5.
inline std::ostream& operator<<(std::ostream& os, MenuItemSeen const& m)
{
    return os << "{" << m.text << ", " << (m.command >> 16) << "/" << (m.command & 0xFFFF) << ", key "
              << (m.key != 0 ? std::string(1, m.key) : "none") << ", mods " << m.modifiers
              << (m.checked ? ", checked" : "") << "}";
}

inline std::vector<MenuItemSeen> Items(Zorbine::OSMenuHandle const& menu)
{
    std::vector<MenuItemSeen> out;
    MenuRef ref = menu.GetRawOSMenuRef();
    // The Menu Manager numbers items from 1.
    for (short i = 1; i <= short(menu.NumMenuItems()); ++i)
    {
        MenuItemSeen seen;
        CFStringRef text = nullptr;
        if (CopyMenuItemTextAsCFString(ref, i, &text) == noErr && text != nullptr)
        {
            char buf[256] = {};
            CFStringGetCString(text, buf, sizeof buf, kCFStringEncodingUTF8);
            seen.text = buf;
            // A Copy function hands over ownership, so the string is released here.
            CFRelease(text);
        }
        seen.command = menu.GetMenuItemCommandID(i);
        UInt16 key = 0;
        // False asks for the character rather than a virtual key code; without a shortcut the key
        // stays 0.
        GetMenuItemCommandKey(ref, i, false, &key);
        seen.key = char(key);
        UInt8 mods = 0;
        GetMenuItemModifiers(ref, i, &mods);
        // Shift and option together give 3; other modifier bits, such as control, are dropped.
        seen.modifiers = (mods & kMenuShiftModifier ? 1 : 0) | (mods & kMenuOptionModifier ? 2 : 0);
        UInt16 mark = 0;
        GetItemMark(ref, i, &mark);
        // Any mark character counts as checked, not just the tick.
        seen.checked = mark != 0;
        out.push_back(seen);
    }
    return out;
}

inline MenuItemSeen Item(const char* text, unsigned short group, unsigned short item, char key = 0,
                         int mods = 0, bool checked = false)
{
    // The unsigned long factor keeps large groups from overflowing int; group 6, item 5 gives 6 *
    // 65536 + 5 = 393221.
    return MenuItemSeen{text, group * 65536ul + item, key, mods, checked};
}
// A separator as Items reads it.
inline MenuItemSeen Separator()
{
    return MenuItemSeen{"-", 0, 0, 0, false};
}

// The title of the window the platform shows in front.
inline std::string FrontTitle()
{
    CFStringRef title = nullptr;
    // No readable title gives "(none)", which stays distinct from a window whose title is empty.
    if (CopyWindowTitleAsCFString(FrontWindow(), &title) != noErr || title == nullptr)
        return "(none)";
    char buffer[256] = {};
    CFStringGetCString(title, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(title);
    return buffer;
}
