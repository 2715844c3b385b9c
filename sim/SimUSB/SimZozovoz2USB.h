// The Zozovoz2 on USB (product 3): registers reached through short messages on a pair of
// interrupt endpoints, and isochronous streams of 24-byte-headed microframes (host to device) and
// stamped records (device to host).
//
// Interrupt messages (big-endian): the host sends write (seq, 0x00, address, value: 10 bytes) and
// read (seq, 0x04, address: 6 bytes); the device answers write (seq, 0x02, address, 0: 7 bytes),
// read (seq, 0x06, address, 0, value: 11 bytes) and sends status (0, 0x00, address 0, quadlet).
//
// Input records: sequence (frames mod 32) in byte 2 bits 3-7, a 27-bit stamp of the device's
// 49.152 MHz clock in bytes 4, 5, 6 (bits 0-2), 7 ordered (6&7)<<24 | 7<<16 | 4<<8 | 5, type in
// byte 6 bits 4-7 (0xD data, 0xC position reset, 0xE nothing) and the error bit 3. Frame count
// and clock are latched at the start of the microframe that carries the record; data records
// carry frames the input FIFO holds beyond its reset level (15 frames); a position reset is
// reported where the FIFO stands at that level (refilled to it only when it does not get there). The output
// side checks each microframe's header, its padding and the clock words.
//
// The interface's DSP mixer is the Zozovoz2's register model (SimDSPModelBox, box type 3): the
// mixer registers the driver writes reach it, and every frame of the input records goes through
// its mixer (SimRegisterMixer) with the host's frame of that time, both laid out as on FireWire
// (three-byte slots from the frame's start, two status slots first). The loop (SetLoopMode): in
// the direct loop the frames the host sends come back in the input records (their audio
// sample-exact; the mixer measures them); through the cable the mixer's outputs come back on the
// inputs of the same names; without a loop the inputs carry their generators. In every mode the
// DSP's status stream (its reports and meters) then goes into the status slots of each frame
// of the input records, as on FireWire.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "SimModels/SimDSPModels.h"
#include "SimUSB/SimUSBController.h"

class SimZozovoz2USB : public SimUSBDeviceModel
{
public:
    static constexpr UInt16 kVendorID = 0x1F2A;
    static constexpr UInt16 kProductID = 3;
    static constexpr UInt8 kInterruptInEndpoint = 1;
    static constexpr UInt8 kInterruptOutEndpoint = 2;
    static constexpr UInt8 kIsocInEndpoint = 3;
    static constexpr UInt8 kIsocOutEndpoint = 4;
    static constexpr UInt16 kInterruptPacket = 64;
    static constexpr UInt32 kClockHz = 49'152'000;
    static constexpr UInt32 kTicksPerMicroframe = kClockHz / 8000; // 6144
    static constexpr UInt32 kStampMask = 0x7FFFFFF;
    // Frames the input FIFO holds after a position reset (the host's reset position).
    static constexpr UInt32 kInputFifoFrames = 15;
    static constexpr UInt32 kFirmwareRegister = 0xf0000b20;
    static constexpr UInt32 kGUIDRegister = 0xf0000b30;

    explicit SimZozovoz2USB(UInt8 speed = kUSBDeviceSpeedHigh);
    ~SimZozovoz2USB() override;

    USBDeviceDescriptor Descriptor() const override;
    bool InterruptOut(UInt8 endpoint, const uint8_t* bytes, UInt32 length) override;
    UInt32 IsocIn(UInt8 endpoint, UInt64 microframe, uint8_t* bytes, UInt32 capacity) override;
    void IsocOut(UInt8 endpoint, UInt64 microframe, const uint8_t* bytes, UInt32 length) override;
    void Reset() override;

    // Registers.
    void SetRegister(UInt32 address, UInt32 value);
    UInt32 Register(UInt32 address);
    // Sends a status message with the quadlet.
    void SendStatus(UInt32 quadlet);

    // Faults of the answers: the next count answers carry a wrong sequence or a wrong address;
    // silence drops every answer until the clock reaches the given time; short answers cut read
    // answers to 8 bytes; refusing makes interrupt-out transfers stall.
    void AnswerWrongSequence(int count);
    void AnswerWrongAddress(int count);
    void SilentUntil(uint64_t ns);
    void SetShortAnswers(bool on);
    void RefuseInterruptOut(bool on);
    // The next count input records carry the error bit.
    void MarkErrorRecords(int count);

    // Stream format: frames per packet, quadlets per input and output frame, sample rate (by
    // default 8, 4, 4, 48000). LearnStreamFormat makes the device take the rate from the configuration
    // register the host writes (0xf0000b14, bits 3-4: 44100, 48000, 88200, 96000 Hz; 16 frames per packet
    // above 48 kHz) and the quadlets per frame from the host's reset microframe; data microframes before that
    // are not looked at.
    void SetStreamFormat(UInt32 framesPerPacket, UInt32 inQuadlets, UInt32 outQuadlets, UInt32 rate);
    void LearnStreamFormat();
    // The received frames go back in the input records (on by default: SetLoopMode(kDirect));
    // off, the input records carry the mixer's inputs without a loop (SetLoopMode(kOff)).
    void SetLoopback(bool on);
    void SetLoopMode(SimLoopMode mode);
    // The register model whose mixer runs in the input records.
    SimDSPModelBox& MixerModel() { return *fDSP; }
    // A stream runs from the host's first start-up microframe until it writes 2 to the task
    // register (0xf0000b1c). The observer hears both, with what moved while it ran, and the first
    // clock word the running stream brings; it is called
    // on the bus's thread, outside the device's lock.
    struct StreamEvent
    {
        bool started = false;
        bool clocked = false; // the first clock word of the running stream came (clockTicks)
        UInt32 rate = 0;
        bool loopback = false;
        UInt32 dataPackets = 0;    // data microframes from the host
        UInt64 framesOut = 0;      // frames put into input records
        UInt32 headerErrors = 0;   // while it ran
        UInt32 transferLength = 0; // bytes of the last data microframe
        UInt32 clockWords = 0;     // while it ran
        UInt32 clockTicks = 0;     // n of the last clock word
    };
    void SetStreamObserver(std::function<void(const StreamEvent&)> observer);
    // Device clock value at the start of a microframe (plus an offset the test may set).
    UInt32 ClockAt(UInt64 microframe) const;
    void SetClockOffset(UInt32 ticks);

    // What the device saw.
    struct Counters
    {
        UInt32 messages = 0;           // interrupt-out messages taken
        UInt32 badMessages = 0;        // too short or unknown
        std::vector<UInt8> sequences;  // of every message taken
        UInt32 startupMicroframes = 0; // header-only start-up microframes (0xFF 0x7F 0x04 0xC0)
        UInt32 dataMicroframes = 0;
        UInt32 emptyMicroframes = 0; // header-only within a stream
        UInt32 resetMicroframes = 0;
        UInt32 headerErrors = 0;       // bad header bytes, sizes or padding
        UInt32 lastTransferLength = 0; // bytes of the last data microframe
        UInt8 resetBytes[4] = {};      // bytes 18-21 of the last reset microframe
        UInt8 pllBytes[2] = {};        // bytes 22-23 of the last microframe with bit 4 of byte 22
        UInt32 clockWords = 0;
        UInt32 lastClockTicks = 0; // n of the last clock word
        UInt32 loopedFrames = 0;   // output frames taken for the loop
        UInt32 recordsSent = 0;
    };
    Counters GetCounters();

private:
    static constexpr UInt32 kTaskRegister = 0xf0000b1c;
    static constexpr UInt32 kConfigRegister = 0xf0000b14;

    void Answer(std::vector<uint8_t> bytes);
    // Under the lock: a register the host wrote; a stream event to report, if any.
    bool RegisterWritten(UInt32 address, UInt32 value, StreamEvent& event);
    void TakeOutput(const uint8_t* bytes, UInt32 length);
    // The mixer's layout for the stream's rate and optical modes; false when the frames are too
    // small for it (the mixer then leaves them alone).
    bool UpdateMixLocked();
    void Report(const StreamEvent& event);

    UInt8 fSpeed;
    std::mutex fLock;
    std::map<UInt32, UInt32> fRegisters;
    int fWrongSequence = 0;
    int fWrongAddress = 0;
    uint64_t fSilentUntil = 0;
    bool fShortAnswers = false;
    bool fRefuse = false;
    int fErrorRecords = 0;
    UInt32 fFramesPerPacket = 8;
    UInt32 fInQuadlets = 4;
    UInt32 fOutQuadlets = 4;
    UInt32 fRate = 48000;
    UInt32 fClockOffset = 0;
    UInt64 fFramesDue = 0;  // frames the clock has produced since the stream began
    UInt64 fFramesSent = 0; // frames put into records
    bool fStreamStarted = false;
    UInt64 fFirstMicroframe = 0;
    bool fResetPending = false;
    UInt32 fResetWait = 0; // microframes a pending position reset waited for the FIFO's level
    static constexpr UInt32 kResetWaitLimit = 80;
    std::deque<std::vector<uint8_t>> fLoop; // output frames for the input records
    Counters fCounters;
    bool fLearnFormat = false; // LearnStreamFormat
    bool fFormatKnown = true;  // quadlets per frame set, or learnt from a reset microframe
    bool fLoopback = true;     // frames from the host are kept for the input records
    SimLoopMode fLoopMode = SimLoopMode::kDirect;
    std::unique_ptr<SimDSPModelBox> fDSP;
    // What the mixer's layout was made for: rate, optical modes, quadlets per input and output frame.
    UInt32 fMixRate = 0, fMixOptical = 0xFFFFFFFF, fMixIn = 0, fMixOut = 0;
    bool fMixFits = false;
    bool fRunning = false;
    bool fClockReported = false; // the running stream's first clock word was told
    Counters fAtStart;           // the counters when the running stream began
    UInt64 fFramesAtStart = 0;
    std::function<void(const StreamEvent&)> fObserver;
};
