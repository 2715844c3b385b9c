// The colours of the analysis windows that the console's skin palette shares: one definition, so
// that a source may use both the skin and the analysis headers.
#pragma once

#include "UI/UITypes.h"

inline constexpr Zorbine::RGBAColor kNumericFieldGlare{1, 1, 1, 0.11f};
inline constexpr Zorbine::RGBAColor kNumericFieldOutline{1, 1, 1, 0.5f};
inline constexpr Zorbine::RGBAColor kScopeLevelMeterBG{0.1f, 0.1f, 0.1f, 1};
inline constexpr Zorbine::RGBAColor kScopeTraceGreen{0.4f, 1, 0, 1};
inline constexpr Zorbine::RGBAColor kScopeTraceRed{1, 0.1f, 0.1f, 1};
inline constexpr Zorbine::RGBAColor kBlueMeasureTool{96.0f / 255, 132.0f / 255, 221.0f / 255, 1};
inline constexpr Zorbine::RGBAColor kDarkBlueText{26.0f / 255, 60.0f / 255, 134.0f / 255, 1};
inline constexpr Zorbine::RGBAColor kFlyingReadoutBG{0, 0, 0, 0.5f};
