// Builds binary property lists object by object, so that tests can make documents no writer would:
// shared and circular references, deep nesting, odd sizes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class BinaryPlistBuilder
{
public:
    // Each adder returns the new object's index.
    size_t Raw(std::string bytes)
    {
        fObjects.push_back(std::move(bytes));
        return fObjects.size() - 1;
    }
    size_t Ascii(const std::string& text) { return Raw(Marker(0x50, text.size()) + text); }
    size_t Utf16(const std::vector<uint16_t>& units)
    {
        std::string body = Marker(0x60, units.size());
        for (uint16_t u : units)
            body += Big(u, 2);
        return Raw(body);
    }
    size_t Int(int64_t v) { return Raw(std::string(1, '\x13') + Big(static_cast<uint64_t>(v), 8)); }
    size_t Date(double seconds)
    {
        uint64_t bits;
        std::memcpy(&bits, &seconds, sizeof bits);
        return Raw(std::string(1, '\x33') + Big(bits, 8));
    }
    // Containers refer to objects by index; the indices may come later or point back.
    size_t Array(const std::vector<size_t>& items)
    {
        fRefs.push_back({fObjects.size(), items});
        return Raw(Marker(0xA0, items.size()));
    }
    size_t Dict(const std::vector<size_t>& keys, const std::vector<size_t>& values)
    {
        std::vector<size_t> refs = keys;
        refs.insert(refs.end(), values.begin(), values.end());
        fRefs.push_back({fObjects.size(), refs});
        return Raw(Marker(0xD0, keys.size()));
    }

    std::string Build(size_t top, unsigned refSize = 4, unsigned offsetSize = 4) const
    {
        std::vector<std::string> objects = fObjects;
        for (const auto& [index, refs] : fRefs)
            for (size_t r : refs)
                objects[index] += Big(r, refSize);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const std::string& o : objects)
        {
            offsets.push_back(out.size());
            out += o;
        }
        uint64_t table = out.size();
        for (uint64_t o : offsets)
            out += Big(o, offsetSize);
        out += std::string(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        out += Big(objects.size(), 8) + Big(top, 8) + Big(table, 8);
        return out;
    }

    static std::string Big(uint64_t v, unsigned size)
    {
        std::string s(size, '\0');
        for (unsigned i = 0; i < size; ++i)
            s[size - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    }
    // A type marker with its count, in the nibble or as a following integer.
    static std::string Marker(unsigned type, size_t count)
    {
        if (count < 15)
            return std::string(1, static_cast<char>(type | count));
        return std::string(1, static_cast<char>(type | 0xF)) + "\x13" + Big(count, 8);
    }

private:
    std::vector<std::string> fObjects;
    std::vector<std::pair<size_t, std::vector<size_t>>> fRefs;
};

// Documents that once crashed a reader or ran it out of memory.
namespace hostile
{
// depth arrays, each holding the next.
inline std::string NestedArrays(size_t depth)
{
    BinaryPlistBuilder b;
    for (size_t i = 0; i + 1 < depth; ++i)
        b.Array({i + 1});
    b.Array({});
    return b.Build(0);
}
// levels arrays, each holding the one below twice: a few hundred bytes that expand to 2^levels items.
inline std::string SharedDoubling(size_t levels)
{
    BinaryPlistBuilder b;
    b.Int(1);
    for (size_t i = 1; i <= levels; ++i)
        b.Array({i - 1, i - 1});
    return b.Build(levels, 1, 2);
}
// An array that holds itself.
inline std::string SelfHolding()
{
    BinaryPlistBuilder b;
    b.Array({0});
    return b.Build(0, 1, 1);
}
} // namespace hostile
