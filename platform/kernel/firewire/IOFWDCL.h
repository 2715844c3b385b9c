// Transfer programs of the isochronous ports (DCL: data stream control language): a linked
// list of commands that the port runs packet by packet.
#pragma once

#include <cstdint>

#include "libkern/OSTypes.h"

class IOMemoryMap;
class IOWorkLoop;

// Opcodes; kFWDCLOpDynamicFlag marks a command that may be changed while the program runs.
enum
{
    kDCLSendPacketStartOp = 1,
    kDCLSendPacketOp = 3,
    kDCLReceivePacketStartOp = 5,
    kDCLReceivePacketOp = 6,
    kDCLCallProcOp = 8,
    kDCLLabelOp = 9,
    kDCLJumpOp = 10,
    kDCLSetTagSyncBitsOp = 11,
    kDCLUpdateDCLListOp = 12,
    kDCLTimeStampOp = 13,
    kDCLPtrTimeStampOp = 14
};
constexpr UInt32 kFWDCLOpDynamicFlag = 1u << 16;
constexpr UInt32 kFWDCLOpFlagMask = 0xFFFF0000u;

struct DCLCommand
{
    DCLCommand* pNextDCLCommand;
    UInt32 compilerData;
    UInt32 opcode;
    UInt32 operands[1];
};
typedef DCLCommand* DCLCommandPtr;

struct DCLLabel
{
    DCLCommand* pNextDCLCommand;
    UInt32 compilerData;
    UInt32 opcode;
};
typedef DCLLabel* DCLLabelPtr;

struct DCLTransferPacket
{
    DCLCommand* pNextDCLCommand;
    UInt32 compilerData;
    UInt32 opcode;
    void* buffer;
    UInt32 size;
};

typedef uintptr_t DCLCallProcDataType;
typedef void(DCLCallCommandProc)(DCLCommand* command);

struct DCLCallProc
{
    DCLCommand* pNextDCLCommand;
    UInt32 compilerData;
    UInt32 opcode;
    DCLCallCommandProc* proc;
    DCLCallProcDataType procData;
};

struct DCLJump
{
    DCLCommand* pNextDCLCommand;
    UInt32 compilerData;
    UInt32 opcode;
    DCLLabel* pJumpDCLLabel;
};

struct DCLSetTagSyncBits
{
    DCLCommand* pNextDCLCommand;
    UInt32 compilerData;
    UInt32 opcode;
    UInt16 tagBits;
    UInt16 syncBits;
};

struct DCLPtrTimeStamp
{
    DCLCommand* pNextDCLCommand;
    UInt32 compilerData;
    UInt32 opcode;
    UInt32* timeStampPtr;
};

// Port options of the task information's auxiliary record (version 1 and later).
enum IOFWIsochPortOptions
{
    kFWIsochPortDefaultOptions = 0,
    kFWIsochPortUseSeparateKernelThread = 1 << 0,
    kFWIsochEnableRobustness = 1 << 1,
    kFWIsochRequireLastContext = 1 << 2
};

struct DCLTaskInfoAux
{
    UInt32 version;
    union
    {
        struct
        {
            IOMemoryMap* bufferMemoryMap;
            IOWorkLoop* workloop;
        } v0;
        struct
        {
            IOMemoryMap* bufferMemoryMap;
            IOWorkLoop* workloop;
            IOFWIsochPortOptions options;
        } v1;
        struct
        {
            IOMemoryMap* bufferMemoryMap;
            IOWorkLoop* workloop;
            IOFWIsochPortOptions options;
            void* refcon;
        } v2;
    } u;
};

struct DCLTaskInfo
{
    UInt32 unused0;
    UInt32 unused1;
    UInt32 unused2;
    UInt32 unused3;
    UInt32 unused4;
    DCLTaskInfoAux* auxInfo;
};

// Notifications to a running port about changed commands.
enum IOFWDCLNotificationType
{
    kFWDCLUpdateNotification = 1,
    kFWDCLModifyNotification = 2
};
