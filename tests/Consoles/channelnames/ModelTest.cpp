// The device model against the test's own sound system: which devices are listed, how far channel
// lists go, names written, and the notifications passed on (one name, many names, the device list).
#include "Fixture.h"

#include "channelnames/DeviceModel.h"

using namespace fakehal;
using namespace tavisktest;

namespace
{
// One DoChannelNameChanged call as received, with the name turned into UTF-8 so that it compares
// with plain literals.
struct Heard
{
    std::string name;
    unsigned long device, channel;
    bool isInput;
};

// Stands where the application's window would: it inherits the real device model and only counts
// or stores the two notifications, so the tests see both the model's state and what it passes on.
class Recorder : public DeviceListener
{
public:
    void DoDeviceAddedOrRemoved() override { ++listChanges; }
    void DoChannelNameChanged(UString const& name, unsigned long deviceID, unsigned long channel,
                              bool isInput) override
    {
        heard.push_back({Utf8(name), deviceID, channel, isInput});
    }
    int listChanges = 0;
    std::vector<Heard> heard;
};

class Model : public WithFakeHal
{
};

// Each case changes one device's unique id or failure flags and expects a list of one or none. A
// unique id has to start with a known prefix, in the same case, and the name property has to exist
// and be settable.
TEST_F(Model, ListsOnlyTheMakersDevicesWhoseChannelNamesCanBeSet)
{
    struct Case
    {
        char const* name;
        std::string uid;
        bool writable = true, infoFails = false, uidFails = false;
        bool listed;
    };
    Case const cases[] = {
        {.name = "FireWire engine prefix", .uid = "com_orvo_driver_FWA_Engine:0001", .listed = true},
        {.name = "the prefix alone", .uid = "com_orvo_driver_FWA_Engine", .listed = true},
        {.name = "PCI prefix", .uid = "com_orvo_driver_PCIAudio7", .listed = true},
        {.name = "prefix not at the start", .uid = "x:com_orvo_driver_FWA_Engine:0001", .listed = false},
        {.name = "prefix cut short", .uid = "com_orvo_driver_PCIAudi", .listed = false},
        {.name = "other case", .uid = "COM_ORVO_DRIVER_FWA_ENGINE:1", .listed = false},
        {.name = "another maker", .uid = "AppleHDAEngineOutput:1", .listed = false},
        {.name = "names not settable",
         .uid = "com_orvo_driver_FWA_Engine:2",
         .writable = false,
         .listed = false},
        {.name = "no name property",
         .uid = "com_orvo_driver_FWA_Engine:3",
         .infoFails = true,
         .listed = false},
        {.name = "no unique id", .uid = "com_orvo_driver_FWA_Engine:4", .uidFails = true, .listed = false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With exactly one device present, a list size of 0 or 1 answers for this case alone; the
        // new Recorder below likewise starts without an earlier case's list.
        S().devices.clear();
        FakeDevice d = MakeDevice(40, "Orvo Karvo", 2, 2);
        d.uid = c.uid;
        d.namesWritable = c.writable;
        d.infoFails = c.infoFails;
        d.uidFails = c.uidFails;
        S().devices.push_back(d);
        Recorder r;
        r.RefreshDevices();
        EXPECT_EQ(r.GetDevices().size(), c.listed ? 1u : 0u);
    }
}

TEST_F(Model, ChannelListsEndAtTheFirstChannelThatCannotBeRead)
{
    // With no inputs the read of channel 1 already fails, which must give an empty list and not
    // keep the device from being listed.
    FakeDevice a = MakeDevice(11, "A", 0, 3); // no input at all
    FakeDevice b = MakeDevice(12, "B", 4, 1);
    b.inputs[2].customReadFails = true; // input 3's name fails: inputs end at 2
    b.inputs[0].customName = "Kick";
    S().devices = {a, b};
    Recorder r;
    r.RefreshDevices();
    ASSERT_EQ(r.GetDevices().size(), 2u);
    Device const& first = r.GetDevices()[0];
    EXPECT_EQ(first.GetDevID(), 11u);
    EXPECT_TRUE(first.GetInputs().empty());
    EXPECT_EQ(first.GetOutputs().size(), 3u);
    Device const& second = r.GetDevices()[1];
    EXPECT_EQ(Utf8(second.GetName()), "B");
    // Input 4 could still be read, so a size of 2 and not 3 shows that the scan stops at the
    // failure instead of skipping over it.
    ASSERT_EQ(second.GetInputs().size(), 2u);
    Channel const c = second.GetInputs()[0];
    EXPECT_EQ(c.GetNum(), 1u);
    EXPECT_TRUE(c.GetIsInput());
    EXPECT_EQ(Utf8(c.GetDefaultName()), "Analog 1");
    EXPECT_EQ(Utf8(c.GetCustomName()), "Kick");
    // No custom name was set for this channel, so the sound system answers with the default one
    // and the model holds that as the custom name.
    EXPECT_EQ(Utf8(second.GetInputs()[1].GetCustomName()), "Analog 2");
    EXPECT_FALSE(second.GetOutputs()[0].GetIsInput());
}

TEST_F(Model, ADeviceWhoseNameCannotBeReadEndsTheScanThere)
{
    FakeDevice gone = MakeDevice(2, "Gone", 1, 1);
    gone.nameFails = true;
    // The third device is sound in itself and stands after the failing one; its absence from the
    // list shows that the scan ends there and doesn't merely skip a device.
    S().devices = {MakeDevice(1, "First", 1, 1), gone, MakeDevice(3, "Third", 1, 1)};
    Recorder r;
    r.RefreshDevices();
    ASSERT_EQ(r.GetDevices().size(), 1u);
    EXPECT_EQ(Utf8(r.GetDevices()[0].GetName()), "First");

    // When the device list itself can't be read, the refresh must leave an empty list and not the
    // devices found before.
    S().deviceListFails = true;
    r.RefreshDevices();
    EXPECT_TRUE(r.GetDevices().empty());
}

TEST_F(Model, ListensOnceToEachDeviceAndTakesItsListenersBack)
{
    S().devices = {MakeDevice(5, "A", 1, 1)};
    {
        Recorder r;
        // Install has reset the count, so it is 1 if this process builds its first listener here
        // and 0 if an earlier test already did. Hence the check for at most one, and then for no
        // change.
        int const sets = S().runLoopSets;
        EXPECT_LE(sets, 1);
        Recorder second;
        EXPECT_EQ(S().runLoopSets, sets) << "the notification run loop is set once per process";
        ASSERT_NE(S().hardwareProc, nullptr);
        r.RefreshDevices();
        // The second refresh finds the same device again and must not add a second pair of
        // registrations, or each change would be reported twice.
        r.RefreshDevices();
        ASSERT_EQ(S().registrations.size(), 2u) << "'livn' and 'lchn', once each";
        for (Registration const& reg : S().registrations)
        {
            // These are the wildcard values for channel and section: one registration covers all
            // channels in both directions.
            EXPECT_EQ(reg.channel, 0xFFFFFFFFu);
            EXPECT_EQ(reg.section, 0xFF);
        }
        NotifyDeviceList();
        // The fake keeps a single hardware listener, so only one of the two recorders can hear
        // this. The sum leaves open which one.
        EXPECT_EQ(r.listChanges + second.listChanges, 1);
    }
    // Both recorders have been destroyed at the end of the block; a registration left behind would
    // carry a pointer to a dead object.
    EXPECT_TRUE(S().registrations.empty());
    EXPECT_EQ(S().hardwareProc, nullptr);
}

TEST_F(Model, NameNoticesReachTheWindowWithTheNameReadBack)
{
    FakeDevice d = MakeDevice(7, "A", 3, 2);
    d.inputs[1].customName = "Snare";
    S().devices = {d};
    Recorder r;
    r.RefreshDevices();

    // The notice carries only the channel and direction, no name, so "Snare" can only have come
    // from a read made in answer to it.
    Notify(7, 2, true, kAudioDevicePropertyChannelNameCFString);
    ASSERT_EQ(r.heard.size(), 1u);
    EXPECT_EQ(r.heard[0].name, "Snare");
    EXPECT_EQ(r.heard[0].channel, 2u);
    EXPECT_TRUE(r.heard[0].isInput);

    // A failed read still reaches the window, with an empty name; the alive notice is no name.
    Find(7)->outputs[1].customReadFails = true;
    Notify(7, 2, false, kAudioDevicePropertyChannelNameCFString);
    // The model is registered for this property too, so the notice does arrive; the count staying
    // at 2 shows that it isn't taken for a name change.
    Notify(7, 1, false, kAudioDevicePropertyDeviceIsAlive);
    ASSERT_EQ(r.heard.size(), 2u);
    EXPECT_EQ(r.heard[1].name, "");
    EXPECT_FALSE(r.heard[1].isInput);
    // A callback without a client has no listener to pass the notice to and must still return 0.
    EXPECT_EQ(
        DeviceListener::DeviceListenerProc(7, 1, true, kAudioDevicePropertyChannelNameCFString, nullptr), 0);
}

// Many names changed at once arrive as one notice for channel 0: every name of that direction is
// read again; when the number of channels changed too, the window is built again.
TEST_F(Model, AChannelZeroNoticeReloadsTheDevicesNames)
{
    S().devices = {MakeDevice(8, "A", 3, 2)};
    Recorder r;
    r.RefreshDevices();
    // Changes the fake directly, without DeviceSet and so without any notice; the model still
    // holds the old names until Notify is called.
    Find(8)->inputs[0].customName = "Vox";
    Find(8)->inputs[2].customName = "Bass";
    Find(8)->outputs[0].customName = "Mains";
    Notify(8, 0, true, kAudioDevicePropertyChannelNameCFString);
    // Three notices for three inputs: the unchanged "Analog 2" is reported as well, while the
    // changed output "Mains" isn't, because the notice was for inputs.
    ASSERT_EQ(r.heard.size(), 3u);
    EXPECT_EQ(r.heard[0].name, "Vox");
    EXPECT_EQ(r.heard[1].name, "Analog 2");
    EXPECT_EQ(r.heard[2].name, "Bass");
    EXPECT_EQ(r.heard[2].channel, 3u);
    EXPECT_EQ(Utf8(r.GetDevices()[0].GetInputs()[2].GetCustomName()), "Bass") << "the model follows";
    EXPECT_EQ(r.GetDevices()[0].GetOutputs().size(), 2u);
    EXPECT_EQ(r.listChanges, 0);

    // The fake now has three outputs while the model knows two. This mismatch must lead to one
    // list change and no single name notices, so heard stays at 3.
    Find(8)->outputs.push_back({"Output 3", ""});
    Notify(8, 0, false, kAudioDevicePropertyChannelNameCFString);
    EXPECT_EQ(r.heard.size(), 3u);
    EXPECT_EQ(r.listChanges, 1);

    // A notice for a device that is not listed changes nothing.
    S().devices.push_back(MakeDevice(9, "B", 1, 1));
    // Called directly because the model never registered for device 9, so Notify would find no
    // listener to call.
    EXPECT_EQ(DeviceListener::DeviceListenerProc(9, 0, true, kAudioDevicePropertyChannelNameCFString, &r), 0);
    EXPECT_EQ(r.heard.size(), 3u);
}

// Names are written and read by device id, without a refresh first, so neither call depends on the
// device being in the model's list.
TEST_F(Model, NamesAreWrittenForRealChannelsOnly)
{
    S().devices = {MakeDevice(3, "A", 2, 2)};
    Recorder r;
    r.SetChannelName(U("Kick"), 3, 0, true);
    EXPECT_TRUE(S().written.empty()) << "channel 0 is no channel";
    r.SetChannelName(U("Kick"), 3, 2, true);
    r.SetChannelName(UString(), 3, 1, false);
    ASSERT_EQ(S().written.size(), 2u);
    EXPECT_EQ(S().written[0].name, "Kick");
    EXPECT_EQ(S().written[0].channel, 2u);
    // The fake would record a null string as "(null)", so this also shows that a real, empty
    // string was handed over.
    EXPECT_EQ(S().written[1].name, "") << "an empty name clears the custom name";
    EXPECT_FALSE(S().written[1].isInput);
    // Channel 9 doesn't exist on this device. The failed read must return false and leave the
    // caller's string as it was, which the preset text makes visible.
    UString read = U("unchanged");
    EXPECT_FALSE(r.GetChannelCustomName(read, 3, 9, true));
    EXPECT_EQ(Utf8(read), "unchanged");
    // The fake stored the name written to input 2 above, so this read makes the full round trip
    // through the sound system calls.
    EXPECT_TRUE(r.GetChannelCustomName(read, 3, 2, true));
    EXPECT_EQ(Utf8(read), "Kick");
}
} // namespace
