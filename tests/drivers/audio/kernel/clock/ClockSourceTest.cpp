// Clock sources: the box's selection over its model table (shared ids, the default fallback, the
// front-panel name), the engine key hash, and the selector control on a running device with other
// audio engines appearing and going away.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/IOAudioDevice.h"
#include "audio/IOAudioEngine.h"
#include "SimAudio/SimForeignEngine.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "firewire/IOFireWireUnit.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "libkern/OSContainers.h"
#include "SimBusRig.h"
#include "support/BoundedWait.h"
#include "support/TestHelpers.h"

namespace
{

using testsupport::kMs;

void WithClock(const std::function<void()>& body)
{
    MachineClock::AutoAdvance run;
    body();
}

// ---- engine key hash

// lookup2 written out plainly from its description: 64-bit words, the nine mix steps as a table.
uint64_t ReferenceHash(const std::string& key, uint64_t initval)
{
    std::array<uint64_t, 3> v = {0x9e3779b9, 0x9e3779b9, initval};
    struct Step
    {
        int x, y, z, shift;
        bool left;
    };
    static const Step kSteps[] = {{0, 1, 2, 13, false}, {1, 2, 0, 8, true},  {2, 0, 1, 13, false},
                                  {0, 1, 2, 12, false}, {1, 2, 0, 16, true}, {2, 0, 1, 5, false},
                                  {0, 1, 2, 3, false},  {1, 2, 0, 10, true}, {2, 0, 1, 15, false}};
    auto mix = [&]
    {
        for (const Step& s : kSteps)
        {
            v[s.x] -= v[s.y];
            v[s.x] -= v[s.z];
            v[s.x] ^= s.left ? v[s.z] << s.shift : v[s.z] >> s.shift;
        }
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    size_t pos = 0;
    for (; key.size() - pos >= 12; pos += 12)
    {
        for (size_t j = 0; j < 12; j++)
            v[j / 4] += uint64_t(bytes[pos + j]) << (8 * (j % 4));
        mix();
    }
    v[2] += key.size();
    // In the tail the lowest byte of the third word holds the length.
    for (size_t j = 0; pos + j < key.size(); j++)
        v[j / 4] += uint64_t(bytes[pos + j]) << (8 * (j % 4) + (j >= 8 ? 8 : 0));
    mix();
    return v[2];
}

uint64_t DriverHash(const std::string& key)
{
    return hash(reinterpret_cast<const UInt8*>(key.data()), key.size(), 0);
}

TEST(EngineKeyHashTest, FrozenVectorsOfTheSixtyFourBitVariant)
{
    struct Case
    {
        const char* key;
        uint64_t hash;
    };
    // Frozen: stored clock selections of other engines depend on these bits.
    const Case cases[] = {
        {"", 0xbd91e0a04a788badull},
        {"a", 0xbd91e1717b934af6ull},
        {"123456789012", 0x9705bf61a9dc7114ull},
        {"AppleHDAEngineInput:1B,0,1,0:1", 0x4823ab9aad4b81bdull},
        {"com_orvo_driver_FWA_Engine:0cdab34120", 0xf9e48526bf36a5e9ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(DriverHash(c.key), c.hash);
        EXPECT_EQ(ReferenceHash(c.key, 0), c.hash);
    }
    // Every tail length and several whole blocks, high bytes included, with an initial value.
    std::string key;
    for (int n = 0; n < 40; n++)
    {
        EXPECT_EQ(hash(reinterpret_cast<const UInt8*>(key.data()), key.size(), 77), ReferenceHash(key, 77))
            << "length " << n;
        key.push_back(char(0x41 + n * 7));
        if (n % 5 == 0)
            key.back() = char(0xF0 + n % 16);
    }
    // The low 24 bits differ from a 32-bit computation of the same input.
    EXPECT_NE(DriverHash("") & 0xFFFFFF, 0x49d10dull);
}

TEST(EngineKeyHashTest, KeysOfEnginesWithAndWithoutUniqueID)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    {
        auto engine =
            SimForeignEngine::Publish({"AppleHDAEngineInput:1B,0,1,0:1", true, "Built-in Input", 1, 0});
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(GetEngineKey(engine->Engine()), 0x014b81bdu);
        auto anonymous = SimForeignEngine::Publish({"", false, "No Id", 1, 1});
        ASSERT_NE(anonymous, nullptr);
        EXPECT_EQ(GetEngineKey(anonymous->Engine()), 0u);
        EXPECT_EQ(GetEngineKey(nullptr), 0u);
    }
    MachineClock::WaitUntilQuiet();
    MachineClock::UseRealClock();
}

TEST(EngineNameTest, BuiltInMarkSuffixesAndLimits)
{
    MachineClock::UseVirtualClock(1'000'000'000);
    {
        struct Case
        {
            SimForeignEngine::Options options;
            bool forMaster;
            std::string name;
        };
        const std::string longName(120, 'n');
        const Case cases[] = {
            {{"AppleHDAEngineInput:1B,0,1,0:1", true, "Ignored", 1, 0},
             false,
             "\x0b"
             "AppleHDAEngineInput:1B,0,1,0:1"},
            {{"AppleDBDMAAudioDMAEngine:davbus,0", true, "Ignored", 1, 1},
             false,
             "\x0b"
             "AppleDBDMAAudioDMAEngine:davbus,0"},
            // The built-in kinds only count before the first ':'.
            {{"AppleUSBAudioEngine:HDAEngineInput", true, "Mic", 1, 0}, false, "Mic (input)"},
            {{"AppleUSBAudioEngine:Maker:Phones", true, "Phones", 0, 2}, false, "Phones (output)"},
            {{"AppleUSBAudioEngine:Maker:Both", true, "Both", 1, 1}, false, "Both"},
            {{"AppleUSBAudioEngine:Maker:Phones", true, "Phones", 0, 2}, true, "Phones"},
            {{"OtherEngine:1", true, "Other", 1, 0}, false, "Other"},
            {{"OtherEngine:2", true, "", 1, 0}, false, ""},
            {{"AppleUSBAudioEngine:long", true, longName, 1, 0}, false, ""},
            {{"AppleUSBAudioEngine:long", true, longName, 1, 0}, true, longName},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.options.fUniqueID);
            auto engine = SimForeignEngine::Publish(c.options);
            ASSERT_NE(engine, nullptr);
            char name[128];
            std::memset(name, 'X', sizeof name);
            GetEngineName(engine->Engine(), name, c.forMaster);
            EXPECT_EQ(std::string(name), c.name);
            engine->Terminate();
            GetEngineName(engine->Engine(), name, c.forMaster);
            EXPECT_STREQ(name, "") << "an inactive engine has no name";
        }
    }
    MachineClock::WaitUntilQuiet();
    MachineClock::UseRealClock();
}

// ---- the box's selection

// A Karvo whose table and front panel the test sees.
class PanelKarvo : public com_orvo_driver_FWA_BoxKarvo
{
public:
    bool InitHook() override
    {
        if (!com_orvo_driver_FWA_BoxKarvo::InitHook())
            return false;
        return fTable.empty() || fClockSources.Init(fTable.data(), fTable.size() * sizeof(FWClockSource));
    }
    IOReturn SendClockSourceNameToBox(const char* name) override
    {
        fSent.emplace_back(name);
        return fRefuseNames ? kIOReturnError : kIOReturnSuccess;
    }
    UInt32 GetDefaultClockSourceIndex() override { return fDefaultIndex; }
    std::string PanelName() const
    {
        char out[64];
        GetClockSourceName(out, sizeof out);
        return out;
    }

    std::vector<FWClockSource> fTable; // replaces the model's table when not empty
    std::vector<std::string> fSent;
    bool fRefuseNames = false;
    UInt32 fDefaultIndex = 0;
};

class BoxClockTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>(SimFireWireBus::LinkKind::kOHCI);
        fIface = fBus->AddInterface(1);
        fProvider = simrig::AttachProvider(fIface);
        ASSERT_NE(fProvider, nullptr);
        fDevice = new com_orvo_driver_FWA_Device;
    }
    void TearDown() override { simrig::ReleaseBoxRig(fBox, fProvider, fDevice, fBus); }
    // A box with the given table (the Karvo's own when empty), internal clock selected.
    PanelKarvo* MakeBox(std::vector<FWClockSource> table = {})
    {
        fBox = new PanelKarvo;
        fBox->fTable = std::move(table);
        bool ok = false;
        WithClock([&] { ok = fBox->init(fProvider, fDevice); });
        return ok ? fBox : nullptr;
    }
    std::vector<std::pair<int, std::string>> Listed()
    {
        std::vector<std::pair<int, std::string>> out;
        bool external = false;
        const UInt32 count = fBox->GetNumberOfClockSources(external);
        EXPECT_TRUE(external);
        for (UInt32 n = 0; n < count + 1; n++)
        {
            int id = -1;
            char name[128];
            std::memset(name, 'X', sizeof name);
            name[127] = 0;
            fBox->GetNthClockSource(n, id, name, 127);
            if (n == count)
                EXPECT_EQ(id, -1) << "nothing written past the available entries";
            else
                out.emplace_back(id, name);
        }
        return out;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_FWProvider* fProvider = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    PanelKarvo* fBox = nullptr;
};

TEST_F(BoxClockTest, SharedIdsFollowTheAvailableEntryAndUnknownIdsFallBack)
{
    ASSERT_NE(MakeBox(), nullptr);
    WithClock([&] { fBox->MaybeChangeClockSource(); }); // optical off: TOSLink and ADAT Optical unavailable
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "Internal"}, {1, "S/PDIF"}, {2, "ADAT 9-pin"}, {4, "SMPTE"}, {0x01000000, ""}};
    EXPECT_EQ(Listed(), expected);

    struct Case
    {
        int id;
        UInt32 sourceID, code, addressSource;
        const char* panel;
    };
    const Case cases[] = {
        {1, 1, 2, 0, "S/PDIF"},             // the S/PDIF entry of the shared id
        {2, 2, 1, 1, "ADAT 9-pin"},         // address source of the ADAT sync port
        {3, 0, 0, 0, "Internal"},           // ADAT Optical unavailable: the default entry
        {77, 0, 0, 0, "Internal"},          // no such id
        {0x01234567, 0x01000000, 3, 0, ""}, // any engine id: the engine entry
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        IOReturn r = kIOReturnError;
        WithClock([&] { r = fBox->ChangeClockSource(c.id); });
        EXPECT_EQ(r, kIOReturnSuccess);
        EXPECT_EQ(fBox->GetClockSourceID(), c.sourceID);
        EXPECT_EQ(fBox->GetClockCode(), c.code);
        EXPECT_EQ(fBox->GetAddressSource(), c.addressSource);
        EXPECT_EQ(fBox->PanelName(), c.panel);
    }

    // TOSLink on the optical input: the shared id now selects the TOSLink entry, and the
    // selection survives the change of available entries.
    WithClock([&] { fBox->ChangeClockSource(1); });
    WithClock(
        [&]
        {
            fBox->SetOpticalMode(true, 2);
            fBox->MaybeChangeClockSource();
        });
    EXPECT_EQ(fBox->GetCurrentClockSourceID(), 1u);
    EXPECT_EQ(fBox->PanelName(), "TOSLink");
    // ADAT Optical selected, then the optical input switched off: the default entry.
    WithClock(
        [&]
        {
            fBox->SetOpticalMode(true, 1);
            fBox->MaybeChangeClockSource();
            fBox->ChangeClockSource(3);
        });
    ASSERT_EQ(fBox->GetClockCode(), 0x21u);
    WithClock(
        [&]
        {
            fBox->SetOpticalMode(true, 0);
            fBox->MaybeChangeClockSource();
        });
    EXPECT_EQ(fBox->GetCurrentClockSourceID(), 0u);
    EXPECT_EQ(fBox->GetClockCode(), 0u);
    EXPECT_EQ(fBox->PanelName(), "Internal");
}

TEST_F(BoxClockTest, DefaultIndexOutsideTheTableSelectsNothing)
{
    ASSERT_NE(MakeBox(), nullptr);
    fBox->fDefaultIndex = 9;
    WithClock([&] { fBox->ChangeClockSource(2); });
    ASSERT_EQ(fBox->GetClockCode(), 1u);
    WithClock([&] { EXPECT_EQ(fBox->ChangeClockSource(99), kIOReturnSuccess); });
    EXPECT_EQ(fBox->GetClockSourceID(), 0u);
    EXPECT_EQ(fBox->GetClockCode(), 0u);
    EXPECT_EQ(fBox->GetAddressSource(), 0u);
    EXPECT_EQ(fBox->PanelName(), "") << "an index outside the table has an empty name";
}

TEST_F(BoxClockTest, SixteenCharacterNamesStayTerminatedAndAreSentOnce)
{
    std::vector<FWClockSource> table(4);
    table[0] = {1, 0, 0, 0, {}};
    table[1] = {1, 1, 0, 2, {}};
    table[2] = {1, 2, 0, 1, {}};
    table[3] = {1, 5, 0, 4, {}};
    std::memcpy(table[0].fName, "Internal", 8);
    std::memcpy(table[1].fName, "0123456789ABCDEF", 16); // fills the field: no terminator
    std::memcpy(table[2].fName, "0123456789ABCDEF", 16); // the same text under another id
    std::memcpy(table[3].fName,
                "\x0b"
                "AppleHDAEngine",
                15);
    ASSERT_NE(MakeBox(table), nullptr);

    const std::vector<std::pair<int, std::string>> expected = {{0, "Internal"},
                                                               {1, "0123456789ABCDEF"},
                                                               {2, "0123456789ABCDEF"},
                                                               {5, "\x0b"
                                                                   "AppleHDAEngine"}};
    EXPECT_EQ(Listed(), expected);
    // A buffer shorter than the name gets strncpy's unterminated prefix and nothing more.
    char small[6] = {'X', 'X', 'X', 'X', 'X', 'X'};
    int id = -1;
    fBox->GetNthClockSource(1, id, small, 5);
    EXPECT_EQ(std::string(small, 6), "01234X");

    fBox->fSent.clear();
    WithClock([&] { fBox->ChangeClockSource(1); });
    ASSERT_EQ(fBox->fSent.size(), 1u);
    EXPECT_EQ(fBox->fSent[0], "0123456789ABCDEF");
    EXPECT_EQ(fBox->PanelName(), "0123456789ABCDEF");
    // The same 16 characters again: the panel already shows them.
    WithClock([&] { fBox->ChangeClockSource(2); });
    EXPECT_EQ(fBox->fSent.size(), 1u);
    EXPECT_EQ(fBox->PanelName(), "0123456789ABCDEF");

    // The built-in mark reaches the panel as "Built-In".
    WithClock([&] { fBox->ChangeClockSource(5); });
    ASSERT_EQ(fBox->fSent.size(), 2u);
    EXPECT_EQ(fBox->fSent[1], "Built-In");
    EXPECT_EQ(fBox->PanelName(), "Built-In");

    // A refused name is not remembered: the next selection sends it again.
    fBox->fRefuseNames = true;
    WithClock([&] { fBox->ChangeClockSource(0); });
    EXPECT_EQ(fBox->PanelName(), "Built-In");
    fBox->fRefuseNames = false;
    WithClock([&] { fBox->ChangeClockSource(0); });
    EXPECT_EQ(fBox->fSent.size(), 4u);
    EXPECT_EQ(fBox->PanelName(), "Internal");
}

TEST(ClockTableTest, CopiesWholeEntriesOnly)
{
    const FWClockSource entries[2] = {{1, 0, 0, 0, "Internal"}, {0, 7, 2, 5, "Word"}};
    FWClockSourceTable table;
    EXPECT_FALSE(table.Init(entries, sizeof entries - 4));
    EXPECT_EQ(table.fCount, 0u);
    ASSERT_TRUE(table.Init(entries, sizeof entries));
    ASSERT_EQ(table.fCount, 2u);
    EXPECT_NE(table.fEntries, entries) << "an owned copy";
    EXPECT_EQ(table.fEntries[1].fID, 7u);
    EXPECT_STREQ(table.fEntries[1].fName, "Word");
    table.Free();
    EXPECT_EQ(table.fCount, 0u);
    EXPECT_EQ(table.fEntries, nullptr);
}

// ---- the selector control on a running device

class ClockControlTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
        fIface = fBus->AddInterface(1, 0x0001F20000100001ull);
        MachineClock::Advance(10 * kMs);
        fDevice = new com_orvo_driver_FWA_Device;
        ASSERT_TRUE(fDevice->init(nullptr));
        bool started = false;
        WithClock(
            [&]
            {
                fDevice->attach(fIface->Unit());
                started = fDevice->start(fIface->Unit());
            });
        ASSERT_TRUE(started);
        Settle();
        fBox = fDevice->GetBox();
        ASSERT_NE(fBox, nullptr);
        fControl = fBox->GetClockControl();
        ASSERT_NE(fControl, nullptr);
    }
    void TearDown() override
    {
        fEngines.clear();
        if (fDevice)
        {
            WithClock(
                [&]
                {
                    if (fDevice->getProvider())
                    {
                        fDevice->stop(fIface->Unit());
                        fDevice->detach(fIface->Unit());
                    }
                });
            fDevice->release();
        }
        MachineClock::Advance(1000 * kMs);
        MachineClock::WaitUntilQuiet();
        fBus.reset();
        MachineClock::UseRealClock();
    }
    static void Settle() { simrig::Settle(); }
    SimForeignEngine* Add(SimForeignEngine::Options options)
    {
        auto engine = SimForeignEngine::Publish(options);
        EXPECT_NE(engine, nullptr);
        fEngines.push_back(std::move(engine));
        return fEngines.back().get();
    }
    // The published selections: (value, description).
    std::vector<std::pair<UInt32, std::string>> Selections() const
    {
        std::vector<std::pair<UInt32, std::string>> out;
        auto* list =
            OSDynamicCast(OSArray, fControl->getProperty(kIOAudioSelectorControlAvailableSelectionsKey));
        for (unsigned i = 0; list && i < list->getCount(); i++)
        {
            auto* d = OSDynamicCast(OSDictionary, list->getObject(i));
            auto* n =
                d ? OSDynamicCast(OSNumber, d->getObject(kIOAudioSelectorControlSelectionValueKey)) : nullptr;
            auto* s =
                d ? OSDynamicCast(OSString, d->getObject(kIOAudioSelectorControlSelectionDescriptionKey))
                  : nullptr;
            out.emplace_back(n ? n->unsigned32BitValue() : 0xFFFFFFFF, s ? s->getCStringNoCopy() : "<none>");
        }
        return out;
    }
    IOReturn Select(UInt32 value)
    {
        IOReturn r = kIOReturnError;
        WithClock([&] { r = fControl->setValue(SInt32(value)); });
        return r;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    com_orvo_driver_FWA_Box* fBox = nullptr;
    com_orvo_driver_FWA_ClkCtl* fControl = nullptr;
    std::vector<std::unique_ptr<SimForeignEngine>> fEngines;
};

TEST_F(ClockControlTest, ControlIsTheEnginesClockSelector)
{
    EXPECT_STREQ(fControl->getMetaClass()->getClassName(), "com_orvo_driver_FWA_ClkCtl");
    EXPECT_EQ(fControl->getType(), UInt32(kIOAudioControlTypeSelector));
    EXPECT_EQ(fControl->getSubType(), 0x636C636Bu);
    EXPECT_EQ(fControl->getUsage(), 0x696E7074u);
    EXPECT_EQ(fControl->getAudioEngine(), fDevice->GetEngine());
    OSArray* controls = fDevice->GetEngine()->copyDefaultAudioControls();
    ASSERT_NE(controls, nullptr);
    EXPECT_NE(controls->getNextIndexOfObject(fControl, 0), static_cast<unsigned>(-1));
    controls->release();
    // The hardware sources only, each once and in table order, without the engine entry; this
    // device's own engine is not offered.
    const std::vector<std::pair<UInt32, std::string>> expected = {
        {0, "Internal"}, {1, "S/PDIF"}, {2, "ADAT 9-pin"}, {4, "SMPTE"}};
    EXPECT_EQ(Selections(), expected);
    EXPECT_EQ(fControl->getIntValue(), 0);
    auto* audioOnly = OSDynamicCast(OSNumber, fDevice->GetEngine()->getProperty("AudioOnlyMode"));
    ASSERT_NE(audioOnly, nullptr);
    EXPECT_EQ(audioOnly->unsigned32BitValue(), 1u);
    // A value-change handler call for a control of another class is refused.
    IOAudioSelectorControl* other = IOAudioSelectorControl::create(0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(com_orvo_driver_FWA_ClkCtl::ChangeHandler(fControl, other, 0, 1), kIOReturnBadArgument);
    other->release();
}

TEST_F(ClockControlTest, OtherEnginesAreListedByNameWithTheirKeys)
{
    SimForeignEngine* zulu = Add({"AppleUSBAudioEngine:Maker:Zulu", true, "Zulu", 1, 0});
    SimForeignEngine* alpha = Add({"OtherDriver:alpha", true, "Alpha", 2, 2});
    SimForeignEngine* builtIn = Add({"AppleHDAEngineInput:1B,0,1,0:1", true, "Built-in Input", 1, 0});
    Add({"", false, "Anonymous", 1, 1});                      // no unique id
    Add({"OtherDriver:unnamed", true, "DeviceName 3", 1, 1}); // not named yet
    const std::vector<std::pair<UInt32, std::string>> expected = {
        {0, "Internal"},
        {1, "S/PDIF"},
        {2, "ADAT 9-pin"},
        {4, "SMPTE"},
        // By display name; the built-in mark byte sorts first.
        {GetEngineKey(builtIn->Engine()), "\x0b"
                                          "AppleHDAEngineInput:1B,0,1,0:1"},
        {GetEngineKey(alpha->Engine()), "Alpha"},
        {GetEngineKey(zulu->Engine()), "Zulu (input)"},
    };
    auto listed = Selections();
    EXPECT_EQ(listed, expected);

    // One goes away: the device's deferred update rebuilds the list without it.
    zulu->Terminate();
    Settle();
    listed = Selections();
    EXPECT_EQ(listed.size(), expected.size() - 1);
    for (const auto& entry : listed)
        EXPECT_NE(entry.second, "Zulu (input)");
}

TEST_F(ClockControlTest, EnginesPublishedBeforeTheControlAreFound)
{
    SimForeignEngine* early = Add({"OtherDriver:early", true, "Early", 1, 1});
    com_orvo_driver_FWA_ClkCtl* control = nullptr;
    WithClock(
        [&]
        {
            control = com_orvo_driver_FWA_ClkCtl::clockSourceControl(fDevice, fDevice->GetEngine(), fBox);
            ASSERT_NE(control, nullptr);
            control->UpdateSelectionList();
        });
    ASSERT_NE(control, nullptr);
    OSSet* others = control->CopyOtherEngines();
    ASSERT_NE(others, nullptr);
    EXPECT_TRUE(others->containsObject(early->Engine()));
    EXPECT_FALSE(others->containsObject(fDevice->GetEngine())) << "its own engine is not another engine";
    others->release();
    auto* list = OSDynamicCast(OSArray, control->getProperty(kIOAudioSelectorControlAvailableSelectionsKey));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 5u);
    control->release();
}

TEST_F(ClockControlTest, SwitchingThroughTheValueAndLosingTheMaster)
{
    SimForeignEngine* alpha = Add({"OtherDriver:alpha", true, "Alpha", 2, 2});
    const UInt32 key = GetEngineKey(alpha->Engine());

    // A hardware source through the control.
    EXPECT_EQ(Select(2), kIOReturnSuccess);
    EXPECT_EQ(fBox->GetClockSourceID(), 2u);
    EXPECT_EQ(fBox->GetClockCode(), 1u);
    EXPECT_EQ(fControl->getIntValue(), 2);
    EXPECT_EQ(fControl->GetMasterEngine(), nullptr);

    // Another engine: the table's engine entry, the engine recorded as master, the value kept.
    EXPECT_EQ(Select(key), kIOReturnSuccess);
    EXPECT_EQ(fBox->GetClockSourceID(), 0x01000000u);
    EXPECT_EQ(fBox->GetClockCode(), 3u);
    EXPECT_EQ(fControl->GetMasterEngine(), alpha->Engine());
    EXPECT_EQ(UInt32(fControl->getIntValue()), key);
    char panel[32];
    fBox->GetClockSourceName(panel, sizeof panel);
    EXPECT_STREQ(panel, "Alpha");

    // An engine key that no published engine has: back to source 0.
    EXPECT_EQ(Select(0x01ABCDEF), kIOReturnSuccess);
    EXPECT_EQ(fBox->GetClockSourceID(), 0u);
    EXPECT_EQ(fBox->GetClockCode(), 0u);
    EXPECT_EQ(fControl->getIntValue(), 0) << "the value shows the source in effect";
    EXPECT_EQ(fControl->GetMasterEngine(), nullptr);

    // Master chosen again, then it goes away: setting the same value again falls back.
    EXPECT_EQ(Select(key), kIOReturnSuccess);
    ASSERT_EQ(fControl->GetMasterEngine(), alpha->Engine());
    alpha->Terminate();
    Settle();
    EXPECT_FALSE(fControl->HasActiveMaster());
    WithClock([&] { EXPECT_EQ(fControl->flushValue(), kIOReturnSuccess); });
    EXPECT_EQ(fBox->GetClockSourceID(), 0u);
    EXPECT_EQ(fBox->GetClockCode(), 0u);
    EXPECT_EQ(fControl->getIntValue(), 0);
    EXPECT_EQ(fControl->GetMasterEngine(), nullptr);

    // The same hardware value again changes nothing.
    WithClock([&] { EXPECT_EQ(fControl->flushValue(), kIOReturnSuccess); });
    EXPECT_EQ(fBox->GetClockSourceID(), 0u);
}

TEST_F(ClockControlTest, BoxSideChangesMoveTheValueWithoutReselecting)
{
    // ADAT on the optical input offers ADAT Optical.
    WithClock(
        [&]
        {
            fBox->SetOpticalMode(true, 1);
            fBox->MaybeChangeClockSource();
        });
    const std::vector<std::pair<UInt32, std::string>> withAdat = {
        {0, "Internal"}, {1, "S/PDIF"}, {2, "ADAT 9-pin"}, {3, "ADAT Optical"}, {4, "SMPTE"}};
    EXPECT_EQ(Selections(), withAdat);
    EXPECT_EQ(Select(3), kIOReturnSuccess);
    ASSERT_EQ(fBox->GetClockCode(), 0x21u);
    // TOSLink on the optical input takes ADAT Optical away: the box falls back to the default
    // entry and the control follows.
    WithClock(
        [&]
        {
            fBox->SetOpticalMode(true, 2);
            fBox->MaybeChangeClockSource();
        });
    EXPECT_EQ(fBox->GetClockSourceID(), 0u);
    EXPECT_EQ(fControl->getIntValue(), 0);
    const std::vector<std::pair<UInt32, std::string>> withTOSLink = {
        {0, "Internal"}, {1, "TOSLink"}, {2, "ADAT 9-pin"}, {4, "SMPTE"}};
    EXPECT_EQ(Selections(), withTOSLink);
}

// ---- another device going while the control reads the other engines

// An audio engine of another driver whose unique-id read can be held: the control's reading of the
// other engines stops there, between its check that the engine is active and its read of the
// engine's device.
class HeldDevice : public IOAudioDevice
{
    OSDeclareDefaultStructors(HeldDevice)

public:
    bool initHardware(IOService* provider) override
    {
        if (!IOAudioDevice::initHardware(provider))
            return false;
        setDeviceName(fName);
        return true;
    }
    const char* fName = "";
};

class HeldEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(HeldEngine)

public:
    using IOAudioEngine::getProperty;
    OSObject* getProperty(const char* key) const override
    {
        if (fHold && std::strcmp(key, kIOAudioEngineGlobalUniqueIDKey) == 0 && fHold->exchange(false))
        {
            fHeld->store(const_cast<HeldEngine*>(this));
            testsupport::SpinUntil([&] { return fGo->load(); }, testsupport::kGuardMs,
                                   "the test to let the held read go on");
        }
        return IOAudioEngine::getProperty(key);
    }
    IOReturn performAudioEngineStart() override { return kIOReturnSuccess; }
    IOReturn performAudioEngineStop() override { return kIOReturnSuccess; }
    UInt32 getCurrentSampleFrame() override { return 0; }
    OSString* getGlobalUniqueID() override { return OSString::withCString(fUniqueID); }

    const char* fUniqueID = "";
    std::atomic<bool>* fHold = nullptr; // armed: the next unique-id read holds
    std::atomic<HeldEngine*>* fHeld = nullptr;
    std::atomic<bool>* fGo = nullptr;
};

OSDefineMetaClassAndStructors(HeldDevice, IOAudioDevice)
OSDefineMetaClassAndStructors(HeldEngine, IOAudioEngine)

// A device whose engine is among the control's others is terminated and freed while the control is
// part-way through reading the others: the device is only freed once the control has let go of it
// (its termination waits for the read), so the read never meets freed memory (the sanitizer build
// tells).
TEST_F(ClockControlTest, AnotherDeviceGoingDuringTheReadIsNotFreedUnderIt)
{
    std::atomic<bool> hold{false}, go{false};
    std::atomic<HeldEngine*> held{nullptr};
    struct Pair
    {
        HeldDevice* device;
        HeldEngine* engine;
    };
    std::vector<Pair> pairs;
    IOService* root = IOService::getResourceService();
    for (const char* name : {"Held A", "Held B"})
    {
        auto* device = new HeldDevice;
        device->fName = name;
        ASSERT_TRUE(device->init(nullptr));
        ASSERT_TRUE(device->attach(root));
        ASSERT_TRUE(device->start(root));
        auto* engine = new HeldEngine;
        engine->fUniqueID = name;
        engine->fHold = &hold;
        engine->fHeld = &held;
        engine->fGo = &go;
        ASSERT_TRUE(engine->init(nullptr));
        ASSERT_EQ(device->activateAudioEngine(engine), kIOReturnSuccess);
        pairs.push_back({device, engine});
    }
    Settle();

    // The control reads the others (ordering them by name) and is held at the first one.
    hold = true;
    std::thread reader([&] { WithClock([&] { fControl->UpdateSelectionList(); }); });
    testsupport::SpinUntil([&] { return held.load() != nullptr; }, testsupport::kGuardMs,
                           "the control to read another engine");
    HeldEngine* engine = held.load();
    Pair gone{};
    for (Pair& p : pairs)
        if (p.engine == engine)
            std::swap(gone, p);
    ASSERT_NE(gone.device, nullptr);
    const std::string goneName = gone.device->fName;

    // Its device is unplugged and freed meanwhile; the engine stays (the control holds it).
    std::atomic<bool> freed{false};
    std::thread unplug(
        [&]
        {
            gone.device->stop(root);
            gone.device->terminate();
            gone.device->release();
            freed = true;
        });
    // A while for the device to go if nothing stops it; then the read goes on.
    for (int i = 0; i < 50 && !freed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    go = true;
    testsupport::JoinWithin(reader, testsupport::kGuardMs, "the control's read of the others");
    testsupport::JoinWithin(unplug, testsupport::kGuardMs, "the unplug");
    EXPECT_TRUE(freed);
    Settle();
    for (const auto& entry : Selections())
        EXPECT_NE(entry.second, goneName) << "the gone engine is not listed";
    gone.engine->release();
    for (Pair& p : pairs)
        if (p.device)
        {
            p.device->stop(root);
            p.device->terminate();
            p.device->release();
            p.engine->release();
        }
    Settle();
}

} // namespace
