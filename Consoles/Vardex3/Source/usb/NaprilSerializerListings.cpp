// The parameter blob's diagnostic listings: what a register-address map covers, where each
// parameter lives, and the blob read back against the Values. They print through the console's
// trace (model/ConsoleTrace.h) and change nothing; with the trace off they do no work.
#include "usb/NaprilSerializer.h"

#include "model/ConsoleTrace.h"
#include "model/Device.h"
#include "model/Value.h"
#include "usb/ParamIDText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The GlobalID's four bytes: section, a, page, parameter.
std::string IDBytes(uint32_t id)
{
    // Four bytes of at most 255 give 15 characters at most, so the buffer of 32 has room.
    char text[32];
    std::snprintf(text, sizeof text, "%2ld %2ld %2ld %2ld", long(id >> 24), long((id >> 16) & 0xFF),
                  long((id >> 8) & 0xFF), long(id & 0xFF));
    return text;
}

// The parameter's text as 7-bit characters, anything else a space.
std::string IDText(uint32_t id)
{
    std::string text = PrintGlobalIDToUString(id).string(UString::kOneByteEncoding, ' ', false);
    // The cast to unsigned matters: where char is signed, a byte above 127 would be negative and
    // slip past the test.
    for (char& c : text)
        if (static_cast<unsigned char>(c) > 127)
            c = ' ';
    return text;
}

// The map's entries by word index, each word's entries in GlobalID order.
std::map<uint32_t, std::vector<uint32_t>> ByWord(const NaprilSerializer::BlobOffsetMap& map)
{
    std::map<uint32_t, std::vector<uint32_t>> words;
    // The offset map is walked in ascending GlobalID order, so push_back alone keeps each word's
    // list sorted. Flags packed into one word end up in the same list.
    for (auto const& [id, offset] : map)
        words[offset.fWordIndex].push_back(id);
    return words;
}
} // namespace

void NaprilSerializer::AnalyzeRegAddrMap(const RegAddrMap& map)
{
    if (!IsConsoleTraceOn())
        return;
    ConsoleTrace("NaprilSerializer::AnalyzeRegAddrMap()");
    ConsoleTrace(" regAddrMap.size()=%ld\n", long(map.size()));
    // An empty map leaves these start values as they are, so it prints 5000 and 0 and lists no
    // gaps.
    long minRegister = 5000;
    long maxRegister = 0;
    for (auto const& [index, word] : map)
    {
        minRegister = std::min(minRegister, long(index));
        maxRegister = std::max(maxRegister, long(index));
    }
    ConsoleTrace("minRegister=%ld maxRegister=%ld\n", minRegister, maxRegister);
    // The walk starts at 0 rather than at the smallest index, so leading gaps are listed too:
    // entries at 3 and 5 report 0, 1, 2 and 4.
    for (long index = 0; index < maxRegister; ++index)
        if (map.find(uint32_t(index)) == map.end())
            ConsoleTrace("  could not find address %ld\n", index);
}

void NaprilSerializer::PrintBlobOffsetMap(const BlobOffsetMap& map, Device* device)
{
    if (!IsConsoleTraceOn())
        return;
    ConsoleTrace("NaprilSerializer::PrintBlobOffsetMap()\n");
    for (auto const& [index, ids] : ByWord(map))
        for (uint32_t id : ids)
        {
            // Without a Device the pointer column is null and the layout is still listed.
            Value* value = device != nullptr ? device->GetValueByNameSafe(id) : nullptr;
            ConsoleTrace("[%s] %08ld %3d %10p \t%s\n", IDBytes(id).c_str(), long(index),
                         int(map.at(id).fBitIndex), static_cast<void*>(value), IDText(id).c_str());
        }
}

void NaprilSerializer::VerifyVardexParams(const BlobOffsetMap& map, Device* device, const Blob& blob)
{
    if (!IsConsoleTraceOn())
        return;
    ConsoleTrace("NaprilSerializer::VerifyVardexParams()\n");
    for (auto const& [index, ids] : ByWord(map))
        for (uint32_t id : ids)
        {
            const int32_t bit = map.at(id).fBitIndex;
            Value* value = device != nullptr ? device->GetValueByNameSafe(id) : nullptr;
            // A parameter without a Value counts as 0 here, so it is marked XXX as soon as the
            // blob holds anything else for it.
            const float hardware = value != nullptr ? value->GetHardwareValue() : 0.0f;
            // An index of 1000 or more lies outside the array and reads as 0.
            const uint32_t raw = index < kBlobWords ? blob.fWords[index] : 0;
            float stored = 0.0f;
            if (index <= kLoadableWords)
            {
                // A flag is its single bit: a word of 5 gives 1 for bits 0 and 2 and 0 for bit 1.
                // A value word is copied bit for bit, since a numeric conversion would change it.
                if (bit >= 0)
                    stored = (raw >> bit) & 1 ? 1.0f : 0.0f;
                else
                    std::memcpy(&stored, &raw, sizeof stored);
            }
            // The comparison is exact, so two numbers that print alike at two decimals can still
            // be marked XXX.
            ConsoleTrace("[%s] %08ld %3d %10p %10.2f %10.2f (0x%08lx) %s %s \t%s\n", IDBytes(id).c_str(),
                         long(index), int(bit), static_cast<void*>(value), double(hardware), double(stored),
                         static_cast<unsigned long>(raw), hardware == stored ? "   " : "XXX",
                         ShouldLoadParameter(device, id) ? "    " : "skip", IDText(id).c_str());
        }
}
