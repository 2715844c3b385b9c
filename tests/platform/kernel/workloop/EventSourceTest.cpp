/*
 * Checks how a work loop drives its event sources: a signalled source has its checkForWork()
 * called on the loop's thread inside the gate, again and again while it answers true. Small custom
 * sources record how the loop treats them; interrupt sources and work queues are then tested
 * through actions and queued functions. A test changes some state, lets the loop settle with
 * MachineClock::WaitUntilQuiet(), and only then reads what the loop's thread wrote. Holding the
 * gate or disabling a source keeps work pending long enough to examine it, and retain counts show
 * whether a loop still holds its reference.
 */
#include "WorkLoopFixture.h"

#include <atomic>
#include <memory>

#include "workloop/IOFilterInterruptEventSource.h"
#include "workloop/IOInterruptEventSource.h"
#include "workloop/IOWorkQueue.h"

namespace
{

// A source with a number of work items; each checkForWork() does one and answers whether more
// remain. Optionally removes itself from its loop when its work is done.
class CountingSource : public IOEventSource
{
public:
    // Drops the half-made object when init() refuses. On success the caller owns one reference,
    // and a loop adds its own.
    static CountingSource* make(OSObject* owner)
    {
        auto* s = new CountingSource;
        if (!s->init(owner))
        {
            s->release();
            return nullptr;
        }
        return s;
    }
    bool checkForWork() override
    {
        ++fCalls;
        // Once false it stays false, so a single call outside the gate or on the wrong thread is
        // still visible after the loop has settled.
        fInGate = fInGate && getWorkLoop()->inGate() && onThread();
        if (fPending == 0)
            return false;
        --fPending;
        // The loop's reference may go here, yet the return below still reads fPending; the test's
        // own reference keeps the object alive.
        if (fPending == 0 && fRemoveWhenDone)
            getWorkLoop()->removeEventSource(this);
        return fPending > 0;
    }

    // Atomic because the test's thread writes these while the loop's thread may be reading them.
    // fRemoveWhenDone is plain and is changed only while the loop is quiet.
    std::atomic<int> fPending{0};
    std::atomic<int> fCalls{0};
    std::atomic<bool> fInGate{true};
    bool fRemoveWhenDone = false;
};

using EventSourceTest = WorkLoopTest;

TEST_F(EventSourceTest, CustomSourceIsAskedForWorkUntilItHasNoneLeft)
{
    CountingSource* s = CountingSource::make(fOwner);
    s->fPending = 3;
    s->signalWorkAvailable(); // on no loop yet: nothing happens
    ASSERT_EQ(fLoop->addEventSource(s), kIOReturnSuccess);
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(s->fPending, 0) << "work signalled before the source joined its loop is still seen";
    EXPECT_TRUE(s->fInGate);

    s->disable();
    int calls = s->fCalls;
    s->fPending = 2;
    s->signalWorkAvailable();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(s->fCalls, calls) << "a disabled source is not asked";
    // No new signal follows: enabling must itself make the loop look for work that arrived while
    // the source was disabled.
    s->enable();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(s->fPending, 0);

    // Removing itself from inside its own checkForWork is safe; the loop lets go of it.
    s->fRemoveWhenDone = true;
    s->fPending = 2;
    s->signalWorkAvailable();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(s->fPending, 0);
    EXPECT_EQ(s->getWorkLoop(), nullptr);
    // The one left is the test's reference from make(), so the loop has given up its own.
    EXPECT_EQ(s->getRetainCount(), 1);
    EXPECT_EQ(fLoop->removeEventSource(s), kIOReturnNotFound);
    s->release();
}

TEST_F(EventSourceTest, LoopReleasesItsSourcesWhenFreed)
{
    CountingSource* s = CountingSource::make(fOwner);
    IOWorkLoop* other = IOWorkLoop::workLoop();
    ASSERT_EQ(other->addEventSource(s), kIOReturnSuccess);
    // A source belongs to one loop at a time; the refused call must not add a reference, which the
    // count of 2 below confirms.
    EXPECT_EQ(fLoop->addEventSource(s), kIOReturnExclusiveAccess);
    EXPECT_EQ(s->getRetainCount(), 2);
    other->release();
    EXPECT_EQ(s->getRetainCount(), 1);
    EXPECT_EQ(s->getWorkLoop(), nullptr);
    s->release();
}

// Drops the last reference to its own loop from inside its work.
class LoopReleasingSource : public IOEventSource
{
public:
    bool checkForWork() override
    {
        // The exchange empties the pointer first, so the loop is released once however often the
        // source is asked. The calls before the test sets the pointer find null and do nothing.
        IOWorkLoop* loop = fLoopToRelease.exchange(nullptr);
        if (loop)
            loop->release();
        return false;
    }
    std::atomic<IOWorkLoop*> fLoopToRelease{nullptr};
};

TEST_F(EventSourceTest, LoopFreedFromItsOwnThreadEndsCleanly)
{
    auto* s = new LoopReleasingSource;
    ASSERT_TRUE(s->init(fOwner));
    IOWorkLoop* doomed = IOWorkLoop::workLoop();
    doomed->addEventSource(s);
    MachineClock::WaitUntilQuiet();
    // Hands the test's only reference to the source, so doomed must not be used after the signal.
    s->fLoopToRelease = doomed;
    s->signalWorkAvailable();
    MachineClock::WaitUntilQuiet(); // the loop's thread has ended
    EXPECT_EQ(s->fLoopToRelease, nullptr);
    EXPECT_EQ(s->getWorkLoop(), nullptr);
    EXPECT_EQ(s->getRetainCount(), 1);
    s->release();
}

struct InterruptLog
{
    std::vector<int> counts;
    std::atomic<int> filterCalls{0};
};
// The callbacks ignore their arguments and find the log here. It points to a local variable of the
// test, which must reset it before returning and let no interrupt action run afterwards.
InterruptLog* gInterrupts = nullptr;

void InterruptAction(OSObject*, IOInterruptEventSource*, int count)
{
    gInterrupts->counts.push_back(count);
}

// Accepts the second, fourth and every further even call, so five interrupts let two through.
bool EveryOtherFilter(OSObject*, IOFilterInterruptEventSource*)
{
    return ++gInterrupts->filterCalls % 2 == 0;
}

TEST_F(EventSourceTest, InterruptsAreCountedUntilTheLoopRunsTheAction)
{
    InterruptLog log;
    gInterrupts = &log;
    IOInterruptEventSource* irq = IOInterruptEventSource::interruptEventSource(fOwner, InterruptAction);
    fLoop->addEventSource(irq);

    fLoop->closeGate(); // the loop cannot run the action yet
    for (int i = 0; i < 3; ++i)
        irq->interruptOccurred(nullptr, nullptr, 0);
    MachineClock::WaitUntilQuiet();
    EXPECT_TRUE(log.counts.empty());
    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    // Three interrupts behind the closed gate become one action with a count of 3, not three
    // actions.
    EXPECT_EQ(log.counts, std::vector<int>{3});

    irq->disable();
    irq->interruptOccurred(nullptr, nullptr, 0);
    irq->interruptOccurred(nullptr, nullptr, 0);
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(log.counts, std::vector<int>{3});
    irq->enable();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(log.counts, (std::vector<int>{3, 2})) << "interrupts while disabled wait for enable";

    IOFilterInterruptEventSource* filtered =
        IOFilterInterruptEventSource::filterInterruptEventSource(fOwner, InterruptAction, EveryOtherFilter);
    ASSERT_NE(filtered, nullptr);
    fLoop->addEventSource(filtered);
    // Only the counts need clearing. filterCalls is still 0, because the first source has no
    // filter.
    log.counts.clear();
    fLoop->closeGate();
    for (int i = 0; i < 5; ++i)
        filtered->interruptOccurred(nullptr, nullptr, 0);
    fLoop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(log.filterCalls, 5) << "the filter runs at interrupt time, once per interrupt";
    EXPECT_EQ(log.counts, std::vector<int>{2});
    EXPECT_EQ(IOFilterInterruptEventSource::filterInterruptEventSource(fOwner, InterruptAction, nullptr),
              nullptr);

    fLoop->removeEventSource(filtered);
    filtered->release();
    fLoop->removeEventSource(irq);
    irq->release();
    gInterrupts = nullptr;
}

} // namespace

TEST_F(EventSourceTest, WorkQueueShutdownRunsWhatWasQueuedUnderTheGateAndTakesNoMore)
{
    auto* queue = new IOWorkQueue;
    ASSERT_TRUE(queue->init(fOwner));
    ASSERT_EQ(fLoop->addEventSource(queue), kIOReturnSuccess);
    // Keeps the three items in the queue, so that Shutdown() is what runs them.
    queue->disable(); // the loop leaves the items queued

    std::vector<int> ran;
    bool allInGate = true;
    auto shared = std::make_shared<int>(0); // stands for a reference an item holds
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue->Push(
            [&, i, shared]
            {
                ran.push_back(i);
                allInGate = allInGate && fLoop->inGate();
                // Work pushed by work during the drain is refused, not left behind.
                EXPECT_FALSE(queue->Push([&] { ran.push_back(99); }));
            }));
    MachineClock::WaitUntilQuiet();
    EXPECT_TRUE(ran.empty());
    // One reference is the test's own and each of the three queued items holds a copy, which makes
    // 4.
    EXPECT_EQ(shared.use_count(), 4);

    // Drains the queue before it returns, so the results are read directly with no wait for the
    // loop.
    EXPECT_TRUE(queue->Shutdown());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2})) << "every queued item runs once, in order";
    EXPECT_TRUE(allInGate);
    EXPECT_FALSE(fLoop->inGate());
    EXPECT_EQ(shared.use_count(), 1) << "the items and what they held are gone";
    EXPECT_EQ(queue->getWorkLoop(), nullptr);
    EXPECT_EQ(fLoop->removeEventSource(queue), kIOReturnNotFound);
    EXPECT_TRUE(queue->IsShutdown());

    EXPECT_FALSE(queue->Push([&] { ran.push_back(7); }));
    EXPECT_FALSE(queue->Shutdown()) << "a second shutdown does nothing";
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(queue->getRetainCount(), 1);
    queue->release();
}

TEST_F(EventSourceTest, WorkQueueLoopRunsWhatIsLeftWhenDestroyed)
{
    // Declared outside the block because the destructor at its end still runs an item that writes
    // to it.
    int ran = 0;
    {
        IOWorkQueueLoop work;
        ASSERT_TRUE(work.init(fOwner));
        ASSERT_NE(work.getWorkLoop(), nullptr);
        EXPECT_EQ(work.getQueue()->getWorkLoop(), work.getWorkLoop());
        EXPECT_TRUE(work.getQueue()->Push([&] { ++ran; }));
        MachineClock::WaitUntilQuiet();
        EXPECT_EQ(ran, 1) << "work runs on the loop";
        // Leaves the second item queued, so only the destruction of the pair can run it.
        work.getQueue()->disable();
        EXPECT_TRUE(work.getQueue()->Push([&] { ++ran; }));
        MachineClock::WaitUntilQuiet();
        EXPECT_EQ(ran, 1);
    }
    EXPECT_EQ(ran, 2) << "what was still queued ran when the pair went";

    // A queue on no loop still runs its items when shut down.
    auto* queue = new IOWorkQueue;
    ASSERT_TRUE(queue->init(fOwner));
    EXPECT_TRUE(queue->Push([&] { ++ran; }));
    EXPECT_TRUE(queue->Shutdown());
    // With no loop there is no thread to wait for: the item has run by the time Shutdown()
    // returns.
    EXPECT_EQ(ran, 3);
    queue->release();
}
