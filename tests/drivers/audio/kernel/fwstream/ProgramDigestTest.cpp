// The programs as built, command by command: a digest of each command's kind, place, operands,
// jump target and the bytes each transfer sends, walked from the program's start. The expected
// digests were taken from the programs as they were built before their building was made cheaper
// (one allocation for a buffer's fragments instead of one each), the transmit program's then
// changed only where a refreshed buffer now ends at the program's end; any change to what is
// built, where it lies in the pool, how the packets are filled or where a jump leads shows here.
#include <gtest/gtest.h>

#include <cstdint>

#include "FwStreamFixture.h"
#include "engine/FireWireDCL.h"
#include "engine/FireWireInputBuffer.h"

namespace
{

struct Digest
{
    uint64_t h = 1469598103934665603ull;
    void Add(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
        {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
};

// Walks the static list from start; every address is taken relative to the start label, so the
// digest does not depend on where the pool landed.
uint64_t DigestOf(DCLCommand* start)
{
    Digest d;
    const auto* base = reinterpret_cast<const uint8_t*>(start);
    auto at = [&](const void* p) { return uint64_t(reinterpret_cast<const uint8_t*>(p) - base); };
    size_t count = 0;
    for (DCLCommand* c = start; c; c = c->pNextDCLCommand, ++count)
    {
        d.Add(at(c));
        d.Add(c->opcode);
        switch (c->opcode & ~kFWDCLOpFlagMask)
        {
        case kDCLSendPacketStartOp:
        case kDCLReceivePacketStartOp:
        {
            auto* t = reinterpret_cast<DCLTransferPacket*>(c);
            d.Add(at(t->buffer));
            d.Add(t->size);
            if ((c->opcode & ~kFWDCLOpFlagMask) == kDCLSendPacketStartOp)
                for (UInt32 i = 0; i < t->size; ++i)
                    d.Add(static_cast<const uint8_t*>(t->buffer)[i]);
            break;
        }
        case kDCLJumpOp:
            d.Add(at(reinterpret_cast<DCLJump*>(c)->pJumpDCLLabel));
            break;
        case kDCLCallProcOp:
            d.Add(reinterpret_cast<DCLCallProc*>(c)->proc != nullptr);
            break;
        case kDCLSetTagSyncBitsOp:
            d.Add(reinterpret_cast<DCLSetTagSyncBits*>(c)->tagBits);
            d.Add(reinterpret_cast<DCLSetTagSyncBits*>(c)->syncBits);
            break;
        case kDCLPtrTimeStampOp:
            d.Add(at(reinterpret_cast<DCLPtrTimeStamp*>(c)->timeStampPtr));
            break;
        default:
            break;
        }
    }
    d.Add(count);
    return d.h;
}

DCLPtrTimeStamp* TimeStampOf(FireWireOutputProgram& p)
{
    for (DCLCommand* c = p.GetProgramStart(); c; c = c->pNextDCLCommand)
        if ((c->opcode & ~kFWDCLOpFlagMask) == kDCLPtrTimeStampOp)
            return reinterpret_cast<DCLPtrTimeStamp*>(c);
    return nullptr;
}

struct OutputCase
{
    int F, packets, Q;
    UInt32 alignMask;
    uint32_t startCycle;
    uint32_t ist, laterIst;
    uint64_t expected;
};

// Built, started at a cycle, then refreshed buffer by buffer (with skips and a change of pace), as
// the device drives it; one digest over every stage.
uint64_t OutputDigest(const OutputCase& c)
{
    FakeBox box;
    FireWireOutputProgram p;
    if (p.Init(c.F, c.packets, c.Q, c.alignMask, 0x2A, &box, 48) != 0)
        return 0;
    Digest all;
    all.Add(DigestOf(p.GetProgramStart()));
    DCLPtrTimeStamp* stamp = TimeStampOf(p);
    if (!stamp)
        return 0;
    *stamp->timeStampPtr = CycleRegister(c.startCycle);
    p.SetInterSampleTime(c.ist);
    p.CheckTimeStamp();
    all.Add(DigestOf(p.GetProgramStart()));
    p.SkipSamples(3);
    for (int refresh = 0; refresh < 8; ++refresh)
    {
        if (refresh == 4)
            p.SetInterSampleTime(c.laterIst);
        p.OutputCallback();
        p.FlipBuffer();
        all.Add(DigestOf(p.GetProgramStart()));
    }
    return all.h;
}
} // namespace

TEST(ProgramDigest, TheTransmitProgramIsBuiltAndRefreshedAsBefore)
{
    const OutputCase cases[] = {
        {8, 384, 10, 0xF000, 7990, kIst44k, kIst44k - 4000, 0xd91d589f70ac293ull},
        {8, 16, 3, 0, 100, kIst48k, kIst48k + 20000, 0x300ac327d9c28ccbull},
        {16, 192, 19, 0, 4000, kIst44k / 2, kIst48k / 2, 0xe6c50212feaa38c3ull},
        {32, 96, 19, 0xF000, 7999, kIst48k / 4, kIst44k / 4, 0x564565d069988a0ull},
    };
    for (const OutputCase& c : cases)
    {
        const uint64_t got = OutputDigest(c);
        EXPECT_NE(got, 0u) << c.F << "x" << c.packets << " could not be built";
        EXPECT_EQ(got, c.expected) << c.F << " frames, " << c.packets << " packets, " << c.Q
                                   << " quadlets: 0x" << std::hex << got;
    }
}

TEST(ProgramDigest, TheReceiveProgramIsBuiltAsBefore)
{
    struct InputCase
    {
        int F, packets, Q;
        uint64_t expected;
    };
    const InputCase cases[] = {
        {8, 384, 10, 0xb6447bbda57870f1ull},
        {8, 16, 3, 0x4a15a27a4c6f43f4ull},
        {16, 192, 19, 0x8903e01de9cba474ull},
        {32, 96, 19, 0xe6966cdf8a2a8eedull},
    };
    for (const InputCase& c : cases)
    {
        FireWireInputBuffer b;
        ASSERT_EQ(b.Init(c.F, c.Q, c.packets * 128000 / 41895 + 1, c.packets), 0);
        const uint64_t got = DigestOf(b.GetProgramStart());
        EXPECT_EQ(got, c.expected) << c.F << " frames, " << c.packets << " packets, " << c.Q
                                   << " quadlets: 0x" << std::hex << got;
    }
}
