/*
 * Drives the control surface plug-in through its factory and host-facing calls and checks
 * reference counting, information requests, surface discovery, regrouping and the memory of each
 * group's view. The fixture swaps the system clock for a counter that tests set by hand, so a
 * rescan happens on a chosen tick. A typical test wires up surfaces, creates the plug-in, adds a
 * host, then changes the wiring or the hosts and calls DoWorkForHost. What the groups then hold,
 * and what the recording host and surfaces counted, is the evidence.
 */
#include <gtest/gtest.h>

#include "SurfaceRig.h"
#include "Sulvane/PlugIn.h"
#include "Sulvane/SystemTicks.h"

using namespace sulvanetest;
using namespace VardexPlugInApi;

namespace
{

// Starts at 1 because a scan needs the tick to be greater than the due tick, which is 0 at first;
// at tick 0 the first DoWorkForHost would not scan.
uint32_t gPlugInTicks = 1;
uint32_t TestTicks()
{
    return gPlugInTicks;
}

class PlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gPlugInTicks = 1;
        SetSystemTickSource(TestTicks);
    }
    void TearDown() override
    {
        // Release returns the references left, so this gives up however many a test took: after
        // two factory calls it returns 1, then 0. A test that never called Create skips the loop.
        while (fPlugIn && fPlugIn->Release() > 0)
        {
        }
        // Comes after the releases, so whatever the plug-in does while going away still reads the
        // test ticks.
        SetSystemTickSource(nullptr);
    }
    PlugIn* Create()
    {
        // The factory returns a void pointer to the interface, so it is cast to that type first
        // and only then down to PlugIn. Each call takes one more reference.
        fPlugIn = static_cast<PlugIn*>(static_cast<IControlSurfacePlugInInterface*>(
            CreateControlSurfacePlugIn(nullptr, kControlSurfacePlugInTypeID)));
        return fPlugIn;
    }
    std::vector<SInt32> GroupIDs() const
    {
        std::vector<SInt32> ids;
        for (auto const& g : fPlugIn->GetGroups())
            ids.push_back(g->GetGroupID());
        return ids;
    }

    PlugIn* fPlugIn = nullptr;
    // A fixture member, so it outlives TearDown and is still there while the plug-in is released.
    RecordingSurfaces fClasses;
};

TEST_F(PlugInTest, TheFactoryMakesOneSharedInstanceOfTheSurfaceTypeOnly)
{
    // Must run before Create: once the shared instance exists, PeekInstance could no longer show
    // that a wrong type creates nothing.
    EXPECT_EQ(CreateControlSurfacePlugIn(nullptr, kControlSurfacePlugInFactoryID), nullptr);
    EXPECT_EQ(PlugIn::PeekInstance(), nullptr) << "another type creates nothing";
    PlugIn* first = Create();
    ASSERT_TRUE(first);
    void* again = CreateControlSurfacePlugIn(nullptr, kControlSurfacePlugInTypeID);
    EXPECT_EQ(again, static_cast<IControlSurfacePlugInInterface*>(first));
    EXPECT_EQ(first->AddRef(), 3u) << "two factory calls hold two references";
    first->Release();
    EXPECT_EQ(first->GetVardexPlugInApiVersion(), 1u);

    struct Case
    {
        const char* name;
        CFUUIDRef iid;
        HRESULT expected;
    } const cases[] = {
        {"IUnknown", IUnknownUUID, S_OK},
        {"interface", kControlSurfacePlugInInterfaceID, S_OK},
        {"type", kControlSurfacePlugInTypeID, E_NOINTERFACE},
    };
    for (Case const& c : cases)
    {
        // Its own address serves as a marker that is neither null nor the interface, so a refused
        // query that wrote null would be noticed too.
        void* out = &out;
        EXPECT_EQ(first->QueryInterface(CFUUIDGetUUIDBytes(c.iid), &out), c.expected) << c.name;
        if (c.expected == S_OK)
        {
            EXPECT_EQ(out, static_cast<IControlSurfacePlugInInterface*>(first)) << c.name;
            // Gives back the reference that a successful QueryInterface adds.
            first->Release();
        }
        else
            EXPECT_EQ(out, &out) << c.name << ": the out argument is left alone";
    }
}

TEST_F(PlugInTest, InformationIsAnsweredOnlyToARequestFromAHost)
{
    Create();
    RecordingHost host(2, 8);
    auto name = ZeroedRequest<VardexHostPropertyRequest>();
    name.host = &host;
    name.kind = kVardexPlugInInfo;
    name.property = kPlugInInfoName;
    ASSERT_TRUE(fPlugIn->GetVardexProperty(&name));
    EXPECT_STREQ(name.text, "Vardex Control Surfaces");
    // The copy keeps the valid host and kind, so the property is the only difference; the later
    // copy varies the kind in the same way.
    auto configurable = name;
    configurable.property = kPlugInInfoConfigurable;
    ASSERT_TRUE(fPlugIn->GetVardexProperty(&configurable));
    EXPECT_EQ(configurable.value, 1u);

    auto noHost = ZeroedRequest<VardexHostPropertyRequest>();
    noHost.kind = kVardexPlugInInfo;
    noHost.property = kPlugInInfoName;
    EXPECT_FALSE(fPlugIn->GetVardexProperty(&noHost));
    EXPECT_EQ(RequestTextLength(noHost.text), 0u);
    auto other = name;
    other.kind = kVardexBusProperty;
    EXPECT_FALSE(fPlugIn->GetVardexProperty(&other));
    EXPECT_FALSE(fPlugIn->GetVardexProperty(nullptr));
}

TEST_F(PlugInTest, SurfacesAreGroupedByGroupIDAndRescannedEveryFiveSeconds)
{
    WiredSurface a("A", "Mackie", "Mackie Control", 11, 111), b("B", "Mackie", "HUI", 12, 112);
    MIDIObjectSetIntegerProperty(b.Device(), kGroupIDProperty, 4);
    Create();
    RecordingHost host(3, 16);
    fPlugIn->AddHost(&host);
    EXPECT_EQ(GroupIDs(), (std::vector<SInt32>{0, 4}));
    EXPECT_EQ(host.Count(kVardexBusProperty, kBusCount), 2u) << "each group numbers the host's buses";

    // A third surface joins group 0; the next scan is due only after 300 ticks.
    WiredSurface c("C", "Mackie", "Mackie Control Exp", 13, 113);
    fPlugIn->DoWorkForHost(&host); // tick 1 > 0: scans now, due again after tick 301
    ASSERT_EQ(fPlugIn->GetGroups().size(), 2u);
    EXPECT_EQ(fPlugIn->GetGroups()[0]->GetSurfaces().size(), 2u);
    WiredSurface d("D", "Mackie", "HUI", 14, 114);
    MIDIObjectSetIntegerProperty(d.Device(), kGroupIDProperty, 9);
    // The boundary itself: 301 is not greater than 301, so D stays unseen until tick 302.
    gPlugInTicks = 301;
    fPlugIn->DoWorkForHost(&host);
    EXPECT_EQ(GroupIDs(), (std::vector<SInt32>{0, 4})) << "not yet due";
    gPlugInTicks = 302;
    fPlugIn->DoWorkForHost(&host);
    EXPECT_EQ(GroupIDs(), (std::vector<SInt32>{0, 4, 9}));

    // Unchanged surfaces rebuild nothing.
    const GroupMaster* kept = fPlugIn->GetGroups()[0].get();
    // The scan at 302 made the next one due after 602, so a scan does run here and the group must
    // survive it.
    gPlugInTicks = 700;
    fPlugIn->DoWorkForHost(&host);
    EXPECT_EQ(fPlugIn->GetGroups()[0].get(), kept);
}

TEST_F(PlugInTest, ASurfaceBackOnOtherEndpointsRebuildsItsGroupWhereItWas)
{
    auto surface = std::make_unique<WiredSurface>("A", "Mackie", "Mackie Control", 21, 121);
    Create();
    RecordingHost host(4, 40);
    fPlugIn->AddHost(&host);
    ASSERT_EQ(fPlugIn->GetGroups().size(), 1u);
    fPlugIn->GetGroups()[0]->ShiftFaders(false, 8);
    fPlugIn->GetGroups()[0]->SetCurrentBusNum(2);
    const MIDIEndpointRef oldSource = fPlugIn->GetSurfaces()[0].source;

    // Plugged into another port: the same id, new endpoints.
    surface.reset();
    // The old surface is destroyed in a separate step first; assigning directly would build the
    // new one while the old still existed, leaving two devices with id 21 for a moment.
    surface = std::make_unique<WiredSurface>("A", "Mackie", "Mackie Control", 21, 122);
    // AddHost leaves the due tick at 0, so the first DoWorkForHost scans at once without waiting
    // 300 ticks.
    gPlugInTicks = 2;
    fPlugIn->DoWorkForHost(&host);
    ASSERT_EQ(fPlugIn->GetSurfaces().size(), 1u);
    EXPECT_NE(fPlugIn->GetSurfaces()[0].source, oldSource) << "the group talks to the new endpoints";
    EXPECT_EQ(fPlugIn->GetSurfaces()[0].source, surface->Source());
    ASSERT_EQ(fPlugIn->GetGroups().size(), 1u);
    EXPECT_EQ(fPlugIn->GetGroups()[0]->GetFirstChannel(), 8u);
    EXPECT_EQ(fPlugIn->GetGroups()[0]->GetCurrentBusNum(), 2u);
}

TEST_F(PlugInTest, HostsComeAndGoWithoutLosingTheGroupsView)
{
    WiredSurface a("A", "Mackie", "Mackie Control", 31, 131);
    Create();
    RecordingHost host(4, 40), never(2, 8);
    fPlugIn->AddHost(&host);
    fPlugIn->AddHost(&host);
    EXPECT_EQ(fPlugIn->GetHosts().size(), 1u);
    EXPECT_EQ(host.Count(kVardexBusProperty, kBusCount), 1u)
        << "a second AddHost of one host changes nothing";
    fPlugIn->GetGroups()[0]->ShiftFaders(false, 8);
    fPlugIn->GetGroups()[0]->SetCurrentBusNum(3);

    // Removing a host that was never added must not count as the last host leaving.
    fPlugIn->RemoveHost(&never);
    EXPECT_EQ(fPlugIn->GetGroups().size(), 1u);
    fPlugIn->RemoveHost(&host);
    EXPECT_TRUE(fPlugIn->GetGroups().empty());
    EXPECT_EQ(fClasses.Count("31 blank"), 1u) << "the last host gone blanks the surfaces";
    fPlugIn->DoWorkForHost(&host);
    EXPECT_TRUE(fPlugIn->GetGroups().empty()) << "no host, no work";

    fPlugIn->AddHost(&host);
    ASSERT_EQ(fPlugIn->GetGroups().size(), 1u);
    // The group was destroyed with the last host, so channel 8 and bus 3 can only come from the
    // state the plug-in keeps apart from its groups.
    EXPECT_EQ(fPlugIn->GetGroups()[0]->GetFirstChannel(), 8u);
    EXPECT_EQ(fPlugIn->GetGroups()[0]->GetCurrentBusNum(), 3u);
    // Still one entry: the rebuilt group took up its old state instead of adding a second.
    EXPECT_EQ(fPlugIn->GetGroupStates().size(), 1u);
}

TEST_F(PlugInTest, TheSetupApplicationIsLookedForInTheBundleTheCodeCameFrom)
{
    Create();
    // This test program is no bundle: the plug-in knows no setup application and launches nothing.
    EXPECT_EQ(PlugIn::SetupApplicationPath(), "");
    RecordingHost host(2, 8);
    auto configure = ZeroedRequest<VardexHostPropertyRequest>();
    configure.host = &host;
    configure.kind = kVardexCommand;
    configure.property = kCommandConfigure;
    testing::internal::CaptureStdout();
    fPlugIn->SetVardexProperty(&configure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
