/*
 * Carries MIDI both ways between a client task and the engine. Output enters through the method
 * table at WriteMidi, which offers the entries to the device until they are taken or refused.
 * Input leaves as Mach messages: the input thread fills the buffer from GetMidiInputBuffer, then
 * SendMidiInput copies and sends it in the layout chosen at registration. The port lock covers the
 * headers while they are filled and copied, and the atomic start count decides when the engine's
 * input starts and stops. Closing stops input that is still counted and gives back the engine
 * reference.
 */
#include "engine/com_orvo_driver_FWA_MUC.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "support/DriverLog.h"
#include "engine/EngineInternal.h"
#include "engine/EngineServices.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "libkern/KernelTask.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_MUC, com_orvo_driver_FWA_EngineUserClient)

namespace
{
using OrvoKarvoMidi::TimestampedByte;
using OrvoKarvoMidi::WriteResult;
typedef com_orvo_driver_FWA_MUC MUCClient;

constexpr IOOptionBits kMUCMapAnywhere = 0x1;
constexpr mach_msg_size_t kHeaderSize = sizeof(mach_msg_header_t);
// Kernel forms of the messages (the client receives each 8 bytes shorter, with a 24-byte header).
constexpr mach_msg_size_t InputSizeA(int n)
{
    // An entry takes 12 bytes, so a full message of 20 entries is 32 + 240 = 272 bytes.
    return kHeaderSize + 12 * mach_msg_size_t(n);
}
constexpr mach_msg_size_t InputSizeB(int n)
{
    // The additional 4 bytes are the kind word in front of the entries: 20 entries make 32 + 4 +
    // 240 = 276 bytes.
    return kHeaderSize + 4 + 12 * mach_msg_size_t(n);
}
constexpr mach_msg_size_t kLatencySize = kHeaderSize + 8;
static_assert(kHeaderSize == 32, "kernel header with 64-bit ports");
static_assert(InputSizeA(1) == 44 && InputSizeB(1) == 48 && kLatencySize == 40);

// Results of the device's placement of a write.
enum : int
{
    kPlacedAll = 0,
    kPlacedUntilBoundary = 1,
    kPlacedTooLate = 2,
    kPlacedNotStreaming = 3,
};

// The cast drops the method's real signature, so the flags and sizes beside it in the table must
// match its parameters.
template <class F> IOMethod MUCMethod(F f)
{
    return reinterpret_cast<IOMethod>(f);
}

// A method's position is the index the client calls it by, so reordering the rows changes the
// interface. The first two take and return no scalars; the last takes input of any size and
// returns one WriteResult.
const IOExternalMethod kMUCMethods[MUCClient::kMethodCount] = {
    {nullptr, MUCMethod(&MUCClient::StartMidiInput), kIOUCScalarIScalarO, 0, 0},
    {nullptr, MUCMethod(&MUCClient::StopMidiInput), kIOUCScalarIScalarO, 0, 0},
    {nullptr, MUCMethod(&MUCClient::WriteMidi), kIOUCStructIStructO, kIOUCVariableStructureSize,
     sizeof(WriteResult)},
};

using FWAEngineInternal::Gate;

void FillHeader(mach_msg_header_t& header, mach_port_t port)
{
    // The size stays zero here because it depends on the message; each sender sets it in its own
    // copy. COPY_SEND leaves the stored send right in place, so the same header can serve for many
    // messages.
    header = {};
    header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    header.msgh_remote_port = port;
    header.msgh_local_port = nullptr;
    header.msgh_id = 0;
}
} // namespace

// ---- creation and life

IOReturn com_orvo_driver_FWA_MUC::createUserClient(com_orvo_driver_FWA_Engine* engine, task_t task,
                                                   void* securityID, UInt32 type,
                                                   com_orvo_driver_FWA_MUC*& client, bool crossEndian)
{
    return Create(engine, task, securityID, type, client, crossEndian,
                  "MIDI user client creation (not allocated)");
}

bool com_orvo_driver_FWA_MUC::init(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID,
                                   UInt32 type)
{
    if (!com_orvo_driver_FWA_EngineUserClient::init(engine, task, securityID, type))
        return false;
    fStartCount = 0;
    fRegistrationType = 0;
    return true;
}

IOReturn com_orvo_driver_FWA_MUC::clientClose()
{
    // Kept in a local because fEngine is cleared below, before the reference is released.
    com_orvo_driver_FWA_Engine* engine = fEngine;
    // A second close finds fEngine null and answers success without touching the engine.
    if (!engine || isInactive())
        return kIOReturnSuccess;
    IOReturn r;
    {
        Gate engineGate(engine->getWorkLoop());
        // The input of a client that goes without stopping it ends with the client.
        if (__atomic_exchange_n(&fStartCount, 0, __ATOMIC_ACQ_REL) > 0)
            engine->StopMidiInput();
        r = engine->MidiUserClientClosed(this);
        fEngine = nullptr;
    }
    // Released after the gate is let go: this may be the last reference, and the gate belongs to
    // the engine's work loop.
    engine->release();
    return r;
}

// ---- methods

IOExternalMethod* com_orvo_driver_FWA_MUC::getTargetAndMethodForIndex(IOService** target, UInt32 index)
{
    if (index >= kMethodCount)
        return nullptr;
    if (target)
        *target = this;
    // The family's interface wants a non-const pointer; the table itself is constant and must not
    // be written through it.
    return const_cast<IOExternalMethod*>(&kMUCMethods[index]);
}

IOReturn com_orvo_driver_FWA_MUC::StartMidiInput()
{
    com_orvo_driver_FWA_Engine* engine = fEngine;
    // The old value decides: going from 0 to 1 starts the input, while a second start goes from 1
    // to 2 and only counts.
    if (__atomic_fetch_add(&fStartCount, 1, __ATOMIC_ACQ_REL) == 0 && engine)
        engine->StartMidiInput(this); // a failure is logged by the box; the count stays
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_MUC::StopMidiInput()
{
    com_orvo_driver_FWA_Engine* engine = fEngine;
    if (!engine || engine->isInactive())
        return kIOReturnSuccess;
    // A stop without a start changes nothing, so that the next start still starts the input.
    SInt32 count = __atomic_load_n(&fStartCount, __ATOMIC_ACQUIRE);
    // A failed exchange reloads count with the current value and the loop tries again. After a
    // successful one, count still holds the value before the decrement.
    while (count > 0 && !__atomic_compare_exchange_n(&fStartCount, &count, count - 1, false, __ATOMIC_ACQ_REL,
                                                     __ATOMIC_ACQUIRE))
    {
    }
    // Going from 2 to 1 leaves count at 2 and the input running; going from 1 to 0 leaves it at 1,
    // and that was the last user.
    if (count == 1)
        engine->StopMidiInput();
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_MUC::WriteMidi(const TimestampedByte* bytes, WriteResult* result,
                                            IOByteCount inputSize, IOByteCount* outputSize)
{
    if (!result)
        return FWADriverLog::StepFailedWith(this, "WriteMidi (no result record)", kIOReturnBadArgument);
    *result = {OrvoKarvoMidi::kWriteNotStreaming, 0};
    // The record already says not streaming with nothing taken, so the early returns below leave a
    // defined answer behind.
    if (outputSize)
        *outputSize = sizeof(WriteResult);
    // An empty write may come with a null pointer; it passes this check with zero entries.
    if (inputSize % sizeof(TimestampedByte) != 0 || (inputSize && !bytes))
        return FWADriverLog::StepFailedWith(this, "WriteMidi (input is not whole time-stamped bytes)",
                                            kIOReturnBadArgument);
    com_orvo_driver_FWA_Engine* engine = fEngine;
    FWAEngineDeviceServices* device = engine ? engine->GetDeviceServices() : nullptr;
    // A missing device is not a failed call: the method succeeds and the record carries the
    // status.
    if (!device)
        return kIOReturnSuccess;
    const UInt32 n = UInt32(inputSize / sizeof(TimestampedByte));
    // The entries arrive as bytes of a message: placed where the record's alignment allows.
    std::unique_ptr<TimestampedByte[]> aligned;
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(TimestampedByte) != 0)
    {
        aligned.reset(new (std::nothrow) TimestampedByte[n]);
        if (!aligned)
            return FWADriverLog::StepFailedWith(this, "WriteMidi (no memory for the entries)",
                                                kIOReturnNoMemory);
        std::memcpy(static_cast<void*>(aligned.get()), bytes, inputSize);
        // From here the loop reads the copy, which lives until the method returns.
        bytes = aligned.get();
    }
    UInt32 taken = 0;
    int answer;
    // Each pass offers what is left. With 5 entries, a pass that takes 3 and stops at the boundary
    // is followed by one offering the last 2; any answer other than the boundary ends the loop.
    do
    {
        UInt32 k = 0;
        answer = device->WriteMidiOutput(bytes + taken, n - taken, k);
        taken += k;
    } while (answer == kPlacedUntilBoundary && taken < n);
    switch (answer)
    {
    case kPlacedAll:
    case kPlacedUntilBoundary: // the last byte went in just before the wait
        result->fStatus = OrvoKarvoMidi::kWriteAllTaken;
        break;
    case kPlacedTooLate:
        result->fStatus = OrvoKarvoMidi::kWriteStoppedEarly;
        break;
    // An answer outside the known placements is reported in the same way as not streaming.
    default:
        result->fStatus = OrvoKarvoMidi::kWriteNotStreaming;
        break;
    }
    // Entries are taken from the front, so the count is also the index of the first one left over.
    result->fCount = taken;
    return kIOReturnSuccess;
}

// ---- memory

IOReturn com_orvo_driver_FWA_MUC::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                                      IOMemoryDescriptor** memory)
{
    // Cleared before the checks, so a refused request leaves no stale descriptor with the caller.
    if (memory)
        *memory = nullptr;
    if (!memory || !options)
        return FWADriverLog::StepFailedWith(this, "clientMemoryForType (missing argument)",
                                            kIOReturnBadArgument);
    if (type != kTimeCodePositionMemory)
    {
        FWADriverLog::StepFailed(this, "clientMemoryForType", "unknown memory type 0x%08x", unsigned(type));
        return kIOReturnUnsupported;
    }
    // After close fEngine is null, which gives a null block that HandOutBlock logs and refuses.
    return HandOutBlock(fEngine ? fEngine->GetTimeCodePositionBlock() : nullptr,
                        "clientMemoryForType (time-code block not allocated)",
                        com_orvo_driver_FWA_Engine::kTimeCodePositionSize, kIODirectionInOut, kMUCMapAnywhere,
                        options, memory);
}

// ---- notifications

IOReturn com_orvo_driver_FWA_MUC::registerNotificationPort(mach_port_t port, UInt32 type, UInt32)
{
    UInt32 latency;
    {
        FWAScope::LockHeld hold(fPortLock);
        fRegistrationType = SInt32(type);
        // A negative type also lands in message B's header, but both senders return without
        // sending for it.
        if (fRegistrationType == 0)
            FillHeader(fMessageA.header, port);
        else
            FillHeader(fMessageB.header, port);
        latency = fOutputLatency;
    }
    // Called once the lock is free because it takes the same lock itself. It stores the unchanged
    // value again and, for a positive type, sends it to the new port.
    SetOutputLatency(latency);
    return kIOReturnSuccess;
}

TimestampedByte* com_orvo_driver_FWA_MUC::GetMidiInputBuffer()
{
    FWAScope::LockHeld hold(fPortLock);
    if (fRegistrationType == 0)
        return fMessageA.entries;
    if (fRegistrationType > 0)
        return fMessageB.entries;
    return nullptr;
}

void com_orvo_driver_FWA_MUC::SendMidiInput(int count)
{
    if (count <= 0)
        return;
    // The messages have room for 20 entries and the size sent is computed from count, so a larger
    // count would reach past the array.
    if (count > kMaxInputBytes)
        count = kMaxInputBytes;
    // The entries are the input thread's (its only writer); the header is copied under the lock and
    // the message sent without it.
    FWAScope::LockHeld hold(fPortLock);
    if (fRegistrationType == 0)
    {
        InputMessage m;
        // The whole structure is copied, but the size set below limits what is sent to the first
        // count entries.
        std::memcpy(static_cast<void*>(&m), &fMessageA, sizeof m);
        hold.Unlock();
        m.header.msgh_size = InputSizeA(count);
        // A null port means that no receiver is registered, and the message is dropped.
        if (m.header.msgh_remote_port)
            mach_msg_send_from_kernel(&m.header, InputSizeA(count));
    }
    else if (fRegistrationType > 0)
    {
        KindMessage m;
        std::memcpy(static_cast<void*>(&m), &fMessageB, sizeof m);
        hold.Unlock();
        m.kind = kMidiInputKind;
        m.header.msgh_size = InputSizeB(count);
        if (m.header.msgh_remote_port)
            mach_msg_send_from_kernel(&m.header, InputSizeB(count));
    }
}

void com_orvo_driver_FWA_MUC::SetOutputLatency(UInt32 latency)
{
    FWAScope::LockHeld hold(fPortLock);
    // Stored before the type is looked at, so a later registration with a positive type can still
    // send it.
    fOutputLatency = latency;
    if (fRegistrationType <= 0)
        return;
    // Its own message: the input thread may be filling message B's entries right now.
    ValueMessage m{};
    m.header = fMessageB.header;
    hold.Unlock();
    m.header.msgh_size = kLatencySize;
    m.kind = kOutputLatencyKind;
    m.value = latency;
    if (m.header.msgh_remote_port)
        mach_msg_send_from_kernel(&m.header, kLatencySize);
}
