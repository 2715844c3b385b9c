// What the engine and its streams ask of the objects around them. The audio device and the box
// implement these beside their own bases; the engine finds them on its audio device and on the
// box it is given, so the engine needs neither class's code to build.
#pragma once

#include "iokit/IOReturn.h"
#include "libkern/OSTypes.h"

struct CopyArgs;
class IOWorkLoop;
class OutputProgram;
class com_orvo_driver_FWA_Engine;
class com_orvo_driver_FWA_MUC;
typedef struct _IOLock IOLock;

// The audio device's side (streaming start and stop, rate changes, the hot-path hand-over).
class FWAEngineDeviceServices
{
public:
    // Streaming.
    virtual IOReturn StartIsocAndWait() = 0;
    virtual void StopIsoc() = 0;
    virtual void StopAudioEngine() = 0;
    // Deferred start of an engine whose only clients are non-audio clients, after a resume;
    // the device later calls the engine's DoManualStartAfterResume.
    virtual void RequestStartAfterResume() = 0;

    // Rate change asked for by a stream format change (whole Hz).
    virtual IOReturn SetSampleRate(UInt32 wholeRate) = 0;
    virtual void SavePrefs() = 0;
    virtual void FinishMeterGlitchKludge() = 0;
    // The engine's rate changed; the device passes it on to its time-code manager, if any.
    virtual void SetTimeCodeSampleRate(UInt32 wholeRate) { (void)wholeRate; }

    // Hot path, from the family's I/O threads. ClipOutputSamples answers 1 when it had to wait
    // for a buffer boundary and the caller should try again, else 0.
    virtual int ClipOutputSamples(const CopyArgs& args) = 0;
    virtual void ConvertInputSamples(CopyArgs& args) = 0;
    virtual void ChaseInputPackets() = 0;

    // The device work loop (its gate serialises the box's register protocol) and the device lock.
    virtual IOWorkLoop* GetDeviceWorkLoop() const = 0;
    virtual IOLock* GetDeviceLock() const = 0;

protected:
    virtual ~FWAEngineDeviceServices() = default;
};

// The box's side: the model operations the engine reads while it builds and runs.
class FWAEngineBoxServices
{
public:
    // Binds the box to the engine; the box creates its streams through CreateStreamPair.
    virtual bool SetEngine(com_orvo_driver_FWA_Engine* engine) = 0;
    virtual void GetInitialSampleRate(unsigned& rate) = 0;
    virtual UInt32 GetSamplesPerHardwareBufferAt1x() = 0;
    virtual UInt32 GetOutputLatency() = 0;
    virtual UInt32 GetInputLatency() = 0;
    virtual UInt32 GetMIDIOutputLatency() = 0;
    virtual UInt32 GetNumInputs() = 0;
    virtual UInt32 GetNumOutputs() = 0;
    virtual bool Gestalt(UInt32 selector) = 0;
    virtual void InitOptionWords() = 0;
    // The outcome of the engine's start.
    virtual void SetAudioStatus(bool running) = 0;
    virtual OutputProgram* GetOutputProgram() = 0;
    virtual bool StartMidiInputTimer(com_orvo_driver_FWA_MUC* client) = 0;
    virtual void StopMidiInputTimer(bool forgetClient) = 0;

protected:
    virtual ~FWAEngineBoxServices() = default;
};
