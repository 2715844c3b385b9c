// The capture plug-in's frame paths on the simulated card with its real driver in this process:
// captured samples with exact frame-duration steps, host and SMPTE times and clock events; a full
// queue that hands frames back; the 'ipls' answer from the latest frame; and the output stream
// playing block-buffer and padded pixel-buffer samples while it discards malformed ones.
#include "CMIOTestSupport.h"
#include "PCIVideoCardPlug.h"

#include "CoreAudio/CoreAudioTypes.h"
#include "CoreAudio/HostTime.h"
#include "CoreMediaIO/CMIODP.h"
#include "CoreMediaIO/CMIOStreamClock.h"
#include "CoreMediaIO/CMSampleBuffer.h"
#include "CoreMediaIO/CMSimpleQueue.h"
#include "Exports.h"
#include "Stream.h"
#include "pci/PCIVideoFormat.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace cmiotest;

// This count outlives a single test because it sits at namespace scope, so a test that reads it
// must set it to zero before it registers the callback.
std::atomic<int> gCardFramesAltered{0};

// The counter arrives through refCon, so whoever registers this proc must pass a std::atomic<int>
// that lives as long as the registration; a null refCon would be dereferenced.
void CardFramesQueueAltered(CMIOStreamID, void*, void* refCon)
{
    static_cast<std::atomic<int>*>(refCon)->fetch_add(1);
}

// Taken for every access to gCardFramesOutput, since the notification proc may append while the
// test polls the size.
std::mutex gCardFramesOutputLock;
// Sequence numbers in the order their notices came, so that the final comparison checks the order
// as well as the set.
std::vector<UInt64> gCardFramesOutput;

void CardFramesScheduledOutput(UInt64 sequenceNumber, UInt64, void*)
{
    std::lock_guard<std::mutex> hold(gCardFramesOutputLock);
    gCardFramesOutput.push_back(sequenceNumber);
}

// Each test opens one buffer queue into fQueue and works through it: QueueHolds and Take both read
// that member, so CopyBufferQueue has to succeed before either is called. The stream IDs come from
// the published device and stay fixed for the whole test.
class CMIOOrvoCardFrames : public ::testing::Test
{
protected:
    // The card is started before the plug-in loads, and the device is awaited on the run loop
    // instead of being expected as soon as Load returns. The stream IDs can be read only after
    // that, because they are looked up through the device's ID.
    void SetUp() override
    {
        fCard = std::make_unique<pcivideotest::PluggedCard>(1);
        ASSERT_TRUE(fCard->Started());
        fCard->SetGenlocked(true);
        ASSERT_TRUE(fHost.Load(NewPlugIn));
        ASSERT_TRUE(
            RunUntil([&] { return fHost.Published(kCMIODeviceClassID).size() == 1; }, "the card's device"));
        fID = fHost.Published(kCMIODeviceClassID)[0];
        // at() throws when the device has no stream in this scope, so a missing stream stops the
        // test here and no made-up ID reaches the later calls.
        fInput = Streams(fHost, fID, kCMIODevicePropertyScopeInput).at(0);
        fOutput = Streams(fHost, fID, kCMIODevicePropertyScopeOutput).at(0);
    }
    // The order matters: the plug-in is unloaded while the card still exists, so a stream that is
    // still running can be stopped against live hardware. A test that has already called Unload
    // gets a second call here, which Unload has to accept.
    void TearDown() override
    {
        if (fQueue)
            CFRelease(fQueue);
        fHost.Unload();
        fCard.reset();
    }
    // Reaches the plug-in's own object behind an ID, which works because the plug-in runs in this
    // process. The cast gives null for an object of another class, and the callers use the result
    // unchecked, so pass only the ID of a live stream.
    CMIO::DP::Orvo::Stream* OrvoStream(CMIOObjectID id)
    {
        return dynamic_cast<CMIO::DP::Orvo::Stream*>(CMIO::DP::Object::GetObjectByID(id));
    }
    // Runs the card and the main run loop until the queue holds count samples.
    bool QueueHolds(int count, const char* what)
    {
        return RunUntil(
            [&]
            {
                fCard->CatchUpVideo();
                // The comparison is "at least" because one pass of the run loop may bring in more
                // than one frame.
                return CMSimpleQueueGetCount(fQueue) >= count;
            },
            what);
    }
    // Removes the oldest sample, or returns null when the queue is empty. The queue holds bare
    // pointers, so the reference it carried passes to the caller, who must release it.
    CMSampleBufferRef Take()
    {
        return static_cast<CMSampleBufferRef>(const_cast<void*>(CMSimpleQueueDequeue(fQueue)));
    }
    // The caller releases the description it gets. The check is an EXPECT because an ASSERT cannot
    // return from a function that yields a value; after a failure the result may be null.
    CMFormatDescriptionRef CurrentOf(CMIOObjectID stream)
    {
        CMFormatDescriptionRef d = nullptr;
        UInt32 used = 0;
        EXPECT_EQ(
            fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof d, &d, &used), 0);
        return d;
    }
    // Finds a description by its format name among those the stream offers and returns null if
    // none matches. The result is retained because the array that holds it is released before the
    // return, so the caller owes one release.
    CMFormatDescriptionRef OfferedNamed(CMIOObjectID stream, const char* name)
    {
        CFArrayRef all = nullptr;
        UInt32 used = 0;
        EXPECT_EQ(fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescriptions), sizeof all, &all,
                                &used),
                  0);
        CMFormatDescriptionRef found = nullptr;
        CFStringRef wanted = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i)
        {
            auto d = static_cast<CMFormatDescriptionRef>(CFArrayGetValueAtIndex(all, i));
            // Testing found first keeps the earliest match and takes only one retain, even if two
            // descriptions share the name.
            if (!found &&
                CFEqual(CMFormatDescriptionGetExtension(d, kCMFormatDescriptionExtension_FormatName), wanted))
                found = static_cast<CMFormatDescriptionRef>(CFRetain(d));
        }
        CFRelease(wanted);
        if (all)
            CFRelease(all);
        return found;
    }
    // Asks which presentation time belongs to a given host time. The host time travels as the
    // property's qualifier, and the answer starts out invalid so that a call which writes nothing
    // cannot pass for a time. It touches no changing member, which lets the first test call it
    // from a second thread.
    CMTime Ipls(UInt64 hostTime)
    {
        AudioTimeStamp stamp{};
        stamp.mHostTime = hostTime;
        // The flags say which fields of the stamp count; only the host time is filled in and the
        // rest stays zero.
        stamp.mFlags = kAudioTimeStampHostTimeValid;
        CMTime answer = kCMTimeInvalid;
        UInt32 used = 0;
        EXPECT_EQ(
            fHost.GetData(fInput,
                          CMIOAddress(kCMIOStreamPropertyInitialPresentationTimeStampForLinkedAndSyncedAudio),
                          sizeof answer, &answer, &used, sizeof stamp, &stamp),
            0);
        return answer;
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    CMIOTestHost fHost;
    CMIOObjectID fID = 0, fInput = 0, fOutput = 0;
    // Holds the reference that CopyBufferQueue hands out; TearDown releases it, so a test must not
    // do so itself.
    CMSimpleQueueRef fQueue = nullptr;
};

TEST_F(CMIOOrvoCardFrames, CapturedSamplesAreOneFrameDurationApartWithTheirTimes)
{
    gCardFramesAltered = 0;
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, CardFramesQueueAltered, &gCardFramesAltered, &fQueue), 0);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    // A reader of the latest frame's time on another thread while frames come in: every answer is
    // a whole record (a time of the frames' timescale, or indefinite before the first frame).
    std::atomic<bool> reading{true};
    // The reader only counts, and the test thread judges the totals after the join, so a bad
    // answer does not end the loop early.
    std::atomic<int> torn{0}, answers{0};
    std::thread reader(
        [&]
        {
            while (reading.load())
            {
                const CMTime t = Ipls(AudioGetCurrentHostTime());
                answers.fetch_add(1);
                // Two kinds of answer pass: indefinite, or numeric with a timescale of at least
                // 1000. A time of 1001/30000 is accepted, while a record with its timescale still
                // 0, or one without its valid flag, counts as torn.
                if (!CMTIME_IS_INDEFINITE(t) && (!CMTIME_IS_NUMERIC(t) || t.timescale < 1000))
                    torn.fetch_add(1);
            }
        });
    // The outcome is kept and asserted only after the reader has been joined. A failing ASSERT
    // here would return at once, and destroying a thread that is still joinable terminates the
    // whole process.
    const bool four = QueueHolds(4, "four captured samples");
    reading = false;
    reader.join();
    ASSERT_TRUE(four);
    // Without at least one answer, a torn count of zero would prove nothing.
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(torn.load(), 0);

    // The format cannot change under a running stream.
    CMFormatDescriptionRef other = OfferedNamed(fInput, "576i 8-bit");
    // The format must be one the stream really offers, so that the refusal below comes from the
    // running stream and not from an unknown description.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(fHost.SetData(fInput, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof other, &other),
              kCMIOHardwareNotStoppedError);
    CFRelease(other);

    CMFormatDescriptionRef current = CurrentOf(fInput);
    const CMVideoDimensions dims = CMVideoFormatDescriptionGetDimensions(current);
    std::vector<CMSampleBufferRef> samples;
    for (int i = 0; i < 4; ++i)
        samples.push_back(Take());
    const CMTime duration = CMSampleBufferGetDuration(samples[0]);
    ASSERT_TRUE(CMTIME_IS_NUMERIC(duration));
    for (size_t i = 0; i < samples.size(); ++i)
    {
        SCOPED_TRACE(i);
        CMSampleBufferRef s = samples[i];
        // Numbering starts at 0 with the start of the stream and has no gaps while the queue has
        // room.
        EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(s), i);
        EXPECT_TRUE(CMFormatDescriptionEqual(CMSampleBufferGetFormatDescription(s), current));
        // Two bytes a pixel with no padding between rows: a 720 by 576 picture would give 829,440
        // bytes. The width is widened first so that the product is computed as size_t.
        EXPECT_EQ(CMBlockBufferGetDataLength(CMSampleBufferGetDataBuffer(s)),
                  size_t(dims.width) * dims.height * 2);
        const CMTime pts = CMSampleBufferGetPresentationTimeStamp(s);
        // With one timescale for times and durations, the subtraction below is exact and needs no
        // rounding.
        EXPECT_EQ(pts.timescale, duration.timescale);
        if (i > 0)
            EXPECT_EQ(
                CMTimeCompare(CMTimeSubtract(pts, CMSampleBufferGetPresentationTimeStamp(samples[i - 1])),
                              duration),
                0)
                << "exactly one frame duration after the previous sample";
        // Attachments are borrowed from the sample, so neither this number nor the data below is
        // released here.
        auto host =
            static_cast<CFNumberRef>(CMGetAttachment(s, kCMIOSampleBufferAttachmentKey_HostTime, nullptr));
        ASSERT_NE(host, nullptr);
        SInt64 hostTime = 0;
        CFNumberGetValue(host, kCFNumberSInt64Type, &hostTime);
        EXPECT_GT(hostTime, 0);
        auto smpteData =
            static_cast<CFDataRef>(CMGetAttachment(s, kCMIOSampleBufferAttachmentKey_SMPTETime, nullptr));
        ASSERT_NE(smpteData, nullptr);
        // 24 bytes is the size of CVSMPTETime. This has to be an ASSERT, since the copy below
        // reads that many bytes whatever the data's length.
        ASSERT_EQ(CFDataGetLength(smpteData), 24);
        CVSMPTETime smpte;
        std::memcpy(&smpte, CFDataGetBytePtr(smpteData), sizeof smpte);
        // The counter agrees with the time checked below: one hour at 30 frames a second is 3,600
        // x 30 = 108,000 frames.
        EXPECT_EQ(smpte.counter, 108000u);
        EXPECT_EQ(smpte.type, kCVSMPTETimeType30);
        EXPECT_EQ(smpte.flags, kCVSMPTETimeValid);
        // Comparing the four fields as one vector shows the whole time code when it differs.
        EXPECT_EQ(std::vector<int>({smpte.hours, smpte.minutes, smpte.seconds, smpte.frames}),
                  std::vector<int>({1, 0, 0, 0}));
    }
    const CMTime modeDuration =
        CMIO::DP::Orvo::OrvoCMIOFrameDuration(OrvoStream(fInput)->GetVideoMode()->GetFrameRate());
    // Value and timescale are compared separately because CMTimeCompare would also accept an equal
    // fraction, such as 2002/60000 for 1001/30000.
    EXPECT_EQ(duration.value, modeDuration.value);
    EXPECT_EQ(duration.timescale, modeDuration.timescale);
    // More than four is allowed, as further frames may have come in before the stream was stopped.
    EXPECT_GE(gCardFramesAltered.load(), 4) << "the client heard of every sample";

    // The first event after the start resynchronises the clock, the later ones do not.
    const auto events = CMIOStreamClockCopyPostedEvents(OrvoStream(fInput)->GetClock());
    ASSERT_GE(events.size(), 4u);
    EXPECT_TRUE(events[0].resynchronize);
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_FALSE(events[i].resynchronize) << i;
    // The clock and the samples share one time line: the first event carries the time stamped on
    // the first sample.
    EXPECT_EQ(CMTimeCompare(events[0].time, CMSampleBufferGetPresentationTimeStamp(samples[0])), 0);

    for (CMSampleBufferRef s : samples)
        CFRelease(s);
    CFRelease(current);
    ASSERT_EQ(fHost.StopStream(fID, fInput), 0);
    EXPECT_EQ(CMSimpleQueueGetCount(fQueue), 0) << "a stopped stream keeps its queue empty";
    // After the stop there is no latest frame to answer from. The call still succeeds, but the
    // time is invalid, unlike the indefinite time a running stream gives before its first frame.
    EXPECT_FALSE(CMTIME_IS_VALID(Ipls(1)));
}

TEST_F(CMIOOrvoCardFrames, AFullQueueHandsFramesBackAndIplsAnswersFromTheLatestFrame)
{
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, nullptr, nullptr, &fQueue), 0);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    // 30 is the most this queue holds, which the unchanged count after the extra frames below
    // confirms.
    ASSERT_TRUE(QueueHolds(30, "a full queue"));
    // The card runs on for a few frames more.
    for (int i = 0; i < 10; ++i)
    {
        fCard->CatchUpVideo();
        RunFor(0.02);
    }
    EXPECT_EQ(CMSimpleQueueGetCount(fQueue), 30);

    // Nothing is published while the queue is full: the last clock event is the newest frame's time.
    const auto events = CMIOStreamClockCopyPostedEvents(OrvoStream(fInput)->GetClock());
    // One event for each queued sample. The comparisons below rely on this, since they take the
    // last event as the newest frame that was delivered.
    ASSERT_EQ(events.size(), 30u) << "frames dropped at a full queue are not timed";
    const CMTime t = events.back().time;
    const UInt64 h = events.back().hostTime;
    // One millisecond, written as 1,000,000 nanoseconds and converted to the frames' timescale so
    // that sums with t stay exact. At a timescale of 30,000 it becomes 30 units.
    const CMTime ms =
        CMTimeConvertScale(CMTimeMake(1000000, 1000000000), t.timescale, kCMTimeRoundingMethod_Default);
    // The answer moves with the host time around the latest frame, taking host units as
    // nanoseconds. At h it is the frame's own time t, at h - 1,000,000 it is 1 ms less, and at h +
    // 2,000,000 it is 2 ms more.
    EXPECT_EQ(CMTimeCompare(Ipls(h), t), 0);
    EXPECT_EQ(CMTimeCompare(Ipls(h - 1000000), CMTimeSubtract(t, ms)), 0);
    EXPECT_EQ(CMTimeCompare(Ipls(h + 2000000), CMTimeAdd(t, CMTimeAdd(ms, ms))), 0);
    EXPECT_EQ(Ipls(h - 1000000).timescale, t.timescale);

    // The client takes one: the next frame comes in with the next sequence number and time.
    CMSampleBufferRef first = Take();
    ASSERT_NE(first, nullptr);
    const CMTime firstTime = CMSampleBufferGetPresentationTimeStamp(first);
    const CMTime duration = CMSampleBufferGetDuration(first);
    CFRelease(first);
    // One sample was taken, so the queue stands at 29 and a single new frame fills it.
    ASSERT_TRUE(QueueHolds(30, "the queue to fill again"));
    CMSampleBufferRef last = nullptr;
    // Empties the queue and keeps only the newest sample; each earlier one is released as soon as
    // its successor has been looked at.
    while (CMSimpleQueueGetCount(fQueue) > 0)
    {
        if (last)
            CFRelease(last);
        last = Take();
    }
    ASSERT_NE(last, nullptr);
    // The first filling used numbers 0 to 29, so the sample that came in after the gap is number
    // 30 or later.
    EXPECT_GE(CMIOSampleBufferGetSequenceNumber(last), 30u);
    CMTime expected = firstTime;
    // Adds one duration for each delivered sample. With a duration of 1001/30000, sample 30 must
    // lie 30030/30000 after the first, however many frames were dropped in between.
    for (UInt64 i = 0; i < CMIOSampleBufferGetSequenceNumber(last); ++i)
        expected = CMTimeAdd(expected, duration);
    EXPECT_EQ(CMTimeCompare(CMSampleBufferGetPresentationTimeStamp(last), expected), 0)
        << "the time advances by frames delivered, not by frames the card sent";
    CFRelease(last);
    ASSERT_EQ(fHost.StopStream(fID, fInput), 0);
}

// Builds a sample around its own copy of the bytes. With sizeEntries 1 it is one whole picture;
// with 2 the same bytes are declared as two samples, the malformed case. Other values do not fit
// the two-element size array. The caller receives one reference.
CMSampleBufferRef CardFramesBlockSample(const std::vector<unsigned char>& bytes, UInt64 sequence,
                                        int sizeEntries, CMTime pts)
{
    CMBlockBufferRef block = nullptr;
    // With no memory passed in, the flag makes the block allocate its bytes now; otherwise there
    // would be nothing yet for the copy below to write to.
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, bytes.size(), nullptr, nullptr, 0,
                                                 bytes.size(), kCMBlockBufferAssureMemoryNowFlag, &block),
              0);
    char* data = nullptr;
    EXPECT_EQ(CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data), 0);
    std::memcpy(data, bytes.data(), bytes.size());
    // Only the presentation time is set; duration and decode time are left invalid.
    const CMSampleTimingInfo timing{kCMTimeInvalid, pts, kCMTimeInvalid};
    // The second part takes the remainder, so both always add up to the full length: 829,440 bytes
    // split into 414,720 and 414,720.
    const size_t sizes[2] = {bytes.size() / 2, bytes.size() - bytes.size() / 2};
    const size_t whole = bytes.size();
    CMSampleBufferRef sample = nullptr;
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr, block, nullptr, UInt32(sizeEntries), 1, &timing,
                                     UInt32(sizeEntries), sizeEntries == 1 ? &whole : sizes, sequence, 0,
                                     &sample),
              0);
    // The sample keeps its own reference to the block.
    CFRelease(block);
    return sample;
}

TEST_F(CMIOOrvoCardFrames, TheOutputStreamPlaysWholePicturesAndDiscardsMalformedSamples)
{
    // 576i 8-bit: 720 pixels, 1,440 bytes a row, played from rows of 1,536 bytes. (A smaller picture
    // than the largest keeps the worker's fill well inside the card's frame period under sanitizers.)
    CMFormatDescriptionRef pal = OfferedNamed(fOutput, "576i 8-bit");
    ASSERT_NE(pal, nullptr);
    ASSERT_EQ(fHost.SetData(fOutput, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof pal, &pal), 0);
    CFRelease(pal);
    {
        std::lock_guard<std::mutex> hold(gCardFramesOutputLock);
        // The list is emptied before the proc is registered, so notices from an earlier run cannot
        // appear in the final comparison.
        gCardFramesOutput.clear();
    }
    const CMIOStreamScheduledOutputNotificationProcAndRefCon notify{CardFramesScheduledOutput, nullptr};
    ASSERT_EQ(fHost.SetData(fOutput, CMIOAddress(kCMIOStreamPropertyScheduledOutputNotificationProc),
                            sizeof notify, &notify),
              0);
    ASSERT_EQ(fHost.CopyBufferQueue(fOutput, nullptr, nullptr, &fQueue), 0);
    // A picture is 1,440 x 576 = 829,440 bytes, and each row of the padded buffer ends in 1,536 -
    // 1,440 = 96 bytes that must not reach the card.
    constexpr size_t kWidth = 720, kRow = 1440, kHeight = 576, kPitch = 1536, kBytes = kRow * kHeight;

    std::vector<unsigned char> first(kBytes);
    // The pattern shifts from row to row: row 0 starts with 1 and row 1 with 97. Swapped fields
    // therefore change the hash.
    for (size_t i = 0; i < kBytes; ++i)
        first[i] = static_cast<unsigned char>(i * 7 + 1);
    // The padding is filled with 0xEE so that any of it copied into the picture spoils the match
    // with the packed rows.
    std::vector<unsigned char> padded(kPitch * kHeight, 0xEE), packed(kBytes);
    for (size_t row = 0; row < kHeight; ++row)
        for (size_t x = 0; x < kRow; ++x)
        {
            const auto v = static_cast<unsigned char>(row + x * 3);
            padded[row * kPitch + x] = v;
            packed[row * kRow + x] = v;
        }
    CVPixelBufferRef image = nullptr;
    // The pixel buffer wraps this memory without copying it and has no release callback, so padded
    // must outlive the image and every sample made from it.
    ASSERT_EQ(CVPixelBufferCreateWithBytes(nullptr, kWidth, kHeight, kCVPixelFormatType_422YpCbCr8,
                                           padded.data(), kPitch, nullptr, nullptr, nullptr, &image),
              kCVReturnSuccess);
    // Each good picture goes a few times: one that misses its frame period on a busy machine is not
    // the point here. Sequence numbers: 1 block, 2 two sizes, 3 short, 4-6 block, 7-10 pixel buffer.
    std::vector<CMSampleBufferRef> samples = {
        CardFramesBlockSample(first, 1, 1, CMTimeMake(1001, 30000)),
        CardFramesBlockSample(first, 2, 2, CMTimeMake(2002, 30000)), // discarded
        CardFramesBlockSample(std::vector<unsigned char>(kBytes - 2, 0x33), 3, 1,
                              CMTimeMake(3003, 30000)), // discarded
    };
    for (UInt64 n = 4; n <= 6; ++n)
        samples.push_back(CardFramesBlockSample(first, n, 1, CMTimeMake(1001 * int64_t(n), 30000)));
    for (UInt64 n = 7; n <= 10; ++n)
    {
        const CMSampleTimingInfo timing{kCMTimeInvalid, CMTimeMake(1001 * int64_t(n), 30000), kCMTimeInvalid};
        CMSampleBufferRef fromImage = nullptr;
        ASSERT_EQ(CMIOSampleBufferCreateForImageBuffer(nullptr, image, nullptr, &timing, n, 0, &fromImage),
                  0);
        samples.push_back(fromImage);
    }
    // Each sample made from the image holds its own reference, so the test's can go before any of
    // them is played.
    CVPixelBufferRelease(image);
    // Enqueuing adds no retain: the test's reference goes along with the sample, which is why
    // nothing is released here. All ten are queued before the start, so the order of play is
    // fixed.
    for (CMSampleBufferRef s : samples)
        ASSERT_EQ(CMSimpleQueueEnqueue(fQueue, s), 0);
    ASSERT_EQ(fHost.StartStream(fID, fOutput), 0);

    // The card holds an interlaced picture field by field: the rows of the first field, then those of
    // the second.
    auto cardHash = [&](const std::vector<unsigned char>& picture)
    {
        std::vector<unsigned char> fields;
        fields.reserve(picture.size());
        // Field 0 collects rows 0, 2, ... 574 and field 1 rows 1, 3, ... 575.
        for (size_t field = 0; field < 2; ++field)
            for (size_t row = field; row < kHeight; row += 2)
                fields.insert(fields.end(), picture.begin() + row * kRow, picture.begin() + (row + 1) * kRow);
        return pcivideotest::PluggedCard::Hash(fields.data(), fields.size());
    };
    const uint64_t firstHash = cardHash(first), packedHash = cardHash(packed);
    bool sawFirst = false, sawPacked = false;
    ASSERT_TRUE(RunUntil(
        [&]
        {
            fCard->CatchUpVideo();
            for (auto [bytes, hash] : fCard->PlayedFrames())
            {
                // The flags are only ever raised, so the two pictures may turn up in different
                // passes.
                sawFirst = sawFirst || (bytes == kBytes && hash == firstHash);
                sawPacked = sawPacked || (bytes == kBytes && hash == packedHash);
            }
            return sawFirst && sawPacked;
        },
        "the card to play the block-buffer picture and the repacked pixel-buffer picture"));
    ASSERT_TRUE(RunUntil(
        [&]
        {
            std::lock_guard<std::mutex> hold(gCardFramesOutputLock);
            // Ten samples were queued and numbers 2 and 3 are discarded, which leaves eight
            // notices.
            return gCardFramesOutput.size() >= 8;
        },
        "the scheduled-output notices"));
    {
        std::lock_guard<std::mutex> hold(gCardFramesOutputLock);
        EXPECT_EQ(gCardFramesOutput, (std::vector<UInt64>{1, 4, 5, 6, 7, 8, 9, 10}))
            << "malformed samples are not played";
    }
    // Discarded samples leave the queue too; they do not block the ones behind them.
    EXPECT_EQ(CMSimpleQueueGetCount(fQueue), 0);
    CMTime firstOut{};
    UInt32 used = 0;
    ASSERT_EQ(fHost.GetData(fOutput, CMIOAddress(kCMIOStreamPropertyFirstOutputPresentationTimeStamp),
                            sizeof firstOut, &firstOut, &used),
              0);
    EXPECT_EQ(CMTimeCompare(firstOut, CMTimeMake(1001, 30000)), 0) << "the first sample that went out";
    ASSERT_EQ(fHost.StopStream(fID, fOutput), 0);
    EXPECT_EQ(fCard->DMAViolationCount(), 0u);
}

// The framework unloads the plug-in while both directions have run and the input still captures:
// the device stops its stream (and its worker) before anything is deleted.
TEST_F(CMIOOrvoCardFrames, UnloadingWhileCapturingStopsTheWorkerFirst)
{
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, nullptr, nullptr, &fQueue), 0);
    ASSERT_EQ(fHost.StartStream(fID, fInput), 0);
    ASSERT_TRUE(QueueHolds(2, "two captured samples"));
    fHost.Unload();
    // The queue can still be read after the unload because the test holds its own reference to it.
    EXPECT_EQ(CMSimpleQueueGetCount(fQueue), 0) << "the samples left were released";
    EXPECT_EQ(fHost.Died().size(), 1u);
}

// A 10-bit 1080-line picture from a client arrives in 'v210' rows of 5,120 bytes; the card carries
// it in its packed rows of 4,800 bytes, which the frame makes of the client's rows.
TEST_F(CMIOOrvoCardFrames, TenBitHighDefinitionOutputIsPackedFromTheClientsRows)
{
    CMFormatDescriptionRef tenBit = OfferedNamed(fOutput, "1080i 10-bit");
    ASSERT_NE(tenBit, nullptr);
    ASSERT_EQ(
        fHost.SetData(fOutput, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof tenBit, &tenBit), 0);
    CFRelease(tenBit);
    ASSERT_EQ(fHost.CopyBufferQueue(fOutput, nullptr, nullptr, &fQueue), 0);
    // Both sizes follow from 1,920 pixels a row: 'v210' puts 6 pixels in 16 bytes, so 320 x 16 =
    // 5,120, while 3,840 samples of 10 bits packed tightly take 4,800.
    constexpr size_t kClientRow = 5120, kCardRow = PCIVideoFormat::kPackedBytesPerLine, kHeight = 1080;
    std::vector<unsigned char> picture(kClientRow * kHeight);
    // The row number is added because 5,120 is a multiple of 256: i * 13 alone would give every
    // row the same bytes, and rows in the wrong order would go unnoticed.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<unsigned char>(i * 13 + i / kClientRow);
    // The card's slot: the first field's rows, then the second's, each packed.
    std::vector<unsigned char> slot(kCardRow * kHeight);
    // The pointer runs on across both fields without a reset, so the second field starts after 540
    // x 4,800 = 2,592,000 bytes.
    unsigned char* to = slot.data();
    for (size_t field = 0; field < 2; ++field)
        for (size_t row = field; row < kHeight; row += 2, to += kCardRow)
            PCIVideoFormat::Pack10BitSamples(to, picture.data() + row * kClientRow, kClientRow);
    const uint64_t expected = pcivideotest::PluggedCard::Hash(slot.data(), slot.size());

    // A few copies: one that misses its frame period on a busy machine is not the point here.
    for (UInt64 n = 1; n <= 3; ++n)
        ASSERT_EQ(
            CMSimpleQueueEnqueue(fQueue, CardFramesBlockSample(picture, n, 1, CMTimeMake(1001 * n, 30000))),
            0);
    ASSERT_EQ(fHost.StartStream(fID, fOutput), 0);
    bool seen = false;
    ASSERT_TRUE(RunUntil(
        [&]
        {
            fCard->CatchUpVideo();
            // The length is compared as well: the packed picture has 5,184,000 bytes, whereas the
            // client's rows sent unchanged would have 5,529,600.
            for (auto [bytes, hash] : fCard->PlayedFrames())
                seen = seen || (bytes == slot.size() && hash == expected);
            return seen;
        },
        "the card to play the packed 10-bit picture"));
    ASSERT_EQ(fHost.StopStream(fID, fOutput), 0);
}
} // namespace
