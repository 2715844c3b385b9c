/*
 * Converts filter, compressor and line-input settings in hertz, decibels and milliseconds into
 * fixed-point register words or, for the line-input matrix, plain gains. A band's width becomes a
 * Q, which is corrected for gain, type and frequency before SetParametricRegs writes three words;
 * a shelf adds two words and uses the same three for a companion peak. Nothing is kept between
 * calls: results go into the caller's array, which needs nine words for ComputePassRegs and eight
 * for ComputeCompRegs.
 */
#include "usb/NaprilDSPMaths.h"

#include <algorithm>

#include "usb/NaprilGainLaws.h"

namespace
{
// Frequencies the bands take: 20 Hz to 20 kHz (not a number as 20 Hz).
double ClampBandFrequency(double f)
{
    return !(f > 20.0) ? 20.0 : std::min(f, 20000.0);
}
} // namespace

// Larger widths give a larger Q: width 0.01 gives h = 8 and Q = 9/14 = 0.64, width 2.01 gives h =
// 2 and Q = 1.5. Close to 3.01 the divisor nears zero and the limit of 16 takes over; past it the
// quotient is negative and becomes 0.4.
float octaves2Q(float width)
{
    const float h = std::pow(2.0f, 3.01f - width);
    float q = (h + 1.0f) / ((h - 1.0f) * 2.0f);
    q = !(q < 16.0f) ? 16.0f : q; // also not a number
    return std::max(q, 0.4f);
}

float octaves2overshoot(float width)
{
    return (width - 0.01f) / 2.99f + 0.0f;
}

float FreqGainAndQkToQ(double w, double G, double Qk, int type)
{
    const double hi = std::pow(2.0, kLog2Of20dB);
    const double lo = std::pow(2.0, -kLog2Of20dB);
    const double g = G < lo ? lo : (G <= hi ? G : hi);
    // Cuts are folded onto boosts, so -6 dB and +6 dB get the same Q; r runs from 1 to 10.
    const double r = g >= 1.0 ? g : 1.0 / g;
    double q;
    switch (type)
    {
    case 0:
        q = (((-0.00272966913573 * r + 0.06790076029862) * r - 0.62008713765889) * r + 3.08925034592303) * Qk;
        break;
    case 1:
        q = (0.24102762131562 * r + 0.94395883259471) * Qk;
        break;
    case 2:
        q = 0.99403502283283 * Qk;
        break;
    default:
        q = (0.09527816404023 * r + 0.0531971871909) * Qk;
        break;
    }
    // The frequency term stays zero up to w = 0.075 / 0.333 = 0.225, about 1.7 kHz at 48 kHz
    // sampling, then grows linearly.
    return static_cast<float>(q + std::max(0.0, 0.333 * w - 0.075));
}

// Works in log frequency, so w must be positive. (r - 1) × overshoot must stay below about 4.58 to
// keep q positive, which the caller's log10 needs.
void ApproximatePeakParameters(double w, double G, double overshoot, bool lowShelf, double& peakW,
                               double& peakGain, double& peakQ)
{
    const bool boost = G >= 1.0;
    const double r = boost ? G : 1.0 / G;
    if (lowShelf)
    {
        const double t = std::log(w) + 0.5698637595221749;
        const double e = 0.9934066545352607 * t;
        const double u = t - 0.44196978314925006;
        // A smooth step from 0 to 1 that is 0.5 where u is 0. Its square blends the line e at low
        // frequencies into a constant at high ones; the other branch blends two lines the same
        // way.
        const double s = 0.5 + 0.4240622111790603 * u / (2.0 + 0.8481244223581206 * std::fabs(u));
        peakW = std::exp(e + s * s * (0.44196978314925006 - e));
    }
    else
    {
        const double t = std::log(w) - 0.4276027877517821;
        const double u = t - 0.28577759968336586;
        const double s = 0.5 + 0.6170226616278097 * u / (2.0 + 1.2340453232556194 * std::fabs(u));
        peakW = std::exp(1.0214434079164358 * t * (1.0 - s * s) +
                         s * s * (3.6420760595633124 * t - 0.755046154482889));
    }
    // The peak works against the shelf: with overshoot 1, G = 2 gives a peak gain of 0.782 and G =
    // 0.5 the inverse, 1.279. Overshoot 0 gives gain 1 and Q 0.446.
    const double q = 1.0 - (r - 1.0) * overshoot * 0.21833333333333332;
    peakGain = boost ? q : 1.0 / q;
    peakQ = 0.446 / q;
}

void SetParametricRegsImp(double frequency, double gainDB, double Q, int* out)
{
    out[0] = FloatingToFixed<19, 12, int>(frequency);
    out[1] = FloatingToFixed<5, 26, int>(gainDB);
    out[2] = FloatingToFixed<5, 26, int>(Q);
}

void SetParametricRegs(double frequency, double gainDB, double Q, int* out)
{
    SetParametricRegsImp(frequency, gainDB, Q, out);
}

void ComputeParametricRegsImp(double fs, double frequency, double gainDB, double width, int type, bool enable,
                              int* out)
{
    // A disabled band stays at 0 dB, with its Q computed for unity gain; frequency and Q are still
    // written.
    double gain = 0.0, p = 0.0;
    if (enable)
    {
        if (!(gainDB > -20.0))
        {
            gain = -20.0;
            p = -kLog2Of20dB;
        }
        else if (gainDB >= 20.0)
        {
            gain = 20.0;
            p = kLog2Of20dB;
        }
        else
        {
            gain = gainDB;
            p = gainDB * kDecibelsToLog2;
        }
    }
    const double f = ClampBandFrequency(frequency);
    const double qk = octaves2Q(static_cast<float>(width));
    const double q = FreqGainAndQkToQ(f * Napril::kTwoPi / fs, std::pow(2.0, p), qk, type);
    SetParametricRegs(f, gain, q, out);
}

void ComputeParametricRegs(double fs, double frequency, double gainDB, double width, int type, bool enable,
                           int* out)
{
    ComputeParametricRegsImp(fs, frequency, gainDB, width, type, enable, out);
}

// Writes words 3 and 4 only, leaving 0 to 2 to the parametric band. The 12 dB limit keeps e at
// 3.98 or less, inside the word format's end of 4.
void ComputeShelfRegs(double fs, double frequency, double gainDB, bool enable, bool lowShelf, int* out)
{
    const double f = !(frequency > 20.0) ? 20.0 : std::min(frequency, 20000.0);
    double e = 1.0;
    if (enable)
    {
        const double p =
            gainDB <= -12.0 ? -kLog2Of12dB : (gainDB >= 12.0 ? kLog2Of12dB : gainDB * kDecibelsToLog2);
        e = std::pow(2.0, p);
    }
    double t = std::tan(f * Napril::kTwoPi / fs * 0.5);
    // Only cuts shift the corner. At 12 kHz and 48 kHz sampling t is 1 and the coefficient 0; a
    // low shelf with e = 0.5 uses t = 2 and gets 1/3.
    if (e < 1.0)
        t = lowShelf ? t / e : t * e;
    out[3] = FloatingToFixed<0, 31, int>((t - 1.0) / (1.0 + t));
    out[4] = FloatingToFixed<2, 29, int>(e);
}

void ComputeShelfOrParametricRegs(double fs, double frequency, double gainDB, double width, int type,
                                  bool enable, bool lowShelf, int* out)
{
    // Type 4 is the shelf. For other types the shelf words are set to unity gain, so no earlier
    // shelf stays in effect beside the band.
    if (type != 4)
    {
        ComputeShelfRegs(fs, frequency, gainDB, false, lowShelf, out);
        ComputeParametricRegs(fs, frequency, gainDB, width, type, enable, out);
        return;
    }
    ComputeShelfRegs(fs, frequency, gainDB, enable, lowShelf, out);
    const double overshoot = octaves2overshoot(static_cast<float>(width));
    const double g = std::pow(2.0, gainDB * kDecibelsToLog2);
    double peakW, peakGain, peakQ;
    ApproximatePeakParameters(frequency * Napril::kTwoPi / fs, g, overshoot, lowShelf, peakW, peakGain,
                              peakQ);
    const double peakHz = fs * peakW * Napril::kOneOverTwoPi;
    const double peakDB = enable ? 20.0 * std::log10(peakGain) : 0.0;
    SetParametricRegs(peakHz, peakDB, peakQ, out);
}

// Each section takes three words: coefficient, cosine of the angle, and mode (-1 bypass, 0 first
// order, 1 second order). Sections fill from the front and an odd order ends with a first-order
// one, so order 5 gives modes 1, 1, 0.
void ComputePassRegs(double fs, double frequency, int order, bool enable, int* out)
{
    // Orders above three second-order sections would ask for angles of sections that do not
    // exist; negative orders for none at all.
    const int n = std::clamp(order, 0, kMaxPassOrder);
    const double w = frequency * Napril::kTwoPi / fs;
    const double sigma = w > Napril::kPiOverTwo ? -1.0 : 1.0;
    const double c = std::cos(w), s = std::sin(w);
    const int cosWord = FloatingToFixed<0, 31, int>(c);
    int remaining = n;
    for (int k = 0; k < 3; ++k)
    {
        int* section = out + 3 * k;
        section[1] = cosWord;
        if (remaining == 0)
        {
            section[0] = 0;
            section[2] = -1;
        }
        else if (remaining == 1)
        {
            section[0] = FloatingToFixed<0, 31, int>((c + s - 1.0) / (c - s - 1.0));
            section[2] = enable ? 0 : -1;
            remaining = 0;
        }
        else
        {
            // Butterworth pole angles: order 4 takes m = 3, then 1, for sin(3π/8) and sin(π/8).
            // Sigma flips the coefficient's sign above a quarter of the sampling rate.
            const int m = 2 * (n / 2) - 1 - 2 * k;
            const double r = 2.0 * s * std::sin(m * M_PI / (2.0 * n));
            section[0] = FloatingToFixed<0, 31, int>((2.0 - r) * sigma / (r + 2.0));
            section[2] = enable ? 1 : -1;
            remaining -= 2;
        }
    }
}

void ComputeLineInGains(double leftTrimDB, double rightTrimDB, double width, bool stereo, bool midSide,
                        bool swap, bool invertLeft, bool invertRight, double& g1, double& g2, double& g3,
                        double& g4)
{
    const double gl = std::pow(2.0, leftTrimDB * kDecibelsToLog2);
    const double gr = std::pow(2.0, rightTrimDB * kDecibelsToLog2);
    // Outside stereo, each side has its own trim, and width, midSide and swap are ignored; both
    // stereo layouts use the left trim alone.
    if (!stereo)
    {
        g1 = invertLeft ? -gl : gl;
        g4 = invertRight ? -gr : gr;
        g2 = g3 = 0.0;
        return;
    }
    if (midSide)
    {
        if (!swap)
        {
            g1 = 0.5;
            g2 = 0.5;
            g3 = width / 2.0;
            g4 = -width / 2.0;
        }
        else
        {
            g1 = width / 2.0;
            g2 = -width / 2.0;
            g3 = 0.5;
            g4 = 0.5;
        }
        if (invertLeft)
        {
            g1 = -g1;
            g2 = -g2;
        }
        if (invertRight)
        {
            g3 = -g3;
            g4 = -g4;
        }
        g1 *= gl;
        g2 *= gl;
        g3 *= gl;
        g4 *= gl;
        return;
    }
    double a, b;
    EqualPowerWidth(width, a, b);
    a *= gl;
    b *= gl;
    if (!swap)
    {
        g1 = g4 = a;
        g2 = g3 = b;
    }
    else
    {
        g1 = g4 = b;
        g2 = g3 = a;
    }
    // Inversion pairs g1 with g3 and g2 with g4 here, but g1 with g2 and g3 with g4 in the
    // mid/side branch.
    if (invertLeft)
    {
        g1 = -g1;
        g3 = -g3;
    }
    if (invertRight)
    {
        g2 = -g2;
        g4 = -g4;
    }
}

// The curve has no step only if the edges are threshold ± knee: at the upper one d = 2 and both
// formulas give -knee × slope. With knee 0 the edges coincide and the division is never reached.
float CompressorGain(float x, float threshold, float slope, float knee, float kneeLow, float kneeHigh)
{
    if (x < kneeLow)
        return 0.0f;
    if (x < kneeHigh)
    {
        const float d = (x - kneeLow) / knee;
        return -knee * slope * 0.25f * d * d;
    }
    return (threshold - x) * slope;
}

// Makes up for the reduction a 0 dB input would get: threshold -20, ratio 4 and knee 6 give slope
// 0.75, a gain of -15 dB and so trim + 15.
float Napril::CompressorDecibelMakeupGain(float threshold, float ratio, float trim, float knee)
{
    return trim -
           CompressorGain(0.0f, threshold, (ratio - 1.0f) / ratio, knee, threshold - knee, threshold + knee);
}

int ConvertCompMakeupGain(double dB)
{
    return FloatingToFixed<4, 27, int>(std::pow(2.0, dB * kDecibelsToLog2));
}

void Napril::details::ComputeCompRegs(double fs, double threshold, double knee, double ratio, double trim,
                                      double attackMs, double releaseMs, bool enable, int* out)
{
    out[0] = FloatingToFixed<8, 23, int>(threshold + 44.0);
    out[1] = FloatingToFixed<8, 23, int>(knee);
    out[2] = FloatingToFixed<0, 31, int>(1.0 / ratio - 1.0);
    // Smoothing coefficient for steps at 1/16 of the sampling rate: 10 ms at 48 kHz is 30 steps,
    // giving 1 - exp(-1/30) = 0.033.
    out[3] = FloatingToFixed<0, 31, int>(1.0 - std::exp(-1000.0 / (0.0625 * fs * attackMs)));
    out[4] = FloatingToFixed<0, 31, int>(1.0 - std::exp(-1000.0 / (0.0625 * fs * releaseMs)));
    out[5] = enable ? 0 : 1;
    double first = 0.0, second = 0.0;
    if (enable)
    {
        const float m = CompressorDecibelMakeupGain(static_cast<float>(threshold), static_cast<float>(ratio),
                                                    static_cast<float>(trim), static_cast<float>(knee));
        // A makeup word ends at 16 and 24 dB is 15.85, so the excess goes into a second word: 30
        // dB becomes 24 and 6.
        if (m < 24.0f)
            first = m;
        else
        {
            first = 24.0;
            second = m - 24.0f;
        }
    }
    out[6] = ConvertCompMakeupGain(first);
    out[7] = ConvertCompMakeupGain(second);
}

int Napril::details::RampCoeff(double fs)
{
    return FloatingToFixed<0, 31, int>(1.0 - std::exp(-1.0 / (fs * s_time_const * 0.0625)));
}

void ComputeMonoOrStereoCompRouterRegs(bool stereo, int* out)
{
    out[0] = stereo ? 3 : 1;
    out[1] = stereo ? 4 : 2;
}

// The route numbers differ from those of the global function of the same name, so the two are not
// interchangeable.
void Napril2::ComputeMonoOrStereoCompRouterRegs(bool stereo, int* out)
{
    out[0] = stereo ? 2 : 1;
    out[1] = stereo ? 2 : 3;
}
