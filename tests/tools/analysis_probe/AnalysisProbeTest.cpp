// The analysis probe: what it reports for known signals, and how it refuses bad input.
#include "analysis_probe/AnalysisProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Result
{
    int code;
    std::string out, err;
};

Result Probe(std::vector<std::string> const& args, std::string const& input)
{
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = AnalysisProbe::Run(args, in, out, err);
    return {code, out.str(), err.str()};
}

// Interleaved little-endian float32 frames.
std::string Frames(std::vector<float> const& left, std::vector<float> const& right)
{
    std::string bytes;
    for (size_t i = 0; i < left.size(); ++i)
    {
        for (float v : {left[i], right[i]})
        {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b)
            {
                bytes.push_back(char((bits >> (8 * b)) & 0xFF));
            }
        }
    }
    return bytes;
}

double Field(std::string const& json, std::string const& pattern)
{
    std::smatch m;
    EXPECT_TRUE(std::regex_search(json, m, std::regex(pattern))) << pattern;
    return m.empty() ? NAN : std::stod(m[1]);
}

TEST(AnalysisProbeTest, ReportsToneFrequencyLevelsAndCorrelation)
{
    size_t n = 40000;
    std::vector<float> left(n), right(n);
    for (size_t t = 0; t < n; ++t)
    {
        left[t] = float(0.5 * std::sin(2 * 3.14159265358979 * 1000.0 * double(t) / 48000.0));
        right[t] = -left[t];
    }
    Result r = Probe({"--thinning", "0", "--rate", "48000", "-"}, Frames(left, right));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Field(r.out, R"("frames": (\d+))"), 40000);
    EXPECT_EQ(Field(r.out, R"("analyses": (\d+))"), (40000 - 16384) / 1024 + 1);
    EXPECT_EQ(Field(r.out, R"("compactions": (\d+))"), 0);
    EXPECT_NEAR(Field(r.out, R"("peakFrequency": ([-0-9.e]+))"), 1000.0, 48000.0 / 16384);
    EXPECT_NEAR(Field(r.out, R"("left": \[([-0-9.e]+),)"), -0.5, 1e-3);
    EXPECT_NEAR(Field(r.out, R"("coefficient": ([-0-9.e]+))"), -1.0, 1e-5);
    EXPECT_NEAR(Field(r.out, R"("sum": \[([-0-9.e]+),)"), 0.0, 1e-6);
    // 8192 display points without thinning.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '['), 4 + 1 + 8192);
}

TEST(AnalysisProbeTest, ShortInputHasNoSpectrumAndNoNumbersJSONCannotHold)
{
    std::vector<float> left = {0.25f, NAN}, right = {0.5f, 0.5f};
    Result r = Probe({"-"}, Frames(left, right));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"analyses\": 0"), std::string::npos);
    EXPECT_NE(r.out.find("\"peakFrequency\": null"), std::string::npos);
    EXPECT_NE(r.out.find("\"coefficient\": 0"), std::string::npos);
    EXPECT_EQ(r.out.find("nan"), std::string::npos);
    EXPECT_EQ(r.out.find("inf"), std::string::npos);
}

TEST(AnalysisProbeTest, RefusesBadArgumentsAndInput)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int code;
        const char* message;
    } cases[] = {
        {.name = "partial frame",
         .args = {"-"},
         .input = std::string(12, '\0'),
         .code = AnalysisProbe::kBadInput,
         .message = "12 bytes is not a whole number"},
        {.name = "empty",
         .args = {"-"},
         .input = "",
         .code = AnalysisProbe::kBadInput,
         .message = "no frames"},
        {.name = "missing file",
         .args = {"/nonexistent/probe.raw"},
         .input = "",
         .code = AnalysisProbe::kBadInput,
         .message = "cannot open"},
        {.name = "no input",
         .args = {},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "no input named"},
        {.name = "two inputs",
         .args = {"-", "x"},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "unexpected argument"},
        {.name = "unknown option",
         .args = {"--window", "-"},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "unexpected argument"},
        {.name = "thinning 13",
         .args = {"--thinning", "13", "-"},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "--thinning needs a number from 0 to 12"},
        {.name = "fractional thinning",
         .args = {"--thinning", "2.5", "-"},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "whole number"},
        {.name = "rate 0",
         .args = {"--rate", "0", "-"},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "--rate needs"},
        {.name = "rate text",
         .args = {"--rate", "48k", "-"},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "--rate needs"},
        {.name = "offset missing",
         .args = {"-", "--offset"},
         .input = "",
         .code = AnalysisProbe::kUsage,
         .message = "--offset needs"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Result r = Probe(c.args, c.input);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

} // namespace
