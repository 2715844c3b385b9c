// The PCI video card's audio engine: up to 16 channels each way as stereo streams over two DMA
// buffers of 4096 frames that the card reads (output, 48-byte frames) and writes (input, 56-byte
// frames whose first quadlet of the buffer is the card's time of the last wrap). It converts
// between the card's 24-bit samples and the sound system's floats, time-stamps each buffer wrap on
// the card's clock through the device's synchronizer, changes the card's rate and, on a card with
// hardware meters, feeds them.
//
// Threads: the boundary and meter timers run on the device's interrupt work loop, under its gate.
// Conversion and clipping run in the sound system's client threads and read the DMA buffers
// directly. The lock guards the last boundary time and the period, which GetTimeInfo reads from any
// context.
#pragma once

#include <atomic>

#include "PCIVideoAVSync.h"
#include "audio/IOAudioEngine.h"
#include "audio/IOAudioEngineUserClient.h"
#include "audio/IOAudioStream.h"
#include "workloop/IOLocks.h"

class com_orvo_driver_PCIVideo_Device;
class com_orvo_driver_PCIVideo_AudioEngine;
class IOBufferMemoryDescriptor;
class IOTimerEventSource;
class IOWorkLoop;
namespace PCIVideo
{
class LevelMeters;
}
class OSData;
class OSDictionary;
struct StreamDescription;

// One stereo pair of the card.
class com_orvo_driver_PCIVideo_AudioStream : public IOAudioStream
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_AudioStream)

public:
    bool init(com_orvo_driver_PCIVideo_AudioEngine* engine, IOAudioStreamDirection direction,
              UInt32 startChannel, UInt32 pairOffset);
    UInt32 GetPairOffset() const { return fPairOffset; }
    // A muted stream still plays; muting only keeps it out of the output-present meters.
    void SetOutputMuted(bool muted) { fOutputMuted = muted; }
    bool IsOutputMuted() const { return fOutputMuted; }

    // A rate carried by a format change: the current rate changes nothing, and a process that is
    // already playing through the engine gets kIOReturnExclusiveAccess (the engine applies the
    // rate 10 ms later); otherwise the family changes it.
    IOReturn setFormat(const IOAudioStreamFormat* streamFormat,
                       const IOAudioStreamFormatExtension* formatExtension, OSDictionary* formatDict,
                       bool callDriver = true) override;
    using IOAudioStream::setFormat;
    void clipIfNecessary() override;

    // ---- availability and registration
    // An unavailable stream registers only once it is available again; its starting channel number
    // reads 999 meanwhile.
    void registerService(IOOptionBits options = 0) override;
    void setStartingChannelNumber(UInt32 channelNumber) override;
    // Available: attached to the engine (and registered when that was deferred). Unavailable: the
    // mix buffer freed and the stream detached from the engine.
    void SetStreamAvailableQuietly(bool available);
    bool IsRegistrationDeferred() const { return fRegistrationDeferred; }

    // ---- clients and erasing, under the stream's I/O lock
    // A new output client owns the buffer again: what was left to erase is not erased.
    IOReturn addClient(IOAudioClientBuffer* clientBuffer) override;
    // The last output client clips what is pending, then the buffer beyond its samples is erased at
    // once and the whole buffer over the next 4096 frames behind the play head.
    void removeClient(IOAudioClientBuffer* clientBuffer) override;
    UInt32 GetEraseFramesRemaining() const { return fEraseFramesRemaining; }
    void SetEraseFramesRemaining(UInt32 n) { fEraseFramesRemaining = n; }
    // The frame after the last one clipped into the card's buffer (kNoFrame before any).
    static constexpr UInt32 kNoFrame = 0xFFFFFFFF;
    UInt32 GetLastClippedFrame() const { return fLastClippedFrame; }
    void NoteClipped(UInt32 endFrame) { fLastClippedFrame = endFrame; }

    // ---- A/V sync of the video task's audio, under the stream's I/O lock
    void StartAudioForVideoPlayback(UInt32 rate);
    void StartAudioForVideoCapture(UInt32 nsPerFrame, UInt32 rate);
    void SetVideoFrame1Timestamp(UInt64 t);
    bool StartSendingAVSyncPattern(OSData* pattern);
    void TearDownAVSync();
    AVSyncStream& GetAVSync() { return fAVSync; }
    // While set, the family's clipping of this stream waits for one clip after the whole output.
    void SetClippingInhibited(bool on) { fClippingInhibited = on; }
    bool IsClippingInhibited() const { return fClippingInhibited; }

private:
    UInt32 fPairOffset = 0;
    bool fRegistrationDeferred = false;
    IOOptionBits fDeferredRegisterOptions = 0;
    UInt32 fEraseFramesRemaining = 0;
    UInt32 fLastClippedFrame = kNoFrame;
    bool fOutputMuted = false;
    bool fClippingInhibited = false;
    AVSyncStream fAVSync;
};

class com_orvo_driver_PCIVideo_AudioEngineUC;

class com_orvo_driver_PCIVideo_AudioEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_AudioEngine)

public:
    static constexpr UInt32 kEngineRate = 48000;
    static constexpr UInt64 kRateChangeDMAHoldNs = 100000000ULL; // DMA starts no sooner after a rate change
    static constexpr UInt64 kLateBoundaryNs = 85000000ULL;

    virtual bool init(com_orvo_driver_PCIVideo_Device* device, UInt32 maxPayload);
    using IOAudioEngine::init;
    bool initHardware(IOService* provider) override;
    IOReturn setProperties(OSObject* properties) override;
    OSString* getLocalUniqueID() override;

    UInt32 getCurrentSampleFrame() override;
    IOReturn performAudioEngineStart() override;
    IOReturn performAudioEngineStop() override;
    IOReturn performFormatChange(IOAudioStream* audioStream, const IOAudioStreamFormat* newFormat,
                                 const IOAudioSampleRate* newSampleRate) override;
    void setSampleRate(const IOAudioSampleRate* newSampleRate) override;
    IOReturn clipOutputSamples(const void* mixBuf, void* sampleBuf, UInt32 firstSampleFrame,
                               UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                               IOAudioStream* audioStream) override;
    IOReturn convertInputSamples(const void* sampleBuf, void* destBuf, UInt32 firstSampleFrame,
                                 UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                 IOAudioStream* audioStream) override;
    IOReturn mixOutputSamples(const void* sourceBuf, void* mixBuf, UInt32 firstSampleFrame,
                              UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                              IOAudioStream* audioStream) override;
    IOReturn createUserClient(task_t task, void* securityID, UInt32 type,
                              IOAudioEngineUserClient** newUserClient, OSDictionary* properties) override;
    IOReturn startClient(IOAudioEngineUserClient* userClient) override;
    IOReturn stopClient(IOAudioEngineUserClient* userClient) override;
    void clientClosed(IOAudioEngineUserClient* userClient) override;
    IOReturn resumeAudioEngine() override;
    // Streams detached while unavailable are attached again first, so they go with the engine.
    bool terminate(IOOptionBits options = 0) override;
    // Zeroes the mix range; while the stream has erase frames remaining, also its pair in the card's
    // output buffer, counting them down (a range starting at frame 0 does not count).
    IOReturn eraseOutputSamples(void* mixBuf, UInt32 firstSampleFrame, UInt32 numSampleFrames,
                                IOAudioStream* audioStream);
    // Erases a stream's frames from..to (exclusive), wrapping at the buffer's end; nothing when equal.
    void EraseOutputRange(com_orvo_driver_PCIVideo_AudioStream* stream, UInt32 from, UInt32 to);
    // The frame up to which the erase head has passed (it trails the play head).
    UInt32 GetEraseHead() const { return fEraseHead.load(); }
    // Moves the erase head to the play head, erasing what it passes on the streams that still have
    // erase frames remaining. The family's timer runs it while the engine runs.
    void RunEraseHead();

    // ---- for the device
    // Starts or stops audio DMA as the card's audio-enabled state changes, while the engine runs.
    void EnableAudioDMA(bool enable);
    void SetDownmixMode(bool on) { fDownmix = on; }
    // The process whose audio is aligned with the video (null: none). A change forgets the video
    // client and tears the alignment down.
    void SetVideoTask(task_t task);
    task_t GetVideoTask() const { return fVideoTask; }
    // Holds one active client (which runs the engine) for the meters while any 'cnfg' connection
    // is open, or releases it; only on a card with meters.
    void EnableAudioForLevelMeters(bool enable);
    // Mutes every output stream whose first channel's bit (bit 0 for channel 1) is clear.
    void MuteOutputs(UInt32 mask);
    // The deferred start after a resume that only the meters' client asked for.
    void DoManualStartAfterResume();
    bool GetDownmixMode() const { return fDownmix; }
    // The frame within the buffer now, the period, and (the answer) the whole buffers since the last
    // boundary, counting it; a period of 0 means no boundary yet.
    UInt32 GetTimeInfo(UInt64& now, UInt32& frame, UInt32& period);

    // ---- state, for the other parts of the driver and for tests
    bool IsRunning() const { return fRunning; }
    bool IsAudioDMARunning() const { return fAudioDMARunning; }
    UInt32 GetSampleOffsetBase() const { return fSampleOffsetBase; }
    UInt8* GetOutputBuffer() const { return fOutputBytes; }
    UInt8* GetInputBuffer() const { return fInputBytes; }
    UInt64 GetEarliestDMAStart() const { return fEarliestDMAStart; }
    PCIVideo::LevelMeters* GetLevelMeters() const { return fMeters; }
    // The sync pattern and frame-1 time the video library set last.
    OSData* GetSyncPattern() const { return fSyncPattern; }
    UInt64 GetFrame1Timestamp() const { return fFrame1Timestamp; }
    // Meters (cards with hardware meters): the device stops them at once when it stops (one all-zero
    // message), and the serial port's time-code polling calls the sync after each poll.
    void StopLevelMetersImmediately();
    void SyncLevelMetersToTimecodePolling();
    // Runs the boundary handling now (on the interrupt work loop's gate).
    void HandleBufferBoundary(bool start);

    // ---- A/V sync: engine-wide values (-1 unset) and the video client's output
    SInt32 GetAVSyncOutputSampleDelay() const { return fAVValues.outputDelay; }
    void SetAVSyncOutputSampleDelay(SInt32 d) { fAVValues.outputDelay = d; }
    SInt32 GetAVSyncInputTargetSample() const { return fAVValues.inputTarget; }
    void SetAVSyncInputTargetSample(SInt32 n) { fAVValues.inputTarget = n; }
    void SetVideoTaskNumSampleFrames(UInt32 n);
    void TearDownAVSync();
    void SetVideoFrame1Timestamp(UInt64 t);
    void SetInsertAVSyncPattern(OSData* pattern);
    com_orvo_driver_PCIVideo_AudioEngineUC* GetVideoClient() const { return fVideoClient.load(); }
    // Pushes the video client's delayed output out in real time after it stopped writing.
    void FlushOutput(com_orvo_driver_PCIVideo_AudioEngineUC* client);
    // Whether the calling process has an active client of the engine (it is playing).
    bool CallerHasOnlineClient();
    // Queues a rate for 10 ms later (a process that plays asked for it).
    void DeferSampleRate(UInt32 rate);
    UInt32 GetDeferredSampleRate() const { return fDeferredRate.load(); }
    // Applies a deferred rate: pause, set the card's rate and the engine's, resume.
    void SampleRateKludge();
    UInt32 GetNonAudioClients() const { return fNonAudioClients; }

protected:
    void free() override;
    void timerFired() override;

private:
    static void BoundaryTimerProc(OSObject* owner, IOTimerEventSource* sender);
    static void DeferredRateTimerProc(OSObject* owner, IOTimerEventSource* sender);
    AVSyncClock ClockNow();
    bool ModeDirectionIs(UInt32 direction) const;
    static void MeterTimerProc(OSObject* owner, IOTimerEventSource* sender);
    void LevelMeterTimerFired();
    void ScheduleNextLevelMeterWakeup();
    void SendMeterPacket(UInt64 payload);
    IOReturn StartAudioDMA();
    void StopAudioDMA();
    bool CreateStreams();
    bool CreateStream(const StreamDescription& description);
    void ArmBoundaryTimer(UInt64 atNs);

    com_orvo_driver_PCIVideo_Device* fDevice = nullptr;
    IOWorkLoop* fInterruptWorkLoop = nullptr;
    UInt32 fSampleOffsetBase = 0;
    IOBufferMemoryDescriptor* fOutputBuffer = nullptr;
    UInt8* fOutputBytes = nullptr;
    IOBufferMemoryDescriptor* fInputBuffer = nullptr;
    UInt8* fInputBytes = nullptr;
    IOTimerEventSource* fBoundaryTimer = nullptr;
    UInt64 fEarliestDMAStart = 0;
    bool fRunning = false;
    bool fAudioDMARunning = false;
    std::atomic<UInt32> fEraseHead{0}; // moved on the audio device's timer, read by clients' calls
    UInt32 fLastWrapHw = 0;
    // Loops counted from the host clock since the card's last wrap time (the card fell silent).
    int fHostClockLoops = 0;
    IOLock* fLock = nullptr;
    UInt64 fLastBoundary = 0;
    UInt32 fPeriod = 0;
    PCIVideo::LevelMeters* fMeters = nullptr;
    IOTimerEventSource* fMeterTimer = nullptr;
    UInt64 fNextMeterWake = 0;
    UInt64 fLastTimeCodePoll = 0;
    UInt64 fDeferredMeterPacket = 0;
    bool fMeterPacketDeferred = false;
    bool fDownmix = false;
    // Video task.
    task_t fVideoTask = nullptr;
    std::atomic<com_orvo_driver_PCIVideo_AudioEngineUC*> fVideoClient{nullptr};
    AVSyncEngineValues fAVValues;
    int fNonAudioClients = 0;
    bool fMetersHoldClient = false;
    // Sample-rate change.
    IOTimerEventSource* fDeferredRateTimer = nullptr;
    std::atomic<UInt32> fDeferredRate{0}; // read by clients registering buffers
    OSData* fSyncPattern = nullptr;
    UInt64 fFrame1Timestamp = 0;
    OSDictionary* fChannelNames = nullptr;
    OSDictionary* fCategoryNames = nullptr;
    OSDictionary* fNumberNames = nullptr;
};

// The engine's user client: records the video task's output calls, so that the A/V sync knows the
// client's position and the delayed output can be flushed after the last call.
class com_orvo_driver_PCIVideo_AudioEngineUC : public IOAudioEngineUserClient
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_AudioEngineUC)

public:
    static com_orvo_driver_PCIVideo_AudioEngineUC* withEngine(com_orvo_driver_PCIVideo_AudioEngine* engine,
                                                              task_t task, void* securityToken, UInt32 type,
                                                              OSDictionary* properties);
    IOReturn registerClientBuffer(IOAudioStream* audioStream, void* sourceBuffer, UInt32 bufSizeInBytes,
                                  UInt32 bufferSetID) override;
    IOReturn unregisterClientBuffer(void* sourceBuffer, UInt32 bufferSetID) override;
    IOReturn performClientOutput(UInt32 firstSampleFrame, UInt32 loopCount, IOAudioClientBufferSet* bufferSet,
                                 UInt32 sampleIntervalHi, UInt32 sampleIntervalLo) override;
    // The position of the output call in progress (frame, loop count); false when none is.
    bool GetPerformClientOutputArgs(UInt32& frame, UInt32& loops) const;
    // Runs the family's output again with the recorded arguments, a frames further on; false when
    // the client or the engine has gone meanwhile.
    bool RepeatLastOutput(UInt32 frames, UInt64& dueNs);
    bool IsOnline() const { return isClientActive() && !isInactive(); }

private:
    std::atomic<UInt32> fOutputPending{0};
    std::atomic<bool> fInsideOutput{false};
    UInt32 fLastFrame = 0, fLastLoops = 0;
    UInt32 fBufferSetID = 0;
    UInt64 fSampleInterval = 0; // ns per frame in 32.32 fixed point; 0: from the engine's rate
    UInt64 fStartTime = 0;      // ns
};
