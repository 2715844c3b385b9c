/*
 * Implements the register commands that travel over Thunderbolt as messages. A command is made by
 * a withAddress factory, given its data, and submitted; the provider then queues it, sends it and
 * ends it. SubmitNow either returns once the provider has taken the command or, for a synchronous
 * one, sleeps on the command's lock until it is done.
 */
#include "device/bus/com_orvo_driver_FWA_TBTBusCommand.h"

#include <cstring>

#include "device/bus/com_orvo_driver_FWA_TBTProvider.h"
#include "support/DriverLog.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_TBTBusCommand, com_orvo_driver_FWA_Command)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_TBTQuadletCommand, com_orvo_driver_FWA_TBTBusCommand)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_TBTBlockCommand, com_orvo_driver_FWA_TBTBusCommand)

bool com_orvo_driver_FWA_TBTBusCommand::InitCommand(com_orvo_driver_FWA_TBTProvider* provider, UInt32 address,
                                                    UInt32 type, CompletionProc completion, void* refcon)
{
    // A null provider is refused here because SubmitNow uses fProvider without a test.
    if (!provider || type > kWriteBlock || !Init(completion, refcon, true))
        return false;
    fProvider = provider;
    fAddress = address;
    fCommandType = type;
    // Zero means that no data has been set yet; the block command relies on this to refuse an
    // empty write.
    fDataSize = 0;
    return true;
}

IOReturn com_orvo_driver_FWA_TBTBusCommand::SubmitNow()
{
    if (IsAsync())
        return fProvider->SubmitCommand(this);
    // The answer is handled inside the provider's gate: waiting there would never end.
    if (IOWorkLoop* loop = fProvider->GetBusWorkLoop(); loop && (loop->inGate() || loop->onThread()))
        return kIOReturnUnsupported;
    IOLockLock(fLock);
    // Cleared under the lock and before the submit: clearing it afterwards could wipe out an
    // answer that has already come, and the wait would then run to its limit.
    fSyncDone = false;
    IOReturn r = fProvider->SubmitCommand(this);
    // A command the provider did not take gets no completion, so there is nothing to wait for.
    if (r != kIOReturnSuccess)
    {
        IOLockUnlock(fLock);
        return r;
    }
    r = WaitForDoneLocked(kSyncWaitMs);
    IOLockUnlock(fLock);
    return r;
}

com_orvo_driver_FWA_TBTBusCommand*
com_orvo_driver_FWA_TBTBusCommand::Enqueue(com_orvo_driver_FWA_TBTBusCommand*& head)
{
    return EnqueueOn(head);
}

void com_orvo_driver_FWA_TBTBusCommand::Dequeue(com_orvo_driver_FWA_TBTBusCommand*& head)
{
    DequeueFrom(head);
}

// ---- quadlet

com_orvo_driver_FWA_TBTQuadletCommand*
com_orvo_driver_FWA_TBTQuadletCommand::withAddress(com_orvo_driver_FWA_TBTProvider* provider, UInt32 address,
                                                   UInt32 type, CompletionProc completion, void* refcon)
{
    // A quadlet command has room for one value only, so kWriteBlock is refused here and needs the
    // block class.
    if (type != kReadQuadlet && type != kWriteQuadlet)
        return nullptr;
    auto* c = new com_orvo_driver_FWA_TBTQuadletCommand;
    if (!c->InitCommand(provider, address, type, completion, refcon))
    {
        c->release();
        return nullptr;
    }
    return c;
}

void com_orvo_driver_FWA_TBTQuadletCommand::SetData(UInt32 value)
{
    fValue = value;
    fDataSize = 4;
}

// ---- block

com_orvo_driver_FWA_TBTBlockCommand*
com_orvo_driver_FWA_TBTBlockCommand::withAddress(com_orvo_driver_FWA_TBTProvider* provider, UInt32 address,
                                                 CompletionProc completion, void* refcon)
{
    auto* c = new com_orvo_driver_FWA_TBTBlockCommand;
    if (!c->InitCommand(provider, address, kWriteBlock, completion, refcon))
    {
        c->release();
        return nullptr;
    }
    return c;
}

void com_orvo_driver_FWA_TBTBlockCommand::SetBlockData(const void* bytes, UInt32 length)
{
    // The test protects the fixed array from the copy: 248 bytes pass, 249 do not. On a fresh
    // command a refusal leaves fDataSize at 0, which makes the later submit fail too.
    if (!bytes || length == 0 || length > kMaxBlockBytes)
    {
        FWADriverLog::StepFailed(this, "block data", "%u bytes for register 0x%08x refused (1 to %u)",
                                 unsigned(length), unsigned(fAddress), unsigned(kMaxBlockBytes));
        return;
    }
    std::memcpy(fBytes, bytes, length);
    fDataSize = length;
}

IOReturn com_orvo_driver_FWA_TBTBlockCommand::SubmitNow()
{
    if (fDataSize == 0)
        return FWADriverLog::StepFailedWith(this, "block write", kIOReturnBadArgument);
    return com_orvo_driver_FWA_TBTBusCommand::SubmitNow();
}
