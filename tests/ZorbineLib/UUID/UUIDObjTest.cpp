// UUID values: construction, the text form and parsing, and new identifiers.
#include "UUID/UUIDObj.h"

#include <gtest/gtest.h>

#include "support/TextHelpers.h"

using namespace Zorbine;

namespace
{

using testsupport::U;

// All sixteen bytes differ, so a swapped, repeated or dropped byte changes the value.
const UUIDObj kSample(0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54,
                      0x32, 0x10);

} // namespace

TEST(UUIDObj, ConstantsAndTextForm)
{
    EXPECT_TRUE(UUIDObj().IsClear());
    EXPECT_TRUE(UUIDObj::kClear == UUIDObj());
    EXPECT_FALSE(UUIDObj::kOutOfBounds.IsClear());
    EXPECT_FALSE(kSample.IsClear());
    EXPECT_EQ(UUIDObj::kOutOfBounds.GetUString(), U("FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF-FF"));
    // 16 pairs of digits and 15 hyphens: 32 + 15 = 47.
    EXPECT_EQ(UUIDObj::kOutOfBounds.GetUString().length(), 47u);
    EXPECT_EQ(kSample.GetUString(), U("01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10"));
    EXPECT_EQ(UUIDObj::kClear.GetUString(), U("00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00"));

    UUIDObj copy(kSample);
    EXPECT_TRUE(copy == kSample);
    UUIDObj assigned;
    assigned = kSample;
    EXPECT_TRUE(assigned == kSample);
    EXPECT_FALSE(assigned == UUIDObj::kOutOfBounds);
}

TEST(UUIDObj, ParsesEveryTextFormOfAValue)
{
    char const* forms[] = {
        "01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10",
        "01234567-89AB-CDEF-FEDC-BA9876543210",
        "0123456789abcdeffedcba9876543210",
        "{01234567-89ab-CDEF-fedc-BA9876543210}",
        "0123456789ABCDEFFEDCBA9876543210 and more zz",
        "  01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10",
    };
    for (char const* form : forms)
    {
        SCOPED_TRACE(form);
        // Starts out clear, so a match with kSample can only come from the parse. Case, braces,
        // blanks and the grouping of hyphens make no difference, and text after the sixteenth byte
        // is ignored.
        UUIDObj value;
        EXPECT_TRUE(value.SetFromUString(U(form)));
        EXPECT_TRUE(value == kSample);
    }
}

TEST(UUIDObj, RejectsBadTexts)
{
    struct Case
    {
        char const* text;
        bool keepsValue; // wrong length: untouched; malformed: cleared
    };
    const Case cases[] = {
        {"0123456789ABCDEFFEDCBA987654321", true}, // 31 units
        {"", true},
        {"0123456789ABCDEFFEDCBA9876543210-0123456789ABCDEFFEDCBA9876543210", true}, // 65 units
        {"0-123456789ABCDEFFEDCBA9876543210", false},                                // split pair
        {"0123456789ABCDEFFEDCBA987654321-0", false},                                // split late
        {"0123456789ABCDEFFEDCBA98765432 zz", false},                                // too few pairs
        {"--------------------------------", false},
    };
    // Separators may stand between pairs but not inside one: "0-1" splits the first byte and
    // fails. The length is judged first, so 31 or 65 units leave the value alone, while 32 hyphens
    // have an accepted length, yield no bytes and clear it.
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Starting from kSample makes the two kinds of failure visible: an untouched value still
        // equals it, a cleared one equals kClear.
        UUIDObj value(kSample);
        EXPECT_FALSE(value.SetFromUString(U(c.text)));
        EXPECT_TRUE(value == (c.keepsValue ? kSample : UUIDObj::kClear));
    }
}

TEST(UUIDObj, NewIdentifiersAreDistinctAndSurviveTheTextForm)
{
    UUIDObj a = UUIDObj::GetNewUUID();
    UUIDObj b = UUIDObj::GetNewUUID();
    EXPECT_FALSE(a.IsClear());
    EXPECT_FALSE(a == b);
    UUIDObj parsed;
    // A new identifier has unpredictable bytes, so this also tries the text form on values that no
    // table lists.
    EXPECT_TRUE(parsed.SetFromUString(a.GetUString()));
    EXPECT_TRUE(parsed == a);
}
