#include "CoreAudio/AudioDeviceIO.h"
#include "CoreAudio/HostTime.h"
#include "CoreAudio/RegistryProperty.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The audio family's engine user client: its connection type for audio clients, its methods and
// memory types, and the layout of the engine's status block.
constexpr uint32_t kAudioClientType = 0;
enum : uint32_t
{
    kCallRegisterClientBuffer = 0,
    kCallStartClient = 2,
    kCallStopClient = 3,
    kCallPerformClientIO = 4,
    kCallPerformClientOutputAndInput = 6,
};
constexpr uint32_t kStatusMemory = 0;
constexpr uint32_t kBufferSet = 0;

struct EngineStatus
{
    uint32_t fVersion;
    volatile uint32_t fCurrentLoopCount;
    volatile uint64_t fLastLoopTime;
    volatile uint32_t fEraseHeadSampleFrame;
};

// A time base of the engine: the loop count and the host time at which that loop began.
struct Stamp
{
    uint32_t loops = 0;
    uint64_t time = 0;
};

uint64_t HostNow()
{
    return AudioGetCurrentHostTime();
}

using audioregistry::NumberProperty;

// Answers of the engine's calls that say it is not there any more: its process ended or it was
// taken away.
bool EngineGone(IOReturn r)
{
    return r == kIOReturnNotResponding || r == kIOReturnNotAttached || r == kIOReturnNoDevice ||
           r == kIOReturnOffline || r == kIOReturnAborted;
}

// Without a size set, a cycle is a sixth of the engine's buffer (512 frames of a 3072-frame buffer),
// so it lasts as long at every rate.
UInt32 DefaultFrames(long long framesPerBuffer)
{
    return framesPerBuffer >= 6 * 16 ? UInt32(framesPerBuffer / 6) & ~15u : AudioDeviceIO::kMinBufferFrames;
}

AudioBufferList* NewBufferList(UInt32 count)
{
    const size_t bytes =
        offsetof(AudioBufferList, mBuffers) + std::max<UInt32>(count, 1) * sizeof(AudioBuffer);
    auto* l = static_cast<AudioBufferList*>(std::calloc(1, bytes));
    if (l)
        l->mNumberBuffers = count;
    return l;
}
} // namespace

struct AudioDeviceIO::Proc
{
    AudioDeviceIOProc proc;
    void* clientData;
    bool started = false;
    bool destroyed = false; // to be freed by the thread
};

// What one run of the device holds: the connection, the mapped status block and buffers, the
// buffer lists handed to the IOProcs, and the engine's geometry when the run began.
struct AudioDeviceIO::Run
{
    struct Buffer
    {
        bool input = false;
        UInt32 channels = 0;
        uint32_t memoryType = 0;
        mach_vm_address_t at = 0;
        mach_vm_size_t size = 0;
    };
    io_connect_t connect = IO_OBJECT_NULL;
    mach_vm_address_t statusAt = 0;
    const EngineStatus* status = nullptr;
    std::vector<Buffer> buffers; // in stream order
    AudioBufferList* inList = nullptr;
    AudioBufferList* outList = nullptr;
    bool anyInput = false, anyOutput = false;
    UInt32 framesPerBuffer = 0;
    UInt32 frames = 0; // per cycle
    long long rate = 0;
    int64_t offset = 0;
    double nominalNsPerFrame = 0;
    int64_t lead = 0;   // output: frames ahead of the engine's position
    int64_t lag = 0;    // input: frames behind it
    int64_t safety = 0; // how late a cycle may run
    bool inputWithOutput = false;
    std::vector<Proc*> started; // the thread's copy of the started IOProcs

    ~Run()
    {
        for (const Buffer& b : buffers)
            if (b.at)
                IOConnectUnmapMemory64(connect, b.memoryType, mach_task_self(), b.at);
        if (statusAt)
            IOConnectUnmapMemory64(connect, kStatusMemory, mach_task_self(), statusAt);
        if (connect)
            IOServiceClose(connect);
        std::free(inList);
        std::free(outList);
    }

    // The engine's geometry now, and where the cycles write and read in it; false when the engine
    // has no usable geometry. The cycle's size is chosen once (frames 0: the size set, else a sixth
    // of the engine's buffer) and kept when the engine changes later, as its client buffers are.
    bool Measure(io_object_t engine, UInt32 sizeSet)
    {
        const long long perBuffer = NumberProperty(engine, "IOAudioEngineNumSampleFramesPerBuffer", 0);
        const long long hz =
            NumberProperty(engine, "IOAudioEngineSampleRate", 0, "IOAudioSampleRateWholeNumber");
        const long long sampleOffset = NumberProperty(engine, "IOAudioEngineSampleOffset", 0);
        const long long inLatency = NumberProperty(engine, "IOAudioEngineInputSampleLatency", 0);
        if (perBuffer < 4 * AudioDeviceIO::kMinBufferFrames || perBuffer > (1 << 24) || hz <= 0 ||
            sampleOffset < 0 || inLatency < 0)
            return false;
        const UInt32 cycle =
            frames ? frames
                   : std::min<UInt32>(sizeSet ? sizeSet : DefaultFrames(perBuffer), UInt32(perBuffer / 4));
        // Output and input have rings of their own. Output is written ahead of the engine's
        // position and input read behind it, each by half of what its ring leaves, so that either
        // the cycles or the engine may run that late (the next cycle's input must be complete when
        // a cycle ends).
        const int64_t outRoom = perBuffer - cycle - sampleOffset;
        const int64_t inRoom = perBuffer - 2 * int64_t(cycle) - sampleOffset - inLatency;
        if (outRoom < 4 || inRoom < 4)
            return false; // an engine buffer too small for its offsets
        framesPerBuffer = UInt32(perBuffer);
        frames = cycle;
        rate = hz;
        offset = sampleOffset;
        nominalNsPerFrame = 1e9 / double(hz);
        lead = sampleOffset + outRoom / 2;
        lag = sampleOffset + inLatency + cycle + inRoom / 2;
        safety = std::min(outRoom, inRoom) / 2;
        return true;
    }

    // A consistent reading of the status block (the driver host writes it at any time); false
    // before the engine's first time stamp.
    bool Read(Stamp& s) const
    {
        for (int tries = 0; tries < 100; ++tries)
        {
            const uint32_t a = status->fCurrentLoopCount;
            const uint64_t t = status->fLastLoopTime;
            std::atomic_thread_fence(std::memory_order_acquire);
            const uint32_t b = status->fCurrentLoopCount;
            const uint64_t t2 = status->fLastLoopTime;
            if (a == b && t == t2)
            {
                s = {a, t};
                return t != 0;
            }
        }
        return false;
    }

    // The output of a cycle and the input of the next, in one round trip to the engine.
    IOReturn ClientOutputAndInput(int64_t out, int64_t in) const
    {
        const uint64_t args[5] = {uint64_t(out % framesPerBuffer), uint64_t(out / framesPerBuffer),
                                  uint64_t(in % framesPerBuffer), uint64_t(in / framesPerBuffer), kBufferSet};
        return IOConnectCallScalarMethod(connect, kCallPerformClientOutputAndInput, args, 5, nullptr,
                                         nullptr);
    }

    IOReturn ClientIO(int64_t first, bool input) const
    {
        const uint64_t in[6] = {uint64_t(first % framesPerBuffer),
                                uint64_t(first / framesPerBuffer),
                                input ? 1u : 0u,
                                kBufferSet,
                                0,
                                0};
        return IOConnectCallScalarMethod(connect, kCallPerformClientIO, in, 6, nullptr, nullptr);
    }
};

AudioDeviceIO::AudioDeviceIO(AudioDeviceID device, io_object_t engine, std::vector<StreamEntry> streams,
                             std::function<void(bool running)> runningChanged,
                             std::function<void()> rateChanged)
    : fDevice(device), fEngine(engine), fStreams(std::move(streams)),
      fRunningChanged(std::move(runningChanged)), fRateChanged(std::move(rateChanged))
{
}

AudioDeviceIO::~AudioDeviceIO()
{
    std::unique_lock<std::mutex> l(fLock);
    for (auto& p : fProcs)
        p->started = false;
    StopRunning(l);
    l.unlock();
    if (fThread.joinable() && !OnIOThread())
        fThread.join();
}

AudioDeviceIO::Proc* AudioDeviceIO::FindProc(AudioDeviceIOProcID id) const
{
    for (const auto& p : fProcs)
        if (id && reinterpret_cast<AudioDeviceIOProcID>(p.get()) == id && !p->destroyed)
            return p.get();
    return nullptr;
}

bool AudioDeviceIO::AnyStarted() const
{
    return std::any_of(fProcs.begin(), fProcs.end(), [](const auto& p) { return p->started; });
}

OSStatus AudioDeviceIO::CreateIOProcID(AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID* outID)
{
    if (!proc || !outID)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard<std::mutex> l(fLock);
    fProcs.push_back(std::make_unique<Proc>(Proc{proc, clientData}));
    *outID = reinterpret_cast<AudioDeviceIOProcID>(fProcs.back().get());
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceIO::DestroyIOProcID(AudioDeviceIOProcID id)
{
    std::unique_lock<std::mutex> l(fLock);
    Proc* p = FindProc(id);
    if (!p)
        return kAudioHardwareBadObjectError;
    p->destroyed = true;
    if (p->started)
    {
        p->started = false;
        ++fGeneration;
        if (!AnyStarted())
            StopRunning(l);
    }
    // The thread may hold the record in its copy: it is freed once the thread has a fresh copy
    // (by the thread itself when the IOProc destroys its own or another's).
    if (OnIOThread())
        return kAudioHardwareNoError;
    fWake.notify_all();
    fCopied.wait(l, [&] { return !fRun || fGenerationCopied == fGeneration; });
    std::erase_if(fProcs, [&](const auto& q) { return q.get() == p; });
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceIO::Start(AudioDeviceIOProcID id)
{
    std::unique_lock<std::mutex> l(fLock);
    Proc* p = FindProc(id);
    if (!p)
        return kAudioHardwareBadObjectError;
    if (p->started)
        return kAudioHardwareIllegalOperationError;
    if (!fRun)
    {
        // A new run cannot begin on the thread of the one that ends.
        if (OnIOThread())
            return kAudioHardwareIllegalOperationError;
        const OSStatus r = StartRunning(l);
        if (r != kAudioHardwareNoError)
            return r;
        p = FindProc(id);
        if (!p)
            return kAudioHardwareBadObjectError;
    }
    p->started = true;
    ++fGeneration;
    fWake.notify_all();
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceIO::Stop(AudioDeviceIOProcID id)
{
    std::unique_lock<std::mutex> l(fLock);
    Proc* p = FindProc(id);
    if (!p)
        return kAudioHardwareBadObjectError;
    if (!p->started)
        return kAudioHardwareIllegalOperationError;
    p->started = false;
    ++fGeneration;
    if (!AnyStarted())
        StopRunning(l);
    return kAudioHardwareNoError;
}

bool AudioDeviceIO::IsRunning() const
{
    std::lock_guard<std::mutex> l(fLock);
    return fRun != nullptr;
}

// The engine's buffer is read from the registry (a round trip to the driver host) without the
// lock, which the I/O thread takes every cycle.
UInt32 AudioDeviceIO::BufferFrameSize() const
{
    {
        std::lock_guard<std::mutex> l(fLock);
        if (fBufferFrames)
            return fBufferFrames;
    }
    return DefaultFrames(NumberProperty(fEngine, "IOAudioEngineNumSampleFramesPerBuffer", 0));
}

OSStatus AudioDeviceIO::SetBufferFrameSize(UInt32 frames)
{
    const long long perBuffer = NumberProperty(fEngine, "IOAudioEngineNumSampleFramesPerBuffer", 0);
    std::lock_guard<std::mutex> l(fLock);
    if (fRun)
        return kAudioHardwareIllegalOperationError;
    if (frames < kMinBufferFrames || perBuffer <= 0 || frames > perBuffer / 4)
        return kAudioHardwareIllegalOperationError;
    fBufferFrames = frames;
    return kAudioHardwareNoError;
}

UInt32 AudioDeviceIO::SafetyOffset() const
{
    std::lock_guard<std::mutex> l(fLock);
    return fSafetyOffset;
}

// Opens the engine's audio connection, lets the family make a buffer of one cycle for every
// available stream, maps them and the status block, starts the client and the thread.
OSStatus AudioDeviceIO::StartRunning(std::unique_lock<std::mutex>& l)
{
    // A thread that stopped itself from inside an IOProc has ended its loop; collect it.
    if (fThread.joinable())
    {
        l.unlock();
        fThread.join();
        l.lock();
        if (fRun)
            return kAudioHardwareNoError; // another caller started meanwhile
    }
    auto run = std::make_unique<Run>();
    Run& r = *run;
    if (!r.Measure(fEngine, fBufferFrames))
        return kAudioHardwareNotRunningError;
    fSafetyOffset = UInt32(r.lead - r.offset);

    if (IOServiceOpen(fEngine, mach_task_self(), kAudioClientType, &r.connect) != kIOReturnSuccess)
        return kAudioHardwareNotRunningError;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory64(r.connect, kStatusMemory, mach_task_self(), &r.statusAt, &size,
                             kIOMapAnywhere) != kIOReturnSuccess ||
        size < sizeof(EngineStatus))
        return kAudioHardwareUnspecifiedError;
    r.status = reinterpret_cast<const EngineStatus*>(r.statusAt);

    UInt32 ins = 0, outs = 0;
    for (const StreamEntry& s : fStreams)
        (s.input ? ins : outs)++;
    r.inList = NewBufferList(ins);
    r.outList = NewBufferList(outs);
    if (!r.inList || !r.outList)
        return kAudioHardwareUnspecifiedError;
    for (const StreamEntry& s : fStreams)
    {
        Run::Buffer b;
        b.input = s.input;
        const long long channels =
            NumberProperty(s.entry, "IOAudioStreamFormat", 0, "IOAudioStreamNumChannels");
        uint64_t registryID = 0;
        if (NumberProperty(s.entry, "IOAudioStreamAvailable", 1) != 0 && channels > 0 && channels <= 1024 &&
            IORegistryEntryGetRegistryEntryID(s.entry, &registryID) == kIOReturnSuccess)
        {
            b.channels = UInt32(channels);
            const uint64_t in[3] = {registryID, uint64_t(r.frames) * b.channels * sizeof(float), kBufferSet};
            uint64_t type = 0;
            uint32_t outCount = 1;
            if (IOConnectCallScalarMethod(r.connect, kCallRegisterClientBuffer, in, 3, &type, &outCount) !=
                    kIOReturnSuccess ||
                outCount != 1)
                return kAudioHardwareUnspecifiedError;
            b.memoryType = uint32_t(type);
            if (IOConnectMapMemory64(r.connect, b.memoryType, mach_task_self(), &b.at, &b.size,
                                     kIOMapAnywhere) != kIOReturnSuccess ||
                b.size < in[1])
            {
                b.at = 0;
                return kAudioHardwareUnspecifiedError;
            }
            (s.input ? r.anyInput : r.anyOutput) = true;
        }
        r.buffers.push_back(b);
    }
    if (IOConnectCallScalarMethod(r.connect, kCallStartClient, nullptr, 0, nullptr, nullptr) !=
        kIOReturnSuccess)
        return kAudioHardwareNotRunningError;

    fRun = std::move(run);
    fStopping = false;
    Run* started = fRun.get();
    fThread = std::thread([this, started] { IOThread(started); });
    if (fRunningChanged)
    {
        l.unlock();
        fRunningChanged(true);
        l.lock();
    }
    return kAudioHardwareNoError;
}

// Ends the thread (after its cycle) and the run: the client stops and the connection closes.
void AudioDeviceIO::StopRunning(std::unique_lock<std::mutex>& l)
{
    if (!fRun)
        return;
    fStopping = true;
    fWake.notify_all();
    fCopied.notify_all();
    std::unique_ptr<Run> run;
    if (OnIOThread())
    {
        // Stopped from inside an IOProc: the thread ends its loop after the call, and the run
        // goes when the thread has finished with it.
        fOrphan = std::move(fRun);
    }
    else
    {
        l.unlock();
        if (fThread.joinable())
            fThread.join();
        l.lock();
        run = std::move(fRun);
        if (fOrphan)
            fOrphan.reset();
    }
    if (run)
        IOConnectCallScalarMethod(run->connect, kCallStopClient, nullptr, 0, nullptr, nullptr);
    run.reset();
    if (fRunningChanged)
    {
        l.unlock();
        fRunningChanged(false);
        l.lock();
    }
}

void AudioDeviceIO::IOThread(Run* run)
{
    // Real-time scheduling where the system grants it; the loop works without.
    sched_param param{};
    param.sched_priority = std::max(1, sched_get_priority_max(SCHED_FIFO) - 10);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    Run& r = *run;
    int64_t F = r.framesPerBuffer; // follows the engine when it starts again
    const int64_t N = r.frames;
    std::vector<Proc*> procs;
    procs.reserve(16);
    uint64_t copiedGeneration = 0;

    Stamp first, last, seen;
    Stamp latest; // the last stamp read, and when it changed
    uint64_t latestSeenAt = HostNow();
    // Eight buffers without a new stamp, and at least two seconds: the engine stands still (a
    // loaded machine may slow it down a lot without stopping it).
    const uint64_t stalledNs =
        std::max<uint64_t>(2'000'000'000, uint64_t(8 * double(F) * r.nominalNsPerFrame));
    bool anchored = false, seenOne = false, anchoredBefore = false;
    // The time base went away (the engine's start clears it) or began again since the cycles were
    // anchored: the next stamp of loop 0 is the new run's start, however late it is read.
    bool newRun = false;
    bool inputRead = false; // the cycle's input is in the buffers already
    double nsPerFrame = r.nominalNsPerFrame;
    int64_t cycle = 0; // the engine frame at which the next cycle is due
    // The sample times handed to the IOProcs are the engine's frames plus shift, and never go back
    // while they run. Cycles that start again after the time stamps stood still go on on their grid
    // (the engine's frames go on); after the engine started again (its frames count from 0 again)
    // the first new cycle follows the last one handed, ahead by the whole cycles of the time between.
    // Either way the program sees the frames it missed as a jump of whole cycles, as after a late
    // cycle, and the log says so.
    int64_t shift = 0;
    bool handedAny = false;
    int64_t nextHanded = 0;     // the sample time of the cycle after the last one handed
    uint64_t nextHandedDue = 0; // and the host time it was due at
    bool stoodStill = false;    // the cycles were stopped while the engine's frames went on
    // Cycles whose I/O the engine refused (their frames were not where its time stamps put them:
    // it stopped or started again under them): their output is lost and their input silence,
    // never the buffers' last input again. Said at most once a second, the rest when the run ends.
    int64_t refused = 0;
    uint64_t refusedSaidAt = 0;
    auto sayRefused = [&](uint64_t now)
    {
        std::fprintf(stderr,
                     "sound system: device %u's engine refused the I/O of %lld frames (they were not where "
                     "its time stamps put them); their output is lost and their input silent\n",
                     unsigned(fDevice), static_cast<long long>(refused));
        refused = 0;
        refusedSaidAt = now;
    };
    // A paused engine that the driver resumed starts again at its clients' next I/O: while the
    // time stamps stand still for longer than two buffers, the engine is asked every 20 ms with
    // an I/O call that moves nothing of anyone's (input read into this run's buffers, or silence
    // mixed), so that it cannot wait for this client while this client waits for it.
    const uint64_t stillNs = uint64_t(2 * double(F) * r.nominalNsPerFrame);
    uint64_t pokedAt = 0;
    auto poke = [&](uint64_t now)
    {
        if (now - latestSeenAt < stillNs || now - pokedAt < 20'000'000)
            return kIOReturnSuccess;
        pokedAt = now;
        if (!r.anyInput)
            for (const Run::Buffer& b : r.buffers)
                if (b.at)
                    std::memset(reinterpret_cast<void*>(b.at), 0, size_t(N) * b.channels * sizeof(float));
        return r.ClientIO(int64_t(latest.loops) * F, r.anyInput);
    };

    std::unique_lock<std::mutex> l(fLock);
    while (!fStopping)
    {
        if (copiedGeneration != fGeneration || procs.empty())
        {
            std::erase_if(fProcs, [](const auto& p) { return p->destroyed; });
            procs.clear();
            for (auto& p : fProcs)
                if (p->started && procs.size() < procs.capacity())
                    procs.push_back(p.get());
            copiedGeneration = fGeneration;
            fGenerationCopied = fGeneration;
            fCopied.notify_all();
        }

        Stamp s;
        const uint64_t now = HostNow();
        const bool read = r.Read(s);
        if (read && (s.loops != latest.loops || s.time != latest.time))
        {
            latest = s;
            latestSeenAt = now;
        }
        if (anchored && read && now - latestSeenAt > stalledNs)
        {
            // The engine has stopped moving (its time stamps stand still): no cycles until it
            // moves again, rather than the same buffers again and again.
            std::fprintf(stderr,
                         "sound system: device %u's engine stands still (no time stamp for %.1f s); I/O "
                         "cycles wait until it moves\n",
                         unsigned(fDevice), double(now - latestSeenAt) / 1e9);
            anchored = seenOne = inputRead = false;
            stoodStill = true;
            fWake.wait_until(l, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            continue;
        }
        // A stamp away from where the engine's pace puts its loop (by more than half a buffer) is of
        // another time base: the engine started again while this thread was held up (in a call to
        // the engine, say) and did not see it, or its start took its first stamp again.
        const bool jumped = anchored && read && (s.loops != last.loops || s.time != last.time) &&
                            std::fabs(double(int64_t(s.time - last.time)) -
                                      double((int64_t(s.loops) - int64_t(last.loops)) * F) * nsPerFrame) >
                                0.5 * double(F) * r.nominalNsPerFrame;
        if (!read || (anchored && s.loops < last.loops) || jumped)
        {
            // No time base, or a new one (the engine started again): wait for it to run.
            newRun = newRun || anchoredBefore;
            anchored = seenOne = inputRead = false;
            stoodStill = false;
            fWake.wait_until(l, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            continue;
        }
        if (!anchored)
        {
            // The engine runs once a stamp follows the one first seen (which may be left from
            // its start): the cycles start from the position then. After a restart the new time
            // base's first stamp is the start itself: seen after the time base went away or began
            // again, or taken less than a buffer ago, it shows the engine running without waiting a
            // whole buffer for the next (a busy machine may read it late).
            const bool freshStart = anchoredBefore && !seenOne && s.loops == 0 && now >= s.time &&
                                    (newRun || double(now - s.time) < double(F) * r.nominalNsPerFrame);
            if (!freshStart && (!seenOne || (s.loops == seen.loops && s.time == seen.time)))
            {
                if (!seenOne)
                    seen = s;
                seenOne = true;
                l.unlock();
                const IOReturn poked = poke(now);
                l.lock();
                if (EngineGone(poked))
                {
                    fGone.store(true, std::memory_order_release);
                    break;
                }
                fWake.wait_until(l, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
                continue;
            }
            // The position the cycles start from is taken after anything below that takes time.
            uint64_t anchorNow = now;
            if (anchoredBefore)
            {
                // The engine started again: at another rate when another program changed it, which
                // the device's listeners hear; the cycles go on at the new rate.
                l.unlock();
                const long long before = r.rate;
                if (r.Measure(fEngine, 0))
                {
                    F = r.framesPerBuffer;
                    if (r.rate != before && fRateChanged)
                        fRateChanged();
                }
                l.lock();
                fSafetyOffset = UInt32(r.lead - r.offset);
                // Asking the engine takes a while on a busy machine: cycles counted from before it
                // would start behind the engine and lose their output.
                anchorNow = HostNow();
            }
            anchoredBefore = true;
            newRun = false;
            first = last = s;
            nsPerFrame = r.nominalNsPerFrame;
            anchored = true;
            cycle =
                int64_t(s.loops) * F + int64_t(double(anchorNow - std::min(anchorNow, s.time)) / nsPerFrame);
            if (handedAny && stoodStill)
            {
                // Back on the grid: a cycle the engine has passed is skipped below and said.
                cycle = nextHanded - shift;
            }
            else if (handedAny)
            {
                // Whole cycles for the time since the next cycle was due, at the engine's new pace.
                const uint64_t gap = anchorNow > nextHandedDue ? anchorNow - nextHandedDue : 0;
                const int64_t missed = int64_t(double(gap) / (double(N) * r.nominalNsPerFrame));
                shift = nextHanded + missed * N - cycle;
                if (missed > 0)
                    std::fprintf(stderr,
                                 "sound system: device %u's engine started again; its I/O cycles go on %lld "
                                 "frames later (skipped ahead)\n",
                                 unsigned(fDevice), static_cast<long long>(missed * N));
                else
                    std::fprintf(stderr,
                                 "sound system: device %u's engine started again; its I/O cycles go on\n",
                                 unsigned(fDevice));
            }
            stoodStill = false;
        }
        else if (s.loops != last.loops)
        {
            last = s;
            // The engine's pace, over everything since the run began.
            nsPerFrame = double(last.time - first.time) / double(int64_t(last.loops - first.loops) * F);
            if (!(nsPerFrame > 0.5 * r.nominalNsPerFrame && nsPerFrame < 2 * r.nominalNsPerFrame))
                nsPerFrame = r.nominalNsPerFrame;
        }
        auto hostTimeOf = [&](int64_t frame) {
            return uint64_t(int64_t(last.time) +
                            std::llround(double(frame - int64_t(last.loops) * F) * nsPerFrame));
        };
        const double position =
            double(int64_t(last.loops) * F) + double(int64_t(now - last.time)) / nsPerFrame;
        if (position < double(cycle))
        {
            const uint64_t due = hostTimeOf(cycle);
            const uint64_t wait = std::min<uint64_t>(due > now ? due - now : 0, 20'000'000);
            fWake.wait_until(l, std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait));
            continue;
        }
        // Too late for the cycle's output to reach the engine before it plays: skip whole cycles
        // to the first one not yet due, so that cycles stay on their grid.
        if (position > double(cycle + r.safety))
        {
            std::fprintf(stderr, "sound system: device %u's I/O cycle ran %.0f frames late; skipped ahead\n",
                         unsigned(fDevice), position - double(cycle));
            cycle += (int64_t(position - double(cycle)) / N + 1) * N;
            inputRead = false;
            continue;
        }

        l.unlock();
        const int64_t inFirst = cycle - r.lag - N;
        const int64_t outFirst = cycle + r.lead;
        for (UInt32 i = 0, ii = 0, oi = 0; i < r.buffers.size(); ++i)
        {
            const Run::Buffer& b = r.buffers[i];
            AudioBuffer& ab = b.input ? r.inList->mBuffers[ii++] : r.outList->mBuffers[oi++];
            ab.mNumberChannels = b.channels;
            ab.mDataByteSize = b.at ? UInt32(N * b.channels * sizeof(float)) : 0;
            ab.mData = b.at ? reinterpret_cast<void*>(b.at) : nullptr;
            if (b.at && (!b.input || inFirst < 0))
                std::memset(ab.mData, 0, ab.mDataByteSize);
        }
        IOReturn io = kIOReturnSuccess;
        if (r.anyInput && inFirst >= 0 && !inputRead)
            io = r.ClientIO(inFirst, true);
        if (EngineGone(io))
        {
            fGone.store(true, std::memory_order_release);
            l.lock();
            break;
        }
        bool cycleRefused = io != kIOReturnSuccess;
        if (cycleRefused)
            for (UInt32 i = 0; i < r.inList->mNumberBuffers; ++i)
                if (AudioBuffer& ab = r.inList->mBuffers[i]; ab.mData)
                    std::memset(ab.mData, 0, ab.mDataByteSize);
        AudioTimeStamp nowStamp{}, inStamp{}, outStamp{};
        const UInt32 flags = kAudioTimeStampSampleHostTimeValid | kAudioTimeStampRateScalarValid;
        const double scalar = nsPerFrame / r.nominalNsPerFrame;
        nowStamp = {double(cycle + shift), hostTimeOf(cycle), scalar, 0, {}, flags, 0};
        inStamp = {double(inFirst + shift), hostTimeOf(inFirst), scalar, 0, {}, flags, 0};
        outStamp = {double(outFirst + shift), hostTimeOf(outFirst), scalar, 0, {}, flags, 0};
        for (Proc* p : procs)
            p->proc(fDevice, &nowStamp, r.inList, &inStamp, r.outList, &outStamp, p->clientData);
        handedAny = true;
        nextHanded = cycle + N + shift;
        nextHandedDue = hostTimeOf(cycle + N);
        // The next cycle's input is behind the engine's position already: it comes with this
        // cycle's output.
        const int64_t nextIn = inFirst + N;
        inputRead = r.anyOutput && r.anyInput && nextIn >= 0;
        if (inputRead)
            io = r.ClientOutputAndInput(outFirst, nextIn);
        else if (r.anyOutput)
            io = r.ClientIO(outFirst, false);
        cycle += N;
        if (io != kIOReturnSuccess && !EngineGone(io))
        {
            inputRead = false; // the next cycle reads its own, or has silence
            cycleRefused = true;
        }
        refused += cycleRefused ? N : 0;
        l.lock();
        if (EngineGone(io))
        {
            fGone.store(true, std::memory_order_release);
            break;
        }
        if (refused && now - refusedSaidAt >= 1'000'000'000)
            sayRefused(now);
    }
    if (refused)
        sayRefused(0);
    // Stopped from inside an IOProc: this thread ends the run.
    if (fOrphan.get() == run)
    {
        std::unique_ptr<Run> ended = std::move(fOrphan);
        l.unlock();
        IOConnectCallScalarMethod(ended->connect, kCallStopClient, nullptr, 0, nullptr, nullptr);
    }
}
