// The skin: picture names in order against the golden list, the pictures the build drew with the
// cell grids the views cut them by, the palette and the shared layout constants.
#include "ControlsTestKit.h"

#include "controls/KnobGeometry.h"

#include <fstream>

using namespace ControlsTest;
using ZPoint = Zorbine::Point;
using ZRect = Zorbine::Rect;
using Zorbine::RGBAColor;
using ZSize = Zorbine::Size;

namespace
{

std::vector<std::string> GoldenNames()
{
    std::ifstream in(CONTROLS_TEST_DIR "/skin-names.golden");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    return names;
}

class Skin : public ControlsFixture
{
};

TEST_F(Skin, NamesInOrderOneConstantPointerEachAndAHarmlessNinetyEight)
{
    const std::vector<std::string> golden = GoldenNames();
    ASSERT_EQ(golden.size(), 136u);
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
    {
        SCOPED_TRACE("picture " + std::to_string(i));
        auto id = static_cast<ConsolePngImageID>(i);
        char const* name = GetImageName(id);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name, GetImageName(id)) << "the image cache is keyed by the pointer";
        if (i == 98)
        {
            EXPECT_EQ(golden[i], "(not used)");
            for (auto const& other : golden)
                EXPECT_NE(other, name) << "98 must not load another view's picture";
            continue;
        }
        EXPECT_EQ(golden[i], name);
    }
    EXPECT_STREQ(GetImageName(kBackgroundChannel), "BackgroundChannel");
    EXPECT_STREQ(GetImageName(kTunerSharpFlat), "TunerSharpFlat");
    // Outside the enumeration: the harmless placeholder, never an out-of-bounds read.
    EXPECT_EQ(GetImageName(static_cast<ConsolePngImageID>(136)), GetImageName(kImageNotUsed98));
    EXPECT_EQ(GetImageName(static_cast<ConsolePngImageID>(0xFFFFFFFFu)), GetImageName(kImageNotUsed98));
}

TEST_F(Skin, EveryPictureLoadsOnceWithTheCellGridItsViewsUse)
{
    for (unsigned i = 0; i < kNumConsolePngImages; ++i)
    {
        SCOPED_TRACE(GetImageName(static_cast<ConsolePngImageID>(i)));
        Zorbine::PngImage* first = nullptr;
        ASSERT_NO_THROW(first = GetSkinImage(static_cast<ConsolePngImageID>(i)));
        EXPECT_EQ(first, GetSkinImage(static_cast<ConsolePngImageID>(i))) << "cached, not loaded again";
    }
    struct Case
    {
        ConsolePngImageID id;
        float width, height; // exact
    };
    Case const cases[] = {
        {.id = kScrollButtons, .width = 21 + 16, .height = 3 * 14},
        {.id = kFaderCap, .width = 2 * 22, .height = 47},
        {.id = kKnobRotation, .width = 8 * 26, .height = 8 * 26},
        {.id = kKnobLitBalance, .width = 2 * 36, .height = 36},
        {.id = kSoloLightLegacy, .width = 2 * 63, .height = 37},
        {.id = kScrollThumb, .width = 34, .height = 14},
        {.id = kTBScrollThumb, .width = 14, .height = 33},
        {.id = kChannelGlare, .width = 74, .height = 35},
        {.id = kLCDGlare, .width = 250, .height = 97},
        {.id = kMeterGlare, .width = 239, .height = 53},
        {.id = kSoloWell, .width = 50, .height = 20},
        {.id = kSmallKnobYellow, .width = 8 * 31, .height = 8 * 31},
        // The sprite buttons: every cell their placements show lies inside the picture (a cell
        // beyond its edge drew a sliver or nothing).
        {.id = kEQEnableLeft, .width = 6 * 22, .height = 21},
        {.id = kEQEnableRight, .width = 6 * 22, .height = 21},
        {.id = kDynamicsEnable, .width = 112 + 22, .height = 19},
        {.id = kTalkbackButton, .width = 6 * 37, .height = 37},
        {.id = kLinkButton, .width = 6 * 37, .height = 24},
        {.id = kEQScaleButtons, .width = 6 * 10, .height = 2 * 10},
        {.id = kEQTypeButtons, .width = 66 + 22, .height = 168 + 14},
        {.id = kPrePostButton, .width = 40, .height = 2 * 22},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(GetImageName(c.id));
        Zorbine::PngImage* image = GetSkinImage(c.id);
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), c.height);
    }
    Zorbine::PngImage* lit = GetSkinImage(kKnobLit);
    EXPECT_EQ(lit->GetHeight(), 36);
    EXPECT_EQ(int(lit->GetWidth()) % 36, 0) << "one 36 x 36 cell per ring colour";
}

TEST_F(Skin, KnobFramesSitEightToARow)
{
    struct Case
    {
        float position;
        uint32_t frame;
        ZPoint shift;
    };
    Case const cases[] = {
        {.position = 0, .frame = 4, .shift = {-104, 0}},
        {.position = 0.5f, .frame = 32, .shift = {0, -104}},
        {.position = 1, .frame = 60, .shift = {-104, -182}},
        {.position = -1, .frame = 0, .shift = {0, 0}},       // floored at frame 0
        {.position = 3, .frame = 60, .shift = {-104, -182}}, // never past the last frame
        {.position = std::nanf(""), .frame = 0, .shift = {0, 0}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE("position " + Num(c.position));
        KnobFrame f = KnobFrameFor(c.position, 26);
        EXPECT_EQ(f.n, c.frame);
        EXPECT_EQ(f.shift, c.shift);
    }
    EXPECT_EQ(KnobFrameNumber(0, 26).shift, (ZPoint{0, 0}));
}

TEST_F(Skin, Palette)
{
    struct Case
    {
        char const* name;
        RGBAColor actual, expected;
    };
    Case const cases[] = {
        {"kRGBABlack70", kRGBABlack70, {0, 0, 0, 0.7f}},
        {"kRGBABlueText", kRGBABlueText, {0.54f, 0.86f, 0.96f, 1}},
        {"kRGBABlueMeterText", kRGBABlueMeterText, {0, 0.8f, 1, 1}},
        {"kRGBARedText", kRGBARedText, {1, 0.42f, 0.42f, 1}},
        {"kRGBAWhite", kRGBAWhite, {1, 1, 1, 1}},
        {"kRGBABlack", kRGBABlack, {0, 0, 0, 1}},
        {"kRGBABlue", kRGBABlue, {0, 0, 1, 1}},
        {"kRGBAGrayTickColor", kRGBAGrayTickColor, {1, 1, 1, 0.2f}},
        {"kRGBADarkTickColor", kRGBADarkTickColor, {0.3f, 0.3f, 0.3f, 0.45f}},
        {"kRGBATransparent", kRGBATransparent, {0, 0, 0, 0}},
        {"kRGBADynamicsBG", kRGBADynamicsBG, {0, 0.48f, 0.63f, 1}},
        {"kThreshCPOrange", kThreshCPOrange, {1, 0.66f, 0, 1}},
        {"kRGBAPopupTitle", kRGBAPopupTitle, {1, 1, 1, 0.85f}},
        {"kRGBARightBGColor", kRGBARightBGColor, {0.85f, 0.85f, 0.85f, 1}},
        {"kRGBAGroupOutline", kRGBAGroupOutline, {0.55f, 0.545f, 0.545f, 1}},
        {"kRGBADSPWell", kRGBADSPWell, {15 / 255.0f, 20 / 255.0f, 75 / 255.0f, 1}},
        {"kFlyingReadoutBG", kFlyingReadoutBG, {0, 0, 0, 0.5f}},
        {"kDarkBlueText", kDarkBlueText, {26 / 255.0f, 60 / 255.0f, 134 / 255.0f, 1}},
        {"kBlueMeasureTool", kBlueMeasureTool, {96 / 255.0f, 132 / 255.0f, 221 / 255.0f, 1}},
        {"kScopeTraceRed", kScopeTraceRed, {1, 0.1f, 0.1f, 1}},
        {"kScopeTraceGreen", kScopeTraceGreen, {0.4f, 1, 0, 1}},
        {"kScopeLevelMeterBG", kScopeLevelMeterBG, {0.1f, 0.1f, 0.1f, 1}},
        {"kNumericFieldOutline", kNumericFieldOutline, {1, 1, 1, 0.5f}},
        {"kNumericFieldGlare", kNumericFieldGlare, {1, 1, 1, 0.11f}},
    };
    EXPECT_EQ(std::size(cases), 24u);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

ZRect Join(ZPoint p, ZSize s)
{
    return ZRect{p.x, p.y, s.width, s.height};
}

TEST_F(Skin, LayoutConstants)
{
    struct Case
    {
        char const* name;
        ZRect actual, expected;
    };
    Case const cases[] = {
        {"FX::kLCD", Join(FX::kLCDOffset, FX::kLCDSize), {29, 20, 232, 83}},
        {"FX::kLCDGlareOverlayOffset", Join(FX::kLCDGlareOverlayOffset, {}), {21, 10, 0, 0}},
        {"FX::kLCDGlareDSPDimmerOffset", Join(FX::kLCDGlareDSPDimmerOffset, {}), {8, 10, 0, 0}},
        {"FX::kDSPMonitorOffset", Join(FX::kDSPMonitorOffset, {}), {17, 44, 0, 0}},
        {"FX::kSoloLightOffset", Join(FX::kSoloLightOffset, {}), {175, 44, 0, 0}},
        {"FX::kChannelTabsRect", FX::kChannelTabsRect, Join(FX::kChannelTabsOffset, {234, 23})},
        {"FX::kChannelTabsRect value", FX::kChannelTabsRect, {17, 76, 234, 23}},
        {"FX::kInputTab", FX::kInputTab, {17, 76, 77, 23}},
        {"FX::kMixTab", FX::kMixTab, {95, 76, 77, 23}},
        {"FX::kOutputTab", FX::kOutputTab, {173, 76, 78, 23}},
        {"FX::kInputTabString", FX::kInputTabString, {18, 80, 73, 14}},
        {"FX::kMixTabString", FX::kMixTabString, {98, 80, 71, 14}},
        {"FX::kOutputTabString", FX::kOutputTabString, {177, 80, 71, 14}},
        {"FX::kMixMenuTriangleOffset", Join(FX::kMixMenuTriangleOffset, {}), {155, 77, 0, 0}},
        {"FX::kFirstChannelOffset", Join(FX::kFirstChannelOffset, {}), {24, 107, 0, 0}},
        {"FX::kEffectsTabsRect", FX::kEffectsTabsRect, Join(FX::kEffectsTabsOffset, {252, 17})},
        {"FX::kEffectsTabsRect value", FX::kEffectsTabsRect, {15, 119, 252, 17}},
        {"FX::kChannelTab", FX::kChannelTab, {15, 119, 57, 17}},
        {"FX::kEQTab", FX::kEQTab, {73, 119, 34, 17}},
        {"FX::kDynamicsTab", FX::kDynamicsTab, {108, 119, 58, 17}},
        {"FX::kMeterTab", FX::kMeterTab, {167, 119, 48, 17}},
        {"FX::kReverbTab", FX::kReverbTab, {216, 119, 51, 17}},
        {"FX::kChannelTabString", FX::kChannelTabString, {18, 123, 51, 8}},
        {"FX::kEQTabString", FX::kEQTabString, {77, 123, 27, 8}},
        {"FX::kDynamicsTabString", FX::kDynamicsTabString, {113, 123, 51, 8}},
        {"FX::kMeterTabString", FX::kMeterTabString, {171, 123, 41, 8}},
        {"FX::kReverbTabString", FX::kReverbTabString, {220, 123, 44, 8}},
        {"FX::kRightPage", Join(FX::kRightPageOffset, FX::kRightPageSize), {16, 136, 257, 342}},
        {"FX::kBackgroundEQOffsetInputs", Join(FX::kBackgroundEQOffsetInputs, {}), {20, 259, 0, 0}},
        {"FX::kBackgroundEQOffsetOutputs", Join(FX::kBackgroundEQOffsetOutputs, {}), {20, 148, 0, 0}},
        {"FX::kEQBandButtonsInputsOffset", Join(FX::kEQBandButtonsInputsOffset, {}), {0, 259, 0, 0}},
        {"FX::kEQBandButtonsOutputsOffset", Join(FX::kEQBandButtonsOutputsOffset, {}), {0, 148, 0, 0}},
        {"FX::kEQEnableButtonFullWindowOffset", Join(FX::kEQEnableButtonFullWindowOffset, {}), {0, 42, 0, 0}},
        {"FX::kTalkbackUIOffset", Join(FX::kTalkbackUIOffset, {}), {288, 7, 0, 0}},
        {"FX::kTalkbackUIOffsetSorvik", Join(FX::kTalkbackUIOffsetSorvik, {}), {285, 7, 0, 0}},
        {"FX::kOutputLevelMeterOffset", Join(FX::kOutputLevelMeterOffset, {}), {297, 297, 0, 0}},
        {"FX::kOutputLevelMeterStringOffset", FX::kOutputLevelMeterStringOffset, {297, 469, 47, 9}},
        {"FX::kScopeWindowMinSize", Join({}, FX::kScopeWindowMinSize), {0, 0, 500, 400}},
        {"FX::kScopeWindowDefaultSize", Join({}, FX::kScopeWindowDefaultSize), {0, 0, 800, 400}},
        {"DSP::kInputs", Join(DSP::kInputsOffset, DSP::kInputSize), {11, 1, 82, 128}},
        {"DSP::kScrollBarOffset", Join(DSP::kScrollBarOffset, {}), {0, 129, 0, 0}},
        {"DSP::kMixMasterOffset", Join(DSP::kMixMasterOffset, DSP::kMixUILegacySize), {0, 151, 82, 307}},
        {"DSP::kLCDLegacy", Join(DSP::kLCDLegacyOffset, DSP::kLCDLegacySize), {11, 33, 243, 112}},
        {"DSP::kLCDLegacyPCI", Join(DSP::kLCDLegacyPCIOffset, DSP::kLCDLegacyPCISize), {11, 9, 243, 136}},
        {"DSP::kDSPMonitor", Join(DSP::kDSPMonitorOffset, DSP::kDSPMonitorSize), {132, 172, 65, 7}},
        {"DSP::kSoloLightOffset", Join(DSP::kSoloLightOffset, {}), {195, 157, 0, 0}},
        {"DSP::kTalkbackSectionOffset", Join(DSP::kTalkbackSectionOffset, {}), {104, 199, 0, 0}},
        {"DSP::kMixSelectOutlineRect", DSP::kMixSelectOutlineRect, {104, 333, 146, 35}},
        {"DSP::kMixNameOffset", Join(DSP::kMixNameOffset, {}), {139, 342, 0, 0}},
        {"DSP::kMixSelectMenu", Join(DSP::kMixSelectMenu, {}), {219, 341, 0, 0}},
        {"DSP::kTextMixRect", DSP::kTextMixRect, {108, 346, 30, 9}},
        {"DSP::kScopeSelectOffset", Join(DSP::kScopeSelectOffset, {}), {104, 372, 0, 0}},
        {"kPannerOffset", Join(kPannerOffset, {}), {0, 0, 0, 0}},
        {"kFaderOffset", Join(kFaderOffset, {}), {38, 65, 0, 0}},
        {"kFaderReadoutOffset", Join(kFaderReadoutOffset, {}), {32, 284, 0, 0}},
        {"kSoloButtonOffset", Join(kSoloButtonOffset, {}), {1, 149, 0, 0}},
        {"kMuteButtonOffset", Join(kMuteButtonOffset, {}), {1, 176, 0, 0}},
        {"kSoloStringRect", kSoloStringRect, {3, 167, 21, 8}},
        {"kMuteStringRect", kMuteStringRect, {3, 194, 21, 8}},
        {"kGrowBoxSize", Join({}, kGrowBoxSize), {0, 0, 15, 15}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    EXPECT_EQ(DSP::kMinWidthPx, 360u);
    EXPECT_EQ(DSP::kNonChannelsConsoleWidth, 278u);
    EXPECT_EQ((std::vector<uint32_t>(std::begin(FX::kRadio2EQBand), std::end(FX::kRadio2EQBand))),
              (std::vector<uint32_t>{1, 5, 2, 3, 4, 0}));
}

} // namespace
