// What the video configuration service asks of the interface's RS-422 port driver, which sets
// and clears its link on the service: the port's 9-pin slave switch (mirrored by bit 0 of
// register 0x304) and the timecode-query timing word (the pseudo-register 0xF0000C9E).
#pragma once

#include <cstdint>

class Orvo422SerialLink
{
public:
    virtual ~Orvo422SerialLink() = default;
    virtual void SetSlaveEnabled(bool enabled) = 0;
    virtual void SetTimeCodeQueryTiming(uint32_t word) = 0;
};
