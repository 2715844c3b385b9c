// The hardware preset command list: full and incremental writes as they reach the simulated
// interface, the models' filters and checksums, and the interface's replay after a power cycle.
#include <gtest/gtest.h>

#include <typeinfo>

#include "NaprilTestUnits.h"
#include "usb/NaprilModel1.h"
#include "usb/NaprilModel2.h"

using Napril::RegList;
using SimNapril::Transfer;

namespace
{
RegList Commands(uint32_t first, int count, uint32_t value = 7)
{
    RegList l;
    for (int i = 0; i < count; ++i)
        l.Append(0xF0000000 + first + static_cast<uint32_t>(i), value + static_cast<uint32_t>(i));
    return l;
}

// The CRC as a bitwise CRC-16 (polynomial 0x1021, start 0) over big-endian address and value.
uint16_t BitwiseCRC(const RegList& l)
{
    uint16_t crc = 0;
    auto byte = [&](uint8_t b)
    {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    };
    for (size_t i = 0; i < l.Size(); ++i)
        for (uint32_t q : {l.fAddresses[i], l.fValues[i]})
            for (int shift = 24; shift >= 0; shift -= 8)
                byte(static_cast<uint8_t>(q >> shift));
    return crc;
}

// Selector and address of every call, in order.
std::vector<std::pair<uint32_t, uint32_t>> Calls(const std::vector<Transfer>& log)
{
    std::vector<std::pair<uint32_t, uint32_t>> c;
    for (const Transfer& t : log)
        c.emplace_back(t.selector, t.address);
    return c;
}

class NaprilPreset : public NaprilUnits
{
protected:
    // The command area as the interface holds it, per its control word.
    RegList Held()
    {
        RegList l;
        const uint32_t n = (Unit().Peek(8) & 0xFFFF) / 8;
        for (uint32_t i = 0; i < n; ++i)
            l.Append(Unit().Peek(0x10000000 + 8 * i), Unit().Peek(0x10000004 + 8 * i));
        return l;
    }
};

struct Other : Napril::PresetState
{
};
} // namespace

TEST(NaprilPresetCRC, MatchesTheBitwiseCRCAndTheInterfacesOwn)
{
    EXPECT_EQ(Napril::CRC16(RegList()), 0u);
    const RegList cases[] = {Commands(0x10, 1, 0x12345678), Commands(0x3AF, 5), Commands(0, 693, 0xFFFFFFF0)};
    for (const RegList& l : cases)
    {
        SCOPED_TRACE(l.Size());
        std::vector<uint32_t> pairs;
        for (size_t i = 0; i < l.Size(); ++i)
            pairs.insert(pairs.end(), {l.fAddresses[i], l.fValues[i]});
        EXPECT_EQ(Napril::CRC16(l), BitwiseCRC(l));
        EXPECT_EQ(Napril::CRC16(l), SimNapril::PresetCRC(pairs));
    }
}

TEST_F(NaprilPreset, FullWriteLimitsAndFilters)
{
    const struct Case
    {
        const char* unit;
        std::unique_ptr<Napril::NP> model;
    } units[] = {{.unit = "napril1", .model = Napril::Napril1()},
                 {.unit = "napril2", .model = Napril::Napril2()}};
    for (const Case& u : units)
    {
        SCOPED_TRACE(u.unit);
        fUnits.clear();
        fClient.reset();
        OpenOne(u.unit);
        const bool crc = std::string(u.unit) == "napril2";

        // Unsorted, an address twice (the last value wins) and the standalone-mode quadlet.
        RegList in;
        in.Append(0xF0000020, 1);
        in.Append(0xB20, 1);
        in.Append(0xF0000010, 2);
        in.Append(0xF0000020, 3);
        auto state = u.model->WriteAllPresetCmds(in, fClient.get());
        ASSERT_TRUE(state);
        RegList want;
        if (!crc)
            want.Append(0xB20, 1); // the second model keeps control quadlets out
        want.Append(0xF0000010, 2);
        want.Append(0xF0000020, 3);
        EXPECT_EQ(Held(), want);
        EXPECT_EQ(Unit().Peek(8),
                  (crc ? Napril::CRC16(want) << 16 : 0u) | 8u * static_cast<uint32_t>(want.Size()));

        // 693 commands fill the area; the control word is cleared first and written last.
        Unit().ClearLog();
        state = u.model->WriteAllPresetCmds(Commands(0x100, 693), fClient.get());
        ASSERT_TRUE(state);
        const auto log = Log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(Calls(log).front(), std::make_pair(1u, 8u));
        EXPECT_EQ(log.front().data, std::vector<uint32_t>{0});
        EXPECT_EQ(Calls(log).back(), std::make_pair(1u, 8u));
        EXPECT_EQ(Unit().Peek(8) & 0xFFFF, 5544u);
        EXPECT_EQ(log.size(), 2u + (2 * 693 + 7) / 8) << "eight quadlets, four commands, a transfer";
        EXPECT_EQ(Held(), Commands(0x100, 693));
        if (crc)
        {
            EXPECT_EQ(Unit().PowerCycle(), 693u);
        }

        // 694 are refused: nothing sent, the interface keeps its preset.
        Unit().ClearLog();
        EXPECT_FALSE(u.model->WriteAllPresetCmds(Commands(0x100, 694), fClient.get()));
        EXPECT_TRUE(Log().empty());
        EXPECT_EQ(Held(), Commands(0x100, 693));
    }
}

TEST_F(NaprilPreset, DeltaWritesOnlyChangedValues)
{
    OpenOne("napril2");
    Napril2::NP2 model;
    auto state = model.WriteAllPresetCmds(Commands(0x100, 10), fClient.get());
    ASSERT_TRUE(state);

    const struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> changes;
        std::vector<std::pair<uint32_t, uint32_t>> calls;  // selector, address
        std::vector<std::pair<uint32_t, uint32_t>> held{}; // afterwards, register and value
    } cases[] = {
        {.name = "values as held: nothing at all",
         .changes = {{0xF0000101, 8}, {0xF0000100, 7}},
         .calls = {}},
        {.name = "two changes: control word, two single value writes, control word",
         .changes = {{0xF0000105, 50}, {0xF0000102, 20}, {0xF0000102, 21}},
         .calls = {{1, 8}, {1, 0x10000000 + 8 * 2 + 4}, {1, 0x10000000 + 8 * 5 + 4}, {1, 8}},
         .held = {{0xF0000102, 21}, {0xF0000105, 50}}},
        {.name = "a control quadlet is filtered before the walk", .changes = {{0xB20, 1}}, .calls = {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RegList changes;
        for (auto [a, v] : c.changes)
            changes.Append(a, v);
        Unit().ClearLog();
        model.WriteDeltaPresetCmds(*state, changes, fClient.get());
        EXPECT_EQ(Calls(Log()), c.calls);
        for (auto [a, v] : c.held)
        {
            const RegList held = Held();
            const auto at = std::find(held.fAddresses.begin(), held.fAddresses.end(), a);
            ASSERT_NE(at, held.fAddresses.end());
            EXPECT_EQ(held.fValues[static_cast<size_t>(at - held.fAddresses.begin())], v);
        }
        EXPECT_EQ(Unit().Peek(8), Napril::CRC16(Held()) << 16 | 80u)
            << "length unchanged, CRC of the new values";
    }
    // The interface replays exactly what the console holds.
    EXPECT_EQ(Unit().PowerCycle(), 10u);
    EXPECT_EQ(Unit().Peek(0xF0000102), 21u);

    // A new address rewrites the whole area with the union, ascending.
    RegList added;
    added.Append(0xF0000050, 99);
    added.Append(0xF0000101, 11);
    model.WriteDeltaPresetCmds(*state, added, fClient.get());
    RegList want;
    want.Append(0xF0000050, 99);
    RegList rest = Commands(0x100, 10);
    rest.fValues[1] = 11;
    rest.fValues[2] = 21;
    rest.fValues[5] = 50;
    want.Append(rest);
    EXPECT_EQ(Held(), want);

    Other other;
    EXPECT_THROW(model.WriteDeltaPresetCmds(other, added, fClient.get()), std::bad_cast);
}

TEST_F(NaprilPreset, ARefusedRewriteKeepsTheRecordOfWhatTheInterfaceHolds)
{
    OpenOne("napril1");
    Napril1::NP1 model;
    auto state = model.WriteAllPresetCmds(Commands(0x100, 690), fClient.get());
    ASSERT_TRUE(state);
    // Five new addresses would make 695 commands: refused, nothing sent.
    Unit().ClearLog();
    model.WriteDeltaPresetCmds(*state, Commands(0x800, 5), fClient.get());
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Held(), Commands(0x100, 690));
    // The next change of a known address is still a single value write, not a rewrite of the
    // change alone over the whole preset.
    RegList one;
    one.Append(0xF0000100, 1234);
    model.WriteDeltaPresetCmds(*state, one, fClient.get());
    RegList want = Commands(0x100, 690);
    want.fValues[0] = 1234;
    EXPECT_EQ(Held(), want);
    EXPECT_EQ(Log().size(), 3u);
}
