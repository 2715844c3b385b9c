// The hybrids on the simulated USB controller through the driver host: each is taken by the audio
// driver and published as a sound device, streams while a program keeps its engine running (the
// host's data reaches the interface, stamped and marked frames come back), stops when the program
// closes, loops what a program plays back to the input channels of the same numbers, and a sibling
// USB device's unplugging stops a running stream.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DriverHostFixture.h"
#include "support/TestPaths.h"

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
// The sine played on output channel k (from 1) has the amplitude k / 64, so that each channel is
// told apart by its peak.
float Amplitude(unsigned channel)
{
    return float(channel) / 64.0f;
}

// Writes frames of raw floats, interleaved: a 441 Hz sine at the rate on every channel, each with
// its own amplitude.
bool WriteSines(const std::string& path, size_t frames, unsigned channels, unsigned rate)
{
    std::vector<float> samples(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            samples[f * channels + c] =
                Amplitude(c + 1) * float(std::sin(2.0 * M_PI * 441.0 * double(f) / rate));
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(samples.data(), sizeof(float), samples.size(), out) == samples.size();
    return std::fclose(out) == 0 && written;
}

// The typical peak of each channel of a file of interleaved raw floats: the median of the peaks of
// its 10 ms blocks that carry sound (0 when none does), so that a block a busy machine mixed twice
// or cut short does not decide it. Empty when the file holds no whole frames.
std::vector<float> Peaks(const std::string& path, unsigned channels, unsigned rate)
{
    std::vector<float> peaks;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return peaks;
    std::vector<float> samples;
    float v;
    while (std::fread(&v, sizeof v, 1, in) == 1)
        samples.push_back(v);
    std::fclose(in);
    if (samples.empty() || samples.size() % channels != 0)
        return peaks;
    const size_t frames = samples.size() / channels, block = std::max(1u, rate / 100);
    for (unsigned c = 0; c < channels; ++c)
    {
        std::vector<float> sounding;
        for (size_t first = 0; first < frames; first += block)
        {
            float peak = 0;
            for (size_t f = first; f < std::min(frames, first + block); ++f)
                peak = std::max(peak, std::fabs(samples[f * channels + c]));
            if (peak > 0.0005f)
                sounding.push_back(peak);
        }
        if (sounding.empty())
        {
            peaks.push_back(0.0f);
            continue;
        }
        std::nth_element(sounding.begin(), sounding.begin() + sounding.size() / 2, sounding.end());
        peaks.push_back(sounding[sounding.size() / 2]);
    }
    return peaks;
}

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

// A program plays a sine with another amplitude on each output channel while another records: in
// loopback each input channel that has an output channel of its number carries that channel's sine
// (the interfaces number their channels in other orders than their frames hold them), and the
// others stay silent.
TEST_F(DriverHostUSBHybrids, WhatIsPlayedComesBackOnTheInputChannelsOfTheSameNumbersInLoopback)
{
    fSocket = fRuntime + "/orvo-driverhost.sock"; // where the sound system looks for the host
    std::vector<std::string> models;
    for (const HybridCase& c : kCases)
        models.push_back(c.model);
    ASSERT_TRUE(StartHost(models, {"--loopback-direct"})) << Logs();

    for (const HybridCase& c : kCases)
    {
        SCOPED_TRACE(c.model);
        std::string shown;
        ASSERT_EQ(RunSoundDevices({"show", c.device}, shown), 0) << shown << Logs();
        const unsigned outputs = unsigned(Lines(shown, "  output channel ").size());
        const unsigned inputs = unsigned(Lines(shown, "  input channel ").size());
        unsigned rate = 0;
        const std::vector<std::string> rates = Lines(shown, "  nominal rate: ");
        ASSERT_EQ(rates.size(), 1u) << shown;
        ASSERT_EQ(std::sscanf(rates[0].c_str(), "  nominal rate: %u Hz", &rate), 1) << shown;
        ASSERT_GT(outputs, 0u) << shown;
        ASSERT_GT(inputs, 0u) << shown;

        const std::string played = fDir + "/" + c.model + "-played.raw";
        const std::string recorded = fDir + "/" + c.model + "-recorded.raw";
        // The input stays silent until the output has found its phase (a second or more after the
        // stream starts on a busy machine), so the sine plays for four seconds; the recording spans
        // the other program's start and its four seconds.
        ASSERT_TRUE(WriteSines(played, 4 * rate, outputs, rate));
        Child recorder({testsupport::BuildPath(TEST_SOUND_DEVICES), "record", c.device, recorded, "7"},
                       fRuntime, fClientLog);
        std::string out;
        EXPECT_EQ(RunSoundDevices({"play", c.device, played}, out), 0) << out << Logs();
        EXPECT_EQ(recorder.finish(), 0) << recorder.seen << Logs();

        const std::vector<float> peaks = Peaks(recorded, inputs, rate);
        ASSERT_EQ(peaks.size(), inputs) << recorder.seen;
        for (unsigned k = 1; k <= inputs; ++k)
            EXPECT_NEAR(peaks[k - 1], k <= outputs ? Amplitude(k) : 0.0f, 0.001f)
                << "input channel " << k << " of " << inputs << " (" << outputs << " output channels)";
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

// A sibling leaving under a program's play: the driver stops the stream and starts it again once,
// and the program's sound comes back in the same play (the host's line says when, after how long a
// silence); its output in the count of the run before the restart is not refused.
TEST_F(DriverHostUSBHybrids, ASiblingUnpluggedUnderAPlayRestartsTheStreamOnceAndTheSoundComesBack)
{
    fSocket = fRuntime + "/orvo-driverhost.sock"; // where the sound system looks for the host
    const HybridCase& c = kCases[1];
    ASSERT_TRUE(StartHost({c.model, "USBSibling"}, {"--loopback"})) << Logs();
    std::string shown;
    ASSERT_EQ(RunSoundDevices({"show", c.device}, shown), 0) << shown << Logs();
    const unsigned outputs = unsigned(Lines(shown, "  output channel ").size());
    ASSERT_GT(outputs, 0u) << shown;
    // Long enough to go on well past the restart on a busy machine.
    const unsigned rate = 44100, seconds = 8;
    const std::string played = fDir + "/played.raw";
    ASSERT_TRUE(WriteSines(played, size_t(seconds) * rate, outputs, rate));
    Child player({testsupport::BuildPath(TEST_SOUND_DEVICES), "play", c.device, played}, fRuntime,
                 fClientLog);
    ASSERT_TRUE(WaitForStreamLine(c.model, 0, ": sound from the host")) << Logs();

    const size_t before = StreamLines(c.model).size();
    Signal(fHost->pid, SIGUSR1);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(fLog).find("SIGUSR1: 1 USB sibling(s) unplugged") != std::string::npos; }))
        << Logs();
    EXPECT_TRUE(WaitForStreamLine(c.model, before, " ms after the last sound")) << Logs();
    EXPECT_EQ(player.finish(), 0) << player.seen << Logs();
    EXPECT_NE(player.seen.find("played " + std::to_string(seconds * rate) + " frames"), std::string::npos)
        << player.seen;

    // Since the unplugging: the stream stopped, started once, had the program's sound again and
    // stopped when the play ended.
    const std::vector<std::string> lines =
        StoppedSince(c.model, before).empty() ? std::vector<std::string>{} : StreamLines(c.model);
    unsigned starts = 0, stops = 0, sounds = 0;
    for (size_t i = before; i < lines.size(); ++i)
    {
        starts += lines[i].find(": started at ") != std::string::npos;
        stops += lines[i].find(": stopped after ") != std::string::npos;
        sounds += lines[i].find(" ms after the last sound") != std::string::npos;
    }
    EXPECT_EQ(starts, 1u) << Logs();
    EXPECT_EQ(stops, 2u) << Logs();
    EXPECT_EQ(sounds, 1u) << Logs();
    EXPECT_EQ(ReadFile(fLog).find("asked for output at"), std::string::npos) << Logs();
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

    Child lister({testsupport::BuildPath(TEST_SOUND_DEVICES), "list"}, fRuntime, fClientLog);
    EXPECT_EQ(lister.finish(), 0) << lister.seen << Logs();
    EXPECT_EQ(Lines(lister.seen, "device ").size(), std::size(kCases)) << lister.seen;
    for (const HybridCase& c : kCases)
        EXPECT_NE(lister.seen.find("  name: " + std::string(c.device) + "\n"), std::string::npos)
            << c.device << "\n"
            << lister.seen;
    EXPECT_EQ(StopHost(), 0) << Logs();
}
