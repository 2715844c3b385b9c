// The register file and device-to-host mixer stream of a Zel3 (box type 17) or Zel4 (33) video
// interface:
// - the configuration word 0xf0000b14 (clock code bits 0-3, rate code bits 4-6, the audio-only
//   mode bit 16 that the interface sets, word-clock output bit 27); the bank word 0xf0000c94, the
//   converter setting 0xf0000c90, the audio delay 0xf0000c98 (bits 0-15 are the interface's own
//   delay: a write keeps them), the time-code frame number 0xf0000c9c and rate 0xf0000ca0, the
//   talkback control 0xf0000ca4, the meter mode 0xf0000b24 and the video mode word 0x00000030;
// - the phones word 0xf0000c04: a write takes bits 0-4 and 22-23 (talkback, listenback), the
//   S/MUX bits 12-13 stay the interface's;
// - the mixer registers (inputs on buses 0xf0004000, balance/width 0xf0006000, pairing 0xf0007000,
//   buses 0xf0000cc0-cfc) as written;
// - the mixer byte stream: commands the interface writes into the host's data address in blocks
//   cut at any points the caller chooses; after the driver writes input or bus registers the
//   interface reports the written buses in it (every input's volume, pan and flags of a bus from
//   input 0; a bus's volume and mute), as it does for its front panel;
// - status quadlets (one with the clock lock whenever the status address or the configuration is
//   written): bit 0 video mode changed, bit 1 the clock lock, bit 26 restart, bit 28
//   factory reset, bit 30 mixer-related settings changed;
// - streams: two status channels each way, then 2 + 8 per enabled bank (at quad rate the banks the
//   converter setting chooses);
// - the mixer (SimRegisterMixer.h) runs by the input and bus registers as they are written: 32
//   physical inputs (Analog 1-8, AES/EBU 1-8, ADAT 1-8, SDI 1-8), whose record channels are those
//   of the enabled input banks; bus b plays on output pair b (the analog pairs 0-3, AES/EBU 4-7,
//   ADAT 8-11, SDI/HDMI 12-15) beside the computer's channels; a cable joins each output to the
//   input of its name and number; every kMeterFrames frames a meter round goes into the mixer byte
//   stream: a select of bus 0, each bus's peak after its volume (command 30, bus by bus), a select
//   of bus 0 again and each input's peak before the buses (command 31, input by input).
#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "SimModels/SimBoxBehaviour.h"
#include "SimModels/SimRegisterMixer.h"

class SimZelModel : public SimBoxBehaviour
{
public:
    static constexpr uint32_t kStatusAddressLow = 0xf0000b08;
    static constexpr uint32_t kConfig = 0xf0000b14;
    static constexpr uint32_t kMeterMode = 0xf0000b24;
    static constexpr uint32_t kOpticalPhones = 0xf0000c04;
    static constexpr uint32_t kConverter = 0xf0000c90;
    static constexpr uint32_t kBanks = 0xf0000c94;
    static constexpr uint32_t kAudioDelay = 0xf0000c98;
    static constexpr uint32_t kFrameNumber = 0xf0000c9c;
    static constexpr uint32_t kFrameRate = 0xf0000ca0;
    static constexpr uint32_t kTalkback = 0xf0000ca4;
    static constexpr uint32_t kBusRegisters = 0xf0000cc0;
    static constexpr uint32_t kInputRegisters = 0xf0004000;
    static constexpr uint32_t kMixerBuses = 16;
    static constexpr uint32_t kMixerInputs = 32;
    static constexpr uint32_t kVideoMode = 0x00000030;
    static constexpr uint32_t kAudioOnly = 0x10000;
    // Power on: audio-only mode, 48 kHz, internal clock, every bank on.
    static constexpr uint32_t kPowerOnConfig = 0x00010011;
    static constexpr uint32_t kPowerOnBanks = 0xF0F;
    static constexpr uint32_t kMeterFrames = 512;
    // Mixer byte-stream commands of the meter round.
    static constexpr uint8_t kSelectBus = 1, kBusMeter = 30, kInputMeter = 31;

    ~SimZelModel() override;
    void Attach(SimBoxInterface& iface) override;
    void PowerOn(SimRegisterAccess& regs) override;
    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override;
    void DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup) override;
    bool HasLowRegisters() const override { return true; }

    // Channel counts without status channels (the bank word the converter chooses at quad rate).
    static uint32_t InputChannels(uint32_t rateCode, uint32_t banks, uint32_t converter);
    static uint32_t OutputChannels(uint32_t rateCode, uint32_t banks, uint32_t converter);

    // The mixer byte stream in blocks ending at the given cuts (offsets into bytes, ascending);
    // false when a block could not be delivered (no host address announced).
    bool SendMixerStream(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts = {});
    // Switches between video and audio-only mode (the video mode word keeps bits 30, 31, 0-2) and
    // reports it with status bit 0.
    bool SwitchVideoMode(bool audioOnly, uint32_t videoModeWord);
    // Sets the interface's own audio delay (samples, bits 0-15 of 0xf0000c98).
    void SetAudioDelaySamples(uint32_t samples);
    bool SendStatus(uint32_t bits);
    bool SetLocked(bool locked);
    // The byte stream that reports the input registers of the buses in inputBuses and the bus
    // registers of those in buses (bit b: bus b), as the registers hold them now.
    std::vector<uint8_t> MixerReport(uint32_t inputBuses, uint32_t buses) const;

    // ---- the mixer
    bool MixesAudio() const override { return true; }
    void ProcessFrame(const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode) override;
    SimRegisterMixerControls MixerControls() const { return fMixer.Controls(); }
    SimRegisterMixerLayout MixerLayout() const { return fMixer.Layout(); }
    // The mixer's layout in the FireWire frames of a rate code, bank word and converter setting.
    static SimRegisterMixerLayout MixerLayout(uint32_t rateCode, uint32_t banks, uint32_t converter);
    // The channel map of those frames (the banks' streams, numbered from 1, 9, 17 and 25).
    static SimChannelMap ChannelMap(uint32_t rateCode, uint32_t banks, uint32_t converter);
    // What a physical input (from 0: Analog 1 ... SDI 8) carries when no cable reaches it; false
    // beyond the 32 inputs.
    bool SetGenerator(uint32_t input, const SimMixerGenerator& generator);
    // The bytes of a meter round for these peaks (the inputs' and the buses').
    static std::vector<uint8_t> MeterRound(const SimRegisterMixerLevels& levels);

private:
    void ReportMixer();
    // The mixer's controls from an input or bus register write.
    void MixerRegisterWritten(uint32_t address, uint32_t value);

    // Where the byte stream goes, shared with the meter rounds on their way from the frame thread:
    // its lock holds one message at a time and outlives the model.
    struct Outbox
    {
        std::mutex lock;
        SimBoxInterface* iface = nullptr; // null once the model is gone
    };
    static bool Send(Outbox& outbox, const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts);

    SimRegisterMixer fMixer;
    const std::shared_ptr<Outbox> fOutbox = std::make_shared<Outbox>();
    SimRegisterMixerLevels fLevels; // of the meter round being made (frame thread)
    uint64_t fMeterDue = 0;         // the mixer's frame count at which the next round is due

    mutable std::mutex fLock;
    bool fLocked = true;
    uint32_t fReportInputs = 0, fReportBuses = 0; // written since the last report
};
