#pragma once
// Reading a keyboard text event, shared by views and windows.
#include "UString/UString.h"

struct OpaqueEventRef;

namespace Zorbine
{

// The text ('tstx') and the keyboard event ('tske') of a text-input event: its modifiers and its
// character code (Enter reported as 13, a space with no text as a text of one space). A failing
// parameter read is thrown as a long status.
void ReadTextInputEvent(OpaqueEventRef* event, UString& text, unsigned long& modifiers,
                        unsigned char& charCode);

} // namespace Zorbine
