// An X server of the test's own (Xvfb), for tests that drive programs on a display with xdotool
// while other tests share the common virtual display: their windows would lie over each other's.
// DISPLAY points at it while the object lives (children and xdotool inherit it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>

namespace testsupport
{
class OwnXServer
{
public:
    OwnXServer()
    {
        if (const char* before = std::getenv("DISPLAY"))
        {
            fHadDisplay = true;
            fDisplayBefore = before;
        }
        int fds[2];
        if (pipe(fds) != 0)
        {
            fFailure = "no pipe";
            return;
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        fServer = fork();
        if (fServer == 0)
        {
            const std::string fd = std::to_string(fds[1]);
            // -noreset: by default the server starts over whenever its last client leaves and turns
            // away a client connecting meanwhile (a program starting while a poll disconnects).
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
            {
                char buf[16];
                const ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                number.append(buf, size_t(n));
            }
        }
        close(fds[0]);
        if (fServer < 0 || number.find('\n') == std::string::npos)
        {
            fFailure = "the X server did not say its display within 30 s";
            return;
        }
        number.pop_back();
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~OwnXServer()
    {
        if (fServer > 0)
        {
            kill(fServer, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (waitpid(fServer, nullptr, WNOHANG) != fServer)
            {
                if (std::chrono::steady_clock::now() >= deadline)
                {
                    kill(fServer, SIGKILL);
                    waitpid(fServer, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (fHadDisplay)
            setenv("DISPLAY", fDisplayBefore.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // "" when the server runs, else what went wrong.
    const std::string& Failure() const { return fFailure; }
    // Whether the programs these tests need are installed (scripts/deps.sh installs them).
    static bool Available()
    {
        return std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1 && "
                           "command -v import >/dev/null 2>&1") == 0;
    }

    // The shell command, ended (and said so on stderr by timeout's status) when it runs longer than
    // a minute: a program that waits on the display for ever must not hang the test.
    static std::string Bounded(const std::string& command)
    {
        std::string quoted = "'";
        for (char c : command)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return "timeout -k 5 60 sh -c " + quoted + "'";
    }
    // Whether the shell command ran to its end with status 0 within the bound.
    static bool Succeeds(const std::string& command) { return std::system(Bounded(command).c_str()) == 0; }

    // What a shell command prints (xdotool's answers), without its trailing line ends.
    static std::string Output(const std::string& command)
    {
        std::string out;
        if (FILE* p = popen(Bounded(command).c_str(), "r"))
        {
            char buf[256];
            while (fgets(buf, sizeof buf, p))
                out += buf;
            pclose(p);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

private:
    pid_t fServer = -1;
    bool fHadDisplay = false;
    std::string fDisplayBefore;
    std::string fFailure;
};
} // namespace testsupport
