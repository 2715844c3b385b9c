// What every later effects model shares with the others on the simulated interface: the factory
// reset re-reads the interface, and a burst of mixer-change reports costs at most one extra read
// per register.
#include <gtest/gtest.h>

#include <algorithm>

#include "InertTestProvider.h"
#include "Mk3TestKit.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvanmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxPexarmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxSorvik.h"

namespace
{
class Mk3Lifecycle : public mk3test::Mk3Fixture, public ::testing::WithParamInterface<UInt32>
{
public:
    void SetUp() override
    {
        // The device makes models by name: the driver's list of them keeps every class linked.
        size_t count = 0;
        ASSERT_NE(com_orvo_driver_FWA_Box::ModelClasses(count), nullptr);
        ASSERT_GT(count, 0u);
        mk3test::Mk3Fixture::SetUp();
    }
};

// Every class the factory table names is in the driver's list and can be made by its name.
TEST(ModelClasses, EveryListedModelIsLinkedAndKnownByName)
{
    size_t count = 0;
    const OSMetaClass* const* classes = com_orvo_driver_FWA_Box::ModelClasses(count);
    ASSERT_NE(classes, nullptr);
    size_t named = 0;
    for (UInt32 type = 0; type < 256; ++type)
        for (UInt32 transport : {kTransportFireWire, kTransportUSB})
        {
            const char* name = com_orvo_driver_FWA_Box::ModelClassName(type, transport);
            if (!name)
                continue;
            named++;
            const OSMetaClass* meta = OSMetaClass::getMetaClassWithName(name);
            ASSERT_NE(meta, nullptr) << name << " not in the driver";
            EXPECT_NE(std::find(classes, classes + count, meta), classes + count) << name;
        }
    EXPECT_GT(named, 0u);
}

TEST_P(Mk3Lifecycle, FactoryResetRereadsTheInterface)
{
    ASSERT_TRUE(Start(GetParam()));
    Set(96000, 0);
    Run([&] { fBox->SetPhonesAssign(5); });
    ASSERT_EQ(fBox->GetRateBits(), 0x300u);
    ASSERT_EQ(fBox->GetPhonesAssign(), 5u);
    ASSERT_TRUE(fSim->FactoryReset());
    simrig::Settle();
    EXPECT_EQ(fBox->GetRateBits(), 0x100u) << "the interface's power-on 48 kHz";
    EXPECT_EQ(fBox->GetPhonesAssign(), 0u);
    EXPECT_EQ(EngineNumber("PhonesAssign"), 0u);
    EXPECT_TRUE(fBox->HasInitialState());
    EXPECT_EQ(EngineLayout(false), mk3test::BoxLayout(fBox, false)) << "streams follow the 48 kHz layout";
    EXPECT_EQ(EngineLayout(true), mk3test::BoxLayout(fBox, true));
    // The next five mixer-state reads report a change.
    for (int i = 0; i < 6; i++)
    {
        VardexState state;
        UInt32 pending = 0;
        fBox->GetVardexState(&state, pending);
        EXPECT_EQ(pending != 0, i < 5) << "read " << i;
    }
}

TEST_P(Mk3Lifecycle, ABurstOfMixerChangeReportsCostsAtMostOneExtraReadPerRegister)
{
    ASSERT_TRUE(Start(GetParam()));
    simrig::Settle();
    fIface->ClearAccesses();
    // Five reports in one go, before any read can return.
    Run(
        [&]
        {
            for (int i = 0; i < 5; i++)
                fBox->WriteCallback(SimFxDSPModel::kStatusMixChanged | SimFxDSPModel::kStatusLock);
        });
    simrig::Settle();
    const com_orvo_driver_FWA_BoxFxScheme::Tables& t = fBox->ModelTables();
    for (UInt32 i = 0; i < t.readCount; i++)
    {
        size_t reads = 0;
        for (const SimFireWireInterface::Access& a : fIface->Accesses())
            reads += !a.write && a.address == t.reads[i];
        EXPECT_GE(reads, 1u) << std::hex << t.reads[i];
        EXPECT_LE(reads, 2u) << std::hex << t.reads[i];
    }
}

INSTANTIATE_TEST_SUITE_P(LaterEffectsModels, Mk3Lifecycle, ::testing::Values(23u, 55u, 25u, 48u, 27u, 57u),
                         [](const ::testing::TestParamInfo<UInt32>& info)
                         { return "BoxType" + std::to_string(info.param); });
} // namespace

namespace
{
TEST(Mk3Init, FailsWithoutItsReadCommands)
{
    // A provider that makes no commands: every model refuses to start and frees what it made.
    for (const char* name : {"com_orvo_driver_FWA_BoxBriskomk3", "com_orvo_driver_FWA_BoxBriskomk3Hybrid",
                             "com_orvo_driver_FWA_BoxPexarmk3FW", "com_orvo_driver_FWA_BoxPexarmk3Hybrid",
                             "com_orvo_driver_FWA_BoxMolvanmk3", "com_orvo_driver_FWA_BoxSorvik"})
    {
        SCOPED_TRACE(name);
        auto* provider = new InertTestProvider;
        ASSERT_TRUE(provider->init());
        auto* box = OSDynamicCast(com_orvo_driver_FWA_BoxFxScheme, OSMetaClass::allocClassWithName(name));
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->init(provider, nullptr));
        box->release();
        provider->release();
    }
}
} // namespace
