// A real device (provider, box, engine) on a simulated interface with MIDI ports (a Molvan) whose
// streams the bus's link runs on the virtual clock; the interface sends back the audio and the
// MIDI bytes it receives. The 'MIDI' connection is opened through a process's kernel session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "MidiSession.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/OutputProgram.h"

namespace miditest
{
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kUs = 1'000;

class MidiDevice : public com_orvo_driver_FWA_Device
{
public:
    // The boundary timer stops, as when the work loop is held up.
    void StallBoundaries();
    // The boundary the timer would have run, run now on the caller's thread under the gate.
    void RunLateBoundary();
};

class MidiStreamTest : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    // Plugs the interface and starts the device (not streaming yet).
    void StartDevice();
    // Opens the 'MIDI' connection, which starts streaming (the client keeps the engine running).
    uint32_t OpenClient();
    void CloseClient();

    com_orvo_driver_FWA_Engine* Engine() const;
    OutputProgram* Program() const;
    std::shared_ptr<SimAudioStreamModel> Model() const;
    // Moves the clock on in steps of 100 us until done() or the time is used up; false then.
    bool AdvanceUntil(const std::function<bool()>& done, uint64_t limitNs);
    // The frame and program buffer a byte with this stamp goes to, while the boundary is on time.
    struct Target
    {
        UInt32 frame;
        int buffer;
    };
    Target TargetOf(UInt64 stamp) const;
    // Whether the program buffer's frame carries a MIDI byte (a second write is refused). The
    // probe writes 0xF8 into a free frame.
    bool Carries(UInt32 frame, int buffer) const;

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    MidiDevice* fDevice = nullptr;
    MidiSession fSession;
    uint32_t fConnection = 0;
    mutable std::mutex fModelLock;
    std::shared_ptr<SimAudioStreamModel> fModel; // of the stream the link runs now
    int fStreamStarts = 0;
};

// Stamps relative to now.
UInt64 Now();
} // namespace miditest
