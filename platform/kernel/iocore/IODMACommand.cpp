/*
 * Cuts a memory descriptor's physical memory into address/length segments and writes them in the
 * layout a device reads. A command gets its limits and an output function once, takes a descriptor
 * through setMemoryDescriptor(), and is prepared over a byte range; genIOVMSegments() then walks
 * that range and passes the pieces to the output function. fPrepared ties the steps together:
 * segments come out only while it is set, and complete() ends it.
 */
#include "iocore/IODMACommand.h"

#include <algorithm>
#include <cstring>

OSDefineMetaClassAndStructors(IODMACommand, OSObject)

namespace
{
UInt32 Swap32(UInt32 v)
{
    return __builtin_bswap32(v);
}
UInt64 Swap64(UInt64 v)
{
    return __builtin_bswap64(v);
}
bool BigEndianHost()
{
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
}
} // namespace

// Refuses a segment whose address or length needs more than 32 bits; a plain cast would turn
// address 0x100001000 into 0x1000. The other two 32-bit outputs rely on this check.
bool IODMACommand::OutputHost32(IODMACommand*, Segment64 seg, void* segments, UInt32 index)
{
    if (seg.fIOVMAddr >> 32 || seg.fLength >> 32)
        return false;
    Segment32* out = static_cast<Segment32*>(segments) + index;
    out->fIOVMAddr = static_cast<UInt32>(seg.fIOVMAddr);
    out->fLength = static_cast<UInt32>(seg.fLength);
    return true;
}

bool IODMACommand::OutputBig32(IODMACommand* t, Segment64 seg, void* segments, UInt32 index)
{
    if (!OutputHost32(t, seg, segments, index))
        return false;
    Segment32* out = static_cast<Segment32*>(segments) + index;
    if (!BigEndianHost())
    {
        out->fIOVMAddr = Swap32(out->fIOVMAddr);
        out->fLength = Swap32(out->fLength);
    }
    return true;
}

bool IODMACommand::OutputLittle32(IODMACommand* t, Segment64 seg, void* segments, UInt32 index)
{
    if (!OutputHost32(t, seg, segments, index))
        return false;
    Segment32* out = static_cast<Segment32*>(segments) + index;
    if (BigEndianHost())
    {
        out->fIOVMAddr = Swap32(out->fIOVMAddr);
        out->fLength = Swap32(out->fLength);
    }
    return true;
}

bool IODMACommand::OutputHost64(IODMACommand*, Segment64 seg, void* segments, UInt32 index)
{
    static_cast<Segment64*>(segments)[index] = seg;
    return true;
}

bool IODMACommand::OutputBig64(IODMACommand*, Segment64 seg, void* segments, UInt32 index)
{
    if (!BigEndianHost())
        seg = {Swap64(seg.fIOVMAddr), Swap64(seg.fLength)};
    static_cast<Segment64*>(segments)[index] = seg;
    return true;
}

bool IODMACommand::OutputLittle64(IODMACommand*, Segment64 seg, void* segments, UInt32 index)
{
    if (BigEndianHost())
        seg = {Swap64(seg.fIOVMAddr), Swap64(seg.fLength)};
    static_cast<Segment64*>(segments)[index] = seg;
    return true;
}

IODMACommand* IODMACommand::withSpecification(SegmentFunction outSegFunc, UInt8 numAddressBits,
                                              UInt64 maxSegmentSize, MappingOptions mappingOptions,
                                              UInt64 maxTransferSize, UInt32 alignment, IOMapper* mapper,
                                              void* refCon)
{
    auto* c = new IODMACommand;
    if (!c->initWithSpecification(outSegFunc, numAddressBits, maxSegmentSize, mappingOptions, maxTransferSize,
                                  alignment, mapper, refCon))
    {
        c->release();
        return nullptr;
    }
    return c;
}

// A zero maxSegmentSize becomes the largest 64-bit value, so that genIOVMSegments needs no special
// case; a zero maxTransferSize stays zero, which prepare() takes as no limit.
bool IODMACommand::initWithSpecification(SegmentFunction outSegFunc, UInt8 numAddressBits,
                                         UInt64 maxSegmentSize, MappingOptions mappingOptions,
                                         UInt64 maxTransferSize, UInt32 alignment, IOMapper*, void* refCon)
{
    if (!outSegFunc || numAddressBits == 0 || numAddressBits > 64 || !OSObject::init())
        return false;
    // Accepts powers of two: 64 & 63 is 0, while 48 & 47 is 32 and is refused.
    if (alignment == 0 || (alignment & (alignment - 1)))
        return false;
    fOutSeg = outSegFunc;
    fNumAddressBits = numAddressBits;
    fMaxSegmentSize = maxSegmentSize ? maxSegmentSize : ~0ULL;
    fMaxTransferSize = maxTransferSize;
    fAlignment = alignment;
    fMappingOptions = mappingOptions;
    fRefCon = refCon;
    return true;
}

// Retains the descriptor while the command holds it. Passing the one already held at most prepares
// it; another one, or null, is refused while the old one is prepared. When the automatic prepare()
// fails, the command ends up with no descriptor.
IOReturn IODMACommand::setMemoryDescriptor(const IOMemoryDescriptor* mem, bool autoPrepare)
{
    if (mem == fMemory)
    {
        if (mem && autoPrepare && !fPrepared)
            return prepare();
        return kIOReturnSuccess;
    }
    if (fMemory)
    {
        if (fPrepared)
            return kIOReturnBusy; // the old descriptor is still in use
        clearMemoryDescriptor(false);
    }
    if (!mem)
        return kIOReturnSuccess;
    IOMemoryDescriptor* md = const_cast<IOMemoryDescriptor*>(mem);
    md->retain();
    fMemory = md;
    if (autoPrepare)
    {
        IOReturn r = prepare();
        if (r != kIOReturnSuccess)
        {
            OSSafeReleaseNULL(fMemory);
            return r;
        }
        fAutoPrepared = true;
    }
    return kIOReturnSuccess;
}

IOReturn IODMACommand::clearMemoryDescriptor(bool autoComplete)
{
    if (!fMemory)
        return kIOReturnSuccess;
    if (fPrepared)
    {
        if (!autoComplete)
            return kIOReturnNotReady;
        complete();
    }
    fAutoPrepared = false;
    OSSafeReleaseNULL(fMemory);
    return kIOReturnSuccess;
}

// A second call while prepared succeeds without looking at its range; the first range stays in
// force until complete(). With length 0 the range runs from offset to the end: offset 1024 of 4096
// bytes gives 3072.
IOReturn IODMACommand::prepare(UInt64 offset, UInt64 length, bool, bool)
{
    if (!fMemory)
        return kIOReturnNotReady;
    if (fPrepared)
        return kIOReturnSuccess;
    UInt64 total = fMemory->getLength();
    if (length == 0)
    {
        if (offset > total)
            return kIOReturnBadArgument;
        length = total - offset;
    }
    // Subtracting keeps a huge length from wrapping offset + length round to a small sum; the
    // first test keeps total - offset from wrapping in turn.
    if (offset > total || length > total - offset)
        return kIOReturnBadArgument;
    if (fMaxTransferSize && length > fMaxTransferSize)
        return kIOReturnNoSpace;
    IOReturn r = fMemory->prepare();
    if (r != kIOReturnSuccess)
        return r;
    fPreparedOffset = offset;
    fPreparedLength = length;
    fPrepared = true;
    return kIOReturnSuccess;
}

IOReturn IODMACommand::complete(bool, bool)
{
    if (!fPrepared)
        return kIOReturnNotReady;
    fPrepared = false;
    return fMemory ? fMemory->complete() : kIOReturnSuccess;
}

IOReturn IODMACommand::synchronize(IOOptionBits)
{
    return fPrepared ? kIOReturnSuccess : kIOReturnNotReady;
}

// Can be resumed: *offset and *numSegments are updated after each stored segment, so a caller with
// a small array calls again with the same offset until kIOReturnOverrun marks the end of the
// range. With a segment limit of 4096, 10000 contiguous bytes come out as 4096, 4096 and 1808.
IOReturn IODMACommand::genIOVMSegments(UInt64* offset, void* segments, UInt32* numSegments)
{
    if (!offset || !segments || !numSegments)
        return kIOReturnBadArgument;
    if (!fPrepared)
        return kIOReturnNotReady;
    UInt32 want = *numSegments;
    *numSegments = 0;
    if (*offset >= fPreparedLength)
        return kIOReturnOverrun;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. For 32 bits the limit
    // is 0xFFFFFFFF, and a segment's last byte is compared with it: 0x1000 bytes at 0xFFFFF000
    // still fit.
    const UInt64 addressLimit = fNumAddressBits >= 64 ? ~0ULL : (1ULL << fNumAddressBits) - 1;
    UInt32 count = 0;
    UInt64 pos = *offset;
    while (count < want && pos < fPreparedLength)
    {
        IOByteCount len = 0;
        addr64_t pa = fMemory->getPhysicalSegment(fPreparedOffset + pos, &len);
        if (!pa || !len)
            return kIOReturnDMAError;
        len = std::min<UInt64>(len, fPreparedLength - pos);
        len = std::min<UInt64>(len, fMaxSegmentSize);
        if (pa + len - 1 > addressLimit)
            return kIOReturnNotPermitted; // the device cannot reach this memory
        Segment64 seg{pa, len};
        // A refusal after some segments still returns those as a success; a further call starts at
        // the refused one and reports the error.
        if (!fOutSeg(this, seg, segments, count))
            return count ? kIOReturnSuccess : kIOReturnMessageTooLarge;
        ++count;
        pos += len;
        *offset = pos;
        *numSegments = count;
    }
    return kIOReturnSuccess;
}

// genIOVMSegments writes through an untyped pointer, so the output function settles the element
// size: 8 bytes here, 16 for the 64-bit ones. A custom output function has to go through
// genIOVMSegments itself.
IOReturn IODMACommand::gen32IOVMSegments(UInt64* offset, Segment32* segments, UInt32* numSegments)
{
    if (fOutSeg != OutputHost32 && fOutSeg != OutputBig32 && fOutSeg != OutputLittle32)
        return kIOReturnBadArgument;
    return genIOVMSegments(offset, segments, numSegments);
}

IOReturn IODMACommand::gen64IOVMSegments(UInt64* offset, Segment64* segments, UInt32* numSegments)
{
    if (fOutSeg != OutputHost64 && fOutSeg != OutputBig64 && fOutSeg != OutputLittle64)
        return kIOReturnBadArgument;
    return genIOVMSegments(offset, segments, numSegments);
}

void IODMACommand::free()
{
    if (fPrepared)
        complete();
    OSSafeReleaseNULL(fMemory);
    OSObject::free();
}
