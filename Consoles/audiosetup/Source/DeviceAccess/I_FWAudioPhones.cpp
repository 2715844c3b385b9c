// The phones-assignment choices of each model: the value to send and the output pair that names
// it, worked out from the rate, the optical mode and the optical banks in force at each call.
#include <vector>

#include "DeviceAccess/I_FWAudio.h"

namespace
{
struct Row
{
    // Handed to the caller unchanged as info.value. It is a code and not a position, so a table
    // may list its values out of numeric order.
    int32_t value;
    // The left channel of the output pair, counted from 1; the right channel is the one after it.
    int32_t channel;
};

// The caller's index picks the row directly, so the row order is the order in which choices are
// listed. The counts worked out in the switch are 11, 9 or 7, so the closing {0, 0} row is not
// reached.
const Row kKarvomkIIPhonesTable[] = {{1, 13}, {2, 3},  {3, 5},  {4, 7},   {5, 9},   {6, 1},
                                     {7, 11}, {8, 15}, {9, 17}, {10, 19}, {11, 21}, {0, 0}};
const Row kBriskoHDPhonesTable[] = {{1, 13}, {2, 3},  {3, 5},  {4, 7},   {5, 9},   {6, 1},
                                    {7, 11}, {8, 15}, {9, 17}, {10, 19}, {11, 21}, {0, 0}};
const Row kMolvanPhonesTable[] = {{1, 13}, {2, 1},  {3, 3},  {4, 5},   {5, 7},   {6, 9},
                                  {7, 11}, {8, 15}, {9, 17}, {10, 19}, {11, 21}, {0, 0}};
const Row kPexarPhonesTable[] = {{1, 13}, {2, 3}, {3, 5}, {4, 7}, {5, 9}, {6, 1}, {7, 11}, {0, 0}};
// Ordered by output pair and not by value: index 0 gives value 2 on channels 1 and 2, and index 3
// gives value 1 on channels 7 and 8.
const Row kGlendoPhonesTable[] = {{2, 1}, {6, 3}, {7, 5}, {1, 7}};
const Row kDravoPhonesTable[] = {{1, 3}, {2, 1}, {3, 5}, {4, 7}, {5, 9}, {6, 11}, {0, 0}, {0, 0}};
// Only the channel column of this table is read. The values come from BankedValues, because a
// value belongs to its bank while a channel follows the position in the list.
const Row kKarvoMK3PhonesTable[] = {{0, 9},   {1, 1},   {2, 3},   {3, 5},  {4, 7},   {6, 11},
                                    {5, 13},  {7, 15},  {8, 17},  {9, 19}, {10, 21}, {11, 23},
                                    {12, 25}, {13, 27}, {14, 29}, {0, 0}};
const Row kPexarMK3PhonesTable[] = {{0, 1}, {1, 3}, {2, 5}, {3, 7}, {4, 9}, {5, 11}, {6, 13}, {0, 0}};
const Row kSorvikPhonesTable[] = {{0, 1}, {1, 3}, {2, 5}, {3, 7}, {4, 9}, {5, 11}, {6, 13}};
// The Zel3/Zel4 table is row k = (k + 1, 2k + 1) and the Brisko mk3 table row k = (k, 2k + 1), for
// k = 0 to 15: both are computed.

enum Model : int32_t
{
    kKarvomkII = 2,
    kBriskoHD = 3,
    kMolvan = 4,
    kPexar = 5,
    kGlendo = 6,
    kDravo = 7,
    kFenno = 8,
    kZel3 = 9,
    kKarvomk3 = 10,
    kKarvomk3Hybrid = 11,
    kBriskomk3 = 12,
    kBriskomk3Hybrid = 13,
    kPexarmk3 = 14,
    kMolvanmk3 = 15,
    kZel4 = 16,
    kSorvik = 17,
    kVizodi = 18,
};

// Output bits of the bank-control word.
const unsigned long kBankAOn = 0x100, kBankATOSLINK = 0x40000, kBankBOn = 0x200, kBankBTOSLINK = 0x400000;

// Stereo pairs an optical output bank adds at rate multiplier m.
long BankPairs(unsigned long banks, unsigned long on, unsigned long toslink, long m)
{
    // At multiplier 4 a bank adds nothing, even when its bit is set.
    if (!(banks & on) || m == 4)
        return 0;
    // The TOSLINK bit gives one pair at multipliers 1 and 2 alike. With banks 0x40100 bank A adds
    // 1 pair; with 0x100 it adds 4 at m = 1 and 2 at m = 2.
    if (banks & toslink)
        return 1;
    return m == 1 ? 4 : 2;
}

// The phones values of a model with two optical banks at its rate multiplier m: the fixed values
// already in values (base of them are listed at m = 1, 2 and 4: bases), then the pairs bank A adds,
// numbered from firstA, and those bank B adds, from firstB. False when index is beyond the list or
// m is none of 1, 2 and 4.
bool BankedValues(FWAudioDevice* device, unsigned long index, const long (&bases)[3], long firstA,
                  long firstB, long& m, std::vector<long>& values)
{
    m = GetSampleRateMult(FWAudio_GetNominalSampleRate(device));
    const unsigned long banks = FWAudio_GetAudioBanksEnabled(device);
    long base;
    if (m == 1)
        base = bases[0];
    else if (m == 2)
        base = bases[1];
    else if (m == 4)
        base = bases[2];
    else
        return false;
    // The two banks are counted before the index is checked, so the limit is the length of the
    // list in force now. With bases {7, 6, 4}, m = 2 and only bank A on without TOSLINK, the limit
    // is 6 + 2 = 8.
    const long a = BankPairs(banks, kBankAOn, kBankATOSLINK, m);
    const long b = BankPairs(banks, kBankBOn, kBankBTOSLINK, m);
    if (index >= static_cast<unsigned long>(base + a + b))
        return false;
    // Each bank starts at its own fixed number, so bank B keeps its values when bank A is off. The
    // fixed values dropped at higher rates stay in the vector, and the caller has to step over
    // them.
    for (long k = 0; k < a; ++k)
        values.push_back(firstA + k);
    for (long k = 0; k < b; ++k)
        values.push_back(firstB + k);
    return true;
}

// Takes the name from the pair that starts at channel and returns true, so that a case can end
// with this call. The name is looked up before info.value is set.
bool Fill(FWAudioDevice* device, PhonesAssignInfo& info, long value, long channel)
{
    FWAudio_GetStereoOutputDescription(device, channel, info.name);
    info.value = value;
    return true;
}

bool PhonesDeviceListed(const FWAudioDevice* device)
{
    return device && gDeviceList && gDeviceList->Contains(device);
}
} // namespace

bool FWAudio_GetNthPhonesAssignInfo(FWAudioDevice* device, long n, PhonesAssignInfo& info)
{
    // The membership check comes first: the record of a pointer that is no longer listed is gone.
    if (!PhonesDeviceListed(device))
        return false;
    const int32_t model = device->modelCode;
    // A negative n becomes a very large unsigned number, so the upper bound checks below reject it
    // as well.
    const unsigned long index = static_cast<unsigned long>(n);
    switch (model)
    {
    case kKarvomkII:
    case kBriskoHD:
    case kMolvan:
    {
        const long rate = FWAudio_GetNominalSampleRate(device);
        const long mode = FWAudio_GetDeviceOpticalDataSource(device, false);
        const Row* table = model == kKarvomkII  ? kKarvomkIIPhonesTable
                           : model == kBriskoHD ? kBriskoHDPhonesTable
                                                : kMolvanPhonesTable;
        // Above 96000 the Brisko HD and the Molvan list five choices whatever the optical mode.
        // The Karvo mkII does not take this branch and goes by the counts below at any rate.
        if (model != kKarvomkII && rate > 96000)
        {
            if (index >= 5)
                return false;
            if (index == 0)
            {
                // This choice has a fixed name and needs no channel lookup, so row 0 of the table
                // is not used here.
                info.name = UString("Phones 1-2");
                info.value = 1;
                return true;
            }
            const Row& r = table[index];
            // The Brisko HD rows are moved down one pair: its row 1 has channel 3 and becomes 1,
            // its row 4 has channel 9 and becomes 7. The Molvan rows already run 1, 3, 5, 7.
            return Fill(device, info, r.value, model == kBriskoHD ? r.channel - 2 : r.channel);
        }
        // Modes 1 and 3 list 11 rows up to 48000 and 9 above it; any other mode stops at 7.
        const unsigned long count = (mode == 1 || mode == 3) ? (rate <= 48000 ? 11 : 9) : 7;
        if (index >= count)
            return false;
        return Fill(device, info, table[index].value, table[index].channel);
    }
    case kPexar:
        if (index >= 7)
            return false;
        return Fill(device, info, kPexarPhonesTable[index].value, kPexarPhonesTable[index].channel);
    case kGlendo:
    case kFenno:
        if (index >= 4)
            return false;
        return Fill(device, info, kGlendoPhonesTable[index].value, kGlendoPhonesTable[index].channel);
    case kDravo:
    {
        const long mode = FWAudio_GetDeviceOpticalDataSource(device, false);
        // Modes 1 and 2 open six rows, other modes two. The last two rows of the table are padding
        // beyond both limits.
        if (index >= ((mode == 1 || mode == 2) ? 6ul : 2ul))
            return false;
        return Fill(device, info, kDravoPhonesTable[index].value, kDravoPhonesTable[index].channel);
    }
    case kZel3:
    case kZel4:
    {
        const unsigned long banks = FWAudio_GetAudioBanksEnabled(device);
        // The pairs of the banks that are on, four per bank, bank 0 first.
        std::vector<long> pairs;
        for (unsigned long bank = 0; bank < 4; ++bank)
            if (banks & (0x100ul << bank))
                for (unsigned long k = 0; k < 4; ++k)
                    pairs.push_back(static_cast<long>(bank * 4 + k));
        if (index >= pairs.size())
            return false;
        // The value names the pair's fixed place, while the channel counts the enabled pairs
        // without gaps. With only bank 1 on (0x200) the pairs are 4 to 7, so n = 0 gives value 5
        // on channel 1.
        return Fill(device, info, 1 + pairs[index], 2 * n + 1);
    }
    case kKarvomk3:
    case kKarvomk3Hybrid:
    case kVizodi:
    {
        long m = 0;
        // The order matches the rows of kKarvoMK3PhonesTable, with 6 ahead of 5, so that one index
        // serves both.
        std::vector<long> values = {0, 1, 2, 3, 4, 6, 5};
        if (!BankedValues(device, index, {7, 6, model == kKarvomk3 ? 4 : 5}, 7, 11, m, values))
            return false;
        long i = n;
        long channel = kKarvoMK3PhonesTable[n].channel;
        // At multiplier 2 the entry with value 6 is left out. For n = 5, i is 6: the value is 5
        // and channel 13 moves down to 11, closing the gap the missing pair leaves.
        if (m == 2 && n >= 5)
        {
            i = n + 1;
            channel = kKarvoMK3PhonesTable[i].channel - 2;
        }
        else if (m == 4 && model != kKarvomk3Hybrid)
        {
            i = n + 1;
            channel = kKarvoMK3PhonesTable[i].channel;
        }
        return Fill(device, info, values[static_cast<size_t>(i)], channel);
    }
    case kBriskomk3:
    case kBriskomk3Hybrid:
    {
        long m = 0;
        std::vector<long> values = {0, 1, 2, 3, 4, 5, 6, 7};
        if (!BankedValues(device, index, {8, 7, 5}, 8, 12, m, values))
            return false;
        // At multiplier 2 value 7 is skipped: n = 7 takes values[8], the first optical value,
        // while the channel still follows n and is 15.
        const long i = (m == 2 && n >= 7) ? n + 1 : n;
        return Fill(device, info, values[static_cast<size_t>(i)], 2 * n + 1);
    }
    case kPexarmk3:
    {
        const long m = GetSampleRateMult(FWAudio_GetNominalSampleRate(device));
        if (index >= (m == 4 ? 6ul : 7ul))
            return false;
        // At multiplier 4 the sixth choice is value 6 on channel 11; value 5 is not offered.
        if (m == 4 && n == 5)
            return Fill(device, info, 6, 11);
        return Fill(device, info, kPexarMK3PhonesTable[index].value, kPexarMK3PhonesTable[index].channel);
    }
    case kMolvanmk3:
        return FWAudio_GetNthMolvanmk3PhonesAssignInfo(device, n, info);
    case kSorvik:
    {
        const long m = GetSampleRateMult(FWAudio_GetNominalSampleRate(device));
        const unsigned long banks = FWAudio_GetAudioBanksEnabled(device);
        // Three fixed choices and at most four from bank A make 7, which is exactly the length of
        // the table.
        const long count = 3 + BankPairs(banks, kBankAOn, kBankATOSLINK, m);
        if (index >= static_cast<unsigned long>(count))
            return false;
        return Fill(device, info, kSorvikPhonesTable[index].value, kSorvikPhonesTable[index].channel);
    }
    default:
        return false;
    }
}

bool FWAudio_GetNthMolvanmk3PhonesAssignInfo(FWAudioDevice* device, long n, PhonesAssignInfo& info)
{
    // Checked again here because this function can also be called directly, without passing
    // through the switch.
    if (!PhonesDeviceListed(device))
        return false;
    const long m = GetSampleRateMult(FWAudio_GetNominalSampleRate(device));
    const unsigned long banks = FWAudio_GetAudioBanksEnabled(device);
    std::vector<PhonesDescription> list = {{0, 1}, {1, 3}, {2, 5}, {3, 7}};
    if (m == 4)
        list.push_back({6, 9});
    else
    {
        list.insert(list.end(), {{4, 9}, {5, 11}, {6, 13}});
        // The next free left channel. It moves on only for pairs that are listed, so bank B
        // follows directly after bank A.
        int32_t c = 15;
        if (banks & kBankAOn)
        {
            list.push_back({7, c});
            c += 2;
            if (!(banks & kBankATOSLINK))
            {
                list.push_back({8, c});
                c += 2;
                if (m == 1)
                {
                    list.insert(list.end(), {{9, c}, {10, c + 2}});
                    c += 4;
                }
            }
        }
        if (banks & kBankBOn)
        {
            // Values 11 to 14 stay with bank B, but its channels depend on bank A. At m = 2 with
            // both banks on and no TOSLINK, bank A takes 15 and 17, so value 11 lands on 19; with
            // bank A off it lands on 15.
            list.push_back({11, c});
            if (!(banks & kBankBTOSLINK))
            {
                list.push_back({12, c + 2});
                if (m == 1)
                    list.insert(list.end(), {{13, c + 4}, {14, c + 6}});
            }
        }
    }
    const unsigned long index = static_cast<unsigned long>(n);
    if (index >= list.size())
        return false;
    info.value = list[index].value;
    FWAudio_GetStereoOutputDescription(device, list[index].channel, info.name);
    return true;
}
