// The video output's own rules: the display-mode order and the types and rate texts its modes
// carry, and, on a scripted card whose service is given a test engine, the client name that
// decides the audio task and a failing Begin that leaves no graphics world behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../lib/VideoTestConfig.h"
#include "OrvoVOut/OrvoVDig.h"
#include "OrvoVOut/OrvoVOut.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceImpls.h"
#include "CodecLib/ChannelCompressor.h"
#include "OrvoVOut/OrvoCodec.h"
#include "QuickTime/ImageCodec.h"
#include "lib/firewire/FireWireVideoFormat.h"

namespace
{
using vdig::Code;

// A card format of a raster, scan and type.
struct CardFormat : VideoFormatImpl
{
    // A byte size of 0 means none was given, and BytesPerFrame then works the size out from the
    // raster. A given size wins, which a compressed format needs because its frames don't follow
    // from width and height.
    CardFormat(OSType t, unsigned long h, unsigned long flags, unsigned long bytes = 0)
        : type(t), h(h), flags(flags), bytes(bytes)
    {
    }
    OSType type;
    unsigned long h, flags, bytes;
    VideoFormatImpl* Copy() const override { return new CardFormat(type, h, flags, bytes); }
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr) const override { return Copy(); }
    bool IsValid() const override { return true; }
    unsigned long QTFormat() const override { return type; }
    // The height alone decides: 486 lines count as NTSC, while 576, 720 and 1080 do not.
    bool IsNTSC() const override { return h < 576; }
    bool Equals(const VideoFormatImpl* other) const override
    {
        // A format of another class casts to null and so compares unequal. The byte size is left
        // out of the comparison, so two formats that differ in nothing else are equal.
        auto* o = dynamic_cast<const CardFormat*>(other);
        return o && o->type == type && o->h == h && o->flags == flags;
    }
    // Without a given size a frame takes two bytes a pixel whatever the type: 1280 x 720 gives
    // 1,843,200 bytes.
    unsigned long BytesPerFrame() const override { return bytes ? bytes : Width() * h * 2; }
    unsigned long GetMaxBytesPerFrame(unsigned long) const override { return BytesPerFrame(); }
    // The width follows from the height: 1080 gives 1920, 720 gives 1280, and any other height,
    // such as 486, gives 720.
    unsigned long Width() const override { return h == 1080 ? 1920 : h == 720 ? 1280 : 720; }
    unsigned long Height() const override { return h; }
    UString Name() const override { return UString(); }
    unsigned long GetFlags() const override { return flags; }
    bool IsBottomFieldFirst() const override { return false; }
    unsigned long GetNumPossibleFrameRates() const override { return 2; }
    // Index 0 is 59.94 and any other index 29.97; with a count of two, a mode list can hold this
    // format once at each rate.
    double GetNthPossibleFrameRate(unsigned long n) const override { return n == 0 ? 59.94 : 29.97; }
};

OrvoVOut::FormatAndRate Row(VideoFormatImpl* impl, double rate)
{
    return OrvoVOut::FormatAndRate{VideoFormat(impl), rate};
}

std::string Describe(const OrvoVOut::FormatAndRate& r)
{
    // The type is unpacked from its high byte down, so it reads as it is written in the code.
    // Flags come out in decimal and rates with six decimals: 0x110 reads 272, 0x210 reads 528 and
    // 29.97 reads 29.970000.
    const OSType t = OSType(r.format.QTFormat());
    const char c[5] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), 0};
    return std::string(c) + " " + std::to_string(r.format.Height()) + " " +
           std::to_string(r.format.GetFlags()) + " " + std::to_string(r.rate);
}
} // namespace

// Cards: height, then scan, then rate, 'v210' before '2vuy'; interface formats keep their order
// after every card format.
TEST(OrvoVOutModes, DisplayModesSortByHeightScanRateAndType)
{
    // The rows go in out of order so that each sort key has to act. The 25 fps '2vuy' must pass
    // the 29.97 'v210' of the same height and scan, because rate counts before type, and the 0x210
    // row must follow both because scan counts before rate.
    std::vector<OrvoVOut::FormatAndRate> list;
    list.push_back(Row(new FireWireVideoFormat(Code("dvhp"), FireWireVideoFormat::kFlag720), 59.94));
    list.push_back(Row(new CardFormat(Code("2vuy"), 1080, 0x210), 29.97));
    list.push_back(Row(new CardFormat(Code("2vuy"), 720, 0x008), 59.94));
    list.push_back(Row(new FireWireVideoFormat(Code("dvc "), FireWireVideoFormat::kFlagNTSC), 29.97));
    list.push_back(Row(new CardFormat(Code("v210"), 1080, 0x110), 29.97));
    list.push_back(Row(new CardFormat(Code("v210"), 720, 0x008), 59.94));
    list.push_back(Row(new CardFormat(Code("2vuy"), 1080, 0x110), 25));
    list.push_back(Row(new CardFormat(Code("2vuy"), 486, 0x004), 29.97));
    // The sort has to be stable: 'dvhp' at 720 lines goes in before 'dvc ' at 480 and must still
    // stand before it afterwards, although it is the taller one.
    std::stable_sort(list.begin(), list.end());
    std::vector<std::string> order;
    for (const auto& r : list)
        order.push_back(Describe(r));
    // The two blanks after "dvc" are the type's own fourth character and the separator that
    // Describe adds.
    EXPECT_EQ(order, (std::vector<std::string>{"2vuy 486 4 29.970000", "v210 720 8 59.940000",
                                               "2vuy 720 8 59.940000", "2vuy 1080 272 25.000000",
                                               "v210 1080 272 29.970000", "2vuy 1080 528 29.970000",
                                               "dvhp 720 8 59.940000", "dvc  480 36 29.970000"}));
}

TEST(OrvoVOutModes, FullRasterModesListTheV210Decompressor)
{
    for (const char* t : {"FR10", "FRL0", "FRM0", "FRPr"})
    {
        SCOPED_TRACE(t);
        // The loop variable has decayed to a pointer, while Code is handed an array of five
        // characters. The cast gives the array back, which holds because each literal in the list
        // is four characters and a terminator.
        const OSType type = Code(*reinterpret_cast<const char(*)[5]>(t));
        EXPECT_EQ(OrvoVOut::CodecTypeOf(VideoFormat(new CardFormat(type, 1080, 0x110))), Code("v210"));
    }
    // A type outside the full-raster group comes back unchanged, so the mapping to 'v210' is not a
    // default for unknown types.
    EXPECT_EQ(OrvoVOut::CodecTypeOf(VideoFormat(new CardFormat(Code("dvhp"), 720, 8))), Code("dvhp"));
}

TEST(OrvoVOutModes, RateTexts)
{
    // 23.99 lies nearer to 24 than to 23.976 and must still read "23.976", so the nearest rate
    // does not decide. 29.97 and 30 are 0.03 apart and keep separate texts, and 29.5 and 48 have
    // none.
    const std::pair<double, const char*> cases[] = {
        {23.976, "23.976"}, {23.99, "23.976"}, {24, "24"}, {25.01, "25"}, {29.97, "29.97"}, {30, "30"},
        {50, "50"},         {59.94, "59.94"},  {60, "60"}, {48, ""},      {29.5, ""}};
    for (auto [rate, text] : cases)
    {
        SCOPED_TRACE(rate);
        // The strings are compared by their characters, and a null pointer does not equal "", so a
        // rate without a text must still return an empty string.
        EXPECT_STREQ(OrvoVOut::RateText(rate), text);
    }
}

// ---- on a scripted card

namespace
{
// The state shared between a test and the scripted classes below: they append what they were asked
// to do, and they read fullRaster and canSendTimeCode to decide how to answer.
struct Seen
{
    std::vector<bool> audioTasks;
    int starts = 0;
    int stops = 0;
    bool fullRaster = false; // the device plays 'FR10' rather than 8-bit 720p
    int framesTaken = 0;
    std::vector<std::vector<uint8_t>> played;
    bool canSendTimeCode = true;
    std::vector<std::string> timeCodes; // "hh:mm:ss:ff odd delta", as sent
};
// Points at the running fixture's record from SetUp to TearDown. PlayedFormat checks it for null,
// but the other scripted classes use it unchecked, so they must not be called outside that span.
Seen* gSeen = nullptr;

// 648,000 bytes, the size the 'FR10' format reports. It sizes both the frame that takes the
// compressed picture and the buffer of the expected one; without it the format would claim 1920 *
// 1080 * 2 = 4,147,200 bytes.
constexpr unsigned long kFR10Bytes = 1620 * 400;

VideoFormatImpl* PlayedFormat()
{
    // The switch is read at each call, so a change shows when the formats are asked for again, not
    // in a format already handed out.
    return gSeen && gSeen->fullRaster ? new CardFormat(Code("FR10"), 1080, 0x110, kFR10Bytes)
                                      : new CardFormat(Code("2vuy"), 720, 8);
}

// A playback frame over its own bytes.
struct PlaybackFrame : VideoFrame
{
    explicit PlaybackFrame(const VideoFormat& f) : VideoFrame(f), bytes(f.BytesPerFrame())
    {
        // The base class gets pointers into the frame's own vector. The vector must keep its size
        // from here on, since growing it could move the bytes and leave both pointers dangling.
        fPictureData = fBufferStart = bytes.data();
    }
    void ReadFromBuffer(void* src, unsigned long size, int) override
    {
        // The copy stops at the smaller of the two sizes: a longer source is cut off, and a
        // shorter one leaves the rest of the frame as it was, zero in a new frame.
        std::memcpy(bytes.data(), src, std::min<size_t>(size, bytes.size()));
    }
    std::vector<uint8_t> bytes;
};
struct OutputConfig : VideoTestConfig
{
    explicit OutputConfig(const VideoService& s) : VideoTestConfig(s, true) {}
    bool DoesHWSupportFormat(const VideoFormat&) override { return true; }
    // Answered afresh at each call, so a test can withdraw timecode between two frames without
    // beginning again.
    bool CanSendTimecodeOnPlayback() override { return gSeen->canSendTimeCode; }
    void SendTimeCode(unsigned long long, int h, int m, int s, int f, bool, bool odd, TimecodeDelta delta,
                      VideoFrame*) override
    {
        // The delta is written as its enum's number, so a line such as "00:01:00:28 0 3" ends with
        // the odd bit and then the step. The first of the two flags is not recorded.
        char text[40];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d %d %d", h, m, s, f, int(odd), int(delta));
        gSeen->timeCodes.push_back(text);
    }
};

struct RecordingAudio : OrvoVideoCoreAudioDevice
{
    explicit RecordingAudio(VideoConfigPtr c) : OrvoVideoCoreAudioDevice(c) {}
    // The value is recorded whether it is true or false, so a client that leaves the task alone
    // still adds an entry.
    void SetVideoClientAudioTask(bool task) override { gSeen->audioTasks.push_back(task); }
};

struct OutputIsoc : VideoIsoc
{
    OutputIsoc(VideoConfigPtr c, unsigned long priority) : VideoIsoc(c, priority)
    {
        // The recorder goes in while the isoc is being built, so the audio task call that a later
        // Begin makes ends up in gSeen.
        SetAudioDevice(new RecordingAudio(c));
    }
    bool AcquireHW() override
    {
        // There is no hardware to win here, so acquiring comes down to setting the base class's
        // flag, and it cannot fail.
        SetHWAcquired(true);
        return true;
    }
    bool StartIsoc(StartFlags) override { return true; }
    void StopIsoc() override {}
    unsigned long long TimestampToHostTime(unsigned long long t) override { return t; }
};

struct OutputPlayback : VideoMode
{
    explicit OutputPlayback(VideoIsoc& isoc) : VideoMode(isoc), format(new CardFormat(Code("2vuy"), 720, 8))
    {
    }
    ~OutputPlayback() override = default;
    // The format is kept and the rate dropped: GetFrameRate answers 59.94 whatever was set, which
    // is the rate the timecode test counts by.
    void SetFormat(const VideoFormat& f, double) override { format = f; }
    VideoFormat GetFormat() override { return format; }
    double GetFrameRate() override { return 59.94; }
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 0; }
    bool Start(VideoIsoc::StartFlags flags) override
    {
        ++gSeen->starts;
        // The flag is set before StartMode here and cleared before ReleaseMode in Stop, so
        // IsActive already gives the new answer while either base call runs.
        active = true;
        return StartMode(flags);
    }
    void Stop() override
    {
        ++gSeen->stops;
        active = false;
        GetIsoc().ReleaseMode(this);
    }
    bool WantsRestart() override { return false; }
    bool IsActive() override { return active; }
    void SetFlags(unsigned long) override {}
    unsigned long GetFlags() override { return 0; }
    unsigned long FramesQueued() override { return 0; }
    std::unique_ptr<AutoFrame> GetFrame() override
    {
        // Counted before the frame exists, so a test can tell an image that was refused early from
        // one refused after a frame was taken. The frame is sized by the format set last.
        ++gSeen->framesTaken;
        return std::make_unique<AutoFrame>(this, new PlaybackFrame(format));
    }
    bool ModeIsCapture() override { return false; }
    void Activate() override {}
    void Deactivate() override {}
    bool ReleaseFrame(VideoFrame* frame, bool) override
    {
        // The cast holds because GetFrame makes no other kind of frame. The bytes are copied out
        // before the delete; afterwards the frame is gone and the caller must not touch it.
        gSeen->played.push_back(static_cast<PlaybackFrame*>(frame)->bytes);
        delete frame;
        return true;
    }
    VideoFormat format;
    bool active = false;
};

struct OutputService : PCIVideoServiceImpl
{
    explicit OutputService(io_service_t s) : PCIVideoServiceImpl(s) {}
    // A copy must be of this class as well. A plain base copy would create the base's config, isoc
    // and playback mode, and nothing would be recorded.
    VideoServiceImpl* Copy() const override { return new OutputService(Get()); }
    VideoConfigPtr CreateVideoConfig(const VideoService& s) const override { return new OutputConfig(s); }
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr c, unsigned long priority) const override
    {
        return new OutputIsoc(c, priority);
    }
    VideoMode* CreatePlaybackMode(VideoIsoc& isoc) const override { return new OutputPlayback(isoc); }
    unsigned long GetNumberOfPlaybackFormats() const override { return 1; }
    VideoFormatImpl* GetNthPlaybackFormat(unsigned long) const override { return PlayedFormat(); }
};

class OrvoVOutOnAScriptedCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The record must be in place before the adapter and the device, since the scripted
        // service's objects use it as soon as the output calls them.
        gSeen = &fSeen;
        // The adapter wraps a found service in an OutputService around the same io_service_t. It
        // is set before Open, so the output's device is built from the scripted classes.
        PreferredDevice::SetServiceAdapter(
            [](const VideoService& found)
            { return VideoService(std::make_unique<OutputService>(found.Get())); });
        SimVideoConfig::Profile p;
        p.kind = SimVideoConfig::Kind::kPCI;
        p.model = 1;
        fDevice = SimVideoConfig::Device::Plug(p);
        ASSERT_TRUE(fDevice);
        ASSERT_NE(OrvoVOutRegister(), nullptr);
        Open();
    }
    // Opens the output with its first display mode chosen.
    void Open()
    {
        // Zero for the manufacturer, flags and mask matches any value, so the type and subtype
        // alone pick the component.
        ComponentDescription d{QTVideoOutputComponentType, OrvoVOut::kLumacSubType, 0, 0, 0};
        ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &fOutput), noErr);
        QTAtomContainer list = nullptr;
        // The list is asked for first because modes are numbered by their place in it, counting
        // from 1. The container belongs to the caller, who disposes of it even when only the call
        // matters.
        ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputGetDisplayModeListSelect, &list), noErr);
        QTDisposeAtomContainer(list);
        ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputSetDisplayModeSelect, long(1)), noErr);
    }
    // A new output on a device that nobody holds any more: its engine is made again.
    void Reopen()
    {
        EXPECT_EQ(CloseComponent(fOutput), noErr);
        // Cleared at once, so that TearDown does not close the same instance twice if the new
        // output fails to open. The shared record is not reset here; tests clear the parts they
        // count.
        fOutput = nullptr;
        PreferredDevice::fgDevices.clear();
        Open();
    }
    void TearDown() override
    {
        // The output closes first, while its device still exists, and the device list is emptied
        // before the simulated device is unplugged. gSeen is cleared last because a mode being
        // stopped still writes through it. The check covers a SetUp that failed before opening.
        if (fOutput)
            EXPECT_EQ(CloseComponent(fOutput), noErr);
        PreferredDevice::fgDevices.clear();
        PreferredDevice::SetServiceAdapter(nullptr);
        fDevice.reset();
        gSeen = nullptr;
    }
    ComponentResult SetName(const char* name)
    {
        // The selector takes a Pascal string, a length byte followed by the characters: "Quillon"
        // becomes 7 and seven letters, and "" just the length 0. A name must fit in 255
        // characters.
        unsigned char pascal[256] = {uint8_t(std::strlen(name))};
        std::memcpy(pascal + 1, name, pascal[0]);
        return CallComponentSelector(fOutput, kQTVideoOutputSetClientNameSelect,
                                     static_cast<const unsigned char*>(pascal));
    }

    Seen fSeen;
    std::unique_ptr<SimVideoConfig::Device> fDevice;
    ComponentInstance fOutput = nullptr;
};
} // namespace

// "Quillon" begins without marking its process as the device's audio task; any other name, or
// none, marks it.
TEST_F(OrvoVOutOnAScriptedCard, TheQuillonClientLeavesTheAudioTaskAlone)
{
    struct Case
    {
        const char* name;
        bool audioTask;
    };
    // The name must match exactly: a longer name, another case and an empty name each count as
    // some other client.
    const Case cases[] = {{"Quillon", false}, {"Quillon2", true}, {"quillon", true}, {"", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("client \"") + c.name + "\"");
        Reopen();
        // Cleared after Reopen, so calls from closing the old output or opening the new one are
        // not counted as Begin's.
        fSeen.audioTasks.clear();
        ASSERT_EQ(SetName(c.name), noErr);
        ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputBeginSelect), noErr);
        // Begin makes exactly one call for "Quillon" too, with false. The check is fatal because
        // the next line reads the first entry.
        ASSERT_EQ(fSeen.audioTasks.size(), 1u);
        EXPECT_EQ(fSeen.audioTasks[0], c.audioTask);
        ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputEndSelect), noErr);
    }
}

// End disposes of the graphics world; a Begin that the base output then refuses (another client
// has begun) answers its error and leaves the output without graphics world or device.
TEST_F(OrvoVOutOnAScriptedCard, ABeginTheBaseRefusesLeavesNoGraphicsWorld)
{
    ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputBeginSelect), noErr);
    GWorldPtr world = nullptr;
    ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputGetGWorldSelect, &world), noErr);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->bounds.right, 1280);
    // Another client holds the base output: this output's next Begin fails.
    ComponentInstance other = nullptr;
    ASSERT_EQ(OpenADefaultComponent(QTVideoOutputComponentType, QTVideoOutputComponentBaseSubType, &other),
              noErr);
    // This output must end before the other begins, or the base output would still be taken and
    // the other client's Begin would be the one refused.
    ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputEndSelect), noErr);
    ASSERT_EQ(QTVideoOutputBegin(other), noErr);
    // Shows that the world is already gone before the failing Begin, so the same answer after it
    // speaks for that Begin alone and not for something left from the first one.
    ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputGetGWorldSelect, &world), codecConditionErr)
        << "End disposed of it and the device is given up";
    EXPECT_EQ(CallComponentSelector(fOutput, kQTVideoOutputBeginSelect), videoOutputInUseErr);
    EXPECT_EQ(CallComponentSelector(fOutput, kQTVideoOutputGetGWorldSelect, &world), codecConditionErr);
    EXPECT_EQ(CloseComponent(other), noErr);
}

// A 1920 x 1080 'v210' movie played to a full-raster mode: each frame is compressed to 1080-line
// full-raster DVCPro HD from 'v210' rows; a half-width image, whose rows are shorter than the
// compressor reads, is refused before a frame is taken.
TEST_F(OrvoVOutOnAScriptedCard, FullRasterModesCompressTheMoviesFrames)
{
    // SetUp has already opened an output with the 8-bit 720p format. The switch takes effect
    // through Reopen, which drops the device and lists the modes afresh.
    fSeen.fullRaster = true;
    Reopen();
    ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputBeginSelect), noErr);
    ASSERT_NE(OrvoCodecRegister(), nullptr);
    ComponentDescription d{decompressorComponentType, Code("v210"), Code("Orvo"), 0, 0};
    ComponentInstance codec = nullptr;
    ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &codec), noErr);

    // 'v210' packs 6 pixels into 16 bytes, so 1920 pixels take 1920 / 6 * 16 = 5120 bytes.
    constexpr int kRowBytes = 5120;
    std::vector<uint8_t> picture(size_t(kRowBytes) * 1080);
    for (size_t i = 0; i < picture.size(); i += 4)
    {
        // The base word holds 512 in each of its three 10-bit fields. Adding 0x401 once per row
        // number modulo 64 raises the lower two, so row 3 holds 515, 515 and 512. The highest
        // value is 575, so nothing carries into the next field, and neighbouring rows differ.
        const uint32_t word = 0x20080200u + uint32_t(i / kRowBytes % 64) * 0x401u;
        std::memcpy(&picture[i], &word, 4);
    }
    std::vector<uint8_t> expected(kFR10Bytes);
    ChannelCompressor reference(kv210, kDVCPro1080FullRaster);
    // The expected bytes come from compressing the same picture directly. The later comparison is
    // byte for byte, so the output must use the same speed setting, source type and target format
    // as this reference.
    ASSERT_TRUE(
        reference.Compress(kCompressFast, picture.data(), kRowBytes, expected.data(), int(expected.size())));

    auto play = [&](OSType type, int16_t width, std::vector<uint8_t>& data)
    {
        auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
        (*desc)->cType = type;
        (*desc)->width = width;
        (*desc)->height = 1080;
        (*desc)->dataSize = int32_t(data.size());
        CodecCapabilities caps{};
        CodecDecompressParams p{};
        p.imageDescription = desc;
        p.data = reinterpret_cast<Ptr>(data.data());
        p.bufferSize = int32_t(data.size());
        p.capabilities = &caps;
        ComponentResult r = CallComponentSelector(codec, kImageCodecPreDecompressSelect, &p);
        // The band call runs only when the first step accepted the image, so the result is that of
        // the first step to fail. The description is disposed of on either path.
        if (r == noErr)
            r = CallComponentSelector(codec, kImageCodecBandDecompressSelect, &p);
        DisposeHandle(reinterpret_cast<Handle>(desc));
        return r;
    };
    ASSERT_EQ(play(Code("v210"), 1920, picture), noErr);
    // A frame is recorded when it is released, so one entry means the picture went the whole way
    // through the playback mode.
    ASSERT_EQ(fSeen.played.size(), 1u);
    EXPECT_TRUE(fSeen.played[0] == expected) << "compressed as 1080-line full raster from 'v210'";

    // 1280 pixels of '2vuy' take 2560 bytes a row, half of the 5120 that the compressor reads for
    // a 1920-pixel 'v210' row.
    std::vector<uint8_t> half(size_t(1280) * 2 * 1080, 0x80);
    const int taken = fSeen.framesTaken;
    EXPECT_EQ(play(Code("2vuy"), 1280, half), codecConditionErr);
    EXPECT_EQ(fSeen.framesTaken, taken) << "no frame taken for an image the compressor cannot read";
    EXPECT_EQ(CloseComponent(codec), noErr);
}

// Each frame's timecode goes to the device with its step from the frame before: at 59.94 the
// frames field counts frame pairs and the odd bit names the frame of the pair (61 s of media time
// are 3,656 frames, counted without dropped numbers as 1 min 0 s 56 frames). A device that
// cannot send timecode on playback gets the frames without it.
TEST_F(OrvoVOutOnAScriptedCard, FramesCarryTheirTimeCodeWhenTheDeviceTakesIt)
{
    ASSERT_EQ(CallComponentSelector(fOutput, kQTVideoOutputBeginSelect), noErr);
    ASSERT_NE(OrvoCodecRegister(), nullptr);
    ComponentDescription d{decompressorComponentType, Code("2vuy"), Code("Orvo"), 0, 0};
    ComponentInstance codec = nullptr;
    ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &codec), noErr);
    std::vector<uint8_t> data(size_t(1280) * 720 * 2, 0x10);
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*desc)->cType = Code("2vuy");
    (*desc)->width = 1280;
    (*desc)->height = 720;
    (*desc)->dataSize = int32_t(data.size());
    auto play = [&](int64_t value)
    {
        // At a scale of 5994 a frame of 59.94 lasts 5994 / 59.94 = 100 units, so a value of 200 is
        // frame 2.
        ICMFrameTimeRecord time{Int64ToWide(value), 5994, nullptr};
        CodecCapabilities caps{};
        CodecDecompressParams p{};
        p.imageDescription = desc;
        p.data = reinterpret_cast<Ptr>(data.data());
        p.bufferSize = int32_t(data.size());
        p.capabilities = &caps;
        p.frameTime = &time;
        ComponentResult r = CallComponentSelector(codec, kImageCodecPreDecompressSelect, &p);
        return r == noErr ? CallComponentSelector(codec, kImageCodecBandDecompressSelect, &p) : r;
    };
    // These are frames 0, 1, 2, 2, 1 and 3656. The steps expected below are 3 for the first frame
    // and for the jump, 1 for the next frame, 0 for a repeat and 2 for one frame back.
    for (int64_t t : {0, 100, 200, 200, 100, 5994 * 61})
        ASSERT_EQ(play(t), noErr);
    // 3656 is 60 * 60 + 56, and 56 halves to pair 28 with the odd bit 0. Comparing the whole list
    // also shows that each of the six frames sent exactly one timecode.
    EXPECT_EQ(fSeen.timeCodes,
              (std::vector<std::string>{"00:00:00:00 0 3", "00:00:00:00 1 1", "00:00:00:01 0 1",
                                        "00:00:00:01 0 0", "00:00:00:00 1 2", "00:01:00:28 0 3"}));
    fSeen.canSendTimeCode = false;
    fSeen.timeCodes.clear();
    // Six frames have been played by now, so the check below looks for one more than this count.
    const size_t played = fSeen.played.size();
    ASSERT_EQ(play(5994 * 62), noErr);
    EXPECT_EQ(fSeen.played.size(), played + 1) << "the frame plays";
    EXPECT_TRUE(fSeen.timeCodes.empty()) << "without timecode";
    DisposeHandle(reinterpret_cast<Handle>(desc));
    EXPECT_EQ(CloseComponent(codec), noErr);
}
