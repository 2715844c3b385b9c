// orvo-driverhost: the kernel stand-in with its drivers and simulated interfaces, in a process of
// its own, serving the user-side calls of every program over a Unix-domain socket.
#include <cerrno>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <atomic>
#include <pthread.h>
#include <string>
#include <climits>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "IOKitWire/IOKitSocket.h"
#include "clock/MachineClock.h"
#include "driverhost/DriverHost.h"
#include "driverhost/DriverHostSimulation.h"
#include "driverhost/DriverHostVideo.h"
#include "host/IOKitSocketServer.h"

namespace
{
void Log(const std::string& text)
{
    std::fprintf(stderr, "orvo-driverhost: %s\n", text.c_str());
}

void Usage(FILE* to)
{
    std::fprintf(
        to,
        "usage: orvo-driverhost [--socket PATH] [--config FILE] [--drivers DIR] "
        "[--interface MODEL]... [--loopback | --loopback-direct] [--stored-settings=on|off] [--foreground] "
        "[--hotplug] [--video-device NAME]... [--LIMIT "
        "N]... "
        "[--help]\n"
        "  --socket PATH       where programs reach the host (config file: socket=PATH); default\n"
        "                      $%s, else orvo-driverhost.sock in $XDG_RUNTIME_DIR (or a private\n"
        "                      folder under /tmp). Tools find a host elsewhere through their own\n"
        "                      --socket option or that variable.\n"
        "  --config FILE       key=value lines of these options (socket, drivers, interface, loopback,\n"
        "                      stored-settings, the limits; generator, card and video lines as below); the\n"
        "                      command line wins\n"
        "  --drivers DIR       also loads the driver bundles in DIR\n"
        "  --interface MODEL   a simulated interface to plug in (repeatable; names in any case)\n"
        "  --video-device NAME the video side of a FireWire video interface to plug in (repeatable;\n"
        "                      zel3, zel4): its video configuration driver serves programs' 'cnfg'\n"
        "                      connections; with --interface Zel3 (Zel4) it is the same box. It comes\n"
        "                      set up as a user who captured with it left it, with a signal on its\n"
        "                      input (locked); NAME:fresh plugs it as from the factory (the video\n"
        "                      library sets it up for playback only on first use). Its FPGA holds\n"
        "                      an image for every format from the start. Its\n"
        "                      RS-422 port (and an OQL-SDI card's) is a tty with a simulated 9-pin\n"
        "                      deck on its far side; the log names the tty's path\n"
        "  --loopback          a cable from each physical output of every simulated interface to its\n"
        "                      physical input of the same name and number (Analog 1 to Analog 1,\n"
        "                      S/PDIF, AES/EBU and the optical channels likewise, a Napril unit's\n"
        "                      line outputs to its line inputs; mains and phones reach no input):\n"
        "                      what is played comes back through the interface's\n"
        "                      mixer on the inputs it records (and its mix return). Interfaces\n"
        "                      without a mixer send output channel N back on input channel N\n"
        "                      (config file: loopback=on|off|direct; default off)\n"
        "  --loopback-direct   the simulated interfaces send back what they receive, sample for\n"
        "                      sample, past their mixers (input channel N carries output channel N)\n"
        "  --stored-settings[=on|off]\n"
        "                      each device starts with the settings the user running the host stored\n"
        "                      for it (its rate among them), as a program of that user would give\n"
        "                      them; =off starts each at its model's defaults (config file:\n"
        "                      stored-settings=on|off; default on)\n"
        "  --foreground        stays on the terminal (Ctrl-C stops it); without it the host goes to the\n"
        "                      background once it serves and says its process id\n"
        "  --hotplug           lines \"plug MODEL\" and \"unplug MODEL\" on standard input plug and unplug "
        "interfaces while the host runs;\n"
        "                      \"panel MODEL 1|4 ADDRESS VALUE...\" changes an effects interface's "
        "front-panel\n"
        "                      values, \"dsp MODEL ADDRESS\" shows its DSP's value and packet counts,\n"
        "                      \"generator MODEL INPUT silence|tone FREQUENCY LEVEL|noise LEVEL\" sets\n"
        "                      what a mixing interface's physical input carries when no cable\n"
        "                      reaches it (LEVEL in dBFS; config file: generator=MODEL INPUT ...);\n"
        "                      in these three, MODEL#N names the Nth interface of the model in the\n"
        "                      order they were plugged in, from 1, and MODEL alone the newest;\n"
        "                      \"card MODEL genlock on|off\" locks a PCI video card to its reference or\n"
        "                      loses it, \"card MODEL restart\" has it raise its video-restart event,\n"
        "                      \"card MODEL silent on|off\" hangs it (its driver's watchdog takes it\n"
        "                      offline for good) or has it answer again (config file: card=MODEL ...,\n"
        "                      carried out before the host serves); \"video NAME signal on|off\"\n"
        "                      attaches a signal to a FireWire video interface's input and reference\n"
        "                      or takes it away (default on; config file: video=NAME signal on|off)\n"
        "  --help, -h          this text\n",
        kIOKitDriverHostSocketVariable);
    std::fprintf(to, "  MODEL       a simulated interface (default %s), on its bus:\n%s",
                 kDriverHostDefaultModel, DriverHostModelUsage().c_str());
    std::fprintf(to,
                 "limits of what one program may cost the host (config file: LIMIT=N; a program at one is "
                 "refused):\n");
    const DriverHostOptions defaults;
    for (const DriverHostLimitOption& l : DriverHostLimitOptions())
        std::fprintf(to, "  --%-24s %s (default %llu)\n", l.name, l.what, l.get(defaults));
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
        const bool serving = n == 1 && status == 0;
        if (serving)
            Log("serving in the background as process " + std::to_string(pid) + " (stop it with: kill " +
                std::to_string(pid) + ")");
        _exit(serving ? 0 : 1);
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

// Time from the first stop signal until the host ends whatever it is doing then.
const int kStopLimitMs = 1800;

// Ends the process now, whatever its other threads hold. The line goes straight to the log's
// descriptor, and only when it takes it without waiting (a log pipe nobody reads may be full, and
// another thread may hold the stream's lock, waiting on it); then the process ends without the exit
// handlers and stream flushes, which could wait on a stuck thread in the same way.
[[noreturn]] void EndAtOnce(const std::string& why)
{
    const std::string line = "orvo-driverhost: " + why + "\n";
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    // Writable means room for at least an atomic write, which the line is.
    if (line.size() <= PIPE_BUF && poll(&p, 1, 0) == 1 && (p.revents & POLLOUT))
    {
        ssize_t n = write(STDERR_FILENO, line.data(), line.size());
        (void)n;
    }
    syscall(SYS_exit_group, 1);
    _exit(1);
}

// The stop signals are taken by one thread from the start: the first asks the main thread to stop
// in order, and ends the process itself when that (the destruction of what main made included) has
// not finished within the limit; a second one ends it at once.
class StopSignals
{
public:
    explicit StopSignals(const sigset_t& signals) : fSignals(signals)
    {
        std::thread([this] { Run(); }).detach();
    }
    // Blocks until the first stop signal; its number.
    int Wait()
    {
        std::unique_lock<std::mutex> lk(fMutex);
        fCv.wait(lk, [&] { return fSignal != 0; });
        return fSignal;
    }
    bool Requested()
    {
        std::lock_guard<std::mutex> lk(fMutex);
        return fSignal != 0;
    }
    // What main made is gone: the process may end as it likes (its exit handlers, such as the
    // sanitizers' leak check, are not held to the limit). A second stop signal that came while it
    // stopped still ends it at once, even when the signal thread has not yet run to take it.
    void Done()
    {
        std::lock_guard<std::mutex> lk(fMutex);
        if (fSignal != 0)
        {
            const timespec none{0, 0};
            const int again = sigtimedwait(&fSignals, nullptr, &none);
            if (again > 0)
                EndAtOnce(std::string("second stop signal (") + Name(again) + "): ending at once");
        }
        fDone = true;
    }

private:
    static const char* Name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }
    void Run()
    {
        int sig = 0;
        while (sigwait(&fSignals, &sig) != 0)
        {
        }
        // Both waiting already (sent while the process was held or this thread kept from running):
        // the stop in order does not begin.
        const timespec none{0, 0};
        if (const int waiting = sigtimedwait(&fSignals, nullptr, &none); waiting > 0)
            EndAtOnce(std::string("second stop signal (") + Name(waiting) + "): ending at once");
        {
            std::lock_guard<std::mutex> lk(fMutex);
            fSignal = sig;
            fCv.notify_all();
        }
        timespec limit{kStopLimitMs / 1000, (kStopLimitMs % 1000) * 1000000L};
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        // Until what main made is gone: a stop in order that finished may still hang in the
        // destructors that follow it.
        for (;;)
        {
            int again = sigtimedwait(&fSignals, nullptr, &limit);
            // A second signal ends the process whether or not the stop has finished meanwhile: it
            // may have waited while this thread was kept from running.
            if (again > 0)
                EndAtOnce(std::string("second stop signal (") + Name(again) + "): ending at once");
            {
                std::lock_guard<std::mutex> lk(fMutex);
                if (fDone)
                    return;
            }
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long elapsedMs =
                (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
            if (elapsedMs >= kStopLimitMs)
                EndAtOnce("not stopped within " + std::to_string(kStopLimitMs) + " ms of " + Name(sig) +
                          ": ending at once");
            const long long leftMs = kStopLimitMs - elapsedMs; // interrupted early: wait the rest
            limit = timespec{static_cast<time_t>(leftMs / 1000), (leftMs % 1000) * 1000000L};
        }
    }

    sigset_t fSignals;
    std::mutex fMutex;
    std::condition_variable fCv;
    int fSignal = 0;
    bool fDone = false;
};

// Plugs and unplugs interfaces and controls the simulated ones as standard input asks, until it
// ends or stop is set; answers each line on standard output ("plugged M", "unplugged M", the
// control line's reply, or "error: ...").
void ReadHotplugCommands(DriverHostSimulation& simulation, std::mutex& lock, const std::atomic<bool>& stop)
{
    std::string pending;
    while (!stop)
    {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        char buf[512];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0)
            return;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;)
        {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const size_t space = line.find(' ');
            const std::string command = line.substr(0, space);
            const std::string model = space == std::string::npos ? "" : line.substr(space + 1);
            std::string error, answer;
            {
                std::lock_guard<std::mutex> g(lock);
                if (command == "plug" && !model.empty())
                    answer = simulation.Plug({model}, Log, error) ? "plugged " + model : "";
                else if (command == "unplug" && !model.empty())
                    answer = simulation.UnplugModel(model, error) ? "unplugged " + model : "";
                else if (!simulation.EffectsCommand(line, answer, error) &&
                         !simulation.CardCommand(line, answer, error) &&
                         !simulation.VideoCommand(line, answer, error))
                    error =
                        "unknown command \"" + line +
                        "\" (plug MODEL, unplug MODEL, panel MODEL 1|4 ADDRESS VALUE..., dsp MODEL ADDRESS, "
                        "generator MODEL INPUT ..., card MODEL genlock on|off, card MODEL restart, "
                        "card MODEL silent on|off, video NAME signal on|off)";
            }
            if (answer.empty())
                answer = "error: " + error;
            std::printf("%s\n", answer.c_str());
            std::fflush(stdout);
        }
    }
}

// While the host serves, SIGUSR1 unplugs the simulated plain USB devices: the drivers of the USB
// interfaces beside them hear that a sibling went away.
class SiblingUnplugSignal
{
public:
    SiblingUnplugSignal(DriverHostSimulation& simulation, std::mutex& lock, const sigset_t& signal)
        : fSimulation(simulation), fLock(lock), fSignal(signal), fThread([this] { Run(); })
    {
    }
    ~SiblingUnplugSignal()
    {
        fStop = true;
        fThread.join();
    }
    SiblingUnplugSignal(const SiblingUnplugSignal&) = delete;
    SiblingUnplugSignal& operator=(const SiblingUnplugSignal&) = delete;

private:
    void Run()
    {
        // Looks for the end of serving every 100 ms.
        const timespec poll{0, 100'000'000L};
        while (!fStop)
            if (sigtimedwait(&fSignal, nullptr, &poll) == SIGUSR1)
            {
                Log("SIGUSR1: unplugging the USB siblings");
                std::lock_guard<std::mutex> g(fLock);
                Log("SIGUSR1: " + std::to_string(fSimulation.UnplugUSBSiblings()) +
                    " USB sibling(s) unplugged");
            }
    }

    DriverHostSimulation& fSimulation;
    std::mutex& fLock; // the simulation's, shared with the hot-plug commands
    sigset_t fSignal;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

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
        Usage(stderr);
        return 2;
    }
    if (options.help)
    {
        Usage(stdout);
        return 0;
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

    // Before any thread exists: detaching forks, and the stop signals go to one thread only.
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
    sigset_t unplugSignal;
    sigemptyset(&unplugSignal);
    sigaddset(&unplugSignal, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &unplugSignal, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Never freed: its thread may still look at it while the process ends.
    StopSignals& stop = *new StopSignals(stopSignals);
    // A stop asked for while starting ends the start where it is.
    auto stoppedWhileStarting = [&]
    {
        if (!stop.Requested())
            return false;
        Log(std::string("stopping on ") + (stop.Wait() == SIGINT ? "SIGINT" : "SIGTERM") + " while starting");
        Report(readyFD, false);
        return true;
    };

    // Everything main makes from here is gone when this ends, within the stop limit.
    const int code = [&]() -> int
    {
        // Programs see the drivers and interfaces from their first request: everything is up before
        // the socket is; a host that runs already is found first, so that nothing starts twice.
        if (IOKitSocketServer::HostAnswers(options.socketPath))
        {
            Log("another driver host answers on " + options.socketPath);
            Report(readyFD, false);
            return 1;
        }
        MachineClock::UseRealClock();
        const int drivers = DriverHostStartDrivers(options.driversFolder, Log);
        Log(std::to_string(drivers) + " driver(s) started");
        DriverHostSimulation simulation;
        simulation.SetLoopMode(!options.loopback        ? DriverHostSimulation::Loop::kOff
                               : options.loopbackDirect ? DriverHostSimulation::Loop::kDirect
                                                        : DriverHostSimulation::Loop::kCable);
        simulation.SetStoredSettings(options.storedSettings);
        if (std::string why; !simulation.SetStartingGenerators(options.generators, why))
        {
            Log(why);
            Report(readyFD, false);
            return 1;
        }
        if (options.loopbackDirect)
            Log("the simulated interfaces loop their streams back");
        else if (options.loopback)
            Log("the simulated interfaces loop their streams back through a cable from their outputs to "
                "their "
                "inputs");
        if (stoppedWhileStarting())
        {
            return 0;
        }
        if (!simulation.Plug(options.interfaces, Log, error) ||
            !simulation.PlugVideo(options.videoDevices, Log, error))
        {
            Log(error);
            Report(readyFD, false);
            simulation.Unplug();
            return 1;
        }
        for (const std::string& line : options.cardLines)
        {
            std::string answer;
            if (!simulation.CardCommand("card " + line, answer, error) || answer.empty())
            {
                Log("card=" + line + ": " + (error.empty() ? std::string("not a card line") : error));
                Report(readyFD, false);
                simulation.Unplug();
                return 1;
            }
            Log(answer);
        }
        for (const std::string& line : options.videoLines)
        {
            std::string answer;
            if (!simulation.VideoCommand("video " + line, answer, error) || answer.empty())
            {
                Log("video=" + line + ": " + (error.empty() ? std::string("not a video line") : error));
                Report(readyFD, false);
                simulation.Unplug();
                return 1;
            }
            Log(answer);
        }
        IOKitSocketServer server;
        server.setLimits(options.socketLimits);
        IOUserSetLimits(options.userLimits);
        if (stoppedWhileStarting())
        {
            simulation.Unplug();
            return 0;
        }
        if (!server.start(options.socketPath, &error))
        {
            Log(error);
            Report(readyFD, false);
            simulation.Unplug();
            return 1;
        }
        Log("serving on " + options.socketPath + " as process " + std::to_string(getpid()));
        Report(readyFD, true);
        std::mutex simulationLock;
        std::atomic<bool> stopReading{false};
        std::thread hotplug;
        if (options.hotplug)
            hotplug = std::thread([&] { ReadHotplugCommands(simulation, simulationLock, stopReading); });

        const int sig = [&]
        {
            SiblingUnplugSignal siblings(simulation, simulationLock, unplugSignal);
            return stop.Wait();
        }();
        Log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
        stopReading = true;
        if (hotplug.joinable())
            hotplug.join();
        // Programs go first (their connections end as if they had died), then the interfaces.
        server.stop();
        simulation.Unplug();
        Log("stopped");
        return 0;
    }();
    stop.Done();
    return code;
}
