/*
 * Decodes a sound file, feeds it to the tuner's StereoKernel and prints a line of pitch state for
 * each 1/30 s of sound. Run has the arguments parsed into Options, checks the file, then reads it
 * in chunks and splits its first two channels into separate buffers. The kernel gets these in
 * small blocks that are also cut at the refresh positions, so PrintLine sees its state after
 * exactly the frames that belong to the printed time. Time is counted in frames of the file, not
 * by a clock. Results go to out, messages to err, and the return value tells success, wrong usage
 * or failure.
 */
#include "tuner_cli/TunerCli.h"

#include "analysis/TunerKernel.h"
#include "analysis/TunerNotes.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

namespace TunerCli
{
namespace
{

constexpr long kBlockSize = 1024;       // the tuner window's kernel
constexpr unsigned long kMaxBlock = 64; // frames per Process, as the analysis hub feeds them
constexpr int kRefreshesPerSecond = 30; // the main pane's refresh
// Both limits are themselves allowed. The usage text and the message in Parse spell out 400 and
// 480, so all three must change together.
constexpr double kMinReference = 400, kMaxReference = 480;
constexpr sf_count_t kReadFrames = 4096;

const char kUsageText[] =
    "usage: tuner_cli [--reference HZ] [--channels both|left|right] FILE\n"
    "Runs a sound file through the tuner and prints, every 1/30 s of the file, the time, the\n"
    "detected frequency, the nearest note with its octave and the deviation from it in cents.\n"
    "A line shows \"noise\" while the tuner hears a signal without a pitch, and \"-\" while it\n"
    "has no pitch to show.\n"
    "  --reference HZ   the frequency of A above middle C, 400 to 480 (default 440)\n"
    "  --channels WHICH which of the file's first two channels the tuner analyses: their sum\n"
    "                   (both, the default), the first (left) or the second (right); a file of\n"
    "                   one channel is always analysed alone\n"
    "  --help           print this text\n";

struct Options
{
    std::string file;
    double reference = 440;
    TunerKernel::Array<bool, 2> enables = {true, true};
};

// Parses args into options; on a mistake says what was wrong and returns false.
bool Parse(std::vector<std::string> const& args, Options& options, bool& help, std::ostream& err)
{
    // The first mistake ends the scan. --help ends it as well, so what follows it is not checked.
    // A repeated option keeps its last value.
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h")
        {
            help = true;
            return true;
        }
        if (a == "--reference" || a == "--channels")
        {
            if (i + 1 == args.size())
            {
                err << "tuner_cli: " << a << " needs a value\n";
                return false;
            }
            const std::string& v = args[++i];
            if (a == "--reference")
            {
                char* end = nullptr;
                errno = 0;
                const double hz = std::strtod(v.c_str(), &end);
                // strtod accepts "nan", reads nothing from "" and stops at the x in "440x", so
                // emptiness and the stopping place are checked separately. The range test is a
                // negation because comparisons with NaN are false.
                if (v.empty() || *end != '\0' || errno != 0 || !(hz >= kMinReference && hz <= kMaxReference))
                {
                    err << "tuner_cli: the reference frequency must be a number from 400 to 480 Hz, not \""
                        << v << "\"\n";
                    return false;
                }
                options.reference = hz;
            }
            else if (v == "both" || v == "left" || v == "right")
            {
                options.enables = {v != "right", v != "left"};
            }
            else
            {
                err << "tuner_cli: --channels takes both, left or right, not \"" << v << "\"\n";
                return false;
            }
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
        {
            err << "tuner_cli: unknown option \"" << a << "\"\n";
            return false;
        }
        if (!options.file.empty())
        {
            err << "tuner_cli: one sound file at a time (\"" << options.file << "\" and \"" << a << "\")\n";
            return false;
        }
        options.file = a;
    }
    if (options.file.empty())
    {
        err << "tuner_cli: no sound file given\n";
        return false;
    }
    return true;
}

struct SoundFileCloser
{
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// One line as the main pane shows the kernel's state.
void PrintLine(std::ostream& out, double seconds, TunerKernel const& kernel, double reference)
{
    char time[32];
    std::snprintf(time, sizeof time, "%8.3f", seconds);
    out << time;
    if (kernel.IsProcessingNoise())
    {
        out << "  noise\n";
        return;
    }
    if (!kernel.PulseTrainDetected())
    {
        out << "  -\n";
        return;
    }
    // A period of 100 samples at 44100 Hz gives 441 Hz, which at a reference of 440 lies about 3.9
    // cents above A.
    const double hz = double(kernel.fSampleRate) / kernel.GetPeriodInSamples();
    int octave = 0;
    double deviation = 0;
    const int note = EqualTempered::Note::DecomposeNoteInCents(
        EqualTempered::Scale(reference).GetNoteInCents(hz), octave, deviation);
    char line[96];
    // A period of zero would make hz infinite; such a value gets the "-" line, and NoteName is not
    // called for it.
    if (NumberCheck::DoubleIsOK(hz) && NumberCheck::DoubleIsOK(deviation))
    {
        if (std::fabs(deviation) < 0.05)
        {
            deviation = 0; // no "-0.0"
        }
        std::snprintf(line, sizeof line, "  %10.2f Hz  %-5s %+6.1f cents\n", hz,
                      NoteName(note, octave).c_str(), deviation);
    }
    else
    {
        std::snprintf(line, sizeof line, "  -\n");
    }
    out << line;
}

} // namespace

std::string NoteName(int note, int octave)
{
    if (note < 0 || note > 11)
    {
        return "?";
    }
    static const char kLetters[] = "CDEFGAB";
    // A black key takes the letter of the white key below it and a sharp sign, so note 1 in octave
    // 4 becomes "C#4".
    std::string name(1, kLetters[EqualTempered::Note::GetNameIndex(note, true)]);
    if (EqualTempered::Note::IsBlackKey(note))
    {
        name += '#';
    }
    return name + std::to_string(octave);
}

int Run(std::vector<std::string> const& args, std::ostream& out, std::ostream& err)
{
    Options options;
    bool help = false;
    if (!Parse(args, options, help, err))
    {
        err << "Try tuner_cli --help.\n";
        return kUsage;
    }
    if (help)
    {
        out << kUsageText;
        return kOK;
    }
    // libsndfile needs the format field to be zero when a file is opened for reading.
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(options.file.c_str(), SFM_READ, &info));
    if (!file)
    {
        err << "tuner_cli: cannot read \"" << options.file << "\" as a sound file: " << sf_strerror(nullptr)
            << "\n";
        return kFailed;
    }
    if (info.channels < 1 || info.samplerate < 1)
    {
        err << "tuner_cli: \"" << options.file << "\" has no channels or no sample rate\n";
        return kFailed;
    }
    if (info.frames == 0)
    {
        err << "tuner_cli: \"" << options.file << "\" holds no samples\n";
        return kFailed;
    }
    if (info.samplerate < Tuner::kMinSampleRate)
    {
        err << "tuner_cli: \"" << options.file << "\" has a sample rate of " << info.samplerate
            << " Hz; the tuner needs at least " << Tuner::kMinSampleRate << " Hz\n";
        return kFailed;
    }
    // Overrides --channels: with "right", a one-channel file would otherwise have only the zeros
    // analysed that fill the right buffer below.
    if (info.channels == 1)
    {
        options.enables = {true, false};
    }

    StereoKernel kernel(float(info.samplerate), kBlockSize);
    kernel.fReferenceFrequency = float(options.reference);
    kernel.SetProcessEnable(options.enables);
    TunerKernel::Array<bool, 2> flags = {false, false};

    const int channels = info.channels;
    std::vector<float> interleaved(size_t(kReadFrames) * size_t(channels));
    std::vector<float> left(kReadFrames), right(kReadFrames);
    // Frame positions of the refreshes: tick k at round(k·rate/30).
    long long tick = 1, framesDone = 0;
    // Each position is computed from k and not by adding steps, so rounding does not pile up: at
    // 32000 Hz the first three fall at frames 1067, 2133 and 3200.
    const auto tickFrame = [&](long long k)
    { return (k * info.samplerate + kRefreshesPerSecond / 2) / kRefreshesPerSecond; };
    out << "    time   frequency    note  deviation\n";
    for (;;)
    {
        const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), kReadFrames);
        // Both the end of the file and a read error stop the loop; sf_error tells them apart
        // below.
        if (got <= 0)
        {
            break;
        }
        for (sf_count_t i = 0; i < got; ++i)
        {
            left[size_t(i)] = interleaved[size_t(i) * size_t(channels)];
            right[size_t(i)] = channels > 1 ? interleaved[size_t(i) * size_t(channels) + 1] : 0.0f;
        }
        float* pair[2] = {left.data(), right.data()};
        for (sf_count_t at = 0; at < got;)
        {
            const long long untilTick = tickFrame(tick) - framesDone;
            // At 44100 Hz the first refresh is at frame 1470, reached by 22 blocks of 64 and one
            // of 62. tick moves on as soon as its frame is reached, which keeps untilTick above 0
            // and the loop advancing.
            const sf_count_t n =
                std::min<sf_count_t>({sf_count_t(kMaxBlock), got - at, sf_count_t(untilTick)});
            // pair keeps pointing at the start of the chunk; at tells where in it the block
            // begins.
            kernel.Process(pair, static_cast<unsigned long>(n), static_cast<unsigned long>(at), flags);
            at += n;
            framesDone += n;
            if (framesDone == tickFrame(tick))
            {
                PrintLine(out, double(tick) / kRefreshesPerSecond, kernel, options.reference);
                ++tick;
            }
        }
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    {
        err << "tuner_cli: reading \"" << options.file << "\" failed: " << sf_strerror(file.get()) << "\n";
        return kFailed;
    }
    // Catches a file whose header promises frames that the reading did not deliver.
    if (framesDone == 0)
    {
        err << "tuner_cli: \"" << options.file << "\" holds no samples\n";
        return kFailed;
    }
    return kOK;
}

} // namespace TunerCli
