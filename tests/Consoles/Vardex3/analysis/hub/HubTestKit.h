#pragma once
// The hub tests' kit: an effects model whose scope stream is a simulated one (or a scripted
// record), the stand-ins of the views built elsewhere (graphs, X-Y, phase) that log their calls
// through the hub's view calls, a tuner that logs its blocks, and a fixture that installs and
// removes the view calls.
#include "hub/AnalysisWindowFrame.h"
#include "hub/KQEQAnalysisController.h"
#include "hub/ScopePacketDecode.h"
#include "hub/ScopeParts.h"

#include "analysis/TunerKernel.h"
#include "model/Device.h"
#include "model/DeviceFXModels.h"
#include "model/StandInCoreDevice.h"
#include "model/Value.h"

#include "HalPlugIn/FireWireDevice.h"
#include "SimModels/SimScopeStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace HubTest
{
using Log = std::vector<std::string>;

// The effects model of a Karvo mk3 on a link that serves only a scope stream: records of a
// simulated stream, a fixed record every time, or nothing written at all.
class ScopeLink : public StandInCoreDevice
{
public:
    enum Mode
    {
        kStream,
        kFixed,
        kNoWrite
    };
    ScopeLink() : StandInCoreDevice(8, 8)
    {
        for (ChannelStripMap* m : {&fInputs, &fOutputs, &fHostInputs, &fHostOutputs})
            m->RefreshEnabledMaps();
    }
    void GetScopeData(ScopePacket& packet) override
    {
        ++fReads;
        if (fMode == kStream)
            fStream.Next(reinterpret_cast<uint8_t*>(&packet));
        else if (fMode == kFixed)
            packet = fFixed;
    }
    Mode fMode = kStream;
    SimScopePackets fStream;
    ScopePacket fFixed{};
    unsigned long fReads = 0;
};

class ScopeDevice : public ScopeLink
{
public:
    // The unique id names the device's preference set.
    explicit ScopeDevice(char const* uid = "")
    {
        DeviceInfo info;
        info.fDevType = 10;
        info.fDeviceUID = UString(uid, UString::kOneByteEncoding);
        info.fDeviceName = UString("Scope Box", UString::kOneByteEncoding);
        fModel = CreateDeviceFXModel(info);
        fModel->SetCoreDevice(this);
    }
    ~ScopeDevice() override { fModel->SetCoreDevice(nullptr); }

    std::unique_ptr<Device> fModel;
};

// What a graph registered with the hub says of itself.
struct FakeGraph
{
    std::string name;
    uint32_t type = 0; // bit 0 spectrum, bit 1 spectrogram
    bool started = false;
    bool shown = true; // on the screen
};
struct FakeView
{
    std::string name;
};

inline KQEQGraphView* AsGraph(FakeGraph& g)
{
    return reinterpret_cast<KQEQGraphView*>(&g);
}
inline FakeGraph const& Graph(KQEQGraphView const* v)
{
    return *reinterpret_cast<FakeGraph const*>(v);
}
template <class T> T* As(FakeView& v)
{
    return reinterpret_cast<T*>(&v);
}
template <class T> std::string NameOf(T* v)
{
    return reinterpret_cast<FakeView*>(v)->name;
}

// A tuner that logs "tuner frames@offset" for every block it is given.
class RecordingTuner : public TunerKernel
{
public:
    explicit RecordingTuner(Log& log) : TunerKernel(48000, 1024), fLog(log) {}
    void Process(float**, unsigned long frames, unsigned long offset, Array<bool, 2>& flags) override
    {
        EXPECT_FALSE(flags[0] || flags[1]) << "both tuner flags are cleared before every call";
        fLog.push_back("tuner " + std::to_string(frames) + "@" + std::to_string(offset));
        flags = {true, true}; // the hub clears them again
    }
    bool SignalPresent() const override { return false; }
    bool PulseTrainDetected() const override { return false; }
    bool IsConfused() const override { return false; }
    bool IsProcessingNoise() const override { return false; }
    double GetPeriodInSamples() const override { return 0; }
    double GetGamma() const override { return 0; }

private:
    Log& fLog;
};

// Installs view calls that log "name end samples packets windows" and "name transform"; removes
// them afterwards.
class WithViewCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& v = KQEQAnalysisController::Views();
        v.analysisType = [](KQEQGraphView const* g) { return Graph(g).type; };
        v.started = [](KQEQGraphView const* g) { return Graph(g).started; };
        v.shown = [](KQEQGraphView const* g) { return Graph(g).shown; };
        v.singleTransformReady = [this](KQEQGraphView* g, FFTProcessor const&)
        { fLog.push_back(Graph(g).name + " transform"); };
        auto end = [this](std::string const& name, unsigned long s, unsigned long p, unsigned long w) {
            fLog.push_back(name + " end " + std::to_string(s) + " " + std::to_string(p) + " " +
                           std::to_string(w));
        };
        v.graphEndOfBatch = [end](KQEQGraphView* g, FFTProcessor const&, unsigned long s, unsigned long p,
                                  unsigned long w) { end(Graph(g).name, s, p, w); };
        v.xyEndOfBatch = [end](ScopeViewXY* x, FFTProcessor const&, unsigned long s, unsigned long p,
                               unsigned long w) { end(NameOf(x), s, p, w); };
        v.phaseEndOfBatch = [end](PhaseView* x, FFTProcessor&, unsigned long s, unsigned long p,
                                  unsigned long w) { end(NameOf(x), s, p, w); };
    }
    void TearDown() override { KQEQAnalysisController::Views() = {}; }

    Log fLog;
};

// A level meter that records what each SetMinMax gave it: the pane and the block's extremes (the
// first two of the four values it maps per call; the other two are the held ones).
template <class Meter = ScopeLevelMeter> class SpyMeter : public Meter
{
public:
    float ToPixel(GraphPane* pane, float value) override
    {
        if (fMapped++ % 4 < 2)
            fSeen.push_back({pane, value});
        return Meter::ToPixel(pane, value);
    }
    unsigned long Updates() const { return fSeen.size() / 2; }
    GraphPane* Pane() const { return fSeen.empty() ? nullptr : fSeen.back().pane; }
    float Minimum() const { return fSeen[fSeen.size() - 2].value; }
    float Maximum() const { return fSeen.back().value; }

private:
    struct Seen
    {
        GraphPane* pane;
        float value;
    };
    std::vector<Seen> fSeen;
    unsigned long fMapped = 0;
};

inline uint32_t Count(Log const& log, std::string const& prefix)
{
    uint32_t n = 0;
    for (auto const& line : log)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// The window manager of the analysis windows: records what the windows ask of it.
class FakeWindowManager : public WindowManagerClient
{
public:
    void Resize(ConsoleUI*, unsigned long) override {}
    void CancelModalWindow() override {}
    void WindowClosedNotification(Zorbine::View* view) override { fClosed.push_back(view); }
    void Resize(Zorbine::View* view, Zorbine::Size size) override
    {
        fResizedView = view;
        fSizes.push_back(size);
    }
    std::vector<Zorbine::View*> fClosed;
    std::vector<Zorbine::Size> fSizes;
    Zorbine::View* fResizedView = nullptr;
};

// A preference set of its own for every window a test opens: nothing saved by an earlier test or
// run is read back.
inline std::string FreshUID(char const* prefix)
{
    static int n = 0;
    return std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

} // namespace HubTest
