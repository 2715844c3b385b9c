// The picture names of the video setup application, the audio bank button names, and the rule
// that a missing picture counts as size 0.
#include "SetupFixture.h"

#include "setup/ImageNames.h"

#include <string>

using namespace Zorbine;

// Reads the names by numeric id. A new id in the middle of the enumeration needs its name at the
// same place in this list, or each later id is reported as a mismatch.
TEST(ImageNames, TheWholeTableInIdOrder)
{
    // The position is the id: index 0 is "ConsoleBackground", index 15 is "ButtonOn" and the last
    // of the 68 names is index 67.
    char const* const expected[] = {"ConsoleBackground",
                                    "DisplayGlare",
                                    "DCAnamorphic",
                                    "DCFull",
                                    "DCLetterbox",
                                    "DCLetterbox14x9",
                                    "UCAnamorphic",
                                    "UCFull",
                                    "UCPillarbox",
                                    "UCPillarbox14x9",
                                    "Lines",
                                    "Lines1HD",
                                    "Lines2HD",
                                    "Lines1SD",
                                    "Lines2SD",
                                    "ButtonOn",
                                    "ButtonOff",
                                    "ButtonOnSmall",
                                    "ButtonOffSmall",
                                    "ButtonOnBig",
                                    "ButtonOffBig",
                                    "KnobBody",
                                    "KnobGlare",
                                    "KnobLit",
                                    "ArrowRotation",
                                    "PopMenuC",
                                    "PopMenuL",
                                    "PopMenuR",
                                    "PopMenuBlueC",
                                    "PopMenuBlueL",
                                    "PopMenuBlueR",
                                    "MenuPull",
                                    "CheckOn",
                                    "CheckOff",
                                    "TimecodeHole",
                                    "HDScreen",
                                    "SDScreen",
                                    "TabLitDown",
                                    "TabLit",
                                    "TabKeying",
                                    "TabNotLit",
                                    "StatusOn",
                                    "StatusOff",
                                    "FWIcon",
                                    "PairButtonOff",
                                    "PairButtonOn",
                                    "PCIConsoleBackground",
                                    "PCIMenu",
                                    "LeftTabUp",
                                    "InsideTabUp",
                                    "RightTabUp",
                                    "LeftTabDown",
                                    "InsideTabDown",
                                    "RightTabDown",
                                    "RadioButtonOn",
                                    "RadioButtonOff",
                                    "TrimKnobArray",
                                    "KnobIndicators",
                                    "PictureControlKnob",
                                    "ColorCorrection",
                                    "ColorCorrectionEnable",
                                    "ColorCorrectionBypass",
                                    "PCITimecodeWell",
                                    "PCITimecodeWellSelected",
                                    "VertAlignWell",
                                    "PCIButtonUp",
                                    "PCIButtonDown",
                                    "FireWireAudioBackground"};
    // Stops the build when the list and the enumeration differ in length, so the loop below cannot
    // index past the end of the array. Two swapped names keep the count and are caught only by the
    // loop.
    static_assert(sizeof expected / sizeof expected[0] == kNumConsolePngImages);
    for (int id = 0; id < kNumConsolePngImages; ++id)
        EXPECT_STREQ(GetImageName(static_cast<ConsolePngImageID>(id)), expected[id]) << "id " << id;
    // The ids just outside the range, -1 here and 68 below, must give an empty string and not
    // null: EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(GetImageName(static_cast<ConsolePngImageID>(-1)), "");
    EXPECT_STREQ(GetImageName(static_cast<ConsolePngImageID>(kNumConsolePngImages)), "");
}

// The name is "Audio", a letter for the row (L, M, U), a letter for the column (L, M, R) and a
// digit for the light. Upper, right and unlit gives "AudioUR0". An L means lower in the first
// place and left in the second, so "AudioLL1" is lower left, lit.
TEST(ImageNames, AudioBankButtonsByRowColumnAndLight)
{
    struct Case
    {
        WhichRow row;
        WhichColumn column;
        // Becomes the last character of the name, 1 when true and 0 when false.
        bool lit;
        char const* name;
    } const cases[] = {
        {kRowLower, kColumnLeft, false, "AudioLL0"},   {kRowLower, kColumnLeft, true, "AudioLL1"},
        {kRowMiddle, kColumnMiddle, true, "AudioMM1"}, {kRowUpper, kColumnRight, false, "AudioUR0"},
        {kRowUpper, kColumnRight, true, "AudioUR1"},   {kRowMiddle, kColumnRight, false, "AudioMR0"},
    };
    for (Case const& c : cases)
        EXPECT_STREQ(GetAudioBankButtonImageName(c.row, c.column, c.lit), c.name) << c.name;
    // The column and the light are valid here, so the row alone must be enough to give the empty
    // name.
    EXPECT_STREQ(GetAudioBankButtonImageName(static_cast<WhichRow>(3), kColumnLeft, true), "");
}

// Every name of the table and every audio bank button has its drawn picture in the bundle, at the
// sizes the layouts need; a name the bundle lacks gives no picture and size 0, without throwing.
TEST(ImageNames, TheBundleHasEveryPictureAndAMissingOneIsSizeZero)
{
    quellmartest::UseQuellmarResources();
    // Comes before the first picture is asked for. The ASSERT ends the test when the backend
    // cannot be selected, so that one cause is not reported again for each picture.
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    // EXPECT and not ASSERT, so one run lists every missing picture by name.
    for (int id = 0; id < kNumConsolePngImages; ++id)
        EXPECT_NE(GetConsoleImage(static_cast<ConsolePngImageID>(id)), nullptr)
            << GetImageName(static_cast<ConsolePngImageID>(id));
    // Three rows by three columns with the light on: the nine names that end in 1.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NE(LoadImageNamed(GetAudioBankButtonImageName(WhichRow(r), WhichColumn(c), true)),
                      nullptr);

    struct Size
    {
        char const* name;
        // The products come to 504 by 567 and 288 by 288. Whole numbers of this size are exact in
        // a float, so the comparisons below need no tolerance.
        float w, h;
    } const sizes[] = {{"PCIConsoleBackground", 700, 497},    {"ConsoleBackground", 701, 428},
                       {"FireWireAudioBackground", 401, 331}, {"TabNotLit", 185, 185},
                       {"ArrowRotation", 8 * 63, 9 * 63},     {"KnobIndicators", 8 * 36, 8 * 36}};
    for (Size const& s : sizes)
    {
        PngImage const* image = LoadImageNamed(s.name);
        // A null picture would have size 0 and fail both comparisons below with misleading
        // numbers, so the test ends here with the name instead.
        ASSERT_NE(image, nullptr) << s.name;
        EXPECT_EQ(ImageWidth(image), s.w) << s.name;
        EXPECT_EQ(ImageHeight(image), s.h) << s.name;
    }

    PngImage const* missing = nullptr;
    // The assignment sits inside the macro so that the result can be examined below. Should the
    // call throw, the pointer keeps its null and only this line reports the failure.
    EXPECT_NO_THROW(missing = LoadImageNamed("NoSuchPicture"));
    EXPECT_EQ(missing, nullptr);
    // The size functions must accept null, so a caller may measure a picture without first
    // checking that it was found.
    EXPECT_EQ(ImageWidth(missing), 0);
    EXPECT_EQ(ImageHeight(missing), 0);
    // A second request must also give null: the first failure may not leave anything behind that a
    // later lookup would return as a picture.
    EXPECT_EQ(LoadImageNamed("NoSuchPicture"), nullptr) << "asked again";
}
