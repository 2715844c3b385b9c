#include <gtest/gtest.h>

#include <string>

#include "IOKitWire/Base64.h"

namespace
{

TEST(Base64, EveryLengthAndEveryByteComesBackAsItWent)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (size_t n = 0; n <= all.size(); n += (n < 8 ? 1 : 61))
    {
        SCOPED_TRACE(n);
        const std::string text = Base64::Encode(all.data(), n);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        std::string back = "kept:";
        ASSERT_TRUE(Base64::Decode(text, back)) << text;
        EXPECT_EQ(back, "kept:" + all.substr(0, n)) << "decoded bytes are appended";
    }
}

TEST(Base64, WellFormedTextsDecode)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string bytes;
    } cases[] = {
        {.what = "nothing", .text = "", .bytes = ""},
        {.what = "only white space", .text = " \t\r\n", .bytes = ""},
        {.what = "whole group", .text = "QUJD", .bytes = "ABC"},
        {.what = "one byte, two pads", .text = "QQ==", .bytes = "A"},
        {.what = "two bytes, one pad", .text = "QUI=", .bytes = "AB"},
        {.what = "white space anywhere", .text = "\n Q U\tJ\r\nD Q Q =\n= \n", .bytes = "ABCA"},
        {.what = "the two high characters", .text = "+/8=", .bytes = std::string("\xfb\xff")},
        {.what = "unused low bits are ignored", .text = "QR==", .bytes = "A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_TRUE(Base64::Decode(c.text, out));
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(Base64, MalformedTextsAreRefusedAndLeaveTheOutputAlone)
{
    using namespace std::string_literals;
    const std::string texts[] = {
        "QUJ",      // a group cut short
        "Q",        // less than a byte
        "QUJDQ",    // a whole group and a cut one
        "Q===",     // padding where no byte was
        "====",     // padding alone
        "QQ=",      // padding that does not close its group
        "QUJD=",    // padding after a whole group
        "QQ===",    // too much padding
        "QQ==QQ==", // data after the padding
        "QQ==\nQ",  // data after the padding and a line break
        "QU=J",     // data inside the padding
        "QU!D",     // a character outside the alphabet
        "QU-D",     // the URL-safe alphabet is another one
        "QQ==\0"s,  // a NUL after the end of a C string
    };
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        std::string out = "kept";
        EXPECT_FALSE(Base64::Decode(text, out));
        EXPECT_EQ(out, "kept");
    }
}

} // namespace
