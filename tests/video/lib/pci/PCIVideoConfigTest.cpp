// The PCI card's configuration: the register map, opening, quadlet access, video DMA and the
// frame clock, the driver's messages, claims and the sample rate, against the scripted card.
#include "PCIConfigFixture.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace pcivideoconfigtest
{
using namespace pcitest;
using namespace PCIVideo;
using SimVideoConfig::StartAnswer;

namespace
{
// One frame in nanoseconds, and the unit in which the clock tests write their times. 64 of them
// make 2135466688, just under 2^31, and 129 of them pass 2^32, so modest frame counts already
// reach the limits of 32-bit arithmetic.
constexpr uint64_t kFrameNs = 33366667; // 29.97 frames per second
// A thousand seconds in nanoseconds. It is far above 2^32, so a sync time cut to 32 bits anywhere
// on its way shows up as a wrong boundary, and it leaves room to go back a thousand frames without
// passing below zero.
constexpr uint64_t kSync = 1000000000000ull;

// Packs four characters with the first in the highest byte, so "vact" becomes 0x76616374. The
// parameter is a reference to an array of exactly five chars, so a literal that is not four
// characters plus its terminator does not compile.
uint32_t FourCC(const char (&code)[5])
{
    // Each character passes through uint8_t before it is widened. Where char is signed, a
    // character above 0x7F would otherwise extend its sign and set the bits of the characters
    // before it.
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}
} // namespace

// ---- the card's words

TEST(PCIVideoRegisters, AddressesStatusBitsSelectorsAndRecordsAreTheCards)
{
    // The expected numbers are written out rather than built from the constants under test,
    // because the card and its driver fix them: a changed constant must fail here. The offsets
    // also check one another: in the message, type at 28, a at 32, b at 40, c at 48 and d at 52
    // leave four bytes up to the size of 56.
    struct Row
    {
        const char* what;
        // Both columns are 64 bits wide so that addresses, status bits, selectors and record sizes
        // of different types can share one table without being narrowed.
        uint64_t value, expected;
    } const rows[] = {
        {"time code routing", kAddrTimecodeRouting, 12},
        {"mode register", kAddrMode, 48},
        {"firmware version", kAddrFirmwareVersion, 72},
        {"bootloader version", kAddrBootloaderVersion, 76},
        {"video DMA mode", kAddrVideoDMAMode, 92},
        {"detected input format", kAddrDetectedFormat, 96},
        {"refreshed register", kAddrRefresh104, 104},
        {"colour enables", kAddrColorEnables, 112},
        {"capture colour", kAddrCaptureColor0, 140},
        {"playback colour", kAddrPlaybackColor0, 152},
        {"playback colour, last", kAddrPlaybackColor2, 160},
        {"detected reference format", kAddrDetectedRefFormat, 164},
        {"saturation", kAddrSaturation, 168},
        {"NTSC setup", kAddrNTSCSetup, 512},
        {"analog format", kAddrAnalogFormat, 516},
        {"HDMI", kAddrHDMI, 532},
        {"picture", kAddrPicture, 544},
        {"analog format mirror", kAddrAnalogFormatMirror, 548},
        {"NTSC setup mirror", kAddrNTSCSetupMirror, 552},
        {"HDMI mirror", kAddrHDMIMirror, 560},
        {"init mark quadlet", kAddrInitMark, 768},
        {"flags quadlet", kAddrFlags, 772},
        {"capture plug-in settings", kAddrCoreMediaIO, 792},
        {"time code offset rate", kAddrTCOffsetRate, 796},
        {"time code offset", kAddrTCOffsetTime, 800},
        {"audio trim pairs", kAddrTrimPairs, 808},
        {"sample rate", kAddrSampleRate, 0x2000001},
        {"commands", kAddrCommand, 0x2000002},
        {"input trims", kAddrInputTrims, 0x2000003},
        {"audio banks", kAddrAudioBanks, 0x2000004},
        {"input trims, second set", kAddrInputTrims2, 0x2000007},
        {"HDMI audio", kAddrHDMIAudio, 0x200000E},
        {"SDI audio", kAddrSDIAudio, 0x200000F},
        {"'vact'", kAddrVideoActive, FourCC("vact")},
        {"'isoc'", kAddrIsoc, 0x69736F63},
        {"'pid '", kAddrPid, 0x70696420},
        {"init mark", kInitMark, 0x0B08},
        {"factory reset", kCommandFactoryReset, 0x4000},
        {"LED test on", kCommandLEDTestOn, 0x10000},
        {"LED test off", kCommandLEDTestOff, 0x20000},
        {"genlock", kStatusGenlock, 0x00000001},
        {"restart pending", kStatusRestartPending, 0x00000020},
        {"detected format changed", kStatusDetectedFormatChanged, 0x00000040},
        {"data quadlet 1 changed", kStatusFlagsChanged, 0x00000080},
        {"reference format changed", kStatusRefFormatChanged, 0x00004000},
        {"audio format changed", kStatusAudioFormatChanged, 0x00008000},
        {"video input changed", kStatusInputChanged, 0x00400000},
        {"ownership changed", kStatusOwnershipChanged, 0x00800000},
        {"operation mode changed", kStatusOperationModeChanged, 0x01000000},
        {"offline", kStatusOffline, 0x10000000},
        {"MapBuffer", kSelMapBuffer, 0},
        {"UnmapBuffer", kSelUnmapBuffer, 1},
        {"StartVideo", kSelStartVideo, 2},
        {"StopVideoDMA", kSelStopVideoDMA, 3},
        {"MarkAsOwningTask", kSelMarkAsOwningTask, 4},
        {"SendTimecode", kSelSendTimecode, 5},
        {"SetVideoActive", kSelSetVideoActive, 6},
        {"GetDeviceStatus", kSelGetDeviceStatus, 7},
        {"ReadConfigQuadlets", kSelReadConfigQuadlets, 8},
        {"WriteConfigQuadlets", kSelWriteConfigQuadlets, 9},
        {"message size", kMessageSize, 56},
        {"message type at", kMessageTypeOffset, 28},
        {"message a at", kMessageAOffset, 32},
        {"message b at", kMessageBOffset, 40},
        {"message c at", kMessageCOffset, 48},
        {"message d at", kMessageDOffset, 52},
        {"start record size", kStartTimeInfoSize, 28},
        {"start sync time at", kStartSyncTimeOffset, 0},
        {"start frame ns at", kStartFrameNsOffset, 8},
        {"start DMA time at", kStartDMATimeOffset, 16},
        {"start not-locked byte at", kStartNotLockedOffset, 24},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.value, r.expected);
    }
    // A rate's place in the table is its id shifted right by 12: 29.97 stands at index 3 and has
    // id 0x3000. Reordering the table would change the meaning of the rate field in the mode
    // register.
    const double rates[8] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(kFrameRates[i], rates[i]) << "rate id " << (i << 12);
}

// ---- the mode register

TEST(PCIConfigMode, ValidateCorrectsTheRateToTheFormat)
{
    // Per format, the rate id that each of the eight rate ids becomes.
    struct Row
    {
        unsigned long format;
        // Indexed by the rate id before correction, shifted right by 12. Format 0x300 turns 50,
        // 59.94 and 60 (0x5000 to 0x7000) into half the rate, 25, 29.97 and 30 (0x2000 to 0x4000).
        // Format 0x400 does the same and also moves 23.976 and 24 to 29.97, while 0x200 keeps what
        // it is given.
        unsigned long after[8];
    } const rows[] = {
        {0x000, {0x3000, 0x3000, 0x3000, 0x3000, 0x3000, 0x3000, 0x3000, 0x3000}},
        {0x100, {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000}},
        {0x200, {0x0000, 0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000}},
        {0x300, {0x0000, 0x1000, 0x2000, 0x3000, 0x4000, 0x2000, 0x3000, 0x4000}},
        {0x500, {0x0000, 0x1000, 0x2000, 0x3000, 0x4000, 0x2000, 0x3000, 0x4000}},
        {0x400, {0x3000, 0x3000, 0x2000, 0x3000, 0x4000, 0x2000, 0x3000, 0x4000}},
    };
    for (const Row& r : rows)
        for (unsigned long i = 0; i < 8; ++i)
        {
            // The trace prints decimal numbers: format 0x400 appears as 1024 and rate id 0x3000 as
            // 12288.
            SCOPED_TRACE("format " + std::to_string(r.format) + ", rate id " + std::to_string(i << 12));
            // The correction depends on the format and rate id alone and is called without an
            // object, so this test needs no plugged card.
            EXPECT_EQ(PCIConfigModeImpl::ValidRateID(r.format, i << 12), r.after[i]);
        }
}

// Setters change only the held mode word, and CommitChanges corrects the rate and writes the card.
// The test follows one pair, format 0x400 at 59.94, from the setters through the notification to
// the register.
TEST_F(PCIConfigTest, FormatAndRateAreHeldUntilCommittedAndThenCorrected)
{
    // The mark at 768 makes this an initialised card, so opening writes no defaults. The mode word
    // starts with its top two bits and its input field set, which lets the commit show that it
    // leaves them alone.
    Open(Card(), {{768, kInitialised}, {48, 0xC0000005}});
    auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(fConfig->GetPCIConfigMode());
    ASSERT_NE(mode, nullptr);
    // Capture and playback share one mode object on this card, so a format set through either
    // reference changes both.
    EXPECT_EQ(&fConfig->GetCaptureConfigRef(), mode);
    EXPECT_EQ(&fConfig->GetPlaybackConfigRef(), mode);
    Recorder r;
    Listen(r);

    mode->SetFormat(0x400);
    mode->SetFWFrameRateValue(59.94);
    EXPECT_EQ(mode->GetFrameRateID(), 0x6000u);
    // The getter already answers 0x6000 while no write has gone out, so a getter's value between
    // setter and commit is not what the card holds, nor has it been corrected yet.
    EXPECT_TRUE(Calls(kSelWriteConfigQuadlets).empty()) << "format and rate are held";
    ASSERT_TRUE(RunUntil([&] { return !r.heard.empty(); }, "ConfigChanged for the held change"));
    mode->CommitChanges(true);
    // The held id 0x6000 is not valid for format 0x400 and is corrected to 0x3000. With the format
    // field and the untouched 0xC0000005 this gives 0xC0000005 | 0x3000 | 0x400 = 0xC0003405.
    EXPECT_EQ(fDevice->Peek(48), 0xC0003405u) << "1080i at 59.94 becomes 29.97; other fields kept";
    EXPECT_EQ(mode->GetFWFrameRateValue(), 29.97);
    EXPECT_FALSE(mode->IsProgressive());
    EXPECT_FALSE(mode->IsNTSC());
    EXPECT_EQ(mode->GetFlags(), 0u);

    struct Step
    {
        double rate;
        // The setter picks the nearest rate of the table. 23.98 lies 0.004 from 23.976 and 0.02
        // from 24, so it gets 0x0000. 29.0 lies 0.97 from 29.97 and 1.0 from 30, so it gets
        // 0x3000.
        unsigned long id;
    } const steps[] = {{24.0, 0x1000}, {23.98, 0x0000}, {60.0, 0x7000}, {29.0, 0x3000}, {50.01, 0x5000}};
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.rate);
        // The format is still 0x400, yet 24.0 gives 0x1000 here, an id that a commit would turn
        // into 0x3000. Correction belongs to the commit, not to the setter.
        mode->SetFWFrameRateValue(s.rate);
        EXPECT_EQ(mode->GetFrameRateID(), s.id);
    }
    for (unsigned long format : {0x200ul, 0x300ul, 0x500ul})
    {
        mode->SetFormat(format);
        EXPECT_TRUE(mode->IsProgressive()) << format;
    }
    mode->SetFormat(0);
    EXPECT_TRUE(mode->IsNTSC());
}

// ---- opening

TEST_F(PCIConfigTest, AnUninitialisedCardGetsTheDefaultsAndTheMark)
{
    // The low half of 768 is not 0x0B08, so opening takes the card as uninitialised. The mirror at
    // 552 starts at 1 while its register at 512 holds 2, so the later check passes only if opening
    // really copies the register over the mirror.
    Open(Card(), {{768, 0x12340000}, {512, 0x2}, {516, 0xC}, {532, 0xE}, {552, 0x1}, {0x2000001, 0x300}});
    EXPECT_EQ(fDevice->Peek(772), 2u);
    EXPECT_EQ(fDevice->Peek(792), 0x100u);
    EXPECT_EQ(fDevice->Peek(796), 3u) << "the rate word of the one-hour offset";
    EXPECT_EQ(fDevice->Peek(800), 0x01000000u);
    // The upper half, 0x1234, has to survive, so the mark is merged into the quadlet that was
    // read: 0x12340000 becomes 0x12340B08.
    EXPECT_EQ(fDevice->Peek(768), 0x12340B08u) << "the mark replaces the low 16 bits only";
    EXPECT_EQ(fDevice->Peek(552), 0x2u) << "mirrors follow their registers";
    EXPECT_EQ(fDevice->Peek(548), 0xCu);
    EXPECT_EQ(fDevice->Peek(560), 0xEu);
    // The cache must hold the defaults just written without another read. Data quadlet n stands at
    // 768 + 4n, so quadlet 1 is address 772 and quadlet 8 is address 800.
    EXPECT_EQ(fConfig->GetNthDataQuadlet(1), 2u);
    EXPECT_EQ(fConfig->GetNthDataQuadlet(8), 0x01000000u);
    TCOffset offset{};
    fConfig->GetTCOffset(offset);
    EXPECT_EQ(offset.hours, 1);
    // The rate code sits in the second byte of the register: 0x300 holds code 3, which is 96000,
    // as 0x100 holds code 1, which is 48000, in the next test.
    EXPECT_EQ(fPCI->GetSampleRate(), 96000u);
}

// Each seeded value differs from the default that setup would write, such as 5 against 2 at 772
// and 25 against 3 at 796. A card that was wrongly set up again would therefore fail both on the
// getters and on the registers.
TEST_F(PCIConfigTest, AnInitialisedCardIsReadNotWritten)
{
    Open(Card(), {{768, 0x00000B08},
                  {772, 0x5},
                  {792, 0x4010},
                  {796, 25},
                  {800, 0x02000000},
                  {808, 0x3},
                  {72, 0x01020304},
                  {76, 0x0506},
                  {96, 14},
                  {12, 0x10203},
                  {0x2000001, 0x100}});
    TCOffset offset{};
    fConfig->GetTCOffset(offset);
    EXPECT_EQ(offset.rate, 25u);
    EXPECT_EQ(offset.hours, 2);
    // Several settings share a quadlet. The 5 at 772 holds the playback default in its lowest bit
    // and capture type 4 above it, and 0x4010 at 792 splits into codec 0x4000 and preferred format
    // 0x10.
    EXPECT_TRUE(fConfig->DefaultModeIsPlayback());
    EXPECT_EQ(fPCI->GetCaptureType(), 4u);
    EXPECT_EQ(fPCI->GetPreferred1080pFormat(), 0x10u);
    EXPECT_EQ(fConfig->GetCoreMediaIOCodec(), 0x4000u);
    EXPECT_TRUE(fPCI->GetAudioTrimPair(0, 2));
    EXPECT_EQ(fConfig->GetFirmwareVersion(), 0x01020304u);
    EXPECT_EQ(fConfig->GetBootloaderVersion(), 0x0506u);
    // The routing word 0x10203 gives source 3 from its low byte and destination 0x200 from the
    // next one. The destination stays in its place in the word and is not shifted down, and the
    // bit at 0x10000 shows up in neither.
    EXPECT_EQ(fConfig->GetTimecodeSource(), 3u);
    EXPECT_EQ(fConfig->GetTimecodeDest(), 0x200u);
    EXPECT_EQ(fPCI->GetSampleRate(), 48000u);
    unsigned long format = 0;
    EXPECT_TRUE(fPCI->GetDetectedVideoFormat(format));
    // The card reports a code, not a mode word. Code 14 is translated to format 0x300 with rate id
    // 0x0000, as code 12 becomes 0x3400 in the message test below.
    EXPECT_EQ(format, 0x300u);
    EXPECT_EQ(fDevice->Peek(772), 0x5u) << "settings kept";
    EXPECT_EQ(fDevice->Peek(796), 25u);
}

// Being offline is a state in which a configuration still opens, so that a client can report it,
// while any other error of the status call makes the opening throw. Both ways must leave no
// connection behind.
TEST_F(PCIConfigTest, TheCardsStatusAtOpening)
{
    struct Case
    {
        const char* what;
        bool locked, offline, fails;
        // Offline replaces genlock instead of adding to it: the third case is locked as well, yet
        // only kStatusOffline is expected.
        unsigned long status;
    } const cases[] = {
        {"not locked", false, false, false, 0},
        {"locked", true, false, false, kStatusGenlock},
        {"offline", true, true, false, kStatusOffline},
        {"another error is thrown", false, false, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The configuration of the previous case is dropped before its device is replaced, so that
        // it does not outlive the card it is connected to.
        fConfig = VideoConfigPtr();
        fDevice = Device::Plug(Card());
        ASSERT_TRUE(fDevice);
        fDevice->Poke(0, c.locked ? 0x10000 : 0);
        fDevice->SetOffline(c.offline);
        if (c.fails)
            fDevice->InjectFault(kSelGetDeviceStatus);
        try
        {
            fConfig = OpenAnother();
            ASSERT_TRUE(fConfig);
            // Reaching this line in the failing case means that nothing was thrown, and the check
            // reports that.
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(fConfig->GetLastStatus(), c.status);
            EXPECT_EQ(fConfig->IsHWAvailable(), !c.offline);
        }
        catch (long error)
        {
            EXPECT_TRUE(c.fails) << error;
        }
        // The connection count is meaningful only after the test's own configuration is gone. In
        // the failing case there is none, so a count other than 0 would come from the opening that
        // threw.
        fConfig = VideoConfigPtr();
        EXPECT_EQ(fDevice->OpenConnections(), 0u) << "a failed opening closes its connection";
    }
}

// The factory still lists a card in this mode as a service, because the updater is made from it.
// Only the configuration is refused, with an empty pointer and not an exception, so callers must
// check the pointer.
TEST(PCIVideoService, ACardInFirmwareUpdateModeHasNoConfiguration)
{
    SimVideoConfig::Profile p = Card();
    p.firmwareUpdateMode = true;
    auto device = Device::Plug(p);
    PCIVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    EXPECT_FALSE(factory.GetNthService(0).CreateVideoConfig());
    EXPECT_EQ(device->OpenConnections(), 0u);
}

// ---- quadlet access

TEST_F(PCIConfigTest, QuadletWidthsAndReadOnlyAddresses)
{
    Open();
    fDevice->Poke(0x3000, 0x11111111);
    fDevice->Poke(0x3004, 0x22222222);
    fDevice->Poke(0x3008, 0x3F800000); // 1.0f
    unsigned long word = 0;
    unsigned long long both = 0;
    VideoConfig::ThreeFloats floats{};
    ASSERT_TRUE(fConfig->ReadQuadletSync(0x3000, word));
    EXPECT_EQ(word, 0x11111111u);
    ASSERT_TRUE(fConfig->ReadQuadletSync(0x3000, both));
    // The quadlet at the lower address is the low half: 0x3000 supplies 0x11111111 and 0x3004
    // supplies 0x22222222.
    EXPECT_EQ(both, 0x2222222211111111ull);
    ASSERT_TRUE(fConfig->ReadQuadletSync(0x3004, floats));
    // Reading starts at 0x3004, so the second float, the offset, comes from 0x3008, where
    // 0x3F800000 is 1.0.
    EXPECT_EQ(floats.offset, 1.0f);

    fDevice->ClearLog();
    EXPECT_TRUE(fConfig->WriteQuadletSync(0x2000003, 0x8877665544332211ull));
    EXPECT_TRUE(fConfig->WriteQuadletSync(140, VideoConfig::ThreeFloats{1.0f, 0.5f, 2.0f}));
    EXPECT_TRUE(fConfig->WriteQuadletSync(12, 0xFFFFFFFF00000007ul)) << "a quadlet is 32 bits";
    const auto writes = Calls(kSelWriteConfigQuadlets);
    ASSERT_EQ(writes.size(), 3u);
    // A write carries the address and four data words, with the unused ones sent as 0. The 64-bit
    // value goes out low half first, matching the order in which it is read.
    EXPECT_EQ(writes[0].input, (std::vector<uint64_t>{0x2000003, 0x44332211, 0x88776655, 0, 0}));
    EXPECT_EQ(writes[1].input, (std::vector<uint64_t>{140, 0x3F800000, 0x3F000000, 0x40000000, 0}));
    // unsigned long has 64 bits here, so the upper 0xFFFFFFFF must be dropped. Passed on, it would
    // reach the driver as part of the data word or spill into the next one.
    EXPECT_EQ(writes[2].input, (std::vector<uint64_t>{12, 7, 0, 0, 0}));

    // The card's read-only registers and the driver's pseudo-addresses are never written.
    fDevice->ClearLog();
    // The last four are 'isoc', 'pid ', 'vact' and 0x3000. The last of them can be read, as shown
    // above, but is outside the map of writable registers, so being readable does not make an
    // address writable.
    for (unsigned long address : {72ul, 76ul, 96ul, 164ul, 0x2000001ul, 0x200000Eul, 0x200000Ful,
                                  0x69736F63ul, 0x70696420ul, 0x76616374ul, 0x3000ul})
    {
        SCOPED_TRACE(address);
        EXPECT_FALSE(fConfig->WriteQuadletSync(address, 1ul));
    }
    EXPECT_TRUE(Calls(kSelWriteConfigQuadlets).empty());

    // A failed read leaves the value as it was.
    fDevice->InjectFault(kSelReadConfigQuadlets);
    // A value other than 0 tells a variable left alone from one that was cleared on failure.
    // Callers may rely on their own default surviving a failed read.
    unsigned long kept = 0x99;
    EXPECT_FALSE(fConfig->ReadQuadletSync(544, kept));
    EXPECT_EQ(kept, 0x99u);
}

// ---- video DMA and the frame clock

TEST_F(PCIConfigTest, StartingPlacesTheFrameClockOnTheLastWholeFrameBeforeTheStart)
{
    struct Case
    {
        const char* what;
        uint64_t frameNs, sinceSync; // the DMA start after the last sync
        // Only whole frames count. Two and a half frames are 83416667 ns, which holds 2 frames, so
        // the boundary is 66733334 ns after the sync. Five seconds hold 149 frames; cut to 32 bits
        // the difference would be 705032704 ns and give 21.
        uint64_t boundaryAfterSync;
    } const cases[] = {
        {"two and a half frames", kFrameNs, kFrameNs * 5 / 2, 2 * kFrameNs},
        {"on a frame", kFrameNs, 3 * kFrameNs, 3 * kFrameNs},
        // More than 2^32 ns: the difference is taken in 64 bits.
        {"five seconds", kFrameNs, 5000000000ull, 149 * kFrameNs},
        // A duration of 0 from the driver: no whole frames to count, no division.
        {"no frame duration", 0, 12345, 0},
    };
    Open();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The answer lists the last sync time, the frame duration, the time at which DMA starts
        // and whether genlock is missing. The DMA time is never before the sync in these cases.
        fDevice->SetStartAnswer({kSync, c.frameNs, kSync + c.sinceSync, 0});
        fDevice->ClearLog();
        fPCI->StartVideo(16, 250);
        EXPECT_TRUE(fPCI->IsVideoStarted());
        EXPECT_TRUE(fDevice->VideoActive());
        // The counter starts at 99 so that the 0 expected below can only come from the call.
        uint32_t counter = 99, duration = 0;
        unsigned long long boundary = 0;
        fPCI->GetFrameTimeInfo(counter, boundary, duration);
        EXPECT_EQ(counter, 0u);
        EXPECT_EQ(boundary, kSync + c.boundaryAfterSync);
        EXPECT_EQ(duration, c.frameNs);
        const auto starts = Calls(kSelStartVideo);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].input, (std::vector<uint64_t>{16, 250}));
        fPCI->StopVideo();
        EXPECT_FALSE(fPCI->IsVideoStarted());
        EXPECT_FALSE(fDevice->VideoActive());
        EXPECT_EQ(Calls(kSelStopVideoDMA).size(), 1u);
    }
    // A driver error at the start throws a long and must not leave the object believing that video
    // runs; a caller has to be ready for the exception.
    fDevice->InjectFault(kSelStartVideo);
    EXPECT_THROW(fPCI->StartVideo(16, 0), long);
    EXPECT_FALSE(fPCI->IsVideoStarted());
}

// A start has three outcomes: running, failed by exception, or remembered. When the driver answers
// that genlock is missing, StartVideo returns normally without video running, and the genlock
// message finishes the start later.
TEST_F(PCIConfigTest, AStartWithoutGenlockWaitsForTheGenlockMessage)
{
    Open();
    fDevice->SetStartAnswer({kSync, kFrameNs, kSync + 10, 1});
    fPCI->StartVideo(16, 100);
    EXPECT_FALSE(fPCI->IsVideoStarted()) << "genlock not reached within the wait";

    // The next start is scripted to succeed, so if video stays stopped after the first message
    // below, that is because no start was tried.
    fDevice->SetStartAnswer({kSync, kFrameNs, kSync + 10, 0});
    fDevice->ClearLog();
    // The message carries locked and muted. Lock with mute records the genlock status at once but
    // does not start DMA; the start needs lock without mute.
    Deliver(SimVideoConfig::kPCIGenlock, 1, 1);
    EXPECT_FALSE(fPCI->IsVideoStarted()) << "locked but muted";
    EXPECT_TRUE(fConfig->GetLastStatus() & kStatusGenlock);
    Deliver(SimVideoConfig::kPCIGenlock, 1, 0);
    EXPECT_TRUE(fPCI->IsVideoStarted());
    const auto starts = Calls(kSelStartVideo);
    ASSERT_EQ(starts.size(), 1u);
    // The ring of 16 is remembered from the request, but the wait of 100 is replaced by 0, since
    // genlock has already been reported.
    EXPECT_EQ(starts[0].input, (std::vector<uint64_t>{16, 0})) << "started without a wait";

    Deliver(SimVideoConfig::kPCIGenlock, 0, 0);
    EXPECT_FALSE(fPCI->IsVideoStarted()) << "genlock lost stops DMA";
    EXPECT_FALSE(fConfig->GetLastStatus() & kStatusGenlock);

    // StopVideo also withdraws the remembered request, even though DMA is already stopped. Without
    // that, the next genlock message would start video that no client wants any more.
    fPCI->StopVideo();
    fDevice->ClearLog();
    Deliver(SimVideoConfig::kPCIGenlock, 1, 0);
    EXPECT_FALSE(fPCI->IsVideoStarted()) << "no DMA requested";
    EXPECT_TRUE(Calls(kSelStartVideo).empty());
}

// Each boundary report moves the counter by the time since the last accepted boundary, rounded to
// the nearest frame. The steps build on one another, so a refused report must leave counter,
// boundary and duration as they were for the next one.
TEST_F(PCIConfigTest, FrameBoundariesAdvanceTheCounterByRoundedFrames)
{
    Open();
    fDevice->SetStartAnswer({kSync, kFrameNs, kSync, 0});
    fPCI->StartVideo(16, 0);
    struct Step
    {
        const char* what;
        uint64_t syncTime, frameNs;
        uint32_t counter;
        // The boundary becomes the reported time itself, not a multiple of the frame duration: 2.6
        // frames count as 3, yet the boundary stands 86753334 ns after the sync. The next step
        // adds 150 frames, or 5005000050 ns, and brings the counter from 3 to 153; cut to 32 bits
        // it would add only 21.
        uint64_t boundary;
    } const steps[] = {
        {"2.6 frames later: 3", kSync + kFrameNs * 26 / 10, kFrameNs, 3, kSync + kFrameNs * 26 / 10},
        {"not later than the last: nothing", kSync, kFrameNs, 3, kSync + kFrameNs * 26 / 10},
        // A gap of more than 2^32 ns counts in 64 bits.
        {"150 frames later", kSync + kFrameNs * 26 / 10 + 150 * kFrameNs, kFrameNs, 153,
         kSync + kFrameNs * 26 / 10 + 150 * kFrameNs},
        // A report without a frame duration cannot count frames: it is not taken.
        {"no frame duration", kSync + 400 * kFrameNs, 0, 153, kSync + kFrameNs * 26 / 10 + 150 * kFrameNs},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        Deliver(SimVideoConfig::kPCIFrameBoundary, s.syncTime, s.frameNs);
        uint32_t counter = 0, duration = 0;
        unsigned long long boundary = 0;
        fPCI->GetFrameTimeInfo(counter, boundary, duration);
        EXPECT_EQ(counter, s.counter);
        EXPECT_EQ(boundary, s.boundary);
        // The duration is kept even after the report that carries 0, so later time calculations
        // still have a usable frame length.
        EXPECT_EQ(duration, kFrameNs);
    }
}

// The time of a frame is the last boundary plus the signed distance from the counter times the
// duration. Frames before the counter are as valid as those after it, so the distance must not be
// taken as unsigned.
TEST_F(PCIConfigTest, FrameTimesAreExactFarFromTheCounter)
{
    Open();
    fDevice->SetStartAnswer({kSync, kFrameNs, kSync, 0});
    fPCI->StartVideo(16, 0);
    Deliver(SimVideoConfig::kPCIFrameBoundary, kSync + 1000 * kFrameNs, kFrameNs);
    uint32_t counter = 0, duration = 0;
    unsigned long long boundary = 0;
    fPCI->GetFrameTimeInfo(counter, boundary, duration);
    ASSERT_EQ(counter, 1000u);
    // Beyond 64 frames the product no longer fits 32 bits of nanoseconds.
    for (int32_t offset : {0, 1, -1, 64, 65, -65, 100, -100, 999, -1000})
    {
        SCOPED_TRACE(offset);
        // One factor is widened before the multiplication. 64 frames are 2135466688 ns, but 65 are
        // 2168833355, past the largest signed 32-bit value. At offset -1000 the result is frame 0,
        // exactly the sync time of the start.
        EXPECT_EQ(
            fPCI->GetTimeOfNthFrame(1000 + offset),
            static_cast<unsigned long long>(static_cast<int64_t>(boundary) + offset * int64_t(kFrameNs)));
    }
}

// A restart message stops DMA and marks the restart as pending; the timer then starts it again
// from the run loop. The frame counter goes on instead of returning to 0, so that frames keep
// their place in the ring.
TEST_F(PCIConfigTest, ARestartStopsAndTheTimerStartsAgainOnTheNextTurnOfTheRing)
{
    Open();
    Recorder r;
    Listen(r);
    Deliver(SimVideoConfig::kPCIRestart, 0);
    EXPECT_FALSE(fConfig->GetLastStatus() & kStatusRestartPending) << "ignored while stopped";

    // The genlock is delivered and its status awaited first, then cleared below, so that the first
    // status recorded afterwards belongs to the restart.
    Deliver(SimVideoConfig::kPCIGenlock, 1, 0);
    ASSERT_TRUE(RunUntil([&] { return !r.statuses.empty(); }, "the genlock's status"));
    fDevice->SetStartAnswer({kSync, kFrameNs, kSync, 0});
    fPCI->StartVideo(16, 0);
    Deliver(SimVideoConfig::kPCIFrameBoundary, kSync + 5 * kFrameNs, kFrameNs);
    r.Clear();
    fDevice->ClearLog();

    ASSERT_GE(fDevice->SendPCIMessage(SimVideoConfig::kPCIRestart, 0, 0), 1u);
    ASSERT_TRUE(RunUntil([&] { return !r.statuses.empty(); }, "the restart's status"));
    // The recorded status is checked, not the current one, because the pending bit is cleared
    // again as soon as the timer has started video.
    EXPECT_TRUE(r.statuses[0] & kStatusRestartPending);
    ASSERT_TRUE(RunUntil([&] { return fPCI->IsVideoStarted(); }, "the restart on the timer"));
    EXPECT_FALSE(fConfig->GetLastStatus() & kStatusRestartPending);
    const auto starts = Calls(kSelStartVideo);
    ASSERT_EQ(starts.size(), 1u);
    // The restart waits up to 1000 for genlock, unlike a start from the genlock message, which
    // passes 0.
    EXPECT_EQ(starts[0].input, (std::vector<uint64_t>{16, 1000}));
    EXPECT_EQ(Calls(kSelStopVideoDMA).size(), 1u);
    uint32_t counter = 0, duration = 0;
    unsigned long long boundary = 0;
    fPCI->GetFrameTimeInfo(counter, boundary, duration);
    // The new start begins on a multiple of the ring size: the counter stood at 5, and the next
    // multiple of 16 is 16.
    EXPECT_EQ(counter, 16u) << "5 rounded up to the ring's 16";
}

TEST_F(PCIConfigTest, OfflineStopsVideoForGood)
{
    Open();
    Recorder r;
    Listen(r);
    Deliver(SimVideoConfig::kPCIGenlock, 1, 0);
    ASSERT_TRUE(RunUntil([&] { return !r.statuses.empty(); }, "the genlock's status"));
    fDevice->SetStartAnswer({kSync, kFrameNs, kSync, 0});
    fPCI->StartVideo(16, 0);
    r.Clear();
    fDevice->ClearLog();
    ASSERT_GE(fDevice->SendPCIMessage(SimVideoConfig::kPCIOffline, 0, 0), 1u);
    ASSERT_TRUE(RunUntil([&] { return !r.statuses.empty(); }, "the offline status"));
    // The comparison is exact: genlock was set before and must be gone, while the restart bit is
    // left standing beside the offline bit.
    EXPECT_EQ(r.statuses.back(), kStatusOffline | kStatusRestartPending);
    EXPECT_FALSE(fPCI->IsVideoStarted());
    EXPECT_FALSE(fConfig->IsHWAvailable());
    // The run loop is turned for a while so that a restart timer, had one been armed, would get
    // the chance to fire before the log is checked.
    RunFor(0.3);
    EXPECT_TRUE(Calls(kSelStartVideo).empty()) << "no restart while offline";
}

// ---- messages

TEST_F(PCIConfigTest, AWriteByAnyClientUpdatesTheCacheAndTheStatus)
{
    struct Case
    {
        const char* what;
        // The words after the address are the written data, as many as the register uses. Trims
        // are signed bytes: 0xFD00 in the second word is channel 5 with -3, and 0xFE000000 there
        // is channel 7 with -2.
        uint32_t address, value, second, third;
        uint32_t statusBit; // 0: none
        bool configChanged;
        // Lambdas without captures convert to this plain function pointer, so each row can carry
        // its own check and still stand in a constant table.
        bool (*check)(PCIVideoConfig&);
    } const cases[] = {
        {"detected format", 96, 12, 0, 0, kStatusDetectedFormatChanged, false,
         [](PCIVideoConfig& c)
         {
             unsigned long f = 0;
             // Code 12 becomes rate id 0x3000 with format 0x400.
             return c.GetDetectedVideoFormat(f) && f == 0x3400;
         }},
        {"reference format", 164, 2, 0, 0, kStatusRefFormatChanged, false,
         [](PCIVideoConfig& c)
         {
             unsigned long f = 0;
             return c.GetDetectedRefInFormat(f) && f == 0x2100;
         }},
        {"flags", 772, 0x4, 0, 0, kStatusFlagsChanged, false,
         [](PCIVideoConfig& c) { return c.GetCaptureType() == 4 && c.GetNthDataQuadlet(1) == 4; }},
        {"video DMA mode: no notification", 92, 0x10003, 0, 0, 0, false,
         [](PCIVideoConfig& c) { return c.GetVideoDMAMode() == 0x10003; }},
        {"SDI audio while the input is SDI", 0x200000F, 0x102, 0, 0, kStatusAudioFormatChanged, false,
         [](PCIVideoConfig& c)
         {
             unsigned long rate = 0;
             return c.GetDetectedSDIAudioFormat(rate) && rate == 44100;
         }},
        {"HDMI audio while the input is SDI: cached only", 0x200000E, 0x101, 0, 0, 0, false,
         [](PCIVideoConfig& c)
         {
             unsigned long rate = 0;
             return c.GetDetectedHDMIAudioFormat(rate) && rate == 48000;
         }},
        {"the claim", 0x69736F63, 3, 0, 0, kStatusOwnershipChanged, false,
         [](PCIVideoConfig&) { return true; }},
        {"time code routing", 12, 0x205, 0, 0, 0, true,
         [](PCIVideoConfig& c) { return c.GetTimecodeSource() == 5 && c.GetTimecodeDest() == 0x200; }},
        {"a colour component, three words", 156, 0x3F800000, 0x3F000000, 0x40000000, 0, true,
         [](PCIVideoConfig& c)
         {
             const ASCCDL l = c.GetColorDecisionList(true);
             // Address 156 is the middle one of the three playback colour addresses 152, 156 and
             // 160, yet it fills component 0. The order of the addresses is not the order of the
             // components.
             return l.sop[0].slope == 1.0f && l.sop[0].offset == 0.5f && l.sop[0].power == 2.0f;
         }},
        {"saturation, both words", 168, 0x800, 0x2000, 0, 0, true,
         [](PCIVideoConfig& c)
         {
             // Saturation is fixed point with 0x1000 as 1.0, so 0x800 is 0.5 and 0x2000 is 2.0.
             // The first word belongs to capture and the second to playback.
             return c.GetColorDecisionList(false).saturation == 0.5f &&
                    c.GetColorDecisionList(true).saturation == 2.0f;
         }},
        {"input trims, both words", 0x2000003, 0x000000FF, 0x0000FD00, 0, 0, true,
         [](PCIVideoConfig& c)
         { return c.GetAudioInputTrim(0, 0) == -1 && c.GetAudioInputTrim(0, 5) == -3; }},
        // Channels 4-7 of the second set are in the high word: kept too.
        {"second input trims, both words", 0x2000007, 0x00000002, 0xFE000000, 0, 0, true,
         [](PCIVideoConfig& c) { return c.GetAudioInputTrim(1, 0) == 2 && c.GetAudioInputTrim(1, 7) == -2; }},
        {"audio banks", 0x2000004, 0x0A23, 0, 0, 0, true,
         [](PCIVideoConfig& c) { return c.GetAudioInputBank(1) == 3 && c.GetAudioOutputBank(10) == 2; }},
        {"time code offset quadlet", 800, 0x01020304, 0, 0, 0, false,
         [](PCIVideoConfig& c)
         {
             TCOffset o{};
             c.GetTCOffset(o);
             return o.seconds == 3;
         }},
        {"a command without the reset bit", 0x2000002, 0x10000, 0, 0, 0, false,
         [](PCIVideoConfig&) { return true; }},
        {"an address outside the map", 0x3000, 5, 0, 0, 0, false, [](PCIVideoConfig&) { return true; }},
    };
    // Mode 5 selects the SDI input. The two audio rows depend on it: a changed format is announced
    // only for the selected input, and the other one is just cached.
    Open(Card(), {{768, kInitialised}, {48, 5}});
    Recorder r;
    Listen(r);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        r.Clear();
        // Status bits stay set from row to row, so each row compares with the status just before
        // its own message. The check after it proves both that the bit was added and that no other
        // bit changed.
        const uint32_t before = static_cast<uint32_t>(fConfig->GetLastStatus());
        Deliver(SimVideoConfig::kPCIQuadletChanged, c.address, c.value, c.second, c.third);
        EXPECT_EQ(static_cast<uint32_t>(fConfig->GetLastStatus()), before | c.statusBit);
        EXPECT_TRUE(c.check(*fPCI));
        std::vector<std::string> expected;
        if (c.statusBit)
            expected.push_back("status");
        if (c.configChanged)
            expected.push_back("config");
        EXPECT_TRUE(RunUntil([&] { return r.heard.size() >= expected.size(); }, "the notifications"));
        // RunUntil ends as soon as enough notifications came. Running on for a moment lets a
        // surplus one arrive and fail the exact comparison.
        RunFor(0.25); // and no more
        EXPECT_EQ(r.heard, expected);
    }
    // Answering another client's write with a write of one's own would let two clients trigger
    // each other without end.
    EXPECT_TRUE(Calls(kSelWriteConfigQuadlets).empty()) << "nothing written back";
}

// One mode word can change several things at once. The new value is compared with the cached one:
// input 5 becomes 4 and the operation mode 0 becomes 0x40000000, and both bits arrive in a single
// status call ahead of the configuration change.
TEST_F(PCIConfigTest, AModeWrittenElsewhereTellsOfItsInputAndOperationMode)
{
    Open(Card(), {{768, kInitialised}, {48, 0x00000005}});
    Recorder r;
    Listen(r);
    ASSERT_GE(fDevice->SendPCIMessage(SimVideoConfig::kPCIQuadletChanged, 48, 0x40000004), 1u);
    ASSERT_TRUE(RunUntil([&] { return r.heard.size() >= 2; }, "the status and configuration changes"));
    EXPECT_EQ(r.heard, (std::vector<std::string>{"status", "config"}));
    EXPECT_EQ(r.statuses[0], kStatusInputChanged | kStatusOperationModeChanged);
    EXPECT_EQ(fConfig->GetInputSource(), 4u);
    EXPECT_EQ(fConfig->GetOperationMode(), 0x40000000u);
    EXPECT_EQ(fConfig->GetLastStatus() & kStatusOperationModeChanged, 0u) << "never stored";
}

// The writer does not hear of its own write; every other connection caches what was written as
// sent, so the same value is not sent again.
TEST_F(PCIConfigTest, SettingsRoundTripBetweenClients)
{
    Open();
    VideoConfigPtr other = OpenAnother();
    ASSERT_TRUE(other);
    Recorder heardHere, heardThere;
    heardHere.BeginListening(fConfig.get());
    heardThere.BeginListening(other.get());
    // Listening brings two notifications of its own at the start. They are awaited and cleared, or
    // they would be taken for the effect of the writes below.
    ASSERT_TRUE(RunUntil([&] { return heardHere.heard.size() >= 2 && heardThere.heard.size() >= 2; },
                         "the first ticks"));
    heardHere.Clear();
    heardThere.Clear();

    other->SetHue(0x33, VideoConfig::kSendIfChanged);
    ASSERT_TRUE(RunUntil([&] { return fConfig->GetHue() == 0x33; }, "the other client's hue"));
    ASSERT_TRUE(RunUntil([&] { return !heardHere.heard.empty(); }, "ConfigChanged here"));
    fDevice->ClearLog();
    // kSendIfChanged compares with this client's cache, which the other client's message has just
    // brought to 0x33. That is why the cache has to follow foreign writes: a stale one would send
    // needlessly or hold back a needed write.
    fConfig->SetHue(0x33, VideoConfig::kSendIfChanged);
    EXPECT_TRUE(Calls(kSelWriteConfigQuadlets).empty()) << "already on the card";
    fConfig->SetHue(0x34, VideoConfig::kSendIfChanged);
    EXPECT_EQ(Calls(kSelWriteConfigQuadlets).size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return other->GetHue() == 0x34; }, "this client's hue there"));
    // The hue is the low byte of the picture quadlet at 544; its other bytes hold other settings,
    // so the check masks them out.
    EXPECT_EQ(fDevice->Peek(544) & 0xFF, 0x34u);
}

// Bit 0x4000 of a command tells that the registers changed behind the cache. The handler then goes
// through the same steps as an opening: it reads the card, and writes defaults and mark where the
// mark is missing.
TEST_F(PCIConfigTest, AFactoryResetReadsTheCardAgain)
{
    Open();
    Recorder r;
    Listen(r);
    // Poke changes the card without any message, so the cached contrast stays old until the reset
    // is announced. Contrast is the third byte: 0x00102030 gives 0x10.
    fDevice->Poke(544, 0x00102030);
    fDevice->Poke(768, 0);
    ASSERT_GE(fDevice->SendPCIMessage(SimVideoConfig::kPCIQuadletChanged, 0x2000002, 0x4000), 1u);
    const auto has = [&](const char* what) { return std::count(r.heard.begin(), r.heard.end(), what) > 0; };
    ASSERT_TRUE(RunUntil([&] { return has("status") && has("config"); }, "the reset's notifications"));
    EXPECT_EQ(fConfig->GetContrast(), 0x10u);
    EXPECT_EQ(fDevice->Peek(768), kInitialised) << "the reset card was set up again";
    EXPECT_EQ(fDevice->Peek(772), 2u);
}

TEST_F(PCIConfigTest, SampleRateAudioStartedVideoActiveAndMalformedMessages)
{
    Open();
    Recorder r;
    Listen(r);

    Deliver(SimVideoConfig::kPCISampleRate, 3);
    EXPECT_EQ(fPCI->GetSampleRate(), 96000u);
    ASSERT_TRUE(RunUntil([&] { return !r.heard.empty(); }, "ConfigChanged for the rate"));
    EXPECT_EQ(r.heard, (std::vector<std::string>{"config"}));
    Deliver(SimVideoConfig::kPCISampleRate, 7);
    EXPECT_EQ(fPCI->GetSampleRate(), 96000u) << "a code the card does not have";

    Deliver(SimVideoConfig::kPCIAudioStarted, 0);
    // The count is checked without turning the run loop, unlike the status and configuration
    // calls, so the audio callback must have run by the time Deliver returns.
    EXPECT_EQ(r.audioStarted.load(), 1);
    r.Clear();
    Deliver(SimVideoConfig::kPCIVideoActive, 1);
    ASSERT_TRUE(RunUntil([&] { return !r.statuses.empty(); }, "the video-active status"));

    // A short message and an unknown type change nothing.
    uint8_t message[56] = {};
    const uint32_t type = SimVideoConfig::kPCISampleRate;
    const uint64_t code = 0;
    std::memcpy(message + 28, &type, 4);
    std::memcpy(message + 32, &code, 8);
    // The handler is called directly with 55 bytes, one short of a message, then with no buffer at
    // all. It must check both before it reads the type at 28 or the code at 32.
    fPCI->HandleUserClientCallBack(message, 55);
    fPCI->HandleUserClientCallBack(nullptr, 56);
    const uint32_t unknown = 10;
    std::memcpy(message + 28, &unknown, 4);
    // The length is right this time, so only the unknown type 10 can make the handler pass the
    // message over.
    fPCI->HandleUserClientCallBack(message, 56);
    EXPECT_EQ(fPCI->GetSampleRate(), 96000u);
}

// ---- claims, properties, time code and the sample rate

TEST_F(PCIConfigTest, ClaimsArePendingOrRefusedByPriority)
{
    // The claim answers 0 when granted, 1 when pending and 2 when refused. The test walks two
    // clients through these answers, with the second one claiming at a higher priority than the
    // owner.
    Open();
    VideoConfigPtr other = OpenAnother();
    ASSERT_TRUE(other);
    EXPECT_EQ(fConfig->SetCurIsocPriority(1), 0u) << "granted";
    EXPECT_EQ(fConfig->GetOwningProcessID(), getpid());
    EXPECT_EQ(fConfig->GetCurIsocPriority(), 1u);
    EXPECT_EQ(fPCI->GetVideoClientName().utf8_str(), std::string(program_invocation_short_name));
    EXPECT_EQ(other->SetCurIsocPriority(3), 1u) << "pending behind the owner";
    ASSERT_TRUE(RunUntil([&] { return fConfig->GetLastStatus() & kStatusOwnershipChanged; },
                         "the 'isoc' announcement"));
    // A pending claim is not granted by itself later on: the client has to ask again after the
    // owner has let go, as the calls below show.
    EXPECT_EQ(other->SetCurIsocPriority(3), 1u) << "still pending";
    EXPECT_EQ(fConfig->SetCurIsocPriority(0), 0u) << "released";
    EXPECT_EQ(other->SetCurIsocPriority(3), 0u) << "granted once the owner let go";
    EXPECT_EQ(fConfig->SetCurIsocPriority(1), 2u) << "refused: a higher priority owns it";
    EXPECT_EQ(fDevice->IsocPriority(), 3u);
    fDevice->Unplug();
    // An error of the connection is answered like a refusal and does not throw, so 2 alone does
    // not tell a lost card from a stronger owner.
    EXPECT_EQ(fConfig->SetCurIsocPriority(4), 2u) << "a failure answers 2";
}

TEST_F(PCIConfigTest, TimeCodeVideoActiveAndTheConnectionsProperties)
{
    Open(Card(2));
    EXPECT_TRUE(fConfig->CanSendTimecodeOnPlayback());
    fConfig->SendTimeCode(0x123456789ull, 1, 23, 45, 12, true, true, VideoConfig::kTimecodeDeltaNone,
                          nullptr);
    fConfig->SendTimeCode(7, 10, 0, 59, 29, false, false, VideoConfig::kTimecodeDeltaNone, nullptr);
    const auto sent = Calls(kSelSendTimecode);
    ASSERT_EQ(sent.size(), 2u);
    // The time code is packed as decimal digits with the hours lowest: 01:23:45:12 gives
    // 0x12452301, and with both flags set the frames byte gains 0x40 and the last word is 1. The
    // 64-bit value travels as two words, high half first, so 0x123456789 becomes 1 and 0x23456789.
    EXPECT_EQ(sent[0].input, (std::vector<uint64_t>{0x52452301, 1, 0x23456789, 1}));
    EXPECT_EQ(sent[1].input, (std::vector<uint64_t>{0x29590010, 0, 7, 0}));

    EXPECT_FALSE(fPCI->IsVideoActiveAnywhere());
    EXPECT_EQ(fPCI->SetVideoActive(true), kIOReturnSuccess);
    EXPECT_TRUE(fPCI->IsVideoActiveAnywhere());
    EXPECT_EQ(fPCI->SetVideoClientAudioTask(true), kIOReturnSuccess);
    EXPECT_EQ(Calls(kSelMarkAsOwningTask).at(0).input, (std::vector<uint64_t>{1}));
    EXPECT_EQ(fConfig->DisableTimeCodeQueryDelay(), kIOReturnSuccess);
    EXPECT_EQ(fConfig->GetDriverVersionString().utf8_str(), "4.2.1");
    // The buffer is one whole page on a page boundary, since memory is mapped for a device in
    // pages. Being static, it also outlives every use of the mapping in this test.
    alignas(4096) static uint8_t ring[4096];
    fPCI->MapBuffer(ring, sizeof ring, true);
    EXPECT_EQ(Calls(kSelMapBuffer).at(0).input,
              (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(ring), sizeof ring, 1}));
    EXPECT_EQ(fPCI->UnmapBuffer(), kIOReturnSuccess);
    fDevice->InjectFault(kSelMapBuffer);
    EXPECT_THROW(fPCI->MapBuffer(ring, sizeof ring, false), long);
    // The fault is set for two calls, because the activation and the deactivation below must each
    // meet it.
    fDevice->InjectFault(kSelSetVideoActive, 2);
    EXPECT_THROW(fPCI->SetVideoActive(true), long) << "activating reports by throwing";
    EXPECT_NE(fPCI->SetVideoActive(false), kIOReturnSuccess) << "deactivating returns the error";

    // The configuration and then the device are released first, so that the next opening finds the
    // second card only.
    fConfig = VideoConfigPtr();
    fDevice.reset();
    Open(Card(1));
    EXPECT_FALSE(fConfig->CanSendTimecodeOnPlayback());
}

// The rate is not written to a card register, since the register at 0x2000001 is read-only, but
// requested from the audio stream. The stream takes only rates it has a format for and otherwise
// keeps its current one.
TEST_F(PCIConfigTest, TheSampleRateIsSetOnTheAudioStreamThroughTheRegistry)
{
    SimVideoConfig::Profile p = Card();
    p.audioStream = true;
    Open(p);
    fPCI->SetSampleRate(96000);
    EXPECT_EQ(fDevice->StreamFormatRate(), 96000u);
    fPCI->SetSampleRate(44100);
    EXPECT_EQ(fDevice->StreamFormatRate(), 44100u);
    fPCI->SetSampleRate(22050);
    // The expected 44100 is left over from the previous call, which shows that an unavailable rate
    // is ignored and not replaced by a near one.
    EXPECT_EQ(fDevice->StreamFormatRate(), 44100u) << "no format at that rate";

    // A card without the family's engine: nothing happens.
    fConfig = VideoConfigPtr();
    fDevice.reset();
    Open(Card());
    fPCI->SetSampleRate(48000);
    EXPECT_EQ(fDevice->StreamFormatRate(), 0u);
}
} // namespace pcivideoconfigtest
