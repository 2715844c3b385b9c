// The watcher of the DSP-mixer interfaces: besides the base's time code it finds the ADAT sample
// address in bit 1 of each frame's first data byte, MIDI bytes of the ADAT port in bit 5 of data
// byte 5, and hands the DSP status bytes (front-panel mixer changes, meters) to the box.
#pragma once

#include "engine/InputBufferWatcher.h"

typedef struct _IOLock IOLock;

// What the DSP watchers need of their box beyond InputBufferWatcherBox.
class InputBufferWatcherDSPClient
{
public:
    // The provider is streaming.
    virtual bool IsStreaming() = 0;
    // A mixer client is attached (status bytes are only decoded then).
    virtual bool HasVardexClient() = 0;
    // One status quadlet: its four bytes from the frame's status byte on.
    virtual void UpdateDSPStatus(UInt8* status) = 0;
    // Status of the stream was lost before it reached UpdateDSPStatus (the ring started over, a
    // packet is missing, the range was skipped).
    virtual void StatusLost() {}
    virtual void ReceiveMIDI(UInt8 byte) = 0;
    // The device lock, or null while there is none.
    virtual IOLock* GetDeviceLock() = 0;
    // Frames between a MIDI byte's arrival at the interface and its frame.
    virtual UInt32 GetMIDIInputLatency() = 0;

protected:
    virtual ~InputBufferWatcherDSPClient() = default;
};

class InputBufferWatcherDSP : public InputBufferWatcher
{
public:
    explicit InputBufferWatcherDSP(InputBufferWatcherDSPClient* client) : fClient(client) {}

    int Init(InputBuffer* buffer, InputBufferWatcherBox* box) override;
    long long GetAdatSampleNumber() override;
    void HardResyncHook() override;
    // Passes every status quadlet since the last call to the box (only while streaming with a
    // mixer client).
    void UpdateDSPStatus() override;
    bool NeedMidBufferWakeup() override { return true; }
    void MidBufferWakeup() override;

    // MIDI bytes of the ADAT port, one bit per frame: a start bit, then eight bits, most
    // significant first.
    void ScanForAdatMIDI();

    SInt32 GetDSPStatusPosition() const { return fDSPStatusPosition; }
    SInt32 GetAdatMIDIPosition() const { return fAdatMIDIPosition; }

    static constexpr SInt32 kAdatMIDIByte = 5;
    static constexpr UInt8 kAdatMIDIBit = 0x20;

protected:
    InputBufferWatcherDSPClient* fClient;
    SInt32 fAdatMIDIPosition = 0;
    SInt32 fAdatMIDIShift = 0;
    SInt32 fDSPStatusPosition = 0;
    SInt32 fDSPStatusOffset = 0;
};
