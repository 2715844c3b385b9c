#pragma once
// The card's audio as the host gets it: an IO callback on the card's sound-system device moves
// samples between the device's streams and the host's interleaved buffers through the host's audio
// callbacks, starts delivering at a host time (the buffer that holds it, from the exact sample),
// reports position and meters, and keeps the passthrough gain matrix that goes to the card's
// mixer tool.
//
// Threads: host calls and configuration changes take the audio lock; the IO cycle runs on the sound
// system's thread and takes the lock only to store the cycle's time stamp. Buffers are made when
// callbacks start and freed only outside the IO cycle, after the device stopped calling it. A stop
// asked for from inside the cycle is carried out by a thread of its own.
#include "AvidIO/HWSDK.h"
#include "CoreAudio/CoreAudioTypes.h"
#include "UI/Mutex.h"
#include "UString/UString.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Zel4AudioAPI;

namespace AvidPlugIn
{
class OrvoDevice;

class Audio
{
public:
    // A sound-system time stamp as the audio keeps it.
    struct TimeStamp
    {
        TimeStamp() = default;
        explicit TimeStamp(const AudioTimeStamp& stamp);
        uint64_t sampleTime = 0;
        uint64_t hostTime = 0; // ns
        double rateScalar = 1.0;
        bool valid = false;
    };

    // The sound system's audio of the device's card.
    static Audio* Create(OrvoDevice* device);

    virtual ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // The device's audio is usable (its sound-system device found); bank settings applied.
    virtual bool Init() = 0;
    virtual void StartAudioEngine();
    // The driver's channel counts limited by the device's.
    virtual ACFRESULT GetNumInputs(uint32_t& count);
    virtual ACFRESULT GetNumOutputs(uint32_t& count);
    virtual ACFRESULT GetBufferSize(uint32_t& frames) = 0;
    virtual ACFRESULT GetSampleRate(double& rate) = 0;
    virtual ACFRESULT SetSampleRate(double rate) = 0;
    virtual ACFRESULT SetPassthroughLatency(bool on) = 0;
    // The sound-system device's name; empty here.
    virtual UString GetAudioDeviceName();
    // The calling thread runs the IO cycle.
    virtual bool InCallback() = 0;
    virtual ACFRESULT GetNumDriverInputs(uint32_t& count) = 0;
    virtual ACFRESULT GetNumDriverOutputs(uint32_t& count) = 0;
    // Lock held: the device starts calling the IO cycle.
    virtual ACFRESULT StartCallbacksHook() = 0;
    // Lock not held: the device stops calling the IO cycle; returns once it no longer does.
    virtual ACFRESULT StopCallbacksHook() = 0;
    // The device's mixer gets an inputs x outputs matrix (gain of input k to output j at k + j x inputs).
    virtual ACFRESULT SetMixerGainsHook(const float* gains, uint32_t inputs, uint32_t outputs) = 0;

    // The host's callbacks (not referenced).
    void SetCallbacks(HWSDK::IAudio_Callbacks* callbacks);
    void EnablePlayback(uint32_t channels);
    void EnableCapture(uint32_t channels);
    bool ApplyBankSettings();
    // Takes ownership.
    void SetBankEnableAPI(Zel4AudioAPI* api);
    Zel4AudioAPI* GetBankEnableAPI() const { return fBankEnableAPI.get(); }

    // Makes the buffers and has the device call the IO cycle. Capture buffers are made when capture
    // is enabled or `force` (a capture stream gives the time stamps).
    ACFRESULT StartCallbacks(bool force);
    // From inside the IO cycle: carried out shortly after by the stop thread.
    ACFRESULT StopCallbacks();
    // Delivery begins with the buffer that holds `hostTime` (ns); 0: with the next buffer.
    ACFRESULT StartAudio(uint64_t hostTime);
    ACFRESULT StopAudio();
    // Samples since the start sample (at least 1); 0 while the start sample is unknown.
    uint64_t GetPosition();
    // 16 words each: the channels' meters (at most 16), or 16 zeros before callbacks run.
    void GetMeters(uint32_t* inputMeters, uint32_t* outputMeters);

    // The host's passthrough matrix: trimmed of silent blocks of four, sent when it changed.
    ACFRESULT SetPassthroughMixerGains(const HWSDK::PassthroughGains& gains, uint32_t inputs,
                                       uint32_t outputs);
    void GetPassthroughMixerGains(HWSDK::PassthroughGains& gains, uint32_t& inputs, uint32_t& outputs);
    // After an audio configuration change: an empty matrix, then the stored one again.
    ACFRESULT RefreshMixerSettings();

    // Lock held by the caller or not: the sample time of host time `h` by the last time stamp.
    uint64_t ConvertHostTimeToSampleTime(uint64_t hostTime);

    // One IO cycle (the IO callback's work): the buffer lists of the device's input and output
    // streams with their time stamps.
    void Process(const AudioBufferList* input, const AudioTimeStamp* inputTime, AudioBufferList* output,
                 const AudioTimeStamp* outputTime);

protected:
    explicit Audio(OrvoDevice* device);
    // Waits for a stop thread (a stop asked for from the IO cycle) to end; lock not held. A
    // kind's destructor calls it first, as the thread calls the kind's hooks.
    void EndStopThread();
    // Host time now (ns).
    virtual uint64_t Now();
    // Stores the cycle's stamp; true when data flows in this cycle from frame `offset` on.
    bool TakeTimeStamp(const TimeStamp& stamp, uint32_t& offset);
    // Lock held: the start sample, when known.
    bool GetStartSample(uint64_t& sample);
    // The callbacks' channel counts and swapped banks as the buffers were made for them.
    uint32_t CaptureChannels() const { return fCaptureChannels; }
    uint32_t PlaybackChannels() const { return fPlaybackChannels; }
    bool InputsSwapped() const { return fInputsSwapped; }
    bool OutputsSwapped() const { return fOutputsSwapped; }

    OrvoDevice* fDevice; // not owned
    Zorbine::Mutex fLock;

private:
    class StopThread;
    ACFRESULT SendMixerSettings();
    void MoveToStreams(const uint32_t* from, uint32_t frames, uint32_t channels, AudioBufferList* to,
                       uint32_t offset, bool reversed);
    void GatherFromStreams(const AudioBufferList* from, uint32_t offset, uint32_t frames, uint32_t* to,
                           uint32_t channels, bool reversed);

    HWSDK::IAudio_Callbacks* fCallbacks = nullptr; // not referenced
    bool fPlaybackEnabled = false, fCaptureEnabled = false;
    uint32_t fPlaybackChannels = 0, fCaptureChannels = 0;
    bool fCaptureBuffersPresent = false;
    bool fCallbacksRunning = false;
    double fSampleRate = 0;
    uint32_t fBufferFrames = 0;
    // Made when callbacks start, for the channel counts of that moment.
    std::unique_ptr<uint32_t[]> fPlaybackBuffer, fCaptureBuffer, fPlaybackMeters, fCaptureMeters;
    uint32_t fPlaybackBufferChannels = 0, fCaptureBufferChannels = 0;
    bool fInputsSwapped = false, fOutputsSwapped = false;
    bool fAudioStarted = false;
    std::atomic<bool> fStopPending{false};
    std::atomic<int> fCyclesInside{0}; // IO cycles running Process now
    std::unique_ptr<StopThread> fStopThread;
    TimeStamp fLastTimeStamp;
    uint64_t fStartHostTime = 0, fStartSample = 0;
    bool fStartSampleKnown = false, fAligned = false;
    // Passthrough matrix: gain of input k to output j at j x inputs + k.
    uint32_t fMixerInputs = 0, fMixerOutputs = 0;
    float fMixerGains[256] = {};
    bool fMixerSwapped[2] = {false, false}; // 0 inputs, 1 outputs
    std::unique_ptr<Zel4AudioAPI> fBankEnableAPI;
};
} // namespace AvidPlugIn
