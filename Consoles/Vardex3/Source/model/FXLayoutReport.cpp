/*
 * Turns a model name or number, a sample rate and two optical bank modes into a plain-text account
 * of channel maps and meter offsets. The constant table returned by Models() is the shared source:
 * lookups, name lists and the full dump all walk it in the same order. Text arguments pass from
 * the tool entry point to DescribeFXLayout, which parses and checks them, and then as numbers to
 * Describe. Describe has the model's builder fill the maps first, because the meter layout is set
 * up from those maps and their pair counts. The full dump skips the parsing and calls Describe
 * directly.
 */
#include "model/FXLayoutReport.h"

#include "model/FXLayout.h"
#include "model/MixerMath.h"

#include <algorithm>
#include <cctype>
#include <sstream>

using namespace VardexFX;

namespace
{
// One signature shared by the builders of all models, so that the table can hold them as plain
// function pointers. The two signed char pointers receive the maps, and the int references that
// follow them receive the pair counts.
typedef void (*MapsBuilder)(SampleRateMult, int, int, int, int, signed char*, int&, signed char*, int&);

struct FXModel
{
    const char* key;
    const char* name;
    // A model may answer to several numbers: both 16 and 22 select the Karvomk3Hybrid entry. A
    // number must appear in one entry only, since FindModel stops at the first match.
    std::vector<unsigned> devTypes;
    MapsBuilder build;
    int inLength;
    int outLength;
    // Held by value as the base type, so a derived object used as initialiser is reduced to its
    // base part. It serves as a template that Describe copies before setting it up.
    LevelMeterIndicesBase meters;
};

// The table is built on the first call and stays unchanged until the program ends, so the pointers
// FindModel hands out remain valid. The order of the entries decides the order of the name list
// and of the full dump.
std::vector<FXModel> const& Models()
{
    static const std::vector<FXModel> models = {
        {"Karvomk3",
         "Karvo mk3",
         {10},
         OrvoKarvomk3::BuildChannelMaps,
         OrvoKarvomk3::kInputMapLength,
         OrvoKarvomk3::kOutputMapLength,
         OrvoKarvomk3::LevelMeterIndices()},
        {"Karvomk3Hybrid",
         "Karvo mk3 Hybrid, Vizodi",
         {16, 22},
         OrvoKarvomk3USB::BuildChannelMaps,
         OrvoKarvomk3USB::kInputMapLength,
         OrvoKarvomk3USB::kOutputMapLength,
         OrvoKarvomk3USB::LevelMeterIndices()},
        {"Briskomk3",
         "Brisko mk3",
         {11},
         OrvoBriskomk3::BuildChannelMaps,
         OrvoBriskomk3::kInputMapLength,
         OrvoBriskomk3::kOutputMapLength,
         OrvoBriskomk3::LevelMeterIndices()},
        {"Briskomk3Hybrid",
         "Brisko mk3 Hybrid",
         {18},
         OrvoBriskomk3USB::BuildChannelMaps,
         OrvoBriskomk3USB::kInputMapLength,
         OrvoBriskomk3USB::kOutputMapLength,
         OrvoBriskomk3USB::LevelMeterIndices()},
        {"MolvanMk3",
         "Molvan mk3",
         {13},
         OrvoMolvanMk3::BuildChannelMaps,
         OrvoMolvanMk3::kInputMapLength,
         OrvoMolvanMk3::kOutputMapLength,
         OrvoMolvanMk3::LevelMeterIndices()},
        {"PexarMk3",
         "Pexar mk3",
         {12},
         OrvoPexarMk3::BuildChannelMaps,
         OrvoPexarMk3::kInputMapLength,
         OrvoPexarMk3::kOutputMapLength,
         OrvoPexarMk3::LevelMeterIndices()},
        {"PexarMk3Hybrid",
         "Pexar mk3 Hybrid",
         {14},
         OrvoPexarMk3USB::BuildChannelMaps,
         OrvoPexarMk3USB::kInputMapLength,
         OrvoPexarMk3USB::kOutputMapLength,
         OrvoPexarMk3USB::LevelMeterIndices()},
        {"Sorvik",
         "Sorvik",
         {20},
         OrvoSorvik::BuildChannelMaps,
         OrvoSorvik::kInputMapLength,
         OrvoSorvik::kOutputMapLength,
         OrvoSorvik::LevelMeterIndices()},
    };
    return models;
}

constexpr unsigned long kStandardRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// A whole decimal number of at most 9 digits.
bool ParseCount(std::string const& text, unsigned long& value)
{
    // Nine digits reach at most 999999999, which fits even a 32-bit unsigned long, so stoul cannot
    // throw. Signs, spaces and empty text are refused, leading zeros are accepted, and value keeps
    // its old content on failure. The unsigned char parameter matters because isdigit is undefined
    // for negative char values.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    {
        return false;
    }
    value = std::stoul(text);
    return true;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

FXModel const* FindModel(std::string const& text)
{
    unsigned long number = 0;
    const bool numeric = ParseCount(text, number);
    for (FXModel const& m : Models())
    {
        // Text made of digits is compared with the device numbers alone, other text with the keys
        // regardless of case. So "22" and "karvomk3hybrid" find the same entry, while the display
        // name with its spaces finds none.
        if (numeric ? std::find(m.devTypes.begin(), m.devTypes.end(), number) != m.devTypes.end()
                    : Lower(m.key) == Lower(text))
        {
            return &m;
        }
    }
    return nullptr;
}

void PrintMap(std::ostream& out, const char* label, signed char const* map, int length, int pairs)
{
    out << "  " << label;
    for (int i = 0; i < length; ++i)
    {
        out << ' ';
        if (map[i] < 0)
        {
            out << '-';
        }
        else
        {
            // Without the cast the stream would print the signed char as a character, so 65 would
            // come out as the letter A.
            out << static_cast<int>(map[i]);
        }
    }
    out << "  (" << pairs << " pairs, " << 2 * pairs << " channels)\n";
}

// Expects bank modes from 0 to 2, which DescribeFXLayout checks and the full dump's loops
// guarantee.
std::string Describe(FXModel const& model, unsigned long rate, int bankA, int bankB)
{
    const SampleRateMode mode = ConvertSampleRateToSampleRateMode(rate);
    const SampleRateMult mult = GetSampleRateMult(mode);
    // PrintMap reads inLength and outLength entries from these arrays, so neither length of a
    // model may exceed kMaxPairs.
    signed char in[LevelMeterIndicesBase::kMaxPairs];
    signed char out[LevelMeterIndicesBase::kMaxPairs];
    int inPairs = 0;
    int outPairs = 0;
    // The bank pair is passed twice so that inputs and outputs get the same optical setting.
    model.build(mult, bankA, bankB, bankA, bankB, in, inPairs, out, outPairs);
    // Setup works on a copy, because the table entry is constant and has to start fresh for the
    // next rate or bank setting.
    LevelMeterIndicesBase m = model.meters;
    m.Setup(mode, in, model.inLength, out, model.outLength, inPairs, outPairs);

    std::ostringstream text;
    text << model.name << " (DevType";
    for (unsigned type : model.devTypes)
    {
        text << ' ' << type;
    }
    text << ") at " << rate << " Hz (mode " << static_cast<int>(mode) << ", " << static_cast<int>(mult)
         << "x), bank A " << bankA << ", bank B " << bankB << '\n';
    PrintMap(text, "input map ", in, model.inLength, inPairs);
    PrintMap(text, "output map", out, model.outLength, outPairs);
    // The maps are already in the text here, so a rate without metering still yields a useful
    // report; only the counts and offsets are left out.
    if (!m.IsMetering())
    {
        text << "  meters      none at this rate\n";
        return text.str();
    }
    text << "  meters      clip " << m.GetNumClipIndicators() << ", mixes " << m.GetNumMixes() << ", inputs "
         << m.GetNumInputChannels() << ", outputs " << m.GetNumOutputChannels() << "; meter bytes "
         << m.GetNumMeterBytes() << ", pad " << m.GetNumPadBytes() << ", frame "
         << m.GetNumMeterBytes() + 8 + m.GetNumPadBytes() << ", largest without pad "
         << m.GetMaxNumNonPadBytes() << '\n';
    text << "  first words clip " << m.FirstInputClipIndicatorOffset() << ", pre peak "
         << m.FirstPreFXInputPeakOffset() << ", mix peak " << m.FirstMixPeakOffset() << ", post peak "
         << m.FirstPostFXInputPeakOffset() << ", out peak " << m.FirstOutputPeakOffset() << ", pre rms "
         << m.FirstPreFXInputRmsOffset() << ", mix rms " << m.FirstMixRmsOffset() << ", post rms "
         << m.FirstPostFXInputRmsOffset() << ", out rms " << m.FirstOutputRmsOffset() << ",\n"
         << "              in comp level " << m.FirstInputCompressorInputLevelOffset() << ", out comp level "
         << m.FirstOutputCompressorInputLevelOffset() << ", in comp gain "
         << m.FirstInputCompressorGainOffset() << ", out comp gain " << m.FirstOutputCompressorGainOffset()
         << ", in leveler " << m.FirstInputLevelerGainOffset() << ", out leveler "
         << m.FirstOutputLevelerGainOffset() << '\n';
    return text.str();
}

// Ends without a line break because the usage printer appends the model names to this line.
const char kUsage[] = "usage: fx-layout <model> <rate> <bankA> <bankB>\n"
                      "  model: a DevType number or one of";
} // namespace

std::vector<std::string> FXLayoutModelNames()
{
    std::vector<std::string> names;
    for (FXModel const& m : Models())
    {
        names.push_back(m.key);
    }
    return names;
}

// Checks the model first, then the rate, then the banks, and reports the first failure only. The
// report is written on success alone and error on failure alone, so the other string keeps what
// the caller had in it.
bool DescribeFXLayout(std::string const& model, std::string const& rate, std::string const& bankA,
                      std::string const& bankB, std::string& report, std::string& error)
{
    FXModel const* found = FindModel(model);
    if (found == nullptr)
    {
        error = "unknown model \"" + model + "\"";
        return false;
    }
    unsigned long hz = 0;
    if (!ParseCount(rate, hz))
    {
        error = "the rate \"" + rate + "\" is not a whole number of Hz";
        return false;
    }
    unsigned long a = 0;
    unsigned long b = 0;
    if (!ParseCount(bankA, a) || a > 2 || !ParseCount(bankB, b) || b > 2)
    {
        error =
            "bank modes are 0 (off), 1 (TOSLink) or 2 (ADAT), not \"" + bankA + "\" and \"" + bankB + "\"";
        return false;
    }
    report = Describe(*found, hz, static_cast<int>(a), static_cast<int>(b));
    return true;
}

// Joins 8 models at 6 rates with 9 bank pairs, 432 reports in all, with bank B changing fastest.
std::string DescribeAllFXLayouts()
{
    std::string all;
    for (FXModel const& m : Models())
    {
        for (unsigned long rate : kStandardRates)
        {
            for (int a = 0; a <= 2; ++a)
            {
                for (int b = 0; b <= 2; ++b)
                {
                    all += Describe(m, rate, a, b);
                }
            }
        }
    }
    return all;
}

int RunFXLayoutTool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err)
{
    auto usage = [](std::ostream& to)
    {
        to << kUsage;
        for (std::string const& name : FXLayoutModelNames())
        {
            to << ' ' << name;
        }
        to << "\n  rate: in Hz; bankA, bankB: 0 off, 1 TOSLink, 2 ADAT\n";
    };
    // Options are looked at before the argument count, so --help works with any number of
    // arguments. The first option met decides: an unknown one ahead of --help ends with status 2.
    for (std::string const& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            usage(out);
            return 0;
        }
        // A dash followed by a digit passes as an ordinary argument, so "-1" as a bank mode gets
        // the specific message from DescribeFXLayout instead of being called an unknown option.
        if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) // not a number
        {
            err << "fx-layout: unknown option \"" << a << "\"\n";
            usage(err);
            return 2;
        }
    }
    if (args.size() != 4)
    {
        usage(err);
        return 2;
    }
    std::string report;
    std::string error;
    if (!DescribeFXLayout(args[0], args[1], args[2], args[3], report, error))
    {
        err << "fx-layout: " << error << '\n';
        return 2;
    }
    out << report;
    return 0;
}
