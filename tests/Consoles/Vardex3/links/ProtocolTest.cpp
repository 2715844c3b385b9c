// The packet layer and the message parser: framing, the handshake, sequence rules, the message
// builders' bytes and the parser's state machine, with its bounds.
#include "ProtocolRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

TEST(Protocol, HeaderPacketsAndSequenceWrap)
{
    Endpoint<> e;
    // With nothing queued a packet is still sent: own state, sequence number, and two zeros that
    // bring it to 4 bytes.
    EXPECT_EQ((Bytes{0, 0, 0, 0}), e.Next());
    EXPECT_EQ((Bytes{0, 1, 0, 0}), e.Next());
    for (int i = 2; i < 256; ++i)
        e.Next();
    EXPECT_EQ((Bytes{0, 0, 0, 0}), e.Next()) << "the 257th packet carries sequence 0 again";
}

TEST(Protocol, TransitionTable)
{
    // Rows are the own state, columns the peer's. A side at 0 stays there while the peer still
    // claims 2, so both must restart together; a side at 2 falls back to 0 when the peer shows 0.
    const int expected[3][3] = {{1, 1, 0}, {1, 2, 2}, {0, 2, 2}};
    for (int own = 0; own < 3; ++own)
        for (int peer = 0; peer < 3; ++peer)
            EXPECT_EQ(expected[own][peer], FWMsgTransceiver::Transition(own, peer)) << own << "," << peer;
    // States outside the table, on either side, give 0 instead of an index.
    EXPECT_EQ(0, FWMsgTransceiver::Transition(2, 3));
    EXPECT_EQ(0, FWMsgTransceiver::Transition(-1, 0));
}

TEST(Protocol, HandshakeClearsTheQueueAndTheNextPacketSaysSynchronised)
{
    Endpoint<> e;
    EXPECT_TRUE(e.Take({0, 1, 0, 0}));
    EXPECT_EQ(1, e.tx->GetOwnState());
    // AddMsg queues in any state, unlike the Send operations, so this message is really waiting
    // when the step to 2 empties the queue.
    e.tx->AddMsg(VardexParamTransceiver::MakeBeginTransactionMsg());
    EXPECT_TRUE(e.Take({1, 2, 0, 0}));
    EXPECT_EQ(2, e.tx->GetOwnState());
    EXPECT_EQ(0u, e.tx->GetQueuedMsgCount());
    EXPECT_EQ(2, e.Next()[0]);
}

TEST(Protocol, MalformedPacketsDropASynchronisedSide)
{
    // Each case breaks one rule only. 5 bytes is no multiple of 4, while 252 and 256 are multiples
    // but longer than the 248 of a full packet. "1 after 2" needs its own check in the receiver,
    // since the transition table alone would keep a side at 2 when the peer shows 1.
    const struct
    {
        const char* name;
        Bytes packet;
    } cases[] = {
        {"empty", {}},
        {"5 bytes", Bytes(5, 0)},
        {"252 bytes", Bytes(252, 0)},
        {"256 bytes", Bytes(256, 0)},
        {"state byte 3", {3, 3, 0, 0}},
        {"state byte 255", {255, 3, 0, 0}},
        {"message bytes from a peer at 1", {1, 3, 'b', 0}},
        {"1 after 2", {1, 3, 0, 0}},
        {"sequence skips one", {2, 4, 0, 0}},
        {"no opcode", {2, 3, 0x78, 'b'}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Endpoint<> f;
        f.Synchronise();
        // Brings the recorded peer state to 2, without which "1 after 2" would test nothing, and
        // makes 4 the next sequence number expected.
        ASSERT_TRUE(f.Take({2, 3, 0, 0}));
        ASSERT_EQ(2, f.tx->GetPeerState());
        Bytes p = c.packet;
        // Gives the packet the expected number, so that it is refused for the reason in its name
        // and not for a gap. The size test spares the empty packet, which has no byte 1.
        if (p.size() >= 2 && std::string(c.name) != "sequence skips one")
            p[1] = 4;
        // After 3 the receiver expects 4, so 5 is the gap this case is about.
        if (std::string(c.name) == "sequence skips one")
            p[1] = 5;
        EXPECT_FALSE(f.Take(p));
        EXPECT_EQ(0, f.tx->GetOwnState());
    }
}

TEST(Protocol, StateByteAboveTwoNeverIndexesTheTable)
{
    for (int own = 0; own < 3; ++own)
    {
        SCOPED_TRACE(own);
        Endpoint<> e;
        if (own >= 1)
            e.Take({0, 1, 0, 0});
        if (own == 2)
            e.Take({1, 2, 0, 0});
        ASSERT_EQ(own, e.tx->GetOwnState());
        // The number own + 1 directly follows the last packet taken in each of the three states,
        // which leaves the state byte 7 as the only thing wrong.
        EXPECT_FALSE(e.Take({7, static_cast<unsigned char>(own + 1), 0, 0}));
        EXPECT_EQ(0, e.tx->GetOwnState());
    }
}

TEST(Protocol, SequenceGapAtOneIsIgnoredAndAtZeroIsNoError)
{
    Endpoint<> e;
    EXPECT_TRUE(e.Take({0, 9, 0, 0})); // at 0: accepted, judged by the table
    EXPECT_EQ(1, e.tx->GetOwnState());
    EXPECT_TRUE(e.Take({1, 20, 0, 0})); // at 1 with a gap from a peer not at 2: ignored
    EXPECT_EQ(1, e.tx->GetOwnState());
    // This counts as in sequence only because the ignored packet still left its number 20 behind
    // as the one to follow; otherwise 21 would be another gap and the state would stay at 1.
    EXPECT_TRUE(e.Take({1, 21, 0, 0}));
    EXPECT_EQ(2, e.tx->GetOwnState());
}

TEST(Protocol, GapAtOneBeforeASynchronisedPacketStartsOver)
{
    // The peer's first synchronised packet (sequence 3) was lost: taking packet 4 would parse
    // from the middle of its stream.
    Endpoint<> e;
    e.Take({0, 1, 0, 0});
    ASSERT_EQ(1, e.tx->GetOwnState());
    // Number 3 after 1 is a gap, as in the test above, but here the peer is already at 2 and may
    // have sent message bytes in the lost packet. So the receiver refuses it and returns to 0
    // instead of ignoring it.
    EXPECT_FALSE(e.Take({2, 3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(0, e.tx->GetOwnState());
    EXPECT_TRUE(e.handler.calls.empty());
}

TEST(Protocol, GapWhileSynchronisedDropsThePartialMessage)
{
    Endpoint<> e;
    e.Synchronise();
    // Padding adds three zeros, which the parser takes as part of the message: it then holds five
    // of the eight bytes that follow the opcode, and still waits for three.
    EXPECT_TRUE(e.TakeMessages({'f', 1, 2})); // incomplete "f"
    EXPECT_FALSE(e.Take({2, 9, 0, 0}));
    EXPECT_EQ(0, e.tx->GetOwnState());
    // Going back to 0 must also reset the parser, or the first bytes after the next handshake
    // would be read as the rest of the old "f".
    EXPECT_EQ(0, static_cast<VardexParamMsgParser*>(e.tx->GetParser())->GetParseState());
    // In sequence again: judged from state 0 (a peer at 2 leaves it at 0, bytes unread).
    EXPECT_TRUE(e.Take({2, 10, 'b', 0}));
    EXPECT_EQ(0, e.tx->GetOwnState());
    EXPECT_TRUE(e.handler.calls.empty());
}

TEST(Protocol, PacketFilling)
{
    // 300 message bytes: 246 in the first packet (248 long), 54 in the second (56 long: a
    // multiple of 4 needs no padding).
    Endpoint<> e;
    e.Synchronise();
    // 50 messages of 6 bytes each give the 300 bytes; each value equals its message's index, so a
    // byte in the second packet tells which message it belongs to.
    for (int i = 0; i < 50; ++i)
        e.tx->AddMsg(VardexParamTransceiver::Make1ByteParamMsg(0x01000000u + i, i));
    Bytes first = e.Next();
    Bytes second = e.Next();
    EXPECT_EQ(248u, first.size());
    EXPECT_EQ(56u, second.size());
    // The sequence number is 0 because Synchronise only received packets and this is the first one
    // sent. The id follows the value with its low byte first.
    EXPECT_EQ((Bytes{2, 0, 'i', 0, 0, 0, 0, 1}), Bytes(first.begin(), first.begin() + 8));
    // message 41 starts at byte 2 + 41*6 = 248: the first packet breaks message 40 at its end
    EXPECT_EQ('i', second[2]);
    // In an "i" message the value comes directly after the opcode, so this is the index of message
    // 41.
    EXPECT_EQ(41, second[3]);
    EXPECT_EQ((Bytes{2, 2, 0, 0}), e.Next());
    // Padding: a 7-byte stream makes a 12-byte packet ending in three zeros.
    e.tx->AddMsg(VardexParamTransceiver::Make1ByteParamMsg(0x01000003, 9));
    e.tx->AddMsg(VardexParamTransceiver::MakeEndTransactionMsg());
    // Header 2 plus stream 7 is 9, rounded up to 12.
    EXPECT_EQ((Bytes{2, 3, 'i', 9, 3, 0, 0, 1, 'e', 0, 0, 0}), e.Next());
}

TEST(Protocol, MessageSplitAcrossPacketsIsDeliveredOnceComplete)
{
    Endpoint<> sender, receiver;
    sender.Synchronise();
    receiver.Synchronise();
    // Takes the peer to state 2 with sequence 3, so that the two packets below can follow as 4 and
    // 5.
    receiver.Take({2, 3, 0, 0});
    receiver.peerSeq = 3;
    // 245 filler-free bytes, then an "f" whose first byte lands at byte 247.
    sender.tx->AddMsg(VardexParamTransceiver::MakeDebugMsg(std::string(243, 'x').c_str()));
    // The debug message takes 2 + 243 = 245 bytes and fills packet bytes 2 to 246, which leaves
    // room for the opcode of this one alone. Its other eight bytes go into the second packet.
    sender.tx->AddMsg(VardexParamTransceiver::Make4ByteParamMsg(0x02030401, 0x3F000000));
    Bytes a = sender.Next();
    ASSERT_EQ(248u, a.size());
    EXPECT_EQ('f', a[247]);
    Bytes b = sender.Next();
    // The sender numbered its packets 0 and 1; they are renumbered to follow the receiver's 3, or
    // they would be refused as gaps.
    a[1] = 4;
    b[1] = 5;
    EXPECT_TRUE(receiver.Take(a));
    // Only the debug text has arrived: the lone opcode at the end is kept in the parser until the
    // next packet.
    EXPECT_EQ(1u, receiver.handler.calls.size());
    EXPECT_TRUE(receiver.Take(b));
    ASSERT_EQ(2u, receiver.handler.calls.size());
    EXPECT_EQ("f 02030401 3F000000", receiver.handler.calls[1]);
}

TEST(Protocol, BuilderBytes)
{
    auto bytes = [](FWMsgTransceiver::Msg const& m)
    { return Bytes(m.bytes.get(), m.bytes.get() + m.length); };
    const unsigned char three[] = {1, 2, 3};
    const unsigned long words[] = {0x11223344, 0xAABBCCDD};
    // Only "i" puts the value before the id; the other messages with an id carry it ahead of their
    // values. Multi-byte numbers go low byte first, so id 01000302 becomes 02 03 00 01.
    EXPECT_EQ((Bytes{'i', 0x7F, 0x02, 0x03, 0x00, 0x01}),
              bytes(VardexParamTransceiver::Make1ByteParamMsg(0x01000302, 0x7F)));
    EXPECT_EQ((Bytes{'f', 0x01, 0x04, 0x03, 0x02, 0x00, 0x00, 0x00, 0x3F}),
              bytes(VardexParamTransceiver::Make4ByteParamMsg(0x02030401, 0x3F000000)));
    EXPECT_EQ((Bytes{'I', 3, 0, 2, 0, 1, 1, 2, 3}),
              bytes(VardexParamTransceiver::Make1ByteParamRowMsg(0x01000200, 3, three)));
    EXPECT_EQ((Bytes{'F', 2, 0, 2, 0, 3, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}),
              bytes(VardexParamTransceiver::Make4ByteParamRowMsg(0x03000200, 2, words)));
    EXPECT_EQ((Bytes{'b'}), bytes(VardexParamTransceiver::MakeBeginTransactionMsg()));
    EXPECT_EQ((Bytes{'B'}), bytes(VardexParamTransceiver::MakeBeginMutedTransactionMsg()));
    EXPECT_EQ((Bytes{'e'}), bytes(VardexParamTransceiver::MakeEndTransactionMsg()));
    EXPECT_EQ((Bytes{'d', 3, 'a', 'b', 'c'}), bytes(VardexParamTransceiver::MakeDebugMsg("abc")));
    // The text is cut to 255 characters, the most its one-byte length can state; opcode and length
    // make 257.
    EXPECT_EQ(257, VardexParamTransceiver::MakeDebugMsg(std::string(300, 'q').c_str()).length);
    EXPECT_EQ((Bytes{'#', 0x00, 0x00, 0x80, 0x3F, 0x05}),
              bytes(VardexParamTransceiver::MakeEffectsCountMsg(1.0f, 5)));
}

TEST(Protocol, SendOperationsQueueOnlyWhileSynchronised)
{
    Endpoint<> e;
    // The Send operations return the number of bytes queued, so 0 means that nothing was sent.
    EXPECT_EQ(0, e.tx->Send1ByteParam(1, 2));
    EXPECT_EQ(0, e.tx->SendBeginTransaction());
    EXPECT_EQ(0u, e.tx->GetQueuedMsgCount());
    e.Synchronise();
    EXPECT_EQ(6, e.tx->Send1ByteParam(1, 2));
    EXPECT_EQ(9, e.tx->Send4ByteParam(1, 2));
    EXPECT_EQ(0, e.tx->DebugMsg("")) << "an empty debug text is never queued";
    EXPECT_EQ(5, e.tx->DebugMsg("abc"));
    EXPECT_EQ(6, e.tx->SendEffectsCount(2.0f, 1));
    // Four messages, not five: the empty debug text left no entry.
    EXPECT_EQ(4u, e.tx->GetQueuedMsgCount());
}

// The row operations never queue a row the receiver refuses: a four-byte row longer than it takes
// goes as several, a row of none as nothing. The queued bytes are read by the real parser.
TEST(Protocol, RowOperationsStayWithinWhatTheParserTakes)
{
    struct Case
    {
        int width;
        int count;
        int rows; // the rows queued
    } const cases[] = {
        {.width = 1, .count = 0, .rows = 0},   {.width = 1, .count = 255, .rows = 1},
        {.width = 4, .count = 0, .rows = 0},   {.width = 4, .count = 64, .rows = 1},
        {.width = 4, .count = 65, .rows = 2},  {.width = 4, .count = 128, .rows = 2},
        {.width = 4, .count = 255, .rows = 4},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", count " + std::to_string(c.count));
        // Asserts end only this case.
        [&]
        {
            Endpoint<> e;
            e.Synchronise();
            std::vector<unsigned char> bytes(c.count);
            std::vector<unsigned long> words(c.count);
            // Distinct values make a lost, repeated or swapped element show up in the comparison.
            for (int k = 0; k < c.count; ++k)
                bytes[k] = static_cast<unsigned char>(k + 1), words[k] = 0x5A000000u + k;
            const int queued =
                c.width == 1
                    ? e.tx->Send1ByteParamRow(0x01000200, static_cast<unsigned char>(c.count), bytes.data())
                    : e.tx->Send4ByteParamRow(0x01000200, static_cast<unsigned char>(c.count), words.data());
            EXPECT_EQ(c.rows, static_cast<int>(e.tx->GetQueuedMsgCount()));
            // Every row costs 6 bytes besides its elements: opcode, count and four id bytes. 65
            // words go as two rows, 12 + 260 = 272 bytes.
            EXPECT_EQ(6 * c.rows + c.width * c.count, queued);

            RecordingHandler seen, want;
            VardexParamMsgParser parser(&seen);
            // The limit turns a queue that never empties into a failed check below instead of an
            // endless loop. The longest case, 255 words in four rows, is 1044 bytes and needs five
            // packets of 246.
            for (int packets = 0; packets < 20 && e.tx->GetQueuedMsgCount() > 0; ++packets)
            {
                const Bytes p = e.Next();
                // Skips state and sequence, which are not part of the stream. One parser reads all
                // the packets, because a row may run over from one into the next.
                ASSERT_TRUE(parser.Parse(p.data() + 2, static_cast<int>(p.size() - 2)));
            }
            EXPECT_EQ(0u, e.tx->GetQueuedMsgCount());
            for (int k = 0; k < c.count; ++k)
            {
                // Each further row starts at the id of its first element: 65 words are expected as
                // id 01000200 with n=64, then id 01000240 with n=1.
                if (c.width == 4 && k % VardexParamMsgParser::kMaxFourByteRow == 0)
                    want.Add("F %08lX n=%lu", 0x01000200ul + k,
                             std::min<unsigned long>(c.count - k, VardexParamMsgParser::kMaxFourByteRow));
                if (c.width == 1 && k == 0)
                    want.Add("I %08lX n=%lu", 0x01000200ul, c.count);
                if (c.width == 1)
                    want.Add(" %lu", bytes[k]);
                else
                    want.Add(" %08lX", words[k]);
            }
            EXPECT_EQ(want.calls, seen.calls);
        }();
    }
}

TEST(Protocol, ParserDeliversEachMessageKind)
{
    const struct
    {
        const char* name;
        Bytes msg;
        std::vector<std::string> calls;
    } cases[] = {
        {"i value before id", {'i', 0x7F, 0x02, 0x03, 0x00, 0x01}, {"i 01000302 127"}},
        {"f id before value", {'f', 0x01, 0x04, 0x03, 0x02, 0x00, 0x00, 0x00, 0x3F}, {"f 02030401 3F000000"}},
        {"I row", {'I', 2, 5, 3, 0, 1, 9, 8}, {"I 01000305 n=2", " 9", " 8"}},
        {"F row", {'F', 1, 0, 2, 0, 3, 1, 2, 3, 4}, {"F 03000200 n=1", " 04030201"}},
        {"d text", {'d', 3, 0x61, 0x62, 0x63}, {"d abc"}},
        {"# count", {0x23, 0x00, 0x00, 0x80, 0x3F, 0x05}, {"# 1000 5"}},
        {"transactions and a", {'b', 'B', 'e', 'a', 0, 0}, {"b", "B", "e", "a"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Endpoint<> e;
        e.Synchronise();
        // The packet's zero padding also reaches the parser, so the comparison below shows as well
        // that it adds no calls.
        EXPECT_TRUE(e.TakeMessages(c.msg));
        EXPECT_EQ(c.calls, e.handler.calls);
        EXPECT_EQ(2, e.tx->GetOwnState());
    }
}

TEST(Protocol, ParserRefusesWhatWouldOverrunItsBuffer)
{
    const struct
    {
        const char* name;
        Bytes msg;
    } cases[] = {
        {"I count 0", {'I', 0, 0, 0, 0, 1}},   {"F count 0", {'F', 0, 0, 0, 0, 3}},
        {"F count 65", {'F', 65, 0, 0, 0, 3}}, {"F count 255", {'F', 255, 0, 0, 0, 3}},
        {"d length 0", {'d', 0, 'x', 'y'}},    {"no opcode 0x78, rest unread", {0x78, 'b'}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Endpoint<> e;
        e.Synchronise();
        // One refused message makes the whole packet fail and costs the synchronisation. In the
        // last case the valid "b" after the bad opcode must not reach the handler either.
        EXPECT_FALSE(e.TakeMessages(c.msg));
        EXPECT_EQ(0, e.tx->GetOwnState());
        EXPECT_TRUE(e.handler.calls.empty());
    }
    // The largest that fit: an "F" of 64, an "I" of 255, a "d" of 255 bytes.
    RecordingHandler h;
    VardexParamMsgParser parser(&h);
    Bytes f{'F', 64, 0, 0, 0, 3};
    // Six bytes of opcode, count and id, then 64 words of 4 bytes. One word more is the count of
    // 65 refused above.
    f.resize(6 + 256, 7);
    Bytes i{'I', 255, 0, 0, 0, 1};
    i.resize(6 + 255, 1);
    Bytes d{'d', 255};
    d.resize(2 + 255, 'z');
    EXPECT_TRUE(parser.Parse(f.data(), static_cast<int>(f.size())));
    EXPECT_TRUE(parser.Parse(i.data(), static_cast<int>(i.size())));
    EXPECT_TRUE(parser.Parse(d.data(), static_cast<int>(d.size())));
    ASSERT_FALSE(h.calls.empty());
    // The three messages went through one parser, so the last text arriving whole also shows that
    // the two long rows before it left the parser ready for a new opcode.
    EXPECT_EQ("d " + std::string(255, 'z'), h.calls.back());
}

// Random bytes, random cuts and random packet headers through Receive: the sanitizers watch for
// any write outside the parser's buffer; the parser always ends in a state it can continue from.
TEST(Protocol, RandomisedReceiveStaysInBounds)
{
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(27);
    const Bytes opcodes{0, 'i', 'f', 'I', 'F', 'b', 'B', 'e', 'a', 'd', '#'};
    for (int round = 0; round < 2000; ++round)
    {
        Endpoint<> e;
        e.Synchronise();
        for (int n = 0; n < 20; ++n)
        {
            // About three packets in four carry state 2 and get as far as the parser; the others
            // have a random state byte, which mostly ends the synchronisation.
            Bytes packet{static_cast<unsigned char>(random() % 4 == 0 ? random() % 256 : 2),
                         static_cast<unsigned char>(++e.peerSeq)};
            // Lengths run from 0 to 255, so some exceed the 248 of a full packet, and now and then
            // one is no multiple of 4. A length below 2 leaves the bare two-byte header.
            const int length = static_cast<int>(random() % 64) * 4 + (random() % 8 == 0 ? random() % 4 : 0);
            while (static_cast<int>(packet.size()) < length)
            {
                // Half of the bytes are drawn from the opcodes, since evenly random ones would
                // seldom start a message and the parser would refuse most packets at once.
                packet.push_back(random() % 2 ? opcodes[random() % opcodes.size()]
                                              : static_cast<unsigned char>(random()));
            }
            e.Take(packet);
            // A dropped side is at 0, where the handshake can start again at once. It uses the
            // numbers 1 and 2, so the counter has to return to 2 or the next packet would be a
            // gap.
            if (e.tx->GetOwnState() != 2)
                e.Synchronise(), e.peerSeq = 2;
            ASSERT_GE(static_cast<VardexParamMsgParser*>(e.tx->GetParser())->GetParseState(), 0);
            ASSERT_LE(static_cast<VardexParamMsgParser*>(e.tx->GetParser())->GetParseState(), 28);
        }
    }
}
