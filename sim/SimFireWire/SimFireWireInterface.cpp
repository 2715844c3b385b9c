#include "SimFireWire/SimFireWireInterface.h"

#include <cstring>

#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWCommand.h"
#include "SimFireWire/SimDSPModel.h"
#include "SimFireWire/SimDSPModels.h"
#include "SimFireWire/SimFireWireInternal.h"
#include "SimFireWire/SimFirstGeneration.h"
#include "SimFireWire/SimFxDSPModel.h"
#include "SimFireWire/SimFxMk3Model.h"
#include "SimFireWire/SimZelModel.h"

namespace
{
constexpr uint32_t kVendorId = 0x001F2A; // the maker's id in the ROM (24 bits)
constexpr uint32_t kUnitSpecId = 0x001F2A;
constexpr uint32_t kPersistentDefault = 558;

// Box types the driver has classes for, then a plain profile for every other type.
const SimBoxProfile kProfiles[] = {
    // type, name, firmware, config register, initial config, hardware version, persistent,
    // optical/phones, restart bit, front-panel bit, factory-reset bit, known. The hardware (boot
    // loader) version: fix digit in bits 12-15, stage in bits 9-11 (0 to 3 pre-release, 4 final),
    // pre-release number in bits 0-7.
    {1, "Karvo", 0x104005, 0xf0000b00, 0x00000000, 0x00000000, 0, 0, 0x02, 0x00, 0x00, true},
    {2, "Brisko", 0x105003, 0xf0000b14, 0x00000000, 0x00002001, 0, 0, 0x04, 0x00, 0x00, true},
    {3, "Zozovoz2", 0x106001, 0xf0000b14, 0x00000000, 0x00004203, kPersistentDefault, 0x00000001, 0x02, 0x40,
     0x00, true},
    {5, "BriskoHD", 0x104002, 0xf0000b14, 0x00000000, 0x00004101, kPersistentDefault, 0x00000001, 0x02, 0x40,
     0x00, true},
    {9, "Molvan", 0x103007, 0xf0000b14, 0x00000000, 0x00004405, kPersistentDefault, 0x00000001, 0x02, 0x40,
     0x10, true},
    {13, "Pexar", 0x102004, 0xf0000b14, 0x00000000, 0x00004602, kPersistentDefault, 0x00000001, 0x00, 0x40,
     0x10, true},
    {15, "Dravo", 0x101006, 0xf0000b14, 0x00000000, 0x00004801, kPersistentDefault, 0x00000001, 0x00, 0x40,
     0x10, true},
    // The Glendo and Fenno report lock and factory reset in status quadlet bits of their own.
    {51, "Glendo", 0x107002, 0xf0000b14, 0x00000000, 0x00004801, kPersistentDefault, 0x00000001, 0x00, 0x00,
     0x00, true},
    {69, "Fenno", 0x107004, 0xf0000b14, 0x00000000, 0x00004801, kPersistentDefault, 0x00000001, 0x00, 0x00,
     0x00, true},
    // The effects models report front-panel changes, resets and lock in whole status quadlets
    // (SimFxDSPModel), not in a status byte.
    {21, "Karvomk3", 0x106001, 0xf0000b14, 0x00000100, 0x00004801, kPersistentDefault, 0x00000000, 0x00, 0x00,
     0x00, true},
    {53, "Karvomk3Hybrid", 0x201002, 0xf0000b14, 0x00000100, 0x00004901, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    // The later effects models (SimFxMk3Model).
    {23, "Briskomk3", 0x103001, 0xf0000b14, 0x00000100, 0x00002301, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    {25, "Pexarmk3", 0x101004, 0xf0000b14, 0x00000100, 0x00002501, kPersistentDefault, 0x00000000, 0x00, 0x00,
     0x00, true},
    {27, "Molvanmk3", 0x102002, 0xf0000b14, 0x00000100, 0x00002701, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    {48, "Pexarmk3Hybrid", 0x201001, 0xf0000b14, 0x00000100, 0x00004801, kPersistentDefault, 0x00000000, 0x00,
     0x00, 0x00, true},
    {55, "Briskomk3Hybrid", 0x202001, 0xf0000b14, 0x00000100, 0x00005501, kPersistentDefault, 0x00000000,
     0x00, 0x00, 0x00, true},
    {57, "Sorvik", 0x101003, 0xf0000b14, 0x00000100, 0x00005701, kPersistentDefault, 0x00000000, 0x00, 0x00,
     0x00, true},
    // The video interfaces report everything in status quadlets (SimZelModel).
    {17, "Zel3", 0x108001, 0xf0000b14, 0x00010011, 0x00004801, kPersistentDefault, 0x00001001, 0x00, 0x00,
     0x00, true},
    {33, "Zel4", 0x108003, 0xf0000b14, 0x00010011, 0x00004901, kPersistentDefault, 0x00001001, 0x00, 0x00,
     0x00, true},
};

SimBoxProfile gOther = {0, "Unknown", 0x101000, 0xf0000b14, 0,    0x00004001, kPersistentDefault,
                        0, 0x00,      0x00,     0x00,       false};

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

// The register file as behaviours see it during one access; collects their Later actions.
class SimInterfaceImpl::RegisterAccess : public SimRegisterAccess
{
public:
    // behaviour: kept alive until the actions have run (they may refer to it).
    RegisterAccess(std::map<uint32_t, uint32_t>& regs, std::shared_ptr<SimBoxBehaviour> behaviour)
        : fRegs(regs), fBehaviour(std::move(behaviour))
    {
    }
    uint32_t Get(uint32_t address) const override
    {
        auto it = fRegs.find(address);
        return it == fRegs.end() ? 0 : it->second;
    }
    void Put(uint32_t address, uint32_t value) override { fRegs[address] = value; }
    void Later(std::function<void()> action) override
    {
        if (action)
            fActions.push_back(std::move(action));
    }
    // Runs the collected actions; call without the register lock.
    void RunActions()
    {
        // An action may hand on further actions only through a new access, so one pass is enough.
        std::vector<std::function<void()>> actions;
        actions.swap(fActions);
        for (auto& a : actions)
            a();
    }

private:
    std::map<uint32_t, uint32_t>& fRegs;
    std::shared_ptr<SimBoxBehaviour> fBehaviour;
    std::vector<std::function<void()>> fActions;
};

std::unique_ptr<SimBoxBehaviour> SimMakeBoxBehaviour(uint32_t boxType)
{
    switch (boxType)
    {
    case 1:
        return std::make_unique<SimKarvoBehaviour>();
    case 2:
        return std::make_unique<SimBriskoBehaviour>();
    // The DSP-mixer models.
    case 3:
    case 5:
    case 9:
    case 13:
    case 15:
    case 51:
    case 69:
        return std::make_unique<SimDSPModelBox>(boxType);
    // The effects-DSP models of the Karvo mk3 family.
    case 21:
        return std::make_unique<SimFxDSPModel>(false);
    case 53:
        return std::make_unique<SimFxDSPModel>(true);
    // The later effects models.
    case 23:
    case 25:
    case 27:
    case 48:
    case 55:
    case 57:
        return std::make_unique<SimFxMk3Model>(boxType);
    // The video interfaces.
    case 17:
    case 33:
        return std::make_unique<SimZelModel>();
    default:
        return nullptr;
    }
}

const SimBoxProfile& SimBoxProfileFor(uint32_t boxType)
{
    for (const SimBoxProfile& p : kProfiles)
        if (p.boxType == boxType)
            return p;
    return gOther;
}

SimInterfaceImpl::SimInterfaceImpl(SimFireWireBus::Impl* bus, const SimBoxProfile& profile, uint32_t boxType,
                                   uint64_t guid)
    : fBus(bus), fProfile(profile), fBoxType(boxType), fGUID(guid)
{
    fProfile.boxType = boxType;
    // Power-on register values.
    fRegs[profile.configRegister] = profile.initialConfig;
    fRegs[SimReg::kHardwareVersion] = profile.hardwareVersion;
    fRegs[SimReg::kPersistent] = profile.persistentWord;
    fRegs[SimReg::kOpticalPhones] = profile.opticalPhones;
    fRegs[SimReg::kStatusAddressLo] = 0xffffffff;
    static const char* kNames[16] = {"Preset 1",  "Preset 2",  "Preset 3",  "Preset 4",
                                     "Preset 5",  "Preset 6",  "Preset 7",  "Preset 8",
                                     "Preset 9",  "Preset 10", "Preset 11", "Preset 12",
                                     "Preset 13", "Preset 14", "Preset 15", "Preset 16"};
    for (uint32_t n = 0; n < 16; ++n)
    {
        char text[16];
        std::memset(text, ' ', sizeof text);
        std::memcpy(text, kNames[n], std::strlen(kNames[n]));
        for (uint32_t q = 0; q < 4; ++q)
            fRegs[SimReg::kPresetNames + 16 * n + 4 * q] = BE(reinterpret_cast<const uint8_t*>(text) + 4 * q);
    }
    SetBehaviour(SimMakeBoxBehaviour(boxType));
}

SimInterfaceImpl::~SimInterfaceImpl()
{
    OSSafeReleaseNULL(fUnit);
    OSSafeReleaseNULL(fDevice);
}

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
    root->SetKeyValue(kConfigModelIdKey, fBoxType);
    unitDir->SetKeyValue(kConfigUnitSpecIdKey, kUnitSpecId);
    unitDir->SetKeyValue(kConfigUnitSwVersionKey, fBoxType);
    unitDir->SetKeyValue(kConfigModelIdKey, fProfile.firmwareVersion, fProfile.name);

    fDevice = new IOFireWireDevice;
    fUnit = new IOFireWireUnit;
    bool ok = fDevice->InitNub(controller, fGUID, root) && fUnit->InitNub(controller, fGUID, unitDir);
    root->release();
    unitDir->release();
    if (!ok)
        return false;
    fUnit->SetDevice(fDevice);
    fDevice->setProperty("Vendor_ID", (unsigned long long)kVendorId, 32);
    fUnit->setProperty("Vendor_ID", (unsigned long long)kVendorId, 32);
    fUnit->setProperty("Unit_Spec_ID", (unsigned long long)kUnitSpecId, 32);
    fUnit->setProperty("Unit_SW_Version", (unsigned long long)fBoxType, 32);
    return fDevice->attach(controller) && fUnit->attach(fDevice);
}

uint16_t SimInterfaceImpl::NodeID() const
{
    std::lock_guard<std::mutex> lk(fBus->m);
    return fBus->NodeIDOfLocked(this);
}

// ---- Register file ----

uint32_t SimInterfaceImpl::ReadLocked(uint32_t address)
{
    auto it = fRegs.find(address);
    return it == fRegs.end() ? 0 : it->second;
}

void SimInterfaceImpl::WriteLocked(uint32_t address, uint32_t value, RegisterAccess& access)
{
    switch (address)
    {
    case SimReg::kStatusAddressHi:
        fStatusHiWritten = true;
        break;
    case SimReg::kStatusAddressLo:
        fStatusLoWritten = value != 0xffffffff;
        break;
    case SimReg::kPresetCommand:
        if ((value & 0xFF000000) == 0x02000000)
        {
            uint32_t n = value & 0xF;
            for (uint32_t q = 0; q < 4; ++q)
                fRegs[SimReg::kPresetNames + 16 * n + 4 * q] = ReadLocked(SimReg::kPresetName + 4 * q);
        }
        break;
    default:
        break;
    }
    const bool handled = fBehaviour && fBehaviour->OnRegisterWrite(access, address, value);
    // The version word is read-only in the plain file; the write is only logged.
    if (!handled && address != SimReg::kHardwareVersion)
        fRegs[address] = value;
    if (address == SimReg::kIsocControl)
        IsocControlLocked(value, access);
}

void SimInterfaceImpl::IsocControlLocked(uint32_t value, RegisterAccess& access)
{
    // Bits 31 and 23 ask for a change of the stream state; without them the word is only the
    // Karvo's configuration.
    if (!(value & 0x80800000))
        return;
    const bool run = (value & 0x40400000) != 0;
    if (!run)
    {
        if (!fStreaming)
            return;
        fStreaming = false;
        std::shared_ptr<SimBoxBehaviour> behaviour = fBehaviour;
        access.Later(
            [this, behaviour]
            {
                if (behaviour)
                    behaviour->StreamStopped();
                fBus->IsochStreamStopped(this);
                StreamListener listener;
                {
                    std::lock_guard<std::mutex> lk(fMutex);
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
    auto ext = fRegs.find(SimReg::kExtendedConfig);
    const uint32_t extended = ext == fRegs.end() ? 0xC0 : ext->second;
    setup.inputChannels = (extended & 0x80) ? 10 : 18;
    setup.outputChannels = (extended & 0x40) ? 10 : 18;
    setup.statusFirst = fBoxType != 1 && fBoxType != 2;
    if (fBehaviour)
        fBehaviour->DescribeStreams(access, setup);
    access.Later([this, setup] { StartStream(setup); });
}

void SimInterfaceImpl::StartStream(const SimStreamSetup& setup)
{
    SimAudioStreamFormat format;
    format.framesPerPacket = setup.framesPerPacket;
    format.quadletsPerFrame = SimPackedQuadlets(setup.inputChannels + setup.inputStatusChannels) + 1;
    format.channels = setup.inputChannels;
    format.sampleOffset = setup.statusFirst ? 3 * setup.inputStatusChannels : 0;
    format.sid = uint8_t(NodeID() & 0x3F);
    format.boxType = fBoxType;
    format.outputQuadletsPerFrame = SimPackedQuadlets(setup.outputChannels + setup.outputStatusChannels) + 1;
    format.outputChannels = setup.outputChannels;
    format.outputSampleOffset = int32_t(setup.statusFirst ? 3 * setup.outputStatusChannels : 0);
    format.channelMap = setup.channels;
    auto model = std::make_shared<SimAudioStreamModel>(format, setup.sampleRate);
    std::shared_ptr<SimBoxBehaviour> behaviour;
    StreamListener listener;
    {
        std::lock_guard<std::mutex> lk(fMutex);
        if (!fStreaming)
            return; // stopped again before the stream was made
        behaviour = fBehaviour;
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
        behaviour->StreamStarted(*model);
    }
    fBus->IsochStreamStarted(this, model);
    if (listener)
        listener(*this, true);
}

// ---- Behaviour and streams ----

void SimInterfaceImpl::SetBehaviour(std::unique_ptr<SimBoxBehaviour> behaviour)
{
    std::shared_ptr<SimBoxBehaviour> b(std::move(behaviour));
    if (b)
        b->Attach(*this);
    RegisterAccess access(fRegs, b);
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fBehaviour = b;
        if (b)
            b->PowerOn(access);
    }
    access.RunActions();
}

SimBoxBehaviour* SimInterfaceImpl::Behaviour() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fBehaviour.get();
}

std::shared_ptr<SimAudioStreamModel> SimInterfaceImpl::StreamModel() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fStream;
}

SimStreamSetup SimInterfaceImpl::StreamSetup() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fSetup;
}

void SimInterfaceImpl::SetStreamListener(StreamListener listener)
{
    std::lock_guard<std::mutex> lk(fMutex);
    fListener = std::move(listener);
}

void SimInterfaceImpl::WithRegisters(const std::function<void(SimRegisterAccess&)>& body)
{
    std::shared_ptr<SimBoxBehaviour> keep;
    {
        std::lock_guard<std::mutex> lk(fMutex);
        keep = fBehaviour;
    }
    RegisterAccess access(fRegs, keep);
    {
        std::lock_guard<std::mutex> lk(fMutex);
        body(access);
    }
    access.RunActions();
}

uint32_t SimInterfaceImpl::Register(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    auto it = fRegs.find(address);
    return it == fRegs.end() ? 0 : it->second;
}

void SimInterfaceImpl::SetRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lk(fMutex);
    fRegs[address] = value;
}

std::vector<SimFireWireInterface::Access> SimInterfaceImpl::Accesses() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fAccesses;
}

std::vector<uint32_t> SimInterfaceImpl::WritesTo(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::vector<uint32_t> v;
    for (const Access& a : fAccesses)
        if (a.write && a.address == address)
            v.push_back(a.value);
    return v;
}

void SimInterfaceImpl::ClearAccesses()
{
    std::lock_guard<std::mutex> lk(fMutex);
    fAccesses.clear();
    fBlocks.clear();
}

std::vector<SimFireWireInterface::BlockWrite> SimInterfaceImpl::BlockWrites() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fBlocks;
}

SimResponse SimInterfaceImpl::Handle(IOFWAsyncCommand* command)
{
    FWAddress a = command->getAddress();
    uint32_t len = command->Length();
    std::unique_lock<std::mutex> lk(fMutex);
    if (a.addressHi != 0xFFFF || len == 0)
        return {kFWResponseAddressError, {}};
    uint64_t lo = a.addressLo;
    bool inRegs = (lo >= SimReg::kFirst && lo + len <= SimReg::kEnd) ||
                  (lo + len <= SimReg::kLowEnd && fBehaviour && fBehaviour->HasLowRegisters());
    if (command->Kind() == IOFWAsyncCommand::kReadQuadlets)
    {
        if (!inRegs || (lo & 3) || (len & 3))
            return {kFWResponseAddressError, {}};
        std::vector<uint8_t> data(len);
        RegisterAccess access(fRegs, fBehaviour);
        for (uint32_t i = 0; i < len; i += 4)
        {
            uint32_t v = ReadLocked(uint32_t(lo) + i);
            if (fBehaviour)
                fBehaviour->OnRegisterRead(access, uint32_t(lo) + i, v);
            PutBE(&data[i], v);
            fAccesses.push_back({false, uint32_t(lo) + i, v});
        }
        lk.unlock();
        access.RunActions();
        return {kFWResponseComplete, std::move(data)};
    }
    std::vector<uint8_t> data(len);
    uint32_t got = command->CopyPayload(data.data(), len);
    if (got != len)
        return {kFWResponseDataError, {}};
    RegisterAccess access(fRegs, fBehaviour);
    SimResponse response{kFWResponseAddressError, {}};
    if (inRegs)
    {
        if ((lo & 3) || (len & 3))
            return {kFWResponseAddressError, {}};
        for (uint32_t i = 0; i < len; i += 4)
        {
            uint32_t v = BE(&data[i]);
            fAccesses.push_back({true, uint32_t(lo) + i, v});
            WriteLocked(uint32_t(lo) + i, v, access);
        }
        response.rcode = kFWResponseComplete;
    }
    else
    {
        uint64_t offset = (uint64_t(a.addressHi) << 32) | lo;
        uint32_t rcode = kFWResponseAddressError;
        if (fBehaviour && fBehaviour->OnBlockWrite(access, offset, data.data(), len, rcode))
            response.rcode = rcode;
        // The effects processor's packet window (models above 16 only): 256 bytes at 0x00010000.
        else if (command->Kind() == IOFWAsyncCommand::kWriteBlock && fBoxType > 16 && lo >= 0x00010000 &&
                 lo + len <= 0x00010100)
            response.rcode = kFWResponseComplete;
        if (response.rcode == kFWResponseComplete)
            fBlocks.push_back({offset, std::move(data)});
    }
    lk.unlock();
    access.RunActions();
    return response;
}

bool SimInterfaceImpl::Streaming() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fStreaming;
}

uint32_t SimInterfaceImpl::HostOutputChannel() const
{
    return (Register(SimReg::kIsocControl) >> 24) & 0x3F;
}

uint32_t SimInterfaceImpl::HostInputChannel() const
{
    return (Register(SimReg::kIsocControl) >> 16) & 0x3F;
}

bool SimInterfaceImpl::StatusAddressValid() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fStatusHiWritten && fStatusLoWritten;
}

FWAddress SimInterfaceImpl::StatusAddress() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    auto hiIt = fRegs.find(SimReg::kStatusAddressHi);
    auto loIt = fRegs.find(SimReg::kStatusAddressLo);
    uint32_t hi = hiIt == fRegs.end() ? 0 : hiIt->second;
    uint32_t lo = loIt == fRegs.end() ? 0xffffffff : loIt->second;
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
                        std::lock_guard<std::mutex> lk(fMutex);
                        fLastStatusResponse = rcode;
                        ++fStatusAnswered;
                    });
    return true;
}

bool SimInterfaceImpl::SendStatusByte(uint8_t status)
{
    bool foot;
    uint8_t extra = 0;
    {
        std::lock_guard<std::mutex> lk(fMutex);
        foot = fFootDown;
        if (fBehaviour)
            extra = fBehaviour->StatusBits();
    }
    uint8_t s = uint8_t(((status | extra) & 0x7E) | (foot ? 1 : 0));
    return SendStatusQuadlet((uint32_t(s) << 24) | 0x00FFFFFF);
}

bool SimInterfaceImpl::SetFootSwitch(bool down)
{
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fFootDown = down;
    }
    return SendStatusByte(0);
}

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

bool SimInterfaceImpl::RequestRestart()
{
    return fProfile.restartBit && SendStatusByte(fProfile.restartBit);
}

bool SimInterfaceImpl::FrontPanelChanged(uint32_t opticalPhones)
{
    if (!fProfile.frontPanelBit)
        return false;
    SetRegister(SimReg::kOpticalPhones, opticalPhones);
    return SendStatusByte(fProfile.frontPanelBit);
}

bool SimInterfaceImpl::FactoryReset()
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

uint32_t SimInterfaceImpl::LastStatusResponse() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fLastStatusResponse;
}

unsigned SimInterfaceImpl::StatusQuadletsAnswered() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fStatusAnswered;
}

bool SimInterfaceImpl::SendBlock(FWAddress addr, const std::vector<uint8_t>& bytes)
{
    if (!Plugged() || bytes.empty())
        return false;
    fBus->SendWrite(NodeID(), this, addr, bytes.data(), uint32_t(bytes.size()),
                    [this](uint32_t rcode)
                    {
                        std::lock_guard<std::mutex> lk(fMutex);
                        fLastBlockResponse = rcode;
                    });
    return true;
}

bool SimInterfaceImpl::SendDataBlock(const std::vector<uint8_t>& bytes)
{
    uint32_t hi = Register(SimReg::kDataAddress);
    uint32_t lo = Register(SimReg::kDataAddress + 4);
    if ((hi == 0 && lo == 0) || (hi == 0xffffffff && lo == 0xffffffff))
        return false;
    return SendBlock(FWAddress(uint16_t(hi & 0xFFFF), lo, uint16_t(hi >> 16)), bytes);
}

uint32_t SimInterfaceImpl::LastBlockResponse() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fLastBlockResponse;
}

// ---- Faults ----

void SimInterfaceImpl::SetUnresponsive(bool on)
{
    std::lock_guard<std::mutex> lk(fMutex);
    fUnresponsive = on;
}

bool SimInterfaceImpl::Unresponsive() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fUnresponsive;
}

void SimInterfaceImpl::Unplug()
{
    fBus->Unplug(this);
}

bool SimInterfaceImpl::Plugged() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fPlugged;
}

void SimInterfaceImpl::SetPlugged(bool plugged)
{
    std::lock_guard<std::mutex> lk(fMutex);
    fPlugged = plugged;
}
