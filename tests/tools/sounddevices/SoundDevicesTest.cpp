// The device lister against the driver host program, run as a user runs it.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "DriverHostFixture.h"
#include "support/TestPaths.h"

namespace
{
class SoundDevices : public DriverHostWithInterfaces
{
protected:
    // The host listens where programs of the user look for it by default.
    bool StartAtDefaultPlace(const std::vector<std::string>& models,
                             const std::vector<std::string>& options = {})
    {
        fSocket = fRuntime + "/orvo-driverhost.sock";
        return StartHost(models, options);
    }
    std::unique_ptr<Child> Start(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{testsupport::BuildPath(TEST_SOUND_DEVICES)};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Child>(all, fRuntime, fClientLog);
    }
    // Runs the tool to its end: its exit code; what it wrote, and after that what it said on its
    // error output in this run, in out.
    int Run(const std::vector<std::string>& args, std::string& out)
    {
        const size_t said = ReadFile(fClientLog).size();
        std::unique_ptr<Child> c = Start(args);
        const int code = c->finish();
        out = c->seen + ReadFile(fClientLog).substr(said);
        return code;
    }
    // The number the tool prints for the device of that name ("" when there is none).
    std::string Number(const std::string& name)
    {
        std::string out;
        Run({"list"}, out);
        std::string number;
        for (const std::string& line : Lines(out, ""))
            if (line.rfind("device ", 0) == 0)
                number = line.substr(7);
            else if (line == "  name: " + name)
                return number;
        return "";
    }
};

TEST_F(SoundDevices, ListsEveryDeviceWithItsPropertiesAndChannelNames)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo", "brisko"})) << Logs();
    std::string out;
    ASSERT_EQ(Run({}, out), 0) << out << Logs();
    EXPECT_EQ(Lines(out, "device ").size(), 2u) << out;
    for (const char* line : {"  name: Orvo Karvo", "  name: Orvo Brisko", "  nominal rate: 44100 Hz",
                             "  input channel 1: Analog 1", "  output channel 9: S/PDIF 1",
                             "  input channel 9: AES/EBU 1", "  output stereo pair: 1, 2"})
        EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(Lines(out, "  unique id: com_orvo_driver_FWA_Engine:").size(), 2u) << out;
}

TEST_F(SoundDevices, NamesDevicesInAnyCaseAndSaysWhatItRefusesAndWhy)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo", "brisko"})) << Logs();
    const std::string brisko = Number("Orvo Brisko");
    ASSERT_FALSE(brisko.empty()) << Logs();
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int code;
        size_t devices;
        std::string says; // in the output or the error output
    };
    const Case cases[] = {
        {.name = "by name",
         .args = {"show", "Orvo Brisko"},
         .code = 0,
         .devices = 1,
         .says = "  name: Orvo Brisko"},
        {.name = "by name in another case",
         .args = {"show", "orvo BRISKO"},
         .code = 0,
         .devices = 1,
         .says = "  name: Orvo Brisko"},
        {.name = "by unique id in another case",
         .args = {"show", "COM_ORVO_DRIVER_FWA_ENGINE:0000010001"},
         .code = 0,
         .devices = 1,
         .says = "  name: Orvo Karvo"},
        {.name = "by the number shown",
         .args = {"show", brisko},
         .code = 0,
         .devices = 1,
         .says = "device " + brisko + "\n  name: Orvo Brisko"},
        {.name = "its rates are shown",
         .args = {"show", "Orvo Brisko"},
         .code = 0,
         .devices = 1,
         .says = "  rates: 44100, 48000, 88200, 96000 Hz\n"},
        {.name = "a near name is suggested",
         .args = {"show", "Orvo Brsko"},
         .code = 1,
         .devices = 0,
         .says = "no device named Orvo Brsko; did you mean \"Orvo Brisko\"? (devices: \"Orvo Karvo\", \"Orvo "
                 "Brisko\")"},
        {.name = "unknown",
         .args = {"show", "Nothing at all here"},
         .code = 1,
         .devices = 0,
         .says = "no device named Nothing at all here (devices: "},
        {.name = "usage", .args = {"play"}, .code = 2, .devices = 0, .says = "play takes 2 argument(s)"},
        {.name = "unknown command",
         .args = {"sing"},
         .code = 2,
         .devices = 0,
         .says = "unknown command sing"},
        {.name = "rate refused with the device's rates",
         .args = {"rate", "Orvo Brisko", "12345"},
         .code = 3,
         .devices = 0,
         .says =
             "Orvo Brisko refused 12345 Hz: '!dat' (the device does not take that format or rate); its rates "
             "are 44100, 48000, 88200, 96000 Hz"},
        {.name = "rate of no device",
         .args = {"rate", "Orvo Nothing", "48000"},
         .code = 1,
         .devices = 0,
         .says = "no device"},
        {.name = "rate not a number",
         .args = {"rate", "Orvo Brisko", "fast"},
         .code = 2,
         .devices = 0,
         .says = "the rate must be a number of Hz (\"fast\")"},
        {.name = "rate set",
         .args = {"rate", "orvo brisko", "96000"},
         .code = 0,
         .devices = 0,
         .says = "rate 96000 Hz set"},
        {.name = "too many",
         .args = {"list", "x"},
         .code = 2,
         .devices = 0,
         .says = "list takes 0 argument(s)"},
        {.name = "help", .args = {"--help"}, .code = 0, .devices = 0, .says = "--socket PATH"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Run(c.args, out), c.code) << out;
        EXPECT_EQ(Lines(out, "device ").size(), c.devices) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

// A host told to listen elsewhere is found through the tool's option or the environment, and
// only so.
TEST_F(SoundDevices, FindsTheHostWhereItWasTold)
{
    ASSERT_TRUE(StartHost({"Brisko"})) << Logs(); // at fSocket, not the default place
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* environment; // the socket variable's value, when set
        int code;
    };
    const Case cases[] = {
        {.name = "default place", .args = {"list"}, .environment = nullptr, .code = 1},
        {.name = "option", .args = {"--socket", fSocket, "list"}, .environment = nullptr, .code = 0},
        {.name = "option with =",
         .args = {"--socket=" + fSocket, "show", "orvo brisko"},
         .environment = nullptr,
         .code = 0},
        {.name = "environment", .args = {"list"}, .environment = fSocket.c_str(), .code = 0},
        {.name = "the option over the environment",
         .args = {"--socket", fSocket, "list"},
         .environment = "/nowhere/host.sock",
         .code = 0},
        {.name = "option without a path", .args = {"--socket"}, .environment = nullptr, .code = 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.environment)
            setenv("ORVO_DRIVERHOST_SOCKET", c.environment, 1); // the child inherits it
        std::string out;
        const int code = Run(c.args, out);
        unsetenv("ORVO_DRIVERHOST_SOCKET");
        EXPECT_EQ(code, c.code) << out;
        EXPECT_EQ(Lines(out, "  name: Orvo Brisko").size(), c.code == 0 ? 1u : 0u) << out;
    }
}

// Writes frames of raw floats: a sine of a quarter of full scale on the first two channels.
std::string WriteSine(const std::string& path, size_t frames, unsigned channels, size_t extraBytes = 0)
{
    std::vector<float> samples(frames * channels, 0.0f);
    for (size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < 2 && c < channels; ++c)
            samples[f * channels + c] = 0.25f * float(std::sin(2.0 * M_PI * 441.0 * double(f) / 44100.0));
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return "";
    if (!samples.empty())
        std::fwrite(samples.data(), sizeof(float), samples.size(), out);
    for (size_t i = 0; i < extraBytes; ++i)
        std::fputc(0, out);
    std::fclose(out);
    return path;
}

std::vector<float> ReadFloats(const std::string& path)
{
    std::vector<float> out;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return out;
    float v;
    while (std::fread(&v, sizeof v, 1, in) == 1)
        out.push_back(v);
    std::fclose(in);
    return out;
}

// A sound file as libsndfile reads it.
struct Sound
{
    int channels = 0;
    int rate = 0;
    int format = 0;
    std::vector<float> samples; // interleaved
    size_t Frames() const { return channels ? samples.size() / size_t(channels) : 0; }
    float At(size_t frame, int channel) const { return samples[frame * size_t(channels) + size_t(channel)]; }
};

Sound ReadSound(const std::string& path)
{
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return s;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.format = info.format;
    s.samples.resize(size_t(info.frames) * size_t(info.channels));
    s.samples.resize(size_t(sf_readf_float(f, s.samples.data(), info.frames)) * size_t(info.channels));
    sf_close(f);
    return s;
}

// The test sound: a cosine of a quarter of full scale at 441 Hz, whose first frame is at its peak
// (so that the first frame of a file is told from the silence before it); channel c carries it
// at c + 1 times that (different on every channel, so that a swap shows).
float Tone(size_t frame, int channel, int rate)
{
    return 0.25f * float(std::cos(2.0 * M_PI * 441.0 * double(channel + 1) * double(frame) / double(rate)));
}

std::string WriteSound(const std::string& path, int format, size_t frames, int channels, int rate)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return "";
    std::vector<float> samples(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * size_t(channels) + size_t(c)] = Tone(i, c, rate);
    sf_writef_float(f, samples.data(), sf_count_t(frames));
    sf_close(f);
    return path;
}

constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The Karvo has 10 output channels (8 analog, 2 S/PDIF) and 10 input channels at 44.1 kHz.
constexpr unsigned kKarvoChannels = 10;

TEST_F(SoundDevices, PlaysAndRecordsRawFloatFilesAndRefusesBadOnes)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo"})) << Logs();
    const std::string good = WriteSine(fDir + "/good.raw", 4410, kKarvoChannels);
    const std::string ragged = WriteSine(fDir + "/ragged.raw", 4410, kKarvoChannels, 6);
    const std::string empty = WriteSine(fDir + "/empty.raw", 0, kKarvoChannels);
    ASSERT_FALSE(good.empty() || ragged.empty() || empty.empty());
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* says; // in the output or the client log
    };
    const Case cases[] = {
        {.name = "play",
         .args = {"play", "Orvo Karvo", good},
         .code = 0,
         .says = "played 4410 frames of 10 channels"},
        {.name = "play part of a frame",
         .args = {"play", "Orvo Karvo", ragged},
         .code = 4,
         .says = "not whole frames"},
        {.name = "play nothing",
         .args = {"play", "Orvo Karvo", empty},
         .code = 4,
         .says = "not whole frames"},
        {.name = "play no file",
         .args = {"play", "Orvo Karvo", fDir + "/none.raw"},
         .code = 4,
         .says = "cannot open"},
        {.name = "play to no device", .args = {"play", "Orvo Nothing", good}, .code = 1, .says = "no device"},
        {.name = "record",
         .args = {"record", "Orvo Karvo", fDir + "/rec.raw", "0.5"},
         .code = 0,
         .says = "recorded 22050 frames of 10 channels"},
        {.name = "record no time",
         .args = {"record", "Orvo Karvo", fDir + "/x.raw", "0"},
         .code = 2,
         .says = "SECONDS must be a number above 0"},
        {.name = "record where nothing can be written",
         .args = {"record", "Orvo Karvo", fDir + "/no/x.raw", "1"},
         .code = 4,
         .says = "cannot write"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Run(c.args, out), c.code) << out << Logs();
        EXPECT_NE((out + ReadFile(fClientLog)).find(c.says), std::string::npos) << out << Logs();
    }
    EXPECT_EQ(ReadFloats(fDir + "/rec.raw").size(), 22050u * kKarvoChannels);
}

// In loopback, what one run plays comes back in what another records at the same time (the
// recording is long enough to span the other program's start).
TEST_F(SoundDevices, WhatIsPlayedComesBackInARecordingInLoopback)
{
    fSocket = fRuntime + "/orvo-driverhost.sock";
    ASSERT_TRUE(StartHost({"Karvo"}, {"--loopback"})) << Logs();
    const std::string file = WriteSine(fDir + "/sine.raw", 2 * 44100, kKarvoChannels);
    Child recorder(
        {testsupport::BuildPath(TEST_SOUND_DEVICES), "record", "Orvo Karvo", fDir + "/rec.raw", "6"},
        fRuntime, fClientLog);
    std::string out;
    EXPECT_EQ(Run({"play", "Orvo Karvo", file}, out), 0) << out << Logs();
    EXPECT_EQ(recorder.finish(), 0) << recorder.seen << Logs();
    const std::vector<float> rec = ReadFloats(fDir + "/rec.raw");
    ASSERT_EQ(rec.size(), 6u * 44100 * kKarvoChannels);
    // The sine's peaks come back on the first two channels and nothing on the others.
    float peak[kKarvoChannels] = {};
    for (size_t i = 0; i < rec.size(); ++i)
        peak[i % kKarvoChannels] = std::max(peak[i % kKarvoChannels], std::fabs(rec[i]));
    EXPECT_NEAR(peak[0], 0.25f, 0.001f);
    EXPECT_NEAR(peak[1], 0.25f, 0.001f);
    for (unsigned c = 2; c < kKarvoChannels; ++c)
        EXPECT_EQ(peak[c], 0.0f) << "channel " << c;
}

// Zero crossings of a channel: the tone's pitch, which tells channels apart.
size_t Crossings(const Sound& s, int channel)
{
    size_t n = 0;
    int sign = 0; // of the last sample that was not zero
    for (size_t f = 0; f < s.Frames(); ++f)
        if (const float v = s.At(f, channel); v != 0.0f)
        {
            const int now = v < 0 ? -1 : 1;
            n += sign != 0 && now != sign;
            sign = now;
        }
    return n;
}

// A WAV file played comes back in loopback on the device channels it was played on: its two
// channels on the device's first two, or on those named, in that order (each keeps its pitch), at
// its level; the other recorded channels stay silent, and the recording is a WAV of the channels
// asked for.
TEST_F(SoundDevices, AWavFilePlayedComesBackOnItsChannelsInARecordedWav)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo"}, {"--loopback"})) << Logs();
    const size_t frames = 44100;
    const std::string played = WriteSound(fDir + "/tone.wav", kWav, frames, 2, 44100);
    ASSERT_FALSE(played.empty());
    struct Case
    {
        const char* name;
        std::vector<std::string> playChannels; // the play command's option
        std::vector<std::string> recordChannels;
        std::vector<int> carrying; // the recorded channels that carry file channels 0 and 1
    };
    const Case cases[] = {
        {.name = "first channels",
         .playChannels = {},
         .recordChannels = {"--channels", "1,2,3"},
         .carrying = {0, 1}},
        {.name = "channels named",
         .playChannels = {"--channels", "6,5"},
         .recordChannels = {"--channels", "4,5,6"},
         .carrying = {2, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string recorded = fDir + "/" + std::to_string(&c - cases) + ".wav";
        std::vector<std::string> recordArgs{"record", "Orvo Karvo", recorded, "6"};
        recordArgs.insert(recordArgs.end(), c.recordChannels.begin(), c.recordChannels.end());
        std::unique_ptr<Child> recorder = Start(recordArgs);
        // The recorder runs once its file has frames.
        ASSERT_TRUE(WaitFor([&] { return ReadSound(recorded).Frames() > 0; })) << Logs();
        std::vector<std::string> playArgs{"play", "Orvo Karvo", played};
        playArgs.insert(playArgs.end(), c.playChannels.begin(), c.playChannels.end());
        std::string out;
        EXPECT_EQ(Run(playArgs, out), 0) << out << Logs();
        EXPECT_NE(out.find("played 44100 frames of 2 channels"), std::string::npos) << out;
        EXPECT_EQ(recorder->finish(), 0) << recorder->seen << Logs();
        const Sound take = ReadSound(recorded);
        ASSERT_EQ(take.channels, 3);
        EXPECT_EQ(take.rate, 44100);
        EXPECT_EQ(take.format, kWav);
        ASSERT_EQ(take.Frames(), 6u * 44100);
        size_t crossings[2] = {};
        for (int ch = 0; ch < 3; ++ch)
        {
            SCOPED_TRACE("recorded channel " + std::to_string(ch));
            float peak = 0;
            for (size_t f = 0; f < take.Frames(); ++f)
                peak = std::max(peak, std::fabs(take.At(f, ch)));
            const auto fileChannel = std::find(c.carrying.begin(), c.carrying.end(), ch) - c.carrying.begin();
            if (fileChannel >= 2)
            {
                EXPECT_EQ(peak, 0.0f);
                continue;
            }
            EXPECT_NEAR(peak, 0.25f, 0.001f);
            crossings[fileChannel] = Crossings(take, ch);
        }
        // File channel 1 has twice the pitch of channel 0 (whatever a loaded machine dropped, it
        // dropped from both).
        EXPECT_GT(crossings[0], 441u) << "most of the tone came back";
        EXPECT_NEAR(double(crossings[1]) / double(std::max<size_t>(crossings[0], 1)), 2.0, 0.1)
            << crossings[0] << " and " << crossings[1] << " zero crossings";
    }
}

// A Napril unit is a sound-system device of its own (the system's USB audio driver makes it):
// listed with the unique id the console looks for and its channels' names (answered by its
// engine's plug-in), and in loopback a WAV file played on it comes
// back on the input channels of the output channels it was played on, the other inputs silent.
TEST_F(SoundDevices, ANaprilUnitPlaysAndRecordsAsADeviceOfItsOwn)
{
    ASSERT_TRUE(StartAtDefaultPlace({"napril1"}, {"--loopback"})) << Logs();
    std::string out;
    ASSERT_EQ(Run({"list"}, out), 0) << out << Logs();
    EXPECT_EQ(Lines(out, "device ").size(), 1u) << out;
    for (const char* line :
         {"  name: Orvo Napril", "  unique id: com_orvo_driver_NaprilAudio_AudioEngine:A1B2C3",
          "  nominal rate: 44100 Hz", "  input channel 1: Mic 1", "  input channel 2: Guitar 1",
          "  input channel 4: Line 2", "  output channel 1: Main 1", "  output channel 5: Phones 1",
          "  output channel 8: S/PDIF 2"})
        EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;

    const std::string played = WriteSound(fDir + "/tone.wav", kWav, 44100, 2, 44100);
    ASSERT_FALSE(played.empty());
    const std::string recorded = fDir + "/napril.wav";
    std::unique_ptr<Child> recorder = Start({"record", "Orvo Napril", recorded, "4"});
    ASSERT_TRUE(WaitFor([&] { return ReadSound(recorded).Frames() > 0; })) << "the recorder's first frames\n"
                                                                           << Logs();
    EXPECT_EQ(Run({"play", "Orvo Napril", played}, out), 0) << out << Logs();
    EXPECT_NE(out.find("played 44100 frames of 2 channels"), std::string::npos) << out;
    EXPECT_EQ(recorder->finish(), 0) << recorder->seen << Logs();
    const Sound take = ReadSound(recorded);
    ASSERT_EQ(take.channels, 4);
    ASSERT_EQ(take.Frames(), 4u * 44100);
    for (int ch = 0; ch < 4; ++ch)
    {
        SCOPED_TRACE("recorded channel " + std::to_string(ch));
        float peak = 0;
        for (size_t f = 0; f < take.Frames(); ++f)
            peak = std::max(peak, std::fabs(take.At(f, ch)));
        EXPECT_NEAR(peak, ch < 2 ? 0.25f : 0.0f, 0.001f);
    }
    // The tone comes back: the second of 441 Hz has 882 zero crossings; a loaded machine may drop a
    // little of both channels, but not every other stretch.
    const size_t crossings[2] = {Crossings(take, 0), Crossings(take, 1)};
    EXPECT_GT(crossings[0], 700u) << "most of the 441 Hz tone came back";
    EXPECT_NEAR(double(crossings[1]) / double(std::max<size_t>(crossings[0], 1)), 2.0, 0.1)
        << crossings[0] << " and " << crossings[1] << " zero crossings";
}

// Whether frames [first, end) of a recorded channel carry a tone of that pitch and peak whole: ""
// when every 10 ms block reaches half the peak and the zero crossings come every half period (a
// hole, a repeated or a skipped stretch breaks one or the other); otherwise where it breaks.
std::string ToneBreak(const Sound& s, int channel, size_t first, size_t end, double hz, float peak)
{
    const size_t block = size_t(s.rate) / 100;
    for (size_t f = first; f + block <= end; f += block)
    {
        float p = 0;
        for (size_t i = f; i < f + block; ++i)
            p = std::max(p, std::fabs(s.At(i, channel)));
        if (p < peak / 2)
            return "the 10 ms from frame " + std::to_string(f) + " peak at " + std::to_string(p);
    }
    const double half = double(s.rate) / hz / 2;
    size_t last = 0;
    for (size_t f = first + 1; f < end; ++f)
        if ((s.At(f - 1, channel) < 0) != (s.At(f, channel) < 0))
        {
            if (last && std::fabs(double(f - last) - half) > 1.5)
                return "zero crossings at frames " + std::to_string(last) + " and " + std::to_string(f);
            last = f;
        }
    return "";
}

// The stretches of a recorded channel that are not silent, parted by at least a tenth of a second
// of silence: [first, end) frames.
std::vector<std::pair<size_t, size_t>> Sounding(const Sound& s, int channel)
{
    std::vector<std::pair<size_t, size_t>> out;
    const size_t gap = size_t(s.rate) / 10;
    for (size_t f = 0; f < s.Frames(); ++f)
        if (s.At(f, channel) != 0.0f)
        {
            if (out.empty() || f > out.back().second + gap)
                out.push_back({f, f + 1});
            out.back().second = f + 1;
        }
    return out;
}

// Runs of the join-and-leave test before a whole one must have come: every program runs on the
// real clock under the sanitizers, and a stall of the machine longer than a cycle's margin makes
// a program skip ahead (it says so), which is a hole of its own.
constexpr int kJoinAttempts = 8;

// Programs that join and leave a device that is playing and recording do not touch what the
// others hear: a player's tone recorded in loopback stays whole while a second player starts and
// stops twice and a second recorder once, each second player's tone comes back from its first
// frame to its last, and the second recorder's take is whole. A run in which the machine held a
// program up for longer than the device's buffer lasts (it says it skipped a late cycle) is run
// again; one whole run is asked for.
TEST_F(SoundDevices, ProgramsJoiningAndLeavingLeaveTheOthersSoundWhole)
{
    fSocket = fRuntime + "/orvo-driverhost.sock";
    ASSERT_TRUE(StartHost({"Karvo"}, {"--loopback"})) << Logs();
    const int rate = 44100;
    const std::string tone = WriteSound(fDir + "/tone.wav", kWav, 30 * rate, 1, rate);
    const size_t joinFrames = rate / 2;
    const std::string shortTone = WriteSound(fDir + "/short.wav", kWav, joinFrames, 1, rate);
    ASSERT_FALSE(tone.empty() || shortTone.empty());
    const float peak = Tone(0, 0, rate);
    std::string runs;
    bool whole = false;
    for (int attempt = 0; attempt < kJoinAttempts && !whole; ++attempt)
    {
        SCOPED_TRACE("run " + std::to_string(attempt));
        const size_t said = ReadFile(fClientLog).size();
        const std::string take = fDir + "/take.wav", second = fDir + "/second.wav";
        std::unique_ptr<Child> player = Start({"play", "Orvo Karvo", tone, "--channels", "1"});
        ASSERT_TRUE(player->waitForLine("playing on Orvo Karvo")) << Logs();
        std::unique_ptr<Child> recorder = Start({"record", "Orvo Karvo", take, "6", "--channels", "1,2,3"});
        ASSERT_TRUE(recorder->waitForLine("recording from Orvo Karvo")) << Logs();
        std::string out;
        for (const std::vector<std::string>& joining :
             {std::vector<std::string>{"play", "Orvo Karvo", shortTone, "--channels", "3"},
              std::vector<std::string>{"record", "Orvo Karvo", second, "0.5", "--channels", "1"},
              std::vector<std::string>{"play", "Orvo Karvo", shortTone, "--channels", "3"}})
            ASSERT_EQ(Run(joining, out), 0) << out << Logs();
        ASSERT_EQ(recorder->finish(), 0) << recorder->seen << Logs();
        Signal(player->pid, SIGINT);
        EXPECT_EQ(player->finish(), 130) << player->seen << Logs();
        if (ReadFile(fClientLog).find("skipped ahead", said) != std::string::npos)
        {
            runs += "a program was held up\n";
            continue;
        }

        std::string wrong;
        const Sound recorded = ReadSound(take), joined = ReadSound(second);
        if (recorded.Frames() != size_t(6 * rate) || joined.Frames() != joinFrames)
            wrong = "takes of " + std::to_string(recorded.Frames()) + " and " +
                    std::to_string(joined.Frames()) + " frames";
        // The first player's tone, under everything that came and went.
        if (wrong.empty())
            wrong = ToneBreak(recorded, 0, 0, recorded.Frames(), 441.0, peak);
        if (wrong.empty())
            wrong = ToneBreak(joined, 0, 0, joined.Frames(), 441.0, peak);
        // The second player's two tones, each whole from its first frame at its peak.
        const auto plays = Sounding(recorded, 2);
        if (wrong.empty() && plays.size() != 2)
            wrong = std::to_string(plays.size()) + " second players heard";
        for (const auto& [first, end] : plays)
            if (wrong.empty() &&
                (std::fabs(recorded.At(first, 2) - peak) > 0.001f || end - first != joinFrames))
                wrong = "a second player's tone of " + std::to_string(end - first) + " frames beginning at " +
                        std::to_string(recorded.At(first, 2));
            else if (wrong.empty())
                wrong = ToneBreak(recorded, 2, first, end, 441.0, peak);
        runs += (wrong.empty() ? "whole" : wrong) + "\n";
        whole = wrong.empty();
    }
    EXPECT_TRUE(whole) << "a whole run:\n" << runs << Logs();
}

// What a file or its channels cannot be is said before anything plays, and nothing is written
// for what cannot be recorded.
TEST_F(SoundDevices, RefusesFilesThatDoNotFitTheDevice)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo"})) << Logs();
    const std::string at48 = WriteSound(fDir + "/at48.wav", kWav, 4800, 2, 48000);
    const std::string twelve =
        WriteSound(fDir + "/twelve.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 441, 12, 44100);
    const std::string stereo =
        WriteSound(fDir + "/stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 441, 2, 44100);
    ASSERT_FALSE(at48.empty() || twelve.empty() || stereo.empty());
    {
        FILE* text = std::fopen((fDir + "/text.wav").c_str(), "w");
        ASSERT_NE(text, nullptr);
        std::fputs("not a sound at all, but just about the size of one frame of ten", text);
        std::fclose(text);
    }
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {.name = "another rate",
         .args = {"play", "Orvo Karvo", at48},
         .code = 4,
         .says = at48 +
                 " is at 48000 Hz and Orvo Karvo runs at 44100 Hz (set its rate with: orvo-sounddevices "
                 "rate \"Orvo Karvo\" 48000)"},
        {.name = "more channels than the device",
         .args = {"play", "Orvo Karvo", twelve},
         .code = 4,
         .says = twelve + " has 12 channels and Orvo Karvo has 10 output channels"},
        {.name = "channels named for another count",
         .args = {"play", "Orvo Karvo", stereo, "--channels", "3"},
         .code = 2,
         .says = stereo + " has 2 channel(s) and --channels names 1"},
        {.name = "a channel the device has not",
         .args = {"play", "Orvo Karvo", stereo, "--channels", "10,11"},
         .code = 2,
         .says = "the device has no channel 11 (it has 10)"},
        {.name = "channels that are no numbers",
         .args = {"record", "Orvo Karvo", fDir + "/x.wav", "1", "--channels", "1,,2"},
         .code = 2,
         .says = "--channels takes channel numbers from 1"},
        {.name = "not a sound file",
         .args = {"play", "Orvo Karvo", fDir + "/text.wav"},
         .code = 4,
         .says = "cannot read " + fDir + "/text.wav: "},
        {.name = "a recording of an unknown kind",
         .args = {"record", "Orvo Karvo", fDir + "/take.mp9", "1"},
         .code = 4,
         .says = "its name ends in .wav, .aif, .aiff, .flac or .raw"},
        {.name = "FLAC of more channels than it holds",
         .args = {"record", "Orvo Karvo", fDir + "/take.flac", "1"},
         .code = 4,
         .says = "FLAC holds at most 8 channels"},
        {.name = "a FLAC file",
         .args = {"play", "Orvo Karvo", stereo},
         .code = 0,
         .says = "played 441 frames of 2 channels"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Run(c.args, out), c.code) << out << Logs();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_NE(access((fDir + "/take.mp9").c_str(), F_OK), 0);
}

// Ctrl-C ends a recording early and keeps it: the file, written as the take went on, holds what
// came until then and says so in its header.
TEST_F(SoundDevices, ARecordingStoppedByCtrlCIsKept)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo"})) << Logs();
    const std::string take = fDir + "/take.wav";
    std::unique_ptr<Child> recorder = Start({"record", "Orvo Karvo", take, "600", "--channels", "1,2"});
    // A tenth of a second is in the file before it is stopped.
    ASSERT_TRUE(WaitFor([&] { return ReadSound(take).Frames() >= 4410; })) << Logs();
    Signal(recorder->pid, SIGINT);
    EXPECT_EQ(recorder->finish(), 0) << recorder->seen << Logs();
    const Sound kept = ReadSound(take);
    EXPECT_EQ(kept.channels, 2);
    EXPECT_GE(kept.Frames(), 4410u);
    EXPECT_LT(kept.Frames(), 600u * 44100);
    EXPECT_NE(recorder->seen.find("stopped by SIGINT: recorded " + std::to_string(kept.Frames()) +
                                  " frames of 2 channels"),
              std::string::npos)
        << recorder->seen;
}

// A player and a recorder whose device goes away, with the host or alone, stop with a message and
// a failure (not a minute later, not with success), and the recording keeps what came until
// then, without a block repeated at its end.
TEST_F(SoundDevices, PlayerAndRecorderStopWhenTheHostOrTheDeviceGoes)
{
    struct Case
    {
        const char* name;
        const char* model;
        const char* device;
        bool unplug; // else the host is stopped
    };
    const Case cases[] = {
        {.name = "host stopped", .model = "Karvo", .device = "Orvo Karvo", .unplug = false},
        {.name = "device unplugged", .model = "Brisko", .device = "Orvo Brisko", .unplug = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartAtDefaultPlace({c.model}, {"--loopback", "--hotplug"})) << Logs();
        const std::string played = WriteSound(fDir + "/long.wav", kWav, 60 * 44100, 2, 44100);
        const std::string take = fDir + "/" + c.model + ".wav";
        std::unique_ptr<Child> recorder = Start({"record", c.device, take, "120", "--channels", "1,2"});
        std::unique_ptr<Child> player = Start({"play", c.device, played});
        // A second of the played tone is in the recording.
        ASSERT_TRUE(WaitFor(
            [&]
            {
                const Sound s = ReadSound(take);
                return s.Frames() > 2 * 44100 && s.At(s.Frames() - 44100, 0) != 0.0f;
            }))
            << Logs();
        const size_t said = ReadFile(fClientLog).size();
        if (c.unplug)
        {
            fHost->skipSeen();
            EXPECT_EQ(fHost->ask(std::string("unplug ") + c.model), std::string("unplugged ") + c.model)
                << Logs();
        }
        else
            EXPECT_EQ(StopHost(), 0) << Logs();
        EXPECT_EQ(player->finish(), 3) << player->seen << Logs();
        EXPECT_EQ(recorder->finish(), 3) << recorder->seen << Logs();
        const std::string messages = ReadFile(fClientLog).substr(said);
        EXPECT_NE(messages.find(std::string(c.device) + " is gone (unplugged, or the driver host stopped)"),
                  std::string::npos)
            << messages;
        const Sound kept = ReadSound(take);
        ASSERT_GT(kept.Frames(), 2u * 44100);
        EXPECT_NE(messages.find("kept the " + std::to_string(kept.Frames()) + " frames recorded until then"),
                  std::string::npos)
            << messages;
        // The end is not one cycle's block over and over: the last two 512-frame blocks differ
        // wherever they are not silent.
        const size_t end = kept.Frames();
        bool repeated = true, silent = true;
        for (size_t f = end - 512; f < end; ++f)
        {
            repeated = repeated && kept.At(f, 0) == kept.At(f - 512, 0);
            silent = silent && kept.At(f, 0) == 0.0f;
        }
        EXPECT_TRUE(silent || !repeated) << "the recording ends in a repeated block";
        if (c.unplug)
        {
            EXPECT_EQ(StopHost(), 0) << Logs();
        }
        fHost.reset();
    }
}

// A rate change under a player stops it with a message that says so: it does not go on at the
// old rate.
TEST_F(SoundDevices, APlayerStopsWhenTheDevicesRateChanges)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo"})) << Logs();
    const std::string played = WriteSound(fDir + "/long.wav", kWav, 60 * 44100, 2, 44100);
    std::unique_ptr<Child> player = Start({"play", "Orvo Karvo", played});
    ASSERT_TRUE(player->waitForLine("playing on Orvo Karvo")) << player->seen << Logs();
    const size_t said = ReadFile(fClientLog).size();
    std::string out;
    EXPECT_EQ(Run({"rate", "Orvo Karvo", "48000"}, out), 0) << out;
    EXPECT_EQ(player->finish(), 3) << player->seen << Logs();
    const std::string messages = ReadFile(fClientLog).substr(said);
    EXPECT_NE(messages.find("Orvo Karvo's rate changed from 44100 to 48000 Hz"), std::string::npos)
        << messages;
}

// The rate a user set last is the rate each device comes back with when the host starts again,
// whatever the model (one with preferences of its own, one without), and the host that installs
// the stored settings itself names it as each device starts.
// The rate set last is the rate a device comes back with when the host starts again: the host installs
// the user's stored settings (here the test's own folder) as it plugs each device and names the rate on
// its start line, before any program asks. With nothing stored, and with the stored settings turned
// off, each device starts at its model's default.
TEST_F(SoundDevices, RatesSetAreKeptOverAHostRestart)
{
    const std::vector<std::string> models{"Karvo", "Brisko", "Zozovoz2USB"};
    using Rates = std::map<std::string, std::string>;
    // Each device's name with its rate, as list shows them.
    auto listed = [&]
    {
        std::string out;
        Run({"list"}, out);
        Rates byName;
        std::string name;
        for (const std::string& line : Lines(out, "  "))
            if (line.rfind("  name: ", 0) == 0)
                name = line.substr(8);
            else if (line.rfind("  nominal rate: ", 0) == 0)
                byName[name] = line.substr(16);
        return byName;
    };
    // Starts the host and checks that its start lines of this run name each device's rate.
    auto startsAt = [&](const Rates& expected, const std::vector<std::string>& options)
    {
        const size_t before = ReadFile(fLog).size();
        ASSERT_TRUE(StartAtDefaultPlace(models, options)) << Logs();
        const std::string started = ReadFile(fLog).substr(before);
        for (const auto& [name, rate] : expected)
            EXPECT_NE(started.find("\"" + name + "\" started at " + rate + "\n"), std::string::npos)
                << name << "\n"
                << started;
    };
    const Rates defaults{
        {"Orvo Karvo", "44100 Hz"}, {"Orvo Brisko", "44100 Hz"}, {"Orvo Zozovoz2", "44100 Hz"}};
    struct Step
    {
        const char* name;
        std::vector<std::vector<std::string>> set; // device, rate
        Rates after;                               // what the start line and list show after a restart
    };
    const Step steps[] = {
        {.name = "first rates",
         .set = {{"Orvo Karvo", "48000"}, {"Orvo Brisko", "96000"}, {"Orvo Zozovoz2", "48000"}},
         .after = {{"Orvo Karvo", "48000 Hz"}, {"Orvo Brisko", "96000 Hz"}, {"Orvo Zozovoz2", "48000 Hz"}}},
        {.name = "rates set back",
         .set = {{"Orvo Karvo", "44100"},
                 {"Orvo Brisko", "48000"},
                 {"Orvo Brisko", "44100"},
                 {"Orvo Zozovoz2", "44100"}},
         .after = {{"Orvo Karvo", "44100 Hz"}, {"Orvo Brisko", "44100 Hz"}, {"Orvo Zozovoz2", "44100 Hz"}}},
        {.name = "rates changed again",
         .set = {{"Orvo Karvo", "48000"}, {"Orvo Brisko", "88200"}},
         .after = {{"Orvo Karvo", "48000 Hz"}, {"Orvo Brisko", "88200 Hz"}, {"Orvo Zozovoz2", "44100 Hz"}}},
    };
    {
        SCOPED_TRACE("nothing stored");
        ASSERT_NO_FATAL_FAILURE(startsAt(defaults, {}));
        EXPECT_EQ(listed(), defaults) << Logs();
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(StartAtDefaultPlace(models)) << Logs();
        for (const std::vector<std::string>& set : step.set)
        {
            std::string out;
            EXPECT_EQ(Run({"rate", set[0], set[1]}, out), 0) << out;
        }
        EXPECT_EQ(StopHost(), 0) << Logs();
        ASSERT_NO_FATAL_FAILURE(startsAt(step.after, {}));
        EXPECT_EQ(listed(), step.after) << Logs();
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
    {
        SCOPED_TRACE("stored settings turned off");
        ASSERT_NO_FATAL_FAILURE(startsAt(defaults, {"--stored-settings=off"}));
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
}

// On a fresh home folder the rate the host names as a device starts is the rate programs see, and a
// sound at that rate plays. A rate a program sets, and one restored from the user's stored settings
// as a program opens the device, the host names with its cause.
TEST_F(SoundDevices, TheRateTheHostNamesIsTheRateProgramsSee)
{
    const std::string device = "Orvo Karvomk3";
    // The rate of the device's start line in the host's log from `from` on ("" when there is none).
    auto startRate = [&](size_t from)
    {
        const std::string log = ReadFile(fLog).substr(from);
        const std::string started = "\"" + device + "\" started at ";
        const size_t at = log.find(started);
        return at == std::string::npos ? std::string()
                                       : log.substr(at + started.size(),
                                                    log.find(' ', at + started.size()) - at - started.size());
    };
    auto shown = [&]
    {
        std::string out;
        EXPECT_EQ(Run({"show", device}, out), 0) << out;
        for (const std::string& line : Lines(out, "  "))
            if (line.rfind("  nominal rate: ", 0) == 0)
                return line.substr(16, line.size() - 16 - 3);
        return std::string();
    };
    auto logged = [&](const std::string& line)
    { return WaitFor([&] { return ReadFile(fLog).find(line) != std::string::npos; }); };

    ASSERT_TRUE(StartAtDefaultPlace({"Karvomk3"})) << Logs();
    const std::string rate = startRate(0);
    ASSERT_FALSE(rate.empty()) << Logs();
    EXPECT_EQ(shown(), rate) << Logs();
    const std::string tone = WriteSound(fDir + "/tone.wav", kWav, std::stoul(rate) / 10, 2, std::stoi(rate));
    ASSERT_FALSE(tone.empty());
    std::string out;
    EXPECT_EQ(Run({"play", device, tone}, out), 0) << out << Logs();
    EXPECT_EQ(shown(), rate) << Logs();
    EXPECT_EQ(ReadFile(fLog).find("\"" + device + "\" rate "), std::string::npos)
        << "no program changed the rate\n"
        << Logs();

    // A rate set by a program, kept as the user's, and restored from there by the next program
    // when the host itself leaves the stored settings alone.
    const std::string other = rate == "44100" ? "48000" : "44100";
    EXPECT_EQ(Run({"rate", device, other}, out), 0) << out;
    EXPECT_TRUE(logged("\"" + device + "\" rate " + other + " Hz (set by a program)\n")) << Logs();
    EXPECT_EQ(StopHost(), 0) << Logs();
    const size_t before = ReadFile(fLog).size();
    ASSERT_TRUE(StartAtDefaultPlace({"Karvomk3"}, {"--stored-settings=off"})) << Logs();
    EXPECT_EQ(startRate(before), rate) << Logs();
    EXPECT_EQ(shown(), other) << Logs();
    EXPECT_TRUE(
        logged("\"" + device + "\" rate " + other + " Hz (restored from the user's stored settings)\n"))
        << Logs();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(SoundDevices, FailsWhenThereIsNoHost)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {.name = "list", .args = {"list"}, .says = "no driver host answers at "},
        {.name = "play", .args = {"play", "Orvo Karvo", "x.wav"}, .says = "no driver host answers"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Run(c.args, out), 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}
} // namespace

// The PCI video card's audio engine is a sound-system device of the host, and a recording carries
// what the simulated card writes into its audio DMA: on each channel its number in the top byte.
TEST_F(SoundDevices, ThePCIVideoCardIsASoundDeviceThatRecordsTheCardsInput)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Lumac"})) << Logs();
    std::string out;
    ASSERT_EQ(Run({"list"}, out), 0) << out << Logs();
    for (const char* line :
         {"  name: Lumac", "  nominal rate: 48000 Hz", "  rates: 44100, 48000, 88200, 96000 Hz"})
        EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
    ASSERT_EQ(Run({"record", "Lumac", fDir + "/rec.raw", "1", "--channels", "3,4"}, out), 0) << out << Logs();
    const std::vector<float> rec = ReadFloats(fDir + "/rec.raw");
    ASSERT_EQ(rec.size(), 2u * 48000);
    // Device channels 3-4 are the stream that carries the card's channels 1-2. Every frame that is
    // not silent carries them, and the card's audio runs for a good part of the second.
    size_t marked = 0, other = 0;
    for (size_t f = 0; f < 48000; f++)
    {
        if (rec[2 * f] == 0.0f && rec[2 * f + 1] == 0.0f)
            continue;
        const int left = int(std::lround(rec[2 * f] * 8388608.0)) >> 16;
        const int right = int(std::lround(rec[2 * f + 1] * 8388608.0)) >> 16;
        (left == 1 && right == 2 ? marked : other)++;
    }
    EXPECT_EQ(other, 0u);
    EXPECT_GE(marked, 4096u);
}
