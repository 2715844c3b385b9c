#pragma once
// The constants every EQ view shares: the EQ maths' angles and level ratios, and the band and
// response-line colours. Each including source has its own copy.
#include "UI/UITypes.h"

#include "dsp/EQMathConstants.h"

// The summed curve while the EQ is on, and while it is off.
constexpr Zorbine::RGBAColor kResponseLineColor{1, 1, 1, 1};
constexpr Zorbine::RGBAColor kBypassedResponseLineColor{0.5f, 0.5f, 0.5f, 1};
constexpr Zorbine::RGBAColor kFFTColor{1, 1, 1, 1};
constexpr Zorbine::RGBAColor kTransparent{0, 0, 0, 0};

// Per EQ section (0 HPF, 1 LF, 2 LMF, 3 MF, 4 HMF, 5 HF, 6 LPF): the translucent fill of a band's
// curve, and the opaque band colour of handles and bars. The two tables differ in more than alpha
// for LMF (0, 0.1, 1 against 0.1, 0.2, 1) and HMF (0.95, 1, 0 against 1, 1, 0).
constexpr Zorbine::RGBAColor kSectionColor[7] = {
    {0.8f, 0.8f, 0.8f, 0.4f}, {1, 0.6f, 0, 0.6f}, {0, 0.1f, 1, 0.55f},      {0.8f, 0, 0, 0.6f},
    {0.95f, 1, 0, 0.6f},      {0.4f, 1, 0, 0.6f}, {0.8f, 0.8f, 0.8f, 0.4f},
};
constexpr Zorbine::RGBAColor kSectionColorSolid[7] = {
    {0.8f, 0.8f, 0.8f, 1}, {1, 0.6f, 0, 1}, {0.1f, 0.2f, 1, 1},    {0.8f, 0, 0, 1},
    {1, 1, 0, 1},          {0.4f, 1, 0, 1}, {0.8f, 0.8f, 0.8f, 1},
};
