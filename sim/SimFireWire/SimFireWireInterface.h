// The simulated audio interface on the bus: its configuration ROM (unit directory with the box
// type under key 0x13 and the firmware version under key 0x17, a 64-bit unique id) and a register
// file at 0xFFFF'F000'0000 that answers the device register map: isochronous start and stop words
// with the host's channel numbers, the status host address, the configuration word echoed,
// option, version and persistent words, the preset registers. The interface writes status
// quadlets (foot switch, MIDI bytes, restart and front-panel bits) to the host address it was
// given. What a model does beyond that (configuration words taking effect, PLL and clock state,
// clip reports, its stream layout and status channels) is its behaviour (SimBoxBehaviour.h); box
// types 1 and 2 get theirs at creation (SimFirstGeneration.h).
//
// Isochronous control (0xf0000b00): bits 31 and 23 say that the word sets the stream state, bits
// 30 and 22 whether the streams run (start 0xc0c00000, stop 0x80800000, the host's channels in
// bits 24-29 and 16-21). A word without bits 31 and 23 (the Karvo's plain configuration writes)
// leaves the streams as they are. Each start makes a new stream model (StreamModel) in the layout
// the behaviour describes; the bus's link runs the host's programs on the word's channels with it
// (SimFireWireBus::SetRunsIsochPrograms).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firewire/IOFireWireFamilyCommon.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimBoxBehaviour.h"

class IOFireWireDevice;
class IOFireWireUnit;

// What differs between the box types.
struct SimBoxProfile
{
    uint32_t boxType;
    const char* name;
    uint32_t firmwareVersion; // key 0x17 (24 bits)
    uint32_t configRegister;  // 0xf0000b00 or 0xf0000b14
    uint32_t initialConfig;   // the configuration register at power-on
    uint32_t hardwareVersion; // 0xf0000b28
    uint32_t persistentWord;  // 0xf0000c18 at first power-on
    uint32_t opticalPhones;   // 0xf0000c04
    uint8_t restartBit;       // status bit that asks for a streaming restart, 0 when none
    uint8_t frontPanelBit;    // status bit that reports a front-panel change, 0 when none
    uint8_t factoryResetBit;  // status bit that reports a factory reset, 0 when none
    bool known;               // a model the driver has a class for
};
const SimBoxProfile& SimBoxProfileFor(uint32_t boxType);

// Register addresses (low 32 bits; the high 16 bits are 0xFFFF).
namespace SimReg
{
constexpr uint32_t kIsocControl = 0xf0000b00;
constexpr uint32_t kStatusAddressHi = 0xf0000b04;
constexpr uint32_t kStatusAddressLo = 0xf0000b08;
constexpr uint32_t kExtendedConfig = 0xf0000b10;
constexpr uint32_t kConfig = 0xf0000b14;
constexpr uint32_t kPLLState = 0xf0000b18;
constexpr uint32_t kTaskBits = 0xf0000b1c;
constexpr uint32_t kOptionWord1 = 0xf0000b24;
constexpr uint32_t kHardwareVersion = 0xf0000b28;
constexpr uint32_t kDSPCommand = 0xf0000b2c;
constexpr uint32_t kDataAddress = 0xf0000b38;
constexpr uint32_t kOpticalPhones = 0xf0000c04;
constexpr uint32_t kPersistent = 0xf0000c18;
constexpr uint32_t kPresetName = 0xf0000c40; // four quadlets
constexpr uint32_t kPresetCommand = 0xf0000c50;
constexpr uint32_t kPresetNames = 0xf0005000; // 16 bytes per preset
constexpr uint32_t kFirst = 0xf0000000;
constexpr uint32_t kEnd = 0xf0008000; // quadlet registers lie in [kFirst, kEnd)
// The low register window of the models that have one (SimBoxBehaviour::HasLowRegisters).
constexpr uint32_t kLowEnd = 0x100;
constexpr uint32_t kIsocStart = 0xc0c00000;
constexpr uint32_t kIsocStop = 0x80800000;
} // namespace SimReg

class SimFireWireInterface
{
public:
    virtual ~SimFireWireInterface() = default;

    virtual uint32_t BoxType() const = 0;
    virtual const SimBoxProfile& Profile() const = 0;
    virtual uint64_t GUID() const = 0;
    virtual uint16_t NodeID() const = 0;
    // The nubs the driver sees (valid until the interface is unplugged and the bus drops them).
    virtual IOFireWireDevice* Device() const = 0;
    virtual IOFireWireUnit* Unit() const = 0;

    // Register file: the stored values (a behaviour's read hook may answer the bus otherwise).
    virtual uint32_t Register(uint32_t address) const = 0;
    virtual void SetRegister(uint32_t address, uint32_t value) = 0;
    struct Access
    {
        bool write;
        uint32_t address;
        uint32_t value; // written, or answered
    };
    // Every quadlet transaction that reached the registers, in order.
    virtual std::vector<Access> Accesses() const = 0;
    virtual std::vector<uint32_t> WritesTo(uint32_t address) const = 0;
    virtual void ClearAccesses() = 0;
    // Block writes outside the quadlet registers (address, bytes), in order.
    struct BlockWrite
    {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    virtual std::vector<BlockWrite> BlockWrites() const = 0;

    // Isochronous state from the control word: running, and the host's channels.
    virtual bool Streaming() const = 0;
    virtual uint32_t HostOutputChannel() const = 0;
    virtual uint32_t HostInputChannel() const = 0;
    // The status host address: valid once both halves are written and the low half is not
    // 0xffffffff. The high register holds the host's node id (bits 16-31) and addressHi.
    virtual bool StatusAddressValid() const = 0;
    virtual FWAddress StatusAddress() const = 0;

    // Status quadlets to the host. Each is sent after the bus latency; the response code is
    // kept (LastStatusResponse, on the work loop). Without a valid status address nothing is
    // sent and the call answers false.
    virtual bool SendStatusQuadlet(uint32_t quadlet) = 0;
    // A status byte (bit 31 clear) with the foot switch in bit 0 added, and filler MIDI bytes.
    virtual bool SendStatusByte(uint8_t status) = 0;
    virtual bool SetFootSwitch(bool down) = 0;
    // MIDI bytes, three per quadlet with bit 31 set (the top byte then carries no status).
    virtual bool SendMIDI(const std::vector<uint8_t>& bytes) = 0;
    // The model's restart, front-panel and factory-reset bits; false when the model has none.
    virtual bool RequestRestart() = 0;
    virtual bool FrontPanelChanged(uint32_t opticalPhones) = 0;
    virtual bool FactoryReset() = 0;
    virtual uint32_t LastStatusResponse() const = 0;
    virtual unsigned StatusQuadletsAnswered() const = 0;

    // A block write from this interface's node to any host address (mixer packets, meters); the
    // response code is kept (LastBlockResponse). False while unplugged or for an empty block.
    virtual bool SendBlock(FWAddress addr, const std::vector<uint8_t>& bytes) = 0;
    // The same to the data address that the driver announced at 0xf0000b38 (high word, then low
    // word, block-written); false while none is announced (all ones withdraws it).
    virtual bool SendDataBlock(const std::vector<uint8_t>& bytes) = 0;
    virtual uint32_t LastBlockResponse() const = 0;

    // Faults: no answers at all (every transaction times out) while set.
    virtual void SetUnresponsive(bool on) = 0;
    // Leaves the bus (with a bus reset): its nubs are terminated, commands to it end with
    // kIOReturnOffline.
    virtual void Unplug() = 0;
    virtual bool Plugged() const = 0;

    // ---- Behaviour and streams
    // Replaces the model's behaviour (null: plain register file). Set it before the driver talks
    // to the interface: its PowerOn values are stored at once.
    virtual void SetBehaviour(std::unique_ptr<SimBoxBehaviour> behaviour) = 0;
    virtual SimBoxBehaviour* Behaviour() const = 0;
    // The stream model of the current stream: made when a start word arrives, kept after the
    // stop until the next start; null before the first start. Holders keep it alive.
    virtual std::shared_ptr<SimAudioStreamModel> StreamModel() const = 0;
    // The layout of the current (or last) stream.
    virtual SimStreamSetup StreamSetup() const = 0;
    // Told after each start word (started true, StreamModel() is the new model) and each stop
    // word, outside the interface's locks, on the thread that delivered the write.
    using StreamListener = std::function<void(SimFireWireInterface& iface, bool started)>;
    virtual void SetStreamListener(StreamListener listener) = 0;
    // Runs body with the register file under the register lock (for behaviours' own setters);
    // the actions it hands to Later run after the lock is released.
    virtual void WithRegisters(const std::function<void(SimRegisterAccess&)>& body) = 0;
};

// The behaviour an interface of this box type gets at creation (null for a plain register file).
std::unique_ptr<SimBoxBehaviour> SimMakeBoxBehaviour(uint32_t boxType);

// Quadlets per data block of a stream with n 24-bit channels (four channels in three quadlets),
// without the time-stamp quadlet; as the driver computes it.
inline uint32_t SimPackedQuadlets(uint32_t n)
{
    return n / 4 * 3 + (n & 2) + (n & 1);
}
