#include "SimUSB/SimUSBHybrid.h"

#include <algorithm>
#include <cstring>

#include "SimModels/SimBoxModels.h"
#include "SimModels/SimDSPModels.h"
#include "SimModels/SimFxDSPModel.h"
#include "SimModels/SimFxMk3Model.h"
#include "clock/MachineClock.h"

namespace
{
constexpr uint8_t kRead = 0x04;
constexpr uint8_t kWrite = 0x00;
constexpr uint8_t kBlock = 0x01;
constexpr uint8_t kWriteAnswer = 0x02;
constexpr uint8_t kReadAnswer = 0x06;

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

SimUSBHybrid::SimUSBHybrid(UInt32 boxType, Options options)
    : SimBoxInterface(SimBoxProfileFor(boxType), boxType), fOptions(options)
{
    SetRegister(SimReg::kDataAddress, 0xffffffff);
    SetRegister(SimReg::kDataAddress + 4, 0xffffffff);
    // The firmware version in the form the FireWire models give it in their ROM.
    SetRegister(kFirmwareRegister, fProfile.firmwareVersion);
    SetRegister(kGUIDRegister, 0x1F2A0000 | boxType);
    SetBehaviour(SimMakeBoxBehaviour(boxType));
    fMixing = dynamic_cast<SimDSPModelBox*>(Behaviour());
    fEffects = dynamic_cast<SimFxDSPModel*>(Behaviour());
    fMixer = fMixing ? static_cast<SimBoxBehaviour*>(fMixing) : fEffects;
    // A description of the streams (the host asks for one at each start) lays the mixer out for
    // USB's frames, whose four status slots the mixer must leave alone.
    if (fMixing)
        fMixing->SetStatusSlots(kStatusSlots);
    if (fEffects)
        fEffects->SetStatusSlots(kStatusSlots);
}

SimUSBHybrid::~SimUSBHybrid() = default;

USBDeviceDescriptor SimUSBHybrid::Descriptor() const
{
    USBDeviceDescriptor d;
    d.vendorID = kVendorID;
    d.productID = UInt16(BoxType());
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

void SimUSBHybrid::BlockWriteLocked(uint32_t address, const uint8_t* bytes, uint32_t length,
                                    SimRegisterFile::Transaction& access)
{
    // Quadlet registers take the block quadlet by quadlet (big-endian, as on FireWire).
    if (address >= SimReg::kFirst && uint64_t(address) + length <= SimReg::kEnd && !(address & 3) &&
        !(length & 3))
    {
        for (uint32_t i = 0; i < length; i += 4)
            fRegisters.WriteLocked(address + i, BE(bytes + i), access);
        return;
    }
    fRegisters.BlockWriteLocked(0xFFFF00000000ull | address, bytes, length, true, access);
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
        auto registers = fRegisters.Lock();
        SimRegisterFile::Transaction access(fRegisters);
        uint32_t value = 0;
        if (type == kRead)
            value = fRegisters.ReadLocked(address, access);
        else if (type == kWrite)
            fRegisters.WriteLocked(address, LE(bytes + 8), access);
        else
            BlockWriteLocked(address, bytes + 8, bytes[2], access);
        registers.unlock();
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
    // The input runs while the stream is switched on (the start bits of the isochronous control
    // word): a stopped interface answers every microframe empty, and its next stream begins anew
    // where it is switched on. (Going on at the last stream's pace until then, the new stream began
    // in the middle of the host's reads, at times right after an empty microframe: two empty ones in
    // a row, where the driver's reader waits for its ring to come round.)
    if (!Streaming())
    {
        fStreamStarted = false;
        return 0;
    }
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
    // The FIFO holds a few packets: frames no read took in time (the host stopped reading) are lost
    // rather than sent later in a burst, and the next frame carries the clock value it is due at.
    if (due > fFramesSent + kFifoPackets * fFramesPerPacket)
        fFramesSent = due - (due - fFramesSent) % fFramesPerPacket;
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
        if (fMixer && (UpdateMixLocked(), fMixInputBytes <= fFrameBytes))
        {
            // The DSP between the host's frame of this time and the interface's.
            const uint8_t* host = fHostCount ? fHostFrames.data() + fHostHead * fHostFrameBytes : nullptr;
            fMixer->ProcessFrame(host, frame, fLoopback ? SimLoopMode::kDirect : fLoopMode);
            if (host)
            {
                fHostHead = (fHostHead + 1) % kMixFramesHeld;
                --fHostCount;
            }
            // Its status from byte 6: the register model's five bytes; the effects DSP's as on
            // FireWire from the frame's start, its audio and scope pair after them.
            if (fMixing && fFrameBytes >= 11)
                fMixing->WriteInputStatus(frame + 6, 5, fFramesSent + f, f);
            else if (fEffects && fFrameBytes >= 11)
                fEffects->WriteInputStatus(frame + 6, fFrameBytes - 6, fFramesSent + f, f);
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
    if (fMixer && !fLoopback && length)
    {
        // Whole frames for the mixer; a host that runs ahead loses its oldest.
        UpdateMixLocked();
        if (fHostFrameBytes == 0 || length % fHostFrameBytes != 0)
        {
            fCounters.partialOutput++;
            return;
        }
        for (UInt32 at = 0; at < length; at += fHostFrameBytes)
        {
            if (fHostCount == kMixFramesHeld)
            {
                fHostHead = (fHostHead + 1) % kMixFramesHeld;
                --fHostCount;
            }
            const size_t slot = (fHostHead + fHostCount) % kMixFramesHeld;
            std::memcpy(fHostFrames.data() + slot * fHostFrameBytes, bytes + at, fHostFrameBytes);
            ++fHostCount;
        }
        return;
    }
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
    SetLoopMode(on ? SimLoopMode::kDirect : SimLoopMode::kOff);
}

void SimUSBHybrid::SetLoopMode(SimLoopMode mode)
{
    std::lock_guard<std::mutex> lk(fLock);
    fLoopMode = mode;
    fLoopback = mode == SimLoopMode::kDirect || (mode == SimLoopMode::kCable && !fMixer);
    fLoop.clear();
    fHostHead = fHostCount = 0;
}

void SimUSBHybrid::UpdateMixLocked()
{
    const UInt32 config = Register(fProfile.configRegister) & 0x700, banks = Register(SimFxDSPModel::kBanks);
    if (config == fMixConfig && banks == fMixBanks)
        return;
    // A new rate or bank word: the layout of its frames, and the frames held for the old one are
    // dropped.
    fMixConfig = config;
    fMixBanks = banks;
    const UInt32 rate = SimRateOfCode(SimRateCode(Register(fProfile.configRegister)));
    if (fMixing)
        fMixing->SetMixerLayout(SimDSPModelBox::MixerLayout(BoxType(), rate, 0, kStatusSlots));
    else
        fEffects->DescribeStreamsFor(Register(fProfile.configRegister), banks);
    const ChannelLayout layout = LayoutLocked();
    fHostFrameBytes = layout.outputFrameBytes;
    fMixInputBytes = layout.inputFrameBytes;
    fHostFrames.assign(size_t(kMixFramesHeld) * fHostFrameBytes, 0);
    fHostHead = fHostCount = 0;
}

bool SimUSBHybrid::Loopback() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fLoopMode != SimLoopMode::kOff;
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
        map = SimDSPModelBox::ChannelMap(boxType, SimRateOfCode(rateCode), 0, S);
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
    return LayoutFor(BoxType(), SimRateCode(Register(fProfile.configRegister)),
                     Register(SimFxDSPModel::kBanks));
}

void SimUSBHybrid::UpdateLoopLocked()
{
    const UInt32 config = Register(fProfile.configRegister) & 0x700, banks = Register(SimFxDSPModel::kBanks);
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

// ---- The model's view

uint64_t SimUSBHybrid::GUID() const
{
    return 0x0001F2A000000000ull | BoxType();
}

bool SimUSBHybrid::Streaming() const
{
    const uint32_t control = Register(SimReg::kIsocControl);
    return (control & 0x40400000) != 0;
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
    PutLE(msg.data() + 4, Register(SimReg::kStatusAddressLo));
    PutLE(msg.data() + 8, quadlet);
    Send(std::move(msg));
    return true;
}

unsigned SimUSBHybrid::StatusQuadletsAnswered() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fCounters.statusSent;
}

bool SimUSBHybrid::SendBlock(uint32_t addressLo, const std::vector<uint8_t>& bytes)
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
        PutLE(msg.data() + 4, addressLo);
        std::memcpy(msg.data() + 8, bytes.data() + from, n);
        Send(std::move(msg));
    }
    return true;
}

bool SimUSBHybrid::SendDataBlock(const std::vector<uint8_t>& bytes)
{
    const auto address = fRegisters.DataAddress();
    return address && SendBlock(address->second, bytes);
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
