// The device list: which devices it takes and how, its order, the debounced re-enumeration, the
// listeners and driver callbacks, removal and teardown, and the device strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeSoundSystem.h"

namespace
{
using namespace fake;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class DeviceListing : public ListFixture
{
};

// Walks the list by index until a null device ends it, so the names come back in the list's own
// order. Each step asks for a device string and may therefore read the name from the sound system,
// which matters where reads are counted.
std::vector<std::string> Names()
{
    std::vector<std::string> out;
    for (long i = 0; FWAudioDevice* d = FWAudio_GetNthDevice(i); ++i)
    {
        char name[128] = {};
        FWAudio_GetDeviceString(d, 0, name, sizeof name);
        out.push_back(name);
    }
    return out;
}

// Device 13 bears the maker's name and has the expected text inside its unique ID, but behind a
// prefix, so it must be refused: neither the name nor a match in the middle is enough.
TEST_F(DeviceListing, TakesTheMakersDevicesByAnAnchoredUniqueIDAndSortsThemByDisplayName)
{
    AddDevice(11, "Orvo Pexar mk3");
    fSystem.Add(12, "Built-in Output", "BuiltInOutputDevice");
    fSystem.Add(13, "Orvo Lookalike", "other:com_orvo_driver_FWA_Engine:1");
    AddDevice(14, "Orvo Briskomk3 Hybrid");
    AddDevice(15, "Orvo Dravo");
    Start();
    // The order follows the names without the maker's word, not the IDs: the devices come as 14,
    // 15, 11.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Briskomk3 Hybrid", "Dravo", "Pexar mk3"}));
    EXPECT_TRUE(FWAudio_HasConfigChanged());
    EXPECT_FALSE(FWAudio_HasConfigChanged()) << "read and cleared";
    ASSERT_NE(Listed(14), nullptr);
    // The name also contains the texts for codes 12 and 1; the longest one has to win.
    EXPECT_EQ(Listed(14)->modelCode, 13);
    EXPECT_EQ(Listed(14)->driver, fSystem.Find(14)->driver.get());
    EXPECT_EQ(fSystem.Find(14)->driver->client, gDeviceList) << "the list is the driver object's client";
    EXPECT_EQ(fSystem.Find(12)->driver->Count("SetClient"), 0);
    // Seven listeners per taken device, in order, for every channel and both directions.
    std::vector<std::string> codes;
    for (const DeviceListener& l : fSystem.deviceListeners)
        if (l.device == 11)
        {
            // A property code packs four characters into one integer, the first in the highest
            // byte. Shifting them out and adding a zero gives a string that can be compared.
            const char c[5] = {char(l.id >> 24), char(l.id >> 16), char(l.id >> 8), char(l.id), 0};
            codes.push_back(c);
            EXPECT_EQ(l.channel, kAudioPropertyWildcardChannel);
            EXPECT_EQ(l.isInput, 255);
        }
    EXPECT_EQ(codes, (std::vector<std::string>{"livn", "nsrt", "sfm#", "csc#", "csrc", "lchn", "thru"}));
    // Three taken devices with seven listeners each; the two refused devices get none.
    EXPECT_TRUE(fSystem.deviceListeners.size() == 21u);
    // Each display name is read once per enumeration for the order.
    const int before = fSystem.Reads("name");
    // The count is taken after the names were listed above, so the difference covers this
    // enumeration alone. Six reads show that refused devices are not asked for their names and
    // that sorting does not read a name again for each comparison.
    FWAudio_ResetDeviceList();
    EXPECT_EQ(fSystem.Reads("name") - before, 3 + 3) << "3 for the model codes, 3 for the order";
}

// The flag depends on whether the system reports any device, not on whether one is taken: a single
// foreign device sets it although the list stays empty.
TEST_F(DeviceListing, ListChangedFollowsWhatTheSoundSystemReports)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> uids;
        bool changed;
    };
    const Case cases[] = {
        {.name = "none of the maker's", .uids = {"BuiltIn"}, .changed = true},
        {.name = "no device at all", .uids = {}, .changed = false},
        {.name = "one of the maker's", .uids = {"com_orvo_driver_FWA_Engine:7"}, .changed = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fake system lasts through the whole test, so each case empties it, and each start is
        // paired with a teardown before the next.
        fSystem.devices.clear();
        AudioDeviceID id = 1;
        for (const std::string& uid : c.uids)
            fSystem.Add(id++, "Orvo Karvo", uid);
        Start();
        EXPECT_EQ(FWAudio_HasConfigChanged(), c.changed);
        FreeAudioStuff();
    }
}

TEST_F(DeviceListing, ModelCodesComeFromTheFirstMatchingTextInTableOrder)
{
    // The first text found in the name decides, so a longer text must stand before any text it
    // contains: BriskoHD and both Briskomk3 entries come before Brisko, and Molvan mk3 before
    // Molvan. Moving Brisko to the top would give all of them code 1.
    const char* const order[] = {"Dravo",     "Zel3",       "Zel4",
                                 "BriskoHD",  "Zozovoz2",   "Karvomk3 Hybrid",
                                 "Karvomk3",  "Vizodi",     "Briskomk3 Hybrid",
                                 "Briskomk3", "Molvan mk3", "Molvan",
                                 "Pexar mk3", "Pexar",      "Glendo",
                                 "Fenno",     "Sorvik",     "Brisko"};
    for (size_t i = 0; i < 18; ++i)
        EXPECT_STREQ(kModelCodeTable[i].text, order[i]) << i;
    struct Case
    {
        const char* name;
        int32_t code;
    };
    // Code 0 is the answer when no text matches, which covers both the plain Karvo, absent from
    // the table, and an empty name.
    const Case cases[] = {{"Orvo Briskomk3 Hybrid", 13},
                          {"Orvo Briskomk3", 12},
                          {"Orvo Brisko", 1},
                          {"Orvo Molvan mk3", 15},
                          {"Orvo Molvan", 4},
                          {"Orvo Karvo", 0},
                          {"Orvo Karvomk3 Hybrid", 11},
                          {"Orvo Zel4", 16},
                          {"Orvo Sorvik", 17},
                          {"Orvo Vizodi", 18},
                          {"Orvo BriskoHD", 3},
                          {"Orvo Zozovoz2", 2},
                          {"", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelCodeForName(c.name), c.code);
    }
}

TEST_F(DeviceListing, ABurstOfDeviceListChangesGivesOneEnumerationHalfASecondAfterTheFirst)
{
    AddDevice(1, "Orvo Karvo");
    Start();
    // An enumeration reads the device list property once, so this count serves as the number of
    // enumerations.
    const int builds = fSystem.Reads("dev#");
    // The moment at which the timer is set is not known exactly, so clock readings on both sides
    // of the burst bound its fire date.
    const CFAbsoluteTime before = CFAbsoluteTimeGetCurrent();
    for (int i = 0; i < 10; ++i)
        fSystem.FireHardware(Code4("dev#"));
    fSystem.FireHardware(Code4("rnlp")); // other properties are ignored
    const CFAbsoluteTime after = CFAbsoluteTimeGetCurrent();
    ASSERT_NE(gDeviceList->hwChangedTimer, nullptr);
    const CFAbsoluteTime fire = CFRunLoopTimerGetNextFireDate(gDeviceList->hwChangedTimer);
    EXPECT_GE(fire, before + 0.5);
    EXPECT_LE(fire, after + 0.5);
    EXPECT_FALSE(CFRunLoopTimerDoesRepeat(gDeviceList->hwChangedTimer));
    // Added after the notifications and before the timer fires, so finding two devices later
    // proves that the list is read when the timer fires.
    AddDevice(2, "Orvo Molvan");
    EXPECT_EQ(fSystem.Reads("dev#"), builds) << "nothing before the timer fires";
    // Runs the main loop until the enumeration happened (each run returns when the timer fired).
    for (int i = 0; i < 600 && gDeviceList->hwChangedTimer; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    // The loop gives up after 600 runs of at most 0.1 seconds, about a minute, so a timer that
    // does not fire fails the test here instead of hanging it. The pointer becoming null is the
    // sign that the callback ran.
    EXPECT_EQ(gDeviceList->hwChangedTimer, nullptr) << "the timer never fired";
    EXPECT_EQ(fSystem.Reads("dev#"), builds + 1);
    EXPECT_EQ(FWAudio_GetNumDevices(), 2);
    // A change after the timer fired starts a new one.
    fSystem.FireHardware(Code4("dev#"));
    EXPECT_NE(gDeviceList->hwChangedTimer, nullptr);
}

TEST_F(DeviceListing, PropertyChangesMarkTheDeviceAndDriverCallbacksRemoveIt)
{
    AddDevice(1, "Orvo Karvo");
    AddDevice(2, "Orvo Molvan");
    Start();
    // Start has set the list's flag; reading it clears it, so the check after the removal below
    // sees only what the removal did.
    FWAudio_HasConfigChanged();
    FWAudioDevice* karvo = Listed(1);
    struct Case
    {
        const char* name;
        AudioDeviceID device;
        const char* property;
        bool marked;
    };
    // A change of "livn" is listened to but does not mark the device. The last case marks the
    // other device and must leave this one alone.
    const Case cases[] = {
        {.name = "alive", .device = 1, .property = "livn", .marked = false},
        {.name = "rate", .device = 1, .property = "nsrt", .marked = true},
        {.name = "play-through", .device = 1, .property = "thru", .marked = true},
        {.name = "clock", .device = 1, .property = "csrc", .marked = true},
        {.name = "another device's", .device = 2, .property = "nsrt", .marked = false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const char* p = c.property;
        // The text is spelled out as a five-character array with its closing zero, the form a
        // literal such as "nsrt" has.
        fSystem.FireDevice(c.device, Code4({p[0], p[1], p[2], p[3], 0}));
        EXPECT_EQ(FWAudio_HasDeviceConfigChanged(karvo), c.marked);
        EXPECT_FALSE(FWAudio_HasDeviceConfigChanged(karvo)) << "cleared";
    }
    // A notification for a device that is not listed changes nothing.
    EXPECT_EQ(DeviceList::DeviceListenerProc(99, 0, false, Code4("nsrt"), gDeviceList), 0);

    Driver& driver = *fSystem.Find(1)->driver;
    FireWireDevice::Client* client = driver.client;
    client->ConfigChanged(&driver, FireWireDevice::kConfigChanged);
    EXPECT_TRUE(FWAudio_HasDeviceConfigChanged(karvo));
    // A driver object that belongs to no listed device: its destruction notice must not remove
    // anything.
    Driver stranger;
    client->ConfigChanged(&stranger, FireWireDevice::kDeviceDestroyed);
    EXPECT_EQ(FWAudio_GetNumDevices(), 2);
    // Counted before the notice, because taking the device has already set the client once. A
    // driver that reports its own destruction must not be called again, so neither a flush nor a
    // further SetClient may follow.
    const int setClient = driver.Count("SetClient");
    client->ConfigChanged(&driver, FireWireDevice::kDeviceDestroyed);
    EXPECT_EQ(FWAudio_GetNumDevices(), 1);
    EXPECT_EQ(Listed(1), nullptr);
    EXPECT_EQ(driver.Count("FlushPrefs"), 0);
    EXPECT_EQ(driver.Count("SetClient"), setClient);
    EXPECT_FALSE(FWAudio_HasConfigChanged()) << "a removal does not mark the list";
    gDeviceList->Remove(1, true); // at the end: nothing
    EXPECT_EQ(FWAudio_GetNumDevices(), 1);
}

TEST_F(DeviceListing, TeardownDetachesEveryDriverEvenWhenFlushingFails)
{
    AddDevice(1, "Orvo Karvo");
    AddDevice(2, "Orvo Molvan");
    Start();
    // These shared pointers keep both driver objects alive, so their state can still be read after
    // the teardown.
    std::shared_ptr<Driver> failing = fSystem.Find(1)->driver, fine = fSystem.Find(2)->driver;
    failing->makerErrors["FlushPrefs"] = 3;
    // A removal that cannot flush raises and keeps the record.
    EXPECT_THROW(gDeviceList->Build(), FWCnslException);
    EXPECT_EQ(FWAudio_GetNumDevices(), 2);
    // The teardown reports it and goes on.
    fSystem.hardwareFailures[Code4("dev#")] = 0; // unregistering still works
    FreeAudioStuff();
    EXPECT_EQ(gDeviceList, nullptr);
    // Cleared in spite of the failed flush; otherwise the driver would keep a pointer to a list
    // that no longer exists.
    EXPECT_EQ(failing->client, nullptr);
    EXPECT_EQ(fine->client, nullptr);
    // The one flush comes from the teardown, since the failed Build stopped before this device.
    EXPECT_EQ(fine->Count("FlushPrefs"), 1);
    EXPECT_TRUE(fSystem.deviceListeners.empty());
    EXPECT_TRUE(fSystem.hardwareListeners.empty());
    EXPECT_EQ(fSystem.bundlesReleased, fSystem.bundlesCreated);
    // Only one of the two devices fails to flush, so there is one alert.
    ASSERT_EQ(fAlerts.size(), 1u);
    EXPECT_NE(fAlerts[0].find("a Orvo error"), std::string::npos) << fAlerts[0];
}

TEST_F(DeviceListing, StartUpFailsCleanlyWithoutTheBundleOrItsTable)
{
    // The first round has no bundle at all; the second has the bundle but not its table, so there
    // is a bundle to give back on the error path.
    for (bool table : {false, true})
    {
        SCOPED_TRACE(table ? "no table" : "no bundle");
        fSystem.bundleThere = table;
        fSystem.tableThere = false;
        try
        {
            InitAudioStuff();
            // Without this line a start that raises nothing would pass the error check unnoticed.
            ADD_FAILURE() << "started";
        }
        catch (const FrameworkError& e)
        {
            EXPECT_EQ(e.code, kNilPointerError);
        }
        // A failed start leaves no half-built list behind, so the second round begins from the
        // same state as the first.
        EXPECT_EQ(gDeviceList, nullptr);
        EXPECT_EQ(fSystem.bundlesReleased, fSystem.bundlesCreated);
    }
}

TEST_F(DeviceListing, AnInterfaceWithoutADriverObjectStopsTheEnumeration)
{
    AddDevice(1, "Orvo Karvo");
    Device& second = AddDevice(2, "Orvo Molvan");
    second.driver.reset(); // 'Mapi' answers no object
    try
    {
        Start();
        ADD_FAILURE() << "no error";
    }
    catch (const FWCnslError& e)
    {
        EXPECT_EQ(e.code, 0);
        EXPECT_STREQ(e.file, "I_FWAudio.cpp");
    }
    // This differs from a start that fails for want of the bundle, where the list pointer is null
    // afterwards.
    ASSERT_NE(gDeviceList, nullptr) << "an error inside the enumeration keeps the list";
    // The first device was taken before the error and stays; the second is not added. The changed
    // flag stays unset because the enumeration did not complete.
    EXPECT_EQ(FWAudio_GetNumDevices(), 1);
    EXPECT_FALSE(FWAudio_HasConfigChanged());
}

TEST_F(DeviceListing, DeviceStrings)
{
    AddDevice(1, "Orvo Karvomk3");
    AddDevice(2, "Orvo");
    AddDevice(3, "Karvo");
    AddDevice(4, "Studio Rack");
    Device& sorvik = AddDevice(5, "Orvo Sorvik");
    sorvik.hasSerial = true;
    sorvik.serial = 4711;
    AddDevice(6, "Orvo Sorvik 2"); // no serial number
    Start();
    struct Case
    {
        const char* name;
        AudioDeviceID device;
        long which;
        long size;
        std::string text;
    };
    // The size includes the closing zero: 4 leaves "1.6", and 20 leaves the 19 characters up to
    // "RB". The name is cut before the maker's word is dropped: with size 6, "Orvo Karvomk3"
    // becomes "Orvo ", which has nothing after the word and so stays. Dropping the word first
    // would have given "Karvo".
    const Case cases[] = {
        {.name = "maker's word dropped", .device = 1, .which = 0, .size = 128, .text = "Karvomk3"},
        {.name = "the word alone", .device = 2, .which = 0, .size = 128, .text = "Orvo"},
        {.name = "five characters", .device = 3, .which = 0, .size = 128, .text = "Karvo"},
        {.name = "another maker's name stays whole",
         .device = 4,
         .which = 0,
         .size = 128,
         .text = "Studio Rack"},
        {.name = "cut to the buffer", .device = 1, .which = 0, .size = 6, .text = "Orvo "},
        {.name = "version", .device = 1, .which = 1, .size = 128, .text = "1.6 (54199)"},
        {.name = "version cut and terminated", .device = 1, .which = 1, .size = 4, .text = "1.6"},
        {.name = "serial number",
         .device = 5,
         .which = 1,
         .size = 128,
         .text = "1.6 (54199), sn: RB4000004711"},
        {.name = "serial within the buffer",
         .device = 5,
         .which = 1,
         .size = 20,
         .text = "1.6 (54199), sn: RB"},
        {.name = "no serial number", .device = 6, .which = 1, .size = 128, .text = "1.6 (54199)"},
        {.name = "driver version", .device = 0, .which = 2, .size = 128, .text = "1.6 54199"},
        {.name = "anything else", .device = 1, .which = 3, .size = 128, .text = "NoString"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char text[128];
        // The filling makes a missing terminator visible, since the text read back would then run
        // on into the # characters.
        std::memset(text, '#', sizeof text);
        // Device 0 in the table means a null pointer, used only for the driver version, which
        // belongs to no single device.
        FWAudio_GetDeviceString(c.device ? Listed(c.device) : nullptr, c.which, text, c.size);
        EXPECT_EQ(std::string(text, strnlen(text, sizeof text)), c.text);
    }
    // A name that cannot be read raises; an unlisted device leaves the text alone.
    fSystem.Find(4)->failures[Code4("name")] = kAudioHardwareBadDeviceError;
    char text[32] = "untouched";
    EXPECT_THROW(FWAudio_GetDeviceString(Listed(4), 0, text, sizeof text), OrvoOSErr);
    // This record was never put in the list. The same buffer is used for the failing read above,
    // so the final check shows that the error left the text alone too.
    FWAudioDevice gone;
    for (long which : {0, 1, 3})
        FWAudio_GetDeviceString(&gone, which, text, sizeof text);
    EXPECT_STREQ(text, "untouched");
}

TEST_F(DeviceListing, ADeviceWhoseNameCannotBeReadIsListedAfterTheOthers)
{
    AddDevice(1, "Orvo Pexar");
    // The first read gives the model code and the second, made for sorting, fails, so the device
    // is taken but has no name to sort by.
    AddDevice(2, "Orvo Glendo").nameReadsLeft = 1; // its model code is found, its order name is not
    AddDevice(3, "Orvo Brisko");
    Start();
    // The IDs are collected instead of the names, because asking for Glendo's name again would
    // raise.
    std::vector<AudioDeviceID> order;
    for (long i = 0; FWAudioDevice* d = FWAudio_GetNthDevice(i); ++i)
        order.push_back(d->deviceID);
    // By name Glendo would stand between Brisko and Pexar; without one it goes to the end.
    EXPECT_EQ(order, (std::vector<AudioDeviceID>{3, 1, 2}));
    EXPECT_TRUE(fAlerts.empty());
    ASSERT_EQ(fLog.size(), 1u) << "the failing read is logged";
    EXPECT_NE(fLog[0].find("I_FWAudio.cpp"), std::string::npos) << fLog[0];
}
} // namespace
