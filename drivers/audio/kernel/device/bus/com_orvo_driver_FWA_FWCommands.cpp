/*
 * Sends quadlet reads and writes through the FireWire family's command objects, which are made
 * once in Init and set up again for each send. An asynchronous send passes through SendQuad to the
 * family and returns through FamilyCallback, which ends in the base class's Complete. The read
 * adds its own retry loop on a timer in the bus work loop. References taken for each transfer and
 * each pending retry keep the command alive while the bus or the timer still points at it.
 */
#include "device/bus/com_orvo_driver_FWA_FWCommands.h"

#include "support/com_orvo_driver_FWA_Timer.h"
#include "support/DriverLog.h"
#include "firewire/IOFWCommand.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireNub.h"
#include "workloop/IOLib.h"
#include "workloop/IOWorkLoop.h"

namespace
{
constexpr UInt16 kRegisterSpaceHi = 0xFFFF;
constexpr UInt32 kRetryDelayMs = 10;
constexpr UInt32 kResubmitDelayMs = 5;

// Points the quadlet command at the register and sends it. An asynchronous transfer holds a
// reference on its owner until the callback; a send that fails at once gives it back.
template <class QuadCommand>
IOReturn SendQuad(QuadCommand* command, UInt32 address, UInt32* quad, FWDeviceCallback callback,
                  com_orvo_driver_FWA_Command* owner)
{
    if (!command)
        return FWADriverLog::StepFailedWith(owner, "send (no bus command)", kIOReturnNoMemory);
    const bool async = owner->IsAsync();
    // Without a callback the family's submit waits for the transfer, so r is then the final
    // result; with one it only tells whether the send was accepted.
    command->reinit(FWAddress(kRegisterSpaceHi, address), quad, 1, async ? callback : nullptr, owner, false);
    // Taken before submit, because the callback may run and give the reference back before submit
    // returns.
    if (async)
        owner->retain();
    IOReturn r = command->submit(false);
    if (async && r != kIOReturnSuccess)
        owner->release();
    return r;
}
} // namespace

// ---- read

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_FWReadQuad, com_orvo_driver_FWA_Command)

bool com_orvo_driver_FWA_FWReadQuad::Init(IOFireWireNub* nub, UInt32 address, CompletionProc completion,
                                          void* context)
{
    if (!nub)
        return FWADriverLog::StepFailed(this, "command init", "no FireWire unit (register 0x%08x)",
                                        unsigned(address));
    if (!com_orvo_driver_FWA_Command::Init(completion, context, false))
        return false;
    fNub = nub;
    fAddress = address;
    // No callback is set yet; SendQuad supplies it on each send. The data read arrives in fQuad.
    fCommand =
        nub->createReadQuadCommand(FWAddress(kRegisterSpaceHi, address), &fQuad, 1, nullptr, nullptr, false);
    if (!fCommand)
        return FWADriverLog::StepFailed(this, "command init",
                                        "bus read command not created (register 0x%08x)", unsigned(address));
    IOWorkLoop* loop = nub->getController() ? nub->getController()->getWorkLoop() : nullptr;
    if (!loop)
        return FWADriverLog::StepFailed(this, "command init", "no bus work loop (register 0x%08x)",
                                        unsigned(address));
    fRetryTimer = com_orvo_driver_FWA_Timer::timer(this, TimerAction);
    if (!fRetryTimer)
        return FWADriverLog::StepFailed(this, "command init", "retry timer not created (register 0x%08x)",
                                        unsigned(address));
    if (IOReturn r = loop->addEventSource(fRetryTimer); r != kIOReturnSuccess)
        return FWADriverLog::StepFailed(
            this, "command init", "retry timer not added to the work loop (register 0x%08x, IOReturn 0x%08x)",
            unsigned(address), unsigned(r));
    return true;
}

// Also runs after an Init that stopped half way, so the timer and the bus command may be null.
void com_orvo_driver_FWA_FWReadQuad::free()
{
    if (fRetryTimer)
    {
        fRetryTimer->RemoveFromWorkLoop();
        fRetryTimer->release();
        fRetryTimer = nullptr;
    }
    OSSafeReleaseNULL(fCommand);
    com_orvo_driver_FWA_Command::free();
}

void com_orvo_driver_FWA_FWReadQuad::SetData(UInt32 value)
{
    // Kept in bus order, so 0x12345678 lies in memory as the bytes 12 34 56 78 whatever the host's
    // byte order.
    fQuad = OSSwapHostToBigInt32(value);
}

UInt32 com_orvo_driver_FWA_FWReadQuad::GetData()
{
    return OSSwapBigToHostInt32(fQuad);
}

IOReturn com_orvo_driver_FWA_FWReadQuad::SubmitNow()
{
    fRetryCount = 0;
    // True when Complete sends a requested repeat, as SubmitAsync has not yet changed the state;
    // the repeat then goes out 5 ms later.
    if (fState == kStateResubmitRequested)
        IOSleep(kResubmitDelayMs);
    return SubmitTheCommand();
}

// Apart from SubmitNow so that a timed retry sends again without clearing fRetryCount.
IOReturn com_orvo_driver_FWA_FWReadQuad::SubmitTheCommand()
{
    return SendQuad(fCommand, fAddress, &fQuad, FamilyCallback, this);
}

void com_orvo_driver_FWA_FWReadQuad::FamilyCallback(void* refcon, IOReturn status, IOFireWireNub*,
                                                    IOFWCommand*)
{
    auto* self = static_cast<com_orvo_driver_FWA_FWReadQuad*>(refcon);
    // When this starts a retry, Retry takes its own reference before the transfer's is dropped
    // below, so the count cannot reach zero in between.
    self->HandleCallback(status);
    self->release(); // the transfer's reference
}

void com_orvo_driver_FWA_FWReadQuad::HandleCallback(IOReturn status)
{
    // Other results, failures included, go straight to Complete.
    if (status == kIOReturnTimeout)
    {
        fRetryCount++;
        // With a limit of 16, time-outs 1 to 15 start a retry and the 16th is reported: 16 sends
        // with 15 pauses of 10 ms. The state stays submitted meanwhile, so a Submit in this time
        // only requests a repeat.
        if (fRetryCount < GetMaxRetries())
        {
            Retry();
            return;
        }
    }
    Complete(status);
}

void com_orvo_driver_FWA_FWReadQuad::Retry()
{
    retain(); // the pending retry's reference
    fRetryTimer->setTimeoutMS(kRetryDelayMs);
}

void com_orvo_driver_FWA_FWReadQuad::HandleTimerExpiration()
{
    // A send that succeeds holds its own transfer reference, so the retry's can be released below
    // in either case.
    IOReturn r = SubmitTheCommand();
    // A retry that cannot even be sent ends the command, so it never stays submitted for ever.
    if (r != kIOReturnSuccess)
        Complete(r);
    release();
}

void com_orvo_driver_FWA_FWReadQuad::TimerAction(OSObject* owner, IOTimerEventSource*)
{
    static_cast<com_orvo_driver_FWA_FWReadQuad*>(owner)->HandleTimerExpiration();
}

// ---- write

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_FWWriteQuad, com_orvo_driver_FWA_Command)

bool com_orvo_driver_FWA_FWWriteQuad::Init(IOFireWireNub* nub, UInt32 address, CompletionProc completion,
                                           void* context)
{
    if (!nub)
        return FWADriverLog::StepFailed(this, "command init", "no FireWire unit (register 0x%08x)",
                                        unsigned(address));
    if (!com_orvo_driver_FWA_Command::Init(completion, context, false))
        return false;
    fNub = nub;
    fAddress = address;
    fCommand =
        nub->createWriteQuadCommand(FWAddress(kRegisterSpaceHi, address), &fQuad, 1, nullptr, nullptr, false);
    if (!fCommand)
        return FWADriverLog::StepFailed(this, "command init",
                                        "bus write command not created (register 0x%08x)", unsigned(address));
    return true;
}

void com_orvo_driver_FWA_FWWriteQuad::free()
{
    OSSafeReleaseNULL(fCommand);
    com_orvo_driver_FWA_Command::free();
}

void com_orvo_driver_FWA_FWWriteQuad::SetData(UInt32 value)
{
    fQuad = OSSwapHostToBigInt32(value);
}

UInt32 com_orvo_driver_FWA_FWWriteQuad::GetData()
{
    return OSSwapBigToHostInt32(fQuad);
}

IOReturn com_orvo_driver_FWA_FWWriteQuad::SubmitNow()
{
    // reinit copies the quadlet, so the newest data goes out.
    return SendQuad(fCommand, fAddress, &fQuad, FamilyCallback, this);
}

void com_orvo_driver_FWA_FWWriteQuad::FamilyCallback(void* refcon, IOReturn status, IOFireWireNub*,
                                                     IOFWCommand*)
{
    auto* self = static_cast<com_orvo_driver_FWA_FWWriteQuad*>(refcon);
    // A write has no timed retry: a time-out reaches the completion routine at once.
    self->Complete(status);
    self->release();
}
