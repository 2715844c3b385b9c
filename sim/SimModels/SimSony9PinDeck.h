// A video deck on the far side of an RS-422 cable, answering the 9-pin protocol: a command is a
// first byte (high nibble the group, low nibble the count of data bytes), a second byte, the data
// and a checksum (the 8-bit sum of the bytes before it). The deck answers:
//   61 0C xx  current time sense     -> 74 04 frames seconds minutes hours cs (LTC time data)
//   61 20 09  status sense, 9 bytes  -> 79 20 00 st 00 00 00 00 00 00 00 cs (st 0x01 play, 0x20 stop)
//   61 20 yy  other status sense     -> 75 20 00 00 00 00 00 cs
//   61 other                         -> 11 12 23 (not understood)
//   20 00 stop / 20 01 play          -> 10 01 11 (acknowledged)
//   any other whole command          -> 10 01 11
//   a command with a wrong checksum  -> 11 12 23, and the bytes so far are dropped
// Time code bytes are binary-coded decimal. While the deck plays its time code runs at 30 frames a
// second (non-drop) on the machine clock. No bus in it: the card or interface carries the bytes.
//
// Threads: any; one lock inside.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class SimSony9PinDeck
{
public:
    static constexpr uint32_t kFramesPerSecond = 30;

    struct Command
    {
        std::vector<uint8_t> bytes; // with its checksum
        uint64_t timeNs;            // machine clock when its last byte arrived
    };

    // Bytes from the controller; answers the bytes the deck sends back (empty while none is due).
    std::vector<uint8_t> Receive(const uint8_t* bytes, size_t n);

    // The time code (decimal values) at this moment; it runs from here while playing.
    void SetTimecode(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames);
    void SetPlaying(bool playing);
    bool Playing();
    // The time code now as the 9-pin word: hours << 24 | minutes << 16 | seconds << 8 | frames (BCD).
    uint32_t TimecodeWord();
    // While silent the deck takes commands but answers nothing (a cable pulled at its end).
    void SetSilent(bool silent);

    std::vector<Command> Commands(bool clear = false);
    // The 8-bit sum of bytes (the protocol's checksum).
    static uint8_t Checksum(const uint8_t* bytes, size_t n);
    static uint8_t ToBCD(uint32_t value) { return uint8_t((value / 10) << 4 | (value % 10)); }

private:
    uint64_t FramesNowLocked() const;
    std::vector<uint8_t> AnswerLocked(const std::vector<uint8_t>& command);

    std::mutex fLock;
    std::vector<uint8_t> fPending;
    std::vector<Command> fCommands;
    uint64_t fBaseFrames = 0;
    uint64_t fBaseNs = 0;
    bool fPlaying = false;
    bool fSilent = false;
};
