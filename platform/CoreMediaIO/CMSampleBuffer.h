// Sample buffers: one or more samples of a format, with their timing, sizes, sequence number and
// discontinuity flags, carried in a block buffer or an image buffer, and attachments by key.
#pragma once

#include "CoreMediaIO/CMBlockBuffer.h"
#include "CoreMediaIO/CMFormatDescription.h"
#include "CoreMediaIO/CMTime.h"
#include "CoreMediaIO/CVPixelBuffer.h"

typedef struct opaqueCMSampleBuffer* CMSampleBufferRef;
typedef CFTypeRef CMAttachmentBearerRef;
typedef long CMItemCount;
typedef uint32_t CMAttachmentMode;

struct CMSampleTimingInfo
{
    CMTime duration;
    CMTime presentationTimeStamp;
    CMTime decodeTimeStamp;
};

enum : CMAttachmentMode
{
    kCMAttachmentMode_ShouldNotPropagate = 0,
    kCMAttachmentMode_ShouldPropagate = 1,
};

enum : OSStatus
{
    kCMSampleBufferError_AllocationFailed = -12730,
    kCMSampleBufferError_RequiredParameterMissing = -12731,
    kCMSampleBufferError_BufferHasNoSampleSizes = -12735,
    kCMSampleBufferError_InvalidEntryCount = -12744,
    kCMSampleBufferError_ArrayTooSmall = -12737,
};

// Attachments of captured samples: the host time (a 64-bit number) and the SMPTE time (24 bytes of
// data holding a CVSMPTETime).
extern const CFStringRef kCMIOSampleBufferAttachmentKey_HostTime;
extern const CFStringRef kCMIOSampleBufferAttachmentKey_SMPTETime;

enum : UInt32
{
    kCMIOSampleBufferNoDiscontinuities = 0,
};

// A buffer of numSamples samples over dataBuffer (retained); timing entries 0, 1 or numSamples;
// size entries 0, 1 or numSamples.
OSStatus CMIOSampleBufferCreate(CFAllocatorRef allocator, CMBlockBufferRef dataBuffer,
                                CMFormatDescriptionRef formatDescription, UInt32 numSamples,
                                UInt32 numSampleTimingEntries, const CMSampleTimingInfo* sampleTimingArray,
                                UInt32 numSampleSizeEntries, const size_t* sampleSizeArray,
                                UInt64 sequenceNumber, UInt32 discontinuityFlags,
                                CMSampleBufferRef* sampleBufferOut);
// One picture in an image buffer (retained).
OSStatus CMIOSampleBufferCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
                                              CMFormatDescriptionRef formatDescription,
                                              const CMSampleTimingInfo* sampleTiming, UInt64 sequenceNumber,
                                              UInt32 discontinuityFlags, CMSampleBufferRef* sampleBufferOut);
UInt64 CMIOSampleBufferGetSequenceNumber(CMSampleBufferRef buffer);
UInt32 CMIOSampleBufferGetDiscontinuityFlags(CMSampleBufferRef buffer);

// Not retained for the caller; null when the buffer has none.
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef buffer);
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer);
CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef buffer);
Boolean CMSampleBufferDataIsReady(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetDuration(CMSampleBufferRef buffer);
// The size entries: with sizeArrayOut null only the count needed; kCMSampleBufferError_ArrayTooSmall
// when sizeArrayEntries is short; kCMSampleBufferError_BufferHasNoSampleSizes when there are none.
OSStatus CMSampleBufferGetSampleSizeArray(CMSampleBufferRef buffer, CMItemCount sizeArrayEntries,
                                          size_t* sizeArrayOut, CMItemCount* sizeArrayEntriesNeededOut);

// Attachments of any bearer made here (sample buffers, pixel buffers): the value is retained.
void CMSetAttachment(CMAttachmentBearerRef target, CFStringRef key, CFTypeRef value,
                     CMAttachmentMode attachmentMode);
// Not retained for the caller; null when absent.
CFTypeRef CMGetAttachment(CMAttachmentBearerRef target, CFStringRef key, CMAttachmentMode* attachmentModeOut);
