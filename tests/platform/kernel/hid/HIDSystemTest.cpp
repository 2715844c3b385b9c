/*
 * Takes the HID event sink through its life: absent, published, recording, cleared, terminated.
 * Lookups go through service matching, so they test registration apart from the pointer publish()
 * returns. Events from one thread must come back in order, field by field; those from four threads
 * are only counted.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hid/IOHIDSystem.h"
#include "libkern/OSContainers.h"

namespace
{
IOHIDSystem* FindHIDSystem()
{
    OSDictionary* match = IOService::serviceMatching("IOHIDSystem");
    OSIterator* it = IOService::getMatchingServices(match);
    match->release();
    // getNextObject() adds no reference, so the result is for comparing, not for keeping.
    auto* found = it ? OSDynamicCast(IOHIDSystem, it->getNextObject()) : nullptr;
    OSSafeRelease(it);
    return found;
}
} // namespace

TEST(HIDSystemTest, PublishedSinkIsFoundByMatchingAndRecordsEventsInOrder)
{
    // Fails if an earlier test in this process left a sink published.
    EXPECT_EQ(FindHIDSystem(), nullptr);
    IOHIDSystem* hid = IOHIDSystem::publish();
    ASSERT_TRUE(hid);
    EXPECT_EQ(FindHIDSystem(), hid);

    struct Posted
    {
        unsigned type, flags, key, charCode;
        bool repeat;
        AbsoluteTime ts;
    };
    const Posted posted[] = {
        {NX_KEYDOWN, NX_COMMANDMASK | NX_SHIFTMASK, 0x7B, 0x1C, false, 100},
        {NX_KEYUP, 0, 0x7B, 0x1C, false, 101},
        {NX_KEYDOWN, NX_ALTERNATEMASK | NX_CONTROLMASK, 0x31, 0x20, true, 200},
    };
    for (const Posted& p : posted)
        hid->keyboardEvent(p.type, p.flags, p.key, p.charCode, 0, 0, 0, 0, p.repeat, p.ts);
    const auto events = hid->copyRecordedEvents();
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(events[i].eventType, posted[i].type) << i;
        EXPECT_EQ(events[i].flags, posted[i].flags) << i;
        EXPECT_EQ(events[i].key, posted[i].key) << i;
        EXPECT_EQ(events[i].charCode, posted[i].charCode) << i;
        EXPECT_EQ(events[i].charSet, 0u) << i;
        EXPECT_EQ(events[i].repeat, posted[i].repeat) << i;
        EXPECT_EQ(events[i].timeStamp, posted[i].ts) << i;
    }
    // Pins the masks as numbers, 0x120000 together; the loop only compares symbols with
    // themselves.
    EXPECT_EQ(0x100000u | 0x20000u, events[0].flags);

    hid->clearRecordedEvents();
    EXPECT_TRUE(hid->copyRecordedEvents().empty());

    // Events may come from several threads at once; none is lost.
    std::vector<std::thread> posters;
    // The list was just emptied, so 4 threads times 100 events must give exactly 400.
    for (int t = 0; t < 4; ++t)
        posters.emplace_back(
            [hid]
            {
                for (unsigned k = 0; k < 100; ++k)
                    hid->keyboardEvent(NX_KEYDOWN, 0, k, 0, 0, 0, 0, 0, false, 0);
            });
    for (auto& t : posters)
        t.join();
    EXPECT_EQ(hid->copyRecordedEvents().size(), 400u);

    // The reference is held until after the lookup, so the null comes from terminate(), not from
    // destruction.
    hid->terminate();
    EXPECT_EQ(FindHIDSystem(), nullptr);
    hid->release();
}
