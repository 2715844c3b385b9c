// tessaly-probe against the driver host program: several simulated interfaces listed by name with
// their settings and choice lists, interfaces that come and go while it runs, and what the
// devices that went away answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverHostFixture.h"
#include "support/TestPaths.h"

namespace
{
// Both the driver host and the probes run as child processes in the same runtime directory, so a
// test only sees text. Everything a probe prints gathers in its `seen` string, and the static
// helpers below cut the wanted part out of it.
class TessalyProbe : public DriverHostWithInterfaces
{
protected:
    // Callers wrap this in ASSERT_TRUE, because nothing after it makes sense without a running
    // host. A test that needs the host to be absent simply doesn't call it.
    bool Start(const std::vector<std::string>& models, const std::vector<std::string>& options = {})
    {
        fSocket = fRuntime + "/orvo-driverhost.sock"; // where programs look by default
        return StartHost(models, options);
    }
    // The probe gets only its mode and no `--socket`, so it has to find the host through the
    // default place under `fRuntime`. The caller owns the child and must keep it alive while using
    // its `seen`.
    std::unique_ptr<Child> Probe(const std::string& mode)
    {
        return std::make_unique<Child>(
            std::vector<std::string>{testsupport::BuildPath(TEST_TESSALY_PROBE), mode}, fRuntime, fClientLog);
    }
    // Sends a command to a watching probe and returns what it wrote up to its "end" line.
    static std::string Command(Child& probe, const std::string& line)
    {
        // `seen` still holds the answers to earlier commands, each with its own "end" line.
        // Searching from this offset keeps the loop below from stopping at one of those.
        const size_t from = probe.seen.size();
        const std::string text = line + "\n";
        // A short or failed write gives an empty answer, which then fails the caller's checks on
        // the expected lines.
        if (write(probe.in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "";
        // Each round searches again from `from`, not from the newly read bytes, so an "end" line
        // split over two reads is still found. If nothing more can be read, the partial answer is
        // returned for the caller to judge.
        while (probe.seen.find("end\n", from) == std::string::npos)
            if (!probe.readSome())
                return probe.seen.substr(from);
        return probe.seen.substr(from);
    }
    // The device lines ("device N: NAME") of an output.
    static std::vector<std::string> Devices(const std::string& out) { return Lines(out, "device "); }
    // The value of a setting line of the n-th device (from 1) of an output.
    static std::string Setting(const std::string& out, int device, const std::string& label)
    {
        // The colon after the number matters: without it, device 1 would also match "device 10".
        const size_t at = out.find("device " + std::to_string(device) + ": ");
        if (at == std::string::npos)
            return "";
        // The section runs to the next line that starts with "device ", or to the end of the
        // output for the last device. This keeps a label missing from one device from being
        // answered by the device after it.
        const size_t next = out.find("\ndevice ", at + 1);
        const std::string part = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::vector<std::string> lines = Lines(part, "  " + label + ": ");
        // The 4 covers the two leading spaces plus the colon and space after the label: for
        // "version", 7 + 4 = 11 characters are dropped. A missing device, a missing label and an
        // empty value all give "".
        return lines.empty() ? "" : lines[0].substr(label.size() + 4);
    }
};

TEST_F(TessalyProbe, ListsTheInterfacesByNameWithEverySettingAndChoiceList)
{
    ASSERT_TRUE(Start({"Pexar", "Karvomk3", "Molvanmk3"})) << Logs();
    std::unique_ptr<Child> probe = Probe("list");
    EXPECT_EQ(probe->finish(), 0) << probe->seen << Logs();
    const std::string& out = probe->seen;
    // The listing is in name order, not in the order the models were started, so Pexar, started
    // first, is device 3. The device numbers in the cases below follow this order.
    EXPECT_EQ(Devices(out),
              (std::vector<std::string>{"device 1: Karvomk3", "device 2: Molvan mk3", "device 3: Pexar"}))
        << out;
    EXPECT_TRUE(Lines(out, "alert:").empty()) << out;
    struct Case
    {
        const char* name;
        int device;
        const char* label;
        std::string value;
    };
    // Values are compared whole, so the order within a choice list counts too. It is not always
    // the order of the numbers: the Karvo list has 6 before 5.
    const Case cases[] = {
        {.name = "model code", .device = 2, .label = "model code", .value = "15"},
        {.name = "driver's version text",
         .device = 3,
         .label = "version",
         .value = "firmware: 1.02x4, boot: 0.04b2"},
        {.name = "Karvo mk3 phones at 48 kHz, banks off",
         .device = 1,
         .label = "phones choices",
         .value = "0 Main Out 1 - 2; 1 Analog 1 - 2; 2 Analog 3 - 4; 3 Analog 5 - 6; 4 Analog 7 - 8; 6 "
                  "Phones 1 - 2; "
                  "5 S/PDIF 1 - 2"},
        {.name = "Molvan mk3 phones at 48 kHz, banks off",
         .device = 2,
         .label = "phones choices",
         .value = "0 Analog 1 - 2; 1 Analog 3 - 4; 2 Analog 5 - 6; 3 Analog 7 - 8; 4 AES/EBU 1 - 2; 5 S/PDIF "
                  "1 - 2; "
                  "6 Phones 1 - 2"},
        {.name = "Pexar phones from its table",
         .device = 3,
         .label = "phones choices",
         .value = "1 Phones 1 - 2; 2 Analog 1 - 2; 3 Analog 3 - 4; 4 Analog 5 - 6; 5 Analog 7 - 8; 6 Main "
                  "Out 1 - 2; "
                  "7 S/PDIF 1 - 2"},
        {.name = "output pairs from the channel names",
         .device = 3,
         .label = "output pairs",
         .value = "Main Out 1 - 2, Analog 1 - 2, Analog 3 - 4, Analog 5 - 6, Analog 7 - 8, S/PDIF 1 - 2, "
                  "Phones 1 - 2"},
        {.name = "bank choices",
         .device = 1,
         .label = "bank A output",
         .value = "0 of Disabled, ADAT Optical, TOSLINK"},
        {.name = "options",
         .device = 2,
         .label = "options",
         .value = "Clip Hold Time = 0 of [Off; 2 Sec; 4 Sec; 10 Sec; 1 Min; 5 Min; 8 Min; Infinite], Peak "
                  "Hold Time = 0 "
                  "of [Off; 2 Sec; 4 Sec; 10 Sec; 1 Min; 5 Min; 8 Min; Infinite]"},
        {.name = "bus bandwidth", .device = 1, .label = "bus bandwidth", .value = "enough"},
        {.name = "rates", .device = 3, .label = "sample rates", .value = "44100, 48000, 88200, 96000"},
        {.name = "rate", .device = 3, .label = "sample rate", .value = "44100"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Setting(out, c.device, c.label), c.value) << out;
    }
    // The space after 1.6 keeps a version such as 1.60 from matching, and the line must occur once
    // in the whole output, not once per device.
    EXPECT_EQ(Lines(out, "  driver version: 1.6 ").size(), 1u) << out;
    for (int device = 1; device <= 3; ++device)
    {
        SCOPED_TRACE(device);
        EXPECT_EQ(Setting(out, device, "word source"), "1");
        // `rfind` with position 0 tests only the start of the string. The sources from the second
        // name on may differ between devices.
        EXPECT_EQ(Setting(out, device, "word sources").rfind("1 Internal, 2 ", 0), 0u) << out;
    }
}

// The version text is made from the firmware and boot loader version registers: the Glendo shows
// the same on both of its buses, each version a number with a known stage.
TEST_F(TessalyProbe, TheGlendoShowsItsVersionsAlikeOnFireWireAndUSB)
{
    ASSERT_TRUE(Start({"Glendo", "GlendoUSB"})) << Logs();
    std::unique_ptr<Child> probe = Probe("list");
    EXPECT_EQ(probe->finish(), 0) << probe->seen << Logs();
    const std::string& out = probe->seen;
    // This stops the test before the loop, where a missing device would only show up as an empty
    // version.
    ASSERT_EQ(Devices(out).size(), 2u) << out;
    for (int device = 1; device <= 2; ++device)
    {
        SCOPED_TRACE(device);
        EXPECT_EQ(Setting(out, device, "version"), "firmware: 1.07x2, boot: 0.04") << out;
    }
}

TEST_F(TessalyProbe, InterfacesThatComeAndGoGiveOneRebuildPerBurstAndDefaultsForTheOldRecords)
{
    ASSERT_TRUE(Start({"Karvomk3", "Pexar", "Molvanmk3"}, {"--hotplug"})) << Logs();
    std::unique_ptr<Child> probe = Probe("watch");
    // The first listing must be complete before anything is unplugged, since the counts below
    // start from three listed devices.
    ASSERT_TRUE(probe->waitForLine("end")) << probe->seen << Logs();
    ASSERT_EQ(Devices(probe->seen).size(), 3u) << probe->seen;
    fHost->skipSeen();

    // A burst while the probe's run loop waits: two leave, one arrives.
    EXPECT_EQ(fHost->ask("unplug Pexar"), "unplugged Pexar") << Logs();
    EXPECT_EQ(fHost->ask("unplug Karvomk3"), "unplugged Karvomk3") << Logs();
    EXPECT_EQ(fHost->ask("plug Glendo"), "plugged Glendo") << Logs();
    // A refused unplug must leave the set as it is, so it adds nothing to the device count
    // expected next.
    EXPECT_EQ(fHost->ask("unplug Fenno").rfind("error: no Fenno", 0), 0u) << "nothing to unplug";
    const std::string rebuilt = Command(*probe, "rebuild");
    EXPECT_EQ(Lines(rebuilt, "rebuilt: ").size(), 1u) << rebuilt << Logs();
    // Three devices less two plus one leaves 2. The check before it, on the bare prefix, makes
    // sure the whole burst gave a single rebuild.
    EXPECT_EQ(Lines(rebuilt, "rebuilt: 2 device(s)").size(), 1u) << rebuilt << Logs();
    int changes = 0;
    const size_t after = rebuilt.find(" after ");
    // Has to be an ASSERT: with `npos` the pointer passed to `sscanf` would lie outside the
    // string.
    ASSERT_NE(after, std::string::npos) << rebuilt;
    EXPECT_EQ(std::sscanf(rebuilt.c_str() + after, " after %d", &changes), 1) << rebuilt;
    // Three host commands changed the set, but only two changes are demanded, so the test holds
    // even if some are reported together.
    EXPECT_GE(changes, 2) << "the burst reached the probe as several changes";
    const std::string listed = Command(*probe, "list");
    EXPECT_EQ(Devices(listed), (std::vector<std::string>{"device 1: Glendo", "device 2: Molvan mk3"}))
        << listed;
    EXPECT_EQ(Setting(listed, 1, "phones choices"),
              "2 Main Out 1 - 2; 6 Analog 1 - 2; 7 S/PDIF 1 - 2; 1 Phones 1 - 2")
        << listed;

    // The records of the listing before are gone, whether or not their interface is: every read
    // answers its default and the probe does not fail.
    EXPECT_EQ(fHost->ask("unplug Glendo"), "unplugged Glendo") << Logs();
    // This rebuild replaces the Glendo and Molvan records, and those two are what `gone` reads
    // next.
    EXPECT_EQ(Lines(Command(*probe, "rebuild"), "rebuilt: 1 device(s)").size(), 1u) << probe->seen;
    const std::string gone = Command(*probe, "gone");
    EXPECT_EQ(Lines(gone, "gone: "),
              (std::vector<std::string>{
                  "gone: Glendo", "gone: Molvan mk3 (this record only: the interface is listed again)"}))
        << gone;
    // Two matches per line means one from each old record. The Molvan is still plugged in, so a
    // single match would suggest that its old record still reaches the live device.
    for (const char* line :
         {"  sample rate: 0", "  rate multiplier: 1", "  word source: 0", "  inputs: 0", "  phones: 0",
          "  phones choices: none", "  generic item: 10", "  output pair 1: \" L - R\"", "  name: \"\""})
        EXPECT_EQ(Lines(gone, line).size(), 2u) << line << "\n" << gone;
    // Looks through everything the probe has written since it started, so an alert during any
    // earlier command counts as well.
    EXPECT_TRUE(Lines(probe->seen, "alert:").empty()) << probe->seen;
    Command(*probe, "quit");
    EXPECT_EQ(probe->finish(), 0) << probe->seen;
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(TessalyProbe, FailsWithoutAHostAndRefusesUnknownCommands)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* says; // on its output or its error output
    };
    // No host runs in this test, yet bad arguments must give 2 and not 1, so they have to be
    // refused before the lack of a host is reported.
    const Case cases[] = {
        {.name = "no host", .args = {"list"}, .code = 1, .says = "tessaly-probe: no driver host answers"},
        {.name = "no host, watching", .args = {"watch"}, .code = 1, .says = "no driver host answers"},
        {.name = "unknown mode", .args = {"fast"}, .code = 2, .says = "unknown command \"fast\""},
        {.name = "too many", .args = {"list", "x"}, .code = 2, .says = "unknown command \"x\""},
        {.name = "unknown option", .args = {"--fast"}, .code = 2, .says = "unknown option \"--fast\""},
        {.name = "socket without its path",
         .args = {"--socket"},
         .code = 2,
         .says = "--socket needs the path"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{testsupport::BuildPath(TEST_TESSALY_PROBE)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The cases share one log that keeps growing. Remembering its length lets each case search
        // only its own messages; otherwise the second case could pass on the text left by the
        // first.
        const size_t said = ReadFile(fClientLog).size();
        Child probe(args, fRuntime, fClientLog);
        EXPECT_EQ(probe.finish(), c.code) << probe.seen;
        const std::string out = probe.seen + ReadFile(fClientLog).substr(said);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}
} // namespace
