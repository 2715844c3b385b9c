/*
 * Runs the life of an audio engine: its state machine, its time base, its streams and controls,
 * and its user clients. The first active client starts the hardware; when the last one leaves, the
 * engine plays on to a stop position that a device timer event checks. The driver reports each
 * pass through the sample buffer with takeTimeStamp, which writes the loop count and time into a
 * status block that programs can map. State changes and the client set are handled under the
 * device's work loop gate, while a short lock of its own guards the time base, because I/O threads
 * read it. An engine must be started on an already started device before clients can use it.
 */
#include "audio/IOAudioEngine.h"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/IOAudioControl.h"
#include "audio/IOAudioDevice.h"
#include "audio/IOAudioEngineUserClient.h"
#include "audio/IOAudioStream.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOLib.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndAbstractStructors(IOAudioEngine, IOService)

struct IOAudioEngine::EngineData
{
    // The 16-byte alignment lets PublishLoop use its single exchange on this block too.
    alignas(16) IOAudioEngineStatus statusStore{};    // when no shared page can be had
    IOBufferMemoryDescriptor* statusBuffer = nullptr; // the status block, mapped by user programs
    std::mutex statusLock; // short: the I/O threads read the time base while the driver writes it
    // True while the device holds this engine's timer event, so that RemoveTimerEvent can be
    // called from several paths and acts once.
    bool timerRegistered = false;
    // The furthest frame that clients reported as written since the last start, counted from loop
    // 0: loop count times buffer size plus frame. It means something only while
    // clientOutputEndValid is set.
    UInt64 clientOutputEnd = 0;
    bool clientOutputEndValid = false;
};

namespace
{
// Runs body with the work loop's gate closed (the gate is recursive).
// Programs read the loop count and its time stamp from the mapped block as a pair (count, time,
// then both again, taken when they agree): the two are written as one 16-byte store of the
// block's head (version, count, time), so that no reader takes a new count with the time of the
// loop before (or the reverse) while the driver is between the two.
static_assert(offsetof(IOAudioEngineStatus, fCurrentLoopCount) == 4 &&
                  offsetof(IOAudioEngineStatus, fLastLoopTime) == 8 && sizeof(AbsoluteTime) == 8,
              "the status block's head is version, loop count, time");
#if defined(__x86_64__) && !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "IOAudioEngine.cpp is built with -mcx16 on x86-64 (see its CMakeLists.txt)"
#endif
// Callers hold the status lock, so there is one writer at a time. The lock does not cover programs
// that read the mapped block, and the single 16-byte store is for them.
void PublishLoop(IOAudioEngineStatus* status, UInt32 loopCount, AbsoluteTime time)
{
#if defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
    // The 16-byte exchange needs an address that is a multiple of 16; other blocks take the plain
    // stores below.
    if ((reinterpret_cast<std::uintptr_t>(status) & 15) == 0)
    {
        auto* head = reinterpret_cast<unsigned __int128*>(status);
        // The version shares the 16 bytes with the count and the time, so it is read and written
        // back unchanged.
        const UInt32 version = status->fVersion;
        unsigned char bytes[16];
        std::memcpy(bytes, &version, 4);
        std::memcpy(bytes + 4, &loopCount, 4);
        std::memcpy(bytes + 8, &time, 8);
        unsigned __int128 next;
        std::memcpy(&next, bytes, 16);
        // Only the driver writes the head (under the status lock): the first exchange succeeds
        // unless the guess read apart.
        unsigned __int128 expected = *head;
        for (;;)
        {
            const unsigned __int128 seen = __sync_val_compare_and_swap(head, expected, next);
            if (seen == expected)
                return;
            // A failed exchange returns what the block really held, and that becomes the next
            // guess.
            expected = seen;
        }
    }
#endif
    // A block no program maps (or a machine without the 16-byte exchange): the readers here take
    // the status lock.
    status->fCurrentLoopCount = loopCount;
    status->fLastLoopTime = time;
}

// A return inside the body leaves only the body, so the gate is opened again on each early exit.
// Without a work loop, as before start, the body runs with no gate at all.
template <class F> void UnderGate(IOWorkLoop* wl, F body)
{
    if (wl)
        wl->closeGate();
    body();
    if (wl)
        wl->openGate();
}

// Compares loops first and frames only within the same loop. For a stop at loop 5, frame 276, the
// position (5, 100) is not there yet, while (5, 276) and (6, 0) are.
bool PositionReached(const IOAudioEnginePosition& cur, const IOAudioEnginePosition& stop)
{
    return cur.fLoopCount > stop.fLoopCount ||
           (cur.fLoopCount == stop.fLoopCount && cur.fSampleFrame >= stop.fSampleFrame);
}
} // namespace

// Leaves a stopped engine with empty sets. The sets and the status block exist from here on, but
// the work loop and the gate come only with start.
bool IOAudioEngine::init(OSDictionary* properties)
{
    if (!IOService::init(properties))
        return false;
    fEngineData = new EngineData;
    // The status block lives in a page that user clients in other processes map read-only.
    fEngineData->statusBuffer =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut | kIOMemoryKernelUserShared, PAGE_SIZE);
    // If no shared page can be had, the engine still works on its private block, and
    // getStatusDescriptor then returns null.
    status = fEngineData->statusBuffer
                 ? static_cast<IOAudioEngineStatus*>(fEngineData->statusBuffer->getBytesNoCopy())
                 : &fEngineData->statusStore;
    status->fVersion = kIOAudioEngineCurrentStatusStructVersion;
    state = kIOAudioEngineStopped;
    outputStreams = OSOrderedSet::withCapacity(1);
    inputStreams = OSOrderedSet::withCapacity(1);
    defaultAudioControls = OSSet::withCapacity(4);
    userClients = OSSet::withCapacity(2);
    if (!outputStreams || !inputStreams || !defaultAudioControls || !userClients)
        return false;
    setProperty(kIOAudioEngineStateKey, static_cast<unsigned long long>(state.load()), 32);
    setProperty(kIOAudioEngineNumActiveUserClientsKey, 0ull, 32);
    return true;
}

// The timer event is removed first, because the device keeps a bare pointer to this engine. The
// null checks also cover an engine whose init or start failed part way.
void IOAudioEngine::free()
{
    RemoveTimerEvent();
    if (commandGate)
    {
        if (workLoop)
            workLoop->removeEventSource(commandGate);
        OSSafeReleaseNULL(commandGate);
    }
    OSSafeReleaseNULL(workLoop);
    OSSafeReleaseNULL(outputStreams);
    OSSafeReleaseNULL(inputStreams);
    OSSafeReleaseNULL(defaultAudioControls);
    OSSafeReleaseNULL(userClients);
    if (fEngineData)
        OSSafeReleaseNULL(fEngineData->statusBuffer);
    delete fEngineData;
    fEngineData = nullptr;
    status = nullptr;
    IOService::free();
}

bool IOAudioEngine::start(IOService* provider)
{
    if (!IOService::start(provider))
        return false;
    // The provider must be an audio device that already has its work loop; otherwise the start
    // fails.
    audioDevice = OSDynamicCast(IOAudioDevice, provider);
    if (!audioDevice || !audioDevice->getWorkLoop())
        return false;
    if (!workLoop)
    {
        workLoop = audioDevice->getWorkLoop();
        // The loop belongs to the device, so the engine takes its own reference and gives it back
        // in free.
        workLoop->retain();
        commandGate = IOCommandGate::commandGate(this);
        if (!commandGate || workLoop->addEventSource(commandGate) != kIOReturnSuccess)
            return false;
    }
    // The driver's initHardware runs with the gate closed, so no timer event or state change can
    // come in between while streams and controls are being added.
    bool ok = false;
    UnderGate(workLoop, [&] { ok = initHardware(provider); });
    return ok;
}

// The hardware stops before the streams do, so it no longer works on their buffers while they are
// taken down. The whole sequence runs in one closed gate.
void IOAudioEngine::stop(IOService* provider)
{
    UnderGate(workLoop,
              [&]
              {
                  RemoveTimerEvent();
                  if (state == kIOAudioEngineRunning)
                      stopAudioEngine();
                  // The streams go with the engine; their controls first.
                  for (OSOrderedSet* set : {outputStreams, inputStreams})
                      for (unsigned int i = 0; set && i < set->getCount(); ++i)
                          if (auto* s = OSDynamicCast(IOAudioStream, set->getObject(i)))
                              s->stop(this);
                  removeAllDefaultAudioControls();
              });
    if (commandGate && workLoop)
        workLoop->removeEventSource(commandGate);
    IOService::stop(provider);
}

bool IOAudioEngine::initHardware(IOService*)
{
    return true;
}

void IOAudioEngine::registerService(IOOptionBits options)
{
    // The id is published before the base class announces the service, so whoever is told of the
    // engine can already read it. The id comes with a reference, which is dropped once the
    // property holds it.
    if (OSString* id = getGlobalUniqueID())
    {
        setProperty(kIOAudioEngineGlobalUniqueIDKey, id);
        id->release();
    }
    IOService::registerService(options);
}

// Before start the engine has no loop of its own to give, and the base class answers.
IOWorkLoop* IOAudioEngine::getWorkLoop() const
{
    return workLoop ? workLoop : IOService::getWorkLoop();
}

IOCommandGate* IOAudioEngine::getCommandGate() const
{
    return commandGate;
}

// The device's id wins if it has one. Otherwise the registry entry id is written in hexadecimal,
// so entry 4660 gives "1234". The caller releases the string.
OSString* IOAudioEngine::getLocalUniqueID()
{
    if (audioDevice)
        if (OSString* s = audioDevice->getLocalUniqueID())
            return s;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIx64, getRegistryEntryID());
    return OSString::withCString(buf);
}

// Without an id from the device, this joins class name, location and local id with colons: class
// "Foo" at location "1a" with local id "2b" gives "Foo:1a:2b", and "Foo:2b" without a location.
// The caller releases the string.
OSString* IOAudioEngine::getGlobalUniqueID()
{
    if (audioDevice)
        if (OSString* s = audioDevice->getGlobalUniqueID())
            return s;
    OSString* local = getLocalUniqueID();
    std::string id = getMetaClass()->getClassName();
    id += ":";
    if (const char* loc = getLocation())
    {
        id += loc;
        id += ":";
    }
    if (local)
    {
        id += local->getCStringNoCopy();
        local->release();
    }
    return OSString::withCString(id.c_str());
}

void IOAudioEngine::setDescription(const char* description)
{
    if (description)
        setProperty(kIOAudioEngineDescriptionKey, description);
}

// ---- state machine

IOAudioEngineState IOAudioEngine::getState() const
{
    return state.load(std::memory_order_acquire);
}

// The atomic state is stored before the property, so code that asks getState never lags behind
// what the registry shows. It only records the state; the callers do the hardware work and the
// notifications.
void IOAudioEngine::setState(IOAudioEngineState newState)
{
    state.store(newState, std::memory_order_release);
    setProperty(kIOAudioEngineStateKey, static_cast<unsigned long long>(newState), 32);
}

// Does nothing and returns success when the engine is already running or is paused, so success
// alone does not prove that the hardware runs; getState tells.
IOReturn IOAudioEngine::startAudioEngine()
{
    IOReturn result = kIOReturnSuccess;
    UnderGate(workLoop,
              [&]
              {
                  // A paused engine starts when it is resumed and a client asks for I/O.
                  if (state != kIOAudioEngineStopped && state != kIOAudioEngineResumed)
                      return;
                  // The device is told first, so that it can go to active power before the driver
                  // touches the hardware. A failed start takes this back below.
                  if (audioDevice)
                      audioDevice->audioEngineStarting();
                  // The count and time are cleared before the hardware starts; done afterwards,
                  // this could wipe out the driver's first time stamp.
                  resetStatusBuffer();
                  stopPositionSet = false;
                  result = performAudioEngineStart();
                  if (result != kIOReturnSuccess)
                  {
                      if (audioDevice)
                          audioDevice->audioEngineStopped();
                      return;
                  }
                  // The engine counts as running only once the driver has succeeded. After a
                  // failure it keeps its former state, stopped or resumed.
                  setState(kIOAudioEngineRunning);
                  runCount.fetch_add(1, std::memory_order_release);
                  if (audioDevice && fEngineData)
                  {
                      // The timer looks at the stop position about four times per buffer. 4096
                      // frames at 48000 Hz last 85.3 ms, which gives 21.3 ms; 128 frames would
                      // give 0.67 ms and are raised to 1 ms. Without a rate or a buffer size it
                      // stays at 10 ms.
                      AbsoluteTime interval = 10 * kMillisecondScale;
                      if (sampleRate.whole && numSampleFramesPerBuffer)
                          interval = static_cast<AbsoluteTime>(numSampleFramesPerBuffer) * kSecondScale /
                                     sampleRate.whole / 4;
                      if (interval < kMillisecondScale)
                          interval = kMillisecondScale;
                      // A failed registration does not fail the start. The engine then runs
                      // without the check that stops it after its last client.
                      fEngineData->timerRegistered =
                          audioDevice->addTimerEvent(this, timerCallback, interval) == kIOReturnSuccess;
                  }
                  sendNotification(kIOAudioEngineStartedNotification);
              });
    return result;
}

// Can be called in any state. Only a running engine has hardware to stop, a device count to give
// back and clients to notify.
IOReturn IOAudioEngine::stopAudioEngine()
{
    UnderGate(workLoop,
              [&]
              {
                  // Dropped in every case, so that a position from this run cannot stop the next
                  // one.
                  stopPositionSet = false;
                  if (state == kIOAudioEngineRunning)
                  {
                      RemoveTimerEvent();
                      performAudioEngineStop();
                      setState(kIOAudioEngineStopped);
                      if (audioDevice)
                          audioDevice->audioEngineStopped();
                      sendNotification(kIOAudioEngineStoppedNotification);
                  }
                  else if (state != kIOAudioEngineStopped)
                      setState(kIOAudioEngineStopped); // paused or resumed: the hardware is off already
                  // From here getLoopCountAndTimeStamp reports failure until the next start has
                  // its first time stamp.
                  InvalidateTimeStamp();
              });
    return kIOReturnSuccess;
}

// Stops the hardware but leaves the clients counted as active, so that resumeAudioEngine can tell
// whether anybody still wants the engine. The device is told here, and a later stopAudioEngine
// therefore does not tell it again.
IOReturn IOAudioEngine::pauseAudioEngine()
{
    UnderGate(workLoop,
              [&]
              {
                  if (state == kIOAudioEngineRunning)
                  {
                      RemoveTimerEvent();
                      performAudioEngineStop();
                      setState(kIOAudioEnginePaused);
                      if (audioDevice)
                          audioDevice->audioEngineStopped();
                      InvalidateTimeStamp();
                      // Cleared after the hardware has stopped, so that old samples are not played
                      // when it runs again. Each stream is locked against the I/O threads
                      // meanwhile.
                      for (OSOrderedSet* set : {outputStreams, inputStreams})
                          for (unsigned int i = 0; set && i < set->getCount(); ++i)
                              if (auto* s = OSDynamicCast(IOAudioStream, set->getObject(i)))
                              {
                                  s->lockStreamForIO();
                                  s->clearSampleBuffer();
                                  s->unlockStreamForIO();
                              }
                      sendNotification(kIOAudioEnginePausedNotification);
                  }
                  else if (state == kIOAudioEngineResumed)
                      setState(kIOAudioEnginePaused);
              });
    return kIOReturnSuccess;
}

// Does not start the hardware: the engine only becomes startable again, since startAudioEngine
// refuses the paused state. Engines in other states are left alone.
IOReturn IOAudioEngine::resumeAudioEngine()
{
    UnderGate(workLoop,
              [&]
              {
                  if (state != kIOAudioEnginePaused)
                      return;
                  // With no active client left nothing would start it again: it stays stopped.
                  if (numActiveUserClients == 0)
                  {
                      setState(kIOAudioEngineStopped);
                      stopPositionSet = false;
                      sendNotification(kIOAudioEngineStoppedNotification);
                      return;
                  }
                  setState(kIOAudioEngineResumed);
                  sendNotification(kIOAudioEngineResumedNotification);
              });
    return kIOReturnSuccess;
}

// A second call during a change is ignored, so changes do not nest: the first complete or cancel
// ends them all.
void IOAudioEngine::beginConfigurationChange()
{
    if (configurationChangeInProgress)
        return;
    // Only the format changes made inside this change are reported when it completes.
    for (OSOrderedSet* set : {outputStreams, inputStreams})
        for (unsigned int i = 0; set && i < set->getCount(); ++i)
            if (auto* s = OSDynamicCast(IOAudioStream, set->getObject(i)))
                s->takeFormatChanged();
    configurationChangeInProgress = true;
}

void IOAudioEngine::completeConfigurationChange()
{
    if (!configurationChangeInProgress)
        return;
    configurationChangeInProgress = false;
    // Formats may have other channel counts now, so the streams are renumbered before clients hear
    // of the change.
    updateChannelNumbers();
    OSArray* clients = nullptr;
    // The array keeps the clients referenced, so the calls below can be made after this gate
    // section has ended, even if a client closes in between.
    UnderGate(workLoop,
              [&]
              {
                  clients = OSArray::withCapacity(userClients ? userClients->getCount() : 0);
                  for (unsigned int i = 0; userClients && clients && i < userClients->getCount(); ++i)
                      clients->setObject(userClients->iteratorObjectAt(i));
              });
    for (OSOrderedSet* set : {outputStreams, inputStreams})
        for (unsigned int i = 0; set && i < set->getCount(); ++i)
        {
            auto* s = OSDynamicCast(IOAudioStream, set->getObject(i));
            if (!s || !s->takeFormatChanged())
                continue;
            for (unsigned int k = 0; clients && k < clients->getCount(); ++k)
                if (auto* uc = OSDynamicCast(IOAudioEngineUserClient, clients->getObject(k)))
                    uc->sendFormatChangeNotification(s);
        }
    OSSafeRelease(clients);
    // Sent once for the whole change, after the notifications for single streams.
    sendNotification(kIOAudioEngineChangeNotification);
}

// Only the flag is dropped: nothing is undone, the channels are not renumbered and no client is
// told.
void IOAudioEngine::cancelConfigurationChange()
{
    configurationChangeInProgress = false;
}

// ---- geometry

const IOAudioSampleRate* IOAudioEngine::getSampleRate()
{
    return &sampleRate;
}

// Stores and publishes the rate without telling clients. Use hardwareSampleRateChanged when they
// have to hear of it.
void IOAudioEngine::setSampleRate(const IOAudioSampleRate* newSampleRate)
{
    if (!newSampleRate)
        return;
    sampleRate = *newSampleRate;
    if (OSDictionary* d = createDictionaryFromSampleRate(&sampleRate))
    {
        setProperty(kIOAudioEngineSampleRateKey, d);
        d->release();
    }
}

IOReturn IOAudioEngine::hardwareSampleRateChanged(const IOAudioSampleRate* newSampleRate)
{
    if (!newSampleRate)
        return kIOReturnBadArgument;
    // Both parts are compared, so reporting the same rate again sends no notification.
    if (newSampleRate->whole != sampleRate.whole || newSampleRate->fraction != sampleRate.fraction)
    {
        setSampleRate(newSampleRate);
        sendNotification(kIOAudioEngineChangeNotification);
    }
    return kIOReturnSuccess;
}

UInt32 IOAudioEngine::getNumSampleFramesPerBuffer()
{
    return numSampleFramesPerBuffer;
}

// A refused change is only logged, so a caller that must know reads the size back. The streams are
// told one by one, each under its I/O lock, because their buffers depend on this size.
void IOAudioEngine::setNumSampleFramesPerBuffer(UInt32 numSampleFrames)
{
    // The I/O path works on the buffer geometry: it changes only while the engine is not running.
    if (state == kIOAudioEngineRunning)
    {
        IOLog("IOAudioEngine: buffer size not changed while running\n");
        return;
    }
    numSampleFramesPerBuffer = numSampleFrames;
    setProperty(kIOAudioEngineNumSampleFramesPerBufferKey, numSampleFrames, 32);
    for (OSOrderedSet* set : {outputStreams, inputStreams})
        for (unsigned int i = 0; set && i < set->getCount(); ++i)
            if (auto* s = OSDynamicCast(IOAudioStream, set->getObject(i)))
            {
                s->lockStreamForIO();
                s->numSampleFramesPerBufferChanged();
                s->unlockStreamForIO();
            }
}

void IOAudioEngine::setSampleOffset(UInt32 numSamples)
{
    sampleOffset = numSamples;
    setProperty(kIOAudioEngineSampleOffsetKey, numSamples, 32);
}

void IOAudioEngine::setSampleLatency(UInt32 numSamples)
{
    setOutputSampleLatency(numSamples);
    setInputSampleLatency(numSamples);
}

void IOAudioEngine::setOutputSampleLatency(UInt32 numSamples)
{
    outputSampleLatency = numSamples;
    setProperty(kIOAudioEngineOutputSampleLatencyKey, numSamples, 32);
}

void IOAudioEngine::setInputSampleLatency(UInt32 numSamples)
{
    inputSampleLatency = numSamples;
    setProperty(kIOAudioEngineInputSampleLatencyKey, numSamples, 32);
}

// ---- time base

void IOAudioEngine::takeTimeStamp(bool incrementLoopCount, AbsoluteTime* timestamp)
{
    // The time is read before the lock is taken, so waiting for a reader does not make the stamp
    // late.
    const AbsoluteTime t = timestamp ? *timestamp : mach_absolute_time();
    std::lock_guard<std::mutex> g(fEngineData->statusLock);
    PublishLoop(status, status->fCurrentLoopCount + (incrementLoopCount ? 1 : 0), t);
    timeStampValid = true;
}

// Under the status lock, as the readers of the time stamp (user clients' threads) read it.
void IOAudioEngine::InvalidateTimeStamp()
{
    if (!fEngineData)
    {
        timeStampValid = false;
        return;
    }
    // The count and time stay in the block; only the flag that vouches for them is cleared.
    std::lock_guard<std::mutex> g(fEngineData->statusLock);
    timeStampValid = false;
}

// Both values are read under one lock and so belong to the same loop. Returns false, with the
// outputs untouched, until the first time stamp after a start. Either pointer may be null.
bool IOAudioEngine::getLoopCountAndTimeStamp(UInt32* loopCount, AbsoluteTime* timestamp)
{
    std::lock_guard<std::mutex> g(fEngineData->statusLock);
    if (!timeStampValid)
        return false;
    if (loopCount)
        *loopCount = status->fCurrentLoopCount;
    if (timestamp)
        *timestamp = status->fLastLoopTime;
    return true;
}

const IOAudioEngineStatus* IOAudioEngine::getStatus()
{
    return status;
}

// Returned without a reference; the descriptor lives as long as the engine does.
IOMemoryDescriptor* IOAudioEngine::getStatusDescriptor() const
{
    return fEngineData ? fEngineData->statusBuffer : nullptr;
}

void IOAudioEngine::resetStatusBuffer()
{
    {
        // The block ends this lock before the streams are visited, so the status lock is never
        // held while waiting for a stream's I/O lock.
        std::lock_guard<std::mutex> g(fEngineData->statusLock);
        PublishLoop(status, 0, 0);
        status->fEraseHeadSampleFrame = 0;
        timeStampValid = false;
        // Output noted in an earlier run counts from that run's loop 0 and would give a wrong stop
        // position in this one.
        fEngineData->clientOutputEnd = 0;
        fEngineData->clientOutputEndValid = false;
    }
    for (OSOrderedSet* set : {outputStreams, inputStreams})
        for (unsigned int i = 0; set && i < set->getCount(); ++i)
            if (auto* s = OSDynamicCast(IOAudioStream, set->getObject(i)))
            {
                s->lockStreamForIO();
                s->resetClipInfo();
                s->unlockStreamForIO();
            }
}

// Only records the position. timerFired does the stopping, and only when no client is active. Null
// withdraws the position.
void IOAudioEngine::stopEngineAtPosition(IOAudioEnginePosition* endingPosition)
{
    if (!endingPosition)
    {
        stopPositionSet = false;
        return;
    }
    IOAudioEnginePosition p = *endingPosition;
    // A frame at or past the buffer's end lies in a later loop.
    if (numSampleFramesPerBuffer && p.fSampleFrame >= numSampleFramesPerBuffer)
    {
        // With 512 frames per buffer, loop 3 and frame 1300 become loop 5 and frame 276.
        // PositionReached needs this form, since the current frame never gets to 1300.
        p.fLoopCount += p.fSampleFrame / numSampleFramesPerBuffer;
        p.fSampleFrame %= numSampleFramesPerBuffer;
    }
    audioEngineStopPosition = p;
    stopPositionSet = true;
}

bool IOAudioEngine::getStopPosition(IOAudioEnginePosition* position) const
{
    if (!stopPositionSet)
        return false;
    if (position)
        *position = audioEngineStopPosition;
    return true;
}

// Keeps the largest value, as several clients may write and their reports need not come in order.
// decrementActiveUserClients turns it into the stop position.
void IOAudioEngine::noteClientOutputEnd(UInt64 absoluteFrame)
{
    std::lock_guard<std::mutex> g(fEngineData->statusLock);
    if (!fEngineData->clientOutputEndValid || absoluteFrame > fEngineData->clientOutputEnd)
        fEngineData->clientOutputEnd = absoluteFrame;
    fEngineData->clientOutputEndValid = true;
}

void IOAudioEngine::timerCallback(OSObject* target, IOAudioDevice*)
{
    if (auto* engine = OSDynamicCast(IOAudioEngine, target))
        engine->timerFired();
}

// A client that becomes active again before the stop position is reached simply keeps the engine
// running: the position stays set but is ignored here, and the next departure overwrites it.
void IOAudioEngine::timerFired()
{
    if (state != kIOAudioEngineRunning || numActiveUserClients != 0 || !stopPositionSet)
        return;
    // The loop count is read before the frame. If the buffer wraps in between, the position looks
    // earlier than it is, and the engine stops one tick later rather than too soon.
    IOAudioEnginePosition cur;
    {
        std::lock_guard<std::mutex> g(fEngineData->statusLock);
        cur.fLoopCount = status->fCurrentLoopCount;
    }
    cur.fSampleFrame = getCurrentSampleFrame();
    if (PositionReached(cur, audioEngineStopPosition))
        stopAudioEngine();
}

// The flag is cleared along with the event, so calling this again, or before any start, does
// nothing.
void IOAudioEngine::RemoveTimerEvent()
{
    if (fEngineData && fEngineData->timerRegistered && audioDevice)
    {
        audioDevice->removeTimerEvent(this);
        fEngineData->timerRegistered = false;
    }
}

// ---- streams

IOReturn IOAudioEngine::addAudioStream(IOAudioStream* stream)
{
    if (!stream)
        return kIOReturnBadArgument;
    OSOrderedSet* set =
        stream->getDirection() == kIOAudioStreamDirectionOutput ? outputStreams : inputStreams;
    if (!set)
        return kIOReturnError;
    // Adding a stream twice only renumbers the channels. A new stream is attached before it enters
    // the set, so a failed attachment leaves the set unchanged.
    if (!set->containsObject(stream))
    {
        if (!stream->isParentOf(this) && !isParentOf(stream) && !stream->attach(this))
            return kIOReturnError;
        if (!set->setObject(stream))
            return kIOReturnNoMemory;
    }
    updateChannelNumbers();
    return kIOReturnSuccess;
}

// A stream that starts at the channel wins over one that merely contains it, so the walk goes on
// after finding a containing one. With two stereo streams starting at 1 and 3, channel 3 gives the
// second by its start and channel 2 gives the first as containing it. Returns null when neither
// kind is found.
IOAudioStream* IOAudioEngine::getAudioStream(IOAudioStreamDirection direction, UInt32 channelID)
{
    OSOrderedSet* set = direction == kIOAudioStreamDirectionOutput ? outputStreams : inputStreams;
    IOAudioStream* containing = nullptr;
    for (unsigned int i = 0; set && i < set->getCount(); ++i)
    {
        auto* s = OSDynamicCast(IOAudioStream, set->getObject(i));
        if (!s)
            continue;
        if (s->getStartingChannelID() == channelID)
            return s;
        const UInt32 first = s->getStartingChannelID();
        if (!containing && channelID > first && channelID < first + s->getFormat()->fNumChannels)
            containing = s;
    }
    return containing;
}

UInt32 IOAudioEngine::getNumStreams(IOAudioStreamDirection direction) const
{
    OSOrderedSet* set = direction == kIOAudioStreamDirectionOutput ? outputStreams : inputStreams;
    return set ? set->getCount() : 0;
}

// The index follows the order of the set, the same order in which updateChannelNumbers numbers the
// channels.
IOAudioStream* IOAudioEngine::getStream(IOAudioStreamDirection direction, unsigned int index) const
{
    OSOrderedSet* set = direction == kIOAudioStreamDirectionOutput ? outputStreams : inputStreams;
    return set ? OSDynamicCast(IOAudioStream, set->getObject(index)) : nullptr;
}

// Output and input channels are numbered separately, each from 1. A stream that is not available
// gets a number but uses up none: streams of 2, 2 (not available) and 6 channels start at 1, 3 and
// 3.
void IOAudioEngine::updateChannelNumbers()
{
    for (OSOrderedSet* set : {outputStreams, inputStreams})
    {
        UInt32 next = 1;
        for (unsigned int i = 0; set && i < set->getCount(); ++i)
            if (auto* s = OSDynamicCast(IOAudioStream, set->getObject(i)))
            {
                s->setStartingChannelNumber(next);
                if (s->getStreamAvailable())
                    next += s->getFormat()->fNumChannels;
            }
    }
}

IOAudioSampleRate* IOAudioEngine::createSampleRateFromDictionary(const OSDictionary* dict,
                                                                 IOAudioSampleRate* sampleRate)
{
    if (!dict || !sampleRate)
        return nullptr;
    auto* whole = OSDynamicCast(OSNumber, dict->getObject(kIOAudioSampleRateWholeNumberKey));
    auto* fraction = OSDynamicCast(OSNumber, dict->getObject(kIOAudioSampleRateFractionKey));
    // The whole part is required and a missing fraction counts as 0. On failure the caller's
    // structure is left as it was; on success the same pointer comes back.
    if (!whole)
        return nullptr;
    sampleRate->whole = whole->unsigned32BitValue();
    sampleRate->fraction = fraction ? fraction->unsigned32BitValue() : 0;
    return sampleRate;
}

OSDictionary* IOAudioEngine::createDictionaryFromSampleRate(const IOAudioSampleRate* sampleRate,
                                                            OSDictionary* dict)
{
    if (!sampleRate)
        return nullptr;
    // A dictionary passed in is filled and returned without a new reference. One made here belongs
    // to the caller, who releases it.
    OSDictionary* d = dict ? dict : OSDictionary::withCapacity(2);
    if (!d)
        return nullptr;
    OSNumber* n = OSNumber::withNumber(sampleRate->whole, 32);
    d->setObject(kIOAudioSampleRateWholeNumberKey, n);
    // The dictionary holds its own reference to the number by now.
    OSSafeRelease(n);
    n = OSNumber::withNumber(sampleRate->fraction, 32);
    d->setObject(kIOAudioSampleRateFractionKey, n);
    OSSafeRelease(n);
    return d;
}

// ---- controls

IOReturn IOAudioEngine::addDefaultAudioControl(IOAudioControl* control)
{
    if (!control || !defaultAudioControls)
        return kIOReturnBadArgument;
    if (defaultAudioControls->containsObject(control))
        return kIOReturnSuccess;
    if (!isParentOf(control) && !control->attach(this))
        return kIOReturnError;
    defaultAudioControls->setObject(control);
    control->setAudioEngine(this);
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::removeDefaultAudioControl(IOAudioControl* control)
{
    if (!control || !defaultAudioControls || !defaultAudioControls->containsObject(control))
        return kIOReturnNotFound;
    // The set and the attachment may hold the last references, so this one keeps the control alive
    // until both are undone.
    control->retain();
    defaultAudioControls->removeObject(control);
    control->setAudioEngine(nullptr);
    if (isParentOf(control))
        control->detach(this);
    control->release();
    return kIOReturnSuccess;
}

void IOAudioEngine::removeAllDefaultAudioControls()
{
    // Works on a copy, because each removal changes the set that would otherwise be walked.
    OSArray* all = copyDefaultAudioControls();
    for (unsigned int i = 0; all && i < all->getCount(); ++i)
        removeDefaultAudioControl(OSDynamicCast(IOAudioControl, all->getObject(i)));
    OSSafeRelease(all);
}

// The caller releases the array, which keeps the controls alive meanwhile.
OSArray* IOAudioEngine::copyDefaultAudioControls() const
{
    OSArray* a = OSArray::withCapacity(defaultAudioControls ? defaultAudioControls->getCount() : 0);
    for (unsigned int i = 0; a && defaultAudioControls && i < defaultAudioControls->getCount(); ++i)
        a->setObject(defaultAudioControls->iteratorObjectAt(i));
    return a;
}

// ---- clients

IOReturn IOAudioEngine::newUserClient(task_t task, void* securityID, UInt32 type, OSDictionary* properties,
                                      IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    IOAudioEngineUserClient* client = nullptr;
    IOReturn r = createUserClient(task, securityID, type, &client, properties);
    if (r != kIOReturnSuccess)
        return r;
    if (!client)
        return kIOReturnNoMemory;
    if (!client->attach(this))
    {
        client->release();
        return kIOReturnError;
    }
    if (!client->start(this))
    {
        client->detach(this);
        client->release();
        return kIOReturnError;
    }
    // Only a started client enters the set, so notifications never reach one that is still being
    // set up. The set keeps its own reference.
    UnderGate(workLoop, [&] { userClients->setObject(client); });
    *handler = client;
    return kIOReturnSuccess;
}

IOReturn IOAudioEngine::createUserClient(task_t task, void* securityID, UInt32 type,
                                         IOAudioEngineUserClient** newUserClient, OSDictionary* properties)
{
    if (!newUserClient)
        return kIOReturnBadArgument;
    *newUserClient = IOAudioEngineUserClient::withAudioEngine(this, task, securityID, type, properties);
    return *newUserClient ? kIOReturnSuccess : kIOReturnNoMemory;
}

void IOAudioEngine::detachUserClients()
{
    OSArray* clients = nullptr;
    // The set is copied and emptied in one gate section, so no client is missed or handled twice.
    // The clients are then stopped from the copy, whose references keep them alive even if they
    // report back through clientClosed.
    UnderGate(workLoop,
              [&]
              {
                  clients = OSArray::withCapacity(userClients->getCount());
                  for (unsigned int i = 0; clients && i < userClients->getCount(); ++i)
                      clients->setObject(userClients->iteratorObjectAt(i));
                  userClients->flushCollection();
              });
    for (unsigned int i = 0; clients && i < clients->getCount(); ++i)
        if (auto* uc = OSDynamicCast(IOAudioEngineUserClient, clients->getObject(i)))
        {
            uc->stopClient();
            uc->terminate();
            // Terminating may already have detached the client, so the link is checked first.
            if (isParentOf(uc))
                uc->detach(this);
        }
    OSSafeRelease(clients);
}

IOReturn IOAudioEngine::startClient(IOAudioEngineUserClient*)
{
    return incrementActiveUserClients();
}

IOReturn IOAudioEngine::stopClient(IOAudioEngineUserClient*)
{
    return decrementActiveUserClients();
}

// Only the first active client starts the engine; later ones join it while it runs.
IOReturn IOAudioEngine::incrementActiveUserClients()
{
    IOReturn r = kIOReturnSuccess;
    UnderGate(workLoop,
              [&]
              {
                  ++numActiveUserClients;
                  setProperty(kIOAudioEngineNumActiveUserClientsKey, numActiveUserClients, 32);
                  if (numActiveUserClients == 1)
                  {
                      r = startAudioEngine();
                      if (r != kIOReturnSuccess)
                      {
                          // A client whose start failed is not counted, so that the next one is
                          // again the first and tries to start the hardware anew.
                          --numActiveUserClients;
                          setProperty(kIOAudioEngineNumActiveUserClientsKey, numActiveUserClients, 32);
                      }
                  }
              });
    return r;
}

// The last client leaving a running engine does not stop it here: a stop position is set, and
// timerFired stops the engine once it is passed.
IOReturn IOAudioEngine::decrementActiveUserClients()
{
    UnderGate(workLoop,
              [&]
              {
                  if (numActiveUserClients == 0)
                      return; // unbalanced: nothing to take away
                  --numActiveUserClients;
                  // Published before the early return, so the registry follows each change of the
                  // count and not just the last one.
                  setProperty(kIOAudioEngineNumActiveUserClientsKey, numActiveUserClients, 32);
                  if (numActiveUserClients != 0)
                      return;
                  // Resumed, the engine waits for a client to start it again: none is left. (A
                  // paused engine stops when it is resumed.)
                  if (state == kIOAudioEngineResumed)
                      stopAudioEngine();
                  if (state != kIOAudioEngineRunning)
                      return;
                  // Let what clients wrote play out: stop where their output ends (or here).
                  IOAudioEnginePosition pos{};
                  bool fromClients = false;
                  UInt64 end = 0;
                  {
                      std::lock_guard<std::mutex> g(fEngineData->statusLock);
                      // A buffer size of 0 rules out the divisions below, and the current position
                      // is used instead.
                      fromClients = fEngineData->clientOutputEndValid && numSampleFramesPerBuffer;
                      end = fEngineData->clientOutputEnd;
                      pos.fLoopCount = status->fCurrentLoopCount;
                  }
                  // Output said to end more than a buffer past the current loop is not believed.
                  if (fromClients && end / numSampleFramesPerBuffer > static_cast<UInt64>(pos.fLoopCount) + 2)
                      fromClients = false;
                  if (fromClients)
                  {
                      // The quotient is the loop and the remainder the frame: with 512 frames per
                      // buffer, 6000 becomes loop 11, frame 368.
                      pos.fLoopCount = static_cast<UInt32>(end / numSampleFramesPerBuffer);
                      pos.fSampleFrame = static_cast<UInt32>(end % numSampleFramesPerBuffer);
                  }
                  else
                      pos.fSampleFrame = getCurrentSampleFrame();
                  stopEngineAtPosition(&pos);
              });
    return kIOReturnSuccess;
}

// Drops the set's reference to the client. A client that detachUserClients has already taken out
// is simply not found.
void IOAudioEngine::clientClosed(IOAudioEngineUserClient* userClient)
{
    UnderGate(workLoop,
              [&]
              {
                  if (userClients)
                      userClients->removeObject(userClient);
              });
}

void IOAudioEngine::sendNotification(UInt32 notificationType)
{
    // Walks a copy that holds references, so a client may close itself on receiving the
    // notification without disturbing the loop.
    OSArray* clients = OSArray::withCapacity(userClients ? userClients->getCount() : 0);
    for (unsigned int i = 0; clients && userClients && i < userClients->getCount(); ++i)
        clients->setObject(userClients->iteratorObjectAt(i));
    for (unsigned int i = 0; clients && i < clients->getCount(); ++i)
        if (auto* uc = OSDynamicCast(IOAudioEngineUserClient, clients->getObject(i)))
            uc->sendNotification(notificationType);
    OSSafeRelease(clients);
}

// ---- sample hooks

IOReturn IOAudioEngine::mixOutputSamples(const void* sourceBuf, void* mixBuf, UInt32 firstSampleFrame,
                                         UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                         IOAudioStream*)
{
    if (!sourceBuf || !mixBuf || !streamFormat)
        return kIOReturnBadArgument;
    const UInt32 ch = streamFormat->fNumChannels;
    const auto* src = static_cast<const float*>(sourceBuf);
    // The source starts at its own first frame, while the mix buffer is addressed from frame 0.
    // For 50 stereo frames from frame 100, source samples 0 to 99 are added to mix samples 200 to
    // 299. Widening to size_t before the multiplication keeps large products from wrapping at 32
    // bits.
    float* mix = static_cast<float*>(mixBuf) + static_cast<size_t>(firstSampleFrame) * ch;
    const size_t n = static_cast<size_t>(numSampleFrames) * ch;
    for (size_t i = 0; i < n; ++i)
        mix[i] += src[i];
    return kIOReturnSuccess;
}

// Turning the float mix into the hardware's format depends on the device, so a driver that plays
// sound overrides this.
IOReturn IOAudioEngine::clipOutputSamples(const void*, void*, UInt32, UInt32, const IOAudioStreamFormat*,
                                          IOAudioStream*)
{
    return kIOReturnUnsupported;
}

// The counterpart for recording, likewise left to the driver.
IOReturn IOAudioEngine::convertInputSamples(const void*, void*, UInt32, UInt32, const IOAudioStreamFormat*,
                                            IOAudioStream*)
{
    return kIOReturnUnsupported;
}

// Accepts each format and rate without touching any hardware. A driver overrides it to apply the
// change or to refuse it with an error.
IOReturn IOAudioEngine::performFormatChange(IOAudioStream*, const IOAudioStreamFormat*,
                                            const IOAudioSampleRate*)
{
    return kIOReturnSuccess;
}
