// The interface's settings against the simulated interface: each setter changes its own bit field
// in place and keeps every other bit, each getter returns that field unshifted; the formats each
// model carries, the full-raster bandwidth rule with the driver's bus speed, the bus bandwidth rule,
// the delays, names and the time code carried with a frame.
#include "FireWireConfigFixture.h"

#include "firewire/FireWireVideoFormat.h"
#include "lib/VideoIsoc.h"

using namespace fwtest;

namespace
{
using FW = FireWireVideoConfig;
using Setter = void (FW::*)(unsigned long, VideoConfig::SendOption);
using Getter = unsigned long (FW::*)();

// Every configuration register that holds settings starts with this pattern (data quadlet 0
// marked as set up, playback only off, the CoreMediaIO fields set up, time-code source 0).
constexpr uint32_t kPattern = 0x0A5A5A58;

// One row per setting. The mask does double duty: it limits what the setter may change in the
// register and says which bits the getter must return, still in their register position.
struct Setting
{
    const char* name;
    Setter set;
    Getter get; // null: read with the const getter of the input source
    // Several rows share a register (64 and 48 hold many fields), so a setter that rewrites
    // neighbouring bits shows up as a changed register and not only in its own row.
    uint32_t address, mask;
};

// clang-format off
const Setting kSettings[] = {
    {"input source", &FW::SetInputSource, nullptr, 48, 0x7},
    {"time-code source", &FW::SetTimecodeSource, &FW::GetTimecodeSource, 12, 0x7},
    {"time-code destination", &FW::SetTimecodeDest, &FW::GetTimecodeDest, 12, 0x300},
    {"SDI time-code format", &FW::SetSDIOutTimecodeFormat, &FW::GetSDIOutTimecodeFormat, 12, 0x30000},
    {"pause interlaced mode", &FW::SetPauseInterlacedMode, &FW::GetPauseInterlacedMode, 64, 0x1000},
    {"pause interlaced field", &FW::SetPauseInterlacedField, &FW::GetPauseInterlacedField, 64, 0x2000},
    {"HDMI output mode", &FW::SetHDMIOutMode, &FW::GetHDMIOutMode, 532, 0xC},
    {"NTSC set-up", &FW::SetNTSCSetup, &FW::GetNTSCSetup, 512, 0x3},
    {"HDMI colour space", &FW::SetHDMIColorSpace, &FW::GetHDMIColorSpace, 532, 0x3},
    {"analogue format", &FW::SetAnalogFormat, &FW::GetAnalogFormat, 516, 0x1C},
    {"playback clock source", &FW::SetPlaybackClockSource, &FW::GetPlaybackClockSource, 56, 0x30000},
    {"auto-detect format", &FW::SetAutoDetectFormatMode, &FW::GetAutoDetectFormatMode, 48, 0xC0000},
    {"HDMI source", &FW::SetHDMISource, &FW::GetHDMISource, 48, 0x800},
    {"pulldown", &FW::SetPulldownMode, &FW::GetPulldownMode, 48, 0x8},
    {"up-conversion sharpness", &FW::SetUpConvertSharpness, &FW::GetUpConvertSharpness, 64, 0xFF},
    {"NTSC legaliser", &FW::SetNTSCBroadcastLegalizer, &FW::GetNTSCBroadcastLegalizer, 64, 0xF0000},
    {"PAL legaliser", &FW::SetPALBroadcastLegalizer, &FW::GetPALBroadcastLegalizer, 64, 0x300000},
    {"de-interlacing", &FW::SetDeinterlacingMode, &FW::GetDeinterlacingMode, 64, 0xC000},
    {"frame edge limit", &FW::SetFrameEdgeLimit, &FW::GetFrameEdgeLimit, 64, 0x800},
    {"up-conversion", &FW::SetUpConversionMode, &FW::GetUpConversionMode, 48, 0x3000000},
    {"down-conversion", &FW::SetDownConversionMode, &FW::GetDownConversionMode, 48, 0xC000000},
    {"SD colour space", &FW::SetSDColorSpace, &FW::GetSDColorSpace, 516, 0x3},
    {"HD colour space", &FW::SetHDColorSpace, &FW::GetHDColorSpace, 520, 0x3},
    {"console preview", &FW::SetConsolePreview, &FW::GetConsolePreview, 792, 0x1},
    {"console preview quality", &FW::SetConsolePreviewQuality, &FW::GetConsolePreviewQuality, 792, 0xC},
    {"bypass up-conversion colour", &FW::SetBypassUpconvertColorConvert, &FW::GetBypassUpconvertColorConvert, 48, 0x400000},
    {"bypass down-conversion colour", &FW::SetBypassDnconvertColorConvert, &FW::GetBypassDnconvertColorConvert, 48, 0x800000},
    {"Avid bank state", &FW::SetAvidAudioBankState, &FW::GetAvidAudioBankState, 812, 0x3000},
    {"full-raster bandwidth", &FW::SetFullRasterBandwidth, &FW::GetFullRasterBandwidth, 804, 0xFFF},
};
// clang-format on

class FireWireSettings : public FireWireConfigTest
{
protected:
    // Opens the interface with known, mixed bits around the fields, so that a setter which clears
    // or sets a neighbour is caught. Call it inside ASSERT_NO_FATAL_FAILURE, because a fatal
    // failure returns only from this helper and the test body would otherwise go on without an
    // open interface.
    void OpenWithPattern(bool zel4 = false)
    {
        // Data quadlet 0 gets its own value instead of the pattern, since it marks the interface
        // as set up.
        std::vector<std::pair<uint32_t, uint32_t>> registers = {{kDataQuadlet0, kInitialised}};
        for (uint32_t a : {12u, 48u, 52u, 56u, 64u, 512u, 516u, 520u, 532u, 544u, 792u, 804u, 812u})
            registers.emplace_back(a, kPattern);
        ASSERT_NO_FATAL_FAILURE(Open(zel4, registers));
    }
    // The input source needs its own branch because a pointer to a const member function does not
    // convert to the non-const Getter type.
    unsigned long Get(const Setting& s) { return s.get ? (fFW->*s.get)() : fFW->GetInputSource(); }
};

// A config whose driver reports a chosen bus speed (or none).
class SpeedScripted : public FireWireVideoConfig
{
public:
    explicit SpeedScripted(const VideoService& service) : FireWireVideoConfig(service) {}
    using FireWireVideoConfig::ReadQuadletSync;
    // Overriding one overload hides any others of the same name in the base class; the
    // using-declaration above keeps them visible.
    bool ReadQuadletSync(unsigned long address, unsigned long& value) override
    {
        // Only the speed address is answered from the fields below, and only once scripted is set.
        // Other reads go on to the simulated bus, so the rest of the config works as usual.
        if (address != kSpeedAddress || !scripted)
            return FireWireVideoConfig::ReadQuadletSync(address, value);
        // A failed read leaves value untouched, so the caller has only the false result to go by.
        if (!readable)
            return false;
        value = speed;
        return true;
    }
    // Scripting starts switched off, so the object can be built and set up against the simulated
    // bus before a test takes over the speed.
    bool scripted = false, readable = true;
    unsigned long speed = 2;
};

// Packs the four characters with the first in the top byte, so "dvc " becomes 0x64766320. The
// string must have at least four characters, which is why short codes are padded with a space.
VideoFormat Format(const char* fourCC, unsigned long flags)
{
    // The cast to uint8_t comes before the widening, so a character above 0x7F cannot spread sign
    // bits over the others.
    const uint32_t code = (uint32_t(uint8_t(fourCC[0])) << 24) | (uint32_t(uint8_t(fourCC[1])) << 16) |
                          (uint32_t(uint8_t(fourCC[2])) << 8) | uint32_t(uint8_t(fourCC[3]));
    return VideoFormat(new FireWireVideoFormat(code, flags));
}

// A frame whose reading does nothing, so its buffer is whatever the test points fBufferStart at.
struct TestFrame : VideoFrame
{
    explicit TestFrame(const VideoFormat& f) : VideoFrame(f) {}
    void ReadFromBuffer(void*, unsigned long, int) override {}
};
} // namespace

// Each field: the value is taken in place (only the field's bits), every other bit of the register
// is kept, the getter returns the field unshifted, and the interface holds what was sent.
TEST_F(FireWireSettings, EverySetterChangesOnlyItsFieldInPlace)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPattern());
    for (const Setting& s : kSettings)
    {
        SCOPED_TRACE(s.name);
        // Taken afresh for each row, so the expected values follow from the register as it stands
        // and not from the pattern directly.
        const uint32_t before = fHarness->NodeRegister(s.address);
        const unsigned long all = s.address == 804 ? 0xFFF : 0xFFFFFFFF; // a bandwidth other than 400
        (fFW->*s.set)(all, VideoConfig::kSendNow);
        fHarness->Settle();
        EXPECT_EQ(Get(s), all & s.mask);
        // For the HDMI output mode (mask 0xC) the register goes from 0x0A5A5A58 to 0x0A5A5A5C with
        // all ones sent, and to 0x0A5A5A50 with zero sent.
        EXPECT_EQ(fHarness->NodeRegister(s.address), (before & ~s.mask) | (all & s.mask))
            << std::hex << fHarness->NodeRegister(s.address);
        (fFW->*s.set)(0, VideoConfig::kSendNow);
        fHarness->Settle();
        EXPECT_EQ(Get(s), 0u);
        EXPECT_EQ(fHarness->NodeRegister(s.address), before & ~s.mask);
        (fFW->*s.set)(before, VideoConfig::kSendNow);
        // The whole old register value was passed, so the setter has to pick its own field out of
        // it. Restoring it also gives later rows on the same register their mixed bits back.
        fHarness->Settle();
        EXPECT_EQ(fHarness->NodeRegister(s.address), before) << "back as it was";
    }
    // Values are in place: 1 is not bit 12; a cached-only setting writes nothing.
    fHarness->ClearNodeWrites();
    fFW->SetPauseInterlacedMode(1, VideoConfig::kCacheOnly);
    // The pattern has bit 12 set, so reading 0 shows that the value 1 was masked to nothing and
    // still replaced the field.
    EXPECT_EQ(fFW->GetPauseInterlacedMode(), 0u);
    fFW->SetPauseInterlacedMode(0x1000, VideoConfig::kCacheOnly);
    EXPECT_EQ(fFW->GetPauseInterlacedMode(), 0x1000u);
    fFW->SetUpConvertSharpness(0x1FF, VideoConfig::kCacheOnly);
    // The sharpness field is eight bits wide: 0x1FF & 0xFF is 255, and the ninth bit is dropped
    // instead of running into bit 8.
    EXPECT_EQ(fFW->GetUpConvertSharpness(), 255u);
    fHarness->Settle();
    // Checked after Settle, so a write that was merely queued would be counted too.
    EXPECT_EQ(WritesTo(64), 0u);
    // The time-code source drives the serial port's time-code mode (register 772 bit 0).
    fFW->SetTimecodeSource(2, VideoConfig::kSendNow);
    fHarness->Settle();
    EXPECT_EQ(fHarness->NodeRegister(772) & 1, 1u);
    fFW->SetTimecodeSource(0, VideoConfig::kSendNow);
    fHarness->Settle();
    EXPECT_EQ(fHarness->NodeRegister(772) & 1, 0u);
    // The boundary lies between inputs 4 and 5. The loop left the source at 0, the low three bits
    // of the pattern, so this line covers the SD side and the next two the HD side.
    EXPECT_EQ(fFW->IsSDInput(), fFW->GetInputSource() < 5);
    fFW->SetInputSource(5, VideoConfig::kCacheOnly);
    EXPECT_TRUE(fFW->IsHDInput());
}

// The bank fields are not in the table above because their setters take more arguments or share a
// register with a combined value.
TEST_F(FireWireSettings, AvidBanksCoreMediaIOAndTheAvidMark)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPattern());
    // Register 812 holds four three-bit fields: the set flags of banks 1 and 2 at bits 0 and 3,
    // the clear flags at bits 6 and 9. The last row shows that bank 7 lands in the field of bank
    // 2.
    struct Bank
    {
        int bank;
        bool flag;
        unsigned shift;
    } const banks[] = {{1, true, 0}, {2, true, 3}, {1, false, 6}, {2, false, 9}, {7, false, 9}};
    for (const Bank& b : banks)
    {
        SCOPED_TRACE(std::to_string(b.bank) + (b.flag ? " set" : " clear"));
        const uint32_t before = fHarness->NodeRegister(812);
        // The value 9 does not fit in three bits and is cut to 9 & 7 = 1. In the first row the
        // register therefore goes from 0x0A5A5A58 to 0x0A5A5A59, with the neighbouring fields
        // untouched.
        fFW->SetAvidAudioBank(b.bank, b.flag, 9, VideoConfig::kSendIfChanged);
        fHarness->Settle();
        EXPECT_EQ(fFW->GetAvidAudioBank(b.bank, b.flag), 1u);
        EXPECT_EQ(fHarness->NodeRegister(812), (before & ~(7u << b.shift)) | (1u << b.shift));
    }
    fFW->SetAvidAudioBanksCount(3, VideoConfig::kCacheOnly);
    fHarness->Settle();
    // A count of 3 reads back as 2, while the count of 1 below is kept as it is.
    EXPECT_EQ(fFW->GetAvidAudioBanksCount(), 2u);
    EXPECT_TRUE(fHarness->NodeRegister(812) & 0x4000) << "the Avid register is written on every change";
    fFW->SetAvidAudioBanksCount(1, VideoConfig::kCacheOnly);
    EXPECT_EQ(fFW->GetAvidAudioBanksCount(), 1u);

    // CoreMediaIO format and rate: a new format is written even when the rate stays.
    fFW->SetCoreMediaIOFormat(0x30000, 0x6000, VideoConfig::kSendNow);
    fHarness->Settle();
    // The getters return the two values as they were passed in: 0x30000 | 0x6000 is 0x36000.
    EXPECT_EQ(fFW->GetCoreMediaIOFormat() | fFW->GetCoreMediaIOFrameRateID(), 0x36000u);
    // In the register the format stays in place but the rate moves up eight bits: 0x6000 becomes
    // 0x600000, which with 0x30000 gives 0x630000.
    EXPECT_EQ(fHarness->NodeRegister(792) & 0x7F0000, 0x630000u);
    fHarness->ClearNodeWrites();
    fFW->SetCoreMediaIOFormat(0x50000, 0x6000, VideoConfig::kSendIfChanged);
    fHarness->Settle();
    EXPECT_EQ(WritesTo(792), 1u);
    EXPECT_EQ(fHarness->NodeRegister(792) & 0x7F0000, 0x650000u);
    fFW->SetCoreMediaIOFormat(0x50000, 0x6000, VideoConfig::kSendIfChanged);
    fHarness->Settle();
    // The writes were not cleared in between, so a total still at 1 means the repeated call sent
    // nothing.
    EXPECT_EQ(WritesTo(792), 1u) << "nothing changed";

    EXPECT_FALSE(fFW->GetInUseByAvid());
    fFW->SetInUseByAvid(true);
    EXPECT_TRUE(fFW->GetInUseByAvid());
    fFW->SetInUseByAvid(false);
    EXPECT_FALSE(fFW->GetInUseByAvid());
}

// 400 needs an 800 Mbit/s path: the simulated bus runs at 400 Mbit/s, so 250 is stored instead.
TEST_F(FireWireSettings, TheFullRasterBandwidthFollowsTheBusSpeed)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPattern(true));
    struct Case
    {
        unsigned long bandwidth;
        uint32_t stored;
    } const cases[] = {{400, 250}, {300, 300}, {200, 200}, {250, 250}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bandwidth);
        fFW->SetFullRasterBandwidth(c.bandwidth, VideoConfig::kSendNow);
        fHarness->Settle();
        // The replacement concerns 400 alone; 300 is above 250 as well and is stored as given.
        EXPECT_EQ(fHarness->NodeRegister(804) & 0xFFF, c.stored);
        // The field is the low twelve bits, so the rest must stay 0x0A5A5000.
        EXPECT_EQ(fHarness->NodeRegister(804) & ~0xFFFu, kPattern & ~0xFFFu) << "other bits kept";
    }
    EXPECT_FALSE(fFW->CanDoFullRasterBandwidth(400));
    EXPECT_TRUE(fFW->CanDoFullRasterBandwidth(250));

    // The speed as the driver might report it.
    FireWireVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    // A second config on the same simulated interface, so what it sends can be read from the same
    // node register. The raw pointer is kept beside hold to reach the scripted fields, which the
    // base type lacks.
    auto* scripted = new SpeedScripted(factory.GetNthService(0));
    VideoConfigPtr hold(scripted);
    scripted->scripted = true;
    // Speed codes 2 and 3 are 400 and 800 Mbit/s. Codes from 3 up keep 400, even 0x80000000, which
    // would be negative as a signed 32-bit number. A speed that cannot be read does not lower the
    // bandwidth either.
    struct Speed
    {
        bool readable;
        unsigned long speed;
        uint32_t stored;
    } const speeds[] = {
        {true, 2, 250}, {true, 3, 400}, {true, 0x80000000, 400}, {false, 0, 400}, {true, 1, 250}};
    for (const Speed& s : speeds)
    {
        SCOPED_TRACE(std::to_string(s.readable) + " " + std::to_string(s.speed));
        scripted->readable = s.readable;
        scripted->speed = s.speed;
        scripted->SetFullRasterBandwidth(400, VideoConfig::kSendNow);
        fHarness->Settle();
        EXPECT_EQ(fHarness->NodeRegister(804) & 0xFFF, s.stored);
    }
}

// Zel3 carries the uncompressed 480- and 576-line formats; Zel4 every uncompressed format and the
// full-raster stream of its bandwidth.
TEST_F(FireWireSettings, FormatsEachModelCarries)
{
    struct Case
    {
        const char* fourCC;
        unsigned long flags;
        // Zel3 has one column because its answers do not depend on the bandwidth. Zel4 has two,
        // since the full-raster stream changes with it: FRM0 at 250, FRL0 at 200.
        bool zel3, zel4at250, zel4at200;
    } const cases[] = {
        {"dvc ", 0x24, true, true, true},    {"dvhp", 0x08, true, true, true},
        {"dvh5", 0x10, true, true, true},    {"dvh6", 0x10, true, true, true},
        {"dvhq", 0x08, false, false, false}, {"dvh2", 0x10, false, false, false},
        {"dvh3", 0x10, false, false, false}, {"2vuy", 0x24, true, true, true},
        {"2vuy", 0x04, false, true, true},   {"v210", 0x02, true, true, true},
        {"v210", 0x04, false, true, true},   {"FRM0", 0x08, false, true, false},
        {"FRL0", 0x10, false, false, true},  {"FR10", 0x10, false, false, false},
        {"FRPr", 0x10, false, false, false},
    };
    for (bool zel4 : {false, true})
    {
        // Each model needs a freshly opened interface, as the model is chosen when it is opened.
        ASSERT_NO_FATAL_FAILURE(OpenWithPattern(zel4));
        for (unsigned long bandwidth : {250ul, 200ul, 400ul})
        {
            fFW->SetFullRasterBandwidth(bandwidth, VideoConfig::kCacheOnly);
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::string(c.fourCC) + " " + std::to_string(c.flags) +
                             (zel4 ? " Zel4 " : " Zel3 ") + std::to_string(bandwidth));
                // Bandwidth 400 uses the column for 250, because on this 400 Mbit/s bus a request
                // for 400 ends up as 250.
                const bool expected = !zel4 ? c.zel3 : bandwidth == 200 ? c.zel4at200 : c.zel4at250;
                EXPECT_EQ(fFW->DoesHWSupportFormat(Format(c.fourCC, c.flags)), expected);
            }
        }
        // Closes this model's interface before the next one opens. googletest calls TearDown again
        // after the body, so it has to tolerate running on a fixture that is already closed.
        TearDown();
    }
}

// The bus rule: at 400 Mbit/s one cycle carries 4915 bytes of video and audio together.
TEST_F(FireWireSettings, AStreamMustFitTheBusBesideTheAudio)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPattern());
    // The rows sit on both sides of the limit. Without banks 4915 fits and 4916 does not; with
    // banks 0x0303 at rate 0x10 the edge is 3875, which leaves 4915 - 3875 = 1040 bytes for audio.
    // The rows at speeds 0x100 and 0x300 are accepted even with 5000 and 9000 bytes.
    struct Case
    {
        unsigned long speed, video;
        uint32_t rate, banks;
        bool tooMuch;
    } const cases[] = {
        {0x100, 5000, 0, 0x0303, false},    {0x300, 9000, 0, 0x0F0F, false},
        {0x200, 4000, 0x00, 0x0303, true},  {0x200, 4000, 0x00, 0x0000, false},
        {0x200, 3875, 0x10, 0x0303, false}, {0x200, 3876, 0x10, 0x0303, true},
        {0x200, 800, 0x40, 0x0F0F, false},  {0x200, 804, 0x70, 0x0F0F, true},
        {0x200, 1315, 0x20, 0x0F0F, false}, {0x200, 1316, 0x30, 0x0F0F, true},
        {0x200, 3875, 0x8F, 0x0303, false}, {0x200, 4915, 0x00, 0x0000, false},
        {0x200, 4916, 0x00, 0x0000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.video));
        // The audio share is not an argument: it comes from the rate and banks held in the node,
        // so both registers must be set before the call.
        fHarness->SetNodeRegister(0xF0000B14, c.rate);
        fHarness->SetNodeRegister(0xF0000C94, c.banks);
        // The result is true when the stream does not fit, the opposite of what the name suggests.
        EXPECT_EQ(fFW->ValidateCanDoFW(c.speed, c.video), c.tooMuch);
    }
}

// Delays are worked out from cached settings, so the test stores them with kCacheOnly and needs no
// Settle.
TEST_F(FireWireSettings, DelaysByInputStreamRateAndOperation)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPattern());
    auto& capture = fFW->GetCaptureConfigRef();
    // The stream matters as much as the input: for input 2 the capture delay rises from 1 to 3
    // between quadlets 0x2300 and 0x4300, while the conversion delay stays 3.
    struct Capture
    {
        unsigned long input, quadlet, captureDelay, conversionDelay;
    } const captures[] = {
        {0, 0x4600, 6, 4}, // composite, HD stream at 59.94
        {7, 0x2300, 2, 2}, // HD SDI, SD stream at 29.97
        {2, 0x2300, 1, 3}, {2, 0x4300, 3, 3}, {5, 0x4300, 1, 2}, {5, 0x4600, 1, 3},
        {6, 0x2310, 2, 2}, {0, 0x2300, 2, 4}, {3, 0x5280, 3, 3},
    };
    for (const Capture& c : captures)
    {
        SCOPED_TRACE(std::to_string(c.input) + " " + std::to_string(c.quadlet));
        fFW->SetInputSource(c.input, VideoConfig::kCacheOnly);
        capture.Set(c.quadlet, VideoConfig::kCacheOnly, false);
        EXPECT_EQ(fFW->ReadVideoCaptureDelay(), c.captureDelay);
        EXPECT_EQ(fFW->ReadVideoConversionDelay(), c.conversionDelay);
    }
    // The delay in frames may be fractional, and the whole-number getter drops the fraction: 2.4
    // is reported as 2.
    struct Playback
    {
        unsigned long offset, quadlet;
        float frames;
        unsigned long whole;
    } const playbacks[] = {
        {4, 0xC600, 2.4f, 2}, // 24-frame HD material
        {3, 0x8000, 2, 2},    // 23.976 SD material
        {3, 0x2300, 3, 3},    {2, 0x0210, 3, 3}, {5, 0x5280, 2, 2}, {4, 0x4600, 3, 3}, {5, 0xD380, 2.4f, 2},
    };
    // ReadVideoDelay picks its answer by operation mode, so playback must be selected before the
    // loop compares it with the playback delay.
    fFW->SetOperationMode(FW::kOperationPlayback, VideoConfig::kCacheOnly);
    for (const Playback& p : playbacks)
    {
        SCOPED_TRACE(std::to_string(p.offset) + " " + std::to_string(p.quadlet));
        auto* mode = fFW->OffsetToPlaybackConfigMode(p.offset);
        mode->Set(p.quadlet, VideoConfig::kCacheOnly, false);
        // The delay getters look at the current playback mode, so the one just filled in has to be
        // made current first.
        fFW->SetPlaybackConfigRef(mode);
        EXPECT_FLOAT_EQ(fFW->ReadVideoPlaybackDelayFrames(), p.frames);
        EXPECT_EQ(fFW->ReadVideoPlaybackDelay(), p.whole);
        EXPECT_EQ(fFW->ReadVideoDelay(), p.whole);
    }
    fFW->SetInputSource(0, VideoConfig::kCacheOnly);
    capture.Set(0x4600, VideoConfig::kCacheOnly, false);
    fFW->SetOperationMode(FW::kOperationCapture, VideoConfig::kCacheOnly);
    // The same input and quadlet as the first capture row, now reached through the operation mode.
    EXPECT_EQ(fFW->ReadVideoDelay(), 6u);
    fFW->SetOperationMode(FW::kOperationConversion, VideoConfig::kCacheOnly);
    // Conversion reports 0 here, although ReadVideoConversionDelay gives 4 for this input and
    // quadlet.
    EXPECT_EQ(fFW->ReadVideoDelay(), 0u);
}

TEST_F(FireWireSettings, NamesVersionsAndTheTimeCodeOfAFrame)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPattern());
    // The index is the input source number, so the order must not change; SD inputs take 0 to 4
    // and HD inputs 5 to 7.
    const char* const names[] = {"SD Composite",     "SD S-Video", "SD Component YPbPr",
                                 "SD Component RGB", "SD SDI",     "HD Component YPbPr",
                                 "HD Component RGB", "HD SDI"};
    for (unsigned long n = 0; n < 8; ++n)
        EXPECT_EQ(fFW->GetVideoInputName(n).utf8_str(), names[n]) << n;
    // A number past the last input gives an empty name and not a failure.
    EXPECT_TRUE(fFW->GetVideoInputName(8).empty());

    const VideoFormat dv = Format("dvhp", 0x08);
    // An empty rate adds nothing, not even the "fps" that follows a given one.
    EXPECT_EQ(fFW->GenerateFormatAndRateString(dv, UString()).utf8_str(), "DVCProHD 720p60");
    EXPECT_EQ(fFW->GenerateFormatAndRateString(dv, UString("59.94", UString::kUTF8Encoding)).utf8_str(),
              "DVCProHD 720p60 59.94 fps");
    EXPECT_EQ(fFW->GetFirmwareVersion(), 0u) << "the unit has no \"Model_ID\"";
    EXPECT_EQ(fFW->GetBootloaderVersion(), 0u);
    EXPECT_TRUE(fFW->CanSendTimecodeOnPlayback());

    TestFrame frame(dv);
    uint8_t header[4] = {};
    // Sent before the frame has a buffer and without a delta; the call must cope with both.
    fFW->SendTimeCode(0, 23, 59, 59, 29, false, false, VideoConfig::kTimecodeDeltaNone, &frame);
    frame.fBufferStart = header;
    fFW->SendTimeCode(0, 23, 59, 59, 29, true, false, static_cast<VideoConfig::TimecodeDelta>(1), &frame);
    // The digits are packed two to a byte, so 23 becomes 0x23. The delta goes into the top two
    // bits of the hours: 1 << 6 makes that 0x63. The first flag adds 0x40 to the frames, turning
    // 0x29 into 0x69.
    EXPECT_EQ(std::vector<uint8_t>(header, header + 4), (std::vector<uint8_t>{0x63, 0x59, 0x59, 0x69}));
    fFW->SendTimeCode(0, 1, 2, 3, 4, false, true, static_cast<VideoConfig::TimecodeDelta>(3), &frame);
    // Delta 3 gives 0xC0 | 0x01 = 0xC1. The last byte is 0x04, so the earlier contents are
    // replaced and not merged, and the second flag leaves no trace in these bytes.
    EXPECT_EQ(std::vector<uint8_t>(header, header + 4), (std::vector<uint8_t>{0xC1, 0x02, 0x03, 0x04}));
}

// A software-only format is made from the full-raster stream of the interface's bandwidth.
TEST_F(FireWireSettings, SoftwareOnlyFormatsComeFromTheStreamOfTheBandwidth)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPattern(true));
    // Bit 0x400 marks a software-only format and is gone from the resulting flags: 0x408 becomes
    // 0x08. The last row lacks that bit and keeps its own code, even at bandwidth 400.
    struct Case
    {
        const char* fourCC;
        unsigned long flags, bandwidth;
        const char* stream;
        unsigned long width, height, flagsAfter;
    } const cases[] = {
        {"2vuy", 0x408, 400, "FRL0", 1280, 720, 0x08},  {"2vuy", 0x410, 250, "FRL0", 1920, 1080, 0x10},
        {"v210", 0x410, 400, "FR10", 1920, 1080, 0x10}, {"v210", 0x410, 250, "FRM0", 1920, 1080, 0x10},
        {"v210", 0x408, 200, "FRL0", 1280, 720, 0x08},  {"v210", 0x02, 400, "v210", 720, 576, 0x02},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.fourCC) + " " + std::to_string(c.bandwidth));
        // 400 cannot be stored on this bus; the cache holds it as the interface would report it.
        ASSERT_NO_FATAL_FAILURE(Deliver(804, static_cast<uint32_t>(c.bandwidth)));
        // The caller owns the returned format, hence the unique_ptr. For v210 the stream follows
        // the bandwidth: FR10 at 400, FRM0 at 250 and FRL0 at 200; 2vuy gets FRL0 at both 400 and
        // 250.
        std::unique_ptr<VideoFormatImpl> hw(Format(c.fourCC, c.flags).GetHardwareFormat(fConfig));
        ASSERT_NE(hw, nullptr);
        const unsigned long f = hw->QTFormat();
        // Unpacks the code from the top byte down, the reverse of Format, so it can be compared as
        // text.
        EXPECT_EQ(std::string({char(f >> 24), char(f >> 16), char(f >> 8), char(f)}), c.stream);
        EXPECT_EQ(hw->Width(), c.width);
        EXPECT_EQ(hw->Height(), c.height);
        EXPECT_EQ(hw->GetFlags(), c.flagsAfter);
    }
}
