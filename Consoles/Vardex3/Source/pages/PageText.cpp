/*
 * Looks up each key in turn and puts a space before all but the first, so none trails.
 */
#include "pages/PageText.h"

#include "XML/XMLSerializableUtils.h"

UString JoinLookedUp(std::initializer_list<char const*> keys)
{
    UString out;
    bool first = true;
    for (char const* key : keys)
    {
        if (!first)
            out.append(UString(" ", UString::kOneByteEncoding));
        out.append(Zorbine::LookupString(key));
        first = false;
    }
    return out;
}
