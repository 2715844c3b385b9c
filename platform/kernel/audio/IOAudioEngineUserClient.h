// The audio family's engine user client: one per sound-system client of an engine. It holds the
// client's float buffers per stream (grouped in buffer sets), starts and stops the client, and
// moves samples in the family's order: input through the streams' readInputSamples, output
// through the streams' mixing and clipping.
#pragma once

#include "audio/IOAudioStream.h"
#include "workloop/LogTally.h"
#include "audio/IOAudioTypes.h"
#include "iocore/IOUserClient.h"

class IOAudioEngine;

// The buffers a client exchanges in one I/O call.
struct IOAudioClientBufferSet
{
    UInt32 bufferSetID;
    IOAudioEngineUserClient* userClient;
    IOAudioClientBuffer* outputBufferList;
    IOAudioClientBuffer* inputBufferList;
    IOAudioClientBufferSet* next;
};

// The message sent to a registered notification port.
struct IOAudioNotificationMessage
{
    mach_msg_header_t messageHeader;
    UInt32 type;
    UInt32 ref;
    UInt64 sender; // registry id of the sender
};

class IOAudioEngineUserClient : public IOUserClient
{
    OSDeclareDefaultStructors(IOAudioEngineUserClient)

public:
    static IOAudioEngineUserClient* withAudioEngine(IOAudioEngine* engine, task_t clientTask,
                                                    void* securityToken, UInt32 type,
                                                    OSDictionary* properties = nullptr);
    virtual bool initWithAudioEngine(IOAudioEngine* engine, task_t task, void* securityToken, UInt32 type,
                                     OSDictionary* properties = nullptr);
    bool start(IOService* provider) override;
    IOReturn clientClose() override;
    IOReturn clientDied() override;

    IOAudioEngine* getAudioEngine() const { return audioEngine; }
    task_t getClientTask() const { return clientTask; }

    // Buffers: sourceBuffer holds bufSizeInBytes of 32-bit floats, whole frames of the stream's
    // current channel count. Registering again replaces the stream's buffer in that set.
    virtual IOReturn registerClientBuffer(IOAudioStream* audioStream, void* sourceBuffer,
                                          UInt32 bufSizeInBytes, UInt32 bufferSetID);
    virtual IOReturn unregisterClientBuffer(void* sourceBuffer, UInt32 bufferSetID);
    IOAudioClientBufferSet* findBufferSet(UInt32 bufferSetID) const;

    // An active client counts towards the engine's active clients.
    virtual IOReturn startClient();
    virtual IOReturn stopClient();
    bool isClientActive() const { return clientActive; }

    // One I/O call of the client. An engine that the family resumed starts again here; while it is
    // not running, or a configuration change is in progress, nothing moves (kIOReturnNotReady).
    // The samples move with the client's task current (current_task()), as on the client's own
    // thread, so that a driver can tell its clients apart.
    virtual IOReturn performClientIO(UInt32 firstSampleFrame, UInt32 loopCount, bool inputIO,
                                     UInt32 bufferSetID, UInt32 sampleIntervalHi, UInt32 sampleIntervalLo);
    virtual IOReturn performClientOutput(UInt32 firstSampleFrame, UInt32 loopCount,
                                         IOAudioClientBufferSet* bufferSet, UInt32 sampleIntervalHi,
                                         UInt32 sampleIntervalLo);
    virtual IOReturn performClientInput(UInt32 firstSampleFrame, IOAudioClientBufferSet* bufferSet);

    // A program in another process: the methods of kIOAudioEngineCall* and the memory it maps
    // (the engine's status block, and the client buffers the family made for it).
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                            void* reference = nullptr) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;
    // Makes a buffer of bufSizeInBytes in shared memory for the stream with that registry id and
    // registers it in the set; *memoryType names it for mapping. The program's samples stay in
    // that memory: the family mixes from it and reads input into it.
    virtual IOReturn registerSharedClientBuffer(UInt64 streamID, UInt32 bufSizeInBytes, UInt32 bufferSetID,
                                                UInt32* memoryType);
    virtual IOReturn unregisterSharedClientBuffer(UInt32 memoryType);

    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
    using IOUserClient::registerNotificationPort;
    virtual void sendFormatChangeNotification(IOAudioStream* audioStream);
    virtual void sendNotification(UInt32 notificationType);

protected:
    void free() override;
    IOReturn SendMessage(UInt32 type, UInt64 sender);
    void FreeBuffers();

    IOAudioEngine* audioEngine; // retained
    task_t clientTask;
    IOAudioNotificationMessage* notificationMessage;
    IOAudioClientBufferSet* clientBufferSetList;
    bool clientActive;

private:
    struct SharedBuffers;
    SharedBuffers* fShared;
    IOAudioStream* FindStream(UInt64 registryID) const;
    IOAudioStream* BufferStream(void* sourceBuffer, UInt32 bufferSetID) const;
    void FreeSharedBuffers();
    bool EnginePosition(UInt64* position);
    IOReturn CheckClientPosition(UInt32 firstSampleFrame, UInt32 loopCount, bool inputIO, UInt32 bufferSetID);
    bool fPositionRefusedLogged;
    // The engine's run (its start count) in which this client's last call was taken (0: none).
    UInt32 fTakenInRun = 0;
    bool fSharedMemoryRefusedLogged;
    // Output frames that came too late to be played, said in the log at most once a second.
    void LogLateOutput();
    LogTally fLateOutput;
};
