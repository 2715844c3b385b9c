// The analysis probe: what it reports for known signals, and how it refuses bad input.
#include "analysis_probe/AnalysisProbe.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace
{

// What one run of the probe left behind: the value Run returned and the text it wrote to its two
// output streams.
struct Result
{
    int code;
    std::string out, err;
};

// Runs the probe inside the test process, with string streams in place of the standard ones. The
// input stands for standard input, which the tests select by passing "-" among the arguments.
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
    // The loop is counted by left, so right must hold at least as many samples. A frame takes 8
    // bytes, left sample first.
    std::string bytes;
    for (size_t i = 0; i < left.size(); ++i)
    {
        for (float v : {left[i], right[i]})
        {
            uint32_t bits;
            // Copying the bytes gives the float's bit pattern without reading it through a pointer
            // of another type, which the language does not allow.
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b)
            {
                // Shifting takes the low byte first whatever the byte order of the host: 0.5 is
                // 0x3F000000 and is written as 00 00 00 3F.
                bytes.push_back(char((bits >> (8 * b)) & 0xFF));
            }
        }
    }
    return bytes;
}

// A stereo signal made with integer arithmetic only, so that its bytes are the same on every
// machine: a square wave on the left, noise from a linear congruential generator on the right, each
// sample a multiple of 2^-23.
std::string IntegerSignal(size_t frames)
{
    std::vector<float> left(frames), right(frames);
    uint32_t state = 12345;
    for (size_t t = 0; t < frames; ++t)
    {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. With a signed
        // state the overflow would be undefined.
        state = state * 1664525u + 1013904223u;
        // The sign flips after 37 frames. 3 << 20 over 2^23 is 0.375, so the wave moves between
        // 0.375 and -0.375.
        left[t] = float((t / 37) % 2 == 0 ? 3 << 20 : -(3 << 20)) / float(1 << 23);
        // The shift leaves 23 bits, 0 to 8388607. Taking off 2^22 centres them, and the division
        // gives -0.5 up to just under 0.5. Such integers fit a float's 24-bit significand, so
        // nothing is rounded.
        right[t] = float(int32_t(state >> 9) - (1 << 22)) / float(1 << 23);
    }
    return Frames(left, right);
}

// A file that cannot be opened gives an empty string and no error, so a missing reference shows up
// as a failed comparison.
std::string ReadWhole(std::string const& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A folder of its own for the files a test writes; removed with what is in it.
class ProbeFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/analysis-probe-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr) << std::strerror(errno);
        fDir = name;
    }
    void TearDown() override
    {
        // The files go first because rmdir removes only an empty folder. A file made there without
        // Write is not in the list and would keep the folder in place.
        for (std::string const& f : fFiles)
        {
            ::unlink(f.c_str());
        }
        ::rmdir(fDir.c_str());
    }
    std::string Write(std::string const& name, std::string const& bytes)
    {
        std::string path = fDir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        fFiles.push_back(path);
        return path;
    }

    std::string fDir;
    // Full paths of what Write made, for TearDown to unlink.
    std::vector<std::string> fFiles;
};

// Returns the number caught by the pattern's first group at its first match. Without a match the
// test is marked as failed and goes on with NAN, which equals nothing and is near nothing, so the
// caller's own check fails too.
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
        // The exact negative of the left channel makes the correlation -1 and the sum of the
        // channels 0.
        right[t] = -left[t];
    }
    Result r = Probe({"--thinning", "0", "--rate", "48000", "-"}, Frames(left, right));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Field(r.out, R"("frames": (\d+))"), 40000);
    // Windows of 16384 frames, 1024 apart: 23616 / 1024 is 23 in whole numbers, plus the first
    // window makes 24.
    EXPECT_EQ(Field(r.out, R"("analyses": (\d+))"), (40000 - 16384) / 1024 + 1);
    EXPECT_EQ(Field(r.out, R"("compactions": (\d+))"), 0);
    // The tolerance is the spacing of the spectrum's bins, about 2.93 Hz. 1000 Hz falls between
    // bin 341 (999.02 Hz) and bin 342 (1001.95 Hz), so an exact match cannot be asked for.
    EXPECT_NEAR(Field(r.out, R"("peakFrequency": ([-0-9.e]+))"), 1000.0, 48000.0 / 16384);
    // A period is 48 samples, so sample 36 falls on the trough, -0.5.
    EXPECT_NEAR(Field(r.out, R"("left": \[([-0-9.e]+),)"), -0.5, 1e-3);
    EXPECT_NEAR(Field(r.out, R"("coefficient": ([-0-9.e]+))"), -1.0, 1e-5);
    EXPECT_NEAR(Field(r.out, R"("sum": \[([-0-9.e]+),)"), 0.0, 1e-6);
    // 8192 display points without thinning.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '['), 4 + 1 + 8192);
}

TEST(AnalysisProbeTest, ShortInputHasNoSpectrumAndNoNumbersJSONCannotHold)
{
    // Two frames are far below the 16384 of one window, and the NAN would spread through any sum
    // it entered.
    std::vector<float> left = {0.25f, NAN}, right = {0.5f, 0.5f};
    Result r = Probe({"-"}, Frames(left, right));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"analyses\": 0"), std::string::npos);
    EXPECT_NE(r.out.find("\"peakFrequency\": null"), std::string::npos);
    EXPECT_NE(r.out.find("\"coefficient\": 0"), std::string::npos);
    // This searches the whole output, so a key containing these letters would fail the test as
    // well.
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
        // A part of the expected error text, looked up anywhere in what was written to err.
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
         .message = "unknown option \"--window\""},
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
        // The usage cases also have empty input, which alone gives kBadInput. Getting kUsage shows
        // that the arguments are judged before the input is read.
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// The input is read a block at a time; the output must be what reading it whole gave. The input spans
// several blocks and ends inside one, and the reference was written by the version that held the
// whole input in memory.
TEST_F(ProbeFiles, OutputForAFileIsTheReference)
{
    std::string const signal = IntegerSignal(3 * 65536 + 777);
    std::string const path = Write("signal.raw", signal);
    // The value -3 begins with a dash and must still be taken as the offset, not as an option.
    Result r = Probe({"--rate", "44100", "--offset", "-3", path}, "");
    ASSERT_EQ(r.code, 0) << r.err;
    // The comparison is byte for byte, so a change in number formatting or field order fails here
    // too.
    EXPECT_EQ(r.out, ReadWhole(testsupport::SourcePath(ANALYSIS_PROBE_REFERENCE)));
    Result piped = Probe({"--rate", "44100", "--offset", "-3", "-"}, signal);
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, r.out) << "standard input reads as the file does";
}

// Gives some frames, then fails the way a file stream does on a read error: by throwing.
class FailingBuffer : public std::streambuf
{
public:
    // The bytes must not be empty, since underflow hands out the first one without checking. The
    // buffer keeps its own copy because the read pointers point into it.
    explicit FailingBuffer(std::string bytes) : fBytes(std::move(bytes)) {}

protected:
    int_type underflow() override
    {
        if (fGiven)
        {
            // The standard stream's read functions catch this and set badbit. They rethrow it only
            // if the stream's exception mask asks for that.
            throw std::ios_base::failure("read error");
        }
        fGiven = true;
        setg(fBytes.data(), fBytes.data(), fBytes.data() + fBytes.size());
        // The conversion keeps a byte of 0xFF from being mistaken for end of file.
        return traits_type::to_int_type(fBytes[0]);
    }

private:
    std::string fBytes;
    bool fGiven = false;
};

TEST_F(ProbeFiles, RefusesWhatIsNoWholeInputOfFrames)
{
    // 2 blocks and half a frame: the part frame shows only at the very end.
    std::string const longCut = IntegerSignal(2 * 65536) + std::string(4, '\0');
    // Sixteen whole frames are valid input, so the file mode is the one reason to refuse this
    // file.
    std::string const unreadable = Write("unreadable.raw", IntegerSignal(16));
    ::chmod(unreadable.c_str(), 0);
    // The files are written while the table is being built, so they exist before the loop starts.
    // /proc/self/mem can be opened, but reading at address 0, where nothing is mapped, fails.
    struct Case
    {
        const char* name;
        std::string path;
        const char* message;
    } const cases[] = {
        {.name = "a directory", .path = fDir, .message = "is a directory"},
        {.name = "a part frame",
         .path = Write("part.raw", std::string(13, '\1')),
         .message = "13 bytes is not a whole number"},
        {.name = "a part frame after whole blocks",
         .path = Write("long.raw", longCut),
         .message = "1048580 bytes is not a whole number"},
        {.name = "no frames", .path = Write("empty.raw", ""), .message = "no frames in"},
        {.name = "a file whose reads fail",
         .path = "/proc/self/mem",
         .message = "failed: Input/output error"},
        {.name = "a file the user may not read", .path = unreadable, .message = "Permission denied"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.path == unreadable && ::geteuid() == 0)
        {
            continue; // the superuser reads it all the same
        }
        Result r = Probe({c.path}, "");
        EXPECT_EQ(r.code, AnalysisProbe::kBadInput);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }

    // The 100 frames are whole, so a probe that took the failure for the end of input would accept
    // them and report success.
    FailingBuffer failing(IntegerSignal(100));
    std::istream in(&failing);
    std::ostringstream out, err;
    // Run is called directly because Probe makes its own input stream and could not pass on this
    // buffer.
    EXPECT_EQ(AnalysisProbe::Run({"-"}, in, out, err), AnalysisProbe::kBadInput);
    EXPECT_NE(err.str().find("reading \"-\" failed"), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
}

} // namespace
