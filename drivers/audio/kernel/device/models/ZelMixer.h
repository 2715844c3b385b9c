// The Zel3/Zel4 mixer (16 buses by 32 inputs) without the box around it: the register encodings
// of a mixer state, the parser of the mixer byte stream the interface writes into the host, the
// table of available output pairs with the phones position, the main volume levels and the
// fader gains of the meters. The box (com_orvo_driver_FWA_BoxZel3) owns one parser and calls these.
#pragma once

#include "engine/EngineSharedState.h"
#include "libkern/OSTypes.h"

class DataQueue;

namespace zel
{
constexpr UInt32 kBuses = 16;
constexpr UInt32 kInputs = 32;
constexpr UInt32 kPairs = 16;
constexpr UInt32 kUnityLevel = 128;

// Registers.
constexpr UInt32 kRegInputOnBus = 0xf0004000;    // | bus << 8 | input x 4
constexpr UInt32 kRegBalanceWidth = 0xf0006000;  // | bus << 8 | input x 4
constexpr UInt32 kRegStereoPairing = 0xf0007000; // + input x 4
constexpr UInt32 kRegBus = 0xf0000cc0;           // + bus x 4
constexpr UInt32 kRegOpticalPhones = 0xf0000c04;
constexpr UInt32 kRegTalkbackControl = 0xf0000ca4;

// Bus register bits.
constexpr UInt32 kBusMute = 0x8000;
constexpr UInt32 kBusTalkback = 0x10000;
constexpr UInt32 kBusListenback = 0x20000;
constexpr UInt32 kBusWriteMarks = 0x03000000;
// Bus assignment byte bits (VardexBus::busOutput).
constexpr UInt8 kAssignMute = 0x10;
constexpr UInt8 kAssignMainVolume = 0x40;
constexpr UInt8 kSolo = 0x02;

// Fields of the state's tail that only this model uses (within VardexState::reserved).
UInt32 PairingDirtyMask(const VardexState& s);
void SetPairingDirtyMask(VardexState& s, UInt32 mask);
UInt32 BalanceWidthDirtyMask(const VardexState& s, UInt32 bus);
void SetBalanceWidthDirtyMask(VardexState& s, UInt32 bus, UInt32 mask);
UInt32 MainVolume(const VardexState& s);
void SetMainVolume(VardexState& s, UInt32 volume);

// Register address and value of an input on a bus, its balance/width and a pairing register.
UInt32 InputRegister(UInt32 bus, UInt32 input);
UInt32 InputRegisterValue(const VardexInputEntry& e);
UInt32 BalanceWidthRegister(UInt32 bus, UInt32 input);
UInt32 BalanceWidthRegisterValue(const VardexInputEntry& e);
UInt32 PairingRegister(UInt32 input);
UInt32 PairingRegisterValue(UInt32 pairingWord, UInt32 input);
// The bus register after a bus volume or mute write: the low byte the volume's high byte, bit 15
// the mute, bits 24-25 set, every other bit kept.
UInt32 BusRegisterValue(UInt32 old, UInt16 busVolume, bool muted);
// The phones/talkback word of 0xf0000c04.
UInt32 OpticalPhonesValue(UInt32 phonesSource, bool talkback, bool listenback);

// The available output pairs of an output-bank word (bits 8-11: analog, AES/EBU, ADAT, SDI/HDMI,
// four pairs each): the enabled banks' pairs in order, then pair 15 up to 16 entries.
void OutputPairTable(UInt32 bankWord, UInt32 table[kPairs]);
// Output packet channel of phones source pair s (1-16; 0 gives 0): disabled banks take no channels.
UInt32 PhonesPosition(UInt32 source, UInt32 bankWord);
// Level of each pair index: the main volume when the pair's bus has the main-volume bit, else 128.
void MainVolumeLevels(const VardexState& s, const UInt32 table[kPairs], UInt32 levels[kPairs]);
// Meter fader gains of the inputs of one bus (0x8000 unity; a stereo pair's balance applied).
void FaderGains(const VardexState& s, UInt32 bus, UInt32 inputs, UInt32 gains[kInputs]);

// What the parser reports beside the state it changes.
class MixerStreamClient
{
public:
    virtual void SetBusMeter(UInt32 bus, UInt32 value) = 0;
    virtual void SetInputMeter(UInt32 input, UInt32 value) = 0;
    // A volume, pan or switch of an input or bus changed.
    virtual void FaderGainsChanged() = 0;
    // A bus's main-volume bit or the main volume changed.
    virtual void MainVolumeChanged() = 0;
    virtual void SetPhonesMode(UInt8 mode) = 0;

protected:
    ~MixerStreamClient() = default;
};

// The mixer byte stream: command bytes, each but command 0 followed by one value byte, in blocks
// split anywhere. A command whose value has not arrived waits for it across blocks, so every
// split of a stream gives the same state. Bus numbers above 15 and inputs from 32 on change
// nothing; the counters stop one past the last bus and input.
class MixerStream
{
public:
    // Command codes.
    enum : UInt8
    {
        kNop = 0,
        kSelectBus = 1,
        kInputVolume = 2,
        kInputPan = 3,
        kInputSwitches = 4,
        kBusVolume = 5,
        kBusAssign = 6,
        kMainVolume = 7,
        kPhonesMode = 8,
        kInputWidth = 23,
        kInputBalance = 24,
        kStereoPairing = 25,
        kBusMeter = 30,
        kInputMeter = 31,
    };
    static constexpr UInt32 kNoCommand = 0x100;

    // Applies every complete command of the bytes to state.
    void Parse(const UInt8* bytes, UInt32 length, VardexState& state, MixerStreamClient& client);
    // Takes every byte of the queue.
    void Parse(DataQueue& queue, VardexState& state, MixerStreamClient& client);
    void Reset();

    UInt32 CurrentBus() const { return fBus; }
    UInt32 CurrentInput() const { return fInput; }
    // The command waiting for its value byte, or kNoCommand.
    UInt32 PendingCommand() const { return fPending; }

private:
    void Apply(UInt8 command, UInt8 value, VardexState& state, MixerStreamClient& client);
    void NextInput() { fInput += fInput < kInputs; }
    void NextBus() { fBus += fBus < kBuses; }

    UInt32 fBus = 0;
    UInt32 fInput = 0;
    UInt32 fPending = kNoCommand;
};
} // namespace zel
