// The FireWire video frames over a scripted NuDCL pool: the frame kinds, each frame's DCL chain
// (packets, their address ranges, the first packet's sync settings, skip cycles and the cut that sets
// a playback frame's duration), the DIF blocks a DV-family frame builds and repairs, the black lines
// around a 480-line picture, and client pictures copied and scaled in.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/VideoConfig.h"
#include "../TestVideoFormat.h"
#include "ScriptedFireWireLib.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"
#include "lib/ImageScaler.h"

using namespace FireWireVideo;

namespace
{
// Lets a test choose what a commit returns while the call is still recorded.
class FrameScriptedPort : public fwlibtest::LocalPort
{
public:
    explicit FrameScriptedPort(fwlibtest::Log& log) : LocalPort(log) {}
    IOReturn Notify(uint32_t type, void** dcls, uint32_t count) override
    {
        // The base runs first, so that a call made to fail is recorded like any other; its own
        // result is dropped in favour of notifyResult.
        LocalPort::Notify(type, dcls, count);
        return notifyResult;
    }
    IOReturn notifyResult = kIOReturnSuccess;
};

// Hands out the pool and the port that it holds as members instead of new objects, so that a test
// can read what the frame code did to them and set the results they return.
class FrameScriptedDevice : public fwlibtest::Device
{
public:
    IOFireWireLibNuDCLPoolRef CreateNuDCLPool(uint32_t) override
    {
        // The pool is a member, not a heap object. Setting the count to 1 gives the caller the one
        // reference that a creation call would.
        framePool.refs = 1;
        return &framePool;
    }
    IOFireWireLibLocalIsochPortRef CreateLocalIsochPortWithOptions(bool, DCLCommandPtr, uint32_t, uint32_t,
                                                                   uint32_t, IOVirtualRange*, uint32_t,
                                                                   IOVirtualRange*, uint32_t,
                                                                   uint32_t) override
    {
        framePort.refs = 1;
        return &framePort;
    }
    fwlibtest::RecordingPool framePool;
    FrameScriptedPort framePort{log};
};

// The device maker is a plain function without a context argument, so the device reaches it
// through this global. The fixture sets it before each test and clears it afterwards.
FrameScriptedDevice* gFrameScriptedDevice = nullptr;

IOReturn MakeFrameScriptedDevice(io_service_t, IOFireWireLibDeviceRef* out)
{
    // The caller receives a reference of its own, which it may release without regard to the
    // fixture that holds the device.
    gFrameScriptedDevice->AddRef();
    *out = gFrameScriptedDevice;
    return kIOReturnSuccess;
}

// The register calls are stubs: a read does nothing and a write reports false.
struct FrameTestIsocDevice : orvofw::IsocDevice
{
    void ReadAddress(uint16_t, uint32_t, uint32_t) override {}
    bool WriteAddress(uint16_t, uint32_t, const uint8_t*, uint32_t) override { return false; }
};

struct FrameTestProgram : orvofw::NuDCLProgram
{
    // Larger than the packets of all the chains built in these tests, the longest being the 3552
    // bytes of "v210" on a Zel4.
    uint32_t GetMaxPacketSize() override { return 4096; }
};

// The caller owns the frame. Tests may pass 0 as the flags of a DV format, because each DV FourCC
// has a single row in the format table. At the default rate "dvh5" and "dvh2" get their larger
// packet of 2000 bytes.
std::unique_ptr<FireWireVideoFrame> MakeFWFrame(unsigned long softwareID, uint32_t fourCC,
                                                VideoFormat::Flags flags, double rate = 29.97)
{
    VideoFormat format(new FireWireVideoFormat(fourCC, flags));
    return std::unique_ptr<FireWireVideoFrame>(FireWireVideoFrame::CreateFrame(softwareID, format, rate));
}

std::string FrameFourCCText(uint32_t f)
{
    return {char(f >> 24), char(f >> 16), char(f >> 8), char(f)};
}

class FireWireVideoFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The global and the maker come before the device's Init, because the maker uses the
        // global as soon as it is called. After that the order follows the arguments: the program
        // takes the device, and the port takes both.
        gFrameScriptedDevice = &fLib;
        IOFireWireLibSetDeviceMaker(MakeFrameScriptedDevice);
        fDevice.Init(0, 64);
        fProgram.Init(&fDevice);
        fPort.Init(&fDevice, true, &fProgram);
    }
    void TearDown() override
    {
        // The device goes down while the scripted library behind it is still in place; only then
        // are the maker and the global cleared.
        fDevice.Teardown();
        IOFireWireLibSetDeviceMaker(nullptr);
        gFrameScriptedDevice = nullptr;
    }

    // A region for the frame with a 4-byte header, filled with a byte that no frame writes.
    unsigned char* Region(const FireWireVideoFrame& frame, uint32_t header = 4)
    {
        // There is one buffer for the whole fixture, and each call may move it, so pointers from
        // an earlier call are dead afterwards. A test that keeps two bound frames at once needs a
        // second buffer of its own.
        fRegion.assign(header + frame.GetMaxBytesPerFrame(frame.fSoftwareID), 0xEE);
        return fRegion.data();
    }
    const fwlibtest::DCLRecord& Rec(NuDCLRef d) { return fLib.framePool.Rec(d); }
    // The packet DCLs of the frame, in chain order.
    std::vector<NuDCLRef> Packets(const FireWireVideoFrame& frame)
    {
        std::vector<NuDCLRef> out;
        const auto& order = fLib.framePool.order;
        // The pool lists DCLs in the order of their creation. The walk from the first DCL to the
        // last therefore relies on a frame allocating its packets in one run; if the last one
        // never came up, the walk would end with the pool.
        for (size_t i = fLib.framePool.Rec(frame.fFirstDCL).index; i < order.size(); ++i)
        {
            out.push_back(order[i]);
            if (order[i] == frame.fLastDCL)
                break;
        }
        return out;
    }

    FrameScriptedDevice fLib;
    FrameTestIsocDevice fDevice;
    FrameTestProgram fProgram;
    orvofw::LocalIsocPort fPort;
    std::vector<unsigned char> fRegion;
};

// ---- the golden DIF bytes

std::vector<unsigned char> GoldenHeaderSection()
{
    // Six blocks of 80 bytes, 0xFF wherever nothing is put. The values here are common to all
    // sequences; the comparing test then overwrites the ID byte of each block, byte 3 of the first
    // block and the two five-byte packs.
    std::vector<unsigned char> t(480, 0xFF);
    auto put = [&t](int block, std::vector<unsigned char> bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            t[block * 80 + i] = bytes[i];
    };
    put(0, {0x1F, 0x07, 0x00, 0x3F, 0xF9, 0xF9, 0x79, 0xF9});
    // Three ID bytes, then six groups of eight bytes. The second byte of a group counts from 0 to
    // 5 here and from 6 to 0x0B in the next block. The first and the last of the twelve groups
    // begin with 0x80, the ten between them with 0xF0.
    put(1, {0x3F,      0x07, 0x00, 0x80, /**/ 0x00, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00,
            /**/ 0xF0, 0x01, 0xFF, 0x14, 0x00,      0x00, 0x00, 0x00,
            /**/ 0xF0, 0x02, 0xFF, 0x13, 0x40,      0x00, 0x00, 0x00,
            /**/ 0xF0, 0x03, 0xFF, 0x13, 0x40,      0x00, 0x00, 0x00,
            /**/ 0xF0, 0x04, 0xFF, 0x14, 0x00,      0x00, 0x00, 0x00,
            /**/ 0xF0, 0x05, 0xFF, 0x13, 0x40,      0x00, 0x00, 0x00});
    put(2, {0x3F,      0x07, 0x01, 0x80, /**/ 0x06, 0xFF, 0x13, 0x40, 0x00, 0x00, 0x00,
            /**/ 0xF0, 0x07, 0xFF, 0x14, 0x00,      0x00, 0x00, 0x00,
            /**/ 0xF0, 0x08, 0xFF, 0x13, 0x40,      0x00, 0x00, 0x00,
            /**/ 0xF0, 0x09, 0xFF, 0x13, 0x40,      0x00, 0x00, 0x00,
            /**/ 0xF0, 0x0A, 0xFF, 0x14, 0x00,      0x00, 0x00, 0x00,
            /**/ 0x80, 0x0B, 0xFF, 0x13, 0x40,      0x00, 0x00, 0x00});
    // These three blocks get only their ID bytes here, the third of which counts the blocks. The
    // packs that belong in them depend on the sequence and are added by the test.
    put(3, {0x50, 0x07, 0x00});
    put(4, {0x50, 0x07, 0x01});
    put(5, {0x50, 0x07, 0x02});
    return t;
}

struct DIFCase
{
    const char* fourCC;
    // Sequences are counted per channel as they lie in memory, which for "dvhq" is two more than
    // the bus carries.
    uint32_t sequences, channels;
    // Five bytes each, written one directly after the other.
    std::vector<unsigned char> vs, vsc;
};
// clang-format off
const DIFCase kDIFCases[] = {
    {"dvc ", 10, 1, {0x60, 0xFF, 0xFF, 0x00, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {"dvpp", 12, 1, {0x60, 0xFF, 0xFF, 0x20, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {"dv5n", 10, 2, {0x60, 0xFF, 0xFF, 0x04, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {"dv5p", 12, 2, {0x60, 0xFF, 0xFF, 0x24, 0xFF}, {0x61, 0x3F, 0xC8, 0xFC, 0xFF}},
    {"dvhp", 10, 2, {0x60, 0xFF, 0xFF, 0xD8, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {"dvhq", 12, 2, {0x60, 0xFF, 0xFF, 0xF8, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {"dvh3", 10, 4, {0x60, 0xFF, 0xFF, 0xD4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {"dvh6", 10, 4, {0x60, 0xFF, 0xFF, 0xD4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {"dvh2", 12, 4, {0x60, 0xFF, 0xFF, 0xF4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
    {"dvh5", 12, 4, {0x60, 0xFF, 0xFF, 0xF4, 0x7F}, {0x61, 0x3F, 0xCA, 0xFC, 0xFF}},
};
// clang-format on
constexpr unsigned char kGoldenChannelBits[4] = {0x07, 0x0F, 0x03, 0x0B};

// Shifts in exactly four characters, so the trailing blank of "dvc " belongs to the code. The cast
// keeps a character with its top bit set from filling the bytes above.
uint32_t FrameCode(const char* text)
{
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = code << 8 | static_cast<unsigned char>(text[i]);
    return code;
}

// Block 6 and every sixteenth after it, so 6, 22, 38 and on to 134: nine in a sequence of 150.
// With the six blocks in front, that leaves 135 video blocks.
bool IsAudioBlockNumber(uint32_t b)
{
    return b >= 6 && (b - 6) % 16 == 0;
}
} // namespace

TEST(FireWireVideoFrameKinds, FourCCsPickTheirFrameAndPacketSize)
{
    struct Case
    {
        const char* fourCC;
        VideoFormat::Flags flags;
        bool uncompressed;
        uint32_t packetSize; // on a Zel4 at 29.97
    };
    const Case cases[] = {
        {"2vuy", 0x24, true, 2656}, {"v210", 0x24, true, 3552}, {"FRL0", 0x08, true, 3232},
        {"FR10", 0x10, true, 6272}, {"FRM0", 0x08, true, 0},    {"FRPr", 0x10, true, 0},
        {"dvc ", 0, false, 416},    {"dvpp", 0, false, 416},    {"dv5n", 0, false, 832},
        {"dv5p", 0, false, 832},    {"dvhp", 0, false, 1696},   {"dvhq", 0, false, 1696},
        {"dvh6", 0, false, 1664},   {"dvh5", 0, false, 2000},   {"dvh3", 0, false, 1664},
        {"dvh2", 0, false, 2000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fourCC);
        auto frame = MakeFWFrame(kSoftwareIDZel4, FrameCode(c.fourCC), c.flags);
        // Both casts are checked, so that a frame belongs to exactly one of the two families. All
        // ten DV formats, those with 576 or more lines included, must be a DVCProNTSC_Frame or
        // derive from it.
        EXPECT_EQ(dynamic_cast<Uncompressed_Frame*>(frame.get()) != nullptr, c.uncompressed);
        EXPECT_EQ(dynamic_cast<DVCProNTSC_Frame*>(frame.get()) != nullptr, !c.uncompressed);
        // A cast to a reference throws if the frame's format is of another kind, which fails the
        // test.
        const auto& fw = dynamic_cast<const FireWireVideoFormat&>(*frame->GetImpl());
        EXPECT_EQ(frame->GetMaxPacketSize(), fw.GetMaxFWPacketSize(kSoftwareIDZel4, 29.97));
        // 0 marks a case without a number of its own; there the size is only compared with what
        // the format answers.
        if (c.packetSize)
        {
            EXPECT_EQ(frame->GetMaxPacketSize(), c.packetSize);
        }
        EXPECT_EQ(frame->fSoftwareID, kSoftwareIDZel4);
        // Creating a frame allocates no DCLs; the chain and the skips come with Init.
        EXPECT_EQ(frame->fFirstDCL, nullptr);
        EXPECT_EQ(frame->fPacketCount, 0u);
        EXPECT_TRUE(frame->fSkips.empty());
        EXPECT_EQ(frame->fTimeStampWord, nullptr);
    }
}

TEST(FireWireVideoFrameKinds, UnknownFourCCOrAnotherDevicesFormatThrows)
{
    const VideoFormat unknown(new videotest::TestFormat(videotest::FourCharCode("abcd"), 720, 480, 1000));
    // The FourCC is a known one, but the format object is not a FireWireVideoFormat, so a matching
    // code alone does not earn a frame.
    const VideoFormat foreign(new videotest::TestFormat(videotest::FourCharCode("2vuy"), 720, 480, 691200));
    for (const VideoFormat* format : {&unknown, &foreign})
    {
        try
        {
            // The delete only matters if a frame is returned after all, so that the failing case
            // does not leak it.
            delete FireWireVideoFrame::CreateFrame(kSoftwareIDZel4, *format, 29.97);
            ADD_FAILURE() << "no exception";
        }
        catch (long e)
        {
            EXPECT_EQ(e, -50);
        }
    }
}

TEST_F(FireWireVideoFrameTest, UncompressedChainsCarryTheRegionInOrder)
{
    struct Case
    {
        const char* fourCC;
        VideoFormat::Flags flags;
        unsigned long softwareID;
        FireWireVideoFrame::FrameDirection direction;
    };
    const Case cases[] = {
        {"2vuy", 0x24, kSoftwareIDZel4, FireWireVideoFrame::kSend},
        {"v210", 0x24, kSoftwareIDZel3, FireWireVideoFrame::kReceive},
        {"2vuy", 0x02, kSoftwareIDZel4, FireWireVideoFrame::kSend},
        {"FRL0", 0x08, kSoftwareIDZel4, FireWireVideoFrame::kReceive},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fourCC + std::string(" on ") + std::to_string(c.softwareID));
        auto frame = MakeFWFrame(c.softwareID, FrameCode(c.fourCC), c.flags);
        unsigned char* region = Region(*frame);
        frame->Init(c.direction, 4, &fProgram, region);
        // The header travels in front of the picture, so it counts towards the packets. "2vuy"
        // with 0x24 on a Zel4 has 4 + 699840 = 699844 bytes; at 2656 a packet that makes 263 full
        // ones and a last one of 1316 bytes.
        const size_t bytes = 4 + frame->GetMaxBytesPerFrame(c.softwareID);
        const size_t size = frame->GetMaxPacketSize();
        const auto packets = Packets(*frame);
        ASSERT_EQ(packets.size(), (bytes + size - 1) / size);
        EXPECT_EQ(frame->fPacketCount, packets.size());
        // Moves along with the ranges, so that a gap, an overlap or a swapped packet shows at the
        // packet where it happens; ending at region + bytes proves that nothing is left over.
        unsigned char* expected = region;
        for (NuDCLRef p : packets)
        {
            const auto& r = Rec(p);
            EXPECT_EQ(r.kind, c.direction == FireWireVideoFrame::kSend ? fwlibtest::DCLRecord::kSend
                                                                       : fwlibtest::DCLRecord::kReceive);
            ASSERT_EQ(r.ranges.size(), 1u);
            EXPECT_EQ(r.ranges[0].address, expected);
            EXPECT_EQ(r.ranges[0].length, p == frame->fLastDCL ? bytes - size * (packets.size() - 1) : size);
            expected += r.ranges[0].length;
        }
        EXPECT_EQ(expected, region + bytes);
        // Init itself writes 1, 2, 3, 4 into the prefix of an uncompressed frame, for both
        // directions. A DV frame gets zeros instead.
        EXPECT_EQ(std::vector<unsigned char>(region, region + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    }
}

TEST_F(FireWireVideoFrameTest, ReceiveFirstPacketWaitsForSyncAndSendFirstPacketCarriesIt)
{
    auto capture = MakeFWFrame(kSoftwareIDZel4, kdvhp, 0);
    capture->Init(FireWireVideoFrame::kReceive, 4, &fProgram, Region(*capture));
    auto playback = MakeFWFrame(kSoftwareIDZel4, k2vuy, 0x24);
    // Calling Region() again would refill and perhaps move the buffer that the capture frame's
    // DCLs still point into.
    std::vector<unsigned char> playbackRegion(4 + playback->GetMaxBytesPerFrame(kSoftwareIDZel4));
    playback->Init(FireWireVideoFrame::kSend, 4, &fProgram, playbackRegion.data());

    const auto received = Packets(*capture);
    // With more than two packets there is at least one inside the chain, whose flags must be 0.
    ASSERT_GT(received.size(), 2u);
    for (NuDCLRef p : received)
    {
        // The first and the last DCL are marked dynamic, the flag for DCLs that may be changed
        // while the program runs; those between them stay plain.
        const bool edge = p == capture->fFirstDCL || p == capture->fLastDCL;
        EXPECT_EQ(Rec(p).headerBytes, 0u);
        EXPECT_EQ(Rec(p).wait, p == capture->fFirstDCL);
        EXPECT_EQ(Rec(p).syncBits, -1);
        EXPECT_EQ(p->flags, edge ? uint32_t(kNuDCLDynamic) : 0u);
    }
    EXPECT_TRUE(capture->fSkips.empty());

    const auto sent = Packets(*playback);
    for (NuDCLRef p : sent)
    {
        // The record holds -1 where no sync bits were set, so on the sending side only the first
        // packet has them. Waiting for sync is left to the receiving side.
        EXPECT_EQ(Rec(p).syncBits, p == playback->fFirstDCL ? 1 : -1);
        EXPECT_FALSE(Rec(p).wait);
    }
    // 401 cycles at the longest: the skips follow the packets in the pool.
    ASSERT_EQ(playback->fSkips.size(), 401 - sent.size());
    EXPECT_EQ(playback->fCurrentCut, 0u);
    EXPECT_EQ(playback->fLastCut, playback->fSkips.size() - 1);
    const size_t first = fLib.framePool.Rec(playback->fLastDCL).index + 1;
    for (size_t i = 0; i < playback->fSkips.size(); ++i)
    {
        EXPECT_EQ(playback->fSkips[i], fLib.framePool.order[first + i]);
        EXPECT_EQ(Rec(playback->fSkips[i]).kind, fwlibtest::DCLRecord::kSkip);
    }
    EXPECT_EQ(fLib.framePool.branchCalls, 0) << "Init branches nothing";
}

TEST_F(FireWireVideoFrameTest, DVChainsCarryOnlyVideoBlocks)
{
    for (const DIFCase& c : kDIFCases)
    {
        SCOPED_TRACE(c.fourCC);
        const bool dvhq = std::string(c.fourCC) == "dvhq";
        // "dvhq" keeps twelve sequences per channel in memory but sends ten.
        const uint32_t carried = dvhq ? 10 : c.sequences;
        auto frame = MakeFWFrame(kSoftwareIDZel4, FrameCode(c.fourCC), 0);
        unsigned char* region = Region(*frame);
        frame->Init(FireWireVideoFrame::kSend, 4, &fProgram, region);
        const unsigned char* d = region + 4;

        // Every video block of the carried sequences, in memory order, exactly once.
        std::vector<const unsigned char*> blocks;
        // The step from channel to channel uses the sequences in memory, not those carried, so
        // channel 1 of "dvhq" starts at 12 * 12000 = 144000. A sequence is 150 blocks of 80 bytes,
        // and the search starts at 7 because blocks 0 to 5 are headers and 6 is audio.
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            for (uint32_t s = 0; s < carried; ++s)
                for (uint32_t b = 7; b < 150; ++b)
                    if (!IsAudioBlockNumber(b))
                        blocks.push_back(d + (ch * c.sequences + s) * 12000 + b * 80);
        ASSERT_EQ(blocks.size(), c.channels * carried * 135u);

        const auto packets = Packets(*frame);
        const size_t size = frame->GetMaxPacketSize();
        // For "dvc " the 1350 blocks and the prefix make 108004 bytes, which is 260 packets of at
        // most 416.
        ASSERT_EQ(packets.size(), (4 + blocks.size() * 80 + size - 1) / size);
        // A cursor over the expected blocks that runs on through ranges and packets, since a
        // packet may end in the middle of a block.
        size_t block = 0, within = 0;
        for (size_t i = 0; i < packets.size(); ++i)
        {
            const auto& ranges = Rec(packets[i]).ranges;
            ASSERT_FALSE(ranges.empty());
            // Each audio block or header section that a packet steps over starts another range,
            // and the array that gathers them has a fixed size.
            ASSERT_LE(ranges.size(), VirtualAddressRangeArray::kCapacity);
            size_t total = 0;
            for (size_t j = 0; j < ranges.size(); ++j)
            {
                total += ranges[j].length;
                // The prefix is no part of any block, so it must not move the cursor. It does
                // count towards the packet: the first one of "dvc " has room for 412 more bytes,
                // five blocks and 12 bytes of the sixth.
                if (i == 0 && j == 0)
                {
                    EXPECT_EQ(ranges[0].address, region) << "the 4 prefix bytes first";
                    EXPECT_EQ(ranges[0].length, 4u);
                    continue;
                }
                // A range runs through consecutive video blocks, never into another block.
                auto* p = static_cast<const unsigned char*>(ranges[j].address);
                for (size_t left = ranges[j].length; left > 0;)
                {
                    ASSERT_LT(block, blocks.size());
                    ASSERT_EQ(p, blocks[block] + within) << "packet " << i << " range " << j;
                    const size_t take = std::min(left, 80 - within);
                    p += take;
                    left -= take;
                    within += take;
                    if (within == 80)
                        ++block, within = 0;
                }
            }
            // Only the last packet may be shorter than the full size.
            if (i + 1 < packets.size())
            {
                EXPECT_EQ(total, size) << "packet " << i;
            }
        }
        // The cursor stands exactly behind the last block, so every carried block was sent in
        // full.
        EXPECT_EQ(block, blocks.size());
        EXPECT_EQ(within, 0u);
    }
}

TEST_F(FireWireVideoFrameTest, DvhqJumpsFromAChannelsTenthSequenceToTheNextChannel)
{
    auto frame = MakeFWFrame(kSoftwareIDZel4, kdvhq, 0);
    unsigned char* region = Region(*frame);
    frame->Init(FireWireVideoFrame::kReceive, 4, &fProgram, region);
    const unsigned char* d = region + 4;
    std::vector<IOVirtualRange> all;
    // The ranges of all packets are joined into one list, because the jump may fall between two
    // packets as well as inside one.
    for (NuDCLRef p : Packets(*frame))
        for (const auto& r : Rec(p).ranges)
            all.push_back(r);
    bool found = false;
    // 120000 is the end of ten sequences of 12000 bytes. Block 149, the last of a sequence, is a
    // video block, so a range has to end exactly there.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (static_cast<const unsigned char*>(all[i].address) + all[i].length == d + 120000)
        {
            found = true;
            // Channel 1 starts at 144000, behind the two sequences that are not sent, and its
            // first video block is number 7, at 7 * 80 = 560.
            EXPECT_EQ(all[i + 1].address, d + 144000 + 560);
        }
    EXPECT_TRUE(found) << "a range ends at the channel's tenth sequence";
}

TEST_F(FireWireVideoFrameTest, DVFramesBuildEverySequencesHeaderSubcodeVAUXAndAudio)
{
    const auto golden = GoldenHeaderSection();
    for (const DIFCase& c : kDIFCases)
    {
        SCOPED_TRACE(c.fourCC);
        auto frame = MakeFWFrame(kSoftwareIDZel4, FrameCode(c.fourCC), 0);
        unsigned char* region = Region(*frame);
        frame->Init(FireWireVideoFrame::kReceive, 4, &fProgram, region);
        // The prefix of a DV frame is four zeros.
        EXPECT_EQ(std::vector<unsigned char>(region, region + 4), std::vector<unsigned char>(4, 0));
        const bool dvhq = std::string(c.fourCC) == "dvhq";
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            for (uint32_t s = 0; s < c.sequences; ++s)
            {
                SCOPED_TRACE("channel " + std::to_string(ch) + " sequence " + std::to_string(s));
                const unsigned char* seq = region + 4 + (ch * c.sequences + s) * 12000;
                // The high nibble is the sequence number within the channel, the low one the
                // channel's fixed bits: sequence 3 of channel 1 has 0x3F.
                const unsigned char id = static_cast<unsigned char>(s * 16 | kGoldenChannelBits[ch]);
                auto want = golden;
                // Twelve sequences differ from ten by the top bit of this byte.
                want[3] = c.sequences == 10 ? 0x3F : 0xBF;
                // The two packs change place with the sequence: even ones have them in block 5 at
                // byte 48 (400 + 48), odd ones in block 3 directly behind the ID bytes (240 + 3).
                const size_t packs = s % 2 == 0 ? 448 : 243;
                std::copy(c.vs.begin(), c.vs.end(), want.begin() + packs);
                std::copy(c.vsc.begin(), c.vsc.end(), want.begin() + packs + 5);
                // Byte 1 is the ID in all six blocks, so it replaces the 0x07 of the golden bytes.
                for (int b = 0; b < 6; ++b)
                    want[b * 80 + 1] = id;
                ASSERT_EQ(std::vector<unsigned char>(seq, seq + 480), want);

                uint32_t video = 0;
                for (uint32_t b = 6; b < 150; ++b)
                {
                    const unsigned char* block = seq + b * 80;
                    std::vector<unsigned char> expected(80, 0xEE); // video blocks stay as they were
                    if (IsAudioBlockNumber(b))
                    {
                        expected.assign(80, 0xFF);
                        expected[0] = 0x70;
                        expected[1] = id;
                        // The audio blocks are numbered on their own from 0 to 8: block 38 is
                        // number 2.
                        expected[2] = static_cast<unsigned char>((b - 6) / 16);
                    }
                    else if (dvhq && s >= 10)
                    {
                        // No packet fills the last two sequences of a "dvhq" channel, so Init
                        // builds their video blocks too: three ID bytes and zeros. The count in
                        // byte 2 skips the audio blocks and therefore runs from 0 to 134.
                        expected.assign(80, 0);
                        expected[0] = 0x90;
                        expected[1] = id;
                        expected[2] = static_cast<unsigned char>(video++);
                    }
                    ASSERT_EQ(std::vector<unsigned char>(block, block + 80), expected) << "block " << b;
                }
            }
    }
}

TEST_F(FireWireVideoFrameTest, FixUpCopiesTheReceivedIDsIntoTheBuiltBlocks)
{
    struct Case
    {
        uint32_t fourCC;
        uint32_t sequences; // per channel in memory
        bool repaired;
    };
    const Case cases[] = {{kdvhp, 10, true}, {kdvhq, 12, true}, {kdv5n, 10, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(FrameFourCCText(c.fourCC));
        auto frame = MakeFWFrame(kSoftwareIDZel4, c.fourCC, 0);
        unsigned char* region = Region(*frame);
        frame->Init(FireWireVideoFrame::kReceive, 4, &fProgram, region);
        // As received: the interface numbers the sequences from 3 on channel 0, from 1 on channel 1.
        auto seqAt = [&](uint32_t ch, uint32_t s) { return region + 4 + (ch * c.sequences + s) * 12000; };
        // Sequence 0 gets 0x35 on channel 0 and 0x15 on channel 1. Neither is an ID that Init
        // builds, so a block that was not repaired shows.
        auto received = [](uint32_t ch, uint32_t s)
        { return static_cast<unsigned char>((s + 3 - 2 * ch) << 4 | 5); };
        // Only block 7, the first video block of a sequence, gets a received ID here. The IDs
        // checked below can therefore have come from nowhere else.
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t s = 0; s < 10; ++s)
                seqAt(ch, s)[7 * 80 + 1] = received(ch, s);
        // A copy of the whole region, for the format whose frames must be left exactly as they
        // are.
        const std::vector<unsigned char> before(region, region + fRegion.size());
        frame->FixUpFrameData();
        if (!c.repaired)
        {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), region)) << "nothing changes";
            continue;
        }
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            for (uint32_t s = 0; s < 10; ++s)
                for (uint32_t b = 0; b < 150; ++b)
                {
                    // Among the received sequences only the header and audio blocks are compared,
                    // since those are the ones that Init built with its own numbering.
                    if (b < 6 || IsAudioBlockNumber(b))
                    {
                        ASSERT_EQ(seqAt(ch, s)[b * 80 + 1], received(ch, s)) << ch << "/" << s << "/" << b;
                    }
                }
            // These two sequences never arrive, so their IDs count on from the tenth: on channel 0
            // that one is 0xC5, and the next two become 0xD5 and 0xE5, in video blocks as well.
            for (uint32_t s = 10; s < c.sequences; ++s)
                for (uint32_t b = 0; b < 150; ++b)
                    ASSERT_EQ(seqAt(ch, s)[b * 80 + 1],
                              static_cast<unsigned char>(received(ch, 9) + 16 * (s - 9)))
                        << ch << "/" << s << "/" << b;
        }
    }
}

TEST_F(FireWireVideoFrameTest, Zel4NTSCPictureSitsBetweenBlackLines)
{
    struct Case
    {
        uint32_t fourCC;
        // 720 pixels take 1440 bytes at two bytes each, and 1920 in 'v210', where six pixels share
        // 16 bytes.
        size_t lineBytes;
    };
    for (const Case& c : {Case{k2vuy, 1440}, Case{kv210, 1920}})
    {
        SCOPED_TRACE(FrameFourCCText(c.fourCC));
        auto frame = MakeFWFrame(kSoftwareIDZel4, c.fourCC, 0x24);
        unsigned char* region = Region(*frame);
        frame->Init(FireWireVideoFrame::kSend, 4, &fProgram, region);
        unsigned char* data = region + 4;
        // The start of the buffer stays at the header for the DCLs; only the pointer for picture
        // data moves down by four lines.
        EXPECT_EQ(frame->fBufferStart, region);
        EXPECT_EQ(frame->fPictureData, data + 4 * c.lineBytes) << "the client's line 0 is line 4";
        const unsigned char* black =
            c.fourCC == k2vuy ? FireWireVideoFrame::BlackU8Line() : FireWireVideoFrame::BlackU10Line();
        for (int line = 0; line < 486; ++line)
        {
            // Four lines above the picture and two below it fill the 480 lines up to 486. The
            // lines between still hold 0xEE, so they differ from black.
            const bool isBlack = line < 4 || line >= 484;
            EXPECT_EQ(std::equal(black, black + c.lineBytes, data + line * c.lineBytes), isBlack) << line;
        }
        // A client picture of 480 lines lands on lines 4 to 483.
        std::vector<unsigned char> picture(frame->BytesPerFrame(), 0x5A);
        frame->ReadFromBuffer(picture.data(), picture.size(), 720);
        EXPECT_EQ(data[4 * c.lineBytes], 0x5A);
        EXPECT_EQ(data[484 * c.lineBytes - 1], 0x5A);
        EXPECT_EQ(data[484 * c.lineBytes], black[0]);
    }
    // A Zel3 sends the 480 lines as they are.
    auto zel3 = MakeFWFrame(kSoftwareIDZel3, k2vuy, 0x24);
    unsigned char* region = Region(*zel3);
    zel3->Init(FireWireVideoFrame::kSend, 4, &fProgram, region);
    EXPECT_EQ(zel3->fPictureData, region + 4);
    // The fill byte is still there, so no black line was written.
    EXPECT_EQ(region[4], 0xEE);
}

TEST(FireWireVideoFrameBlack, LinesDecodeToBlack)
{
    const unsigned char* u8 = FireWireVideoFrame::BlackU8Line();
    for (int i = 0; i < 1440; i += 2)
    {
        // Chroma stands on the even bytes at its neutral value of 128, luma on the odd ones at the
        // black level of 16.
        ASSERT_EQ(u8[i], 128) << i;
        ASSERT_EQ(u8[i + 1], 16) << i;
    }
    // 'v210': little-endian words of three 10-bit samples, chroma and luma alternating from Cb.
    const unsigned char* u10 = FireWireVideoFrame::BlackU10Line();
    int sample = 0;
    for (int w = 0; w < 1920 / 4; ++w)
    {
        // The top byte is widened to uint32_t first, because shifting it by 24 as an int could
        // reach the sign bit.
        const uint32_t word =
            u10[4 * w] | u10[4 * w + 1] << 8 | u10[4 * w + 2] << 16 | uint32_t(u10[4 * w + 3]) << 24;
        EXPECT_EQ(word >> 30, 0u);
        // The sample count runs on from word to word. Three samples a word is odd, so word 0
        // starts with chroma and word 1 with luma; 512 and 64 are the 8-bit levels times four.
        for (int k = 0; k < 3; ++k, ++sample)
            ASSERT_EQ((word >> (10 * k)) & 0x3FF, sample % 2 == 0 ? 512u : 64u) << "sample " << sample;
    }
    EXPECT_EQ(sample, 720 * 2) << "Cb Y Cr Y for all 720 pixels";
    // The same address comes back from a second call, so callers share one line.
    EXPECT_EQ(u10 + 0, FireWireVideoFrame::BlackU10Line()) << "built once";
}

TEST_F(FireWireVideoFrameTest, TxDurationCutsTheSkipChain)
{
    auto frame = MakeFWFrame(kSoftwareIDZel4, kdvhp, 0);
    frame->Init(FireWireVideoFrame::kSend, 4, &fProgram, Region(*frame));
    const uint32_t packets = frame->fPacketCount;
    const uint32_t last = frame->fLastCut;
    // The first cut has index 0, so the frame lasts packets + cut + 1 cycles, and the longest
    // duration of 401 gives this index. Here 128 packets leave 272 as the last cut.
    ASSERT_EQ(last, 400 - packets);
    // Stands in for the first DCL of the next frame: the cut skip branches to it, and the cycles
    // are counted up to it.
    NuDCLRef marker = fProgram.AllocateSendPacket(0, nullptr);
    auto& notified = fLib.framePort.notified;

    struct Step
    {
        const char* name;
        uint32_t cycles;
        bool inRange;
        uint32_t cut;
        // Cycles from the frame's first DCL to the marker. A duration out of range still leaves
        // the frame at the full 401.
        uint32_t lasts;
        std::vector<uint32_t> committed; // skip indices, in order
    };
    // The steps build on each other, since each starts from the cut that the one before left. 267
    // cycles with 128 packets cut at skip 138. The old cut is committed first, as its branch is
    // put back, then the new one; a cut that stays where it is appears once.
    const Step steps[] = {
        {"267 cycles", 267, true, 267 - packets - 1, 267, {0, 267 - packets - 1}},
        {"fewer cycles than packets", packets - 1, false, last, 401, {267 - packets - 1, last}},
        {"500 cycles", 500, false, last, 401, {last}},
        {"the packets and one skip", packets + 1, true, 0, packets + 1, {last, 0}},
        {"the same again", packets + 1, true, 0, packets + 1, {0}},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        notified.clear();
        NuDCLSkipCycleRef end = frame->SetTxDuration(&fPort, &fProgram, s.cycles, marker);
        // Null tells the caller that the duration was out of range, although the cut was made at
        // the last skip.
        EXPECT_EQ(end, s.inRange ? frame->fSkips[s.cut] : nullptr);
        EXPECT_EQ(frame->fCurrentCut, s.cut);
        EXPECT_EQ(fLib.framePool.CyclesUntil(frame->fFirstDCL, marker, 1000), s.lasts);
        ASSERT_EQ(notified.size(), 1u) << "one commit";
        EXPECT_EQ(notified[0].type, uint32_t(kFWNuDCLModifyJumpNotification));
        std::vector<void*> want;
        for (uint32_t i : s.committed)
            want.push_back(frame->fSkips[i]);
        EXPECT_EQ(notified[0].dcls, want);
    }
}

TEST_F(FireWireVideoFrameTest, TxDurationLibraryErrorsAreThrown)
{
    auto frame = MakeFWFrame(kSoftwareIDZel4, kdvc, 0);
    frame->Init(FireWireVideoFrame::kSend, 4, &fProgram, Region(*frame));
    NuDCLRef marker = fProgram.AllocateSendPacket(0, nullptr);
    struct Case
    {
        const char* name;
        IOReturn branch, commit;
    };
    const Case cases[] = {{"branch", kIOReturnNoResources, kIOReturnSuccess},
                          {"commit", kIOReturnSuccess, kIOReturnNotReady}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both results are set in each round, so that the failure of the first case does not reach
        // into the second.
        fLib.framePool.branchResult = c.branch;
        fLib.framePort.notifyResult = c.commit;
        try
        {
            frame->SetTxDuration(&fPort, &fProgram, 300, marker);
            ADD_FAILURE() << "no exception";
        }
        catch (long e)
        {
            // The code that the library returned is thrown on as a long. Success is 0, so the
            // expression picks whichever of the two was set to fail.
            EXPECT_EQ(e, long(c.branch ? c.branch : c.commit));
        }
    }
}

TEST_F(FireWireVideoFrameTest, TxDurationOfAFrameWithoutSkipsTouchesNothing)
{
    // One frame is bound but receives, so it has no skips; the other never had Init called and has
    // no chain at all.
    auto capture = MakeFWFrame(kSoftwareIDZel4, kdvc, 0);
    capture->Init(FireWireVideoFrame::kReceive, 4, &fProgram, Region(*capture));
    auto unbound = MakeFWFrame(kSoftwareIDZel4, kdvc, 0);
    NuDCLRef marker = fProgram.AllocateSendPacket(0, nullptr);
    for (FireWireVideoFrame* frame : {capture.get(), unbound.get()})
    {
        EXPECT_EQ(frame->SetTxDuration(&fPort, &fProgram, 300, marker), nullptr);
        // A duration beyond the longest takes the other path, and that must not reach for a last
        // skip either.
        EXPECT_EQ(frame->SetTxDuration(&fPort, &fProgram, 500, marker), nullptr);
    }
    EXPECT_EQ(fLib.framePool.branchCalls, 0);
    EXPECT_TRUE(fLib.framePort.notified.empty());
}

TEST_F(FireWireVideoFrameTest, AFrameLongerThanTheLongestDurationStillEndsAtASkip)
{
    // A header this long makes more packets than the 401 cycles a frame may last.
    auto frame = MakeFWFrame(kSoftwareIDZel4, k2vuy, 0x02);
    // The frame then has 1000000 + 829440 bytes, which at 2624 a packet makes 698 packets.
    constexpr uint32_t kLongHeader = 1000000;
    frame->Init(FireWireVideoFrame::kSend, kLongHeader, &fProgram, Region(*frame, kLongHeader));
    ASSERT_GT(frame->fPacketCount, 401u);
    // One skip is kept even though no cycles are left for it, because the branch to the next frame
    // hangs on a skip.
    EXPECT_EQ(frame->fSkips.size(), 1u);
    EXPECT_EQ(frame->fLastCut, 0u);
    NuDCLRef marker = fProgram.AllocateSendPacket(0, nullptr);
    EXPECT_EQ(frame->SetTxDuration(&fPort, &fProgram, 300, marker), nullptr);
    // All packets and the one skip are passed before the marker. The limit is raised to 10000
    // because the chain is longer than in the other tests.
    EXPECT_EQ(fLib.framePool.CyclesUntil(frame->fFirstDCL, marker, 10000), frame->fPacketCount + 1);
}

TEST_F(FireWireVideoFrameTest, ReadFromBufferCopiesOrScales)
{
    // A 1280 x 720 '2vuy' frame, made by the host from the full-raster stream.
    auto frame = MakeFWFrame(kSoftwareIDZel4, k2vuy, 0x408);
    ASSERT_EQ(frame->Width(), 1280u);
    unsigned char* region = Region(*frame);
    frame->Init(FireWireVideoFrame::kSend, 4, &fProgram, region);
    const size_t frameBytes = frame->BytesPerFrame();

    auto picture = [](size_t bytes)
    {
        // The i / 7 term keeps the pattern from repeating every 256 bytes, so rows that were
        // shifted or swapped do not match by chance.
        std::vector<unsigned char> p(bytes);
        for (size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<unsigned char>(i * 13 + i / 7);
        return p;
    };
    const auto same = picture(frameBytes);
    const auto narrow = picture(960 * 2 * 720);
    std::vector<unsigned char> scaled(frameBytes, 0xEE);
    // The expected picture comes from the same scaler, called directly. The test therefore shows
    // that the frame picks this scaler with the right line lengths, not that the scaling itself is
    // right.
    Scaler3to4::Instance()->ScaleFrame(scaled.data(), narrow.data(), 1280 * 2, 960 * 2, 720);
    const std::vector<unsigned char> untouched(frameBytes, 0xEE);

    struct Case
    {
        const char* name;
        const std::vector<unsigned char>* source;
        size_t length;
        int width;
        const std::vector<unsigned char>* want;
    };
    const auto wide = picture(1000 * 2 * 720);
    // The first three sources are refused and leave the frame as it was: one byte too few, no
    // width, and a width that is neither the frame's own nor one that can be scaled. A width of
    // 960 fits because 960 to 1280 is 3 to 4.
    const Case cases[] = {
        {"short source", &same, frameBytes - 1, 1280, &untouched},
        {"no width", &same, frameBytes, 0, &untouched},
        {"1000 pixels fit no scaler", &wide, wide.size(), 1000, &untouched},
        {"960 pixels scale 3:4", &narrow, narrow.size(), 960, &scaled},
        {"the frame's width copies", &same, frameBytes, 1280, &same},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fill is renewed for each case, so that a picture from the case before cannot pass
        // for a result.
        std::fill(region + 4, region + 4 + frameBytes, 0xEE);
        frame->ReadFromBuffer(const_cast<unsigned char*>(c.source->data()), c.length, c.width);
        EXPECT_TRUE(std::equal(c.want->begin(), c.want->end(), region + 4));
    }

    // A DV frame copies whole frames only.
    auto dv = MakeFWFrame(kSoftwareIDZel4, kdvc, 0);
    unsigned char* dvRegion = Region(*dv);
    dv->Init(FireWireVideoFrame::kSend, 4, &fProgram, dvRegion);
    const auto dvPicture = picture(dv->BytesPerFrame());
    // Taken after Init, so it holds the built header and audio blocks, which a refused copy must
    // leave alone.
    const std::vector<unsigned char> built(dvRegion, dvRegion + 4 + dv->BytesPerFrame());
    dv->ReadFromBuffer(const_cast<unsigned char*>(dvPicture.data()), dvPicture.size() - 1, 720);
    EXPECT_TRUE(std::equal(built.begin(), built.end(), dvRegion));
    // The width does not matter here: 0 is accepted, where the uncompressed frame above refuses
    // it.
    dv->ReadFromBuffer(const_cast<unsigned char*>(dvPicture.data()), dvPicture.size(), 0);
    EXPECT_TRUE(std::equal(dvPicture.begin(), dvPicture.end(), dvRegion + 4));
}

TEST_F(FireWireVideoFrameTest, HeaderShorterThanFourBytesKeepsTheFrameData)
{
    // Only as much of the prefix as fits is written, so two bytes get 1, 2 or two zeros, and the
    // picture follows directly at region + 2.
    struct Case
    {
        uint32_t fourCC;
        VideoFormat::Flags flags;
        std::vector<unsigned char> header;
    };
    const Case cases[] = {{k2vuy, 0x02, {1, 2}}, {kdvc, 0, {0, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(FrameFourCCText(c.fourCC));
        auto frame = MakeFWFrame(kSoftwareIDZel4, c.fourCC, c.flags);
        unsigned char* region = Region(*frame, 2);
        frame->Init(FireWireVideoFrame::kReceive, 2, &fProgram, region);
        EXPECT_EQ(std::vector<unsigned char>(region, region + 2), c.header);
        EXPECT_EQ(frame->fPictureData, region + 2);
        const unsigned char first = c.fourCC == kdvc ? 0x1F : 0xEE; // a DV frame starts with its header block
        EXPECT_EQ(region[2], first);
        // In the DV frame this is the ID byte of sequence 0 on channel 0; in the other it is still
        // the fill, which a prefix of four bytes would have overwritten.
        EXPECT_EQ(region[3], c.fourCC == kdvc ? 0x07 : 0xEE);
    }
}
