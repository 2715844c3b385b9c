// The PCI card's firmware image and the card's rules for writing it: the header's version and date,
// the checks of a whole image before any of it is trusted, the card's CRC over nibble-swapped
// words, the staging groups of a chunk, and the stages' progress weights.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FirmwareImageBuilder.h"
#include "SimPCIVideo/SimPCIVideoFlash.h"
#include "pci/PCIFirmwareImage.h"
#include "pci/PCIFirmwareUpdater.h"

namespace
{
using namespace fwtest;

TEST(PCIFirmwareImage, VersionAndDateOnlyFromAHeaderMarked29)
{
    struct Case
    {
        const char* name;
        uint8_t mark;
        size_t length; // 0: the whole image
        bool expected;
    } cases[] = {
        {"marked 29", 29, 0, true},     {"marked 28", 28, 0, false},
        {"marked 0", 0, 0, false},      {"header of 23 bytes", 29, 23, false},
        {"header alone", 29, 24, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.mark = c.mark;
        spec.version = 0x01020304;
        const std::vector<uint8_t> image = MakeImage({{.data = Pattern(8, 1)}}, spec);
        uint32_t version = 0;
        int date[3] = {-1, -1, -1};
        EXPECT_EQ(
            PCIFirmware::ReadVersionAndDate(image.data(), c.length ? c.length : image.size(), version, date),
            c.expected);
        if (c.expected)
        {
            EXPECT_EQ(version, 0x01020304u);
            EXPECT_EQ(date[0], 12);
            EXPECT_EQ(date[1], 31);
            EXPECT_EQ(date[2], 24);
        }
    }
}

TEST(PCIFirmwareImage, BlocksFollowOneAnotherFromTheFirstBlocksOffset)
{
    ImageSpec spec;
    spec.firstBlock = 40;
    const std::vector<uint8_t> image =
        MakeImage({{.kind = 5, .address = 0x100, .data = Pattern(64, 1)},
                   {.kind = 2, .paged = true, .address = 3, .data = Pattern(1056, 2), .headerSize = 32},
                   {.kind = 7, .address = 0x4000, .data = {}}},
                  spec);
    PCIFirmware::Image parsed;
    std::string error;
    ASSERT_TRUE(PCIFirmware::ParseImage(image.data(), image.size(), parsed, error)) << error;
    ASSERT_EQ(parsed.blocks.size(), 3u);
    EXPECT_EQ(parsed.totalDataBytes, 64u + 1056u);
    EXPECT_EQ(parsed.blocks[0].kind, 5u);
    EXPECT_EQ(parsed.blocks[0].flashAddress, 0x100u);
    EXPECT_EQ(parsed.blocks[0].data, image.data() + 40 + 20);
    EXPECT_EQ(parsed.blocks[1].Unit(), 528u);
    EXPECT_EQ(parsed.blocks[1].data, image.data() + 40 + 84 + 32)
        << "the header size says where the data starts";
    EXPECT_EQ(parsed.blocks[2].dataSize, 0u);
}

// Every offset and size of an image is checked against the bytes mapped; a bad image is refused with
// its reason and nothing of it is read past the mapping (a block header of size 0 once looped for
// ever).
TEST(PCIFirmwareImage, OffsetsAndSizesThatLeaveTheMappingAreRefusedWithTheirReason)
{
    const std::vector<uint8_t> good = MakeImage({{.data = Pattern(32, 1)}, {.data = Pattern(16, 2)}});
    struct Case
    {
        const char* name;
        std::vector<uint8_t> image;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 23), "header"});
    {
        auto image = good;
        PutLE(image, 4, uint32_t(image.size() + 1));
        cases.push_back({"first block past the end", image, "do not lie within"});
    }
    {
        auto image = good;
        PutLE(image, 4, 8);
        cases.push_back({"first block inside the header", image, "do not lie within"});
    }
    {
        auto image = good;
        PutLE(image, 8, uint32_t(image.size()));
        cases.push_back({"total past the end", image, "do not lie within"});
    }
    {
        auto image = good;
        PutLE(image, 8, 0xFFFFFFFF);
        PutLE(image, 4, 0xFFFFFFF0);
        cases.push_back({"offset and total that wrap", image, "do not lie within"});
    }
    {
        auto image = good;
        PutLE(image, 8, 0);
        cases.push_back({"no blocks", image, "no block"});
    }
    cases.push_back({"a block header of size 0", MakeImage({{.data = Pattern(32, 1), .headerSize = 0}}),
                     "header size of 0"});
    {
        auto image = good;
        PutLE(image, 24 + 8, 0xFFFFFFF0);
        cases.push_back({"data size past the total", image, "runs past the image's blocks"});
    }
    {
        auto image = good;
        PutLE(image, 24 + 4, 0x7FFFFFFF);
        cases.push_back({"header size past the total", image, "runs past the image's blocks"});
    }
    {
        auto image = good;
        PutLE(image, 8, uint32_t(image.size() - 24 - 4));
        cases.push_back({"total that ends inside the last block", image, "runs past the image's blocks"});
    }
    {
        auto image = good;
        image.resize(image.size() + 8);
        PutLE(image, 8, uint32_t(image.size() - 24));
        cases.push_back({"a tail too short for a block header", image, "shorter than a block header"});
    }
    cases.push_back({"paged data not whole pages", MakeImage({{.paged = true, .data = Pattern(600, 1)}}),
                     "528-byte pages"});
    cases.push_back({"byte data not whole words", MakeImage({{.data = Pattern(30, 1)}}), "32-bit words"});
    cases.push_back({"flash range past 32-bit addresses",
                     MakeImage({{.address = 0xFFFFFFF0, .data = Pattern(32, 1)}}), "flash addresses"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An exact-sized copy, so a read past the mapping is caught by the address checker.
        auto bytes = std::make_unique<uint8_t[]>(c.image.size());
        std::memcpy(bytes.get(), c.image.data(), c.image.size());
        PCIFirmware::Image parsed;
        std::string error;
        EXPECT_FALSE(PCIFirmware::ParseImage(bytes.get(), c.image.size(), parsed, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(parsed.blocks.empty());
    }
}

// The card's CRC: CRC-16/XMODEM of every group of four bytes taken in the order 3, 2, 1, 0. The
// library's and the simulated card's computations are separate; both give the same.
TEST(PCIFirmwareImage, CRCRuleWithNibbleSwappedWords)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t expected;
    } cases[] = {
        {"nothing", {}, 0x0000},
        {"31 32 33 34 as XMODEM of 34 33 32 31", {0x31, 0x32, 0x33, 0x34}, 0x3F68},
        {"\"12345678\" as XMODEM of \"43218765\"", {'1', '2', '3', '4', '5', '6', '7', '8'}, 0xEA17},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PCIFirmware::CRC(c.bytes.data(), c.bytes.size()), c.expected);
        EXPECT_EQ(SimPCIVideoFlash::CRC(c.bytes.data(), c.bytes.size()), c.expected);
    }
    EXPECT_NE(PCIFirmware::CRC(cases[1].bytes.data(), 4), 0xD789) << "not XMODEM of the bytes in order";
    const std::vector<uint8_t> long_ = Pattern(8192, 7);
    EXPECT_EQ(PCIFirmware::CRC(long_.data(), long_.size()),
              SimPCIVideoFlash::CRC(long_.data(), long_.size()));
}

// A chunk goes to the staging buffer in 16-byte groups; the last group of a chunk that is not a
// multiple of 16 is filled with 0xFF and nothing past the chunk is read (its bytes once came from
// whatever followed the chunk in the image).
TEST(PCIFirmwareImage, StagingGroupsReadNothingPastTheChunk)
{
    struct Case
    {
        const char* name;
        size_t n, offset;
        size_t fromChunk;
    } cases[] = {
        {"a whole group", 32, 16, 16},
        {"four bytes left", 36, 32, 4},
        {"one byte left", 17, 16, 1},
        {"the first group of a short chunk", 8, 0, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> pattern = Pattern(c.n, 3);
        auto chunk = std::make_unique<uint8_t[]>(c.n);
        std::memcpy(chunk.get(), pattern.data(), c.n);
        const auto group = PCIFirmware::StagingGroup(chunk.get(), c.n, c.offset);
        for (size_t i = 0; i < 16; i++)
            EXPECT_EQ(group[i], i < c.fromChunk ? pattern[c.offset + i] : 0xFF) << "byte " << i;
    }
}

// The stages weigh 7, 95, 7 and 1 parts of 110.
TEST(PCIFirmwareImage, ProgressWeightsOfTheStages)
{
    using U = PCIFirmwareUpdater;
    struct Case
    {
        const char* name;
        FirmwareUpdater::Status stage;
        uint64_t done, total, toWrite;
        double fraction, seconds;
    } cases[] = {
        {"comparing, half", FirmwareUpdater::kStatusComparing, 500, 1000, 0, 7.0 / 110 * 0.5, 109},
        {"comparing, nothing known yet", FirmwareUpdater::kStatusComparing, 0, 0, 0, 0, 109},
        {"writing, start", FirmwareUpdater::kStatusWriting, 0, 1000, 400, 7.0 / 110, 95.0 * 400 / 1000 + 7},
        {"writing, a quarter", FirmwareUpdater::kStatusWriting, 100, 1000, 400, 7.0 / 110 + 95.0 / 110 * 0.25,
         95.0 * 300 / 1000 + 7},
        {"writing, all", FirmwareUpdater::kStatusWriting, 400, 1000, 400, 102.0 / 110, 7},
        {"verifying, a tenth", FirmwareUpdater::kStatusVerifying, 100, 1000, 400,
         102.0 / 110 + 7.0 / 110 * 0.1, 7},
        {"final blocks", FirmwareUpdater::kStatusWritingFinal, 5, 1000, 400, 109.0 / 110, 0},
        {"idle", FirmwareUpdater::kStatusIdle, 5, 1000, 400, 0, 0},
        {"done", FirmwareUpdater::kStatusDone, 5, 1000, 400, 0, 0},
        {"up to date", FirmwareUpdater::kStatusUpToDate, 5, 1000, 400, 0, 0},
        {"failed", FirmwareUpdater::kStatusFailed, 5, 1000, 400, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const U::Progress p = U::ProgressOf(c.stage, c.done, c.total, c.toWrite);
        EXPECT_DOUBLE_EQ(p.fraction, c.fraction);
        EXPECT_DOUBLE_EQ(p.remainingSeconds, c.seconds);
    }
}
} // namespace
