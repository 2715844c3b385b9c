#pragma once
// Per stream type (0 video, 1 audio), whether the host registered the stream to start or to stop,
// its mode and whether it runs. No lock: used from the host's calling threads.
#include "AvidIO/ACFTypes.h"

namespace AvidPlugIn
{
class StreamConfigurations
{
public:
    enum StreamType : uint32_t
    {
        kVideo = 0,
        kAudio = 1
    };
    // Modes: 0 none, 1 single-frame playback, 2 playback, 3 and 4 capture.
    static bool IsValidStreamType(uint32_t type) { return type < 2; }
    static bool IsValidStreamMode(uint32_t mode) { return mode < 5; }

    ACFRESULT RegisterToStart(uint32_t type, uint32_t mode);
    ACFRESULT RegisterToStop(uint32_t type);
    // Not registered to start: ACF_E_UNEXPECTED.
    ACFRESULT MarkAsStarting(uint32_t type);
    ACFRESULT MarkAsStopped(uint32_t type);
    bool IsRegisteredToStart(uint32_t type) const;
    bool IsRegisteredToStop(uint32_t type) const;
    bool IsStarted(uint32_t type) const;
    bool IsStopped(uint32_t type) const;
    uint32_t GetStreamMode(uint32_t type) const;

private:
    struct Record
    {
        uint32_t state = 0; // 0 stopped, 1 started
        uint32_t mode = 0;
        bool registeredToStop = false;
        bool registeredToStart = false;
    };
    Record fRecords[4]; // room for four; two used
};
} // namespace AvidPlugIn
