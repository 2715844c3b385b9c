#include "SimModels/SimFxMk3Model.h"

#include "SimModels/SimBoxInterface.h"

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
uint32_t BankSlots(uint32_t banks, uint32_t on, uint32_t tos, uint32_t m, uint32_t tosSlots)
{
    if (!(banks & on))
        return 0;
    if (banks & tos)
        return tosSlots;
    return m == 2 ? 4 : 8;
}

// Channels after `status` status slots when the whole frame is padded to four slots.
uint32_t Padded(uint32_t status, uint32_t channels)
{
    return (status + channels + 3) / 4 * 4 - status;
}
} // namespace

SimFxMk3Model::SimFxMk3Model(uint32_t boxType)
    : SimFxDSPModel(IsHybridType(boxType), boxType), fBoxType(boxType)
{
}

uint32_t SimFxMk3Model::OutputChannels(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status)
{
    const uint32_t m = SimRateMultiplier(rateCode);
    if (IsPexar(boxType))
        return Padded(status, m == 4 ? 12 : 14);
    if (boxType == 57)
        return Padded(status, 6 + (m == 4 ? 0 : BankSlots(banks, 0x100, 0x40000, m, 2)));
    if (m == 4)
        return 10;
    const uint32_t tos = boxType == 55 ? 2 : 4;
    uint32_t n = 14;
    if (IsBrisko(boxType) && m == 1)
        n = (status == 2 || (banks & 0x100)) ? 18 : 16; // phones, then two spare slots
    return n + BankSlots(banks, 0x100, 0x40000, m, tos) + BankSlots(banks, 0x200, 0x400000, m, tos);
}

uint32_t SimFxMk3Model::InputChannels(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status)
{
    const uint32_t m = SimRateMultiplier(rateCode);
    if (IsPexar(boxType))
        return Padded(status, m == 4 ? 10 : m == 2 ? 14 : 16);
    if (boxType == 57)
        return Padded(status, m == 4 ? 12 : 14 + BankSlots(banks, 0x1, 0x10000, m, 2));
    if (m == 4)
        return 10;
    const uint32_t tos = boxType == 55 ? 2 : 4;
    return (m == 1 ? 18 : 14) + BankSlots(banks, 0x1, 0x10000, m, tos) +
           BankSlots(banks, 0x2, 0x100000, m, tos);
}

uint32_t SimFxMk3Model::ScopeByte(uint32_t boxType, uint32_t rateCode, uint32_t status)
{
    const uint32_t m = SimRateMultiplier(rateCode);
    if (boxType == 57)
        return (status + 10) * 3;
    if (IsPexar(boxType))
        return m <= 2 ? (status + 12) * 3 : 0;
    return m == 1 ? (status + 14) * 3 : 0;
}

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
            next = S + 14;
            if (m == 1)
                in(S + 12, 2, 11);
            AddBank(map.input, next, banks, {0x1, 0x10000, 13, 21}, m, 2);
        }
    }
    return map;
}

void SimFxMk3Model::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    const uint32_t code = DescribeRate(regs, setup);
    const uint32_t banks = regs.Get(kBanks);
    setup.inputChannels = InputChannels(fBoxType, code, banks, 2);
    setup.outputChannels = OutputChannels(fBoxType, code, banks, 2);
    if (IsHybridType(fBoxType))
    {
        setup.inputChannels = Padded(2, setup.inputChannels);
        setup.outputChannels = Padded(2, setup.outputChannels);
    }
    setup.channels = ChannelMap(fBoxType, code, banks);
    std::lock_guard<std::mutex> lk(fMk3Lock);
    fScopeAt = ScopeByte(fBoxType, code, 2);
}

uint32_t SimFxMk3Model::ScopeAt() const
{
    return fScopeAt.load(std::memory_order_relaxed);
}

bool SimFxMk3Model::FrontPanelWord(uint32_t address, uint32_t value)
{
    if (!Interface())
        return false;
    Interface()->WithRegisters([&](SimRegisterAccess& regs) { regs.Put(address, value); });
    return SendStatus(kStatusMixChanged);
}
