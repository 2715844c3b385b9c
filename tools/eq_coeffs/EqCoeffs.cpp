/*
 * Prints the filter coefficients and the response in dB of a single EQ band. Parse turns the
 * arguments into Options, and OneBand presents them through the interface from which the display's
 * own code reads its bands. Run then asks KQEQDefaults for the coefficients of each piece and
 * KQEQKernel for the response, so the figures come from the display's code and not from a second
 * implementation. Parse has to succeed without --help before a OneBand is built, because that is
 * what guarantees a band type.
 */
#include "eq_coeffs/EqCoeffs.h"

#include "dsp/KQEQKernel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace EqCoeffs
{
namespace
{

// The limits repeat the table in Parse and the defaults repeat the initial values in Options, so a
// change to one needs the other.
const char kUsageText[] =
    "usage: eq_coeffs --type TYPE [--freq HZ] [--gain DB] [--width W] [--order N] [--rate HZ]\n"
    "                 [--at HZ]...\n"
    "Prints the coefficients b0 b1 b2 a1 a2 of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 +\n"
    "a2 z^-2) that the EQ display computes for one band, one line per second-order piece, and\n"
    "the band's response in dB at the band frequency and at every --at frequency.\n"
    "  --type TYPE   peak0, peak1, peak2, peak3 (the four peak shapes), lowshelf, highshelf,\n"
    "                highpass or lowpass\n"
    "  --freq HZ     the band's centre or corner frequency, 20 to 20000 (default 1000)\n"
    "  --gain DB     the gain of a peak or shelf, -20 to 20 (default 0)\n"
    "  --width W     the band width of a peak or shelf, 0.01 to 3 (default 1; larger is narrower)\n"
    "  --order N     the order of a high- or low-pass, 1 to 6 (default 2)\n"
    "  --rate HZ     the sample rate, 8000 to 384000 (default 44100)\n"
    "  --at HZ       a further frequency for the response, 0 to half the rate\n"
    "  --help        print this text\n";

struct Type
{
    char const* name;
    // Passed to the kernel through GetType. Run also tests it: 3 and 4 are the passes, which have
    // an order in place of gain and width.
    int kernelType;
    int section; // where the display keeps such a band
};

// Options points into this table, which is why it has static lifetime. The four peaks share
// section 3, while the shelves and passes each have a section of their own.
constexpr Type kTypes[] = {
    {"peak0", 5, 3},    {"peak1", 6, 3},     {"peak2", 7, 3},    {"peak3", 8, 3},
    {"lowshelf", 1, 1}, {"highshelf", 2, 5}, {"highpass", 4, 0}, {"lowpass", 3, 6},
};

struct Options
{
    // Null until --type is read. Parse refuses to finish with it null unless help was asked for.
    Type const* type = nullptr;
    double freq = 1000, gain = 0, width = 1, rate = 44100;
    int order = 2;
    std::vector<double> at;
};

// One enabled band in its section; the others off.
class OneBand : public KQEQKernel::DataForUIBase
{
public:
    // Needs a non-null o.type. The frequency is kept as radians per sample: 1000 Hz at 44100 Hz
    // becomes 2 pi * 1000 / 44100, about 0.1425.
    OneBand(Options const& o)
        : fType(o.type->kernelType), fSection(o.type->section), fOrder(o.order),
          fOmega(float(o.freq) * float(kTwoPi / o.rate)), fGain(float(o.gain)), fWidth(float(o.width))
    {
    }
    // The getters below ignore the section index and give the same values for each section;
    // GetEnabled alone singles out the band's own.
    int GetNumSections() const override { return KQEQKernel::kNumSections; }
    float GetFreq(int) const override { return fOmega; }
    float GetGain(int) const override { return fGain; }
    float GetWidth(int) const override { return fWidth; }
    int GetOrder(int) const override { return fOrder; }
    int GetType(int) const override { return fType; }
    bool GetEnabled(int s) const override { return s == fSection; }
    int Section() const { return fSection; }

private:
    int fType, fSection, fOrder;
    float fOmega, fGain, fWidth;
};

// Accepts the text only if strtod uses it up: "12x" stops at the x and fails. Empty text needs its
// own test because the end pointer would then sit on the terminator as after a full read. An
// overflow such as 1e999 is caught through errno, which strtod does not clear itself, and "inf"
// and "nan" through isfinite.
bool Number(std::string const& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Parses args; on a mistake says what was wrong and returns false.
bool Parse(std::vector<std::string> const& args, Options& o, bool& help, std::ostream& err)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string const& a = args[i];
        if (a == "--help" || a == "-h")
        {
            // Returns at once, so --help works without --type.
            help = true;
            return true;
        }
        struct Range
        {
            char const* option;
            double* target;
            double min, max;
            char const* what;
        };
        // Landing places for two options that cannot be stored directly: the order is read as a
        // double and then converted, and a response frequency is appended to a list. The table
        // below holds their addresses, so it is rebuilt for each argument.
        double order = o.order, at = 0;
        // The upper bound for --at is just a loose one, since --rate may come later on the command
        // line; the real limit is tested after the loop.
        const Range ranges[] = {
            {"--freq", &o.freq, 20, 20000, "the band frequency must be a number from 20 to 20000 Hz"},
            {"--gain", &o.gain, -20, 20, "the gain must be a number from -20 to 20 dB"},
            {"--width", &o.width, 0.01, 3, "the width must be a number from 0.01 to 3"},
            {"--rate", &o.rate, 8000, 384000, "the sample rate must be a number from 8000 to 384000 Hz"},
            {"--order", &order, 1, 6, "the order must be a whole number from 1 to 6"},
            {"--at", &at, 0, 1e9, "a response frequency must be a number from 0 Hz to half the rate"},
        };
        if (a == "--type")
        {
            if (i + 1 == args.size())
            {
                err << "eq_coeffs: --type needs a value\n";
                return false;
            }
            std::string const& v = args[++i];
            // Cleared first, so that an unknown name is caught even when an earlier --type was
            // valid.
            o.type = nullptr;
            for (Type const& t : kTypes)
                if (v == t.name)
                    o.type = &t;
            if (o.type == nullptr)
            {
                err << "eq_coeffs: unknown band type \"" << v
                    << "\"; use peak0 to peak3, lowshelf, highshelf, highpass or lowpass\n";
                return false;
            }
            continue;
        }
        Range const* range = nullptr;
        for (Range const& r : ranges)
            if (a == r.option)
                range = &r;
        if (range == nullptr)
        {
            err << "eq_coeffs: unknown argument \"" << a << "\" (see --help)\n";
            return false;
        }
        if (i + 1 == args.size())
        {
            err << "eq_coeffs: " << a << " needs a value\n";
            return false;
        }
        std::string const& v = args[++i];
        double value = 0;
        // Both limits are inclusive. An order of 2.5 lies in range but differs from its floor of
        // 2, so it is refused.
        if (!Number(v, value) || value < range->min || value > range->max ||
            (a == "--order" && value != std::floor(value)))
        {
            err << "eq_coeffs: " << range->what << ", not \"" << v << "\"\n";
            return false;
        }
        *range->target = value;
        // The value has just gone into the local through range->target; this carries it over to
        // the options.
        if (a == "--order")
            o.order = int(order);
        if (a == "--at")
            o.at.push_back(at);
    }
    if (o.type == nullptr)
    {
        err << "eq_coeffs: say which band with --type (see --help)\n";
        return false;
    }
    // At 44100 Hz a frequency of 22050 passes and 22051 does not. The band's own frequency is not
    // compared with the rate here; Run sets it against the kernel's limit.
    for (double f : o.at)
        if (f > o.rate / 2)
        {
            err << "eq_coeffs: a response frequency must be a number from 0 Hz to half the rate, not " << f
                << " Hz at " << o.rate << " Hz\n";
            return false;
        }
    return true;
}

// The format must take exactly one double. Output beyond 63 characters would be cut off.
std::string Format(char const* format, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

} // namespace

int Run(std::vector<std::string> const& args, std::ostream& out, std::ostream& err)
{
    Options o;
    bool help = false;
    if (!Parse(args, o, help, err))
        return kUsage;
    // Has to come before OneBand is built, as the band type may still be null here.
    if (help)
    {
        out << kUsageText;
        return kOK;
    }
    const OneBand band(o);
    const KQEQKernel kernel(float(o.rate), 0);
    const bool pass = o.type->kernelType == 3 || o.type->kernelType == 4;
    out << "band: " << o.type->name << " at " << Format("%g", o.freq) << " Hz";
    if (pass)
        out << ", order " << o.order;
    else
        out << ", gain " << Format("%g", o.gain) << " dB, width " << Format("%g", o.width);
    out << ", rate " << Format("%g", o.rate) << " Hz\n";

    // A pass is a chain of second-order pieces, with a first-order one at the end when the order
    // is odd. Order 5 gives (5 + 1) / 2 = 3 pieces of orders 2, 2 and 1; order 6 gives three of
    // order 2. A peak or shelf is one piece.
    const int pieces = pass ? (o.order + 1) / 2 : 1;
    for (int i = 0; i < pieces; ++i)
    {
        const int pieceOrder = (pass && i == pieces - 1 && o.order % 2 == 1) ? 1 : 2;
        double b0, b1, b2, a1, a2;
        KQEQDefaults::GetTransferFunctionCoeffs(band, band.Section(), i, pieceOrder, b0, b1, b2, a1, a2);
        out << "piece " << i << " (order " << pieceOrder << "): b0 " << Format("%.9g", b0) << "  b1 "
            << Format("%.9g", b1) << "  b2 " << Format("%.9g", b2) << "  a1 " << Format("%.9g", a1) << "  a2 "
            << Format("%.9g", a2) << "\n";
    }
    // This is a remark and not an error: the coefficients are already printed and the response
    // still follows.
    if (o.freq > kernel.GetMaxFreq() * KQEQKernel::kMaxFreqTolerance)
        out << "note: above the drawable limit of " << Format("%g", kernel.GetMaxFreq())
            << " Hz at this rate: the display leaves this band out\n";

    // The band's own frequency comes first, then the --at values in the order given.
    std::vector<float> freqs{float(o.freq)};
    for (double f : o.at)
        freqs.push_back(float(f));
    std::vector<float> dB(freqs.size());
    // The last argument is a bit mask of sections with just this band's bit set, for example 1 <<
    // 3 = 8 for a peak. Both arrays hold freqs.size() elements, the count passed along with them.
    kernel.GetOverallResponse(band, protected_ptr<float>(freqs.data()), protected_ptr<float>(dB.data()),
                              freqs.size(), 1ul << band.Section());
    for (size_t k = 0; k < freqs.size(); ++k)
    {
        // A response that rounds to 0 is shown as 0.00, not -0.00.
        const double shown = std::fabs(dB[k]) < 0.005 ? 0.0 : double(dB[k]);
        out << "response at " << Format("%g", freqs[k]) << " Hz: " << Format("%.2f", shown) << " dB\n";
    }
    return kOK;
}

} // namespace EqCoeffs
