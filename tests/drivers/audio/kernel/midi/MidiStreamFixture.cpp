/*
 * Sets up and takes down a simulated bus, interface and device on a virtual clock, and gives the
 * tests their view of the output buffers. SetUp makes only the clock and the bus; a test then
 * calls StartDevice and, for streaming, OpenClient. The stream observer records the model of each
 * started stream under fModelLock, which Model takes too. TearDown undoes whatever was reached, in
 * reverse: client, device, model, bus.
 */
#include "MidiStreamFixture.h"

#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvan.h"
#include "support/com_orvo_driver_FWA_Timer.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "firewire/IOFireWireController.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

namespace miditest
{
UInt64 Now()
{
    return mach_absolute_time();
}

void MidiDevice::StallBoundaries()
{
    if (fBoundaryTimer)
        fBoundaryTimer->cancelTimeout();
}

void MidiDevice::RunLateBoundary()
{
    // The handler is called directly instead of by the timer, so the gate that the work loop would
    // hold is closed by hand around it.
    IOWorkLoop* loop = GetDeviceWorkLoop();
    loop->closeGate();
    HandleBufferBoundary();
    loop->openGate();
}

void MidiStreamTest::SetUp()
{
    MachineClock::UseVirtualClock(1'000'000'000);
    fBus = std::make_unique<SimFireWireBus>();
    // The bus under the registry's resources, so that a process's matching finds the engine.
    ASSERT_TRUE(fBus->Controller()->attach(IOService::getResourceService()));
}

void MidiStreamTest::TearDown()
{
    // The client goes first, while the engine it is connected to still exists.
    if (fConnection)
        CloseClient();
    if (fDevice)
    {
        simrig::StopDevice(fDevice, fIface);
        fDevice = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(fModelLock);
        fModel.reset();
    }
    MachineClock::Advance(1000 * kMs);
    if (fBus)
        fBus->Controller()->detach(IOService::getResourceService());
    simrig::EndBus(fBus);
}

void MidiStreamTest::StartDevice()
{
    // The factory finds the model class by name: keep it in the test program.
    const OSMetaClass* volatile molvan = &com_orvo_driver_FWA_BoxMolvan::gMetaClass;
    ASSERT_NE(molvan, nullptr);
    fIface = fBus->AddInterface(9, 0x0001F20000900001ull);
    MachineClock::Advance(10 * kMs);
    fBus->SetIsochObserver(
        [this](const SimFireWireBus::IsochStreamEvent& e)
        {
            // Only starts are recorded: after a stop, fModel still refers to the last stream's
            // model.
            if (!e.started)
                return;
            std::lock_guard<std::mutex> guard(fModelLock);
            fModel = e.model;
            fModel->SetLoopback(true);
            fModel->SetMidiLoopback(true);
            fStreamStarts++;
        });
    fDevice = new MidiDevice;
    if (!simrig::StartDevice(fDevice, fIface))
    {
        // Cleared so that TearDown does not stop a device that is already gone.
        fDevice = nullptr; // released
        FAIL() << "the device does not start";
    }
    simrig::Settle();
    ASSERT_NE(fDevice->GetEngine(), nullptr);
}

uint32_t MidiStreamTest::OpenClient()
{
    // Keeps virtual time moving while the open is under way; a call that waits on the clock would
    // otherwise not return on this thread.
    MachineClock::AutoAdvance run;
    IOReturn r = kIOReturnError;
    fConnection = fSession.Open(Engine(), &r);
    EXPECT_EQ(r, kIOReturnSuccess);
    return fConnection;
}

void MidiStreamTest::CloseClient()
{
    MachineClock::AutoAdvance run;
    EXPECT_EQ(fSession.Close(fConnection), kIOReturnSuccess);
    fConnection = 0;
}

com_orvo_driver_FWA_Engine* MidiStreamTest::Engine() const
{
    return fDevice ? fDevice->GetEngine() : nullptr;
}

OutputProgram* MidiStreamTest::Program() const
{
    com_orvo_driver_FWA_Box* box = fDevice ? fDevice->GetBox() : nullptr;
    return box ? box->GetOutputProgram() : nullptr;
}

std::shared_ptr<SimAudioStreamModel> MidiStreamTest::Model() const
{
    std::lock_guard<std::mutex> guard(fModelLock);
    return fModel;
}

bool MidiStreamTest::AdvanceUntil(const std::function<bool()>& done, uint64_t limitNs)
{
    // The condition is tested before each step and once more after the last. The time is spent in
    // whole steps: a limit of 250 us allows three, so the clock may move 300 us.
    for (uint64_t spent = 0; spent < limitNs; spent += 100 * kUs)
    {
        if (done())
            return true;
        MachineClock::Advance(100 * kUs);
    }
    return done();
}

// Adds back the lead that a caller subtracts from its stamp. With buffer 0 playing, a time just
// before the next boundary gives buffer 0, and the boundary itself gives buffer 1. The answer
// depends on the current index, so it holds only until the next boundary is handled.
MidiStreamTest::Target MidiStreamTest::TargetOf(UInt64 stamp) const
{
    com_orvo_driver_FWA_Engine* engine = Engine();
    const UInt64 t = stamp + fDevice->GetMidiOutputLead();
    const int current = Program()->GetCurrentBufferIndex();
    // Before the next boundary: the playing buffer; from it on, the next one.
    return {engine->UptimeToSampleFrame(t), t < engine->GetNextBoundary() ? current : 1 - current};
}

bool MidiStreamTest::Carries(UInt32 frame, int buffer) const
{
    // A refused write means that the frame is taken. Because the probe fills a free frame, asking
    // twice about the same frame gives false, then true.
    return !Program()->WriteMidiByte(frame, 0xF8, buffer);
}
} // namespace miditest
