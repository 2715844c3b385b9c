/*
 * Plays the device end of the bus for one audio interface: it builds the nubs a driver matches on,
 * answers requests against the register file, and turns isochronous control words into stream
 * starts and stops. Handle does the register work under the register file's lock and queues stream
 * changes as actions of the transaction, which run once that lock is free. The same lock guards
 * the stream state, the flags and the kept response codes. In the other direction, status quadlets
 * and blocks go out through the bus, whose replies record the response code later.
 */
#include "SimFireWire/SimFireWireInterface.h"

#include <cstring>

#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWCommand.h"
#include "SimFireWire/SimFireWireInternal.h"
#include "SimModels/SimBoxModels.h"

namespace
{
constexpr uint32_t kVendorId = 0x001F2A; // the maker's id in the ROM (24 bits)
constexpr uint32_t kUnitSpecId = 0x001F2A;
// Registers are host integers while payloads are in bus order, top byte first, so both directions
// of Handle convert here: 0x80C00000 travels as the bytes 80 C0 00 00.
uint32_t BE(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void PutBE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
} // namespace

SimInterfaceImpl::SimInterfaceImpl(SimFireWireBus::Impl* bus, const SimBoxProfile& profile, uint32_t boxType,
                                   uint64_t guid)
    : SimFireWireInterface(profile, boxType), fBus(bus), fGUID(guid)
{
    fRegisters.AddPresets();
    SetBehaviour(SimMakeBoxBehaviour(boxType));
}

// Either pointer may still be null when MakeNubs failed or never ran. The unit goes first because
// it was given a pointer to the device.
SimInterfaceImpl::~SimInterfaceImpl()
{
    OSSafeReleaseNULL(fUnit);
    OSSafeReleaseNULL(fDevice);
}

// Returns false at the first step that fails. Nubs already created then stay in fDevice and fUnit,
// and the destructor releases them.
bool SimInterfaceImpl::MakeNubs(IOFireWireController* controller)
{
    IOConfigDirectory* root = IOConfigDirectory::withEntries();
    IOConfigDirectory* unitDir = IOConfigDirectory::withEntries();
    if (!root || !unitDir)
    {
        OSSafeRelease(root);
        OSSafeRelease(unitDir);
        return false;
    }
    root->SetKeyValue(kConfigModuleVendorIdKey, kVendorId, "Orvo");
    // The model key means different things in the two directories: the box type here in the root,
    // the firmware version in the unit directory.
    root->SetKeyValue(kConfigModelIdKey, BoxType());
    unitDir->SetKeyValue(kConfigUnitSpecIdKey, kUnitSpecId);
    unitDir->SetKeyValue(kConfigUnitSwVersionKey, BoxType());
    unitDir->SetKeyValue(kConfigModelIdKey, fProfile.firmwareVersion, fProfile.name);

    fDevice = new IOFireWireDevice;
    fUnit = new IOFireWireUnit;
    bool ok = fDevice->InitNub(controller, fGUID, root) && fUnit->InitNub(controller, fGUID, unitDir);
    // These are this method's own references, dropped whether or not InitNub succeeded, so the
    // check of ok has to come after them.
    root->release();
    unitDir->release();
    if (!ok)
        return false;
    fUnit->SetDevice(fDevice);
    fDevice->setProperty("Vendor_ID", (unsigned long long)kVendorId, 32);
    fUnit->setProperty("Vendor_ID", (unsigned long long)kVendorId, 32);
    fUnit->setProperty("Unit_Spec_ID", (unsigned long long)kUnitSpecId, 32);
    fUnit->setProperty("Unit_SW_Version", (unsigned long long)BoxType(), 32);
    // The device must be attached under the controller before the unit can be attached under the
    // device; if the first fails, the second is not tried.
    return fDevice->attach(controller) && fUnit->attach(fDevice);
}

// Looked up each time because a bus reset renumbers the nodes. It takes the bus mutex, which is
// not recursive, so code that already holds it must call NodeIDOfLocked instead.
uint16_t SimInterfaceImpl::NodeID() const
{
    std::lock_guard<std::mutex> lk(fBus->m);
    return fBus->NodeIDOfLocked(this);
}

// ---- Streams ----

void SimInterfaceImpl::IsocControlLocked(uint32_t value, SimRegisterFile::Transaction& access)
{
    // Bits 31 and 23 ask for a change of the stream state; without them the word is only the
    // Karvo's configuration.
    if (!(value & 0x80800000))
        return;
    // Either run bit is enough: 0xC0C00000 gives true, 0x80800000 gives false. Both streams share
    // this one state.
    const bool run = (value & 0x40400000) != 0;
    if (!run)
    {
        // A stop word with no stream running changes nothing, so neither the behaviour nor the
        // listener hears of it.
        if (!fStreaming)
            return;
        fStreaming = false;
        // Held by shared pointer so that the behaviour of this moment lives until the queued
        // action has run, even if it is replaced in between.
        std::shared_ptr<SimBoxBehaviour> behaviour = fRegisters.BehaviourLocked();
        access.Later(
            [this, behaviour]
            {
                if (behaviour)
                    behaviour->StreamStopped();
                fBus->IsochStreamStopped(this);
                StreamListener listener;
                {
                    // The listener is copied under the lock and called without it, so it may call
                    // back into methods that take the lock, such as Streaming.
                    auto lk = fRegisters.Lock();
                    listener = fListener;
                }
                if (listener)
                    listener(*this, false);
            });
        return;
    }
    // Every start word starts a new stream, in the layout the extended configuration and the
    // behaviour give now.
    fStreaming = true;
    SimStreamSetup setup;
    // A clear bit widens its direction from 10 to 18 channels. With 0x80 the stream has 10 inputs
    // and 18 outputs; without the register the default 0xC0 gives 10 each way.
    const uint32_t extended =
        access.Has(SimReg::kExtendedConfig) ? access.Get(SimReg::kExtendedConfig) : 0xC0;
    setup.inputChannels = (extended & 0x80) ? 10 : 18;
    setup.outputChannels = (extended & 0x40) ? 10 : 18;
    setup.statusFirst = BoxType() != 1 && BoxType() != 2;
    // The behaviour comes last so that it can override the defaults above, the sample rate and
    // status channels included.
    if (SimBoxBehaviour* behaviour = access.Behaviour())
        behaviour->DescribeStreams(access, setup);
    // The layout is captured by value, so register writes that follow do not alter the stream
    // being started.
    access.Later([this, setup] { StartStream(setup); });
}

// Runs as a queued action without the register lock, which it takes itself for the state it
// shares. The model is built first, published under the lock, then wired to the behaviour, and
// only then handed to the bus and the listener.
void SimInterfaceImpl::StartStream(const SimStreamSetup& setup)
{
    SimAudioStreamFormat format;
    format.framesPerPacket = setup.framesPerPacket;
    // The extra quadlet is the time stamp. With no status channels, 10 channels pack into 6 + 2 =
    // 8 quadlets, so a frame has 9; 18 channels give 12 + 2 + 1 = 15.
    format.quadletsPerFrame = SimPackedQuadlets(setup.inputChannels + setup.inputStatusChannels) + 1;
    format.channels = setup.inputChannels;
    // In bytes: each 24-bit status channel ahead of the audio moves the first sample by three.
    format.sampleOffset = setup.statusFirst ? 3 * setup.inputStatusChannels : 0;
    format.sid = uint8_t(NodeID() & 0x3F);
    format.boxType = BoxType();
    format.outputQuadletsPerFrame = SimPackedQuadlets(setup.outputChannels + setup.outputStatusChannels) + 1;
    format.outputChannels = setup.outputChannels;
    format.outputSampleOffset = int32_t(setup.statusFirst ? 3 * setup.outputStatusChannels : 0);
    format.channelMap = setup.channels;
    auto model = std::make_shared<SimAudioStreamModel>(format, setup.sampleRate);
    std::shared_ptr<SimBoxBehaviour> behaviour;
    StreamListener listener;
    {
        auto lk = fRegisters.Lock();
        // A stop word can arrive between the start word's unlock and this point. Leaving here
        // keeps the previous model and setup in place.
        if (!fStreaming)
            return; // stopped again before the stream was made
        behaviour = fRegisters.BehaviourLocked();
        listener = fListener;
        fStream = model;
        fSetup = setup;
    }
    if (behaviour)
    {
        // The writer keeps the behaviour it was made with alive.
        model->SetStatusWriter(
            [behaviour](uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex, uint32_t frameInPacket)
            { behaviour->WriteInputStatus(frameData, dataBytes, frameIndex, frameInPacket); });
        if (behaviour->MixesAudio())
            model->SetFrameProcessor(
                [behaviour](const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode)
                { behaviour->ProcessFrame(hostFrame, frameData, mode); });
        behaviour->StreamStarted(*model);
    }
    // The bus may start running the model from here on, so its status writer and frame processor
    // have to be set before this call.
    fBus->IsochStreamStarted(this, model);
    if (listener)
        listener(*this, true);
}

// ---- Behaviour and streams ----

std::shared_ptr<SimAudioStreamModel> SimInterfaceImpl::StreamModel() const
{
    auto lk = fRegisters.Lock();
    return fStream;
}

SimStreamSetup SimInterfaceImpl::StreamSetup() const
{
    auto lk = fRegisters.Lock();
    return fSetup;
}

void SimInterfaceImpl::SetStreamListener(StreamListener listener)
{
    auto lk = fRegisters.Lock();
    fListener = std::move(listener);
}

// Reads are served from registers only; writes go to registers or, outside them, to the register
// file's block write. The plugged and unresponsive flags are not looked at here.
SimResponse SimInterfaceImpl::Handle(IOFWAsyncCommand* command)
{
    FWAddress a = command->getAddress();
    uint32_t len = command->Length();
    if (a.addressHi != 0xFFFF || len == 0)
        return {kFWResponseAddressError, {}};
    std::vector<uint8_t> data(len);
    const bool read = command->Kind() == IOFWAsyncCommand::kReadQuadlets;
    // A payload shorter than the declared length is refused before any register changes.
    if (!read && command->CopyPayload(data.data(), len) != len)
        return {kFWResponseDataError, {}};
    auto lk = fRegisters.Lock();
    const uint64_t lo = a.addressLo;
    // The whole request must lie inside a register range. One that runs past the end counts as
    // outside, so a read is refused and a write takes the block path. The sum is 64 bits wide and
    // cannot wrap.
    const bool inRegs = (lo >= SimReg::kFirst && lo + len <= SimReg::kEnd) ||
                        (lo + len <= SimReg::kLowEnd && fRegisters.HasLowRegistersLocked());
    // Register access is by whole aligned quadlets; block writes outside the registers are free of
    // that rule.
    if ((read || inRegs) && (!inRegs || (lo & 3) || (len & 3)))
        return {kFWResponseAddressError, {}};
    SimRegisterFile::Transaction access(fRegisters);
    SimResponse response{kFWResponseComplete, {}};
    if (read)
    {
        for (uint32_t i = 0; i < len; i += 4)
            PutBE(&data[i], fRegisters.ReadLocked(uint32_t(lo) + i, access));
        response.data = std::move(data);
    }
    else if (inRegs)
    {
        // A block counts as successive quadlet writes in address order. A control word inside it
        // fixes the stream layout at once, so quadlets after it come too late for that stream.
        for (uint32_t i = 0; i < len; i += 4)
        {
            const uint32_t address = uint32_t(lo) + i;
            const uint32_t v = BE(&data[i]);
            fRegisters.WriteLocked(address, v, access);
            if (address == SimReg::kIsocControl)
                IsocControlLocked(v, access);
        }
    }
    else
    {
        // The effects processor's packet window answers block writes of the models above 16.
        const bool window = command->Kind() == IOFWAsyncCommand::kWriteBlock && BoxType() > 16;
        const uint64_t offset = (uint64_t(a.addressHi) << 32) | lo;
        response.rcode = fRegisters.BlockWriteLocked(offset, data.data(), len, window, access);
    }
    // The queued actions take the register lock and the bus mutex themselves, so the lock must be
    // released first. They finish before the response is returned.
    lk.unlock();
    access.RunActions();
    return response;
}

bool SimInterfaceImpl::Streaming() const
{
    auto lk = fRegisters.Lock();
    return fStreaming;
}

uint32_t SimInterfaceImpl::HostOutputChannel() const
{
    // The mask drops the two state bits above the channel number: 0xC5C40000 gives output channel
    // 5 here and input channel 4 below.
    return (Register(SimReg::kIsocControl) >> 24) & 0x3F;
}

uint32_t SimInterfaceImpl::HostInputChannel() const
{
    return (Register(SimReg::kIsocControl) >> 16) & 0x3F;
}

FWAddress SimInterfaceImpl::StatusAddress() const
{
    // One lock covers both reads, so the two halves belong together. A high register of 0xFFC0FFFF
    // splits into node id 0xFFC0 and addressHi 0xFFFF.
    auto lk = fRegisters.Lock();
    const uint32_t hi = fRegisters.GetLocked(SimReg::kStatusAddressHi);
    const uint32_t lo = fRegisters.GetLocked(SimReg::kStatusAddressLo);
    return FWAddress(uint16_t(hi & 0xFFFF), lo, uint16_t(hi >> 16));
}

// ---- Status writes ----

bool SimInterfaceImpl::SendStatusQuadlet(uint32_t quadlet)
{
    if (!Plugged() || !StatusAddressValid())
        return false;
    uint8_t bytes[4];
    PutBE(bytes, quadlet);
    fBus->SendWrite(NodeID(), this, StatusAddress(), bytes, 4,
                    [this](uint32_t rcode)
                    {
                        auto lk = fRegisters.Lock();
                        fLastStatusResponse = rcode;
                        ++fStatusAnswered;
                    });
    return true;
}

// The first byte goes in the lowest bits and missing ones are filled with 0xFF: 90 3C 64 becomes
// 0xFF643C90, and a lone F8 becomes 0xFFFFFFF8. Empty input sends nothing and returns true; after
// a failure, earlier quadlets have already gone out.
bool SimInterfaceImpl::SendMIDI(const std::vector<uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        uint32_t q = 0xFF000000;
        for (std::size_t k = 0; k < 3; ++k)
        {
            uint8_t b = i + k < bytes.size() ? bytes[i + k] : 0xFF;
            q |= uint32_t(b) << (8 * k);
        }
        if (!SendStatusQuadlet(q))
            return false;
    }
    return true;
}

// Holds 0xFFFFFFFF until the first reply arrives.
uint32_t SimInterfaceImpl::LastStatusResponse() const
{
    auto lk = fRegisters.Lock();
    return fLastStatusResponse;
}

unsigned SimInterfaceImpl::StatusQuadletsAnswered() const
{
    auto lk = fRegisters.Lock();
    return fStatusAnswered;
}

bool SimInterfaceImpl::SendBlock(FWAddress addr, const std::vector<uint8_t>& bytes)
{
    if (!Plugged() || bytes.empty())
        return false;
    fBus->SendWrite(NodeID(), this, addr, bytes.data(), uint32_t(bytes.size()),
                    [this](uint32_t rcode)
                    {
                        auto lk = fRegisters.Lock();
                        fLastBlockResponse = rcode;
                    });
    return true;
}

// False when the register file has no data address; otherwise the high word splits into node id
// and addressHi as in StatusAddress.
bool SimInterfaceImpl::SendDataBlock(const std::vector<uint8_t>& bytes)
{
    const auto address = fRegisters.DataAddress();
    if (!address)
        return false;
    const auto [hi, lo] = *address;
    return SendBlock(FWAddress(uint16_t(hi & 0xFFFF), lo, uint16_t(hi >> 16)), bytes);
}

uint32_t SimInterfaceImpl::LastBlockResponse() const
{
    auto lk = fRegisters.Lock();
    return fLastBlockResponse;
}

// ---- Faults ----

void SimInterfaceImpl::SetUnresponsive(bool on)
{
    auto lk = fRegisters.Lock();
    fUnresponsive = on;
}

bool SimInterfaceImpl::Unresponsive() const
{
    auto lk = fRegisters.Lock();
    return fUnresponsive;
}

void SimInterfaceImpl::Unplug()
{
    fBus->Unplug(this);
}

bool SimInterfaceImpl::Plugged() const
{
    auto lk = fRegisters.Lock();
    return fPlugged;
}

// Sets the flag alone; leaving the bus goes through Unplug. Once it is false, SendStatusQuadlet
// and SendBlock refuse to send.
void SimInterfaceImpl::SetPlugged(bool plugged)
{
    auto lk = fRegisters.Lock();
    fPlugged = plugged;
}
