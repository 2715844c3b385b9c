/*
 * Mixes the enabled input channels into one work buffer and runs the detection chain on it,
 * keeping the buffer and the no-signal flag in step with size and online changes. The base class
 * stores a setting and then calls a virtual hook; the size and online hooks of StereoKernel clear
 * the chain's state and free or replace the buffer. Process drops blocks until a buffer exists,
 * and what the chain finds stays in fState for the getters.
 */
#include "analysis/TunerKernel.h"

#include "Utilities/OrvoElectricFence.h"

#include <algorithm>
#include <new>

TunerKernel::TunerKernel(float sampleRate, long blockSize)
    : fSampleRate(sampleRate), fReferenceFrequency(kDefaultReferenceFrequency),
      fBlockSize(blockSize >= 0 && blockSize <= kMaxBlockSize ? int32_t(blockSize) : 0), fNoSignal(true),
      fModule(Tuner::kFallbackSampleRate), fProcessEnable{true, true}
{
}

void TunerKernel::SetSampleRate(float rate)
{
    fSampleRate = float(Tuner::UsableSampleRate(rate));
    fNoSignal = true;
    fModule.Set(double(fSampleRate));
    SampleRateChanged();
}

void TunerKernel::SetBufferSize(long size)
{
    fNoSignal = true;
    fBlockSize = size >= 0 && size <= kMaxBlockSize ? int32_t(size) : 0;
    BufferSizeChanged();
}

void TunerKernel::SetProcessEnable(Array<bool, 2>& enables)
{
    fProcessEnable = enables;
}

void TunerKernel::GoOnline()
{
    fNoSignal = true;
    SubKernelGoOnline();
}

void TunerKernel::GoOffline()
{
    fNoSignal = true;
    SubKernelGoOffline();
}

void TunerKernel::Reset()
{
    fNoSignal = true;
    SubKernelReset();
}

StereoKernel::StereoKernel(float sampleRate, long blockSize) : TunerKernel(sampleRate, blockSize)
{
    // Virtual calls made while the base is being constructed reach only its empty hooks. The
    // setters therefore run here, where BufferSizeChanged resolves to this class and allocates the
    // buffer.
    SetSampleRate(sampleRate);
    SetBufferSize(blockSize);
}

StereoKernel::~StereoKernel()
{
    ReleaseBuffer();
}

bool StereoKernel::IsConfused() const
{
    return fState.fCounter.fObservationState == Period::SmartCounterState::kConfused;
}

bool StereoKernel::IsProcessingNoise() const
{
    // A cleared counter also sits in kPoisson, so fActive is what tells noise from no input.
    return fState.fCounter.fActive &&
           fState.fCounter.fObservationState == Period::SmartCounterState::kPoisson;
}

void StereoKernel::Process(float** channels, unsigned long frames, unsigned long offset,
                           Array<bool, 2>& flags)
{
    // A block must be strictly shorter than the block size: with 512, 511 frames pass and 512 do
    // not. Block size 0 stops every block here.
    if (frames >= static_cast<unsigned long>(fBlockSize))
    {
        return;
    }
    if (flags[0] && flags[1])
    {
        // Only the first skipped block resets; fNoSignal then stays set, so later ones cost
        // nothing.
        if (!fNoSignal)
        {
            SubKernelReset();
        }
        return;
    }
    // Without a work buffer, or without the samples of an enabled channel, there is nothing to do.
    const bool left = fProcessEnable[0], right = fProcessEnable[1];
    if (fBuffer.fSamples == nullptr ||
        ((left || right) &&
         (channels == nullptr || (left && channels[0] == nullptr) || (right && channels[1] == nullptr))))
    {
        return;
    }
    fNoSignal = false;
    float* work = fBuffer.fSamples;
    if (left && right)
    {
        float const* l = channels[0] + offset;
        float const* r = channels[1] + offset;
        // The sum is not halved: two channels at 0.3 reach the gate as 0.6, and opposite phases
        // cancel.
        for (unsigned long i = 0; i < frames; ++i)
            work[i] = l[i] + r[i];
    }
    else if (left || right)
    {
        float const* from = channels[left ? 0 : 1] + offset;
        std::copy(from, from + frames, work);
    }
    else
    {
        std::fill(work, work + fBuffer.fLength, 0.0f);
    }
    fModule.Process(work, unsigned(frames), fState);
}

void StereoKernel::SubKernelReset()
{
    fState.Clear();
    fNoSignal = true;
}

void StereoKernel::BufferSizeChanged()
{
    SubKernelReset();
    // AllocateBuffer overwrites fBuffer without freeing it, so the old buffer must go first.
    ReleaseBuffer();
    AllocateBuffer();
}

void StereoKernel::SubKernelGoOnline()
{
    SubKernelReset();
    ReleaseBuffer();
    AllocateBuffer();
}

void StereoKernel::SubKernelGoOffline()
{
    SubKernelReset();
    ReleaseBuffer();
}

void StereoKernel::AllocateBuffer()
{
    if (fBlockSize <= 0)
    {
        return;
    }
    const unsigned long bytes = static_cast<unsigned long>(fBlockSize) * sizeof(float);
    // 511 samples take 2044 bytes and come from the heap; 512 take 2048 and come from pages. If
    // either allocation fails, fBuffer stays empty and Process returns early.
    if (bytes < kPageBufferBytes)
    {
        float* samples = new (std::nothrow) float[static_cast<size_t>(fBlockSize)]();
        if (samples != nullptr)
        {
            fBuffer = {samples, fBlockSize, bytes, false};
        }
        return;
    }
    const unsigned long pageBytes = OrvoElectricFence::OrvoEFGetPageBytes(bytes);
    void* pages = OrvoElectricFence::OrvoEFMapPages(pageBytes);
    if (pages != nullptr)
    {
        fBuffer = {static_cast<float*>(pages), fBlockSize, pageBytes, true};
    }
}

void StereoKernel::ReleaseBuffer()
{
    if (fBuffer.fSamples != nullptr)
    {
        if (fBuffer.fFromPages)
        {
            OrvoElectricFence::OrvoEFUnmapPages(fBuffer.fSamples, fBuffer.fAllocatedBytes);
        }
        else
        {
            delete[] fBuffer.fSamples;
        }
    }
    fBuffer = WorkBuffer();
}
