// The capture plug-in on a simulated Zel4 FireWire interface with its real configuration driver in
// this process and the user-space FireWire library served by the same kernel: captured samples hold
// the interface's picture; the client's pictures reach the interface whole; the high-definition
// formats the interface carries as full-raster DV are decoded for capture and compressed for output,
// and wrong-sized client pictures are discarded.
#include "CMIOTestSupport.h"
#include "StreamingUnits.h"
#include "TrebbinHarness.h"

#include "CodecFrontEnd/ZorbineCodec.h"
#include "CoreMediaIO/CMIODP.h"
#include "CoreMediaIO/CMSampleBuffer.h"
#include "CoreMediaIO/CMSimpleQueue.h"
#include "Device.h"
#include "Exports.h"
#include "IOKit/IOKitTransport.h"
#include "Stream.h"
#include "firewire/CaptureProgram.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoIsoc.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel4frames
{
using namespace cmiotest;

constexpr uint32_t kZel4DataQuadlet0 = 0x300, kZel4Initialised = 0x0CA2;
constexpr uint32_t kZel4VirtexInfo = 0x3C, kZel4AllCapabilities = 0xFFFF0A;
// The interface's status: valid and genlocked.
constexpr uint32_t kZel4Locked = 0x3;

std::mutex gZel4Lock;
std::vector<UInt64> gZel4Scheduled;

void Zel4ScheduledOutput(UInt64 sequenceNumber, UInt64, void*)
{
    std::lock_guard<std::mutex> hold(gZel4Lock);
    gZel4Scheduled.push_back(sequenceNumber);
}

std::vector<UInt64> Zel4ScheduledSoFar()
{
    std::lock_guard<std::mutex> hold(gZel4Lock);
    return gZel4Scheduled;
}

CMSampleBufferRef Zel4BlockSample(const std::vector<unsigned char>& bytes, UInt64 sequence)
{
    CMBlockBufferRef block = nullptr;
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, bytes.size(), nullptr, nullptr, 0,
                                                 bytes.size(), kCMBlockBufferAssureMemoryNowFlag, &block),
              0);
    char* data = nullptr;
    EXPECT_EQ(CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data), 0);
    std::memcpy(data, bytes.data(), bytes.size());
    const CMSampleTimingInfo timing{kCMTimeInvalid, CMTimeMake(1001 * int64_t(sequence), 30000),
                                    kCMTimeInvalid};
    const size_t size = bytes.size();
    CMSampleBufferRef sample = nullptr;
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr, block, nullptr, 1, 1, &timing, 1, &size, sequence, 0, &sample),
              0);
    CFRelease(block);
    return sample;
}

// A smooth 8-bit 4:2:2 picture (Cb Y Cr Y): horizontal and vertical ramps that a DV codec keeps
// closely.
std::vector<unsigned char> Zel4RampPicture(size_t width, size_t height)
{
    std::vector<unsigned char> picture(width * 2 * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; x += 2)
        {
            unsigned char* p = picture.data() + y * width * 2 + x * 2;
            p[0] = static_cast<unsigned char>(96 + 64 * x / width);   // Cb
            p[1] = static_cast<unsigned char>(40 + 160 * x / width);  // Y
            p[2] = static_cast<unsigned char>(160 - 64 * y / height); // Cr
            p[3] = p[1];
        }
    return picture;
}

// A smooth 10-bit 4:2:2 picture in 'v210' rows of rowBytes: six pixels in four little-endian words
// (Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y).
std::vector<unsigned char> Zel4RampPicturev210(size_t width, size_t height, size_t rowBytes)
{
    std::vector<unsigned char> picture(rowBytes * height, 0);
    for (size_t y = 0; y < height; ++y)
        for (size_t g = 0; 16 * g + 16 <= rowBytes; ++g)
        {
            uint32_t field[12];
            for (size_t k = 0; k < 12; ++k)
            {
                if (k % 2)
                {
                    const size_t x = 6 * g + (k - 1) / 2;
                    field[k] = uint32_t(160 + 640 * x / width);
                }
                else
                {
                    const size_t j = k / 2, x = 6 * g + 2 * (j / 2);
                    field[k] = j % 2 ? uint32_t(640 - 256 * y / height) : uint32_t(384 + 256 * x / width);
                }
                field[k] = field[k] > 1023 ? 1023 : field[k];
            }
            unsigned char* to = picture.data() + y * rowBytes + 16 * g;
            for (size_t w = 0; w < 4; ++w)
            {
                const uint32_t word = field[3 * w] | field[3 * w + 1] << 10 | field[3 * w + 2] << 20;
                for (size_t b = 0; b < 4; ++b)
                    to[4 * w + b] = static_cast<unsigned char>(word >> (8 * b));
            }
        }
    return picture;
}

// The mean difference of the 10-bit values of two 'v210' pictures over the groups of six pixels
// that lie wholly inside the width.
double Zel4MeanDifferencev210(const unsigned char* a, size_t aRowBytes, const unsigned char* b,
                              size_t bRowBytes, size_t width, size_t height)
{
    double sum = 0;
    size_t n = 0;
    for (size_t y = 0; y < height; ++y)
        for (size_t g = 0; 6 * g + 6 <= width; ++g)
            for (size_t w = 0; w < 4; ++w)
            {
                uint32_t wa = 0, wb = 0;
                std::memcpy(&wa, a + y * aRowBytes + 16 * g + 4 * w, 4);
                std::memcpy(&wb, b + y * bRowBytes + 16 * g + 4 * w, 4);
                for (int f = 0; f < 3; ++f, ++n)
                    sum += std::abs(int((wa >> (10 * f)) & 0x3FF) - int((wb >> (10 * f)) & 0x3FF));
            }
    return n ? sum / double(n) : 0;
}

double Zel4MeanDifference(const unsigned char* a, const unsigned char* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return n ? sum / double(n) : 0;
}

class CMIOOrvoZel4Frames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IOKitSetTransport(IOKitCreateInProcessTransport());
        trebbintest::Options options;
        options.zel4 = true;
        fHarness = std::make_unique<trebbintest::Harness>(options);
        ASSERT_TRUE(fHarness->Started());
        // Set up by the video library before, with an FPGA image of every capability.
        fHarness->SetNodeRegister(kZel4DataQuadlet0, kZel4Initialised);
        fHarness->SetNodeRegister(kZel4VirtexInfo, kZel4AllCapabilities);
        ASSERT_EQ(fwisoctest::RegisterStreamingUnits(), 1) << "the interface's streaming unit";
        fHarness->Settle();
        ASSERT_TRUE(fHost.Load(NewPlugIn));
        ASSERT_TRUE(
            Until([&] { return fHost.Published(kCMIODeviceClassID).size() == 1; }, "the Zel4's device"));
        fID = fHost.Published(kCMIODeviceClassID)[0];
        ASSERT_EQ(StringProperty(fHost, fID, kCMIOObjectPropertyName), "Orvo Zel4");
        fInput = Streams(fHost, fID, kCMIODevicePropertyScopeInput).at(0);
        fOutput = Streams(fHost, fID, kCMIODevicePropertyScopeOutput).at(0);
        fDevice = dynamic_cast<CMIO::DP::Orvo::Device*>(CMIO::DP::Object::GetObjectByID(fID));
        ASSERT_NE(fDevice, nullptr);
        // The interface reports a locked input: captured frames are handed out.
        ASSERT_TRUE(
            Until([&] { return fHarness->SendStatus(kZel4Locked); }, "the interface's status address"));
        ASSERT_TRUE(fHarness->WaitForStatusAnswers(1));
        fHarness->Settle();
    }
    void TearDown() override
    {
        if (fQueue)
            CFRelease(fQueue);
        fHost.Unload();
        fHarness.reset();
        IOKitSetTransport(nullptr);
    }
    // Runs the main run loop and lets the bus's time pass until ready() holds.
    template <class Ready> bool Until(Ready ready, const std::string& what)
    {
        return RunUntil(
            [&]
            {
                fHarness->Settle();
                return ready();
            },
            what);
    }
    // The same while the interface streams: its frames keep the bus's clock busy, so settling it
    // would let a whole second of bus time pass each round (every frame of it captured or played,
    // long after ready() held); here the bus's time moves on by a few milliseconds a round.
    template <class Ready> bool WhileStreamingUntil(Ready ready, const std::string& what)
    {
        return RunUntil(
            [&]
            {
                if (ready())
                    return true;
                fHarness->Wait(5);
                return ready();
            },
            what);
    }
    // While the interface streams, decodes each whole frame it hears (as hardware, into rowBytes
    // rows with the decoder's destination flags) until one holds the client's picture: difference
    // gives a decoded frame's mean difference from it, within limit.
    template <class Difference>
    void ExpectAHeardFrameDecodesToThePicture(VideoFormat const& hardware, unsigned destination,
                                              size_t rowBytes, size_t height, Difference difference,
                                              double limit)
    {
        const size_t wireBytes = hardware.BytesPerFrame();
        std::vector<unsigned char> decoded(rowBytes * height);
        Zorbine::Decompressor decoder;
        decoder.SetFormat(hardware, destination);
        uint64_t framesDecoded = 0;
        double last = -1;
        std::vector<uint8_t> heard;
        EXPECT_TRUE(WhileStreamingUntil(
            [&]
            {
                const uint64_t frames = fHarness->NodeReceivedFrames();
                if (frames == framesDecoded)
                    return false;
                heard = fHarness->NodeLastReceivedFrame();
                if (heard.size() != wireBytes + 4)
                    return false;
                framesDecoded = frames;
                last = decoder.DecompressFrame(decoded.data(), int(rowBytes), heard.data() + 4)
                           ? difference(decoded.data())
                           : -1;
                return last >= 0 && last < limit;
            },
            "a whole frame at the interface that decodes to the client's picture"))
            << heard.size() << " bytes heard last, decoding to a mean difference of " << last;
    }
    CMIO::DP::Orvo::Stream* OrvoStream(CMIOObjectID id)
    {
        return dynamic_cast<CMIO::DP::Orvo::Stream*>(CMIO::DP::Object::GetObjectByID(id));
    }
    // Chooses an offered format by its name.
    void Choose(CMIOObjectID stream, const char* name)
    {
        CFArrayRef all = nullptr;
        UInt32 used = 0;
        ASSERT_EQ(fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescriptions), sizeof all, &all,
                                &used),
                  0);
        CMFormatDescriptionRef found = nullptr;
        CFStringRef wanted = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i)
        {
            auto d = static_cast<CMFormatDescriptionRef>(CFArrayGetValueAtIndex(all, i));
            if (!found &&
                CFEqual(CMFormatDescriptionGetExtension(d, kCMFormatDescriptionExtension_FormatName), wanted))
                found = d;
        }
        CFRelease(wanted);
        ASSERT_NE(found, nullptr) << name << " is offered";
        EXPECT_EQ(
            fHost.SetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof found, &found),
            0);
        CFRelease(all);
    }
    // The interface streams frames of the format as it carries it at the rate.
    void InterfaceCarries(const VideoFormat& format, double rate)
    {
        auto* fw = dynamic_cast<const FireWireVideoFormat*>(format.GetImpl());
        ASSERT_NE(fw, nullptr);
        fHarness->SetNodeStreamFormat(uint32_t(fw->GetFWDataSize(FireWireVideo::kSoftwareIDZel4)),
                                      uint32_t(fw->GetMaxFWPacketSize(FireWireVideo::kSoftwareIDZel4, rate)),
                                      CaptureProgram::CyclesPerFrame(rate));
    }
    CMSampleBufferRef Take()
    {
        return static_cast<CMSampleBufferRef>(const_cast<void*>(CMSimpleQueueDequeue(fQueue)));
    }

    std::unique_ptr<trebbintest::Harness> fHarness;
    CMIOTestHost fHost;
    CMIOObjectID fID = 0, fInput = 0, fOutput = 0;
    CMIO::DP::Orvo::Device* fDevice = nullptr;
    CMSimpleQueueRef fQueue = nullptr;
};

// Uncompressed 486-line capture: each sample holds the picture the interface sent, whole, one frame
// duration after the one before.
TEST_F(CMIOOrvoZel4Frames, CapturedSamplesHoldTheInterfacesPicture)
{
    ASSERT_NO_FATAL_FAILURE(Choose(fInput, "486i 8-bit"));
    CMIO::DP::Orvo::Stream* stream = OrvoStream(fInput);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(InterfaceCarries(stream->GetCurrentVideoFormat(), 29.97));
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, nullptr, nullptr, &fQueue), 0);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    ASSERT_TRUE(
        WhileStreamingUntil([&] { return CMSimpleQueueGetCount(fQueue) >= 3; }, "three captured samples"));
    std::vector<CMSampleBufferRef> samples;
    for (int i = 0; i < 3; ++i)
        samples.push_back(Take());
    ASSERT_EQ(fHost.StopStream(fID, fInput), 0);

    constexpr size_t kBytes = 1440 * 486;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        SCOPED_TRACE(i);
        CMSampleBufferRef s = samples[i];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(s), i);
        CMBlockBufferRef block = CMSampleBufferGetDataBuffer(s);
        ASSERT_EQ(CMBlockBufferGetDataLength(block), kBytes);
        char* data = nullptr;
        ASSERT_EQ(CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data), 0);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        const uint32_t number =
            uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
        EXPECT_TRUE(std::vector<unsigned char>(bytes, bytes + kBytes) == fHarness->NodeTestPicture(number))
            << "the interface's frame " << number;
        const CMTime duration = CMSampleBufferGetDuration(s);
        EXPECT_EQ(duration.value, 1001);
        EXPECT_EQ(duration.timescale, 30000);
        if (i > 0)
        {
            EXPECT_EQ(CMTimeCompare(CMTimeSubtract(CMSampleBufferGetPresentationTimeStamp(s),
                                                   CMSampleBufferGetPresentationTimeStamp(samples[i - 1])),
                                    duration),
                      0);
        }
    }
    for (CMSampleBufferRef s : samples)
        if (s)
            CFRelease(s);
}

// The worker keeps the stream's mutex while frames are waiting for it: a stop that came while the
// interface's frames waited is seen after the frame in hand, not after every waiting frame. The
// first sample's queue notice holds the worker until eight frames have piled up behind it.
struct Zel4HeldWorker
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false;
    unsigned samples = 0;
};

void Zel4HoldFirstSample(CMIOStreamID, void*, void* refCon)
{
    auto* held = static_cast<Zel4HeldWorker*>(refCon);
    std::unique_lock<std::mutex> hold(held->lock);
    ++held->samples;
    if (held->entered)
        return;
    held->entered = true;
    held->changed.notify_all();
    held->changed.wait_for(hold, std::chrono::milliseconds(testsupport::kGuardMs),
                           [&] { return held->released; });
}

TEST_F(CMIOOrvoZel4Frames, AStopIsSeenAfterTheFrameInHandNotAfterEveryFrameWaiting)
{
    ASSERT_NO_FATAL_FAILURE(Choose(fInput, "486i 8-bit"));
    CMIO::DP::Orvo::Stream* stream = OrvoStream(fInput);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(InterfaceCarries(stream->GetCurrentVideoFormat(), 29.97));
    Zel4HeldWorker held;
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, Zel4HoldFirstSample, &held, &fQueue), 0);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    const bool piledUp = WhileStreamingUntil(
        [&]
        {
            std::lock_guard<std::mutex> hold(held.lock);
            return held.entered && stream->GetVideoMode()->FramesQueued() >= 8;
        },
        "eight frames waiting behind the first sample");
    if (!piledUp)
    {
        std::lock_guard<std::mutex> hold(held.lock);
        held.released = true;
        held.changed.notify_all();
        FAIL() << "the frames never piled up behind the held worker";
    }
    // The stop is asked for while the worker is held inside the first sample, and the worker let go
    // only once the request is seen (or, with a stop that waits for the worker's mutex first, after
    // a bounded wait for a request that never comes).
    OSStatus stopped = -1;
    std::thread stopper([&] { stopped = fHost.StopStream(fID, fInput); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stream->StopRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool asked = stream->StopRequested();
    unsigned before = 0;
    {
        std::lock_guard<std::mutex> hold(held.lock);
        before = held.samples;
        held.released = true;
        held.changed.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(asked) << "the stop's request was not made while the worker held a sample";
    EXPECT_EQ(stopped, 0);
    // A stop that waited for the worker's mutex made all eight waiting frames into samples first.
    std::lock_guard<std::mutex> hold(held.lock);
    EXPECT_EQ(held.samples - before, 0u) << "samples made after the stop was asked for";
}

// Uncompressed 486-line output: the client's pictures reach the interface whole (vertical syncs
// started by the test).
TEST_F(CMIOOrvoZel4Frames, TheClientsPicturesReachTheInterfaceWhole)
{
    ASSERT_NO_FATAL_FAILURE(Choose(fOutput, "486i 8-bit"));
    CMIO::DP::Orvo::Stream* stream = OrvoStream(fOutput);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(InterfaceCarries(stream->GetCurrentVideoFormat(), 29.97));
    {
        std::lock_guard<std::mutex> hold(gZel4Lock);
        gZel4Scheduled.clear();
    }
    const CMIOStreamScheduledOutputNotificationProcAndRefCon notify{Zel4ScheduledOutput, nullptr};
    ASSERT_EQ(fHost.SetData(fOutput, CMIOAddress(kCMIOStreamPropertyScheduledOutputNotificationProc),
                            sizeof notify, &notify),
              0);
    ASSERT_EQ(fHost.CopyBufferQueue(fOutput, nullptr, nullptr, &fQueue), 0);
    constexpr size_t kBytes = 1440 * 486;
    std::vector<unsigned char> picture(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        picture[i] = static_cast<unsigned char>(i * 7 + 3);
    // Sequence numbers: 1 whole, 2 short (discarded), 3-5 whole.
    ASSERT_EQ(CMSimpleQueueEnqueue(fQueue, Zel4BlockSample(picture, 1)), 0);
    ASSERT_EQ(CMSimpleQueueEnqueue(fQueue, Zel4BlockSample(std::vector<unsigned char>(kBytes - 1440, 9), 2)),
              0);
    for (UInt64 n = 3; n <= 5; ++n)
        ASSERT_EQ(CMSimpleQueueEnqueue(fQueue, Zel4BlockSample(picture, n)), 0);
    ASSERT_EQ(fHost.StartStream(fID, fOutput), 0);
    std::vector<unsigned char> expected = {1, 2, 3, 4};
    expected.insert(expected.end(), picture.begin(), picture.end());
    EXPECT_TRUE(WhileStreamingUntil([&] { return fHarness->NodeLastReceivedFrame() == expected; },
                                    "the client's picture whole at the interface"))
        << fHarness->NodeLastReceivedFrame().size() << " bytes heard last";
    EXPECT_TRUE(WhileStreamingUntil([&] { return Zel4ScheduledSoFar().size() >= 4; },
                                    "the scheduled-output notices"));
    EXPECT_EQ(Zel4ScheduledSoFar(), (std::vector<UInt64>{1, 3, 4, 5})) << "the short picture is not played";
    ASSERT_EQ(fHost.StopStream(fID, fOutput), 0);
}

// The high-definition formats travel as full-raster DV: the captured sample is the interface's
// frame decoded into the client's rows, '2vuy' or 'v210'.
TEST_F(CMIOOrvoZel4Frames, HighDefinitionCaptureIsDecodedForTheClient)
{
    struct Case
    {
        const char* format;
        unsigned decodeFlags;
        size_t width, height, rowBytes;
    };
    const Case cases[] = {
        {"1080i 8-bit", Zorbine::Decompressor::kDestination2vuy, 1920, 1080, 1920 * 2},
        {"720p 10-bit", Zorbine::Decompressor::kDestinationv210, 1280, 720, (1280 + 47) / 48 * 128},
    };
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, nullptr, nullptr, &fQueue), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        ASSERT_NO_FATAL_FAILURE(Choose(fInput, c.format));
        CMIO::DP::Orvo::Stream* stream = OrvoStream(fInput);
        ASSERT_NE(stream, nullptr);
        const VideoFormat hardware(stream->GetCurrentVideoFormat().GetHardwareFormat(fDevice->GetConfig()));
        ASSERT_EQ(hardware.Height(), c.height);
        ASSERT_NE(Zorbine::DVCProFormatOf(hardware.QTFormat(), hardware.Height()), -1) << "a DV format";
        ASSERT_NO_FATAL_FAILURE(InterfaceCarries(hardware, stream->GetVideoMode()->GetFrameRate()));
        ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
        ASSERT_TRUE(
            WhileStreamingUntil([&] { return CMSimpleQueueGetCount(fQueue) >= 1; }, "a captured sample"));
        CMSampleBufferRef sample = Take();
        ASSERT_EQ(fHost.StopStream(fID, fInput), 0);
        // The device keeps the hardware running for a second after the last stream stopped; the
        // format changes once it has stopped it.
        EXPECT_TRUE(
            WhileStreamingUntil([&] { return !stream->GetVideoMode()->IsActive(); }, "the hardware to stop"));
        ASSERT_NE(sample, nullptr);
        const size_t bytes = c.rowBytes * c.height;
        CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
        ASSERT_EQ(CMBlockBufferGetDataLength(block), bytes);
        char* data = nullptr;
        ASSERT_EQ(CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data), 0);

        // The interface's frame through the codec here: every frame the interface sends is the same
        // but for its number in the first bytes, which touches a block or two of the picture.
        const std::vector<uint8_t> sent = fHarness->NodeTestPicture(0);
        std::vector<unsigned char> decoded(bytes);
        Zorbine::Decompressor decoder;
        decoder.SetFormat(hardware, c.decodeFlags);
        ASSERT_TRUE(decoder.DecompressFrame(decoded.data(), int(c.rowBytes), sent.data()));
        size_t differing = 0;
        for (size_t i = 0; i < bytes; ++i)
            differing += decoded[i] != static_cast<unsigned char>(data[i]);
        EXPECT_LT(differing, bytes / 100) << "the sample holds the decoded frame";
        CFRelease(sample);
    }
}

// 1080i 8-bit output is compressed to full-raster DV: the interface receives a frame that decodes
// to the client's picture within the codec's tolerance; a client picture of the wrong size is
// discarded.
TEST_F(CMIOOrvoZel4Frames, HighDefinitionOutputIsCompressedForTheInterface)
{
    ASSERT_NO_FATAL_FAILURE(Choose(fOutput, "1080i 8-bit"));
    CMIO::DP::Orvo::Stream* stream = OrvoStream(fOutput);
    ASSERT_NE(stream, nullptr);
    const VideoFormat hardware(stream->GetCurrentVideoFormat().GetHardwareFormat(fDevice->GetConfig()));
    ASSERT_EQ(hardware.QTFormat(), FireWireVideo::kFRL0);
    ASSERT_NO_FATAL_FAILURE(InterfaceCarries(hardware, 29.97));
    {
        std::lock_guard<std::mutex> hold(gZel4Lock);
        gZel4Scheduled.clear();
    }
    const CMIOStreamScheduledOutputNotificationProcAndRefCon notify{Zel4ScheduledOutput, nullptr};
    ASSERT_EQ(fHost.SetData(fOutput, CMIOAddress(kCMIOStreamPropertyScheduledOutputNotificationProc),
                            sizeof notify, &notify),
              0);
    ASSERT_EQ(fHost.CopyBufferQueue(fOutput, nullptr, nullptr, &fQueue), 0);
    constexpr size_t kWidth = 1920, kHeight = 1080, kRow = kWidth * 2;
    const std::vector<unsigned char> picture = Zel4RampPicture(kWidth, kHeight);
    // Sequence numbers: 1 short by a row (discarded), 2-4 whole.
    ASSERT_EQ(
        CMSimpleQueueEnqueue(
            fQueue, Zel4BlockSample(std::vector<unsigned char>(picture.begin(), picture.end() - kRow), 1)),
        0);
    for (UInt64 n = 2; n <= 4; ++n)
        ASSERT_EQ(CMSimpleQueueEnqueue(fQueue, Zel4BlockSample(picture, n)), 0);
    ASSERT_EQ(fHost.StartStream(fID, fOutput), 0);
    EXPECT_TRUE(WhileStreamingUntil([&] { return Zel4ScheduledSoFar().size() >= 3; },
                                    "the scheduled-output notices"));
    // The frames played reach the interface a few frames later, through the playback ring.
    ExpectAHeardFrameDecodesToThePicture(
        hardware, Zorbine::Decompressor::kDestination2vuy, kRow, kHeight,
        [&](const unsigned char* decoded)
        { return Zel4MeanDifference(decoded, picture.data(), picture.size()); },
        3.0);
    ASSERT_EQ(fHost.StopStream(fID, fOutput), 0);
    EXPECT_EQ(Zel4ScheduledSoFar(), (std::vector<UInt64>{2, 3, 4})) << "the short picture is not played";
}

// 720p 10-bit output from a pixel buffer whose rows are padded: compressed (with the exhaustive
// search) from the client's rows at the buffer's pitch, it reaches the interface as a frame that
// decodes to the client's picture.
TEST_F(CMIOOrvoZel4Frames, TenBitOutputFromPaddedRowsIsCompressedForTheInterface)
{
    ASSERT_NO_FATAL_FAILURE(Choose(fOutput, "720p 10-bit"));
    CMIO::DP::Orvo::Stream* stream = OrvoStream(fOutput);
    ASSERT_NE(stream, nullptr);
    const VideoFormat hardware(stream->GetCurrentVideoFormat().GetHardwareFormat(fDevice->GetConfig()));
    ASSERT_NE(Zorbine::DVCProFormatOf(hardware.QTFormat(), hardware.Height()), -1) << "a DV format";
    const double rate = stream->GetVideoMode()->GetFrameRate();
    ASSERT_NO_FATAL_FAILURE(InterfaceCarries(hardware, rate));
    {
        std::lock_guard<std::mutex> hold(gZel4Lock);
        gZel4Scheduled.clear();
    }
    const CMIOStreamScheduledOutputNotificationProcAndRefCon notify{Zel4ScheduledOutput, nullptr};
    ASSERT_EQ(fHost.SetData(fOutput, CMIOAddress(kCMIOStreamPropertyScheduledOutputNotificationProc),
                            sizeof notify, &notify),
              0);
    ASSERT_EQ(fHost.CopyBufferQueue(fOutput, nullptr, nullptr, &fQueue), 0);
    constexpr size_t kWidth = 1280, kHeight = 720, kRow = (kWidth + 47) / 48 * 128, kPitch = 4096;
    std::vector<unsigned char> padded = Zel4RampPicturev210(kWidth, kHeight, kPitch);
    for (size_t y = 0; y < kHeight; ++y)
        std::memset(padded.data() + y * kPitch + kRow, 0xEE, kPitch - kRow);
    CVPixelBufferRef image = nullptr;
    ASSERT_EQ(CVPixelBufferCreateWithBytes(nullptr, kWidth, kHeight, kCVPixelFormatType_422YpCbCr10,
                                           padded.data(), kPitch, nullptr, nullptr, nullptr, &image),
              kCVReturnSuccess);
    for (UInt64 n = 1; n <= 2; ++n)
    {
        const CMSampleTimingInfo timing{kCMTimeInvalid, CMTimeMake(1001 * int64_t(n), 30000), kCMTimeInvalid};
        CMSampleBufferRef sample = nullptr;
        ASSERT_EQ(CMIOSampleBufferCreateForImageBuffer(nullptr, image, nullptr, &timing, n, 0, &sample), 0);
        ASSERT_EQ(CMSimpleQueueEnqueue(fQueue, sample), 0);
    }
    CVPixelBufferRelease(image);
    ASSERT_EQ(fHost.StartStream(fID, fOutput), 0);
    EXPECT_TRUE(WhileStreamingUntil([&] { return Zel4ScheduledSoFar().size() >= 2; },
                                    "the scheduled-output notices"));
    ExpectAHeardFrameDecodesToThePicture(
        hardware, Zorbine::Decompressor::kDestinationv210, kRow, kHeight,
        [&](const unsigned char* decoded)
        { return Zel4MeanDifferencev210(decoded, kRow, padded.data(), kPitch, kWidth, kHeight); },
        12.0);
    ASSERT_EQ(fHost.StopStream(fID, fOutput), 0);
    EXPECT_EQ(Zel4ScheduledSoFar(), (std::vector<UInt64>{1, 2}));
}

// Compressing a frame needs the compression buffer of the run: without one the call fails ('what')
// before it touches the frame.
TEST_F(CMIOOrvoZel4Frames, CompressingWithoutTheCompressionBufferFails)
{
    ASSERT_NO_FATAL_FAILURE(Choose(fOutput, "1080i 8-bit"));
    CMIO::DP::Orvo::Stream* stream = OrvoStream(fOutput);
    ASSERT_NE(stream, nullptr);
    const std::vector<unsigned char> picture = Zel4RampPicture(1920, 1080);
    try
    {
        stream->CompressFrame(nullptr, picture.data(), 1920 * 2);
        ADD_FAILURE() << "compressed without a buffer";
    }
    catch (const CAException& e)
    {
        EXPECT_EQ(e.GetError(), kCMIOHardwareUnspecifiedError);
    }
}

// Choosing 1080i 10-bit at 29.97 while stopped: the capture mode, the stream and the interface's
// settings all keep 29.97.
TEST_F(CMIOOrvoZel4Frames, ChoosingHighDefinitionTenBitAtNTSCRateKeepsTheRate)
{
    ASSERT_NO_FATAL_FAILURE(Choose(fInput, "1080i 10-bit"));
    const Float64 rate = 29.97;
    ASSERT_EQ(fHost.SetData(fInput, CMIOAddress(kCMIOStreamPropertyFrameRate), sizeof rate, &rate), 0);
    CMIO::DP::Orvo::Stream* stream = OrvoStream(fInput);
    ASSERT_NE(stream, nullptr);
    EXPECT_DOUBLE_EQ(stream->GetVideoMode()->GetFrameRate(), 29.97);
    EXPECT_DOUBLE_EQ(stream->GetSelectedFrameRate(), 29.97);
    Float64 current = 0;
    UInt32 used = 0;
    ASSERT_EQ(
        fHost.GetData(fInput, CMIOAddress(kCMIOStreamPropertyFrameRate), sizeof current, &current, &used), 0);
    EXPECT_DOUBLE_EQ(current, 29.97);
    // And once the stream runs, as the interface's settings have come back from it (the start
    // waits for the interface's status; a captured sample shows its frames arrive).
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, nullptr, nullptr, &fQueue), 0);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    EXPECT_TRUE(WhileStreamingUntil([&] { return CMSimpleQueueGetCount(fQueue) >= 1; }, "a captured sample"));
    EXPECT_DOUBLE_EQ(stream->GetVideoMode()->GetFrameRate(), 29.97);
    EXPECT_DOUBLE_EQ(stream->GetSelectedFrameRate(), 29.97);
    ASSERT_EQ(fHost.StopStream(fID, fInput), 0);
    // And after the device has stopped the hardware, a second after the stream.
    EXPECT_TRUE(
        WhileStreamingUntil([&] { return !stream->GetVideoMode()->IsActive(); }, "the hardware to stop"));
    EXPECT_DOUBLE_EQ(stream->GetSelectedFrameRate(), 29.97);
}

} // namespace zel4frames
