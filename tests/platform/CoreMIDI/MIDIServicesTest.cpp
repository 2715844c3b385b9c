/*
 * Exercises the MIDI services through their C interface, with devices and endpoints made up by the
 * tests in place of hardware. A message is wrapped in a one-packet list and goes to a destination
 * through Send or enters from a source through Receive; at the far end Record stores it in a
 * Received. Delivery may run on another thread, so a test waits on the atomic count before it
 * reads what was stored. Sources and destinations are counted process-wide, so a device or client
 * left behind by one test would upset the counts in the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "BoundedWait.h"
#include "CoreMIDI/CoreMIDI.h"

namespace
{

// The vectors grow in step, one entry per packet, so index i means the same packet in each of
// them. The tests index them without taking fLock, which relies on no further packet being due at
// that moment.
struct Received
{
    std::mutex fLock;
    std::vector<std::vector<Byte>> fPackets;
    std::vector<void*> fConnRefCons;
    std::vector<MIDITimeStamp> fTimes;
    std::atomic<int> fCount{0};
};

// refCon is the Received given when the port or endpoint was set up, while conn is the value given
// for the single connection. That lets one read proc serve every receiver in these tests.
void Record(const MIDIPacketList* list, void* refCon, void* conn)
{
    auto* r = static_cast<Received*>(refCon);
    std::lock_guard<std::mutex> hold(r->fLock);
    const MIDIPacket* p = &list->packet[0];
    // Packets vary in length, so the next one is found from the current packet's length and not by
    // indexing the array.
    for (UInt32 i = 0; i < list->numPackets; ++i, p = MIDIPacketNext(p))
    {
        r->fPackets.emplace_back(p->data, p->data + p->length);
        r->fConnRefCons.push_back(conn);
        // This is the time of arrival, not the packet's own stamp, so that a test can check that a
        // packet did not come early.
        r->fTimes.push_back(MIDIGetCurrentHostTime());
        // Raised last: a waiting test that sees the new count finds the entries of this packet
        // already in place.
        ++r->fCount;
    }
}

// One packet list of one message.
struct OnePacket
{
    // A time stamp of 0 means now. The message must fit in the 512 bytes of room together with the
    // list and packet headers.
    OnePacket(std::vector<Byte> bytes, MIDITimeStamp when = 0)
    {
        MIDIPacket* p = MIDIPacketListInit(&fList.list);
        MIDIPacketListAdd(&fList.list, sizeof fList, p, when, bytes.size(), bytes.data());
    }
    const MIDIPacketList* List() const { return &fList.list; }
    // The union gives the byte room the alignment of a packet list, and the list more space than
    // its declared single packet has.
    union
    {
        MIDIPacketList list;
        Byte room[512];
    } fList;
};

// The packet is a local that is gone when this returns, so a send stamped for later depends on
// MIDISend taking over the bytes during the call.
OSStatus Send(MIDIPortRef port, MIDIEndpointRef dest, std::vector<Byte> bytes, MIDITimeStamp when = 0)
{
    OnePacket packet(std::move(bytes), when);
    return MIDISend(port, dest, packet.List());
}

// Plays the driver's part: MIDIReceived hands the bytes to whoever is connected to the source, as
// if the device had produced them.
OSStatus Receive(MIDIEndpointRef source, std::vector<Byte> bytes)
{
    OnePacket packet(std::move(bytes));
    return MIDIReceived(source, packet.List());
}

// A surface as its driver declares it: one entity with a source and a destination.
class SimDevice
{
public:
    // The unique id is set before the device joins the setup, so it is listed under that id from
    // the start. Failures are reported with EXPECT because the ASSERT macros return from the
    // function, which a constructor does not allow.
    SimDevice(const char* name, const char* manufacturer, const char* model, MIDIUniqueID id,
              bool external = false)
    {
        CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        CFStringRef m = CFStringCreateWithCString(nullptr, manufacturer, kCFStringEncodingUTF8);
        CFStringRef mo = CFStringCreateWithCString(nullptr, model, kCFStringEncodingUTF8);
        EXPECT_EQ(external ? MIDIExternalDeviceCreate(n, m, mo, &fDevice)
                           : MIDIDeviceCreate(nullptr, n, m, mo, &fDevice),
                  noErr);
        CFRelease(n);
        CFRelease(m);
        CFRelease(mo);
        EXPECT_EQ(MIDIObjectSetIntegerProperty(fDevice, kMIDIPropertyUniqueID, id), noErr);
        // The two ones are the numbers of sources and destinations, which is why the accessors
        // below can ask for index 0.
        EXPECT_EQ(MIDIDeviceAddEntity(fDevice, CFSTR("Port 1"), true, 1, 1, &fEntity), noErr);
        EXPECT_EQ(external ? MIDISetupAddExternalDevice(fDevice) : MIDISetupAddDevice(fDevice), noErr);
    }
    ~SimDevice() { MIDIDeviceDispose(fDevice); }
    MIDIEndpointRef Source() const { return MIDIEntityGetSource(fEntity, 0); }
    MIDIEndpointRef Destination() const { return MIDIEntityGetDestination(fEntity, 0); }

    MIDIDeviceRef fDevice = 0;
    MIDIEntityRef fEntity = 0;
};

std::vector<MIDIEndpointRef> Sources()
{
    std::vector<MIDIEndpointRef> out;
    for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i)
        out.push_back(MIDIGetSource(i));
    return out;
}

// The getter hands over a reference to the string, so it is released here once its text is copied.
// A missing property becomes a marker text that a comparison shows plainly.
std::string StringProperty(MIDIObjectRef obj, CFStringRef key)
{
    CFStringRef s = nullptr;
    if (MIDIObjectGetStringProperty(obj, key, &s) != noErr)
        return "<none>";
    char buf[256];
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    CFRelease(s);
    return buf;
}

TEST(MIDISetupTest, DevicesInTheSetupShowTheirEndpointsAndResolveByUniqueID)
{
    SimDevice usb("MCU", "LOUD Technologies, Inc.", "MCU Pro USB", 5001);
    SimDevice wired("Box", "Mackie", "HUI", 5002, true);
    EXPECT_EQ(Sources(), std::vector<MIDIEndpointRef>{usb.Source()})
        << "an external device has no endpoints of its own";
    ASSERT_EQ(MIDIGetNumberOfDestinations(), 1u);
    EXPECT_EQ(MIDIGetDestination(0), usb.Destination());
    // An index past the end gives the null object, not an error.
    EXPECT_EQ(MIDIGetSource(5), 0u);

    struct Case
    {
        MIDIUniqueID id;
        MIDIObjectRef object;
        MIDIObjectType type;
    };
    // The test chose ids for the devices but not for their endpoints, so those are read back
    // before the lookup below.
    SInt32 sourceID = 0, destinationID = 0;
    ASSERT_EQ(MIDIObjectGetIntegerProperty(usb.Source(), kMIDIPropertyUniqueID, &sourceID), noErr);
    ASSERT_EQ(MIDIObjectGetIntegerProperty(wired.Destination(), kMIDIPropertyUniqueID, &destinationID),
              noErr);
    // One lookup must find objects of different kinds and report the kind as well: the endpoint of
    // an external device is an external destination, not a plain one.
    for (const Case& c : {Case{.id = 5001, .object = usb.fDevice, .type = kMIDIObjectType_Device},
                          Case{.id = 5002, .object = wired.fDevice, .type = kMIDIObjectType_ExternalDevice},
                          Case{.id = sourceID, .object = usb.Source(), .type = kMIDIObjectType_Source},
                          Case{.id = destinationID,
                          .object = wired.Destination(),
                          .type = kMIDIObjectType_ExternalDestination}})
    {
        MIDIObjectRef found = 0;
        MIDIObjectType type = -1;
        ASSERT_EQ(MIDIObjectFindByUniqueID(c.id, &found, &type), noErr) << c.id;
        EXPECT_EQ(found, c.object) << c.id;
        EXPECT_EQ(type, c.type) << c.id;
    }
    EXPECT_EQ(MIDIObjectFindByUniqueID(999999, nullptr, nullptr), kMIDIObjectNotFound);

    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    ASSERT_EQ(MIDIEndpointGetEntity(usb.Source(), &entity), noErr);
    ASSERT_EQ(MIDIEntityGetDevice(entity, &device), noErr);
    EXPECT_EQ(device, usb.fDevice);
    // An endpoint takes what it lacks from its entity and device, but keeps its own unique id.
    EXPECT_EQ(StringProperty(usb.Source(), kMIDIPropertyModel), "MCU Pro USB");
    // The nearest owner answers first: the entity's name is found before the device's name, which
    // is MCU.
    EXPECT_EQ(StringProperty(usb.Source(), kMIDIPropertyName), "Port 1");
    EXPECT_NE(sourceID, 5001);
    // 5002 belongs to the external device. Ids are shared by all kinds of objects, so an endpoint
    // cannot take a device's id either.
    EXPECT_EQ(MIDIObjectSetIntegerProperty(usb.Source(), kMIDIPropertyUniqueID, 5002), kMIDIIDNotUnique);

    // The external device is still in the setup here, yet the list is empty, since its source was
    // not listed in the first place.
    MIDISetupRemoveDevice(usb.fDevice);
    EXPECT_TRUE(Sources().empty());
}

// The inner scope ends the first device before the second is declared with the same id 7001, so
// the value 3 read later has outlived the object it was set on.
TEST(MIDISetupTest, PropertiesAProgramSetsAreKeptInAFileByUniqueID)
{
    const CFStringRef kGroup = CFSTR("com_orvo_test_group");
    {
        SimDevice box("Box", "Mackie", "HUI", 7001);
        SInt32 value = 0;
        EXPECT_EQ(MIDIObjectGetIntegerProperty(box.fDevice, kGroup, &value), kMIDIUnknownProperty);
        ASSERT_EQ(MIDIObjectSetIntegerProperty(box.fDevice, kGroup, 3), noErr);
        // Two 32-bit ids make a data value of 8 bytes. Asking for it as an integer must report the
        // wrong type, which differs from the unknown property reported for a value that was not
        // set.
        UInt32 ids[2] = {11, 7001};
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(ids), sizeof ids);
        ASSERT_EQ(MIDIObjectSetDataProperty(box.Source(), kMIDIPropertyConnectionUniqueID, data), noErr);
        CFRelease(data);
        EXPECT_EQ(MIDIObjectGetIntegerProperty(box.Source(), kMIDIPropertyConnectionUniqueID, &value),
                  kMIDIWrongPropertyType);
    }
    // Whoever runs the tests must set this variable. The assertion also keeps a null pointer from
    // reaching the std::string constructor below.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(config);
    EXPECT_TRUE(std::filesystem::exists(std::string(config) + "/orvo/MIDISetup.plist"));

    // The same surface declared again (the next program, or plugged again) finds its values.
    SimDevice again("Box", "Mackie", "HUI", 7001);
    SInt32 value = 0;
    ASSERT_EQ(MIDIObjectGetIntegerProperty(again.fDevice, kGroup, &value), noErr);
    EXPECT_EQ(value, 3);
    // Same manufacturer and model but another id: the stored value must not be found, because the
    // id is the key.
    SimDevice other("Other", "Mackie", "HUI", 7002);
    EXPECT_EQ(MIDIObjectGetIntegerProperty(other.fDevice, kGroup, &value), kMIDIUnknownProperty);
    // Removal must reach the stored copy too: were the value kept in the file, a second run with
    // the same configuration directory would fail at the first check of this test.
    ASSERT_EQ(MIDIObjectRemoveProperty(again.fDevice, kGroup), noErr);
    EXPECT_EQ(MIDIObjectGetIntegerProperty(again.fDevice, kGroup, &value), kMIDIUnknownProperty);
}

TEST(MIDIPortTest, InputArrivesOnItsOwnThreadAndSendsKeepTheirTimeStamps)
{
    SimDevice box("Box", "Mackie", "HUI", 8001);
    // Both are destroyed before box, because locals go in reverse order. The callbacks that point
    // at them therefore have to be cut off before the test ends.
    Received toHost, toDevice;
    // This read proc stands where the hardware would be: what is sent to the destination lands in
    // toDevice.
    ASSERT_EQ(MIDIEndpointSetDriverReadProc(box.Destination(), Record, &toDevice), noErr);
    MIDIClientRef client = 0;
    MIDIPortRef in = 0, out = 0;
    ASSERT_EQ(MIDIClientCreate(CFSTR("test"), nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIInputPortCreate(client, CFSTR("in"), Record, &toHost, &in), noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, CFSTR("out"), &out), noErr);
    // An input port cannot send, even to a valid destination.
    EXPECT_EQ(Send(in, box.Destination(), {0x90, 1, 2}), kMIDIInvalidPort);
    // The address serves as the connection's identity; the value is not read.
    int tag = 0;
    ASSERT_EQ(MIDIPortConnectSource(in, box.Source(), &tag), noErr);

    ASSERT_EQ(Receive(box.Source(), {0xB0, 0x10, 0x41}), noErr);
    testsupport::SpinUntil([&] { return toHost.fCount.load() == 1; }, testsupport::kGuardMs,
                           "the input packet");
    EXPECT_EQ(toHost.fPackets[0], (std::vector<Byte>{0xB0, 0x10, 0x41}));
    EXPECT_EQ(toHost.fConnRefCons[0], &tag);

    // A later time stamp sent first is delivered after an immediate one sent next.
    const MIDITimeStamp later = MIDIGetCurrentHostTime() + 20000000;
    ASSERT_EQ(Send(out, box.Destination(), {0x90, 0x40, 0x7F}, later), noErr);
    ASSERT_EQ(Send(out, box.Destination(), {0x80, 0x40, 0x00}), noErr);
    testsupport::SpinUntil([&] { return toDevice.fCount.load() == 2; }, testsupport::kGuardMs, "both sends");
    EXPECT_EQ(toDevice.fPackets[0][0], 0x80);
    EXPECT_EQ(toDevice.fPackets[1][0], 0x90);
    // Compares the recorded arrival with the stamp: the packet may be late but not early.
    EXPECT_GE(toDevice.fTimes[1], later);

    // Flushed output never arrives, but what was due already does; a disconnected source reaches
    // the port no more.
    ASSERT_EQ(Send(out, box.Destination(), {0x90, 1, 1}, later + 60000000000ull), noErr);
    // Sent before the flush and due at once, so the flush must spare it while it drops the one
    // stamped far ahead.
    ASSERT_EQ(Send(out, box.Destination(), {0xFE}), noErr);
    ASSERT_EQ(MIDIFlushOutput(box.Destination()), noErr);
    testsupport::SpinUntil([&] { return toDevice.fCount.load() == 3; }, testsupport::kGuardMs,
                           "the send that was due");
    ASSERT_EQ(MIDIPortDisconnectSource(in, box.Source()), noErr);
    EXPECT_EQ(MIDIPortDisconnectSource(in, box.Source()), kMIDINoConnection);
    ASSERT_EQ(Receive(box.Source(), {0xB0, 0x10, 0x42}), noErr);
    // That something did not arrive cannot be waited for. This last send gives a point at which
    // the counts can be checked.
    ASSERT_EQ(Send(out, box.Destination(), {0xF8}), noErr);
    testsupport::SpinUntil([&] { return toDevice.fCount.load() == 4; }, testsupport::kGuardMs,
                           "the marker send");
    EXPECT_EQ(toDevice.fPackets[2], std::vector<Byte>{0xFE});
    EXPECT_EQ(toDevice.fPackets[3], std::vector<Byte>{0xF8}) << "the flushed packet was dropped";
    EXPECT_EQ(toHost.fCount.load(), 1);

    EXPECT_EQ(MIDIClientDispose(client), noErr);
    EXPECT_EQ(MIDIPortDispose(in), kMIDIInvalidPort) << "the client's ports went with it";
    // Detaches toDevice from the endpoint, which outlives it.
    ASSERT_EQ(MIDIEndpointSetDriverReadProc(box.Destination(), nullptr, nullptr), noErr);
}

// The directions are named from outside the client: it feeds its virtual source with MIDIReceived,
// and its virtual destination calls its read proc when somebody sends to it.
TEST(MIDIPortTest, AClientsVirtualEndpointsCarryMIDIAndGoWithTheClient)
{
    Received atDestination, atPort;
    MIDIClientRef client = 0;
    MIDIEndpointRef source = 0, destination = 0;
    MIDIPortRef in = 0, out = 0;
    ASSERT_EQ(MIDIClientCreate(CFSTR("virtual"), nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDISourceCreate(client, CFSTR("Out of here"), &source), noErr);
    ASSERT_EQ(MIDIDestinationCreate(client, CFSTR("Into here"), Record, &atDestination, &destination), noErr);
    // The failing call gets the address of the source made above, and that source is connected
    // afterwards, so a failed create must leave the output value alone.
    EXPECT_EQ(MIDISourceCreate(12345, CFSTR("x"), &source), kMIDIInvalidClient);
    ASSERT_EQ(MIDIGetNumberOfSources(), 1u) << "virtual endpoints are listed";
    ASSERT_EQ(MIDIInputPortCreate(client, CFSTR("in"), Record, &atPort, &in), noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, CFSTR("out"), &out), noErr);
    ASSERT_EQ(MIDIPortConnectSource(in, source, nullptr), noErr);
    ASSERT_EQ(Send(out, destination, {0x90, 0x3C, 0x40}), noErr);
    ASSERT_EQ(Receive(source, {0xB0, 0x07, 0x64}), noErr);
    // The two packets take separate paths and may arrive in either order, so the wait covers both
    // counts.
    testsupport::SpinUntil([&] { return atDestination.fCount.load() == 1 && atPort.fCount.load() == 1; },
                           testsupport::kGuardMs, "the virtual endpoints' packets");
    EXPECT_EQ(atDestination.fPackets[0], (std::vector<Byte>{0x90, 0x3C, 0x40}));
    EXPECT_EQ(atPort.fPackets[0], (std::vector<Byte>{0xB0, 0x07, 0x64}));

    ASSERT_EQ(MIDIClientDispose(client), noErr);
    EXPECT_EQ(MIDIEndpointDispose(source), kMIDIUnknownEndpoint) << "the endpoints went with their client";
    EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
}

// The size limit covers headers and padding, not just message bytes: two messages are 40 bytes of
// the 64, yet the second is refused. A refused add returns null and leaves the packet count as it
// was.
TEST(MIDIPacketListTest, PacketsAreAddedUntilTheListIsFull)
{
    Byte room[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(room);
    MIDIPacket* p = MIDIPacketListInit(list);
    const Byte msg[20] = {0xF0};
    p = MIDIPacketListAdd(list, sizeof room, p, 1, sizeof msg, msg);
    ASSERT_TRUE(p);
    EXPECT_EQ(MIDIPacketListAdd(list, sizeof room, p, 2, sizeof msg, msg), nullptr) << "no room for a second";
    EXPECT_EQ(list->numPackets, 1u);
}

} // namespace
