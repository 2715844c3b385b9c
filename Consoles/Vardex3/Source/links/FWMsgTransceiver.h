#pragma once
// The packet layer of the parameter byte protocol. A packet is 4 to 248 bytes, a multiple of 4:
// the sender's synchronisation state (0 not synchronised, 1 synchronising, 2 synchronised), a
// sequence byte, then, only from a sender at 2, message bytes padded with zeros. Message bytes
// form one stream across packets; the parser keeps its place between packets.
#include <cstdint>
#include <deque>
#include <memory>

// The incoming message-byte parser.
class MsgParser
{
public:
    virtual ~MsgParser() = default;
    // False when a byte is no message (the parser has reset itself and read no further).
    virtual bool Parse(unsigned char const* bytes, int count) = 0;
    virtual void Reset() = 0;
};

class FWMsgTransceiver
{
public:
    static constexpr int kMinPacketBytes = 4;
    static constexpr int kMaxPacketBytes = 248;
    static constexpr int kPacketRoom = 256;
    static constexpr int kHeaderBytes = 2;
    enum State : int
    {
        kNotSynchronised = 0,
        kSynchronising = 1,
        kSynchronised = 2
    };

    // One outgoing message: its bytes and length. Once queued the queue owns the bytes.
    struct Msg
    {
        std::unique_ptr<unsigned char[]> bytes;
        int16_t length = 0;
    };

    // Takes sole ownership of the parser (the caller's pointer is emptied).
    explicit FWMsgTransceiver(std::unique_ptr<MsgParser>& parser);
    virtual ~FWMsgTransceiver();
    FWMsgTransceiver(FWMsgTransceiver const&) = delete;
    FWMsgTransceiver& operator=(FWMsgTransceiver const&) = delete;

    // Writes the next packet (room for kPacketRoom bytes) and its length; true when messages
    // remain queued after it.
    virtual bool Transmit(unsigned char* bytes, int& count);
    // Takes one incoming packet; false when it was rejected.
    virtual bool Receive(unsigned char const* bytes, int count);
    // Called every time this side reaches state 2 (after the queue has been cleared).
    virtual void AcheivedSync() {}
    // Called when the queue runs dry while a packet has room left.
    virtual void AddMoreMsgs(int /*freeBytes*/) {}

    void AddMsg(Msg msg);
    void ClearMsgs();
    // Resets the parser and drops this side to state 0.
    void ParseError();
    static int Transition(int own, int peer);

    int GetOwnState() const { return fOwnState; }
    int GetPeerState() const { return fPeerState; }
    size_t GetQueuedMsgCount() const { return fQueue.size(); }
    MsgParser* GetParser() const { return fParser.get(); }

private:
    std::unique_ptr<MsgParser> fParser;
    int fOwnState = kNotSynchronised;
    int fPeerState = kNotSynchronised;
    uint8_t fTransmitSequence = 0;
    uint8_t fReceiveSequence = 0;
    std::deque<Msg> fQueue;
    int fSendPosition = 0;
};
