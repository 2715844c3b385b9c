// The register messages of the buses without register transactions of their own (USB, Thunderbolt):
// the driver's three requests (read quadlet, write quadlet, write block) and the device's answers and
// unsolicited writes (status quadlet, mixer block). Every message starts with a sequence byte and a
// type byte; 32-bit fields are little-endian, several at unaligned offsets. This codec only builds
// and checks bytes; queues, time-outs and the transport belong to the providers.
#pragma once

#include <cstddef>

#include "libkern/IOTypes.h"

namespace BusRegisterMessages
{
// Type bytes. The driver's write quadlet and write block requests share 0x00 and 0x01 with the
// device's unsolicited quadlet and block.
constexpr UInt8 kTypeWriteQuadlet = 0x00;
constexpr UInt8 kTypeWriteBlock = 0x01;
constexpr UInt8 kTypeWriteResponse = 0x02;
constexpr UInt8 kTypeReadQuadlet = 0x04;
constexpr UInt8 kTypeReadResponse = 0x06;

constexpr size_t kReadQuadletRequestBytes = 6;
constexpr size_t kWriteQuadletRequestBytes = 12;
constexpr size_t kBlockHeaderBytes = 8;
constexpr size_t kWriteResponseBytes = 7;
constexpr size_t kReadResponseBytes = 12;
constexpr size_t kUnsolicitedQuadletBytes = 12;
// The largest block payload: header and data fill one 256-byte packet.
constexpr UInt32 kMaxBlockBytes = 248;
constexpr size_t kMaxMessageBytes = kBlockHeaderBytes + kMaxBlockBytes;

// Why a received message was not taken.
enum class Check
{
    kOK,
    kTooShort,     // fewer bytes arrived than the message's form needs
    kBlockTooLong, // a block's length byte above 248
    kWrongType,    // not the form asked for
    kTooLong       // more bytes than a form of fixed length where exactly that is required
};
const char* CheckName(Check check);

UInt32 GetLE32(const UInt8* p);
void PutLE32(UInt8* p, UInt32 value);

// The request builders write one message into out and return its length, or 0 (nothing written)
// when capacity is too small, or, for a block, when length is above 248 or bytes is missing.
size_t BuildReadQuadletRequest(UInt8* out, size_t capacity, UInt8 sequence, UInt32 address);
size_t BuildWriteQuadletRequest(UInt8* out, size_t capacity, UInt8 sequence, UInt32 address, UInt32 value);
size_t BuildWriteBlockRequest(UInt8* out, size_t capacity, UInt8 sequence, UInt32 address, const void* bytes,
                              UInt32 length);
} // namespace BusRegisterMessages

// A decoded answer (write response 0x02, read response 0x06; any other type decodes like a write
// response). fLength is the length of the form: 12 for a read response, 7 otherwise.
struct AsyncResponseData
{
    UInt8 fSequence = 0;
    UInt8 fType = 0;
    UInt8 fByte2 = 0;
    UInt32 fAddress = 0;
    UInt32 fValue = 0;
    UInt32 fLength = 0;

    // Decodes received bytes; kTooShort (out untouched) when fewer than the form's length arrived.
    static BusRegisterMessages::Check Decode(const UInt8* bytes, size_t received, AsyncResponseData& out);
};

// The device's unsolicited quadlet write (type 0x00): the status quadlet.
struct WriteQuadletMsgData
{
    UInt8 fSequence = 0;
    UInt32 fAddress = 0;
    UInt32 fValue = 0;

    // Needs at least 12 received bytes (the USB provider also requires no more).
    static BusRegisterMessages::Check Decode(const UInt8* bytes, size_t received, WriteQuadletMsgData& out);
};

// The device's unsolicited block write (type 0x01): a mixer block. fData points into the received
// bytes and holds fLength bytes.
struct WriteBlockMsgData
{
    UInt8 fSequence = 0;
    UInt8 fLength = 0;
    UInt32 fAddress = 0;
    const UInt8* fData = nullptr;

    // Needs 8 + n received bytes, n (byte 2) at most 248.
    static BusRegisterMessages::Check Decode(const UInt8* bytes, size_t received, WriteBlockMsgData& out);
};

namespace BusRegisterMessages
{
// A received message as the providers take it: the status quadlet to the status address, a mixer
// block to the mixer-block address, or an answer (0x02, 0x06) for the command queue to match;
// anything else is ignored (fCheck tells why a message of a known type was).
struct Received
{
    enum Kind
    {
        kIgnored,
        kStatusQuadlet,
        kMixerBlock,
        kResponse
    };
    Kind fKind = kIgnored;
    Check fCheck = Check::kOK;
    UInt32 fValue = 0;            // the status quadlet
    const UInt8* fData = nullptr; // the mixer block, inside the received bytes
    UInt32 fLength = 0;           // its length
    AsyncResponseData fResponse;  // the answer
};
// exactQuadlet: a status quadlet must be exactly 12 bytes (USB), not just at least.
Received Classify(const UInt8* bytes, size_t received, UInt32 statusAddress, UInt32 blockAddress,
                  bool exactQuadlet);
} // namespace BusRegisterMessages
