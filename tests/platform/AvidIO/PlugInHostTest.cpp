// The Open I/O plug-in as the host loads it: the shared object in its bundle, its six exports with
// the exact identifiers and names it registers, start-up with and without the singleton manager,
// the unload answer, and the instances it lists for a simulated card with the card's real driver in
// this process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AvidTestHost.h"
#include "PCIVideoCardPlug.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{
std::string Bundle()
{
    return testsupport::BuildPath(OPENIO_BUNDLE);
}

template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

const acfUID kComponentID = acf::MakeUID("4AB9D446-2200-42CD-9221-FBA7A726F11C");

TEST(OpenIOPlugInTest, RegistersThePlugInAndItsComponentWithTheirIdentifiersAndNames)
{
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    ASSERT_EQ(host.Start(), ACF_OK);
    const acfhost::PluginDefinition& p = *host.plugin;
    EXPECT_TRUE(p.initialized);
    EXPECT_EQ(acf::UIDToString(p.pluginID), "A1E9EBC5-13B9-4926-8637-D8EE677CFAB2");
    EXPECT_EQ(acf::UIDToString(p.vendorID), "EE577FD0-233D-4CE1-9245-E237941A3E15");
    EXPECT_EQ(p.name, L"Orvo Open I/O Plug-in");
    EXPECT_EQ(p.vendorName, L"Orvo");
    EXPECT_EQ(std::tuple(p.major, p.minor, p.first, p.second), std::tuple(2u, 0u, 1u, 1u));
    const acfhost::ComponentDefinition& c = *host.component;
    EXPECT_EQ(acf::UIDToString(c.componentID), "4AB9D446-2200-42CD-9221-FBA7A726F11C");
    EXPECT_EQ(acf::UIDToString(c.componentType), "1A3EF282-F3AB-414C-95DA-1BC2748110E9");
    EXPECT_EQ(acf::UIDToString(c.classID), "68B839DF-6AB9-44EC-A5D9-2A7D394D9DDD");
    EXPECT_EQ(c.name, L"Orvo HWDSK Component");
    EXPECT_EQ(std::tuple(c.major, c.minor), std::tuple(2u, 0u));
    ASSERT_EQ(host.host->singletons->registrations.size(), 1u);
    EXPECT_EQ(acf::UIDToString(host.host->singletons->registrations[0].classID),
              "68B839DF-6AB9-44EC-A5D9-2A7D394D9DDD");
    ASSERT_NE(host.Setup(), nullptr);
    void* face = nullptr;
    ASSERT_EQ(host.Setup()->QueryInterface(IID_IACFSingleton, &face), ACF_OK);
    static_cast<IACFUnknown*>(face)->Release();
}

TEST(OpenIOPlugInTest, ExportsCheckTheirArguments)
{
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    IACFComponentDefinition* untouched = reinterpret_cast<IACFComponentDefinition*>(0x1234);
    EXPECT_EQ(host.registerComponent(host.host, 1, &untouched), static_cast<ACFRESULT>(0x80000003));
    EXPECT_EQ(untouched, reinterpret_cast<IACFComponentDefinition*>(0x1234));
    EXPECT_EQ(host.registerComponent(nullptr, 0, &untouched), static_cast<ACFRESULT>(0x80000005));
    EXPECT_EQ(host.registerPlugin(host.host, nullptr), static_cast<ACFRESULT>(0x80000005));
    void* out = nullptr;
    EXPECT_EQ(host.getClassFactory(host.host, kComponentID, IID_IACFUnknown, &out),
              static_cast<ACFRESULT>(0x80040111));
    EXPECT_EQ(host.getClassFactory(nullptr, kComponentID, IID_IACFUnknown, &out),
              static_cast<ACFRESULT>(0x80000003));
    EXPECT_EQ(host.getClassFactory(host.host, kComponentID, IID_IACFUnknown, nullptr),
              static_cast<ACFRESULT>(0x80000003));
    EXPECT_EQ(host.canUnloadNow(nullptr), static_cast<ACFRESULT>(0x80000005));
    EXPECT_EQ(host.startup(nullptr), static_cast<ACFRESULT>(0x80000003));
    // A definition the host cannot make: its code comes back.
    host.host->factory->failures.push_back({ACFCompID_PluginDefinition, ACF_E_OUTOFMEMORY});
    IACFPluginDefinition* plugin = nullptr;
    EXPECT_EQ(host.registerPlugin(host.host, &plugin), ACF_E_OUTOFMEMORY);
    EXPECT_EQ(plugin, nullptr);
}

TEST(OpenIOPlugInTest, UnloadIsRefusedWhileTheComponentLives)
{
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.canUnloadNow(host.host), ACF_OK);
    ASSERT_EQ(host.Start(), ACF_OK);
    EXPECT_EQ(host.canUnloadNow(host.host), static_cast<ACFRESULT>(0x80000008));
    host.host->singletons->Clear();
    EXPECT_EQ(host.canUnloadNow(host.host), ACF_OK);
}

TEST(OpenIOPlugInTest, StartsWithoutASingletonManager)
{
    avidhost::AvidTestHost host(Bundle(), false);
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.Start(), ACF_OK);
    EXPECT_EQ(host.Setup(), nullptr);
    EXPECT_EQ(host.canUnloadNow(host.host), ACF_OK);
}

TEST(OpenIOPlugInTest, ListsTheSimulatedCardOfTheRealDriver)
{
    pcivideotest::PluggedCard card(1);
    ASSERT_TRUE(card.Started());
    avidhost::AvidTestHost host(Bundle());
    ASSERT_TRUE(host.Loaded());
    ASSERT_EQ(host.Start(), ACF_OK);
    std::vector<acfhost::HwInstance*> instances;
    ASSERT_TRUE(RunUntil([&] { return ACFSUCCEEDED(host.Enumerate(instances)) && instances.size() == 1; },
                         "the card's instance"));
    const acfhost::HwInstance& instance = *instances[0];
    EXPECT_EQ(instance.index, 0u);
    EXPECT_FALSE(instance.name.empty());
    EXPECT_FALSE(instance.shortName.empty());
    EXPECT_TRUE(instance.componentID == kComponentID);
    // The plug-in names its own bundle.
    EXPECT_EQ(std::filesystem::weakly_canonical(instance.path), std::filesystem::weakly_canonical(Bundle()));
    EXPECT_TRUE(host.log->entries.empty());

    // The host picks it and gets its control: the card acquired through the real driver, the
    // start delay of a PCI card for playback.
    void* face = nullptr;
    ASSERT_EQ(host.Setup()->QueryInterface(HWcommon::IID_IHw_InstanceEnumeration, &face), ACF_OK);
    auto* list = static_cast<HWcommon::IHw_InstanceEnumeration*>(face);
    ASSERT_EQ(list->SelectHwInstance(instance.name.c_str(), instance.index), ACF_OK);
    list->Release();
    HWSDK::IHw_Control* control = nullptr;
    ASSERT_EQ(host.Setup()->GetHwControl(&control), ACF_OK);
    ASSERT_TRUE(control);
    EXPECT_TRUE(host.log->entries.empty());
    ASSERT_EQ(control->ConfigureStream(0, 2), ACF_OK);
    uint32_t delay = 0;
    EXPECT_EQ(control->GetStartDelayInFrames(&delay), ACF_OK);
    EXPECT_EQ(delay, 6u);
    void* sharing = nullptr;
    ASSERT_EQ(control->QueryInterface(HWSDK::IID_IHw_Sharing, &sharing), ACF_OK);
    EXPECT_EQ(static_cast<HWSDK::IHw_Sharing*>(sharing)->ReleaseHardware(), ACF_OK);
    EXPECT_EQ(static_cast<HWSDK::IHw_Sharing*>(sharing)->AcquireHardware(), ACF_OK);
    static_cast<HWSDK::IHw_Sharing*>(sharing)->Release();
    control->Release();
    EXPECT_EQ(host.Setup()->Disconnect(), ACF_OK);

    // Shut-down drops the plug-in's reference on the log.
    const uint32_t held = host.log->Count();
    EXPECT_EQ(host.shutdown(host.host), ACF_OK);
    EXPECT_EQ(host.log->Count(), held - 1);
}
} // namespace
