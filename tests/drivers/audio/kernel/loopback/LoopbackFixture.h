// A real device (provider, box, engine) started on a simulated first-generation interface whose
// streams the bus's link runs on the virtual clock; the interface sends back what it receives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "StereoSineClient.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/CopyArgs.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimFireWire/SimDCLRunner.h"

class com_orvo_driver_FWA_FWProvider;

namespace loopbacktest
{
constexpr uint64_t kMs = 1'000'000;

// The device with a look at its streaming state and its restart requests.
class LoopDevice : public com_orvo_driver_FWA_Device
{
public:
    void RequestRestart() override
    {
        fRestarts++;
        com_orvo_driver_FWA_Device::RequestRestart();
    }
    // The boundary timer stops, as when the work loop is held up.
    void StallBoundaries();
    // The boundary the timer would have run, run now on the caller's thread under the gate.
    void RunLateBoundary();
    // The look before the first buffer plays finds that buffer's first packet gone already, as when
    // the work loop runs the look late.
    void MissFirstBufferStart() { fFirstBufferUptime = 0; }
    int fRestarts = 0;
};

class LoopbackTest : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    // Plugs a Karvo and starts the device on it; the stream model gets the clock offset.
    void StartDevice(double ppm);
    // Starts streaming through the engine (a non-audio client); answers the engine's result.
    IOReturn StartStreaming();
    void StopStreaming();

    com_orvo_driver_FWA_FWProvider* Provider() const;
    std::shared_ptr<SimAudioStreamModel> Model() const;
    UInt32 FramesPerBuffer() const;
    // The absolute play position (engine frames since the first look), followed across wraps.
    uint64_t PlayPosition();

    // The client: sine frames written ahead of the play position into the engine's output path,
    // read back behind it.
    static int32_t Sine(uint64_t frame, UInt32 channel);
    void WriteAhead(uint64_t lead);
    void ReadBehind(uint64_t lag);
    CopyArgs Args(float* buffer, UInt32 first, UInt32 count) const;
    // Forgets the client's positions and what it read (after a restart of the streams).
    void ResetClient();
    // The 24-bit value the interface should receive for a written frame and channel.
    using Expected = int32_t (*)(uint64_t frame, UInt32 channel);
    // The sine halved: what the client's own scale of half full scale packs to.
    static int32_t HalfSine(uint64_t frame, UInt32 channel) { return Sine(frame, channel) / 2; }
    // The written frame whose two channels, as expected, are the given pair (the channels'
    // phases make the pair unique within the sine's period); -1 when none is.
    long FindFrame(int32_t v0, int32_t v1, Expected expected = HalfSine) const;
    // Checks that what the interface received from its first non-zero frame on is the written
    // sine as expected (by default halved), in order; answers the number of frames checked.
    size_t CheckReceived(const SimAudioStreamModel& model, Expected expected = HalfSine);
    // The same for what the client read back (fInput, fInput1).
    size_t CheckReadBack(Expected expected = HalfSine);

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    LoopDevice* fDevice = nullptr;
    double fPpm = 0;

    // What the bus's link reported of the interface's streams.
    mutable std::mutex fPumpMutex;
    std::shared_ptr<SimAudioStreamModel> fModel; // of the last stream the link ran
    int fStreamStarts = 0;
    // The transmit program's state when the last stream was stopped.
    SimDCLRunner::State fStoppedTransmitState = SimDCLRunner::State::kRunning;

    // Client state.
    std::vector<float> fMix;  // the output mix buffer of two channels
    std::vector<float> fRead; // one engine buffer of input, two channels
    uint64_t fWritten = 0;    // absolute frames written
    uint64_t fReadPos = 0;    // absolute frames read
    sineclient::PlayPosition fPlayPosition;
    std::vector<int32_t> fInput; // read-back samples, channel 0, as 24-bit values
    std::vector<int32_t> fInput1;
    float fScale = 1073741824.0f; // half of full scale: the packed value is half the sample
};
} // namespace loopbacktest
