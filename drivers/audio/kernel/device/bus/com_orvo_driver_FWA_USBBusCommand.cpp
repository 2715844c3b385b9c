/*
 * Builds register commands for a provider and submits them. A factory sets the command's type,
 * address and size, the caller fills in the data, and SubmitNow passes the command to the
 * provider's SubmitCommand. An asynchronous command returns with the submission's result, while a
 * synchronous one goes on to wait under fLock for its completion.
 */
#include "device/bus/com_orvo_driver_FWA_USBBusCommand.h"

#include <cstring>

#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_USBBusCommand, com_orvo_driver_FWA_Command)

com_orvo_driver_FWA_USBBusCommand*
com_orvo_driver_FWA_USBBusCommand::withQuadlet(com_orvo_driver_FWA_Provider* provider, UInt32 type,
                                               UInt32 address, CompletionProc completion, void* context,
                                               UInt32 maxRetries)
{
    // Type 2 is refused here, so a block write has to come from withBlock, which also sizes its
    // buffer.
    if (!provider || type > kTypeWrite)
        return nullptr;
    auto* c = new com_orvo_driver_FWA_USBBusCommand;
    if (!c->Init(completion, context, true))
    {
        c->release();
        return nullptr;
    }
    c->fProvider = provider;
    c->fType = type;
    c->fAddress = address;
    c->fMaxRetries = maxRetries;
    return c;
}

com_orvo_driver_FWA_USBBusCommand*
com_orvo_driver_FWA_USBBusCommand::withBlock(com_orvo_driver_FWA_Provider* provider, UInt32 address,
                                             UInt32 size, CompletionProc completion, void* context,
                                             UInt32 maxRetries)
{
    if (size > kMaxBlockBytes)
        return nullptr;
    // Created as type 1 because withQuadlet rejects type 2; the real type is set once creation
    // succeeds.
    com_orvo_driver_FWA_USBBusCommand* c =
        withQuadlet(provider, kTypeWrite, address, completion, context, maxRetries);
    if (!c)
        return nullptr;
    c->fType = kTypeWriteBlock;
    c->fSize = size;
    // A size of 0 is accepted and leaves fBlock empty, so GetBlockData answers null.
    c->fBlock.assign(size, 0);
    return c;
}

void com_orvo_driver_FWA_USBBusCommand::SetBlockData(const void* bytes, UInt32 length)
{
    // A mismatch is ignored silently: 4 bytes offered to an 8-byte block leave its contents
    // unchanged.
    if (bytes && fType == kTypeWriteBlock && length == fSize && length)
        std::memcpy(fBlock.data(), bytes, length);
}

com_orvo_driver_FWA_USBBusCommand*
com_orvo_driver_FWA_USBBusCommand::Enqueue(com_orvo_driver_FWA_USBBusCommand*& head)
{
    return EnqueueOn(head);
}

void com_orvo_driver_FWA_USBBusCommand::Dequeue(com_orvo_driver_FWA_USBBusCommand*& head)
{
    DequeueFrom(head);
}

IOReturn com_orvo_driver_FWA_USBBusCommand::SubmitNow()
{
    if (IsAsync())
        return fProvider->SubmitCommand(this);
    // The answer completes on the bus work loop: waiting on it there would never end.
    if (IOWorkLoop* loop = fProvider->GetBusWorkLoop(); loop && loop->onThread())
        return kIOReturnNotPermitted;
    // Clear the flag before submitting: the completion may run before SubmitCommand returns, and
    // clearing it afterwards would erase that signal and leave the wait to run to its deadline.
    IOLockLock(fLock);
    fSyncDone = false;
    IOLockUnlock(fLock);
    IOReturn r = fProvider->SubmitCommand(this);
    if (r != kIOReturnSuccess)
        return r;
    IOLockLock(fLock);
    r = WaitForDoneLocked(kSyncWaitMs);
    IOLockUnlock(fLock);
    return r;
}
