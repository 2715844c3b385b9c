// The register files and status behaviour of the DSP-mixer models beyond the common DSP mixer
// (SimDSPModel.h): Zozovoz2 (3), BriskoHD (5), Molvan (9), Pexar (13), Dravo (15) and the Glendo
// (51) and Fenno (69) on FireWire.
//
// - The configuration word (0xf0000b14) sets the stream: rate bits 0x38 (44100, 48000, 88200,
//   96000, 176400, 192000; Glendo and Fenno: bits 8-10, up to 96000), 8 frames per packet times
//   the rate multiplier; two status channels each way.
// - 0xf0000c04: phones assignment (bits 0-7) and the optical modes (8-9 input, 10-11 output) that
//   decide the channel counts (ADAT: 22 at 1x, 18 at 2x; 8 at 4x). Bits 24-26 of a write are
//   markers and not stored. Dravo: bit 12 (S/MUX capable) is the interface's and stays, bit 13
//   is the S/MUX setting. Pexar, Glendo and Fenno: bits 16-17 are the main-outs volume
//   assignment of the front panel; a Glendo or Fenno write leaves them.
// - Molvan: 0xf0000c1c holds the microphone trims and pads (bit 7 of each written byte is a
//   marker); a factory reset clears them.
// - Pexar: 0xf0000c70-c78 trims and phase invert (bit 7 marks a changed input; other bytes are
//   kept).
// - Dravo: the DSP commands are kept in order, so the mix-return sequence can be checked.
// - Glendo and Fenno: the register mixer (bus inputs at 0xf0004000 | bus << 8 | slot with
//   0xff (level), 0x8080 (width) and 0x8040 (balance) words, bus mixes at 0xf0000c20-c2c, trims at
//   c70/c74, input and pair switches at c80/c84); the DSP status goes into bytes 0-2 of the
//   frame's status area (code << 3, value, meter index), MIDI at byte 3 with its flag at 4; the
//   status quadlet carries the lock bit (bit 1) and the factory reset (bit 28). After the driver
//   writes a bus's registers the DSP reports the bus in a round (select, the ten inputs' volumes,
//   select, pans, select, switches, then the bus's volume and output) once the status queued
//   before has gone out.
#pragma once

#include <cstdint>
#include <vector>

#include "SimModels/SimDSPModel.h"
#include "SimModels/SimRegisterMixer.h"

class SimDSPModelBox : public SimDSPModel
{
public:
    // The register mixer of the Glendo-type boxes: one bus input as the driver last wrote it.
    struct RegisterInput
    {
        uint32_t level = 0; // the 0xff... word
        uint8_t width = 0, balance = 0;
    };

    explicit SimDSPModelBox(uint32_t boxType);
    static uint32_t MixerInputsOf(uint32_t boxType);

    void PowerOn(SimRegisterAccess& regs) override;
    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override;
    void DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup) override;
    void WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex,
                          uint32_t frameInPacket) override;
    void OnFactoryReset(SimRegisterAccess& regs) override;

    // The rate the configuration word asks for, its multiplier and the channel counts it gives.
    uint32_t ConfiguredRate() const;
    uint32_t RateMultiplier() const;
    uint32_t InputChannels() const;
    uint32_t OutputChannels() const;
    // How the interface numbers its channels at the configured rate and optical modes (slots
    // include the two status channels; the ADAT banks only in ADAT mode, below quad rate).
    // BriskoHD outputs: Main Out, Analog, AES/EBU, Phones (first in the frame), ADAT; inputs:
    // Analog, AES/EBU, Mix 1 Return (first in the frame), ADAT. Pexar: outputs Main Out, Analog,
    // S/PDIF, Phones; inputs Analog, S/PDIF, Mix 1 Return. Dravo: outputs Main Out, Phones (ahead
    // of the main outs in the frame), ADAT; inputs Analog, Mix 1 Return, ADAT. Glendo and Fenno:
    // outputs Main Out, Analog, S/PDIF, Phones (first in the frame); inputs Mic, Analog, S/PDIF,
    // Mix 1 Return (first in the frame). Zozovoz2: outputs Main Out, Analog, S/PDIF, Phones,
    // ADAT; inputs Mic/Instrument, Analog, S/PDIF, Mix 1 Return, ADAT. Molvan: outputs Analog,
    // AES/EBU, S/PDIF, Phones, ADAT; inputs Analog, AES/EBU, S/PDIF, Mix 1 Return, ADAT (at quad
    // rate eight channels each way, first in the frame).
    SimChannelMap ChannelMap() const;
    // The same for a box type at a sample rate and optical-modes word (0xf0000c04), with `status`
    // status channels leading each frame (two on FireWire).
    static SimChannelMap ChannelMap(uint32_t boxType, uint32_t rate, uint32_t opticalPhones,
                                    uint32_t status = 2);
    uint32_t BoxType() const { return fBoxType; }
    // Every DSP command word written, in order, and the machine-clock time of each.
    std::vector<uint32_t> DSPCommands() const;
    std::vector<uint64_t> DSPCommandTimes() const;
    // Glendo and Fenno: the register mixer, and DSP status queued as the DSP sends it.
    RegisterInput BusInput(uint32_t bus, uint32_t slot) const;
    void QueueGlendoStatus(uint8_t code, uint8_t value, uint8_t index = 0);

    // ---- the mixer (SimRegisterMixer.h), run by the mixer registers as the driver writes them
    // The mixer's inputs are the physical inputs in the registers' order (Zozovoz2: Analog 1-8,
    // Mic/Instrument 1-2, S/PDIF, ADAT; the others: their input channels but the mix return, in
    // order); its outputs the output channels in order, pairs 2p and 2p + 1; a bus's output code
    // names an output pair as the console names it (code 1 the phones, ...). A cable joins the
    // outputs and inputs of the same name. Every meter round of the status stream (one each
    // kMeterFrames frames, when no other status waits) reports each input's peak before the buses
    // and the peaks of the metered output pair (Glendo and Fenno: of the pair of every bus).
    static constexpr uint32_t kMeterFrames = 512;
    bool MixesAudio() const override { return true; }
    void ProcessFrame(const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode) override;
    SimRegisterMixerControls MixerControls() const { return fMixer.Controls(); }
    SimRegisterMixerLayout MixerLayout() const { return fMixer.Layout(); }
    // The layout of another bus's frames (DescribeStreams sets FireWire's).
    void SetMixerLayout(const SimRegisterMixerLayout& layout) { fMixer.SetLayout(layout); }
    // The status slots that lead each frame of the bus the interface is on (two on FireWire, four
    // on USB): DescribeStreams lays the mixer out with them.
    void SetStatusSlots(uint32_t slots) { fStatusSlots.store(slots, std::memory_order_relaxed); }
    static SimRegisterMixerLayout MixerLayout(uint32_t boxType, uint32_t rate, uint32_t opticalPhones,
                                              uint32_t status = 2);
    // What a physical input (from 0, the mixer's order) carries when no cable reaches it; false
    // when the interface has no such input.
    bool SetGenerator(uint32_t input, const SimMixerGenerator& generator);

private:
    bool IsGlendoType() const { return fBoxType == 51 || fBoxType == 69; }
    // The mixer's controls from the registers as they stand.
    void UpdateMixer();
    // On the frame thread: a meter round into the status stream when one is due.
    void QueueMeterRound();
    // Glendo and Fenno: the rounds of the buses the driver wrote, once the queue is empty.
    void QueueGlendoRounds();

    const uint32_t fBoxType;
    mutable std::mutex fRegsLock; // leaf lock
    uint32_t fConfig = 0;
    uint32_t fOpticalPhones = 1;
    std::vector<uint32_t> fDSPCommands;
    std::vector<uint64_t> fDSPCommandTimes;
    RegisterInput fBusInputs[4][64];
    std::vector<uint32_t> fGlendoStatus;
    size_t fGlendoTaken = 0;
    std::atomic<uint32_t> fGlendoReport{0}; // buses written and not yet reported (bit b: bus b)
    SimRegisterMixer fMixer;
    std::atomic<uint32_t> fStatusSlots{2};
    SimRegisterMixerLevels fLevels; // of the meter round being made (frame thread)
    uint64_t fMeterDue = 0;         // the mixer's frame count at which the next round is due
    bool fMixing = false;           // the stream runs through the mixer (frame thread)
};
