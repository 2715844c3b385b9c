// Pieces of the audio tests: the card's audio with the sound-system device replaced by the test's
// (its buffer size, rate, channel counts, clock and IO cycles), the host's audio callbacks recording
// what they are asked, and stream buffers of a device's direction.
#pragma once

#include "Audio.h"
#include "AvidTestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace avidtest
{
class ScriptedAudio : public AvidPlugIn::Audio
{
public:
    explicit ScriptedAudio(AvidPlugIn::OrvoDevice* device) : Audio(device) {}
    ~ScriptedAudio() override
    {
        EndStopThread();
        StopCallbacks();
    }

    bool Init() override { return initResult; }
    void StartAudioEngine() override { ++engineStarts; }
    ACFRESULT GetBufferSize(uint32_t& frames) override
    {
        frames = bufferFrames;
        return ACF_OK;
    }
    ACFRESULT GetSampleRate(double& rate) override
    {
        rate = sampleRate;
        return ACF_OK;
    }
    ACFRESULT SetSampleRate(double rate) override
    {
        rateSet = rate;
        return ACF_OK;
    }
    ACFRESULT SetPassthroughLatency(bool on) override
    {
        latency = on;
        return ACF_OK;
    }
    UString GetAudioDeviceName() override { return UString(deviceName, UString::kUTF8Encoding); }
    bool InCallback() override { return ioThread.load() == std::this_thread::get_id(); }
    ACFRESULT GetNumDriverInputs(uint32_t& count) override
    {
        count = driverInputs;
        return ACF_OK;
    }
    ACFRESULT GetNumDriverOutputs(uint32_t& count) override
    {
        count = driverOutputs;
        return ACF_OK;
    }
    ACFRESULT StartCallbacksHook() override
    {
        ++hookStarts;
        return ACF_OK;
    }
    // As the sound system does, returns once no cycle runs any more (or fails at the deadline).
    ACFRESULT StopCallbacksHook() override
    {
        ++hookStops;
        inStopHook = true;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
        while (ioThread.load() != std::thread::id())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return ACF_E_FAIL;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ACF_OK;
    }
    ACFRESULT SetMixerGainsHook(const float* gains, uint32_t inputs, uint32_t outputs) override
    {
        std::lock_guard<std::mutex> g(mixerLock);
        mixerBlocks.push_back(
            {inputs, outputs,
             gains ? std::vector<float>(gains, gains + inputs * outputs) : std::vector<float>()});
        return ACF_OK;
    }

    // One IO cycle as the device's thread runs it.
    void Cycle(const AudioBufferList* input, const AudioTimeStamp* inputTime, AudioBufferList* output,
               const AudioTimeStamp* outputTime)
    {
        ioThread.store(std::this_thread::get_id());
        Process(input, inputTime, output, outputTime);
        ioThread.store(std::thread::id());
    }

    struct MixerBlock
    {
        uint32_t inputs, outputs;
        std::vector<float> gains;
    };
    std::vector<MixerBlock> MixerBlocks()
    {
        std::lock_guard<std::mutex> g(mixerLock);
        return mixerBlocks;
    }

    std::atomic<uint64_t> clock{1'000'000'000};
    bool initResult = true;
    uint32_t bufferFrames = 8;
    double sampleRate = 48000;
    double rateSet = 0;
    bool latency = false;
    uint32_t driverInputs = 16, driverOutputs = 16;
    const char* deviceName = "Lumac";
    std::atomic<int> engineStarts{0}, hookStarts{0}, hookStops{0};
    std::atomic<bool> inStopHook{false};
    std::atomic<std::thread::id> ioThread{};

protected:
    uint64_t Now() override { return clock.load(); }

private:
    std::mutex mixerLock;
    std::vector<MixerBlock> mixerBlocks;
};

// The host's audio callbacks: playback frames filled with word (channel + 1) << 16 | frame, as
// many as `provide` says (at most what was asked unless `overclaim`), what was recorded kept, and
// the meters set to the channel number + 1.
class RecordingAudioCallbacks : public HWSDK::IAudio_Callbacks, public acfhost::RefCounted
{
public:
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
        if (!out)
            return ACF_E_POINTER;
        *out = nullptr;
        if (iid != IID_IACFUnknown)
            return ACF_E_NOINTERFACE;
        *out = static_cast<IACFUnknown*>(this);
        AddRef();
        return ACF_OK;
    }
    ACFHOST_REFCOUNT
    ACFRESULT ProcessAudio(uint32_t* play, uint32_t playFrames, uint32_t* provided, const uint32_t* record,
                           uint32_t recordFrames) override
    {
        if (play)
        {
            playAsked.push_back(playFrames);
            for (uint32_t f = 0; f < playFrames; ++f)
                for (uint32_t c = 0; c < channels; ++c)
                    play[f * channels + c] = (c + 1) << 16 | f;
            *provided = claim ? claim : playFrames;
            if (onPlay)
                onPlay();
        }
        if (record)
        {
            recordAsked.push_back(recordFrames);
            recorded.assign(record, record + size_t(recordFrames) * recordChannels);
        }
        return ACF_OK;
    }
    ACFRESULT MeterAudio(const uint32_t*, uint32_t frames, uint32_t meterChannels, uint32_t* meters) override
    {
        meterFrames.push_back(frames);
        for (uint32_t c = 0; c < meterChannels; ++c)
            meters[c] = c + 1;
        return ACF_OK;
    }
    uint32_t channels = 2, recordChannels = 2;
    uint32_t claim = 0; // frames said to be given; 0: as many as asked
    std::function<void()> onPlay;
    std::vector<uint32_t> playAsked, recordAsked, meterFrames;
    std::vector<uint32_t> recorded;
};

// The buffers of one direction's streams: `streams` streams of `channels` channels and `frames`
// frames each, zeroed.
class StreamBuffers
{
public:
    StreamBuffers(uint32_t streams, uint32_t channels, uint32_t frames)
        : fBytes(sizeof(AudioBufferList) + streams * sizeof(AudioBuffer)), fData(streams)
    {
        list = reinterpret_cast<AudioBufferList*>(fBytes.data());
        list->mNumberBuffers = streams;
        for (uint32_t i = 0; i < streams; ++i)
        {
            fData[i].assign(size_t(channels) * frames, 0);
            list->mBuffers[i] = {channels, static_cast<UInt32>(fData[i].size() * 4), fData[i].data()};
        }
    }
    uint32_t Word(uint32_t stream, uint32_t frame, uint32_t channel) const
    {
        return fData[stream][size_t(frame) * list->mBuffers[stream].mNumberChannels + channel];
    }
    void SetWord(uint32_t stream, uint32_t frame, uint32_t channel, uint32_t value)
    {
        fData[stream][size_t(frame) * list->mBuffers[stream].mNumberChannels + channel] = value;
    }
    AudioBufferList* list;

private:
    std::vector<std::byte> fBytes;
    std::vector<std::vector<uint32_t>> fData;
};

// A sound-system time stamp with valid sample and host times.
inline AudioTimeStamp StampAt(double sample, uint64_t host)
{
    AudioTimeStamp t{};
    t.mSampleTime = sample;
    t.mHostTime = host;
    t.mFlags = kAudioTimeStampSampleHostTimeValid;
    return t;
}
} // namespace avidtest
