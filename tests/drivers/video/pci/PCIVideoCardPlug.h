// A simulated card with its driver started and published, for tests that reach it through the
// user-side calls (whose headers do not mix with the kernel's): plain C++ only.
#pragma once

#include <cstdint>
#include <memory>

namespace pcivideotest
{
class PluggedCard
{
public:
    // On the real clock, as the driver host runs it.
    PluggedCard();
    ~PluggedCard();
    PluggedCard(const PluggedCard&) = delete;
    PluggedCard& operator=(const PluggedCard&) = delete;

    bool Started() const;
    void SetGenlocked(bool on);
    void RaiseEvent(uint32_t flags);
    bool VideoDMARunning();
    size_t DMAViolationCount();

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
} // namespace pcivideotest
