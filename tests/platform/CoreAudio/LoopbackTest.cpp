// A sine played and recorded in loopback through the driver host by a program of its own, as a
// user's audio program does: the recording is what was played, frame for frame.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "LoopbackSignal.h"
#include "SoundSystemFixture.h"
#include "support/TestPaths.h"

namespace
{
class DeviceIO : public SoundSystemWithHost
{
};

// Runs of the loopback program per rate before a whole run must have come. The driver host runs on
// the real clock under the sanitizers: at 96 kHz a stall of a few tens of milliseconds anywhere on
// the machine costs a cycle, so a run that loses one is tried again (a whole run takes ~3 s).
constexpr int kLoopbackAttempts = 10;

// Seconds of each run that must come back whole: some thirty turns of the engine's buffer (3072
// frames at 1x, twice as many at 2x) and hundreds of the sound system's I/O cycles, each boundary
// of which a lost, repeated or misplaced frame would show at.
constexpr long kLoopbackSeconds = 2;
} // namespace

namespace
{
struct LoopbackCase
{
    const char* device;
    long rate;
    long leftDelay; // frames the left channel comes later than the right
};

// Checks a loopback recording: "" when every frame from the first one played on is what was
// played, for at least kLoopbackSeconds; otherwise what is wrong.
std::string CheckRecording(const std::string& file, const LoopbackCase& c, long wanted)
{
    std::ifstream f(file, std::ios::binary);
    int64_t head[2] = {};
    if (!f.read(reinterpret_cast<char*>(head), sizeof head))
        return "no recording";
    std::vector<int32_t> rec(size_t(wanted) * 2 + 8192);
    f.read(reinterpret_cast<char*>(rec.data()), std::streamsize(rec.size() * sizeof(int32_t)));
    rec.resize(size_t(f.gcount()) / sizeof(int32_t));
    if (rec.size() / 2 < size_t(wanted))
        return "a short recording";
    const int64_t firstIn = head[0], firstOut = head[1];

    // The offset of the right channel between the sample times of what was played and of what
    // was recorded, and the channels' scale: the pair that matches a stretch late in the
    // recording (where loopback has long begun), and only one does. The interface loops back at
    // once, so the recording may come a little earlier than the engine's latencies make the
    // output's time stamps.
    const size_t probe = rec.size() / 2 - 2000;
    std::vector<std::pair<long, float>> found;
    for (float scale : {loopbacksignal::kUnityScale, loopbacksignal::kFullScale})
        for (long dl = -20000; dl < 20000; ++dl)
        {
            bool match = true;
            for (size_t k = probe; match && k < probe + 1000; ++k)
                match = rec[2 * k + 1] == loopbacksignal::Recorded(firstIn + int64_t(k) - dl, 1, scale);
            if (match)
                found.push_back({dl, scale});
        }
    if (found.size() != 1)
        return "the right channel's sine found " + std::to_string(found.size()) + " times";
    const auto [delay, scale] = found[0];

    size_t checked = 0, wrong = 0;
    std::string firstWrong;
    for (size_t k = 0; k < rec.size() / 2; ++k)
    {
        const int64_t played = firstIn + int64_t(k) - delay;
        if (played - c.leftDelay < firstOut)
            continue;
        const int32_t left = loopbacksignal::Recorded(played - c.leftDelay, 0, scale);
        const int32_t right = loopbacksignal::Recorded(played, 1, scale);
        if ((rec[2 * k] != left || rec[2 * k + 1] != right) && wrong++ == 0)
            firstWrong = "frame " + std::to_string(k) + ": " + std::to_string(rec[2 * k]) + "/" +
                         std::to_string(rec[2 * k + 1]) + " for " + std::to_string(left) + "/" +
                         std::to_string(right);
        checked++;
    }
    if (wrong)
        return std::to_string(wrong) + " frames wrong, the first " + firstWrong;
    if (checked < size_t(c.rate) * kLoopbackSeconds)
        return "only " + std::to_string(checked) + " frames checked";
    return "";
}
} // namespace

// A program of its own plays a sine out of an interface and records it back through the driver
// host's direct loop (past the interfaces' mixers, which the Vizodi has). The recording is what was played,
// frame by frame, in the interface's 24 bits and apart from the frame by which the analog outputs delay the
// left channel (the Karvo's and the Brisko's records ask for it, the Vizodi's streams do not); its I/O cycles
// follow each other with no gap or repeat. The host and the program run on the real clock, so each rate takes
// its seconds; a run in which the machine held either of them up for longer than the engine's buffer lasts
// (the program reports skipped cycles, or the host delivered late) runs again, and one of the runs must be
// whole.
TEST_F(DeviceIO, ASineFromAnotherProgramComesBackInLoopbackSampleForSample)
{
    ASSERT_TRUE(Start({"Karvo", "Brisko", "Vizodi"}, "", {"--loopback-direct"})) << Logs();
    const LoopbackCase cases[] = {
        {.device = "Orvo Karvo", .rate = 44100, .leftDelay = 1},
        {.device = "Orvo Karvo", .rate = 48000, .leftDelay = 1},
        {.device = "Orvo Brisko", .rate = 96000, .leftDelay = 1},
        {.device = "Orvo Vizodi", .rate = 48000, .leftDelay = 0},
    };
    for (const LoopbackCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.device) + " at " + std::to_string(c.rate) + " Hz");
        const std::string file = fDir + "/recorded-" + std::to_string(c.rate);
        const long wanted = c.rate * kLoopbackSeconds + c.rate / 2; // and room for the delay
        std::string runs;
        bool whole = false;
        for (int attempt = 0; attempt < kLoopbackAttempts && !whole; ++attempt)
        {
            auto client = std::make_unique<Child>(
                std::vector<std::string>{testsupport::BuildPath(TEST_LOOPBACK_CLIENT), fSocket, c.device,
                                         std::to_string(c.rate), std::to_string(wanted), file},
                fRuntime, fClientLog);
            ASSERT_EQ(client->finish(), 0) << client->seen << Logs();
            runs += client->seen;
            if (client->seen.find(" gaps=0 outgaps=0 ") == std::string::npos)
                continue;
            const std::string wrong = CheckRecording(file, c, wanted);
            runs += wrong.empty() ? "whole\n" : wrong + "\n";
            whole = wrong.empty();
        }
        EXPECT_TRUE(whole) << "a whole run:\n" << runs << Logs();
    }
}
