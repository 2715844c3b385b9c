// The parameter blob: its layout, the words the device models' Values give, loads (refused,
// checked and whole) and a round trip through the simulated interface's flash.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "NaprilTestUnits.h"
#include "model/ConsoleTrace.h"
#include "model/ParamID.h"
#include "model/Value.h"
#include "usb/DeviceNapril.h"
#include "usb/NaprilModel2.h"
#include "usb/NaprilSerializer.h"
#include "usb/ParamIDText.h"

using Napril::RegList;
using S = NaprilSerializer;

namespace
{
// The tests pass 15 for DeviceNapril and 21 for DeviceNaprilII.
DeviceInfo Info(DevType kind)
{
    DeviceInfo info;
    info.fDevType = kind;
    return info;
}

// Every parameter the link hears of, in order.
struct Client : S::CoreDeviceClient
{
    // Records the call and also appends the value's raw bits under the parameter's ID. A test can
    // thus tell from either list whether a load reached the link.
    void SetValueByParamIDFromSerializer(uint32_t id, float value, RegList& list) override
    {
        heard.emplace_back(id, value);
        list.Append(id, std::bit_cast<uint32_t>(value));
    }
    std::vector<std::pair<uint32_t, float>> heard;
};

// Uses a list's addresses as word indices, which works because the serializer numbers its words
// from 0. If an address occurs twice the later value stays, and at() throws for an address outside
// the blob.
S::Blob BlobOf(const RegList& l)
{
    S::Blob b;
    for (size_t i = 0; i < l.Size(); ++i)
        b.fWords.at(l.fAddresses[i]) = l.fValues[i];
    return b;
}

// Packs the four numbers into one ID, a byte each from the top: 1, 0, 0, 2 is 0x01000002. Callers
// use the result without a null check, so name only parameters that the model has.
Value* V(Device& d, uint32_t section, uint32_t a, uint32_t b, uint32_t p)
{
    return d.GetValueByNameSafe(MakeGlobalID(section, a, b, p));
}

class NaprilBlob : public ::testing::Test
{
protected:
    // A fatal assertion in SetUp keeps the test body from running, so no test goes on with an
    // incomplete map.
    void SetUp() override { ASSERT_EQ(S::GenerateBlobOffsetMap(fOffsets), 488); }
    S::BlobOffsetMap fOffsets;
};
} // namespace

namespace
{
// What one listing printed, with the console's trace on or off.
std::string Listed(bool trace, const std::function<void()>& listing)
{
    // The trace is set before the capture and switched off after it, so later tests start with it
    // off, whatever it was before.
    SetConsoleTrace(trace);
    ::testing::internal::CaptureStderr();
    listing();
    std::string text = ::testing::internal::GetCapturedStderr();
    SetConsoleTrace(false);
    return text;
}

// The lines of a listing that name the parameter with this GlobalID's bytes.
std::vector<std::string> LinesOf(const std::string& text, uint32_t id)
{
    char head[32];
    // Each byte is padded to two places, so 0x01000002 is searched for as "[ 1  0  0  2]". The
    // text must stand at the start of the line, which keeps a match inside a name from counting.
    std::snprintf(head, sizeof head, "[%2u %2u %2u %2u]", id >> 24, (id >> 16) & 0xFF, (id >> 8) & 0xFF,
                  id & 0xFF);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            lines.push_back(line);
    return lines;
}
} // namespace

// The three listings go to the console's trace: nothing while it is off; while it is on, what the
// map covers and, per parameter, where it lives and how the blob read back compares.
TEST_F(NaprilBlob, DiagnosticListingsPrintOnlyWhileTheTraceIsOn)
{
    DeviceNapril model(Info(15));
    const uint32_t trim = MakeGlobalID(1, 0, 0, 2);
    const uint32_t mute = MakeGlobalID(2, 0, 0, 2);
    V(model, 1, 0, 0, 2)->SetHardwareValue(12.0f, 0);
    RegList l;
    S::GenerateRegList(&model, l);
    S::Blob blob = BlobOf(l);
    V(model, 1, 0, 0, 2)->SetHardwareValue(6.0f, 0); // changed since the blob was written

    // Addresses 1 and 3 leave holes at 0 and 2. Both are reported, so the search for gaps begins
    // at 0 and not at the smallest address present.
    const S::RegAddrMap gaps = {{1, 5}, {3, 6}};
    const struct
    {
        const char* name;
        std::function<void()> listing;
    } cases[] = {
        {"analysis", [&] { S::AnalyzeRegAddrMap(gaps); }},
        {"offset map", [&] { S::PrintBlobOffsetMap(fOffsets, &model); }},
        {"verification", [&] { S::VerifyVardexParams(fOffsets, &model, blob); }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Listed(false, c.listing), "") << "the trace is off";
    }

    EXPECT_EQ(Listed(true, cases[0].listing), "NaprilSerializer::AnalyzeRegAddrMap() regAddrMap.size()=2\n"
                                              "minRegister=1 maxRegister=3\n"
                                              "  could not find address 0\n"
                                              "  could not find address 2\n");

    const std::string map = Listed(true, cases[1].listing);
    EXPECT_EQ(map.rfind("NaprilSerializer::PrintBlobOffsetMap()\n", 0), 0u);
    ASSERT_EQ(LinesOf(map, trim).size(), 1u);
    // The word index is followed by the bit, where -1 means that the parameter has the whole word
    // to itself.
    EXPECT_NE(LinesOf(map, trim)[0].find("] 00000003  -1 "), std::string::npos) << LinesOf(map, trim)[0];
    EXPECT_NE(LinesOf(map, trim)[0].find(PrintGlobalIDToUString(trim).utf8_str()), std::string::npos);
    ASSERT_EQ(LinesOf(map, mute).size(), 1u);
    // Mute is bit 1 of word 165. The index is printed in decimal; in hexadecimal it would end in
    // A5.
    EXPECT_NE(LinesOf(map, mute)[0].find("] 00000165   1 "), std::string::npos) << LinesOf(map, mute)[0];

    const std::string verified = Listed(true, cases[2].listing);
    EXPECT_EQ(verified.rfind("NaprilSerializer::VerifyVardexParams()\n", 0), 0u);
    ASSERT_EQ(LinesOf(verified, trim).size(), 1u);
    // The model's present 6.00 comes first, then the blob's 12.00 with its raw bits, 0x41400000.
    // XXX marks a parameter whose two values differ.
    EXPECT_NE(LinesOf(verified, trim)[0].find("6.00      12.00 (0x41400000) XXX"), std::string::npos)
        << LinesOf(verified, trim)[0];
    ASSERT_EQ(LinesOf(verified, mute).size(), 1u);
    EXPECT_NE(LinesOf(verified, mute)[0].find("(0x"), std::string::npos);
    EXPECT_EQ(LinesOf(verified, mute)[0].find("XXX"), std::string::npos) << "the same in both";
}

TEST_F(NaprilBlob, LayoutTellingRows)
{
    // A whole-word parameter has bit -1, and flags share one word per channel. Input 0's eight
    // flags fill bits 0 to 7 of word 42, and input 1 starts right after it at word 43. Moving a
    // row would make blobs already stored load into the wrong parameters.
    const struct Row
    {
        uint32_t id;
        uint32_t word;
        int32_t bit;
    } rows[] = {
        {.id = 0x01000002, .word = 3, .bit = -1},   {.id = 0x01000011, .word = 4, .bit = -1},
        {.id = 0x01000204, .word = 7, .bit = 0},    {.id = 0x01000A02, .word = 36, .bit = -1},
        {.id = 0x01000003, .word = 42, .bit = 0},   {.id = 0x01000015, .word = 42, .bit = 1},
        {.id = 0x01000006, .word = 42, .bit = 2},   {.id = 0x01000007, .word = 42, .bit = 3},
        {.id = 0x0100000F, .word = 42, .bit = 4},   {.id = 0x01000010, .word = 42, .bit = 5},
        {.id = 0x01000101, .word = 42, .bit = 6},   {.id = 0x01000901, .word = 42, .bit = 7},
        {.id = 0x01010002, .word = 43, .bit = -1},  {.id = 0x01010006, .word = 81, .bit = 0},
        {.id = 0x01010101, .word = 81, .bit = 1},   {.id = 0x01010901, .word = 81, .bit = 2},
        {.id = 0x02000003, .word = 161, .bit = -1}, {.id = 0x02000001, .word = 165, .bit = 0},
        {.id = 0x02000002, .word = 165, .bit = 1},  {.id = 0x02000007, .word = 165, .bit = 2},
        {.id = 0x03000003, .word = 185, .bit = -1}, {.id = 0x03000002, .word = 186, .bit = 0},
        {.id = 0x04000009, .word = 291, .bit = -1}, {.id = 0x04000D01, .word = 330, .bit = 0},
        {.id = 0x04000101, .word = 330, .bit = 1},  {.id = 0x04000901, .word = 330, .bit = 2},
        {.id = 0x0406000B, .word = 411, .bit = -1}, {.id = 0x08000001, .word = 413, .bit = -1},
        {.id = 0x06000008, .word = 417, .bit = -1}, {.id = 0x06000015, .word = 423, .bit = -1},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.id);
        // Checked first because at() throws on a missing key, which would end the test before the
        // remaining rows.
        ASSERT_EQ(fOffsets.count(r.id), 1u);
        EXPECT_EQ(fOffsets.at(r.id), (S::BlobOffset{r.word, r.bit}));
    }
    // Every word 3 to 423 is taken, nothing beyond; the blocks' sizes.
    std::map<uint32_t, int> perWord;
    // Counts the parameters in each word: one for a whole-word parameter, the number of flags for
    // a flag word.
    for (const auto& e : fOffsets)
        ++perWord[e.second.fWordIndex];
    EXPECT_EQ(perWord.begin()->first, 3u);
    EXPECT_EQ(perWord.rbegin()->first, 423u);
    // 423 - 3 + 1 = 421, so with the first and last word fixed above, this count proves that there
    // is no gap between them.
    EXPECT_EQ(perWord.size(), 421u);
    EXPECT_EQ(perWord[42], 8);
    EXPECT_EQ(perWord[81], 3);
    EXPECT_EQ(perWord[121], 6) << "input 2's flags";
    EXPECT_TRUE(S::IsValuePartOfABitField(0x02000002, fOffsets));
    EXPECT_FALSE(S::IsValuePartOfABitField(0x02000003, fOffsets));
    EXPECT_FALSE(S::IsValuePartOfABitField(0x01000005, fOffsets)) << "not in the map";
}

TEST_F(NaprilBlob, WholeBlobHeaderAndWords)
{
    DeviceNapril model(Info(15));
    V(model, 1, 0, 0, 2)->SetHardwareValue(12.0f, 0);
    V(model, 2, 0, 0, 2)->SetHardwareValue(1.0f, 0); // mute: bit 1 of word 165
    V(model, 2, 0, 0, 1)->SetHardwareValue(0.5f, 0); // solo at 0.5 is no solo
    RegList l;
    // 424 words are 3 of header and 421 of parameters. The header holds the version, the checksum
    // and the parameter word count, in that order.
    ASSERT_EQ(S::GenerateRegList(&model, l), 424);
    ASSERT_EQ(l.Size(), 424u);
    for (uint32_t i = 0; i < 424; ++i)
        ASSERT_EQ(l.fAddresses[i], i);
    EXPECT_EQ(l.fValues[0], 3u);
    EXPECT_EQ(l.fValues[2], 421u);
    EXPECT_EQ(l.fValues[3], std::bit_cast<uint32_t>(12.0f));
    // The mask keeps solo (bit 0) and mute (bit 1). Mute at 1.0 gives 2, and solo adds nothing
    // because a flag counts as set at exactly 1.0.
    EXPECT_EQ(l.fValues[165] & 3u, 2u);
    EXPECT_EQ(l.fValues[1], S::CalculateChecksum(fOffsets, &model));
    // Unsigned addition wraps at 32 bits, so the sum of many float bit patterns stays well
    // defined. The header is left out, as the checksum cannot include itself.
    uint32_t sum = 0;
    for (uint32_t i = 3; i < 424; ++i)
        sum += l.fValues[i];
    EXPECT_EQ(l.fValues[1], sum) << "the checksum adds every parameter word";
    EXPECT_EQ(S::CalculateChecksum(fOffsets, &model, BlobOf(l)), l.fValues[1]);
    S::RegAddrMap none;
    // Without a model there are no values to store, so the result is 0 and an empty map.
    EXPECT_EQ(S::GenerateRegAddrMap(fOffsets, nullptr, none), 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(NaprilBlob, RefusedLoadsTouchNoValue)
{
    DeviceNapril source(Info(15));
    V(source, 1, 0, 0, 2)->SetHardwareValue(30.0f, 0);
    RegList l;
    S::GenerateRegList(&source, l);
    const S::Blob good = BlobOf(l);

    // An all-zero blob has a matching checksum, since its words add up to 0, so the version check
    // is what refuses it. Changing the version leaves the checksum valid, because the header is
    // not summed.
    const struct Case
    {
        const char* name;
        std::function<void(S::Blob&)> damage;
        int result;
    } cases[] = {
        {.name = "all zeros", .damage = [](S::Blob& b) { b.Clear(); }, .result = S::kWrongVersion},
        {.name = "version 2", .damage = [](S::Blob& b) { b.fWords[0] = 2; }, .result = S::kWrongVersion},
        {.name = "wrong checksum",
         .damage = [](S::Blob& b) { b.fWords[1] += 1; },
         .result = S::kChecksumMismatch},
        {.name = "a word changed under the checksum",
         .damage = [](S::Blob& b) { b.fWords[3] = std::bit_cast<uint32_t>(20.0f); },
         .result = S::kChecksumMismatch},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceNapril target(Info(15));
        S::Blob b = good;
        c.damage(b);
        Client client;
        RegList out;
        // A refusal must come before the first value is set. The source's trim was 30, so a 0 in
        // the target, with no call to the client and an empty list, shows that nothing was
        // applied.
        EXPECT_EQ(S::Load(client, fOffsets, &target, b, out), c.result);
        EXPECT_EQ(V(target, 1, 0, 0, 2)->GetHardwareValue(), 0.0f);
        EXPECT_TRUE(client.heard.empty());
        EXPECT_TRUE(out.Empty());
    }
}

TEST_F(NaprilBlob, StoredWordsAreCheckedBeforeTheyReachAValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each row puts one stored value in place of a fresh model's own. A value that is not finite,
    // or is outside the range its parameter declares, is replaced by the default.
    const struct Case
    {
        const char* name;
        uint32_t id;
        float stored;
        float loaded; // what the Value and the link get
    } cases[] = {
        {.name = "a trim within its range", .id = 0x01000002, .stored = 24, .loaded = 24},
        {.name = "not a number: the default", .id = 0x01000002, .stored = nan, .loaded = 0},
        {.name = "infinite: the default", .id = 0x01000302, .stored = -inf, .loaded = 0},
        {.name = "the microphone trim beyond 51 dB: the default",
         .id = 0x01000002,
         .stored = 4e9f,
         .loaded = 0},
        {.name = "a line trim above 0 dB: the default", .id = 0x01020002, .stored = 6, .loaded = 0},
        {.name = "a pan of -1 (a Value without a declared range)",
         .id = 0x02000003,
         .stored = -1,
         .loaded = -1},
        {.name = "an output source number", .id = 0x04000009, .stored = 12, .loaded = 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceNapril model(Info(15));
        RegList l;
        S::GenerateRegList(&model, l);
        S::Blob b = BlobOf(l);
        const uint32_t word = fOffsets.at(c.id).fWordIndex;
        // Adds the difference between the new and the old word, so the checksum stays right; for a
        // trim going from 0 to 24 that is 0x41C00000. Otherwise Load would stop at the checksum
        // and the value check would not be reached. This line has to come first, as it reads the
        // old word.
        b.fWords[1] += std::bit_cast<uint32_t>(c.stored) - b.fWords[word];
        b.fWords[word] = std::bit_cast<uint32_t>(c.stored);
        Client client;
        RegList out;
        // A bad value does not refuse the load. It is replaced on its own and the rest of the blob
        // still loads.
        ASSERT_GT(S::Load(client, fOffsets, &model, b, out), 0);
        EXPECT_EQ(model.GetValueByNameSafe(c.id)->GetHardwareValue(), c.loaded);
        const auto heard = std::find_if(client.heard.begin(), client.heard.end(),
                                        [&](const auto& h) { return h.first == c.id; });
        ASSERT_NE(heard, client.heard.end());
        EXPECT_EQ(heard->second, c.loaded) << "the register maths gets the checked value too";
    }
}

TEST_F(NaprilBlob, FlagWordsRebuildFromAllTheirFlags)
{
    DeviceNapril model(Info(15));
    V(model, 1, 0, 0, 3)->SetHardwareValue(1.0f, 0);  // pad, bit 0
    V(model, 1, 0, 1, 1)->SetHardwareValue(1.0f, 0);  // EQ enable, bit 6
    V(model, 1, 0, 0, 21)->SetHardwareValue(0.5f, 0); // phantom at 0.5: not set
    S::RegAddrMap changed;
    // Asking for one flag rebuilds the whole word from the model, because writing a single bit
    // would lose its neighbours. Pad and EQ enable give 1 + 64 = 0x41, though the ID passed is
    // that of phantom power, which is not set.
    S::AppendChangesToRegAddrMap(0x01000015, fOffsets, &model, changed);
    EXPECT_EQ(changed, (S::RegAddrMap{{42, 0x41}}));
    V(model, 1, 0, 0, 21)->SetHardwareValue(1.0f, 0);
    S::AppendChangesToRegAddrMap(0x01000015, fOffsets, &model, changed);
    // Phantom adds bit 1, and 0x43 replaces the earlier entry for word 42 instead of adding a
    // second one.
    EXPECT_EQ(changed, (S::RegAddrMap{{42, 0x43}}));
    S::AppendChangesToRegAddrMap(0x01000002, fOffsets, &model, changed);
    EXPECT_EQ(changed.at(3), 0u);
    S::AppendChangesToRegAddrMap(0x01000099, fOffsets, &model, changed); // not in the blob
    // Words 3 and 42 remain; an ID that is not in the map adds nothing.
    EXPECT_EQ(changed.size(), 2u);
    RegList l;
    EXPECT_EQ(S::GenerateRegListFromRegAddrMap(changed, l), 2);
    // The list is in ascending address order, although word 42 was added before word 3.
    EXPECT_EQ(l.fAddresses, (std::vector<uint32_t>{3, 42}));
}

TEST_F(NaprilBlob, TheSecondModelKeepsItsFrontPanelOutOfTheBlob)
{
    DeviceNaprilII model(Info(21));
    V(model, 1, 1, 0, 2)->SetHardwareValue(20.0f, 0); // input 1's trim: front panel
    V(model, 1, 2, 0, 2)->SetHardwareValue(-6.0f, 0); // input 2's trim: in the blob
    V(model, 4, 0, 0, 11)->SetHardwareValue(0.5f, 0); // output 0's fader: front panel
    V(model, 4, 2, 0, 11)->SetHardwareValue(0.5f, 0); // output 2's fader: in the blob
    RegList l;
    S::GenerateRegList(&model, l);
    S::Blob b = BlobOf(l);
    // A parameter the model leaves out keeps its word in the layout but is written as 0, so both
    // models can share one offset map.
    EXPECT_EQ(b.fWords[fOffsets.at(0x01010002).fWordIndex], 0u);
    EXPECT_EQ(b.fWords[fOffsets.at(0x01020002).fWordIndex], std::bit_cast<uint32_t>(-6.0f));
    EXPECT_EQ(b.fWords[fOffsets.at(0x0400000B).fWordIndex], 0u);
    EXPECT_EQ(b.fWords[fOffsets.at(0x0402000B).fWordIndex], std::bit_cast<uint32_t>(0.5f));
    // A word the model leaves out is neither summed nor loaded.
    b.fWords[fOffsets.at(0x01010002).fWordIndex] = std::bit_cast<uint32_t>(40.0f);
    DeviceNaprilII target(Info(21));
    Client client;
    RegList out;
    // The checksum was not adjusted after the change to input 1's word, yet the load succeeds,
    // because Load skips such a word when it adds up the blob.
    ASSERT_GT(S::Load(client, fOffsets, &target, b, out), 0);
    EXPECT_EQ(V(target, 1, 1, 0, 2)->GetHardwareValue(), 0.0f);
    EXPECT_EQ(V(target, 1, 2, 0, 2)->GetHardwareValue(), -6.0f);
}

TEST_F(NaprilUnits, ParameterBlobRoundTripThroughTheInterfacesFlash)
{
    OpenOne("napril2");
    S::BlobOffsetMap offsets;
    S::GenerateBlobOffsetMap(offsets);
    // The defaults set below matter for the comparison at the end. A time of 0 would be stored,
    // found out of range by Load and replaced, and so come back different.
    DeviceNaprilII source(Info(21));
    // A console at its factory defaults (a new model's compressor times are 0, outside their range).
    for (const auto& entry : offsets)
        if (Value* v = source.GetValueByNameSafe(entry.first))
            v->SetHardwareValue(v->GetDefaultValue(), 0);
    // A mix of whole-word values and flags over several sections and channels, so that a shifted
    // word or a lost bit shows up by its ID.
    const struct Setting
    {
        uint32_t id;
        float value;
    } settings[] = {
        {.id = 0x01020002, .value = -12.5f}, {.id = 0x01000A02, .value = -20},
        {.id = 0x02010003, .value = 0.25f},  {.id = 0x02010002, .value = 1},
        {.id = 0x03030003, .value = 0.7f},   {.id = 0x04020009, .value = 13},
        {.id = 0x08010001, .value = 9},      {.id = 0x06000012, .value = 880},
        {.id = 0x01020007, .value = 0},
    };
    for (const Setting& s : settings)
    {
        ASSERT_NE(source.GetValueByNameSafe(s.id), nullptr) << s.id;
        source.GetValueByNameSafe(s.id)->SetHardwareValue(s.value, 0);
    }
    Napril2::NP2 np;
    RegList whole;
    S::GenerateRegList(&source, whole);
    np.WriteVardexParamsQuadlets(whole, fClient.get());
    // The restart comes between writing and reading, so the words read back must have survived in
    // flash and not just in the interface's working memory.
    Unit().PowerCycle();

    S::Blob blob;
    // Reads the full 424 words, header included, because Load needs the version and the checksum.
    np.ReadVardexParamsQuadlets(0, 424, blob.fWords.data(), fClient.get());
    DeviceNaprilII target(Info(21));
    Client client;
    RegList out;
    const int loaded = S::Load(client, offsets, &target, blob, out);
    // A lower limit and not the exact 488, because this model keeps its front panel parameters
    // out. The client must hear of each loaded parameter once.
    EXPECT_GT(loaded, 400);
    EXPECT_EQ(client.heard.size(), static_cast<size_t>(loaded));
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(target.GetValueByNameSafe(s.id)->GetHardwareValue(), s.value);
    }
    // Every parameter the blob carries came back as it was.
    for (const auto& [id, at] : offsets)
    {
        Value* a = source.GetValueByNameSafe(id);
        Value* b = target.GetValueByNameSafe(id);
        // Skips IDs that this model does not have and those it keeps on its front panel, whose
        // values were not stored.
        if (a == nullptr || !source.SerializerShouldLoadParameter(id))
            continue;
        // Whole words are compared bit for bit. For a flag the blob keeps a single bit, so the two
        // values need only agree on whether they are 1.0.
        if (at.fBitIndex == -1)
            EXPECT_EQ(a->GetAsUInt32(), b->GetAsUInt32()) << std::hex << id;
        else
            EXPECT_EQ(a->GetHardwareValue() == 1.0f, b->GetHardwareValue() == 1.0f) << std::hex << id;
    }
}
