/*
 * Runs the polling thread and its shutdown handshake. Start makes a kernel thread that repeats
 * Run: PollForMidi fills the client's buffer under the device lock, the bytes are sent with the
 * lock released, and Sleep waits for the delay the watcher gave. The destructor sets
 * fStopRequested, which both Run and Sleep check, and waits for fStopAcknowledged before it frees
 * the sleep lock.
 */
#include "device/MidiInputThread.h"

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBuffer.h"
#include "support/ScopeGuards.h"
#include "engine/TimeConverter.h"
#include "engine/com_orvo_driver_FWA_MUC.h"
#include "workloop/KernelThread.h"
#include "workloop/MachTime.h"

MidiInputThread::MidiInputThread(com_orvo_driver_FWA_Box* box, com_orvo_driver_FWA_MUC* client)
    : fBox(box), fClient(client)
{
    com_orvo_driver_FWA_Device* device = fBox ? fBox->GetDevice() : nullptr;
    fDeviceLock = device ? device->GetDeviceLock() : nullptr;
    fSleepLock = IOLockAlloc();
}

MidiInputThread::~MidiInputThread()
{
    if (fStarted)
    {
        // The request must be stored before the wakeup: Sleep tests it under fSleepLock, so the
        // thread either sees it and skips its sleep or is already asleep and gets the wakeup.
        __atomic_store_n(&fStopRequested, true, __ATOMIC_RELEASE);
        {
            FWAScope::LockHeld hold(fSleepLock);
            IOLockWakeup(fSleepLock, &fStopRequested, false);
        }
        // The thread sees the request only once it has the device lock, which this sleep gives up.
        while (!__atomic_load_n(&fStopAcknowledged, __ATOMIC_ACQUIRE))
            IOLockSleep(fDeviceLock, &fStopAcknowledged, THREAD_UNINT);
    }
    // The acknowledgement comes from a later round than the last Sleep, so the thread has finished
    // with this lock.
    if (fSleepLock)
        IOLockFree(fSleepLock);
}

bool MidiInputThread::Start()
{
    if (!fBox || !fClient || !fDeviceLock || !fSleepLock)
        return FWADriverLog::StepFailedIn("MidiInputThread", "start", "no box, client or device lock");
    thread_t thread = nullptr;
    if (kernel_thread_start(&MidiInputThread::ThreadMain, this, &thread) != KERN_SUCCESS)
        return FWADriverLog::StepFailedIn("MidiInputThread", "start", "no kernel thread");
    // Only the creator's reference to the thread is dropped here; the thread runs on.
    thread_deallocate(thread);
    fStarted = true;
    return true;
}

void MidiInputThread::ThreadMain(void* self, wait_result_t)
{
    auto* t = static_cast<MidiInputThread*>(self);
    thread_time_constraint_policy_data_t policy{};
    uint64_t v = 0;
    // Microseconds go to nanoseconds and then to absolute time units: the period of 500 becomes
    // 500000 ns. A refused policy is only logged, and the thread polls without it.
    nanoseconds_to_absolutetime(UInt64(kPeriodUs) * 1000, &v);
    policy.period = uint32_t(v);
    nanoseconds_to_absolutetime(UInt64(kComputationUs) * 1000, &v);
    policy.computation = uint32_t(v);
    nanoseconds_to_absolutetime(UInt64(kConstraintUs) * 1000, &v);
    policy.constraint = uint32_t(v);
    policy.preemptible = 1;
    if (thread_policy_set(current_thread(), THREAD_TIME_CONSTRAINT_POLICY,
                          reinterpret_cast<thread_policy_t>(&policy),
                          THREAD_TIME_CONSTRAINT_POLICY_COUNT) != KERN_SUCCESS)
        FWADriverLog::StepFailedIn("MidiInputThread", "scheduling policy", "time constraint refused");
    // After the last round the object may be gone: nothing here touches it again.
    while (t->Run())
    {
    }
}

bool MidiInputThread::Run()
{
    IOLockLock(fDeviceLock);
    if (__atomic_load_n(&fStopRequested, __ATOMIC_ACQUIRE))
    {
        IOLockUnlock(fDeviceLock);
        // This is the last write to the object: once the destructor reads it the memory may go,
        // and the wakeup uses the address only as an event.
        __atomic_store_n(&fStopAcknowledged, true, __ATOMIC_RELEASE);
        thread_wakeup(&fStopAcknowledged);
        return false;
    }
    UInt32 delay = kIdlePollUs;
    const int n = PollForMidi(delay);
    IOLockUnlock(fDeviceLock);
    if (n > 0)
        fClient->SendMidiInput(n);
    Sleep(delay);
    return true;
}

int MidiInputThread::PollForMidi(UInt32& delay)
{
    delay = kIdlePollUs;
    InputBuffer* input = fBox->GetInputBuffer();
    auto* watcher = input ? dynamic_cast<InputBufferWatcherMIDI*>(input->GetWatcher()) : nullptr;
    com_orvo_driver_FWA_Provider* provider = fBox->GetProvider();
    TimeConverter* converter = provider ? provider->GetTimeConverter() : nullptr;
    if (!watcher || !converter)
        return 0;
    input->ChaseInputPackets();
    OrvoKarvoMidi::TimestampedByte* out = fClient->GetMidiInputBuffer();
    const bool drop = out == nullptr;
    // fDropped holds kMaxBytesPerPoll entries, so DoMidi gets the same limit and the watcher can
    // still work out the delay from the bytes read.
    if (drop)
        out = fDropped;
    const int n = watcher->DoMidi(out, kMaxBytesPerPoll, *converter);
    delay = watcher->GetDoMidiTimeout(out, out + n);
    return drop ? 0 : n;
}

void MidiInputThread::Sleep(UInt32 microseconds)
{
    uint64_t deadline = 0;
    clock_interval_to_deadline(microseconds, kMicrosecondScale, &deadline);
    FWAScope::LockHeld hold(fSleepLock);
    if (!__atomic_load_n(&fStopRequested, __ATOMIC_ACQUIRE))
        IOLockSleepDeadline(fSleepLock, &fStopRequested, deadline, THREAD_UNINT);
}
