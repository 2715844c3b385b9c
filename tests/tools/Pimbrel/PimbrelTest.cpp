// The console launcher against the driver host: a scripted console session, interfaces plugged and
// unplugged, and two programs standing for the setup applications that note when they are opened.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DriverHostFixture.h"
#include "IOKitWire/IOKitSocket.h"
#include "support/BoundedWait.h"
#include "support/TestPaths.h"

namespace
{

class Launcher : public DriverHostWithInterfaces
{
protected:
    void SetUp() override
    {
        DriverHostWithInterfaces::SetUp();
        fSession = fDir + "/session";
        fOpened = fDir + "/opened";
        fPimbrelLog = fDir + "/pimbrel.log";
        for (const char* app : {"Tessaly", "Quellmar"})
        {
            const std::string program = fDir + "/" + app;
            std::ofstream(program) << "#!/bin/sh\necho " << app << " >> '" << fOpened << "'\n";
            chmod(program.c_str(), 0755);
        }
        setenv("ORVO_APPLICATION_PATHS",
               ("/System/Library/Extensions/Fendral.kext/Contents/MacOS/Tessaly.app=" + fDir +
                "/Tessaly:/Applications/Quellmar.app=" + fDir + "/Quellmar")
                   .c_str(),
               1);
        setenv("ORVO_CONSOLE_SESSION", fSession.c_str(), 1);
        setenv(kIOKitDriverHostSocketVariable, fSocket.c_str(), 1);
    }
    void TearDown() override
    {
        fPimbrel.reset();
        for (const char* v :
             {"ORVO_APPLICATION_PATHS", "ORVO_CONSOLE_SESSION", kIOKitDriverHostSocketVariable})
            unsetenv(v);
        DriverHostWithInterfaces::TearDown();
    }
    // A new state of the session, whole at once (a half-written file would be a state of its own).
    void Session(const std::string& text)
    {
        std::ofstream(fSession + ".new", std::ios::trunc) << text;
        ASSERT_EQ(rename((fSession + ".new").c_str(), fSession.c_str()), 0);
    }
    std::string LoggedIn() const
    {
        return "UserID=" + std::to_string(geteuid()) + "\nLoginDone=1\nOnConsole=1\n";
    }
    void StartPimbrel(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {testsupport::BuildPath(PIMBREL_PATH), "--session-interval", "0.02"});
        fPimbrel = std::make_unique<Child>(args, fRuntime, fPimbrelLog);
    }
    // Waits until the launcher's log holds the line (a point it has passed), counting from the
    // previous wait on.
    void Passed(const std::string& line)
    {
        testsupport::SpinUntil(
            [&]
            {
                const std::string log = ReadFile(fPimbrelLog);
                const size_t at = log.find("Pimbrel: " + line + "\n", fLogSeen);
                if (at == std::string::npos)
                    return false;
                fLogSeen = at + line.size();
                return true;
            },
            kGuardMs, "the launcher's log line \"" + line + "\"");
    }
    // Waits until the applications opened so far are these, in order.
    void Opened(const std::string& lines)
    {
        testsupport::SpinUntil([&] { return ReadFile(fOpened).size() >= lines.size(); }, kGuardMs,
                               "the applications' start: " + lines);
        EXPECT_EQ(ReadFile(fOpened), lines);
    }
    void Plug(const std::string& verb, const std::string& model)
    {
        ASSERT_EQ(fHost->ask(verb + " " + model), verb + "ged " + model) << Logs();
    }
    void WritePrefs(const char* panel, const char* video)
    {
        const std::string folder = fConfig + "/com.orvo.FireWireAudio";
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::ofstream(folder + "/FireWireAudio.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>AutoLaunchControlPanel</key><" << panel << "/><key>AutoLaunchVideoSettings</key><"
            << video << "/></dict></plist>\n";
    }
    std::string fSession, fOpened, fPimbrelLog;
    size_t fLogSeen = 0;
    std::unique_ptr<Child> fPimbrel;
};

// An interface found at the login window is opened for once the user has logged in; each interface
// that appears then opens the audio setup application, and a video interface the video one too, as
// the preference file at that moment says.
TEST_F(Launcher, OpensTheApplicationsAtLoginAndWhenInterfacesAppear)
{
    ASSERT_TRUE(StartHost({"Karvo"}, {"--hotplug"})) << Logs();
    Session("LoginDone=0\n");
    StartPimbrel();
    Passed("Console session: user 0, at login, not on the console");
    Passed("Interfaces: 1 (0 video)");
    Session(LoggedIn());
    Passed("Console session: user " + std::to_string(geteuid()) + ", logged in, on the console");
    Opened("Tessaly\n");

    Plug("plug", "Zel4");
    Passed("Interfaces: 2 (1 video)");
    Opened("Tessaly\nTessaly\nQuellmar\n");

    // Only the video setup application, then neither.
    WritePrefs("false", "true");
    Plug("unplug", "Zel4");
    Passed("Interfaces: 1 (0 video)");
    Plug("plug", "Zel4");
    Passed("Interfaces: 2 (1 video)");
    Opened("Tessaly\nTessaly\nQuellmar\nQuellmar\n");
    WritePrefs("false", "false");
    Plug("plug", "Brisko");
    Passed("Interfaces: 3 (1 video)");
    // With both on again, an audio-only interface opens only the audio setup application.
    WritePrefs("true", "true");
    Plug("unplug", "Zel4");
    Passed("Interfaces: 2 (0 video)");
    Plug("unplug", "Brisko");
    Passed("Interfaces: 1 (0 video)");
    Plug("plug", "Brisko");
    Passed("Interfaces: 2 (0 video)");
    Opened("Tessaly\nTessaly\nQuellmar\nQuellmar\nTessaly\n");
}

// Removing the last interface forgets the launch that waited for the login.
TEST_F(Launcher, RemovingTheLastInterfaceForgetsAPendingLaunch)
{
    ASSERT_TRUE(StartHost({"Karvo"}, {"--hotplug"})) << Logs();
    Session("LoginDone=0\n");
    StartPimbrel();
    Passed("Interfaces: 1 (0 video)");
    Plug("unplug", "Karvo");
    Passed("Interfaces: 0 (0 video)");
    Session(LoggedIn());
    Passed("Console session: user " + std::to_string(geteuid()) + ", logged in, on the console");
    Plug("plug", "Zel3");
    Passed("Interfaces: 1 (1 video)");
    Opened("Tessaly\nQuellmar\n");
}

// The launcher becomes the session's user (as root, the first time) and opens the applications as
// that user; a later session of a user it cannot become opens nothing and says why, until its user
// is back.
TEST_F(Launcher, OpensAsTheSessionsUserAndOnlyAsThatUser)
{
    const bool root = geteuid() == 0;
    const unsigned first = root ? 65534 : geteuid(), other = root ? 1 : geteuid() + 1;
    const std::string users = fDir + "/users";
    for (const std::string& f : {fOpened, users})
    {
        std::ofstream(f) << "";
        chmod(f.c_str(), 0666);
    }
    chmod(fDir.c_str(), 0755);
    for (const char* app : {"Tessaly", "Quellmar"})
        std::ofstream(fDir + "/" + app, std::ios::app) << "id -u >> '" << users << "'\n";
    ASSERT_TRUE(StartHost({"Karvo"}, {"--hotplug"})) << Logs();
    auto session = [](unsigned uid)
    { return "UserID=" + std::to_string(uid) + "\nLoginDone=1\nOnConsole=1\n"; };
    Session(session(first));
    StartPimbrel();
    Passed("Interfaces: 1 (0 video)");
    Opened("Tessaly\n");
    testsupport::SpinUntil([&] { return !ReadFile(users).empty(); }, kGuardMs, "the application's user");
    EXPECT_EQ(ReadFile(users), std::to_string(first) + "\n");

    Session(session(other));
    Passed("Cannot act for user " + std::to_string(other) + ": running as user " + std::to_string(first));
    Plug("plug", "Brisko");
    Passed("Interfaces: 2 (0 video)");
    Session(session(first));
    Passed("Console session: user " + std::to_string(first) + ", logged in, on the console");
    Opened("Tessaly\nTessaly\n");
    testsupport::SpinUntil([&] { return ReadFile(users).size() > std::to_string(first).size() + 1; },
                           kGuardMs, "the second application's user");
    EXPECT_EQ(ReadFile(users), std::to_string(first) + "\n" + std::to_string(first) + "\n");
}

// The launcher opens the real video setup application when a video interface appears: the program
// of the bundle in the build tree starts (offscreen, without a display) and says so.
TEST_F(Launcher, OpensTheRealVideoSetupApplication)
{
    setenv("ORVO_APPLICATION_PATHS",
           ("/System/Library/Extensions/Fendral.kext/Contents/MacOS/Tessaly.app=" + fDir +
            "/Tessaly:/Applications/Quellmar.app=" + testsupport::BuildPath(QUELLMAR_BUNDLE))
               .c_str(),
           1);
    const char* display = getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");
    ASSERT_TRUE(StartHost({"Karvo"}, {"--hotplug"})) << Logs();
    Session(LoggedIn());
    StartPimbrel();
    if (!savedDisplay.empty())
        setenv("DISPLAY", savedDisplay.c_str(), 1);
    Passed("Interfaces: 1 (0 video)");
    Opened("Tessaly\n");
    Plug("plug", "Zel4");
    Passed("Interfaces: 2 (1 video)");
    const std::string started = "Quellmar: running offscreen as process ";
    pid_t quellmar = -1;
    testsupport::SpinUntil(
        [&]
        {
            const std::string log = ReadFile(fPimbrelLog);
            const size_t at = log.find(started);
            if (at == std::string::npos)
                return false;
            quellmar = static_cast<pid_t>(std::atol(log.c_str() + at + started.size()));
            return quellmar > 0;
        },
        kGuardMs, "the video setup application's start");
    ASSERT_GT(quellmar, 0);
    ASSERT_EQ(kill(quellmar, SIGTERM), 0);
    testsupport::SpinUntil([&] { return kill(quellmar, 0) != 0; }, kGuardMs,
                           "the video setup application's end after SIGTERM");
    EXPECT_EQ(ReadFile(fOpened), "Tessaly\nTessaly\n") << "the stand-in opened only for the audio side";
}

// How the launcher ends without a session, with an old sound system, and without the driver host.
TEST_F(Launcher, EndsAsItsSituationSays)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        bool session;
        int status;
        std::string said; // the start of its log
    };
    const std::vector<Case> cases = {
        {.name = "old sound system",
         .args = {"--sound-system-version", "0x02FFFFFF"},
         .session = true,
         .status = 0,
         .said = ""},
        {.name = "no session",
         .args = {},
         .session = false,
         .status = 0,
         .said = "Pimbrel: No console session; ending\n"},
        {.name = "no driver host", .args = {}, .session = true, .status = 1, .said = ""},
        {.name = "bad option",
         .args = {"--what", "1"},
         .session = true,
         .status = 2,
         .said = "Pimbrel: --what: unknown option\nusage: Pimbrel [options]\n"},
    };
    for (const Case& c : cases)
    {
        std::remove(fSession.c_str());
        std::remove(fPimbrelLog.c_str());
        if (c.session)
            Session(LoggedIn());
        StartPimbrel(c.args);
        EXPECT_EQ(fPimbrel->finish(), c.status) << c.name;
        const std::string log = ReadFile(fPimbrelLog);
        EXPECT_EQ(log.substr(0, c.said.size()), c.said) << c.name << ": " << log;
        if (std::string(c.name) == "no driver host")
        {
            EXPECT_NE(log.find("from IOServiceAddMatchingNotification"), std::string::npos) << log;
        }
    }
}

} // namespace
