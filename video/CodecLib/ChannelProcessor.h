#pragma once
// Fan-out of a compressed frame's independent DIF channels over short-lived worker threads plus the
// calling thread. A codec derives from ChannelProcessor, says how to make a per-thread scratch State
// and how to process one channel with it; ProcessInParallel spreads the channels and returns when
// every channel is done.
#include <condition_variable>
#include <memory>
#include <mutex>

class ChannelProcessor
{
public:
    // Per-thread scratch of a codec; each codec derives its own.
    class State
    {
    public:
        virtual ~State() = default;
    };

    virtual ~ChannelProcessor() = default;

    virtual void ProcessChannel(State* state, int channel) = 0;
    // A new State owned by the caller; null when none can be made.
    virtual State* InitState() = 0;

    // Processes channels 0 .. channelCount-1 (at most 8) and returns when all of them are done. The
    // caller must not call it again on the same object before it has returned.
    void ProcessInParallel(int channelCount);
    // Calls ProcessChannel for every set bit of the mask, lowest first.
    void ProcessChannels(State* state, unsigned char mask);

    // The number of processors, read once at program start; a failed query counts as 1. Tests may
    // set it.
    static int fgNumberOfCPUs;
    // Participants at most: five workers plus the caller.
    static constexpr int kMaxParticipants = 6;
};

// One worker slot of ProcessInParallel.
class ProcessThread
{
public:
    // Count-down barrier: the caller waits until every participant has counted down.
    class Synchronizer
    {
    public:
        explicit Synchronizer(int participants);
        ~Synchronizer() = default;
        Synchronizer(const Synchronizer&) = delete;
        Synchronizer& operator=(const Synchronizer&) = delete;

        // The caller's side: counts itself down and waits for the others.
        void DecrementCountAndWait();
        // A participant's side: counts down and wakes the caller at 0. Touches nothing afterwards.
        void Decrement();

        int fCount;
        bool fActive;

    private:
        std::mutex fMutex;
        std::condition_variable fCondition;
    };

    ProcessThread() = default;
    ProcessThread(const ProcessThread&) = delete;
    ProcessThread& operator=(const ProcessThread&) = delete;

    // True when a worker thread now runs the mask's channels; false when it does not (the barrier
    // has then been counted down for this slot and the caller must process the channels itself).
    bool StartThread(ChannelProcessor* processor, int mask, Synchronizer* barrier);
    static void* ThreadFunc(void* slot);

    // Replaceable thread creation (pthread_create by default), so that tests can make it fail.
    using CreateThreadFunc = int (*)(void* (*entry)(void*), void* argument);
    static CreateThreadFunc fgCreateThread;

private:
    ChannelProcessor* fProcessor = nullptr;
    std::unique_ptr<ChannelProcessor::State> fState;
    unsigned char fMask = 0;
    Synchronizer* fBarrier = nullptr;
};
