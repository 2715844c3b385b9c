/*
 * Linear searches over ordered attribute lists, where adding never gives a name a second pair.
 */
#include "XML/XMLSerializableUtils.h"

namespace Zorbine
{

bool FindAttributeInList(std::vector<AttributePair> const& list, UString const& name, UString& value)
{
    for (AttributePair const& pair : list)
    {
        if (pair.fName == name)
        {
            // Written only on a match, so a caller's preset value survives a miss.
            value = pair.fValue;
            return true;
        }
    }
    return false;
}

void AddAttributeToList(std::vector<AttributePair>& list, AttributePair const& pair)
{
    for (AttributePair& existing : list)
    {
        if (existing.fName == pair.fName)
        {
            // The pair keeps its position; later duplicates already in the list stay unchanged.
            existing.fValue = pair.fValue;
            return;
        }
    }
    list.push_back(pair);
}

} // namespace Zorbine
