/*
 * Turns bytes into base64 text and back through one 6-bit alphabet. Encode packs three bytes into
 * a 24-bit number and cuts it into four characters. Decode classifies each character with ValueOf,
 * shifts its six bits into the current group, and emits three bytes when the group is full. It
 * gathers the result in a local string, so the caller's string changes only on success.
 */
#include "IOKitWire/Base64.h"

#include <cstdint>

namespace Base64
{

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of c, -1 for '=', -2 for white space, -3 for anything else.
int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    switch (c)
    {
    case '+':
        return 62;
    case '/':
        return 63;
    case '=':
        return -1;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
        return -2;
    default:
        return -3;
    }
}

} // namespace

std::string Encode(const void* bytes, size_t length)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < length; i += 3)
    {
        const unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < length)
    {
        // One or two bytes remain, and the missing ones count as zero bits. The single byte 0x4D
        // gives 0x4D0000, whose first two groups are 19 and 16, so the text is "TQ==".
        unsigned v = b[i] << 16;
        if (i + 1 < length)
            v |= b[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Decode(std::string_view text, std::string& out)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int have = 0; // characters of the current group
    int pad = 0;
    bool closed = false; // a padded group ended the data
    for (char c : text)
    {
        const int v = ValueOf(c);
        if (v == -2)
            continue;
        if (v == -3 || closed)
            return false;
        if (v == -1)
        {
            // Padding only closes a group that holds at least one whole byte.
            if (have < 2 || ++pad + have > 4)
                return false;
            if (pad + have == 4)
            {
                // Two characters hold 12 bits, of which the low 4 are filler; three hold 18, with
                // 2 of filler. "TWE=" gives 0x13584: shifted by 10 it is 0x4D, by 2 its low byte
                // is 0x61.
                bytes += static_cast<char>(bits >> (have == 2 ? 4 : 10));
                if (have == 3)
                    bytes += static_cast<char>(bits >> 2);
                closed = true;
            }
            continue;
        }
        if (pad)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++have == 4)
        {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8);
            bytes += static_cast<char>(bits);
            bits = 0;
            have = 0;
        }
    }
    // A padded group leaves its count in have, so closed tells it from a group cut short, such as
    // "TQ=".
    if (have != 0 && !closed)
        return false;
    out += bytes;
    return true;
}

} // namespace Base64
