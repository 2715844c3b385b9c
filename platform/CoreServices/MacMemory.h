#pragma once
// Memory Manager handles: relocatable blocks reached through a master pointer. A locked handle's
// block does not move, so it can only shrink (or grow within the room it already has).
#include "CoreServices/MacErrors.h"
#include "CoreServices/MacTypes.h"

CF_EXTERN_C_BEGIN

// Null when the block cannot be allocated (MemError then gives memFullErr).
Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Sets MemError: memFullErr when the block cannot grow, nilHandleErr for a null handle.
void SetHandleSize(Handle h, Size newSize);
void HLock(Handle h);
void HUnlock(Handle h);
// The handle's state flags (0x80: locked).
SignedByte HGetState(Handle h);
void HSetState(Handle h, SignedByte flags);
// The status of the calling thread's last Memory Manager call.
OSErr MemError(void);

CF_EXTERN_C_END
