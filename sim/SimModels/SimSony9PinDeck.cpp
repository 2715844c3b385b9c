/*
 * Assembles controller bytes into whole commands, records them with their arrival time and builds
 * the deck's replies. The time code is not ticked: it is a base frame count plus the machine
 * clock's time since that base was set, counted only while playing. Whatever starts or stops the
 * deck must therefore set a new base first. The public methods that touch the deck's state take
 * the lock, and those ending in Locked expect it to be held.
 */
#include "SimSony9PinDeck.h"

#include "clock/MachineClock.h"

namespace
{
// 2,592,000 frames, after which the time code wraps to zero.
constexpr uint64_t kFramesPerDay = 24ULL * 3600 * SimSony9PinDeck::kFramesPerSecond;
constexpr uint8_t kAck[] = {0x10, 0x01};
constexpr uint8_t kNak[] = {0x11, 0x12};

std::vector<uint8_t> WithChecksum(std::vector<uint8_t> bytes)
{
    bytes.push_back(SimSony9PinDeck::Checksum(bytes.data(), bytes.size()));
    return bytes;
}
} // namespace

uint8_t SimSony9PinDeck::Checksum(const uint8_t* bytes, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = uint8_t(sum + bytes[i]);
    return sum;
}

uint64_t SimSony9PinDeck::FramesNowLocked() const
{
    uint64_t frames = fBaseFrames;
    // Multiplying before dividing keeps part seconds: 1.5 s adds 45 frames.
    if (fPlaying)
        frames += (MachineClock::NowNs() - fBaseNs) * kFramesPerSecond / 1000000000ULL;
    return frames % kFramesPerDay;
}

void SimSony9PinDeck::SetTimecode(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames)
{
    std::lock_guard<std::mutex> lk(fLock);
    fBaseFrames = ((uint64_t(hours) * 60 + minutes) * 60 + seconds) * kFramesPerSecond + frames;
    fBaseNs = MachineClock::NowNs();
}

void SimSony9PinDeck::SetPlaying(bool playing)
{
    std::lock_guard<std::mutex> lk(fLock);
    // The position must be read while fPlaying and fBaseNs still hold their old values; otherwise
    // time spent stopped would count as played, or time just played would be lost.
    fBaseFrames = FramesNowLocked();
    fBaseNs = MachineClock::NowNs();
    fPlaying = playing;
}

bool SimSony9PinDeck::Playing()
{
    std::lock_guard<std::mutex> lk(fLock);
    return fPlaying;
}

void SimSony9PinDeck::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lk(fLock);
    fSilent = silent;
}

uint32_t SimSony9PinDeck::TimecodeWord()
{
    std::lock_guard<std::mutex> lk(fLock);
    const uint64_t f = FramesNowLocked();
    const uint32_t frames = uint32_t(f % kFramesPerSecond);
    const uint32_t seconds = uint32_t(f / kFramesPerSecond % 60);
    const uint32_t minutes = uint32_t(f / kFramesPerSecond / 60 % 60);
    // Needs no modulo, since the frame count is already below one day.
    const uint32_t hours = uint32_t(f / kFramesPerSecond / 3600);
    return uint32_t(ToBCD(hours)) << 24 | uint32_t(ToBCD(minutes)) << 16 | uint32_t(ToBCD(seconds)) << 8 |
           ToBCD(frames);
}

std::vector<SimSony9PinDeck::Command> SimSony9PinDeck::Commands(bool clear)
{
    std::lock_guard<std::mutex> lk(fLock);
    // Copying and clearing under one lock means no command arriving in between is lost.
    std::vector<Command> out = fCommands;
    if (clear)
        fCommands.clear();
    return out;
}

// An unfinished command stays in fPending between calls, so the bytes may come in pieces of any
// size.
std::vector<uint8_t> SimSony9PinDeck::Receive(const uint8_t* bytes, size_t n)
{
    std::vector<uint8_t> out;
    std::lock_guard<std::mutex> lk(fLock);
    for (size_t i = 0; bytes && i < n; ++i)
    {
        fPending.push_back(bytes[i]);
        // A first byte of 0x61 announces one data byte, so the command is whole at 4 bytes.
        const size_t whole = 3 + (fPending[0] & 0x0F); // two command bytes, data, checksum
        if (fPending.size() < whole)
            continue;
        std::vector<uint8_t> command;
        // The swap empties fPending, so the next byte starts a new command whatever becomes of
        // this one.
        command.swap(fPending);
        fCommands.push_back({command, MachineClock::NowNs()});
        // The command is already recorded, but a play or stop received while silent does not move
        // the deck.
        if (fSilent)
            continue;
        std::vector<uint8_t> answer;
        // The last byte is left out of the sum: 61 0C 01 needs 6E. A mismatch never reaches
        // AnswerLocked, so it cannot start or stop the deck.
        if (Checksum(command.data(), command.size() - 1) != command.back())
            answer = WithChecksum({kNak[0], kNak[1]});
        else
            answer = AnswerLocked(command);
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

std::vector<uint8_t> SimSony9PinDeck::AnswerLocked(const std::vector<uint8_t>& c)
{
    const uint8_t group = c[0], code = c[1];
    if (group == 0x20 && (code == 0x00 || code == 0x01))
    {
        // Sets the base as SetPlaying does; calling that here would lock the mutex a second time
        // on the same thread.
        fBaseFrames = FramesNowLocked();
        fBaseNs = MachineClock::NowNs();
        fPlaying = code == 0x01;
    }
    if ((group & 0xF0) != 0x60)
        return WithChecksum({kAck[0], kAck[1]});
    if (code == 0x0C)
    {
        // Read once, so the four fields describe the same frame.
        const uint64_t f = FramesNowLocked();
        return WithChecksum(
            {0x74, 0x04, ToBCD(uint32_t(f % kFramesPerSecond)), ToBCD(uint32_t(f / kFramesPerSecond % 60)),
             ToBCD(uint32_t(f / kFramesPerSecond / 60 % 60)), ToBCD(uint32_t(f / kFramesPerSecond / 3600))});
    }
    // The size test ensures c[2] is a data byte; in a three-byte command it would be the checksum.
    if (code == 0x20 && c.size() > 3 && c[2] == 0x09)
        return WithChecksum({0x79, 0x20, 0x00, uint8_t(fPlaying ? 0x01 : 0x20), 0, 0, 0, 0, 0, 0, 0});
    if (code == 0x20)
        return WithChecksum({0x75, 0x20, 0, 0, 0, 0, 0});
    return WithChecksum({kNak[0], kNak[1]});
}
