// Meter reads of the register model: packed bank reads of sixteen 16-bit meters, and listed reads
// of single meters grouped into the fewest transfers.
#include "usb/NaprilRegisterModel.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace Napril
{
// Indexes lie four apart with the kind added: index 5, kind 2 gives 22. The result wraps to signed
// 16 bits, so index 8192 already gives a negative offset.
int16_t GetMeterOffset(int index, int kind)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(index * 4 + kind) & 0xFFFF));
}

// Takes the word as a signed fraction of 2^31, from -1 to just below 1: 0x40000000 is 0.5.
double ConvertMeterValue(unsigned int word)
{
    return static_cast<double>(static_cast<int32_t>(word)) * std::ldexp(1.0, -31);
}

namespace
{
float Level(double value, int kind)
{
    // A negative square-rooted value (never a meter's) reads as silence rather than as NaN.
    if (MeterKindIsSquareRooted(kind))
        return static_cast<float>(value > 0.0 ? std::sqrt(value) : 0.0);
    return static_cast<float>(value);
}
} // namespace

bool ReadMeters(const std::vector<MeterID>& ids, std::vector<float>& levels, NP* model,
                NaprilServiceClient* client)
{
    levels.clear();
    return model != nullptr && model->ReadMeters(ids, levels, client);
}

bool ReadAllMeters(std::vector<float>& levels, int kind, NP* model, NaprilServiceClient* client)
{
    levels.clear();
    levels.reserve(48);
    if (model == nullptr)
        return false;
    bool ok = true;
    // The call stands before ok so that a failed bank does not stop the later ones. A failed bank
    // appends nothing, so positions in levels can be relied on as meter numbers only when the
    // result is true.
    for (int start : {0, 16, 32})
        ok = model->ReadAndAppendUpToSixteenMeters(start, kind, levels, client) && ok;
    return ok;
}

namespace details
{
bool NPBase::ReadAndAppendUpToSixteenMeters(int start, int kind, std::vector<float>& levels,
                                            NaprilServiceClient* client)
{
    return ReadAndAppendUpToSixteenMeters(GetMeterCount(), start, kind, levels, client);
}

bool NPBase::ReadAndAppendUpToSixteenMeters(int total, int start, int kind, std::vector<float>& levels,
                                            NaprilServiceClient* client)
{
    // With 40 meters, start 32 leaves 8. At or past the end n is zero or negative and nothing is
    // appended, though all 8 words are still requested.
    const int n = std::min(total - start, 16);
    // Cleared first: a failed transfer leaves nothing of an earlier read behind.
    unsigned int words[8] = {};
    const uint32_t address = (GetMeterBase() | NaprilAddress::kMeterBit) +
                             static_cast<uint32_t>(static_cast<int32_t>(GetMeterOffset(start, kind)));
    if (!TryBlockReadFromDSP(address, 4, 8, words, NaprilDeviceIO::kPackedMeterRead, client))
        return false;
    for (int j = 0; j < n; ++j)
    {
        const unsigned int q = words[j / 2];
        // Each word packs two meters, the even one in its upper half. Both are moved to the top 16
        // bits to keep sign and scale: 0x40002000 converts to 0.5 and 0.25.
        const unsigned int half = (j % 2 == 0) ? (q & 0xFFFF0000u) : (q << 16);
        levels.push_back(Level(ConvertMeterValue(half), kind));
    }
    return true;
}

// Levels line up with ids. Addresses are collected, joined into ranges and read, and the words are
// matched back by address; an id whose compressor meter does not exist or whose transfer fails
// keeps 0. An address listed twice fills only its first id's level.
bool NPBase::ReadMeters(const std::vector<MeterID>& ids, std::vector<float>& levels,
                        NaprilServiceClient* client)
{
    levels.assign(ids.size(), 0.0f);
    const std::vector<uint32_t> comp = GetCompMeterAddresses();
    std::map<uint32_t, size_t> byAddress; // the first id of each address
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const MeterID id = ids[i];
        uint32_t address;
        if (id.kind == -1)
        {
            if (id.index < 0 || static_cast<size_t>(id.index) >= comp.size())
                continue; // no such compressor meter: stays 0
            address = comp[static_cast<size_t>(id.index)] | NaprilAddress::kMeterBit;
        }
        else
            address = (GetMeterBase() +
                       static_cast<uint32_t>(static_cast<int32_t>(GetMeterOffset(id.index, id.kind)))) |
                      NaprilAddress::kMeterBit;
        byAddress.emplace(address, i);
    }
    // The map hands the addresses over in ascending order and without duplicates.
    std::vector<unsigned int> addresses;
    for (const auto& entry : byAddress)
        addresses.push_back(entry.first);
    std::vector<RegAddrRange> ranges;
    BlockifyAddresses(addresses, ranges, true);
    bool ok = true;
    for (const RegAddrRange& r : ranges)
    {
        // Relies on BlockifyAddresses to keep each range within kMaxQuadletsPerTransfer, as the
        // count is not checked here.
        unsigned int words[kMaxQuadletsPerTransfer] = {};
        const bool read = r.count == 1 ? TryReadFromDSP(r.start, words[0], client)
                                       : TryBlockReadFromDSP(r.start, r.step, r.count, words,
                                                             NaprilDeviceIO::kPlainRead, client);
        if (!read)
        {
            ok = false;
            continue;
        }
        for (int j = 0; j < r.count; ++j)
        {
            // A word at an address no id asked for is dropped. The id found also supplies the
            // kind, which decides on the square root.
            auto it = byAddress.find(r.start + static_cast<uint32_t>(j * r.step));
            if (it == byAddress.end())
                continue;
            levels[it->second] = Level(ConvertMeterValue(words[j]), ids[it->second].kind);
        }
    }
    return ok;
}
} // namespace details
} // namespace Napril
