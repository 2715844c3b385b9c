#pragma once
// A FireWire video frame: one frame-sized region of the isochronous buffer that the capture and
// playback programs share with the interface, [header][frame data], and the chain of NuDCLs that
// moves it over the bus, one DCL per isochronous packet. A packet address mapper walks the region and
// gives, packet by packet, the address ranges of the payload. Uncompressed frames go out as
// consecutive bytes; DV-family frames carry only their video DIF blocks on the wire, and the frame
// builds the header, subcode, VAUX and audio blocks of every DIF sequence itself.
//
// Errors are thrown: a parameter error as int -50 (an unknown format at CreateFrame as long -50), a
// library error as long.
#include "firewire/OrvoFWIsoc.h"
#include "lib/VideoIsoc.h"

#include <cstdint>
#include <vector>

class FireWireVideoFormat;

// The address ranges of one packet's payload.
struct VirtualAddressRangeArray
{
    static constexpr uint32_t kCapacity = 6;
    IOVirtualRange ranges[kCapacity] = {};
};

class FireWireVideoFrame : public VideoFrame
{
public:
    enum FrameDirection : uint32_t
    {
        kSend = 0,   // playback
        kReceive = 1 // capture
    };

    // Walks a frame packet by packet. The frame outlives its mappers.
    class PacketAddressMapper
    {
    public:
        virtual ~PacketAddressMapper() = default;
        virtual bool AtEnd() = 0;
        // Fills ranges with the next packet's payload; answers how many it wrote.
        virtual uint32_t GetNextPacketRanges(VirtualAddressRangeArray& ranges) = 0;
    };

    // A new frame the caller owns, for a FireWire format: throws long -50 for a FourCC no frame
    // carries, or a format of another device.
    static FireWireVideoFrame* CreateFrame(unsigned long softwareID, const VideoFormat& format,
                                           double frameRate);

    ~FireWireVideoFrame() override;

    // Copies BytesPerFrame() bytes to the frame data when src, the data and srcSize all exist and
    // srcSize is at least that; width is not used.
    void ReadFromBuffer(void* src, unsigned long srcSize, int width) override;
    // A new mapper over this frame (the caller deletes it).
    virtual PacketAddressMapper* CreatePacketMapper() = 0;
    // Prepares the region's contents, once, at Init; the base does nothing.
    virtual void InitFrameData();
    // Repairs a captured frame before it is handed out; the base does nothing.
    virtual void FixUpFrameData();
    // The payload bytes of one isochronous packet.
    virtual uint32_t GetMaxPacketSize() = 0;

    // Binds the frame to its region (regionStart, headerSize bytes of header in front of the frame
    // data) and builds its chain in the program's pool: one receive or send DCL per packet, and for
    // sending the skip-cycle DCLs that let the frame last up to 401 cycles.
    void Init(FrameDirection direction, uint32_t headerSize, orvofw::NuDCLProgram* program,
              unsigned char* regionStart);
    // Playback: makes the frame last `cycles` bus cycles and then jump to next, touching at most two
    // skip DCLs, committed in one call on the port. Answers the skip DCL at which the frame now ends,
    // or null when the duration is out of range (the frame then lasts its longest) or the frame has no
    // skip chain (nothing is touched).
    NuDCLSkipCycleRef SetTxDuration(orvofw::LocalIsocPort* port, orvofw::NuDCLProgram* program,
                                    uint32_t cycles, NuDCLRef next);

    // Black into lines 0-3, 484 and 485 of a 486-line frame (1440 bytes a line of '2vuy', 1920 of
    // 'v210').
    static void BlackU8Frame(unsigned char* data);
    static void BlackU10Frame(unsigned char* data);
    static constexpr uint32_t kU8LineBytes = 1440;
    static constexpr uint32_t kU10LineBytes = 1920;
    // One black line of each kind, built on first use.
    static const unsigned char* BlackU8Line();
    static const unsigned char* BlackU10Line();

    uint32_t fSoftwareID = 0;
    NuDCLRef fFirstDCL = nullptr;
    NuDCLRef fLastDCL = nullptr;
    uint32_t fPacketCount = 0;
    uint32_t fHeaderSize = 0;
    // Indices into fSkips: the frame ends at skip fCurrentCut; fLastCut is the last skip.
    uint32_t fCurrentCut = 0;
    uint32_t fLastCut = 0;
    std::vector<NuDCLSkipCycleRef> fSkips; // playback frames only
    // The shared word that receives the time stamp of the frame's first packet (set by the program).
    uint32_t* fTimeStampWord = nullptr;

protected:
    FireWireVideoFrame(unsigned long softwareID, const VideoFormat& format);
    const FireWireVideoFormat& FWFormat() const { return *fFWFormat; }
    // The region's start plus the header: where the frame data begins on the wire.
    unsigned char* WireDataStart() const { return fBufferStart + fHeaderSize; }

private:
    const FireWireVideoFormat* fFWFormat; // this frame's own format impl
};

// '2vuy', 'v210' and the full-raster formats: consecutive bytes of the region.
class Uncompressed_Frame : public FireWireVideoFrame
{
public:
    Uncompressed_Frame(unsigned long softwareID, const VideoFormat& format, double frameRate);

    // Copies at the format's width, or scales an 8-bit 4:2:2 picture of another width when a line
    // scaler fits; otherwise nothing.
    void ReadFromBuffer(void* src, unsigned long srcSize, int width) override;
    PacketAddressMapper* CreatePacketMapper() override;
    // Header bytes 01 02 03 04; a 480-line picture on a Zel4 sits between black lines 0-3 and 484-485.
    void InitFrameData() override;
    uint32_t GetMaxPacketSize() override { return fMaxPacketSize; }

    class UDCLPacketAddressMapper : public PacketAddressMapper
    {
    public:
        UDCLPacketAddressMapper(uint32_t packetSize, unsigned char* start, unsigned char* end);
        bool AtEnd() override { return fCurrent >= fEnd; }
        uint32_t GetNextPacketRanges(VirtualAddressRangeArray& ranges) override;

    private:
        uint32_t fPacketSize;
        unsigned char* fCurrent;
        unsigned char* fEnd;
    };

    uint32_t fMaxPacketSize = 0;
};

// DV, DVCPro, DVCPro50 and DVCPro HD: the video DIF blocks of each sequence on the wire.
class DVCProNTSC_Frame : public FireWireVideoFrame
{
public:
    DVCProNTSC_Frame(unsigned long softwareID, const VideoFormat& format, double frameRate);

    PacketAddressMapper* CreatePacketMapper() override;
    // Writes every sequence's header, subcode, VAUX and audio blocks.
    void InitFrameData() override;
    // DVCPro HD 720 lines: the received video blocks' ids into the blocks the wire does not carry.
    void FixUpFrameData() override;
    uint32_t GetMaxPacketSize() override { return fMaxPacketSize; }

    class DVDCLPacketAddressMapper : public PacketAddressMapper
    {
    public:
        // dvhqChannels: only the first 10 of each channel's 12 sequences travel.
        DVDCLPacketAddressMapper(uint32_t packetSize, unsigned char* regionStart, uint32_t headerSize,
                                 unsigned char* end, bool dvhqChannels);
        bool AtEnd() override { return fCurrent >= fEnd; }
        uint32_t GetNextPacketRanges(VirtualAddressRangeArray& ranges) override;

    private:
        uint32_t fPacketSize;
        uint32_t fPrefixSize;
        unsigned char* fPrefix;
        unsigned char* fCurrent;
        unsigned char* fEnd;
        unsigned char* fNextAudio;
        unsigned char* fNextSequence;
        unsigned char* fChannelSkip; // null unless the channels' last sequences are passed over
    };

    // DIF sequence layout.
    static constexpr uint32_t kBlockBytes = 80;
    static constexpr uint32_t kSequenceBytes = 12000;
    static constexpr uint32_t kHeaderSectionBytes = 480;
    // The 480-byte header section and the 80-byte audio block every sequence starts from.
    static const unsigned char* HeaderSectionTemplate();
    static const unsigned char* AudioBlockTemplate();

    uint32_t fMaxPacketSize = 0;
};
