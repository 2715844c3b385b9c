/*
 * Derives channel counts, slot numbering, scope position and mixer layout of a box type from a
 * rate code and bank word. The static functions work from their arguments alone; DescribeStreams
 * runs them on the current registers and hands the results to the stream setup and the mixer.
 * ChannelMap gives the slots of a frame the interface's channel numbers, PortsOf lists the same
 * numbers in mixer order, and MixerLayoutOf joins the two by number. A change to one of these
 * tables therefore needs the matching change in the other, and in the channel counts.
 */
#include "SimModels/SimFxMk3Model.h"

#include "SimModels/SimBoxInterface.h"

#include <vector>

namespace
{

bool IsBrisko(uint32_t t)
{
    return t == 23 || t == 55;
}
bool IsPexar(uint32_t t)
{
    return t == 25 || t == 48;
}
bool IsHybridType(uint32_t t)
{
    return t == 55 || t == 48 || t == 57;
}

// Slots of an optical bank: ADAT 8 (4 at double rate) or TOSLink (tosSlots); 0 when off.
uint32_t Mk3BankSlots(uint32_t banks, uint32_t on, uint32_t tos, uint32_t m, uint32_t tosSlots)
{
    if (!(banks & on))
        return 0;
    if (banks & tos)
        return tosSlots;
    // Meant for single and double rate: the callers leave the banks out at quad rate, where this
    // would answer 8 for ADAT.
    return m == 2 ? 4 : 8;
}

// Channels after `status` status slots when the whole frame is padded to four slots.
uint32_t Padded(uint32_t status, uint32_t channels)
{
    // The status slots count towards the group of four but not in the result: 2 status slots and
    // 12 channels make 14, padded to 16, so 14 is returned.
    return (status + channels + 3) / 4 * 4 - status;
}
} // namespace

// The base class is built before fBoxType, so the hybrid flag is taken from the argument.
SimFxMk3Model::SimFxMk3Model(uint32_t boxType)
    : SimFxDSPModel(IsHybridType(boxType), boxType), fBoxType(boxType)
{
    if (boxType == 57)
        // The Sorvik's mixes feed the output pairs of their own numbers; the eighth none.
        ChangeMixer(
            [](SimMixerControls& c)
            {
                // The mixer compares this number with its output pairs. The Sorvik has seven, 0 to
                // 6, so 254 matches none and the eighth mix reaches no output.
                for (uint32_t b = 0; b < SimMixerLayout::kMaxBuses; ++b)
                    c.bus[b].assign = b < 7 ? b : 254;
            });
}

namespace
{
// A model's mixer channels by the interface's channel numbers: runs of channels, the optical
// banks, the cables between outputs and inputs of the same name, and the order in which it sends
// its pairs for the meters.
struct MixerPorts
{
    // A run {8, 2, 9} says that mixer channels 8 and 9 carry interface numbers 9 and 10.
    struct Run
    {
        uint32_t first, count, number; // mixer channel, channels, interface number of the first
    };
    // A bank keeps its eight mixer channels whatever its mode, so the channels after it never
    // move; those without a slot are marked absent in MixerLayoutOf.
    struct OpticalBank
    {
        uint32_t first, on, tos, tosNumber, adatNumber; // eight mixer channels from first
    };
    // Both ends are mixer channels, not interface numbers.
    struct Cable
    {
        uint32_t output, input, count;
    };
    uint32_t inputs = 0, outputs = 0, returnNumber = 0;
    std::vector<Run> in, out;
    std::vector<OpticalBank> inBanks, outBanks;
    std::vector<Cable> cables;
    // Each order needs one entry for every mixer pair, inputs / 2 or outputs / 2, because the
    // meter placement indexes it by pair without a check.
    std::vector<uint32_t> inputOrder, outputOrder; // pairs in the order sent (up to double rate)
};

// Both ends are included: Pairs(0, 4) gives five pairs.
std::vector<uint32_t> Pairs(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> v;
    for (uint32_t p = first; p <= last; ++p)
        v.push_back(p);
    return v;
}

// A box type not listed here gets empty tables and zero counts.
MixerPorts PortsOf(uint32_t boxType)
{
    MixerPorts p;
    // The Briskomk3's inputs, which the Molvan mk3 shares; S/PDIF is sent before AES/EBU.
    auto briskoInputs = [&p]
    {
        p.inputs = 28;
        p.in = {{0, 8, 1}, {8, 2, 9}, {10, 2, 11}};
        p.inBanks = {{12, 0x1, 0x10000, 25, 17}, {20, 0x2, 0x100000, 35, 27}};
        p.returnNumber = 13;
        p.inputOrder = {0, 1, 2, 3, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13};
    };
    if (IsBrisko(boxType))
    {
        briskoInputs();
        p.outputs = 32;
        p.out = {{0, 2, 1}, {2, 8, 3}, {10, 2, 11}, {12, 2, 13}, {14, 2, 15}};
        p.outBanks = {{16, 0x100, 0x40000, 25, 17}, {24, 0x200, 0x400000, 35, 27}};
        // Outputs 2 to 13 meet inputs 0 to 11, and the two banks meet each other. The main and
        // phones pairs have no input of the same name and stay without a cable.
        p.cables = {{2, 0, 12}, {16, 12, 16}};
        // Pair 6, S/PDIF, is sent ahead of the main outputs.
        p.outputOrder = {6, 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    }
    else if (boxType == 27)
    {
        briskoInputs();
        p.outputs = 30;
        p.out = {{0, 8, 1}, {8, 2, 9}, {10, 2, 11}, {12, 2, 13}};
        p.outBanks = {{14, 0x100, 0x40000, 23, 15}, {22, 0x200, 0x400000, 33, 25}};
        // With no main pair in front, the outputs line up with the inputs from 0; the phones at 12
        // and 13 are skipped.
        p.cables = {{0, 0, 12}, {14, 12, 16}};
        p.outputOrder = {5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    }
    else if (IsPexar(boxType))
    {
        p.inputs = 10;
        p.outputs = 14;
        p.in = {{0, 8, 1}, {8, 2, 9}};
        p.out = {{0, 2, 1}, {2, 8, 3}, {10, 2, 11}, {12, 2, 13}};
        p.returnNumber = 11;
        p.cables = {{2, 0, 10}};
        p.inputOrder = Pairs(0, 4);
        p.outputOrder = {5, 0, 1, 2, 3, 4, 6};
    }
    else if (boxType == 57)
    {
        p.inputs = 16;
        p.outputs = 14;
        p.in = {{0, 2, 1}, {2, 2, 3}, {4, 4, 5}};
        p.inBanks = {{8, 0x1, 0x10000, 21, 13}};
        p.out = {{0, 2, 1}, {2, 2, 3}, {4, 2, 5}};
        p.outBanks = {{6, 0x100, 0x40000, 15, 7}};
        p.returnNumber = 9;
        p.cables = {{4, 4, 2}, {6, 8, 8}};
        p.inputOrder = Pairs(0, 7);
        // The analog pair is sent before the phones.
        p.outputOrder = {0, 2, 1, 3, 4, 5, 6};
    }
    return p;
}
} // namespace

bool SimFxMk3Model::HasProtection(uint32_t input) const
{
    return IsBrisko(fBoxType) ? input < 8 : fBoxType == 27 ? input < 4 : false;
}

uint32_t SimFxMk3Model::MixerInputsOf(uint32_t boxType)
{
    return PortsOf(boxType).inputs;
}

// Looks up the slot of each mixer channel by its interface number. Channel positions are filled
// first, since the cables and meter positions below depend on which channels turned out to be
// present.
SimMixerLayout SimFxMk3Model::MixerLayoutOf(uint32_t boxType, uint32_t rateCode, uint32_t banks,
                                            uint32_t status)
{
    const MixerPorts ports = PortsOf(boxType);
    const SimChannelMap map = ChannelMap(boxType, rateCode, banks, status);
    const uint32_t m = SimRateMultiplier(rateCode);
    const std::map<uint32_t, uint32_t> inSlots = SimChannelMap::SlotsByNumber(map.input);
    const std::map<uint32_t, uint32_t> outSlots = SimChannelMap::SlotsByNumber(map.output);
    // A sample takes three bytes and slots count from the start of the frame, status included:
    // slot 4 is byte 12. Number 0 stands for no channel and, like a number without a slot, gives
    // -1.
    auto byteOf = [](const std::map<uint32_t, uint32_t>& slots, uint32_t number) -> int32_t
    {
        const auto it = number ? slots.find(number) : slots.end();
        return it == slots.end() ? -1 : int32_t(3 * it->second);
    };
    // Channel k of an optical bank: TOSLink one pair, ADAT eight channels (four at double rate).
    auto bankNumber = [&](const MixerPorts::OpticalBank& b, uint32_t k) -> uint32_t
    {
        if (banks & b.tos)
            return k < 2 ? b.tosNumber + k : 0;
        return k < (m == 2 ? 4u : 8u) ? b.adatNumber + k : 0;
    };
    SimMixerLayout l;
    l.sampleRate = SimRateOfCode(rateCode);
    l.inputs = ports.inputs;
    l.outputs = ports.outputs;
    // Half the mix words of the meter frame for the same model and rate, which counts left and
    // right apart.
    l.buses = m == 4 ? 4 : boxType == 57 && m == 2 ? 6 : 8;
    for (const MixerPorts::Run& r : ports.in)
        for (uint32_t k = 0; k < r.count; ++k)
            l.inputAt[r.first + k] = byteOf(inSlots, r.number + k);
    for (const MixerPorts::OpticalBank& b : ports.inBanks)
        for (uint32_t k = 0; k < 8; ++k)
            l.inputAt[b.first + k] = byteOf(inSlots, bankNumber(b, k));
    for (const MixerPorts::Run& r : ports.out)
        for (uint32_t k = 0; k < r.count; ++k)
            l.outputAt[r.first + k] = byteOf(outSlots, r.number + k);
    for (const MixerPorts::OpticalBank& b : ports.outBanks)
        for (uint32_t k = 0; k < 8; ++k)
            l.outputAt[b.first + k] = byteOf(outSlots, bankNumber(b, k));
    // A cable is laid when both ends are in the stream; with the input bank off and the output
    // bank on, the output stays unconnected.
    for (const MixerPorts::Cable& c : ports.cables)
        for (uint32_t k = 0; k < c.count; ++k)
            if (l.outputAt[c.output + k] >= 0 && l.inputAt[c.input + k] >= 0)
                l.cableTo[c.output + k] = int32_t(c.input + k);
    // Meter positions: the pairs the stream carries, in the order the model sends them (at quad
    // rate in the console's order).
    auto place =
        [m](const std::vector<uint32_t>& order, uint32_t pairs, const int32_t* present, int32_t* meter)
    {
        int32_t at = 0;
        for (uint32_t k = 0; k < pairs; ++k)
        {
            const uint32_t pair = m == 4 ? k : order[k];
            // An absent pair takes no position and the later ones move up: with Brisko input bank
            // A off, bank B starts at meter position 12 instead of 20. Testing the left channel is
            // enough, as channels come and go in pairs.
            if (present[2 * pair] < 0)
                continue;
            meter[2 * pair] = at++;
            meter[2 * pair + 1] = at++;
        }
    };
    place(ports.inputOrder, ports.inputs / 2, l.inputAt, l.meterInput);
    place(ports.outputOrder, ports.outputs / 2, l.outputAt, l.meterOutput);
    // The mixer writes its first mix to these two channels of the input frame.
    l.returnAt[0] = byteOf(inSlots, ports.returnNumber);
    l.returnAt[1] = byteOf(inSlots, ports.returnNumber + 1);
    return l;
}

SimMixerLayout SimFxMk3Model::MixerLayout(uint32_t rateCode, uint32_t banks, const SimChannelMap&) const
{
    // The map passed in is not used: the layout builds its own with this model's status slots.
    return MixerLayoutOf(fBoxType, rateCode, banks, StatusSlots());
}

uint32_t SimFxMk3Model::OutputChannels(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status)
{
    const uint32_t m = SimRateMultiplier(rateCode);
    if (IsPexar(boxType))
        return Padded(status, m == 4 ? 12 : 14);
    if (boxType == 57)
        return Padded(status, 6 + (m == 4 ? 0 : Mk3BankSlots(banks, 0x100, 0x40000, m, 2)));
    // The first pair and the eight analog channels are what is left at quad rate.
    if (m == 4)
        return 10;
    // The hybrid packs a TOSLink bank in two slots where the others take four. ChannelMap makes
    // the same choice, and the two must agree or the second bank is looked for in the wrong place.
    const uint32_t tos = boxType == 55 ? 2 : 4;
    uint32_t n = 14;
    // The same condition moves the start of the banks in ChannelMap. With two status slots and
    // both banks on ADAT at single rate the count is 18 + 8 + 8 = 34.
    if (IsBrisko(boxType) && m == 1)
        n = (status == 2 || (banks & 0x100)) ? 18 : 16; // phones, then two spare slots
    return n + Mk3BankSlots(banks, 0x100, 0x40000, m, tos) + Mk3BankSlots(banks, 0x200, 0x400000, m, tos);
}

uint32_t SimFxMk3Model::InputChannels(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status)
{
    const uint32_t m = SimRateMultiplier(rateCode);
    if (IsPexar(boxType))
        return Padded(status, m == 4 ? 10 : m == 2 ? 14 : 16);
    if (boxType == 57)
        return Padded(status, m == 4 ? 12 : 14 + Mk3BankSlots(banks, 0x1, 0x10000, m, 2));
    if (m == 4)
        return 10;
    const uint32_t tos = boxType == 55 ? 2 : 4;
    // At single rate the 18 are Return, eight analog, AES/EBU, S/PDIF, the scope pair and Reverb;
    // at double rate the last two pairs drop out.
    return (m == 1 ? 18 : 14) + Mk3BankSlots(banks, 0x1, 0x10000, m, tos) +
           Mk3BankSlots(banks, 0x2, 0x100000, m, tos);
}

// Zero can stand for no scope because the lowest real offset, the Sorvik's without status slots,
// is 30. A Brisko with two status slots at single rate gives (2 + 14) * 3 = 48.
uint32_t SimFxMk3Model::ScopeByte(uint32_t boxType, uint32_t rateCode, uint32_t status)
{
    const uint32_t m = SimRateMultiplier(rateCode);
    if (boxType == 57)
        return (status + 10) * 3;
    if (IsPexar(boxType))
        return m <= 2 ? (status + 12) * 3 : 0;
    return m == 1 ? (status + 14) * 3 : 0;
}

// Slots that get no number here, such as the scope pair and spare slots, are simply absent from
// the map. The slots given must fit within the status slots plus the counts of InputChannels and
// OutputChannels.
SimChannelMap SimFxMk3Model::ChannelMap(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status)
{
    const uint32_t S = status;
    const uint32_t m = SimRateMultiplier(rateCode);
    SimChannelMap map;
    auto out = [&](uint32_t slot, uint32_t count, uint32_t channel)
    { SimChannelMap::Add(map.output, slot, count, channel); };
    auto in = [&](uint32_t slot, uint32_t count, uint32_t channel)
    { SimChannelMap::Add(map.input, slot, count, channel); };
    // The Briskomk3's inputs, which the Molvan mk3 shares: Analog, AES/EBU, S/PDIF, Return (first
    // in the frame), Reverb after the scope pair, the banks with TOSLink in tos slots.
    auto briskoInputs = [&](uint32_t tos)
    {
        in(S + 2, 8, 1);
        if (m != 4)
        {
            in(S + 10, 2, 9);
            in(S + 12, 2, 11);
        }
        in(S, 2, 13);
        if (m != 4)
        {
            // At double rate the banks follow S/PDIF directly. At single rate the scope pair at S
            // + 14 and Reverb come between, so they start four slots later.
            uint32_t next = S + 14;
            if (m == 1)
            {
                in(S + 16, 2, 15);
                next = S + 18;
            }
            AddBank(map.input, next, banks, {0x1, 0x10000, 17, 25}, m, tos);
            AddBank(map.input, next, banks, {0x2, 0x100000, 27, 35}, m, tos);
        }
    };
    if (IsBrisko(boxType))
    {
        const uint32_t tos = boxType == 55 ? 2 : 4;
        out(S, 2, 1);
        out(S + 2, 8, 3);
        if (m != 4)
        {
            out(S + 10, 2, 11);
            out(S + 12, 2, 13);
            uint32_t next = S + 14;
            if (m == 1)
            {
                out(S + 14, 2, 15);
                // Two spare slots after the phones: always in FireWire frames (two status
                // channels), elsewhere only with output bank A on.
                next = status == 2 || (banks & 0x100) ? S + 18 : S + 16;
            }
            AddBank(map.output, next, banks, {0x100, 0x40000, 17, 25}, m, tos);
            AddBank(map.output, next, banks, {0x200, 0x400000, 27, 35}, m, tos);
        }
        briskoInputs(tos);
    }
    else if (IsPexar(boxType))
    {
        out(S, 2, 1);
        out(S + 2, 8, 3);
        // S/PDIF sits behind the phones, so dropping it at quad rate shortens the frame without
        // moving the other channels.
        if (m != 4)
            out(S + 12, 2, 11);
        out(S + 10, 2, 13);
        in(S + 2, 8, 1);
        if (m != 4)
            in(S + 10, 2, 9);
        in(S, 2, 11);
        if (m == 1)
            in(S + 14, 2, 13);
    }
    else if (boxType == 27)
    {
        out(S + 2, 8, 1);
        if (m != 4)
        {
            out(S + 10, 2, 9);
            out(S + 12, 2, 11);
        }
        out(S, 2, 13);
        if (m != 4)
        {
            uint32_t next = S + 14;
            AddBank(map.output, next, banks, {0x100, 0x40000, 15, 23}, m, 4);
            AddBank(map.output, next, banks, {0x200, 0x400000, 25, 33}, m, 4);
        }
        briskoInputs(4);
    }
    else if (boxType == 57)
    {
        out(S, 6, 1); // Main Out, Phones, Analog
        in(S, 10, 1); // Mic, Guitar, Analog, Return
        if (m != 4)
        {
            uint32_t next = S + 6;
            AddBank(map.output, next, banks, {0x100, 0x40000, 7, 15}, m, 2);
            // The input bank starts here at double rate too, where the two slots before it carry
            // no numbered channel.
            next = S + 14;
            if (m == 1)
                in(S + 12, 2, 11);
            AddBank(map.input, next, banks, {0x1, 0x10000, 13, 21}, m, 2);
        }
    }
    return map;
}

// The rate code comes first, as everything after it depends on it. Counts, map and scope position
// are all taken for two status channels, so they describe the same frame.
void SimFxMk3Model::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    const uint32_t code = DescribeRate(regs, setup);
    const uint32_t banks = regs.Get(kBanks);
    setup.inputChannels = InputChannels(fBoxType, code, banks, 2);
    setup.outputChannels = OutputChannels(fBoxType, code, banks, 2);
    // This matters for type 55, whose counts are not yet aligned: 16 channels become 18, which
    // makes 20 slots with status. Types 48 and 57 are already padded and come through unchanged.
    if (IsHybridType(fBoxType))
    {
        setup.inputChannels = Padded(2, setup.inputChannels);
        setup.outputChannels = Padded(2, setup.outputChannels);
    }
    setup.channels = ChannelMap(fBoxType, code, banks);
    SetMixerLayout(MixerLayout(code, banks, setup.channels));
    std::lock_guard<std::mutex> lk(fMk3Lock);
    fScopeAt = ScopeByte(fBoxType, code, 2);
}

uint32_t SimFxMk3Model::ScopeAt() const
{
    // Relaxed order is enough, because the offset is a single value that guards no other data.
    return fScopeAt.load(std::memory_order_relaxed);
}

// Puts the word in the register file before the status is sent, so that the change is in place
// when it is announced. Returns false with nothing written when no interface is attached,
// otherwise the result of SendStatus.
bool SimFxMk3Model::FrontPanelWord(uint32_t address, uint32_t value)
{
    if (!Interface())
        return false;
    Interface()->WithRegisters([&](SimRegisterAccess& regs) { regs.Put(address, value); });
    return SendStatus(kStatusMixChanged);
}
