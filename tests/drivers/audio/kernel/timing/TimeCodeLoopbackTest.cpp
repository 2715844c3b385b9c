// Time code through a running device: the code the driver generates into its output comes back
// through a simulated Zel3 in loopback, the input watcher feeds it to the reader, and the engine
// reports the code's transport state and position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "SimBusRig.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxZel3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/EngineSharedState.h"
#include "engine/SmpteGenerator.h"
#include "engine/SmpteManager.h"
#include "engine/SmpteSlave.h"
#include "engine/SmpteTimeCode.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "support/TestHelpers.h"

namespace
{
using testsupport::kMs;
const OSMetaClass* const kZel = &com_orvo_driver_FWA_BoxZel3::gMetaClass;
constexpr int kSMPTEClockSource = 9; // clock and address from time code
constexpr int kWordClockSource = 4;  // clock from word clock, address from time code

class TimeCodeLoopbackTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_NE(kZel, nullptr);
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
        // Every stream the interface runs sends back what the host sends it.
        fBus->SetIsochObserver(
            [this](const SimFireWireBus::IsochStreamEvent& e)
            {
                if (!e.started || !e.model)
                    return;
                e.model->SetLoopback(true);
                // The code is read by the driver: the samples the interface heard are not kept.
                e.model->SetKeepReceived(false);
                std::lock_guard<std::mutex> g(fModelLock);
                fModel = e.model;
            });
        fIface = fBus->AddInterface(17);
        MachineClock::Advance(10 * kMs);
        auto* device = new com_orvo_driver_FWA_Device;
        ASSERT_TRUE(simrig::StartDevice(device, fIface));
        fDevice = device;
        simrig::Settle();
        fBox = OSDynamicCast(com_orvo_driver_FWA_BoxZel3, fDevice->GetBox());
        ASSERT_NE(fBox, nullptr);
        fManager = fDevice->GetSmpteManager();
        ASSERT_NE(fManager, nullptr);
    }
    void TearDown() override
    {
        if (fManager)
        {
            MachineClock::AutoAdvance run;
            fManager->StopStriping();
        }
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        simrig::EndBus(fBus);
    }
    // Generates code from the start sample into analog output channel 0 and reads analog input
    // channel 0, with the clock source given.
    void Run(int clockSourceID, UInt64 startSample)
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fBox->ChangeClockSource(clockSourceID), kIOReturnSuccess);
        fManager->SetSMPTESource(kSmpteAnalog | 0);
        fManager->SetSMPTEDestination(kSmpteAnalog | 0);
        fManager->SetSMPTEGenerationMode(kSMPTEGeneratorFromStart);
        fManager->StartStriping(startSample);
    }
    TimeCodePositionHalf NewestHalf()
    {
        auto* block = static_cast<TimeCodePositionBlock*>(
            fDevice->GetEngine()->GetTimeCodePositionBlock()->getBytesNoCopy());
        const UInt32 flags = block->flags;
        // Bit 2: the half after the first pending one is the newest.
        const UInt32 first = flags & 1;
        return block->half[(flags & 4) ? 1 - first : first];
    }

    // The interface receives this code on its inputs instead of what the host sends.
    template <class Source> void Receive(std::shared_ptr<Source> source)
    {
        const std::shared_ptr<SimAudioStreamModel> model = Model();
        ASSERT_NE(model, nullptr);
        model->SetLoopback(false);
        model->SetSampleGenerator([source](uint64_t frame, uint32_t) { return source->Sample(frame); });
    }
    std::shared_ptr<SimAudioStreamModel> Model()
    {
        std::lock_guard<std::mutex> g(fModelLock);
        return fModel;
    }

    std::mutex fModelLock;
    std::shared_ptr<SimAudioStreamModel> fModel; // of the stream running now
    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    com_orvo_driver_FWA_BoxZel3* fBox = nullptr;
    SmpteManager* fManager = nullptr;
};

// The code the driver generates comes back through the interface: the reader locks to it, the
// engine's transport plays, the reader's frame follows the generator's within a few frames, and
// the newest half of the time-code position block holds that position in samples. The code gives
// the address only: as the clock it would pace the very output that carries it, a loop with no
// reference.
TEST_F(TimeCodeLoopbackTest, GeneratedAnalogCodeDecodesBack)
{
    using namespace OrvoCoreAudio;
    const UInt32 rate = fDevice->GetEngine()->getSampleRate()->whole;
    Run(kWordClockSource, UInt64(rate) * 3600); // one hour in, at the default 30 fps
    simrig::Settle(3000 * kMs);

    EXPECT_EQ(fDevice->GetEngine()->GetExternalTransportState(), 3u)
        << "the engine does not see code playing";
    const SmpteDigits& d = fManager->Reader().GetDigits();
    EXPECT_EQ(d.hoursTens * 10 + d.hoursUnits, 1);
    EXPECT_EQ(d.minutesTens * 10 + d.minutesUnits, 0);
    const SInt64 generated = fManager->Generator().GetFrame();
    const SInt64 decoded = SInt64(fManager->Reader().GetFrameCount());
    EXPECT_NEAR(double(decoded), double(generated), 10.0) << "decoded frame " << decoded;
    const TimeCodePositionHalf h = NewestHalf();
    EXPECT_EQ(h.hasAddressSource, 1);
    EXPECT_EQ(h.frameRateCode, UInt32(kFrameRate30));
    EXPECT_NEAR(double(h.samplePosition) / (rate / 30.0), double(decoded), 10.0)
        << "position " << h.samplePosition;
}

// The driver's own code looped back at every whole frame rate, the clock from word clock: once
// locked, the reader keeps its lock for ten seconds and its frame follows the generator's.
TEST_F(TimeCodeLoopbackTest, GeneratedCodeKeepsItsLockAtEveryRate)
{
    using namespace OrvoCoreAudio;
    struct Case
    {
        const char* name;
        UInt32 rate, format;
    };
    const Case cases[] = {
        {.name = "24", .rate = kFrameRate24, .format = kFrameFormat24},
        {.name = "25", .rate = kFrameRate25, .format = kFrameFormat25},
        {.name = "30", .rate = kFrameRate30, .format = kFrameFormat30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0])
        {
            TearDown();
            SetUp();
        }
        {
            MachineClock::AutoAdvance run;
            fManager->SetFrameRate(c.rate, c.format, false);
        }
        Run(kWordClockSource, UInt64(fDevice->GetEngine()->getSampleRate()->whole) * 3600);
        simrig::Settle(1000 * kMs);
        ASSERT_EQ(fManager->Reader().GetReaderState(), UInt32(SmpteSlave::kLockedRunning));
        for (int ms = 0; ms < 10000; ms += 100)
        {
            simrig::Settle(100 * kMs);
            ASSERT_EQ(fManager->Reader().GetReaderState(), UInt32(SmpteSlave::kLockedRunning))
                << "lock lost " << ms << " ms after locking";
        }
        EXPECT_NEAR(double(fManager->Reader().GetFrameCount()), double(fManager->Generator().GetFrame()),
                    10.0);
    }
}

// With time code as the clock and none arriving, the output runs at the nominal rate: it skips the
// samples it lags the input by, steps into phase and locks up.
TEST_F(TimeCodeLoopbackTest, TimeCodeClockBringsTheOutputIntoPhase)
{
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fBox->ChangeClockSource(kSMPTEClockSource), kIOReturnSuccess);
        ASSERT_EQ(fDevice->GetEngine()->IncrementNonAudioUserClients(), kIOReturnSuccess);
    }
    simrig::Settle(100 * kMs);
    const std::shared_ptr<SimAudioStreamModel> model = Model();
    ASSERT_NE(model, nullptr);
    model->SetLoopback(false);
    for (int ms = 0; ms < 5000 && !fDevice->GetProvider()->IsLockedUp(); ms += 100)
        simrig::Settle(100 * kMs);
    EXPECT_TRUE(fDevice->GetProvider()->IsLockedUp()) << "the output did not come into phase within 5 s";
    EXPECT_EQ(fManager->Reader().GetReaderState(), UInt32(SmpteSlave::kSearching));
    {
        MachineClock::AutoAdvance run;
        fDevice->GetEngine()->DecrementNonAudioUserClients();
    }
}

// When the code stops arriving, the reader freewheels for the configured time and then reports the
// transport stopped; the engine follows both.
TEST_F(TimeCodeLoopbackTest, CodeThatStopsFreewheelsThenStops)
{
    const UInt32 rate = fDevice->GetEngine()->getSampleRate()->whole;
    {
        MachineClock::AutoAdvance run;
        fManager->SetFreewheelAddressTime(500);
        fManager->SetFreewheelClockTime(500);
    }
    Run(kSMPTEClockSource, UInt64(rate) * 60);
    simrig::Settle(2000 * kMs);
    ASSERT_EQ(fDevice->GetEngine()->GetExternalTransportState(), 3u);
    // The code stops arriving: the interface's input goes silent.
    const std::shared_ptr<SimAudioStreamModel> model = Model();
    ASSERT_NE(model, nullptr);
    model->SetLoopback(false);
    simrig::Settle(200 * kMs);
    const UInt32 freewheeling = fDevice->GetEngine()->GetExternalTransportState();
    EXPECT_TRUE(freewheeling == 4 || freewheeling == 5) << "transport " << freewheeling;
    simrig::Settle(3000 * kMs);
    EXPECT_EQ(fDevice->GetEngine()->GetExternalTransportState(), 1u);
}

// LTC as an interface would receive it from another machine: 80-bit frames, biphase mark, the
// digits of each frame and the sync word, at the given frame rate, on every input channel.
class LtcSource
{
public:
    // counting: the frame rate x 100 (2997 for 29.97 drop frame).
    LtcSource(UInt32 sampleRate, UInt32 counting, bool drop, UInt32 startFrame)
        : fBitLength(double(sampleRate) * 100.0 / (counting * 80.0)), fCounting(counting), fDrop(drop),
          fStart(startFrame)
    {
    }
    // Asked for once per input channel: the sample's level is worked out for the first only.
    int32_t Sample(uint64_t n)
    {
        if (n == fSampleAsked)
            return fSampleLevel;
        fSampleAsked = n;
        fSampleLevel = Level(n);
        return fSampleLevel;
    }
    int32_t Level(uint64_t n)
    {
        const double position = double(n) / fBitLength;
        const uint64_t bit = uint64_t(position);
        while (fBit < bit)
        {
            fLevel ^= 1 ^ Bit(fBit);
            ++fBit;
        }
        const bool mid = Bit(bit) && position - double(bit) >= 0.5;
        return (fLevel ^ (mid ? 1 : 0)) ? 0x200000 : -0x200000;
    }

    // The word a dedicated time-code input reports for sample n: the edge bit and the transition's
    // place in the sample in 2048 steps, or 0 when no transition falls into the sample.
    UInt16 EdgeWord(uint64_t n, UInt16 edgeBit) const
    {
        const uint64_t bit = uint64_t(double(n) / fBitLength);
        for (uint64_t b = bit; b <= bit + 1; ++b)
            for (const bool mid : {false, true})
            {
                if (mid && !Bit(b))
                    continue;
                const double at = (double(b) + (mid ? 0.5 : 0.0)) * fBitLength;
                if (at >= double(n) && at < double(n) + 1.0)
                    return UInt16(edgeBit | UInt16((at - double(n)) * 2048.0));
            }
        return 0;
    }

private:
    // Bit k of the stream: bit k % 80 of frame fStart + k / 80 (the frame's bits worked out once).
    int Bit(uint64_t k) const
    {
        if (k / 80 != fBitsFrame)
        {
            fBitsFrame = k / 80;
            const SmpteDigits d = SmpteFrameToDigits(fStart + UInt32(fBitsFrame), fCounting, fDrop);
            for (UInt32 i = 0; i < 80; ++i)
                fBits[i] = uint8_t(FrameBit(d, i));
        }
        return fBits[k % 80];
    }
    int FrameBit(const SmpteDigits& d, UInt32 index) const
    {
        if (index >= 64)
            return (0xBFFC >> (index - 64)) & 1; // sync word, bytes 0xFC 0xBF
        if (index == 10)
            return fDrop ? 1 : 0;
        struct Field
        {
            UInt32 first, width, value;
        };
        const Field fields[] = {{0, 4, d.framesUnits},  {8, 2, d.framesTens},    {16, 4, d.secondsUnits},
                                {24, 3, d.secondsTens}, {32, 4, d.minutesUnits}, {40, 3, d.minutesTens},
                                {48, 4, d.hoursUnits},  {56, 2, d.hoursTens}};
        for (const Field& f : fields)
            if (index >= f.first && index < f.first + f.width)
                return (f.value >> (index - f.first)) & 1;
        return 0;
    }

    double fBitLength;
    UInt32 fCounting;
    bool fDrop;
    UInt32 fStart;
    uint64_t fBit = 0;
    int fLevel = 0;
    uint64_t fSampleAsked = ~uint64_t{0};
    int32_t fSampleLevel = 0;
    mutable uint64_t fBitsFrame = ~uint64_t{0};
    mutable uint8_t fBits[80] = {};
};

// Code of another frame rate than the setting: the reader notices it, the device reports it to
// the engine, and with no client owning the frame rate the setting follows the code, after which
// the reader locks.
TEST_F(TimeCodeLoopbackTest, CodeOfAnotherRateIsDetectedAndFollowed)
{
    using namespace OrvoCoreAudio;
    ASSERT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate30));
    const UInt32 rate = fDevice->GetEngine()->getSampleRate()->whole;
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fBox->ChangeClockSource(kSMPTEClockSource), kIOReturnSuccess);
        fManager->SetSMPTESource(kSmpteAnalog | 0);
        ASSERT_EQ(fDevice->GetEngine()->IncrementNonAudioUserClients(), kIOReturnSuccess);
    }
    simrig::Settle(100 * kMs);
    Receive(std::make_shared<LtcSource>(rate, 2500, false, 25 * 3600 * 2)); // 02:00:00:00 at 25 fps
    simrig::Settle(4000 * kMs);

    EXPECT_EQ(fManager->GetFrameRate(), UInt32(kFrameRate25)) << "the setting did not follow the code";
    auto* smpte = OSDynamicCast(OSDictionary, fDevice->GetEngine()->getProperty("SMPTE"));
    ASSERT_NE(smpte, nullptr);
    auto* notifications = OSDynamicCast(OSNumber, smpte->getObject("Notifications"));
    ASSERT_NE(notifications, nullptr);
    EXPECT_EQ(notifications->unsigned32BitValue(), 2u);
    EXPECT_EQ(fDevice->GetEngine()->GetExternalTransportState(), 3u);
    const SmpteDigits& d = fManager->Reader().GetDigits();
    EXPECT_EQ(d.hoursTens * 10 + d.hoursUnits, 2);
    {
        MachineClock::AutoAdvance run;
        fDevice->GetEngine()->DecrementNonAudioUserClients();
    }
}

// Code from elsewhere at every frame rate, drop frame included, with the setting to match: the
// reader locks, shows the code's hour, reports no bad format, and the position block follows.
TEST_F(TimeCodeLoopbackTest, ReceivedCodeDecodesAtEveryRate)
{
    using namespace OrvoCoreAudio;
    struct Case
    {
        const char* name;
        UInt32 rate, format, counting;
        bool drop;
    };
    const Case cases[] = {
        {.name = "24", .rate = kFrameRate24, .format = kFrameFormat24, .counting = 2400, .drop = false},
        {.name = "25", .rate = kFrameRate25, .format = kFrameFormat25, .counting = 2500, .drop = false},
        {.name = "29.97 drop",
         .rate = kFrameRate2997,
         .format = kFrameFormatDrop,
         .counting = 2997,
         .drop = true},
        {.name = "30", .rate = kFrameRate30, .format = kFrameFormat30, .counting = 3000, .drop = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0])
        {
            TearDown();
            SetUp();
        }
        const UInt32 rate = fDevice->GetEngine()->getSampleRate()->whole;
        {
            MachineClock::AutoAdvance run;
            fManager->SetFrameRate(c.rate, c.format, c.drop);
            ASSERT_EQ(fBox->ChangeClockSource(kSMPTEClockSource), kIOReturnSuccess);
            fManager->SetSMPTESource(kSmpteAnalog | 0);
            ASSERT_EQ(fDevice->GetEngine()->IncrementNonAudioUserClients(), kIOReturnSuccess);
        }
        simrig::Settle(100 * kMs);
        // 03:00:00:00 of the code's own count.
        const UInt32 start = UInt32(std::lround(c.counting / 100.0 * 3600 * 3));
        Receive(std::make_shared<LtcSource>(rate, c.counting, c.drop, start));
        simrig::Settle(3000 * kMs);

        EXPECT_EQ(fDevice->GetEngine()->GetExternalTransportState(), 3u)
            << "reader state " << fManager->Reader().GetReaderState();
        const SmpteDigits& d = fManager->Reader().GetDigits();
        EXPECT_EQ(d.hoursTens * 10 + d.hoursUnits, 3);
        EXPECT_EQ(d.minutesTens * 10 + d.minutesUnits, 0);
        unsigned drop = 0, detectedDrop = 0;
        EXPECT_EQ(fManager->GetBadDetectedFormat(drop, detectedDrop), UInt32(kFrameRateNone));
        EXPECT_EQ(fManager->GetFrameRate(), c.rate);
        const TimeCodePositionHalf h = NewestHalf();
        EXPECT_EQ(h.frameRateCode, c.rate);
        EXPECT_EQ(h.frameFormat, c.format);
        EXPECT_NEAR(double(h.samplePosition) / (rate * 100.0 / c.counting),
                    double(fManager->Reader().GetFrameCount()), 10.0)
            << "position " << h.samplePosition;
        {
            MachineClock::AutoAdvance run;
            fDevice->GetEngine()->DecrementNonAudioUserClients();
        }
    }
}

// The interface's dedicated time-code input: edges come in the first status word of each input
// frame (edge bit 0x1000, the place in the sample in 2048 steps); the reader decodes them.
TEST_F(TimeCodeLoopbackTest, DedicatedInputEdgesInTheStatusWordDecode)
{
    const UInt32 rate = fDevice->GetEngine()->getSampleRate()->whole;
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fBox->ChangeClockSource(kSMPTEClockSource), kIOReturnSuccess);
        fManager->SetSMPTESource(kSmpteDedicated);
        ASSERT_EQ(fDevice->GetEngine()->IncrementNonAudioUserClients(), kIOReturnSuccess);
    }
    simrig::Settle(100 * kMs);
    const std::shared_ptr<SimAudioStreamModel> model = Model();
    ASSERT_NE(model, nullptr);
    const auto code = std::make_shared<LtcSource>(rate, 3000, false, 30 * 3600 * 4); // 04:00:00:00
    model->SetStatusWriter(
        [code](uint8_t* frame, uint32_t bytes, uint64_t n, uint32_t)
        {
            if (bytes < 2)
                return;
            const UInt16 v = code->EdgeWord(n, 0x1000);
            frame[0] = UInt8(v & 0xFF); // least significant byte first
            frame[1] = UInt8(v >> 8);
        });
    simrig::Settle(3000 * kMs);

    EXPECT_EQ(fManager->Reader().GetReaderState(), UInt32(SmpteSlave::kLockedRunning));
    const SmpteDigits& d = fManager->Reader().GetDigits();
    EXPECT_EQ(d.hoursTens * 10 + d.hoursUnits, 4);
    EXPECT_EQ(d.minutesTens * 10 + d.minutesUnits, 0);
    {
        MachineClock::AutoAdvance run;
        fDevice->GetEngine()->DecrementNonAudioUserClients();
    }
}

// A clock source change restarts the reader: locked to code before, it searches again at its next
// look at the input, and locks again.
TEST_F(TimeCodeLoopbackTest, ClockSourceChangeRestartsTheReader)
{
    const UInt32 rate = fDevice->GetEngine()->getSampleRate()->whole;
    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fBox->ChangeClockSource(kSMPTEClockSource), kIOReturnSuccess);
        fManager->SetSMPTESource(kSmpteAnalog | 0);
        ASSERT_EQ(fDevice->GetEngine()->IncrementNonAudioUserClients(), kIOReturnSuccess);
    }
    simrig::Settle(100 * kMs);
    Receive(std::make_shared<LtcSource>(rate, 3000, false, 30 * 60));
    simrig::Settle(2000 * kMs);
    ASSERT_EQ(fManager->Reader().GetReaderState(), UInt32(SmpteSlave::kLockedRunning));

    {
        MachineClock::AutoAdvance run;
        ASSERT_EQ(fBox->ChangeClockSource(kSMPTEClockSource), kIOReturnSuccess);
    }
    simrig::Settle(100 * kMs);
    EXPECT_LT(fManager->Reader().GetReaderState(), UInt32(SmpteSlave::kAddressLocked))
        << "the reader kept its lock";
    simrig::Settle(4000 * kMs);
    EXPECT_EQ(fManager->Reader().GetReaderState(), UInt32(SmpteSlave::kLockedRunning));
    {
        MachineClock::AutoAdvance run;
        fDevice->GetEngine()->DecrementNonAudioUserClients();
    }
}
} // namespace
