// The Napril link's stored state: the commit, the deferred flash save on the machine clock, the
// whole blob and preset written and loaded back after a power cycle, the preset types.
#include "NaprilLinkRig.h"

#include "model/ParamID.h"
#include "usb/NaprilSerializer.h"

#include <map>

using namespace NaprilParam;

namespace
{
constexpr uint64_t kSecond = 1000000000ull;

// The link and the simulated interfaces on the virtual machine clock: time moves only when the
// test moves it.
class NaprilLinkClock : public NaprilLinkRig
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(10 * kSecond);
        NaprilLinkRig::SetUp();
    }
    void TearDown() override
    {
        NaprilLinkRig::TearDown();
        MachineClock::UseRealClock();
    }
    void Tick(uint64_t ns)
    {
        MachineClock::Advance(ns);
        fLink->UpdateVardexState(false);
    }
};

} // namespace

using NaprilLinkState = NaprilLinkRig;

TEST_F(NaprilLinkClock, ChangedBlobWordsAreSavedOneSecondAfterTheLastCommit)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    Tick(2 * kSecond); // the construction's own commit has nothing to save
    EXPECT_EQ(fLink->GetSaveDeadline(), 0.0);
    unit.ClearLog();

    const float faders[3] = {0.25f, 0.5f, 0.75f};
    for (float x : faders)
    {
        Edit(kSectionBusInput, 0, 0, kInputFader, x);
        fLink->CommitChanges(true);
        Tick(kSecond * 4 / 10);
        EXPECT_TRUE(BlobWrites(unit).empty()) << "saved before the burst of changes ended";
    }
    Tick(kSecond * 6 / 10); // exactly one second after the last commit: not yet later than it
    EXPECT_TRUE(BlobWrites(unit).empty());
    Tick(1);
    const RegPairs words = BlobWrites(unit);
    NaprilSerializer::BlobOffsetMap offsets;
    NaprilSerializer::GenerateBlobOffsetMap(offsets);
    const uint32_t faderWord = offsets.at(MakeGlobalID(2, 0, 0, kInputFader)).fWordIndex;
    NaprilSerializer::RegAddrMap now;
    NaprilSerializer::GenerateRegAddrMap(offsets, fModel.get(), now);
    EXPECT_EQ(words, (RegPairs{{faderWord, now.at(faderWord)},
                               {1, NaprilSerializer::CalculateChecksum(offsets, fModel.get())}}))
        << "the changed word once, with its latest content, then the checksum";
    EXPECT_EQ(fLink->GetSaveDeadline(), 0.0);

    // A commit with nothing in it arms the deadline all the same, and nothing is written.
    unit.ClearLog();
    fLink->CommitChanges(true);
    EXPECT_NE(fLink->GetSaveDeadline(), 0.0);
    Tick(kSecond + 1);
    EXPECT_EQ(fLink->GetSaveDeadline(), 0.0);
    EXPECT_EQ(Writes(unit), 0u);
}

TEST_F(NaprilLinkClock, APresetStateTakesThePendingPresetWritesAtTheSave)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    Edit(kSectionDevice, 0, 0, kSineFreq, 1000.0f);
    EXPECT_FALSE(fLink->GetPendingPresetRegList().Empty());
    fLink->CommitChanges(true);
    Tick(kSecond + 1);
    EXPECT_FALSE(fLink->GetPendingPresetRegList().Empty()) << "kept while there is no preset state";

    fLink->SaveStateToPreset(1, UString());
    ASSERT_TRUE(fLink->HasPresetState());
    unit.ClearLog();
    Edit(kSectionDevice, 0, 0, kSineFreq, 2000.0f);
    fLink->CommitChanges(true);
    Tick(kSecond + 1);
    EXPECT_TRUE(fLink->GetPendingPresetRegList().Empty());
    bool presetWritten = false;
    for (SimNapril::Transfer const& t : unit.Log())
    {
        presetWritten |= t.address >= SimNapril::kPresetArea && t.address < SimNapril::kBlobArea;
    }
    EXPECT_TRUE(presetWritten) << "the changed preset commands go to flash with the blob words";
}

TEST_F(NaprilLinkState, PendingPresetWritesStayBoundedWithoutAPresetState)
{
    BuildOn("napril1");
    for (int k = 0; k < 3000; ++k)
        Edit(kSectionBusInput, k % 5, k % 6, kInputFader, float(k % 100) / 100.0f);
    EXPECT_FALSE(fLink->HasPresetState());
    EXPECT_LE(fLink->GetPendingPresetRegList().Size(), CoreDeviceNapril::kMaxPendingPresetWrites);
    // What is kept is the latest write of each register.
    Napril::RegList latest;
    RemoveDuplicates(fLink->GetPendingPresetRegList(), latest);
    Napril::RegList mix;
    for (unsigned long bus = 0; bus < fModel->GetNumMixBusses(); ++bus)
        fLink->SetBusInputParameter(mix, bus);
    Napril::RegList want;
    RemoveDuplicates(mix, want);
    for (size_t i = 0; i < want.Size(); ++i)
    {
        auto at = std::find(latest.fAddresses.begin(), latest.fAddresses.end(), want.fAddresses[i]);
        ASSERT_NE(at, latest.fAddresses.end());
        EXPECT_EQ(latest.fValues[size_t(at - latest.fAddresses.begin())], want.fValues[i]);
    }
}

TEST_F(NaprilLinkState, APowerCycleRestoresTheValuesAndTheDSPRegisters)
{
    for (const char* name : {"napril1", "napril2"})
    {
        SCOPED_TRACE(name);
        SimNapril::Unit& unit = BuildOn(name);
        const DevType kind = unit.GetProfile().deviceKind;
        const std::string uid = UIDOf(unit);
        Edit(kSectionBusInput, 1, 0, kInputFader, 0.3f);
        Edit(kSectionBusInput, 0, 3, kInputMute, 1.0f);
        Edit(kSectionInput, 2, 0, kInputIsStereoPair, 1.0f);
        Edit(kSectionInput, 2, kPageComp, kCompThresh, -20.0f);
        Edit(kSectionInput, 0, kPageEQLMF, kEQGain, -4.5f);
        Edit(kSectionOutput, 2, kPageEQHF, kEQGain, 3.0f);
        Edit(kSectionOutput, 2, 0, kOutputFader, 0.6f);
        Edit(kSectionDevice, 0, 0, kSineFreq, 1000.0f);
        fLink->CommitChanges(true);
        fLink->SaveStateToPreset(2, UString());
        ASSERT_TRUE(fLink->HasPresetState());
        // Loaded back at once, every module of the state is in the DSP, not only the edited ones.
        ASSERT_TRUE(fLink->LoadPreset(0));

        NaprilSerializer::BlobOffsetMap offsets;
        NaprilSerializer::GenerateBlobOffsetMap(offsets);
        std::map<uint32_t, float> values;
        for (auto const& entry : offsets)
            if (Value* v = fModel->GetValueByNameSafe(entry.first);
                v != nullptr && fModel->SerializerShouldLoadParameter(entry.first))
                values[entry.first] = v->GetHardwareValue();
        const RegPairs before = unit.DSPRegisters();
        ASSERT_FALSE(before.empty());
        fLink.reset();
        fModel.reset();

        // The interface's own replay of its preset brings back what the preset holds.
        EXPECT_GT(unit.PowerCycle(), 0u);
        const std::map<uint32_t, uint32_t> held(before.begin(), before.end());
        for (auto const& [address, value] : unit.DSPRegisters())
            EXPECT_EQ(held.count(address) ? held.at(address) : ~value, value) << std::hex << address;

        // A console that connects later loads its settings back from the blob.
        Build(kind, uid);
        ASSERT_TRUE(fLink->LoadPreset(0));
        EXPECT_TRUE(fLink->HasPresetState());
        for (auto const& [id, value] : values)
            EXPECT_EQ(fModel->GetValueByNameSafe(id)->GetHardwareValue(), value) << std::hex << id;
        EXPECT_EQ(unit.DSPRegisters(), before);
    }
}

TEST_F(NaprilLinkState, BlobsThatDoNotCheckOutAreNotLoaded)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    fLink->SaveStateToPreset(0, UString());
    const float fader = Hw(2, 0, 0, kInputFader);
    Edit(kSectionBusInput, 0, 0, kInputFader, fader == 0.5f ? 0.25f : 0.5f);
    const float edited = Hw(2, 0, 0, kInputFader);

    // A wrong checksum: nothing changes and nothing is written.
    unit.Poke(SimNapril::kBlobArea + 4, unit.Peek(SimNapril::kBlobArea + 4) + 1);
    unit.ClearLog();
    EXPECT_FALSE(fLink->LoadPreset(0));
    EXPECT_EQ(Hw(2, 0, 0, kInputFader), edited);
    EXPECT_EQ(Writes(unit), 0u);

    // Invalidated: only the three header words are read.
    fLink->SaveStateToPreset(8, UString());
    unit.ClearLog();
    EXPECT_FALSE(fLink->LoadPreset(0));
    size_t quadlets = 0;
    for (SimNapril::Transfer const& t : unit.Log())
        quadlets += t.selector == SimNapril::kReadQuadletBlock ? t.count : 1;
    EXPECT_EQ(quadlets, 3u);

    for (unsigned long type : {1ul, 3ul, 5ul, 7ul, 11ul, 200ul})
    {
        unit.ClearLog();
        EXPECT_FALSE(fLink->LoadPreset(type)) << type;
        EXPECT_EQ(Writes(unit), 0u) << type;
    }
}

TEST_F(NaprilLinkState, PresetLabelsAndTheUserMenu)
{
    const char* const labels[] = {
        " 0. (L/S) Vardex FX Console parameter data",
        " 1. (  S) Hardware Preset register list",
        " 2. (L/S) Both 1 and 2",
        " 3. (  S) verify vardex blob",
        " 4. (L/S) test write/read to Vardex Parameter data blob",
        " 5. (  S) verify RegAddrMap",
        " 6. (L/S) calculate checksum",
        " 7. (  S) print entire map",
        " 8. (  S) invalidate Vardex parameter data",
        " 9. (  S) set preset size to 0",
        "10. (L  ) compare VXFX parameter data with current data",
    };
    for (unsigned long type = 0; type < 11; ++type)
        EXPECT_EQ(CoreDeviceNapril::PresetLabel(type).utf8_str(), labels[type]) << type;
    EXPECT_EQ(CoreDeviceNapril::PresetLabel(11).utf8_str(), "");

    BuildOn("napril2");
    std::vector<UString> names(3, UString("old", UString::kOneByteEncoding));
    fLink->GetPresetNames(names);
    std::vector<std::string> shown;
    for (UString const& n : names)
        shown.push_back(n.utf8_str());
    // Every type is listed, in type order: a pop-up numbers presets by their place in this list.
    EXPECT_EQ(shown, std::vector<std::string>(std::begin(labels), std::end(labels)));
}

// The item a user picks runs the action its label names: run at its place in the list, the
// read-only check writes nothing, and only the item labelled with the test pattern writes it.
TEST_F(NaprilLinkState, EachListedPresetRunsTheTypeItsLabelNames)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    std::vector<UString> names;
    fLink->GetPresetNames(names);
    const struct
    {
        const char* label;
        bool writesBlob;
    } cases[] = {{.label = "verify RegAddrMap", .writesBlob = false},
                 {.label = "print entire map", .writesBlob = false},
                 {.label = "test write/read to Vardex Parameter data blob", .writesBlob = true}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.label);
        size_t place = names.size();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].utf8_str().find(c.label) != std::string::npos)
                place = i;
        ASSERT_LT(place, names.size()) << "listed";
        unit.ClearLog();
        fLink->SaveStateToPreset(place, UString());
        EXPECT_EQ(!BlobWrites(unit).empty(), c.writesBlob);
    }
}

TEST_F(NaprilLinkState, AStereoPairMovesTheActiveChannelToItsLeftSide)
{
    BuildOn("napril1");
    Edit(kSectionDevice, 0, 0, kActiveIOID, 3.0f);
    Edit(kSectionInput, 2, 0, kInputIsStereoPair, 1.0f);
    EXPECT_FALSE(fLink->GetInputChannelStripMap().IsInputStereoPair(2)) << "the strips follow at the commit";
    fLink->CommitChanges(true);
    EXPECT_TRUE(fLink->GetInputChannelStripMap().IsInputStereoPair(2));
    EXPECT_EQ(Hw(6, 0, 0, kActiveIOID), 2.0f);
}
