/*
 * Turns settings such as compressor values, microphone trim, volumes and routing into register
 * address and value pairs for one hardware model, appended to a caller's RegList. Common blocks
 * find their registers through s_addrs, handed to NPBase, and this model's own blocks through
 * s_extra_addresses, indexed by the ExtraAddresses constants. Compressor methods compute eight
 * words at the current fSampleRate, then lay them out for a mono or a stereo module. After a rate
 * change the compressor words therefore have to be appended again by their own calls. Writes stay
 * in append order, which matters where a router switches between modules.
 */
#include "usb/NaprilModel1.h"

#include <cmath>

#include "usb/NaprilAddressTables.h"

namespace Napril1
{
using Napril::RegList;
using Napril::details::BasicModule;
using Napril::details::RegisterAddress;
using Napril::details::RegisterAddresses;

// Register numbers, word by word (EQ blocks: low-pass, high-pass, low band (3 singles and the
// start of a run of 2), high band, parametric bands 2, 3, 4).
const Napril::CommonAddresses s_addrs{RegisterAddresses<Napril::CommonAddresses::kCount>({
    0x0C5,
    0x0C6,
    0xC20,
    0x0C7,
    0x00C,
    0x005,
    0x004,
    0x003,
    0x002,
    // input pair 0 left, right; input pair 1 left, right
    0x0CB,
    0x0D7,
    0x0E9,
    0x0EE,
    0x0F3,
    0x0E1,
    0x0EA,
    0x0EF,
    0x0F4,
    0x0E5,
    0x0EB,
    0x0F0,
    0x0F5,
    0x0EC,
    0x0F1,
    0x0F6,
    0x0ED,
    0x0F2,
    0x0F7,
    0x11D,
    0x129,
    0x13B,
    0x140,
    0x145,
    0x133,
    0x13C,
    0x141,
    0x146,
    0x137,
    0x13D,
    0x142,
    0x147,
    0x13E,
    0x143,
    0x148,
    0x13F,
    0x144,
    0x149,
    0x013,
    0x01F,
    0x031,
    0x036,
    0x03B,
    0x029,
    0x032,
    0x037,
    0x03C,
    0x02D,
    0x033,
    0x038,
    0x03D,
    0x034,
    0x039,
    0x03E,
    0x035,
    0x03A,
    0x03F,
    0x065,
    0x071,
    0x083,
    0x088,
    0x08D,
    0x07B,
    0x084,
    0x089,
    0x08E,
    0x07F,
    0x085,
    0x08A,
    0x08F,
    0x086,
    0x08B,
    0x090,
    0x087,
    0x08C,
    0x091,
    0x181,
    0x17F,
    0x16E,
    0x001,
    0x17D,
    0x16C,
    // output pairs 0, 1, 2, each left then right
    0x1CB,
    0x1D7,
    0x209,
    0x20E,
    0x213,
    0x1E1,
    0x20A,
    0x20F,
    0x214,
    0x1E5,
    0x20B,
    0x210,
    0x215,
    0x20C,
    0x211,
    0x216,
    0x20D,
    0x212,
    0x217,
    0x1EB,
    0x1F7,
    0x231,
    0x236,
    0x23B,
    0x201,
    0x232,
    0x237,
    0x23C,
    0x205,
    0x233,
    0x238,
    0x23D,
    0x234,
    0x239,
    0x23E,
    0x235,
    0x23A,
    0x23F,
    0x301,
    0x30D,
    0x33F,
    0x344,
    0x349,
    0x317,
    0x340,
    0x345,
    0x34A,
    0x31B,
    0x341,
    0x346,
    0x34B,
    0x342,
    0x347,
    0x34C,
    0x343,
    0x348,
    0x34D,
    0x321,
    0x32D,
    0x367,
    0x36C,
    0x371,
    0x337,
    0x368,
    0x36D,
    0x372,
    0x33B,
    0x369,
    0x36E,
    0x373,
    0x36A,
    0x36F,
    0x374,
    0x36B,
    0x370,
    0x375,
    0x266,
    0x272,
    0x2A4,
    0x2A9,
    0x2AE,
    0x27C,
    0x2A5,
    0x2AA,
    0x2AF,
    0x280,
    0x2A6,
    0x2AB,
    0x2B0,
    0x2A7,
    0x2AC,
    0x2B1,
    0x2A8,
    0x2AD,
    0x2B2,
    0x286,
    0x292,
    0x2CC,
    0x2D1,
    0x2D6,
    0x29C,
    0x2CD,
    0x2D2,
    0x2D7,
    0x2A0,
    0x2CE,
    0x2D3,
    0x2D8,
    0x2CF,
    0x2D4,
    0x2D9,
    0x2D0,
    0x2D5,
    0x2DA,
    0x3B0,
    0x3B8,
})};

// Entries are found by position, so their order must follow the ExtraAddresses constants. Each
// compressor takes three entries, the first registers of its coefficient run and its two gain
// runs. The line pair's stereo module lists the same gain registers, 0x174 and 0x17A, as the left
// mono module; its runs of two also cover 0x175 and 0x17B, the right module's gains.
const ExtraAddresses s_extra_addresses{RegisterAddresses<ExtraAddresses::kCount>({
    0xC1C,                                                         // microphone trim, pad and phantom
    0x114, 0x172, 0x178, 0x166, 0x173, 0x179,                      // mono compressors of inputs 0 and 1
    0x0BE,                                                         // line compressor router
    0x05C, 0x174, 0x17A, 0x0B7, 0x175, 0x17B,                      // mono compressors of line inputs 2 and 3
    0x0AF, 0x174, 0x17A,                                           // stereo line compressor
    0x25D, 0x39B, 0x3A3, 0x393, 0x39D, 0x3A5, 0x2F8, 0x39F, 0x3A7, // output pairs 0, 1, 2
    0x185, 0x1C2, 0x3AA, 0x42D, // mixer, output routing, routing to the computer, meters
    0x3DA, 0x3E2, 0x3C5, 0x3D0, 0x3CD, 0x400, 0x418, 0x40C, // compressor meters
})};

// Several entries sit one register below a block addressed elsewhere: 0x0BD before the line
// router, 0x184 before the mixer, 0x1C1 before the output routing, 0x3A9 before the routing to the
// computer.
const std::array<uint32_t, 61> kRampAddrs = RegisterAddresses<61>({
    0x00B, 0x011, 0x01D, 0x028, 0x02C, 0x030, 0x063, 0x06F, 0x07A, 0x07E, 0x082, 0x0BD, 0x0C5,
    0x0C9, 0x0D5, 0x0E0, 0x0E4, 0x0E8, 0x11B, 0x127, 0x132, 0x136, 0x13A, 0x16D, 0x171, 0x177,
    0x17E, 0x180, 0x184, 0x1C1, 0x1C9, 0x1D5, 0x1E0, 0x1E4, 0x1E9, 0x1F5, 0x200, 0x204, 0x208,
    0x264, 0x270, 0x27B, 0x27F, 0x284, 0x290, 0x29B, 0x29F, 0x2A3, 0x2FF, 0x30B, 0x316, 0x31A,
    0x31F, 0x32B, 0x336, 0x33A, 0x33E, 0x39A, 0x3A2, 0x3A9, 0x3AF,
});

// A stereo source has two consecutive codes, such as 9 and 10 for source 5. A mono source repeats
// one code so that both sides carry it, such as 11 and 11 for source 6. Source 0 gives code 0 on
// both sides.
const std::array<std::array<uint32_t, 2>, 13> kOutputSourceCodes = {{
    {0, 0},
    {1, 2},
    {3, 4},
    {5, 6},
    {7, 8},
    {9, 10},
    {11, 11},
    {12, 12},
    {13, 14},
    {15, 16},
    {17, 17},
    {18, 18},
    {19, 19},
}};

namespace
{
// The register number repeats the kMixer entry of s_extra_addresses, so a change to one needs the
// same change to the other. The 10 stands for the five stereo buses counted as single channels.
constexpr Napril::details::MixerModule<6, 10> kMixer{{RegisterAddress(0x185)}};

// A mono module takes 8 values in runs of 6, 1 and 1; the stereo one takes 10 in runs of 6, 2 and
// 2, because both sides share the coefficients but have their own gain registers.
typedef BasicModule<6, 1, 1, 0> MonoComp;
typedef BasicModule<6, 2, 2, 0> StereoComp;

// Wrapping the array in a struct lets Comp return the words by value.
struct CompWords
{
    // Words 0 to 5 are the coefficients; 6 and 7 belong to the make-up gain.
    uint32_t w[8];
};

// Computes the words without any address, so one result can go to a mono module, a stereo module
// or both.
CompWords Comp(double fs, double threshold, double knee, double ratio, double trim, double attackMs,
               double releaseMs, bool enable)
{
    int words[8];
    Napril::details::ComputeCompRegs(fs, threshold, knee, ratio, trim, attackMs, releaseMs, enable, words);
    CompWords c;
    // The cast keeps the bit pattern of negative words: -1 becomes 0xFFFFFFFF.
    for (int i = 0; i < 8; ++i)
        c.w[i] = static_cast<uint32_t>(words[i]);
    return c;
}

// There is no bounds check: first must be the start of a module's three entries. For the second
// mono input it is 1 + 3 = 4, which gives 0x166, 0x173 and 0x179.
std::array<uint32_t, 3> ModuleAddresses(const ExtraAddresses& x, int first)
{
    return {x[first], x[first + 1], x[first + 2]};
}

// The eight words already have the order of the mono runs, so they are copied straight across.
void AppendMono(const ExtraAddresses& x, int first, const CompWords& c, RegList& list)
{
    MonoComp m;
    m.addresses = ModuleAddresses(x, first);
    std::copy(c.w, c.w + 8, m.values.begin());
    m.Append(list);
}

// The six coefficient words and the make-up gain words, each twice (left and right).
void AppendStereo(const ExtraAddresses& x, int first, const CompWords& c, RegList& list)
{
    StereoComp m;
    m.addresses = ModuleAddresses(x, first);
    // Each gain word is doubled next to itself, since a run of two holds left and then right of
    // the same word.
    m.values = {c.w[0], c.w[1], c.w[2], c.w[3], c.w[4], c.w[5], c.w[6], c.w[6], c.w[7], c.w[7]};
    m.Append(list);
}
} // namespace

// Both tables are kept by pointer; they have static storage and so outlive the object.
NP1::NP1() : NPBase(&s_addrs), fExtra(&s_extra_addresses) {}

// The base call goes first, so its writes precede the ramp coefficients in the list.
void NP1::SetSampleRate(double rate, RegList& list)
{
    NPBase::SetSampleRate(rate, list);
    AppendRampCoeffs(list);
}

void NP1::AppendRampCoeffs(RegList& list) const
{
    // The NPBase qualifier is needed: this class's one-argument AppendRampCoeffs hides the base
    // function of the same name.
    NPBase::AppendRampCoeffs(kRampAddrs.data(), kRampAddrs.size(), list);
}

void NP1::AppendMicInTrimRegs(double trimDB, bool pad, bool phantom, RegList& list)
{
    // 3 dB per step, 1 to 18; a setting that is not a number takes the lowest step.
    const double steps = std::trunc(trimDB / 3.0) + 1.0;
    // The limits are tested on the double before the cast, because converting a negative or too
    // large double to unsigned is undefined. 10 dB gives trunc(3.33) + 1 = 4, 51 dB and above give
    // 18, and -10 dB gives -2 and so 1.
    const uint32_t step = steps >= 18.0 ? 18u : (steps > 1.0 ? static_cast<uint32_t>(steps) : 1u);
    // The pad bit is inverted: 0x800 is set when the pad is off. Phantom power is the plain bit
    // 0x400. 10 dB with the pad off and phantom on gives 0x200C04.
    list.Append((*fExtra)[ExtraAddresses::kMicTrim],
                step | 0x200000u | (pad ? 0u : 0x800u) | (phantom ? 0x400u : 0u));
}

// Passes false for mute, so a caller that must keep the microphone muted uses
// AppendMicInMutePhaseRegs.
void NP1::AppendMicInPhaseRegs(bool invert, RegList& list)
{
    AppendMicPolarity(false, invert, true, list);
}

void NP1::AppendMicInMutePhaseRegs(bool mute, bool invert, RegList& list)
{
    AppendMicPolarity(mute, invert, true, list);
}

// Takes inputs 0 and 1 only; any other number appends nothing. The line inputs go through
// AppendMonoStereoInputCompRegs.
void NP1::AppendMonoInputCompRegs(int input, double threshold, double knee, double ratio, double trim,
                                  double attackMs, double releaseMs, bool enable, RegList& list)
{
    if (input < 0 || input > 1)
        return;
    AppendMono(*fExtra, ExtraAddresses::kMonoComp + 3 * input,
               Comp(fSampleRate, threshold, knee, ratio, trim, attackMs, releaseMs, enable), list);
}

// Only pair 1, the line pair, has this switchable compressor; other pairs append nothing. The
// order is: set up the module about to be used, switch the router to it, then refresh the
// coefficients of the module left idle.
void NP1::AppendMonoStereoInputCompRegs(int pair, bool stereo, double lThreshold, double lKnee, double lRatio,
                                        double lTrim, double lAttackMs, double lReleaseMs, bool lEnable,
                                        double rThreshold, double rKnee, double rRatio, double rTrim,
                                        double rAttackMs, double rReleaseMs, bool rEnable, RegList& list)
{
    if (pair != 1)
        return;
    // Both sides are computed even in stereo, because the right settings still go to the idle
    // right mono module below.
    const CompWords l = Comp(fSampleRate, lThreshold, lKnee, lRatio, lTrim, lAttackMs, lReleaseMs, lEnable);
    const CompWords r = Comp(fSampleRate, rThreshold, rKnee, rRatio, rTrim, rAttackMs, rReleaseMs, rEnable);
    const int left = ExtraAddresses::kLineMonoComp, right = ExtraAddresses::kLineMonoComp + 3;
    const int both = ExtraAddresses::kLineStereoComp;
    if (stereo)
        AppendStereo(*fExtra, both, l, list);
    else
    {
        AppendMono(*fExtra, left, l, list);
        AppendMono(*fExtra, right, r, list);
    }
    // Written after the active module, so that module has its settings before the router selects
    // it. The table holds the first router register; the second word goes to the next one.
    int router[2];
    ::ComputeMonoOrStereoCompRouterRegs(stereo, router);
    list.Append((*fExtra)[ExtraAddresses::kLineCompRouter], static_cast<uint32_t>(router[0]));
    list.Append((*fExtra)[ExtraAddresses::kLineCompRouter] + 1, static_cast<uint32_t>(router[1]));
    // The module not in use keeps current coefficients.
    if (stereo)
    {
        // The 0 limits the write to the coefficient run. The gain registers are shared with the
        // stereo module, so writing the idle module's gains here would overwrite the ones just
        // set, for instance the right gain with r's value.
        MonoComp::Append(ModuleAddresses(*fExtra, left), 0, l.w, list);
        MonoComp::Append(ModuleAddresses(*fExtra, right), 0, r.w, list);
    }
    else
        StereoComp::Append(ModuleAddresses(*fExtra, both), 0, l.w, list);
}

// Each output pair has a single stereo module, so one set of settings serves both sides. Pair 2
// starts at entry 17 + 6 = 23, register 0x2F8.
void NP1::AppendOutputCompRegs(int pair, double threshold, double knee, double ratio, double trim,
                               double attackMs, double releaseMs, bool enable, RegList& list)
{
    if (pair < 0 || pair > 2)
        return;
    AppendStereo(*fExtra, ExtraAddresses::kOutputComp + 3 * pair,
                 Comp(fSampleRate, threshold, knee, ratio, trim, attackMs, releaseMs, enable), list);
}

// Adds only this model's mixer description; input and bus are passed on without a range check
// here.
void NP1::AppendMonoInputMixRegs(int input, int bus, double busFader, bool busMute, double fader, double pan,
                                 bool mute, bool solo, bool soloActive, RegList& list)
{
    Napril::details::AppendMonoInputMixRegs(kMixer, input, bus, busFader, busMute, fader, pan, mute, solo,
                                            soloActive, list);
}

void NP1::AppendStereoInputMixRegs(int pair, int bus, double busFader, bool busMute, double fader,
                                   double balance, double width, bool useBalance, bool mute, bool solo,
                                   bool soloActive, RegList& list)
{
    Napril::details::AppendStereoInputMixRegs(kMixer, pair, bus, busFader, busMute, fader, balance, width,
                                              useBalance, mute, solo, soloActive, list);
}

void NP1::AppendMainOutVolRegs(double gain, RegList& list)
{
    // Main volume is negated, unlike the phones volume, in a signed format with 29 fractional
    // bits: gain 1 becomes 0xE0000000. Left and right get the same word.
    const uint32_t v = static_cast<uint32_t>(FloatingToFixed<2, 29, int>(-gain));
    list.Append((*fAddrs)[Napril::CommonAddresses::kOutputVolumes], v);
    list.Append((*fAddrs)[Napril::CommonAddresses::kOutputVolumes] + 1, v);
}

void NP1::AppendPhonesVolRegs(double gain, RegList& list)
{
    const uint32_t v = static_cast<uint32_t>(FloatingToFixed<2, 29, int>(gain));
    // Phones use offsets 4 and 5 of the volume registers; offsets 2 and 3 are left alone by both
    // volume methods.
    list.Append((*fAddrs)[Napril::CommonAddresses::kOutputVolumes] + 4, v);
    list.Append((*fAddrs)[Napril::CommonAddresses::kOutputVolumes] + 5, v);
}

void NP1::AppendHWOutputRoutingRegs(int pair, int source, RegList& list)
{
    if (pair < 0 || pair > 2 || source < 0 || source >= static_cast<int>(kOutputSourceCodes.size()))
        return;
    // Each pair owns two consecutive registers. Pair 1 with source 6 writes 11 to the registers at
    // offsets 2 and 3.
    const uint32_t o = (*fExtra)[ExtraAddresses::kOutputRouting] + 2u * static_cast<uint32_t>(pair);
    list.Append(o, kOutputSourceCodes[static_cast<size_t>(source)][0]);
    list.Append(o + 1, kOutputSourceCodes[static_cast<size_t>(source)][1]);
}

// Codes are the source number plus 1, so sources 0 to 35 write 1 to 36 and code 0 is not produced
// here.
void NP1::AppendUSBOutputRoutingRegs(int channel, int source, RegList& list)
{
    if (channel < 0 || channel > 3 || source < 0 || source > 35)
        return;
    list.Append((*fExtra)[ExtraAddresses::kUSBRouting] + static_cast<uint32_t>(channel),
                static_cast<uint32_t>(source) + 1);
}

bool NP1::OverwriteFirmware(const uint8_t*, int, bool, NaprilServiceClient*)
{
    return true;
}

void NP1::TestFirmwareUpdate(NaprilServiceClient*) {}

// Leaves the list as it is: no write is removed from this model's preset.
void NP1::FilterPresetCmds(RegList&) {}

uint32_t NP1::GetMeterBase() const
{
    return (*fExtra)[ExtraAddresses::kMeterBase];
}

// The braces still select the iterator-range constructor, since iterators do not convert to
// uint32_t. Entries 30 to 37 are copied, ending exactly at kCount.
std::vector<uint32_t> NP1::GetCompMeterAddresses() const
{
    return {fExtra->words.begin() + ExtraAddresses::kCompMeters,
            fExtra->words.begin() + ExtraAddresses::kCompMeters + ExtraAddresses::kCompMeterCount};
}
} // namespace Napril1

// The caller owns the model and sees it only through the NP interface.
std::unique_ptr<Napril::NP> Napril::Napril1()
{
    return std::make_unique<Napril1::NP1>();
}
