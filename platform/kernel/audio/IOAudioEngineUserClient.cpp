#include "audio/IOAudioEngineUserClient.h"

#include "audio/IOAudioEngine.h"
#include "clock/MachineClock.h"
#include "iocore/IOUserLimits.h"
#include "libkern/KernelTask.h"
#include "workloop/IOLib.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

OSDefineMetaClassAndStructors(IOAudioEngineUserClient, IOUserClient)

// The buffers the family made in shared memory for a program in another process, by memory type.
// The lock keeps that program's calls (which the host may serve on several threads) off each
// other and off the close.
struct IOAudioEngineUserClient::SharedBuffers
{
    struct Entry
    {
        IOBufferMemoryDescriptor* memory;
        UInt32 bufferSetID;
    };
    std::mutex lock;
    std::map<UInt32, Entry> buffers;
    UInt32 nextType = kIOAudioClientBufferMemoryTypeFirst;
};

IOAudioEngineUserClient* IOAudioEngineUserClient::withAudioEngine(IOAudioEngine* engine, task_t task,
                                                                  void* securityToken, UInt32 type,
                                                                  OSDictionary* properties)
{
    auto* uc = new IOAudioEngineUserClient;
    if (!uc->initWithAudioEngine(engine, task, securityToken, type, properties))
    {
        uc->release();
        return nullptr;
    }
    return uc;
}

bool IOAudioEngineUserClient::initWithAudioEngine(IOAudioEngine* engine, task_t task, void* securityToken,
                                                  UInt32 type, OSDictionary* properties)
{
    if (!engine || !initWithTask(task, securityToken, type, properties))
        return false;
    engine->retain();
    audioEngine = engine;
    if (!fShared)
        fShared = new SharedBuffers;
    if (!clientTask)
        clientTask = task;
    return true;
}

void IOAudioEngineUserClient::free()
{
    FreeBuffers();
    FreeSharedBuffers();
    delete fShared;
    fShared = nullptr;
    delete notificationMessage;
    notificationMessage = nullptr;
    OSSafeReleaseNULL(audioEngine);
    IOUserClient::free();
}

bool IOAudioEngineUserClient::start(IOService* provider)
{
    return IOUserClient::start(provider);
}

IOReturn IOAudioEngineUserClient::clientClose()
{
    retain();
    stopClient();
    if (fShared)
    {
        std::lock_guard<std::mutex> g(fShared->lock);
        FreeBuffers();
        FreeSharedBuffers();
    }
    else
        FreeBuffers();
    if (audioEngine)
        audioEngine->clientClosed(this);
    terminate();
    if (audioEngine && audioEngine->isParentOf(this))
        detach(audioEngine);
    release();
    return kIOReturnSuccess;
}

IOReturn IOAudioEngineUserClient::clientDied()
{
    return clientClose();
}

// ---- buffers

IOAudioClientBufferSet* IOAudioEngineUserClient::findBufferSet(UInt32 bufferSetID) const
{
    for (IOAudioClientBufferSet* s = clientBufferSetList; s; s = s->next)
        if (s->bufferSetID == bufferSetID)
            return s;
    return nullptr;
}

IOReturn IOAudioEngineUserClient::registerClientBuffer(IOAudioStream* audioStream, void* sourceBuffer,
                                                       UInt32 bufSizeInBytes, UInt32 bufferSetID)
{
    if (!audioStream || !sourceBuffer || !audioEngine || audioStream->getAudioEngine() != audioEngine)
        return kIOReturnBadArgument;
    const UInt32 ch = audioStream->getFormat()->fNumChannels;
    const UInt32 frameBytes = ch * static_cast<UInt32>(sizeof(float));
    if (ch == 0 || bufSizeInBytes == 0 || bufSizeInBytes % frameBytes != 0)
        return kIOReturnBadArgument;

    IOAudioClientBufferSet* set = findBufferSet(bufferSetID);
    if (!set)
    {
        set = new IOAudioClientBufferSet{bufferSetID, this, nullptr, nullptr, clientBufferSetList};
        clientBufferSetList = set;
    }
    IOAudioClientBuffer** list = audioStream->getDirection() == kIOAudioStreamDirectionOutput
                                     ? &set->outputBufferList
                                     : &set->inputBufferList;
    for (IOAudioClientBuffer* b = *list; b; b = b->nextClient)
        if (b->audioStream == audioStream)
        {
            unregisterClientBuffer(b->sourceBuffer, bufferSetID);
            return registerClientBuffer(audioStream, sourceBuffer, bufSizeInBytes, bufferSetID);
        }

    auto* cb = new IOAudioClientBuffer{this, audioStream, sourceBuffer, bufSizeInBytes / frameBytes,
                                       ch,   {0, 0},      nullptr};
    audioStream->retain();
    audioStream->lockStreamForIO();
    IOReturn r = audioStream->addClient(cb);
    audioStream->unlockStreamForIO();
    if (r != kIOReturnSuccess)
    {
        audioStream->release();
        delete cb;
        return r;
    }
    IOAudioClientBuffer** tail = list;
    while (*tail)
        tail = &(*tail)->nextClient;
    *tail = cb;
    return kIOReturnSuccess;
}

IOReturn IOAudioEngineUserClient::unregisterClientBuffer(void* sourceBuffer, UInt32 bufferSetID)
{
    IOAudioClientBufferSet* set = findBufferSet(bufferSetID);
    if (!set || !sourceBuffer)
        return kIOReturnNotFound;
    for (IOAudioClientBuffer** list : {&set->outputBufferList, &set->inputBufferList})
        for (IOAudioClientBuffer** p = list; *p; p = &(*p)->nextClient)
            if ((*p)->sourceBuffer == sourceBuffer)
            {
                IOAudioClientBuffer* cb = *p;
                *p = cb->nextClient;
                cb->audioStream->lockStreamForIO();
                cb->audioStream->removeClient(cb);
                cb->audioStream->unlockStreamForIO();
                cb->audioStream->release();
                delete cb;
                if (!set->outputBufferList && !set->inputBufferList)
                {
                    for (IOAudioClientBufferSet** s = &clientBufferSetList; *s; s = &(*s)->next)
                        if (*s == set)
                        {
                            *s = set->next;
                            break;
                        }
                    delete set;
                }
                return kIOReturnSuccess;
            }
    return kIOReturnNotFound;
}

void IOAudioEngineUserClient::FreeBuffers()
{
    while (IOAudioClientBufferSet* set = clientBufferSetList)
    {
        IOAudioClientBuffer* cb = set->outputBufferList ? set->outputBufferList : set->inputBufferList;
        if (!cb)
        {
            clientBufferSetList = set->next;
            delete set;
            continue;
        }
        unregisterClientBuffer(cb->sourceBuffer, set->bufferSetID);
    }
}

// ---- clients

IOReturn IOAudioEngineUserClient::startClient()
{
    if (!audioEngine)
        return kIOReturnNotAttached;
    if (clientActive)
        return kIOReturnSuccess;
    IOWorkLoop* wl = audioEngine->getWorkLoop();
    wl->closeGate();
    IOReturn r = audioEngine->startClient(this);
    if (r == kIOReturnSuccess)
        clientActive = true;
    wl->openGate();
    return r;
}

IOReturn IOAudioEngineUserClient::stopClient()
{
    if (!audioEngine || !clientActive)
        return kIOReturnSuccess;
    IOWorkLoop* wl = audioEngine->getWorkLoop();
    wl->closeGate();
    clientActive = false;
    if (fLateOutput.Pending())
        LogLateOutput(); // what the last second lost
    IOReturn r = audioEngine->stopClient(this);
    wl->openGate();
    return r;
}

IOReturn IOAudioEngineUserClient::performClientIO(UInt32 firstSampleFrame, UInt32 loopCount, bool inputIO,
                                                  UInt32 bufferSetID, UInt32 sampleIntervalHi,
                                                  UInt32 sampleIntervalLo)
{
    IOAudioClientBufferSet* set = findBufferSet(bufferSetID);
    if (!set || !audioEngine)
        return kIOReturnBadArgument;
    if (!clientActive)
        return kIOReturnNotReady;
    // After a pause the family restarts the engine for its audio clients on their next I/O.
    if (audioEngine->getState() == kIOAudioEngineResumed && !audioEngine->getConfigurationChangeInProgress())
        audioEngine->startAudioEngine();
    if (audioEngine->getState() != kIOAudioEngineRunning || audioEngine->getConfigurationChangeInProgress())
        return kIOReturnNotReady;
    if (inputIO)
    {
        // What the hardware has written by now is in the buffer before the client reads it: a
        // simulated card moves its frames in batches, and catches up here as before a timer.
        MachineClock::CatchUp(MachineClock::NowNs());
        return performClientInput(firstSampleFrame, set);
    }
    return performClientOutput(firstSampleFrame, loopCount, set, sampleIntervalHi, sampleIntervalLo);
}

IOReturn IOAudioEngineUserClient::performClientOutput(UInt32 firstSampleFrame, UInt32 loopCount,
                                                      IOAudioClientBufferSet* bufferSet, UInt32, UInt32)
{
    if (!bufferSet)
        return kIOReturnBadArgument;
    // The driver's mixing sees the client's task as the current one, as on the client's thread.
    CurrentTaskScope asClient(clientTask);
    IOReturn result = kIOReturnSuccess;
    UInt32 late = 0;
    for (IOAudioClientBuffer* cb = bufferSet->outputBufferList; cb; cb = cb->nextClient)
    {
        cb->lateFrames = 0;
        IOReturn r = cb->audioStream->processOutputSamples(cb, firstSampleFrame, loopCount);
        if (result == kIOReturnSuccess)
            result = r;
        late = std::max(late, cb->lateFrames);
    }
    if (late && fLateOutput.Add(late))
        LogLateOutput();
    return result;
}

// A program whose output reaches the engine after the engine has played those frames loses them
// (the others' sound is untouched); the log says so, at most once a second with the frames lost
// since the last line, so that a loaded machine's losses are not silent.
void IOAudioEngineUserClient::LogLateOutput()
{
    IOLog("IOAudioEngineUserClient: process %d's output came too late for %llu frames (the engine had "
          "played them); dropped\n",
          clientTask ? clientTask->fProcessID : 0, static_cast<unsigned long long>(fLateOutput.Take()));
}

IOReturn IOAudioEngineUserClient::performClientInput(UInt32 firstSampleFrame,
                                                     IOAudioClientBufferSet* bufferSet)
{
    if (!bufferSet)
        return kIOReturnBadArgument;
    CurrentTaskScope asClient(clientTask);
    IOReturn result = kIOReturnSuccess;
    for (IOAudioClientBuffer* cb = bufferSet->inputBufferList; cb; cb = cb->nextClient)
    {
        cb->audioStream->lockStreamForIO();
        IOReturn r = cb->audioStream->readInputSamples(cb, firstSampleFrame);
        cb->audioStream->unlockStreamForIO();
        if (result == kIOReturnSuccess)
            result = r;
    }
    return result;
}

// ---- a program in another process

IOAudioStream* IOAudioEngineUserClient::FindStream(UInt64 registryID) const
{
    if (!audioEngine)
        return nullptr;
    for (IOAudioStreamDirection dir : {kIOAudioStreamDirectionOutput, kIOAudioStreamDirectionInput})
        for (UInt32 i = 0; i < audioEngine->getNumStreams(dir); ++i)
            if (IOAudioStream* s = audioEngine->getStream(dir, i); s && s->getRegistryEntryID() == registryID)
                return s;
    return nullptr;
}

IOAudioStream* IOAudioEngineUserClient::BufferStream(void* sourceBuffer, UInt32 bufferSetID) const
{
    if (IOAudioClientBufferSet* set = findBufferSet(bufferSetID))
        for (IOAudioClientBuffer* list : {set->outputBufferList, set->inputBufferList})
            for (IOAudioClientBuffer* b = list; b; b = b->nextClient)
                if (b->sourceBuffer == sourceBuffer)
                    return b->audioStream;
    return nullptr;
}

// Called with the shared buffers' lock held (or from free).
void IOAudioEngineUserClient::FreeSharedBuffers()
{
    if (!fShared)
        return;
    for (auto& [type, entry] : fShared->buffers)
    {
        unregisterClientBuffer(entry.memory->getBytesNoCopy(), entry.bufferSetID);
        entry.memory->release();
        IOUserResourceRefund(clientTask, kIOUserResourceSharedBuffers);
    }
    fShared->buffers.clear();
}

IOReturn IOAudioEngineUserClient::registerSharedClientBuffer(UInt64 streamID, UInt32 bufSizeInBytes,
                                                             UInt32 bufferSetID, UInt32* memoryType)
{
    if (!fShared || !memoryType)
        return kIOReturnBadArgument;
    IOAudioStream* stream = FindStream(streamID);
    if (!stream || bufSizeInBytes == 0 || bufSizeInBytes > kIOAudioMaxClientBufferBytes)
        return kIOReturnBadArgument;
    if (fShared->buffers.size() >= kIOAudioMaxClientBuffers ||
        fShared->nextType == std::numeric_limits<UInt32>::max())
        return kIOReturnNoResources;
    // A stream has one buffer per set: one made before for it goes (and its charge with it).
    for (auto it = fShared->buffers.begin(); it != fShared->buffers.end(); ++it)
        if (it->second.bufferSetID == bufferSetID &&
            BufferStream(it->second.memory->getBytesNoCopy(), bufferSetID) == stream)
        {
            unregisterClientBuffer(it->second.memory->getBytesNoCopy(), bufferSetID);
            it->second.memory->release();
            fShared->buffers.erase(it);
            IOUserResourceRefund(clientTask, kIOUserResourceSharedBuffers);
            break;
        }
    // Every buffer costs the host a descriptor: the program's connection and its user have a limit.
    if (!IOUserResourceCharge(clientTask, kIOUserResourceSharedBuffers))
        return kIOReturnNoResources;
    IOBufferMemoryDescriptor* md =
        IOBufferMemoryDescriptor::withOptions(kIODirectionInOut | kIOMemoryKernelUserShared, bufSizeInBytes);
    if (!md)
    {
        IOUserResourceRefund(clientTask, kIOUserResourceSharedBuffers);
        if (!fSharedMemoryRefusedLogged)
            IOLog("IOAudioEngineUserClient: process %d: no shared memory for a client buffer of %u bytes "
                  "(the host may be out of descriptors); refused\n",
                  clientTask ? clientTask->fProcessID : 0, bufSizeInBytes);
        fSharedMemoryRefusedLogged = true;
        return kIOReturnNoResources;
    }
    IOReturn r = registerClientBuffer(stream, md->getBytesNoCopy(), bufSizeInBytes, bufferSetID);
    if (r != kIOReturnSuccess)
    {
        md->release();
        IOUserResourceRefund(clientTask, kIOUserResourceSharedBuffers);
        return r;
    }
    *memoryType = fShared->nextType++;
    fShared->buffers[*memoryType] = {md, bufferSetID};
    return kIOReturnSuccess;
}

IOReturn IOAudioEngineUserClient::unregisterSharedClientBuffer(UInt32 memoryType)
{
    if (!fShared)
        return kIOReturnNotFound;
    auto it = fShared->buffers.find(memoryType);
    if (it == fShared->buffers.end())
        return kIOReturnNotFound;
    unregisterClientBuffer(it->second.memory->getBytesNoCopy(), it->second.bufferSetID);
    it->second.memory->release();
    fShared->buffers.erase(it);
    IOUserResourceRefund(clientTask, kIOUserResourceSharedBuffers);
    return kIOReturnSuccess;
}

namespace
{
bool Fits32(uint64_t v)
{
    return v <= std::numeric_limits<UInt32>::max();
}
} // namespace

// The engine's position now, in frames since its start: the loop count of the last time stamp and
// the frames the sample rate gives for the time since then (at most two buffers, for a stamp that
// is late). False while the engine has no time stamp.
bool IOAudioEngineUserClient::EnginePosition(UInt64* position)
{
    UInt32 loops = 0;
    AbsoluteTime stamp = 0;
    const UInt32 fpb = audioEngine ? audioEngine->getNumSampleFramesPerBuffer() : 0;
    if (!fpb || !audioEngine->getLoopCountAndTimeStamp(&loops, &stamp))
        return false;
    UInt64 since = 0;
    const AbsoluteTime now = mach_absolute_time();
    absolutetime_to_nanoseconds(now > stamp ? now - stamp : 0, &since);
    const IOAudioSampleRate* rate = audioEngine->getSampleRate();
    const UInt64 hz = rate ? rate->whole : 0;
    const UInt64 frames = hz ? std::min<UInt64>(since / 1000 * hz / 1000000, 2ull * fpb) : 0;
    *position = static_cast<UInt64>(loops) * fpb + frames;
    return true;
}

// A program's I/O call may touch only frames around the engine's position: at most a buffer (and
// an eighth, for the program's own estimate of the position) ahead of it, and not more than
// kBuffersBehind buffers behind (a late program's frames that are gone already: harmless, they
// mix or read nothing of anyone else's). Anything else is refused: a position far ahead would
// move the mix of every client of the streams past the frames the others are about to write, and
// the engine's stop after the last client past the end of time.
// An engine that started again counts from 0: a call in the count of the run before (made before
// the restart, or before the program saw the new time stamps) would be refused. A client whose last
// call was taken in an earlier run is told so instead: its call moves nothing and answers
// kIOReturnNotReady, as while the engine has no time stamp, and the program finds the new run in
// the status block.
IOReturn IOAudioEngineUserClient::CheckClientPosition(UInt32 firstSampleFrame, UInt32 loopCount, bool inputIO,
                                                      UInt32 bufferSetID)
{
    IOAudioClientBufferSet* set = findBufferSet(bufferSetID);
    if (!set || !audioEngine)
        return kIOReturnBadArgument;
    UInt64 engine = 0;
    if (!EnginePosition(&engine))
    {
        // A resumed engine starts again on its clients' I/O; this call moves nothing, as the
        // engine has no position yet to check it against.
        if (clientActive && audioEngine->getState() == kIOAudioEngineResumed &&
            !audioEngine->getConfigurationChangeInProgress())
            audioEngine->startAudioEngine();
        return kIOReturnNotReady;
    }
    const UInt64 fpb = audioEngine->getNumSampleFramesPerBuffer();
    UInt64 frames = 0;
    for (IOAudioClientBuffer* b = inputIO ? set->inputBufferList : set->outputBufferList; b;
         b = b->nextClient)
        frames = std::max<UInt64>(frames, b->numSampleFrames);
    const UInt64 first = static_cast<UInt64>(loopCount) * fpb + firstSampleFrame;
    const UInt64 kBuffersBehind = 16;
    if (first + kBuffersBehind * fpb >= engine && first + frames <= engine + fpb + fpb / 8)
    {
        fTakenInRun = audioEngine->getRunCount();
        return kIOReturnSuccess;
    }
    if (fTakenInRun != 0 && fTakenInRun != audioEngine->getRunCount())
        return kIOReturnNotReady;
    if (!fPositionRefusedLogged)
        IOLog("IOAudioEngineUserClient: process %d asked for %s at loop %u frame %u, the engine is at "
              "loop %llu frame %llu; refused\n",
              clientTask ? clientTask->fProcessID : 0, inputIO ? "input" : "output", loopCount,
              firstSampleFrame, static_cast<unsigned long long>(engine / fpb),
              static_cast<unsigned long long>(engine % fpb));
    fPositionRefusedLogged = true;
    return kIOReturnBadArgument;
}

IOReturn IOAudioEngineUserClient::externalMethod(uint32_t selector, IOExternalMethodArguments* args,
                                                 IOExternalMethodDispatch* dispatch, OSObject* target,
                                                 void* reference)
{
    if (dispatch)
        return IOUserClient::externalMethod(selector, args, dispatch, target, reference);
    if (!args || !fShared)
        return kIOReturnBadArgument;
    auto counts = [&](uint32_t in, uint32_t out)
    {
        return args->scalarInputCount == in && args->scalarOutputCount == out &&
               args->structureInputSize == 0 && args->structureOutputSize == 0 &&
               (in == 0 || args->scalarInput) && (out == 0 || args->scalarOutput);
    };
    const uint64_t* in = args->scalarInput;
    switch (selector)
    {
    case kIOAudioEngineCallRegisterClientBuffer:
    {
        if (!counts(3, 1) || !Fits32(in[1]) || !Fits32(in[2]))
            return kIOReturnBadArgument;
        std::lock_guard<std::mutex> g(fShared->lock);
        UInt32 type = 0;
        IOReturn r = registerSharedClientBuffer(in[0], UInt32(in[1]), UInt32(in[2]), &type);
        args->scalarOutput[0] = r == kIOReturnSuccess ? type : 0;
        return r;
    }
    case kIOAudioEngineCallUnregisterClientBuffer:
    {
        if (!counts(1, 0) || !Fits32(in[0]))
            return kIOReturnBadArgument;
        std::lock_guard<std::mutex> g(fShared->lock);
        return unregisterSharedClientBuffer(UInt32(in[0]));
    }
    case kIOAudioEngineCallStartClient:
        return counts(0, 0) ? startClient() : kIOReturnBadArgument;
    case kIOAudioEngineCallStopClient:
        return counts(0, 0) ? stopClient() : kIOReturnBadArgument;
    case kIOAudioEngineCallPerformClientIO:
    {
        if (!counts(6, 0) || !Fits32(in[0]) || !Fits32(in[1]) || in[2] > 1 || !Fits32(in[3]) ||
            !Fits32(in[4]) || !Fits32(in[5]))
            return kIOReturnBadArgument;
        if (audioEngine && in[0] >= audioEngine->getNumSampleFramesPerBuffer())
            return kIOReturnBadArgument;
        std::lock_guard<std::mutex> g(fShared->lock);
        if (IOReturn r = CheckClientPosition(UInt32(in[0]), UInt32(in[1]), in[2] != 0, UInt32(in[3]));
            r != kIOReturnSuccess)
            return r;
        return performClientIO(UInt32(in[0]), UInt32(in[1]), in[2] != 0, UInt32(in[3]), UInt32(in[4]),
                               UInt32(in[5]));
    }
    case kIOAudioEngineCallPerformClientOutputAndInput:
    {
        if (!counts(5, 0) || !Fits32(in[0]) || !Fits32(in[1]) || !Fits32(in[2]) || !Fits32(in[3]) ||
            !Fits32(in[4]))
            return kIOReturnBadArgument;
        if (audioEngine && (in[0] >= audioEngine->getNumSampleFramesPerBuffer() ||
                            in[2] >= audioEngine->getNumSampleFramesPerBuffer()))
            return kIOReturnBadArgument;
        std::lock_guard<std::mutex> g(fShared->lock);
        for (const auto& [frame, loops, input] :
             {std::tuple{in[0], in[1], false}, std::tuple{in[2], in[3], true}})
            if (IOReturn r = CheckClientPosition(UInt32(frame), UInt32(loops), input, UInt32(in[4]));
                r != kIOReturnSuccess)
                return r;
        const IOReturn out = performClientIO(UInt32(in[0]), UInt32(in[1]), false, UInt32(in[4]), 0, 0);
        const IOReturn input = performClientIO(UInt32(in[2]), UInt32(in[3]), true, UInt32(in[4]), 0, 0);
        return out != kIOReturnSuccess ? out : input;
    }
    case kIOAudioEngineCallGetLoopCountAndTimeStamp:
    {
        if (!counts(0, 2))
            return kIOReturnBadArgument;
        UInt32 loops = 0;
        AbsoluteTime stamp = 0;
        if (!audioEngine || !audioEngine->getLoopCountAndTimeStamp(&loops, &stamp))
            return kIOReturnNotReady;
        args->scalarOutput[0] = loops;
        args->scalarOutput[1] = stamp;
        return kIOReturnSuccess;
    }
    default:
        return kIOReturnUnsupported;
    }
}

IOReturn IOAudioEngineUserClient::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                                      IOMemoryDescriptor** memory)
{
    if (!options || !memory)
        return kIOReturnBadArgument;
    *memory = nullptr;
    if (type == kIOAudioStatusBuffer)
    {
        IOMemoryDescriptor* md = audioEngine ? audioEngine->getStatusDescriptor() : nullptr;
        if (!md)
            return kIOReturnUnsupported;
        md->retain();
        *memory = md;
        *options = kIOMapReadOnly;
        return kIOReturnSuccess;
    }
    if (!fShared)
        return kIOReturnBadArgument;
    std::lock_guard<std::mutex> g(fShared->lock);
    auto it = fShared->buffers.find(type);
    if (it == fShared->buffers.end())
        return kIOReturnBadArgument;
    it->second.memory->retain();
    *memory = it->second.memory;
    *options = 0;
    return kIOReturnSuccess;
}

// ---- notifications

IOReturn IOAudioEngineUserClient::registerNotificationPort(mach_port_t port, UInt32, UInt32 refCon)
{
    if (!port)
    {
        delete notificationMessage;
        notificationMessage = nullptr;
        return kIOReturnSuccess;
    }
    if (!notificationMessage)
        notificationMessage = new IOAudioNotificationMessage{};
    notificationMessage->messageHeader.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    notificationMessage->messageHeader.msgh_size = sizeof(IOAudioNotificationMessage);
    notificationMessage->messageHeader.msgh_remote_port = port;
    notificationMessage->messageHeader.msgh_local_port = MACH_PORT_NULL;
    notificationMessage->messageHeader.msgh_id = 0;
    notificationMessage->ref = refCon;
    return kIOReturnSuccess;
}

IOReturn IOAudioEngineUserClient::SendMessage(UInt32 type, UInt64 sender)
{
    if (!notificationMessage)
        return kIOReturnNotOpen;
    IOAudioNotificationMessage msg = *notificationMessage;
    msg.type = type;
    msg.sender = sender;
    return mach_msg_send_from_kernel(&msg.messageHeader, sizeof msg) == MACH_MSG_SUCCESS ? kIOReturnSuccess
                                                                                         : kIOReturnIPCError;
}

void IOAudioEngineUserClient::sendFormatChangeNotification(IOAudioStream* audioStream)
{
    if (audioStream && notificationMessage)
        SendMessage(kIOAudioStreamFormatChangeNotification, audioStream->getRegistryEntryID());
}

void IOAudioEngineUserClient::sendNotification(UInt32 notificationType)
{
    if (notificationMessage && audioEngine)
        SendMessage(notificationType, audioEngine->getRegistryEntryID());
}
