#include "SimUSB/SimUSBHybrid.h"

#include <algorithm>
#include <cstring>

#include "SimFireWire/SimDSPModels.h"
#include "SimFireWire/SimFxDSPModel.h"
#include "SimFireWire/SimFxMk3Model.h"
#include "clock/MachineClock.h"

namespace
{
constexpr uint8_t kRead = 0x04;
constexpr uint8_t kWrite = 0x00;
constexpr uint8_t kBlock = 0x01;
constexpr uint8_t kWriteAnswer = 0x02;
constexpr uint8_t kReadAnswer = 0x06;
constexpr UInt32 kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
// The effects processor's packet window.
constexpr uint32_t kPacketWindow = 0x00010000;
constexpr uint32_t kPacketWindowEnd = 0x00010100;

uint32_t LE(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutLE(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void PutBE(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

uint32_t BE(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Bytes of a frame of that many slots, padded to whole groups of four slots.
UInt32 FrameBytes(UInt32 slots)
{
    return (slots + 3) / 4 * 4 * 3;
}
} // namespace

// The register file as the behaviour sees it during one message: stored values, and actions that
// run once the lock is released.
class SimUSBHybrid::RegisterAccess : public SimRegisterAccess
{
public:
    explicit RegisterAccess(std::map<uint32_t, uint32_t>& regs) : fRegs(regs) {}
    uint32_t Get(uint32_t address) const override
    {
        auto it = fRegs.find(address);
        return it == fRegs.end() ? 0 : it->second;
    }
    void Put(uint32_t address, uint32_t value) override { fRegs[address] = value; }
    void Later(std::function<void()> action) override { fActions.push_back(std::move(action)); }
    void RunActions()
    {
        for (auto& a : fActions)
            a();
        fActions.clear();
    }

private:
    std::map<uint32_t, uint32_t>& fRegs;
    std::vector<std::function<void()>> fActions;
};

SimUSBHybrid::SimUSBHybrid(UInt32 boxType, Options options)
    : fBoxType(boxType), fOptions(options), fProfile(SimBoxProfileFor(boxType))
{
    fProfile.boxType = boxType;
    fRegs[fProfile.configRegister] = fProfile.initialConfig;
    fRegs[SimReg::kHardwareVersion] = fProfile.hardwareVersion;
    fRegs[SimReg::kPersistent] = fProfile.persistentWord;
    fRegs[SimReg::kOpticalPhones] = fProfile.opticalPhones;
    fRegs[SimReg::kStatusAddressLo] = 0xffffffff;
    fRegs[SimReg::kDataAddress] = 0xffffffff;
    fRegs[SimReg::kDataAddress + 4] = 0xffffffff;
    // The firmware version in the form the FireWire models give it in their ROM.
    fRegs[kFirmwareRegister] = fProfile.firmwareVersion;
    fRegs[kGUIDRegister] = 0x1F2A0000 | boxType;
    SetBehaviour(SimMakeBoxBehaviour(boxType));
}

SimUSBHybrid::~SimUSBHybrid() = default;

USBDeviceDescriptor SimUSBHybrid::Descriptor() const
{
    USBDeviceDescriptor d;
    d.vendorID = kVendorID;
    d.productID = UInt16(fBoxType);
    d.deviceRelease = 0x0100;
    d.speed = fOptions.speed;
    const USBEndpointDescriptor intIn{kInterruptInEndpoint, kUSBIn, kUSBInterrupt, fOptions.interruptPacket,
                                      1};
    const USBEndpointDescriptor intOut{kInterruptOutEndpoint, kUSBOut, kUSBInterrupt,
                                       fOptions.interruptPacket, 1};
    USBInterfaceDescriptor iface;
    iface.interfaceNumber = 0;
    iface.alternates.push_back(USBAlternateSetting{0, {intIn, intOut}});
    for (UInt8 i = 0; i < 3; ++i)
    {
        const USBEndpointDescriptor isoIn{kIsocInEndpoint, kUSBIn, kUSBIsoc, kIsocSizes[i], 1};
        const USBEndpointDescriptor isoOut{kIsocOutEndpoint, kUSBOut, kUSBIsoc, kIsocSizes[i], 1};
        iface.alternates.push_back(USBAlternateSetting{UInt8(i + 1), {intIn, intOut, isoIn, isoOut}});
    }
    for (UInt8 c = 0; c < std::max<UInt8>(1, fOptions.configurations); ++c)
        d.configurations.push_back(USBConfigurationDescriptor{UInt8(c + 1), {iface}});
    return d;
}

void SimUSBHybrid::Send(std::vector<uint8_t> bytes)
{
    SimUSBController* controller = fController;
    IOUSBDevice* device = fDevice;
    if (controller && device)
        controller->QueueInterruptIn(device, kInterruptInEndpoint, std::move(bytes));
}

void SimUSBHybrid::SendRaw(std::vector<uint8_t> bytes)
{
    Send(std::move(bytes));
}

uint32_t SimUSBHybrid::ReadLocked(uint32_t address, RegisterAccess& access)
{
    uint32_t v = access.Get(address);
    if (fBehaviour)
        fBehaviour->OnRegisterRead(access, address, v);
    fAccesses.push_back({false, address, v});
    return v;
}

void SimUSBHybrid::WriteLocked(uint32_t address, uint32_t value, RegisterAccess& access)
{
    fAccesses.push_back({true, address, value});
    if (address == SimReg::kStatusAddressHi)
        fStatusHiWritten = true;
    const bool handled = fBehaviour && fBehaviour->OnRegisterWrite(access, address, value);
    if (!handled && address != SimReg::kHardwareVersion)
        access.Put(address, value);
}

void SimUSBHybrid::BlockWriteLocked(uint32_t address, const uint8_t* bytes, uint32_t length,
                                    RegisterAccess& access)
{
    // Quadlet registers take the block quadlet by quadlet (big-endian, as on FireWire).
    if (address >= SimReg::kFirst && uint64_t(address) + length <= SimReg::kEnd && !(address & 3) &&
        !(length & 3))
    {
        for (uint32_t i = 0; i < length; i += 4)
            WriteLocked(address + i, BE(bytes + i), access);
        return;
    }
    const uint64_t offset = 0xFFFF00000000ull | address;
    uint32_t rcode = 0;
    const bool taken = (fBehaviour && fBehaviour->OnBlockWrite(access, offset, bytes, length, rcode)) ||
                       (address >= kPacketWindow && uint64_t(address) + length <= kPacketWindowEnd);
    if (taken)
        fBlocks.push_back({offset, std::vector<uint8_t>(bytes, bytes + length)});
}

bool SimUSBHybrid::InterruptOut(UInt8 endpoint, const uint8_t* bytes, UInt32 length)
{
    std::vector<uint8_t> answer;
    {
        std::unique_lock<std::mutex> lk(fLock);
        if (fRefuse)
            return false;
        const bool known = endpoint == kInterruptOutEndpoint && length >= 2 &&
                           ((bytes[1] == kRead && length >= 6) || (bytes[1] == kWrite && length >= 12) ||
                            (bytes[1] == kBlock && length >= 8 && 8u + bytes[2] <= length));
        if (!known)
        {
            fCounters.badMessages++;
            return true;
        }
        fCounters.messages++;
        fCounters.sequences.push_back(bytes[0]);
        fCounters.types.push_back(bytes[1]);
        const uint8_t type = bytes[1];
        const uint32_t address = LE(bytes + (type == kRead ? 2 : 4));
        RegisterAccess access(fRegs);
        uint32_t value = 0;
        if (type == kRead)
            value = ReadLocked(address, access);
        else if (type == kWrite)
            WriteLocked(address, LE(bytes + 8), access);
        else
            BlockWriteLocked(address, bytes + 8, bytes[2], access);
        uint8_t sequence = bytes[0];
        if (fWrongSequence > 0)
        {
            fWrongSequence--;
            sequence = uint8_t(sequence + 1);
        }
        uint32_t answerAddress = address;
        if (fWrongAddress > 0)
        {
            fWrongAddress--;
            answerAddress += 4;
        }
        if (type == kRead)
        {
            answer.assign(12, 0);
            answer[1] = kReadAnswer;
            PutLE(answer.data() + 4, answerAddress);
            PutLE(answer.data() + 8, value);
        }
        else
        {
            answer.assign(7, 0);
            answer[1] = kWriteAnswer;
            PutLE(answer.data() + 3, answerAddress);
        }
        answer[0] = sequence;
        if (fShortAnswers)
            answer.pop_back();
        const bool silent = fUnresponsive || MachineClock::NowNs() < fSilentUntil;
        lk.unlock();
        access.RunActions();
        if (silent)
            return true;
    }
    Send(std::move(answer));
    return true;
}

UInt32 SimUSBHybrid::ClockAt(UInt64 microframe) const
{
    std::lock_guard<std::mutex> lk(fLock);
    return ClockAtLocked(microframe);
}

UInt32 SimUSBHybrid::ClockAtLocked(UInt64 microframe) const
{
    return UInt32(microframe * fTicksPerMicroframe + fClockOffset);
}

void SimUSBHybrid::SetClockTicksPerMicroframe(UInt32 ticks)
{
    std::lock_guard<std::mutex> lk(fLock);
    fTicksPerMicroframe = ticks;
}

void SimUSBHybrid::LeaveOutStamps(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fNoStamps = on;
}

void SimUSBHybrid::SetClockOffset(UInt32 ticks)
{
    std::lock_guard<std::mutex> lk(fLock);
    fClockOffset = ticks;
}

void SimUSBHybrid::SetIsocFormat(UInt32 frameBytes, UInt32 framesPerPacket, UInt32 rate)
{
    std::lock_guard<std::mutex> lk(fLock);
    fFrameBytes = std::max<UInt32>(12, frameBytes);
    fFramesPerPacket = std::max<UInt32>(4, framesPerPacket);
    fRate = std::max<UInt32>(8000, rate);
    fStreamStarted = false;
    fLoop.clear();
}

UInt32 SimUSBHybrid::IsocIn(UInt8 endpoint, UInt64 microframe, uint8_t* bytes, UInt32 capacity)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (endpoint != kIsocInEndpoint || microframe == 0)
        return 0;
    fCounters.isocInMicroframes++;
    if (!fStreamStarted || microframe < fFirstMicroframe)
    {
        fStreamStarted = true;
        fFirstMicroframe = microframe;
        fFramesSent = 0;
        fLoop.clear();
    }
    // Frames come at the sample rate of the device's clock: one that runs fast gives more of them
    // in a bus second. A packet goes out once a whole packet of frames is due.
    const UInt64 elapsed = microframe - fFirstMicroframe + 1;
    const UInt64 due = elapsed * fTicksPerMicroframe * fRate / (UInt64(kTicksPerMicroframe) * 8000);
    if (due < fFramesSent + fFramesPerPacket || capacity < fFramesPerPacket * fFrameBytes)
        return 0;
    const UInt32 ticksPerFrame = kClockHz / fRate;
    std::memset(bytes, 0, size_t(fFramesPerPacket) * fFrameBytes);
    // Each frame starts with the clock value it was due at (big-endian); the stamp of the previous
    // microframe goes one byte into each of the first four frames.
    const UInt64 stamped = microframe - 1;
    const UInt32 stamp = ClockAtLocked(stamped);
    for (UInt32 f = 0; f < fFramesPerPacket; ++f)
    {
        uint8_t* frame = bytes + size_t(f) * fFrameBytes;
        PutBE(frame, ClockAtLocked(fFirstMicroframe) + UInt32((fFramesSent + f) * ticksPerFrame));
        frame[11] = kMarker;
        if (f < 4 && !fNoStamps)
        {
            frame[4] = uint8_t(stamp >> (8 * f));
            frame[5] = uint8_t(0x04 | f | ((stamped & 31) << 3));
        }
        // The audio slots come after the status slots, so the loop leaves those as they are.
        const size_t stride = 3 * fLoopPairs.size();
        if (fLoopback && stride && fLoop.size() >= stride)
        {
            auto from = fLoop.begin();
            for (const auto& [out, in] : fLoopPairs)
            {
                if (in >= kStatusSlots && 3 * (in + 1) <= fFrameBytes)
                    std::copy(from, from + 3, frame + 3 * in);
                from += 3;
            }
            fLoop.erase(fLoop.begin(), from);
            fCounters.loopedBack++;
        }
    }
    fFramesSent += fFramesPerPacket;
    return fFramesPerPacket * fFrameBytes;
}

void SimUSBHybrid::IsocOut(UInt8 endpoint, UInt64, const uint8_t* bytes, UInt32 length)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (endpoint != kIsocOutEndpoint)
        return;
    fCounters.isocOutMicroframes++;
    fCounters.isocOutBytes += length;
    if (!fLoopback || length == 0)
        return;
    UpdateLoopLocked();
    const UInt32 frameBytes = fLoopOutputFrameBytes;
    if (fLoopPairs.empty() || frameBytes == 0)
        return;
    // The host splits its packets over microframes a whole frame at a time.
    if (length % frameBytes != 0)
    {
        fCounters.partialOutput++;
        return;
    }
    for (UInt32 at = 0; at < length; at += frameBytes)
    {
        for (const auto& [out, in] : fLoopPairs)
            fLoop.insert(fLoop.end(), bytes + at + 3 * out, bytes + at + 3 * out + 3);
        fCounters.loopedFrames++;
    }
    const size_t stride = 3 * fLoopPairs.size();
    if (fLoop.size() > size_t(kLoopLimit) * stride)
        fLoop.erase(fLoop.begin(),
                    fLoop.begin() + std::ptrdiff_t(fLoop.size() - size_t(kLoopLimit) * stride));
}

void SimUSBHybrid::Reset()
{
    std::lock_guard<std::mutex> lk(fLock);
    fCounters.resets++;
    fStreamStarted = false;
    fLoop.clear();
}

void SimUSBHybrid::SetLoopback(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fLoopback = on;
    fLoop.clear();
}

bool SimUSBHybrid::Loopback() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fLoopback;
}

SimUSBHybrid::ChannelLayout SimUSBHybrid::LayoutFor(UInt32 boxType, UInt32 rateCode, UInt32 banks)
{
    // The register model of the FireWire sibling numbers the channels; on USB the frames lead with
    // four status slots, and the Glendo's carry nothing after its eight channels.
    const UInt32 S = kStatusSlots;
    SimChannelMap map;
    UInt32 outputSlots = 0, inputSlots = 0;
    switch (boxType)
    {
    case 51:
        map = SimDSPModelBox::ChannelMap(boxType, kRates[rateCode <= 5 ? rateCode : 0], 0, S);
        outputSlots = S + SimChannelMap::Channels(map.output);
        inputSlots = S + SimChannelMap::Channels(map.input);
        break;
    case 53:
        map = SimFxDSPModel::ChannelMap(rateCode, banks, true, S);
        outputSlots = S + SimFxDSPModel::OutputChannels(rateCode, banks, true);
        inputSlots = S + SimFxDSPModel::InputChannels(rateCode, banks, true);
        break;
    case 55:
        map = SimFxMk3Model::ChannelMap(boxType, rateCode, banks, S);
        outputSlots = S + SimFxMk3Model::OutputChannels(boxType, rateCode, banks, S);
        inputSlots = S + SimFxMk3Model::InputChannels(boxType, rateCode, banks, S);
        break;
    default:
        return {};
    }
    ChannelLayout layout;
    layout.outputs = SimChannelMap::SlotsByNumber(map.output);
    layout.inputs = SimChannelMap::SlotsByNumber(map.input);
    layout.outputFrameBytes = FrameBytes(outputSlots);
    layout.inputFrameBytes = FrameBytes(inputSlots);
    return layout;
}

SimUSBHybrid::ChannelLayout SimUSBHybrid::Layout() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return LayoutLocked();
}

SimUSBHybrid::ChannelLayout SimUSBHybrid::LayoutLocked() const
{
    UInt32 code = (RegLocked(fProfile.configRegister) >> 8) & 7;
    if (code > 5)
        code = 0;
    return LayoutFor(fBoxType, code, RegLocked(SimFxDSPModel::kBanks));
}

void SimUSBHybrid::UpdateLoopLocked()
{
    const UInt32 config = RegLocked(fProfile.configRegister) & 0x700,
                 banks = RegLocked(SimFxDSPModel::kBanks);
    if (fLoopKnown && config == fLoopConfig && banks == fLoopBanks)
        return;
    const ChannelLayout layout = LayoutLocked();
    fLoopPairs.clear();
    for (const auto& [channel, outSlot] : layout.outputs)
        if (auto in = layout.inputs.find(channel); in != layout.inputs.end())
            fLoopPairs.emplace_back(outSlot, in->second);
    fLoopOutputFrameBytes = layout.outputFrameBytes;
    fLoopConfig = config;
    fLoopBanks = banks;
    fLoopKnown = true;
    fLoop.clear();
}

void SimUSBHybrid::AnswerWrongSequence(int count)
{
    std::lock_guard<std::mutex> lk(fLock);
    fWrongSequence = count;
}

void SimUSBHybrid::AnswerWrongAddress(int count)
{
    std::lock_guard<std::mutex> lk(fLock);
    fWrongAddress = count;
}

void SimUSBHybrid::SilentUntil(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(fLock);
    fSilentUntil = ns;
}

void SimUSBHybrid::SetShortAnswers(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fShortAnswers = on;
}

void SimUSBHybrid::RefuseInterruptOut(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fRefuse = on;
}

SimUSBHybrid::Counters SimUSBHybrid::GetCounters() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fCounters;
}

// ---- The register model's view

uint64_t SimUSBHybrid::GUID() const
{
    return 0x0001F2A000000000ull | fBoxType;
}

uint32_t SimUSBHybrid::Register(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fLock);
    return RegLocked(address);
}

uint32_t SimUSBHybrid::RegLocked(uint32_t address) const
{
    auto it = fRegs.find(address);
    return it == fRegs.end() ? 0 : it->second;
}

void SimUSBHybrid::SetRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lk(fLock);
    fRegs[address] = value;
}

std::vector<SimFireWireInterface::Access> SimUSBHybrid::Accesses() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fAccesses;
}

std::vector<uint32_t> SimUSBHybrid::WritesTo(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fLock);
    std::vector<uint32_t> v;
    for (const Access& a : fAccesses)
        if (a.write && a.address == address)
            v.push_back(a.value);
    return v;
}

void SimUSBHybrid::ClearAccesses()
{
    std::lock_guard<std::mutex> lk(fLock);
    fAccesses.clear();
    fBlocks.clear();
}

std::vector<SimFireWireInterface::BlockWrite> SimUSBHybrid::BlockWrites() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fBlocks;
}

bool SimUSBHybrid::Streaming() const
{
    const uint32_t control = Register(SimReg::kIsocControl);
    return (control & 0x40400000) != 0;
}

bool SimUSBHybrid::StatusAddressValid() const
{
    std::lock_guard<std::mutex> lk(fLock);
    auto lo = fRegs.find(SimReg::kStatusAddressLo);
    return fStatusHiWritten && lo != fRegs.end() && lo->second != 0xffffffff;
}

FWAddress SimUSBHybrid::StatusAddress() const
{
    const uint32_t hi = Register(SimReg::kStatusAddressHi);
    return FWAddress(uint16_t(hi & 0xFFFF), Register(SimReg::kStatusAddressLo), uint16_t(hi >> 16));
}

bool SimUSBHybrid::SendStatusQuadlet(uint32_t quadlet)
{
    if (!Plugged() || !StatusAddressValid())
        return false;
    std::vector<uint8_t> msg(12, 0);
    {
        std::lock_guard<std::mutex> lk(fLock);
        msg[0] = fOwnSequence++;
        fCounters.statusSent++;
    }
    msg[1] = kWrite;
    PutLE(msg.data() + 4, StatusAddress().addressLo);
    PutLE(msg.data() + 8, quadlet);
    Send(std::move(msg));
    return true;
}

bool SimUSBHybrid::SendStatusByte(uint8_t status)
{
    bool foot;
    uint8_t extra = 0;
    {
        std::lock_guard<std::mutex> lk(fLock);
        foot = fFootDown;
        if (fBehaviour)
            extra = fBehaviour->StatusBits();
    }
    const uint8_t s = uint8_t(((status | extra) & 0x7E) | (foot ? 1 : 0));
    return SendStatusQuadlet((uint32_t(s) << 24) | 0x00FFFFFF);
}

bool SimUSBHybrid::SetFootSwitch(bool down)
{
    {
        std::lock_guard<std::mutex> lk(fLock);
        fFootDown = down;
    }
    return SendStatusByte(0);
}

bool SimUSBHybrid::RequestRestart()
{
    return fProfile.restartBit && SendStatusByte(fProfile.restartBit);
}

bool SimUSBHybrid::FrontPanelChanged(uint32_t opticalPhones)
{
    if (!fProfile.frontPanelBit)
        return false;
    SetRegister(SimReg::kOpticalPhones, opticalPhones);
    return SendStatusByte(fProfile.frontPanelBit);
}

bool SimUSBHybrid::FactoryReset()
{
    if (!fProfile.factoryResetBit)
        return false;
    WithRegisters(
        [this](SimRegisterAccess& regs)
        {
            regs.Put(fProfile.configRegister, fProfile.initialConfig);
            regs.Put(SimReg::kPersistent, fProfile.persistentWord);
            regs.Put(SimReg::kOpticalPhones, fProfile.opticalPhones);
            if (fBehaviour)
                fBehaviour->OnFactoryReset(regs);
        });
    return SendStatusByte(fProfile.factoryResetBit);
}

unsigned SimUSBHybrid::StatusQuadletsAnswered() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fCounters.statusSent;
}

bool SimUSBHybrid::SendBlock(FWAddress addr, const std::vector<uint8_t>& bytes)
{
    if (!Plugged() || bytes.empty())
        return false;
    // One message carries at most 248 bytes: longer blocks go as several.
    for (size_t from = 0; from < bytes.size(); from += kMaxBlock)
    {
        const size_t n = std::min<size_t>(kMaxBlock, bytes.size() - from);
        std::vector<uint8_t> msg(8 + n, 0);
        {
            std::lock_guard<std::mutex> lk(fLock);
            msg[0] = fOwnSequence++;
            fCounters.blocksSent++;
        }
        msg[1] = kBlock;
        msg[2] = uint8_t(n);
        PutLE(msg.data() + 4, addr.addressLo);
        std::memcpy(msg.data() + 8, bytes.data() + from, n);
        Send(std::move(msg));
    }
    return true;
}

bool SimUSBHybrid::SendDataBlock(const std::vector<uint8_t>& bytes)
{
    const uint32_t hi = Register(SimReg::kDataAddress), lo = Register(SimReg::kDataAddress + 4);
    if (hi == 0xffffffff && lo == 0xffffffff)
        return false;
    return SendBlock(FWAddress(uint16_t(hi), lo), bytes);
}

void SimUSBHybrid::SetUnresponsive(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fUnresponsive = on;
}

void SimUSBHybrid::Unplug()
{
    if (fController && fDevice)
        fController->Unplug(fDevice);
}

bool SimUSBHybrid::Plugged() const
{
    return fController && fDevice;
}

void SimUSBHybrid::SetBehaviour(std::unique_ptr<SimBoxBehaviour> behaviour)
{
    std::shared_ptr<SimBoxBehaviour> b(std::move(behaviour));
    if (b)
        b->Attach(*this);
    RegisterAccess access(fRegs);
    {
        std::lock_guard<std::mutex> lk(fLock);
        fBehaviour = b;
        if (b)
            b->PowerOn(access);
    }
    access.RunActions();
}

SimBoxBehaviour* SimUSBHybrid::Behaviour() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fBehaviour.get();
}

void SimUSBHybrid::SetStreamListener(StreamListener listener)
{
    std::lock_guard<std::mutex> lk(fLock);
    fListener = std::move(listener);
}

void SimUSBHybrid::WithRegisters(const std::function<void(SimRegisterAccess&)>& body)
{
    RegisterAccess access(fRegs);
    {
        std::lock_guard<std::mutex> lk(fLock);
        body(access);
    }
    access.RunActions();
}
