/*
 * Drives an engine's clients from one thread that sleeps until the play position reaches the next
 * cycle boundary, then moves samples between the clients' float buffers and the engine. AddClient
 * opens a user client, registers its buffers and starts it; Run then picks it up from the shared
 * client list. One lock guards that list, the stop flag and the cycle counter, and Run gives it up
 * just while it sleeps, so clients come and go between cycles. Stop has to join the thread before
 * the clients and the engine reference are let go, as the destructor does.
 */
#include "audio/IOAudioFamilyIOThread.h"

#include <algorithm>
#include <thread>

#include "audio/IOAudioEngine.h"
#include "audio/IOAudioEngineUserClient.h"
#include "audio/IOAudioStream.h"
#include "clock/MachineClock.h"
#include "workloop/IOLocks.h"
#include "workloop/MachTime.h"

namespace
{
// Registering, unregistering and performClientIO must all name the same set, or the I/O calls
// would not find the buffers.
constexpr UInt32 kBufferSetID = 0;
constexpr AbsoluteTime kIdlePoll = kMillisecondScale; // how often an idle thread looks at the engine
} // namespace

struct IOAudioFamilyIOThread::Data
{
    // The three arrays run in parallel: buffers[dir][i] belongs to streams[dir][i] with
    // channels[dir][i] channels. Together they record the layout last registered, which
    // SyncBuffers compares with the engine's present one.
    struct Client
    {
        IOAudioEngineUserClient* userClient = nullptr;
        IOProc proc;
        std::vector<IOAudioStream*> streams[2]; // by direction: output, input
        std::vector<UInt32> channels[2];
        std::vector<std::vector<float>> buffers[2];
    };

    IOAudioEngine* engine = nullptr;
    // At least 1, because Run divides by it.
    UInt32 framesPerCycle = 0;
    IOLock* lock = nullptr;
    // Only its address matters: it names the event that Run sleeps on and Stop wakes.
    int wakeEvent = 0;
    bool stopRequested = false;
    std::thread thread;
    UInt64 cycles = 0;
    std::vector<std::unique_ptr<Client>> clients; // removed clients leave an empty slot

    // Registers one float buffer per available stream of the engine; again when the layout changed.
    void SyncBuffers(Client& c)
    {
        std::vector<IOAudioStream*> streams[2];
        std::vector<UInt32> channels[2];
        for (int dir = 0; dir < 2; ++dir)
        {
            const auto d = static_cast<IOAudioStreamDirection>(dir);
            for (UInt32 i = 0; i < engine->getNumStreams(d); ++i)
                if (IOAudioStream* s = engine->getStream(d, i);
                    s && s->getStreamAvailable() && s->getFormat()->fNumChannels)
                {
                    streams[dir].push_back(s);
                    channels[dir].push_back(s->getFormat()->fNumChannels);
                }
        }
        // An unchanged layout keeps its registered buffers, so calling this in every cycle costs
        // little more than a comparison.
        if (streams[0] == c.streams[0] && streams[1] == c.streams[1] && channels[0] == c.channels[0] &&
            channels[1] == c.channels[1])
            return;
        // The old addresses are unregistered before the assignments below free the memory behind
        // them.
        for (int dir = 0; dir < 2; ++dir)
            for (auto& b : c.buffers[dir])
                c.userClient->unregisterClientBuffer(b.data(), kBufferSetID);
        for (int dir = 0; dir < 2; ++dir)
        {
            c.streams[dir] = streams[dir];
            c.channels[dir] = channels[dir];
            c.buffers[dir].assign(streams[dir].size(), {});
            for (size_t i = 0; i < streams[dir].size(); ++i)
            {
                // Room for one cycle: 512 frames of 2 channels make 1024 floats, registered as
                // 4096 bytes.
                c.buffers[dir][i].assign(static_cast<size_t>(framesPerCycle) * channels[dir][i], 0.0f);
                c.userClient->registerClientBuffer(
                    streams[dir][i], c.buffers[dir][i].data(),
                    static_cast<UInt32>(c.buffers[dir][i].size() * sizeof(float)), kBufferSetID);
            }
        }
    }

    // Gives up the reference that newUserClient handed to AddClient, so it must run exactly once
    // per client, and before the client's buffers are destroyed.
    void Close(Client& c)
    {
        c.userClient->stopClient();
        c.userClient->clientClose();
        c.userClient->release();
        c.userClient = nullptr;
    }
};

IOAudioFamilyIOThread::IOAudioFamilyIOThread(IOAudioEngine* engine, UInt32 framesPerCycle) : fData(new Data)
{
    fData->engine = engine;
    if (engine)
        engine->retain();
    fData->framesPerCycle = framesPerCycle ? framesPerCycle : 1;
    fData->lock = IOLockAlloc();
}

// Once Stop has joined the thread nothing else walks the list, so the clients are closed without
// the lock. The engine reference goes last because the user clients belong to that engine.
IOAudioFamilyIOThread::~IOAudioFamilyIOThread()
{
    Stop();
    for (auto& c : fData->clients)
        if (c)
            fData->Close(*c);
    fData->clients.clear();
    IOLockFree(fData->lock);
    if (fData->engine)
        fData->engine->release();
}

// The lock is held throughout and the client enters the list only after startClient succeeded, so
// Run never sees a half-opened one. With no engine the result is kIOReturnBadArgument.
int IOAudioFamilyIOThread::AddClient(task_t task, IOProc proc, IOReturn* result)
{
    IOReturn r = kIOReturnBadArgument;
    int index = -1;
    if (fData->engine)
    {
        IOLockLock(fData->lock);
        IOUserClient* handler = nullptr;
        r = fData->engine->newUserClient(task, nullptr, 0, nullptr, &handler);
        auto* uc = OSDynamicCast(IOAudioEngineUserClient, handler);
        // A handler of another class cannot do audio I/O here; its reference is dropped and the
        // call fails.
        if (r == kIOReturnSuccess && !uc)
        {
            OSSafeRelease(handler);
            r = kIOReturnUnsupported;
        }
        if (r == kIOReturnSuccess)
        {
            auto c = std::make_unique<Data::Client>();
            c->userClient = uc;
            c->proc = std::move(proc);
            fData->SyncBuffers(*c);
            r = uc->startClient();
            if (r != kIOReturnSuccess)
                fData->Close(*c);
            else
            {
                fData->clients.push_back(std::move(c));
                // Slots are not reused: after clients 0 and 1, removing 0 still makes the next
                // index 2, so indices already handed out stay valid.
                index = static_cast<int>(fData->clients.size()) - 1;
            }
        }
        IOLockUnlock(fData->lock);
    }
    if (result)
        *result = r;
    return index;
}

// Taking the lock waits for a running cycle to end, so a client is not closed halfway through its
// I/O. An index that is out of range or already removed is ignored.
void IOAudioFamilyIOThread::RemoveClient(int index)
{
    IOLockLock(fData->lock);
    if (index >= 0 && static_cast<size_t>(index) < fData->clients.size() && fData->clients[index])
    {
        fData->Close(*fData->clients[index]);
        fData->clients[index].reset();
    }
    IOLockUnlock(fData->lock);
}

// The pointer is borrowed: no reference is added, so it must not be used after the client is
// removed.
IOAudioEngineUserClient* IOAudioFamilyIOThread::GetUserClient(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= fData->clients.size() || !fData->clients[index])
        return nullptr;
    return fData->clients[index]->userClient;
}

void IOAudioFamilyIOThread::Start()
{
    if (fData->thread.joinable() || !fData->engine)
        return;
    // Cleared before the thread exists, which also allows a new Start after a Stop.
    fData->stopRequested = false;
    fData->thread = MachineClock::StartThread([this] { Run(); });
}

void IOAudioFamilyIOThread::Stop()
{
    if (!fData->thread.joinable())
        return;
    IOLockLock(fData->lock);
    // Run tests the flag with the lock held and gives the lock up only by sleeping, so this wakeup
    // cannot fall between its test and its sleep. The lock must be released before the join, since
    // Run needs it to leave the loop.
    fData->stopRequested = true;
    IOLockWakeup(fData->lock, &fData->wakeEvent, false);
    IOLockUnlock(fData->lock);
    fData->thread.join();
}

UInt64 IOAudioFamilyIOThread::CyclesRun() const
{
    IOLockLock(fData->lock);
    const UInt64 n = fData->cycles;
    IOLockUnlock(fData->lock);
    return n;
}

// Each pass either sleeps and starts over with fresh engine values, or runs exactly one cycle. I/O
// procedures are called with the lock held.
void IOAudioFamilyIOThread::Run()
{
    Data& d = *fData;
    IOAudioEngine* engine = d.engine;
    const UInt32 P = d.framesPerCycle;
    bool anchored = false;
    UInt64 nextFrame = 0; // absolute frame at which the next cycle runs

    IOLockLock(d.lock);
    while (!d.stopRequested)
    {
        const AbsoluteTime now = mach_absolute_time();
        bool anyClient = false;
        for (auto& c : d.clients)
            anyClient = anyClient || (c && c->userClient->isClientActive());

        // A resumed engine starts again at its audio clients' next I/O.
        if (anyClient && engine->getState() == kIOAudioEngineResumed &&
            !engine->getConfigurationChangeInProgress())
            for (auto& c : d.clients)
                if (c && c->userClient->isClientActive())
                {
                    c->userClient->performClientIO(0, 0, true, kBufferSetID, 0, 0);
                    break;
                }

        const UInt64 rate = engine->getSampleRate()->whole;
        const UInt64 fpb = engine->getNumSampleFramesPerBuffer();
        UInt32 loop = 0;
        AbsoluteTime stamp = 0;
        const bool timed = engine->getLoopCountAndTimeStamp(&loop, &stamp);
        if (!anyClient || !timed || rate == 0 || fpb < P || engine->getState() != kIOAudioEngineRunning ||
            engine->getConfigurationChangeInProgress())
        {
            // Forgetting the anchor makes the next timed pass choose a new boundary from the play
            // position instead of catching up on idle time.
            anchored = false;
            IOLockSleepDeadline(d.lock, &d.wakeEvent, now + kIdlePoll, THREAD_INTERRUPTIBLE);
            continue;
        }
        // The play position now, from the last time stamp at the nominal rate.
        const UInt64 base = static_cast<UInt64>(loop) * fpb;
        // With 4096-frame buffers, loop count 3 and a stamp 10 ms old at 48000 Hz, this gives
        // 12288 + 480 = 12768.
        const UInt64 played = base + (now > stamp ? (now - stamp) * rate / kSecondScale : 0);
        // A thread more than one buffer behind skips to the next multiple of P (12768 with P = 512
        // gives 12800). A smaller delay is made up by running the overdue cycles back to back.
        if (!anchored || played > nextFrame + fpb)
        {
            nextFrame = (played / P + 1) * P;
            anchored = true;
        }
        // Rounded up, so that the thread does not wake just before the boundary frame is reached.
        const AbsoluteTime due =
            nextFrame > base ? stamp + ((nextFrame - base) * kSecondScale + rate - 1) / rate : now;
        if (now < due)
        {
            IOLockSleepDeadline(d.lock, &d.wakeEvent, due, THREAD_INTERRUPTIBLE);
            continue;
        }

        // One cycle: input of every client, every I/O procedure, output of every client.
        const UInt64 inAbs = nextFrame - P;
        const UInt64 outAbs = nextFrame + engine->getSampleOffset();
        Cycle cycle;
        cycle.frames = P;
        cycle.inputFirstFrame = static_cast<UInt32>(inAbs % fpb);
        cycle.outputFirstFrame = static_cast<UInt32>(outAbs % fpb);
        cycle.outputLoopCount = static_cast<UInt32>(outAbs / fpb);
        for (auto& c : d.clients)
            if (c && c->userClient->isClientActive())
            {
                d.SyncBuffers(*c);
                c->userClient->performClientIO(cycle.inputFirstFrame, 0, true, kBufferSetID, 0, 0);
            }
        for (auto& c : d.clients)
        {
            if (!c || !c->userClient->isClientActive())
                continue;
            cycle.inputStreams = c->streams[kIOAudioStreamDirectionInput];
            cycle.inputChannels = c->channels[kIOAudioStreamDirectionInput];
            cycle.input.clear();
            for (auto& b : c->buffers[kIOAudioStreamDirectionInput])
                cycle.input.push_back(b.data());
            cycle.outputStreams = c->streams[kIOAudioStreamDirectionOutput];
            cycle.outputChannels = c->channels[kIOAudioStreamDirectionOutput];
            cycle.output.clear();
            for (auto& b : c->buffers[kIOAudioStreamDirectionOutput])
            {
                // A procedure that writes nothing then yields silence, not the samples of its last
                // cycle.
                std::fill(b.begin(), b.end(), 0.0f);
                cycle.output.push_back(b.data());
            }
            if (c->proc)
                c->proc(cycle);
        }
        for (auto& c : d.clients)
            if (c && c->userClient->isClientActive())
                c->userClient->performClientIO(cycle.outputFirstFrame, cycle.outputLoopCount, false,
                                               kBufferSetID, 0, 0);
        ++d.cycles;
        // Advancing by P, not from the present time, keeps the cycles contiguous however late the
        // thread woke.
        nextFrame += P;
    }
    IOLockUnlock(d.lock);
}
