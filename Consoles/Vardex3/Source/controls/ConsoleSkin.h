#pragma once
// The console skin: the named pictures every view draws from, the shared palette and the layout
// constants that several views and windows share. The pictures belong to the framework's image
// cache for the life of the process; views keep plain pointers to them and never free them.
#include "controls/AnalysisPalette.h"

#include "UI/PngImage.h"
#include "UI/UITypes.h"

#include <cstdint>

enum ConsolePngImageID : uint32_t
{
    kBackgroundChannel = 0,
    kBackgroundChannelNoPre,
    kBackgroundChannelPadRL,
    kBackgroundChanPad48V,
    kBackgroundDynamics,
    kBackgroundEQ,
    kBackgroundEQBand,
    kBackgroundEQSmallUI,
    kBackgroundEQTile,
    kBackgroundLeft,
    kBackgroundLeftLegacy,
    kBackgroundMeter,
    kBackgroundReverb,
    kBackgroundRight,
    kBackgroundRightGL,
    kBackgroundRightBlank,
    kBackgroundRightLegacy,
    kBackgroundRightNoTB,
    kBackgroundRightPCI,
    kBackgroundScope,
    kBackgroundTexture,
    kBackgroundTile,
    kBackgroundTileLegacy,
    kBlueCheckBox,
    kBlueLight,
    kChannelGlare,
    kChannelNameDoubleGlare,
    kChannelNameDoubleWell,
    kChannelNameGlare,
    kChannelNameWell,
    kChannelNameWideGlare,
    kChannelNameWideWell,
    kChannelStripMixLegacy,
    kChannelStripMMLegacy,
    kChannelStripMMPCI,
    kChannelTabs,
    kCircleCheckBox,
    kColorButtons,
    kDSPWell,
    kDSPWellGlare,
    kDynamicsDisplay,
    kDynamicsEnable,
    kDynamicsLevel,
    kDynamicsSmallDisplay,
    kDynamicsSmallLevel,
    kEffectsTabs,
    kEQBandButtons,
    kEQEnableLeft,
    kEQEnableRight,
    kEQModeButton,
    kEQScaleButtons,
    kEQTypeButtons,
    kFaderBody,
    kFaderBodyPlus,
    kFaderCap,
    kFaderGlare,
    kFullWindowBevel,
    kGrill,
    kGrowBox,
    kHalfButtons,
    kKnobGlare,
    kKnobLargeStringGlare,
    kKnobLit,
    kKnobLitBalance,
    kKnobRotation,
    kKnobWell,
    kKnobWellDouble,
    kKnobWellDoubleGlare,
    kKnobWithLargeString,
    kKnobWithStringWell,
    kLCDBackgroundLegacy,
    kLCDGlare,
    kLCDGlareLegacy,
    kLevel,
    kLevelerLevel,
    kLinkButton,
    kMenuLong,
    kMenuShort,
    kMenuTriangle,
    kMenuTriangleUp,
    kMenuTriangleWhite,
    kMeterBig,
    kMeterBus,
    kMeterGlare,
    kMeterSmall,
    kMeterTicks,
    kOrvoStrip,
    kKQEQTargets,
    kKQEQTargetsBold,
    kOutputLevel,
    kOutputLevelStereo,
    kPanWell,
    kPauseButton,
    kPhaseFourState,
    kPopupButtons,
    kPopupCommError,
    kPopupCreateNew,
    kPopupDelete,
    kImageNotUsed98,
    kPopupSaveHWPreset,
    kPopupSaveHWSinglePreset,
    kPopupSaveTo,
    kPrePostButton,
    kRadioDot,
    kReverbGradients,
    kScrollBarLeft,
    kScrollBarTile,
    kScrollButtons,
    kScrollThumb,
    kSmallKnobBlack,
    kSmallKnobBlue,
    kSmallKnobGreen,
    kSmallKnobGrey,
    kSmallKnobOrange,
    kSmallKnobRed,
    kSmallKnobWhite,
    kSmallKnobYellow,
    kSoloLight,
    kSoloLightLegacy,
    kSoloWell,
    kTalkbackButton,
    kTBBackgroundCondensed,
    kTBButton,
    kTBCheckBox,
    kTBListBox,
    kTBScrollThumb,
    kTBWindow,
    kTextButtons,
    kTriggerIndicator,
    kTrimClipIndicator,
    kTunerGlare,
    kTunerOrvoLogo,
    kTunerNotes,
    kTunerOctaves,
    kTunerRefPitchMeter,
    kTunerSharpFlat,
    kNumConsolePngImages
};
static_assert(kImageNotUsed98 == 98 && kTunerSharpFlat == 135 && kNumConsolePngImages == 136);

// The resource name of a picture (without its extension), one constant string per value: the image
// cache is keyed by the pointer, so the same pointer comes back for the same value every time.
// Value 98 names no picture of any view; it gets a placeholder name of its own so that a lookup
// never fails. Values outside the enumeration give that placeholder too.
char const* GetImageName(ConsolePngImageID id);

// The cached picture of a value (loaded on first use, never freed); throws as GetPngImage does
// when the resource is missing.
Zorbine::PngImage* GetSkinImage(ConsolePngImageID id);

// ---- Palette
constexpr Zorbine::RGBAColor kRGBABlack70{0, 0, 0, 0.7f};
constexpr Zorbine::RGBAColor kRGBABlueText{0.54f, 0.86f, 0.96f, 1};
constexpr Zorbine::RGBAColor kRGBABlueMeterText{0, 0.8f, 1, 1};
constexpr Zorbine::RGBAColor kRGBARedText{1, 0.42f, 0.42f, 1};
constexpr Zorbine::RGBAColor kRGBAWhite{1, 1, 1, 1};
constexpr Zorbine::RGBAColor kRGBABlack{0, 0, 0, 1};
constexpr Zorbine::RGBAColor kRGBABlue{0, 0, 1, 1};
constexpr Zorbine::RGBAColor kRGBAGrayTickColor{1, 1, 1, 0.2f};
constexpr Zorbine::RGBAColor kRGBADarkTickColor{0.3f, 0.3f, 0.3f, 0.45f};
constexpr Zorbine::RGBAColor kRGBATransparent{0, 0, 0, 0};
constexpr Zorbine::RGBAColor kRGBADynamicsBG{0, 0.48f, 0.63f, 1};
constexpr Zorbine::RGBAColor kThreshCPOrange{1, 0.66f, 0, 1};
constexpr Zorbine::RGBAColor kRGBAPopupTitle{1, 1, 1, 0.85f};
constexpr Zorbine::RGBAColor kRGBARightBGColor{0.85f, 0.85f, 0.85f, 1};
constexpr Zorbine::RGBAColor kRGBAGroupOutline{0.55f, 0.545f, 0.545f, 1};
constexpr Zorbine::RGBAColor kRGBADSPWell{15.0f / 255, 20.0f / 255, 75.0f / 255, 1};

// ---- The effects console window
namespace FX
{
using Zorbine::Point;
using Zorbine::Rect;
using Zorbine::Size;
constexpr Point kLCDOffset{29, 20};
constexpr Size kLCDSize{232, 83};
constexpr Point kLCDGlareOverlayOffset{21, 10};
constexpr Point kLCDGlareDSPDimmerOffset{8, 10};
constexpr Point kDSPMonitorOffset{17, 44};
constexpr Point kSoloLightOffset{175, 44};
constexpr Point kChannelTabsOffset{17, 76};
constexpr Rect kChannelTabsRect{17, 76, 234, 23};
constexpr Rect kInputTab{17, 76, 77, 23};
constexpr Rect kMixTab{95, 76, 77, 23};
constexpr Rect kOutputTab{173, 76, 78, 23};
constexpr Rect kInputTabString{18, 80, 73, 14};
constexpr Rect kMixTabString{98, 80, 71, 14};
constexpr Rect kOutputTabString{177, 80, 71, 14};
constexpr Point kMixMenuTriangleOffset{155, 77};
constexpr Point kFirstChannelOffset{24, 107};
constexpr Point kEffectsTabsOffset{15, 119};
constexpr Rect kEffectsTabsRect{15, 119, 252, 17};
constexpr Rect kChannelTab{15, 119, 57, 17};
constexpr Rect kEQTab{73, 119, 34, 17};
constexpr Rect kDynamicsTab{108, 119, 58, 17};
constexpr Rect kMeterTab{167, 119, 48, 17};
constexpr Rect kReverbTab{216, 119, 51, 17};
constexpr Rect kChannelTabString{18, 123, 51, 8};
constexpr Rect kEQTabString{77, 123, 27, 8};
constexpr Rect kDynamicsTabString{113, 123, 51, 8};
constexpr Rect kMeterTabString{171, 123, 41, 8};
constexpr Rect kReverbTabString{220, 123, 44, 8};
constexpr Point kRightPageOffset{16, 136};
constexpr Size kRightPageSize{257, 342};
constexpr Point kBackgroundEQOffsetInputs{20, 259};
constexpr Point kBackgroundEQOffsetOutputs{20, 148};
constexpr Point kEQBandButtonsInputsOffset{0, 259};
constexpr Point kEQBandButtonsOutputsOffset{0, 148};
constexpr Point kEQEnableButtonFullWindowOffset{0, 42};
constexpr Point kTalkbackUIOffset{288, 7};
constexpr Point kTalkbackUIOffsetSorvik{285, 7};
constexpr Point kOutputLevelMeterOffset{297, 297};
constexpr Rect kOutputLevelMeterStringOffset{297, 469, 47, 9};
constexpr Size kScopeWindowMinSize{500, 400};
constexpr Size kScopeWindowDefaultSize{800, 400};
constexpr uint32_t kRadio2EQBand[6] = {1, 5, 2, 3, 4, 0};
} // namespace FX

// ---- The classic console window
namespace DSP
{
using Zorbine::Point;
using Zorbine::Rect;
using Zorbine::Size;
constexpr unsigned long kMinWidthPx = 360;
constexpr unsigned long kNonChannelsConsoleWidth = 278;
constexpr Point kInputsOffset{11, 1};
constexpr Size kInputSize{82, 128};
constexpr Point kScrollBarOffset{0, 129};
constexpr Point kMixMasterOffset{0, 151};
constexpr Size kMixUILegacySize{82, 307};
constexpr Point kLCDLegacyOffset{11, 33};
constexpr Size kLCDLegacySize{243, 112};
constexpr Point kLCDLegacyPCIOffset{11, 9};
constexpr Size kLCDLegacyPCISize{243, 136};
constexpr Point kDSPMonitorOffset{132, 172};
constexpr Size kDSPMonitorSize{65, 7};
constexpr Point kSoloLightOffset{195, 157};
constexpr Point kTalkbackSectionOffset{104, 199};
constexpr Rect kMixSelectOutlineRect{104, 333, 146, 35};
constexpr Point kMixNameOffset{139, 342};
constexpr Point kMixSelectMenu{219, 341};
constexpr Rect kTextMixRect{108, 346, 30, 9};
constexpr Point kScopeSelectOffset{104, 372};
} // namespace DSP

// ---- Mix strips (both consoles), relative to the strip
constexpr Zorbine::Point kPannerOffset{0, 0};
constexpr Zorbine::Point kFaderOffset{38, 65};
constexpr Zorbine::Point kFaderReadoutOffset{32, 284};
constexpr Zorbine::Point kSoloButtonOffset{1, 149};
constexpr Zorbine::Point kMuteButtonOffset{1, 176};
constexpr Zorbine::Rect kSoloStringRect{3, 167, 21, 8};
constexpr Zorbine::Rect kMuteStringRect{3, 194, 21, 8};

constexpr Zorbine::Size kGrowBoxSize{15, 15};
