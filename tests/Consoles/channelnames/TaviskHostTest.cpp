// The channel-names application in this process against the driver host program with simulated
// interfaces and the driver's plug-in in this process's sound system: names typed into the
// window reach the driver (another program reads them back), names set elsewhere come back into
// the window, interfaces plugged in later appear, and the Edit menu's Copy and Paste reach the box
// being edited. The program itself is run too: its help, its log and its failure.
#include "Fixture.h"
#include "SoundSystemFixture.h"

#include "channelnames/CNApp.h"
#include "channelnames/CNConsole.h"
#include "channelnames/DeviceModel.h"

#include "Carbon/CarbonBackend.h"
#include "Carbon/CarbonEvents.h"
#include "Prefs/Preference.h"
#include "UI/OSTextEdit.h"
#include "UI/Window.h"
#include "IOKit/IOKitLib.h"
#include "support/ProgramRun.h"
#include "support/TestPaths.h"

#include <functional>

using namespace tavisktest;

namespace
{
class TaviskWithHost : public SoundSystemWithHost
{
protected:
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        ASSERT_TRUE(UseOffscreenPlatform());
    }
    void TearDown() override
    {
        fApp.reset();
        CarbonDispatchPendingEvents();
        SoundSystemWithHost::TearDown();
        // The sound system was unloaded: the next test's window sets its run loop again.
        ResetHalRunLoop();
    }
    CNConsole& Open()
    {
        fApp = std::make_unique<CNApp>(Zorbine::Application::PlatformParameters());
        fApp->FinishedLaunching();
        // The window is changed only on this thread: the sound system's notifications come on its
        // run loop, also when an earlier test of this process had the sound system before.
        CFRunLoopRef loop = nullptr;
        UInt32 size = sizeof loop;
        EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyRunLoop, &size, &loop), 0);
        EXPECT_EQ(loop, CFRunLoopGetCurrent()) << "the sound system's notifications come on another thread";
        return *fApp->GetConsole();
    }
    // Runs the event loop until done holds; false when it did not within the guard.
    static bool PumpUntil(std::function<bool()> const& done)
    {
        for (int waited = 0; waited < kGuardMs; waited += 20)
        {
            if (done())
                return true;
            RunCurrentEventLoop(0.02);
        }
        return done();
    }
    // What the device lister, another program, shows of the device.
    std::string Shown(std::string const& device)
    {
        std::string out;
        EXPECT_EQ(RunSoundDevices({"--socket", fSocket, "show", device}, out), 0) << out;
        return out;
    }
    // Clicks the middle of a view, as the user does.
    static void Click(Zorbine::View& v)
    {
        Zorbine::Rect const r = v.GetLocalRect();
        Zorbine::Point const p = v.ViewToScreen(Zorbine::Point{r.width / 2, r.height / 2});
        CarbonInjectMouseDown(CGPointMake(p.x, p.y), 0, 1);
        CarbonInjectMouseUp(CGPointMake(p.x, p.y), 0);
        CarbonDispatchPendingEvents();
    }
    static void Type(char const* text)
    {
        for (char const* c = text; *c; ++c)
        {
            char const one[2] = {*c, 0};
            CarbonInjectKey(one, static_cast<UInt8>(*c), 0, 0);
        }
        CarbonDispatchPendingEvents();
    }
    static void Key(UInt8 code, UInt32 modifiers = 0)
    {
        CarbonInjectKey("", code, 0, modifiers);
        CarbonDispatchPendingEvents();
    }
    // Chooses a menu command, as the menu bar sends it to the application.
    static OSStatus Command(unsigned long id)
    {
        HICommand command{};
        command.commandID = 0x80000000u | UInt32(id);
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
        SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
        OSStatus const status = SendEventToEventTarget(e, GetApplicationEventTarget());
        ReleaseEvent(e);
        return status;
    }
    static std::string BoxText(ChannelStrip* s) { return Utf8(s->GetBox().GetEdit()->GetText()); }

    std::unique_ptr<CNApp> fApp;
};

TEST_F(TaviskWithHost, NamesTypedInTheWindowReachTheDriverAndOtherPrograms)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    CNConsole& c = Open();
    ASSERT_EQ(c.GetDeviceStrips().size(), 1u) << Logs();
    EXPECT_EQ(Utf8(c.GetDeviceStrips()[0]->GetLabel().GetText()), "Orvo Karvo");
    ChannelStripList* inputs = c.GetCurrentInputList();
    ASSERT_NE(inputs, nullptr);
    ASSERT_GE(inputs->NumStrips(), 4u);
    ASSERT_GE(c.GetCurrentOutputList()->NumStrips(), 2u);
    EXPECT_EQ(BoxText(inputs->Get(0)), "Analog 1") << "a channel without a name of its own shows its default";

    Click(inputs->Get(2)->GetBox());
    ASSERT_TRUE(inputs->Get(2)->GetBox().IsEditing());
    // The click placed the caret; the whole name is selected to be typed over.
    inputs->Get(2)->GetBox().GetEdit()->SelectAll();
    Type("Guitar");
    Key(9); // Tab: the name is written and the next box is edited
    EXPECT_TRUE(inputs->Get(3)->GetBox().IsEditing());
    EXPECT_TRUE(PumpUntil(
        [&] { return Shown("Orvo Karvo").find("  input channel 3: Guitar\n") != std::string::npos; }))
        << Shown("Orvo Karvo") << Logs();
    // The driver's echo of the change leaves the box as typed.
    EXPECT_EQ(BoxText(inputs->Get(2)), "Guitar");

    // A name set elsewhere comes back into its box.
    AudioDeviceID const d = Named("Orvo Karvo");
    CFStringRef bass = CFSTR("Bass DI");
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 2, false, kAudioDevicePropertyChannelNameCFString,
                                     sizeof bass, &bass),
              0);
    EXPECT_TRUE(PumpUntil([&] { return BoxText(c.GetCurrentOutputList()->Get(1)) == "Bass DI"; }))
        << BoxText(c.GetCurrentOutputList()->Get(1));

    // An emptied box gives the channel its default name back.
    Key(8);
    Key(13);
    EXPECT_TRUE(PumpUntil(
        [&] { return Shown("Orvo Karvo").find("  input channel 4: Analog 4\n") != std::string::npos; }));
}

TEST_F(TaviskWithHost, InterfacesPluggedInLaterAppearAndTheFirstIsSelected)
{
    ASSERT_TRUE(Start({"Karvo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--hotplug"})) << Logs();
    CNConsole& c = Open();
    ASSERT_EQ(c.GetDeviceStrips().size(), 1u) << Logs();
    c.GetDeviceList().Select(0);
    EXPECT_EQ(fHost->ask("plug Brisko"), "plugged Brisko") << Logs();
    EXPECT_TRUE(PumpUntil([&] { return c.GetDeviceStrips().size() == 2u; })) << Logs();
    EXPECT_TRUE(c.GetDeviceStrips()[0]->IsSelected());
    EXPECT_TRUE(c.GetInputLabel().IsVisible());
    EXPECT_EQ(fHost->ask("unplug Karvo"), "unplugged Karvo") << Logs();
    EXPECT_TRUE(PumpUntil([&] { return c.GetDeviceStrips().size() == 1u; })) << Logs();
    EXPECT_EQ(Utf8(c.GetDeviceStrips()[0]->GetLabel().GetText()), "Orvo Brisko");
    EXPECT_EQ(fHost->ask("unplug Brisko"), "unplugged Brisko") << Logs();
    EXPECT_TRUE(PumpUntil([&] { return c.GetDeviceStrips().empty(); })) << Logs();
    EXPECT_FALSE(c.GetInputScrollView().IsVisible());
    EXPECT_EQ(c.GetResizeWidget().GetMinWidth(), 350);
}

TEST_F(TaviskWithHost, CopyAndPasteOfTheMenuReachTheBoxBeingEditedAndTheWheelScrolls)
{
    ASSERT_TRUE(Start({"Brisko"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    {
        // A low window: a few rows show.
        Zorbine::Preference prefs(U("window"));
        prefs.SetNumericProperty(U("height"), 160);
    }
    CNConsole& c = Open();
    ASSERT_EQ(c.GetDeviceStrips().size(), 1u) << Logs();
    ChannelStripList* inputs = c.GetCurrentInputList();
    ASSERT_GT(inputs->GetRequiredDimensions().height, c.GetDisplayRect().height) << "more channels than show";
    ChannelStrip* first = inputs->Get(0);
    Click(first->GetBox());
    ASSERT_TRUE(first->GetBox().IsEditing());
    // Tab on to the next box and back: the box being edited takes the commands.
    Key(9);
    Key(9, 0x200);
    ASSERT_TRUE(first->GetBox().IsEditing()) << [&]
    {
        std::string e;
        for (unsigned long i = 0; i < inputs->NumStrips(); ++i)
            e += inputs->Get(i)->GetBox().IsEditing() ? "E" : ".";
        for (unsigned long i = 0; i < c.GetCurrentOutputList()->NumStrips(); ++i)
            e += c.GetCurrentOutputList()->Get(i)->GetBox().IsEditing() ? "E" : ".";
        return e;
    }();
    ASSERT_EQ(Command(CNApp::kCopyCommand), noErr);
    EXPECT_EQ(Utf8(Zorbine::OSTextEdit::LastCopiedText()), BoxText(first));
    Key(31); // down arrow
    ChannelStrip* second = inputs->Get(1);
    ASSERT_TRUE(second->GetBox().IsEditing());
    ASSERT_EQ(Command(CNApp::kPasteCommand), noErr);
    EXPECT_EQ(BoxText(second), BoxText(first)) << "the whole name was selected and replaced";

    // The wheel over the input column scrolls its list.
    ASSERT_TRUE(c.GetInputScrollView().GetVerticalBar()->IsVisible());
    inputs->Get(0)->GetBox().Deactivate();
    Zorbine::Point const p = c.GetInputScrollView().ViewToScreen(Zorbine::Point{20, 20});
    CarbonInjectMouseWheel(CGPointMake(p.x, p.y), kEventMouseWheelAxisY, -1, 0);
    CarbonDispatchPendingEvents();
    EXPECT_LT(inputs->GetRect().y, 0);
}

// A change of the interface's layout renames many channels at once: the driver's plug-in tells
// of it with one notice for channel 0, and the window reads the device again.
TEST_F(TaviskWithHost, ALayoutChangeThatRenamesManyChannelsAtOnceIsFollowed)
{
    ASSERT_TRUE(Start({"Brisko"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    CNConsole& c = Open();
    ASSERT_EQ(c.GetDeviceStrips().size(), 1u) << Logs();
    unsigned long const before = c.GetCurrentInputList()->NumStrips();
    // A first change of one name: the plug-in has seen the names from then on.
    AudioDeviceID const d = Named("Orvo Brisko");
    CFStringRef vox = CFSTR("Vox");
    ASSERT_EQ(AudioDeviceSetProperty(d, nullptr, 1, true, kAudioDevicePropertyChannelNameCFString, sizeof vox,
                                     &vox),
              0);
    ASSERT_TRUE(PumpUntil([&] { return BoxText(c.GetCurrentInputList()->Get(0)) == "Vox"; }));

    // The notice the window gets is heard here too.
    static std::atomic<int> manyNames{0};
    manyNames = 0;
    AudioDevicePropertyListenerProc const heard = [](AudioDeviceID, UInt32 channel, Boolean,
                                                     AudioDevicePropertyID, void*) -> OSStatus
    {
        if (channel == 0)
            ++manyNames;
        return 0;
    };
    ASSERT_EQ(AudioDeviceAddPropertyListener(d, 0xFFFFFFFFu, 0xFF, kAudioDevicePropertyChannelNameCFString,
                                             heard, nullptr),
              0);

    // The optical input switched over through the driver's own connection, as the setup
    // application does.
    io_iterator_t engines = IO_OBJECT_NULL;
    ASSERT_EQ(
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOAudioEngine"), &engines),
        KERN_SUCCESS);
    io_service_t engine = IOIteratorNext(engines);
    IOObjectRelease(engines);
    ASSERT_NE(engine, IO_OBJECT_NULL);
    io_connect_t connection = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(engine, mach_task_self(), 0x50495543 /* 'PIUC' */, &connection), KERN_SUCCESS);
    int const optical = 1;
    CFNumberRef mode = CFNumberCreate(nullptr, kCFNumberIntType, &optical);
    const void* keys[] = {CFSTR("OpticalInput")};
    const void* values[] = {mode};
    CFDictionaryRef change = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(IOConnectSetCFProperties(connection, change), KERN_SUCCESS);
    CFRelease(change);
    CFRelease(mode);
    EXPECT_TRUE(PumpUntil(
        [&] { return c.GetCurrentInputList() != nullptr && c.GetCurrentInputList()->NumStrips() != before; }))
        << before << " inputs before; " << Logs();
    EXPECT_GT(manyNames.load(), 0) << "the change came as a notice for channel 0";
    AudioDeviceRemovePropertyListener(d, 0xFFFFFFFFu, 0xFF, kAudioDevicePropertyChannelNameCFString, heard);
    IOServiceClose(connection);
    IOObjectRelease(engine);
}

// The program as a user starts it: its help, its log lines, and a bundle without its interface file.
class TaviskProgram : public DriverHostWithInterfaces
{
};

TEST_F(TaviskProgram, SaysWhatItIsAndWhatWentWrong)
{
    testsupport::ProgramOutcome help =
        testsupport::RunProgram(testsupport::BuildPath(TEST_TAVISK), "Tavisk", {"--help"}, fDir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: Tavisk [--socket PATH] [--offscreen]"), std::string::npos) << help.out;
    testsupport::ProgramOutcome wrong =
        testsupport::RunProgram(testsupport::BuildPath(TEST_TAVISK), "Tavisk", {"--loud"}, fDir);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("Tavisk: unknown argument \"--loud\""), std::string::npos) << wrong.err;

    // A copy of the bundle without its interface file: the start fails with the status, the file
    // and the line, and the program ends with its failure.
    std::string const bundle = fDir + "/Broken.app";
    ASSERT_EQ(
        std::system(("mkdir -p '" + bundle + "/Contents/Linux' '" + bundle + "/Contents/Resources' && cp '" +
                     testsupport::BuildPath(TEST_TAVISK) + "' '" + bundle + "/Contents/Linux/Tavisk'")
                        .c_str()),
        0);
    testsupport::ProgramOutcome broken =
        testsupport::RunProgram(bundle + "/Contents/Linux/Tavisk", "Tavisk", {"--offscreen"}, fDir);
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err.rfind("OSStatus error FFFFFFD5, file:main.cpp line:", 0), 0u) << broken.err;
    EXPECT_NE(broken.err.find("\nTavisk: could not start (status -43)\n"), std::string::npos) << broken.err;
}

TEST_F(TaviskProgram, StartsAgainstTheHostAndQuitsOnSignal)
{
    ASSERT_TRUE(StartHost({"Karvo"})) << Logs();
    std::unique_ptr<Child> t = std::make_unique<Child>(
        std::vector<std::string>{testsupport::BuildPath(TEST_TAVISK), "--offscreen", "--socket", fSocket},
        fRuntime, fClientLog);
    EXPECT_TRUE(
        WaitFor([&] { return ReadFile(fClientLog).find("Tavisk: running offscreen") != std::string::npos; }))
        << Logs();
    EXPECT_EQ(ReadFile(fClientLog).find("ablory"), std::string::npos) << "no debug lines\n" << Logs();
    Signal(t->pid, SIGTERM);
    EXPECT_EQ(t->finish(), 0) << Logs();
    // The window's place was saved as it closed.
    EXPECT_NE(ReadFile(fConfig + "/com.orvo.Tavisk.plist").find("width"), std::string::npos)
        << "no window preferences in " << fConfig;
}
} // namespace
