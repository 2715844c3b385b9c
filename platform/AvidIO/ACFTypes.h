#pragma once
// The editing host's component framework (ACF) as its plug-ins see it: 16-byte identifiers, 32-bit
// result codes, wide strings of 4-byte characters and the reference-counted unknown interface.
// Only what the plug-ins of this system use.
#include <cstddef>
#include <cstdint>
#include <string>

typedef int32_t ACFRESULT;
typedef wchar_t acfUniChar; // 4-byte characters
static_assert(sizeof(acfUniChar) == 4);

// Result codes (negative means failure).
constexpr ACFRESULT ACF_OK = 0;
constexpr ACFRESULT ACF_E_NOTIMPL = static_cast<ACFRESULT>(0x80000001);
constexpr ACFRESULT ACF_E_OUTOFMEMORY = static_cast<ACFRESULT>(0x80000002);
constexpr ACFRESULT ACF_E_INVALIDARG = static_cast<ACFRESULT>(0x80000003);
constexpr ACFRESULT ACF_E_NOINTERFACE = static_cast<ACFRESULT>(0x80000004);
constexpr ACFRESULT ACF_E_POINTER = static_cast<ACFRESULT>(0x80000005);
constexpr ACFRESULT ACF_E_FAIL = static_cast<ACFRESULT>(0x80000008);
constexpr ACFRESULT ACF_E_UNEXPECTED = static_cast<ACFRESULT>(0x8000FFFF);
constexpr ACFRESULT ACF_E_BUFFERTOOSMALL = static_cast<ACFRESULT>(0x80028016);
constexpr ACFRESULT ACF_E_CLASSNOTAVAILABLE = static_cast<ACFRESULT>(0x80040111);

constexpr bool ACFSUCCEEDED(ACFRESULT r)
{
    return r >= 0;
}
constexpr bool ACFFAILED(ACFRESULT r)
{
    return r < 0;
}

// An identifier; written in the 8-4-4-4-12 form of its three first fields and eight bytes.
struct acfUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend constexpr bool operator==(const acfUID& a, const acfUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
static_assert(sizeof(acfUID) == 16);

namespace acf
{
constexpr uint32_t HexDigit(char c)
{
    return c >= '0' && c <= '9'   ? uint32_t(c - '0')
           : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                  : throw "not a hexadecimal digit";
}
constexpr uint32_t Hex(const char* s, int digits)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = v << 4 | HexDigit(s[i]);
    return v;
}
// The identifier of a text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", at compile time.
constexpr acfUID MakeUID(const char (&text)[37])
{
    acfUID id{Hex(text, 8), uint16_t(Hex(text + 9, 4)), uint16_t(Hex(text + 14, 4)), {}};
    const int offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i)
        id.Data4[i] = uint8_t(Hex(text + offsets[i], 2));
    return id;
}
// The text form, upper case.
std::string UIDToString(const acfUID& id);
} // namespace acf

// The unknown interface of every ACF object.
struct IACFUnknown
{
    virtual ACFRESULT QueryInterface(const acfUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IACFUnknown() = default;
};

constexpr acfUID IID_IACFUnknown = acf::MakeUID("00000000-0000-0000-C000-000000000046");
