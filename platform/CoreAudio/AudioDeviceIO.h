// Client I/O of one sound-system device: its IOProcs, and while one of them is started, the
// engine's audio connection and a real-time thread that calls them once per buffer. The samples
// live in buffers the audio family made in shared memory: the IOProcs read and write them in
// place, and the family mixes from them and reads input into them (in the driver host when the
// engine is there). Cycles are timed from the engine's status block (loop count and the host
// time of the last buffer start).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CoreAudio/AudioHardware.h"
#include "IOKit/IOKitLib.h"

class AudioDeviceIO
{
public:
    // A stream of the device in the order of its direction's buffer list.
    struct StreamEntry
    {
        io_object_t entry; // not retained: the device keeps it while this lives
        bool input;
    };
    // running is called (on the thread that started or stopped) when the device starts or stops
    // running its IOProcs; rateChanged (on the I/O thread) when the engine started again under them
    // at another rate than the one it ran at (another program changed it).
    AudioDeviceIO(AudioDeviceID device, io_object_t engine, std::vector<StreamEntry> streams,
                  std::function<void(bool running)> runningChanged, std::function<void()> rateChanged = {});
    // Stops and closes the connection.
    ~AudioDeviceIO();
    AudioDeviceIO(const AudioDeviceIO&) = delete;
    AudioDeviceIO& operator=(const AudioDeviceIO&) = delete;

    OSStatus CreateIOProcID(AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID* outID);
    // A started IOProc is stopped first.
    OSStatus DestroyIOProcID(AudioDeviceIOProcID id);
    OSStatus Start(AudioDeviceIOProcID id);
    OSStatus Stop(AudioDeviceIOProcID id);
    bool IsRunning() const;
    // The engine can no longer be reached (the driver host ended, or the device went away): the
    // IOProcs are no longer called.
    bool Gone() const { return fGone.load(std::memory_order_acquire); }

    // Frames per cycle: the size set, or a sixth of the engine's buffer.
    UInt32 BufferFrameSize() const;
    // Only while stopped, within [kMinBufferFrames, a quarter of the engine's buffer].
    OSStatus SetBufferFrameSize(UInt32 frames);
    // How far ahead of the engine's position (beyond the engine's sample offset) output is
    // written, in frames, for the engine's current buffer (0 before the first start).
    UInt32 SafetyOffset() const;

    static constexpr UInt32 kMinBufferFrames = 16;

    struct Proc;
    struct Run;

private:
    Proc* FindProc(AudioDeviceIOProcID id) const;
    bool AnyStarted() const;
    bool OnIOThread() const { return std::this_thread::get_id() == fThread.get_id(); }
    OSStatus StartRunning(std::unique_lock<std::mutex>& lock);
    void StopRunning(std::unique_lock<std::mutex>& lock);
    void IOThread(Run* run);

    const AudioDeviceID fDevice;
    const io_object_t fEngine;
    const std::vector<StreamEntry> fStreams;
    const std::function<void(bool)> fRunningChanged;
    const std::function<void()> fRateChanged;

    mutable std::mutex fLock; // over everything below
    std::condition_variable fWake;
    std::vector<std::unique_ptr<Proc>> fProcs;
    UInt32 fBufferFrames = 0; // 0: a sixth of the engine's buffer
    UInt32 fSafetyOffset = 0;
    std::unique_ptr<Run> fRun;    // while running
    std::unique_ptr<Run> fOrphan; // a run stopped from inside an IOProc, until its thread ends
    std::thread fThread;
    bool fStopping = false; // the thread is to end after its cycle
    // Counts changes of the started IOProcs; the thread copies them when it sees a new count.
    uint64_t fGeneration = 0;
    uint64_t fGenerationCopied = 0;
    std::condition_variable fCopied;
    std::atomic<bool> fGone{false};
};
