// The value text formatters.
#include "model/StringDisplays.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "support/TextHelpers.h"

using testsupport::onebyte::U;

// Compares the text of each formatter with fixed strings. The first table shares one formatter
// object per kind among its rows, since those formats are built in. The second builds a formatter
// for each row, because there the range and the printf format are constructor arguments. Both go
// through the common ConvertToString, which gets null as its first argument, and in both the text
// is cut at 15 characters.
TEST(StringDisplays, FixedFormats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    StringDisplayTime time;
    StringDisplayFreq freq;
    StringDisplayGain gain;
    StringDisplayKQEQFreq eqFreq;
    StringDisplayKQEQGain eqGain;
    StringDisplayKQEQQ eqQ;
    StringDisplayCompRatio ratio;
    StringDisplayCompThreshold threshold;
    StringDisplayCompAttack attack;
    StringDisplayCompRelease release;
    StringDisplayCompTrim trim;
    StringDisplayLinearGain linear;
    StringDisplayWidthInverting width;
    const struct
    {
        const char* name;
        // Points at the locals above, which outlive the table.
        Value::StringDisplay* display;
        // The unit is chosen from the value before rounding: 999.6 is still below 1000, so it
        // stays in milliseconds and prints as "1000 ms". NaN fails the comparison and falls to the
        // other branch.
        float x;
        // Linear gain goes through 20 * log10(x), so 0.5 gives -6.02, shown as "-6.0 dB", and 0
        // gives minus infinity. Width is rounded to whole percent: 0.004 becomes 0 and reads
        // "MONO", while 0.995 becomes "100%", because "STEREO" is kept for exactly 1. Minus
        // infinity stops at the largest 32-bit integer.
        const char* text;
    } cases[] = {
        {"time ms", &time, 999, "999 ms"},
        {"time rounds up in ms", &time, 999.6f, "1000 ms"},
        {"time sec", &time, 1000, "1.00 sec"},
        {"time minute", &time, 60000, "60.00 sec"},
        {"time nan takes the upper branch", &time, nan, "nan sec"},
        {"freq Hz", &freq, 20, "20.0 Hz"},
        {"freq kHz", &freq, 1000, "1.000 kHz"},
        {"freq top", &freq, 20000, "20.000 kHz"},
        {"gain", &gain, -3.456f, "-3.46 dB"},
        {"EQ freq kHz", &eqFreq, 1000, "1.00 kHz"},
        {"EQ freq top", &eqFreq, 20000, "20.00 kHz"},
        {"EQ freq Hz", &eqFreq, 20, "20.0 Hz"},
        {"EQ gain large", &eqGain, 12, "+12.0 dB"},
        {"EQ gain small", &eqGain, 3.5f, "+3.50 dB"},
        {"EQ gain zero, no sign", &eqGain, 0, "0.00 dB"},
        {"EQ gain negative", &eqGain, -12, "-12.00 dB"},
        {"EQ gain nan takes the last branch", &eqGain, nan, "nan dB"},
        {"EQ Q", &eqQ, 0.7071f, "0.71"},
        {"ratio", &ratio, 4, "4.0:1"},
        {"threshold", &threshold, -20, "-20.0 dB"},
        {"attack", &attack, 10.4f, "10 ms"},
        {"release", &release, 1500, "1.50 sec"},
        {"comp trim", &trim, 6, "6.0 dB"},
        {"linear half", &linear, 0.5f, "-6.0 dB"},
        {"linear unity", &linear, 1, "0.0 dB"},
        {"linear zero", &linear, 0, "-inf dB"},
        {"width swapped", &width, -1, "SWAPPED"},
        {"width half swapped", &width, -0.5f, "50% SWAPPED"},
        {"width nearly mono", &width, 0.004f, "MONO"},
        {"width half", &width, 0.5f, "50%"},
        {"width nearly full", &width, 0.995f, "100%"},
        {"width full", &width, 1, "STEREO"},
        {"width beyond", &width, 1.5f, ""},
        {"width nan", &width, nan, ""},
        {"width minus infinity", &width, -std::numeric_limits<float>::infinity(), "2147483647% SWAPPED"},
        {"cut at 15 characters", &gain, 1125899906842624.0f, "112589990684262"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.display->ConvertToString(nullptr, c.x).utf8_str());
    }
}

TEST(StringDisplays, FormatDriven)
{
    const struct
    {
        const char* name;
        // Held through the base class so that both formatter kinds fit in one table; each row owns
        // its object.
        std::shared_ptr<Value::StringDisplay> display;
        // The scaler maps its first range linearly onto the second: 159.5 is halfway from 64 to
        // 255, so it gives 6 out of 0 to 12. A range of no width gives the lower output value, 3,
        // rather than dividing by zero.
        float x;
        // A format is accepted only with exactly one plain floating-point conversion, and anything
        // else yields empty text; "%%" does not count as a conversion. 42.25 prints as "42.2"
        // because the exact tie rounds to the even digit.
        const char* text;
    } cases[] = {
        {"card trim bottom", std::make_shared<StringDisplayScalerPrintf>(64, 255, 0, 12, U("%0.0f dB")), 64,
         "0 dB"},
        {"card trim middle", std::make_shared<StringDisplayScalerPrintf>(64, 255, 0, 12, U("%0.0f dB")),
         159.5f, "6 dB"},
        {"card trim top", std::make_shared<StringDisplayScalerPrintf>(64, 255, 0, 12, U("%0.0f dB")), 255,
         "12 dB"},
        {"zero-width range", std::make_shared<StringDisplayScalerPrintf>(5, 5, 3, 12, U("%0.1f")), 5, "3.0"},
        {"printf", std::make_shared<StringDisplayPrintf>(U("%0.1f %%")), 42.25f, "42.2 %"},
        {"printf cut at 15", std::make_shared<StringDisplayPrintf>(U("%0.3f units long")), 1,
         "1.000 units lon"},
        {"integer conversion refused", std::make_shared<StringDisplayPrintf>(U("%d")), 1, ""},
        {"string conversion refused", std::make_shared<StringDisplayPrintf>(U("%s")), 1, ""},
        {"two conversions refused", std::make_shared<StringDisplayPrintf>(U("%f %f")), 1, ""},
        {"no conversion refused", std::make_shared<StringDisplayPrintf>(U("plain")), 1, ""},
        {"star width refused", std::make_shared<StringDisplayPrintf>(U("%*f")), 1, ""},
        {"length modifier refused", std::make_shared<StringDisplayPrintf>(U("%Lf")), 1, ""},
        {"dangling percent refused", std::make_shared<StringDisplayPrintf>(U("%f %")), 1, ""},
        {"units above 127 become blanks",
         std::make_shared<StringDisplayPrintf>(UString("%0.0f\xb5s", UString::kOneByteEncoding)), 3, "3 s"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.display->ConvertToString(nullptr, c.x).utf8_str());
    }
}
