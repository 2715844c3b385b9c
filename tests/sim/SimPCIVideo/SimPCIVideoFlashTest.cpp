// The card's flash behind its firmware-update quadlets, driven as a driver's commands reach it: the
// guard, the staging buffer, the write and CRC commands with their results, the refusals, and the
// misbehaviour switches.
#include <gtest/gtest.h>

#include <vector>

#include "SimPCIVideo/SimPCIVideoFlash.h"

namespace
{
using F = SimPCIVideoFlash;

// Words left out go as zero, so a guard or LED write needs only its first word. A command group is
// command, address, count, in that order.
void Put(F& flash, uint32_t address, uint32_t q0, uint32_t q1 = 0, uint32_t q2 = 0, uint32_t q3 = 0)
{
    const uint32_t data[4] = {q0, q1, q2, q3};
    flash.Write(address, data);
}

// Stages n bytes 0, 1, 2, ... from the buffer's start.
void Stage(F& flash, uint32_t n)
{
    // Whole 16-byte groups are written, so an n that is not a multiple of 16 is rounded up. Values
    // wrap at 256, so byte 256 is 0 again.
    for (uint32_t at = 0; at < n; at += 16)
    {
        uint32_t q[4];
        // Filling through a byte pointer fixes the order in memory, whatever the host's byte
        // order.
        for (uint32_t i = 0; i < 16; i++)
            reinterpret_cast<uint8_t*>(q)[i] = uint8_t(at + i);
        flash.Write(F::kStagingAddress + at, q);
    }
}

TEST(SimPCIVideoFlash, CommandsAndTheirResults)
{
    struct Case
    {
        const char* name;
        uint32_t guard; // written first
        uint32_t command, address, count;
        uint32_t status;
        bool paged;
        uint64_t changedAt; // where the staged bytes land; ~0: nothing changes
    } cases[] = {
        {"no guard word", 0, F::kWriteBytes, 0, 16, F::kStatusLocked, false, ~0ull},
        {"a wrong guard word", 0x1234, F::kWriteBytes, 0, 16, F::kStatusLocked, false, ~0ull},
        {"write bytes", F::kDefaultGuardWord, F::kWriteBytes, 100, 32, F::kStatusDone, false, 100},
        {"write pages", F::kDefaultGuardWord, F::kWritePages, 3, 2, F::kStatusDone, true, 3 * 528},
        {"write past the staging buffer", F::kDefaultGuardWord, F::kWriteBytes, 0, 8196, F::kStatusOutOfRange,
         false, ~0ull},
        {"16 pages are more than the buffer", F::kDefaultGuardWord, F::kWritePages, 0, 16,
         F::kStatusOutOfRange, true, ~0ull},
        {"write past the flash", F::kDefaultGuardWord, F::kWriteBytes, (1u << 20) - 8, 16,
         F::kStatusOutOfRange, false, ~0ull},
        {"bytes not whole words", F::kDefaultGuardWord, F::kWriteBytes, 0, 6, F::kStatusNotWholeWords, false,
         ~0ull},
        {"an unknown command", F::kDefaultGuardWord, 9, 0, 16, F::kStatusUnknownCommand, false, ~0ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        F flash({});
        // A guard of 0 means that no guard write is made at all, so the first case meets the flash
        // as it is at power on.
        if (c.guard)
            Put(flash, F::kGuardAddress, c.guard);
        // The whole buffer is filled before each command, so an accepted write of any size here
        // has known bytes to copy.
        Stage(flash, 8192);
        Put(flash, F::kCommandAddress, c.command, c.address, c.count);
        EXPECT_EQ(flash.Read(F::kResultAddress)[0], c.status);
        // The two conditions must differ: a status is either done or has a bit set in 16-23, not
        // both and not neither.
        EXPECT_NE(c.status == F::kStatusDone, (c.status & 0xFF0000) != 0) << "refusals set bits 16-23";
        // A page counts 528 bytes, so two pages are 1056 bytes, and 16 pages are 8448, more than
        // the 8192 staged.
        const uint64_t bytes = uint64_t(c.count) * (c.paged ? 528 : 1);
        // Contents takes a byte offset even for pages, so page 3 is read at 1584. Refused cases
        // are read from offset 0.
        const uint64_t at = c.changedAt == ~0ull ? 0 : c.changedAt;
        const std::vector<uint8_t> got = flash.Contents(c.paged, at, bytes);
        // Erased flash reads 0xFF. A write copies from the buffer's start, so byte i of the target
        // holds i modulo 256 wherever it lands.
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], c.changedAt == ~0ull ? 0xFF : uint8_t(i)) << "byte " << i;
        // Refused commands are logged too, with their status; guard and staging writes are not
        // counted as commands.
        ASSERT_EQ(flash.Commands().size(), 1u);
        EXPECT_EQ(flash.Commands()[0].status, c.status);
    }
}

// CRC commands answer the nibble rule over bytes or pages; a failing command and a worn cell.
TEST(SimPCIVideoFlash, CRCsAndMisbehaviour)
{
    F flash({});
    Put(flash, F::kGuardAddress, F::kDefaultGuardWord);
    // Load puts bytes straight into the flash, without a command or the staging buffer.
    flash.Load(false, 8, {'1', '2', '3', '4', '5', '6', '7', '8'});
    Put(flash, F::kCommandAddress, F::kCRCBytes, 8, 8);
    EXPECT_EQ(flash.Read(F::kResultAddress), (std::array<uint32_t, 4>{0, 0xEA17, 0, 0}));
    std::vector<uint8_t> page(528, 0xFF);
    // Page 5 was never written, so its CRC must equal that of 528 bytes of 0xFF.
    Put(flash, F::kCommandAddress, F::kCRCPages, 5, 1);
    EXPECT_EQ(flash.Read(F::kResultAddress)[1], F::CRC(page.data(), page.size())) << "an erased page";

    flash.FailCommand(F::kCRCBytes, true);
    Put(flash, F::kCommandAddress, F::kCRCBytes, 8, 8);
    // The same range gave a CRC a moment ago; the forced failure puts its status in the first
    // quadlet and leaves the CRC quadlet zero.
    EXPECT_EQ(flash.Read(F::kResultAddress), (std::array<uint32_t, 4>{F::kStatusFailed, 0, 0, 0}));
    flash.FailCommand(F::kCRCBytes, false);

    flash.SetStuckByte(false, 0x203);
    Stage(flash, 16);
    Put(flash, F::kCommandAddress, F::kWriteBytes, 0x200, 16);
    // Offset 0x203 is the fourth byte written. It was staged as 3 and reads back as 2, its lowest
    // bit flipped; its neighbours are intact.
    EXPECT_EQ(flash.Contents(false, 0x200, 4), (std::vector<uint8_t>{0, 1, 2, 3 ^ 1}));

    // Staging outside the buffer is kept out and told.
    Put(flash, F::kStagingAddress + 8192, 1, 2, 3, 4);
    EXPECT_EQ(flash.Violations().size(), 1u);
    // The last group inside the buffer was never staged and still reads 0xFF, so the stray write
    // was not folded back into it.
    EXPECT_EQ(flash.StagingGroup(8176)[0], 0xFF);

    Put(flash, F::kLEDAddress, 4);
    Put(flash, F::kLEDAddress, 0);
    // Every LED write is kept in order, including the one that writes 0.
    EXPECT_EQ(flash.LEDPatterns(), (std::vector<uint32_t>{4, 0}));
    EXPECT_TRUE(F::Serves(F::kStagingAddress + 16) && F::Serves(F::kResultAddress));
    EXPECT_FALSE(F::Serves(76) || F::Serves(0x4000004) || F::Serves(0x6000000));
}
} // namespace
