// The video output, its clock and its image decompressor as a host meets them, on the simulated
// card with its driver in this process on the real clock: the host finds the components through
// the registry, reads the output's display modes, begins one and plays through it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../drivers/video/pci/PCIVideoCardPlug.h"
#include "CoreFoundation/CoreFoundation.h"
#include "OrvoVOut/OrvoCodec.h"
#include "OrvoVOut/OrvoVDig.h"
#include "OrvoVOut/OrvoVOut.h"
#include "OrvoVOut/VOutClock.h"
#include "lib/VideoServiceFactory.h"
#include "support/BoundedWait.h"

namespace
{
using vdig::Code;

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
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
    }
    return true;
}

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> Data(QTAtomContainer c, QTAtom atom)
{
    long size = 0;
    Ptr p = nullptr;
    if (QTGetAtomDataPtr(c, atom, &size, &p) != noErr)
        return {};
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + size);
}

// What the test's microsecond clock was asked.
std::vector<SInt16> gMicroCalls;
ComponentResult MicroClockEntry(ComponentParameters* p, Handle)
{
    gMicroCalls.push_back(p->what);
    switch (p->what)
    {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentTargetSelect:
        return noErr;
    case kComponentCanDoSelect:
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
        ASSERT_TRUE(RunUntil(
            [&]
            {
                factory.UpdateServiceList();
                return factory.GetNumServices() == 1;
            },
            "the card's service"));
        ASSERT_NE(OrvoVOutRegister(), nullptr);
        ASSERT_NE(OrvoVideoClockRegister(), nullptr);
        ComponentDescription d{QTVideoOutputComponentType, OrvoVOut::kOQLSDISubType, 0, 0, 0};
        ASSERT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &fOutput), noErr);
    }
    void TearDown() override
    {
        if (fOutput)
            EXPECT_EQ(CloseComponent(fOutput), noErr);
        for (Component c : fRegistered)
            UnregisterComponent(c);
        PreferredDevice::fgDevices.clear();
        fCard.reset();
        gMicroCalls.clear();
    }
    template <class... A> ComponentResult Call(SInt16 selector, A... args)
    {
        return CallComponentSelector(fOutput, selector, args...);
    }
    OrvoVOut* Output() { return reinterpret_cast<OrvoVOut*>(GetComponentInstanceStorage(fOutput)); }
    // The display mode of a format's type and height at a rate, from 1; 0 when not listed.
    long ModeOf(OSType type, unsigned long height, double rate)
    {
        const auto& list = Output()->GetList();
        for (size_t i = 0; i < list.size(); i++)
            if (list[i].format.QTFormat() == type && list[i].format.Height() == height &&
                vdig::Near(list[i].rate, rate))
                return long(i + 1);
        return 0;
    }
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
        fRegistered.push_back(RegisterComponent(&d, MicroClockEntry, 0, nullptr, nullptr, nullptr));
    }

    std::unique_ptr<pcivideotest::PluggedCard> fCard;
    ComponentInstance fOutput = nullptr;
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
    ASSERT_EQ(QTCountChildrenOfType(c, kParentAtomIsContainer, kQTVODisplayModeItem), short(list.size()));
    for (size_t i = 1; i < list.size(); i++)
    {
        SCOPED_TRACE("mode " + std::to_string(i + 1));
        const auto& a = list[i - 1].format;
        const auto& b = list[i].format;
        EXPECT_FALSE(list[i] < list[i - 1]) << "sorted";
        EXPECT_LE(a.Height(), b.Height());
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
        const OrvoVOut::FormatAndRate& row = list[size_t(i - 1)];
        const QTAtom mode = QTFindChildByIndex(c, kParentAtomIsContainer, kQTVODisplayModeItem, i, nullptr);
        ASSERT_NE(mode, 0);
        const OSType order[] = {kQTVODimensions, kQTVOResolution, kQTVORefreshRate,
                                kQTVOPixelType,  kQTVOName,       kQTVODecompressors};
        for (short k = 0; k < 6; k++)
        {
            QTAtomID id = 0;
            ASSERT_NE(QTFindChildByIndex(c, mode, order[k], 1, &id), 0);
            EXPECT_EQ(id, 1);
        }
        auto dimn = Data(c, QTFindChildByIndex(c, mode, kQTVODimensions, 1, nullptr));
        ASSERT_EQ(dimn.size(), 8u);
        EXPECT_EQ(Big32(dimn.data()), row.format.Width());
        EXPECT_EQ(Big32(dimn.data() + 4), row.format.Height());
        auto resl = Data(c, QTFindChildByIndex(c, mode, kQTVOResolution, 1, nullptr));
        EXPECT_EQ(resl, (std::vector<uint8_t>{0, 0x48, 0, 0, 0, 0x48, 0, 0}));
        auto refr = Data(c, QTFindChildByIndex(c, mode, kQTVORefreshRate, 1, nullptr));
        ASSERT_EQ(refr.size(), 4u);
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
        EXPECT_EQ(std::string(name.begin(), name.end()), expected);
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
    EXPECT_EQ(Call(kQTVideoOutputBeginSelect), noErr);
    EXPECT_FALSE(Output()->AcquiredVideo()) << "display mode 0 leaves the device alone";
    EXPECT_EQ(OrvoCodec::CopySelectedFormat(), nullptr);
    EXPECT_EQ(Call(kQTVideoOutputEndSelect), noErr);
    ComponentDescription d{clockComponentType, VOutClock::kSubType, VOutClock::kManufacturer, 0, 0};
    ComponentInstance clock = nullptr;
    EXPECT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &clock), noHardwareErr)
        << "no clock before the output plays";
}

// Begin plays the chosen mode and publishes it; the clock then follows the card; End withdraws it.
TEST_F(OutputOnTheCard, BeginPlaysTheModeAndTheClockFollowsTheCard)
{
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
    EXPECT_EQ(clock, again) << "the clock opened before";
    EXPECT_EQ(GetComponentVersion(clock), 9);
    for (SInt16 s = -6; s <= 12; s++)
    {
        SCOPED_TRACE("selector " + std::to_string(s));
        EXPECT_EQ(CallComponentCanDo(clock, s), s == 0 ? 0 : 1);
    }
    EXPECT_EQ(CallComponentCanDo(clock, 20), 1) << "the microsecond clock's answer";
    EXPECT_EQ(CallComponentCanDo(clock, 21), 0);
    // The clock's other calls go to the microsecond clock, those outside the table too.
    gMicroCalls.clear();
    for (SInt16 s : {2, 7, 12, 13, 40, -7})
    {
        SCOPED_TRACE("selector " + std::to_string(s));
        EXPECT_EQ(CallComponentSelector(clock, s), 1000 + s);
    }
    EXPECT_EQ(gMicroCalls, (std::vector<SInt16>{2, 7, 12, 13, 40, -7}));
    EXPECT_EQ(CallComponentSelector(clock, 0), badComponentSelector);
    EXPECT_EQ(CallComponentSelector(clock, kClockGetTimeSelect, static_cast<TimeRecord*>(nullptr)), paramErr);

    // The card's time: still before its frames count, then moving on and never back.
    TimeRecord first{};
    ASSERT_EQ(CallComponentSelector(clock, kClockGetTimeSelect, &first), noErr);
    EXPECT_EQ(first.scale, 30000);
    TimeRecord later{};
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
    ComponentParameters block{};
    block.what = OrvoVOut::kGetLatencySelect;
    block.paramSize = sizeof(uintptr_t);
    ASSERT_EQ(CallComponent(fOutput, &block), noErr);
    VideoConfigPtr config = PreferredDevice::fgDevices.front()->GetConfig(4);
    EXPECT_EQ(block.params[0], 2 + config->ReadVideoDelay());
    EXPECT_EQ(
        Call(kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect, long(0), static_cast<CFStringRef*>(nullptr)),
        codecConditionErr);
}
