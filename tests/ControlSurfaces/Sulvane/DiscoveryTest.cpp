/*
 * Sets up simulated MIDI devices, runs GetAvailableDevices over them and checks which become
 * control surfaces, with which type, endpoints and group values. The devices must exist before the
 * scan and stay alive while its results are compared, so they are locals of each test. A surface
 * is reached through connection ids on an interface's endpoints, which WiredInterface writes as
 * one integer or as a block of data, or directly, as with the MCU Pro. Results are compared by
 * index, so the order of the scan counts as well.
 */
#include <gtest/gtest.h>

#include "SurfaceRig.h"

using namespace sulvanetest;

namespace
{

// An ordinary MIDI interface whose port 1 is wired to the external device with id wiredTo.
class WiredInterface
{
public:
    // In the integer form only the first id is used, and wiredTo must not be empty because front()
    // is read.
    WiredInterface(SInt32 id, std::vector<SInt32> wiredTo, bool asData)
        : fInterface("Interface", "Acme", "MIDI 2x2", id)
    {
        // Both directions get the same connection, since a surface with only a source or only a
        // destination is dropped from the list.
        for (MIDIEndpointRef e : {fInterface.Source(), fInterface.Destination()})
        {
            if (asData)
            {
                // The ids are copied as they lie in memory, 4 bytes each, so {300, 302, 301} makes
                // 12 bytes.
                CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(wiredTo.data()),
                                              static_cast<CFIndex>(wiredTo.size() * sizeof(SInt32)));
                MIDIObjectSetDataProperty(e, kMIDIPropertyConnectionUniqueID, data);
                // CFDataCreate handed over a reference that this code owns and has to give back.
                CFRelease(data);
            }
            else
                MIDIObjectSetIntegerProperty(e, kMIDIPropertyConnectionUniqueID, wiredTo.front());
        }
    }
    SimSurface fInterface;
};

TEST(SurfaceDiscoveryTest, SurfacesArePairedAndClassifiedByManufacturerAndModel)
{
    // This model also begins with "Mackie Control", the model of device 105. Under a prefix
    // comparison the longer name must be tried first, or the extender would be typed as a main
    // unit.
    WiredSurface extender("XT", "Mackie", "Mackie Control Exp", 101, 1101);
    WiredSurface hui("HUI", "Mackie", "HUI", 102, 1102);
    SimSurface mcu("MCU", "LOUD Technologies, Inc.", "MCU Pro USB", 103, {"Port 1", "Port 2"});
    WiredSurface sac("SAC", "Radikal Technologies", "SAC-2K", 104, 1104);
    WiredSurface mackie("MC", "Mackie", "Mackie Control", 105, 1105);
    WiredSurface keyboard("Keys", "Acme", "Keyboard", 106, 1106);
    SimSurface direct("Direct", "Mackie", "HUI", 107); // not wired, not an MCU Pro: not a surface port

    MidiDeviceList found;
    GetAvailableDevices(found);
    struct Expect
    {
        SInt32 id;
        UInt32 type;
        MIDIEndpointRef source, destination;
    } const expected[] = {
        {.id = 101,
         .type = kSurfaceMackieExtender,
         .source = extender.Source(),
         .destination = extender.Destination()},
        {.id = 102, .type = kSurfaceHUI, .source = hui.Source(), .destination = hui.Destination()},
        // Only the MCU Pro's first port is the surface.
        {.id = 103,
         .type = kSurfaceMackieControl,
         .source = mcu.Source(0),
         .destination = mcu.Destination(0)},
        {.id = 104, .type = kSurfaceSAC2K, .source = sac.Source(), .destination = sac.Destination()},
        {.id = 105,
         .type = kSurfaceMackieControl,
         .source = mackie.Source(),
         .destination = mackie.Destination()},
    };
    // Seven devices exist and five are expected: the keyboard and the unwired HUI are left out.
    // The count is asserted because the loop below indexes expected by the size of found.
    ASSERT_EQ(found.size(), std::size(expected));
    for (size_t i = 0; i < found.size(); ++i)
    {
        EXPECT_EQ(found[i].uniqueID, expected[i].id) << i;
        EXPECT_EQ(found[i].surfaceType, expected[i].type) << expected[i].id;
        EXPECT_EQ(found[i].source, expected[i].source) << expected[i].id;
        EXPECT_EQ(found[i].destination, expected[i].destination) << expected[i].id;
    }
}

TEST(SurfaceDiscoveryTest, AFirstDiscoveryWritesTheDefaultGroupPropertiesAndLaterOnesReadThem)
{
    WiredSurface hui("HUI", "Mackie", "HUI", 201, 1201);
    WiredSurface mackie("MC", "Mackie", "Mackie Control", 202, 1202);
    // Only this surface has its group set beforehand; the HUI has none, so its position defaults
    // to its unique id, 201, and its group to 0.
    MIDIObjectSetIntegerProperty(mackie.Device(), kGroupIDProperty, 3);
    MIDIObjectSetIntegerProperty(mackie.Device(), kGroupPosProperty, -2);

    MidiDeviceList found;
    GetAvailableDevices(found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].groupPos, 201);
    EXPECT_EQ(found[0].groupID, 0);
    // Read from the device rather than the list, to show that the default was stored and not just
    // reported.
    EXPECT_EQ(hui.Property(kGroupPosProperty), 201) << "the default was written to the surface";
    EXPECT_EQ(hui.Property(kGroupIDProperty), 0);
    // A negative position comes through as stored; discovery does not bring it into a range.
    EXPECT_EQ(found[1].groupPos, -2);
    EXPECT_EQ(found[1].groupID, 3);
}

TEST(SurfaceDiscoveryTest, ASurfaceWiredToAnInterfaceIsFoundThroughItsConnection)
{
    SimSurface keys("Keys", "Acme", "Keyboard", 300, {"Port 1"}, true);
    SimSurface hui("HUI", "Mackie", "HUI", 301, {"Port 1"}, true);
    SimSurface sac("SAC", "Radikal Technologies", "SAC-2K", 302, {"Port 1"}, true);
    struct Case
    {
        const char* name;
        std::vector<SInt32> wiredTo;
        bool asData;
        SInt32 expected; // 0: nothing found
    } const cases[] = {
        {.name = "integer", .wiredTo = {301}, .asData = false, .expected = 301},
        {.name = "data, first supported wins", .wiredTo = {300, 302, 301}, .asData = true, .expected = 302},
        {.name = "data, none supported", .wiredTo = {300}, .asData = true, .expected = 0},
        {.name = "integer, not a surface", .wiredTo = {300}, .asData = false, .expected = 0},
    };
    for (Case const& c : cases)
    {
        // Made inside the loop, so the interface of one case is gone before the next one reuses id
        // 310.
        WiredInterface wired(310, c.wiredTo, c.asData);
        // For {300, 302, 301} the keyboard 300 is passed over, 302 is the first supported id and
        // is returned, and 301 after it is not considered.
        EXPECT_EQ(IsDeviceAttachedToEndpoint(wired.fInterface.Source()), c.expected) << c.name;
        MidiDeviceList found;
        GetAvailableDevices(found);
        ASSERT_EQ(found.size(), c.expected ? 1u : 0u) << c.name;
        if (!c.expected)
            continue;
        EXPECT_EQ(found[0].uniqueID, c.expected) << c.name;
        // The listed endpoint is the interface's own, because the messages travel through it; only
        // the id and the type come from the surface behind it.
        EXPECT_EQ(found[0].source, wired.fInterface.Source()) << c.name;
        // Filled beforehand so that a call that writes nothing fails the comparison.
        char name[800] = "unchanged";
        GetMidiEndpointName(found[0], name, sizeof name);
        EXPECT_EQ(std::string(name),
                  std::string(c.expected == 301 ? "HUI" : "SAC") + " on Interface output Port 1")
            << c.name;
    }
    // Endpoint 0 stands for no endpoint and gives 0, the same answer as one with no surface
    // attached.
    EXPECT_EQ(IsDeviceAttachedToEndpoint(0), 0);
}

TEST(SurfaceDiscoveryTest, OneDirectionOnlyIsDroppedAndTheLaterOfTwoSourcesIsKept)
{
    SimSurface hui("HUI", "Mackie", "HUI", 401, {"Port 1"}, true);
    // Only the interface's input is wired to the surface.
    SimSurface half("Half", "Acme", "MIDI 1x1", 402);
    // The destination is left without a connection, so surface 401 has an input but no output and
    // cannot be paired.
    MIDIObjectSetIntegerProperty(half.Source(), kMIDIPropertyConnectionUniqueID, 401);
    MidiDeviceList found;
    GetAvailableDevices(found);
    EXPECT_TRUE(found.empty());

    // Two sources of one surface and one destination: the later source in scan order stays.
    SimSurface other("Other", "Acme", "MIDI 1x1", 403);
    // The half-wired interface still exists, so 401 now has two sources but a single destination.
    // The source of the later interface is kept, which also pairs both directions on one
    // interface.
    MIDIObjectSetIntegerProperty(other.Source(), kMIDIPropertyConnectionUniqueID, 401);
    MIDIObjectSetIntegerProperty(other.Destination(), kMIDIPropertyConnectionUniqueID, 401);
    GetAvailableDevices(found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].source, other.Source());
    EXPECT_EQ(found[0].destination, other.Destination());
    char name[800];
    GetMidiEndpointName(found[0], name, sizeof name);
    EXPECT_STREQ(name, "HUI on Other output Port 1");
}

TEST(SurfaceDiscoveryTest, CompareCFStrsIsAnAnchoredCaseSensitivePrefixTest)
{
    // The first two rows swap text and prefix to show that the order of the arguments matters. In
    // "The Mackie" the word is present but not at the start, so it does not count.
    struct Case
    {
        CFStringRef text, prefix;
        bool expected;
    } const cases[] = {
        {CFSTR("Mackie Control Exp"), CFSTR("Mackie Control"), true},
        {CFSTR("Mackie Control"), CFSTR("Mackie Control Exp"), false},
        {CFSTR("The Mackie"), CFSTR("Mackie"), false},
        {CFSTR("mackie"), CFSTR("Mackie"), false},
        {CFSTR("HUI"), CFSTR("HUI"), true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(CompareCFStrs(c.text, c.prefix), c.expected);
    // A missing text matches nothing, so a device without the property can be compared without a
    // check beforehand.
    EXPECT_FALSE(CompareCFStrs(nullptr, CFSTR("x")));
}

} // namespace
