// A message bus of the test's own, started in a folder of the test and stopped at the end, set as
// the process's session bus (DBUS_SESSION_BUS_ADDRESS) while it lives. Child processes started in
// that time inherit it.
#pragma once

#include "support/BoundedWait.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

class PrivateSessionBus
{
public:
    // anyUser lets programs of other users connect too (the default bus admits only its own user).
    explicit PrivateSessionBus(const std::string& dir, bool anyUser = false)
    {
        const std::string socket = dir + "/session-bus";
        fAddress = "unix:path=" + socket;
        const std::string config = dir + "/session-bus.conf";
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>" << fAddress
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            << (anyUser ? "<allow user=\"*\"/>" : "")
            << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        fDaemon = fork();
        if (fDaemon == 0)
        {
            // Ends with the test even when the test aborts, so the run is not held open by it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork",
                   "--nopidfile", static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat st;
        SpinUntil(
            [&]
            {
                int status = 0;
                if (waitpid(fDaemon, &status, WNOHANG) == fDaemon)
                {
                    std::fprintf(stderr, "dbus-daemon ended at start (status %d)\n", status);
                    std::abort();
                }
                return stat(socket.c_str(), &st) == 0;
            },
            kGuardMs, "the private message bus's socket");
        const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        fHadSaved = saved != nullptr;
        fSaved = saved ? saved : "";
        setenv("DBUS_SESSION_BUS_ADDRESS", fAddress.c_str(), 1);
    }
    ~PrivateSessionBus()
    {
        Stop();
        if (fHadSaved)
            setenv("DBUS_SESSION_BUS_ADDRESS", fSaved.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return fAddress; }
    // Ends the bus now (every connection to it closes).
    void Stop()
    {
        if (fDaemon > 0)
        {
            kill(fDaemon, SIGTERM);
            WaitForChild(fDaemon, kGuardMs);
            fDaemon = -1;
        }
    }

private:
    std::string fAddress;
    pid_t fDaemon = -1;
    bool fHadSaved = false;
    std::string fSaved;
};

} // namespace testsupport
