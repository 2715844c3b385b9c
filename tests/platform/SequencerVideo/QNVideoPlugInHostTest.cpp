// The sequencer video plug-in as the sequencer loads it: the factory through the bundle's plug-in
// declarations and its type check, the objects' interface queries and counts, the device snapshot
// of a simulated PCI card with its real driver in this process, the status codes before and during
// playback and capture, played and black frames reaching the card, and a start refused because
// another client holds the hardware.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreAudio/HostTime.h"
#include "CoreFoundation/CoreFoundation.h"
#include "PCIVideoCardPlug.h"
#include "SequencerVideo/SequencerVideoHost.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{
using namespace QNVideoPlugIn;

std::string QNBundle()
{
    return testsupport::BuildPath(QNVIDEO_BUNDLE);
}

// Polls a condition while keeping the current run loop turning, so that callbacks delivered
// through it can make the condition true. The condition is tested before the deadline, so one that
// already holds never waits. Running out of time records a failure but does not end the test, so
// callers must look at the result.
template <class Ready> bool QNRunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        // Runs for at most 5 ms and returns early once a source has been handled, so the condition
        // is tested again soon after.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
    }
    return true;
}

// Asks CFPlugIn how many instances are registered for the plug-in's factory. Tests compare it with
// an earlier count, because the number belongs to the whole process.
CFIndex QNLiveObjects()
{
    CFUUIDRef factory = CFUUIDCreateFromUUIDBytes(nullptr, kFactoryUUIDBytes);
    const CFIndex count = CFPlugInGetInstanceCountForFactory(factory);
    CFRelease(factory);
    return count;
}

constexpr UInt32 kQN2vuy = 0x32767579;

// A host with the plug-in made and a device list scanned once the card's device is listed.
class QNVideoOnTheCard : public ::testing::Test
{
protected:
    // The card and its driver have to be up before the plug-in scans for them. A fatal assertion
    // here skips the test body, but TearDown still runs, with whatever members were set by then.
    void SetUp() override
    {
        fCard = std::make_unique<pcivideotest::PluggedCard>(fModel);
        ASSERT_TRUE(fCard->Started());
        fCard->SetGenlocked(true);
        fHost = std::make_unique<seqvideohost::SequencerVideoHost>(QNBundle());
        ASSERT_TRUE(fHost->Loaded());
        fPlugIn = fHost->CreatePlugIn();
        ASSERT_NE(fPlugIn, nullptr);
        fDevice = ScanFirstDevice();
        ASSERT_NE(fDevice, nullptr);
    }
    // Releases in the reverse order of creation. The objects' code lives in the bundle the host
    // loaded, so the last reference goes before the host, and the card goes last.
    void TearDown() override
    {
        for (IFormat* format : fFormats)
            format->Release();
        if (fDevice)
            fDevice->Release();
        if (fPlugIn)
            fPlugIn->Release();
        fHost.reset();
        fCard.reset();
    }

    // The first device of a new scan (one reference), once the card is listed.
    IDeviceV2* ScanFirstDevice()
    {
        IUnknown* found = nullptr;
        // A list shows the devices as they were at its scan, so each attempt scans anew instead of
        // asking an old list again.
        QNRunUntil(
            [&]
            {
                IUnknown* list = nullptr;
                if (fPlugIn->ScanForDevices(list) != 0 || !list)
                    return false;
                void* face = nullptr;
                EXPECT_EQ(list->QueryInterface(kDeviceListInterfaceID, &face), 0);
                auto* devices = static_cast<IDeviceList*>(face);
                // The status is not needed: found stays null when the list is still empty, and the
                // poll goes on.
                devices->GetNthDevice(0, found);
                devices->Release();
                // The list is held twice, by the scan and by the query, and both references are
                // dropped. The device found has its own and outlives the list.
                list->Release();
                return found != nullptr;
            },
            "the card's device");
        if (!found)
            return nullptr;
        void* face = nullptr;
        EXPECT_EQ(found->QueryInterface(kDeviceV2InterfaceID, &face), 0);
        // The query added a reference for the V2 interface, so the first one is released and the
        // caller is left with exactly one.
        found->Release();
        return static_cast<IDeviceV2*>(face);
    }

    // A format of the device by its code and height; null when it offers none.
    IFormat* FindFormat(IDeviceV2* device, UInt32 code, UInt32 height)
    {
        // There is no count to ask for, so the index runs until the device reports one out of
        // range.
        for (int i = 0;; ++i)
        {
            IUnknown* object = nullptr;
            if (device->GetNthFormat(i, object) != 0)
                return nullptr;
            void* face = nullptr;
            EXPECT_EQ(object->QueryInterface(kFormatInterfaceID, &face), 0);
            object->Release();
            auto* format = static_cast<IFormat*>(face);
            if (format->GetCompressionFormat() == code && format->GetHeight() == height)
            {
                // The reference passes to the fixture, which releases it in TearDown. Tests use
                // the returned format without releasing it, even after its device has been
                // released.
                fFormats.push_back(format);
                return format;
            }
            format->Release();
        }
    }

    // Submits the frame until a playback buffer is free; the last status.
    HRESULT Submit(IDeviceV2* device, std::vector<UInt8>& frame, UInt32 number, UInt64* hostTime)
    {
        // If no buffer comes free in time, this status is what the caller gets, so a check for
        // success fails there as well.
        HRESULT status = kErrNoFreeFrame;
        QNRunUntil(
            [&]
            {
                status = device->SubmitFrame(frame.data(), static_cast<UInt32>(frame.size()), number, false,
                                             hostTime);
                // Only a lack of buffers is tried again. Any other refusal, such as a wrong byte
                // count, ends the wait and is returned.
                return status != kErrNoFreeFrame;
            },
            "a free playback buffer");
        return status;
    }

    // Waits until a frame of this size and hash is among those the card has played. Any such frame
    // counts, so a test needs a picture that differs from its earlier ones to know which
    // submission arrived.
    bool CardPlayed(uint64_t bytes, uint64_t hash)
    {
        return QNRunUntil(
            [&]
            {
                // The simulated card is brought up to date before each look at its list of played
                // frames.
                fCard->CatchUpVideo();
                for (auto [b, h] : fCard->PlayedFrames())
                    if (b == bytes && h == hash)
                        return true;
                return false;
            },
            "the frame on the card");
    }

    // SetUp plugs in a card of this model. A derived fixture can change it in its constructor,
    // which runs before SetUp.
    uint32_t fModel = 1; // the Lumac
    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    std::unique_ptr<seqvideohost::SequencerVideoHost> fHost;
    IPlugIn* fPlugIn = nullptr;
    IDeviceV2* fDevice = nullptr;
    std::vector<IFormat*> fFormats; // one reference each
};

TEST(QNVideoPlugInTest, TheFactoryMakesThePlugInOnlyForItsType)
{
    seqvideohost::SequencerVideoHost host(QNBundle());
    ASSERT_TRUE(host.Loaded());
    CFStringRef factoryText = CFUUIDCreateString(nullptr, host.Factory());
    char text[64] = {};
    CFStringGetCString(factoryText, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(factoryText);
    EXPECT_STREQ(text, "569C6B16-7883-434B-AFB9-C3C07DAED1BB");

    // The count is compared with this start value, so other live instances in the process do no
    // harm.
    const CFIndex before = QNLiveObjects();
    IPlugIn* plugIn = host.CreatePlugIn();
    ASSERT_NE(plugIn, nullptr);
    EXPECT_EQ(QNLiveObjects(), before + 1);

    // The factory is fetched by name and called directly, so its own type check is tested and not
    // the matching CFPlugIn does before calling it.
    auto* factory = reinterpret_cast<CFPlugInFactoryFunction>(
        CFBundleGetFunctionPointerForName(CFPlugInGetBundle(host.PlugIn()), CFSTR("QNVideoPlugInFactory")));
    ASSERT_NE(factory, nullptr);
    // An interface identifier serves as a well-formed UUID that is not the plug-in's type.
    CFUUIDRef other = CFUUIDCreateFromUUIDBytes(nullptr, kPlugInInterfaceID);
    EXPECT_EQ(factory(nullptr, other), nullptr);
    CFRelease(other);

    // IUnknown's identifier gives the object itself; another interface's nothing.
    void* face = reinterpret_cast<void*>(0x1);
    ASSERT_EQ(plugIn->QueryInterface(kIUnknownInterfaceID, &face), 0);
    EXPECT_EQ(face, static_cast<IUnknown*>(plugIn));
    // The query above added a reference, and releasing it leaves the one from creation.
    EXPECT_EQ(plugIn->Release(), 1u);
    // A value other than null shows that a refused query clears the pointer instead of leaving it
    // alone.
    face = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(plugIn->QueryInterface(kDeviceInterfaceID, &face), kErrNoInterface);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(plugIn->QueryInterface(kPlugInInterfaceID, nullptr), kErrNullPointer);
    // Getting 2 here also proves that the two refused queries took no reference.
    EXPECT_EQ(plugIn->AddRef(), 2u);
    EXPECT_EQ(plugIn->Release(), 1u);
    EXPECT_EQ(plugIn->Release(), 0u);
    // The last release destroyed the object, and with it went its registration with the factory.
    EXPECT_EQ(QNLiveObjects(), before);
}

// The card is plugged in and its driver started, yet the scan succeeds with an empty list: index 0
// is already out of range.
TEST(QNVideoPlugInTest, ACardInFirmwareUpdateModeIsNotListed)
{
    pcivideotest::PluggedCard card(0x101);
    ASSERT_TRUE(card.Started());
    seqvideohost::SequencerVideoHost host(QNBundle());
    IPlugIn* plugIn = host.CreatePlugIn();
    ASSERT_NE(plugIn, nullptr);
    IUnknown* list = nullptr;
    ASSERT_EQ(plugIn->ScanForDevices(list), 0);
    void* face = nullptr;
    ASSERT_EQ(list->QueryInterface(kDeviceListInterfaceID, &face), 0);
    auto* devices = static_cast<IDeviceList*>(face);
    IUnknown* device = nullptr;
    EXPECT_EQ(devices->GetNthDevice(0, device), kErrIndexRange);
    devices->Release();
    list->Release();
    plugIn->Release();
}

TEST_F(QNVideoOnTheCard, TheDeviceNamesItselfAndAnswersBothDeviceInterfaces)
{
    std::u16string name;
    const auto getName = [&](UniChar* b, int n) { return fDevice->GetName(b, n); };
    // The size is in bytes and includes the terminator. "Lumac" is five UTF-16 units plus one, 12
    // bytes, so 10 is too small and 12 just fits.
    EXPECT_EQ(seqvideohost::ReadUTF16Name(getName, 10, name), kErrStringBuffer);
    ASSERT_EQ(seqvideohost::ReadUTF16Name(getName, 12, name), 0);
    EXPECT_EQ(name, u"Lumac");
    UInt32 type = 0;
    EXPECT_EQ(fDevice->GetDeviceType(type), 0);
    EXPECT_EQ(type, 1u);

    void* v1 = nullptr;
    void* v2 = nullptr;
    ASSERT_EQ(fDevice->QueryInterface(kDeviceInterfaceID, &v1), 0);
    ASSERT_EQ(fDevice->QueryInterface(kDeviceV2InterfaceID, &v2), 0);
    // Both identifiers lead to the same pointer, so a host that knows only the older interface
    // works with the same object.
    EXPECT_EQ(v1, v2);
    // Each successful query added a reference, even though the pointers are equal.
    static_cast<IUnknown*>(v1)->Release();
    static_cast<IUnknown*>(v2)->Release();

    IUnknown* none = nullptr;
    EXPECT_EQ(fDevice->GetNthFormat(-1, none), kErrIndexRange);
    EXPECT_EQ(fDevice->GetNthFormat(100000, none), kErrIndexRange);
    IFormat* format = FindFormat(fDevice, kQN2vuy, 486);
    ASSERT_NE(format, nullptr);
    std::u16string formatName;
    EXPECT_EQ(seqvideohost::ReadUTF16Name([&](UniChar* b, int n) { return format->GetName(b, n); }, 512,
                                          formatName),
              0);
    EXPECT_FALSE(formatName.empty());
    EXPECT_EQ(format->GetColorSpace(), 0u);
    EXPECT_FALSE(format->CanCompress());
    double rate = 0;
    EXPECT_EQ(format->GetNthFrameRate(0, rate), 0);
    EXPECT_GT(rate, 0);
    EXPECT_EQ(format->GetNthFrameRate(-1, rate), kErrIndexRange);
    UInt8 buffer[16] = {};
    // The format says it cannot compress, and calling Compress all the same gives an error status.
    EXPECT_EQ(format->Compress(buffer, buffer, 16, 16), kErrNoFormatToPlay);
}

TEST_F(QNVideoOnTheCard, OperationsOfAnIdleDeviceAnswerTheirStatus)
{
    std::vector<UInt8> frame(16);
    // Starts at a value other than 0, to show that a refused submission resets the host time.
    UInt64 hostTime = 7;
    FieldInfo info = 0;
    EXPECT_EQ(fDevice->SubmitFrame(frame.data(), 16, 0, false, &hostTime), kErrNotRunning);
    EXPECT_EQ(hostTime, 0u);
    // Black is made for the playing format, so an idle device answers that it has no format, where
    // SubmitFrame answers that it is not running.
    EXPECT_EQ(fDevice->SubmitBlackFrame(0, false, nullptr), kErrNoFormatToPlay);
    EXPECT_EQ(fDevice->CaptureFrame(frame.data(), 16, nullptr), kErrNotRunning);
    EXPECT_EQ(fDevice->GetFieldInfo(info), kErrNotRunning);
    EXPECT_EQ(fDevice->SetPlaybackMode(0), kErrNotRunning);
    EXPECT_EQ(fDevice->StartPlayback(nullptr, 29.97), kErrBadFormat);
    EXPECT_EQ(fDevice->StartCapture(nullptr, 29.97), kErrBadFormat);
    // Stopping what never started counts as success, so a host may stop without keeping track of
    // the state.
    EXPECT_EQ(fDevice->StopPlayback(), 0);
    EXPECT_EQ(fDevice->StopCapture(), 0);
    std::u16string client = u"x";
    // With nobody using the device the call still succeeds. Only its status is checked, not the
    // text.
    EXPECT_EQ(seqvideohost::ReadUTF16Name([&](UniChar* b, int n)
                                          { return fDevice->GetNameOfApplicationUsingDevice(b, n); },
                                          512, client),
              0);
}

TEST_F(QNVideoOnTheCard, PlayedAndBlackFramesReachTheCard)
{
    IFormat* format = FindFormat(fDevice, kQN2vuy, 720);
    ASSERT_NE(format, nullptr);
    ASSERT_EQ(fDevice->StartPlayback(format, 29.97), 0);
    // The modes are 0 and 1. The value 2 is refused with an error of its own, not the one for an
    // idle device.
    EXPECT_EQ(fDevice->SetPlaybackMode(2), kErrPlaybackModeValue);
    EXPECT_EQ(fDevice->SetPlaybackMode(1), 0);
    EXPECT_EQ(fDevice->SetPlaybackMode(0), 0);
    FieldInfo info = 0;
    EXPECT_EQ(fDevice->GetFieldInfo(info), 0);
    EXPECT_EQ(info, 0u) << "720p is progressive";

    const UInt32 bytes = format->GetBytesPerFrame();
    // One byte short of a frame, to show that the size must match exactly.
    std::vector<UInt8> wrong(bytes - 1);
    UInt64 hostTime = 7;
    EXPECT_EQ(Submit(fDevice, wrong, 1, &hostTime), kErrByteCount);
    EXPECT_EQ(hostTime, 0u);

    std::vector<UInt8> picture(bytes, 0x5A);
    // Taken just before the submission, since the host time returned is that of the frame's output
    // and must lie later.
    const UInt64 before = AudioGetCurrentHostTime();
    ASSERT_EQ(Submit(fDevice, picture, 100, &hostTime), 0);
    EXPECT_GT(hostTime, before);
    EXPECT_TRUE(CardPlayed(bytes, pcivideotest::PluggedCard::Hash(picture.data(), picture.size())));

    std::vector<UInt8> black(bytes);
    // In '2vuy' the chroma byte comes before the luma byte, so black is the pair 0x80, 0x10. The
    // plug-in's own black frame must give the same hash as this one.
    for (size_t i = 0; i + 1 < black.size(); i += 2)
        black[i] = 0x80, black[i + 1] = 0x10;
    HRESULT status = kErrNoFreeFrame;
    ASSERT_TRUE(QNRunUntil(
        [&]
        {
            status = fDevice->SubmitBlackFrame(101, false, nullptr);
            return status != kErrNoFreeFrame;
        },
        "a free playback buffer for black"));
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(CardPlayed(bytes, pcivideotest::PluggedCard::Hash(black.data(), black.size())));

    EXPECT_EQ(fDevice->StopPlayback(), 0);
    EXPECT_EQ(fDevice->GetFieldInfo(info), kErrNotRunning);
    // Stopping also drops the format, so black is refused with the same status as before the first
    // start.
    EXPECT_EQ(fDevice->SubmitBlackFrame(0, false, nullptr), kErrNoFormatToPlay);
}

// A second start while playing keeps the engine and plays the new format; its black frame is made
// for the new format.
TEST_F(QNVideoOnTheCard, ASecondStartReplacesTheFormatAndItsBlackFrame)
{
    IFormat* hd = FindFormat(fDevice, kQN2vuy, 720);
    IFormat* sd = FindFormat(fDevice, kQN2vuy, 486);
    ASSERT_NE(hd, nullptr);
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(fDevice->StartPlayback(hd, 59.94), 0);
    // Black carries no picture from the caller, so the Submit helper does not fit and the wait for
    // a free buffer is repeated here.
    const auto submitBlack = [&]
    {
        HRESULT status = kErrNoFreeFrame;
        QNRunUntil(
            [&]
            {
                status = fDevice->SubmitBlackFrame(1, false, nullptr);
                return status != kErrNoFreeFrame;
            },
            "a free playback buffer for black");
        return status;
    };
    // Has the black frame made at the 720-line size first, so that one kept over the change of
    // format would be the wrong one.
    ASSERT_EQ(submitBlack(), 0);
    // There is no stop in between: the device is still playing when the new format arrives.
    ASSERT_EQ(fDevice->StartPlayback(sd, 29.97), 0);
    FieldInfo info = 0;
    EXPECT_EQ(fDevice->GetFieldInfo(info), 0);
    EXPECT_NE(info, 0u) << "the NTSC format plays now";
    EXPECT_EQ(submitBlack(), 0);
    // A frame of the NTSC format's size is accepted, which shows that the byte count is now
    // checked against the new format.
    std::vector<UInt8> picture(sd->GetBytesPerFrame(), 0x44);
    EXPECT_EQ(Submit(fDevice, picture, 2, nullptr), 0);
    EXPECT_EQ(fDevice->StopPlayback(), 0);
}

// A rate of 0 asks for the format's own rate: the frame's host time is as near as at the given rate.
// NTSC is interlaced.
TEST_F(QNVideoOnTheCard, ARateOfZeroGivesAPlausibleHostTime)
{
    IFormat* format = FindFormat(fDevice, kQN2vuy, 486);
    ASSERT_NE(format, nullptr);
    std::vector<UInt8> picture(format->GetBytesPerFrame(), 0x33);
    UInt64 hostTime = 0;
    // The given rate goes first as the reference, then 0 must meet the same bounds.
    for (double rate : {29.97, 0.0})
    {
        SCOPED_TRACE(rate);
        ASSERT_EQ(fDevice->StartPlayback(format, rate), 0);
        FieldInfo info = 0;
        EXPECT_EQ(fDevice->GetFieldInfo(info), 0);
        EXPECT_TRUE(info == 1 || info == 2) << "NTSC is interlaced: " << info;
        const UInt64 before = AudioGetCurrentHostTime();
        ASSERT_EQ(Submit(fDevice, picture, 1, &hostTime), 0);
        // A frame is output after it was submitted, and within seconds (host ticks are nanoseconds).
        EXPECT_GE(hostTime, before);
        // Ten seconds in nanoseconds. The difference is unsigned, so a host time before the
        // submission would wrap to a huge number and fail here too.
        EXPECT_LT(hostTime - before, 10'000'000'000ULL);
        EXPECT_EQ(fDevice->StopPlayback(), 0);
    }
}

// Another client holds the hardware: the start is refused, and once the hardware is free again the
// same device starts.
TEST_F(QNVideoOnTheCard, AStartRefusedForTheHardwareSucceedsOnceItIsFree)
{
    // A new scan gives a second device object for the same card, which plays the part of the other
    // client. Its reference belongs to this test.
    IDeviceV2* other = ScanFirstDevice();
    ASSERT_NE(other, nullptr);
    IFormat* format = FindFormat(fDevice, kQN2vuy, 720);
    IFormat* otherFormat = FindFormat(other, kQN2vuy, 720);
    ASSERT_NE(format, nullptr);
    ASSERT_NE(otherFormat, nullptr);
    ASSERT_EQ(other->StartPlayback(otherFormat, 29.97), 0);
    EXPECT_EQ(fDevice->StartPlayback(format, 29.97), kErrHardwareInUse);
    // Letting the refused engine go leaves the other client's hold alone.
    EXPECT_EQ(fDevice->StartPlayback(format, 29.97), kErrHardwareInUse);
    // Stopping is what frees the hardware; the other device object is released only afterwards.
    EXPECT_EQ(other->StopPlayback(), 0);
    other->Release();

    // The same device object that was refused twice now starts, so a refusal must leave nothing
    // behind that blocks it.
    ASSERT_EQ(fDevice->StartPlayback(format, 29.97), 0);
    std::vector<UInt8> picture(format->GetBytesPerFrame(), 0x61);
    ASSERT_EQ(Submit(fDevice, picture, 5, nullptr), 0);
    EXPECT_TRUE(CardPlayed(picture.size(), pcivideotest::PluggedCard::Hash(picture.data(), picture.size())));
    EXPECT_EQ(fDevice->StopPlayback(), 0);
}

TEST_F(QNVideoOnTheCard, CapturedFramesComeWithHostTimes)
{
    IFormat* format = FindFormat(fDevice, kQN2vuy, 486);
    ASSERT_NE(format, nullptr);
    ASSERT_EQ(fDevice->StartCapture(format, 29.97), 0);
    std::vector<UInt8> buffer(format->GetBytesPerFrame());
    UInt64 hostTime = 0;
    // Starts as the status that means "try again", the one the wait below is looking to get past.
    HRESULT status = kErrNoCapturedFrame;
    ASSERT_TRUE(QNRunUntil(
        [&]
        {
            // The simulated card has to be brought up to date in each round for frames to arrive.
            fCard->CatchUpVideo();
            status = fDevice->CaptureFrame(buffer.data(), static_cast<UInt32>(buffer.size()), &hostTime);
            return status != kErrNoCapturedFrame;
        },
        "a captured frame"));
    ASSERT_EQ(status, 0);
    EXPECT_GT(hostTime, 0u);
    ASSERT_TRUE(QNRunUntil(
        [&]
        {
            fCard->CatchUpVideo();
            // Two bytes short. The wait is needed again because the first frame has been taken,
            // and until another arrives the answer may be that there is none.
            status = fDevice->CaptureFrame(buffer.data(), static_cast<UInt32>(buffer.size() - 2), nullptr);
            return status != kErrNoCapturedFrame;
        },
        "another captured frame"));
    EXPECT_EQ(status, kErrByteCount);
    EXPECT_EQ(fDevice->StopCapture(), 0);
    // The buffer has the right size again, so the refusal comes from the stop alone.
    EXPECT_EQ(fDevice->CaptureFrame(buffer.data(), static_cast<UInt32>(buffer.size()), nullptr),
              kErrNotRunning);
}
// The OQL-SDI sends a timecode with each played frame: numbers stepping on, repeated, back and
// jumping all go out.
class QNVideoOnTheSDICard : public QNVideoOnTheCard
{
protected:
    // Only the model differs. SetUp and the helpers are inherited and work on the other card.
    QNVideoOnTheSDICard() { fModel = 2; }
};

TEST_F(QNVideoOnTheSDICard, FramesWithTimecodeReachTheCard)
{
    std::u16string name;
    ASSERT_EQ(
        seqvideohost::ReadUTF16Name([&](UniChar* b, int n) { return fDevice->GetName(b, n); }, 64, name), 0);
    EXPECT_EQ(name, u"OQL-SDI");
    UInt32 type = 0;
    EXPECT_EQ(fDevice->GetDeviceType(type), 0);
    // The type follows the model plugged in, 2 here where the Lumac gives 1.
    EXPECT_EQ(type, 2u);
    IFormat* format = FindFormat(fDevice, kQN2vuy, 720);
    ASSERT_NE(format, nullptr);
    ASSERT_EQ(fDevice->StartPlayback(format, 59.94), 0);
    std::vector<UInt8> picture(format->GetBytesPerFrame());
    // 100 to 101 is a step, 101 again a repeat, 100 a step back and 200 a jump.
    for (UInt32 number : {100u, 101u, 101u, 100u, 200u})
    {
        SCOPED_TRACE(number);
        // Each number fits in a byte and fills the picture, so frames with different numbers have
        // different hashes.
        std::fill(picture.begin(), picture.end(), static_cast<UInt8>(number));
        UInt64 hostTime = 0;
        ASSERT_EQ(Submit(fDevice, picture, number, &hostTime), 0);
        EXPECT_GT(hostTime, 0u);
    }
    // The picture still holds the last fill, 200, so this waits for the frame after the jump and
    // no earlier one can match.
    EXPECT_TRUE(CardPlayed(picture.size(), pcivideotest::PluggedCard::Hash(picture.data(), picture.size())));
    EXPECT_EQ(fDevice->StopPlayback(), 0);
}
} // namespace
