#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "lib/InterAppMsgApi.h"
#include "support/BoundedWait.h"
#include "support/ScratchDir.h"
#include "support/PrivateSessionBus.h"
#include "support/TestPaths.h"

namespace
{

using testsupport::kGuardMs;
using Heard = std::vector<std::pair<long, long>>;

// Runs the run loop until ready() holds, then hands out whatever else is already queued (each
// notification is an event of its own).
template <class Ready> void RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kGuardMs / 1000.0;
    while (!ready())
    {
        ASSERT_LT(CFAbsoluteTimeGetCurrent(), deadline) << "waited in vain for " << what;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource)
    {
    }
}

void RunSender(std::vector<std::string> steps)
{
    std::string sender = testsupport::BuildPath(MSG_SENDER_PATH);
    std::vector<char*> argv{sender.data()};
    for (std::string& s : steps)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        execv(sender.c_str(), argv.data());
        _exit(127);
    }
    EXPECT_EQ(testsupport::ExitCodeWithin(pid, kGuardMs, "the message sender"), 0);
}

// Counts the notifications of one name (the senders' markers).
struct Marker
{
    explicit Marker(const char* name) : fName(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8))
    {
        CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), this, CallBack, fName,
                                        nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    ~Marker()
    {
        CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetDistributedCenter(), this);
        CFRelease(fName);
    }
    static void CallBack(CFNotificationCenterRef, void* self, CFNotificationName, const void*,
                         CFDictionaryRef)
    {
        ++static_cast<Marker*>(self)->seen;
    }
    CFStringRef fName;
    int seen = 0;
};

class Console : public InterAppMsgApi::OrvoConsoleMsgListener
{
public:
    explicit Console(InterAppMsgApi::OrvoConsoleType t) : OrvoConsoleMsgListener(t) {}
    void HandleMsg(long key, long value) override
    {
        heard.emplace_back(key, value);
        if (whileHandling)
            whileHandling(key);
    }
    Heard heard;
    std::function<void(long)> whileHandling;
};

class Messages : public testing::Test
{
protected:
    void SetUp() override
    {
        fBus = std::make_unique<testsupport::PrivateSessionBus>(fDir);
        // The two applications: programs that note that they were opened.
        for (const char* app : {"Quellmar", "Tessaly"})
        {
            const std::string program = fDir + "/" + app;
            std::ofstream(program) << "#!/bin/sh\necho " << app << " >> '" << fDir << "/opened'\n";
            chmod(program.c_str(), 0755);
        }
        setenv("ORVO_APPLICATION_PATHS",
               ("/Applications/Quellmar.app=" + fDir +
                "/Quellmar:/System/Library/Extensions/Fendral.kext/"
                "Contents/MacOS/Tessaly.app=" +
                fDir + "/Tessaly")
                   .c_str(),
               1);
    }
    void TearDown() override
    {
        unsetenv("ORVO_APPLICATION_PATHS");
        fBus.reset();
    }
    std::string Opened() const
    {
        std::ifstream in(fDir + "/opened");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testsupport::ScratchDir fScratch{"orvo-msg"};
    std::string fDir = fScratch.Path();
    std::unique_ptr<testsupport::PrivateSessionBus> fBus;
};

TEST(InterAppMsgApiNames, ConstantsAndProgramNames)
{
    EXPECT_STREQ(InterAppMsgApi::kFWVideoConsoleTargetName, "com.orvo.firewire.video.configapp");
    EXPECT_STREQ(InterAppMsgApi::kFWAudioConsoleTargetName, "com.orvo.firewire.audio.configapp");
    EXPECT_STREQ(InterAppMsgApi::kFWVideoConsolePath, "/Applications/Quellmar.app");
    EXPECT_STREQ(InterAppMsgApi::kFWAudioConsolePath,
                 "/System/Library/Extensions/Fendral.kext/Contents/MacOS/Tessaly.app");
    EXPECT_TRUE(CFEqual(InterAppMsgApi::kMsgKey, CFSTR("MsgKey")));
    EXPECT_TRUE(CFEqual(InterAppMsgApi::kMsgValue, CFSTR("MsgValue")));
    struct Case
    {
        const char* path;
        const char* name;
    };
    for (const Case& c :
         {Case{.path = "/Applications/Quellmar.app/Contents/Linux/Quellmar", .name = "Quellmar"},
          Case{.path = "Quellmar", .name = "Quellmar"}, Case{.path = "/usr/bin/", .name = ""},
          Case{.path = "/System/LaunchCFMApp", .name = ""}, Case{.path = "LaunchCFMApp", .name = ""},
          Case{.path = "/x/LaunchCFMApp2", .name = "LaunchCFMApp2"}, Case{.path = nullptr, .name = ""}})
        EXPECT_STREQ(InterAppMsgApi::ProgramNameFromPath(c.path), c.name) << (c.path ? c.path : "null");
    EXPECT_STREQ(InterAppMsgApi::GetProgramName(), "test_VideoLib");
}

// Another program's messages reach the listener of their console only, with their numbers; those
// without both 32-bit numbers, and those to no console, reach nobody. Flags 0 opens the application
// first (the audio setup for a type that is neither console); flags bit 0 does not.
TEST_F(Messages, AnotherProgramsMessagesReachTheirConsole)
{
    Console video(InterAppMsgApi::kOrvoVideoConsole), audio(InterAppMsgApi::kOrvoAudioConsole);
    Marker done("com.orvo.test.done");
    RunSender({"send=1,2,0,0", "send=0,1,3,1", "send=1,5,-1,1", "send=2,5,5,1", "send=2,6,6,0", "keyonly=0,7",
               "wide=0,1,4294967296", "wide=0,8,9", "send=0,-2147483648,2147483647,1",
               "mark=com.orvo.test.done"});
    RunUntil([&] { return done.seen == 1; }, "the sender's last notification");
    EXPECT_EQ(video.heard, (Heard{{2, 0}, {5, -1}}));
    EXPECT_EQ(audio.heard, (Heard{{1, 3}, {8, 9}, {-2147483648L, 2147483647L}}));
    // The applications of the two messages sent with flags 0 were opened: the video setup for type
    // 1, the audio setup for type 2, which no console listens to. Each starts on its own, in any order.
    testsupport::SpinUntil(
        [&]
        {
            const std::string text = Opened();
            return std::count(text.begin(), text.end(), '\n') >= 2;
        },
        kGuardMs, "both setup applications' start");
    std::vector<std::string> opened;
    std::istringstream lines(Opened());
    for (std::string line; std::getline(lines, line);)
        opened.push_back(line);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"Quellmar", "Tessaly"}));
}

// A message that arrives while HandleMsg is still running on the listener's thread is dropped; an
// exception from HandleMsg stops nothing.
TEST_F(Messages, MessagesDuringHandlingAreDroppedAndExceptionsSwallowed)
{
    Console audio(InterAppMsgApi::kOrvoAudioConsole);
    Marker mid("com.orvo.test.mid"), end("com.orvo.test.end");
    bool handled = false;
    audio.whileHandling = [&](long key)
    {
        // As a modal alert would: the run loop runs inside the handler, until the marker sent after
        // the second message.
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kGuardMs / 1000.0;
        while (key == 1 && mid.seen == 0)
        {
            ASSERT_LT(CFAbsoluteTimeGetCurrent(), deadline) << "waited in vain for the marker";
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        handled = key == 1;
        if (key == 4)
            throw std::runtime_error("handler failed");
    };
    RunSender({"send=0,1,0,1", "send=0,2,0,1", "mark=com.orvo.test.mid"});
    RunUntil([&] { return handled; }, "the first message's handling");
    RunSender({"send=0,4,0,1", "send=0,3,0,1", "mark=com.orvo.test.end"});
    RunUntil([&] { return end.seen == 1; }, "the sender's last notification");
    EXPECT_EQ(audio.heard, (Heard{{1, 0}, {4, 0}, {3, 0}}));
}

// A listener hears nothing after its destruction; the application path that leads nowhere does not
// stop the message.
TEST_F(Messages, DestroyedListenersHearNothing)
{
    auto video = std::make_unique<Console>(InterAppMsgApi::kOrvoVideoConsole);
    Console audio(InterAppMsgApi::kOrvoAudioConsole);
    video.reset();
    setenv("ORVO_APPLICATION_PATHS", ("/System/Library/Extensions=" + fDir + "/nowhere").c_str(), 1);
    // From this program itself, through the same center.
    InterAppMsgApi::SendMsgToOrvoConsole(InterAppMsgApi::kOrvoVideoConsole, 2, 1, 1);
    InterAppMsgApi::SendMsgToOrvoConsole(InterAppMsgApi::kOrvoAudioConsole, 1, 7, 0);
    RunUntil([&] { return !audio.heard.empty(); }, "the audio console's message");
    EXPECT_EQ(audio.heard, (Heard{{1, 7}}));
    EXPECT_EQ(Opened(), "");
}

} // namespace
