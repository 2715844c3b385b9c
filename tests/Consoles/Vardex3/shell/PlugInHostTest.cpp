// The control-surface plug-in host against real plug-in bundles in temporary user and local
// folders: the recording test plug-in, and the surface plug-in itself.
#include "../ControllerClientStub.h"
#include "ShellRig.h"
#include "TestSurfacePlugIn.h"

#include "shell/ControlSurfaceHost.h"

#include "model/Value.h"

#include "CoreMIDI/CoreMIDI.h"
#include "SimSurfaces/SimMackie.h"

#include "BoundedWait.h"
#include "OwnXServer.h"
#include "ScratchDir.h"
#include "support/TestPaths.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace VardexPlugInApi;

namespace
{

// A plug-in is told apart by its factory UUID, not by its bundle's name or folder: two bundles
// carrying kTestFactory count as one plug-in, while one with kOtherFactory is looked at on its
// own.
constexpr const char* kTestFactory = "7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
constexpr const char* kOtherFactory = "0F1E2D3C-4B5A-4968-8776-655443322110";

// A controller that records what the host asks of it.
class StubController : public StubControllerClient
{
public:
    void MakeChannelVisible(unsigned long channel) override { fVisible.push_back(channel); }
    // The address of a member is handed out, so this controller has to outlive the host that was
    // given it. PlugInHostTest declares fController before fHost, and members are destroyed in
    // reverse order.
    Zorbine::OSMenuHandle* GetOSCClientsMenuRef() override { return &fOSCMenu; }

    std::vector<unsigned long> fVisible;
    Zorbine::OSMenuHandle fOSCMenu = Zorbine::OSMenuHandle::CreateNewHierarchicalMenu();
};

// Only the UID differs between the interfaces made here; type, name and ID stay the same. Two
// models with different UIDs therefore stand for two units of one product, which is what the test
// of the per-interface choice needs.
DeviceInfo Info(const char* uid)
{
    DeviceInfo info;
    info.fDevType = 2;
    info.fDeviceName = UString("Zozovoz2", UString::kOneByteEncoding);
    info.fDeviceUID = UString(uid, UString::kOneByteEncoding);
    info.fDeviceID = 1;
    return info;
}

// Gives each test a model with a fake link and empty plug-in folders, into which the test puts
// bundles before it calls Host(). The host looks for plug-ins while it is built, so a bundle added
// later needs a new host. Commands and requests then go to the host directly, and what reached the
// test plug-in is read back through StateOf while it is loaded, or through CallsOf from its log
// file. The host and the link point at the model, so a test that swaps the model lets go of the
// host first, then the link.
class PlugInHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        // The global options are read through static functions and so outlast any one host;
        // without this a test that switched one on would change the start of the next test in the
        // process.
        ControlSurfaceHost::ResetGlobalPrefs();
        // Folders of this test's own: the plug-ins, the choices stored and the loaded copies of a
        // bundle are kept by path, so a test sharing the process with another starts as fresh.
        ASSERT_FALSE(fScratch.Path().empty());
        const fs::path root(fScratch.Path());
        // The values are read before the setenv calls below replace them. A variable that was not
        // set keeps an empty optional, which TearDown tells apart from one set to an empty text.
        for (auto& [name, saved] : fSavedEnv)
            if (const char* value = std::getenv(name))
                saved = value;
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // The user's folder is found through XDG_DATA_HOME, the computer's through
        // ORVO_LOCAL_AUDIO_PLUGINS_DIR; the same last folder name is expected under both.
        fUser = root / "data/Audio/Plug-Ins/Orvo Control Surface";
        fLocalRoot = root / "local-plug-ins";
        fLocal = fLocalRoot / "Orvo Control Surface";
        setenv("ORVO_LOCAL_AUDIO_PLUGINS_DIR", fLocalRoot.c_str(), 1);
        fs::create_directories(fUser);
        fs::create_directories(fLocal);
        // The model comes first because the link is given a pointer to it.
        fModel = std::make_unique<DeviceZozovoz2>(Info("uid-1"));
        fLink = std::make_unique<FakeLink>(fEvents, Info("uid-1"), fModel.get());
    }
    void TearDown() override
    {
        // The host goes while the variables still name the scratch folder: unloading stores the
        // plug-in choices, and after the restoring below they would land in the configuration of
        // whoever runs the test.
        ResetHost();
        fLink.reset();
        unsetenv("ORVO_LOCAL_AUDIO_PLUGINS_DIR");
        // An empty optional means the variable did not exist before, so it is removed again rather
        // than set to an empty text.
        for (auto const& [name, saved] : fSavedEnv)
            if (saved)
                setenv(name, saved->c_str(), 1);
            else
                unsetenv(name);
    }

    // A bundle of the test plug-in in folder with the given Info.plist extras.
    fs::path MakeBundle(fs::path const& folder, std::string const& name, std::string const& factory,
                        std::string const& extras)
    {
        // The test plug-in is copied, not linked, so that each bundle has a binary of its own and
        // two bundles can be loaded, asked and logged separately.
        fs::path bundle = folder / (name + ".bundle");
        fs::create_directories(bundle / "Contents/Linux");
        fs::copy_file(testsupport::BuildPath(TEST_SURFACE_PLUGIN), bundle / "Contents/Linux/TestSurface",
                      fs::copy_options::overwrite_existing);
        std::ofstream(bundle / "Contents/PkgInfo") << "BNDL????";
        // CFBundleExecutable has to match the file name copied above. CFPlugInFactories maps the
        // factory's UUID to the function that creates an instance, and CFPlugInTypes lists that
        // factory under the plug-in type. The extras are further key and value pairs of the top
        // dictionary. The stream is a temporary, so the file is written out and closed at the end
        // of the statement, before a host can read it.
        std::ofstream(bundle / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>TestSurface</string>"
               "<key>CFPlugInFactories</key><dict><key>"
            << factory << "</key><string>CreateTestSurface</string></dict><key>CFPlugInTypes</key><dict>"
            << "<key>4355CF8D-B6D5-11D7-85B3-000A959C6214</key><array><string>" << factory
            << "</string></array></dict>" << extras << "</dict></plist>\n";
        return bundle;
    }
    // One key with its string for MakeBundle's extras; several are joined with +. Nothing is
    // escaped, so neither part may contain characters that XML reserves, such as < or &.
    static std::string Extra(const char* key, const char* value)
    {
        return std::string("<key>") + key + "</key><string>" + value + "</string>";
    }

    // The built surface plug-in's bundle in the computer's folder, but for its setup application.
    void LinkSulvaneWithoutSetupApplication()
    {
        const fs::path built(testsupport::BuildPath(SULVANE_BUNDLE));
        const fs::path contents = fLocal / "Sulvane.bundle/Contents";
        fs::create_directories(contents);
        // Contents is a real folder and only its parts are links. A link to the whole bundle would
        // bring the MacOS folder, and with it the setup application, along.
        for (const char* part : {"Info.plist", "PkgInfo", "Linux"})
            fs::create_symlink(built / "Contents" / part, contents / part);
    }

    // The recording state of the copy of the test plug-in loaded from bundle.
    static TestSurfaceState* StateOf(fs::path const& bundle)
    {
        CFURLRef url =
            CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(bundle.c_str()),
                                                    static_cast<CFIndex>(bundle.string().size()), true);
        // Loaded bundles are kept by path, so this gives the copy the host has loaded, with the
        // host's own state in it, and not a second one.
        CFBundleRef b = CFBundleCreate(nullptr, url);
        CFRelease(url);
        // Asking for a function pointer would load the code if it were not loaded yet. The check
        // before it keeps this a pure question, so that a null result means that the host has not
        // loaded this copy or has let it go.
        auto fn = reinterpret_cast<TestSurfaceStateFunction>(
            b && CFBundleIsExecutableLoaded(b)
                ? CFBundleGetFunctionPointerForName(b, CFSTR("TestSurfaceStateOf"))
                : nullptr);
        if (b)
            CFRelease(b);
        // The state lives in the plug-in's code, so the pointer holds only while the host keeps
        // the bundle loaded; fetch it anew after ResetHost or Host().
        return fn ? fn() : nullptr;
    }

    // Every call the copy of the test plug-in in bundle received, also after it was unloaded.
    static std::vector<std::string> CallsOf(fs::path const& bundle)
    {
        // The log is a file in the bundle and so can be read when the code is gone and StateOf
        // gives null. A plug-in that was never called has no file, which gives an empty list.
        std::vector<std::string> calls;
        std::ifstream in(bundle / "calls.log");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    // Replaces the host, as at a new start of the program. The old one is ended first: make_unique
    // alone would build the new host while the old one still lived, before the old one had stored
    // its choices. The model is told of the new host last, since values report their changes to
    // it.
    ControlSurfaceHost& Host()
    {
        ResetHost();
        fHost = std::make_unique<ControlSurfaceHost>(nullptr, nullptr, fModel.get(), &fController);
        fModel->SetPlugInHost(fHost.get());
        return *fHost;
    }
    // The model's pointer is cleared before the host is destroyed, or it would be left dangling.
    // Without a host the model is not touched, so this may be called repeatedly and also when
    // SetUp ended before a model was made.
    void ResetHost()
    {
        if (fHost)
            fModel->SetPlugInHost(nullptr);
        fHost.reset();
    }

    // The numbers left out are 0, so the shortest form asks about the first channel of the first
    // bus. The host writes its answer into the request, so one that is to be used twice has to be
    // copied.
    VardexPlugInPropertyRequest Request(uint32_t kind, uint32_t property, uint32_t bus = 0,
                                        uint32_t channel = 0, uint32_t value = 0)
    {
        auto r = ZeroedRequest<VardexPlugInPropertyRequest>();
        r.kind = kind;
        r.property = property;
        r.bus = bus;
        r.channel = channel;
        r.value = value;
        return r;
    }

    // Declared first and so destroyed last: the folders are still there while the host and its
    // plug-ins go.
    testsupport::ScratchDir fScratch{"orvo-plugin-host"};
    std::vector<std::pair<const char*, std::optional<std::string>>> fSavedEnv = {{"XDG_DATA_HOME", {}},
                                                                                 {"XDG_CONFIG_HOME", {}}};
    fs::path fUser, fLocalRoot, fLocal;
    Events fEvents;
    // The order of these members matters at destruction: the host goes first, then the controller
    // and the link, and last the model they refer to.
    std::unique_ptr<Device> fModel;
    std::unique_ptr<FakeLink> fLink;
    StubController fController;
    std::unique_ptr<ControlSurfaceHost> fHost;
};

TEST_F(PlugInHostTest, PlugInsAreFoundUserFolderFirstOnceEachAndOnlyOfVersionOne)
{
    // Both bundles are named Mine and share a factory, but carry different names inside, so the
    // client's name shows which of the two was taken.
    const fs::path user = MakeBundle(fUser, "Mine", kTestFactory, Extra("TestName", "Surface A"));
    const fs::path local = MakeBundle(fLocal, "Mine", kTestFactory, Extra("TestName", "Surface B"));
    const fs::path newer =
        MakeBundle(fLocal, "Newer", kOtherFactory, Extra("TestName", "Newer") + Extra("TestVersion", "2"));
    // Thrower fails while it is created and Shaky when asked its version. Neither exception may
    // get out of the host's constructor or keep it from finding the other bundles.
    MakeBundle(fLocal, "Thrower", "11111111-2222-4333-8444-555555555555", Extra("TestThrow", "create"));
    const fs::path shaky =
        MakeBundle(fLocal, "Shaky", "66666666-2222-4333-8444-555555555555", Extra("TestThrow", "version"));
    // A folder without an Info.plist has to be passed over.
    fs::create_directories(fLocal / "NotABundle/Contents");

    ControlSurfaceHost& host = Host();
    // Five bundles and one plain folder come down to one client: the second Mine is a duplicate,
    // Newer has version 2, two throw, and NotABundle is no bundle.
    ASSERT_EQ(host.GetClients().size(), 1u);
    EXPECT_STREQ(host.GetClients()[0].name, "Surface A") << "the user's copy wins";
    EXPECT_FALSE(host.GetClients()[0].enabled) << "a new plug-in starts disabled";
    EXPECT_EQ(StateOf(local), nullptr) << "the local copy of the same factory is never loaded";

    // The log file is read because the code may be unloaded by now. The first release does not
    // destroy the instance, as the version is still asked after it: the host holds a second
    // reference by then, and giving up that one ends the plug-in.
    EXPECT_EQ(CallsOf(newer),
              (std::vector<std::string>{"create", "release", "version", "release", "destroyed"}))
        << "asked its version, released, and called no more";
    EXPECT_EQ(CallsOf(shaky),
              (std::vector<std::string>{"create", "release", "version", "release", "destroyed"}))
        << "a plug-in that throws is dropped";
    // The copy that is kept shows the same first three calls but no second release. It is asked
    // two properties and gets no "add host", since it starts disabled.
    EXPECT_EQ(StateOf(user)->log,
              (std::vector<std::string>{"create", "release", "version", "get 4/1", "get 4/2"}));
}

TEST_F(PlugInHostTest, EnablingAttachesAtOnceAndIsRememberedPerInterface)
{
    const fs::path bundle =
        MakeBundle(fUser, "Mine", kTestFactory, Extra("TestName", "Mine") + Extra("TestConfigurable", "yes"));
    {
        ControlSurfaceHost& host = Host();
        std::vector<MenuItemSeen> items = Items(host.GetNthMenuBarMenu(0));
        // Two global options, one entry for the plug-in found, and the TouchOSC entry.
        ASSERT_EQ(items.size(), 4u);
        // A menu command packs its group into the upper 16 bits and its item into the lower: 10 <<
        // 16 | 1 is 655361, which HandleCommand takes as {10, 1}.
        EXPECT_EQ(items[0],
                  (MenuItemSeen{"Application Follows Control Surface", 10u << 16 | 1, 0, 0, false}));
        EXPECT_EQ(items[1],
                  (MenuItemSeen{"Share Surfaces with Other Applications", 10u << 16 | 2, 0, 0, false}));
        EXPECT_EQ(items[2].text, "Mine");
        EXPECT_EQ(items[3].text, "TouchOSC Devices");
        ASSERT_EQ(host.GetMenuMap().size(), 1u);
        std::vector<MenuItemSeen> sub = Items(host.GetMenuMap()[0].menu);
        ASSERT_EQ(sub.size(), 2u);
        // The first plug-in has group 128 and a second one would have 129. Item 3 switches it on
        // or off and item 4 configures it, so 128 << 16 | 3 is 8388611.
        EXPECT_EQ(sub[0], (MenuItemSeen{"Enabled", 128u << 16 | 3, 0, 0, false}));
        EXPECT_EQ(sub[1], (MenuItemSeen{"Configure...", 128u << 16 | 4, 0, 0, false}));

        EXPECT_FALSE(host.CanHandle({160, 3})) << "group 160 is beyond the plug-in groups";
        EXPECT_FALSE(host.HandleCommand({129, 3})) << "no second plug-in";
        // Item 3 is a toggle: the same command sent again would disable the plug-in.
        ASSERT_TRUE(host.HandleCommand({128, 3}));
        EXPECT_EQ(StateOf(bundle)->log.back(), "get 4/2") << "the menu was rebuilt";
        EXPECT_TRUE(Items(host.GetMenuMap()[0].menu)[0].checked);
        ASSERT_TRUE(host.HandleCommand({128, 4}));
        // The whole log is searched, because only the arrival of the configure request matters
        // here and not its place among the other calls.
        EXPECT_NE(std::find(StateOf(bundle)->log.begin(), StateOf(bundle)->log.end(), "set 8/2"),
                  StateOf(bundle)->log.end());
        // Sharing is switched on for the steps below, in which going to the background detaches
        // the plug-in.
        ASSERT_TRUE(host.HandleCommand({10, 2}));
        EXPECT_TRUE(ControlSurfaceHost::ShouldDisableInBackground());

        // Sharing on: the background detaches, the foreground attaches again.
        StateOf(bundle)->log.clear();
        // The second call repeats a state already reached and must not detach again: off, off, on
        // leaves two entries in the log, not three.
        host.Enable(false);
        host.Enable(false);
        host.Enable(true);
        EXPECT_EQ(StateOf(bundle)->log, (std::vector<std::string>{"remove host", "add host"}));
    }
    ResetHost(); // unloading saves the choice
    EXPECT_EQ(StateOf(bundle), nullptr) << "the plug-in was released and its bundle let go";

    // The same UID as before, so the new host finds the choice that the old one stored when it
    // ended.
    ControlSurfaceHost& again = Host();
    ASSERT_EQ(again.GetClients().size(), 1u);
    EXPECT_TRUE(again.GetClients()[0].enabled);
    EXPECT_EQ(StateOf(bundle)->log.back(), "get 4/2");
    EXPECT_NE(std::find(StateOf(bundle)->log.begin(), StateOf(bundle)->log.end(), "add host"),
              StateOf(bundle)->log.end())
        << "a remembered plug-in is attached when the host is made";
    EXPECT_TRUE(ControlSurfaceHost::ShouldDisableInBackground()) << "the global option was stored";

    // Another interface has its own choice.
    ResetHost();
    // The link goes before the model is replaced, because it holds a pointer to the old one; the
    // host was already ended above.
    fLink.reset();
    fModel = std::make_unique<DeviceZozovoz2>(Info("uid-2"));
    fLink = std::make_unique<FakeLink>(fEvents, Info("uid-2"), fModel.get());
    EXPECT_FALSE(Host().GetClients()[0].enabled);
}

TEST_F(PlugInHostTest, RequestsAreAnsweredWithinTheDevicesRanges)
{
    ControlSurfaceHost& host = Host();
    // The limits are taken from the model, so the cases below sit exactly at the edge: with N
    // buses, N - 1 is the last one answered and N the first one refused.
    const uint32_t buses = static_cast<uint32_t>(fModel->GetNumEnabledMixBusses());
    const uint32_t strips = static_cast<uint32_t>(fModel->GetNumInputChannelStrips());
    ASSERT_GT(buses, 0u);
    ASSERT_GT(strips, 0u);

    auto count = Request(kVardexChannelProperty, kChannelCount, buses + 5);
    ASSERT_TRUE(host.GetVardexProperty(&count)) << "the channel count is answered for any bus";
    EXPECT_EQ(count.value, strips);
    auto busCount = Request(kVardexBusProperty, kBusCount, 999);
    ASSERT_TRUE(host.GetVardexProperty(&busCount));
    EXPECT_EQ(busCount.value, buses);

    // This model's first input has a boost (4) and an input level (8) beside the fixed 0xF0.
    auto caps = Request(kVardexChannelProperty, kChannelCapabilities);
    ASSERT_TRUE(host.GetVardexProperty(&caps));
    // 0xF0 with 4 and 8 added gives 0xFC.
    EXPECT_EQ(caps.value, 0xFCu);

    // Each case is first read and then, unless refusesChange is false, also written, and the write
    // has to be refused. The two rows that say false leave writing unchecked: the fader is a valid
    // target, and the talkback can be set though it cannot be read.
    struct Case
    {
        const char* name;
        VardexPlugInPropertyRequest request;
        bool answered;
        bool refusesChange = true;
    } const cases[] = {
        {"fader on the last bus", Request(kVardexChannelProperty, kChannelFader, buses - 1, 0), true, false},
        {"fader beyond the buses", Request(kVardexChannelProperty, kChannelFader, buses, 0), false},
        {"trim beyond the buses", Request(kVardexChannelProperty, kChannelTrim, buses, 0), false},
        {"channel beyond the strips", Request(kVardexChannelProperty, kChannelMute, 0, strips), false},
        {"bus mute beyond the buses", Request(kVardexBusProperty, kBusMute, buses), false},
        {"unknown kind", Request(16, 1), false},
        {"unknown bus property", Request(kVardexBusProperty, 32), false},
        {"talkback is set but never read", Request(kVardexBusProperty, kBusTalkback), false, false},
    };
    for (Case const& c : cases)
    {
        // A copy for reading and a fresh one for writing: the cases are const, and an answer
        // written into the first copy must not reach the second request.
        auto r = c.request;
        EXPECT_EQ(host.GetVardexProperty(&r), c.answered) << c.name;
        auto s = c.request;
        s.value = 1;
        if (c.refusesChange)
        {
            EXPECT_FALSE(host.SetVardexProperty(&s)) << c.name;
        }
    }

    // The interface name, one byte per character, within 63.
    auto name = Request(kVardexBusProperty, kBusDeviceName);
    ASSERT_TRUE(host.GetVardexProperty(&name));
    EXPECT_STREQ(name.text, "Zozovoz2");
    auto modifiers = Request(kVardexBusProperty, kBusModifiers, 0, 0, 4);
    EXPECT_TRUE(host.SetVardexProperty(&modifiers));
    EXPECT_EQ(host.GetMods(), 4ul);
}

// The capability mask is 0xF0 with a bit for each control the first input has: 2 trim, 8 pad or
// input level, 4 boost, 0x1000 phase invert.
TEST_F(PlugInHostTest, TheCapabilityMaskNamesTheFirstInputsControls)
{
    // Each row makes another device type, hence the function that returns the base class. The
    // masks add up as 0xF0 + 4 + 8 = 0xFC, 0xF0 + 2 + 8 = 0xFA and 0x1000 + 0xF0 + 2 = 0x10F2.
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<Device>(DeviceInfo const&)> make;
        uint32_t mask;
    } cases[] = {
        {"boost and input level", [](DeviceInfo const& i) { return std::make_unique<DeviceZozovoz2>(i); },
         0xFC},
        {"trim and pad", [](DeviceInfo const& i) { return std::make_unique<DeviceMolvan>(i); }, 0xFA},
        {"trim and phase invert", [](DeviceInfo const& i) { return std::make_unique<DevicePexar>(i); },
         0x10F2},
        {"none", [](DeviceInfo const& i) { return std::make_unique<DeviceBriskoHD>(i); }, 0xF0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Host, link, model: the assignment to fModel destroys the previous device, so whatever
        // points at it has to be gone before.
        ResetHost();
        fLink.reset();
        fModel = c.make(Info("uid-caps"));
        fLink = std::make_unique<FakeLink>(fEvents, Info("uid-caps"), fModel.get());
        ControlSurfaceHost& host = Host();
        auto caps = Request(kVardexChannelProperty, kChannelCapabilities);
        ASSERT_TRUE(host.GetVardexProperty(&caps));
        EXPECT_EQ(caps.value, c.mask);
    }
}

TEST_F(PlugInHostTest, SelectingABusIsFollowedOnlyWithinTheEnabledMixes)
{
    ControlSurfaceHost& host = Host();
    Value* active = host.GetDeviceValue(1);
    ASSERT_TRUE(active);
    const uint32_t buses = static_cast<uint32_t>(fModel->GetNumEnabledMixBusses());
    // The test selects bus 1, which exists only with at least two enabled mixes.
    ASSERT_GE(buses, 2u);
    // Following is off at the start, since SetUp resets the global options, so this one command
    // switches it on.
    ASSERT_TRUE(host.HandleCommand({10, 1}));
    ASSERT_TRUE(ControlSurfaceHost::ShouldPlugInsUpdateUI());
    auto select = Request(kVardexCommand, kCommandSelectBus, 1);
    // The result says whether an edit was made that has to be sent to the hardware, not whether
    // the request was carried out: false is returned here although the selection takes effect, as
    // the next check shows.
    EXPECT_FALSE(host.SetVardexProperty(&select)) << "a selection is no edit";
    // The request counts enabled mixes only, while the value holds the device's own mix number;
    // the two differ when an earlier mix is disabled.
    EXPECT_EQ(active->GetPlugInHostValue(), static_cast<float>(fModel->GetMixFromEnabledMix(1)));
    auto beyond = Request(kVardexCommand, kCommandSelectBus, buses + 3);
    // The result is left unchecked; what counts is that the value still holds the earlier
    // selection.
    host.SetVardexProperty(&beyond);
    EXPECT_EQ(active->GetPlugInHostValue(), static_cast<float>(fModel->GetMixFromEnabledMix(1)))
        << "a bus beyond the enabled mixes selects nothing";
}

TEST_F(PlugInHostTest, NoticesAreDeliveredOncePerTickAndNoticesMadeMeanwhileWaitForTheNext)
{
    const fs::path bundle = MakeBundle(fUser, "Mine", kTestFactory, Extra("TestName", "Mine"));
    ControlSurfaceHost& host = Host();
    // With no plug-in enabled the queue is still emptied.
    Value* fader = host.GetBusInputChannelValue(0, 0, 9);
    ASSERT_TRUE(fader);
    // A change made through the plug-in side queues a notice; nothing is delivered before
    // UpdatePlugInClients.
    fader->SetPlugInHostValue(1000, 0);
    ASSERT_FALSE(host.GetNotices().empty());
    host.UpdatePlugInClients();
    EXPECT_TRUE(host.GetNotices().empty());

    ASSERT_TRUE(host.HandleCommand({128, 3}));
    TestSurfaceState* state = StateOf(bundle);
    // The plug-in answers every notice with an edit of the bus mute, which queues a notice itself.
    state->noticeRequests = {Request(kVardexBusProperty, kBusMute, 0, 0, 1)};
    fader->SetPlugInHostValue(2000, 0);
    // The count is taken before the delivery, which empties the queue.
    const size_t queued = host.GetNotices().size();
    ASSERT_GE(queued, 1u);
    host.UpdatePlugInClients();
    EXPECT_EQ(state->notices.size(), queued) << "only what was queued when delivery began";
    EXPECT_FALSE(host.GetNotices().empty()) << "the plug-in's own edit waits for the next tick";
    // The cast compares the pointer as a plug-in sees it, through the interface class, whose
    // address within the host may differ from the host's own.
    EXPECT_EQ(state->notices.front().host, static_cast<VardexPlugInHost*>(&host));
    EXPECT_EQ(state->notices.front().reserved, 0u);

    // Without its answers the plug-in adds nothing new, so this tick delivers what the last one
    // left over and the queue runs dry.
    state->noticeRequests.clear();
    state->notices.clear();
    host.UpdatePlugInClients();
    EXPECT_GE(state->notices.size(), 1u);
    EXPECT_TRUE(host.GetNotices().empty());

    // A plug-in that throws ends the tick's delivery; the queue is emptied all the same.
    state->throwOnNotice = true;
    // Two changes are queued, but the plug-in throws at the first notice: one is recorded, and the
    // rest are dropped instead of being tried again at the next tick.
    fader->SetPlugInHostValue(3000, 0);
    fader->SetPlugInHostValue(4000, 0);
    state->notices.clear();
    host.UpdatePlugInClients();
    EXPECT_EQ(state->notices.size(), 1u);
    EXPECT_TRUE(host.GetNotices().empty());
}

TEST_F(PlugInHostTest, EditsOfOneTickReachTheHardwareOnce)
{
    const fs::path bundle = MakeBundle(fUser, "Mine", kTestFactory, Extra("TestName", "Mine"));
    ControlSurfaceHost& host = Host();
    ASSERT_TRUE(host.HandleCommand({128, 3}));
    TestSurfaceState* state = StateOf(bundle);
    // Two edits on different channels in one piece of work: both are reported to the plug-in as
    // sent, but the link commits once for the two together.
    state->workRequests = {Request(kVardexChannelProperty, kChannelFader, 0, 0, 100),
                           Request(kVardexChannelProperty, kChannelFader, 0, 1, 200)};
    int commits = 0;
    fLink->fOnCommit = [&] { ++commits; };
    host.DoWork();
    EXPECT_EQ(std::count(state->log.begin(), state->log.end(), "sent done"), 2);
    EXPECT_EQ(commits, 1);
    // The plug-in would make the same edits again at each DoWork as long as the list is filled.
    state->workRequests.clear();
    host.DoWork();
    EXPECT_EQ(commits, 1) << "no edit, nothing sent";
}

TEST_F(PlugInHostTest, TheSurfacePlugInLoadsAndServesTheHostWithASurfaceConnected)
{
    // The built surface plug-in, in the computer's folder, without the setup application (which
    // would run on after the test, having no window system to close it).
    LinkSulvaneWithoutSetupApplication();
    MIDIDeviceRef surface = 0;
    // The surface is an external device, which has no endpoints of its own in use here; it is
    // reached through a port of the interface made below.
    MIDIExternalDeviceCreate(CFSTR("MCU"), CFSTR("Mackie"), CFSTR("Mackie Control"), &surface);
    MIDIDeviceRef port = 0;
    MIDIDeviceCreate(nullptr, CFSTR("Interface"), CFSTR("Acme"), CFSTR("MIDI 1x1"), &port);
    MIDIEntityRef entity = 0;
    MIDIDeviceAddEntity(port, CFSTR("Port 1"), true, 1, 1, &entity);
    SInt32 surfaceID = 0;
    MIDIObjectGetIntegerProperty(surface, kMIDIPropertyUniqueID, &surfaceID);
    // The cable is described by storing the surface's unique ID at the port's endpoints, once for
    // each direction. The plug-in both listens to the surface and draws on it, so source and
    // destination are both set.
    MIDIObjectSetIntegerProperty(MIDIEntityGetSource(entity, 0), kMIDIPropertyConnectionUniqueID, surfaceID);
    MIDIObjectSetIntegerProperty(MIDIEntityGetDestination(entity, 0), kMIDIPropertyConnectionUniqueID,
                                 surfaceID);
    MIDISetupAddExternalDevice(surface);
    MIDISetupAddDevice(port);

    // The host is made after the MIDI setup is complete, so the plug-in finds the surface already
    // connected.
    ControlSurfaceHost& host = Host();
    ASSERT_EQ(host.GetClients().size(), 1u);
    EXPECT_STREQ(host.GetClients()[0].name, "Vardex Control Surfaces");
    EXPECT_TRUE(host.IsPlugInConfigurable(host.GetClients()[0].interface));
    ASSERT_TRUE(host.HandleCommand({128, 3}));
    for (int tick = 0; tick < 3; ++tick)
    {
        host.UpdatePlugInClients();
        host.DoWork();
    }
    // Discovery gave the surface its group properties.
    SInt32 group = -1;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(surface, CFSTR("com_orvo_vardex_control_surface_groupid"), &group),
              noErr);
    EXPECT_EQ(group, 0);
    host.ResetPlugIns();
    // Configuring opens the setup application inside the bundle the plug-in was loaded from.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host.HandleCommand({128, 4}));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.substr(0, said.find('\n')),
              "filepatch " + (fLocal / "Sulvane.bundle/Contents/MacOS/Brannock.app").string());
    EXPECT_NE(said.find("error "), std::string::npos);
    ASSERT_TRUE(host.HandleCommand({128, 3}));
    ResetHost();
    MIDIDeviceDispose(port);
    MIDIDeviceDispose(surface);
}

TEST_F(PlugInHostTest, TheRunningConsolePicksUpANewGroupAtTheNextRescan)
{
    LinkSulvaneWithoutSetupApplication();
    simsurfaces::SimMackie first("MCU", 7101, 7201), second("XT", 7102, 7202, true);
    for (auto* s : {&first, &second})
    {
        // Both surfaces start in group 0, the first at position 0 and the extender at 1, so the
        // extender shows the channels that follow those of the first.
        MIDIObjectSetIntegerProperty(s->Device(), CFSTR("com_orvo_vardex_control_surface_groupid"), 0);
        MIDIObjectSetIntegerProperty(s->Device(), CFSTR("com_orvo_vardex_control_surface_grouppos"),
                                     s == &first ? 0 : 1);
    }
    ControlSurfaceHost& host = Host();
    ASSERT_TRUE(host.HandleCommand({128, 3}));
    host.UpdatePlugInClients();
    host.DoWork();
    // The first drawing has to be over before the messages are cleared below, or a late one could
    // be mixed up with those of the rebuild.
    ASSERT_TRUE(second.Sync()) << "the first refresh to reach the extender";
    ASSERT_GT(second.MessageCount(), 0u) << "the group of both surfaces drew the extender";

    // The setup application puts the extender into a group of its own; the console keeps ticking
    // (30 times a second) and the plug-in's next rescan, at most 300 ticks of 1/60 s away, rebuilds
    // the groups: the old group blanks the extender's display before the new one draws it.
    second.ClearMessages();
    // Only the group changes and the position stays 1; being alone in its group, the extender
    // still counts as its first surface.
    MIDIObjectSetIntegerProperty(second.Device(), CFSTR("com_orvo_vardex_control_surface_groupid"), 1);
    // The text has to match the form Hex gives: two digits to a byte, one space between bytes and
    // none at the end. It is a system exclusive message of 63 bytes: 7 at the front, 55 spaces
    // (hexadecimal 20) and the closing F7.
    const std::string blank = std::string("F0 00 00 66 15 12 00 ") +
                              []
    {
        std::string spaces;
        for (int i = 0; i < 55; ++i)
            spaces += "20 ";
        return spaces;
    }() + "F7";
    // The condition itself drives the console, one tick of work and a pause of 33 ms at each call.
    // The longest wait for a rescan, 300 / 60 = 5 s, is thus about 150 calls.
    testsupport::SpinUntil(
        [&]
        {
            host.DoWork();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            // All messages since the clearing are searched, not only the newest, because the new
            // group's drawing may already have followed the blanking.
            for (auto const& m : second.Messages())
                if (simsurfaces::Hex(m) == blank)
                    return true;
            return false;
        },
        testsupport::kGuardMs, "the extender to be blanked by the rebuild of the groups");
    // Each is the first surface of its group now: both show the first bank of channels.
    testsupport::SpinUntil(
        [&]
        {
            host.DoWork();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            // Both surfaces are synced before their displays are compared, so that neither is read
            // with messages still on the way.
            return second.Sync() && first.Sync() && second.Lcd(1) == first.Lcd(1);
        },
        testsupport::kGuardMs, "both surfaces to show the same channels");
    // The group set by hand has to survive the rebuild; the plug-in must not write its old
    // grouping back.
    SInt32 group = -1;
    MIDIObjectGetIntegerProperty(second.Device(), CFSTR("com_orvo_vardex_control_surface_groupid"), &group);
    EXPECT_EQ(group, 1);
    ASSERT_TRUE(host.HandleCommand({128, 3}));
    ResetHost();
}

// The setup application on an X server of the test's own with a window manager (which closes a
// window as a person does, asking its program), started by the console's Configure... through the
// surface plug-in; found by its program and this test's own configuration folder in its
// environment, since it is started detached and is nobody's child.
class ConfigureOnDisplay : public PlugInHostTest
{
protected:
    void SetUp() override
    {
        if (!testsupport::OwnXServer::Available() || std::system("command -v openbox >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs Xvfb, xdotool, ImageMagick and openbox (scripts/deps.sh installs them)";
        // The display is there before the window manager is started, which is given no display by
        // argument and takes it from the environment it inherits.
        fDisplay = std::make_unique<testsupport::OwnXServer>();
        ASSERT_EQ(fDisplay->Failure(), "");
        PlugInHostTest::SetUp();
        fWindowManager = fork();
        if (fWindowManager == 0)
        {
            // execlp returns only if it failed. _exit then ends the child at once, without running
            // the test program's exit handlers or writing its buffered output a second time.
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(fWindowManager, 0);
        // A window manager that follows the desktop standard sets this property on the root window
        // once it is running. Activating or closing a window before that would have no effect.
        ASSERT_TRUE(WaitFor(
            [] {
                return Run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                       std::string::npos;
            },
            std::chrono::seconds(30)))
            << "openbox did not start managing the display";
    }
    void TearDown() override
    {
        // The applications are looked for before the base class restores the environment, since
        // they are recognised by the XDG_CONFIG_HOME that is set now.
        for (pid_t p : SetupApplications())
            kill(p, SIGKILL);
        // The check matters: fWindowManager is -1 until the fork, and kill with -1 would signal
        // every process the user may signal.
        if (fWindowManager > 0)
        {
            kill(fWindowManager, SIGTERM);
            // Collects the ended child, so that it does not stay behind as a zombie for the rest
            // of the test program.
            waitpid(fWindowManager, nullptr, 0);
        }
        PlugInHostTest::TearDown();
        // The display goes last, after the programs that have windows on it.
        fDisplay.reset();
    }
    static std::string Run(const std::string& command) { return testsupport::OwnXServer::Output(command); }
    // Polls the condition every 50 ms until it holds (true) or the time is over (false).
    template <class Condition> static bool WaitFor(Condition&& done, std::chrono::milliseconds limit)
    {
        // The steady clock is not moved by changes of the system time. The condition is tried
        // before the deadline is looked at, so it is tested at least once, even with a limit of
        // zero.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    static std::string FileText(const std::string& path)
    {
        // Read to the end of the stream and not by size, because files in /proc report a size of
        // 0. A file that cannot be opened, such as that of a process that has just ended, gives an
        // empty text.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The running (not ended) setup applications whose environment names this test's configuration
    // folder.
    std::vector<pid_t> SetupApplications() const
    {
        std::vector<pid_t> found;
        const std::string mine = std::string("XDG_CONFIG_HOME=") + std::getenv("XDG_CONFIG_HOME");
        DIR* proc = opendir("/proc");
        if (!proc)
            return found;
        while (dirent* e = readdir(proc))
        {
            // Names that are not numbers, such as "self", come out as 0 and are passed over.
            const pid_t pid = pid_t(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            const std::string base = std::string("/proc/") + e->d_name;
            const std::string stat = FileText(base + "/stat");
            // The name in parentheses, then the state: an ended process not yet collected is Z.
            const size_t close = stat.rfind(')');
            if (stat.find("(Brannock)") == std::string::npos || close == std::string::npos ||
                stat.compare(close + 1, 3, " Z ") == 0)
                continue;
            std::string environment = FileText(base + "/environ");
            // The entries are separated by zero bytes. Turned into lines, with a line break added
            // at both ends, an entry matches only as a whole: a folder ending in /config does not
            // match one ending in /config2.
            std::replace(environment.begin(), environment.end(), '\0', '\n');
            if (("\n" + environment + "\n").find("\n" + mine + "\n") != std::string::npos)
                found.push_back(pid);
        }
        closedir(proc);
        return found;
    }
    static std::string WaitForWindow(const std::string& search)
    {
        std::string id;
        WaitFor(
            [&]
            {
                // The search may list several windows, of which the last is taken; while there is
                // none the output is empty and the wait goes on. After 30 s the empty text is
                // returned, which callers have to check.
                id = Run("xdotool search --onlyvisible " + search + " 2>/dev/null | tail -1");
                return !id.empty();
            },
            std::chrono::seconds(30));
        return id;
    }

    std::unique_ptr<testsupport::OwnXServer> fDisplay;
    pid_t fWindowManager = -1;
};

TEST_F(ConfigureOnDisplay, ConfigureOpensTheSetupApplicationsWindowAndClosingItLeavesNoProcess)
{
    // The built surface plug-in with its setup application, in the computer's folder.
    const fs::path built(testsupport::BuildPath(SULVANE_BUNDLE));
    const fs::path contents = fLocal / "Sulvane.bundle/Contents";
    fs::create_directories(contents);
    // Unlike LinkSulvaneWithoutSetupApplication this links the MacOS folder too, so the
    // application can really be started.
    for (const char* part : {"Info.plist", "PkgInfo", "Linux", "MacOS"})
        fs::create_symlink(built / "Contents" / part, contents / part);
    ControlSurfaceHost& host = Host();
    ASSERT_EQ(host.GetClients().size(), 1u);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host.HandleCommand({128, 4})) << "Control Surfaces > Configure...";
    testing::internal::GetCapturedStdout();

    std::vector<pid_t> started;
    // The condition also stores what it found, so started holds the list of the successful try.
    ASSERT_TRUE(WaitFor([&] { return !(started = SetupApplications()).empty(); }, std::chrono::seconds(30)))
        << "no setup application was started";
    ASSERT_EQ(started.size(), 1u);
    // No surface is reachable from its process: its alert first; No opens its window.
    const std::string alert = WaitForWindow("--pid " + std::to_string(started[0]));
    ASSERT_FALSE(alert.empty()) << "no alert window of the setup application on the display";
    // The point is counted from the alert's own corner and not the screen's, so it holds wherever
    // the window manager put the alert, but it has to follow any change of the alert's layout.
    Run("xdotool mousemove --window " + alert + " 90 128 click 1");
    // Searched by its exact title, anchored at both ends, so that the alert of the same process is
    // not taken for it.
    const std::string window = WaitForWindow("--name '^Control Surfaces$'");
    ASSERT_FALSE(window.empty()) << "no window of the setup application after the alert's No";

    // Closed as a person closes it: the window manager's close (Alt+F4) on the active window.
    Run("xdotool windowactivate --sync " + window + " key alt+F4");
    // Taken when the key press has been sent, so the recorded time covers the application's ending
    // but not the search for its window.
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return SetupApplications().empty(); }, std::chrono::seconds(5)))
        << "a setup application process is left 5 s after its window was closed";
    // Goes into the test's report as a figure to watch, not a limit; since the processes are
    // polled every 50 ms, it is no finer than that.
    RecordProperty("close_to_exit_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - closed)
                                                          .count()));
}

} // namespace
