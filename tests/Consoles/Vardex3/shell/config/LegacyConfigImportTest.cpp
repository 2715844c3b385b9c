// The import of the earlier consoles' binary configuration files: headers, every body layout,
// the item tree they make, short files and long texts. The files are written here, byte by byte.
#include "config/LegacyConfigImport.h"

#include "Stream/BufStrm.h"

#include "support/ScratchDir.h"
#include "support/TextHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using testsupport::S;
using testsupport::U;
using ConfigPtr = boost::shared_ptr<Zorbine::ContainerItem>;

namespace
{

// The header tests need this text matched whole and in the same case: a shortened one, one with an
// extra character before its NUL and one with a capital first letter are all refused. Its length
// also sets the first cut in EveryLayoutCutShortFails, so the two follow each other.
const std::string kMagicFW = "com.orvo.firewire.vardex.config.file";
const std::string kMagicQL = "Vardex Tarnel Orvo Inc";

// ---- Writing the files

// The bytes of a file: numbers as 32-bit integers in the file's byte order, texts with their NUL.
class LegacyBytes
{
public:
    // Big-endian unless asked otherwise. Numbers alone depend on the flag; texts are written the
    // same in both orders.
    explicit LegacyBytes(bool littleEndian = false) : fLittleEndian(littleEndian) {}
    LegacyBytes& Num(int64_t value)
    {
        // The conversion to unsigned wraps modulo 2^32, so negative numbers come out in two's
        // complement: -1 becomes FF FF FF FF. Shifting the unsigned copy also avoids shifting a
        // negative value.
        uint32_t v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i)
        {
            // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24. The number 3
            // is thus written as 00 00 00 03 or as 03 00 00 00.
            int shift = fLittleEndian ? 8 * i : 24 - 8 * i;
            fBytes.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
        return *this;
    }
    LegacyBytes& Text(const std::string& text)
    {
        fBytes += text;
        // Appending a std::string copies its characters without a terminator, so the NUL is added
        // by hand. An empty text is therefore one byte, not none.
        fBytes.push_back('\0');
        return *this;
    }
    // Takes the magic's length plus 1 plus 8 bytes. The versions go through Num and so follow the
    // byte order, which is what the little-endian header rows rely on.
    LegacyBytes& Header(const std::string& magic, int64_t major, int64_t minor)
    {
        return Text(magic).Num(major).Num(minor);
    }
    // Public because the tests read the finished bytes straight off the end of a chain of calls.
    // The string holds NULs, so use its size and not its C string.
    std::string fBytes;

private:
    bool fLittleEndian;
};

// The stored numbers of the fixture files, different in every field, so that a field read from
// the wrong place or converted the wrong way shows.
int32_t Switch(int n)
{
    // Stores 5 rather than 1 for "on", so that an importer passing the number through unchanged
    // fails the tests, which expect 1.
    return n % 2 == 0 ? 0 : 5; // any number but 0 is on
}
int32_t MixFader(int bus, int input)
{
    // Inputs stay below 100, so every bus and input pair has its own number: bus 3, input 17 gives
    // 317.
    return 100 * bus + input;
}
int32_t Pan(int bus, int input)
{
    // Deliberately goes below zero to exercise signed reading: bus 3, input 17 gives 17 - 20 - 3 =
    // -6. The FireWire layouts and PCI 1.0 are expected to add 64 to it, giving 58, while PCI 2.0
    // keeps it as stored.
    return input - 20 - bus;
}
int32_t Balance(int, int input)
{
    // Depends on the input alone, and Width on the bus alone, so the two show which index a
    // misplaced record got wrong. The unused parameter keeps the call the same as its neighbours'.
    return -input;
}
int32_t Width(int bus, int)
{
    return bus - 30;
}
int32_t Preference(int bus, int input)
{
    // Runs through 0, 1 and 2 because the families treat the number differently. The FireWire
    // tests look at 2 and 0, and the PCI 2.0 test also at 1, which counts as on there.
    return (bus + input) % 3;
}
int32_t BusFader(int bus)
{
    return 1000 + bus;
}
int32_t Trim(int channel)
{
    // Climbs past 255 on the higher channels on purpose: channel 22 gives 254 and channel 23 gives
    // 261. Channel 23 therefore also exercises a stored number slightly above the usual top.
    return 100 + 7 * channel;
}
// Bus 2's name is empty.
std::string BusName(int bus)
{
    // The empty name is why the expected trees hold one BusName fewer than there are buses, 47 for
    // 48.
    return bus == 2 ? std::string() : "Bus " + std::to_string(bus);
}
// Pair ids and pair records: the pairs that start at a multiple of 4 are linked.
int32_t PairID(int input)
{
    // Two equal ids mean a linked pair. Inputs 0 and 1 both give 0, inputs 2 and 3 give 1002 and
    // 1003, and inputs 4 and 5 both give 2, so linked and unlinked pairs alternate.
    return input % 4 < 2 ? input / 2 : 1000 + input;
}

// The defaults describe a big-endian 3.0 file of DevType 6, which is what WriteFW({}) writes.
// Tests name just the fields they change, in the order declared here, as designated initializers
// require.
struct FWLayout
{
    int64_t major = 3;
    int64_t minor = 0;
    bool littleEndian = false;
    // Reaches the file only when the version carries the DevType block; for 1.0 it has no effect.
    int32_t devType = 6;
};

// A FireWire-console file of any major version, with the blocks its version and minor carry.
std::string WriteFW(const FWLayout& l)
{
    LegacyBytes f(l.littleEndian);
    f.Header(kMagicFW, l.major, l.minor);
    const bool v3 = l.major == 3;
    // These counts size the later blocks too, except the four pad records, so a wrong count here
    // moves everything written behind it.
    const int buses = v3 ? 16 : 4, inputs = v3 ? 32 : 20;
    // Eight records of two switches with opposite parity, so swapped fields show. Input 3 stores 5
    // and then 0, which the version 3 test expects as Boost 1 and InputLevel 0.
    for (int input = 0; input < 8; ++input)
        f.Num(Switch(input)).Num(Switch(input + 1));
    for (int bus = 0; bus < buses; ++bus)
    {
        // The assignment is stored with 0x30 added and expected back without it: bus 15 stores
        // 0x3F and must read as 15. The variable-length name comes first, so the position of each
        // later field depends on the names before it.
        f.Text(BusName(bus)).Num(0x30 + bus).Num(Switch(bus)).Num(BusFader(bus));
        for (int input = 0; input < inputs; ++input)
        {
            // Order is solo, mute, fader, pan. Solo and mute use neighbouring numbers, so exactly
            // one of them is on in any record: for bus 3, input 17 solo is Switch(20) = 0 and mute
            // Switch(21) = 5.
            f.Num(Switch(bus + input))
                .Num(Switch(bus + input + 1))
                .Num(MixFader(bus, input))
                .Num(Pan(bus, input));
            // Version 3 keeps these three inside the input's record, making it seven numbers
            // instead of four. Earlier versions that have them carry them in a block of their own
            // at the end.
            if (v3)
                f.Num(Balance(bus, input)).Num(Width(bus, input)).Num(Preference(bus, input));
        }
    }
    // The three blocks build on each other: version 1 gains one with each of the minors 1, 2 and
    // 3. Version 2.0 stands where 1.2 does, and a minor other than 0 adds the pairs, as in 1.3.
    const bool devType = l.major >= 2 || l.minor >= 1;
    const bool phase = l.major >= 2 || l.minor >= 2;
    const bool pairs = v3 || (l.major == 2 && l.minor != 0) || (l.major == 1 && l.minor >= 3);
    if (devType)
    {
        // The four pad records are written for every DevType, even those whose import ignores
        // them, so a reader has to step over them. Their switch is shifted by one channel against
        // the phase records below, which tells the two blocks apart.
        f.Num(l.devType);
        for (int channel = 0; channel < 4; ++channel)
            f.Num(Switch(channel + 1)).Num(Trim(channel));
    }
    if (phase)
        for (int channel = 0; channel < inputs; ++channel)
            f.Num(Switch(channel)).Num(Trim(channel));
    // One record covers two channels, hence the step of 2: 16 records for 32 inputs, 10 for 20.
    if (pairs)
        for (int channel = 0; channel < inputs; channel += 2)
            f.Num(PairID(channel)).Num(PairID(channel + 1));
    // The input is the outer loop here, the reverse of the bus records above. The second record
    // belongs to bus 1, input 0; a reader nesting the loops the other way would give it to bus 0,
    // input 1.
    if (pairs && !v3)
        for (int input = 0; input < 20; ++input)
            for (int bus = 0; bus < 4; ++bus)
                f.Num(Balance(bus, input)).Num(Width(bus, input)).Num(Preference(bus, input));
    return f.fBytes;
}

// The input mute and trim of the version 1.0 layout's bus records: bus 0 holds the real ones,
// every other bus different copies.
int32_t CopyMute(int bus, int input)
{
    // Every other bus holds the opposite switch: for input 90 bus 0 stores 0 and the rest store 5.
    // Taking the mute from any bus but 0 therefore changes the result.
    return Switch(bus == 0 ? input : input + 1);
}
int32_t CopyTrim(int bus, int input)
{
    // Bus 0's trims are 10 to 105, so 999 in a tree means that another bus's copy was taken.
    return bus == 0 ? 10 + input : 999;
}

struct QLLayout
{
    int64_t major = 1;
    int64_t minor = 0;
    // Separate from BusName so that a test can put a long or non-ASCII name into the first bus
    // record and then check that the records behind it still line up.
    std::string busZeroName = BusName(0);
};

// A PCI-card-console file; the body is the version 1.0 layout for 0.2 and 1.0, the version 2.0
// layout for 2.0, none for any other version.
std::string WriteQL(const QLLayout& l)
{
    LegacyBytes f;
    // Three further numbers follow the versions, in files without a body too. An unknown version
    // is recognised without them, as the 2.1 row of HeaderTable shows with a header alone.
    f.Header(kMagicQL, l.major, l.minor).Num(7).Num(8).Num(9);
    const bool v1 = (l.major == 0 && l.minor == 2) || (l.major == 1 && l.minor == 0);
    const bool v2 = l.major == 2 && l.minor == 0;
    // Version 2.0 moves the input's own mute and trim out of the bus records into this leading
    // block, once per input, together with one pair id for each input.
    if (v2)
        for (int input = 0; input < 96; ++input)
            f.Num(Switch(input)).Num(10 + input).Num(PairID(input));
    if (!v1 && !v2)
        return f.fBytes;
    for (int bus = 0; bus < 48; ++bus)
    {
        // Unlike the FireWire bus record, this one has no assignment number between name and mute.
        f.Text(bus == 0 ? l.busZeroName : BusName(bus)).Num(Switch(bus)).Num(BusFader(bus));
        for (int input = 0; input < 96; ++input)
        {
            if (v1)
            {
                // Six numbers: input mute copy, solo, mute, fader, pan, input trim copy. The fader
                // stands before the pan here and behind it in version 2.0, so the two branches
                // can't share one order.
                f.Num(CopyMute(bus, input)).Num(Switch(bus + input)).Num(Switch(bus + input + 1));
                f.Num(MixFader(bus, input)).Num(Pan(bus, input)).Num(CopyTrim(bus, input));
                continue;
            }
            f.Num(Switch(bus + input))
                .Num(Switch(bus + input + 1))
                .Num(Pan(bus, input))
                .Num(MixFader(bus, input));
            // Balance, width and preference belong to the left channel of a pair. Odd inputs carry
            // 777 as filler, so the record stays seven numbers long and a reader that stored the
            // filler would be caught.
            if (input % 2 == 0)
                f.Num(Balance(bus, input)).Num(Width(bus, input)).Num(Preference(bus, input));
            else
                f.Num(777).Num(777).Num(777);
        }
    }
    return f.fBytes;
}

// ---- Reading the item tree

// A DBLE item's value as the file writes it: no decimals when whole, else six.
std::string Dble(double value)
{
    char text[64];
    // Compares the value with itself cut to a whole number. The cast needs a value within the
    // range of long long, which the numbers in these tests are. 1003.0 gives "DBLE 1003" and 1.5
    // gives "DBLE 1.500000".
    if (value == static_cast<double>(static_cast<long long>(value)))
        snprintf(text, sizeof text, "DBLE %lld", static_cast<long long>(value));
    else
        snprintf(text, sizeof text, "DBLE %.6f", value);
    return text;
}

// Every value item of the tree by its path ("Bus/3/PageMix/BusFader"), as its type, value and
// attributes ("DBLE 1003", "TEXT Bus 3 enMix=true"); a second item of one path follows with " | ".
std::map<std::string, std::string> Flatten(const ConfigPtr& config)
{
    // A map sorts by path, so two trees compare equal whatever the order of their different items.
    // Tests that care about order must ask the container itself.
    std::map<std::string, std::string> out;
    // Containers still to visit, each with its path prefix, which is empty for the root and
    // otherwise ends in "/". The explicit stack replaces recursion.
    std::vector<std::pair<std::string, ConfigPtr>> todo{{"", config}};
    while (!todo.empty())
    {
        // Copies the entry, because pop_back destroys it and the push_back below may move the
        // storage. A reference in its place would dangle.
        auto [prefix, container] = todo.back();
        todo.pop_back();
        for (unsigned long i = 0; i < container->GetNumItems(); ++i)
        {
            boost::shared_ptr<Zorbine::Item> item = container->GetNthItem(i);
            std::string path = prefix + S(item->GetName());
            // A container adds no entry of its own, so an empty one, or two of the same name,
            // can't be seen in the result. That is why LegacyItemPlacement also counts the
            // containers.
            if (ConfigPtr child = Zorbine::ContainerFromItem(item))
            {
                todo.push_back({path + "/", child});
                continue;
            }
            std::string text;
            if (auto d = Zorbine::DoubleFromItem(item))
                text = Dble(d->fValue);
            else if (auto t = Zorbine::UStringFromItem(item))
                text = "TEXT " + S(t->fValue);
            else
                text = "other";
            // Attributes follow in the order the item lists them, so the expected texts must name
            // enMix before enInput.
            if (auto attributes = item->GetAttributes())
                for (const auto& a : *attributes)
                    text += " " + S(a.fName) + "=" + S(a.fValue);
            // Indexing creates an empty text for a new path. A value's text begins with DBLE, TEXT
            // or "other" and is never empty, so an empty slot means the first item of that path.
            std::string& slot = out[path];
            slot = slot.empty() ? text : slot + " | " + text;
        }
    }
    return out;
}

// The shape of the tree: how many value items each path has once every number in it is "#",
// by type and attributes ("Bus/#/Input/#/PageMixInput/Solo DBLE enMix enInput" -> 4608).
std::map<std::string, int> Shape(const ConfigPtr& config)
{
    // Counts the paths Flatten returns. Items sharing one path are a single entry there and so add
    // one here.
    std::map<std::string, int> shape;
    for (const auto& [path, value] : Flatten(config))
    {
        std::string key;
        // Walks the path part by part. "Bus/3/PageMix/BusFader" becomes "Bus/#/PageMix/BusFader";
        // after the last part start is one past the length, which ends the loop.
        for (size_t start = 0; start <= path.size();)
        {
            // Without a further "/" find returns npos, the largest size_t, and the minimum turns
            // that into the end of the path.
            size_t end = std::min(path.find('/', start), path.size());
            std::string part = path.substr(start, end - start);
            // Replaces a part only when it consists of digits throughout, so names pass unchanged.
            // The emptiness check is needed because find_first_not_of also returns npos for an
            // empty part.
            key += (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) ? "#" : part;
            if (end < path.size())
                key += "/";
            start = end + 1;
        }
        // The first four characters are the type, DBLE or TEXT; the value itself is dropped, so
        // all channels fall under one key.
        key += " " + value.substr(0, 4);
        // For each "=true" takes the word back to the preceding space: "DBLE 1 enMix=true
        // enInput=true" adds " enMix enInput". An attribute with any other value doesn't appear in
        // the key.
        for (size_t at = value.find("=true"); at != std::string::npos; at = value.find("=true", at + 1))
            key += " " + value.substr(value.rfind(' ', at) + 1, at - value.rfind(' ', at) - 1);
        ++shape[key];
    }
    return shape;
}

// "(none)" can't be mistaken for a flattened item, whose text starts with its type. An absent item
// thus stays distinct from one with an empty text, which reads "TEXT ".
std::string Value(const std::map<std::string, std::string>& flat, const std::string& path)
{
    auto it = flat.find(path);
    return it == flat.end() ? "(none)" : it->second;
}

// The version item's value: major + minor / 10 in single precision.
std::string Version(float major, float minor)
{
    // The float result widens to double when passed to Dble. Six decimals hide the difference from
    // a double sum: 3.7f also prints as "3.700000".
    return Dble(major + minor / 10.0f);
}

// ---- The fixture

class LegacyImport : public ::testing::Test
{
protected:
    Zorbine::FileSpecification Write(const std::string& name, const std::string& bytes)
    {
        std::string path = fDir.Path() + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone opens it. Opening also empties an earlier file of the same name,
        // so loops can reuse one name. Binary mode keeps the bytes as they are.
        std::ofstream(path, std::ios::binary) << bytes;
        return Zorbine::FileSpecification(U(path));
    }
    // A configuration with one item of the caller's own, as the store makes it.
    static ConfigPtr NewConfig()
    {
        // The caller's item sits at index 0, so an untouched configuration counts 1 item, and the
        // first one the import adds is expected at index 1.
        ConfigPtr config = Zorbine::CreateContainer(U("Config"));
        config->AddUStringItem(U("DeviceUID"), U("caller"));
        return config;
    }
    // Imports bytes written as a file of that name with the family's entry point.
    bool Import(bool fw, const std::string& name, const std::string& bytes, ConfigPtr config,
                LegacyImportOutcome* outcome = nullptr)
    {
        // The pointer is copied but the container is shared, so the caller sees the items added
        // through its own pointer. The outcome may be left null.
        Zorbine::FileSpecification file = Write(name, bytes);
        return fw ? LoadLegacyBinaryFileFW(file, config, outcome)
                  : LoadLegacyBinaryFileQL(file, config, outcome);
    }
    std::map<std::string, std::string>
    ImportFlat(bool fw, const std::string& bytes,
               LegacyImportOutcome::Kind expected = LegacyImportOutcome::kImported)
    {
        // Uses EXPECT rather than ASSERT because a Google Test ASSERT returns without a value and
        // so can't stand in a function that returns one. On a failure the tree is still returned
        // and the caller's checks run too.
        ConfigPtr config = NewConfig();
        LegacyImportOutcome outcome;
        EXPECT_TRUE(Import(fw, fw ? "Studio A.fwvx" : "Studio A.Vcfg", bytes, config, &outcome));
        EXPECT_EQ(outcome.fKind, expected);
        return Flatten(config);
    }

    // Google Test builds a new fixture object for each test, so tests don't share this member or
    // the file names used in it.
    testsupport::ScratchDir fDir{"legacy-import"};
};

// ---- Conversions and placement

TEST(LegacyScaledTrim, RangesByModelAndChannel)
{
    struct Case
    {
        DevType type;
        unsigned long channel;
        long raw;
        unsigned long scaled;
    };
    // The rows fit (raw - 64) * range / 191, cut to a whole number. For DevType 6 the range is 24
    // on channels 0-1, 18 up to 7, 12 on 8-9 and 1 from 10. DevType 4 has 53 on channels 2 and 3:
    // raw 160 gives 96 * 53 / 191 = 26.6, so 26. A result above the range gives 0: raw 300 with
    // range 24 would be 29. LONG_MIN - 64 and LONG_MAX * 24 don't fit a long, so these two need
    // handling before such arithmetic.
    const Case cases[] = {
        {.type = 6, .channel = 0, .raw = 255, .scaled = 24},
        {.type = 6, .channel = 1, .raw = 255, .scaled = 24},
        {.type = 6, .channel = 2, .raw = 255, .scaled = 18},
        {.type = 6, .channel = 7, .raw = 255, .scaled = 18},
        {.type = 6, .channel = 8, .raw = 255, .scaled = 12},
        {.type = 6, .channel = 9, .raw = 255, .scaled = 12},
        {.type = 6, .channel = 10, .raw = 255, .scaled = 1},
        {.type = 4, .channel = 2, .raw = 160, .scaled = 26},
        {.type = 4, .channel = 3, .raw = 255, .scaled = 53},
        {.type = 4, .channel = 4, .raw = 255, .scaled = 1},
        {.type = 2, .channel = 0, .raw = 63, .scaled = 0},
        {.type = 2, .channel = 0, .raw = 255, .scaled = 1},
        // 64 and less give 0; truncation, not rounding: 127 * 24 / 191 = 15.96.
        {.type = 6, .channel = 0, .raw = 64, .scaled = 0},
        {.type = 6, .channel = 0, .raw = 191, .scaled = 15},
        // Above the range gives 0, however large or small the stored number.
        {.type = 6, .channel = 0, .raw = 300, .scaled = 0},
        {.type = 2, .channel = 0, .raw = 446, .scaled = 0},
        {.type = 6, .channel = 0, .raw = LONG_MAX, .scaled = 0},
        {.type = 6, .channel = 0, .raw = LONG_MIN, .scaled = 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetScaledTrim(c.type, c.channel, c.raw), c.scaled)
            << "DevType " << c.type << " channel " << c.channel << " raw " << c.raw;
}

TEST(LegacyChannelPairs, ComplementAndSide)
{
    // Pairs are an even channel and the odd one after it, so the complement goes both ways. 94 and
    // 95 are the last pair of the 96 PCI inputs, 30 and 31 the last of the 32 FireWire ones.
    EXPECT_EQ(StereoComplement(0u), 1u);
    EXPECT_EQ(StereoComplement(1u), 0u);
    EXPECT_EQ(StereoComplement(30u), 31u);
    EXPECT_EQ(StereoComplement(95u), 94u);
    EXPECT_TRUE(IsLeft(0u));
    EXPECT_FALSE(IsLeft(1u));
    EXPECT_TRUE(IsLeft(94u));
    EXPECT_FALSE(IsLeft(95u));
}

TEST(LegacyItemPlacement, PathsAttributesAndFirstInputValue)
{
    // Each helper must report a null configuration by returning false. AddBusItem appears twice
    // because it takes a number or a text.
    EXPECT_FALSE(AddInputItem(ConfigPtr(), 0, U("Trim"), 1, true));
    EXPECT_FALSE(AddBusItem(ConfigPtr(), 0, U("BusFader"), 1, true));
    EXPECT_FALSE(AddBusItem(ConfigPtr(), 0, U("BusName"), U("x"), true));
    EXPECT_FALSE(AddBusInputItem(ConfigPtr(), 0, 0, U("Fader"), 1, true, true));

    ConfigPtr config = Zorbine::CreateContainer(U("Config"));
    // The final flag decides whether the item gets "enInput". The second call for this key below
    // returns true as well although it stores nothing, so true doesn't mean that a value was
    // added.
    EXPECT_TRUE(AddInputItem(config, 12, U("Trim"), 1.5f, false));
    // The first value of an input key stays, and the refused one brings no attribute.
    EXPECT_TRUE(AddInputItem(config, 12, U("Trim"), 9, true));
    EXPECT_TRUE(AddInputItem(config, 3, U("InputMute"), 1, true));
    // Bus items are always added; a lookup by name then finds the later one.
    EXPECT_TRUE(AddBusItem(config, 40, U("BusFader"), 2, false));
    EXPECT_TRUE(AddBusItem(config, 40, U("BusFader"), 3, true));
    EXPECT_TRUE(AddBusItem(config, 0, U("BusName"), U("Drums"), true));
    // The last two flags are "enMix" and then "enInput". This call and the next two set both, the
    // second alone and the first alone, so exchanged flags would show.
    EXPECT_TRUE(AddBusInputItem(config, 7, 95, U("Pan"), 64, true, true));
    EXPECT_TRUE(AddBusInputItem(config, 7, 95, U("Solo"), 0, false, true));
    EXPECT_TRUE(AddBusInputItem(config, 7, 94, U("Fader"), -3, true, false));

    // The trim of input 12 keeps 1.5 and stays without an attribute. Both BusFader items of bus 40
    // remain, joined in the order they were added.
    const std::map<std::string, std::string> expected = {
        {"Input/12/PageInput/Trim", "DBLE 1.500000"},
        {"Input/3/PageInput/InputMute", "DBLE 1 enInput=true"},
        {"Bus/40/PageMix/BusFader", "DBLE 2 | DBLE 3 enMix=true"},
        {"Bus/0/PageMix/BusName", "TEXT Drums enMix=true"},
        {"Bus/7/Input/95/PageMixInput/Pan", "DBLE 64 enMix=true enInput=true"},
        {"Bus/7/Input/95/PageMixInput/Solo", "DBLE 0 enInput=true"},
        {"Bus/7/Input/94/PageMixInput/Fader", "DBLE -3 enMix=true"},
    };
    EXPECT_EQ(Flatten(config), expected);
    // One container per name on every level.
    EXPECT_EQ(config->GetNumItems(), 2u);
    // Buses 40, 0 and 7 make three containers. Flatten would merge the paths of duplicate
    // containers, so this has to be counted on the tree.
    EXPECT_EQ(config->GetContainerItem(U("Bus"))->GetNumItems(), 3u);
    EXPECT_DOUBLE_EQ(config->GetContainerItem(U("Bus"))
                         ->GetContainerItem(U("40"))
                         ->GetContainerItem(U("PageMix"))
                         ->GetDoubleItem(U("BusFader"))
                         ->fValue,
                     3);
}

// ---- Headers

TEST_F(LegacyImport, HeaderTable)
{
    // A row gives the bytes and two expectations: what the header check alone says, and what the
    // whole import makes of the same file.
    struct Case
    {
        const char* name;
        bool fw;
        std::string bytes;
        bool verified;
        // Left at 0 in rows whose header is refused, where the versions aren't compared.
        unsigned long major = 0, minor = 0;
        bool swapped = false;
        // What the entry point makes of the file (the header alone: a known layout then ends early).
        bool result;
        LegacyImportOutcome::Kind outcome;
    };
    using O = LegacyImportOutcome;
    // Longer than the 255 bytes searched for the magic's NUL, so no terminator is found within
    // them.
    const std::string longText(300, 'x');
    // Two rules run through the rows. The import returns true for a refused header or an unknown
    // version and false when a known layout ends early. Little-endian files pass for FireWire
    // major 1 alone: its bytes 01 00 00 00 read big-endian are 16777216, far above any allowed
    // major, and PCI files have no second reading to rescue them.
    const Case cases[] = {
        {.name = "FW 3.4",
         .fw = true,
         .bytes = LegacyBytes().Header(kMagicFW, 3, 4).fBytes,
         .verified = true,
         .major = 3,
         .minor = 4,
         .result = false,
         .outcome = O::kFailed},
        {.name = "FW 0.0 has no body",
         .fw = true,
         .bytes = LegacyBytes().Header(kMagicFW, 0, 0).fBytes,
         .verified = true,
         .result = true,
         .outcome = O::kUnknownVersion},
        {.name = "FW major above 3",
         .fw = true,
         .bytes = LegacyBytes().Header(kMagicFW, 4, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "FW negative major",
         .fw = true,
         .bytes = LegacyBytes().Header(kMagicFW, -1, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "FW little-endian 1.2",
         .fw = true,
         .bytes = LegacyBytes(true).Header(kMagicFW, 1, 2).fBytes,
         .verified = true,
         .major = 1,
         .minor = 2,
         .swapped = true,
         .result = false,
         .outcome = O::kFailed},
        {.name = "FW little-endian major 2",
         .fw = true,
         .bytes = LegacyBytes(true).Header(kMagicFW, 2, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "FW little-endian major 3",
         .fw = true,
         .bytes = LegacyBytes(true).Header(kMagicFW, 3, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "FW magic of other case",
         .fw = true,
         .bytes = LegacyBytes().Header("Com.orvo.firewire.vardex.config.file", 3, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "FW magic cut short",
         .fw = true,
         .bytes = LegacyBytes().Header("com.orvo.firewire", 3, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "FW magic with more before its NUL",
         .fw = true,
         .bytes = LegacyBytes().Header(kMagicFW + "x", 3, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "no NUL in 255 bytes",
         .fw = true,
         .bytes = LegacyBytes().Header(longText, 3, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "empty file",
         .fw = true,
         .bytes = "",
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "PCI magic in a FireWire import",
         .fw = true,
         .bytes = LegacyBytes().Header(kMagicQL, 1, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "PCI 2.0",
         .fw = false,
         .bytes = LegacyBytes().Header(kMagicQL, 2, 0).fBytes,
         .verified = true,
         .major = 2,
         .result = false,
         .outcome = O::kFailed},
        {.name = "PCI 2.1 has no body",
         .fw = false,
         .bytes = LegacyBytes().Header(kMagicQL, 2, 1).fBytes,
         .verified = true,
         .major = 2,
         .minor = 1,
         .result = true,
         .outcome = O::kUnknownVersion},
        {.name = "PCI major above 2",
         .fw = false,
         .bytes = LegacyBytes().Header(kMagicQL, 3, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "PCI has no little-endian rule",
         .fw = false,
         .bytes = LegacyBytes(true).Header(kMagicQL, 1, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
        {.name = "FireWire magic in a PCI import",
         .fw = false,
         .bytes = LegacyBytes().Header(kMagicFW, 1, 0).fBytes,
         .verified = false,
         .result = true,
         .outcome = O::kHeaderRefused},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Zorbine::FileSpecification file = Write("header", c.bytes);
        {
            // Checks the header on a stream of its own. The inner block ends that stream's life
            // before the entry points below open the same file.
            CFileStream stream(file, 2048);
            stream.Open(kStreamRead);
            // No row expects 99, so an accepted header whose versions were never written would
            // show. Zero would hide this, as several rows expect it.
            unsigned long major = 99, minor = 99;
            // The numbers passed are 3, 0 and 2, 0, yet FW 3.4 and PCI 2.1 are accepted. The major
            // is an upper limit, but the minor isn't.
            bool verified = c.fw ? VerifyFileHeaderFW(stream, kMagicFW.c_str(), 3, 0, major, minor)
                                 : VerifyFileHeaderQL(stream, kMagicQL.c_str(), 2, 0, major, minor);
            EXPECT_EQ(verified, c.verified);
            if (verified)
            {
                EXPECT_EQ(major, c.major);
                EXPECT_EQ(minor, c.minor);
                EXPECT_EQ(stream.byteSwapped, c.swapped);
            }
        }
        ConfigPtr config = NewConfig();
        LegacyImportOutcome outcome;
        bool result = c.fw ? LoadLegacyBinaryFileFW(file, config, &outcome)
                           : LoadLegacyBinaryFileQL(file, config, &outcome);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(outcome.fKind, c.outcome);
        // A refused file adds nothing to the caller's configuration; a file without a body only
        // its name and version.
        if (c.outcome == O::kHeaderRefused)
        {
            // The one item is the caller's DeviceUID.
            EXPECT_EQ(config->GetNumItems(), 1u);
        }
        if (c.outcome == O::kUnknownVersion)
        {
            // The caller's item plus ConfigName and the version item.
            EXPECT_EQ(config->GetNumItems(), 3u);
            EXPECT_EQ(outcome.fMajor, c.major);
            EXPECT_EQ(outcome.fMinor, c.minor);
        }
    }
}

// A matching magic followed by the end of the data is a failure, also when its NUL is missing. An
// empty file, by contrast, counts as a refused header in HeaderTable and returns true.
TEST_F(LegacyImport, HeaderWithoutVersionsIsAShortFile)
{
    // The magic and its NUL, then the data ends: the version reads go past the end.
    for (const std::string& bytes :
         {LegacyBytes().Text(kMagicFW).fBytes, kMagicFW, LegacyBytes().Text(kMagicFW).Num(3).fBytes})
    {
        ConfigPtr config = NewConfig();
        LegacyImportOutcome outcome;
        EXPECT_FALSE(Import(true, "short", bytes, config, &outcome));
        EXPECT_EQ(outcome.fKind, LegacyImportOutcome::kFailed);
    }
}

TEST_F(LegacyImport, MissingFileOrConfigurationFails)
{
    LegacyImportOutcome outcome;
    // Starts from the opposite result, so a call that left the outcome untouched would be noticed.
    outcome.fKind = LegacyImportOutcome::kImported;
    ConfigPtr config = NewConfig();
    Zorbine::FileSpecification missing(U(fDir.Path() + "/absent.fwvx"));
    EXPECT_FALSE(LoadLegacyBinaryFileFW(missing, config, &outcome));
    EXPECT_EQ(outcome.fKind, LegacyImportOutcome::kFailed);
    // Called without an outcome, which is optional, so the return value has to carry the failure.
    EXPECT_FALSE(LoadLegacyBinaryFileQL(missing, config));
    EXPECT_EQ(config->GetNumItems(), 1u);

    // A complete 3.0 file, so that the null configuration is the one reason left for the failure.
    Zorbine::FileSpecification good = Write("good.fwvx", WriteFW({}));
    EXPECT_FALSE(LoadLegacyBinaryFileFW(good, ConfigPtr(), &outcome));
    EXPECT_EQ(outcome.fKind, LegacyImportOutcome::kFailed);
}

// ---- FireWire-console layouts

TEST_F(LegacyImport, FireWireVersion3Values)
{
    // Both 3.7 here and the 3.0 of other tests use the same body, as the minor doesn't change the
    // layout of major 3.
    const auto flat = ImportFlat(true, WriteFW({.major = 3, .minor = 7, .devType = 6}));
    EXPECT_EQ(Value(flat, "DeviceUID"), "TEXT caller");
    EXPECT_EQ(Value(flat, "ConfigName"), "TEXT Studio A.fwvx");
    EXPECT_EQ(Value(flat, "LegacyBinaryVersion"), Version(3, 7));
    EXPECT_EQ(Value(flat, "DeviceName"), "TEXT Orvo Pexar");
    EXPECT_EQ(Value(flat, "Input/3/PageInput/Boost"), Dble(1));
    EXPECT_EQ(Value(flat, "Input/3/PageInput/InputLevel"), Dble(0));
    EXPECT_EQ(Value(flat, "Bus/15/PageMix/BusName"), "TEXT Bus 15");
    // Stored as 0x3F, which is 0x30 + 15.
    EXPECT_EQ(Value(flat, "Bus/15/PageMix/BusAssign"), Dble(15));
    EXPECT_EQ(Value(flat, "Bus/15/PageMix/BusMute"), Dble(1));
    EXPECT_EQ(Value(flat, "Bus/15/PageMix/BusFader"), Dble(1015));
    // Bus 3, input 17: solo off, mute on, pan/balance/width centred, preference 2.
    EXPECT_EQ(Value(flat, "Bus/3/Input/17/PageMixInput/Solo"), Dble(0));
    EXPECT_EQ(Value(flat, "Bus/3/Input/17/PageMixInput/Mute"), Dble(1));
    EXPECT_EQ(Value(flat, "Bus/3/Input/17/PageMixInput/Fader"), Dble(317));
    // Stored -6, so 58 is expected. Balance and width below are -17 and -27 in the file and become
    // 47 and 37.
    EXPECT_EQ(Value(flat, "Bus/3/Input/17/PageMixInput/Pan"), Dble(Pan(3, 17) + 64));
    EXPECT_EQ(Value(flat, "Bus/3/Input/17/PageMixInput/Balance"), Dble(64 - 17));
    EXPECT_EQ(Value(flat, "Bus/3/Input/17/PageMixInput/Width"), Dble(3 - 30 + 64));
    // Stored (3 + 17) % 3 = 2, expected as 1; input 18 stores 0 and stays 0.
    EXPECT_EQ(Value(flat, "Bus/3/Input/17/PageMixInput/BalWidthPref"), Dble(1));
    EXPECT_EQ(Value(flat, "Bus/3/Input/18/PageMixInput/BalWidthPref"), Dble(0));
    // The model's phase switches and trims, scaled by channel.
    EXPECT_EQ(Value(flat, "Input/1/PageInput/PhaseInvert"), Dble(1));
    // Stored 107 with range 24: 43 * 24 / 191 = 5.4, so 5. Channel 9 stores 163 with range 12 and
    // gives 6.
    EXPECT_EQ(Value(flat, "Input/1/PageInput/Trim"), Dble(GetScaledTrim(6, 1, Trim(1))));
    EXPECT_EQ(Value(flat, "Input/9/PageInput/Trim"), Dble(GetScaledTrim(6, 9, Trim(9))));
    // From channel 10 the range is 1. Channel 12 stores 184, and 120 / 191 cuts to 0; channel 23
    // stores 261, and 197 / 191 gives 1.
    EXPECT_EQ(Value(flat, "Input/12/PageInput/Trim"), Dble(0));
    EXPECT_EQ(Value(flat, "Input/23/PageInput/Trim"), Dble(1));
    // Inputs 28 and 29 both carry id 14 and are linked, while 30 and 31 carry 1030 and 1031.
    EXPECT_EQ(Value(flat, "Input/28/PageInput/StereoPair"), Dble(1));
    EXPECT_EQ(Value(flat, "Input/30/PageInput/StereoPair"), Dble(0));
}

TEST_F(LegacyImport, FireWireTrimsBelongToTheirModel)
{
    // DevType 4 keeps the pad switches and trims of channels 0-3 and ignores the 32 phase records.
    const auto molvan = ImportFlat(true, WriteFW({.major = 3, .devType = 4}));
    EXPECT_EQ(Value(molvan, "DeviceName"), "TEXT Orvo Molvan");
    EXPECT_EQ(Value(molvan, "Input/2/PageInput/Pad"), Dble(1));
    // Stored 114 with range 53: 50 * 53 / 191 = 13.9, so 13. With DevType 6's range of 18 for this
    // channel it would be 4, so the model's scale matters.
    EXPECT_EQ(Value(molvan, "Input/2/PageInput/Trim"), Dble(GetScaledTrim(4, 2, Trim(2))));
    EXPECT_EQ(Value(molvan, "Input/4/PageInput/Trim"), "(none)");
    EXPECT_EQ(Value(molvan, "Input/1/PageInput/PhaseInvert"), "(none)");
    // Any other model keeps neither; the pairs after them still read from the right place.
    const auto other = ImportFlat(true, WriteFW({.major = 3, .devType = 99}));
    // An unrecognised DevType still makes the DeviceName item, with an empty text. That differs
    // from version 1.0, which has no DevType and makes no such item.
    EXPECT_EQ(Value(other, "DeviceName"), "TEXT ");
    EXPECT_EQ(Value(other, "Input/0/PageInput/Trim"), "(none)");
    EXPECT_EQ(Value(other, "Input/0/PageInput/Pad"), "(none)");
    EXPECT_EQ(Value(other, "Input/0/PageInput/StereoPair"), Dble(1));
    EXPECT_EQ(Value(other, "Input/2/PageInput/StereoPair"), Dble(0));
}

TEST_F(LegacyImport, FireWireVersion2And1Blocks)
{
    // Version 2.1: everything, balance and width from their own block (bus varying fastest).
    const auto v21 = ImportFlat(true, WriteFW({.major = 2, .minor = 1}));
    EXPECT_EQ(Value(v21, "LegacyBinaryVersion"), Version(2, 1));
    EXPECT_EQ(Value(v21, "DeviceName"), "TEXT Orvo Pexar");
    EXPECT_EQ(Value(v21, "Bus/3/PageMix/BusAssign"), Dble(3));
    EXPECT_EQ(Value(v21, "Bus/3/Input/19/PageMixInput/Fader"), Dble(319));
    EXPECT_EQ(Value(v21, "Bus/3/Input/19/PageMixInput/Pan"), Dble(Pan(3, 19) + 64));
    // Bus 2 with input 17 has different indices on purpose: the balance follows the input and the
    // width the bus, so records read in the wrong nesting give other numbers.
    EXPECT_EQ(Value(v21, "Bus/2/Input/17/PageMixInput/Balance"), Dble(64 - 17));
    EXPECT_EQ(Value(v21, "Bus/2/Input/17/PageMixInput/Width"), Dble(2 - 30 + 64));
    EXPECT_EQ(Value(v21, "Bus/1/Input/16/PageMixInput/BalWidthPref"), Dble(1));
    EXPECT_EQ(Value(v21, "Input/19/PageInput/Trim"), Dble(GetScaledTrim(6, 19, Trim(19))));
    EXPECT_EQ(Value(v21, "Input/16/PageInput/StereoPair"), Dble(1));
    EXPECT_EQ(Value(v21, "Input/18/PageInput/StereoPair"), Dble(0));

    // Version 2.0 ends after the 20 switch-and-trim records.
    const auto v20 = ImportFlat(true, WriteFW({.major = 2, .minor = 0}));
    // Channel 19 is the last of the 20, so its value shows that the whole block was read at the
    // right place.
    EXPECT_EQ(Value(v20, "Input/19/PageInput/PhaseInvert"), Dble(1));
    EXPECT_EQ(Value(v20, "Input/0/PageInput/StereoPair"), "(none)");
    EXPECT_EQ(Value(v20, "Bus/0/Input/0/PageMixInput/Balance"), "(none)");

    // Version 1.0: switches and buses only; no device name, trims or pairs of its own.
    const auto v10 = ImportFlat(true, WriteFW({.major = 1, .minor = 0}));
    // The item is absent, not empty, because the file has no DevType to name it from.
    EXPECT_EQ(Value(v10, "DeviceName"), "(none)");
    EXPECT_EQ(Value(v10, "Input/0/PageInput/Trim"), "(none)");
    EXPECT_EQ(Value(v10, "Input/0/PageInput/StereoPair"), "(none)");
    EXPECT_EQ(Value(v10, "Bus/3/Input/19/PageMixInput/Fader"), Dble(319));

    // Version 1.1 adds the DevType and the pad records; 1.2 the phase records; 1.3 all blocks,
    // the same items as version 2.1.
    const auto v11 = ImportFlat(true, WriteFW({.major = 1, .minor = 1, .devType = 4}));
    EXPECT_EQ(Value(v11, "DeviceName"), "TEXT Orvo Molvan");
    EXPECT_EQ(Value(v11, "Input/3/PageInput/Trim"), Dble(GetScaledTrim(4, 3, Trim(3))));
    const auto v12 = ImportFlat(true, WriteFW({.major = 1, .minor = 2}));
    EXPECT_EQ(Value(v12, "Input/19/PageInput/Trim"), Dble(GetScaledTrim(6, 19, Trim(19))));
    EXPECT_EQ(Value(v12, "Input/0/PageInput/StereoPair"), "(none)");
    auto v13 = ImportFlat(true, WriteFW({.major = 1, .minor = 3}));
    EXPECT_EQ(Value(v13, "LegacyBinaryVersion"), Version(1, 3));
    // The version item is the one expected difference between the two trees. With it removed from
    // both, the whole maps are compared, which covers every item and not just samples.
    v13.erase("LegacyBinaryVersion");
    auto v21Items = v21;
    v21Items.erase("LegacyBinaryVersion");
    EXPECT_EQ(v13, v21Items);
}

TEST_F(LegacyImport, FireWireVersion1LittleEndianReadsLikeBigEndian)
{
    // Minor 0 is the shortest version 1 body and minor 3 the one with all blocks, so between them
    // each kind of block is read in swapped order.
    for (int64_t minor : {0, 3})
    {
        SCOPED_TRACE(minor);
        auto big = ImportFlat(true, WriteFW({.major = 1, .minor = minor}));
        auto little = ImportFlat(true, WriteFW({.major = 1, .minor = minor, .littleEndian = true}));
        EXPECT_EQ(Value(little, "LegacyBinaryVersion"), Version(1, minor));
        // Compares the complete trees. Names take part as well, which shows that swapping is
        // applied to numbers and not to texts.
        EXPECT_EQ(little, big);
    }
}

// ---- PCI-card-console layouts

TEST_F(LegacyImport, PCIVersion1Values)
{
    // The first pair names its type, and the braces of the second take the same one.
    for (auto [major, minor] : {std::pair<int64_t, int64_t>{1, 0}, {0, 2}})
    {
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        const auto flat = ImportFlat(false, WriteQL({.major = major, .minor = minor}));
        EXPECT_EQ(Value(flat, "ConfigName"), "TEXT Studio A.Vcfg");
        EXPECT_EQ(Value(flat, "LegacyBinaryVersionPCI"), Version(major, minor));
        EXPECT_EQ(Value(flat, "Bus/47/PageMix/BusName"), "TEXT Bus 47 enMix=true");
        EXPECT_EQ(Value(flat, "Bus/47/PageMix/BusMute"), Dble(1) + " enMix=true");
        EXPECT_EQ(Value(flat, "Bus/47/PageMix/BusFader"), Dble(1047) + " enMix=true");
        // Bus 5, input 90 stores solo Switch(95) = 5 and mute Switch(96) = 0. The pan is stored as
        // 65 and expected as 129.
        EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Solo"), Dble(1) + " enMix=true enInput=true");
        EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Mute"), Dble(0) + " enMix=true enInput=true");
        EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Fader"), Dble(590) + " enMix=true enInput=true");
        EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Pan"),
                  Dble(Pan(5, 90) + 64) + " enMix=true enInput=true");
        // The input's mute and trim are bus 0's; the other buses' copies differ and are ignored.
        EXPECT_EQ(Value(flat, "Input/90/PageInput/InputMute"), Dble(0) + " enInput=true");
        // Bus 0 stores 5 for input 91 and the other buses 0, while their trims are 999 instead of
        // 101. A later bus overwriting the first would fail both checks.
        EXPECT_EQ(Value(flat, "Input/91/PageInput/InputMute"), Dble(1) + " enInput=true");
        EXPECT_EQ(Value(flat, "Input/91/PageInput/Trim"), Dble(101) + " enInput=true");
    }
}

TEST_F(LegacyImport, PCIVersion2Values)
{
    const auto flat = ImportFlat(false, WriteQL({.major = 2, .minor = 0}));
    EXPECT_EQ(Value(flat, "LegacyBinaryVersionPCI"), Version(2, 0));
    EXPECT_EQ(Value(flat, "Input/91/PageInput/InputMute"), Dble(1));
    EXPECT_EQ(Value(flat, "Input/91/PageInput/Trim"), Dble(101));
    // Inputs 92 and 93 share id 46; 94 and 95 have 1094 and 1095.
    EXPECT_EQ(Value(flat, "Input/92/PageInput/StereoPair"), Dble(1));
    EXPECT_EQ(Value(flat, "Input/94/PageInput/StereoPair"), Dble(0));
    // Only the name carries "enMix"; pan, balance and width are stored as they are.
    EXPECT_EQ(Value(flat, "Bus/47/PageMix/BusName"), "TEXT Bus 47 enMix=true");
    EXPECT_EQ(Value(flat, "Bus/47/PageMix/BusMute"), Dble(1));
    EXPECT_EQ(Value(flat, "Bus/47/PageMix/BusFader"), Dble(1047));
    EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Solo"), Dble(1));
    EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Mute"), Dble(0));
    // Expected as the stored 65, where the version 1.0 layout gives 129 for the same number. The
    // fader behind it confirms the reversed order of the two fields.
    EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Pan"), Dble(Pan(5, 90)));
    EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Fader"), Dble(590));
    EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Balance"), Dble(-90));
    EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/Width"), Dble(5 - 30));
    // The preference is a flag here: stored 2, 0 and 1 (the earlier console's rule would give 0).
    EXPECT_EQ(Value(flat, "Bus/5/Input/90/PageMixInput/BalWidthPref"), Dble(1));
    EXPECT_EQ(Value(flat, "Bus/5/Input/88/PageMixInput/BalWidthPref"), Dble(0));
    EXPECT_EQ(Value(flat, "Bus/6/Input/88/PageMixInput/BalWidthPref"), Dble(1));
    // The file does hold 777 for this odd input, so the absence shows that the filler was read
    // past and not stored.
    EXPECT_EQ(Value(flat, "Bus/5/Input/91/PageMixInput/Balance"), "(none)");
}

TEST_F(LegacyImport, PCIOtherVersionAddsOnlyNameAndVersion)
{
    ConfigPtr config = NewConfig();
    LegacyImportOutcome outcome;
    ASSERT_TRUE(Import(false, "Studio A.Vcfg", WriteQL({.major = 1, .minor = 1}), config, &outcome));
    EXPECT_EQ(outcome.fKind, LegacyImportOutcome::kUnknownVersion);
    // Dble rounds to six decimals, so 1.1 and 1.1f look alike in this map. The exact value needs
    // the separate comparison below it.
    const std::map<std::string, std::string> expected = {
        {"DeviceUID", "TEXT caller"},
        {"ConfigName", "TEXT Studio A.Vcfg"},
        {"LegacyBinaryVersionPCI", Dble(1.1)},
    };
    EXPECT_EQ(Flatten(config), expected);
    // Computed in single precision: 1 + 1 / 10 as a float, not the double 1.1.
    EXPECT_EQ(config->GetDoubleItem(U("LegacyBinaryVersionPCI"))->fValue, static_cast<double>(1.1f));
}

// ---- The item tree of every layout

TEST_F(LegacyImport, ItemTreeOfEveryLayout)
{
    // Keys, containers and attributes; "#" is any channel or bus number. Bus 2 has an empty name.
    auto fwCommon = [](int buses, int inputs, bool trims, bool pairs)
    {
        // The products count one item for each bus and input. BusName is one short because of the
        // empty name, and the 8 doesn't depend on the layout.
        std::map<std::string, int> m = {
            {"DeviceUID TEXT", 1},
            {"ConfigName TEXT", 1},
            {"LegacyBinaryVersion DBLE", 1},
            {"Input/#/PageInput/Boost DBLE", 8},
            {"Input/#/PageInput/InputLevel DBLE", 8},
            {"Bus/#/PageMix/BusName TEXT", buses - 1},
            {"Bus/#/PageMix/BusAssign DBLE", buses},
            {"Bus/#/PageMix/BusMute DBLE", buses},
            {"Bus/#/PageMix/BusFader DBLE", buses},
            {"Bus/#/Input/#/PageMixInput/Solo DBLE", buses * inputs},
            {"Bus/#/Input/#/PageMixInput/Mute DBLE", buses * inputs},
            {"Bus/#/Input/#/PageMixInput/Fader DBLE", buses * inputs},
            {"Bus/#/Input/#/PageMixInput/Pan DBLE", buses * inputs},
        };
        if (trims)
        {
            // Holds for DevType 6, whose phase records give every input a switch and a trim.
            // DevType 4 differs and is put together separately below.
            m["DeviceName TEXT"] = 1;
            m["Input/#/PageInput/PhaseInvert DBLE"] = inputs;
            m["Input/#/PageInput/Trim DBLE"] = inputs;
        }
        if (pairs)
        {
            // One item per pair, on its left channel, whereas balance, width and preference are
            // expected for every input.
            m["Input/#/PageInput/StereoPair DBLE"] = inputs / 2;
            m["Bus/#/Input/#/PageMixInput/Balance DBLE"] = buses * inputs;
            m["Bus/#/Input/#/PageMixInput/Width DBLE"] = buses * inputs;
            m["Bus/#/Input/#/PageMixInput/BalWidthPref DBLE"] = buses * inputs;
        }
        return m;
    };
    struct Case
    {
        const char* name;
        bool fw;
        std::string bytes;
        std::map<std::string, int> shape;
    };
    // Asks for no trims and then adds what DevType 4 does keep: its name and the pads and trims of
    // four channels. PhaseInvert thereby stays out.
    std::map<std::string, int> molvan = fwCommon(16, 32, false, true);
    molvan["DeviceName TEXT"] = 1;
    molvan["Input/#/PageInput/Pad DBLE"] = 4;
    molvan["Input/#/PageInput/Trim DBLE"] = 4;
    // 4608 is 48 buses times 96 inputs. InputMute and Trim count 96 although the file repeats them
    // for every bus, because bus 0's copy alone is kept.
    const std::map<std::string, int> pci1 = {
        {"DeviceUID TEXT", 1},
        {"ConfigName TEXT", 1},
        {"LegacyBinaryVersionPCI DBLE", 1},
        {"Bus/#/PageMix/BusName TEXT enMix", 47},
        {"Bus/#/PageMix/BusMute DBLE enMix", 48},
        {"Bus/#/PageMix/BusFader DBLE enMix", 48},
        {"Input/#/PageInput/InputMute DBLE enInput", 96},
        {"Input/#/PageInput/Trim DBLE enInput", 96},
        {"Bus/#/Input/#/PageMixInput/Solo DBLE enMix enInput", 4608},
        {"Bus/#/Input/#/PageMixInput/Mute DBLE enMix enInput", 4608},
        {"Bus/#/Input/#/PageMixInput/Fader DBLE enMix enInput", 4608},
        {"Bus/#/Input/#/PageMixInput/Pan DBLE enMix enInput", 4608},
    };
    // Balance, width and preference come from the even inputs alone: 48 buses times 48 left
    // channels is 2304. StereoPair has 48 for the same reason.
    const std::map<std::string, int> pci2 = {
        {"DeviceUID TEXT", 1},
        {"ConfigName TEXT", 1},
        {"LegacyBinaryVersionPCI DBLE", 1},
        {"Bus/#/PageMix/BusName TEXT enMix", 47},
        {"Bus/#/PageMix/BusMute DBLE", 48},
        {"Bus/#/PageMix/BusFader DBLE", 48},
        {"Input/#/PageInput/InputMute DBLE", 96},
        {"Input/#/PageInput/Trim DBLE", 96},
        {"Input/#/PageInput/StereoPair DBLE", 48},
        {"Bus/#/Input/#/PageMixInput/Solo DBLE", 4608},
        {"Bus/#/Input/#/PageMixInput/Mute DBLE", 4608},
        {"Bus/#/Input/#/PageMixInput/Pan DBLE", 4608},
        {"Bus/#/Input/#/PageMixInput/Fader DBLE", 4608},
        {"Bus/#/Input/#/PageMixInput/Balance DBLE", 2304},
        {"Bus/#/Input/#/PageMixInput/Width DBLE", 2304},
        {"Bus/#/Input/#/PageMixInput/BalWidthPref DBLE", 2304},
    };
    const Case cases[] = {
        {.name = "FW 3, DevType 6", .fw = true, .bytes = WriteFW({}), .shape = fwCommon(16, 32, true, true)},
        {.name = "FW 3, DevType 4", .fw = true, .bytes = WriteFW({.devType = 4}), .shape = molvan},
        {.name = "FW 2.1",
         .fw = true,
         .bytes = WriteFW({.major = 2, .minor = 1}),
         .shape = fwCommon(4, 20, true, true)},
        {.name = "FW 2.0", .fw = true, .bytes = WriteFW({.major = 2}), .shape = fwCommon(4, 20, true, false)},
        {.name = "FW 1.0",
         .fw = true,
         .bytes = WriteFW({.major = 1}),
         .shape = fwCommon(4, 20, false, false)},
        {.name = "FW 1.3 little-endian",
         .fw = true,
         .bytes = WriteFW({.major = 1, .minor = 3, .littleEndian = true}),
         .shape = fwCommon(4, 20, true, true)},
        {.name = "PCI 1.0", .fw = false, .bytes = WriteQL({}), .shape = pci1},
        {.name = "PCI 0.2", .fw = false, .bytes = WriteQL({.major = 0, .minor = 2}), .shape = pci1},
        {.name = "PCI 2.0", .fw = false, .bytes = WriteQL({.major = 2}), .shape = pci2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigPtr config = NewConfig();
        // ASSERT ends the test at the first layout that doesn't import, since its tree would tell
        // nothing more.
        ASSERT_TRUE(Import(c.fw, "layout", c.bytes, config));
        // The shape is a map and hides the order of items, so the place of ConfigName is checked
        // by index afterwards.
        EXPECT_EQ(Shape(config), c.shape);
        // The top level: the caller's item, then the file's header items, then the containers.
        EXPECT_EQ(S(config->GetNthItem(1)->GetName()), "ConfigName");
    }
}

// ---- Short files and texts

TEST_F(LegacyImport, EveryLayoutCutShortFails)
{
    struct Case
    {
        const char* name;
        bool fw;
        std::string bytes;
    };
    const Case cases[] = {
        {.name = "FW 3", .fw = true, .bytes = WriteFW({})},
        {.name = "FW 2.1", .fw = true, .bytes = WriteFW({.major = 2, .minor = 1})},
        {.name = "FW 1.3 little-endian",
         .fw = true,
         .bytes = WriteFW({.major = 1, .minor = 3, .littleEndian = true})},
        {.name = "PCI 1.0", .fw = false, .bytes = WriteQL({})},
        {.name = "PCI 2.0", .fw = false, .bytes = WriteQL({.major = 2})},
    };
    for (const Case& c : cases)
    {
        // Right after the header, inside the first bus name, one byte short of the end.
        const size_t header = (c.fw ? kMagicFW : kMagicQL).size() + 1 + 8;
        // The first bus name is found by its text because its position differs by layout. The
        // cases must therefore keep the default name of bus 0; adding 2 then leaves "Bu" without
        // its NUL.
        const size_t firstName = c.bytes.find("Bus 0");
        // The last length leaves the final number with three of its four bytes, so a layout read
        // to the end but not checked there would be noticed.
        for (size_t length : {header, firstName + 2, c.bytes.size() - 1})
        {
            SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(length));
            // A new configuration for each cut, so items from an earlier attempt can't play a
            // part. What a failed import leaves in it isn't compared.
            ConfigPtr config = NewConfig();
            LegacyImportOutcome outcome;
            EXPECT_FALSE(Import(c.fw, "cut", c.bytes.substr(0, length), config, &outcome));
            EXPECT_EQ(outcome.fKind, LegacyImportOutcome::kFailed);
        }
        // Whole, the same bytes import.
        EXPECT_TRUE(Import(c.fw, "whole", c.bytes, NewConfig())) << c.name;
    }
}

TEST_F(LegacyImport, LongAndMacRomanBusNames)
{
    // A 200-character name is cut to its first 127 characters, and the rest of the record is read
    // from behind its NUL. Bytes above 127 are Mac Roman: 0x8A is a-umlaut, 0xA5 a bullet.
    const std::string longName = std::string(120, 'a') + std::string(80, 'b');
    // The 127 characters kept are the 120 "a" and 7 of the "b", so both the length and the place
    // of the cut show.
    const auto flat = ImportFlat(false, WriteQL({.busZeroName = longName}));
    EXPECT_EQ(Value(flat, "Bus/0/PageMix/BusName"), "TEXT " + longName.substr(0, 127) + " enMix=true");
    // The number right behind the long name: had reading resumed after character 127, it would
    // have been made of leftover "b" bytes. Bus 47 confirms the position to the last record.
    EXPECT_EQ(Value(flat, "Bus/0/PageMix/BusFader"), Dble(1000) + " enMix=true");
    EXPECT_EQ(Value(flat, "Bus/47/PageMix/BusFader"), Dble(1047) + " enMix=true");

    // The "n" ends the second hex escape because it isn't a hex digit; a digit or a letter from a
    // to f there would be taken into the number.
    const auto roman = ImportFlat(false, WriteQL({.busZeroName = "Gr\x8A\xA5n"}));
    // The expected text is UTF-8, where the two Mac Roman bytes become a two-byte and a three-byte
    // sequence.
    EXPECT_EQ(Value(roman, "Bus/0/PageMix/BusName"), "TEXT Gr\xC3\xA4\xE2\x80\xA2n enMix=true");

    // An empty name adds no name, but the bus's other items.
    EXPECT_EQ(Value(roman, "Bus/2/PageMix/BusName"), "(none)");
    EXPECT_EQ(Value(roman, "Bus/2/PageMix/BusFader"), Dble(1002) + " enMix=true");
}

} // namespace
