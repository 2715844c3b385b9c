// The driver host program as a child of a test, and programs that reach it through its socket:
// each runs as a process of its own on pipes; every wait has a guard against hangs only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/IOKitSocketServer.h"
#include "support/BoundedWait.h"
#include "support/ScratchDir.h"
#include "support/TestPaths.h"

namespace
{
// Guards against hangs only; nothing is asserted about how long anything takes.
const int kGuardMs = testsupport::kGuardMs;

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

// Waits for the process to end; kills it when it has not within the guard, and the test fails
// naming what it waited for. -1 when it did not exit by itself, else its exit code.
int Reap(pid_t pid, const std::string& what)
{
    if (pid <= 0)
        return -1;
    return testsupport::ExitCodeWithin(pid, kGuardMs, what);
}

// A child program with its stdin and stdout on pipes.
struct Child
{
    pid_t pid = -1;
    std::string name; // of the program, for messages
    int in = -1, out = -1;
    std::string seen;
    size_t answered = 0; // of seen: what ask has handed out

    Child(const std::vector<std::string>& args, const std::string& runtimeDir, const std::string& errPath)
    {
        for (size_t i = 0; i < args.size() && i < 3; ++i)
            name += (i ? " " : "") + args[i].substr(i == 0 ? args[i].rfind('/') + 1 : 0);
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
    // Sends a line and reads the answer line after what was read before ("" when none came).
    std::string ask(const std::string& line)
    {
        const std::string text = line + "\n";
        if (in < 0 || write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "";
        size_t end;
        while ((end = seen.find('\n', answered)) == std::string::npos)
            if (!readSome())
                return "";
        std::string answer = seen.substr(answered, end - answered);
        answered = end + 1;
        return answer;
    }
    // Marks everything read so far as answered (before the first ask).
    void skipSeen() { answered = seen.size(); }
    bool readSome(int limitMs = kGuardMs)
    {
        pollfd p{out, POLLIN, 0};
        if (out < 0)
            return false;
        const int ready = poll(&p, 1, limitMs);
        if (ready == 0)
            ADD_FAILURE() << name << " wrote nothing within " << limitMs << " ms";
        if (ready <= 0)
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
        // Output and exit share one deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        auto left = [&]
        {
            return static_cast<int>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now())
                                           .count()));
        };
        while (readSome(left()))
        {
        }
        const int code = Reap(pid, name + " (to its end)");
        pid = -1;
        return code;
    }
};

class DriverHostWithInterfaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* before = std::getenv("XDG_CONFIG_HOME"))
            fConfigBefore = before;
        fScratch = std::make_unique<testsupport::ScratchDir>("driverhost-dev");
        fDir = fScratch->Path();
        ASSERT_FALSE(fDir.empty());
        fRuntime = fDir + "/run";
        ASSERT_EQ(mkdir(fRuntime.c_str(), 0700), 0);
        fSocket = fDir + "/host.sock";
        fLog = fDir + "/host.log";
        fClientLog = fDir + "/clients.log";
        // The devices' stored settings, which the host installs as it plugs them and the programs
        // keep, are the test's own (the children inherit the variable): the user's never reach a
        // test, and a rate one test sets is not the next one's.
        fConfig = fDir + "/config";
        ASSERT_EQ(mkdir(fConfig.c_str(), 0700), 0);
        setenv("XDG_CONFIG_HOME", fConfig.c_str(), 1);
    }
    void TearDown() override
    {
        fHost.reset(); // a test that failed half-way: the host is killed
        if (fConfigBefore)
            setenv("XDG_CONFIG_HOME", fConfigBefore->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        fScratch.reset();
    }

    // Starts the host with the interfaces (and further options) and returns at once.
    void SpawnHost(const std::vector<std::string>& models, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args{testsupport::BuildPath(TEST_DRIVER_HOST), "--foreground", "--socket",
                                      fSocket};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& m : models)
        {
            args.push_back("--interface");
            args.push_back(m);
        }
        fHost = std::make_unique<Child>(args, fRuntime, fLog);
    }
    // Starts the host; true once it answers on its socket.
    bool StartHost(const std::vector<std::string>& models, const std::vector<std::string>& options = {})
    {
        SpawnHost(models, options);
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
        args.insert(args.begin(), {testsupport::BuildPath(TEST_DRIVER_HOST_CLIENT), fSocket});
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
#ifdef TEST_SOUND_DEVICES
    // Runs the sound devices tool to its end; its exit code, and its output in out.
    int RunSoundDevices(const std::vector<std::string>& args, std::string& out)
    {
        std::vector<std::string> all{testsupport::BuildPath(TEST_SOUND_DEVICES)};
        all.insert(all.end(), args.begin(), args.end());
        Child c(all, fRuntime, fClientLog);
        const int code = c.finish();
        out = c.seen;
        return code;
    }
#endif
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
    std::string Logs() const
    {
        return "host:\n" + ReadFile(fLog) + "clients:\n" + ReadFile(fClientLog);
    }

    // Polls until done answers true; false when it has not within the guard.
    static bool WaitFor(const std::function<bool()>& done)
    {
        for (int waited = 0; waited < kGuardMs; waited += 20)
        {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The value of "key=" in a space-separated answer of a driving program.
    static std::string Word(const std::string& answer, const std::string& key)
    {
        size_t at = answer.find(" " + key + "=");
        if (at == std::string::npos)
            return "";
        at += key.size() + 2;
        return answer.substr(at, answer.find(' ', at) - at);
    }
    // The host's lines about the streams of the interface (started with its rate, clock words
    // beginning, and stopped).
    std::vector<std::string> StreamLines(const std::string& model) const
    {
        return Lines(ReadFile(fLog), "orvo-driverhost: stream of interface " + model + " ");
    }
    // Waits until the interface's last stream line says it stopped, and checks that the stream
    // moved packets both ways.
    void ExpectStreamStoppedAfterTraffic(const std::string& model) const
    {
        std::string stopped;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                std::vector<std::string> lines = StreamLines(model);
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
    }
    // Drives one interface of a host started with --loopback through a program of its own: the
    // engine starts, the interface streams at the engine's rate, and both stop when the program
    // closes its connection.
    void ExpectLoopbackStreamUntilClosed(const std::string& model, const std::string& device)
    {
        std::unique_ptr<Child> program = Client({"drive", device});
        Child& p = *program;
        ASSERT_TRUE(p.waitForLine("ready")) << p.seen << Logs();
        p.skipSeen();
        const std::string rate = Word(p.ask("engine"), "rate");
        const size_t before = StreamLines(model).size();
        EXPECT_EQ(p.ask("start"), "start 00000000");
        EXPECT_TRUE(WaitFor([&] { return Word(p.ask("engine"), "state") == "1"; })) << p.seen << Logs();
        const std::string started = ": started at " + rate + " Hz, loopback";
        EXPECT_TRUE(WaitFor(
            [&]
            {
                std::vector<std::string> lines = StreamLines(model);
                return lines.size() > before && lines.back().find(started) != std::string::npos;
            }))
            << Logs();

        EXPECT_EQ(p.ask("close"), "closed 00000000");
        ASSERT_NO_FATAL_FAILURE(ExpectStreamStoppedAfterTraffic(model));
        EXPECT_EQ(p.finish(), 0) << p.seen;
    }

    std::unique_ptr<testsupport::ScratchDir> fScratch;
    std::string fDir, fRuntime, fSocket, fLog, fClientLog;
    std::string fConfig;                      // the devices' stored settings ($XDG_CONFIG_HOME)
    std::optional<std::string> fConfigBefore; // the variable as the test found it
    std::unique_ptr<Child> fHost;
    int fHostExit = 0; // of a host that ended while starting
};
} // namespace
