/*
 * Checks a page-aligned memory block at sizes on both sides of a page boundary, and checks that
 * sizes it cannot serve end in a thrown int rather than a null address.
 */
#include "UI/AutoVMBuffer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(AutoVMBuffer, BlocksArePageAlignedZeroFilledAndWritable)
{
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    for (unsigned long size : {1ul, page - 1, page, page + 1, 10 * page})
    {
        Zorbine::AutoVMBuffer buffer(size);
        auto* bytes = static_cast<unsigned char*>(buffer.GetAddress());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(buffer.GetSize(), size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % page, 0u);
        for (unsigned long i = 0; i < size; ++i)
        {
            ASSERT_EQ(bytes[i], 0) << "size " << size << " byte " << i;
        }
        bytes[size - 1] = 0xA5;
        EXPECT_EQ(bytes[size - 1], 0xA5);
    }
}

TEST(AutoVMBuffer, NoBlockThrowsMinus50AsInt)
{
    // With 4 KiB pages the second size is already a whole number of pages, so rounding up cannot
    // wrap it to something small.
    for (unsigned long size : {0ul, ~0ul - 4095})
    {
        try
        {
            Zorbine::AutoVMBuffer buffer(size);
            ADD_FAILURE() << "no exception for size " << size;
        }
        catch (int error)
        {
            EXPECT_EQ(error, -50);
        }
    }
}
