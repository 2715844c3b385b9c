// The coalescing transmitter: latest value per address, rows of consecutive indices, one-byte
// messages before four-byte ones, transactions framed once, and nothing lost around
// synchronisation.
#include "ProtocolRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
struct Buffered : Endpoint<BufferedVardexParamTransceiver>
{
    // The message bytes of the next packet (its header and padding stripped).
    Bytes Stream()
    {
        Bytes p = Next();
        return Bytes(p.begin() + 2, p.end());
    }
};

// The message bytes as a packet carries them: zeros pad the packet to a multiple of 4.
Bytes Pad(Bytes msg)
{
    while ((msg.size() + 2) % 4 != 0)
        msg.push_back(0);
    return msg;
}

constexpr uint32_t Row(uint32_t index)
{
    return 0x02060200u | index; // mixes table, page 6, row 2
}
} // namespace

TEST(BufferedTransmitter, LatestValueAndRows)
{
    const struct
    {
        const char* name;
        std::function<void(BufferedVardexParamTransceiver&)> changes;
        Bytes stream;
    } cases[] = {
        {"three changes of one address leave one f with the last value",
         [](auto& t)
         { t.Send4ByteParam(Row(1), 1), t.Send4ByteParam(Row(1), 2), t.Send4ByteParam(Row(1), 3); },
         {'f', 1, 2, 6, 2, 3, 0, 0, 0}},
        {"indices 0, 1, 2 and 4 leave an F of 3 then an f",
         [](auto& t)
         {
             for (uint32_t i : {4u, 2u, 0u, 1u})
                 t.Send4ByteParam(Row(i), 0x10 + i);
         },
         {'F', 3, 0, 2, 6, 2, 0x10, 0, 0, 0, 0x11, 0, 0, 0, 0x12, 0, 0, 0, 'f', 4, 2, 6, 2, 0x14, 0, 0, 0}},
        {"one-byte rows go before four-byte values at lower addresses",
         [](auto& t) {
             t.Send1ByteParam(0x01000004, 7), t.Send1ByteParam(0x01000003, 6),
                 t.Send4ByteParam(0x01000002, 9);
         },
         {'I', 2, 3, 0, 0, 1, 6, 7, 'f', 2, 0, 0, 1, 9, 0, 0, 0}},
        {"a run never crosses a row",
         [](auto& t) { t.Send1ByteParam(0x010001FF, 1), t.Send1ByteParam(0x01000200, 2); },
         {'i', 1, 0xFF, 1, 0, 1, 'i', 2, 0, 2, 0, 1}},
        {"rows through the row operation, count 0 does nothing",
         [](auto& t)
         {
             const unsigned long w[] = {5, 6};
             t.Send4ByteParamRow(Row(3), 2, w);
             t.Send4ByteParamRow(Row(9), 0, w);
         },
         {'F', 2, 3, 2, 6, 2, 5, 0, 0, 0, 6, 0, 0, 0}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Buffered b;
        b.Synchronise();
        c.changes(*b.tx);
        EXPECT_EQ(Pad(c.stream), b.Stream());
        EXPECT_EQ(Pad({}), b.Stream()) << "nothing is sent twice";
    }
}

TEST(BufferedTransmitter, Transactions)
{
    {
        SCOPED_TRACE("begin, two changes, end before one tick");
        Buffered b;
        b.Synchronise();
        b.tx->SendBeginTransaction();
        b.tx->Send1ByteParam(0x01000000, 1);
        b.tx->Send1ByteParam(0x01000005, 2);
        b.tx->SendEndTransaction();
        EXPECT_EQ(Pad({'b', 'i', 1, 0, 0, 0, 1, 'i', 2, 5, 0, 0, 1, 'e'}), b.Stream());
        EXPECT_EQ(0, b.tx->GetTransactionState());
    }
    {
        SCOPED_TRACE("nested: b at the first tick, the value at the next, e after the outer end");
        Buffered b;
        b.Synchronise();
        b.tx->SendBeginTransaction();
        b.tx->SendBeginTransaction();
        b.tx->Send1ByteParam(0x01000000, 1);
        b.tx->SendEndTransaction();
        EXPECT_EQ(Pad({'b'}), b.Stream());
        EXPECT_EQ(Pad({'i', 1, 0, 0, 0, 1}), b.Stream());
        b.tx->SendEndTransaction();
        EXPECT_EQ(Pad({'e'}), b.Stream());
    }
    {
        SCOPED_TRACE("end without begin");
        Buffered b;
        b.Synchronise();
        b.tx->SendEndTransaction();
        EXPECT_EQ(0, b.tx->GetNestingCount());
        EXPECT_EQ(Pad({}), b.Stream());
    }
    {
        SCOPED_TRACE("the muted mark is cleared when its e is queued");
        Buffered b;
        b.Synchronise();
        b.tx->SendBeginMutedTransaction();
        b.tx->SendEndTransaction();
        EXPECT_EQ(Pad({'B', 'e'}), b.Stream());
        EXPECT_FALSE(b.tx->GetMutedMark());
        b.tx->SendBeginTransaction();
        b.tx->SendEndTransaction();
        EXPECT_EQ(Pad({'b', 'e'}), b.Stream());
    }
}

TEST(BufferedTransmitter, NothingIsLostAroundSynchronisation)
{
    Buffered b;
    // Changes and a whole transaction while not synchronised: only headers go out, the values
    // wait in the maps.
    b.tx->SendBeginMutedTransaction();
    b.tx->Send1ByteParam(0x01000000, 1);
    b.tx->SendEndTransaction();
    EXPECT_EQ((Bytes{0, 0, 0, 0}), b.Next());
    b.tx->Send4ByteParam(Row(0), 2);
    EXPECT_EQ((Bytes{0, 1, 0, 0}), b.Next());
    EXPECT_EQ(0u, b.tx->GetQueuedMsgCount());
    b.Synchronise();
    EXPECT_EQ(Pad({'B', 'i', 1, 0, 0, 0, 1, 'f', 0, 2, 6, 2, 2, 0, 0, 0, 'e'}), b.Stream());

    // A resynchronisation (the peer restarted) sends every value again, the last ones known.
    b.tx->Send1ByteParam(0x01000000, 5);
    b.Take({0, 3, 0, 0});
    EXPECT_EQ(0, b.tx->GetOwnState());
    b.Take({0, 1, 0, 0});
    b.Take({1, 2, 0, 0});
    ASSERT_EQ(2, b.tx->GetOwnState());
    EXPECT_EQ(Pad({'i', 5, 0, 0, 0, 1, 'f', 0, 2, 6, 2, 2, 0, 0, 0}), b.Stream());

    // A transaction whose "b" was queued when the queue was cleared begins again.
    b.tx->SendBeginTransaction();
    b.tx->Send1ByteParam(0x01000001, 9);
    b.tx->AddMsg(VardexParamTransceiver::MakeDebugMsg(std::string(250, 'x').c_str()));
    (void)b.Next(); // "b" is queued behind the text
    b.Take({0, 3, 0, 0});
    b.Take({0, 1, 0, 0});
    b.Take({1, 2, 0, 0});
    b.tx->SendEndTransaction();
    EXPECT_EQ(Pad({'b', 'I', 2, 0, 0, 0, 1, 5, 9, 'f', 0, 2, 6, 2, 2, 0, 0, 0, 'e'}), b.Stream())
        << "every known value, framed again";
}

// Values already made into messages but still queued when the peer restarts are cleared with the
// queue at the resynchronisation; the re-send brings them to the peer all the same, so the
// interface ends with what the console shows.
TEST(BufferedTransmitter, ValuesQueuedWhenThePeerRestartsStillReachIt)
{
    Buffered b;
    b.Synchronise();
    constexpr int kValues = 60; // more single messages than one packet holds
    for (int k = 0; k < kValues; ++k)
        b.tx->Send1ByteParam(0x01000000u + 2u * uint32_t(k), uint8_t(k));
    const Bytes first = b.Stream();
    ASSERT_GT(b.tx->GetQueuedMsgCount(), 0u) << "the later values wait in the queue";
    b.Take({0, 3, 0, 0}); // the peer restarted
    b.Take({0, 1, 0, 0});
    b.Take({1, 2, 0, 0});
    ASSERT_EQ(2, b.tx->GetOwnState());
    Bytes after;
    for (int packets = 0; packets < 10; ++packets)
    {
        const Bytes more = b.Stream();
        if (more == Pad({}))
            break;
        after.insert(after.end(), more.begin(), more.end());
    }
    for (int k = 0; k < kValues; ++k)
    {
        const uint32_t id = 0x01000000u + 2u * uint32_t(k);
        const Bytes msg = {
            'i', uint8_t(k), uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
        EXPECT_NE(std::search(after.begin(), after.end(), msg.begin(), msg.end()), after.end())
            << "value " << k << " after the resynchronisation";
    }
}

TEST(BufferedTransmitter, SendAllRequestResendsEveryKnownValue)
{
    Buffered b;
    b.Synchronise();
    b.tx->Send1ByteParam(0x01000000, 1);
    b.tx->Send4ByteParam(Row(0), 2);
    b.Stream();
    EXPECT_EQ(Pad({}), b.Stream());
    b.tx->ResendAllParams();
    EXPECT_EQ(Pad({'i', 1, 0, 0, 0, 1, 'f', 0, 2, 6, 2, 2, 0, 0, 0}), b.Stream());
}

// A value the interface reported replaces the known one a full resend carries, only where the
// console has sent that address (the resend does not grow by what the interface reports), and a
// change still pending goes out as it is.
TEST(BufferedTransmitter, AReportedValueReplacesTheKnownOneAResendCarries)
{
    Buffered b;
    b.Synchronise();
    b.tx->Send1ByteParam(0x01000000, 1);
    b.tx->Send4ByteParam(Row(0), 2);
    b.Stream();
    b.tx->Heard1ByteParam(0x01000000, 7);
    b.tx->Heard4ByteParam(Row(0), 8);
    b.tx->Heard1ByteParam(0x01000005, 9); // never sent
    b.tx->ResendAllParams();
    EXPECT_EQ(Pad({'i', 7, 0, 0, 0, 1, 'f', 0, 2, 6, 2, 8, 0, 0, 0}), b.Stream());

    b.tx->Send1ByteParam(0x01000000, 3);
    b.tx->Heard1ByteParam(0x01000000, 4); // reported before the interface took the pending 3
    EXPECT_EQ(Pad({'i', 3, 0, 0, 0, 1}), b.Stream());
    b.tx->ResendAllParams();
    EXPECT_EQ(Pad({'i', 3, 0, 0, 0, 1, 'f', 0, 2, 6, 2, 8, 0, 0, 0}), b.Stream());
}
