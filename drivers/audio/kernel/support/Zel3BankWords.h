// The bank words of the Zel3 and Zel4 video interfaces at quad rate. A bank word has one bit per
// bank and direction (bit b input, bit 8 + b output; banks 0 analog, 1 AES/EBU, 2 ADAT, 3 SDI/HDMI).
// At quad rate analog is always on, with at most the one digital bank that the sample-rate
// converter setting puts behind the converter. Plain data, so that the sound-system plug-in and the
// kernel driver read the same table.
#pragma once

#include <cstdint>

namespace Zel3Banks
{
// By converter setting; a setting past the end (or 0, none) keeps analog only.
inline constexpr uint32_t kQuadRateBankWords[] = {0x101,                // 0: no converter
                                                  0x109, 0x109,         // 1-2: SDI/HDMI input
                                                  0x103,                // 3: AES/EBU input
                                                  0x105, 0x105,         // 4-5: ADAT input
                                                  0x901, 0x901,         // 6-7: SDI/HDMI output
                                                  0x301, 0x301, 0x301,  // 8-10: AES/EBU output
                                                  0x501, 0x501, 0x501}; // 11-13: ADAT output
inline constexpr uint32_t kAnalogOnly = 0x101;

constexpr uint32_t QuadRateBankWord(uint32_t converter)
{
    return converter < sizeof(kQuadRateBankWords) / sizeof(kQuadRateBankWords[0])
               ? kQuadRateBankWords[converter]
               : kAnalogOnly;
}
} // namespace Zel3Banks
