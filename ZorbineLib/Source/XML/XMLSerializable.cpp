#include "XML/XMLSerializable.h"

#include "Base/Log.h"
#include "XML/XMLParser.h"
#include "XML/XMLWriter.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>

namespace Zorbine
{
namespace
{

UString Text(char const* ascii)
{
    return UString(ascii, UString::kOneByteEncoding);
}

Name const& ValueName()
{
    static const Name sName("value");
    return sName;
}

Name const& ResourceListName()
{
    static const Name sName("resource_list");
    return sName;
}

// The element name of an item type: its four characters. The names of the known types are
// made once.
Name TypeName(Item::ItemType type)
{
    char letters[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                       static_cast<char>(type >> 8), static_cast<char>(type), 0};
    return Name(letters);
}

Name const* KnownElementName(Item::ItemType type)
{
    static const Name sNames[] = {TypeName(Item::kSInt32Type),  TypeName(Item::kDoubleType),
                                  TypeName(Item::kOSTypeType),  TypeName(Item::kUStringType),
                                  TypeName(Item::kRawDataType), TypeName(Item::kContainerType)};
    switch (type)
    {
    case Item::kSInt32Type:
        return &sNames[0];
    case Item::kDoubleType:
        return &sNames[1];
    case Item::kOSTypeType:
        return &sNames[2];
    case Item::kUStringType:
        return &sNames[3];
    case Item::kRawDataType:
        return &sNames[4];
    case Item::kContainerType:
        return &sNames[5];
    default:
        return nullptr;
    }
}

// A number in decimal, as NumToUString writes it.
void WriteDecimalAttribute(Writer& writer, Name const& name, long value)
{
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    writer.Attribute(name, digits, static_cast<unsigned long>(result.ptr - digits));
}

// A name or a value inside an item's packed attribute units.
struct UnitSpan
{
    unsigned short const* fUnits;
    size_t fLength;
};

bool SameUnits(UnitSpan span, UString const& text)
{
    return span.fLength == text.length() && std::equal(span.fUnits, span.fUnits + span.fLength, text.data());
}

// Appends one text of an attribute (its name or its value) to packed attribute units.
void AppendAttribute(UTF16String& units, unsigned short const* text, size_t length)
{
    units.push_back(static_cast<unsigned short>(length >> 16));
    units.push_back(static_cast<unsigned short>(length & 0xFFFF));
    units.append(text, length);
}

// The same for UTF-8 text, converted as UString converts it.
void AppendUTF8Attribute(UTF16String& units, std::string_view bytes)
{
    const size_t lengthAt = units.size();
    units.append(2, 0);
    AppendUTF8(units, bytes);
    const size_t length = units.size() - lengthAt - 2;
    units[lengthAt] = static_cast<unsigned short>(length >> 16);
    units[lengthAt + 1] = static_cast<unsigned short>(length & 0xFFFF);
}

// Calls `f(name, value)` for each packed attribute in order while it answers true.
template <class F> void ForEachAttribute(unsigned short const* units, size_t length, F f)
{
    size_t at = 0;
    auto next = [&]()
    {
        const size_t textLength = (static_cast<size_t>(units[at]) << 16) | units[at + 1];
        UnitSpan span{units + at + 2, textLength};
        at += 2 + textLength;
        return span;
    };
    while (at < length)
    {
        const UnitSpan name = next();
        const UnitSpan value = next();
        if (!f(name, value))
        {
            return;
        }
    }
}

// Units written once and then only read, by the items that point into them.
struct UnitBlock
{
    explicit UnitBlock(size_t capacity) : fUnits(new unsigned short[capacity]), fCapacity(capacity) {}

    // Copies `packed` to the free part; the caller has checked that it fits.
    unsigned short const* Append(UTF16String const& packed)
    {
        unsigned short* at = fUnits.get() + fUsed;
        std::copy(packed.begin(), packed.end(), at);
        fUsed += packed.size();
        return at;
    }

    std::unique_ptr<unsigned short[]> fUnits;
    size_t fCapacity;
    size_t fUsed = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Items

RawDataBuffer::RawDataBuffer(unsigned long size) : fSize(size), fBytes(new unsigned char[size]()) {}

RawDataBuffer::RawDataBuffer(unsigned char const* bytes, unsigned long size) : RawDataBuffer(size)
{
    if (size != 0)
    {
        std::memcpy(fBytes.get(), bytes, size);
    }
}

Item::Item(ItemType type, UString const& name) : fType(type), fName(name) {}

Item::~Item() = default;

bool Item::FindAttribute(UString const& name, UString& value) const
{
    bool found = false;
    ForEachAttribute(fAttributeUnits, fAttributeLength,
                     [&](UnitSpan attributeName, UnitSpan attributeValue)
                     {
                         if (!SameUnits(attributeName, name))
                         {
                             return true;
                         }
                         value = UString(attributeValue.fUnits, attributeValue.fLength);
                         found = true;
                         return false;
                     });
    return found;
}

void Item::AddAttribute(UString const& name, UString const& value)
{
    std::unique_ptr<std::vector<AttributePair>> list = GetAttributes();
    if (list == nullptr)
    {
        list = std::make_unique<std::vector<AttributePair>>();
    }
    AddAttributeToList(*list, AttributePair(name, value));
    AdoptAttributes(std::move(list));
}

void Item::AdoptAttributes(std::unique_ptr<std::vector<AttributePair>> attributes)
{
    UTF16String packed;
    if (attributes != nullptr)
    {
        for (AttributePair const& pair : *attributes)
        {
            AppendAttribute(packed, pair.fName.data(), pair.fName.length());
            AppendAttribute(packed, pair.fValue.data(), pair.fValue.length());
        }
    }
    SetPackedAttributes(packed);
    fHasAttributes = attributes != nullptr;
}

void Item::SetPackedAttributes(UTF16String const& packed)
{
    if (packed.empty())
    {
        fAttributeBlock.reset();
        fAttributeUnits = nullptr;
        fAttributeLength = 0;
        return;
    }
    auto block = boost::make_shared<UnitBlock>(packed.size());
    fAttributeUnits = block->Append(packed);
    fAttributeLength = packed.size();
    fAttributeBlock = std::move(block);
}

std::unique_ptr<std::vector<AttributePair>> Item::GetAttributes() const
{
    if (!fHasAttributes)
    {
        return nullptr;
    }
    auto list = std::make_unique<std::vector<AttributePair>>();
    ForEachAttribute(fAttributeUnits, fAttributeLength,
                     [&](UnitSpan name, UnitSpan value)
                     {
                         list->emplace_back(UString(name.fUnits, name.fLength),
                                            UString(value.fUnits, value.fLength));
                         return true;
                     });
    return list;
}

void Item::Throw(int code)
{
    Log("%s error %d\n", ErrorType(), code);
    throw -50;
}

void Item::Write(Writer& writer)
{
    WriteElement(writer);
    ClearChangedTree();
}

void Item::ClearChangedTree()
{
    fChanged = false;
    if (fType != kContainerType)
    {
        return;
    }
    std::vector<ContainerItem*> pending(1, static_cast<ContainerItem*>(this));
    while (!pending.empty())
    {
        ContainerItem* c = pending.back();
        pending.pop_back();
        for (boost::shared_ptr<Item> const& child : c->fChildren)
        {
            child->fChanged = false;
            if (child->fType == kContainerType)
            {
                pending.push_back(static_cast<ContainerItem*>(child.get()));
            }
        }
    }
}

void Item::WriteElement(Writer& writer) const
{
    if (!fComment.empty())
    {
        // A comment may not hold "--": every run of hyphens becomes one hyphen.
        UString folded;
        for (unsigned short unit : fComment)
        {
            if (unit == '-' && !folded.empty() && folded[folded.length() - 1] == '-')
            {
                continue;
            }
            folded.append(unit);
        }
        writer.NewLine();
        writer.Comment(folded);
    }
    static const Name sNameAttribute("name");
    static const UString sName = Text("name");
    static const UString sValue = Text("value");
    static const UString sSize = Text("size");
    Name other("");
    Name const* known = KnownElementName(fType);
    if (known == nullptr)
    {
        other = TypeName(fType);
    }
    Name const& element = known != nullptr ? *known : other;
    writer.StartElement(element);
    writer.Attribute(sNameAttribute, fName);
    ForEachAttribute(fAttributeUnits, fAttributeLength,
                     [&](UnitSpan name, UnitSpan value)
                     {
                         if (!SameUnits(name, sName) && !SameUnits(name, sValue) && !SameUnits(name, sSize))
                         {
                             writer.Attribute(Name(UString(name.fUnits, name.fLength)),
                                              UString(value.fUnits, value.fLength));
                         }
                         return true;
                     });
    DoItemWrite(writer);
    writer.EndElement(element);
}

void SInt32Item::DoItemWrite(Writer& writer) const
{
    WriteDecimalAttribute(writer, ValueName(), fValue);
}

void DoubleItem::DoItemWrite(Writer& writer) const
{
    char text[kPreciseDoubleChars];
    writer.Attribute(ValueName(), text, DoubleToCharsPrecise(fValue, text));
}

void OSTypeItem::DoItemWrite(Writer& writer) const
{
    writer.Attribute(ValueName(), OSTypeToUString(fValue));
}

void UStringItem::DoItemWrite(Writer& writer) const
{
    writer.Write(fValue);
}

void UStringItem::Set(UString const& value)
{
    if (!(value == fValue))
    {
        fValue = value;
        SetChanged(true);
    }
}

void RawDataItem::DoItemWrite(Writer& writer) const
{
    if (fValue == nullptr || fValue->fBytes == nullptr)
    {
        return;
    }
    static const Name sSize("size");
    WriteDecimalAttribute(writer, sSize, static_cast<long>(fValue->fSize));
    static const char kHex[] = "0123456789abcdef";
    unsigned char const* bytes = fValue->fBytes.get();
    for (unsigned long start = 0; start < fValue->fSize; start += 16)
    {
        unsigned long end = start + 16 < fValue->fSize ? start + 16 : fValue->fSize;
        char line[33];
        size_t n = 0;
        for (unsigned long i = start; i < end; ++i)
        {
            line[n++] = kHex[bytes[i] >> 4];
            line[n++] = kHex[bytes[i] & 0x0F];
        }
        writer.NewLine();
        writer.Write(line, n);
    }
}

// ---------------------------------------------------------------------------------------------
// Containers

void ContainerItem::AddItem(boost::shared_ptr<Item> const& item)
{
    // An empty pointer is a caller error; it is rejected like any other bad item rather than
    // stored as a hole in the children.
    if (item == nullptr)
    {
        Throw(-50);
    }
    // Neither the container itself nor one of its ancestors may become its child: the tree
    // would hold itself and never be freed, and walking it would not end.
    if (item.get() == this)
    {
        Throw(-50);
    }
    if (item->fType == kContainerType)
    {
        std::vector<ContainerItem const*> pending(1, static_cast<ContainerItem const*>(item.get()));
        while (!pending.empty())
        {
            ContainerItem const* c = pending.back();
            pending.pop_back();
            for (boost::shared_ptr<Item> const& child : c->fChildren)
            {
                if (child.get() == this)
                {
                    Throw(-50);
                }
                if (child->fType == kContainerType)
                {
                    pending.push_back(static_cast<ContainerItem const*>(child.get()));
                }
            }
        }
    }
    AppendChild(item);
    SetChanged(true);
}

void ContainerItem::AppendChild(boost::shared_ptr<Item> item, bool index)
{
    if (fChildren.size() >= 0xFFFFFFFFUL)
    {
        Throw(-50);
    }
    fChildren.push_back(std::move(item));
    if (!index)
    {
        return;
    }
    try
    {
        IndexNewChildren();
    }
    catch (...)
    {
        fChildren.pop_back();
        throw;
    }
}

void ContainerItem::RemoveItem(boost::shared_ptr<Item> const& item)
{
    if (item == nullptr)
    {
        return;
    }
    for (auto it = fChildren.begin(); it != fChildren.end(); ++it)
    {
        if (it->get() == item.get())
        {
            fChildren.erase(it);
            RebuildIndex();
            return;
        }
    }
}

void ContainerItem::RenameItem(boost::shared_ptr<Item> const& item, UString const& name)
{
    for (auto const& child : fChildren)
    {
        if (item != nullptr && child.get() == item.get())
        {
            child->SetName(name);
            RebuildIndex();
            return;
        }
    }
}

uint32_t ContainerItem::HashName(UString const& name)
{
    uint32_t hash = 2166136261U;
    for (unsigned short unit : name)
    {
        hash = (hash ^ unit) * 16777619U;
    }
    return hash;
}

void ContainerItem::IndexNewChildren()
{
    if (fChildren.size() <= kUnindexedChildren)
    {
        fIndexedChildren = fChildren.size();
        return;
    }
    if (fIndex.empty() || (fIndexedNames + (fChildren.size() - fIndexedChildren)) * 2 > fIndex.size())
    {
        RebuildIndex();
        return;
    }
    const size_t mask = fIndex.size() - 1;
    for (; fIndexedChildren < fChildren.size(); ++fIndexedChildren)
    {
        const uint32_t position = static_cast<uint32_t>(fIndexedChildren);
        UString const& name = fChildren[position]->fName;
        const uint32_t hash = HashName(name);
        for (size_t i = hash & mask;; i = (i + 1) & mask)
        {
            IndexSlot& slot = fIndex[i];
            if (slot.fPosition == 0)
            {
                slot = IndexSlot{hash, position + 1};
                ++fIndexedNames;
                break;
            }
            if (slot.fHash == hash && fChildren[slot.fPosition - 1]->fName == name)
            {
                slot.fPosition = position + 1;
                break;
            }
        }
    }
}

void ContainerItem::RebuildIndex()
{
    if (fChildren.size() <= kUnindexedChildren)
    {
        std::vector<IndexSlot>().swap(fIndex);
        fIndexedNames = 0;
        fIndexedChildren = fChildren.size();
        return;
    }
    // Room for every child under a name of its own at most half full; built aside, so that a
    // failed allocation leaves the old index.
    size_t size = 16;
    while (size < fChildren.size() * 2)
    {
        size *= 2;
    }
    std::vector<IndexSlot> index(size, IndexSlot{0, 0});
    unsigned long names = 0;
    const size_t mask = size - 1;
    for (uint32_t position = 0; position < fChildren.size(); ++position)
    {
        UString const& name = fChildren[position]->fName;
        const uint32_t hash = HashName(name);
        for (size_t i = hash & mask;; i = (i + 1) & mask)
        {
            IndexSlot& slot = index[i];
            if (slot.fPosition == 0)
            {
                slot = IndexSlot{hash, position + 1};
                ++names;
                break;
            }
            if (slot.fHash == hash && fChildren[slot.fPosition - 1]->fName == name)
            {
                slot.fPosition = position + 1;
                break;
            }
        }
    }
    fIndex.swap(index);
    fIndexedNames = names;
    fIndexedChildren = fChildren.size();
}

boost::shared_ptr<Item> ContainerItem::GetItem(ItemType type, UString const& name) const
{
    if (fIndex.empty())
    {
        for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it)
        {
            if ((*it)->fName == name)
            {
                return (*it)->fType == type ? *it : boost::shared_ptr<Item>();
            }
        }
        return boost::shared_ptr<Item>();
    }
    const uint32_t hash = HashName(name);
    const size_t mask = fIndex.size() - 1;
    for (size_t i = hash & mask; fIndex[i].fPosition != 0; i = (i + 1) & mask)
    {
        IndexSlot const& slot = fIndex[i];
        if (slot.fHash == hash)
        {
            boost::shared_ptr<Item> const& child = fChildren[slot.fPosition - 1];
            if (child->fName == name)
            {
                return child->fType == type ? child : boost::shared_ptr<Item>();
            }
        }
    }
    return boost::shared_ptr<Item>();
}

boost::shared_ptr<Item> ContainerItem::GetNthItem(unsigned long index) const
{
    return index < fChildren.size() ? fChildren[index] : boost::shared_ptr<Item>();
}

boost::shared_ptr<UStringItem> ContainerItem::GetUStringItem(UString const& name) const
{
    return UStringFromItem(GetItem(kUStringType, name));
}

boost::shared_ptr<DoubleItem> ContainerItem::GetDoubleItem(UString const& name) const
{
    return DoubleFromItem(GetItem(kDoubleType, name));
}

boost::shared_ptr<ContainerItem> ContainerItem::GetContainerItem(UString const& name) const
{
    return ContainerFromItem(GetItem(kContainerType, name));
}

UString ContainerItem::GetUStringItemValue(UString const& name) const
{
    boost::shared_ptr<UStringItem> item = GetUStringItem(name);
    return item != nullptr ? item->fValue : UString();
}

boost::shared_ptr<ContainerItem> ContainerItem::AddContainerItem(UString const& name)
{
    boost::shared_ptr<ContainerItem> item = CreateContainer(name);
    AddItem(item);
    return item;
}

boost::shared_ptr<UStringItem> ContainerItem::AddUStringItem(UString const& name, UString const& text)
{
    boost::shared_ptr<UStringItem> item = CreateUString(name, text);
    AddItem(item);
    return item;
}

boost::shared_ptr<DoubleItem> ContainerItem::AddDoubleItem(UString const& name, double value)
{
    boost::shared_ptr<DoubleItem> item = CreateDouble(name, value);
    AddItem(item);
    return item;
}

bool ContainerItem::HasChanged() const
{
    if (Item::HasChanged())
    {
        return true;
    }
    for (boost::shared_ptr<Item> const& child : fChildren)
    {
        if (child != nullptr && child->HasChanged())
        {
            return true;
        }
    }
    return false;
}

void ContainerItem::DoItemWrite(Writer& writer) const
{
    for (boost::shared_ptr<Item> const& child : fChildren)
    {
        if (child != nullptr)
        {
            child->WriteElement(writer);
        }
    }
}

void ContainerItem::WriteToFile(std::ostream* stream)
{
    if (stream == nullptr)
    {
        return;
    }
    Writer writer(*stream, Name(""), UString(), UString());
    writer.StartElement(ResourceListName());
    WriteElement(writer);
    writer.EndElement(ResourceListName());
    writer.Finish();
    // Only a document that reached the stream whole counts as saved.
    ClearChangedTree();
}

// ---------------------------------------------------------------------------------------------
// Factories and casts

boost::shared_ptr<SInt32Item> CreateSInt32(UString const& name, long value)
{
    return boost::make_shared<SInt32Item>(name, value);
}

boost::shared_ptr<DoubleItem> CreateDouble(UString const& name, double value)
{
    return boost::make_shared<DoubleItem>(name, value);
}

boost::shared_ptr<OSTypeItem> CreateOSType(UString const& name, unsigned long value)
{
    return boost::make_shared<OSTypeItem>(name, value);
}

boost::shared_ptr<UStringItem> CreateUString(UString const& name, UString const& value)
{
    return boost::make_shared<UStringItem>(name, value);
}

boost::shared_ptr<RawDataItem> CreateRawData(UString const& name,
                                             boost::shared_ptr<RawDataBuffer> const& buffer)
{
    return boost::make_shared<RawDataItem>(name, buffer);
}

boost::shared_ptr<ContainerItem> CreateContainer(UString const& name)
{
    try
    {
        return boost::make_shared<ContainerItem>(name);
    }
    catch (std::bad_alloc const&)
    {
        Log("Zorbine: cannot create the container\n");
        throw -50;
    }
}

boost::shared_ptr<UStringItem> UStringFromItem(boost::shared_ptr<Item> const& item)
{
    return boost::dynamic_pointer_cast<UStringItem>(item);
}

boost::shared_ptr<DoubleItem> DoubleFromItem(boost::shared_ptr<Item> const& item)
{
    return boost::dynamic_pointer_cast<DoubleItem>(item);
}

boost::shared_ptr<ContainerItem> ContainerFromItem(boost::shared_ptr<Item> const& item)
{
    return boost::dynamic_pointer_cast<ContainerItem>(item);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace
{

// A 'DATA' element may claim more bytes than its text holds. Such a size is honoured (the
// missing bytes are zero) up to the first bound per item and while the zero bytes of the whole
// document stay within the second; beyond them, and for a negative size, the buffer holds just
// the bytes present, so no file can make us allocate more than a few megabytes beyond its own
// size.
const unsigned long kMaxUnbackedDataSize = 1UL << 20;
const unsigned long kMaxUnbackedDocumentSize = 4UL << 20;

bool IsHexDigit(unsigned short unit)
{
    unsigned char c = static_cast<unsigned char>(unit);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes the hexadecimal text gives by the pairing rule of UStringToRawData.
unsigned long CountHexPairs(UString const& text)
{
    unsigned long digits = 0;
    for (unsigned short unit : text)
    {
        if (IsHexDigit(unit))
        {
            ++digits;
        }
    }
    return digits / 2;
}

} // namespace

// Builds the items of a document. A friend of the containers: the children it adds are new
// items, so the checks of AddItem are left out.
class ItemTreeReader
{
public:
    ItemTreeReader(DocumentReader& reader, unsigned long language) : fReader(reader), fLanguage(language) {}

    // Reads the child elements of the reader's current element into `container`.
    void ReadChildren(ContainerItem& container);

private:
    boost::shared_ptr<Item> MakeItem(unsigned long type, UString const& name);
    // Copies the attributes packed in fPacked to the block shared by the items read, before
    // MakeItem reads any child element (and packs its attributes).
    struct PlacedAttributes
    {
        boost::shared_ptr<UnitBlock> fBlock;
        unsigned short const* fUnits = nullptr;
        size_t fLength = 0;
    };
    PlacedAttributes PlaceAttributes();

    // Units of the blocks the items of a read share.
    static constexpr size_t kBlockUnits = 32768;

    DocumentReader& fReader;
    // The attributes of the element being read, packed.
    UTF16String fPacked;
    boost::shared_ptr<UnitBlock> fBlock;
    unsigned long fLanguage;
    // Zero bytes given so far to 'DATA' items beyond their text.
    unsigned long fUnbacked = 0;
    bool fUnbackedLogged = false;
};

namespace
{

bool IsASCII(std::string_view bytes)
{
    for (char c : bytes)
    {
        if (static_cast<unsigned char>(c) >= 0x80)
        {
            return false;
        }
    }
    return true;
}

UString FromUTF8(std::string_view bytes)
{
    UString text;
    AssignUTF8(text, bytes);
    return text;
}

// The number of a value as UStringToNum reads it from the text, without the text when the
// bytes are ASCII (then each byte is one unit).
long DecimalValue(std::string_view bytes)
{
    return IsASCII(bytes) ? BytesToNum(bytes, kDecimalFormat) : UStringToNum(FromUTF8(bytes), kDecimalFormat);
}

double DoubleValue(std::string_view bytes)
{
    return IsASCII(bytes) ? BytesToDouble(bytes) : UStringToDouble(FromUTF8(bytes));
}

// Bytes the hexadecimal text gives by the pairing rule of UStringToRawData, for ASCII text.
unsigned long CountHexPairs(std::string_view text)
{
    unsigned long digits = 0;
    for (char c : text)
    {
        if (IsHexDigit(static_cast<unsigned char>(c)))
        {
            ++digits;
        }
    }
    return digits / 2;
}

} // namespace

void ItemTreeReader::ReadChildren(ContainerItem& container)
{
    static constexpr unsigned long kMacX = ItemCode("MacX");
    boost::shared_ptr<Item> previous;
    while (fReader.DownToChild())
    {
        std::string_view found;
        unsigned long language = kLanguageEnglishUS;
        if (fReader.FindAttribute("lang", found))
        {
            language = UStringToOSType(FromUTF8(found));
        }
        if (fReader.FindAttribute("platform", found) && UStringToOSType(FromUTF8(found)) != kMacX)
        {
            fReader.UpToParent();
            continue;
        }
        if (!fReader.FindAttribute("name", found))
        {
            // No name: the element only groups its children.
            ReadChildren(container);
            fReader.UpToParent();
            continue;
        }
        const UString name = FromUTF8(found);
        const std::string_view localName = fReader.CurrentLocalName();
        unsigned long type = 0;
        if (localName.size() >= 4)
        {
            type = (static_cast<unsigned long>(static_cast<unsigned char>(localName[0])) << 24) |
                   (static_cast<unsigned long>(static_cast<unsigned char>(localName[1])) << 16) |
                   (static_cast<unsigned long>(static_cast<unsigned char>(localName[2])) << 8) |
                   static_cast<unsigned long>(static_cast<unsigned char>(localName[3]));
        }
        // The element's attributes go with the item, all of them, as read.
        const unsigned long count = fReader.AttributeCount();
        UTF16String& attributes = fPacked;
        attributes.clear();
        for (unsigned long i = 0; i < count; ++i)
        {
            const std::string_view attribute = fReader.AttributeName(i);
            AppendUTF8Attribute(attributes, attribute);
            // The name's value is converted already (an element has one attribute of a name).
            if (attribute == "name")
            {
                AppendAttribute(attributes, name.data(), name.length());
            }
            else
            {
                AppendUTF8Attribute(attributes, fReader.AttributeValue(i));
            }
        }
        PlacedAttributes placed = PlaceAttributes();
        boost::shared_ptr<Item> item = MakeItem(type, name);
        if (item == nullptr)
        {
            Log("Zorbine: unknown element <%s> read through\n", std::string(localName).c_str());
            ReadChildren(container);
            fReader.UpToParent();
            continue;
        }
        item->fHasAttributes = true;
        item->fAttributeUnits = placed.fUnits;
        item->fAttributeLength = placed.fLength;
        item->fAttributeBlock = std::move(placed.fBlock);
        // Elements inside a value item belong to the enclosing container.
        ReadChildren(container);

        if (language == fLanguage && language != kLanguageEnglishUS && previous != nullptr &&
            previous->GetName() == item->GetName() && previous->GetType() == item->GetType())
        {
            container.RemoveItem(previous);
        }
        previous.reset();
        if (language == kLanguageEnglishUS || language == fLanguage)
        {
            previous = item;
            container.AppendChild(std::move(item), false);
        }
        fReader.UpToParent();
    }
    container.ClearChanged();
}

ItemTreeReader::PlacedAttributes ItemTreeReader::PlaceAttributes()
{
    PlacedAttributes placed;
    if (fPacked.empty())
    {
        return placed;
    }
    if (fBlock == nullptr || fBlock->fCapacity - fBlock->fUsed < fPacked.size())
    {
        // A block is freed with the last item that points into it.
        fBlock = boost::make_shared<UnitBlock>(std::max(kBlockUnits, fPacked.size()));
    }
    placed.fUnits = fBlock->Append(fPacked);
    placed.fLength = fPacked.size();
    placed.fBlock = fBlock;
    return placed;
}

boost::shared_ptr<Item> ItemTreeReader::MakeItem(unsigned long type, UString const& name)
{
    std::string_view value;
    const bool hasValue = fReader.FindAttribute("value", value);
    switch (type)
    {
    case Item::kSInt32Type:
        return CreateSInt32(name, hasValue ? DecimalValue(value) : 0);
    case Item::kDoubleType:
        return CreateDouble(name, hasValue ? DoubleValue(value) : 0.0);
    case Item::kOSTypeType:
        return CreateOSType(name, UStringToOSType(FromUTF8(value)));
    case Item::kUStringType:
        return boost::make_shared<UStringItem>(name, FromUTF8(hasValue ? value : fReader.ReadText()));
    case Item::kRawDataType:
    {
        std::string_view sizeText;
        const long size = fReader.FindAttribute("size", sizeText) ? DecimalValue(sizeText) : 0;
        const std::string_view text = fReader.ReadText();
        // Hexadecimal digits are ASCII; other text is taken unit by unit as UStringToRawData does.
        const bool ascii = IsASCII(text);
        const UString units = ascii ? UString() : FromUTF8(text);
        const unsigned long present = ascii ? CountHexPairs(text) : CountHexPairs(units);
        unsigned long count = static_cast<unsigned long>(size);
        if (size < 0)
        {
            count = present;
        }
        else if (count > present)
        {
            const unsigned long unbacked = count - present;
            if (count > kMaxUnbackedDataSize || unbacked > kMaxUnbackedDocumentSize - fUnbacked)
            {
                if (!fUnbackedLogged)
                {
                    Log("Zorbine: 'DATA' size %ld beyond its %lu bytes not honoured\n", size, present);
                    fUnbackedLogged = true;
                }
                count = present;
            }
            else
            {
                fUnbacked += unbacked;
            }
        }
        auto buffer = boost::make_shared<RawDataBuffer>(count);
        if (ascii)
        {
            HexToRawData(text, buffer->fBytes.get(), count);
        }
        else
        {
            UStringToRawData(units, buffer->fBytes.get(), count);
        }
        return CreateRawData(name, buffer);
    }
    case Item::kContainerType:
    {
        boost::shared_ptr<ContainerItem> set = CreateContainer(name);
        ReadChildren(*set);
        // Every child is in (the calls for its grouping and value elements included): one index.
        set->IndexNewChildren();
        return set;
    }
    default:
        return boost::shared_ptr<Item>();
    }
}

boost::shared_ptr<ContainerItem> ReadContainerFromFile(std::istream* stream, unsigned long language)
{
    if (stream == nullptr)
    {
        return boost::shared_ptr<ContainerItem>();
    }
    DocumentReader reader(*stream);
    ContainerItem top{UString()};
    ItemTreeReader(reader, language).ReadChildren(top);
    return ContainerFromItem(top.GetNthItem(0));
}

} // namespace Zorbine
