/*
 * Collects parameter changes in the pending maps and lets Transmit decide when they become
 * messages. The Send methods only touch the maps, the nesting count and the transaction state;
 * Transmit queues the begin, calls Coalesce and queues the end. Coalesce folds the pending values
 * into the known lists before BuildRows turns them into messages. After a synchronisation the
 * known lists refill the maps, and the same path sends everything again.
 */
#include "links/BufferedVardexParamTransceiver.h"

#include <algorithm>
#include <type_traits>
#include <vector>

BufferedVardexParamTransceiver::BufferedVardexParamTransceiver(std::unique_ptr<MsgParser>& parser)
    : VardexParamTransceiver(parser)
{
}

BufferedVardexParamTransceiver::~BufferedVardexParamTransceiver() = default;

// A second value for the same identifier replaces the first, so only the latest one is sent. Keys
// are cut to 32 bits, the width of the maps' key type.
template <class Map, class V> void BufferedVardexParamTransceiver::Set(Map& map, unsigned long id, V value)
{
    const auto key = static_cast<uint32_t>(id);
    auto it = map.find(key);
    if (it != map.end())
    {
        it->second = value;
    }
    else
    {
        map.insert({key, value});
    }
}

int BufferedVardexParamTransceiver::Send1ByteParam(unsigned long id, unsigned char value)
{
    Set(fBytes, id, static_cast<uint8_t>(value));
    return 0;
}

int BufferedVardexParamTransceiver::Send4ByteParam(unsigned long id, unsigned long value)
{
    Set(fWords, id, static_cast<uint32_t>(value));
    return 0;
}

// Stores the values one by one under consecutive identifiers. BuildRows finds the runs again
// later, so a row may leave merged with its neighbours or split.
int BufferedVardexParamTransceiver::Send1ByteParamRow(unsigned long firstId, unsigned char count,
                                                      unsigned char const* values)
{
    for (unsigned k = 0; k < count; ++k)
    {
        Send1ByteParam(static_cast<uint32_t>(firstId + k), values[k]);
    }
    return 0;
}

int BufferedVardexParamTransceiver::Send4ByteParamRow(unsigned long firstId, unsigned char count,
                                                      unsigned long const* values)
{
    for (unsigned k = 0; k < count; ++k)
    {
        Send4ByteParam(static_cast<uint32_t>(firstId + k), values[k]);
    }
    return 0;
}

// State 0 means no transaction, 1 that a begin is still to be queued, and 2 that it has been
// queued. A nested begin only raises the count, and so does one that arrives before Transmit has
// closed the previous transaction, which it then joins.
int BufferedVardexParamTransceiver::SendBeginTransaction()
{
    ++fNestingCount;
    if (fTransactionState == 0)
    {
        fTransactionState = 1;
    }
    return 0;
}

int BufferedVardexParamTransceiver::SendBeginMutedTransaction()
{
    ++fNestingCount;
    // The mark holds for the whole outermost transaction: a muted begin nested in a plain one
    // mutes both if the begin message is not yet made. Transmit clears it at the close.
    fMuted = true;
    if (fTransactionState == 0)
    {
        fTransactionState = 1;
    }
    return 0;
}

int BufferedVardexParamTransceiver::SendEndTransaction()
{
    // An end without a begin is ignored, so the count never goes below zero. The end message is
    // left to Transmit, which sees the count at 0.
    if (fNestingCount > 0)
    {
        --fNestingCount;
    }
    return 0;
}

bool BufferedVardexParamTransceiver::Transmit(unsigned char* bytes, int& count)
{
    // While not synchronised only headers go out and the queue would be cleared at
    // synchronisation: keep everything pending until then.
    if (GetOwnState() == kSynchronised)
    {
        // The begin is queued before any Coalesce so that the values follow it. If begin and end
        // both came since the last call, this step and the next one run in the same call and queue
        // begin, values and end together.
        if (fTransactionState == 1)
        {
            fTransactionState = 2;
            AddMsg(fMuted ? MakeBeginMutedTransactionMsg() : MakeBeginTransactionMsg());
        }
        if (fTransactionState == 2 && fNestingCount <= 0)
        {
            Coalesce();
            AddMsg(MakeEndTransactionMsg());
            fTransactionState = 0;
            fNestingCount = 0;
            fMuted = false;
        }
        else if (GetQueuedMsgCount() == 0)
        {
            Coalesce();
        }
    }
    return VardexParamTransceiver::Transmit(bytes, count);
}

// Every known value goes out again after each (re)synchronisation. Reaching synchronisation
// clears the outgoing queue, so values already made into messages but not yet sent when the
// peer restarted would otherwise never reach it, and a restarted interface would keep settings
// other than those the console shows.
void BufferedVardexParamTransceiver::AcheivedSync()
{
    // The begin message was lost with the cleared queue, so state 2 steps back to 1 and Transmit
    // makes it again ahead of the resent values. In state 1 it had not been made yet.
    if (fTransactionState == 2)
    {
        fTransactionState = 1;
    }
    ResendAllParams();
}

namespace
{
// known := known with pending's entries added or replaced; both ascending by key.
template <class Known, class Pending> void Merge(Known& known, Pending const& pending)
{
    if (pending.empty())
    {
        return;
    }
    Known merged;
    merged.reserve(known.size() + pending.size());
    auto k = known.begin();
    auto p = pending.begin();
    while (k != known.end() || p != pending.end())
    {
        if (p == pending.end() || (k != known.end() && k->first < p->first))
        {
            merged.push_back(*k++);
        }
        else
        {
            if (k != known.end() && k->first == p->first)
            {
                ++k;
            }
            merged.emplace_back(p->first, p->second);
            ++p;
        }
    }
    known.swap(merged);
}

// The known value at the key replaced, when there is one.
template <class Known, class V> void ReplaceKnown(Known& known, uint32_t key, V value)
{
    auto it = std::lower_bound(known.begin(), known.end(), key,
                               [](auto const& entry, uint32_t k) { return entry.first < k; });
    if (it != known.end() && it->first == key)
    {
        it->second = value;
    }
}
} // namespace

// Leaves the pending map alone. A change still waiting there overwrites the heard value at the
// next RememberPending.
void BufferedVardexParamTransceiver::Heard1ByteParam(unsigned long id, unsigned char value)
{
    ReplaceKnown(fKnownBytes, static_cast<uint32_t>(id), static_cast<uint8_t>(value));
}

void BufferedVardexParamTransceiver::Heard4ByteParam(unsigned long id, unsigned long value)
{
    ReplaceKnown(fKnownWords, static_cast<uint32_t>(id), static_cast<uint32_t>(value));
}

void BufferedVardexParamTransceiver::RememberPending()
{
    Merge(fKnownBytes, fBytes);
    Merge(fKnownWords, fWords);
}

void BufferedVardexParamTransceiver::ResendAllParams()
{
    // Must come before the copying: with 5:1 known and 5:2 pending, the loops would otherwise put
    // the old 1 back over the newer 2.
    RememberPending();
    for (auto const& [id, value] : fKnownBytes)
    {
        Set(fBytes, id, value);
    }
    for (auto const& [id, value] : fKnownWords)
    {
        Set(fWords, id, value);
    }
}

FWMsgTransceiver::Msg BufferedVardexParamTransceiver::MakeParamMsg(unsigned long id, unsigned char value)
{
    return Make1ByteParamMsg(id, value);
}

FWMsgTransceiver::Msg BufferedVardexParamTransceiver::MakeParamMsg(unsigned long id, unsigned long value)
{
    return Make4ByteParamMsg(id, value);
}

// The count is cut to one byte, so it must not exceed 255; 256 would become 0.
FWMsgTransceiver::Msg BufferedVardexParamTransceiver::MakeParamRowMsg(unsigned long firstId, int count,
                                                                      unsigned char const* values)
{
    return Make1ByteParamRowMsg(firstId, static_cast<unsigned char>(count), values);
}

FWMsgTransceiver::Msg BufferedVardexParamTransceiver::MakeParamRowMsg(unsigned long firstId, int count,
                                                                      unsigned long const* values)
{
    return Make4ByteParamRowMsg(firstId, static_cast<unsigned char>(count), values);
}

int BufferedVardexParamTransceiver::Coalesce()
{
    if (fBytes.empty() && fWords.empty())
    {
        return 0;
    }
    // The known lists must take the values before the maps are cleared, or a later resend would
    // miss them.
    RememberPending();
    const int queued = BuildRows(fBytes) + BuildRows(fWords);
    fBytes.clear();
    fWords.clear();
    return queued;
}

// Walks the sorted map once and makes one message per run. It leaves the map as it is; Coalesce
// does the clearing.
template <class Map> int BufferedVardexParamTransceiver::BuildRows(Map& map)
{
    using V = std::conditional_t<std::is_same_v<typename Map::value_type::second_type, uint8_t>,
                                 unsigned char, unsigned long>;
    // A run longer than the receiver takes in one row goes out as several rows.
    constexpr size_t kMaxRun = std::is_same_v<V, unsigned char> ? VardexParamMsgParser::kMaxOneByteRow
                                                                : VardexParamMsgParser::kMaxFourByteRow;
    int queued = 0;
    std::vector<V> values;
    auto it = map.begin();
    while (it != map.end())
    {
        const uint32_t first = it->first;
        values.assign(1, static_cast<V>(it->second));
        auto next = it + 1;
        uint32_t last = first;
        // A run: same table, page and row, each index one above the last (ends at index 255).
        while (next != map.end() && values.size() < kMaxRun && (next->first >> 8) == (first >> 8) &&
               (last & 0xFF) != 0xFF && next->first == last + 1)
        {
            values.push_back(static_cast<V>(next->second));
            last = next->first;
            ++next;
        }
        Msg msg = values.size() == 1 ? MakeParamMsg(first, values[0])
                                     : MakeParamRowMsg(first, static_cast<int>(values.size()), values.data());
        // The length is read before the message is moved into the queue.
        queued += msg.length;
        AddMsg(std::move(msg));
        // next is the first entry not taken, so each pass consumes at least one.
        it = next;
    }
    return queued;
}
