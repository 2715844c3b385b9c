// The EQ readout line on a real effects model: what each display type draws where and in which
// colour, the texts made from the followed Values' current values in their own formats, null
// Values skipped, and nothing followed after disconnection.
#include "PagesRig.h"

#include "pages/EQDisplay.h"

#include "controls/ConsoleSkin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PagesTest;

namespace
{

// One expected item of the readout line. The text is kept as UTF-8 so that a failure prints
// readably; the display's own strings are converted before the comparison.
struct Drawn
{
    std::string text;
    Zorbine::RGBAColor colour;
    Zorbine::Rect rect;
    Zorbine::TextAlignment alignment;
};

void ExpectItems(std::vector<Drawn> const& expected, std::vector<EQDisplay::Item> const& items)
{
    // A size mismatch leaves this helper at once, since the loop would otherwise index past the
    // shorter list; the calling test goes on.
    ASSERT_EQ(expected.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].text, Utf8(items[i].text));
        EXPECT_EQ(expected[i].colour, items[i].colour);
        // Exact comparison works here because the layout uses whole pixel numbers, which floats
        // represent without error.
        EXPECT_EQ(expected[i].rect.x, items[i].rect.x);
        EXPECT_EQ(expected[i].rect.y, items[i].rect.y);
        EXPECT_EQ(expected[i].rect.width, items[i].rect.width);
        EXPECT_EQ(expected[i].rect.height, items[i].rect.height);
        EXPECT_EQ(expected[i].alignment, items[i].alignment);
    }
}

class Readout : public ::testing::Test
{
protected:
    // Addresses an EQ section of input strip 0; the sections start at page 2, so Band(3, 1) reads
    // page 5. In these tests, parameters 1, 2 and 3 are frequency, gain and Q.
    Value* Band(unsigned long section, unsigned long param)
    {
        return fRig.fModel.GetInputChannelStripValueByName(0, section + 2, param, 0);
    }
    // Declared before the display so that the followed Values are still alive when the display is
    // destroyed.
    FXRig fRig;
    EQDisplay fDisplay;
};

constexpr Zorbine::RGBAColor kBand{0.8f, 0, 0, 1};
constexpr Zorbine::RGBAColor kWhite{1, 1, 1, 1};
constexpr auto kLeft = Zorbine::kTextAlignLeft;
constexpr auto kRight = Zorbine::kTextAlignRight;

TEST_F(Readout, ANewDisplayShowsOnlyTheEmptyChannelName)
{
    EXPECT_EQ(EQDisplay::kChannelName, fDisplay.GetView());
    // Without a name the line still holds one item with an empty text, not an empty list; naming
    // the channel then changes the text alone.
    ExpectItems({{"", kWhite, {24, 71, 184, 12}, Zorbine::kTextAlignCenter}}, fDisplay.Items());
    fDisplay.SetChannel(UString("Vocal 1", UString::kUTF8Encoding));
    ExpectItems({{"Vocal 1", kWhite, {24, 71, 184, 12}, Zorbine::kTextAlignCenter}}, fDisplay.Items());
    EXPECT_TRUE(fDisplay.SupportsFeature(Zorbine::View::kViewFeatureTransparent));
    EXPECT_FALSE(fDisplay.SupportsFeature(Zorbine::View::kViewFeatureMousePosition));
}

TEST_F(Readout, PeakLabelsInTheBandColourAndValuesInWhiteFromTheValuesFormats)
{
    // The Values are set before the display listens, so the first texts must be fetched when
    // following starts and not on a later change.
    FXRig::Set(Band(3, 1), 500);
    FXRig::Set(Band(3, 2), 12);
    FXRig::Set(Band(3, 3), 2.5f);
    fDisplay.SetView(EQDisplay::kPeak);
    fDisplay.ListenToPeak(Band(3, 1), Band(3, 2), Band(3, 3));
    fDisplay.SetColor(kBand);
    // Items are compared by index, so the order counts: the three labels first, then the three
    // values. Each field starts one pixel after the previous one ends: the first label covers 14
    // to 45 and its value starts at 46.
    ExpectItems({{"FREQ: ", kBand, {14, 71, 31, 12}, kRight},
                 {"GAIN: ", kBand, {89, 71, 30, 12}, kRight},
                 {"Q: ", kBand, {161, 71, 14, 12}, kRight},
                 {"500.0 Hz", kWhite, {46, 71, 42, 12}, kLeft},
                 {"+12.0 dB", kWhite, {120, 71, 40, 12}, kLeft},
                 {"2.50", kWhite, {176, 71, 32, 12}, kLeft}},
                fDisplay.Items());

    struct Change
    {
        unsigned long param;
        float value;
        char const* text;
    };
    // These cases cross the points where the format changes: 2500 switches to kHz, 3 gets a plus
    // sign and two decimals where 12 had one, and 0 has no sign.
    for (Change c : {Change{1, 2500, "2.50 kHz"}, Change{2, 3, "+3.00 dB"}, Change{2, -4, "-4.00 dB"},
                     Change{2, 0, "0.00 dB"}, Change{3, 0.5f, "0.50"}})
    {
        SCOPED_TRACE(c.text);
        FXRig::Set(Band(3, c.param), c.value);
        UString const& shown = c.param == 1   ? fDisplay.GetFrequencyText()
                               : c.param == 2 ? fDisplay.GetGainText()
                                              : fDisplay.GetQText();
        EXPECT_EQ(c.text, Utf8(shown));
    }
    // The number a notification carries is not used: the text is the Value's own.
    fDisplay.SetValue(Band(3, 1), 0.123f);
    EXPECT_EQ("2.50 kHz", Utf8(fDisplay.GetFrequencyText()));
}

TEST_F(Readout, PassShowsBothCornerFrequencies)
{
    // Section 0 supplies the high-pass corner and section 6 the low-pass corner; ListenToPass
    // takes them in that order.
    FXRig::Set(Band(0, 1), 80);
    FXRig::Set(Band(6, 1), 12000);
    fDisplay.SetView(EQDisplay::kPass);
    fDisplay.ListenToPass(Band(0, 1), Band(6, 1));
    fDisplay.SetColor(kWhite);
    ExpectItems({{"HPF: ", kWhite, {14, 71, 48, 12}, kRight},
                 {"LPF: ", kWhite, {112, 71, 48, 12}, kRight},
                 {"80.0 Hz", kWhite, {63, 71, 48, 12}, kLeft},
                 {"12.00 kHz", kWhite, {161, 71, 48, 12}, kLeft}},
                fDisplay.Items());
    // Just below the switch to kHz: 999 keeps Hz and one decimal, while 1000 reads as 1.00 kHz in
    // the next test.
    FXRig::Set(Band(6, 1), 999);
    EXPECT_EQ("999.0 Hz", Utf8(fDisplay.GetLowPassText()));
    fDisplay.SetView(static_cast<EQDisplay::eDisplayType>(7));
    EXPECT_TRUE(fDisplay.Items().empty()) << "an unknown type draws nothing";
}

TEST_F(Readout, NullValuesAreSkippedAndDisconnectStopsFollowing)
{
    Value* frequency = Band(2, 1);
    Value* gain = Band(2, 2);
    Value* q = Band(2, 3);
    FXRig::Set(frequency, 1000);
    FXRig::Set(q, 1);
    // Registration counts are taken before listening, because the Values may already have other
    // controls; only the differences matter below.
    const unsigned long gainControls = gain->GetNumUIControls();
    const unsigned long frequencyControls = frequency->GetNumUIControls();
    fDisplay.SetChannel(UString("Bass", UString::kUTF8Encoding));
    // The null in the middle must not stop the Q after it from being followed.
    fDisplay.ListenToPeak(frequency, nullptr, q);
    EXPECT_EQ("1.00 kHz", Utf8(fDisplay.GetFrequencyText()));
    EXPECT_TRUE(fDisplay.GetGainText().empty());
    EXPECT_EQ("1.00", Utf8(fDisplay.GetQText()));
    EXPECT_EQ(frequencyControls + 1, frequency->GetNumUIControls());
    EXPECT_EQ(gainControls, gain->GetNumUIControls()) << "no registration with an unfollowed Value";
    FXRig::Set(gain, 6);
    EXPECT_TRUE(fDisplay.GetGainText().empty());

    fDisplay.Disconnect();
    EXPECT_EQ(frequencyControls, frequency->GetNumUIControls());
    EXPECT_TRUE(fDisplay.GetFrequencyText().empty());
    EXPECT_TRUE(fDisplay.GetQText().empty());
    // Two routes are tried after disconnecting: a change of the Value itself, and a direct
    // notification naming the Value that used to be followed.
    FXRig::Set(frequency, 300);
    fDisplay.SetValue(frequency, 300);
    EXPECT_TRUE(fDisplay.GetFrequencyText().empty()) << "a formerly followed Value changes nothing";
    // A null Value is tolerated as well. This test never changes the view, so the first item is
    // still the channel name.
    fDisplay.SetValue(nullptr, 1);
    EXPECT_EQ("Bass", Utf8(fDisplay.Items()[0].text)) << "the channel name survives";
}

} // namespace
