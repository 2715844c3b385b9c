/*
 * Drives one shared FFT processor and passes its results to whichever views are registered. Audio
 * arrives in one of two ways: a timer tick drains records from the device's scope stream, or the
 * capture side calls in with whole buffers. Both paths feed the samples through the processor and
 * the tuner, run a transform step per finished window when a spectrogram is needed, and end in the
 * same batch step that updates the views and resets the accumulated peaks. Once a batch finds no
 * view in need of analysis the hub stops itself, and a new start call is needed to resume.
 */
#include "hub/KQEQAnalysisController.h"

#include "hub/ScopePacketDecode.h"
#include "hub/ScopeView.h"
#include "hub/PhaseView.h"
#include "hub/ScopeViewXY.h"

#include "analysis/TunerKernel.h"

#include "model/Device.h"
#include "model/Value.h"

#include "HalPlugIn/FireWireDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{
// The console's diagnostic print: nothing in this build.
void vardexprintf(unsigned long, char const*, ...) {}

constexpr unsigned long kStereoPage = 0;
constexpr unsigned long kStereoParameter = 7;

// The tick's own clock when none is given: monotonic seconds.
double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

// A function-local static is built on first use, so a component may install its calls even during
// static initialisation.
KQEQAnalysisController::ViewCalls& KQEQAnalysisController::Views()
{
    static ViewCalls calls;
    return calls;
}

// The processor is declared before the hub's own clock, so it copies the argument before the move
// empties it; keep that member order. The channel pointers refer to this object's own buffers.
KQEQAnalysisController::KQEQAnalysisController(Device* device, FFTProcessor::Clock clock)
    : fFFT(clock), fClock(clock ? std::move(clock) : FFTProcessor::Clock(SteadySeconds)),
      fDevice(device), fChannels{fLeft, fRight}
{
}

KQEQAnalysisController::~KQEQAnalysisController()
{
    Stop();
}

// Without an installed call the type is 0, so such a graph never counts as needing analysis.
uint32_t KQEQAnalysisController::TypeOf(KQEQGraphView const* view) const
{
    return view != nullptr && Views().analysisType ? Views().analysisType(view) : 0;
}

bool KQEQAnalysisController::StartedOf(KQEQGraphView const* view) const
{
    return view != nullptr && Views().started && Views().started(view);
}

// Unlike the started flag, a missing call here means yes, so a graph is not ruled out merely
// because nobody can tell whether it is shown.
bool KQEQAnalysisController::ShownOf(KQEQGraphView const* view) const
{
    return view != nullptr && (!Views().shown || Views().shown(view));
}

bool KQEQAnalysisController::GetAnyClientRunningOscilloscope() const
{
    return fScopeView != nullptr || fXYView != nullptr;
}

bool KQEQAnalysisController::GetAnyClientRunningCorrelationMeter() const
{
    return fXYView != nullptr || fPhaseView != nullptr;
}

bool KQEQAnalysisController::GetAnyClientRunningSpectrogram() const
{
    // Tests one bit of the type word: type 1 gives false, types 2 and 3 give true. Started and
    // shown states play no part here.
    constexpr uint32_t kSpectrogram = 2;
    return (TypeOf(fSmallGraph) & kSpectrogram) || (TypeOf(fLargeGraph) & kSpectrogram) ||
           (TypeOf(fSpectralView) & kSpectrogram) || fPhaseView != nullptr;
}

bool KQEQAnalysisController::GetAnyClientRunningAnyAnalysis() const
{
    // The EQ page's graph counts whenever it has an analysis type, started or not, but only while
    // it is on the screen: hidden under another page, it would have the scope stream read from
    // the driver host twenty times a second for nothing. Shown again, it starts the hub anew.
    return (TypeOf(fSmallGraph) != 0 && ShownOf(fSmallGraph)) ||
           (TypeOf(fLargeGraph) != 0 && StartedOf(fLargeGraph)) ||
           (TypeOf(fSpectralView) != 0 && StartedOf(fSpectralView)) || GetAnyClientRunningOscilloscope() ||
           fPhaseView != nullptr || fTuner != nullptr;
}

void KQEQAnalysisController::Connect(unsigned long strip, bool isOutput)
{
    fAnalysedStrip = uint32_t(strip);
    fIsOutput = isOutput;
    if (isOutput)
        fStereo = true;
    else if (fDevice != nullptr)
    {
        // If the strip has no such value, or there is no device, the stereo state from the
        // previous call stays in force.
        if (Value* pair = fDevice->GetInputChannelStripValueByName(strip, kStereoPage, kStereoParameter, 0))
            fStereo = pair->GetUIControlValue() != 0.0f;
        // For a mono strip an even first channel enables the left side only and an odd one the
        // right: channel 4 gives {true, false}, channel 5 gives {false, true}.
        if (!fStereo)
            fFirstChannelEven = fDevice->GetFirstChannelInput(strip) % 2 == 0;
    }
    // A mono strip is analysed on the side of the scope stream that carries it.
    fEnabled = fStereo ? std::array<bool, 2>{true, true}
                       : std::array<bool, 2>{fFirstChannelEven, !fFirstChannelEven};
}

void KQEQAnalysisController::StartAnalysis(bool on)
{
    // A repeated start returns here, so a second view joining a running analysis does not clear
    // the buffers under the first.
    if (on == fRunning)
        return;
    fRunning = on;
    if (on)
    {
        fFFT.ClearInputBuffer();
        fFFT.ClearOutputBuffer();
        // With captured audio no timer is needed, because the incoming buffers drive the work.
        if (fAudioSource == kDeviceScopeStream)
        {
            SetInterval(kTimerInterval);
            Start(true);
            fTimerRunning = true;
        }
        return;
    }
    Stop();
    fTimerRunning = false;
}

// Runs once per finished window while a spectrogram is needed, so each window's spectrum reaches
// the graphs separately. Clearing the maximum last lets the next window start afresh.
void KQEQAnalysisController::TransformStep()
{
    fFFT.ConvertMaximumToPower();
    fFFT.ApplySlowDecay();
    for (KQEQGraphView* graph : {fSmallGraph, fLargeGraph, fSpectralView})
        if (graph != nullptr && Views().singleTransformReady)
            Views().singleTransformReady(graph, fFFT);
    fFFT.ClearMaximum();
}

void KQEQAnalysisController::EndOfBatch(bool spectro, unsigned long samples, unsigned long packets,
                                        unsigned long windows)
{
    // With a spectrogram the per-window steps have already converted and cleared the maximum.
    // Otherwise it has gathered over the whole batch and is converted once here, before the views
    // read it.
    if (!spectro)
    {
        fFFT.ConvertMaximumToPower();
        fFFT.ApplySlowDecay();
    }
    if (GetAnyClientRunningCorrelationMeter())
        fFFT.CalculateCorrelationCoefficient(kCorrelationSamples);
    ViewCalls const& views = Views();
    for (KQEQGraphView* graph : {fSmallGraph, fLargeGraph, fSpectralView})
        if (graph != nullptr && views.graphEndOfBatch)
            views.graphEndOfBatch(graph, fFFT, samples, packets, windows);
    if (fScopeView != nullptr)
        fScopeView->EndOfCallBack(fFFT, samples, packets, windows);
    // The X-Y view is this folder's own; a call installed in its place (tests) takes precedence.
    if (fXYView != nullptr && views.xyEndOfBatch)
        views.xyEndOfBatch(fXYView, fFFT, samples, packets, windows);
    else if (fXYView != nullptr)
        fXYView->EndOfCallBack(fFFT, samples, packets, windows);
    if (fPhaseView != nullptr && views.phaseEndOfBatch)
        views.phaseEndOfBatch(fPhaseView, fFFT, samples, packets, windows);
    else if (fPhaseView != nullptr)
        fPhaseView->EndOfCallBack(fFFT, samples, packets, windows);
    if (!spectro)
        fFFT.ClearMaximum();
    // Cleared only after the views have had their turn, since they are handed the same processor.
    fFFT.ClearMinMax();
}

void KQEQAnalysisController::FeedTuner(float** channels, unsigned long frames, unsigned long offset)
{
    if (fTuner == nullptr)
        return;
    fTunerFlags = {false, false};
    fTuner->Process(channels, frames, offset, fTunerFlags);
}

void KQEQAnalysisController::Process(float** channels, StreamListener::Array<bool, 2>& enabled,
                                     int channelCount, long, long frames)
{
    if (!GetAnyClientRunningAnyAnalysis())
    {
        StartAnalysis(false);
        return;
    }
    if (!fRunning)
        return;
    const bool spectro = GetAnyClientRunningSpectrogram();
    // Rounds up so a short remainder gets its own slice: 2500 frames make 3 steps of 1024, 1024
    // and 452. Zero or negative counts make none.
    const long steps = frames > 0 ? (frames + kTransformSlice - 1) / kTransformSlice : 0;
    unsigned long windows = 0;
    for (long i = 0; i < steps; ++i)
    {
        const long n = std::min(frames - kTransformSlice * i, kTransformSlice);
        const int made = fFFT.SaveSamplesAndAnalyze(channels, enabled, channelCount, kTransformSlice * i, n);
        // A slice may complete no window, so windows are counted from the result, not from the
        // steps.
        windows += static_cast<unsigned long>(made > 0 ? made : 0);
        if (made > 0 && spectro)
            TransformStep();
    }
    // The tuner takes the same buffer in smaller blocks: 2500 frames make 40 calls, the last with
    // 4 frames at offset 2496.
    const long tunerSteps = frames > 0 ? (frames + kTunerBlock - 1) / kTunerBlock : 0;
    for (long j = 0; j < tunerSteps; ++j)
        FeedTuner(channels, static_cast<unsigned long>(std::min(frames - kTunerBlock * j, kTunerBlock)),
                  static_cast<unsigned long>(kTunerBlock * j));
    vardexprintf(0, "num samples = %5ld, num steps = %ld, num windows processed = %ld %s\n", frames, steps,
                 long(windows), long(windows) != steps ? "numSteps != numWindows!" : "");
    EndOfBatch(spectro, static_cast<unsigned long>(frames > 0 ? frames : 0), 1, windows);
}

void KQEQAnalysisController::DoTimerCallback()
{
    if (!GetAnyClientRunningAnyAnalysis())
    {
        StartAnalysis(false);
        return;
    }
    if (!fRunning)
    {
        // The timer is stopped directly because a stop request returns early when the hub is
        // already not running.
        Stop();
        fTimerRunning = false;
        return;
    }
    const bool spectro = GetAnyClientRunningSpectrogram();
    unsigned long samples = 0, packets = 0, windows = 0;
    FillDeinterleavedBuffer(samples, packets, windows);
    vardexprintf(0, "num samples = %ld, num packets = %ld, num windows processed = %ld\n", samples, packets,
                 windows);
    // Runs even when the poll brought no records, so the views still get their end-of-batch call,
    // with zero counts.
    EndOfBatch(spectro, samples, packets, windows);
}

void KQEQAnalysisController::FillDeinterleavedBuffer(unsigned long& samples, unsigned long& packets,
                                                     unsigned long& windows)
{
    samples = packets = windows = 0;
    const bool spectro = GetAnyClientRunningSpectrogram();
    if (fDevice == nullptr)
        return;
    ScopePacket packet;
    const double start = fClock();
    bool outOfTime = false;
    while (packets < kMaxPacketsPerTick && !outOfTime)
    {
        // Zeroed before every read: a device that writes nothing leaves an empty record, not the
        // previous one.
        std::memset(&packet, 0, sizeof packet);
        fDevice->GetScopeData(packet);
        // An empty record marks the end of the queue.
        if (packet.fCount == 0)
            break;
        ++packets;
        if (!ScopeRecord::CountFits(packet))
            ++fOversizedPackets;
        const uint32_t n = ScopeRecord::Decode(packet, fLeft, fRight);
        samples += n;
        // Each record overwrites the two channel buffers from the start, hence offset 0 here and
        // for the tuner; both must consume it before the next read.
        const int made = fFFT.SaveSamplesAndAnalyze(fChannels, fEnabled, 2, 0, long(n));
        windows += static_cast<unsigned long>(made > 0 ? made : 0);
        if (made > 0 && spectro)
            TransformStep();
        FeedTuner(fChannels, n, 0);
        // Checked after a record is fully processed, so each tick handles at least one waiting
        // record however slow the reads are.
        outOfTime = fClock() - start >= kMaxReadSecondsPerTick;
    }
    // What is left waits for the next tick.
    if (packets == kMaxPacketsPerTick || outOfTime)
        ++fCappedTicks;
    vardexprintf(0, "num samples = %ld, num packets = %ld, num windows processed = %ld\n", samples, packets,
                 windows);
}
