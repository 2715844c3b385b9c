// Spreading a frame's channels over worker threads and the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CodecLib/ChannelProcessor.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace channelprocessortest
{
namespace
{
// A number of its own for every thread that asks: unlike a thread id, never reused by a thread
// started after another one ended.
int ThreadSerial()
{
    static std::atomic<int> next{1};
    thread_local const int serial = next++;
    return serial;
}

// Records which thread processed which channel, in what order.
class RecordingProcessor : public ChannelProcessor
{
public:
    struct Call
    {
        int thread; // ThreadSerial()
        int channel;
        const State* state;
    };
    void ProcessChannel(State* state, int channel) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCalls.push_back({ThreadSerial(), channel, state});
    }
    State* InitState() override
    {
        const int n = fStates++;
        return n < fNullStates ? nullptr : new State;
    }
    std::mutex fMutex;
    std::vector<Call> fCalls;
    std::atomic<int> fStates{0};
    int fNullStates = 0; // the first InitState calls that fail
};

struct CPUsGuard
{
    int saved = ChannelProcessor::fgNumberOfCPUs;
    ProcessThread::CreateThreadFunc create = ProcessThread::fgCreateThread;
    ~CPUsGuard()
    {
        ChannelProcessor::fgNumberOfCPUs = saved;
        ProcessThread::fgCreateThread = create;
    }
};

int FailCreate(void* (*)(void*), void*)
{
    return 11; // EAGAIN
}
} // namespace

// The split: channel groups per participant, the caller always taking the last group.
TEST(ChannelProcessor, SplitsChannelsIntoGroupsWithTheCallerTakingTheLast)
{
    struct Case
    {
        int channels, cpus;
        std::vector<std::vector<int>> groups; // by participant; the last is the caller's
    };
    const Case cases[] = {
        {6, 8, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {6, 4, {{0, 1}, {2, 3}, {4, 5}}},
        {4, 2, {{0, 1}, {2, 3}}},
        {1, 8, {{0}}},
        {6, 1, {{0, 1, 2, 3, 4, 5}}},
        {2, 16, {{0}, {1}}},
        // A failed processor query (0) counts as one processor.
        {6, 0, {{0, 1, 2, 3, 4, 5}}},
        {3, -1, {{0, 1, 2}}},
    };
    CPUsGuard guard;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", processors " + std::to_string(c.cpus));
        ChannelProcessor::fgNumberOfCPUs = c.cpus;
        RecordingProcessor p;
        p.ProcessInParallel(c.channels);
        ASSERT_EQ(p.fCalls.size(), size_t(c.channels));
        std::map<int, std::vector<int>> byThread;
        std::set<const ChannelProcessor::State*> states;
        for (const auto& call : p.fCalls)
        {
            byThread[call.thread].push_back(call.channel);
            states.insert(call.state);
        }
        EXPECT_EQ(byThread.size(), c.groups.size());
        EXPECT_EQ(states.size(), c.groups.size()) << "every participant has a State of its own";
        EXPECT_EQ(byThread[ThreadSerial()], c.groups.back());
        std::set<std::vector<int>> expected(c.groups.begin(), c.groups.end()), got;
        for (const auto& [thread, channels] : byThread)
            got.insert(channels);
        EXPECT_EQ(got, expected);
    }
}

// A worker that cannot start costs no channel: the caller processes its channels, in order.
TEST(ChannelProcessor, CallerTakesOverWorkersThatCannotStart)
{
    struct Case
    {
        const char* name;
        bool failCreate;
        int nullStates;
    };
    const Case cases[] = {{"thread creation fails", true, 0}, {"no State for the workers", false, 5}};
    CPUsGuard guard;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChannelProcessor::fgNumberOfCPUs = 8;
        if (c.failCreate)
            ProcessThread::fgCreateThread = FailCreate;
        RecordingProcessor p;
        p.fNullStates = c.nullStates;
        p.ProcessInParallel(6);
        ASSERT_EQ(p.fCalls.size(), 6u);
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(p.fCalls[size_t(i)].thread, ThreadSerial());
            EXPECT_EQ(p.fCalls[size_t(i)].channel, i) << "ascending order";
        }
        ProcessThread::fgCreateThread = guard.create;
    }
}

// The call returns only when every worker's channels are done.
TEST(ChannelProcessor, ReturnsAfterEveryChannelIsDone)
{
    class Slow : public ChannelProcessor
    {
    public:
        void ProcessChannel(State*, int channel) override
        {
            if (channel != 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done[channel].store(true);
        }
        State* InitState() override { return new State; }
        std::atomic<bool> done[6] = {};
    };
    CPUsGuard guard;
    ChannelProcessor::fgNumberOfCPUs = 8;
    for (int round = 0; round < 5; ++round)
    {
        Slow p;
        p.ProcessInParallel(6);
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(p.done[i].load()) << "channel " << i << " was still running at return";
    }
}

TEST(ChannelProcessor, ProcessChannelsVisitsSetBitsLowestFirst)
{
    RecordingProcessor p;
    p.ProcessChannels(nullptr, 0xA5);
    std::vector<int> channels;
    for (const auto& call : p.fCalls)
        channels.push_back(call.channel);
    EXPECT_EQ(channels, (std::vector<int>{0, 2, 5, 7}));
}

TEST(ChannelProcessor, BarrierOfOneParticipantIsInactive)
{
    ProcessThread::Synchronizer one(1), three(3);
    EXPECT_FALSE(one.fActive);
    EXPECT_TRUE(three.fActive);
    one.DecrementCountAndWait(); // returns at once
    EXPECT_EQ(one.fCount, 1);
}

// No channels, or no processor count (a failed query set to 0 by a caller), processes nothing or
// everything on the caller without dividing by zero.
TEST(ChannelProcessor, ZeroChannelsAndZeroProcessors)
{
    CPUsGuard guard;
    struct Case
    {
        const char* name;
        int cpus;
        int channels;
        size_t calls;
    };
    const Case cases[] = {{"no channels", 4, 0, 0}, {"negative count", 4, -3, 0}, {"no processors", 0, 3, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChannelProcessor::fgNumberOfCPUs = c.cpus;
        RecordingProcessor p;
        p.ProcessInParallel(c.channels);
        EXPECT_EQ(p.fCalls.size(), c.calls);
    }
}
} // namespace channelprocessortest
