// The PCI video card as a PCI Express function on the machine clock (plugged in directly or reached
// over Thunderbolt, as its model id says).
//
// Register windows: base address register 0x10 (4 KB): 0x400 enable (1 starts the card's polling of
// the host block), 0x404 the physical address of the host block, 0x408 that of its status ring
// (block + 32); 0x18 (256 bytes): a write to offset 0 acknowledges a line-based interrupt.
//
// The card polls the host block every kPollNs. When the command sequence (byte 31) changed it carries
// out the quadlet command (address at 0, data quadlets at 4, options at 30: 1 read, 0 write) on its
// quadlet file and writes a status record with flag 0x1 (the values read, or the values written).
// When the timed-packet sequence (byte 29) changed it takes the packet (payload at 20, type at 28)
// and writes a record with flag 0x20. Records go round a ring of 16 at the status ring address;
// every record carries the card's level states (genlock 0x10000, muted 0x4000000, audio enabled
// 0x8000000, unmute pending 0x10000000) beside its event flags, and a sequence byte that differs
// from what the slot held. Each record is announced by an interrupt (message-signalled when the MSI
// capability is on, else the line), unless interrupts are held.
//
// Interrupt configuration (quadlet 0x100000B): q0 = interval << 16 | 0xF3, q1 = the enable mask.
// While bit 0x2 is enabled and the interval is not 0, a periodic time report (flag 0x2: q0 the
// hardware time, q1 the hardware time of the last vertical sync) is written every interval x 125 us.
// The hardware clock is a 32-bit counter at 125 MHz (plus a settable ppm error) from the plug; the
// vertical sync runs at the frame rate whose index is in bits 12-14 of the mode quadlet 48 (the card
// starts in 0x3000, NTSC capture at 29.97).
//
// DMA: a start of video (0x1000005 capture, 0x1000006 playback) walks the descriptor ring from the
// table address (0x1000001/0x1000002: high, low) and first-block length (0x1000003/0x1000004, with
// 0x2000 for a table at or above 4 GB), following each block's link entry until it comes back to
// the first block; a start of audio (0x1000105) walks the audio input and output tables (the same
// addresses + 256). It checks what the card relies on and reports every break of it
// (DMAViolations): entries of four big-endian words with word 0 zero, 0x2000 in the length word
// exactly when the address is at or above 4 GB, no data piece and no block crossing a 4 KB page,
// at most 31 data entries a block, link lengths that match, and a ring that closes. While video
// runs, the card moves one frame per vertical sync through the data entries taken in order as one
// stream (a frame is the lines that the active-line quadlets 80/84 give the direction, or the
// standard's active lines while 84 is 0, of the width and packing of the mode and quadlet 92): in
// capture it writes a picture in
// which the 32-bit little-endian word at byte i of frame n is n << 24 | i / 4; in playback it
// records what it read (PlayedFrames).
//
// (audio DMA: see AudioDMARunning below.)
// Other quadlets: 0 the model id, 68 the unique id; 0x1000005/0x1000006 start video DMA (a record
// with flag 0x8 follows), 0x1000007/0x1000008 stop it; 0x1000009 stops the card (no more reports
// or polling until enabled again). Every other address keeps what was written (four quadlets).
// In update mode (model id with 0x100) quadlet 76 holds the bootloader version and the
// firmware-update quadlets (0x4000000 to 0x4000030, the staging buffer from 0x5000000) are the
// flash's (SimPCIVideoFlash).
//
// RS-422: a type-1 packet from the host carries 9-pin bytes (payload byte 0 the count, at most 7,
// then the bytes) to the deck on the card's port (SimSony9PinDeck); what the deck answers comes back
// at once as type-1 packets of up to 7 bytes each (records with flag 0x40). The card's own time code
// goes to the host as a type-2 packet (hours, minutes, seconds, frames, flags) when a test sends it.
//
// Misbehaviour for the failure paths: completions dropped or late, silence (nothing at all is
// written any more), records written without an interrupt or an interrupt without a record, and
// the unplug (configuration space and windows read all ones).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimModels/SimSony9PinDeck.h"
#include "SimPCIVideo/SimPCIVideoFlash.h"
#include "clock/MachineClock.h"
#include "pci/IOPCIDevice.h"

class SimPCIVideoCard : public IOPCIHardware
{
public:
    // The card's PCI identity (its driver matches both).
    static constexpr uint16_t kVendorID = 0x1f2e;
    static constexpr uint16_t kDeviceID = 0x0061;
    static constexpr uint64_t kPollNs = 250000;
    static constexpr uint64_t kIntervalUnitNs = 125000;
    // On the real clock, the frames of at most this many passed syncs are moved at once; older ones
    // are lost (a machine too busy to keep pace would otherwise spend ever longer moving frames
    // under the card's lock, and the card's reports would stop).
    static constexpr uint64_t kMaxLateVideoFrames = 2;
    static constexpr uint32_t kHostBlockBytes = 544;

    // Model ids: 1 the Lumac, 2 the OQL-SDI; + 0x40 over Thunderbolt; + 0x100 in update mode.
    struct Options
    {
        uint32_t modelId = 1;
        bool msi = true;
        uint32_t uniqueId = 0x00c0ffee;
        double counterPpm = 0;
        // The read request size the platform programmed into the PCI Express device control
        // register (bits 12-14: 128 << n bytes).
        uint32_t maxReadRequest = 512;
        // Each wake-up of the audio DMA comes this late (a busy host's timers); the card's frames
        // and wrap times stay on its clock all the same.
        uint64_t audioWakeLateNs = 0;
        // Quadlet 76 in update mode.
        uint32_t bootloaderVersion = 0x00010002;
    };

    struct Command
    {
        uint32_t address;
        uint32_t data[4];
        bool read;
    };
    struct Packet
    {
        uint8_t payload[8];
        uint8_t type;
    };

    // The flash options are those of a card in update mode.
    explicit SimPCIVideoCard(const Options& options, const SimPCIVideoFlash::Options& flash = {});
    ~SimPCIVideoCard() override;
    SimPCIVideoCard(const SimPCIVideoCard&) = delete;
    SimPCIVideoCard& operator=(const SimPCIVideoCard&) = delete;

    // The function's nub, made at construction (null when it could not be made); not retained for
    // the caller.
    IOPCIDevice* Device() const { return fDevice; }
    // Registers the nub as a service, so that a driver matching PCI functions finds it.
    void Publish();
    // The card goes away: configuration space and windows read all ones, nothing more is written.
    void Unplug();

    // ---- IOPCIHardware
    UInt32 WindowSize(UInt8 reg) const override;
    UInt32 WindowRead32(UInt8 reg, UInt32 offset) override;
    void WindowWrite32(UInt8 reg, UInt32 offset, UInt32 value) override;

    // ---- the quadlet file
    std::array<uint32_t, 4> Quadlet(uint32_t address);
    void SetQuadlet(uint32_t address, uint32_t q0, uint32_t q1 = 0, uint32_t q2 = 0, uint32_t q3 = 0);
    // Commands carried out, in order; cleared by the call when clear is set.
    std::vector<Command> Commands(bool clear = false);
    std::vector<Packet> Packets(bool clear = false);
    uint64_t HostBlockAddress();
    // The flash of a card in update mode (model id with 0x100); null otherwise.
    SimPCIVideoFlash* Flash();

    // ---- RS-422
    SimSony9PinDeck& Deck();
    // A timed packet from the card to the host (flag 0x40), as given; false when nothing was written.
    bool SendPacketToHost(uint8_t type, const uint8_t payload[8]);
    // The card's own time code (a type-2 packet); flags bit 0: the code belongs to the previous frame.
    bool SendTimecode(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames, uint8_t flags = 0);

    // ---- the card's state and events
    // Level states reported in every record; a change is reported at once by a record of its own.
    void SetGenlocked(bool on);
    void SetMuted(bool on);
    void SetAudioEnabled(bool on);
    void SetUnmutePending(bool on);
    // Writes one record with these event flags now.
    void RaiseEvent(uint32_t flags);
    uint32_t InterruptInterval();
    uint32_t InterruptMask();
    uint32_t Counter();
    bool VideoDMARunning();

    // ---- DMA
    struct DMAEntry
    {
        uint64_t address;
        uint32_t length;
    };
    struct DMATable
    {
        uint64_t start = 0;
        uint32_t firstBlockLength = 0;
        uint32_t blocks = 0;
        std::vector<uint64_t> blockAddresses;
        std::vector<DMAEntry> entries; // data entries in ring order
        uint64_t bytes = 0;
    };
    struct PlayedFrame
    {
        uint32_t frame;
        uint64_t bytes;
        uint64_t hash; // FNV-1a over the bytes read, in order
    };
    // The tables walked at the last start of video and of audio.
    DMATable VideoTable();
    DMATable AudioTable(bool input);
    // Every rule a walked table broke, in words; cleared by the call when clear is set.
    std::vector<std::string> DMAViolations(bool clear = false);
    std::vector<PlayedFrame> PlayedFrames(bool clear = false);
    // Audio DMA (started by 0x1000105, stopped by 0x1000107) moves 256 frames a tick at the rate of
    // quadlet 0x2000001: each input frame (56 bytes) gets an 8-byte header and 16 channels of 24-bit
    // big-endian samples, SyntheticInputSample(channel 0-15, frames moved so far); each output frame
    // (48 bytes) is read and kept (CapturedAudio). At each wrap of the 4096-frame buffers the card
    // writes its hardware time of the wrap into the input buffer's first quadlet (host byte order).
    static int32_t SyntheticInputSample(uint32_t channel, uint64_t frame);
    bool AudioDMARunning();
    uint64_t AudioFramesMoved();
    std::vector<uint8_t> CapturedAudio(bool clear = false);
    uint32_t CapturedFrames();
    // Moves now every video frame whose vertical sync has passed. The card's DMA is never late; the
    // simulation's timer thread can be, on a busy machine: a test calls this before it reads a
    // frame the clock says is complete.
    void CatchUpVideo();
    // Bytes per frame the card moves for a mode and packing quadlet 92 (0 for an unknown standard).
    static uint32_t FrameBytes(uint32_t mode, uint32_t packing);
    static uint64_t Fnv1a(const uint8_t* bytes, size_t length, uint64_t hash = 0xcbf29ce484222325ULL);

    // ---- misbehaviour
    // The next n commands are carried out but never answered.
    void DropCompletions(int n);
    // Every answer comes this much later (0: at the next poll).
    void DelayCompletions(uint64_t ns);
    // Silent: nothing more is carried out or written (the card hangs).
    void SetSilent(bool silent);
    // Video DMA starts without its start report (flag 0x8).
    void WithholdVideoStartReport(bool withhold);
    // While held, records are written without interrupts; the release announces them with one.
    void HoldInterrupts(bool hold);
    // An interrupt without a new record.
    void RaiseSpuriousInterrupt();
    uint32_t InterruptsRaised();
    uint32_t Acknowledgements();
    uint32_t RecordsWritten();

private:
    struct Impl;
    void After(uint64_t delayNs, std::function<void()> action);
    void Poll(uint64_t generation);
    void Report(uint64_t generation);
    void Raise();
    void CarryOutLocked(const Command& c, std::vector<uint32_t>& events);
    int CarrySony9PinLocked(const Packet& p);
    bool WriteRecordLocked(uint32_t flags, const uint32_t* data, const uint8_t* packet, uint8_t type);
    void SchedulePollLocked();
    DMATable WalkTableLocked(uint32_t base, bool capture, const char* what);
    void StartVideoLocked(bool capture);
    void StartAudioLocked();
    void AudioTick(uint64_t generation);
    void MoveAudioUntilLocked(uint64_t untilNs);
    void CatchUpAudio(uint64_t untilNs);
    void MoveAudioLocked(const DMATable& t, uint64_t offset, uint8_t* bytes, uint64_t length, bool write);
    uint32_t AudioRate() const;
    void VideoTick(uint64_t generation);
    void RunDueVideoFramesLocked(uint64_t now);
    // The frame of the next sync; with carry false its bytes stay where they are (a lost frame) and
    // only the ring position and frame number move on.
    void MoveVideoFrameLocked(bool carry = true);
    void ScheduleReportLocked();
    uint32_t CounterLocked(uint64_t ns) const;

    std::unique_ptr<Impl> fImpl;
    IOPCIDevice* fDevice = nullptr;
};
