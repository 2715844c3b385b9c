// The bytes of a written item tree stay what they were: a tree holding every kind of item and
// value (doubles from every range of the format, NaN and infinities included, odd texts, extra
// attributes, comments) is written and compared with a document kept in the source tree, and
// so is what that document reads back into, written again.
//
// To make the document anew after a deliberate change of the file form, run this test with
// ORVO_WRITE_ITEM_TREE_GOLDEN=1; it then writes the files instead of comparing.
#include "ItemTreeTestKit.h"
#include "XML/XMLSerializable.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "support/TestPaths.h"
#include "support/TextHelpers.h"

using namespace Zorbine;
using itemtreetest::Sequence;

namespace
{

using testsupport::U;

// Copying the bytes keeps the exact pattern where a pointer cast would break the aliasing rules.
// It makes NaNs with a chosen payload possible: 0x7FF0000000000001 has all exponent bits set and a
// fraction that is not zero. It relies on a double of 64 bits.
double FromBits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// One Sequence with a fixed seed feeds the loops below in turn: random bit patterns, scaled
// values, integers, then raw bytes. Adding, removing or reordering a draw shifts the values drawn
// after it, so both kept documents would have to be made anew.
boost::shared_ptr<ContainerItem> GoldenTree()
{
    Sequence random{20261214};
    auto top = CreateContainer(U("golden \xC3\xA9t\xC3\xA9 & <co>"));
    // XML allows no double hyphen inside a comment and no hyphen right before its end, so this
    // text forces the writer to change both places.
    top->fComment = U("a -- comment ---");

    auto doubles = top->AddContainerItem(U("doubles"));
    // The small values sit at or beside half a unit of the sixth decimal, where rounding is
    // decided. The large ones mark where fractions run out: 4503599627370495.5 lies just below
    // 2^52, the point from which doubles are whole numbers, and 9007199254740993.0 is 2^53 + 1,
    // which is stored as 9007199254740992.
    const double specials[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               1.0 / 3.0,
                               2.0 / 3.0,
                               0.0000005,
                               0.0000015,
                               0.0000025,
                               -0.0000005,
                               0.0000004999999,
                               1.0000005,
                               2.5,
                               1e15 + 0.3,
                               4503599627370495.5,
                               4503599627370496.0,
                               9007199254740993.0,
                               1e22,
                               1e23,
                               1e300,
                               -1e300,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::epsilon(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               FromBits(0x7FF0000000000001ULL),
                               FromBits(0xFFF8000000000123ULL)};
    int n = 0;
    for (double d : specials)
    {
        doubles->AddDoubleItem(U("s" + std::to_string(n++)), d);
    }
    for (int i = 0; i < 600; ++i)
    {
        // Any bit pattern: every exponent, subnormals and NaN payloads.
        doubles->AddDoubleItem(U("b" + std::to_string(i)), FromBits(random.Next()));
    }
    for (int i = 0; i < 1500; ++i)
    {
        // Values of the sizes settings have, many close to a rounding boundary.
        const uint64_t r = random.Next();
        // The remainder 0 to 59 becomes an exponent of -30 to 29, so scale runs from 2^-30 to
        // 2^29.
        const double scale = std::ldexp(1.0, static_cast<int>(r % 60) - 30);
        // After the shift at most 53 bits are left, so the cast cannot turn negative. The
        // remainder 0 to 2000000 maps to -1.0 to 1.0 in steps of a millionth. A remainder of
        // 250000 gives -0.75, and with r % 60 equal to 33 the scale is 8 and d is -6.
        double d = static_cast<double>(static_cast<int64_t>(r >> 11) % 2000001 - 1000000) / 1000000.0 * scale;
        if (i % 3 == 0)
        {
            // Adds half of the sixth decimal to a value already rounded there: 1.234567 becomes
            // about 1.2345675, so the writer has to decide between ...567 and ...568.
            d = std::round(d * 1e6) / 1e6 + 5e-7;
        }
        doubles->AddDoubleItem(U("v" + std::to_string(i)), d);
    }

    auto numbers = top->AddContainerItem(U("numbers"));
    // 4294967296L needs a long of 64 bits, and the two limits at the end follow the width of long,
    // so the kept bytes hold for platforms with such a long.
    const long integers[] = {0,
                             1,
                             -1,
                             9,
                             10,
                             2147483647L,
                             -2147483647L - 1,
                             4294967296L,
                             std::numeric_limits<long>::max(),
                             std::numeric_limits<long>::min()};
    n = 0;
    for (long v : integers)
    {
        numbers->AddItem(CreateSInt32(U("i" + std::to_string(n++)), v));
    }
    for (int i = 0; i < 300; ++i)
    {
        // The cast keeps the low 32 bits of the draw, so negative values turn up as well.
        numbers->AddItem(CreateSInt32(U("r" + std::to_string(i)), static_cast<int32_t>(random.Next())));
    }
    // The codes cover markup characters, a control character, trailing zero bytes, bytes above
    // 0x7F and a code of nothing but zero bytes.
    const unsigned long codes[] = {ItemCode("abcd"),
                                   ItemCode("XSET"),
                                   ItemCode("<&\"\x01"),
                                   ItemCode("AB\0\0"),
                                   0xFFFFFFFFUL,
                                   0x80A0C3E9UL,
                                   0};
    n = 0;
    for (unsigned long code : codes)
    {
        numbers->AddItem(CreateOSType(U("o" + std::to_string(n++)), code));
    }

    auto texts = top->AddContainerItem(U("texts"));
    // Lone surrogates have no valid UTF-8 form, so they are appended as 16-bit units. The 'x' must
    // stay between 0xD800 and 0xDFFF, because side by side they would form a valid pair. The UTF-8
    // text at the end adds a real pair for contrast.
    UString surrogates = U("lone ");
    surrogates.append(static_cast<unsigned short>(0xD800));
    surrogates.append(static_cast<unsigned short>('x'));
    surrogates.append(static_cast<unsigned short>(0xDFFF));
    surrogates.append(static_cast<unsigned short>(0xFFFE));
    surrogates.append(static_cast<unsigned short>(0xFFFF));
    surrogates.append(U(" pair \xF0\x9F\x8E\xB5 end"));
    // The same list serves as values, as some comments and as item names, so a string added here
    // changes the document in several places.
    const UString strings[] = {U(""),
                               U(" "),
                               U("  "),
                               U("XML_SPACE_ENCODE"),
                               U("plain"),
                               U("<a href=\"x\">&amp; 'q'</a>"),
                               U("]]> and ]]>"),
                               U("tab\tnew\nline\r\nreturn"),
                               U("controls \x01\x02\x1F\x7F"),
                               U("\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x8E\xB5"),
                               surrogates,
                               U(std::string(300, 'w') + " long")};
    n = 0;
    for (UString const& s : strings)
    {
        auto item = texts->AddUStringItem(U("t" + std::to_string(n)), s);
        // Picks the indexes 1, 5 and 9: the single blank, the markup text and the text outside
        // ASCII.
        if (n % 4 == 1)
        {
            item->fComment = s;
        }
        ++n;
    }
    // Names with every kind of character, written as the name attribute.
    n = 0;
    for (UString const& s : strings)
    {
        texts->AddItem(CreateSInt32(s, n++));
    }

    auto attributes = top->AddContainerItem(U("attributes"));
    // The names name, value and size belong to the elements themselves, while "1bad", "bad name"
    // and the empty name are no legal XML names. They stand among ordinary attributes so that the
    // bytes show which ones the writer leaves out.
    auto tagged = attributes->AddUStringItem(U("tagged"), U("v"));
    tagged->AddAttribute(U("name"), U("ignored"));
    tagged->AddAttribute(U("lang"), U("enus"));
    tagged->AddAttribute(U("value"), U("ignored"));
    tagged->AddAttribute(U("size"), U("ignored"));
    tagged->AddAttribute(U("q"), U("a\"b\n\t<&>'\x01"));
    tagged->AddAttribute(U("1bad"), U("x"));
    tagged->AddAttribute(U("bad name"), U("x"));
    tagged->AddAttribute(U(""), U("x"));
    tagged->AddAttribute(U("xml:lang"), U("en"));
    tagged->AddAttribute(U("\xC3\xA9l\xC3\xA9ment"), surrogates);
    auto number = attributes->AddDoubleItem(U("d"), -2.5);
    number->AddAttribute(U("platform"), U("MacX"));

    auto data = top->AddContainerItem(U("data"));
    // The writer puts 16 bytes on a line, so the counts lie around full lines: 17 needs a second
    // line for one byte, 33 a third.
    for (unsigned long count : {0UL, 1UL, 15UL, 16UL, 17UL, 32UL, 33UL, 100UL})
    {
        auto buffer = boost::make_shared<RawDataBuffer>(count);
        for (unsigned long b = 0; b < count; ++b)
        {
            buffer->fBytes[b] = static_cast<unsigned char>(random.Next());
        }
        data->AddItem(CreateRawData(U("d" + std::to_string(count)), buffer));
    }
    // A missing buffer and a buffer without an array are cases apart from the count 0 above, which
    // has a size to write.
    data->AddItem(CreateRawData(U("none"), nullptr));
    data->AddItem(CreateRawData(U("empty"), boost::make_shared<RawDataBuffer>()));

    // Deeper nesting, empty sets and a comment on a set.
    auto deep = top->AddContainerItem(U("deep"));
    auto level = deep;
    for (int i = 0; i < 6; ++i)
    {
        // Moves level down into the new set, so each round nests one deeper and the comment after
        // the loop lands on "level 5".
        level = level->AddContainerItem(U("level " + std::to_string(i)));
        level->AddItem(CreateSInt32(U("depth"), i));
        level->AddContainerItem(U("empty"));
    }
    level->fComment = U("bottom-");
    return top;
}

std::string Write(ContainerItem& top)
{
    std::ostringstream out;
    top.WriteToFile(&out);
    return out.str();
}

// The kept document `leaf`; with ORVO_WRITE_ITEM_TREE_GOLDEN set, `written` is stored as it.
void ExpectKept(std::string const& written, char const* leaf)
{
    const std::string path = testsupport::SourcePath(ORVO_XML_TEST_DATA) + "/" + leaf;
    // Only the presence of the variable counts, so an empty value or "0" also switches to writing.
    if (std::getenv("ORVO_WRITE_ITEM_TREE_GOLDEN") != nullptr)
    {
        std::ofstream(path, std::ios::binary) << written;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // ASSERT_TRUE leaves this helper only. The calling test goes on, so one run can report both
    // documents.
    ASSERT_TRUE(in.is_open()) << path;
    std::stringstream kept;
    kept << in.rdbuf();
    const std::string golden = kept.str();
    if (written == golden)
    {
        return;
    }
    // The first differing line, not a megabyte of text.
    size_t at = 0;
    // If one text is the beginning of the other, the loop stops at the end of the shorter one.
    while (at < written.size() && at < golden.size() && written[at] == golden[at])
    {
        ++at;
    }
    // Searches back from the difference for a newline, or takes the start of the text. The result
    // never exceeds at, which never exceeds either size, so both substr calls below stay in range.
    const size_t start = written.rfind('\n', at) == std::string::npos ? 0 : written.rfind('\n', at);
    // Without a later newline find gives npos, and the huge count that results makes substr run to
    // the end of the text.
    ADD_FAILURE() << leaf << ": sizes " << written.size() << " and " << golden.size()
                  << ", first difference at byte " << at
                  << ":\n  written: " << written.substr(start, written.find('\n', at) - start)
                  << "\n  kept:    " << golden.substr(start, golden.find('\n', at) - start);
}

} // namespace

// Compares two stages with a document each: the tree as built, and the tree read back from those
// bytes. A difference in the second alone points to the reader, or to how the writer treats what
// was read.
TEST(ItemTreeBytes, WrittenAndReadTreesMatchTheKeptDocuments)
{
    const std::string written = Write(*GoldenTree());
    ExpectKept(written, "golden-item-tree.xml");

    // Reading the document and writing it again: what the reader makes of each value (numbers
    // parsed, comments dropped, buffers made) shows in the bytes.
    std::istringstream in(written);
    auto read = ReadContainerFromFile(&in, kLanguageEnglishUS);
    ASSERT_NE(read, nullptr);
    ExpectKept(Write(*read), "golden-item-tree-reread.xml");
}
