// The console's transmitter against the simulated interface's end of the protocol, over a link
// that drops and reorders packets: both sides fall back and resynchronise, only whole messages
// are ever applied, and once the link is clean every value the console set reaches the
// interface with its last value.
#include "ProtocolRig.h"

#include "SimFXPeer/SimFXPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace
{
struct LoopbackLink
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
    LoopbackLink toPeer{&random}, toConsole{&random};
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
// Calls each value the recorded handler calls from `from` on applied, with its address (a row's
// elements from index 0 of its table, page and row, as the console applies them) and the call's
// text; moves `from` past them.
template <class F> void ForEachApplied(std::vector<std::string> const& calls, size_t& from, F apply)
{
    for (; from < calls.size(); ++from)
    {
        char kind = 0;
        unsigned long address = 0, value = 0;
        const std::string& call = calls[from];
        if (std::sscanf(call.c_str(), "%c %lX n=%lu", &kind, &address, &value) == 3 &&
            (kind == 'I' || kind == 'F'))
        {
            for (unsigned long e = 0; e < value && from + 1 < calls.size(); ++e)
            {
                const unsigned long v = std::strtoul(calls[++from].c_str(), nullptr, kind == 'I' ? 10 : 16);
                apply(uint32_t((address & 0xFFFFFF00ul) | e), uint32_t(v), call);
            }
        }
        else if ((kind == 'i' && std::sscanf(call.c_str(), "i %lX %lu", &address, &value) == 2) ||
                 (kind == 'f' && std::sscanf(call.c_str(), "f %lX %lX", &address, &value) == 2))
        {
            apply(uint32_t(address), uint32_t(value), call);
        }
    }
}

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
    std::map<uint32_t, std::set<uint32_t>> held; // every value either side set at an address
    std::map<uint32_t, uint8_t> peerLast;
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
                held[address].insert(v);
            }
            else
            {
                const auto v = static_cast<uint32_t>(loop.random());
                loop.console.tx->Send4ByteParam(address, v);
                consoleWords[address] = v;
                held[address].insert(v);
            }
        }
        if (loop.random() % 10 == 0)
        {
            const uint32_t address = 0x02020000u | (loop.random() % 8);
            const auto v = static_cast<uint8_t>(loop.random());
            loop.peer.ReportOneByte(address, v);
            held[address].insert(v);
            peerLast[address] = v;
        }
        loop.Tick();
    }
    // A clean link: the sides synchronise, the queue drains and the interface's report of its
    // memory is taken.
    loop.toPeer.dropPercent = loop.toConsole.dropPercent = 0;
    loop.toPeer.reorderPercent = loop.toConsole.reorderPercent = 0;
    int ticks = 0;
    while (ticks < 500 && !(loop.console.tx->GetOwnState() == 2 && loop.peer.IsSynchronised() &&
                            loop.console.tx->GetQueuedMsgCount() == 0 &&
                            loop.console.tx->GetPendingCount() == 0 && loop.peer.ReportSettled()))
    {
        loop.Tick(), ++ticks;
    }
    loop.Tick();
    ASSERT_LT(ticks, 500) << "the sides did not resynchronise and drain on a clean link";
    EXPECT_GT(loop.peer.GetCounts().rejectedPackets, 0u) << "the faults were exercised";
    EXPECT_EQ(0u, loop.peer.GetCounts().parseErrors) << "no cut message was ever misread";

    // Exactly the console's values (beside the peer's own), each with its last value.
    EXPECT_EQ(consoleBytes.size() + consoleWords.size() + peerLast.size(), loop.peer.Memory().size());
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
    // Everything the console applied is whole: a value one side set at that address (the
    // interface reports its own values, its memory after each synchronisation, and a console
    // value that crossed that report). It ends showing the interface's own values as the
    // interface holds them, also those whose reports a lost synchronisation dropped.
    EXPECT_FALSE(loop.console.handler.calls.empty());
    std::map<uint32_t, uint32_t> applied;
    auto apply = [&](uint32_t address, uint32_t value, std::string const& call)
    {
        EXPECT_TRUE(held[address].count(value)) << call << ": " << std::hex << address << " " << value;
        applied[address] = value;
    };
    size_t from = 0;
    ForEachApplied(loop.console.handler.calls, from, apply);
    for (auto const& [address, value] : peerLast)
    {
        ASSERT_TRUE(applied.count(address)) << std::hex << address;
        EXPECT_EQ(value, applied[address])
            << "the console shows what the interface holds at " << std::hex << address;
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

namespace
{
// The console as its user sees it: what it set and what it was told, the later winning.
struct Shown
{
    Loopback& loop;
    std::map<uint32_t, SimFXPeer::Entry> values;
    size_t heard = 0;

    void Set(uint32_t address, uint8_t size, uint32_t value)
    {
        if (size == 1)
            loop.console.tx->Send1ByteParam(address, static_cast<unsigned char>(value));
        else
            loop.console.tx->Send4ByteParam(address, value);
        values[address] = {size, value};
    }
    void Tick()
    {
        loop.Tick();
        ForEachApplied(loop.console.handler.calls, heard,
                       [&](uint32_t address, uint32_t value, std::string const&)
                       { values[address].value = value; });
    }
    // Ticks until both sides are in step, the console has nothing left to send and the interface's
    // report was taken; false when that never came.
    bool Settle()
    {
        for (int tick = 0; tick < 400; ++tick)
        {
            if (loop.console.tx->GetOwnState() == 2 && loop.peer.IsSynchronised() &&
                loop.peer.ReportSettled() && loop.console.tx->GetQueuedMsgCount() == 0 &&
                loop.console.tx->GetPendingCount() == 0)
                return true;
            Tick();
        }
        return false;
    }
};

// Rows of four-byte values over table 2 (pages 2-13, rows 0-3, indices 0-7) and a one-byte row:
// a report of several packets.
constexpr uint32_t Cell(uint32_t page, uint32_t row, uint32_t index)
{
    return 0x02000000u | page << 16 | row << 8 | index;
}
void LoadMemory(SimFXPeer& peer, uint32_t base)
{
    for (uint32_t page = 2; page < 14; ++page)
        for (uint32_t row = 0; row < 4; ++row)
            for (uint32_t index = 0; index < 8; ++index)
                peer.Load(Cell(page, row, index), {4, base + (page << 16 | row << 8 | index)});
    for (uint32_t index = 0; index < 8; ++index)
        peer.Load(Cell(1, 9, index), {1, (base + index) & 0xFF});
}
} // namespace

// The interface reports its memory once in step, so the console shows what the interface holds;
// after a restart of either, the console's values go out again and win where it has any, the
// interface's others are shown, and a control moved while the report is on its way ends the same
// on both sides.
TEST(Loopback, BothSidesEndAgreeingAfterARestart)
{
    struct Case
    {
        const char* what;
        bool consoleSetsFirst;  // the console set values before the restart
        bool interfaceRestarts; // else the console's side falls back and resynchronises
        bool moveDuringReport;  // a control moved, twice, while the report goes out
    };
    const Case cases[] = {
        {"a fresh console", false, false, false},
        {"the interface restarts with other values", true, true, false},
        {"the console resynchronises", true, false, false},
        {"a control moved while the report goes out", true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Loopback loop;
        Shown shown{loop};
        LoadMemory(loop.peer, 0x1000);
        ASSERT_TRUE(shown.Settle()) << "never in step";
        if (c.consoleSetsFirst)
        {
            shown.Set(Cell(2, 0, 0), 4, 0xAAAA);
            shown.Set(Cell(13, 3, 7), 4, 0xBBBB);
            shown.Set(Cell(1, 9, 3), 1, 0x77);
            shown.Set(Cell(20, 0, 0), 4, 0xCCCC); // one the interface had not held
            ASSERT_TRUE(shown.Settle());
            if (c.interfaceRestarts)
            {
                // A power cycle: the memory back to other values, the protocol from state 0.
                LoadMemory(loop.peer, 0x5000);
                loop.peer.Script(SimFXPeer::Fault::kRestart);
                for (int tick = 0; tick < 10 && loop.peer.IsSynchronised(); ++tick)
                    shown.Tick();
                ASSERT_FALSE(loop.peer.IsSynchronised()) << "the interface never restarted";
            }
            else
            {
                loop.console.tx->Receive(nullptr, 0); // the console's side falls back
            }
        }
        if (c.moveDuringReport)
        {
            // Until the report is on its way, then a control early in it and one late in it moved
            // twice, a tick apart.
            for (int tick = 0; tick < 100 && loop.peer.QueuedBytes() == 0; ++tick)
                shown.Tick();
            ASSERT_GT(loop.peer.QueuedBytes(), 0u) << "the report never began";
            shown.Set(Cell(2, 1, 0), 4, 0xD1);
            shown.Set(Cell(13, 2, 5), 4, 0xE1);
            shown.Tick();
            shown.Set(Cell(2, 1, 0), 4, 0xD2);
            shown.Set(Cell(13, 2, 5), 4, 0xE2);
        }
        ASSERT_TRUE(shown.Settle()) << "never settled";
        EXPECT_EQ(loop.peer.GetCounts().parseErrors, 0u);
        for (auto const& [address, entry] : loop.peer.Memory())
        {
            ASSERT_TRUE(shown.values.count(address)) << "the console never heard of " << std::hex << address;
            EXPECT_EQ(shown.values[address].value, entry.value) << "at " << std::hex << address;
        }
        EXPECT_EQ(shown.values.size(), loop.peer.Memory().size()) << "nothing the interface lacks";
        if (c.consoleSetsFirst)
        {
            SimFXPeer::Entry e;
            ASSERT_TRUE(loop.peer.Lookup(Cell(13, 3, 7), e));
            EXPECT_EQ(e.value, 0xBBBBu) << "the console's value wins";
            ASSERT_TRUE(loop.peer.Lookup(Cell(5, 1, 1), e));
            EXPECT_EQ(e.value, (c.interfaceRestarts ? 0x5000u : 0x1000u) + (5u << 16 | 1u << 8 | 1u))
                << "one the console never set is the interface's";
        }
    }
}
