// The Vizodi as a PCI Express function behind Thunderbolt, on the machine clock.
//
// Register windows: base address register 0x10 (4 KB): offset 0 the doorbell (the length of the
// message waiting in the request area), 0x404, 0x408 and 0x40c the physical addresses of the
// request area, the response ring and the status ring; 0x18 (256 bytes): offset 0 acknowledges a
// line-based interrupt.
//
// Messages: on a doorbell the interface reads the request from the shared page (little-endian,
// sequence byte and type byte first), carries out the register operation on the effects-DSP
// register model of the Karvo mk3 family and writes the answer into the next of the 12 response
// slots of 260 bytes. Byte 0 of every slot it writes differs from what the slot held (a response
// whose sequence would repeat the slot's byte goes one slot further, after a filler message of an
// unknown type). Status quadlets (to the low word of 0xf0000b08) and mixer blocks (to the low
// word of 0xf0000b3c) are its own messages into the same ring: among them the DSP's answers to the
// mixer packets the host writes (its peer's answers, or without a peer an echo of each packet). The identity
// registers: firmware version 0xf0000000, unique number 0xf0000004, and the box type answered at 0xf0000002.
//
// Interface's own registers (written by register messages): 0x01000101/0x01000102 the input and
// output descriptor lists (8 bytes, high then low), 0x01000103/0x01000104 the byte length of
// their first blocks (0x2000: at or above 4 GB), 0x01000105/0x01000106 the two DMA start steps,
// 0x01000107/0x01000108 the two stop steps, 0x0100010b the interrupt configuration (8 bytes:
// control word with the status interval in its high half in units of 125 us, then the enable mask:
// bit 0 responses, bit 1 status entries).
//
// Status entries (16 bytes in a ring of 12): every interval the interface writes byte 0 a new mark,
// bytes 4-7 flags (bit 1: time stamp present), bytes 8-11 its counter. The counter runs at
// 125 MHz (plus a settable ppm error) from the moment of the plug.
//
// Interrupts: whatever one clock event wrote is announced by one interrupt (coalesced); while
// interrupts are held, entries are written and announced together when released. A line-based
// interrupt stays asserted until acknowledged; what was written meanwhile is announced again then.
//
// Audio: when both DMA start steps are done the interface walks both descriptor rings (blocks of a
// link entry and data entries, big-endian) and, every millisecond, moves the frames due in whole
// packets (8 frames x the rate multiplier): each input frame is 32 quadlets (its counter stamp,
// status 3, then the data: two 3-byte status channels with the meter byte and the scope samples,
// then the audio channels), and the status word of the next packet's first frame is set to 0 (with
// its counter stamp) to mark where the interface is. Output frames carry their data from byte 32.
// Every frame goes through the register model's mixer (SimFxDSPModel::ProcessFrame) before its
// status channels are written. In the direct loop, input channel c carries output channel c of
// the same frame, both numbered as the Karvo mk3 register model numbers them
// (SimFxDSPModel::ChannelMap): the outputs from the analog outputs, which follow the phones pair
// in the frame, the inputs from Mic/Instrument; in the cable loop the mixer's outputs come back on
// the inputs of the same name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clock/MachineClock.h"
#include "pci/IOPCIDevice.h"
#include "SimModels/SimFxDSPModel.h"
#include "SimModels/SimRegisterFile.h"

class SimPCIeVizodi : public IOPCIHardware
{
public:
    static constexpr uint16_t kVendorID = 0x1f1e;
    static constexpr uint16_t kDeviceID = 0x0047;
    static constexpr uint32_t kBoxType = 71;
    static constexpr uint32_t kSharedPageBytes = 3568;
    static constexpr uint32_t kRequestBytes = 256;
    static constexpr uint32_t kStatusRingOffset = 256;
    static constexpr uint32_t kStatusEntryBytes = 16;
    static constexpr uint32_t kResponseRingOffset = 448;
    static constexpr uint32_t kSlotBytes = 260;
    static constexpr uint32_t kRingEntries = 12;
    static constexpr uint32_t kFrameBytes = 128;
    static constexpr uint32_t kOutputDataOffset = 32;
    static constexpr uint32_t kInputDataOffset = 8;
    static constexpr uint32_t kStatusFilled = 3;

    // Registers.
    static constexpr uint32_t kRegFirmware = 0xf0000000;
    static constexpr uint32_t kRegBoxType = 0xf0000002;
    static constexpr uint32_t kRegUniqueNumber = 0xf0000004;
    static constexpr uint32_t kRegStatusAddressLo = 0xf0000b08;
    static constexpr uint32_t kRegHostAddressLo = 0xf0000b3c;
    static constexpr uint32_t kRegInputList = 0x01000101;
    static constexpr uint32_t kRegOutputList = 0x01000102;
    static constexpr uint32_t kRegInputListLength = 0x01000103;
    static constexpr uint32_t kRegOutputListLength = 0x01000104;
    static constexpr uint32_t kRegDMAStart1 = 0x01000105;
    static constexpr uint32_t kRegDMAStart2 = 0x01000106;
    static constexpr uint32_t kRegDMAStop1 = 0x01000107;
    static constexpr uint32_t kRegDMAStop2 = 0x01000108;
    static constexpr uint32_t kRegShutdown = 0x01000009;
    static constexpr uint32_t kRegInterruptConfig = 0x0100010b;

    struct Options
    {
        bool msi = true;
        uint32_t boxType = kBoxType;
        uint32_t firmware = 0x01020000;
        uint32_t uniqueNumber = 0x00a1b2c3;
        double counterPpm = 0;
    };

    // One register message the interface received (for tests).
    struct Received
    {
        uint8_t sequence;
        uint8_t type;
        uint32_t address;
        std::vector<uint8_t> data; // the value (4 bytes) or the block
    };

    explicit SimPCIeVizodi(const Options& options);
    ~SimPCIeVizodi() override;
    SimPCIeVizodi(const SimPCIeVizodi&) = delete;
    SimPCIeVizodi& operator=(const SimPCIeVizodi&) = delete;

    // The function's nub (registered as a service), made at construction; null when it could not be
    // made. Not retained for the caller; it lives until the simulation is destroyed.
    IOPCIDevice* Device() const { return fDevice; }
    // Registers the nub as a service, so that a driver matching PCI functions finds it.
    void Publish();
    // The function goes away: configuration space reads all ones, nothing more is written.
    void Unplug();

    // ---- IOPCIHardware
    UInt32 WindowSize(UInt8 reg) const override;
    UInt32 WindowRead32(UInt8 reg, UInt32 offset) override;
    void WindowWrite32(UInt8 reg, UInt32 offset, UInt32 value) override;

    // ---- the register model
    SimFxDSPModel& Model() { return *fModel; }
    uint32_t Register(uint32_t address);
    void SetRegister(uint32_t address, uint32_t value);
    // Messages received, in order; cleared by the call when clear is set.
    std::vector<Received> ReceivedMessages(bool clear = false);
    // Register writes (quadlet or block) to address that the interface takes but never answers.
    void SetSilent(uint32_t address, bool silent);

    // ---- the interface's own messages (false without a host address or with the rings unknown)
    bool SendStatusQuadlet(uint32_t value);
    bool SendBlock(const std::vector<uint8_t>& bytes);
    // Writes raw bytes (at most 260) into the next response slot as they are.
    bool SendRaw(const std::vector<uint8_t>& bytes);
    // Writes a status entry now (as the interval would).
    bool SendStatusEntry();

    // ---- interrupts
    void HoldInterrupts(bool hold);
    uint32_t InterruptsRaised();
    uint32_t InterruptControl();
    uint32_t InterruptMask();

    // ---- audio
    // What the DMA did: told when it starts (at the rate of the interface's clock) and when it
    // stops, with the frames it moved and the packets of output frames it took from the host.
    struct DMAEvent
    {
        bool started;
        uint32_t sampleRate;
        uint64_t frames;
        uint64_t packetsIn;
        bool loopback;
    };
    // Called outside the interface's lock, on the thread of the register message.
    void SetDMAObserver(std::function<void(const DMAEvent&)> observer);
    // SetLoopback(true) is the direct loop below (the default), false no loop.
    void SetLoopback(bool on);
    // The loop through the effects DSP's mixer (SimFxDSPModel, SimMixer.h) that runs on every
    // frame: kCable, a cable from each physical output to the physical input of the same name;
    // kDirect, input channel c carries output channel c (sample-exact; the mixer measures it);
    // kOff, the physical inputs carry their generators.
    void SetLoopMode(SimLoopMode mode);
    bool DMARunning();
    // Frames moved since the DMA started.
    uint64_t FramesMoved();
    // The 125 MHz counter now.
    uint32_t Counter();
    // The descriptor ring of a direction as walked at the last start: (physical address, length).
    std::vector<std::pair<uint64_t, uint32_t>> Pieces(bool input);
    // A frame of the output ring as the interface read it last (data from byte 32), empty when none.
    std::vector<uint8_t> LastOutputFrame();

private:
    struct Impl;
    void After(uint64_t delayNs, std::function<void()> action);
    void Handle(const std::vector<uint8_t>& request);
    void Announce();
    void StatusTick(uint64_t generation);
    void Pump(uint64_t generation);
    bool WriteSlotLocked(std::vector<uint8_t> bytes, bool fixedFirst);
    bool WriteStatusLocked();
    void ScheduleStatusLocked();
    void StartDMALocked(std::vector<std::function<void()>>& later);
    void StopDMALocked(std::vector<std::function<void()>>& later);
    void MoveFrameLocked(uint64_t frame);
    uint32_t ReadRegisterLocked(uint32_t address);
    void WriteRegisterLocked(uint32_t address, uint32_t value, std::vector<std::function<void()>>& later);
    void WriteBlockLocked(uint32_t address, const uint8_t* bytes, uint32_t length,
                          std::vector<std::function<void()>>& later);

    std::unique_ptr<Impl> fImpl;
    std::unique_ptr<SimFxDSPModel> fModel;
    IOPCIDevice* fDevice = nullptr;
};
