// The video output, its clock and its image decompressor as a host meets them, on the simulated
// card with its driver in this process on the real clock: the host finds the components through
// the registry, reads the output's display modes, begins one and plays through it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../../drivers/video/pci/PCIVideoCardPlug.h"
#include "CoreFoundation/CoreFoundation.h"
#include "OrvoVOut/OrvoCodec.h"
#include "OrvoVOut/OrvoVDig.h"
#include "OrvoVOut/OrvoVOut.h"
#include "QuickTime/ImageCodec.h"
#include "OrvoVOut/VOutClock.h"
#include "lib/VideoServiceFactory.h"
#include "support/BoundedWait.h"

namespace
{
using vdig::Code;

// Polls a condition while running this thread's run loop. A timeout is a non-fatal failure and
// returns false, so callers wrap the call in ASSERT_TRUE when they can't go on without the
// condition. The condition is tried before the deadline is looked at, so one that already holds
// never times out.
template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        // Waits at most 5 ms and returns sooner once a source has been handled, so callbacks due
        // on this run loop get their turn between two polls.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
    }
    return true;
}

uint32_t Big32(const uint8_t* p)
{
    // The high byte comes first, so 00 48 00 00 reads 0x00480000. The bytes are widened before the
    // shift because a first byte of 0x80 or more would overflow an int. Four bytes must be there,
    // which callers check first.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> Data(QTAtomContainer c, QTAtom atom)
{
    long size = 0;
    Ptr p = nullptr;
    // A missing atom gives an empty vector, just as an atom without data would. Otherwise the
    // bytes are copied, so the result does not depend on the container staying where it is.
    if (QTGetAtomDataPtr(c, atom, &size, &p) != noErr)
        return {};
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + size);
}

// What the test's microsecond clock was asked.
std::vector<SInt16> gMicroCalls;
// A microsecond clock that answers with 1000 plus the selector it was given, so a result of 1007
// proves that selector 7 arrived unchanged.
ComponentResult MicroClockEntry(ComponentParameters* p, Handle)
{
    // Recorded before the switch, so opening, closing and can-do questions are logged as well; a
    // test clears the log before it checks a sequence.
    gMicroCalls.push_back(p->what);
    switch (p->what)
    {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentTargetSelect:
        return noErr;
    case kComponentCanDoSelect:
        // Yes to selector 20 and no to any other, which lets a test see whose answer it got.
        return ComponentParam<SInt16>(p, 0) == 20;
    default:
        return 1000 + p->what;
    }
}

class OutputOnTheCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCard = std::make_unique<pcivideotest::PluggedCard>(2); // an OQL-SDI
        ASSERT_TRUE(fCard->Started());
        fCard->SetGenlocked(true);
        PCIVideoServiceFactory factory(nullptr);
        // The service may appear some time after the card has started, so the list is refreshed at
        // each poll. Exactly one service has to be found; with two the wait would run out.
        ASSERT_TRUE(RunUntil(
            [&]
            {
                factory.UpdateServiceList();
                return factory.GetNumServices() == 1;
            },
            "the card's service"));
        // The three components are registered before the first search, since FindNextComponent
        // finds registered components only.
        ASSERT_NE(OrvoVOutRegister(), nullptr);
        ASSERT_NE(OrvoVideoClockRegister(), nullptr);
        ASSERT_NE(OrvoCodecRegister(), nullptr);
        ComponentDescription d{QTVideoOutputComponentType, OrvoVOut::kOQLSDISubType, 0, 0, 0};
        ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &fOutput), noErr);
    }
    // The decompressor closes before the output it plays through, and the microsecond clock is
    // unregistered once the output no longer needs it. The devices are let go before the card is
    // unplugged. The call log is cleared last, since the closing above may still add to it.
    void TearDown() override
    {
        if (fCodec)
            EXPECT_EQ(CloseComponent(fCodec), noErr);
        if (fOutput)
            EXPECT_EQ(CloseComponent(fOutput), noErr);
        for (Component c : fRegistered)
            UnregisterComponent(c);
        PreferredDevice::fgDevices.clear();
        fCard.reset();
        gMicroCalls.clear();
    }
    // The arguments go on with the types they are given, so callers pass a mode as a long and cast
    // a null to the pointer type the selector expects.
    template <class... A> ComponentResult Call(SInt16 selector, A... args)
    {
        return CallComponentSelector(fOutput, selector, args...);
    }
    // Reaches past the component interface to the object itself, which the instance keeps as its
    // storage. The pointer is good only while the output is open.
    OrvoVOut* Output() { return reinterpret_cast<OrvoVOut*>(GetComponentInstanceStorage(fOutput)); }
    // The display mode of a format's type and height at a rate, from 1; 0 when not listed.
    long ModeOf(OSType type, unsigned long height, double rate)
    {
        // Tests ask for the display-mode list before they call this. Row 0 is mode 1, which leaves
        // 0 free to mean that nothing matched; rates are compared with vdig::Near rather than for
        // equality.
        const auto& list = Output()->GetList();
        for (size_t i = 0; i < list.size(); i++)
            if (list[i].format.QTFormat() == type && list[i].format.Height() == height &&
                vdig::Near(list[i].rate, rate))
                return long(i + 1);
        return 0;
    }
    // The caller disposes of the container. The check is not fatal, so a failed call can still
    // return null.
    QTAtomContainer ModeList()
    {
        QTAtomContainer c = nullptr;
        EXPECT_EQ(Call(kQTVideoOutputGetDisplayModeListSelect, &c), noErr);
        return c;
    }
    void RegisterMicroClock()
    {
        ComponentDescription d{clockComponentType, systemMicrosecondClock, Code("appl"),
                               kClockRateIsLinear | kClockImplementsCallBacks, 0};
        // The component is kept for TearDown to unregister, so it does not stay in the registry
        // for the next test.
        fRegistered.push_back(RegisterComponent(&d, MicroClockEntry, 0, nullptr, nullptr, nullptr));
    }

    // Begins the 8-bit 720p mode at 59.94 and opens the decompressor for '2vuy'.
    void BeginAndOpenCodec()
    {
        QTDisposeAtomContainer(ModeList());
        const long mode = ModeOf(Code("2vuy"), 720, 59.94);
        // Mode 0 must stop the helper here, because Begin accepts it and succeeds without playing
        // anything.
        ASSERT_NE(mode, 0);
        ASSERT_EQ(Call(kQTVideoOutputSetDisplayModeSelect, mode), noErr);
        // Begin comes before the decompressor is opened, because opening it is refused while no
        // output plays.
        ASSERT_EQ(Call(kQTVideoOutputBeginSelect), noErr);
        ComponentDescription d{decompressorComponentType, Code("2vuy"), Code("Orvo"), 0, 0};
        ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &fCodec), noErr);
    }
    // An image description of the type, raster and data size.
    static ImageDescriptionHandle Describe(OSType type, int16_t width, int16_t height, int32_t dataSize)
    {
        // The handle starts cleared, so the fields not set here are zero. The caller disposes of
        // it.
        auto h = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
        (*h)->idSize = sizeof(ImageDescription);
        (*h)->cType = type;
        (*h)->width = width;
        (*h)->height = height;
        (*h)->dataSize = dataSize;
        return h;
    }
    // Plays one frame of data through the decompressor as the framework would.
    ComponentResult PlayFrame(ImageDescriptionHandle desc, std::vector<uint8_t>& data, int32_t bufferSize)
    {
        CodecCapabilities caps{};
        CodecDecompressParams p{};
        p.imageDescription = desc;
        p.data = reinterpret_cast<Ptr>(data.data());
        p.bufferSize = bufferSize;
        p.capabilities = &caps;
        ComponentResult r = CallComponentSelector(fCodec, kImageCodecPreDecompressSelect, &p);
        // An image refused in the first step never gets to the band call, and the caller sees the
        // first step's error.
        if (r != noErr)
            return r;
        // Four flag bits must be set, 23, 17, 16 and 13; the other bits may have any value.
        EXPECT_EQ(caps.flags & 0x832000, 0x832000);
        return CallComponentSelector(fCodec, kImageCodecBandDecompressSelect, &p);
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    ComponentInstance fOutput = nullptr;
    ComponentInstance fCodec = nullptr;
    std::vector<Component> fRegistered;
};
} // namespace

// Every mode is one playback format at one rate, ordered by height, scan and rate with 'v210'
// before '2vuy'; each carries its atoms as the framework reads them.
TEST_F(OutputOnTheCard, DisplayModesAreSortedAndDescribedByTheirAtoms)
{
    QTAtomContainer c = ModeList();
    ASSERT_NE(c, nullptr);
    const auto& list = Output()->GetList();
    ASSERT_FALSE(list.empty());
    // One item per row, so the indexes used below cover the atoms and the list alike.
    ASSERT_EQ(QTCountChildrenOfType(c, kParentAtomIsContainer, kQTVODisplayModeItem), short(list.size()));
    for (size_t i = 1; i < list.size(); i++)
    {
        SCOPED_TRACE("mode " + std::to_string(i + 1));
        const auto& a = list[i - 1].format;
        const auto& b = list[i].format;
        // Checked with the list's own comparison; the lines after it check height and type
        // separately, so a faulty comparison could not pass just by agreeing with itself.
        EXPECT_FALSE(list[i] < list[i - 1]) << "sorted";
        EXPECT_LE(a.Height(), b.Height());
        // 0x300 keeps the scan bits: 0x110 gives 0x100 and 0x210 gives 0x200. The order of types
        // is tested only between neighbours that agree in height, scan and rate.
        if (a.Height() == b.Height() && (a.GetFlags() & 0x300) == (b.GetFlags() & 0x300) &&
            vdig::Near(list[i - 1].rate, list[i].rate))
        {
            EXPECT_FALSE(a.QTFormat() == Code("2vuy") && b.QTFormat() == Code("v210")) << "'v210' first";
        }
    }

    VideoConfigPtr config = PreferredDevice::fgDevices.front()->GetConfig(4);
    for (short i = 1; i <= short(list.size()); i++)
    {
        SCOPED_TRACE("mode " + std::to_string(i));
        // Atom indexes count from 1 and the list from 0, so mode 1 is row 0.
        const OrvoVOut::FormatAndRate& row = list[size_t(i - 1)];
        const QTAtom mode = QTFindChildByIndex(c, kParentAtomIsContainer, kQTVODisplayModeItem, i, nullptr);
        ASSERT_NE(mode, 0);
        const OSType order[] = {kQTVODimensions, kQTVOResolution, kQTVORefreshRate,
                                kQTVOPixelType,  kQTVOName,       kQTVODecompressors};
        // Each child has to exist with ID 1. The search returns 0 when it finds nothing, and the
        // fatal check stops the test before the reads below.
        for (short k = 0; k < 6; k++)
        {
            QTAtomID id = 0;
            ASSERT_NE(QTFindChildByIndex(c, mode, order[k], 1, &id), 0);
            EXPECT_EQ(id, 1);
        }
        auto dimn = Data(c, QTFindChildByIndex(c, mode, kQTVODimensions, 1, nullptr));
        ASSERT_EQ(dimn.size(), 8u);
        // Two big-endian 32-bit numbers, width and then height: 1280 x 720 is stored as 00 00 05
        // 00 00 00 02 D0.
        EXPECT_EQ(Big32(dimn.data()), row.format.Width());
        EXPECT_EQ(Big32(dimn.data() + 4), row.format.Height());
        auto resl = Data(c, QTFindChildByIndex(c, mode, kQTVOResolution, 1, nullptr));
        // Two 16.16 fixed-point numbers, 72.0 across and 72.0 down, since 0x48 is 72.
        EXPECT_EQ(resl, (std::vector<uint8_t>{0, 0x48, 0, 0, 0, 0x48, 0, 0}));
        auto refr = Data(c, QTFindChildByIndex(c, mode, kQTVORefreshRate, 1, nullptr));
        ASSERT_EQ(refr.size(), 4u);
        // The rate is 16.16 fixed point, rounded to the nearest step: 25 becomes 1,638,400, and
        // 59.94 becomes 3,928,228 from 3,928,227.84.
        EXPECT_EQ(Big32(refr.data()), uint32_t(std::llround(row.rate * 65536)));
        auto pixl = Data(c, QTFindChildByIndex(c, mode, kQTVOPixelType, 1, nullptr));
        EXPECT_EQ(pixl, (std::vector<uint8_t>{'M', 'O', 'Q', 'L'}));
        auto name = Data(c, QTFindChildByIndex(c, mode, kQTVOName, 1, nullptr));
        const std::string expected =
            config->GetModelShortName().utf8_str() + " " +
            config
                ->GenerateFormatAndRateString(row.format,
                                              UString(OrvoVOut::RateText(row.rate), UString::kUTF8Encoding))
                .utf8_str();
        // The whole atom is compared, so it must hold the bare text; a length byte in front or a
        // terminator at the end would fail here.
        EXPECT_EQ(std::string(name.begin(), name.end()), expected);
        // This atom is itself a container, so the type and the continuous flag are looked up
        // beneath it and not beneath the mode.
        const QTAtom deco = QTFindChildByIndex(c, mode, kQTVODecompressors, 1, nullptr);
        auto dety = Data(c, QTFindChildByIndex(c, deco, kQTVODecompressorType, 1, nullptr));
        ASSERT_EQ(dety.size(), 4u);
        EXPECT_EQ(Big32(dety.data()), OrvoVOut::CodecTypeOf(row.format));
        EXPECT_EQ(Data(c, QTFindChildByIndex(c, deco, kQTVODecompressorContinuous, 1, nullptr)),
                  std::vector<uint8_t>{1});
    }

    // A second call lists the same modes.
    QTAtomContainer again = ModeList();
    ASSERT_NE(again, nullptr);
    // The sizes are compared first, and fatally, so the byte comparison stays inside both
    // containers.
    ASSERT_EQ(GetHandleSize(c), GetHandleSize(again));
    EXPECT_EQ(std::memcmp(*c, *again, size_t(GetHandleSize(c))), 0);
    QTDisposeAtomContainer(c);
    QTDisposeAtomContainer(again);
}

// Before Begin the output owns nothing: no graphics world, and mode 0 plays nothing.
TEST_F(OutputOnTheCard, NothingPlaysWithoutAChosenMode)
{
    GWorldPtr world = nullptr;
    EXPECT_EQ(Call(kQTVideoOutputGetGWorldSelect, &world), codecConditionErr);
    QTDisposeAtomContainer(ModeList());
    // No mode has been set, so the output is still at 0. Begin nevertheless reports success, and
    // the checks below show that it took no device and published no format.
    EXPECT_EQ(Call(kQTVideoOutputBeginSelect), noErr);
    EXPECT_FALSE(Output()->AcquiredVideo()) << "display mode 0 leaves the device alone";
    EXPECT_EQ(OrvoCodec::CopySelectedFormat(), nullptr);
    EXPECT_EQ(Call(kQTVideoOutputEndSelect), noErr);
    ComponentDescription d{clockComponentType, VOutClock::kSubType, VOutClock::kManufacturer, 0, 0};
    ComponentInstance clock = nullptr;
    // SetUp has registered the clock, so the search finds it, and the error comes from opening it.
    EXPECT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &clock), noHardwareErr)
        << "no clock before the output plays";
}

// Begin plays the chosen mode and publishes it; the clock then follows the card; End withdraws it.
TEST_F(OutputOnTheCard, BeginPlaysTheModeAndTheClockFollowsTheCard)
{
    // Registered before the clock is opened, so that the calls the clock passes on reach the
    // recorder.
    RegisterMicroClock();
    QTDisposeAtomContainer(ModeList());
    const long mode = ModeOf(Code("2vuy"), 720, 59.94);
    ASSERT_NE(mode, 0);
    ASSERT_EQ(Call(kQTVideoOutputSetDisplayModeSelect, mode), noErr);
    ASSERT_EQ(Call(kQTVideoOutputBeginSelect), noErr);
    EXPECT_TRUE(Output()->AcquiredVideo());
    auto selected = OrvoCodec::CopySelectedFormat();
    ASSERT_NE(selected, nullptr);
    EXPECT_TRUE(selected->Equals(Output()->GetList()[size_t(mode - 1)].format));
    EXPECT_EQ(OrvoCodec::GetSelectedMask(), uint64_t(4));
    EXPECT_EQ(VOutClock::GetSWIDMask(), uint64_t(4));

    GWorldPtr world = nullptr;
    ASSERT_EQ(Call(kQTVideoOutputGetGWorldSelect, &world), noErr);
    EXPECT_EQ(world->pixelFormat, OrvoVOut::kPixelType);
    EXPECT_EQ(world->bounds.right, 1280);
    EXPECT_EQ(world->bounds.bottom, 720);

    ComponentInstance clock = nullptr, again = nullptr;
    ASSERT_EQ(Call(kQTVideoOutputGetClockSelect, &clock), noErr);
    ASSERT_EQ(Call(kQTVideoOutputGetClockSelect, &again), noErr);
    // The second request gives back the first instance instead of opening another, and the test
    // closes neither.
    EXPECT_EQ(clock, again) << "the clock opened before";
    EXPECT_EQ(GetComponentVersion(clock), 9);
    for (SInt16 s = -6; s <= 12; s++)
    {
        SCOPED_TRACE("selector " + std::to_string(s));
        // Of the selectors from -6 to 12 the clock denies just 0; the recorder would have denied
        // them all, so the yes is the clock's own.
        EXPECT_EQ(CallComponentCanDo(clock, s), s == 0 ? 0 : 1);
    }
    // The recorder says yes to 20 and no to 21, so the two answers together show that the question
    // was passed on.
    EXPECT_EQ(CallComponentCanDo(clock, 20), 1) << "the microsecond clock's answer";
    EXPECT_EQ(CallComponentCanDo(clock, 21), 0);
    // The clock's other calls go to the microsecond clock, those outside the table too.
    gMicroCalls.clear();
    // 2, 7 and 12 lie within the range probed above, while 13, 40 and -7 lie outside it. Each
    // returns 1000 plus its selector, so -7 gives 993.
    for (SInt16 s : {2, 7, 12, 13, 40, -7})
    {
        SCOPED_TRACE("selector " + std::to_string(s));
        EXPECT_EQ(CallComponentSelector(clock, s), 1000 + s);
    }
    EXPECT_EQ(gMicroCalls, (std::vector<SInt16>{2, 7, 12, 13, 40, -7}));
    // The clock refuses selector 0 itself: had the call been passed on, the answer would have been
    // 1000.
    EXPECT_EQ(CallComponentSelector(clock, 0), badComponentSelector);
    EXPECT_EQ(CallComponentSelector(clock, kClockGetTimeSelect, static_cast<TimeRecord*>(nullptr)), paramErr);

    // The card's time: still before its frames count, then moving on and never back.
    TimeRecord first{};
    ASSERT_EQ(CallComponentSelector(clock, kClockGetTimeSelect, &first), noErr);
    EXPECT_EQ(first.scale, 30000);
    TimeRecord later{};
    // Each poll moves the simulated card on and reads the clock again. A time earlier than the
    // first reading fails the test at once, even if a later poll would end the wait.
    ASSERT_TRUE(RunUntil(
        [&]
        {
            fCard->CatchUpVideo();
            EXPECT_EQ(CallComponentSelector(clock, kClockGetTimeSelect, &later), noErr);
            EXPECT_GE(WideToInt64(later.value), WideToInt64(first.value));
            return WideToInt64(later.value) > WideToInt64(first.value);
        },
        "the clock to move with the card"));

    EXPECT_EQ(Call(kQTVideoOutputEndSelect), noErr);
    EXPECT_FALSE(Output()->AcquiredVideo());
    EXPECT_EQ(OrvoCodec::CopySelectedFormat(), nullptr);
    EXPECT_EQ(VOutClock::GetSWIDMask(), uint64_t(4)) << "the clock keeps its mask";
}

TEST_F(OutputOnTheCard, LatencyAndTheCardsAudioSide)
{
    // The block is built by hand because the latency comes back in its first parameter and not as
    // the call's result.
    ComponentParameters block{};
    block.what = OrvoVOut::kGetLatencySelect;
    block.paramSize = sizeof(uintptr_t);
    ASSERT_EQ(CallComponent(fOutput, &block), noErr);
    VideoConfigPtr config = PreferredDevice::fgDevices.front()->GetConfig(4);
    // Two more than the delay read from the card, so a card with a delay of 0 answers 2.
    EXPECT_EQ(block.params[0], 2 + config->ReadVideoDelay());
    EXPECT_EQ(
        Call(kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect, long(0), static_cast<CFStringRef*>(nullptr)),
        codecConditionErr);
}

// The decompressor opens only while the output plays.
TEST_F(OutputOnTheCard, TheDecompressorOpensOnlyWhileTheOutputPlays)
{
    ComponentDescription d{decompressorComponentType, Code("2vuy"), Code("Orvo"), 0, 0};
    ComponentInstance codec = nullptr;
    // The output is open but has not begun. The component is registered and found, so the refusal
    // comes from its open call, which must leave the instance null.
    EXPECT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &codec), codecUnimpErr);
    EXPECT_EQ(codec, nullptr);
}

// Which images the playing 1280 x 720 '2vuy' mode takes: its own raster with at least a frame of
// data (or no size), and no other; the half-width rasters belong to the 1080 and 720 HD widths only.
TEST_F(OutputOnTheCard, TheDecompressorTakesImagesOfItsFormat)
{
    BeginAndOpenCodec();
    EXPECT_EQ(GetComponentVersion(fCodec), 0x00020001);
    struct Case
    {
        const char* what;
        OSType type;
        int16_t width, height;
        int32_t dataSize;
        bool equivalent;
    };
    // A full frame is 1280 * 720 * 2 = 1,843,200 bytes, and one byte less is refused. The 960-wide
    // raster is taken at exactly 1,382,400 bytes and refused at two more. 3456 is a 1280-pixel
    // 'v210' row padded to a multiple of 128 bytes.
    const Case cases[] = {
        {"its own raster", Code("2vuy"), 1280, 720, 1280 * 720 * 2, true},
        {"no data size", Code("2vuy"), 1280, 720, 0, true},
        {"a short frame", Code("2vuy"), 1280, 720, 1280 * 720 * 2 - 1, false},
        {"another type", Code("v210"), 1280, 720, 3456 * 720, false},
        {"another height", Code("2vuy"), 1280, 1080, 1280 * 1080 * 2, false},
        {"half width, exact size", Code("2vuy"), 960, 720, 960 * 2 * 720, true},
        {"half width, any other size", Code("2vuy"), 960, 720, 960 * 2 * 720 + 2, false},
        {"half width of another type", Code("v210"), 960, 720, 960 * 2 * 720, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ImageDescriptionHandle desc = Describe(c.type, c.width, c.height, c.dataSize);
        // Starts as the opposite of what is expected, so a call that succeeds without writing an
        // answer fails the check.
        Boolean equivalent = !c.equivalent;
        EXPECT_EQ(
            CallComponentSelector(fCodec, kImageCodecIsImageDescriptionEquivalentSelect, desc, &equivalent),
            noErr);
        EXPECT_EQ(bool(equivalent), c.equivalent);
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
    EXPECT_EQ(CallComponentSelector(fCodec, kImageCodecIsImageDescriptionEquivalentSelect,
                                    static_cast<ImageDescriptionHandle>(nullptr),
                                    static_cast<Boolean*>(nullptr)),
              paramErr);
    CodecInfo info{};
    EXPECT_EQ(CallComponentSelector(fCodec, kImageCodecGetCodecInfoSelect, &info), noErr);
    EXPECT_EQ(CallComponentSelector(fCodec, kImageCodecGetCodecInfoSelect, static_cast<CodecInfo*>(nullptr)),
              paramErr);
}

// Frames played through the decompressor reach the card as they were; data shorter than the image
// claims is refused before any frame is taken, so nothing past the data is read.
TEST_F(OutputOnTheCard, DecompressedFramesReachTheCardAndShortDataIsRefused)
{
    BeginAndOpenCodec();
    constexpr size_t kFrameBytes = 1280 * 720 * 2;
    ImageDescriptionHandle desc = Describe(Code("2vuy"), 1280, 720, int32_t(kFrameBytes));

    // A buffer that holds less than the description claims: refused, whatever it says.
    std::vector<uint8_t> shortData(kFrameBytes / 2, 0x55);
    // The description claims 1,843,200 bytes and the buffer holds 921,600. The true buffer size is
    // passed along, and that is what lets the shortfall be noticed.
    EXPECT_EQ(PlayFrame(desc, shortData, int32_t(shortData.size())), codecConditionErr);

    std::vector<uint8_t> picture(kFrameBytes);
    // Accepted pictures take these fills in turn, so two accepted one after the other differ and
    // so do their hashes.
    const uint8_t values[] = {0x21, 0x42, 0x63, 0x84};
    std::set<uint64_t> sent;
    size_t next = 0;
    const auto reached = [&]
    {
        // A played frame counts when it has the full size and its hash is among those sent, so
        // other frames the card may play are passed over.
        for (auto [bytes, hash] : fCard->PlayedFrames())
            if (bytes == kFrameBytes && sent.count(hash))
                return true;
        return false;
    };
    ASSERT_TRUE(RunUntil(
        [&]
        {
            fCard->CatchUpVideo();
            // The index moves on only after a picture was accepted, so a dropped one is offered
            // again with the same fill.
            const uint8_t v = values[next % std::size(values)];
            std::fill(picture.begin(), picture.end(), v);
            const ComponentResult r = PlayFrame(desc, picture, int32_t(picture.size()));
            EXPECT_TRUE(r == noErr || r == codecNothingToBlitErr) << r; // no free frame: dropped
            if (r == noErr)
            {
                // The hash is noted only for an accepted picture and before the card's frames are
                // looked through, so a match stands for a picture that went through the
                // decompressor.
                sent.insert(pcivideotest::PluggedCard::Hash(picture.data(), picture.size()));
                ++next;
            }
            return reached();
        },
        "a decompressed frame at the card"));
    EXPECT_EQ(fCard->DMAViolationCount(), 0u);
    DisposeHandle(reinterpret_cast<Handle>(desc));
}
