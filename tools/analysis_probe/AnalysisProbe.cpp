/*
 * Reads interleaved stereo float samples, feeds them to an FFTProcessor hop by hop and prints the
 * results as one JSON object. Run first settles the arguments, then picks a Source: the given
 * stream for "-", a file descriptor otherwise. Blocks of raw bytes come from the Source, are
 * decoded into two hop-sized channel buffers and go to the processor; the closing steps, the
 * correlation and the reduction to display points follow once the input has ended. The JSON is
 * written after the last check has passed, so a failed run leaves out empty and explains itself on
 * err.
 */
#include "analysis_probe/AnalysisProbe.h"

#include "analysis/FFTProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <sstream>

namespace AnalysisProbe
{

namespace
{

constexpr char const* kUsageText =
    "usage: analysis_probe [--rate HZ] [--thinning T] [--offset DB] FILE|-\n"
    "  FILE holds interleaved little-endian float32 stereo frames (left, right); - reads stdin.\n"
    "  --rate      sample rate in Hz for the frequencies (default 48000, 1 .. 1000000)\n"
    "  --thinning  display thinning factor (default 6, 0 .. 12)\n"
    "  --offset    dB added to the spectrum points (default 0, -1000 .. 1000)\n";

// Accepts the text when strtod uses all of it and the result lies in low .. high, both ends
// included. Thus "48000" passes for --rate, while "48k" stops at the k and is refused. value is
// left alone on failure, so a default stays in place.
bool ParseNumber(std::string const& text, double low, double high, double& value)
{
    if (text.empty())
    {
        return false;
    }
    char* end = nullptr;
    // strtod reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure here.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // NaN fails both range comparisons and would slip through, so isfinite has to catch it.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v) || v < low || v > high)
    {
        return false;
    }
    value = v;
    return true;
}

// A JSON number, or null for what JSON cannot hold.
std::string Number(double v)
{
    if (!std::isfinite(v))
    {
        return "null";
    }
    std::ostringstream s;
    // Nine significant digits are enough to bring any float32 back unchanged.
    s << std::setprecision(9) << v;
    return s.str();
}

std::string Pair(float a, float b)
{
    return "[" + Number(a) + ", " + Number(b) + "]";
}

// Puts the value together from single bytes, so the result does not depend on the host's byte
// order. 00 00 80 3F becomes 0x3F800000, which is 1.0.
float FromLittleEndian(unsigned char const* p)
{
    uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return std::bit_cast<float>(bits);
}

constexpr size_t kFrameBytes = 8;
// Frames read at a time: a whole number of hops.
constexpr size_t kBlockFrames = 64 * FFTProcessor::kHopSize;

// Where the frames come from. Read fills as much of the buffer as the input still holds (less only
// at its end) and says in words what went wrong when it cannot.
class Source
{
public:
    virtual ~Source() = default;
    virtual bool Read(unsigned char* into, size_t want, size_t& got, std::string& error) = 0;
};

class StreamSource : public Source
{
public:
    explicit StreamSource(std::istream& in) : fIn(in) {}

    bool Read(unsigned char* into, size_t want, size_t& got, std::string& error) override
    {
        got = 0;
        // A caller's stream may have exceptions switched on; they become an ordinary error text
        // here.
        try
        {
            fIn.read(reinterpret_cast<char*>(into), std::streamsize(want));
            // Reaching the end sets failbit as well as eofbit, so bad() alone counts as an error
            // and a short count is a normal result.
            got = size_t(fIn.gcount());
            if (fIn.bad())
            {
                error = "the stream failed";
                return false;
            }
        }
        catch (std::exception const& e)
        {
            error = e.what();
            return false;
        }
        return true;
    }

private:
    std::istream& fIn;
};

class FileSource : public Source
{
public:
    // Null, with the reason in error, for what cannot be opened or is no file (a directory).
    static std::unique_ptr<FileSource> Open(std::string const& path, std::string& error)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            error = "cannot open \"" + path + "\": " + std::strerror(errno);
            return nullptr;
        }
        // Opening a directory for reading succeeds, so the kind of file has to be asked for
        // separately.
        struct stat st;
        if (::fstat(fd, &st) != 0)
        {
            error = "cannot open \"" + path + "\": " + std::strerror(errno);
        }
        else if (S_ISDIR(st.st_mode))
        {
            error = "\"" + path + "\" is a directory, not a file of frames";
        }
        // error doubles as the failure flag, so the caller has to pass it in empty. The descriptor
        // has no owner yet and is closed by hand.
        if (!error.empty())
        {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<FileSource>(new FileSource(fd));
    }
    ~FileSource() override { ::close(fFd); }

    bool Read(unsigned char* into, size_t want, size_t& got, std::string& error) override
    {
        got = 0;
        // read may return less than asked, for example from a pipe, so the loop goes on until the
        // buffer is full or read returns 0. Run takes a short count for the end of the input and
        // depends on this.
        while (got < want)
        {
            ssize_t n = ::read(fFd, into + got, want - got);
            // A signal interrupted the call before it moved any data; asking again loses nothing.
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n < 0)
            {
                error = std::strerror(errno);
                return false;
            }
            if (n == 0)
            {
                break;
            }
            got += size_t(n);
        }
        return true;
    }

private:
    explicit FileSource(int fd) : fFd(fd) {}
    int fFd;
};

} // namespace

int Run(std::vector<std::string> const& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    double rate = 48000, thinning = 6, offset = 0;
    std::string path;
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string const& a = args[i];
        double* target = nullptr;
        double low = 0, high = 0;
        if (a == "--rate")
        {
            target = &rate, low = 1, high = 1e6;
        }
        else if (a == "--thinning")
        {
            target = &thinning, low = 0, high = double(FFTProcessor::kMaxThinningFactor);
        }
        else if (a == "--offset")
        {
            target = &offset, low = -1000, high = 1000;
        }
        else if (a == "-h" || a == "--help")
        {
            out << kUsageText;
            return kOK;
        }
        else if (a.size() > 1 && a[0] == '-')
        {
            err << "analysis_probe: unknown option \"" << a << "\"\n" << kUsageText;
            return kUsage;
        }
        else if (!path.empty())
        {
            err << "analysis_probe: unexpected argument \"" << a << "\"\n" << kUsageText;
            return kUsage;
        }
        else
        {
            // A lone "-" is too short to count as an option and ends up here as the path.
            path = a;
            continue;
        }
        // The next word is taken as the value whatever it starts with, so "--offset -6" works.
        if (i + 1 >= args.size() || !ParseNumber(args[i + 1], low, high, *target))
        {
            err << "analysis_probe: " << a << " needs a number from " << low << " to " << high << "\n";
            return kUsage;
        }
        ++i;
    }
    if (std::floor(thinning) != thinning)
    {
        err << "analysis_probe: --thinning needs a whole number\n";
        return kUsage;
    }
    if (path.empty())
    {
        err << "analysis_probe: no input named\n" << kUsageText;
        return kUsage;
    }

    std::unique_ptr<Source> source;
    if (path == "-")
    {
        source = std::make_unique<StreamSource>(in);
    }
    else
    {
        std::string error;
        source = FileSource::Open(path, error);
        if (!source)
        {
            err << "analysis_probe: " << error << "\n";
            return kBadInput;
        }
    }

    // A clock that stands still: the decayed spectrum is the peak held over the whole input.
    auto processor = std::make_unique<FFTProcessor>([] { return 0.0; });
    int compactions = 0;
    processor->SetDebugPrint(
        [&compactions](char const* message)
        {
            if (std::strcmp(message, FFTProcessor::kWindowLoopMsg) == 0)
            {
                ++compactions;
            }
        });
    processor->ClearInputBuffer();
    processor->ClearOutputBuffer();
    std::vector<float> left(FFTProcessor::kHopSize), right(FFTProcessor::kHopSize);
    float* channels[2] = {left.data(), right.data()};
    long analyses = 0;

    // The input is read a block at a time and handed on a hop at a time. Reads fill the block
    // until the input ends, so a short hop comes only at the end, as when the input was held whole.
    std::vector<unsigned char> block(kBlockFrames * kFrameBytes);
    size_t total = 0;
    size_t got = 0;
    // An input that exactly fills the block needs one more turn, which reads 0 bytes, hands on
    // nothing and ends the loop.
    do
    {
        std::string error;
        if (!source->Read(block.data(), block.size(), got, error))
        {
            err << "analysis_probe: reading \"" << path << "\" failed: " << error << "\n";
            return kBadInput;
        }
        total += got;
        if (got % kFrameBytes != 0)
        {
            break; // the input ended inside a frame: refused below
        }
        const size_t frames = got / kFrameBytes;
        for (size_t done = 0; done < frames;)
        {
            // Blocks hold 64 whole hops, so no hop straddles two reads; 1.5 hops in the last block
            // are passed on as one full hop and one half.
            size_t n = std::min<size_t>(FFTProcessor::kHopSize, frames - done);
            for (size_t k = 0; k < n; ++k)
            {
                left[k] = FromLittleEndian(&block[(done + k) * kFrameBytes]);
                right[k] = FromLittleEndian(&block[(done + k) * kFrameBytes + 4]);
            }
            analyses += processor->SaveSamplesAndAnalyze(channels, {true, true}, 2, 0, long(n));
            done += n;
        }
    } while (got == block.size());
    // Every block before the last is a multiple of 8 bytes, so this remainder is that of the last
    // read. 20 bytes hold two frames and 4 bytes more, and are refused.
    if (total % kFrameBytes != 0)
    {
        err << "analysis_probe: " << total
            << " bytes is not a whole number of stereo float32 frames (8 bytes each)\n";
        return kBadInput;
    }
    size_t frames = total / kFrameBytes;
    if (frames == 0)
    {
        err << "analysis_probe: no frames in \"" << path << "\"\n";
        return kBadInput;
    }
    processor->ConvertMaximumToPower();
    processor->ApplySlowDecay();
    // frames is at least 1 here, so the subtraction cannot wrap: 100 frames give a length of 99,
    // one frame gives 0.
    unsigned long correlationLength = std::min<unsigned long>(8192, frames - 1);
    processor->CalculateCorrelationCoefficient(correlationLength);

    unsigned long T = (unsigned long)thinning;
    // The result arrays are sized by the count of display points, the map by the full spectrum.
    unsigned long points = FFTProcessor::GetDisplaySizeFromThinningFactor(FFTProcessor::kSpectrumSize, T);
    std::vector<float> frequencies(points), spectrum(points);
    std::vector<unsigned long> map(FFTProcessor::kSpectrumSize);
    float peak = FFTProcessor::kSpectrumFloorDb;
    // The order matters: the mapping fills map, which the reduction then uses, and || skips the
    // reduction when the mapping fails.
    if (!FFTProcessor::SetupTransformToDisplayMapping(FFTProcessor::kSpectrumSize, T, float(rate),
                                                      frequencies, points, map,
                                                      FFTProcessor::kSpectrumSize) ||
        !processor->GetSpectralAnalysis(spectrum, points, peak, T, map, FFTProcessor::kSpectrumSize,
                                        float(offset)))
    {
        err << "analysis_probe: the spectrum could not be reduced\n";
        return kUsage;
    }
    size_t peakPoint = 0;
    for (size_t j = 1; j < points; ++j)
    {
        if (spectrum[j] > spectrum[peakPoint])
        {
            peakPoint = j;
        }
    }

    FFTProcessor::MinMaxValues const& m = *processor->GetMinMax();
    out << "{\n";
    out << "  \"frames\": " << frames << ",\n";
    out << "  \"sampleRate\": " << Number(rate) << ",\n";
    out << "  \"analyses\": " << analyses << ",\n";
    out << "  \"compactions\": " << compactions << ",\n";
    out << "  \"minMax\": {\"left\": " << Pair(m.fLeftMin, m.fLeftMax)
        << ", \"right\": " << Pair(m.fRightMin, m.fRightMax) << ", \"sum\": " << Pair(m.fSumMin, m.fSumMax)
        << ", \"difference\": " << Pair(m.fDiffMin, m.fDiffMax) << "},\n";
    out << "  \"correlation\": {\"frames\": " << correlationLength
        << ", \"coefficient\": " << Number(processor->GetCorrelationCoefficient()) << "},\n";
    // Without an analysis the point found above has no meaning, so the frequency is null instead
    // of the first point's.
    out << "  \"spectrum\": {\"thinning\": " << T << ", \"offsetDb\": " << Number(offset)
        << ", \"peakDb\": " << Number(peak)
        << ", \"peakFrequency\": " << (analyses > 0 ? Number(frequencies[peakPoint]) : "null")
        << ",\n    \"points\": [";
    for (size_t j = 0; j < points; ++j)
    {
        out << (j == 0 ? "" : ", ") << "[" << Number(frequencies[j]) << ", " << Number(spectrum[j]) << "]";
    }
    out << "]}\n}\n";
    return kOK;
}

} // namespace AnalysisProbe
