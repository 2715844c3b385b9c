#include "dsp/KQEQKernel.h"

#include "dsp/EQCalculator.h"
#include "dsp/SOSFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

constexpr int kTypeLowShelf = 1;
constexpr int kTypeHighShelf = 2;
constexpr int kTypeLowPass = 3;
constexpr int kTypeHighPass = 4;

bool IsPass(int type)
{
    return type == kTypeLowPass || type == kTypeHighPass;
}

// The coefficients of one piece, real, in double.
struct Piece
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

} // namespace

bool operator==(KQEQKernel::DataForUIBase const& a, KQEQKernel::DataForUIBase const& b)
{
    if (a.GetNumSections() != b.GetNumSections())
        return false;
    for (int s = 0; s < a.GetNumSections(); ++s)
    {
        // Compared bit for bit, so that two sources that both answer not-a-number are equal.
        auto same = [](float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); };
        if (!same(a.GetFreq(s), b.GetFreq(s)) || !same(a.GetGain(s), b.GetGain(s)) ||
            !same(a.GetWidth(s), b.GetWidth(s)) || a.GetOrder(s) != b.GetOrder(s) ||
            a.GetType(s) != b.GetType(s) || a.GetEnabled(s) != b.GetEnabled(s))
            return false;
    }
    return true;
}

KQEQKernel::KQEQKernel(float sampleRate, long /*unused*/)
    : fSampleRate(sampleRate), fMaxFreq(ComputeMaxFreq(sampleRate)), fOneOverFs(1.0f / sampleRate),
      fTwoPiOverFs(float(kTwoPi / double(sampleRate))),
      fMaxOmega(fMaxFreq > 0 ? float(double(fMaxFreq) * (kTwoPi / double(sampleRate))) : 0.0f)
{
}

float KQEQKernel::ComputeMaxFreq(float sampleRate)
{
    const float half = 0.5f * sampleRate - 20.0f;
    // Below 1 Hz the leading digit is below the units: nothing is drawable, and 0 or less would
    // have no logarithm at all.
    if (!(half >= 1.0f) || !std::isfinite(half))
        return 0.0f;
    const float a = std::log10(half);
    const float p = std::floor(a);
    // Integer parts taken in float: the same numbers as integers for any audio rate, and no
    // overflow for absurd ones.
    return std::trunc(std::pow(10.0f, p)) * std::trunc(std::floor(std::pow(10.0f, a - p)));
}

void KQEQKernel::GetOverallResponse(DataForUIBase const& data, protected_ptr<float> freqs,
                                    protected_ptr<float> dB, unsigned long count, unsigned long mask) const
{
    if (count == 0)
        return;
    if (!(fMaxFreq > 0))
    {
        std::fill(dB.get(), dB.get() + count, 0.0f);
        return;
    }
    const double rho = kTwoPi / double(fSampleRate);
    const float maxOmega = float(double(fMaxFreq) * rho * kMaxFreqTolerance);

    // Every admitted piece, in section order; pieces above the drawable limit stay unity.
    std::vector<Piece> pieces;
    for (int s = 0; s < kNumSections; ++s)
    {
        if ((mask & (1ul << s)) == 0 || !data.GetEnabled(s))
            continue;
        const int type = data.GetType(s);
        int order = data.GetOrder(s);
        int n = 1;
        if (IsPass(type))
        {
            if (order <= 0)
                continue;
            order = std::min(order, kMaxOrder);
            n = (order + 1) / 2;
        }
        const bool drawable = data.GetFreq(s) <= maxOmega;
        for (int i = 0; i < n; ++i)
        {
            Piece piece;
            const int pieceOrder = (i == n - 1 && order % 2 == 1) ? 1 : 2;
            if (drawable)
                KQEQDefaults::GetTransferFunctionCoeffs(data, s, i, pieceOrder, piece.b0, piece.b1, piece.b2,
                                                        piece.a1, piece.a2);
            pieces.push_back(piece);
        }
    }

    // The products of |B|² and |A|² per point, accumulated in double in piece order; the sine and
    // cosine of a point serve all its pieces.
    for (unsigned long k = 0; k < count; ++k)
    {
        const double w = double(freqs[k]) * rho;
        const double c = std::cos(w);
        const double s = std::sin(w);
        double num = 1.0;
        double den = 1.0;
        for (Piece const& p : pieces)
        {
            // Horner on z = c + j·s: (b2·z + b1)·z + b0.
            double re = p.b2 * c + p.b1;
            double im = p.b2 * s;
            double r = re * c - im * s + p.b0;
            double i = re * s + im * c;
            num *= r * r + i * i;
            re = p.a2 * c + p.a1;
            im = p.a2 * s;
            r = re * c - im * s + 1.0;
            i = re * s + im * c;
            den *= r * r + i * i;
        }
        dB[k] = num == 0.0 ? kSilenceDB : float(10.0 * std::log10(num / den));
    }
}

float KQEQDefaults::LinearGain(float dB)
{
    const float exponent = dB * kDBToLog2Gain;
    return float(std::pow(2.0, double(exponent)));
}

float KQEQDefaults::PeakQ(float width)
{
    const float h = std::pow(2.0f, kWidthOffset - width); // the ratio of the band edges
    float q = (h + 1) / (2 * (h - 1));
    q = std::min(q, kMaxPeakQ);
    return q > kMinPeakQ ? q : kMinPeakQ; // a negative or undefined Q takes the floor too
}

float KQEQDefaults::FoldedGain(float gain)
{
    // A cut deeper than −20 dB is held like a boost above +20 dB: beyond 10 the shape
    // polynomials leave the range they were fitted for and turn the bandwidth negative.
    const float r = gain > kMaxFoldedGain ? kMaxFoldedGain : gain >= 1 ? gain : 1 / gain;
    return std::isnan(r) ? 1.0f : std::min(r, kMaxFoldedGain);
}

double KQEQDefaults::ShapePolynomial(int type, double r)
{
    switch (type)
    {
    case 5:
        return 3.08925034592303 - 0.62008713765889 * r + 0.06790076029862 * r * r -
               0.00272966913573 * r * r * r;
    case 6:
        return 0.94395883259471 + 0.24102762131562 * r;
    case 7:
        return 0.99403502283283;
    default:
        return 0.0531971871909 + 0.09527816404023 * r;
    }
}

float KQEQDefaults::ShelfSlope(float width)
{
    return ((width - 0.01f) * 0.75f / 2.99f) - 0.25f;
}

void KQEQDefaults::GetTransferFunctionCoeffs(KQEQKernel::DataForUIBase const& data, int section, int piece,
                                             int pieceOrder, double& b0, double& b1, double& b2, double& a1,
                                             double& a2)
{
    const int type = data.GetType(section);
    if (IsPass(type))
    {
        DirectForm2TransposeSOS<float> sos;
        EQCalculator<float>::ButterSOS(sos, data.GetFreq(section), type == kTypeLowPass, pieceOrder, piece);
        b0 = sos.b0, b1 = sos.b1, b2 = sos.b2, a1 = sos.a1, a2 = sos.a2;
        return;
    }
    if (type == kTypeLowShelf || type == kTypeHighShelf)
    {
        DirectForm2TransposeSOS<float> sos;
        EQCalculator<float>::SetShelfFilter(sos, data.GetFreq(section), LinearGain(data.GetGain(section)),
                                            ShelfSlope(data.GetWidth(section)), type == kTypeLowShelf,
                                            EQCalculator<float>::EQGainFactor);
        b0 = sos.b0, b1 = sos.b1, b2 = sos.b2, a1 = sos.a1, a2 = sos.a2;
        return;
    }
    const float omega = data.GetFreq(section);
    const float gain = LinearGain(data.GetGain(section));
    const float q = PeakQ(data.GetWidth(section));
    const float r = FoldedGain(gain);
    const float u = float(double(q) * ShapePolynomial(type, double(r)));
    const double v = std::max(0.333 * double(omega) - 0.075, 0.0); // high-frequency correction
    const float bandwidth = std::min(float(double(omega) / (double(u) + v)), kMaxPeakBandwidth);
    PeakCoeffs(omega, gain, bandwidth, b0, b1, b2, a1, a2);
}

void KQEQDefaults::PeakCoeffs(float omega, float gain, float bandwidth, double& b0, double& b1, double& b2,
                              double& a1, double& a2)
{
    AllPassLatticeSOS<float> lattice;
    EQCalculator<float>::SetPeakFilter(lattice, omega, gain, bandwidth,
                                       EQCalculator<float>::MidpointGainFactor);
    const double k1 = lattice.k1, k2 = lattice.k2, c0 = lattice.c0, c1 = lattice.c1;
    b0 = k2 * c1 + c0;
    b1 = k1 * (1 + k2);
    b2 = c1 + c0 * k2;
    a1 = k1 * (1 + k2);
    a2 = k2;
}
