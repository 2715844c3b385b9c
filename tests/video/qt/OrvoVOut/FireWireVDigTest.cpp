// The FireWire video interfaces' digitizer as a host meets it, on the simulated interface (Zel3 or
// Zel4) with its configuration driver in this process: the host finds the component beside the PCI
// cards' digitizer, lists and names the inputs, sets compression (the full-raster inputs get the
// hardware format of the interface's bandwidth and a transcoder), and captures through the real
// engine over the served FireWire library, with frame times from the bus's cycle times and the
// interface's timecode. The frame-time and timecode arithmetic is also driven directly, with stamps
// the test makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FireWireConfigFixture.h"
#include "OrvoVOut/FireWireVDig.h"
#include "OrvoVOut/PCIVDig.h"
#include "OrvoVOut/TimeCode.h"
#include "OrvoVOut/Transcoder.h"
#include "Resources/ResourceAccess.h"
#include "StreamingUnits.h"
#include "TranscoderSupport.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoIsoc.h"
#include "firewire/OrvoFWIsoc.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceImpls.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace fwvdigtest
{
namespace
{
constexpr OSType Code(const char (&c)[5])
{
    return OSType(uint8_t(c[0])) << 24 | OSType(uint8_t(c[1])) << 16 | OSType(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

constexpr uint32_t kVirtexInfo = 60;
constexpr uint32_t kAllCapabilities = 0xFFFF0A; // the FPGA's image supports every mode: no upload
constexpr uint32_t kStatusReady = 0x13;         // valid, genlocked, audio running

// The interface's audio side, running, so that a start does not wait for it.
struct RunningAudio : OrvoVideoCoreAudioDevice
{
    RunningAudio() : OrvoVideoCoreAudioDevice(VideoConfigPtr()) {}
    bool IsAudioRunning() override { return true; }
    void SetVideoClientAudioTask(bool) override {}
};

// The interface's real configuration on a path of 800 Mbit/s (the simulated bus runs at 400), so
// that the full-raster bandwidth of 400 can be chosen.
struct ConfigOnAFastPath : FireWireVideoConfig
{
    explicit ConfigOnAFastPath(const VideoService& service) : FireWireVideoConfig(service) {}
    using FireWireVideoConfig::ReadQuadletSync;
    bool ReadQuadletSync(unsigned long address, unsigned long& value) override
    {
        if (address != kSpeedAddress)
            return FireWireVideoConfig::ReadQuadletSync(address, value);
        value = 3; // 800 Mbit/s
        return true;
    }
};

struct ServiceWithRunningAudio : FireWireVideoServiceImpl
{
    explicit ServiceWithRunningAudio(io_service_t s) : FireWireVideoServiceImpl(s) {}
    VideoServiceImpl* Copy() const override { return new ServiceWithRunningAudio(Get()); }
    VideoConfigPtr CreateVideoConfig(const VideoService& service) const override
    {
        return VideoConfigPtr(new ConfigOnAFastPath(service));
    }
    OrvoVideoCoreAudioDevice* CreateAudioObject(VideoConfigPtr) const override { return new RunningAudio; }
};

// ---- a scripted engine whose capture mode hands out full-raster frames the test queues

std::deque<VideoFrame*>* gFullRasterQueue = nullptr; // frames the test owns
int gFullRasterReturned = 0;

struct FullRasterCaptureMode : VideoMode
{
    explicit FullRasterCaptureMode(VideoIsoc& isoc) : VideoMode(isoc) {}
    void SetFormat(const VideoFormat&, double) override {}
    VideoFormat GetFormat() override { return VideoFormat(new transcodertest::FullRasterFormat); }
    double GetFrameRate() override { return 29.97; }
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 0; }
    bool Start(VideoIsoc::StartFlags) override { return active = true; }
    void Stop() override { active = false; }
    bool WantsRestart() override { return false; }
    bool IsActive() override { return active; }
    void SetFlags(unsigned long) override {}
    unsigned long GetFlags() override { return 0; }
    unsigned long FramesQueued() override { return gFullRasterQueue ? gFullRasterQueue->size() : 0; }
    std::unique_ptr<AutoFrame> GetFrame() override
    {
        if (!active || !gFullRasterQueue || gFullRasterQueue->empty())
            return nullptr;
        VideoFrame* frame = gFullRasterQueue->front();
        gFullRasterQueue->pop_front();
        return std::make_unique<AutoFrame>(this, frame);
    }
    bool ModeIsCapture() override { return true; }
    void Activate() override {}
    void Deactivate() override {}
    bool ReleaseFrame(VideoFrame*, bool) override
    {
        ++gFullRasterReturned;
        return true;
    }
    bool active = false;
};

struct ScriptedEngine : VideoIsoc
{
    ScriptedEngine(VideoConfigPtr config, unsigned long priority) : VideoIsoc(config, priority) {}
    bool AcquireHW() override
    {
        SetHWAcquired(true);
        return true;
    }
    bool StartIsoc(StartFlags) override { return true; }
    void StopIsoc() override {}
    unsigned long long TimestampToHostTime(unsigned long long t) override { return t; }
};

struct ServiceWithScriptedEngine : ServiceWithRunningAudio
{
    using ServiceWithRunningAudio::ServiceWithRunningAudio;
    VideoServiceImpl* Copy() const override { return new ServiceWithScriptedEngine(Get()); }
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr config, unsigned long priority) const override
    {
        return new ScriptedEngine(config, priority);
    }
    VideoMode* CreateCaptureMode(VideoIsoc& isoc) const override { return new FullRasterCaptureMode(isoc); }
};

std::string FromPascal(const unsigned char* p)
{
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

class FireWireVDigTest : public fwtest::FireWireConfigTest
{
protected:
    virtual bool Zel4() const { return true; }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Open(Zel4()));
        ASSERT_EQ(fwisoctest::RegisterStreamingUnits(), 1) << "the interface's streaming unit";
        fHarness->SetNodeRegister(kVirtexInfo, kAllCapabilities);
        PreferredDevice::SetServiceAdapter(
            [](const VideoService& found)
            {
                if (found.GetSoftwareID() != kSoftwareIDZel3 && found.GetSoftwareID() != kSoftwareIDZel4)
                    return found;
                return VideoService(std::make_unique<ServiceWithRunningAudio>(found.Get()));
            });
        ASSERT_NE(OrvoPCIVDigRegister(), nullptr);
        ASSERT_NE(OrvoFireWireVDigRegister(), nullptr);
    }
    void TearDown() override
    {
        if (fInstance)
            EXPECT_EQ(CloseComponent(fInstance), noErr);
        fInstance = nullptr;
        for (OSType subType : {PCIVDig::kLumacSubType, PCIVDig::kOQLSDISubType, FireWireVDig::kSubType})
        {
            ComponentDescription d{videoDigitizerComponentType, subType, Code("KeyG"), 0, 0};
            if (Component c = FindNextComponent(nullptr, &d))
                UnregisterComponent(c);
        }
        PreferredDevice::fgDevices.clear();
        PreferredDevice::SetServiceAdapter(nullptr);
        fwtest::FireWireConfigTest::TearDown();
    }
    Component Find(OSType subType)
    {
        ComponentDescription d{videoDigitizerComponentType, subType, 0, 0, 0};
        return FindNextComponent(nullptr, &d);
    }
    void OpenDig()
    {
        ASSERT_EQ(OpenAComponent(Find(FireWireVDig::kSubType), &fInstance), noErr);
        fDig =
            static_cast<FireWireVDig*>(reinterpret_cast<OrvoVDig*>(GetComponentInstanceStorage(fInstance)));
        ASSERT_NE(fDig, nullptr);
    }
    template <class... A> ComponentResult Call(SInt16 selector, A... args)
    {
        return CallComponentSelector(fInstance, selector, args...);
    }
    // The digitizer's own configuration of the interface.
    VideoConfigPtr DigConfig()
    {
        return PreferredDevice::fgDevices.empty()
                   ? VideoConfigPtr()
                   : PreferredDevice::fgDevices.front()->GetConfig(FireWireVDig::kSoftwareIDMask);
    }
    FireWireVideoConfig* DigFW()
    {
        VideoConfigPtr c = DigConfig();
        return c ? c->GetFireWireVideoConfig(false) : nullptr;
    }
    ComponentResult SetInputAndCompression(int16_t input)
    {
        const ComponentResult r = Call(kVDSetInputSelect, input);
        if (r != noErr)
            return r;
        return Call(kVDSetCompressionSelect, Code("v210"), int16_t(24), static_cast<const Rect*>(nullptr));
    }
    ImageDescription Description()
    {
        Handle h = NewHandle(0);
        ImageDescription d{};
        EXPECT_EQ(Call(kVDGetImageDescriptionSelect, reinterpret_cast<ImageDescriptionHandle>(h)), noErr);
        if (GetHandleSize(h) >= Size(sizeof d))
            std::memcpy(&d, *h, sizeof d);
        DisposeHandle(h);
        return d;
    }

    ComponentInstance fInstance = nullptr;
    FireWireVDig* fDig = nullptr;
};

class FireWireVDigZel3Test : public FireWireVDigTest
{
protected:
    bool Zel4() const override { return false; }
};

const char* const kZel4Names[] = {
    "Uncompressed 8-bit (720 x 480)",
    "Uncompressed 8-bit (720 x 486)",
    "Uncompressed 8-bit (720 x 576)",
    "Uncompressed 10-bit (720 x 480)",
    "Uncompressed 10-bit (720 x 486)",
    "Uncompressed 10-bit (720 x 576)",
    "DV/DVCPro (720 x 480)",
    "DV/DVCPro (720 x 576)",
    "DVCPro50 (720 x 480)",
    "DVCPro50 (720 x 576)",
    "DVCProHD 720p60 (960 x 720)",
    "DVCProHD 1080i60 (1280 x 1080)",
    "DVCProHD 1080i50 (1440 x 1080)",
    "Full Raster (1280 x 720)",
    "Full Raster (1920 x 1080)",
};
} // namespace

// The host's component search finds the FireWire digitizer beside both PCI subtypes; on a Zel3 it
// opens with eleven inputs (no 486-line, no full-raster rows), the PCI digitizer finds no card.
TEST_F(FireWireVDigZel3Test, FoundBesideThePCIDigitizerWithTheZel3Inputs)
{
    std::vector<OSType> found;
    ComponentDescription any{videoDigitizerComponentType, 0, 0, 0, 0};
    for (Component c = FindNextComponent(nullptr, &any); c; c = FindNextComponent(c, &any))
    {
        ComponentDescription d{};
        ASSERT_EQ(GetComponentInfo(c, &d, nullptr, nullptr, nullptr), noErr);
        found.push_back(d.componentSubType);
    }
    for (OSType subType : {PCIVDig::kLumacSubType, PCIVDig::kOQLSDISubType, FireWireVDig::kSubType})
        EXPECT_NE(std::find(found.begin(), found.end(), subType), found.end()) << std::hex << subType;
    EXPECT_EQ(OrvoFireWireVDigRegister(), Find(FireWireVDig::kSubType)) << "registering again adds nothing";
    ComponentInstance pci = nullptr;
    EXPECT_EQ(OpenAComponent(Find(PCIVDig::kOQLSDISubType), &pci), noHardwareErr) << "no card here";

    Zorbine::ResourceAccess::Instance()->SetBundleID(UString("com.example.host", UString::kUTF8Encoding));
    OpenDig();
    UString bundle;
    ASSERT_TRUE(Zorbine::ResourceAccess::Instance()->GetBundleID(bundle));
    EXPECT_EQ(bundle, UString("com.orvo.OrvoVideo.components", UString::kUTF8Encoding));
    int16_t last = 0;
    EXPECT_EQ(Call(kVDGetNumberOfInputsSelect, &last), noErr);
    EXPECT_EQ(last, 10);
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(11)), -2202);
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(10)), noErr);
    const int zel4Rows[] = {0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int32_t i = 0; i < 11; i++)
    {
        unsigned char name[256] = {};
        ASSERT_EQ(Call(kVDGetInputNameSelect, i, name), noErr);
        EXPECT_EQ(FromPascal(name), kZel4Names[zel4Rows[i]]) << "input " << i;
        EXPECT_STREQ(gZel3Inputs[i].name, kZel4Names[zel4Rows[i]]);
    }
    unsigned char name[256] = {};
    EXPECT_EQ(Call(kVDGetInputNameSelect, int32_t(11), name), -2202);

    // With the interface gone the component does not open.
    EXPECT_EQ(CloseComponent(fInstance), noErr);
    fInstance = nullptr;
    fConfig = VideoConfigPtr();
    fHarness.reset();
    ComponentInstance absent = nullptr;
    EXPECT_EQ(OpenAComponent(Find(FireWireVDig::kSubType), &absent), -200);
    EXPECT_EQ(absent, nullptr);
}

// A Zel4's fifteen inputs by name, its input source as the host's input format, and the nine
// compression types the digitizer lists.
TEST_F(FireWireVDigTest, Zel4InputsFormatsAndCompressionTypes)
{
    OpenDig();
    int16_t last = 0;
    EXPECT_EQ(Call(kVDGetNumberOfInputsSelect, &last), noErr);
    EXPECT_EQ(last, 14);
    for (int32_t i = 0; i < 15; i++)
    {
        unsigned char name[256] = {};
        ASSERT_EQ(Call(kVDGetInputNameSelect, i, name), noErr);
        EXPECT_EQ(FromPascal(name), kZel4Names[i]) << "input " << i;
    }
    VideoConfigPtr config = DigConfig();
    ASSERT_TRUE(config);
    // SD composite, S-Video, YPbPr, RGB, SDI; HD YPbPr, RGB, SDI.
    const int16_t expected[] = {0, 1, 4, 2, 7, 4, 2, 7};
    for (unsigned long source = 0; source < std::size(expected); source++)
    {
        SCOPED_TRACE("source " + std::to_string(source));
        config->SetInputSource(source, VideoConfig::kCacheOnly);
        int16_t format = -1;
        EXPECT_EQ(Call(kVDGetInputFormatSelect, int16_t(14), &format), noErr);
        EXPECT_EQ(format, expected[source]);
    }

    Handle h = NewHandle(0);
    auto list = reinterpret_cast<VDCompressionListHandle>(h);
    ASSERT_EQ(Call(kVDGetCompressionTypesSelect, list), noErr);
    ASSERT_EQ(GetHandleSize(h), Size(9 * sizeof(VDCompressionList)));
    const std::pair<OSType, const char*> types[] = {
        {Code("2vuy"), "Uncompressed 8-bit"},
        {Code("v210"), "Uncompressed 10-bit"},
        {Code("dvc "), "DVCPRO"},
        {Code("dv5n"), "DVCPRO50"},
        {Code("dvpp"), "DVCPRO"},
        {Code("dv5p"), "DVCPRO50"},
        {Code("dvhp"), "DVCPRO HD 720p60"},
        {Code("dvh6"), "DVCPRO HD 1080i60"},
        {Code("dvh5"), "DVCPRO HD 1080i50"},
    };
    for (size_t i = 0; i < std::size(types); i++)
    {
        SCOPED_TRACE("entry " + std::to_string(i));
        const VDCompressionList& e = (*list)[i];
        EXPECT_EQ(e.cType, types[i].first);
        EXPECT_EQ(FromPascal(e.typeName), types[i].second);
        EXPECT_EQ(FromPascal(e.name), std::string("Orvo ") + types[i].second);
    }
    DisposeHandle(h);
}

// SetCompression takes the input's format whatever the host asks for: a full-raster input gets
// the hardware format of the interface's bandwidth, the 'v210' capture type and a transcoder for
// its raster; a DV input after it has none.
TEST_F(FireWireVDigTest, FullRasterInputsGetTheBandwidthsFormatAndATranscoder)
{
    OpenDig();
    ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
    FireWireVideoConfig* fw = DigFW();
    ASSERT_NE(fw, nullptr);
    struct Case
    {
        int16_t input;
        unsigned long bandwidth;
        OSType hardware;
        OSType capture;
        int16_t width, height;
        bool transcoder;
        DVCProFormat dvcpro;
    } cases[] = {
        {14, 400, Code("FR10"), Code("v210"), 1920, 1080, true, kDVCPro1080FullRaster},
        {13, 250, Code("FRM0"), Code("v210"), 1280, 720, true, kDVCPro720FullRaster},
        {6, 250, Code("dvc "), Code("dvc "), 720, 480, false, kDVCPro720FullRaster},
        {14, 300, Code("FRL0"), Code("v210"), 1920, 1080, true, kDVCPro1080FullRaster},
        {2, 300, Code("2vuy"), Code("2vuy"), 720, 576, false, kDVCPro720FullRaster},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("input " + std::to_string(c.input) + " at " + std::to_string(c.bandwidth));
        fw->SetFullRasterBandwidth(c.bandwidth, VideoConfig::kCacheOnly);
        ASSERT_EQ(fw->GetFullRasterBandwidth(), c.bandwidth);
        ASSERT_EQ(SetInputAndCompression(c.input), noErr);
        ASSERT_NE(fDig->GetCurrentFormat(), nullptr);
        EXPECT_EQ(fDig->GetCurrentFormat()->QTFormat(), c.hardware);
        const ImageDescription d = Description();
        EXPECT_EQ(d.cType, c.capture);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        const FullRasterTranscoder* t = fDig->GetTranscoder();
        ASSERT_EQ(t != nullptr, c.transcoder);
        if (t)
        {
            EXPECT_EQ(t->GetDVCProFormat(), c.dvcpro);
            EXPECT_EQ(t->GetUncompressedFormat(), kv210);
        }
    }
}

// A host captures 8-bit 486-line video from the Zel4 through the real engine: the frames hold the
// interface's pictures, their times are whole frames of the requested scale from the capture's
// start on the bus's cycle clock, and the interface's timecode is reported by its source (moved one
// frame back when embedded in SDI).
TEST_F(FireWireVDigTest, CapturesTheInterfacesFramesWithCycleTimesAndTimecode)
{
    constexpr uint32_t kFrameBytes = 1440 * 486;
    fHarness->SetNodeStreamFormat(kFrameBytes, 2656, 267);
    OpenDig();
    ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
    ASSERT_EQ(SetInputAndCompression(1), noErr);
    EXPECT_EQ(Description().cType, Code("2vuy"));
    EXPECT_EQ(fDig->GetTranscoder(), nullptr);
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kStatusReady));
    VideoConfigPtr config = DigConfig();
    ASSERT_TRUE(config);
    ASSERT_TRUE(Until([&] { return (config->GetLastStatus() & kStatusReady) == kStatusReady; },
                      "the interface's status at the digitizer"));

    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStarting | vdFlagCaptureIsForRecord)),
              noErr);
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureIsForRecord)), noErr);
    ASSERT_TRUE(Until([&] { return fHarness->NodeStreaming(); }, "the interface's stream"));

    // The interface reads timecode 01:02:03:04.
    fMark = 0x01020303;
    ASSERT_NO_FATAL_FAILURE(WaitHandled());

    std::vector<int64_t> times;
    ASSERT_TRUE(Until(
        [&]
        {
            UInt8 count = 0, similarity = 0;
            Ptr data = nullptr;
            int32_t size = 0;
            TimeRecord time{};
            const ComponentResult r = Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time);
            EXPECT_EQ(r, noErr);
            if (r != noErr)
                return true;
            if (!data)
                return false;
            EXPECT_EQ(size, int32_t(kFrameBytes));
            EXPECT_EQ(time.scale, 2997);
            const auto* p = reinterpret_cast<const uint8_t*>(data);
            const uint32_t number = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            EXPECT_EQ(std::vector<uint8_t>(p, p + size), fHarness->NodeTestPicture(number))
                << "frame " << number;
            times.push_back(WideToInt64(time.value));
            unsigned long word = 0;
            unsigned long long stamp = 0;
            config->GetCaptureTimecode(word, stamp);
            return times.size() >= 5 && word == 0x01020304;
        },
        "five frames and the timecode"));
    ASSERT_GE(times.size(), 5u);
    // The first frame is one frame on from its distance to the start, within a second.
    EXPECT_GE(times[0], 100);
    EXPECT_LT(times[0], 100 + 2997);
    for (size_t i = 1; i < times.size(); i++)
    {
        SCOPED_TRACE("frame " + std::to_string(i));
        const int64_t step = times[i] - times[i - 1];
        EXPECT_GT(step, 0);
        EXPECT_EQ(step % 100, 0) << "whole 29.97 frames";
    }
    // A frame carrying the word.
    ASSERT_TRUE(Until(
        [&]
        {
            UInt8 count = 0, similarity = 0;
            Ptr data = nullptr;
            int32_t size = 0;
            TimeRecord time{};
            Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time);
            if (!data)
                return false;
            TimeRecord at{};
            TimeCodeDef def{};
            TimeCodeTime tc{};
            config->SetTimecodeSource(1, VideoConfig::kCacheOnly);
            EXPECT_EQ(Call(kVDGetTimeCodeSelect, &at, static_cast<void*>(&def), static_cast<void*>(&tc)),
                      noErr);
            return tc.hours == 1 && tc.minutes == 2 && tc.seconds == 3 && tc.frames == 4;
        },
        "a frame with the interface's timecode"));
    struct Case
    {
        unsigned long source;
        TimeCodeTime expected;
    } cases[] = {{1, {1, 2, 3, 4}}, {4, {1, 2, 3, 4}}, {2, {1, 2, 3, 3}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("source " + std::to_string(c.source));
        config->SetTimecodeSource(c.source, VideoConfig::kCacheOnly);
        TimeRecord at{};
        TimeCodeDef def{};
        TimeCodeTime tc{};
        ASSERT_EQ(Call(kVDGetTimeCodeSelect, &at, static_cast<void*>(&def), static_cast<void*>(&tc)), noErr);
        EXPECT_EQ(def.flags, 2);
        EXPECT_EQ(def.fTimeScale, 2997);
        EXPECT_EQ(def.frameDuration, 100);
        EXPECT_EQ(def.numFrames, 30);
        EXPECT_EQ(
            std::vector<int>({tc.hours, tc.minutes, tc.seconds, tc.frames}),
            std::vector<int>({c.expected.hours, c.expected.minutes, c.expected.seconds, c.expected.frames}));
    }
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStopping)), noErr);
    EXPECT_EQ(CloseComponent(fInstance), noErr);
    fInstance = nullptr;
    ASSERT_TRUE(Until([&] { return !fHarness->NodeStreaming(); }, "the interface's stream to stop"));
}

// Full-raster capture on an engine that hands out encoded 720-line frames: the host gets each
// frame decoded to 'v210' in capture order with its time, one frame apart; a change to an
// uncompressed input ends the transcoder and the full-raster frames no longer reach the host.
TEST_F(FireWireVDigTest, FullRasterCaptureIsDecodedInCaptureOrder)
{
    using namespace transcodertest;
    PreferredDevice::SetServiceAdapter(
        [](const VideoService& found)
        { return VideoService(std::make_unique<ServiceWithScriptedEngine>(found.Get())); });
    constexpr uint32_t kV210RowBytes = (kWidth + 47) / 48 * 128;
    std::vector<std::vector<uint8_t>> encoded, expected;
    for (uint8_t y : {40, 120, 200})
    {
        encoded.push_back(EncodedFrame(y));
        std::vector<uint8_t> picture(size_t(kV210RowBytes) * kHeight);
        ChannelDecompressor serial(kDVCPro720FullRaster, kv210);
        serial.Decompress(encoded.back().data(), encoded.back().size(), picture.data(), int(kV210RowBytes),
                          ChannelDecompressor::kFullFrame);
        expected.push_back(std::move(picture));
    }
    ASSERT_NE(expected[0], expected[1]) << "pictures that tell the frames apart";
    constexpr uint32_t kFrames = 24;
    std::vector<std::unique_ptr<CapturedFrame>> frames;
    std::deque<VideoFrame*> queue;
    for (uint32_t n = 0; n < kFrames; n++)
    {
        frames.push_back(std::make_unique<CapturedFrame>(encoded[n % encoded.size()], n));
        queue.push_back(frames.back().get());
    }
    gFullRasterQueue = &queue;
    gFullRasterReturned = 0;

    OpenDig();
    ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
    DigFW()->SetFullRasterBandwidth(250, VideoConfig::kCacheOnly);
    ASSERT_EQ(SetInputAndCompression(13), noErr);
    ASSERT_NE(fDig->GetTranscoder(), nullptr);
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStarting | vdFlagCaptureIsForRecord)),
              noErr);
    std::vector<int64_t> times;
    ASSERT_TRUE(Until(
        [&]
        {
            UInt8 count = 0, similarity = 0;
            Ptr data = nullptr;
            int32_t size = 0;
            TimeRecord time{};
            EXPECT_EQ(Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time), noErr);
            if (data)
            {
                const size_t k = times.size();
                SCOPED_TRACE("picture " + std::to_string(k));
                EXPECT_EQ(count, 1);
                EXPECT_EQ(size, int32_t(kV210RowBytes * kHeight));
                EXPECT_EQ(std::memcmp(data, expected[k % expected.size()].data(), size_t(size)), 0);
                times.push_back(WideToInt64(time.value));
            }
            return times.size() == kFrames || HasFailure();
        },
        "every frame decoded"));
    for (size_t k = 0; k < times.size(); k++)
        EXPECT_EQ(times[k], int64_t(100 * (k + 1))) << "picture " << k;
    EXPECT_EQ(gFullRasterReturned, int(kFrames)) << "each captured frame back with the engine once decoded";

    // An uncompressed input: no transcoder; a full-raster frame is given back undelivered.
    ASSERT_EQ(SetInputAndCompression(1), noErr);
    EXPECT_EQ(fDig->GetTranscoder(), nullptr);
    frames.push_back(std::make_unique<CapturedFrame>(encoded[0], kFrames));
    queue.push_back(frames.back().get());
    UInt8 count = 0, similarity = 0;
    Ptr data = nullptr;
    int32_t size = 0;
    TimeRecord time{};
    EXPECT_EQ(Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time), noErr);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(queue.empty()) << "taken by the plain path";
    EXPECT_EQ(gFullRasterReturned, int(kFrames) + 1);
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStopping)), noErr);
    EXPECT_EQ(CloseComponent(fInstance), noErr);
    fInstance = nullptr;
    gFullRasterQueue = nullptr;
}

namespace
{
// The digitizer's frame-time and timecode arithmetic reached directly, on the Zel4's configuration,
// with stamps the test makes.
struct TimedFireWireVDig : FireWireVDig
{
    using FireWireVDig::GetTimeCodeImpl;
    using FireWireVDig::UpdateTimes;
    // A capture started at the cycle time, at the requested rate with the hardware's frame duration.
    void Begin(uint32_t start, double rate, uint32_t hardwareFrameDuration)
    {
        fCaptureStartTime = start;
        fTimingStarted = false;
        fRequestedRate = rate;
        fFrameDuration = 100;
        fHardwareFrameDuration = hardwareFrameDuration;
        fCaptureFlags = vdFlagCaptureStarting | vdFlagCaptureIsForRecord;
    }
    TimeCodeTime TimeCode(TimeCodeDef* def = nullptr, TimeRecord* at = nullptr)
    {
        TimeCodeTime tc{};
        TimeCodeDef d{};
        TimeRecord t{};
        GetTimeCodeImpl(at ? at : &t, def ? def : &d, &tc);
        return tc;
    }
};

std::vector<int> Fields(const TimeCodeTime& t)
{
    return {t.hours, t.minutes, t.seconds, t.frames};
}
} // namespace

// The interface at 59.94 with the host asking 29.97: frames 133 or 134 cycles apart are half a
// requested frame each; every second one is dropped and the kept ones step one frame, never two at
// one time. A frame the interface had ready before the start counts from the start.
TEST_F(FireWireVDigTest, FrameTimesFromCycleTimesAreThinnedAndCountFromTheStart)
{
    TimedFireWireVDig dig;
    const uint32_t start = orvofw::MakeCycleTime(3, 7990, 100);
    dig.Begin(start, 29.97, 50);
    TimeRecord t{};
    ASSERT_TRUE(dig.UpdateTimes(&t, orvofw::MakeCycleTime(3, 7980, 0), 0, 0)) << "ready before the start";
    EXPECT_EQ(WideToInt64(t.value), 100);
    EXPECT_EQ(t.scale, 2997);
    uint32_t stamp = orvofw::MakeCycleTime(3, 7980, 0);
    std::vector<int64_t> kept;
    int dropped = 0;
    for (int i = 1; i <= 8; i++)
    {
        stamp = orvofw::AddTimestamp(orvofw::MakeCycleTime(0, i % 2 ? 133 : 134, 0), stamp);
        if (dig.UpdateTimes(&t, stamp, 0, 0))
            kept.push_back(WideToInt64(t.value));
        else
            ++dropped;
    }
    EXPECT_EQ(dropped, 4);
    EXPECT_EQ(kept, (std::vector<int64_t>{200, 300, 400, 500}));
}

// The timecode of each source: SDI embedded one frame back (across midnight to the day's last
// frame), LTC and VITC as read, and the deck's (9-pin) moved on by the frames since its stamp, whose
// cycle field 0.6 s after the frame's is 0.4 s before it.
TEST_F(FireWireVDigTest, TimecodeBySource)
{
    struct Case
    {
        const char* name;
        unsigned long source;
        uint32_t word;
        uint32_t timecodeCycles; // after the frame's
        std::vector<int> expected;
        int32_t flags;
    } cases[] = {
        {"SDI embedded", 2, 0x01020304, 0, {1, 2, 3, 3}, 2},
        {"SDI embedded at midnight", 2, 0x00000000, 0, {23, 59, 59, 29}, 2},
        {"SDI embedded at midnight, drop frame", 2, 0x00000040, 0, {23, 59, 59, 29}, 3},
        {"LTC", 1, 0x01020304, 0, {1, 2, 3, 4}, 2},
        {"VITC", 4, 0x01020304, 0, {1, 2, 3, 4}, 2},
        // o = -0.4 s: the timecode time lies 100 + 1199 units before the frame, 12 frames on.
        {"deck, stamped 0.6 s after the frame", 0, 0x01020304, 4800, {1, 2, 3, 16}, 2},
        {"deck, stamped with the frame", 0, 0x01020304, 0, {1, 2, 3, 4}, 2},
    };
    VideoConfigPtr config;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TimedFireWireVDig dig;
        config = DigConfig();
        ASSERT_TRUE(config);
        config->SetTimecodeSource(c.source, VideoConfig::kCacheOnly);
        const uint32_t start = orvofw::MakeCycleTime(1, 1000, 0);
        dig.Begin(start, 29.97, 100);
        const uint32_t frame = orvofw::MakeCycleTime(1, 1267, 0);
        const uint32_t timecodeStamp =
            orvofw::AddTimestamp(orvofw::MakeCycleTime(0, c.timecodeCycles, 0), frame);
        TimeRecord t{};
        ASSERT_TRUE(dig.UpdateTimes(&t, frame, c.word, timecodeStamp));
        TimeCodeDef def{};
        TimeRecord at{};
        EXPECT_EQ(Fields(dig.TimeCode(&def, &at)), c.expected);
        EXPECT_EQ(def.flags, c.flags);
        EXPECT_EQ(def.frameDuration, 100);
        EXPECT_EQ(WideToInt64(at.value), WideToInt64(t.value)) << "no latency without the engine";
    }
}

// Full-raster 720-line capture from the Zel4 through the real engine at 59.94: the interface streams
// its frames in the hardware format of its bandwidth (250: 'FRM0'), and the host gets them decoded
// to 'v210' by the transcoder, in capture order.
TEST_F(FireWireVDigTest, CapturesTheInterfacesFullRasterFramesDecodedInOrder)
{
    const FireWireVideoFormat hardware(FireWireVideo::kFRM0, 0x08);
    fHarness->SetNodeStreamFormat(uint32_t(hardware.GetMaxBytesPerFrame(kSoftwareIDZel4)),
                                  uint32_t(hardware.GetMaxFWPacketSize(kSoftwareIDZel4, 59.94)),
                                  133); // bus cycles of a 59.94 frame
    OpenDig();
    ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
    ASSERT_EQ(Call(kVDSetFrameRateSelect, Fixed(std::llround(59.94 * 65536))), noErr);
    DigFW()->SetFullRasterBandwidth(250, VideoConfig::kCacheOnly);
    ASSERT_EQ(SetInputAndCompression(13), noErr);
    ASSERT_NE(fDig->GetTranscoder(), nullptr);
    EXPECT_EQ(fDig->GetCurrentFormat()->QTFormat(), FireWireVideo::kFRM0);
    ASSERT_NO_FATAL_FAILURE(DeliverStatus(kStatusReady));
    VideoConfigPtr config = DigConfig();
    ASSERT_TRUE(config);
    ASSERT_TRUE(Until([&] { return (config->GetLastStatus() & kStatusReady) == kStatusReady; },
                      "the interface's status at the digitizer"));
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStarting | vdFlagCaptureIsForRecord)),
              noErr);
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureIsForRecord)), noErr);
    ASSERT_TRUE(Until([&] { return fHarness->NodeStreaming(); }, "the interface's stream"));
    std::vector<int64_t> times;
    ASSERT_TRUE(Until(
        [&]
        {
            UInt8 count = 0, similarity = 0;
            Ptr data = nullptr;
            int32_t size = 0;
            TimeRecord time{};
            EXPECT_EQ(Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time), noErr);
            if (data)
            {
                EXPECT_EQ(count, 1);
                EXPECT_EQ(size, int32_t((1280 + 47) / 48 * 128 * 720)) << "a 'v210' picture of 1280 x 720";
                EXPECT_EQ(time.scale, 5994);
                times.push_back(WideToInt64(time.value));
            }
            return times.size() >= 6;
        },
        "six decoded pictures"));
    for (size_t i = 1; i < times.size(); i++)
    {
        SCOPED_TRACE("picture " + std::to_string(i));
        const int64_t step = times[i] - times[i - 1];
        EXPECT_GT(step, 0) << "in capture order";
        EXPECT_EQ(step % 100, 0) << "whole 59.94 frames";
    }
    ASSERT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStopping)), noErr);
    EXPECT_EQ(CloseComponent(fInstance), noErr);
    fInstance = nullptr;
    ASSERT_TRUE(Until([&] { return !fHarness->NodeStreaming(); }, "the interface's stream to stop"));
}
} // namespace fwvdigtest
