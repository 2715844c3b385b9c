// Constants shared by the analysis windows: their colours, the oscilloscope's sample-window sizes,
// the floor of the squared FFT magnitudes and the pause button's size.
#pragma once

#include "controls/AnalysisPalette.h"

#include "UI/UITypes.h"

#include <cstdint>

// Samples an oscilloscope window may show before and after its trigger point, and the longest
// window a view can ask for (both plus the trigger sample).
inline constexpr uint32_t kScopeNumSamplesPast = 44100;
inline constexpr uint32_t kScopeNumSamplesFuture = 44100;
inline constexpr uint32_t kScopeTotalNumSamples = kScopeNumSamplesPast + kScopeNumSamplesFuture + 1;

// The smallest normal single-precision value (2^-126): the empty value of the peak-hold power.
inline constexpr float kMinFFTMagSquared = 1.17549435082228750797e-38f;

inline constexpr Zorbine::Size kPauseButtonSize = {10.0f, 10.0f};
