/*
 * Implements a small audio device whose hooks write what the audio family asks of them into one
 * shared log, mostly before passing the call on to the base class. Starting the engine takes a
 * first time stamp and arms a timer, which then stamps each buffer boundary and rearms itself.
 * Output is mixed and then clipped into one float ring, and input is copied out of another. The
 * fixture sets the virtual clock before it builds anything and hands each object its log before
 * the family can call it. Teardown undoes this in the opposite direction.
 */
#include "AudioFamilyFixture.h"

#include <algorithm>
#include <string>

#include "libkern/OSContainers.h"
#include "workloop/MachTime.h"

namespace audiotest
{
OSDefineMetaClassAndStructors(TinyDevice, IOAudioDevice)
OSDefineMetaClassAndStructors(TinyStream, IOAudioStream)
OSDefineMetaClassAndStructors(TinyEngine, IOAudioEngine)
OSDefineMetaClassAndStructors(RecordingUserClient, IOAudioEngineUserClient)

namespace
{
// Both numbers are in frames: a clip of 48 frames from frame 96 is logged as "clip 96+48".
std::string Range(const char* what, UInt32 first, UInt32 n)
{
    return std::string(what) + " " + std::to_string(first) + "+" + std::to_string(n);
}
} // namespace

// ---- device

bool TinyDevice::initHardware(IOService*)
{
    setDeviceName("Tiny");
    fLog->Add("device initHardware");
    return true;
}

void TinyDevice::audioEngineStarting()
{
    // Logged before the base call here and after it in audioEngineStopped, so the two entries
    // enclose whatever the base class causes to be logged.
    fLog->Add("device starting");
    IOAudioDevice::audioEngineStarting();
}

void TinyDevice::audioEngineStopped()
{
    IOAudioDevice::audioEngineStopped();
    fLog->Add("device stopped");
}

IOReturn TinyDevice::performPowerStateChange(IOAudioDevicePowerState oldState,
                                             IOAudioDevicePowerState newState, UInt32*)
{
    fLog->Add("power " + std::to_string(oldState) + "->" + std::to_string(newState));
    return kIOReturnSuccess;
}

// ---- streams

IOReturn TinyStream::mixOutputSamples(const void* src, void* mix, UInt32 first, UInt32 n,
                                      const IOAudioStreamFormat* f, IOAudioStream* s)
{
    fLog->Add(Range("store", first, n));
    // The base class mixes through the engine's mixOutputSamples. The flag is up just for that
    // call, so the engine can tell it from a direct one and leave out a second entry.
    fInStore = true;
    IOReturn r = IOAudioStream::mixOutputSamples(src, mix, first, n, f, s);
    fInStore = false;
    return r;
}

IOReturn TinyStream::clipOutputSamples(UInt32 first, UInt32 n)
{
    fLog->Add(Range("clip", first, n));
    return IOAudioStream::clipOutputSamples(first, n);
}

IOReturn TinyStream::readInputSamples(IOAudioClientBuffer* buffer, UInt32 first)
{
    // A null buffer is logged as 0 frames and still passed on.
    fLog->Add(Range("read", first, buffer ? buffer->numSampleFrames : 0));
    return IOAudioStream::readInputSamples(buffer, first);
}

// ---- engine

bool TinyEngine::initHardware(IOService* provider)
{
    if (!IOAudioEngine::initHardware(provider))
        return false;
    fLog->Add("engine initHardware");
    // A ramp gives each sample its own value, so a test can tell which frame and channel it
    // received. Frame 10, channel 1 is index 21 and holds 0.0021.
    for (UInt32 i = 0; i < kFrames * kChannels; ++i)
        fInHw[i] = static_cast<float>(i) / 10000.0f;
    const IOAudioSampleRate r441{44100, 0}, r48{kRate, 0};
    for (auto dir : {kIOAudioStreamDirectionOutput, kIOAudioStreamDirectionInput})
    {
        auto* s = new TinyStream;
        s->fLog = fLog;
        if (!s->initWithAudioEngine(this, dir, 1, dir == kIOAudioStreamDirectionOutput ? "Out" : "In"))
        {
            s->release();
            return false;
        }
        const IOAudioStreamFormat f2 = FloatFormat(kChannels);
        s->addAvailableFormat(&f2, &r441, &r441);
        s->addAvailableFormat(&f2, &r48, &r48);
        s->setFormat(&f2, false);
        addAudioStream(s);
        (dir == kIOAudioStreamDirectionOutput ? fOut : fIn) = s;
        // Gives up the creation reference. The stream now lives as the engine's child, and fOut
        // and fIn merely point to it.
        s->release();
    }
    // Named through the base class so that the override below is bypassed and no "setSampleRate"
    // entry is written.
    IOAudioEngine::setSampleRate(&r48);
    setNumSampleFramesPerBuffer(kFrames);
    // 48 frames are 1 ms at 48 kHz.
    setSampleOffset(48);
    fTimer = IOTimerEventSource::timerEventSource(this, Boundary);
    return fTimer && getWorkLoop()->addEventSource(fTimer) == kIOReturnSuccess;
}

void TinyEngine::free()
{
    if (fTimer)
    {
        // The timer is cancelled and taken off its work loop before its release, so that it cannot
        // fire into an engine being freed. It may have no work loop if adding it failed.
        fTimer->cancelTimeout();
        if (IOWorkLoop* wl = fTimer->getWorkLoop())
            wl->removeEventSource(fTimer);
        OSSafeReleaseNULL(fTimer);
    }
    IOAudioEngine::free();
}

IOReturn TinyEngine::performAudioEngineStart()
{
    fLog->Add("performStart");
    // The attempt is logged before the chosen failure is returned; in that case no stamp is taken
    // and the timer stays unarmed.
    if (fStartResult != kIOReturnSuccess)
        return fStartResult;
    AbsoluteTime now = mach_absolute_time();
    // The stamp marks the start of the first pass through the buffer, so it does not count as a
    // loop. The first boundary is 480 / 48000 s = 10 ms later.
    takeTimeStamp(false, &now);
    fNextBoundary = now + 10 * kMs;
    fTimer->wakeAtTime(fNextBoundary);
    return kIOReturnSuccess;
}

IOReturn TinyEngine::performAudioEngineStop()
{
    fLog->Add("performStop");
    fTimer->cancelTimeout();
    return kIOReturnSuccess;
}

void TinyEngine::Boundary(OSObject* owner, IOTimerEventSource* sender)
{
    auto* self = OSDynamicCast(TinyEngine, owner);
    // Stamps the planned time, not the time of the call, and plans the next from it, so a late
    // timer adds no drift. An engine started at 1.000 s is stamped at 1.010, 1.020 and so on.
    AbsoluteTime t = self->fNextBoundary;
    self->takeTimeStamp(true, &t);
    self->fNextBoundary += 10 * kMs;
    sender->wakeAtTime(self->fNextBoundary);
}

UInt32 TinyEngine::getCurrentSampleFrame()
{
    UInt32 loop = 0;
    AbsoluteTime stamp = 0;
    if (!getLoopCountAndTimeStamp(&loop, &stamp))
        return 0;
    const AbsoluteTime now = mach_absolute_time();
    // The position follows from the time since the last stamp: 3 ms gives 3,000,000 * 48000 / 10^9
    // = frame 144. The remainder keeps it inside the ring when a boundary is overdue, so 12 ms
    // gives 576 % 480 = 96.
    return static_cast<UInt32>(((now - stamp) * kRate / 1'000'000'000ull) % kFrames);
}

IOReturn TinyEngine::mixOutputSamples(const void* src, void* mix, UInt32 first, UInt32 n,
                                      const IOAudioStreamFormat* f, IOAudioStream* s)
{
    // The stream's store ends here too: only the family's direct calls are logged.
    auto* ts = OSDynamicCast(TinyStream, s);
    if (!ts || !ts->fInStore)
        fLog->Add(Range("add", first, n));
    return IOAudioEngine::mixOutputSamples(src, mix, first, n, f, s);
}

IOReturn TinyEngine::clipOutputSamples(const void* mix, void*, UInt32 first, UInt32 n,
                                       const IOAudioStreamFormat* f, IOAudioStream*)
{
    const auto* m = static_cast<const float*>(mix);
    // Frames become interleaved sample indices: frames 96 to 143 of two channels are samples 192
    // to 287. Mix and ring share the index, and the sum of several clients is limited to the range
    // -1 to 1. The range must end within kFrames.
    for (UInt32 i = first * f->fNumChannels; i < (first + n) * f->fNumChannels; ++i)
        fOutHw[i] = std::clamp(m[i], -1.0f, 1.0f);
    return kIOReturnSuccess;
}

IOReturn TinyEngine::convertInputSamples(const void*, void* dest, UInt32 first, UInt32 n,
                                         const IOAudioStreamFormat* f, IOAudioStream*)
{
    // The source is offset by first, but dest is filled from its beginning.
    std::copy(fInHw + first * f->fNumChannels, fInHw + (first + n) * f->fNumChannels,
              static_cast<float*>(dest));
    return kIOReturnSuccess;
}

IOReturn TinyEngine::performFormatChange(IOAudioStream* s, const IOAudioStreamFormat* f,
                                         const IOAudioSampleRate* r)
{
    // Besides the arguments, the entry records the engine's state at the time of the call, for
    // example "performFormatChange out ch2 rate 48000 in-change paused". A null rate, meaning that
    // none was given, reads "none".
    fLog->Add(std::string("performFormatChange ") + (s == fOut ? "out" : "in") + " ch" +
              std::to_string(f->fNumChannels) + " rate " + (r ? std::to_string(r->whole) : "none") +
              (getConfigurationChangeInProgress() ? " in-change" : "") +
              (getState() == kIOAudioEnginePaused ? " paused" : ""));
    return kIOReturnSuccess;
}

IOReturn TinyEngine::pauseAudioEngine()
{
    fLog->Add("pause");
    return IOAudioEngine::pauseAudioEngine();
}

IOReturn TinyEngine::resumeAudioEngine()
{
    fLog->Add("resume");
    return IOAudioEngine::resumeAudioEngine();
}

void TinyEngine::setSampleRate(const IOAudioSampleRate* rate)
{
    fLog->Add("setSampleRate " + std::to_string(rate ? rate->whole : 0));
    IOAudioEngine::setSampleRate(rate);
}

IOReturn TinyEngine::createUserClient(task_t task, void* securityID, UInt32 type,
                                      IOAudioEngineUserClient** client, OSDictionary* properties)
{
    auto* uc = new RecordingUserClient;
    uc->fLog = fLog;
    if (!uc->initWithAudioEngine(this, task, securityID, type, properties))
    {
        uc->release();
        return kIOReturnNoMemory;
    }
    *client = uc;
    // The caller receives the client together with its creation reference.
    return kIOReturnSuccess;
}

RecordingUserClient* TinyEngine::NewClient()
{
    IOUserClient* handler = nullptr;
    // Goes through the family's entry point, not straight to createUserClient, so the client is
    // set up the way a real one would be.
    if (newUserClient(kernel_task, nullptr, 0, nullptr, &handler) != kIOReturnSuccess)
        return nullptr;
    return OSDynamicCast(RecordingUserClient, handler);
}

void RecordingUserClient::sendFormatChangeNotification(IOAudioStream* stream)
{
    // The stream is identified by the description it was created with, "Out" or "In". No stream,
    // or one without a description, is logged as "none".
    auto* name =
        stream ? OSDynamicCast(OSString, stream->getProperty(kIOAudioStreamDescriptionKey)) : nullptr;
    fLog->Add(std::string("format notification ") + (name ? name->getCStringNoCopy() : "none"));
    IOAudioEngineUserClient::sendFormatChangeNotification(stream); // no port: sends nothing
}

// ---- fixture

void AudioFamilyTest::SetUp()
{
    MachineClock::UseVirtualClock(kStart);
    fDevice = new TinyDevice;
    fDevice->fLog = &fLog;
    ASSERT_TRUE(fDevice->init(nullptr));
    ASSERT_TRUE(fDevice->attach(IOService::getResourceService()));
    ASSERT_TRUE(fDevice->start(IOService::getResourceService()));
    fEngine = new TinyEngine;
    fEngine->fLog = &fLog;
    ASSERT_TRUE(fEngine->init(nullptr));
    ASSERT_EQ(fDevice->activateAudioEngine(fEngine), kIOReturnSuccess);
    // Drops the entries made during setup, so a test sees just what it causes itself.
    fLog.Take();
}

void AudioFamilyTest::TearDown()
{
    // Runs even if an assertion ended SetUp early, so either pointer may still be null.
    if (fDevice)
    {
        fDevice->stop(IOService::getResourceService());
        fDevice->terminate();
        fDevice->release();
    }
    OSSafeRelease(fEngine);
    // Pending work is allowed to finish before the real clock returns.
    MachineClock::WaitUntilQuiet();
    MachineClock::UseRealClock();
}
} // namespace audiotest
