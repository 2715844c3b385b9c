// The simulated PCI video card driven by hand, as a driver would: the host block it polls, the
// status records with their sequence bytes, periodic time reports, interrupts of both kinds, the
// misbehaviour switches and the unplug.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "SimPCIVideo/SimPCIVideoCard.h"
#include "clock/MachineClock.h"
#include "iocore/IOMemoryDescriptor.h"
#include "workloop/IOFilterInterruptEventSource.h"
#include "workloop/IOWorkLoop.h"

namespace
{
// These tests drive the card through a block of shared memory and step a virtual clock by hand, so
// polls, late answers and periodic reports fall at exact times. Start() builds the card, connects
// an interrupt source to a counter and gives the card the block's physical address. Command() then
// writes into that block, Advance() lets the card act, and the checks read the records that follow
// the command. The last part builds a descriptor ring by hand, breaks one rule at a time and looks
// for the matching line in the card's report.
constexpr uint64_t kMs = 1'000'000;

class Counter : public OSObject
{
public:
    std::atomic<int> fCount{0};
    // Returning false tells the event source not to schedule its action on the work loop, so
    // Start() can pass a null action.
    static bool Filter(OSObject* owner, IOFilterInterruptEventSource*)
    {
        static_cast<Counter*>(owner)->fCount++;
        return false;
    }
};

class SimPCIVideoCardTest : public ::testing::Test
{
protected:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    // The source is detached while the card and the loop still exist, because both calls need
    // them. The pointers are not cleared here, so a test that calls this itself must null them
    // before the framework's own call.
    void TearDown() override
    {
        if (fSource)
        {
            fCard->Device()->unregisterInterruptSource(fSource);
            fLoop->removeEventSource(fSource);
            fSource->release();
        }
        for (IOMemoryMap* m : {fWindow0, fWindow2})
            if (m)
                m->release();
        if (fBlock)
            fBlock->release();
        if (fLoop)
            fLoop->release();
        if (fCounter)
            fCounter->release();
        fCard.reset();
        MachineClock::Advance(kMs);
        MachineClock::UseRealClock();
    }

    // A failed ASSERT returns from this function only, possibly with some members still null,
    // which is why TearDown() checks them.
    void Start(SimPCIVideoCard::Options options)
    {
        fCard = std::make_unique<SimPCIVideoCard>(options);
        IOPCIDevice* dev = fCard->Device();
        ASSERT_NE(dev, nullptr);
        // A PCI device answers in its memory windows only with memory enabled, and reaches host
        // memory only as bus master.
        dev->setMemoryEnable(true);
        dev->setBusMasterEnable(true);
        if (options.msi)
        {
            UInt8 msi = 0;
            ASSERT_TRUE(dev->findPCICapability(kIOPCIMSICapability, &msi));
            // Bit 0 of the MSI message control word, two bytes into the capability, is the enable
            // bit; the OR keeps the other bits.
            dev->configWrite16(msi + 2, UInt16(dev->configRead16(msi + 2) | 1));
        }
        fWindow0 = dev->mapDeviceMemoryWithRegister(kIOPCIConfigBaseAddress0);
        fWindow2 = dev->mapDeviceMemoryWithRegister(kIOPCIConfigBaseAddress2);
        ASSERT_NE(fWindow0, nullptr);
        ASSERT_NE(fWindow2, nullptr);
        // 544 bytes are 32 for the command and 16 records of 32 each. The mask asks for a
        // page-aligned address below 4 GB, so it fits the one 32-bit register written below.
        fBlock = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, kIODirectionInOut, 544,
                                                                  0xFFFFF000ULL);
        ASSERT_NE(fBlock, nullptr);
        fBytes = static_cast<uint8_t*>(fBlock->getBytesNoCopy());
        fLoop = IOWorkLoop::workLoop();
        fCounter = new Counter;
        fCounter->init();
        fSource = IOFilterInterruptEventSource::filterInterruptEventSource(fCounter, nullptr, Counter::Filter,
                                                                           dev, options.msi ? 1 : 0);
        ASSERT_NE(fSource, nullptr);
        ASSERT_EQ(fLoop->addEventSource(fSource), kIOReturnSuccess);
        ASSERT_EQ(dev->registerInterruptSource(fSource), kIOReturnSuccess);
        fSource->enable();
        const uint64_t pa = fBlock->getPhysicalSegment(0, nullptr);
        dev->ioWrite32(0x400, 1, fWindow0);
        dev->ioWrite32(0x404, uint32_t(pa), fWindow0);
        // The records start 32 bytes into the block, the same offset that Record() uses.
        dev->ioWrite32(0x408, uint32_t(pa + 32), fWindow0);
    }
    // Puts a command into the block, its sequence byte released last: the card takes it at its
    // next poll.
    void Command(uint32_t address, bool read, uint32_t q0 = 0, uint32_t q1 = 0)
    {
        // The address and both values go in host byte order, unlike the descriptor table further
        // down, which is big-endian.
        std::memcpy(fBytes, &address, 4);
        std::memcpy(fBytes + 4, &q0, 4);
        std::memcpy(fBytes + 8, &q1, 4);
        fBytes[30] = read ? 1 : 0;
        // Bit 7 is always set, so the byte is never 0, and the low seven bits count: 0x81 first,
        // and after 0xFF comes 0x80.
        fSequence = uint8_t(((fSequence + 1) & 0x7F) | 0x80);
        std::atomic_ref<uint8_t>(fBytes[31]).store(fSequence, std::memory_order_release);
    }
    // Valid for i from 0 to 15; record 15 ends at byte 544, the end of the block.
    const uint8_t* Record(int i) const { return fBytes + 32 + 32 * i; }
    uint32_t Word(const uint8_t* p, int i) const
    {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    }

    std::unique_ptr<SimPCIVideoCard> fCard;
    IOMemoryMap* fWindow0 = nullptr;
    IOMemoryMap* fWindow2 = nullptr;
    IOBufferMemoryDescriptor* fBlock = nullptr;
    uint8_t* fBytes = nullptr;
    IOWorkLoop* fLoop = nullptr;
    Counter* fCounter = nullptr;
    IOFilterInterruptEventSource* fSource = nullptr;
    uint8_t fSequence = 0;
};

TEST_F(SimPCIVideoCardTest, AnswersQuadletCommandsInTheRing)
{
    Start({.modelId = 0x142, .uniqueId = 0xABCDEF});
    Command(0, true);
    MachineClock::Advance(SimPCIVideoCard::kPollNs);
    EXPECT_EQ(Word(Record(0), 0), 0x1u) << "command completed";
    EXPECT_EQ(Word(Record(0), 1), 0x142u) << "the model id";
    EXPECT_NE(Record(0)[31], 0);
    EXPECT_EQ(fCounter->fCount.load(), 1);

    Command(0x700, false, 5, 6);
    MachineClock::Advance(SimPCIVideoCard::kPollNs);
    EXPECT_EQ(fCard->Quadlet(0x700)[1], 6u);
    EXPECT_EQ(Word(Record(1), 1), 5u) << "a write answers with the values written";
    Command(68, true);
    MachineClock::Advance(SimPCIVideoCard::kPollNs);
    EXPECT_EQ(Word(Record(2), 1), 0xABCDEFu);
    // Nothing new in the block: nothing more is done.
    MachineClock::Advance(10 * SimPCIVideoCard::kPollNs);
    // The third command is still in the block with its old sequence byte, so the card must act on
    // a new sequence, not on the contents.
    EXPECT_EQ(fCard->RecordsWritten(), 3u);
    EXPECT_EQ(fCard->Commands().size(), 3u);
}

TEST_F(SimPCIVideoCardTest, SequenceByteOfASlotChangesEveryLap)
{
    Start({});
    uint8_t seen[16] = {};
    // 20 laps of 16 slots make 320 records, more than the 256 values a byte can hold, so the check
    // also covers a wrap of a per-record count.
    for (int lap = 0; lap < 20; lap++)
        for (int i = 0; i < 16; i++)
        {
            fCard->RaiseEvent(0x100);
            SCOPED_TRACE("lap " + std::to_string(lap) + " slot " + std::to_string(i));
            EXPECT_NE(Record(i)[31], seen[i]);
            EXPECT_NE(Record(i)[31], 0);
            seen[i] = Record(i)[31];
        }
}

TEST_F(SimPCIVideoCardTest, PeriodicReportsAtTheConfiguredInterval)
{
    Start({});
    Command(0x100000B, false, (8u << 16) | 0xF3, 0x3); // every 8 x 125 us = 1 ms
    MachineClock::Advance(SimPCIVideoCard::kPollNs);
    EXPECT_EQ(fCard->InterruptInterval(), 8u);
    // Counted after the poll, so the answer to the command itself is not among the ten reports.
    const uint32_t before = fCard->RecordsWritten();
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(fCard->RecordsWritten() - before, 10u);
    // The latest report: its time, and the last vertical sync before it (29.97 frames a second).
    int newest = int((fCard->RecordsWritten() - 1) % 16);
    // The record count starts at one, so with 11 records written the newest is in slot 10.
    EXPECT_EQ(Word(Record(newest), 0) & 0x2, 0x2u);
    const uint32_t now = Word(Record(newest), 1), vsync = Word(Record(newest), 2);
    // At 125 MHz a tick is 8 ns, so a frame of 33366667 ns is 4170833 ticks, plus one for
    // rounding. The unsigned difference stays right if the counter wraps between the two times.
    EXPECT_LE(uint32_t(now - vsync), 33366667u / 8 + 1);
    // Equality holds because 10 ms is a whole number of intervals and virtual time stands still
    // after the last report.
    EXPECT_EQ(fCard->Counter(), now) << "125 MHz counter, read at the report's time";
    // Stopping the card stops the reports.
    Command(0x1000009, false);
    MachineClock::Advance(SimPCIVideoCard::kPollNs);
    const uint32_t stopped = fCard->RecordsWritten();
    MachineClock::Advance(10 * kMs);
    EXPECT_EQ(fCard->RecordsWritten(), stopped);
}

TEST_F(SimPCIVideoCardTest, LineInterruptsAndAcknowledge)
{
    Start({.msi = false});
    fCard->RaiseEvent(0x100);
    EXPECT_EQ(fCounter->fCount.load(), 1);
    // Filter() only counts, so the acknowledgement has to be written here by hand.
    fCard->Device()->ioWrite32(0, 0, fWindow2);
    EXPECT_EQ(fCard->Acknowledgements(), 1u);
}

TEST_F(SimPCIVideoCardTest, Misbehaviour)
{
    Start({});
    struct Case
    {
        const char* name;
        int drop;
        uint64_t delay;
        bool silent;
        uint64_t answerAfter; // 0: never within the test
    };
    const Case cases[] = {
        {"answered at the next poll", 0, 0, false, SimPCIVideoCard::kPollNs},
        {"dropped", 1, 0, false, 0},
        {"late", 0, 50 * kMs, false, SimPCIVideoCard::kPollNs + 50 * kMs},
        {"silent", 0, 0, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All three switches are set for each case, so nothing carries over from the one before.
        fCard->DropCompletions(c.drop);
        fCard->DelayCompletions(c.delay);
        fCard->SetSilent(c.silent);
        const uint32_t before = fCard->RecordsWritten();
        Command(0, true);
        if (c.answerAfter)
        {
            // One nanosecond short of the due time there must be no record; the next nanosecond
            // brings it.
            MachineClock::Advance(c.answerAfter - 1);
            EXPECT_EQ(fCard->RecordsWritten(), before);
            MachineClock::Advance(1);
            EXPECT_EQ(fCard->RecordsWritten(), before + 1);
        }
        else
        {
            MachineClock::Advance(200 * kMs);
            EXPECT_EQ(fCard->RecordsWritten(), before);
        }
        fCard->SetSilent(false);
        // Lets an answer still owed after the silence come out before the next case takes its
        // count.
        MachineClock::Advance(SimPCIVideoCard::kPollNs);
    }
    // Held interrupts come one per record when released.
    const int count = fCounter->fCount.load();
    fCard->HoldInterrupts(true);
    for (int i = 0; i < 5; i++)
        fCard->RaiseEvent(0x100);
    EXPECT_EQ(fCounter->fCount.load(), count);
    fCard->HoldInterrupts(false);
    // Five held records give five interrupts, not one merged interrupt.
    EXPECT_EQ(fCounter->fCount.load(), count + 5);
}

TEST_F(SimPCIVideoCardTest, UnpluggedCardReadsAllOnes)
{
    Start({});
    fCard->Unplug();
    // All ones is what a PCI read returns when no device answers.
    EXPECT_EQ(fCard->Device()->configRead16(0), 0xFFFF);
    const uint32_t records = fCard->RecordsWritten();
    Command(0, true);
    MachineClock::Advance(10 * kMs);
    fCard->RaiseEvent(0x100);
    EXPECT_EQ(fCard->RecordsWritten(), records);
}
} // namespace

namespace
{
void PutBE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A two-block ring written by hand: block 0 at the start of the table's first page, block 1 at
// the start of its second, two 1024-byte pieces of the data each.
struct HandTable
{
    IOBufferMemoryDescriptor* table =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, 2 * 4096, 4096);
    IOBufferMemoryDescriptor* data = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, 3 * 4096, 4096);
    // Relies on table being declared, and so initialised, before this member.
    uint8_t* bytes = static_cast<uint8_t*>(table->getBytesNoCopy());
    uint32_t blockOffset[2] = {0, 4096};
    // Three 16-byte entries: the link to the next block and two data pieces.
    uint32_t blockLength = 48;

    ~HandTable()
    {
        table->release();
        data->release();
    }
    // Translated for each offset, since physical pages need not be contiguous.
    uint64_t TablePA(uint32_t offset) { return table->getPhysicalSegment(offset, nullptr); }
    uint64_t DataPA(uint32_t offset) { return data->getPhysicalSegment(offset, nullptr); }
    void Entry(uint32_t at, uint32_t word0, uint32_t word1, uint64_t address)
    {
        PutBE(bytes + at, word0);
        PutBE(bytes + at + 4, word1);
        PutBE(bytes + at + 8, uint32_t(address >> 32));
        PutBE(bytes + at + 12, uint32_t(address));
    }
    void Write()
    {
        for (int b = 0; b < 2; b++)
        {
            const uint32_t at = blockOffset[b];
            // The link comes first and carries the length of the block it points to; 1 - b leads
            // from block 0 to 1 and back, closing the ring.
            Entry(at, 0, blockLength, TablePA(blockOffset[1 - b]));
            Entry(at + 16, 0, 1024, DataPA(b * 4096));
            Entry(at + 32, 0, 1024, DataPA(b * 4096 + 1024));
        }
    }
};
} // namespace

// The card walks a capture ring from the table address and reports each rule a table breaks.
TEST_F(SimPCIVideoCardTest, WalksTheDescriptorRingAndReportsBrokenRules)
{
    // Each spoil function changes a valid table in place. For instance, 200 bytes at data offset
    // 4000 end at 4200, past the page boundary at 4096.
    const struct
    {
        const char* name;
        void (*spoil)(HandTable&);
        const char* expected; // a piece of the report, or null for none
    } cases[] = {
        {"a well-formed ring", [](HandTable&) {}, nullptr},
        {"word 0 not zero", [](HandTable& t) { PutBE(t.bytes + 16, 1); }, "word 0 is not 0"},
        {"high flag on a low address", [](HandTable& t) { PutBE(t.bytes + 20, 1024 | 0x2000); },
         "0x2000 flag does not match"},
        {"a piece across a page", [](HandTable& t) { t.Entry(16, 0, 200, t.DataPA(4000)); },
         "the piece crosses a page"},
        {"the last link's length", [](HandTable& t) { PutBE(t.bytes + 4096 + 4, 64); },
         "does not match the first block"},
        {"a block across a page",
         [](HandTable& t)
         {
             // A 48-byte block at 4064 ends at 4112, 16 bytes into the next page. The table is
             // cleared and rewritten so that block 0's link follows the move.
             t.blockOffset[1] = 4096 - 32;
             std::memset(t.bytes, 0, 8192);
             t.Write();
         },
         "crosses a page"},
        {"a ring that never closes", [](HandTable& t) { t.Entry(4096, 0, 48, t.TablePA(4096)); },
         "the ring does not close"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Start({});
        {
            // The inner scope keeps the table's memory alive until the stop command has been
            // polled.
            HandTable t;
            t.Write();
            c.spoil(t);
            const uint64_t start = t.TablePA(0);
            fCard->SetQuadlet(0x1000001, uint32_t(start >> 32), uint32_t(start));
            // The first block's length, which the last link's length has to match.
            fCard->SetQuadlet(0x1000003, 48);
            Command(0x1000005, false);
            MachineClock::Advance(SimPCIVideoCard::kPollNs);
            // The card starts even on a broken table; the faults appear only in the report.
            EXPECT_TRUE(fCard->VideoDMARunning());
            const std::vector<std::string> report = fCard->DMAViolations();
            if (!c.expected)
            {
                EXPECT_TRUE(report.empty()) << report.front();
                const SimPCIVideoCard::DMATable walked = fCard->VideoTable();
                EXPECT_EQ(walked.blocks, 2u);
                ASSERT_EQ(walked.entries.size(), 4u);
                // Links are not among the entries, so index 2 is the first piece of block 1.
                EXPECT_EQ(walked.entries[2].address, t.DataPA(4096));
                EXPECT_EQ(walked.bytes, 4096u);
            }
            else
            {
                bool found = false;
                for (const std::string& line : report)
                    found = found || line.find(c.expected) != std::string::npos;
                EXPECT_TRUE(found) << (report.empty() ? "no report" : report.front());
            }
            Command(0x1000007, false);
            MachineClock::Advance(SimPCIVideoCard::kPollNs);
        }
        // Each case needs a fresh card. The members are nulled because TearDown() runs again, and
        // SetUp() restores the virtual clock for the next case or for that final call.
        TearDown();
        fSource = nullptr;
        fWindow0 = fWindow2 = nullptr;
        fBlock = nullptr;
        fLoop = nullptr;
        fCounter = nullptr;
        fSequence = 0;
        SetUp();
    }
}
