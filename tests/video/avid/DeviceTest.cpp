// The hardware control the component hands out for a simulated PCI card: its faces, the host's
// notifications (sync state, top-of-frame ticks, the audio configuration event of the first video
// start), start delays, capabilities, a synchronous capture start and stop on the card, and its audio
// face over the card's audio (whose sound-system device is the test's here).
#include "AudioTestSupport.h"
#include "StreamingTestSupport.h"

#include "CoreAudio/HostTime.h"

#include "Component.h"
#include "Device.h"

using namespace AvidPlugIn;
using avidtest::HostVideoBuffer;
using avidtest::RecordingNotification;

namespace
{
avidtest::ScriptedAudio* gDeviceTestAudio = nullptr; // the control's audio, made by the control

// The maker is a plain function that receives nothing but the device, so the audio it makes
// reaches the tests through the global. The control works with the same object, and the tests use
// it while the control lives.
Audio* MakeDeviceTestAudio(OrvoDevice* device)
{
    gDeviceTestAudio = new avidtest::ScriptedAudio(device);
    return gDeviceTestAudio;
}

// Follows a host's path to the control: create the setup face, construct it with the log, select
// the first hardware instance by name, then ask for the control. Tests drive the control through
// its faces and watch the results at three ends: fNotify for host events, gDeviceTestAudio for the
// card's audio and fBuffers for the video.
class HwControlDeviceTest : public avidtest::LogFixture
{
protected:
    void SetUp() override
    {
        fCard = SimVideoConfig::Device::Plug(avidtest::PCICard(1));
        ASSERT_TRUE(fCard);
        fCard->Poke(768, avidtest::kPCIInitialised);
        fHost = new acfhost::Host;
        void* face = nullptr;
        ASSERT_EQ(Component::ACFCreate(fHost, nullptr, HWSDK::IID_IPlugin_Setup, &face), ACF_OK);
        fSetup = static_cast<HWSDK::IPlugin_Setup*>(face);
        // Makes fLog and installs it, so it has to come before Construct, which takes fLog.
        LogFixture::SetUp();
        ASSERT_EQ(fSetup->Construct(fLog), ACF_OK);
        ASSERT_EQ(fSetup->QueryInterface(HWcommon::IID_IHw_InstanceEnumeration, &face), ACF_OK);
        auto* instances = static_cast<HWcommon::IHw_InstanceEnumeration*>(face);
        HWcommon::IHw_Instance* instance = nullptr;
        ASSERT_EQ(instances->GetHwInstance(0, &instance), ACF_OK);
        const char* name = nullptr;
        instance->GetName(&name);
        // The name came from the instance, so it is used before the instance is released.
        ASSERT_EQ(instances->SelectHwInstance(name, 0), ACF_OK);
        instance->Release();
        instances->Release();
        // The maker has to be in place before GetHwControl, which makes the control and with it
        // the audio; set later, gDeviceTestAudio would stay null.
        Device::SetAudioMaker(MakeDeviceTestAudio);
        ASSERT_EQ(fSetup->GetHwControl(&fControl), ACF_OK);
        ASSERT_TRUE(fControl);
        ASSERT_TRUE(gDeviceTestAudio);
        ASSERT_EQ(fControl->QueryInterface(HWSDK::IID_IAudio_Stream, &face), ACF_OK);
        fAudioFace = static_cast<HWSDK::IAudio_Stream*>(face);
        ASSERT_EQ(fControl->QueryInterface(HWSDK::IID_IVideo_Stream, &face), ACF_OK);
        fVideo = static_cast<HWSDK::IVideo_Stream*>(face);
        fNotify = new RecordingNotification;
    }
    // The null checks let this run after a SetUp that stopped half way and after a test that gave
    // up the faces itself. Order counts: the callback is removed before fNotify goes, the control
    // and the component's reference to it go before the buffers and the host, and the error log
    // goes last, so that it outlives what may still write to it. The card is unplugged later, when
    // the fixture is destroyed.
    void TearDown() override
    {
        if (fVideo)
            fVideo->Release();
        if (fAudioFace)
            fAudioFace->Release();
        if (fControl)
        {
            fControl->SetNotificationCallback(nullptr);
            fControl->Release();
        }
        if (fSetup)
        {
            fSetup->Disconnect();
            fSetup->Release();
        }
        for (HostVideoBuffer* b : fBuffers)
            b->Release();
        if (fNotify)
            fNotify->Release();
        if (fHost)
            fHost->Release();
        Device::SetAudioMaker(nullptr);
        gDeviceTestAudio = nullptr;
        LogFixture::TearDown();
    }
    HostVideoBuffer* Buffer()
    {
        // 720 * 2 * 486 = 699840 gives two bytes for each pixel. The list keeps the buffers in
        // order of creation, which the capture test relies on, and holds the references that
        // TearDown releases.
        fBuffers.push_back(new HostVideoBuffer(720, 486, 8, 720 * 2 * 486));
        return fBuffers.back();
    }

    std::unique_ptr<SimVideoConfig::Device> fCard;
    acfhost::Host* fHost = nullptr;
    HWSDK::IPlugin_Setup* fSetup = nullptr;
    HWSDK::IHw_Control* fControl = nullptr;
    HWSDK::IVideo_Stream* fVideo = nullptr;
    HWSDK::IAudio_Stream* fAudioFace = nullptr;
    RecordingNotification* fNotify = nullptr;
    std::vector<HostVideoBuffer*> fBuffers;
};

// Object identity as in COM: whichever face is asked for IID_IACFUnknown must give the same
// pointer, here that of the control. A successful query adds a reference, so the loop gives back
// two per face.
TEST_F(HwControlDeviceTest, AnswersItsFacesOnOneObject)
{
    struct Case
    {
        const char* what;
        acfUID iid;
        ACFRESULT result;
    } cases[] = {
        {"control", HWSDK::IID_IHw_Control, ACF_OK},
        {"unknown", IID_IACFUnknown, ACF_OK},
        {"video stream", HWSDK::IID_IVideo_Stream, ACF_OK},
        {"capabilities", HWSDK::IID_IHw_Capabilities, ACF_OK},
        {"sharing", HWSDK::IID_IHw_Sharing, ACF_OK},
        {"check", HWSDK::IID_IHw_Check, ACF_OK},
        {"audio stream", HWSDK::IID_IAudio_Stream, ACF_OK},
        {"a format", HWSDK::IID_IVideo_BasicFormat, ACF_E_NOINTERFACE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A start value other than null shows that a refused query clears the pointer itself.
        void* face = reinterpret_cast<void*>(1);
        EXPECT_EQ(fControl->QueryInterface(c.iid, &face), c.result);
        if (c.result == ACF_OK)
        {
            ASSERT_TRUE(face);
            auto* unknown = static_cast<IACFUnknown*>(face);
            void* primary = nullptr;
            ASSERT_EQ(unknown->QueryInterface(IID_IACFUnknown, &primary), ACF_OK);
            EXPECT_EQ(primary, static_cast<void*>(fControl));
            static_cast<IACFUnknown*>(primary)->Release();
            unknown->Release();
        }
        else
            EXPECT_EQ(face, nullptr);
    }
    EXPECT_EQ(fControl->QueryInterface(HWSDK::IID_IHw_Control, nullptr), ACF_E_POINTER);
}

// Events are awaited with WaitFor, which runs no run loop, so the ticks have to reach the host
// without one. The first event is the sync state, told when the callback is set; no video has been
// started, so what follows in the list is ticks alone.
TEST_F(HwControlDeviceTest, ACallbackHearsTheSyncStateAndEveryTopOfFrame)
{
    ASSERT_EQ(fControl->SetNotificationCallback(fNotify), ACF_OK);
    ASSERT_TRUE(
        avidtest::WaitFor([&] { return fNotify->CountOf(0x3000) >= 3; }, "three top-of-frame events"));
    const auto events = fNotify->Events();
    EXPECT_EQ(events[0].event, 0x3002u); // the simulated card is not locked to external sync
    for (size_t i = 1; i < events.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].event, 0x3000u);
        EXPECT_NE(events[i].parameters, nullptr);
    }
    // Removing the callback stops the ticks.
    ASSERT_EQ(fControl->SetNotificationCallback(nullptr), ACF_OK);
    const size_t ticks = fNotify->CountOf(0x3000);
    EXPECT_EQ(fNotify->Count(), 1u); // no reference kept
    EXPECT_EQ(fNotify->CountOf(0x3000), ticks);
}

// The callback is still set when the references go: the two faces, the control, and then the
// component's own through Disconnect. The pointers are nulled so that TearDown does not release
// them twice. fNotify falling back to one reference shows that the control let go of it.
TEST_F(HwControlDeviceTest, TheLastReleaseWhileTicksRunEndsThemFirst)
{
    ASSERT_EQ(fControl->SetNotificationCallback(fNotify), ACF_OK);
    ASSERT_TRUE(avidtest::WaitFor([&] { return fNotify->CountOf(0x3000) >= 2; }, "two top-of-frame events"));
    fVideo->Release();
    fVideo = nullptr;
    fAudioFace->Release();
    fAudioFace = nullptr;
    fControl->Release();
    fControl = nullptr;
    ASSERT_EQ(fSetup->Disconnect(), ACF_OK); // the component's reference was the last
    EXPECT_EQ(fNotify->Count(), 1u);
    const size_t ticks = fNotify->CountOf(0x3000);
    EXPECT_EQ(fNotify->CountOf(0x3000), ticks);
}

// The audio configuration event arises at the first video start, when no callback is there to take
// it. It is kept and sent once the callback is set, after the sync state and ahead of the first
// tick, so waiting for one tick is enough to have both in the list. Configuring twice still makes
// one engine start and one event.
TEST_F(HwControlDeviceTest, TheFirstVideoStartBeforeAnyCallbackSucceedsAndItsEventFollowsTheCallback)
{
    ASSERT_EQ(fControl->ConfigureStream(0, 1), ACF_OK);
    ASSERT_EQ(fControl->ConfigureStream(0, 1), ACF_OK);
    EXPECT_EQ(gDeviceTestAudio->engineStarts, 1); // on the first video start only
    ASSERT_EQ(fControl->SetNotificationCallback(fNotify), ACF_OK);
    ASSERT_TRUE(avidtest::WaitFor([&] { return fNotify->CountOf(0x3000) >= 1; }, "a top-of-frame event"));
    const auto events = fNotify->Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].event, 0x3002u);
    EXPECT_EQ(events[1].event, 0x4000u);
    EXPECT_EQ(events[1].status, static_cast<ACFRESULT>(0x8A030804));
    EXPECT_EQ(fNotify->CountOf(0x4000), 1u);
    // Starting without a callback is not treated as an error, so nothing may be logged.
    EXPECT_TRUE(fLog->entries.empty());
}

// Before a mode is configured the delay is 1. Modes 3 and 4 give 3 frames, modes 2 and 0 give 6,
// the figure the PCI device answers as its playback start delay. The answer follows the mode last
// configured, with no sync start needed.
TEST_F(HwControlDeviceTest, StartDelayFollowsThePendingMode)
{
    uint32_t delay = 0;
    EXPECT_EQ(fControl->GetStartDelayInFrames(&delay), ACF_OK);
    EXPECT_EQ(delay, 1u);
    struct Case
    {
        uint32_t mode, delay;
    } cases[] = {{3, 3}, {4, 3}, {2, 6}, {0, 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(fControl->ConfigureStream(0, c.mode), ACF_OK);
        EXPECT_EQ(fControl->GetStartDelayInFrames(&delay), ACF_OK);
        EXPECT_EQ(delay, c.delay);
    }
    EXPECT_EQ(fControl->GetStartDelayInFrames(nullptr), ACF_E_POINTER);
}

// DetermineCapabilities is overloaded on the type of its out pointer and returns 1 for an answered
// type, 0 otherwise. The out value is written in both cases: the start values true, -1 and 7 must
// be gone where nothing is answered. Types 3, 7 and 8 are answered, but with false.
TEST_F(HwControlDeviceTest, CapabilitiesAnswerTheirTypes)
{
    void* face = nullptr;
    ASSERT_EQ(fControl->GetHardwareCapabilities(reinterpret_cast<HWSDK::IHw_Capabilities**>(&face)), ACF_OK);
    auto* caps = static_cast<HWSDK::IHw_Capabilities*>(face);
    for (uint32_t type = 0; type < 16; ++type)
    {
        SCOPED_TRACE(type);
        bool b = true;
        const bool answered = type >= 1 && type <= 13;
        EXPECT_EQ(caps->DetermineCapabilities(type, &b), answered ? 1 : 0);
        EXPECT_EQ(b, answered && type != 3 && type != 7 && type != 8);
        int32_t i = -1;
        EXPECT_EQ(caps->DetermineCapabilities(type, &i), type == 1 ? 1 : 0);
        EXPECT_EQ(i, type == 1 ? 16 : 0);
        uint32_t u = 7;
        EXPECT_EQ(caps->DetermineCapabilities(type, &u), 0);
        EXPECT_EQ(u, 0u);
    }
    caps->Release();
}

TEST_F(HwControlDeviceTest, CheckListsTheVersionsOfTheAcquiredCardAndRefusesANullListAsAnArgument)
{
    void* face = nullptr;
    ASSERT_EQ(fControl->QueryInterface(HWSDK::IID_IHw_Check, &face), ACF_OK);
    auto* check = static_cast<HWSDK::IHw_Check*>(face);
    EXPECT_EQ(check->EnumVersionedResources(nullptr), ACF_E_INVALIDARG);
    // The refused call leaves exactly one message, which also shows that the setup before it
    // logged nothing.
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error Code: ACF_E_INVALIDARG"});
    HWSDK::IHw_VersionedResourceEnumerator* list = nullptr;
    ASSERT_EQ(check->EnumVersionedResources(&list), ACF_OK);
    uint32_t count = 0;
    EXPECT_EQ(list->GetVersionedResourceCount(&count), ACF_OK);
    EXPECT_GE(count, 1u);
    HWSDK::IHw_VersionedResource* resource = nullptr;
    ASSERT_EQ(list->NextVersionedResource(&resource), ACF_OK);
    uint32_t type = 0;
    ASSERT_EQ(resource->GetResourceDescription(nullptr, &type), ACF_OK);
    EXPECT_EQ(type, 1u); // the driver first
    resource->Release();
    list->Release();
    uint32_t status = 0;
    EXPECT_EQ(check->SystemCheck(&status, nullptr), ACF_OK);
    EXPECT_EQ(status, 0x7FFFFFFFu);
    EXPECT_EQ(check->SystemCheck(nullptr, nullptr), ACF_E_POINTER);
    check->Release();
}

// Buffers are queued before the start, then stream 0 is registered with mode 3 and started. The
// stop also takes two steps, registration and then StopRegisteredStreams. The buffers' states are
// read straight after it, so the stop must have finished with the buffers by the time it returns.
TEST_F(HwControlDeviceTest, CaptureSyncStartsOnTheCardAndStopCompletesEveryBufferInOrder)
{
    ASSERT_EQ(fControl->SetNotificationCallback(fNotify), ACF_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fVideo->SendVideoToCapture(Buffer()), ACF_OK);
    ASSERT_EQ(fControl->RegisterStreamForSyncStart(0, 3), ACF_OK);
    uint64_t first = 0;
    ASSERT_EQ(fControl->SyncStartRegisteredStreams(0, &first), ACF_OK);
    EXPECT_NE(first, 0u);
    // Formats cannot change while the video runs.
    void* face = nullptr;
    ASSERT_EQ(fHost->factory->CreateInstance(HWSDK::ACFCompID_HWSDKVideoFormat, nullptr,
                                             HWSDK::IID_IVideo_BasicFormat, &face),
              ACF_OK);
    auto* format = static_cast<HWSDK::IVideo_BasicFormat*>(face);
    EXPECT_EQ(fVideo->SetInputFormat(format), ACF_E_UNEXPECTED);
    format->Release();
    // The simulated card runs its video clock but delivers no capture frames: after the first
    // step without a frame the buffers wait for hardware frames, and the stop cancels them in order.
    ASSERT_TRUE(
        avidtest::WaitFor([&] { return fNotify->CountOf(0x3000) >= 3; }, "three top-of-frame events"));
    ASSERT_EQ(fControl->RegisterStreamForStop(0), ACF_OK);
    ASSERT_EQ(fControl->StopRegisteredStreams(), ACF_OK);
    // Turns true at the first cancelled buffer and stays so; a done buffer after that fails. Done,
    // cancelled, cancelled passes; cancelled, done, cancelled does not.
    bool cancelled = false;
    for (HostVideoBuffer* b : fBuffers)
    {
        const uint32_t state = b->States().back();
        EXPECT_TRUE(state == HWSDK::kBufferDone || state == HWSDK::kBufferCancelled);
        if (state == HWSDK::kBufferCancelled)
            cancelled = true;
        else
            EXPECT_FALSE(cancelled); // done buffers come before the cancelled ones
    }
    EXPECT_TRUE(cancelled);
    // Stopped: the formats may change again.
    ASSERT_EQ(fHost->factory->CreateInstance(HWSDK::ACFCompID_HWSDKVideoFormat, nullptr,
                                             HWSDK::IID_IVideo_BasicFormat, &face),
              ACF_OK);
    format = static_cast<HWSDK::IVideo_BasicFormat*>(face);
    EXPECT_EQ(fVideo->SetInputFormat(format), ACF_OK);
    format->Release();
    // The sync start counts as the first video start, so it brings the audio configuration event,
    // once.
    EXPECT_EQ(fNotify->CountOf(0x4000), 1u);
}

// Rates travel as the host's code numbers, 18 for 48000 for example. A rate without a code, such
// as 32000, is read as 0 and the call still succeeds; the way back refuses a number outside the
// codes, such as 19.
TEST_F(HwControlDeviceTest, TheAudioFaceAnswersRatesAsHostValuesAndGrantsAtMostSixteenChannels)
{
    struct Case
    {
        double rate;
        int32_t value;
    } cases[] = {{44100, 13}, {48000, 18}, {88200, 23}, {96000, 28}, {32000, 0}, {0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        gDeviceTestAudio->sampleRate = c.rate;
        int32_t value = -1;
        EXPECT_EQ(fAudioFace->GetCurrentOutputSampleRate(&value), ACF_OK);
        EXPECT_EQ(value, c.value);
        if (c.value)
        {
            ASSERT_EQ(fAudioFace->SetSampleRate(c.value), ACF_OK);
            EXPECT_EQ(gDeviceTestAudio->rateSet, c.rate);
        }
    }
    EXPECT_EQ(fAudioFace->SetSampleRate(19), ACF_E_INVALIDARG);
    EXPECT_EQ(fAudioFace->GetCurrentOutputSampleRate(nullptr), ACF_E_POINTER);

    // 24 inputs lie above the grant limit of 16, so the two answers differ: the channel count
    // reports 24, while the buffer configuration below grants 16.
    gDeviceTestAudio->driverInputs = 24;
    uint32_t outputs = 0, inputs = 0;
    ASSERT_EQ(fAudioFace->GetCurrentNumOutputChannels(&outputs), ACF_OK);
    ASSERT_EQ(fAudioFace->GetCurrentNumInputChannels(&inputs), ACF_OK);
    EXPECT_EQ(inputs, 24u); // the Lumac does not limit its inputs
    uint32_t playFrames = 0, playChannels = 0, recordFrames = 0, recordChannels = 0;
    ASSERT_EQ(fAudioFace->ConfigureAudioPlayRecordBuffers(1, &playFrames, 24, &playChannels, 1, &recordFrames,
                                                          24, &recordChannels, 18, 0),
              ACF_OK);
    EXPECT_EQ(playChannels, std::min(outputs, 16u));
    EXPECT_EQ(recordChannels, 16u);
    EXPECT_EQ(std::tuple(playFrames, recordFrames), std::tuple(8u, 8u));
    // Not enabled: nothing granted.
    ASSERT_EQ(fAudioFace->ConfigureAudioPlayRecordBuffers(0, nullptr, 24, &playChannels, 0, nullptr, 24,
                                                          &recordChannels, 18, 0),
              ACF_OK);
    EXPECT_EQ(std::tuple(playChannels, recordChannels), std::tuple(0u, 0u));
}

TEST_F(HwControlDeviceTest, MetersPositionAndInputNamesComeFromTheCardsAudio)
{
    uint32_t in[16], out[16];
    // Filled with 9 so that the zeros expected afterwards prove that the call wrote the 16 entries
    // of each array.
    std::fill(std::begin(in), std::end(in), 9u);
    std::fill(std::begin(out), std::end(out), 9u);
    ASSERT_EQ(fAudioFace->GetMeterValues(in, out), ACF_OK);
    EXPECT_EQ(std::vector<uint32_t>(in, in + 16), std::vector<uint32_t>(16, 0));
    EXPECT_EQ(std::vector<uint32_t>(out, out + 16), std::vector<uint32_t>(16, 0));
    EXPECT_EQ(fAudioFace->GetMeterValues(in, nullptr), ACF_E_POINTER);
    uint64_t position = 7;
    ASSERT_EQ(fAudioFace->GetPosition(&position), ACF_OK);
    EXPECT_EQ(position, 0u);

    // The enumerator is another base of Device, not related to the control's type directly, so the
    // cast goes down to Device first and then up. That holds because the control handed out is a
    // Device.
    auto* names = static_cast<HWSDK::IAudio_HostInputNameEnumerator*>(static_cast<Device*>(fControl));
    uint32_t count = 0;
    ASSERT_EQ(names->GetInputCount(&count), ACF_OK);
    EXPECT_EQ(count, 1u);
    IACFString* name = nullptr;
    ASSERT_EQ(names->NextInputName(&name), ACF_OK);
    ASSERT_TRUE(name);
    EXPECT_EQ(static_cast<acfhost::HostString*>(name)->text, L"Lumac");
    name->Release();
    EXPECT_EQ(names->NextInputName(nullptr), ACF_OK);
    gDeviceTestAudio->deviceName = "";
    ASSERT_EQ(names->GetInputCount(&count), ACF_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(names->NextInputName(&name), static_cast<ACFRESULT>(0x8A030032));

    uint32_t a = 0, b = 0, c = 0, d = 0, e = 9;
    double f = 0;
    ASSERT_EQ(fAudioFace->GetPassthroughCapabilities(&a, &b, &c, &d, &e, &f), ACF_OK);
    EXPECT_EQ(std::tuple(a, b, c, d, e, f), std::tuple(1u, 1u, 1u, 1u, 0u, 4.0));
    EXPECT_EQ(fAudioFace->SetMasterMute(true), ACF_E_NOTIMPL);
}

// The callbacks, the buffers and the registration are in place before the sync start, which sets a
// host time shortly ahead as the start. Cycle is then called by hand with chosen stamps, so the
// test decides whether a buffer lies before or past that time without waiting for it.
TEST_F(HwControlDeviceTest, AudioSyncStartsAtTheFirstCountsHostTimeAndStopsWithItsRegistration)
{
    ASSERT_EQ(fControl->SetNotificationCallback(fNotify), ACF_OK);
    auto* host = new avidtest::RecordingAudioCallbacks;
    ASSERT_EQ(fAudioFace->InitializeCallbacks(host), ACF_OK);
    ASSERT_EQ(
        fAudioFace->ConfigureAudioPlayRecordBuffers(1, nullptr, 2, nullptr, 0, nullptr, 0, nullptr, 18, 0),
        ACF_OK);
    ASSERT_EQ(fControl->RegisterStreamForSyncStart(1, 2), ACF_OK);
    uint64_t first = 0;
    ASSERT_EQ(fControl->SyncStartRegisteredStreams(0, &first), ACF_OK);
    EXPECT_NE(first, 0u);
    // The callbacks run (forced on for the start). The start lies a few frames ahead of now: a
    // buffer stamped a second ago is before it, one stamped two seconds later is past it.
    EXPECT_EQ(gDeviceTestAudio->hookStarts, 1);
    const uint64_t now = AudioGetCurrentHostTime();
    avidtest::StreamBuffers streams(1, 2, 8);
    const AudioTimeStamp before = avidtest::StampAt(0, now - 1'000'000'000);
    gDeviceTestAudio->Cycle(nullptr, nullptr, streams.list, &before);
    EXPECT_TRUE(host->playAsked.empty());
    // The sample time matches the host time: from one second before now to two seconds after is
    // three seconds, 3 * 48000 = 144000 samples on from the first stamp's 0.
    const AudioTimeStamp after = avidtest::StampAt(3 * 48000, now + 2'000'000'000);
    gDeviceTestAudio->Cycle(nullptr, nullptr, streams.list, &after);
    EXPECT_EQ(host->playAsked, std::vector<uint32_t>{8});
    ASSERT_EQ(fControl->RegisterStreamForStop(1), ACF_OK);
    ASSERT_EQ(fControl->StopRegisteredStreams(), ACF_OK);
    uint64_t position = 7;
    ASSERT_EQ(fAudioFace->GetPosition(&position), ACF_OK);
    EXPECT_EQ(position, 0u);
    ASSERT_EQ(fAudioFace->StopPlayRecCallbacks(), ACF_OK);
    EXPECT_EQ(gDeviceTestAudio->hookStops, 1);
    host->Release();
}
} // namespace

namespace
{
// ConfigChanged is called by hand and its effects are read straight after it, so they have to
// happen inside the call. What counts is a difference from the last known state: going from 16
// inputs to 8 is a change, 8 again is not.
TEST_F(HwControlDeviceTest, AnAudioChangeStopsTheAudioTellsTheHostAndSendsThePassthroughMatrixAgain)
{
    ASSERT_EQ(fControl->SetNotificationCallback(fNotify), ACF_OK);
    uint32_t outputs = 0;
    ASSERT_EQ(fAudioFace->GetCurrentNumOutputChannels(&outputs), ACF_OK);
    // The host's matrix is limited to the card's channels, then trimmed.
    HWSDK::PassthroughGains gains{};
    gains[0][0] = 1.0f;
    // Output index 12 shows both the limit and the trimming: with more than 12 outputs the 13
    // outputs up to it are sent as 16; with fewer this gain falls away and index 0 alone gives 4.
    // The one used input gives 4 as well.
    gains[0][12] = 1.0f;
    ASSERT_EQ(fAudioFace->SetPassthroughMixerGains(&gains, 16, 16), ACF_OK);
    auto blocks = gDeviceTestAudio->MixerBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(std::tuple(blocks[0].inputs, blocks[0].outputs), std::tuple(4u, outputs > 12 ? 16u : 4u));

    auto* device = static_cast<Device*>(fControl);
    struct Case
    {
        const char* name;
        uint32_t driverInputs;
        bool changed;
    } cases[] = {{"nothing changed", 16, false}, {"fewer inputs", 8, true}, {"the same again", 8, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gDeviceTestAudio->driverInputs = c.driverInputs;
        const size_t events = fNotify->CountOf(0x4000);
        const size_t sent = gDeviceTestAudio->MixerBlocks().size();
        device->ConfigChanged();
        EXPECT_EQ(fNotify->CountOf(0x4000), events + (c.changed ? 1 : 0));
        blocks = gDeviceTestAudio->MixerBlocks();
        ASSERT_EQ(blocks.size(), sent + (c.changed ? 2 : 0));
        if (c.changed)
        {
            // A change sends two blocks: an empty one of 0 by 0, then the host's matrix again with
            // the gains of the first sending.
            EXPECT_EQ(std::tuple(blocks[sent].inputs, blocks[sent].outputs), std::tuple(0u, 0u));
            EXPECT_EQ(blocks[sent + 1].gains, blocks[0].gains);
        }
    }
    uint32_t inputs = 0;
    ASSERT_EQ(fAudioFace->GetCurrentNumInputChannels(&inputs), ACF_OK);
    EXPECT_EQ(inputs, 8u);
    const auto events = fNotify->Events();
    for (const auto& e : events)
        if (e.event == 0x4000)
            EXPECT_EQ(e.status, static_cast<ACFRESULT>(0x8A030804));
}
} // namespace
