/*
 * Carries register values between lists or plain arrays and the client's single and block
 * transfers, and keeps no state between calls. A flash write runs through RemoveDuplicates, which
 * also sorts, then WriteToDSPWithDupes, which has BlockifyAddresses plan the transfers and sends
 * them in that order. Reads go straight to the client, and longer flash reads are cut into blocks
 * of eight with single reads for the rest. A null client turns a write into nothing and a read
 * into a failure.
 */
#include "usb/NaprilRegisterIO.h"

#include <map>

namespace
{
bool InFirmwareWindow(unsigned int address)
{
    // Only the upper 16 bits are compared: 0x50001234 lies in the window, 0x50010000 does not.
    return (address & 0xFFFF0000u) == NaprilAddress::kFirmwareWindow;
}
} // namespace

void WriteToDSPImp(unsigned int address, unsigned int value, NaprilServiceClient* client)
{
    // The firmware window takes no single writes on this path (the upload writes it directly).
    if (!client || InFirmwareWindow(address))
        return;
    client->WriteQuadlet(address, value);
}

void WriteToDSP(unsigned int address, unsigned int value, NaprilServiceClient* client)
{
    WriteToDSPImp(address, value, client);
}

void BlockWriteToDSPImp(unsigned int address, int step, int count, const unsigned int* values,
                        NaprilServiceClient* client)
{
    if (!client || !values || step < 0 || count < 1 || count > kMaxQuadletsPerTransfer)
        return;
    // The client's block call takes unsigned long, which can be wider than unsigned int, so the
    // values are copied one by one. The count check above keeps the copy inside the array.
    unsigned long data[kMaxQuadletsPerTransfer] = {};
    for (int i = 0; i < count; ++i)
        data[i] = values[i];
    client->WriteQuadletBlock(address, static_cast<unsigned long>(step), static_cast<unsigned long>(count),
                              data);
}

unsigned int ReadFromDSPImp(unsigned int address, NaprilServiceClient* client)
{
    // A result of 0 can be a failed read or a register that holds 0; TryReadFromDSP tells them
    // apart.
    unsigned long value = 0;
    if (!client || !client->ReadQuadlet(address, value))
        return 0;
    return static_cast<unsigned int>(value);
}

unsigned int Napril::details::ReadFromDSP(unsigned int address, NaprilServiceClient* client)
{
    return ReadFromDSPImp(address, client);
}

bool TryReadFromDSP(unsigned int address, unsigned int& value, NaprilServiceClient* client)
{
    unsigned long v = 0;
    if (!client || !client->ReadQuadlet(address, v))
        return false;
    value = static_cast<unsigned int>(v);
    return true;
}

bool TryBlockReadFromDSP(unsigned int address, int step, int count, unsigned int* out,
                         NaprilDeviceIO::CommandFlags flags, NaprilServiceClient* client)
{
    if (!client || !out || step < 0 || count < 1 || count > kMaxQuadletsPerTransfer)
        return false;
    // The transfer lands here first, so a failure partway through cannot leave out half filled.
    unsigned long data[kMaxQuadletsPerTransfer] = {};
    if (!client->ReadQuadletBlock(flags, address, static_cast<unsigned long>(step),
                                  static_cast<unsigned long>(count), data))
        return false;
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<unsigned int>(data[i]);
    return true;
}

void BlockReadFromDSPImp(unsigned int address, int step, int count, unsigned int* out,
                         NaprilDeviceIO::CommandFlags flags, NaprilServiceClient* client)
{
    (void)TryBlockReadFromDSP(address, step, count, out, flags, client);
}

void BlockReadFromDSP(unsigned int address, int step, int count, unsigned int* out,
                      NaprilDeviceIO::CommandFlags flags, NaprilServiceClient* client)
{
    BlockReadFromDSPImp(address, step, count, out, flags, client);
}

void RemoveDuplicates(const Napril::RegList& in, Napril::RegList& out)
{
    // Later entries overwrite earlier ones and the map iterates by address: (8,1), (4,2), (8,3)
    // becomes (4,2), (8,3).
    std::map<uint32_t, uint32_t> last;
    for (size_t i = 0; i < in.fAddresses.size() && i < in.fValues.size(); ++i)
        last[in.fAddresses[i]] = in.fValues[i];
    // Cleared only once in has been read completely, so both arguments may be the same list.
    out.Clear();
    for (const auto& [address, value] : last)
        out.Append(address, value);
}

void BlockifyAddresses(const std::vector<unsigned int>& addresses, std::vector<RegAddrRange>& ranges,
                       bool variableStep)
{
    const size_t n = addresses.size();
    size_t i = 0;
    while (i < n)
    {
        const unsigned int a0 = addresses[i];
        // A control quadlet is sent alone, and so is an address whose successor is one or that has
        // no successor.
        if (a0 < NaprilAddress::kControlLimit || i + 1 == n ||
            addresses[i + 1] < NaprilAddress::kControlLimit)
        {
            ranges.push_back({a0, 1, 1});
            ++i;
            continue;
        }
        // As a signed distance, a repeated address gives 0 and a small step back a negative
        // number, and neither starts a run.
        const int32_t d = static_cast<int32_t>(addresses[i + 1] - a0);
        const bool qualifies = variableStep ? (d >= 1 && d <= 255) : d == 4;
        if (!qualifies)
        {
            ranges.push_back({a0, 1, 1});
            ++i;
            continue;
        }
        // The first pair has already qualified. With a variable step, offsets 0, 1, 2, 5 from the
        // DSP base give a run of three and then 5 alone; nine consecutive registers give eight and
        // one.
        size_t count = 2;
        while (count < static_cast<size_t>(kMaxQuadletsPerTransfer) && i + count < n &&
               addresses[i + count] >= NaprilAddress::kControlLimit &&
               static_cast<int32_t>(addresses[i + count] - addresses[i + count - 1]) == d)
            ++count;
        ranges.push_back({a0, variableStep ? d : 1, static_cast<int32_t>(count)});
        i += count;
    }
}

void WriteToDSPWithDupes(const Napril::RegList& list, NaprilServiceClient* client, bool variableStep)
{
    std::vector<RegAddrRange> ranges;
    BlockifyAddresses(list.fAddresses, ranges, variableStep);
    if (list.fValues.empty())
        return;
    // The ranges cover the addresses in order without gaps, so adding up their counts keeps the
    // cursor on the matching value.
    size_t cursor = 0;
    for (const RegAddrRange& r : ranges)
    {
        if (cursor + static_cast<size_t>(r.count) > list.fValues.size())
            return; // a list whose vectors differ in length: never write past its values
        if (r.count == 1)
            WriteToDSP(r.start, list.fValues[cursor], client);
        else
            BlockWriteToDSPImp(r.start, r.step, r.count, &list.fValues[cursor], client);
        cursor += static_cast<size_t>(r.count);
    }
}

void WriteToFlash(const Napril::RegList& list, NaprilServiceClient* client)
{
    Napril::RegList unique;
    RemoveDuplicates(list, unique);
    // Flash quadlets lie 4 bytes apart, hence the fixed step. The sorting above brings neighbours
    // together: offsets 0, 4, 8 and 12 leave as one block of four.
    WriteToDSPWithDupes(unique, client, false);
}

void ReadQuadletsFromFlash(unsigned int address, unsigned int* out, int count, NaprilServiceClient* client)
{
    if (!out || count <= 0)
        return;
    int b = 0;
    // With count 20, blocks start at 0 and 8 and single reads fetch 16 to 19. A failed block
    // leaves its eight entries of out unchanged, while a failed single read stores 0.
    for (; count - b >= kMaxQuadletsPerTransfer; b += kMaxQuadletsPerTransfer)
        BlockReadFromDSP(address + 4u * static_cast<unsigned int>(b), 1, kMaxQuadletsPerTransfer, out + b,
                         NaprilDeviceIO::kPlainRead, client);
    for (int i = b; i < count; ++i)
        out[i] = Napril::details::ReadFromDSP(address + 4u * static_cast<unsigned int>(i), client);
}
