#pragma once
// Where LookupString reports the keys it could not find a text for: checks of the string table
// watch the texts a program looks up and name the keys the table lacks.
#include "UString/UString.h"

namespace Zorbine
{

// Called with every key that LookupString gives back as itself because the table has no text for
// it (or there is no table). Null removes the observer. It is called on the thread that looks the
// text up, so it must be safe to call from any of them.
using MissingStringObserver = void (*)(UString const& key);
void SetMissingStringObserver(MissingStringObserver observer);

} // namespace Zorbine
