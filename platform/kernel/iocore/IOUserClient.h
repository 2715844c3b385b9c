// The kernel end of a user program's connection to a service: methods called by number,
// memory handed out for mapping, properties set from user space and a notification port.
#pragma once

#include "iocore/IOMachPort.h"
#include "iocore/IOMemoryDescriptor.h"
#include "iocore/IOService.h"

typedef uint64_t io_user_reference_t;
typedef uint64_t io_user_scalar_t;

// Old-style method table entries. Methods of any arity are stored by casting to IOMethod (the
// table's form); the warning for that cast is off for files that use these tables.
#pragma GCC diagnostic ignored "-Wcast-function-type"
typedef IOReturn (IOService::*IOMethod)(void* p1, void* p2, void* p3, void* p4, void* p5, void* p6);

enum
{
    kIOUCTypeMask = 0x0000000f,
    kIOUCScalarIScalarO = 0,
    kIOUCScalarIStructO = 2,
    kIOUCStructIStructO = 3,
    kIOUCScalarIStructI = 4,
};

// A structure size that is not checked (the method gets the size it was given).
#define kIOUCVariableStructureSize 0xffffffff

// count0 / count1 by kind: ScalarIScalarO: scalars in / scalars out; ScalarIStructO: scalars in /
// structure out size; StructIStructO: structure in size / structure out size; ScalarIStructI:
// scalars in / structure in size. Arguments reach the method in this order: scalars in, then
// the structure in (with its size as a value) or structure out (with a pointer to its size),
// or for StructIStructO: in, out, in size (value), pointer to out size.
struct IOExternalMethod
{
    IOService* object;
    IOMethod func;
    IOOptionBits flags;
    IOByteCount count0;
    IOByteCount count1;
};

struct IOExternalMethodArguments
{
    uint32_t version;
    uint32_t selector;
    mach_port_t asyncWakePort;
    io_user_reference_t* asyncReference;
    uint32_t asyncReferenceCount;
    const uint64_t* scalarInput;
    uint32_t scalarInputCount;
    const void* structureInput;
    uint32_t structureInputSize;
    IOMemoryDescriptor* structureInputDescriptor;
    uint64_t* scalarOutput;
    uint32_t scalarOutputCount;
    void* structureOutput;
    uint32_t structureOutputSize;
    IOMemoryDescriptor* structureOutputDescriptor;
    uint32_t structureOutputDescriptorSize;
    uint32_t __reservedA;
    OSObject** structureVariableOutputData;
};

typedef IOReturn (*IOExternalMethodAction)(OSObject* target, void* reference,
                                           IOExternalMethodArguments* arguments);

// Counts are checked exactly before the function runs, except kIOUCVariableStructureSize.
struct IOExternalMethodDispatch
{
    IOExternalMethodAction function;
    uint32_t checkScalarInputCount;
    uint32_t checkStructureInputSize;
    uint32_t checkScalarOutputCount;
    uint32_t checkStructureOutputSize;
};

// Largest structure that crosses a connection in one call.
#define kIOUserClientMaxStructureSize (16u * 1024u * 1024u)
// Most scalars in or out of one call.
#define kIOUserClientMaxScalarCount 16u

class IOUserClient : public IOService
{
    OSDeclareAbstractStructors(IOUserClient)

public:
    virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type, OSDictionary* properties);
    virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type);

    // The user program closed the connection (or ended): the default does nothing more.
    virtual IOReturn clientClose();
    // The owning task ended with the connection open: the default calls clientClose.
    virtual IOReturn clientDied();

    // New-style dispatch: with a dispatch record, its counts are checked and its function
    // called; without, the old-style table (getTargetAndMethodForIndex) is used.
    virtual IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                    IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                                    void* reference = nullptr);
    virtual IOExternalMethod* getTargetAndMethodForIndex(IOService** targetP, UInt32 index);
    virtual IOExternalMethod* getExternalMethodForIndex(UInt32 index);

    // The memory of a type for the user to map; the caller consumes the returned reference.
    virtual IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory);
    virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon);
    virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t refCon);

    // "root": the task's user is the superuser; anything else is granted.
    static IOReturn clientHasPrivilege(void* securityToken, const char* privilegeName);

    task_t getOwningTask() const { return fOwningTask; }

protected:
    task_t fOwningTask;
};
