// The simulated PCI Express Vizodi driven by hand, as a driver would: the shared page with its
// request area and rings, answers with new first bytes, status entries at the interval, coalesced
// and line-based interrupts, the descriptor rings walked to move audio, and the unplug.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "clock/MachineClock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "SimThunderbolt/SimPCIeVizodi.h"
#include "workloop/IOFilterInterruptEventSource.h"
#include "workloop/IOWorkLoop.h"

namespace
{
// The virtual clock counts nanoseconds, so a time in microseconds is multiplied by this.
constexpr uint64_t kUs = 1000;

// Assembling the value from single bytes lets it read at odd offsets, such as the address at byte
// 3 of a write's answer.
uint32_t LE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLE(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(uint8_t(x >> (8 * i)));
}
// The descriptor lists are big-endian, whereas the request messages are little-endian and use
// PutLE.
void PutBE(uint8_t* p, uint32_t x)
{
    p[0] = uint8_t(x >> 24);
    p[1] = uint8_t(x >> 16);
    p[2] = uint8_t(x >> 8);
    p[3] = uint8_t(x);
}

// Owner of the interrupt source, counting each interrupt in the filter itself. The filter returns
// false, so the work loop is never asked to run an action; the source is created with a null one.
// The count is atomic because the filter need not run on the test's thread.
class Counter : public OSObject
{
public:
    std::atomic<int> fCount{0};
    static bool Filter(OSObject* owner, IOFilterInterruptEventSource*)
    {
        static_cast<Counter*>(owner)->fCount++;
        return false;
    }
};

class SimPCIeVizodiTest : public ::testing::Test
{
protected:
    // The clock starts at one second. The time stamps count from the plug, so the audio test
    // subtracts this same number.
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    // Start can stop at a failed assertion, so each member is checked before use. The source
    // leaves the device and the work loop before its release, and the simulated device goes last
    // because the steps before it still rely on it.
    void TearDown() override
    {
        if (fSource)
        {
            fSim->Device()->unregisterInterruptSource(fSource);
            fLoop->removeEventSource(fSource);
            fSource->release();
        }
        for (IOMemoryMap* m : {fWindow0, fWindow2})
            if (m)
                m->release();
        if (fPage)
            fPage->release();
        if (fLoop)
            fLoop->release();
        if (fCounter)
            fCounter->release();
        fSim.reset();
    }

    // Brings the device up as a driver does: memory and bus master access, MSI if wanted, the
    // windows, the shared page's addresses, then the interrupt source. A failed ASSERT returns
    // only from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Start(bool msi)
    {
        fSim = std::make_unique<SimPCIeVizodi>(SimPCIeVizodi::Options{.msi = msi});
        IOPCIDevice* dev = fSim->Device();
        ASSERT_NE(dev, nullptr);
        dev->setMemoryEnable(true);
        dev->setBusMasterEnable(true);
        if (msi)
        {
            UInt8 at = 0;
            ASSERT_NE(dev->findPCICapability(kIOPCIMSICapability, &at), 0u);
            // The MSI control word lies two bytes into the capability, and its bit 0 enables MSI.
            // The other bits are written back as read.
            dev->configWrite16(at + 2, UInt16(dev->configRead16(at + 2) | 1));
        }
        // 0x10 and 0x18 are the configuration offsets of base address registers 0 and 2. The first
        // window takes the doorbell and the page addresses, the second the interrupt acknowledge.
        fWindow0 = dev->mapDeviceMemoryWithRegister(0x10);
        fWindow2 = dev->mapDeviceMemoryWithRegister(0x18);
        ASSERT_TRUE(fWindow0 && fWindow2);
        // The mask keeps the page below 4 GB and aligned to 4 KB, so each address below fits the
        // one 32-bit register it is written to.
        fPage = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
            kernel_task, kIODirectionInOut | kIOMemoryPhysicallyContiguous, SimPCIeVizodi::kSharedPageBytes,
            0xFFFFF000ULL);
        ASSERT_NE(fPage, nullptr);
        fBytes = static_cast<uint8_t*>(fPage->getBytesNoCopy());
        fPA = fPage->getPhysicalSegment(0, nullptr);
        // The page is shared out by these three writes: requests from byte 0, status entries from
        // 256, answer slots from 448. Slot and Status use the same offsets and must change with
        // them.
        dev->ioWrite32(0x404, uint32_t(fPA), fWindow0);
        dev->ioWrite32(0x408, uint32_t(fPA + 448), fWindow0);
        dev->ioWrite32(0x40c, uint32_t(fPA + 256), fWindow0);
        fLoop = IOWorkLoop::workLoop();
        fCounter = new Counter;
        fCounter->init();
        // The interrupt index selects the kind: 1 is the message-signalled interrupt, 0 the line.
        fSource = IOFilterInterruptEventSource::filterInterruptEventSource(fCounter, nullptr, Counter::Filter,
                                                                           dev, msi ? 1 : 0);
        ASSERT_NE(fSource, nullptr);
        fLoop->addEventSource(fSource);
        ASSERT_EQ(dev->registerInterruptSource(fSource), kIOReturnSuccess);
        fSource->enable();
    }

    // Puts a message in the request area, rings, and lets the interface answer.
    void Send(const std::vector<uint8_t>& msg)
    {
        // The message must be in place before the doorbell, whose value is the message's length in
        // bytes.
        std::memcpy(fBytes, msg.data(), msg.size());
        fSim->Device()->ioWrite32(0, uint32_t(msg.size()), fWindow0);
        // A request takes effect 10 us after its doorbell, so this leaves 40 us over. Tests that
        // work out exact times count on both numbers.
        MachineClock::Advance(50 * kUs);
    }
    void Read(uint8_t seq, uint32_t address)
    {
        std::vector<uint8_t> m{seq, 0x04};
        PutLE(m, address);
        Send(m);
    }
    void Write(uint8_t seq, uint32_t address, uint32_t value)
    {
        std::vector<uint8_t> m{seq, 0x00, 0, 0};
        PutLE(m, address);
        PutLE(m, value);
        Send(m);
    }
    // The length travels in one byte, so data is limited to 255 bytes. The data goes out as given;
    // the caller chooses its byte order.
    void WriteBlock(uint8_t seq, uint32_t address, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> m{seq, 0x01, uint8_t(data.size()), 0};
        PutLE(m, address);
        m.insert(m.end(), data.begin(), data.end());
        Send(m);
    }
    // The interval, in units of 125 us, takes the upper half of the first word, so it must fit 16
    // bits: 30 gives 0x001e00b3. The tests use mask 1 for answers alone and 3 when they expect
    // status entries as well.
    void Config(uint8_t seq, uint32_t interval, uint32_t mask)
    {
        std::vector<uint8_t> d;
        PutLE(d, 0x00b3 | interval << 16);
        PutLE(d, mask);
        WriteBlock(seq, SimPCIeVizodi::kRegInterruptConfig, d);
    }
    // A slot is 260 bytes, and the answers go round twelve of them: slot 11 ends at 448 + 12 * 260
    // = 3568, inside the page.
    const uint8_t* Slot(int i) const { return fBytes + 448 + 260 * i; }
    const uint8_t* Status(int i) const { return fBytes + 256 + 16 * i; }

    std::unique_ptr<SimPCIeVizodi> fSim;
    IOMemoryMap* fWindow0 = nullptr;
    IOMemoryMap* fWindow2 = nullptr;
    IOBufferMemoryDescriptor* fPage = nullptr;
    // Points into fPage and is not owned; it is valid only until fPage is released.
    uint8_t* fBytes = nullptr;
    uint64_t fPA = 0;
    IOWorkLoop* fLoop = nullptr;
    Counter* fCounter = nullptr;
    IOFilterInterruptEventSource* fSource = nullptr;
};

TEST_F(SimPCIeVizodiTest, RequestsAreAnsweredInTheNextSlotWithANewFirstByte)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // Before responses are enabled the answers are written but not announced.
    Read(1, SimPCIeVizodi::kRegBoxType);
    EXPECT_EQ(fCounter->fCount.load(), 0);
    Config(2, 0, 1);
    // One interrupt announces both the earlier answer, which had been waiting, and the answer to
    // the configuration write.
    EXPECT_EQ(fCounter->fCount.load(), 1);

    struct Case
    {
        const char* name;
        // The requests were sent with sequences 1 to 4, so the slot also gives the expected
        // sequence, slot + 1.
        int slot;
        uint8_t type;
        uint32_t address;
        uint32_t value;
    };
    Read(3, SimPCIeVizodi::kRegFirmware);
    Write(4, 0xf0000b14, 0x200);
    const Case cases[] = {
        {.name = "box type read at its unaligned address",
         .slot = 0,
         .type = 0x06,
         .address = 0xf0000002,
         .value = 71},
        {.name = "interrupt configuration written",
         .slot = 1,
         .type = 0x02,
         .address = 0x0100010b,
         .value = 0},
        {.name = "firmware read", .slot = 2, .type = 0x06, .address = 0xf0000000, .value = 0x01020000},
        {.name = "quadlet written", .slot = 3, .type = 0x02, .address = 0xf0000b14, .value = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint8_t* s = Slot(c.slot);
        EXPECT_EQ(s[0], c.slot + 1) << "the request's sequence";
        EXPECT_EQ(s[1], c.type);
        // The two answers differ in layout: a read's carries the address at byte 4 and the value
        // at byte 8, a write's has the address at byte 3 and no value to check.
        if (c.type == 0x06)
        {
            EXPECT_EQ(LE(s + 4), c.address);
            EXPECT_EQ(LE(s + 8), c.value);
        }
        else
            EXPECT_EQ(LE(s + 3), c.address);
    }
    EXPECT_EQ(fSim->Register(0xf0000b14), 0x200u);

    // Slots 4 to 11 still hold 0 from the page: an answer with sequence 0 would not look new
    // there, so fillers of another type go first and the answer lands in slot 0.
    Read(0, SimPCIeVizodi::kRegUniqueNumber);
    // Eight fillers use up slots 4 to 11, and the answer wraps round to slot 0. That slot held
    // sequence 1, so a first byte of 0 is a change there.
    for (int i = 4; i < 12; i++)
    {
        EXPECT_NE(Slot(i)[0], 0) << "slot " << i;
        EXPECT_NE(Slot(i)[1], 0x06) << "slot " << i;
    }
    EXPECT_EQ(Slot(0)[0], 0);
    EXPECT_EQ(Slot(0)[1], 0x06);
    EXPECT_EQ(LE(Slot(0) + 8), 0x00a1b2c3u);

    // A silent register is taken but not answered.
    fSim->SetSilent(SimPCIeVizodi::kRegDMAStart2, true);
    const int before = fCounter->fCount.load();
    Write(7, SimPCIeVizodi::kRegDMAStart2, 0);
    EXPECT_EQ(fCounter->fCount.load(), before);
    // The message log shows that the request did arrive, so the missing interrupt comes from the
    // silence and not from a lost doorbell.
    EXPECT_EQ(fSim->ReceivedMessages().back().address, SimPCIeVizodi::kRegDMAStart2);
}

TEST_F(SimPCIeVizodiTest, StatusEntriesComeAtTheIntervalAndHeldInterruptsCoalesce)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    Config(1, 30, 3);
    // The configuration's own answer interrupts too, so the baseline is taken after it.
    const int afterConfig = fCounter->fCount.load();
    // Config has already used 40 us of the first interval, so this ends 40 us after the first
    // entry and well before the second.
    MachineClock::Advance(30 * 125 * kUs);
    EXPECT_EQ(fCounter->fCount.load(), afterConfig + 1);
    EXPECT_NE(Status(0)[0], 0);
    EXPECT_EQ(LE(Status(0) + 4), 2u) << "time stamp present";
    // 125 MHz from the plug: the entry came 30 cycles after the configuration took effect, 10 us
    // after its doorbell.
    EXPECT_EQ(LE(Status(0) + 8), uint32_t((10 * kUs + 30 * 125 * kUs) / 8));

    // Everything written while held is one interrupt.
    const int before = fCounter->fCount.load();
    fSim->HoldInterrupts(true);
    // Three more entries fall due in this time, and the quadlet sent below is a further cause;
    // together they still make a single interrupt on release.
    MachineClock::Advance(3 * 30 * 125 * kUs);
    fSim->SetRegister(SimPCIeVizodi::kRegStatusAddressLo, 1);
    EXPECT_TRUE(fSim->SendStatusQuadlet(0x40000000));
    EXPECT_EQ(fCounter->fCount.load(), before);
    fSim->HoldInterrupts(false);
    EXPECT_EQ(fCounter->fCount.load(), before + 1);
    // A reader knows a new entry by its first byte, so neighbouring entries must not share one.
    for (int i = 1; i <= 3; i++)
        EXPECT_NE(Status(i)[0], Status(i - 1)[0]) << "entry " << i;

    // A slower interval.
    Config(2, 7500, 3);
    const int slow = fCounter->fCount.load();
    // With the 40 us spent in Config, this stops 85 us short of the 7500 units; the next 125 us
    // cross the mark.
    MachineClock::Advance(7499 * 125 * kUs);
    EXPECT_EQ(fCounter->fCount.load(), slow);
    MachineClock::Advance(125 * kUs);
    EXPECT_EQ(fCounter->fCount.load(), slow + 1);
}

TEST_F(SimPCIeVizodiTest, ALineInterruptStaysAssertedUntilAcknowledged)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    Config(1, 0, 1);
    EXPECT_EQ(fCounter->fCount.load(), 1);
    Read(2, SimPCIeVizodi::kRegFirmware);
    Read(3, SimPCIeVizodi::kRegFirmware);
    EXPECT_EQ(fCounter->fCount.load(), 1) << "still asserted";
    // Any interrupt that follows depends on this write to the second window. Two answers were
    // waiting, and they are announced together by one more interrupt.
    fSim->Device()->ioWrite32(0, 0, fWindow2);
    MachineClock::Advance(kUs);
    EXPECT_EQ(fCounter->fCount.load(), 2) << "what came meanwhile, announced after the acknowledge";
    fSim->Device()->ioWrite32(0, 0, fWindow2);
    MachineClock::Advance(kUs);
    // Nothing was waiting at the second acknowledge, so it brings no interrupt.
    EXPECT_EQ(fCounter->fCount.load(), 2);
}

TEST_F(SimPCIeVizodiTest, TheDescriptorRingsAreWalkedToMoveAudioInLoopback)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // Two 4 KB buffers (32 frames each), each described by one block of eight 512-byte pieces.
    auto* in = IOBufferMemoryDescriptor::withCapacity(4096, kIODirectionIn);
    auto* out = IOBufferMemoryDescriptor::withCapacity(4096, kIODirectionOut);
    auto* lists = IOBufferMemoryDescriptor::withCapacity(8192, kIODirectionOut);
    ASSERT_TRUE(in && out && lists);
    auto* listBytes = static_cast<uint8_t*>(lists->getBytesNoCopy());
    // Writes one block of 16 + 8 * 16 = 144 bytes, a header and eight piece descriptors, and
    // returns its physical address for the list register. The header holds the block's length and
    // its own address as the next block, which closes the ring.
    auto build = [&](uint32_t at, IOBufferMemoryDescriptor* data)
    {
        const uint64_t self = lists->getPhysicalSegment(at, nullptr);
        PutBE(listBytes + at + 4, 144);
        PutBE(listBytes + at + 8, uint32_t(self >> 32));
        PutBE(listBytes + at + 12, uint32_t(self));
        for (uint32_t i = 0; i < 8; i++)
        {
            const uint64_t pa = data->getPhysicalSegment(512 * i, nullptr);
            uint8_t* d = listBytes + at + 16 * (i + 1);
            // 0x2000 goes with an address that needs its upper word. A 512-byte piece below 4 GB
            // gives 0x200, one above gives 0x2200.
            PutBE(d + 4, 512 | (pa >> 32 ? 0x2000 : 0));
            PutBE(d + 8, uint32_t(pa >> 32));
            PutBE(d + 12, uint32_t(pa));
        }
        return self;
    };
    const uint64_t inList = build(0, in), outList = build(4096, out);
    // The list registers take the upper half of the address first, each half little-endian as in
    // any message, unlike the addresses inside the lists.
    auto two = [](uint64_t pa)
    {
        std::vector<uint8_t> d;
        PutLE(d, uint32_t(pa >> 32));
        PutLE(d, uint32_t(pa));
        return d;
    };
    // Both lists and their lengths are in place before the start steps; 144 is the length the
    // block's header also states.
    WriteBlock(1, SimPCIeVizodi::kRegInputList, two(inList));
    WriteBlock(2, SimPCIeVizodi::kRegOutputList, two(outList));
    Write(3, SimPCIeVizodi::kRegInputListLength, 144);
    Write(4, SimPCIeVizodi::kRegOutputListLength, 144);
    Write(5, SimPCIeVizodi::kRegDMAStart2, 0);
    EXPECT_FALSE(fSim->DMARunning()) << "the second step alone starts nothing";
    Write(6, SimPCIeVizodi::kRegDMAStart1, 0);
    Write(7, SimPCIeVizodi::kRegDMAStart2, 0);
    ASSERT_TRUE(fSim->DMARunning());
    ASSERT_EQ(fSim->Pieces(true).size(), 8u);

    // A sample on output channel 0 (the first analog output) of every frame: data from byte 32,
    // two status slots and the phones pair first; and one on the phones (output channel 10), which
    // comes back on input channel 10 (the Reverb pair's first slot, after Mic/Instrument, Analog
    // and the status slots: slot 12).
    auto* o = static_cast<uint8_t*>(out->getBytesNoCopy());
    for (int f = 0; f < 32; f++)
    {
        // Slots are three bytes wide. After two status slots and the phones pair, output channel 0
        // is slot 4, bytes 12 to 14; the phones begin at slot 2, byte 6. The middle byte carries
        // the frame's number, so a shifted copy would show.
        o[f * 128 + 32 + 12] = 0x12;
        o[f * 128 + 32 + 13] = uint8_t(f);
        o[f * 128 + 32 + 14] = 0x56;
        o[f * 128 + 32 + 6] = 0x77;
    }
    const uint64_t start = MachineClock::NowNs() - 40 * kUs; // started 10 us after the doorbell
    // With the 40 us already run, this makes 1 ms, which is 48 frames at 48 kHz.
    MachineClock::Advance(960 * kUs);
    ASSERT_EQ(fSim->FramesMoved(), 48u);
    auto* i = static_cast<uint8_t*>(in->getBytesNoCopy());
    // 48 frames went round the 32-frame ring once and a half; frame 16 holds the marker.
    for (int f = 0; f < 32; f++)
    {
        SCOPED_TRACE(f);
        // Places 0 to 15 were overwritten on the second lap by frames 32 to 47, and places 17 to
        // 31 still hold the first lap. Place 16 is where frame 48 goes next, and it already bears
        // that frame's time stamp.
        const uint32_t frame = f <= 16 ? 32 + f : f;
        const uint8_t* p = i + f * 128;
        uint32_t stamp, status;
        std::memcpy(&stamp, p, 4);
        std::memcpy(&status, p + 4, 4);
        // The time is counted in 8 ns cycles since the plug: frame 48 lies 1,000,000 ns after the
        // start, so its stamp is 125,000 above that of frame 0.
        EXPECT_EQ(stamp, uint32_t((start + frame * 1'000'000'000ULL / 48000 - 1'000'000'000) / 8));
        if (f == 16)
        {
            EXPECT_EQ(status, 0u) << "where the interface is";
            continue;
        }
        EXPECT_EQ(status, SimPCIeVizodi::kStatusFilled);
        // Time stamp and status take the first 8 bytes of an input frame, so the offsets within
        // the model's frame are counted from there.
        EXPECT_EQ(p[8 + 2], fSim->Model().MeterByte(frame)) << "meter byte of the status channel";
        EXPECT_EQ(p[8 + 6], 0x12);
        // The output ring is also 32 frames long, so frame 40 carries the number written at place
        // 8.
        EXPECT_EQ(p[8 + 7], uint8_t(frame % 32)) << "output channel 0 looped back to input channel 0";
        EXPECT_EQ(p[8 + 8], 0x56);
        EXPECT_EQ(p[8 + 36], 0x77) << "the phones looped back to input channel 10";
        for (uint32_t b = 8 + 9; b < 8 + SimFxDSPModel::kScopeByte; b++) // the other audio slots
            if (b != 8 + 36)
            {
                EXPECT_NE(p[b], 0x77) << "the phones came back at byte " << b;
            }
    }
    // One write to the second stop register is enough to stop, and it comes before the buffers the
    // device was moving data through are released.
    Write(8, SimPCIeVizodi::kRegDMAStop2, 0);
    EXPECT_FALSE(fSim->DMARunning());
    in->release();
    out->release();
    lists->release();
}

TEST_F(SimPCIeVizodiTest, AfterTheUnplugTheVendorIdReadsAllOnesAndNothingIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    Config(1, 30, 3);
    EXPECT_EQ(fSim->Device()->configRead16(0), SimPCIeVizodi::kVendorID);
    fSim->Unplug();
    const int before = fCounter->fCount.load();
    // A configuration read of a PCI device that is gone returns all ones.
    EXPECT_EQ(fSim->Device()->configRead16(0), 0xFFFF);
    Read(2, SimPCIeVizodi::kRegFirmware);
    // Two status intervals of 3.75 ms fit in these 10 ms, so a timer left running would show in
    // the count.
    MachineClock::Advance(10'000 * kUs);
    EXPECT_EQ(fCounter->fCount.load(), before);
    EXPECT_FALSE(fSim->SendStatusEntry());
}
} // namespace
