#pragma once
// The card's audio through the sound system: the card's device is the first whose name holds the
// card's short name; an IO procedure on it runs the audio's IO cycle.
#include "Audio.h"

#include "CoreAudio/AudioHardware.h"

#include <atomic>
#include <thread>
#include <vector>

namespace AvidPlugIn
{
class MacAudio : public Audio
{
public:
    explicit MacAudio(OrvoDevice* device);
    ~MacAudio() override;

    // ^Audio
    bool Init() override;
    void StartAudioEngine() override;
    ACFRESULT GetBufferSize(uint32_t& frames) override;
    ACFRESULT GetSampleRate(double& rate) override;
    ACFRESULT SetSampleRate(double rate) override;
    ACFRESULT SetPassthroughLatency(bool on) override;
    UString GetAudioDeviceName() override;
    bool InCallback() override;
    ACFRESULT GetNumDriverInputs(uint32_t& count) override;
    ACFRESULT GetNumDriverOutputs(uint32_t& count) override;
    ACFRESULT StartCallbacksHook() override;
    ACFRESULT StopCallbacksHook() override;
    ACFRESULT SetMixerGainsHook(const float* gains, uint32_t inputs, uint32_t outputs) override;

    AudioDeviceID GetDeviceID() const { return fDeviceID; }

private:
    static OSStatus IOProc(AudioDeviceID device, const AudioTimeStamp* now, const AudioBufferList* input,
                           const AudioTimeStamp* inputTime, AudioBufferList* output,
                           const AudioTimeStamp* outputTime, void* client);
    // The channel counts of the streams of one direction.
    ACFRESULT ReadStreamChannels(bool input, std::vector<uint32_t>& channels);
    ACFRESULT CountChannels(bool input, uint32_t& count);
    // The IO procedure uses the streams of a direction that the first `channels` channels reach.
    ACFRESULT SetStreamUsage(bool input, uint32_t channels);

    bool fValid = false;
    bool fEngineStarted = false;
    UString fDeviceName;
    AudioDeviceID fDeviceID = kAudioDeviceUnknown;
    AudioDeviceIOProcID fProcID = nullptr;
    std::atomic<std::thread::id> fIOThread{}; // while the IO procedure runs
};
} // namespace AvidPlugIn
