// The Zozovoz2 on the simulated USB controller through the driver host: it streams in loopback
// while a program keeps its engine running, with the microframe headers and padding the interface
// checks, clock words while it takes its clock from the bus, and a sibling USB device's unplugging
// stops the stream.

#include <cstdio>

#include "DriverHostFixture.h"

namespace
{
const char* const kModel = "Zozovoz2USB";
const char* const kDevice = "Orvo Zozovoz2";

// What a stopped stream line reports of the host's microframes.
struct StreamTotals
{
    unsigned bytes = 0, headerErrors = 0, clockWords = 0, ticks = 0;
};
bool ParseStopped(const std::string& line, StreamTotals& t)
{
    const size_t at = line.find("; data microframes of ");
    return at != std::string::npos &&
           std::sscanf(line.c_str() + at,
                       "; data microframes of %u bytes, %u header errors, %u clock words of %u ticks",
                       &t.bytes, &t.headerErrors, &t.clockWords, &t.ticks) == 4;
}
} // namespace

class DriverHostUSB : public DriverHostWithInterfaces
{
protected:
    // Every stopped line of the interface, each parsed; the test fails on one it cannot read.
    std::vector<StreamTotals> StoppedStreams() const
    {
        std::vector<StreamTotals> out;
        for (const std::string& line : StreamLines(kModel))
        {
            if (line.find(": stopped") == std::string::npos)
                continue;
            StreamTotals t;
            EXPECT_TRUE(ParseStopped(line, t)) << line;
            out.push_back(t);
        }
        return out;
    }
    // Waits for a stream line after the first `after` lines that contains text.
    bool WaitForStreamLine(size_t after, const std::string& text) const
    {
        return WaitFor(
            [&]
            {
                const std::vector<std::string> lines = StreamLines(kModel);
                for (size_t i = after; i < lines.size(); ++i)
                    if (lines[i].find(text) != std::string::npos)
                        return true;
                return false;
            });
    }
};

TEST_F(DriverHostUSB, TheZozovoz2StreamsInLoopbackWithTheHeadersAndPaddingItChecks)
{
    ASSERT_TRUE(StartHost({kModel, "USBSibling"}, {"--loopback"})) << Logs();
    const std::string log = ReadFile(fLog);
    EXPECT_NE(
        log.find(
            "interface Zozovoz2USB (USB product 3): com_orvo_driver_FWA_Device \"Orvo Zozovoz2\" started"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("interface USBSibling (USB product 254): no driver took it"), std::string::npos)
        << log;

    ASSERT_NO_FATAL_FAILURE(ExpectLoopbackStreamUntilClosed(kModel, kDevice));
    const std::vector<StreamTotals> streams = StoppedStreams();
    ASSERT_FALSE(streams.empty()) << Logs();
    for (const StreamTotals& t : streams)
    {
        EXPECT_EQ(t.headerErrors, 0u) << "headers, sizes and padding as the interface checks them";
        // Optical ports in ADAT mode: 8 frames of 18 quadlets after the 24-byte header make 600
        // bytes, sent padded to 1024.
        EXPECT_EQ(t.bytes, 1024u);
        EXPECT_EQ(t.clockWords, 0u) << "on its internal clock the interface needs no clock words";
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(DriverHostUSB, OnTheBusClockEveryGroupOfFramesCarriesItsClockWord)
{
    ASSERT_TRUE(StartHost({kModel}, {"--loopback"})) << Logs();
    std::unique_ptr<Child> program = Client({"drive", kDevice});
    Child& p = *program;
    ASSERT_TRUE(p.waitForLine("ready")) << p.seen << Logs();
    p.skipSeen();
    EXPECT_EQ(p.ask("start"), "start 00000000");
    ASSERT_TRUE(WaitForStreamLine(0, ": started at 44100 Hz, loopback")) << Logs();
    // Clock code 3 (the "SMPTE" source) has the interface follow the bus: the host dictates the
    // ticks of every frame group, from the next buffer it prepares on.
    // Lines counted before the change: the first word may come before the answer does.
    const size_t before = StreamLines(kModel).size();
    EXPECT_EQ(p.ask("clock 5"), "clock 00000000");
    ASSERT_TRUE(WaitForStreamLine(before, ": clock words begin")) << Logs();
    EXPECT_EQ(p.ask("close"), "closed 00000000");
    ASSERT_NO_FATAL_FAILURE(ExpectStreamStoppedAfterTraffic(kModel));
    EXPECT_EQ(p.finish(), 0) << p.seen;

    const StreamTotals last = StoppedStreams().back();
    EXPECT_EQ(last.headerErrors, 0u);
    EXPECT_GT(last.clockWords, 0u) << Logs();
    // A word gives the whole ticks of the 49.152 MHz device clock one 44.1 kHz frame lasts
    // (1114.56: 1114 or 1115), give or take what the slaving corrects.
    EXPECT_GE(last.ticks, 1114u - 2) << Logs();
    EXPECT_LE(last.ticks, 1115u + 2) << Logs();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(DriverHostUSB, ASiblingUnpluggedOnTheSameControllerStopsTheStream)
{
    ASSERT_TRUE(StartHost({kModel, "USBSibling"}, {"--loopback"})) << Logs();
    std::unique_ptr<Child> program = Client({"drive", kDevice});
    Child& p = *program;
    ASSERT_TRUE(p.waitForLine("ready")) << p.seen << Logs();
    p.skipSeen();
    EXPECT_EQ(p.ask("start"), "start 00000000");
    ASSERT_TRUE(WaitForStreamLine(0, ": started at 44100 Hz, loopback")) << Logs();

    Signal(fHost->pid, SIGUSR1);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(fLog).find("SIGUSR1: 1 USB sibling(s) unplugged") != std::string::npos; }))
        << Logs();
    // The interface's driver stopped its stream while the sibling went: a stopped line comes
    // between the host's two lines about the unplugging.
    const std::string log = ReadFile(fLog);
    const size_t from = log.find("SIGUSR1: unplugging the USB siblings");
    const size_t to = log.find("SIGUSR1: 1 USB sibling(s) unplugged");
    ASSERT_NE(from, std::string::npos);
    const std::string between = log.substr(from, to - from);
    EXPECT_NE(between.find("stream of interface Zozovoz2USB (USB product 3): stopped after"),
              std::string::npos)
        << log;

    EXPECT_EQ(p.ask("close"), "closed 00000000");
    EXPECT_EQ(p.finish(), 0) << p.seen;
    EXPECT_EQ(StopHost(), 0) << Logs();
}
