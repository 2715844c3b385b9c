// The card's video modes and DMA: the frame-rate and scanning tables, the rows and active lines
// each mode takes, mode changes under running video, the claim of the video hardware, and the
// video and audio descriptor rings, which the simulated card walks and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PCIVideoDeviceFixture.h"
#include "PCIVideoModes.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSData.h"
#include "libkern/OSNumber.h"

using namespace pcivideotest;

namespace
{
// A program's task: its memory is not reached by address, so rings are made by the driver.
task_t const kUserTask = reinterpret_cast<task_t>(0x1000);

// Both tables are compared number by number, since other code picks rows by index and a reordered
// table would still compile.
TEST(PCIVideoModes, FrameDurationsAndScanningTableAreTheCardsOwn)
{
    // The whole rates are truncated, as in 1000000000 / 24 = 41666666. The fractional ones match
    // the rounded rates 23.976, 29.97 and 59.94, not the ratio with 1001: 1000000000 / 29.97 gives
    // 33366700.
    const UInt32 ns[8] = {41708375, 41666666, 40000000, 33366700, 33333333, 20000000, 16683350, 16666666};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(kNominalNsecPerFrame[i], ns[i]) << "rate index " << i;
    // After width and height come the first line of field 1, the first line of field 2, the last
    // line of field 1 and the last line of field 2. The ninth number is added to these lines for
    // capture and the tenth for playback, as the next test's expected lines show.
    const int rows[10][10] = {
        {720, 487, 20, 283, 263, 525, 0, 1, 0, -3},   {720, 576, 23, 336, 310, 623, 0, 1, 2, 0},
        {1280, 720, 26, 0, 745, 0, 0, 0, 5, 0},       {1920, 1080, 42, 0, 1121, 0, 0, 0, 4, 4},
        {1920, 1080, 21, 584, 560, 1123, 0, 1, 2, 0}, {1920, 1080, 21, 584, 560, 1123, 0, 1, 2, 2},
        {720, 487, 21, 283, 263, 525, 2, 1, 0, -3},   {720, 487, 23, 286, 262, 525, 4, 5, 0, -3},
        {720, 487, 23, 286, 262, 525, 6, 7, 0, -3},   {720, 577, 23, 336, 310, 623, 1, 2, 2, 0},
    };
    // Ten ints without padding are what makes the memcmp below a fair comparison of a structure
    // with a row of the array.
    static_assert(sizeof(ScanningParameters) == 10 * sizeof(int));
    for (int r = 0; r < 10; r++)
        EXPECT_EQ(std::memcmp(&gScanningParameters[r], rows[r], sizeof rows[r]), 0) << "row " << r;
}

TEST(PCIVideoModes, ScanningRowForEachStandardDirectionAndFormat)
{
    const struct
    {
        const char* name;
        UInt32 mode, settings;
        bool capture;
        int row; // -1: no row
        // Lines after the offset is added. NTSC playback uses row 0 with -3: 20, 263, 283 and 525
        // become 17, 260, 280 and 522.
        int f1First, f1Last, f2First, f2Last;
    } cases[] = {
        {"NTSC capture, format 3", 0x3003, 0, true, 7, 23, 262, 286, 525},
        {"NTSC capture, format 4", 0x3004, 0, true, 8, 23, 262, 286, 525},
        {"NTSC capture, other format", 0x3005, 0, true, 6, 21, 263, 283, 525},
        {"NTSC playback", 0x40003003, 0, false, 0, 17, 260, 280, 522},
        {"PAL", 0x2100, 0, true, 1, 25, 312, 338, 625},
        {"PAL, settings bit 3", 0x2100, 0x8, false, 9, 23, 310, 336, 623},
        {"720p capture", 0x6200, 0, true, 2, 31, 750, 5, 5},
        {"1080p playback", 0x40003300, 0, false, 3, 46, 1125, 4, 4},
        {"1080 PsF playback", 0x40003500, 0, false, 5, 23, 562, 586, 1125},
        {"standard 9", 0x0900, 0, true, 9, 25, 312, 338, 625},
        {"standard 10", 0x0A00, 0, true, -1, 0, 0, 0, 0},
        {"standard 15", 0x0F00, 0, false, -1, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScanningParameters p{};
        // A width no row has, so a lookup that fails but still writes its result is noticed.
        p.width = -7;
        const bool found = GetScanningParametersForSettings(c.mode, c.settings, c.capture, p);
        EXPECT_EQ(found, c.row >= 0);
        if (!found)
        {
            EXPECT_EQ(p.width, -7) << "left untouched";
            // Going on with row -1 would read in front of the table.
            continue;
        }
        // Width and first row are copied from the table unchanged; the line numbers below are the
        // ones that carry the offset.
        EXPECT_EQ(p.width, gScanningParameters[c.row].width);
        EXPECT_EQ(p.field1FirstRow, gScanningParameters[c.row].field1FirstRow);
        EXPECT_EQ(p.field1FirstLine, c.f1First);
        EXPECT_EQ(p.field1LastLine, c.f1Last);
        EXPECT_EQ(p.field2FirstLine, c.f2First);
        EXPECT_EQ(p.field2LastLine, c.f2Last);
    }
}

// Capture looks at packing bit 0x10 and playback at the low four bits, so flags of the other
// direction must have no effect. Page mode needs the low two bits to be exactly 2, which is why 3
// does not select it.
TEST(PCIVideoModes, FrameLayoutFollowsDirectionAndPacking)
{
    const struct
    {
        const char* name;
        UInt32 mode, packing;
        // The 10-bit line sizes fit 128 bytes for each 48 pixels, rounded up: 720 pixels give 15 *
        // 128 = 1920, and 1280 pixels need 27 groups, 3456 bytes. The 8-bit line is 2 bytes a
        // pixel and the packed one 2.5, so 720 pixels give 1440 and 1800.
        UInt32 bytesPerLine, lines, chunk;
        bool interlaced, pageMode;
    } cases[] = {
        {"NTSC capture, 10-bit", 0x3000, 0, 1920, 487, 1024, true, false},
        {"NTSC capture, 8-bit flag of capture", 0x3000, 0x10, 1440, 487, 1024, true, false},
        {"NTSC capture ignores the playback flags", 0x3000, 0x0C, 1920, 487, 1024, true, false},
        {"NTSC playback, 8-bit flag of playback", 0x40003000, 0x08, 1440, 487, 4096, true, false},
        {"NTSC playback, packed", 0x40003000, 0x04, 1800, 487, 4096, true, false},
        {"NTSC playback, page mode", 0x40003000, 0x02, 1920, 487, 4096, true, true},
        {"page mode needs F & 3 = 2", 0x40003000, 0x03, 1920, 487, 4096, true, false},
        {"1080i capture counts as progressive", 0x3400, 0, 5120, 1080, 1024, false, false},
        {"1080 PsF capture counts as progressive", 0x3500, 0, 5120, 1080, 1024, false, false},
        {"1080i playback is interlaced", 0x40003400, 0, 5120, 1080, 4096, true, false},
        {"720p playback", 0x40006200, 0, 3456, 720, 4096, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VideoFrameLayout l;
        // The layout is not initialised, so the test must end here if the call fails, before its
        // fields are read.
        ASSERT_TRUE(GetVideoFrameLayout(c.mode, 0, c.packing, l));
        EXPECT_EQ(l.bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(l.frameBytes, c.bytesPerLine * c.lines);
        EXPECT_EQ(l.chunkLimit, c.chunk);
        EXPECT_EQ(l.interlaced, c.interlaced);
        EXPECT_EQ(l.pageMode, c.pageMode);
    }
    VideoFrameLayout l;
    // Standard 11 has no scanning row, so there is no size to compute and the call answers false.
    EXPECT_FALSE(GetVideoFrameLayout(0x0B00, 0, 0, l));
}

// Device with an owning client, and helpers for the calls that talk to the card. Each helper holds
// a MachineClock::AutoAdvance just for its call, so waits inside the driver can end while time
// between calls moves as the test decides.
class PCIVideoModesTest : public PCIVideoDeviceTest
{
protected:
    // A started card with one owner (priority 1) and, when wanted, a genlocked card.
    RecordingClient* StartWithOwner(bool genlock = true)
    {
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // pointer cannot do.
        EXPECT_TRUE(Start({}));
        RecordingClient* owner = AddClient();
        MachineClock::AutoAdvance run;
        // The answer 0 means the claim was granted; a pending claim gives 1 and a refused one 2.
        EXPECT_EQ(fDevice->SetIsocUserClientPriority(owner, 1, nullptr, nullptr), 0u);
        if (genlock)
            fCard->SetGenlocked(true);
        return owner;
    }
    IOReturn SetMode(UInt32 mode, OSObject* client)
    {
        MachineClock::AutoAdvance run;
        return fDevice->WriteConfigQuadlets(client, 48, mode, 0, 0, 0, false);
    }
    IOReturn Map(RecordingClient* owner, UInt64 bytes, bool capture)
    {
        MachineClock::AutoAdvance run;
        // The address is a multiple of 4096, as MapBuffer requires before it looks at anything
        // else.
        return fDevice->MapBuffer(owner, kUserTask, 0x10000, bytes, capture);
    }
    IOReturn StartVideo(RecordingClient* owner, UInt32 frames, VideoStartTimeInfo& info, UInt32 wait = 100)
    {
        MachineClock::AutoAdvance run;
        return fDevice->StartVideo(owner, frames, wait, info);
    }
    UInt32 WordOfRing(RecordingClient* owner, UInt64 offset)
    {
        UInt32 w = 0;
        // The ring belongs to the driver here, so its bytes are read through the descriptor, at an
        // offset from the start of slot 0.
        fDevice->GetSharedFrameRing(owner)->readBytes(offset, &w, 4);
        return w;
    }
};

// Standards 10-15 have no row of the scanning table and the card has only six: a write of such a
// mode is refused before anything changes.
TEST_F(PCIVideoModesTest, ModeWritesOutsideTheCardsStandardsAreRefused)
{
    RecordingClient* owner = StartWithOwner();
    RecordingClient* other = AddClient();
    const UInt32 before = fDevice->GetMode();
    // Standard 6 does have a scanning row, so a check against the table alone would let it pass;
    // 10 and 15 have none.
    for (UInt32 standard : {6u, 10u, 15u})
    {
        SCOPED_TRACE(standard);
        // Passing true empties the card's command record as well as returning it, so the Wrote
        // checks below see just this round's commands.
        fCard->Commands(true);
        // The shift binds before the OR, so standard 6 gives mode 0x3600. Owner and non-owner get
        // the same error, which shows that the standard is checked ahead of ownership.
        for (RecordingClient* c : {owner, other})
            EXPECT_EQ(SetMode(0x3000 | standard << 8, c), kIOReturnBadArgument);
        EXPECT_EQ(fDevice->GetMode(), before);
        EXPECT_FALSE(Wrote(48));
        EXPECT_FALSE(Wrote(80));
    }
}

TEST_F(PCIVideoModesTest, ActiveLinesFollowTheModeAndDirection)
{
    RecordingClient* owner = StartWithOwner();
    const struct
    {
        const char* name;
        UInt32 mode;
        UInt32 q[4]; // quadlet 80; all 0: 84 = 0 and 80 not written
    } cases[] = {
        {"NTSC capture, format 3",
         0x3003,
         {262u << 16 | 23, 525u << 16 | 286, 261u << 16 | 17, 523u << 16 | 280}},
        {"NTSC capture, format 4",
         0x3004,
         {262u << 16 | 23, 525u << 16 | 286, 261u << 16 | 17, 523u << 16 | 280}},
        {"NTSC capture, format 5",
         0x3005,
         {263u << 16 | 21, 525u << 16 | 283, 261u << 16 | 17, 523u << 16 | 280}},
        {"NTSC playback", 0x40003000, {263u << 16 | 21, 525u << 16 | 283, 261u << 16 | 17, 523u << 16 | 280}},
        {"720p capture", 0x6200, {750u << 16 | 31, 5u << 16 | 5, 746u << 16 | 26, 1u << 16 | 0}},
        {"720p playback", 0x40006200, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fCard->Commands(true);
        ASSERT_EQ(SetMode(c.mode, owner), kIOReturnSuccess);
        EXPECT_EQ(fCard->Quadlet(48)[0], c.mode);
        // Starts at a value that is neither 0 nor 1, so an enable word that was not filled in
        // fails both checks.
        UInt32 enable = 7;
        ASSERT_TRUE(Wrote(84, &enable));
        if (c.q[0] == 0)
        {
            EXPECT_EQ(enable, 0u);
            EXPECT_FALSE(Wrote(80));
            continue;
        }
        EXPECT_EQ(enable, 1u);
        const auto q = fCard->Quadlet(80);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(q[i], c.q[i]) << "q" << i;
    }
}

TEST_F(PCIVideoModesTest, ModeChangesUnderRunningVideo)
{
    RecordingClient* owner = StartWithOwner();
    RecordingClient* other = AddClient();
    ASSERT_EQ(SetMode(0x6200, owner), kIOReturnSuccess); // 720p capture
    // Room for four frames, of which the start below uses two; the ring may be larger than the
    // video needs.
    ASSERT_EQ(Map(owner, 4 * 2488320, true), kIOReturnSuccess);
    VideoStartTimeInfo info{};
    ASSERT_EQ(StartVideo(owner, 2, info), kIOReturnSuccess);
    ASSERT_TRUE(fDevice->IsVideoDMARunning());

    // A direction change by another connection is refused and changes nothing.
    EXPECT_EQ(SetMode(0x40006200, other), kIOReturnExclusiveAccess);
    // The refusal has to come before video is stopped, or another connection could end the owner's
    // capture with a call that fails.
    EXPECT_TRUE(fDevice->IsVideoDMARunning());
    EXPECT_EQ(fDevice->GetMode(), 0x6200u);

    // The frame rate by another connection: video stops and everyone is told to restart.
    owner->Clear();
    // From 0x6200 to 0x7200 the direction bit and the standard stay and the rate index goes from 6
    // to 7. That is allowed to a connection that does not own the video, even the one time it
    // interrupts the owner.
    ASSERT_EQ(SetMode(0x7200, other), kIOReturnSuccess);
    EXPECT_FALSE(fDevice->IsVideoDMARunning());
    EXPECT_FALSE(fCard->VideoDMARunning());
    // One message of type 5 for each client, the one that made the change included.
    EXPECT_EQ(owner->Of(5).size(), 1u);
    EXPECT_EQ(other->Of(5).size(), 1u);

    // The owner's own change stops video without the message.
    ASSERT_EQ(StartVideo(owner, 2, info), kIOReturnSuccess);
    // The start above needed no new Map: the ring outlives a stop caused by a mode change.
    owner->Clear();
    ASSERT_EQ(SetMode(0x6200, owner), kIOReturnSuccess);
    EXPECT_FALSE(fDevice->IsVideoDMARunning());
    EXPECT_TRUE(owner->Of(5).empty());
}

TEST_F(PCIVideoModesTest, DefaultDirectionComesFromSettingsBit0)
{
    RecordingClient* owner = StartWithOwner();
    ASSERT_EQ(SetMode(0x3000, owner), kIOReturnSuccess);
    MachineClock::AutoAdvance run;
    // Settings bit 0 set: playback is the default, but the current direction already differs from
    // the old default, so an unforced switch changes nothing.
    ASSERT_EQ(fDevice->WriteConfigQuadlets(owner, 772, 1, 0, 0, 0, false), kIOReturnSuccess);
    EXPECT_EQ(fDevice->SwitchToDefaultMode(false), kIOReturnSuccess);
    EXPECT_EQ(fDevice->GetMode(), 0x3000u);
    // Forced: the default direction is taken and announced.
    owner->Clear();
    EXPECT_EQ(fDevice->SwitchToDefaultMode(true), kIOReturnSuccess);
    // The switch sets bit 30 and leaves the rate and standard as they were.
    EXPECT_EQ(fDevice->GetMode(), 0x40003000u);
    EXPECT_EQ(fCard->Quadlet(48)[0], 0x40003000u);
    // Ends the test on an empty list, as back() below needs at least one entry.
    ASSERT_FALSE(owner->Of(3).empty());
    EXPECT_EQ(owner->Of(3).back().a, 48u);
    EXPECT_EQ(owner->Of(3).back().b, 0x40003000u);
}

// A write of the settings that the card did not take leaves the driver's settings as they were.
TEST_F(PCIVideoModesTest, SettingsWriteTheCardDidNotTakeChangesNothing)
{
    RecordingClient* owner = StartWithOwner();
    MachineClock::AutoAdvance run;
    ASSERT_EQ(fDevice->WriteConfigQuadlets(owner, 772, 2, 0, 0, 0, false), kIOReturnSuccess);
    const UInt32 mode = fDevice->GetMode();
    // The next command gets no completion, so the write of 3 below fails. That value would set bit
    // 0 and make playback the default, which is why the mode is checked as well as the settings.
    fCard->DropCompletions(1);
    EXPECT_NE(fDevice->WriteConfigQuadlets(owner, 772, 3, 0, 0, 0, false), kIOReturnSuccess);
    EXPECT_EQ(fDevice->GetSettings(), 2u);
    EXPECT_EQ(fDevice->GetMode(), mode) << "no switch to another default direction";
}

TEST_F(PCIVideoModesTest, StartVideoChecksComeFirst)
{
    RecordingClient* owner = StartWithOwner(false);
    RecordingClient* other = AddClient();
    VideoStartTimeInfo info{};
    MachineClock::AutoAdvance run;
    // 4100 is not a multiple of 4096. The same client gets the ownership error for 4096 on the
    // next call, so alignment is tested first.
    EXPECT_EQ(fDevice->MapBuffer(other, kUserTask, 4100, 8192, true), kIOReturnNotAligned)
        << "even a non-owner";
    EXPECT_EQ(fDevice->MapBuffer(other, kUserTask, 4096, 8192, true), kIOReturnExclusiveAccess);
    EXPECT_EQ(fDevice->StartVideo(owner, 2, 10, info), kIOReturnUnsupported) << "no ring";
    // The ring is made large enough for 17 frames, so the refusal of 17 below comes from the limit
    // on the frame count and not from a lack of memory.
    ASSERT_EQ(fDevice->MapBuffer(owner, kUserTask, 0, 17 * 935040, true), kIOReturnSuccess);
    EXPECT_EQ(fDevice->StartVideo(owner, 17, 10, info), kIOReturnBadArgument);
    EXPECT_EQ(fDevice->StartVideo(other, 2, 10, info), kIOReturnExclusiveAccess);
    EXPECT_EQ(fDevice->StopVideoDMA(other), kIOReturnExclusiveAccess);
    // No genlock within the wait: success, marked, not started.
    info.genlockNotReached = 0;
    EXPECT_EQ(fDevice->StartVideo(owner, 2, 10, info), kIOReturnSuccess);
    // Success alone does not mean that video runs; a caller must look at this mark too.
    EXPECT_EQ(info.genlockNotReached, 1);
    EXPECT_FALSE(fDevice->IsVideoDMARunning());
    EXPECT_FALSE(fCard->VideoDMARunning());
}

TEST_F(PCIVideoModesTest, VideoStartAnswersTimesAndStopWritesTheStopQuadlet)
{
    RecordingClient* owner = StartWithOwner();
    MachineClock::Advance(200 * kMs); // periodic reports: a vertical sync time
    ASSERT_EQ(Map(owner, 2 * 935040, true), kIOReturnSuccess);
    VideoStartTimeInfo info{};
    // Neither 0 nor 1, so the check for 0 proves that a successful start writes the field.
    info.genlockNotReached = 7;
    const UInt64 before = MachineClock::NowNs();
    ASSERT_EQ(StartVideo(owner, 2, info), kIOReturnSuccess);
    EXPECT_EQ(info.genlockNotReached, 0);
    EXPECT_GE(info.startHostTime, before);
    EXPECT_GT(info.lastVSyncHostTime, 0u);
    EXPECT_LE(info.lastVSyncHostTime, info.startHostTime);
    // The duration may differ from the nominal 33366700 ns by 1 percent, about 333667 ns.
    EXPECT_NEAR(double(info.nsPerFrame), 33366700.0, 33366700.0 / 100);
    EXPECT_TRUE(fCard->VideoDMARunning());
    fCard->Commands(true);
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fDevice->StopVideoDMA(owner), kIOReturnSuccess);
    }
    EXPECT_TRUE(Wrote(0x1000007));
    EXPECT_FALSE(fCard->VideoDMARunning());
    EXPECT_FALSE(fDevice->IsVideoDMARunning());
}

// A card that starts video without reporting it: the start gives up after 500 ms and stops video.
TEST_F(PCIVideoModesTest, VideoStartWithoutTheCardsReportTimesOut)
{
    RecordingClient* owner = StartWithOwner();
    ASSERT_EQ(Map(owner, 2 * 935040, true), kIOReturnSuccess);
    // The card still starts its DMA, so the driver has to send the stop itself; returning the
    // timeout alone would leave the card writing to the ring.
    fCard->WithholdVideoStartReport(true);
    VideoStartTimeInfo info{};
    fCard->Commands(true);
    const UInt64 before = MachineClock::NowNs();
    EXPECT_EQ(StartVideo(owner, 2, info), kIOReturnTimeout);
    // Virtual time runs on inside the call, so the 500 ms pass without a real wait, and this check
    // fails if the driver gives up sooner.
    EXPECT_GE(MachineClock::NowNs() - before, 500 * kMs);
    EXPECT_FALSE(fDevice->IsVideoDMARunning());
    EXPECT_TRUE(Wrote(0x1000007));
    EXPECT_FALSE(fCard->VideoDMARunning());
}

// Video made inactive arms the 2-second fall-back to the default direction (which sets the mode
// again and announces it); active again cancels it.
TEST_F(PCIVideoModesTest, InactiveVideoFallsBackToTheDefaultDirection)
{
    RecordingClient* owner = StartWithOwner();
    RecordingClient* other = AddClient();
    ASSERT_EQ(SetMode(0x3000, owner), kIOReturnSuccess); // capture, the default of settings bit 0 clear
    // Counts the type 3 messages that name quadlet 48, the mode. The comparison adds 1 or 0.
    auto announcedMode = [&]
    {
        size_t n = 0;
        for (const Notification& m : other->Of(3))
            n += m.a == 48;
        return n;
    };
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fDevice->SetVideoActive(other, true), kIOReturnExclusiveAccess);
        ASSERT_EQ(fDevice->SetVideoActive(owner, true), kIOReturnSuccess);
        ASSERT_EQ(fDevice->SetVideoActive(owner, false), kIOReturnSuccess);
        ASSERT_EQ(fDevice->SetVideoActive(owner, true), kIOReturnSuccess);
    }
    // Three accepted changes give three messages of type 9; the refused call by the other client
    // adds none.
    EXPECT_EQ(other->Of(9).size(), 3u);
    const size_t before = announcedMode();
    fCard->Commands(true);
    // Well past the 2 seconds, so a timer that was not cancelled by the last call would have
    // written the mode by now.
    MachineClock::Advance(2500 * kMs);
    EXPECT_FALSE(Wrote(48)) << "active again: no fall-back";
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fDevice->SetVideoActive(owner, false), kIOReturnSuccess);
        // Advanced with AutoAdvance still held, because the fall-back sends commands to the card.
        MachineClock::Advance(2100 * kMs);
    }
    EXPECT_TRUE(Wrote(48));
    // The mode value stays 0x3000, so the write and the message are the only signs that the
    // fall-back ran.
    EXPECT_EQ(announcedMode(), before + 1);
    EXPECT_EQ(fDevice->GetMode(), 0x3000u);
}

// Rings of every fill, built by the driver and walked by the card, which reports any broken rule.
TEST_F(PCIVideoModesTest, VideoDescriptorRingsPassTheCardsChecks)
{
    // An interlaced NTSC capture covers two fields of 243 lines, so 486 lines and not the 487 of
    // the frame. Page mode rounds the whole ring up to pages: 2 * 935040 = 1870080 bytes become
    // 457 pages, 1871872 bytes.
    const struct
    {
        const char* name;
        UInt32 mode, packing, frames;
        UInt64 bytes;     // the data the ring's entries cover
        UInt32 chunk;     // longest entry
        bool pageEntries; // every entry a whole page
        bool above4GB;
    } cases[] = {
        {"720p capture, progressive", 0x6200, 0, 2, 2 * 2488320ull, 1024, false, false},
        {"NTSC capture, interlaced", 0x3000, 0, 3, 3 * 486 * 1920ull, 1024, false, false},
        {"1080i capture laid out as progressive", 0x3400, 0, 1, 5529600ull, 1024, false, false},
        {"1080i playback, interlaced", 0x40003400, 0, 1, 1080 * 5120ull, 4096, false, false},
        {"NTSC playback in page mode", 0x40003000, 2, 2, (2 * 935040ull + 4095) / 4096 * 4096, 4096, true,
         false},
        {"PAL capture, 8-bit", 0x2100, 0x10, 2, 2 * 576 * 1440ull, 1024, false, false},
        {"720p playback at or above 4 GB", 0x40006200, 0, 2, 2 * 2488320ull, 4096, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set before the device starts and cleared after the ring is mapped, so both the
        // descriptor table and the frames are placed by it; the checks on t.start and the entries
        // rely on this.
        IOPhysicalSetPlacementAbove4GB(c.above4GB);
        RecordingClient* owner = StartWithOwner();
        {
            MachineClock::AutoAdvance run;
            // Packing is written first, since it decides the line size and with it the frame size
            // mapped below.
            ASSERT_EQ(fDevice->WriteConfigQuadlets(owner, 92, c.packing, 0, 0, 0, false), kIOReturnSuccess);
        }
        ASSERT_EQ(SetMode(c.mode, owner), kIOReturnSuccess);
        const bool capture = (c.mode >> 30) == 0;
        ASSERT_EQ(Map(owner, c.frames * UInt64(SimPCIVideoCard::FrameBytes(c.mode, c.packing)), capture),
                  kIOReturnSuccess);
        IOPhysicalSetPlacementAbove4GB(false);
        VideoStartTimeInfo info{};
        ASSERT_EQ(StartVideo(owner, c.frames, info), kIOReturnSuccess);

        const std::vector<std::string> report = fCard->DMAViolations();
        // front() is evaluated only when the check fails, and then the report has an entry.
        EXPECT_TRUE(report.empty()) << report.front();
        const SimPCIVideoCard::DMATable t = fCard->VideoTable();
        EXPECT_EQ(t.bytes, c.bytes);
        // More than one block means the card also had to follow a link from one block to the next.
        EXPECT_GT(t.blocks, 1u);
        UInt32 longest = 0;
        bool allPages = true, high = false;
        for (const SimPCIVideoCard::DMAEntry& e : t.entries)
        {
            longest = std::max(longest, e.length);
            // A page entry has the full 4096 bytes and starts on a page boundary; one short entry
            // at the end would clear the flag.
            allPages = allPages && e.length == 4096 && (e.address & 4095) == 0;
            high = high || e.address >= 0x100000000ULL;
        }
        EXPECT_LE(longest, c.chunk);
        if (c.pageEntries)
        {
            EXPECT_TRUE(allPages);
        }
        EXPECT_EQ(high, c.above4GB);
        EXPECT_EQ(t.start >= 0x100000000ULL, c.above4GB);
        UInt32 firstLength = 0;
        ASSERT_TRUE(Wrote(capture ? 0x1000003 : 0x1000004, &firstLength));
        // The low 13 bits hold the byte length of the first block: 16 bytes for each descriptor
        // and 16 more.
        EXPECT_EQ(firstLength & 0x1FFF, 16 + 16 * fDevice->GetDescriptorsPerBlock());

        {
            MachineClock::AutoAdvance run;
            // The loop starts a new device and card on each pass, so this one is ended in full
            // first. The device goes before the card, whose Device() it needs for stop and detach.
            fDevice->stop(fCard->Device());
            fDevice->detach(fCard->Device());
        }
        fDevice->release();
        fDevice = nullptr;
        fStarted = false;
        fCard.reset();
    }
}

// The card's picture lands line by line where the ring's layout puts it: one field after the other
// in the interlaced NTSC capture.
TEST_F(PCIVideoModesTest, CapturedPicturesLandWhereTheLayoutSays)
{
    RecordingClient* owner = StartWithOwner();
    ASSERT_EQ(SetMode(0x3000, owner), kIOReturnSuccess);
    // A frame is 487 lines of 1920 bytes, 935040 in all, and a line is 480 words of the card's
    // numbered picture.
    const UInt64 frame = 935040, line = 1920;
    ASSERT_EQ(Map(owner, 2 * frame, true), kIOReturnSuccess);
    VideoStartTimeInfo info{};
    ASSERT_EQ(StartVideo(owner, 2, info), kIOReturnSuccess);
    // A little more than one frame time of 33.37 ms, so the first frame is complete.
    MachineClock::Advance(34 * kMs);
    ASSERT_GE(fCard->CapturedFrames(), 1u);
    // Field 1 from row 2 (every other row), then field 2 from row 1; 243 lines each.
    EXPECT_EQ(WordOfRing(owner, 2 * line), 0u);
    // Row 4 is the second line of field 1, so its first word has index 480. Row 1 opens field 2
    // after 243 lines, at 243 * 480 = 116640.
    EXPECT_EQ(WordOfRing(owner, 4 * line), UInt32(line / 4));
    EXPECT_EQ(WordOfRing(owner, 1 * line), UInt32(243 * line / 4));
    EXPECT_EQ(WordOfRing(owner, 3 * line + 8), UInt32((244 * line + 8) / 4));
    MachineClock::Advance(34 * kMs);
    ASSERT_GE(fCard->CapturedFrames(), 2u);
    EXPECT_EQ(WordOfRing(owner, frame + 2 * line), 1u << 24) << "the second frame, in the second slot";
}

TEST_F(PCIVideoModesTest, PlayedFramesAreReadInRingOrder)
{
    RecordingClient* owner = StartWithOwner();
    ASSERT_EQ(SetMode(0x40006200, owner), kIOReturnSuccess); // 720p playback, progressive
    const UInt64 frame = 2488320;
    ASSERT_EQ(Map(owner, 2 * frame, false), kIOReturnSuccess);
    IOMemoryDescriptor* ring = fDevice->GetSharedFrameRing(owner);
    ASSERT_NE(ring, nullptr);
    std::vector<UInt8> bytes(2 * frame);
    // i * 7 alone repeats every 256 bytes and would make the pages alike. Adding the page number
    // makes nearby pages differ, so reading them in the wrong order changes the hash.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = UInt8(i * 7 + i / 4096);
    ring->writeBytes(0, bytes.data(), bytes.size());
    VideoStartTimeInfo info{};
    ASSERT_EQ(StartVideo(owner, 2, info), kIOReturnSuccess);
    // Three frame times of 16683350 ns, rounded up slightly so that the third frame is finished.
    MachineClock::Advance(3 * 16684 * 1000);
    const auto played = fCard->PlayedFrames();
    ASSERT_GE(played.size(), 3u);
    for (UInt32 i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(played[i].bytes, frame);
        // The third frame read must be slot 0 again, which shows that the two-frame ring wraps.
        EXPECT_EQ(played[i].hash, SimPCIVideoCard::Fnv1a(bytes.data() + (i % 2) * frame, frame));
    }
}

TEST_F(PCIVideoModesTest, AudioTablesPassTheCardsChecks)
{
    ASSERT_TRUE(Start({}));
    IOBufferMemoryDescriptor* input = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, 0x38000, 4096);
    IOBufferMemoryDescriptor* output =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, 0x30000, 4096);
    const UInt32 mark = 0xFFFFFFFF;
    // Fills the first word with ones, so the zero read back later must have been written by
    // StartAudioDMA.
    input->writeBytes(0, &mark, 4);
    MachineClock::AutoAdvance run;
    // Both buffers are needed; with one missing the call is refused.
    EXPECT_EQ(fDevice->StartAudioDMA(nullptr, output), kIOReturnUnsupported);
    fCard->Commands(true);
    ASSERT_EQ(fDevice->StartAudioDMA(input, output), kIOReturnSuccess);
    EXPECT_TRUE(fDevice->IsAudioDMARunning());
    const std::vector<std::string> report = fCard->DMAViolations();
    EXPECT_TRUE(report.empty()) << report.front();
    const struct
    {
        bool input;
        UInt64 bytes;
        UInt32 chunk;
    } sides[] = {{true, 0x38000, 512}, {false, 0x30000, 512}};
    for (const auto& s : sides)
    {
        SCOPED_TRACE(s.input ? "input" : "output");
        const SimPCIVideoCard::DMATable t = fCard->AudioTable(s.input);
        // The entries must add up to the whole buffer, and with at most 512 bytes each the input
        // side needs 448 or more of them.
        EXPECT_EQ(t.bytes, s.bytes);
        for (const SimPCIVideoCard::DMAEntry& e : t.entries)
            ASSERT_LE(e.length, s.chunk);
    }
    UInt32 zero = 1;
    input->readBytes(0, &zero, 4);
    EXPECT_EQ(zero, 0u) << "the wrap time quadlet starts at 0";
    // The order the card is told: output table, input table, then the two starts.
    std::vector<UInt32> order;
    for (const SimPCIVideoCard::Command& c : fCard->Commands(true))
        order.push_back(c.address);
    // For each side the table is followed by its first block, and both sides are set before either
    // start, so the card does not run on a table it has not been given.
    const std::vector<UInt32> expected = {0x1000102, 0x1000104, 0x1000101, 0x1000103, 0x1000105, 0x1000106};
    EXPECT_EQ(order, expected);

    // At most three audio lists.
    UInt64 address = 0;
    UInt32 length = 0;
    // The running audio already holds two lists, so this fill takes the third and the same call
    // again finds no room.
    EXPECT_EQ(fDevice->FillAudioDescriptors(fDevice->GetAudioDescriptorBuffer(0), output, 0x1000, 512,
                                            address, length),
              kIOReturnSuccess);
    EXPECT_EQ(fDevice->FillAudioDescriptors(fDevice->GetAudioDescriptorBuffer(0), output, 0x1000, 512,
                                            address, length),
              kIOReturnNoMemory);

    ASSERT_EQ(fDevice->StopAudioDMA(), kIOReturnSuccess);
    order.clear();
    for (const SimPCIVideoCard::Command& c : fCard->Commands(true))
        order.push_back(c.address);
    // The stops come in the reverse order of the starts: 2, then 1.
    EXPECT_EQ(order, (std::vector<UInt32>{0x1000108, 0x1000107}));
    // Stopping gives the lists back, the extra one filled above included.
    EXPECT_EQ(fDevice->GetAudioListCount(), 0u);
    input->release();
    output->release();
}

// Claims of the video hardware by priority, and who hears of them.
TEST_F(PCIVideoModesTest, ClaimsByPriority)
{
    ASSERT_TRUE(Start({}));
    RecordingClient* a = AddClient();
    RecordingClient* b = AddClient();
    RecordingClient* c = AddClient();
    MachineClock::AutoAdvance run;
    // Lists the priorities a client has been told of, oldest first. The messages are not cleared
    // between steps, so the expected lists below grow.
    auto isoc = [](RecordingClient* r)
    {
        std::vector<UInt64> out;
        for (const Notification& n : r->Of(3))
            if (n.a == 0x69736F63)
                out.push_back(n.b);
        return out;
    };
    auto read = [&](UInt32 address)
    {
        UInt32 q0 = 0, q1 = 0, q2 = 0, q3 = 0;
        EXPECT_EQ(fDevice->ReadConfigQuadlets(address, q0, q1, q2, q3, false), kIOReturnSuccess);
        return q0;
    };
    EXPECT_EQ(read(0x70696420), 0xFFFFFFFFu) << "no owner";
    OSNumber* pid = OSNumber::withNumber(4321ull, 32);
    OSData* name = OSData::withBytes("Capture", 8);
    EXPECT_EQ(fDevice->SetIsocUserClientPriority(a, 1, name, pid), 0u);
    EXPECT_EQ(read(0x70696420), 4321u);
    EXPECT_NE(fDevice->getProperty("VideoClientName"), nullptr);
    // A client with no claim of its own hears of the new owner too.
    EXPECT_EQ(isoc(c), (std::vector<UInt64>{1}));

    // A higher claim waits behind the owner and the owner hears of the demand.
    EXPECT_EQ(fDevice->SetIsocUserClientPriority(b, 3, nullptr, nullptr), 1u);
    EXPECT_EQ(isoc(a), (std::vector<UInt64>{1, 3}));
    // While a claim is pending this quadlet gives its priority, 3, and not the owner's 1.
    EXPECT_EQ(read(0x69736F63), 3u);
    // Not above the pending claim: refused, nothing changes.
    EXPECT_EQ(fDevice->SetIsocUserClientPriority(c, 3, nullptr, nullptr), 2u);
    EXPECT_EQ(fDevice->GetPendingClient(), b);
    // Repeating one's own pending claim at the same priority keeps it and answers 1, while another
    // client asking for 3 was refused.
    EXPECT_EQ(fDevice->SetIsocUserClientPriority(b, 3, nullptr, nullptr), 1u) << "still pending";

    // The owner releases: everyone, the pending client too, hears that the hardware is free.
    EXPECT_EQ(fDevice->SetIsocUserClientPriority(a, 0, nullptr, nullptr), 0u);
    // The 0 says the hardware is free, but the pending client is not made owner by it; it has to
    // claim again, as it does below.
    EXPECT_EQ(isoc(b), (std::vector<UInt64>{1, 3, 0}));
    EXPECT_EQ(fDevice->getProperty("VideoClientName"), nullptr);
    EXPECT_EQ(read(0x70696420), 0xFFFFFFFFu);
    EXPECT_EQ(fDevice->SetIsocUserClientPriority(b, 3, nullptr, nullptr), 0u);
    EXPECT_EQ(fDevice->GetOwner(), b);
    EXPECT_EQ(fDevice->GetPendingClient(), nullptr);
    EXPECT_EQ(fDevice->SetIsocUserClientPriority(a, 1, nullptr, nullptr), 2u) << "below the owner";

    // A closing owner releases its claim and its ring.
    ASSERT_EQ(fDevice->MapBuffer(b, kUserTask, 0, 8192, true), kIOReturnSuccess);
    // Closing has to do what an explicit release would, and also drop the ring, since a closed
    // client can no longer ask for either.
    fDevice->UserClientClosed(b);
    EXPECT_EQ(fDevice->GetOwner(), nullptr);
    EXPECT_FALSE(fDevice->HasFrameRing());
    EXPECT_EQ(read(0x69736F63), 0u);
    pid->release();
    name->release();
}
} // namespace
