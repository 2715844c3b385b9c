// The analysis hub of one console device. Every analysis display of the device registers with it
// (the strip's and the EQ page's graphs, the spectral window, the oscilloscope, the X-Y scope, the
// phase view and the tuner), and it feeds all of them from one shared FFT processor, taking its
// audio either from the interface's own scope stream (polled every 0.05 s) or from the two inputs
// the stream listener captures on the computer. It stops itself at the first batch that no
// registered view needs. Main thread only; no lock of its own.
#pragma once

#include "analysis/FFTProcessor.h"
#include "links/StreamListener.h"

#include "UI/Timer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class Device;
class KQEQGraphView;
class PhaseView;
class ScopeView;
class ScopeViewXY;
class TunerKernel;

// The registration interface of the hub, as the views see it.
class KQEQAnalysisControllerClient
{
public:
    virtual ~KQEQAnalysisControllerClient() {}
    virtual void SetSmallGraph(KQEQGraphView* view) = 0;
    virtual void SetLargeGraph(KQEQGraphView* view) = 0;
    virtual void SetSpectralWindowView(KQEQGraphView* view) = 0;
    virtual void SetScopeWindowView(ScopeView* view) = 0;
    virtual void SetScopeWindowXYView(ScopeViewXY* view) = 0;
    virtual void SetPhaseWindowView(PhaseView* view) = 0;
    virtual void SetTuner(TunerKernel* tuner) = 0;
    virtual void StartAnalysis(bool on) = 0;
    virtual FFTProcessor* GetFFTProcessor() = 0;
};

class KQEQAnalysisController : public KQEQAnalysisControllerClient,
                               public StreamListener::AudioProcessor,
                               private Zorbine::Timer
{
public:
    enum eAudioAPI : uint32_t
    {
        kDeviceScopeStream = 0,
        kHostAudioCapture = 1
    };

    static constexpr double kTimerInterval = 0.05; // seconds between polls of the scope stream
    static constexpr long kTransformSlice = 1024;  // host frames per call into the processor
    static constexpr long kTunerBlock = 64;        // frames per call into the tuner
    static constexpr unsigned long kCorrelationSamples = 8192;
    // The most records one tick reads: a driver that never reports an empty queue cannot hold the
    // main thread (at 96 kHz a tick brings 75 records).
    static constexpr unsigned long kMaxPacketsPerTick = 512;
    // The longest one tick spends reading records: when each read is slow (a loaded driver host),
    // the rest waits for the next tick rather than holding the main thread past it.
    static constexpr double kMaxReadSecondsPerTick = 0.02;

    // How the hub reaches the views whose classes live elsewhere (the EQ and spectral graphs, the
    // X-Y and phase views). Each call is empty until the view's component installs its own;
    // process-wide, since the classes are.
    struct ViewCalls
    {
        // A graph's analysis-type word (bit 0 spectrum curve, bit 1 spectrogram) and started flag.
        std::function<uint32_t(KQEQGraphView const*)> analysisType;
        std::function<bool(KQEQGraphView const*)> started;
        // Whether a graph is on the screen (it and every view above it shown); taken as shown
        // when no call is installed.
        std::function<bool(KQEQGraphView const*)> shown;
        std::function<void(KQEQGraphView*, FFTProcessor const&)> singleTransformReady;
        std::function<void(KQEQGraphView*, FFTProcessor const&, unsigned long, unsigned long, unsigned long)>
            graphEndOfBatch;
        std::function<void(ScopeViewXY*, FFTProcessor const&, unsigned long, unsigned long, unsigned long)>
            xyEndOfBatch;
        std::function<void(PhaseView*, FFTProcessor&, unsigned long, unsigned long, unsigned long)>
            phaseEndOfBatch;
    };
    static ViewCalls& Views();

    // The clock drives the processor's spectrum decay (the system's absolute time by default).
    explicit KQEQAnalysisController(Device* device, FFTProcessor::Clock clock = {});
    ~KQEQAnalysisController() override;
    KQEQAnalysisController(KQEQAnalysisController const&) = delete;
    KQEQAnalysisController& operator=(KQEQAnalysisController const&) = delete;

    // ---- registration (null unregisters); nothing else happens
    void SetSmallGraph(KQEQGraphView* view) override { fSmallGraph = view; }
    void SetLargeGraph(KQEQGraphView* view) override { fLargeGraph = view; }
    void SetSpectralWindowView(KQEQGraphView* view) override { fSpectralView = view; }
    void SetScopeWindowView(ScopeView* view) override { fScopeView = view; }
    void SetScopeWindowXYView(ScopeViewXY* view) override { fXYView = view; }
    void SetPhaseWindowView(PhaseView* view) override { fPhaseView = view; }
    void SetTuner(TunerKernel* tuner) override { fTuner = tuner; }
    void StartAnalysis(bool on) override;
    FFTProcessor* GetFFTProcessor() override { return &fFFT; }

    void SetAudioSource(eAudioAPI source) { fAudioSource = source; }
    eAudioAPI GetAudioSource() const { return fAudioSource; }
    // The focused channel strip: which side of the scope stream a mono strip is analysed on.
    void Connect(unsigned long strip, bool isOutput);
    void Disconnect() {}

    bool GetAnyClientRunningOscilloscope() const;
    bool GetAnyClientRunningCorrelationMeter() const;
    bool GetAnyClientRunningSpectrogram() const;
    bool GetAnyClientRunningAnyAnalysis() const;

    // ---- host capture (the stream listener, on the main thread)
    void Process(float** channels, StreamListener::Array<bool, 2>& enabled, int channelCount, long first,
                 long frames) override;
    // ---- the device scope stream: one poll (the timer's work)
    void DoTimerCallback() override;
    void FillDeinterleavedBuffer(unsigned long& samples, unsigned long& packets, unsigned long& windows);

    // ---- state, for the views and tests
    bool IsRunning() const { return fRunning; }
    bool IsTimerRunning() const { return fTimerRunning; }
    std::array<bool, 2> const& GetEnabled() const { return fEnabled; }
    bool GetStereo() const { return fStereo; }
    // Records whose byte count was above 192 (read as their 64 frames).
    unsigned long GetOversizedPackets() const { return fOversizedPackets; }
    // Ticks that stopped reading at kMaxPacketsPerTick records or kMaxReadSecondsPerTick and left
    // the rest for the next tick.
    unsigned long GetCappedTicks() const { return fCappedTicks; }

private:
    void TransformStep();
    void EndOfBatch(bool spectro, unsigned long samples, unsigned long packets, unsigned long windows);
    void FeedTuner(float** channels, unsigned long frames, unsigned long offset);
    uint32_t TypeOf(KQEQGraphView const* view) const;
    bool StartedOf(KQEQGraphView const* view) const;
    bool ShownOf(KQEQGraphView const* view) const;

    FFTProcessor fFFT;
    FFTProcessor::Clock fClock; // seconds; the one the processor runs on
    Device* fDevice;
    KQEQGraphView* fSmallGraph = nullptr;
    KQEQGraphView* fLargeGraph = nullptr;
    KQEQGraphView* fSpectralView = nullptr;
    ScopeView* fScopeView = nullptr;
    ScopeViewXY* fXYView = nullptr;
    PhaseView* fPhaseView = nullptr;
    TunerKernel* fTuner = nullptr;
    uint32_t fAnalysedStrip = 0;
    bool fIsOutput = false;
    bool fStereo = true;
    bool fFirstChannelEven = true;
    bool fRunning = false;
    bool fTimerRunning = false;
    eAudioAPI fAudioSource = kDeviceScopeStream;
    float* fChannels[2];
    float fLeft[64] = {};
    float fRight[64] = {};
    std::array<bool, 2> fEnabled{true, true};
    std::array<bool, 2> fTunerFlags{false, false};
    unsigned long fOversizedPackets = 0;
    unsigned long fCappedTicks = 0;
};
