#pragma once
// The whole-packet check every OSC packet from the network passes before the OSC library parses
// it. The library trusts the sizes a packet carries (a bundle element's size wraps around in its
// 32-bit sums, a blob's size is read past the end), so everything it would follow is checked here
// first: the bundle header and each element's size (within the bytes left, a multiple of four, not
// zero), how deeply bundles nest, each message's address and type tags (zero-terminated, padded
// with zeros to four bytes), and every argument's size, strings and blobs included, up to the
// message's last byte. The check reads only inside the packet and takes time in proportion to its
// size.
#include <cstddef>

// The largest packet the console takes, by UDP or in one TCP frame. A UDP datagram on IPv4 carries
// at most 65,507 bytes, so nothing larger can arrive as a datagram either.
constexpr std::size_t kOSCMaxPacketSize = 65536;
// Bundles nested deeper than this are refused (the outermost bundle is depth 1).
constexpr int kOSCMaxBundleDepth = 8;

// Null when the packet is whole; otherwise what is wrong with it, in words (static text).
char const* CheckOSCPacket(char const* data, std::size_t size);
