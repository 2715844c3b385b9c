// Image buffers: pictures of a pixel format in rows of a given pitch, whose memory is reached
// between locking and unlocking its base address; and the SMPTE time record of video.
#pragma once

#include "CoreFoundation/CoreFoundation.h"

#include <cstddef>
#include <cstdint>

typedef struct __CVBuffer* CVBufferRef;
typedef CVBufferRef CVImageBufferRef;
typedef CVImageBufferRef CVPixelBufferRef;
typedef int32_t CVReturn;
typedef uint64_t CVOptionFlags;

enum : CVReturn
{
    kCVReturnSuccess = 0,
    kCVReturnError = -6660,
    kCVReturnInvalidArgument = -6661,
    kCVReturnAllocationFailed = -6662,
    kCVReturnInvalidPixelFormat = -6680,
};

enum : OSType
{
    kCVPixelFormatType_422YpCbCr8 = 0x32767579,  // '2vuy'
    kCVPixelFormatType_422YpCbCr10 = 0x76323130, // 'v210'
};

enum : CVOptionFlags
{
    kCVPixelBufferLock_ReadOnly = 1,
};

typedef void (*CVPixelBufferReleaseBytesCallback)(void* releaseRefCon, const void* baseAddress);

// A buffer with its own memory and the layout's natural row bytes ('2vuy': 2 bytes a pixel; 'v210':
// 128 bytes per 48 pixels), rows 16-byte aligned.
CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, size_t width, size_t height, OSType pixelFormatType,
                             CFDictionaryRef attributes, CVPixelBufferRef* pixelBufferOut);
// A buffer over the caller's memory (bytesPerRow at least the natural row bytes); the callback (may
// be null) runs when the buffer goes.
CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef allocator, size_t width, size_t height,
                                      OSType pixelFormatType, void* baseAddress, size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback, void* releaseRefCon,
                                      CFDictionaryRef attributes, CVPixelBufferRef* pixelBufferOut);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags lockFlags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags unlockFlags);
// Null unless the base address is locked.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
// Bytes per row times height.
size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);

// The SMPTE time of a video frame (24 bytes).
struct CVSMPTETime
{
    SInt16 subframes;
    SInt16 subframeDivisor;
    UInt32 counter;
    UInt32 type;
    UInt32 flags;
    SInt16 hours;
    SInt16 minutes;
    SInt16 seconds;
    SInt16 frames;
};
static_assert(sizeof(CVSMPTETime) == 24);

enum : UInt32
{
    kCVSMPTETimeType24 = 0,
    kCVSMPTETimeType25 = 1,
    kCVSMPTETimeType30Drop = 2,
    kCVSMPTETimeType30 = 3,
};
enum : UInt32
{
    kCVSMPTETimeValid = 1u << 0,
    kCVSMPTETimeRunning = 1u << 1,
};
