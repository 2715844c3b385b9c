// The real-time thread that collects incoming MIDI bytes for the 'MIDI' client: under the device
// lock it takes in the input buffer's new packets and asks the MIDI watcher for the bytes since
// its last look (at most 20, time-stamped), sends them to the client without the lock, and sleeps
// for as long as the watcher says the next byte needs. The box makes it when MIDI input starts
// with streaming running and deletes it (with the device lock held) when either stops.
#pragma once

#include "engine/InputBufferWatcherMIDI.h"
#include "workloop/IOLocks.h"

class com_orvo_driver_FWA_Box;
class com_orvo_driver_FWA_MUC;

class MidiInputThread
{
public:
    static constexpr int kMaxBytesPerPoll = 20;
    // Scheduling of the thread, microseconds.
    static constexpr UInt32 kPeriodUs = 500;
    static constexpr UInt32 kComputationUs = 100;
    static constexpr UInt32 kConstraintUs = 1000;
    // Poll interval when there is no MIDI watcher or time converter to ask.
    static constexpr UInt32 kIdlePollUs = 1000;

    MidiInputThread(com_orvo_driver_FWA_Box* box, com_orvo_driver_FWA_MUC* client);
    // Called with the device lock held: a started thread is asked to stop and waited for with the
    // lock given up; afterwards the thread no longer runs this object's code.
    ~MidiInputThread();
    MidiInputThread(const MidiInputThread&) = delete;
    MidiInputThread& operator=(const MidiInputThread&) = delete;

    // False when no thread could be made.
    bool Start();
    // One round of the thread; false when the thread is to end (stop requested).
    bool Run();
    // Under the device lock: the bytes now in the client's input buffer and the microseconds
    // until the next look. A client registered for no messages has no buffer: its bytes are read
    // and dropped (0), so that none are kept for later.
    int PollForMidi(UInt32& delay);
    // Until the deadline, or earlier when a stop is asked for.
    void Sleep(UInt32 microseconds);

    bool IsStarted() const { return fStarted; }

private:
    static void ThreadMain(void* self, wait_result_t);

    com_orvo_driver_FWA_Box* fBox;
    com_orvo_driver_FWA_MUC* fClient;
    IOLock* fDeviceLock;
    IOLock* fSleepLock = nullptr; // guards the stop request against the thread's sleep
    bool fStarted = false;
    bool fStopRequested = false;    // atomic
    bool fStopAcknowledged = false; // atomic; its address is the acknowledgement event
    OrvoKarvoMidi::TimestampedByte fDropped[kMaxBytesPerPoll];
};
