// Firmware images made for the tests, in the card's block format: a 24-byte header, then blocks of
// a 20-byte header and their data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fwtest
{
struct BlockSpec
{
    uint32_t kind = 1;
    bool paged = false;
    uint32_t address = 0; // in units
    std::vector<uint8_t> data;
    uint32_t headerSize = 20; // as written into the block header
};

inline void PutLE(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Bytes whose value depends on where they are and on a seed, so neighbouring blocks differ.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++)
    {
        x = x * 1103515245u + 12345u;
        out[i] = uint8_t(x >> 16);
    }
    return out;
}

struct ImageSpec
{
    uint32_t version = 0x00030105;
    uint8_t mark = 29;
    uint8_t date[3] = {12, 31, 24};
    uint32_t firstBlock = 24;
};

inline std::vector<uint8_t> MakeImage(const std::vector<BlockSpec>& blocks, const ImageSpec& spec = {})
{
    std::vector<uint8_t> image(spec.firstBlock, 0);
    for (const BlockSpec& b : blocks)
    {
        const size_t at = image.size();
        image.resize(at + std::max<uint32_t>(b.headerSize, 20) + b.data.size());
        PutLE(image, at, b.kind);
        PutLE(image, at + 4, b.headerSize);
        PutLE(image, at + 8, uint32_t(b.data.size()));
        PutLE(image, at + 12, b.paged ? 1 : 0);
        PutLE(image, at + 16, b.address);
        std::copy(b.data.begin(), b.data.end(),
                  image.begin() + long(at + std::max<uint32_t>(b.headerSize, 20)));
    }
    PutLE(image, 4, spec.firstBlock);
    PutLE(image, 8, uint32_t(image.size() - spec.firstBlock));
    PutLE(image, 16, spec.version);
    image[20] = spec.mark;
    std::memcpy(image.data() + 21, spec.date, 3);
    return image;
}
} // namespace fwtest
