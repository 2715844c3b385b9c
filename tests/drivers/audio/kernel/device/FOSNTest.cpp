/*
 * Checks a 32-bit number object that serialises to compact XML, the helpers that put numbers and
 * strings into containers, and two small text formatters. Small values can come from a static
 * array of shared objects, which lets a serialised tree write a value once and refer back to it.
 * That array exists between matching init and release calls, so a test that creates it must also
 * give it up.
 */
#include "support/com_orvo_driver_FWA_FOSN.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libkern/OSArray.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSSerialize.h"
#include "libkern/OSString.h"

namespace
{

using FOSN = com_orvo_driver_FWA_FOSN;

// The text is copied into a string before the serialiser that owns the buffer is released.
std::string Serialized(const OSObject* o)
{
    OSSerialize* s = OSSerialize::withCapacity(256);
    EXPECT_TRUE(o->serialize(s));
    std::string text = s->text();
    s->release();
    return text;
}

// Each test starts and ends without shared numbers, like a driver without devices.
class FOSNTest : public ::testing::Test
{
protected:
    // The array is static, so an unbalanced init would carry over into the next test.
    void TearDown() override { EXPECT_EQ(FOSN::fgSharedNumbers, nullptr); }
};

TEST_F(FOSNTest, FormatNumberWritesPlainDecimal)
{
    struct Case
    {
        UInt32 value;
        const char* text;
    };
    // The values cover zero, trailing zeros and the largest 32-bit number, whose ten digits and
    // terminator take 11 bytes.
    const Case cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {48000, "48000"}, {4294967295u, "4294967295"}};
    for (const Case& c : cases)
    {
        // One byte more than the longest result, so the last one shows an overrun.
        char buf[12];
        std::memset(buf, 'x', sizeof buf);
        FormatNumber(c.value, buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[11], 'x') << "at most 11 bytes written";
    }
}

TEST_F(FOSNTest, SerialisesCompactIntegers)
{
    struct Case
    {
        UInt32 value;
        bool referenceAllowed;
        const char* xml;
    };
    // Zero becomes an empty element whichever way the flag is set.
    const Case cases[] = {
        {0, false, "<integer/>"},
        {0, true, "<integer/>"},
        {4294967295u, false, "<integer>4294967295</integer>"},
        {12, true, "<integer>12</integer>"}, // at top level there is nothing to refer to
    };
    for (const Case& c : cases)
    {
        FOSN* n = FOSN::withNumber(c.value, c.referenceAllowed);
        EXPECT_EQ(n->numberOfBits(), 32u);
        EXPECT_EQ(Serialized(n), c.xml);
        n->release();
    }
}

TEST_F(FOSNTest, SharedNumbersAreWrittenOnceAndReferencedAfter)
{
    FOSN* before = FOSN::withNumber(1, false);
    EXPECT_FALSE(before->GetReferenceAllowed()) << "no shared numbers without a device";
    before->release();

    ASSERT_TRUE(FOSN::InitSharedNumbers());
    // The flag passed is false, but the shared object comes back with references allowed; a value
    // is also its index in the array.
    FOSN* two = FOSN::withNumber(2, false);
    EXPECT_EQ(two, FOSN::fgSharedNumbers->getObject(2));
    EXPECT_TRUE(two->GetReferenceAllowed());
    two->release();
    // The array holds 0, 1 and 2, so 3 is the first value that gets an object of its own.
    FOSN* three = FOSN::withNumber(3, false);
    EXPECT_FALSE(three->GetReferenceAllowed());
    // The first 3 is still held here, so differing pointers do mean separate objects.
    FOSN* threeAgain = FOSN::withNumber(3, false);
    EXPECT_NE(three, threeAgain) << "a new object each time";
    threeAgain->release();
    three->release();

    OSDictionary* d = OSDictionary::withCapacity(8);
    AddNumberToDictionary(d, "a", 1, false);
    AddNumberToDictionary(d, "b", 1, false);
    AddNumberToDictionary(d, "c", 9, true);
    AddNumberToDictionary(d, "d", 0, true);
    AddStringToDictionary(d, "e", "x<y");
    OSArray* list = OSArray::withCapacity(2);
    // A separate 9 without references: it gets no ID, unlike the 9 under "c", while the shared 2
    // after it does.
    AddNumberToArray(list, 9, false);
    AddNumberToArray(list, 2, false);
    d->setObject("f", list);
    list->release();

    // IDs are given in writing order: dictionary 0, the shared 1, then 9, the string, the array
    // and the shared 2 as 5. Zero takes none, and "b" holds the same object as "a", so it becomes
    // a reference.
    EXPECT_EQ(Serialized(d),
              "<dict ID=\"0\"><key>a</key><integer ID=\"1\">1</integer>"
              "<key>b</key><reference IDREF=\"1\"/>"
              "<key>c</key><integer ID=\"2\">9</integer>"
              "<key>d</key><integer/>"
              "<key>e</key><string ID=\"3\">x&lt;y</string>"
              "<key>f</key><array ID=\"4\"><integer>9</integer><integer ID=\"5\">2</integer></array>"
              "</dict>");

    OSObject* back = OSUnserializeXML(Serialized(d).c_str());
    ASSERT_NE(back, nullptr);
    OSDictionary* copy = OSDynamicCast(OSDictionary, back);
    ASSERT_NE(copy, nullptr);
    // Reading back must resolve the reference under "b" to 1 and the empty element under "d" to 0.
    for (auto [key, value] : {std::pair{"a", 1u}, {"b", 1u}, {"c", 9u}, {"d", 0u}})
    {
        OSNumber* n = OSDynamicCast(OSNumber, copy->getObject(key));
        ASSERT_NE(n, nullptr) << key;
        EXPECT_EQ(n->unsigned32BitValue(), value) << key;
    }
    back->release();

    // Missing containers or texts change nothing.
    AddNumberToDictionary(nullptr, "a", 1, false);
    AddNumberToArray(nullptr, 1, false);
    AddStringToDictionary(d, "g", nullptr);
    EXPECT_EQ(d->getObject("g"), nullptr);
    d->release();
    FOSN::ReleaseSharedNumbers();
}

TEST_F(FOSNTest, SharedNumbersLiveWhileAnyDeviceDoes)
{
    ASSERT_TRUE(FOSN::InitSharedNumbers()); // first device
    OSArray* shared = FOSN::fgSharedNumbers;
    // The second init keeps the existing array, and it then takes two releases to drop it.
    ASSERT_TRUE(FOSN::InitSharedNumbers()); // second device
    EXPECT_EQ(FOSN::fgSharedNumbers, shared);
    EXPECT_EQ(shared->getCount(), 3u);
    FOSN::ReleaseSharedNumbers();
    EXPECT_EQ(FOSN::fgSharedNumbers, shared);
    // This reference is kept past the last release to show that the number does not depend on the
    // array.
    FOSN* one = FOSN::withNumber(1, false);
    EXPECT_EQ(one, shared->getObject(1));
    FOSN::ReleaseSharedNumbers();
    EXPECT_EQ(FOSN::fgSharedNumbers, nullptr);
    // A number handed out earlier stays valid after the array is gone.
    EXPECT_EQ(one->unsigned32BitValue(), 1u);
    one->release();
    FOSN::ReleaseSharedNumbers(); // one release too many: nothing happens
}

TEST_F(FOSNTest, BoundedPrintCountsTheWholeText)
{
    char buf[8];
    // The result is the untruncated length, 10 for "rate-48000", though only seven characters and
    // the terminator fit in the buffer.
    EXPECT_EQ(orvo_snprintf(buf, sizeof buf, "%s-%u", "rate", 48000u), 10);
    EXPECT_STREQ(buf, "rate-48");
}

} // namespace
