// Basic types of the kernel's I/O interfaces.
#pragma once

#include <cstdint>

#include "libkern/OSTypes.h"
#include "libkern/IOReturn.h"

typedef uint32_t IOOptionBits;
typedef int32_t IOFixed;
typedef uint32_t IOVersion;
typedef uint32_t IOItemCount;
typedef uint32_t IOCacheMode;
typedef uint32_t IOByteCount32;
typedef uint64_t IOByteCount64;
// Byte counts are 64 bits wide here; storing one in IOByteCount32 keeps only the low half, so
// 0x100000000 would become 0.
typedef uint64_t IOByteCount;
typedef uint64_t IOPhysicalAddress64;
typedef uint64_t IOPhysicalLength64;
typedef uint64_t IOPhysicalAddress;
typedef uint64_t IOPhysicalLength;
// Follows the pointer size of the build, while mach_vm_address_t is 64 bits everywhere.
typedef uintptr_t IOVirtualAddress;
typedef uint64_t mach_vm_address_t;
typedef uint64_t mach_vm_size_t;
typedef uint32_t natural_t;
typedef int32_t integer_t;
typedef uint32_t mach_msg_size_t;
typedef uint32_t IOMessage;
typedef uint32_t UInt;

// A task (process) as seen by the kernel stand-in; opaque to drivers.
struct task;
typedef struct task* task_t;
// A user port that receives messages from the kernel; opaque to drivers.
struct ipc_port;
typedef struct ipc_port* mach_port_t;
// Ports are pointers here, so the null port is a typed null pointer, not an integer.
#define MACH_PORT_NULL ((mach_port_t)0)

extern task_t kernel_task;
task_t current_task();

struct IOVirtualRange
{
    IOVirtualAddress address;
    IOByteCount length;
};

struct IOAddressRange
{
    mach_vm_address_t address;
    mach_vm_size_t length;
};

enum IODirection
{
    kIODirectionNone = 0x0,
    kIODirectionIn = 0x1,  // device to memory
    kIODirectionOut = 0x2, // memory to device
    // The directions are bits: both combined names equal 3, and a test for one direction must mask
    // with & instead of comparing.
    kIODirectionOutIn = kIODirectionOut | kIODirectionIn,
    kIODirectionInOut = kIODirectionIn | kIODirectionOut,
};

// Cache modes are accepted and ignored: memory here is ordinary memory.
constexpr IOOptionBits kIODefaultCache = 0;
constexpr IOOptionBits kIOInhibitCache = 1;
constexpr IOOptionBits kIOWriteThruCache = 2;
constexpr IOOptionBits kIOCopybackCache = 3;
constexpr IOOptionBits kIOWriteCombineCache = 4;

constexpr IOOptionBits kIOMapAnywhere = 0x00000001;
// Selects bits 8 to 10, which hold a cache mode shifted left by 8: kIOInhibitCache is 1, and 1 <<
// 8 is 0x100, kIOMapInhibitCache.
constexpr IOOptionBits kIOMapCacheMask = 0x00000700;
constexpr IOOptionBits kIOMapDefaultCache = 0x00000000;
constexpr IOOptionBits kIOMapInhibitCache = 0x00000100;
// This and the next two are single bits outside the cache mask, so they combine freely with a
// cache mode.
constexpr IOOptionBits kIOMapReadOnly = 0x00001000;
constexpr IOOptionBits kIOMapReference = 0x00004000;
constexpr IOOptionBits kIOMapUnique = 0x00008000;

#define IOMessageFromValue(v) ((IOMessage)(v))
// Sets the code into the common base: 0x010 gives 0xe0000010.
#define iokit_common_msg(message) ((IOMessage)(0xe0000000u | (message)))
// sub is combined without shifting, so it must already be in its final bit position.
#define iokit_family_msg(sub, message) ((IOMessage)(0xe0000000u | (sub) | (message)))
// The base leaves the low 14 bits free; a message above 0x3fff would run into the bits of the
// base.
#define iokit_vendor_specific_msg(message) ((IOMessage)(0xe00fc000u | (message)))

#define kIOMessageServiceIsTerminated iokit_common_msg(0x010)
#define kIOMessageServiceIsSuspended iokit_common_msg(0x020)
#define kIOMessageServiceIsResumed iokit_common_msg(0x030)
#define kIOMessageServiceIsRequestingClose iokit_common_msg(0x100)
#define kIOMessageServiceIsAttemptingOpen iokit_common_msg(0x101)
#define kIOMessageServiceWasClosed iokit_common_msg(0x110)
#define kIOMessageServiceBusyStateChange iokit_common_msg(0x120)
#define kIOMessageCanDevicePowerOff iokit_common_msg(0x200)
#define kIOMessageDeviceWillPowerOff iokit_common_msg(0x210)
#define kIOMessageDeviceHasPoweredOn iokit_common_msg(0x230)
#define kIOMessageSystemWillSleep iokit_common_msg(0x280)
#define kIOMessageSystemHasPoweredOn iokit_common_msg(0x300)
