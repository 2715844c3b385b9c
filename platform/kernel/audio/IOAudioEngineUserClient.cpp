#include "audio/IOAudioEngineUserClient.h"

#include "audio/IOAudioEngine.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(IOAudioEngineUserClient, IOUserClient)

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
    if (!clientTask)
        clientTask = task;
    return true;
}

void IOAudioEngineUserClient::free()
{
    FreeBuffers();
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
        return performClientInput(firstSampleFrame, set);
    return performClientOutput(firstSampleFrame, loopCount, set, sampleIntervalHi, sampleIntervalLo);
}

IOReturn IOAudioEngineUserClient::performClientOutput(UInt32 firstSampleFrame, UInt32 loopCount,
                                                      IOAudioClientBufferSet* bufferSet, UInt32, UInt32)
{
    if (!bufferSet)
        return kIOReturnBadArgument;
    IOReturn result = kIOReturnSuccess;
    for (IOAudioClientBuffer* cb = bufferSet->outputBufferList; cb; cb = cb->nextClient)
    {
        IOReturn r = cb->audioStream->processOutputSamples(cb, firstSampleFrame, loopCount);
        if (result == kIOReturnSuccess)
            result = r;
    }
    return result;
}

IOReturn IOAudioEngineUserClient::performClientInput(UInt32 firstSampleFrame,
                                                     IOAudioClientBufferSet* bufferSet)
{
    if (!bufferSet)
        return kIOReturnBadArgument;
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
