// The binary property-list form ("bplist00"): objects addressed through an offset table, containers
// referring to their items by object number. Read in two passes: the first checks every reachable
// object and bounds the nesting depth and what the document expands to (shared references may
// multiply it), the second makes the values, so that no input can exhaust the stack or memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CFPlistForms.h"

namespace cfpriv
{
namespace
{

// Length of the "bplist00" signature, and so also the lowest offset at which an object can start.
constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;
// What a document may expand to beyond its own objects and bytes through shared references.
constexpr uint64_t kExtraObjects = uint64_t(1) << 20;
constexpr uint64_t kExtraBytes = uint64_t(64) << 20;

// The high four bits of an object's marker byte; the low four carry a size or a count. 0x5A is
// ASCII text of 10 bytes, 0x12 an integer of 1 << 2 = 4 bytes.
enum Kind : uint8_t
{
    kSimple = 0x0,
    kInt = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kAscii = 0x5,
    kUtf16 = 0x6,
    kUid = 0x8,
    kArray = 0xA,
    kDict = 0xD
};

// The bytes 01 02 give 258. The result is zero-extended, and size must not exceed 8 or the leading
// bytes are shifted out.
uint64_t BigEndian(const UInt8* p, size_t size)
{
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

double DoubleAt(const UInt8* p)
{
    uint64_t bits = BigEndian(p, 8);
    double d;
    // memcpy carries the bit pattern over without the aliasing violation that a pointer cast would
    // be.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Borrows the bytes, the value factory and the error text, so all three must outlive it. Trailer
// sets the sizes that At and Ref depend on, Measure walks down from the top object filling fInfo,
// and Make then builds what Measure accepted. A failed check stores its reason in fWhy, and its
// false travels back up through the recursion.
class Reader
{
public:
    Reader(const UInt8* bytes, size_t length, const PlistValues& values, std::string& why)
        : fBytes(bytes), fLength(length), fValues(values), fWhy(why)
    {
    }

    CFTypeRef Read()
    {
        if (!Trailer())
            return nullptr;
        // Trailer has bounded fCount by the document's length, so this allocation stays in
        // proportion to the input. The vector is not resized afterwards, which keeps Measure's
        // references into it valid during recursion.
        fInfo.assign(static_cast<size_t>(fCount), Info{});
        if (!Measure(fTop, 0))
            return nullptr;
        return Make(fTop);
    }

private:
    struct Info
    {
        uint8_t state = 0; // 0 not seen, 1 being measured, 2 measured
        // Levels below the object: 0 for a leaf or an empty container, 1 for an array of leaves.
        uint16_t height = 0;
        uint64_t objects = 0; // values it expands to, itself included
        uint64_t bytes = 0;   // text and data bytes it expands to
    };
    struct Object
    {
        uint8_t marker = 0;
        uint64_t count = 0; // items, bytes or UTF-16 units
        size_t body = 0;    // where the content starts
    };

    // Returns false so that a check can record its reason and leave in one statement.
    bool Fail(const char* why)
    {
        fWhy = why;
        return false;
    }

    bool Trailer()
    {
        if (fLength < kHeaderSize + 1 + kTrailerSize || std::memcmp(fBytes, "bplist00", kHeaderSize) != 0)
            return Fail("not a binary property list");
        // Six bytes are passed over, then come the offset size, the reference size and three
        // 64-bit numbers: 6 + 2 + 3 * 8 = 32 bytes.
        const UInt8* t = fBytes + fLength - kTrailerSize;
        fOffsetSize = t[6];
        fRefSize = t[7];
        fCount = BigEndian(t + 8, 8);
        fTop = BigEndian(t + 16, 8);
        uint64_t table = BigEndian(t + 24, 8);
        fEnd = fLength - kTrailerSize;
        if (fOffsetSize < 1 || fOffsetSize > 8 || fRefSize < 1 || fRefSize > 8)
            return Fail("invalid sizes in the trailer");
        // Dividing instead of multiplying keeps a huge fCount from wrapping round. With fEnd 60,
        // table 50 and 2-byte offsets, at most (60 - 50) / 2 = 5 objects pass. The test of table
        // against fEnd has to come first, or the subtraction itself could wrap.
        if (fCount == 0 || fTop >= fCount || table < kHeaderSize + 1 || table > fEnd ||
            fCount > (fEnd - table) / fOffsetSize)
            return Fail("invalid object table");
        fTable = static_cast<size_t>(table);
        return true;
    }

    // The object's marker and count; false when any part of it lies outside the object area.
    bool At(uint64_t index, Object& o)
    {
        // Needs index < fCount, as only then does the entry lie inside the table that Trailer
        // checked. Measure tests this before each call.
        uint64_t offset = BigEndian(fBytes + fTable + index * fOffsetSize, fOffsetSize);
        if (offset < kHeaderSize || offset >= fEnd)
            return Fail("object offset outside the document");
        size_t pos = static_cast<size_t>(offset);
        o.marker = fBytes[pos++];
        uint8_t kind = o.marker >> 4, low = o.marker & 0xF;
        uint64_t unit = 1;
        switch (kind)
        {
        case kSimple:
            o.count = 0;
            break;
        case kInt:
        case kReal:
            if (low > 4)
                return Fail("invalid number size");
            // The low bits are a power of two, so 3 means 8 bytes. Which of these sizes are
            // acceptable for each kind is decided in Measure.
            o.count = uint64_t(1) << low;
            break;
        case kDate:
            if (low != 3)
                return Fail("invalid date size");
            o.count = 8;
            break;
        case kUid:
            o.count = uint64_t(low) + 1;
            break;
        case kData:
        case kAscii:
        case kUtf16:
        case kArray:
        case kDict:
            o.count = low;
            // Fifteen in the low bits means that the real count follows as an integer object. 5F
            // 10 14 starts an ASCII text of 20 bytes: size is 1, count is 0x14, and pos moves 2
            // bytes on to the content.
            if (low == 0xF)
            {
                if (pos >= fEnd || (fBytes[pos] >> 4) != kInt || (fBytes[pos] & 0xF) > 3)
                    return Fail("invalid length");
                size_t size = size_t(1) << (fBytes[pos] & 0xF);
                // The test above has established pos < fEnd, so this subtraction cannot wrap.
                if (size > fEnd - pos - 1)
                    return Fail("object runs past the end of the document");
                o.count = BigEndian(fBytes + pos + 1, size);
                pos += 1 + size;
            }
            // Bytes taken by each counted item. A dictionary entry takes two references, one for
            // the key and one for the value.
            unit = kind == kUtf16 ? 2 : kind == kArray ? fRefSize : kind == kDict ? 2 * fRefSize : 1;
            break;
        default:
            return Fail("unknown object type");
        }
        // Bounding the count by the bytes that remain also keeps later products, such as 2 *
        // o.count or i * fRefSize, from overflowing.
        if (o.count > (fEnd - pos) / unit)
            return Fail("object runs past the end of the document");
        o.body = pos;
        return true;
    }

    // In a dictionary of n entries, i from 0 to n - 1 gives the keys and n to 2n - 1 the values in
    // the same order.
    uint64_t Ref(const Object& o, uint64_t i) const
    {
        return BigEndian(fBytes + o.body + i * fRefSize, fRefSize);
    }

    // Checks the object and what it holds, and notes its height and what it expands to.
    bool Measure(uint64_t index, int depth)
    {
        if (index >= fCount)
            return Fail("reference to a missing object");
        Info& info = fInfo[static_cast<size_t>(index)];
        // A shared object is not walked again, but it may now sit deeper than before. Adding its
        // known height to the new depth tells whether its lowest level still fits.
        if (info.state == 2)
            return depth + info.height <= kPlistMaxDepth || Fail("nesting too deep");
        if (info.state == 1)
            return Fail("an object holds itself");
        if (depth > kPlistMaxDepth)
            return Fail("nesting too deep");
        // Set before the children are visited, so that meeting state 1 further down reveals a
        // cycle.
        info.state = 1;
        Object o;
        if (!At(index, o))
            return false;
        const UInt8* body = fBytes + o.body;
        uint64_t objects = 1, bytes = 0;
        unsigned height = 0;
        switch (o.marker >> 4)
        {
        case kSimple:
            // These are false and true. Other markers of this kind, null included, are refused.
            if (o.marker != 0x08 && o.marker != 0x09)
                return Fail("unsupported simple object");
            break;
        case kInt:
            if (o.count == 16)
            {
                // 128-bit: only values that fit 64 bits. Earlier writers stored negative numbers
                // as their unsigned 64-bit pattern; both read as the signed number.
                uint64_t high = BigEndian(body, 8);
                if (high != 0 && !(high == ~uint64_t(0) && (body[8] & 0x80)))
                    return Fail("integer too large");
            }
            else if (o.count != 1 && o.count != 2 && o.count != 4 && o.count != 8)
                return Fail("invalid integer size");
            break;
        case kReal:
            if (o.count != 4 && o.count != 8)
                return Fail("invalid real size");
            break;
        case kDate:
            if (!PlistDateInRange(DoubleAt(body)))
                return Fail("date out of range");
            break;
        case kUid:
            // At lets a UID have up to 16 bytes, but Make collects it in 64 bits.
            if (o.count > 8)
                return Fail("invalid UID size");
            break;
        case kData:
        case kAscii:
            // Make widens each byte to a UTF-16 unit, so a byte above 127 would silently turn into
            // some other character.
            if ((o.marker >> 4) == kAscii &&
                std::any_of(body, body + o.count, [](UInt8 c) { return c >= 0x80; }))
                return Fail("ASCII text with bytes above 127");
            bytes = o.count;
            break;
        case kUtf16:
            bytes = o.count * 2;
            break;
        case kArray:
        case kDict:
        {
            bool dict = (o.marker >> 4) == kDict;
            uint64_t refs = dict ? 2 * o.count : o.count;
            for (uint64_t i = 0; i < refs; ++i)
            {
                uint64_t child = Ref(o, i);
                if (dict && i < o.count)
                {
                    // The key's kind is checked before it is measured, so a container is refused
                    // as a key without being walked. MakeKey relies on this when it treats the
                    // value as a string.
                    Object key;
                    if (child >= fCount)
                        return Fail("reference to a missing object");
                    if (!At(child, key))
                        return false;
                    if ((key.marker >> 4) != kAscii && (key.marker >> 4) != kUtf16)
                        return Fail("dictionary key is not a string");
                }
                if (!Measure(child, depth + 1))
                    return false;
                const Info& c = fInfo[static_cast<size_t>(child)];
                // Counts every reference, not every distinct object. An array of two integers
                // counts 3; an array with ten references to it counts 1 + 10 * 3 = 31, though the
                // file holds only 4 objects.
                objects += c.objects;
                bytes += c.bytes;
                height = std::max<unsigned>(height, c.height + 1u);
                // Checked at each step, so the sums cannot overflow.
                if (objects > fCount + kExtraObjects)
                    return Fail("document expands to too many objects");
                if (bytes > fLength + kExtraBytes)
                    return Fail("document expands to too many bytes");
            }
            break;
        }
        default:
            return Fail("unknown object type");
        }
        info.objects = objects;
        info.bytes = bytes;
        // The height cannot exceed kPlistMaxDepth, so the narrowing is lossless as long as that
        // limit fits 16 bits.
        info.height = static_cast<uint16_t>(height);
        info.state = 2;
        return true;
    }

    // Only after Measure has accepted the object: nesting is bounded and every part checked.
    CFTypeRef Make(uint64_t index)
    {
        // Nothing made is remembered, so an object referred to from ten places is built ten times;
        // this is the growth that Measure limits. At is run again because fInfo does not keep the
        // marker, count or content position, and its result needs no test after Measure.
        Object o;
        At(index, o);
        const UInt8* body = fBytes + o.body;
        switch (o.marker >> 4)
        {
        case kSimple:
            return o.marker == 0x09 ? kCFBooleanTrue : kCFBooleanFalse;
        case kInt:
        case kUid:
        {
            // Short integers are zero-extended: a single byte FF reads as 255, not -1. Only 8 and
            // 16-byte forms can give a negative number. For 16 bytes the low half is enough, since
            // Measure has checked the high half. A UID comes out as an ordinary number.
            uint64_t raw =
                o.count == 16 ? BigEndian(body + 8, 8) : BigEndian(body, static_cast<size_t>(o.count));
            int64_t v = static_cast<int64_t>(raw);
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        }
        case kReal:
        {
            double d;
            if (o.count == 4)
            {
                uint32_t bits = static_cast<uint32_t>(BigEndian(body, 4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                d = f;
            }
            else
            {
                d = DoubleAt(body);
            }
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
        }
        case kDate:
            return CFDateCreate(nullptr, DoubleAt(body));
        case kData:
            return fValues.Data(body, static_cast<size_t>(o.count));
        case kAscii:
        {
            // Each ASCII byte becomes one 16-bit unit, so both text kinds go through the same
            // String call.
            std::vector<UniChar> units(body, body + o.count);
            return fValues.String(units.data(), units.size());
        }
        case kUtf16:
        {
            std::vector<UniChar> units(static_cast<size_t>(o.count));
            for (size_t i = 0; i < units.size(); ++i)
                units[i] = static_cast<UniChar>(BigEndian(body + 2 * i, 2));
            return fValues.String(units.data(), units.size());
        }
        case kArray:
        {
            std::vector<CFTypeRef> items;
            items.reserve(static_cast<size_t>(o.count));
            // The references made here are not released in this function; they go to the factory
            // with the vector.
            for (uint64_t i = 0; i < o.count; ++i)
                items.push_back(Make(Ref(o, i)));
            return fValues.Array(items);
        }
        default: // kDict
        {
            std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
            entries.reserve(static_cast<size_t>(o.count));
            // Key i and value i lie o.count references apart. The two calls may run in either
            // order, as neither depends on the other.
            for (uint64_t i = 0; i < o.count; ++i)
                entries.emplace_back(MakeKey(Ref(o, i)), Make(Ref(o, o.count + i)));
            return fValues.Dictionary(entries);
        }
        }
    }

    // Keys are immutable whatever the option.
    CFTypeRef MakeKey(uint64_t index)
    {
        CFTypeRef k = Make(index);
        // A factory that builds mutable strings would yield a mutable key, whose text and hash
        // could change while it sits in the dictionary. The copy replaces it and the original is
        // released. A null is passed on as it is.
        if (!k || (CFStringRef(k)->fMutable == false))
            return k;
        CFStringRef copy = CFStringCreateCopy(nullptr, static_cast<CFStringRef>(k));
        CFRelease(k);
        return copy;
    }

    const UInt8* fBytes;
    size_t fLength;
    const PlistValues& fValues;
    std::string& fWhy;
    // Bytes per offset-table entry and per object reference, each from 1 to 8 once Trailer has
    // succeeded.
    unsigned fOffsetSize = 0, fRefSize = 0;
    uint64_t fCount = 0, fTop = 0;
    size_t fTable = 0, fEnd = 0;
    std::vector<Info> fInfo;
};

// Writes each value as its own object, numbered in the order they are met.
class Writer
{
public:
    explicit Writer(std::string& why) : fWhy(why) {}

    bool Write(CFTypeRef root, std::string& out)
    {
        // Numbering has to come first: containers are written as the numbers of their items, and
        // the width of those numbers depends on the total. If it fails, out has not been touched.
        if (!Number(root, 0))
            return false;
        size_t count = fObjects.size();
        // 255 objects give one-byte references, 256 give two-byte ones. Encode reads this width,
        // so it must be set before the loop below.
        fRefSize = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFFFF ? 4 : 8;
        out = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(count);
        for (size_t i = 0; i < count; ++i)
        {
            offsets.push_back(out.size());
            Encode(i, out);
        }
        uint64_t table = out.size();
        // Every object starts before the table, so a width that can hold the table's position
        // holds every offset.
        unsigned offsetSize = table <= 0xFF ? 1 : table <= 0xFFFF ? 2 : table <= 0xFFFFFFFF ? 4 : 8;
        for (uint64_t o : offsets)
            Big(o, offsetSize, out);
        // The trailer begins here and mirrors what Reader::Trailer takes apart: 6 + 1 + 1 + 3 * 8
        // = 32 bytes.
        out.append(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(fRefSize);
        Big(count, 8, out);
        // The top object is number 0, because Number gives the root its number before anything
        // else.
        Big(0, 8, out);
        Big(table, 8, out);
        return true;
    }

private:
    static void Big(uint64_t v, unsigned size, std::string& out)
    {
        for (unsigned i = size; i-- > 0;)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // Counts up to 14 fit in the marker; 15 is the sign that an integer object follows. An array
    // of 3 starts with A3, one of 20 with AF 10 14.
    static void Marker(uint8_t kind, uint64_t count, std::string& out)
    {
        if (count < 15)
        {
            out += static_cast<char>(kind << 4 | count);
            return;
        }
        out += static_cast<char>(kind << 4 | 0xF);
        Integer(static_cast<int64_t>(count), out);
    }
    // Picks the shortest form that reads back unchanged: 200 becomes 10 C8 and 300 becomes 11 01
    // 2C. Negative numbers take all 8 bytes, because the reader treats shorter forms as unsigned.
    static void Integer(int64_t v, std::string& out)
    {
        unsigned log = v < 0 ? 3 : v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : v <= 0xFFFFFFFFLL ? 2 : 3;
        out += static_cast<char>(kInt << 4 | log);
        Big(static_cast<uint64_t>(v), 1u << log, out);
    }
    static void Double(uint8_t marker, double d, std::string& out)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        out += static_cast<char>(marker);
        Big(bits, 8, out);
    }

    bool Fail(std::string why)
    {
        fWhy = std::move(why);
        return false;
    }

    // Gives the value and everything it holds their numbers; checks that each has a binary form.
    bool Number(CFTypeRef cf, int depth)
    {
        if (!cf)
            return Fail("null value");
        // This also ends the recursion for a container that holds itself, as there is no other
        // check for cycles.
        if (depth > kPlistMaxDepth)
            return Fail("nesting too deep");
        size_t self = fObjects.size();
        // The pointer is stored without a retain, so the caller must keep the root and its
        // contents alive and unchanged until Write returns. A value met twice is listed and
        // written twice.
        fObjects.push_back(cf);
        fChildren.emplace_back();
        switch (CFGetTypeID(cf))
        {
        case kTypeString:
        case kTypeBoolean:
        case kTypeNumber:
        case kTypeData:
            return true;
        case kTypeDate:
            return PlistDateInRange(CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf))) ||
                   Fail("date out of range");
        case kTypeArray:
        {
            auto a = static_cast<CFArrayRef>(cf);
            std::vector<size_t> items;
            for (const void* item : a->fValues)
            {
                // The next free number is the one the item is about to get, so it is noted before
                // the recursive call adds further objects.
                items.push_back(fObjects.size());
                if (!Number(item, depth + 1))
                    return false;
            }
            // Stored by index only at the end, since the recursion appends to fChildren and may
            // move its elements.
            fChildren[self] = std::move(items);
            return true;
        }
        case kTypeDictionary:
        {
            auto d = static_cast<CFDictionaryRef>(cf);
            // Sorted keys make the written form stable.
            std::vector<std::pair<std::string, const __CFDictionary::Entry*>> sorted;
            for (const auto& e : d->fEntries)
            {
                if (!IsType(e.key, kTypeString))
                    return Fail("dictionary key is not a string");
                const auto& units = static_cast<CFStringRef>(e.key)->fUnits;
                // The sort key is the raw memory of the UTF-16 units. That gives a repeatable
                // order, but not an alphabetical one on a little-endian machine.
                sorted.emplace_back(
                    std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2), &e);
            }
            std::sort(sorted.begin(), sorted.end(),
                      [](const auto& x, const auto& y) { return x.first < y.first; });
            std::vector<size_t> keys, values;
            for (const auto& [unused, e] : sorted)
            {
                keys.push_back(fObjects.size());
                if (!Number(e->key, depth + 1))
                    return false;
                values.push_back(fObjects.size());
                if (!Number(e->value, depth + 1))
                    return false;
            }
            // Numbers are given pair by pair but stored as all keys, then all values. A root
            // dictionary of a and b has keys 1 and 3 and values 2 and 4, so it is written as D2 01
            // 03 02 04.
            keys.insert(keys.end(), values.begin(), values.end());
            fChildren[self] = std::move(keys);
            return true;
        }
        default:
            return Fail("value of type " + TypeName(CFGetTypeID(cf)) + " has no property-list form");
        }
    }

    void Encode(size_t index, std::string& out)
    {
        CFTypeRef cf = fObjects[index];
        switch (CFGetTypeID(cf))
        {
        case kTypeString:
        {
            const auto& units = static_cast<CFStringRef>(cf)->fUnits;
            // One unit above 127 switches the whole string to two bytes per unit. An empty string
            // counts as ASCII and is written as the single byte 50.
            bool ascii = std::all_of(units.begin(), units.end(), [](UniChar u) { return u < 0x80; });
            Marker(ascii ? kAscii : kUtf16, units.size(), out);
            for (UniChar u : units)
                Big(u, ascii ? 1 : 2, out);
            break;
        }
        case kTypeBoolean:
            out += CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? '\x09' : '\x08';
            break;
        case kTypeNumber:
        {
            auto n = static_cast<CFNumberRef>(cf);
            // Floating-point numbers are written as 8-byte doubles whatever their original width,
            // and other numbers through a signed 64-bit value.
            if (CFNumberIsFloatType(n))
            {
                double d = 0;
                CFNumberGetValue(n, kCFNumberFloat64Type, &d);
                Double(kReal << 4 | 3, d, out);
            }
            else
            {
                int64_t v = 0;
                CFNumberGetValue(n, kCFNumberSInt64Type, &v);
                Integer(v, out);
            }
            break;
        }
        case kTypeData:
        {
            auto d = static_cast<CFDataRef>(cf);
            Marker(kData, static_cast<uint64_t>(CFDataGetLength(d)), out);
            out.append(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                       static_cast<size_t>(CFDataGetLength(d)));
            break;
        }
        case kTypeDate:
            Double(kDate << 4 | 3, CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf)), out);
            break;
        default: // arrays and dictionaries
        {
            // A dictionary's list holds two numbers per entry, so its count is half the list's
            // length.
            const std::vector<size_t>& refs = fChildren[index];
            bool dict = CFGetTypeID(cf) == kTypeDictionary;
            Marker(dict ? kDict : kArray, dict ? refs.size() / 2 : refs.size(), out);
            for (size_t r : refs)
                Big(r, fRefSize, out);
            break;
        }
        }
    }

    std::string& fWhy;
    std::vector<CFTypeRef> fObjects;
    std::vector<std::vector<size_t>> fChildren; // by object number: items, or keys then values
    unsigned fRefSize = 1;
};

} // namespace

CFTypeRef ReadBinaryPlist(const UInt8* bytes, size_t length, const PlistValues& values, std::string& why)
{
    return Reader(bytes, length, values, why).Read();
}

bool WriteBinaryPlist(CFTypeRef root, std::string& out, std::string& why)
{
    // The Writer exists for this one call and borrows root, so no reference is left behind.
    return Writer(why).Write(root, out);
}

} // namespace cfpriv
