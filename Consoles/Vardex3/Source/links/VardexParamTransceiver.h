#pragma once
// The parameter messages of the byte protocol: their builders, the transmitter that queues them
// while synchronised, and the incoming parser that turns message bytes into handler calls.
//
// Every message begins with an opcode; wider numbers travel least significant byte first. A
// parameter identifier is a device address (table, page, row, index from the top byte down).
//   "i" value(1) id(4)             "f" id(4) value(4)
//   "I" n(1) firstId(4) n bytes     "F" n(1) firstId(4) n words
//   "b" "B" "e" "a"                 "d" n(1) n text bytes          "#" count(float) byte
// A zero byte where a message would begin is filler.
#include "links/FWMsgTransceiver.h"

namespace VardexParamOpcode
{
constexpr unsigned char kFiller = 0x00;
constexpr unsigned char kOneByte = 'i';
constexpr unsigned char kFourByte = 'f';
constexpr unsigned char kOneByteRow = 'I';
constexpr unsigned char kFourByteRow = 'F';
constexpr unsigned char kBegin = 'b';
constexpr unsigned char kBeginMuted = 'B';
constexpr unsigned char kEnd = 'e';
constexpr unsigned char kSendAll = 'a';
constexpr unsigned char kDebug = 'd';
constexpr unsigned char kEffectsCount = '#';
} // namespace VardexParamOpcode

// What the parser calls for each complete message.
class VardexParamHandler
{
public:
    virtual ~VardexParamHandler() = default;
    virtual void BeginTransaction() = 0;
    virtual void BeginMutedTransaction() = 0;
    virtual void EndTransaction() = 0;
    virtual void SendAllParams() = 0;
    virtual void SetOneByteParam(unsigned long id, unsigned char value) = 0;
    virtual void SetOneByteParamRow(unsigned long firstId, unsigned char count,
                                    unsigned char const* values) = 0;
    virtual void SetFourByteParam(unsigned long id, unsigned long value) = 0;
    virtual void SetFourByteParamRow(unsigned long firstId, unsigned char count,
                                     unsigned long const* values) = 0;
    virtual void DebugMsg(char const* text) = 0;
    virtual void SetEffectsCount(float count, unsigned char value) = 0;
};

// The incoming byte-stream parser: a state machine of 29 states that keeps its place across
// packets. A message that would not fit its 256-byte buffer (an "F" row of more than 64 words)
// or that carries nothing (a row count or text length of 0) is a parse error, as is any byte
// that is no opcode where a message begins.
class VardexParamMsgParser : public MsgParser
{
public:
    static constexpr int kBufferBytes = 256;
    // The longest rows it takes: a count is one byte, and four-byte rows must fit the buffer.
    static constexpr int kMaxOneByteRow = 255;
    static constexpr int kMaxFourByteRow = kBufferBytes / 4;

    explicit VardexParamMsgParser(VardexParamHandler* handler);

    bool Parse(unsigned char const* bytes, int count) override;
    void Reset() override;
    void ParseError() { Reset(); }

    int GetParseState() const { return fParseState; }

private:
    // Takes one byte; false on a parse error (already reset).
    bool Step(unsigned char byte);
    uint32_t BufferWord(int index) const;

    VardexParamHandler* fHandler;
    int fParseState = 0;
    uint32_t fIdentifier = 0xFFFFFFFF;
    unsigned char fBuffer[kBufferBytes];
    int fByteCounter = 0;
    uint8_t fRowCount = 0;
};

class VardexParamTransceiver : public FWMsgTransceiver
{
public:
    // Takes sole ownership of the parser (the caller's pointer is emptied).
    explicit VardexParamTransceiver(std::unique_ptr<MsgParser>& parser);

    // Queue one message while synchronised and answer its length; 0 and nothing queued
    // otherwise. A row of none queues nothing; a four-byte row longer than kMaxFourByteRow goes as
    // several rows, and the answer is their length together.
    virtual int Send1ByteParam(unsigned long id, unsigned char value);
    virtual int Send4ByteParam(unsigned long id, unsigned long value);
    virtual int Send1ByteParamRow(unsigned long firstId, unsigned char count, unsigned char const* values);
    virtual int Send4ByteParamRow(unsigned long firstId, unsigned char count, unsigned long const* values);
    virtual int SendBeginTransaction();
    virtual int SendBeginMutedTransaction();
    virtual int SendEndTransaction();
    // An empty text queues nothing.
    virtual int DebugMsg(char const* text);
    virtual int SendEffectsCount(float count, unsigned char value);

    static Msg Make1ByteParamMsg(unsigned long id, unsigned char value);
    static Msg Make4ByteParamMsg(unsigned long id, unsigned long value);
    static Msg Make1ByteParamRowMsg(unsigned long firstId, unsigned char count, unsigned char const* values);
    static Msg Make4ByteParamRowMsg(unsigned long firstId, unsigned char count, unsigned long const* values);
    static Msg MakeBeginTransactionMsg();
    static Msg MakeBeginMutedTransactionMsg();
    static Msg MakeEndTransactionMsg();
    // Texts longer than 255 bytes are cut to their first 255.
    static Msg MakeDebugMsg(char const* text);
    static Msg MakeEffectsCountMsg(float count, unsigned char value);

private:
    int Queue(Msg msg);
};
