// The two models' register maps: every address table against a second copy typed from the
// hardware's register list in another form, and the model-specific operations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "NaprilTestModel.h"
#include "NaprilTestUnits.h"
#include "usb/NaprilModel1.h"
#include "usb/NaprilModel2.h"

using Napril::RegList;

namespace
{

// Turns an offset from the register list into a DSP address, so D(0x0C5) is 0xF00000C5. Control
// registers such as 0xC20 are written without it.
constexpr uint32_t D(uint32_t n)
{
    return 0xF0000000 + n;
}

// One EQ channel block as the register list names it.
struct Block
{
    // The fields stand in the order of the table's words: 2 pass filters, 4 low, 4 high and three
    // bands of 3, which makes 19. ExpectBlock relies on that order.
    uint32_t lowPass, highPass;
    uint32_t low[4], high[4];
    uint32_t band2[3], band3[3], band4[3];
};

// The expected addresses of one model beside a reference to the table under test. The numbers are
// offsets for D(), except guitarTrim, which is compared as it stands.
struct Map
{
    const char* model;
    const Napril::CommonAddresses& table;
    uint32_t micRamp, micGain, guitarTrim, guitarPhase, lineMatrix;
    uint32_t inputEQEnable[4];
    Block inputs[4]; // pair 0 left, right, pair 1 left, right
    uint32_t sine, white, pink;
    uint32_t outputEQEnable[3];
    Block outputs[6];
    uint32_t volumes, meterConfig;
};

// Flattens b into the table's word order and compares it from index first on. The list numbers
// registers by filter section while the table groups them by band: in the first model's first
// input block, word 2 is 0xE9 and word 6 is 0xEA, its direct neighbour in the hardware.
void ExpectBlock(const Napril::CommonAddresses& t, int first, const Block& b)
{
    std::vector<uint32_t> want = {b.lowPass, b.highPass};
    // low fills words 2 to 5 and high words 6 to 9, so swapping the two would be seen as eight
    // wrong words.
    for (const uint32_t* part : {b.low, b.high})
        want.insert(want.end(), part, part + 4);
    // The three bands follow as words 10 to 12, 13 to 15 and 16 to 18.
    for (const uint32_t* part : {b.band2, b.band3, b.band4})
        want.insert(want.end(), part, part + 3);
    for (int w = 0; w < 19; ++w)
    {
        SCOPED_TRACE("block word " + std::to_string(w));
        EXPECT_EQ(t[first + w], D(want[static_cast<size_t>(w)]));
    }
}
} // namespace

TEST(NaprilRegisterMaps, CommonTablesMatchTheRegisterList)
{
    // The offsets are spelled out because no fixed step yields them. In the second model the first
    // input block has high words at 0x190, 0x195 and 0x19A but the fourth at 0x05E, and the
    // right-hand block of a pair may start below the left one, as 0x3A4 does against 0x3BE.
    const Map maps[] = {
        {.model = "first",
         .table = Napril1::s_addrs,
         .micRamp = 0x0C5,
         .micGain = 0x0C6,
         .guitarTrim = 0xC20,
         .guitarPhase = 0x0C7,
         .lineMatrix = 0x00C,
         .inputEQEnable = {0x005, 0x004, 0x003, 0x002},
         .inputs = {{0xCB,
                     0xD7,
                     {0xE9, 0xEE, 0xF3, 0xE1},
                     {0xEA, 0xEF, 0xF4, 0xE5},
                     {0xEB, 0xF0, 0xF5},
                     {0xEC, 0xF1, 0xF6},
                     {0xED, 0xF2, 0xF7}},
                    {0x11D,
                     0x129,
                     {0x13B, 0x140, 0x145, 0x133},
                     {0x13C, 0x141, 0x146, 0x137},
                     {0x13D, 0x142, 0x147},
                     {0x13E, 0x143, 0x148},
                     {0x13F, 0x144, 0x149}},
                    {0x13,
                     0x1F,
                     {0x31, 0x36, 0x3B, 0x29},
                     {0x32, 0x37, 0x3C, 0x2D},
                     {0x33, 0x38, 0x3D},
                     {0x34, 0x39, 0x3E},
                     {0x35, 0x3A, 0x3F}},
                    {0x65,
                     0x71,
                     {0x83, 0x88, 0x8D, 0x7B},
                     {0x84, 0x89, 0x8E, 0x7F},
                     {0x85, 0x8A, 0x8F},
                     {0x86, 0x8B, 0x90},
                     {0x87, 0x8C, 0x91}}},
         .sine = 0x181,
         .white = 0x17F,
         .pink = 0x16E,
         .outputEQEnable = {0x001, 0x17D, 0x16C},
         .outputs = {{0x1CB,
                      0x1D7,
                      {0x209, 0x20E, 0x213, 0x1E1},
                      {0x20A, 0x20F, 0x214, 0x1E5},
                      {0x20B, 0x210, 0x215},
                      {0x20C, 0x211, 0x216},
                      {0x20D, 0x212, 0x217}},
                     {0x1EB,
                      0x1F7,
                      {0x231, 0x236, 0x23B, 0x201},
                      {0x232, 0x237, 0x23C, 0x205},
                      {0x233, 0x238, 0x23D},
                      {0x234, 0x239, 0x23E},
                      {0x235, 0x23A, 0x23F}},
                     {0x301,
                      0x30D,
                      {0x33F, 0x344, 0x349, 0x317},
                      {0x340, 0x345, 0x34A, 0x31B},
                      {0x341, 0x346, 0x34B},
                      {0x342, 0x347, 0x34C},
                      {0x343, 0x348, 0x34D}},
                     {0x321,
                      0x32D,
                      {0x367, 0x36C, 0x371, 0x337},
                      {0x368, 0x36D, 0x372, 0x33B},
                      {0x369, 0x36E, 0x373},
                      {0x36A, 0x36F, 0x374},
                      {0x36B, 0x370, 0x375}},
                     {0x266,
                      0x272,
                      {0x2A4, 0x2A9, 0x2AE, 0x27C},
                      {0x2A5, 0x2AA, 0x2AF, 0x280},
                      {0x2A6, 0x2AB, 0x2B0},
                      {0x2A7, 0x2AC, 0x2B1},
                      {0x2A8, 0x2AD, 0x2B2}},
                     {0x286,
                      0x292,
                      {0x2CC, 0x2D1, 0x2D6, 0x29C},
                      {0x2CD, 0x2D2, 0x2D7, 0x2A0},
                      {0x2CE, 0x2D3, 0x2D8},
                      {0x2CF, 0x2D4, 0x2D9},
                      {0x2D0, 0x2D5, 0x2DA}}},
         .volumes = 0x3B0,
         .meterConfig = 0x3B8},
        {.model = "second",
         .table = Napril2::s_addrs,
         .micRamp = 0x391,
         .micGain = 0x392,
         .guitarTrim = 0xC20,
         .guitarPhase = 0x393,
         .lineMatrix = 0x40D,
         .inputEQEnable = {0x39F, 0x3A0, 0x3D5, 0x3D6},
         .inputs = {{0x3BE,
                     0x3CB,
                     {0x18F, 0x194, 0x199, 0x17F},
                     {0x190, 0x195, 0x19A, 0x05E},
                     {0x191, 0x196, 0x19B},
                     {0x192, 0x197, 0x19C},
                     {0x193, 0x198, 0x19D}},
                    {0x3A4,
                     0x3B1,
                     {0x1BA, 0x1BF, 0x1C4, 0x184},
                     {0x1BB, 0x1C0, 0x1C5, 0x065},
                     {0x1BC, 0x1C1, 0x1C6},
                     {0x1BD, 0x1C2, 0x1C7},
                     {0x1BE, 0x1C3, 0x1C8}},
                    {0x3F4,
                     0x401,
                     {0x1E5, 0x1EA, 0x1EF, 0x189},
                     {0x1E6, 0x1EB, 0x1F0, 0x0F6},
                     {0x1E7, 0x1EC, 0x1F1},
                     {0x1E8, 0x1ED, 0x1F2},
                     {0x1E9, 0x1EE, 0x1F3}},
                    {0x3DA,
                     0x3E7,
                     {0x210, 0x215, 0x21A, 0x34E},
                     {0x211, 0x216, 0x21B, 0x0FB},
                     {0x212, 0x217, 0x21C},
                     {0x213, 0x218, 0x21D},
                     {0x214, 0x219, 0x21E}}},
         .sine = 0x05B,
         .white = 0x063,
         .pink = 0x154,
         .outputEQEnable = {0x413, 0x11B, 0x18D},
         .outputs = {{0x431,
                      0x43E,
                      {0x23B, 0x240, 0x245, 0x353},
                      {0x23C, 0x241, 0x246, 0x11D},
                      {0x23D, 0x242, 0x247},
                      {0x23E, 0x243, 0x248},
                      {0x23F, 0x244, 0x249}},
                     {0x417,
                      0x424,
                      {0x263, 0x268, 0x26D, 0x372},
                      {0x264, 0x269, 0x26E, 0x130},
                      {0x265, 0x26A, 0x26F},
                      {0x266, 0x26B, 0x270},
                      {0x267, 0x26C, 0x271}},
                     {0x158,
                      0x165,
                      {0x28E, 0x293, 0x298, 0x377},
                      {0x28F, 0x294, 0x299, 0x14F},
                      {0x290, 0x295, 0x29A},
                      {0x291, 0x296, 0x29B},
                      {0x292, 0x297, 0x29C}},
                     {0x137,
                      0x144,
                      {0x2B6, 0x2BB, 0x2C0, 0x37C},
                      {0x2B7, 0x2BC, 0x2C1, 0x170},
                      {0x2B8, 0x2BD, 0x2C2},
                      {0x2B9, 0x2BE, 0x2C3},
                      {0x2BA, 0x2BF, 0x2C4}},
                     {0x35A,
                      0x367,
                      {0x2E1, 0x2E6, 0x2EB, 0x381},
                      {0x2E2, 0x2E7, 0x2EC, 0x175},
                      {0x2E3, 0x2E8, 0x2ED},
                      {0x2E4, 0x2E9, 0x2EE},
                      {0x2E5, 0x2EA, 0x2EF}},
                     {0x336,
                      0x343,
                      {0x309, 0x30E, 0x313, 0x386},
                      {0x30A, 0x30F, 0x314, 0x17A},
                      {0x30B, 0x310, 0x315},
                      {0x30C, 0x311, 0x316},
                      {0x30D, 0x312, 0x317}}},
         .volumes = 0x101,
         .meterConfig = 0x069},
    };
    // The index arithmetic below is the layout the two models share: the same index means the same
    // parameter in both tables, and only the addresses differ. Moving a word in one table alone
    // would break code that indexes either.
    for (const Map& m : maps)
    {
        SCOPED_TRACE(m.model);
        const Napril::CommonAddresses& t = m.table;
        EXPECT_EQ(t[0], D(m.micRamp));
        EXPECT_EQ(t[1], D(m.micGain));
        EXPECT_EQ(t[2], m.guitarTrim) << "a control register keeps its own address";
        EXPECT_EQ(t[3], D(m.guitarPhase));
        EXPECT_EQ(t[4], D(m.lineMatrix));
        // Words 5 to 8 follow the order of the inputs and not of the addresses, which run
        // downwards in the first model: t[5] is D(0x005) and t[8] is D(0x002).
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t[5 + c], D(m.inputEQEnable[c]));
        for (int b = 0; b < 4; ++b)
        {
            SCOPED_TRACE("input block " + std::to_string(b));
            // The four input blocks start at 9, 28, 47 and 66. The last one ends at 84, just
            // before the sine word at 85.
            ExpectBlock(t, 9 + 19 * b, m.inputs[b]);
        }
        EXPECT_EQ(t[85], D(m.sine));
        EXPECT_EQ(t[86], D(m.white));
        EXPECT_EQ(t[87], D(m.pink));
        for (int o = 0; o < 3; ++o)
            EXPECT_EQ(t[88 + o], D(m.outputEQEnable[o]));
        for (int b = 0; b < 6; ++b)
        {
            SCOPED_TRACE("output block " + std::to_string(b));
            // The six output blocks start at 91 and take 6 * 19 = 114 words, up to 204, which
            // leaves 205 and 206 for the volumes and the meter configuration.
            ExpectBlock(t, 91 + 19 * b, m.outputs[b]);
        }
        EXPECT_EQ(t[205], D(m.volumes));
        EXPECT_EQ(t[206], D(m.meterConfig));
    }
}

TEST(NaprilRegisterMaps, FirstModelsOwnTable)
{
    const struct
    {
        uint32_t micTrim;
        // A compressor is described by three addresses: the start of a run of six words, then one
        // register each for words 6 and 7. lineStereo names the same last two registers as
        // lineLeft, because the linked and the separate line compressors share them.
        uint32_t mic[3], guitar[3], router, lineLeft[3], lineRight[3], lineStereo[3];
        // One triple for each output pair. The second and third addresses are the first of two
        // neighbouring registers, as FirstModelsCompressors shows when it writes both.
        uint32_t out[3][3];
        uint32_t mixer, routing, usb, meters, compMeters[8];
    } want = {.micTrim = 0xC1C,
              .mic = {D(0x114), D(0x172), D(0x178)},
              .guitar = {D(0x166), D(0x173), D(0x179)},
              .router = D(0x0BE),
              .lineLeft = {D(0x05C), D(0x174), D(0x17A)},
              .lineRight = {D(0x0B7), D(0x175), D(0x17B)},
              .lineStereo = {D(0x0AF), D(0x174), D(0x17A)},
              .out = {{D(0x25D), D(0x39B), D(0x3A3)},
                      {D(0x393), D(0x39D), D(0x3A5)},
                      {D(0x2F8), D(0x39F), D(0x3A7)}},
              .mixer = D(0x185),
              .routing = D(0x1C2),
              .usb = D(0x3AA),
              .meters = D(0x42D),
              .compMeters = {D(0x3DA), D(0x3E2), D(0x3C5), D(0x3D0), D(0x3CD), D(0x400), D(0x418), D(0x40C)}};
    // From here the named values are laid out in the order of the table's words, so the comparison
    // fails on a wrong position as well as on a wrong address.
    std::vector<uint32_t> flat = {want.micTrim};
    for (const uint32_t* m : {want.mic, want.guitar})
        flat.insert(flat.end(), m, m + 3);
    // The router sits between the guitar and the line compressors, as word 7, so it has to be
    // pushed between the two loops.
    flat.push_back(want.router);
    for (const uint32_t* m :
         {want.lineLeft, want.lineRight, want.lineStereo, want.out[0], want.out[1], want.out[2]})
        flat.insert(flat.end(), m, m + 3);
    flat.insert(flat.end(), {want.mixer, want.routing, want.usb, want.meters});
    flat.insert(flat.end(), want.compMeters, want.compMeters + 8);
    // 1 trim, 6 for the two mono compressors, 1 router, 9 for line, 9 for outputs, 4 single bases
    // and 8 compressor meters make 38. A count that is off points to this list rather than to the
    // table.
    ASSERT_EQ(flat.size(), 38u);
    EXPECT_EQ(std::vector<uint32_t>(Napril1::s_extra_addresses.words.begin(),
                                    Napril1::s_extra_addresses.words.end()),
              flat);
    // The model must hand out the same addresses as its table, where they stand as word 29 for the
    // meters and words 30 to 37 for the compressor meters.
    Napril1::NP1 model;
    EXPECT_EQ(model.GetMeterBase(), D(0x42D));
    EXPECT_EQ(model.GetCompMeterAddresses(), std::vector<uint32_t>(want.compMeters, want.compMeters + 8));
}

TEST(NaprilRegisterMaps, SecondModelsOwnTable)
{
    const struct
    {
        // All three are control registers and are given without D(). This model sets its volumes
        // there, while the first one writes them to DSP registers from 0x3B0 on.
        uint32_t micTrim, mainVol, phonesVol;
        uint32_t inputEnable[4];
        // Every input has a compressor module of its own, again described by a run's start and two
        // single registers. There is no separate stereo module, so a linked pair uses two of
        // these.
        uint32_t inputs[4][3];
        uint32_t router;
        uint32_t outputEnable[3];
        // Indexed by output pair, then left or right, then the three addresses of the module.
        uint32_t outputs[3][2][3];
        uint32_t mixer, firstStage, routing, usb, meters, compMeters[7];
    } want = {.micTrim = 0xC1C,
              .mainVol = 0xC1E,
              .phonesVol = 0xC1F,
              .inputEnable = {D(0x488), D(0x498), D(0x4A8), D(0x4BF)},
              .inputs = {{D(0x47D), D(0x113), D(0x00A)},
                         {D(0x48D), D(0x114), D(0x00B)},
                         {D(0x49D), D(0x115), D(0x00C)},
                         {D(0x4B7), D(0x116), D(0x00D)}},
              .router = D(0x4AE),
              .outputEnable = {D(0x4D0), D(0x4E9), D(0x502)},
              .outputs = {{{D(0x4C4), D(0x123), D(0x014)}, {D(0x4D5), D(0x124), D(0x015)}},
                          {{D(0x4DD), D(0x125), D(0x016)}, {D(0x4EE), D(0x126), D(0x017)}},
                          {{D(0x4F6), D(0x127), D(0x018)}, {D(0x507), D(0x128), D(0x019)}}},
              .mixer = D(0x022),
              .firstStage = D(0x510),
              .routing = D(0x002),
              .usb = D(0x399),
              .meters = D(0x06D),
              .compMeters = {D(0x484), D(0x494), D(0x4A4), D(0x4BE), D(0x4CB), D(0x4E4), D(0x4FD)}};
    std::vector<uint32_t> flat = {want.micTrim, want.mainVol, want.phonesVol};
    flat.insert(flat.end(), want.inputEnable, want.inputEnable + 4);
    // The inputs come before the router and the outputs after it, each group led by its enable
    // registers except for the inputs, whose enables stand at words 3 to 6.
    for (const auto& m : want.inputs)
        flat.insert(flat.end(), m, m + 3);
    flat.push_back(want.router);
    flat.insert(flat.end(), want.outputEnable, want.outputEnable + 3);
    // Left and right of one pair stay together, so the order is pair 0 left, pair 0 right, pair 1
    // left and so on.
    for (const auto& pair : want.outputs)
        for (const auto& m : pair)
            flat.insert(flat.end(), m, m + 3);
    flat.insert(flat.end(), {want.mixer, want.firstStage, want.routing, want.usb, want.meters});
    flat.insert(flat.end(), want.compMeters, want.compMeters + 7);
    // 3 + 4 + 12 + 1 + 3 + 18 + 5 + 7 = 53 words; the 18 are three output pairs with two modules
    // of three addresses.
    ASSERT_EQ(flat.size(), 53u);
    EXPECT_EQ(std::vector<uint32_t>(Napril2::s_extra_addresses.words.begin(),
                                    Napril2::s_extra_addresses.words.end()),
              flat);
    // This model reports seven compressor meters against the first model's eight, so code that
    // reads them has to go by the size of the vector.
    Napril2::NP2 model;
    EXPECT_EQ(model.GetMeterBase(), D(0x06D));
    EXPECT_EQ(model.GetCompMeterAddresses(), std::vector<uint32_t>(want.compMeters, want.compMeters + 7));
}

TEST(NaprilRegisterMaps, RateChangeReappendsEveryRampRegister)
{
    const struct Case
    {
        const char* model;
        std::unique_ptr<Napril::NP> np;
        // The offsets stand in the order in which the model appends them, ascending for the first
        // model but not for the second. The lists are compared as sequences, so a register that is
        // missing, doubled or moved fails.
        std::vector<uint32_t> ramps;
    } cases[] = {
        {.model = "first",
         .np = Napril::Napril1(),
         .ramps = {0x00B, 0x011, 0x01D, 0x028, 0x02C, 0x030, 0x063, 0x06F, 0x07A, 0x07E, 0x082, 0x0BD, 0x0C5,
                   0x0C9, 0x0D5, 0x0E0, 0x0E4, 0x0E8, 0x11B, 0x127, 0x132, 0x136, 0x13A, 0x16D, 0x171, 0x177,
                   0x17E, 0x180, 0x184, 0x1C1, 0x1C9, 0x1D5, 0x1E0, 0x1E4, 0x1E9, 0x1F5, 0x200, 0x204, 0x208,
                   0x264, 0x270, 0x27B, 0x27F, 0x284, 0x290, 0x29B, 0x29F, 0x2A3, 0x2FF, 0x30B, 0x316, 0x31A,
                   0x31F, 0x32B, 0x336, 0x33A, 0x33E, 0x39A, 0x3A2, 0x3A9, 0x3AF}},
        {.model = "second",
         .np = Napril::Napril2(),
         .ramps = {0x50F, 0x001, 0x4AD, 0x398, 0x021, 0x1B9, 0x3AF, 0x064, 0x3A2, 0x183, 0x112, 0x009, 0x1E4,
                   0x3FF, 0x0F5, 0x3F2, 0x188, 0x20F, 0x3E5, 0x0FA, 0x3D8, 0x34D, 0x40C, 0x163, 0x14E, 0x156,
                   0x376, 0x142, 0x16F, 0x135, 0x37B, 0x28D, 0x43C, 0x11C, 0x42F, 0x352, 0x422, 0x12F, 0x415,
                   0x371, 0x23A, 0x18E, 0x391, 0x3C9, 0x05D, 0x3BC, 0x17E, 0x122, 0x013, 0x100, 0x365, 0x174,
                   0x358, 0x380, 0x341, 0x179, 0x334, 0x385, 0x2E0, 0x153, 0x05A, 0x062}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        // Both rates run on the same model object. The second call must append the full set again
        // with the new coefficient, although the registers were already set up for 48000.
        for (double rate : {48000.0, 96000.0})
        {
            RegList l;
            c.np->SetSampleRate(rate, l);
            Pairs want;
            // The coefficient comes from the library's own function, so this test proves which
            // registers receive it and in what order, not that its value is right.
            const uint32_t coeff = static_cast<uint32_t>(Napril::details::RampCoeff(rate));
            for (uint32_t r : c.ramps)
                want.emplace_back(D(r), coeff);
            EXPECT_EQ(PairsOf(l), want);
        }
    }
}

namespace
{
// One call on a model together with the exact pairs it must append, in order. An empty list means
// the call has to be ignored, which is how arguments out of range are expected to end.
struct AppendCase
{
    const char* name;
    std::function<void(Napril::NP&, RegList&)> append;
    Pairs written;
};

// Runs the cases on one model and one list. The model is taken through its base type, so the calls
// reach the operations of whichever model was passed.
void RunAppendCases(Napril::NP& model, const std::vector<AppendCase>& cases)
{
    RegList l;
    // The rate is set once for all cases, since the model needs one for values that depend on it.
    model.SetSampleRate(48000, l);
    for (const AppendCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops the ramp pairs that SetSampleRate appended, and after that the pairs of the case
        // before; otherwise they would count as written by this case.
        l.Clear();
        c.append(model, l);
        EXPECT_EQ(PairsOf(l), c.written);
    }
}
} // namespace

TEST(NaprilRegisterMaps, FirstModelsOwnOperations)
{
    Napril1::NP1 model;
    // The trim word gathers three settings: its low byte is trim / 3 + 1, 0x800 is set with the
    // pad off and 0x400 with phantom on. So 12 dB gives 5 and 0x200C05, and 51 dB with pad and
    // phantom gives 18 and 0x200412. Values below the range, and a trim that is not a number, are
    // treated as 0 dB.
    RunAppendCases(
        model,
        {
            {.name = "trim 12 dB, pad off, phantom",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInTrimRegs(12, false, true, l); },
             .written = {{0xC1C, 0x200C05}}},
            {.name = "trim 0",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInTrimRegs(0, false, false, l); },
             .written = {{0xC1C, 0x200801}}},
            {.name = "trim 51 with pad and phantom",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInTrimRegs(51, true, true, l); },
             .written = {{0xC1C, 0x200412}}},
            {.name = "trim below the range",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInTrimRegs(-5, true, false, l); },
             .written = {{0xC1C, 0x200001}}},
            {.name = "trim not a number",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInTrimRegs(NAN, true, false, l); },
             .written = {{0xC1C, 0x200001}}},
            {.name = "polarity inverted",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInPhaseRegs(true, l); },
             .written = {{D(0x0C6), 0x20000000}}},
            {.name = "muted",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInMutePhaseRegs(true, true, l); },
             .written = {{D(0x0C6), 0}}},
            {.name = "not muted, normal polarity",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInMutePhaseRegs(false, false, l); },
             .written = {{D(0x0C6), 0xE0000000}}},
            {.name = "main volume",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMainOutVolRegs(0.5, l); },
             .written = {{D(0x3B0), 0xF0000000}, {D(0x3B1), 0xF0000000}}},
            {.name = "phones volume",
             .append = [](Napril::NP& m, RegList& l) { m.AppendPhonesVolRegs(0.5, l); },
             .written = {{D(0x3B4), 0x10000000}, {D(0x3B5), 0x10000000}}},
            {.name = "output pair 1 from source 6",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(1, 6, l); },
             .written = {{D(0x1C4), 11}, {D(0x1C5), 11}}},
            {.name = "output pair 0 from source 2",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(0, 2, l); },
             .written = {{D(0x1C2), 3}, {D(0x1C3), 4}}},
            {.name = "source 13",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(0, 13, l); },
             .written = {}},
            {.name = "output pair 3",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(3, 1, l); },
             .written = {}},
            {.name = "to the computer, channel 3",
             .append = [](Napril::NP& m, RegList& l) { m.AppendUSBOutputRoutingRegs(3, 35, l); },
             .written = {{D(0x3AD), 36}}},
            {.name = "to the computer, channel 4",
             .append = [](Napril::NP& m, RegList& l) { m.AppendUSBOutputRoutingRegs(4, 1, l); },
             .written = {}},
            {.name = "to the computer, source 36",
             .append = [](Napril::NP& m, RegList& l) { m.AppendUSBOutputRoutingRegs(0, 36, l); },
             .written = {}},
            {.name = "line compressor of pair 0",
             .append =
                 [](Napril::NP& m, RegList& l) {
                     // Pair 0 has no line compressor on this model and nothing may be written for
                     // it; the same call with pair 1 writes registers in FirstModelsCompressors.
                     m.AppendMonoStereoInputCompRegs(0, true, 0, 0, 2, 0, 10, 500, true, 0, 0, 2, 0, 10, 500,
                                                     true, l);
                 },
             .written = {}},
            {.name = "compressor of input 2",
             .append = [](Napril::NP& m, RegList& l)
             { m.AppendMonoInputCompRegs(2, 0, 0, 2, 0, 10, 500, true, l); },
             .written = {}},
        });
    // The last cross-point of the mixer and the first beyond it.
    RegList l;
    // The mixer starts at 0x185 and holds 12 registers per bus, two sides of six inputs. Input 5
    // on bus 4 is 4 * 12 + 5 = 53, which is 0x1BA, and the other side lies 6 further at 0x1C0.
    model.AppendMonoInputMixRegs(5, 4, 1, false, 1, 0, false, false, false, l);
    // Asserted, because the lines below index the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(l.Size(), 2u);
    EXPECT_EQ(l.fAddresses[0], D(0x1BA));
    EXPECT_EQ(l.fAddresses[1], D(0x1C0));
    l.Clear();
    // Bus 5 would start at 0x1C1, just past the mixer and right before the routing registers at
    // 0x1C2, so the call must append nothing.
    model.AppendMonoInputMixRegs(0, 5, 1, false, 1, 0, false, false, false, l);
    EXPECT_TRUE(l.Empty());
}

TEST(NaprilRegisterMaps, FirstModelsCompressors)
{
    Napril1::NP1 model;
    RegList l;
    model.SetSampleRate(48000, l);
    // Eight words per compressor: words 0 to 5 go to consecutive registers, words 6 and 7 to
    // registers of their own.
    int lw[8], rw[8];
    // The two sides get different settings, so the expected lists show whether a module was given
    // the left words or the right ones.
    Napril::details::ComputeCompRegs(48000, -20, 3, 4, -2, 20, 300, true, lw);
    Napril::details::ComputeCompRegs(48000, -10, 0, 2, 0, 10, 500, false, rw);
    // The words are computed as signed numbers but compared as register contents; the conversion
    // keeps their bits.
    auto u = [](int w) { return static_cast<uint32_t>(w); };
    // Builds the pairs for n consecutive registers from offset start on, taking the words from the
    // front of w.
    auto run = [&](uint32_t start, const int* w, int n)
    {
        Pairs p;
        for (int k = 0; k < n; ++k)
            p.emplace_back(D(start + static_cast<uint32_t>(k)), u(w[k]));
        return p;
    };
    auto cat = [](std::initializer_list<Pairs> parts)
    {
        Pairs all;
        for (const Pairs& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // With the sides linked, words 6 and 7 of the left settings go to the left and the right
    // register alike, which keeps the gain of both channels the same.
    const Pairs gain{{D(0x174), u(lw[6])}, {D(0x175), u(lw[6])}, {D(0x17A), u(lw[7])}, {D(0x17B), u(lw[7])}};

    l.Clear();
    // Linked: the stereo module at 0x0AF takes the left settings, then come the gains, and the
    // router is set to 3 and 4 after them. The separate left and right modules still receive their
    // six words, but not words 6 and 7, since those registers are shared and already hold the
    // linked values.
    model.AppendMonoStereoInputCompRegs(1, true, -20, 3, 4, -2, 20, 300, true, -10, 0, 2, 0, 10, 500, false,
                                        l);
    EXPECT_EQ(
        PairsOf(l),
        cat({run(0x0AF, lw, 6), gain, {{D(0x0BE), 3}, {D(0x0BF), 4}}, run(0x05C, lw, 6), run(0x0B7, rw, 6)}));
    l.Clear();
    // Not linked: the same registers in another order. Left and right each get their full eight
    // words, the router is set to 1 and 2, and the stereo module follows with its six words alone,
    // so that it does not overwrite the shared gain registers.
    model.AppendMonoStereoInputCompRegs(1, false, -20, 3, 4, -2, 20, 300, true, -10, 0, 2, 0, 10, 500, false,
                                        l);
    EXPECT_EQ(PairsOf(l), cat({run(0x05C, lw, 6),
                               {{D(0x174), u(lw[6])}, {D(0x17A), u(lw[7])}},
                               run(0x0B7, rw, 6),
                               {{D(0x175), u(rw[6])}, {D(0x17B), u(rw[7])}},
                               {{D(0x0BE), 1}, {D(0x0BF), 2}},
                               run(0x0AF, lw, 6)}));
    l.Clear();
    // An output pair has one run of six words for both sides, while words 6 and 7 are written
    // twice, to neighbouring registers. The table holds just the first of each two: 0x39F stands
    // for 0x39F and 0x3A0.
    model.AppendOutputCompRegs(2, -20, 3, 4, -2, 20, 300, true, l);
    EXPECT_EQ(PairsOf(l), cat({run(0x2F8, lw, 6),
                               {{D(0x39F), u(lw[6])}, {D(0x3A0), u(lw[6])}},
                               {{D(0x3A7), u(lw[7])}, {D(0x3A8), u(lw[7])}}}));
    l.Clear();
    // Input 1 uses the addresses the table lists as guitar. A mono input writes eight pairs and
    // leaves the router alone.
    model.AppendMonoInputCompRegs(1, -10, 0, 2, 0, 10, 500, false, l);
    EXPECT_EQ(PairsOf(l), cat({run(0x166, rw, 6), {{D(0x173), u(rw[6])}, {D(0x179), u(rw[7])}}}));
}

TEST(NaprilRegisterMaps, SecondModelsOwnOperations)
{
    Napril2::NP2 model;
    // Here the trim is a plain signed number, rounded to the nearest whole dB: 12.5 becomes 13 and
    // -0.5 becomes -1, not 0. Pad and phantom have a word of their own, 8 plus 2 with the pad off
    // plus 1 with phantom on, so 11 is pad off with phantom. The polarity signs are the reverse of
    // the first model's: inverted is 0xE0000000 here and 0x20000000 there.
    RunAppendCases(
        model,
        {
            {.name = "trim 12.5, pad off, phantom",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInTrimRegs(12.5, false, true, l); },
             .written = {{0xC1C, 13}, {0xC1D, 11}}},
            {.name = "trim -0.5 with pad",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInTrimRegs(-0.5, true, false, l); },
             .written = {{0xC1C, 0xFFFFFFFF}, {0xC1D, 8}}},
            {.name = "polarity inverted",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInPhaseRegs(true, l); },
             .written = {{D(0x392), 0xE0000000}}},
            {.name = "polarity normal",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInPhaseRegs(false, l); },
             .written = {{D(0x392), 0x20000000}}},
            {.name = "muted",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMicInMutePhaseRegs(true, false, l); },
             .written = {{D(0x392), 0}}},
            {.name = "main volume",
             .append = [](Napril::NP& m, RegList& l) { m.AppendMainOutVolRegs(0.5, l); },
             .written = {{0xC1E, 0x10000000}}},
            {.name = "phones volume",
             .append = [](Napril::NP& m, RegList& l) { m.AppendPhonesVolRegs(0.5, l); },
             .written = {{0xC1F, 0x10000000}}},
            {.name = "output pair 1 from source 3, through the first stage",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(1, 3, l); },
             .written = {{D(0x512), 5}, {D(0x513), 6}, {D(0x004), 3}, {D(0x005), 4}}},
            {.name = "output pair 2 from source 5",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(2, 5, l); },
             .written = {{D(0x006), 9}, {D(0x007), 9}}},
            {.name = "output pair 0 from source 14",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(0, 14, l); },
             .written = {{D(0x002), 23}, {D(0x003), 23}}},
            {.name = "output pair 3",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(3, 1, l); },
             .written = {}},
            {.name = "source 15",
             .append = [](Napril::NP& m, RegList& l) { m.AppendHWOutputRoutingRegs(0, 15, l); },
             .written = {}},
            {.name = "to the computer, channel 5",
             .append = [](Napril::NP& m, RegList& l) { m.AppendUSBOutputRoutingRegs(5, 45, l); },
             .written = {{D(0x39E), 46}}},
            {.name = "to the computer, channel 6",
             .append = [](Napril::NP& m, RegList& l) { m.AppendUSBOutputRoutingRegs(6, 0, l); },
             .written = {}},
        });
    RegList l;
    // Four buses of 12 registers from 0x022 on end at 0x051: input 5 on bus 3 is 3 * 12 + 5 = 41,
    // and its other side is 47.
    model.AppendMonoInputMixRegs(5, 3, 1, false, 1, 0, false, false, false, l);
    ASSERT_EQ(l.Size(), 2u);
    EXPECT_EQ(l.fAddresses[1], D(0x051)) << "the last register of the mixer";
    l.Clear();
    // Bus 4 is valid on the first model, so the limit has to come from the model and not from
    // shared code.
    model.AppendStereoInputMixRegs(0, 4, 1, false, 1, 0, 1, false, false, false, false, l);
    EXPECT_TRUE(l.Empty()) << "the second model has four buses";
}

TEST(NaprilRegisterMaps, SecondModelsCompressorsRunMonoModules)
{
    Napril2::NP2 model;
    RegList l;
    model.SetSampleRate(48000, l);
    int lw[8];
    Napril::details::ComputeCompRegs(48000, -20, 3, 4, -2, 20, 300, true, lw);
    // Expected pairs of one module holding the words in lw: six in a run from first, then words 6
    // and 7 at second and third. Both sides of a pair are built from the same words.
    auto module = [&](uint32_t first, uint32_t second, uint32_t third)
    {
        Pairs p;
        for (uint32_t k = 0; k < 6; ++k)
            p.emplace_back(D(first + k), static_cast<uint32_t>(lw[k]));
        p.emplace_back(D(second), static_cast<uint32_t>(lw[6]));
        p.emplace_back(D(third), static_cast<uint32_t>(lw[7]));
        return p;
    };
    l.Clear();
    // The right-hand settings differ from the left on purpose: with the sides linked they must not
    // appear anywhere in the list.
    model.AppendMonoStereoInputCompRegs(1, true, -20, 3, 4, -2, 20, 300, true, -10, 0, 2, 0, 10, 500, false,
                                        l);
    Pairs want = module(0x49D, 0x115, 0x00C);
    const Pairs right = module(0x4B7, 0x116, 0x00D);
    want.insert(want.end(), right.begin(), right.end());
    // The router and the two enables come after both modules have their words. The total is 8 + 8
    // + 2 + 2 = 20 pairs.
    want.insert(want.end(), {{D(0x4AE), 2}, {D(0x4AF), 2}, {D(0x4A8), 1}, {D(0x4BF), 1}});
    EXPECT_EQ(PairsOf(l), want) << "20 pairs, the same words in both modules";

    l.Clear();
    model.AppendOutputCompRegs(1, -20, 3, 4, -2, 20, 300, true, l);
    want = module(0x4DD, 0x125, 0x016);
    const Pairs outRight = module(0x4EE, 0x126, 0x017);
    want.insert(want.end(), outRight.begin(), outRight.end());
    // An output pair has a single enable for both sides, where the input pair above has one for
    // each, so this list has 17 pairs.
    want.emplace_back(D(0x4E9), 1);
    EXPECT_EQ(PairsOf(l), want);

    l.Clear();
    // Switching a compressor off still appends its eight words; the enable comes last, at index 8,
    // and is the one that carries the 0.
    model.AppendMonoInputCompRegs(0, -20, 3, 4, -2, 20, 300, false, l);
    ASSERT_EQ(l.Size(), 9u);
    EXPECT_EQ(l.fAddresses[8], D(0x488));
    EXPECT_EQ(l.fValues[8], 0u);
}

TEST_F(NaprilUnits, SecondModelReadsTheTopPanelBack)
{
    OpenOne();
    const struct Case
    {
        const char* name;
        // Raw register contents on the left, and on the right what the read functions must make of
        // them.
        uint32_t trim, padPhantom, mainVol, guitar;
        double wantTrim;
        // The result packs two flags: bit 0 for the pad and bit 8 for phantom. In the register,
        // bit 1 means the pad is off, so 11 reads as 0x100 and 8 as 0x001.
        unsigned int wantPadPhantom;
        double wantMain, wantGuitar;
    } cases[] = {
        {.name = "pad off, phantom on",
         .trim = 13,
         .padPhantom = 11,
         .mainVol = 0x10000000,
         .guitar = 7,
         .wantTrim = 13,
         .wantPadPhantom = 0x100,
         .wantMain = 0.5,
         .wantGuitar = 7},
        {.name = "pad on, phantom off",
         .trim = 51,
         .padPhantom = 8,
         .mainVol = 0x20000000,
         .guitar = 0,
         .wantTrim = 51,
         .wantPadPhantom = 0x001,
         .wantMain = 1.0,
         .wantGuitar = 0},
        {.name = "a trim below 0 dB reads as 0, not as four billion",
         .trim = 0xFFFFFFFF,
         .padPhantom = 10,
         .mainVol = 0,
         .guitar = 32,
         .wantTrim = 0,
         .wantPadPhantom = 0,
         .wantMain = 0,
         .wantGuitar = 32},
        {.name = "a trim beyond the range reads as 51 dB",
         .trim = 200,
         .padPhantom = 9,
         .mainVol = 0,
         .guitar = 1,
         .wantTrim = 51,
         .wantPadPhantom = 0x101,
         .wantMain = 0,
         .wantGuitar = 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The raw words are put straight into the unit, so the reads are tested apart from the
        // model's writes. 0xFFFFFFFF is what the model itself writes for a trim of -0.5, so that
        // case can really occur.
        Unit().Poke(0xC1C, c.trim);
        Unit().Poke(0xC1D, c.padPhantom);
        Unit().Poke(0xC1E, c.mainVol);
        Unit().Poke(0xC20, c.guitar);
        EXPECT_EQ(Napril2::ReadMicTrim(fClient.get()), c.wantTrim);
        EXPECT_EQ(Napril2::ReadMicPadAndPhantom(fClient.get()), c.wantPadPhantom);
        // The volume scale has 0x20000000 as 1.0, which makes 0x10000000 read as 0.5.
        EXPECT_EQ(Napril2::ReadMainVol(fClient.get()), c.wantMain);
        EXPECT_EQ(Napril2::ReadGuitarTrim(fClient.get()), c.wantGuitar);
    }
    // What the model writes reads back as it was meant.
    Napril2::NP2 model;
    RegList l;
    model.AppendMicInTrimRegs(30, false, true, l);
    model.AppendPhonesVolRegs(0.25, l);
    // Sends both changes in one list through the open client, so the reads below test the write
    // and read conversions against each other. The values differ from those left by the last case,
    // whose trim read as 51 with both flags set.
    model.WriteToDSP(l, fClient.get());
    EXPECT_EQ(Napril2::ReadMicTrim(fClient.get()), 30);
    EXPECT_EQ(Napril2::ReadMicPadAndPhantom(fClient.get()), 0x100u);
    EXPECT_EQ(Napril2::ReadPhonesVol(fClient.get()), 0.25);
    // Without a connection every read is 0: trim 0, pad on, phantom off.
    EXPECT_EQ(Napril2::ReadMicTrim(nullptr), 0);
    EXPECT_EQ(Napril2::ReadMicPadAndPhantom(nullptr), 1u);
}
