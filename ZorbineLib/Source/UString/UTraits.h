/*
 * Supplies std::basic_string with the character operations it needs for unit types that the
 * standard library does not promise traits for. All functions are static and hold no state, so the
 * string types at the end differ only in their unit. The string calls compare, find, length and
 * the copying functions for its own work, while the int_type group serves code that must tell a
 * unit from end of file. Copying is done bytewise, so T must be trivially copyable.
 */
#pragma once
// Character traits of the framework's unit strings: UTF-16 units (unsigned short) and UTF-32
// code points (unsigned long). Units compare as unsigned numbers.
#include <cstddef>
#include <cstring>
#include <ios>
#include <string>
#include <cwchar>

template <class T> struct UTraits
{
    typedef T char_type;
    typedef unsigned long int_type;
    typedef std::streamoff off_type;
    typedef std::streampos pos_type;
    typedef std::mbstate_t state_type;

    static constexpr void assign(char_type& to, char_type const& from) noexcept { to = from; }
    static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
    static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }

    // Looks at exactly n units and does not stop at a zero. The string passes the shorter length
    // and settles ties by length itself, which puts a prefix first.
    static constexpr int compare(char_type const* a, char_type const* b, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            if (a[i] != b[i])
            {
                return a[i] < b[i] ? -1 : 1;
            }
        }
        return 0;
    }

    // Counts up to the first zero unit, so s must be non-null and zero-terminated.
    static constexpr std::size_t length(char_type const* s) noexcept
    {
        std::size_t n = 0;
        while (s[n] != 0)
        {
            ++n;
        }
        return n;
    }

    static constexpr char_type const* find(char_type const* s, std::size_t n, char_type const& c) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            if (s[i] == c)
            {
                return s + i;
            }
        }
        return nullptr;
    }

    static char_type* move(char_type* to, char_type const* from, std::size_t n) noexcept
    {
        // memmove requires valid pointers even for zero bytes, so an empty range skips the call.
        if (n != 0)
        {
            std::memmove(to, from, n * sizeof(char_type));
        }
        return to;
    }

    // Unlike move, the ranges must not overlap, as memcpy requires.
    static char_type* copy(char_type* to, char_type const* from, std::size_t n) noexcept
    {
        if (n != 0)
        {
            std::memcpy(to, from, n * sizeof(char_type));
        }
        return to;
    }

    static constexpr char_type* assign(char_type* s, std::size_t n, char_type c) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            s[i] = c;
        }
        return s;
    }

    // End of file lies outside every unit value.
    static constexpr int_type eof() noexcept { return ~int_type(0); }
    // Gives back any value except eof, which becomes 0, so the result never reads as end of file.
    static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
    static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
    static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<int_type>(c); }
    static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
};

// A string of UTF-16 code units, and a string of UTF-32 code points.
typedef std::basic_string<unsigned short, UTraits<unsigned short>> UTF16String;
// On 64-bit macOS unsigned long takes eight bytes, so data() is not a packed array of four-byte
// UTF-32 units.
typedef std::basic_string<unsigned long, UTraits<unsigned long>> UTF32String;
