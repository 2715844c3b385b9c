// eq_coeffs: its help, a line per piece with the display's coefficients, the response at the band
// and at asked frequencies, the note for a band above the drawable limit, and every bad argument
// refused with its reason.
#include "eq_coeffs/EqCoeffs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

// Runs the eq_coeffs tool in the test process through its Run function, with string streams
// standing in for the terminal, and checks the exit code and both texts. Invoke turns an argument
// list into a Result, and the table-driven tests compare that with their cases. Accepted arguments
// must end in kOK with the listed texts in the output; refused ones must end in kUsage with a
// reason on the error stream and nothing on the other.
struct Result
{
    int code = -1;
    std::string out, err;
};

// The arguments go in without a program name, so args[0] is already the first option.
Result Invoke(std::vector<std::string> const& args)
{
    std::ostringstream out, err;
    Result r;
    r.code = EqCoeffs::Run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(EqCoeffs, HelpDescribesEveryOption)
{
    const Result r = Invoke({"--help"});
    EXPECT_EQ(EqCoeffs::kOK, r.code);
    for (char const* option : {"--type", "--freq", "--gain", "--width", "--order", "--rate", "--at"})
        EXPECT_NE(std::string::npos, r.out.find(option)) << option;
    EXPECT_TRUE(r.err.empty());
}

struct GoodCase
{
    std::vector<std::string> args;
    int pieces = 0;
    // Each entry may be part of a line and is looked for anywhere in the output, so the order of
    // the entries is not checked.
    std::vector<std::string> lines;
};

TEST(EqCoeffs, PrintsEachPieceAndTheResponse)
{
    // The order 3 highpass splits into an order 2 and an order 1 piece, hence two pieces. At 0 Hz
    // it passes nothing, yet a finite -144.00 dB is expected.
    const GoodCase cases[] = {
        {.args = {"--type", "peak0", "--freq", "1000", "--gain", "6"},
         .pieces = 1,
         .lines = {"band: peak0 at 1000 Hz, gain 6 dB, width 1, rate 44100 Hz",
                   "response at 1000 Hz: 6.00 dB"}},
        {.args = {"--type", "highpass", "--freq", "100", "--order", "3", "--at", "0", "--at", "10000"},
         .pieces = 2,
         .lines = {"piece 0 (order 2)", "piece 1 (order 1)", "response at 100 Hz: -6.02 dB",
                   "response at 0 Hz: -144.00 dB", "response at 10000 Hz: 0.00 dB"}},
        {.args = {"--type", "lowshelf", "--freq", "200", "--gain", "-10", "--at", "0"},
         .pieces = 1,
         .lines = {"response at 0 Hz: -10.00 dB"}},
        {.args = {"--type", "peak2", "--gain", "0"},
         .pieces = 1,
         .lines = {"piece 0 (order 2): b0 1  b1 0  b2 0  a1 0  a2 0"}},
        {.args = {"--type", "lowpass", "--freq", "12000", "--rate", "32000"},
         .pieces = 1,
         .lines = {"note: above the drawable limit of 10000 Hz", "response at 12000 Hz: 0.00 dB"}},
    };
    for (GoodCase const& c : cases)
    {
        // Needs at least two arguments in every case; the second is the band type, which names the
        // case in a failure.
        SCOPED_TRACE(c.args[1]);
        const Result r = Invoke(c.args);
        EXPECT_EQ(EqCoeffs::kOK, r.code) << r.err;
        size_t pieces = 0;
        // Counts by the word with its trailing space, stepping one character past each hit so that
        // the search moves on.
        for (size_t at = r.out.find("piece "); at != std::string::npos; at = r.out.find("piece ", at + 1))
            ++pieces;
        EXPECT_EQ(size_t(c.pieces), pieces) << r.out;
        for (std::string const& line : c.lines)
            EXPECT_NE(std::string::npos, r.out.find(line)) << line << " in\n" << r.out;
    }
}

struct BadCase
{
    std::vector<std::string> args;
    char const* says = "";
};

TEST(EqCoeffs, RefusesBadArgumentsWithTheReason)
{
    // Several values guard against loose parsing: "1k" begins with a valid number, "nan" compares
    // false with both ends of a range, and "2.5" is within 1 to 6 but not whole. With no --rate,
    // 30000 Hz is checked against the 44100 Hz default, whose half is 22050.
    const BadCase cases[] = {
        {.args = {}, .says = "say which band with --type"},
        {.args = {"--type"}, .says = "--type needs a value"},
        {.args = {"--type", "notch"}, .says = "unknown band type \"notch\""},
        {.args = {"--type", "peak0", "--freq", "5"}, .says = "20 to 20000 Hz, not \"5\""},
        {.args = {"--type", "peak0", "--freq", "1k"}, .says = "not \"1k\""},
        {.args = {"--type", "peak0", "--gain", "nan"}, .says = "-20 to 20 dB"},
        {.args = {"--type", "peak0", "--width", "0"}, .says = "0.01 to 3"},
        {.args = {"--type", "highpass", "--order", "7"}, .says = "whole number from 1 to 6"},
        {.args = {"--type", "highpass", "--order", "2.5"}, .says = "whole number from 1 to 6"},
        {.args = {"--type", "peak0", "--rate", "40"}, .says = "8000 to 384000 Hz"},
        {.args = {"--type", "peak0", "--at", "30000"}, .says = "half the rate"},
        {.args = {"--type", "peak0", "--bogus"}, .says = "unknown argument \"--bogus\""},
        {.args = {"--type", "peak0", "--gain"}, .says = "--gain needs a value"},
    };
    for (BadCase const& c : cases)
    {
        // Traced by the reason, since the first case has no arguments to name it by.
        SCOPED_TRACE(c.says);
        const Result r = Invoke(c.args);
        EXPECT_EQ(EqCoeffs::kUsage, r.code);
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        // Searching backwards from position 0 can match only at the very start, so this asks that
        // the message begin with the tool's name.
        EXPECT_EQ(0u, r.err.rfind("eq_coeffs: ", 0)) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

} // namespace
