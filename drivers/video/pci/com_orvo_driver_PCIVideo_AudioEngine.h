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

#include "audio/IOAudioEngine.h"
#include "audio/IOAudioStream.h"
#include "workloop/IOLocks.h"

class com_orvo_driver_PCIVideo_Device;
class com_orvo_driver_PCIVideo_AudioEngine;
class IOBufferMemoryDescriptor;
class IOTimerEventSource;
class IOWorkLoop;
class LevelMeters;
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
    void SetOutputMuted(bool muted) { fOutputMuted = muted; }
    bool IsOutputMuted() const { return fOutputMuted; }

private:
    UInt32 fPairOffset = 0;
    bool fOutputMuted = false;
};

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

    // ---- for the device
    // Starts or stops audio DMA as the card's audio-enabled state changes, while the engine runs.
    void EnableAudioDMA(bool enable);
    void SetDownmixMode(bool on) { fDownmix = on; }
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
    LevelMeters* GetLevelMeters() const { return fMeters; }
    // The sync pattern and frame-1 time the video library set last.
    OSData* GetSyncPattern() const { return fSyncPattern; }
    UInt64 GetFrame1Timestamp() const { return fFrame1Timestamp; }
    // Meters (cards with hardware meters): the device stops them at once when it stops (one all-zero
    // message), and the serial port's time-code polling calls the sync after each poll.
    void StopLevelMetersImmediately();
    void SyncLevelMetersToTimecodePolling();
    // Runs the boundary handling now (on the interrupt work loop's gate).
    void HandleBufferBoundary(bool start);

protected:
    void free() override;

private:
    static void BoundaryTimerProc(OSObject* owner, IOTimerEventSource* sender);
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
    UInt32 fLastWrapHw = 0;
    IOLock* fLock = nullptr;
    UInt64 fLastBoundary = 0;
    UInt32 fPeriod = 0;
    LevelMeters* fMeters = nullptr;
    IOTimerEventSource* fMeterTimer = nullptr;
    UInt64 fNextMeterWake = 0;
    UInt64 fLastTimeCodePoll = 0;
    UInt64 fDeferredMeterPacket = 0;
    bool fMeterPacketDeferred = false;
    bool fDownmix = false;
    OSData* fSyncPattern = nullptr;
    UInt64 fFrame1Timestamp = 0;
    OSDictionary* fChannelNames = nullptr;
    OSDictionary* fCategoryNames = nullptr;
    OSDictionary* fNumberNames = nullptr;
};
