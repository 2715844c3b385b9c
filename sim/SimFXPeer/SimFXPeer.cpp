/*
 * Plays the device end of a packet link. Receive checks a packet, moves the handshake state and
 * parses message bytes into a memory of values by address; Transmit builds the next packet from
 * the bytes waiting in fOut. The peer's own changes pass through the same memory and queue. After
 * synchronisation HostWrote and HostIdle step a report of that memory, and they count on a
 * Transmit following each Receive, because fDrained, set there, decides when the report has gone
 * out. Nothing here locks, so callers on several threads need a lock of their own.
 */
#include "SimFXPeer/SimFXPeer.h"

#include <algorithm>
#include <iterator>

using namespace SimFXProtocol;

namespace
{
uint32_t Word(uint8_t const* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void PutWord(std::vector<uint8_t>& out, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
    {
        out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
}

// "I" or "F": the count, the first address, the values.
std::vector<uint8_t> RowMessage(uint8_t width, uint32_t first, std::vector<uint32_t> const& values)
{
    // The count has a single byte, so callers keep the row to 255 values. Ten values take 6 + 10 =
    // 16 bytes at width 1 and 6 + 40 = 46 at width 4.
    std::vector<uint8_t> msg{static_cast<uint8_t>(width == 1 ? 'I' : 'F'),
                             static_cast<uint8_t>(values.size())};
    PutWord(msg, first);
    for (uint32_t v : values)
    {
        if (width == 1)
        {
            msg.push_back(static_cast<uint8_t>(v));
        }
        else
        {
            PutWord(msg, v);
        }
    }
    return msg;
}

// The most values of one row the host takes.
constexpr size_t kMaxOneByteRow = 255;
constexpr size_t kMaxFourByteRow = 64;
} // namespace

void SimFXPeer::Transmit(uint8_t* bytes, int& count)
{
    bool badState = false, badLength = false, badOpcode = false, drop = false;
    // One scripted fault is spent per packet, except a restart, which takes effect at once and
    // lets the next fault in the queue shape the same packet.
    while (!fFaults.empty())
    {
        const Fault f = fFaults.front();
        fFaults.pop_front();
        if (f == Fault::kRestart)
        {
            // The sequence counters and the memory survive a restart, so the values are reported
            // again after the next synchronisation.
            fState = 0;
            fPeerState = 0;
            fOut.clear();
            fIn.clear();
            continue;
        }
        drop = f == Fault::kDrop;
        fSkipNext = fSkipNext || f == Fault::kSkipSequence;
        badState = f == Fault::kBadState;
        badLength = f == Fault::kBadLength;
        badOpcode = f == Fault::kBadOpcode;
        break;
    }
    if (fSkipNext)
    {
        ++fTxSeq;
        fSkipNext = false;
    }
    bytes[0] = static_cast<uint8_t>(badState ? 3 : fState);
    bytes[1] = fTxSeq++;
    // The sequence number is already used up, so the host sees a gap. The queue is untouched: its
    // bytes wait for a later packet.
    if (drop)
    {
        count = 0;
        return;
    }
    int p = 2;
    if (fState == 2)
    {
        if (badOpcode)
        {
            bytes[p++] = 0x78;
        }
        // Messages are cut wherever the packet fills up, and the rest leads the next packet. Six
        // bytes of the 'i' kind make a packet of 8; nine of the 'f' kind make 11, padded to 12.
        while (p < kMaxPacket && !fOut.empty())
        {
            bytes[p++] = fOut.front();
            fOut.pop_front();
        }
        // HostIdle reads this to tell whether report bytes are still waiting.
        fDrained = fOut.empty();
    }
    // Zeros are no-ops to a parser like ParsePending. They cannot split a queued message: padding
    // starts only once the queue is empty, since a full packet of 248 is already a multiple of 4.
    while (p < kMinPacket || p % 4 != 0)
    {
        bytes[p++] = 0;
    }
    count = badLength ? 6 : p;
}

void SimFXPeer::Fail()
{
    // Back at state 0 the peer sends no messages until the handshake has run again. What is left
    // in fOut is discarded on the next entry to state 2.
    ++fCounts.rejectedPackets;
    fIn.clear();
    fState = 0;
}

bool SimFXPeer::Receive(uint8_t const* bytes, int count)
{
    if (bytes == nullptr || count < kMinPacket || count > kMaxPacket || count % 4 != 0)
    {
        Fail();
        return false;
    }
    const int s = bytes[0];
    const uint8_t q = bytes[1];
    // The expected number is the last one plus 1 and wraps, so 0 follows 255. On a mismatch the
    // received number is adopted, so one gap is noticed once. At state 2 a gap means lost message
    // bytes and forces a new handshake; at state 0 nothing can have been lost and the packet is
    // handled as usual.
    ++fRxSeq;
    if (q != fRxSeq)
    {
        fRxSeq = q;
        if (fState == 2)
        {
            Fail();
            return false;
        }
        if (fState == 1)
        {
            // From a peer at 2 the gap lost the start of its stream: start over.
            if (s == 2)
            {
                Fail();
                return false;
            }
            return true;
        }
    }
    // Below state 2 a packet must be the bare 4 bytes with zeros after the header. Once both ends
    // have been at 2, a step back to 1 is refused, while a 0 passes and takes this end to 0
    // through the table.
    if (s > 2 || (s != 2 && (count != 4 || bytes[2] != 0 || bytes[3] != 0)) ||
        (fState == 2 && fPeerState == 2 && s == 1))
    {
        Fail();
        return false;
    }
    // From a fresh start, receiving 0 gives 1 and then receiving 1 gives 2. State 0 hearing 2
    // stays at 0.
    const int t = kTransition[fState][s];
    // This runs before the payload is parsed, because the packet that completes the handshake may
    // already carry messages that HostWrote has to remember.
    if (fState != 2 && t == 2)
    {
        fOut.clear(); // messages queued before synchronisation are never sent
        fReport = ReportStep::kAwaitingHost;
        fHostWritten.clear();
        fReported.clear();
        fContested.clear();
    }
    if (fState != 0 && t == 0)
    {
        fIn.clear();
    }
    fState = t;
    fPeerState = s;
    if (fState == 2 && fPeerState == 2)
    {
        // No message in it, nor the rest of one.
        const bool idle =
            fIn.empty() && std::all_of(bytes + 2, bytes + count, [](uint8_t b) { return b == 0; });
        fIn.insert(fIn.end(), bytes + 2, bytes + count);
        if (!ParsePending())
        {
            ++fCounts.parseErrors;
            Fail();
            return false;
        }
        // The report moves on only after the parse. A packet whose zeros complete an earlier
        // message does not count as idle, since fIn was not empty before it.
        if (idle)
        {
            HostIdle();
        }
    }
    return true;
}

// Consumes whole messages from the front of fIn and leaves an unfinished one for the next packet.
// Messages ahead of a bad one have already been stored when it returns false.
bool SimFXPeer::ParsePending()
{
    size_t at = 0;
    auto need = [&](size_t n) { return fIn.size() - at >= n; };
    while (at < fIn.size())
    {
        const uint8_t op = fIn[at];
        size_t length = 0;
        switch (op)
        {
        case 0x00:
            ++at;
            continue;
        case 'b':
        case 'B':
        case 'e':
        case 'a':
            (op == 'b'   ? fCounts.begins
             : op == 'B' ? fCounts.mutedBegins
             : op == 'e' ? fCounts.ends
                         : fCounts.sendAll)++;
            ++at;
            continue;
        case 'i':
            length = 6;
            if (!need(length))
                break;
            // The store comes first because HostWrote reads the new value back from the memory.
            Store(Word(&fIn[at + 2]), Entry{1, fIn[at + 1]});
            HostWrote(Word(&fIn[at + 2]));
            ++fCounts.oneByte;
            at += length;
            continue;
        case 'f':
            length = 9;
            if (!need(length))
                break;
            Store(Word(&fIn[at + 1]), Entry{4, Word(&fIn[at + 5])});
            HostWrote(Word(&fIn[at + 1]));
            ++fCounts.fourByte;
            at += length;
            continue;
        case 'I':
        case 'F':
        {
            if (!need(2))
                break;
            const size_t n = fIn[at + 1];
            const size_t width = op == 'I' ? 1 : 4;
            if (n == 0)
            {
                return false;
            }
            // A row may span packets: 255 four-byte values need 6 + 1020 = 1026 bytes, while one
            // packet brings at most 246.
            length = 6 + width * n;
            if (!need(length))
                break;
            const uint32_t first = Word(&fIn[at + 2]);
            for (size_t k = 0; k < n; ++k)
            {
                // Values k belong to the first address's index plus k.
                const uint32_t address = first + static_cast<uint32_t>(k);
                Store(address, width == 1 ? Entry{1, fIn[at + 6 + k]} : Entry{4, Word(&fIn[at + 6 + 4 * k])});
                HostWrote(address);
            }
            (op == 'I' ? fCounts.oneByteRows : fCounts.fourByteRows)++;
            at += length;
            continue;
        }
        case 'd':
            if (!need(2))
                break;
            length = 2 + static_cast<size_t>(fIn[at + 1]);
            if (!need(length))
                break;
            fDebugText.assign(reinterpret_cast<char const*>(&fIn[at + 2]), length - 2);
            ++fCounts.debug;
            at += length;
            continue;
        case '#':
            length = 6;
            if (!need(length))
                break;
            ++fCounts.effectsCount;
            at += length;
            continue;
        default:
            fIn.clear();
            return false;
        }
        break; // incomplete: keep the rest for the next packet
    }
    fIn.erase(fIn.begin(), fIn.begin() + static_cast<long>(at));
    return true;
}

void SimFXPeer::ReportOneByte(uint32_t address, uint8_t value)
{
    // The memory changes even when not synchronised; QueueRaw then drops the message and the later
    // memory report carries the value.
    Store(address, Entry{1, value});
    QueueRaw({'i', value, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
              static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)});
}

void SimFXPeer::ReportFourByte(uint32_t address, uint32_t value)
{
    Store(address, Entry{4, value});
    std::vector<uint8_t> msg{'f'};
    PutWord(msg, address);
    PutWord(msg, value);
    QueueRaw(msg);
}

void SimFXPeer::ReportOneByteRow(uint32_t first, std::vector<uint8_t> const& values)
{
    ReportRow(1, first, std::vector<uint32_t>(values.begin(), values.end()));
}

void SimFXPeer::ReportFourByteRow(uint32_t first, std::vector<uint32_t> const& values)
{
    ReportRow(4, first, values);
}

void SimFXPeer::ReportRow(uint8_t width, uint32_t first, std::vector<uint32_t> const& values)
{
    // The message's count is one byte, so of 300 values the first 255 are stored and sent and the
    // rest are ignored.
    const size_t n = values.size() < 255 ? values.size() : 255;
    if (n == 0)
    {
        return;
    }
    const std::vector<uint32_t> row(values.begin(), values.begin() + static_cast<long>(n));
    for (size_t k = 0; k < n; ++k)
    {
        Store(first + static_cast<uint32_t>(k), Entry{width, row[k]});
    }
    QueueRaw(RowMessage(width, first, row));
}

void SimFXPeer::QueueEntry(uint32_t address, Entry entry)
{
    std::vector<uint8_t> msg;
    if (entry.size == 1)
    {
        // The one-byte message puts its value before the address, the four-byte one after it.
        msg = {'i', static_cast<uint8_t>(entry.value)};
        PutWord(msg, address);
    }
    else
    {
        msg = {'f'};
        PutWord(msg, address);
        PutWord(msg, entry.value);
    }
    QueueRaw(msg);
}

void SimFXPeer::HostWrote(uint32_t address)
{
    if (fReport == ReportStep::kAwaitingHost)
    {
        fHostWritten.insert(address);
        return;
    }
    if (fReport != ReportStep::kSettling)
    {
        return;
    }
    const Entry now = fMemory[address];
    const auto reported = fReported.find(address);
    // If the report carried 5 and the host then sends 7, 7 is sent back and the address becomes
    // contested. A following 5 is sent back too, although it equals the report, because the host
    // may by then show the 7.
    const bool crossed = reported != fReported.end() &&
                         (reported->second.size != now.size || reported->second.value != now.value);
    if (crossed || fContested.count(address) != 0)
    {
        // The host may have shown the report's value after sending this one: it hears the
        // memory's value again, after the report.
        fContested.insert(address);
        QueueEntry(address, now);
    }
}

void SimFXPeer::HostIdle()
{
    if (fReport == ReportStep::kAwaitingHost)
    {
        // The host's re-send has all arrived.
        QueueReport();
        fReport = ReportStep::kSettling;
        // An empty report counts as sent at once; otherwise a later Transmit must empty the queue
        // before an idle packet can settle it.
        fDrained = fOut.empty();
    }
    else if (fReport == ReportStep::kSettling && fDrained)
    {
        fReport = ReportStep::kSettled;
        fReported.clear();
        fContested.clear();
    }
}

void SimFXPeer::QueueReport()
{
    auto it = fMemory.begin();
    while (it != fMemory.end())
    {
        if (fHostWritten.count(it->first) != 0)
        {
            ++it;
            continue;
        }
        // The host applies a row from index 0 of the first address's table, page and row,
        // whatever index the address names: only runs from index 0 go as rows.
        const uint32_t first = it->first;
        const Entry head = it->second;
        const size_t most = head.size == 1 ? kMaxOneByteRow : kMaxFourByteRow;
        std::vector<uint32_t> values{head.value};
        fReported[first] = head;
        auto next = std::next(it);
        // The map is sorted, so neighbours follow each other. Four-byte values at indices 0 to 99
        // become one row of 64 and 36 single messages, since the second part does not start at
        // index 0.
        while ((first & 0xFF) == 0 && next != fMemory.end() && values.size() < most &&
               next->first == first + values.size() && (next->first >> 8) == (first >> 8) &&
               next->second.size == head.size && fHostWritten.count(next->first) == 0)
        {
            values.push_back(next->second.value);
            fReported[next->first] = next->second;
            ++next;
        }
        if (values.size() == 1)
        {
            QueueEntry(first, head);
        }
        else
        {
            QueueRaw(RowMessage(head.size, first, values));
        }
        it = next;
    }
    fHostWritten.clear();
}

void SimFXPeer::QueueRaw(std::vector<uint8_t> const& bytes)
{
    if (fState == 2)
    {
        fOut.insert(fOut.end(), bytes.begin(), bytes.end());
    }
}

bool SimFXPeer::Lookup(uint32_t address, Entry& entry) const
{
    auto it = fMemory.find(address);
    if (it == fMemory.end())
    {
        return false;
    }
    // On a miss the caller's entry stays as it was, which LookAt uses to show size 0.
    entry = it->second;
    return true;
}

void SimFXPeer::Store(uint32_t address, Entry entry)
{
    fMemory[address] = entry;
    // The observer runs after the memory holds the value. Load bypasses it.
    if (fOnStore)
        fOnStore(address, entry);
}
