// The receive paths' checks (those of the fuzz targets) on random packets from a fixed seed, in
// every build: packets near each message form, with the addresses right or wrong and the lengths
// at, around and beyond their bounds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ReceivePathChecks.h"

namespace
{
std::vector<uint8_t> RandomPacket(std::mt19937& rng)
{
    static const uint8_t kTypes[] = {0x00, 0x01, 0x02, 0x06, 0x04, 0x09};
    const uint8_t type = kTypes[rng() % 6];
    size_t size = 0;
    switch (type)
    {
    case 0x01:
        size = 8 + rng() % 250;
        break;
    default:
        size = 5 + rng() % 10;
        break;
    }
    if (rng() % 8 == 0)
        size = rng() % 260;
    std::vector<uint8_t> p(size);
    for (auto& b : p)
        b = uint8_t(rng());
    if (size > 1)
        p[1] = type;
    if (size > 2 && type == 0x01)
        p[2] = uint8_t(rng() % 4 == 0 ? rng() : size - 8 - rng() % 3);
    const UInt32 address =
        rng() % 4 == 0 ? UInt32(rng()) : (type == 0x01 ? receivecheck::kBlock : receivecheck::kStatus);
    if (size >= 8)
        BusRegisterMessages::PutLE32(p.data() + 4, address);
    return p;
}

TEST(ReceivePathRandomTest, PacketsKeepToTheirForms)
{
    std::mt19937 rng(20261214);
    for (int i = 0; i < 20000; ++i)
    {
        const std::vector<uint8_t> p = RandomPacket(rng);
        ASSERT_TRUE(receivecheck::CheckPacket(p.data(), p.size()))
            << "packet " << i << " of " << p.size() << " bytes";
    }
}

TEST(ReceivePathRandomTest, MixerBlocksReachTheQueueWholeAndInOrder)
{
    std::mt19937 rng(7);
    for (int run = 0; run < 300; ++run)
    {
        std::vector<uint8_t> input;
        const int packets = 1 + int(rng() % 40);
        for (int k = 0; k < packets; ++k)
        {
            std::vector<uint8_t> p = RandomPacket(rng);
            p.resize(std::min<size_t>(p.size(), 255));
            input.push_back(uint8_t(p.size()));
            input.insert(input.end(), p.begin(), p.end());
        }
        ASSERT_TRUE(receivecheck::CheckMixerBlocks(input.data(), input.size(), 1 + rng() % 16))
            << "run " << run;
    }
}
} // namespace
