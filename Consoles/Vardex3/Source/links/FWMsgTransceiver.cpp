/*
 * Runs the two-sided handshake and the message stream above it. Receive looks up the next own
 * state from the peer's state byte and Transmit sends that state back, so both sides climb from 0
 * to 2 by exchanging packets. Queued messages flow only at state 2. A malformed packet, or a
 * sequence gap at state 2, ends in ParseError, after which the handshake starts again.
 */
#include "links/FWMsgTransceiver.h"

namespace
{
// Next state by [own state][peer's state byte].
constexpr int kTransition[3][3] = {
    {1, 1, 0},
    {1, 2, 2},
    {0, 2, 2},
};
} // namespace

FWMsgTransceiver::FWMsgTransceiver(std::unique_ptr<MsgParser>& parser) : fParser(std::move(parser)) {}

FWMsgTransceiver::~FWMsgTransceiver()
{
    ClearMsgs();
}

int FWMsgTransceiver::Transition(int own, int peer)
{
    if (own < 0 || own > 2 || peer < 0 || peer > 2)
    {
        return kNotSynchronised;
    }
    return kTransition[own][peer];
}

bool FWMsgTransceiver::Transmit(unsigned char* bytes, int& count)
{
    bytes[0] = static_cast<unsigned char>(fOwnState);
    bytes[1] = fTransmitSequence++;
    if (fOwnState != kSynchronised)
    {
        bytes[2] = 0;
        bytes[3] = 0;
        count = kMinPacketBytes;
        return false;
    }
    int p = kHeaderBytes;
    while (p < kMaxPacketBytes)
    {
        // The hook gets a chance to refill the queue each time it runs dry; if it adds nothing,
        // the packet ends short.
        if (fQueue.empty())
        {
            AddMoreMsgs(kMaxPacketBytes - p);
            if (fQueue.empty())
            {
                break;
            }
        }
        Msg& msg = fQueue.front();
        if (fSendPosition < msg.length)
        {
            // The send position outlives the call, so a long message continues in the next packet:
            // 300 bytes go out as 246 and then 54.
            bytes[p++] = msg.bytes[fSendPosition++];
        }
        if (fSendPosition >= msg.length)
        {
            fQueue.pop_front();
            fSendPosition = 0;
        }
    }
    while (p % 4 != 0)
    {
        bytes[p++] = 0;
    }
    count = p;
    return !fQueue.empty();
}

bool FWMsgTransceiver::Receive(unsigned char const* bytes, int count)
{
    if (bytes == nullptr || count < kMinPacketBytes || count > kMaxPacketBytes || count % 4 != 0)
    {
        ParseError();
        return false;
    }
    const int s = bytes[0];
    const uint8_t q = bytes[1];
    ++fReceiveSequence;
    // At state 0 a gap only sets the new count, since no stream is running that could have lost
    // bytes.
    if (q != fReceiveSequence)
    {
        fReceiveSequence = q;
        if (fOwnState == kSynchronised)
        {
            ParseError();
            return false;
        }
        if (fOwnState == kSynchronising)
        {
            // A synchronised peer's packet after a gap: the start of its message stream was lost,
            // and taking this packet would begin parsing in the middle of a message.
            if (s == kSynchronised)
            {
                ParseError();
                return false;
            }
            return true;
        }
    }
    // A state the handshake does not know is malformed like any other bad packet.
    if (s > kSynchronised)
    {
        ParseError();
        return false;
    }
    if (s != kSynchronised && (count != kMinPacketBytes || bytes[2] != 0 || bytes[3] != 0))
    {
        ParseError();
        return false;
    }
    // The table would keep this side at 2 here, so a peer that was at 2 and has started over must
    // be caught before the lookup.
    if (fOwnState == kSynchronised && fPeerState == kSynchronised && s == kSynchronising)
    {
        ParseError();
        return false;
    }
    const int t = Transition(fOwnState, s);
    if (fOwnState != kSynchronised && t == kSynchronised)
    {
        // Clearing comes first so that messages queued by AcheivedSync survive.
        ClearMsgs();
        fOwnState = kSynchronised;
        fPeerState = s;
        AcheivedSync();
    }
    else
    {
        if (fOwnState != kNotSynchronised && t == kNotSynchronised && fParser)
        {
            fParser->Reset();
        }
        fOwnState = t;
        fPeerState = s;
    }
    if (fOwnState == kSynchronised && fPeerState == kSynchronised && fParser)
    {
        // The padding zeros reach the parser too, as the packet does not say where its messages
        // end.
        if (!fParser->Parse(bytes + kHeaderBytes, count - kHeaderBytes))
        {
            ParseError();
            return false;
        }
    }
    return true;
}

void FWMsgTransceiver::AddMsg(Msg msg)
{
    if (msg.bytes && msg.length > 0)
    {
        fQueue.push_back(std::move(msg));
    }
}

void FWMsgTransceiver::ClearMsgs()
{
    fQueue.clear();
    fSendPosition = 0;
}

void FWMsgTransceiver::ParseError()
{
    if (fParser)
    {
        fParser->Reset();
    }
    fOwnState = kNotSynchronised;
}
