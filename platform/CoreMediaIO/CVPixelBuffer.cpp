/*
 * Creates reference-counted picture buffers, either over zeroed memory of their own or over the
 * caller's, and gives access to their pixels and layout. Both creators check the layout through
 * CVNaturalRowBytes and fill in the same fields, which the getters then read back. The pixels are
 * reachable only while the lock count is above zero, so a caller locks, takes the base address,
 * and unlocks when done with it.
 */
#include "CoreMediaIO/CMIOPrivate.h"

#include <cstdlib>
#include <new>

using cmiopriv::As;

namespace
{
// The natural row bytes of a layout; 0 for a layout not known here.
size_t CVNaturalRowBytes(OSType format, size_t width)
{
    // For 'v210' the width is rounded up to whole groups of 48 pixels: 1280 gives 27 groups, or
    // 3456 bytes. A width of 0 also yields 0, so the creators turn it down by the same test as an
    // unknown format.
    switch (format)
    {
    case kCVPixelFormatType_422YpCbCr8:
        return width * 2;
    case kCVPixelFormatType_422YpCbCr10:
        return (width + 47) / 48 * 128;
    default:
        return 0;
    }
}

__CVBuffer* CVBufferOf(CVPixelBufferRef b)
{
    return As<__CVBuffer>(b, cmiopriv::kTypePixelBuffer);
}
} // namespace

__CVBuffer::~__CVBuffer()
{
    // Memory from calloc is freed here; the caller's memory is only handed back through its
    // callback, and left alone when there is none.
    if (fOwnsBase)
        std::free(fBase);
    else if (fReleaseCallback)
        fReleaseCallback(fReleaseRefCon, fBase);
}

CVReturn CVPixelBufferCreate(CFAllocatorRef, size_t width, size_t height, OSType format, CFDictionaryRef,
                             CVPixelBufferRef* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    *out = nullptr;
    const size_t natural = CVNaturalRowBytes(format, width);
    if (natural == 0)
        return kCVReturnInvalidPixelFormat;
    if (height == 0)
        return kCVReturnInvalidArgument;
    // Rounded up to a multiple of 16: a '2vuy' row of 1001 pixels needs 2002 bytes and gets 2016.
    const size_t rowBytes = (natural + 15) / 16 * 16;
    auto* b = new (std::nothrow) __CVBuffer;
    if (!b)
        return kCVReturnAllocationFailed;
    b->fBase = static_cast<unsigned char*>(std::calloc(height, rowBytes));
    if (!b->fBase)
    {
        CFRelease(b);
        return kCVReturnAllocationFailed;
    }
    // Set only once there is memory from calloc to free.
    b->fOwnsBase = true;
    b->fWidth = width;
    b->fHeight = height;
    b->fBytesPerRow = rowBytes;
    b->fPixelFormat = format;
    *out = b;
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef, size_t width, size_t height, OSType format,
                                      void* baseAddress, size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback, void* releaseRefCon,
                                      CFDictionaryRef, CVPixelBufferRef* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    *out = nullptr;
    const size_t natural = CVNaturalRowBytes(format, width);
    if (natural == 0)
        return kCVReturnInvalidPixelFormat;
    // A pitch below the natural row bytes would make neighbouring rows overlap; a larger one is
    // kept as given, padding included.
    if (!baseAddress || height == 0 || bytesPerRow < natural)
        return kCVReturnInvalidArgument;
    auto* b = new (std::nothrow) __CVBuffer;
    if (!b)
        return kCVReturnAllocationFailed;
    b->fBase = static_cast<unsigned char*>(baseAddress);
    b->fReleaseCallback = releaseCallback;
    b->fReleaseRefCon = releaseRefCon;
    b->fWidth = width;
    b->fHeight = height;
    b->fBytesPerRow = bytesPerRow;
    b->fPixelFormat = format;
    *out = b;
    return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef b)
{
    if (b)
        CFRetain(b);
    return b;
}

void CVPixelBufferRelease(CVPixelBufferRef b)
{
    if (b)
        CFRelease(b);
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags)
{
    __CVBuffer* b = CVBufferOf(buffer);
    if (!b)
        return kCVReturnInvalidArgument;
    std::lock_guard<std::mutex> hold(b->fLock);
    // Locks are counted, not exclusive: several holders may have the buffer locked at once, and
    // each lock needs its own unlock. After two locks and one unlock the base address is still
    // available.
    ++b->fLockCount;
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags)
{
    __CVBuffer* b = CVBufferOf(buffer);
    if (!b)
        return kCVReturnInvalidArgument;
    std::lock_guard<std::mutex> hold(b->fLock);
    // An unlock without a matching lock is refused, which keeps the count from going below zero.
    if (b->fLockCount == 0)
        return kCVReturnError;
    --b->fLockCount;
    return kCVReturnSuccess;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer)
{
    __CVBuffer* b = CVBufferOf(buffer);
    if (!b)
        return nullptr;
    std::lock_guard<std::mutex> hold(b->fLock);
    // The mutex covers only the reading of the count. The pointer is used after it is released, so
    // the caller's own lock must stay in place meanwhile.
    return b->fLockCount > 0 ? b->fBase : nullptr;
}

size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef b)
{
    return CVBufferOf(b) ? b->fBytesPerRow : 0;
}

size_t CVPixelBufferGetWidth(CVPixelBufferRef b)
{
    return CVBufferOf(b) ? b->fWidth : 0;
}

size_t CVPixelBufferGetHeight(CVPixelBufferRef b)
{
    return CVBufferOf(b) ? b->fHeight : 0;
}

size_t CVPixelBufferGetDataSize(CVPixelBufferRef b)
{
    return CVBufferOf(b) ? b->fBytesPerRow * b->fHeight : 0;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef b)
{
    return CVBufferOf(b) ? b->fPixelFormat : 0;
}
