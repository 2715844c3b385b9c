// The configuration quadlets of capture and the four playback families on a real interface's
// configuration: the corrections of each family, rate values and flags, rate edits, and commits.
#include "FireWireConfigFixture.h"

#include <functional>

using namespace fwtest;

namespace
{
// The values index kFamilyNames, so both must keep the same order.
enum Family
{
    kCapture,
    kPAL,
    kNTSC,
    k720p,
    k1080i
};
const char* const kFamilyNames[] = {"capture", "PAL", "NTSC", "720p", "1080i"};

// Each test works on the mode objects held by the opened configuration, so Open must have
// succeeded before Mode or Quadlet is called; until then fFW is null.
class FireWireConfigModes : public FireWireConfigTest
{
protected:
    // Returns the configuration's own object for the family and not a copy, so edits persist
    // between calls and its address can be compared with the current playback configuration.
    VideoConfig::FireWireConfigMode& Mode(Family f)
    {
        switch (f)
        {
        case kCapture:
            return static_cast<VideoConfig::FireWireConfigMode&>(fFW->GetCaptureConfigRef());
        case kPAL:
            return *fFW->GetPALPlaybackConfig();
        case kNTSC:
            return *fFW->GetNTSCPlaybackConfig();
        case k720p:
            return *fFW->Get720pPlaybackConfig();
        // Takes k1080i, and gives every path a return value.
        default:
            return *fFW->Get1080iPlaybackConfig();
        }
    }
    // The cached quadlet, as the interface would hold it, without writing it.
    VideoConfig::FireWireConfigMode& Quadlet(Family f, unsigned long v)
    {
        // There is one object per family: a second call for the same family overwrites what an
        // earlier reference shows, while references to different families can be used side by
        // side.
        auto& m = Mode(f);
        m.Set(v, VideoConfig::kCacheOnly, false);
        return m;
    }
};

// One correction: the quadlet put in the cache and the one expected after Validate. Playback rows
// carry input 0.
struct Case
{
    Family family;
    unsigned long input; // input source (the capture corrections read it)
    unsigned long before, after;
};
// Labels a row in failure output, for example "capture input 2 0x2000".
std::string Name(const Case& c)
{
    char text[80];
    std::snprintf(text, sizeof text, "%s input %lu 0x%lx", kFamilyNames[c.family], c.input, c.before);
    return text;
}
} // namespace

// Each family brings its quadlet to a combination it supports.
TEST_F(FireWireConfigModes, ValidateCorrectsEachFamilysQuadlet)
{
    // A fatal failure inside Open only leaves Open itself, so this macro is needed to end the test
    // before fFW is used.
    ASSERT_NO_FATAL_FAILURE(Open());
    // How to read the quadlets: 0x10 is the PAL raster, 0xC0 holds the HD raster, 0xF00 the rate
    // id, 0x7000 the stream format and 0x8000 marks 24-frame material. Rate ids 0 to 7 run 23.976,
    // 24, 25, 29.97, 30, 50, 59.94, 60. So capture 0x2690 is PAL at 59.94 on a 1080 raster and
    // becomes 0x2290, which is 25, while 0x2610 has the 720p raster and becomes 0x2510, which is
    // 50.
    const Case cases[] = {
        // Capture from an SD input: NTSC raster.
        {kCapture, 2, 0x2000, 0xA000}, // SD stream at rate id 0: 24-frame material
        {kCapture, 2, 0xC000, 0x4000}, // HD stream at rate id 0: none
        {kCapture, 2, 0x2480, 0x2380}, // 30 becomes 29.97
        {kCapture, 2, 0xA400, 0x2600}, // ... or 59.94 with the 720p raster
        {kCapture, 2, 0xA300, 0x2300},
        // PAL raster: 30 is kept, NTSC rates become 25 or 50.
        {kCapture, 2, 0x2410, 0x2410},
        {kCapture, 2, 0x2690, 0x2290},
        {kCapture, 2, 0x2610, 0x2510},
        {kCapture, 2, 0xA210, 0x2210},
        // Capture from an HD input, by HD raster.
        {kCapture, 5, 0x4580, 0x4280},
        {kCapture, 5, 0x4080, 0x4380},
        {kCapture, 5, 0x4180, 0x4380},
        {kCapture, 5, 0x4680, 0x4380},
        {kCapture, 5, 0x4780, 0x4480},
        {kCapture, 5, 0xC380, 0x4380},
        {kCapture, 5, 0x4640, 0x4340},
        {kCapture, 5, 0x47C0, 0x44C0},
        {kCapture, 5, 0x4540, 0x4240},
        {kCapture, 5, 0x4040, 0x4040},
        {kCapture, 5, 0x4000, 0x4600},
        {kCapture, 5, 0x4010, 0x4510},
        {kCapture, 6, 0x4100, 0x4300},
        {kCapture, 6, 0x4110, 0x4210},
        {kCapture, 7, 0x4000, 0x4000}, // HD SDI carries 23.976 and 24 on 720p
        {kCapture, 7, 0x4110, 0x4110},
        // PAL playback.
        {kPAL, 0, 0x0200, 0x0210},
        {kPAL, 0, 0x0310, 0x0210},
        {kPAL, 0, 0x0510, 0x0510},
        {kPAL, 0, 0x4210, 0x0210},
        {kPAL, 0, 0x3210, 0x3210},
        // NTSC playback.
        {kNTSC, 0, 0x0310, 0x0300},
        {kNTSC, 0, 0x8300, 0x0300},
        {kNTSC, 0, 0x8600, 0x0600},
        {kNTSC, 0, 0x0080, 0x0040},
        {kNTSC, 0, 0x8000, 0x8000},
        {kNTSC, 0, 0x0200, 0x0300},
        {kNTSC, 0, 0x5300, 0x0300},
        // 720p playback.
        {k720p, 0, 0x4380, 0x4300},
        {k720p, 0, 0x4500, 0x4510},
        {k720p, 0, 0xC610, 0xC600},
        {k720p, 0, 0xC300, 0x4300},
        {k720p, 0, 0xC700, 0xC700},
        {k720p, 0, 0x2600, 0x4600},
        {k720p, 0, 0x7600, 0x7600},
        {k720p, 0, 0xC410, 0x4410},
        // 1080i playback.
        {k1080i, 0, 0x5600, 0x5580},
        {k1080i, 0, 0x5280, 0x5290},
        {k1080i, 0, 0xD390, 0xD380},
        {k1080i, 0, 0xD180, 0x5180},
        {k1080i, 0, 0x4380, 0x5380},
        {k1080i, 0, 0x5340, 0x5340},
        {k1080i, 0, 0x63C0, 0x63C0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Name(c));
        // Set ahead of Validate, because the same capture quadlet is corrected differently by
        // input: 0x4110 becomes 0x4210 on input 6 but stays on input 7.
        fFW->SetInputSource(c.input, VideoConfig::kCacheOnly);
        auto& m = Quadlet(c.family, c.before);
        m.Validate();
        EXPECT_EQ(m.Get(), c.after) << std::hex << m.Get();
    }
    // Gives any write still under way time to reach the node, as the count would otherwise be zero
    // too early.
    fHarness->Settle();
    // Open clears the write list before it opens the configuration, so the zero also covers what
    // opening itself wrote to these registers.
    EXPECT_EQ(WritesTo(52) + WritesTo(776) + WritesTo(780) + WritesTo(784) + WritesTo(788), 0u)
        << "corrections are cached edits";
}

TEST_F(FireWireConfigModes, RateValuesRateEditsAndFlagsOfEachFamily)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    using Op = std::function<void(VideoConfig::FireWireConfigMode&)>;
    // Captures the rate by value, since the operation runs in the loop below, long after this
    // lambda has returned.
    const auto rate = [](double x)
    { return Op([x](VideoConfig::FireWireConfigMode& m) { m.SetFWFrameRateValue(x); }); };
    // Takes the id on the scale of GetFrameRateID, four bits above its place in the quadlet: id
    // 0x2000 is stored as 0x0200.
    const auto id = [](unsigned long r)
    { return Op([r](VideoConfig::FireWireConfigMode& m) { m.SetFrameRateID(r); }); };
    // One edit and the state expected after it. The 720p and 1080i families carry 24-frame
    // material under the id of a faster rate: with bit 15 set, 0xC600 answers 23.976 and 0xC700
    // answers 24, where 0x4600 without it answers 59.94.
    struct Edit
    {
        const char* what;
        Family family;
        unsigned long before;
        Op op;
        unsigned long after;
        // Zero means that the rate is not checked for this row.
        double value;
        // In these rows 2 goes with 23.976, and 1 is added by bit 15 in the 720p and 1080i
        // families: 0xC700 gives 1, 0x4000 gives 2 and 0xC600 gives 3. NTSC at 0x8000 gives only
        // 2.
        unsigned long flags;
    } const edits[] = {
        {"PAL ignores 29.97", kPAL, 0x0310, rate(29.97), 0x0310, 29.97, 0},
        {"PAL 25 on 720p", kPAL, 0x0310, rate(25), 0x0510, 25, 0},
        {"PAL 25 on 1080i", kPAL, 0x0390, rate(25), 0x0290, 25, 0},
        {"NTSC 23.976", kNTSC, 0x0300, rate(23.976), 0x8000, 23.976, 2},
        {"NTSC 29.97 after 23.976", kNTSC, 0x8000, rate(29.97), 0x0000, 29.97, 0},
        {"NTSC 29.97 from 30 on 1080i", kNTSC, 0x0480, rate(29.97), 0x0380, 29.97, 0},
        {"NTSC 29.97 from 30 on 720p", kNTSC, 0x0400, rate(29.97), 0x0600, 29.97, 0},
        {"NTSC ignores 25", kNTSC, 0x0300, rate(25), 0x0300, 29.97, 0},
        {"720p 59.94 ends 24-frame", k720p, 0xC600, rate(59.94), 0x4600, 59.94, 0},
        {"720p 24 keeps 24-frame", k720p, 0xC600, rate(24), 0xC700, 24, 1},
        {"720p 23.976 keeps 24-frame", k720p, 0xC700, rate(23.976), 0xC600, 23.976, 3},
        {"720p 50 makes PAL", k720p, 0x4600, rate(50), 0x4510, 50, 0},
        {"720p 23.976 without 24-frame", k720p, 0x4610, rate(23.976), 0x4000, 23.976, 2},
        {"720p rate id 25 makes PAL", k720p, 0x4600, id(0x2000), 0x4210, 25, 0},
        {"1080i 23.976", k1080i, 0x5380, rate(23.976), 0xD380, 23.976, 3},
        {"1080i 24", k1080i, 0x5380, rate(24), 0xD480, 24, 1},
        {"1080i 25 ends 24-frame", k1080i, 0xD380, rate(25), 0x5290, 25, 0},
        {"1080p 23.976 is rate id 0", k1080i, 0x5340, rate(23.976), 0x5040, 23.976, 2},
        {"1080i rate id 0 makes 1080p", k1080i, 0x5390, id(0), 0x5040, 23.976, 2},
        {"1080i rate id 30 keeps the raster", k1080i, 0x5390, id(0x4000), 0x5490, 30, 0},
        {"capture 25", kCapture, 0x0300, rate(25), 0x0200, 0, 0},
        {"capture same rate", kCapture, 0x0300, rate(29.97), 0x0300, 29.97, 0},
        {"capture 29.97 on a fresh interface", kCapture, 0x0000, rate(29.97), 0x0300, 29.97, 0},
        {"capture 24-frame SD", kCapture, 0x8000, rate(23.976), 0x8000, 23.976, 0},
    };
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.what);
        // Loads the row's own start value, so no row depends on the edit before it.
        auto& m = Quadlet(e.family, e.before);
        e.op(m);
        EXPECT_EQ(m.Get(), e.after) << std::hex << m.Get();
        if (e.value != 0)
            EXPECT_NEAR(m.GetFWFrameRateValue(), e.value, 1e-9);
        EXPECT_EQ(m.GetFlags(), e.flags);
    }
    // Capture's 23.976 flag comes from an HD input.
    fFW->SetInputSource(5, VideoConfig::kCacheOnly);
    // Rate id 0 on an HD stream is 23.976 and raises the flag. The capture rows above ran before
    // this input was selected and expect no flag, even at 23.976.
    EXPECT_EQ(Quadlet(kCapture, 0x4000).GetFlags(), 2u);
    EXPECT_EQ(Quadlet(kCapture, 0x4300).GetFlags(), 0u);
}

TEST_F(FireWireConfigModes, FieldsReadBackAsGenericCodes)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Expected answers for one raw quadlet. The getters move fields to other positions: in 0x73C0
    // the raster bits 0xC0 read as 0x500, the rate bits 0x300 as 0x3000, and the format 0x7000
    // stays in place.
    struct Read
    {
        unsigned long quadlet, sd, hd, format, rateID;
        // The ntsc answer follows the raster bit and not the rate: 0x5280 runs at 25 and is still
        // NTSC. An SD stream is progressive only with bit 15, as 0x2000 and 0xA000 show.
        bool ntsc, progressive;
    } const reads[] = {
        {0x2310, 0x100, 0x200, 0x2000, 0x3000, false, false},
        {0x2000, 0, 0x200, 0x2000, 0, true, false}, // SD at 29.97 (rate id 0 without 24-frame)
        {0xA000, 0, 0x200, 0x2000, 0, true, true},
        {0x4040, 0, 0x300, 0x4000, 0, true, true},
        {0x5280, 0, 0x400, 0x5000, 0x2000, true, false},
        {0x73C0, 0, 0x500, 0x7000, 0x3000, true, true},
        {0x4600, 0, 0x200, 0x4000, 0x6000, true, true},
    };
    for (const Read& r : reads)
    {
        SCOPED_TRACE(r.quadlet);
        auto& m = Quadlet(kCapture, r.quadlet);
        EXPECT_EQ(m.GetSDFormat(), r.sd);
        EXPECT_EQ(m.GetHDFormat(), r.hd);
        EXPECT_EQ(m.GetFWFormat(), r.format);
        EXPECT_EQ(m.GetFrameRateID(), r.rateID);
        EXPECT_EQ(m.IsNTSC(), r.ntsc);
        EXPECT_EQ(m.IsFWFormatHD(), (r.format & 0x4000) != 0);
        EXPECT_EQ(m.IsFWFormatSD(), (r.format & 0x4000) == 0);
        EXPECT_EQ(m.IsProgressive(), r.progressive);
    }
    // The capture family alone takes an SD raster.
    auto& capture = Quadlet(kCapture, 0x2300);
    // The generic code 0x100 lands in the quadlet as 0x10.
    capture.SetSDFormat(0x100);
    EXPECT_EQ(capture.Get(), 0x2310u);
    // The same call leaves the PAL family's quadlet as it was.
    auto& pal = Quadlet(kPAL, 0x2300);
    pal.SetSDFormat(0x100);
    EXPECT_EQ(pal.Get(), 0x2300u);
    auto& p720 = Quadlet(k720p, 0x4300);
    p720.SetHDFormat(0x400);
    EXPECT_EQ(p720.Get(), 0x4300u) << "720p keeps its raster";
    auto& p1080 = Quadlet(k1080i, 0x5300);
    p1080.SetHDFormat(0x500);
    // Only the format bits of the argument may be taken: 0x7FFF sets 0x7000, and the rate 0x300
    // and raster 0xC0 survive.
    p1080.SetFWFormat(0x7FFF);
    EXPECT_EQ(p1080.Get(), 0x73C0u);
}

// A 1080 quadlet at rate id 50, 59.94 or 60 (which the 1080i family's own correction makes) has no
// rate in the table; it answers the index's nominal rate, so that no frame time is zero.
TEST_F(FireWireConfigModes, A1080QuadletWithoutATableRateNeverAnswersZeroFramesPerSecond)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    auto& m = Quadlet(k1080i, 0x5600);
    m.Validate();
    // Rate id 6 without a 1080 raster turns into id 5 with raster 0x80, the combination that the
    // rest of the test is about.
    ASSERT_EQ(m.Get(), 0x5580u);
    EXPECT_NEAR(m.GetFWFrameRateValue(), 50.0, 1e-9);
    for (auto [quadlet, expected] : {std::pair{0x5580ul, 50.0}, {0x5680ul, 59.94}, {0x5780ul, 60.0}})
    {
        SCOPED_TRACE(quadlet);
        EXPECT_NEAR(Quadlet(k1080i, quadlet).GetFWFrameRateValue(), expected, 1e-9);
    }
    // The loop left 0x5780 in the shared 1080i object, so the 50 frame quadlet is loaded again
    // before the delay is read.
    fFW->SetPlaybackConfigRef(&Quadlet(k1080i, 0x5580));
    EXPECT_EQ(fFW->ReadVideoPlaybackDelayFrames(), 3.0f) << "a fast HD stream";
}

// A commit writes the quadlet; it becomes the active playback configuration only when it is the
// current one, or when a playback-only interface is asked to activate it.
TEST_F(FireWireConfigModes, CommitsWriteTheQuadletAndActivateAsTheFamilyAndInterfaceSay)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_FALSE(fFW->IsPlaybackOnly());
    // The checks on register 56 below rest on NTSC being the current configuration at the start.
    ASSERT_EQ(fFW->GetFireWirePlaybackConfigMode(), &Mode(kNTSC));
    fHarness->ClearNodeWrites();

    // Bit 23 is set in the cached value so that its removal shows in the write.
    Quadlet(kPAL, 0x800210).CommitChanges(true);
    fHarness->Settle();
    uint32_t v = 0;
    ASSERT_TRUE(LastWrite(776, v));
    EXPECT_EQ(v, 0x000210u) << "PAL clears bit 23";
    EXPECT_EQ(WritesTo(56), 0u) << "not current, not playback only";
    EXPECT_EQ(fFW->GetFireWirePlaybackConfigMode(), &Mode(kNTSC));

    Quadlet(kNTSC, 0x8000).CommitChanges(false);
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(780, v));
    EXPECT_EQ(v, 0x808000u) << "NTSC copies bit 15 to bit 23";
    ASSERT_TRUE(LastWrite(56, v)) << "the current configuration is activated";
    EXPECT_EQ(v, 0x808000u);

    // Both commits can share one wait, because each result is looked up by its own register.
    Quadlet(k720p, 0x4600).CommitChanges(false);
    // Passing true corrects the quadlet before it is written, here from 30 to 29.97.
    Quadlet(kCapture, 0x2480).CommitChanges(true);
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(784, v));
    EXPECT_EQ(v, 0x804600u) << "720p sets bit 23";
    ASSERT_TRUE(LastWrite(52, v));
    EXPECT_EQ(v, 0x2380u) << "capture validates and leaves bit 23";

    fFW->SetPlaybackOnly(true);
    fHarness->Settle();
    // Drops whatever the mode switch wrote, so that a write to register 56 can only come from the
    // commit below.
    fHarness->ClearNodeWrites();
    Quadlet(k1080i, 0x5280).CommitChanges(true);
    fHarness->Settle();
    EXPECT_EQ(fFW->GetFireWirePlaybackConfigMode(), &Mode(k1080i));
    ASSERT_TRUE(LastWrite(56, v));
    // Validation adds the PAL raster that 25 frames need, 0x5280 to 0x5290, and bit 23 is set on
    // top.
    EXPECT_EQ(v, 0x805290u);
    // The offset is a numbering of its own and not the Family value, which is 4 for 1080i.
    EXPECT_EQ(fFW->PlaybackConfigModeToOffset(&Mode(k1080i)), 5u);
}
