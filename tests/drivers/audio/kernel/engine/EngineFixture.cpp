/*
 * Implements a fake device and box that let the real engine run on a virtual clock. The fixture
 * starts the device first; a test then activates the engine, which gets its streams from the box
 * and its start, stop, clip and convert services from the device. While streaming, a timer on the
 * device's work loop marks each buffer boundary for the engine. Calls go into a shared log that
 * tests read back, and teardown stops the device before the engine and box are released.
 */
#include "EngineFixture.h"

#include <cmath>

#include "clock/MachineClock.h"
#include "libkern/OSContainers.h"
#include "workloop/IOLocks.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

namespace enginetest
{
OSDefineMetaClassAndStructors(FakeBox, InertModelBox)
OSDefineMetaClassAndStructors(FakeDevice, IOAudioDevice)

void Log::Add(const std::string& s)
{
    // The lock lets the work loop's thread and the test's thread use one log.
    std::lock_guard<std::mutex> g(fLock);
    fEntries.push_back(s);
}

std::vector<std::string> Log::Take()
{
    std::lock_guard<std::mutex> g(fLock);
    std::vector<std::string> out;
    // The swap empties the log in the same locked step, so each entry is handed out once. Count
    // leaves the entries in place.
    out.swap(fEntries);
    return out;
}

size_t Log::Count(const std::string& s)
{
    std::lock_guard<std::mutex> g(fLock);
    size_t n = 0;
    for (const auto& e : fEntries)
        n += e == s;
    return n;
}

std::vector<PairSpec> MixedLayout()
{
    // The fourth to sixth values are the channels at 1x, 2x and 4x. The last is signed because -1
    // means no 4x format, while 0 still creates a tagged one.
    return {{16, 17, "S/PDIF", 2, 0, -1}, {0, 1, "Analog", 8, 8, 4}, {8, 9, "ADAT Optical", 8, 4, 0}};
}

// ---- box

bool FakeBox::SetEngine(com_orvo_driver_FWA_Engine* engine)
{
    // Pairs are created in list order, and the first refusal ends the loop; pairs made before it
    // are not undone here.
    for (const PairSpec& p : fPairs)
        if (!engine->CreateStreamPair(p.index, p.startingChannel, p.name, p.channels, false, false, p.at2x,
                                      p.at4x))
            return false;
    return true;
}

// ---- device

bool FakeDevice::initHardware(IOService*)
{
    fLock = IOLockAlloc();
    fTimer = IOTimerEventSource::timerEventSource(this, Boundary);
    // A failure part way needs no cleanup here, since free() tests the timer, its work loop and
    // the lock separately.
    return fLock && fTimer && getWorkLoop()->addEventSource(fTimer) == kIOReturnSuccess;
}

void FakeDevice::free()
{
    if (fTimer)
    {
        fTimer->cancelTimeout();
        if (IOWorkLoop* wl = fTimer->getWorkLoop())
            wl->removeEventSource(fTimer);
        OSSafeReleaseNULL(fTimer);
    }
    if (fLock)
        IOLockFree(fLock);
    IOAudioDevice::free();
}

IOReturn FakeDevice::StartIsocAndWait()
{
    IOReturn r = kIOReturnSuccess;
    // Scripted results are used up in order, one per start. A failing start is still logged and
    // timed, so tests can check retries.
    if (!fStartResults.empty())
    {
        r = fStartResults.front();
        fStartResults.pop_front();
    }
    fLog->Add("device StartIsocAndWait");
    fStartTimes.push_back(MachineClock::NowNs());
    if (r != kIOReturnSuccess || !fEngine)
        return r;
    fStreaming = true;
    const UInt32 frames = fEngine->getNumSampleFramesPerBuffer();
    // Nanoseconds per buffer, multiplied before dividing to keep precision: 3072 frames at 48000
    // Hz give 64000000, or 64 ms. The engine's rate must not be 0.
    fDuration = AbsoluteTime(frames) * kSecondScale / fEngine->getSampleRate()->whole;
    AbsoluteTime now = mach_absolute_time();
    // False keeps the loop count unchanged, as this stamp opens the first loop; Boundary passes
    // true for each completed one. The stamp, the interpolation base and the next boundary share
    // one reading of the clock, so they agree.
    fEngine->takeTimeStamp(false, &now);
    fEngine->SetInterpolationParameters(now, fDuration);
    fNextBoundary = now + fDuration;
    fTimer->wakeAtTime(fNextBoundary);
    return r;
}

void FakeDevice::Boundary(OSObject* owner, IOTimerEventSource* sender)
{
    auto* self = OSDynamicCast(FakeDevice, owner);
    // Returning without setting the timer again ends the chain after a stop.
    if (!self || !self->fStreaming)
        return;
    // Uses the planned boundary and not the current time, so a timer that fires late does not
    // shift later stamps.
    AbsoluteTime t = self->fNextBoundary;
    self->fEngine->takeTimeStamp(true, &t);
    IOLockLock(self->fLock);
    self->fEngine->SetInterpolationParameters(t, self->fDuration);
    IOLockUnlock(self->fLock);
    self->fNextBoundary += self->fDuration;
    sender->wakeAtTime(self->fNextBoundary);
}

void FakeDevice::StopIsoc()
{
    fLog->Add("device StopIsoc");
    // Cleared before the cancel, so a Boundary call that starts afterwards returns at once.
    fStreaming = false;
    fTimer->cancelTimeout();
}

void FakeDevice::StopAudioEngine()
{
    fLog->Add("device StopAudioEngine");
    fStreaming = false;
    fTimer->cancelTimeout();
}

IOReturn FakeDevice::SetSampleRate(UInt32 wholeRate)
{
    fLog->Add("device SetSampleRate " + std::to_string(wholeRate));
    // Only reports the scripted result; the buffer duration is worked out anew at the next
    // StartIsocAndWait.
    return fRateResult;
}

float FakeDevice::InputSample(UInt32 frame, UInt32 channel)
{
    // Gives each channel of a frame its own value, so a swapped channel or shifted frame shows up.
    // Frame 10, channel 2 is (70 + 262) % 1000 / 1000 = 0.332.
    return static_cast<float>((frame * 7 + channel * 131) % 1000) / 1000.0f;
}

float FakeDevice::OutputSample(UInt32 frame, UInt32 channel) const
{
    // The frame must be below kMaxFrames and the channel below kPacketChannels, as neither is
    // checked.
    return fOutHw[static_cast<size_t>(frame) * kPacketChannels + channel];
}

int FakeDevice::ClipOutputSamples(const CopyArgs& a)
{
    IOLockLock(fLock);
    for (UInt32 f = 0; f < a.fFrameCount; ++f)
        for (UInt32 c = 0; c < a.fChannelCount && a.fFirstChannel + c < kPacketChannels; ++c)
        {
            const UInt32 frame = a.fFirstFrame + f;
            if (frame >= kMaxFrames)
                continue;
            // The source is indexed by the absolute frame and is as wide as the stream; the
            // hardware ring is 32 channels wide. For frame 100, channel 1 of an 8-channel stream
            // that starts at 4, sample 801 goes to 3205. A scale factor of 2^31 leaves the value
            // unchanged.
            const float v = a.fBuffer[static_cast<size_t>(frame) * a.fChannelCount + c];
            fOutHw[static_cast<size_t>(frame) * kPacketChannels + a.fFirstChannel + c] =
                static_cast<float>(double(v) * a.fScaleFactors[c] / 2147483648.0);
        }
    IOLockUnlock(fLock);
    return 0;
}

void FakeDevice::ConvertInputSamples(CopyArgs& a)
{
    IOLockLock(fLock);
    if (fChases == fChasesAtLastInput || fChases == 0)
        fChasedBeforeInput = false;
    for (UInt32 f = 0; f < a.fFrameCount; ++f)
        for (UInt32 c = 0; c < a.fChannelCount; ++c)
            a.fBuffer[static_cast<size_t>(f) * a.fChannelCount + c] =
                InputSample(a.fFirstFrame + f, a.fFirstChannel + c);
    IOLockUnlock(fLock);
}

FixedPoint64 FakeDevice::BusCycleTimeAt(uint64_t uptime)
{
    const uint64_t inSecond = uptime % kSecondScale;
    // A cycle lasts 125000 ns, so 187500 ns into a second is 1.5 cycles, raw 0x180000000. The
    // remainder is below 2^30, so the shift by 32 cannot overflow.
    return FixedPoint64::FromRaw(SInt64((inSecond << 32) / 125000));
}

bool FakeDevice::GetCurrentBusCycleTime(FixedPoint64& cycles)
{
    cycles = BusCycleTimeAt(mach_absolute_time());
    return true;
}

void FakeDevice::ChaseInputPackets()
{
    IOLockLock(fLock);
    fChasesAtLastInput = fChases; // the conversions that follow belong to this chase
    ++fChases;
    IOLockUnlock(fLock);
}

// ---- fixture

void EngineTest::SetUp()
{
    // The virtual clock comes first, so that the device never reads real time.
    MachineClock::UseVirtualClock(kStart);
    fDevice = new FakeDevice;
    fDevice->fLog = &fLog;
    ASSERT_TRUE(StartOnResources(fDevice));
    fBox = new FakeBox;
    fBox->fLog = &fLog;
    fBox->fPairs = MixedLayout();
}

// Kept out of SetUp so that a test can change the box's pairs, rate or options before the engine
// asks for them.
bool EngineTest::MakeEngine()
{
    return ActivateEngine(fDevice, fBox, fEngine);
}

void EngineTest::TearDown()
{
    TearDownEngineRig(fDevice, fEngine, fBox);
}

::testing::AssertionResult StartOnResources(FakeDevice* device)
{
    if (!device->init(nullptr))
        return ::testing::AssertionFailure() << "the device does not initialise";
    if (!device->attach(IOService::getResourceService()))
        return ::testing::AssertionFailure() << "the device does not attach";
    if (!device->start(IOService::getResourceService()))
        return ::testing::AssertionFailure() << "the device does not start";
    return ::testing::AssertionSuccess();
}

bool ActivateEngine(FakeDevice* device, FakeBox* box, com_orvo_driver_FWA_Engine*& engine)
{
    engine = new com_orvo_driver_FWA_Engine;
    if (!engine->init())
        return false;
    // The box and the device's engine pointer are set before activation, because the engine may
    // call on both from then on.
    engine->SetBox(box);
    device->fEngine = engine;
    return device->activateAudioEngine(engine) == kIOReturnSuccess;
}

void TearDownEngineRig(FakeDevice* device, com_orvo_driver_FWA_Engine* engine, FakeBox* box)
{
    if (device)
    {
        // The device goes first, because it holds the engine without a reference and its timer
        // calls into it.
        device->stop(IOService::getResourceService());
        device->terminate();
    }
    if (engine)
    {
        engine->SetBox(nullptr);
        engine->release();
    }
    OSSafeRelease(box);
    OSSafeRelease(device);
    // Pending work must finish on the virtual clock before real time returns.
    MachineClock::WaitUntilQuiet();
    MachineClock::UseRealClock();
}

// Needs a successful MakeEngine. The stream is returned without an extra reference, and null means
// that no stream starts at that channel.
com_orvo_driver_FWA_Stream* EngineTest::Stream(IOAudioStreamDirection dir, UInt32 startingChannel) const
{
    for (UInt32 i = 0; i < fEngine->getNumStreams(dir); ++i)
        if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, fEngine->getStream(dir, i)))
            if (s->getStartingChannelID() == startingChannel)
                return s;
    return nullptr;
}
} // namespace enginetest
