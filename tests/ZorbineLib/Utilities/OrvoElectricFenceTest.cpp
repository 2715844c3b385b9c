/*
 * Checks the page helpers against the system's page size: rounding byte counts up, mapping zeroed
 * and aligned pages, and answering null when a mapping cannot be made.
 */
#include "Utilities/OrvoElectricFence.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace OrvoElectricFence;

TEST(OrvoElectricFence, PageBytesRoundUpToWholePages)
{
    const unsigned long page = OrvoEFPageSize();
    ASSERT_EQ(page, static_cast<unsigned long>(sysconf(_SC_PAGESIZE)));
    struct Case
    {
        unsigned long n, pages;
    } const cases[] = {{0, 0},        {1, 1},        {page - 1, 1},    {page, 1},
                       {page + 1, 2}, {2 * page, 2}, {5 * page + 3, 6}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(OrvoEFGetPageBytes(c.n), c.pages * page) << "n=" << c.n;
    }
}

TEST(OrvoElectricFence, MappedPagesAreZeroedWritableAndPageAligned)
{
    // Five bytes short of three pages rounds up to three, so the loop and the write to the last
    // byte reach past the size asked for.
    const unsigned long length = OrvoEFGetPageBytes(3 * OrvoEFPageSize() - 5);
    auto* bytes = static_cast<unsigned char*>(OrvoEFMapPages(length));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % OrvoEFPageSize(), 0u);
    for (unsigned long i = 0; i < length; ++i)
    {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    bytes[0] = 1;
    bytes[length - 1] = 2;
    EXPECT_EQ(bytes[length - 1], 2);
    OrvoEFUnmapPages(bytes, length);
}

TEST(OrvoElectricFence, ImpossibleMappingGivesNull)
{
    EXPECT_EQ(OrvoEFMapPages(0), nullptr);
    // The largest multiple of the page size that fits the type, so it is refused for its size, not
    // for being unaligned.
    EXPECT_EQ(OrvoEFMapPages(~0ul - OrvoEFPageSize() + 1), nullptr);
    OrvoEFUnmapPages(nullptr, 0); // harmless
}
