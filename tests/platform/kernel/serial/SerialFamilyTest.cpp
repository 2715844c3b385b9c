// The serial family's stream: a registered stream publishes its port as a pseudo-terminal; a
// program that opens the tty has the port acquired and active for it, its bytes reach the port
// and the port's bytes reach it; closing the tty releases the port; a port held by someone else
// is not taken; terminating the port ends the bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libkern/OSString.h"
#include "serial/IORS232SerialStreamSync.h"

namespace
{
// A port that echoes what it is sent, with the state the stream drives.
class EchoPort : public IOSerialDriverSync
{
    // One fLock guards the session flags and the byte queue, because the stream can block in
    // dequeueData() on one thread while another sends bytes or ends the session.
    OSDeclareDefaultStructors(EchoPort)

public:
    // Refuses at once whatever the first argument says, so a caller that finds the port taken has
    // to try again. fAcquires counts granted calls only, which lets a test tell a refused attempt
    // from a successful one.
    IOReturn acquirePort(bool, void*) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (fAcquired || fHeldElsewhere)
            return kIOReturnExclusiveAccess;
        fAcquired = true;
        fAcquires++;
        return kIOReturnSuccess;
    }
    IOReturn releasePort(void*) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (!fAcquired)
            return kIOReturnNotOpen;
        // fActive has to fall together with fAcquired: a reader blocked in dequeueData() waits for
        // as long as fActive is set, and the wake below makes it look again and return an error.
        fAcquired = fActive = false;
        fReleases++;
        fWake.notify_all();
        return kIOReturnSuccess;
    }
    IOReturn setState(UInt32, UInt32, void*) override { return kIOReturnSuccess; }
    UInt32 getState(void*) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        return (fAcquired ? PD_S_ACQUIRED : 0) | (fActive ? PD_S_ACTIVE : 0);
    }
    IOReturn watchState(UInt32*, UInt32, void*) override { return kIOReturnUnsupported; }
    UInt32 nextEvent(void*) override { return 0; }
    // Only PD_E_ACTIVE changes anything; other events are accepted and ignored while the port is
    // acquired. Without an acquisition every event is refused, so the port cannot be active and
    // unowned.
    IOReturn executeEvent(UInt32 event, UInt32 data, void*) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (!fAcquired)
            return kIOReturnNotOpen;
        if (event == PD_E_ACTIVE)
        {
            fActive = data != 0;
            // Needed for deactivation: a reader already waiting would otherwise not notice that
            // fActive went false.
            fWake.notify_all();
        }
        return kIOReturnSuccess;
    }
    IOReturn requestEvent(UInt32, UInt32*, void*) override { return kIOReturnBadArgument; }
    // There is no event queue here; the event takes effect before the call returns.
    IOReturn enqueueEvent(UInt32 event, UInt32 data, bool, void* refCon) override
    {
        return executeEvent(event, data, refCon);
    }
    IOReturn dequeueEvent(UInt32*, UInt32*, bool, void*) override { return kIOReturnSuccess; }
    IOReturn enqueueData(UInt8* buffer, UInt32 size, UInt32* count, bool, void*) override
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (!fActive)
            return kIOReturnNotOpen;
        // Each byte comes back one higher, so a test can tell bytes that passed through the port
        // from bytes the tty merely echoed. The cast wraps, so 0xFF would return as 0x00.
        for (UInt32 i = 0; i < size; ++i)
            fPending.push_back(UInt8(buffer[i] + 1));
        *count = size;
        fWake.notify_all();
        return kIOReturnSuccess;
    }
    // Blocks until at least min bytes are pending, then takes as many as fit in size. With min at
    // 0 it does not block and may succeed with a count of 0.
    IOReturn dequeueData(UInt8* buffer, UInt32 size, UInt32* count, UInt32 min, void*) override
    {
        std::unique_lock<std::mutex> lk(fLock);
        *count = 0;
        // The wait gives up fLock, which is what lets enqueueData() add bytes or releasePort() end
        // the session meanwhile. The loop tests both conditions again after each wake, so a
        // spurious wake does no harm.
        while (fActive && fPending.size() < min)
            fWake.wait(lk);
        // Losing the active state takes precedence over pending bytes: they stay in fPending and
        // the count stays 0.
        if (!fActive)
            return kIOReturnIOError;
        while (*count < size && !fPending.empty())
        {
            buffer[(*count)++] = fPending.front();
            fPending.pop_front();
        }
        return kIOReturnSuccess;
    }

    std::mutex fLock;
    std::condition_variable fWake;
    std::deque<UInt8> fPending;
    bool fAcquired = false, fActive = false;
    // Atomic because the tests set and read these directly, without taking fLock, while the stream
    // may be calling the port.
    std::atomic<bool> fHeldElsewhere{false};
    std::atomic<int> fAcquires{0}, fReleases{0};
};
OSDefineMetaClassAndStructors(EchoPort, IOSerialDriverSync)

template <class Ready> bool WaitUntil(Ready ready)
{
    // The steady clock keeps the five second limit independent of changes to the system time. The
    // condition is tested before the deadline, so one that already holds succeeds without
    // sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SerialFamilyTest : public ::testing::Test
{
protected:
    // A failed assertion here skips the test body but TearDown() still runs, which is why both
    // pointers start as null and are tested there.
    void SetUp() override
    {
        fPort = new EchoPort;
        ASSERT_TRUE(fPort->init(nullptr));
        ASSERT_TRUE(fPort->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane));
        fStream = IORS232SerialStreamSync::withProvider(fPort, fPort);
        ASSERT_NE(fStream, nullptr);
        ASSERT_TRUE(fStream->attach(fPort));
        // Set before registerService(), since registration is the step that publishes the tty and
        // its properties.
        fStream->setProperty("IOTTYBaseName", "Test RS-422");
        fStream->registerService();
    }
    void TearDown() override
    {
        if (fStream)
            fStream->release();
        if (fPort)
        {
            // The fixture's own reference keeps the port valid during terminate(). After the test
            // that terminates the port itself, this is a repeated call.
            fPort->terminate();
            fPort->release();
        }
    }
    EchoPort* fPort = nullptr;
    IORS232SerialStreamSync* fStream = nullptr;
};
} // namespace

TEST_F(SerialFamilyTest, TheOpenTTYHoldsThePortAndCarriesBytesBothWays)
{
    const std::string path = fStream->TTYPath();
    ASSERT_FALSE(path.empty());
    auto* callout = OSDynamicCast(OSString, fStream->getProperty("IOCalloutDevice"));
    ASSERT_NE(callout, nullptr);
    EXPECT_EQ(path, callout->getCStringNoCopy());
    // An event that must not happen cannot be waited for, so a fixed pause gives the bridge time
    // to take the port wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(fStream->SessionActive()) << "no program has the tty open";

    // O_NOCTTY keeps the tty from becoming the test process's controlling terminal. O_NONBLOCK
    // makes read() return at once when nothing has arrived, which the polling below depends on.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return fStream->SessionActive(); })) << "the open tty acquires the port";
    EXPECT_EQ(fPort->getState(fPort), PD_S_ACQUIRED | PD_S_ACTIVE);
    const UInt8 out[] = {0x00, 0x10, 0x7F, 0xFE}; // raw bytes, no line discipline in the way
    ASSERT_EQ(write(fd, out, sizeof out), ssize_t(sizeof out));
    std::vector<UInt8> got;
    // The echo may arrive in several pieces, so each poll appends what it got; a read that finds
    // nothing yet returns -1 and is simply tried again.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            UInt8 buffer[16];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            return got.size() >= 4;
        }));
    EXPECT_EQ(got, (std::vector<UInt8>{0x01, 0x11, 0x80, 0xFF}));

    close(fd);
    ASSERT_TRUE(WaitUntil([&] { return !fStream->SessionActive(); })) << "closing the tty releases the port";
    EXPECT_EQ(fPort->fReleases, 1);
    EXPECT_EQ(fPort->getState(fPort), 0u);

    // The path was copied before the first session, so this also shows that the same tty outlives
    // a close.
    const int again = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(WaitUntil([&] { return fStream->SessionActive(); })) << "a second program gets it afresh";
    EXPECT_EQ(fPort->fAcquires, 2);
    close(again);
}

TEST_F(SerialFamilyTest, APortHeldElsewhereIsNotTakenAndTerminatingEndsTheBridge)
{
    // Set before the open, so that every attempt of the stream meets a refusal in acquirePort().
    fPort->fHeldElsewhere = true;
    const int fd = open(fStream->TTYPath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fStream->SessionActive());
    EXPECT_EQ(fPort->fAcquires, 0);
    // The tty stays open and is not opened again, so the stream must retry the port on its own.
    fPort->fHeldElsewhere = false;
    ASSERT_TRUE(WaitUntil([&] { return fStream->SessionActive(); })) << "taken once free";

    fPort->terminate(); // with the tty still open
    // Checked without WaitUntil(): the session has to be over, and the port released, by the time
    // terminate() returns.
    EXPECT_FALSE(fStream->SessionActive());
    EXPECT_STREQ(fStream->TTYPath(), "");
    EXPECT_EQ(fPort->fReleases, 1);
    close(fd);
}
