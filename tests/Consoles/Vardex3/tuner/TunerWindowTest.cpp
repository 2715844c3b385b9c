// The tuner window on an effects interface whose simulated scope stream carries a tone, through
// the real analysis hub: the note found and shown, the reference moved by the slider and shown in
// the field, the device's rate followed, the window's place and the reference kept in the
// device's preferences; the Close command, a second Open, and the kernel left registered until
// the object goes. The window is saved as test-artifacts/tuner-window.png.
// (The hub's kit and the controls' kit cannot meet in one file: the analysis constants and the
// skin both name the analysis colours.)
#include "ControllerClientStub.h"
#include "hub/HubTestKit.h"

#include "tuner/SegmentDisplay.h"
#include "tuner/TunerMainPane.h"
#include "tuner/TunerPlugin.h"

#include "analysis/NumericTextEditField.h"
#include "analysis/TextView.h"
#include "analysis/TunerKernel.h"
#include "model/DeviceControllerClient.h"

#include "Prefs/Preference.h"
#include "support/TestPaths.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>
#include <sys/stat.h>

#include <cstdlib>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace tunerwindowtest
{
namespace
{

std::string Text(UString const& s)
{
    return s.utf8_str();
}

constexpr char const* kUID = "tuner-e2e";

// A Karvo mk3 model with a unique id, on a link serving a simulated scope stream.
class ToneDevice : public HubTest::ScopeLink
{
public:
    ToneDevice()
    {
        DeviceInfo info;
        info.fDevType = 10;
        info.fDeviceUID = UString(kUID, UString::kUTF8Encoding);
        info.fDeviceName = UString("Karvo", UString::kUTF8Encoding);
        fModel = CreateDeviceFXModel(info);
        fModel->SetCoreDevice(this);
    }
    ~ToneDevice() override { fModel->SetCoreDevice(nullptr); }
    std::unique_ptr<Device> fModel;
};

class Controller : public StubControllerClient
{
public:
    Controller(Device* device, KQEQAnalysisController* hub) : fDevice(device), fHub(hub) {}
    Device* GetDevice() override { return fDevice; }
    KQEQAnalysisController* GetKQEQAnalysisController() override { return fHub; }

    Device* fDevice;
    KQEQAnalysisController* fHub;
};

// The window manager's part: window events, the title and the preference domain.
class Owner : public TunerWindowOwner
{
public:
    UString GetWindowTitle() const override { return UString("Karvo", UString::kUTF8Encoding); }
    UString GetPrefDomain() const override { return UString(kUID, UString::kUTF8Encoding); }
    void WindowClosedNotification(Zorbine::Window* window) override
    {
        fClosed.push_back(window);
        if (fTuner != nullptr)
            fTuner->Close();
    }
    std::vector<Zorbine::Window*> fClosed;
    TunerPlugin* fTuner = nullptr;
};

std::string Readout(TextView* view)
{
    return Text(view->GetTextLayout()->GetText());
}

class TunerWindow : public ::testing::Test
{
protected:
    TunerWindow()
    {
        CFStringRef path = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                     kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
        EXPECT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        MainPane::MainPane::SetClock([this] { return fNow; });
        Rate()->SetUIControlValue(48000, 0, nullptr);
        fDevice.fStream.SetSignal(SimScopeSignal{SimScopeSignal::kSine, 440.0, 0.5, 48000});
        fHub = std::make_unique<KQEQAnalysisController>(fDevice.fModel.get(), [this] { return fNow; });
        fController = std::make_unique<Controller>(fDevice.fModel.get(), fHub.get());
    }
    ~TunerWindow() override
    {
        if (fTuner && fTuner->GetWindowPtr() != nullptr)
            fTuner->Close();
        fTuner.reset();
        CarbonDispatchPendingEvents();
        MainPane::MainPane::SetClock({});
    }
    Value* Rate() { return fDevice.fModel->GetDeviceValueByName(5); }
    void OpenAndStart()
    {
        fTuner = std::make_unique<TunerPlugin>(nullptr, fController.get(), fOwner);
        fOwner.fTuner = fTuner.get();
        fTuner->Open();
        fTuner->Start();
    }
    // Seconds of the stream, polled by the hub every 0.05 s, the pane's timer firing after each poll.
    void Run(double seconds)
    {
        for (double t = 0; t < seconds; t += KQEQAnalysisController::kTimerInterval)
        {
            fNow += KQEQAnalysisController::kTimerInterval;
            fDevice.fStream.Advance(KQEQAnalysisController::kTimerInterval);
            fHub->DoTimerCallback();
            if (fTuner->GetMainPane() != nullptr)
                fTuner->GetMainPane()->DoTimerCallback();
        }
    }
    MainPane::MainPane& Pane() { return *fTuner->GetMainPane(); }

    double fNow = 1000;
    ToneDevice fDevice;
    std::unique_ptr<KQEQAnalysisController> fHub;
    std::unique_ptr<Controller> fController;
    Owner fOwner;
    std::unique_ptr<TunerPlugin> fTuner;
};

TEST_F(TunerWindow, FollowsAToneThroughTheHub)
{
    ASSERT_NE(Rate(), nullptr);
    {
        Zorbine::Preference prefs(UString(kUID, UString::kUTF8Encoding));
        prefs.SetFloatProperty(UString("TunerWindowRefFreq", UString::kUTF8Encoding), 440);
    }
    OpenAndStart();
    ASSERT_NE(fTuner->GetWindowPtr(), nullptr);
    EXPECT_EQ(fTuner->GetKernel()->fSampleRate, 48000);
    EXPECT_EQ(fTuner->GetKernel()->GetBlockSize(), 1024);
    EXPECT_TRUE(fHub->IsRunning());
    EXPECT_EQ(Pane().GetRect().width, 490);
    EXPECT_EQ(Pane().GetRect().height, 150);
    EXPECT_EQ(fTuner->GetView(), &Pane());

    Run(1.5);
    const std::string hz = Readout(Pane().GetFrequencyReadout());
    EXPECT_NEAR(std::atof(hz.c_str()), 440, 0.5) << hz;
    EXPECT_EQ(hz.substr(hz.size() - 3), " Hz");
    EXPECT_EQ(Pane().GetSegmentDisplay()->GetLitNote()->GetFrame(), 5) << "A";
    EXPECT_EQ(Pane().GetSegmentDisplay()->GetLitOctave()->GetFrame(), 4);
    EXPECT_FALSE(Pane().GetSegmentDisplay()->GetLitSharp()->IsVisible());

    // The reference moved by the slider: the field follows, and the same tone is now 80.5 cents
    // above A at 420 Hz, that is A sharp less 19.5 cents.
    Pane().GetReferenceSlider()->SetFraction(0.25, 0);
    EXPECT_FLOAT_EQ(Pane().GetReferenceField()->GetValue(), 420);
    EXPECT_FLOAT_EQ(fTuner->GetKernel()->fReferenceFrequency, 420);
    Run(0.2);
    const std::string cents = Readout(Pane().GetCentsReadout());
    EXPECT_NEAR(std::atof(cents.c_str()), -19.5, 0.3) << cents;
    EXPECT_TRUE(Pane().GetSegmentDisplay()->GetLitSharp()->IsVisible());

    char const* binary = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(binary != nullptr ? binary : ".") + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    CarbonDispatchPendingEvents();
    EXPECT_EQ(CarbonWriteWindowPNG(FrontWindow(), (dir + "/tuner-window.png").c_str()), noErr);

    // Closing keeps the window's place and the reference with the device.
    const Zorbine::Rect frame = fTuner->GetWindowPtr()->GetWindowFrameRect();
    fTuner->Close();
    EXPECT_EQ(fTuner->GetWindowPtr(), nullptr);
    EXPECT_EQ(fTuner->GetMainPane(), nullptr);
    Zorbine::Preference prefs(UString(kUID, UString::kUTF8Encoding));
    long top = -1, left = -1;
    float reference = 0;
    EXPECT_TRUE(prefs.GetNumericProperty(UString("TunerWindowTop", UString::kUTF8Encoding), top));
    EXPECT_TRUE(prefs.GetNumericProperty(UString("TunerWindowLeft", UString::kUTF8Encoding), left));
    EXPECT_EQ(top, long(frame.y));
    EXPECT_EQ(left, long(frame.x));
    EXPECT_TRUE(prefs.GetFloatProperty(UString("TunerWindowRefFreq", UString::kUTF8Encoding), reference));
    EXPECT_EQ(reference, 420);
}

TEST_F(TunerWindow, FollowsTheDevicesRate)
{
    Rate()->SetUIControlValue(96000, 0, nullptr);
    OpenAndStart();
    EXPECT_EQ(fTuner->GetKernel()->fSampleRate, 96000);
    Rate()->SetUIControlValue(48000, 0, nullptr);
    EXPECT_EQ(fTuner->GetKernel()->fSampleRate, 48000) << "re-rated while open";
    fTuner->Close();
    Rate()->SetUIControlValue(44100, 0, nullptr);
    EXPECT_EQ(fTuner->GetKernel()->fSampleRate, 48000) << "a closed window no longer listens";
}

TEST_F(TunerWindow, TitleAndStoredPlace)
{
    {
        Zorbine::Preference prefs(UString(kUID, UString::kUTF8Encoding));
        prefs.SetNumericProperty(UString("TunerWindowTop", UString::kUTF8Encoding), 200);
        prefs.SetNumericProperty(UString("TunerWindowLeft", UString::kUTF8Encoding), 300);
    }
    OpenAndStart();
    CFStringRef title = nullptr;
    ASSERT_EQ(CopyWindowTitleAsCFString(FrontWindow(), &title), noErr);
    char text[64] = {};
    CFStringGetCString(title, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(title);
    EXPECT_STREQ(text, "Karvo - Tuner");
    const Zorbine::Rect frame = fTuner->GetWindowPtr()->GetWindowFrameRect();
    EXPECT_EQ(frame.x, 300);
    EXPECT_EQ(frame.y, 200);
    fTuner->Close();

    // With only one of the two stored the system's place stays.
    {
        Zorbine::Preference prefs(UString("tuner-other", UString::kUTF8Encoding));
        prefs.SetNumericProperty(UString("TunerWindowTop", UString::kUTF8Encoding), 300);
    }
    struct OtherOwner : Owner
    {
        UString GetPrefDomain() const override { return UString("tuner-other", UString::kUTF8Encoding); }
    } other;
    TunerPlugin second(nullptr, fController.get(), other);
    second.Open();
    EXPECT_NE(second.GetWindowPtr()->GetWindowFrameRect().y, 300);
    second.Close();
}

TEST_F(TunerWindow, AnUnusableRateRunsTheKernelAt44100)
{
    Rate()->SetUIControlValue(0, 0, nullptr);
    OpenAndStart();
    EXPECT_EQ(fTuner->GetKernel()->fSampleRate, 44100);
}

TEST_F(TunerWindow, CommandsSecondOpenAndTheHubRegistration)
{
    OpenAndStart();
    Zorbine::Window* window = fTuner->GetWindowPtr();
    TunerKernel* kernel = fTuner->GetKernel();
    fTuner->Open();
    EXPECT_EQ(fTuner->GetWindowPtr(), window) << "no second window";
    EXPECT_EQ(fTuner->GetKernel(), kernel);

    struct Case
    {
        Zorbine::CommandSpecifier spec;
        bool handled;
    };
    for (Case c : {Case{{2, 2}, true}, Case{{2, 1}, false}, Case{{1, 2}, false}})
        EXPECT_EQ(fTuner->CanHandle(c.spec), c.handled) << c.spec.group << "," << c.spec.command;
    EXPECT_FALSE(fTuner->HandleCommand({1, 2}));
    EXPECT_TRUE(fOwner.fClosed.empty());
    EXPECT_TRUE(fTuner->HandleCommand({2, 2}));
    EXPECT_EQ(fOwner.fClosed, (std::vector<Zorbine::Window*>{window})) << "the owner hears it and closes";
    EXPECT_EQ(fTuner->GetWindowPtr(), nullptr);

    // Closed, the kernel stays registered; a second Open reuses it; the object's end unregisters it.
    EXPECT_TRUE(fHub->GetAnyClientRunningAnyAnalysis());
    fTuner->Open();
    EXPECT_EQ(fTuner->GetKernel(), kernel);
    fTuner->Close();
    fTuner.reset();
    EXPECT_FALSE(fHub->GetAnyClientRunningAnyAnalysis());
}

TEST_F(TunerWindow, WithoutDeviceOrHub)
{
    Owner owner;
    TunerPlugin alone(nullptr, nullptr, owner);
    EXPECT_EQ(alone.GetKQEQAnalysisController(), nullptr);
    alone.Open();
    EXPECT_EQ(alone.GetKernel()->fSampleRate, 44100);
    alone.Start();
    EXPECT_NE(alone.GetView(), nullptr);
    alone.Close();
}

} // namespace
} // namespace tunerwindowtest
