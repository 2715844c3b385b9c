// The analysis engine of one device: four sample rings (left, right, their sum and difference)
// with running extremes, a Kaiser-windowed 16384-point real FFT of both channels every 1024 new
// samples, a peak-hold and a slowly decaying dB spectrum, the left/right correlation, the
// triggered and stabilised time windows the oscilloscopes copy out, and the static maps between
// spectrum bins, display points and pixels.
//
// The object holds every buffer inside itself (about 2.7 MB): make it on the heap. It takes no
// lock; call it from one thread. Outputs are spans so that every write is checked against the
// caller's storage.
#pragma once

#include "Accelerate/vDSP.h"
#include "analysis/AnalysisConstants.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

class FFTProcessor
{
public:
    static constexpr uint32_t kRingSize = 131072;
    static constexpr uint32_t kFFTLog2Size = 14;
    static constexpr uint32_t kFFTSize = 1u << kFFTLog2Size;
    static constexpr uint32_t kSpectrumSize = kFFTSize / 2;
    static constexpr uint32_t kHopSize = 1024;
    // Samples kept at the front of the rings when a block would not fit behind the newest one.
    static constexpr uint32_t kRingKeep = kScopeTotalNumSamples + 10240;
    // The largest block one compaction makes room for; larger blocks are taken in pieces.
    static constexpr uint32_t kMaxBlockSamples = kRingSize - 1 - kRingKeep;
    // The largest thinning factor whose groups tile an 8192-bin spectrum.
    static constexpr unsigned long kMaxThinningFactor = 12;
    // The longest template a stabilised window compares, and the most candidates it scores.
    static constexpr uint32_t kTemplateCopyLength = 2048;
    static constexpr uint32_t kMaxStableCandidates = 8192;
    static constexpr float kSpectrumFloorDb = -151.0f;
    static constexpr float kMaxDbOffset = -34.0f;
    static constexpr double kDecayDbPerSecond = 128.0;
    static constexpr const char* kNotEnoughSamplesMsg =
        "FFTProcessor::GetCurrentTimeBuffer() not enough samples in time buffer\n";
    static constexpr const char* kWindowLoopMsg = "window loop\n";

    struct MinMaxValues
    {
        float fLeftMin = 0, fLeftMax = 0;
        float fRightMin = 0, fRightMax = 0;
        float fSumMin = 0, fSumMax = 0;
        float fDiffMin = 0, fDiffMax = 0;
    };

    struct ViewInfo
    {
        int fSource = 0; // 0 the channels, 1 the sum ring, 2 the difference ring
        bool fShowLeft = true;
        bool fShowRight = true;
    };

    struct TriggerInfo
    {
        int fMode = 0; // 0 free run, 1 auto, other: only on a trigger point
        int fKind = 0; // 0 level crossing, 1 beyond the level, other: magnitude crossing
        bool fForceDisplay = false;
        float fLevel = 0.0f;
        bool fOnLeft = true;
        bool fOnRight = false;
        bool fOnPositive = true;
        bool fOnNegative = false;
    };

    enum eWaveStabilizeMethod
    {
        kStabilizeNone = 0,
        kStabilizeType1 = 1, // least sum of squared differences
        kStabilizeType2 = 2  // largest cross-correlation
    };

    // One view's request and results; it holds two ring-sized match lists, so keep it on the heap.
    struct ClientData
    {
        uint32_t fMatches1[kRingSize];
        uint32_t fMatches2[kRingSize];
        uint32_t fNumMatches1 = 0;
        uint32_t fNumMatches2 = 0;
        float* fDest1 = nullptr;
        float* fDest2 = nullptr;
        uint32_t fDestOffset = 0;
        uint32_t fWindowLength = 0; // L
        float* fTemplate1 = nullptr;
        float* fTemplate2 = nullptr;
        uint32_t fTemplateIndex = 0;
        uint32_t fTemplateLength = 0; // T, at most kTemplateCopyLength
        float fScore1[kMaxStableCandidates];
        float fScore2[kMaxStableCandidates];
        int fTriggerOffset = 0;            // a
        uint32_t fTriggerSearchLength = 0; // s
        int fTemplateOffset = 0;           // b
        uint32_t fStableSearchLength = 0;  // c
        uint32_t fWindowStart = 0;
        uint32_t fSamplesAfterWindow = 0;
    };

    using Clock = std::function<double()>;
    using DebugPrint = std::function<void(char const*)>;

    // Time comes from the clock given (seconds, any origin), by default the system's absolute time.
    explicit FFTProcessor(Clock clock = {});
    virtual ~FFTProcessor();
    FFTProcessor(FFTProcessor const&) = delete;
    FFTProcessor& operator=(FFTProcessor const&) = delete;

    // Receives the debug messages ("window loop\n", kNotEnoughSamplesMsg); none by default.
    void SetDebugPrint(DebugPrint print) { fDebugPrint = std::move(print); }

    // Appends count samples of samples[0] + offset (left) and samples[1] + offset (right); makes
    // at most one analysis and answers how many it made. Null channels, a negative offset or count
    // store nothing and answer 0; blocks longer than kMaxBlockSamples are stored in pieces.
    int SaveSamplesAndAnalyze(float* const* samples, std::array<bool, 2> const& enabled, int channelCount,
                              long offset, long count);
    void ProcessTimeBuffer(float const* frame, DSPSplitComplex& out, bool updateMaximum);
    void ConvertMaximumToPower();
    void ApplySlowDecay();
    void ClearMaximum();
    void ClearInputBuffer();
    void ClearOutputBuffer();
    MinMaxValues const* GetMinMax() const { return &fMinMax; }
    void ClearMinMax();
    // Pearson correlation of the last n samples of left and right, in double precision: 0 when
    // fewer than n + 1 samples are held, n is 0, a channel is constant or a sample is not finite;
    // otherwise within -1 .. 1.
    void CalculateCorrelationCoefficient(unsigned long n);
    float GetCorrelationCoefficient() const { return fCorrelation; }
    // The current dB spectrum (8192 values); false, with nothing written, into a shorter span.
    bool GetCurrentTransform(std::span<float> db) const;
    // With the phase of left relative to right per bin: atan2 of L times the conjugate of R,
    // 0 where either channel is 0.
    bool GetCurrentTransform(std::span<float> db, std::span<float> phase);
    // The decayed spectrum reduced to displaySize points through the bin map, plus offsetDb, and
    // its peak (not offset). False, with nothing written, when the thinning factor exceeds
    // kMaxThinningFactor, displaySize is 0 or larger than out, or the map holds fewer than 8192
    // entries; map entries at or beyond displaySize are skipped.
    bool GetSpectralAnalysis(std::span<float> out, unsigned long displaySize, float& peak,
                             unsigned long thinningFactor, std::span<unsigned long const> transformToDisplay,
                             unsigned long transformSize, float offsetDb) const;

    static double Bessel(double x);
    static void InitializeWindow(float* window, int length);

    // Time windows (oscilloscopes).
    bool GetCurrentTimeBuffer(ClientData& data, ViewInfo const& view, TriggerInfo const& trigger,
                              eWaveStabilizeMethod method) const;
    // The window of L samples that starts samplesBack before the newest sample; samplesBack is
    // clamped into L .. the samples held. False when fewer than L samples are held or there is
    // nothing to show.
    bool GetOlderTimeBuffer(ClientData& data, ViewInfo const& view, unsigned long samplesBack) const;
    // Positions i + 1 for from <= i < to - 1 where (x[i], x[i + 1]) meets the trigger condition,
    // at most capacity of them.
    unsigned long SearchForTriggerConditions(float const* source, unsigned long from, unsigned long to,
                                             TriggerInfo const& trigger, unsigned long* positions,
                                             unsigned long capacity) const;
    bool SearchForFirstTriggerCondition(float const* source, unsigned long from, unsigned long to,
                                        TriggerInfo const& trigger, unsigned long& position) const;
    bool GetStableTimeBuffer(ClientData& data, ViewInfo const& view, eWaveStabilizeMethod method,
                             float const* source1, float const* source2, unsigned long start,
                             unsigned long count, unsigned long& templatePosition,
                             float const*& foundIn) const;
    bool StabilizeTriggerMatches(ClientData& data, ViewInfo const& view, eWaveStabilizeMethod method,
                                 float const* source1, float const* source2, unsigned long searchStart,
                                 unsigned long candidateStart, unsigned long candidateSpan,
                                 unsigned long& templatePosition, float const*& foundIn) const;

    // Display mapping. N is the bin count, T the thinning factor: bins below N / 2^T one by one,
    // each octave above in groups twice as large as the one below. Valid when N is a power of two
    // of at least 2^(T + 1) and T <= kMaxThinningFactor.
    static bool IsValidThinning(unsigned long N, unsigned long T);
    static unsigned long TxIx2DispIx(unsigned long bin, unsigned long transformSize,
                                     unsigned long thinningFactor,
                                     std::span<unsigned long const> transformToDisplay,
                                     unsigned long transformSize2);
    // 0 for an invalid N, T pair.
    static unsigned long TxIx2DispGroupSize(unsigned long bin, unsigned long N, unsigned long T);
    static unsigned long GetDisplaySizeFromThinningFactor(unsigned long N, unsigned long T);
    // Fills one centre frequency per display point and one display index per bin. False, with
    // nothing written, for an invalid N, T pair or outputs too short for them.
    static bool SetupTransformToDisplayMapping(unsigned long N, unsigned long T, float sampleRate,
                                               std::span<float> frequencies, unsigned long displaySize,
                                               std::span<unsigned long> transformToDisplay,
                                               unsigned long transformSize);
    static void GenerateWarping(float* out, unsigned long offset, unsigned long count, float start, float end,
                                float power);
    static void XtoPixel(float const* values, float const* weights, float* out, unsigned long offset,
                         unsigned long count, unsigned long width, float scale, float shift);
    static void YtoPixel(float const* values, float const* weights, float* out, unsigned long offset,
                         unsigned long count, unsigned long height, float scale, float shift);
    // Exactly count elements from element 0; start is not used.
    static void XtoPixel(float const* values, float* out, unsigned long start, unsigned long count,
                         unsigned long width, float scale, float shift);
    static void YtoPixel(float const* values, float* out, unsigned long start, unsigned long count,
                         unsigned long height, float scale, float shift);
    // x = magnitude sin(phase), y = magnitude cos(phase); allocates nothing.
    static void ConvertPolarToRectangular(float const* magnitude, float const* phase, float* x, float* y,
                                          unsigned long count);

    // Read access for tests and tools.
    uint32_t GetWritePosition() const { return fWritePos; }
    uint32_t GetAnalysisPosition() const { return fAnalysisPos; }
    float const* GetRing(int which) const; // 0 left, 1 right, 2 sum, 3 difference
    float const* GetWindow() const { return fWindow; }
    float const* GetPower() const { return fPower; }
    float const* GetMaxPower() const { return fMaxPower; }
    float const* GetSlowDb() const { return fSlowDb; }
    DSPSplitComplex const& GetSplitLeft() const { return fSplitLeft; }
    DSPSplitComplex const& GetSplitRight() const { return fSplitRight; }

private:
    struct Sources;

    void StorePiece(float const* left, float const* right, uint32_t count);
    void Print(char const* message) const;
    Sources SourcesFor(ClientData const& data, ViewInfo const& view, TriggerInfo const* trigger) const;
    bool Deliver(ClientData& data, Sources const& sources, int64_t windowStart) const;
    void RefreshTemplates(ClientData& data, Sources const& sources, int64_t templatePosition) const;
    // Sum of squared differences between the templates and the sources at a position; false when
    // the compared range leaves the held samples.
    bool TemplateError(ClientData& data, float const* source1, float const* source2, int64_t position,
                       float& error) const;
    // Correlation scores r[k] of positions start + k, k < n, into fScore1; n is limited to the
    // score area and the held samples. Answers the count computed.
    unsigned long CorrelationScores(ClientData& data, float const* source1, float const* source2,
                                    int64_t start, unsigned long n) const;

    uint32_t fWritePos = 0;
    uint32_t fAnalysisPos = 0;
    double fLastDecayTime = 0;
    float fCorrelation = 0;
    MinMaxValues fMinMax;
    FFTSetup fFFTSetup = nullptr;
    Clock fClock;
    DebugPrint fDebugPrint;
    alignas(16) float fRingLeft[kRingSize];
    alignas(16) float fRingRight[kRingSize];
    alignas(16) float fRingSum[kRingSize];
    alignas(16) float fRingDiff[kRingSize];
    alignas(16) float fWindow[kFFTSize];
    alignas(16) float fSplitLeftReal[kSpectrumSize];
    alignas(16) float fSplitLeftImag[kSpectrumSize];
    alignas(16) float fSplitRightReal[kSpectrumSize];
    alignas(16) float fSplitRightImag[kSpectrumSize];
    DSPSplitComplex fSplitLeft;
    DSPSplitComplex fSplitRight;
    alignas(16) float fPower[kSpectrumSize];
    alignas(16) float fMaxPower[kSpectrumSize];
    alignas(16) float fMaxDb[kSpectrumSize];
    alignas(16) float fSlowDb[kSpectrumSize];
    alignas(16) float fCrossReal[kSpectrumSize];
    alignas(16) float fCrossImag[kSpectrumSize];
};
