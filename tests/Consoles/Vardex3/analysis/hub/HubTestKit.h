#pragma once
// The hub tests' kit: a device whose scope stream is a simulated one (or a scripted record), the
// stand-ins of the views built elsewhere (graphs, X-Y, phase, tuner) that log their calls through
// the hub's view calls, and a fixture that installs and removes those calls.
#include "hub/KQEQAnalysisController.h"
#include "hub/ScopePacketDecode.h"

#include "analysis/TunerKernel.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include "HalPlugIn/FireWireDevice.h"
#include "SimModels/SimScopeStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace HubTest
{
using Log = std::vector<std::string>;

// A number Value whose stored value the test sets.
class PlainValue : public Value
{
public:
    PlainValue() : Value(nullptr, 1, kPlugInKeyNotExported) {}
    void Preset(float v) { fValue = v; }
};

// The scope stream is a simulated one unless a fixed record is scripted; a record that the
// device leaves unwritten is the "writes nothing" case.
class ScopeDevice : public Device
{
public:
    enum Mode
    {
        kStream, // records from fStream
        kFixed,  // fFixed, every time
        kNoWrite // leaves the record as it is given
    };
    ScopeDevice() : Device(DeviceInfo()) {}
    void GetScopeData(ScopePacket& packet) override
    {
        ++fReads;
        if (fMode == kStream)
            fStream.Next(reinterpret_cast<uint8_t*>(&packet));
        else if (fMode == kFixed)
            packet = fFixed;
    }
    Value* GetInputChannelStripValueByName(unsigned long, unsigned long page, unsigned long parameter,
                                           unsigned long member) override
    {
        return fHasPairSwitch && page == 0 && parameter == 7 && member == 0 ? &fPairSwitch : nullptr;
    }
    Value* GetInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetMixBusValueByName(unsigned long, unsigned long, unsigned long) override { return nullptr; }
    Value* GetBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetBusInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                              unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledMixBusValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                                     unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                            unsigned long) override
    {
        return nullptr;
    }
    Value* GetDeviceValueByName(unsigned long) override { return nullptr; }
    void ApplyAllValues(eApplyAllValues) override {}

    Mode fMode = kStream;
    SimScopePackets fStream;
    ScopePacket fFixed{};
    bool fHasPairSwitch = false;
    PlainValue fPairSwitch;
    unsigned long fReads = 0;
};

// What a graph registered with the hub says of itself.
struct FakeGraph
{
    std::string name;
    uint32_t type = 0; // bit 0 spectrum, bit 1 spectrogram
    bool started = false;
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

inline uint32_t Count(Log const& log, std::string const& prefix)
{
    uint32_t n = 0;
    for (auto const& line : log)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

} // namespace HubTest
