// The first-generation interfaces: the Karvo (box type 1) and the Brisko (box type 2). Their
// configuration word takes effect (sample rate, clock source, optical modes, muting, pass-thru),
// their clock inputs can be fed or left empty, and the stream's sample clock follows the rate and
// the selected clock. Everything is deterministic and set by the test.
//
// Sample clock of a running stream (the stream model's rate; it changes at once, but a change of
// rate class, 1x to 2x, reaches the stream layout only at the next start word):
// - internal clock, or an external input without signal: the rate of the rate bits (the
//   interface free-runs);
// - an external input with signal: that input's rate; on the Brisko the AES/EBU and word-clock
//   PLL runs at (input rate / 2 when the divide-by-2 bit 0x4000000 is set) x the configured rate
//   multiplier, so a wrong divider setting shows as a wrong rate;
// - time code (clock code 3): the rate of the rate bits.
//
// Karvo configuration word (register 0xf0000b00, the low 16 bits of every word written there):
// rate bit 0x4 (48000, else 44100); clock code 0x23 (0 internal, 2 S/PDIF or TOSLink, 1 ADAT
// 9-pin, 0x21 ADAT optical, 3 time code); 0x80 not muted (0x08 always set); 0x40 pass-thru off,
// else pass-thru from input bits 8-10 (left) and 11-13 (right); 0x8000 and 0x4000 TOSLink on the
// optical input and output. Its input stream carries two status channels: the hardware version in
// the top five bits of frame 0's status byte, the overflow bit (bit 1) and the sample address of
// the ADAT sync (known while the ADAT 9-pin input has a signal).
//
// Brisko configuration word (register 0xf0000b14): rate bits 0x18 (0 44100, 8 48000, 16 88200,
// 24 96000); clock code bits 0-2 (0 internal, 2 AES/EBU, 4 word clock, 5 ADAT 9-pin, 1 ADAT
// optical, 3 time code); digital mode bits 5-7; pass-thru on 0x4000 with channel bits 8-10 and
// 11-13 and the high bank 0x100000 (channel + 8); divide-by-2 0x4000000; 0x20000000 not muted
// unless 0x1000000 (the alternate mute) is set too. The other bits are kept as the option word 0
// bits. Registers:
// - 0xf0000b18 (read-only): hardware version in bits 24-27, word-clock PLL count in bits 8-15
//   (0xFF without word clock, 160 for a single-rate one up to 56 kHz, 64 for a double-rate one),
//   AES/EBU PLL value in bits 0-7 (0 without signal, 200 for a single-rate signal, 100 for a
//   double-rate one). Both PLL values can be overridden; a raw SetRegister value holds until the
//   next change of an input, an override or the version.
// - 0xf0000b1c task bits: 1 acknowledges the clip report, 4 loads option word 1 from 0xf0000b24
//   and clears the clip report; either sends a fresh status byte without the clip bits.
// - 0xf0000b28: the driver's end-of-initialisation write (1) is recorded; the register stays as
//   it is.
// Status byte: clip bits 1 and 3 are latched (Clip) and sent with every status byte until the
// driver acknowledges them; bit 4 is sent when the word-clock input changes; bit 2 asks for a
// restart (SimBoxInterface::RequestRestart).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "SimModels/SimBoxBehaviour.h"

// The clock inputs of the first-generation interfaces.
enum class SimClockInput
{
    kDigital,     // Karvo: S/PDIF (or TOSLink when the optical input is in TOSLink mode); Brisko: AES/EBU
    kWordClock,   // Brisko only
    kADATSync,    // the ADAT 9-pin sync input
    kADATOptical, // the optical input in ADAT mode
    kTimeCode,    // SMPTE time code
    kCount
};

// Pass-thru (direct monitoring) as the configuration word asks for it.
struct SimPassThru
{
    bool on = false;
    uint32_t left = 0;  // input channel of the left side
    uint32_t right = 0; // input channel of the right side (equal to left: mono)
};

class SimFirstGenerationBehaviour : public SimBoxBehaviour
{
public:
    // ---- Test settings
    // Feeds a clock input with a signal of the given rate (0: no signal). A running stream
    // follows at once when that input is the selected clock.
    virtual void SetClockInput(SimClockInput input, uint32_t rateHz);
    uint32_t ClockInput(SimClockInput input) const;
    // The version the interface reports (Karvo: 5 bits, in its stream; Brisko: 4 bits, 0xf0000b18).
    void SetHardwareVersion(uint8_t version);
    uint8_t HardwareVersion() const;

    // ---- The state the configuration word has set
    uint32_t ConfigWord() const;
    bool ConfigWritten() const;      // a configuration word has arrived since power-on
    uint32_t ConfiguredRate() const; // from the rate bits
    uint32_t RateMultiplier() const; // 1, or 2 above 48 kHz
    uint32_t ClockCode() const;
    // The input the clock code selects (kCount: the internal clock).
    SimClockInput SelectedInput() const;
    // The rate the sample clock runs at now (see the top of this file).
    uint32_t EffectiveRate() const;
    bool Muted() const;
    SimPassThru PassThru() const;
    // 0 off, 1 ADAT, 2 TOSLink: ADAT by the extended configuration register, TOSLink by the
    // Karvo's configuration bits.
    uint32_t OpticalInputMode() const;
    uint32_t OpticalOutputMode() const;

    // ---- SimBoxBehaviour
    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override;
    void DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup) override;
    void StreamStarted(SimStreamControls& model) override;

protected:
    explicit SimFirstGenerationBehaviour(uint32_t configRegister) : fConfigRegister(configRegister) {}

    // Model specifics, all called with fState held.
    virtual uint32_t RateFromBitsLocked() const = 0;
    virtual uint32_t ClockCodeLocked() const = 0;
    virtual SimClockInput InputOfCodeLocked(uint32_t code) const = 0;
    virtual bool MutedLocked() const = 0;
    virtual SimPassThru PassThruLocked() const = 0;
    virtual uint32_t TosLinkBitsLocked(bool input) const = 0;
    virtual uint32_t EffectiveRateLocked() const;
    virtual uint32_t ConfigBitsOf(uint32_t address, uint32_t value) const
    {
        (void)address;
        return value;
    }
    // After a configuration word or an input change (with both locks held): register values
    // that follow from the state.
    virtual void UpdateRegistersLocked(SimRegisterAccess&) {}
    // What a change hands on to the stream; only that is set, so a test's own settings of the
    // stream model stay until the state behind them changes.
    enum StreamParts : uint32_t
    {
        kStreamRate = 1,
        kStreamAddress = 2, // the sample address is known while the ADAT sync input has a signal
        kStreamVersion = 4,
        kStreamOverflow = 8,
        kStreamAll = 15
    };
    // Hands the stream the state it carries (outside the register lock).
    virtual void UpdateStream(SimStreamControls& model, uint32_t parts);
    // Asks for the running stream to follow (through regs.Later).
    void FollowLater(SimRegisterAccess& regs, uint32_t parts);
    // Makes a change of state (change runs with fState held): on a plugged interface inside its
    // register lock, updating the register values and letting the stream follow parts (if any);
    // on none yet, the state alone.
    void ChangeState(const std::function<void()>& change, uint32_t parts);

    mutable std::mutex fState; // leaf lock: taken inside the interface's register lock
    const uint32_t fConfigRegister;
    uint32_t fConfig = 0;
    bool fConfigWritten = false;
    uint32_t fExtended = 0xC0; // no ADAT until the extended configuration says so
    uint32_t fInputs[size_t(SimClockInput::kCount)] = {};
    uint8_t fHardwareVersion = 2;
};

class SimKarvoBehaviour : public SimFirstGenerationBehaviour
{
public:
    SimKarvoBehaviour();

    // The input overflow bit in the stream: in the next data packet only, or held in every
    // packet. False when no stream has started.
    bool SignalInputOverflow();
    bool SetInputOverflowHeld(bool on);

    void DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup) override;

protected:
    uint32_t RateFromBitsLocked() const override;
    uint32_t ClockCodeLocked() const override;
    SimClockInput InputOfCodeLocked(uint32_t code) const override;
    bool MutedLocked() const override;
    SimPassThru PassThruLocked() const override;
    uint32_t TosLinkBitsLocked(bool input) const override;
    uint32_t ConfigBitsOf(uint32_t address, uint32_t value) const override;
    void UpdateStream(SimStreamControls& model, uint32_t parts) override;

private:
    bool fOverflowHeld = false;
};

class SimBriskoBehaviour : public SimFirstGenerationBehaviour
{
public:
    static constexpr uint8_t kClipBits = 0x0a;     // status bits 1 and 3
    static constexpr uint8_t kWordClockBit = 0x10; // status bit 4
    static constexpr uint32_t kDivideBy2 = 0x4000000;

    SimBriskoBehaviour();

    // Latches clip bits (1 and/or 3 of the status byte) and sends a status byte with them.
    // False when no status address is announced (the bits stay latched).
    bool Clip(uint8_t bits);
    uint8_t LatchedClip() const;
    // How often the driver acknowledged or cleared a clip report (task bits 1 and 4).
    uint32_t ClipClears() const;
    // The word-clock input also sends a status byte with bit 4 (when an address is announced).
    void SetClockInput(SimClockInput input, uint32_t rateHz) override;
    // Raw PLL values for 0xf0000b18 (-1: follow the inputs).
    void OverrideWordClockPLL(int value);
    void OverrideAESPLL(int value);
    uint32_t PLLRegister() const;
    bool DividePLLBy2() const;
    uint32_t DigitalMode() const;      // bits 5-7 of the configuration word, as a 3-bit number
    uint32_t OptionWord1() const;      // the value loaded by task bit 4
    uint32_t OptionWord1Loads() const; // how often it was loaded
    bool InitFinished() const;         // the driver wrote 1 to 0xf0000b28

    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override;
    void PowerOn(SimRegisterAccess& regs) override;
    uint8_t StatusBits() const override;

protected:
    uint32_t RateFromBitsLocked() const override;
    uint32_t ClockCodeLocked() const override;
    SimClockInput InputOfCodeLocked(uint32_t code) const override;
    bool MutedLocked() const override;
    SimPassThru PassThruLocked() const override;
    uint32_t TosLinkBitsLocked(bool) const override { return 0; }
    uint32_t EffectiveRateLocked() const override;
    void UpdateRegistersLocked(SimRegisterAccess& regs) override;

private:
    uint32_t PLLRegisterLocked() const;
    // Sends a status byte (the latched bits are added by StatusBits).
    void SendStatusLater(SimRegisterAccess& regs, uint8_t status);

    uint8_t fClip = 0;
    uint32_t fClipClears = 0;
    int fWordPLLOverride = -1;
    int fAESPLLOverride = -1;
    uint32_t fOptionWord1 = 0;
    uint32_t fOptionWord1Loads = 0;
    bool fInitFinished = false;
};
