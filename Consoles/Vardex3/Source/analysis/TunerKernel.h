#pragma once
// The tuner's pitch-detection kernel. The analysis hub hands it the two captured input channels in
// blocks shorter than the block size; the kernel sums or picks the enabled channels into its work
// buffer and runs the detection chain on them. The tuner's panes poll the outcome: signal present,
// pulse train detected, the period in samples with its confidence (gamma), confused, noise.
//
// `TunerKernel` holds the shared state and the rate, size and online logic; `StereoKernel` is its
// implementation. A kernel without a work buffer (offline, block size 0, failed allocation) skips
// every block. Every entry point runs on the main thread; nothing is locked, nothing is thrown.
#include "analysis/TunerModule.h"

#include <array>
#include <cstddef>
#include <cstdint>

class TunerKernel
{
public:
    template <class T, size_t N> using Array = std::array<T, N>;

    TunerKernel(float sampleRate, long blockSize);
    virtual ~TunerKernel() = default;
    TunerKernel(TunerKernel const&) = delete;
    TunerKernel& operator=(TunerKernel const&) = delete;

    // Analyses `frames` samples of channels[0] (left) and channels[1] (right) from index `offset`.
    // `flags` set for both channels skip the block.
    virtual void Process(float** channels, unsigned long frames, unsigned long offset,
                         Array<bool, 2>& flags) = 0;
    virtual bool SignalPresent() const = 0;
    virtual bool PulseTrainDetected() const = 0;
    virtual bool IsConfused() const = 0;
    virtual bool IsProcessingNoise() const = 0;
    virtual double GetPeriodInSamples() const = 0;
    virtual double GetGamma() const = 0;
    virtual void GoOnline();
    virtual void GoOffline();
    virtual void Reset();
    virtual void BufferSizeChanged() {}
    virtual void SampleRateChanged() {}
    virtual void SubKernelGoOnline() {}
    virtual void SubKernelGoOffline() {}
    virtual void SubKernelReset() {}

    // Stores the rate (an unusable one, 0 or not a number, becomes 44100 Hz) and re-sets the
    // chain's coefficients; the chain's state is kept.
    void SetSampleRate(float rate);
    // Sizes outside 0..kMaxBlockSize are taken as 0: no work buffer.
    void SetBufferSize(long size);
    void SetProcessEnable(Array<bool, 2>& enables);

    long GetBlockSize() const { return fBlockSize; }
    Array<bool, 2> const& GetProcessEnable() const { return fProcessEnable; }

    static constexpr float kDefaultReferenceFrequency = 440;
    static constexpr long kMaxBlockSize = 1 << 24;

    // Read by the main pane to turn a period into a frequency.
    float fSampleRate;
    // A above middle C; read and written directly by the main pane (its slider keeps 400 to 480).
    float fReferenceFrequency;

protected:
    int32_t fBlockSize; // 0 to kMaxBlockSize
    bool fNoSignal;
    Tuner::Module fModule;
    Array<bool, 2> fProcessEnable;
};

class StereoKernel : public TunerKernel
{
public:
    // Work buffers of this many bytes and more are whole pages from the page allocator.
    static constexpr unsigned long kPageBufferBytes = 2048;

    StereoKernel(float sampleRate, long blockSize);
    ~StereoKernel() override;

    void Process(float** channels, unsigned long frames, unsigned long offset,
                 Array<bool, 2>& flags) override;
    bool SignalPresent() const override { return !fNoSignal; }
    bool PulseTrainDetected() const override { return fState.fCounter.HasEstimate(); }
    bool IsConfused() const override;
    bool IsProcessingNoise() const override;
    double GetPeriodInSamples() const override { return fState.fCounter.fPeriod; }
    double GetGamma() const override { return fState.fCounter.GetGamma(); }
    void BufferSizeChanged() override;
    void SampleRateChanged() override {}
    void SubKernelGoOnline() override;
    void SubKernelGoOffline() override;
    void SubKernelReset() override;

    // The work buffer as allocated, for inspection.
    struct WorkBuffer
    {
        float* fSamples = nullptr;
        long fLength = 0;
        unsigned long fAllocatedBytes = 0;
        bool fFromPages = false;
    };
    WorkBuffer const& GetWorkBuffer() const { return fBuffer; }
    Tuner::State const& GetState() const { return fState; }

private:
    void AllocateBuffer();
    void ReleaseBuffer();

    Tuner::State fState;
    WorkBuffer fBuffer;
};
