// The byte queue and the packet queue against plain std::deque references: random sequences of
// every operation (adds past full, owed skips, direct reads across the wrap, overwriting packets)
// must leave both in the same state, plus the cases the references cannot show (status words,
// bounds of client-given counts, a buffer that could not be allocated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "device/DataQueue.h"

namespace
{
// What a DataQueue holds: the waiting bytes in order and the skip still owed.
struct ByteModel
{
    explicit ByteModel(int32_t capacity) : capacity(capacity) {}
    // Bytes past the capacity are dropped and the return value counts those kept: 5 bytes into a
    // model of 4 that already holds 2 give 2. An owed skip is not paid here, so bytes that a later
    // read will discard still take up room and count as used.
    int32_t Add(const std::vector<uint8_t>& in)
    {
        int32_t n = 0;
        for (uint8_t b : in)
        {
            if (int32_t(bytes.size()) >= capacity)
                break;
            bytes.push_back(b);
            n++;
        }
        return n;
    }
    // The owed skip is paid before anything is handed out. If the bytes run out first, the result
    // is empty and the rest stays owed: with 5 owed and 3 waiting, all 3 go and 2 remain owed.
    std::vector<uint8_t> Remove(int32_t count)
    {
        while (owed > 0)
        {
            if (bytes.empty())
                return {};
            bytes.pop_front();
            owed--;
        }
        std::vector<uint8_t> out;
        while (int32_t(out.size()) < count && !bytes.empty())
        {
            out.push_back(bytes.front());
            bytes.pop_front();
        }
        return out;
    }
    // The sum is formed in 64 bits and held at INT32_MAX, so a large count cannot turn the debt
    // negative. Waiting bytes pay at once, which leaves either no debt or no bytes when this
    // returns.
    void Throw(uint32_t n)
    {
        owed = int64_t(owed) + n > INT32_MAX ? INT32_MAX : int32_t(owed + int64_t(n));
        while (owed > 0 && !bytes.empty())
        {
            bytes.pop_front();
            owed--;
        }
    }

    int32_t capacity;
    std::deque<uint8_t> bytes;
    // This can be above zero while bytes are waiting only if they were added after the last Throw
    // or Remove.
    int32_t owed = 0;
};

// The first size is only an upper bound: when a skip is owed, the read discards some of the used
// bytes and returns fewer, so the vector is cut to the count actually read.
std::vector<uint8_t> Drain(DataQueue& q)
{
    std::vector<uint8_t> out(size_t(q.GetUsedSpaceinQueue()));
    out.resize(size_t(q.RemovefromQueue(out.data(), int32_t(out.size()))));
    return out;
}

TEST(DataQueueModel, RandomOperationsMatchTheReference)
{
    for (int32_t capacity : {1, 4, 7, 64, 1000})
    {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        // The seed depends on the capacity alone, so a failing step comes up again at the same
        // place on every run.
        std::mt19937 random(uint32_t(capacity) * 7919u);
        DataQueue q(capacity);
        ASSERT_TRUE(q.IsAllocated());
        ByteModel model(capacity);
        // Values run on from one operation to the next and wrap after 255, so a lost, repeated or
        // swapped byte shows up in the comparison.
        uint8_t next = 0;
        // Draws from 0 to limit, both included, so zero-length requests are exercised as well.
        auto count = [&](int32_t limit) { return int32_t(random() % uint32_t(limit + 1)); };
        for (int step = 0; step < 4000; step++)
        {
            SCOPED_TRACE("step " + std::to_string(step));
            switch (random() % 8)
            {
            case 0: // one byte
            {
                const uint8_t b = next++;
                // Worked out before the model takes the byte, since adding it changes the size
                // being compared. Room depends on the waiting bytes alone; an owed skip does not
                // free any.
                const bool fits = int32_t(model.bytes.size()) < capacity;
                EXPECT_EQ(q.AddBytetoQueue(b), fits ? DataQueue::kQueueOK : DataQueue::kQueueFull);
                model.Add({b});
                break;
            }
            case 1:
            case 2: // a run, sometimes past full
            {
                // The length goes up to three more than the whole capacity, so even an empty queue
                // may have to cut the run short.
                std::vector<uint8_t> in(size_t(count(capacity + 3)));
                for (uint8_t& b : in)
                    b = next++;
                EXPECT_EQ(q.AddToQueue(in.data(), int32_t(in.size())), model.Add(in));
                break;
            }
            case 3: // copy out
            {
                const int32_t n = count(capacity + 2);
                // One byte more than the request, filled with 0xEE, so that a write past the count
                // is caught below.
                std::vector<uint8_t> out(size_t(n) + 1, 0xEE);
                const int32_t got = q.RemovefromQueue(out.data(), n);
                const std::vector<uint8_t> want = model.Remove(n);
                // This has to stop the test on a mismatch, because the next line uses got as an
                // offset into the buffer.
                ASSERT_EQ(got, int32_t(want.size()));
                EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + got), want);
                EXPECT_EQ(out[size_t(n)], 0xEE) << "nothing written past the count";
                break;
            }
            case 4: // skip, paid now or owed
            {
                // A count above what is waiting leaves a debt, which later reads in the sequence
                // must pay.
                const uint32_t n = uint32_t(count(capacity + 5));
                model.Throw(n);
                q.ThrowOutNextNElements(n);
                break;
            }
            case 5: // direct read of a run, possibly cut at the buffer's end
            {
                if (model.owed > 0)
                    break; // direct reads do not pay a skip
                int32_t n = count(capacity);
                // Starts as true so that the empty case proves the call clears it.
                bool wrapped = true;
                // n goes in as the number wanted and comes back as the length of the run at p,
                // which may be shorter than the bytes waiting when the buffer's end cuts it.
                const uint8_t* p = q.BeginDirectReadFromQueue(n, wrapped);
                if (model.bytes.empty())
                {
                    EXPECT_EQ(p, nullptr);
                    EXPECT_FALSE(wrapped);
                    break;
                }
                ASSERT_NE(p, nullptr);
                ASSERT_LE(n, int32_t(model.bytes.size()));
                // Often less than the run is consumed; the bytes not taken must still be at the
                // front for the next operation.
                const int32_t take = n ? count(n) : 0;
                for (int32_t i = 0; i < take; i++)
                {
                    EXPECT_EQ(p[i], model.bytes.front());
                    model.bytes.pop_front();
                }
                q.EndDirectReadFromQueue(take);
                break;
            }
            case 7: // items gathered from frames, the last ones maybe not fitting whole
            {
                const int32_t width = 1 + int32_t(random() % 4);
                // The stride is the item width plus 0 to 4 bytes to be skipped, so tightly packed
                // items are covered too.
                const int32_t stride = width + int32_t(random() % 5);
                const int32_t items = count(capacity / width + 2);
                std::vector<uint8_t> frames(size_t(items) * size_t(stride) + 4);
                for (uint8_t& b : frames)
                    b = next++;
                // Only whole items count, unlike a plain add, which fills the last free byte. With
                // capacity 7, 2 bytes held and a width of 3, the 5 free bytes take one item and 2
                // stay free.
                const int32_t fit = std::min(items, (capacity - int32_t(model.bytes.size())) / width);
                for (int32_t i = 0; i < fit; i++)
                    model.Add(std::vector<uint8_t>(frames.begin() + i * stride,
                                                   frames.begin() + i * stride + width));
                EXPECT_EQ(q.GatherToQueue(frames.data(), stride, items, width), fit);
                break;
            }
            case 6:
                // Resets happen on about one step in 400, which leaves the queue long stretches in
                // which to fill, wrap and build up a debt.
                if (random() % 50 == 0)
                {
                    q.ResetQueue();
                    model.bytes.clear();
                    model.owed = 0;
                }
                break;
            }
            ASSERT_EQ(q.GetUsedSpaceinQueue(), int32_t(model.bytes.size()));
            ASSERT_EQ(q.GetFreeSpaceinQueue(), capacity - int32_t(model.bytes.size()));
            ASSERT_EQ(q.GetSkipOwed(), model.owed);
            // Empty is tested before full, and a queue of capacity 1 goes straight from one to the
            // other without being partly filled.
            const int32_t status = model.bytes.empty()                       ? DataQueue::kEmpty
                                   : int32_t(model.bytes.size()) == capacity ? DataQueue::kFull
                                                                             : DataQueue::kPartlyFilled;
            ASSERT_EQ(q.GetQueueStatus(), status);
        }
        // With a skip owed, Drain would discard bytes that the model still lists, so the contents
        // are compared only when nothing is owed.
        if (model.owed == 0)
        {
            EXPECT_EQ(Drain(q), std::vector<uint8_t>(model.bytes.begin(), model.bytes.end()));
        }
    }
}

TEST(DataQueue, GatherTakesNothingItCannotRead)
{
    DataQueue q(16);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // In turn: no source, no items, no width, and an item wider than its stride. Each must return
    // 0 and leave the queue empty.
    EXPECT_EQ(q.GatherToQueue(nullptr, 4, 2, 1), 0);
    EXPECT_EQ(q.GatherToQueue(bytes, 4, 0, 1), 0);
    EXPECT_EQ(q.GatherToQueue(bytes, 4, 2, 0), 0);
    EXPECT_EQ(q.GatherToQueue(bytes, 4, 2, 5), 0);
    EXPECT_EQ(q.GetUsedSpaceinQueue(), 0);
    // Two frames of 4 bytes give their first 3 bytes each, so 4 and 8 are left out.
    EXPECT_EQ(q.GatherToQueue(bytes, 4, 2, 3), 2);
    EXPECT_EQ(Drain(q), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));
}

TEST(DataQueue, FillTakeAndStatus)
{
    DataQueue q(4);
    const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(q.AddToQueue(in, 6), 4);
    EXPECT_EQ(q.GetQueueStatus(), DataQueue::kFull);
    EXPECT_EQ(q.AddBytetoQueue(9), DataQueue::kQueueFull);
    uint8_t out[4] = {};
    EXPECT_EQ(q.RemovefromQueue(out, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(q.GetQueueStatus(), DataQueue::kEmpty);
    uint8_t b = 0;
    EXPECT_EQ(q.GetBytetoQueue(b), DataQueue::kQueueEmpty);
}

TEST(DataQueue, OwedSkipIsPaidFromLaterBytes)
{
    DataQueue q(16);
    const uint8_t first[3] = {1, 2, 3};
    q.AddToQueue(first, 3);
    q.ThrowOutNextNElements(10);
    // The 3 waiting bytes pay part of the 10 at once, which leaves 7 owed.
    EXPECT_EQ(q.GetUsedSpaceinQueue(), 0);
    EXPECT_EQ(q.GetSkipOwed(), 7);
    const uint8_t later[9] = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    q.AddToQueue(later, 9);
    uint8_t out[4] = {};
    // Seven of the nine new bytes, 10 to 16, pay the debt, so a request for 4 finds only 17 and
    // 18.
    EXPECT_EQ(q.RemovefromQueue(out, 4), 2);
    EXPECT_EQ(out[0], 17);
    EXPECT_EQ(out[1], 18);
    EXPECT_EQ(q.GetSkipOwed(), 0);

    // A read that finds too few bytes to pay the skip returns nothing and keeps the rest owed.
    q.ThrowOutNextNElements(5);
    q.AddToQueue(later, 3);
    EXPECT_EQ(q.RemovefromQueue(out, 4), 0);
    EXPECT_EQ(q.GetSkipOwed(), 2);
}

TEST(DataQueue, ClientSkipCountsStopAtTheLargestOwed)
{
    // The count comes from a client's request: adding the largest 32-bit counts must not wrap
    // the owed skip into a negative number (which would stop skipping altogether).
    DataQueue q(8);
    q.ThrowOutNextNElements(0xFFFFFFFFu);
    EXPECT_EQ(q.GetSkipOwed(), INT32_MAX);
    q.ThrowOutNextNElements(0x80000000u);
    EXPECT_EQ(q.GetSkipOwed(), INT32_MAX);
    const uint8_t in[4] = {1, 2, 3, 4};
    q.AddToQueue(in, 4);
    uint8_t out[4] = {};
    // All four bytes go towards the debt, so the read returns nothing and the debt falls by
    // exactly 4.
    EXPECT_EQ(q.RemovefromQueue(out, 4), 0);
    EXPECT_EQ(q.GetSkipOwed(), INT32_MAX - 4);
    q.ResetQueue();
    EXPECT_EQ(q.GetSkipOwed(), 0);
}

TEST(DataQueue, DirectReadStopsAtTheBufferEnd)
{
    DataQueue q(8);
    std::vector<uint8_t> in{0, 1, 2, 3, 4, 5};
    q.AddToQueue(in.data(), 6);
    uint8_t out[6];
    q.RemovefromQueue(out, 5); // read position at 5
    in = {6, 7, 8, 9};
    // The write position is 6, so 6 and 7 fill the last two places and 8 and 9 go to the start of
    // the buffer.
    q.AddToQueue(in.data(), 4); // bytes 5..9, wrapping after 7
    int32_t n = 10;
    bool wrapped = false;
    const uint8_t* p = q.BeginDirectReadFromQueue(n, wrapped);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(wrapped);
    // Of the 5 bytes waiting, only those at positions 5 to 7 lie in one piece; wrapped tells the
    // caller that more follow at the start.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[2], 7);
    // Consuming more than the run sees stops at the run.
    q.EndDirectReadFromQueue(100);
    // Only the 3 bytes of the run are released, so 8 and 9 are still there for a second direct
    // read.
    EXPECT_EQ(q.GetUsedSpaceinQueue(), 2);
    n = 10;
    p = q.BeginDirectReadFromQueue(n, wrapped);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(p[0], 8);
}

TEST(DataQueue, UnallocatedQueueHoldsNothing)
{
    for (int32_t capacity : {0, -1, INT32_MIN})
    {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        DataQueue q(capacity);
        EXPECT_FALSE(q.IsAllocated());
        EXPECT_EQ(q.GetQueueSize(), 0);
        // Without a buffer the queue refuses bytes as if full, yet reports its status as empty.
        EXPECT_EQ(q.AddBytetoQueue(1), DataQueue::kQueueFull);
        uint8_t out[2];
        EXPECT_EQ(q.RemovefromQueue(out, 2), 0);
        int32_t n = 2;
        bool wrapped;
        EXPECT_EQ(q.BeginDirectReadFromQueue(n, wrapped), nullptr);
        EXPECT_EQ(q.GetQueueStatus(), DataQueue::kEmpty);
    }
}

// ---- the packet queue

std::vector<uint8_t> Packet(uint32_t length, uint8_t tag)
{
    std::vector<uint8_t> p(length);
    // Each byte is the tag plus its index, modulo 256, so packets with different tags differ from
    // their first byte on.
    for (uint32_t i = 0; i < length; i++)
        p[i] = uint8_t(tag + i);
    return p;
}

std::vector<uint8_t> Take(OrvoPacketQueue& q, uint32_t room = 256)
{
    // Larger than any room the tests pass (at most 299). An empty result can mean an empty queue
    // or a room of 0.
    std::vector<uint8_t> out(300, 0xEE);
    out.resize(q.DeQueue(out.data(), room));
    return out;
}

TEST(OrvoPacketQueueModel, RandomOperationsMatchTheReference)
{
    for (uint32_t nodes : {1u, 2u, 5u, 1000u})
    {
        SCOPED_TRACE("nodes " + std::to_string(nodes));
        std::mt19937 random(nodes * 104729u);
        OrvoPacketQueue q;
        q.Init(nodes);
        ASSERT_EQ(q.GetNodeCount(), nodes);
        std::deque<std::vector<uint8_t>> model;
        uint8_t tag = 0;
        for (int step = 0; step < 5000; step++)
        {
            SCOPED_TRACE("step " + std::to_string(step));
            const uint32_t op = random() % 8;
            if (op < 4)
            {
                // About one packet in ten is 256 to 355 bytes long, to reach the limit of 256
                // stored bytes; the others are 1 to 255.
                const uint32_t length = random() % 10 == 0 ? 256 + random() % 100 : 1 + random() % 255;
                const bool overwrite = op != 0;
                const std::vector<uint8_t> p = Packet(length, tag++);
                const uint32_t stored = q.EnQueue(p.data(), length, overwrite);
                const uint32_t kept = length < 256 ? length : 256;
                if (model.size() == nodes && !overwrite)
                    EXPECT_EQ(stored, 0u);
                else
                {
                    EXPECT_EQ(stored, kept);
                    // Overwriting a full queue gives up the oldest packet, so the count stays at
                    // the number of nodes.
                    if (model.size() == nodes)
                        model.pop_front();
                    model.emplace_back(p.begin(), p.begin() + kept);
                }
            }
            else if (op < 7)
            {
                const uint32_t room = random() % 4 == 0 ? random() % 300 : 256;
                const std::vector<uint8_t> got = Take(q, room);
                if (model.empty())
                    EXPECT_TRUE(got.empty());
                else
                {
                    const std::vector<uint8_t>& want = model.front();
                    // A packet read into too little room is cut and still leaves the queue whole:
                    // 200 bytes read with a room of 50 give 50, and the other 150 are lost.
                    const size_t n = std::min<size_t>(room, want.size());
                    EXPECT_EQ(got, std::vector<uint8_t>(want.begin(), want.begin() + long(n)));
                    model.pop_front();
                }
            }
            else if (random() % 40 == 0)
            {
                q.ResetQueue();
                model.clear();
            }
            ASSERT_EQ(q.GetUsedCount(), model.size());
            ASSERT_EQ(q.IsEmpty(), model.empty());
        }
    }
}

TEST(OrvoPacketQueue, OverwriteKeepsTheNewestRefusalKeepsTheOldest)
{
    const std::vector<uint8_t> a = Packet(3, 'A'), b = Packet(4, 'B'), c = Packet(5, 'C');
    OrvoPacketQueue q;
    q.Init(2);
    q.EnQueue(a.data(), 3, true);
    q.EnQueue(b.data(), 4, true);
    // Both nodes are taken, so storing c pushes out a, and b becomes the oldest.
    EXPECT_EQ(q.EnQueue(c.data(), 5, true), 5u);
    EXPECT_EQ(Take(q), b);
    EXPECT_EQ(Take(q), c);
    EXPECT_TRUE(Take(q).empty());

    OrvoPacketQueue r;
    r.Init(2);
    r.EnQueue(a.data(), 3, false);
    r.EnQueue(b.data(), 4, false);
    EXPECT_EQ(r.EnQueue(c.data(), 5, false), 0u);
    EXPECT_EQ(Take(r), a);
    EXPECT_EQ(Take(r), b);
}

TEST(OrvoPacketQueue, RefusesWhatItCannotStore)
{
    const std::vector<uint8_t> big = Packet(300, 1);
    OrvoPacketQueue none;
    // Before Init there are no nodes, so even an overwriting add has nowhere to go and returns 0.
    EXPECT_EQ(none.EnQueue(big.data(), 300, true), 0u) << "no nodes";
    EXPECT_TRUE(Take(none).empty());

    OrvoPacketQueue q;
    q.Init(3);
    EXPECT_EQ(q.EnQueue(nullptr, 4, true), 0u);
    EXPECT_EQ(q.EnQueue(big.data(), 0, true), 0u);
    // A packet that is too long is not refused but cut, and the return value tells the caller how
    // much was kept.
    EXPECT_EQ(q.EnQueue(big.data(), 300, true), 256u);
    EXPECT_EQ(Take(q), std::vector<uint8_t>(big.begin(), big.begin() + 256));
    // Init again replaces the nodes and forgets what they held.
    q.EnQueue(big.data(), 8, true);
    q.Init(1);
    EXPECT_EQ(q.GetNodeCount(), 1u);
    EXPECT_TRUE(q.IsEmpty());
}
} // namespace
