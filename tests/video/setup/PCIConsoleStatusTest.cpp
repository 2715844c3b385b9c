// The PCI console's texts and its status rule as pure functions: the format names, the two
// placeholder substitutions kept apart, the version text, and the three panels' texts and colours
// for the card's situations, from a table of configuration snapshots.
#include "SetupFixture.h"

#include "PCIConsole/PCIConsoleStatus.h"
#include "PCIConsole/PCIConsoleText.h"
#include "PCIConsole/PCISetupPage.h"
#include "XML/XMLSerializableUtils.h"
#include "setup/FirmwareUpdateWindow.h"

// Its own namespace, so that its using-directives stay in this file in a batched build.
namespace pciconsolestatustest
{
using namespace Zorbine;
using namespace Zorbine::PCIConsole;
using quellmartest::U;

namespace
{
// SetUp runs before each test body, so the resources are chosen before a test looks up its first
// text.
class PCIConsoleTexts : public ::testing::Test
{
protected:
    void SetUp() override { quellmartest::UseQuellmarResources(); }
};

// Looks an expected text up by its key, so the cases check which text is chosen and not how it is
// worded. The std::string result can be joined with + to build texts of two lines.
std::string L(char const* key)
{
    return LookupString(key).utf8_str();
}

// Builds an expected text with its own replacement of the first "*", independent of the Substitute
// functions under test. A text without the mark comes back unchanged.
std::string Sub(char const* key, std::string const& with)
{
    std::string text = L(key);
    const size_t at = text.find('*');
    if (at != std::string::npos)
        text.replace(at, 1, with);
    return text;
}

// Compares all four components exactly, without a tolerance. That suits constants that are passed
// on but never calculated with.
bool SameColor(RGBAColor const& a, RGBAColor const& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}
} // namespace

TEST_F(PCIConsoleTexts, EveryFormatAndRateHasItsExactName)
{
    struct Case
    {
        // Bits 8 to 11 select the format and bits 12 to 14 the rate. In 0x6200 the 2 is 720p and
        // the 6 is 59.94. 0xB4FF loses bit 15 and its low byte, leaves 0x3400 and so reads "1080i
        // 29.97".
        unsigned long value;
        char const* name;
    } const cases[] = {
        {0x3000, "486i 29.97"},
        {0x2100, "576i 25"},
        {0x0200, "720p 23.976"},
        {0x1200, "720p 24"},
        {0x2200, "720p 25"},
        {0x3200, "720p 29.97"},
        {0x4200, "720p 30"},
        {0x5200, "720p 50"},
        {0x6200, "720p 59.94"},
        {0x7200, "720p 60"},
        {0x0300, "1080p 23.976"},
        {0x1300, "1080p 24"},
        {0x2300, "1080p 25"},
        {0x3300, "1080p 29.97"},
        {0x4300, "1080p 30"},
        {0x2400, "1080i 25"},
        {0x3400, "1080i 29.97"},
        {0x4400, "1080i 30"},
        {0x0500, "1080psf 23.976"},
        {0x1500, "1080psf 24"},
        {0x2500, "1080psf 25"},
        {0x3500, "1080psf 29.97"},
        {0x4500, "1080psf 30"},
        // Bit 15 and the low byte are not part of the key.
        {0xB4FF, "1080i 29.97"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(ConfigStringKey(c.value), nullptr);
        EXPECT_STREQ(ConfigStringKey(c.value), c.name);
        EXPECT_EQ(GetConfigString(c.value).utf8_str(), c.name) << "the table's text is the name itself";
    }
    // Combinations without a name. 0x5400 would be 1080i at 50, 0x7300 1080p at 60 and 0x3100 576i
    // at 29.97, while the format digit 6 of 0x0600 occurs in no named value.
    for (unsigned long value : {0x0000ul, 0x0100ul, 0x5400ul, 0x7300ul, 0x0600ul, 0x3100ul})
    {
        SCOPED_TRACE(value);
        // The key is null for such a value, so a caller must check it before use; GetConfigString
        // gives an empty text instead.
        EXPECT_EQ(ConfigStringKey(value), nullptr);
        EXPECT_TRUE(GetConfigString(value).empty());
    }
}

// The console's substitution replaces the first occurrence only; the firmware window's, every one.
TEST_F(PCIConsoleTexts, TheTwoSubstitutionsAreKeptApart)
{
    // Both calls are qualified because the using-directives above make both functions visible, and
    // a plain Substitute would be ambiguous.
    EXPECT_EQ(PCIConsole::Substitute(U("* and *"), U("*"), U("OQL")).utf8_str(), "OQL and *");
    EXPECT_EQ(Zorbine::Substitute(U("* and *"), U("*"), U("OQL")).utf8_str(), "OQL and OQL");
    EXPECT_EQ(PCIConsole::Substitute(U("no mark"), U("#"), U("x")).utf8_str(), "no mark");
    // An empty replacement deletes the mark, and again only the first: "a#b#" becomes "ab#".
    EXPECT_EQ(PCIConsole::Substitute(U("a#b#"), U("#"), U("")).utf8_str(), "ab#");
}

TEST_F(PCIConsoleTexts, VersionNumbersReadAsTheSetupPageShowsThem)
{
    struct Case
    {
        // Read as hex digits. 0x152000 gives 1, 5 and 2, hence "1.52"; a zero third digit is left
        // out, as in "1.5". The next digit gives a letter, 2 for d, 4 for a and 6 for b, and the
        // low byte follows when it is not zero: 0x150604 is "1.5b4". Without a letter the low byte
        // follows directly, so 0x150003 is "1.53".
        unsigned long version;
        char const* text;
    } const cases[] = {
        {0x150000, "1.5"},  {0x152000, "1.52"}, {0x150604, "1.5b4"},
        {0x150400, "1.5a"}, {0x150200, "1.5d"}, {0x150003, "1.53"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PCIConsole::FormatVersionNumber(c.version).utf8_str(), c.text);
    }
}

// Pins the numbers themselves. The panel test below compares with the same constants and would not
// notice a changed value.
TEST_F(PCIConsoleTexts, StatusColoursAreExact)
{
    EXPECT_TRUE(SameColor(kStatusYellow, RGBAColor{1.0f, 0.8980392f, 0.32156864f, 1.0f}));
    EXPECT_TRUE(SameColor(kStatusRed, RGBAColor{1.0f, 0.0f, 0.1f, 1.0f}));
}

// The three panels for the card's situations.
TEST_F(PCIConsoleTexts, TheStatusPanelsFollowTheSnapshot)
{
    constexpr unsigned long kPlayback = 0x40000000;
    constexpr unsigned long k1080i2997 = 0x3400;
    constexpr unsigned long k720p5994 = 0x6200;
    // The starting point of the cases: 1080i 29.97 in capture mode with input 5. The clock is 0
    // for the video input, 0x10000 for internal and 0x20000 for the reference. Fields not set here
    // keep the snapshot's defaults, and the cases rely on those for an available card with nothing
    // detected and no lock.
    const auto capture = [](unsigned long clock)
    {
        StatusSnapshot s;
        s.captureClock = clock;
        s.formatAndRate = 0x3400;
        s.inputSource = 5;
        s.oqlSDI = true;
        return s;
    };
    // Starts from capture(0) and changes only the mode and the playback clock: 0 is internal,
    // 0x8000000 the reference and 0x18000000 the video input.
    const auto playback = [&](unsigned long clock)
    {
        StatusSnapshot s = capture(0);
        s.operationMode = kPlayback;
        s.playbackClock = clock;
        return s;
    };
    // A lastStatus of 1 is what turns the lock text to "Genlock ON". The snapshot is taken by
    // value, so the helpers can be nested without changing one another's input.
    const auto locked = [](StatusSnapshot s)
    {
        s.lastStatus = 1;
        return s;
    };
    // Applies a case's own changes to a copy, which keeps each row to the fields that set it apart
    // from the starting point.
    const auto with = [](StatusSnapshot s, auto change)
    {
        change(s);
        return s;
    };
    enum Colour
    {
        Y,
        R
    };
    struct Case
    {
        char const* what;
        StatusSnapshot snapshot;
        // Expected texts in full; an empty string means that the panel must show nothing.
        std::string lock, message, format;
        Colour lockColour, messageColour, formatColour;
    };
    const std::string on = L("Genlock ON"), off = L("Genlock OFF");
    // Follows the message on a second line when playback is clocked from the video input and that
    // input is missing or unsuitable.
    const std::string pbNote = "\n" + L("PB Clock Source = Input");
    // The lock colour is red just where the text is "Genlock OFF"; the message is red only for an
    // offline card. A reference may run at the output's rate or half of it: 29.97 serves 59.94,
    // and 25 serves 50 even before the lock, with an empty message. The reverse, 59.94 for an
    // output of 29.97, is incompatible. With isocPriority 3 an idle holder is shown only if it has
    // a name; without one the card's own idle text stays.
    const Case cases[] = {
        {"offline internal card",
         with(capture(0), [](auto& s) { s.available = false, s.shortName = U("OQL-SDI"); }), "",
         Sub("PCIDeviceOffline", "OQL-SDI"), "", Y, R, Y},
        {"offline card in an enclosure",
         with(capture(0),
              [](auto& s) { s.available = false, s.hotSwappable = true, s.shortName = U("OQL-SDI"); }),
         "", Sub("PCIDeviceOfflineEjectable", "OQL-SDI"), "", Y, R, Y},
        {"capture internal, idle", locked(capture(0x10000)), on, L("Capture mode, idle"), L("Master mode"), Y,
         Y, Y},
        {"capture from the input, matching",
         locked(with(capture(0), [](auto& s) { s.hasDetected = true, s.detected = 0x3400; })), on,
         L("Capture mode, idle"), Sub("Input-Format", "1080i 29.97"), Y, Y, Y},
        {"capture from the input, nothing there", capture(0), off, L("No input detected"), L("No input"), R,
         Y, R},
        {"capture from the input, another format",
         with(capture(0), [](auto& s) { s.hasDetected = true, s.detected = 0x2400; }), off,
         Sub("Format * does not match", "1080i 25"), Sub("Input-Format", "1080i 25"), R, Y, R},
        {"playback from the input, nothing there", playback(0x18000000), off, L("No input detected") + pbNote,
         L("No input"), R, Y, R},
        {"playback internal", locked(playback(0)), on, L("Playback mode, idle"), "", Y, Y, Y},
        {"playback from a 29.97 reference at 59.94",
         locked(with(playback(0x8000000),
                     [](auto& s) { s.formatAndRate = k720p5994, s.hasRef = true, s.ref = 0x3400; })),
         on, L("Playback mode, idle"), Sub("REF-Format", "1080i 29.97"), Y, Y, Y},
        {"playback from a 25 reference at 50",
         with(playback(0x8000000),
              [](auto& s) { s.formatAndRate = 0x5200, s.hasRef = true, s.ref = 0x2400; }),
         off, "", Sub("REF-Format", "1080i 25"), R, Y, Y},
        {"playback from a 59.94 reference at 29.97",
         with(playback(0x8000000),
              [](auto& s) { s.formatAndRate = 0x3200, s.hasRef = true, s.ref = 0x6200; }),
         off, L("REF format incompatible"), Sub("REF-Format", "720p 59.94"), R, Y, R},
        {"playback from a missing reference", playback(0x8000000), off, L("No REF input detected"),
         L("No Ref Input"), R, Y, R},
        {"capture from the reference with SDI, both fine",
         locked(with(capture(0x20000), [](auto& s)
                     { s.hasRef = true, s.ref = 0x3400, s.hasDetected = true, s.detected = k1080i2997; })),
         on, L("Capture mode, idle"),
         Sub("REF-Format", "1080i 29.97") + "\n" + Sub("SDI-Format", "1080i 29.97"), Y, Y, Y},
        {"capture from the reference with SDI, no input",
         with(capture(0x20000), [](auto& s) { s.hasRef = true, s.ref = 0x3400; }), off,
         L("No input detected"), Sub("REF-Format", "1080i 29.97") + "\n" + L("No SDI Input"), R, Y, R},
        {"capture from the reference with HDMI", with(capture(0x20000), [](auto& s) { s.inputSource = 4; }),
         off, L("Capture REF In not SDI"), "", R, Y, Y},
        {"HD format on an SD input in playback",
         with(playback(0x18000000), [](auto& s) { s.compatibility = 1; }), off,
         L("HD Format With SD Connector") + pbNote, L("No input"), R, Y, R},
        {"slow 720p off SDI on the OQL-SDI",
         with(capture(0), [](auto& s) { s.compatibility = 2, s.formatAndRate = 0x3200; }), off,
         Sub("No slow 720p input use SDI", "720p 29.97"), L("No input"), R, Y, R},
        {"slow 720p on the Lumac",
         with(capture(0), [](auto& s) { s.compatibility = 2, s.formatAndRate = 0x3200, s.oqlSDI = false; }),
         off, Sub("No slow 720p input", "720p 29.97"), L("No input"), R, Y, R},
        {"this program previews",
         locked(with(capture(0x10000), [](auto& s) { s.isocPriority = 1, s.thisProgramHolds = true; })), on,
         L("ConsolePreviewing"), L("Master mode"), Y, Y, Y},
        {"an unnamed program previews",
         locked(with(capture(0x10000), [](auto& s) { s.isocPriority = 3, s.activeAnywhere = true; })), on,
         L("Unknown-Previewing"), L("Master mode"), Y, Y, Y},
        {"an unnamed program captures",
         locked(with(capture(0x10000),
                     [](auto& s) { s.isocPriority = 3, s.activeAnywhere = true, s.captureType = 1; })),
         on, L("Unknown-Capturing"), L("Master mode"), Y, Y, Y},
        {"an unnamed program holds the card idle",
         locked(with(playback(0), [](auto& s) { s.isocPriority = 3; })), on, L("Playback mode, idle"), "", Y,
         Y, Y},
        {"a named program plays",
         locked(with(playback(0), [](auto& s)
                     { s.isocPriority = 3, s.activeAnywhere = true, s.clientName = U("Cutter"); })),
         on, Sub("App-Playing", "Cutter"), "", Y, Y, Y},
        {"a named program holds the card idle",
         locked(with(playback(0), [](auto& s) { s.isocPriority = 3, s.clientName = U("Cutter"); })), on,
         Sub("App-InUse", "Cutter"), "", Y, Y, Y},
        {"the audio page's message on the audio page",
         locked(with(capture(0x10000), [](auto& s)
                     { s.audioPageShown = true, s.hasAudioMessage = true, s.audioMessage = U("no audio"); })),
         on, "no audio", L("Master mode"), Y, Y, Y},
    };
    for (Case const& c : cases)
    {
        // Names the failing row, since the checks below share the same lines for all cases.
        SCOPED_TRACE(c.what);
        StatusPanels const p = ComputeStatusPanels(c.snapshot);
        EXPECT_EQ(p.lock.utf8_str(), c.lock);
        EXPECT_EQ(p.message.utf8_str(), c.message);
        EXPECT_EQ(p.format.utf8_str(), c.format);
        // True for the two offline cases only, whose lock and format texts are empty. The colours
        // in the result are still defined then, and the checks below expect yellow for both.
        EXPECT_EQ(p.keepLockAndFormatColors, !c.snapshot.available);
        // Each colour is checked on its own, because the panels differ within a case: a missing
        // input gives a red lock and format beside a yellow message.
        EXPECT_TRUE(SameColor(p.lockColor, c.lockColour == Y ? kStatusYellow : kStatusRed)) << "lock colour";
        EXPECT_TRUE(SameColor(p.messageColor, c.messageColour == Y ? kStatusYellow : kStatusRed))
            << "message colour";
        EXPECT_TRUE(SameColor(p.formatColor, c.formatColour == Y ? kStatusYellow : kStatusRed))
            << "format colour";
    }
}
} // namespace pciconsolestatustest
