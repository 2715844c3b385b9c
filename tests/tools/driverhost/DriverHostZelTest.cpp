// The Zel3 and Zel4 video interfaces through the driver host, named by model: each simulated
// interface streams in loopback while a program, a process of its own on the host's socket, keeps
// its engine running, and stops when the program closes its connection.
#include <functional>

#include "DriverHostFixture.h"

namespace
{
struct ZelCase
{
    const char* model;  // as the host names the interface
    const char* device; // the audio device's name
};

const ZelCase kCases[] = {
    {"Zel3", "Orvo Zel3"},
    {"Zel4", "Orvo Zel4"},
};

bool WaitFor(const std::function<bool()>& done)
{
    for (int waited = 0; waited < kGuardMs; waited += 20)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string Word(const std::string& answer, const std::string& key)
{
    size_t at = answer.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    return answer.substr(at, answer.find(' ', at) - at);
}
} // namespace

class DriverHostZel : public DriverHostWithInterfaces
{
protected:
    std::vector<std::string> StreamLines(const char* model) const
    {
        return Lines(ReadFile(fLog), std::string("orvo-driverhost: stream of interface ") + model + " ");
    }
};

TEST_F(DriverHostZel, BothModelsStreamInLoopbackAndStopWhenClosed)
{
    std::vector<std::string> models;
    for (const ZelCase& c : kCases)
        models.push_back(c.model);
    ASSERT_TRUE(StartHost(models, {"--loopback"})) << Logs();

    for (const ZelCase& c : kCases)
    {
        SCOPED_TRACE(c.device);
        std::unique_ptr<Child> program = Client({"drive", c.device});
        Child& p = *program;
        ASSERT_TRUE(p.waitForLine("ready")) << p.seen << Logs();
        p.skipSeen();
        const std::string rate = Word(p.ask("engine"), "rate");
        const size_t before = StreamLines(c.model).size();
        EXPECT_EQ(p.ask("start"), "start 00000000");
        EXPECT_TRUE(WaitFor([&] { return Word(p.ask("engine"), "state") == "1"; })) << p.seen << Logs();
        const std::string started = ": started at " + rate + " Hz, loopback";
        EXPECT_TRUE(WaitFor(
            [&]
            {
                std::vector<std::string> lines = StreamLines(c.model);
                return lines.size() > before && lines.back().find(started) != std::string::npos;
            }))
            << Logs();

        EXPECT_EQ(p.ask("close"), "closed 00000000");
        std::string stopped;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                std::vector<std::string> lines = StreamLines(c.model);
                stopped = lines.empty() ? "" : lines.back();
                return stopped.find(": stopped") != std::string::npos;
            }))
            << Logs();
        long long packetsIn = 0, framesOut = 0;
        const size_t after = stopped.find(": stopped after ");
        ASSERT_NE(after, std::string::npos) << stopped;
        ASSERT_EQ(std::sscanf(stopped.c_str() + after,
                              ": stopped after %lld data packets in and %lld frames out", &packetsIn,
                              &framesOut),
                  2)
            << stopped;
        EXPECT_GT(packetsIn, 0) << stopped;
        EXPECT_GT(framesOut, 0) << stopped;
        EXPECT_EQ(p.finish(), 0) << p.seen;
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
}
