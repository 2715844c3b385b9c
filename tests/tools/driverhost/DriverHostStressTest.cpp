// Interfaces plugged, streamed, slaved to one another and unplugged in a random order through the
// driver host, with programs of their own driving the engines. Each device's clock control keeps
// the other engines as clock sources, so every unplug takes away what the other devices' work
// loops read. The host must come through every order whole and stop cleanly.
//
// The order comes from a seed printed at the start; ORVO_STRESS_SEED repeats a run.

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include "DriverHostFixture.h"

namespace
{
struct StressModel
{
    const char* model;  // as the host names the interface
    const char* device; // the audio device's name
};

const StressModel kModels[] = {
    {"Molvan", "Orvo Molvan"},     {"Pexar", "Orvo Pexar"}, {"Dravo", "Orvo Dravo"},
    {"Glendo", "Orvo Glendo"},     {"Fenno", "Orvo Fenno"}, {"BriskoHD", "Orvo BriskoHD"},
    {"Karvomk3", "Orvo Karvomk3"},
};
constexpr size_t kModelCount = sizeof kModels / sizeof kModels[0];

// Bounds of one run: steps, and a time after which no new step starts.
constexpr int kSteps = 40;
constexpr auto kTimeBudget = std::chrono::seconds(90);

unsigned SeedForRun()
{
    if (const char* text = std::getenv("ORVO_STRESS_SEED"); text && *text)
        return static_cast<unsigned>(std::strtoul(text, nullptr, 0));
    return std::random_device{}();
}

// The engine clock sources a "clock" answer offers ("clock value=V selections=ID:NAME,...").
std::vector<std::string> EngineSelections(const std::string& answer)
{
    std::vector<std::string> ids;
    const size_t at = answer.find("selections=");
    if (at == std::string::npos)
        return ids;
    std::istringstream list(answer.substr(at + 11));
    for (std::string entry; std::getline(list, entry, ',');)
    {
        const std::string id = entry.substr(0, entry.find(':'));
        if (!id.empty() && (std::strtoull(id.c_str(), nullptr, 10) >> 24) == 1)
            ids.push_back(id);
    }
    return ids;
}
} // namespace

class DriverHostStress : public DriverHostWithInterfaces
{
protected:
    // Plugged interfaces, by index into kModels, with the program driving each (if any).
    std::map<size_t, std::unique_ptr<Child>> fPlugged;
    std::mt19937 fRandom;
    std::string fTrail; // the steps taken, for the failure message

    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(fRandom); }
    void Note(const std::string& step) { fTrail += step + "\n"; }

    std::vector<size_t> Unplugged() const
    {
        std::vector<size_t> out;
        for (size_t i = 0; i < kModelCount; ++i)
            if (!fPlugged.count(i))
                out.push_back(i);
        return out;
    }
    // A plugged interface, one with a driving program when driven is set (kModelCount: none).
    size_t PickPlugged(bool driven)
    {
        std::vector<size_t> out;
        for (const auto& [i, program] : fPlugged)
            if (!driven || program)
                out.push_back(i);
        return out.empty() ? kModelCount : out[Pick(out.size())];
    }

    void Plug(size_t i)
    {
        Note(std::string("plug ") + kModels[i].model);
        EXPECT_EQ(fHost->ask(std::string("plug ") + kModels[i].model),
                  std::string("plugged ") + kModels[i].model);
        fPlugged[i] = nullptr;
    }
    void Unplug(size_t i)
    {
        Note(std::string("unplug ") + kModels[i].model);
        EXPECT_EQ(fHost->ask(std::string("unplug ") + kModels[i].model),
                  std::string("unplugged ") + kModels[i].model);
        // A program whose device went away: it closes and ends as any program would.
        if (std::unique_ptr<Child>& program = fPlugged[i])
            Finish(program);
        fPlugged.erase(i);
    }
    // A program opens the interface's engine and starts it.
    void Drive(size_t i)
    {
        Note(std::string("drive ") + kModels[i].device);
        std::unique_ptr<Child> program = Client({"drive", kModels[i].device});
        ASSERT_TRUE(program->waitForLine("ready")) << program->seen;
        program->skipSeen();
        EXPECT_EQ(program->ask("start"), "start 00000000");
        fPlugged[i] = std::move(program);
    }
    // The driven engine takes another engine as its clock, or its own clock again.
    void Slave(size_t i)
    {
        Child& program = *fPlugged[i];
        const std::vector<std::string> engines = EngineSelections(program.ask("clock"));
        const std::string id = engines.empty() || Pick(4) == 0 ? "0" : engines[Pick(engines.size())];
        Note(std::string("clock ") + id + " on " + kModels[i].device);
        EXPECT_EQ(program.ask("clock " + id).rfind("clock ", 0), 0u);
    }
    void Finish(std::unique_ptr<Child>& program)
    {
        program->ask("close");
        EXPECT_EQ(program->finish(), 0) << program->seen;
        program.reset();
    }
};

TEST_F(DriverHostStress, PlugStreamSlaveAndUnplugInRandomOrder)
{
    const unsigned seed = SeedForRun();
    std::printf("stress seed %u (ORVO_STRESS_SEED=%u repeats this run)\n", seed, seed);
    std::fflush(stdout);
    fRandom.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // Three interfaces at the start; the rest come and go.
    ASSERT_TRUE(
        StartHost({kModels[0].model, kModels[1].model, kModels[2].model}, {"--loopback", "--hotplug"}))
        << Logs();
    for (size_t i = 0; i < 3; ++i)
        fPlugged[i] = nullptr;

    const auto end = std::chrono::steady_clock::now() + kTimeBudget;
    for (int step = 0; step < kSteps && std::chrono::steady_clock::now() < end; ++step)
    {
        const size_t action = Pick(5);
        const std::vector<size_t> free = Unplugged();
        if (action == 0 && !free.empty())
            Plug(free[Pick(free.size())]);
        else if (action == 1 && fPlugged.size() > 1)
            Unplug(PickPlugged(false));
        else if (action == 2)
        {
            // A plugged interface without a program gets one.
            std::vector<size_t> idle;
            for (const auto& [i, program] : fPlugged)
                if (!program)
                    idle.push_back(i);
            if (!idle.empty())
            {
                ASSERT_NO_FATAL_FAILURE(Drive(idle[Pick(idle.size())])) << fTrail << Logs();
            }
        }
        else if (action == 3 && PickPlugged(true) != kModelCount)
            Slave(PickPlugged(true));
        else if (action == 4 && PickPlugged(true) != kModelCount)
        {
            const size_t i = PickPlugged(true);
            Note(std::string("close ") + kModels[i].device);
            Finish(fPlugged[i]);
        }
        ASSERT_FALSE(HasFailure()) << fTrail << Logs();
    }

    // Programs end first, then the host unplugs what is left as it stops.
    for (auto& [i, program] : fPlugged)
        if (program)
            Finish(program);
    EXPECT_EQ(StopHost(), 0) << fTrail << Logs();
    const std::string log = ReadFile(fLog);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << fTrail << log;
}

// A streaming engine takes the other streaming engine as its clock and its own clock again, over
// and over: every change lands while the device's work loop follows the master and reads the
// box's source at its buffer boundaries (about every 70 ms). Each selection reads back, and the
// host comes through whole (in the thread checker's tree, without a report).
TEST_F(DriverHostStress, AStreamingEngineChangesItsClockBackAndForth)
{
    ASSERT_TRUE(StartHost({"Molvan", "Pexar"}, {"--loopback"})) << Logs();
    std::unique_ptr<Child> programs[2];
    const char* devices[2] = {"Orvo Molvan", "Orvo Pexar"};
    for (int i = 0; i < 2; ++i)
    {
        programs[i] = Client({"drive", devices[i]});
        ASSERT_TRUE(programs[i]->waitForLine("ready")) << programs[i]->seen;
        programs[i]->skipSeen();
        ASSERT_EQ(programs[i]->ask("start"), "start 00000000") << Logs();
    }
    Child& follower = *programs[1];
    const std::vector<std::string> engines = EngineSelections(follower.ask("clock"));
    ASSERT_EQ(engines.size(), 1u) << "the other engine is a clock source\n" << Logs();
    for (int change = 0; change < 12; ++change)
    {
        SCOPED_TRACE("change " + std::to_string(change));
        const std::string id = change % 2 ? "0" : engines[0];
        EXPECT_EQ(follower.ask("clock " + id), "clock 00000000");
        EXPECT_EQ(Word(follower.ask("clock"), "value"), id);
        // A few buffer boundaries with the new source before the next change.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    for (std::unique_ptr<Child>& program : programs)
        Finish(program);
    EXPECT_EQ(StopHost(), 0) << Logs();
    const std::string log = ReadFile(fLog);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}
