// The OSC address space: the token vocabulary, identifiers to addresses and back, the splitting
// of received addresses and the reverse maps.
#include "OSCRig.h"

#include "osc/OSCParameters.h"

#include "usb/ParamIDText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace
{
// An identifier that does not convert fails the calling test but still yields its text, since
// EXPECT, unlike ASSERT, can be used in a function that returns a value. Identifiers with unknown
// parts must convert too: they come out with NOTFOUND in place of the token.
std::string Url(unsigned long id)
{
    UString url;
    EXPECT_TRUE(ConvertGlobalIDToOSCUrl(id, url));
    return S(url);
}

// The fields stand in the order of the initialisers in ReceivedAddressesResolve, so {true, 5, 0,
// 0, 26} means found, table 5, channel 0, page 0, parameter 26.
struct Lookup
{
    bool found;
    int table, channel, page, param;
};

Lookup Resolve(std::string const& address)
{
    // The numbers are returned for a failed lookup as well. They start at 0 here, so a -1 in an
    // expected row was written by the converter and shows how far it got.
    std::vector<UString> tokens;
    TokenizeOSCUrl(UString(address, UString::kOneByteEncoding), tokens);
    Lookup r{};
    r.found = ConvertOSCUrlToGlobalID(tokens, r.table, r.channel, r.page, r.param);
    return r;
}

// Copying into a sorted map with std::string keys lets a whole token map be compared with a
// literal, whatever order or key type OSCTokenMap uses.
std::map<std::string, int> Plain(OSCTokenMap const& map)
{
    std::map<std::string, int> out;
    for (auto const& [token, code] : map)
        out[S(token)] = code;
    return out;
}

// The reverse maps are globals that outlive a test, so with this fixture they are filled again
// before each test. That works because a second filling stores the same pairs, which
// ReverseMapsHoldTheAcceptedTokens checks.
class OSCAddressSpace : public ::testing::Test
{
protected:
    void SetUp() override { InitializeMaps(); }
};
} // namespace

TEST(OSCVocabulary, HoldsTheTokensOfTheAddressSpace)
{
    auto const& all = OSCParameters::Vocabulary();
    EXPECT_EQ(169u, all.size());
    std::set<std::string> names;
    std::map<std::string, std::string> tokens;
    for (auto const& t : all)
    {
        // Only the names have to be unique; two constants may share a token without failing here.
        EXPECT_TRUE(names.insert(t.name).second) << "declared twice: " << t.name;
        const std::string token = S(*t.token);
        tokens[t.name] = token;
        // The loop variable is unsigned because a plain char may be signed: a byte such as 0xE9
        // would then be negative and pass the limit of 128.
        for (unsigned char c : token)
            EXPECT_LT(c, 128) << t.name;
    }
    const std::map<std::string, std::string> expected = {
        {"kVardexOSCAPI", "1.0"},
        {"kVardexOSCAPIURL", "/VardexOSCAPI"},
        {"kTableHostOutput", "hsto"},
        {"kTableBusInput", "bin"},
        {"kPageRevSendReturn", "rsr"},
        {"kInputPrePost", "inpp"},
        {"kInputClip", "incl"},
        {"kPostFaderLevelMeterRms", "pflA"},
        {"kBusOutputName", "bonm"},
        {"kRevTimeMid", "tm"},
        {"kCompOutputLevelSt", "olS"},
        {"kFirstVisibleInputChannelStripOffset", "fvInCS+"},
        {"kFirstVisibleOutputChannelStripOffset", "fvOutCS+"},
        {"kFirstVisibleIOChannelStripOffset", "fvIOCS+"},
        {"kFirstVisibleEnabledBusOffset", "fvEB+"},
        {"kFirstVisibleDeviceInputChannelStripOffset", "fvDInCS+"},
        {"kFirstVisibleDeviceOutputChannelStripOffset", "fvDOutCS+"},
        {"kFirstVisibleDeviceIOChannelStripOffset", "fvDIOCS+"},
        {"kFirstVisibleDeviceEnabledBusOffset", "fvDEB+"},
    };
    // Indexing adds an empty string for a name the vocabulary lacks, so a missing constant is
    // reported as a wrong token. The count below stays meaningful because kInputLongName is not
    // among the names indexed here.
    for (auto const& [name, token] : expected)
        EXPECT_EQ(token, tokens[name]) << name;
    // The parameters without a short token are named by their constant's name, not a constant.
    EXPECT_EQ(0u, tokens.count("kInputLongName"));
}

TEST_F(OSCAddressSpace, IdentifiersConvertToAddresses)
{
    // An identifier holds one byte each for table, channel, page and parameter, from the top down:
    // 0x02030405 is table 2, channel 3, page 4, parameter 5 and gives /bin/3/4/bal. Tables 2, 5
    // and 6 write the page as a number, the others as a token that depends on the table: page 12
    // is rvs for inputs but rsr for outputs. An unknown page makes the parameter NOTFOUND too, as
    // in 0x01000D01.
    const struct
    {
        unsigned long id;
        const char* url;
    } cases[] = {
        {0x0500001A, "/tb/0/0/tben"},
        {0x02030405, "/bin/3/4/bal"},
        {0x01000101, "/in/0/eq/en"},
        {0x04000D02, "/out/0/mas/tbo"},
        {0x09000000, "/NOTFOUND/0/NOTFOUND/NOTFOUND"},
        {0x010C0008, "/in/12/in/kInputLongName"},
        {0x01000001, "/in/0/in/NOTFOUND"},
        {0x0100000E, "/in/0/in/NOTFOUND"},
        {0x01000D01, "/in/0/NOTFOUND/NOTFOUND"},
        {0x01000C03, "/in/0/rvs/rsp"},
        {0x04000C03, "/out/0/rsr/rsp"},
        {0x03020101, "/bus/2/rsr/rs"},
        {0x0400000A, "/out/0/out/mute"},
        {0x06000007, "/dev/0/0/kInputPrePost"},
        {0x06000006, "/dev/0/0/NOTFOUND"},
        {0x06000020, "/dev/0/0/kPerforceChangelist"},
        {0x0600001A, "/dev/0/0/NOTFOUND"},
        {0x05070716, "/tb/7/7/tbin"},
        {0x0700000F, "/rev/0/rva/wid"},
        {0x07000100, "/rev/0/NOTFOUND/NOTFOUND"},
        {0x08050001, "/hsti/5/hin/hia"},
        {0x03000009, "/bus/0/mix/kBusNameDefault"},
        {0x01000A0D, "/in/0/cmp/grl"},
        {0x01000A0B, "/in/0/cmp/NOTFOUND"},
        {0x04000805, "/out/0/lpf/t"},
        {0x00000000, "/NOTFOUND/0/NOTFOUND/NOTFOUND"},
        {0xFFFFFFFF, "/NOTFOUND/255/NOTFOUND/NOTFOUND"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.url, Url(c.id)) << std::hex << c.id;
    EXPECT_EQ("/a/b/c/d/e", S(ConvertPartsToOSCUrl(UString("a", UString::kOneByteEncoding),
                                                   UString("b", UString::kOneByteEncoding),
                                                   UString("c", UString::kOneByteEncoding),
                                                   UString("d", UString::kOneByteEncoding),
                                                   UString("e", UString::kOneByteEncoding))));
}

TEST_F(OSCAddressSpace, AcceptedAddressesRoundTripAndNothingElseResolves)
{
    // Every identifier (channel 0) either converts to an address that resolves to it, or to one
    // that does not resolve at all; none resolves to a different parameter.
    int resolved = 0;
    // The ranges run past the known values on purpose: tables 0 and 9 have no token. The 15 page
    // values are also the factor 15 in the expected total, because a numeric page is accepted
    // whatever its value.
    for (unsigned long table = 0; table <= 9; ++table)
        for (unsigned long page = 0; page <= 14; ++page)
            for (unsigned long param = 0; param <= 40; ++param)
            {
                const unsigned long id = table << 24 | page << 8 | param;
                const Lookup r = Resolve(Url(id));
                // Skipping is right for parameters that can be sent but not received. Alone it
                // would also let a converter that rejects everything pass, which the total at the
                // end prevents.
                if (!r.found)
                    continue;
                // The expected sum comes to 454: 20 + 165 + 9 + 3 + 6 + 90 + 30 for the first
                // groups, 2 * 56 for the strip sections that inputs and outputs share, and 3 + 15
                // + 1 for the rest. A token added to or taken from a reverse map changes it.
                ++resolved;
                // Pages of the cross-point, talkback and device tables are numbers, read as 0.
                const unsigned long expectPage = (table == 2 || table == 5 || table == 6) ? 0 : page;
                // A page or parameter of -1 sets all the higher bits once cast to unsigned long,
                // so it cannot pass for a match.
                EXPECT_EQ(table << 24 | expectPage << 8 | param, static_cast<unsigned long>(r.table) << 24 |
                                                                     static_cast<unsigned long>(r.page) << 8 |
                                                                     static_cast<unsigned long>(r.param))
                    << Url(id);
                EXPECT_EQ(0, r.channel);
            }
    // 20 input, 11 x 15 cross-point pages, 9 bus + 3 mix reverb, 6 output, 6 x 15 talkback,
    // 2 x 15 device, EQ, bands, dynamics, compressor, leveler, reverb send for inputs and
    // outputs, master, reverb, host input.
    EXPECT_EQ(20 + 11 * 15 + 9 + 3 + 6 + 6 * 15 + 2 * 15 + 2 * (1 + 7 * 5 + 1 + 11 + 5 + 3) + 3 + 15 + 1,
              resolved);
}

TEST_F(OSCAddressSpace, ReceivedAddressesResolve)
{
    // A failed lookup keeps what was found before the unknown token. An unknown table leaves all
    // four numbers at -1; /out/0/rvs/rs keeps table 4 but has no page; /tb/0/0/tbl lacks just the
    // parameter. Table tokens are matched with their case, so /IN fails, and a fifth token such as
    // "extra" is ignored.
    const struct
    {
        const char* address;
        Lookup expect;
    } cases[] = {
        {"/tb/0/0/tben", {true, 5, 0, 0, 26}},
        {"/bin/3/4/bal", {true, 2, 0, 0, 5}},
        {"/in/5/in/trm", {true, 1, 0, 0, 2}}, // the channel level is never read here
        {"/in/0/in/lprA", {true, 1, 0, 0, 27}},
        {"/in/0/in/kInputDefaultName", {false, 1, 0, 0, -1}},
        {"/in/0/in/kInputLongName", {true, 1, 0, 0, 8}},
        {"/bin/0/0/pfl", {true, 2, 0, 0, 10}},
        {"/bin/0/0/pflA", {true, 2, 0, 0, 11}},
        {"/out/0/rvs/rs", {false, 4, 0, -1, -1}},
        {"/in/0/rvs/rs", {true, 1, 0, 12, 1}},
        {"/out/0/rsr/rs", {true, 4, 0, 12, 1}},
        {"/bus/1/rsr/rr", {true, 3, 0, 1, 2}},
        {"/in/0/mas/mfe", {false, 1, 0, -1, -1}},
        {"/out/0/mas/mfe", {true, 4, 0, 13, 1}},
        {"/IN/0/in/trm", {false, -1, -1, -1, -1}},
        {"/hsto/0/0/x", {false, -1, -1, -1, -1}},
        {"/tb/0/0/tbl", {false, 5, 0, 0, -1}},
        {"/dev/0/0/actv", {true, 6, 0, 0, 2}},
        {"/dev/0/0/kSampleRate", {false, 6, 0, 0, -1}},
        {"/bus/0/mix/kBusNameDefault", {false, 3, 0, 0, -1}},
        {"/bus/0/mix/bonm", {true, 3, 0, 0, 10}},
        {"/out/0/out/kOutputLongName", {true, 4, 0, 0, 1}},
        {"/out/0/out/kOutputName", {false, 4, 0, 0, -1}},
        {"/rev/0/rva/time/extra", {true, 7, 0, 0, 3}},
        {"/hsti/2/hin/hia", {true, 8, 0, 0, 1}},
        {"/in/0/in", {false, 1, 0, 0, -1}},
        {"/VardexOSCAPI", {false, -1, -1, -1, -1}},
    };
    for (auto const& c : cases)
    {
        const Lookup r = Resolve(c.address);
        EXPECT_EQ(c.expect.found, r.found) << c.address;
        EXPECT_EQ(c.expect.table, r.table) << c.address;
        EXPECT_EQ(c.expect.channel, r.channel) << c.address;
        EXPECT_EQ(c.expect.page, r.page) << c.address;
        EXPECT_EQ(c.expect.param, r.param) << c.address;
    }
}

TEST_F(OSCAddressSpace, ReverseMapsHoldTheAcceptedTokens)
{
    // The extra parentheses around the map are needed: the preprocessor would otherwise split the
    // macro arguments at the commas inside the angle brackets and braces.
    EXPECT_EQ(
        (std::map<std::string, int>{
            {"bin", 2}, {"bus", 3}, {"dev", 6}, {"hsti", 8}, {"in", 1}, {"out", 4}, {"rev", 7}, {"tb", 5}}),
        Plain(kTableMap));
    // With two entries here, an address such as /dev/0/0/kInputPrePost, which 0x06000007 converts
    // to, is not accepted when received. The same two entries give the 2 x 15 device addresses of
    // the round trip.
    EXPECT_EQ((std::map<std::string, int>{{"actv", 2}, {"mon", 8}}), Plain(kDeviceItems));
    EXPECT_EQ((std::map<std::string, int>{
                  {"lbal", 25}, {"lben", 27}, {"lbin", 23}, {"tbal", 24}, {"tben", 26}, {"tbin", 22}}),
              Plain(kTalkbackItems));
    EXPECT_EQ((std::map<std::string, int>{
                  {"ba", 9}, {"fade", 11}, {"kOutputLongName", 1}, {"mute", 10}, {"ol", 12}, {"olA", 13}}),
              Plain(kOutputItems));
    // A token has a meaning only within its table: "ba" is 1 here but 9 among the output items, so
    // the maps cannot be merged.
    EXPECT_EQ((std::map<std::string, int>{{"ba", 1},
                                          {"blL", 4},
                                          {"blLA", 6},
                                          {"blR", 5},
                                          {"blRA", 7},
                                          {"bonm", 10},
                                          {"fade", 3},
                                          {"mute", 2},
                                          {"name", 8}}),
              Plain(kBusItems));
    // These maps are checked by size alone. The sizes agree with the factors of the round-trip
    // total: 11 cross-point items over 15 pages, 5 band items over 7 band pages.
    const struct
    {
        OSCTokenMap const* map;
        std::size_t size;
    } sizes[] = {
        {&kInputPageMap, 13},      {&kMixPageMap, 2},    {&kOutputPageMap, 14},   {&kReverbPageMap, 1},
        {&kHostInputPageMap, 1},   {&kInputItems, 20},   {&kBusInputItems, 11},   {&kEQItems, 1},
        {&kEQBandItems, 5},        {&kDynamicsItems, 1}, {&kCompItems, 11},       {&kLevelerItems, 5},
        {&kRevSendReturnItems, 3}, {&kMasterItems, 3},   {&kReverbAlgoItems, 15}, {&kHostInputItems, 1}};
    for (auto const& s : sizes)
        EXPECT_EQ(s.size, s.map->size());
    // If the placeholder were a key, the address of an unknown input parameter would resolve to a
    // real one.
    EXPECT_EQ(0u, kInputItems.count(UString("NOTFOUND", UString::kOneByteEncoding)));
    // Filling again stores the same pairs.
    const auto before = Plain(kInputItems);
    InitializeMaps();
    EXPECT_EQ(before, Plain(kInputItems));
}

TEST(OSCTokenize, SplitsIntoAtMostFiveTokens)
{
    // Runs of slashes count as one separator and empty pieces are dropped, so "in//0///fade/x/y"
    // has exactly five tokens. In "/a/b/c/d/e/f" the sixth, "f", is discarded. The return value
    // counts the tokens found, while the list is filled up to five entries with empty strings.
    const struct
    {
        const char* url;
        int count;
        std::vector<std::string> tokens;
    } cases[] = {
        {"in//0///fade/x/y", 5, {"in", "0", "fade", "x", "y"}},
        {"/a/b/c/d/e/f", 5, {"a", "b", "c", "d", "e"}},
        {"/tb/0/0/tben/", 4, {"tb", "0", "0", "tben", ""}},
        {"mixes", 1, {"mixes", "", "", "", ""}},
        {"", 0, {"", "", "", "", ""}},
        {"/", 0, {"", "", "", "", ""}},
        {"///", 0, {"", "", "", "", ""}},
    };
    for (auto const& c : cases)
    {
        std::vector<UString> tokens;
        EXPECT_EQ(c.count, TokenizeOSCUrl(UString(c.url, UString::kOneByteEncoding), tokens)) << c.url;
        // This has to stop the test when the list is short, because the loop below reads entries 0
        // to 4.
        ASSERT_EQ(5u, tokens.size());
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c.tokens[i], S(tokens[i])) << c.url << " token " << i;
    }
    // Code units above 127 become blanks; entries no token overwrites keep what they held.
    std::vector<UString> tokens(7, UString("old", UString::kOneByteEncoding));
    // The two code units appended here, 0x00E9 and 0x4E2D, give one blank each. The second token
    // is therefore two spaces, which still counts as a token and is not dropped like an empty
    // piece.
    UString url("/in/", UString::kOneByteEncoding);
    url.append(static_cast<unsigned short>(0x00E9));
    url.append(static_cast<unsigned short>(0x4E2D));
    EXPECT_EQ(2, TokenizeOSCUrl(url, tokens));
    // Two tokens were found, so entries 2 to 4 still hold "old". A caller that reuses a list has
    // to go by the returned count.
    EXPECT_EQ(
        (std::vector<std::string>{"in", "  ", "old", "old", "old"}),
        (std::vector<std::string>{S(tokens[0]), S(tokens[1]), S(tokens[2]), S(tokens[3]), S(tokens[4])}));
}

TEST_F(OSCAddressSpace, SelfCheckConvertsTalkbackEnableBothWays)
{
    // The text starts with the address that 0x0500001A converts to, followed by the identifier in
    // words.
    UString text;
    EXPECT_TRUE(UnitTest(&text));
    EXPECT_EQ("/tb/0/0/tben kTalkbackProperty 0 0 kTalkbackEnable", S(text));
}

// Every named parameter of channel 0 (and of page 0 of the tables whose page level is a number):
// its identifier text, its address, and whether a received address is accepted, against a
// reviewed listing.
TEST_F(OSCAddressSpace, ListingOfEveryNamedParameterMatchesTheReviewedOne)
{
    std::ostringstream listing;
    for (unsigned long table = 1; table <= 9; ++table)
        for (unsigned long page = 0; page <= 13; ++page)
        {
            // The page of these tables is just a number in the address, so further pages would
            // repeat the same parameters.
            if ((table == 2 || table == 5 || table == 6) && page != 0)
                continue;
            for (unsigned long param = 0; param <= 32; ++param)
            {
                const unsigned long id = table << 24 | page << 8 | param;
                const std::string text = PrintGlobalIDToUString(id).utf8_str();
                const std::string url = Url(id);
                // A row is dropped only when both texts lack the parameter. One that has a name
                // but no address token, or the reverse, stays in the listing.
                if (text.ends_with("NOTFOUND") && url.ends_with("NOTFOUND"))
                    continue;
                // The fixed parts and column widths add up to about 115 characters. A longer name
                // widens its column, and snprintf cuts the row at 159 characters, which would also
                // lose the line break. Changing a width changes each row of the golden file.
                char line[160];
                std::snprintf(line, sizeof line, "0x%08lx  %-58s %-34s %s\n", id, text.c_str(), url.c_str(),
                              Resolve(url).found ? "accepted" : "-");
                listing << line;
            }
        }
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    // Stopping here matters: the next line builds a std::string from the pointer, which must not
    // be null.
    ASSERT_NE(nullptr, source) << "ORVO_SOURCE_DIR names the source tree (set by the test runner)";
    const std::string path = std::string(source) + "/tests/Consoles/Vardex3/osc/address-space.golden";
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << "cannot read " << path;
    std::stringstream golden;
    golden << file.rdbuf();
    if (listing.str() != golden.str())
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before FAIL leaves the test. It is written to the working directory, not beside the
        // golden file.
        std::ofstream("address-space.actual") << listing.str();
        FAIL() << "differs from " << path << " (the whole listing is in address-space.actual)";
    }
}
