// The device lister against the driver host program, run as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DriverHostFixture.h"

namespace
{
class SoundDevices : public DriverHostWithInterfaces
{
protected:
    // The host listens where programs of the user look for it by default.
    bool StartAtDefaultPlace(const std::vector<std::string>& models)
    {
        fSocket = fRuntime + "/orvo-driverhost.sock";
        return StartHost(models);
    }
    int Run(const std::vector<std::string>& args, std::string& out)
    {
        std::vector<std::string> all{TEST_SOUND_DEVICES};
        all.insert(all.end(), args.begin(), args.end());
        Child c(all, fRuntime, fClientLog);
        const int code = c.finish();
        out = c.seen;
        return code;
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

TEST_F(SoundDevices, ShowsOneDeviceAndRefusesWhatItDoesNotKnow)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo", "brisko"})) << Logs();
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int code;
        size_t devices;
    };
    const Case cases[] = {
        {.name = "by name", .args = {"show", "Orvo Brisko"}, .code = 0, .devices = 1},
        {.name = "unknown", .args = {"show", "Orvo Nothing"}, .code = 1, .devices = 0},
        {.name = "usage", .args = {"play"}, .code = 2, .devices = 0},
        {.name = "rate refused", .args = {"rate", "Orvo Brisko", "12345"}, .code = 3, .devices = 0},
        {.name = "rate of no device", .args = {"rate", "Orvo Nothing", "48000"}, .code = 1, .devices = 0},
        {.name = "rate not a number", .args = {"rate", "Orvo Brisko", "fast"}, .code = 2, .devices = 0},
        {.name = "rate set", .args = {"rate", "Orvo Brisko", "96000"}, .code = 0, .devices = 0},
        {.name = "too many", .args = {"list", "x"}, .code = 2, .devices = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Run(c.args, out), c.code) << out;
        EXPECT_EQ(Lines(out, "device ").size(), c.devices) << out;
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
         .says = "usage"},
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
    Child recorder({TEST_SOUND_DEVICES, "record", "Orvo Karvo", fDir + "/rec.raw", "6"}, fRuntime,
                   fClientLog);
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

TEST_F(SoundDevices, SaysWhenThereIsNoHost)
{
    std::string out;
    EXPECT_EQ(Run({"list"}, out), 0);
    EXPECT_NE(out.find("no sound-system devices"), std::string::npos) << out;
}
} // namespace
