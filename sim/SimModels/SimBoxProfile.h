// What differs between the box types of the simulated interfaces, whatever bus carries them, and
// the register addresses of the device register map (low 32 bits; the high 16 bits are 0xFFFF).
#pragma once

#include <cstdint>
#include <string_view>

struct SimBoxProfile
{
    uint32_t boxType;
    const char* name;
    uint32_t firmwareVersion; // key 0x17 of the FireWire ROM (24 bits), register 0xf0000000 on USB
    uint32_t configRegister;  // 0xf0000b00 or 0xf0000b14
    uint32_t initialConfig;   // the configuration register at power-on
    uint32_t hardwareVersion; // 0xf0000b28
    uint32_t persistentWord;  // 0xf0000c18 at first power-on
    uint32_t opticalPhones;   // 0xf0000c04
    uint8_t restartBit;       // status bit that asks for a streaming restart, 0 when none
    uint8_t frontPanelBit;    // status bit that reports a front-panel change, 0 when none
    uint8_t factoryResetBit;  // status bit that reports a factory reset, 0 when none
    bool known;               // a model the driver has a class for
};
// The profile of a box type; a plain "Unknown" profile (known false) for a type without one.
const SimBoxProfile& SimBoxProfileFor(uint32_t boxType);
// The profile of a known model by its name (case ignored), or null.
const SimBoxProfile* SimBoxProfileNamed(std::string_view name);

namespace SimReg
{
constexpr uint32_t kIsocControl = 0xf0000b00;
constexpr uint32_t kStatusAddressHi = 0xf0000b04;
constexpr uint32_t kStatusAddressLo = 0xf0000b08;
constexpr uint32_t kExtendedConfig = 0xf0000b10;
constexpr uint32_t kConfig = 0xf0000b14;
constexpr uint32_t kPLLState = 0xf0000b18;
constexpr uint32_t kTaskBits = 0xf0000b1c;
constexpr uint32_t kOptionWord1 = 0xf0000b24;
constexpr uint32_t kHardwareVersion = 0xf0000b28;
constexpr uint32_t kDSPCommand = 0xf0000b2c;
constexpr uint32_t kDataAddress = 0xf0000b38;
constexpr uint32_t kOpticalPhones = 0xf0000c04;
constexpr uint32_t kPersistent = 0xf0000c18;
constexpr uint32_t kPresetName = 0xf0000c40; // four quadlets
constexpr uint32_t kPresetCommand = 0xf0000c50;
constexpr uint32_t kPresetNames = 0xf0005000; // 16 bytes per preset
constexpr uint32_t kFirst = 0xf0000000;
constexpr uint32_t kEnd = 0xf0008000; // quadlet registers lie in [kFirst, kEnd)
// The low register window of the models that have one (SimBoxBehaviour::HasLowRegisters).
constexpr uint32_t kLowEnd = 0x100;
constexpr uint32_t kIsocStart = 0xc0c00000;
constexpr uint32_t kIsocStop = 0x80800000;
// The effects processor's packet window (models above 16): 256 bytes.
constexpr uint32_t kPacketWindow = 0x00010000;
constexpr uint32_t kPacketWindowEnd = 0x00010100;
} // namespace SimReg

// The sample rates by the rate code of the configuration word (its 0x700 field); codes above 5
// count as code 0.
constexpr uint32_t kSimRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr uint32_t SimRateCode(uint32_t config)
{
    const uint32_t code = (config >> 8) & 7;
    return code > 5 ? 0 : code;
}
constexpr uint32_t SimRateOfCode(uint32_t code)
{
    return kSimRates[code <= 5 ? code : 0];
}
// The rate multiplier of a rate code (1 single, 2 double, 4 quad rate); a stream's packets carry
// 8 frames times it.
constexpr uint32_t SimRateMultiplier(uint32_t code)
{
    return code >= 4 && code <= 5 ? 4 : code >= 2 && code <= 3 ? 2 : 1;
}
