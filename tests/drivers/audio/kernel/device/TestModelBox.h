// A minimal box model for tests: it answers the model operations with fixed, visible values and
// can stand in under the class names of the factory table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"

class TestModelBox : public com_orvo_driver_FWA_Box
{
    OSDeclareDefaultStructors(TestModelBox)

public:
    // Configuration word bits of the test model.
    static constexpr UInt32 kBase = 0x00010000;
    static constexpr UInt32 kMutedBit = 0x00000100;
    static constexpr UInt32 kStreamingBit = 0x00000001;

    const char* GetBaseDeviceName() override { return "Orvo Test"; }
    void ReadHardwareVersion() override {}
    bool CheckStatus(UInt8 status) override { return status & fRestartMask; }
    UInt32 BuildConfigWord() override
    {
        return kBase | (fMuted ? kMutedBit : 0) | (fStreamingOn ? kStreamingBit : 0) | fExtraConfig;
    }
    bool CheckAndClearOverflow(FixedPoint64) override { return false; }
    bool NeedsIsocTurnedOn() override { return sNeedsIsoc; }
    void SetMuteType(bool muted) override { fMuteTypes.push_back(muted); }
    void CheckPLLSlavedToWord() override { fWordPLLChecks++; }
    void CheckPLLSlavedToAES() override { fAESPLLChecks++; }
    void SendBlockReadAddress(bool force) override { fBlockReadSends.push_back(force); }
    void SetSMUXCapable(bool capable) { fSMUXCompatCapable = capable; }
    bool Gestalt(UInt32 selector) override
    {
        return (selector == 3 && fMidi) || com_orvo_driver_FWA_Box::Gestalt(selector);
    }
    bool CheckBusSpeed() const override { return !sSlowBus && com_orvo_driver_FWA_Box::CheckBusSpeed(); }
    // A stand-in MIDI input thread: counts starts and ends, fails when told to.
    bool StartMidiInputThread(com_orvo_driver_FWA_MUC* client) override
    {
        fThreadClients.push_back(client);
        if (fThreadFails)
            return false;
        fMidiInputThread = reinterpret_cast<MidiInputThread*>(&fThreadToken);
        return true;
    }
    void EndMidiInputThread() override
    {
        fThreadEnds++;
        fMidiInputThread = nullptr;
    }
    UInt32 GetOutputLatency() override { return 41; }
    UInt32 GetInputLatency() override { return 29; }
    bool InitHook() override;
    void FinishInitHook() override { fFinishHookRan = true; }
    void HandleWorkEvent(UInt32 bits) override { fWork.push_back(bits); }
    void GotFirmwareVersionHook(UInt8 major, UInt8 minor) override
    {
        fMajor = major;
        fMinor = minor;
    }
    UInt32 GetNumInputs() override { return fInputs ? fInputs : com_orvo_driver_FWA_Box::GetNumInputs(); }
    UInt32 GetNumOutputs() override { return fOutputs ? fOutputs : com_orvo_driver_FWA_Box::GetNumOutputs(); }
    void SetFramesPerBuffer(UInt32 frames) { fEngineFramesPerBuffer = frames; }

    UInt32 fExtraConfig = 0;
    UInt8 fRestartMask = 0x02; // status bits that ask for a restart
    UInt32 fInputs = 0, fOutputs = 0;
    bool fFinishHookRan = false;
    UInt8 fMajor = 0, fMinor = 0;
    std::vector<UInt32> fWork;
    std::vector<bool> fMuteTypes;
    int fWordPLLChecks = 0, fAESPLLChecks = 0;
    std::vector<bool> fBlockReadSends;
    bool fMidi = false, fThreadFails = false;
    int fThreadToken = 0, fThreadEnds = 0;
    std::vector<com_orvo_driver_FWA_MUC*> fThreadClients;
    static bool sSlowBus;   // boxes made while set see a bus too slow for audio
    static bool sNeedsIsoc; // while set, every box keeps asking for the stream to be turned on
    // Boxes made while set wait for the interface's settings (the device asks for them every 5 s);
    // otherwise a test box has its settings from the start.
    static bool sWithoutInitialState;
    UInt32 HardwareVersionForTest() const { return fHardwareVersion; }
};

// Registers TestModelBox under every model class name of box types 3 to 15 (in place of the
// driver's own DSP models) and under the names of types 1 and 2 the driver does not supply, for
// the rest of the test program (each name is registered once).
class TestModelNames
{
public:
    TestModelNames();
};

// A device that records what the box tells it.
class RecordingDevice : public com_orvo_driver_FWA_Device
{
public:
    void SetWorkLoop(IOWorkLoop* loop) { fDeviceWorkLoop = loop; }
    void Pedal(bool pressed) override { fLog.push_back(pressed ? "pedal down" : "pedal up"); }
    void MIDIReceived(const UInt8* bytes, UInt32 length) override;
    void RequestRestart() override { fLog.push_back("restart"); }
    void GetBoxVersions() override { fLog.push_back("versions"); }

    std::vector<std::string> fLog;
};
