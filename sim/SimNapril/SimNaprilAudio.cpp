#include "SimNapril/SimNaprilAudio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "SimNapril/SimNapril.h"
#include "SimNapril/SimNaprilMixer.h"
#include "audio/IOAudioDevice.h"
#include "audio/IOAudioEngine.h"
#include "audio/IOAudioStream.h"
#include "libkern/OSContainers.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

namespace
{
constexpr UInt32 kPeriodFrames = 512;
constexpr UInt32 kPeriods = 8;
constexpr UInt32 kRingFrames = kPeriodFrames * kPeriods;
constexpr UInt32 kInputs = 4;
constexpr UInt32 kOutputs = 8;
static_assert(kInputs == SimNapril::Mixer::kRecorded && kOutputs == SimNapril::Mixer::kOutputs);
constexpr uint64_t kSecond = 1'000'000'000;

IOAudioStreamFormat FloatFormat(UInt32 channels)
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

class com_orvo_driver_NaprilAudio_AudioDevice : public IOAudioDevice
{
    OSDeclareDefaultStructors(com_orvo_driver_NaprilAudio_AudioDevice)

public:
    bool initHardware(IOService* provider) override
    {
        if (!IOAudioDevice::initHardware(provider))
            return false;
        setDeviceName(fName.c_str());
        setManufacturerName("Orvo");
        setDeviceTransportType(kIOAudioDeviceTransportTypeUSB);
        return true;
    }
    std::string fName;
};

class com_orvo_driver_NaprilAudio_AudioEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(com_orvo_driver_NaprilAudio_AudioEngine)

public:
    std::string fUniqueID;
    std::atomic<SimLoopMode> fMode{SimLoopMode::kOff};
    std::shared_ptr<SimNapril::Mixer> fMixer; // set before the engine starts

    bool initHardware(IOService* provider) override
    {
        if (!IOAudioEngine::initHardware(provider))
            return false;
        setDescription(fDescription.c_str());
        const IOAudioSampleRate rates[] = {{44100, 0}, {48000, 0}};
        const struct
        {
            IOAudioStreamDirection direction;
            UInt32 channels;
            const char* name;
        } sides[] = {{kIOAudioStreamDirectionInput, kInputs, "Input"},
                     {kIOAudioStreamDirectionOutput, kOutputs, "Output"}};
        for (const auto& side : sides)
        {
            auto* stream = new IOAudioStream;
            const IOAudioStreamFormat f = FloatFormat(side.channels);
            bool ok = stream->initWithAudioEngine(this, side.direction, 1, side.name);
            if (ok)
            {
                for (const IOAudioSampleRate& r : rates)
                    stream->addAvailableFormat(&f, &r, &r);
                stream->setFormat(&f, false);
                ok = addAudioStream(stream) == kIOReturnSuccess;
            }
            stream->release();
            if (!ok)
                return false;
        }
        IOAudioEngine::setSampleRate(&rates[0]);
        setNumSampleFramesPerBuffer(kRingFrames);
        setSampleOffset(64);
        fTimer = IOTimerEventSource::timerEventSource(this, Period);
        return fTimer && getWorkLoop()->addEventSource(fTimer) == kIOReturnSuccess;
    }
    OSString* getGlobalUniqueID() override { return OSString::withCString(fUniqueID.c_str()); }

    IOReturn performAudioEngineStart() override
    {
        for (auto& sample : fOut)
            sample.store(0.0f, std::memory_order_relaxed);
        for (auto& pass : fPass)
            pass.store(0, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lk(fDSPLock);
            std::fill(std::begin(fRecPass), std::end(fRecPass), 0);
            fProcessed = 0;
            if (fMixer)
                fMixer->Restart();
            fStart = mach_absolute_time();
        }
        fPeriod = 0;
        AbsoluteTime t = fStart;
        takeTimeStamp(false, &t);
        fTimer->wakeAtTime(FrameTime(kPeriodFrames));
        return kIOReturnSuccess;
    }
    IOReturn performAudioEngineStop() override
    {
        fTimer->cancelTimeout();
        return kIOReturnSuccess;
    }
    UInt32 getCurrentSampleFrame() override
    {
        const uint64_t now = mach_absolute_time();
        return now < fStart ? 0 : UInt32((now - fStart) * Rate() / kSecond % kRingFrames);
    }
    IOReturn clipOutputSamples(const void* mix, void*, UInt32 first, UInt32 n, const IOAudioStreamFormat* f,
                               IOAudioStream*) override
    {
        const auto* m = static_cast<const float*>(mix);
        const UInt32 channels = std::min(f->fNumChannels, kOutputs);
        // Frames at or past the head play in this pass of the ring, those before it in the next.
        uint64_t lap = 0;
        const UInt32 head = Head(lap);
        const uint64_t pass = first >= head ? lap : lap + 1;
        for (UInt32 i = first; i < first + n && i < kRingFrames; ++i)
        {
            const size_t at = Slot(pass, i);
            // The frame's pass is cleared while its samples change, so that a recorder reading it
            // meanwhile takes none of them (a frame is read whole or not at all).
            fPass[at].store(0, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
            for (UInt32 c = 0; c < channels; ++c)
                fOut[at * kOutputs + c].store(std::clamp(m[i * f->fNumChannels + c], -1.0f, 1.0f),
                                              std::memory_order_relaxed);
            fPass[at].store(pass + 1, std::memory_order_release); // 0: never played, or being played
        }
        return kIOReturnSuccess;
    }
    IOReturn convertInputSamples(const void*, void* dest, UInt32 first, UInt32 n,
                                 const IOAudioStreamFormat* f, IOAudioStream*) override
    {
        auto* d = static_cast<float*>(dest);
        const SimLoopMode mode = fMode.load();
        if (mode != SimLoopMode::kDirect && fMixer)
            return RecordMixed(d, first, n, f->fNumChannels);
        const bool loop = mode == SimLoopMode::kDirect;
        // Frames before the head were recorded in this pass of the ring, the others in the last
        // one: only what was played in that same pass comes back (what was played once does not
        // come back a ring later).
        uint64_t lap = 0;
        const UInt32 head = Head(lap);
        const bool before = first + n <= head;
        const uint64_t pass = before ? lap : lap - 1;
        for (UInt32 i = 0; i < n; ++i)
        {
            const UInt32 frame = (first + i) % kRingFrames;
            const size_t at = Slot(pass, frame);
            float* out = d + size_t(i) * f->fNumChannels;
            bool played =
                loop && (before || lap > 0) && fPass[at].load(std::memory_order_acquire) == pass + 1;
            for (UInt32 c = 0; c < f->fNumChannels; ++c)
                out[c] =
                    played && c < kOutputs ? fOut[at * kOutputs + c].load(std::memory_order_relaxed) : 0.0f;
            // A player that changed the frame while it was read: silence rather than a mixed frame.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (played && fPass[at].load(std::memory_order_relaxed) != pass + 1)
                std::fill(out, out + f->fNumChannels, 0.0f);
        }
        return kIOReturnSuccess;
    }
    IOReturn performFormatChange(IOAudioStream*, const IOAudioStreamFormat*,
                                 const IOAudioSampleRate*) override
    {
        return kIOReturnSuccess;
    }

    std::string fDescription;

protected:
    void free() override
    {
        if (fTimer)
        {
            fTimer->cancelTimeout();
            if (IOWorkLoop* wl = fTimer->getWorkLoop())
                wl->removeEventSource(fTimer);
            OSSafeReleaseNULL(fTimer);
        }
        IOAudioEngine::free();
    }

private:
    IOTimerEventSource* fTimer = nullptr;
    uint64_t fStart = 0;
    uint64_t fPeriod = 0; // periods ended since the start
    // What was played, kept for two passes of the ring: programs play up to a ring ahead of the
    // head and record up to a ring behind it. Each frame keeps the pass (from 1) it was played in.
    // Written by players, read by recorders on other threads: each frame is guarded by its pass
    // as a sequence lock (cleared while the frame is written, set again once it is whole).
    std::atomic<float> fOut[2 * kRingFrames * kOutputs] = {};
    std::atomic<uint64_t> fPass[2 * kRingFrames] = {};

    // The DSP's side, under fDSPLock: what it sent the computer, frame by frame, for two passes of
    // the ring with each frame's pass (from 1) as the played frames keep theirs; the frames it has
    // run, counted from the start.
    std::mutex fDSPLock;
    float fRec[2 * kRingFrames * kInputs] = {};
    uint64_t fRecPass[2 * kRingFrames] = {};
    uint64_t fProcessed = 0;

    static size_t Slot(uint64_t pass, UInt32 frame) { return size_t(pass % 2) * kRingFrames + frame; }

    // Runs the DSP on every frame up to the engine's head, each frame once and in order (under
    // fDSPLock). A frame the computer did not play whole is silence at the DSP's input.
    void RunDSPToHead()
    {
        uint64_t lap = 0;
        const UInt32 head = Head(lap);
        const uint64_t target = lap * kRingFrames + head;
        if (target > fProcessed + kRingFrames)
            fProcessed = target - kRingFrames; // nothing is kept from further back
        const SimLoopMode mode = fMode.load();
        fMixer->SetSampleRate(UInt32(Rate()));
        float host[kOutputs];
        for (; fProcessed < target; ++fProcessed)
        {
            const uint64_t pass = fProcessed / kRingFrames;
            const size_t at = Slot(pass, UInt32(fProcessed % kRingFrames));
            bool played = fPass[at].load(std::memory_order_acquire) == pass + 1;
            if (played)
            {
                for (UInt32 c = 0; c < kOutputs; ++c)
                    host[c] = fOut[at * kOutputs + c].load(std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_acquire);
                played = fPass[at].load(std::memory_order_relaxed) == pass + 1;
            }
            fMixer->Process(played ? host : nullptr, fRec + at * kInputs, mode);
            fRecPass[at] = pass + 1;
        }
    }

    // The record path with the DSP: the frames asked for, as the DSP sent them to the computer.
    IOReturn RecordMixed(float* d, UInt32 first, UInt32 n, UInt32 channels)
    {
        std::lock_guard<std::mutex> lk(fDSPLock);
        RunDSPToHead();
        uint64_t lap = 0;
        const UInt32 head = Head(lap);
        const bool before = first + n <= head;
        const uint64_t pass = before ? lap : lap - 1;
        for (UInt32 i = 0; i < n; ++i)
        {
            const size_t at = Slot(pass, (first + i) % kRingFrames);
            float* out = d + size_t(i) * channels;
            const bool ran = (before || lap > 0) && fRecPass[at] == pass + 1;
            for (UInt32 c = 0; c < channels; ++c)
                out[c] = ran && c < kInputs ? fRec[at * kInputs + c] : 0.0f;
        }
        return kIOReturnSuccess;
    }

    // The engine's frame in the ring now, and the passes of the ring completed.
    UInt32 Head(uint64_t& lap)
    {
        const uint64_t now = mach_absolute_time();
        const uint64_t frames = now < fStart ? 0 : (now - fStart) * Rate() / kSecond;
        lap = frames / kRingFrames;
        return UInt32(frames % kRingFrames);
    }

    uint64_t Rate()
    {
        const IOAudioSampleRate* r = getSampleRate();
        return r && r->whole ? r->whole : 44100;
    }
    // The time the engine reaches a frame counted from its start.
    AbsoluteTime FrameTime(uint64_t frame) { return fStart + frame * kSecond / Rate(); }

    // Every period; at the end of the ring a time stamp is taken.
    static void Period(OSObject* owner, IOTimerEventSource* sender)
    {
        auto* self = OSDynamicCast(com_orvo_driver_NaprilAudio_AudioEngine, owner);
        if (!self)
            return;
        self->fPeriod++;
        // The DSP runs with nothing recording too: its meters follow what it mixes.
        if (self->fMixer && self->fMode.load() != SimLoopMode::kDirect)
        {
            std::lock_guard<std::mutex> lk(self->fDSPLock);
            self->RunDSPToHead();
        }
        if (self->fPeriod % kPeriods == 0)
        {
            AbsoluteTime t = self->FrameTime(self->fPeriod * kPeriodFrames);
            self->takeTimeStamp(true, &t);
        }
        sender->wakeAtTime(self->FrameTime((self->fPeriod + 1) * kPeriodFrames));
    }
};

OSDefineMetaClassAndStructors(com_orvo_driver_NaprilAudio_AudioDevice, IOAudioDevice)
OSDefineMetaClassAndStructors(com_orvo_driver_NaprilAudio_AudioEngine, IOAudioEngine)
} // namespace

namespace SimNapril
{
std::string EngineUniqueID(uint32_t serialNumber)
{
    char text[64];
    std::snprintf(text, sizeof text, "com_orvo_driver_NaprilAudio_AudioEngine:%X", serialNumber);
    return text;
}

std::vector<std::string> InputChannelNames(const std::string& model)
{
    (void)model; // both models record the same four inputs
    return {"Mic 1", "Guitar 1", "Line 1", "Line 2"};
}

std::vector<std::string> OutputChannelNames(const std::string& model)
{
    (void)model;
    return {"Main 1", "Main 2", "Line 1", "Line 2", "Phones 1", "Phones 2", "S/PDIF 1", "S/PDIF 2"};
}

struct AudioEngine::Impl
{
    com_orvo_driver_NaprilAudio_AudioDevice* device = nullptr;
    com_orvo_driver_NaprilAudio_AudioEngine* engine = nullptr;
    std::shared_ptr<Mixer> mixer;
    bool published = false;
};

std::unique_ptr<AudioEngine> AudioEngine::Publish(Unit& unit)
{
    std::unique_ptr<AudioEngine> out(new AudioEngine);
    out->fImpl = std::make_unique<Impl>();
    Impl& impl = *out->fImpl;
    const Profile& p = unit.GetProfile();
    IOService* root = IOService::getResourceService();
    impl.device = new com_orvo_driver_NaprilAudio_AudioDevice;
    impl.device->fName = p.deviceKind == 21 ? "Orvo Napril II" : "Orvo Napril";
    if (!impl.device->init(nullptr) || !impl.device->attach(root))
        return nullptr;
    if (!impl.device->start(root))
    {
        impl.device->detach(root);
        return nullptr;
    }
    impl.published = true;
    impl.engine = new com_orvo_driver_NaprilAudio_AudioEngine;
    impl.engine->fUniqueID = EngineUniqueID(p.serialNumber);
    impl.engine->fDescription = impl.device->fName;
    impl.mixer = std::make_shared<Mixer>(p.deviceKind);
    impl.engine->fMixer = impl.mixer;
    unit.AttachMixer(impl.mixer);
    if (!impl.engine->init(nullptr))
        return nullptr;
    // Read by the sound system when it lists the engine: its plug-in, and the names it answers.
    impl.engine->setProperty("IOAudioEngineCoreAudioPlugIn", kPlugInBundle);
    OSDictionary* names = OSDictionary::withCapacity(2);
    for (const bool input : {true, false})
    {
        OSArray* side = OSArray::withCapacity(input ? kInputs : kOutputs);
        for (const std::string& name : input ? InputChannelNames(p.name) : OutputChannelNames(p.name))
        {
            OSString* text = OSString::withCString(name.c_str());
            side->setObject(text);
            text->release();
        }
        OSString* key = OSString::withCString(input ? "Input" : "Output");
        names->setObject(key, side);
        key->release();
        side->release();
    }
    impl.engine->setProperty(kChannelNamesKey, names);
    names->release();
    if (impl.device->activateAudioEngine(impl.engine) != kIOReturnSuccess)
        return nullptr;
    return out;
}

AudioEngine::~AudioEngine()
{
    if (!fImpl)
        return;
    Terminate();
    OSSafeReleaseNULL(fImpl->engine);
    OSSafeReleaseNULL(fImpl->device);
}

void AudioEngine::Terminate()
{
    if (!fImpl || !fImpl->published)
        return;
    fImpl->published = false;
    fImpl->device->stop(IOService::getResourceService());
    fImpl->device->terminate();
}

void AudioEngine::SetLoopMode(SimLoopMode mode)
{
    if (fImpl && fImpl->engine)
        fImpl->engine->fMode = mode;
}

bool AudioEngine::SetGenerator(uint32_t input, const SimMixerGenerator& generator)
{
    return fImpl && fImpl->mixer && fImpl->mixer->SetGenerator(input, generator);
}

Mixer* AudioEngine::DSP()
{
    return fImpl ? fImpl->mixer.get() : nullptr;
}
} // namespace SimNapril
