// The driver plug-in loaded by the sound system of this process, against the driver host program
// with simulated interfaces: device names and unique ids, channel names read and renamed, the
// driver's notifications, the preference files (read back with Python's plistlib) and the table
// of global settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>

#include "Carbon/CarbonEvents.h"
#include "SoundSystemFixture.h"
#include "support/TestPaths.h"

namespace
{
// Packs four characters big-endian, the first in the top byte, so "Orvo" gives 0x4F72766F. The
// array reference to five chars accepts only a four-letter literal with its terminator, and the
// uint8_t casts keep a negative char from spilling sign bits into the bytes above.
constexpr AudioDevicePropertyID Code(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// Mirrors the function table that the plug-in exports as kGeneralPrefsAPI. The tests reach it
// through an untyped dlsym pointer, so the order and signatures of these members must match the
// plug-in's table exactly; the compiler cannot notice a mismatch.
struct GeneralPrefsAPI
{
    int32_t (*GetAutoLaunchEnabledBits)(uint32_t*);
    int32_t (*SetAutoLaunchEnabledBits)(uint32_t);
    int32_t (*GetPedalEnabled)(uint8_t*);
    int32_t (*SetPedalEnabled)(uint8_t);
    int32_t (*GetPedalDownKey)(EventRecord*);
    int32_t (*SetPedalDownKey)(const EventRecord*);
    int32_t (*GetPedalUpKey)(EventRecord*);
    int32_t (*SetPedalUpKey)(const EventRecord*);
    int32_t (*GetDriverVersionString)(char*, uint32_t);
};

// Runs Python's plistlib on a file: the printed answer of the expression over d ("" on failure).
std::string Plist(const std::string& path, const std::string& expression)
{
    // The expression sits inside a double-quoted shell argument, so it may use single quotes but
    // no double quotes, and the path is passed in single quotes as argv[1]. Standard error is
    // merged into the output, so a Python traceback becomes part of the answer and shows up in a
    // failed comparison.
    const std::string cmd =
        "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(" + expression +
        ")\" '" + path + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    // Python's print ends with a newline; stripping it lets callers compare with plain text.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// What a listener has received. The fields are atomic because a notification may arrive on another
// thread while the test polls them.
struct Heard
{
    std::atomic<int> calls{0};
    std::atomic<UInt32> channel{0};
};

// The client pointer is the Heard given at registration, so it must still be alive whenever this
// is called.
OSStatus HeardDevice(AudioDeviceID, UInt32 channel, Boolean, AudioDevicePropertyID, void* client)
{
    auto* h = static_cast<Heard*>(client);
    h->channel = channel;
    ++h->calls;
    return 0;
}

// Waits, with a deadline, until the condition holds; false when it never did.
template <typename F> bool Eventually(F&& f)
{
    // Only the sleeps count towards kGuardMs, not the time spent in f. A slow condition, such as
    // one that runs Python through Plist, therefore stretches the real wait beyond the nominal
    // limit.
    for (int waited = 0; waited < kGuardMs; waited += 10)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the final sleep, so a condition that came true during it still counts.
    return f();
}

class Moskett : public SoundSystemWithHost
{
protected:
    // Ends with a slash, since callers append the file name directly.
    std::string PrefsFolder() const { return fConfig + "/com.orvo.FireWireAudio/"; }
    std::string DeviceFile(AudioDeviceID d)
    {
        // The file is named after the part of the unique id behind its last colon: "A:B:12" would
        // give "12.plist". Without a colon rfind returns npos, npos + 1 wraps to 0 and the whole
        // id is used. The id is read from the device, so the sound system must already be running.
        const std::string uid = StringProperty(d, kAudioDevicePropertyDeviceUID);
        return PrefsFolder() + uid.substr(uid.rfind(':') + 1) + ".plist";
    }
};

TEST_F(Moskett, DevicesKeepTheirNamesAndUniqueIDsAndTakeANameOverride)
{
    ASSERT_TRUE(Start({"Karvo", "brisko"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    const AudioDeviceID karvo = Named("Orvo Karvo"), brisko = Named("Orvo Brisko");
    ASSERT_NE(karvo, kAudioDeviceUnknown);
    ASSERT_NE(brisko, kAudioDeviceUnknown);
    EXPECT_NE(StringProperty(karvo, kAudioDevicePropertyDeviceUID),
              StringProperty(brisko, kAudioDevicePropertyDeviceUID));
    EXPECT_EQ(StringProperty(karvo, kAudioDevicePropertyDeviceNameCFString), "Orvo Karvo");

    // The plug-in answers its own availability query, so it is the one that was opened.
    UInt32 asked = Code("Mhta"), size = sizeof asked;
    // The same variable carries the question in and the answer out: it goes in as the property
    // code to ask about and comes back as 3 for the known "Mhta". That is why it is loaded again
    // before the next query, whose unknown code yields 0.
    ASSERT_EQ(AudioDeviceGetProperty(karvo, 0, false, Code("Orvo"), &size, &asked), 0);
    EXPECT_EQ(asked, 3u);
    asked = Code("ABCD");
    ASSERT_EQ(AudioDeviceGetProperty(karvo, 0, false, Code("Orvo"), &size, &asked), 0);
    EXPECT_EQ(asked, 0u);

    Heard heard;
    // The listener is registered for the input side while the name is set below on the output
    // side. The name belongs to the whole device, so the change is expected to be heard anyway.
    ASSERT_EQ(AudioDeviceAddPropertyListener(karvo, 0, true, kAudioDevicePropertyDeviceNameCFString,
                                             HeardDevice, &heard),
              0);
    CFStringRef name = CFSTR("Studio A");
    EXPECT_EQ(AudioDeviceSetProperty(karvo, nullptr, 0, false, kAudioDevicePropertyDeviceNameCFString,
                                     sizeof name, &name),
              0);
    // Checked without waiting: the notification has to arrive before the set call returns, and
    // exactly once.
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(StringProperty(karvo, kAudioDevicePropertyDeviceNameCFString), "Studio A");
    EXPECT_EQ(StringProperty(brisko, kAudioDevicePropertyDeviceNameCFString), "Orvo Brisko");
    EXPECT_EQ(Name(karvo), "Orvo Karvo") << "the text name stays the driver's";
}

TEST_F(Moskett, ChannelNamesAreReadAndRenamed)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--loopback"})) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);
    const std::string first = StringProperty(d, kAudioDevicePropertyChannelNameCFString, 1, true);
    ASSERT_NE(first, "") << Logs();
    // The default name of channel 1 ends in its number.
    EXPECT_EQ(first.substr(first.size() - 2), " 1");
    EXPECT_EQ(StringProperty(d, Code("Mnam"), 1, true), first);

    // A channel that no stream covers has no name; a text buffer of size 0 is refused.
    OSStatus status = 0;
    // A failed read gives an empty string, so the status is fetched as well to tell an unknown
    // property from an empty name.
    EXPECT_EQ(StringProperty(d, kAudioDevicePropertyChannelNameCFString, 999, true, &status), "");
    EXPECT_EQ(status, kAudioHardwareUnknownPropertyError);
    // The known content shows that the refused call leaves the caller's buffer untouched.
    char text[4] = "abc";
    UInt32 size = 0;
    EXPECT_EQ(AudioDeviceGetProperty(d, 1, true, kAudioDevicePropertyChannelName, &size, text),
              kAudioHardwareBadPropertySizeError);
    EXPECT_STREQ(text, "abc");

    Heard heard;
    // With the wildcard channel the listener hears a change on whichever input channel is renamed,
    // without naming channel 3.
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, kAudioPropertyWildcardChannel, true,
                                             kAudioDevicePropertyChannelNameCFString, HeardDevice, &heard),
              0);
    CFStringRef guitar = CFSTR("Guitar 12");
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 3, true, kAudioDevicePropertyChannelNameCFString,
                                     sizeof guitar, &guitar),
              0);
    // The custom name is also split for the two derived properties: "Guitar 12" reads as category
    // "Guitar" and number "12".
    EXPECT_EQ(StringProperty(d, kAudioDevicePropertyChannelNameCFString, 3, true), "Guitar 12");
    EXPECT_EQ(StringProperty(d, kAudioDevicePropertyChannelCategoryNameCFString, 3, true), "Guitar");
    EXPECT_EQ(StringProperty(d, kAudioDevicePropertyChannelNumberNameCFString, 3, true), "12");
    EXPECT_NE(StringProperty(d, Code("Mnam"), 3, true), "Guitar 12")
        << "the default name ignores custom names";
    // Names are kept per direction, so renaming input 3 must not touch output 3.
    EXPECT_NE(StringProperty(d, kAudioDevicePropertyChannelNameCFString, 3, false), "Guitar 12");

    // The driver reports the change as a configuration change, which reaches the listeners.
    EXPECT_TRUE(Eventually([&] { return heard.calls > 0; })) << "no channel-name change was heard";

    // Renaming a channel that no stream covers changes nothing.
    EXPECT_NE(AudioDeviceSetProperty(d, nullptr, 999, true, kAudioDevicePropertyChannelNameCFString,
                                     sizeof guitar, &guitar),
              0);
    // The size is right but the string reference itself is null. This has to be refused with its
    // own error, and the check after it shows that the earlier name survives.
    CFStringRef none = nullptr;
    EXPECT_EQ(AudioDeviceSetProperty(d, nullptr, 3, true, kAudioDevicePropertyChannelNameCFString,
                                     sizeof none, &none),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(StringProperty(d, kAudioDevicePropertyChannelNameCFString, 3, true), "Guitar 12");
}

TEST_F(Moskett, TheDriversSaveRequestWritesTheDevicesPreferenceFile)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    const AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);
    const std::string file = DeviceFile(d);
    // Establishes that no file exists beforehand; otherwise its appearance below would prove
    // nothing about the save.
    EXPECT_FALSE(Exists(file));
    // A setting that the driver keeps with its preferences: the driver asks for a save.
    UInt32 on = 1;
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 0, false, Code("Mvol"), sizeof on, &on), 0);
    // The save is requested by the driver and happens some time after the set call returns, hence
    // the polling.
    ASSERT_TRUE(Eventually([&] { return Exists(file); })) << file << "\n" << Logs();
    EXPECT_EQ(Plist(file, "type(d).__name__"), "dict");
    struct stat st;
    ASSERT_EQ(stat(PrefsFolder().c_str(), &st), 0);
    // The preference folder must be open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Moskett, TheGlobalSettingsTable)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    ASSERT_NE(Named("Orvo Karvo"), kAudioDeviceUnknown);
    // RTLD_NOLOAD returns a handle only if the library is already in the process. The table
    // fetched from it thus belongs to the very instance the sound system uses, and a wrong path
    // fails here instead of loading a second copy.
    void* so = dlopen(testsupport::BuildPath(TEST_MOSKETT_BUNDLE "/Contents/Linux/Moskett").c_str(),
                      RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(so, nullptr) << "the sound system has loaded the plug-in";
    auto* api = static_cast<const GeneralPrefsAPI*>(dlsym(so, "kGeneralPrefsAPI"));
    ASSERT_NE(api, nullptr);
    const std::string file = PrefsFolder() + "FireWireAudio.plist";

    uint32_t bits = 0;
    // A starting value that is neither 0 nor 1 shows that the getter really writes its answer.
    uint8_t pedal = 7;
    EventRecord down{}, up{};
    EXPECT_EQ(api->GetAutoLaunchEnabledBits(&bits), 0);
    // Both auto-launch bits are on by default. Bit 0 stands for AutoLaunchControlPanel and bit 1
    // for AutoLaunchVideoSettings, as the file written for the value 1 shows further down.
    EXPECT_EQ(bits, 3u);
    EXPECT_EQ(api->GetPedalEnabled(&pedal), 0);
    EXPECT_EQ(pedal, 0);
    EXPECT_EQ(api->GetPedalDownKey(&down), 0);
    // 3 is Carbon's keyDown event; a what of 0, as in the pedal-up key below, means that no key is
    // assigned.
    EXPECT_EQ(down.what, 3);
    EXPECT_EQ(down.message, 0x5533u);
    EXPECT_EQ(down.modifiers, 0);
    EXPECT_EQ(api->GetPedalUpKey(&up), 0);
    EXPECT_EQ(up.what, 0);
    // Reading the defaults must not create the file.
    EXPECT_FALSE(Exists(file));

    // Unlike the device file, this one is written before the setter returns, so it is checked
    // without polling.
    EXPECT_EQ(api->SetAutoLaunchEnabledBits(1), 0);
    ASSERT_TRUE(Exists(file));
    EXPECT_EQ(Plist(file, "d['AutoLaunchControlPanel'], d['AutoLaunchVideoSettings'], d['PedalEnabled']"),
              "True False False");
    // The same value again writes nothing.
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(api->SetAutoLaunchEnabledBits(1), 0);
    EXPECT_FALSE(Exists(file));

    EventRecord key{};
    key.what = 3;
    key.message = 0x1234;
    key.modifiers = 0x0100;
    EXPECT_EQ(api->SetPedalUpKey(&key), 0);
    EXPECT_EQ(api->SetPedalEnabled(1), 0);
    // Python prints the numbers in decimal: 0x1234 is 4660, 0x0100 is 256 and the default
    // pedal-down message 0x5533 is 21811. The default key has no modifiers, and a zero there is
    // left out of the dictionary instead of being stored.
    EXPECT_EQ(Plist(file, "d['PedalUp']['Message'], d['PedalUp']['Modifiers'], d['PedalDown']['Message'], "
                          "'Modifiers' in d['PedalDown'], d['PedalEnabled']"),
              "4660 256 21811 False True");
    // Only what is cleared; message and modifiers keep their values. A what of 0 alone is enough
    // to remove the key, and its whole entry disappears from the file.
    key.what = 0;
    EXPECT_EQ(api->SetPedalDownKey(&key), 0);
    EXPECT_EQ(Plist(file, "'PedalDown' in d"), "False");
    EXPECT_EQ(api->GetPedalDownKey(&down), 0);
    EXPECT_EQ(down.what, 0);

    char version[16];
    // The filler makes it visible which bytes the version call writes.
    std::memset(version, '#', sizeof version);
    // A size of 0 succeeds but writes nothing, not even a terminator.
    EXPECT_EQ(api->GetDriverVersionString(version, 0), 0);
    EXPECT_EQ(version[0], '#');
    // The size includes the terminator, so 4 bytes hold "1.6" and the rest of the text is cut off
    // without an error.
    EXPECT_EQ(api->GetDriverVersionString(version, 4), 0);
    EXPECT_STREQ(version, "1.6");
    EXPECT_EQ(api->GetDriverVersionString(version, sizeof version), 0);
    EXPECT_STREQ(version, "1.6 54199");
    // Gives back the reference taken by dlopen; the sound system still holds its own.
    dlclose(so);
}

} // namespace

namespace
{
TEST_F(Moskett, TheConsoleUsersPreferencesComeBackWithTheNextHost)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    AudioDeviceID d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);
    const std::string file = DeviceFile(d);
    // Kept only for the failure message at the end, to tell an unchanged default name from some
    // other wrong one.
    const std::string original = StringProperty(d, kAudioDevicePropertyChannelNameCFString, 3, true);
    CFStringRef kick = CFSTR("Kick 1");
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 3, true, kAudioDevicePropertyChannelNameCFString,
                                     sizeof kick, &kick),
              0);
    // The channel was renamed first, so the save that this setting triggers already includes the
    // new name.
    UInt32 on = 1;
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 0, false, Code("Mvol"), sizeof on, &on), 0);
    // The driver asks for a save; the file holds its dictionary, names included.
    ASSERT_TRUE(Eventually([&] { return Plist(file, "'InputNames' in d") == "True"; }))
        << Plist(file, "d") << "\n"
        << Logs();
    // The "Mvol" setting is stored under this key as an integer; a boolean would print as True.
    EXPECT_EQ(Plist(file, "d['StreamControlsEnableKey']"), "1");

    // A new driver host knows nothing of them until the console user's process opens the device.
    AudioHardwareUnload();
    IOKitSetTransport(nullptr);
    ASSERT_EQ(StopHost(), 0) << Logs();
    ASSERT_TRUE(StartHost({"Karvo"})) << Logs();
    std::shared_ptr<IOKitTransport> t = IOKitCreateSocketTransport(fSocket);
    ASSERT_NE(t, nullptr);
    IOKitSetTransport(t);
    // The device has to be looked up again, because the earlier id came from the sound system that
    // was unloaded.
    d = Named("Orvo Karvo");
    ASSERT_NE(d, kAudioDeviceUnknown);
    // The device can be visible before its preferences have reached the new host, so the name is
    // polled.
    EXPECT_TRUE(Eventually(
        [&] { return StringProperty(d, kAudioDevicePropertyChannelNameCFString, 3, true) == "Kick 1"; }))
        << StringProperty(d, kAudioDevicePropertyChannelNameCFString, 3, true) << " (was " << original << ")";
}
} // namespace

namespace
{
TEST_F(Moskett, AGlobalFileWithWrongTypesKeepsTheDefaultsOfWhatItCannotUse)
{
    // The folder and the file are created before Start, so that the plug-in finds them when it
    // loads.
    ASSERT_EQ(system(("mkdir -p '" + PrefsFolder() + "'").c_str()), 0);
    const std::string file = PrefsFolder() + "FireWireAudio.plist";
    // Each entry tests one case: a text in place of a boolean, two proper booleans, a key with
    // modifiers but no message, and a key with a message but no modifiers.
    const std::string write =
        "python3 -c \"import plistlib,sys; plistlib.dump({'AutoLaunchControlPanel': 'no', "
        "'AutoLaunchVideoSettings': False, 'PedalEnabled': True, 'PedalUp': {'Modifiers': 5}, "
        "'PedalDown': {'Message': 4660}}, open(sys.argv[1],'wb'))\" '" +
        file + "'";
    ASSERT_EQ(system(write.c_str()), 0);
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    ASSERT_NE(Named("Orvo Karvo"), kAudioDeviceUnknown);
    void* so = dlopen(testsupport::BuildPath(TEST_MOSKETT_BUNDLE "/Contents/Linux/Moskett").c_str(),
                      RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(so, nullptr);
    auto* api = static_cast<const GeneralPrefsAPI*>(dlsym(so, "kGeneralPrefsAPI"));
    ASSERT_NE(api, nullptr);
    uint32_t bits = 0;
    uint8_t pedal = 0;
    EventRecord down{}, up{};
    // Preset values reveal which fields the getter touches when no key is assigned: what becomes
    // 0, while message stays 99.
    up.what = 3;
    up.message = 99;
    EXPECT_EQ(api->GetAutoLaunchEnabledBits(&bits), 0);
    // The default is 3. The unusable text leaves bit 0 at its default of on, while the valid False
    // clears bit 1, which gives 1.
    EXPECT_EQ(bits, 1u) << "a text where a boolean belongs is ignored";
    EXPECT_EQ(api->GetPedalEnabled(&pedal), 0);
    EXPECT_EQ(pedal, 1);
    EXPECT_EQ(api->GetPedalDownKey(&down), 0);
    // A message alone makes a usable key: what is filled in as 3 and the absent modifiers count as
    // 0.
    EXPECT_EQ(down.what, 3);
    EXPECT_EQ(down.message, 4660u);
    EXPECT_EQ(down.modifiers, 0);
    EXPECT_EQ(api->GetPedalUpKey(&up), 0);
    EXPECT_EQ(up.what, 0) << "a key without its message is none";
    EXPECT_EQ(up.message, 99u) << "the other fields stay as they were";
    // The 'Maut' property answers the same bits.
    UInt32 maut = 0, size = sizeof maut;
    EXPECT_EQ(AudioDeviceGetProperty(Named("Orvo Karvo"), 0, false, Code("Maut"), &size, &maut), 0);
    EXPECT_EQ(maut, 1u);
    dlclose(so);
}
} // namespace

namespace
{
// Every property the plug-in answers, read through the sound system on every interface model the
// driver host simulates: availability from 'Orvo', the size from the info call, the get column.
TEST_F(Moskett, EveryPropertyOfEverySimulatedModelReadsThroughTheSoundSystem)
{
    // Simulation name and published device name of every model the driver takes.
    const std::vector<std::pair<std::string, std::string>> models = {
        {"Karvo", "Orvo Karvo"},
        {"Brisko", "Orvo Brisko"},
        {"Zozovoz2", "Orvo Zozovoz2"},
        {"BriskoHD", "Orvo BriskoHD"},
        {"Molvan", "Orvo Molvan"},
        {"Pexar", "Orvo Pexar"},
        {"Dravo", "Orvo Dravo"},
        {"Glendo", "Orvo Glendo"},
        {"Fenno", "Orvo Fenno"},
        {"Zel3", "Orvo Zel3"},
        {"Zel4", "Orvo Zel4"},
        {"Karvomk3", "Orvo Karvomk3"},
        {"Karvomk3Hybrid", "Orvo Karvomk3 Hybrid"},
        {"Briskomk3", "Orvo Briskomk3"},
        {"Briskomk3Hybrid", "Orvo Briskomk3 Hybrid"},
        {"Pexarmk3", "Orvo Pexar mk3"},
        {"Pexarmk3Hybrid", "Orvo Pexar mk3 Hybrid"},
        {"Molvanmk3", "Orvo Molvan mk3"},
        {"Sorvik", "Orvo Sorvik"},
    };
    // The host is started with the simulation names; the published names serve to find the devices
    // afterwards.
    std::vector<std::string> simulated;
    for (const auto& model : models)
        simulated.push_back(model.first);
    ASSERT_TRUE(Start(simulated, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    // The expected answers for one property: the size reported by the info call, and the status of
    // a read. A row with an error in get still has a size, so info succeeds and only the read is
    // refused.
    struct Row
    {
        const char* code;
        UInt32 size; // 0: a name's length
        OSStatus get;
        bool object; // a new CF object is answered
    };
    const UInt32 pointer = sizeof(void*);
    const OSStatus who = kAudioHardwareUnknownPropertyError;
    const Row rows[] = {
        {"Mapi", pointer, 0, false}, {"Maut", 4, 0, false},       {"Mavs", pointer, 0, false},
        {"Mclc", 4, 0, false},       {"Mfrt", 3, who, false},     {"Mgen", 16, who, false},
        {"Mgtb", 16, 0, false},      {"Mhta", pointer, 0, false}, {"MLbi", 4, 0, false},
        {"Mlsc", 4, 0, false},       {"Mqmx", 20, who, false},    {"Msn#", 4, 0, false},
        {"MTbi", 4, 0, false},       {"MTbl", 4, 0, false},       {"Mtbc", 4, 0, false},
        {"Mts1", 4, 0, false},       {"Mvct", 4, 0, false},       {"Mvol", 4, 0, false},
        {"Mnam", pointer, 0, true},  {"lchn", pointer, 0, true},  {"lccn", pointer, 0, true},
        {"lcnn", pointer, 0, true},  {"chnm", 0, 0, false},       {"ccnm", 0, 0, false},
        {"cnnm", 0, 0, false},       {"dch2", 8, 0, false},
    };
    for (const auto& [model, deviceName] : models)
    {
        SCOPED_TRACE(model);
        const AudioDeviceID d = Named(deviceName);
        EXPECT_NE(d, kAudioDeviceUnknown) << Logs();
        // Failing with EXPECT and moving on lets one run report every missing model instead of
        // stopping at the first.
        if (d == kAudioDeviceUnknown)
            continue;
        for (const Row& r : rows)
        {
            SCOPED_TRACE(r.code);
            // The table holds plain pointers, so the literal's array type is restored for Code.
            // This relies on each code in rows being exactly four characters plus the terminator.
            const AudioDevicePropertyID id = Code(*reinterpret_cast<const char(*)[5]>(r.code));
            UInt32 available = id;
            UInt32 size = sizeof available;
            ASSERT_EQ(AudioDeviceGetProperty(d, 0, false, Code("Orvo"), &size, &available), 0);
            // Codes beginning with 'M' may be absent on some models. There the info call must
            // agree with the 'Orvo' answer: if that is 0, it has to report an unknown property and
            // the row is done. The other codes, such as "lchn", must be answered on every model
            // whatever 'Orvo' says.
            const bool privateCode = r.code[0] == 'M';
            Boolean writable = false;
            size = 0;
            const OSStatus info = AudioDeviceGetPropertyInfo(d, 1, true, id, &size, &writable);
            if (privateCode && available == 0)
            {
                EXPECT_EQ(info, who);
                continue;
            }
            ASSERT_EQ(info, 0);
            if (r.size)
            {
                EXPECT_EQ(size, r.size);
            }
            // Aligned for the rows that answer a pointer, and zeroed so that a property which
            // reads its buffer as input gets a defined value.
            alignas(8) uint8_t data[256] = {};
            if (id == Code("Mapi"))
                data[0] = 10; // asks for the interface, from a thread that is not the plug-in's
            // Names vary in length, so those rows offer the whole buffer; fixed-size rows offer
            // exactly the size they expect.
            UInt32 asked = r.size ? r.size : UInt32(sizeof data);
            EXPECT_EQ(AudioDeviceGetProperty(d, 1, true, id, &asked, data), r.get);
            if (r.get != 0)
                continue;
            // The first bytes are taken as a pointer for every row, but p means something only in
            // the branches for pointer-sized answers.
            void* p = nullptr;
            std::memcpy(&p, data, sizeof p);
            if (r.object)
            {
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(CFGetTypeID(p), CFStringGetTypeID());
                // The string handed out belongs to the caller, so it is released here.
                CFRelease(p);
            }
            else if (id == Code("Mapi"))
            {
                EXPECT_EQ(p, nullptr) << "only the plug-in's run loop gets the interface";
            }
            else if (id == Code("Mhta"))
            {
                // The answer is the address of a block whose first 32 bits hold its version.
                ASSERT_NE(p, nullptr);
                uint32_t version = 0;
                std::memcpy(&version, p, sizeof version);
                EXPECT_EQ(version, 3u) << "the transport status block";
            }
            else if (r.size == 0)
            {
                // The size returned for a name counts its characters without the terminator.
                EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(data)), asked) << "a name and its length";
            }
        }

        // The clock-source names, as text bounded by the caller and as a string.
        uint32_t source = 0;
        char text[8];
        std::memset(text, '#', sizeof text);
        // Only 6 of the 8 bytes are offered, so the name may take at most 5 characters plus its
        // terminator, and the filler at index 6 must survive.
        AudioValueTranslation t{&source, sizeof source, text, 6};
        UInt32 size = sizeof t;
        EXPECT_EQ(AudioDeviceGetProperty(d, 0, false, Code("cscn"), &size, &t), 0);
        EXPECT_EQ(text[6], '#');
        EXPECT_LE(std::strlen(text), 5u);
        CFStringRef name = nullptr;
        // The same source id is translated again, this time into a string reference instead of
        // text; size is set afresh because the previous call may have changed it.
        t = {&source, sizeof source, &name, sizeof name};
        size = sizeof t;
        EXPECT_EQ(
            AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyClockSourceNameForIDCFString, &size, &t),
            0);
        ASSERT_NE(name, nullptr);
        EXPECT_NE(Text(name), "") << "clock source 0 of " << model;
        CFRelease(name);
    }
}
} // namespace
