/*
 * Presents the card's audio to the system's audio family as one engine with stereo streams, whose
 * samples pass through one output and one input buffer shared with the card by DMA. Client output
 * is mixed as floats, held back first when it belongs to the video task, and clipped into the
 * output buffer; input takes the reverse path. The play position is estimated:
 * HandleBufferBoundary turns wrap times into time stamps, and GetTimeInfo works from the last of
 * them. The boundary and meter timers run on the device's interrupt work loop, deferred rate
 * changes on the audio work loop. init comes before initHardware, and free copes with either
 * having stopped part of the way.
 */
#include "com_orvo_driver_PCIVideo_AudioEngine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DevicePersonality.h"
#include "PCIVideoAVSync.h"
#include "PCIVideoAudioSamples.h"
#include "PCIVideoGate.h"
#include "PCIVideoLevelMeters.h"
#include "PCIVideoModes.h"
#include "Synchronizer.h"
#include "com_orvo_driver_PCIVideo_Device.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"
#include "libkern/OSString.h"
#include "libkern/KernelTask.h"
#include "libkern/OSSet.h"
#include "libkern/version.h"
#include "workloop/IOLib.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_AudioStream, IOAudioStream)
OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_AudioEngine, IOAudioEngine)
OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_AudioEngineUC, IOAudioEngineUserClient)

using namespace PCIVideoAudio;
using PCIVideo::LevelMeterMessage;
using PCIVideo::LevelMeters;

namespace
{
constexpr const char* kSourcePath = "drivers/video/PCI/MacKernel/PCIVideoAudioEngine";

// Answers false so that a failing init step can log and give up in a single return statement.
bool LoadFailed(int line)
{
    IOLog("%sCouldn't load.  File %s, line %d\n", gLoadFailedPrefixString, kSourcePath, line);
    return false;
}
// Has to be a macro: __LINE__ then expands where the step failed, and the log line tells the
// failures apart.
#define PCIVIDEO_ENGINE_LOAD_FAILED() LoadFailed(__LINE__)

// Time arithmetic here is in nanoseconds, while the family's time stamps and the timers want mach
// absolute time, whose unit depends on the machine. ToAbsolute is the way back.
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

// Steps in only when a client asks for a format together with a sample rate and the driver is to
// be called. A request for the current rate ends at once; a rate the card supports, asked for by a
// process that is itself playing or recording, is put off; anything else takes the family's normal
// path.
IOReturn com_orvo_driver_PCIVideo_AudioStream::setFormat(const IOAudioStreamFormat* streamFormat,
                                                         const IOAudioStreamFormatExtension* formatExtension,
                                                         OSDictionary* formatDict, bool callDriver)
{
    auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, audioEngine);
    if (engine && formatDict && callDriver)
        if (auto* r = OSDynamicCast(OSDictionary, formatDict->getObject(kIOAudioSampleRateKey)))
        {
            IOAudioSampleRate rate{};
            if (IOAudioEngine::createSampleRateFromDictionary(r, &rate))
            {
                // kFormat is the only format CreateStream adds, so an unchanged rate leaves
                // nothing to change, and answering here spares running clients an engine pause.
                const IOAudioSampleRate* current = engine->getSampleRate();
                if (current && rate.whole == current->whole && rate.fraction == current->fraction)
                    return kIOReturnSuccess;
                if (rate.fraction == 0 && SampleRateToIndex(rate.whole) >= 0 &&
                    engine->CallerHasOnlineClient())
                {
                    // The caller gets an error although its rate will be applied: the timer set
                    // here fires about 10 ms later on the audio work loop, outside the caller's
                    // own request. A rate with a fraction, or one without a table index, never
                    // gets here.
                    engine->DeferSampleRate(rate.whole);
                    return kIOReturnExclusiveAccess;
                }
            }
        }
    return IOAudioStream::setFormat(streamFormat, formatExtension, formatDict, callDriver);
}

// While clipping is inhibited the family must not clip this stream by itself. performClientOutput
// of the user client sets the flag on the first pair during a downmix, when the mix buffer holds
// only part of the streams' sum.
void com_orvo_driver_PCIVideo_AudioStream::clipIfNecessary()
{
    if (!fClippingInhibited)
        IOAudioStream::clipIfNecessary();
}

// An unavailable stream is not published. The request and its options are remembered instead, and
// SetStreamAvailableQuietly(true) repeats it; a second request made meanwhile replaces the options
// of the first.
void com_orvo_driver_PCIVideo_AudioStream::registerService(IOOptionBits options)
{
    if (!getStreamAvailable())
    {
        fRegistrationDeferred = true;
        fDeferredRegisterOptions = options;
        return;
    }
    fRegistrationDeferred = false;
    IOAudioStream::registerService(options);
}

void com_orvo_driver_PCIVideo_AudioStream::setStartingChannelNumber(UInt32 channelNumber)
{
    IOAudioStream::setStartingChannelNumber(getStreamAvailable() ? channelNumber : 999);
}

// Takes a stream out of the engine, or puts it back, without destroying it, so its clients remain.
// Coming back, it is attached to the engine before it is registered, because registration
// publishes it at its place in the registry.
void com_orvo_driver_PCIVideo_AudioStream::SetStreamAvailableQuietly(bool available)
{
    if (available)
    {
        if (audioEngine && !audioEngine->isParentOf(this))
            attach(audioEngine);
        setStreamAvailable(true);
        // Clients that stayed on the stream mix into a buffer again.
        lockStreamForIO();
        if (direction == kIOAudioStreamDirectionOutput && !mixBuffer && getNumClients())
            IOAudioStream::addClient(nullptr);
        unlockStreamForIO();
        if (fRegistrationDeferred)
            registerService(fDeferredRegisterOptions);
        return;
    }
    // The mix buffer is taken away under the I/O lock, so whoever holds that lock finishes with
    // the buffer first. terminate() attaches streams that were detached here once more.
    lockStreamForIO();
    setMixBuffer(nullptr, 0);
    unlockStreamForIO();
    setStreamAvailable(false);
    if (audioEngine && audioEngine->isParentOf(this))
        detach(audioEngine);
}

// A new output client cancels the erasing left over from the last one. Otherwise the erase head
// would go on writing silence into the DMA buffer that this client is about to fill. A null client
// buffer does not count as a new client.
IOReturn com_orvo_driver_PCIVideo_AudioStream::addClient(IOAudioClientBuffer* clientBuffer)
{
    lockStreamForIO();
    if (clientBuffer && direction == kIOAudioStreamDirectionOutput)
        fEraseFramesRemaining = 0;
    const IOReturn r = IOAudioStream::addClient(clientBuffer);
    unlockStreamForIO();
    return r;
}

// The lock is held from the last clip to the erasing, so no new client can come in between. The
// count is tested twice: it is 1 before the family removes the last client and 0 afterwards.
void com_orvo_driver_PCIVideo_AudioStream::removeClient(IOAudioClientBuffer* clientBuffer)
{
    lockStreamForIO();
    const bool output = direction == kIOAudioStreamDirectionOutput;
    if (output && getNumClients() == 1)
        clipIfNecessary();
    IOAudioStream::removeClient(clientBuffer);
    auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, audioEngine);
    // The remaining count has to be set before EraseOutputRange is called, because
    // eraseOutputSamples touches the DMA buffer only while that count is not zero. With the last
    // clipped frame at 1000 and the erase head at 600, the range runs from 1000 to the end of the
    // buffer and on from 0 to 600.
    if (output && engine && getNumClients() == 0 && mixBuffer)
    {
        // What lies beyond the client's last samples up to the erase head is from an earlier pass:
        // silence it now; the erase head silences the rest once it has played.
        fEraseFramesRemaining = PCIVideoAudio::kFramesPerBuffer;
        if (fLastClippedFrame != kNoFrame)
            engine->EraseOutputRange(this, fLastClippedFrame, engine->GetEraseHead());
    }
    unlockStreamForIO();
}

// This and the next wrappers change fAVSync under the stream's I/O lock, so a change waits for any
// I/O that holds the lock instead of altering the delay state in the middle of a block.
void com_orvo_driver_PCIVideo_AudioStream::StartAudioForVideoPlayback(UInt32 rate)
{
    lockStreamForIO();
    fAVSync.StartForPlayback(rate);
    unlockStreamForIO();
}

void com_orvo_driver_PCIVideo_AudioStream::StartAudioForVideoCapture(UInt32 nsPerFrame, UInt32 rate)
{
    lockStreamForIO();
    fAVSync.StartForCapture(nsPerFrame, rate);
    unlockStreamForIO();
}

void com_orvo_driver_PCIVideo_AudioStream::SetVideoFrame1Timestamp(UInt64 t)
{
    lockStreamForIO();
    fAVSync.SetVideoFrame1Timestamp(t);
    unlockStreamForIO();
}

// Passes a pointer to the OSData's own bytes. The engine's SetInsertAVSyncPattern retains the
// object in fSyncPattern before it calls this, which keeps those bytes alive until another pattern
// replaces it or the engine is freed.
bool com_orvo_driver_PCIVideo_AudioStream::StartSendingAVSyncPattern(OSData* pattern)
{
    if (!pattern)
        return false;
    lockStreamForIO();
    const bool ok = fAVSync.StartSendingPattern(static_cast<const UInt8*>(pattern->getBytesNoCopy()),
                                                pattern->getLength());
    unlockStreamForIO();
    return ok;
}

void com_orvo_driver_PCIVideo_AudioStream::TearDownAVSync()
{
    lockStreamForIO();
    fAVSync.TearDown();
    unlockStreamForIO();
}

// ---- engine

bool com_orvo_driver_PCIVideo_AudioEngine::init(com_orvo_driver_PCIVideo_Device* device, UInt32 maxPayload)
{
    // Rounds up to whole units of 48: a payload of 96 gives 2, one of 128 gives (128 + 47) / 48 =
    // 3. initHardware doubles the result for the sample offset, so 128 becomes 6 frames.
    fSampleOffsetBase = (maxPayload + 47) / 48;
    if (!IOAudioEngine::init(nullptr))
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    fLock = IOLockAlloc();
    if (!fLock)
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    fDevice = device;
    return true;
}

// Builds what the engine needs to run. A failing step just answers false and leaves what was
// already made in the fields; free() releases it, which is why it tests each timer and lock first.
bool com_orvo_driver_PCIVideo_AudioEngine::initHardware(IOService* provider)
{
    if (!IOAudioEngine::initHardware(provider))
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    if (!fDevice || !fDevice->GetInterruptWorkLoop() || !fDevice->GetPersonality())
        return PCIVIDEO_ENGINE_LOAD_FAILED();
    // Retained so that free() can still take the boundary and meter timers off this loop, even if
    // the device has dropped its own reference by then.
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
    // Cleared so that the card plays silence until a client writes, and so that the first word of
    // the input buffer, where HandleBufferBoundary looks for the wrap time, starts as 0.
    memset(fOutputBytes, 0, com_orvo_driver_PCIVideo_Device::kAudioOutputBytes);
    memset(fInputBytes, 0, com_orvo_driver_PCIVideo_Device::kAudioInputBytes);

    // The boundary timer goes on the interrupt work loop rather than the audio one, so time stamps
    // do not wait for client work such as a rate change that holds the audio loop's gate.
    fBoundaryTimer = IOTimerEventSource::timerEventSource(this, BoundaryTimerProc);
    if (!fBoundaryTimer || fInterruptWorkLoop->addEventSource(fBoundaryTimer) != kIOReturnSuccess)
        return PCIVIDEO_ENGINE_LOAD_FAILED();

    // Rates asked for by a process that plays are applied on the audio device's work loop.
    fDeferredRateTimer = IOTimerEventSource::timerEventSource(this, DeferredRateTimerProc);
    if (!fDeferredRateTimer || !workLoop || workLoop->addEventSource(fDeferredRateTimer) != kIOReturnSuccess)
        return PCIVIDEO_ENGINE_LOAD_FAILED();

    // Calls the family's version directly: this engine's override would also send
    // SampleRateChanged to the device, and here only the engine's starting value is being set.
    const IOAudioSampleRate rate = {kEngineRate, 0};
    IOAudioEngine::setSampleRate(&rate);
    setDescription(fDevice->GetPersonality()->GetDeviceName());
    setNumSampleFramesPerBuffer(kFramesPerBuffer);
    setSampleOffset(2 * fSampleOffsetBase);
    setOutputSampleLatency(2);
    setInputSampleLatency(2);

    if (!CreateStreams())
        return false;
    // Must follow CreateStreams, since it walks the existing streams and would otherwise find none
    // to mark.
    MuteOutputs(fDevice->GetAudioOutputMask());

    // Meters exist only where the card takes this packet type. On other cards fMeters stays null,
    // and the meter methods return early on that.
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

// The three dictionaries are filled by CreateStream and published as properties once the last
// stream exists, so a reader of the registry does not see half a set of names. Their capacity is
// two entries for a stream, one per channel.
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

// The engine's channel numbers come from the count of streams already added in the same direction:
// the first pair starts at 1, the second at 3, the third at 5. The order of the personality's
// descriptions therefore fixes the numbering.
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
    // The same rate is given as lower and upper limit, so clients are offered separate rates and
    // not a continuous range.
    for (UInt32 r : kRates)
    {
        const IOAudioSampleRate rate = {r, 0};
        stream->addAvailableFormat(&kFormat, &rate, &rate);
    }
    // False keeps the family from calling performFormatChange, which would reach for the hardware
    // while the streams are still being set up.
    stream->setFormat(&kFormat, false);
    stream->setStreamAvailable(true);

    char text[64];
    StreamDescriptionText(text, sizeof text, description.category, description.firstChannel);
    stream->setProperty("IOAudioStreamDescription", text);
    for (UInt32 c = 0; c < 2; c++)
    {
        char key[32];
        // The key uses the engine's channel number, the text the number in the description. If the
        // second pair is described as starting at channel 1, the keys are made for channels 3 and
        // 4 but the names say 1 and 2.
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
    // The engine keeps its own reference to an added stream, so the one from new is given up
    // whether or not adding worked.
    const IOReturn r = addAudioStream(stream);
    stream->release();
    return r == kIOReturnSuccess;
}

// Timers go first: cancelled, taken off their loop, then released. Their procs use the meters, the
// buffers and the lock, so those may only be destroyed once no timer can fire. The family's free
// comes last because workLoop belongs to the base class.
void com_orvo_driver_PCIVideo_AudioEngine::free()
{
    if (fDeferredRateTimer)
    {
        fDeferredRateTimer->cancelTimeout();
        if (workLoop)
            workLoop->removeEventSource(fDeferredRateTimer);
    }
    OSSafeReleaseNULL(fDeferredRateTimer);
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
    // Deleting null is allowed, so this also serves cards without meters, and it follows the
    // removal of the timer that scans with them.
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
    // Kernels before major version 11 (Mac OS X 10.7) get the device's name as ID, later ones a
    // text made from the card's unique ID. Changing either makes the system take the engine for a
    // new device and lose the settings stored under the old ID.
    if (version_major < 11)
        return OSString::withCString(fDevice->GetPersonality()->GetDeviceName());
    char text[16];
    UniqueIDText(text, sizeof text, fDevice->GetUniqueID());
    return OSString::withCString(text);
}

// Handles one request per call: a dictionary with both keys has only its pattern acted on, and one
// with neither is refused. The gate keeps the change apart from client and rate work on the audio
// loop.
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
        SetInsertAVSyncPattern(pattern);
        return kIOReturnSuccess;
    }
    if (auto* stamp = OSDynamicCast(OSNumber, dict->getObject("SetFrame1Timestamp")))
    {
        SetVideoFrame1Timestamp(stamp->unsigned64BitValue());
        return kIOReturnSuccess;
    }
    return kIOReturnBadArgument;
}

// ---- A/V sync of the video task's audio

namespace
{
// Whether a task is the video task: the same process (a process may reach the driver over more than
// one connection, each with a task of its own).
bool IsTask(task_t t, task_t videoTask)
{
    // A null on either side never matches. A kernel task matches only by its pointer, not by
    // process ID.
    return videoTask && t && (t == videoTask || (!t->fIsKernel && t->fProcessID == videoTask->fProcessID));
}

template <typename F> void ForEachStream(IOAudioEngine* engine, IOAudioStreamDirection direction, F&& f)
{
    for (UInt32 i = 0; i < engine->getNumStreams(direction); i++)
        if (auto* s = OSDynamicCast(com_orvo_driver_PCIVideo_AudioStream, engine->getStream(direction, i)))
            f(s);
}
} // namespace

// The new pattern is retained before the old one is released, so setting the same object twice
// cannot free it in between. Only input streams receive it, as the pattern is put into captured
// audio.
void com_orvo_driver_PCIVideo_AudioEngine::SetInsertAVSyncPattern(OSData* pattern)
{
    pattern->retain();
    OSSafeReleaseNULL(fSyncPattern);
    fSyncPattern = pattern;
    ForEachStream(this, kIOAudioStreamDirectionInput,
                  [&](com_orvo_driver_PCIVideo_AudioStream* s) { s->StartSendingAVSyncPattern(pattern); });
}

// The time stamp goes to the streams of one direction only: outputs in a playback mode, inputs in
// any other.
void com_orvo_driver_PCIVideo_AudioEngine::SetVideoFrame1Timestamp(UInt64 t)
{
    fFrame1Timestamp = t;
    const auto direction = ModeDirectionIs(PCIVideoMode::kDirectionPlayback) ? kIOAudioStreamDirectionOutput
                                                                             : kIOAudioStreamDirectionInput;
    ForEachStream(this, direction,
                  [&](com_orvo_driver_PCIVideo_AudioStream* s) { s->SetVideoFrame1Timestamp(t); });
}

// Keeps the largest block seen, since the video client's blocks may vary. startClient sets it back
// to 0 for a new video client, and FlushOutput uses it as its step.
void com_orvo_driver_PCIVideo_AudioEngine::SetVideoTaskNumSampleFrames(UInt32 n)
{
    if (n > fAVValues.largestBlock)
        fAVValues.largestBlock = n;
}

// -1 marks both delays as not yet measured. FlushOutput relies on this to tell an unknown output
// delay from one of 0 frames.
void com_orvo_driver_PCIVideo_AudioEngine::TearDownAVSync()
{
    for (auto direction : {kIOAudioStreamDirectionOutput, kIOAudioStreamDirectionInput})
        ForEachStream(this, direction, [](com_orvo_driver_PCIVideo_AudioStream* s) { s->TearDownAVSync(); });
    fAVValues.outputDelay = -1;
    fAVValues.inputTarget = -1;
}

bool com_orvo_driver_PCIVideo_AudioEngine::ModeDirectionIs(UInt32 direction) const
{
    return fDevice && PCIVideoMode::Direction(fDevice->GetMode()) == direction;
}

AVSyncClock com_orvo_driver_PCIVideo_AudioEngine::ClockNow()
{
    AVSyncClock c{};
    GetTimeInfo(c.now, c.frame, c.period);
    return c;
}

// Only a change away from an existing video task tears anything down; naming the first task, or
// the same one again, merely stores it. The client is cleared before the teardown so that new
// output stops taking the delayed path first.
void com_orvo_driver_PCIVideo_AudioEngine::SetVideoTask(task_t task)
{
    if (task != fVideoTask && fVideoTask)
    {
        fVideoClient.store(nullptr);
        TearDownAVSync();
    }
    fVideoTask = task;
}

IOReturn com_orvo_driver_PCIVideo_AudioEngine::createUserClient(task_t task, void* securityID, UInt32 type,
                                                                IOAudioEngineUserClient** newUserClient,
                                                                OSDictionary* properties)
{
    if (!newUserClient)
        return kIOReturnBadArgument;
    *newUserClient =
        com_orvo_driver_PCIVideo_AudioEngineUC::withEngine(this, task, securityID, type, properties);
    return *newUserClient ? kIOReturnSuccess : kIOReturnNoMemory;
}

// The first client of the video task to start becomes the video client, and there is one at a
// time. The streams' delay state is prepared before the family starts the client, because I/O may
// begin within that call.
IOReturn com_orvo_driver_PCIVideo_AudioEngine::startClient(IOAudioEngineUserClient* userClient)
{
    auto* uc = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngineUC, userClient);
    bool video = false;
    if (uc && IsTask(uc->getClientTask(), fVideoTask) && !fVideoClient.load())
    {
        video = true;
        fAVValues.largestBlock = 0;
        fAVValues.outputDelay = -1;
        const UInt32 rate = sampleRate.whole ? sampleRate.whole : kEngineRate;
        ForEachStream(this, kIOAudioStreamDirectionOutput,
                      [&](com_orvo_driver_PCIVideo_AudioStream* s) { s->StartAudioForVideoPlayback(rate); });
        const UInt32 nsPerFrame = fDevice->GetNominalNsecPerFrame();
        ForEachStream(this, kIOAudioStreamDirectionInput,
                      [&](com_orvo_driver_PCIVideo_AudioStream* s)
                      { s->StartAudioForVideoCapture(nsPerFrame, rate); });
        // Stored before the family's start so that the first output block already takes the
        // delayed path. If the start fails the pointer is cleared again, and the device hears of
        // video audio only after a success.
        fVideoClient.store(uc);
    }
    const IOReturn r = IOAudioEngine::startClient(userClient);
    if (video)
    {
        if (r != kIOReturnSuccess)
            fVideoClient.store(nullptr);
        else
            fDevice->NotifyVideoTaskAudioStarted();
    }
    return r;
}

// The family stops the client first, so output still under way keeps its delay line until then.
IOReturn com_orvo_driver_PCIVideo_AudioEngine::stopClient(IOAudioEngineUserClient* userClient)
{
    const IOReturn r = IOAudioEngine::stopClient(userClient);
    if (userClient && userClient == fVideoClient.load())
    {
        fVideoClient.store(nullptr);
        TearDownAVSync();
    }
    return r;
}

void com_orvo_driver_PCIVideo_AudioEngine::clientClosed(IOAudioEngineUserClient* userClient)
{
    // A client that goes without stopping is forgotten all the same.
    if (userClient && userClient == fVideoClient.load())
    {
        fVideoClient.store(nullptr);
        TearDownAVSync();
    }
    IOAudioEngine::clientClosed(userClient);
}

// Pushes the held-back tail of the video client's audio out by replaying its last block until the
// delay is covered. RepeatLastOutput waits a block's time on each pass, so the call takes about as
// long as the audio it flushes. Without a block size from SetVideoTaskNumSampleFrames there is
// nothing to step by, and it returns.
void com_orvo_driver_PCIVideo_AudioEngine::FlushOutput(com_orvo_driver_PCIVideo_AudioEngineUC* client)
{
    const UInt32 a = fAVValues.largestBlock;
    if (!client || a == 0)
        return;
    const UInt32 rate = sampleRate.whole ? sampleRate.whole : kEngineRate;
    // A measured delay is used as it is; an unknown one counts as a quarter of a second. At 48000
    // Hz that is 12000 frames, so with blocks of 512 the loop makes 24 passes (23 give 11776, 24
    // give 12288).
    const UInt64 goal = fAVValues.outputDelay >= 0 ? UInt64(fAVValues.outputDelay) : rate / 4;
    fAVValues.flushing = true;
    UInt64 pushed = 0;
    for (;;)
    {
        UInt64 due = 0;
        if (!client->RepeatLastOutput(a, due) || !fRunning)
            break;
        pushed += a;
        if (pushed >= goal)
            break;
    }
    fAVValues.flushing = false;
}

// ---- rate requests of a process that plays

bool com_orvo_driver_PCIVideo_AudioEngine::CallerHasOnlineClient()
{
    // Looks at the calling thread's task, so it only makes sense when called directly from a
    // client's request, not from a timer. Process IDs are compared because one process may hold
    // clients through different tasks.
    task_t caller = current_task();
    if (!caller || !userClients)
        return false;
    bool found = false;
    Gate g(workLoop);
    for (unsigned int i = 0; i < userClients->getCount() && !found; i++)
        if (auto* uc = OSDynamicCast(IOAudioEngineUserClient, userClients->iteratorObjectAt(i)))
            found = uc->isClientActive() && uc->getClientTask() &&
                    uc->getClientTask()->fProcessID == caller->fProcessID;
    return found;
}

// A later request replaces the rate of an earlier one and restarts the 10 ms wait, so a burst of
// changes ends in one switch. 0 is reserved for no request.
void com_orvo_driver_PCIVideo_AudioEngine::DeferSampleRate(UInt32 rate)
{
    fDeferredRate = rate;
    if (fDeferredRateTimer)
        fDeferredRateTimer->setTimeoutMS(10);
}

void com_orvo_driver_PCIVideo_AudioEngine::DeferredRateTimerProc(OSObject* owner, IOTimerEventSource*)
{
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, owner))
        engine->SampleRateKludge();
}

// Applies the deferred rate, called from the timer or earlier from registerClientBuffer. The first
// test, made without the gate, keeps the usual case with no request cheap; the second is needed
// because the other caller may have applied the rate while this one waited for the gate.
void com_orvo_driver_PCIVideo_AudioEngine::SampleRateKludge()
{
    if (fDeferredRate.load() == 0)
        return;
    Gate g(workLoop);
    if (fDeferredRate.load() == 0)
        return;
    const bool wasRunning = getState() == kIOAudioEngineRunning;
    if (wasRunning)
        pauseAudioEngine();
    const IOAudioSampleRate rate = {fDeferredRate.load(), 0};
    // The order matters: performFormatChange compares the new rate with the engine's current one,
    // so calling setSampleRate first would make it see no change and leave the card at the old
    // rate.
    if (performFormatChange(nullptr, nullptr, &rate) == kIOReturnSuccess)
    {
        setSampleRate(&rate);
        if (!configurationChangeInProgress)
            sendNotification(kIOAudioEngineChangeNotification);
    }
    if (wasRunning)
        resumeAudioEngine();
    // Cleared after a failure too, so a rate the device refuses is not tried again until somebody
    // asks for it.
    fDeferredRate = 0;
    if (fDeferredRateTimer)
        fDeferredRateTimer->cancelTimeout();
}

// ---- erasing

IOReturn com_orvo_driver_PCIVideo_AudioEngine::eraseOutputSamples(void* mixBuf, UInt32 firstSampleFrame,
                                                                  UInt32 numSampleFrames,
                                                                  IOAudioStream* audioStream)
{
    auto* stream = OSDynamicCast(com_orvo_driver_PCIVideo_AudioStream, audioStream);
    // Written as a subtraction so that a huge frame count cannot overflow the sum and slip
    // through. The test of the first frame before it keeps the subtraction from going below zero.
    if (!stream || firstSampleFrame >= kFramesPerBuffer ||
        numSampleFrames > kFramesPerBuffer - firstSampleFrame)
        return kIOReturnBadArgument;
    const UInt32 channels = stream->getFormat()->fNumChannels;
    // The mix buffer holds floats and is cleared whenever the range fits in it. The DMA buffer
    // below is cleared only while an erase count is left from a client that went away.
    if (mixBuf &&
        size_t(firstSampleFrame + numSampleFrames) * channels * sizeof(float) <= stream->getMixBufferSize())
        memset(static_cast<float*>(mixBuf) + size_t(firstSampleFrame) * channels, 0,
               size_t(numSampleFrames) * channels * sizeof(float));
    const UInt32 remaining = stream->GetEraseFramesRemaining();
    if (remaining && fOutputBytes)
    {
        EraseOutputPair(fOutputBytes, kOutputFrameBytes, stream->GetPairOffset(), firstSampleFrame,
                        numSampleFrames);
        // A piece that starts at frame 0 is erased but not counted, so the count cannot run out
        // before at least a whole buffer has been silenced. In a buffer of 16384 frames, a pass
        // from 15000 round to 500 takes 1384 off the count, not 1884.
        if (firstSampleFrame != 0)
            stream->SetEraseFramesRemaining(remaining > numSampleFrames ? remaining - numSampleFrames : 0);
    }
    return kIOReturnSuccess;
}

// The range includes from and excludes to, and may run over the end of the buffer, in which case
// it is split into two pieces. Equal ends mean nothing to erase, not the whole buffer. The callers
// here hold the stream's I/O lock.
void com_orvo_driver_PCIVideo_AudioEngine::EraseOutputRange(com_orvo_driver_PCIVideo_AudioStream* stream,
                                                            UInt32 from, UInt32 to)
{
    from %= kFramesPerBuffer;
    to %= kFramesPerBuffer;
    if (!stream || from == to)
        return;
    void* mix = stream->getMixBuffer();
    if (from < to)
        eraseOutputSamples(mix, from, to - from, stream);
    else
    {
        eraseOutputSamples(mix, from, kFramesPerBuffer - from, stream);
        if (to)
            eraseOutputSamples(mix, 0, to, stream);
    }
}

// Silences what has been played since the last run, so old audio does not come round again once
// the last client is gone.
void com_orvo_driver_PCIVideo_AudioEngine::RunEraseHead()
{
    const UInt32 head = getCurrentSampleFrame();
    // The exchange hands back the old head as it stores the new one, so successive runs cover
    // adjoining ranges with no gap. removeClient reads the same head from other threads.
    const UInt32 from = fEraseHead.exchange(head);
    ForEachStream(this, kIOAudioStreamDirectionOutput,
                  [&](com_orvo_driver_PCIVideo_AudioStream* s)
                  {
                      s->lockStreamForIO();
                      if (s->GetEraseFramesRemaining())
                          EraseOutputRange(s, from, head);
                      s->unlockStreamForIO();
                  });
}

void com_orvo_driver_PCIVideo_AudioEngine::timerFired()
{
    IOAudioEngine::timerFired();
    // A stopped engine has no moving position. performAudioEngineStart sets the head afresh before
    // erasing resumes.
    if (fRunning)
        RunEraseHead();
}

// Termination reaches children through the registry, and SetStreamAvailableQuietly(false) may have
// detached some streams. They are attached again so that it finds them too.
bool com_orvo_driver_PCIVideo_AudioEngine::terminate(IOOptionBits options)
{
    for (auto direction : {kIOAudioStreamDirectionInput, kIOAudioStreamDirectionOutput})
        for (UInt32 i = 0; i < getNumStreams(direction); i++)
            if (IOAudioStream* s = getStream(direction, i); s && !isParentOf(s))
                s->attach(this);
    return IOAudioEngine::terminate(options);
}

// ---- the meters' client and the start after a resume

void com_orvo_driver_PCIVideo_AudioEngine::MuteOutputs(UInt32 mask)
{
    ForEachStream(this, kIOAudioStreamDirectionOutput,
                  [&](com_orvo_driver_PCIVideo_AudioStream* s)
                  {
                      // Channel 1 is bit 0 of the mask, and the first channel decides for its
                      // pair: with mask 0x3 the stream starting at 1 is unmuted and the one
                      // starting at 3 muted. Channels outside 1 to 32 have no bit and count as
                      // muted, which also keeps the shift in range. The flag only decides whether
                      // clipOutputSamples feeds the meters.
                      const UInt32 channel = s->getStartingChannelID();
                      s->SetOutputMuted(channel == 0 || channel > 32 || (mask & (1u << (channel - 1))) == 0);
                  });
}

// Lets the meters keep the engine running without an audio client. fMetersHoldClient makes
// repeated calls harmless, so increments and decrements stay paired, and fNonAudioClients lets the
// resume code see when no real audio client is active.
void com_orvo_driver_PCIVideo_AudioEngine::EnableAudioForLevelMeters(bool enable)
{
    if (!fMeters || !workLoop)
        return;
    Gate g(workLoop);
    if (enable && !fMetersHoldClient)
    {
        fMetersHoldClient = true;
        fNonAudioClients++;
        incrementActiveUserClients();
    }
    else if (!enable && fMetersHoldClient)
    {
        fMetersHoldClient = false;
        fNonAudioClients--;
        decrementActiveUserClients();
    }
}

IOReturn com_orvo_driver_PCIVideo_AudioEngine::resumeAudioEngine()
{
    const IOReturn r = IOAudioEngine::resumeAudioEngine();
    // The family starts a resumed engine again on its audio clients' I/O; the meters' client does
    // none, so the device starts it.
    if (getState() == kIOAudioEngineResumed && fNonAudioClients > 0 &&
        getNumActiveUserClients() == UInt32(fNonAudioClients))
        fDevice->RequestStartAfterResume();
    return r;
}

void com_orvo_driver_PCIVideo_AudioEngine::DoManualStartAfterResume()
{
    // Asks the same question again under the gate, because an audio client may have come or the
    // state changed since resumeAudioEngine made its request. With 2 active clients of which 1 is
    // the meters', nothing is started here.
    Gate g(workLoop);
    if (getState() == kIOAudioEngineResumed && fNonAudioClients > 0 &&
        getNumActiveUserClients() == UInt32(fNonAudioClients))
        startAudioEngine();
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

// Records a pass of the buffer's start and arms the timer for the next. With DMA running, the time
// comes from the wrap word the card writes; without it, from the last boundary plus a period.
// performAudioEngineStart calls this with start true, which sets the origin without counting a
// loop; later calls come from the timer.
void com_orvo_driver_PCIVideo_AudioEngine::HandleBufferBoundary(bool start)
{
    Gate g(fInterruptWorkLoop);
    Synchronizer* sync = fDevice->GetSynchronizer();
    const UInt32 nominal = NominalPeriodNs(sampleRate.whole ? sampleRate.whole : kEngineRate);
    const UInt64 now = NowNs();
    UInt64 lastBoundary = 0;
    UInt32 lastPeriod = 0;
    // The gate keeps two handlings apart, but GetTimeInfo reads fLastBoundary and fPeriod on other
    // threads without it. fLock guards that pair alone and is held only for the copying.
    IOLockLock(fLock);
    lastBoundary = fLastBoundary;
    lastPeriod = fPeriod;
    IOLockUnlock(fLock);

    UInt32 w = 0;
    UInt64 host = 0;
    UInt32 period = nominal;
    if (fAudioDMARunning && fInputBytes)
    {
        // The first four bytes of the input buffer hold the hardware time of the card's latest
        // wrap.
        memcpy(&w, fInputBytes, sizeof w);
        if (start)
        {
            // The device clears the wrap time when DMA starts: 0 means the card has not written one
            // since, and the start is now (its hardware time 0 would be long past).
            host = w != 0 ? sync->HardwareTimeToHostTime(w) : now;
            AbsoluteTime t = ToAbsolute(host);
            takeTimeStamp(false, &t);
            fHostClockLoops = 0;
        }
        else if (w == fLastWrapHw)
        {
            // The card has not reported a new wrap: continue from the host clock after two periods.
            if (now - lastBoundary > 2ULL * (lastPeriod ? lastPeriod : nominal))
            {
                // Reached when no new wrap has been seen for more than two periods: the loop is
                // counted at the present time so that clients keep moving. Short of that, the
                // branch below looks again in 1 ms, as the card may merely be a little late. Both
                // return early and leave fPeriod and fLastWrapHw as they were.
                takeTimeStamp(true);
                fHostClockLoops++;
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
            // A handling that comes late (the work loop held up) finds the card wrapped more than
            // once since the last wrap it saw: each of those wraps counts a loop, else the engine
            // falls whole buffers behind the card and its clients. After loops counted from the host
            // clock (the card fell silent) the card's times say nothing of its wraps: one loop.
            const SInt64 since = sync->HardwareDeltaToHostDelta(int(w - fLastWrapHw));
            // Rounds to the nearest whole number of periods: with a nominal period of 10 ms and
            // 30.1 ms since the last wrap, (30.1 + 5) / 10 gives 3. The result may be 0 for a very
            // short distance; the loop below then does nothing, and the final stamp still counts
            // one.
            const SInt64 wraps =
                fLastWrapHw && fHostClockLoops == 0 && since > 0 ? (since + nominal / 2) / nominal : 1;
            // Goes from the oldest missed wrap to the newest, so time stamps rise. In the case of
            // 3 wraps these are host - 20 ms and host - 10 ms, and the wrap at host itself is
            // stamped after the loop.
            for (SInt64 k = wraps - 1; k >= 1; k--)
            {
                AbsoluteTime missed = ToAbsolute(host - UInt64(k) * nominal);
                takeTimeStamp(true, &missed);
            }
            fHostClockLoops = 0;
            AbsoluteTime t = ToAbsolute(host);
            takeTimeStamp(true, &t);
            period = ChoosePeriod(host > lastBoundary ? host - lastBoundary : 0, nominal);
        }
    }
    else
    {
        // Steps on from the last boundary and not from the present time, so a late timer does not
        // add its delay to the clock. Going through hardware time and back gives w a value in the
        // card's ticks, which fLastWrapHw needs should DMA come on later.
        const UInt64 base = start ? now : lastBoundary;
        w = sync->HostTimeToHardwareTime(base + (start ? 0 : (lastPeriod ? lastPeriod : nominal)));
        host = sync->HardwareTimeToHostTime(w);
        AbsoluteTime t = ToAbsolute(host);
        takeTimeStamp(!start, &t);
        if (!start)
            period = ChoosePeriod(host > lastBoundary ? host - lastBoundary : 0, nominal);
    }
    // One millisecond after the expected wrap, so that the card has normally written its new time
    // when the timer looks. If that boundary has already gone by, the timer is set from the
    // present time instead.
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

// Boundary and period are copied together, so a position is never worked out from one boundary and
// another one's period. The clock is read after the copy.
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
    // After a rate change DMA may not start until fEarliestDMAStart. The wait is rounded up to
    // whole milliseconds, so 2.3 ms left becomes a sleep of 3 and never ends early.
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

// Switches DMA under a running engine, which then takes its boundaries from the other source. In a
// stopped engine it does nothing: performAudioEngineStart asks the device whether audio is enabled
// when it starts.
void com_orvo_driver_PCIVideo_AudioEngine::EnableAudioDMA(bool enable)
{
    if (!fRunning)
        return;
    if (enable && !fAudioDMARunning)
        StartAudioDMA();
    else if (!enable && fAudioDMARunning)
        StopAudioDMA();
}

// The order is fixed: DMA starts first so that the card can write a wrap time, the sleep gives it
// a moment to do so, the boundary sets the origin, and only then does the current frame mean
// anything for the erase head. With audio disabled on the device the engine still runs, timed by
// the host clock.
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
    fEraseHead = getCurrentSampleFrame();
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
    // Cancelled before DMA stops, so that no further boundary is due. The meter timer is left
    // alone: it runs on until the levels have fallen to zero.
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
    // The last planned wake goes in along with the present time, so the next one need not inherit
    // the delay of a late timer.
    fNextMeterWake = LevelMeters::NextWakeTime(fNextMeterWake, NowNs());
    if (fMeterTimer)
        fMeterTimer->wakeAtTime(ToAbsolute(fNextMeterWake));
}

void com_orvo_driver_PCIVideo_AudioEngine::SendMeterPacket(UInt64 payload)
{
    fDevice->SubmitIsochPacket(payload, 0, 0);
}

// Reads the input levels, builds one packet and sends or holds it. Without DMA the input buffer is
// stale, so ScanInput is told that it is inactive and gets frame 0; the meters can then decay.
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
    // Close to a time code poll the packet is kept back, and SyncLevelMetersToTimecodePolling
    // sends it right after the next poll. Only the newest is kept; a packet sent directly drops an
    // older one that was still waiting, so levels do not arrive out of order.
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
    // The timer and the waiting packet both have to go, or one of them could send old levels after
    // the zero packet that clears the card's meters.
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
    // No new rate means only the format was set, and with a single format that needs no work. A
    // rate equal to the current one is also a success without touching the card; an unknown or
    // fractional one is refused before the device is asked.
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
    // Only a rate the card has accepted starts the hold that StartAudioDMA waits out.
    if (r == kIOReturnSuccess)
        fEarliestDMAStart = NowNs() + kRateChangeDMAHoldNs;
    return r;
}

// Adds the notice to the device that a new rate is in force. It goes out after the family has
// stored the rate, so the device can read the new value from the engine.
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
    if (stream->IsClippingInhibited())
        return kIOReturnSuccess; // clipped once after the whole output (downmix)
    const auto* mix = static_cast<const float*>(mixBuf);
    // Levels are taken from the float mix before it is converted. The present position goes along
    // because clients write ahead of it, and these frames will be heard only later.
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
    // Notes where fresh audio ends, which is where removeClient begins to erase. A block that ends
    // exactly at the end of the buffer notes frame 0.
    stream->NoteClipped((firstSampleFrame + numSampleFrames) % kFramesPerBuffer);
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
    // Without DMA the input buffer holds old samples, so the client gets silence. Two floats a
    // frame make 4096 bytes for 512 frames; they go to the start of destBuf, which holds only the
    // requested frames.
    if (!fAudioDMARunning)
    {
        memset(out, 0, sizeof(float) * 2 * numSampleFrames);
        return kIOReturnSuccess;
    }
    // The swap applies to the pair that starts two channels after the HDMI input's first: with
    // that input at channel 9, the stream starting at 11 is swapped. 0 means there is no such
    // input.
    const int hdmi = fDevice->GetPersonality()->GetChannelNumberOfHdmiInput();
    const bool swap = hdmi != 0 && stream->getStartingChannelID() == UInt32(hdmi + 2);
    ConvertInputPair(fInputBytes, kInputFrameBytes, stream->GetPairOffset(), firstSampleFrame,
                     numSampleFrames, swap, out);
    // The video task's capture is delayed one video frame and carries the sync pattern.
    if (IsTask(current_task(), fVideoTask) && ModeDirectionIs(PCIVideoMode::kDirectionCapture))
        stream->GetAVSync().DoInput(out, firstSampleFrame, numSampleFrames, fAVValues, ClockNow());
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_AudioEngine::mixOutputSamples(const void* sourceBuf, void* mixBuf,
                                                                UInt32 firstSampleFrame,
                                                                UInt32 numSampleFrames,
                                                                const IOAudioStreamFormat* streamFormat,
                                                                IOAudioStream* audioStream)
{
    auto* stream = OSDynamicCast(com_orvo_driver_PCIVideo_AudioStream, audioStream);
    if (!stream || !sourceBuf)
        return IOAudioEngine::mixOutputSamples(sourceBuf, mixBuf, firstSampleFrame, numSampleFrames,
                                               streamFormat, audioStream);
    // Redirects the samples only if the first pair has a mix buffer and is not already the target;
    // otherwise they stay in their own stream's buffer. performClientOutput clips the first pair
    // once when the streams are through.
    if (fDownmix)
    {
        // Every client's output goes into the first pair.
        IOAudioStream* first = getStream(kIOAudioStreamDirectionOutput, 0);
        if (first && first != stream && first->getMixBuffer())
            return IOAudioEngine::mixOutputSamples(sourceBuf, first->getMixBuffer(), firstSampleFrame,
                                                   numSampleFrames, streamFormat, first);
        return IOAudioEngine::mixOutputSamples(sourceBuf, mixBuf, firstSampleFrame, numSampleFrames,
                                               streamFormat, audioStream);
    }
    // The video task's playback is held back in the stream's delay line.
    com_orvo_driver_PCIVideo_AudioEngineUC* video = fVideoClient.load();
    UInt32 frame = 0, loops = 0;
    // The delay applies only to calls made by the video task, in a playback mode, on a stream with
    // a delay line, and from inside the video client's performClientOutput, whose frame and loop
    // count are needed to place the block. The client pointer is loaded once, so it cannot become
    // null between the test and its use.
    if (video && IsTask(current_task(), fVideoTask) && ModeDirectionIs(PCIVideoMode::kDirectionPlayback) &&
        stream->GetAVSync().GetDelayLine() && video->GetPerformClientOutputArgs(frame, loops))
    {
        const UInt32 rate = sampleRate.whole ? sampleRate.whole : kEngineRate;
        sourceBuf = stream->GetAVSync().DoOutput(static_cast<const float*>(sourceBuf), firstSampleFrame,
                                                 numSampleFrames, frame, loops, rate, fAVValues, ClockNow());
        // The delay line may have nothing due for this block. That is a success with nothing
        // mixed, not an error for the client.
        if (numSampleFrames == 0 || !sourceBuf)
            return kIOReturnSuccess;
    }
    return IOAudioEngine::mixOutputSamples(sourceBuf, mixBuf, firstSampleFrame, numSampleFrames, streamFormat,
                                           audioStream);
}

// ---- the engine's user client

com_orvo_driver_PCIVideo_AudioEngineUC*
com_orvo_driver_PCIVideo_AudioEngineUC::withEngine(com_orvo_driver_PCIVideo_AudioEngine* engine, task_t task,
                                                   void* securityToken, UInt32 type, OSDictionary* properties)
{
    // The caller owns the returned reference. Null means that initialization failed, which
    // createUserClient reports as lack of memory.
    auto* uc = new com_orvo_driver_PCIVideo_AudioEngineUC;
    if (!uc->initWithAudioEngine(engine, task, securityToken, type, properties))
    {
        uc->release();
        return nullptr;
    }
    return uc;
}

IOReturn com_orvo_driver_PCIVideo_AudioEngineUC::registerClientBuffer(IOAudioStream* audioStream,
                                                                      void* sourceBuffer,
                                                                      UInt32 bufSizeInBytes,
                                                                      UInt32 bufferSetID)
{
    // A client always starts at the rate that was asked for.
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, audioEngine))
        engine->SampleRateKludge();
    return IOAudioEngineUserClient::registerClientBuffer(audioStream, sourceBuffer, bufSizeInBytes,
                                                         bufferSetID);
}

IOReturn com_orvo_driver_PCIVideo_AudioEngineUC::unregisterClientBuffer(void* sourceBuffer,
                                                                        UInt32 bufferSetID)
{
    auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, audioEngine);
    UInt32 pending = 1;
    // The exchange from 1 to 0 lets one call flush for each run of output, even when several
    // buffers are unregistered one after another. It has to precede the family's call, as
    // RepeatLastOutput still looks up the client's buffer set.
    if (engine && engine->GetVideoClient() == this && fOutputPending.compare_exchange_strong(pending, 0))
        engine->FlushOutput(this);
    return IOAudioEngineUserClient::unregisterClientBuffer(sourceBuffer, bufferSetID);
}

IOReturn com_orvo_driver_PCIVideo_AudioEngineUC::performClientOutput(UInt32 firstSampleFrame,
                                                                     UInt32 loopCount,
                                                                     IOAudioClientBufferSet* bufferSet,
                                                                     UInt32 sampleIntervalHi,
                                                                     UInt32 sampleIntervalLo)
{
    auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, audioEngine);
    if (engine && engine->GetVideoClient() == this && bufferSet)
    {
        // Remembers the block's start time, position and pace for the video client, so that
        // mixOutputSamples can place it and RepeatLastOutput can carry on from it after the client
        // has stopped calling.
        fStartTime = NowNs();
        fLastFrame = firstSampleFrame;
        fLastLoops = loopCount;
        fBufferSetID = bufferSet->bufferSetID;
        fSampleInterval = UInt64(sampleIntervalHi) << 32 | sampleIntervalLo;
        fOutputPending.store(1);
    }
    auto* first = engine && engine->GetDownmixMode() && engine->IsAudioDMARunning()
                      ? OSDynamicCast(com_orvo_driver_PCIVideo_AudioStream,
                                      engine->getStream(kIOAudioStreamDirectionOutput, 0))
                      : nullptr;
    UInt32 frames = 0;
    if (first)
    {
        // Downmix: the first pair takes every stream's samples; it is clipped once, after them all.
        for (IOAudioClientBuffer* cb = bufferSet ? bufferSet->outputBufferList : nullptr; cb;
             cb = cb->nextClient)
            frames = cb->numSampleFrames > frames ? cb->numSampleFrames : frames;
        // The first stream stays locked from here until its clip, so no other client can mix or
        // clip it while the sum is incomplete. The frame count taken above is the largest of the
        // streams' blocks, so the one clip covers the longest.
        first->lockStreamForIO();
        first->SetClippingInhibited(true);
    }
    // mixOutputSamples takes the delayed path only while this is set, because the frame and loop
    // count belong to a block only during its own call.
    fInsideOutput.store(true);
    const IOReturn r = IOAudioEngineUserClient::performClientOutput(firstSampleFrame, loopCount, bufferSet,
                                                                    sampleIntervalHi, sampleIntervalLo);
    fInsideOutput.store(false);
    if (first)
    {
        first->SetClippingInhibited(false);
        const UInt32 fpb = engine->getNumSampleFramesPerBuffer();
        if (fpb && first->getMixBuffer() && frames <= fpb && firstSampleFrame < fpb)
        {
            // A block that crosses the end of the buffer is clipped in two pieces: with 1000
            // frames in the buffer, 256 frames from 900 become 100 at the end and 156 from frame
            // 0. Inhibition is lifted first, or clipOutputSamples would return without writing.
            const UInt32 n1 = frames < fpb - firstSampleFrame ? frames : fpb - firstSampleFrame;
            first->clipOutputSamples(firstSampleFrame, n1);
            if (frames > n1)
                first->clipOutputSamples(0, frames - n1);
        }
        first->unlockStreamForIO();
    }
    return r;
}

bool com_orvo_driver_PCIVideo_AudioEngineUC::GetPerformClientOutputArgs(UInt32& frame, UInt32& loops) const
{
    frame = fLastFrame;
    loops = fLastLoops;
    return fInsideOutput.load();
}

// Plays the client's last block again one block further on, at the time it would have been due. It
// answers false when the engine, the client or its buffer set is gone, which ends the loop in
// FlushOutput.
bool com_orvo_driver_PCIVideo_AudioEngineUC::RepeatLastOutput(UInt32 frames, UInt64& dueNs)
{
    auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, audioEngine);
    if (!engine)
        return false;
    const UInt32 fpb = engine->getNumSampleFramesPerBuffer();
    if (!fpb)
        return false;
    // Advances as the client would have done, counting a loop at each pass over the end. The loop
    // rather than a single test also covers a block larger than the buffer.
    fLastFrame += frames;
    while (fLastFrame >= fpb)
    {
        fLastFrame -= fpb;
        fLastLoops++;
    }
    // One block's time later, at the client's pace (or the engine's rate).
    const UInt32 rate =
        engine->getSampleRate() && engine->getSampleRate()->whole ? engine->getSampleRate()->whole : 48000;
    // The client's interval is nanoseconds per frame with 32 fraction bits, hence the shift.
    // Without one the rate decides: 480 frames at 48000 Hz take 10,000,000 ns.
    const UInt64 blockNs =
        fSampleInterval ? (UInt64(frames) * fSampleInterval) >> 32 : UInt64(frames) * 1000000000ULL / rate;
    // Due times add up from the last real output instead of from the present, so oversleeping in
    // one pass shortens the next wait and the pace holds.
    fStartTime += blockNs;
    dueNs = fStartTime;
    const UInt64 now = NowNs();
    if (fStartTime > now)
        IOSleep(UInt32((fStartTime - now + 999999) / 1000000));
    // Tested after the sleep, since the client may have gone offline or the engine stopped
    // meanwhile. The buffer set is then looked up by its ID, because a pointer kept from the
    // earlier call could be stale.
    if (!IsOnline() || !engine->IsRunning())
        return false;
    IOAudioClientBufferSet* set = findBufferSet(fBufferSetID);
    if (!set)
        return false;
    fInsideOutput.store(true);
    // Calls the family's version, not this class's own, which would mark output as pending again
    // and overwrite the start time that was just advanced.
    IOAudioEngineUserClient::performClientOutput(fLastFrame, fLastLoops, set, UInt32(fSampleInterval >> 32),
                                                 UInt32(fSampleInterval));
    fInsideOutput.store(false);
    return true;
}
