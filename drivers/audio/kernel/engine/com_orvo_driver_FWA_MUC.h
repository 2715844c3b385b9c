// The MIDI client's connection to an engine ('MIDI'), one at a time: it starts and stops MIDI
// input, writes time-stamped MIDI bytes that the device places into the output stream at the
// frame of their time stamp, receives incoming MIDI bytes as notification messages, and maps the
// time-code position block.
#pragma once

#include "engine/InputBufferWatcherMIDI.h"
#include "iocore/IOMachPort.h"
#include "engine/com_orvo_driver_FWA_EngineUserClient.h"

class com_orvo_driver_FWA_Engine;

namespace OrvoKarvoMidi
{
// The answer of a write: status and the number of bytes taken (8 bytes, host order).
struct WriteResult
{
    UInt32 fStatus = 0;
    UInt32 fCount = 0;
};
static_assert(sizeof(WriteResult) == 8);

enum WriteStatus : UInt32
{
    kWriteAllTaken = 0,     // every byte was placed
    kWriteStoppedEarly = 1, // a byte was too late (or too early) or its frame full: the rest was not taken
    kWriteNotStreaming = 2, // not streaming, streaming was starting, or the wait was interrupted
};
} // namespace OrvoKarvoMidi

class com_orvo_driver_FWA_MUC : public com_orvo_driver_FWA_EngineUserClient
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_MUC)

public:
    static constexpr UInt32 kMethodCount = 3;
    // Bytes of one input message (and of one poll of the input thread).
    static constexpr int kMaxInputBytes = 20;
    // Memory type of the time-code position block.
    static constexpr UInt32 kTimeCodePositionMemory = 1;
    // Kind word of the messages for a positive registration type.
    enum : UInt32
    {
        kMidiInputKind = 0,
        kOutputLatencyKind = 1,
    };

    // Makes and initialises a client; handed out only when init succeeded.
    static IOReturn createUserClient(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID,
                                     UInt32 type, com_orvo_driver_FWA_MUC*& client, bool crossEndian);
    bool init(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID, UInt32 type) override;

    IOReturn clientClose() override;
    IOExternalMethod* getTargetAndMethodForIndex(IOService** target, UInt32 index) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;
    // Type 0: input messages without a kind word; positive: messages with a kind word, and the
    // output latency at once and at every change; negative: no messages at all (input is read
    // and dropped). The reference word is not used.
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 reference) override;
    using IOUserClient::registerNotificationPort;

    // Methods of the table. Each answers success; WriteMidi refuses a size that is not a whole
    // number of entries.
    IOReturn StartMidiInput();
    IOReturn StopMidiInput();
    IOReturn WriteMidi(const OrvoKarvoMidi::TimestampedByte* bytes, OrvoKarvoMidi::WriteResult* result,
                       IOByteCount inputSize, IOByteCount* outputSize);

    // Where the input thread puts up to kMaxInputBytes bytes before SendMidiInput; null for a
    // negative registration type.
    OrvoKarvoMidi::TimestampedByte* GetMidiInputBuffer();
    void SendMidiInput(int count);
    // Microseconds; sent at once for a positive registration type.
    void SetOutputLatency(UInt32 latency);

    SInt32 GetStartCount() const { return __atomic_load_n(&fStartCount, __ATOMIC_RELAXED); }
    SInt32 GetRegistrationType() const { return fRegistrationType; }
    UInt32 GetOutputLatency() const { return fOutputLatency; }

private:
    // Kernel forms: the header, then the entries (registration type 0) or a kind word and the
    // entries or one 32-bit value (positive type).
    struct InputMessage
    {
        mach_msg_header_t header;
        OrvoKarvoMidi::TimestampedByte entries[kMaxInputBytes];
    };
    struct KindMessage
    {
        mach_msg_header_t header;
        UInt32 kind;
        OrvoKarvoMidi::TimestampedByte entries[kMaxInputBytes];
    };
    // The same message with one value where the entries go (the output latency).
    struct ValueMessage
    {
        mach_msg_header_t header;
        UInt32 kind;
        UInt32 value;
    };

    InputMessage fMessageA{};
    KindMessage fMessageB{};
    SInt32 fStartCount = 0; // atomic
    SInt32 fRegistrationType = 0;
    UInt32 fOutputLatency = 0;
};
