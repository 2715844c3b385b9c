// The later interfaces on USB 2.0 (product id = box type: 51 Glendo, 53 the Karvo mk3 hybrid, 55
// the Brisko mk3 hybrid, ...): their registers are the FireWire models' (the register behaviour of
// the box type from SimFireWire), reached through register messages on a pair of 256-byte
// interrupt endpoints:
//
//   host -> device (little-endian): read (seq, 0x04, address: 6 bytes), write (seq, 0x00, 0, 0,
//   address, value: 12 bytes), block write (seq, 0x01, n, 0, address, n bytes: 8 + n);
//   device -> host: write answer (seq, 0x02, 0, address at bytes 3-6: 7 bytes), read answer (seq,
//   0x06, 0, 0, address, value: 12 bytes), status quadlet (seq, 0x00, 0, 0, host address, value)
//   and mixer blocks (seq, 0x01, n, 0, host address, n bytes, n up to 248).
//
// Status quadlets go to the low word the driver wrote to 0xf0000b08, mixer blocks to the low word
// of the data address block-written to 0xf0000b38. Alternate settings 1-3 add isochronous
// endpoints of 512, 1024 and 0x1400 (3 x 1024) bytes per microframe. The isochronous input carries
// packets of frames at the sample rate (a microframe without a whole packet due stays empty), each
// frame of the configured stride: bytes 0-3 the device's 60 MHz clock at which the frame was due
// (big-endian), byte 4 a byte of the clock's time stamp, byte 5 the control byte (bit 2: stamp
// byte, bits 0-1 its index, bits 3-7 the low 5 bits of the microframe the stamp was taken at: the
// one before the packet's), byte 11 the marker 0xAA.
//
// Frames are three-byte slots, the first four the status slots above, then the audio channels where
// the interface's channel layout puts them (ChannelLayout). In loopback each frame the host sends
// comes back in an input frame: input channel k carries what the host sent on output channel k,
// where the interface has both.
//
// Faults: answers with a wrong sequence or address, silence, short answers, refused interrupt-out
// transfers; unplugging (SimUSBController::Unplug, or Unplug below).
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "SimFireWire/SimFireWireInterface.h"
#include "SimUSB/SimUSBController.h"

class SimUSBHybrid : public SimUSBDeviceModel, public SimFireWireInterface
{
public:
    static constexpr UInt16 kVendorID = 0x1F2A;
    static constexpr UInt8 kInterruptInEndpoint = 1;
    static constexpr UInt8 kInterruptOutEndpoint = 2;
    static constexpr UInt8 kIsocInEndpoint = 3;
    static constexpr UInt8 kIsocOutEndpoint = 4;
    static constexpr UInt16 kInterruptPacket = 256;
    static constexpr UInt32 kClockHz = 60'000'000;
    static constexpr UInt32 kTicksPerMicroframe = kClockHz / 8000; // 7500
    static constexpr UInt32 kFirmwareRegister = 0xf0000000;
    static constexpr UInt32 kGUIDRegister = 0xf0000004;
    static constexpr UInt32 kMaxBlock = 248;
    static constexpr UInt8 kMarker = 0xAA;
    // Isochronous endpoint sizes of alternate settings 1, 2 and 3.
    static constexpr UInt16 kIsocSizes[3] = {512, 1024, 0x1400};

    struct Options
    {
        UInt8 speed = kUSBDeviceSpeedHigh;
        UInt8 configurations = 1;
        UInt16 interruptPacket = kInterruptPacket;
    };
    explicit SimUSBHybrid(UInt32 boxType) : SimUSBHybrid(boxType, Options{}) {}
    SimUSBHybrid(UInt32 boxType, Options options);
    ~SimUSBHybrid() override;

    // ---- USB side
    USBDeviceDescriptor Descriptor() const override;
    bool InterruptOut(UInt8 endpoint, const uint8_t* bytes, UInt32 length) override;
    UInt32 IsocIn(UInt8 endpoint, UInt64 microframe, uint8_t* bytes, UInt32 capacity) override;
    void IsocOut(UInt8 endpoint, UInt64 microframe, const uint8_t* bytes, UInt32 length) override;
    void Reset() override;

    // Any bytes on the interrupt-in endpoint (malformed messages for the driver's checks).
    void SendRaw(std::vector<uint8_t> bytes);
    // Faults: the next count answers carry a wrong sequence or address; no answers until the
    // clock reaches ns; answers cut one byte short of their form; interrupt-out transfers stall.
    void AnswerWrongSequence(int count);
    void AnswerWrongAddress(int count);
    void SilentUntil(uint64_t ns);
    void SetShortAnswers(bool on);
    void RefuseInterruptOut(bool on);
    // Interrupt-out transfers refused by the controller when they are queued (no completion).
    void RefuseInterruptOutAtOnce(bool on) { fRefuseAtOnce = on; }
    bool RefusesTransfers(UInt8 endpoint) const override
    {
        return endpoint == kInterruptOutEndpoint && fRefuseAtOnce;
    }
    // Isochronous input: bytes per frame (at least 12), frames per packet (at least 4) and the
    // sample rate; a packet goes out in each microframe by which a packet's worth of frames is due.
    void SetIsocFormat(UInt32 frameBytes, UInt32 framesPerPacket, UInt32 rate);
    // The 60 MHz clock at the start of a microframe (plus an offset a test may set); a clock that
    // runs off its nominal rate has another count of ticks per microframe than 7500.
    UInt32 ClockAt(UInt64 microframe) const;
    void SetClockOffset(UInt32 ticks);
    void SetClockTicksPerMicroframe(UInt32 ticks);
    // Fault: the input carries no time stamps.
    void LeaveOutStamps(bool on);

    // Loopback (off by default): the audio of each output frame goes back in an input frame,
    // channel for channel by the interface's numbering; the input's clock, stamp, marker and
    // status bytes stay as they are. Frames the input has not yet taken are kept, up to
    // kLoopLimit (the oldest go first); a stream start or a layout change drops them.
    void SetLoopback(bool on);
    bool Loopback() const;
    static constexpr UInt32 kLoopLimit = 16384;

    // Where the channels sit in the frames on USB: slot (from the frame's start, status slots
    // included) of each channel by its number (from 1), and the frame sizes (whole groups of four
    // slots), for a rate code (the 0x700 field of the configuration word, shifted down) and the
    // bank word. The FireWire sibling's register model describes the channels (its channel map,
    // with the four status slots of a USB frame); box types without a known layout give empty
    // maps and frames of 0 bytes.
    struct ChannelLayout
    {
        std::map<UInt32, UInt32> outputs; // channel -> slot of the output frame
        std::map<UInt32, UInt32> inputs;  // channel -> slot of the input frame
        UInt32 outputFrameBytes = 0;
        UInt32 inputFrameBytes = 0;
    };
    static constexpr UInt32 kStatusSlots = 4;
    static ChannelLayout LayoutFor(UInt32 boxType, UInt32 rateCode, UInt32 banks);
    // The layout the registers give now.
    ChannelLayout Layout() const;

    struct Counters
    {
        UInt32 messages = 0;    // interrupt-out messages taken
        UInt32 badMessages = 0; // too short, unknown type or a block beyond its bytes
        std::vector<UInt8> sequences;
        std::vector<UInt8> types;
        UInt32 resets = 0;
        UInt32 isocInMicroframes = 0;
        UInt32 isocOutMicroframes = 0;
        UInt64 isocOutBytes = 0;
        UInt32 statusSent = 0;
        UInt32 blocksSent = 0;
        UInt64 loopedFrames = 0;  // output frames taken for the loop
        UInt64 loopedBack = 0;    // input frames that carried one of them
        UInt32 partialOutput = 0; // output microframes not made of whole frames (not looped)
    };
    Counters GetCounters() const;

    // ---- the register model's view of the interface (SimFireWireInterface)
    uint32_t BoxType() const override { return fBoxType; }
    const SimBoxProfile& Profile() const override { return fProfile; }
    uint64_t GUID() const override;
    uint16_t NodeID() const override { return 0; }
    IOFireWireDevice* Device() const override { return nullptr; }
    IOFireWireUnit* Unit() const override { return nullptr; }
    uint32_t Register(uint32_t address) const override;
    void SetRegister(uint32_t address, uint32_t value) override;
    std::vector<Access> Accesses() const override;
    std::vector<uint32_t> WritesTo(uint32_t address) const override;
    void ClearAccesses() override;
    std::vector<BlockWrite> BlockWrites() const override;
    bool Streaming() const override;
    uint32_t HostOutputChannel() const override { return 0; }
    uint32_t HostInputChannel() const override { return 0; }
    bool StatusAddressValid() const override;
    FWAddress StatusAddress() const override;
    bool SendStatusQuadlet(uint32_t quadlet) override;
    bool SendStatusByte(uint8_t status) override;
    bool SetFootSwitch(bool down) override;
    bool SendMIDI(const std::vector<uint8_t>&) override { return false; } // MIDI travels in the stream
    bool RequestRestart() override;
    bool FrontPanelChanged(uint32_t opticalPhones) override;
    bool FactoryReset() override;
    uint32_t LastStatusResponse() const override { return 0; }
    unsigned StatusQuadletsAnswered() const override;
    bool SendBlock(FWAddress addr, const std::vector<uint8_t>& bytes) override;
    bool SendDataBlock(const std::vector<uint8_t>& bytes) override;
    uint32_t LastBlockResponse() const override { return 0; }
    void SetUnresponsive(bool on) override;
    void Unplug() override;
    bool Plugged() const override;
    void SetBehaviour(std::unique_ptr<SimBoxBehaviour> behaviour) override;
    SimBoxBehaviour* Behaviour() const override;
    std::shared_ptr<SimAudioStreamModel> StreamModel() const override { return nullptr; }
    SimStreamSetup StreamSetup() const override { return {}; }
    void SetStreamListener(StreamListener listener) override;
    void WithRegisters(const std::function<void(SimRegisterAccess&)>& body) override;

private:
    class RegisterAccess;
    void Send(std::vector<uint8_t> bytes);
    void WriteLocked(uint32_t address, uint32_t value, RegisterAccess& access);
    uint32_t ReadLocked(uint32_t address, RegisterAccess& access);
    UInt32 ClockAtLocked(UInt64 microframe) const;
    uint32_t RegLocked(uint32_t address) const; // 0 for a register never written
    ChannelLayout LayoutLocked() const;
    void UpdateLoopLocked();
    void BlockWriteLocked(uint32_t address, const uint8_t* bytes, uint32_t length, RegisterAccess& access);

    const UInt32 fBoxType;
    const Options fOptions;
    SimBoxProfile fProfile;
    mutable std::mutex fLock;
    std::map<uint32_t, uint32_t> fRegs;
    std::shared_ptr<SimBoxBehaviour> fBehaviour;
    std::vector<Access> fAccesses;
    std::vector<BlockWrite> fBlocks;
    StreamListener fListener;
    bool fStatusHiWritten = false;
    UInt8 fOwnSequence = 0; // of the device's own messages
    int fWrongSequence = 0;
    int fWrongAddress = 0;
    uint64_t fSilentUntil = 0;
    bool fUnresponsive = false;
    bool fShortAnswers = false;
    bool fRefuse = false;
    std::atomic<bool> fRefuseAtOnce{false};
    bool fFootDown = false;
    UInt32 fFrameBytes = 36;
    UInt32 fFramesPerPacket = 8;
    UInt32 fRate = 48000;
    bool fStreamStarted = false;
    UInt64 fFirstMicroframe = 0;
    UInt64 fFramesSent = 0;
    UInt32 fClockOffset = 0;
    UInt32 fTicksPerMicroframe = kTicksPerMicroframe;
    bool fNoStamps = false;
    // Loopback: the (output slot, input slot) pairs of the channels both directions have, for the
    // registers' rate code and bank word at which they were worked out; the looped frames' audio,
    // three bytes per pair and frame.
    bool fLoopback = false;
    bool fLoopKnown = false;
    UInt32 fLoopConfig = 0, fLoopBanks = 0;
    UInt32 fLoopOutputFrameBytes = 0;
    std::vector<std::pair<UInt32, UInt32>> fLoopPairs;
    std::deque<uint8_t> fLoop;
    Counters fCounters;
};
