// Counts bus transfers in flight so that their owner can abort a pipe and wait until every
// completion has run. The owner holds one use from the start; taking a use fails once removal
// began.
#pragma once

#include "libkern/IOReturn.h"
#include "libkern/OSObject.h"

class IOCommandGate;
class IOWorkLoop;

class com_orvo_driver_FWA_IOCommandRemoveLock : public OSObject
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_IOCommandRemoveLock)

public:
    // A lock whose gate is on workLoop (retained), or null.
    static com_orvo_driver_FWA_IOCommandRemoveLock* withWorkLoop(IOWorkLoop* workLoop);

    // kIOReturnError while removing.
    IOReturn AddUse();
    // Wakes the remover when the count reaches 0.
    void DropUse();
    // Marks removal, drops the owner's use and sleeps through the gate until no transfer is in
    // flight (every wake-up checks the count again); then re-arms (count 1, not removing).
    void WaitToRemove();

    SInt32 GetCount() const { return fCount; }
    bool IsRemoving() const { return fRemoving; }
    IOCommandGate* GetGate() const { return fGate; }

protected:
    void free() override;

private:
    static IOReturn AddAction(OSObject* owner, void*, void*, void*, void*);
    static IOReturn DropAction(OSObject* owner, void*, void*, void*, void*);
    static IOReturn WaitAction(OSObject* owner, void*, void*, void*, void*);

    IOWorkLoop* fWorkLoop = nullptr;
    IOCommandGate* fGate = nullptr;
    SInt32 fCount = 1;
    bool fRemoving = false;
};
