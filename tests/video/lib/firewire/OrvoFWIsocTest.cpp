// The isochronous layer over a scripted user-space FireWire library: cycle-time arithmetic and
// channel masks, the channel reservation at the resource manager, the device's address space and
// callbacks, the channel's states and the transfer programs' callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ScriptedFireWireLib.h"
#include "UI/Mutex.h"
#include "firewire/OrvoFWIsoc.h"
#include "support/BoundedWait.h"

using namespace orvofw;
using fwlibtest::Device;

namespace
{
// The library that the next Init binds to. SetUp points it at the fixture's own device, and a test
// that needs two separate libraries changes it between two Init calls.
Device* gDevice = nullptr;

// Stands in for the opening of a real unit. The reference added here belongs to the caller, so a
// count of 1 after a teardown or a failed Init means that only the test's own reference is left.
IOReturn MakeScriptedDevice(io_service_t, IOFireWireLibDeviceRef* out)
{
    if (!gDevice)
        return kIOReturnNotFound;
    gDevice->AddRef();
    *out = gDevice;
    return kIOReturnSuccess;
}

// Records each access that gets past the range check, and lets a test decide through keep whether
// a write is stored and through onWrite what happens during the callback.
struct TestDevice : IsocDevice
{
    void ReadAddress(uint16_t node, uint32_t address, uint32_t length) override
    {
        reads.push_back({node, address, length});
    }
    bool WriteAddress(uint16_t node, uint32_t address, const uint8_t* data, uint32_t length) override
    {
        writes.push_back({node, address, length});
        // Runs on the thread that delivers the write, before the library gets its answer, so a
        // hook that blocks keeps the device inside its callback.
        if (onWrite)
            onWrite();
        (void)data;
        // The result decides whether the bytes go into the device's buffer; with false the write
        // is completed but the buffer stays as it was.
        return keep;
    }
    struct Access
    {
        uint16_t node;
        uint32_t address, length;
    };
    std::vector<Access> reads, writes;
    bool keep = true;
    std::function<void()> onWrite;
};

struct TestProgram : NuDCLProgram
{
    uint32_t GetMaxPacketSize() override { return 488; }
    void IsocStateChanged(IsocState state) override
    {
        // The base class has to see the state too: it is what opens and closes the gate for DCL
        // callbacks. Without this call, a fired DCL would not reach DoDCLCallback even after
        // kIsocRunning.
        NuDCLProgram::IsocStateChanged(state);
        states.push_back(state);
    }
    void DoDCLCallback(void* refcon) override
    {
        // The callback relies on its caller to hold the process-wide mutex and does not take it
        // itself.
        EXPECT_TRUE(Zorbine::GlobalMutex::IsLockedByCurrentThread());
        callbacks.push_back(refcon);
    }
    std::vector<uint32_t> states;
    std::vector<void*> callbacks;
};

class OrvoFWIsocTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gDevice = &fLib;
        // Must come before any Init, which gets its device interface through this maker and throws
        // when there is none.
        IOFireWireLibSetDeviceMaker(MakeScriptedDevice);
    }
    void TearDown() override
    {
        IOFireWireLibSetDeviceMaker(nullptr);
        gDevice = nullptr;
    }
    Device fLib;
};
} // namespace

TEST(OrvoFWCycleTime, FieldsBorrowAndCarrySeparately)
{
    struct Case
    {
        const char* name;
        bool add;
        uint32_t a, b, want;
    };
    // A cycle time has three fields with their own limits: seconds 0 to 7, cycles 0 to 7999 and
    // offsets 0 to 3071. 0x4000 is four cycles, since cycles start at bit 12: 3 - 4 borrows a
    // second and gives cycle 7999, second 0 wraps to 7, and offset 100 stays. In the last case
    // 2000 + 1072 = 3072 carries into cycle 8000, which carries into second 2.
    const Case cases[] = {
        {"sub borrows through every field", false, MakeCycleTime(0, 0, 0), MakeCycleTime(0, 0, 1),
         MakeCycleTime(7, 7999, 3071)},
        {"add carries through every field", true, MakeCycleTime(7, 7999, 3071), MakeCycleTime(0, 0, 1),
         MakeCycleTime(0, 0, 0)},
        {"vertical sync four cycles back", false, MakeCycleTime(0, 3, 100), 0x4000,
         MakeCycleTime(7, 7999, 100)},
        {"sub without borrow", false, MakeCycleTime(5, 4000, 3000), MakeCycleTime(2, 1000, 1000),
         MakeCycleTime(3, 3000, 2000)},
        {"add offsets into a cycle", true, MakeCycleTime(1, 7999, 2000), MakeCycleTime(0, 0, 1072),
         MakeCycleTime(2, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.add ? AddTimestamp(c.a, c.b) : SubTimestamp(c.a, c.b), c.want);
    }
    // The vertical-sync boundary without its seconds: cycle 7999, offset 100.
    EXPECT_EQ(SubTimestamp(MakeCycleTime(0, 3, 100) & 0x1FFFFFF, 0x4000) & 0x1FFFFFF, (7999u << 12) | 100u);
}

// Channel n is bit 63 - n of the 64-bit mask. The 32-bit form takes the half asked for, true for
// channels 0 to 31, and is zero when the channel lies in the other half: channel 40 is bit 63 - 40
// = 23 of the low half, channel 9 is bit 31 - 9 = 22 of the high half.
TEST(OrvoFWChannelNumber, MasksPutChannelZeroFirst)
{
    EXPECT_EQ(ChannelNumber(0).GetBitmask64(), 0x8000000000000000ull);
    EXPECT_EQ(ChannelNumber(63).GetBitmask64(), 1ull);
    EXPECT_EQ(ChannelNumber(40).GetBitmask32(true), 0u);
    EXPECT_EQ(ChannelNumber(40).GetBitmask32(false), 1u << 23);
    EXPECT_EQ(ChannelNumber(9).GetBitmask32(true), 1u << 22);
}

TEST_F(OrvoFWIsocTest, ReservationTakesTheHighestFreeChannelOfTheFirstRegisterWithOne)
{
    struct Case
    {
        const char* name;
        uint32_t hi, lo;
        bool allocated;
        uint32_t channel;
    };
    // A set bit means a free channel. Bits 26 and 22 of the high register are channels 5 and 9,
    // and 9 wins although the low register is entirely free. With the high register empty, bits 31
    // and 8 of the low one are channels 32 and 55, and 55 wins.
    const Case cases[] = {
        {"channels 5 and 9 free", (1u << 26) | (1u << 22), 0xFFFFFFFF, true, 9},
        {"high register full", 0, (1u << 31) | (1u << 8), true, 55},
        {"both full", 0, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fLib.hi = c.hi;
        fLib.lo = c.lo;
        fLib.locks = 0;
        {
            // Lives only in this inner block, because its destructor gives the channel back and
            // the checks after the block look at the restored registers.
            IsocDevice::WithAllocatedIsocChannel reservation(&fLib);
            ASSERT_EQ(reservation.IsAllocated(), c.allocated);
            if (c.allocated)
            {
                EXPECT_EQ(reservation.GetChannelNum(), c.channel);
                const uint32_t bit = ChannelNumber(c.channel).GetBitmask32(c.channel < 32);
                EXPECT_EQ(
                    fLib.Register(c.channel < 32 ? kCSRChannelsAvailable31_0 : kCSRChannelsAvailable63_32) &
                        bit,
                    0u);
            }
        }
        // Given back as it was; nothing written when nothing was reserved.
        EXPECT_EQ(fLib.hi, c.hi);
        EXPECT_EQ(fLib.lo, c.lo);
        // One lock takes the channel and one returns it; with both registers empty no lock is
        // tried.
        EXPECT_EQ(fLib.locks, c.allocated ? 2u : 0u);
    }
}

TEST_F(OrvoFWIsocTest, LostCompareSwapStartsAgainAndBusResetEndsUnallocated)
{
    fLib.hi = (1u << 26) | (1u << 22);
    // The hook changes the register between the reservation's read and its compare-swap. The first
    // swap still expects bits 26 and 22 and fails; the second attempt reads bit 26 alone and takes
    // channel 5, which makes two locks and leaves the register at zero.
    fLib.beforeLock = [&] { fLib.hi &= ~(1u << 22); }; // another node takes channel 9 first
    {
        IsocDevice::WithAllocatedIsocChannel reservation(&fLib);
        ASSERT_TRUE(reservation.IsAllocated());
        EXPECT_EQ(reservation.GetChannelNum(), 5u);
        EXPECT_EQ(fLib.hi, 0u);
        EXPECT_EQ(fLib.locks, 2u);
    }
    // Only channel 5 comes back. Bit 22 stays clear because channel 9 now belongs to the other
    // node, so the release must not write back the register value first read.
    EXPECT_EQ(fLib.hi, 1u << 26);

    fLib.hi = 1u << 26;
    fLib.locks = 0;
    // The new generation makes the pending lock fail for another reason than a changed value. Here
    // the reservation gives up instead of trying again, hence the single lock.
    fLib.beforeLock = [&] { ++fLib.generation; }; // a bus reset under way
    {
        IsocDevice::WithAllocatedIsocChannel reservation(&fLib);
        EXPECT_FALSE(reservation.IsAllocated());
    }
    EXPECT_EQ(fLib.locks, 1u) << "nothing given back after a reservation that failed";
}

TEST_F(OrvoFWIsocTest, InitOpensTheUnitAndExposesTheBuffer)
{
    TestDevice device;
    device.Init(0, 64);
    EXPECT_TRUE(device.IsOpened());
    EXPECT_EQ(fLib.refcon, &device);
    EXPECT_EQ(fLib.space.size, 64u);
    EXPECT_EQ(fLib.queueBytes, 8192u);
    // The address space is backed by the device's own buffer, so both show the same bytes.
    EXPECT_EQ(fLib.space.backing, device.GetBuffer());
    EXPECT_TRUE(fLib.space.notifying && fLib.notifying);
    EXPECT_TRUE(fLib.log.Has("AddIsochCallbackDispatcher"));
    EXPECT_EQ(device.GetDriverAddress().nodeID, 0xFFC0);
    EXPECT_EQ(device.GetDriverAddress().addressHi, 0x0001);
    EXPECT_EQ(device.GetDriverAddress().addressLo, 0x1000u);
    EXPECT_EQ(device.GetSpeed(), 2u);

    // A bus reset gives the computer a new node id.
    fLib.localNode = 0xFFC3;
    // Both notifications carry a command id that the device has to complete, whatever else it does
    // with them. The new node id is set beforehand so that the device finds it when it asks again.
    fLib.resetBegan(&fLib, 11);
    fLib.resetDone(&fLib, 12);
    EXPECT_EQ(device.GetDriverAddress().nodeID, 0xFFC3);
    EXPECT_EQ(fLib.completed, (std::vector<FWClientCommandID>{11, 12}));

    device.Teardown();
    EXPECT_FALSE(device.IsOpened());
    EXPECT_EQ(fLib.refs, 1) << "the device interface is given back";
    EXPECT_EQ(fLib.space.refs, 0) << "the address space is given back";
    EXPECT_TRUE(fLib.log.Has("Close"));
    EXPECT_TRUE(fLib.log.Has("RemoveIsochCallbackDispatcher"));
    device.Teardown(); // twice is harmless
}

// The two failures differ in the type thrown: a library error is thrown as a long holding the
// IOReturn, a missing address space as the int -50. A handler for one type does not catch the
// other, so callers need both.
TEST_F(OrvoFWIsocTest, FailedInitThrowsAndLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        IOReturn open;
        bool space;
        bool isLong;
    };
    const Case cases[] = {
        {"open refused", kIOReturnExclusiveAccess, true, true},
        {"no address space", kIOReturnSuccess, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fLib.openResult = c.open;
        fLib.makeSpace = c.space;
        fLib.log.calls.clear();
        TestDevice device;
        bool threwLong = false, threwInt = false;
        try
        {
            device.Init(0, 64);
        }
        catch (long e)
        {
            threwLong = e == c.open;
        }
        catch (int e)
        {
            threwInt = e == -50;
        }
        EXPECT_EQ(threwLong, c.isLong);
        EXPECT_EQ(threwInt, !c.isLong);
        EXPECT_FALSE(device.IsOpened());
        // In the second case the unit was already open when Init failed, so this also covers the
        // undoing of the steps that had succeeded.
        EXPECT_EQ(fLib.refs, 1) << "the device interface is given back";
        EXPECT_EQ(device.GetBuffer(), nullptr);
    }
}

TEST_F(OrvoFWIsocTest, NoLibraryMeansInitFails)
{
    IOFireWireLibSetDeviceMaker(nullptr);
    TestDevice device;
    EXPECT_THROW(device.Init(0, 64), long);
    EXPECT_FALSE(device.IsOpened());
}

TEST_F(OrvoFWIsocTest, WritesReachTheDeviceOnlyInsideTheBuffer)
{
    TestDevice device;
    device.Init(0, 64);
    struct Case
    {
        const char* name;
        uint32_t address, length;
        bool reaches;
    };
    // The space covers 0x1000 to 0x103F. A write of 4 at 0x103E would end at 0x1042 and is refused
    // whole, not shortened. In the wrapping case 0x1008 + 0xFFFFFFF9 is 0x1001 in 32 bits, which
    // looks like an end inside the buffer, so a check of the sum alone would let it through. An
    // empty write is refused as well.
    const Case cases[] = {
        {"four bytes at offset 0", 0x1000, 4, true},
        {"the last quadlet", 0x1000 + 60, 4, true},
        {"ends past the buffer", 0x1000 + 62, 4, false},
        {"starts before the space", 0x0FFF, 2, false},
        {"length wraps the sum", 0x1000 + 8, 0xFFFFFFF9u, false},
        {"nothing written", 0x1000 + 4, 0, false},
        {"longer than the buffer", 0x1000, 65, false},
    };
    FWClientCommandID id = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        device.writes.clear();
        EXPECT_EQ(device.IsValidDriverAddressRange(c.address, c.length), c.reaches);
        // For a claimed length above 64 only four bytes exist behind the pointer, so the device
        // must refuse by the claimed length before it touches the data.
        const uint32_t carried = c.length <= 64 ? c.length : 4; // what the packet really holds
        std::vector<uint8_t> bytes(carried, 0xA5);
        fLib.space.write(&fLib.space, ++id, c.length, bytes.data(), 0xFFC2, 0x0001, c.address, &device);
        EXPECT_EQ(device.writes.size(), c.reaches ? 1u : 0u);
        ASSERT_FALSE(fLib.space.completed.empty());
        // A refused write must be completed too, under its own id.
        EXPECT_EQ(fLib.space.completed.back(), id) << "every write is completed";
    }
    EXPECT_EQ(device.GetBuffer()[0], 0xA5);
    // The last byte of the space, reached by the write of 4 at offset 60.
    EXPECT_EQ(device.GetBuffer()[63], 0xA5);

    // A write the device declines is not stored; reads reach ReadAddress.
    device.keep = false;
    // Offset 8 is untouched by the accepted writes above, which covered offsets 0 to 3 and 60 to
    // 63, so a zero there shows that these bytes were dropped.
    fLib.space.Write(0x1000 + 8, {1, 2, 3, 4}, 4, 300);
    EXPECT_EQ(device.GetBuffer()[8], 0);
    fLib.space.Read(0x1000 + 16, 4, 301);
    ASSERT_EQ(device.reads.size(), 1u);
    EXPECT_EQ(device.reads[0].address, 0x1000u + 16);
    device.Teardown();
}

TEST_F(OrvoFWIsocTest, OneDevicesCallbackDoesNotHoldUpAnothersTeardown)
{
    Device otherLib;
    TestDevice busy, idle;
    busy.Init(0, 64);
    // The idle device gets a library of its own, so the two devices share nothing but what is
    // process-wide.
    gDevice = &otherLib;
    idle.Init(0, 64);

    std::atomic<bool> inside{false}, release{false};
    busy.onWrite = [&]
    {
        inside = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread callback([&] { fLib.space.Write(0x1000, {0, 0, 0, 1}, 4, 1); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    while (!inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // FAIL returns from the test, and destroying a thread that is still joinable ends the process,
    // so the callback is released and joined first.
    if (!inside)
    {
        release = true;
        callback.join();
        FAIL() << "waited in vain for the busy device's write callback";
    }

    // The write callback holds the process-wide mutex, which teardown does not take.
    auto teardown = std::async(std::launch::async, [&] { idle.Teardown(); });
    // The result is taken while the callback is still blocked; after the release even a teardown
    // that had waited for it would finish. The check itself comes after both threads have ended,
    // so a failure leaves none of them hanging.
    const bool done =
        teardown.wait_for(std::chrono::milliseconds(testsupport::kGuardMs)) == std::future_status::ready;
    release = true;
    callback.join();
    teardown.wait();
    EXPECT_TRUE(done) << "the idle device's teardown waited for another device's callback";
    busy.Teardown();
}

TEST_F(OrvoFWIsocTest, ChannelStatesReachTheProgram)
{
    TestDevice device;
    device.Init(0, 64);
    TestProgram program;
    program.Init(&device);
    RemoteIsocPort remote;
    remote.Init(&device, true);
    LocalIsocPort local;
    local.Init(&device, false, &program);
    // The port must run the very program that the pool built, not one of its own.
    EXPECT_EQ(fLib.local.program, program.GetPool()->GetProgram());
    EXPECT_EQ(fLib.local.startEvent, 2u);
    EXPECT_EQ(fLib.local.startState, 1u);
    EXPECT_EQ(fLib.local.startMask, 0xFu);
    EXPECT_EQ(fLib.local.options, 4u);
    {
        IsocChannel channel;
        channel.Init(&device, &program);
        EXPECT_TRUE(fLib.channel.doIRM);
        EXPECT_EQ(fLib.channel.packetSize, 488u);
        EXPECT_EQ(fLib.channel.speed, 2u);

        // Without ports this reports success but allocates no channel and leaves the state alone,
        // so a true result does not by itself mean that the channel is prepared.
        EXPECT_TRUE(channel.Prepare()) << "nothing to prepare before the ports";
        EXPECT_FALSE(fLib.log.Has("AllocateChannel"));
        channel.SetPortsLocalTalker(&remote, &local);
        EXPECT_EQ(channel.GetState(), kIsocPortsSet);
        EXPECT_EQ(fLib.channel.talker, static_cast<IOFireWireLibIsochPortRef>(&fLib.local));
        EXPECT_EQ(fLib.channel.listener, static_cast<IOFireWireLibIsochPortRef>(&fLib.remote));
        EXPECT_NE(fLib.local.finalize, nullptr);

        // A refused allocation leaves the state at kIsocPortsSet, from which the same call can be
        // tried again.
        fLib.channel.allocateResult = kIOReturnNoBandwidth;
        EXPECT_FALSE(channel.Prepare());
        EXPECT_EQ(channel.GetState(), kIsocPortsSet);
        fLib.channel.allocateResult = kIOReturnSuccess;
        EXPECT_TRUE(channel.Prepare());
        EXPECT_TRUE(channel.Prepare());
        // One call is the refused attempt and one the successful one; the third Prepare finds the
        // channel prepared and returns true at once.
        EXPECT_EQ(fLib.log.Count("AllocateChannel"), 2u) << "the second prepare calls nothing";

        channel.Stop(); // not running: nothing
        EXPECT_FALSE(fLib.log.Has("Stop"));
        channel.Start();
        EXPECT_EQ(channel.GetState(), kIsocRunning);
        EXPECT_TRUE(program.IsRunning());

        // The port's program ends on the library's thread and says so through the finalize callback.
        std::thread finalizer;
        fLib.channel.onStop = [&] { finalizer = std::thread([&] { fLib.local.finalize(nullptr); }); };
        {
            // Stop is called with the process-wide mutex held while the finalize callback arrives
            // on another thread. If the two waited for each other, the test would hang here.
            Zorbine::GlobalMutexLocker locker("test");
            channel.Stop();
        }
        // The thread must be joined before it is destroyed, and the states are read only once the
        // callback has returned.
        finalizer.join();
        EXPECT_EQ(channel.GetState(), kIsocPrepared);
        EXPECT_FALSE(program.IsRunning());
        channel.Unprepare();
        EXPECT_EQ(channel.GetState(), kIsocPortsSet);
    }
    // Ports set, prepared, running, a state passed through while stopping, then prepared and ports
    // set again. The failed Prepare and the repeated one add no entry.
    EXPECT_EQ(program.states, (std::vector<uint32_t>{1, 2, 3, 4, 2, 1}));
    EXPECT_EQ(fLib.channel.refs, 0) << "the channel interface is given back";
    device.Teardown();
}

TEST_F(OrvoFWIsocTest, RemotePortAnswersItsChannelOnceSet)
{
    TestDevice device;
    device.Init(0, 64);
    RemoteIsocPort remote;
    remote.Init(&device, true);
    EXPECT_TRUE(fLib.remote.talking);
    // An arbitrary start value, so that the check below shows the port wrote the speed itself.
    IOFWSpeedCode speed = 9;
    uint64_t mask = 0;
    EXPECT_EQ(fLib.remote.supported(&fLib.remote, &speed, &mask), kIOReturnSuccess);
    EXPECT_EQ(speed, 2u);
    // Until a channel is allocated the port accepts all 64 channels at the device's speed.
    EXPECT_EQ(mask, ~0ull);
    ChannelNumber channel;
    EXPECT_FALSE(remote.GetChannel(channel));

    EXPECT_EQ(fLib.remote.allocate(&fLib.remote, 1, 5), kIOReturnSuccess);
    EXPECT_TRUE(remote.GetChannel(channel));
    EXPECT_EQ(channel.channel, 5u);
    // Once allocated, the port offers only what it was given: speed 1 in place of the device's 2,
    // and channel 5 alone, which is bit 63 - 5 = 58.
    EXPECT_EQ(fLib.remote.supported(&fLib.remote, &speed, &mask), kIOReturnSuccess);
    EXPECT_EQ(speed, 1u);
    EXPECT_EQ(mask, ChannelNumber(5).GetBitmask64());
    device.Teardown();
}

TEST_F(OrvoFWIsocTest, DCLCallbacksRunOnlyWhileTheChannelRuns)
{
    TestDevice device;
    device.Init(0, 64);
    LocalIsocPort local;
    int marker = 0;
    {
        TestProgram program;
        program.Init(&device);
        NuDCLRef dcl = program.AllocateSendPacket(0, nullptr);
        NuDCLRef skip = program.AllocateSkipCycle();
        program.SetupDCLCallbacks(dcl, &marker);
        EXPECT_EQ(dcl->flags, 6u);
        // Only the DCL passed to SetupDCLCallbacks is hooked; others from the same program stay
        // silent.
        EXPECT_EQ(skip->callback, nullptr);

        fLib.pool.Fire(dcl);
        EXPECT_TRUE(program.callbacks.empty()) << "dropped before the channel runs";
        program.IsocStateChanged(kIsocRunning);
        fLib.pool.Fire(dcl);
        // DoDCLCallback receives the pointer given to SetupDCLCallbacks. There is one entry, so
        // the earlier dropped callback was not kept for later delivery.
        EXPECT_EQ(program.callbacks, (std::vector<void*>{&marker}));
        // Leaving the running state closes the gate again, although the DCL is still hooked.
        program.IsocStateChanged(kIsocPrepared);
        fLib.pool.Fire(dcl);
        EXPECT_EQ(program.callbacks.size(), 1u);

        local.Init(&device, true, &program);
        NuDCLRef list[2] = {dcl, skip};
        // Both changed DCLs go to the port in one notification, and UpdateDCL sends a second one
        // of another type.
        EXPECT_EQ(local.CommitChangedJumps(list, 2), kIOReturnSuccess);
        EXPECT_EQ(local.UpdateDCL(dcl), kIOReturnSuccess);
        ASSERT_EQ(fLib.local.notified.size(), 2u);
        EXPECT_EQ(fLib.local.notified[0].type, 4u);
        EXPECT_EQ(fLib.local.notified[0].dcls.size(), 2u);
        EXPECT_EQ(fLib.local.notified[1].type, 5u);
    }
    // The program's end unhooks its DCLs and gives the pool back.
    EXPECT_EQ(fLib.pool.dcls.front().callback, nullptr);
    // The front record is the send packet hooked above. The scripted pool keeps its records after
    // the program has gone, so a leftover refcon would still show here.
    EXPECT_EQ(fLib.pool.dcls.front().refcon, nullptr);
    EXPECT_EQ(fLib.pool.refs, 0);
    device.Teardown();
}
