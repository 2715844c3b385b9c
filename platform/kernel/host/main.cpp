// orvo-driverhost: the kernel stand-in with its drivers and simulated interfaces, in a process of
// its own, serving the user-side calls of every program over a Unix-domain socket.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "IOKit/IOKitSocket.h"
#include "clock/SimClock.h"
#include "host/DriverHost.h"
#include "host/DriverHostSimulation.h"
#include "host/IOKitSocketServer.h"

namespace
{
void Log(const std::string& text)
{
    std::fprintf(stderr, "orvo-driverhost: %s\n", text.c_str());
}

void Usage()
{
    std::fprintf(stderr, "usage: orvo-driverhost [--socket PATH] [--config FILE] [--drivers DIR] "
                         "[--interface MODEL]... [--loopback] [--foreground]\n"
                         "  --loopback  the simulated interfaces send back what they receive (config file: "
                         "loopback=on|off; default off)\n");
}

// Detaches from the terminal. The parent waits until the host reports that it serves (exit 0)
// or that it could not start (exit 1); returns in the child with the descriptor to report on.
int Detach()
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
    {
        ::close(ready[1]);
        char status = 1;
        ssize_t n;
        do
            n = read(ready[0], &status, 1);
        while (n < 0 && errno == EINTR);
        _exit(n == 1 && status == 0 ? 0 : 1);
    }
    ::close(ready[0]);
    setsid();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
    {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return ready[1];
}

void Report(int fd, bool ok)
{
    if (fd < 0)
        return;
    char status = ok ? 0 : 1;
    ssize_t n = write(fd, &status, 1);
    (void)n;
    ::close(fd);
}
} // namespace

int main(int argc, char** argv)
{
    DriverHostOptions options;
    std::string error;
    if (!DriverHostParseArguments(argc, argv, options, error) ||
        (!options.configPath.empty() && !DriverHostReadConfig(options.configPath, options, error)) ||
        !DriverHostCheckInterfaces(options, error))
    {
        Log(error);
        Usage();
        return 2;
    }
    if (options.socketPath.empty())
    {
        options.socketPath = IOKitDriverHostSocketPath(true, &error);
        if (options.socketPath.empty())
        {
            Log(error);
            return 1;
        }
    }

    // Before any thread exists: detaching forks, and the stop signals are taken by sigwait only.
    int readyFD = options.foreground ? -1 : Detach();
    if (!options.foreground && readyFD < 0)
    {
        Log(std::string("cannot detach: ") + std::strerror(errno));
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Programs see the drivers and interfaces from their first request: everything is up before
    // the socket is; a host that runs already is found first, so that nothing starts twice.
    if (IOKitSocketServer::HostAnswers(options.socketPath))
    {
        Log("another driver host answers on " + options.socketPath);
        Report(readyFD, false);
        return 1;
    }
    SimClock::UseRealClock();
    const int drivers = DriverHostStartDrivers(options.driversFolder, Log);
    Log(std::to_string(drivers) + " driver(s) started");
    DriverHostSimulation simulation;
    simulation.SetLoopback(options.loopback);
    if (options.loopback)
        Log("the simulated interfaces loop their streams back");
    if (!simulation.Plug(options.interfaces, Log, error))
    {
        Log(error);
        Report(readyFD, false);
        return 1;
    }
    IOKitSocketServer server;
    if (!server.start(options.socketPath, &error))
    {
        Log(error);
        Report(readyFD, false);
        return 1;
    }
    Log("serving on " + options.socketPath);
    Report(readyFD, true);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0)
    {
    }
    Log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    // Programs go first (their connections end as if they had died), then the interfaces.
    server.stop();
    simulation.Unplug();
    return 0;
}
