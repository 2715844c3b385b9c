// The PCI card's settings: every accessor's register field, the detected formats, input names, the
// display text of a format, colour correction, audio trims and banks, against the scripted card.
#include "PCIConfigFixture.h"

#include "lib/VideoFormat.h"

using namespace pcitest;
using namespace PCIVideo;

namespace
{
using Send = VideoConfig::SendOption;
// Used where a test goes on to read the card's register: this option sends the value even when the
// cache already holds it.
constexpr Send kNow = VideoConfig::kSendNow;

// A register the card holds before the configuration opens: every field's neighbours are set.
constexpr uint32_t kBackground = 0xA5A5A5A5;

// The last value written to an address (its first word), or none.
std::optional<uint64_t> LastWrite(const std::vector<SimVideoConfig::Call>& log, uint32_t address)
{
    // The scan runs forward and overwrites the result, so the newest matching write wins. The
    // address must be the one the write starts at: a two-word write at 168 that also carries 172
    // is found under 168 only. Callers that care about one register mask the low 32 bits of the
    // result.
    std::optional<uint64_t> found;
    for (const auto& c : log)
        if (c.selector == kSelWriteConfigQuadlets && c.input.size() == 5 && c.input[0] == address)
            found = c.input[1] | c.input[2] << 32;
    // Empty means that nothing was sent to the address. Callers that use value() on it get an
    // exception, and so a failed test, when the write is missing.
    return found;
}

// A format with the raster of one row of the card's format table.
struct RowFormat : UnknownVideoFormat
{
    // Only the pointer to the name is kept, so the text must outlive the format and its copies;
    // the tests pass string literals.
    RowFormat(unsigned long fourCC, unsigned long flags, unsigned long height, const char* name)
        : fFourCC(fourCC), fFlags(flags), fHeight(height), fName(name)
    {
    }
    // The copy has to be a RowFormat again, or a clone made through the base class would lose the
    // overridden raster. It shares the name pointer.
    VideoFormatImpl* Copy() const override { return new RowFormat(fFourCC, fFlags, fHeight, fName); }
    unsigned long QTFormat() const override { return fFourCC; }
    unsigned long GetFlags() const override { return fFlags; }
    unsigned long Height() const override { return fHeight; }
    UString Name() const override { return UString(fName, UString::kUTF8Encoding); }
    unsigned long fFourCC, fFlags, fHeight;
    const char* fName;
};

// The code defaults to '2vuy', so a test that is only about raster or text can leave it out.
VideoFormat Row(unsigned long flags, unsigned long height, const char* name,
                unsigned long fourCC = 0x32767579)
{
    return VideoFormat(new RowFormat(fourCC, flags, height, name));
}
} // namespace

// Each setter changes its own field of its register, sent as the option asks; each getter
// returns the field in place.
TEST_F(PCIConfigTest, EachAccessorOwnsItsField)
{
    // Inside this test the struct hides the helper function of the same name.
    struct Row
    {
        const char* what;
        uint32_t address;
        // The field's bits in place in the register. Setters and getters work on values in place
        // too, except for banks 2 and 12, whose lambdas shift: 0x70 goes in as 7, and the 7 read
        // back becomes 0x70 again.
        unsigned long mask;
        // Plain function pointers: the lambdas in the table capture nothing and so convert to
        // them. Every row passes the option through, because the test needs both the cached and
        // the sent form.
        void (*set)(PCIVideoConfig&, unsigned long value, Send);
        unsigned long (*get)(PCIVideoConfig&);
    } const rows[] = {
        {"video input", 48, 0xF, [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetInputSource(v, o); },
         [](PCIVideoConfig& c) { return c.GetInputSource(); }},
        {"capture clock", 48, 0x70000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetCaptureClockSource(v, o); },
         [](PCIVideoConfig& c) { return c.GetCaptureClockSource(); }},
        {"SDI patch-through", 48, 0x800000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetSDIPatchThruMode(v, o); },
         [](PCIVideoConfig& c) { return c.GetSDIPatchThruMode(); }},
        {"DAC mode", 48, 0x7000000, [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetDACMode(v, o); },
         [](PCIVideoConfig& c) { return c.GetDACMode(); }},
        {"playback clock", 48, 0x38000000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetPlaybackClockSource(v, o); },
         [](PCIVideoConfig& c) { return c.GetPlaybackClockSource(); }},
        {"operation mode", 48, 0xC0000000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetOperationMode(v, o); },
         [](PCIVideoConfig& c) { return c.GetOperationMode(); }},
        {"time code source", 12, 0xF,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetTimecodeSource(v, o); },
         [](PCIVideoConfig& c) { return c.GetTimecodeSource(); }},
        {"time code destination", 12, 0x700,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetTimecodeDest(v, o); },
         [](PCIVideoConfig& c) { return c.GetTimecodeDest(); }},
        {"SDI output time code", 12, 0x30000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetSDIOutTimecodeFormat(v, o); },
         [](PCIVideoConfig& c) { return c.GetSDIOutTimecodeFormat(); }},
        {"NTSC setup", 512, 0x3, [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetNTSCSetup(v, o); },
         [](PCIVideoConfig& c) { return c.GetNTSCSetup(); }},
        {"NTSC setup mirror", 552, 0x3,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetNTSCSetup(v, o); },
         [](PCIVideoConfig& c) { return c.GetNTSCSetup(); }},
        {"analog format", 516, 0x1C,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetAnalogFormat(v, o); },
         [](PCIVideoConfig& c) { return c.GetAnalogFormat(); }},
        {"analog format mirror", 548, 0x1C,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetAnalogFormat(v, o); },
         [](PCIVideoConfig& c) { return c.GetAnalogFormat(); }},
        {"HDMI colour space", 532, 0x3,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetHDMIColorSpace(v, o); },
         [](PCIVideoConfig& c) { return c.GetHDMIColorSpace(); }},
        {"HDMI output mode", 532, 0xC,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetHDMIOutMode(v, o); },
         [](PCIVideoConfig& c) { return c.GetHDMIOutMode(); }},
        {"HDMI output mode mirror", 560, 0xC,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetHDMIOutMode(v, o); },
         [](PCIVideoConfig& c) { return c.GetHDMIOutMode(); }},
        {"preferred 1080p", 792, 0x10,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetPreferred1080pFormat(v, o); },
         [](PCIVideoConfig& c) { return c.GetPreferred1080pFormat(); }},
        {"pause interlaced mode", 792, 0x1000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetPauseInterlacedMode(v, o); },
         [](PCIVideoConfig& c) { return c.GetPauseInterlacedMode(); }},
        {"pause interlaced field", 792, 0x2000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetPauseInterlacedField(v, o); },
         [](PCIVideoConfig& c) { return c.GetPauseInterlacedField(); }},
        {"NTSC lines", 792, 0x8000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetCoreMediaIONTSCLines(v, o); },
         [](PCIVideoConfig& c) { return c.GetCoreMediaIONTSCLines(); }},
        {"capture plug-in codec", 792, 0x4000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetCoreMediaIOCodec(v, o); },
         [](PCIVideoConfig& c) { return c.GetCoreMediaIOCodec(); }},
        {"video DMA mode", 92, 0x1001F,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetVideoDMAMode(v, o); },
         [](PCIVideoConfig& c) { return c.GetVideoDMAMode(); }},
        {"input bank 1", 0x2000004, 0x7,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetAudioInputBank(1, v, o); },
         [](PCIVideoConfig& c) { return c.GetAudioInputBank(1); }},
        {"input bank 2 (its source code, shifted down)", 0x2000004, 0x70,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetAudioInputBank(2, v >> 4, o); },
         [](PCIVideoConfig& c) { return c.GetAudioInputBank(2) << 4; }},
        {"output bank at 12 (shifted down)", 0x2000004, 0x3000,
         [](PCIVideoConfig& c, unsigned long v, Send o) { c.SetAudioOutputBank(12, v >> 12, o); },
         [](PCIVideoConfig& c) { return c.GetAudioOutputBank(12) << 12; }},
    };
    std::vector<std::pair<uint32_t, uint32_t>> registers = {{768, kInitialised}};
    // These are the addresses in the table. A row on a new register needs its address here, or its
    // neighbouring bits are not filled with the mixed pattern, and a setter that clears them by
    // mistake could pass.
    for (uint32_t a : {48u, 12u, 512u, 516u, 532u, 548u, 552u, 560u, 792u, 92u, 0x2000004u})
        registers.push_back({a, kBackground});
    Open(Card(), registers);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        // Read afresh for each row, since several rows share a register. Each row puts its field
        // back at the end, so one row's changes do not reach the next.
        const uint32_t before = fDevice->Peek(r.address);
        // Without this, a write from an earlier row to the same address would make the cache-only
        // check fail.
        fDevice->ClearLog();
        // The value goes to the cache alone, so the getter below can only return the full field if
        // it reads the cache and not the card.
        r.set(*fPCI, r.mask, VideoConfig::kCacheOnly);
        EXPECT_FALSE(LastWrite(fDevice->Log(), r.address)) << "option 0 keeps it in the cache";
        EXPECT_EQ(r.get(*fPCI), r.mask);
        // All bits are passed, so the setter has to mask off those outside its field. The cache
        // already holds the full field from the step above, which is why the value must be sent
        // even though it is no change. For the video input, 0xA5A5A5A5 becomes 0xA5A5A5AF.
        r.set(*fPCI, ~0ul, kNow);
        EXPECT_EQ(fDevice->Peek(r.address), before | r.mask) << "only the field is set";
        // The opposite check, which catches a setter that can only add bits: for the video input
        // the register becomes 0xA5A5A5A0.
        r.set(*fPCI, 0, kNow);
        EXPECT_EQ(fDevice->Peek(r.address), before & ~r.mask) << "only the field is cleared";
        EXPECT_EQ(r.get(*fPCI), 0u);
        // The old register value is passed whole, and the setter picks its own field out of it.
        // This restores the register, and with it the mirror registers that the same setter
        // writes.
        r.set(*fPCI, before, kNow);
        EXPECT_EQ(fDevice->Peek(r.address), before);
    }
}

TEST_F(PCIConfigTest, TheFlagsQuadletIsSentWhenChangedOneBitPerSetter)
{
    // Bit 0x10 belongs to none of the four setters, so it has to survive every step below.
    Open(Card(), {{768, kInitialised}, {772, 0x10}});
    struct Row
    {
        const char* what;
        void (*set)(PCIVideoConfig&, unsigned long);
        unsigned long bit;
    } const rows[] = {
        {"default operation mode", [](PCIVideoConfig& c, unsigned long v) { c.SetDefaultOperationMode(v); },
         0x1},
        {"downmix", [](PCIVideoConfig& c, unsigned long v) { c.SetAudioDownmixMode(v); }, 0x2},
        {"capture type", [](PCIVideoConfig& c, unsigned long v) { c.SetCaptureType(v); }, 0x4},
        {"PAL dominance", [](PCIVideoConfig& c, unsigned long v) { c.SetPALDominance(v); }, 0x8},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        fDevice->ClearLog();
        // A value with many bits set must still change one bit only: for the downmix row, 0x10
        // becomes 0x12.
        r.set(*fPCI, 0xFF);
        EXPECT_EQ(fDevice->Peek(772), 0x10u | r.bit) << "only its own bit";
        // The configuration's own copy must agree with the card. Register 772 is the second
        // quadlet from 768, hence index 1.
        EXPECT_EQ(fConfig->GetNthDataQuadlet(1), 0x10u | r.bit);
        // The same value again must send nothing, so the count since the log was cleared stays at
        // one.
        r.set(*fPCI, 0xFF);
        EXPECT_EQ(Calls(kSelWriteConfigQuadlets).size(), 1u) << "sent once: unchanged the second time";
        // Back to 0x10, so that the next row can compare the whole register.
        r.set(*fPCI, 0);
        EXPECT_EQ(fDevice->Peek(772), 0x10u);
    }
    fPCI->SetDefaultOperationMode(1);
    EXPECT_TRUE(fConfig->DefaultModeIsPlayback());
    // The mode is a value in place, so it is 2 and reads back as 2, not as 1.
    fPCI->SetAudioDownmixMode(2);
    EXPECT_EQ(fPCI->GetAudioDownmixMode(), 2u);
}

TEST_F(PCIConfigTest, SettingTheOperationModeForcesAStatusNotification)
{
    Open();
    Recorder r;
    Listen(r);
    fConfig->SetOperationMode(0x40000000, kNow);
    ASSERT_TRUE(RunUntil([&] { return !r.heard.empty(); }, "the forced status"));
    // Time for a late notification to arrive. Checking right after the first one would miss a
    // ConfigChanged that follows it.
    RunFor(0.25);
    EXPECT_EQ(r.heard, (std::vector<std::string>{"status"})) << "no ConfigChanged";
    EXPECT_EQ(r.statuses[0], kStatusOperationModeChanged);
    EXPECT_EQ(fDevice->Peek(48), 0x40000000u);
}

TEST_F(PCIConfigTest, TrimsAndTrimPairs)
{
    Open(Card(), {{768, kInitialised}, {0x2000003, 0x44332211}, {0x2000007, 0x88776655}});
    fDevice->ClearLog();
    fPCI->SetAudioInputTrim(0, 5, -3, VideoConfig::kSendIfChanged);
    // Channels 4 to 7 are in the high word, so channel 5 is its byte 1. As a byte, -3 is 0xFD,
    // which turns 0x88776655 into 0x8877FD55. Both words go out in one write, with the other seven
    // trims unchanged.
    EXPECT_EQ(LastWrite(fDevice->Log(), 0x2000003), 0x8877FD5544332211ull) << "byte 1 of the high word";
    // The byte has to be sign-extended on the way back: 0xFD read as unsigned would give 253.
    EXPECT_EQ(fPCI->GetAudioInputTrim(0, 5), -3);
    EXPECT_EQ(fPCI->GetAudioInputTrim(0, 0), 0x11);
    EXPECT_EQ(fPCI->GetAudioInputTrim(0, 8), 0) << "no ninth channel";
    // Channels on either side of 0 to 7 must be ignored even with the option that forces a send,
    // so the write for channel 5 remains the only one.
    fPCI->SetAudioInputTrim(0, 8, 5, kNow);
    fPCI->SetAudioInputTrim(0, -1, 5, kNow);
    EXPECT_EQ(Calls(kSelWriteConfigQuadlets).size(), 1u);

    // The lowest value a signed byte can hold, stored as 0x80. Channel 2 is bits 16 to 23 of its
    // word.
    fPCI->SetAudioInputTrim(1, 2, -128, kNow);
    EXPECT_EQ(fPCI->GetAudioInputTrim(1, 2), -128);
    EXPECT_EQ(LastWrite(fDevice->Log(), 0x2000007).value() & 0xFF0000, 0x800000u)
        << "the second set's register";

    struct Pair
    {
        int bankSet, channel;
        // Two neighbouring channels share a bit. In bank set 0 it is 1 shifted by half the channel
        // number, rounded down: channels 0 and 1 give 0x1, channel 5 gives 0x4 and channel 7 gives
        // 0x8.
        unsigned long bit;
    } const pairs[] = {{0, 0, 0x1}, {0, 1, 0x1}, {0, 5, 0x4}, {0, 7, 0x8}, {1, 0, 0x20}, {2, 6, 0x20}};
    for (const Pair& p : pairs)
    {
        SCOPED_TRACE(std::to_string(p.bankSet) + "/" + std::to_string(p.channel));
        fPCI->SetAudioTrimPair(p.bankSet, p.channel, true, kNow);
        EXPECT_EQ(fDevice->Peek(808), p.bit);
        EXPECT_TRUE(fPCI->GetAudioTrimPair(p.bankSet, p.channel));
        // Clearing each pair before the next lets the check above compare the whole register with
        // a single bit.
        fPCI->SetAudioTrimPair(p.bankSet, p.channel, false, kNow);
        EXPECT_EQ(fDevice->Peek(808), 0u);
    }
}

TEST_F(PCIConfigTest, DetectedFormatCodes)
{
    struct Case
    {
        unsigned long code;
        bool known;
        // The expected format depends on the selected one for codes 11 to 13 only: code 11 is
        // 0x2400 while 1080i is selected and 0x2500 while PsF is. For unknown codes these two
        // columns are not used.
        unsigned long under1080i, underPsF;
    } const cases[] = {
        {0, false, 0, 0},           {1, true, 0x3000, 0x3000},  {2, true, 0x2100, 0x2100},
        {3, true, 0x0200, 0x0200},  {6, true, 0x3200, 0x3200},  {10, true, 0x7200, 0x7200},
        {11, true, 0x2400, 0x2500}, {12, true, 0x3400, 0x3500}, {13, true, 0x4400, 0x4500},
        {14, true, 0x0300, 0x0300}, {18, true, 0x4300, 0x4300}, {19, true, 0x0500, 0x0500},
        {20, true, 0x1500, 0x1500}, {21, false, 0, 0},          {0xFFFFFFFF, false, 0, 0},
    };
    Open(Card(), {{768, kInitialised}, {48, 0x400}});
    auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(fConfig->GetPCIConfigMode());
    for (const Case& c : cases)
        for (bool psf : {false, true})
        {
            SCOPED_TRACE(std::to_string(c.code) + (psf ? " under PsF" : " under 1080i"));
            // Selects the format that decides between the two columns, before the code is
            // delivered and read.
            mode->SetFormat(psf ? 0x500 : 0x400);
            for (uint32_t address : {96u, 164u})
            {
                // The card reports the same codes for the video input at 96 and for the reference
                // input at 164, so each is delivered to both and read through its own getter.
                Deliver(SimVideoConfig::kPCIQuadletChanged, address, static_cast<uint32_t>(c.code));
                // A value no case expects, so a getter that reports success without filling in the
                // format is caught.
                unsigned long format = 0xDEAD;
                const bool known = address == 96 ? fPCI->GetDetectedVideoFormat(format)
                                                 : fPCI->GetDetectedRefInFormat(format);
                EXPECT_EQ(known, c.known) << address;
                if (c.known)
                {
                    EXPECT_EQ(format, psf ? c.underPsF : c.under1080i) << address;
                }
            }
        }
}

TEST_F(PCIConfigTest, DetectedAudioFormats)
{
    struct Case
    {
        bool hdmi;
        // On HDMI, bit 0x100 must be set and the low bits choose the rate, so 0x103 is 96000 but
        // 0x003 is nothing. On SDI the low bits have another order: 0 is 48000, 2 is 44100, 4 is
        // 32000, and 6 is unknown even with 0x100 set. The same word can therefore mean different
        // rates: 0x100 is 44100 on HDMI and 48000 on SDI.
        uint32_t word;
        bool known;
        unsigned long rate;
    } const cases[] = {
        {true, 0x100, true, 44100},   {true, 0x101, true, 48000},   {true, 0x102, true, 88200},
        {true, 0x103, true, 96000},   {true, 0x003, false, 0},      {false, 0x0100, true, 48000},
        {false, 0x0102, true, 44100}, {false, 0x0804, true, 32000}, {false, 0x0106, false, 0},
        {false, 0x0006, false, 0},    {false, 0x0000, false, 0},
    };
    Open();
    for (const Case& c : cases)
    {
        SCOPED_TRACE((c.hdmi ? "HDMI " : "SDI ") + std::to_string(c.word));
        Deliver(SimVideoConfig::kPCIQuadletChanged, c.hdmi ? 0x200000E : 0x200000F, c.word);
        unsigned long rate = 0;
        EXPECT_EQ(c.hdmi ? fPCI->GetDetectedHDMIAudioFormat(rate) : fPCI->GetDetectedSDIAudioFormat(rate),
                  c.known);
        // The rate is only compared when the format is known; the test demands nothing of it
        // otherwise.
        if (c.known)
        {
            EXPECT_EQ(rate, c.rate);
        }
    }
}

TEST_F(PCIConfigTest, InputNamesByModel)
{
    const char* const lumac[] = {"Composite (front)",
                                 "S-Video (front)",
                                 "Component YPbPr",
                                 "Component RGB",
                                 "HDMI",
                                 "SDI",
                                 "Composite (rear)",
                                 "S-Video (rear)",
                                 ""};
    // Only inputs 6 and 7 differ between the two models. The last entry in both lists is for input
    // 8, one past the end, whose name must be empty.
    const char* const oqlSDI[] = {"Composite (front)",
                                  "S-Video (front)",
                                  "Component YPbPr",
                                  "Component RGB",
                                  "HDMI",
                                  "SDI",
                                  "Composite (BNC)",
                                  "S-Video (BNC)",
                                  ""};
    for (uint32_t model : {1u, 2u})
    {
        // The configuration is let go before the card it was opened on, and both before the next
        // Open, so that nothing of the first model is left for the second.
        fConfig = VideoConfigPtr();
        fDevice.reset();
        Open(Card(model));
        for (unsigned long input = 0; input < 9; ++input)
        {
            SCOPED_TRACE(std::to_string(model) + "/" + std::to_string(input));
            EXPECT_EQ(fConfig->GetVideoInputName(input).utf8_str(), (model == 1 ? lumac : oqlSDI)[input]);
        }
    }
}

TEST_F(PCIConfigTest, FormatTextsAndSupportedFormats)
{
    struct Case
    {
        // The flags choose the letters after the height. At 1080 lines, bits 0x300 decide: 0x100
        // gives "i", 0x200 "p", 0x300 "PsF", and none of them gives the bare height. An empty rate
        // must drop out together with its space, as in "486i 8-bit".
        unsigned long flags, height;
        const char *name, *rate, *text;
    } const cases[] = {
        {0x004, 486, "8-bit", "", "486i 8-bit"},
        {0x024, 480, "10-bit", "29.97", "480i 29.97 10-bit"},
        {0x002, 576, "8-bit", "25", "576i 25 8-bit"},
        {0x008, 720, "10-bit", "59.94", "720p 59.94 10-bit"},
        {0x110, 1080, "10-bit", "29.97", "1080i 29.97 10-bit"},
        {0x210, 1080, "8-bit", "24", "1080p 24 8-bit"},
        {0x310, 1080, "8-bit", "23.976", "1080PsF 23.976 8-bit"},
        {0x010, 1080, "8-bit", "", "1080 8-bit"},
    };
    Open();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fConfig
                      ->GenerateFormatAndRateString(Row(c.flags, c.height, c.name),
                                                    UString(c.rate, UString::kUTF8Encoding))
                      .utf8_str(),
                  c.text);
    }
    // The raster is the same in these three checks, so the answer can only come from the format's
    // code.
    EXPECT_TRUE(fConfig->DoesHWSupportFormat(Row(0x4, 486, "", 0x32767579)));  // '2vuy'
    EXPECT_TRUE(fConfig->DoesHWSupportFormat(Row(0x4, 486, "", 0x76323130)));  // 'v210'
    EXPECT_FALSE(fConfig->DoesHWSupportFormat(Row(0x4, 486, "", 0x64766320))); // 'dvc '
    EXPECT_TRUE(fConfig->IsVideoEnabled());
    EXPECT_FALSE(fConfig->IsPlaybackOnly());
    EXPECT_EQ(fConfig->GetAutoDetectFormatMode(), 0u);
    EXPECT_FALSE(fConfig->CanSendVANC(Row(0x4, 486, "")));
    EXPECT_EQ(fConfig->ReadVideoCaptureDelay(), 1u);
    EXPECT_EQ(fConfig->ReadVideoDelay(), 0u);
}

TEST_F(PCIConfigTest, InputSourceCompatibility)
{
    struct Case
    {
        const char* what;
        // One register word holds the whole case. 0x3407 is input 7, format 0x400 and rate 0x3000;
        // 0x58003400 is operation mode 0x40000000, playback clock 0x18000000, format and rate
        // 0x3400, and input 0.
        uint32_t mode; // input | format | rate id | playback clock | operation mode
        // 0 means no conflict; 1 and 2 are two different conflicts. 0x3400 gives 1 by itself, 0
        // once the operation mode is playback with clock 0, and 1 again when the playback clock is
        // 0x18000000. A rate of 29.97 at 720p gives 2 on HDMI but 0 on SDI.
        int answer;
    } const cases[] = {
        {"NTSC on composite", 0x3000, 0},
        {"1080i on composite", 0x3400, 1},
        {"1080i on rear S-Video", 0x3407, 1},
        {"1080i on HDMI", 0x3404, 0},
        {"720p 59.94 on HDMI", 0x6204, 0},
        {"720p 50 on HDMI", 0x5204, 0},
        {"720p 29.97 on HDMI", 0x3204, 2},
        {"720p 29.97 on SDI", 0x3205, 0},
        {"playback on its own clock", 0x40003400, 0},
        {"playback clocked by the input", 0x58003400, 1},
    };
    Open();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The whole word is replaced each time, so no case inherits input, clock or mode from the
        // one before.
        Deliver(SimVideoConfig::kPCIQuadletChanged, 48, c.mode);
        EXPECT_EQ(fPCI->CheckInputSourceCompatibility(), c.answer);
    }
}

TEST_F(PCIConfigTest, ColourDecisionListsPerPath)
{
    // The saturation is the low 17 bits of each word: 168 for the capture path, 172 for the
    // playback path. The other bits are set to something here, to show that they are kept.
    Open(Card(), {{768, kInitialised}, {168, 0x00312345}, {172, 0x00FE0000}});
    ASCCDL list;
    // The values have exact binary forms, so the test can compare both the register bits and the
    // floats read back for equality.
    list.sop[0] = {1.0f, 0.25f, 2.0f};
    list.sop[1] = {0.5f, 0.0f, 1.0f};
    list.sop[2] = {1.5f, -0.25f, 0.75f};
    list.saturation = 1.0f;
    list.enabled = true;
    fPCI->SetColorDecisionList(true, list, kNow);
    // A copy of the log as it stands after the one set, which the checks below search by address.
    const auto log = fDevice->Log();
    // A saturation of 1.0 is stored as 4096, or 0x1000, so 0x00FE0000 becomes 0x00FE1000. The two
    // paths' words travel in one write, with playback in the high half.
    EXPECT_EQ(LastWrite(log, 168), 0x00FE100000312345ull)
        << "the playback word's low 17 bits are 4096; the capture word is kept";
    EXPECT_EQ(LastWrite(log, 112), 0x8u);
    // The low word of each component's write is its first value as an IEEE single: 1.0 is
    // 0x3F800000, 0.5 is 0x3F000000 and 1.5 is 0x3FC00000. The components are not in address
    // order, so a loop that simply steps the address would swap the first two.
    EXPECT_EQ(LastWrite(log, 156).value() & 0xFFFFFFFF, 0x3F800000u) << "the first component is 156";
    EXPECT_EQ(LastWrite(log, 152).value() & 0xFFFFFFFF, 0x3F000000u) << "the second 152";
    EXPECT_EQ(LastWrite(log, 160).value() & 0xFFFFFFFF, 0x3FC00000u) << "the third 160";
    const ASCCDL back = fPCI->GetColorDecisionList(true);
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.saturation, 1.0f);
    EXPECT_EQ(back.sop[2].offset, -0.25f);
    // Each path has its own enable, so switching on playback must leave capture off.
    EXPECT_FALSE(fPCI->GetColorDecisionList(false).enabled);
    // The capture saturation is still the one the card opened with: 0x12345 is 74565, and divided
    // by 4096 that is about 18.2. The division is by a power of two, so the result is exact.
    EXPECT_EQ(fPCI->GetColorDecisionList(false).saturation, float(0x12345 & 0x1FFFF) / 4096);

    // Disabled: the enable is cleared last, after the components and the saturation.
    fDevice->ClearLog();
    list.enabled = false;
    list.saturation = 0.5f;
    fPCI->SetColorDecisionList(false, list, kNow);
    const auto writes = Calls(kSelWriteConfigQuadlets);
    // Must stop the test here, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().input[0], 112u);
    EXPECT_EQ(writes.front().input[0], 144u) << "the capture path's first component";
    // 0.5 times 4096 is 2048, or 0x800. Clearing the low 17 bits of 0x00312345 leaves 0x00300000,
    // and the sum is 0x00300800. The mask drops the playback word sent along in the high half.
    EXPECT_EQ(LastWrite(writes, 168).value() & 0xFFFFFFFF, 0x00300800u) << "2048, the other bits kept";
}

TEST_F(PCIConfigTest, CommandsReachTheCommandAddress)
{
    Open();
    fPCI->DoFactoryReset();
    fPCI->TestLEDs(true);
    fPCI->TestLEDs(false);
    const auto writes = Calls(kSelWriteConfigQuadlets);
    // Stops the test on a wrong count, because the checks below index the three writes. The
    // commands share one address, so only the values and their order tell them apart.
    ASSERT_EQ(writes.size(), 3u);
    for (const auto& w : writes)
        EXPECT_EQ(w.input[0], 0x2000002u);
    EXPECT_EQ(writes[0].input[1], 0x4000u);
    EXPECT_EQ(writes[1].input[1], 0x10000u);
    EXPECT_EQ(writes[2].input[1], 0x20000u);
}
