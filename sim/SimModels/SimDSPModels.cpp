#include "SimModels/SimDSPModels.h"

#include <cstring>

#include "clock/MachineClock.h"

namespace
{
constexpr uint32_t kConfig = 0xf0000b14;
constexpr uint32_t kModelsDSPCommand = 0xf0000b2c;
constexpr uint32_t kOpticalPhones = 0xf0000c04;
constexpr uint32_t kMicTrims = 0xf0000c1c;
constexpr uint32_t kTrims = 0xf0000c70; // c70-c78
constexpr uint32_t kBusInputs = 0xf0004000;
constexpr uint32_t kMeterModes = 0xf0000b24;
const uint32_t kRates[8] = {44100, 48000, 88200, 96000, 176400, 192000, 44100, 44100};
} // namespace

uint32_t SimDSPModelBox::MixerInputsOf(uint32_t boxType)
{
    switch (boxType)
    {
    case 13:
    case 51:
    case 69:
        return 10;
    case 15:
        return 16;
    default:
        return 20;
    }
}

SimDSPModelBox::SimDSPModelBox(uint32_t boxType) : SimDSPModel(MixerInputsOf(boxType)), fBoxType(boxType) {}

void SimDSPModelBox::PowerOn(SimRegisterAccess& regs)
{
    SimDSPModel::PowerOn(regs);
    std::lock_guard<std::mutex> lk(fRegsLock);
    fConfig = regs.Get(kConfig);
    fOpticalPhones = regs.Get(kOpticalPhones);
    if (fBoxType == 15)
    {
        // The optical ports can do S/MUX.
        fOpticalPhones |= 0x1000;
        regs.Put(kOpticalPhones, fOpticalPhones);
    }
    if (fBoxType == 9)
        regs.Put(kMicTrims, 0);
    if (fBoxType == 5)
        regs.Put(kMeterModes, 0);
}

void SimDSPModelBox::OnFactoryReset(SimRegisterAccess& regs)
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    fConfig = regs.Get(kConfig);
    fOpticalPhones = regs.Get(kOpticalPhones) | (fBoxType == 15 ? 0x1000 : 0);
    regs.Put(kOpticalPhones, fOpticalPhones);
    if (fBoxType == 9)
        regs.Put(kMicTrims, 0);
}

bool SimDSPModelBox::OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value)
{
    if (IsGlendoType() && (address & 0xfffff000) == kBusInputs)
    {
        // The Glendo's register mixer; the DSP mixer's own decoding does not apply.
        std::lock_guard<std::mutex> lk(fRegsLock);
        const uint32_t bus = (address >> 8) & 0xf, slot = (address & 0xff) / 4;
        if (bus < 4 && slot < 64)
        {
            RegisterInput& in = fBusInputs[bus][slot];
            if ((value >> 24) == 0xff)
                in.level = value;
            else if ((value & 0xffff0000) == 0x80800000)
                in.width = uint8_t(value >> 8);
            else if ((value & 0xffff0000) == 0x80400000)
                in.balance = uint8_t(value >> 8);
        }
        return false;
    }
    SimDSPModel::OnRegisterWrite(regs, address, value);
    std::lock_guard<std::mutex> lk(fRegsLock);
    switch (address)
    {
    case kConfig:
        fConfig = value;
        return false;
    case kModelsDSPCommand:
        fDSPCommands.push_back(value);
        fDSPCommandTimes.push_back(MachineClock::NowNs());
        return false;
    case kOpticalPhones:
    {
        uint32_t stored = value & 0xfff;
        if (fBoxType == 15)
            stored = (value & 0x2fff) | (fOpticalPhones & 0x1000);
        else if (fBoxType == 13)
            stored = value & 0x300ff;
        else if (IsGlendoType())
            stored = (value & 0xff) | (fOpticalPhones & 0x30000);
        fOpticalPhones = stored;
        regs.Put(address, stored);
        return true;
    }
    case kMicTrims:
        if (fBoxType != 9)
            return false;
        regs.Put(address, value & 0x7f7f7f7f);
        return true;
    default:
        break;
    }
    if (fBoxType == 13 && address >= kTrims && address <= kTrims + 8 && (address & 3) == 0)
    {
        // Only the bytes marked as changed are taken.
        uint32_t stored = regs.Get(address);
        for (uint32_t k = 0; k < 4; k++)
            if (value >> (8 * k) & 0x80)
                stored = (stored & ~(0xffu << (8 * k))) | ((value >> (8 * k) & 0x3f) << (8 * k));
        regs.Put(address, stored);
        return true;
    }
    return false;
}

uint32_t SimDSPModelBox::ConfiguredRate() const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    if (IsGlendoType())
        return kRates[((fConfig >> 8) & 7) < 4 ? (fConfig >> 8) & 7 : 0];
    const uint32_t code = (fConfig >> 3) & 7;
    const bool upTo96 = fBoxType == 3 || fBoxType == 13 || fBoxType == 15;
    return kRates[upTo96 ? code & 3 : code];
}

uint32_t SimDSPModelBox::RateMultiplier() const
{
    const uint32_t rate = ConfiguredRate();
    return rate > 96000 ? 4 : rate > 48000 ? 2 : 1;
}

uint32_t SimDSPModelBox::InputChannels() const
{
    const uint32_t mult = RateMultiplier();
    std::lock_guard<std::mutex> lk(fRegsLock);
    const bool adat = ((fOpticalPhones >> 8) & 3) == 1;
    switch (fBoxType)
    {
    case 13:
        return 14;
    case 15:
        return adat ? 18 : 10;
    case 51:
    case 69:
        return 10;
    default:
        if (mult == 4)
            return 8;
        return adat ? (mult == 1 ? 22 : 18) : 14;
    }
}

uint32_t SimDSPModelBox::OutputChannels() const
{
    const uint32_t mult = RateMultiplier();
    std::lock_guard<std::mutex> lk(fRegsLock);
    const bool adat = ((fOpticalPhones >> 10) & 3) == 1;
    switch (fBoxType)
    {
    case 13:
        return 14;
    case 15:
        return adat ? 14 : 6;
    case 51:
    case 69:
        return 10;
    default:
        if (mult == 4)
            return 8;
        return adat ? (mult == 1 ? 22 : 18) : 14;
    }
}

SimChannelMap SimDSPModelBox::ChannelMap() const
{
    uint32_t opticalPhones;
    {
        std::lock_guard<std::mutex> lk(fRegsLock);
        opticalPhones = fOpticalPhones;
    }
    return ChannelMap(fBoxType, ConfiguredRate(), opticalPhones);
}

SimChannelMap SimDSPModelBox::ChannelMap(uint32_t boxType, uint32_t rate, uint32_t opticalPhones,
                                         uint32_t status)
{
    const uint32_t S = status;
    const uint32_t m = rate > 96000 ? 4 : rate > 48000 ? 2 : 1;
    const bool adatIn = ((opticalPhones >> 8) & 3) == 1 && m != 4;
    const bool adatOut = ((opticalPhones >> 10) & 3) == 1 && m != 4;
    SimChannelMap map;
    auto out = [&](uint32_t slot, uint32_t count) { SimChannelMap::Add(map.output, slot, count); };
    auto in = [&](uint32_t slot, uint32_t count) { SimChannelMap::Add(map.input, slot, count); };
    switch (boxType)
    {
    case 5:
    {
        const uint32_t analog = rate >= 176400 ? S : S + 2;
        const uint32_t adat = m == 2 ? 4 : 8;
        if (m != 4)
            out(S + 10, 2);
        out(analog, 8);
        if (m != 4)
        {
            out(S + 12, 2);
            out(S, 2);
        }
        if (adatOut)
            out(S + 14, adat);
        in(analog, 8);
        if (m != 4)
        {
            in(S + 10, 2);
            in(S, 2);
        }
        if (adatIn)
            in(S + 12, adat);
        break;
    }
    case 13:
        out(S + 10, 2);
        out(S + 2, 8);
        out(S + 12, 2);
        out(S, 2);
        in(S + 2, 8);
        in(S + 10, 2);
        in(S, 2);
        break;
    case 15:
        out(S + 2, 2);
        out(S, 2);
        if (adatOut)
            out(S + 4, 8);
        in(S + 2, 8);
        in(S, 2);
        if (adatIn)
            in(S + 10, 8);
        break;
    case 51:
    case 69:
        out(S + 4, 2);
        out(S + 2, 2);
        out(S + 6, 2);
        out(S, 2);
        in(S + 2, 2);
        in(S + 4, 2);
        in(S + 6, 2);
        in(S, 2);
        break;
    default:
        break;
    }
    return map;
}

void SimDSPModelBox::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    SimDSPModel::DescribeStreams(regs, setup);
    setup.sampleRate = ConfiguredRate();
    setup.framesPerPacket = 8 * RateMultiplier();
    setup.inputChannels = InputChannels();
    setup.outputChannels = OutputChannels();
    setup.channels = ChannelMap();
}

void SimDSPModelBox::WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex,
                                      uint32_t frameInPacket)
{
    if (!IsGlendoType())
    {
        SimDSPModel::WriteInputStatus(frameData, dataBytes, frameIndex, frameInPacket);
        return;
    }
    if (!frameData || dataBytes < 5)
        return;
    uint32_t q = 0;
    {
        std::lock_guard<std::mutex> lk(fRegsLock);
        if (fGlendoTaken < fGlendoStatus.size())
            q = fGlendoStatus[fGlendoTaken++];
    }
    // Status bytes 0-2; MIDI byte 3 and its flag at 4 stay empty.
    frameData[0] = uint8_t(q);
    frameData[1] = uint8_t(q >> 8);
    frameData[2] = uint8_t(q >> 16);
    frameData[3] = 0;
    frameData[4] = 0;
}

std::vector<uint32_t> SimDSPModelBox::DSPCommands() const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    return fDSPCommands;
}

std::vector<uint64_t> SimDSPModelBox::DSPCommandTimes() const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    return fDSPCommandTimes;
}

SimDSPModelBox::RegisterInput SimDSPModelBox::BusInput(uint32_t bus, uint32_t slot) const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    return bus < 4 && slot < 64 ? fBusInputs[bus][slot] : RegisterInput();
}

void SimDSPModelBox::QueueGlendoStatus(uint8_t code, uint8_t value, uint8_t index)
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    fGlendoStatus.push_back(uint32_t(code) << 3 | uint32_t(value) << 8 | uint32_t(index) << 16);
}
