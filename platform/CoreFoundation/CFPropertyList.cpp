// Property lists to and from their XML and binary forms.
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CFInternal.h"
#include "CFPlistXmlCheck.h"

using namespace cfpriv;

namespace
{

constexpr int kMaxDepth = 512; // deeper nesting is refused rather than risking the stack

struct PlistHolder
{
    plist_t p = nullptr;
    ~PlistHolder()
    {
        if (p)
            plist_free(p);
    }
};

// Object tree to libplist nodes; null on a value that has no property-list form.
plist_t ToNode(CFTypeRef cf, int depth, std::string& why)
{
    if (!cf)
    {
        why = "null value";
        return nullptr;
    }
    if (depth > kMaxDepth)
    {
        why = "nesting too deep";
        return nullptr;
    }
    switch (CFGetTypeID(cf))
    {
    case kTypeString:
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
        double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf));
        double secs = std::floor(t);
        if (!(secs >= -2147483648.0 && secs <= 2147483647.0))
        {
            why = "date out of range";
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
            entries.emplace_back(ToUtf8(static_cast<CFStringRef>(keys[static_cast<size_t>(i)])),
                                 values[static_cast<size_t>(i)]);
        }
        // Sorted keys make the written form stable.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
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
        CFRelease(item);
    }
    if (mutableContainers)
        return a;
    CFArrayRef frozen = CFArrayCreateCopy(nullptr, a);
    CFRelease(a);
    return frozen;
}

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

CFTypeRef FromNode(plist_t node, CFOptionFlags options, int depth, std::string& why)
{
    if (depth > kMaxDepth)
    {
        why = "nesting too deep";
        return nullptr;
    }
    bool mutableContainers =
        options == kCFPropertyListMutableContainers || options == kCFPropertyListMutableContainersAndLeaves;
    bool mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    switch (plist_get_node_type(node))
    {
    case PLIST_BOOLEAN:
    {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT:
    case PLIST_UID:
    {
        uint64_t v = 0;
        if (plist_get_node_type(node) == PLIST_UID)
            plist_get_uid_val(node, &v);
        else
            plist_get_uint_val(node, &v);
        int64_t s = static_cast<int64_t>(v);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &s);
    }
    case PLIST_REAL:
    {
        double d = 0;
        plist_get_real_val(node, &d);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING:
    case PLIST_KEY:
    {
        char* text = nullptr;
        if (plist_get_node_type(node) == PLIST_KEY)
            plist_get_key_val(node, &text);
        else
            plist_get_string_val(node, &text);
        CFStringRef s = StringFromUtf8(text ? text : "");
        std::free(text);
        if (!s)
        {
            why = "string is not valid UTF-8";
            return nullptr;
        }
        if (mutableLeaves)
        {
            CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
            CFRelease(s);
            return m;
        }
        return s;
    }
    case PLIST_DATA:
    {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        CFTypeRef d;
        if (mutableLeaves)
        {
            CFMutableDataRef m = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(m, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
            d = m;
        }
        else
        {
            d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
        }
        std::free(bytes);
        return d;
    }
    case PLIST_DATE:
    {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return CFDateCreate(nullptr, sec + usec * 1e-6);
    }
    case PLIST_ARRAY:
    {
        return BuildArray(plist_array_get_size(node), mutableContainers,
                          [&](CFIndex i) {
                              return FromNode(plist_array_get_item(node, static_cast<uint32_t>(i)), options,
                                              depth + 1, why);
                          });
    }
    case PLIST_DICT:
    {
        CFMutableDictionaryRef d = NewDictionary();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        while (it)
        {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            CFStringRef k = StringFromUtf8(key);
            std::free(key);
            CFTypeRef v = value ? FromNode(value, options, depth + 1, why) : nullptr;
            if (!k || !v)
            {
                if (!k)
                    why = "key is not valid UTF-8";
                if (!value)
                    why = "key without a value";
                if (k)
                    CFRelease(k);
                if (v)
                    CFRelease(v);
                ok = false;
                break;
            }
            CFDictionarySetValue(d, k, v);
            CFRelease(k);
            CFRelease(v);
        }
        std::free(it);
        return FinishDictionary(d, ok, mutableContainers);
    }
    default:
        why = "unknown element";
        return nullptr;
    }
}

CFTypeRef DeepCopy(CFTypeRef cf, CFOptionFlags options, int depth)
{
    if (!cf || depth > kMaxDepth)
        return nullptr;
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
            CFTypeRef k = IsType(keys[i], kTypeString)
                              ? DeepCopy(keys[i], kCFPropertyListImmutable, depth + 1)
                              : nullptr;
            CFTypeRef v = k ? DeepCopy(values[i], options, depth + 1) : nullptr;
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

extern "C"
{

    CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                                   CFPropertyListFormat* format, CFErrorRef* error)
    {
        if (error)
            *error = nullptr;
        if (!IsType(data, kTypeData) || CFDataGetLength(data) == 0)
        {
            if (error)
                *error = MakeError(kCFPropertyListReadCorruptError, "no data");
            return nullptr;
        }
        const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
        uint32_t length = static_cast<uint32_t>(std::min<CFIndex>(CFDataGetLength(data), UINT32_MAX));
        PlistHolder root;
        bool binary = plist_is_binary(bytes, length);
        if (binary)
        {
            plist_from_bin(bytes, length, &root.p);
        }
        std::string why = "the data is not a property list";
        if (!binary && CheckXmlPlist(bytes, length, why))
            plist_from_xml(bytes, length, &root.p);
        CFTypeRef result = root.p ? FromNode(root.p, options, 0, why) : nullptr;
        if (!result)
        {
            if (error)
                *error = MakeError(kCFPropertyListReadCorruptError, why);
            return nullptr;
        }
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
        if (format == kCFPropertyListXMLFormat_v1_0)
            plist_to_xml(root.p, &out, &length);
        else
            plist_to_bin(root.p, &out, &length);
        if (!out)
        {
            if (error)
                *error = MakeError(kCFPropertyListWriteStreamError, "could not write the property list");
            return nullptr;
        }
        std::string text(out, length);
        std::free(out);
        if (format == kCFPropertyListXMLFormat_v1_0)
        {
            // The document type line names an outside address; readers do not need it.
            size_t start = text.find("<!DOCTYPE");
            if (start != std::string::npos)
            {
                size_t end = text.find('>', start);
                if (end != std::string::npos)
                    text.erase(start, end + 1 - start + (end + 1 < text.size() && text[end + 1] == '\n'));
            }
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
            if (errorString)
                *errorString = CFErrorCopyDescription(error);
            CFRelease(error);
        }
        return p;
    }

    CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList)
    {
        return CFPropertyListCreateData(alloc, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    }

    CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                                   CFOptionFlags mutabilityOption)
    {
        return DeepCopy(propertyList, mutabilityOption, 0);
    }

    Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
    {
        if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
            return false;
        std::string why;
        PlistHolder root;
        root.p = ToNode(plist, 0, why);
        return root.p != nullptr;
    }

} // extern "C"
