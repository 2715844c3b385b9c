// The time-code manager: its settings, what it tells the box and the engine, striping and the
// preference dictionary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/SmpteManager.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"

namespace
{
using namespace OrvoCoreAudio;

// Plays the box and the engine for the manager: calls that carry a value or a count are kept in
// public fields, and questions are answered from fields the test sets. The manager keeps using the
// pointer it was given, so each test declares the box before the manager and thus destroys it
// after.
struct FakeServices : SmpteManagerServices
{
    bool dedicated = false;
    bool prefs = true;
    std::vector<std::pair<UInt32, UInt32>> frameRates;
    // A net count, up on increment and down on decrement, so 0 at the end means that every start
    // was given back.
    int nonAudioClients = 0;
    UInt32 transport = 0;
    UInt64 hardwareSample = 0;
    // Starts at a value no test expects, so a position of 0 that was really sent can be told from
    // no call at all.
    UInt32 generatorPosition = 0xFFFFFFFF;

    bool Gestalt(UInt32 selector) override { return selector == 5 && dedicated; }
    bool SupportsPrefs() override { return prefs; }
    void SetFrameRate(UInt32 rate, UInt32 format) override { frameRates.emplace_back(rate, format); }
    void IncrementNonAudioUserClients() override { ++nonAudioClients; }
    void DecrementNonAudioUserClients() override { --nonAudioClients; }
    UInt32 GetExternalTransportState() override { return transport; }
    UInt64 GetHardwareSampleNumber() override { return hardwareSample; }
    void SetGeneratorPosition(UInt32 frame) override { generatorPosition = frame; }
};

// A missing key and an object that is not a number both give 0xDEADBEEF, which makes the
// comparison fail instead of reading through null. The dictionary itself must not be null.
UInt32 Number(const OSDictionary* d, const char* key)
{
    auto* n = OSDynamicCast(OSNumber, d->getObject(key));
    return n ? n->unsigned32BitValue() : 0xDEADBEEF;
}

TEST(SmpteManager, DefaultsDependOnTheDedicatedInput)
{
    for (bool dedicated : {false, true})
    {
        SCOPED_TRACE(dedicated ? "dedicated" : "analog");
        FakeServices box;
        // Set before the manager is built, because the defaults are read back with no further call
        // that could pick up the flag.
        box.dedicated = dedicated;
        SmpteManager m(&box);
        EXPECT_EQ(m.GetFrameRate(), UInt32(kFrameRate30));
        EXPECT_EQ(m.GetFrameFormat(), UInt32(kFrameFormat30));
        EXPECT_EQ(m.GetSMPTEOutputLevel(), 0x4000);
        EXPECT_EQ(m.GetSMPTESource(), dedicated ? 0x100 : 0);
        EXPECT_EQ(m.GetSMPTEDestination(), dedicated ? 0x100 : 0);
        EXPECT_EQ(m.GetFreewheelAddressTime(), 0);
        EXPECT_EQ(m.GetLastRateForDropFrameFormat(), UInt32(kFrameRate2997));
        // The constructor alone must already have sent a rate to the box; the assertion also keeps
        // back() from being called on an empty vector.
        ASSERT_FALSE(box.frameRates.empty());
        EXPECT_EQ(box.frameRates.back(), std::make_pair(UInt32(kFrameRate30), UInt32(kFrameFormat30)));
    }
}

TEST(SmpteManager, FrameRateChangesRememberTheLastRateOfEachFormat)
{
    FakeServices box;
    SmpteManager m(&box);
    // Drops what the constructor sent, so that the size checked below counts only the calls made
    // by this test.
    box.frameRates.clear();
    m.SetFrameRate(kFrameRate30, kFrameFormat30, 0); // unchanged: nothing
    EXPECT_TRUE(box.frameRates.empty());
    m.SetFrameRate(kFrameRate2997, kFrameFormatDrop, 1);
    EXPECT_EQ(m.GetFrameFormat(), UInt32(kFrameFormatDrop));
    EXPECT_EQ(m.GetLastRateForDropFrameFormat(), UInt32(kFrameRate2997));
    m.SetFrameRate(kFrameRate23976, kFrameFormat24, 0);
    EXPECT_EQ(m.GetLastRateFor24FrameFormat(), UInt32(kFrameRate23976));
    EXPECT_EQ(box.frameRates.size(), 2u);
    // The 30-frame format's last rate takes only 29.97 and 30, and only while another format is set.
    m.SetLastRateFor30FrameFormat(kFrameRate25);
    EXPECT_EQ(m.GetLastRateFor30FrameFormat(), UInt32(kFrameRate30));
    m.SetLastRateFor30FrameFormat(kFrameRate2997);
    EXPECT_EQ(m.GetLastRateFor30FrameFormat(), UInt32(kFrameRate2997));
    // Out-of-range codes are refused.
    m.SetFrameRate(9, kFrameFormat30, 0);
    EXPECT_EQ(m.GetFrameRate(), UInt32(kFrameRate23976));
}

TEST(SmpteManager, StripingCountsOneNonAudioClientAndStopsOnChanges)
{
    FakeServices box;
    SmpteManager m(&box);
    m.SetSampleRate(48000);
    m.SetSMPTEDestination(0x200 | 1);
    m.SetSMPTEGenerationMode(kSMPTEGeneratorFromStart);
    // At 48 kHz and 30 fps a frame lasts 1600 samples, so this start lies exactly on frame 10.
    m.StartStriping(1600 * 10);
    m.StartStriping(1600 * 10);
    // The second start must not count again: stopping gives back one client, and a count of 2
    // would never return to 0.
    EXPECT_EQ(box.nonAudioClients, 1);
    m.Generate(nullptr, 512);
    EXPECT_TRUE(m.IsStriping());
    // 16000 + 512 = 16512 samples, or 10.32 frames, so frame 11 is the next to begin.
    EXPECT_EQ(box.generatorPosition, 11u); // start advanced by one buffer: the next whole frame
    EXPECT_EQ(m.GetOnesFrames(), 1);       // the digits are the generator's while striping
    m.SetFrameRate(kFrameRate25, kFrameFormat25, 0);
    // Checked before the next Generate, so the rate change itself has to end the striping and
    // release the client.
    EXPECT_FALSE(m.IsStriping());
    EXPECT_EQ(box.nonAudioClients, 0);
    m.Generate(nullptr, 512);
    EXPECT_EQ(box.generatorPosition, 0u);
}

// The generator stripes at the manager's rate from the first frame, also when the device starts at
// the manager's own starting rate (44.1 kHz) and so never reports a change.
TEST(SmpteManager, GeneratorRunsAtTheDeviceRateFromTheStart)
{
    for (UInt32 rate : {44100u, 48000u, 96000u})
    {
        SCOPED_TRACE(rate);
        FakeServices box;
        SmpteManager m(&box);
        m.SetSampleRate(rate);
        m.SetSMPTEDestination(0x100);
        m.SetSMPTEGenerationMode(kSMPTEGeneratorFromStart);
        m.StartStriping(2ull * rate); // 2 s in
        m.Generate(nullptr, 512);
        ASSERT_TRUE(m.IsStriping());
        // 30 fps, 80 bits a frame: a bit lasts rate / 2400 samples of 159840 units.
        EXPECT_EQ(m.Generator().GetBitLength(), rate * 1998 / 30);
        // Two seconds are 60 whole frames at any rate, and 512 samples are less than one frame
        // even at 44.1 kHz (1470 samples), so the answer is 61 for all three.
        EXPECT_EQ(box.generatorPosition, 61u) << "2 s and a buffer at 30 fps";
    }
}

TEST(SmpteManager, FollowingTheTransportStripesAtTheHardwarePosition)
{
    FakeServices box;
    SmpteManager m(&box);
    m.SetSampleRate(48000);
    m.SetSMPTEDestination(0x100);
    m.SetSMPTEGenerationMode(kSMPTEGeneratorFollowTransport);
    box.transport = 3;
    box.hardwareSample = 48000 * 2;
    // Nothing calls StartStriping here: in this mode Generate starts the striping itself from the
    // transport state and the hardware position.
    m.Generate(nullptr, 512);
    EXPECT_TRUE(m.IsStriping());
    EXPECT_EQ(box.generatorPosition, 61u); // 2 s + 512 samples at 30 fps: frame 61 comes next
    // The hardware position stays as it was, so only the transport state can cause the stop.
    box.transport = 1;
    m.Generate(nullptr, 512);
    EXPECT_FALSE(m.IsStriping());
}

TEST(SmpteManager, PreferencesRoundTripWithTheirKeys)
{
    FakeServices box;
    SmpteManager m(&box);
    m.SetFrameRate(kFrameRate2997, kFrameFormatDrop, 1);
    m.SetFreewheelAddressTime(500);
    m.SetFreewheelClockTime(-1);
    m.SetSMPTEGenerationMode(kSMPTEGeneratorFollowTransport);
    m.SetSMPTESource(0x201);
    m.SetSMPTEOutputLevel(0x2000);
    OSDictionary* prefs = OSDictionary::withCapacity(1);
    m.SavePrefs(prefs);
    auto* smpte = OSDynamicCast(OSDictionary, prefs->getObject("SMPTE"));
    ASSERT_NE(smpte, nullptr);
    // Pins the full set of keys: a setting added to or dropped from the saved dictionary changes
    // this count.
    EXPECT_EQ(smpte->getCount(), 11u);
    EXPECT_EQ(Number(smpte, "FrameRate"), UInt32(kFrameRate2997));
    EXPECT_EQ(Number(smpte, "FrameFormat"), UInt32(kFrameFormatDrop));
    EXPECT_EQ(Number(smpte, "LastDropFRameRate"), UInt32(kFrameRate2997));
    // No 24-frame format was set in this test, so the saved value is the one the manager started
    // with.
    EXPECT_EQ(Number(smpte, "Last24fpsRate"), UInt32(kFrameRate24));
    EXPECT_EQ(Number(smpte, "FreewheelAddress"), 500u);
    EXPECT_EQ(Number(smpte, "Source"), 0x201u);

    // A new manager starts at the defaults (30 fps, source 0, level 0x4000), so the different
    // values read below must have come from the dictionary.
    SmpteManager restored(&box);
    restored.RestorePrefs(prefs);
    EXPECT_EQ(restored.GetFrameRate(), UInt32(kFrameRate2997));
    EXPECT_EQ(restored.GetFrameFormat(), UInt32(kFrameFormatDrop));
    EXPECT_EQ(restored.GetFreewheelAddressTime(), 500);
    EXPECT_EQ(restored.GetFreewheelClockTime(), -1);
    EXPECT_EQ(restored.GetSMPTEGenerationMode(), UInt32(kSMPTEGeneratorFollowTransport));
    EXPECT_EQ(restored.GetSMPTESource(), 0x201);
    EXPECT_EQ(restored.GetSMPTEOutputLevel(), 0x2000);

    // Without the preference support only the three always-kept keys and the routing are saved;
    // a missing "SMPTE" dictionary restores the defaults.
    box.prefs = false;
    OSDictionary* few = OSDictionary::withCapacity(1);
    m.SavePrefs(few);
    auto* small = OSDynamicCast(OSDictionary, few->getObject("SMPTE"));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->getCount(), 5u);
    EXPECT_EQ(small->getObject("FrameRate"), nullptr);
    SmpteManager empty(&box);
    // A null dictionary has to be accepted. The box has no dedicated input, so the default source
    // is 0 and not 0x100.
    empty.RestorePrefs(nullptr);
    EXPECT_EQ(empty.GetSMPTESource(), 0);
    EXPECT_EQ(empty.GetSMPTEOutputLevel(), 0x4000);
    // The test owns both outer dictionaries from withCapacity. The inner ones came from getObject
    // without a reference of their own, so they must not be used after this.
    prefs->release();
    few->release();
}
} // namespace
