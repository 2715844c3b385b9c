#pragma once
// Where the effects console's strips place their parts (strip coordinates, pixels) and the
// preference keys of the rows. Shared by the channel strips, the mix strips and the rows.
#include "UI/UITypes.h"

namespace FX
{
constexpr Zorbine::Size kStripSize{82, 348};
constexpr Zorbine::Size kStripFullWindowSize{82, 64};
constexpr float kStripPitch = 82;
constexpr float kRowHeight = 363;
constexpr Zorbine::Point kRowScrollBarOffset{0, 349};
constexpr unsigned long kMaxStripColumns = 32;

constexpr Zorbine::Point kChannelNameOffset{2, 2};
constexpr Zorbine::Point kFocusGrabbyOffset{0, 20};
constexpr Zorbine::Point kEQEnableButtonOffset{0, 253};
constexpr Zorbine::Point kMixWidgetOffset{0, 41};
constexpr Zorbine::Point kFaderBodyOffset{0, 98};
constexpr Zorbine::Point kLevelMeterOffset{65, 113};
// The well picture drawn in full-window mode by the output strip: its top 18 pixels.
constexpr Zorbine::Rect kFullWindowWellClip{0, 0, 82, 18};
// A control that does not apply at the moment.
constexpr float kDimmedAlpha = 0.6f;
} // namespace FX

constexpr char const* kPrefConsoleWindowFirstInput = "ConsoleWindowFirstInput";
constexpr char const* kPrefConsoleWindowFirstOutput = "ConsoleWindowFirstOutput";
