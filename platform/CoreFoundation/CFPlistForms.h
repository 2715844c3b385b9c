// Private: reading and writing the XML and binary property-list forms.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "CFInternal.h"

namespace cfpriv
{

// Deeper nesting is refused rather than risking the stack.
constexpr int kPlistMaxDepth = 512;
// Dates are held between 0001-01-01 and 9999-12-31T23:59:59 (seconds since 2001), the span the XML
// form can name; both forms refuse others.
constexpr double kPlistEarliestDate = -63113904000.0;
constexpr double kPlistLatestDate = 252423993599.0;
inline bool PlistDateInRange(double t)
{
    return t >= kPlistEarliestDate && t < kPlistLatestDate + 1;
}

// Makes the values a reader finds, mutable or not as the caller's option asks. Each call takes over
// the references it is given, also when it fails.
class PlistValues
{
public:
    explicit PlistValues(CFOptionFlags options);
    CFTypeRef Array(std::vector<CFTypeRef>& items) const;
    // Null when a key is not a string; a later duplicate key replaces the earlier.
    CFTypeRef Dictionary(std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries) const;
    CFTypeRef String(const UniChar* units, size_t count) const;
    CFTypeRef StringFromUtf8(const std::string& utf8) const; // null when not valid UTF-8
    CFTypeRef Data(const UInt8* bytes, size_t length) const;

private:
    bool fMutableContainers;
    bool fMutableLeaves;
};

// Each gives null and the reason on input that is not a well-formed property list.
CFTypeRef ReadXmlPlist(const char* bytes, size_t length, const PlistValues& values, std::string& why);
CFTypeRef ReadBinaryPlist(const UInt8* bytes, size_t length, const PlistValues& values, std::string& why);
// False and the reason when a value has no binary form.
bool WriteBinaryPlist(CFTypeRef root, std::string& out, std::string& why);

} // namespace cfpriv
