// The later interfaces on USB 2.0 (product id = box type: 51 Glendo, 53 the Karvo mk3 hybrid, 55
// the Brisko mk3 hybrid, ...): their registers are those of the box type's model (the register file
// and behaviour of SimModels, as their FireWire siblings have), reached through register messages
// on a pair of 256-byte interrupt endpoints:
//
//   host -> device (little-endian): read (seq, 0x04, address: 6 bytes), write (seq, 0x00, 0, 0,
//   address, value: 12 bytes), block write (seq, 0x01, n, 0, address, n bytes: 8 + n);
//   device -> host: write answer (seq, 0x02, 0, address at bytes 3-6: 7 bytes), read answer (seq,
//   0x06, 0, 0, address, value: 12 bytes), status quadlet (seq, 0x00, 0, 0, host address, value)
//   and mixer blocks (seq, 0x01, n, 0, host address, n bytes, n up to 248).
//
// Status quadlets go to the low word the driver wrote to 0xf0000b08, mixer blocks to the low word
// of the data address block-written to 0xf0000b38. Alternate settings 1-3 add isochronous
// endpoints of 512, 1024 and 0x1400 (3 x 1024) bytes per microframe. While the stream is switched
// on (either start bit of 0x40400000 in the isochronous control word) the isochronous input carries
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

#include "SimModels/SimBoxInterface.h"
#include "SimModels/SimDSPModels.h"
#include "SimModels/SimFxDSPModel.h"
#include "SimUSB/SimUSBController.h"

class SimUSBHybrid : public SimUSBDeviceModel, public SimBoxInterface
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
    // sample rate; a packet goes out in each microframe by which a packet's worth of frames is due,
    // from the first microframe read with the stream switched on (none while it is off).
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
    bool Loopback() const; // either loop
    // The loop as the mixer of the box runs it (the register mixer of a Glendo or Fenno, the effects
    // DSP's of the effects hybrids): kCable, a cable from the interface's outputs to its inputs of
    // the same names, through its mixer; kDirect is SetLoopback(true). The mixer runs on every
    // input frame (in a direct loop it measures what the frame carries), after the frame's four
    // status slots, and the DSP's status goes into those slots from byte 6 on: the register
    // model's reports and meters at 6-8, the effects DSP's status at 6, meter byte at 8 and MIDI
    // flag at 10 (where FireWire has them at 0, 2 and 4); the clock, stamp and marker stay.
    void SetLoopMode(SimLoopMode mode);
    // The register mixer's model of a Glendo or Fenno, null for the other boxes.
    SimDSPModelBox* MixerModel() const { return fMixing; }
    // Host frames the mixer holds at most (the oldest go first).
    static constexpr UInt32 kMixFramesHeld = 256;
    static constexpr UInt32 kLoopLimit = 16384;
    // Packets of input frames the device holds for the host.
    static constexpr UInt32 kFifoPackets = 4;

    // Where the channels sit in the frames on USB: slot (from the frame's start, status slots
    // included) of each channel by its number (from 1), and the frame sizes (whole groups of four
    // slots), for a rate code (the 0x700 field of the configuration word, shifted down) and the
    // bank word. The box type's model describes the channels (its channel map, with the four
    // status slots of a USB frame); box types without a known layout give empty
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

    // ---- the model's view of the interface (SimBoxInterface)
    uint64_t GUID() const override;
    bool Streaming() const override;
    // Status quadlets and mixer blocks go to the low words of the host addresses; MIDI travels in
    // the stream.
    bool SendStatusQuadlet(uint32_t quadlet) override;
    bool SendDataBlock(const std::vector<uint8_t>& bytes) override;
    unsigned StatusQuadletsAnswered() const;
    void SetUnresponsive(bool on) override;
    void Unplug() override;
    bool Plugged() const override;

private:
    void Send(std::vector<uint8_t> bytes);
    // Blocks sent to the host address's low word, at most 248 bytes a message.
    bool SendBlock(uint32_t addressLo, const std::vector<uint8_t>& bytes);
    void BlockWriteLocked(uint32_t address, const uint8_t* bytes, uint32_t length,
                          SimRegisterFile::Transaction& access);
    UInt32 ClockAtLocked(UInt64 microframe) const;
    ChannelLayout LayoutLocked() const;
    void UpdateLoopLocked();

    const Options fOptions;
    // The USB side's state (the register file has its own lock; a register message takes this
    // one first).
    mutable std::mutex fLock;
    UInt8 fOwnSequence = 0; // of the device's own messages
    int fWrongSequence = 0;
    int fWrongAddress = 0;
    uint64_t fSilentUntil = 0;
    bool fUnresponsive = false;
    bool fShortAnswers = false;
    bool fRefuse = false;
    std::atomic<bool> fRefuseAtOnce{false};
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
    // The register mixer of the box, when it has one; the host's frames waiting for it (a ring of
    // whole output frames), and the configuration its layout was set for.
    SimDSPModelBox* fMixing = nullptr;
    SimFxDSPModel* fEffects = nullptr; // the effects DSP of an effects hybrid
    SimBoxBehaviour* fMixer = nullptr; // whichever of the two the box has
    UInt32 fMixBanks = 0;
    SimLoopMode fLoopMode = SimLoopMode::kOff;
    std::vector<uint8_t> fHostFrames;
    size_t fHostHead = 0, fHostCount = 0;
    UInt32 fHostFrameBytes = 0, fMixInputBytes = 0;
    UInt32 fMixConfig = 0xFFFFFFFF;
    void UpdateMixLocked();
};
