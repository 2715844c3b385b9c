// The 9-pin slave of a video RS-422 port: it answers an application's sense requests itself with
// the time code the card or interface reports, so the application sees a deck playing that time
// code (play while it changes, stop once it has stood still for half a second).
//
// Threads: none of its own; the port's gate guards it.
#pragma once

#include "libkern/OSTypes.h"

class Sony9PinSlave
{
public:
    static constexpr UInt32 kMinReplyBytes = 16;
    static constexpr UInt64 kStillNs = 500000000ULL;

    Sony9PinSlave();
    virtual ~Sony9PinSlave() = default;

    void Enable(bool on) { fEnabled = on; }
    bool Enabled() const { return fEnabled; }
    // Stores the time code (each byte as the protocol codes it) and the uptime of a change.
    void SetTimecode(UInt8 hours, UInt8 minutes, UInt8 seconds, UInt8 frames);
    // The reply to a sense request (0x61 ...) with its checksum; false (nothing written) for any
    // other message or a reply buffer under 16 bytes.
    bool ParseMsg(const UInt8* msg, UInt32 length, UInt8* reply, UInt32* replyLength);

private:
    UInt64 fChangeTime = 0; // absolute time
    UInt8 fHours = 0, fMinutes = 0, fSeconds = 0, fFrames = 0;
    bool fEnabled = false;
};

// The 9-pin time-data reply parser (74 04 LTC or 74 06 VITC, four time bytes, checksum) over a
// byte stream: its state survives between calls.
class Sony9PinTimecodeParser
{
public:
    void Reset();
    // Feeds bytes; answers whether a reply was completed with a good checksum (the word holds
    // frames in bits 0-7, seconds 8-15, minutes 16-23, hours 24-31).
    bool Parse9PinForTC(const UInt8* bytes, UInt32 n);
    UInt32 Word() const { return fWord; }
    void ClearWord() { fWord = 0; }

private:
    UInt32 fWord = 0;
    UInt8 fState = 0;
    UInt8 fChecksum = 0;
    bool fCompleted = false;
};
