// Private: structural check of XML property-list documents.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cfpriv
{
// True when the document is a well-formed XML property list; otherwise false and the reason.
bool CheckXmlPlist(const char* bytes, size_t length, std::string& why);
} // namespace cfpriv
