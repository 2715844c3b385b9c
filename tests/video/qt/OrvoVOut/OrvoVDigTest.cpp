// The video digitizer base as a host meets it: a test digitizer registered as a component in the
// media framework's registry and called through selectors, on a scripted card of the kernel in this
// process whose service is given a test engine with a capture mode that hands out queued frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../lib/VideoTestConfig.h"
#include "OrvoVOut/OrvoVDig.h"
#include "OrvoVOut/PCIVDig.h"
#include "QuickTime/Components.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceImpls.h"
#include "CoreAudio/HostTime.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace orvovdigtest
{
namespace
{
using SimVideoConfig::Device;

// Bit 1 corresponds to the model number 1 that SetUp gives the scripted card. A test that plugs
// another model needs a matching mask in TestVDig.
constexpr uint64_t kLumacMask = uint64_t(1) << 1;
// The four characters sit in the integer with the first in the high byte, so 0x32 0x76 0x75 0x79
// reads '2vuy'. kv210 is laid out the same way.
constexpr OSType k2vuy = 0x32767579;
constexpr OSType kv210 = 0x76323130;

// Packs a four-character literal into an OSType, first character highest: Code("vdig") is
// 0x76646967. The array parameter of five takes four characters and the terminator, so a literal
// of another length does not compile.
constexpr OSType Code(const char (&c)[5])
{
    // Each character goes through uint8_t first. Where char is signed, one above 0x7F would
    // otherwise extend its sign over the bytes beside it.
    return OSType(uint8_t(c[0])) << 24 | OSType(uint8_t(c[1])) << 16 | OSType(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

// ---- the test device: formats, frames, a capture mode, an engine and its audio side

struct TestFormat : VideoFormatImpl
{
    // The default flags of 4 are those of the 486-line raster in OfFlags. Equals compares flags
    // too, so a frame queued with the default matches a 486-line format the service made from
    // flags 4.
    TestFormat(unsigned long fourCC, unsigned long w, unsigned long h, unsigned long flags = 4)
        : fourCC(fourCC), w(w), h(h), flags(flags)
    {
    }
    // The raster that the video library's flags name.
    static TestFormat* OfFlags(unsigned long fourCC, unsigned long flags)
    {
        // The tests look at single bits, so combined values work: 0x110, 0x210 and 0x310 all
        // contain 0x10 and give 1920 by 1080, while the whole value is kept in the format for
        // Equals.
        if (flags & 0x10)
            return new TestFormat(fourCC, 1920, 1080, flags);
        if (flags & 0x08)
            return new TestFormat(fourCC, 1280, 720, flags);
        if (flags & 0x02)
            return new TestFormat(fourCC, 720, 576, flags);
        // What is left is the 720-wide NTSC pair: 0x24 has the 0x20 bit and gives 480 lines, 0x04
        // lacks it and gives 486.
        return new TestFormat(fourCC, 720, flags & 0x20 ? 480 : 486, flags);
    }
    unsigned long fourCC, w, h, flags;
    VideoFormatImpl* Copy() const override { return new TestFormat(fourCC, w, h, flags); }
    VideoFormatImpl* CopyHardwareFormat(VideoConfigPtr) const override { return Copy(); }
    bool IsValid() const override { return true; }
    unsigned long QTFormat() const override { return fourCC; }
    // Only the 480- and 486-line rasters lie below 576. The 720- and 1080-line ones count as not
    // NTSC whatever their frame rate.
    bool IsNTSC() const override { return h < 576; }
    bool Equals(const VideoFormatImpl* other) const override
    {
        // The cast gives null both for a null argument and for a format of another class, so
        // either compares unequal instead of being dereferenced.
        auto* o = dynamic_cast<const TestFormat*>(other);
        return o && o->fourCC == fourCC && o->w == w && o->h == h && o->flags == flags;
    }
    // Two bytes a pixel for either codec type, so a 720 by 486 frame is 699840 bytes. A 'v210'
    // frame here therefore has the same size as a '2vuy' one and differs from it by its type
    // alone.
    unsigned long BytesPerFrame() const override { return w * h * 2; }
    unsigned long GetMaxBytesPerFrame(unsigned long) const override { return BytesPerFrame(); }
    unsigned long Width() const override { return w; }
    unsigned long Height() const override { return h; }
    UString Name() const override { return UString(); }
    unsigned long GetFlags() const override { return flags; }
    // True for 480 and 486 lines by height, and for other rasters only with the 0x40 bit: flags
    // 0x42 give 576 lines, lower field first, while 0x02 gives the same raster with the upper
    // field first.
    bool IsBottomFieldFirst() const override { return h < 576 || (flags & 0x40); }
    unsigned long GetNumPossibleFrameRates() const override { return 0; }
    double GetNthPossibleFrameRate(unsigned long) const override { return 0; }
};

// A frame that owns its pixels, every byte set to one fill value so that a test can recognise the
// copy it receives.
struct TestFrame : VideoFrame
{
    TestFrame(const VideoFormat& f, uint8_t fill) : VideoFrame(f), bytes(f.BytesPerFrame(), fill)
    {
        // The base's pointers refer to the vector's storage, so the vector must not be resized
        // after construction. They become invalid when the frame is deleted.
        fPictureData = fBufferStart = bytes.data();
    }
    void ReadFromBuffer(void*, unsigned long, int) override {}
    std::vector<uint8_t> bytes;
};

// What the test device was told and what it will answer, shared by the fixture and the engine. The
// tests script the lower fields before a call and read the logs after it.
struct Record
{
    std::vector<unsigned long> flags;      // SetFlags
    std::vector<unsigned long> startFlags; // Start
    int stops = 0;
    int returned = 0; // frames given back
    // Makes the next starts of the capture mode fail. The start flags are logged all the same.
    bool refuseStart = false;
    double rate = 29.97;
    // A queued frame belongs to this queue until GetFrame hands it out. Those still here when the
    // capture mode is destroyed are deleted by its destructor.
    std::deque<std::pair<TestFrame*, uint32_t>> queue; // frames and their waiting count
    std::vector<std::vector<uint8_t>> patterns;        // A/V sync patterns handed to the audio side
    bool audioValid = false;
};
// Points at the running fixture's record. The engine objects are created deep inside the digitizer
// and have no other way to reach it, so it must stay set until they are gone.
Record* gRecord = nullptr;

// The capture side of the engine: it logs what the digitizer tells it and serves frames from the
// record's queue in order. Only its active state lives here, so a new mode begins inactive while
// the logs go on.
struct TestCaptureMode : VideoMode
{
    explicit TestCaptureMode(VideoIsoc& isoc) : VideoMode(isoc) {}
    // Goes through gRecord, so the mode has to be destroyed before TearDown clears that pointer.
    ~TestCaptureMode() override
    {
        for (auto& [frame, waiting] : gRecord->queue)
            delete frame;
        gRecord->queue.clear();
    }
    void SetFormat(const VideoFormat&, double) override {}
    // A fixed answer, as SetFormat keeps nothing. It returns 720 by 486 '2vuy' whatever format was
    // set.
    VideoFormat GetFormat() override { return VideoFormat(new TestFormat(k2vuy, 720, 486)); }
    double GetFrameRate() override { return gRecord->rate; }
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 0; }
    // Logs the flags before deciding, so a refused start shows in startFlags too. The result and
    // the active state agree: both are false when refuseStart is set.
    bool Start(VideoIsoc::StartFlags flags) override
    {
        gRecord->startFlags.push_back(flags);
        active = !gRecord->refuseStart;
        return active;
    }
    void Stop() override
    {
        ++gRecord->stops;
        active = false;
    }
    bool WantsRestart() override { return false; }
    bool IsActive() override { return active; }
    void SetFlags(unsigned long f) override { gRecord->flags.push_back(f); }
    // The last flags told, or 0 before any were, since back() on an empty vector is undefined.
    unsigned long GetFlags() override { return gRecord->flags.empty() ? 0 : gRecord->flags.back(); }
    unsigned long FramesQueued() override { return gRecord->queue.size(); }
    // Takes the oldest frame off the queue and wraps it with its waiting count. An empty queue
    // gives null, which the digitizer turns into a result of 0 with no data.
    std::unique_ptr<AutoFrame> GetFrame() override
    {
        if (gRecord->queue.empty())
            return nullptr;
        // The pair is copied here, not bound by reference, so frame and waiting remain valid after
        // the queue drops its entry.
        auto [frame, waiting] = gRecord->queue.front();
        gRecord->queue.pop_front();
        auto out = std::make_unique<AutoFrame>(this, frame);
        out->framesWaiting = waiting;
        return out;
    }
    bool ModeIsCapture() override { return true; }
    void Activate() override {}
    void Deactivate() override {}
    // The end of a frame's life: it is counted and deleted, so nothing may use its pixels
    // afterwards. The tests read the count to see that delivered, refused and dropped frames all
    // come back.
    bool ReleaseFrame(VideoFrame* frame, bool) override
    {
        ++gRecord->returned;
        delete frame;
        return true;
    }
    bool active = false;
};

// The audio side of the engine. It keeps copies of the patterns it is handed and takes its
// validity from the record at each call, so a test can switch it on during a capture.
struct PatternAudio : OrvoVideoCoreAudioDevice
{
    explicit PatternAudio(VideoConfigPtr c) : OrvoVideoCoreAudioDevice(c) {}
    void InsertAVSyncPattern(CFDataRef pattern) override
    {
        // The bytes are copied into the record, because the test reads them after the call, when
        // the CFData may be gone.
        const UInt8* p = CFDataGetBytePtr(pattern);
        gRecord->patterns.emplace_back(p, p + CFDataGetLength(pattern));
    }
    void SetVideoClientAudioTask(bool) override {}
    bool IsValid() override { return gRecord->audioValid; }
    // Ends in one character outside ASCII, to show how the digitizer converts the name to a Pascal
    // string.
    CFStringRef GetName() override { return CFSTR("Card Audio \u00e9"); }
    CFStringRef GetUIDStr() override { return CFSTR("card-audio-1"); }
};

// An engine without hardware: acquiring and starting simply succeed. Its audio side is attached on
// construction, so audio can be asked for only once an engine exists.
struct TestIsoc : VideoIsoc
{
    TestIsoc(VideoConfigPtr c, unsigned long priority) : VideoIsoc(c, priority)
    {
        SetAudioDevice(new PatternAudio(c));
    }
    bool AcquireHW() override
    {
        // The base must be told of the acquisition. Returning true alone would leave its own
        // acquired state unset.
        SetHWAcquired(true);
        return true;
    }
    bool StartIsoc(StartFlags) override { return true; }
    void StopIsoc() override {}
    // Stamps are taken to be host times already, so the number a test queues is the number the
    // digitizer works with.
    unsigned long long TimestampToHostTime(unsigned long long t) override { return t; }
};

// The service's factory for test objects: the configuration, engine, capture mode and formats the
// digitizer asks for are all made here, so the digitizer's own code runs unchanged above them.
struct TestServiceImpl : PCIVideoServiceImpl
{
    explicit TestServiceImpl(io_service_t s) : PCIVideoServiceImpl(s) {}
    // Copies must be of this class. A copy made as the base class would go back to creating the
    // ordinary objects.
    VideoServiceImpl* Copy() const override { return new TestServiceImpl(Get()); }
    VideoConfigPtr CreateVideoConfig(const VideoService& s) const override
    {
        return new VideoTestConfig(s, true);
    }
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr c, unsigned long priority) const override
    {
        return new TestIsoc(c, priority);
    }
    VideoMode* CreateCaptureMode(VideoIsoc& isoc) const override { return new TestCaptureMode(isoc); }
    VideoFormatImpl* CreateVideoFormatImpl(unsigned long fourCC, VideoFormat::Flags flags) const override
    {
        // The raster comes from the flags alone, which is how an input's flags turn into the width
        // and height the tests expect.
        return TestFormat::OfFlags(fourCC, flags);
    }
};

// ---- the test digitizer

int gInputs = 2;
// Switches and a counter for TestVDig, kept outside it because the component's entry point creates
// the digitizer and the test needs to set them whatever instance is open.
struct Calls
{
    int setupHardware = 0;
    bool dropFrames = false;
    bool throwLong = false;
    bool throwOther = false;
};
Calls* gCalls = nullptr;

// A minimal device kind on the digitizer base. Most overrides only succeed, so the results the
// tests see come from the base. SetupHardware and UpdateTimes are the two whose behaviour the
// tests switch.
struct TestVDig : OrvoVDig
{
    TestVDig() : OrvoVDig(kLumacMask)
    {
        // Read once, at construction, so a test must set gInputs before Open. Zero inputs play an
        // absent device, for which the open fails.
        fInputCount = int16_t(gInputs);
        fSourceWidth = 720;
        fSourceHeight = 486;
        fCaptureFourCC = k2vuy;
    }
    // Offset by 10 so that the answer differs from the input number: input 3 gives 13, which
    // cannot be mistaken for the input echoed back.
    void GetInputFormatImpl(int16_t input, int16_t* format) override { *format = int16_t(input + 10); }
    ComponentResult SetCompressionImpl(OSType, const Rect*) override { return noErr; }
    ComponentResult GetCompressionTypesImpl(VDCompressionListHandle) override { return noErr; }
    ComponentResult GetTimeCodeImpl(TimeRecord*, void*, void*) override { return noErr; }
    ComponentResult GetInputNameImpl(int32_t, unsigned char* name) override
    {
        // A Pascal string: the length byte 3 and three characters, four bytes in all and no
        // terminator.
        std::memcpy(name, "\003SDI", 4);
        return noErr;
    }
    // Counts before it throws, so a failed attempt is counted as well.
    void SetupHardware() override
    {
        ++gCalls->setupHardware;
        // The type matters: a long is passed on as the selector's result, while an exception of
        // another type is turned into a general error.
        if (gCalls->throwLong)
            throw long(-36);
        if (gCalls->throwOther)
            throw std::runtime_error("not an error code");
    }
    // Returns whether the frame is kept; false makes the base deliver no data for it. A kept
    // frame's time is its own stamp, unscaled, so a test finds the queued number again in the
    // record.
    bool UpdateTimes(TimeRecord* time, uint64_t frameTime, uint32_t, uint64_t) override
    {
        if (gCalls->dropFrames)
            return false;
        time->value = Int64ToWide(int64_t(frameTime));
        time->scale = TimeScaleForRate(fRequestedRate);
        time->base = fTimeBase;
        return true;
    }
    ComponentResult TranscodedCompressDone(UInt8*, Ptr*, int32_t*, UInt8*, TimeRecord*) override
    {
        return noErr;
    }
    uint64_t GetCurrentTime() override { return 1234; }

    // For the test to shape the digitizer as a device kind would.
    void Shape(OSType fourCC, uint32_t width, uint32_t height)
    {
        fCaptureFourCC = fourCC;
        fSourceWidth = width;
        fSourceHeight = height;
        // A description built for the former format would be stale. Dropping it makes the next
        // request build one from the new fields, and the null keeps the old handle from being
        // disposed of twice.
        if (fImageDesc)
        {
            DisposeHandle(reinterpret_cast<Handle>(fImageDesc));
            fImageDesc = nullptr;
        }
    }
};

// Sets up a card, a registered digitizer and the shared record for each test, but leaves opening
// to the test, because several of them change gInputs first. The record and the switches are
// members, so each test starts with fresh ones.
class OrvoVDigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gRecord = &fRecord;
        gCalls = &fCalls;
        // A global that some tests change, so it is put back to 2 here; otherwise a test's result
        // would depend on which ran before it.
        gInputs = 2;
        // Has to be in place before a digitizer opens, since it replaces each service found by a
        // TestServiceImpl on the same handle. That is what leads the digitizer to the test engine.
        PreferredDevice::SetServiceAdapter(
            [](const VideoService& found)
            { return VideoService(std::make_unique<TestServiceImpl>(found.Get())); });
        SimVideoConfig::Profile p;
        p.kind = SimVideoConfig::Kind::kPCI;
        // Model 1 goes with bit 1 of kLumacMask.
        p.model = 1;
        fDevice = Device::Plug(p);
        ASSERT_TRUE(fDevice);
        ComponentDescription d{Code("vdig"), Code("test"), Code("KeyG"), 0, 0};
        fComponent = RegisterComponent(&d, &OrvoVDig::Entry<TestVDig>, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(fComponent, nullptr);
    }
    void TearDown() override
    {
        // Null when the test never opened an instance, when the open failed, or when a derived
        // fixture has closed it already.
        if (fInstance)
        {
            EXPECT_EQ(CloseComponent(fInstance), noErr);
        }
        if (fComponent)
            UnregisterComponent(fComponent);
        // The devices are released while gRecord is still set, since the capture mode's destructor
        // reads it. Clearing the globals earlier would make that destructor follow a null pointer.
        PreferredDevice::fgDevices.clear();
        PreferredDevice::SetServiceAdapter(nullptr);
        fDevice.reset();
        gRecord = nullptr;
        gCalls = nullptr;
    }
    void Open()
    {
        ASSERT_EQ(OpenAComponent(fComponent, &fInstance), noErr);
        // The storage holds a pointer to the base class, so it is read as that first and only then
        // cast down. Going straight to TestVDig would be right only if both began at the same
        // address.
        fDig = static_cast<TestVDig*>(reinterpret_cast<OrvoVDig*>(GetComponentInstanceStorage(fInstance)));
        ASSERT_NE(fDig, nullptr);
    }
    // The argument types are deduced and passed on as they are, which is why callers write
    // int16_t(0) or uint8_t(1): a bare literal would travel as an int.
    template <class... A> ComponentResult Call(SInt16 selector, A... args)
    {
        return CallComponentSelector(fInstance, selector, args...);
    }
    // Queues a frame of a format for the capture mode.
    void Queue(OSType fourCC, uint32_t w, uint32_t h, uint8_t fill, uint32_t waiting, uint64_t time,
               uint32_t timecode = 0, uint64_t timecodeTime = 0)
    {
        // The format gets the default flags of 4, so only 720 by 486 frames can match a 486-line
        // current format in every field.
        auto* f = new TestFrame(VideoFormat(new TestFormat(fourCC, w, h)), fill);
        f->fHostTime = time;
        f->fTimecode = timecode;
        f->fTimecodeTimestamp = timecodeTime;
        fRecord.queue.emplace_back(f, waiting);
    }
    // Starts for record unless told otherwise. The test's own result depends on it, so callers
    // assert on what it returns.
    ComponentResult Start(uint32_t flags = vdFlagCaptureStarting | vdFlagCaptureIsForRecord)
    {
        return Call(kVDCaptureStateChangingSelect, flags);
    }

    Record fRecord;
    Calls fCalls;
    std::unique_ptr<Device> fDevice;
    Component fComponent = nullptr;
    ComponentInstance fInstance = nullptr;
    // Set by Open for tests that call Shape. It stays null in the PCI fixture, which opens another
    // component.
    TestVDig* fDig = nullptr;
};

TEST_F(OrvoVDigTest, TheSelectorTableAnswersItsRowsAndRefusesTheRest)
{
    Open();
    // The four negative entries are the standard component requests: version, can-do, close and
    // open.
    const SInt16 rows[] = {-4, -3, -2, -1, 1,  2,  3,  4,  5,  25, 26, 59, 60, 61, 62, 63, 64, 68, 69, 70,
                           71, 72, 73, 74, 75, 76, 77, 78, 79, 81, 84, 85, 88, 91, 92, 94, 95, 96, 97, 99};
    // Runs two past either end of the list, to show that the table's bounds hold as well as its
    // gaps.
    for (SInt16 s = -6; s <= 101; s++)
    {
        SCOPED_TRACE("selector " + std::to_string(s));
        const bool row = std::find(std::begin(rows), std::end(rows), s) != std::end(rows);
        EXPECT_EQ(CallComponentCanDo(fInstance, s), row ? 1 : 0);
        if (!row)
        {
            // Only refused selectors are called here. One that the table serves would look for
            // arguments that this call does not pass.
            EXPECT_EQ(Call(s), badComponentSelector);
        }
    }
    EXPECT_EQ(CallComponentCanDo(fInstance, 563), 0) << "served by the entry point, not the table";
    EXPECT_EQ(GetComponentVersion(fInstance), 0x00020001);
    ComponentParameters open{};
    open.what = kComponentOpenSelect;
    // Calls the table directly, past the entry point that normally handles an open, so this
    // reaches the routine the table lists for it.
    EXPECT_EQ(OrvoVDig::ComponentDispatch(&open, GetComponentInstanceStorage(fInstance)), codecErr)
        << "the table's own open routine";
    // These three are in the table, so the can-do query above answers 1 for them, yet calling them
    // reports that they are not implemented.
    for (SInt16 s : {59, 64, 94})
        EXPECT_EQ(Call(s), digiUnimpErr) << "selector " << s;
}

TEST_F(OrvoVDigTest, AnAbsentDeviceFailsTheOpen)
{
    gInputs = 0;
    ComponentInstance instance = nullptr;
    EXPECT_EQ(OpenAComponent(fComponent, &instance), noHardwareErr);
    // A failed open must leave no instance behind. The fixture's own fInstance is not involved, so
    // TearDown has nothing to close.
    EXPECT_EQ(instance, nullptr);
}

TEST_F(OrvoVDigTest, RectanglesWithinTheRaster)
{
    Open();
    Rect r{};
    EXPECT_EQ(Call(kVDGetMaxSrcRectSelect, int16_t(0), &r), noErr);
    EXPECT_TRUE(r.top == 0 && r.left == 0 && r.bottom == 486 && r.right == 720);
    EXPECT_EQ(Call(kVDGetMaxSrcRectSelect, int16_t(0), static_cast<Rect*>(nullptr)), qtParamErr);
    struct Case
    {
        const char* name;
        // Rect fields run top, left, bottom, right, so {0, 0, 486, 721} is 486 lines of 721
        // pixels, one too wide.
        Rect rect;
        ComponentResult result;
    } cases[] = {
        {"the whole raster", {0, 0, 486, 720}, noErr},
        {"a part", {10, 20, 100, 200}, noErr},
        {"one pixel beyond on the right", {0, 0, 486, 721}, qtParamErr},
        {"one pixel beyond at the bottom", {0, 0, 487, 720}, qtParamErr},
        {"above the raster", {-1, 0, 10, 10}, qtParamErr},
        {"empty", {5, 5, 5, 10}, qtParamErr},
    };
    Rect kept{10, 20, 100, 200};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A known rectangle is put in place before every case, so a refused one can be seen to
        // leave the earlier setting alone.
        ASSERT_EQ(Call(kVDSetDigitizerRectSelect, &kept), noErr);
        EXPECT_EQ(Call(kVDSetDigitizerRectSelect, &c.rect), c.result);
        Rect got{};
        EXPECT_EQ(Call(kVDGetDigitizerRectSelect, &got), noErr);
        const Rect& expected = c.result == noErr ? c.rect : kept;
        EXPECT_TRUE(got.top == expected.top && got.left == expected.left && got.bottom == expected.bottom &&
                    got.right == expected.right);
    }
    EXPECT_EQ(Call(kVDSetDigitizerRectSelect, static_cast<const Rect*>(nullptr)), qtParamErr);
    DigitizerInfo info{};
    EXPECT_EQ(Call(kVDGetDigitizerInfoSelect, &info), noErr);
    // Both low bits are set here, for the two standards the device can take. The current flags
    // carry only one of them: 0x1F81 or 0x1F82.
    EXPECT_EQ(info.inputCapabilityFlags, 0x1F83);
    // The flags field is signed and its top bit is set, so it is compared as unsigned to match the
    // literal.
    EXPECT_EQ(uint32_t(info.outputCapabilityFlags), 0x98000020u);
    EXPECT_EQ(info.maxDestWidth, 720);
    EXPECT_EQ(info.minDestHeight, 486);
}

TEST_F(OrvoVDigTest, InputsAndTheirChanges)
{
    gInputs = 15;
    Open();
    int16_t n = 0;
    EXPECT_EQ(Call(kVDGetNumberOfInputsSelect, &n), noErr);
    // The answer is the highest input number, not the count: 15 inputs are numbered 0 to 14, and
    // 15 is the first one refused below.
    EXPECT_EQ(n, 14);
    int16_t format = 0;
    EXPECT_EQ(Call(kVDGetInputFormatSelect, int16_t(3), &format), noErr);
    EXPECT_EQ(format, 13);
    EXPECT_EQ(Call(kVDGetInputFormatSelect, int16_t(15), &format), qtParamErr);
    // Taken after opening, as the check is on the difference and not on how often the hardware was
    // set up before.
    const int before = fCalls.setupHardware;
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(15)), qtParamErr);
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(0)), noErr);
    EXPECT_EQ(fCalls.setupHardware, before) << "the same input changes nothing";
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(4)), noErr);
    EXPECT_EQ(fCalls.setupHardware, before + 1);
    int16_t input = 0;
    EXPECT_EQ(Call(kVDGetInputSelect, &input), noErr);
    EXPECT_EQ(input, 4);
}

// The requested rate: below 23 the device's own (the test configuration's 25), a change under 0.02
// ignored; the current flags and the preferred time scale follow it.
TEST_F(OrvoVDigTest, FrameRatesFlagsAndTimeScales)
{
    // The cases form a sequence: each is judged against the rate the one before it left, so their
    // order cannot be changed freely.
    Open();
    struct Case
    {
        const char* name;
        double rate;
        bool setup; // SetupHardware ran
        int32_t flags;
        // Units per second that make a frame a whole number: 29.97 gives 2997 with 100 a frame,
        // while 23.976 needs three decimals and gives 23976 with 1000 a frame.
        TimeScale scale;
    } cases[] = {
        {"29.98 after 29.97: no change", 29.98, false, 0x1F81, 2997},
        {"0: the device's rate", 0, true, 0x1F82, 2500},
        {"50", 50, true, 0x1F82, 5000},
        {"59.94", 59.94, true, 0x1F81, 5994},
        {"23.976", 23.976, true, 0x1F81, 23976},
        {"23.98 after 23.976: no change", 23.98, false, 0x1F81, 23976},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int before = fCalls.setupHardware;
        // Fixed has 16 fraction bits, so 29.97 is sent as 1964114. The rounding error is below
        // 1/65536, far under the 0.02 that counts as a change.
        EXPECT_EQ(Call(kVDSetFrameRateSelect, Fixed(std::llround(c.rate * 65536))), noErr);
        // Asks only whether the hardware was set up at all, so a change that sets it up more than
        // once passes too.
        EXPECT_EQ(fCalls.setupHardware > before, c.setup);
        int32_t in = 0, out = 0;
        EXPECT_EQ(Call(kVDGetCurrentFlagsSelect, &in, &out), noErr);
        EXPECT_EQ(in, c.flags);
        EXPECT_EQ(uint32_t(out), 0x98000020u);
        TimeScale scale = 0;
        EXPECT_EQ(Call(kVDGetPreferredTimeScaleSelect, &scale), noErr);
        EXPECT_EQ(scale, c.scale);
    }
}

// Frames stream once capture starts: compression off answers -2209, no frame answers 0 with a count
// of 0, a frame is copied into the digitizer's buffer with its time, a frame of another format is
// given back undelivered, and a dropped frame leaves the data empty.
TEST_F(OrvoVDigTest, CaptureHandsOutFramesOfTheCurrentFormat)
{
    Open();
    // The outputs start with values no answer below gives, so a field the call fails to clear
    // shows up.
    UInt8 count = 9, similarity = 9;
    Ptr data = reinterpret_cast<Ptr>(1);
    int32_t size = -1;
    TimeRecord time{};
    auto done = [&] { return Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time); };
    EXPECT_EQ(done(), noHardwareErr) << "not owned before a start";

    ASSERT_EQ(Start(), noErr);
    EXPECT_EQ(fRecord.flags, std::vector<unsigned long>{12}) << "record";
    EXPECT_EQ(fRecord.startFlags, std::vector<unsigned long>{3});
    EXPECT_EQ(done(), -2209) << "compression off";
    ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
    EXPECT_EQ(done(), noErr);
    // The stale 9 has been overwritten: a call without a frame still writes its outputs.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(data, nullptr);

    // The waiting count is 0x103, more than the 8-bit output can hold, so only 3 arrives.
    Queue(k2vuy, 720, 486, 0x5A, 0x103, 777);
    EXPECT_EQ(done(), noErr);
    EXPECT_EQ(count, 0x03) << "the low 8 bits of the frames waiting";
    ASSERT_NE(data, nullptr);
    // Asserted, since the last byte is read through size below. The first and last bytes together
    // show that the whole frame was copied.
    ASSERT_EQ(size, 720 * 486 * 2);
    EXPECT_EQ(uint8_t(data[0]), 0x5A);
    EXPECT_EQ(uint8_t(data[size - 1]), 0x5A);
    // The queued stamp comes back unchanged because neither TestIsoc nor TestVDig converts it.
    EXPECT_EQ(WideToInt64(time.value), 777);
    EXPECT_EQ(fRecord.returned, 1) << "the frame is given back once copied";

    // The same raster and, in this test, the same byte size as before, so the type alone makes it
    // a different format.
    Queue(kv210, 720, 486, 0x11, 1, 778);
    EXPECT_EQ(done(), noErr);
    EXPECT_EQ(data, nullptr) << "another format is not delivered";
    EXPECT_EQ(fRecord.returned, 2);

    fCalls.dropFrames = true;
    Queue(k2vuy, 720, 486, 0x22, 2, 779);
    EXPECT_EQ(done(), noErr);
    // The waiting count is still reported for a dropped frame, so a host can tell it from an empty
    // queue, where the count is 0.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(fRecord.returned, 3);

    int32_t ms = -1, bytesPerSecond = 0;
    Fixed fps = 0;
    EXPECT_EQ(Call(kVDGetDataRateSelect, &ms, &fps, &bytesPerSecond), noErr);
    EXPECT_EQ(fps, Fixed(std::llround(29.97 * 65536)));
    // 29.97 times 699840 bytes is 20974204.8, rounded up to 20974205.
    EXPECT_EQ(bytesPerSecond, int32_t(std::ceil(29.97 * 720 * 486 * 2)));

    // Stop: the mode is told and keeps running until the next change stops it.
    EXPECT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStopping)), noErr);
    EXPECT_EQ(fRecord.flags.back(), 10u);
    EXPECT_EQ(fRecord.stops, 0);
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(1)), noErr);
    // The input change comes with no capture wanted, so it stops the mode that the stopping notice
    // left running and does not start it again.
    EXPECT_EQ(fRecord.stops, 1);
}

// A change of input while capturing stops the capture, sets the hardware up and starts again.
TEST_F(OrvoVDigTest, AChangeWhileCapturingRestartsTheCapture)
{
    Open();
    ASSERT_EQ(Start(vdFlagCaptureStarting | vdFlagCaptureIsForPreview), noErr);
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(1)), noErr);
    // 9 is the start for preview, 10 the stop and the second 9 the restart. A start for record
    // would log 12 in place of 9.
    EXPECT_EQ(fRecord.flags, (std::vector<unsigned long>{9, 10, 9}));
    EXPECT_EQ(fRecord.stops, 1);
    EXPECT_EQ(fRecord.startFlags, (std::vector<unsigned long>{3, 3}));

    fRecord.refuseStart = true;
    fCalls.setupHardware = 0;
    // The stopping notice leaves the mode active, so the input change after it is needed to stop
    // it. Only then does the next start reach the mode's Start, which refuses.
    EXPECT_EQ(Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStopping)), noErr);
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(0)), noErr); // stops
    EXPECT_EQ(Start(), -8972) << "a refused start";
}

// The description of the current capture format: the fields, then the extensions of the codec type
// in the order encoded size, colour, pixel aspect, clean aperture.
TEST_F(OrvoVDigTest, ImageDescriptionsAndTheirExtensions)
{
    Open();
    struct Case
    {
        const char* name;
        OSType type;
        uint32_t w, h;
        // 1024 is QuickTime's lossless quality, given for the uncompressed types; 1023, the
        // highest lossy one, is given for the others.
        CodecQ spatial;
        // Payloads are big-endian. The aperture is four fractions, for width, height and the two
        // offsets: 0x1B80 over 10 is 7040/10, or 704 wide, and 0x01E0 over 1 is 480 high. For
        // 'dvh3' the encoded width 0x0780 is 1920, its 1280 pixels stretched by the 3 to 2 aspect.
        std::vector<uint8_t> encw, nclc, pasp, clap;
    } cases[] = {
        {"2vuy 486",
         k2vuy,
         720,
         486,
         1024,
         {0, 0, 2, 0xD0},
         {'n', 'c', 'l', 'c', 0, 6, 0, 1, 0, 6},
         {0, 0, 0, 10, 0, 0, 0, 11},
         {0, 0, 0x1B, 0x80, 0, 0, 0, 10, 0, 0, 1, 0xE0, 0, 0, 0, 1,
          0, 0, 0,    0,    0, 0, 0, 1,  0, 0, 0, 0,    0, 0, 0, 1}},
        {"v210 576",
         kv210,
         720,
         576,
         1024,
         {0, 0, 2, 0xD0},
         {'n', 'c', 'l', 'c', 0, 5, 0, 1, 0, 6},
         {0, 0, 0, 59, 0, 0, 0, 54},
         {0, 0, 0xA2, 0, 0, 0, 0, 59, 0, 0, 2, 0x40, 0, 0, 0, 1,
          0, 0, 0,    0, 0, 0, 0, 1,  0, 0, 0, 0,    0, 0, 0, 1}},
        {"dvh3",
         Code("dvh3"),
         1280,
         1080,
         1023,
         {0, 0, 7, 0x80},
         {'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1},
         {0, 0, 0, 3, 0, 0, 0, 2},
         {0, 0, 0x0E, 0xC0, 0, 0, 0, 3, 0, 0, 4, 0x26, 0, 0, 0, 1,
          0, 0, 0,    0,    0, 0, 0, 1, 0, 0, 0, 0,    0, 0, 0, 1}},
        {"another type", Code("jpeg"), 720, 486, 1023, {}, {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must come before the request, as it discards the description of the previous case.
        fDig->Shape(c.type, c.w, c.h);
        // The handle starts empty and the digitizer grows it to fit. The size check against idSize
        // below covers the extensions too.
        Handle h = NewHandle(0);
        ASSERT_EQ(Call(kVDGetImageDescriptionSelect, reinterpret_cast<ImageDescriptionHandle>(h)), noErr);
        auto desc = reinterpret_cast<ImageDescriptionHandle>(h);
        // Refers into the handle's block, so nothing may resize the handle while d is in use.
        // Reading extensions leaves it alone.
        const ImageDescription& d = **desc;
        EXPECT_EQ(d.cType, c.type);
        EXPECT_EQ(d.version, 2);
        EXPECT_EQ(uint32_t(d.vendor), Code("Orvo"));
        EXPECT_EQ(d.spatialQuality, c.spatial);
        EXPECT_EQ(d.width, int16_t(c.w));
        EXPECT_EQ(d.height, int16_t(c.h));
        // 72 dots per inch in 16.16 fixed point.
        EXPECT_EQ(d.hRes, 0x00480000);
        EXPECT_EQ(d.frameCount, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name + 1), d.name[0]), "Orvo Lumac");
        EXPECT_EQ(d.depth, 24);
        EXPECT_EQ(d.clutID, -1);
        EXPECT_EQ(GetHandleSize(h), d.idSize);
        // Gives an extension's bytes, or an empty vector when there is none, which is what the
        // 'jpeg' case expects for four of them. The handle it receives belongs to the caller and
        // is disposed of after the copy.
        auto payload = [&](const char(&type)[5]) -> std::vector<uint8_t>
        {
            Handle ext = nullptr;
            if (GetImageDescriptionExtension(desc, &ext, long(Code(type)), 1) != noErr)
                return {};
            std::vector<uint8_t> out(*ext, *ext + GetHandleSize(ext));
            DisposeHandle(ext);
            return out;
        };
        // Stays the same for all cases, even those of 576 and 1080 lines, since Shape changes the
        // digitizer's fields and not the current format that decides the field order.
        EXPECT_EQ(payload("fiel"), (std::vector<uint8_t>{2, 14}))
            << "interlaced, the current format bottom first";
        EXPECT_EQ(payload("encw"), c.encw);
        EXPECT_EQ(payload("nclc"), c.nclc);
        EXPECT_EQ(payload("pasp"), c.pasp);
        EXPECT_EQ(payload("clap"), c.clap);
        DisposeHandle(h);
    }
}

TEST_F(OrvoVDigTest, CompressionTimeQualities)
{
    Open();
    struct Case
    {
        OSType type;
        ComponentResult result;
        CodecQ spatial;
    } cases[] = {{k2vuy, noErr, 1024},       {kv210, noErr, 1024},       {Code("dvc "), noErr, 768},
                 {Code("dvhp"), noErr, 768}, {Code("dvh6"), noErr, 768}, {Code("jpeg"), -8961, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // Zero to begin with, so the refused 'jpeg' case also shows that a failure leaves no
        // quality behind.
        CodecQ spatial = 0, temporal = 9;
        uint32_t t = 9;
        EXPECT_EQ(Call(kVDGetCompressionTimeSelect, c.type, int16_t(24), static_cast<Rect*>(nullptr),
                       &spatial, &temporal, &t),
                  c.result);
        EXPECT_EQ(spatial, c.spatial);
    }
    // The type is examined only to give a spatial quality, so an unknown one succeeds when that
    // pointer is null.
    EXPECT_EQ(Call(kVDGetCompressionTimeSelect, Code("jpeg"), int16_t(24), static_cast<Rect*>(nullptr),
                   static_cast<CodecQ*>(nullptr), static_cast<CodecQ*>(nullptr),
                   static_cast<uint32_t*>(nullptr)),
              noErr)
        << "no spatial quality asked for";
}

// The private selector hands the pattern to the audio side only while the digitizer owns the
// device, and refuses a count without words behind it or beyond the bound.
TEST_F(OrvoVDigTest, AVSyncPatternsAreBoundedAndNeedTheDevice)
{
    Open();
    const uint32_t words[3] = {0x01020304, 5, 6};
    // Without the device the call still answers noErr. Only the empty record shows that the
    // pattern went nowhere.
    EXPECT_EQ(Call(OrvoVDig::kBeginInsertingAVSyncPatternSelect, uint32_t(3), words), noErr);
    EXPECT_TRUE(fRecord.patterns.empty()) << "not owned";
    ASSERT_EQ(Start(), noErr);
    EXPECT_EQ(Call(OrvoVDig::kBeginInsertingAVSyncPatternSelect, uint32_t(3), words), noErr);
    ASSERT_EQ(fRecord.patterns.size(), 1u);
    // Three 32-bit words make 12 bytes, so the count is in words while the CFData length is in
    // bytes.
    EXPECT_EQ(fRecord.patterns[0].size(), 12u);
    EXPECT_EQ(std::memcmp(fRecord.patterns[0].data(), words, 12), 0);
    // Four times this count does not fit in 32 bits, and only three words stand behind the
    // pointer, so it has to be refused before anything is read.
    EXPECT_EQ(Call(OrvoVDig::kBeginInsertingAVSyncPatternSelect, uint32_t(0xFFFFFFFF), words), paramErr);
    EXPECT_EQ(
        Call(OrvoVDig::kBeginInsertingAVSyncPatternSelect, uint32_t(3), static_cast<uint32_t*>(nullptr)),
        paramErr);
    EXPECT_EQ(fRecord.patterns.size(), 1u);
}

// The device's audio side by name and unique id, only when it is valid.
TEST_F(OrvoVDigTest, TheAudioSideByNameAndUniqueID)
{
    Open();
    unsigned char name[256] = {};
    CFStringRef uid = nullptr;
    EXPECT_EQ(Call(kVDGetSoundInputDriverSelect, name), codecConditionErr) << "no engine yet";
    ASSERT_EQ(Start(), noErr);
    EXPECT_EQ(Call(kVDGetSoundInputDriverSelect, name), codecConditionErr) << "not valid";
    EXPECT_EQ(Call(kVDCopyPreferredAudioDeviceSelect, &uid), codecConditionErr);
    // Takes effect without a restart, because the audio side reads the record at each query.
    fRecord.audioValid = true;
    EXPECT_EQ(Call(kVDGetSoundInputDriverSelect, name), noErr);
    // The length byte gives 12 characters. The second space at the end is the replaced one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "Card Audio  ")
        << "a character outside ASCII as a space";
    EXPECT_EQ(Call(kVDCopyPreferredAudioDeviceSelect, static_cast<CFStringRef*>(nullptr)), codecConditionErr);
    ASSERT_EQ(Call(kVDCopyPreferredAudioDeviceSelect, &uid), noErr);
    EXPECT_TRUE(CFEqual(uid, CFSTR("card-audio-1")));
    // The selector returns a reference that the caller owns, as its Copy name implies in Core
    // Foundation.
    CFRelease(uid);
}

// An error code thrown by a device kind is the selector's result; anything else answers -50.
TEST_F(OrvoVDigTest, ExceptionsBecomeResults)
{
    Open();
    // Set only after Open, so that the setup done while opening is not affected.
    fCalls.throwLong = true;
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(1)), -36);
    fCalls.throwLong = false;
    fCalls.throwOther = true;
    // Asking for input 0 reaches SetupHardware only if it is a change, so this also shows that the
    // failed call before it left input 1 selected.
    EXPECT_EQ(Call(kVDSetInputSelect, int16_t(0)), paramErr);
}

// ---- the PCI cards' digitizer, on the scripted card (a Lumac) with the test engine

class PCIVDigTest : public OrvoVDigTest
{
protected:
    void SetUp() override
    {
        OrvoVDigTest::SetUp();
        // Registers both subtypes but returns only the second, so the first has to be looked up
        // below.
        fOQL2 = OrvoPCIVDigRegister();
        ASSERT_NE(fOQL2, nullptr);
        // Zero fields match anything in a component search, so this finds the first 'OQL1'
        // digitizer of whatever manufacturer.
        ComponentDescription d{Code("vdig"), Code("OQL1"), 0, 0, 0};
        fOQL1 = FindNextComponent(nullptr, &d);
        ASSERT_NE(fOQL1, nullptr);
    }
    void TearDown() override
    {
        // The instance is closed while its component is still registered. CloseDig also clears
        // fInstance, so the base's TearDown does not close it a second time.
        CloseDig();
        for (Component c : {fOQL1, fOQL2})
            if (c)
                UnregisterComponent(c);
        OrvoVDigTest::TearDown();
    }
    // Uses the base fixture's fInstance, so Call and Start reach the PCI digitizer without change.
    void OpenDig() { ASSERT_EQ(OpenAComponent(fOQL1, &fInstance), noErr); }
    // Does nothing when no instance is open, so a test may close at the end of each case and
    // TearDown may call it again.
    void CloseDig()
    {
        if (fInstance)
            EXPECT_EQ(CloseComponent(fInstance), noErr);
        fInstance = nullptr;
    }
    // Opens the digitizer on an input, with compression on, at a requested rate while the engine
    // runs at another, and starts a capture for record.
    void StartCapture(int16_t input, double requested, double engine)
    {
        OpenDig();
        // Set before the start, since the digitizer learns the engine's rate from the capture
        // mode.
        fRecord.rate = engine;
        ASSERT_EQ(Call(kVDSetInputSelect, input), noErr);
        ASSERT_EQ(Call(kVDSetFrameRateSelect, Fixed(std::llround(requested * 65536))), noErr);
        ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
        ASSERT_EQ(Call(kVDSetCompressionSelect, k2vuy, int16_t(24), static_cast<const Rect*>(nullptr)),
                  noErr);
        ASSERT_EQ(Start(), noErr);
        // Places the first stamp a billion units after the start, so that frames normally count as
        // captured after it.
        fBase = AudioGetCurrentHostTime() + 1000000000ull;
    }
    // Queues a frame of the 486-line format at the stamp and takes it: whether it was delivered.
    bool Take(uint64_t stamp, TimeRecord& time, uint32_t timecode = 0, uint64_t timecodeTime = 0)
    {
        // Fits input 8, the 8-bit 486-line one, which the callers select. With another input the
        // frame would be refused as a different format and read here as a dropped one.
        Queue(k2vuy, 720, 486, 0x33, 1, stamp, timecode, timecodeTime);
        UInt8 count = 0, similarity = 0;
        Ptr data = nullptr;
        int32_t size = 0;
        EXPECT_EQ(Call(kVDCompressDoneSelect, &count, &data, &size, &similarity, &time), noErr);
        // A dropped frame answers noErr too, so the null pointer is the only sign of it.
        return data != nullptr;
    }

    Component fOQL1 = nullptr, fOQL2 = nullptr;
    uint64_t fBase = 0;
};

// Both subtypes are registered once, under the 'vdig' type with their names; each opens only on
// its own card model, and the entry refuses a subtype of another component.
TEST_F(PCIVDigTest, RegisteredUnderBothSubtypesAndOpenedByModel)
{
    EXPECT_EQ(OrvoPCIVDigRegister(), fOQL2) << "registering again adds nothing";
    struct Registered
    {
        OSType subType;
        const char* name;
    } registered[] = {{Code("OQL1"), "Orvo Lumac"}, {Code("OQL2"), "Orvo OQL-SDI"}};
    for (const Registered& r : registered)
    {
        SCOPED_TRACE(r.name);
        ComponentDescription looking{Code("vdig"), r.subType, Code("KeyG"), 0, 0};
        EXPECT_EQ(CountComponents(&looking), 1);
        ComponentDescription d{};
        Handle name = NewHandle(0);
        ASSERT_EQ(GetComponentInfo(FindNextComponent(nullptr, &looking), &d, name, nullptr, nullptr), noErr);
        // The handle holds a Pascal string. Its length byte is made unsigned before it is used as
        // a size.
        EXPECT_EQ(std::string(*name + 1, size_t(uint8_t((*name)[0]))), r.name);
        DisposeHandle(name);
    }

    ComponentInstance instance = nullptr;
    EXPECT_EQ(OpenAComponent(fOQL2, &instance), noHardwareErr) << "no OQL-SDI card here";
    EXPECT_EQ(instance, nullptr);
    ASSERT_EQ(OpenAComponent(fOQL1, &instance), noErr);
    EXPECT_EQ(GetComponentVersion(instance), 0x00020001);
    // A selector beyond the table is refused by the PCI entry as well.
    EXPECT_EQ(CallComponentSelector(instance, SInt16(1000)), badComponentSelector);
    EXPECT_EQ(CloseComponent(instance), noErr);

    ComponentDescription other{Code("vdig"), Code("OQL3"), Code("KeyG"), 0, 0};
    // Uses the same entry point under a subtype it does not know, so the refusal comes from the
    // entry's own check and not from the registry.
    Component stranger = RegisterComponent(&other, OrvoPCIVDigDispatch, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(OpenAComponent(stranger, &instance), -8972);
    EXPECT_EQ(UnregisterComponent(stranger), noErr);
}

// Every input by name, and the format it gives at SetCompression whatever codec the host asks
// for: the description's type, raster and field order (input 10 is PAL with the lower field first).
TEST_F(PCIVDigTest, InputsNameTheirFormats)
{
    OpenDig();
    struct Case
    {
        uint32_t flags;
        OSType fourCC;
        const char* name;
        int16_t width, height;
        // 14 for the lower field first and 9 for the rest, progressive inputs included. Flags 0x42
        // give 576 lines with the 0x40 bit, hence 14 where plain 0x02 gives 9.
        uint8_t fieldOrder;
    } cases[] = {
        {0x24, kv210, "10-bit 480i", 720, 480, 14},
        {0x04, kv210, "10-bit 486i", 720, 486, 14},
        {0x02, kv210, "10-bit 576i", 720, 576, 9},
        {0x08, kv210, "10-bit 720p", 1280, 720, 9},
        {0x110, kv210, "10-bit 1080i", 1920, 1080, 9},
        {0x210, kv210, "10-bit 1080p", 1920, 1080, 9},
        {0x310, kv210, "10-bit 1080PsF", 1920, 1080, 9},
        {0x24, k2vuy, "8-bit 480i", 720, 480, 14},
        {0x04, k2vuy, "8-bit 486i", 720, 486, 14},
        {0x02, k2vuy, "8-bit 576i", 720, 576, 9},
        {0x42, k2vuy, "8-bit 576i Lower (Even)", 720, 576, 14},
        {0x08, k2vuy, "8-bit 720p", 1280, 720, 9},
        {0x110, k2vuy, "8-bit 1080i", 1920, 1080, 9},
        {0x210, k2vuy, "8-bit 1080p", 1920, 1080, 9},
        {0x310, k2vuy, "8-bit 1080PsF", 1920, 1080, 9},
    };
    // Ties the table to the input list: an input added to one alone stops the build, and the loop
    // below cannot run past the cases.
    static_assert(std::size(cases) == PCIVDig::kNumberOfInputs);
    int16_t last = 0;
    ASSERT_EQ(Call(kVDGetNumberOfInputsSelect, &last), noErr);
    EXPECT_EQ(last, 14);
    ASSERT_EQ(Call(kVDSetCompressionOnOffSelect, uint8_t(1)), noErr);
    // Counts down with a signed index, so the loop ends at -1 and leaves input 0 selected.
    for (int16_t i = PCIVDig::kNumberOfInputs - 1; i >= 0; i--)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gInputList[i].flags, c.flags);
        EXPECT_EQ(gInputList[i].fourCC, c.fourCC);
        unsigned char name[256] = {};
        ASSERT_EQ(Call(kVDGetInputNameSelect, int32_t(i), name), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), c.name);

        ASSERT_EQ(Call(kVDSetInputSelect, i), noErr);
        // A codec no input delivers, so the type found in the description can only have come from
        // the input.
        ASSERT_EQ(Call(kVDSetCompressionSelect, Code("jpeg"), int16_t(24), static_cast<const Rect*>(nullptr)),
                  noErr);
        Handle h = NewHandle(0);
        auto desc = reinterpret_cast<ImageDescriptionHandle>(h);
        ASSERT_EQ(Call(kVDGetImageDescriptionSelect, desc), noErr);
        EXPECT_EQ((*desc)->cType, c.fourCC);
        EXPECT_EQ((*desc)->width, c.width);
        EXPECT_EQ((*desc)->height, c.height);
        Handle fiel = nullptr;
        ASSERT_EQ(GetImageDescriptionExtension(desc, &fiel, long(Code("fiel")), 1), noErr);
        EXPECT_EQ(uint8_t((*fiel)[1]), c.fieldOrder);
        DisposeHandle(fiel);
        // Both desc and h name this one handle, so it is disposed of once.
        DisposeHandle(h);
        Rect r{};
        ASSERT_EQ(Call(kVDGetMaxSrcRectSelect, int16_t(0), &r), noErr);
        EXPECT_TRUE(r.bottom == c.height && r.right == c.width);
    }
    unsigned char name[256] = {};
    EXPECT_EQ(Call(kVDGetInputNameSelect, int32_t(15), name), qtParamErr);
    EXPECT_EQ(Call(kVDGetInputNameSelect, int32_t(-1), name), qtParamErr);
    int16_t format = -1;
    // format starts at -1, so the 0 must have been written by the call.
    EXPECT_EQ(Call(kVDGetInputFormatSelect, int16_t(0), &format), noErr);
    EXPECT_EQ(format, 0) << "the scripted card's composite front input";
}

// Two entries, 10-bit first; an entry names the professional codec of its type when one is
// registered, none otherwise; the caller's handle keeps its state.
TEST_F(PCIVDigTest, CompressionTypesListBothUncompressedFormats)
{
    OpenDig();
    ComponentDescription codec{Code("imco"), kv210, Code("KeyG"), 0, 0};
    // The codec only has to be found in the registry, not opened, so the digitizer's dispatch
    // serves as its entry point.
    Component v210Codec = RegisterComponent(&codec, OrvoPCIVDigDispatch, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(v210Codec, nullptr);
    Handle h = NewHandle(0);
    auto list = reinterpret_cast<VDCompressionListHandle>(h);
    ASSERT_EQ(Call(kVDGetCompressionTypesSelect, list), noErr);
    // The empty handle has been grown to exactly two entries, which makes reading both below
    // valid.
    ASSERT_EQ(GetHandleSize(h), Size(2 * sizeof(VDCompressionList)));
    struct Entry
    {
        CodecComponent codec;
        OSType type;
        const char* typeName;
        const char* name;
    } expected[] = {
        {reinterpret_cast<CodecComponent>(v210Codec), kv210, "Uncompressed 10-bit",
         "Orvo Uncompressed 10-bit"},
        {nullptr, k2vuy, "Uncompressed 8-bit", "Orvo Uncompressed 8-bit"},
    };
    for (int i = 0; i < 2; i++)
    {
        SCOPED_TRACE(expected[i].typeName);
        const VDCompressionList& e = (*list)[i];
        EXPECT_EQ(e.codec, expected[i].codec);
        EXPECT_EQ(e.cType, expected[i].type);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.typeName + 1), e.typeName[0]),
                  expected[i].typeName);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.name + 1), e.name[0]), expected[i].name);
        EXPECT_EQ(e.formatFlags, 64);
        EXPECT_EQ(e.compressFlags, 32);
        EXPECT_EQ(e.reserved, 0);
    }
    DisposeHandle(h);
    EXPECT_EQ(UnregisterComponent(v210Codec), noErr);

    VDCompressionList item{};
    // Longer than a Str63 can hold. The type name is cut to 63 characters, and the name keeps its
    // 5-character prefix and has room for 58 more.
    const std::string longName(80, 'x');
    SetupCompressionListItem(item, k2vuy, longName.c_str());
    EXPECT_EQ(item.typeName[0], 63);
    EXPECT_EQ(item.name[0], 63);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.name + 1), 5), "Orvo ");
}

// Frame times in the requested scale: an engine at twice the requested rate has every second frame
// dropped, and the kept ones step one requested frame; at the requested rate every frame is kept.
// The card's stamps are whole nanoseconds, so a frame of a 59.94 engine is a hair under half a
// 29.97 frame.
TEST_F(PCIVDigTest, FrameTimesAreThinnedToTheRequestedRate)
{
    struct Case
    {
        const char* name;
        double requested, engine;
        // One frame of the engine's rate: 1/59.94 second is about 16683350 ns and 1/29.97 second
        // about 33366700 ns. The missed-frame case doubles the step, hence its advance of 200.
        uint64_t stepNs;
        std::vector<bool> kept;
        TimeScale scale;
        int64_t advance; // per kept frame
    } cases[] = {
        {"59.94 thinned to 29.97",
         29.97,
         59.94,
         16683350,
         {true, false, true, false, true, false},
         2997,
         100},
        {"29.97 as asked", 29.97, 29.97, 33366700, {true, true, true}, 2997, 100},
        {"a 29.97 frame missed", 29.97, 29.97, 2 * 33366700, {true, true}, 2997, 200},
        {"23.976 as asked", 23.976, 23.976, 41708375, {true, true}, 23976, 1000},
        {"59.94 as asked", 59.94, 59.94, 16683350, {true, true, true}, 5994, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new digitizer for every case, so no frame count or last time carries over.
        StartCapture(8, c.requested, c.engine);
        // The first time depends on how long after the start the frame came, so only the distances
        // between kept frames are compared. Times are not negative here, which leaves -1 free to
        // mean none yet.
        int64_t previous = -1;
        for (size_t k = 0; k < c.kept.size(); k++)
        {
            SCOPED_TRACE("frame " + std::to_string(k));
            TimeRecord time{};
            const bool delivered = Take(fBase + k * c.stepNs, time);
            EXPECT_EQ(delivered, c.kept[k]);
            // Leaves previous at the last kept frame. With every second frame dropped, frame 2 is
            // compared with frame 0 and the distance is one requested frame of 100.
            if (!delivered)
                continue;
            EXPECT_EQ(time.scale, c.scale);
            // No time base has been set, so the times stand on their own.
            EXPECT_EQ(time.base, nullptr);
            if (previous >= 0)
                EXPECT_EQ(WideToInt64(time.value) - previous, c.advance);
            previous = WideToInt64(time.value);
        }
        CloseDig();
    }
}

// The timecode of the last frame: the card's word moved on by the frames since its stamp, drop
// frame when the word says so, frame pairs above 30 frames per second. A new word under the stamp
// already taken is not taken (the stamps here are above 32 bits, as a running machine's are).
TEST_F(PCIVDigTest, TimeCodeAdvancesToTheLastFrame)
{
    struct Case
    {
        const char* name;
        double rate;
        uint64_t stepNs;
        // Counts the frame that carries the word, so the timecode moves on by one less: 3 frames
        // take 1:02:03:04 to 1:02:03:06.
        int frames;
        // Two decimal digits a byte, hours to frames, with 0x40 in the frames byte for drop frame:
        // 0x68 is frame 28 with that bit. Two frames on from 0:00:59:28 is 0:01:00:02, as frames 0
        // and 1 are skipped, but from 0:09:59:28 it is 0:10:00:00, since a tenth minute skips
        // none.
        uint32_t word;
        TimeCodeTime expected;
        // QuickTime's timecode flags: 2 is the 24-hour limit, and 1 is added for drop frame.
        int32_t flags;
        TimeScale scale;
        int32_t duration;
        int numFrames;
        int64_t back; // the time record before the last frame
    } cases[] = {
        {"29.97, two frames on", 29.97, 33366700, 3, 0x01020304, {1, 2, 3, 6}, 2, 2997, 100, 30, 0},
        {"29.97 drop frame into a tenth minute",
         29.97,
         33366700,
         3,
         0x00095968,
         {0, 10, 0, 0},
         3,
         2997,
         100,
         30,
         0},
        {"29.97 drop frame across a minute",
         29.97,
         33366700,
         3,
         0x00005968,
         {0, 1, 0, 2},
         3,
         2997,
         100,
         30,
         0},
        {"59.94, the second of a pair", 59.94, 16683350, 4, 0x01020304, {1, 2, 3, 5}, 2, 5994, 200, 30, 100},
        {"59.94, a whole pair on", 59.94, 16683350, 5, 0x01020304, {1, 2, 3, 6}, 2, 5994, 200, 30, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Requested and engine rates are equal, so no frame is thinned out and each one moves the
        // timecode on.
        StartCapture(8, c.rate, c.rate);
        ASSERT_GT(fBase >> 32, 0u);
        int64_t last = 0;
        for (int k = 0; k < c.frames; k++)
        {
            TimeRecord time{};
            // Later frames carry a different word, 23:59:59:29, under the first one's stamp. Had
            // it been taken, the result would be near midnight and not near the case's own word.
            ASSERT_TRUE(Take(fBase + uint64_t(k) * c.stepNs, time, k == 0 ? c.word : 0x23595929, fBase));
            last = WideToInt64(time.value);
        }
        TimeRecord at{};
        TimeCodeDef def{};
        TimeCodeTime tc{};
        ASSERT_EQ(Call(kVDGetTimeCodeSelect, &at, static_cast<void*>(&def), static_cast<void*>(&tc)), noErr);
        // A frame number above 30 a second covers two frames. After 4 frames at 59.94 the last is
        // the second of its pair, so the record points one frame of 100 units back, to where the
        // pair began.
        EXPECT_EQ(WideToInt64(at.value), last - c.back);
        EXPECT_EQ(at.scale, c.scale);
        EXPECT_EQ(def.flags, c.flags);
        EXPECT_EQ(def.fTimeScale, c.scale);
        EXPECT_EQ(def.frameDuration, c.duration);
        EXPECT_EQ(def.numFrames, c.numFrames);
        // Compared as vectors so that a failure prints all four fields together.
        EXPECT_EQ(
            std::vector<int>({tc.hours, tc.minutes, tc.seconds, tc.frames}),
            std::vector<int>({c.expected.hours, c.expected.minutes, c.expected.seconds, c.expected.frames}));
        CloseDig();
    }
}

// The first frame after a start counts from the start, one frame on; a frame the card had ready
// before the start counts as if at the start.
TEST_F(PCIVDigTest, TheFirstFrameCountsFromTheStart)
{
    StartCapture(8, 29.97, 29.97);
    TimeRecord first{};
    // fBase lies a billion after the start, so this stamp lies about as far before it. The
    // digitizer counts it from the start, and the result is one frame, 100.
    ASSERT_TRUE(Take(fBase - 2000000000ull, first));
    EXPECT_EQ(WideToInt64(first.value), 100);
    TimeRecord second{};
    ASSERT_TRUE(Take(fBase - 2000000000ull + 33366700, second));
    // The second frame moves on by the distance between the two stamps, so the early first one
    // causes no jump.
    EXPECT_EQ(WideToInt64(second.value), 200);
}

// With a time base the frame times are on it; in preview they are the base's own time.
TEST_F(PCIVDigTest, FrameTimesOnTheHostsTimeBase)
{
    TimeBase base = NewTimeBase();
    ASSERT_NE(base, nullptr);
    // Sets the base to 7 seconds. A new time base has a rate of 0, so it stays there and the
    // preview time below can be checked exactly.
    SetTimeBaseValue(base, 600 * 7, 600);
    StartCapture(8, 29.97, 29.97);
    // Set after the start and before any frame, so both frames below are timed on the base.
    ASSERT_EQ(Call(kVDSetTimeBaseSelect, base), noErr);
    TimeRecord first{}, second{};
    ASSERT_TRUE(Take(fBase, first));
    ASSERT_TRUE(Take(fBase + 33366700, second));
    EXPECT_EQ(second.base, base);
    EXPECT_EQ(WideToInt64(second.value) - WideToInt64(first.value), 100);

    // Changes the running capture from record to preview, with no stop between.
    ASSERT_EQ(
        Call(kVDCaptureStateChangingSelect, uint32_t(vdFlagCaptureStarting | vdFlagCaptureIsForPreview)),
        noErr);
    TimeRecord preview{};
    ASSERT_TRUE(Take(fBase + 2 * 33366700, preview));
    EXPECT_EQ(preview.base, base);
    EXPECT_EQ(preview.scale, 2997);
    // 7 seconds at 2997 units each, 20979: the frame's own stamp plays no part in preview.
    EXPECT_EQ(WideToInt64(preview.value), 7 * 2997);
    // Closed before the base is disposed of, since the digitizer has been given that base and must
    // not outlive it.
    CloseDig();
    DisposeTimeBase(base);
}
} // namespace
} // namespace orvovdigtest
