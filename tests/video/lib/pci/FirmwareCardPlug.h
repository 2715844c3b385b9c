// A simulated card that started in its firmware-update personality, with its driver started and
// published in this process, for tests that reach it through the user-side calls (whose headers do
// not mix with the kernel's): plain C++ only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "SimPCIVideo/SimPCIVideoFlash.h"

namespace fwtest
{
// A quadlet command as the card carried it out.
struct CardCommand
{
    uint32_t address;
    uint32_t data[4];
    bool read;
};

class FirmwareCard
{
public:
    // On the real clock, as the driver host runs it. Model ids: 0x101 a card, 0x141 one over
    // Thunderbolt, 1 a card in its ordinary personality.
    FirmwareCard(uint32_t modelId, const SimPCIVideoFlash::Options& flash, uint32_t bootloaderVersion);
    ~FirmwareCard();
    FirmwareCard(const FirmwareCard&) = delete;
    FirmwareCard& operator=(const FirmwareCard&) = delete;

    bool Started() const;
    // Null outside update mode.
    SimPCIVideoFlash* Flash();
    std::vector<CardCommand> Commands(bool clear = false);

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
} // namespace fwtest
