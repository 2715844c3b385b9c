// The Glendo link and the stream listener as the console runs them: the driver plug-in loaded by
// this program's sound system, the driver host program with a simulated Glendo behind the socket.
// A console edit is committed to the interface and read back by the polls; in loopback, a signal
// played on every output channel comes back on the inputs and the listener hands the two selected
// channels to the analysis engine sample for sample.
#include <gtest/gtest.h>

#include "ConsoleErrors.h"
#include "HostLinkRig.h"
#include "SoundSystemFixture.h"
#include "links/CoreDeviceGlendo.h"
#include "links/StreamListener.h"
#include "model/DeviceControllerClient.h"
#include "model/DeviceLegacy.h"
#include "model/Value.h"
#include "model/ValueTimer.h"

#include "ModelRig.h"
#include "support/TestPaths.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Capture runs tried before a whole stretch must have come.
constexpr int kCaptureAttempts = 3;

class GlendoOnHost : public LinksOnHost
{
protected:
    // The console's record of the device, with the plug-in's interface object.
    static DeviceInfo Record(AudioDeviceID d)
    {
        alignas(8) uint8_t data[sizeof(void*)] = {kInProcessVersion};
        UInt32 size = sizeof data;
        DeviceInfo info;
        info.fDeviceUID =
            UString(StringProperty(d, kAudioDevicePropertyDeviceUID).c_str(), UString::kOneByteEncoding);
        info.fDevType = CoreDeviceGlendo::kGlendo;
        info.fDeviceID = d;
        if (AudioDeviceGetProperty(d, 0, false, kInterfaceProperty, &size, data) == 0)
            std::memcpy(&info.fFireWireDevice, data, sizeof info.fFireWireDevice);
        return info;
    }
    // Runs the main run loop until done() holds; false at the deadline.
    static bool RunUntil(std::function<bool()> const& done, int limitMs = testsupport::kGuardMs)
    {
        // The check is asked once per round and its last answer returned: some checks consume what
        // they read (recorded frames), so asking again at the end could answer differently.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;)
        {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true) == kCFRunLoopRunFinished)
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // nothing to run yet
        }
    }
};

TEST_F(GlendoOnHost, EditsAreCommittedAndReadBack)
{
    ASSERT_TRUE(Start({"Glendo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE))) << Logs();
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    const AudioDeviceID d = Named("Orvo Glendo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    DeviceInfo info = Record(d);
    ASSERT_NE(info.fFireWireDevice, nullptr) << "the plug-in handed out no interface object";
    DeviceGlendo model(info);
    FakeController controller;
    std::string error = ConsoleErrorOf(
        [&]
        {
            CoreDeviceGlendo link(&controller, info, &model);
            for (int tick = 0; tick < 10 && link.GetLastState().fSynced == 0; ++tick)
                link.UpdateVardexState(false);
            ASSERT_EQ(link.GetLastState().fSynced, 1u) << "the plug-in never got in step with the interface";

            // A pair's balance goes to both channels and is kept by the driver itself.
            model.GetBusInputChannelValueByName(1, 2, 5)->CreateUndoEventNotifyListenersAndSetHW(40, 0,
                                                                                                 nullptr);
            model.GetBusInputChannelValueByName(2, 4, 6)->CreateUndoEventNotifyListenersAndSetHW(70, 0,
                                                                                                 nullptr);
            link.CommitChanges(false);
            auto back = [&]
            {
                link.UpdateVardexState(false);
                VardexState const& s = link.GetLastState();
                return s.fBuses[1].fInputs[2].fBalance == 40 && s.fBuses[1].fInputs[3].fBalance == 40 &&
                       s.fBuses[2].fInputs[5].fWidth == 70;
            };
            ASSERT_TRUE(RunUntil(back)) << "the balance and width never came back from the interface";
            EXPECT_EQ(model.GetBusInputChannelValueByName(1, 3, 5)->GetHardwareValue(), 40.0f);
            EXPECT_EQ(link.GetConfigChanged() & CoreDevice::kConfigChangedGone, 0u);
        });
    EXPECT_EQ(error, "");
    if (HasFailure())
        ADD_FAILURE() << Logs();
}

// The played value of output channel c at frame f: an even 24-bit number naming both, so that the
// recording (the value or one below it, by the channel's scale) names them too.
int32_t Played(uint32_t channel, uint64_t frame)
{
    return 2 * int32_t((channel + 1) * 2048 + frame % 2048) + 2;
}
// The (channel, frame mod 2048) a recorded sample names; channel -1 for silence.
std::pair<int, int> Decode(float v)
{
    const long r = std::lround(double(v) * 8388608.0);
    if (r <= 0)
        return {-1, 0};
    const long y = (r + 1) / 2 - 1;
    return {int(y / 2048) - 1, int(y % 2048)};
}

struct Player
{
    std::atomic<uint64_t> cycles{0};
    static OSStatus Cycle(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                          AudioBufferList* out, const AudioTimeStamp* outTime, void* client)
    {
        auto* p = static_cast<Player*>(client);
        if (out == nullptr || outTime == nullptr)
            return 0;
        uint32_t base = 0; // the device's output channels in buffer order
        for (UInt32 b = 0; b < out->mNumberBuffers; ++b)
        {
            AudioBuffer& o = out->mBuffers[b];
            if (o.mNumberChannels == 0 || o.mData == nullptr)
                continue;
            const UInt32 frames = o.mDataByteSize / (o.mNumberChannels * sizeof(float));
            auto* samples = static_cast<float*>(o.mData);
            const auto first = static_cast<uint64_t>(outTime->mSampleTime);
            for (UInt32 f = 0; f < frames; ++f)
                for (UInt32 c = 0; c < o.mNumberChannels; ++c)
                    samples[size_t(f) * o.mNumberChannels + c] =
                        float(Played(base + c, first + f)) / 8388608.0f;
            base += o.mNumberChannels;
        }
        p->cycles.fetch_add(1);
        return 0;
    }
};

struct Recorder : StreamListener::AudioProcessor
{
    std::vector<float> left, right;
    std::vector<std::pair<bool, bool>> enabled;
    void Process(float** buffers, StreamListener::Array<bool, 2>& on, int, long, long count) override
    {
        enabled.emplace_back(on[0], on[1]);
        left.insert(left.end(), buffers[0], buffers[0] + count);
        right.insert(right.end(), buffers[1], buffers[1] + count);
    }
    // The longest run of frames in which both sides carry their channels at the same, following
    // frames; "" when every sound sample names its side's channel, else what was wrong.
    size_t Run(int channelL, int channelR, std::string& wrong) const
    {
        size_t best = 0, run = 0;
        int last = -1;
        for (size_t k = 0; k < left.size(); ++k)
        {
            const auto l = Decode(left[k]);
            const auto r = Decode(right[k]);
            if (l.first == -1 && r.first == -1)
            {
                run = 0;
                continue;
            }
            if (l.first != channelL || r.first != channelR || l.second != r.second)
            {
                wrong = "sample " + std::to_string(k) + " names channels " + std::to_string(l.first) +
                        " and " + std::to_string(r.first) + " at frames " + std::to_string(l.second) +
                        " and " + std::to_string(r.second);
                return 0;
            }
            run = (run > 0 && l.second == (last + 1) % 2048) ? run + 1 : 1;
            last = l.second;
            best = std::max(best, run);
        }
        return best;
    }
};

class Selector : public StreamListener::Selector
{
public:
    int fLists = 0;
    size_t fLastSize = 0;
    void DeviceListChanged(std::vector<DeviceInfo> const&) override {}
    void InputListChanged(std::vector<StreamListener::InputInfo> const& inputs) override
    {
        ++fLists;
        fLastSize = inputs.size();
    }
};

TEST_F(GlendoOnHost, TheListenerCapturesTheSelectedInputsInLoopback)
{
    ASSERT_TRUE(Start({"Glendo"}, testsupport::BuildPath(TEST_MOSKETT_BUNDLE), {"--loopback"})) << Logs();
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof mine, &mine), 0);
    const AudioDeviceID d = Named("Orvo Glendo");
    ASSERT_NE(d, kAudioDeviceUnknown) << Logs();
    DeviceInfo info = Record(d);
    DeviceGlendo model(info);
    Recorder recorder;
    Selector selector;
    Player player;
    std::string error = ConsoleErrorOf(
        [&]
        {
            StreamListener listener(&model);
            listener.SetAudioProcessor(&recorder);
            listener.SetSelector(&selector);
            ASSERT_TRUE(listener.SelectDevice(info)) << "the device is in the listener's list";
            std::vector<StreamListener::InputInfo> const& inputs = listener.GetInputList();
            ASSERT_GE(inputs.size(), 6u);
            // Only the input streams, in the order of the I/O cycle's input buffers.
            UInt32 size = 0;
            ASSERT_EQ(AudioDeviceGetPropertyInfo(d, 0, true, kAudioDevicePropertyStreams, &size, nullptr), 0);
            const uint32_t streams = size / sizeof(AudioStreamID);
            for (size_t k = 0; k < inputs.size(); ++k)
            {
                EXPECT_EQ(inputs[k].fDeviceChannel, k + 1);
                EXPECT_LT(inputs[k].fStreamIndex, streams);
                EXPECT_GE(inputs[k].fStreamIndex, k == 0 ? 0u : inputs[k - 1].fStreamIndex);
            }
            EXPECT_EQ(selector.fLists, 1);
            EXPECT_EQ(listener.GetSelectionL().fDeviceChannel, 1u) << "the first two inputs by default";
            EXPECT_EQ(listener.GetSelectionR().fDeviceChannel, 2u);

            // The selection follows the analysis parameters.
            listener.Connect();
            model.GetDeviceValueByName(16)->SetUIControlValue(2, 0, nullptr);
            model.GetDeviceValueByName(17)->SetUIControlValue(5, 0, nullptr);
            EXPECT_EQ(listener.GetSelectionL().fDeviceChannel, 3u);
            EXPECT_EQ(listener.GetSelectionR().fDeviceChannel, 6u);

            // A stream-layout change lists the inputs again.
            listener.HandlePropertyNotification(d, 0, true, kAudioDevicePropertyStreamConfiguration);
            EXPECT_EQ(selector.fLists, 2);
            EXPECT_EQ(selector.fLastSize, inputs.size());

            // The sound system runs on the real clock: on a loaded machine a run can stall or lose
            // cycles, so a run that brings no long enough stretch is tried again with the device
            // selected afresh (its inputs chosen again from the analysis parameters).
            bool captured = false;
            std::string wrong;
            for (int attempt = 0; attempt < kCaptureAttempts && !captured && wrong.empty(); ++attempt)
            {
                if (attempt > 0)
                {
                    ASSERT_TRUE(listener.SelectDevice(info));
                    listener.SelectDeviceInputsAccordingToScopeHostInIDs();
                    ASSERT_EQ(listener.GetSelectionR().fDeviceChannel, 6u);
                    recorder = Recorder();
                }
                AudioDeviceIOProcID play = nullptr;
                ASSERT_EQ(AudioDeviceCreateIOProcID(d, &Player::Cycle, &player, &play), 0);
                ASSERT_EQ(AudioDeviceStart(d, play), 0);
                captured = RunUntil([&] { return recorder.Run(2, 5, wrong) >= 8192 || !wrong.empty(); },
                                    testsupport::kGuardMs / kCaptureAttempts);
                (void)AudioDeviceStop(d, play);
                (void)AudioDeviceDestroyIOProcID(d, play);
            }
            listener.StopListening();
            EXPECT_EQ(wrong, "");
            EXPECT_TRUE(captured) << "no 8192 following frames came back (" << recorder.left.size()
                                  << " samples handed on, " << player.cycles.load() << " cycles played)";
            ASSERT_FALSE(recorder.enabled.empty());
            EXPECT_EQ(recorder.enabled.back(), std::make_pair(true, true));
            listener.Disconnect();
        });
    EXPECT_EQ(error, "");
    if (HasFailure())
        ADD_FAILURE() << Logs();
}
} // namespace
