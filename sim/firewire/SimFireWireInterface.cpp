/*
 * Simulates one audio interface on a simulated FireWire bus as a map of 32-bit registers. MakeNubs
 * publishes the device and its unit; host requests then arrive in Handle, which logs register
 * accesses and applies writes to the map. Traffic the other way is status quadlets and data
 * blocks, sent to addresses the host has written into registers, with the response code stored by
 * a callback. fMutex guards the registers, logs and flags, and is released before each call into
 * the bus.
 */
#include "firewire/SimFireWireInterface.h"

#include <cstring>

#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWCommand.h"
#include "firewire/SimFireWireInternal.h"

namespace
{
constexpr uint32_t kVendorId = 0x001F2A; // the maker's id in the ROM (24 bits)
constexpr uint32_t kUnitSpecId = 0x001F2A;
constexpr uint32_t kPersistentDefault = 558;

// Box types the driver has classes for, then a plain profile for every other type.
const SimBoxProfile kProfiles[] = {
    // type, name, firmware, config register, initial config, hardware version, persistent,
    // optical/phones, restart bit, front-panel bit, factory-reset bit, known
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
};

// Has type 0 because it serves many types; the SimInterfaceImpl constructor puts the real one into
// its own copy.
SimBoxProfile gOther = {0, "Unknown", 0x101000, 0xf0000b14, 0,    0x00004001, kPersistentDefault,
                        0, 0x00,      0x00,     0x00,       false};

// Reads four bytes, highest first, whatever the host's byte order: 01 02 03 04 gives 0x01020304.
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

// Never fails: a type missing from the table gets gOther, whose known flag is false. The reference
// is to static data.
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
    // All ones means no status address yet; WriteLocked treats a write of this value the same way.
    fRegs[SimReg::kStatusAddressLo] = 0xffffffff;
    static const char* kNames[16] = {"Preset 1",  "Preset 2",  "Preset 3",  "Preset 4",
                                     "Preset 5",  "Preset 6",  "Preset 7",  "Preset 8",
                                     "Preset 9",  "Preset 10", "Preset 11", "Preset 12",
                                     "Preset 13", "Preset 14", "Preset 15", "Preset 16"};
    for (uint32_t n = 0; n < 16; ++n)
    {
        // Names are padded with spaces to 16 bytes, with no terminator, and stored as four
        // quadlets. The second name (n = 1) starts 16 bytes after kPresetNames.
        char text[16];
        std::memset(text, ' ', sizeof text);
        std::memcpy(text, kNames[n], std::strlen(kNames[n]));
        for (uint32_t q = 0; q < 4; ++q)
            fRegs[SimReg::kPresetNames + 16 * n + 4 * q] = BE(reinterpret_cast<const uint8_t*>(text) + 4 * q);
    }
}

SimInterfaceImpl::~SimInterfaceImpl()
{
    OSSafeReleaseNULL(fUnit);
    OSSafeReleaseNULL(fDevice);
}

// On failure, nubs already created stay in fDevice and fUnit until the destructor releases them.
bool SimInterfaceImpl::MakeNubs(IOFireWireController* controller)
{
    IOConfigDirectory* root = IOConfigDirectory::withEntries();
    IOConfigDirectory* unitDir = IOConfigDirectory::withEntries();
    if (!root || !unitDir)
    {
        // One of the two may have been created, so both go through the release that skips null.
        OSSafeRelease(root);
        OSSafeRelease(unitDir);
        return false;
    }
    root->SetKeyValue(kConfigModuleVendorIdKey, kVendorId, "Orvo");
    root->SetKeyValue(kConfigModelIdKey, fBoxType);
    unitDir->SetKeyValue(kConfigUnitSpecIdKey, kUnitSpecId);
    unitDir->SetKeyValue(kConfigUnitSwVersionKey, fBoxType);
    // In the unit directory the model id carries the firmware version; the box type is the
    // software version above.
    unitDir->SetKeyValue(kConfigModelIdKey, fProfile.firmwareVersion, fProfile.name);

    fDevice = new IOFireWireDevice;
    fUnit = new IOFireWireUnit;
    bool ok = fDevice->InitNub(controller, fGUID, root) && fUnit->InitNub(controller, fGUID, unitDir);
    // The local references end here on success and failure alike, which is why the result waits in
    // ok.
    root->release();
    unitDir->release();
    if (!ok)
        return false;
    fUnit->SetDevice(fDevice);
    fDevice->setProperty("Vendor_ID", (unsigned long long)kVendorId, 32);
    fUnit->setProperty("Vendor_ID", (unsigned long long)kVendorId, 32);
    fUnit->setProperty("Unit_Spec_ID", (unsigned long long)kUnitSpecId, 32);
    fUnit->setProperty("Unit_SW_Version", (unsigned long long)fBoxType, 32);
    // The unit hangs below the device, so the device attaches first and a failure there skips the
    // unit.
    return fDevice->attach(controller) && fUnit->attach(fDevice);
}

// Takes the bus lock itself, so it must not be called with that lock held.
uint16_t SimInterfaceImpl::NodeID() const
{
    std::lock_guard<std::mutex> lk(fBus->m);
    return fBus->NodeIDOfLocked(this);
}

// ---- Register file ----

uint32_t SimInterfaceImpl::ReadLocked(uint32_t address)
{
    // Looks up with find so that reading an address never written gives 0 without adding an entry.
    // The caller holds fMutex.
    auto it = fRegs.find(address);
    return it == fRegs.end() ? 0 : it->second;
}

// Applies one host write and its side effects. The caller holds fMutex.
void SimInterfaceImpl::WriteLocked(uint32_t address, uint32_t value)
{
    switch (address)
    {
    case SimReg::kHardwareVersion:
        return; // read-only; the write is only logged
    case SimReg::kStatusAddressHi:
        fStatusHiWritten = true;
        break;
    case SimReg::kStatusAddressLo:
        // A low half of all ones withdraws the status address; another value makes it usable once
        // the high half is written too.
        fStatusLoWritten = value != 0xffffffff;
        break;
    case SimReg::kPresetCommand:
        // A top byte of 02 stores the current name in the slot given by the low four bits:
        // 0x02000003 copies 16 bytes to kPresetNames + 48. Other commands are only kept as the
        // register's value.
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
    fRegs[address] = value;
}

uint32_t SimInterfaceImpl::Register(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    auto it = fRegs.find(address);
    return it == fRegs.end() ? 0 : it->second;
}

// Skips the log and the side effects of WriteLocked, so it can change even the hardware version
// and does not make a status address valid.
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

// Values come in order of arrival and include writes that had no effect, such as those to the
// hardware version.
std::vector<uint32_t> SimInterfaceImpl::WritesTo(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::vector<uint32_t> v;
    for (const Access& a : fAccesses)
        if (a.write && a.address == address)
            v.push_back(a.value);
    return v;
}

// Empties both logs; the registers keep their values.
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

// Answers one request under a single lock, so a request of several quadlets is not mixed with
// other accesses. Whatever is not a quadlet read is handled as a write.
SimResponse SimInterfaceImpl::Handle(IOFWAsyncCommand* command)
{
    FWAddress a = command->getAddress();
    uint32_t len = command->Length();
    std::lock_guard<std::mutex> lk(fMutex);
    if (a.addressHi != 0xFFFF || len == 0)
        return {kFWResponseAddressError, {}};
    // Widened to 64 bits so the end cannot wrap: 0xFFFFFFFC + 8 stays above kEnd instead of
    // becoming 4.
    uint64_t lo = a.addressLo;
    bool inRegs = lo >= SimReg::kFirst && lo + len <= SimReg::kEnd;
    if (command->Kind() == IOFWAsyncCommand::kReadQuadlets)
    {
        if (!inRegs || (lo & 3) || (len & 3))
            return {kFWResponseAddressError, {}};
        std::vector<uint8_t> data(len);
        for (uint32_t i = 0; i < len; i += 4)
        {
            uint32_t v = ReadLocked(uint32_t(lo) + i);
            PutBE(&data[i], v);
            fAccesses.push_back({false, uint32_t(lo) + i, v});
        }
        return {kFWResponseComplete, std::move(data)};
    }
    std::vector<uint8_t> data(len);
    uint32_t got = command->CopyPayload(data.data(), len);
    // A short payload refuses the whole write before a register changes.
    if (got != len)
        return {kFWResponseDataError, {}};
    if (inRegs)
    {
        if ((lo & 3) || (len & 3))
            return {kFWResponseAddressError, {}};
        for (uint32_t i = 0; i < len; i += 4)
        {
            uint32_t v = BE(&data[i]);
            // Logged here because WriteLocked drops some writes, and tests need to see those too.
            fAccesses.push_back({true, uint32_t(lo) + i, v});
            WriteLocked(uint32_t(lo) + i, v);
        }
        return {kFWResponseComplete, {}};
    }
    // The effects processor's packet window (models above 16 only): 256 bytes at 0x00010000.
    if (command->Kind() == IOFWAsyncCommand::kWriteBlock && fBoxType > 16 && lo >= 0x00010000 &&
        lo + len <= 0x00010100)
    {
        // The logged address joins both halves, so the window's start appears as 0xFFFF00010000.
        fBlocks.push_back({(uint64_t(a.addressHi) << 32) | lo, std::move(data)});
        return {kFWResponseComplete, {}};
    }
    return {kFWResponseAddressError, {}};
}

// True only when the top two bits of both upper bytes are set: 0xC5C20000 passes, 0xC5820000 does
// not.
bool SimInterfaceImpl::Streaming() const
{
    uint32_t v = Register(SimReg::kIsocControl);
    return (v & 0x40400000) == 0x40400000 && (v & 0x80800000) == 0x80800000;
}

// The mask drops the two flag bits: 0xC5C20000 gives output channel 5 and, one byte lower, input
// channel 2. Neither getter checks Streaming.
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

// The high register packs the node id above the upper address bits: 0xFFC1FFFF means node 0xFFC1,
// address high 0xFFFF.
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
    // The callback locks fMutex, so it must not be held here. True means only that the write was
    // handed to the bus; the result shows later in LastStatusResponse.
    fBus->SendWrite(NodeID(), this, StatusAddress(), bytes, 4,
                    [this](uint32_t rcode)
                    {
                        std::lock_guard<std::mutex> lk(fMutex);
                        fLastStatusResponse = rcode;
                        ++fStatusAnswered;
                    });
    return true;
}

// Bit 0 always carries the foot switch and bit 7 is cleared, so the top byte never equals the 0xFF
// that starts a MIDI quadlet. Status 0x02 with the foot down sends 0x03FFFFFF.
bool SimInterfaceImpl::SendStatusByte(uint8_t status)
{
    bool foot;
    {
        // Locked only for the copy, since SendStatusQuadlet takes the same lock.
        std::lock_guard<std::mutex> lk(fMutex);
        foot = fFootDown;
    }
    uint8_t s = uint8_t((status & 0x7E) | (foot ? 1 : 0));
    return SendStatusQuadlet((uint32_t(s) << 24) | 0x00FFFFFF);
}

// The state is kept even if sending fails, so the next status byte carries it.
bool SimInterfaceImpl::SetFootSwitch(bool down)
{
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fFootDown = down;
    }
    return SendStatusByte(0);
}

// Packs up to three bytes per quadlet, first byte lowest, filling gaps with 0xFF: 90 3C 40 becomes
// 0xFF403C90 and C0 05 becomes 0xFFFF05C0. An empty list sends nothing and returns true. On
// failure, earlier quadlets have already gone out.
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

// A zero bit in the profile means the model has no such event, and nothing is sent.
bool SimInterfaceImpl::RequestRestart()
{
    return fProfile.restartBit && SendStatusByte(fProfile.restartBit);
}

bool SimInterfaceImpl::FrontPanelChanged(uint32_t opticalPhones)
{
    if (!fProfile.frontPanelBit)
        return false;
    // Set before the status goes out, so a host that reads the register in answer finds the new
    // value.
    SetRegister(SimReg::kOpticalPhones, opticalPhones);
    return SendStatusByte(fProfile.frontPanelBit);
}

bool SimInterfaceImpl::FactoryReset()
{
    if (!fProfile.factoryResetBit)
        return false;
    {
        // Restores these three registers together; others, such as the preset names, keep their
        // values.
        std::lock_guard<std::mutex> lk(fMutex);
        fRegs[fProfile.configRegister] = fProfile.initialConfig;
        fRegs[SimReg::kPersistent] = fProfile.persistentWord;
        fRegs[SimReg::kOpticalPhones] = fProfile.opticalPhones;
    }
    return SendStatusByte(fProfile.factoryResetBit);
}

uint32_t SimInterfaceImpl::LastStatusResponse() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fLastStatusResponse;
}

// Counts responses, not sends, so it can lag behind the quadlets handed to the bus.
unsigned SimInterfaceImpl::StatusQuadletsAnswered() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fStatusAnswered;
}

// Needs no status address, as the caller names the target. An empty block is refused.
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
    // Both halves zero or both all ones mean the host has set no data address; one such half alone
    // is accepted.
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

// Handle does not look at this flag.
bool SimInterfaceImpl::Unresponsive() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fUnresponsive;
}

// Goes through the bus and leaves fPlugged to SetPlugged. Once that is false, the Send methods
// refuse.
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
