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

        public :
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
    bool NeedsIsocTurnedOn() override { return false; }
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
    UInt32 HardwareVersionForTest() const { return fHardwareVersion; }
};

// Registers TestModelBox under every model class name of box types 1 to 15 that the driver does
// not supply itself, for the life of the object.
class TestModelNames
{
public:
    TestModelNames();
    ~TestModelNames();

private:
    std::vector<std::unique_ptr<OSMetaClass>> fAliases;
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
