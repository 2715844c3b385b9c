/*
 * Walks a packet recursively without changing or copying it. CheckOSCPacket tests the total size,
 * CheckElement chooses between bundle and message, and CheckBundle calls back into CheckElement
 * for its contents. CheckMessage follows the type tags with a cursor through the arguments, using
 * CheckString for text. The first fault found ends the walk and is passed up unchanged; null means
 * no fault.
 */
#include "osc/OSCPacketCheck.h"

#include <cstdint>
#include <cstring>

namespace
{
// Reads big-endian, so bytes 0, 0, 1, 2 give 258. The caller must have made sure that four bytes
// are there. Going through unsigned char keeps bytes above 127 from being sign-extended.
std::uint32_t ReadUInt32(char const* p)
{
    auto const* b = reinterpret_cast<unsigned char const*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// What is wrong with one kind of OSC string, in words.
struct StringFaults
{
    char const* unterminated;
    char const* unpadded;
};

constexpr StringFaults kAddressFaults{"address not zero-terminated", "address not padded with zeros"};
constexpr StringFaults kTagFaults{"type tags not zero-terminated", "type tags not padded with zeros"};
constexpr StringFaults kArgumentFaults{"string argument not zero-terminated",
                                       "string argument not padded with zeros"};

// The zero-terminated string at `at`, padded with zeros to a multiple of four bytes, all before
// `end`; `after` is where the next item begins.
char const* CheckString(char const* data, std::size_t at, std::size_t end, StringFaults const& faults,
                        std::size_t& after)
{
    // Testing at < end first also keeps end - at from wrapping around when no bytes are left.
    void const* zero = at < end ? std::memchr(data + at, '\0', end - at) : nullptr;
    if (zero == nullptr)
        return faults.unterminated;
    std::size_t terminator = static_cast<std::size_t>(static_cast<char const*>(zero) - data);
    // Rounds up past the terminator: a zero at offset 5 gives 8, one at offset 8 gives 12. Offsets
    // count from the start of the message, so items stay on four-byte boundaries.
    after = (terminator + 4) & ~std::size_t(3);
    if (after > end)
        return faults.unpadded;
    for (std::size_t i = terminator + 1; i < after; ++i)
        if (data[i] != '\0')
            return faults.unpadded;
    return nullptr;
}

char const* CheckMessage(char const* data, std::size_t size)
{
    std::size_t at = 0;
    if (char const* fault = CheckString(data, 0, size, kAddressFaults, at))
        return fault;
    if (at == size)
        return nullptr; // an address alone: no arguments
    if (data[at] != ',')
        return "type tags do not begin with a comma";
    std::size_t tagsEnd = 0;
    if (char const* fault = CheckString(data, at, size, kTagFaults, tagsEnd))
        return fault;
    // Cursor into the argument data. It stays at or below size, because each case tests the room
    // before advancing; the subtraction for left therefore cannot wrap.
    std::size_t argument = tagsEnd;
    int arrays = 0;
    for (char const* tag = data + at + 1; *tag != '\0'; ++tag)
    {
        std::size_t left = size - argument;
        switch (*tag)
        {
        // These tags carry no argument bytes, so the cursor stays put.
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            break;
        case '[':
            ++arrays;
            break;
        case ']':
            // Testing at every close refuses "][", whose final count would be zero.
            if (--arrays < 0)
                return "array closed that was not opened";
            break;
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm':
            if (left < 4)
                return "argument past the end of the message";
            argument += 4;
            break;
        case 'h':
        case 't':
        case 'd':
            if (left < 8)
                return "argument past the end of the message";
            argument += 8;
            break;
        case 's':
        case 'S':
            // The cursor serves as both start and result; the start is passed by value, so writing
            // the result does not disturb it.
            if (char const* fault = CheckString(data, argument, size, kArgumentFaults, argument))
                return fault;
            break;
        case 'b':
        {
            if (left < 4)
                return "blob without room for its size";
            // The sum is done in 64 bits: a size of 0xFFFFFFFF rounds up to 0x100000000 and is
            // refused, where 32 bits would wrap to 0 and pass. A size of 5 takes 8 bytes. The
            // content of the padding is not tested.
            std::uint64_t padded = (std::uint64_t(ReadUInt32(data + argument)) + 3) & ~std::uint64_t(3);
            if (padded > left - 4)
                return "blob size past the end of the message";
            argument += 4 + static_cast<std::size_t>(padded);
            break;
        }
        default:
            return "unknown type tag";
        }
    }
    if (arrays != 0)
        return "array not closed";
    if (argument != size)
        return "bytes after the last argument";
    return nullptr;
}

char const* CheckElement(char const* data, std::size_t size, int depth);

char const* CheckBundle(char const* data, std::size_t size, int depth)
{
    // Depth counts this bundle, so eight nested bundles pass and a ninth is refused, which bounds
    // the recursion.
    if (depth > kOSCMaxBundleDepth)
        return "bundles nested too deeply";
    // Eight bytes are compared, including the zero that ends "#bundle"; the size test before it
    // keeps the read inside the data. Exactly 16 bytes is a valid bundle without elements.
    if (size < 16 || std::memcmp(data, "#bundle", 8) != 0)
        return "bad bundle header";
    std::size_t at = 16; // after the header and the time tag
    while (at < size)
    {
        if (size - at < 4)
            return "bundle element size cut off";
        std::uint32_t length = ReadUInt32(data + at);
        at += 4;
        // CheckElement reads the first byte of its element, so an empty one must be stopped here.
        if (length == 0)
            return "empty bundle element";
        if (length % 4 != 0)
            return "bundle element size not a multiple of four";
        // Compared with the bytes left instead of adding length to at, so a huge length cannot
        // overflow the sum.
        if (length > size - at)
            return "bundle element past the end of the packet";
        if (char const* fault = CheckElement(data + at, length, depth))
            return fault;
        at += length;
    }
    return nullptr;
}

// A bundle (it begins with '#') or a message, inside `depth` bundles.
char const* CheckElement(char const* data, std::size_t size, int depth)
{
    return data[0] == '#' ? CheckBundle(data, size, depth + 1) : CheckMessage(data, size);
}
} // namespace

char const* CheckOSCPacket(char const* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return "empty packet";
    if (size > kOSCMaxPacketSize)
        return "packet too large";
    // Together with the four-byte rule for bundle elements, this gives CheckMessage sizes that are
    // multiples of four.
    if (size % 4 != 0)
        return "size not a multiple of four";
    return CheckElement(data, size, 0);
}
