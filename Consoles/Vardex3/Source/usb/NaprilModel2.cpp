/*
 * Turns the same kinds of settings into register writes for hardware built from mono compressor
 * modules with separate enable registers, and reads some controls back. The Append methods look up
 * addresses in s_addrs, through NPBase, or in the object's own copy of the extra table, and add
 * pairs to the caller's RegList in write order. The free Read functions go the other way, fetching
 * control registers through a NaprilServiceClient and undoing the encoding that the trim and
 * volume methods apply. The two directions share bit constants and number formats, so they have to
 * change together.
 */
#include "usb/NaprilModel2.h"

#include <algorithm>
#include <cmath>

#include "usb/NaprilAddressTables.h"

namespace Napril2
{
using Napril::RegList;
using Napril::details::BasicModule;
using Napril::details::RegisterAddress;
using Napril::details::RegisterAddresses;

// Entries are positional, in the order CommonAddresses expects. After nine leading words each
// channel takes 19: low-pass, high-pass, four for the low band, four for the high band and three
// for each of three parametric bands. The left channel of input pair 0 thus runs from 0x3BE to
// 0x19D.
const Napril::CommonAddresses s_addrs{RegisterAddresses<Napril::CommonAddresses::kCount>({
    0x391,
    0x392,
    0xC20,
    0x393,
    0x40D,
    0x39F,
    0x3A0,
    0x3D5,
    0x3D6,
    // input pair 0 left, right; input pair 1 left, right
    0x3BE,
    0x3CB,
    0x18F,
    0x194,
    0x199,
    0x17F,
    0x190,
    0x195,
    0x19A,
    0x05E,
    0x191,
    0x196,
    0x19B,
    0x192,
    0x197,
    0x19C,
    0x193,
    0x198,
    0x19D,
    0x3A4,
    0x3B1,
    0x1BA,
    0x1BF,
    0x1C4,
    0x184,
    0x1BB,
    0x1C0,
    0x1C5,
    0x065,
    0x1BC,
    0x1C1,
    0x1C6,
    0x1BD,
    0x1C2,
    0x1C7,
    0x1BE,
    0x1C3,
    0x1C8,
    0x3F4,
    0x401,
    0x1E5,
    0x1EA,
    0x1EF,
    0x189,
    0x1E6,
    0x1EB,
    0x1F0,
    0x0F6,
    0x1E7,
    0x1EC,
    0x1F1,
    0x1E8,
    0x1ED,
    0x1F2,
    0x1E9,
    0x1EE,
    0x1F3,
    0x3DA,
    0x3E7,
    0x210,
    0x215,
    0x21A,
    0x34E,
    0x211,
    0x216,
    0x21B,
    0x0FB,
    0x212,
    0x217,
    0x21C,
    0x213,
    0x218,
    0x21D,
    0x214,
    0x219,
    0x21E,
    0x05B,
    0x063,
    0x154,
    0x413,
    0x11B,
    0x18D,
    // output pairs 0, 1, 2, each left then right
    0x431,
    0x43E,
    0x23B,
    0x240,
    0x245,
    0x353,
    0x23C,
    0x241,
    0x246,
    0x11D,
    0x23D,
    0x242,
    0x247,
    0x23E,
    0x243,
    0x248,
    0x23F,
    0x244,
    0x249,
    0x417,
    0x424,
    0x263,
    0x268,
    0x26D,
    0x372,
    0x264,
    0x269,
    0x26E,
    0x130,
    0x265,
    0x26A,
    0x26F,
    0x266,
    0x26B,
    0x270,
    0x267,
    0x26C,
    0x271,
    0x158,
    0x165,
    0x28E,
    0x293,
    0x298,
    0x377,
    0x28F,
    0x294,
    0x299,
    0x14F,
    0x290,
    0x295,
    0x29A,
    0x291,
    0x296,
    0x29B,
    0x292,
    0x297,
    0x29C,
    0x137,
    0x144,
    0x2B6,
    0x2BB,
    0x2C0,
    0x37C,
    0x2B7,
    0x2BC,
    0x2C1,
    0x170,
    0x2B8,
    0x2BD,
    0x2C2,
    0x2B9,
    0x2BE,
    0x2C3,
    0x2BA,
    0x2BF,
    0x2C4,
    0x35A,
    0x367,
    0x2E1,
    0x2E6,
    0x2EB,
    0x381,
    0x2E2,
    0x2E7,
    0x2EC,
    0x175,
    0x2E3,
    0x2E8,
    0x2ED,
    0x2E4,
    0x2E9,
    0x2EE,
    0x2E5,
    0x2EA,
    0x2EF,
    0x336,
    0x343,
    0x309,
    0x30E,
    0x313,
    0x386,
    0x30A,
    0x30F,
    0x314,
    0x17A,
    0x30B,
    0x310,
    0x315,
    0x30C,
    0x311,
    0x316,
    0x30D,
    0x312,
    0x317,
    0x101,
    0x069,
})};

// The order must follow the ExtraAddresses constants. A compressor again takes three entries, but
// here left and right always have modules of their own, with no registers shared between them. The
// three control registers at the start are also read by number in the Read functions at the end.
const ExtraAddresses s_extra_addresses{RegisterAddresses<ExtraAddresses::kCount>({
    0xC1C, 0xC1E, 0xC1F,                             // microphone trim, main and phones volume
    0x488, 0x498, 0x4A8, 0x4BF,                      // compressor enables of inputs 0 to 3
    0x47D, 0x113, 0x00A, 0x48D, 0x114, 0x00B,        // compressors of inputs 0 and 1
    0x49D, 0x115, 0x00C, 0x4B7, 0x116, 0x00D,        // compressors of line inputs 2 and 3
    0x4AE,                                           // line compressor router
    0x4D0, 0x4E9, 0x502,                             // compressor enables of output pairs 0 to 2
    0x4C4, 0x123, 0x014, 0x4D5, 0x124, 0x015,        // output pair 0: left, right module
    0x4DD, 0x125, 0x016, 0x4EE, 0x126, 0x017,        // output pair 1
    0x4F6, 0x127, 0x018, 0x507, 0x128, 0x019,        // output pair 2
    0x022, 0x510, 0x002, 0x399, 0x06D,               // mixer, routing stages, routing to the computer, meters
    0x484, 0x494, 0x4A4, 0x4BE, 0x4CB, 0x4E4, 0x4FD, // compressor meters
})};

// The order is not ascending. The first five entries each sit one register below a block in the
// extra table: first routing stage, output routing, line router, routing to the computer and
// mixer.
const std::array<uint32_t, 62> kRampAddrs = RegisterAddresses<62>({
    0x50F, 0x001, 0x4AD, 0x398, 0x021, 0x1B9, 0x3AF, 0x064, 0x3A2, 0x183, 0x112, 0x009, 0x1E4,
    0x3FF, 0x0F5, 0x3F2, 0x188, 0x20F, 0x3E5, 0x0FA, 0x3D8, 0x34D, 0x40C, 0x163, 0x14E, 0x156,
    0x376, 0x142, 0x16F, 0x135, 0x37B, 0x28D, 0x43C, 0x11C, 0x42F, 0x352, 0x422, 0x12F, 0x415,
    0x371, 0x23A, 0x18E, 0x391, 0x3C9, 0x05D, 0x3BC, 0x17E, 0x122, 0x013, 0x100, 0x365, 0x174,
    0x358, 0x380, 0x341, 0x179, 0x334, 0x385, 0x2E0, 0x153, 0x05A, 0x062,
});

// AppendHWOutputRoutingRegs reads row 0 and rows 5 to 14. Rows 1 to 4 equal the codes it computes
// for the first stage, such as 5 and 6 for source 3. Equal codes in a row put a mono source on
// both sides.
const std::array<std::array<uint32_t, 2>, 15> kOutputSourceCodes = {{
    {0, 0},
    {1, 2},
    {3, 4},
    {5, 6},
    {7, 8},
    {9, 9},
    {10, 10},
    {11, 12},
    {13, 14},
    {15, 16},
    {17, 18},
    {19, 20},
    {21, 21},
    {22, 22},
    {23, 23},
}};

namespace
{
// Repeats the number in the kMixer entry of s_extra_addresses, so both must change together. The 8
// counts the four stereo buses as single channels.
constexpr Napril::details::MixerModule<6, 8> kMixer{{RegisterAddress(0x022)}};
// The pad-and-phantom word: always 8, 2 when the pad is off, 1 with phantom power.
constexpr uint32_t kPadPhantomBase = 8, kPadOff = 2, kPhantomOn = 1;

// Coefficients in a run of 6, then two gain words at addresses of their own.
typedef BasicModule<6, 1, 1, 0> MonoComp;

// Returns a module complete with addresses and values but appends nothing, so the caller can write
// it, or copy it to the other side first. The three entries from first are read without a bounds
// check.
MonoComp Comp(const ExtraAddresses& x, int first, double fs, double threshold, double knee, double ratio,
              double trim, double attackMs, double releaseMs, bool enable)
{
    int words[8];
    Napril::details::ComputeCompRegs(fs, threshold, knee, ratio, trim, attackMs, releaseMs, enable, words);
    MonoComp m;
    m.addresses = {x[first], x[first + 1], x[first + 2]};
    // Negative words keep their bit pattern in the cast to unsigned.
    std::transform(words, words + 8, m.values.begin(), [](int w) { return static_cast<uint32_t>(w); });
    return m;
}

// The same words in another module of the table.
MonoComp Moved(const ExtraAddresses& x, int first, MonoComp m)
{
    // The parameter is a copy, so the caller's module keeps its own addresses; the values are not
    // computed again.
    m.addresses = {x[first], x[first + 1], x[first + 2]};
    return m;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. The step through int32_t yields the
// two's complement word, 0xFFFFFFFD for -3, where casting a negative double straight to unsigned
// would be undefined. The input must be finite and within the int32_t range.
uint32_t RoundHalfAway(double x)
{
    return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(x > 0 ? x + 0.5 : x - 0.5)));
}
} // namespace

// The extra table is copied into the object, so it must already hold its values when an NP2 is
// constructed.
NP2::NP2() : NPBase(&s_addrs), fExtra(s_extra_addresses) {}

// The base's writes come first and the ramp coefficients follow them.
void NP2::SetSampleRate(double rate, RegList& list)
{
    NPBase::SetSampleRate(rate, list);
    AppendRampCoeffs(list);
}

void NP2::AppendRampCoeffs(RegList& list) const
{
    // Qualified because the one-argument version in this class hides the base function.
    NPBase::AppendRampCoeffs(kRampAddrs.data(), kRampAddrs.size(), list);
}

void NP2::AppendMicInTrimRegs(double trimDB, bool pad, bool phantom, RegList& list)
{
    // The interface takes the word as signed decibels; a setting that is not a number, or one
    // beyond any int, is no trim the interface knows: 0.
    const double t = std::isfinite(trimDB) ? std::clamp(trimDB, -2147483648.0, 2147483647.0) : 0.0;
    // Pad and phantom power have no table entry of their own; they use the register right after
    // the trim.
    const uint32_t trimRegister = fExtra[ExtraAddresses::kMicTrim];
    // The trim goes out as whole decibels: -3.5 becomes -4, written as 0xFFFFFFFC. The clamp above
    // keeps the value within what RoundHalfAway can convert.
    list.Append(trimRegister, RoundHalfAway(t));
    // The pad bit is inverted. Pad off with phantom on gives 8 + 2 + 1 = 11; pad on without
    // phantom gives 8. ReadMicPadAndPhantom decodes the same bits.
    list.Append(trimRegister + 1, kPadPhantomBase | (pad ? 0 : kPadOff) | (phantom ? kPhantomOn : 0));
}

// Sends mute as false; use the combined method below when the mute state has to be kept.
void NP2::AppendMicInPhaseRegs(bool invert, RegList& list)
{
    AppendMicPolarity(false, invert, false, list);
}

void NP2::AppendMicInMutePhaseRegs(bool mute, bool invert, RegList& list)
{
    AppendMicPolarity(mute, invert, false, list);
}

void NP2::AppendMonoInputCompRegs(int input, double threshold, double knee, double ratio, double trim,
                                  double attackMs, double releaseMs, bool enable, RegList& list)
{
    if (input < 0 || input > 1)
        return;
    // Input 1 starts at entry 7 + 3 = 10, register 0x48D.
    Comp(fExtra, ExtraAddresses::kInputComp + 3 * input, fSampleRate, threshold, knee, ratio, trim, attackMs,
         releaseMs, enable)
        .Append(list);
    // The enable flag goes two ways: into the computed words and into this separate register,
    // written after them.
    list.Append(fExtra[ExtraAddresses::kInputCompEnable + input], enable ? 1 : 0);
}

// Acts on pair 1 only, the line inputs 2 and 3. Both modules are written first, then the router,
// and the enable registers last, so each module has its settings before it is switched on.
void NP2::AppendMonoStereoInputCompRegs(int pair, bool stereo, double lThreshold, double lKnee, double lRatio,
                                        double lTrim, double lAttackMs, double lReleaseMs, bool lEnable,
                                        double rThreshold, double rKnee, double rRatio, double rTrim,
                                        double rAttackMs, double rReleaseMs, bool rEnable, RegList& list)
{
    if (pair != 1)
        return;
    // Entries 13 and 16, the modules of inputs 2 and 3.
    const int left = ExtraAddresses::kInputComp + 3 * 2, right = ExtraAddresses::kInputComp + 3 * 3;
    const MonoComp l =
        Comp(fExtra, left, fSampleRate, lThreshold, lKnee, lRatio, lTrim, lAttackMs, lReleaseMs, lEnable);
    l.Append(list);
    // A stereo pair runs both modules with the left channel's settings.
    if (stereo)
        Moved(fExtra, right, l).Append(list);
    else
        Comp(fExtra, right, fSampleRate, rThreshold, rKnee, rRatio, rTrim, rAttackMs, rReleaseMs, rEnable)
            .Append(list);
    int router[2];
    // Qualified to take this namespace's version; the first model calls the global function of the
    // same name.
    Napril2::ComputeMonoOrStereoCompRouterRegs(stereo, router);
    list.Append(fExtra[ExtraAddresses::kLineCompRouter], static_cast<uint32_t>(router[0]));
    list.Append(fExtra[ExtraAddresses::kLineCompRouter] + 1, static_cast<uint32_t>(router[1]));
    list.Append(fExtra[ExtraAddresses::kInputCompEnable + 2], lEnable ? 1 : 0);
    // In stereo the right module follows the left enable, matching the left settings it was given;
    // the right-hand arguments then have no effect.
    list.Append(fExtra[ExtraAddresses::kInputCompEnable + 3], (stereo ? lEnable : rEnable) ? 1 : 0);
}

void NP2::AppendOutputCompRegs(int pair, double threshold, double knee, double ratio, double trim,
                               double attackMs, double releaseMs, bool enable, RegList& list)
{
    if (pair < 0 || pair > 2)
        return;
    // Six entries per pair, three for each side: pair 1 has its left module at entry 29 (0x4DD)
    // and its right one at 32 (0x4EE).
    const int left = ExtraAddresses::kOutputComp + 6 * pair;
    const MonoComp m =
        Comp(fExtra, left, fSampleRate, threshold, knee, ratio, trim, attackMs, releaseMs, enable);
    m.Append(list);
    // Both sides get identical words, so the settings are computed once and only the addresses
    // differ. One enable register then covers the whole pair.
    Moved(fExtra, left + 3, m).Append(list);
    list.Append(fExtra[ExtraAddresses::kOutputCompEnable + pair], enable ? 1 : 0);
}

// Forwards everything with this model's mixer description; no range is checked here.
void NP2::AppendMonoInputMixRegs(int input, int bus, double busFader, bool busMute, double fader, double pan,
                                 bool mute, bool solo, bool soloActive, RegList& list)
{
    Napril::details::AppendMonoInputMixRegs(kMixer, input, bus, busFader, busMute, fader, pan, mute, solo,
                                            soloActive, list);
}

void NP2::AppendStereoInputMixRegs(int pair, int bus, double busFader, bool busMute, double fader,
                                   double balance, double width, bool useBalance, bool mute, bool solo,
                                   bool soloActive, RegList& list)
{
    Napril::details::AppendStereoInputMixRegs(kMixer, pair, bus, busFader, busMute, fader, balance, width,
                                              useBalance, mute, solo, soloActive, list);
}

// One register serves both sides and the gain keeps its sign. With 29 fractional bits, 0.5 becomes
// 0x10000000.
void NP2::AppendMainOutVolRegs(double gain, RegList& list)
{
    list.Append(fExtra[ExtraAddresses::kMainVol], static_cast<uint32_t>(FloatingToFixed<2, 29, int>(gain)));
}

void NP2::AppendPhonesVolRegs(double gain, RegList& list)
{
    list.Append(fExtra[ExtraAddresses::kPhonesVol], static_cast<uint32_t>(FloatingToFixed<2, 29, int>(gain)));
}

// Sources 1 to 4 take two steps and the others go straight to the output. Out-of-range pairs or
// sources append nothing.
void NP2::AppendHWOutputRoutingRegs(int pair, int source, RegList& list)
{
    if (pair < 0 || pair > 2 || source < 0 || source >= static_cast<int>(kOutputSourceCodes.size()))
        return;
    const uint32_t p = static_cast<uint32_t>(pair), s = static_cast<uint32_t>(source);
    const uint32_t first = fExtra[ExtraAddresses::kOutputFirstStage] + 2 * p;
    const uint32_t output = fExtra[ExtraAddresses::kOutputRouting] + 2 * p;
    if (source >= 1 && source <= 4)
    {
        // The first stage picks the source; the output takes the pair's own first-stage channels.
        list.Append(first, 2 * s - 1);
        // Pair 1 with source 3 writes 5 and 6 to its first stage and 3 and 4 to its output. The
        // output codes depend on the pair alone, so another source from 1 to 4 changes only the
        // first-stage values.
        list.Append(first + 1, 2 * s);
        list.Append(output, 2 * p + 1);
        list.Append(output + 1, 2 * p + 2);
        return;
    }
    // The first stage keeps its last setting here, since the output no longer takes its channels.
    list.Append(output, kOutputSourceCodes[s][0]);
    list.Append(output + 1, kOutputSourceCodes[s][1]);
}

// Six channels and 46 sources; the code is the source plus 1, so 1 to 46.
void NP2::AppendUSBOutputRoutingRegs(int channel, int source, RegList& list)
{
    if (channel < 0 || channel > 5 || source < 0 || source > 45)
        return;
    list.Append(fExtra[ExtraAddresses::kUSBRouting] + static_cast<uint32_t>(channel),
                static_cast<uint32_t>(source) + 1);
}

bool NP2::OverwriteFirmware(const uint8_t*, int, bool, NaprilServiceClient*)
{
    return false;
}

void NP2::TestFirmwareUpdate(NaprilServiceClient*) {}

void NP2::ValidateWrites(RegList&) const {}

void NP2::ValidateWrite(uint32_t, uint32_t) const {}

// The CRC covers the state's command list and no other field.
unsigned int NP2::PresetChecksum(const RealPresetState& state)
{
    return Napril::CRC16(state.fCommands);
}

void NP2::FilterPresetCmds(RegList& list)
{
    // Addresses and values are parallel arrays, so kept pairs are copied to a new list, which
    // holds them in step and in their original order.
    RegList kept;
    for (size_t i = 0; i < list.Size(); ++i)
        if (list.fAddresses[i] >= NaprilAddress::kControlLimit)
            kept.Append(list.fAddresses[i], list.fValues[i]);
    list = std::move(kept);
}

uint32_t NP2::GetMeterBase() const
{
    return fExtra[ExtraAddresses::kMeterBase];
}

// The range ends at entry 53, equal to kCount, so a change to either constant must keep the table
// long enough.
std::vector<uint32_t> NP2::GetCompMeterAddresses() const
{
    return {fExtra.words.begin() + ExtraAddresses::kCompMeters,
            fExtra.words.begin() + ExtraAddresses::kCompMeters + ExtraAddresses::kCompMeterCount};
}

double ReadMicTrim(NaprilServiceClient* client)
{
    // Signed: a top panel below 0 dB (or a word the interface garbled) must not read as 4 GdB.
    const int32_t word = static_cast<int32_t>(Napril::details::ReadFromDSP(0xC1C, client));
    // Clamped as a double: -3 reads as 0 and 60 as 51.
    return std::clamp(static_cast<double>(word), 0.0, kMicTrimMax);
}

unsigned int ReadMicPadAndPhantom(NaprilServiceClient* client)
{
    const unsigned int word = Napril::details::ReadFromDSP(0xC1D, client);
    // A clear bit means pad on, so a word of 0 reads as pad on and phantom off.
    const unsigned int pad = (word & kPadOff) == 0 ? 1 : 0;
    const unsigned int phantom = (word & kPhantomOn) != 0 ? 1 : 0;
    // The shift binds before the OR. Word 11 gives 0x100 and word 8 gives 1.
    return pad | phantom << 8;
}

double ReadMainVol(NaprilServiceClient* client)
{
    // The cast to int restores the sign before the conversion, the reverse of
    // AppendMainOutVolRegs: 0x10000000 reads as 0.5.
    return FixedToFloating<2, 29, int>(static_cast<int>(Napril::details::ReadFromDSP(0xC1E, client)));
}

double ReadPhonesVol(NaprilServiceClient* client)
{
    return FixedToFloating<2, 29, int>(static_cast<int>(Napril::details::ReadFromDSP(0xC1F, client)));
}

// The register also appears as the third entry of s_addrs. Unlike the microphone trim, the value
// is not limited to a range.
double ReadGuitarTrim(NaprilServiceClient* client)
{
    return static_cast<double>(Napril::details::ReadFromDSP(0xC20, client));
}
} // namespace Napril2

// Ownership passes to the caller, who reaches the model through the NP interface.
std::unique_ptr<Napril::NP> Napril::Napril2()
{
    return std::make_unique<Napril2::NP2>();
}
