/*
 * Has a second process post distributed notifications over a private session bus and checks what
 * observers in this process hear. The fixture brings up the bus and then asks for the center; a
 * test registers Observer objects, RunPeer runs the posting program to its end, and RunUntil turns
 * the run loop so that the callbacks can fire. Each callback appends a flattened copy of the
 * notification to its observer, and the test compares that with what was posted. Observers are
 * registered by their own address, so the tests finish by removing them before they go out of
 * scope. The last test runs without the fixture, to see the center with no bus at all.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "CFTestUtil.h"
#include "support/BoundedWait.h"
#include "support/PrivateSessionBus.h"
#include "support/ScratchDir.h"
#include "support/TestPaths.h"

namespace
{

using testsupport::kGuardMs;

// One delivery, flattened to plain strings so that it outlives the callback's arguments and
// compares easily with literals.
struct Heard
{
    std::string name;
    std::string object; // "<null>" when none
    std::string keys;   // "MsgKey=1,MsgValue=2" from the integer entries, sorted by key
    // Taken inside the callback, so it tells which thread's run loop made the delivery.
    std::thread::id thread;
};

std::string IntEntries(CFDictionaryRef info)
{
    if (!info)
        return "<none>";
    std::vector<std::pair<std::string, long>> entries;
    CFIndex n = CFDictionaryGetCount(info);
    // Both arrays are filled in parallel, so index i names one pair. The pointers are borrowed
    // from the dictionary and are not released here.
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(info, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i)
    {
        long v = 0;
        if (CFGetTypeID(values[i]) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberLongType, &v))
            entries.emplace_back(Utf8(static_cast<CFStringRef>(keys[i])), v);
    }
    // A dictionary hands out its entries in no promised order; sorting makes the result stable.
    // MsgValue=-7 and MsgKey=1 come out as "MsgKey=1,MsgValue=-7" whichever was met first.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (auto& [k, v] : entries)
        out += (out.empty() ? "" : ",") + k + "=" + std::to_string(v);
    return out;
}

// Collects what one registration hears. Its address is the observer pointer given to the center,
// so it must neither move nor die while registered, and a copy would release lastInfo a second
// time.
struct Observer
{
    std::vector<Heard> heard;
    // An owned reference to the user info of the latest delivery, or null if that one carried
    // none. It lets a test look at values that IntEntries skips.
    CFDictionaryRef lastInfo = nullptr;
    ~Observer()
    {
        if (lastInfo)
            CFRelease(lastInfo);
    }
    static void CallBack(CFNotificationCenterRef, void* self, CFNotificationName name, const void* object,
                         CFDictionaryRef info)
    {
        auto* o = static_cast<Observer*>(self);
        // The object is read as a string, which holds only because these tests post string
        // objects.
        o->heard.push_back({Utf8(name), object ? Utf8(static_cast<CFStringRef>(object)) : "<null>",
                            IntEntries(info), std::this_thread::get_id()});
        // Each delivery replaces the previous dictionary, so at most one reference is held at a
        // time.
        if (o->lastInfo)
            CFRelease(o->lastInfo);
        o->lastInfo = info ? static_cast<CFDictionaryRef>(CFRetain(info)) : nullptr;
    }
};

// Runs the calling thread's run loop until ready() holds; fails naming what it waited for.
template <class Ready> void RunUntil(Ready ready, const std::string& what)
{
    // The guard is in milliseconds and CFAbsoluteTime in seconds, hence the division.
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kGuardMs / 1000.0;
    while (!ready())
    {
        // A failed assertion here leaves only this function and not the test, so callers check the
        // size themselves before they index a list that may be short.
        ASSERT_LT(CFAbsoluteTimeGetCurrent(), deadline) << "waited in vain for " << what;
        // Returns after one handled source or 50 ms, so ready() is asked again soon after each
        // delivery.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
}

// Runs the other program with these steps and expects it to succeed.
void RunPeer(std::vector<std::string> steps)
{
    std::string peer = testsupport::BuildPath(NOTIFY_PEER_PATH);
    // The pointers lead into peer and steps, which is why steps is taken by value: the strings
    // must be writable and must live until the fork. execv needs the closing null.
    std::vector<char*> argv{peer.data()};
    for (std::string& s : steps)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0)
    {
        // execv returns only on failure. _exit then skips the exit handlers and buffered output
        // inherited from the parent, and 127 makes the expectation below fail.
        execv(peer.c_str(), argv.data());
        _exit(127);
    }
    EXPECT_EQ(testsupport::ExitCodeWithin(pid, kGuardMs, "the notifying program"), 0);
}

class DistributedCenter : public testing::Test
{
protected:
    void SetUp() override
    {
        chmod(fDir.Path().c_str(), 0755); // reachable by a program of another user
        // The bus has to stand before the center is used, because a center that finds no bus sends
        // and receives nothing.
        fBus = std::make_unique<testsupport::PrivateSessionBus>(fDir.Path(), true);
        fCenter = CFNotificationCenterGetDistributedCenter();
    }
    void TearDown() override { fBus.reset(); }
    // Adds the observer for notifications of this name and object.
    void Observe(Observer& o, CFStringRef name, CFStringRef object = nullptr)
    {
        CFNotificationCenterAddObserver(fCenter, &o, Observer::CallBack, name, object,
                                        CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    // Declared before fBus, so the directory is destroyed after the bus that was given it.
    testsupport::ScratchDir fDir{"orvo-notify"};
    std::unique_ptr<testsupport::PrivateSessionBus> fBus;
    CFNotificationCenterRef fCenter = nullptr;
};

// What another program posts reaches the observers whose name and object match, in order, on the
// run loop of the thread that added them, with the user info it was posted with.
TEST_F(DistributedCenter, AnotherProgramsPostsReachMatchingObserversOnTheirRunLoops)
{
    CFHolder<CFStringRef> alpha(MakeString("com.orvo.test.alpha")), beta(MakeString("com.orvo.test.beta"));
    Observer byName, byNameAndObject, everything;
    // A null name or object matches anything. The first post therefore reaches all three
    // observers, the second byName and everything, and the third everything and the worker's
    // observer.
    Observe(byName, alpha);
    Observe(byNameAndObject, alpha, alpha);
    Observe(everything, nullptr);
    // Another thread's observer hears on that thread's run loop.
    Observer onWorker;
    std::atomic<bool> workerReady{false}, workerDone{false};
    std::thread worker(
        [&]
        {
            Observe(onWorker, beta);
            workerReady = true;
            RunUntil([&] { return onWorker.heard.size() == 1; }, "the worker's notification");
            // Done on the worker itself, before the thread and its run loop end.
            CFNotificationCenterRemoveEveryObserver(fCenter, &onWorker);
            workerDone = true;
        });
    // The peer must not post until the worker has registered, or the beta notification could pass
    // before anyone there listens.
    testsupport::SpinUntil([&] { return workerReady.load(); }, kGuardMs, "the worker's observer");

    // The fields of a post are name, object and integer entries. The empty object field of the
    // third arrives as a null object.
    RunPeer({"post=com.orvo.test.alpha,com.orvo.test.alpha,MsgKey=1,MsgValue=-7",
             "post=com.orvo.test.alpha,other", "post=com.orvo.test.beta,,MsgKey=2147483647"});
    RunUntil([&] { return everything.heard.size() == 3; }, "three notifications");
    // The worker fills onWorker.heard without a lock, so the join must come before the checks that
    // read it.
    testsupport::JoinWithin(worker, kGuardMs, "the worker thread");

    const std::thread::id me = std::this_thread::get_id();
    ASSERT_EQ(everything.heard.size(), 3u);
    EXPECT_EQ(everything.heard[0].name, "com.orvo.test.alpha");
    EXPECT_EQ(everything.heard[0].object, "com.orvo.test.alpha");
    EXPECT_EQ(everything.heard[0].keys, "MsgKey=1,MsgValue=-7");
    EXPECT_EQ(everything.heard[1].object, "other");
    EXPECT_EQ(everything.heard[1].keys, "<none>");
    EXPECT_EQ(everything.heard[2].name, "com.orvo.test.beta");
    EXPECT_EQ(everything.heard[2].object, "<null>");
    EXPECT_EQ(everything.heard[2].keys, "MsgKey=2147483647");
    ASSERT_EQ(byName.heard.size(), 2u);
    EXPECT_EQ(byName.heard[1].object, "other");
    ASSERT_EQ(byNameAndObject.heard.size(), 1u);
    EXPECT_EQ(byNameAndObject.heard[0].keys, "MsgKey=1,MsgValue=-7");
    for (const Observer* o : {&byName, &byNameAndObject, &everything})
        for (const Heard& h : o->heard)
            EXPECT_EQ(h.thread, me);
    ASSERT_EQ(onWorker.heard.size(), 1u);
    EXPECT_NE(onWorker.heard[0].thread, me);
    EXPECT_EQ(onWorker.heard[0].keys, "MsgKey=2147483647");
    CFNotificationCenterRemoveEveryObserver(fCenter, &byName);
    CFNotificationCenterRemoveEveryObserver(fCenter, &byNameAndObject);
    CFNotificationCenterRemoveEveryObserver(fCenter, &everything);
}

// Every kind of property-list value crosses as it was posted; a post of this program reaches its own
// observers too.
TEST_F(DistributedCenter, UserInfoCrossesWhole)
{
    CFHolder<CFStringRef> name(MakeString("com.orvo.test.nested"));
    Observer o;
    Observe(o, name, name);
    RunPeer({"nested=com.orvo.test.nested"});
    RunUntil([&] { return o.heard.size() == 1; }, "the nested notification");
    ASSERT_NE(o.lastInfo, nullptr);
    // The list and its elements belong to o.lastInfo, so they may be used only until the next
    // delivery replaces that dictionary.
    auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(o.lastInfo, CFSTR("List")));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(CFArrayGetCount(list), 4);
    EXPECT_EQ(Utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, 0))), "Zel4 \xc3\xa9t\xc3\xa9");
    // The boolean constants are single objects, so comparing pointers is enough.
    EXPECT_EQ(CFArrayGetValueAtIndex(list, 1), kCFBooleanTrue);
    auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(list, 2));
    ASSERT_EQ(CFDataGetLength(data), 4);
    EXPECT_EQ(CFDataGetBytePtr(data)[3], 0xff);
    double real = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(list, 3)), kCFNumberDoubleType, &real);
    EXPECT_EQ(real, -2.5);
    // The List entry is an array, so IntEntries passes over it and only the number remains.
    EXPECT_EQ(o.heard[0].keys, "MsgKey=-12345");

    CFHolder<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    SInt32 v = 42;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
    CFDictionarySetValue(info, CFSTR("MsgValue"), n);
    // The observer was registered for both name and object, so the post has to carry both.
    CFNotificationCenterPostNotification(fCenter, name, name, info, true);
    RunUntil([&] { return o.heard.size() == 2; }, "this program's own notification");
    EXPECT_EQ(o.heard[1].keys, "MsgValue=42");
    CFNotificationCenterRemoveEveryObserver(fCenter, &o);
}

// A removed observer hears nothing more (a later notification to another observer shows the post
// went round); bad user info from the bus is dropped without harm.
TEST_F(DistributedCenter, RemovedObserversAndBadUserInfoHearNothing)
{
    CFHolder<CFStringRef> gone(MakeString("com.orvo.test.gone")), marker(MakeString("com.orvo.test.marker"));
    Observer removed, kept, bad;
    CFHolder<CFStringRef> badName(MakeString("com.orvo.test.bad"));
    Observe(removed, gone);
    Observe(kept, marker);
    Observe(bad, badName);
    // Names the same pair the observer was registered with, a null object included.
    CFNotificationCenterRemoveObserver(fCenter, &removed, gone, nullptr);
    // The marker goes last. Posts arrive in order, so once it is heard the earlier three have been
    // dealt with, and the empty lists below are not just early.
    RunPeer({"post=com.orvo.test.gone,,MsgKey=1", "raw=com.orvo.test.bad,not a property list",
             "raw=com.orvo.test.bad,bplist00", "post=com.orvo.test.marker,,MsgKey=2"});
    RunUntil([&] { return kept.heard.size() == 1; }, "the marker notification");
    EXPECT_TRUE(removed.heard.empty());
    EXPECT_TRUE(bad.heard.empty());
    CFNotificationCenterRemoveEveryObserver(fCenter, &kept);
    CFNotificationCenterRemoveEveryObserver(fCenter, &bad);
}

// A program of another user on the same bus is refused: its notifications never reach an observer.
TEST_F(DistributedCenter, OtherUsersAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to start a program as another user";
    CFHolder<CFStringRef> name(MakeString("com.orvo.test.user"));
    Observer o;
    Observe(o, name);
    testing::internal::CaptureStderr();
    // The foreign program runs to its end before the second one starts, so hearing only MsgKey=2
    // means the first post was refused and not merely late.
    RunPeer({"user=65534", "post=com.orvo.test.user,,MsgKey=1"});
    RunPeer({"post=com.orvo.test.user,,MsgKey=2"});
    RunUntil([&] { return !o.heard.empty(); }, "the same user's notification");
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(o.heard.size(), 1u);
    EXPECT_EQ(o.heard[0].keys, "MsgKey=2");
    EXPECT_NE(said.find("refusing the notifications of"), std::string::npos) << said;
    EXPECT_NE(said.find("runs as user 65534"), std::string::npos) << said;
    CFNotificationCenterRemoveEveryObserver(fCenter, &o);
}

// Without a reachable bus the center says why once, and posting and observing do nothing.
TEST(DistributedCenterWithoutBus, SaysWhyAndDeliversNothing)
{
    // Both places where the center looks for a bus are emptied: the variable, and the bus socket
    // in the runtime directory, which now points to a fresh scratch directory.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    testsupport::ScratchDir runtime("orvo-nobus");
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    // Capturing starts before the center is fetched and covers observing and posting too, so
    // comparing the whole text also shows that the reason is given once.
    testing::internal::CaptureStderr();
    CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
    ASSERT_NE(center, nullptr);
    CFHolder<CFStringRef> name(MakeString("com.orvo.test.nobus"));
    Observer o;
    CFNotificationCenterAddObserver(center, &o, Observer::CallBack, name, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFNotificationCenterPostNotification(center, name, name, nullptr, true);
    // A zero timeout makes a single pass without waiting, enough to run anything already due.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(o.heard.empty());
    EXPECT_EQ(said, "distributed notifications: DBUS_SESSION_BUS_ADDRESS is not set and there is no "
                    "$XDG_RUNTIME_DIR/bus; "
                    "nothing is sent or received\n");
    CFNotificationCenterRemoveEveryObserver(center, &o);
}

} // namespace
