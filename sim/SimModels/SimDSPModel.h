// The register file and status stream of a DSP-mixer interface (box types 3, 5, 9, 13, 15): the
// mixer registers of buses 0-3, the DSP command word (metered output, mix return, the sequencer
// overlay and its entries), presets that store and recall the whole mix under a name, the
// clock-source name of the front panel and the persistent data word. The DSP reports its mixer
// in its input stream: one status quadlet per frame in the frame's first four bytes (status byte
// = command << 3, value, MIDI byte, extra), in rounds of select, volumes, pans and switches of
// every mixer input of a bus, and meter values. After the driver writes a bus's mixer registers
// the DSP reports that bus in a complete round, as it does after a front-panel change, once the
// status already queued has gone out. Tests change the mix "on the front panel" and set
// meters; each queues the status quadlets the hardware would send.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "SimModels/SimBoxBehaviour.h"

class SimDSPModel : public SimBoxBehaviour
{
public:
    static constexpr uint32_t kBuses = 4;
    static constexpr uint32_t kInputs = 32;
    static constexpr uint32_t kPresets = 16;
    static constexpr uint32_t kDefaultPersistentWord = 558;

    struct Input
    {
        uint8_t volume = 0; // top byte of the 16-bit volume
        uint8_t pan = 0;
        uint8_t switches = 0; // bit 0 mute, bit 1 solo
    };
    struct Bus
    {
        Input inputs[kInputs];
        uint8_t volume = 0;
        uint8_t output = 0; // bits 0-3 output, bit 4 mute
    };
    // The input switches of the front panel that are not per bus.
    struct InputSettings
    {
        uint8_t trim = 0; // 5 bits
        bool phaseInvert = false;
    };
    struct Mix
    {
        Bus buses[kBuses];
        bool mixReturn = false;
        uint8_t boost = 0;          // bit i: input i (inputs 0 to 7)
        uint8_t referenceLevel = 0; // the same
        InputSettings settings[kInputs];
    };
    struct SequencerEntry
    {
        uint8_t volume = 0, pan = 0, output = 0;
        bool set = false;
    };

    // mixerInputs: the inputs of every status round (the model's DSP input count).
    explicit SimDSPModel(uint32_t mixerInputs = 20);

    // ---- behaviour
    void PowerOn(SimRegisterAccess& regs) override;
    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override;
    void DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup) override;
    void WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex,
                          uint32_t frameInPacket) override;

    // ---- front panel and meters (queue status quadlets)
    void SetFrontPanelInput(uint32_t bus, uint32_t input, const Input& value);
    void SetFrontPanelBus(uint32_t bus, uint8_t volume, uint8_t output);
    void SetFrontPanelMixReturn(bool on);
    // The pair switch of an even input and the next: bit 3 of both inputs' switches on every bus,
    // sent as a round of every bus.
    void SetFrontPanelPairing(uint32_t evenInput, bool paired);
    // Boost and reference level of inputs 0 to 7, one bit each.
    void SetFrontPanelBoost(uint8_t inputs);
    void SetFrontPanelReferenceLevel(uint8_t inputs);
    // Trim (5 bits) and phase invert of one input.
    void SetFrontPanelInputSettings(uint32_t input, const InputSettings& value);
    // A complete round of a bus as the DSP sends it after a change.
    void QueueRound(uint32_t bus);
    // Meter values of the mixer inputs (the last one completes the meter round) and of one output
    // pair (left, right; bit 7 of the byte is the clip flag).
    void QueueMeters(const std::vector<uint8_t>& inputs, uint32_t outputPair, uint8_t left, uint8_t right);
    void QueueMeters(const uint8_t* inputs, uint32_t count, uint32_t outputPair, uint8_t left, uint8_t right);
    // Status quadlets not yet sent into the stream, and taking them as the stream would (the
    // rounds of the buses the driver wrote are queued when the queue has run dry).
    size_t PendingStatus() const;
    bool TakeStatus(uint8_t out[4]);
    // Buses written by the driver and not yet reported (bit b: bus b).
    uint32_t BusesToReport() const;

    // ---- state as the driver left it
    Mix CurrentMix() const;
    Mix PresetMix(uint32_t preset) const;
    bool MixReturn() const;
    uint32_t MeteredOutput() const;
    bool SequencerEnabled() const;
    uint32_t SequencerClears() const;
    SequencerEntry Sequencer(uint32_t input) const;
    std::string ClockSourceName() const;
    uint32_t PresetRecalls() const;
    uint32_t MixerInputs() const { return fMixerInputs; }

private:
    void QueueLocked(uint8_t command, uint8_t value, uint8_t extra = 0);
    void QueueRoundLocked(uint32_t bus);
    void SequencerCommandLocked(uint32_t command);

    mutable std::mutex fLock;
    const uint32_t fMixerInputs;
    Mix fMix;
    Mix fPresets[kPresets];
    std::deque<uint32_t> fStatus;
    uint32_t fReportBuses = 0;
    // Whether fStatus or fReportBuses holds anything (written under fLock): the stream asks every
    // frame, and most frames carry no status.
    std::atomic<bool> fStatusPending{false};
    uint32_t fMeteredOutput = 0;
    bool fSequencerEnabled = false;
    uint32_t fSequencerClears = 0;
    uint32_t fSequencerInput = 0;
    SequencerEntry fSequencer[256];
    char fClockName[16] = {};
    uint32_t fPresetRecalls = 0;
};
