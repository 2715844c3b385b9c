// The media types of the device-abstraction layer's stand-in: media time arithmetic, the simple
// queue, block, sample and pixel buffers with attachments, format descriptions, the stream clock,
// and the class library's format list and stream properties.
#include "CoreMediaIO/CMIODPStreamProperties.h"
#include "CoreMediaIO/CMIOStreamClock.h"
#include "CoreMediaIO/CMIOTestHost.h"
#include "CoreMediaIO/CMSampleBuffer.h"
#include "CoreMediaIO/CMSimpleQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Shows value and timescale as they are stored, without reducing them, so 1001/30000 and
// 2002/60000 differ here although they are equal times. The rounded mark lets a test tell an exact
// conversion from an approximate one.
std::string MediaTimeText(const CMTime& t)
{
    if (CMTIME_IS_INVALID(t))
        return "invalid";
    if (CMTIME_IS_INDEFINITE(t))
        return "indefinite";
    return std::to_string(t.value) + "/" + std::to_string(t.timescale) +
           ((t.flags & kCMTimeFlags_HasBeenRounded) ? " rounded" : "");
}

// The new value is value times new scale over old scale: 1001 * 60000 / 30000 is exactly 2002,
// while 3/2 at scale 1 is 1.5 and rounds to 2 with the flag set. In the large case the product no
// longer fits 64 bits though the result does, so the intermediate must be wider. In the overflow
// case the result itself does not fit, and the time becomes invalid.
TEST(CMTime, ConvertScaleRoundsAsAsked)
{
    struct Case
    {
        const char* name;
        CMTime time;
        int32_t scale;
        CMTimeRoundingMethod method;
        const char* expected;
    } cases[] = {
        {"exact", CMTimeMake(1001, 30000), 60000, kCMTimeRoundingMethod_Default, "2002/60000"},
        {"half away from zero", CMTimeMake(3, 2), 1, kCMTimeRoundingMethod_Default, "2/1 rounded"},
        {"negative half away", CMTimeMake(-3, 2), 1, kCMTimeRoundingMethod_Default, "-2/1 rounded"},
        {"toward zero", CMTimeMake(1999, 1000), 1, kCMTimeRoundingMethod_RoundTowardZero, "1/1 rounded"},
        {"1 ms of ns ticks at 29.97", CMTimeMake(1000000, 1000000000), 30000, kCMTimeRoundingMethod_Default,
         "30/30000"},
        {"large value", CMTimeMake(INT64_MAX / 2, 1000000000), 1000000000, kCMTimeRoundingMethod_Default,
         "4611686018427387903/1000000000"},
        {"overflow", CMTimeMake(INT64_MAX / 2, 1), 1000, kCMTimeRoundingMethod_Default, "invalid"},
        {"bad scale", CMTimeMake(1, 1), 0, kCMTimeRoundingMethod_Default, "invalid"},
        {"indefinite stays", kCMTimeIndefinite, 600, kCMTimeRoundingMethod_Default, "indefinite"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaTimeText(CMTimeConvertScale(c.time, c.scale, c.method)), c.expected);
    }
}

// Equal timescales are kept as they are, so the first sum stays 2002/30000. Different ones go to a
// common scale: 1/2 and 1/3 become 3/6 and 2/6, which gives 5/6 and 1/6. An invalid or indefinite
// operand decides the result by itself.
TEST(CMTime, SumsAcrossTimescalesAndThroughSpecialTimes)
{
    EXPECT_EQ(MediaTimeText(CMTimeAdd(CMTimeMake(1001, 30000), CMTimeMake(1001, 30000))), "2002/30000");
    EXPECT_EQ(MediaTimeText(CMTimeAdd(CMTimeMake(1, 2), CMTimeMake(1, 3))), "5/6");
    EXPECT_EQ(MediaTimeText(CMTimeSubtract(CMTimeMake(1, 2), CMTimeMake(1, 3))), "1/6");
    EXPECT_EQ(MediaTimeText(CMTimeAdd(kCMTimeInvalid, CMTimeMake(1, 3))), "invalid");
    EXPECT_EQ(MediaTimeText(CMTimeAdd(kCMTimeIndefinite, CMTimeMake(1, 3))), "indefinite");
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1001, 30000), CMTimeMake(2002, 60000)), 0);
    // 1/30 is 1000/30000, one tick less than 1001/30000.
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 30), CMTimeMake(1001, 30000)), -1);
    // Special times have a place in the order too: invalid sorts before even a negative time, and
    // indefinite after an ordinary one.
    EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, CMTimeMake(-5, 1)), -1);
    EXPECT_EQ(CMTimeCompare(kCMTimeIndefinite, CMTimeMake(5, 1)), 1);
    // Indefinite is a valid time without a number, so the two tests must disagree about it.
    EXPECT_FALSE(CMTIME_IS_NUMERIC(kCMTimeIndefinite));
    EXPECT_TRUE(CMTIME_IS_VALID(kCMTimeIndefinite));
    // A 64-bit value, a 32-bit timescale, 32-bit flags and a 64-bit epoch make 24 bytes, with no
    // padding.
    EXPECT_EQ(sizeof(CMTime), 24u);
}

TEST(CMSimpleQueue, IsAFirstInFirstOutQueueThatRefusesWhenFull)
{
    CMSimpleQueueRef queue = nullptr;
    EXPECT_EQ(CMSimpleQueueCreate(nullptr, 0, &queue), kCMSimpleQueueError_ParameterOutOfRange);
    ASSERT_EQ(CMSimpleQueueCreate(nullptr, 3, &queue), 0);
    int items[4] = {};
    // Null cannot be queued because a dequeue answers null for an empty queue; the two would look
    // alike.
    EXPECT_EQ(CMSimpleQueueEnqueue(queue, nullptr), kCMSimpleQueueError_RequiredParameterMissing);
    // The queue holds bare pointers, so the items have to live as long as they are queued.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CMSimpleQueueEnqueue(queue, &items[i]), 0);
    EXPECT_EQ(CMSimpleQueueEnqueue(queue, &items[3]), kCMSimpleQueueError_QueueIsFull);
    EXPECT_EQ(CMSimpleQueueGetFullness(queue), 1.0f);
    EXPECT_EQ(CMSimpleQueueGetHead(queue), &items[0]);
    EXPECT_EQ(CMSimpleQueueDequeue(queue), &items[0]);
    EXPECT_EQ(CMSimpleQueueDequeue(queue), &items[1]);
    EXPECT_EQ(CMSimpleQueueGetCount(queue), 1);
    // One item is still queued here. The reset drops it but keeps the capacity of 3.
    EXPECT_EQ(CMSimpleQueueReset(queue), 0);
    EXPECT_EQ(CMSimpleQueueDequeue(queue), nullptr);
    EXPECT_EQ(CMSimpleQueueGetCapacity(queue), 3);
    CFRelease(queue);
}

TEST(CMBlockBuffer, OwnsItsMemoryOrUsesTheCallersAndChecksRanges)
{
    CMBlockBufferRef own = nullptr;
    // With no memory given the buffer allocates its own 64 bytes, and the flag has that done at
    // once instead of at first use.
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 64, nullptr, nullptr, 0, 64,
                                                 kCMBlockBufferAssureMemoryNowFlag, &own),
              0);
    char* data = nullptr;
    size_t atOffset = 0, total = 0;
    // From offset 16 there are 64 - 16 = 48 bytes left in one piece, while the total stays the
    // length of the whole buffer.
    ASSERT_EQ(CMBlockBufferGetDataPointer(own, 16, &atOffset, &total, &data), 0);
    EXPECT_EQ(atOffset, 48u);
    EXPECT_EQ(total, 64u);
    std::memset(data, 7, atOffset); // writable to the end
    // Offset 64 is one past the last byte and is refused, although the buffer is 64 bytes long.
    EXPECT_EQ(CMBlockBufferGetDataPointer(own, 64, nullptr, nullptr, &data),
              kCMBlockBufferBadOffsetParameterErr);
    // A length of 0 stands for the rest of the buffer. The next range would end at 60 + 8 = 68,
    // past the end.
    EXPECT_TRUE(CMBlockBufferIsRangeContiguous(own, 0, 0));
    EXPECT_FALSE(CMBlockBufferIsRangeContiguous(own, 60, 8));
    CFRelease(own);

    // The null allocator tells the buffer not to free the caller's memory. Its data starts 8 bytes
    // into the block and runs for 16, so offset 0 of the buffer is byte 8 of the array.
    unsigned char mine[32] = {};
    CMBlockBufferRef borrowed = nullptr;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, mine, sizeof mine, kCFAllocatorNull, nullptr, 8, 16,
                                                 0, &borrowed),
              0);
    ASSERT_EQ(CMBlockBufferGetDataPointer(borrowed, 0, nullptr, nullptr, &data), 0);
    EXPECT_EQ(data, reinterpret_cast<char*>(mine + 8));
    CFRelease(borrowed); // not freed: the sanitizer would report freeing a stack block

    // Offset 4 plus length 8 needs 12 bytes of a block of 8.
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 8, nullptr, nullptr, 4, 8, 0, &borrowed),
              kCMBlockBufferBadLengthParameterErr);
    // The variable still held the released buffer before the call, so a failing create must clear
    // it.
    EXPECT_EQ(borrowed, nullptr);
}

// Returns a description that the caller has to release. The text and the dictionary are released
// here because their containers keep their own references.
CMVideoFormatDescriptionRef MediaDescription(UInt32 codec, int32_t width, int32_t height, const char* name)
{
    CFMutableDictionaryRef extensions = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
    CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_FormatName, text);
    CFRelease(text);
    CMVideoFormatDescriptionRef d = nullptr;
    EXPECT_EQ(CMVideoFormatDescriptionCreate(nullptr, codec, width, height, extensions, &d), 0);
    CFRelease(extensions);
    return d;
}

// Each variant differs from the first in one respect: one in its name, one in its codec. The equal
// pair are separate objects, so equality goes by content and not by pointer.
TEST(CMFormatDescription, EqualByCodecDimensionsAndExtensions)
{
    CMVideoFormatDescriptionRef a =
        MediaDescription(kCVPixelFormatType_422YpCbCr8, 1920, 1080, "1080i 8-bit");
    CMVideoFormatDescriptionRef same =
        MediaDescription(kCVPixelFormatType_422YpCbCr8, 1920, 1080, "1080i 8-bit");
    CMVideoFormatDescriptionRef named =
        MediaDescription(kCVPixelFormatType_422YpCbCr8, 1920, 1080, "1080p 8-bit");
    CMVideoFormatDescriptionRef other =
        MediaDescription(kCVPixelFormatType_422YpCbCr10, 1920, 1080, "1080i 8-bit");
    EXPECT_TRUE(CMFormatDescriptionEqual(a, same));
    EXPECT_FALSE(CMFormatDescriptionEqual(a, named));
    EXPECT_FALSE(CMFormatDescriptionEqual(a, other));
    EXPECT_EQ(CMFormatDescriptionGetMediaType(a), kCMMediaType_Video);
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(other), kCVPixelFormatType_422YpCbCr10);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(a).height, 1080);
    EXPECT_TRUE(CFEqual(CMFormatDescriptionGetExtension(named, kCMFormatDescriptionExtension_FormatName),
                        CFSTR("1080p 8-bit")));
    CMVideoFormatDescriptionRef bad = nullptr;
    // A width of 0 is refused, even with a good height and codec.
    EXPECT_EQ(CMVideoFormatDescriptionCreate(nullptr, kCVPixelFormatType_422YpCbCr8, 0, 1080, nullptr, &bad),
              kCMFormatDescriptionError_InvalidParameter);
    for (CFTypeRef d : {a, same, named, other})
        CFRelease(d);
}

TEST(CMSampleBuffer, CarriesTimingSizesAndAttachmentsAndKeepsItsBuffers)
{
    CMBlockBufferRef block = nullptr;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 100, nullptr, nullptr, 0, 100,
                                                 kCMBlockBufferAssureMemoryNowFlag, &block),
              0);
    // The order is duration, presentation time, decode time; this sample has no decode time of its
    // own.
    const CMSampleTimingInfo timing{CMTimeMake(1001, 30000), CMTimeMake(5005, 30000), kCMTimeInvalid};
    // The two sizes add up to the 100 bytes of the block.
    const size_t sizes[2] = {60, 40};
    CMSampleBufferRef sample = nullptr;
    // Two sizes cannot describe three samples. A single timing entry is accepted for the two
    // samples of the next call.
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr, block, nullptr, 3, 1, &timing, 2, sizes, 7, 0, &sample),
              kCMSampleBufferError_InvalidEntryCount);
    ASSERT_EQ(CMIOSampleBufferCreate(nullptr, block, nullptr, 2, 1, &timing, 2, sizes, 7, 0, &sample), 0);
    CFRelease(block); // the sample keeps it
    EXPECT_EQ(CMBlockBufferGetDataLength(CMSampleBufferGetDataBuffer(sample)), 100u);
    EXPECT_EQ(MediaTimeText(CMSampleBufferGetPresentationTimeStamp(sample)), "5005/30000");
    EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(sample), 7u);
    CMItemCount needed = 0;
    // With no array given this just reports how many entries are needed. With room for one of the
    // two, the next call fails instead of cutting the list short.
    EXPECT_EQ(CMSampleBufferGetSampleSizeArray(sample, 0, nullptr, &needed), 0);
    EXPECT_EQ(needed, 2);
    size_t one = 0;
    EXPECT_EQ(CMSampleBufferGetSampleSizeArray(sample, 1, &one, &needed), kCMSampleBufferError_ArrayTooSmall);

    const SInt64 host = 123456789;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &host);
    CMSetAttachment(sample, kCMIOSampleBufferAttachmentKey_HostTime, number,
                    kCMAttachmentMode_ShouldPropagate);
    CFRelease(number);
    // The first value was a number kept by the sample. The second replaces it along with its mode.
    CMSetAttachment(sample, kCMIOSampleBufferAttachmentKey_HostTime, kCFBooleanTrue,
                    kCMAttachmentMode_ShouldNotPropagate);
    // Starts at a value that is not a mode, so the check below shows that the call wrote it.
    CMAttachmentMode mode = 99;
    EXPECT_EQ(CMGetAttachment(sample, kCMIOSampleBufferAttachmentKey_HostTime, &mode), kCFBooleanTrue)
        << "a second value replaces the first";
    EXPECT_EQ(mode, kCMAttachmentMode_ShouldNotPropagate);
    EXPECT_EQ(CMGetAttachment(sample, kCMIOSampleBufferAttachmentKey_SMPTETime, nullptr), nullptr);
    CFRelease(sample);

    CMSampleBufferRef none = nullptr;
    // A sample without data and sizes is allowed. Asking for its sizes is then an error of its own
    // and not a count of 0, and its data does not count as ready.
    ASSERT_EQ(CMIOSampleBufferCreate(nullptr, nullptr, nullptr, 1, 0, nullptr, 0, nullptr, 0, 0, &none), 0);
    EXPECT_EQ(CMSampleBufferGetSampleSizeArray(none, 0, nullptr, &needed),
              kCMSampleBufferError_BufferHasNoSampleSizes);
    EXPECT_FALSE(CMSampleBufferDataIsReady(none));
    CFRelease(none);
}

// 2vuy takes 2 bytes a pixel, so 1920 pixels make 3840. v210 packs 48 pixels into 128 bytes and
// rounds a row up to whole groups: 1920 / 48 = 40 groups give 5120 bytes, and 1280 needs 27
// groups, which is 3456.
TEST(CVPixelBuffer, RowsLayoutsAndLocking)
{
    struct Case
    {
        const char* name;
        OSType format;
        size_t width;
        size_t rowBytes;
    } cases[] = {
        {"2vuy 1920", kCVPixelFormatType_422YpCbCr8, 1920, 3840},
        {"2vuy 720", kCVPixelFormatType_422YpCbCr8, 720, 1440},
        {"v210 1920", kCVPixelFormatType_422YpCbCr10, 1920, 5120},
        {"v210 1280", kCVPixelFormatType_422YpCbCr10, 1280, 3456},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CVPixelBufferRef buffer = nullptr;
        ASSERT_EQ(CVPixelBufferCreate(nullptr, c.width, 4, c.format, nullptr, &buffer), kCVReturnSuccess);
        EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer), c.rowBytes);
        EXPECT_EQ(CVPixelBufferGetDataSize(buffer), 4 * c.rowBytes);
        CVPixelBufferRelease(buffer);
    }

    // Two rows of 4096 bytes, more than the 3840 that a picture row needs, so each row ends in
    // padding.
    std::vector<unsigned char> memory(4096 * 2);
    // Counts calls of the release callback. The refused create gets no callback, and the accepted
    // buffer must report exactly once that the memory is free again.
    int released = 0;
    CVPixelBufferRef padded = nullptr;
    EXPECT_EQ(CVPixelBufferCreateWithBytes(nullptr, 1920, 2, kCVPixelFormatType_422YpCbCr8, memory.data(),
                                           3000, nullptr, nullptr, nullptr, &padded),
              kCVReturnInvalidArgument)
        << "rows shorter than the picture";
    ASSERT_EQ(CVPixelBufferCreateWithBytes(
                  nullptr, 1920, 2, kCVPixelFormatType_422YpCbCr8, memory.data(), 4096,
                  [](void* refCon, const void*) { ++*static_cast<int*>(refCon); }, &released, nullptr,
                  &padded),
              kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(padded), nullptr) << "not locked";
    ASSERT_EQ(CVPixelBufferLockBaseAddress(padded, 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(padded), memory.data());
    // Padding counts as data: 2 rows of 4096 bytes, not 2 of 3840.
    EXPECT_EQ(CVPixelBufferGetDataSize(padded), 8192u);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(padded, 0), kCVReturnSuccess);
    // Locks and unlocks have to pair up, so an unlock without a lock is an error.
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(padded, 0), kCVReturnError);
    CVPixelBufferRelease(padded);
    EXPECT_EQ(released, 1);
}

TEST(CMIOStreamClock, ConvertsFromTheLatestEventAndStopsWhenInvalidated)
{
    CFTypeRef clock = nullptr;
    ASSERT_EQ(CMIOStreamClockCreate(nullptr, CFSTR("clock"), nullptr, CMTimeMake(1, 10), 100, 10, &clock), 0);
    EXPECT_EQ(MediaTimeText(CMIOStreamClockConvertHostTimeToDeviceTime(5000, clock)), "5000/1000000000")
        << "before any event: the host time";
    // An event ties a device time to a host time in nanoseconds. The two events lie 1001/30000 s
    // apart on both scales, which is 33366667 ns.
    ASSERT_EQ(CMIOStreamClockPostTimingEvent(CMTimeMake(3003, 30000), 1000000000, true, clock), 0);
    ASSERT_EQ(CMIOStreamClockPostTimingEvent(CMTimeMake(4004, 30000), 1033366667, false, clock), 0);
    // A time without a number cannot anchor a conversion. The refused event is not recorded
    // either: two events are found below.
    EXPECT_EQ(CMIOStreamClockPostTimingEvent(kCMTimeIndefinite, 1, false, clock),
              kCMIOHardwareIllegalOperationError);
    // 1 ms after the latest event: 30 ticks of 1/30000 s later.
    EXPECT_EQ(MediaTimeText(CMIOStreamClockConvertHostTimeToDeviceTime(1034366667, clock)), "4034/30000");
    // 1 ms before the latest event gives 4004 - 30 = 3974. The conversion runs backwards from the
    // latest event and does not look for an earlier one.
    EXPECT_EQ(MediaTimeText(CMIOStreamClockConvertHostTimeToDeviceTime(1032366667, clock)), "3974/30000");
    const auto events = CMIOStreamClockCopyPostedEvents(clock);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].resynchronize);
    EXPECT_FALSE(events[1].resynchronize);
    // Invalidating is not releasing: the object still answers, but it takes no new events, and a
    // conversion gives an invalid time where an unused clock would have returned the host time.
    ASSERT_EQ(CMIOStreamClockInvalidate(clock), 0);
    EXPECT_EQ(CMIOStreamClockPostTimingEvent(CMTimeMake(5005, 30000), 1066733334, false, clock),
              kCMIOHardwareUnspecifiedError);
    EXPECT_EQ(MediaTimeText(CMIOStreamClockConvertHostTimeToDeviceTime(1, clock)), "invalid");
    CFRelease(clock);
}

// ---- The class library's stream properties, on a stream whose hardware answers as a test says.

class MediaStubDevice : public CMIO::DP::Device
{
public:
    using CMIO::DP::Device::Device;
    // The answers are placeholders: the device is there because a stream needs an owner.
    CFStringRef CopyDeviceName() const override { return nullptr; }
    CFStringRef CopyDeviceManufacturerName() const override { return nullptr; }
    CFStringRef CopyDeviceUID() const override { return nullptr; }
    CFStringRef CopyModelUID() const override { return nullptr; }
    UInt32 GetTransportType() const override { return 0; }
    bool HogModeIsOwnedBySelfOrIsFree() const override { return true; }
    void SetDeviceMaster(pid_t) override {}
    bool IsDeviceRunningSomewhere() const override { return false; }
    void StartStream(CMIOObjectID) override {}
    void StopStream(CMIOObjectID) override {}
    void StopAllStreams() override {}
};

// Stands in for the hardware behind a stream. The accept flag decides whether a requested format
// or rate is taken, and the requests are kept in the order they came.
class MediaStubStream : public CMIO::DP::Stream
{
public:
    using CMIO::DP::Stream::Stream;
    CFStringRef CopyStreamName() const override { return nullptr; }
    void Start() override {}
    void Stop() override {}
    CMSimpleQueueRef CopyBufferQueue(CMIODeviceStreamQueueAlteredProc, void*) override { return nullptr; }
    bool TellHardwareToSetFormatDescription(CMFormatDescriptionRef d) override
    {
        // Stores the bare pointer without a reference, so an entry may be used just as long as
        // somebody else holds the description.
        told.push_back(d);
        return accept;
    }
    bool TellHardwareToSetFrameRate(Float64 rate) override
    {
        rates.push_back(rate);
        return accept;
    }
    void SetNoDataTimeout(UInt32 ms) override { noData = ms; }

    bool accept = true;
    std::vector<CMFormatDescriptionRef> told;
    std::vector<Float64> rates;
    UInt32 noData = 0;
};

class MediaStubPlugIn : public CMIO::DP::PlugIn
{
public:
    using CMIO::DP::PlugIn::PlugIn;
};

// Builds plug-in, device and stream directly, without loading them through the host. The tests
// call the stream's methods themselves, and the host is there to collect the change notifications.
class CMIOStreamProperties : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fPlugIn = new MediaStubPlugIn(nullptr);
        fPlugIn->Retain();
        // The object ids 20 and 21 are picked by the test, since no host hands them out here.
        fDevice = std::make_unique<MediaStubDevice>(*fPlugIn, 20);
        fStream = std::make_unique<MediaStubStream>(21, *fPlugIn, *fDevice, true, 1);
        fStream->Initialize();
        fA = MediaDescription(kCVPixelFormatType_422YpCbCr8, 720, 486, "486i 8-bit");
        fB = MediaDescription(kCVPixelFormatType_422YpCbCr10, 720, 486, "486i 10-bit");
        auto* list = fStream->GetFormatList();
        list->AddAvailableFormat(fA);
        list->AddAvailableFormat(fB);
        const Float64 rates[2] = {23.976, 29.97};
        // Just the second description gets frame rates. The tests rely on that difference to see
        // whose rates are answered.
        list->SetFrameRates(fB, rates, 2);
        // Setting the starting state must leave no change notifications behind, because a test
        // later expects an empty list of changes.
        list->SetCurrentFormat(fA, false);
        list->SetCurrentFrameRate(29.97, false);
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of building: the stream refers to the device, and
        // both refer to the plug-in. The references that the fixture holds on the descriptions go
        // after the stream.
        fStream->Teardown();
        fStream.reset();
        fDevice.reset();
        CFRelease(fA);
        CFRelease(fB);
        fPlugIn->Release();
    }
    // Writes a property as a client would, with the exception turned into a status because the
    // plug-in interface is not in between.
    OSStatus Set(CMIOObjectPropertySelector selector, UInt32 size, const void* data)
    {
        return CMIOGuard([&] { fStream->SetPropertyData(CMIOAddress(selector), 0, nullptr, size, data); });
    }
    // A CAException becomes its error code and a normal return becomes 0. Other exceptions pass
    // through and fail the test.
    template <class Call> OSStatus CMIOGuard(Call call)
    {
        try
        {
            call();
            return 0;
        }
        catch (const CAException& e)
        {
            return e.GetError();
        }
    }
    // The read gives out a reference, which is dropped at once. The pointer is good for comparing
    // with fA and fB, and stays alive just as long as the format list holds it.
    CMFormatDescriptionRef Current()
    {
        CMFormatDescriptionRef d = nullptr;
        UInt32 used = 0;
        fStream->GetPropertyData(CMIOAddress(kCMIOStreamPropertyFormatDescription), 0, nullptr, sizeof d,
                                 used, &d);
        if (d)
            CFRelease(d); // still held by the list
        return d;
    }

    CMIOTestHost fHost;
    MediaStubPlugIn* fPlugIn = nullptr;
    std::unique_ptr<MediaStubDevice> fDevice;
    std::unique_ptr<MediaStubStream> fStream;
    CMVideoFormatDescriptionRef fA = nullptr, fB = nullptr;
};

TEST_F(CMIOStreamProperties, TheFormatListAsksTheHardwareBeforeItChanges)
{
    // Not settable until the stream says so.
    EXPECT_EQ(Set(kCMIOStreamPropertyFormatDescription, sizeof fB, &fB), kCMIOHardwareIllegalOperationError);
    fStream->GetFormatList()->SetIsSettable(true);
    EXPECT_TRUE(fStream->IsPropertySettable(CMIOAddress(kCMIOStreamPropertyFormatDescription)));

    // A refusal by the hardware is not an error for the client: the write returns 0, but the
    // current description stays and no change is announced.
    fStream->accept = false;
    EXPECT_EQ(Set(kCMIOStreamPropertyFormatDescription, sizeof fB, &fB), 0);
    EXPECT_EQ(Current(), fA) << "refused by the hardware: unchanged";
    EXPECT_TRUE(fHost.Changes().empty());

    fStream->accept = true;
    // A separate object with the same content, as a client would bring. The list must pick its own
    // equal entry, so this copy can be released before the current description is read.
    CMVideoFormatDescriptionRef copyOfB =
        MediaDescription(kCVPixelFormatType_422YpCbCr10, 720, 486, "486i 10-bit");
    EXPECT_EQ(Set(kCMIOStreamPropertyFormatDescription, sizeof copyOfB, &copyOfB), 0);
    CFRelease(copyOfB);
    EXPECT_EQ(Current(), fB) << "the offered description equal to the client's becomes current";
    std::vector<CMIOObjectPropertySelector> changed;
    for (const auto& c : fHost.Changes())
        changed.push_back(c.selector);
    // The frame rates hang on the description, so a new description announces a change of both, in
    // this order.
    EXPECT_EQ(changed, (std::vector<CMIOObjectPropertySelector>{kCMIOStreamPropertyFormatDescription,
                                                                kCMIOStreamPropertyFrameRates}));

    // The rates of the current description.
    Float64 rates[4] = {};
    UInt32 used = 0;
    // Two rates of 8 bytes each.
    EXPECT_EQ(fStream->GetPropertyDataSize(CMIOAddress(kCMIOStreamPropertyFrameRates), 0, nullptr), 16u);
    // The buffer has room for four rates, so the size used has to tell how many were written.
    fStream->GetPropertyData(CMIOAddress(kCMIOStreamPropertyFrameRates), 0, nullptr, sizeof rates, used,
                             rates);
    EXPECT_EQ(used, 16u);
    EXPECT_EQ(rates[1], 29.97);
    // Of another description, given as qualifier: none set.
    EXPECT_EQ(fStream->GetPropertyDataSize(CMIOAddress(kCMIOStreamPropertyFrameRates), sizeof fA, &fA), 0u);

    const Float64 rate = 23.976;
    // The hardware still accepts, and the rate is one of the two set for the current description.
    EXPECT_EQ(Set(kCMIOStreamPropertyFrameRate, sizeof rate, &rate), 0);
    EXPECT_EQ(fStream->GetFormatList()->GetCurrentFrameRate(), 23.976);
    // A rate is 8 bytes, so 4 are refused before the value is looked at.
    EXPECT_EQ(Set(kCMIOStreamPropertyFrameRate, 4, &rate), kCMIOHardwareBadPropertySizeError);

    CFArrayRef all = nullptr;
    fStream->GetPropertyData(CMIOAddress(kCMIOStreamPropertyFormatDescriptions), 0, nullptr, sizeof all, used,
                             &all);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(CFArrayGetCount(all), 2);
    // The array was handed over with a reference for the caller.
    CFRelease(all);
}

TEST_F(CMIOStreamProperties, OwnPropertiesAnswerTheirSelectors)
{
    auto* noData = new CMIO::DP::Property::NoData(*fStream, 250, 250, 0);
    fStream->AddProperty(noData);
    const UInt32 ms = 500;
    // The write must reach the stream's SetNoDataTimeout, which is where the stub notes the 500.
    EXPECT_EQ(Set(kCMIOStreamPropertyNoDataTimeoutInMSec, sizeof ms, &ms), 0);
    EXPECT_EQ(fStream->noData, 500u);
    // The event count can be read but not set, so even a value of the right size is refused.
    EXPECT_EQ(Set(kCMIOStreamPropertyNoDataEventCount, sizeof ms, &ms), kCMIOHardwareIllegalOperationError);
    UInt32 value = 0, used = 0;
    fStream->GetPropertyData(CMIOAddress(kCMIOStreamPropertyDeviceSyncTimeoutInMSec), 0, nullptr,
                             sizeof value, used, &value);
    EXPECT_EQ(value, 250u);
    // The test still owns the property after adding it. It has to be taken out of the stream
    // before it is deleted, or the stream would keep a dangling pointer.
    fStream->RemoveProperty(noData);
    delete noData;

    CFTypeRef clock = nullptr;
    ASSERT_EQ(CMIOStreamClockCreate(nullptr, nullptr, nullptr, CMTimeMake(1, 10), 100, 10, &clock), 0);
    fStream->GetClockProperty()->SetClock(clock);
    // The test gives up its reference before reading, so the property must hold one of its own.
    // The read below then hands out another, released at the end.
    CFRelease(clock);
    CFTypeRef got = nullptr;
    fStream->GetPropertyData(CMIOAddress(kCMIOStreamPropertyClock), 0, nullptr, sizeof got, used, &got);
    EXPECT_EQ(got, clock);
    CFRelease(got);
}
} // namespace
