// The driver host program with the audio driver and simulated interfaces, and programs that reach
// it through its socket only: each runs as a process of its own and reports what it sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/IOKitSocketServer.h"

namespace
{
// Guards against hangs only; nothing is asserted about how long anything takes.
const int kGuardMs = 60000;

std::string ReadFile(const std::string& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The value of key=value in a line of the client's report (fields are separated by tabs).
std::string Field(const std::string& line, const std::string& key)
{
    size_t at = line.find("\t" + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    size_t end = line.find('\t', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Signals one child only: never a process group or every process (pid 0 or -1).
void Signal(pid_t pid, int sig)
{
    if (pid > 0)
        kill(pid, sig);
}

// Waits for the process to end; kills it when it has not within the guard. -1 when it did not
// exit by itself, else its exit code.
int Reap(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    for (int waited = 0; waited < kGuardMs; waited += 10)
    {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Signal(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A child program with its stdin and stdout on pipes.
struct Child
{
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string seen;

    Child(const std::vector<std::string>& args, const std::string& runtimeDir, const std::string& errPath)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromChild, O_CLOEXEC) != 0)
        {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        pid = fork();
        if (pid == 0)
        {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (err >= 0)
                dup2(err, STDERR_FILENO);
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~Child()
    {
        if (pid > 0)
        {
            Signal(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        closeInput();
        if (out >= 0)
            ::close(out);
    }
    void closeInput()
    {
        if (in >= 0)
            ::close(in);
        in = -1;
    }
    // Reads until a line equal to line has come, or end of output; false when it has not come.
    bool waitForLine(const std::string& line)
    {
        while (seen.find(line + "\n") == std::string::npos)
            if (!readSome())
                return false;
        return true;
    }
    bool readSome()
    {
        pollfd p{out, POLLIN, 0};
        if (out < 0 || poll(&p, 1, kGuardMs) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Reads the rest and waits for the exit code.
    int finish()
    {
        closeInput();
        while (readSome())
        {
        }
        const int code = Reap(pid);
        pid = -1;
        return code;
    }
};

class DriverHostWithInterfaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/driverhost-dev-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        fDir = tmpl;
        fRuntime = fDir + "/run";
        ASSERT_EQ(mkdir(fRuntime.c_str(), 0700), 0);
        fSocket = fDir + "/host.sock";
        fLog = fDir + "/host.log";
        fClientLog = fDir + "/clients.log";
    }
    void TearDown() override
    {
        fHost.reset(); // a test that failed half-way: the host is killed
        std::string cmd = "rm -rf '" + fDir + "'";
        if (!fDir.empty() && system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", fDir.c_str());
    }

    // Starts the host with the interfaces; true once it answers on its socket.
    bool StartHost(const std::vector<std::string>& models)
    {
        std::vector<std::string> args{TEST_DRIVER_HOST, "--foreground", "--socket", fSocket};
        for (const std::string& m : models)
        {
            args.push_back("--interface");
            args.push_back(m);
        }
        fHost = std::make_unique<Child>(args, fRuntime, fLog);
        for (int waited = 0; waited < kGuardMs; waited += 10)
        {
            if (IOKitSocketServer::HostAnswers(fSocket))
                return true;
            int status = 0;
            if (waitpid(fHost->pid, &status, WNOHANG) == fHost->pid)
            {
                fHost->pid = -1;
                fHostExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Stops the host as a user would; its exit code.
    int StopHost()
    {
        Signal(fHost->pid, SIGTERM);
        const int code = fHost->finish();
        fHost.reset();
        return code;
    }

    std::unique_ptr<Child> Client(std::vector<std::string> args)
    {
        args.insert(args.begin(), {TEST_DRIVER_HOST_CLIENT, fSocket});
        return std::make_unique<Child>(args, fRuntime, fClientLog);
    }
    // Runs a client to its end; its exit code, and its output in out.
    int RunClient(const std::vector<std::string>& args, std::string& out)
    {
        auto c = Client(args);
        const int code = c->finish();
        out = c->seen;
        return code;
    }
    // Asks a client program, again and again, for the engines and their user clients until every
    // engine shows want user clients in the registry and active engine clients (and the state:
    // 1 running, 0 stopped).
    bool WaitForEngines(int clients, int active, int state, size_t engines)
    {
        for (int waited = 0; waited < kGuardMs; waited += 20)
        {
            std::string seen, counts;
            if (RunClient({"engines"}, seen) == 0 && RunClient({"clients"}, counts) == 0 &&
                Lines(counts, "clients") ==
                    std::vector<std::string>(engines, "clients " + std::to_string(clients)))
            {
                std::vector<std::string> lines = Lines(seen, "engine\t");
                bool all = lines.size() == engines;
                for (const std::string& e : lines)
                    all = all && Field(e, "active") == std::to_string(active) &&
                          Field(e, "state") == std::to_string(state);
                if (all)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string Logs() const { return "host:\n" + ReadFile(fLog) + "clients:\n" + ReadFile(fClientLog); }

    std::string fDir, fRuntime, fSocket, fLog, fClientLog;
    std::unique_ptr<Child> fHost;
    int fHostExit = 0; // of a host that ended while starting
};
} // namespace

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
        EXPECT_EQ(Field(e, "transport"), std::to_string(0x31333934)); // '1394'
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
