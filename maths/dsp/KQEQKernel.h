#pragma once
// The EQ response maths for display: the magnitude response in dB of a seven-band channel EQ,
// band by band or summed, evaluated at a list of frequencies from the band parameters that a
// DataForUIBase gives. The kernel does no audio processing; no filter object outlives one
// coefficient computation. KQEQDefaults' coefficients are also what the simulated interfaces'
// mixers filter their samples with, so the console draws the curve the signal takes.
//
// Section types (GetType): 1 low shelf, 2 high shelf, 3 low-pass, 4 high-pass, 5 to 8 the four
// peak shapes; any other type is a peak of shape 8. Frequencies at the data interface are in
// radians per sample, gains in dB; a width of 0.01 to 3.00 puts a peak's band edges 3.01 − width
// octaves apart; an order counts poles and matters only for high- and low-pass sections.
#include "dsp/EqualityComparable.h"

#include "dsp/EQMathConstants.h"

#include <cstddef>

// A float array handed in by the caller (a graph data set's X or Y); the wrapper only marks it as
// the caller's.
template <class T> class protected_ptr
{
public:
    explicit protected_ptr(T* p) : fP(p) {}
    T& operator[](std::size_t i) const { return fP[i]; }
    T* get() const { return fP; }

private:
    T* fP;
};

class KQEQKernel
{
public:
    // The band parameters of one EQ.
    class DataForUIBase : public EqualityComparable<DataForUIBase>
    {
    public:
        virtual int GetNumSections() const = 0;
        virtual float GetFreq(int section) const = 0; // radians per sample
        virtual float GetGain(int section) const = 0; // dB
        virtual float GetWidth(int section) const = 0;
        virtual int GetOrder(int section) const = 0;
        virtual int GetType(int section) const = 0;
        virtual bool GetEnabled(int section) const = 0;

        // Equal when both describe the same EQ: the same number of sections and, section by
        // section, the same answers to every getter.
        friend bool operator==(DataForUIBase const& a, DataForUIBase const& b);

    protected:
        DataForUIBase() = default;
        ~DataForUIBase() = default;
    };

    static constexpr double kTimeConstant = -41.44653167389282; // 2·ln(10⁻⁹)
    static constexpr int kNumSections = 7;
    static constexpr int kMaxOrder = 6;
    // A response with a numerator of exactly 0.
    static constexpr float kSilenceDB = -144.0f;
    // The drawable limit is widened by this factor so that a band at the limit itself is drawn.
    static constexpr double kMaxFreqTolerance = 1.0000100135803223;

    // The second argument is not used (callers pass 0). A kernel keeps its rate for life.
    KQEQKernel(float sampleRate, long unused);
    virtual ~KQEQKernel() = default;

    // The highest drawable frequency (Hz): one significant digit of fs/2 − 20 Hz, cut down
    // (44100 and 48000 Hz give 20000, 192000 gives 90000). A rate of 40 Hz or less, or one that is
    // not a finite number, gives 0: nothing is drawable.
    static float ComputeMaxFreq(float sampleRate);

    // Writes count dB values of the response of the sections in `mask` (bit s admits section s,
    // bits above 6 are ignored) that the data report enabled, at the frequencies (Hz) given.
    // Sections above the drawable limit add nothing; with no drawable range every point is 0 dB.
    void GetOverallResponse(DataForUIBase const& data, protected_ptr<float> freqs, protected_ptr<float> dB,
                            unsigned long count, unsigned long mask) const;

    float GetSampleRate() const { return fSampleRate; }
    float GetMaxFreq() const { return fMaxFreq; }
    float GetMaxOmega() const { return fMaxOmega; }

private:
    float fSampleRate;
    float fMaxFreq;
    float fOneOverFs;
    float fTwoPiOverFs;
    float fMaxOmega;
};

class KQEQDefaults
{
public:
    static constexpr float kDefaultOvershootInOctaves = 1.0066667f;
    // 2^(dB × this) = 10^(dB/20).
    static constexpr float kDBToLog2Gain = 0.1660964f;
    // A peak's band edges lie kWidthOffset − width octaves apart.
    static constexpr float kWidthOffset = 3.01f;
    static constexpr float kMaxPeakQ = 16.0f;
    static constexpr float kMinPeakQ = 0.4f;
    static constexpr float kMaxPeakBandwidth = 3.1101768f; // 0.99π
    // The folded peak gain is held to this on both sides.
    static constexpr float kMaxFoldedGain = 10.0f;

    // The coefficients of piece `piece` (of own order `pieceOrder`, 1 or 2) of a section:
    // H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (1 + a1·z⁻¹ + a2·z⁻²).
    static void GetTransferFunctionCoeffs(KQEQKernel::DataForUIBase const& data, int section, int piece,
                                          int pieceOrder, double& b0, double& b1, double& b2, double& a1,
                                          double& a2);

    // A peak section from its centre (radians per sample), linear gain and bandwidth (radians):
    // the last step of a peak band's design, also taken by the simulated DSPs that are sent a
    // band's centre, gain and Q rather than its width and shape.
    static void PeakCoeffs(float omega, float gain, float bandwidth, double& b0, double& b1, double& b2,
                           double& a1, double& a2);

    // The steps of the peak design, exposed for their tables.
    static float LinearGain(float dB);
    static float PeakQ(float width);
    static float FoldedGain(float gain);
    static double ShapePolynomial(int type, double r);
    static float ShelfSlope(float width);
};
