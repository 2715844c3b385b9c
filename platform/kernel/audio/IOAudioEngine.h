// The audio family's engine: one ring buffer of sample frames that the hardware plays and
// records, its streams and default controls, its state machine (stopped, running, paused,
// resumed), its time stamps, the count of clients that keep it running, and the sample hooks
// that the family's I/O path calls (mix, clip, convert).
#pragma once

#include <atomic>
#include "audio/IOAudioTypes.h"
#include "iocore/IOService.h"

class IOAudioControl;
class IOAudioDevice;
class IOAudioEngineUserClient;
class IOAudioStream;
class IOCommandGate;
class IOMemoryDescriptor;
class IOUserClient;
class IOWorkLoop;
class OSArray;
class OSOrderedSet;
class OSSet;
class OSString;

class IOAudioEngine : public IOService
{
    OSDeclareAbstractStructors(IOAudioEngine)

public:
    bool init(OSDictionary* properties) override;
    using IOService::init;
    // provider is the audio device; initHardware runs under the work loop's gate.
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    virtual bool initHardware(IOService* provider);
    // Publishes the unique id and registers the engine.
    void registerService(IOOptionBits options = 0) override;

    IOWorkLoop* getWorkLoop() const override;
    virtual IOCommandGate* getCommandGate() const;
    IOAudioDevice* getAudioDevice() const { return audioDevice; }

    // Unique ids: the device's when it gives them, otherwise made from the class name and the
    // registry location. The caller releases the string.
    virtual OSString* getGlobalUniqueID();
    virtual OSString* getLocalUniqueID();
    virtual void setDescription(const char* description);

    // State machine.
    virtual IOAudioEngineState getState() const;
    // How many times the engine has started: each run counts its loops from 0.
    UInt32 getRunCount() const { return runCount.load(std::memory_order_acquire); }
    virtual IOReturn startAudioEngine();
    virtual IOReturn stopAudioEngine();
    virtual IOReturn pauseAudioEngine();
    virtual IOReturn resumeAudioEngine();
    virtual IOReturn performAudioEngineStart() = 0;
    virtual IOReturn performAudioEngineStop() = 0;

    // A configuration change stops client I/O until it completes; completing renumbers the
    // channels and tells every user client of the streams whose format changed.
    virtual void beginConfigurationChange();
    virtual void completeConfigurationChange();
    virtual void cancelConfigurationChange();
    bool getConfigurationChangeInProgress() const { return configurationChangeInProgress; }

    // Geometry.
    virtual const IOAudioSampleRate* getSampleRate();
    virtual void setSampleRate(const IOAudioSampleRate* newSampleRate);
    // The hardware changed its rate by itself: the engine follows through setSampleRate.
    virtual IOReturn hardwareSampleRateChanged(const IOAudioSampleRate* sampleRate);
    virtual UInt32 getNumSampleFramesPerBuffer();
    virtual void setNumSampleFramesPerBuffer(UInt32 numSampleFrames);
    virtual void setSampleOffset(UInt32 numSamples);
    UInt32 getSampleOffset() const { return sampleOffset; }
    virtual void setSampleLatency(UInt32 numSamples);
    virtual void setOutputSampleLatency(UInt32 numSamples);
    virtual void setInputSampleLatency(UInt32 numSamples);
    UInt32 getOutputSampleLatency() const { return outputSampleLatency; }
    UInt32 getInputSampleLatency() const { return inputSampleLatency; }

    // Time base.
    virtual UInt32 getCurrentSampleFrame() = 0;
    // Records the time at which the buffer began (now when timestamp is null), counting one more
    // loop when asked.
    virtual void takeTimeStamp(bool incrementLoopCount = true, AbsoluteTime* timestamp = nullptr);
    // False (and nothing written) before the first time stamp since the engine started.
    virtual bool getLoopCountAndTimeStamp(UInt32* loopCount, AbsoluteTime* timestamp);
    virtual const IOAudioEngineStatus* getStatus();
    // The page that holds the status block, for user clients to map (null when the block could
    // not be put in shared memory). Not retained.
    IOMemoryDescriptor* getStatusDescriptor() const;
    virtual void resetStatusBuffer();
    // Asks the engine to stop by itself once it has played up to the position while no client is
    // active (null cancels). A frame past the buffer's end is carried into the loop count.
    virtual void stopEngineAtPosition(IOAudioEnginePosition* endingPosition);
    bool getStopPosition(IOAudioEnginePosition* position) const;

    // Streams (children of the engine in the registry).
    virtual IOReturn addAudioStream(IOAudioStream* stream);
    virtual IOAudioStream* getAudioStream(IOAudioStreamDirection direction, UInt32 channelID);
    UInt32 getNumStreams(IOAudioStreamDirection direction) const;
    IOAudioStream* getStream(IOAudioStreamDirection direction, unsigned int index) const;
    // Numbers the channels of each direction from 1, in stream order, over available streams.
    virtual void updateChannelNumbers();
    // Reads "IOAudioSampleRateWholeNumber" and "IOAudioSampleRateFraction" into sampleRate; null
    // when the dictionary lacks them or sampleRate is null.
    static IOAudioSampleRate* createSampleRateFromDictionary(const OSDictionary* dict,
                                                             IOAudioSampleRate* sampleRate);
    static OSDictionary* createDictionaryFromSampleRate(const IOAudioSampleRate* sampleRate,
                                                        OSDictionary* dict = nullptr);

    // Default controls (children of the engine in the registry).
    virtual IOReturn addDefaultAudioControl(IOAudioControl* control);
    virtual IOReturn removeDefaultAudioControl(IOAudioControl* control);
    virtual void removeAllDefaultAudioControls();
    // The controls as they are now; the caller releases the array.
    OSArray* copyDefaultAudioControls() const;

    // Clients.
    IOReturn newUserClient(task_t task, void* securityID, UInt32 type, OSDictionary* properties,
                           IOUserClient** handler) override;
    using IOService::newUserClient;
    virtual IOReturn createUserClient(task_t task, void* securityID, UInt32 type,
                                      IOAudioEngineUserClient** newUserClient, OSDictionary* properties);
    virtual void detachUserClients();
    virtual IOReturn startClient(IOAudioEngineUserClient* userClient);
    virtual IOReturn stopClient(IOAudioEngineUserClient* userClient);
    // The first active client starts the engine; when the last goes the engine stops at the end
    // of what clients have written.
    virtual IOReturn incrementActiveUserClients();
    virtual IOReturn decrementActiveUserClients();
    UInt32 getNumActiveUserClients() const { return numActiveUserClients; }
    // A user client closed: forget it.
    virtual void clientClosed(IOAudioEngineUserClient* userClient);
    // Sends a notification of the type to every user client.
    virtual void sendNotification(UInt32 notificationType);

    // Sample hooks. The base mix adds 32-bit float source frames into the mix buffer at the first
    // frame; clip and convert are the driver's (unsupported here).
    virtual IOReturn mixOutputSamples(const void* sourceBuf, void* mixBuf, UInt32 firstSampleFrame,
                                      UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                      IOAudioStream* audioStream);
    virtual IOReturn clipOutputSamples(const void* mixBuf, void* sampleBuf, UInt32 firstSampleFrame,
                                       UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                       IOAudioStream* audioStream);
    virtual IOReturn convertInputSamples(const void* sampleBuf, void* destBuf, UInt32 firstSampleFrame,
                                         UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                         IOAudioStream* audioStream);
    // A stream's format is about to change (rate null when it stays).
    virtual IOReturn performFormatChange(IOAudioStream* audioStream, const IOAudioStreamFormat* newFormat,
                                         const IOAudioSampleRate* newSampleRate);

    // The absolute frame (loop count x buffer frames + frame) that clients have written up to;
    // the family's output path keeps it.
    void noteClientOutputEnd(UInt64 absoluteFrame);

protected:
    void free() override;
    virtual void setState(IOAudioEngineState newState);
    // The periodic check of the stop position, on the device's timer.
    static void timerCallback(OSObject* target, IOAudioDevice* device);
    virtual void timerFired();

    IOAudioDevice* audioDevice;
    IOWorkLoop* workLoop;
    IOCommandGate* commandGate;
    // Changed on the work loop, read by clients' calls off it.
    std::atomic<IOAudioEngineState> state{kIOAudioEngineStopped};
    IOAudioSampleRate sampleRate;
    UInt32 numSampleFramesPerBuffer;
    UInt32 sampleOffset;
    UInt32 outputSampleLatency;
    UInt32 inputSampleLatency;
    UInt32 numActiveUserClients;
    bool configurationChangeInProgress;
    IOAudioEngineStatus* status;
    bool timeStampValid;
    std::atomic<UInt32> runCount{0}; // counted on the work loop, read by clients' calls off it
    // The family keeps its streams in ordered sets; a driver may replace them (before adding
    // streams) by sets with its own order.
    OSOrderedSet* outputStreams;
    OSOrderedSet* inputStreams;
    OSSet* defaultAudioControls;
    OSSet* userClients;
    IOAudioEnginePosition audioEngineStopPosition;
    bool stopPositionSet;

private:
    struct EngineData;
    EngineData* fEngineData;
    void RemoveTimerEvent();
    void InvalidateTimeStamp();
};
