/*
 * Connects a CoreAudio device's IO cycle to a host's audio callbacks and keeps the gains of the
 * passthrough mixer. StartCallbacks allocates the interleaved 32-bit buffers and starts the
 * device, StartAudio sets the host time from which data flows, and Process handles one cycle,
 * exchanging buffers with the host and metering them. StopCallbacks stops the device and frees the
 * buffers once no cycle is inside Process. One lock guards the callback state; methods holding it
 * call others that take it again, so the mutex must be re-entrant. Process releases it before
 * calling the host.
 */
#include "Audio.h"

#include "ErrorHelper.h"
#include "OrvoDevice.h"
#include "UI/Thread.h"
#include "setup/Zel4AudioAPI.h"

#include "CoreAudio/HostTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace AvidPlugIn
{
namespace
{
constexpr uint32_t kAudioMeterWords = 16;
constexpr uint32_t kAudioMixerMaxChannels = 16;

// The audio lock for one scope.
class AudioLockScope
{
public:
    explicit AudioLockScope(Zorbine::Mutex& lock) : fLock(lock) { fLock.Lock("AvidPlugIn::Audio"); }
    ~AudioLockScope() { fLock.Unlock(); }
    AudioLockScope(const AudioLockScope&) = delete;
    AudioLockScope& operator=(const AudioLockScope&) = delete;

private:
    Zorbine::Mutex& fLock;
};

std::unique_ptr<uint32_t[]> AudioZeroedWords(size_t count)
{
    // The trailing () zeroes the words. A count of 0 still allocates one word, so that null can
    // only mean a failed allocation.
    return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[count == 0 ? 1 : count]());
}

bool AudioValidMixerCount(uint32_t n)
{
    return n <= kAudioMixerMaxChannels && n % 4 == 0;
}

// The stream order of a direction: two streams of swapped banks are taken the other way round.
uint32_t AudioStreamAt(uint32_t i, uint32_t count, bool reversed)
{
    // Two reversed streams map 0 to 1 and 1 to 0; with any other count the order stays as it is.
    return reversed && count == 2 ? 1 - i : i;
}
} // namespace

// Calls StopCallbacks from outside the IO cycle.
class Audio::StopThread : public Zorbine::Thread::RunHandler
{
public:
    explicit StopThread(Audio* audio)
        : fAudio(audio),
          fThread(std::make_unique<Zorbine::Thread>(this, Zorbine::Thread::kThreadPriorityDefault))
    {
    }
    // Waits until the body has run and the thread ended.
    ~StopThread() override { fThread.reset(); }
    // InCallback() has to be false on this thread, so that StopCallbacks takes its blocking path.
    void DoStuff() override { fAudio->StopCallbacks(); }

private:
    // Declared before fThread and so initialised first: the body may begin as soon as the thread
    // exists.
    Audio* fAudio;
    std::unique_ptr<Zorbine::Thread> fThread;
};

// A negative sample time becomes 0, since a negative double has no defined conversion to uint64_t.
// The last flag constant combines the sample time and host time bits, so the stamp is valid only
// when both are set.
Audio::TimeStamp::TimeStamp(const AudioTimeStamp& stamp)
    : sampleTime(stamp.mSampleTime > 0 ? static_cast<uint64_t>(stamp.mSampleTime) : 0),
      hostTime(stamp.mHostTime),
      rateScalar((stamp.mFlags & kAudioTimeStampRateScalarValid) ? stamp.mRateScalar : 1.0),
      valid((stamp.mFlags & kAudioTimeStampSampleHostTimeValid) == kAudioTimeStampSampleHostTimeValid)
{
}

Audio::Audio(OrvoDevice* device) : fDevice(device) {}

Audio::~Audio()
{
    // A stop thread uses this object, so it has to end before the members are destroyed.
    EndStopThread();
}

void Audio::EndStopThread()
{
    // Moved out under the lock but destroyed after its release: the destructor waits for
    // StopCallbacks, which needs the same lock, and holding it here would deadlock.
    std::unique_ptr<StopThread> thread;
    {
        AudioLockScope lock(fLock);
        thread = std::move(fStopThread);
    }
    thread.reset();
}

uint64_t Audio::Now()
{
    return AudioGetCurrentHostTime();
}

void Audio::StartAudioEngine() {}

ACFRESULT Audio::GetNumInputs(uint32_t& count)
{
    uint32_t driver = 0;
    const ACFRESULT result = GetNumDriverInputs(driver);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    count = static_cast<uint32_t>(fDevice->LimitNumAudioInputs(driver));
    return ACF_OK;
}

ACFRESULT Audio::GetNumOutputs(uint32_t& count)
{
    uint32_t driver = 0;
    const ACFRESULT result = GetNumDriverOutputs(driver);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    count = static_cast<uint32_t>(fDevice->LimitNumAudioOutputs(driver));
    return ACF_OK;
}

UString Audio::GetAudioDeviceName()
{
    return UString();
}

void Audio::SetCallbacks(HWSDK::IAudio_Callbacks* callbacks)
{
    AudioLockScope lock(fLock);
    fCallbacks = callbacks;
}

void Audio::EnablePlayback(uint32_t channels)
{
    // The flag is read by the next cycle, but the buffers keep the channel count they were
    // allocated with, so a new count applies from the next StartCallbacks.
    AudioLockScope lock(fLock);
    fPlaybackEnabled = channels != 0;
    fPlaybackChannels = channels;
}

void Audio::EnableCapture(uint32_t channels)
{
    AudioLockScope lock(fLock);
    // The flag also selects the clock: Process takes the input time stamp when capture is enabled
    // and the output one otherwise.
    fCaptureEnabled = channels != 0;
    fCaptureChannels = channels;
}

bool Audio::ApplyBankSettings()
{
    return fDevice->ApplyAudioBankSettings(fBankEnableAPI.get());
}

void Audio::SetBankEnableAPI(Zel4AudioAPI* api)
{
    // Takes ownership of api and releases the object held before.
    fBankEnableAPI.reset(api);
}

// ---- callbacks

ACFRESULT Audio::StartCallbacks(bool force)
{
    // A stop thread left from an earlier stop ends before anything starts again; it takes the
    // lock itself, so it is waited for outside it.
    EndStopThread();
    AudioLockScope lock(fLock);
    if (fCallbacksRunning)
        return ACF_OK;
    uint32_t frames = 0;
    ACFRESULT result = GetBufferSize(frames);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    double rate = 0;
    result = GetSampleRate(rate);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    fBufferFrames = frames;
    fSampleRate = rate;

    // Stays 0 until both allocations have succeeded, which makes Process skip playback.
    fPlaybackBufferChannels = 0;
    if (fPlaybackEnabled)
    {
        fPlaybackBuffer = AudioZeroedWords(size_t(frames) * fPlaybackChannels);
        fPlaybackMeters = AudioZeroedWords(fPlaybackChannels);
        if (!fPlaybackBuffer || !fPlaybackMeters)
        {
            fPlaybackBuffer.reset();
            fPlaybackMeters.reset();
            return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
        }
        fPlaybackBufferChannels = fPlaybackChannels;
    }
    fCaptureBufferChannels = 0;
    // A forced start allocates capture buffers for the device's inputs even when the host has not
    // enabled capture. Process then gathers and meters the inputs but does not hand them to the
    // host.
    if (fCaptureEnabled || force)
    {
        if (!fCaptureEnabled)
        {
            uint32_t inputs = 0;
            result = GetNumInputs(inputs);
            if (ACFFAILED(result))
                return ORVO_LOG_ERR(result, "result");
            fCaptureChannels = inputs;
        }
        fCaptureBuffer = AudioZeroedWords(size_t(frames) * fCaptureChannels);
        fCaptureMeters = AudioZeroedWords(fCaptureChannels);
        if (!fCaptureBuffer || !fCaptureMeters)
        {
            fPlaybackBuffer.reset();
            fPlaybackMeters.reset();
            fCaptureBuffer.reset();
            fCaptureMeters.reset();
            return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
        }
        fCaptureBufferChannels = fCaptureChannels;
        fCaptureBuffersPresent = true;
    }
    fInputsSwapped = fDevice->AreAudioBanksSwapped(true);
    fOutputsSwapped = fDevice->AreAudioBanksSwapped(false);
    // A stamp from an earlier run must not fix the start sample of this one.
    fLastTimeStamp.valid = false;
    // The lock is still held, so a cycle that begins during the hook waits in Process until this
    // method returns.
    result = StartCallbacksHook();
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    fCallbacksRunning = true;
    return ACF_OK;
}

ACFRESULT Audio::StopCallbacks()
{
    // The calling cycle is itself counted in fCyclesInside, so the wait further down would never
    // end if it ran here.
    if (InCallback())
    {
        // The device cannot be stopped from its own IO cycle: a thread of its own does it.
        if (fStopPending.exchange(true))
            return ACF_OK;
        // Receives the previous stop thread so that it is destroyed after the lock is released;
        // its destructor waits for a body that needs the lock.
        std::unique_ptr<StopThread> earlier;
        try
        {
            auto thread = std::make_unique<StopThread>(this);
            AudioLockScope lock(fLock);
            earlier = std::move(fStopThread);
            fStopThread = std::move(thread);
        }
        catch (...)
        {
            // Cleared so that cycles resume and a later stop can try again.
            fStopPending = false;
            return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
        }
        earlier.reset();
        return ACF_OK;
    }
    bool wasRunning = false;
    {
        // Reading and clearing the flag in one locked step lets only one of several concurrent
        // callers reach the hook.
        AudioLockScope lock(fLock);
        wasRunning = fCallbacksRunning;
        fCallbacksRunning = false;
    }
    // Outside the lock: the cycle being waited for may itself be waiting for the lock.
    ACFRESULT result = ACF_OK;
    if (wasRunning)
        result = StopCallbacksHook();
    // A cycle the device began before it stopped (the one that asked for this stop among them)
    // still holds the buffers: they go when it has left.
    while (fCyclesInside.load() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    AudioLockScope lock(fLock);
    fCaptureBuffersPresent = false;
    fPlaybackBuffer.reset();
    fCaptureBuffer.reset();
    fPlaybackMeters.reset();
    fCaptureMeters.reset();
    fPlaybackBufferChannels = fCaptureBufferChannels = 0;
    // Until this point the flag makes Process return early; it is cleared only after the buffers
    // are gone.
    fStopPending = false;
    return result;
}

ACFRESULT Audio::StartAudio(uint64_t hostTime)
{
    // The lock is not kept across StartCallbacks, which may wait for a stop thread that needs it.
    bool running = false;
    {
        AudioLockScope lock(fLock);
        running = fCallbacksRunning;
    }
    if (!running)
        if (const ACFRESULT result = StartCallbacks(true); ACFFAILED(result))
            ORVO_LOG_ERR(result, "result");
    AudioLockScope lock(fLock);
    fAudioStarted = true;
    if (hostTime)
    {
        // Holds cycles back until TakeTimeStamp finds this time within or before the current
        // buffer.
        fStartHostTime = hostTime;
        fAligned = false;
    }
    else
    {
        // A host time of 0 means start now: already aligned, the next cycle runs from frame 0.
        fStartHostTime = Now();
        fAligned = true;
    }
    fStartSampleKnown = false;
    return ACF_OK;
}

ACFRESULT Audio::StopAudio()
{
    // The device keeps cycling. With fAligned and fAudioStarted both false, TakeTimeStamp returns
    // false and Process ends before it reaches the host.
    AudioLockScope lock(fLock);
    fAudioStarted = false;
    fStartSampleKnown = false;
    fAligned = false;
    return ACF_OK;
}

bool Audio::GetStartSample(uint64_t& sample)
{
    // Computed once from a valid stamp and then kept, so that later stamps do not move the start.
    // TakeTimeStamp calls this with the lock held. While the result is false, sample has no
    // meaning.
    if (!fStartSampleKnown && fAudioStarted && fLastTimeStamp.valid)
    {
        fStartSample = ConvertHostTimeToSampleTime(fStartHostTime);
        fStartSampleKnown = true;
    }
    sample = fStartSample;
    return fStartSampleKnown;
}

uint64_t Audio::ConvertHostTimeToSampleTime(uint64_t hostTime)
{
    AudioLockScope lock(fLock);
    // Signed: a host time before the stamp lies before its sample time.
    const int64_t ns = static_cast<int64_t>(hostTime - fLastTimeStamp.hostTime);
    // At 48000 Hz and rate 1.0, a difference of 10,010,000 gives 480.48, truncated to 480, so a
    // stamp at sample 96000 yields 96480. The same difference before the stamp yields 95520.
    const double samples =
        std::trunc(static_cast<double>(ns) * 1e-9 * fSampleRate) * fLastTimeStamp.rateScalar;
    const double sample = static_cast<double>(fLastTimeStamp.sampleTime) + std::trunc(samples);
    return sample > 0 ? static_cast<uint64_t>(sample) : 0;
}

bool Audio::TakeTimeStamp(const TimeStamp& stamp, uint32_t& offset)
{
    AudioLockScope lock(fLock);
    // Stored even if this cycle is then turned away, because GetStartSample needs a valid stamp to
    // work from.
    fLastTimeStamp = stamp;
    offset = 0;
    if (fAligned)
        return true;
    uint64_t start = 0;
    if (!GetStartSample(start))
        return false;
    // Signed, so a start already past gives a negative s and offset 0. With 512 frames, a stamp at
    // 10000 and start 10200, s is 200: the cycle begins at frame 200 and handles 312 frames. Start
    // 10512 gives 512, which belongs to the next cycle. Once aligned, later cycles use offset 0.
    const int64_t s = static_cast<int64_t>(start - stamp.sampleTime);
    if (s >= static_cast<int64_t>(fBufferFrames))
        return false;
    fAligned = true;
    offset = static_cast<uint32_t>(std::max<int64_t>(s, 0));
    return true;
}

uint64_t Audio::GetPosition()
{
    AudioLockScope lock(fLock);
    if (!fStartSampleKnown)
        return 0;
    // Once the start sample is known the position is at least 1, even ahead of the start, so 0
    // keeps meaning that it is not known.
    const int64_t position = static_cast<int64_t>(ConvertHostTimeToSampleTime(Now()) - fStartSample);
    return static_cast<uint64_t>(std::max<int64_t>(position, 1));
}

void Audio::GetMeters(uint32_t* inputMeters, uint32_t* outputMeters)
{
    AudioLockScope lock(fLock);
    // A null destination is skipped, and without a meter buffer its 16 words are zeroed. Otherwise
    // words past the channel count are left alone.
    const auto copy = [](uint32_t* to, const std::unique_ptr<uint32_t[]>& from, uint32_t channels)
    {
        if (!to)
            return;
        if (!from)
        {
            std::fill(to, to + kAudioMeterWords, 0u);
            return;
        }
        // The host's arrays hold 16 words; a forced capture may have more channels.
        std::copy(from.get(), from.get() + std::min(channels, kAudioMeterWords), to);
    };
    copy(inputMeters, fCaptureMeters, fCaptureBufferChannels);
    copy(outputMeters, fPlaybackMeters, fPlaybackBufferChannels);
}

// ---- the IO cycle

void Audio::MoveToStreams(const uint32_t* from, uint32_t frames, uint32_t channels, AudioBufferList* to,
                          uint32_t offset, bool reversed)
{
    // Deals the host's interleaved channels out to the streams in turn: six channels over two
    // streams of four become 0-3 and 4-5. When reversed, the second stream gets 0-3.
    uint32_t remaining = channels, hostChannel = 0;
    for (uint32_t i = 0; i < to->mNumberBuffers && remaining > 0; ++i)
    {
        AudioBuffer& stream = to->mBuffers[AudioStreamAt(i, to->mNumberBuffers, reversed)];
        const uint32_t streamChannels = stream.mNumberChannels;
        if (streamChannels == 0)
            continue;
        const uint32_t take = std::min(remaining, streamChannels);
        // At four bytes per sample, 4096 bytes of 8 channels are 128 frames. A stream without data
        // has 0 frames: nothing is written, yet its channels still count as used.
        const uint32_t streamFrames = stream.mData ? stream.mDataByteSize / (4 * streamChannels) : 0;
        auto* words = static_cast<uint32_t*>(stream.mData);
        // The offset shifts the stream side alone; the host's data starts at frame 0. Frames past
        // the stream's end are dropped.
        for (uint32_t f = 0; f < frames && offset + f < streamFrames; ++f)
            for (uint32_t c = 0; c < take && hostChannel + c < channels; ++c)
                words[size_t(offset + f) * streamChannels + c] = from[size_t(f) * channels + hostChannel + c];
        hostChannel += streamChannels;
        remaining -= take;
    }
}

void Audio::GatherFromStreams(const AudioBufferList* from, uint32_t offset, uint32_t frames, uint32_t* to,
                              uint32_t channels, bool reversed)
{
    // Mirrors MoveToStreams: the offset now applies to the source, and samples that no stream
    // supplies leave the buffer unchanged.
    uint32_t remaining = channels, hostChannel = 0;
    for (uint32_t i = 0; i < from->mNumberBuffers && remaining > 0; ++i)
    {
        const AudioBuffer& stream = from->mBuffers[AudioStreamAt(i, from->mNumberBuffers, reversed)];
        const uint32_t streamChannels = stream.mNumberChannels;
        if (streamChannels == 0)
            continue;
        const uint32_t take = std::min(remaining, streamChannels);
        const uint32_t streamFrames = stream.mData ? stream.mDataByteSize / (4 * streamChannels) : 0;
        const auto* words = static_cast<const uint32_t*>(stream.mData);
        for (uint32_t f = 0; f < frames && offset + f < streamFrames; ++f)
            for (uint32_t c = 0; c < take && hostChannel + c < channels; ++c)
                to[size_t(f) * channels + hostChannel + c] = words[size_t(offset + f) * streamChannels + c];
        hostChannel += streamChannels;
        remaining -= take;
    }
}

void Audio::Process(const AudioBufferList* input, const AudioTimeStamp* inputTime, AudioBufferList* output,
                    const AudioTimeStamp* outputTime)
{
    struct CycleScope
    {
        // Counted before fStopPending is read and before buffer pointers are taken, so that
        // StopCallbacks waits for a cycle that has passed either point. The destructor covers the
        // early returns.
        explicit CycleScope(std::atomic<int>& n) : count(n) { ++count; }
        ~CycleScope() { --count; }
        std::atomic<int>& count;
    } inside(fCyclesInside);
    if (fStopPending)
        return;
    // What this cycle works with, taken with its time stamp. The buffers stay while the device calls
    // the cycle: they are freed only after it stopped doing so.
    bool playback = false, capture = false, captureBuffers = false, inputsSwapped = false,
         outputsSwapped = false;
    uint32_t offset = 0, frames = 0, playChannels = 0, captureChannels = 0;
    uint32_t *playBuffer = nullptr, *captureBuffer = nullptr, *playMeters = nullptr, *captureMeters = nullptr;
    HWSDK::IAudio_Callbacks* callbacks = nullptr;
    {
        AudioLockScope lock(fLock);
        const AudioTimeStamp* time = fCaptureEnabled ? inputTime : outputTime;
        if (!time || !TakeTimeStamp(TimeStamp(*time), offset))
            return;
        frames = fBufferFrames > offset ? fBufferFrames - offset : 0;
        playback = fPlaybackEnabled;
        capture = fCaptureEnabled;
        captureBuffers = fCaptureBuffersPresent;
        playChannels = fPlaybackBufferChannels;
        captureChannels = fCaptureBufferChannels;
        playBuffer = fPlaybackBuffer.get();
        playMeters = fPlaybackMeters.get();
        captureBuffer = fCaptureBuffer.get();
        captureMeters = fCaptureMeters.get();
        inputsSwapped = fInputsSwapped;
        outputsSwapped = fOutputsSwapped;
        callbacks = fCallbacks;
    }
    // From here on the lock is free, so the host can call back into this object from its
    // callbacks, even to stop it.
    if (!callbacks)
        return;

    if (playback && playBuffer && playChannels)
    {
        uint32_t provided = 0;
        const ACFRESULT result = callbacks->ProcessAudio(playBuffer, frames, &provided, nullptr, 0);
        if (ACFFAILED(result))
            ORVO_LOG_ERR(result, "result");
        // The host may have asked for the stop during the call; the output is then left unwritten.
        if (fStopPending)
            return;
        if (ACFSUCCEEDED(result))
        {
            // The host cannot give more than it was asked for.
            provided = std::min(provided, frames);
            if (output)
                MoveToStreams(playBuffer, provided, playChannels, output, offset, outputsSwapped);
            callbacks->MeterAudio(playBuffer, provided, playChannels, playMeters);
        }
    }

    if ((capture || captureBuffers) && captureBuffer && captureChannels)
    {
        if (input)
            GatherFromStreams(input, offset, frames, captureBuffer, captureChannels, inputsSwapped);
        callbacks->MeterAudio(captureBuffer, frames, captureChannels, captureMeters);
        if (capture)
        {
            uint32_t none = 0;
            const ACFRESULT result = callbacks->ProcessAudio(nullptr, 0, &none, captureBuffer, frames);
            if (ACFFAILED(result))
                ORVO_LOG_ERR(result, "result");
        }
    }
}

// ---- passthrough

ACFRESULT Audio::SetPassthroughMixerGains(const HWSDK::PassthroughGains& gains, uint32_t inputs,
                                          uint32_t outputs)
{
    if (!AudioValidMixerCount(inputs) || !AudioValidMixerCount(outputs))
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    // The ranges exclude k1 and j1, and an empty range counts as silent.
    const auto silent = [&](uint32_t k0, uint32_t k1, uint32_t j0, uint32_t j1)
    {
        for (uint32_t k = k0; k < k1; ++k)
            for (uint32_t j = j0; j < j1; ++j)
                if (gains[k][j] != 0.0f)
                    return false;
        return true;
    };
    // Drops trailing banks of four that carry no gain. Of 16 inputs and 8 outputs with gains only
    // on inputs 0-3 and outputs 0-1, a 4 x 4 matrix remains; if every gain is zero, both counts
    // end at 0.
    while (inputs > 3 && silent(inputs - 4, inputs, 0, outputs))
        inputs -= 4;
    while (outputs > 3 && silent(0, inputs, outputs - 4, outputs))
        outputs -= 4;

    const bool swappedIn = fDevice->AreAudioBanksSwapped(true);
    const bool swappedOut = fDevice->AreAudioBanksSwapped(false);
    // The swap state is compared as well, because the matrix sent depends on it even when the
    // gains are equal.
    bool same = inputs == fMixerInputs && outputs == fMixerOutputs && swappedIn == fMixerSwapped[0] &&
                swappedOut == fMixerSwapped[1];
    for (uint32_t k = 0; same && k < inputs; ++k)
        for (uint32_t j = 0; same && j < outputs; ++j)
            same = fMixerGains[j * inputs + k] == gains[k][j];
    if (same)
        return ACF_OK;
    fMixerInputs = inputs;
    fMixerOutputs = outputs;
    std::fill(std::begin(fMixerGains), std::end(fMixerGains), 0.0f);
    // Stored as one row of inputs values per output, while the caller's array is indexed by input
    // first.
    for (uint32_t k = 0; k < inputs; ++k)
        for (uint32_t j = 0; j < outputs; ++j)
            fMixerGains[j * inputs + k] = gains[k][j];
    return SendMixerSettings();
}

ACFRESULT Audio::SendMixerSettings()
{
    fMixerSwapped[0] = fDevice->AreAudioBanksSwapped(true);
    fMixerSwapped[1] = fDevice->AreAudioBanksSwapped(false);
    if ((!fMixerSwapped[0] && !fMixerSwapped[1]) || fMixerOutputs == 0)
        return SetMixerGainsHook(fMixerGains, fMixerInputs, fMixerOutputs);
    // Swapped banks: the whole 16 x 16 matrix in the hardware's bank order.
    float matrix[256] = {};
    // XOR with 8 exchanges channels 0-7 and 8-15: with swapped inputs, input 2 goes to column 10
    // and input 9 to column 1. Channels can therefore land anywhere in 16, which is why the full
    // matrix is sent.
    const uint32_t sIn = fMixerSwapped[0] ? 8 : 0, sOut = fMixerSwapped[1] ? 8 : 0;
    for (uint32_t k = 0; k < fMixerInputs; ++k)
        for (uint32_t j = 0; j < fMixerOutputs; ++j)
            matrix[(j ^ sOut) * kAudioMixerMaxChannels + (k ^ sIn)] = fMixerGains[j * fMixerInputs + k];
    return SetMixerGainsHook(matrix, kAudioMixerMaxChannels, kAudioMixerMaxChannels);
}

ACFRESULT Audio::RefreshMixerSettings()
{
    // Calls the hook without a matrix first, then sends the stored gains again, without the
    // unchanged check that SetPassthroughMixerGains makes.
    const ACFRESULT result = SetMixerGainsHook(nullptr, 0, 0);
    if (ACFFAILED(result))
        return result;
    return SendMixerSettings();
}

void Audio::GetPassthroughMixerGains(HWSDK::PassthroughGains& gains, uint32_t& inputs, uint32_t& outputs)
{
    // The counts come in as the caller's limits and go out as the size copied, which may be
    // smaller than what was set because silent banks were dropped. The row stride below stays
    // fMixerInputs, even when inputs is less.
    inputs = std::min(inputs, fMixerInputs);
    outputs = std::min(outputs, fMixerOutputs);
    for (uint32_t k = 0; k < inputs; ++k)
        for (uint32_t j = 0; j < outputs; ++j)
            gains[k][j] = fMixerGains[j * fMixerInputs + k];
}
} // namespace AvidPlugIn
