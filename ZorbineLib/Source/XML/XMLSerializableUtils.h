#pragma once
// Attribute lists of item-tree elements, and reading item-tree files.
#include "UString/UString.h"

#include <boost/shared_ptr.hpp>

#include <vector>

namespace Zorbine
{

class ContainerItem;
class FileSpecification;

// One extra XML attribute of an item's element.
struct AttributePair
{
    UString fName;
    UString fValue;

    AttributePair() = default;
    AttributePair(UString const& name, UString const& value) : fName(name), fValue(value) {}
};

// The value of the first pair named `name` (exact, case-sensitive); false when there is none.
bool FindAttributeInList(std::vector<AttributePair> const& list, UString const& name, UString& value);
// Replaces the value of the first pair of that name, or appends the pair when there is none.
void AddAttributeToList(std::vector<AttributePair>& list, AttributePair const& pair);

// The top container of the item-tree file at `spec` (English items only); empty when the file
// does not exist. A file that cannot be read or is no item-tree document throws -50.
boost::shared_ptr<ContainerItem> ReadSerializedFile(FileSpecification const& spec);
// ReadSerializedFile of the bundle resource `name` with the extension `type`.
boost::shared_ptr<ContainerItem> ReadSerializedResourceFile(UString const& name, UString const& type);

// The user-interface text for `key` from the bundle's string table ("LocalizableStrings.xml");
// the key itself when the table or the key is missing. The table is read on first use; when that
// read throws, the exception reaches the caller and the next lookup tries again.
UString LookupString(UString const& key);
// The same for an ASCII key.
UString LookupString(char const* key);

} // namespace Zorbine
