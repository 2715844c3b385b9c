// Rates, clock sources, play-through, the driver's switches and the bus bandwidth check.
#include <gtest/gtest.h>

#include <string>

#include "FakeSoundSystem.h"

namespace
{
using namespace fake;

// Adds nothing to ListFixture and only gives these tests a suite name of their own.
class DeviceProperties : public ListFixture
{
};

TEST_F(DeviceProperties, RateMultiplierAndNominalRates)
{
    struct Case
    {
        long rate;
        long mult;
    };
    // Each limit is tested from both sides: the multiplier becomes 2 at 86000 and 4 at 100000. A
    // negative rate falls into the lowest band.
    for (const Case& c :
         {Case{0, 1}, Case{85999, 1}, Case{86000, 2}, Case{99999, 2}, Case{100000, 4}, Case{-5, 1}})
    {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(GetSampleRateMult(c.rate), c.mult);
    }
    Device& dev = AddDevice(1, "Orvo Karvo");
    // 44100 is repeated on purpose, to show that the list is passed on as it stands and not
    // reduced to distinct rates.
    dev.formatRates = {44100, 48000, 44100};
    Start();
    FWAudioDevice* d = FWAudio_GetNthDevice(0);
    // The fraction is cut off, so 88200.5 reads as 88200. The loop leaves that rate set, and the
    // multiplier of 2 checked next depends on it.
    for (Float64 rate : {44100.0, 88200.5})
    {
        dev.rate = rate;
        EXPECT_EQ(FWAudio_GetNominalSampleRate(d), static_cast<long>(rate));
    }
    EXPECT_EQ(FWAudio_GetSampleRateMult(d), 2);
    FWAudio_SetSampleRate(d, 96000);
    EXPECT_EQ(dev.rate, 96000.0);
    EXPECT_EQ(FWAudio_GetNthAvailableSampleRate(d, 0), 44100);
    EXPECT_EQ(FWAudio_GetNthAvailableSampleRate(d, 2), 44100) << "repeats stay";
    // Three rates make 0 to 2 the valid indexes. Outside them the answer is 0, not an exception.
    EXPECT_EQ(FWAudio_GetNthAvailableSampleRate(d, 3), 0);
    EXPECT_EQ(FWAudio_GetNthAvailableSampleRate(d, -1), 0);
    // A failed read of the current rate does throw, so 0 is not used to report it.
    dev.failures[Code4("nsrt")] = kAudioHardwareBadDeviceError;
    EXPECT_THROW(FWAudio_GetNominalSampleRate(d), OrvoOSErr);
}

TEST_F(DeviceProperties, WordSourcesArePositionsInTheClockSourceList)
{
    Device& dev = AddDevice(1, "Orvo Karvo");
    // The identities are unsorted, so mixing up an identity and a position would show: 7, 3 and 12
    // are word sources 1, 2 and 3.
    dev.clockSources = {7, 3, 12};
    dev.clockSource = 12;
    Start();
    FWAudioDevice* d = FWAudio_GetNthDevice(0);
    for (long n = 0; n < 4; ++n)
        EXPECT_EQ(FWAudio_GetNthWordSource(d, n), n < 3 ? n + 1 : 0) << n;
    EXPECT_EQ(FWAudio_GetWordSource(d), 3);
    // Position 2 is turned into the identity stored there, which is 3.
    FWAudio_SetWordSource(d, 2);
    EXPECT_EQ(dev.clockSource, 3u);
    // Positions outside 1 to 3 are ignored without an error, and the clock source keeps its last
    // value.
    for (long outside : {4L, 0L, -1L})
    {
        FWAudio_SetWordSource(d, outside);
        EXPECT_EQ(dev.clockSource, 3u) << outside;
    }
    CFStringRef name = nullptr;
    // Takes a position too: 3 leads to identity 12, whose name is expected.
    FWAudio_GetWordSourceName(d, 3, &name);
    ASSERT_NE(name, nullptr);
    UString held;
    held.Adopt(name);
    EXPECT_EQ(held.UTF8(), "Source 12");
    // Compared as a pointer, to show that an unknown position leaves the caller's variable
    // unwritten.
    CFStringRef untouched = CFSTR("x");
    FWAudio_GetWordSourceName(d, 4, &untouched);
    EXPECT_EQ(untouched, CFSTR("x"));
    dev.clockSource = 99;
    EXPECT_EQ(FWAudio_GetWordSource(d), 0) << "not in the list";
    dev.failures[Code4("csrc")] = kAudioHardwareBadDeviceError;
    EXPECT_EQ(FWAudio_GetWordSource(d), 0) << "an unreadable current source is none";
    // Without the list itself no position can be found, so this failure throws, while an
    // unreadable current source gave 0.
    dev.failures[Code4("csc#")] = kAudioHardwareBadDeviceError;
    EXPECT_THROW(FWAudio_GetNthWordSource(d, 0), OrvoOSErr);
}

TEST_F(DeviceProperties, MonitorInputsWriteAndReadBackThePair)
{
    Device& dev = AddDevice(1, "Orvo Karvo", 8);
    dev.monitorable = {1, 2, 3, 4, 5, 6, 7, 8};
    Start();
    FWAudioDevice* d = FWAudio_GetNthDevice(0);
    FWAudio_SetDeviceMonitorInputs(d, 3, 4, 1);
    // Checks all eight inputs, so switching on the pair must leave the others off.
    for (UInt32 c = 1; c <= 8; ++c)
        EXPECT_EQ(dev.thru[c], c == 3 || c == 4 ? 1u : 0u) << c;
    long left = -1, right = -1, on = -1;
    FWAudio_GetDeviceMonitorInputs(d, &left, &right, &on);
    // Packs the three results into one number: left 3, right 4 and on 1 give 341.
    EXPECT_EQ(left * 100 + right * 10 + on, 341);
    FWAudio_SetDeviceMonitorInputs(d, 3, 4, 0);
    FWAudio_GetDeviceMonitorInputs(d, &left, &right, &on);
    EXPECT_EQ(left + right + on, 0);
    // With inputs 2, 5 and 7 on, the pair read back is 2 and 7: the outer two count and the 5
    // between them is passed over.
    dev.thru = {{2, 1}, {5, 1}, {7, 1}};
    FWAudio_GetDeviceMonitorInputs(d, &left, &right, &on);
    EXPECT_EQ(left * 100 + right * 10 + on, 271);
    // Inputs that cannot be monitored are neither written nor read.
    dev.monitorable = {1, 2};
    // Emptied so that the size afterwards counts only the entries made by the next call, for
    // inputs 1 and 2.
    dev.thru.clear();
    FWAudio_SetDeviceMonitorInputs(d, 1, 2, 1);
    EXPECT_EQ(dev.thru.size(), 2u);
}

TEST_F(DeviceProperties, SwitchesAndTheToolboxCheck)
{
    Device& dev = AddDevice(1, "Orvo Karvo");
    dev.videoTask = 3;
    Start();
    FWAudioDevice* d = FWAudio_GetNthDevice(0);
    FWAudio_SetStreamControlsEnable(d, true);
    EXPECT_EQ(dev.streamControls, 1u);
    EXPECT_TRUE(FWAudio_GetStreamControlsEnable(d));
    FWAudio_SetStreamControlsEnable(d, false);
    EXPECT_FALSE(FWAudio_GetStreamControlsEnable(d));
    EXPECT_EQ(FWAudio_GetVideoTaskType(d), 3);
    // A device that cannot answer reads as type 0, not as an exception.
    dev.failures[Code4("Mvct")] = kAudioHardwareUnknownPropertyError;
    EXPECT_EQ(FWAudio_GetVideoTaskType(d), 0);
    struct Case
    {
        bool there;
        UInt32 version;
        bool can;
    };
    // The version has to reach 0x01300000, and one less is refused. A missing toolbox is refused
    // even with a higher version number.
    for (const Case& c :
         {Case{false, 0x02000000, false}, Case{true, 0x012FFFFF, false}, Case{true, 0x01300000, true}})
    {
        SCOPED_TRACE(c.version);
        fSystem.toolboxThere = c.there;
        fSystem.toolboxVersion = c.version;
        EXPECT_EQ(FWAudio_CanSetDefaultStereoChannelProperty(), c.can);
    }
}

// The device's own bandwidth and that of others on its bus are added up and held against a limit
// set by the bus speed.
TEST_F(DeviceProperties, BandwidthIsSummedOverTheDevicesOfOneBus)
{
    struct Case
    {
        const char* name;
        UInt32 speed, usb = 0;
        UInt32 own, other;           // bandwidth (output + input) of the device and of the other one
        UInt32 otherController2 = 0; // upper word of the other device's controller identity
        bool capable;
    };
    // At speed 2 a sum of 4000 + 924 = 4924 passes and 4925 does not; at speed 3 the last sum to
    // pass is 9848. With a different upper word the other device's 925 is left out, so 4000
    // passes. USB depends on speed instead: 99999 passes at high speed and 10 fails at full speed.
    const Case cases[] = {
        {.name = "400 at the limit", .speed = 2, .own = 4000, .other = 924, .capable = true},
        {.name = "400 over", .speed = 2, .own = 4000, .other = 925, .capable = false},
        {.name = "800 at the limit", .speed = 3, .own = 9000, .other = 848, .capable = true},
        {.name = "800 over", .speed = 3, .own = 9000, .other = 849, .capable = false},
        {.name = "200", .speed = 1, .own = 10, .other = 0, .capable = false},
        {.name = "another bus in the upper word",
         .speed = 2,
         .own = 4000,
         .other = 925,
         .otherController2 = 1,
         .capable = true},
        {.name = "USB full speed", .speed = 1, .usb = 1, .own = 10, .other = 0, .capable = false},
        {.name = "USB high speed", .speed = 2, .usb = 1, .own = 99999, .other = 0, .capable = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FreeAudioStuff();
        fSystem.devices.clear();
        // Own is split over output and input so that both must be counted. Subtracting the half
        // keeps odd totals whole: 99999 becomes 49999 and 50000.
        AddDevice(1, "Orvo Karvo").driver->bandwidth =
            BandwidthResults{{c.own / 2, c.own - c.own / 2, 0xABCD, 0, c.speed, c.usb}};
        AddDevice(2, "Orvo Molvan").driver->bandwidth =
            BandwidthResults{{c.other, 0, 0xABCD, c.otherController2, c.speed, 0}};
        Start();
        // Starts as the opposite of the expected answer, so a call that never writes it fails the
        // check below.
        bool usb = !c.usb;
        EXPECT_EQ(FWAudio_GetDeviceIsAudioCapable(Listed(1), usb), c.capable);
        EXPECT_EQ(usb, c.usb != 0);
    }
}
} // namespace
