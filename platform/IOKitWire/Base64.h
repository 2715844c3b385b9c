// The one base64 codec (standard alphabet, '=' padding) of the property texts on both sides of the
// wire and of the user side's XML property lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Base64
{

// Four characters for every three bytes; the last group padded with '='.
std::string Encode(const void* bytes, size_t length);

// Appends the decoded bytes to out and answers true, or leaves out as it was and answers false.
// White space (space, tab, CR, LF) may stand anywhere. The text must be whole groups of four; only
// the last group may end in one or two '=' (after at least two characters), and nothing but white
// space may follow it.
bool Decode(std::string_view text, std::string& out);

} // namespace Base64
