// Property lists to and from their XML and binary forms. Both forms are read here; the XML form is
// written through the property-list library, the binary form here.
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CFInternal.h"
#include "CFPlistForms.h"
#include "Unicode/UnicodeCodec.h"

using namespace cfpriv;

namespace
{

// Turns property-list bytes into Core Foundation objects and back, and also deep-copies and checks
// such object trees. Reading picks a form from the leading bytes and gives the reader a
// PlistValues, which builds each object with the mutability the caller asked for. Writing XML goes
// through ToNode, a libplist tree and a clean-up of the produced text, while the binary form goes
// straight to WriteBinaryPlist. A failure travels up as null or false with its reason in a string,
// which the public calls turn into an error object through MakeError. Builders release their
// partial results before they report failure.
constexpr int kMaxDepth = kPlistMaxDepth;

// Owns a libplist tree for one scope, so an early return after ToNode still frees it; freeing the
// root frees its children too. Do not copy a holder, since both copies would free the same tree.
struct PlistHolder
{
    plist_t p = nullptr;
    ~PlistHolder()
    {
        if (p)
            plist_free(p);
    }
};

// Whether XML 1.0 can hold the text: no control characters other than tab, line feed and carriage
// return, no U+FFFE or U+FFFF, no unpaired surrogate.
bool XmlCanHold(CFStringRef s)
{
    const auto& units = s->fUnits;
    for (size_t i = 0; i < units.size();)
    {
        char32_t c;
        // Decoding whole code points lets a proper pair through while a lone half is caught: D83D
        // DE00 becomes U+1F600 and passes, but D83D by itself comes back as a surrogate and is
        // refused.
        i += Unicode::DecodeUtf16(units.data() + i, units.size() - i, c);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF ||
            Unicode::IsSurrogate(c))
            return false;
    }
    return true;
}

// Object tree to libplist nodes for the XML form; null on a value that it cannot hold.
plist_t ToNode(CFTypeRef cf, int depth, std::string& why)
{
    if (!cf)
    {
        why = "null value";
        return nullptr;
    }
    // The root is depth 0 and a value at exactly kMaxDepth is still accepted. The limit also ends
    // the recursion for a container that holds itself.
    if (depth > kMaxDepth)
    {
        why = "nesting too deep";
        return nullptr;
    }
    switch (CFGetTypeID(cf))
    {
    case kTypeString:
        if (!XmlCanHold(static_cast<CFStringRef>(cf)))
        {
            why = "text holds a character the XML form cannot hold";
            return nullptr;
        }
        // The library takes a zero-terminated string, so an embedded U+0000 would cut the text
        // short; XmlCanHold has already refused it.
        return plist_new_string(ToUtf8(static_cast<CFStringRef>(cf)).c_str());
    case kTypeBoolean:
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? 1 : 0);
    case kTypeNumber:
    {
        CFNumberRef n = static_cast<CFNumberRef>(cf);
        if (CFNumberIsFloatType(n))
        {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            return plist_new_real(d);
        }
        int64_t v = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &v);
        return plist_new_uint(static_cast<uint64_t>(v)); // written as a signed decimal
    }
    case kTypeData:
    {
        CFDataRef d = static_cast<CFDataRef>(cf);
        return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                              static_cast<uint64_t>(CFDataGetLength(d)));
    }
    case kTypeDate:
    {
        // The library holds dates as 32-bit seconds: 1932-12-13 to 2069-01-19.
        double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf));
        // Rounding down rather than toward zero keeps the microsecond part from going negative:
        // -0.25 gives -1 second plus 750000 microseconds.
        double secs = std::floor(t);
        // The test is a negated in-range check so that NaN, which fails both comparisons, is
        // refused as well. It must come before the casts, because converting an out-of-range
        // double to int32_t is undefined.
        if (!(secs >= -2147483648.0 && secs <= 2147483647.0))
        {
            why = "date outside what the XML form can hold";
            return nullptr;
        }
        return plist_new_date(static_cast<int32_t>(secs), static_cast<int32_t>((t - secs) * 1e6));
    }
    case kTypeArray:
    {
        CFArrayRef a = static_cast<CFArrayRef>(cf);
        plist_t node = plist_new_array();
        for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i)
        {
            plist_t item = ToNode(CFArrayGetValueAtIndex(a, i), depth + 1, why);
            if (!item)
            {
                // Items appended so far belong to node, so this one call frees them too.
                plist_free(node);
                return nullptr;
            }
            plist_array_append_item(node, item);
        }
        return node;
    }
    case kTypeDictionary:
    {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(cf);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<std::pair<std::string, const void*>> entries;
        for (CFIndex i = 0; i < n; ++i)
        {
            if (!IsType(keys[static_cast<size_t>(i)], kTypeString))
            {
                why = "dictionary key is not a string";
                return nullptr;
            }
            if (!XmlCanHold(static_cast<CFStringRef>(keys[static_cast<size_t>(i)])))
            {
                why = "key holds a character the XML form cannot hold";
                return nullptr;
            }
            // std::string compares bytes, and for UTF-8 that is code point order: "B" (0x42) sorts
            // before "a" (0x61), whatever the locale.
            entries.emplace_back(ToUtf8(static_cast<CFStringRef>(keys[static_cast<size_t>(i)])),
                                 values[static_cast<size_t>(i)]);
        }
        // Sorted keys make the written form stable.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        // The node is made only after every key has passed, so the returns in the key loop have
        // nothing to free.
        plist_t node = plist_new_dict();
        for (const auto& [key, value] : entries)
        {
            plist_t item = ToNode(value, depth + 1, why);
            if (!item)
            {
                plist_free(node);
                return nullptr;
            }
            plist_dict_set_item(node, key.c_str(), item);
        }
        return node;
    }
    default:
        why = "value of type " + TypeName(CFGetTypeID(cf)) + " has no property-list form";
        return nullptr;
    }
}

// Builds an array of count items, each made (and owned) by make(i); nullptr when one fails. The
// array stays mutable only where mutableContainers asks for it.
template <class Make> CFTypeRef BuildArray(CFIndex count, bool mutableContainers, Make make)
{
    // A capacity of 0 sets no size limit. The type callbacks make the array retain what is added.
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < count; ++i)
    {
        CFTypeRef item = make(i);
        if (!item)
        {
            CFRelease(a);
            return nullptr;
        }
        CFArrayAppendValue(a, item);
        // Appending took a reference of its own, so the one that make handed over is given back
        // here, leaving the array as the owner.
        CFRelease(item);
    }
    if (mutableContainers)
        return a;
    // The copy is shallow: it holds the same items with its own references, so releasing the
    // mutable array leaves them alive.
    CFArrayRef frozen = CFArrayCreateCopy(nullptr, a);
    CFRelease(a);
    return frozen;
}

// The type callbacks make the dictionary retain keys and values and compare keys by content, so
// two separate string objects with equal text count as one key.
CFMutableDictionaryRef NewDictionary()
{
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Hands a built dictionary back as it is, or as an immutable copy; nullptr (and d freed) when !ok.
CFTypeRef FinishDictionary(CFMutableDictionaryRef d, bool ok, bool mutableContainers)
{
    if (!ok)
    {
        CFRelease(d);
        return nullptr;
    }
    if (mutableContainers)
        return d;
    CFDictionaryRef frozen = CFDictionaryCreateCopy(nullptr, d);
    CFRelease(d);
    return frozen;
}

// Returns a new reference that the caller releases. A null value, an unsupported type, a
// non-string key or too much nesting at any level makes the whole copy null rather than leaving a
// gap.
CFTypeRef DeepCopy(CFTypeRef cf, CFOptionFlags options, int depth)
{
    if (!cf || depth > kMaxDepth)
        return nullptr;
    // Options are compared as whole values, not as bits: 1 makes only containers mutable, 2 makes
    // containers and leaves mutable, and any other value makes neither.
    bool mutableContainers =
        options == kCFPropertyListMutableContainers || options == kCFPropertyListMutableContainersAndLeaves;
    bool mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    switch (CFGetTypeID(cf))
    {
    case kTypeString:
        return mutableLeaves ? static_cast<CFTypeRef>(
                                   CFStringCreateMutableCopy(nullptr, 0, static_cast<CFStringRef>(cf)))
                             : CFStringCreateCopy(nullptr, static_cast<CFStringRef>(cf));
    case kTypeData:
        return mutableLeaves
                   ? static_cast<CFTypeRef>(CFDataCreateMutableCopy(nullptr, 0, static_cast<CFDataRef>(cf)))
                   : CFDataCreateCopy(nullptr, static_cast<CFDataRef>(cf));
    case kTypeBoolean:
    case kTypeNumber:
    case kTypeDate:
        // These objects cannot change after creation, so sharing one with an extra reference works
        // as well as a copy, even when mutable leaves were asked for.
        return CFRetain(cf);
    case kTypeArray:
    {
        CFArrayRef src = static_cast<CFArrayRef>(cf);
        return BuildArray(CFArrayGetCount(src), mutableContainers,
                          [&](CFIndex i)
                          { return DeepCopy(CFArrayGetValueAtIndex(src, i), options, depth + 1); });
    }
    case kTypeDictionary:
    {
        CFDictionaryRef src = static_cast<CFDictionaryRef>(cf);
        CFIndex n = CFDictionaryGetCount(src);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(src, keys.data(), values.data());
        CFMutableDictionaryRef d = NewDictionary();
        for (size_t i = 0; i < keys.size(); ++i)
        {
            // Keys are copied as immutable whatever the options say, since changing a key in place
            // would alter its hash and make its entry impossible to find.
            CFTypeRef k = IsType(keys[i], kTypeString)
                              ? DeepCopy(keys[i], kCFPropertyListImmutable, depth + 1)
                              : nullptr;
            CFTypeRef v = k ? DeepCopy(values[i], options, depth + 1) : nullptr;
            // Testing v covers both failures, because v stays null when the key failed. A key that
            // was copied before its value failed is not yet in the dictionary and must be released
            // separately.
            if (!v)
            {
                if (k)
                    CFRelease(k);
                return FinishDictionary(d, false, mutableContainers);
            }
            CFDictionarySetValue(d, k, v);
            CFRelease(k);
            CFRelease(v);
        }
        return FinishDictionary(d, true, mutableContainers);
    }
    default:
        return nullptr;
    }
}

// Builds a new error that the caller releases, with the reason stored as its description. If the
// reason cannot become a string, the info dictionary is created with a count of 0, so the null in
// values is not read.
CFErrorRef MakeError(CFIndex code, const std::string& why)
{
    CFStringRef text = StringFromUtf8(why);
    const void* keys[] = {kCFErrorDescriptionKey};
    const void* values[] = {text};
    CFDictionaryRef info =
        CFDictionaryCreate(nullptr, keys, values, text ? 1 : 0, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    CFErrorRef e = CFErrorCreate(nullptr, CFSTR("PropertyListErrorDomain"), code, info);
    CFRelease(info);
    if (text)
        CFRelease(text);
    return e;
}

} // namespace

namespace cfpriv
{

// Splits the option value into two flags that the build methods consult; mutable leaves imply
// mutable containers.
PlistValues::PlistValues(CFOptionFlags options)
    : fMutableContainers(options == kCFPropertyListMutableContainers ||
                         options == kCFPropertyListMutableContainersAndLeaves),
      fMutableLeaves(options == kCFPropertyListMutableContainersAndLeaves)
{
}

// Takes over the references in items and empties the vector on success and failure alike, so a
// reader must not release them afterwards. One null item fails the whole array: for A, null, B the
// result is null and both A and B are released. This lets a reader push results without checking
// each one first.
CFTypeRef PlistValues::Array(std::vector<CFTypeRef>& items) const
{
    bool complete = std::find(items.begin(), items.end(), nullptr) == items.end();
    CFTypeRef a = nullptr;
    if (complete)
    {
        a = fMutableContainers ? CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks) : nullptr;
        if (a)
            for (CFTypeRef v : items)
                CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(a)), v);
        else
            a = CFArrayCreate(nullptr, items.data(), static_cast<CFIndex>(items.size()),
                              &kCFTypeArrayCallBacks);
    }
    // A finished array holds its own references, so this drops only the ones passed in.
    for (CFTypeRef v : items)
        if (v)
            CFRelease(v);
    items.clear();
    return a;
}

// Takes over the references in entries just as Array does with its items. A null key, a null value
// or a non-string key fails the whole dictionary. When a key occurs twice the later value replaces
// the earlier one, so a=1 followed by a=2 gives a=2.
CFTypeRef PlistValues::Dictionary(std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries) const
{
    CFMutableDictionaryRef d = NewDictionary();
    bool ok = true;
    for (auto& [k, v] : entries)
    {
        // The loop carries on after a failure, without storing more, so that the remaining keys
        // and values are still released.
        if (!k || !v || !IsType(k, kTypeString))
            ok = false;
        else if (ok)
            CFDictionarySetValue(d, k, v);
        if (k)
            CFRelease(k);
        if (v)
            CFRelease(v);
    }
    entries.clear();
    return FinishDictionary(d, ok, fMutableContainers);
}

CFTypeRef PlistValues::String(const UniChar* units, size_t count) const
{
    CFStringRef s = CFStringCreateWithCharacters(nullptr, units, static_cast<CFIndex>(count));
    if (!fMutableLeaves)
        return s;
    // The mutable copy has a maximum length of 0, meaning no limit, and is a separate object, so
    // the first string is released.
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
    CFRelease(s);
    return m;
}

CFTypeRef PlistValues::StringFromUtf8(const std::string& utf8) const
{
    // The cfpriv qualifier is needed: without it the name would find this method itself and
    // recurse. A null result is passed on before the mutable copy is tried.
    CFStringRef s = cfpriv::StringFromUtf8(utf8);
    if (!s || !fMutableLeaves)
        return s;
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
    CFRelease(s);
    return m;
}

CFTypeRef PlistValues::Data(const UInt8* bytes, size_t length) const
{
    if (!fMutableLeaves)
        return CFDataCreate(nullptr, bytes, static_cast<CFIndex>(length));
    // Starts empty with no size limit, so the owner can go on appending after the read.
    CFMutableDataRef m = CFDataCreateMutable(nullptr, 0);
    CFDataAppendBytes(m, bytes, static_cast<CFIndex>(length));
    return m;
}

} // namespace cfpriv

extern "C"
{

    CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                                   CFPropertyListFormat* format, CFErrorRef* error)
    {
        // Cleared first so that a caller can test the error after the call without having set it
        // to null beforehand.
        if (error)
            *error = nullptr;
        if (!IsType(data, kTypeData) || CFDataGetLength(data) == 0)
        {
            if (error)
                *error = MakeError(kCFPropertyListReadCorruptError, "no data");
            return nullptr;
        }
        const UInt8* bytes = CFDataGetBytePtr(data);
        size_t length = static_cast<size_t>(CFDataGetLength(data));
        // The length test comes first so that memcmp stays within the data. The signature is six
        // letters followed by two version characters, which are not looked at here; a bare
        // six-byte "bplist" therefore goes to the XML reader.
        bool binary = length >= 8 && std::memcmp(bytes, "bplist", 6) == 0;
        // This is the reason reported if the chosen reader fails without storing a more exact one.
        std::string why = "the data is not a property list";
        PlistValues values(options);
        CFTypeRef result = binary ? ReadBinaryPlist(bytes, length, values, why)
                                  : ReadXmlPlist(reinterpret_cast<const char*>(bytes), length, values, why);
        if (!result)
        {
            if (error)
                *error = MakeError(kCFPropertyListReadCorruptError, why);
            return nullptr;
        }
        // The format is stored only on success; after a failure the caller's variable keeps its
        // old value.
        if (format)
            *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
        return result;
    }

    CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                       CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error)
    {
        if (error)
            *error = nullptr;
        if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        {
            if (error)
                *error = MakeError(kCFPropertyListWriteStreamError, "unsupported property list format");
            return nullptr;
        }
        std::string why;
        if (format == kCFPropertyListBinaryFormat_v1_0)
        {
            std::string bytes;
            if (!WriteBinaryPlist(propertyList, bytes, why))
            {
                if (error)
                    *error = MakeError(kCFPropertyListWriteStreamError, why);
                return nullptr;
            }
            // CFDataCreate copies the bytes, so the local string can go out of scope.
            return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                static_cast<CFIndex>(bytes.size()));
        }
        PlistHolder root;
        root.p = ToNode(propertyList, 0, why);
        if (!root.p)
        {
            if (error)
                *error = MakeError(kCFPropertyListWriteStreamError, why);
            return nullptr;
        }
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_xml(root.p, &out, &length);
        if (!out)
        {
            if (error)
                *error = MakeError(kCFPropertyListWriteStreamError, "could not write the property list");
            return nullptr;
        }
        std::string text;
        // Only a starting size: each carriage return replaced below adds four characters, as
        // "a\rb" grows from 3 to 7, and the string expands if needed.
        text.reserve(length);
        // The library writes carriage returns as they are, and a reader would turn them into line
        // feeds; only text holds them, so each becomes a character reference.
        for (uint32_t i = 0; i < length; ++i)
        {
            if (out[i] == '\r')
                text += "&#13;";
            else
                text += out[i];
        }
        // The library allocated this buffer for the caller to free. Its content is already in
        // text, and the node tree is left to the holder.
        std::free(out);
        // The document type line names an outside address; readers do not need it.
        size_t start = text.find("<!DOCTYPE");
        if (start != std::string::npos)
        {
            size_t end = text.find('>', start);
            // The length covers the closing bracket, and the comparison adds one more when a line
            // feed follows, so no blank line remains. With start 10, end 20 and a line feed at 21,
            // it erases 11 + 1 = 12 characters. The size check must precede the index.
            if (end != std::string::npos)
                text.erase(start, end + 1 - start + (end + 1 < text.size() && text[end + 1] == '\n'));
        }
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                            static_cast<CFIndex>(text.size()));
    }

    CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData,
                                                      CFOptionFlags options, CFStringRef* errorString)
    {
        if (errorString)
            *errorString = nullptr;
        CFErrorRef error = nullptr;
        CFPropertyListRef p = CFPropertyListCreateWithData(alloc, xmlData, options, nullptr, &error);
        if (error)
        {
            // The description is copied out before the error is released, and the caller then owns
            // that string. Without errorString the reason is dropped and only the null result
            // shows the failure.
            if (errorString)
                *errorString = CFErrorCopyDescription(error);
            CFRelease(error);
        }
        return p;
    }

    CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList)
    {
        // With no error argument, null is the only sign of failure here.
        return CFPropertyListCreateData(alloc, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    }

    CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                                   CFOptionFlags mutabilityOption)
    {
        return DeepCopy(propertyList, mutabilityOption, 0);
    }

    // Validity is tested by doing the real conversion and discarding the result, so it costs about
    // as much as building the output. The answer depends on the format: text with U+0001 is
    // refused for XML because of ToNode's own limits, which the binary path does not go through.
    Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
    {
        if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
            return false;
        std::string why;
        if (format == kCFPropertyListBinaryFormat_v1_0)
        {
            std::string bytes;
            return WriteBinaryPlist(plist, bytes, why);
        }
        PlistHolder root;
        root.p = ToNode(plist, 0, why);
        return root.p != nullptr;
    }

} // extern "C"
