// The register message codec: the driver's three requests and the device's four message forms as
// golden bytes, and the length checks that keep short or oversized messages out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/bus/BusRegisterMessages.h"

namespace
{
using Bytes = std::vector<UInt8>;
using BusRegisterMessages::Check;
namespace M = BusRegisterMessages;

TEST(BusRegisterMessagesTest, RequestsHaveTheirGoldenBytes)
{
    // Five different bytes, so a wrong order or a lost byte in the block shows up.
    const UInt8 block[5] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    struct Case
    {
        const char* name;
        Bytes built;
        Bytes golden;
    };
    auto build = [](auto builder)
    {
        // The 0xEE fill exposes a byte the builder counts but does not write, such as the zero at
        // byte 3 of a write request. The buffer is then cut to the returned length, so a wrong
        // length fails the comparison too.
        Bytes out(M::kMaxMessageBytes, 0xEE);
        out.resize(builder(out.data(), out.size()));
        return out;
    };
    // Addresses and values go out low byte first: 0xF0000B38 becomes 38 0B 00 F0. The read request
    // has its address at byte 2 and ends after 6 bytes. Both writes have it at byte 4 and their
    // payload from byte 8, and the block form puts its length in byte 2.
    const Case cases[] = {
        {.name = "read quadlet",
         .built =
             build([](UInt8* p, size_t n) { return M::BuildReadQuadletRequest(p, n, 0x01, 0xF0000B38); }),
         .golden = {0x01, 0x04, 0x38, 0x0B, 0x00, 0xF0}},
        {.name = "write quadlet",
         .built = build([](UInt8* p, size_t n)
                        { return M::BuildWriteQuadletRequest(p, n, 0xFF, 0xF0000004, 0x12345678); }),
         .golden = {0xFF, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0xF0, 0x78, 0x56, 0x34, 0x12}},
        {.name = "write block",
         .built = build([&](UInt8* p, size_t n)
                        { return M::BuildWriteBlockRequest(p, n, 0x80, 0x00010000, block, sizeof block); }),
         .golden = {0x80, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5}},
        {.name = "empty write block",
         .built = build([](UInt8* p, size_t n)
                        { return M::BuildWriteBlockRequest(p, n, 0x02, 0xF0000B38, nullptr, 0); }),
         .golden = {0x02, 0x01, 0x00, 0x00, 0x38, 0x0B, 0x00, 0xF0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.golden);
    }
}

TEST(BusRegisterMessagesTest, BuildersRefuseWhatDoesNotFit)
{
    UInt8 data[256] = {};
    // Larger than a 256-byte packet on purpose: a block of 249 needs 8 + 249 = 257 bytes, which
    // fit here, so the refusal must come from the block limit and not from the capacity.
    UInt8 out[300];
    struct Case
    {
        const char* name;
        size_t result;
        size_t expected;
    };
    // A refusal is a returned length of 0. The capacity cases are one byte short: a block of 4
    // needs 8 + 4 = 12 bytes and gets 11, a read needs 6 and gets 5. The calls run while the table
    // is built and share one output buffer, so just their results are compared.
    const Case cases[] = {
        {.name = "block of 248 fills a packet",
         .result = M::BuildWriteBlockRequest(out, 256, 1, 0, data, 248),
         .expected = 256},
        {.name = "block of 249",
         .result = M::BuildWriteBlockRequest(out, sizeof out, 1, 0, data, 249),
         .expected = 0},
        {.name = "block of 256 (its low byte would read 0)",
         .result = M::BuildWriteBlockRequest(out, sizeof out, 1, 0, data, 256),
         .expected = 0},
        {.name = "block without bytes",
         .result = M::BuildWriteBlockRequest(out, sizeof out, 1, 0, nullptr, 4),
         .expected = 0},
        {.name = "block beyond capacity",
         .result = M::BuildWriteBlockRequest(out, 11, 1, 0, data, 4),
         .expected = 0},
        {.name = "read into 5 bytes", .result = M::BuildReadQuadletRequest(out, 5, 1, 0), .expected = 0},
        {.name = "write into 11 bytes",
         .result = M::BuildWriteQuadletRequest(out, 11, 1, 0, 0),
         .expected = 0},
        {.name = "no output", .result = M::BuildReadQuadletRequest(nullptr, 64, 1, 0), .expected = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST(BusRegisterMessagesTest, ResponsesDecodeFromTheirGoldenBytes)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        Check check;
        AsyncResponseData expected;
    };
    // The read response has its address at bytes 4-7 and its value at bytes 8-11, so EF BE AD DE
    // decodes to 0xDEADBEEF. fLength is the length of the message form, 7 or 12, and not that of
    // the buffer: the 14-byte buffer still gives 12.
    const Case cases[] = {
        // The write response carries the request's address at bytes 3-6.
        {.name = "write response",
         .bytes = {0x07, 0x02, 0x99, 0x04, 0x00, 0x00, 0xF0},
         .check = Check::kOK,
         .expected =
             {.fSequence = 7, .fType = 2, .fByte2 = 0x99, .fAddress = 0xF0000004, .fValue = 0, .fLength = 7}},
        {.name = "read response",
         .bytes = {0xFE, 0x06, 0x11, 0x22, 0x00, 0x00, 0x00, 0xF0, 0xEF, 0xBE, 0xAD, 0xDE},
         .check = Check::kOK,
         .expected = {.fSequence = 0xFE,
                      .fType = 6,
                      .fByte2 = 0x11,
                      .fAddress = 0xF0000000,
                      .fValue = 0xDEADBEEF,
                      .fLength = 12}},
        {.name = "read response in a longer buffer",
         .bytes = {0x01, 0x06, 0, 0, 0x04, 0x00, 0x00, 0xF0, 1, 0, 0, 0, 0xEE, 0xEE},
         .check = Check::kOK,
         .expected = {.fSequence = 1, .fType = 6, .fAddress = 0xF0000004, .fValue = 1, .fLength = 12}},
        {.name = "read response of 11 bytes",
         .bytes = {0x01, 0x06, 0, 0, 0x04, 0x00, 0x00, 0xF0, 1, 0, 0},
         .check = Check::kTooShort,
         .expected = {}},
        {.name = "write response of 6 bytes",
         .bytes = {0x01, 0x02, 0, 0x04, 0x00, 0x00},
         .check = Check::kTooShort,
         .expected = {}},
        {.name = "one byte", .bytes = {0x01}, .check = Check::kTooShort, .expected = {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AsyncResponseData d;
        // The refused messages begin with 0x01, so a decoder that stored the sequence before
        // checking the length would overwrite this 0x55 and be caught.
        d.fSequence = 0x55; // untouched when refused
        ASSERT_EQ(AsyncResponseData::Decode(c.bytes.data(), c.bytes.size(), d), c.check);
        if (c.check != Check::kOK)
        {
            EXPECT_EQ(d.fSequence, 0x55);
            continue;
        }
        EXPECT_EQ(d.fSequence, c.expected.fSequence);
        EXPECT_EQ(d.fType, c.expected.fType);
        EXPECT_EQ(d.fByte2, c.expected.fByte2);
        EXPECT_EQ(d.fAddress, c.expected.fAddress);
        EXPECT_EQ(d.fValue, c.expected.fValue);
        EXPECT_EQ(d.fLength, c.expected.fLength);
    }
}

TEST(BusRegisterMessagesTest, UnsolicitedQuadletNeedsTwelveBytes)
{
    // Bytes 2 and 3 hold nonzero filler that must not leak into the address, which starts at byte
    // 4: 00 22 22 00 gives 0x222200. The value follows at byte 8, where 02 00 00 40 gives
    // 0x40000002.
    const Bytes golden = {0x33, 0x00, 0xAB, 0xCD, 0x00, 0x22, 0x22, 0x00, 0x02, 0x00, 0x00, 0x40};
    WriteQuadletMsgData q;
    ASSERT_EQ(WriteQuadletMsgData::Decode(golden.data(), golden.size(), q), Check::kOK);
    EXPECT_EQ(q.fSequence, 0x33);
    EXPECT_EQ(q.fAddress, 0x222200u);
    EXPECT_EQ(q.fValue, 0x40000002u);

    struct Case
    {
        const char* name;
        Bytes bytes;
        Check check;
    };
    // The block case has the full twelve bytes, so its type is the one reason to refuse it. The
    // one-byte case ends before the type at byte 1 and must count as too short, not as a wrong
    // type.
    const Case cases[] = {
        {.name = "eleven bytes", .bytes = Bytes(golden.begin(), golden.end() - 1), .check = Check::kTooShort},
        {.name = "type byte only", .bytes = {0x33}, .check = Check::kTooShort},
        {.name = "a block", .bytes = {0x33, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, .check = Check::kWrongType},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteQuadletMsgData d;
        EXPECT_EQ(WriteQuadletMsgData::Decode(c.bytes.data(), c.bytes.size(), d), c.check);
    }
}

TEST(BusRegisterMessagesTest, UnsolicitedBlockIsBoundedByItsLengthAndTheBytesReceived)
{
    // An 8-byte header, with the length 3 in byte 2 and the address from byte 4, then the three
    // data bytes: 11 in all.
    const Bytes golden = {0x09, 0x01, 0x03, 0x77, 0x00, 0x44, 0x44, 0x00, 0x10, 0x20, 0x30};
    WriteBlockMsgData b;
    ASSERT_EQ(WriteBlockMsgData::Decode(golden.data(), golden.size(), b), Check::kOK);
    EXPECT_EQ(b.fSequence, 0x09);
    EXPECT_EQ(b.fLength, 3);
    EXPECT_EQ(b.fAddress, 0x444400u);
    // fData points into the received buffer and is no copy, so the decoded message can be used
    // just as long as that buffer lives. The check is an ASSERT because the next line reads
    // through the pointer.
    ASSERT_EQ(b.fData, golden.data() + 8);
    EXPECT_EQ(Bytes(b.fData, b.fData + b.fLength), (Bytes{0x10, 0x20, 0x30}));

    // Makes a zeroed block message that claims n data bytes but is received bytes long, so the two
    // can disagree. It writes byte 1 unconditionally, so received must be at least 2.
    auto block = [](UInt8 n, size_t received)
    {
        Bytes m(received, 0);
        m[1] = 0x01;
        if (received > 2)
            m[2] = n;
        return m;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        Check check;
    };
    // Length 3 needs 8 + 3 = 11 bytes, so 10 are too few, while 248 fills 256 exactly. Length 249
    // in 256 bytes breaks both bounds and must report the block limit, which fixes the order of
    // the checks. Length 255 arrives complete in 8 + 255 = 263 bytes and is still refused, so the
    // limit does not depend on how much was received.
    const Case cases[] = {
        {.name = "length 3, 10 bytes received", .bytes = block(3, 10), .check = Check::kTooShort},
        {.name = "length 248 in a full packet", .bytes = block(248, 256), .check = Check::kOK},
        {.name = "length 249 in a full packet", .bytes = block(249, 256), .check = Check::kBlockTooLong},
        {.name = "length 255 with 263 bytes", .bytes = block(255, 263), .check = Check::kBlockTooLong},
        {.name = "empty block", .bytes = block(0, 8), .check = Check::kOK},
        {.name = "header cut short", .bytes = block(0, 7), .check = Check::kTooShort},
        {.name = "a quadlet", .bytes = {0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, .check = Check::kWrongType},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBlockMsgData d;
        EXPECT_EQ(WriteBlockMsgData::Decode(c.bytes.data(), c.bytes.size(), d), c.check);
    }
}
} // namespace
