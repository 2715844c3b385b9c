/*
 * Carries parameter messages both ways over a byte stream. Going out, each Send method has a Make
 * method lay out the bytes, then hands the message to Queue, which passes it on only while the
 * link is synchronised. Coming in, Parse feeds bytes one at a time to Step, which gathers a
 * message's fields in the parser's members and calls the handler once the last byte is in. PutWord
 * and BufferWord must agree on byte order, and the builders' field order must match the order of
 * the parse states.
 */
#include "links/VardexParamTransceiver.h"

#include <algorithm>
#include <cstring>

using namespace VardexParamOpcode;

namespace
{
using Msg = FWMsgTransceiver::Msg;

// The array form of make_unique zeroes the bytes. The longest message built here, a four-byte row
// of 255 words, is 6 + 1020 = 1026 bytes, well within the 16-bit length.
Msg NewMsg(int length)
{
    Msg msg;
    msg.bytes = std::make_unique<unsigned char[]>(static_cast<size_t>(length));
    msg.length = static_cast<int16_t>(length);
    return msg;
}

// Shifts fix the order whatever the host's own: 0x01020304 is laid out as 04 03 02 01. BufferWord
// is the inverse.
void PutWord(unsigned char* at, uint32_t word)
{
    at[0] = static_cast<unsigned char>(word);
    at[1] = static_cast<unsigned char>(word >> 8);
    at[2] = static_cast<unsigned char>(word >> 16);
    at[3] = static_cast<unsigned char>(word >> 24);
}

Msg OneByteMsg(unsigned char opcode)
{
    Msg msg = NewMsg(1);
    msg.bytes[0] = opcode;
    return msg;
}

// Parse states (the first state of each message kind).
enum : int
{
    // The numbers matter. Within a range, the distance from its first state is the index of the
    // byte expected, and adding 1 to the last identifier state leads into the value state (9 to
    // 10, 18 to 19, 24 to 25). Step also names many of them by plain number, so renumbering here
    // means changing its cases too.
    kIdle = 0,
    kOneByteValue = 1,
    kOneByteId = 2,      // to 5
    kFourByteId = 6,     // to 9
    kFourByteValue = 10, // to 13
    kOneByteRowCount = 14,
    kOneByteRowId = 15, // to 18
    kOneByteRowValues = 19,
    kFourByteRowCount = 20,
    kFourByteRowId = 21, // to 24
    kFourByteRowValues = 25,
    kDebugLength = 26,
    kDebugText = 27,
    kEffectsCountBytes = 28,
};
} // namespace

// ---- Parser

VardexParamMsgParser::VardexParamMsgParser(VardexParamHandler* handler) : fHandler(handler)
{
    // Reset clears just the first word, so the whole buffer is cleared once here. The handler may
    // be null: messages are then parsed and dropped.
    std::memset(fBuffer, 0, sizeof fBuffer);
    Reset();
}

// Drops any half-read message, so the next byte is taken as an opcode. The rest of the buffer can
// stay as it is, since a message reads back only bytes it has written itself.
void VardexParamMsgParser::Reset()
{
    fParseState = kIdle;
    fIdentifier = 0xFFFFFFFF;
    std::memset(fBuffer, 0, 4);
    fByteCounter = 0;
    fRowCount = 0;
}

uint32_t VardexParamMsgParser::BufferWord(int index) const
{
    const unsigned char* at = fBuffer + 4 * index;
    // Each byte is widened before its shift: as a plain int, a top byte of 128 or more shifted by
    // 24 would not fit the sign bit.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Stops at the first bad byte: the rest of the packet is not looked at, while handler calls
// already made for earlier messages stand. A packet may end inside a message; the next call goes
// on from there.
bool VardexParamMsgParser::Parse(unsigned char const* bytes, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (!Step(bytes[i]))
        {
            return false;
        }
    }
    return true;
}

bool VardexParamMsgParser::Step(unsigned char byte)
{
    // Replaces one byte of the identifier and keeps the other three. With which = 1 and byte 0x20,
    // 0xFFFFFF05 becomes 0xFFFF2005. Each message replaces all four, so nothing of the previous
    // identifier is left when the handler is called.
    auto idByte = [this, byte](int which)
    { fIdentifier = (fIdentifier & ~(0xFFu << (8 * which))) | static_cast<uint32_t>(byte) << (8 * which); };
    switch (fParseState)
    {
    case kIdle:
        switch (byte)
        {
        case kFiller:
            return true;
        case kSendAll:
            if (fHandler)
                fHandler->SendAllParams();
            return true;
        case kBegin:
            if (fHandler)
                fHandler->BeginTransaction();
            return true;
        case kBeginMuted:
            if (fHandler)
                fHandler->BeginMutedTransaction();
            return true;
        case kEnd:
            if (fHandler)
                fHandler->EndTransaction();
            return true;
        case kOneByte:
            fParseState = kOneByteValue;
            return true;
        case kFourByte:
            fParseState = kFourByteId;
            return true;
        case kOneByteRow:
            // A finished row or text leaves the counter at its final value, so it must be zeroed
            // before the next one starts filling the buffer.
            fByteCounter = 0;
            fParseState = kOneByteRowCount;
            return true;
        case kFourByteRow:
            fByteCounter = 0;
            fParseState = kFourByteRowCount;
            return true;
        case kDebug:
            fByteCounter = 0;
            fParseState = kDebugLength;
            return true;
        case kEffectsCount:
            fByteCounter = 0;
            fParseState = kEffectsCountBytes;
            return true;
        default:
            ParseError();
            return false;
        }
    case kOneByteValue:
        // The value comes before the identifier in this message, so it waits in the buffer until
        // the four identifier bytes are in.
        fBuffer[0] = byte;
        fParseState = kOneByteId;
        return true;
    case 2:
    case 3:
    case 4:
    case 5:
        idByte(fParseState - kOneByteId);
        if (fParseState == 5)
        {
            // Idle is set before the handler is called, here and for the other messages, so code
            // run from the handler finds the parser between messages.
            fParseState = kIdle;
            if (fHandler)
                fHandler->SetOneByteParam(fIdentifier, fBuffer[0]);
            return true;
        }
        ++fParseState;
        return true;
    case 6:
    case 7:
    case 8:
    case 9:
        idByte(fParseState - kFourByteId);
        ++fParseState;
        return true;
    case 10:
    case 11:
    case 12:
    case 13:
        fBuffer[fParseState - kFourByteValue] = byte;
        if (fParseState == 13)
        {
            fParseState = kIdle;
            if (fHandler)
                fHandler->SetFourByteParam(fIdentifier, BufferWord(0));
            return true;
        }
        ++fParseState;
        return true;
    case kOneByteRowCount:
        if (byte == 0)
        {
            ParseError();
            return false;
        }
        fRowCount = byte;
        fParseState = kOneByteRowId;
        return true;
    case 15:
    case 16:
    case 17:
    case 18:
        idByte(fParseState - kOneByteRowId);
        ++fParseState;
        return true;
    case kOneByteRowValues:
        if (fByteCounter >= kBufferBytes || fByteCounter >= fRowCount)
        {
            ParseError();
            return false;
        }
        fBuffer[fByteCounter++] = byte;
        if (fByteCounter == fRowCount)
        {
            fParseState = kIdle;
            if (fHandler)
                fHandler->SetOneByteParamRow(fIdentifier, fRowCount, fBuffer);
        }
        return true;
    case kFourByteRowCount:
        // Refusing a long row at its count byte keeps both the buffer and the words array below
        // within bounds: 64 words fill exactly 256 bytes.
        if (byte == 0 || byte > kMaxFourByteRow)
        {
            ParseError();
            return false;
        }
        fRowCount = byte;
        fParseState = kFourByteRowId;
        return true;
    case 21:
    case 22:
    case 23:
    case 24:
        idByte(fParseState - kFourByteRowId);
        ++fParseState;
        return true;
    case kFourByteRowValues:
        if (fByteCounter >= kBufferBytes || fByteCounter >= 4 * fRowCount)
        {
            ParseError();
            return false;
        }
        fBuffer[fByteCounter++] = byte;
        if (fByteCounter == 4 * fRowCount)
        {
            fParseState = kIdle;
            // The bytes are joined into words only once the row is complete. Where unsigned long
            // is 64 bits wide, the upper half of each word is 0.
            unsigned long words[kMaxFourByteRow];
            for (int k = 0; k < fRowCount; ++k)
            {
                words[k] = BufferWord(k);
            }
            if (fHandler)
                fHandler->SetFourByteParamRow(fIdentifier, fRowCount, words);
        }
        return true;
    case kDebugLength:
        if (byte == 0)
        {
            ParseError();
            return false;
        }
        fRowCount = byte;
        fParseState = kDebugText;
        return true;
    case kDebugText:
        // One byte is held back for the terminating 0: the longest text, 255 bytes, fills 0 to 254
        // and the terminator goes to 255.
        if (fByteCounter >= kBufferBytes - 1 || fByteCounter >= fRowCount)
        {
            ParseError();
            return false;
        }
        fBuffer[fByteCounter++] = byte;
        if (fByteCounter == fRowCount)
        {
            fBuffer[fByteCounter] = 0;
            fParseState = kIdle;
            if (fHandler)
                fHandler->DebugMsg(reinterpret_cast<char const*>(fBuffer));
        }
        return true;
    case kEffectsCountBytes:
        // The first four bytes are the float's bits; the fifth finds the counter at 4, is passed
        // on directly as the value and ends the message.
        if (fByteCounter < 4)
        {
            fBuffer[fByteCounter++] = byte;
            return true;
        }
        {
            fParseState = kIdle;
            const uint32_t bits = BufferWord(0);
            float count;
            std::memcpy(&count, &bits, sizeof count);
            if (fHandler)
                fHandler->SetEffectsCount(count, byte);
        }
        return true;
    default:
        ParseError();
        return false;
    }
}

// ---- Transmitter

VardexParamTransceiver::VardexParamTransceiver(std::unique_ptr<MsgParser>& parser) : FWMsgTransceiver(parser)
{
}

// The one way into the send queue for this class, so the synchronised check here covers every Send
// method. The length is read before the message is moved away.
int VardexParamTransceiver::Queue(Msg msg)
{
    if (GetOwnState() != kSynchronised || msg.length <= 0)
    {
        return 0;
    }
    const int length = msg.length;
    AddMsg(std::move(msg));
    return length;
}

// Checking the state first saves building a message that Queue would only drop.
int VardexParamTransceiver::Send1ByteParam(unsigned long id, unsigned char value)
{
    return GetOwnState() == kSynchronised ? Queue(Make1ByteParamMsg(id, value)) : 0;
}

int VardexParamTransceiver::Send4ByteParam(unsigned long id, unsigned long value)
{
    return GetOwnState() == kSynchronised ? Queue(Make4ByteParamMsg(id, value)) : 0;
}

int VardexParamTransceiver::Send1ByteParamRow(unsigned long firstId, unsigned char count,
                                              unsigned char const* values)
{
    // A row of none is one the receiver refuses.
    if (GetOwnState() != kSynchronised || count == 0)
    {
        return 0;
    }
    return Queue(Make1ByteParamRowMsg(firstId, count, values));
}

int VardexParamTransceiver::Send4ByteParamRow(unsigned long firstId, unsigned char count,
                                              unsigned long const* values)
{
    if (GetOwnState() != kSynchronised)
    {
        return 0;
    }
    // The receiver takes at most kMaxFourByteRow words in a row: a longer one goes as several.
    int queued = 0;
    // A count of 100 goes as rows of 64 and 36, the second starting at firstId + 64, and answers
    // 262 + 150 = 412. A count of 0 skips the loop and answers 0.
    for (int done = 0; done < count;)
    {
        const int n = std::min<int>(count - done, VardexParamMsgParser::kMaxFourByteRow);
        queued += Queue(Make4ByteParamRowMsg(firstId + static_cast<unsigned long>(done),
                                             static_cast<unsigned char>(n), values + done));
        done += n;
    }
    return queued;
}

// The message is built whatever the state; Queue drops it and answers 0 when not synchronised.
int VardexParamTransceiver::SendBeginTransaction()
{
    return Queue(MakeBeginTransactionMsg());
}

int VardexParamTransceiver::SendBeginMutedTransaction()
{
    return Queue(MakeBeginMutedTransactionMsg());
}

int VardexParamTransceiver::SendEndTransaction()
{
    return Queue(MakeEndTransactionMsg());
}

int VardexParamTransceiver::DebugMsg(char const* text)
{
    // A text length of 0 is a parse error at the receiver, so such a text is stopped here.
    if (text == nullptr || text[0] == 0 || GetOwnState() != kSynchronised)
    {
        return 0;
    }
    return Queue(MakeDebugMsg(text));
}

int VardexParamTransceiver::SendEffectsCount(float count, unsigned char value)
{
    return Queue(MakeEffectsCountMsg(count, value));
}

Msg VardexParamTransceiver::Make1ByteParamMsg(unsigned long id, unsigned char value)
{
    Msg msg = NewMsg(6);
    msg.bytes[0] = kOneByte;
    msg.bytes[1] = value;
    PutWord(&msg.bytes[2], static_cast<uint32_t>(id));
    return msg;
}

Msg VardexParamTransceiver::Make4ByteParamMsg(unsigned long id, unsigned long value)
{
    Msg msg = NewMsg(9);
    msg.bytes[0] = kFourByte;
    PutWord(&msg.bytes[1], static_cast<uint32_t>(id));
    PutWord(&msg.bytes[5], static_cast<uint32_t>(value));
    return msg;
}

Msg VardexParamTransceiver::Make1ByteParamRowMsg(unsigned long firstId, unsigned char count,
                                                 unsigned char const* values)
{
    Msg msg = NewMsg(6 + count);
    msg.bytes[0] = kOneByteRow;
    msg.bytes[1] = count;
    PutWord(&msg.bytes[2], static_cast<uint32_t>(firstId));
    // With a count of 0 values may be null, which memcpy must not be given even for no bytes.
    if (count > 0)
    {
        std::memcpy(&msg.bytes[6], values, count);
    }
    return msg;
}

// Does not split: a count above 64 makes a row that VardexParamMsgParser refuses, so
// Send4ByteParamRow divides longer rows first. The low 32 bits of each value are sent.
Msg VardexParamTransceiver::Make4ByteParamRowMsg(unsigned long firstId, unsigned char count,
                                                 unsigned long const* values)
{
    Msg msg = NewMsg(6 + 4 * count);
    msg.bytes[0] = kFourByteRow;
    msg.bytes[1] = count;
    PutWord(&msg.bytes[2], static_cast<uint32_t>(firstId));
    for (int k = 0; k < count; ++k)
    {
        PutWord(&msg.bytes[6 + 4 * k], static_cast<uint32_t>(values[k]));
    }
    return msg;
}

Msg VardexParamTransceiver::MakeBeginTransactionMsg()
{
    return OneByteMsg(kBegin);
}

Msg VardexParamTransceiver::MakeBeginMutedTransactionMsg()
{
    return OneByteMsg(kBeginMuted);
}

Msg VardexParamTransceiver::MakeEndTransactionMsg()
{
    return OneByteMsg(kEnd);
}

Msg VardexParamTransceiver::MakeDebugMsg(char const* text)
{
    // The length has to fit one byte. No terminator is sent; the parser adds its own. A null or
    // empty text still gives a two-byte message, with length 0, which DebugMsg avoids.
    const size_t length = text == nullptr ? 0 : std::min<size_t>(std::strlen(text), 255);
    Msg msg = NewMsg(static_cast<int>(2 + length));
    msg.bytes[0] = kDebug;
    msg.bytes[1] = static_cast<unsigned char>(length);
    if (length > 0)
    {
        std::memcpy(&msg.bytes[2], text, length);
    }
    return msg;
}

Msg VardexParamTransceiver::MakeEffectsCountMsg(float count, unsigned char value)
{
    Msg msg = NewMsg(6);
    msg.bytes[0] = kEffectsCount;
    uint32_t bits;
    // Copying the bits lets PutWord fix their order as for any word: 1.0 is 0x3F800000 and travels
    // as 00 00 80 3F.
    std::memcpy(&bits, &count, sizeof bits);
    PutWord(&msg.bytes[1], bits);
    msg.bytes[5] = value;
    return msg;
}
