/*
 * Holds the shared start and end of a user client's life: init takes the port lock and the engine
 * reference, and free gives back whatever is still held. HandOutBlock ends a memory request with a
 * fresh descriptor, and refusals go through the driver log so that the line and the result come
 * from one call.
 */
#include "engine/com_orvo_driver_FWA_EngineUserClient.h"

#include "support/DriverLog.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_EngineUserClient, IOUserClient)

IOReturn com_orvo_driver_FWA_EngineUserClient::AllocationFailed(const char* step)
{
    return FWADriverLog::StepFailedWith(nullptr, step, kIOReturnNoMemory);
}

bool com_orvo_driver_FWA_EngineUserClient::init(com_orvo_driver_FWA_Engine* engine, task_t task,
                                                void* securityID, UInt32 type)
{
    if (!engine)
        return FWADriverLog::StepFailed(this, "init", "no engine");
    if (!initWithTask(task, securityID, type))
        return FWADriverLog::StepFailed(this, "init", "user client base refused (type 0x%08x)",
                                        unsigned(type));
    fPortLock = IOLockAlloc();
    if (!fPortLock)
        return FWADriverLog::StepFailed(this, "init", "port lock not allocated");
    // Retained after the last step that can fail: when init refuses, fEngine is still null and
    // free has no reference to give back.
    fEngine = engine;
    fEngine->retain();
    return true;
}

void com_orvo_driver_FWA_EngineUserClient::free()
{
    // A close that has already dropped the reference leaves null here, so the engine is not
    // released twice.
    OSSafeReleaseNULL(fEngine);
    if (fPortLock)
    {
        IOLockFree(fPortLock);
        fPortLock = nullptr;
    }
    IOUserClient::free();
}

IOReturn com_orvo_driver_FWA_EngineUserClient::HandOutBlock(IOBufferMemoryDescriptor* block,
                                                            const char* missingBlock, IOByteCount size,
                                                            IODirection direction, IOOptionBits mapOptions,
                                                            IOOptionBits* options,
                                                            IOMemoryDescriptor** memory)
{
    if (!block)
        return FWADriverLog::StepFailedWith(this, missingBlock, kIOReturnError);
    // The caller takes over this new descriptor through memory; both outputs are written only once
    // it exists.
    IOMemoryDescriptor* md = IOMemoryDescriptor::withSubRange(block, 0, size, direction);
    if (!md)
        return FWADriverLog::StepFailedWith(this, "clientMemoryForType (memory descriptor not made)",
                                            kIOReturnNoMemory);
    *options = mapOptions;
    *memory = md;
    return kIOReturnSuccess;
}
