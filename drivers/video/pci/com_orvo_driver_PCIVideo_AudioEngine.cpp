#include "com_orvo_driver_PCIVideo_AudioEngine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DevicePersonality.h"
#include "PCIVideoAVSync.h"
#include "PCIVideoAudioSamples.h"
#include "PCIVideoGate.h"
#include "PCIVideoLevelMeters.h"
#include "Synchronizer.h"
#include "com_orvo_driver_PCIVideo_Device.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"
#include "libkern/OSString.h"
#include "libkern/version.h"
#include "workloop/IOLib.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_AudioStream, IOAudioStream)
OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_AudioEngine, IOAudioEngine)

using namespace PCIVideoAudio;

namespace
{
constexpr const char* kSourcePath = "drivers/video/PCI/MacKernel/PCIVideoAudioEngine";

bool LoadFailed(int line)
{
    IOLog("%sCouldn't load.  File %s, line %d\n", gLoadFailedPrefixString, kSourcePath, line);
    return false;
}
#define PCIVIDEO_ENGINE_LOAD_FAILED() LoadFailed(__LINE__)

UInt64 NowNs()
{
    UInt64 ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return ns;
}

AbsoluteTime ToAbsolute(UInt64 ns)
{
    AbsoluteTime t = 0;
    nanoseconds_to_absolutetime(ns, &t);
    return t;
}

// The only stream format: a stereo pair of 24-bit signed samples.
const IOAudioStreamFormat kFormat = {
    2, kIOAudioStreamSampleFormatLinearPCM, kIOAudioStreamNumericRepresentationSignedInt, 24, 24, 1, 1, 1, 0};

using Gate = PCIVideoGate;
} // namespace

// ---- stream

bool com_orvo_driver_PCIVideo_AudioStream::init(com_orvo_driver_PCIVideo_AudioEngine* engine,
                                                IOAudioStreamDirection direction, UInt32 startChannel,
                                                UInt32 pairOffset)
{
    fPairOffset = pairOffset;
    return initWithAudioEngine(engine, direction, startChannel);
}

// ---- engine

bool com_orvo_driver_PCIVideo_AudioEngine::init(com_orvo_driver_PCIVideo_Device* device, UInt32 maxPayload)
{
    fSampleOffsetBase = (maxPayload + 47) / 48;
    if (!IOAudioEngine::init(nullptr))
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    fLock = IOLockAlloc();
    if (!fLock)
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    fDevice = device;
    return true;
}

bool com_orvo_driver_PCIVideo_AudioEngine::initHardware(IOService* provider)
{
    if (!IOAudioEngine::initHardware(provider))
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    if (!fDevice || !fDevice->GetInterruptWorkLoop() || !fDevice->GetPersonality())
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    fInterruptWorkLoop = fDevice->GetInterruptWorkLoop();
    fInterruptWorkLoop->retain();

    fOutputBuffer = IOBufferMemoryDescriptor::withOptions(
        kIODirectionOut, com_orvo_driver_PCIVideo_Device::kAudioOutputBytes, 4096);
    fInputBuffer = IOBufferMemoryDescriptor::withOptions(
        kIODirectionIn, com_orvo_driver_PCIVideo_Device::kAudioInputBytes, 4096);
    if (!fOutputBuffer || !fInputBuffer)
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    fOutputBytes = static_cast<UInt8*>(fOutputBuffer->getBytesNoCopy());
    fInputBytes = static_cast<UInt8*>(fInputBuffer->getBytesNoCopy());
    memset(fOutputBytes, 0, com_orvo_driver_PCIVideo_Device::kAudioOutputBytes);
    memset(fInputBytes, 0, com_orvo_driver_PCIVideo_Device::kAudioInputBytes);

    fBoundaryTimer = IOTimerEventSource::timerEventSource(this, BoundaryTimerProc);
    if (!fBoundaryTimer || fInterruptWorkLoop->addEventSource(fBoundaryTimer) != kIOReturnSuccess)
        return PCIVIDEO_ENGINE_LOAD_FAILED();

    const IOAudioSampleRate rate = {kEngineRate, 0};
    IOAudioEngine::setSampleRate(&rate);
    setDescription(fDevice->GetPersonality()->GetDeviceName());
    setNumSampleFramesPerBuffer(kFramesPerBuffer);
    setSampleOffset(2 * fSampleOffsetBase);
    setOutputSampleLatency(2);
    setInputSampleLatency(2);

    if (!CreateStreams())
        return false;

    if (fDevice->GetPersonality()->SupportsIsochType(0))
    {
        fMeters = new LevelMeters;
        if (!fMeters->Init())
            return PCIVIDEO_ENGINE_LOAD_FAILED();
        fMeterTimer = IOTimerEventSource::timerEventSource(this, MeterTimerProc);
        if (!fMeterTimer || fInterruptWorkLoop->addEventSource(fMeterTimer) != kIOReturnSuccess)
            return PCIVIDEO_ENGINE_LOAD_FAILED();
    }
    return true;
}

bool com_orvo_driver_PCIVideo_AudioEngine::CreateStreams()
{
    DevicePersonality* personality = fDevice->GetPersonality();
    const int streams = personality->GetNumberOfStreams();
    fChannelNames = OSDictionary::withCapacity(2 * streams);
    fCategoryNames = OSDictionary::withCapacity(2 * streams);
    fNumberNames = OSDictionary::withCapacity(2 * streams);
    if (!fChannelNames || !fCategoryNames || !fNumberNames)
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    for (int i = 0; i < streams; i++)
        if (!CreateStream(personality->GetNthStreamDescription(i)))
            return PCIVIDEO_ENGINE_LOAD_FAILED();
    setProperty("IOAudioEngineChannelNames", fChannelNames);
    setProperty("IOAudioEngineChannelCategoryNames", fCategoryNames);
    setProperty("IOAudioEngineChannelNumberNames", fNumberNames);
    updateChannelNumbers();
    return true;
}

bool com_orvo_driver_PCIVideo_AudioEngine::CreateStream(const StreamDescription& description)
{
    const auto direction =
        description.direction ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
    const UInt32 startChannel = 2 * getNumStreams(direction) + 1;
    auto* stream = new com_orvo_driver_PCIVideo_AudioStream;
    if (!stream->init(this, direction, startChannel, description.offset))
    {
        stream->release();
        return false;
    }
    for (UInt32 r : kRates)
    {
        const IOAudioSampleRate rate = {r, 0};
        stream->addAvailableFormat(&kFormat, &rate, &rate);
    }
    stream->setFormat(&kFormat, false);
    stream->setStreamAvailable(true);

    char text[64];
    StreamDescriptionText(text, sizeof text, description.category, description.firstChannel);
    stream->setProperty("IOAudioStreamDescription", text);
    for (UInt32 c = 0; c < 2; c++)
    {
        char key[32];
        ChannelKey(key, sizeof key, direction == kIOAudioStreamDirectionInput, startChannel + c);
        const int number = description.firstChannel + int(c);
        ChannelNameText(text, sizeof text, description.category, number);
        OSString* s = OSString::withCString(text);
        fChannelNames->setObject(key, s);
        s->release();
        s = OSString::withCString(description.category);
        fCategoryNames->setObject(key, s);
        s->release();
        ChannelNumberText(text, sizeof text, number);
        s = OSString::withCString(text);
        fNumberNames->setObject(key, s);
        s->release();
    }
    const IOReturn r = addAudioStream(stream);
    stream->release();
    return r == kIOReturnSuccess;
}

void com_orvo_driver_PCIVideo_AudioEngine::free()
{
    if (fBoundaryTimer)
    {
        fBoundaryTimer->cancelTimeout();
        if (fInterruptWorkLoop)
            fInterruptWorkLoop->removeEventSource(fBoundaryTimer);
    }
    OSSafeReleaseNULL(fBoundaryTimer);
    if (fMeterTimer)
    {
        fMeterTimer->cancelTimeout();
        if (fInterruptWorkLoop)
            fInterruptWorkLoop->removeEventSource(fMeterTimer);
    }
    OSSafeReleaseNULL(fMeterTimer);
    delete fMeters;
    fMeters = nullptr;
    OSSafeReleaseNULL(fInterruptWorkLoop);
    OSSafeReleaseNULL(fOutputBuffer);
    OSSafeReleaseNULL(fInputBuffer);
    fOutputBytes = fInputBytes = nullptr;
    if (fLock)
        IOLockFree(fLock);
    fLock = nullptr;
    OSSafeReleaseNULL(fChannelNames);
    OSSafeReleaseNULL(fCategoryNames);
    OSSafeReleaseNULL(fNumberNames);
    OSSafeReleaseNULL(fSyncPattern);
    IOAudioEngine::free();
}

OSString* com_orvo_driver_PCIVideo_AudioEngine::getLocalUniqueID()
{
    if (!fDevice || !fDevice->GetPersonality())
        return IOAudioEngine::getLocalUniqueID();
    if (version_major < 11)
        return OSString::withCString(fDevice->GetPersonality()->GetDeviceName());
    char text[16];
    UniqueIDText(text, sizeof text, fDevice->GetUniqueID());
    return OSString::withCString(text);
}

IOReturn com_orvo_driver_PCIVideo_AudioEngine::setProperties(OSObject* properties)
{
    auto* dict = OSDynamicCast(OSDictionary, properties);
    if (!dict)
        return kIOReturnBadArgument;
    Gate g(workLoop);
    if (auto* pattern = OSDynamicCast(OSData, dict->getObject("InsertAVSyncPattern")))
    {
        // The pattern is read as 32-bit words.
        if (!PCIVideoAVSync::IsValidSyncPattern(pattern->getLength()))
            return kIOReturnBadArgument;
        pattern->retain();
        OSSafeReleaseNULL(fSyncPattern);
        fSyncPattern = pattern;
        return kIOReturnSuccess;
    }
    if (auto* stamp = OSDynamicCast(OSNumber, dict->getObject("SetFrame1Timestamp")))
    {
        fFrame1Timestamp = stamp->unsigned64BitValue();
        return kIOReturnSuccess;
    }
    return kIOReturnBadArgument;
}

// ---- time

void com_orvo_driver_PCIVideo_AudioEngine::BoundaryTimerProc(OSObject* owner, IOTimerEventSource*)
{
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, owner))
        engine->HandleBufferBoundary(false);
}

void com_orvo_driver_PCIVideo_AudioEngine::ArmBoundaryTimer(UInt64 atNs)
{
    if (fBoundaryTimer)
        fBoundaryTimer->wakeAtTime(ToAbsolute(atNs));
}

void com_orvo_driver_PCIVideo_AudioEngine::HandleBufferBoundary(bool start)
{
    Gate g(fInterruptWorkLoop);
    Synchronizer* sync = fDevice->GetSynchronizer();
    const UInt32 nominal = NominalPeriodNs(sampleRate.whole ? sampleRate.whole : kEngineRate);
    const UInt64 now = NowNs();
    UInt64 lastBoundary = 0;
    UInt32 lastPeriod = 0;
    IOLockLock(fLock);
    lastBoundary = fLastBoundary;
    lastPeriod = fPeriod;
    IOLockUnlock(fLock);

    UInt32 w = 0;
    UInt64 host = 0;
    UInt32 period = nominal;
    if (fAudioDMARunning && fInputBytes)
    {
        memcpy(&w, fInputBytes, sizeof w);
        if (start)
        {
            // The device clears the wrap time when DMA starts: 0 means the card has not written one
            // since, and the start is now (its hardware time 0 would be long past).
            host = w != 0 ? sync->HardwareTimeToHostTime(w) : now;
            AbsoluteTime t = ToAbsolute(host);
            takeTimeStamp(false, &t);
        }
        else if (w == fLastWrapHw)
        {
            // The card has not reported a new wrap: continue from the host clock after two periods.
            if (now - lastBoundary > 2ULL * (lastPeriod ? lastPeriod : nominal))
            {
                takeTimeStamp(true);
                IOLockLock(fLock);
                fLastBoundary = now;
                IOLockUnlock(fLock);
                ArmBoundaryTimer(now + (lastPeriod ? lastPeriod : nominal));
            }
            else
                ArmBoundaryTimer(now + 1000000);
            return;
        }
        else
        {
            host = sync->HardwareTimeToHostTime(w);
            AbsoluteTime t = ToAbsolute(host);
            takeTimeStamp(true, &t);
            period = ChoosePeriod(host > lastBoundary ? host - lastBoundary : 0, nominal);
        }
    }
    else
    {
        const UInt64 base = start ? now : lastBoundary;
        w = sync->HostTimeToHardwareTime(base + (start ? 0 : (lastPeriod ? lastPeriod : nominal)));
        host = sync->HardwareTimeToHostTime(w);
        AbsoluteTime t = ToAbsolute(host);
        takeTimeStamp(!start, &t);
        if (!start)
            period = ChoosePeriod(host > lastBoundary ? host - lastBoundary : 0, nominal);
    }
    UInt64 wake = host + period + 1000000;
    if (host + period < now)
    {
        wake = now + kLateBoundaryNs;
        host -= lastPeriod;
    }
    ArmBoundaryTimer(wake);
    fLastWrapHw = w;
    IOLockLock(fLock);
    fLastBoundary = host;
    fPeriod = period;
    IOLockUnlock(fLock);
}

UInt32 com_orvo_driver_PCIVideo_AudioEngine::GetTimeInfo(UInt64& now, UInt32& frame, UInt32& period)
{
    IOLockLock(fLock);
    const UInt64 last = fLastBoundary;
    period = fPeriod;
    IOLockUnlock(fLock);
    now = NowNs();
    return PositionAt(now, last, period, frame);
}

UInt32 com_orvo_driver_PCIVideo_AudioEngine::getCurrentSampleFrame()
{
    UInt64 now = 0;
    UInt32 frame = 0, period = 0;
    GetTimeInfo(now, frame, period);
    return frame;
}

// ---- start and stop

IOReturn com_orvo_driver_PCIVideo_AudioEngine::StartAudioDMA()
{
    if (!fInputBuffer || !fOutputBuffer)
        return kIOReturnUnsupported;
    const UInt64 now = NowNs();
    if (fEarliestDMAStart > now)
        IOSleep(UInt32((fEarliestDMAStart - now + 999999) / 1000000));
    const IOReturn r = fDevice->StartAudioDMA(fInputBuffer, fOutputBuffer);
    if (r == kIOReturnSuccess)
        fAudioDMARunning = true;
    return r;
}

void com_orvo_driver_PCIVideo_AudioEngine::StopAudioDMA()
{
    if (!fAudioDMARunning)
        return;
    fDevice->StopAudioDMA();
    fAudioDMARunning = false;
}

void com_orvo_driver_PCIVideo_AudioEngine::EnableAudioDMA(bool enable)
{
    if (!fRunning)
        return;
    if (enable && !fAudioDMARunning)
        StartAudioDMA();
    else if (!enable && fAudioDMARunning)
        StopAudioDMA();
}

IOReturn com_orvo_driver_PCIVideo_AudioEngine::performAudioEngineStart()
{
    if (fDevice->WakeFailed())
        return kIOReturnNoPower;
    if (fDevice->IsAudioEnabled())
    {
        const IOReturn r = StartAudioDMA();
        if (r != kIOReturnSuccess)
            return r;
    }
    fRunning = true;
    IOSleep(1);
    HandleBufferBoundary(true);
    if (fMeters)
    {
        Gate g(fInterruptWorkLoop);
        fMeters->Start();
        fNextMeterWake = NowNs();
        ScheduleNextLevelMeterWakeup();
    }
    fDevice->WaitForUnmute(100);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_AudioEngine::performAudioEngineStop()
{
    if (fDevice->WakeFailed())
        return kIOReturnNoPower;
    if (fBoundaryTimer)
        fBoundaryTimer->cancelTimeout();
    StopAudioDMA();
    fRunning = false;
    return kIOReturnSuccess;
}

// ---- meters

void com_orvo_driver_PCIVideo_AudioEngine::MeterTimerProc(OSObject* owner, IOTimerEventSource*)
{
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, owner))
        engine->LevelMeterTimerFired();
}

void com_orvo_driver_PCIVideo_AudioEngine::ScheduleNextLevelMeterWakeup()
{
    fNextMeterWake = LevelMeters::NextWakeTime(fNextMeterWake, NowNs());
    if (fMeterTimer)
        fMeterTimer->wakeAtTime(ToAbsolute(fNextMeterWake));
}

void com_orvo_driver_PCIVideo_AudioEngine::SendMeterPacket(UInt64 payload)
{
    fDevice->SubmitIsochPacket(payload, 0, 0);
}

void com_orvo_driver_PCIVideo_AudioEngine::LevelMeterTimerFired()
{
    if (!fMeters)
        return;
    Gate g(fInterruptWorkLoop);
    const bool active = fRunning && fAudioDMARunning;
    fMeters->ScanInput(active, fInputBytes, active ? getCurrentSampleFrame() : 0,
                       fDevice->GetPersonality()->GetChannelNumberOfHdmiInput());
    const UInt64 now = NowNs();
    LevelMeterMessage message;
    fMeters->GetMeterBits(message, now);
    if (fDevice->IsUnmutePending())
        message.bytes[4] = message.bytes[6] = 0;
    const UInt64 payload = message.Payload();
    if (LevelMeters::MustDeferForTimeCodePoll(now, fLastTimeCodePoll))
    {
        fDeferredMeterPacket = payload;
        fMeterPacketDeferred = true;
    }
    else
    {
        fMeterPacketDeferred = false;
        SendMeterPacket(payload);
    }
    // Running on until everything has decayed, so the card's meters fall to zero.
    if (fRunning || payload != 0)
        ScheduleNextLevelMeterWakeup();
}

void com_orvo_driver_PCIVideo_AudioEngine::SyncLevelMetersToTimecodePolling()
{
    if (!fMeters)
        return;
    Gate g(fInterruptWorkLoop);
    fLastTimeCodePoll = NowNs();
    if (fMeterPacketDeferred)
    {
        fMeterPacketDeferred = false;
        SendMeterPacket(fDeferredMeterPacket);
    }
}

void com_orvo_driver_PCIVideo_AudioEngine::StopLevelMetersImmediately()
{
    if (!fMeters)
        return;
    Gate g(fInterruptWorkLoop);
    if (fMeterTimer)
        fMeterTimer->cancelTimeout();
    fMeters->Stop();
    fMeterPacketDeferred = false;
    SendMeterPacket(0);
}

// ---- rate

IOReturn com_orvo_driver_PCIVideo_AudioEngine::performFormatChange(IOAudioStream*, const IOAudioStreamFormat*,
                                                                   const IOAudioSampleRate* newSampleRate)
{
    if (fDevice->WakeFailed())
        return kIOReturnNoPower;
    if (!newSampleRate)
        return kIOReturnSuccess;
    if (newSampleRate->fraction != 0)
        return kIOReturnBadArgument;
    if (newSampleRate->whole == sampleRate.whole)
        return kIOReturnSuccess;
    const int index = SampleRateToIndex(newSampleRate->whole);
    if (index < 0)
        return kIOReturnBadArgument;
    const IOReturn r = fDevice->SetSampleRate(UInt32(index));
    if (r == kIOReturnSuccess)
        fEarliestDMAStart = NowNs() + kRateChangeDMAHoldNs;
    return r;
}

void com_orvo_driver_PCIVideo_AudioEngine::setSampleRate(const IOAudioSampleRate* newSampleRate)
{
    IOAudioEngine::setSampleRate(newSampleRate);
    if (fDevice)
        fDevice->SampleRateChanged();
}

// ---- samples

IOReturn com_orvo_driver_PCIVideo_AudioEngine::clipOutputSamples(const void* mixBuf, void*,
                                                                 UInt32 firstSampleFrame,
                                                                 UInt32 numSampleFrames,
                                                                 const IOAudioStreamFormat*,
                                                                 IOAudioStream* audioStream)
{
    auto* stream = OSDynamicCast(com_orvo_driver_PCIVideo_AudioStream, audioStream);
    if (!stream || !mixBuf || !fOutputBytes || firstSampleFrame + numSampleFrames > kFramesPerBuffer)
        return kIOReturnBadArgument;
    const auto* mix = static_cast<const float*>(mixBuf);
    if (fMeters && !stream->IsOutputMuted())
    {
        UInt64 now = 0;
        UInt32 frame = 0, period = 0;
        GetTimeInfo(now, frame, period);
        fMeters->ScanOutput(mix, stream->getStartingChannelID(), 2, firstSampleFrame, numSampleFrames, now,
                            frame, period);
    }
    ClipOutputPair(mix, fOutputBytes, kOutputFrameBytes, stream->GetPairOffset(), firstSampleFrame,
                   numSampleFrames);
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_AudioEngine::convertInputSamples(const void*, void* destBuf,
                                                                   UInt32 firstSampleFrame,
                                                                   UInt32 numSampleFrames,
                                                                   const IOAudioStreamFormat*,
                                                                   IOAudioStream* audioStream)
{
    auto* stream = OSDynamicCast(com_orvo_driver_PCIVideo_AudioStream, audioStream);
    if (!stream || !destBuf || !fInputBytes)
        return kIOReturnBadArgument;
    auto* out = static_cast<float*>(destBuf);
    if (!fAudioDMARunning)
    {
        memset(out, 0, sizeof(float) * 2 * numSampleFrames);
        return kIOReturnSuccess;
    }
    const int hdmi = fDevice->GetPersonality()->GetChannelNumberOfHdmiInput();
    const bool swap = hdmi != 0 && stream->getStartingChannelID() == UInt32(hdmi + 2);
    ConvertInputPair(fInputBytes, kInputFrameBytes, stream->GetPairOffset(), firstSampleFrame,
                     numSampleFrames, swap, out);
    return kIOReturnSuccess;
}
