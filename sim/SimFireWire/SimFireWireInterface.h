// The simulated audio interface on the bus: its configuration ROM (unit directory with the box
// type under key 0x13 and the firmware version under key 0x17, a 64-bit unique id) and a register
// file at 0xFFFF'F000'0000 that answers the device register map: isochronous start and stop words
// with the host's channel numbers, the status host address, the configuration word echoed,
// option, version and persistent words, the preset registers (the register file and the model of
// the box type are the bus-neutral ones of SimModels). The interface writes status quadlets (foot
// switch, MIDI bytes, restart and front-panel bits) to the host address it was given. What a model
// does beyond that (configuration words taking effect, PLL and clock state, clip reports, its
// stream layout and status channels) is its behaviour (SimBoxBehaviour.h), made at creation by
// the box-type factory (SimBoxModels.h).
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
#include "SimModels/SimBoxBehaviour.h"
#include "SimModels/SimBoxInterface.h"

class IOFireWireDevice;
class IOFireWireUnit;

class SimFireWireInterface : public SimBoxInterface
{
public:
    using SimBoxInterface::SimBoxInterface;

    virtual uint16_t NodeID() const = 0;
    // The nubs the driver sees (valid until the interface is unplugged and the bus drops them).
    virtual IOFireWireDevice* Device() const = 0;
    virtual IOFireWireUnit* Unit() const = 0;

    // Isochronous state from the control word: the host's channels.
    virtual uint32_t HostOutputChannel() const = 0;
    virtual uint32_t HostInputChannel() const = 0;
    // The status host address (valid once StatusAddressValid). The high register holds the
    // host's node id (bits 16-31) and addressHi.
    virtual FWAddress StatusAddress() const = 0;

    // Status quadlets are sent after the bus latency; the response code is kept
    // (LastStatusResponse, on the work loop).
    virtual uint32_t LastStatusResponse() const = 0;
    virtual unsigned StatusQuadletsAnswered() const = 0;
    // MIDI bytes, three per quadlet with bit 31 set (the top byte then carries no status).
    virtual bool SendMIDI(const std::vector<uint8_t>& bytes) = 0;

    // A block write from this interface's node to any host address (mixer packets, meters); the
    // response code is kept (LastBlockResponse). False while unplugged or for an empty block.
    virtual bool SendBlock(FWAddress addr, const std::vector<uint8_t>& bytes) = 0;
    virtual uint32_t LastBlockResponse() const = 0;

    // ---- Streams
    // The stream model of the current stream: made when a start word arrives, kept after the
    // stop until the next start; null before the first start. Holders keep it alive.
    virtual std::shared_ptr<SimAudioStreamModel> StreamModel() const = 0;
    // The layout of the current (or last) stream.
    virtual SimStreamSetup StreamSetup() const = 0;
    // Told after each start word (started true, StreamModel() is the new model) and each stop
    // word, outside the interface's locks, on the thread that delivered the write.
    using StreamListener = std::function<void(SimFireWireInterface& iface, bool started)>;
    virtual void SetStreamListener(StreamListener listener) = 0;
};

// Quadlets per data block of a stream with n 24-bit channels (four channels in three quadlets),
// without the time-stamp quadlet; as the driver computes it.
inline uint32_t SimPackedQuadlets(uint32_t n)
{
    return n / 4 * 3 + (n & 2) + (n & 1);
}
