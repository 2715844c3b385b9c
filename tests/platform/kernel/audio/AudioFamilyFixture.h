// A tiny audio device and engine for the family's tests, on the virtual clock.
//
// The engine runs 48 kHz with a 480-frame buffer (10 ms): one 2-channel output stream and one
// 2-channel input stream of 32-bit floats. Its "hardware" is two float rings; a timer on the
// family's work loop takes a time stamp at every buffer boundary. Every hook it and its streams
// see is written to a log.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "audio/IOAudioDevice.h"
#include "audio/IOAudioEngine.h"
#include "audio/IOAudioEngineUserClient.h"
#include "audio/IOAudioStream.h"
#include "clock/MachineClock.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "support/TestHelpers.h"

namespace audiotest
{
constexpr uint64_t kStart = 1'000'000'000; // 1 s of uptime
using testsupport::kMs;
constexpr UInt32 kRate = 48000;
constexpr UInt32 kFrames = 480;
constexpr UInt32 kChannels = 2;

class Log
{
public:
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(fLock);
        fEntries.push_back(s);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(fLock);
        std::vector<std::string> out;
        out.swap(fEntries);
        return out;
    }

private:
    std::mutex fLock;
    std::vector<std::string> fEntries;
};

inline IOAudioStreamFormat FloatFormat(UInt32 channels)
{
    return IOAudioStreamFormat{channels,
                               kIOAudioStreamSampleFormatLinearPCM,
                               kIOAudioStreamNumericRepresentationIEEE754Float,
                               32,
                               32,
                               kIOAudioStreamAlignmentHighByte,
                               kIOAudioStreamByteOrderBigEndian,
                               1,
                               0};
}

class TinyDevice : public IOAudioDevice
{
    OSDeclareDefaultStructors(TinyDevice)

public:
    Log* fLog;
    bool initHardware(IOService* provider) override;
    void audioEngineStarting() override;
    void audioEngineStopped() override;
    IOReturn performPowerStateChange(IOAudioDevicePowerState oldState, IOAudioDevicePowerState newState,
                                     UInt32* us) override;
};

class TinyStream : public IOAudioStream
{
    OSDeclareDefaultStructors(TinyStream)

public:
    Log* fLog;
    bool fInStore; // inside the stream's own mix (the first client of a range)
    IOReturn mixOutputSamples(const void* src, void* mix, UInt32 first, UInt32 n,
                              const IOAudioStreamFormat* f, IOAudioStream* s) override;
    IOReturn clipOutputSamples(UInt32 first, UInt32 n) override;
    IOReturn readInputSamples(IOAudioClientBuffer* buffer, UInt32 first) override;
};

// Records the notifications the family sends to a client.
class RecordingUserClient : public IOAudioEngineUserClient
{
    OSDeclareDefaultStructors(RecordingUserClient)

public:
    Log* fLog;
    void sendFormatChangeNotification(IOAudioStream* stream) override;
};

class TinyEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(TinyEngine)

public:
    Log* fLog;
    IOReturn fStartResult; // what performAudioEngineStart answers
    TinyStream* fOut;      // not retained: children of the engine
    TinyStream* fIn;
    float fOutHw[kFrames * kChannels];
    float fInHw[kFrames * kChannels];

    bool initHardware(IOService* provider) override;
    IOReturn performAudioEngineStart() override;
    IOReturn performAudioEngineStop() override;
    UInt32 getCurrentSampleFrame() override;
    IOReturn mixOutputSamples(const void* src, void* mix, UInt32 first, UInt32 n,
                              const IOAudioStreamFormat* f, IOAudioStream* s) override;
    IOReturn clipOutputSamples(const void* mix, void* hw, UInt32 first, UInt32 n,
                               const IOAudioStreamFormat* f, IOAudioStream* s) override;
    IOReturn convertInputSamples(const void* hw, void* dest, UInt32 first, UInt32 n,
                                 const IOAudioStreamFormat* f, IOAudioStream* s) override;
    IOReturn performFormatChange(IOAudioStream* s, const IOAudioStreamFormat* f,
                                 const IOAudioSampleRate* r) override;
    IOReturn pauseAudioEngine() override;
    IOReturn resumeAudioEngine() override;
    void setSampleRate(const IOAudioSampleRate* rate) override;
    IOReturn createUserClient(task_t task, void* securityID, UInt32 type, IOAudioEngineUserClient** client,
                              OSDictionary* properties) override;
    // A started client of the engine (through the family's newUserClient).
    RecordingUserClient* NewClient();

protected:
    void free() override;

private:
    IOTimerEventSource* fTimer;
    AbsoluteTime fNextBoundary;
    static void Boundary(OSObject* owner, IOTimerEventSource* sender);
};

// Virtual clock, a published device and its engine.
class AudioFamilyTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    Log fLog;
    TinyDevice* fDevice = nullptr;
    TinyEngine* fEngine = nullptr;
};
} // namespace audiotest
