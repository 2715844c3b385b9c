// Register lists and register access, asserted on what reaches the simulated interface.
#include <gtest/gtest.h>

#include <stdexcept>

#include "NaprilTestUnits.h"
#include "NaprilTestModel.h"

using Napril::RegList;
using SimNapril::Transfer;

namespace
{
// Keeps the entries in the order given, duplicates included, so a test can hand over unsorted
// input or state an exact expected list.
RegList List(std::vector<std::pair<uint32_t, uint32_t>> entries)
{
    RegList l;
    for (auto [a, v] : entries)
        l.Append(a, v);
    return l;
}

// Values count up from 100 in the order the addresses are listed, so a value shows which entry it
// came from even after sorting. {0xF0000012, 0xF0000010, 0xF0000011} gives 0xF0000011 the value
// 102.
RegList Addresses(std::vector<uint32_t> addresses)
{
    RegList l;
    uint32_t v = 100;
    for (uint32_t a : addresses)
        l.Append(a, v++);
    return l;
}

// A transfer as the test names it: selector, address, step, count (1 for single ones).
struct Sent
{
    uint32_t selector, address, step, count;
    // Lets EXPECT_EQ compare whole vectors of transfers; the stream operator below makes a
    // mismatch readable.
    bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Sent& s)
{
    // Only the address is printed in hex. The switch back to std::dec matters because the base
    // stays set on the stream and would carry over to step and count.
    return o << "{" << s.selector << ", 0x" << std::hex << s.address << std::dec << ", " << s.step << ", "
             << s.count << "}";
}

// Reduces a log to comparable rows. Selectors 0 and 1 are the single transfers, so their step and
// count are set to 1 whatever the log holds there; for the block selectors the logged values are
// kept.
std::vector<Sent> Summary(const std::vector<Transfer>& log)
{
    std::vector<Sent> s;
    for (const Transfer& t : log)
        s.push_back({t.selector, t.address, t.selector == 1 || t.selector == 0 ? 1 : t.step,
                     t.selector == 1 || t.selector == 0 ? 1 : t.count});
    return s;
}

} // namespace

// Grouping rules: a run needs a constant positive step of at most 255 and ends after 8 addresses,
// and a lone address gets step 1. In "step 2, then a break", 0x10, 0x12, 0x14 form one range, and
// 0x15 starts another because its distance is 1, not 2. With the fixed step, flash addresses 4
// bytes apart group, and the range's step counts quadlets, hence 1 and not 4.
TEST(NaprilRegisterList, BlockifyAddresses)
{
    const struct Case
    {
        const char* name;
        std::vector<unsigned int> addresses;
        bool variableStep;
        std::vector<RegAddrRange> ranges;
    } cases[] = {
        {"three consecutive registers", {0xF0000010, 0xF0000011, 0xF0000012}, true, {{0xF0000010, 1, 3}}},
        {"step 2, then a break",
         {0xF0000010, 0xF0000012, 0xF0000014, 0xF0000015},
         true,
         {{0xF0000010, 2, 3}, {0xF0000015, 1, 1}}},
        {"nine consecutive",
         {0xF0000000, 0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004, 0xF0000005, 0xF0000006, 0xF0000007,
          0xF0000008},
         true,
         {{0xF0000000, 1, 8}, {0xF0000008, 1, 1}}},
        {"255 apart is a step", {0xF0000000, 0xF00000FF}, true, {{0xF0000000, 255, 2}}},
        {"300 apart",
         {0xF0000000, 0xF000012C, 0xF0000258},
         true,
         {{0xF0000000, 1, 1}, {0xF000012C, 1, 1}, {0xF0000258, 1, 1}}},
        {"descending", {0xF0000002, 0xF0000001}, true, {{0xF0000002, 1, 1}, {0xF0000001, 1, 1}}},
        {"equal addresses", {0xF0000002, 0xF0000002}, true, {{0xF0000002, 1, 1}, {0xF0000002, 1, 1}}},
        {"control quadlets, variable", {0xB1C, 0xB20}, true, {{0xB1C, 1, 1}, {0xB20, 1, 1}}},
        {"control quadlets, fixed", {0xB1C, 0xB20}, false, {{0xB1C, 1, 1}, {0xB20, 1, 1}}},
        {"a control quadlet breaks a run",
         {0xF0000000, 0xF0000001, 0xB20, 0xF0000002},
         true,
         {{0xF0000000, 1, 2}, {0xB20, 1, 1}, {0xF0000002, 1, 1}}},
        {"flash quadlets", {0x30000000, 0x30000004, 0x30000008}, false, {{0x30000000, 1, 3}}},
        {"flash 8 apart", {0x30000000, 0x30000008}, false, {{0x30000000, 1, 1}, {0x30000008, 1, 1}}},
        {"fixed step ignores register runs",
         {0xF0000000, 0xF0000001},
         false,
         {{0xF0000000, 1, 1}, {0xF0000001, 1, 1}}},
        {"empty", {}, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RegAddrRange> ranges{{1, 1, 1}}; // appended to, not replaced
        BlockifyAddresses(c.addresses, ranges, c.variableStep);
        // Has to stop the test on a mismatch, since the loop below indexes ranges by the expected
        // size. The extra one is the seeded entry, which also shifts the index to i + 1.
        ASSERT_EQ(ranges.size(), c.ranges.size() + 1);
        for (size_t i = 0; i < c.ranges.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(ranges[i + 1].start, c.ranges[i].start);
            EXPECT_EQ(ranges[i + 1].step, c.ranges[i].step);
            EXPECT_EQ(ranges[i + 1].count, c.ranges[i].count);
        }
    }
}

TEST(NaprilRegisterList, RemoveDuplicatesKeepsTheLastValueInAddressOrder)
{
    // The output starts with an entry that must disappear: unlike BlockifyAddresses,
    // RemoveDuplicates replaces what its output held, even when the input is empty.
    RegList out = List({{9, 9}});
    RemoveDuplicates(RegList(), out);
    EXPECT_TRUE(out.Empty());
    RemoveDuplicates(List({{0xF0000002, 1}, {0xF0000001, 2}, {0xF0000002, 3}}), out);
    EXPECT_EQ(out, List({{0xF0000001, 2}, {0xF0000002, 3}}));
    RegList a = List({{1, 1}});
    a.Append(List({{2, 2}}));
    EXPECT_EQ(a, List({{1, 1}, {2, 2}}));
    a.Clear();
    EXPECT_TRUE(a.Empty());
}

// Runs each write against the same unit and compares the transfers it caused. Memory is not reset
// between cases, so the value checks at the end depend on the order of the cases.
TEST_F(NaprilUnits, WritesAsTheyReachTheInterface)
{
    OpenOne();
    TestModel model;
    const struct Case
    {
        const char* name;
        std::function<void()> write;
        std::vector<Sent> sent;
    } cases[] = {
        {"duplicates written as they occur",
         [&] {
             model.WriteToDSPWithDupes(List({{0xF0000005, 5}, {0xF0000005, 7}}), fClient.get());
         },
         {{1, 0xF0000005, 1, 1}, {1, 0xF0000005, 1, 1}}},
        {"de-duplicated: only the last",
         [&] {
             model.WriteToDSP(List({{0xF0000005, 5}, {0xF0000005, 7}}), fClient.get());
         },
         {{1, 0xF0000005, 1, 1}}},
        {"de-duplicated and sorted into one block",
         [&] {
             model.WriteToDSP(Addresses({0xF0000012, 0xF0000010, 0xF0000011}), fClient.get());
         },
         {{3, 0xF0000010, 1, 3}}},
        {"nine registers",
         [&]
         {
             model.WriteToDSP(Addresses({0xF0000000, 0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004,
                                         0xF0000005, 0xF0000006, 0xF0000007, 0xF0000008}),
                              fClient.get());
         },
         {{3, 0xF0000000, 1, 8}, {1, 0xF0000008, 1, 1}}},
        {"control quadlets never grouped",
         [&] {
             // These lie 4 apart, as flash quadlets do, yet must go out as three single writes.
             model.WriteToDSP(Addresses({0xB1C, 0xB20, 0xB24}), fClient.get());
         },
         {{1, 0xB1C, 1, 1}, {1, 0xB20, 1, 1}, {1, 0xB24, 1, 1}}},
        {"flash in quadlet steps",
         [&] {
             // Sorted, the first three are 4 apart and make one block. 0x30000010 is 8 beyond
             // 0x30000008, so it goes out alone.
             WriteToFlash(Addresses({0x30000008, 0x30000000, 0x30000004, 0x30000010}), fClient.get());
         },
         {{3, 0x30000000, 1, 3}, {1, 0x30000010, 1, 1}}},
        {"no single write into the firmware window",
         [&] {
             // The first address is dropped without stopping the rest of the list; the register
             // after it is still written.
             model.WriteToDSP(Addresses({0x50000010, 0xF0000001}), fClient.get());
         },
         {{1, 0xF0000001, 1, 1}}},
        {"an empty list sends nothing", [&] { model.WriteToDSPWithDupes(RegList(), fClient.get()); }, {}},
        {"a null client sends nothing", [&] { model.WriteToDSP(Addresses({0xF0000001}), nullptr); }, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared before the write so that the comparison sees this case's transfers alone.
        Unit().ClearLog();
        c.write();
        EXPECT_EQ(Summary(Log()), c.sent);
    }
    // The values went where their addresses said.
    EXPECT_EQ(Unit().Peek(0xF0000005), 105u); // the nine registers came last
    // Third in its list in the "sorted into one block" case, so 102; no later case touches this
    // register.
    EXPECT_EQ(Unit().Peek(0xF0000011), 102u);
    EXPECT_EQ(Unit().Peek(0xF0000008), 108u);
    EXPECT_EQ(Unit().Peek(0x30000004), 102u);
}

TEST_F(NaprilUnits, DriverCallsPerCommitCount)
{
    OpenOne();
    TestModel model;
    // A commit of 400 registers in runs of 50, each register written twice: blocks of 8 only.
    RegList list;
    // 2 x 8 x 50 = 800 entries for 400 distinct addresses. From the last address of a run to the
    // start of the next is 0x100 - 49 = 207, which would be a valid step, but the closing block of
    // 2 already has step 1 and cannot take it in.
    for (int round = 0; round < 2; ++round)
        for (uint32_t run = 0; run < 8; ++run)
            for (uint32_t k = 0; k < 50; ++k)
                list.Append(0xF0000000 + 0x100 * run + k, round);
    model.WriteToDSP(list, fClient.get());
    const std::vector<Transfer> log = Log();
    EXPECT_EQ(log.size(), 8u * 7u); // each run of 50: 6 blocks of 8 and a block of 2
    for (const Transfer& t : log)
        EXPECT_LE(t.count, 8u);
    EXPECT_EQ(Unit().DSPRegisters().size(), 400u);
}

TEST_F(NaprilUnits, FlashReads)
{
    OpenOne();
    for (uint32_t i = 0; i < 1000; ++i)
        Unit().Poke(0x30000000 + 4 * i, i * 3);
    const struct Case
    {
        // Full blocks of 8 come first and the remainder is read one quadlet at a time: 20 is 2
        // blocks and 4 singles. Zero and negative counts read nothing.
        int count;
        size_t blocks, singles;
    } cases[] = {{20, 2, 4}, {3, 0, 3}, {8, 1, 0}, {1000, 125, 0}, {0, 0, 0}, {-4, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        Unit().ClearLog();
        // Sized for the largest count plus the guard. The fill cannot be mistaken for data, as the
        // largest value stored is 3 x 999 = 2997.
        std::vector<unsigned int> out(1001, 0xEEEE); // one guard word
        ReadQuadletsFromFlash(0x30000000, out.data(), c.count, fClient.get());
        size_t blocks = 0, singles = 0;
        for (const Transfer& t : Log())
            (t.selector == 2 ? blocks : singles)++;
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(singles, c.singles);
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ(out[i], 3u * i) << i;
        // The guard sits just past the last quadlet read; for a negative count that is element 0,
        // hence the max.
        EXPECT_EQ(out[std::max(c.count, 0)], 0xEEEEu);
    }
    // Failed transfers: a block leaves its quadlets, a single read gives 0.
    Unit().InjectFault(2, SimNapril::Fault::kBadStatus);
    Unit().InjectFault(0, SimNapril::Fault::kBadStatus);
    std::vector<unsigned int> out(9, 0xEEEE);
    // Nine quadlets take one block for elements 0 to 7 and one single read for element 8, so both
    // faults are met in one call.
    ReadQuadletsFromFlash(0x30000000, out.data(), 9, fClient.get());
    EXPECT_EQ(out[0], 0xEEEEu);
    EXPECT_EQ(out[8], 0u);
}

TEST_F(NaprilUnits, ParameterBlobWordRanges)
{
    OpenOne();
    TestModel model;
    // Word 999 is the last of the 1000: 0x30000000 + 4 x 999 = 0x30000F9C.
    Unit().Poke(0x30000F9C, 0x999);
    uint32_t word = 0;
    model.ReadVardexParamsQuadlets(999, 1, &word, fClient.get());
    EXPECT_EQ(word, 0x999u);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].address, 0x30000F9Cu);

    // Start must be 0 to 999, count not negative, and the end at most 1000. {1000, 0} is refused
    // although it would read nothing, and {5, -2} although its end, 3, is in range. The last two
    // would overflow an int if start and count were simply added. The check has to come before the
    // transfer, as word has room for one quadlet.
    const struct Bad
    {
        int start, count;
    } bad[] = {{999, 2}, {-1, 1}, {1000, 0}, {0, 1001}, {0, -1}, {5, -2}, {2147483647, 1}, {1, 2147483647}};
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(std::to_string(b.start) + ", " + std::to_string(b.count));
        Unit().ClearLog();
        try
        {
            model.ReadVardexParamsQuadlets(b.start, b.count, &word, fClient.get());
            ADD_FAILURE() << "no range error";
        }
        catch (const std::range_error& e)
        {
            EXPECT_STREQ(e.what(), "ReadVardexParamsQuadlets");
        }
        EXPECT_TRUE(Log().empty());
    }
    Unit().ClearLog();
    model.ReadVardexParamsQuadlets(0, 0, &word, fClient.get());
    EXPECT_TRUE(Log().empty());

    // Writes: word indices become flash addresses; a bad index anywhere writes nothing.
    model.WriteVardexParamsQuadlets(List({{2, 0x22}, {0, 0x20}, {1, 0x21}, {999, 0x99}}), fClient.get());
    EXPECT_EQ(Summary(Log()), (std::vector<Sent>{{3, 0x30000000, 1, 3}, {1, 0x30000F9C, 1, 1}}));
    EXPECT_EQ(Unit().Peek(0x30000004), 0x21u);
    // The first index past the end, and one that would wrap: 4 x 0xFFFFFFFF + 0x30000000 in 32
    // bits is 0x2FFFFFFC, just below the flash area.
    for (uint32_t index : {1000u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(index);
        Unit().ClearLog();
        EXPECT_THROW(
            {
                try
                {
                    // The bad index stands between two good ones, so the whole list must be
                    // checked before the first transfer.
                    model.WriteVardexParamsQuadlets(List({{3, 1}, {index, 2}, {4, 3}}), fClient.get());
                }
                catch (const std::range_error& e)
                {
                    EXPECT_STREQ(e.what(), "WriteVardexParamsQuadlets");
                    // Rethrown so that EXPECT_THROW still sees the exception after its text has
                    // been compared.
                    throw;
                }
            },
            std::range_error);
        EXPECT_TRUE(Log().empty());
    }
}

TEST_F(NaprilUnits, SerialNumberAndFirmwareVersion)
{
    OpenOne();
    TestModel model;
    EXPECT_EQ(model.ReadSerialNumber(fClient.get()), Unit().GetProfile().serialNumber);
    EXPECT_EQ(model.ReadFirmwareVersion(fClient.get()), Unit().GetProfile().firmwareVersion);
    // A failed read and a null client both give serial number 0, so a caller cannot tell them
    // apart by the result.
    Unit().InjectFault(0, SimNapril::Fault::kKernelError);
    EXPECT_EQ(model.ReadSerialNumber(fClient.get()), 0u);
    EXPECT_EQ(model.ReadSerialNumber(nullptr), 0u);
    model.TestVardexDataIO(fClient.get());
    // With a null client the block read must leave the caller's buffer as it was, so the 5
    // survives.
    unsigned int block[2] = {5, 6};
    BlockReadFromDSP(0xF0000000, 1, 2, block, NaprilDeviceIO::kPlainRead, nullptr);
    EXPECT_EQ(block[0], 5u);
}
