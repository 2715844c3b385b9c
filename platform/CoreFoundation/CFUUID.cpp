// 128-bit identifiers: random, from bytes, from and to text, and shared constants.
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "CFInternal.h"

using namespace cfpriv;

// Holds a 16-byte identifier as a CoreFoundation object and converts it to and from random data,
// raw bytes and text. The creation calls fill fBytes right after construction and before the
// object is returned; nothing here changes it later, so equality and hashing can work on the raw
// bytes. Most results are separate objects for the caller to release, but the constant lookup
// keeps a locked table and hands out the same immortal object for the same value.
struct __CFUUID final : Object
{
    explicit __CFUUID(bool immortal = false) : Object(kTypeUUID, immortal) {}
    bool Equal(const Object* other) const override
    {
        return std::memcmp(&fBytes, &static_cast<const __CFUUID*>(other)->fBytes, sizeof fBytes) == 0;
    }
    CFHashCode Hash() const override { return HashBytes(&fBytes, sizeof fBytes); }
    std::string Describe() const override;
    CFUUIDBytes fBytes{};
};

namespace
{

// Treats the sixteen one-byte fields as one run starting at byte0, so their declared order is the
// printed order.
std::string Text(const CFUUIDBytes& b)
{
    const UInt8* p = &b.byte0;
    // The text takes 32 digits, 4 hyphens and a NUL, 37 bytes in total.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13],
                  p[14], p[15]);
    return buf;
}

CFUUIDBytes MakeBytes(UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7,
                      UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15)
{
    return CFUUIDBytes{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
}

// Fills out completely in either case: bytes already obtained from the kernel are kept, and just
// the remainder comes from the fallback.
void RandomBytes(UInt8* out, size_t n)
{
    size_t got = 0;
    while (got < n)
    {
        // May deliver fewer bytes than asked, hence the loop and the moving offset. An error,
        // including an interrupted call, ends the loop.
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    if (got < n)
    {
        // No kernel randomness: fall back to a seeded generator rather than fail.
        static std::mutex lock;
        static std::mt19937_64 gen{std::random_device{}()};
        // Drawing a number changes the generator's state, so threads must take turns.
        std::lock_guard<std::mutex> hold(lock);
        for (; got < n; ++got)
            out[got] = static_cast<UInt8>(gen());
    }
}

} // namespace

std::string __CFUUID::Describe() const
{
    return "<CFUUID " + Text(fBytes) + ">";
}

extern "C"
{

    CFTypeID CFUUIDGetTypeID(void)
    {
        return kTypeUUID;
    }

    CFUUIDRef CFUUIDCreate(CFAllocatorRef)
    {
        auto* u = new __CFUUID();
        RandomBytes(&u->fBytes.byte0, 16);
        // Keeps the low four random bits and sets the high four to 4: 0xAB becomes 0x4B. This
        // digit opens the third group of the text.
        u->fBytes.byte6 = static_cast<UInt8>((u->fBytes.byte6 & 0x0F) | 0x40); // version 4
        // Keeps six random bits and sets the top two to binary 10, so the byte lies from 0x80 to
        // 0xBF: 0xFF becomes 0xBF.
        u->fBytes.byte8 = static_cast<UInt8>((u->fBytes.byte8 & 0x3F) | 0x80); // RFC 4122 variant
        return u;
    }

    // Takes the bytes as given, without setting version or variant bits.
    CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
    {
        auto* u = new __CFUUID();
        u->fBytes = bytes;
        return u;
    }

    CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4,
                                    UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11,
                                    UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15)
    {
        return CFUUIDCreateFromUUIDBytes(
            alloc, MakeBytes(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15));
    }

    CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr)
    {
        std::string t = ToUtf8(uuidStr);
        // Exact length is what makes the fixed indexes below valid; text in braces has 38
        // characters and is refused.
        if (t.size() != 36)
            return nullptr;
        CFUUIDBytes b{};
        UInt8* p = &b.byte0;
        size_t k = 0;
        for (size_t i = 0; i < 36;)
        {
            // The hyphen positions follow from groups of 8, 4, 4, 4 and 12 digits.
            if (i == 8 || i == 13 || i == 18 || i == 23)
            {
                if (t[i] != '-')
                    return nullptr;
                ++i;
                continue;
            }
            // Groups have even lengths, so a pair does not straddle a hyphen, and the last pair is
            // at 34 and 35. With the hyphens skipped, k ends at 16 and fills b exactly.
            int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
            if (hi < 0 || lo < 0)
                return nullptr;
            p[k++] = static_cast<UInt8>(hi * 16 + lo);
            i += 2;
        }
        return CFUUIDCreateFromUUIDBytes(alloc, b);
    }

    CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid)
    {
        if (!IsType(uuid, kTypeUUID))
            return nullptr;
        return StringFromUtf8(Text(uuid->fBytes));
    }

    // Callers get a shared object without a retain of their own, so they should not release it.
    CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4,
                                             UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10,
                                             UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15)
    {
        static std::mutex gLock;
        static auto* gTable = new std::map<std::string, __CFUUID*>(); // lives to process exit
        CFUUIDBytes bytes = MakeBytes(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
        // The explicit size keeps zero bytes in the key, which would otherwise end the string
        // early.
        std::string key(reinterpret_cast<const char*>(&bytes), sizeof bytes);
        // Held across both lookup and insertion, so two threads asking for a new value cannot each
        // create an object for it.
        std::lock_guard<std::mutex> hold(gLock);
        auto it = gTable->find(key);
        if (it != gTable->end())
            return it->second;
        // Marked immortal because the table and callers' static data hold plain pointers to it.
        auto* u = new __CFUUID(true);
        u->fBytes = bytes;
        gTable->emplace(key, u);
        return u;
    }

    CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
    {
        // An object of another type yields sixteen zero bytes, which cannot be told apart from a
        // UUID that really is all zeros.
        if (!IsType(uuid, kTypeUUID))
            return CFUUIDBytes{};
        return uuid->fBytes;
    }

} // extern "C"
