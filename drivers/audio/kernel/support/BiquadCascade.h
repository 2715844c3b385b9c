// A cascade of up to four second-order IIR sections in fixed point: coefficients in Q30, inputs
// and outputs 32-bit, the delayed values of each section 64-bit scaled by 2^24. Every section has
// the transfer function (1 + c2 z^-1 + z^-2) / (1 + c1 z^-1 + c0 z^-2); the cascade's input is
// scaled by a Q30 gain first. Used as loop filters by the engine slaving and the time-code reader.
#pragma once

#include "libkern/OSTypes.h"

struct BiquadCoefficients
{
    SInt32 c0; // feedback of the value two steps back
    SInt32 c1; // feedback of the value one step back
    SInt32 c2; // feed-forward of the value one step back
};

constexpr int kBiquadMaxSections = 4;

struct BiquadCascadeState
{
    SInt64 w[kBiquadMaxSections][2] = {}; // per section: value two steps back, one step back
};

class BiquadCascade
{
public:
    BiquadCascade(int sections, const BiquadCoefficients* coefficients, unsigned gain);

    // One step: returns the output, saturated to 32 bits.
    int Apply(int input);
    void Reset();
    void GetState(BiquadCascadeState& state) const { state = fState; }
    void SetState(const BiquadCascadeState& state) { fState = state; }

    // v x c / 2^30 for a Q30 coefficient, formed from the two halves of v so that nothing
    // overflows for any 64-bit v.
    static SInt64 MulQ30(SInt64 v, SInt32 c);

private:
    int fSections;
    const BiquadCoefficients* fCoefficients;
    SInt32 fGain;
    BiquadCascadeState fState;
};
