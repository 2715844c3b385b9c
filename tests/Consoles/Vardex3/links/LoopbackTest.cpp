// The console's transmitter against the simulated interface's end of the protocol, over a link
// that drops and reorders packets: both sides fall back and resynchronise, only whole messages
// are ever applied, and once the link is clean every value the console set reaches the
// interface with its last value.
#include "ProtocolRig.h"

#include "SimFXPeer/SimFXPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace
{
struct Link
{
    std::mt19937* random;
    int dropPercent = 0;
    int reorderPercent = 0;
    Bytes held{};
    // What arrives this tick: the packet, a packet held back from before, both, or nothing.
    std::vector<Bytes> Pass(Bytes packet)
    {
        std::vector<Bytes> out;
        if (packet.empty() || static_cast<int>((*random)() % 100) < dropPercent)
        {
            packet.clear();
        }
        if (!packet.empty() && held.empty() && static_cast<int>((*random)() % 100) < reorderPercent)
        {
            held = std::move(packet);
            return out;
        }
        if (!packet.empty())
            out.push_back(std::move(packet));
        if (!held.empty())
            out.push_back(std::move(held)), held.clear();
        return out;
    }
};

struct Loopback
{
    Endpoint<BufferedVardexParamTransceiver> console;
    SimFXPeer peer;
    std::mt19937 random{1727};
    Link toPeer{&random}, toConsole{&random};
    // Also reads the message bytes of every synchronised packet the console sends, when set.
    MsgParser* observer = nullptr;
    int observerErrors = 0;

    void Tick()
    {
        for (Bytes const& p : toPeer.Pass(console.Next()))
        {
            if (observer && p.size() > 2 && p[0] == 2)
            {
                observerErrors += observer->Parse(p.data() + 2, static_cast<int>(p.size() - 2)) ? 0 : 1;
            }
            peer.Receive(p.data(), static_cast<int>(p.size()));
        }
        unsigned char room[SimFXProtocol::kRoom];
        int count = 0;
        peer.Transmit(room, count);
        for (Bytes const& p : toConsole.Pass(Bytes(room, room + count)))
        {
            console.Take(p);
        }
    }
};
// Every value the console's own parser delivered, and the longest row it took.
struct ValueHandler : RecordingHandler
{
    std::map<uint32_t, SimFXPeer::Entry> values;
    int longestOneByteRow = 0, longestFourByteRow = 0;

    void SetOneByteParam(unsigned long id, unsigned char v) override { values[uint32_t(id)] = {1, v}; }
    void SetFourByteParam(unsigned long id, unsigned long v) override
    {
        values[uint32_t(id)] = {4, uint32_t(v)};
    }
    void SetOneByteParamRow(unsigned long id, unsigned char n, unsigned char const* v) override
    {
        longestOneByteRow = std::max<int>(longestOneByteRow, n);
        for (int k = 0; k < n; ++k)
            values[uint32_t(id) + k] = {1, v[k]};
    }
    void SetFourByteParamRow(unsigned long id, unsigned char n, unsigned long const* v) override
    {
        longestFourByteRow = std::max<int>(longestFourByteRow, n);
        for (int k = 0; k < n; ++k)
            values[uint32_t(id) + k] = {4, uint32_t(v[k])};
    }
};
} // namespace

// Runs of consecutive indices at and around the longest rows the receiver takes (255 one-byte
// values, 64 four-byte ones), up to a whole row of 256: every value arrives, at the console's own
// parser and at the simulated interface, and no row is refused.
TEST(Loopback, RunsAtAndAroundTheReceiversRowLimitsArriveWhole)
{
    struct Case
    {
        int width;
        uint32_t first; // the index the run starts at
        int length;
    } const cases[] = {
        {.width = 1, .first = 0, .length = 2},     {.width = 1, .first = 0, .length = 254},
        {.width = 1, .first = 0, .length = 255},   {.width = 1, .first = 1, .length = 255},
        {.width = 1, .first = 0, .length = 256},   {.width = 4, .first = 0, .length = 63},
        {.width = 4, .first = 0, .length = 64},    {.width = 4, .first = 0, .length = 65},
        {.width = 4, .first = 100, .length = 129}, {.width = 4, .first = 0, .length = 192},
        {.width = 4, .first = 0, .length = 256},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.length) + " from index " +
                     std::to_string(c.first));
        // Asserts end only this case.
        [&]
        {
            Loopback loop;
            ValueHandler seen;
            VardexParamMsgParser parser(&seen);
            loop.observer = &parser;
            int ticks = 0;
            while (ticks < 50 && !(loop.console.tx->GetOwnState() == 2 && loop.peer.IsSynchronised()))
                loop.Tick(), ++ticks;
            ASSERT_LT(ticks, 50) << "the sides did not synchronise";

            const uint32_t row = 0x01020300u;
            std::map<uint32_t, SimFXPeer::Entry> sent;
            for (int k = 0; k < c.length; ++k)
            {
                const uint32_t address = row | (c.first + uint32_t(k));
                const uint32_t value = c.width == 1 ? uint32_t(k * 7 + 1) & 0xFF : 0xA5000000u | uint32_t(k);
                if (c.width == 1)
                    loop.console.tx->Send1ByteParam(address, uint8_t(value));
                else
                    loop.console.tx->Send4ByteParam(address, value);
                sent[address] = {uint8_t(c.width), value};
            }
            ticks = 0;
            while (ticks < 100 &&
                   !(loop.console.tx->GetQueuedMsgCount() == 0 && loop.console.tx->GetPendingCount() == 0))
                loop.Tick(), ++ticks;
            loop.Tick();
            ASSERT_LT(ticks, 100) << "the console's queue did not drain";

            EXPECT_EQ(0, loop.observerErrors) << "rows the console's parser refused";
            EXPECT_EQ(0u, loop.peer.GetCounts().parseErrors);
            EXPECT_EQ(0u, loop.peer.GetCounts().rejectedPackets);
            EXPECT_EQ(2, loop.console.tx->GetOwnState()) << "the link stayed synchronised";
            EXPECT_LE(seen.longestOneByteRow, VardexParamMsgParser::kMaxOneByteRow);
            EXPECT_LE(seen.longestFourByteRow, VardexParamMsgParser::kMaxFourByteRow);
            EXPECT_EQ(sent.size(), seen.values.size()) << "values the console's parser read";
            EXPECT_EQ(sent.size(), loop.peer.Memory().size()) << "values the interface holds";
            for (auto const& [address, entry] : sent)
            {
                SimFXPeer::Entry atPeer;
                ASSERT_TRUE(loop.peer.Lookup(address, atPeer)) << std::hex << address;
                EXPECT_EQ(entry.size, atPeer.size);
                EXPECT_EQ(entry.value, atPeer.value) << std::hex << address;
                ASSERT_TRUE(seen.values.count(address)) << std::hex << address;
                EXPECT_EQ(entry.size, seen.values[address].size);
                EXPECT_EQ(entry.value, seen.values[address].value) << std::hex << address;
            }
        }();
    }
}

TEST(Loopback, DropsAndReordersResynchroniseAndDeliverOnlyWholeMessages)
{
    Loopback loop;
    loop.toPeer.dropPercent = loop.toConsole.dropPercent = 5;
    loop.toPeer.reorderPercent = loop.toConsole.reorderPercent = 5;
    std::map<uint32_t, uint8_t> consoleBytes;
    std::map<uint32_t, uint32_t> consoleWords;
    std::set<std::string> peerReports;
    std::set<uint32_t> peerAddresses;
    for (int tick = 0; tick < 3000; ++tick)
    {
        for (int n = static_cast<int>(loop.random() % 40); n > 0; --n)
        {
            // One-byte parameters on even rows, four-byte ones on odd rows.
            const bool oneByte = loop.random() % 2 != 0;
            const uint32_t row = (loop.random() % 7) * 2 + (oneByte ? 0 : 1);
            const uint32_t address = 0x01000000u | (loop.random() % 13) << 16 | row << 8 | loop.random() % 28;
            if (oneByte)
            {
                const auto v = static_cast<uint8_t>(loop.random());
                loop.console.tx->Send1ByteParam(address, v);
                consoleBytes[address] = v;
            }
            else
            {
                const auto v = static_cast<uint32_t>(loop.random());
                loop.console.tx->Send4ByteParam(address, v);
                consoleWords[address] = v;
            }
        }
        if (loop.random() % 10 == 0)
        {
            const uint32_t address = 0x02020000u | (loop.random() % 8);
            const auto v = static_cast<uint8_t>(loop.random());
            loop.peer.ReportOneByte(address, v);
            peerAddresses.insert(address);
            char text[64];
            std::snprintf(text, sizeof text, "i %08X %u", address, v);
            peerReports.insert(text);
        }
        loop.Tick();
    }
    // A clean link: the sides synchronise and the queue drains.
    loop.toPeer.dropPercent = loop.toConsole.dropPercent = 0;
    loop.toPeer.reorderPercent = loop.toConsole.reorderPercent = 0;
    int ticks = 0;
    while (ticks < 500 &&
           !(loop.console.tx->GetOwnState() == 2 && loop.peer.IsSynchronised() &&
             loop.console.tx->GetQueuedMsgCount() == 0 && loop.console.tx->GetPendingCount() == 0))
    {
        loop.Tick(), ++ticks;
    }
    loop.Tick();
    ASSERT_LT(ticks, 500) << "the sides did not resynchronise and drain on a clean link";
    EXPECT_GT(loop.peer.GetCounts().rejectedPackets, 0u) << "the faults were exercised";
    EXPECT_EQ(0u, loop.peer.GetCounts().parseErrors) << "no cut message was ever misread";

    // Exactly the console's values (beside the peer's own), each with its last value.
    EXPECT_EQ(consoleBytes.size() + consoleWords.size() + peerAddresses.size(), loop.peer.Memory().size());
    for (auto const& [address, value] : consoleBytes)
    {
        SimFXPeer::Entry e;
        ASSERT_TRUE(loop.peer.Lookup(address, e)) << std::hex << address;
        EXPECT_EQ(1, e.size);
        EXPECT_EQ(value, e.value) << std::hex << address;
    }
    for (auto const& [address, value] : consoleWords)
    {
        SimFXPeer::Entry e;
        ASSERT_TRUE(loop.peer.Lookup(address, e)) << std::hex << address;
        EXPECT_EQ(4, e.size);
        EXPECT_EQ(value, e.value) << std::hex << address;
    }
    // Everything the console applied is something the peer reported, whole.
    EXPECT_FALSE(loop.console.handler.calls.empty());
    for (std::string const& call : loop.console.handler.calls)
    {
        EXPECT_TRUE(peerReports.count(call)) << call;
    }
}

TEST(Loopback, ScriptedFaultsEachEndInResynchronisation)
{
    using F = SimFXPeer::Fault;
    for (F fault : {F::kDrop, F::kSkipSequence, F::kBadState, F::kBadLength, F::kRestart, F::kBadOpcode})
    {
        SCOPED_TRACE(static_cast<int>(fault));
        Loopback loop;
        for (int i = 0; i < 4; ++i)
            loop.Tick();
        ASSERT_EQ(2, loop.console.tx->GetOwnState());
        loop.console.tx->Send1ByteParam(0x01000001, 3);
        loop.peer.Script(fault);
        loop.Tick();
        loop.Tick();
        int ticks = 0;
        while (ticks < 20 && !(loop.console.tx->GetOwnState() == 2 && loop.peer.IsSynchronised()))
            loop.Tick(), ++ticks;
        loop.Tick();
        loop.Tick();
        EXPECT_LT(ticks, 20);
        SimFXPeer::Entry e;
        ASSERT_TRUE(loop.peer.Lookup(0x01000001, e));
        EXPECT_EQ(3u, e.value);
    }
}
