#pragma once
// A processor on a fake clock with its debug messages recorded, and feeding helpers.
#include "analysis/FFTProcessor.h"

#include <memory>
#include <string>
#include <vector>

namespace AnalysisTest
{

struct Harness
{
    double fNow = 1000.0;
    std::vector<std::string> fMessages;
    std::unique_ptr<FFTProcessor> fProcessor;

    Harness()
    {
        fProcessor = std::make_unique<FFTProcessor>([this] { return fNow; });
        fProcessor->SetDebugPrint([this](char const* m) { fMessages.emplace_back(m); });
        fProcessor->ClearInputBuffer();
        fProcessor->ClearOutputBuffer();
    }

    FFTProcessor& P() { return *fProcessor; }

    // Feeds the two channels in blocks of at most blockSize; answers the analyses made.
    int Feed(std::vector<float> const& left, std::vector<float> const& right, long blockSize = 1024,
             std::array<bool, 2> enabled = {true, true})
    {
        int analyses = 0;
        float* channels[2] = {const_cast<float*>(left.data()), const_cast<float*>(right.data())};
        long count = long(left.size());
        for (long offset = 0; offset < count; offset += blockSize)
        {
            long n = count - offset < blockSize ? count - offset : blockSize;
            analyses += fProcessor->SaveSamplesAndAnalyze(channels, enabled, 2, offset, n);
        }
        return analyses;
    }
};

// n samples of amplitude * sin(2 pi (t + phase) / period).
inline std::vector<float> Sine(size_t n, double period, double amplitude = 1.0, double phase = 0.0)
{
    std::vector<float> out(n);
    for (size_t t = 0; t < n; ++t)
    {
        out[t] = float(amplitude * std::sin(2.0 * 3.14159265358979323846 * (double(t) + phase) / period));
    }
    return out;
}

} // namespace AnalysisTest
