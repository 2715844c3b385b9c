// The audio partners of a FireWire video interface through the driver host: the interface's audio
// device is found among the sound system's devices by its model UID, and what the video side sets
// reaches the audio driver through the interface's sound-system plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "CoreFoundation/CoreFoundation.h"
#include "RecordingTransport.h"
#include "SoundSystemFixture.h"
#include "VideoTestConfig.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceFactory.h"
#include "lib/VideoServiceImpls.h"

namespace
{
constexpr AudioDevicePropertyID kClientTask = 0x4D766374;  // 'Mvct'
constexpr AudioDevicePropertyID kPartnerUID = 0x4D756964;  // 'Muid'
constexpr AudioDevicePropertyID kPartnerMode = 0x4D6D6F64; // 'Mmod'

// Runs this thread's run loop (where the sound system hears of new engines) until ready() holds;
// false (the test fails saying what it waited for) at the deadline.
template <class Ready> bool PollUntil(Ready ready, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (!ready())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

class AudioPartnersWithHost : public SoundSystemWithHost
{
protected:
    // The driver host with a Zel3 (its audio device) and a Zel3 video configuration device; this
    // process's kernel calls are recorded.
    void StartZel3()
    {
        // The sound system starts afresh on the host's kernel (other tests of this program used the
        // kernel in the process).
        AudioHardwareUnload();
        ASSERT_TRUE(Start({"Zel3"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--video-device", "zel3"}))
            << Logs();
        fRecorder = std::make_shared<RecordingTransport>(IOKitGetTransport());
        IOKitSetTransport(fRecorder);
        FireWireVideoServiceFactory factory(nullptr);
        ASSERT_TRUE(
            PollUntil([&] { return factory.GetNumServices() == 1; }, "the video configuration device"))
            << Logs();
        fConfig = new VideoTestConfig(factory.GetNthService(0), false);
        ASSERT_TRUE(PollUntil([&] { return Zel3Device() != kAudioDeviceUnknown; }, "the Zel3's audio device"))
            << Logs();
        fDevice = Zel3Device();
    }
    void TearDown() override
    {
        fConfig = VideoConfigPtr();
        SoundSystemWithHost::TearDown();
    }

    static AudioDeviceID Zel3Device()
    {
        for (AudioDeviceID d : Devices())
            if (StringProperty(d, kAudioDevicePropertyModelUID) == "com_orvo_driver_FWA_Device:Orvo Zel3")
                return d;
        return kAudioDeviceUnknown;
    }
    UInt32 ClientTask() const
    {
        UInt32 value = 0xFFFF, size = sizeof value;
        EXPECT_EQ(AudioDeviceGetProperty(fDevice, 0, false, kClientTask, &size, &value), 0);
        return value;
    }

    std::shared_ptr<RecordingTransport> fRecorder;
    VideoConfigPtr fConfig;
    AudioDeviceID fDevice = kAudioDeviceUnknown;
};
} // namespace

// The interface's partner is its audio device, named by model UID; the package's plug-in answers
// no engine UID ('Muid') and takes no video mode ('Mmod'), so the partner named by the sound
// system is not found even when its device is known.
TEST_F(AudioPartnersWithHost, AZel3FindsItsAudioDeviceByModel)
{
    StartZel3();
    ASSERT_NE(fDevice, kAudioDeviceUnknown);
    const std::string uid = StringProperty(fDevice, kAudioDevicePropertyDeviceUID);
    ASSERT_EQ(uid.rfind("com_orvo_driver_FWA_Engine", 0), 0u) << uid;

    OSStatus status = 0;
    StringProperty(fDevice, kPartnerUID, 0, false, &status);
    EXPECT_NE(status, 0) << "'Muid' is not answered";
    const UInt32 mode = 1;
    EXPECT_NE(AudioDeviceSetProperty(fDevice, nullptr, 0, false, kPartnerMode, sizeof mode, &mode), 0)
        << "'Mmod' is not taken";
    CFStringRef uidText = CFStringCreateWithCString(kCFAllocatorDefault, uid.c_str(), kCFStringEncodingUTF8);
    EXPECT_EQ(LionAVSyncAudioDevice::CreateForDevice(fConfig, fDevice, uidText), nullptr);
    CFRelease(uidText);
    EXPECT_EQ(LionAVSyncAudioDevice::Create(fConfig), nullptr);

    std::unique_ptr<OrvoVideoCoreAudioDevice> audio(
        fConfig->GetService().CreateOrvoVideoCoreAudioDevice(fConfig));
    ASSERT_NE(dynamic_cast<FireWireCoreAudioDevice*>(audio.get()), nullptr);
    EXPECT_TRUE(audio->IsValid());
    EXPECT_EQ(Text(audio->GetUIDStr()), uid);
    EXPECT_EQ(Text(audio->GetName()), StringProperty(fDevice, kAudioDevicePropertyDeviceNameCFString));
    EXPECT_NE(audio->GetAudioEngine(), 0u) << "the engine of that UID";
    EXPECT_FALSE(audio->TimeStampIsAbsoluteTime());
    EXPECT_TRUE(audio->UsesOrvoAudioConsole());
}

// Frame-1 stamps (their low 32 bits), the sync pattern and the video client's audio task reach the
// audio driver, which answers each; the task reads back from the engine's registry.
TEST_F(AudioPartnersWithHost, WhatTheVideoSideSetsReachesTheAudioDriver)
{
    StartZel3();
    std::unique_ptr<OrvoVideoCoreAudioDevice> audio(
        fConfig->GetService().CreateOrvoVideoCoreAudioDevice(fConfig));
    ASSERT_NE(dynamic_cast<FireWireCoreAudioDevice*>(audio.get()), nullptr);
    fRecorder->Clear();

    audio->SetFrame1Timestamp(0x123456789ABCDEF0ull);
    EXPECT_FALSE(audio->WantsAVSync());
    const auto stamps = fRecorder->NumberChanges("VideoFrame1Timestamp");
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].first & 0xFFFFFFFFu, 0x9ABCDEF0u) << "the low 32 bits";
    EXPECT_EQ(stamps[0].second, 0) << "the driver took it";

    const UInt8 pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, pattern, sizeof pattern);
    audio->InsertAVSyncPattern(data);
    audio->InsertAVSyncPattern(nullptr); // ignored
    CFRelease(data);
    EXPECT_TRUE(fRecorder->ChangeAccepted("SetInsertAVSyncPattern"));

    EXPECT_EQ(ClientTask(), 0u);
    audio->SetVideoClientAudioTask(true);
    const auto tasks = fRecorder->NumberChanges("VideoClientAudioTask");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0], (std::pair<uint64_t, int32_t>{1, 0}));
    EXPECT_TRUE(PollUntil([&] { return ClientTask() == 1; }, "the engine's \"VideoClientAudioTask\""))
        << Logs();
    audio->SetVideoClientAudioTask(false);
    EXPECT_TRUE(PollUntil([&] { return ClientTask() == 0; }, "the task's registration to end")) << Logs();
}

// Two partners on one sound-system device share its one 'goin' listener, and both want a frame-1
// stamp once the device runs.
TEST_F(AudioPartnersWithHost, BothPartnersOfADeviceWantSyncOnceItRuns)
{
    StartZel3();
    std::unique_ptr<OrvoVideoCoreAudioDevice> first(
        fConfig->GetService().CreateOrvoVideoCoreAudioDevice(fConfig));
    std::unique_ptr<OrvoVideoCoreAudioDevice> second(
        fConfig->GetService().CreateOrvoVideoCoreAudioDevice(fConfig));
    ASSERT_NE(dynamic_cast<FireWireCoreAudioDevice*>(first.get()), nullptr);
    ASSERT_NE(dynamic_cast<FireWireCoreAudioDevice*>(second.get()), nullptr);
    EXPECT_FALSE(first->WantsAVSync());
    EXPECT_FALSE(second->WantsAVSync());

    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(
                  fDevice,
                  [](AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                     AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus { return 0; },
                  nullptr, &proc),
              0);
    ASSERT_EQ(AudioDeviceStart(fDevice, proc), 0) << Logs();
    EXPECT_TRUE(PollUntil([&] { return first->WantsAVSync() && second->WantsAVSync(); },
                          "both partners to want a frame-1 stamp"));
    EXPECT_EQ(AudioDeviceStop(fDevice, proc), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(fDevice, proc), 0);
    first->SetFrame1Timestamp(1);
    EXPECT_FALSE(first->WantsAVSync());
    EXPECT_TRUE(second->WantsAVSync()) << "each partner's own flag";
}
