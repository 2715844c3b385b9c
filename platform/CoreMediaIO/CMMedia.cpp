/*
 * Implements the reference-counted media objects: attachments, a bounded pointer queue, block
 * buffers, video format descriptions and the sample buffers that tie them together. The create
 * functions clear the out pointer, check their arguments and then build the object; a sample
 * buffer retains the data, image and format it is given and releases them when destroyed.
 * Accessors check the type id first and answer zero, null, an invalid time or an error for a wrong
 * reference. What the getters return is borrowed, not retained for the caller. The queue, the
 * attachment lists and late block allocation have locks; the other fields are set at creation and
 * then just read.
 */
#include "CoreMediaIO/CMIOPrivate.h"

#include <cstdlib>
#include <cstring>
#include <new>

using cmiopriv::As;

// ---- Attachments

cmiopriv::Bearer::~Bearer()
{
    // Each entry holds one retain on its key and one on its value. No lock is needed, as nobody
    // may still use an object being destroyed.
    for (const Attachment& a : fAttachments)
    {
        CFRelease(a.key);
        CFRelease(a.value);
    }
}

void CMSetAttachment(CMAttachmentBearerRef target, CFStringRef key, CFTypeRef value, CMAttachmentMode mode)
{
    // The two object types that derive from Bearer are tried in turn. A new bearer type must be
    // added here and in CMGetAttachment, or its attachments are silently ignored.
    auto* bearer = As<cmiopriv::Bearer>(target, cmiopriv::kTypeSampleBuffer);
    if (!bearer)
        bearer = As<cmiopriv::Bearer>(target, cmiopriv::kTypePixelBuffer);
    if (!bearer || !key || !value)
        return;
    // The new value is retained before the old one is released, so setting the same object again
    // cannot destroy it in between.
    CFRetain(value);
    std::lock_guard<std::mutex> hold(bearer->fAttachmentsLock);
    // Keys match by content, not by pointer. A repeated key replaces value and mode in place and
    // keeps the key object first stored, so a key occurs once in the list.
    for (auto& a : bearer->fAttachments)
        if (CFEqual(a.key, key))
        {
            CFRelease(a.value);
            a.value = value;
            a.mode = mode;
            return;
        }
    CFRetain(key);
    bearer->fAttachments.push_back({key, value, mode});
}

CFTypeRef CMGetAttachment(CMAttachmentBearerRef target, CFStringRef key, CMAttachmentMode* modeOut)
{
    auto* bearer = As<cmiopriv::Bearer>(target, cmiopriv::kTypeSampleBuffer);
    if (!bearer)
        bearer = As<cmiopriv::Bearer>(target, cmiopriv::kTypePixelBuffer);
    if (!bearer || !key)
        return nullptr;
    std::lock_guard<std::mutex> hold(bearer->fAttachmentsLock);
    for (const auto& a : bearer->fAttachments)
        if (CFEqual(a.key, key))
        {
            if (modeOut)
                *modeOut = a.mode;
            // The value comes back without a retain: a caller that keeps it beyond the next change
            // of this key or the bearer's life must retain it. For a missing key *modeOut stays
            // untouched.
            return a.value;
        }
    return nullptr;
}

const CFStringRef kCMIOSampleBufferAttachmentKey_HostTime = CFSTR("CMIOHostTime");
const CFStringRef kCMIOSampleBufferAttachmentKey_SMPTETime = CFSTR("CMIOSMPTETime");

// ---- Simple queue

OSStatus CMSimpleQueueCreate(CFAllocatorRef, int32_t capacity, CMSimpleQueueRef* queueOut)
{
    if (!queueOut)
        return kCMSimpleQueueError_RequiredParameterMissing;
    *queueOut = nullptr;
    // A capacity of at least 1 is required; 0 or less would make a queue that refuses every
    // element.
    if (capacity < 1)
        return kCMSimpleQueueError_ParameterOutOfRange;
    *queueOut = new (std::nothrow) opaqueCMSimpleQueue(capacity);
    return *queueOut ? 0 : kCMSimpleQueueError_AllocationFailed;
}

OSStatus CMSimpleQueueEnqueue(CMSimpleQueueRef queue, const void* element)
{
    // Null elements are refused because CMSimpleQueueDequeue and CMSimpleQueueGetHead return null
    // to mean an empty queue.
    if (!As<opaqueCMSimpleQueue>(queue, cmiopriv::kTypeSimpleQueue) || !element)
        return kCMSimpleQueueError_RequiredParameterMissing;
    std::lock_guard<std::mutex> hold(queue->fLock);
    // The queue never grows past its capacity: with capacity 2 the third element is refused and
    // the two waiting ones stay as they are.
    if (static_cast<int32_t>(queue->fElements.size()) >= queue->fCapacity)
        return kCMSimpleQueueError_QueueIsFull;
    // Just the pointer is stored, with no retain. The producer must keep the element alive until
    // the consumer has taken it, or pass its own reference along.
    queue->fElements.push_back(element);
    return 0;
}

const void* CMSimpleQueueDequeue(CMSimpleQueueRef queue)
{
    if (!As<opaqueCMSimpleQueue>(queue, cmiopriv::kTypeSimpleQueue))
        return nullptr;
    std::lock_guard<std::mutex> hold(queue->fLock);
    if (queue->fElements.empty())
        return nullptr;
    const void* element = queue->fElements.front();
    queue->fElements.pop_front();
    return element;
}

const void* CMSimpleQueueGetHead(CMSimpleQueueRef queue)
{
    if (!As<opaqueCMSimpleQueue>(queue, cmiopriv::kTypeSimpleQueue))
        return nullptr;
    std::lock_guard<std::mutex> hold(queue->fLock);
    // The head stays in the queue, so with several consumers another one may dequeue it before the
    // caller acts on it.
    return queue->fElements.empty() ? nullptr : queue->fElements.front();
}

OSStatus CMSimpleQueueReset(CMSimpleQueueRef queue)
{
    if (!As<opaqueCMSimpleQueue>(queue, cmiopriv::kTypeSimpleQueue))
        return kCMSimpleQueueError_RequiredParameterMissing;
    std::lock_guard<std::mutex> hold(queue->fLock);
    // Dropped elements are not released. If they carry references, dequeue and release them one by
    // one before a reset.
    queue->fElements.clear();
    return 0;
}

int32_t CMSimpleQueueGetCapacity(CMSimpleQueueRef queue)
{
    return As<opaqueCMSimpleQueue>(queue, cmiopriv::kTypeSimpleQueue) ? queue->fCapacity : 0;
}

int32_t CMSimpleQueueGetCount(CMSimpleQueueRef queue)
{
    if (!As<opaqueCMSimpleQueue>(queue, cmiopriv::kTypeSimpleQueue))
        return 0;
    std::lock_guard<std::mutex> hold(queue->fLock);
    return static_cast<int32_t>(queue->fElements.size());
}

// ---- Block buffer

OpaqueCMBlockBuffer::~OpaqueCMBlockBuffer()
{
    if (fOwnsBlock)
        std::free(fBlock);
}

bool OpaqueCMBlockBuffer::AssureMemory()
{
    // The lock keeps two threads that ask for the data at once from both allocating a block.
    std::lock_guard<std::mutex> hold(fLock);
    if (fBlock)
        return true;
    // At least one byte is requested, since calloc may return null for size 0, which would look
    // like a failure. The block starts zeroed, so bytes not yet written read as 0.
    fBlock = static_cast<unsigned char*>(std::calloc(fBlockLength ? fBlockLength : 1, 1));
    fOwnsBlock = fBlock != nullptr;
    return fBlock != nullptr;
}

OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef, void* memoryBlock, size_t blockLength,
                                            CFAllocatorRef blockAllocator,
                                            const CMBlockBufferCustomBlockSource* customBlockSource,
                                            size_t offsetToData, size_t dataLength, CMBlockBufferFlags flags,
                                            CMBlockBufferRef* blockBufferOut)
{
    if (!blockBufferOut)
        return kCMBlockBufferBadPointerParameterErr;
    *blockBufferOut = nullptr;
    if (customBlockSource)
        return kCMBlockBufferBadCustomBlockSourceErr;
    // This check must come before the next one, whose subtraction would wrap round for an offset
    // beyond the block. Comparing against the remainder also avoids overflow in offset plus
    // length: a block of 100 with offset 60 leaves room for 40 bytes.
    if (offsetToData > blockLength)
        return kCMBlockBufferBadOffsetParameterErr;
    if (dataLength > blockLength - offsetToData)
        return kCMBlockBufferBadLengthParameterErr;
    auto* buffer = new (std::nothrow) OpaqueCMBlockBuffer;
    if (!buffer)
        return kCMBlockBufferStructureAllocationFailedErr;
    buffer->fBlock = static_cast<unsigned char*>(memoryBlock);
    // Passing kCFAllocatorNull leaves the block with the caller, who must keep it alive as long as
    // the buffer. Any other allocator, null included, hands it over, and it is later freed with
    // free(). With no block, AssureMemory sets the ownership when it allocates.
    buffer->fOwnsBlock = memoryBlock && blockAllocator != kCFAllocatorNull;
    buffer->fBlockLength = blockLength;
    buffer->fOffset = offsetToData;
    buffer->fLength = dataLength;
    // Without this flag a missing block is allocated at the first CMBlockBufferGetDataPointer
    // call, and a memory shortage shows up there instead.
    if ((flags & kCMBlockBufferAssureMemoryNowFlag) && !buffer->AssureMemory())
    {
        CFRelease(buffer);
        return kCMBlockBufferBlockAllocationFailedErr;
    }
    *blockBufferOut = buffer;
    return 0;
}

OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset, size_t* lengthAtOffsetOut,
                                     size_t* totalLengthOut, char** dataPointerOut)
{
    if (!As<OpaqueCMBlockBuffer>(buffer, cmiopriv::kTypeBlockBuffer))
        return kCMBlockBufferBadPointerParameterErr;
    // An empty buffer has its own error, tested first because every offset would fail the range
    // check below.
    if (buffer->fLength == 0)
        return kCMBlockBufferEmptyBBufErr;
    if (offset >= buffer->fLength)
        return kCMBlockBufferBadOffsetParameterErr;
    if (!buffer->AssureMemory())
        return kCMBlockBufferBlockAllocationFailedErr;
    if (lengthAtOffsetOut)
        *lengthAtOffsetOut = buffer->fLength - offset;
    if (totalLengthOut)
        *totalLengthOut = buffer->fLength;
    // The caller's offset counts from the start of the data, not of the block: with fOffset 16,
    // fLength 100 and offset 4, the pointer is 20 bytes into the block and 96 bytes remain.
    if (dataPointerOut)
        *dataPointerOut = reinterpret_cast<char*>(buffer->fBlock + buffer->fOffset + offset);
    return 0;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer)
{
    return As<OpaqueCMBlockBuffer>(buffer, cmiopriv::kTypeBlockBuffer) ? buffer->fLength : 0;
}

Boolean CMBlockBufferIsEmpty(CMBlockBufferRef buffer)
{
    return CMBlockBufferGetDataLength(buffer) == 0;
}

Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef buffer, size_t offset, size_t length)
{
    // A wrong reference counts as length 0, so the final test is false for it, as it is for an
    // empty buffer.
    const size_t total = CMBlockBufferGetDataLength(buffer);
    // Length 0 means the rest of the data: of 100 bytes, offset 40 asks for 60 and fits, while
    // offset 100 is refused.
    if (length == 0)
        length = total > offset ? total - offset : 0;
    // One block of memory always: contiguous whenever the range lies inside the data.
    return offset < total && length <= total - offset;
}

// ---- Format descriptions

const CFStringRef kCMFormatDescriptionExtension_FormatName = CFSTR("FormatName");
const CFStringRef kCMFormatDescriptionExtension_FieldCount = CFSTR("FieldCount");
const CFStringRef kCMFormatDescriptionExtension_ColorPrimaries = CFSTR("CVImageBufferColorPrimaries");
const CFStringRef kCMFormatDescriptionExtension_TransferFunction = CFSTR("CVImageBufferTransferFunction");
const CFStringRef kCMFormatDescriptionExtension_YCbCrMatrix = CFSTR("CVImageBufferYCbCrMatrix");
const CFStringRef kCMFormatDescriptionColorPrimaries_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCMFormatDescriptionColorPrimaries_EBU_3213 = CFSTR("EBU_3213");
const CFStringRef kCMFormatDescriptionColorPrimaries_SMPTE_C = CFSTR("SMPTE_C");
const CFStringRef kCMFormatDescriptionTransferFunction_ITU_R_709_2 = CFSTR("ITU_R_709_2");
// The same string serves as primaries, transfer function and matrix value, so only the extension
// key under which it is stored tells them apart.
const CFStringRef kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4 = CFSTR("ITU_R_601_4");

opaqueCMFormatDescription::~opaqueCMFormatDescription()
{
    if (fExtensions)
        CFRelease(fExtensions);
}

bool opaqueCMFormatDescription::Equal(const Object* other) const
{
    // The cast gives null for an object of another type as well as for a null pointer, and both
    // count as unequal.
    const auto* o = dynamic_cast<const opaqueCMFormatDescription*>(other);
    if (!o)
        return false;
    if (o == this)
        return true;
    if (fMediaType != o->fMediaType || fSubType != o->fSubType || fDimensions.width != o->fDimensions.width ||
        fDimensions.height != o->fDimensions.height)
        return false;
    // No extensions and an empty dictionary count as the same, so descriptions that differ just in
    // that way are equal.
    const bool emptyA = !fExtensions || CFDictionaryGetCount(fExtensions) == 0;
    const bool emptyB = !o->fExtensions || CFDictionaryGetCount(o->fExtensions) == 0;
    // With one side empty the answer is already known: equal if both are, unequal otherwise. Past
    // this point both dictionaries exist and can be compared by content.
    if (emptyA || emptyB)
        return emptyA == emptyB;
    return CFEqual(fExtensions, o->fExtensions);
}

OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef, CMVideoCodecType codecType, int32_t width,
                                        int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* out)
{
    if (!out)
        return kCMFormatDescriptionError_InvalidParameter;
    *out = nullptr;
    if (width <= 0 || height <= 0)
        return kCMFormatDescriptionError_InvalidParameter;
    auto* d = new (std::nothrow) opaqueCMFormatDescription;
    if (!d)
        return kCMFormatDescriptionError_AllocationFailed;
    d->fSubType = codecType;
    d->fDimensions = {width, height};
    // A copy is taken so that a caller who later changes a mutable dictionary does not alter the
    // description. The media type is not set here and keeps its video default.
    if (extensions)
        d->fExtensions = CFDictionaryCreateCopy(nullptr, extensions);
    *out = d;
    return 0;
}

Boolean CMFormatDescriptionEqual(CMFormatDescriptionRef a, CMFormatDescriptionRef b)
{
    // Null is settled before CFEqual, which does not accept it: two nulls are equal, and a null
    // and a description are not.
    if (!a || !b)
        return a == b;
    return CFEqual(a, b);
}

CMMediaType CMFormatDescriptionGetMediaType(CMFormatDescriptionRef d)
{
    return As<opaqueCMFormatDescription>(d, cmiopriv::kTypeFormatDescription) ? d->fMediaType : 0;
}

UInt32 CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef d)
{
    return As<opaqueCMFormatDescription>(d, cmiopriv::kTypeFormatDescription) ? d->fSubType : 0;
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef d)
{
    return As<opaqueCMFormatDescription>(d, cmiopriv::kTypeFormatDescription) ? d->fDimensions
                                                                              : CMVideoDimensions{0, 0};
}

CFDictionaryRef CMFormatDescriptionGetExtensions(CMFormatDescriptionRef d)
{
    return As<opaqueCMFormatDescription>(d, cmiopriv::kTypeFormatDescription) ? d->fExtensions : nullptr;
}

CFPropertyListRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef d, CFStringRef key)
{
    // The inner getter answers null for a wrong reference, so that case, missing extensions and a
    // null key all end in null.
    CFDictionaryRef extensions = CMFormatDescriptionGetExtensions(d);
    return extensions && key ? CFDictionaryGetValue(extensions, key) : nullptr;
}

// ---- Sample buffers

opaqueCMSampleBuffer::~opaqueCMSampleBuffer()
{
    if (fDataBuffer)
        CFRelease(fDataBuffer);
    if (fImageBuffer)
        CFRelease(fImageBuffer);
    if (fFormat)
        CFRelease(fFormat);
}

OSStatus CMIOSampleBufferCreate(CFAllocatorRef, CMBlockBufferRef dataBuffer, CMFormatDescriptionRef format,
                                UInt32 numSamples, UInt32 numTiming, const CMSampleTimingInfo* timing,
                                UInt32 numSizes, const size_t* sizes, UInt64 sequenceNumber,
                                UInt32 discontinuityFlags, CMSampleBufferRef* out)
{
    if (!out)
        return kCMSampleBufferError_RequiredParameterMissing;
    *out = nullptr;
    // A null array is accepted only with count 0.
    if ((numTiming && !timing) || (numSizes && !sizes))
        return kCMSampleBufferError_RequiredParameterMissing;
    // There may be no entry, one entry for all samples, or one per sample: for 4 samples the
    // counts 0, 1 and 4 pass and 3 is refused.
    if ((numTiming > 1 && numTiming != numSamples) || (numSizes > 1 && numSizes != numSamples))
        return kCMSampleBufferError_InvalidEntryCount;
    auto* b = new (std::nothrow) opaqueCMSampleBuffer;
    if (!b)
        return kCMSampleBufferError_AllocationFailed;
    // Retaining starts after the last check that can fail, so the error returns above have nothing
    // to release.
    if (dataBuffer)
        b->fDataBuffer = static_cast<CMBlockBufferRef>(const_cast<void*>(CFRetain(dataBuffer)));
    if (format)
        b->fFormat = static_cast<CMFormatDescriptionRef>(CFRetain(format));
    b->fNumSamples = numSamples;
    // Entries are copied, so the caller's arrays may go away after the call. A null pointer with
    // count 0 gives an empty range.
    b->fTiming.assign(timing, timing + numTiming);
    b->fSizes.assign(sizes, sizes + numSizes);
    b->fSequenceNumber = sequenceNumber;
    b->fDiscontinuityFlags = discontinuityFlags;
    *out = b;
    return 0;
}

OSStatus CMIOSampleBufferCreateForImageBuffer(CFAllocatorRef, CVImageBufferRef image,
                                              CMFormatDescriptionRef format, const CMSampleTimingInfo* timing,
                                              UInt64 sequenceNumber, UInt32 discontinuityFlags,
                                              CMSampleBufferRef* out)
{
    if (!out)
        return kCMSampleBufferError_RequiredParameterMissing;
    *out = nullptr;
    if (!image || !timing)
        return kCMSampleBufferError_RequiredParameterMissing;
    auto* b = new (std::nothrow) opaqueCMSampleBuffer;
    if (!b)
        return kCMSampleBufferError_AllocationFailed;
    // This retain is matched by the CFRelease in the destructor, so the caller keeps its own
    // reference to the image.
    b->fImageBuffer = CVPixelBufferRetain(image);
    if (format)
        b->fFormat = static_cast<CMFormatDescriptionRef>(CFRetain(format));
    // An image buffer is one sample with one timing entry. No size is recorded, so
    // CMSampleBufferGetSampleSizeArray reports that there are none.
    b->fNumSamples = 1;
    b->fTiming.push_back(*timing);
    b->fSequenceNumber = sequenceNumber;
    b->fDiscontinuityFlags = discontinuityFlags;
    *out = b;
    return 0;
}

namespace
{
opaqueCMSampleBuffer* CMIOSampleOf(CMSampleBufferRef b)
{
    // The getters below use this only as a type check and then read through the reference itself.
    return As<opaqueCMSampleBuffer>(b, cmiopriv::kTypeSampleBuffer);
}
} // namespace

UInt64 CMIOSampleBufferGetSequenceNumber(CMSampleBufferRef b)
{
    return CMIOSampleOf(b) ? b->fSequenceNumber : 0;
}

UInt32 CMIOSampleBufferGetDiscontinuityFlags(CMSampleBufferRef b)
{
    return CMIOSampleOf(b) ? b->fDiscontinuityFlags : 0;
}

CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef b)
{
    return CMIOSampleOf(b) ? b->fDataBuffer : nullptr;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef b)
{
    return CMIOSampleOf(b) ? b->fImageBuffer : nullptr;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef b)
{
    return CMIOSampleOf(b) ? b->fFormat : nullptr;
}

CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef b)
{
    return CMIOSampleOf(b) ? b->fNumSamples : 0;
}

Boolean CMSampleBufferDataIsReady(CMSampleBufferRef b)
{
    // Data are ready as soon as the buffer exists: nothing here fills it later.
    return CMIOSampleOf(b) && (b->fDataBuffer || b->fImageBuffer);
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef b)
{
    // The first entry stands for the whole buffer: it holds the time of the first sample, or the
    // one timing shared by all. A buffer made without timing gives the invalid time, as it does
    // for the decode time and duration below.
    return CMIOSampleOf(b) && !b->fTiming.empty() ? b->fTiming[0].presentationTimeStamp : kCMTimeInvalid;
}

CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef b)
{
    return CMIOSampleOf(b) && !b->fTiming.empty() ? b->fTiming[0].decodeTimeStamp : kCMTimeInvalid;
}

CMTime CMSampleBufferGetDuration(CMSampleBufferRef b)
{
    // This is the duration in the first timing entry, not a sum: 4 samples sharing a 1/30 s entry
    // still give 1/30.
    return CMIOSampleOf(b) && !b->fTiming.empty() ? b->fTiming[0].duration : kCMTimeInvalid;
}

OSStatus CMSampleBufferGetSampleSizeArray(CMSampleBufferRef b, CMItemCount entries, size_t* out,
                                          CMItemCount* needed)
{
    if (!CMIOSampleOf(b))
        return kCMSampleBufferError_RequiredParameterMissing;
    // This counts stored entries, not samples: a buffer of 4 samples with one common size reports
    // 1.
    const auto count = static_cast<CMItemCount>(b->fSizes.size());
    // The count is written before any of the returns below, so a caller whose array is too small
    // learns the size it needs.
    if (needed)
        *needed = count;
    if (count == 0)
        return kCMSampleBufferError_BufferHasNoSampleSizes;
    // A null array makes this a pure size query: call once for the count, allocate, then call
    // again.
    if (!out)
        return 0;
    // Nothing is copied when the array is too small, so the caller never gets a partial list.
    if (entries < count)
        return kCMSampleBufferError_ArrayTooSmall;
    std::memcpy(out, b->fSizes.data(), b->fSizes.size() * sizeof(size_t));
    return 0;
}
