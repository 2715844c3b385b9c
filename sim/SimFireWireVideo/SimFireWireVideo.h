// The video side of a FireWire video interface (Zel3, Zel4) as a node of the simulated FireWire
// bus: a configuration ROM with the interface's units (video configuration, software version 20
// or 36; streaming, 0x13 or 0x23, which programs open with the user-space FireWire library; RS-422,
// 18 or 34), an isochronous stream of capture or playback frames (below), a
// register space at 0xFFFF'xxxx'xxxx, status quadlets written to the host
// address that registers 0x18 and 0x1C name, vertical-sync cycle times written to a host address,
// an FPGA that loads an image sent as asynchronous stream packets, and read-only isochronous
// resource manager registers.
//
// Registers (quadlets, big-endian on the bus; any address is readable, 0 until written):
//   0x10  bits 0-5: the isochronous channel of the next FPGA upload
//   0x14  task bits: 4 starts an FPGA upload (the packets on the channel of 0x10 are taken from
//         then on), 8 ends it: the image's first quadlet (big-endian) is its capability mask, which
//         then shows in 0x3C (bits 8-15, with the image-valid count 10 in bits 0-7) and in the gate
//         array's register 0x300029 (bits 0-7: the mask's bits 16-23)
//   0x04  vertical-sync address high: host node << 16 | addressHi (0xFFFFFFFF in both: none, as
//         on a fresh interface)
//   0x08  vertical-sync address low
//   0x18  status address high: 0xFFC0'0000 | host node << 16 | addressHi (0xFFFFFFFF: none)
//   0x1C  status address low
//   0x300 data quadlet 0: low 16 bits 0x0CA2 once the video library has set the interface up (0 on
//         a fresh interface, unless plugged as initialised: then the library's set-up words are in
//         place too, with playback only off, as a user who captured with it before left it)
//   0xF0000224, 0xF0000228  channels available (IRM: channel 0 in bit 31 of the first), from the
//         bus's resource manager; writes are refused
//   0x24, 0x28  RS-422 receive address (high word as for 0x18, low word; all ones: none)
//   0x2C  RS-422 transmit: a block write of bytes 0-1 zero, byte 2 the count, byte 3 the kind (1),
//         the bytes from 4; they go to the deck on the port (SimSony9PinDeck), and what the deck
//         answers comes back 1 ms later as a kind-1 block written to the receive address
//   0x10  also bits 0-5: the isochronous channel of the stream (the video library's isochronous
//         quadlet: channel, speed in bits 8-9)
//   0x14  also the stream's task bits: 0x10 (starting) or 1 (running) starts the stream when the
//         mode quadlet asks for one, 2 stops it
//   0x30  mode: 0x40000000 capture (the interface talks), 0x80000000 playback (it listens); a mode
//         without either stops the stream
// A request can be made to fail (FailNextRequests): it is answered with a data error.
//
// Streaming. Capture: every frame time (StreamFormat's cycles per frame) the interface sends one
// frame as isochronous packets on the stream's channel, one packet per cycle from the frame's
// first cycle on: the frame's region, a 4-byte header 01 02 03 04 and then the frame's bytes, cut
// into packets of the format's packet size (the last one shorter), the first packet with sync bits
// 1 and the others 0, each stamped with the cycle-time register of its cycle; the frame's bytes are
// the test picture (TestPicture). The packets of each millisecond go out together. Playback: the
// packets heard on the channel are counted; a packet with sync bits 1 begins a frame, and a frame is
// complete at the next such packet or once its region is whole; the last complete frame is kept
// (its region as it came: header, then the frame's bytes).
//
// Status: an interface that reports its status (Options::reportsStatus) writes its status quadlet
// (bit 1: the status is valid; bit 0: locked to the input or reference signal, while one is
// attached) to the status address a moment after the host sets one (a write of 0x1C that leaves a
// valid address), writes the mode quadlet or starts a stream (task 0x10 or 1), and at once when the
// signal comes or goes. Tests may also send any quadlet (SendStatus).
//
// Vertical syncs: from the moment the host sets the vertical-sync address (registers 0x04 and 0x08)
// until it clears it or the node leaves the bus, the interface's frame clock (a frame every
// StreamFormat cycles per frame, on cycle boundaries of the simulation's virtual time, whether or
// not the stream runs) writes at every frame boundary the bus's cycle-time register of that moment,
// big-endian, to that address.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "SimModels/SimSony9PinDeck.h"
#include "firewire/IOFireWireFamilyCommon.h"

class IOFireWireUnit;
class SimFireWireBus;
class SimFireWireNode;

class SimFireWireVideo
{
public:
    enum class Model
    {
        kZel3,
        kZel4
    };
    struct Options
    {
        Model model = Model::kZel3;
        uint64_t guid = 0;         // 0: one of the model's own
        bool registerUnits = true; // driver matching runs on the units
        // An interface the video library set up before: data quadlet 0 carries the mark, and the
        // configuration words hold what the library writes on first use, with playback only off.
        bool initialised = false;
        // The interface writes its own status quadlet (above); with an input signal it is locked.
        bool reportsStatus = false;
        bool inputSignal = true;
        // The capability mask of an image the FPGA holds from the start (0: none, as on a fresh
        // interface): shown in 0x3C and the gate array's 0x300029 as after an upload.
        uint32_t fpgaCapabilities = 0;
    };
    // Software versions of the units, by model.
    static uint32_t ConfigVersion(Model m) { return m == Model::kZel3 ? 20 : 36; }
    static uint32_t StreamingVersion(Model m) { return m == Model::kZel3 ? 0x13 : 0x23; }
    static uint32_t SerialVersion(Model m) { return m == Model::kZel3 ? 18 : 34; }
    // The units' specifier id (the audio unit of the same box carries the maker's own).
    static constexpr uint32_t kUnitSpecId = 0x00A02D;

    static constexpr uint32_t kVSyncAddressHi = 0x04;
    static constexpr uint32_t kVSyncAddressLo = 0x08;
    static constexpr uint32_t kUploadChannelRegister = 0x10;
    static constexpr uint32_t kTaskRegister = 0x14;
    static constexpr uint32_t kStatusAddressHi = 0x18;
    static constexpr uint32_t kStatusAddressLo = 0x1C;
    static constexpr uint32_t kVirtexInfoRegister = 0x3C;
    static constexpr uint32_t kDataQuadlet0 = 0x300;
    static constexpr uint32_t kStatusValid = 0x2;
    static constexpr uint32_t kStatusLocked = 0x1;
    // The delay between the host's setting of the status address and the interface's report.
    static constexpr uint64_t kStatusReportNs = 1000000;
    static constexpr uint32_t kInitMark = 0x0CA2;
    static constexpr uint32_t kGateArrayCapsRegister = 0x300029;
    static constexpr uint32_t kChannelsAvailableHi = 0xF0000224;
    static constexpr uint32_t kChannelsAvailableLo = 0xF0000228;
    static constexpr uint32_t kSerialAddressHi = 0x24;
    static constexpr uint32_t kSerialAddressLo = 0x28;
    static constexpr uint32_t kSerialTransmit = 0x2C;
    static constexpr uint64_t kDeckAnswerNs = 1000000;
    static constexpr uint32_t kTaskUploadStart = 4;
    static constexpr uint32_t kTaskUploadEnd = 8;
    static constexpr uint32_t kIsocRegister = 0x10;
    static constexpr uint32_t kModeRegister = 0x30;
    static constexpr uint32_t kModeCapture = 0x40000000;
    static constexpr uint32_t kModePlayback = 0x80000000;
    static constexpr uint32_t kTaskStreamStarting = 0x10;
    static constexpr uint32_t kTaskStreamRunning = 1;
    static constexpr uint32_t kTaskStreamStopping = 2;

    // The stream's frames: bytes of a frame (after the 4-byte header), payload bytes per packet
    // and bus cycles per frame (8000 / frame rate). The interface does not read its format from
    // the configuration quadlets: a test sets it; the default is the model's 8-bit 4:2:2 NTSC.
    struct StreamFormat
    {
        uint32_t frameBytes = 0;
        uint32_t packetBytes = 0;
        uint32_t cyclesPerFrame = 0;
        uint32_t bytesPerLine = 1440;
    };
    static StreamFormat DefaultStreamFormat(Model m);
    static constexpr uint8_t kFrameHeader[4] = {1, 2, 3, 4};
    // The capture test picture: eight vertical colour bars of 8-bit 4:2:2 (Cb Y Cr Y) over lines of
    // bytesPerLine, its first four bytes the frame's number (big-endian) so that frames differ.
    static std::vector<uint8_t> TestPicture(const StreamFormat& format, uint32_t frameNumber);

    // Puts the node on the bus (it appears with a bus reset); null when its nubs cannot be made.
    static std::unique_ptr<SimFireWireVideo> Plug(SimFireWireBus& bus, const Options& options);
    ~SimFireWireVideo(); // unplugs
    SimFireWireVideo(const SimFireWireVideo&) = delete;
    SimFireWireVideo& operator=(const SimFireWireVideo&) = delete;

    // Registers the node's nubs (driver matching runs on them): for a node plugged without
    // registerUnits, once its bus reset has ended.
    void RegisterUnits();
    // The node leaves the bus; its nubs are terminated. Once.
    void Unplug();
    Model GetModel() const;
    uint64_t GUID() const;
    uint16_t NodeID() const;
    // The unit of the video configuration (the one its driver takes), and every unit in ROM order
    // (configuration, streaming, RS-422). Valid until the bus goes.
    IOFireWireUnit* ConfigUnit() const;
    std::vector<IOFireWireUnit*> Units() const;

    // Registers as the interface holds them, and the writes that reached it in order.
    uint32_t Register(uint32_t address) const;
    void SetRegister(uint32_t address, uint32_t value);
    struct Write
    {
        uint32_t address, value;
    };
    std::vector<Write> Writes() const;
    void ClearWrites();
    unsigned Reads(uint32_t address) const;
    // The next count requests to the node are answered with a data error.
    void FailNextRequests(unsigned count);

    // Status: a quadlet written to the host address of 0x18/0x1C (false while there is none or
    // the node is off the bus). done gets the host's response code on the controller's work loop.
    bool StatusAddressValid() const;
    FWAddress StatusAddress() const;
    bool SendStatus(uint32_t value, std::function<void(uint32_t rcode)> done = nullptr);
    // The input (or reference) signal: while attached, the interface is locked. A change is
    // reported at once when the interface reports its status. The status word it reports, and how
    // many reports it has sent on its own.
    void SetInputSignal(bool present);
    bool InputSignal() const;
    uint32_t StatusWord() const;
    uint64_t StatusReports() const;
    // Any write from this node to a host address.
    bool SendWrite(FWAddress address, const std::vector<uint8_t>& bytes,
                   std::function<void(uint32_t rcode)> done = nullptr);
    // The vertical-sync address (meaningful while VSyncAddressValid), how many vertical syncs the
    // frame clock has sent, and the cycle times of the last ones (at most kRecentVSyncs, oldest first).
    bool VSyncAddressValid() const;
    FWAddress VSyncAddress() const;
    uint64_t SentVSyncs() const;
    static constexpr size_t kRecentVSyncs = 64;
    std::vector<uint32_t> RecentVSyncs() const;

    // RS-422: the deck on the port, the blocks the host wrote to 0x2C (whole, as written), and a
    // block written to the receive address: bytes 0-1 zero, count (the data's length unless
    // given), kind, for kind 3 the stamp, then the data (padded to a multiple of 4). False while
    // there is no receive address.
    SimSony9PinDeck& Deck();
    std::vector<std::vector<uint8_t>> SerialBlocks(bool clear = false);
    bool SerialAddressValid() const;
    bool SendSerialBlock(uint8_t kind, const std::vector<uint8_t>& data, uint32_t stamp = 0, int count = -1,
                         std::function<void(uint32_t rcode)> done = nullptr);

    // Asynchronous stream packets the node heard (every channel), and what the FPGA holds.
    struct StreamPacket
    {
        uint32_t channel;
        uint32_t size;
    };
    std::vector<StreamPacket> StreamPackets() const;
    // The bytes of the last complete upload, and its capability mask (0 before any).
    std::vector<uint8_t> LoadedImage() const;
    uint32_t LoadedCapabilities() const;
    bool Uploading() const;

    // The stream: its format (takes effect at the next start), whether it runs, and what playback
    // brought (packets heard, complete frames, the last complete frame's region).
    void SetStreamFormat(const StreamFormat& format);
    StreamFormat GetStreamFormat() const;
    bool Streaming() const;
    bool StreamTalks() const;
    uint32_t StreamChannel() const;
    uint64_t SentFrames() const;
    uint64_t SentPackets() const;
    uint64_t ReceivedPackets() const;
    uint64_t ReceivedFrames() const;
    std::vector<uint8_t> LastReceivedFrame() const;

    struct State;

private:
    SimFireWireVideo() = default;
    std::shared_ptr<State> fState;
};
