// Helpers shared by the item-tree tests: a text form of a whole tree and a fixed number sequence.
#pragma once

#include "XML/XMLSerializable.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace itemtreetest
{

using namespace Zorbine;

// How Dump shows a tree.
enum class DumpForm
{
    // For comparing with expected text: names and texts in UTF-8, doubles and OSTypes as the
    // writer shows them, every raw byte.
    kReadable,
    // For comparing two trees with each other: names and texts escaped per UTF-16 unit, doubles
    // bit for bit (%a), OSTypes as numbers, extra attributes, the byte count of raw data and its
    // first 64 bytes.
    kExact,
};

// Each UTF-16 unit outside printable ASCII (and '%') as %xxxx.
inline std::string Escaped(UString const& text)
{
    std::string out;
    char unit[8];
    for (unsigned short u : text)
    {
        if (u >= 0x20 && u < 0x7F && u != '%')
        {
            out += static_cast<char>(u);
        }
        else
        {
            std::snprintf(unit, sizeof unit, "%%%04x", u);
            out += unit;
        }
    }
    return out;
}

inline std::string DumpText(UString const& text, DumpForm form)
{
    return form == DumpForm::kExact ? Escaped(text) : text.utf8_str();
}

// One line per item: type, name and value; containers with their children in braces.
inline std::string Dump(boost::shared_ptr<Item> const& item, DumpForm form)
{
    if (item == nullptr)
    {
        return "<none>";
    }
    const bool exact = form == DumpForm::kExact;
    std::string out =
        DumpText(OSTypeToUString(item->GetType()), form) + " " + DumpText(item->GetName(), form);
    const std::unique_ptr<std::vector<AttributePair>> attributes = exact ? item->GetAttributes() : nullptr;
    if (attributes != nullptr)
    {
        out += " [";
        for (AttributePair const& pair : *attributes)
        {
            out += Escaped(pair.fName) + "=" + Escaped(pair.fValue) + ",";
        }
        out += "]";
    }
    char number[64];
    switch (item->GetType())
    {
    case Item::kSInt32Type:
        return out + "=" + std::to_string(boost::static_pointer_cast<SInt32Item>(item)->fValue);
    case Item::kDoubleType:
    {
        const double value = boost::static_pointer_cast<DoubleItem>(item)->fValue;
        if (!exact)
        {
            return out + "=" + DoubleToUStringPrecise(value).utf8_str();
        }
        std::snprintf(number, sizeof number, "%a", value);
        return out + "=" + number;
    }
    case Item::kOSTypeType:
    {
        const unsigned long value = boost::static_pointer_cast<OSTypeItem>(item)->fValue;
        return out + "=" + (exact ? std::to_string(value) : OSTypeToUString(value).utf8_str());
    }
    case Item::kUStringType:
        return out + "=" + DumpText(boost::static_pointer_cast<UStringItem>(item)->fValue, form);
    case Item::kRawDataType:
    {
        auto const& buffer = boost::static_pointer_cast<RawDataItem>(item)->fValue;
        const bool hasBytes = buffer != nullptr && buffer->fBytes != nullptr;
        const unsigned long size = hasBytes ? buffer->fSize : 0;
        out += "=";
        if (exact)
        {
            out += std::to_string(buffer != nullptr ? buffer->fSize : 0) + ":";
        }
        for (unsigned long i = 0; i < size && (!exact || i < 64); ++i)
        {
            std::snprintf(number, sizeof number, "%.2x", buffer->fBytes[i]);
            out += number;
        }
        return out;
    }
    case Item::kContainerType:
    {
        auto set = boost::static_pointer_cast<ContainerItem>(item);
        out += "{";
        for (unsigned long i = 0; i < set->GetNumItems(); ++i)
        {
            out += Dump(set->GetNthItem(i), form) + ";";
        }
        return out + "}";
    }
    }
    return out + "?";
}

// A fixed sequence of 64-bit numbers (splitmix64), the same on every machine.
struct Sequence
{
    uint64_t fState;
    uint64_t Next()
    {
        uint64_t z = (fState += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
    template <size_t N> char const* Pick(char const* const (&choices)[N]) { return choices[Below(N)]; }
};

} // namespace itemtreetest
