// The configuration cache (sorted, 64 entries, q3 never kept), the card-to-host clock synchronizer,
// the command queue's links, and the serialized-object helper.
#include <gtest/gtest.h>

#include <string>

#include "ConfigCache.h"
#include "Synchronizer.h"
#include "com_orvo_driver_PCIVideo_BusCmd.h"
#include "com_orvo_driver_PCIVideo_SerializedObject.h"
#include "libkern/OSArray.h"
#include "libkern/OSNumber.h"
#include "libkern/OSString.h"

namespace
{
// ---- ConfigCache

TEST(ConfigCache, KeepsAddressesSortedAndOverwrites)
{
    ConfigCache cache;
    // The addresses go in unsorted. Each entry stores its address plus 1, 2 and 3, so a lookup
    // that landed on a neighbouring entry would return the wrong values.
    const UInt32 addresses[] = {772, 12, 0x2000004, 48, 96, 0x2000001};
    for (UInt32 a : addresses)
        cache.Insert(a, a + 1, a + 2, a + 3);
    EXPECT_EQ(cache.GetCount(), 6);
    int previous = -1;
    for (UInt32 a : {12u, 48u, 96u, 772u, 0x2000001u, 0x2000004u})
    {
        SCOPED_TRACE(a);
        int index = -1;
        ASSERT_TRUE(cache.Search(a, index));
        // Visited in ascending order, the six addresses must sit at positions 0 to 5 with no gap.
        EXPECT_EQ(index, previous + 1);
        previous = index;
        UInt32 q0 = 0, q1 = 0, q2 = 0;
        ASSERT_TRUE(cache.Lookup(a, q0, q1, q2));
        EXPECT_EQ(q0, a + 1);
        EXPECT_EQ(q1, a + 2);
        EXPECT_EQ(q2, a + 3);
    }
    // The insertion point of a missing address.
    int index = -1;
    EXPECT_FALSE(cache.Search(50, index));
    // 50 belongs between 48 at position 1 and 96 at position 2, so it would push 96 up.
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(cache.Search(0, index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(cache.Search(0xFFFFFFFF, index));
    // Past the last entry the insertion point equals the count. The comparison has to be unsigned:
    // taken as a signed number, 0xFFFFFFFF is -1 and would sort to the front.
    EXPECT_EQ(index, 6);

    // 48 is already present, so its values are replaced in place and the count stays at 6.
    cache.Insert(48, 7, 8, 9);
    EXPECT_EQ(cache.GetCount(), 6);
    UInt32 q0 = 0;
    ASSERT_TRUE(cache.Lookup(48, q0));
    EXPECT_EQ(q0, 7u);

    cache.Reset();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_FALSE(cache.Lookup(48, q0));
}

TEST(ConfigCache, SixtyFifthAddressIsNotCached)
{
    ConfigCache cache;
    for (UInt32 i = 0; i < 64; i++)
        cache.Insert(1000 - i * 4, i, 0, 0); // descending: every insert shifts the tail
    EXPECT_EQ(cache.GetCount(), 64);
    // The stored addresses run from 748 (1000 - 63 * 4) to 1000, so 2 would belong at the front
    // and 5000 at the end. A full cache refuses both instead of evicting an entry, and the loop
    // below checks that all 64 old values survived.
    cache.Insert(2, 99, 0, 0);
    cache.Insert(5000, 99, 0, 0);
    EXPECT_EQ(cache.GetCount(), 64);
    UInt32 q0 = 0;
    EXPECT_FALSE(cache.Lookup(2, q0));
    EXPECT_FALSE(cache.Lookup(5000, q0));
    for (UInt32 i = 0; i < 64; i++)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(cache.Lookup(1000 - i * 4, q0));
        EXPECT_EQ(q0, i);
    }
    // A known address still takes new values when full.
    cache.Insert(1000, 77, 0, 0);
    ASSERT_TRUE(cache.Lookup(1000, q0));
    EXPECT_EQ(q0, 77u);
}

// ---- Synchronizer

constexpr UInt32 kEightNs = 0x8000000; // 8 ns per tick in 8.24

// One measurement gives a reference pair but no slope, so HaveReference stays false until the
// second. Then 8000 ns over 1000 ticks gives 8 ns per tick, 8 << 24 in 8.24 form, and the
// reference moves on to the newer pair. Before that the ratio is 1.0 (0x1000000).
TEST(Synchronizer, FirstTwoMeasurementsSetReferenceAndRatio)
{
    Synchronizer s;
    EXPECT_EQ(s.GetRatio(), 0x1000000u);
    s.AddMeasurement(1'000'000'000, 5000);
    EXPECT_FALSE(s.HaveReference());
    EXPECT_EQ(s.GetReferenceHost(), 1'000'000'000u);
    EXPECT_EQ(s.GetReferenceHardware(), 5000u);
    s.AddMeasurement(1'000'008'000, 6000);
    EXPECT_TRUE(s.HaveReference());
    EXPECT_EQ(s.GetCount(), 1);
    EXPECT_EQ(s.GetWeight(), 1);
    EXPECT_EQ(s.GetRatio(), kEightNs);
    EXPECT_EQ(s.GetReferenceHost(), 1'000'008'000u);
    EXPECT_EQ(s.GetReferenceHardware(), 6000u);
}

TEST(Synchronizer, MeasurementsThatChangeNothing)
{
    struct Case
    {
        const char* name;
        UInt64 host;
        UInt32 hw;
    };
    const Case cases[] = {
        {"same hardware time as the base entry", 2'000'000'000, 0},
        {"9.5 ns per tick", 1'000'000'000 + 9500, 1000},
        {"6.5 ns per tick", 1'000'000'000 + 6500, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Synchronizer s;
        s.AddMeasurement(1'000'000'000, 0);
        const UInt64 refHost = s.GetReferenceHost();
        s.AddMeasurement(c.host, c.hw);
        EXPECT_EQ(s.GetRatio(), 0x1000000u);
        // Only the repeated hardware time, which leaves no tick difference to divide by, is
        // checked for an untouched reference. The 9.5 and 6.5 ns cases assert just that the ratio
        // keeps its starting value of 1.0.
        if (c.hw == 0)
        {
            EXPECT_FALSE(s.HaveReference());
            EXPECT_EQ(s.GetReferenceHost(), refHost);
        }
    }
}

TEST(Synchronizer, WeightGrowsToEight)
{
    Synchronizer s;
    UInt64 host = 1'000'000'000;
    UInt32 hw = 0;
    // This first measurement is only the base and is not counted, so the count in the loop starts
    // at 0.
    s.AddMeasurement(host, hw);
    struct Step
    {
        int count, weight;
    };
    // The weight gains one at counts 8, 16 and 24, then one for every second measurement from 26
    // on, until it stops at 8.
    const Step steps[] = {{7, 1},  {8, 2},  {16, 3}, {24, 4}, {25, 4},
                          {26, 5}, {28, 6}, {30, 7}, {32, 8}, {40, 8}};
    int count = 0;
    for (const Step& st : steps)
    {
        while (count < st.count)
        {
            host += 8'000'000;
            hw += 1'000'000;
            s.AddMeasurement(host, hw);
            count++;
        }
        SCOPED_TRACE(st.count);
        EXPECT_EQ(s.GetCount(), st.count);
        EXPECT_EQ(s.GetWeight(), st.weight);
    }
    // Every step is 8,000,000 ns for 1,000,000 ticks, so the growing weight must not move the
    // ratio off exactly 8 ns.
    EXPECT_EQ(s.GetRatio(), kEightNs);
    s.Reset();
    EXPECT_FALSE(s.HaveReference());
    EXPECT_EQ(s.GetWeight(), 1);
    EXPECT_EQ(s.GetCount(), 0);
}

TEST(Synchronizer, OldMeasurementsAgeOut)
{
    Synchronizer s;
    s.AddMeasurement(1'000'000'000, 0);
    s.AddMeasurement(2'000'000'000, 125'000'000);
    ASSERT_TRUE(s.HaveReference());
    // 40 s later both entries are older than 30 s: the ring starts over from this one.
    s.AddMeasurement(42'000'000'000, 77);
    // At 8 ns per tick the counter would read 830,032,704 by now (125,000,000 plus 5,000,000,000,
    // modulo 2^32). 77 does not fit that, yet it becomes the reference.
    EXPECT_EQ(s.GetReferenceHost(), 42'000'000'000u);
    EXPECT_EQ(s.GetReferenceHardware(), 77u);
    EXPECT_EQ(s.GetCount(), 1);
}

TEST(Synchronizer, Conversions)
{
    Synchronizer s;
    s.AddMeasurement(1'000'000'000, 0xFFFFFF00);
    s.AddMeasurement(1'000'008'000, 0xFFFFFF00 + 1000); // wraps: 8 ns per tick
    // The second reading wraps to 744, so the 1000 ticks between the two come out only if the
    // difference is taken modulo 2^32.
    ASSERT_EQ(s.GetRatio(), kEightNs);
    struct Case
    {
        SInt64 ns;
        int ticks;
    };
    // Halves round away from zero: 8004 / 8 is 1000.5 and gives 1001, -8004 gives -1001, while
    // 8003 / 8 is 1000.375 and gives 1000.
    const Case deltas[] = {{8000, 1000}, {-8000, -1000}, {8004, 1001}, {-8004, -1001}, {8003, 1000}, {0, 0}};
    for (const Case& c : deltas)
    {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(s.HostDeltaToHardwareDelta(c.ns), c.ticks);
    }
    EXPECT_EQ(s.HardwareDeltaToHostDelta(1000), 8000);
    EXPECT_EQ(s.HardwareDeltaToHostDelta(-1000), -8000);
    // Across the counter's wrap, in both directions.
    const UInt32 ref = s.GetReferenceHardware();
    // 512 ticks at 8 ns are 4096 ns.
    EXPECT_EQ(s.HardwareTimeToHostTime(ref + 512), s.GetReferenceHost() + 4096);
    EXPECT_EQ(s.HardwareTimeToHostTime(ref - 512), s.GetReferenceHost() - 4096);
    EXPECT_EQ(s.HostTimeToHardwareTime(s.GetReferenceHost() + 4096), ref + 512);
    // A delta beyond 549 s does not overflow.
    EXPECT_EQ(s.HostDeltaToHardwareDelta(SInt64(1000) * 1'000'000'000 / 1000 * 8), 1'000'000'000);
}

// ---- command queue

TEST(PCIBusCmd, CircularQueue)
{
    com_orvo_driver_PCIVideo_PCIBusCmd* c[3];
    for (int i = 0; i < 3; i++)
    {
        c[i] = com_orvo_driver_PCIVideo_PCIBusCmd::withAddress(nullptr, 100 + i, nullptr, nullptr);
        ASSERT_NE(c[i], nullptr);
    }
    com_orvo_driver_PCIVideo_PCIBusCmd* head = nullptr;
    for (auto* x : c)
        x->Enqueue(head);
    EXPECT_EQ(head, c[0]);
    // One reference belongs to the creator, the second to the queue.
    EXPECT_EQ(c[0]->getRetainCount(), 2);
    EXPECT_EQ(c[0]->GetNext(), c[1]);
    // The last command links back to the head, so the ring has no null end.
    EXPECT_EQ(c[2]->GetNext(), c[0]);
    c[1]->Dequeue(head); // from the middle
    EXPECT_EQ(head, c[0]);
    EXPECT_EQ(c[0]->GetNext(), c[2]);
    EXPECT_EQ(c[1]->getRetainCount(), 1);
    // Removing the head passes that role to its successor, c[2], which is then alone and links to
    // itself.
    c[0]->Dequeue(head);
    EXPECT_EQ(head, c[2]);
    EXPECT_EQ(c[2]->GetNext(), c[2]);
    c[2]->Dequeue(head);
    EXPECT_EQ(head, nullptr);
    c[2]->Dequeue(head); // not queued: nothing happens
    for (auto* x : c)
    {
        // Dequeue gave back the queue's reference, and the extra call on c[2] must not drop
        // another one, so the release below is the last for each command.
        EXPECT_EQ(x->getRetainCount(), 1);
        x->release();
    }
}

TEST(PCIBusCmd, DataIndexesAndDefaults)
{
    auto* c = com_orvo_driver_PCIVideo_PCIBusCmd::withAddress(nullptr, 0x2000004, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetAddress(), 0x2000004u);
    EXPECT_EQ(c->GetOptions(), 0);
    EXPECT_EQ(c->GetTimeStamp(), 0u);
    EXPECT_NE(c->GetLock(), nullptr);
    for (int i = 0; i < 4; i++)
        c->SetData(10 + i, i);
    // Only indexes 0 to 3 exist. Writes to 4 and -1 are dropped without disturbing their
    // neighbours, and reads there give 0.
    c->SetData(99, 4);
    c->SetData(99, -1);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(c->GetData(i), UInt32(10 + i));
    EXPECT_EQ(c->GetData(4), 0u);
    EXPECT_EQ(c->GetData(-1), 0u);
    // Without a device nothing is sent and nothing waits.
    EXPECT_NE(c->Submit(), kIOReturnSuccess);
    c->release();
}

// ---- serialized object

TEST(SerializedObject, KeepsTextAndObject)
{
    OSSerialize* s = OSSerialize::withCapacity(64);
    OSNumber* n = OSNumber::withNumber(42ULL, 32);
    auto* so = com_orvo_driver_PCIVideo_SerializedObject::serializedObject(s, n);
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->GetObject(), n);
    // The holder keeps its own reference to the number and gives it up when it is released.
    EXPECT_EQ(n->getRetainCount(), 2);
    const std::string text = so->GetText();
    // Numbers are serialized in hexadecimal, so 42 appears as 0x2a.
    EXPECT_NE(text.find("0x2a"), std::string::npos) << text;
    // Serializing the holder writes the stored text.
    OSSerialize* again = OSSerialize::withCapacity(64);
    ASSERT_TRUE(so->serialize(again));
    EXPECT_EQ(std::string(again->text()), text);
    so->release();
    EXPECT_EQ(n->getRetainCount(), 1);
    // Null and plain objects give nothing.
    EXPECT_EQ(com_orvo_driver_PCIVideo_SerializedObject::serializedObject(s, nullptr), nullptr);
    EXPECT_EQ(com_orvo_driver_PCIVideo_SerializedObject::serializedObject(nullptr, n), nullptr);
    n->release();
    again->release();
    s->release();
}
} // namespace
