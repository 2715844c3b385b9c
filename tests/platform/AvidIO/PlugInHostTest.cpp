// The Open I/O plug-in as the host loads it: the shared object in its bundle, its six exports with
// the exact identifiers and names it registers, start-up with and without the singleton manager,
// the unload answer, and the instances it lists for a simulated card with the card's real driver in
// this process.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "AvidTestHost.h"
#include "CoreAudio/CoreAudio.h"
#include "PCIVideoCardPlug.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{
std::string Bundle()
{
    return testsupport::BuildPath(OPENIO_BUNDLE);
}

template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

const acfUID kComponentID = acf::MakeUID("4AB9D446-2200-42CD-9221-FBA7A726F11C");

// The text of a host string the plug-in made; the string is released.
std::wstring OpenIOTakeText(IACFString* text)
{
    if (!text)
        return L"(none)";
    std::wstring out = static_cast<acfhost::HostString*>(text)->text;
    text->Release();
    return out;
}

// The control of the first card the plug-in lists (the host's pick); null when there is none.
// How many sound-system devices carry `shortName` in their names.
size_t OpenIOSoundDevicesNamed(const std::string& shortName)
{
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0)
        return 0;
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != 0)
        return 0;
    size_t count = 0;
    for (AudioDeviceID id : ids)
    {
        CFStringRef name = nullptr;
        UInt32 nameSize = sizeof name;
        if (AudioDeviceGetProperty(id, 0, false, kAudioDevicePropertyDeviceNameCFString, &nameSize, &name) !=
                0 ||
            !name)
            continue;
        char text[256] = {};
        CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
        CFRelease(name);
        count += std::string(text).find(shortName) != std::string::npos;
    }
    return count;
}

// The card's instance, once the sound system lists its audio device (and no longer that of a card
// of an earlier test): the control is made with the card's audio.
bool OpenIOCardReady(avidhost::AvidTestHost& host, std::vector<acfhost::HwInstance*>& instances)
{
    return RunUntil(
        [&]
        {
            return ACFSUCCEEDED(host.Enumerate(instances)) && instances.size() == 1 &&
                   OpenIOSoundDevicesNamed(instances[0]->shortName) == 1;
        },
        "the card's instance and its one sound-system device");
}

HWSDK::IHw_Control* OpenIOPickFirstCard(avidhost::AvidTestHost& host)
{
    std::vector<acfhost::HwInstance*> instances;
    if (!OpenIOCardReady(host, instances))
        return nullptr;
    void* face = nullptr;
    if (ACFFAILED(host.Setup()->QueryInterface(HWcommon::IID_IHw_InstanceEnumeration, &face)))
        return nullptr;
    auto* list = static_cast<HWcommon::IHw_InstanceEnumeration*>(face);
    const ACFRESULT selected = list->SelectHwInstance(instances[0]->name.c_str(), instances[0]->index);
    list->Release();
    HWSDK::IHw_Control* control = nullptr;
    if (ACFFAILED(selected) || ACFFAILED(host.Setup()->GetHwControl(&control)))
        return nullptr;
    return control;
}

TEST(OpenIOPlugInTest, RegistersThePlugInAndItsComponentWithTheirIdentifiersAndNames)
{
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    ASSERT_EQ(host.Start(), ACF_OK);
    const acfhost::PluginDefinition& p = *host.plugin;
    EXPECT_TRUE(p.initialized);
    EXPECT_EQ(acf::UIDToString(p.pluginID), "A1E9EBC5-13B9-4926-8637-D8EE677CFAB2");
    EXPECT_EQ(acf::UIDToString(p.vendorID), "EE577FD0-233D-4CE1-9245-E237941A3E15");
    EXPECT_EQ(p.name, L"Orvo Open I/O Plug-in");
    EXPECT_EQ(p.vendorName, L"Orvo");
    EXPECT_EQ(std::tuple(p.major, p.minor, p.first, p.second), std::tuple(2u, 0u, 1u, 1u));
    const acfhost::ComponentDefinition& c = *host.component;
    EXPECT_EQ(acf::UIDToString(c.componentID), "4AB9D446-2200-42CD-9221-FBA7A726F11C");
    EXPECT_EQ(acf::UIDToString(c.componentType), "1A3EF282-F3AB-414C-95DA-1BC2748110E9");
    EXPECT_EQ(acf::UIDToString(c.classID), "68B839DF-6AB9-44EC-A5D9-2A7D394D9DDD");
    EXPECT_EQ(c.name, L"Orvo HWDSK Component");
    EXPECT_EQ(std::tuple(c.major, c.minor), std::tuple(2u, 0u));
    ASSERT_EQ(host.host->singletons->registrations.size(), 1u);
    EXPECT_EQ(acf::UIDToString(host.host->singletons->registrations[0].classID),
              "68B839DF-6AB9-44EC-A5D9-2A7D394D9DDD");
    ASSERT_NE(host.Setup(), nullptr);
    void* face = nullptr;
    ASSERT_EQ(host.Setup()->QueryInterface(IID_IACFSingleton, &face), ACF_OK);
    static_cast<IACFUnknown*>(face)->Release();
}

TEST(OpenIOPlugInTest, ExportsCheckTheirArguments)
{
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    IACFComponentDefinition* untouched = reinterpret_cast<IACFComponentDefinition*>(0x1234);
    EXPECT_EQ(host.registerComponent(host.host, 1, &untouched), static_cast<ACFRESULT>(0x80000003));
    EXPECT_EQ(untouched, reinterpret_cast<IACFComponentDefinition*>(0x1234));
    EXPECT_EQ(host.registerComponent(nullptr, 0, &untouched), static_cast<ACFRESULT>(0x80000005));
    EXPECT_EQ(host.registerPlugin(host.host, nullptr), static_cast<ACFRESULT>(0x80000005));
    void* out = nullptr;
    EXPECT_EQ(host.getClassFactory(host.host, kComponentID, IID_IACFUnknown, &out),
              static_cast<ACFRESULT>(0x80040111));
    EXPECT_EQ(host.getClassFactory(nullptr, kComponentID, IID_IACFUnknown, &out),
              static_cast<ACFRESULT>(0x80000003));
    EXPECT_EQ(host.getClassFactory(host.host, kComponentID, IID_IACFUnknown, nullptr),
              static_cast<ACFRESULT>(0x80000003));
    EXPECT_EQ(host.canUnloadNow(nullptr), static_cast<ACFRESULT>(0x80000005));
    EXPECT_EQ(host.startup(nullptr), static_cast<ACFRESULT>(0x80000003));
    // A definition the host cannot make: its code comes back.
    host.host->factory->failures.push_back({ACFCompID_PluginDefinition, ACF_E_OUTOFMEMORY});
    IACFPluginDefinition* plugin = nullptr;
    EXPECT_EQ(host.registerPlugin(host.host, &plugin), ACF_E_OUTOFMEMORY);
    EXPECT_EQ(plugin, nullptr);
}

TEST(OpenIOPlugInTest, UnloadIsRefusedWhileTheComponentLives)
{
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.canUnloadNow(host.host), ACF_OK);
    ASSERT_EQ(host.Start(), ACF_OK);
    EXPECT_EQ(host.canUnloadNow(host.host), static_cast<ACFRESULT>(0x80000008));
    host.host->singletons->Clear();
    EXPECT_EQ(host.canUnloadNow(host.host), ACF_OK);
}

TEST(OpenIOPlugInTest, StartsWithoutASingletonManager)
{
    avidhost::AvidTestHost host(Bundle(), false);
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.Start(), ACF_OK);
    EXPECT_EQ(host.Setup(), nullptr);
    EXPECT_EQ(host.canUnloadNow(host.host), ACF_OK);
}

// The host's audio callbacks, called on the sound system's IO thread: playback frames given (a
// ramp), recorded frames counted, meters set to the channel number; `stopFromProcess` has the
// process operation stop the callbacks once.
class OpenIOHostAudioCallbacks : public HWSDK::IAudio_Callbacks, public acfhost::RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        *out = nullptr;
        if (iid != IID_IACFUnknown)
            return ACF_E_NOINTERFACE;
        *out = static_cast<IACFUnknown*>(this);
        AddRef();
        return ACF_OK;
    }
    ACFHOST_REFCOUNT
    ACFRESULT ProcessAudio(uint32_t* play, uint32_t playFrames, uint32_t* provided, const uint32_t* record,
                           uint32_t recordFrames) override
    {
        if (play)
        {
            for (uint32_t i = 0; i < playFrames * 2; ++i)
                play[i] = i;
            *provided = playFrames;
            played += playFrames;
            if (stopFromProcess.exchange(false))
            {
                stopReturned = control->QueryInterface(HWSDK::IID_IAudio_Stream, &face) == ACF_OK &&
                               static_cast<HWSDK::IAudio_Stream*>(face)->StopPlayRecCallbacks() == ACF_OK;
                static_cast<IACFUnknown*>(face)->Release();
            }
        }
        if (record)
            recorded += recordFrames;
        return ACF_OK;
    }
    ACFRESULT MeterAudio(const uint32_t*, uint32_t, uint32_t channels, uint32_t* meters) override
    {
        for (uint32_t c = 0; c < channels; ++c)
            meters[c] = c + 1;
        return ACF_OK;
    }
    HWSDK::IHw_Control* control = nullptr;
    void* face = nullptr;
    std::atomic<uint64_t> played{0}, recorded{0};
    std::atomic<bool> stopFromProcess{false}, stopReturned{false};
};

// The host's notification callback, counting what it is told.
class OpenIOHostNotification : public HWSDK::IHWSDKNotification, public acfhost::RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        *out = nullptr;
        if (iid != IID_IACFUnknown)
            return ACF_E_NOINTERFACE;
        *out = static_cast<IACFUnknown*>(this);
        AddRef();
        return ACF_OK;
    }
    ACFHOST_REFCOUNT
    ACFRESULT Notify(uint32_t event, ACFRESULT, IACFUnknown*) override
    {
        if (event == 0x3000)
            ++ticks;
        return ACF_OK;
    }
    std::atomic<int> ticks{0};
};

// The card's audio through its real driver and its sound-system device: the counts of its streams,
// its rate as the host's value, samples moving both ways from a synchronous start, meters, and a
// stop asked for from inside the host's processing that does not hold the IO thread up.
TEST(OpenIOPlugInTest, TheCardsAudioRunsThroughItsRealDriver)
{
    pcivideotest::PluggedCard card(1);
    ASSERT_TRUE(card.Started());
    card.SetAudioEnabled(true);
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    ASSERT_EQ(host.Start(), ACF_OK);
    HWSDK::IHw_Control* control = OpenIOPickFirstCard(host);
    ASSERT_TRUE(control);
    void* face = nullptr;
    ASSERT_EQ(control->QueryInterface(HWSDK::IID_IAudio_Stream, &face), ACF_OK);
    auto* audio = static_cast<HWSDK::IAudio_Stream*>(face);
    auto* notification = new OpenIOHostNotification;
    ASSERT_EQ(control->SetNotificationCallback(notification), ACF_OK);

    uint32_t inputs = 0, outputs = 0;
    ASSERT_EQ(audio->GetCurrentNumInputChannels(&inputs), ACF_OK);
    ASSERT_EQ(audio->GetCurrentNumOutputChannels(&outputs), ACF_OK);
    EXPECT_EQ(inputs, 12u); // six stereo streams
    EXPECT_GE(outputs, 8u);
    int32_t rate = 0;
    ASSERT_TRUE(RunUntil([&] { return audio->GetCurrentOutputSampleRate(&rate) == ACF_OK && rate == 18; },
                         "the card's audio at 48 kHz"));

    auto* callbacks = new OpenIOHostAudioCallbacks;
    callbacks->control = control;
    ASSERT_EQ(audio->InitializeCallbacks(callbacks), ACF_OK);
    uint32_t frames = 0, playChannels = 0, recordChannels = 0;
    ASSERT_EQ(audio->ConfigureAudioPlayRecordBuffers(1, &frames, 2, &playChannels, 1, nullptr, 2,
                                                     &recordChannels, 18, 0),
              ACF_OK);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(std::tuple(playChannels, recordChannels), std::tuple(2u, 2u));
    ASSERT_EQ(audio->StartPlayRecCallbacks(), ACF_OK);
    ASSERT_EQ(control->RegisterStreamForSyncStart(1, 2), ACF_OK);
    uint64_t first = 0;
    ASSERT_EQ(control->SyncStartRegisteredStreams(0, &first), ACF_OK);
    EXPECT_NE(first, 0u);
    ASSERT_TRUE(RunUntil([&] { return callbacks->played > 4 * frames && callbacks->recorded > 4 * frames; },
                         "samples played and recorded"));
    uint64_t position = 0;
    ASSERT_EQ(audio->GetPosition(&position), ACF_OK);
    EXPECT_GE(position, 1u);
    uint32_t in[16] = {}, out[16] = {};
    ASSERT_EQ(audio->GetMeterValues(in, out), ACF_OK);
    EXPECT_EQ(std::tuple(in[0], in[1], out[0], out[1]), std::tuple(1u, 2u, 1u, 2u));

    // Stopped from the host's processing: the call returns, the stop follows on its own thread.
    callbacks->stopFromProcess = true;
    ASSERT_TRUE(
        RunUntil([&] { return callbacks->stopReturned.load(); }, "the stop from the IO thread to return"));
    ASSERT_TRUE(RunUntil(
        [&]
        {
            std::fill(std::begin(out), std::end(out), 7u);
            audio->GetMeterValues(in, out);
            return out[0] == 0;
        },
        "the callbacks to stop"));
    // They start again.
    const uint64_t before = callbacks->played;
    ASSERT_EQ(audio->StartPlayRecCallbacks(), ACF_OK);
    ASSERT_TRUE(RunUntil([&] { return callbacks->played > before; }, "samples played after the restart"));
    ASSERT_EQ(control->RegisterStreamForStop(1), ACF_OK);
    ASSERT_EQ(control->StopRegisteredStreams(), ACF_OK);
    ASSERT_EQ(audio->StopPlayRecCallbacks(), ACF_OK);
    EXPECT_EQ(audio->SetSampleRate(18), ACF_OK);
    EXPECT_TRUE(host.log->entries.empty());

    // The passthrough matrix goes to the card's mixer tool, which this bundle does not carry: the
    // device's refusal comes back to the host, reported.
    HWSDK::PassthroughGains gains{};
    gains[0][0] = 1.0f;
    EXPECT_EQ(audio->SetPassthroughMixerGains(&gains, 4, 4), ACF_E_UNEXPECTED);
    ASSERT_EQ(host.log->entries.size(), 1u);
    EXPECT_EQ(host.log->entries[0].message, "Error Code: ACF_E_UNEXPECTED");

    ASSERT_EQ(control->SetNotificationCallback(nullptr), ACF_OK);
    audio->Release();
    control->Release();
    EXPECT_EQ(host.Setup()->Disconnect(), ACF_OK);
    callbacks->Release();
    notification->Release();
}

// The names the plug-in gives the host come from its own string table, not the host's.
TEST(OpenIOPlugInTest, TheNamesTheHostSeesAreThePlugInsTexts)
{
    pcivideotest::PluggedCard card(1);
    ASSERT_TRUE(card.Started());
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    ASSERT_EQ(host.Start(), ACF_OK);
    HWSDK::IHw_Control* control = OpenIOPickFirstCard(host);
    ASSERT_TRUE(control);
    IACFString* text = nullptr;
    ASSERT_EQ(control->LockedToName(&text), ACF_OK);
    EXPECT_EQ(OpenIOTakeText(text), L"Video Input"); // key "CaptureClock-Source"
    control->Release();
    EXPECT_EQ(host.Setup()->Disconnect(), ACF_OK);
}

TEST(OpenIOPlugInTest, ListsTheSimulatedCardOfTheRealDriver)
{
    pcivideotest::PluggedCard card(1);
    ASSERT_TRUE(card.Started());
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    ASSERT_EQ(host.Start(), ACF_OK);
    std::vector<acfhost::HwInstance*> instances;
    ASSERT_TRUE(OpenIOCardReady(host, instances));
    const acfhost::HwInstance& instance = *instances[0];
    EXPECT_EQ(instance.index, 0u);
    EXPECT_FALSE(instance.name.empty());
    EXPECT_FALSE(instance.shortName.empty());
    EXPECT_TRUE(instance.componentID == kComponentID);
    // The plug-in names its own bundle.
    EXPECT_EQ(std::filesystem::weakly_canonical(instance.path), std::filesystem::weakly_canonical(Bundle()));
    EXPECT_TRUE(host.log->entries.empty());

    // The host picks it and gets its control: the card acquired through the real driver, the
    // start delay of a PCI card for playback.
    void* face = nullptr;
    ASSERT_EQ(host.Setup()->QueryInterface(HWcommon::IID_IHw_InstanceEnumeration, &face), ACF_OK);
    auto* list = static_cast<HWcommon::IHw_InstanceEnumeration*>(face);
    ASSERT_EQ(list->SelectHwInstance(instance.name.c_str(), instance.index), ACF_OK);
    list->Release();
    HWSDK::IHw_Control* control = nullptr;
    ASSERT_EQ(host.Setup()->GetHwControl(&control), ACF_OK);
    ASSERT_TRUE(control);
    EXPECT_TRUE(host.log->entries.empty());
    ASSERT_EQ(control->ConfigureStream(0, 2), ACF_OK);
    uint32_t delay = 0;
    EXPECT_EQ(control->GetStartDelayInFrames(&delay), ACF_OK);
    EXPECT_EQ(delay, 6u);
    void* sharing = nullptr;
    ASSERT_EQ(control->QueryInterface(HWSDK::IID_IHw_Sharing, &sharing), ACF_OK);
    EXPECT_EQ(static_cast<HWSDK::IHw_Sharing*>(sharing)->ReleaseHardware(), ACF_OK);
    EXPECT_EQ(static_cast<HWSDK::IHw_Sharing*>(sharing)->AcquireHardware(), ACF_OK);
    static_cast<HWSDK::IHw_Sharing*>(sharing)->Release();
    control->Release();
    EXPECT_EQ(host.Setup()->Disconnect(), ACF_OK);

    // Shut-down drops the plug-in's reference on the log.
    const uint32_t held = host.log->Count();
    EXPECT_EQ(host.shutdown(host.host), ACF_OK);
    EXPECT_EQ(host.log->Count(), held - 1);
}
} // namespace
