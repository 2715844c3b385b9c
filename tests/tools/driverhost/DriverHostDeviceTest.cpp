// The driver host program with the audio driver and simulated interfaces, and programs that reach
// it through its socket only: each runs as a process of its own and reports what it sees.
#include "DriverHostFixture.h"

#include <random>

#include "audio/IOAudioTypes.h"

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
