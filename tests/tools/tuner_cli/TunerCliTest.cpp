/*
 * Checks the tuner_cli command from the outside: it synthesises WAV files with libsndfile, runs
 * the command on them and compares the status, the output and the error text. The fixture writes
 * each file into a scratch directory, then runs the command either inside this process with string
 * streams or as a separate program. Both ways return the same Outcome, whose text is cut into
 * lines and, for readings, scanned back into numbers. Expected line counts come from one header
 * line plus one reading per 1/30 s of sound, so changing a file's length changes its count too.
 */
#include "tuner_cli/TunerCli.h"

#include "support/ProgramRun.h"
#include "support/ScratchDir.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Outcome
{
    int status;
    std::string out, err;
};

// std::getline drops the newline and adds no empty entry for a final one, so "a\nb\n" gives two
// lines. Empty text gives an empty vector, on which back() and [0] must not be used.
std::vector<std::string> Lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One reading line: its time, frequency, note and deviation; false when it holds no reading.
struct Reading
{
    double seconds = 0, hz = 0, cents = 0;
    std::string note;
};
bool Parse(std::string const& line, Reading& r)
{
    char note[16] = {};
    // Only a full reading converts four fields: "   1.000  noise" stops after the time and returns
    // 1, and the header line returns 0. On false, r may already be partly overwritten. The width
    // 15 leaves room in the buffer for the terminating zero, and the comma expression copies the
    // note only after a full match.
    return std::sscanf(line.c_str(), "%lf %lf Hz %15s %lf cents", &r.seconds, &r.hz, note, &r.cents) == 4 &&
           (r.note = note, true);
}

class TunerCliProgram : public testing::Test
{
protected:
    // Writes a 24-bit WAV file of `frames` frames; sample(channel, frame) gives each value.
    std::string Write(std::string const& name, int rate, int channels, long frames,
                      std::function<double(int, long)> const& sample)
    {
        const std::string path = fDir + "/" + name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        // Samples are interleaved frame by frame: with three channels, channel 1 of frame 2 sits
        // at index 2 * 3 + 1 = 7.
        std::vector<float> data(size_t(frames) * size_t(channels));
        for (long i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                data[size_t(i) * size_t(channels) + size_t(c)] = float(sample(c, i));
        // The count is in frames, not single values. With 0 frames the file is still made, but
        // holds no samples.
        sf_writef_float(f, data.data(), frames);
        // Closing completes the file, so it has to happen before the path is handed to a reader.
        sf_close(f);
        return path;
    }
    // The channel argument is ignored, so each channel carries the same sine. The captures are by
    // value because the returned function outlives these parameters.
    static std::function<double(int, long)> Tone(double rate, double hz, double gain = 0.3)
    {
        return [=](int, long i) { return gain * std::sin(2 * std::numbers::pi * hz * double(i) / rate); };
    }
    Outcome Run(std::vector<std::string> const& args)
    {
        std::ostringstream out, err;
        const int status = TunerCli::Run(args, out, err);
        return {status, out.str(), err.str()};
    }
    // The program itself, for what only a process shows: its exit code and its streams.
    Outcome Exec(std::vector<std::string> const& args)
    {
        const testsupport::ProgramOutcome r =
            testsupport::RunProgram(testsupport::BuildPath(TUNER_CLI_PATH), "tuner_cli", args, fDir);
        return {r.status, r.out, r.err};
    }

    // Must stay declared before fDir: members are initialised in declaration order, and fDir takes
    // its path from this object.
    testsupport::ScratchDir fScratch{"orvo-tuner-cli"};
    std::string fDir = fScratch.Path();
};

// A line every 1/30 s of the file; once the tuner has locked, the tone's frequency, note and
// deviation.
TEST_F(TunerCliProgram, PrintsFrequencyNoteAndCentsThirtyTimesASecond)
{
    struct Case
    {
        const char* what;
        int rate, channels;
        double hz;
        std::vector<std::string> options;
        std::string note;
        double cents;
    };
    // The one non-zero deviation follows from the raised reference: 1200 * log2(440 / 442) is
    // about -7.85 cents, still nearest to A4. The other frequencies are equal-tempered notes for A
    // = 440, so they deviate by 0.
    const Case cases[] = {
        {.what = "A4 in stereo",
         .rate = 44100,
         .channels = 2,
         .hz = 440,
         .options = {},
         .note = "A4",
         .cents = 0},
        {.what = "a mono low E at 48 kHz",
         .rate = 48000,
         .channels = 1,
         .hz = 82.40688922821748,
         .options = {},
         .note = "E2",
         .cents = 0},
        {.what = "against A = 442",
         .rate = 96000,
         .channels = 2,
         .hz = 440,
         .options = {"--reference", "442"},
         .note = "A4",
         .cents = -7.85},
        {.what = "a black key",
         .rate = 44100,
         .channels = 2,
         .hz = 277.1826309768721,
         .options = {},
         .note = "C#4",
         .cents = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // As many frames as the sample rate makes exactly one second of sound, whatever the rate.
        const std::string path = Write("tone.wav", c.rate, c.channels, c.rate, Tone(c.rate, c.hz));
        std::vector<std::string> args = c.options;
        args.push_back(path);
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, TunerCli::kOK);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = Lines(r.out);
        // One header line and 30 readings. This is an ASSERT because the checks below index up to
        // lines[30].
        ASSERT_EQ(lines.size(), 31u) << r.out;
        EXPECT_EQ(lines[0], "    time   frequency    note  deviation");
        EXPECT_EQ(lines[1].substr(0, 8), "   0.033");
        Reading last;
        // The last reading is judged, since by then the tuner has had the whole second to lock;
        // earlier ones may hold no frequency.
        ASSERT_TRUE(Parse(lines[30], last)) << lines[30];
        // Exact comparison works here because the printed time reads back as exactly 1.
        EXPECT_EQ(last.seconds, 1.0);
        // The margin is 0.05 %, which is 0.22 Hz at 440 Hz or a little under one cent.
        EXPECT_NEAR(last.hz, c.hz, c.hz * 0.0005);
        EXPECT_EQ(last.note, c.note);
        EXPECT_NEAR(last.cents, c.cents, 1.0);
    }
}

// Which channels the tuner hears, and what it shows for noise and for silence.
TEST_F(TunerCliProgram, ChannelChoiceNoiseAndSilence)
{
    // A fixed seed gives the same noise on every run; the unsigned arithmetic below wraps by
    // definition.
    uint32_t seed = 99;
    std::vector<double> noise(44100);
    for (double& n : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        // Reading the bits as signed and dividing by 2^31 gives -1 up to just under 1, so the
        // noise has the same peak of 0.3 as the tone.
        n = int32_t(seed) / 2147483648.0 * 0.3;
    }
    const auto tone = Tone(44100, 220);
    // Each channel holds something different: noise, a 220 Hz tone and a constant 0.9. A wrong
    // channel choice therefore changes the result.
    const std::string path = Write("split.wav", 44100, 3, 44100,
                                   [&](int c, long i) {
                                       return c == 0 ? noise[size_t(i)] : c == 1 ? tone(c, i) : 0.9;
                                   });
    const Outcome right = Run({"--channels", "right", path});
    EXPECT_EQ(right.status, TunerCli::kOK);
    Reading last;
    ASSERT_TRUE(Parse(Lines(right.out).back(), last)) << right.out;
    EXPECT_NEAR(last.hz, 220, 0.1);
    EXPECT_EQ(last.note, "A3");
    const Outcome left = Run({"--channels", "left", path});
    EXPECT_EQ(left.status, TunerCli::kOK);
    EXPECT_EQ(Lines(left.out).back(), "   1.000  noise");
    const Outcome quiet = Run({Write("silence.wav", 32000, 2, 16000, [](int, long) { return 0.0; })});
    EXPECT_EQ(quiet.status, TunerCli::kOK);
    const std::vector<std::string> lines = Lines(quiet.out);
    // Half a second at 32000 Hz gives 15 readings, plus the header.
    ASSERT_EQ(lines.size(), 16u);
    // Starts at 1 to pass over the header; substr(8) cuts off the time column, which differs from
    // line to line.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(8), "  -") << i;
}

// Every mistake is said in words and ends with a non-zero status, printing no readings.
TEST_F(TunerCliProgram, MistakesAreNamedAndFail)
{
    const std::string tone = Write("ok.wav", 44100, 2, 4410, Tone(44100, 440));
    const std::string empty = Write("empty.wav", 44100, 2, 0, Tone(44100, 440));
    const std::string slow = Write("slow.wav", 800, 1, 800, Tone(800, 100));
    const std::string text = fDir + "/notes.txt";
    std::ofstream(text) << "not a sound file\n";
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string firstErrorLine;
    };
    // An empty firstErrorLine means that only the start of the message is compared, as its end
    // gives a reason that is not fixed here. "nan" has its own case because every ordered
    // comparison with it is false, so a test for "below 400 or above 480" alone would let it
    // through.
    const Case cases[] = {
        {.args = {}, .status = TunerCli::kUsage, .firstErrorLine = "tuner_cli: no sound file given"},
        {.args = {"--loud", tone},
         .status = TunerCli::kUsage,
         .firstErrorLine = "tuner_cli: unknown option \"--loud\""},
        {.args = {tone, tone},
         .status = TunerCli::kUsage,
         .firstErrorLine = "tuner_cli: one sound file at a time (\"" + tone + "\" and \"" + tone + "\")"},
        {.args = {"--reference", "399.9", tone},
         .status = TunerCli::kUsage,
         .firstErrorLine =
             "tuner_cli: the reference frequency must be a number from 400 to 480 Hz, not \"399.9\""},
        {.args = {"--reference", "440Hz", tone},
         .status = TunerCli::kUsage,
         .firstErrorLine =
             "tuner_cli: the reference frequency must be a number from 400 to 480 Hz, not \"440Hz\""},
        {.args = {"--reference", "nan", tone},
         .status = TunerCli::kUsage,
         .firstErrorLine =
             "tuner_cli: the reference frequency must be a number from 400 to 480 Hz, not \"nan\""},
        {.args = {tone, "--reference"},
         .status = TunerCli::kUsage,
         .firstErrorLine = "tuner_cli: --reference needs a value"},
        {.args = {"--channels", "middle", tone},
         .status = TunerCli::kUsage,
         .firstErrorLine = "tuner_cli: --channels takes both, left or right, not \"middle\""},
        {.args = {fDir + "/missing.wav"}, .status = TunerCli::kFailed, .firstErrorLine = ""},
        {.args = {text}, .status = TunerCli::kFailed, .firstErrorLine = ""},
        {.args = {slow},
         .status = TunerCli::kFailed,
         .firstErrorLine =
             "tuner_cli: \"" + slow + "\" has a sample rate of 800 Hz; the tuner needs at least 1000 Hz"},
        {.args = {empty},
         .status = TunerCli::kFailed,
         .firstErrorLine = "tuner_cli: \"" + empty + "\" holds no samples"},
    };
    for (const Case& c : cases)
    {
        const std::string what = c.args.empty() ? "(no argument)" : c.args[0];
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << what;
        const std::vector<std::string> err = Lines(r.err);
        ASSERT_FALSE(err.empty()) << what;
        if (!c.firstErrorLine.empty())
        {
            EXPECT_EQ(err[0], c.firstErrorLine) << what;
        }
        else
        {
            // rfind with position 0 can match only at the start, which makes this a "starts with"
            // check.
            EXPECT_EQ(err[0].rfind("tuner_cli: cannot read \"" + c.args[0] + "\" as a sound file: ", 0), 0u)
                << err[0];
        }
        // Only wrong usage is required to end with the hint; an unreadable or unsuitable file is
        // not.
        if (c.status == TunerCli::kUsage)
        {
            EXPECT_EQ(err.back(), "Try tuner_cli --help.") << what;
        }
        EXPECT_EQ(r.out, "") << what;
    }
}

// The program: --help on standard output with status 0; a failure on standard error, non-zero.
TEST_F(TunerCliProgram, ProgramHelpAndExitStatus)
{
    const Outcome help = Exec({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tuner_cli [--reference HZ] [--channels both|left|right] FILE\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    const Outcome missing = Exec({fDir + "/missing.wav"});
    EXPECT_EQ(missing.status, TunerCli::kFailed);
    EXPECT_NE(missing.err.find("cannot read \"" + fDir + "/missing.wav\""), std::string::npos) << missing.err;
    // 2940 frames at 44100 Hz last 1/15 s, which makes two readings of 1470 frames each and the
    // header.
    const Outcome ok = Exec({Write("short.wav", 44100, 2, 2940, Tone(44100, 440))});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(Lines(ok.out).size(), 3u) << ok.out;
}

// The first argument counts semitones up from C, so 9 is A and 1 is C#. Values outside 0 to 11
// give "?", while a negative octave is valid and keeps its minus sign.
TEST(TunerCliNames, NoteNamesUseSharpsAndTheOctave)
{
    EXPECT_EQ(TunerCli::NoteName(9, 4), "A4");
    EXPECT_EQ(TunerCli::NoteName(1, -1), "C#-1");
    EXPECT_EQ(TunerCli::NoteName(10, 0), "A#0");
    EXPECT_EQ(TunerCli::NoteName(11, 8), "B8");
    EXPECT_EQ(TunerCli::NoteName(-1, 0), "?");
    EXPECT_EQ(TunerCli::NoteName(12, 0), "?");
}

} // namespace
