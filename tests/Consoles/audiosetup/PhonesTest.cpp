// The phones-assignment choices of every model, by rate, optical mode and optical banks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeSoundSystem.h"

namespace
{
using namespace fake;

// Every output pair is labelled "Out c - c+1", so a label names its channel.
class PhonesChoices : public ListFixture
{
protected:
    // Replaces the whole fake system with one device, so every call starts from a known state and
    // Listed entry 0 is the device just described. A pointer from an earlier call belongs to the
    // list that this one tears down, so use only the latest result.
    FWAudioDevice* Make(const std::string& name, Float64 rate, unsigned opticalOut, unsigned banks)
    {
        // The device list goes before the fake devices it was built on. Start comes last, once the
        // stream, rate, optical mode and banks are all set, so the list is built from the finished
        // device.
        FreeAudioStuff();
        fSystem.devices.clear();
        Device& d = fSystem.Add(1, name);
        // Choices parses labels with "Out %ld", which relies on the stream name given here. Change
        // the two together.
        d.streams.push_back({101, false, 1, 40, "Out"});
        d.rate = rate;
        d.driver->optical[0] = opticalOut;
        d.driver->banks = banks;
        Start();
        return FWAudio_GetNthDevice(0);
    }
    // The choices as value and label channel (-1 for a label that names no pair).
    static void Choices(FWAudioDevice* device, std::vector<long>& values, std::vector<long>& channels)
    {
        // Both vectors are emptied first, so a caller may reuse them and index i describes the
        // same choice in each.
        values.clear();
        channels.clear();
        PhonesAssignInfo info;
        // The walk ends at the first n that is refused. The cap of 40 only stops a lookup that
        // never refuses, and a longer list would be cut there without notice.
        for (long n = 0; n < 40 && FWAudio_GetNthPhonesAssignInfo(device, n, info); ++n)
        {
            values.push_back(info.value);
            // Reset for each choice, because sscanf leaves c alone when the label does not match.
            // "Out 3 - 4" gives 3, while "Phones 1-2" stays at -1.
            long c = -1;
            std::sscanf(info.name.UTF8().c_str(), "Out %ld", &c);
            channels.push_back(c);
        }
    }
};

// The first channels of count neighbouring pairs: Odd(1, 4) gives 1, 3, 5, 7. A count of 0 gives
// an empty list.
std::vector<long> Odd(long from, long count)
{
    std::vector<long> out;
    for (long i = 0; i < count; ++i)
        out.push_back(from + 2 * i);
    return out;
}

// Both ends are included, so Range(0, 6) has seven values. It is empty when to is below from.
std::vector<long> Range(long from, long to)
{
    std::vector<long> out;
    for (long v = from; v <= to; ++v)
        out.push_back(v);
    return out;
}

// The On bit alone puts a bank in ADAT. TOSLINK needs the On bit as well as the Tos bit, so A in
// TOSLINK is 0x100 | 0x40000 = 0x40100.
const unsigned kAOn = 0x100, kATos = 0x40000, kBOn = 0x200, kBTos = 0x400000;

// Each case states the full list in order, so a choice that is missing, added or moved fails the
// test, as does one with the wrong value or label.
TEST_F(PhonesChoices, ChoicesOfEveryModel)
{
    struct Case
    {
        const char* name;
        const char* model;
        Float64 rate;
        // A case that names no optical mode or banks runs with 0 for both. The designated
        // initialisers must keep the order of these members.
        unsigned optical = 0;
        unsigned banks = 0;
        // values[i] and channels[i] describe the same choice, so the two lists of a case need
        // equal lengths.
        std::vector<long> values;
        std::vector<long> channels;
    };
    // A value cannot be worked out from its channel. For Karvo mk2 value 1 names channel 13 and
    // value 6 names channel 1. Values may also have gaps where channels run on: Karvo mk3 at 96
    // kHz goes from value 8 on channel 15 to value 11 on channel 17. Sorvik shows what bank A adds
    // to its three basic choices: one in TOSLINK, four in ADAT at 44.1 kHz, two in ADAT at 96 kHz.
    // Empty lists mean that even choice 0 is refused.
    const Case cases[] = {
        {.name = "Brisko HD above 96 kHz",
         .model = "Orvo BriskoHD",
         .rate = 176400,
         .values = {1, 2, 3, 4, 5},
         .channels = {-1, 1, 3, 5, 7}},
        {.name = "Molvan above 96 kHz keeps its channels",
         .model = "Orvo Molvan",
         .rate = 176400,
         .values = {1, 2, 3, 4, 5},
         .channels = {-1, 1, 3, 5, 7}},
        {.name = "Brisko HD at 96 kHz in ADAT mode",
         .model = "Orvo BriskoHD",
         .rate = 96000,
         .optical = 1,
         .values = Range(1, 9),
         .channels = {13, 3, 5, 7, 9, 1, 11, 15, 17}},
        {.name = "Karvo mk2, ADAT at 88.2 kHz",
         .model = "Orvo Zozovoz2",
         .rate = 88200,
         .optical = 1,
         .values = Range(1, 9),
         .channels = {13, 3, 5, 7, 9, 1, 11, 15, 17}},
        {.name = "Karvo mk2, mode 2 at 88.2 kHz",
         .model = "Orvo Zozovoz2",
         .rate = 88200,
         .optical = 2,
         .values = Range(1, 7),
         .channels = {13, 3, 5, 7, 9, 1, 11}},
        {.name = "Karvo mk2, mode 3 at 48 kHz",
         .model = "Orvo Zozovoz2",
         .rate = 48000,
         .optical = 3,
         .values = Range(1, 11),
         .channels = {13, 3, 5, 7, 9, 1, 11, 15, 17, 19, 21}},
        {.name = "Pexar",
         .model = "Orvo Pexar",
         .rate = 44100,
         .values = Range(1, 7),
         .channels = {13, 3, 5, 7, 9, 1, 11}},
        {.name = "Glendo",
         .model = "Orvo Glendo",
         .rate = 44100,
         .values = {2, 6, 7, 1},
         .channels = {1, 3, 5, 7}},
        {.name = "Fenno",
         .model = "Orvo Fenno",
         .rate = 44100,
         .values = {2, 6, 7, 1},
         .channels = {1, 3, 5, 7}},
        {.name = "Dravo, mode 3",
         .model = "Orvo Dravo",
         .rate = 44100,
         .optical = 3,
         .values = {1, 2},
         .channels = {3, 1}},
        {.name = "Dravo, mode 2",
         .model = "Orvo Dravo",
         .rate = 44100,
         .optical = 2,
         .values = Range(1, 6),
         .channels = {3, 1, 5, 7, 9, 11}},
        {.name = "Zel3, banks 0 and 2",
         .model = "Orvo Zel3",
         .rate = 48000,
         .banks = 0x100 | 0x400,
         .values = {1, 2, 3, 4, 9, 10, 11, 12},
         .channels = Odd(1, 8)},
        {.name = "Zel4, all banks off",
         .model = "Orvo Zel4",
         .rate = 48000,
         .banks = 0,
         .values = {},
         .channels = {}},
        {.name = "Karvo mk3, 48 kHz, A in ADAT",
         .model = "Orvo Karvomk3",
         .rate = 48000,
         .banks = kAOn,
         .values = {0, 1, 2, 3, 4, 6, 5, 7, 8, 9, 10},
         .channels = {9, 1, 3, 5, 7, 11, 13, 15, 17, 19, 21}},
        {.name = "Karvo mk3, 96 kHz, both in ADAT",
         .model = "Orvo Karvomk3",
         .rate = 96000,
         .banks = kAOn | kBOn,
         .values = {0, 1, 2, 3, 4, 5, 7, 8, 11, 12},
         .channels = {9, 1, 3, 5, 7, 11, 13, 15, 17, 19}},
        {.name = "Karvo mk3, 176.4 kHz",
         .model = "Orvo Karvomk3",
         .rate = 176400,
         .banks = kAOn | kBOn,
         .values = {1, 2, 3, 4},
         .channels = {1, 3, 5, 7}},
        {.name = "Karvo mk3 Hybrid, 176.4 kHz",
         .model = "Orvo Karvomk3 Hybrid",
         .rate = 176400,
         .banks = kAOn,
         .values = {0, 1, 2, 3, 4},
         .channels = {9, 1, 3, 5, 7}},
        {.name = "Vizodi, 176.4 kHz",
         .model = "Orvo Vizodi",
         .rate = 176400,
         .values = {1, 2, 3, 4, 6},
         .channels = {1, 3, 5, 7, 11}},
        {.name = "Brisko mk3, 96 kHz, both in ADAT",
         .model = "Orvo Briskomk3",
         .rate = 96000,
         .banks = kAOn | kBOn,
         .values = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 13},
         .channels = Odd(1, 11)},
        {.name = "Brisko mk3 Hybrid, 44.1 kHz, B in TOSLINK",
         .model = "Orvo Briskomk3 Hybrid",
         .rate = 44100,
         .banks = kBOn | kBTos,
         .values = {0, 1, 2, 3, 4, 5, 6, 7, 12},
         .channels = Odd(1, 9)},
        {.name = "Pexar mk3, 192 kHz",
         .model = "Orvo Pexar mk3",
         .rate = 192000,
         .values = {0, 1, 2, 3, 4, 6},
         .channels = {1, 3, 5, 7, 9, 11}},
        {.name = "Pexar mk3, 48 kHz",
         .model = "Orvo Pexar mk3",
         .rate = 48000,
         .values = Range(0, 6),
         .channels = Odd(1, 7)},
        {.name = "Molvan mk3, 48 kHz, both in ADAT",
         .model = "Orvo Molvan mk3",
         .rate = 48000,
         .banks = kAOn | kBOn,
         .values = Range(0, 14),
         .channels = Odd(1, 15)},
        {.name = "Molvan mk3, A in TOSLINK, B off",
         .model = "Orvo Molvan mk3",
         .rate = 48000,
         .banks = kAOn | kATos,
         .values = Range(0, 7),
         .channels = Odd(1, 8)},
        {.name = "Molvan mk3, 96 kHz, both in ADAT",
         .model = "Orvo Molvan mk3",
         .rate = 96000,
         .banks = kAOn | kBOn,
         .values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12},
         .channels = Odd(1, 11)},
        {.name = "Molvan mk3, 192 kHz",
         .model = "Orvo Molvan mk3",
         .rate = 192000,
         .banks = kAOn | kBOn,
         .values = {0, 1, 2, 3, 6},
         .channels = Odd(1, 5)},
        {.name = "Sorvik, A in TOSLINK",
         .model = "Orvo Sorvik",
         .rate = 44100,
         .banks = kAOn | kATos,
         .values = Range(0, 3),
         .channels = Odd(1, 4)},
        {.name = "Sorvik, A off",
         .model = "Orvo Sorvik",
         .rate = 44100,
         .values = Range(0, 2),
         .channels = Odd(1, 3)},
        {.name = "Sorvik, A in ADAT",
         .model = "Orvo Sorvik",
         .rate = 44100,
         .banks = kAOn,
         .values = Range(0, 6),
         .channels = Odd(1, 7)},
        {.name = "Sorvik, 96 kHz, A in ADAT",
         .model = "Orvo Sorvik",
         .rate = 96000,
         .banks = kAOn,
         .values = Range(0, 4),
         .channels = Odd(1, 5)},
        {.name = "Karvo", .model = "Orvo Karvo", .rate = 44100, .values = {}, .channels = {}},
        {.name = "Brisko", .model = "Orvo Brisko", .rate = 44100, .values = {}, .channels = {}},
    };
    for (const Case& c : cases)
    {
        // Puts the case name into each failure message, since all cases share the checks below.
        SCOPED_TRACE(c.name);
        FWAudioDevice* d = Make(c.model, c.rate, c.optical, c.banks);
        // A fatal check: without a device the test ends here, and the remaining cases do not run.
        ASSERT_NE(d, nullptr);
        std::vector<long> values, channels;
        Choices(d, values, channels);
        // Values and channels are compared apart, so a failure tells whether the stored number or
        // the label is wrong.
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(channels, c.channels);
    }
}

// Covers what the table cannot show: the exact label text, and that a refused or failed lookup
// does not touch the caller's record.
TEST_F(PhonesChoices, LabelsAndWhatIsLeftAlone)
{
    // This model has five choices at 176.4 kHz, so 0 to 4 are valid and 5 is the first index past
    // the end.
    FWAudioDevice* d = Make("Orvo BriskoHD", 176400, 0, 0);
    PhonesAssignInfo info;
    // Marker contents that no choice here uses, so a record that was not filled in would show.
    info.value = 99;
    info.name = UString("before");
    ASSERT_TRUE(FWAudio_GetNthPhonesAssignInfo(d, 0, info));
    // The first choice has a fixed label instead of an output pair, which is why the table lists
    // it with channel -1.
    EXPECT_EQ(info.name.UTF8(), "Phones 1-2");
    ASSERT_TRUE(FWAudio_GetNthPhonesAssignInfo(d, 1, info));
    EXPECT_EQ(info.name.UTF8(), "Out 1 - 2");
    EXPECT_EQ(info.value, 2);
    // One step past the end, and a negative index.
    for (long n : {5L, -1L})
    {
        SCOPED_TRACE(n);
        // Set again each round, so a write in one round cannot affect the check in the next.
        info.value = 99;
        EXPECT_FALSE(FWAudio_GetNthPhonesAssignInfo(d, n, info));
        EXPECT_EQ(info.value, 99);
    }
    // An error while reading the inputs leaves the record alone.
    d = Make("Orvo Karvomk3", 48000, 0, 0);
    // Planted after Make, so the list is built without the error and only the lookup below meets
    // it.
    fSystem.Find(1)->driver->makerErrors["GetAudioBanksEnabled"] = 4;
    info.value = 99;
    // A driver error is thrown, unlike an index out of range, which returns false. Callers have to
    // handle both.
    EXPECT_THROW(FWAudio_GetNthPhonesAssignInfo(d, 0, info), FWCnslException);
    EXPECT_EQ(info.value, 99);
    // A device that went away.
    FWAudioDevice gone = *d;
    EXPECT_FALSE(FWAudio_GetNthPhonesAssignInfo(&gone, 0, info));
    // The model's own lookup is called directly here, and it has to refuse an unlisted device by
    // itself.
    EXPECT_FALSE(FWAudio_GetNthMolvanmk3PhonesAssignInfo(&gone, 0, info));
}
} // namespace
