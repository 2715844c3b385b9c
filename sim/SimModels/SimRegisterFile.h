// The register file of a simulated interface, the one every bus carries: the stored registers, the
// log of quadlet accesses and of block writes outside the quadlet registers, the model's behaviour
// and its hooks, the status-address bookkeeping and the preset command. A bus brings the accesses
// (FireWire transactions, USB or PCI Express register messages) and adds what only it has.
//
// One lock guards the file; an interface guards the bits of its own state that change with a
// register write under it too (Lock). A transaction (Transaction) holds the lock while the
// accesses run and collects the actions the behaviour hands to Later, which run once the lock is
// released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "SimModels/SimBoxBehaviour.h"
#include "SimModels/SimBoxProfile.h"

class SimBoxInterface;

// One quadlet access that reached the registers.
struct SimRegisterRecord
{
    bool write;
    uint32_t address;
    uint32_t value; // written, or answered
};
// One block write outside the quadlet registers (the 48-bit address and the bytes).
struct SimBlockRecord
{
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

class SimRegisterFile
{
public:
    // An empty file (every register reads 0 until written).
    SimRegisterFile() = default;
    // Stores the power-on values of the profile (configuration, hardware version, persistent and
    // optical words; the status address's low half all ones).
    explicit SimRegisterFile(const SimBoxProfile& profile);
    SimRegisterFile(const SimRegisterFile&) = delete;
    SimRegisterFile& operator=(const SimRegisterFile&) = delete;

    // The sixteen preset names at 0xf0005000 ("Preset 1" ... padded with spaces), and the preset
    // command that stores the name registers' text under a preset (0x02 in the top byte).
    void AddPresets();

    // ---- Under the lock
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(fMutex); }
    // The accesses of one transaction: stored values, and the behaviour's actions for afterwards.
    // Made and used under the lock; its actions run after it.
    class Transaction : public SimRegisterAccess
    {
    public:
        explicit Transaction(SimRegisterFile& file);
        uint32_t Get(uint32_t address) const override;
        // Whether the register was ever written (or set at power-on).
        bool Has(uint32_t address) const;
        void Put(uint32_t address, uint32_t value) override;
        void Later(std::function<void()> action) override;
        // Runs the collected actions; call without the lock.
        void RunActions();
        // Hands the collected actions to the caller instead.
        std::vector<std::function<void()>> TakeActions() { return std::move(fActions); }
        SimBoxBehaviour* Behaviour() const { return fBehaviour.get(); }

    private:
        SimRegisterFile& fFile;
        std::shared_ptr<SimBoxBehaviour> fBehaviour; // kept alive until the actions have run
        std::vector<std::function<void()>> fActions;
    };
    // A quadlet read as a bus answers it: the stored value as the behaviour answers it, logged.
    uint32_t ReadLocked(uint32_t address, Transaction& access);
    // A quadlet write: logged, then the bookkeeping, the behaviour and the store (the version word
    // is read-only in the plain file).
    void WriteLocked(uint32_t address, uint32_t value, Transaction& access);
    // A block write outside the quadlet registers: the answer of the behaviour when it takes it, or
    // complete when, with the packet window open, it lies inside the window, else an address
    // error. A completed block is logged.
    uint32_t BlockWriteLocked(uint64_t offset, const uint8_t* bytes, uint32_t length, bool packetWindow,
                              Transaction& access);
    uint32_t GetLocked(uint32_t address) const;
    bool StatusAddressValidLocked() const { return fStatusHiWritten && fStatusLoWritten; }
    bool HasLowRegistersLocked() const { return fBehaviour && fBehaviour->HasLowRegisters(); }
    std::shared_ptr<SimBoxBehaviour> BehaviourLocked() const { return fBehaviour; }

    // ---- Each takes the lock
    uint32_t Register(uint32_t address) const;
    // The stored value, none for a register never written.
    std::optional<uint32_t> Stored(uint32_t address) const;
    void SetRegister(uint32_t address, uint32_t value);
    std::vector<SimRegisterRecord> Accesses() const;
    std::vector<uint32_t> WritesTo(uint32_t address) const;
    void ClearAccesses();
    std::vector<SimBlockRecord> BlockWrites() const;
    // The status host address: valid once both halves are written and the low half is not all ones.
    bool StatusAddressValid() const;
    // The high and low words of the data address block-written to 0xf0000b38; none while none is
    // announced (both words 0, or all ones).
    std::optional<std::pair<uint32_t, uint32_t>> DataAddress() const;
    // Replaces the behaviour (null: plain register file): attached to iface, then its power-on values.
    void SetBehaviour(std::unique_ptr<SimBoxBehaviour> behaviour, SimBoxInterface& iface);
    SimBoxBehaviour* Behaviour() const;
    // Runs body under the lock; the actions it hands to Later run after.
    void WithRegisters(const std::function<void(SimRegisterAccess&)>& body);
    // A status byte as sent: the behaviour's bits added, the foot switch in bit 0, filler bytes.
    uint32_t StatusByteQuadlet(uint8_t status) const;
    void SetFootSwitch(bool down);
    // The front panel's factory reset of the registers: the profile's power-on configuration,
    // persistent and optical words, then the behaviour's own.
    void FactoryReset(const SimBoxProfile& profile);

private:
    mutable std::mutex fMutex;
    std::map<uint32_t, uint32_t> fRegs;
    std::vector<SimRegisterRecord> fAccesses;
    std::vector<SimBlockRecord> fBlocks;
    std::shared_ptr<SimBoxBehaviour> fBehaviour;
    bool fStatusHiWritten = false;
    bool fStatusLoWritten = false;
    bool fFootDown = false;
    bool fPresets = false;
};
