/*
 * Works out how one interface's isochronous frames are laid out and fills in their status bytes.
 * DescribeStreams takes the rate code and the optical bank bits from two registers and runs them,
 * with the box type, through static functions that give channel counts, the channel map and the
 * place of the scope samples. Those functions depend on their arguments alone, so the slots
 * ChannelMap names must be kept in step with the counts by hand. Only the scope's place outlives
 * the call: it is kept under fMk3Lock, and WriteInputStatus reads it for each frame.
 */
#include "SimFireWire/SimFxMk3Model.h"

#include "SimFireWire/SimFireWireInterface.h"

namespace
{
constexpr uint32_t kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};

// Codes 0 and 1 give 1, codes 2 and 3 give 2, codes 4 and 5 give 4; a code outside the table also
// gives 1. Code 3 (96000) gives 2.
uint32_t Multiplier(uint32_t rateCode)
{
    return rateCode >= 4 && rateCode <= 5 ? 4 : rateCode >= 2 && rateCode <= 3 ? 2 : 1;
}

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
    // At m == 4 this would answer 8, so the callers here leave the banks out at that rate.
    return m == 2 ? 4 : 8;
}

// Channels after `status` status slots when the whole frame is padded to four slots.
uint32_t Padded(uint32_t status, uint32_t channels)
{
    // With 2 status slots, 12 channels become (2 + 12 + 3) / 4 * 4 - 2 = 14, while 14 stay 14
    // because 16 slots are already whole groups of four.
    return (status + channels + 3) / 4 * 4 - status;
}

void PutBE24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
} // namespace

SimFxMk3Model::SimFxMk3Model(uint32_t boxType) : SimFxDSPModel(IsHybridType(boxType)), fBoxType(boxType) {}

// Type 23 at 48000 with both banks on ADAT and 2 status slots has 18 + 8 + 8 = 34 channels; at
// 96000 it has 14 + 4 + 4 = 22.
uint32_t SimFxMk3Model::OutputChannels(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status)
{
    const uint32_t m = Multiplier(rateCode);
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
    const uint32_t m = Multiplier(rateCode);
    if (IsPexar(boxType))
        return Padded(status, m == 4 ? 10 : m == 2 ? 14 : 16);
    // The bank slots belong to the 14 only; at the highest rates the count is a plain 12 before
    // padding.
    if (boxType == 57)
        return Padded(status, m == 4 ? 12 : 14 + BankSlots(banks, 0x1, 0x10000, m, 2));
    if (m == 4)
        return 10;
    const uint32_t tos = boxType == 55 ? 2 : 4;
    return (m == 1 ? 18 : 14) + BankSlots(banks, 0x1, 0x10000, m, tos) +
           BankSlots(banks, 0x2, 0x100000, m, tos);
}

// Byte offset in an input frame of two 3-byte scope samples, or 0 when the frame has none. For
// type 23 at single rate it is (2 + 14) * 3 = 48, the two slots that ChannelMap skips between S +
// 12 and S + 16.
uint32_t SimFxMk3Model::ScopeByte(uint32_t boxType, uint32_t rateCode, uint32_t status)
{
    const uint32_t m = Multiplier(rateCode);
    if (boxType == 57)
        return (status + 10) * 3;
    if (IsPexar(boxType))
        return m <= 2 ? (status + 12) * 3 : 0;
    return m == 1 ? (status + 14) * 3 : 0;
}

SimChannelMap SimFxMk3Model::ChannelMap(uint32_t boxType, uint32_t rateCode, uint32_t banks)
{
    constexpr uint32_t S = 2; // status channels
    const uint32_t m = Multiplier(rateCode);
    SimChannelMap map;
    if (IsBrisko(boxType))
    {
        const uint32_t tos = boxType == 55 ? 2 : 4;
        SimChannelMap::Add(map.output, S, 2);
        SimChannelMap::Add(map.output, S + 2, 8);
        if (m != 4)
        {
            SimChannelMap::Add(map.output, S + 10, 2);
            SimChannelMap::Add(map.output, S + 12, 2);
            uint32_t next = S + 14;
            if (m == 1)
            {
                SimChannelMap::Add(map.output, S + 14, 2);
                // Agrees with the 18 that OutputChannels counts ahead of the banks when there are
                // two status slots.
                next = S + 18; // the phones, then two spare slots
            }
            AddBank(map.output, next, banks, 0x100, 0x40000, m, tos);
            AddBank(map.output, next, banks, 0x200, 0x400000, m, tos);
        }
        SimChannelMap::Add(map.input, S + 2, 8);
        if (m != 4)
        {
            SimChannelMap::Add(map.input, S + 10, 2);
            SimChannelMap::Add(map.input, S + 12, 2);
        }
        SimChannelMap::Add(map.input, S, 2);
        if (m != 4)
        {
            uint32_t next = S + 14;
            if (m == 1)
            {
                SimChannelMap::Add(map.input, S + 16, 2);
                next = S + 18;
            }
            AddBank(map.input, next, banks, 0x1, 0x10000, m, tos);
            AddBank(map.input, next, banks, 0x2, 0x100000, m, tos);
        }
    }
    else if (IsPexar(boxType))
    {
        SimChannelMap::Add(map.output, S, 2);
        SimChannelMap::Add(map.output, S + 2, 8);
        if (m != 4)
            SimChannelMap::Add(map.output, S + 12, 2);
        SimChannelMap::Add(map.output, S + 10, 2);
        SimChannelMap::Add(map.input, S + 2, 8);
        if (m != 4)
            SimChannelMap::Add(map.input, S + 10, 2);
        SimChannelMap::Add(map.input, S, 2);
        if (m == 1)
            SimChannelMap::Add(map.input, S + 14, 2);
    }
    else if (boxType == 27)
    {
        SimChannelMap::Add(map.output, S + 2, 8);
        if (m != 4)
        {
            SimChannelMap::Add(map.output, S + 10, 2);
            SimChannelMap::Add(map.output, S + 12, 2);
        }
        SimChannelMap::Add(map.output, S, 2);
        if (m != 4)
        {
            uint32_t next = S + 14;
            AddBank(map.output, next, banks, 0x100, 0x40000, m, 4);
            AddBank(map.output, next, banks, 0x200, 0x400000, m, 4);
        }
        SimChannelMap::Add(map.input, S + 2, 8);
        if (m != 4)
        {
            SimChannelMap::Add(map.input, S + 10, 2);
            SimChannelMap::Add(map.input, S + 12, 2);
        }
        SimChannelMap::Add(map.input, S, 2);
        if (m != 4)
        {
            uint32_t next = S + 14;
            if (m == 1)
            {
                SimChannelMap::Add(map.input, S + 16, 2);
                next = S + 18;
            }
            AddBank(map.input, next, banks, 0x1, 0x10000, m, 4);
            AddBank(map.input, next, banks, 0x2, 0x100000, m, 4);
        }
    }
    else if (boxType == 57)
    {
        SimChannelMap::Add(map.output, S, 6); // Main Out, Phones, Analog
        SimChannelMap::Add(map.input, S, 10); // Mic, Guitar, Analog, Return
        if (m != 4)
        {
            uint32_t next = S + 6;
            AddBank(map.output, next, banks, 0x100, 0x40000, m, 2);
            // Input banks start after 14 slots, as InputChannels counts them, although the output
            // bank started after 6.
            next = S + 14;
            if (m == 1)
                SimChannelMap::Add(map.input, S + 12, 2);
            AddBank(map.input, next, banks, 0x1, 0x10000, m, 2);
        }
    }
    return map;
}

void SimFxMk3Model::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    uint32_t code = (regs.Get(kConfig) >> 8) & 7;
    // Three bits can hold 6 and 7, which would read past the six entries of kRates.
    if (code > 5)
        code = 0;
    const uint32_t banks = regs.Get(kBanks);
    setup.sampleRate = kRates[code];
    setup.framesPerPacket = 8 * Multiplier(code);
    setup.inputStatusChannels = 2;
    setup.outputStatusChannels = 2;
    setup.inputChannels = InputChannels(fBoxType, code, banks, 2);
    setup.outputChannels = OutputChannels(fBoxType, code, banks, 2);
    // Type 55 gets no padding from the count functions. With one TOSLink output bank at 48000 it
    // has 18 + 2 = 20 channels, which become 22 here. The counts of types 48 and 57 are already
    // padded and do not change.
    if (IsHybridType(fBoxType))
    {
        setup.inputChannels = Padded(2, setup.inputChannels);
        setup.outputChannels = Padded(2, setup.outputChannels);
    }
    setup.channels = ChannelMap(fBoxType, code, banks);
    std::lock_guard<std::mutex> lk(fMk3Lock);
    fScopeAt = ScopeByte(fBoxType, code, 2);
}

void SimFxMk3Model::WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex, uint32_t)
{
    if (!frameData || dataBytes <= kMeterByte)
        return;
    frameData[0] = 0;
    frameData[kMeterByte] = MeterByte(frameIndex);
    if (dataBytes > 4)
        frameData[4] = 0; // no MIDI byte in this frame
    uint32_t at;
    {
        std::lock_guard<std::mutex> lk(fMk3Lock);
        at = fScopeAt;
    }
    // Both samples need six bytes from the offset on, so an offset of 48 needs a frame of at least
    // 54 bytes.
    if (at && dataBytes >= at + 6)
    {
        PutBE24(frameData + at, ScopeLeft(frameIndex));
        PutBE24(frameData + at + 3, ScopeRight(frameIndex));
    }
}

bool SimFxMk3Model::FrontPanelWord(uint32_t address, uint32_t value)
{
    if (!Interface())
        return false;
    // The register changes before the status goes out, so a host that reads it on hearing the
    // status finds the new value.
    Interface()->WithRegisters([&](SimRegisterAccess& regs) { regs.Put(address, value); });
    return SendStatus(kStatusMixChanged);
}
