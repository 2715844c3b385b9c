// Private: the objects behind the media references (queues, block buffers, format descriptions,
// sample and image buffers, stream clocks). Not for callers.
#pragma once

#include "CoreFoundation/CFInternal.h"
#include "CoreMediaIO/CMIOStreamClock.h"
#include "CoreMediaIO/CMSampleBuffer.h"
#include "CoreMediaIO/CMSimpleQueue.h"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace cmiopriv
{
// Type ids of the media objects, above those of the CoreFoundation and drawing types.
enum : CFTypeID
{
    kTypeSimpleQueue = 0x200,
    kTypeBlockBuffer,
    kTypeFormatDescription,
    kTypeSampleBuffer,
    kTypePixelBuffer,
    kTypeStreamClock,
};

// An object that carries attachments (retained keys and values).
struct Bearer : cfpriv::Object
{
    explicit Bearer(CFTypeID type) : Object(type) {}
    ~Bearer() override;

    std::mutex fAttachmentsLock;
    struct Attachment
    {
        CFStringRef key;
        CFTypeRef value;
        CMAttachmentMode mode;
    };
    std::vector<Attachment> fAttachments;
};
} // namespace cmiopriv

struct opaqueCMSimpleQueue : cfpriv::Object
{
    explicit opaqueCMSimpleQueue(int32_t capacity) : Object(cmiopriv::kTypeSimpleQueue), fCapacity(capacity)
    {
    }

    const int32_t fCapacity;
    std::mutex fLock;
    std::deque<const void*> fElements;
};

struct OpaqueCMBlockBuffer : cfpriv::Object
{
    OpaqueCMBlockBuffer() : Object(cmiopriv::kTypeBlockBuffer) {}
    ~OpaqueCMBlockBuffer() override;
    // Allocates the block when it is still missing; false when that fails.
    bool AssureMemory();

    unsigned char* fBlock = nullptr;
    size_t fBlockLength = 0;
    bool fOwnsBlock = false; // freed with free()
    size_t fOffset = 0;
    size_t fLength = 0;
    std::mutex fLock;
};

struct opaqueCMFormatDescription : cfpriv::Object
{
    opaqueCMFormatDescription() : Object(cmiopriv::kTypeFormatDescription) {}
    ~opaqueCMFormatDescription() override;
    bool Equal(const Object* other) const override;

    CMMediaType fMediaType = kCMMediaType_Video;
    UInt32 fSubType = 0;
    CMVideoDimensions fDimensions{0, 0};
    CFDictionaryRef fExtensions = nullptr; // owned, may be null
};

struct __CVBuffer : cmiopriv::Bearer
{
    __CVBuffer() : Bearer(cmiopriv::kTypePixelBuffer) {}
    ~__CVBuffer() override;

    size_t fWidth = 0, fHeight = 0, fBytesPerRow = 0;
    OSType fPixelFormat = 0;
    unsigned char* fBase = nullptr;
    bool fOwnsBase = false;
    CVPixelBufferReleaseBytesCallback fReleaseCallback = nullptr;
    void* fReleaseRefCon = nullptr;
    std::mutex fLock;
    int fLockCount = 0;
};

struct opaqueCMSampleBuffer : cmiopriv::Bearer
{
    opaqueCMSampleBuffer() : Bearer(cmiopriv::kTypeSampleBuffer) {}
    ~opaqueCMSampleBuffer() override;

    CMBlockBufferRef fDataBuffer = nullptr;   // retained, may be null
    CVImageBufferRef fImageBuffer = nullptr;  // retained, may be null
    CMFormatDescriptionRef fFormat = nullptr; // retained, may be null
    CMItemCount fNumSamples = 0;
    std::vector<CMSampleTimingInfo> fTiming;
    std::vector<size_t> fSizes;
    UInt64 fSequenceNumber = 0;
    UInt32 fDiscontinuityFlags = 0;
};

namespace cmiopriv
{
struct StreamClock : cfpriv::Object
{
    StreamClock() : Object(kTypeStreamClock) {}
    ~StreamClock() override;

    std::mutex fLock;
    CFStringRef fName = nullptr; // retained
    const void* fSource = nullptr;
    bool fInvalidated = false;
    std::vector<CMIOStreamClockEvent> fEvents;
};

template <class T> T* As(CFTypeRef cf, CFTypeID type)
{
    return cfpriv::IsType(cf, type) ? const_cast<T*>(static_cast<const T*>(cfpriv::Obj(cf))) : nullptr;
}
} // namespace cmiopriv
