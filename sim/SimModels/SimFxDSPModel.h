// The register file, streams and mixer-packet window of an effects-DSP interface of the Karvo mk3
// family (box types 21 and 53 on FireWire):
// - block writes of 1 to 248 bytes at 0x00010000 are mixer packets for the DSP (longer ones the
//   window takes but the DSP ignores, counting them as refused); a peer (by default
//   an echo) answers with its own packets, which the interface block-writes to the host address
//   the driver announced at 0xf0000b38 (8 bytes, high then low word; all ones withdraws it);
// - the DSP mixes (SimMixer.h) by the mixer parameters the host and the front panel set at the
//   DSP's addresses (table << 24 | page << 16 | row << 8 | index): inputs (table 1, index the
//   input) page 0 rows 0 phase, 1 stereo pair, 2 trim (dB), 6 limit, 7 lookahead, 8 soft clip
//   (the inputs with overload protection only), page 12 rows 0 reverb send, 2 its pan; mixes (table 2, index
//   the mix) page 0 rows 0 output pair, 1 mute, 2 fader, page 1 rows 0 reverb send, 1 reverb return, and page
//   input + 2 rows 0 mute, 1 solo, 2 pan, 3 fader, 5 balance, 6 width; output pairs (table 3, index the pair)
//   page 12 rows 0 monitor enable, 1 talkback, 2 listenback, 3 mute, 4 fader, page 11 rows 0 reverb send, 1
//   reverb return; the strips of inputs (table 1, pages 1-11) and output pairs (table 3, pages 0-10): EQ on
//   (page 1), bands (pages 2-8: rows 0 on, 1 type, 2 frequency in Hz, 3 gain in dB, 4 width),
//   dynamics on (9), compressor (10: rows 0 on, 1 threshold dB, 2 ratio, 3 attack ms, 4 release
//   ms, 5 trim dB, 6 RMS detector), leveler (11: rows 0 on, 1 limit, 2 makeup, 3 reduction), the
//   output pairs' pages one lower; the reverb (table 4, page 0) rows 0 on, 1 split, 2 pre-delay
//   ms, 3 cut frequency, 4 cut level dB, 5 time ms, 6-8 the low, middle and high bands' times
//   (per cent), 9 and 10 the crossovers (Hz), 11 width, 12 reflections pattern, 13 their size
//   (per cent), 14 their level; the monitor level at address 0, talkback
//   rows 1, 3, 5 and listenback 2, 4, 6 of table 0 (on, input, dim). Four-byte values are
//   floats, faders linear; at power on every fader is at unity, pans in the middle, no mix
//   assigned to an output, EQ, dynamics and reverb off (its band times 100, 50 and 25 per cent,
//   reflections at full level), the monitor level on the main outputs;
// - the input stream carries one level-meter byte per frame (status channel byte 2): meter frames
//   laid out for the model, rate and banks (SimFxMeterFrame.h) reporting, over FireWire, each
//   input's, mix's and output's own level as the mixer measured it over the frame before, and
//   elsewhere the loudest audio the input frames of the frame before carried; never below a
//   level the test sets; and, at single and double rate, a 3-byte left and right oscilloscope
//   sample at frame bytes 54-59: over FireWire the samples of the pair the DSP's scope address
//   (table 0, row 7: the pair in the low byte, 1 input or 3 output in the top byte) selects, else
//   (and whenever a test signal is set or ORVO_SIM_SCOPE names one) the test signal;
// - the configuration word (rate code, clock code, word-clock output), the optical/phones word,
//   the bank word 0xf0000c94, the converter word 0xf0000c90 and the DSP control register
//   0xf0000b30 (the sequencer overlay's commands) are kept; the stream layout follows the rate and
//   bank words as the driver lays them out;
// - status quadlets: bit 30 after a front-panel change of the mixer-related registers, bit 28
//   after a factory reset, bit 1 the clock lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "SimModels/SimBoxBehaviour.h"
#include "SimModels/SimBoxProfile.h"
#include "SimModels/SimFxMeterFrame.h"
#include "SimModels/SimMixer.h"
#include "SimModels/SimScopeStream.h"

class SimFxDSPModel : public SimBoxBehaviour
{
public:
    static constexpr uint32_t kConfig = 0xf0000b14;
    static constexpr uint32_t kDSPControl = 0xf0000b30;
    static constexpr uint32_t kHostAddress = 0xf0000b38;
    static constexpr uint32_t kOpticalPhones = 0xf0000c04;
    static constexpr uint32_t kConverter = 0xf0000c90;
    static constexpr uint32_t kBanks = 0xf0000c94;
    static constexpr uint32_t kPacketWindow = SimReg::kPacketWindow;
    static constexpr uint32_t kMaxPacket = 248;
    static constexpr uint32_t kMeterByte = 2;
    static constexpr uint32_t kScopeByte = 54;
    static constexpr uint32_t kPowerOnConfig = 0x00000100; // 48 kHz, internal clock
    static constexpr uint32_t kStatusMixChanged = 0x40000000;
    static constexpr uint32_t kStatusFactoryReset = 0x10000000;
    static constexpr uint32_t kStatusLock = 0x00000002;

    // The DSP's side of the packet window: the packets it answers a host packet with.
    using Peer = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& packet)>;

    // meterType: the box type whose meter layout the interface sends (0: Karvo mk3, 53 for a
    // hybrid).
    explicit SimFxDSPModel(bool hybrid, uint32_t meterType = 0);

    // ---- behaviour
    void PowerOn(SimRegisterAccess& regs) override;
    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override;
    bool OnBlockWrite(SimRegisterAccess& regs, uint64_t offset, const uint8_t* bytes, uint32_t length,
                      uint32_t& rcode) override;
    void DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup) override;
    void WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex,
                          uint32_t frameInPacket) override;
    bool MixesAudio() const override { return true; }
    void ProcessFrame(const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode) override;
    // The status slots leading each frame on the interface's bus (two on FireWire, four on USB):
    // the mixer's layout leaves them alone.
    void SetStatusSlots(uint32_t slots) { fStatusSlots.store(slots, std::memory_order_relaxed); }
    // For a bus that does not describe its streams through the behaviour (USB): the streams of
    // the configuration and bank words as DescribeStreams lays them out (mixer, meters, scope).
    void DescribeStreamsFor(uint32_t config, uint32_t banks);

    // ---- the mixer
    // A parameter the DSP took (from the host or its front panel): size 1 or 4 bytes, the value
    // as it came (a four-byte one holds a float's bits). Addresses the mixer has no use for change
    // nothing.
    void SetParameter(uint32_t address, uint32_t size, uint32_t value);
    SimMixerControls MixerControls() const;
    // One parameter of the DSP's memory: its address, size (1 or 4 bytes) and value as the
    // messages carry it.
    struct Parameter
    {
        uint32_t address;
        uint8_t size;
        uint32_t value;
    };
    // Every parameter the mixer takes (SetParameter) for the model's inputs, mixes and output
    // pairs, at the values the mixer holds now, ascending by address; made before anything is
    // set, the DSP's power-on memory. The scope's pair is the host's choice and not among them.
    std::vector<Parameter> Parameters() const;
    // What a physical input (the mixer's input in the console's order, from 0: on the Karvo mk3
    // Mic 1-2, Analog 1-8, S/PDIF, the banks) carries when no cable reaches it; false for an input
    // the model does not have.
    bool SetGenerator(uint32_t input, const SimMixerGenerator& generator);

    // ---- the DSP peer (null: packets are taken and nothing answers)
    void SetPeer(Peer peer);
    bool HasPeer() const;
    // The peer answering now (a test wraps it to act while a packet is on its way to the DSP).
    Peer GetPeer() const;
    // Packets the DSP took from the host, in order (kept unless SetKeepReceived(false)); how many
    // it took in all; and the count of writes it ignored.
    std::vector<std::vector<uint8_t>> PacketsReceived() const;
    uint64_t PacketsTaken() const;
    uint32_t PacketsRefused() const;
    // An interface that runs for as long as its host keeps no packets, only their count.
    void SetKeepReceived(bool keep);
    // A packet the DSP sends by itself (a front-panel change); false without a host address.
    bool SendPacket(const std::vector<uint8_t>& bytes);
    // Where SendPacket delivers on a bus whose interface is not a SimBoxInterface (the PCI
    // Express card's message ring); unset, to the interface's data address.
    using PacketSender = std::function<bool(const std::vector<uint8_t>& bytes)>;
    void SetPacketSender(PacketSender sender);

    // ---- stream content: meter byte and scope sample of a frame (scope: frame index based)
    uint8_t MeterByte(uint64_t frame) const;
    // The levels the meter frames report from now on (power on: silence, no gain reduction).
    void SetMeterLevels(const SimFxMeter::Levels& levels);
    // The meter layout of the rate and banks the streams were last set up for.
    SimFxMeter::Layout MeterLayout() const;
    // The power-on signal: the frame index and its complement.
    static uint32_t ScopeLeft(uint64_t frame) { return uint32_t(frame & 0xFFFFFF); }
    static uint32_t ScopeRight(uint64_t frame) { return uint32_t(~frame & 0xFFFFFF); }
    // The test signal of the scope samples from the next frame on (its rate follows the stream's),
    // in place of the mixer's samples; at power on the one ORVO_SIM_SCOPE names (which then stands
    // in for the samples), else the ramp above.
    void SetScopeSignal(SimScopeSignal const& signal);
    SimScopeSignal ScopeSignal() const;

    // ---- front panel and status quadlets (sent to the status address; false without one)
    // Changes the mixer-related registers as the front panel would, then reports bit 30.
    bool FrontPanelChange(uint32_t opticalPhones, uint32_t banks, bool wordClockOut);
    // Back to the power-on words, then reports bit 28.
    bool FactoryReset();
    // The clock lock as the status quadlets report it (sends one quadlet).
    bool SetLocked(bool locked);
    bool SendStatus(uint32_t bits);

    // ---- state as the driver left it
    std::vector<uint32_t> ControlWrites() const; // 0xf0000b30, in order
    bool HostAddressValid() const;

    // Channel counts of the layout (without status channels) for a rate code and bank word.
    static uint32_t OutputChannels(uint32_t rateCode, uint32_t banks, bool hybrid);
    static uint32_t InputChannels(uint32_t rateCode, uint32_t banks, bool hybrid);
    // How the interface numbers its channels for a rate code and bank word, with `status` status
    // channels leading each frame (two on FireWire): outputs Analog 1, Main Out 9, Phones 11
    // (single rate), S/PDIF 13, then the output banks (ADAT A 15, TOSLink A 23, ADAT B 25,
    // TOSLink B 33); inputs Mic/Instrument 1, Analog 3, Reverb 11 (single rate), Return 13,
    // S/PDIF 15, then the input banks (ADAT A 17, TOSLink A 25, ADAT B 27, TOSLink B 35). The
    // phones lead the output frame; the scope pair sits before the input banks.
    static SimChannelMap ChannelMap(uint32_t rateCode, uint32_t banks, bool hybrid, uint32_t status = 2);

protected:
    // Where the mixer finds its channels in the frames of a rate code and bank word (channel map
    // as ChannelMap gives it).
    virtual SimMixerLayout MixerLayout(uint32_t rateCode, uint32_t banks, const SimChannelMap& map) const;
    // The mixer's inputs (the console's input channels of the model).
    virtual uint32_t MixerInputs() const { return 28; }
    // The inputs with overload protection (limit, lookahead, soft clip): Mic 1-2.
    virtual bool HasProtection(uint32_t input) const { return input < 2; }
    // The layout of the stream that starts now.
    void SetMixerLayout(const SimMixerLayout& layout) { fMixer.SetLayout(layout); }
    // Changes the mixer's controls as SimMixer::Change does.
    template <class F> void ChangeMixer(F f) { fMixer.Change(f); }
    uint32_t StatusSlots() const { return fStatusSlots.load(std::memory_order_relaxed); }
    // The stream's rate and packet size by the configuration word's rate code, and two status
    // channels each way; lays the meter frames out for the rate and banks; returns the code.
    uint32_t DescribeRate(SimRegisterAccess& regs, SimStreamSetup& setup);
    // The loudest sample of an input frame's audio channels (0 to 1), the scope pair left out.
    static float AudioPeak(const uint8_t* frameData, uint32_t dataBytes, uint32_t scopeAt);
    // The meter byte of an input frame whose audio peaked at `peak` (fLock held).
    uint8_t NextMeterByteLocked(uint64_t frame, float peak);
    // Frame byte of the scope pair's left sample in the frames sent now, 0 while no scope is sent.
    virtual uint32_t ScopeAt() const;
    // An optical bank of a direction: its bits in the bank word (`on`, and `tos` for TOSLink) and
    // the numbers of its first channel as ADAT and as TOSLink.
    struct Bank
    {
        uint32_t on, tos, adatChannel, tosChannel;
    };
    // Appends an optical bank of a direction at slot `next` when the bank word turns it on: ADAT,
    // 8 channels (4 at double rate), or TOSLink, 2 channels in tosSlots slots; moves next past it.
    static void AddBank(std::vector<SimChannelRun>& runs, uint32_t& next, uint32_t banks, const Bank& bank,
                        uint32_t multiplier, uint32_t tosSlots);

private:
    const bool fHybrid;
    mutable std::mutex fLock;
    Peer fPeer;
    PacketSender fPacketSender;
    std::vector<std::vector<uint8_t>> fReceived;
    bool fKeepReceived = true;
    uint64_t fTaken = 0;
    uint32_t fRefused = 0;
    std::vector<uint32_t> fControl;
    bool fLocked = true;
    bool fScopeOverride = false;      // a test signal stands in for the samples (under fLock)
    std::atomic<bool> fScopeOn{true}; // written under fLock, read per frame without it
    SimScopeSignal fScopeSignal = SimScopeSignal::FromEnvironment();
    const uint32_t fMeterType;
    SimFxMeter::Levels fMeterLevels;
    SimFxMeter::Layout fMeterLayout;
    std::vector<uint8_t> fMeterFrame; // one frame, before the multiplier
    float fHeard = 0.0f;              // the loudest audio of the meter frame being sent
    SimMixer fMixer;
    std::atomic<bool> fMixing{false}; // the stream runs through the mixer (frame thread)
    std::atomic<uint32_t> fStatusSlots{2};
    SimMixerLevels fMixerLevels; // the levels of the meter frame being sent
};
