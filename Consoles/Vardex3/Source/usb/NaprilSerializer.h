#pragma once
// The parameter blob: the console's mixer settings kept in the interface's flash as 32-bit words
// behind a small header (version 3, a checksum, the count of parameter words), from which a
// console that connects later rebuilds its model. The blob offset map says where each parameter
// lives (a value word holds a single-precision hardware value; a flag word packs on/off
// parameters as bits). The operations convert between the model's Values and blob words both
// ways, compute the checksum and make the register lists that write the whole blob or its changed
// words. They hold no state: maps and buffers belong to the caller (the device link).
//
// The device model decides which parameters take part (Device::SerializerShouldLoadParameter).
// What a blob read from the interface holds is checked before it reaches a Value: a value that is
// not a finite number, or one outside the Value's declared range, loads as the Value's default.
#include <array>
#include <cstdint>
#include <map>

#include "usb/NaprilRegisterIO.h"

class Device;
class Value;

class NaprilSerializer
{
public:
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kParameterWords = 421;
    static constexpr uint32_t kFirstParameterWord = 3;
    static constexpr uint32_t kLastWord = 423;
    static constexpr uint32_t kBlobWords = 1000;
    static constexpr uint32_t kLoadableWords = 999; // indices above are never loaded or summed
    static constexpr int kWrongVersion = -1;
    static constexpr int kChecksumMismatch = -2;

    struct Blob
    {
        std::array<uint32_t, kBlobWords> fWords{};
        void Clear() { fWords.fill(0); }
    };

    // Where one parameter lives: its word, and its bit in a flag word (-1 for a value word).
    struct BlobOffset
    {
        uint32_t fWordIndex = 0;
        int32_t fBitIndex = -1;
        bool operator==(const BlobOffset&) const = default;
    };
    // GlobalID to place, visited in ascending GlobalID order.
    typedef std::map<uint32_t, BlobOffset> BlobOffsetMap;
    // Word index to the word to store there.
    typedef std::map<uint32_t, uint32_t> RegAddrMap;

    // Takes every loaded parameter and appends its register writes to the list.
    class CoreDeviceClient
    {
    public:
        virtual ~CoreDeviceClient() = default;
        virtual void SetValueByParamIDFromSerializer(uint32_t globalID, float value,
                                                     Napril::RegList& list) = 0;
    };

    // ---- The layout. Each builder returns the number of entries it added.
    static int GenerateBlobOffsetMap(BlobOffsetMap& map);
    static int AddFloatToMap(BlobOffsetMap& map, uint32_t& word, uint32_t section, uint32_t a, uint32_t b,
                             uint32_t param);
    static int AddFloatToMap(BlobOffsetMap& map, uint32_t& word, uint32_t globalID);
    static int AddBoolToMap(BlobOffsetMap& map, uint32_t& word, int32_t& bit, uint32_t section, uint32_t a,
                            uint32_t b, uint32_t param);
    static int AddBoolToMap(BlobOffsetMap& map, uint32_t& word, int32_t& bit, uint32_t globalID);
    static int AddToMapInput(BlobOffsetMap& map, uint32_t& word, uint32_t channel);
    static int AddToMapInputEQPF(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page);
    static int AddToMapInputEQ(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page);
    static int AddToMapInputComp(BlobOffsetMap& map, uint32_t& word, uint32_t channel);
    static int AddToMapMix(BlobOffsetMap& map, uint32_t& word, uint32_t bus);
    static int AddToMapMixInput(BlobOffsetMap& map, uint32_t& word, uint32_t bus, uint32_t input);
    static int AddToMapOutput(BlobOffsetMap& map, uint32_t& word, uint32_t channel);
    static int AddToMapOutputEQPF(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page);
    static int AddToMapOutputEQ(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page);
    static int AddToMapOutputComp(BlobOffsetMap& map, uint32_t& word, uint32_t channel);
    static int AddToMapSPDIF(BlobOffsetMap& map, uint32_t& word);
    static int AddToMapHostInput(BlobOffsetMap& map, uint32_t& word, uint32_t hostInput);
    static int AddToMapDevice(BlobOffsetMap& map, uint32_t& word);

    static bool IsLeft(uint32_t channel) { return channel % 2 == 0; }
    static bool ShouldLoadParameter(Device* device, uint32_t globalID);
    static bool IsValuePartOfABitField(uint32_t globalID, const BlobOffsetMap& map);

    // ---- Values to words.
    // The words the Device's current values give; 0 without a Device.
    static int GenerateRegAddrMap(const BlobOffsetMap& offsets, Device* device, RegAddrMap& words);
    // The new content of one parameter's word (a flag rewrites its whole word).
    static void AppendChangesToRegAddrMap(uint32_t globalID, const BlobOffsetMap& offsets, Device* device,
                                          RegAddrMap& words);
    // One (word index, word) pair per entry, ascending; the number appended.
    static int GenerateRegListFromRegAddrMap(const RegAddrMap& words, Napril::RegList& list);
    // Every word 0 to the last layout word that has no entry gets 0.
    static void PackWithZeros(RegAddrMap& words);
    // Sum of the blob's words at the indices the Device's parameters take.
    static uint32_t CalculateChecksum(const BlobOffsetMap& offsets, Device* device, const Blob& blob);
    // Sum of the words the Device's current values give.
    static uint32_t CalculateChecksum(const BlobOffsetMap& offsets, Device* device);
    // The whole blob, header included, one pair per word 0 to 423; the number of pairs.
    static int GenerateRegList(Device* device, Napril::RegList& list);

    // ---- Words to values.
    // kWrongVersion or kChecksumMismatch (no Value touched), else the number of parameters loaded.
    static int Load(CoreDeviceClient& client, const BlobOffsetMap& offsets, Device* device, const Blob& blob,
                    Napril::RegList& list);
    // Every blob parameter of the Device to its default through the common change path.
    static int LoadDefaults(Device* device);
    // The value a blob word gives a Value: the stored number when it is finite and within the
    // Value's declared range, else the Value's default.
    static float CheckedValue(Value& value, float stored);

    // ---- Diagnostic listings, to the console's trace; they change nothing.
    // The map's size, its smallest and largest word index, and every index below the largest
    // that has no word.
    static void AnalyzeRegAddrMap(const RegAddrMap& map);
    // Every parameter by word index: its GlobalID bytes, word, bit, Value and text.
    static void PrintBlobOffsetMap(const BlobOffsetMap& map, Device* device);
    // The same walk with the Value's hardware value beside what the blob holds ("XXX" where they
    // differ, "skip" where the model does not load the parameter).
    static void VerifyVardexParams(const BlobOffsetMap& map, Device* device, const Blob& blob);
};
