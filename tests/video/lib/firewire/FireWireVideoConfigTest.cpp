// The FireWire video interface's configuration against the real driver and the simulated
// interface: first-use defaults, the driver's messages, plug states, playback only, the
// isochronous and time-code registers, the shared receive buffer and the gate arrays.
#include "FireWireConfigFixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/ScratchDir.h"

using namespace fwtest;

namespace
{
using FW = FireWireVideoConfig;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

// An interface never set up by this library gets the mark (its upper half kept), the default
// configuration words, playback only with the NTSC configuration current; opening it again reads.
TEST_F(FireWireConfigTest, FirstUseWritesTheDefaultsAndTheNextOpenReadsThem)
{
    ASSERT_NO_FATAL_FAILURE(Open(false, {{kDataQuadlet0, 0xABCD1234}}));
    const std::map<uint32_t, uint32_t> expected = {
        {768, 0xABCD0CA2}, {776, 0x590},    {780, 0x600}, {784, 0x804600}, {788, 0x806380},
        {772, 0},          {804, 250},      {812, 0},     {796, 3},        {800, 0x1000000},
        {48, 0x80000000},  {792, 0x300906}, {56, 0x600},  {20, 0x10},
    };
    for (auto [address, value] : expected)
    {
        SCOPED_TRACE(address);
        uint32_t written = 0;
        ASSERT_TRUE(LastWrite(address, written));
        EXPECT_EQ(written, value) << std::hex << written;
        EXPECT_EQ(fHarness->NodeRegister(address), value);
    }
    EXPECT_TRUE(fFW->IsPlaybackOnly());
    EXPECT_TRUE(fFW->DefaultModeIsPlayback());
    EXPECT_EQ(fFW->GetOperationMode(), FW::kOperationPlayback);
    EXPECT_EQ(fFW->GetFireWirePlaybackConfigMode(), fFW->GetNTSCPlaybackConfig());
    EXPECT_EQ(fFW->GetFullRasterBandwidth(), 250u);
    EXPECT_EQ(fFW->GetCoreMediaIOFrameRateID(), 0x3000u);
    TCOffset offset{};
    fFW->GetTCOffset(offset);
    EXPECT_EQ(offset.rate, 3u);
    EXPECT_EQ(offset.hours, 1);

    fHarness->ClearNodeWrites();
    VideoConfigPtr again = OpenAnother();
    ASSERT_TRUE(again);
    fHarness->Settle();
    std::vector<uint32_t> written;
    for (const auto& w : fHarness->NodeWrites())
        written.push_back(w.address);
    EXPECT_EQ(written, std::vector<uint32_t>{20}) << "only the open is announced";
    FW* second = again->GetFireWireVideoConfig(false);
    EXPECT_EQ(second->Get720pPlaybackConfig()->Get(), 0x804600u);
    EXPECT_EQ(second->Get1080iPlaybackConfig()->Get(), 0x806380u);
    EXPECT_TRUE(second->IsPlaybackOnly());
    EXPECT_EQ(second->GetNthDataQuadlet(0), 0xABCD0CA2u);
    EXPECT_EQ(second->GetNthDataQuadlet(8), 0x1000000u);
}

// A register written by another program reaches the cache as already sent, and schedules
// ConfigChanged. (The time-code source, which also sets the serial port's mode, is left alone here:
// a write from the notification thread would stop the simulated bus's clock in this harness; the
// driver host's test covers it.)
TEST_F(FireWireConfigTest, SettingsWrittenElsewhereAreCachedAsSent)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case
    {
        uint32_t address, value;
        std::function<unsigned long()> get;
        unsigned long expected;
    } const cases[] = {
        {12, 0x10203, [&] { return fFW->GetTimecodeSource() | fFW->GetSDIOutTimecodeFormat(); }, 0x10003},
        {512, 0x2, [&] { return fFW->GetNTSCSetup(); }, 2},
        {516, 0x1D, [&] { return fFW->GetAnalogFormat() | fFW->GetSDColorSpace(); }, 0x1D},
        {520, 0x3, [&] { return fFW->GetHDColorSpace(); }, 3},
        {532, 0xE, [&] { return fFW->GetHDMIOutMode() | fFW->GetHDMIColorSpace(); }, 0xE},
        {544, 0x334455, [&] { return fFW->GetContrast() << 16 | fFW->GetBrightness() << 8 | fFW->GetHue(); },
         0x334455},
        {64, 0x3055, [&] { return fFW->GetUpConvertSharpness() | fFW->GetPauseInterlacedField(); }, 0x2055},
        {792, 0xD, [&] { return fFW->GetConsolePreview() | fFW->GetConsolePreviewQuality(); }, 0xD},
        {804, 400, [&] { return fFW->GetFullRasterBandwidth(); }, 400},
        {812, 0x2000, [&] { return fFW->GetAvidAudioBankState(); }, 0x2000},
        {52, 0x2380, [&] { return fFW->GetCaptureConfigRef().Get(); }, 0x2380},
        {776, 0x290, [&] { return fFW->GetPALPlaybackConfig()->Get(); }, 0x290},
        {784, 0x4600, [&] { return fFW->Get720pPlaybackConfig()->Get(); }, 0x4600},
    };
    Recorder r;
    r.BeginListening(fConfig.get());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        fFW->MaybeDispatchChangeNotifications();
        r.Clear();
        fHarness->ClearNodeWrites();
        ASSERT_NO_FATAL_FAILURE(Deliver(c.address, c.value));
        EXPECT_EQ(c.get(), c.expected);
        fFW->MaybeDispatchChangeNotifications();
        EXPECT_EQ(std::count(r.heard.begin(), r.heard.end(), "config"), 1);
        fHarness->Settle();
        EXPECT_EQ(WritesTo(c.address), 1u) << "only the other program's write";
    }
    EXPECT_EQ(fHarness->NodeRegister(772) & 1, 1u) << "time-code source 3 sets the serial port's mode";
    // Already sent: the same value again is not written.
    fHarness->ClearNodeWrites();
    fFW->SetNTSCSetup(2, VideoConfig::kSendIfChanged);
    fHarness->Settle();
    EXPECT_EQ(WritesTo(512), 0u);
}

// Register 56 names the current playback configuration by its stream and rasters.
TEST_F(FireWireConfigTest, ThePlaybackRegisterChoosesTheCurrentPlaybackConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case
    {
        uint32_t value;
        unsigned long offset;
    } const cases[] = {{0x4600, 4}, {0x5280, 5}, {0x6380, 5}, {0x7080, 5}, {0x7000, 4},
                       {0x2010, 2}, {0x0020, 2}, {0x3300, 3}, {0x30000, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        ASSERT_NO_FATAL_FAILURE(Deliver(56, c.value));
        EXPECT_EQ(fFW->PlaybackConfigModeToOffset(fFW->GetFireWirePlaybackConfigMode()), c.offset);
        EXPECT_EQ(&fFW->GetPlaybackConfigRef(), fFW->OffsetToPlaybackConfigMode(c.offset));
    }
    EXPECT_EQ(fFW->GetPlaybackClockSource(), 0x30000u);
}

// The status word: sticky bits stay until the next dispatch, read-data asks for a re-read, and a
// change of input or operation is announced once.
TEST_F(FireWireConfigTest, StatusAndModeMessagesAreDispatchedOnce)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Recorder r;
    r.BeginListening(fConfig.get());
    fFW->MaybeDispatchChangeNotifications();

    // 'isoc' written by another program: bit 23, which register 28 keeps.
    VideoConfigPtr other = OpenAnother();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->SetCurIsocPriority(3), 0u) << "granted";
    ASSERT_TRUE(UntilHandled([&] { return fFW->GetLastStatus() & FW::kStatusIsocChanged; }, "'isoc'"));
    EXPECT_EQ(fFW->GetCurIsocPriority(), 3u);

    fHarness->SetNodeRegister(64, 0x77); // read again only when the interface asks
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x5));
    const unsigned long status = fFW->GetLastStatus();
    EXPECT_EQ(status & 0x7, 0x1u) << "bit 0 set, bit 2 not";
    EXPECT_TRUE(status & FW::kStatusIsocChanged) << "kept";
    EXPECT_NE(fFW->GetUpConvertSharpness(), 0x77u);
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x8));
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x0));
    EXPECT_EQ(fFW->GetLastStatus() & 0x9, 0x8u) << "bit 3 is sticky, bit 0 is not";
    r.Clear();
    fFW->MaybeDispatchChangeNotifications();
    EXPECT_EQ(fFW->GetUpConvertSharpness(), 0x77u) << "the interface asked for a re-read";
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_TRUE(r.statuses[0] & 0x8);
    EXPECT_EQ(fFW->GetLastStatus() & 0x8, 0u) << "cleared after the dispatch";

    // A new input source sets bit 22 once; a new operation mode forces a status.
    r.Clear();
    ASSERT_NO_FATAL_FAILURE(Deliver(48, 3));
    EXPECT_TRUE(fFW->GetLastStatus() & FW::kStatusInputChanged);
    fFW->MaybeDispatchChangeNotifications();
    fFW->MaybeDispatchChangeNotifications();
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_TRUE(r.statuses[0] & FW::kStatusInputChanged);
    EXPECT_FALSE(r.statuses[0] & VideoConfig::kStatusForced);
    EXPECT_FALSE(fFW->GetLastStatus() & FW::kStatusInputChanged);
    EXPECT_EQ(fFW->GetInputSource(), 3u);
    r.Clear();
    ASSERT_NO_FATAL_FAILURE(Deliver(48, 0x40000003));
    fFW->MaybeDispatchChangeNotifications();
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_TRUE(r.statuses[0] & VideoConfig::kStatusForced);
    EXPECT_FALSE(r.statuses[0] & FW::kStatusInputChanged);
    EXPECT_EQ(fFW->GetOperationMode(), FW::kOperationCapture);

    // The Avid mark of another program: bit 30.
    other->GetFireWireVideoConfig(false)->SetInUseByAvid(true);
    ASSERT_TRUE(UntilHandled([&] { return fFW->GetLastStatus() & FW::kStatusAvidChanged; }, "'avid'"));
    EXPECT_TRUE(fFW->GetInUseByAvid());
    // The interface's status report before the next dispatch does not lose it; the dispatch
    // carries it once.
    r.Clear();
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x3));
    EXPECT_TRUE(fFW->GetLastStatus() & FW::kStatusAvidChanged) << "kept over the interface's report";
    fFW->MaybeDispatchChangeNotifications();
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_TRUE(r.statuses[0] & FW::kStatusAvidChanged);
    EXPECT_FALSE(fFW->GetLastStatus() & FW::kStatusAvidChanged) << "cleared after the dispatch";
    other->GetFireWireVideoConfig(false)->SetInUseByAvid(false);
    EXPECT_FALSE(fFW->GetInUseByAvid());

    // The capture time code takes the time stamp that came before it.
    ASSERT_NO_FATAL_FAILURE(Deliver(FW::kCaptureTimestampRegister, 0xBEEF));
    unsigned long code = 0;
    unsigned long long stamp = 0;
    fFW->GetCaptureTimecode(code, stamp);
    EXPECT_EQ(code, fMark);
    EXPECT_EQ(stamp, 0xBEEFu);
}

// A message reaches a program while that program is in a call of its own into the driver (a write
// waiting for the bus); only the echo of the program's own write is left out.
TEST_F(FireWireConfigTest, AMessageReachesAProgramInTheMiddleOfItsOwnCall)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    fFW->MaybeDispatchChangeNotifications();
    ASSERT_FALSE(fFW->GetLastStatus() & FW::kStatusGone);
    const unsigned before = fHarness->Submissions();
    std::atomic<bool> written{false};
    // The bus's clock stands still while this thread waits outside the kernel's own waits, so the
    // write stays on the bus until the harness lets time pass.
    std::thread writer(
        [&]
        {
            fFW->SetNTSCSetup(3, VideoConfig::kSendNow);
            written = true;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    auto waitFor = [&](auto ready)
    {
        while (!ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ready();
    };
    const bool onTheBus = waitFor([&] { return fHarness->Submissions() > before; });
    EXPECT_TRUE(onTheBus) << "the program's write never reached the bus";
    EXPECT_FALSE(written) << "the write ended with the clock standing still";
    EXPECT_EQ(fHarness->Message(kMsgSuspended), 0);
    EXPECT_TRUE(waitFor([&] { return (fFW->GetLastStatus() & FW::kStatusGone) != 0; }))
        << "the unit's message during the program's own write never reached it";
    EXPECT_TRUE(Until([&] { return written.load(); }, "the program's write to end"));
    writer.join();
    fHarness->Settle();
    EXPECT_EQ(fHarness->NodeRegister(512), 3u);
}

// Plug states: the interface gone and back (with a resume in between), and unavailable, in which
// state the interface's status is not taken.
TEST_F(FireWireConfigTest, PlugStatesMarkTheInterfaceGoneBackOrUnavailable)
{
    ASSERT_NO_FATAL_FAILURE(Open(false, {{kDataQuadlet0, kInitialised}, {792, 0x802}}));
    ASSERT_TRUE(fFW->IsPlaybackOnly());
    fFW->MaybeDispatchChangeNotifications();
    const uint32_t gone = FW::kStatusGone, back = FW::kStatusBack, unavailable = FW::kStatusUnavailable;
    struct Case
    {
        const char* what;
        std::vector<uint32_t> messages;
        uint32_t set, clear;
    } const cases[] = {
        {"topology alone", {kMsgTopology}, 0, gone | back | unavailable},
        {"suspended, topology", {kMsgSuspended, kMsgTopology}, gone | unavailable, back},
        {"suspended, resumed, topology",
         {kMsgSuspended, kMsgResumed, kMsgTopology},
         gone | back,
         unavailable},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (uint32_t m : c.messages)
            ASSERT_NO_FATAL_FAILURE(DeliverPlug(m));
        const unsigned long s = fFW->GetLastStatus();
        EXPECT_EQ(s & c.set, c.set) << std::hex << s;
        EXPECT_EQ(s & c.clear, 0u) << std::hex << s;
    }
    // Back: the playback state is sent again, and gone and back are cleared by the dispatch.
    Recorder r;
    r.BeginListening(fConfig.get());
    fHarness->ClearNodeWrites();
    fFW->MaybeDispatchChangeNotifications();
    fHarness->Settle();
    uint32_t mode = 0;
    ASSERT_TRUE(LastWrite(48, mode));
    EXPECT_EQ(mode & FW::kOperationMask, FW::kOperationPlayback);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0] & (gone | back | VideoConfig::kStatusForced),
              gone | back | VideoConfig::kStatusForced);
    EXPECT_EQ(fFW->GetLastStatus() & (gone | back), 0u);
    EXPECT_TRUE(fFW->IsHWAvailable());

    for (uint32_t m : {kMsgCloseRequest, kMsgTerminated})
    {
        SCOPED_TRACE(m);
        ASSERT_NO_FATAL_FAILURE(DeliverPlug(m));
        EXPECT_FALSE(fFW->IsHWAvailable());
    }
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(0x1));
    EXPECT_EQ(fFW->GetLastStatus() & 0x1, 0u) << "no status while unavailable";
}

// Playback only holds the operation mode at playback and keeps the clock source away from the
// capture configuration; video enabled re-sends the playback state.
TEST_F(FireWireConfigTest, PlaybackOnlyAndVideoEnabled)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_FALSE(fFW->IsPlaybackOnly());
    fHarness->ClearNodeWrites();
    fFW->SetOperationMode(0x40000000, VideoConfig::kSendNow);
    fHarness->Settle();
    uint32_t v = 0;
    ASSERT_TRUE(LastWrite(48, v));
    EXPECT_EQ(v, 0x40000000u);

    fFW->GetNTSCPlaybackConfig()->Set(0x0300, VideoConfig::kCacheOnly, false);
    fFW->SetPlaybackClockSource(0x30000, VideoConfig::kCacheOnly);
    fFW->SetPlaybackOnly(true);
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(48, v));
    EXPECT_EQ(v, 0x80000000u);
    ASSERT_TRUE(LastWrite(792, v));
    EXPECT_TRUE(v & 0x2);
    ASSERT_TRUE(LastWrite(56, v));
    EXPECT_EQ(v, 0x0300u) << "the NTSC configuration, the clock source no longer following capture";
    EXPECT_EQ(fFW->GetPlaybackClockSource(), 0u);

    fHarness->ClearNodeWrites();
    fFW->SetOperationMode(0x40000000, VideoConfig::kSendNow);
    fFW->SetPlaybackOnly(true);
    fHarness->Settle();
    EXPECT_EQ(WritesTo(48) + WritesTo(792), 0u) << "nothing while playback only";
    EXPECT_EQ(fFW->GetOperationMode(), FW::kOperationPlayback);

    fFW->SetVideoEnabled(false, VideoConfig::kSendNow);
    EXPECT_FALSE(fFW->IsVideoEnabled());
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(48, v));
    EXPECT_TRUE(v & 0x20000000);
    fHarness->ClearNodeWrites();
    fFW->SetVideoEnabled(true, VideoConfig::kSendNow);
    fHarness->Settle();
    std::vector<uint32_t> cmio, mode;
    for (const auto& w : fHarness->NodeWrites())
    {
        if (w.address == 792)
            cmio.push_back(w.value);
        if (w.address == 48)
            mode.push_back(w.value);
    }
    ASSERT_GE(cmio.size(), 2u);
    EXPECT_FALSE(cmio[cmio.size() - 2] & 0x2) << "playback only left ...";
    EXPECT_TRUE(cmio.back() & 0x2) << "... and entered again";
    ASSERT_FALSE(mode.empty());
    EXPECT_EQ(mode.back(), 0x80000000u);
    EXPECT_TRUE(fFW->IsVideoEnabled());

    fFW->SetPlaybackOnly(false);
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(48, v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(fFW->IsPlaybackOnly());
}

TEST_F(FireWireConfigTest, IsochronousTaskAndTimeCodeRegisters)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    fHarness->LinkSerialPort(true);
    fHarness->ClearNodeWrites();
    fFW->SetupIsoc(0x45, 0x2FF, VideoConfig::kSendNow);
    fFW->SetVSyncAddress(0xFFC1ABCD, 0x12345678);
    fFW->SetTaskBits(1);
    fFW->SetTaskBits(1);
    fFW->Set9PinTCState(5);
    EXPECT_EQ(fFW->DisableTimeCodeQueryDelay(), kIOReturnSuccess);
    fFW->Set9PinTCState(7);
    fHarness->Settle();
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {16, 0x205}, {4, 0xFFC1ABCD}, {8, 0x12345678}, {20, 1}, {20, 1}};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& w : fHarness->NodeWrites())
        got.emplace_back(w.address, w.value);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fHarness->Serial().timing, (std::vector<uint32_t>{5, 0})) << "the RS-422 time-code state";
    fHarness->LinkSerialPort(false);
}

// An asynchronous-stream send brackets the driver's upload with task bits 4 and 8; bad arguments
// touch nothing.
TEST_F(FireWireConfigTest, AsyncStreamSendsAreBracketedAndChecked)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<uint8_t> image(256, 0x5A);
    fHarness->ClearNodeWrites();
    EXPECT_FALSE(fFW->SendBufferAsyncStream(image.data(), image.size(), 64, 0x200));
    EXPECT_FALSE(fFW->SendBufferAsyncStream(nullptr, image.size(), 5, 0x200));
    EXPECT_FALSE(fFW->SendBufferAsyncStream(image.data(), 0, 5, 0x200));
    fHarness->Settle();
    EXPECT_TRUE(fHarness->NodeWrites().empty());

    EXPECT_TRUE(fFW->SendBufferAsyncStream(image.data(), image.size(), 5, 0x200));
    fHarness->Settle();
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& w : fHarness->NodeWrites())
        got.emplace_back(w.address, w.value);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{20, 4}, {16, 0x205}, {20, 8}}));
    EXPECT_FALSE(fHarness->StreamPacketSizes().empty());
}

// The shared receive buffer is mapped at a full 64-bit address of this program: its bytes are the
// driver's buffer, as another mapping of the same buffer shows.
TEST_F(FireWireConfigTest, TheClientBufferIsMappedAtItsFullAddress)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const mach_vm_address_t address = fFW->AllocateClientIsocBuffer(8192);
    ASSERT_NE(address, 0u);
    EXPECT_EQ(fFW->GetClientBuffer(), address);
    mach_vm_address_t other = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(fFW->GetConnection(), 1, mach_task_self(), &other, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    ASSERT_GE(size, 8192u);
    const char text[] = "through the client buffer";
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), text, sizeof text);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(static_cast<uintptr_t>(other)), text, sizeof text), 0);
    EXPECT_EQ(IOConnectUnmapMemory64(fFW->GetConnection(), 1, mach_task_self(), other), kIOReturnSuccess);

    fFW->DeallocateClientBuffer();
    EXPECT_EQ(fFW->GetClientBuffer(), 0u);
    EXPECT_NE(IOConnectMapMemory64(fFW->GetConnection(), 1, mach_task_self(), &other, &size, kIOMapAnywhere),
              kIOReturnSuccess)
        << "the driver's buffer is given back";
}

TEST_F(FireWireConfigTest, GateArrayPeeksPokesAndRememberedSettings)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    fHarness->SetNodeRegister(0x300029, 0x12);
    fHarness->SetNodeRegister(60, 0x340A);
    EXPECT_EQ(fFW->GetVirtexInfo(), 0x12340Au);
    EXPECT_EQ(fFW->GateArrayPeek(0x300000, 41), 0x12u);

    fHarness->ClearNodeWrites();
    fFW->GateArrayPoke(0x200000, 3, 0x33, true);
    fFW->GateArrayPoke(0x300000, 42, 0x42, true);
    fFW->GateArrayPoke(0x300000, 43, 0x43, false);
    fFW->GateArrayPoke(0x300000, 44, 0x44, true);
    EXPECT_EQ(fFW->GetGateArraySettings(),
              (std::vector<std::pair<unsigned long, unsigned long>>{{42, 0x42}, {44, 0x44}}));
    fFW->RePokeGateArraySettings();
    fHarness->Settle();
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& w : fHarness->NodeWrites())
        got.emplace_back(w.address, w.value);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{0x200003, 0x33},
                                                               {0x30002A, 0x42},
                                                               {0x30002B, 0x43},
                                                               {0x30002C, 0x44},
                                                               {0x30002A, 0x42},
                                                               {0x30002C, 0x44}}));
    EXPECT_EQ(fFW->GetGateArraySettings().size(), 2u) << "re-poking remembers nothing new";
    fFW->ClearGateArraySettings();
    EXPECT_TRUE(fFW->GetGateArraySettings().empty());
}

// The gate-array dump goes to the configured debug folder only, never to the root.
TEST_F(FireWireConfigTest, TheGateArrayDumpGoesToTheDebugFolder)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    for (uint32_t r = 0; r < 8; ++r)
        fHarness->SetNodeRegister(0x300000 + r, 0xA0000000 + r);
    for (uint32_t r = 0; r < 0x180; ++r)
        fHarness->SetNodeRegister(0x200000 + r, 3 * r);
    testsupport::ScratchDir dir("fwdump");
    ASSERT_TRUE(FW::SetDebugFolder(dir.Path()));
    EXPECT_EQ(FW::GetDebugFolder(), dir.Path());
    ASSERT_TRUE(fFW->DumpGateArrayInfo(7));

    std::string expected = "Virtex:\n";
    char line[64];
    for (unsigned r = 0; r < 8; ++r)
    {
        std::snprintf(line, sizeof line, "\tReg %08x = %08x\n", r, 0xA0000000 + r);
        expected += line;
    }
    expected += "Stratix (0-7f):\n";
    for (unsigned r = 0; r < 0x80; ++r)
    {
        std::snprintf(line, sizeof line, "\tReg %08x = %08x\n", r, 3 * r);
        expected += line;
    }
    expected += "Stratix (100-17f):\n";
    for (unsigned r = 0x100; r < 0x180; ++r)
    {
        std::snprintf(line, sizeof line, "\tReg %08x = %08x\n", r, 3 * r);
        expected += line;
    }
    EXPECT_EQ(ReadText(dir.Path() + "/GateInfo7.txt"), expected);
    EXPECT_TRUE(expected.find("\tReg 00000002 = a0000002\n") != std::string::npos);

    // A folder that does not exist is refused; without a folder nothing is written anywhere.
    EXPECT_FALSE(FW::SetDebugFolder(dir.Path() + "/missing"));
    EXPECT_EQ(FW::GetDebugFolder(), dir.Path());
    ASSERT_TRUE(FW::SetDebugFolder(""));
    EXPECT_FALSE(fFW->DumpGateArrayInfo(48123));
    EXPECT_FALSE(std::filesystem::exists("/GateInfo48123.txt"));
    // A folder removed since it was set: a clear failure.
    const std::string gone = dir.Path() + "/gone";
    std::filesystem::create_directory(gone);
    ASSERT_TRUE(FW::SetDebugFolder(gone));
    std::filesystem::remove(gone);
    EXPECT_FALSE(fFW->DumpGateArrayInfo(8));
    FW::SetDebugFolder("");
}
