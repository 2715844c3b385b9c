// Mac Roman through the Text Encoding Converter. Each direction has its own lock, its own map of
// cached converters and its own converters, so one conversion per direction can run at a time.
#include "UString/UtfConvertMac.h"

// Each lock covers both the map of its direction and the converters in it. A converter keeps state
// while it works, so the lock must be held from the lookup until the conversion ends.
std::mutex TECConverterMgr::kToUTF16Mutex;
std::mutex TECConverterMgr::kFromUTF16Mutex;

namespace
{

TextEncoding UTF16Encoding()
{
    // Threads holding different direction locks can arrive here together; initialization of a
    // local static is thread-safe, so the value is still created once.
    static const TextEncoding kUTF16 = CreateTextEncoding(
        kTextEncodingUnicodeDefault, kTextEncodingDefaultVariant, kTextEncodingDefaultFormat);
    return kUTF16;
}

TextEncoding MacRomanEncoding()
{
    return CreateTextEncoding(kTextEncodingMacRoman, kTextEncodingDefaultVariant, kTextEncodingDefaultFormat);
}

} // namespace

TECConverterMgr& TECConverterMgr::Instance()
{
    static TECConverterMgr gManager;
    return gManager;
}

// The maps hold plain references and would not release the converters themselves.
TECConverterMgr::~TECConverterMgr()
{
    for (auto& pair : fToUTF16)
    {
        TECDisposeConverter(pair.second);
    }
    for (auto& pair : fFromUTF16)
    {
        TECDisposeConverter(pair.second);
    }
}

TECObjectRef TECConverterMgr::Get(unsigned long encoding, bool toUTF16)
{
    sorted_vector_map<unsigned long, TECObjectRef>& map = toUTF16 ? fToUTF16 : fFromUTF16;
    auto found = map.find(encoding);
    if (found != map.end())
    {
        // Drops state left by the previous conversion, which could otherwise affect the start of
        // the next text.
        TECClearConverterContextInfo(found->second);
        return found->second;
    }
    TECObjectRef converter = nullptr;
    // The parameter names the side that is not UTF-16: the source when toUTF16 is true, the target
    // otherwise. With the other side fixed, it is enough as the key within each map.
    TextEncoding from = toUTF16 ? static_cast<TextEncoding>(encoding) : UTF16Encoding();
    TextEncoding to = toUTF16 ? UTF16Encoding() : static_cast<TextEncoding>(encoding);
    // A converter the platform cannot make is not cached; the conversion then yields nothing.
    if (TECCreateConverter(&converter, from, to) != noErr || converter == nullptr)
    {
        return nullptr;
    }
    // From here the manager owns the converter; callers borrow it and must not dispose of it.
    map.insert(std::make_pair(encoding, converter));
    return converter;
}

TECObjectRef GetTECConverter(unsigned long encoding, bool toUTF16)
{
    return TECConverterMgr::Instance().Get(encoding, toUTF16);
}

unsigned long ConvertToUtf16(TextEncoding encoding, unsigned char const* src, unsigned long n,
                             UTF16String& dst)
{
    TECObjectRef converter = GetTECConverter(encoding, true);
    if (converter == nullptr)
    {
        dst.clear();
        return 0;
    }
    // Mac Roman gives one unit per byte, so the 100 extra units are slack. For n = 3 the buffer
    // has 103 units, passed below as 206 bytes.
    dst.resize(n + 100);
    ByteCount consumed = 0;
    ByteCount produced = 0;
    // The status is not examined: whatever the converter produced is the result.
    TECConvertText(converter, src, n, &consumed, reinterpret_cast<TextPtr>(&dst[0]), dst.size() * 2,
                   &produced);
    // The converter counts bytes: 6 produced bytes leave 3 units.
    dst.resize(produced / 2);
    return consumed;
}

unsigned long ConvertFromUtf16(TextEncoding encoding, unsigned short const* src, unsigned long n,
                               std::string& dst)
{
    TECObjectRef converter = GetTECConverter(encoding, false);
    if (converter == nullptr)
    {
        dst.clear();
        return 0;
    }
    // Reserves six bytes per unit, so 2 units get 12 bytes; the string is trimmed below to what
    // was written.
    dst.resize(n * 6);
    ByteCount consumed = 0;
    ByteCount produced = 0;
    TECConvertText(converter, reinterpret_cast<ConstTextPtr>(src), n * 2, &consumed,
                   reinterpret_cast<TextPtr>(&dst[0]), dst.size(), &produced);
    dst.resize(produced);
    // Consumed bytes are halved because callers count the source in units.
    return consumed / 2;
}

unsigned long MacRoman_to_utf16(unsigned char const* src, unsigned long n, UTF16String& dst)
{
    // Empty input is answered before any lock is taken or converter created.
    if (n == 0)
    {
        dst.clear();
        return 0;
    }
    // Held until the function returns, so it spans both the lookup and the use of the shared
    // converter.
    std::lock_guard<std::mutex> lock(TECConverterMgr::kToUTF16Mutex);
    return ConvertToUtf16(MacRomanEncoding(), src, n, dst);
}

unsigned long utf16_to_MacRoman(unsigned short const* src, unsigned long n, std::string& dst)
{
    if (n == 0)
    {
        dst.clear();
        return 0;
    }
    // This is the other direction's lock, so a MacRoman_to_utf16 call on another thread does not
    // block this one.
    std::lock_guard<std::mutex> lock(TECConverterMgr::kFromUTF16Mutex);
    return ConvertFromUtf16(MacRomanEncoding(), src, n, dst);
}
