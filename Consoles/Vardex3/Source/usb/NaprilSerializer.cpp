/*
 * Lays the device's parameters out as a blob of 32-bit words and moves their values between the
 * live device and that blob. The map builders give each parameter ID a word, or one bit of a
 * shared word, by advancing a running counter, so the order of the calls is itself the storage
 * format. Saving walks this map over the device's values, fills the gaps with zeros and sets
 * version, checksum and word count in front. Loading walks the same map the other way and changes
 * no value until version and checksum agree. A single change rebuilds just the word it touches.
 */
#include "usb/NaprilSerializer.h"

#include <bit>
#include <cmath>

#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

namespace
{
// The EQ bands between the pass filters: low, low-mid, mid, high-mid, high.
constexpr uint32_t kFirstBandPage = kPageEQLF, kLastBandPage = kPageEQHF;

// Takes the bit pattern of any word, including those of NaN and infinity, which is why Load passes
// the result through CheckedValue.
float WordAsFloat(uint32_t w)
{
    return std::bit_cast<float>(w);
}

// Keeps the bits instead of converting the number: 1.0f becomes 0x3F800000, and WordAsFloat
// restores it exactly.
uint32_t FloatAsWord(float x)
{
    return std::bit_cast<uint32_t>(x);
}

// The flag group that starts at the word counter: its entries share one word.
struct FlagWord
{
    NaprilSerializer::BlobOffsetMap& map;
    // Refers to the caller's running counter, so no float may be added between the first Add and
    // Close: it would move the counter and split the group over two words.
    uint32_t& word;
    // The next free bit. Nothing checks it, so a group must stay within 32 flags; the readers
    // shift a 32-bit word by this index.
    int32_t bit = 0;
    int added = 0;

    void Add(uint32_t id) { added += NaprilSerializer::AddBoolToMap(map, word, bit, id); }
    int Close()
    {
        // Without this step the next entry would land on the flags' own word.
        ++word;
        return added;
    }
};
} // namespace

int NaprilSerializer::AddFloatToMap(BlobOffsetMap& map, uint32_t& word, uint32_t globalID)
{
    // Bit index -1 marks an entry that owns its whole word. An ID added twice keeps only the later
    // position but still counts twice in the totals.
    map[globalID] = {word, -1};
    ++word;
    return 1;
}

int NaprilSerializer::AddFloatToMap(BlobOffsetMap& map, uint32_t& word, uint32_t section, uint32_t a,
                                    uint32_t b, uint32_t param)
{
    return AddFloatToMap(map, word, MakeGlobalID(section, a, b, param));
}

int NaprilSerializer::AddBoolToMap(BlobOffsetMap& map, uint32_t& word, int32_t& bit, uint32_t globalID)
{
    // The word counter stays where it is, so the caller has to advance it after the last flag, as
    // FlagWord::Close does.
    map[globalID] = {word, bit};
    ++bit;
    return 1;
}

int NaprilSerializer::AddBoolToMap(BlobOffsetMap& map, uint32_t& word, int32_t& bit, uint32_t section,
                                   uint32_t a, uint32_t b, uint32_t param)
{
    return AddBoolToMap(map, word, bit, MakeGlobalID(section, a, b, param));
}

namespace
{
// A pass filter's page: frequency, type, and its enable flag.
int AddPassBand(NaprilSerializer::BlobOffsetMap& map, uint32_t& word, uint32_t section, uint32_t channel,
                uint32_t page)
{
    int n = NaprilSerializer::AddFloatToMap(map, word, section, channel, page, 1);
    n += NaprilSerializer::AddFloatToMap(map, word, section, channel, page, 5);
    FlagWord f{map, word};
    f.Add(MakeGlobalID(section, channel, page, 4));
    return n + f.Close();
}

// A band's frequency, gain, width and type, and its enable flag.
int AddBand(NaprilSerializer::BlobOffsetMap& map, uint32_t& word, uint32_t section, uint32_t channel,
            uint32_t page)
{
    int n = 0;
    // Parameter 4 is skipped here because it is the enable flag, which goes into the flag word
    // after the four floats.
    for (uint32_t param : {1u, 2u, 3u, 5u})
        n += NaprilSerializer::AddFloatToMap(map, word, section, channel, page, param);
    FlagWord f{map, word};
    f.Add(MakeGlobalID(section, channel, page, 4));
    return n + f.Close();
}

int AddCompressor(NaprilSerializer::BlobOffsetMap& map, uint32_t& word, uint32_t section, uint32_t channel)
{
    int n = 0;
    // Threshold, ratio, attack, release, trim, knee.
    for (uint32_t param : {2u, 3u, 4u, 5u, 6u, 7u})
        n += NaprilSerializer::AddFloatToMap(map, word, section, channel, kPageComp, param);
    return n;
}

// The seven EQ bands in page order and the compressor.
template <class Pass, class Band, class Comp>
int AddEffects(NaprilSerializer::BlobOffsetMap& map, uint32_t& word, uint32_t channel, Pass pass, Band band,
               Comp comp)
{
    // The section's own functions are passed in so that inputs and outputs share one layout: 3 + 5
    // × 5 + 3 + 6 = 37 entries. They also fill 37 words, since each flag here has a word to
    // itself.
    int n = pass(map, word, channel, kPageEQHPF);
    // Relies on the band pages being numbered consecutively from the low band to the high one.
    for (uint32_t page = kFirstBandPage; page <= kLastBandPage; ++page)
        n += band(map, word, channel, page);
    n += pass(map, word, channel, kPageEQLPF);
    return n + comp(map, word, channel);
}
} // namespace

int NaprilSerializer::AddToMapInputEQPF(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page)
{
    return AddPassBand(map, word, kSectionInput, channel, page);
}

int NaprilSerializer::AddToMapInputEQ(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page)
{
    return AddBand(map, word, kSectionInput, channel, page);
}

int NaprilSerializer::AddToMapInputComp(BlobOffsetMap& map, uint32_t& word, uint32_t channel)
{
    return AddCompressor(map, word, kSectionInput, channel);
}

int NaprilSerializer::AddToMapOutputEQPF(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page)
{
    return AddPassBand(map, word, kSectionOutput, channel, page);
}

int NaprilSerializer::AddToMapOutputEQ(BlobOffsetMap& map, uint32_t& word, uint32_t channel, uint32_t page)
{
    return AddBand(map, word, kSectionOutput, channel, page);
}

int NaprilSerializer::AddToMapOutputComp(BlobOffsetMap& map, uint32_t& word, uint32_t channel)
{
    return AddCompressor(map, word, kSectionOutput, channel);
}

int NaprilSerializer::AddToMapInput(BlobOffsetMap& map, uint32_t& word, uint32_t c)
{
    int n = AddFloatToMap(map, word, kSectionInput, c, kPageStrip, 2);
    // Settings that belong to a stereo pair are stored once, with its left channel, so left and
    // right channels differ in length.
    if (IsLeft(c))
        n += AddFloatToMap(map, word, kSectionInput, c, kPageStrip, 17);
    n += AddEffects(map, word, c, AddToMapInputEQPF, AddToMapInputEQ, AddToMapInputComp);
    FlagWord f{map, word};
    // These two flags exist on channel 0 only and push the later ones up: polarity is bit 2 there
    // but bit 0 on the other channels. Bit positions must therefore come from the map, not from a
    // constant per parameter.
    if (c == 0)
    {
        f.Add(MakeGlobalID(kSectionInput, c, kPageStrip, 3));  // pad
        f.Add(MakeGlobalID(kSectionInput, c, kPageStrip, 21)); // phantom power
    }
    f.Add(MakeGlobalID(kSectionInput, c, kPageStrip, 6)); // polarity
    if (IsLeft(c))
        for (uint32_t param : {7u, 15u, 16u}) // stereo pair, odd is mid or left, stereo mode
            f.Add(MakeGlobalID(kSectionInput, c, kPageStrip, param));
    f.Add(MakeGlobalID(kSectionInput, c, kPageEQ, 1));
    f.Add(MakeGlobalID(kSectionInput, c, kPageDynamics, 1));
    return n + f.Close();
}

int NaprilSerializer::AddToMapMixInput(BlobOffsetMap& map, uint32_t& word, uint32_t bus, uint32_t input)
{
    int n = AddFloatToMap(map, word, kSectionBusInput, bus, input, 3); // pan
    n += AddFloatToMap(map, word, kSectionBusInput, bus, input, 4);    // fader
    // A left input takes 7 entries in 5 words (four floats and three flags in one word), any other
    // input 4 entries in 3 words.
    if (IsLeft(input))
    {
        n += AddFloatToMap(map, word, kSectionBusInput, bus, input, 5); // balance
        n += AddFloatToMap(map, word, kSectionBusInput, bus, input, 6); // width
    }
    FlagWord f{map, word};
    f.Add(MakeGlobalID(kSectionBusInput, bus, input, 1)); // solo
    f.Add(MakeGlobalID(kSectionBusInput, bus, input, 2)); // mute
    if (IsLeft(input))
        f.Add(MakeGlobalID(kSectionBusInput, bus, input, 7)); // balance/width preference
    return n + f.Close();
}

int NaprilSerializer::AddToMapMix(BlobOffsetMap& map, uint32_t& word, uint32_t bus)
{
    int n = 0;
    for (uint32_t input = 0; input < 6; ++input)
        n += AddToMapMixInput(map, word, bus, input);
    n += AddFloatToMap(map, word, kSectionMixBus, bus, kMixPageBus, 3);
    FlagWord f{map, word};
    f.Add(MakeGlobalID(kSectionMixBus, bus, kMixPageBus, 2));
    return n + f.Close();
}

int NaprilSerializer::AddToMapOutput(BlobOffsetMap& map, uint32_t& word, uint32_t o)
{
    // With the 37 effect entries and three flags in one word, an output takes 42 entries in 40
    // words.
    int n = AddFloatToMap(map, word, kSectionOutput, o, kPageStrip, 9); // bus assignment
    n += AddFloatToMap(map, word, kSectionOutput, o, kPageStrip, 11);   // fader
    n += AddEffects(map, word, o, AddToMapOutputEQPF, AddToMapOutputEQ, AddToMapOutputComp);
    FlagWord f{map, word};
    f.Add(MakeGlobalID(kSectionOutput, o, kPageMaster, 1));
    f.Add(MakeGlobalID(kSectionOutput, o, kPageEQ, 1));
    f.Add(MakeGlobalID(kSectionOutput, o, kPageDynamics, 1));
    return n + f.Close();
}

int NaprilSerializer::AddToMapSPDIF(BlobOffsetMap& map, uint32_t& word)
{
    int n = AddFloatToMap(map, word, kSectionOutput, 6, kPageStrip, 11);
    FlagWord f{map, word};
    f.Add(MakeGlobalID(kSectionOutput, 6, kPageMaster, 1));
    return n + f.Close();
}

int NaprilSerializer::AddToMapHostInput(BlobOffsetMap& map, uint32_t& word, uint32_t hostInput)
{
    return AddFloatToMap(map, word, kSectionHostInput, hostInput, 0, 1);
}

int NaprilSerializer::AddToMapDevice(BlobOffsetMap& map, uint32_t& word)
{
    int n = 0;
    // Monitor level, scope host inputs, sine frequency and level, white and pink noise levels.
    for (uint32_t param : {8u, 16u, 17u, 18u, 19u, 20u, 21u})
        n += AddFloatToMap(map, word, kSectionDevice, 0, 0, param);
    return n;
}

int NaprilSerializer::GenerateBlobOffsetMap(BlobOffsetMap& map)
{
    // Positions depend on nothing but this sequence, so every call yields the same map. Inserting,
    // removing or reordering an entry shifts all the words after it, and blobs stored earlier
    // would then be read at the wrong places.
    map.clear();
    // The start has to leave words 0 to 2 free, because GenerateRegList overwrites them with the
    // header.
    uint32_t word = kFirstParameterWord;
    int n = 0;
    for (uint32_t c = 0; c < 4; ++c)
        n += AddToMapInput(map, word, c);
    for (uint32_t bus = 0; bus < 5; ++bus)
        n += AddToMapMix(map, word, bus);
    // Each output pair is stored under its even channel; channel 6, the S/PDIF output, has no
    // effects and gets its own short entry.
    for (uint32_t o : {0u, 2u, 4u})
        n += AddToMapOutput(map, word, o);
    n += AddToMapSPDIF(map, word);
    for (uint32_t h = 0; h < 4; ++h)
        n += AddToMapHostInput(map, word, h);
    return n + AddToMapDevice(map, word);
}

bool NaprilSerializer::ShouldLoadParameter(Device* device, uint32_t globalID)
{
    return device != nullptr && device->SerializerShouldLoadParameter(globalID);
}

bool NaprilSerializer::IsValuePartOfABitField(uint32_t globalID, const BlobOffsetMap& map)
{
    // An unknown ID answers false, just like a parameter with a word of its own.
    auto found = map.find(globalID);
    return found != map.end() && found->second.fBitIndex != -1;
}

// Fills in the word of each parameter that the device wants loaded and has a Value for; the others
// leave no entry. The words should start out empty, since flags are only ORed in and a stale bit
// would survive.
int NaprilSerializer::GenerateRegAddrMap(const BlobOffsetMap& offsets, Device* device, RegAddrMap& words)
{
    if (device == nullptr)
        return 0;
    int added = 0;
    for (const auto& [id, at] : offsets)
    {
        if (!ShouldLoadParameter(device, id))
            continue;
        Value* value = device->GetValueByNameSafe(id);
        if (value == nullptr)
            continue;
        const float x = value->GetHardwareValue();
        if (at.fBitIndex == -1)
            words[at.fWordIndex] = FloatAsWord(x);
        else
        {
            // Only exactly 1.0 counts as on. A flag that is off still creates its word, so a group
            // that is entirely off is stored as 0 and not left out.
            const uint32_t b = (x == 1.0f ? 1u : 0u) << at.fBitIndex;
            auto [slot, fresh] = words.try_emplace(at.fWordIndex, b);
            // The group's flags arrive one at a time: with bits 0 and 2 on, the word goes from 1
            // to 1 | 4 = 5.
            if (!fresh)
                slot->second |= b;
        }
        ++added;
    }
    return added;
}

void NaprilSerializer::AppendChangesToRegAddrMap(uint32_t globalID, const BlobOffsetMap& offsets,
                                                 Device* device, RegAddrMap& words)
{
    auto found = offsets.find(globalID);
    // ShouldLoadParameter answers false for a null device, so the device can be used without a
    // check below.
    if (found == offsets.end() || !ShouldLoadParameter(device, globalID))
        return;
    const uint32_t word = found->second.fWordIndex;
    if (found->second.fBitIndex == -1)
    {
        if (Value* value = device->GetValueByName(globalID))
            words[word] = FloatAsWord(value->GetHardwareValue());
        return;
    }
    // A flag: its whole word from the current values of all its flags.
    uint32_t bits = 0;
    // The word is written as a unit, so sending the changed bit alone would clear its neighbours.
    // The map has no index by word, hence the walk over all entries.
    for (const auto& [id, at] : offsets)
    {
        if (at.fWordIndex != word || at.fBitIndex == -1 || !ShouldLoadParameter(device, id))
            continue;
        if (Value* value = device->GetValueByName(id); value != nullptr && value->GetHardwareValue() == 1.0f)
            bits |= 1u << at.fBitIndex;
    }
    words[word] = bits;
}

int NaprilSerializer::GenerateRegListFromRegAddrMap(const RegAddrMap& words, Napril::RegList& list)
{
    for (const auto& [index, word] : words)
        list.Append(index, word);
    return static_cast<int>(words.size());
}

void NaprilSerializer::PackWithZeros(RegAddrMap& words)
{
    // The last word is included. Words already present keep their values, as try_emplace does not
    // overwrite.
    for (uint32_t i = 0; i <= kLastWord; ++i)
        words.try_emplace(i, 0);
}

uint32_t NaprilSerializer::CalculateChecksum(const BlobOffsetMap& offsets, Device* device, const Blob& blob)
{
    // This map serves only for its keys, the words the device's parameters occupy; the summed
    // values come from the blob. The sum wraps at 32 bits.
    RegAddrMap words;
    GenerateRegAddrMap(offsets, device, words);
    uint32_t sum = 0;
    for (const auto& entry : words)
        if (entry.first <= kLoadableWords)
            sum += blob.fWords[entry.first];
    return sum;
}

uint32_t NaprilSerializer::CalculateChecksum(const BlobOffsetMap& offsets, Device* device)
{
    // Built afresh from the device, so neither the header words nor the zero padding enter the
    // sum.
    RegAddrMap words;
    GenerateRegAddrMap(offsets, device, words);
    uint32_t sum = 0;
    for (const auto& entry : words)
        sum += entry.second;
    return sum;
}

int NaprilSerializer::GenerateRegList(Device* device, Napril::RegList& list)
{
    BlobOffsetMap offsets;
    GenerateBlobOffsetMap(offsets);
    RegAddrMap words;
    GenerateRegAddrMap(offsets, device, words);
    PackWithZeros(words);
    // The header comes after the packing, which has already put zeros in these words; plain
    // assignment replaces them.
    words[0] = kVersion;
    words[1] = CalculateChecksum(offsets, device);
    words[2] = kParameterWords;
    list.Clear();
    return GenerateRegListFromRegAddrMap(words, list);
}

float NaprilSerializer::CheckedValue(Value& value, float stored)
{
    // This has to come before the range test: comparisons with NaN are false, so NaN would pass
    // it.
    if (!std::isfinite(stored))
        return value.GetDefaultValue();
    // A Value that declares a range (the base's 0 to 1 declares none) takes nothing outside it.
    const float lo = value.GetMinValue(), hi = value.GetMaxValue();
    const bool declared = !(lo == 0.0f && hi == 1.0f) && lo <= hi;
    // Both limits are allowed. A value outside is replaced by the default, not clamped: with a
    // range of -60 to 12, a stored 20 gives the default and not 12.
    if (declared && (stored < lo || stored > hi))
        return value.GetDefaultValue();
    return stored;
}

int NaprilSerializer::Load(CoreDeviceClient& client, const BlobOffsetMap& offsets, Device* device,
                           const Blob& blob, Napril::RegList& list)
{
    if (blob.fWords[0] != kVersion)
        return kWrongVersion;
    // The covered words depend on which parameters the device accepts now, so the sum matches only
    // if that choice covers the same words as when the blob was saved.
    if (CalculateChecksum(offsets, device, blob) != blob.fWords[1])
        return kChecksumMismatch;
    if (device == nullptr)
        return 0;
    int loaded = 0;
    for (const auto& [id, at] : offsets)
    {
        Value* value = device->GetValueByNameSafe(id);
        // Parameters skipped here keep their current values and are not counted.
        if (value == nullptr || at.fWordIndex > kLoadableWords || !ShouldLoadParameter(device, id))
            continue;
        const uint32_t w = blob.fWords[at.fWordIndex];
        const float x = at.fBitIndex == -1 ? CheckedValue(*value, WordAsFloat(w))
                                           : ((w >> at.fBitIndex) & 1u ? 1.0f : 0.0f);
        // The device's Value, its views and the client all receive the same checked x, so a
        // replaced default reaches all three.
        value->SetHardwareValue(x, 0);
        value->BroadcastToViews();
        client.SetValueByParamIDFromSerializer(id, x, list);
        ++loaded;
    }
    return loaded;
}

int NaprilSerializer::LoadDefaults(Device* device)
{
    if (device == nullptr)
        return 0;
    BlobOffsetMap offsets;
    GenerateBlobOffsetMap(offsets);
    int set = 0;
    // The map serves here as the list of stored parameters; word positions only matter for the
    // bounds test.
    for (const auto& [id, at] : offsets)
    {
        Value* value = device->GetValueByNameSafe(id);
        if (value == nullptr || at.fWordIndex >= kBlobWords || !ShouldLoadParameter(device, id))
            continue;
        // Unlike Load, each reset goes through the undo path, and no register list is filled here.
        value->CreateUndoEventNotifyListenersAndSetHW(value->GetDefaultValue(), 0, nullptr);
        ++set;
    }
    return set;
}
