// The Zozovoz2 on the simulated USB controller through the driver host: it streams in loopback
// while a program keeps its engine running, with the microframe headers and padding the interface
// checks, clock words while it takes its clock from the bus, a sibling USB device's unplugging
// stops the stream, and every later stream at either rate carries what is played as the first did.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DriverHostFixture.h"
#include "support/TestPaths.h"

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
    // Five plays of a second at 44.1 and five at 48 kHz recorded in loopback (below); without
    // judgeSound only each play's one stream is judged.
    void PlaysComeBackWholeEveryTime(const char* model, const char* device, bool judgeSound = true);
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

namespace
{
// Whether the host's and the programs' lines of a play say that a busy machine disturbed it: what
// the programs or the driver lost, each said in its own words.
bool Disturbed(const std::string& host, const std::string& programs)
{
    for (const char* said : {"microframes refused", "output in time failed", "'s output came too late for",
                             "asked for output at", "streaming in phase failed"})
        if (host.find(said) != std::string::npos)
            return true;
    for (const char* said : {"skipped ahead", "was read too late", "was written too slowly"})
        if (programs.find(said) != std::string::npos)
            return true;
    return false;
}

// Raw floats, interleaved: a 441 Hz sine of a quarter of full scale on every channel.
bool WriteTone(const std::string& path, size_t frames, unsigned channels, unsigned rate)
{
    std::vector<float> samples(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            samples[f * channels + c] = 0.25f * float(std::sin(2.0 * M_PI * 441.0 * double(f) / rate));
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(samples.data(), sizeof(float), samples.size(), out) == samples.size();
    return std::fclose(out) == 0 && written;
}

// The 10 ms blocks of a one-channel raw recording whose peak reaches half the tone's.
size_t SoundingBlocks(const std::string& path, unsigned rate)
{
    const std::string bytes = ReadFile(path);
    const size_t frames = bytes.size() / sizeof(float), block = rate / 100;
    size_t sounding = 0;
    for (size_t first = 0; first + block <= frames; first += block)
    {
        float peak = 0;
        for (size_t f = first; f < first + block; ++f)
        {
            float v;
            std::memcpy(&v, bytes.data() + f * sizeof v, sizeof v);
            peak = std::max(peak, std::fabs(v));
        }
        sounding += peak >= 0.125f;
    }
    return sounding;
}
} // namespace

// Five plays recorded in loopback at 44.1 and five at 48 kHz, each a stream of its own: every
// stream runs once from the recorder's start to its end and (judgeSound, in the direct loop)
// brings the played second back whole; without judgeSound the plays go through the loopback
// cable and the interface's mixer.
// A busy machine may disturb a stream (a program held up long enough to skip ahead, a program's
// output reaching the engine or the driver after its frames played, a half of the output written
// too late, the stream resynchronised and its input silent until locked again, the input
// measurement missed at the boundaries and the stream restarted for it: the programs and the
// driver say so); such a stream still brings a third of the second back, unless it was restarted.
void DriverHostUSB::PlaysComeBackWholeEveryTime(const char* model, const char* device, bool judgeSound)
{
    fSocket = fRuntime + "/orvo-driverhost.sock"; // where the sound system looks for the host
    ASSERT_TRUE(StartHost({model}, {judgeSound ? "--loopback-direct" : "--loopback"})) << Logs();
    std::string shown;
    ASSERT_EQ(RunSoundDevices({"show", device}, shown), 0) << shown << Logs();
    const unsigned outputs = unsigned(Lines(shown, "  output channel ").size());
    ASSERT_GT(outputs, 0u) << shown;

    for (const unsigned rate : {44100u, 48000u})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        std::string out;
        ASSERT_EQ(RunSoundDevices({"rate", device, std::to_string(rate)}, out), 0) << out << Logs();
        const std::string played = fDir + "/tone.raw";
        ASSERT_TRUE(WriteTone(played, rate, outputs, rate));
        for (int play = 0; play < 5; ++play)
        {
            SCOPED_TRACE("play " + std::to_string(play));
            const size_t before = StreamLines(model).size();
            const size_t hostSaid = ReadFile(fLog).size(), said = ReadFile(fClientLog).size();
            const std::string take = fDir + "/take.raw";
            Child recorder(
                {testsupport::BuildPath(TEST_SOUND_DEVICES), "record", device, take, "60", "--channels", "1"},
                fRuntime, fClientLog);
            ASSERT_TRUE(recorder.waitForLine("recording from " + std::string(device)))
                << recorder.seen << Logs();
            // Until the output has found the input's phase the stream's input is silent (the engine
            // says so: its sync is not running); the tone plays once it is.
            ASSERT_TRUE(WaitFor(
                [&]
                {
                    std::string engines;
                    const bool listed = RunClient({"engines"}, engines) == 0;
                    const std::vector<std::string> lines = Lines(engines, "engine\t");
                    return listed && !lines.empty() && Field(lines[0], "locked") == "1";
                }))
                << "the stream's lock\n"
                << Logs();
            ASSERT_EQ(RunSoundDevices({"play", device, played}, out), 0) << out << Logs();
            // The recorder, which writes as it goes, takes in a further half second before it is
            // stopped: the end of the played second has come back by then.
            const size_t taken = ReadFile(take).size();
            ASSERT_TRUE(WaitFor([&] { return ReadFile(take).size() >= taken + rate / 2 * sizeof(float); }))
                << Logs();
            Signal(recorder.pid, SIGINT);
            ASSERT_EQ(recorder.finish(), 0) << recorder.seen << Logs();
            ASSERT_TRUE(WaitFor(
                [&]
                {
                    const std::vector<std::string> lines = StreamLines(model);
                    return lines.size() > before && lines.back().find(": stopped") != std::string::npos;
                }))
                << Logs();
            const std::vector<std::string> lines = StreamLines(model);
            size_t starts = 0;
            for (size_t i = before; i < lines.size(); ++i)
                starts += lines[i].find(": started at " + std::to_string(rate) + " Hz") != std::string::npos;
            const std::string hostLog = ReadFile(fLog).substr(hostSaid);
            const bool measurementMissed = hostLog.find("input rate measurement failed") != std::string::npos;
            const bool disturbed = measurementMissed || Disturbed(hostLog, ReadFile(fClientLog).substr(said));
            EXPECT_GE(starts, 1u) << Logs();
            if (!measurementMissed)
            {
                EXPECT_EQ(starts, 1u) << "one stream from the recorder's start to its end\n" << Logs();
            }
            const size_t sounding = SoundingBlocks(take, rate);
            // A restart costs more than the second played; a stream that had one is not judged by it.
            if (judgeSound && !measurementMissed)
            {
                EXPECT_GE(sounding, disturbed ? 30u : 98u)
                    << "10 ms blocks of the played second that came back\n"
                    << Logs();
            }
            if (judgeSound && !disturbed)
            {
                EXPECT_LE(sounding, 101u);
            }
        }
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(DriverHostUSB, StreamsEveryTimeAtEitherRate)
{
    PlaysComeBackWholeEveryTime(kModel, kDevice);
}

// The Glendo as a hybrid on USB, through the loopback cable and its register mixer: every play is
// one stream, however busy the machine (a phase lost under load is found again in place, never by
// restarting the stream). What comes back of a loaded play is not judged here: such a play loses
// its phase for long.
TEST_F(DriverHostUSB, TheGlendoStreamsOnceForEveryPlayAtEitherRate)
{
    PlaysComeBackWholeEveryTime("GlendoUSB", "Orvo Glendo", false);
}
