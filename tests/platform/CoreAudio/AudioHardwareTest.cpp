// The sound system against the driver host program: devices of the simulated interfaces with their
// standard properties, the plug-in asked first, listeners and the notification run loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>

#include "CoreAudio/HostTime.h"
#include "SoundSystemFixture.h"
#include "support/TestPaths.h"

namespace
{
// With the bundle loaded this selector answers 2 for a device; started without a bundle, the same
// query gives kAudioHardwareUnknownPropertyError. That pair of results is how the tests tell a
// reply of the plug-in from one of the sound system.
const AudioDevicePropertyID kCount = 0x74636E74;  // 'tcnt' of the test plug-in
// Setting this property with size 0 and no data is enough: the set makes the plug-in report a
// change on the channel and direction of the call, so a test can trigger listeners at will.
const AudioDevicePropertyID kFire = 0x74666972;   // 'tfir'
const AudioDevicePropertyID kStream = 0x74737472; // 'tstr'

class AudioHardware : public SoundSystemWithHost
{
};

// Declared ahead of its definition because tests above that point call it. The later unnamed
// namespace block is the same namespace within this source file, so both name one function.
Float64 Rate(AudioDeviceID d);

TEST_F(AudioHardware, DevicesOfTheEnginesWithTheirStandardProperties)
{
    // The second model is given in lower case and must still come up as "Orvo Brisko".
    ASSERT_TRUE(Start({"Karvo", "brisko"}, testsupport::BuildPath(TEST_PLUGIN_BUNDLE))) << Logs();
    const std::vector<AudioDeviceID> devices = Devices();
    ASSERT_EQ(devices.size(), 2u) << Logs();
    std::vector<std::string> names;
    std::set<std::string> uids;
    for (AudioDeviceID d : devices)
    {
        // Name() has to give the plain name: the names are compared with "Orvo Karvo" and "Orvo
        // Brisko" at the end, while the CFString property of the same device carries the plug-in's
        // "Test: " in front.
        const std::string name = Name(d);
        SCOPED_TRACE(name);
        names.push_back(name);
        // The plug-in answers first; the sound system answers what it leaves.
        EXPECT_EQ(StringProperty(d, kAudioDevicePropertyDeviceNameCFString), "Test: " + name);
        // The size goes both ways: the room in the buffer on the call, the bytes of the answer on
        // return. That is why it is set again before each query that reuses it.
        UInt32 count = 0, size = sizeof count;
        EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kCount, &size, &count), 0);
        EXPECT_EQ(count, 2u);

        const std::string uid = StringProperty(d, kAudioDevicePropertyDeviceUID);
        EXPECT_NE(uid, "");
        uids.insert(uid);
        // The UID makes a round trip: read as text, turned into a new CFString, and translated
        // back, which must lead to the device it came from.
        CFStringRef uidText =
            CFStringCreateWithCString(kCFAllocatorDefault, uid.c_str(), kCFStringEncodingUTF8);
        AudioDeviceID back = kAudioDeviceUnknown;
        // The translation holds addresses: the input is the address of the CFStringRef variable,
        // not the string, and the answer lands in back, not in t. Since back starts as the unknown
        // device, a call that writes nothing fails the comparison.
        AudioValueTranslation t{&uidText, sizeof uidText, &back, sizeof back};
        size = sizeof t;
        EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDeviceForUID, &size, &t), 0);
        EXPECT_EQ(back, d);
        // The string came from a Create function, so this test owns it and releases it once the
        // lookup is done.
        CFRelease(uidText);

        Float64 rate = 0;
        size = sizeof rate;
        EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate),
                  0);
        EXPECT_GE(rate, 32000.0);

        // Both directions are required of each device: an empty stream list for either one ends
        // the test.
        for (bool input : {true, false})
        {
            // The size is asked first and the list read second, so the vector has exactly the room
            // needed: 8 bytes, for example, make two 4-byte stream ids.
            UInt32 streamsSize = 0;
            ASSERT_EQ(
                AudioDeviceGetPropertyInfo(d, 0, input, kAudioDevicePropertyStreams, &streamsSize, nullptr),
                0);
            std::vector<AudioStreamID> streams(streamsSize / sizeof(AudioStreamID));
            ASSERT_FALSE(streams.empty());
            ASSERT_EQ(AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyStreams, &streamsSize,
                                             streams.data()),
                      0);
            for (AudioStreamID s : streams)
            {
                // 7 is neither direction, so an answer that was never written cannot pass as input
                // (1) or output (0). In the same way v starts at 0, below the 1 it must reach.
                UInt32 dir = 7, v = 0;
                size = sizeof dir;
                EXPECT_EQ(AudioStreamGetProperty(s, 0, kAudioStreamPropertyDirection, &size, &dir), 0);
                EXPECT_EQ(dir, input ? 1u : 0u);
                size = sizeof v;
                EXPECT_EQ(AudioStreamGetProperty(s, 0, kStream, &size, &v), 0) << "asked of the plug-in";
                EXPECT_GE(v, 1u);
            }
        }
    }
    // Sorted first, so the test does not depend on the order in which the sound system lists its
    // devices.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Orvo Brisko", "Orvo Karvo"}));
    // A set drops duplicates: two devices sharing a UID would leave one entry here.
    EXPECT_EQ(uids.size(), 2u);
}

// The model UID is the driver's device class and the model's name, the same for two interfaces of
// one model whose device names differ.
TEST_F(AudioHardware, TheModelUIDNamesTheDriversDeviceClassAndModel)
{
    ASSERT_TRUE(Start({"Zel3", "Zel3", "Karvo"}, testsupport::BuildPath(TEST_PLUGIN_BUNDLE))) << Logs();
    const std::vector<AudioDeviceID> devices = Devices();
    ASSERT_EQ(devices.size(), 3u) << Logs();
    // A multiset, because the two Zel3 interfaces must give the same text twice; a plain set would
    // hold two entries and hide a missing one.
    std::multiset<std::string> models;
    for (AudioDeviceID d : devices)
    {
        UInt32 size = 0;
        // Starts as true, so the check for false below passes only if the call wrote the flag.
        Boolean writable = true;
        EXPECT_EQ(AudioDeviceGetPropertyInfo(d, 0, false, kAudioDevicePropertyModelUID, &size, &writable), 0);
        // The property's size is that of the reference, not of the text it refers to.
        EXPECT_EQ(size, sizeof(CFStringRef));
        EXPECT_FALSE(writable);
        models.insert(StringProperty(d, kAudioDevicePropertyModelUID));
    }
    EXPECT_EQ(models, (std::multiset<std::string>{"com_orvo_driver_FWA_Device:Orvo Karvo",
                                                  "com_orvo_driver_FWA_Device:Orvo Zel3",
                                                  "com_orvo_driver_FWA_Device:Orvo Zel3"}));
}

// The host clock is the machine's monotonic clock in nanoseconds.
TEST(HostTime, TheHostClockIsTheMonotonicClockInNanoseconds)
{
    const auto now = []
    {
        return static_cast<UInt64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    };
    const UInt64 before = now();
    // The reading is taken between two of the steady clock. It can lie between them only if both
    // clocks share the same zero point and unit; a host clock in microseconds would come out far
    // below the first reading.
    const UInt64 host = AudioGetCurrentHostTime();
    const UInt64 after = now();
    EXPECT_LE(before, host);
    EXPECT_LE(host, after);
    EXPECT_LE(host, AudioGetCurrentHostTime());
}

// Runs a table of reads and checks three things for each: the status, the size handed back and the
// bytes of the buffer, so that a refused call is also shown to have left the buffer alone.
TEST_F(AudioHardware, BadCallsAreRefusedAndWriteNothingOutside)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_PLUGIN_BUNDLE))) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);
    struct Case
    {
        const char* name;
        AudioDeviceID device;
        AudioDevicePropertyID id;
        // The room the call is told it has, which is never more than 5 of the buffer's 8 bytes.
        UInt32 size;
        OSStatus status;
        UInt32 sizeAfter;
        // What the buffer reads as afterwards; "#####" means that nothing was written.
        const char* text;
    };
    // Text may be shortened but a number may not: 5 bytes take "Orvo" and its terminator from
    // "Orvo Karvo" and succeed, while 4 bytes for the 8-byte rate are refused. With size 0 there
    // is no room even for the terminator.
    const Case cases[] = {
        {.name = "size 0",
         .device = d,
         .id = kAudioDevicePropertyDeviceName,
         .size = 0,
         .status = kAudioHardwareBadPropertySizeError,
         .sizeAfter = 0,
         .text = "#####"},
        {.name = "cut",
         .device = d,
         .id = kAudioDevicePropertyDeviceName,
         .size = 5,
         .status = 0,
         .sizeAfter = 5,
         .text = "Orvo"},
        {.name = "unknown device",
         .device = 0x7777,
         .id = kAudioDevicePropertyDeviceName,
         .size = 5,
         .status = kAudioHardwareBadDeviceError,
         .sizeAfter = 5,
         .text = "#####"},
        {.name = "unknown property",
         .device = d,
         .id = 0x7A7A7A7A,
         .size = 5,
         .status = kAudioHardwareUnknownPropertyError,
         .sizeAfter = 5,
         .text = "#####"},
        {.name = "short rate",
         .device = d,
         .id = kAudioDevicePropertyNominalSampleRate,
         .size = 4,
         .status = kAudioHardwareBadPropertySizeError,
         .sizeAfter = 4,
         .text = "#####"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char buf[8];
        std::memset(buf, '#', sizeof buf);
        // The terminator at index 5 makes an untouched buffer read as "#####". Index 6 keeps its
        // '#' and lies past the largest size passed, so it shows a write beyond the given room.
        buf[5] = 0;
        UInt32 size = c.size;
        EXPECT_EQ(AudioDeviceGetProperty(c.device, 0, false, c.id, &size, buf), c.status);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[6], '#');
    }
    EXPECT_EQ(AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyDeviceName, 4, "abc"),
              kAudioHardwareIllegalOperationError);
    // The length of 4 is wrong for a pointer on a 64-bit machine, and the expected status names
    // the size, not the null loop.
    CFRunLoopRef loop = nullptr;
    EXPECT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, 4, &loop),
              kAudioHardwareBadPropertySizeError);
}

// What a listener was told, reached through its client pointer. The fields are atomic because a
// notification can come on the sound system's own thread while the test reads them; channel and
// input hold only the latest call's values.
struct Heard
{
    std::atomic<int> calls{0};
    std::atomic<UInt32> channel{0};
    std::atomic<bool> input{false};
};

// The count goes up last, so a reader that sees the new count also sees the channel and direction
// of that call.
OSStatus HeardDevice(AudioDeviceID, UInt32 channel, Boolean isInput, AudioDevicePropertyID, void* client)
{
    auto* h = static_cast<Heard*>(client);
    h->channel = channel;
    h->input = isInput != 0;
    ++h->calls;
    return 0;
}

OSStatus HeardHardware(AudioHardwarePropertyID, void* client)
{
    ++static_cast<Heard*>(client)->calls;
    return 0;
}

TEST_F(AudioHardware, ListenersHearThePlugInsAndTheSystemsChanges)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_PLUGIN_BUNDLE))) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);

    // A change the plug-in reports reaches the listeners of that property, channel and direction.
    Heard fire, wildcard, other;
    // The three listeners differ in one respect each: fire matches the change exactly, wildcard
    // takes any channel and property of the input side, and other differs from fire only in its
    // direction and must stay at 0.
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, 3, true, kFire, HeardDevice, &fire), 0);
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, kAudioPropertyWildcardChannel, true,
                                             kAudioPropertyWildcardPropertyID, HeardDevice, &wildcard),
              0);
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, 3, false, kFire, HeardDevice, &other), 0);
    EXPECT_EQ(AudioDeviceSetProperty(d, nullptr, 3, true, kFire, 0, nullptr), 0);
    // Read at once, without waiting: the plug-in's report has to reach the listeners before the
    // set returns.
    EXPECT_EQ(fire.calls, 1);
    EXPECT_EQ(fire.channel, 3u);
    EXPECT_TRUE(fire.input);
    EXPECT_EQ(wildcard.calls, 1);
    EXPECT_EQ(other.calls, 0);

    // The preferred pair is the system's own: stored, answered and heard.
    const UInt32 pair[2] = {3, 4};
    // The 8 bytes are the two channel numbers. The set is for the input side only, which the read
    // of the output side further down relies on.
    EXPECT_EQ(
        AudioDeviceSetProperty(d, nullptr, 0, true, kAudioDevicePropertyPreferredChannelsForStereo, 8, pair),
        0);
    UInt32 got[2] = {}, size = sizeof got;
    EXPECT_EQ(AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyPreferredChannelsForStereo, &size, got),
              0);
    EXPECT_EQ(got[0], 3u);
    EXPECT_EQ(got[1], 4u);
    // One call for the plug-in's change and one for the pair; the set after the removal below
    // makes it three, while fire stays at 1.
    EXPECT_EQ(wildcard.calls, 2);
    size = sizeof got;
    EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyPreferredChannelsForStereo, &size, got),
              0);
    EXPECT_EQ(got[0], 1u) << "the other direction keeps its pair";

    // A registration is found again by device, channel, direction, property and function; the
    // client pointer is not asked for.
    ASSERT_EQ(AudioDeviceRemovePropertyListener(d, 3, true, kFire, HeardDevice), 0);
    EXPECT_EQ(AudioDeviceSetProperty(d, nullptr, 3, true, kFire, 0, nullptr), 0);
    EXPECT_EQ(fire.calls, 1);
    EXPECT_EQ(wildcard.calls, 3);

    // The notification run loop: the system's own until a program sets one.
    CFRunLoopRef loop = nullptr;
    size = sizeof loop;
    ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyRunLoop, &size, &loop), 0);
    EXPECT_NE(loop, nullptr);
    // The default loop must not be this thread's, or setting this thread's loop below would be no
    // change and the listener would have nothing to hear.
    EXPECT_NE(loop, CFRunLoopGetCurrent());
    Heard runLoop;
    ASSERT_EQ(AudioHardwareAddPropertyListener(kAudioHardwarePropertyRunLoop, HeardHardware, &runLoop), 0);
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    EXPECT_EQ(runLoop.calls, 1) << "only a change is heard";
    size = sizeof loop;
    ASSERT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyRunLoop, &size, &loop), 0);
    EXPECT_EQ(loop, mine);
}

TEST_F(AudioHardware, DevicesFollowEnginesThatComeAndGo)
{
    ASSERT_TRUE(Start({"Karvo", "Brisko"}, testsupport::BuildPath(TEST_PLUGIN_BUNDLE), {"--hotplug"}))
        << Logs();
    ASSERT_EQ(Devices().size(), 2u);
    // Both ids are taken while both interfaces are present: brisko is used again after its
    // interface has left, when a lookup by name no longer finds it.
    const AudioDeviceID karvo = Named("Orvo Karvo"), brisko = Named("Orvo Brisko");
    ASSERT_NE(brisko, kAudioDeviceUnknown);

    // A listener for both directions hears the changes of either.
    Heard both;
    ASSERT_EQ(
        AudioDeviceAddPropertyListener(karvo, 3, kAudioPropertyWildcardSection, kFire, HeardDevice, &both),
        0);
    EXPECT_EQ(AudioDeviceSetProperty(karvo, nullptr, 3, true, kFire, 0, nullptr), 0);
    EXPECT_EQ(AudioDeviceSetProperty(karvo, nullptr, 3, false, kFire, 0, nullptr), 0);
    EXPECT_EQ(both.calls, 2);

    // Streams answer their format (the device's rate, their channels) and have no name.
    AudioStreamID streams[8] = {};
    UInt32 size = sizeof streams;
    ASSERT_EQ(AudioDeviceGetProperty(karvo, 0, true, kAudioDevicePropertyStreams, &size, streams), 0);
    // The size now tells how many bytes were written, so this makes sure streams[0] holds a real
    // id before it is used.
    ASSERT_GE(size, sizeof(AudioStreamID));
    AudioStreamBasicDescription format{};
    size = sizeof format;
    ASSERT_EQ(AudioStreamGetProperty(streams[0], 0, kAudioStreamPropertyPhysicalFormat, &size, &format), 0);
    // Rate() gives -1 when its query fails, so a failed query cannot match a format's rate by
    // chance.
    EXPECT_EQ(format.mSampleRate, Rate(karvo));
    EXPECT_EQ(format.mFormatID, static_cast<UInt32>(kAudioFormatLinearPCM));
    EXPECT_GT(format.mChannelsPerFrame, 0u);
    // The device's formats: one per rate the first output stream takes, the nominal rate among them.
    UInt32 formatsSize = 0;
    ASSERT_EQ(
        AudioDeviceGetPropertyInfo(karvo, 0, false, kAudioDevicePropertyStreamFormats, &formatsSize, nullptr),
        0);
    // One entry more than the list needs, to see that the call lowers the size to what it wrote.
    // With two formats of 40 bytes, 120 go in and 80 must come back; the spare entry is then cut
    // off.
    std::vector<AudioStreamBasicDescription> formats(formatsSize / sizeof(AudioStreamBasicDescription) + 1);
    size = static_cast<UInt32>(formats.size() * sizeof(AudioStreamBasicDescription));
    ASSERT_EQ(
        AudioDeviceGetProperty(karvo, 0, false, kAudioDevicePropertyStreamFormats, &size, formats.data()), 0);
    EXPECT_EQ(size, formatsSize) << "no more than there are";
    formats.resize(size / sizeof(AudioStreamBasicDescription));
    EXPECT_GE(formats.size(), 2u);
    EXPECT_TRUE(std::any_of(formats.begin(), formats.end(),
                            [&](const AudioStreamBasicDescription& f)
                            { return f.mSampleRate == Rate(karvo); }));
    // Starts as a non-null string, so the null found afterwards was written by the call: a missing
    // name is a success with a null answer, not an error.
    CFStringRef name = CFSTR("x");
    size = sizeof name;
    EXPECT_EQ(AudioStreamGetProperty(streams[0], 0, kAudioStreamPropertyNameCFString, &size, &name), 0);
    EXPECT_EQ(name, nullptr);

    // Interfaces that leave and arrive while the program runs: the list follows and 'dev#'
    // listeners are told (on the sound system's notification thread here).
    Heard changes;
    ASSERT_EQ(AudioHardwareAddPropertyListener(kAudioHardwarePropertyDevices, HeardHardware, &changes), 0);
    fHost->skipSeen();
    EXPECT_EQ(fHost->ask("unplug Brisko"), "unplugged Brisko") << Logs();
    // The new list and the notification are waited for together, since either may be seen first.
    EXPECT_TRUE(WaitFor([&] { return Devices().size() == 1 && changes.calls >= 1; })) << Logs();
    EXPECT_EQ(Named("Orvo Brisko"), kAudioDeviceUnknown);
    char text[64];
    size = sizeof text;
    EXPECT_EQ(AudioDeviceGetProperty(brisko, 0, false, kAudioDevicePropertyDeviceName, &size, text),
              kAudioHardwareBadDeviceError);
    // The test asks for more calls than this instead of an exact number, because one departure may
    // already have been heard more than once.
    const int heard = changes.calls;
    EXPECT_EQ(fHost->ask("plug Pexar"), "plugged Pexar") << Logs();
    EXPECT_TRUE(WaitFor([&] { return Named("Orvo Pexar") != kAudioDeviceUnknown && changes.calls > heard; }))
        << Logs();
    EXPECT_EQ(Devices().size(), 2u);
    // The listener holds the address of a local variable, so it is removed before that variable
    // goes.
    EXPECT_EQ(AudioHardwareRemovePropertyListener(kAudioHardwarePropertyDevices, HeardHardware), 0);
}

TEST_F(AudioHardware, ClockSourcesAreTheEnginesSelector)
{
    // No bundle is given, so the answers about clock sources are the sound system's own.
    ASSERT_TRUE(Start({"Karvo"}, "")) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioDeviceGetPropertyInfo(d, 0, false, kAudioDevicePropertyClockSources, &size, &writable), 0);
    EXPECT_FALSE(writable);
    std::vector<UInt32> ids(size / sizeof(UInt32));
    // The cases below switch to ids[1] and back, so fewer than two sources would leave nothing to
    // test.
    ASSERT_GE(ids.size(), 2u);
    ASSERT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyClockSources, &size, ids.data()), 0);
    ASSERT_EQ(AudioDeviceGetPropertyInfo(d, 0, false, kAudioDevicePropertyClockSource, &size, &writable), 0);
    EXPECT_TRUE(writable);
    auto current = [&]
    {
        UInt32 id = 0xFFFFFFFF, n = sizeof id;
        EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyClockSource, &n, &id), 0);
        return id;
    };
    EXPECT_EQ(current(), ids[0]);
    Heard heard;
    ASSERT_EQ(
        AudioDeviceAddPropertyListener(d, 0, false, kAudioDevicePropertyClockSource, HeardDevice, &heard), 0);
    struct Case
    {
        const char* name;
        UInt32 id;
        UInt32 size;
        OSStatus status;
        // The source expected after the case. Each case starts from what the one before left, so
        // their order matters: the two refused ones must leave ids[1] in place.
        UInt32 after;
    };
    const Case cases[] = {
        {.name = "the second source", .id = ids[1], .size = 4, .status = 0, .after = ids[1]},
        {.name = "not offered",
         .id = 0xABCDEF,
         .size = 4,
         .status = kAudioHardwareIllegalOperationError,
         .after = ids[1]},
        {.name = "short",
         .id = ids[0],
         .size = 2,
         .status = kAudioHardwareBadPropertySizeError,
         .after = ids[1]},
        {.name = "back to the first", .id = ids[0], .size = 4, .status = 0, .after = ids[0]},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyClockSource, c.size, &c.id),
            c.status);
        EXPECT_EQ(current(), c.after);
    }
    // Only the two accepted sets count; the refused source and the short size must not be heard.
    EXPECT_EQ(heard.calls, 2);
}

TEST_F(AudioHardware, WithoutItsPlugInADeviceIsStillListed)
{
    ASSERT_TRUE(Start({"Karvo"}, "")) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);
    // The counterpart of the run with the bundle: with no plug-in to answer first, the name comes
    // back without "Test: " in front.
    EXPECT_EQ(StringProperty(d, kAudioDevicePropertyDeviceNameCFString), "Orvo Karvo");
    UInt32 count = 0, size = sizeof count;
    EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kCount, &size, &count), kAudioHardwareUnknownPropertyError);
}
} // namespace

namespace
{
// Failure gives -1, which equals no real rate and lies below the 32000 the tests ask for, so
// callers need not look at a status.
Float64 Rate(AudioDeviceID d)
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    return AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate) == 0
               ? rate
               : -1;
}

TEST_F(AudioHardware, TheNominalRateIsSetThroughTheStreamsFormats)
{
    ASSERT_TRUE(Start({"brisko"}, "")) << Logs();
    const AudioDeviceID d = Named("Orvo Brisko");
    ASSERT_NE(d, kAudioDeviceUnknown);
    Heard heard;
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate, HeardDevice,
                                             &heard),
              0);
    struct Case
    {
        const char* name;
        Float64 rate;
        UInt32 size;
        OSStatus status;
    };
    // A rate must match exactly: 48000.5 is not rounded to 48000, and the short case is refused
    // for its size although its rate is valid. The four refused cases run at 96 kHz, so the last
    // case is a real change again.
    const Case cases[] = {
        {.name = "96 kHz", .rate = 96000, .size = 8, .status = 0},
        {.name = "no such rate", .rate = 12345, .size = 8, .status = kAudioDeviceUnsupportedFormatError},
        {.name = "fraction", .rate = 48000.5, .size = 8, .status = kAudioDeviceUnsupportedFormatError},
        {.name = "negative", .rate = -48000, .size = 8, .status = kAudioDeviceUnsupportedFormatError},
        {.name = "short", .rate = 48000, .size = 4, .status = kAudioHardwareBadPropertySizeError},
        {.name = "48 kHz", .rate = 48000, .size = 8, .status = 0},
    };
    int changes = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Float64 before = Rate(d);
        EXPECT_EQ(AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, c.size,
                                         &c.rate),
                  c.status);
        if (c.status == 0)
        {
            ++changes;
            // The set may return before the new rate can be read, so it is polled every 10 ms.
            // When kGuardMs runs out the loop just ends and the comparison below reports the
            // failure.
            for (int waited = 0; waited < kGuardMs && Rate(d) != c.rate; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(Rate(d), c.rate);
        }
        else
        {
            EXPECT_EQ(Rate(d), before);
        }
        // One call for each accepted rate: 1 after 96 kHz, still 1 through the refused cases, 2
        // after 48 kHz.
        EXPECT_EQ(heard.calls, changes);
    }
}
} // namespace

TEST_F(AudioHardware, DevicesFollowTheDriverHostThatStartsLateEndsAndStartsAgain)
{
    // The program starts before any host, and finds the host where every program looks for it.
    ASSERT_TRUE(LayOutExtensions(testsupport::BuildPath(TEST_PLUGIN_BUNDLE)));
    setenv("ORVO_DRIVERHOST_SOCKET", fSocket.c_str(), 1);
    // The destructor clears the variable on every way out, including the early return of a failed
    // ASSERT, so later tests in this process do not inherit the path.
    struct Unset
    {
        ~Unset() { unsetenv("ORVO_DRIVERHOST_SOCKET"); }
    } unset;
    // With no host running, the list is empty; this is also the state each round below has to
    // return to.
    EXPECT_TRUE(Devices().empty());
    Heard changes;
    ASSERT_EQ(AudioHardwareAddPropertyListener(kAudioHardwarePropertyDevices, HeardHardware, &changes), 0);

    // How the host ends: killed, or asked to end.
    struct Case
    {
        const char* name;
        // SIGKILL cannot be caught, so that host ends without any chance to say goodbye; SIGTERM
        // lets a program clean up. The devices must go in both cases.
        int signal;
    } const cases[] = {{.name = "killed", .signal = SIGKILL}, {.name = "ended", .signal = SIGTERM}};
    // Kept across both rounds, so an id that the second host's device shares with the first one's
    // would be found.
    std::set<AudioDeviceID> seen;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Taken before the host starts, so that the arrival itself has to raise the count; the one
        // listener stays registered through both rounds.
        const int before = changes.calls;
        ASSERT_TRUE(StartHost({"Karvo"})) << Logs();
        const auto served = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            WaitFor([&] { return Named("Orvo Karvo") != kAudioDeviceUnknown && changes.calls > before; }))
            << "the device of a host that serves, and the listener told\n"
            << Logs();
        const double pickedUp =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - served).count();
        // Printed for information only; the sole limit on the delay is that of WaitFor.
        std::printf("%s: the device came %.2f s after the host served\n", c.name, pickedUp);
        const AudioDeviceID d = Named("Orvo Karvo");
        EXPECT_TRUE(seen.insert(d).second) << "a device of a new host is a new device";
        // The plug-in serves the new device.
        EXPECT_EQ(StringProperty(d, kAudioDevicePropertyDeviceNameCFString), "Test: Orvo Karvo");
        EXPECT_GE(Rate(d), 32000.0);

        const int heard = changes.calls;
        Signal(fHost->pid, c.signal);
        fHost->finish();
        fHost.reset();
        const auto gone = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitFor([&] { return Devices().empty() && changes.calls > heard; }))
            << "the devices go with the host, and the listener is told\n"
            << Logs();
        const double removed = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
        std::printf("%s: the device went %.2f s after the host ended\n", c.name, removed);
        char text[64];
        UInt32 size = sizeof text;
        // The id of a device whose host has ended is refused with the same error as an id that
        // never existed.
        EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyDeviceName, &size, text),
                  kAudioHardwareBadDeviceError);
    }
    EXPECT_EQ(AudioHardwareRemovePropertyListener(kAudioHardwarePropertyDevices, HeardHardware), 0);
}
