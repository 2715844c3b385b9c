// Conversions between UString and HFS file names.
#include "UString/UString.h"

#include <CoreServices/Files.h>

#include <algorithm>

UString HFSToUString(HFSUniStr255 const& name)
{
    // Limits the read to the 255 units of the array, whatever the length field says.
    return UString(name.unicode, std::min<unsigned long>(name.length, 255));
}

HFSUniStr255 UStringToHFS(UString const& s)
{
    HFSUniStr255 name{};
    // Longer text is cut: 300 units store the first 255.
    name.length = static_cast<UInt16>(std::min<unsigned long>(s.length(), 255));
    std::copy_n(s.data(), name.length, name.unicode);
    return name;
}
