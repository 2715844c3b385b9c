#pragma once
// Item trees: typed, named items (integers, doubles, four-character codes, texts, raw bytes)
// and containers of items, always handled through shared pointers, with their XML file form.
#include "UString/UString.h"
#include "XML/XMLSerializableUtils.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace Zorbine
{

class Writer;
class ItemTreeReader;

// A four-character code from its four letters, the first the most significant.
constexpr unsigned long ItemCode(char const (&c)[5])
{
    return (static_cast<unsigned long>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<unsigned long>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<unsigned long>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<unsigned long>(static_cast<unsigned char>(c[3]));
}

// Raw bytes shared between 'DATA' items and their users. A buffer may have no byte array.
struct RawDataBuffer
{
    RawDataBuffer() = default;
    // `size` zero bytes.
    explicit RawDataBuffer(unsigned long size);
    RawDataBuffer(unsigned char const* bytes, unsigned long size);

    unsigned long fSize = 0;
    std::unique_ptr<unsigned char[]> fBytes;
};

class Item
{
public:
    typedef unsigned long ItemType;

    static constexpr ItemType kSInt32Type = ItemCode("SINT");
    static constexpr ItemType kDoubleType = ItemCode("DBLE");
    static constexpr ItemType kOSTypeType = ItemCode("OSTY");
    static constexpr ItemType kUStringType = ItemCode("TEXT");
    static constexpr ItemType kRawDataType = ItemCode("DATA");
    static constexpr ItemType kContainerType = ItemCode("XSET");

    Item(ItemType type, UString const& name);
    Item(Item const&) = delete;
    Item& operator=(Item const&) = delete;

    virtual bool HasChanged() const { return fChanged; }
    virtual ~Item();
    // Writes the type-specific part of the item's element.
    virtual void DoItemWrite(Writer& writer) const = 0;

    ItemType GetType() const { return fType; }
    UString const& GetName() const { return fName; }
    // Renames an item that is in no container; one inside a container is renamed through
    // ContainerItem::RenameItem, so that the container's lookups follow the new name.
    void SetName(UString const& name) { fName = name; }

    bool FindAttribute(UString const& name, UString& value) const;
    void AddAttribute(UString const& name, UString const& value);
    // Replaces the whole list of extra attributes with the given one, which is freed.
    void AdoptAttributes(std::unique_ptr<std::vector<AttributePair>> attributes);
    // A copy of the extra attributes in their order; null when the item was given no list.
    std::unique_ptr<std::vector<AttributePair>> GetAttributes() const;
    bool HasAttributes() const { return fHasAttributes; }

    // Writes the item as one XML element, then clears the changed flags of the item and of
    // everything inside it. When writing throws, the flags are left as they were.
    void Write(Writer& writer);

    // The item code's error exit: logs and throws the integer -50, whatever the code.
    [[noreturn]] static void Throw(int code);
    static char const* ErrorType() { return "XMLSerializable"; }

    // Written as an XML comment before the item when not empty.
    UString fComment;

protected:
    void SetChanged(bool changed) { fChanged = changed; }

private:
    // The element (with its comment) without touching any changed flag.
    void WriteElement(Writer& writer) const;
    void ClearChangedTree();

    const ItemType fType;
    UString fName;
    // Stores the packed form of a list (see fAttributeUnits) in a block of the item's own.
    void SetPackedAttributes(UTF16String const& packed);

    // The extra attributes, packed: for each, the name's length (two units, high first), the
    // name's units, the value's length and the value's units. The units live in a block that
    // fAttributeBlock keeps alive and nobody changes; the items of one read share blocks, so
    // that reading an item costs no allocation for its attributes.
    boost::shared_ptr<void const> fAttributeBlock;
    unsigned short const* fAttributeUnits = nullptr;
    size_t fAttributeLength = 0;
    bool fHasAttributes = false;
    bool fChanged = false;

    friend class ContainerItem;
    friend class ItemTreeReader;
};

class SInt32Item : public Item
{
public:
    SInt32Item(UString const& name, long value) : Item(kSInt32Type, name), fValue(value) {}
    void DoItemWrite(Writer& writer) const override;
    long fValue;
};

class DoubleItem : public Item
{
public:
    DoubleItem(UString const& name, double value) : Item(kDoubleType, name), fValue(value) {}
    void DoItemWrite(Writer& writer) const override;
    double fValue;
};

class OSTypeItem : public Item
{
public:
    OSTypeItem(UString const& name, unsigned long value) : Item(kOSTypeType, name), fValue(value) {}
    void DoItemWrite(Writer& writer) const override;
    unsigned long fValue;
};

class UStringItem : public Item
{
public:
    UStringItem(UString const& name, UString const& value) : Item(kUStringType, name), fValue(value) {}
    UStringItem(UString const& name, UString&& value) : Item(kUStringType, name), fValue(std::move(value)) {}
    void DoItemWrite(Writer& writer) const override;
    // Stores the text and marks the item changed, only when it differs from the stored one.
    void Set(UString const& value);
    UString fValue;
};

class RawDataItem : public Item
{
public:
    RawDataItem(UString const& name, boost::shared_ptr<RawDataBuffer> const& value)
        : Item(kRawDataType, name), fValue(value)
    {
    }
    void DoItemWrite(Writer& writer) const override;
    boost::shared_ptr<RawDataBuffer> fValue;
};

class ContainerItem : public Item
{
public:
    explicit ContainerItem(UString const& name) : Item(kContainerType, name) {}

    // Appends a child; a later child of the same name takes the name over for lookups. Adding
    // the container to itself, or an empty pointer, throws -50 and leaves the container as it was.
    void AddItem(boost::shared_ptr<Item> const& item);
    // Removes a child found by identity; anything else is ignored.
    void RemoveItem(boost::shared_ptr<Item> const& item);
    // Renames a child found by identity in place (it keeps its position); anything else is
    // ignored.
    void RenameItem(boost::shared_ptr<Item> const& item, UString const& name);
    // The child added last under `name`, when it has type `type`; else empty.
    boost::shared_ptr<Item> GetItem(ItemType type, UString const& name) const;
    boost::shared_ptr<Item> GetNthItem(unsigned long index) const;
    unsigned long GetNumItems() const { return fChildren.size(); }

    boost::shared_ptr<UStringItem> GetUStringItem(UString const& name) const;
    boost::shared_ptr<DoubleItem> GetDoubleItem(UString const& name) const;
    boost::shared_ptr<ContainerItem> GetContainerItem(UString const& name) const;
    UString GetUStringItemValue(UString const& name) const;

    boost::shared_ptr<ContainerItem> AddContainerItem(UString const& name);
    boost::shared_ptr<UStringItem> AddUStringItem(UString const& name, UString const& text);
    boost::shared_ptr<DoubleItem> AddDoubleItem(UString const& name, double value);

    bool HasChanged() const override;
    void DoItemWrite(Writer& writer) const override;

    // Writes a whole document with this container as its top container; nothing for a null
    // stream. Throws -50 when the stream fails, so a failed save is never taken for a good one.
    void WriteToFile(std::ostream* stream);

    // Marks the container unchanged (itself only; children keep their flags).
    void ClearChanged() { SetChanged(false); }

private:
    friend class Item;
    friend class ItemTreeReader;

    // Appends a child without the checks of AddItem, for children known to be new; without
    // `index`, the caller calls IndexNewChildren once it has added them all.
    void AppendChild(boost::shared_ptr<Item> item, bool index = true);
    // Adds the children appended since the index was last brought up to date.
    void IndexNewChildren();
    void RebuildIndex();
    static uint32_t HashName(UString const& name);

    // Name index: open addressing over the children, one slot per distinct name holding the
    // position of the child added last under it. Containers of few children have none and are
    // searched from the back.
    struct IndexSlot
    {
        uint32_t fHash;
        uint32_t fPosition; // position + 1; 0 for a free slot
    };
    static constexpr unsigned long kUnindexedChildren = 8;
    std::vector<IndexSlot> fIndex;
    unsigned long fIndexedNames = 0;
    unsigned long fIndexedChildren = 0;
    std::vector<boost::shared_ptr<Item>> fChildren;
};

boost::shared_ptr<SInt32Item> CreateSInt32(UString const& name, long value);
boost::shared_ptr<DoubleItem> CreateDouble(UString const& name, double value);
boost::shared_ptr<OSTypeItem> CreateOSType(UString const& name, unsigned long value);
boost::shared_ptr<UStringItem> CreateUString(UString const& name, UString const& value);
boost::shared_ptr<RawDataItem> CreateRawData(UString const& name,
                                             boost::shared_ptr<RawDataBuffer> const& buffer);
boost::shared_ptr<ContainerItem> CreateContainer(UString const& name);

boost::shared_ptr<UStringItem> UStringFromItem(boost::shared_ptr<Item> const& item);
boost::shared_ptr<DoubleItem> DoubleFromItem(boost::shared_ptr<Item> const& item);
boost::shared_ptr<ContainerItem> ContainerFromItem(boost::shared_ptr<Item> const& item);

// The language code of items without a "lang" attribute, and the one every reader passes.
constexpr unsigned long kLanguageEnglishUS = ItemCode("enus");

// Reads a document and returns its top container (the first item inside the root, when that
// is a container), keeping the items in `language` (ItemCode("enus") and the like). Empty
// for a null stream; throws -50 for a malformed document.
boost::shared_ptr<ContainerItem> ReadContainerFromFile(std::istream* stream, unsigned long language);

} // namespace Zorbine
