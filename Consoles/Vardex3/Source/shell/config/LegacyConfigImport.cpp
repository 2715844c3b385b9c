/*
 * Reads the binary configuration files of two earlier console families and rebuilds them as the
 * item tree the store uses. Import opens the file, checks its header, notes name and version, and
 * hands the stream to the body reader of that version. The bodies have no tags or lengths to steer
 * by: fields are taken strictly in sequence, so even unwanted numbers must be read. The item
 * placement functions make containers as they are needed. An exception anywhere ends the import as
 * failed.
 */
#include "config/LegacyConfigImport.h"

#include "model/ConfigNames.h"
#include "shell/DeviceNames.h"

#include "Stream/BufStrm.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using ConfigPtr = boost::shared_ptr<Zorbine::ContainerItem>;

// Each family's files begin with its own text and a NUL. The whole text is compared, so a changed
// character here would refuse every existing file of that family.
const char kMagicFW[] = "com.orvo.firewire.vardex.config.file";
const char kMagicQL[] = "Vardex Tarnel Orvo Inc";
// The highest major version the header check lets through. Passing it does not mean there is a
// layout: the body readers decide that.
constexpr unsigned long kMaxMajorFW = 3;
constexpr unsigned long kMaxMajorQL = 2;
// A FireWire-console major version field written little-endian by the first version.
constexpr unsigned long kSwappedMajorOne = 0x01000000;
constexpr long kFileBufferSize = 2048;
// Text fields are read into a buffer of this size: at most 127 characters and the NUL.
constexpr long kTextBufferSize = 128;

// The DevTypes whose trims the FireWire files carry.
constexpr DevType kDevTypeMolvan = 4;
constexpr DevType kDevTypePexar = 6;

// The stored numbers as item values.
float Flag(long n)
{
    return n != 0 ? 1.0f : 0.0f;
}
float Level(long n)
{
    return static_cast<float>(n);
}
// Moves a value stored around zero to one counted from zero: -64 becomes 0, 0 becomes 64 and 63
// becomes 127.
float Centred(long n)
{
    return static_cast<float>(n + 64);
}
// Keeps the low four bits, so the result is 0 to 15; a stored 18 gives 2.
float Assign(long n)
{
    return static_cast<float>(n & 15);
}
// Only a stored 2 counts as set; 1 gives 0 just as 0 does.
float Preference(long n)
{
    return n == 2 ? 1.0f : 0.0f;
}
// Equal numbers mean a linked pair, and that includes two zeros.
float Pair(long a, long b)
{
    return a == b ? 1.0f : 0.0f;
}

// One text field: a NUL-terminated MacRoman string, cut to 127 characters (the stream skips the
// rest up to its NUL). Empty when the first byte is NUL.
UString ReadText(CStream& stream)
{
    char text[kTextBufferSize];
    std::memset(text, 0, sizeof text);
    stream.GetStr(text);
    // An empty name is passed on as an empty string, which AddBusName then leaves out of the tree.
    if (text[0] == 0)
        return UString();
    return UString(text, UString::kMacRomanEncoding);
}

// A channel or bus number as a container name: decimal, no leading zeros. (The framework's
// number formatting goes through a text stream, too slow for the thousands of names of a file.)
UString LegacyDecimal(unsigned long n)
{
    // Twenty digits are enough for the largest 64-bit number, so the conversion cannot run out of
    // room. It writes no NUL, hence the explicit length below.
    char digits[24];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, n);
    return UString(digits, static_cast<unsigned long>(end.ptr - digits), UString::kOneByteEncoding);
}

// The child container of that name, made when there is none.
ConfigPtr Child(const ConfigPtr& parent, const UString& name)
{
    // Looking before adding lets many calls fill one page: settings of the same channel arrive one
    // at a time and have to meet in the same container.
    ConfigPtr child = parent->GetContainerItem(name);
    return child ? child : parent->AddContainerItem(name);
}

// The page of a section: section / number / page.
ConfigPtr Page(const ConfigPtr& config, const UString& section, unsigned long number, const UString& page)
{
    return Child(Child(Child(config, section), LegacyDecimal(number)), page);
}

// Only a true value leaves an attribute; a disabled item simply carries none.
void MarkEnabled(Zorbine::Item& item, const UString& attribute, bool enabled)
{
    if (enabled)
        item.AddAttribute(attribute, ConfigNames::kAttValueTrue);
}

// The name of one bus record; the empty name adds nothing.
void AddBusName(const ConfigPtr& config, unsigned long bus, const UString& name, bool enMix)
{
    if (!name.empty())
        AddBusItem(config, bus, ConfigNames::kBusName, name, enMix);
}

// ---- FireWire-console blocks

// Inputs 0-7: {boost, level switch}.
void ReadInputSwitchesFW(CStream& stream, const ConfigPtr& config)
{
    // Sixteen numbers in all. Boost comes before the level switch in each pair.
    for (unsigned long input = 0; input < 8; ++input)
    {
        long boost = stream.GetLong();
        long level = stream.GetLong();
        AddInputItem(config, input, ConfigNames::kBoost, Flag(boost), false);
        AddInputItem(config, input, ConfigNames::kInputLevel, Flag(level), false);
    }
}

// One {balance, width, preference} record of a bus's input.
void ReadBalanceWidthRecordFW(CStream& stream, const ConfigPtr& config, unsigned long bus,
                              unsigned long input)
{
    // Each number is read in a statement of its own. Read calls placed inside one argument list
    // could run in any order, and the fields would be mixed up.
    long balance = stream.GetLong();
    long width = stream.GetLong();
    long preference = stream.GetLong();
    AddBusInputItem(config, bus, input, ConfigNames::kBalance, Centred(balance), false, false);
    AddBusInputItem(config, bus, input, ConfigNames::kWidth, Centred(width), false, false);
    AddBusInputItem(config, bus, input, ConfigNames::kBalWidthPref, Preference(preference), false, false);
}

// The bus records: {name, assign, mute, fader, inputs x {solo, mute, fader, pan[, balance, width,
// preference]}}; the last three only in the third version's records.
void ReadBusesFW(CStream& stream, const ConfigPtr& config, unsigned long buses, unsigned long inputs,
                 bool balanceWidth)
{
    // Without the last three fields and with 20 inputs, a bus record is a name and 83 numbers (3 +
    // 20 x 4); with them and 32 inputs it is a name and 227 (3 + 32 x 7). Wrong counts or a wrong
    // flag would put every later read out of step.
    for (unsigned long bus = 0; bus < buses; ++bus)
    {
        AddBusName(config, bus, ReadText(stream), false);
        long assign = stream.GetLong();
        long mute = stream.GetLong();
        long fader = stream.GetLong();
        AddBusItem(config, bus, ConfigNames::kBusAssign, Assign(assign), false);
        AddBusItem(config, bus, ConfigNames::kBusMute, Flag(mute), false);
        AddBusItem(config, bus, ConfigNames::kBusFader, Level(fader), false);
        for (unsigned long input = 0; input < inputs; ++input)
        {
            long solo = stream.GetLong();
            long inputMute = stream.GetLong();
            long inputFader = stream.GetLong();
            long pan = stream.GetLong();
            AddBusInputItem(config, bus, input, ConfigNames::kSolo, Flag(solo), false, false);
            AddBusInputItem(config, bus, input, ConfigNames::kMute, Flag(inputMute), false, false);
            AddBusInputItem(config, bus, input, ConfigNames::kFader, Level(inputFader), false, false);
            AddBusInputItem(config, bus, input, ConfigNames::kPan, Centred(pan), false, false);
            if (balanceWidth)
                ReadBalanceWidthRecordFW(stream, config, bus, input);
        }
    }
}

// The interface's DevType, stored as its display name.
DevType ReadDevTypeFW(CStream& stream, const ConfigPtr& config)
{
    // The tree keeps only the display name, so the type itself is returned for the trim blocks
    // that follow.
    DevType type = static_cast<DevType>(stream.GetLong());
    config->AddUStringItem(ConfigNames::kDeviceName, DeviceNames::GetDeviceNameFromDevType(type));
    return type;
}

// `channels` records of {switch, trim}; kept only for the interface they belong to, whose switch
// is `switchKey`.
void ReadSwitchTrimsFW(CStream& stream, const ConfigPtr& config, DevType type, DevType owner,
                       unsigned long channels, const UString& switchKey)
{
    // Both numbers are read before the owner is checked, because the block is in the file for
    // every interface. Skipping the reads for another interface would leave the stream in the
    // wrong place.
    for (unsigned long channel = 0; channel < channels; ++channel)
    {
        long on = stream.GetLong();
        long trim = stream.GetLong();
        if (type != owner)
            continue;
        AddInputItem(config, channel, switchKey, Flag(on), false);
        // The pad and phase blocks have different owners, so at most one of them sets the trims of
        // a file.
        AddInputItem(config, channel, ConfigNames::kTrim,
                     static_cast<float>(GetScaledTrim(type, channel, trim)), false);
    }
}

void ReadPadTrimsFW(CStream& stream, const ConfigPtr& config, DevType type)
{
    ReadSwitchTrimsFW(stream, config, type, kDevTypeMolvan, 4, ConfigNames::kPad);
}

// The number of records depends on the version: 20 for the first two, 32 for the third.
void ReadPhaseTrimsFW(CStream& stream, const ConfigPtr& config, DevType type, unsigned long channels)
{
    ReadSwitchTrimsFW(stream, config, type, kDevTypePexar, channels, ConfigNames::kPhaseInvert);
}

// `pairs` records of {a, b}, one for each even channel: the pair is linked when both are equal.
void ReadStereoPairsFW(CStream& stream, const ConfigPtr& config, unsigned long pairs)
{
    // Ten pairs cover channels 0, 2 and so on to 18. The link is stored on the even channel alone.
    for (unsigned long channel = 0; channel < 2 * pairs; channel += 2)
    {
        long a = stream.GetLong();
        long b = stream.GetLong();
        AddInputItem(config, channel, ConfigNames::kStereoPair, Pair(a, b), false);
    }
}

// Inputs 0-19 by buses 0-3, the bus varying fastest: {balance, width, preference}.
void ReadBalanceWidthFW(CStream& stream, const ConfigPtr& config)
{
    // The loops must nest this way round to match the file: the record of input 3 and bus 2 is
    // number 14 counted from zero (3 x 4 + 2). In the third version the same records sit inside
    // the bus records instead.
    for (unsigned long input = 0; input < 20; ++input)
    {
        for (unsigned long bus = 0; bus < 4; ++bus)
            ReadBalanceWidthRecordFW(stream, config, bus, input);
    }
}

// ---- Import

// The header check of both families; only the FireWire files may have a little-endian major.
bool VerifyFileHeader(CStream& stream, const char* magic, unsigned long maxMajor, bool swappedMajorOne,
                      unsigned long& major, unsigned long& minor)
{
    if (magic == nullptr || stream.Size() == 0)
        return false;
    char text[256];
    std::memset(text, 0, sizeof text);
    // At most 255 bytes are taken, which leaves the last byte of the zeroed buffer as a
    // terminator. The last byte read must itself be the NUL, so a text that does not end within
    // that length is refused.
    long n = stream.GetThruN(text, 0, 255);
    if (n <= 0 || text[n - 1] != 0 || std::strcmp(text, magic) != 0)
        return false;
    // The fields are 32-bit: a negative number is a large version, not a small one.
    major = static_cast<uint32_t>(stream.GetLong());
    // A major of 1 stored low byte first reads as 0x01000000, far above the maximum, so it can be
    // told from a real version. Anything else above the maximum is refused.
    if (major > maxMajor)
    {
        if (!swappedMajorOne || major != kSwappedMajorOne)
            return false;
        major = 1;
        // Must be set before the minor version is read: that field and the whole body are in the
        // same byte order as the major.
        stream.byteSwapped = true;
        if (major > maxMajor)
            return false;
    }
    minor = static_cast<uint32_t>(stream.GetLong());
    return true;
}

// What sets one console family apart for Import: its header text and check, the key its version is
// stored under, and its body reader.
struct Family
{
    const char* magic;
    unsigned long maxMajor;
    bool (*verify)(CStream&, const char*, unsigned long, unsigned long, unsigned long&, unsigned long&);
    const UString& versionKey;
    // Reads the body of the version; false when the version has no layout.
    bool (*readBody)(CStream&, const ConfigPtr&, unsigned long major, unsigned long minor);
};

// Major 0 passes the header check but has no layout, so it ends in the default case. The minor
// version is not checked here; the readers use it to see which blocks are present.
bool ReadBodyFW(CStream& stream, const ConfigPtr& config, unsigned long major, unsigned long minor)
{
    switch (major)
    {
    case 1:
        LoadLegacyBinaryFileFWv1(stream, config, minor);
        return true;
    case 2:
        LoadLegacyBinaryFileFWv2(stream, config, minor);
        return true;
    case 3:
        LoadLegacyBinaryFileFWv3(stream, config, minor);
        return true;
    default:
        return false;
    }
}

// Here the minor must match exactly. Versions 0.2 and 1.0 share one layout, 2.0 has another, and
// 1.1, for example, passes the header check but is not read.
bool ReadBodyQL(CStream& stream, const ConfigPtr& config, unsigned long major, unsigned long minor)
{
    if ((major == 0 && minor == 2) || (major == 1 && minor == 0))
    {
        LoadLegacyBinaryFileQL_MacV1p0_WinV0p2(stream, config, minor);
        return true;
    }
    if (major == 2 && minor == 0)
    {
        LoadLegacyBinaryFileQL_MacV2p0_WinV1p0(stream, config, minor);
        return true;
    }
    return false;
}

// The return value says that the file was opened, read and closed without an exception. It is also
// true for a refused header or an unknown version, so a caller who needs to know whether settings
// were read must look at the outcome's kind.
bool Import(const Family& family, const Zorbine::FileSpecification& file, const ConfigPtr& config,
            LegacyImportOutcome* outcome)
{
    LegacyImportOutcome result;
    bool ok = false;
    // Without a container the file is not even opened; the result is false and the outcome keeps
    // its initial values.
    if (config)
    {
        try
        {
            // The stream closes its file when it goes, also when a read throws.
            CFileStream stream(file, kFileBufferSize);
            stream.Open(kStreamRead);
            if (!family.verify(stream, family.magic, family.maxMajor, 0, result.fMajor, result.fMinor))
            {
                result.fKind = LegacyImportOutcome::kHeaderRefused;
            }
            else
            {
                // Name and version go in before the body is tried, so they remain in the container
                // for an unknown version. A read that fails midway likewise leaves the items
                // placed so far.
                config->AddUStringItem(ConfigNames::kConfigName, file.GetName());
                // The minor version becomes the first decimal: major 2 and minor 1 are stored as
                // 2.1.
                float version = static_cast<float>(result.fMajor) + static_cast<float>(result.fMinor) / 10.0f;
                config->AddDoubleItem(family.versionKey, version);
                result.fKind = family.readBody(stream, config, result.fMajor, result.fMinor)
                                   ? LegacyImportOutcome::kImported
                                   : LegacyImportOutcome::kUnknownVersion;
            }
            stream.Close();
            ok = true;
        }
        catch (...)
        {
            // No file, a read past the end of the data, no memory: the import failed.
            result.fKind = LegacyImportOutcome::kFailed;
        }
    }
    // Reached on every path, failures included, so a caller's outcome is always filled in.
    if (outcome != nullptr)
        *outcome = result;
    return ok;
}

} // namespace

// ---- Item placement

bool AddInputItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long input, const UString& key,
                  float value, bool enInput)
{
    if (!config)
        return false;
    ConfigPtr page = Page(config, ConfigNames::kInput, input, ConfigNames::kPageInput);
    // A repeated key still answers true, and the enabled mark of the first item is left as it was.
    if (page->GetDoubleItem(key))
        return true; // the first value of a key stays
    MarkEnabled(*page->AddDoubleItem(key, value), ConfigNames::kAttEnabledInput, enInput);
    return true;
}

bool AddBusItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long bus, const UString& key,
                float value, bool enMix)
{
    if (!config)
        return false;
    // Unlike the input items, bus items are added without looking for an earlier one; the readers
    // give each key once for a bus.
    ConfigPtr page = Page(config, ConfigNames::kBus, bus, ConfigNames::kPageMix);
    MarkEnabled(*page->AddDoubleItem(key, value), ConfigNames::kAttEnabledMix, enMix);
    return true;
}

bool AddBusItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long bus, const UString& key,
                const UString& text, bool enMix)
{
    if (!config)
        return false;
    ConfigPtr page = Page(config, ConfigNames::kBus, bus, ConfigNames::kPageMix);
    MarkEnabled(*page->AddUStringItem(key, text), ConfigNames::kAttEnabledMix, enMix);
    return true;
}

bool AddBusInputItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long bus, unsigned long input,
                     const UString& key, float value, bool enMix, bool enInput)
{
    if (!config)
        return false;
    // The inputs of a bus lie one level deeper: bus section, bus number, input section, input
    // number, mix input page. That is the shape SaveAll writes.
    ConfigPtr page = Child(Page(config, ConfigNames::kBus, bus, ConfigNames::kInput), LegacyDecimal(input));
    page = Child(page, ConfigNames::kPageMixInput);
    boost::shared_ptr<Zorbine::DoubleItem> item = page->AddDoubleItem(key, value);
    // The item belongs to a bus and an input at once, so it can carry both marks.
    MarkEnabled(*item, ConfigNames::kAttEnabledMix, enMix);
    MarkEnabled(*item, ConfigNames::kAttEnabledInput, enInput);
    return true;
}

// ---- Trims

unsigned long GetScaledTrim(DevType type, unsigned long channel, long raw)
{
    // Maps a raw trim of 64 to 255 onto 0 up to the range of the channel. With a range of 24, raw
    // 160 gives 96 x 24 / 191 = 12.06, cut to 12, and raw 255 gives 24. A channel that matches no
    // case below keeps a range of 1.
    double range = 1;
    if (type == kDevTypePexar && channel <= 1)
        range = 24;
    else if (type == kDevTypePexar && channel >= 2 && channel <= 7)
        range = 18;
    else if (type == kDevTypePexar && channel >= 8 && channel <= 9)
        range = 12;
    else if (type == kDevTypeMolvan && channel <= 3)
        range = 53;
    // In double, in this order; the raw value is widened first so that no long arithmetic overflows.
    double x = (static_cast<double>(raw) - 64.0) * range / 191.0;
    // Raw values under 64 come out negative and are raised to 0 here; the upper bound keeps the
    // conversion to an unsigned number within 32 bits.
    x = std::clamp(x, 0.0, 4294967295.0);
    unsigned long scaled = static_cast<unsigned long>(x);
    // A result above the range becomes 0, not the maximum: with a range of 24, raw 264 gives 25
    // and therefore 0.
    return static_cast<double>(scaled) <= range ? scaled : 0;
}

// ---- Headers

bool VerifyFileHeaderFW(CStream& stream, const char* magic, unsigned long maxMajor, unsigned long,
                        unsigned long& major, unsigned long& minor)
{
    return VerifyFileHeader(stream, magic, maxMajor, true, major, minor);
}

bool VerifyFileHeaderQL(CStream& stream, const char* magic, unsigned long maxMajor, unsigned long,
                        unsigned long& major, unsigned long& minor)
{
    // A major stored low byte first gets no second chance in this family and is refused as too
    // large.
    return VerifyFileHeader(stream, magic, maxMajor, false, major, minor);
}

// ---- FireWire-console bodies

void LoadLegacyBinaryFileFWv1(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                              unsigned long minor)
{
    // The minor version adds blocks at the end: 0 has switches and buses only, 1 adds the
    // interface type and pad trims, 2 the phase trims, 3 the stereo pairs and balance records.
    // Each step includes the ones before it, so the type is known by the time the phase trims need
    // it.
    ReadInputSwitchesFW(stream, config);
    ReadBusesFW(stream, config, 4, 20, false);
    DevType type = 0;
    if (minor >= 1)
    {
        type = ReadDevTypeFW(stream, config);
        ReadPadTrimsFW(stream, config, type);
    }
    if (minor >= 2)
        ReadPhaseTrimsFW(stream, config, type, 20);
    if (minor >= 3)
    {
        ReadStereoPairsFW(stream, config, 10);
        ReadBalanceWidthFW(stream, config);
    }
}

void LoadLegacyBinaryFileFWv2(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                              unsigned long minor)
{
    // The same blocks in the same order as the first version, but the type and both trim blocks
    // are present from minor 0 on; any other minor adds the last two blocks.
    ReadInputSwitchesFW(stream, config);
    ReadBusesFW(stream, config, 4, 20, false);
    DevType type = ReadDevTypeFW(stream, config);
    ReadPadTrimsFW(stream, config, type);
    ReadPhaseTrimsFW(stream, config, type, 20);
    if (minor != 0)
    {
        ReadStereoPairsFW(stream, config, 10);
        ReadBalanceWidthFW(stream, config);
    }
}

void LoadLegacyBinaryFileFWv3(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                              unsigned long)
{
    // This version has 16 buses of 32 inputs, and 16 pairs to cover those inputs. Balance and
    // width were already read within the bus records, so no separate block follows, and the minor
    // version changes nothing.
    ReadInputSwitchesFW(stream, config);
    ReadBusesFW(stream, config, 16, 32, true);
    DevType type = ReadDevTypeFW(stream, config);
    ReadPadTrimsFW(stream, config, type);
    ReadPhaseTrimsFW(stream, config, type, 32);
    ReadStereoPairsFW(stream, config, 16);
}

// ---- PCI-card-console bodies

namespace
{
// The file has records for all 48 buses and 96 inputs, which makes 4608 crossings in either
// version.
constexpr unsigned long kBusesQL = 48;
constexpr unsigned long kInputsQL = 96;

// Reads numbers only to move the stream past them.
void SkipNumbers(CStream& stream, int count)
{
    for (int i = 0; i < count; ++i)
        stream.GetLong();
}

// A bus record's {name, mute, fader}; the name is always marked an enabled mix, the others when
// enMix.
void ReadBusHeaderQL(CStream& stream, const ConfigPtr& config, unsigned long bus, bool enMix)
{
    AddBusName(config, bus, ReadText(stream), true);
    long busMute = stream.GetLong();
    long busFader = stream.GetLong();
    AddBusItem(config, bus, ConfigNames::kBusMute, Flag(busMute), enMix);
    AddBusItem(config, bus, ConfigNames::kBusFader, Level(busFader), enMix);
}
} // namespace

void LoadLegacyBinaryFileQL_MacV1p0_WinV0p2(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                                            unsigned long)
{
    SkipNumbers(stream, 3);
    for (unsigned long bus = 0; bus < kBusesQL; ++bus)
    {
        ReadBusHeaderQL(stream, config, bus, true);
        for (unsigned long input = 0; input < kInputsQL; ++input)
        {
            // The input's own mute and trim stand in every bus's record, around the settings of
            // the crossing. All six numbers are read each time, though the first and last count
            // only for bus 0.
            long inputMute = stream.GetLong();
            long solo = stream.GetLong();
            long mute = stream.GetLong();
            long fader = stream.GetLong();
            long pan = stream.GetLong();
            long trim = stream.GetLong();
            // The input's own settings come from bus 0's record: the first of a key stays.
            AddInputItem(config, input, ConfigNames::kInputMasterMute, Flag(inputMute), true);
            AddInputItem(config, input, ConfigNames::kTrim, Level(trim), true);
            AddBusInputItem(config, bus, input, ConfigNames::kSolo, Flag(solo), true, true);
            AddBusInputItem(config, bus, input, ConfigNames::kMute, Flag(mute), true, true);
            AddBusInputItem(config, bus, input, ConfigNames::kFader, Level(fader), true, true);
            AddBusInputItem(config, bus, input, ConfigNames::kPan, Centred(pan), true, true);
        }
    }
}

void LoadLegacyBinaryFileQL_MacV2p0_WinV1p0(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                                            unsigned long)
{
    SkipNumbers(stream, 3);
    // The pair numbers are kept until all inputs are read, because an even input can be compared
    // only once its partner's number is known.
    std::vector<long> pairIDs(kInputsQL);
    for (unsigned long input = 0; input < kInputsQL; ++input)
    {
        long inputMute = stream.GetLong();
        long trim = stream.GetLong();
        pairIDs[input] = stream.GetLong();
        AddInputItem(config, input, ConfigNames::kInputMasterMute, Flag(inputMute), false);
        AddInputItem(config, input, ConfigNames::kTrim, Level(trim), false);
    }
    // As in the FireWire files, the link is stored on the even input only.
    for (unsigned long input = 0; input < kInputsQL; input += 2)
        AddInputItem(config, input, ConfigNames::kStereoPair,
                     Pair(pairIDs[input], pairIDs[StereoComplement(input)]), false);
    for (unsigned long bus = 0; bus < kBusesQL; ++bus)
    {
        ReadBusHeaderQL(stream, config, bus, false);
        for (unsigned long input = 0; input < kInputsQL; ++input)
        {
            // In this version pan comes before fader, the reverse of the earlier layout.
            long solo = stream.GetLong();
            long mute = stream.GetLong();
            long pan = stream.GetLong();
            long fader = stream.GetLong();
            AddBusInputItem(config, bus, input, ConfigNames::kSolo, Flag(solo), false, false);
            AddBusInputItem(config, bus, input, ConfigNames::kMute, Flag(mute), false, false);
            // Pan is taken over as stored, without the shift of 64 that the earlier layout needs.
            AddBusInputItem(config, bus, input, ConfigNames::kPan, Level(pan), false, false);
            AddBusInputItem(config, bus, input, ConfigNames::kFader, Level(fader), false, false);
            // Each record has seven numbers whichever side the input is on, so the last three of
            // an odd input have to be skipped rather than left unread.
            if (!IsLeft(input))
            {
                SkipNumbers(stream, 3); // the odd input's copy of its pair's settings
                continue;
            }
            long balance = stream.GetLong();
            long width = stream.GetLong();
            long preference = stream.GetLong();
            AddBusInputItem(config, bus, input, ConfigNames::kBalance, Level(balance), false, false);
            AddBusInputItem(config, bus, input, ConfigNames::kWidth, Level(width), false, false);
            // Any number but 0 sets the preference here, whereas the FireWire files need a 2.
            AddBusInputItem(config, bus, input, ConfigNames::kBalWidthPref, Flag(preference), false, false);
        }
    }
}

// ---- Entry points

bool LoadLegacyBinaryFileFW(const Zorbine::FileSpecification& file,
                            boost::shared_ptr<Zorbine::ContainerItem> config, LegacyImportOutcome* outcome)
{
    static const Family kFW = {kMagicFW, kMaxMajorFW, VerifyFileHeaderFW, ConfigNames::kLegacyBinaryVersion,
                               ReadBodyFW};
    return Import(kFW, file, config, outcome);
}

bool LoadLegacyBinaryFileQL(const Zorbine::FileSpecification& file,
                            boost::shared_ptr<Zorbine::ContainerItem> config, LegacyImportOutcome* outcome)
{
    // The version of these files has its own key, so the tree shows which family a configuration
    // came from.
    static const Family kQL = {kMagicQL, kMaxMajorQL, VerifyFileHeaderQL,
                               ConfigNames::kLegacyBinaryVersionPCI, ReadBodyQL};
    return Import(kQL, file, config, outcome);
}
