/*
 * Encodes the requests and decodes received messages without keeping any state. The builders check
 * the capacity before they write a byte, and the Decode methods check the received length before
 * they fill their result. Classify picks the decoder by the type byte, compares the address of
 * unsolicited writes and reports the outcome in a Received. Block data is not copied on receipt,
 * so a result may point into the caller's bytes and lasts only as long as they do.
 */
#include "device/bus/BusRegisterMessages.h"

#include <cstring>

namespace BusRegisterMessages
{
const char* CheckName(Check check)
{
    switch (check)
    {
    case Check::kOK:
        return "ok";
    case Check::kTooShort:
        return "shorter than its form";
    case Check::kBlockTooLong:
        return "block length above 248";
    case Check::kWrongType:
        return "wrong type byte";
    case Check::kTooLong:
        return "longer than its form";
    }
    return "unknown";
}

UInt32 GetLE32(const UInt8* p)
{
    // Each byte is widened before the shift, since p[3] << 24 on a promoted int could reach the
    // sign bit. Bytes 78 56 34 12 give 0x12345678. Going byte by byte also works at unaligned
    // offsets.
    return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24);
}

void PutLE32(UInt8* p, UInt32 value)
{
    p[0] = UInt8(value);
    p[1] = UInt8(value >> 8);
    p[2] = UInt8(value >> 16);
    p[3] = UInt8(value >> 24);
}

size_t BuildReadQuadletRequest(UInt8* out, size_t capacity, UInt8 sequence, UInt32 address)
{
    if (!out || capacity < kReadQuadletRequestBytes)
        return 0;
    out[0] = sequence;
    out[1] = kTypeReadQuadlet;
    PutLE32(out + 2, address);
    return kReadQuadletRequestBytes;
}

size_t BuildWriteQuadletRequest(UInt8* out, size_t capacity, UInt8 sequence, UInt32 address, UInt32 value)
{
    if (!out || capacity < kWriteQuadletRequestBytes)
        return 0;
    out[0] = sequence;
    out[1] = kTypeWriteQuadlet;
    out[2] = 0;
    out[3] = 0;
    PutLE32(out + 4, address);
    PutLE32(out + 8, value);
    return kWriteQuadletRequestBytes;
}

size_t BuildWriteBlockRequest(UInt8* out, size_t capacity, UInt8 sequence, UInt32 address, const void* bytes,
                              UInt32 length)
{
    // The length limit keeps the sum small and lets the length fit its single byte below. A block
    // of 3 bytes needs a capacity of 11.
    if (!out || length > kMaxBlockBytes || (length && !bytes) || capacity < kBlockHeaderBytes + length)
        return 0;
    out[0] = sequence;
    out[1] = kTypeWriteBlock;
    out[2] = UInt8(length);
    out[3] = 0;
    PutLE32(out + 4, address);
    // An empty block may come with null bytes, which memcpy must not be given.
    if (length)
        std::memcpy(out + kBlockHeaderBytes, bytes, length);
    return kBlockHeaderBytes + length;
}
} // namespace BusRegisterMessages

using namespace BusRegisterMessages;

Check AsyncResponseData::Decode(const UInt8* bytes, size_t received, AsyncResponseData& out)
{
    if (!bytes || received < 2)
        return Check::kTooShort;
    const bool read = bytes[1] == kTypeReadResponse;
    const size_t length = read ? kReadResponseBytes : kWriteResponseBytes;
    if (received < length)
        return Check::kTooShort;
    out.fSequence = bytes[0];
    out.fType = bytes[1];
    out.fByte2 = bytes[2];
    // The two forms place the address differently: at 4, with the value at 8, in the 12-byte read
    // response, and at 3, as the last field, in the 7-byte write response.
    out.fAddress = GetLE32(bytes + (read ? 4 : 3));
    out.fValue = read ? GetLE32(bytes + 8) : 0;
    out.fLength = UInt32(length);
    return Check::kOK;
}

Check WriteQuadletMsgData::Decode(const UInt8* bytes, size_t received, WriteQuadletMsgData& out)
{
    if (!bytes || received < 2)
        return Check::kTooShort;
    // The type is tested before the full length, so a short message of another type gives
    // kWrongType, not kTooShort.
    if (bytes[1] != kTypeWriteQuadlet)
        return Check::kWrongType;
    if (received < kUnsolicitedQuadletBytes)
        return Check::kTooShort;
    out.fSequence = bytes[0];
    out.fAddress = GetLE32(bytes + 4);
    out.fValue = GetLE32(bytes + 8);
    return Check::kOK;
}

Check WriteBlockMsgData::Decode(const UInt8* bytes, size_t received, WriteBlockMsgData& out)
{
    if (!bytes || received < 2)
        return Check::kTooShort;
    if (bytes[1] != kTypeWriteBlock)
        return Check::kWrongType;
    if (received < kBlockHeaderBytes)
        return Check::kTooShort;
    const UInt8 n = bytes[2];
    if (n > kMaxBlockBytes)
        return Check::kBlockTooLong;
    // The message's own length byte sets the need: n = 16 takes 24 received bytes. More are
    // accepted, and fLength stays n.
    if (received < kBlockHeaderBytes + n)
        return Check::kTooShort;
    out.fSequence = bytes[0];
    out.fLength = n;
    out.fAddress = GetLE32(bytes + 4);
    out.fData = bytes + kBlockHeaderBytes;
    return Check::kOK;
}

namespace BusRegisterMessages
{
Received Classify(const UInt8* bytes, size_t received, UInt32 statusAddress, UInt32 blockAddress,
                  bool exactQuadlet)
{
    Received r;
    if (!bytes || received < 2)
    {
        r.fCheck = Check::kTooShort;
        return r;
    }
    switch (bytes[1])
    {
    case kTypeWriteQuadlet:
    {
        WriteQuadletMsgData q;
        r.fCheck = WriteQuadletMsgData::Decode(bytes, received, q);
        // With exactQuadlet a 16-byte message turns into kTooLong here and so stays kIgnored.
        if (r.fCheck == Check::kOK && exactQuadlet && received != kUnsolicitedQuadletBytes)
            r.fCheck = Check::kTooLong;
        // A quadlet for another address stays kIgnored with fCheck kOK, so callers must test
        // fKind, not fCheck, before using the value.
        if (r.fCheck == Check::kOK && q.fAddress == statusAddress)
        {
            r.fKind = Received::kStatusQuadlet;
            r.fValue = q.fValue;
        }
        return r;
    }
    case kTypeWriteBlock:
    {
        WriteBlockMsgData b;
        r.fCheck = WriteBlockMsgData::Decode(bytes, received, b);
        if (r.fCheck == Check::kOK && b.fAddress == blockAddress)
        {
            r.fKind = Received::kMixerBlock;
            r.fData = b.fData;
            r.fLength = b.fLength;
        }
        return r;
    }
    case kTypeWriteResponse:
    case kTypeReadResponse:
        // The answer is decoded straight into r; its sequence and address are not compared with
        // anything here.
        r.fCheck = AsyncResponseData::Decode(bytes, received, r.fResponse);
        if (r.fCheck == Check::kOK)
            r.fKind = Received::kResponse;
        return r;
    default:
        r.fCheck = Check::kWrongType;
        return r;
    }
}
} // namespace BusRegisterMessages
