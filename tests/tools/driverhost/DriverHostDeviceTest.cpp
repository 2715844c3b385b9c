// The driver host program with the audio driver and simulated interfaces, and programs that reach
// it through its socket only: each runs as a process of its own and reports what it sees.
#include "DriverHostFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "audio/IOAudioTypes.h"
#include "support/TestPaths.h"

TEST_F(DriverHostWithInterfaces, EachInterfaceHasItsDeviceAndEngineFromTheFirstRequest)
{
    ASSERT_TRUE(StartHost({"Karvo", "brisko"})) << Logs();
    // No waiting for the engines: the host serves only once its drivers have started.
    std::string out;
    ASSERT_EQ(RunClient({"engines"}, out), 0) << out << Logs();
    std::vector<std::string> engines = Lines(out, "engine\t");
    ASSERT_EQ(engines.size(), 2u) << out;
    std::vector<std::string> names;
    for (const std::string& e : engines)
    {
        SCOPED_TRACE(e);
        EXPECT_EQ(Field(e, "id").rfind("com_orvo_driver_FWA_Engine:", 0), 0u);
        EXPECT_EQ(Field(e, "plugin"), "Fendral.kext/Contents/PlugIns/Moskett.bundle");
        EXPECT_EQ(Field(e, "maker"), "Orvo");
        EXPECT_EQ(Field(e, "transport"), std::to_string(kIOAudioDeviceTransportTypeFireWire));
        EXPECT_EQ(Field(e, "description"), Field(e, "device"));
        names.push_back(Field(e, "device"));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Orvo Brisko", "Orvo Karvo"}));

    EXPECT_EQ(StopHost(), 0) << Logs();
    const std::string log = ReadFile(fLog);
    EXPECT_NE(log.find("interface Karvo (GUID"), std::string::npos) << log;
    EXPECT_NE(log.find("interface Brisko (GUID"), std::string::npos) << log;
    EXPECT_EQ(Lines(log, "orvo-driverhost: interface").size(), 2u) << log;
    EXPECT_EQ(log.find("no driver took it"), std::string::npos) << log;
}

TEST_F(DriverHostWithInterfaces, AnUnknownModelIsRefusedWithTheModelsThereAre)
{
    EXPECT_FALSE(StartHost({"Karvo", "Toaster"}));
    EXPECT_EQ(fHostExit, 2);
    const std::string log = ReadFile(fLog);
    EXPECT_NE(log.find("unknown interface model Toaster (the models are Karvo, Brisko"), std::string::npos)
        << log;
    struct stat st;
    EXPECT_NE(lstat(fSocket.c_str(), &st), 0) << "nothing serves";
}

TEST_F(DriverHostWithInterfaces, AKilledProgramsConnectionsAreReleasedAndTheOtherGoesOn)
{
    ASSERT_TRUE(StartHost({"Karvo"})) << Logs();
    // Two programs open the plug-in connection and each keeps the engine streaming.
    auto doomed = Client({"hold", "PIUC", "StartIsoc"});
    auto survivor = Client({"hold", "PIUC", "StartIsoc"});
    ASSERT_TRUE(doomed->waitForLine("ready")) << doomed->seen << Logs();
    ASSERT_TRUE(survivor->waitForLine("ready")) << survivor->seen << Logs();
    for (Child* c : {doomed.get(), survivor.get()})
    {
        EXPECT_EQ(Lines(c->seen, "open "), std::vector<std::string>{"open 00000000"});
        EXPECT_EQ(Lines(c->seen, "set "), std::vector<std::string>{"set 00000000"});
    }
    ASSERT_TRUE(WaitForEngines(2, 2, 1, 1)) << Logs();

    // The dead program's connection goes as if it had closed it; the engine streams on for the other.
    Signal(doomed->pid, SIGKILL);
    EXPECT_EQ(doomed->finish(), -1);
    EXPECT_TRUE(WaitForEngines(1, 1, 1, 1)) << "the dead program's connection stays" << Logs();

    // The other program's connection works on and closes normally; the engine stops.
    ASSERT_EQ(write(survivor->in, "close\n", 6), 6);
    EXPECT_TRUE(survivor->waitForLine("closed")) << survivor->seen;
    EXPECT_EQ(survivor->finish(), 0);
    EXPECT_TRUE(WaitForEngines(0, 0, 0, 1)) << Logs();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(DriverHostWithInterfaces, ThePlugInChecksPassThroughTheHostWhileAnotherProgramIsKilled)
{
    ASSERT_TRUE(StartHost({"Karvo"})) << Logs();
    // One program keeps calling on its own connection; it is killed while the other runs the
    // plug-in's checks on the same engine.
    auto doomed = Client({"busy"});
    ASSERT_TRUE(doomed->waitForLine("ready")) << doomed->seen << Logs();
    auto checker = Client({"piuc"});
    ASSERT_TRUE(checker->waitForLine("checking")) << checker->seen << Logs();
    Signal(doomed->pid, SIGKILL);
    EXPECT_EQ(doomed->finish(), -1) << doomed->seen;
    EXPECT_EQ(checker->finish(), 0) << checker->seen << Logs();
    EXPECT_EQ(Lines(checker->seen, "failed:"), std::vector<std::string>{}) << checker->seen;
    std::printf("%s", checker->seen.c_str()); // the checks made and the ones skipped here

    // Nothing of the dead program stays: no connection, no client keeping the engine running.
    EXPECT_TRUE(WaitForEngines(0, 0, 0, 1)) << Logs();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

TEST_F(DriverHostWithInterfaces, SaveRequestsGoToTheOwnersOtherProgramOnceOneIsKilled)
{
    ASSERT_TRUE(StartHost({"Karvo"})) << Logs();
    // Two programs of the console user, the first one opened first: save requests go to it.
    auto first = Client({"owner"});
    ASSERT_TRUE(first->waitForLine("ready")) << first->seen << Logs();
    auto second = Client({"owner"});
    ASSERT_TRUE(second->waitForLine("ready")) << second->seen << Logs();
    for (Child* c : {first.get(), second.get()})
        EXPECT_EQ(Lines(c->seen, "owner "), std::vector<std::string>{"owner 00000000"}) << c->seen;
    std::string out;
    ASSERT_EQ(RunClient({"engines"}, out), 0);
    EXPECT_EQ(Field(Lines(out, "engine\t").at(0), "owner"), std::to_string(getuid())) << out;

    ASSERT_EQ(write(first->in, "save\n", 5), 5);
    EXPECT_TRUE(first->waitForLine("asked")) << first->seen << Logs();

    // Killed, the first program's connection goes; the user stays the owner and the next save
    // request reaches the other program, which was asked nothing before.
    Signal(first->pid, SIGKILL);
    EXPECT_EQ(first->finish(), -1);
    EXPECT_TRUE(WaitForEngines(1, 0, 0, 1)) << Logs();
    ASSERT_EQ(write(second->in, "save\n", 5), 5);
    EXPECT_TRUE(second->waitForLine("asked")) << second->seen << Logs();
    EXPECT_EQ(Lines(second->seen, "asked "), std::vector<std::string>{"asked 0"}) << second->seen;
    ASSERT_EQ(RunClient({"engines"}, out), 0);
    EXPECT_EQ(Field(Lines(out, "engine\t").at(0), "owner"), std::to_string(getuid())) << out;

    EXPECT_EQ(second->finish(), 0) << second->seen;
    EXPECT_TRUE(WaitForEngines(0, 0, 0, 1)) << Logs();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// The host is stopped by SIGTERM or SIGINT at a random moment of whatever it is doing: starting,
// serving, with a program connected, streaming, or just after a program was killed in the middle
// of a call; sometimes a second signal follows at once. Every time it is gone within the guard,
// having stopped in order or (for a second signal) at once, never by its own stop deadline.
TEST_F(DriverHostWithInterfaces, StoppedAtAnyMomentItIsGoneEveryTime)
{
    enum Doing
    {
        kStarting,
        kServing,
        kClientConnected,
        kStreaming,
        kClientKilledMidCall,
        kKinds
    };
    const char* const names[] = {"starting", "serving", "a client connected", "streaming",
                                 "a client killed mid-call"};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    auto upTo = [&](int ms)
    { return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, ms)(random)); };
    for (int round = 0; round < 50; ++round)
    {
        const Doing doing = static_cast<Doing>(round % kKinds);
        const int sig = random() % 2 ? SIGTERM : SIGINT;
        const bool twice = random() % 4 == 0;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": " +
                     names[doing] + (sig == SIGTERM ? ", SIGTERM" : ", SIGINT") + (twice ? " twice" : ""));
        std::unique_ptr<Child> client;
        if (doing == kStarting)
        {
            SpawnHost({"Karvo"});
            std::this_thread::sleep_for(upTo(1500));
        }
        else
        {
            ASSERT_TRUE(StartHost({"Karvo"})) << Logs();
            if (doing == kClientConnected)
                client = Client({"hold", "PIUC"});
            else if (doing == kStreaming)
                client = Client({"drive", "Orvo Karvo"});
            else if (doing == kClientKilledMidCall)
                client = Client({"busy"});
            if (client)
            {
                ASSERT_TRUE(client->waitForLine("ready")) << client->seen << Logs();
            }
            if (doing == kStreaming)
            {
                client->skipSeen();
                ASSERT_EQ(client->ask("start"), "start 00000000") << Logs();
            }
            std::this_thread::sleep_for(upTo(300));
            if (doing == kClientKilledMidCall)
            {
                Signal(client->pid, SIGKILL);
                std::this_thread::sleep_for(upTo(20));
            }
        }
        Signal(fHost->pid, sig);
        if (twice)
        {
            std::this_thread::sleep_for(upTo(20));
            Signal(fHost->pid, sig == SIGTERM ? SIGINT : SIGTERM);
        }
        std::string why;
        ASSERT_TRUE(testsupport::WaitForChild(fHost->pid, kGuardMs, nullptr, &why)) << why << "\n" << Logs();
        fHost->pid = -1;
        fHost.reset();
        client.reset();
        const std::string log = ReadFile(fLog);
        ASSERT_EQ(log.find("not stopped within"), std::string::npos) << log;
        std::remove(fLog.c_str());
    }
}

namespace
{
// A program plays this on every output channel while the hostile one runs.
const float kPlayedPeak = 0.35f;

bool WriteSine(const std::string& path, size_t frames, unsigned channels, unsigned rate)
{
    std::vector<float> samples(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            samples[f * channels + c] = kPlayedPeak * float(std::sin(2.0 * M_PI * 441.0 * double(f) / rate));
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(samples.data(), sizeof(float), samples.size(), out) == samples.size();
    return std::fclose(out) == 0 && written;
}

// The peaks of the 10 ms blocks of the first channel of a recording that carry sound.
std::vector<float> SoundingBlocks(const std::string& path, unsigned channels, unsigned rate)
{
    std::vector<float> samples;
    if (FILE* in = std::fopen(path.c_str(), "rb"))
    {
        float v;
        while (std::fread(&v, sizeof v, 1, in) == 1)
            samples.push_back(v);
        std::fclose(in);
    }
    std::vector<float> peaks;
    const size_t frames = channels ? samples.size() / channels : 0, block = rate / 100;
    for (size_t first = 0; block && first + block <= frames; first += block)
    {
        float peak = 0;
        for (size_t f = first; f < first + block; ++f)
            peak = std::max(peak, std::fabs(samples[f * channels]));
        if (peak > 0.01f)
            peaks.push_back(peak);
    }
    return peaks;
}

struct HostileCase
{
    const char* name;
    std::vector<std::string> args; // of the hostile program, after its mode and before the device
    std::vector<std::string> says; // its report
    bool holds;                    // it holds what it took while the others play, until told
};
} // namespace

// Hostile programs, each against a host in loopback while another program plays and a third
// records: far loop counts and positions, the read-only status page written through every path,
// and a hundred user clients of 256 shared buffers each. Each is refused what would reach beyond
// it; the recording keeps the played sound, the engine stops once everyone has gone, and the
// host (under the sanitizers in the sanitizer build) serves to its orderly stop.
TEST_F(DriverHostWithInterfaces, HostileProgramsDisturbNeitherTheHostNorAnotherProgramsSound)
{
    fSocket = fRuntime + "/orvo-driverhost.sock"; // where the sound system looks for the host
    ASSERT_TRUE(StartHost({"Karvo"}, {"--loopback"})) << Logs();
    const std::string device = "Orvo Karvo";
    auto sound = [&](const std::vector<std::string>& args)
    {
        std::vector<std::string> all{testsupport::BuildPath(TEST_SOUND_DEVICES)};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Child>(all, fRuntime, fClientLog);
    };
    auto shown = sound({"show", device});
    ASSERT_EQ(shown->finish(), 0) << shown->seen << Logs();
    const unsigned outputs = unsigned(Lines(shown->seen, "  output channel ").size());
    const unsigned inputs = unsigned(Lines(shown->seen, "  input channel ").size());
    unsigned rate = 0;
    const std::vector<std::string> rates = Lines(shown->seen, "  nominal rate: ");
    ASSERT_EQ(rates.size(), 1u) << shown->seen;
    ASSERT_EQ(std::sscanf(rates[0].c_str(), "  nominal rate: %u Hz", &rate), 1) << shown->seen;
    ASSERT_GT(outputs, 0u);
    ASSERT_GT(inputs, 0u);
    const unsigned playedSeconds = 5;
    const std::string played = fDir + "/played.raw";
    ASSERT_TRUE(WriteSine(played, size_t(playedSeconds) * rate, outputs, rate));

    const std::string refused = "e00002c2"; // kIOReturnBadArgument
    const HostileCase cases[] = {
        {.name = "loop count 0xFFFFFFFF and other positions far from the engine's",
         .args = {"loops"},
         .says = {"io last-loop " + refused, "io far-ahead " + refused, "io buffers-ahead " + refused,
                  "io output-and-input " + refused, "io input-ahead " + refused, "closed"},
         .holds = false},
        {.name = "the read-only status page written through every path",
         .args = {"status"},
         .says = {"status descriptor-write refused", "status descriptor-map refused",
                  "status reopened refused", "status reopened-map refused", "status grown refused",
                  "status mprotect refused"},
         .holds = false},
        {.name = "a hundred user clients of 256 shared buffers each",
         .args = {"exhaust"},
         .says = {"clients opened=64 refused=36 code=e00002be",
                  "buffers registered=1024 refused=15360 code=e00002be", "ready"},
         .holds = true},
    };
    for (const HostileCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"hostile", c.args[0], device};
        if (c.holds)
            args.insert(args.end(), {"100", "256"});
        std::unique_ptr<Child> hostile;
        if (c.holds)
        {
            hostile = Client(args);
            ASSERT_TRUE(hostile->waitForLine("ready")) << hostile->seen << Logs();
            hostile->skipSeen();
        }
        const std::string recorded = fDir + "/recorded-" + c.args[0] + ".raw";
        auto recorder = sound({"record", device, recorded, std::to_string(playedSeconds + 3)});
        auto player = sound({"play", device, played});
        if (!c.holds)
        {
            // Once the engine runs for the others, the hostile program has its go.
            ASSERT_TRUE(WaitFor(
                [&]
                {
                    std::string out;
                    return RunClient({"engines"}, out) == 0 && Lines(out, "engine\t").size() == 1 &&
                           Field(Lines(out, "engine\t")[0], "state") == "1";
                }))
                << Logs();
            hostile = Client(args);
            EXPECT_EQ(hostile->finish(), 0) << hostile->seen << Logs();
        }
        EXPECT_EQ(player->finish(), 0) << player->seen << Logs();
        EXPECT_EQ(recorder->finish(), 0) << recorder->seen << Logs();
        if (c.holds)
        {
            EXPECT_EQ(hostile->ask("close"), "closed");
            EXPECT_EQ(hostile->finish(), 0) << hostile->seen << Logs();
        }
        std::vector<std::string> said;
        for (const std::string& line : c.says)
            if (hostile->seen.find(line + "\n") == std::string::npos)
                said.push_back(line);
        EXPECT_EQ(said, std::vector<std::string>{}) << "not said:\n" << hostile->seen;

        // The recording carries the played sine for most of its playing time, at its level.
        std::vector<float> peaks = SoundingBlocks(recorded, inputs, rate);
        EXPECT_GE(peaks.size(), size_t(playedSeconds) * 100 * 6 / 10) << "blocks of 10 ms with sound";
        if (!peaks.empty())
        {
            std::nth_element(peaks.begin(), peaks.begin() + peaks.size() / 2, peaks.end());
            EXPECT_NEAR(peaks[peaks.size() / 2], kPlayedPeak, 0.02f);
        }
        // Everyone gone, nothing of theirs is left and the engine stops.
        EXPECT_TRUE(WaitForEngines(0, 0, 0, 1)) << Logs();
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
    const std::string log = ReadFile(fLog);
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}
