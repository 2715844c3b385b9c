// A simulated interface as its model sees it, whatever bus carries it: its profile and register
// file (SimRegisterFile), the model's behaviour, and what it sends to the host. A bus's interface
// derives from it and brings the transport: status quadlets and blocks to the host, streaming
// state, unplugging and silence. The register views, the status byte with the foot switch, and
// the front panel's restart, change and factory reset are the same on every bus and live here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "SimModels/SimBoxBehaviour.h"
#include "SimModels/SimBoxProfile.h"
#include "SimModels/SimRegisterFile.h"

class SimBoxInterface
{
public:
    using Access = SimRegisterRecord;
    using BlockWrite = SimBlockRecord;

    // The profile (its box type replaced by boxType: the plain profile serves every unknown type).
    SimBoxInterface(const SimBoxProfile& profile, uint32_t boxType);
    virtual ~SimBoxInterface() = default;
    SimBoxInterface(const SimBoxInterface&) = delete;
    SimBoxInterface& operator=(const SimBoxInterface&) = delete;

    uint32_t BoxType() const { return fProfile.boxType; }
    const SimBoxProfile& Profile() const { return fProfile; }
    virtual uint64_t GUID() const = 0;

    // Register file: the stored values (a behaviour's read hook may answer the bus otherwise),
    // every quadlet access that reached the registers in order, and the block writes outside them.
    uint32_t Register(uint32_t address) const { return fRegisters.Register(address); }
    void SetRegister(uint32_t address, uint32_t value) { fRegisters.SetRegister(address, value); }
    std::vector<Access> Accesses() const { return fRegisters.Accesses(); }
    std::vector<uint32_t> WritesTo(uint32_t address) const { return fRegisters.WritesTo(address); }
    void ClearAccesses() { fRegisters.ClearAccesses(); }
    std::vector<BlockWrite> BlockWrites() const { return fRegisters.BlockWrites(); }
    bool StatusAddressValid() const { return fRegisters.StatusAddressValid(); }

    // Status quadlets to the host address the driver wrote at 0xf0000b04/08; false while none is
    // valid or the interface is unplugged.
    virtual bool SendStatusQuadlet(uint32_t quadlet) = 0;
    // A status byte (bit 31 clear) with the behaviour's bits and the foot switch in bit 0 added,
    // and filler MIDI bytes.
    bool SendStatusByte(uint8_t status);
    bool SetFootSwitch(bool down);
    // The model's restart, front-panel and factory-reset bits; false when the model has none.
    bool RequestRestart();
    bool FrontPanelChanged(uint32_t opticalPhones);
    bool FactoryReset();
    // A block to the data address that the driver announced at 0xf0000b38 (mixer packets,
    // meters); false while none is announced (all ones withdraws it).
    virtual bool SendDataBlock(const std::vector<uint8_t>& bytes) = 0;

    // Whether the host has started the streams.
    virtual bool Streaming() const = 0;
    // The stream the interface sends now, as a model may set it; null while none runs.
    virtual std::shared_ptr<SimStreamControls> InputStream() const { return nullptr; }

    // Faults: no answers at all while set; leaving the bus.
    virtual void SetUnresponsive(bool on) = 0;
    virtual void Unplug() = 0;
    virtual bool Plugged() const = 0;

    // Replaces the model's behaviour (null: plain register file). Set it before the driver talks
    // to the interface: its PowerOn values are stored at once.
    void SetBehaviour(std::unique_ptr<SimBoxBehaviour> behaviour)
    {
        fRegisters.SetBehaviour(std::move(behaviour), *this);
    }
    SimBoxBehaviour* Behaviour() const { return fRegisters.Behaviour(); }
    // Runs body with the register file under the register lock (for behaviours' own setters);
    // the actions it hands to Later run after the lock is released.
    void WithRegisters(const std::function<void(SimRegisterAccess&)>& body)
    {
        fRegisters.WithRegisters(body);
    }

protected:
    SimBoxProfile fProfile;
    SimRegisterFile fRegisters;
};
