// Device discovery on a sound system with given devices: which devices are taken, how they are
// typed and numbered, the bandwidth warning, and the failures that end an enumeration.
#include "FakeDiscovery.h"

#include "shell/CnslErrorReport.h"
#include "shell/DeviceNames.h"

#include <gtest/gtest.h>

namespace
{

// Runs HardwarePnPListener against a FakeDiscovery filled with made-up devices and checks the
// DeviceInfo records, the exceptions and the error boxes that come out. A test sets up fSound
// first, then constructs a listener on it and enumerates; entries changed between two enumerations
// change what the same listener finds next. The fixture diverts error boxes into fBoxes while a
// test runs, so boxes can be counted and compared as text. The name table test stands apart and
// needs no sound system.
std::string Utf8(UString const& s)
{
    return s.utf8_str();
}

// Unique ids of the USB and PCI kinds start with these; the third kind's prefix, kOwn, comes from
// FakeDiscovery.h.
const std::string kNapril = "com_orvo_driver_NaprilAudio_AudioEngine:";
const std::string kPCI = "com_orvo_driver_PCIAudio:";

class Discovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sink captures this, so TearDown has to take it out again before the fixture dies.
        // Each box becomes one string, "message|explanation|flags".
        SetErrorBoxSink([this](UString const& m, UString const& e, unsigned long f)
                        { fBoxes.push_back(Utf8(m) + "|" + Utf8(e) + "|" + std::to_string(f)); });
    }
    void TearDown() override { SetErrorBoxSink(nullptr); }
    std::vector<DeviceInfo> Enumerate(HardwarePnPListener& listener)
    {
        // Three default records go in, so an enumeration that only appended would return a list
        // three too long.
        std::vector<DeviceInfo> list(3); // emptied first
        listener.GetAvailableDevices(list);
        return list;
    }
    // A fixture member, so it outlives the listeners, which are locals of the test bodies and
    // unregister from it when they are destroyed.
    FakeDiscovery fSound;
    std::vector<std::string> fBoxes;
};

// Counts the notices it hears.
class CountingListener : public HardwarePnPListener
{
public:
    using HardwarePnPListener::HardwarePnPListener;
    // Counts before it throws, so a notice that ends in an exception is still counted.
    void QueueHwChangedTimer() override
    {
        ++fQueued;
        if (fThrow)
            throw CnslError(2, "Listener.cpp", 3);
    }
    int fQueued = 0;
    bool fThrow = false;
};

} // namespace

// Where one name begins another, the longer must win: "Orvo Karvomk3 Hybrid" is 16, not the 10 of
// "Orvo Karvomk3". Text after a name is tolerated ("Orvo Napril II - 2" is 21), but case counts,
// and a name cut short ("Orvo Karvo") gives 0, the value for no match.
TEST(DeviceNamesTable, NameMatchPrefersLongerNames)
{
    struct Case
    {
        const char* name;
        DevType type;
    } const cases[] = {
        {.name = "Orvo Karvomk3 Hybrid", .type = 16},
        {.name = "Orvo Karvomk3", .type = 10},
        {.name = "Orvo Molvan mk3", .type = 13},
        {.name = "Orvo Molvan", .type = 4},
        {.name = "Orvo Napril II - 2", .type = 21},
        {.name = "Orvo Napril", .type = 15},
        {.name = "Orvo Pexar mk3 Hybrid", .type = 14},
        {.name = "Orvo Pexar mk3", .type = 12},
        {.name = "Orvo Pexar", .type = 6},
        {.name = "Orvo Briskomk3 Hybrid", .type = 18},
        {.name = "Orvo Briskomk3", .type = 11},
        {.name = "Orvo BriskoHD", .type = 3},
        {.name = "PCI-Tarnel Zozovoz2", .type = 17},
        {.name = "Orvo Zozovoz2", .type = 2},
        {.name = "Orvo Dravo", .type = 7},
        {.name = "Orvo Zel3", .type = 8},
        {.name = "Orvo Zel4", .type = 9},
        {.name = "Orvo Glendo", .type = 5},
        {.name = "Orvo Fenno", .type = 19},
        {.name = "Orvo Sorvik", .type = 20},
        {.name = "Orvo Vizodi", .type = 22},
        {.name = "orvo karvomk3", .type = 0},
        {.name = "Orvo Karvo", .type = 0},
        {.name = "", .type = 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(DeviceNames::MatchDevType(UString(c.name, UString::kOneByteEncoding)), c.type) << c.name;

    // The way back is not a mirror of the match: "PCI-Tarnel Zozovoz2" gave 17 above, while 17
    // gives back the shorter "PCI-Tarnel".
    EXPECT_EQ(Utf8(DeviceNames::GetDeviceNameFromDevType(17)), "PCI-Tarnel");
    EXPECT_EQ(Utf8(DeviceNames::GetDeviceNameFromDevType(16)), "Orvo Karvomk3 Hybrid");
    EXPECT_EQ(Utf8(DeviceNames::GetDeviceNameFromDevType(2)), "Orvo Zozovoz2");
    EXPECT_EQ(Utf8(DeviceNames::GetDeviceNameFromDevType(22)), "Orvo Vizodi");
    // Zero, the unused 1, the first value past 22 and the largest unsigned value all have no name
    // and must give an empty string.
    for (DevType none : {0u, 1u, 23u, 0xFFFFFFFFu})
        EXPECT_TRUE(DeviceNames::GetDeviceNameFromDevType(none).empty()) << none;
}

TEST_F(Discovery, TakesTheThreeKindsByUniqueIdPrefixAndNumbersOnlyUsbAndPci)
{
    // Five of the eight survive. Ids 3 and 7 fail because no known prefix stands at the start of
    // their unique id, id 8 because its name matches no model. The USB entries have a 'Mapi'
    // answer of 0 and are still listed, so that kind does not depend on a driver address.
    fSound.fDevices = {
        {.id = 1, .uid = kOwn + "1", .name = "Orvo Karvomk3", .mapi = 0x1000},
        {.id = 2, .uid = kNapril + "a", .name = "Orvo Napril", .mapi = 0},
        {.id = 3, .uid = "x" + kOwn, .name = "Orvo Karvomk3"}, // the prefix later in the id
        {.id = 4, .uid = kOwn + "2", .name = "Orvo Karvomk3", .mapi = 0x2000},
        {.id = 5, .uid = kNapril + "b", .name = "Something", .mapi = 0},
        {.id = 6, .uid = kPCI + "1", .name = "PCI-Tarnel", .mapi = 0x3000},
        {.id = 7, .uid = "BuiltInSpeaker", .name = "Speaker"},
        {.id = 8, .uid = kOwn + "3", .name = "Orvo Unknown", .mapi = 0x4000}, // no model: dropped
    };
    HardwarePnPListener listener(fSound);
    std::vector<DeviceInfo> list = Enumerate(listener);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(Utf8(list[0].fDeviceName), "Orvo Karvomk3");
    EXPECT_EQ(list[0].fDevType, 10u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list[0].fFireWireDevice), 0x1000u);
    EXPECT_EQ(list[0].fDeviceID, 1u);
    // The number counts USB devices as a kind, not per name: "Orvo Napril" takes 1 and the
    // differently named "Something" takes 2.
    EXPECT_EQ(Utf8(list[1].fDeviceName), "Orvo Napril - 1");
    EXPECT_EQ(list[1].fDevType, 15u);
    EXPECT_EQ(list[1].fFireWireDevice, nullptr);
    EXPECT_EQ(Utf8(list[2].fDeviceName), "Orvo Karvomk3") << "own-driver interfaces are never numbered";
    EXPECT_EQ(Utf8(list[3].fDeviceName), "Something - 2");
    EXPECT_EQ(list[3].fDevType, 0u) << "a USB device whose name matches no model is listed";
    EXPECT_EQ(Utf8(list[4].fDeviceName), "PCI-Tarnel") << "a single PCI device keeps its plain name";
    EXPECT_EQ(list[4].fDevType, 17u);
    // The address answered for a PCI device lands in fQuenlinkCard, whereas that of an own-driver
    // interface lands in fFireWireDevice.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list[4].fQuenlinkCard), 0x3000u);
    // The 10s belong to ids 1 and 4, the 14 to id 6. Id 8 leaves no entry, so an interface without
    // a model is dropped before its driver is asked for an address.
    EXPECT_EQ(fSound.fMapiVersions, (std::vector<uint32_t>{10, 10, 14})) << "'Mapi' versions 10 and 14";
    EXPECT_TRUE(HardwarePnPListener::DoesListContainDevice(list[2], list));
    DeviceInfo absent;
    absent.fDeviceID = 99;
    EXPECT_FALSE(HardwarePnPListener::DoesListContainDevice(absent, list));
    EXPECT_TRUE(fBoxes.empty());

    fSound.fDevices.clear();
    EXPECT_TRUE(Enumerate(listener).empty()) << "no device: an empty list, no error";
}

TEST_F(Discovery, BandwidthWarningComesOncePerInterfaceAndDropsIt)
{
    // The addresses must differ, the first being the default 0x1000: the fake finds the entry for
    // a driver question by address and takes the first that fits, so a shared one would give a
    // device another's answers.
    fSound.fDevices = {{.id = 1, .uid = kOwn + "1", .name = "Orvo Karvomk3", .audioCapable = false},
                       {.id = 2, .uid = kOwn + "2", .name = "Orvo Zozovoz2", .mapi = 0x2000, .mixer = false},
                       {.id = 3, .uid = kOwn + "3", .name = "Orvo Pexar", .mapi = 0x3000}};
    HardwarePnPListener listener(fSound);
    // One listener serves all rounds, so the warning has to be remembered from one enumeration to
    // the next. Two interfaces drop out per round, six drops in all, against a single box.
    for (int round = 0; round < 3; ++round)
    {
        std::vector<DeviceInfo> list = Enumerate(listener);
        ASSERT_EQ(list.size(), 1u) << "not audio-capable and without mixer are left out";
        EXPECT_EQ(list[0].fDevType, 6u);
    }
    ASSERT_EQ(fBoxes.size(), 1u) << "once per interface, not at every enumeration";
    EXPECT_EQ(fBoxes[0], "Orvo Vardex FX|Not enough bandwidth on Bus.|0");
}

TEST_F(Discovery, FailuresEndTheEnumerationWithTheRecordsSoFar)
{
    // The middle device answers address 0. Enumeration stops there, so id 1 is already recorded
    // and id 3 is never reached.
    fSound.fDevices = {{.id = 1, .uid = kOwn + "1", .name = "Orvo Karvomk3"},
                       {.id = 2, .uid = kOwn + "2", .name = "Orvo Karvomk3", .mapi = 0},
                       {.id = 3, .uid = kOwn + "3", .name = "Orvo Karvomk3"}};
    HardwarePnPListener listener(fSound);
    std::vector<DeviceInfo> list;
    try
    {
        listener.GetAvailableDevices(list);
        ADD_FAILURE() << "a missing driver interface throws";
    }
    catch (CnslError const& e)
    {
        EXPECT_EQ(e.fCode, 4);
    }
    EXPECT_EQ(list.size(), 1u);

    // With an address in place the same device gets one step further, to the driver questions,
    // where the fake writes error 7 into the record.
    fSound.fDevices[1].mapi = 0x2000;
    fSound.fDevices[1].driverError = 7;
    try
    {
        listener.GetAvailableDevices(list);
        ADD_FAILURE() << "a driver error throws";
    }
    catch (CnslException const& e)
    {
        EXPECT_EQ(e.fException.fError, 7);
        // Still pending means that no box has been shown for this error yet; the discovery only
        // throws and leaves the showing to its caller.
        EXPECT_TRUE(e.fPending);
    }

    // Every unique id read now fails, beginning with the first device, so no record can be made
    // and the list passed in must come back empty.
    fSound.fFailUID = -41;
    EXPECT_THROW(listener.GetAvailableDevices(list), OrvoOSErr);
    EXPECT_TRUE(list.empty());
}

TEST_F(Discovery, NoticesReachTheListenerThroughTheErrorBoundary)
{
    {
        CountingListener listener(fSound);
        ASSERT_NE(fSound.fListener, nullptr);
        fSound.NotifyDeviceListChanged();
        EXPECT_EQ(HardwarePnPListener::HWPnPProc(0x1234, &listener), 0) << "other properties are ignored";
        EXPECT_EQ(HardwarePnPListener::HWPnPProc(kAudioHardwarePropertyDevices, nullptr), 0);
        listener.fThrow = true;
        EXPECT_EQ(HardwarePnPListener::HWPnPProc(kAudioHardwarePropertyDevices, &listener), 0);
        // Of the four notices only two count: the first, and the last, which throws. The wrong
        // property and the null listener never reach QueueHwChangedTimer.
        EXPECT_EQ(listener.fQueued, 2);
        ASSERT_EQ(fBoxes.size(), 1u);
        // A position of 0 from rfind means that the box starts with this text; the file and line
        // that follow are left unchecked. The thrown code 2 selects the wording.
        EXPECT_EQ(fBoxes[0].rfind("Orvo Audio|An error occoured during file operation.", 0), 0u);
    }
    EXPECT_EQ(fSound.fListener, nullptr) << "the listener is removed with the object";

    // The fake returns this from HardwareSetProperty, which the constructor calls, so the
    // constructor itself throws and no listener comes to exist.
    fSound.fFailRunLoop = -50;
    EXPECT_THROW(HardwarePnPListener listener(fSound), OrvoOSErr);
}
