/*
 * Keeps a simulated interface's quadlet registers in a map, where an address never stored reads as
 * 0, and logs the bus accesses made to them. A bus takes the lock, makes a Transaction and passes
 * it to the Locked methods, which update the log and the map and consult the behaviour. The
 * behaviour changes registers through that Transaction and queues follow-up work on it. The queued
 * work must run after the lock is released, because the mutex is not recursive and an action that
 * calls a locking method here would otherwise hang.
 */
#include "SimModels/SimRegisterFile.h"

#include <cstdio>

namespace
{
uint32_t BE(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
} // namespace

SimRegisterFile::SimRegisterFile(const SimBoxProfile& profile)
{
    fRegs[profile.configRegister] = profile.initialConfig;
    fRegs[SimReg::kHardwareVersion] = profile.hardwareVersion;
    fRegs[SimReg::kPersistent] = profile.persistentWord;
    fRegs[SimReg::kOpticalPhones] = profile.opticalPhones;
    // Stored straight into the map, so neither status flag is set and the status address stays
    // invalid until both halves arrive through WriteLocked.
    fRegs[SimReg::kStatusAddressLo] = 0xffffffff;
}

void SimRegisterFile::AddPresets()
{
    std::lock_guard<std::mutex> lk(fMutex);
    fPresets = true;
    for (uint32_t n = 0; n < 16; ++n)
    {
        char text[17];
        // Seven characters plus a number padded to nine fill exactly 16 bytes, four quadlets; the
        // 17th byte holds only the terminator.
        std::snprintf(text, sizeof text, "Preset %-9u", n + 1);
        for (uint32_t q = 0; q < 4; ++q)
            fRegs[SimReg::kPresetNames + 16 * n + 4 * q] = BE(reinterpret_cast<const uint8_t*>(text) + 4 * q);
    }
}

// ---- Transactions

SimRegisterFile::Transaction::Transaction(SimRegisterFile& file) : fFile(file), fBehaviour(file.fBehaviour) {}

uint32_t SimRegisterFile::Transaction::Get(uint32_t address) const
{
    return fFile.GetLocked(address);
}

bool SimRegisterFile::Transaction::Has(uint32_t address) const
{
    return fFile.fRegs.count(address) != 0;
}

// Bypasses the log, the hooks and the read-only check, so a behaviour can store from inside its
// own write hook without being called again.
void SimRegisterFile::Transaction::Put(uint32_t address, uint32_t value)
{
    fFile.fRegs[address] = value;
}

void SimRegisterFile::Transaction::Later(std::function<void()> action)
{
    // Calling an empty std::function throws, so empty ones are dropped here.
    if (action)
        fActions.push_back(std::move(action));
}

void SimRegisterFile::Transaction::RunActions()
{
    // An action may hand on further actions only through a new transaction, so one pass is enough.
    std::vector<std::function<void()>> actions;
    actions.swap(fActions);
    for (auto& a : actions)
        a();
}

uint32_t SimRegisterFile::GetLocked(uint32_t address) const
{
    // Uses find rather than operator[], which would insert the address and make Has and Stored
    // report it as written.
    auto it = fRegs.find(address);
    return it == fRegs.end() ? 0 : it->second;
}

uint32_t SimRegisterFile::ReadLocked(uint32_t address, Transaction& access)
{
    uint32_t v = GetLocked(address);
    if (fBehaviour)
        fBehaviour->OnRegisterRead(access, address, v);
    // Logged after the hook, so the record holds the value that is returned.
    fAccesses.push_back({false, address, v});
    return v;
}

void SimRegisterFile::WriteLocked(uint32_t address, uint32_t value, Transaction& access)
{
    fAccesses.push_back({true, address, value});
    switch (address)
    {
    case SimReg::kStatusAddressHi:
        fStatusHiWritten = true;
        break;
    case SimReg::kStatusAddressLo:
        // Writing all ones withdraws the address again, while the high half's flag stays set once
        // written.
        fStatusLoWritten = value != 0xffffffff;
        break;
    case SimReg::kPresetCommand:
        if (fPresets && (value & 0xFF000000) == 0x02000000)
        {
            // The low four bits pick the slot: 0x02000003 copies the name registers to
            // kPresetNames + 48, the slot first named "Preset 4".
            const uint32_t n = value & 0xF;
            for (uint32_t q = 0; q < 4; ++q)
                fRegs[SimReg::kPresetNames + 16 * n + 4 * q] = GetLocked(SimReg::kPresetName + 4 * q);
        }
        break;
    default:
        break;
    }
    // A behaviour that returns true has taken over the write, so nothing is stored here unless it
    // calls Put itself.
    const bool handled = fBehaviour && fBehaviour->OnRegisterWrite(access, address, value);
    if (!handled && address != SimReg::kHardwareVersion)
        fRegs[address] = value;
}

uint32_t SimRegisterFile::BlockWriteLocked(uint64_t offset, const uint8_t* bytes, uint32_t length,
                                           bool packetWindow, Transaction& access)
{
    // Drops the address bits above 32 but stays 64 bits wide, so low + length cannot wrap round
    // and pass the window check.
    const uint64_t low = offset & 0xFFFFFFFFull;
    uint32_t rcode = kSimBlockAddressError;
    if (!(fBehaviour && fBehaviour->OnBlockWrite(access, offset, bytes, length, rcode)) && packetWindow &&
        low >= SimReg::kPacketWindow && low + length <= SimReg::kPacketWindowEnd)
        rcode = kSimBlockComplete;
    if (rcode == kSimBlockComplete)
        fBlocks.push_back({offset, std::vector<uint8_t>(bytes, bytes + length)});
    return rcode;
}

// ---- Views

uint32_t SimRegisterFile::Register(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return GetLocked(address);
}

std::optional<uint32_t> SimRegisterFile::Stored(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    auto it = fRegs.find(address);
    return it == fRegs.end() ? std::nullopt : std::optional<uint32_t>(it->second);
}

// Neither logged nor shown to the behaviour, and it leaves the status-address flags alone.
void SimRegisterFile::SetRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lk(fMutex);
    fRegs[address] = value;
}

std::vector<SimRegisterRecord> SimRegisterFile::Accesses() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fAccesses;
}

std::vector<uint32_t> SimRegisterFile::WritesTo(uint32_t address) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    std::vector<uint32_t> v;
    for (const SimRegisterRecord& a : fAccesses)
        if (a.write && a.address == address)
            v.push_back(a.value);
    return v;
}

void SimRegisterFile::ClearAccesses()
{
    std::lock_guard<std::mutex> lk(fMutex);
    fAccesses.clear();
    fBlocks.clear();
}

std::vector<SimBlockRecord> SimRegisterFile::BlockWrites() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fBlocks;
}

bool SimRegisterFile::StatusAddressValid() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return StatusAddressValidLocked();
}

std::optional<std::pair<uint32_t, uint32_t>> SimRegisterFile::DataAddress() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    const uint32_t hi = GetLocked(SimReg::kDataAddress), lo = GetLocked(SimReg::kDataAddress + 4);
    // Only both words together mean none: high 0 with low 0x1000 is a valid address.
    if ((hi == 0 && lo == 0) || (hi == 0xffffffff && lo == 0xffffffff))
        return std::nullopt;
    return std::make_pair(hi, lo);
}

// ---- Behaviour

void SimRegisterFile::SetBehaviour(std::unique_ptr<SimBoxBehaviour> behaviour, SimBoxInterface& iface)
{
    std::shared_ptr<SimBoxBehaviour> b(std::move(behaviour));
    if (b)
        b->Attach(iface);
    std::unique_lock<std::mutex> lk(fMutex);
    // Must come before the Transaction is made, since that copies the behaviour pointer in its
    // constructor.
    fBehaviour = b;
    Transaction access(*this);
    if (b)
        b->PowerOn(access);
    lk.unlock();
    access.RunActions();
}

SimBoxBehaviour* SimRegisterFile::Behaviour() const
{
    std::lock_guard<std::mutex> lk(fMutex);
    return fBehaviour.get();
}

// The body must go through the access it is given; calling a method that takes the lock would
// deadlock.
void SimRegisterFile::WithRegisters(const std::function<void(SimRegisterAccess&)>& body)
{
    std::unique_lock<std::mutex> lk(fMutex);
    Transaction access(*this);
    body(access);
    lk.unlock();
    access.RunActions();
}

uint32_t SimRegisterFile::StatusByteQuadlet(uint8_t status) const
{
    std::lock_guard<std::mutex> lk(fMutex);
    const uint8_t extra = fBehaviour ? fBehaviour->StatusBits() : 0;
    // Bits 7 and 0 of the combined status are masked off: status 0x81 with extra 0x04 and the foot
    // switch down gives 0x05, sent as 0x05FFFFFF.
    const uint8_t s = uint8_t(((status | extra) & 0x7E) | (fFootDown ? 1 : 0));
    return (uint32_t(s) << 24) | 0x00FFFFFF;
}

void SimRegisterFile::SetFootSwitch(bool down)
{
    std::lock_guard<std::mutex> lk(fMutex);
    fFootDown = down;
}

void SimRegisterFile::FactoryReset(const SimBoxProfile& profile)
{
    WithRegisters(
        [&](SimRegisterAccess& regs)
        {
            regs.Put(profile.configRegister, profile.initialConfig);
            regs.Put(SimReg::kPersistent, profile.persistentWord);
            regs.Put(SimReg::kOpticalPhones, profile.opticalPhones);
            // The cast holds because WithRegisters always passes a Transaction. The behaviour runs
            // last, so its values can replace the profile's.
            if (SimBoxBehaviour* b = static_cast<Transaction&>(regs).Behaviour())
                b->OnFactoryReset(regs);
        });
}
