// A device and a box around the real engine, on the virtual clock.
//
// The device streams for the engine: when started it takes a time stamp at every buffer
// boundary and sets the engine's interpolation base; its "hardware" is a ring of device packet
// frames that the clip path writes and the input path reads. The box lays out stream pairs as a
// test asks. Both write what they are asked to a log.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "InertModelBox.h"
#include "audio/IOAudioDevice.h"
#include "device/com_orvo_driver_FWA_Box.h"
#include "engine/CopyArgs.h"
#include "engine/EngineServices.h"
#include "engine/OutputProgram.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "support/TestHelpers.h"

class IOTimerEventSource;

namespace enginetest
{
constexpr uint64_t kStart = 1'000'000'000;
using testsupport::kMs;
constexpr UInt32 kPacketChannels = 32; // device packet width of the fake hardware
constexpr UInt32 kMaxFrames = 12288;   // 4x buffer

class Log
{
public:
    void Add(const std::string& s);
    std::vector<std::string> Take();
    size_t Count(const std::string& s);

private:
    std::mutex fLock;
    std::vector<std::string> fEntries;
};

// One stream pair as the box creates it.
struct PairSpec
{
    SInt32 index;
    UInt32 startingChannel;
    const char* name;
    UInt32 channels;
    UInt32 at2x;
    SInt32 at4x;
};

class FakeProgram : public OutputProgram
{
public:
    void OutputCallback() override {}
    OutputBuffer* GetBuffer(int) override { return nullptr; }
    void SetTime(UInt32 interSampleTime) { fInterSampleTime = interSampleTime; }
};

class FakeBox : public InertModelBox
{
    OSDeclareDefaultStructors(FakeBox)

public:
    const char* GetBaseDeviceName() override { return "Orvo Fake"; }

    // What the engine asks of its box.
    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override;
    void GetInitialSampleRate(unsigned& rate) override
    {
        if (fInitialRate)
            rate = fInitialRate;
    }
    UInt32 GetSamplesPerHardwareBufferAt1x() override
    {
        if (fDuringRateChange)
            fDuringRateChange();
        return 3072;
    }
    UInt32 GetOutputLatency() override { return 41; }
    UInt32 GetInputLatency() override { return 29; }
    UInt32 GetMIDIOutputLatency() override { return 0; }
    UInt32 GetNumInputs() override { return 18; }
    UInt32 GetNumOutputs() override { return 10; }
    bool Gestalt(UInt32 selector) override { return selector == 3 && fMidi; }
    bool SupportsVideo() override { return fVideo; }
    UInt32 GetOutputSampleDelay() override { return fVideoOutputDelay; }
    UInt32 GetInputSampleDelay() override { return fVideoInputDelay; }
    UInt32 GetVideoMode() override { return fVideoMode; }
    void InitOptionWords() override { fLog->Add("box InitOptionWords"); }
    void SetAudioStatus(bool running) override { fLog->Add(running ? "box status on" : "box status off"); }
    OutputProgram* GetOutputProgram() override { return fProgram; }
    bool StartMidiInputTimer(com_orvo_driver_FWA_MUC*) override { return true; }
    void StopMidiInputTimer(bool) override {}

    Log* fLog = nullptr;
    std::vector<PairSpec> fPairs;
    unsigned fInitialRate = 0;
    bool fMidi = false;
    bool fVideo = false; // a video interface: the streams get delay lines
    UInt32 fVideoOutputDelay = 0;
    UInt32 fVideoInputDelay = 0;
    UInt32 fVideoMode = 0; // 1 input side, 2 output side of the delay lines
    OutputProgram* fProgram = nullptr;
    std::function<void()> fDuringRateChange; // runs inside the engine's rate change
};

class FakeDevice : public IOAudioDevice, public FWAEngineDeviceServices
{
    OSDeclareDefaultStructors(FakeDevice)

public:
    bool initHardware(IOService* provider) override;

    IOReturn StartIsocAndWait() override;
    void StopIsoc() override;
    void StopAudioEngine() override;
    void RequestStartAfterResume() override { fLog->Add("device RequestStartAfterResume"); }
    IOReturn SetSampleRate(UInt32 wholeRate) override;
    void SavePrefs() override { fLog->Add("device SavePrefs"); }
    void FinishMeterGlitchKludge() override { fLog->Add("device FinishMeterGlitchKludge"); }
    int ClipOutputSamples(const CopyArgs& args) override;
    void ConvertInputSamples(CopyArgs& args) override;
    void ChaseInputPackets() override;
    // Bus time runs with the clock: 8000 cycles a second, cycle 0 at every whole second.
    bool GetCurrentBusCycleTime(FixedPoint64& cycles) override;
    static FixedPoint64 BusCycleTimeAt(uint64_t uptime);
    IOWorkLoop* GetDeviceWorkLoop() const override { return getWorkLoop(); }
    IOLock* GetDeviceLock() const override { return fLock; }

    // Value of device packet channel c in input frame f.
    static float InputSample(UInt32 frame, UInt32 channel);
    // Output frame f, device packet channel c, as the clip path left it (scaled back to floats).
    float OutputSample(UInt32 frame, UInt32 channel) const;

    Log* fLog = nullptr;
    com_orvo_driver_FWA_Engine* fEngine = nullptr; // not retained
    std::deque<IOReturn> fStartResults;            // answers of StartIsocAndWait, success when empty
    IOReturn fRateResult = kIOReturnSuccess;
    std::vector<uint64_t> fStartTimes; // clock at each StartIsocAndWait
    int fChases = 0;
    bool fChasedBeforeInput = true; // every input conversion came after a chase
    bool fStreaming = false;

protected:
    void free() override;

private:
    IOTimerEventSource* fTimer = nullptr;
    IOLock* fLock = nullptr;
    AbsoluteTime fNextBoundary = 0;
    AbsoluteTime fDuration = 0;
    int fChasesAtLastInput = -1;
    std::vector<float> fOutHw = std::vector<float>(kMaxFrames * kPacketChannels, 0.0f);
    static void Boundary(OSObject* owner, IOTimerEventSource* sender);
};

// Starts a device made by the test on the registry's resources.
::testing::AssertionResult StartOnResources(FakeDevice* device);
// Makes the engine (into engine, so that a failed one is still released), binds it to the box and
// the device and activates it; false when any step fails.
bool ActivateEngine(FakeDevice* device, FakeBox* box, com_orvo_driver_FWA_Engine*& engine);
// Stops and terminates the device, unbinds and releases the engine, releases the box and the
// device (any may be null), waits until the clock is quiet and returns to the real clock.
void TearDownEngineRig(FakeDevice* device, com_orvo_driver_FWA_Engine* engine, FakeBox* box);

// Virtual clock, a started device and (after MakeEngine) its engine.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes, binds and activates the engine; false when activation fails.
    bool MakeEngine();
    com_orvo_driver_FWA_Stream* Stream(IOAudioStreamDirection dir, UInt32 startingChannel) const;

    Log fLog;
    FakeDevice* fDevice = nullptr;
    FakeBox* fBox = nullptr;
    com_orvo_driver_FWA_Engine* fEngine = nullptr;
};

// The box layout of most tests: analog with 4x channels, optical whose 4x format is tagged, and
// a digital pair without 2x or 4x formats (given in reverse order of starting channel).
std::vector<PairSpec> MixedLayout();
} // namespace enginetest
