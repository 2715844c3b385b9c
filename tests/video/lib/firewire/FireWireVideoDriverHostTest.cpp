// The FireWire video interface's configuration in this program against the Zel3 video device of the
// driver host program, a process of its own, through its socket: the interface's own driver and two
// programs' 'cnfg' connections, as video programs meet them.
#include <gtest/gtest.h>

#include <fstream>

#include "DriverHostFixture.h"
#include "IsocStreamProgram.h"
#include "UI/Mutex.h"

#include "CoreFoundation/CoreFoundation.h"
#include "IOKit/IOKitTransport.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoIsoc.h"
#include "lib/VideoServiceFactory.h"

namespace
{
template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

struct Heard : VideoConfig::Listener
{
    std::atomic<int> configs{0};
    void ConfigChanged() override { ++configs; }
};

class FireWireVideoThroughTheHost : public DriverHostWithInterfaces
{
protected:
    // This program's IOKit calls go to the started host.
    bool ConnectToTheHost()
    {
        fTransport = IOKitCreateSocketTransport(fSocket);
        if (!fTransport)
            return false;
        IOKitSetTransport(fTransport);
        return true;
    }
    // The host's one video interface appears among the factory's services.
    static bool FindTheInterface(FireWireVideoServiceFactory& factory)
    {
        return RunUntil(
            [&]
            {
                factory.UpdateServiceList();
                return factory.GetNumServices() == 1;
            },
            "the interface's service");
    }
    void TearDown() override
    {
        IOKitSetTransport(nullptr);
        fTransport.reset();
        DriverHostWithInterfaces::TearDown();
    }
    std::shared_ptr<IOKitTransport> fTransport;
};
} // namespace

// The first program sets the interface up; a second program reads the same settings, hears a
// setting the first one writes, and the bus rule and the bandwidth follow the host's bus.
TEST_F(FireWireVideoThroughTheHost, TwoProgramsShareTheInterfacesConfiguration)
{
    // The video device alone, beside the host's default interface: the video side needs no audio box.
    // It comes as from the factory, so the first program sets it up.
    ASSERT_TRUE(StartHost({}, {"--video-device", "zel3:fresh"})) << Logs();
    ASSERT_TRUE(ConnectToTheHost()) << Logs();
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_TRUE(FindTheInterface(factory)) << Logs();
    VideoService service = factory.GetNthService(0);
    EXPECT_EQ(service.GetSoftwareID(), 20u);
    {
        VideoConfigPtr first = service.CreateVideoConfig();
        ASSERT_TRUE(first && first->GetFireWireVideoConfig(false)) << Logs();
        FireWireVideoConfig* a = first->GetFireWireVideoConfig(false);
        EXPECT_TRUE(a->IsPlaybackOnly()) << "set up on first use";
        EXPECT_EQ(a->GetNTSCPlaybackConfig()->Get(), 0x600u);

        VideoConfigPtr second = service.CreateVideoConfig();
        ASSERT_TRUE(second);
        FireWireVideoConfig* b = second->GetFireWireVideoConfig(false);
        EXPECT_EQ(b->GetPALPlaybackConfig()->Get(), 0x590u) << "read, not written again";
        EXPECT_EQ(b->GetNthDataQuadlet(0) & 0xFFFF, 0x0CA2u);
        Heard heard;
        heard.BeginListening(second.get());
        ASSERT_TRUE(RunUntil([&] { return heard.configs > 0; }, "the first tick"));
        heard.configs = 0;

        a->SetUpConvertSharpness(0x42, VideoConfig::kSendIfChanged);
        ASSERT_TRUE(
            RunUntil([&] { return b->GetUpConvertSharpness() == 0x42; }, "the other program's cache"));
        ASSERT_TRUE(RunUntil([&] { return heard.configs > 0; }, "ConfigChanged there"));

        // A time-code source written raw by one program: the other takes it and sets the serial
        // port's time-code mode (register 772 bit 0) itself.
        ASSERT_TRUE(a->WriteQuadletSync(12ul, 3ul));
        ASSERT_TRUE(RunUntil([&] { return b->GetTimecodeSource() == 3; }, "the time-code source there"));
        ASSERT_TRUE(RunUntil(
            [&]
            {
                unsigned long flags = 0;
                return a->ReadQuadletSync(772ul, flags) && (flags & 1) != 0;
            },
            "the serial port's time-code mode"));

        a->SetFullRasterBandwidth(400, VideoConfig::kSendNow);
        EXPECT_EQ(a->GetFullRasterBandwidth(), 250u) << "the host's bus runs at 400 Mbit/s";
        EXPECT_TRUE(a->ValidateCanDoFW(0x200, 4916));
        EXPECT_FALSE(a->ValidateCanDoFW(0x100, 9000));
        EXPECT_EQ(a->SetCurIsocPriority(3), 0u) << "granted";
        EXPECT_EQ(b->GetCurIsocPriority(), 3u);
        ASSERT_TRUE(RunUntil([&] { return b->GetLastStatus() & FireWireVideoConfig::kStatusIsocChanged; },
                             "the claim announced to the other program"));
        EXPECT_EQ(a->SetCurIsocPriority(0), 0u) << "released";
    }
    IOKitSetTransport(nullptr);
    fTransport.reset();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// The streaming engine of a program takes the interface through the host: the user-space FireWire
// library is served by the host's kernel (the streaming unit, the host address space, the resource
// manager's channels), and gives everything back.
TEST_F(FireWireVideoThroughTheHost, EngineTakesTheInterfaceThroughTheHostsFireWireLibrary)
{
    ASSERT_TRUE(StartHost({}, {"--video-device", "zel3"})) << Logs();
    ASSERT_TRUE(ConnectToTheHost()) << Logs();
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_TRUE(FindTheInterface(factory)) << Logs();
    {
        VideoConfigPtr config = factory.GetNthService(0).CreateVideoConfig();
        ASSERT_TRUE(config) << Logs();
        FireWireVideoIsoc isoc(config, 3);
        ASSERT_TRUE(isoc.AcquireHW()) << Logs();
        EXPECT_EQ(config->GetCurIsocPriority(), 3u);
        EXPECT_EQ(isoc.GetDriverAddress().addressHi, 0x0001) << "a host address space of the host's bus";
        {
            orvofw::IsocDevice::WithAllocatedIsocChannel first(isoc.GetDeviceInterface());
            orvofw::IsocDevice::WithAllocatedIsocChannel second(isoc.GetDeviceInterface());
            ASSERT_TRUE(first.IsAllocated() && second.IsAllocated());
            EXPECT_NE(first.GetChannelNum(), second.GetChannelNum());
        }
        isoc.ReleaseHW();
        EXPECT_FALSE(isoc.IsOpened());
        EXPECT_EQ(config->GetCurIsocPriority(), 0u);
    }
    IOKitSetTransport(nullptr);
    fTransport.reset();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// The engine the video service hands out streams the Zel4's capture frames through the host as a
// user finds it: set up for capture before, its FPGA holding an image for the format and its input
// locked, which the interface reports itself. The channel is allocated at the host bus's resource
// manager, the start waits for the genlock the interface reports, the interface's packets reach
// this program's transfer program over the socket, and the stop ends the stream.
TEST_F(FireWireVideoThroughTheHost, EngineStreamsTheInterfacesFramesThroughTheHost)
{
    ASSERT_TRUE(StartHost({}, {"--video-device", "zel4"})) << Logs();
    ASSERT_TRUE(ConnectToTheHost()) << Logs();
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_TRUE(FindTheInterface(factory)) << Logs();
    {
        VideoService service = factory.GetNthService(0);
        VideoConfigPtr config = service.CreateVideoConfig();
        ASSERT_TRUE(config && config->GetFireWireVideoConfig(false)) << Logs();
        FireWireVideoConfig* fw = config->GetFireWireVideoConfig(false);
        EXPECT_FALSE(fw->IsPlaybackOnly()) << "set up for capture before";
        ASSERT_TRUE(RunUntil(
            [&]
            {
                config->MaybeDispatchChangeNotifications();
                return (config->GetLastStatus() & 0x3) == 0x3;
            },
            "the interface's report of its locked input"))
            << Logs();
        VideoIsocPtr isoc = service.CreateVideoIsoc(config, 3);
        auto* engine = dynamic_cast<FireWireVideoIsoc*>(isoc.get());
        ASSERT_NE(engine, nullptr) << "the FireWire engine";
        ASSERT_TRUE(engine->AcquireHW()) << Logs();
        // The interface's own format: 720 x 486 8-bit 4:2:2 in packets of 2656 bytes.
        fwisoctest::FrameStreamMode mode(*engine, true, 1440 * 486, 2656);
        {
            Zorbine::GlobalMutexLocker hold("test");
            ASSERT_TRUE(engine->SetMode(&mode)) << Logs();
            EXPECT_TRUE(engine->MaybeUploadVirtexConfig()) << "the loaded image serves the mode";
            ASSERT_TRUE(engine->StartIsoc(1)) << Logs(); // with genlock
            EXPECT_EQ(engine->GetStartError(), 0u);
            EXPECT_TRUE(engine->HasGenLock());
        }
        const auto frames = [&]
        {
            Zorbine::GlobalMutexLocker hold("test");
            return mode.Program()->Frames();
        };
        ASSERT_TRUE(RunUntil([&] { return frames() >= 2; }, "two frames through the program")) << Logs();
        {
            Zorbine::GlobalMutexLocker hold("test");
            const std::vector<uint8_t> region = mode.Program()->LastFrame();
            ASSERT_EQ(region.size(), 1440u * 486 + 4);
            EXPECT_EQ(std::vector<uint8_t>(region.begin(), region.begin() + 4),
                      (std::vector<uint8_t>{1, 2, 3, 4}));
            // Past the frame number: the colour bars' first pixel pair (white) and the last (black).
            EXPECT_EQ(std::vector<uint8_t>(region.begin() + 8, region.begin() + 12),
                      (std::vector<uint8_t>{128, 235, 128, 235}));
            EXPECT_EQ(std::vector<uint8_t>(region.end() - 4, region.end()),
                      (std::vector<uint8_t>{128, 16, 128, 16}));
            engine->StopIsoc();
            EXPECT_EQ(engine->GetIsocChannel(), nullptr);
            engine->ReleaseMode(&mode);
        }
        engine->ReleaseHW();
        EXPECT_EQ(config->GetCurIsocPriority(), 0u);
    }
    IOKitSetTransport(nullptr);
    fTransport.reset();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// The host's "video=NAME signal off" line takes the signal away before programs connect: the
// interface reports itself valid but not locked; "video NAME signal on" on the host's standard input
// brings the lock back, and every connected program hears it.
TEST_F(FireWireVideoThroughTheHost, TheInterfaceReportsTheSignalTheHostGivesIt)
{
    const std::string conf = fDir + "/video.conf";
    std::ofstream(conf) << "video=zel4 signal off\n";
    ASSERT_TRUE(StartHost({}, {"--video-device", "zel4", "--config", conf, "--hotplug"})) << Logs();
    ASSERT_TRUE(ConnectToTheHost()) << Logs();
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_TRUE(FindTheInterface(factory)) << Logs();
    {
        VideoConfigPtr config = factory.GetNthService(0).CreateVideoConfig();
        ASSERT_TRUE(config) << Logs();
        const auto status = [&]
        {
            config->MaybeDispatchChangeNotifications();
            return config->GetLastStatus() & 0x3;
        };
        ASSERT_TRUE(RunUntil([&] { return status() == 0x2; }, "the report of an input without a signal"))
            << Logs();
        EXPECT_EQ(fHost->ask("video zel4 signal on"), "video zel4 signal on") << Logs();
        ASSERT_TRUE(RunUntil([&] { return status() == 0x3; }, "the report of the locked input")) << Logs();
    }
    IOKitSetTransport(nullptr);
    fTransport.reset();
    EXPECT_EQ(StopHost(), 0) << Logs();
}
