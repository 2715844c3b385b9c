// Turns a memory descriptor into the address/length segments that a device's DMA engine takes,
// within the device's address width and segment size.
#pragma once

#include "iocore/IOMemoryDescriptor.h"

class IOMapper;

class IODMACommand : public OSObject
{
    OSDeclareDefaultStructors(IODMACommand)

public:
    struct Segment32
    {
        UInt32 fIOVMAddr;
        UInt32 fLength;
    };
    struct Segment64
    {
        UInt64 fIOVMAddr;
        UInt64 fLength;
    };

    enum MappingOptions
    {
        kMapped = 0x00000000,
        kBypassed = 0x00000001,
        kNonCoherent = 0x00000002,
        kTypeMask = 0x0000000f,
        kNoCacheStore = 0x00000010,
        kOnChip = 0x00000020,
        kIterateOnly = 0x00000100,
    };

    // Stores one segment in the caller's array at segmentIndex; false stops generation.
    typedef bool (*SegmentFunction)(IODMACommand* target, Segment64 segment, void* segments,
                                    UInt32 segmentIndex);

    static bool OutputHost32(IODMACommand*, Segment64, void*, UInt32);
    static bool OutputBig32(IODMACommand*, Segment64, void*, UInt32);
    static bool OutputLittle32(IODMACommand*, Segment64, void*, UInt32);
    static bool OutputHost64(IODMACommand*, Segment64, void*, UInt32);
    static bool OutputBig64(IODMACommand*, Segment64, void*, UInt32);
    static bool OutputLittle64(IODMACommand*, Segment64, void*, UInt32);

    static IODMACommand* withSpecification(SegmentFunction outSegFunc, UInt8 numAddressBits,
                                           UInt64 maxSegmentSize, MappingOptions mappingOptions = kMapped,
                                           UInt64 maxTransferSize = 0, UInt32 alignment = 1,
                                           IOMapper* mapper = nullptr, void* refCon = nullptr);
    virtual bool initWithSpecification(SegmentFunction outSegFunc, UInt8 numAddressBits,
                                       UInt64 maxSegmentSize, MappingOptions mappingOptions = kMapped,
                                       UInt64 maxTransferSize = 0, UInt32 alignment = 1,
                                       IOMapper* mapper = nullptr, void* refCon = nullptr);

    virtual IOReturn setMemoryDescriptor(const IOMemoryDescriptor* mem, bool autoPrepare = true);
    virtual IOReturn clearMemoryDescriptor(bool autoComplete = true);
    const IOMemoryDescriptor* getMemoryDescriptor() const { return fMemory; }

    // Prepares [offset, offset + length) of the descriptor (length 0: all of it).
    virtual IOReturn prepare(UInt64 offset = 0, UInt64 length = 0, bool flushCache = true,
                             bool synchronize = true);
    virtual IOReturn complete(bool invalidateCache = true, bool synchronize = true);
    virtual IOReturn synchronize(IOOptionBits options);

    // Fills up to *numSegments segments from *offset (relative to the prepared range) and
    // advances *offset; *numSegments tells how many were written. A segment that the device
    // cannot address (beyond numAddressBits) fails with kIOReturnNotPermitted: there are no
    // bounce buffers.
    virtual IOReturn genIOVMSegments(UInt64* offset, void* segments, UInt32* numSegments);
    IOReturn gen32IOVMSegments(UInt64* offset, Segment32* segments, UInt32* numSegments);
    IOReturn gen64IOVMSegments(UInt64* offset, Segment64* segments, UInt32* numSegments);

    void* getRefCon() const { return fRefCon; }
    UInt8 getNumAddressBits() const { return fNumAddressBits; }

protected:
    void free() override;

private:
    SegmentFunction fOutSeg;
    UInt8 fNumAddressBits;
    UInt64 fMaxSegmentSize;
    UInt64 fMaxTransferSize;
    UInt32 fAlignment;
    MappingOptions fMappingOptions;
    void* fRefCon;
    IOMemoryDescriptor* fMemory;
    bool fAutoPrepared;
    bool fPrepared;
    UInt64 fPreparedOffset;
    UInt64 fPreparedLength;
};
