#pragma once
// Register access of the Napril interfaces: the register list that every part of the link
// produces, and the layer between register lists and the connection's five methods (single and
// block transfers, removal of duplicate writes, grouping into blocks, flash writes and reads).
// Nothing here reports a driver failure upward: writes are sent and forgotten, a single read gives
// 0 on failure and a block read leaves its buffer as it was.
#include <cstdint>
#include <vector>

#include "usb/NaprilServiceClient.h"

// The interface's address space as the console uses it.
namespace NaprilAddress
{
constexpr unsigned int kControlLimit = 0x1000; // control quadlets lie below, byte-addressed
constexpr unsigned int kFirmwareVersion = 0x0;
constexpr unsigned int kSerialNumber = 0x4;
constexpr unsigned int kPresetControl = 0x8;
constexpr unsigned int kTopPanelFlags = 0xB18;
constexpr unsigned int kFirmwareUpdateMode = 0xB1C;
constexpr unsigned int kStandaloneMode = 0xB20;
constexpr unsigned int kPresetArea = 0x10000000; // command i at + 8i (address, then value)
constexpr unsigned int kBlobArea = 0x30000000;   // parameter-blob word i at + 4i
constexpr int kBlobWords = 1000;
constexpr unsigned int kFirmwareWindow = 0x50000000; // to 0x5000FFFF
constexpr unsigned int kDSPBase = 0xF0000000;        // DSP register n at + n, word-addressed
constexpr unsigned int kMeterBit = 0x00C00000;
} // namespace NaprilAddress

namespace Napril
{
// An ordered list of register writes; a later entry for the same address is a later write.
class RegList
{
public:
    void Append(unsigned int address, unsigned int value)
    {
        fAddresses.push_back(address);
        fValues.push_back(value);
    }
    void Append(const RegList& other)
    {
        fAddresses.insert(fAddresses.end(), other.fAddresses.begin(), other.fAddresses.end());
        fValues.insert(fValues.end(), other.fValues.begin(), other.fValues.end());
    }
    void Clear()
    {
        fAddresses.clear();
        fValues.clear();
    }
    size_t Size() const { return fAddresses.size(); }
    bool Empty() const { return fAddresses.empty(); }
    bool operator==(const RegList&) const = default;

    // Always of equal length.
    std::vector<uint32_t> fAddresses;
    std::vector<uint32_t> fValues;
};
} // namespace Napril

// One planned transfer: start, start + step, ..., count (1 to 8) addresses.
struct RegAddrRange
{
    uint32_t start;
    int32_t step;
    int32_t count;
    bool operator==(const RegAddrRange&) const = default;
};

// Largest transfer.
constexpr int kMaxQuadletsPerTransfer = 8;

// One single write; nothing with a null client or into the firmware window.
void WriteToDSP(unsigned int address, unsigned int value, NaprilServiceClient* client);
void WriteToDSPImp(unsigned int address, unsigned int value, NaprilServiceClient* client);
// One block write of count (1..8) values; nothing with a null client or bad arguments.
void BlockWriteToDSPImp(unsigned int address, int step, int count, const unsigned int* values,
                        NaprilServiceClient* client);
namespace Napril::details
{
// One single read: the value, or 0 with a null client or a failed read.
unsigned int ReadFromDSP(unsigned int address, NaprilServiceClient* client);
} // namespace Napril::details
unsigned int ReadFromDSPImp(unsigned int address, NaprilServiceClient* client);
// One block read into out; out is left as it was with a null client or on failure.
void BlockReadFromDSP(unsigned int address, int step, int count, unsigned int* out,
                      NaprilDeviceIO::CommandFlags flags, NaprilServiceClient* client);
void BlockReadFromDSPImp(unsigned int address, int step, int count, unsigned int* out,
                         NaprilDeviceIO::CommandFlags flags, NaprilServiceClient* client);
// The same, telling whether the transfer succeeded (out is untouched when it did not).
bool TryBlockReadFromDSP(unsigned int address, int step, int count, unsigned int* out,
                         NaprilDeviceIO::CommandFlags flags, NaprilServiceClient* client);
// One single read that tells whether it succeeded (value untouched when it did not).
bool TryReadFromDSP(unsigned int address, unsigned int& value, NaprilServiceClient* client);

// One entry per distinct address, the last value for it, ascending addresses.
void RemoveDuplicates(const Napril::RegList& in, Napril::RegList& out);
// Appends the transfers that cover addresses in order: control quadlets alone; runs of up to 8
// at one distance (1 to 255 with variableStep, else exactly 4 bytes, sent with step 1).
void BlockifyAddresses(const std::vector<unsigned int>& addresses, std::vector<RegAddrRange>& ranges,
                       bool variableStep);
// Writes every entry, duplicates included, grouped into transfers.
void WriteToDSPWithDupes(const Napril::RegList& list, NaprilServiceClient* client, bool variableStep);
// De-duplicates, then writes flash quadlets 4 bytes apart in blocks.
void WriteToFlash(const Napril::RegList& list, NaprilServiceClient* client);
// Reads count consecutive flash quadlets: blocks of 8, then single reads.
void ReadQuadletsFromFlash(unsigned int address, unsigned int* out, int count, NaprilServiceClient* client);
