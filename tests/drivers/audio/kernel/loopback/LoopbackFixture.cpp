/*
 * Builds the simulated bus, interface and device for a test, carries a stereo sine through the
 * engine in both directions and checks what arrives. SetUp puts the machine on the virtual clock
 * and StartDevice installs an observer that keeps the latest stream's model. WriteAhead and
 * ReadBehind then move the client around the play position, collecting input in fInput and
 * fInput1. The checks find which written frame the first non-zero recorded frame matches and
 * compare everything after it by offset, so a lost or repeated frame shows up as mismatches.
 */
#include "LoopbackFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "support/com_orvo_driver_FWA_Timer.h"
#include "engine/SampleConversion.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "firewire/IOFireWireUnit.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

namespace loopbacktest
{
void LoopDevice::StallBoundaries()
{
    if (fBoundaryTimer)
        fBoundaryTimer->cancelTimeout();
}

void LoopDevice::RunLateBoundary()
{
    // The gate gives this thread the exclusion the boundary handler has when the work loop runs
    // it.
    IOWorkLoop* loop = GetDeviceWorkLoop();
    loop->closeGate();
    HandleBufferBoundary();
    loop->openGate();
}

void LoopbackTest::SetUp()
{
    MachineClock::UseVirtualClock(1'000'000'000);
    fBus = std::make_unique<SimFireWireBus>();
}

void LoopbackTest::TearDown()
{
    if (fDevice)
    {
        StopStreaming();
        simrig::StopDevice(fDevice, fIface);
        fDevice = nullptr;
    }
    // Virtual time runs on while the bus still exists; the bus is then destroyed without
    // fPumpMutex held, because its observer takes that mutex.
    MachineClock::Advance(1000 * kMs);
    fBus.reset();
    {
        std::lock_guard<std::mutex> guard(fPumpMutex);
        fModel.reset();
    }
    MachineClock::UseRealClock();
}

void LoopbackTest::StartDevice(double ppm)
{
    // Set before the observer exists, which reads it for every new stream, restarts included.
    fPpm = ppm;
    // The factory finds the model class by name: keep it in the test binary.
    const OSMetaClass* volatile karvo = &com_orvo_driver_FWA_BoxKarvo::gMetaClass;
    ASSERT_NE(karvo, nullptr);
    fIface = fBus->AddInterface(1, 0x0001F20000100001ull);
    MachineClock::Advance(10 * kMs);
    // The link runs the host's programs with each stream of the interface; every new stream
    // model gets the clock offset and loops back.
    fBus->SetIsochObserver(
        [this](const SimFireWireBus::IsochStreamEvent& e)
        {
            std::lock_guard<std::mutex> guard(fPumpMutex);
            if (!e.started)
            {
                // A stop leaves fModel in place, so a test can still read the counters of a stream
                // that has ended.
                if (e.transmitState)
                    fStoppedTransmitState = *e.transmitState;
                return;
            }
            fModel = e.model;
            fModel->SetClockOffsetPpm(fPpm);
            fModel->SetLoopback(true);
            fStreamStarts++;
        });

    fDevice = new LoopDevice;
    if (!simrig::StartDevice(fDevice, fIface))
    {
        fDevice = nullptr; // released
        FAIL() << "the device does not start";
    }
    ASSERT_NE(fDevice->GetEngine(), nullptr);
    // Interleaved stereo with one spare frame: 3072 frames per buffer give 6146 floats here and
    // 6144 in fRead.
    fMix.assign(size_t(FramesPerBuffer()) * 2 + 2, 0.0f);
    fRead.assign(size_t(FramesPerBuffer()) * 2, 0.0f);
}

IOReturn LoopbackTest::StartStreaming()
{
    // The start blocks until the stream is confirmed, so the clock has to move by itself
    // meanwhile.
    MachineClock::AutoAdvance run;
    return fDevice->GetEngine()->IncrementNonAudioUserClients();
}

void LoopbackTest::StopStreaming()
{
    com_orvo_driver_FWA_Engine* engine = fDevice ? fDevice->GetEngine() : nullptr;
    // With no client counted there is nothing to undo, which lets TearDown call this after a test
    // has already stopped.
    if (!engine || engine->GetNonAudioUserClients() == 0)
        return;
    MachineClock::AutoAdvance run;
    engine->DecrementNonAudioUserClients();
}

com_orvo_driver_FWA_FWProvider* LoopbackTest::Provider() const
{
    return fDevice ? OSDynamicCast(com_orvo_driver_FWA_FWProvider, fDevice->GetProvider()) : nullptr;
}

std::shared_ptr<SimAudioStreamModel> LoopbackTest::Model() const
{
    // The returned shared pointer keeps a model alive after a restart replaces fModel, so tests
    // can compare the two.
    std::lock_guard<std::mutex> guard(fPumpMutex);
    return fModel;
}

UInt32 LoopbackTest::FramesPerBuffer() const
{
    return fDevice->GetEngine()->getNumSampleFramesPerBuffer();
}

uint64_t LoopbackTest::PlayPosition()
{
    return fPlayPosition.Update(fDevice->GetEngine()->UptimeToSampleFrame(mach_absolute_time()),
                                FramesPerBuffer());
}

int32_t LoopbackTest::Sine(uint64_t frame, UInt32 channel)
{
    return sineclient::Sine(frame, channel);
}

CopyArgs LoopbackTest::Args(float* buffer, UInt32 first, UInt32 count) const
{
    // At the default fScale of 2^30 a sample of 1000 becomes 1000 / 2^23 * 2^30 = 128000, whose
    // top 24 bits are 500.
    return sineclient::StereoArgs(buffer, first, count, 0, fScale);
}

void LoopbackTest::WriteAhead(uint64_t lead)
{
    const uint64_t target = PlayPosition() + lead;
    sineclient::WriteSine(fDevice, fMix, FramesPerBuffer(), fWritten, target, 0, fScale);
}

void LoopbackTest::ReadBehind(uint64_t lag)
{
    const uint64_t target = PlayPosition() - lag;
    sineclient::ReadBack(fDevice, fRead, FramesPerBuffer(), fReadPos, target, 0, fScale, fInput, fInput1);
}
} // namespace loopbacktest

namespace loopbacktest
{
void LoopbackTest::ResetClient()
{
    // FindFrame searches below fWritten, so it finds nothing until the client writes again.
    fWritten = fReadPos = 0;
    fPlayPosition.Reset();
    fInput.clear();
    fInput1.clear();
}

long LoopbackTest::FindFrame(int32_t v0, int32_t v1, Expected expected) const
{
    // Returns the lowest match; the sine repeats, so this fixes the alignment only to within a
    // period.
    for (uint64_t a = 0; a < fWritten; ++a)
        if (expected(a, 0) == v0 && expected(a, 1) == v1)
            return long(a);
    return -1;
}

size_t LoopbackTest::CheckReceived(const SimAudioStreamModel& model, Expected expected)
{
    const std::vector<int32_t> received = model.ReceivedSamples();
    const size_t channels =
        model.Format().outputChannels ? model.Format().outputChannels : model.Format().channels;
    // Only channel 0 decides where the silence ends.
    size_t r0 = 0;
    while (r0 < received.size() / channels && received[r0 * channels] == 0)
        ++r0;
    const size_t frames = received.size() / channels - r0;
    if (frames == 0)
        return 0;
    const long first = FindFrame(received[r0 * channels], received[r0 * channels + 1], expected);
    EXPECT_GE(first, 0);
    // EXPECT_GE does not return, and -1 cast to uint64_t would become a huge frame number.
    if (first < 0)
        return 0;
    size_t mismatches = 0;
    // If received frame 100 matched written frame 37, received frame 105 must hold frame 42.
    for (size_t i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < 2; ++c)
            if (received[(r0 + i) * channels + c] != expected(uint64_t(first) + i, c))
                ++mismatches;
    EXPECT_EQ(mismatches, 0u);
    return frames;
}

size_t LoopbackTest::CheckReadBack(Expected expected)
{
    size_t k0 = 0;
    while (k0 < fInput.size() && fInput[k0] == 0)
        ++k0;
    const size_t both = std::min(fInput.size(), fInput1.size());
    // Guards the unsigned subtraction; all-zero or empty input gives 0 frames, which fails the
    // callers' minimum counts.
    const size_t frames = both > k0 ? both - k0 : 0;
    if (frames == 0)
        return 0;
    const long first = FindFrame(fInput[k0], fInput1[k0], expected);
    EXPECT_GE(first, 0);
    if (first < 0)
        return 0;
    size_t mismatches = 0;
    for (size_t i = 0; i < frames; ++i)
        if (fInput[k0 + i] != expected(uint64_t(first) + i, 0) ||
            fInput1[k0 + i] != expected(uint64_t(first) + i, 1))
            ++mismatches;
    EXPECT_EQ(mismatches, 0u);
    return frames;
}
} // namespace loopbacktest
