// What a simulated interface model does beyond the plain register file: a behaviour object that
// the interface calls for every register access, for the layout of its streams and for the status
// channels of its input stream, on whichever bus the interface sits (SimBoxInterface.h). The
// first-generation models (SimFirstGeneration.h) and the DSP models implement it; an interface
// without one is a plain register file.
//
// Threads and locks: the register hooks run while the interface holds its register lock, on the
// thread that delivers the bus transaction (a clock event). They must not call the interface or
// the stream model directly; anything that does (status quadlets, stream changes) goes to
// SimRegisterAccess::Later, which runs it right after the transaction, outside the lock.
// WriteInputStatus runs on the stream pump's thread, inside the stream model's lock: it must not
// call the model or the interface, and guards its own state.
#pragma once

#include <cstdint>
#include <functional>

#include "SimModels/SimChannelMap.h"
#include "SimModels/SimMixer.h"

class SimBoxInterface;

// The register file as a behaviour sees it during one access.
class SimRegisterAccess
{
public:
    // Stored values only: no behaviour runs and nothing is logged. Unwritten registers read 0.
    virtual uint32_t Get(uint32_t address) const = 0;
    virtual void Put(uint32_t address, uint32_t value) = 0;
    // Runs action after the current access, outside the register lock, on the same thread.
    virtual void Later(std::function<void()> action) = 0;

protected:
    ~SimRegisterAccess() = default;
};

// The layout of the streams at a stream start. The interface fills in the defaults (rate 48000,
// 8 frames per packet, 18 channels in a direction whose optical port is in ADAT mode by the
// extended-configuration register 0xf0000b10, else 10, no status channels, status channels
// before the audio except on box types 1 and 2) before it asks the behaviour.
struct SimStreamSetup
{
    bool statusFirst = true;          // the status channels come before the audio channels
    uint32_t sampleRate = 48000;      // nominal rate of the interface's sample clock
    uint32_t framesPerPacket = 8;     // 8 x rate multiplier
    uint32_t inputChannels = 10;      // audio channels the interface sends
    uint32_t inputStatusChannels = 0; // 3-byte status channels after them
    uint32_t outputChannels = 10;     // audio channels the interface takes
    uint32_t outputStatusChannels = 0;
    // How the interface numbers its channels, for loopback (empty: audio channel c of each
    // direction is channel c).
    SimChannelMap channels = {};
};

// The answers to a block write (the values of the FireWire response codes, which every bus uses).
constexpr uint32_t kSimBlockComplete = 0;
constexpr uint32_t kSimBlockDataError = 5;
constexpr uint32_t kSimBlockAddressError = 7;

// What a model may set on the input stream its interface sends (the first-generation models'
// sample clock and status channels); the bus's stream model implements it.
class SimStreamControls
{
public:
    virtual void SetSampleRate(uint32_t rate) = 0;
    // Box type 1: the hardware version (top five bits of the status byte), the overflow bit held
    // in every packet or set in the next data packet only; the sample address known or not.
    virtual void SetHardwareVersion(uint8_t v) = 0;
    virtual void SetOverflow(bool on) = 0;
    virtual void SignalOverflow() = 0;
    virtual void SetSampleAddressKnown(bool on) = 0;

protected:
    ~SimStreamControls() = default;
};

class SimBoxBehaviour
{
public:
    virtual ~SimBoxBehaviour() = default;

    // The interface takes the behaviour (it outlives it); then PowerOn sets the power-on register
    // values, under the register lock.
    virtual void Attach(SimBoxInterface& iface) { fInterface = &iface; }
    virtual void PowerOn(SimRegisterAccess&) {}

    // A quadlet write that reached the register file (after the interface's own bookkeeping of
    // the isochronous control and status address registers). True: the behaviour has stored what
    // it wants itself; false: the plain file stores the value.
    virtual bool OnRegisterWrite(SimRegisterAccess&, uint32_t /*address*/, uint32_t /*value*/)
    {
        return false;
    }
    // True for a model with quadlet registers below 0x100 (the video interfaces' video mode word at
    // 0x30); on every other model a read there is an address error.
    virtual bool HasLowRegisters() const { return false; }
    // A quadlet read: value holds the stored value and may be replaced by the answer.
    virtual void OnRegisterRead(SimRegisterAccess&, uint32_t /*address*/, uint32_t& /*value*/) {}
    // A block write outside the quadlet registers (offset: the 48-bit address). True when the
    // behaviour answers it, with rcode (kSimBlockComplete, ...); false leaves the answer to the
    // interface (the packet window of the effects models, else an address error).
    virtual bool OnBlockWrite(SimRegisterAccess&, uint64_t /*offset*/, const uint8_t* /*bytes*/,
                              uint32_t /*length*/, uint32_t& /*rcode*/)
    {
        return false;
    }

    // Bits ORed into every status byte the interface sends (latched clip bits and the like).
    virtual uint8_t StatusBits() const { return 0; }
    // The front panel's factory reset (SimBoxInterface::FactoryReset), after the interface
    // has put back its power-on configuration, persistent and optical words.
    virtual void OnFactoryReset(SimRegisterAccess&) {}

    // Streams. DescribeStreams adjusts the defaults for a stream that starts now (under the
    // register lock). StreamStarted gets the new stream model (after the access, outside the
    // lock), StreamStopped is told when the stop word arrives.
    virtual void DescribeStreams(SimRegisterAccess&, SimStreamSetup&) {}
    virtual void StreamStarted(SimStreamControls&) {}
    virtual void StreamStopped() {}
    // Fills the status channels of one frame of the input stream: frameData is the frame after
    // its time-stamp quadlet (dataBytes long: the audio channels, then the status channels);
    // frameIndex counts the frames of the stream, frameInPacket the frames of the packet. Runs
    // after the stream's built-in status of box types 1 and 2.
    virtual void WriteInputStatus(uint8_t* /*frameData*/, uint32_t /*dataBytes*/, uint64_t /*frameIndex*/,
                                  uint32_t /*frameInPacket*/)
    {
    }
    // The DSP between the streams, for a model that mixes (MixesAudio): for every frame of the
    // input stream, before its status channels, with the host's frame of that time (null when
    // none has come) and the loop mode; same thread and lock as WriteInputStatus.
    virtual bool MixesAudio() const { return false; }
    virtual void ProcessFrame(const uint8_t* /*hostFrame*/, uint8_t* /*frameData*/, SimLoopMode /*mode*/) {}

protected:
    SimBoxInterface* Interface() const { return fInterface; }

private:
    SimBoxInterface* fInterface = nullptr;
};
