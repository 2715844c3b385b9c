// A simulated card with its driver started and published, for tests that reach it through the
// user-side calls (whose headers do not mix with the kernel's): plain C++ only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "SimPCIVideo/SimPCIVideoFlash.h"

namespace pcivideotest
{
// A quadlet command as the card carried it out.
struct CardCommand
{
    uint32_t address;
    uint32_t data[4];
    bool read;
};

class PluggedCard
{
public:
    // On the real clock, as the driver host runs it; model 1 the Lumac, 2 the OQL-SDI; 0x101 a card
    // in its firmware-update personality, 0x141 one over Thunderbolt.
    explicit PluggedCard(uint32_t modelId = 1);
    // With the flash and the bootloader version (0: the simulated card's own) of a card in its
    // firmware-update personality.
    PluggedCard(uint32_t modelId, const SimPCIVideoFlash::Options& flash, uint32_t bootloaderVersion);
    ~PluggedCard();
    PluggedCard(const PluggedCard&) = delete;
    PluggedCard& operator=(const PluggedCard&) = delete;

    bool Started() const;
    void SetGenlocked(bool on);
    // The card reports its audio on (its audio engine runs) or off.
    void SetAudioEnabled(bool on);
    void RaiseEvent(uint32_t flags);
    // The driver hands a timecode word read at a host time (ns) to its clients.
    void SendTimeCode(uint32_t word, uint64_t hostTime);
    bool VideoDMARunning();
    // Moves every video frame already due (the simulation's timer can lag on a busy machine).
    void CatchUpVideo();
    size_t DMAViolationCount();
    // The frames the card read in playback, in order: bytes read and the hash of them (Hash).
    std::vector<std::pair<uint64_t, uint64_t>> PlayedFrames();
    // The card's hash of bytes read.
    static uint64_t Hash(const uint8_t* bytes, size_t length);
    // The card's flash; null outside update mode.
    SimPCIVideoFlash* Flash();
    std::vector<CardCommand> Commands(bool clear = false);

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
} // namespace pcivideotest
