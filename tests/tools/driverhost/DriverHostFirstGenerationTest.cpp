// The first-generation interfaces through the driver host: a simulated Karvo and a simulated
// Brisko stream in loopback while programs, each a process of its own on the host's socket, keep
// their engines running, change the sample rate and the clock source as a user program does, and
// close.
#include "DriverHostFixture.h"

namespace
{
struct FirstGenerationCase
{
    const char* model;  // as the host names the interface
    const char* device; // the audio device's name
    long long rate;     // a rate the model has, other than the one it starts at
    int clock;          // a clock source of the model, and its name in the selector's list
    const char* clockName;
};

const FirstGenerationCase kCases[] = {
    {"Karvo", "Orvo Karvo", 48000, 1, "S/PDIF"},
    {"Brisko", "Orvo Brisko", 96000, 2, "Word Clock In"},
};

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}
} // namespace

class DriverHostFirstGeneration : public DriverHostWithInterfaces
{
protected:
    // Waits until the host has logged a stream start of the interface after the first `before`
    // stream lines, the last of them a start at the rate in loopback.
    bool WaitForStreamStart(const char* model, size_t before, long long rate) const
    {
        const std::string wanted = ": started at " + std::to_string(rate) + " Hz, loopback";
        return WaitFor(
            [&]
            {
                std::vector<std::string> lines = StreamLines(model);
                return lines.size() > before && lines.back().size() > wanted.size() &&
                       lines.back().compare(lines.back().size() - wanted.size(), wanted.size(), wanted) == 0;
            });
    }
};

TEST_F(DriverHostFirstGeneration, KarvoAndBriskoStreamInLoopbackChangeRateAndClockAndStopWhenClosed)
{
    ASSERT_TRUE(StartHost({"Karvo", "Brisko"}, {"--loopback"})) << Logs();
    EXPECT_NE(ReadFile(fLog).find("the simulated interfaces loop their streams back"), std::string::npos);

    // One program per engine, as the sound-system plug-in opens one connection per engine.
    std::vector<std::unique_ptr<Child>> programs;
    std::vector<long long> firstRates;
    for (const FirstGenerationCase& c : kCases)
    {
        programs.push_back(Client({"drive", c.device}));
        Child& p = *programs.back();
        ASSERT_TRUE(p.waitForLine("ready")) << p.seen << Logs();
        EXPECT_EQ(Lines(p.seen, "open "), std::vector<std::string>{"open 00000000"});
        p.skipSeen();
        const std::string engine = p.ask("engine");
        EXPECT_EQ(Word(engine, "state"), "0") << c.device << ": idle before any program uses it";
        firstRates.push_back(std::atoll(Word(engine, "rate").c_str()));
        ASSERT_NE(firstRates.back(), c.rate) << c.device << " starts at the rate the test changes to";
    }

    // "StartIsoc" keeps each engine running: both interfaces stream at once, in loopback.
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const FirstGenerationCase& c = kCases[i];
        SCOPED_TRACE(c.device);
        const size_t before = StreamLines(c.model).size();
        EXPECT_EQ(programs[i]->ask("start"), "start 00000000");
        EXPECT_TRUE(WaitFor([&] { return Word(programs[i]->ask("engine"), "state") == "1"; })) << Logs();
        EXPECT_TRUE(WaitForStreamStart(c.model, before, firstRates[i])) << Logs();
    }

    for (size_t i = 0; i < programs.size(); ++i)
    {
        const FirstGenerationCase& c = kCases[i];
        SCOPED_TRACE(c.device);
        Child& p = *programs[i];
        Child& other = *programs[1 - i];

        // The sample rate changes through a stream's format; the engine publishes the new rate,
        // and the interface streams again, at that rate.
        const size_t before = StreamLines(c.model).size();
        EXPECT_EQ(p.ask("rate " + std::to_string(c.rate)), "rate 00000000");
        const std::string running = "engine state=1 rate=" + std::to_string(c.rate);
        EXPECT_TRUE(WaitFor([&] { return p.ask("engine") == running; })) << p.seen << Logs();
        EXPECT_TRUE(WaitForStreamStart(c.model, before, c.rate)) << Logs();
        // The other engine streams on (a quiet change of its own, e.g. a clock check, may show it
        // resumed for a moment until its device restarts it).
        EXPECT_TRUE(WaitFor([&] { return Word(other.ask("engine"), "state") == "1"; }))
            << "the other interface streams on" << other.seen << Logs();

        // The clock source changes through the selector control's value; the selection reads
        // back, a value that is not in the list is refused, and the engine keeps running.
        const std::string clocks = p.ask("clock");
        EXPECT_TRUE(StartsWith(clocks, "clock value=0 selections=0:Internal,")) << clocks;
        const std::string entry = std::to_string(c.clock) + ":" + c.clockName;
        EXPECT_NE(clocks.find("," + entry + ","), std::string::npos) << clocks;
        EXPECT_EQ(p.ask("clock " + std::to_string(c.clock)), "clock 00000000");
        EXPECT_EQ(Word(p.ask("clock"), "value"), std::to_string(c.clock));
        EXPECT_EQ(p.ask("clock 77"), "clock e00002c2") << "not one of the selections";
        EXPECT_EQ(Word(p.ask("clock"), "value"), std::to_string(c.clock));
        EXPECT_TRUE(WaitFor([&] { return p.ask("engine") == running; })) << p.seen << Logs();
        EXPECT_EQ(p.ask("clock 0"), "clock 00000000");
        EXPECT_EQ(Word(p.ask("clock"), "value"), "0");
    }

    // Closed, each connection gives the engine back: it stops (the program still runs) and so
    // does its interface's stream, which has moved packets both ways.
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const FirstGenerationCase& c = kCases[i];
        SCOPED_TRACE(c.device);
        Child& p = *programs[i];
        EXPECT_EQ(p.ask("close"), "closed 00000000");
        EXPECT_TRUE(WaitFor([&] { return Word(p.ask("engine"), "state") == "0"; })) << p.seen << Logs();
        ASSERT_NO_FATAL_FAILURE(ExpectStreamStoppedAfterTraffic(c.model));
    }
    for (auto& p : programs)
        EXPECT_EQ(p->finish(), 0) << p->seen;
    EXPECT_EQ(StopHost(), 0) << Logs();
}
