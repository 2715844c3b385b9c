#pragma once
// The PCI card's firmware image as it comes with the setup application, and the card's rules for
// writing it: the CRC the card computes over flash, and how a chunk goes to the card's staging
// buffer in 16-byte groups.
//
// Image: a 24-byte header (all fields 32-bit little-endian unless said): at 4 the offset of the first
// block, at 8 the bytes of all blocks (headers included), at 16 the firmware version, at 20 a byte
// that is 29 when the header carries a version and date, at 21-23 the three date bytes. Blocks
// follow one another from the first block's offset until the total is used up; a block header holds
// the block kind (0), the header size (4: the data starts that many bytes after the block's start),
// the data size (8), the flash type (12: 0 byte-addressed, else 528-byte pages) and the flash
// start address in units of the flash type (16).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PCIFirmware
{
constexpr uint32_t kHeaderBytes = 24;
constexpr uint32_t kBlockHeaderBytes = 20;
constexpr uint8_t kVersionMark = 29;
constexpr uint32_t kPageBytes = 528;
constexpr uint32_t kGroupBytes = 16;
// Bytes of a staging group beyond the end of a chunk.
constexpr uint8_t kStagingFill = 0xFF;

// Kinds with a place of their own in the update: kind 5 is written first, kind 7 last.
enum BlockKind : uint32_t
{
    kKindFirst = 5,
    kKindFinal = 7,
};

struct Block
{
    uint32_t kind = 0;
    uint32_t headerSize = 0;
    uint32_t dataSize = 0;
    uint32_t flashType = 0;
    uint32_t flashAddress = 0;     // in units
    const uint8_t* data = nullptr; // inside the image

    bool Paged() const { return flashType != 0; }
    uint32_t Unit() const { return Paged() ? kPageBytes : 1; }
    // The distance to the next block.
    uint64_t Size() const { return uint64_t(headerSize) + dataSize; }
};

struct Image
{
    std::vector<Block> blocks;
    uint64_t totalDataBytes = 0; // the sum of the blocks' data sizes
};

// The firmware version and date of an image's header; false when the header is shorter than 24
// bytes or byte 20 is not 29.
bool ReadVersionAndDate(const uint8_t* bytes, size_t length, uint32_t& version, int date[3]);

// Checks the whole image against the bytes that were mapped before anything of it is trusted: the
// header, the first block's offset and the total within the mapping, every block header and its
// data within the total, blocks that fill the total exactly, at least one block, data that the
// card's units and CRC words divide (whole pages for paged flash, whole 32-bit words for byte flash)
// and flash ranges that stay within 32-bit addresses. False with the reason in `error`.
bool ParseImage(const uint8_t* bytes, size_t length, Image& image, std::string& error);

// CRC-16 (polynomial 0x1021, initial 0, no reflection, no final exclusive or) of the bytes taken
// four at a time as little-endian 32-bit words, each fed from its most significant nibble down: the
// bytes of every group of four in the order 3, 2, 1, 0. The length is a multiple of 4.
uint16_t CRC(const uint8_t* bytes, size_t length);

// The staging group at `offset` of a chunk of n bytes: the chunk's bytes, and kStagingFill for any
// byte of the group past the chunk's end (nothing beyond the chunk is read).
std::array<uint8_t, kGroupBytes> StagingGroup(const uint8_t* chunk, size_t n, size_t offset);
} // namespace PCIFirmware
