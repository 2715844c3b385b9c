// The audio streams of a simulated interface: it takes in the host's transmit packets (checking
// the header, data-block continuity and the frames' time stamps, extracting the 24-bit samples and
// counting underruns) and makes its own input stream on a sample clock that may run off nominal by
// some ppm and whose time stamps may jitter. In loopback mode it sends back what it received.
// Deterministic: everything follows from the cycles it is given.
//
// One lock guards the model: the pump's calls and the setters may come from different threads.
// The sample generator and the status writer run inside it and must not call the model.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "SimFireWire/SimFifo.h"
#include "SimModels/SimBoxBehaviour.h"
#include "SimModels/SimChannelMap.h"
#include "SimModels/SimMixer.h"

struct SimAudioStreamFormat
{
    uint32_t framesPerPacket = 8;  // 8 x rate multiplier
    uint32_t quadletsPerFrame = 0; // DBS, counting the time-stamp quadlet
    uint32_t channels = 0;         // 24-bit samples per frame
    uint32_t sampleOffset = 0;     // byte of the first sample after the time-stamp quadlet
    uint8_t sid = 0;               // the interface's node id, sent in its packets
    uint32_t boxType = 0;          // picks the status channels of the input stream
    // The host's stream when its layout differs (0: as the interface's own stream).
    uint32_t outputQuadletsPerFrame = 0;
    uint32_t outputChannels = 0;
    int32_t outputSampleOffset = -1; // -1: sampleOffset
    // How the interface numbers its channels (slots counted from each frame's first data byte).
    // Empty: channel c is audio channel c of each direction.
    SimChannelMap channelMap = {};
};

class SimAudioStreamModel final : public SimStreamControls
{
public:
    SimAudioStreamModel(const SimAudioStreamFormat& format, uint32_t sampleRate);
    SimAudioStreamModel(const SimAudioStreamModel&) = delete;
    SimAudioStreamModel& operator=(const SimAudioStreamModel&) = delete;

    const SimAudioStreamFormat& Format() const { return fFormat; }

    // ---- The host's stream ----
    // One cycle's packet (null or length 0: nothing was sent in that cycle).
    void ConsumeTransmitPacket(const uint8_t* packet, uint32_t length);
    // Samples received so far, interleaved, sign-extended from 24 bits (read it between cycles).
    const std::vector<int32_t>& ReceivedSamples() const { return fReceived; }
    void ClearReceivedSamples();
    // Whether received samples are kept for ReceivedSamples (on by default); a program that
    // streams for hours turns it off so that memory does not grow.
    void SetKeepReceived(bool keep);
    uint64_t DataPackets() const { return fDataPackets; }
    uint64_t HeaderOnlyPackets() const { return fHeaderOnlyPackets; }
    uint64_t DbcErrors() const { return fDbcErrors; }
    uint64_t TimeStampErrors() const { return fTimeStampErrors; }
    uint64_t MalformedPackets() const { return fMalformed; }
    uint64_t Underruns() const { return fUnderruns; }
    uint32_t LastTimeStamp() const { return fLastStamp; }

    // ---- The interface's own stream ----
    // The sample clock: a nominal rate, off by some ppm. Both take effect from the next frame.
    void SetSampleRate(uint32_t rate) override;
    uint32_t SampleRate() const;
    void SetClockOffsetPpm(double ppm);
    void SetJitterTicks(uint32_t ticks);
    // Loopback: input channel c carries what the host sent on its channel c (frame by frame), the
    // channels numbered by the format's channel map when it has one.
    void SetLoopback(bool on);
    // Loopback on an interface with a DSP (SetFrameProcessor): kCable runs the DSP's cable from its
    // outputs to its inputs, kDirect is SetLoopback(true). Without a DSP a cable is a direct loop.
    void SetLoopMode(SimLoopMode mode);
    // The interface's DSP between the two streams (null: none): called for every frame the
    // interface sends with the host's frame of that time (null when none has come), the frame's
    // data and the loop mode; after a direct loopback, before the status channels. Needs the
    // format's channel map.
    using FrameProcessor =
        std::function<void(const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode)>;
    void SetFrameProcessor(FrameProcessor processor);
    void SetSampleGenerator(std::function<int32_t(uint64_t frame, uint32_t channel)> g);
    // MIDI ports in loopback: a host frame with bit 0 of its flag byte set carries a MIDI byte,
    // which comes back in the same place of the input frame stamped kLoopLatencyCycles after the
    // host frame's time stamp (the first one within half a frame of it), or of the next free one,
    // one byte a frame: the bytes keep their spacing, none is lost, and how many host frames the
    // interface holds (which moves as the host's pace is steered) does not move them. The
    // interface stamps its input that long after it samples it, which is the input pre-queue the
    // driver takes off its stamps: once the driver has locked its output to the input, a byte
    // comes back at the engine frame it left in. Offsets count from the frame's first data byte.
    // Every byte received is kept with the host frame's time stamp (cycle << 12 | offset).
    void SetMidiLoopback(bool on, uint32_t byteOffset = 2, uint32_t flagOffset = 0);
    struct MidiByte
    {
        uint8_t byte;
        uint32_t stamp;
    };
    std::vector<MidiByte> TransmittedMidi() const;
    // Status channels. Box type 1: the hardware version (top five bits of the status byte), the overflow bit
    // and the sample address sent with frame 0 of each packet (0 = none known). Box type 2: the sample
    // address as a bit stream in the frames' last data byte.
    void SetHardwareVersion(uint8_t v) override;
    // Box type 1: the overflow bit held in every packet, or set in the next data packet only.
    void SetOverflow(bool on) override;
    void SignalOverflow() override;
    void SetSampleAddressKnown(bool on) override;
    // Further status channels of every frame (see SimBoxBehaviour::WriteInputStatus); runs after
    // the built-in ones, inside the model's lock.
    using StatusWriter = std::function<void(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex,
                                            uint32_t frameInPacket)>;
    void SetStatusWriter(StatusWriter writer);
    // Starts the interface's sample clock: its first frame falls due at the start of bus cycle
    // `cycle` (counted as by ProduceInputPacket), so its time stamps are bus times.
    void StartAt(uint64_t cycle);
    // The packet this interface sends in bus cycle `cycle` (cycles counted from bus time 0: seconds x 8000 +
    // cycle): a data packet when its first frame falls due before the cycle ends, else header only.
    void ProduceInputPacket(uint64_t cycle, std::vector<uint8_t>& out);
    // One bus cycle of both streams under one hold of the lock: the host's packet (as
    // ConsumeTransmitPacket) and then the interface's own for `cycle` (as ProduceInputPacket).
    void ExchangeCycle(const uint8_t* packet, uint32_t length, uint64_t cycle, std::vector<uint8_t>& out);
    // The bus lost the cycles before `cycle`: the packets this interface would have sent in them
    // are never sent, its sample clock, frame count and data-block count going on as if they had
    // been, so the next packet's time stamps are those of its own cycle and its count shows the gap;
    // the host's packets of those cycles never came, so its stream is checked afresh from the next.
    void LoseCycles(uint64_t cycle);
    uint64_t FramesProduced() const;
    // Bus ticks (24.576 MHz) x 2^32 per frame of the interface's clock.
    uint64_t FramePeriodFine() const;
    // Packets sent with the overflow bit (box type 1).
    uint64_t OverflowPackets() const;

    static constexpr uint32_t kTicksPerCycle = 3072;
    // From a host frame's time stamp to the stamp of the input frame its MIDI byte loops back in.
    static constexpr uint32_t kLoopLatencyCycles = 3;
    static constexpr uint32_t kSampleAddressBase = 5760000;

private:
    uint32_t BytesPerFrame() const { return 4 * fFormat.quadletsPerFrame; }
    uint32_t OutputQuadletsPerFrame() const
    {
        return fFormat.outputQuadletsPerFrame ? fFormat.outputQuadletsPerFrame : fFormat.quadletsPerFrame;
    }
    uint32_t OutputChannels() const
    {
        return fFormat.outputChannels ? fFormat.outputChannels : fFormat.channels;
    }
    uint32_t OutputSampleOffset() const
    {
        return fFormat.outputSampleOffset < 0 ? fFormat.sampleOffset : uint32_t(fFormat.outputSampleOffset);
    }
    void UpdatePeriodLocked();
    // Whether a looped MIDI byte whose host frame was stamped at `stampTicks` (ticks within the
    // second; negative: no stamp, due at once) is due in the input frame due at `due`.
    bool MidiDueLocked(int64_t stampTicks, uint64_t due) const;
    void WriteStatus(uint8_t* frameData, uint64_t frameIndex, uint32_t frameInPacket, bool overflow);
    // Writes the sample generator's value of every channel of this frame from `samples` on.
    void Generate(uint8_t* samples) const;
    void ConsumeTransmitPacketLocked(const uint8_t* packet, uint32_t length);
    void ProduceInputPacketLocked(uint64_t cycle, std::vector<uint8_t>& out);

    mutable std::mutex fMutex;
    SimAudioStreamFormat fFormat;
    uint32_t fSampleRate;
    double fPpm = 0;
    // Receive side.
    bool fSynced = false;
    uint8_t fLastDbc = 0;
    bool fHaveStamp = false;
    uint32_t fLastStamp = 0;
    int64_t fLastStampDiff = -1;
    std::vector<int32_t> fReceived;
    bool fKeepReceived = true;
    SimFifo<int32_t> fLoopQueue;  // without a channel map: the host's samples, frame by frame
    SimFifo<uint8_t> fLoopFrames; // with a channel map: the host frames' data, in order
    SimChannelLoop fChannelLoop;  // the channel map's moves between a host frame and an input frame
    uint64_t fDataPackets = 0, fHeaderOnlyPackets = 0, fDbcErrors = 0, fTimeStampErrors = 0, fMalformed = 0,
             fUnderruns = 0;
    // Send side: the next frame's due time in ticks plus a 32-bit fraction.
    uint64_t fPeriodFine = 0;
    uint64_t fNextTicks = 0;
    uint32_t fNextFraction = 0;
    uint8_t fDbc = 0;
    uint64_t fFramesProduced = 0;
    uint32_t fJitter = 0;
    uint32_t fRandom = 0x12345678u;
    bool fLoopback = false; // the host's stream straight back
    SimLoopMode fLoopMode = SimLoopMode::kOff;
    FrameProcessor fProcessor;
    bool fMidiLoopback = false;
    uint32_t fMidiByteOffset = 2, fMidiFlagOffset = 0;
    struct LoopedMidi
    {
        int64_t ticks; // the host frame's time stamp within the second
        uint8_t byte;
    };
    std::deque<LoopedMidi> fMidiLoopQueue;
    std::vector<MidiByte> fTransmittedMidi;
    std::function<int32_t(uint64_t, uint32_t)> fGenerator;
    uint8_t fHardwareVersion = 0;
    bool fOverflow = false;
    bool fOverflowOnce = false;
    uint64_t fOverflowPackets = 0;
    bool fAddressKnown = false;
    StatusWriter fStatusWriter;
};
