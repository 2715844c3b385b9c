/*
 * Splits the channels into contiguous groups, starts a worker slot for each group but the last and
 * keeps the last for the calling thread. Slots and barrier live on the caller's stack, so the
 * barrier wait at the end is what keeps them valid for the workers. A slot whose thread does not
 * start counts itself down and leaves its bits in the caller's mask, so its channels are still
 * processed.
 */
#include "ChannelProcessor.h"

#include <pthread.h>
#include <thread>

namespace
{
int QueryNumberOfCPUs()
{
    // The count is used as a divisor: a failed query (0) counts as one processor.
    const unsigned n = std::thread::hardware_concurrency();
    return n < 1 ? 1 : int(n);
}

int CreateDetachableThread(void* (*entry)(void*), void* argument)
{
    pthread_t thread;
    // The thread handle is dropped here because ThreadFunc detaches its own thread.
    return pthread_create(&thread, nullptr, entry, argument);
}
} // namespace

int ChannelProcessor::fgNumberOfCPUs = QueryNumberOfCPUs();

ProcessThread::CreateThreadFunc ProcessThread::fgCreateThread = CreateDetachableThread;

void ChannelProcessor::ProcessChannels(State* state, unsigned char mask)
{
    for (int n = 0; n < 8; ++n)
        if (mask & (1u << n))
            ProcessChannel(state, n);
}

void ChannelProcessor::ProcessInParallel(int channelCount)
{
    if (channelCount < 1)
        return;
    const int n = channelCount > 8 ? 8 : channelCount;
    const int cpus = fgNumberOfCPUs < 1 ? 1 : fgNumberOfCPUs;
    const int k = n < cpus ? n : cpus;
    const int participants = (k - 1 < kMaxParticipants - 1 ? k - 1 : kMaxParticipants - 1) + 1;
    // Rounding up can leave fewer groups than participants: 8 channels on 6 processors give 2 per
    // participant and so 4 groups. The barrier therefore counts groups.
    const int perParticipant = (n + participants - 1) / participants;
    const int groups = (n + perParticipant - 1) / perParticipant;

    ProcessThread::Synchronizer barrier(groups);
    ProcessThread slots[kMaxParticipants - 1];
    unsigned char callerMask = (unsigned char)((1u << n) - 1);
    for (int i = 0; i < groups - 1; ++i)
    {
        const int start = i * perParticipant;
        const int end = start + perParticipant < n ? start + perParticipant : n;
        const int mask = (1 << end) - (1 << start);
        if (slots[i].StartThread(this, mask, &barrier))
            callerMask = (unsigned char)(callerMask & ~mask);
    }
    std::unique_ptr<State> own(InitState());
    ProcessChannels(own.get(), callerMask);
    barrier.DecrementCountAndWait();
}

ProcessThread::Synchronizer::Synchronizer(int participants) : fCount(participants), fActive(participants > 1)
{
}

void ProcessThread::Synchronizer::DecrementCountAndWait()
{
    if (!fActive)
        return;
    std::unique_lock<std::mutex> lock(fMutex);
    --fCount;
    fCondition.wait(lock, [this] { return fCount <= 0; });
}

void ProcessThread::Synchronizer::Decrement()
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Notifying with the mutex held keeps the waiter from returning and destroying the condition
    // before notify_one has finished.
    if (--fCount == 0)
        fCondition.notify_one();
}

bool ProcessThread::StartThread(ChannelProcessor* processor, int mask, Synchronizer* barrier)
{
    fProcessor = processor;
    fMask = (unsigned char)mask;
    fBarrier = barrier;
    fState.reset(processor->InitState());
    if (fState && fgCreateThread(&ThreadFunc, this) == 0)
        return true;
    // No worker will count down for this slot, so it is done here; otherwise the caller would wait
    // for ever.
    barrier->Decrement();
    return false;
}

void* ProcessThread::ThreadFunc(void* slot)
{
    auto* self = static_cast<ProcessThread*>(slot);
    self->fProcessor->ProcessChannels(self->fState.get(), self->fMask);
    Synchronizer* barrier = self->fBarrier;
    // The slot lives on the caller's stack: once counted down, the caller may return at any time.
    pthread_detach(pthread_self());
    barrier->Decrement();
    return nullptr;
}
