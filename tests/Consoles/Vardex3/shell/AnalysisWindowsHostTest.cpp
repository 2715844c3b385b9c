// The tuner and the spectral window as the console program opens them on a simulated Karvomk3
// served by the driver host program: the interface found by the console's discovery in this
// program's sound system, its controller built with the real effects link and analysis hub, the
// windows opened from the Devices menu and made by the program's window factory on offscreen
// windows. A tone reaches the interface's Analog 1 input, played by this program through the
// loopback cable or set on the host's generator, or its Analog 1 output, played by this program,
// and the windows read it from the scope stream the interface sends for the focused channel: what
// is checked is what the windows show.
#include "SoundSystemFixture.h"

#include "analysis/TextView.h"
#include "analysis/hub/KQEQAnalysisController.h"
#include "analysis/TunerKernel.h"
#include "controller/DevTypeRegistry.h"
#include "controller/DeviceController.h"
#include "controller/DeviceListManager.h"
#include "controller/ProgramWindows.h"
#include "controller/VardexApp.h"
#include "controller/WindowManagers.h"
#include "graph/GraphData.h"
#include "model/Device.h"
#include "model/Value.h"
#include "pages/KQEQGraphView.h"
#include "tuner/SegmentDisplay.h"
#include "tuner/TunerIcons.h"
#include "tuner/TunerMainPane.h"

#include "Carbon/CarbonBackend.h"
#include "UI/ChainOfCommand.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFBundle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{

constexpr double kRate = 48000;
// The console's input 2 is the interface's Analog 1 (the host's input 3, the sound system's
// output channel 0 on the cable's other end); its output 2 is the Analog 1 output, which plays
// the computer's first channel.
constexpr unsigned long kAnalog1 = 2;
constexpr unsigned long kOutputIOID = 0xFF00; // a channel's focus value: 0xFF00 + output
constexpr UInt32 kAnalog1Out = 0;
constexpr char const* kAnalog1OnTheHost = "3";

// A sine on one output channel of the device, written in the sound system's I/O thread.
struct Player
{
    std::mutex lock;
    double frequency = 440, phase = 0;
    float amplitude = 0.5f;
};
Player gPlayer;

OSStatus PlaySine(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                  AudioBufferList* out, const AudioTimeStamp*, void*)
{
    std::lock_guard<std::mutex> lk(gPlayer.lock);
    const double step = 2.0 * M_PI * gPlayer.frequency / kRate;
    UInt32 played = 0;
    for (UInt32 b = 0, first = 0; out && b < out->mNumberBuffers;
         first += out->mBuffers[b].mNumberChannels, ++b)
    {
        AudioBuffer& buffer = out->mBuffers[b];
        auto* samples = static_cast<float*>(buffer.mData);
        const UInt32 n = buffer.mNumberChannels;
        if (!samples || n == 0)
            continue;
        const UInt32 frames = buffer.mDataByteSize / sizeof(float) / n;
        played = frames;
        for (UInt32 f = 0; f < frames; ++f)
            for (UInt32 c = 0; c < n; ++c)
                samples[f * n + c] = first + c == kAnalog1Out
                                         ? float(gPlayer.amplitude * std::sin(gPlayer.phase + step * f))
                                         : 0.0f;
    }
    gPlayer.phase = std::fmod(gPlayer.phase + step * played, 2.0 * M_PI);
    return 0;
}

class NoApp : public VardexAppClient
{
public:
    void Quit() override {}
};

// Where the tone comes from, and which channel the user focuses.
struct Source
{
    char const* name;
    bool played; // through the loopback cable from this program, else the host's generator
    bool output; // the Analog 1 output (what the computer plays), else the Analog 1 input
};

void PrintTo(Source const& s, std::ostream* os)
{
    *os << s.name;
}

// One refresh of the tuner window as the user reads it.
struct TunerReading
{
    std::string frequencyText, centsText;
    int note = -1, octave = -1; // the lit segments' frames; -1 unlit
    double hz = 0, cents = 0;
    bool valid = false; // both readouts hold numbers
};

class AnalysisWindowsWithHost : public SoundSystemWithHost, public ::testing::WithParamInterface<Source>
{
protected:
    void SetUp() override
    {
        SoundSystemWithHost::SetUp();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        // The console bundle's resources: its texts and the skin's pictures.
        CFStringRef path = CFStringCreateWithCString(
            nullptr, testsupport::BuildPath(VARDEX_RESOURCES_DIR).c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
        CarbonOffscreenSetScreenSize(1920, 1200);
        // No control-surface plug-ins: the computer's folder is an empty one.
        fPlugIns = fDir + "/PlugIns";
        ASSERT_EQ(mkdir(fPlugIns.c_str(), 0700), 0);
        setenv("ORVO_LOCAL_AUDIO_PLUGINS_DIR", fPlugIns.c_str(), 1);
        DevTypeRegistry::Instance().RegisterDefaults();
    }
    void TearDown() override
    {
        if (fPlaying != nullptr)
        {
            AudioDeviceStop(fDevice, fPlaying);
            AudioDeviceDestroyIOProcID(fDevice, fPlaying);
        }
        fList.reset();
        Zorbine::ChainOfCommand::Instance()->SetGopher(nullptr);
        CarbonDispatchPendingEvents();
        unsetenv("ORVO_LOCAL_AUDIO_PLUGINS_DIR");
        SoundSystemWithHost::TearDown();
    }

    // Turns the main run loop (the console's tick, the hub's poll, the windows' refresh and the
    // plug-in's notices run there), calling step after each turn, until done() holds; false at
    // the deadline.
    static bool RunUntil(
        std::function<bool()> const& done, std::function<void()> const& step = [] {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true) == kCFRunLoopRunFinished)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            CFRunLoopRunInMode(CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"), 0.001, true);
            step();
        }
        return done();
    }

    // Starts the host with the Karvomk3 at 48 kHz and the tone of the case at frequency on its
    // Analog 1 input, then the console's device list, with Analog 1 the focused channel.
    void StartWithTone(double frequency)
    {
        const bool played = GetParam().played;
        std::vector<std::string> options{"--hotplug"};
        if (played)
            options.push_back("--loopback");
        ASSERT_TRUE(Start({"Karvomk3"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), options)) << Logs();
        fDevice = Named("Orvo Karvomk3");
        ASSERT_NE(fDevice, kAudioDeviceUnknown) << Logs();
        Float64 rate = kRate;
        ASSERT_EQ(AudioDeviceSetProperty(fDevice, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                                         sizeof rate, &rate),
                  0);
        if (played)
        {
            {
                std::lock_guard<std::mutex> lk(gPlayer.lock);
                gPlayer.frequency = frequency;
            }
            ASSERT_EQ(AudioDeviceCreateIOProcID(fDevice, &PlaySine, nullptr, &fPlaying), 0);
            ASSERT_EQ(AudioDeviceStart(fDevice, fPlaying), 0) << Logs();
        }
        else
        {
            char line[128];
            std::snprintf(line, sizeof line, "generator Karvomk3 %s tone %.1f -6", kAnalog1OnTheHost,
                          frequency);
            EXPECT_EQ(fHost->ask(line), std::string("generator Karvomk3 ") + kAnalog1OnTheHost + " tone")
                << Logs();
        }

        fList = std::make_unique<DeviceListManager>(nullptr, nullptr, &fApp);
        ASSERT_EQ(fList->GetControllers().size(), 1u) << Logs();
        Device* model = Controller().GetDevice();
        Value* rateValue = model->GetDeviceValueByName(TunerPlugin::kSampleRateParameter);
        ASSERT_NE(rateValue, nullptr);
        ASSERT_TRUE(RunUntil([&] { return rateValue->GetUIControlValue() == float(kRate); }))
            << "the console never showed the device's rate: " << rateValue->GetUIControlValue() << "\n"
            << Logs();
        // The user clicks the FOCUS of Analog 1's input or output strip: the focused channel,
        // whose pair the scope carries.
        const bool output = GetParam().output;
        Value* active = model->GetDeviceValueByName(2);
        ASSERT_NE(active, nullptr);
        active->SetUIControlValue(float(output ? kOutputIOID + kAnalog1 : kAnalog1), 0, nullptr);
        unsigned long id = 0;
        bool isOutput = !output;
        ASSERT_TRUE(model->GetActiveIOID(id, isOutput));
        ASSERT_EQ(id, kAnalog1);
        ASSERT_EQ(isOutput, output);
    }

    DeviceController& Controller() { return *fList->GetControllers().at(0); }
    WindowManagerWithAnalysisWindows& Windows()
    {
        auto* windows = dynamic_cast<WindowManagerWithAnalysisWindows*>(Controller().GetWindowManager());
        EXPECT_NE(windows, nullptr) << "the effects model has no window manager of the analysis windows";
        return *windows;
    }
    // Opens a window through the Devices menu.
    void Open(eWindowCommand command)
    {
        const Zorbine::CommandSpecifier spec{DeviceListManager::kGroupDevices,
                                             static_cast<unsigned short>(command)};
        ASSERT_TRUE(fList->CanHandle(spec));
        ASSERT_TRUE(fList->HandleCommand(spec));
        ASSERT_TRUE(Windows().IsWindowOpen(command)) << "the Devices menu opened no window " << command;
    }

    static TunerReading Read(MainPane::MainPane const& pane)
    {
        TunerReading r;
        r.frequencyText = pane.GetFrequencyReadout()->GetTextLayout()->GetText().utf8_str();
        r.centsText = pane.GetCentsReadout()->GetTextLayout()->GetText().utf8_str();
        SegmentDisplay::Pane const* segments = pane.GetSegmentDisplay();
        if (segments->GetLitNote()->IsVisible())
            r.note = segments->GetLitNote()->GetFrame();
        if (segments->GetLitOctave()->IsVisible())
            r.octave = segments->GetLitOctave()->GetFrame();
        r.valid = std::sscanf(r.frequencyText.c_str(), "%lf", &r.hz) == 1 &&
                  std::sscanf(r.centsText.c_str(), "%lf", &r.cents) == 1;
        return r;
    }

    std::string fPlugIns;
    AudioDeviceID fDevice = kAudioDeviceUnknown;
    AudioDeviceIOProcID fPlaying = nullptr;
    ProgramWindows fWindows;
    NoApp fApp;
    std::unique_ptr<DeviceListManager> fList;
};

} // namespace

// The tuner window reads a 440 Hz tone as A4: the note segments show A and 4, the frequency
// readout 440 Hz and the cents readout the deviation, within 2 cents, refresh after refresh.
TEST_P(AnalysisWindowsWithHost, TheTunerWindowReadsA440HzToneAsA4)
{
    ASSERT_NO_FATAL_FAILURE(StartWithTone(440));
    // Only the console window is open, on its CHANNEL page: no analysis display is on the screen,
    // so over ten of the console's ticks the hub reads no scope record from the host.
    ASSERT_TRUE(Windows().IsWindowOpen(kConsoleWindowCommand));
    KQEQAnalysisController* hub = Controller().GetKQEQAnalysisController();
    ASSERT_NE(hub, nullptr);
    const uint32_t written = hub->GetFFTProcessor()->GetWritePosition();
    const unsigned long ticks = fList->GetTickCount();
    ASSERT_TRUE(RunUntil([&] { return fList->GetTickCount() >= ticks + 10; })) << "the console does not tick";
    EXPECT_FALSE(hub->IsTimerRunning()) << "the hub polls the scope stream with no analysis display shown";
    EXPECT_EQ(hub->GetFFTProcessor()->GetWritePosition(), written) << "scope records were read";

    ASSERT_NO_FATAL_FAILURE(Open(kTunerWindowCommand));
    auto* tuner = dynamic_cast<TunerConsoleWindow*>(Windows().GetConsoleWindow(kTunerWindowCommand));
    ASSERT_NE(tuner, nullptr);
    MainPane::MainPane* pane = tuner->GetTuner().GetMainPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(tuner->GetTuner().GetKernel()->fSampleRate, kRate);
    const std::string blank = Read(*pane).frequencyText;
    EXPECT_EQ(blank.find("Blank"), std::string::npos) << "the blank readout shows its key: " << blank;

    // The first reading, then a second's worth of refreshes (one a thirtieth of a second).
    TunerReading first;
    ASSERT_TRUE(RunUntil([&] { return (first = Read(*pane)).valid; }))
        << "the tuner never showed a reading: \"" << first.frequencyText << "\", \"" << first.centsText
        << "\"\n"
        << Logs();
    std::vector<TunerReading> readings;
    double last = pane->GetLastUpdate();
    ASSERT_TRUE(RunUntil([&] { return readings.size() >= 30; },
                         [&]
                         {
                             if (pane->GetLastUpdate() == last)
                                 return;
                             last = pane->GetLastUpdate();
                             readings.push_back(Read(*pane));
                         }))
        << "the tuner stopped refreshing after " << readings.size() << " refreshes";
    std::ostringstream shown;
    std::vector<double> cents;
    size_t a4 = 0;
    for (TunerReading const& r : readings)
    {
        shown << "  \"" << r.frequencyText << "\" \"" << r.centsText << "\" note " << r.note << " octave "
              << r.octave << "\n";
        if (r.valid && r.note == 5 && r.octave == 4)
        {
            ++a4;
            cents.push_back(r.cents);
        }
    }
    // A stream that falls behind on a loaded machine may cut the odd period: most readings stand.
    EXPECT_GE(a4, readings.size() * 9 / 10) << "readings other than A4:\n" << shown.str();
    ASSERT_FALSE(cents.empty()) << shown.str();
    std::sort(cents.begin(), cents.end());
    EXPECT_NEAR(cents[cents.size() / 2], 0.0, 2.0) << shown.str();
    for (TunerReading const& r : readings)
    {
        if (!r.valid || r.note != 5)
            continue;
        EXPECT_NEAR(1200.0 * std::log2(r.hz / 440.0), r.cents, 0.1)
            << "the frequency and cents readouts disagree: " << r.frequencyText << ", " << r.centsText;
    }
    if (HasFailure())
        ADD_FAILURE() << Logs();
}

// The spectral window's spectrum peaks at the tone: the highest point of the curve it draws lies
// at the tone's frequency within the spacing of the curve's points there.
TEST_P(AnalysisWindowsWithHost, TheSpectralWindowPeaksAtTheTonesFrequency)
{
    // A low tone where each point is one bin, and a high one where points stand for groups of bins.
    for (double frequency : {440.0, 5000.0})
    {
        SCOPED_TRACE(std::to_string(frequency) + " Hz");
        if (fHost)
        {
            // The next tone on the same host and console.
            if (GetParam().played)
            {
                std::lock_guard<std::mutex> lk(gPlayer.lock);
                gPlayer.frequency = frequency;
            }
            else
            {
                char line[128];
                std::snprintf(line, sizeof line, "generator Karvomk3 %s tone %.1f -6", kAnalog1OnTheHost,
                              frequency);
                EXPECT_EQ(fHost->ask(line), std::string("generator Karvomk3 ") + kAnalog1OnTheHost + " tone");
            }
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE(StartWithTone(frequency));
            ASSERT_NO_FATAL_FAILURE(Open(kSpectralWindowCommand));
        }
        auto* view = Windows().GetConsoleWindow(kSpectralWindowCommand);
        ASSERT_NE(view, nullptr);
        auto* window = dynamic_cast<SpectralWindow*>(view->GetView());
        ASSERT_NE(window, nullptr);
        KQEQGraphView* graph = window->GetGraph();
        GraphData* curve = graph->GetFFTCurve();
        const int points = graph->GetFFTDisplaySize();
        ASSERT_GT(points, 2);
        EXPECT_EQ(graph->GetSampleRate(), kRate);
        // The point of the curve nearest the tone, and the spacing of the points around it.
        const float* x = curve->GetX();
        const int at = int(std::lower_bound(x, x + points, float(frequency)) - x);
        ASSERT_GT(at, 0);
        ASSERT_LT(at, points - 1);
        const double spacing = std::max(x[at] - x[at - 1], x[at + 1] - x[at]);

        // Until the peak stands at the tone (the spectrum decays from what came before).
        int peak = 0;
        const bool found = RunUntil(
            [&]
            {
                const float* y = curve->GetY();
                peak = int(std::max_element(y, y + points) - y);
                return y[peak] > KQEQGraphView::kEmptyLevel + 60 && std::fabs(x[peak] - frequency) <= spacing;
            });
        EXPECT_TRUE(found) << "the spectrum's peak is at " << x[peak] << " Hz (" << curve->GetY()[peak]
                           << " dB on the graph), points " << spacing << " Hz apart there\n"
                           << Logs();
        // It stays there while the tone plays: a few more polls of the hub.
        for (int turn = 0; found && turn < 20; ++turn)
        {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
            const float* y = curve->GetY();
            peak = int(std::max_element(y, y + points) - y);
            EXPECT_LE(std::fabs(x[peak] - frequency), spacing) << "the peak moved to " << x[peak] << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AnalysisWindowsWithHost,
    ::testing::Values(Source{.name = "PlayedThroughTheLoopbackCable", .played = true, .output = false},
                      Source{.name = "FromTheHostsGenerator", .played = false, .output = false},
                      Source{.name = "PlayedOnTheOutputItsStripFocuses", .played = true, .output = true}),
    [](auto const& info) { return std::string(info.param.name); });
