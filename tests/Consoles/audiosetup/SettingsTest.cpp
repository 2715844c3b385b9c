// The settings functions: the list accessors, calls through the driver object and its error
// record, the global settings table, and what a pointer to a removed device gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeSoundSystem.h"

namespace
{
using namespace fake;

// Checks the functions that read and change device and global settings, with a simulated sound
// system standing in for the real one. The tests that need a device add it first and then call
// Start, so that FWAudio_GetNthDevice has something to return. Calls go in through the FWAudio
// functions, while the tests reach behind them to the fake driver or the fake preferences to
// choose the answers and see what arrived. Output buffers and variables are loaded with marker
// values beforehand, so a call that must leave them alone can be told from one that writes.
class DeviceSettings : public ListFixture
{
};

TEST_F(DeviceSettings, AccessorsAndDriverCalls)
{
    AddDevice(1, "Orvo Karvo");
    Start();
    FWAudioDevice* d = FWAudio_GetNthDevice(0);
    // This is the driver object the fake device itself holds, so a field changed here alters the
    // answer to the next call.
    Driver& driver = *fSystem.Find(1)->driver;
    EXPECT_EQ(FWAudio_GetNumDevices(), 1);
    // Devices are counted from 0. With one device in the list, -1 and 1 are the nearest indexes
    // outside it.
    EXPECT_EQ(FWAudio_GetNthDevice(-1), nullptr);
    EXPECT_EQ(FWAudio_GetNthDevice(1), nullptr);

    char name[64];
    EXPECT_EQ(FWAudio_GetDeviceNthOption(d, 1, name, sizeof name), 3);
    EXPECT_STREQ(name, "Option 1");
    // Index 1 found an option and returned 3. Index 2 returns 0, the same answer a removed device
    // gets, so callers can take 0 as nothing to show.
    EXPECT_EQ(FWAudio_GetDeviceNthOption(d, 2, name, sizeof name), 0);
    EXPECT_EQ(FWAudio_GetDeviceOptionNthValue(d, 1, 2, name, sizeof name), 1);
    EXPECT_STREQ(name, "Item 1.2");
    EXPECT_EQ(FWAudio_GetDeviceOption(d, 2), 42);
    // The read just above gave 42, so getting 0 now shows that no earlier value lingers when the
    // driver succeeds without storing one.
    driver.optionValueSet = false;
    EXPECT_EQ(FWAudio_GetDeviceOption(d, 2), 0) << "a value the operation leaves unset";
    EXPECT_TRUE(FWAudio_GetDeviceNthOpticalDataSource(d, false, 2, name, sizeof name));
    EXPECT_STREQ(name, "TOSLINK");
    // The buffer still holds "TOSLINK" from the successful call, so it is overwritten to tell an
    // untouched buffer from a rewritten one.
    std::strcpy(name, "kept");
    EXPECT_FALSE(FWAudio_GetDeviceNthOpticalDataSource(d, true, 3, name, sizeof name));
    EXPECT_STREQ(name, "kept");
    FWAudio_SetDeviceOpticalDataSource(d, true, 2);
    EXPECT_EQ(FWAudio_GetDeviceOpticalDataSource(d, true), 2);
    FWAudio_SetPhonesAssign(d, 6);
    EXPECT_EQ(FWAudio_GetPhonesAssign(d), 6);
    EXPECT_EQ(FWAudio_GetBankEnable(d, 2, true), 2u);
    EXPECT_EQ(FWAudio_GetBankEnable(d, 3, true), 0u);
    EXPECT_TRUE(FWAudio_GetBankNthInfo(d, 1, true, name, sizeof name, 2));
    EXPECT_STREQ(name, "Bank choice 2");
    // A name that fills its field is cut and terminated.
    char small[8];
    // Filling all 8 bytes with '#' leaves no stray zero. The string below can stop after seven
    // letters only if the call wrote the terminator into the eighth byte itself.
    std::memset(small, '#', sizeof small);
    EXPECT_TRUE(FWAudio_GetSRCInfo(d, 0, small, sizeof small));
    EXPECT_EQ(std::string(small), "SSSSSSS");
    EXPECT_TRUE(FWAudio_GetAddAudioDelayInfo(d, 1, name, sizeof name));
    EXPECT_STREQ(name, "16 samples");

    // The return value tells the outcomes apart: 12 leaves name and value as they were, 11 fills
    // both. A removed device gets 10, as checked further down.
    int value = -5;
    std::strcpy(name, "kept");
    driver.genericStatus = kGenericItemUnavailable;
    EXPECT_EQ(FWAudio_GetGenericItemInfo(d, 0, 1, name, sizeof name, value), 12);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(value, -5);
    driver.genericStatus = kGenericItemFilled;
    EXPECT_EQ(FWAudio_GetGenericItemInfo(d, 0, 1, name, sizeof name, value), 11);
    EXPECT_STREQ(name, "Generic");
    EXPECT_EQ(value, 7);

    // The controller's identity keeps both words.
    driver.bandwidth = BandwidthResults{{100, 200, 0x1234, 0x5, 2, 0}};
    // The starting values differ from the expected ones, 9 for usb because its answer is 0, so
    // each check proves that its variable was written.
    unsigned long out = 0, in = 0, controller = 0, speed = 0, usb = 9;
    EXPECT_TRUE(FWAudio_GetBandwidthRequirements(d, out, in, controller, speed, usb));
    EXPECT_EQ(out, 100u);
    EXPECT_EQ(in, 200u);
    // The third word, 0x1234, is the low half and the fourth, 0x5, the high half: 0x5 shifted left
    // by 32 bits plus 0x1234 gives 0x500001234. This needs an unsigned long of 64 bits.
    EXPECT_EQ(controller, 0x500001234ul);
    EXPECT_EQ(speed, 2u);
    EXPECT_EQ(usb, 0u);
}

TEST_F(DeviceSettings, ADriverErrorRaisesWithItsRecordAndTheCallersFile)
{
    AddDevice(1, "Orvo Karvo");
    Start();
    FWAudioDevice* d = FWAudio_GetNthDevice(0);
    // The error is filed under the operation's name, which has to match the name the fake driver
    // uses for that call.
    fSystem.Find(1)->driver->makerErrors["GetPhonesAssign"] = 4;
    try
    {
        FWAudio_GetPhonesAssign(d);
        ADD_FAILURE() << "no exception";
    }
    catch (const FWCnslException& e)
    {
        EXPECT_EQ(e.driverError.fError, 4);
        EXPECT_EQ(e.driverError.fKind, 4u);
        // The exception carries two places: the driver's record names the file where the error
        // arose, and callerFile names the file that made the driver call.
        EXPECT_STREQ(e.driverError.fFile, "FakeDriver.cpp");
        EXPECT_STREQ(e.callerFile, "I_FWAudio.cpp");
        EXPECT_GT(e.callerLine, 0u);
        EXPECT_TRUE(e.notReported);
    }
}

TEST_F(DeviceSettings, APointerToARemovedDeviceGetsDefaultsAndMakesNoCall)
{
    AddDevice(1, "Orvo Karvo");
    Start();
    FWAudioDevice* stale = FWAudio_GetNthDevice(0);
    FWAudio_ResetDeviceList();
    // If the rebuilt list reused the old address, stale would point to a listed device again and
    // the checks below would prove nothing, so the test stops here in that case.
    ASSERT_NE(FWAudio_GetNthDevice(0), stale);
    Driver& driver = *fSystem.Find(1)->driver;
    // The count is taken after the list was rebuilt, so driver calls made by the rebuild are not
    // blamed on the stale pointer.
    const int before = driver.Total();
    char name[16] = "kept";
    int value = 3;
    // The markers differ from the defaults expected below, so a stray write shows up in the checks
    // at the end.
    unsigned long w = 7;
    bool usb = true;
    long l = 5, r = 6, on = 7;
    EXPECT_EQ(FWAudio_GetDeviceNthOption(stale, 0, name, sizeof name), 0);
    EXPECT_EQ(FWAudio_GetDeviceOptionNthValue(stale, 0, 0, name, sizeof name), 0);
    EXPECT_EQ(FWAudio_GetDeviceOption(stale, 0), 0);
    FWAudio_SetDeviceOption(stale, 0, 1);
    EXPECT_FALSE(FWAudio_GetDeviceNthOpticalDataSource(stale, true, 0, name, sizeof name));
    EXPECT_EQ(FWAudio_GetDeviceOpticalDataSource(stale, true), 0);
    FWAudio_SetDeviceOpticalDataSource(stale, true, 1);
    EXPECT_EQ(FWAudio_GetPhonesAssign(stale), 0);
    FWAudio_SetPhonesAssign(stale, 1);
    EXPECT_EQ(FWAudio_GetMainOutsVolumeAssign(stale), 0);
    FWAudio_SetMainOutsVolumeAssign(stale, 1);
    EXPECT_EQ(FWAudio_GetSMUXMode(stale), 0);
    EXPECT_EQ(FWAudio_GetAudioBanksEnabled(stale), 0u);
    EXPECT_EQ(FWAudio_GetBankEnable(stale, 1, true), 0u);
    EXPECT_FALSE(FWAudio_SetBankEnable(stale, 1, true, 1));
    EXPECT_FALSE(FWAudio_GetBankNthInfo(stale, 1, true, name, sizeof name, 0));
    EXPECT_EQ(FWAudio_GetCurrentSRCSetting(stale), 0);
    EXPECT_FALSE(FWAudio_GetSRCInfo(stale, 0, name, sizeof name));
    EXPECT_FALSE(FWAudio_SetSRC(stale, 0));
    EXPECT_EQ(FWAudio_GetCurrentAddAudioDelaySetting(stale), 0);
    EXPECT_FALSE(FWAudio_GetAddAudioDelayInfo(stale, 0, name, sizeof name));
    EXPECT_FALSE(FWAudio_SetAddAudioDelay(stale, 0));
    EXPECT_EQ(FWAudio_GetVardexDelayingDuringConversion(stale), 0);
    EXPECT_FALSE(FWAudio_SetVardexDelayingDuringConversion(stale, 1));
    EXPECT_EQ(FWAudio_GetAudioOnlyMode(stale), 0);
    EXPECT_EQ(FWAudio_GetCurrentGenericItemSetting(stale, 0), 0);
    EXPECT_EQ(FWAudio_GetGenericItemInfo(stale, 0, 0, name, sizeof name, value), 10);
    EXPECT_FALSE(FWAudio_SetGenericItem(stale, 0, 1));
    // One variable serves all five outputs, so a write to any of them that differs from 7 would
    // show in the single check of w.
    EXPECT_FALSE(FWAudio_GetBandwidthRequirements(stale, w, w, w, w, w));
    EXPECT_FALSE(FWAudio_HasDeviceConfigChanged(stale));
    EXPECT_EQ(FWAudio_GetNominalSampleRate(stale), 0);
    // The multiplier falls back to 1, unlike the rates around it, which fall back to 0.
    EXPECT_EQ(FWAudio_GetSampleRateMult(stale), 1);
    EXPECT_EQ(FWAudio_GetNthAvailableSampleRate(stale, 0), 0);
    EXPECT_EQ(FWAudio_GetNthWordSource(stale, 0), 0);
    EXPECT_EQ(FWAudio_GetWordSource(stale), 0);
    FWAudio_GetDeviceMonitorInputs(stale, &l, &r, &on);
    EXPECT_FALSE(FWAudio_GetStreamControlsEnable(stale));
    EXPECT_EQ(FWAudio_GetVideoTaskType(stale), 0);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(value, 3);
    EXPECT_EQ(w, 7u);
    // The three markers 5, 6 and 7 add up to 18 when none was changed.
    EXPECT_EQ(l + r + on, 18);
    EXPECT_EQ(driver.Total(), before) << "no driver call";
    // The bus check still sums the listed devices, but the stale one needs nothing and has no bus.
    EXPECT_FALSE(FWAudio_GetDeviceIsAudioCapable(stale, usb));
    // usb started as true, so this output is written even for a removed device, unlike w, l, r and
    // on.
    EXPECT_FALSE(usb);
}

TEST_F(DeviceSettings, GlobalSettingsGoThroughThePlugInsTable)
{
    Start();
    struct Case
    {
        const char* name;
        // The bits held in the preferences before the call. Only bit 0 is the auto-launch switch,
        // and the others must survive.
        uint32_t stored;
        // The argument as the caller passes it. 256 has a zero low byte and must still count as
        // on.
        long on;
        // The bits expected afterwards: 3 with bit 0 cleared is 2, and 2 with bit 0 set is 3.
        uint32_t written;
    };
    const Case cases[] = {
        {.name = "off keeps the other bits", .stored = 3, .on = 0, .written = 2},
        {.name = "on keeps the other bits", .stored = 2, .on = 1, .written = 3},
        {.name = "any non-zero is on", .stored = 0, .on = 256, .written = 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fSystem.prefs.autoLaunchBits = c.stored;
        // Emptied for each case, so the comparison with a one-element vector also proves that the
        // call wrote exactly once.
        fSystem.prefs.bitsWritten.clear();
        FWAudio_EnableConsoleAutoLaunch(c.on);
        EXPECT_EQ(fSystem.prefs.bitsWritten, std::vector<uint32_t>{c.written});
        EXPECT_EQ(FWAudio_IsConsoleAutoLaunchEnabled(), (c.written & 1) != 0);
    }
    FWAudio_EnablePedal(0x101); // the low byte
    EXPECT_TRUE(FWAudio_IsPedalEnabled());
    // 0x100 has a zero low byte and switches the pedal off, although the same number, 256,
    // switched auto launch on above.
    FWAudio_EnablePedal(0x100);
    EXPECT_FALSE(FWAudio_IsPedalEnabled());
    EventRecord down{}, got{};
    down.message = 'a';
    FWAudio_SetPedalEvent(1, &down);
    FWAudio_GetPedalEvent(1, &got);
    EXPECT_EQ(got.message, down.message);
    // got still holds 'a' from the previous read, so a message of 0 means this call overwrote it
    // with the other key's event.
    FWAudio_GetPedalEvent(0, &got);
    EXPECT_EQ(got.message, 0u) << "the up key is another one";

    fSystem.prefs.pedalStatus = -923;
    // Reset so that the count of 1 at the end covers this failing call alone and shows that it was
    // not tried again.
    fSystem.prefs.pedalReads = 0;
    try
    {
        FWAudio_IsPedalEnabled();
        ADD_FAILURE() << "no exception";
    }
    catch (const OrvoOSErr& e)
    {
        EXPECT_EQ(e.status, -923);
    }
    EXPECT_EQ(fSystem.prefs.pedalReads, 1);
}
} // namespace
