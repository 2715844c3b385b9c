#pragma once
// How the models type their address tables: register numbers as the hardware documents them,
// turned into the console's addresses (DSP register n at 0xF0000000 + n; the control registers
// of these tables, 0xB00 and above, as they are).
#include <array>
#include <cstdint>
#include <cstddef>

#include "usb/NaprilRegisterIO.h"

namespace Napril::details
{
constexpr uint32_t kFirstControlRegister = 0xB00;

constexpr uint32_t RegisterAddress(uint32_t number)
{
    return number >= kFirstControlRegister ? number : NaprilAddress::kDSPBase + number;
}

template <size_t N>
constexpr std::array<uint32_t, N> RegisterAddresses(const std::array<uint32_t, N>& numbers)
{
    std::array<uint32_t, N> a{};
    for (size_t i = 0; i < N; ++i)
        a[i] = RegisterAddress(numbers[i]);
    return a;
}
} // namespace Napril::details
