/*
 * Turns a frame buffer into the DCL packets that carry it over FireWire. CreateFrame picks the
 * frame class by FourCC; Init then lays out the buffer, takes address ranges from that class's
 * mapper until it reaches the end, and allocates one DCL per packet. Sent frames also get a tail
 * of skip cycles, which SetTxDuration cuts to set how long the frame lasts, so Init has to run
 * first. DV frames put just their video blocks on the bus: InitFrameData fills in the blocks
 * between them, and FixUpFrameData renews those blocks' IDs for the two-channel HD formats.
 */
#include "firewire/FireWireVideoFrame.h"

#include "firewire/FireWireVideoFormat.h"
#include "lib/ImageScaler.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

using namespace FireWireVideo;

namespace
{
constexpr uint32_t kFrameMaxCycles = 401; // packets plus skip cycles of the longest playback frame
constexpr uint8_t kFrameHeaderMarker[4] = {0x01, 0x02, 0x03, 0x04};

void ThrowFrameParamError()
{
    throw -50;
}

void ThrowFrameLibError(IOReturn result)
{
    if (result != kIOReturnSuccess)
        throw static_cast<long>(result);
}

// Throws kIOReturnUnsupported for a null program or one without a pool, so callers can use the
// returned reference without a check.
IOFireWireLibNuDCLPoolInterface& FrameDCLSettingsOf(orvofw::NuDCLProgram* program)
{
    IOFireWireLibNuDCLPoolInterface* settings = program ? program->GetPool() : nullptr;
    if (!settings)
        throw static_cast<long>(kIOReturnUnsupported);
    return *settings;
}

// The DIF structure of one DV-family format.
struct DIFFrameProfile
{
    uint32_t fourCC;
    uint32_t sequences; // per channel
    uint32_t channels;
    // InitFrameData writes this pack and the source-control pack directly behind it, ten bytes in
    // all.
    uint8_t vs[5];  // VAUX source pack
    uint8_t vsc[5]; // VAUX source-control pack
};
// clang-format off
constexpr DIFFrameProfile kDIFFrameProfiles[] = {
    {kdvc,  10, 1, {0x60, 0xFF, 0xFF, 0x00, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {kdvpp, 12, 1, {0x60, 0xFF, 0xFF, 0x20, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {kdv5n, 10, 2, {0x60, 0xFF, 0xFF, 0x04, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {kdv5p, 12, 2, {0x60, 0xFF, 0xFF, 0x24, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {kdvhp, 10, 2, {0x60, 0xFF, 0xFF, 0xD8, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {kdvhq, 12, 2, {0x60, 0xFF, 0xFF, 0xF8, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {kdvh3, 10, 4, {0x60, 0xFF, 0xFF, 0xD4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {kdvh6, 10, 4, {0x60, 0xFF, 0xFF, 0xD4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {kdvh2, 12, 4, {0x60, 0xFF, 0xFF, 0xF4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {kdvh5, 12, 4, {0x60, 0xFF, 0xFF, 0xF4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
};
// clang-format on

const DIFFrameProfile& DIFFrameProfileOf(uint32_t fourCC)
{
    for (const auto& p : kDIFFrameProfiles)
        if (p.fourCC == fourCC)
            return p;
    // Every DV code that CreateFrame accepts has a row, so the DV row is a fallback for other
    // codes.
    return kDIFFrameProfiles[0];
}

// Byte 1 of a DIF block ID: the channel's bits, by channel 0 to 3.
constexpr uint8_t kDIFChannelBits[4] = {0x07, 0x0F, 0x03, 0x0B};
constexpr uint32_t kAudioBlocksPerSequence = 9;
constexpr uint32_t kBlocksPerSequence = 150;
constexpr uint32_t kFirstVideoBlock = 7;
// Byte offset in a sequence: VAUX block 2 is block 5, at 400, then come 3 ID bytes and nine packs
// of 5 bytes: 400 + 3 + 45 = 448.
constexpr uint32_t kVSPackEven = 448; // VAUX 2, packs 9 and 10
// Block 3 starts at 240 and its first pack follows the 3 ID bytes, hence 243.
constexpr uint32_t kVSPackOdd = 243;  // VAUX 0, packs 0 and 1
// DVCPro HD 720 lines at 50 Hz: the wire carries the first 10 of a channel's 12 sequences.
constexpr uint32_t kDvhqCarriedSequences = 10;

// Audio blocks are 6, 22, 38 and so on up to 134, each followed by 15 video blocks. Block 22 gives
// (22 - 6) % 16 = 0.
constexpr bool IsDIFAudioBlock(uint32_t block)
{
    return block >= 6 && (block - 6) % 16 == 0;
}

constexpr uint32_t AudioBlockNumber(uint32_t a)
{
    return 6 + 16 * a;
}
} // namespace

// ---- the frame

FireWireVideoFrame* FireWireVideoFrame::CreateFrame(unsigned long softwareID, const VideoFormat& format,
                                                    double frameRate)
{
    // The frame is allocated with new and handed to the caller. A DV code added here needs a row
    // in kDIFFrameProfiles as well, or its frame is laid out as plain DV.
    switch (static_cast<uint32_t>(format.QTFormat()))
    {
    case k2vuy:
    case kv210:
    case kFR10:
    case kFRL0:
    case kFRM0:
    case kFRPr:
        return new Uncompressed_Frame(softwareID, format, frameRate);
    case kdvc:
    case kdvpp:
    case kdv5n:
    case kdv5p:
    case kdvh2:
    case kdvh3:
    case kdvh5:
    case kdvh6:
    case kdvhp:
    case kdvhq:
        return new DVCProNTSC_Frame(softwareID, format, frameRate);
    default:
        throw -50L;
    }
}

FireWireVideoFrame::FireWireVideoFrame(unsigned long softwareID, const VideoFormat& format)
    : VideoFrame(format), fSoftwareID(static_cast<uint32_t>(softwareID)),
      fFWFormat(dynamic_cast<const FireWireVideoFormat*>(GetImpl()))
{
    // Packet sizes and frame sizes on the bus come from the FireWire format table only.
    if (!fFWFormat)
        throw -50L;
}

FireWireVideoFrame::~FireWireVideoFrame() = default;

// Copies exactly one frame. A source shorter than a frame is ignored whole, not copied in part,
// and bytes beyond the frame stay unread. The unnamed width plays no part here; Uncompressed_Frame
// deals with a differing width before it calls this.
void FireWireVideoFrame::ReadFromBuffer(void* src, unsigned long srcSize, int)
{
    const unsigned long bytes = BytesPerFrame();
    if (!src || !fPictureData || srcSize == 0 || srcSize < bytes)
        return;
    std::memcpy(fPictureData, src, bytes);
}

void FireWireVideoFrame::InitFrameData() {}

void FireWireVideoFrame::FixUpFrameData() {}

// Binds the frame to its region, header first and picture behind it, and builds its DCLs in the
// program. A further call starts the packet, skip and cut records afresh and allocates new DCLs.
void FireWireVideoFrame::Init(FrameDirection direction, uint32_t headerSize, orvofw::NuDCLProgram* program,
                              unsigned char* regionStart)
{
    // A packet size of 0 would never get the mapper to the end.
    if (!program || !program->GetPool() || !regionStart || GetMaxPacketSize() == 0)
        ThrowFrameParamError();
    IOFireWireLibNuDCLPoolInterface& settings = FrameDCLSettingsOf(program);
    IOFireWireLibNuDCLPoolRef pool = program->GetPool();

    fBufferStart = regionStart;
    fHeaderSize = headerSize;
    fPictureData = regionStart + headerSize;
    fFirstDCL = fLastDCL = nullptr;
    fPacketCount = 0;
    fSkips.clear();
    fCurrentCut = fLastCut = 0;
    // Must follow the pointer setup: overrides write through fBufferStart and may move
    // fPictureData from its default place, as the 480-line Zel4 frame does.
    InitFrameData();

    // The mapper takes its start from fBufferStart and, for DV, fHeaderSize at creation, so both
    // must be set by now. It lives for this call alone.
    std::unique_ptr<PacketAddressMapper> mapper(CreatePacketMapper());
    VirtualAddressRangeArray ranges;
    while (!mapper->AtEnd())
    {
        const uint32_t count = mapper->GetNextPacketRanges(ranges);
        // A step without ranges brings the mapper no nearer its end, so it is treated as an error
        // instead of looping on.
        if (count == 0)
            ThrowFrameParamError();
        NuDCLRef dcl = direction == kReceive ? program->AllocateReceivePacket(0, count, ranges.ranges)
                                             : program->AllocateSendPacket(count, ranges.ranges);
        if (fPacketCount == 0)
        {
            fFirstDCL = dcl;
            if (direction == kReceive)
            {
                // The wait makes reception of a frame begin at a packet whose sync field marks a
                // frame start, the counterpart of the sync bits set on a sent frame's first
                // packet.
                ThrowFrameLibError(settings.SetDCLWaitControl(dcl, true));
                pool->SetDCLFlags(dcl, kNuDCLDynamic);
            }
            else
            {
                // Marks the start of the frame on the wire.
                ThrowFrameLibError(settings.SetDCLSyncBits(dcl, 1));
            }
        }
        fLastDCL = dcl;
        ++fPacketCount;
    }
    if (direction == kReceive)
    {
        // A frame of one packet has the flag set twice on the same DCL. Receiving allocates no
        // skips, which is how SetTxDuration recognises such a frame.
        if (fLastDCL)
            pool->SetDCLFlags(fLastDCL, kNuDCLDynamic);
        return;
    }
    // One skip, then one for each cycle the packets leave of the longest frame; a frame of 400
    // packets or more still gets its one skip to end at.
    const uint32_t skips = 1 + (fPacketCount < kFrameMaxCycles - 1 ? kFrameMaxCycles - 1 - fPacketCount : 0);
    // With 250 packets there are 1 + (401 - 1 - 250) = 151 skips, so the frame can last from 251
    // to 401 cycles.
    fSkips.reserve(skips);
    for (uint32_t i = 0; i < skips; ++i)
        fSkips.push_back(program->AllocateSkipCycle());
    // Nothing has been cut yet. Starting from 0 means that a first cut elsewhere also points skip
    // 0 at skip 1, which keeps the chain whole up to that cut.
    fCurrentCut = 0;
    fLastCut = skips - 1;
}

NuDCLSkipCycleRef FireWireVideoFrame::SetTxDuration(orvofw::LocalIsocPort* port,
                                                    orvofw::NuDCLProgram* program, uint32_t cycles,
                                                    NuDCLRef next)
{
    // A frame that receives, or was never bound, has no skip chain to cut.
    if (fSkips.empty() || !port || !program)
        return nullptr;
    IOFireWireLibNuDCLPoolInterface& settings = FrameDCLSettingsOf(program);

    // Each packet and each skip takes one cycle: cutting after skip k lasts packets + k + 1 cycles.
    int64_t k = static_cast<int64_t>(cycles) - static_cast<int64_t>(fPacketCount) - 1;
    // For 250 packets and 267 cycles, k = 267 - 250 - 1 = 16: the packets plus skips 0 to 16 make
    // 267. The signed 64-bit type lets a request shorter than the packets come out negative
    // instead of wrapping.
    NuDCLSkipCycleRef result = nullptr;
    // A request outside the chain, too short as well as too long, runs the whole chain, and the
    // null result tells that the asked duration was not matched.
    if (k < 0 || k > static_cast<int64_t>(fLastCut))
        k = fLastCut;
    else
        result = fSkips[static_cast<size_t>(k)];
    const auto cut = static_cast<uint32_t>(k);

    // With the cut in the same place just its target can differ, so one branch is set and one jump
    // committed.
    if (cut == fCurrentCut)
    {
        ThrowFrameLibError(settings.SetDCLBranch(fSkips[cut], next));
        NuDCLRef changed[1] = {fSkips[cut]};
        ThrowFrameLibError(port->CommitChangedJumps(changed, 1));
        return result;
    }
    const uint32_t old = fCurrentCut;
    // The old cut must be joined to the following skip again, or the program would still leave the
    // chain there ahead of a later cut. The last skip has no follower, so it is pointed at next.
    ThrowFrameLibError(settings.SetDCLBranch(fSkips[old], old == fLastCut ? next : fSkips[old + 1]));
    ThrowFrameLibError(settings.SetDCLBranch(fSkips[cut], next));
    // Recorded before the commit, so if the commit throws, fCurrentCut still agrees with the
    // branches set above.
    fCurrentCut = cut;
    NuDCLRef changed[2] = {fSkips[old], fSkips[cut]};
    ThrowFrameLibError(port->CommitChangedJumps(changed, 2));
    return result;
}

// The line is built on first use and the same bytes are returned from then on, so callers copy
// from it and must not write to it.
const unsigned char* FireWireVideoFrame::BlackU8Line()
{
    static const auto kBlackU8Line = []
    {
        std::array<unsigned char, kU8LineBytes> line{};
        for (uint32_t i = 0; i < kU8LineBytes; i += 2)
        {
            line[i] = 128;    // Cb or Cr
            line[i + 1] = 16; // Y
        }
        return line;
    }();
    return kBlackU8Line.data();
}

const unsigned char* FireWireVideoFrame::BlackU10Line()
{
    static const auto kBlackU10Line = []
    {
        // Chroma 512 and luma 64 in every 10-bit sample of the little-endian words.
        static constexpr unsigned char kPair[8] = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
        std::array<unsigned char, kU10LineBytes> line{};
        // Read as little-endian words, the pair is 0x20010200, holding 512, 64, 512 from the low
        // bits up, and 0x04080040, holding 64, 512, 64. Six samples bring the alternation back to
        // chroma, so the 8 bytes can repeat along the line.
        for (uint32_t i = 0; i < kU10LineBytes; ++i)
            line[i] = kPair[i % 8];
        return line;
    }();
    return kBlackU10Line.data();
}

namespace
{
// Line numbers from 0: four above a 480-line picture and two below it, 4 + 480 + 2 = 486.
constexpr uint32_t kBlackLinesOf486[] = {0, 1, 2, 3, 484, 485};

void BlackLinesOf486(unsigned char* data, const unsigned char* line, uint32_t lineBytes)
{
    if (!data)
        return;
    for (uint32_t l : kBlackLinesOf486)
        std::memcpy(data + static_cast<size_t>(l) * lineBytes, line, lineBytes);
}
} // namespace

void FireWireVideoFrame::BlackU8Frame(unsigned char* data)
{
    BlackLinesOf486(data, BlackU8Line(), kU8LineBytes);
}

void FireWireVideoFrame::BlackU10Frame(unsigned char* data)
{
    BlackLinesOf486(data, BlackU10Line(), kU10LineBytes);
}

// ---- uncompressed frames

Uncompressed_Frame::Uncompressed_Frame(unsigned long softwareID, const VideoFormat& format, double frameRate)
    : FireWireVideoFrame(softwareID, format),
      fMaxPacketSize(static_cast<uint32_t>(FWFormat().GetMaxFWPacketSize(softwareID, frameRate)))
{
}

// A source of the frame's own width is copied as it is; one of another width is scaled to the
// frame's full size.
void Uncompressed_Frame::ReadFromBuffer(void* src, unsigned long srcSize, int width)
{
    if (!src || !fPictureData || srcSize == 0 || width <= 0)
        return;
    if (static_cast<unsigned long>(width) == Width())
    {
        FireWireVideoFrame::ReadFromBuffer(src, srcSize, width);
        return;
    }
    // Another width is scaled as 8-bit 4:2:2, two bytes a pixel.
    const unsigned long long rowBytes = static_cast<unsigned long long>(width) * 2;
    // The source height follows from its size: 614400 bytes at width 640 make rows of 1280 bytes
    // and 480 lines. The division drops a trailing partial row, less than one row is ignored, and
    // the limits keep the int32_t casts in range.
    const unsigned long long lines = srcSize / rowBytes;
    if (lines == 0 || lines > INT32_MAX || rowBytes > INT32_MAX)
        return;
    const auto frameWidth = static_cast<int32_t>(Width());
    const ImageScaler* scaler = ImageScaler::DemandScaler(width, static_cast<int32_t>(lines), frameWidth,
                                                          static_cast<int32_t>(Height()));
    if (!scaler)
        return;
    // Output goes to fPictureData and not to the wire start, so on a 480-line Zel4 frame it lands
    // below the four black lines.
    scaler->ScaleFrame(fPictureData, static_cast<const unsigned char*>(src), frameWidth * 2,
                       static_cast<int32_t>(rowBytes), static_cast<int32_t>(lines));
}

FireWireVideoFrame::PacketAddressMapper* Uncompressed_Frame::CreatePacketMapper()
{
    // Starting at the buffer sends the header ahead of the picture in one continuous run. The end
    // comes from the model's largest frame size, not from BytesPerFrame.
    return new UDCLPacketAddressMapper(fMaxPacketSize, fBufferStart,
                                       WireDataStart() + GetMaxBytesPerFrame(fSoftwareID));
}

void Uncompressed_Frame::InitFrameData()
{
    if (!fBufferStart)
        return;
    // The smaller size keeps the marker inside the header: a two-byte header takes two bytes of it
    // and an empty one none, so the picture is not overwritten.
    std::memcpy(fBufferStart, kFrameHeaderMarker, std::min<size_t>(fHeaderSize, sizeof kFrameHeaderMarker));
    if (Height() != 480 || fSoftwareID != FireWireVideo::kSoftwareIDZel4)
        return;
    // The Zel4 carries 486 lines: the picture sits on lines 4 to 483.
    const auto fourCC = static_cast<uint32_t>(QTFormat());
    // Just the picture pointer moves; the mapper's start and end do not depend on it, so the black
    // lines are sent too. Other formats keep the picture at the wire start.
    if (fourCC == k2vuy)
    {
        BlackU8Frame(WireDataStart());
        fPictureData = WireDataStart() + 4 * kU8LineBytes;
    }
    else if (fourCC == kv210)
    {
        BlackU10Frame(WireDataStart());
        fPictureData = WireDataStart() + 4 * kU10LineBytes;
    }
}

Uncompressed_Frame::UDCLPacketAddressMapper::UDCLPacketAddressMapper(uint32_t packetSize,
                                                                     unsigned char* start, unsigned char* end)
    : fPacketSize(packetSize), fCurrent(start), fEnd(end)
{
}

// Cuts consecutive slices, the last one short: 2500 bytes at a packet size of 1000 go as 1000,
// 1000 and 500. Callers test AtEnd first, since at the end this gives a range of length 0.
uint32_t Uncompressed_Frame::UDCLPacketAddressMapper::GetNextPacketRanges(VirtualAddressRangeArray& ranges)
{
    const auto left = static_cast<size_t>(fEnd - fCurrent);
    const size_t length = std::min<size_t>(fPacketSize, left);
    ranges.ranges[0] = {fCurrent, length};
    fCurrent += length;
    return 1;
}

// ---- DV-family frames

DVCProNTSC_Frame::DVCProNTSC_Frame(unsigned long softwareID, const VideoFormat& format, double frameRate)
    : FireWireVideoFrame(softwareID, format),
      fMaxPacketSize(static_cast<uint32_t>(FWFormat().GetMaxFWPacketSize(softwareID, frameRate)))
{
}

// Blocks 0 to 5 of a sequence, with 0xFF wherever no byte is listed. The template is shared, so
// InitFrameData patches the IDs, byte 3 and the source packs in the frame's copy, not here.
const unsigned char* DVCProNTSC_Frame::HeaderSectionTemplate()
{
    static const auto kHeaderSection = []
    {
        std::array<unsigned char, kHeaderSectionBytes> t;
        t.fill(0xFF);
        auto put = [&t](uint32_t block, std::initializer_list<unsigned char> bytes)
        { std::copy(bytes.begin(), bytes.end(), t.begin() + block * kBlockBytes); };
        put(0, {0x1F, 0x07, 0x00, 0x3F, 0xF9, 0xF9, 0x79, 0xF9});
        put(1, {0x3F, 0x07, 0x00, 0x80, 0x00, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00, 0xF0, 0x01,
                0xFF, 0x14, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x02, 0xFF, 0x13, 0x40, 0x00, 0x00,
                0x00, 0xF0, 0x03, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00, 0xF0, 0x04, 0xFF, 0x14,
                0x00, 0x00, 0x00, 0x00, 0xF0, 0x05, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00});
        put(2, {0x3F, 0x07, 0x01, 0x80, 0x06, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00, 0xF0, 0x07,
                0xFF, 0x14, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x08, 0xFF, 0x13, 0x40, 0x00, 0x00,
                0x00, 0xF0, 0x09, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00, 0xF0, 0x0A, 0xFF, 0x14,
                0x00, 0x00, 0x00, 0x00, 0x80, 0x0B, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00});
        put(3, {0x50, 0x07, 0x00});
        put(4, {0x50, 0x07, 0x01});
        put(5, {0x50, 0x07, 0x02});
        return t;
    }();
    return kHeaderSection.data();
}

const unsigned char* DVCProNTSC_Frame::AudioBlockTemplate()
{
    static const auto kAudioBlock = []
    {
        std::array<unsigned char, kBlockBytes> t;
        t.fill(0xFF);
        t[0] = 0x70;
        t[1] = 0x07;
        t[2] = 0x00;
        return t;
    }();
    return kAudioBlock.data();
}

FireWireVideoFrame::PacketAddressMapper* DVCProNTSC_Frame::CreatePacketMapper()
{
    // Of the DV formats kdvhq alone leaves whole sequences off the wire, so it alone asks for the
    // channel skip.
    return new DVDCLPacketAddressMapper(fMaxPacketSize, fBufferStart, fHeaderSize,
                                        WireDataStart() + GetMaxBytesPerFrame(fSoftwareID),
                                        static_cast<uint32_t>(QTFormat()) == kdvhq);
}

// Writes what the packets do not carry: the header section and audio blocks of each sequence.
// Video blocks are left as they are, except in the sequences that kdvhq keeps off the wire.
void DVCProNTSC_Frame::InitFrameData()
{
    if (!fBufferStart)
        return;
    std::memset(fBufferStart, 0, std::min<size_t>(fHeaderSize, 4));
    const DIFFrameProfile& profile = DIFFrameProfileOf(static_cast<uint32_t>(QTFormat()));
    const bool dvhq = profile.fourCC == kdvhq;
    // Sequences lie end to end, channel after channel, so the pointer advances in the inner loop
    // and is not reset between channels.
    unsigned char* seq = WireDataStart();
    for (uint32_t c = 0; c < profile.channels; ++c)
    {
        for (uint32_t s = 0; s < profile.sequences; ++s, seq += kSequenceBytes)
        {
            // The sequence number takes the high four bits: sequence 3 of channel 1 gives 0x30 |
            // 0x0F = 0x3F.
            const auto id = static_cast<unsigned char>((s << 4) | kDIFChannelBits[c]);
            // This overwrites the whole section, so byte 3, the packs and the IDs have to be
            // patched after it.
            std::memcpy(seq, HeaderSectionTemplate(), kHeaderSectionBytes);
            seq[3] = profile.sequences == 10 ? 0x3F : 0xBF;
            unsigned char* packs = seq + (s % 2 == 0 ? kVSPackEven : kVSPackOdd);
            std::memcpy(packs, profile.vs, 5);
            std::memcpy(packs + 5, profile.vsc, 5);
            for (uint32_t b = 0; b < 6; ++b)
                seq[b * kBlockBytes + 1] = id;
            for (uint32_t a = 0; a < kAudioBlocksPerSequence; ++a)
            {
                unsigned char* block = seq + AudioBlockNumber(a) * kBlockBytes;
                std::memcpy(block, AudioBlockTemplate(), kBlockBytes);
                block[1] = id;
                block[2] = static_cast<unsigned char>(a);
            }
            if (!dvhq || s < kDvhqCarriedSequences)
                continue;
            // Sequences the wire does not carry: empty video blocks with their IDs.
            uint32_t number = 0;
            // Audio blocks are passed over without using up a number: blocks 6 to 149 are 144,
            // less 9 audio blocks, which numbers the video blocks 0 to 134.
            for (uint32_t b = 6; b < kBlocksPerSequence; ++b)
            {
                if (IsDIFAudioBlock(b))
                    continue;
                unsigned char* block = seq + b * kBlockBytes;
                std::memset(block, 0, kBlockBytes);
                block[0] = 0x90;
                block[1] = id;
                block[2] = static_cast<unsigned char>(number++);
            }
        }
    }
}

// Copies the ID byte found in each sequence's first video block to its header and audio blocks,
// which do not travel on the bus, so that a whole sequence agrees. Call it once the video blocks
// are in place; formats other than kdvhp and kdvhq return unchanged.
void DVCProNTSC_Frame::FixUpFrameData()
{
    const auto fourCC = static_cast<uint32_t>(QTFormat());
    if ((fourCC != kdvhp && fourCC != kdvhq) || !fBufferStart)
        return;
    const bool dvhq = fourCC == kdvhq;
    const uint32_t channelBytes = (dvhq ? 12 : 10) * kSequenceBytes;
    for (uint32_t c = 0; c < 2; ++c)
    {
        unsigned char* channel = WireDataStart() + c * channelBytes;
        unsigned char last = 0;
        // Ten is also the full sequence count of a kdvhp channel, so this loop serves both
        // formats.
        for (uint32_t s = 0; s < kDvhqCarriedSequences; ++s)
        {
            unsigned char* seq = channel + s * kSequenceBytes;
            last = seq[kFirstVideoBlock * kBlockBytes + 1];
            for (uint32_t b = 0; b < 6; ++b)
                seq[b * kBlockBytes + 1] = last;
            for (uint32_t a = 0; a < kAudioBlocksPerSequence; ++a)
                seq[AudioBlockNumber(a) * kBlockBytes + 1] = last;
        }
        if (!dvhq)
            continue;
        for (uint32_t s = kDvhqCarriedSequences; s < 12; ++s)
        {
            unsigned char* seq = channel + s * kSequenceBytes;
            // Continues from the ID of sequence 9, one sequence being 16 in the high bits: 0x97
            // leads to 0xA7 for sequence 10 and 0xB7 for sequence 11. Here the video blocks take
            // the ID too, as none arrived.
            const auto id = static_cast<unsigned char>(last + 16 * (s - kDvhqCarriedSequences + 1));
            for (uint32_t b = 0; b < kBlocksPerSequence; ++b)
                seq[b * kBlockBytes + 1] = id;
        }
    }
}

DVCProNTSC_Frame::DVDCLPacketAddressMapper::DVDCLPacketAddressMapper(uint32_t packetSize,
                                                                     unsigned char* regionStart,
                                                                     uint32_t headerSize, unsigned char* end,
                                                                     bool dvhqChannels)
    : fPacketSize(packetSize), fPrefixSize(headerSize), fPrefix(headerSize ? regionStart : nullptr),
      fCurrent(regionStart + headerSize + kFirstVideoBlock * kBlockBytes), fEnd(end),
      fNextAudio(regionStart + headerSize + AudioBlockNumber(1) * kBlockBytes),
      fNextSequence(regionStart + headerSize + kSequenceBytes),
      fChannelSkip(dvhqChannels ? regionStart + headerSize + kDvhqCarriedSequences * kSequenceBytes : nullptr)
{
    // Without a header there is no prefix range, and the first packet starts with video.
    if (!fPrefix)
        fPrefixSize = 0;
}

// Gathers one packet from video runs, stepping over the blocks between them. From the start of a
// frame without a header, 2400 bytes become two ranges of 1200, at offsets 560 and 1840, with the
// audio block at 1760 left out. A run cut short by a full packet continues in the next call.
uint32_t DVCProNTSC_Frame::DVDCLPacketAddressMapper::GetNextPacketRanges(VirtualAddressRangeArray& ranges)
{
    // Offsets within a sequence: the first video block, and what lies from there to the end of the
    // sequence (so the next sequence's first video block is that plus the first block's offset).
    constexpr uint32_t kFirstVideo = kFirstVideoBlock * kBlockBytes; // 560
    constexpr uint32_t kVideoRun = 15 * kBlockBytes;                 // 1200, to the next audio block
    constexpr uint32_t kChannelBytes = 12 * kSequenceBytes;
    uint32_t count = 0;
    size_t total = 0;
    // A packet ends when it is full, when the range array is full or when the data runs out, so it
    // can be shorter than fPacketSize. The first test also keeps the subtraction below from
    // wrapping.
    while (total < fPacketSize && count < VirtualAddressRangeArray::kCapacity && !AtEnd())
    {
        // The header goes out once, whole, as the first range of the first packet, and its bytes
        // count towards the packet size.
        if (fPrefix)
        {
            ranges.ranges[count++] = {fPrefix, fPrefixSize};
            total += fPrefixSize;
            fPrefix = nullptr;
            fPrefixSize = 0;
            continue;
        }
        const size_t length =
            std::min<size_t>(fPacketSize - total, static_cast<size_t>(fNextAudio - fCurrent));
        ranges.ranges[count++] = {fCurrent, length};
        total += length;
        fCurrent += length;
        // The order of these tests matters. The last run of a sequence ends where fNextAudio and
        // fNextSequence coincide, and a channel's carried part ends on a sequence boundary, so the
        // widest jump is tried first.
        if (fChannelSkip && fCurrent == fChannelSkip)
        {
            // The channel's last two sequences and the next channel's first seven blocks.
            fCurrent += 2 * kSequenceBytes + kFirstVideo;
            // In offsets from the wire start, the first skip goes from 120000 to 144560, the first
            // video block of channel 1, and the next skip point moves from 120000 to 264000.
            fChannelSkip += kChannelBytes;
            fNextAudio = fCurrent + kVideoRun;
            fNextSequence = fCurrent + kSequenceBytes - kFirstVideo;
        }
        else if (fCurrent == fNextSequence)
        {
            // After the final sequence this lands 560 bytes past its end, so an end test by
            // equality would miss it.
            fCurrent += kFirstVideo;
            fNextAudio = fCurrent + kVideoRun;
            fNextSequence = fCurrent + kSequenceBytes - kFirstVideo;
        }
        else if (fCurrent == fNextAudio)
        {
            fCurrent += kBlockBytes;
            fNextAudio = fCurrent + kVideoRun;
        }
    }
    return count;
}
