// The FireWire video engine against the interface's real configuration driver on the simulated
// bus in this process (claims, registers, FPGA uploads by asynchronous stream reach the simulated
// interface), with the isochronous side over a scripted user-space FireWire library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FireWireConfigFixture.h"
#include "IsocStreamProgram.h"
#include "ScriptedFireWireLib.h"
#include "StreamingUnits.h"
#include "UI/Mutex.h"
#include "firewire/CaptureProgram.h"
#include "firewire/FireWireCaptureMode.h"
#include "firewire/FireWirePlaybackMode.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"
#include "firewire/FireWireVideoIsoc.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "support/BoundedWait.h"

using fwlibtest::Device;

namespace
{
// Points at the running fixture's fLib, set in SetUp and cleared in TearDown. It owns nothing, so
// it must not outlive the fixture.
Device* gLib = nullptr;

// Stands in for the library's own way of making a device: every engine opened while this maker is
// installed gets the same scripted device. AddRef gives each caller a reference of its own to
// release.
IOReturn MakeLibDevice(io_service_t, IOFireWireLibDeviceRef* out)
{
    // Outside a fixture's lifetime there is no device to hand out, and the caller sees an ordinary
    // failure.
    if (!gLib)
        return kIOReturnNotFound;
    gLib->AddRef();
    *out = gLib;
    return kIOReturnSuccess;
}

// The k constants down to kVSyncLow are register offsets in the interface, used to preset a
// register or to look up what the engine wrote there.
constexpr uint32_t kVirtexInfo = 60;
constexpr uint32_t kIsocRegister = 16;
constexpr uint32_t kTaskRegister = 20;
constexpr uint32_t kVSyncHigh = 4;
constexpr uint32_t kVSyncLow = 8;

// The smallest program the engine can run in these tests: it states a packet size and leaves
// everything else to the base class.
struct Program : orvofw::NuDCLProgram
{
    uint32_t GetMaxPacketSize() override { return 488; }
};

// A mode with a transfer program and a FireWire format.
class TestMode : public FireWireVideoMode
{
public:
    // The format is the first playback format even for a capture mode; the tests depend on the
    // direction and the rate, not on the picture.
    TestMode(VideoIsoc& isoc, bool capture, double rate)
        : FireWireVideoMode(isoc), fCapture(capture), fRate(rate),
          fFormat(FireWireVideoFormat::GetNthPlaybackFormat(0))
    {
    }
    // Null until the first Activate, so the engine must activate the mode before it asks for the
    // program.
    orvofw::NuDCLProgram* GetProgram() override { return fProgram.get(); }
    void SetFormat(const VideoFormat&, double) override {}
    VideoFormat GetFormat() override { return fFormat; }
    double GetFrameRate() override { return fRate; }
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 0; }
    // Does nothing but succeed, because the tests drive the stream through the engine's StartIsoc
    // and StopIsoc instead of through the mode.
    bool Start(VideoIsoc::StartFlags) override { return true; }
    void Stop() override {}
    bool WantsRestart() override { return false; }
    void SetFlags(unsigned long) override {}
    unsigned long GetFlags() override { return 0; }
    unsigned long FramesQueued() override { return 0; }
    std::unique_ptr<AutoFrame> GetFrame() override { return nullptr; }
    bool ModeIsCapture() override { return fCapture; }
    // Builds a fresh program each time, which invalidates a pointer taken from an earlier
    // activation.
    void Activate() override
    {
        ++activations;
        fProgram = std::make_unique<Program>();
    }
    // Leaves the program alive, so a pointer the engine still holds while the channel winds down
    // stays good until the next Activate or the mode's end.
    void Deactivate() override { ++deactivations; }
    bool ReleaseFrame(VideoFrame*, bool) override { return false; }
    // One start followed by one stop must leave both at 1.
    int activations = 0, deactivations = 0;

private:
    bool fCapture;
    double fRate;
    VideoFormat fFormat;
    std::unique_ptr<Program> fProgram;
};

struct Client : FireWireVideoIsoc::VSyncCallbackClient
{
    // Records each boundary without locking. When the callbacks come from another thread, the
    // reader has to hold the process-wide mutex, as the heard lambda further down does.
    void UpdateFrameBoundryTime(unsigned long t) override { times.push_back(t); }
    std::vector<unsigned long> times;
};

class FireWireVideoIsocTest : public fwtest::FireWireConfigTest
{
protected:
    void SetUp() override
    {
        // The device and its maker are in place before any engine exists, since the engine gets
        // its device through the maker.
        gLib = &fLib;
        IOFireWireLibSetDeviceMaker(MakeLibDevice);
        // UsesZel4 is virtual and is called here rather than in a constructor, so a derived
        // fixture's answer is the one that counts.
        ASSERT_NO_FATAL_FAILURE(Open(UsesZel4()));
        ASSERT_EQ(fwisoctest::RegisterStreamingUnits(), 1) << "the interface's streaming unit";
        // The FPGA holds an image with every capability: no upload unless a test asks.
        fHarness->SetNodeRegister(kVirtexInfo, 0xFFFF0A);
        // The port's program ends on the library's thread once the channel stops.
        fLib.channel.onStop = [this] { fFinalizer = std::thread([this] { fLib.local.finalize(nullptr); }); };
    }
    void TearDown() override
    {
        // The engine goes first: destroying it may still stop the channel, which starts
        // fFinalizer, and that thread uses fLib. Joining before this could miss the thread.
        fIsoc.reset();
        if (fFinalizer.joinable())
            fFinalizer.join();
        // With the engine gone nobody asks for a device, so the maker and its pointer can be
        // withdrawn before fLib is destroyed.
        IOFireWireLibSetDeviceMaker(nullptr);
        gLib = nullptr;
        // Set by Images alone, so tests without image files leave the bundle path untouched.
        if (!fResources.empty())
        {
            std::filesystem::remove_all(fResources);
            CFBundleSetMainBundleResourcesPath(nullptr);
        }
        // The base fixture comes last because the engine was built on its fConfig.
        fwtest::FireWireConfigTest::TearDown();
    }
    // Chooses the kind of interface that SetUp opens; a derived fixture overrides it to run the
    // same set-up against the other kind.
    virtual bool UsesZel4() const { return false; }
    // A second call replaces the engine, but the new one is constructed before the old one is
    // destroyed, so the two exist together for a moment.
    FireWireVideoIsoc& Make(unsigned long priority = 3)
    {
        fIsoc = std::make_unique<FireWireVideoIsoc>(fConfig, priority);
        return *fIsoc;
    }
    // An ASSERT in a helper returns from the helper alone, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Acquire()
    {
        Make();
        ASSERT_TRUE(fIsoc->AcquireHW());
        // Lets the traffic caused by acquiring finish, so that a test which then clears or counts
        // the node's writes sees its own.
        fHarness->Settle();
    }
    // FPGA images in a resource folder of this test: each image's first quadlet is its mask.
    void Images(const char* folder, std::vector<std::pair<const char*, uint32_t>> images)
    {
        // The process id keeps test processes running side by side out of each other's folder.
        fResources = std::filesystem::temp_directory_path() / ("fwisoc-" + std::to_string(getpid()));
        std::filesystem::create_directories(fResources / folder);
        for (auto [name, mask] : images)
        {
            std::ofstream f(fResources / folder / (std::string(name) + ".bin"), std::ios::binary);
            // The mask is stored high byte first: 0x84 becomes 00 00 00 84. With the 1020 filler
            // bytes each file is 1024 bytes long.
            const uint8_t head[4] = {uint8_t(mask >> 24), uint8_t(mask >> 16), uint8_t(mask >> 8),
                                     uint8_t(mask)};
            f.write(reinterpret_cast<const char*>(head), 4);
            std::vector<char> body(1020, 0x5A);
            f.write(body.data(), body.size());
        }
        CFStringRef path =
            CFStringCreateWithCString(kCFAllocatorDefault, fResources.c_str(), kCFStringEncodingUTF8);
        // The engine looks for its images in the main bundle's resources, so this must run before
        // an upload is asked for.
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }

    // Declared before fIsoc, so it is destroyed after the engine that uses it even if TearDown did
    // not run to its end.
    Device fLib;
    std::unique_ptr<FireWireVideoIsoc> fIsoc;
    std::thread fFinalizer;
    std::filesystem::path fResources;
};
} // namespace

TEST(FireWireVideoIsocTables, ImagesAndFormatClasses)
{
    // The order is part of what is checked: rows are tried from the top, so moving one changes
    // which image gets uploaded.
    const std::pair<uint32_t, const char*> rows[] = {
        {0xC3, "VxC3"}, {0x68, "Vx68"}, {0xA8, "VxA8"},   {0x44, "Vx44"},   {0x84, "Vx84"},
        {0x50, "Vx50"}, {0x90, "Vx90"}, {0x140, "Vx140"}, {0x180, "Vx180"}, {0x280, "Vx280"},
    };
    for (size_t i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(rows[i].second);
        EXPECT_EQ(kCapsTable[i].mask, rows[i].first);
        EXPECT_STREQ(kCapsTable[i].name, rows[i].second);
    }
    // Lookup is by the exact mask: 0x84 is the fifth row, index 4, and 0x300 has no row and gives
    // null.
    EXPECT_EQ(FireWireVideoIsoc::FindCapsItem(0x84), &kCapsTable[4]);
    EXPECT_EQ(FireWireVideoIsoc::FindCapsItem(0xC3), &kCapsTable[0]);
    EXPECT_EQ(FireWireVideoIsoc::FindCapsItem(0x300), nullptr);
    EXPECT_TRUE(FireWireVideoIsoc::SupportsCaps(0x84, 0x84));
    // 0x84 and 0xC3 share bit 0x80, but each also has bits the other lacks (0x04 against 0x43), so
    // the overlap is not enough whichever of them is the wanted set.
    EXPECT_FALSE(FireWireVideoIsoc::SupportsCaps(0x84, 0xC3));

    // Several codes share a class. An unknown code such as "abcd" falls into class 0, the same as
    // "2vuy", so 0 does not tell the two apart. The trailing space in "dvc " is its fourth
    // character.
    const std::pair<const char*, long> classes[] = {
        {"2vuy", 0}, {"v210", 1}, {"dvc ", 2}, {"dvpp", 2}, {"dv5n", 3}, {"dv5p", 3},
        {"dvhp", 4}, {"dvhq", 4}, {"dvh3", 5}, {"dvh6", 5}, {"dvh2", 6}, {"dvh5", 6},
        {"FR10", 7}, {"FRL0", 7}, {"FRM0", 7}, {"FRPr", 7}, {"abcd", 0},
    };
    for (auto [code, want] : classes)
    {
        SCOPED_TRACE(code);
        // Packs the characters high byte first, so "2vuy" becomes 0x32767579. Going through
        // uint8_t keeps a char with its top bit set from spreading its sign into the other bytes.
        const unsigned long fourCC = (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                                     (uint32_t(uint8_t(code[2])) << 8) | uint8_t(code[3]);
        EXPECT_EQ(FireWireVideoIsoc::FormatClassOfFourCC(fourCC), want);
    }
}

TEST(FireWireVideoIsocTables, FrameTimeOfARateThatIsNoRate)
{
    // 1,000,000 / 25 = 40,000. The fallback of 41,708 microseconds is one frame at 24000/1001
    // frames per second, with the fraction dropped.
    EXPECT_EQ(FireWireVideoIsoc::FrameMicroseconds(25.0), 40000u);
    EXPECT_EQ(FireWireVideoIsoc::FrameMicroseconds(0.0), 41708u) << "the longest frame, not 71 minutes";
    EXPECT_EQ(FireWireVideoIsoc::FrameMicroseconds(-1.0), 41708u);
    // NaN compares false with everything, so a check that merely rejects rates of zero or less
    // would let it through; it needs a case of its own.
    EXPECT_EQ(FireWireVideoIsoc::FrameMicroseconds(std::nan("")), 41708u);
}

TEST_F(FireWireVideoIsocTest, AcquireClaimsTheInterfaceAndItsAddressSpace)
{
    FireWireVideoIsoc& isoc = Make(3);
    ASSERT_TRUE(isoc.AcquireHW());
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 3u);
    EXPECT_TRUE(isoc.IsOpened());
    EXPECT_EQ(isoc.GetBufferSize(), 64u);
    EXPECT_EQ(fLib.space.size, 64u);
    // Acquiring again succeeds without a second Open, so a caller need not know whether the
    // hardware is already held.
    EXPECT_TRUE(isoc.AcquireHW()) << "already held";
    EXPECT_EQ(fLib.log.Count("Open"), 1u);

    // A client whose priority is not above the holder's is refused without touching the bus.
    FireWireVideoIsoc other(fConfig, 1);
    EXPECT_FALSE(other.AcquireHW());
    EXPECT_EQ(fLib.log.Count("Open"), 1u);

    isoc.ReleaseHW();
    EXPECT_FALSE(isoc.IsOpened());
    EXPECT_TRUE(fLib.log.Has("Close"));
}

TEST_F(FireWireVideoIsocTest, AFailedAcquireGivesTheClaimBack)
{
    // The claim on the configuration is separate from opening the unit, so a failure to open has
    // to undo it; otherwise priority 3 would stay registered with nobody using the interface.
    fLib.openResult = kIOReturnExclusiveAccess; // the unit cannot be opened
    FireWireVideoIsoc& isoc = Make(3);
    EXPECT_FALSE(isoc.AcquireHW());
    EXPECT_FALSE(isoc.IsOpened());
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 0u) << "no claim left behind";

    fLib.openResult = kIOReturnSuccess;
    // Priority 1 would be refused if the claim of 3 were still there, so this success proves the
    // claim is gone by its effect as well as by its number.
    FireWireVideoIsoc other(fConfig, 1);
    EXPECT_TRUE(other.AcquireHW()) << "a lower priority takes the interface after it";
    other.ReleaseHW();
}

TEST_F(FireWireVideoIsocTest, VSyncClientsAndTheirAddress)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    Client a, b;
    a.EnableVSyncCallback(fIsoc.get(), true);
    // Enabling twice must not add a second entry, or the client would hear each boundary twice and
    // one disable would leave it registered.
    a.EnableVSyncCallback(fIsoc.get(), true);
    EXPECT_EQ(fIsoc->VSyncClientCount(), 1u) << "registered once";
    fHarness->Settle();
    uint32_t high = 0, low = 0;
    ASSERT_TRUE(LastWrite(kVSyncHigh, high) && LastWrite(kVSyncLow, low));
    // The upper 16 bits are the node ID 0xFFC0 and the lower 16 the high part of the address;
    // kVSyncLow takes the remaining 32 bits, where the scripted space starts at 0x1000.
    EXPECT_EQ(high, 0xFFC0u * 65536 + 0x0001);
    EXPECT_EQ(low, 0x1000u);

    // The interface's write of cycle 3, offset 100 needs genlock; then every client hears the
    // boundary four cycles earlier.
    b.EnableVSyncCallback(fIsoc.get(), true);
    // Read high byte first this is 0x00003064: the low 12 bits are the offset, 0x064 = 100, and
    // the bits above them the cycle, 3.
    const std::vector<uint8_t> stamp = {0x00, 0x00, 0x30, 0x64};
    fLib.space.Write(0x1000, stamp, 4, 1);
    EXPECT_TRUE(a.times.empty()) << "no genlock yet";
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3));
    fLib.space.Write(0x1000, stamp, 4, 2);
    // Cycle 3 less 4 is -1, which wraps to 7999 as there are 8000 cycles in a second. The seconds
    // are not part of what clients receive.
    EXPECT_EQ(a.times, (std::vector<unsigned long>{(7999ul << 12) | 100}));
    EXPECT_EQ(b.times, a.times);
    fLib.space.Write(0x1000 + 4, stamp, 4, 3);
    EXPECT_EQ(a.times.size(), 1u) << "only offset 0 carries the vertical sync";

    // The address is withdrawn with the last client, not the first; all ones in both registers is
    // how the interface is told there is none.
    b.EnableVSyncCallback(fIsoc.get(), false);
    a.EnableVSyncCallback(fIsoc.get(), false);
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(kVSyncHigh, high) && LastWrite(kVSyncLow, low));
    EXPECT_EQ(high, 0xFFFFFFFFu);
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(a.GetIsoc(), nullptr);
}

TEST_F(FireWireVideoIsocTest, TimestampsBecomeHostTime)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    // All ones stands for no timestamp and gives 0 instead of a time.
    EXPECT_EQ(fIsoc->TimestampToHostTime(0xFFFFFFFFull), 0u);
    // Now is cycle 1000; a stamp 0.7 s later is taken as 0.3 s earlier.
    fLib.cycleTime = orvofw::MakeCycleTime(2, 1000, 0);
    // 6600 - 1000 = 5600 cycles, or 0.7 s ahead. Taken within one second that is 5600 - 8000 =
    // -2400 cycles of 125 microseconds, or 300 ms back.
    const uint32_t stamp = orvofw::MakeCycleTime(2, 6600, 0);
    const long long back = ConvertNanosToHostTime(-300000000);
    // The conversion reads the host clock somewhere between these two readings, so the result is
    // held between them instead of to one exact value. The negative offset works in unsigned
    // arithmetic because it wraps.
    const unsigned long long before = GetCurrentHostTime();
    const unsigned long long host = fIsoc->TimestampToHostTime(stamp);
    const unsigned long long after = GetCurrentHostTime();
    EXPECT_GE(host, before + back);
    EXPECT_LE(host, after + back);
}

TEST_F(FireWireVideoIsocTest, UploadsTheFirstImageThatSupportsTheMode)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    // Both images are there to be chosen; VxC3 wins because its row comes first in the table.
    Images("Zel3", {{"VxC3", 0xC3}, {"Vx84", 0x84}});
    fHarness->SetNodeRegister(kVirtexInfo, 0x09); // a count below 10: no image
    // Channel 0 is the top bit of the high word, so channel 5 is bit 31 - 5 = 26. A set bit means
    // the channel is free.
    fLib.hi = 1u << 26;                           // channel 5 free at the resource manager
    EXPECT_TRUE(fIsoc->MaybeUploadVirtexConfig());
    fHarness->Settle();
    EXPECT_EQ(fHarness->LoadedCapabilities(), 0xC3u) << "row 0 reached the interface's FPGA";
    EXPECT_EQ(fLib.hi, 1u << 26) << "the upload's channel is given back";
    // One lock takes the channel and one gives it back; a third would mean a retry or a second
    // reservation.
    EXPECT_EQ(fLib.locks, 2u);

    // Loaded already: nothing is sent.
    const size_t packets = fHarness->StreamPacketSizes().size();
    EXPECT_TRUE(fIsoc->MaybeUploadVirtexConfig());
    EXPECT_EQ(fHarness->StreamPacketSizes().size(), packets);
}

// Each case removes one thing the upload needs: row 0 has no file in the folder, while row 1 has
// its file but no channel to send it on.
TEST_F(FireWireVideoIsocTest, UploadFailsWithoutImageOrChannel)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    Images("Zel3", {{"Vx68", 0x68}});
    fLib.hi = 1u << 26;
    struct Case
    {
        const char* name;
        int row;
        uint32_t hi;
    };
    const Case cases[] = {
        {"no such image", 0, 1u << 26},
        {"no free channel", 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fLib.hi = c.hi;
        // Channels 32 to 63 are in the low word; clearing it keeps the upload from finding a free
        // one there.
        fLib.lo = 0;
        EXPECT_FALSE(fIsoc->UploadVirtexConfigForCapabilites(kCapsTable[c.row]));
        // Holds whether the upload never reserved a channel or reserved and returned it; either
        // way a failure must not leak one.
        EXPECT_EQ(fLib.hi, c.hi);
    }
}

TEST_F(FireWireVideoIsocTest, StartAndStopTheStream)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    TestMode mode(*fIsoc, true, 29.97);
    // Held around SetMode, StartIsoc, StopIsoc and ReleaseMode, as in the other tests that call
    // these on the engine directly.
    Zorbine::GlobalMutexLocker hold("test");
    ASSERT_TRUE(fIsoc->SetMode(&mode));
    // Forgets the writes made by acquiring and setting the mode, so the counts below belong to the
    // start alone.
    fHarness->ClearNodeWrites();
    ASSERT_TRUE(fIsoc->StartIsoc(0));
    EXPECT_EQ(fIsoc->GetStartError(), 0u);
    ASSERT_NE(fIsoc->GetIsocChannel(), nullptr);
    EXPECT_EQ(fIsoc->GetIsocChannel()->GetState(), orvofw::kIsocRunning);
    EXPECT_EQ(mode.activations, 1);
    fHarness->Settle();
    uint32_t value = 0;
    ASSERT_TRUE(LastWrite(kIsocRegister, value));
    // Bits 8 and 9 hold the bus speed code, where 0, 1 and 2 are 100, 200 and 400 Mbit/s.
    EXPECT_EQ(value & 0x300, 0x200u) << "400 Mbit/s";
    // The first write carries the starting bit and the second reports that the start is complete.
    EXPECT_EQ(WritesTo(kTaskRegister), 2u);
    ASSERT_TRUE(LastWrite(kTaskRegister, value));
    EXPECT_EQ(value, 1u) << "started, nothing to wait for";

    fIsoc->StopIsoc();
    EXPECT_EQ(fIsoc->GetIsocChannel(), nullptr);
    EXPECT_EQ(mode.deactivations, 1);
    EXPECT_TRUE(fLib.log.Has("ReleaseChannel"));
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(kTaskRegister, value));
    EXPECT_EQ(value, 2u);
    // The engine lives on until TearDown but the mode is a local of this test, so it has to be
    // released before it goes out of scope.
    fIsoc->ReleaseMode(&mode);
}

TEST_F(FireWireVideoIsocTest, StartThatTheBusCannotCarryFails)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    TestMode mode(*fIsoc, true, 29.97);
    Zorbine::GlobalMutexLocker hold("test");
    ASSERT_TRUE(fIsoc->SetMode(&mode));
    // Makes the channel's allocation fail although the mode and the device are fine, so the error
    // seen is that of the bus.
    fLib.channel.allocateResult = kIOReturnNoBandwidth;
    EXPECT_FALSE(fIsoc->StartIsoc(VideoIsoc::kNoSetupMessages));
    EXPECT_EQ(fIsoc->GetStartError(), 1u);
    // A failed start leaves no channel behind, so there is nothing to stop before the mode is
    // released.
    EXPECT_EQ(fIsoc->GetIsocChannel(), nullptr);
    fIsoc->ReleaseMode(&mode);
}

TEST_F(FireWireVideoIsocTest, GenlockThatNeverComesIsNotReportedAsWell)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    TestMode mode(*fIsoc, true, 29.97);
    Zorbine::GlobalMutexLocker hold("test");
    ASSERT_TRUE(fIsoc->SetMode(&mode));
    fHarness->ClearNodeWrites();
    // No status is delivered in this test, so genlock cannot come. The start still succeeds; the
    // difference shows in the missing second write to the task register.
    ASSERT_TRUE(fIsoc->StartIsoc(VideoIsoc::kWaitForGenlock));
    fHarness->Settle();
    EXPECT_EQ(WritesTo(kTaskRegister), 1u) << "only the starting bit; the interface is not told all is well";
    fIsoc->StopIsoc();
    // With no flags there is no condition to wait for, so this returns true although genlock never
    // arrived.
    EXPECT_TRUE(fIsoc->WaitForGenlockAndAudio(0)) << "nothing asked for";
    fIsoc->ReleaseMode(&mode);
}

TEST_F(FireWireVideoIsocTest, InterfaceGoneAndBack)
{
    ASSERT_NO_FATAL_FAILURE(Acquire());
    fIsoc->StatusChanged(FireWireVideoIsoc::kStatusGone);
    EXPECT_TRUE(fIsoc->IsOfflineDevice());
    fHarness->ClearNodeWrites();
    // Both bits arrive together here, and back wins over gone: the engine ends online and sends
    // its settings again.
    fIsoc->StatusChanged(FireWireVideoIsoc::kStatusGone | FireWireVideoIsoc::kStatusBack);
    fHarness->Settle();
    EXPECT_FALSE(fIsoc->IsOfflineDevice()) << "the interface is back";
    EXPECT_GE(WritesTo(48), 1u) << "the mode quadlet is sent again";
    EXPECT_GE(WritesTo(kVSyncHigh), 1u);
    // Gone again: heard as gone, not as back.
    fIsoc->StatusChanged(FireWireVideoIsoc::kStatusGone);
    EXPECT_TRUE(fIsoc->IsOfflineDevice());
}

// The same engine over the user-space FireWire library as the kernel serves it on the simulated bus:
// told the driver address, the interface writes its vertical syncs there by itself, each the bus's
// cycle time of a frame boundary, and the clients hear each boundary four cycles earlier; other
// writes are no syncs; once the last client goes the interface stops.
TEST_F(FireWireVideoIsocTest, ServedLibraryCarriesTheInterfacesVerticalSyncs)
{
    // Removes the scripted maker before the engine is made, so the device comes from the served
    // library and fLib takes no part.
    IOFireWireLibSetDeviceMaker(nullptr);
    ASSERT_NO_FATAL_FAILURE(Acquire());
    const FWAddress address = fIsoc->GetDriverAddress();
    EXPECT_EQ(address.addressHi, 0x0001) << "a host address space of the controller";
    // The low six bits of a node ID are the node's number on its bus; the upper ten name the bus.
    EXPECT_EQ(address.nodeID & 0x3F, fHarness->LocalNodeNumber());

    Client client;
    client.EnableVSyncCallback(fIsoc.get(), true);
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3));
    // The callbacks arrive on another thread under the process-wide mutex, so the list is copied
    // under that mutex and inspected without it.
    const auto heard = [&]
    {
        Zorbine::GlobalMutexLocker hold("test");
        return client.times;
    };
    struct Case
    {
        const char* name;
        uint32_t offset;
        uint32_t rcode;
    };
    const Case cases[] = {
        {"a write that ends past the space", 62, 7 /* address error */},
        {"a write inside the space, not a sync", 8, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The answer may come on another thread. All ones is not a response code, so it marks that
        // no answer has come yet.
        std::atomic<uint32_t> rcode{0xFFFFFFFF};
        ASSERT_TRUE(fwisoctest::WriteFromInterface(address.addressHi, address.addressLo + c.offset,
                                                   {0x00, 0x00, 0x30, 0x64}, [&](uint32_t r) { rcode = r; }));
        ASSERT_TRUE(Until([&] { return rcode != 0xFFFFFFFF; }, "the host's answer to the write"));
        EXPECT_EQ(rcode.load(), c.rcode);
        if (c.rcode == 0)
            ASSERT_TRUE(
                Until([&] { return fIsoc->GetBuffer()[c.offset + 3] == 0x64; }, "the write in the buffer"));
    }
    ASSERT_TRUE(Until([&] { return heard().size() >= 3; }, "three of the interface's vertical syncs"));
    const std::vector<unsigned long> times = heard();
    // Taken after the heard times, so a boundary in that list has already been recorded by the
    // interface as sent.
    const std::vector<uint32_t> sent = fHarness->NodeRecentVSyncs();
    // The latest boundaries heard (the interface keeps its last ones only).
    for (size_t i = times.size() > 8 ? times.size() - 8 : 0; i < times.size(); ++i)
    {
        SCOPED_TRACE(i);
        const bool fromTheInterface =
            std::any_of(sent.begin(), sent.end(),
                        [&](uint32_t word)
                        { return (orvofw::SubTimestamp(word & 0x1FFFFFF, 0x4000) & 0x1FFFFFF) == times[i]; });
        // 0x4000 is four cycles, as the cycle number starts at bit 12. The 25-bit mask keeps 13
        // bits of cycle and 12 of offset and drops the seconds, which the clients do not get
        // either.
        EXPECT_TRUE(fromTheInterface) << "a boundary the interface sent, four cycles earlier";
        if (i > 0)
        {
            // Adding 8000 first keeps the difference positive when the second rolls over: from
            // 7900 to 167 is 167 + 8000 - 7900 = 267. At 125 microseconds a cycle that is about
            // 33.4 ms, one frame at 29.97.
            const unsigned long cycles = ((times[i] >> 12) + 8000 - (times[i - 1] >> 12)) % 8000;
            EXPECT_EQ(cycles, 267u) << "a frame apart";
        }
    }

    client.EnableVSyncCallback(fIsoc.get(), false); // the last client: no address any more
    // Syncs already on their way must be counted before the number is taken, or they would look
    // like syncs sent after the stop.
    fHarness->Settle();
    const uint64_t before = fHarness->NodeSentVSyncs();
    // Three frames of bus time (cycles counted over the cycle-time register's seconds and cycles).
    const auto busCycles = [&]
    {
        const uint32_t t = fHarness->BusCycleTime();
        // Three bits of seconds make this wrap at 8 x 8000 = 64,000 cycles. The wait below allows
        // for it: from 63,900 to 750 counts as 850 cycles, past the 801 wanted.
        return ((t >> 25) & 7) * 8000 + ((t >> 12) & 0x1FFF);
    };
    const uint32_t start = busCycles();
    ASSERT_TRUE(
        Until([&] { return (busCycles() + 64000 - start) % 64000 > 3 * 267; }, "three frames of bus time"));
    EXPECT_EQ(fHarness->NodeSentVSyncs(), before) << "the interface stopped once the address was cleared";
}

// A write to the engine's address space that arrives while the engine is destroyed under the
// process-wide mutex: its callback, held up by that mutex, neither touches the destroyed engine nor
// keeps the destruction waiting for ever.
TEST_F(FireWireVideoIsocTest, ServedLibraryDestroyedWhileAWriteWaitsForTheProcessWideMutex)
{
    IOFireWireLibSetDeviceMaker(nullptr);
    ASSERT_NO_FATAL_FAILURE(Acquire());
    const FWAddress address = fIsoc->GetDriverAddress();
    std::thread owner(
        [&]
        {
            Zorbine::GlobalMutexLocker hold("test");
            // Aimed at offset 0, the place of the vertical sync, so the write takes the path that
            // leads to the clients.
            ASSERT_TRUE(fwisoctest::WriteFromInterface(address.addressHi, address.addressLo,
                                                       {0, 0, 0x30, 0x64}, [](uint32_t) {}));
            // The write reaches the engine's thread and its callback waits there for the mutex held
            // here. (The bus's clock stands still once that thread waits outside the simulation's
            // waits, so the host's answer is not waited for.)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Destroys the engine while the mutex is still held, which is the very moment the
            // waiting callback cannot proceed. TearDown then finds fIsoc empty.
            fIsoc.reset();
        });
    // The join has a time limit, so a deadlock between the destruction and the callback shows up
    // as a failed test instead of a run that never ends.
    testsupport::JoinWithin(owner, testsupport::kGuardMs,
                            "the engine's destruction under the process-wide mutex");
}

TEST_F(FireWireVideoIsocTest, ServedLibraryReservesChannelsAtTheResourceManager)
{
    IOFireWireLibSetDeviceMaker(nullptr);
    ASSERT_NO_FATAL_FAILURE(Acquire());
    {
        // Each object holds its channel for as long as it lives; leaving this block gives both
        // back. The search runs downwards from 31.
        orvofw::IsocDevice::WithAllocatedIsocChannel first(fIsoc->GetDeviceInterface());
        orvofw::IsocDevice::WithAllocatedIsocChannel second(fIsoc->GetDeviceInterface());
        ASSERT_TRUE(first.IsAllocated() && second.IsAllocated());
        EXPECT_EQ(first.GetChannelNum(), 31u);
        EXPECT_EQ(second.GetChannelNum(), 30u) << "31 is taken at the bus";
    }
    // Lives to the end of the test, so channel 31 stays taken and the upload below has to reserve
    // a different one.
    orvofw::IsocDevice::WithAllocatedIsocChannel again(fIsoc->GetDeviceInterface());
    ASSERT_TRUE(again.IsAllocated());
    EXPECT_EQ(again.GetChannelNum(), 31u) << "given back";

    // The FPGA upload reserves its channel there too.
    Images("Zel3", {{"VxC3", 0xC3}});
    fHarness->SetNodeRegister(kVirtexInfo, 0x09);
    EXPECT_TRUE(fIsoc->MaybeUploadVirtexConfig());
    fHarness->Settle();
    EXPECT_EQ(fHarness->LoadedCapabilities(), 0xC3u);
}

namespace
{
// The streaming tests run on this kind of interface; everything but the choice made in SetUp is
// inherited.
class FireWireVideoIsocZel4Test : public FireWireVideoIsocTest
{
protected:
    bool UsesZel4() const override { return true; }
};
} // namespace

// The engine the video service hands out, started and stopped over the served library: the real
// interface streams its capture frames on the channel the bus allocated, the mode's program
// receives them whole, and the stop ends the stream and gives the channel back.
TEST_F(FireWireVideoIsocZel4Test, ServedLibraryStreamsTheInterfacesFramesBetweenStartAndStop)
{
    IOFireWireLibSetDeviceMaker(nullptr);
    // Frames of 100 bytes in packets of up to 40, one frame every 10 cycles: small enough to check
    // byte by byte.
    fHarness->SetNodeStreamFormat(100, 40, 10);
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    VideoIsocPtr isoc = factory.GetNthService(0).CreateVideoIsoc(fConfig, 3);
    // Borrowed from isoc, which keeps the engine alive; fIsoc stays empty in this test.
    auto* engine = dynamic_cast<FireWireVideoIsoc*>(isoc.get());
    ASSERT_NE(engine, nullptr) << "the FireWire engine";
    ASSERT_TRUE(engine->AcquireHW());
    // Declared after isoc, so it is destroyed first; that is why ReleaseMode must be reached
    // before the test ends.
    fwisoctest::FrameStreamMode mode(*engine, true, 100, 40);
    {
        // Released before the waits that follow, since a callback that needs this mutex could not
        // run while the test sat polling with it.
        Zorbine::GlobalMutexLocker hold("test");
        ASSERT_TRUE(engine->SetMode(&mode));
        ASSERT_TRUE(engine->StartIsoc(0));
        EXPECT_EQ(engine->GetStartError(), 0u);
        ASSERT_NE(engine->GetIsocChannel(), nullptr);
        EXPECT_EQ(engine->GetIsocChannel()->GetState(), orvofw::kIsocRunning);
    }
    ASSERT_TRUE(Until([&] { return fHarness->NodeStreaming(); }, "the interface's stream"));
    const auto frames = [&]
    {
        Zorbine::GlobalMutexLocker hold("test");
        return mode.Program()->Frames();
    };
    ASSERT_TRUE(Until([&] { return frames() >= 3; }, "three frames through the program"));
    {
        Zorbine::GlobalMutexLocker hold("test");
        const std::vector<uint8_t> region = mode.Program()->LastFrame();
        // Four lead bytes, 1 2 3 4, and then the 100 bytes of picture.
        ASSERT_EQ(region.size(), 104u);
        EXPECT_EQ(std::vector<uint8_t>(region.begin(), region.begin() + 4),
                  (std::vector<uint8_t>{1, 2, 3, 4}));
        // The picture opens with its frame number, high byte first. The harness rebuilds the
        // expected picture from that number, so it does not matter which frame was caught.
        const uint32_t number =
            uint32_t(region[4]) << 24 | uint32_t(region[5]) << 16 | uint32_t(region[6]) << 8 | region[7];
        EXPECT_EQ(std::vector<uint8_t>(region.begin() + 4, region.end()), fHarness->NodeTestPicture(number));
        engine->StopIsoc();
        EXPECT_EQ(engine->GetIsocChannel(), nullptr);
    }
    ASSERT_TRUE(Until([&] { return !fHarness->NodeStreaming(); }, "the interface's stream to stop"));
    {
        Zorbine::GlobalMutexLocker hold("test");
        engine->ReleaseMode(&mode);
    }
    engine->ReleaseHW();
}

// A playback mode's program talks: the interface, streaming for playback on the channel the bus
// allocated, takes its frames whole.
TEST_F(FireWireVideoIsocZel4Test, ServedLibraryCarriesAPlaybackModesFramesToTheInterface)
{
    IOFireWireLibSetDeviceMaker(nullptr);
    fHarness->SetNodeStreamFormat(100, 40, 10);
    ASSERT_NO_FATAL_FAILURE(Acquire());
    // False makes this a playback mode; the sizes and the 10 cycles repeat the format given to the
    // interface, and the two have to agree.
    fwisoctest::FrameStreamMode mode(*fIsoc, false, 100, 40, 10);
    {
        Zorbine::GlobalMutexLocker hold("test");
        ASSERT_TRUE(fIsoc->SetMode(&mode));
        ASSERT_TRUE(fIsoc->StartIsoc(0));
        EXPECT_EQ(fIsoc->GetStartError(), 0u);
    }
    // 104 is the full region, lead bytes included, so a frame still arriving or cut short does not
    // satisfy the wait.
    ASSERT_TRUE(Until([&] { return fHarness->NodeLastReceivedFrame().size() == 104; },
                      "a whole frame at the interface"));
    EXPECT_EQ(fHarness->NodeLastReceivedFrame(), mode.SendProgram()->Region());
    // The frame's last cycle (a skip) calls back after its packets went out.
    ASSERT_TRUE(Until(
        [&]
        {
            Zorbine::GlobalMutexLocker hold("test");
            return mode.SendProgram()->Frames() >= 1;
        },
        "the program's callback"));
    {
        Zorbine::GlobalMutexLocker hold("test");
        fIsoc->StopIsoc();
        fIsoc->ReleaseMode(&mode);
    }
    ASSERT_TRUE(Until([&] { return !fHarness->NodeStreaming(); }, "the interface's stream to stop"));
}

// The capture mode the service's engine hands out, over the served library: the interface streams
// its test picture in the mode's format, and the client gets frames holding that picture.
TEST_F(FireWireVideoIsocZel4Test, ServedLibraryCaptureModeHandsTheClientTheInterfacesPicture)
{
    IOFireWireLibSetDeviceMaker(nullptr);
    // A line is 720 pixels of 2 bytes, 1440 in all, times 486 lines = 699,840 bytes. In packets of
    // 2656 that takes 264, which fits the 267 cycles of a frame.
    constexpr uint32_t kFrameBytes = 1440 * 486, kPacketBytes = 2656, kCycles = 267;
    fHarness->SetNodeStreamFormat(kFrameBytes, kPacketBytes, kCycles);
    VideoIsocPtr isoc = fConfig->GetService().CreateVideoIsoc(fConfig, 3);
    ASSERT_NE(dynamic_cast<FireWireVideoIsoc*>(isoc.get()), nullptr) << "the FireWire engine";
    auto* mode = dynamic_cast<FireWireCaptureMode*>(isoc->GetCaptureMode());
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(isoc->AcquireHW());
    fHarness->Settle();
    // The format is set before Start, because the packet and frame sizes checked below come from
    // it.
    mode->SetFormat(VideoFormat(new FireWireVideoFormat(FireWireVideo::k2vuy, 0x04)), 29.97);
    ASSERT_TRUE(mode->Start(0));
    {
        Zorbine::GlobalMutexLocker hold("test");
        CaptureProgram* program = mode->GetCaptureProgram();
        ASSERT_NE(program, nullptr);
        FireWireVideoFrame* frame = program->GetFrames().front();
        EXPECT_EQ(frame->GetMaxPacketSize(), kPacketBytes) << "the interface's packets";
        EXPECT_EQ(frame->GetMaxBytesPerFrame(fConfig->GetSoftwareID()), kFrameBytes);
    }
    ASSERT_TRUE(Until([&] { return fHarness->NodeStreaming(); }, "the interface's stream"));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3)); // valid and genlocked
    std::unique_ptr<VideoMode::AutoFrame> got;
    ASSERT_TRUE(Until(
        [&]
        {
            // Gives null while no captured frame is ready, so it is polled; the frame that ends
            // the wait is kept in got.
            got = mode->GetFrame();
            return got != nullptr;
        },
        "a captured frame for the client"));
    ASSERT_NE(got->frame->fPictureData, nullptr);
    const unsigned char* data = got->frame->fPictureData;
    // Here the picture starts at byte 0 with its frame number: the four lead bytes of the stream
    // are not part of what the client sees.
    const uint32_t number =
        uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    EXPECT_EQ(std::vector<uint8_t>(data, data + kFrameBytes), fHarness->NodeTestPicture(number))
        << "frame " << number;
    EXPECT_TRUE(got->Submit(nullptr));
    // Handed back, the frame's place in the ring fills again: more frames reach the client.
    std::unique_ptr<VideoMode::AutoFrame> later;
    ASSERT_TRUE(Until(
        [&]
        {
            later = mode->GetFrame();
            if (!later)
                return false;
            const unsigned char* d = later->frame->fPictureData;
            const uint32_t n = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
            // Frames up to 16 after the first do not count, as they may have been captured on the
            // ring's first pass: with number 5, frame 22 is the first that will do.
            if (n > number + 16)
                return true;
            // Lets an older frame go before the next poll, so the client does not sit on places
            // the ring needs for new captures.
            later.reset();
            return false;
        },
        "a frame captured after the ring went round"));
    // Both frames are let go while the mode is still running, so the client holds none when Stop
    // comes.
    later.reset();
    got.reset();
    mode->Stop();
    ASSERT_TRUE(Until([&] { return !fHarness->NodeStreaming(); }, "the interface's stream to stop"));
    isoc->ReleaseHW();
}

// The playback mode the service's engine hands out, over the served library: with the vertical
// syncs the interface sends by itself once told where, the frames the client fills and gives back
// reach the interface whole.
TEST_F(FireWireVideoIsocZel4Test, ServedLibraryPlaybackModeCarriesTheClientsFramesToTheInterface)
{
    IOFireWireLibSetDeviceMaker(nullptr);
    constexpr uint32_t kFrameBytes = 1440 * 486;
    fHarness->SetNodeStreamFormat(kFrameBytes, 2656, 267);
    VideoIsocPtr isoc = fConfig->GetService().CreateVideoIsoc(fConfig, 3);
    auto* engine = dynamic_cast<FireWireVideoIsoc*>(isoc.get());
    ASSERT_NE(engine, nullptr) << "the FireWire engine";
    auto* mode = dynamic_cast<FireWirePlaybackMode*>(isoc->GetPlaybackMode());
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(isoc->AcquireHW());
    fHarness->Settle();
    // The status is delivered before Start here, so the engine already counts the interface as
    // genlocked when its vertical syncs begin to drive playback.
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3)); // valid and genlocked
    mode->SetFormat(VideoFormat(new FireWireVideoFormat(FireWireVideo::k2vuy, 0x04)), 29.97);
    ASSERT_TRUE(mode->Start(0));
    EXPECT_EQ(engine->GetStartError(), 0u);
    ASSERT_TRUE(Until([&] { return fHarness->NodeStreaming(); }, "the interface listening"));

    // The client's pictures: byte patterns unlike the frames' initial contents. The second one
    // arrives once the ring's frames have been filled again.
    unsigned given = 0;
    // Both steps are odd, so each pattern runs through all 256 byte values before repeating, and
    // the two differ from the second byte on: 3, 10, 17 against 3, 16, 29.
    for (uint32_t step : {7u, 13u})
    {
        SCOPED_TRACE(step);
        std::vector<uint8_t> picture(kFrameBytes);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = uint8_t(i * step + 3);
        // On the wire a frame has its four lead bytes in front of the picture, 699,844 bytes in
        // all.
        std::vector<uint8_t> expected = {1, 2, 3, 4};
        expected.insert(expected.end(), picture.begin(), picture.end());
        const bool arrived = Until(
            [&]
            {
                // Every frame on offer gets the same picture, so the ring fills with it. In the
                // second round, frames still carrying the first picture go out before the new one,
                // and the comparison stays false until they have passed.
                if (std::unique_ptr<VideoMode::AutoFrame> frame = mode->GetFrame())
                {
                    std::copy(picture.begin(), picture.end(), frame->frame->fPictureData);
                    EXPECT_TRUE(frame->Submit(nullptr));
                    ++given;
                }
                return fHarness->NodeLastReceivedFrame() == expected;
            },
            "the client's picture whole at the interface");
        EXPECT_TRUE(arrived) << given << " frames given, interface heard "
                             << fHarness->NodeLastReceivedFrame().size() << " bytes last";
        // If the first picture did not arrive, the second would most likely just wait out its time
        // for the same cause.
        if (!arrived)
            break;
    }
    EXPECT_GT(fHarness->NodeSentVSyncs(), 0u) << "the interface's own vertical syncs drove the program";
    // Both the mode and the engine belong to isoc's side, so the stream is stopped through the
    // mode and seen to end before the hardware is released.
    mode->Stop();
    ASSERT_TRUE(Until([&] { return !fHarness->NodeStreaming(); }, "the interface's stream to stop"));
    isoc->ReleaseHW();
}
