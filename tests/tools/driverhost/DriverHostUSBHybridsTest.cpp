// The hybrids on the simulated USB controller through the driver host: each is taken by the audio
// driver and published as a sound device, streams while a program keeps its engine running (the
// host's data reaches the interface, stamped and marked frames come back), stops when the program
// closes, and a sibling USB device's unplugging stops a running stream.

#include <cstdio>

#include "DriverHostFixture.h"

namespace
{
struct HybridCase
{
    const char* model;   // as the host names the interface
    unsigned product;    // its USB product id: the box type
    const char* device;  // the audio device's name
    unsigned frameBytes; // of its input frames at the engine's rate
};

const HybridCase kCases[] = {
    {.model = "GlendoUSB", .product = 51, .device = "Orvo Glendo", .frameBytes = 36},
    {.model = "Karvomk3USB", .product = 53, .device = "Orvo Karvomk3 Hybrid", .frameBytes = 72},
    {.model = "Briskomk3USB", .product = 55, .device = "Orvo Briskomk3 Hybrid", .frameBytes = 72},
};

// What a stopped stream line of a hybrid reports.
struct HybridStream
{
    long long packetsIn = 0, framesOut = 0, bytesIn = 0;
    unsigned frameBytes = 0, badMarkers = 0;
};
bool ParseStopped(const std::string& line, HybridStream& s)
{
    const size_t at = line.find(": stopped after ");
    return at != std::string::npos &&
           std::sscanf(
               line.c_str() + at,
               ": stopped after %lld data packets in and %lld frames out; %lld bytes in, input frames "
               "of %u bytes, %u without their marker",
               &s.packetsIn, &s.framesOut, &s.bytesIn, &s.frameBytes, &s.badMarkers) == 5;
}
} // namespace

class DriverHostUSBHybrids : public DriverHostWithInterfaces
{
protected:
    // Waits for a stream line of the model after the first `after` lines that contains text.
    bool WaitForStreamLine(const std::string& model, size_t after, const std::string& text) const
    {
        return WaitFor(
            [&]
            {
                const std::vector<std::string> lines = StreamLines(model);
                for (size_t i = after; i < lines.size(); ++i)
                    if (lines[i].find(text) != std::string::npos)
                        return true;
                return false;
            });
    }
    // Starts the engine of the device through a program of its own and waits until the host's data
    // reaches the interface; the program is left running.
    std::unique_ptr<Child> StartStreaming(const HybridCase& c)
    {
        std::unique_ptr<Child> program = Client({"drive", c.device});
        Child& p = *program;
        EXPECT_TRUE(p.waitForLine("ready")) << p.seen << Logs();
        p.skipSeen();
        const std::string rate = Word(p.ask("engine"), "rate");
        const size_t before = StreamLines(c.model).size();
        EXPECT_EQ(p.ask("start"), "start 00000000");
        EXPECT_TRUE(WaitForStreamLine(c.model, before, ": started at " + rate + " Hz")) << Logs();
        EXPECT_TRUE(WaitForStreamLine(c.model, before, ": data from the host")) << Logs();
        return program;
    }
    // Waits until the model's last stream line is a stop; every stopped line after the first
    // `after` lines, parsed (the test fails on one it cannot read).
    std::vector<HybridStream> StoppedSince(const std::string& model, size_t after) const
    {
        EXPECT_TRUE(WaitFor(
            [&]
            {
                const std::vector<std::string> lines = StreamLines(model);
                return lines.size() > after && lines.back().find(": stopped after") != std::string::npos;
            }))
            << Logs();
        std::vector<HybridStream> out;
        const std::vector<std::string> lines = StreamLines(model);
        for (size_t i = after; i < lines.size(); ++i)
        {
            if (lines[i].find(": stopped after") == std::string::npos)
                continue;
            HybridStream s;
            EXPECT_TRUE(ParseStopped(lines[i], s)) << lines[i];
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(DriverHostUSBHybrids, EachHybridStartsOverUSBStreamsAndStopsWhenClosed)
{
    std::vector<std::string> models{"USBSibling"};
    for (const HybridCase& c : kCases)
        models.push_back(c.model);
    ASSERT_TRUE(StartHost(models, {"--loopback"})) << Logs();

    for (const HybridCase& c : kCases)
    {
        SCOPED_TRACE(c.model);
        const std::string taken = "interface " + std::string(c.model) + " (USB product " +
                                  std::to_string(c.product) + "): com_orvo_driver_FWA_Device \"" + c.device +
                                  "\" started";
        EXPECT_NE(ReadFile(fLog).find(taken), std::string::npos) << Logs();

        const size_t before = StreamLines(c.model).size();
        std::unique_ptr<Child> program = StartStreaming(c);
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(program->ask("close"), "closed 00000000");
        EXPECT_EQ(program->finish(), 0) << program->seen;

        // The engine may restart the stream on its own (a rate it measured): every stream is
        // checked, and the one that carried the host's data moved frames both ways.
        const std::vector<HybridStream> streams = StoppedSince(c.model, before);
        ASSERT_FALSE(streams.empty()) << Logs();
        bool moved = false;
        for (const HybridStream& s : streams)
        {
            EXPECT_EQ(s.badMarkers, 0u) << "every input frame carries its marker";
            EXPECT_EQ(s.frameBytes, c.frameBytes) << "the input frames the driver reads";
            moved = moved || (s.packetsIn > 0 && s.bytesIn > 0 && s.framesOut > 0);
        }
        EXPECT_TRUE(moved) << Logs();
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(DriverHostUSBHybrids, ASiblingUnpluggedOnTheSameControllerStopsTheStream)
{
    const HybridCase& c = kCases[0];
    ASSERT_TRUE(StartHost({c.model, "USBSibling"})) << Logs();
    std::unique_ptr<Child> program = StartStreaming(c);
    ASSERT_FALSE(HasFailure());

    Signal(fHost->pid, SIGUSR1);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(fLog).find("SIGUSR1: 1 USB sibling(s) unplugged") != std::string::npos; }))
        << Logs();
    // The driver stopped its stream while the sibling went: a stopped line comes between the host's
    // two lines about the unplugging.
    const std::string log = ReadFile(fLog);
    const size_t from = log.find("SIGUSR1: unplugging the USB siblings");
    const size_t to = log.find("SIGUSR1: 1 USB sibling(s) unplugged");
    ASSERT_NE(from, std::string::npos);
    EXPECT_NE(
        log.substr(from, to - from).find("stream of interface GlendoUSB (USB product 51): stopped after"),
        std::string::npos)
        << log;

    EXPECT_EQ(program->ask("close"), "closed 00000000");
    EXPECT_EQ(program->finish(), 0) << program->seen;
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(DriverHostUSBHybrids, TheSoundDeviceListShowsThem)
{
    // Programs of the user look for the host at the default place.
    fSocket = fRuntime + "/orvo-driverhost.sock";
    std::vector<std::string> models;
    for (const HybridCase& c : kCases)
        models.push_back(c.model);
    ASSERT_TRUE(StartHost(models)) << Logs();

    Child lister({TEST_SOUND_DEVICES, "list"}, fRuntime, fClientLog);
    EXPECT_EQ(lister.finish(), 0) << lister.seen << Logs();
    EXPECT_EQ(Lines(lister.seen, "device ").size(), std::size(kCases)) << lister.seen;
    for (const HybridCase& c : kCases)
        EXPECT_NE(lister.seen.find("  name: " + std::string(c.device) + "\n"), std::string::npos)
            << c.device << "\n"
            << lister.seen;
    EXPECT_EQ(StopHost(), 0) << Logs();
}
