/*
 * Turns settings such as decibels, hertz and milliseconds into fixed-point register words and
 * appends them to a caller's list; the append methods send nothing themselves. Register locations
 * are looked up in the table behind fAddrs, and the filter, ramp, sine and meter values depend on
 * fSampleRate, so the rate has to be set before they are appended. For an equalizer band, a helper
 * computes a module of words once, and the module is then given its addresses and appended for
 * each side it applies to. WriteToDSP sends a finished list, and the remaining methods read
 * identification words or move parameter-blob words to and from flash.
 */
#include "usb/NaprilRegisterModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Napril::details
{
namespace
{
constexpr uint32_t kQ029One = 0x20000000;

uint32_t Word(int w)
{
    // Keeps the bit pattern of a negative word: -1 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(w);
}

// A level in dB as an unsigned Q0.31 gain.
uint32_t LevelWord(double dB)
{
    // The constant turns decibels into an exponent of two, so 0 dB gives a gain of 1.0.
    return UnsignedQ031(std::pow(2.0, dB * kDecibelsToLog2));
}
} // namespace

uint32_t UnsignedQ031(double x)
{
    const int w = FloatingToFixed<0, 31, int>(x);
    // A negative result becomes 0; a plain cast would make it a very large unsigned value.
    return w < 0 ? 0 : static_cast<uint32_t>(w);
}

uint32_t NPBase::InputBlock(int pair, int side) const
{
    // The result is an index into the address table, not a register address. Each side takes 19
    // entries and each pair 38, so pair 1, side 1 starts 57 entries after kInputEQBlocks.
    return static_cast<uint32_t>(CommonAddresses::kInputEQBlocks + 38 * pair + 19 * side);
}

uint32_t NPBase::OutputBlock(int pair, int side) const
{
    // Same layout as the inputs: pair 2, side 0 starts 76 entries after kOutputEQBlocks.
    return static_cast<uint32_t>(CommonAddresses::kOutputEQBlocks + 38 * pair + 19 * side);
}

template <class Module>
void NPBase::AppendInputEQModule(int channel, bool stereo, int blockWord, Module& module, RegList& list) const
{
    if (channel < 0 || channel > 3)
        return;
    // Channels 0 and 1 form pair 0, channels 2 and 3 pair 1; the odd channel is side 1.
    const int pair = channel / 2;
    const bool odd = channel % 2 == 1;
    auto place = [&](int side)
    {
        // Each module address gets its own table lookup, counting on from blockWord. Placing
        // overwrites the module's addresses, so it must be appended before the other side is
        // placed.
        const uint32_t block = InputBlock(pair, side);
        for (size_t a = 0; a < module.addresses.size(); ++a)
            module.addresses[a] = (*fAddrs)[static_cast<int>(block) + blockWord + static_cast<int>(a)];
        module.Append(list);
    };
    if (!odd)
        place(0);
    // An even channel in stereo or an odd one in mono reaches side 1. Channel 2 in stereo writes
    // both sides of pair 1 and channel 3 in mono writes side 1, but channel 3 in stereo appends
    // nothing.
    if (odd != stereo)
        place(1);
}

template <class Module>
void NPBase::AppendOutputEQModule(int pair, int blockWord, Module& module, RegList& list) const
{
    if (pair < 0 || pair > 2)
        return;
    // An output pair has no mono case: both sides get the same words at their own addresses.
    for (int side = 0; side < 2; ++side)
    {
        const uint32_t block = OutputBlock(pair, side);
        for (size_t a = 0; a < module.addresses.size(); ++a)
            module.addresses[a] = (*fAddrs)[static_cast<int>(block) + blockWord + static_cast<int>(a)];
        module.Append(list);
    }
}

void NPBase::SetSampleRate(double rate, RegList&)
{
    // Zero, negative, infinite and not-a-number rates leave the previous rate in force. Nothing is
    // appended here, so registers that depend on the rate keep their old values until their own
    // append methods run again and the list is written.
    if (rate > 0.0 && std::isfinite(rate))
        fSampleRate = rate;
}

void NPBase::AppendStandaloneMode(bool standalone, RegList& list)
{
    // This address is a fixed control quadlet rather than a table entry; it lies below
    // kControlLimit, so it is sent as a single write.
    list.Append(NaprilAddress::kStandaloneMode, standalone ? 1 : 0);
}

unsigned int NPBase::ReadSerialNumber(NaprilServiceClient* client)
{
    // A failed read also gives 0.
    return ReadFromDSP(NaprilAddress::kSerialNumber, client);
}

void NPBase::AppendMicMuteRampRegs(bool ramp, RegList& list)
{
    // Without a ramp the coefficient is 1.0; with one it follows the current sample rate, so it
    // has to be appended again after a rate change.
    list.Append((*fAddrs)[CommonAddresses::kMicMuteRamp],
                ramp ? Word(RampCoeff(fSampleRate)) : Word(FloatingToFixed<0, 31, int>(1.0)));
}

void NPBase::AppendGuitarInTrimRegs(double trimDB, RegList& list)
{
    // Halves away from zero; then 0 .. 32 dB.
    const double rounded = std::trunc(trimDB > 0 ? trimDB + 0.5 : trimDB - 0.5);
    const double limited = std::clamp(rounded, 0.0, 32.0); // not a number: 0
    // The register takes whole decibels: 2.5 gives 3, -0.4 gives 0 and 40 gives 32. The clamp
    // passes a not-a-number through, and this comparison is what turns it into 0 before the
    // conversion to an integer.
    list.Append((*fAddrs)[CommonAddresses::kGuitarTrim],
                limited >= 0.0 ? static_cast<uint32_t>(limited) : 0u);
}

void NPBase::AppendGuitarInPhaseRegs(bool invert, RegList& list)
{
    // The signs run opposite to what one might expect: inverted is written as +1.0, not inverted
    // as -1.0.
    list.Append((*fAddrs)[CommonAddresses::kGuitarPhase],
                Word(FloatingToFixed<2, 29, int>(invert ? 1.0 : -1.0)));
}

void NPBase::AppendLineInRegs(double leftTrimDB, double rightTrimDB, double width, bool stereo, bool midSide,
                              bool swap, bool invertLeft, bool invertRight, RegList& list)
{
    double g1, g2, g3, g4;
    ComputeLineInGains(leftTrimDB, rightTrimDB, width, stereo, midSide, swap, invertLeft, invertRight, g1, g2,
                       g3, g4);
    BasicModule<4, 0, 0, 0> m;
    m.addresses = {(*fAddrs)[CommonAddresses::kLineInMatrix]};
    // The matrix words go out as g1, g3, g2, g4, so the middle two gains change places relative to
    // the order in which they are computed.
    m.values = {Word(FloatingToFixed<2, 29, int>(g1)), Word(FloatingToFixed<2, 29, int>(g3)),
                Word(FloatingToFixed<2, 29, int>(g2)), Word(FloatingToFixed<2, 29, int>(g4))};
    m.Append(list);
}

namespace
{
// Fills in the values only; the addresses are set when the module is placed in a block. Because of
// the lower limit of -1, a negative order reaches the filter as 0, and the caller's order 0
// reaches it as 1.
BasicModule<9, 0, 0, 0> PassModule(double fs, double frequency, int order, bool enable)
{
    int words[9];
    // The order the caller holds counts from 0; the filter's from 1. Orders beyond the filter's
    // largest are its largest, as ComputePassRegs has them, and the sum stays within an int.
    ComputePassRegs(fs, frequency, std::clamp(order, -1, kMaxPassOrder) + 1, enable, words);
    BasicModule<9, 0, 0, 0> m;
    std::transform(words, words + 9, m.values.begin(), Word);
    return m;
}

// The template arguments add up to the number of words, here 1 + 1 + 1 + 2 = 5, and must stay in
// step with the array and the copy.
BasicModule<1, 1, 1, 2> ShelfOrParametricModule(double fs, double frequency, double gainDB, double width,
                                                int type, bool enable, bool lowBand)
{
    int words[5];
    ComputeShelfOrParametricRegs(fs, frequency, gainDB, width, type, enable, lowBand, words);
    BasicModule<1, 1, 1, 2> m;
    std::transform(words, words + 5, m.values.begin(), Word);
    return m;
}

BasicModule<1, 1, 1, 0> ParametricModule(double fs, double frequency, double gainDB, double width, int type,
                                         bool enable)
{
    int words[3];
    ComputeParametricRegs(fs, frequency, gainDB, width, type, enable, words);
    BasicModule<1, 1, 1, 0> m;
    std::transform(words, words + 3, m.values.begin(), Word);
    return m;
}
} // namespace

void NPBase::AppendInputPassRegs(int channel, bool stereo, bool lowPass, double frequency, int order,
                                 bool enable, RegList& list)
{
    // Refused before the filter is computed, as AppendInputEQModule would drop the module for such
    // a channel anyway.
    if (channel < 0 || channel > 3)
        return;
    BasicModule<9, 0, 0, 0> m = PassModule(fSampleRate, frequency, order, enable);
    AppendInputEQModule(channel, stereo, lowPass ? EQChannelBlock::kLowPass : EQChannelBlock::kHighPass, m,
                        list);
}

void NPBase::AppendOutputPassRegs(int pair, bool lowPass, double frequency, int order, bool enable,
                                  RegList& list)
{
    if (pair < 0 || pair > 2)
        return;
    BasicModule<9, 0, 0, 0> m = PassModule(fSampleRate, frequency, order, enable);
    AppendOutputEQModule(pair, lowPass ? EQChannelBlock::kLowPass : EQChannelBlock::kHighPass, m, list);
}

void NPBase::AppendInputEQEnableRegs(int leftChannel, int rightChannel, bool stereo, bool leftEnable,
                                     bool rightEnable, RegList& list)
{
    // One channel out of range drops both writes, so a pair is never half set. In stereo the right
    // channel follows leftEnable and rightEnable is ignored.
    if (leftChannel < 0 || leftChannel > 3 || rightChannel < 0 || rightChannel > 3)
        return;
    list.Append((*fAddrs)[CommonAddresses::kInputEQEnable + leftChannel], leftEnable ? 1 : 0);
    list.Append((*fAddrs)[CommonAddresses::kInputEQEnable + rightChannel],
                (stereo ? leftEnable : rightEnable) ? 1 : 0);
}

void NPBase::AppendOutputEQEnableRegs(int pair, bool enable, RegList& list)
{
    if (pair < 0 || pair > 2)
        return;
    list.Append((*fAddrs)[CommonAddresses::kOutputEQEnable + pair], enable ? 1 : 0);
}

void NPBase::AppendInputShelfOrParametricRegs(int channel, bool stereo, bool lowBand, double frequency,
                                              double gainDB, double width, int type, bool enable,
                                              RegList& list)
{
    if (channel < 0 || channel > 3)
        return;
    // lowBand is used twice, in the filter calculation and in the choice of block position, and
    // the two must agree.
    BasicModule<1, 1, 1, 2> m =
        ShelfOrParametricModule(fSampleRate, frequency, gainDB, width, type, enable, lowBand);
    AppendInputEQModule(
        channel, stereo,
        lowBand ? EQChannelBlock::kLowShelfOrParametric : EQChannelBlock::kHighShelfOrParametric, m, list);
}

void NPBase::AppendOutputShelfOrParametricRegs(int pair, bool lowBand, double frequency, double gainDB,
                                               double width, int type, bool enable, RegList& list)
{
    if (pair < 0 || pair > 2)
        return;
    BasicModule<1, 1, 1, 2> m =
        ShelfOrParametricModule(fSampleRate, frequency, gainDB, width, type, enable, lowBand);
    AppendOutputEQModule(
        pair, lowBand ? EQChannelBlock::kLowShelfOrParametric : EQChannelBlock::kHighShelfOrParametric, m,
        list);
}

void NPBase::AppendInputParametricRegs(int channel, bool stereo, int band, double frequency, double gainDB,
                                       double width, int type, bool enable, RegList& list)
{
    // Bands 2..4 only: another band would name words of the next block (or before this one).
    if (channel < 0 || channel > 3 || band < 2 || band > 4)
        return;
    BasicModule<1, 1, 1, 0> m = ParametricModule(fSampleRate, frequency, gainDB, width, type, enable);
    AppendInputEQModule(channel, stereo, EQChannelBlock::ParametricBand(band), m, list);
}

void NPBase::AppendOutputParametricRegs(int pair, int band, double frequency, double gainDB, double width,
                                        int type, bool enable, RegList& list)
{
    // The band limits are those of the inputs, for the same reason: the band selects words inside
    // a block of fixed size.
    if (pair < 0 || pair > 2 || band < 2 || band > 4)
        return;
    BasicModule<1, 1, 1, 0> m = ParametricModule(fSampleRate, frequency, gainDB, width, type, enable);
    AppendOutputEQModule(pair, EQChannelBlock::ParametricBand(band), m, list);
}

void NPBase::AppendSineGenFreqRegs(double frequency, RegList& list)
{
    // The word is the frequency as a fraction of half the sample rate: 1000 Hz at 48000 Hz gives
    // about 0.0417. A negative frequency gives 0.
    list.Append((*fAddrs)[CommonAddresses::kSineGen], UnsignedQ031(2.0 * frequency / fSampleRate));
}

void NPBase::AppendSineGenLevelRegs(double levelDB, RegList& list)
{
    // The 1 is added to the address found, not to the table index: the level sits in the register
    // right after the frequency.
    list.Append((*fAddrs)[CommonAddresses::kSineGen] + 1, LevelWord(levelDB));
}

void NPBase::AppendWhiteGenLevelRegs(double levelDB, RegList& list)
{
    list.Append((*fAddrs)[CommonAddresses::kWhiteGen], LevelWord(levelDB));
}

void NPBase::AppendPinkGenLevelRegs(double levelDB, RegList& list)
{
    list.Append((*fAddrs)[CommonAddresses::kPinkGen], LevelWord(levelDB));
}

void NPBase::AppendLineOutVolRegs(double gain, RegList& list)
{
    // Line out is written with its gain negated, whereas AppendSPDIFVolRegs keeps the sign. Both
    // registers of the pair get the same word.
    const uint32_t v = Word(FloatingToFixed<2, 29, int>(-gain));
    list.Append((*fAddrs)[CommonAddresses::kOutputVolumes] + 2, v);
    list.Append((*fAddrs)[CommonAddresses::kOutputVolumes] + 3, v);
}

void NPBase::AppendSPDIFVolRegs(double gain, RegList& list)
{
    const uint32_t v = Word(FloatingToFixed<2, 29, int>(gain));
    // Offsets 6 and 7 count registers from the same base address on which line out uses 2 and 3.
    list.Append((*fAddrs)[CommonAddresses::kOutputVolumes] + 6, v);
    list.Append((*fAddrs)[CommonAddresses::kOutputVolumes] + 7, v);
}

void NPBase::AppendMeterConfigRegs(double smoothingMs, double decayMs, double holdMs, RegList& list)
{
    // Steps per millisecond at one sixteenth of the sample rate: 48000 Hz gives 3.
    const double k = 0.0625 * fSampleRate / 1000.0;
    // Written as a comparison so that a not-a-number falls back to the minimum; the decay and hold
    // times below work the same way. The minimum also keeps the divisor in the next line away from
    // zero.
    const double t1 = smoothingMs > 10.0 ? std::min(smoothingMs, 10000.0) : 10.0;
    const double x = std::tan(0.5 / (t1 * k));
    const double t2 = decayMs > 10.0 ? std::min(decayMs, 10000.0) : 10.0;
    const double y = std::tan(0.5 / (t2 * k));
    const double t3 = holdMs > 100.0 ? std::min(holdMs, 100000.0) : 100.0;
    const double n = k * t3;
    BasicModule<4, 0, 0, 0> m;
    m.addresses = {(*fAddrs)[CommonAddresses::kMeterConfig]};
    // At 48000 Hz and 10 ms, x is tan(0.5 / 30), about 0.01667, and this word is about 0.0328. The
    // decay word below is the complementary form, about 0.967 for the same time.
    m.values[0] = Word(FloatingToFixed<0, 31, int>(1.0 - (1.0 - x) / (1.0 + x)));
    m.values[1] = Word(FloatingToFixed<0, 31, int>((1.0 - y) / (1.0 + y)));
    // The hold time as a count of steps: 100 ms at 48000 Hz gives 300. The limits keep the
    // conversion within 31 bits.
    m.values[2] = !(n > 0.0) ? 0u : (n < 2147483647.0 ? static_cast<uint32_t>(n) : 0x7FFFFFFFu);
    // Tests the time as passed in, since t3 is already cut to 100000 and could not show that the
    // limit was exceeded.
    m.values[3] = holdMs > 100000.0 ? 1 : 0;
    m.Append(list);
}

void NPBase::WriteToDSP(const RegList& list, NaprilServiceClient* client)
{
    // Removing duplicates also sorts by address, so the order of the caller's entries is lost.
    // Where order or repeated writes to one register matter, WriteToDSPWithDupes has to be called
    // directly.
    RegList unique;
    RemoveDuplicates(list, unique);
    WriteToDSPWithDupes(unique, client);
}

void NPBase::WriteToDSPWithDupes(const RegList& list, NaprilServiceClient* client)
{
    ::WriteToDSPWithDupes(list, client, true);
}

void NPBase::ReadVardexParamsQuadlets(int start, int count, uint32_t* out, NaprilServiceClient* client)
{
    // In 64 bits, so that no sum wraps; a negative count is refused too.
    const int64_t first = start, n = count;
    // Start 996 with count 4 is accepted and with count 5 throws. Start 1000 throws even with
    // count 0.
    if (first < 0 || first >= NaprilAddress::kBlobWords || n < 0 || first + n > NaprilAddress::kBlobWords)
        throw std::range_error("ReadVardexParamsQuadlets");
    if (count == 0)
        return;
    static_assert(sizeof(unsigned int) == sizeof(uint32_t));
    ReadQuadletsFromFlash(NaprilAddress::kBlobArea + 4u * static_cast<uint32_t>(start),
                          reinterpret_cast<unsigned int*>(out), count, client);
}

void NPBase::WriteVardexParamsQuadlets(const RegList& words, NaprilServiceClient* client)
{
    // Works on a copy because the word indices are replaced by byte addresses, index 10 becoming
    // 0x30000028. The write follows the whole loop, so one bad index throws before any word is
    // sent.
    RegList copy = words;
    for (uint32_t& a : copy.fAddresses)
    {
        if (a >= static_cast<uint32_t>(NaprilAddress::kBlobWords)) // a negative index too
            throw std::range_error("WriteVardexParamsQuadlets");
        a = NaprilAddress::kBlobArea + 4u * a;
    }
    WriteToFlash(copy, client);
}

void NPBase::TestVardexDataIO(NaprilServiceClient*) {}

unsigned int NPBase::ReadFirmwareVersion(NaprilServiceClient* client)
{
    return ReadFromDSP(NaprilAddress::kFirmwareVersion, client);
}

// Accepts every list unchanged. The preset writers call it after filtering and before their first
// write, so a check that throws here would leave the flash as it was.
void NPBase::ValidateWrites(RegList&) const {}

void NPBase::AppendRampCoeffs(const uint32_t* registers, size_t count, RegList& list) const
{
    // One coefficient serves all the registers. The array holds register addresses, not table
    // indices, and must have at least count entries.
    const uint32_t c = Word(RampCoeff(fSampleRate));
    for (size_t i = 0; i < count; ++i)
        list.Append(registers[i], c);
}

void NPBase::AppendMicPolarity(bool mute, bool invert, bool invertedIsPositive, RegList& list) const
{
    // Positive when both flags are equal: with invertedIsPositive set, invert gives +1.0 and no
    // invert -1.0; with it clear, the reverse. Mute writes 0 whatever the polarity, so unmuting
    // has to append the polarity again.
    const bool positive = invert == invertedIsPositive;
    list.Append((*fAddrs)[CommonAddresses::kMicGainPhase],
                mute ? 0u : Word(FloatingToFixed<2, 29, int>(positive ? 1.0 : -1.0)));
}
} // namespace Napril::details
