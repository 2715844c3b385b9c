// The PCI video card's flash as its firmware-update personality serves it through the quadlet file:
// two flash memories (one addressed in bytes, one in 528-byte pages, both erased to 0xFF at the
// start), an 8192-byte staging buffer and the front-panel LEDs. No bus here: the card hands it the
// quadlets of its commands (SimPCIVideoCard, model ids with 0x100).
//
// Quadlets (four data quadlets each):
//   0x4000000        guard: q0 is the guard word; flash commands are refused until the right word
//                    was written, and a wrong word locks the flash again
//   0x4000010        command (command, flash address, unit count, 0): 8 writes count bytes and 6
//                    writes count pages from the start of the staging buffer to the address (in
//                    units); 11 and 12 compute the CRC of count bytes or pages from the address
//   0x4000020        result of the last command: q0 the status (bits 16-23 set: refused), q1 the CRC
//   0x4000030        LED pattern in q0
//   0x5000000 + n    the staging buffer's 16 bytes at offset n, the four quadlets little-endian
//
// The CRC is CRC-16 with polynomial 0x1021 and initial value 0, fed the counted bytes as
// little-endian 32-bit words, each word from its most significant nibble down; a byte count that is
// not a multiple of 4 is refused.
//
// Standard types only: user-side tests include this beside the kernel's headers' users.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class SimPCIVideoFlash
{
public:
    static constexpr uint32_t kGuardAddress = 0x4000000;
    static constexpr uint32_t kCommandAddress = 0x4000010;
    static constexpr uint32_t kResultAddress = 0x4000020;
    static constexpr uint32_t kLEDAddress = 0x4000030;
    static constexpr uint32_t kStagingAddress = 0x5000000;
    static constexpr uint32_t kStagingWindow = 0x1000000; // quadlets 0x5000000 to 0x5FFFFFF
    static constexpr uint32_t kStagingBytes = 8192;
    static constexpr uint32_t kPageBytes = 528;
    static constexpr uint8_t kErased = 0xFF;
    static constexpr uint32_t kDefaultGuardWord = 0x666C7368;

    enum Command : uint32_t
    {
        kWritePages = 6,
        kWriteBytes = 8,
        kCRCBytes = 11,
        kCRCPages = 12,
    };
    // Result statuses; every refusal has bits 16-23 set.
    enum Status : uint32_t
    {
        kStatusDone = 0,
        kStatusLocked = 0x010000,
        kStatusUnknownCommand = 0x020000,
        kStatusOutOfRange = 0x030000,
        kStatusNotWholeWords = 0x040000,
        kStatusFailed = 0x7F0000, // made to fail (FailCommand)
    };

    struct Options
    {
        uint32_t guardWord = kDefaultGuardWord;
        uint32_t byteFlashBytes = 1u << 20;
        uint32_t pages = 2048;
    };
    struct FlashCommand
    {
        uint32_t command, address, count, status;
    };

    explicit SimPCIVideoFlash(const Options& options);

    // The quadlet belongs to the flash (the guard, command, result, LED and staging quadlets).
    static bool Serves(uint32_t address);
    void Write(uint32_t address, const uint32_t data[4]);
    std::array<uint32_t, 4> Read(uint32_t address);

    // The card's CRC of a whole number of words.
    static uint16_t CRC(const uint8_t* bytes, size_t length);

    // ---- for tests: contents, what happened, misbehaviour
    // Puts bytes into a flash at a byte offset (no command; what the card already holds).
    void Load(bool paged, uint64_t byteOffset, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Contents(bool paged, uint64_t byteOffset, size_t length);
    // Flash commands carried out or refused, in order; cleared by the call when clear is set.
    std::vector<FlashCommand> Commands(bool clear = false);
    // LED patterns written, in order.
    std::vector<uint32_t> LEDPatterns(bool clear = false);
    // Staging writes that fell outside the buffer, in words.
    std::vector<std::string> Violations(bool clear = false);
    std::array<uint8_t, 16> StagingGroup(uint32_t offset);
    bool Unlocked();
    // A worn cell: every write of this byte of the flash stores it with bit 0 inverted.
    void SetStuckByte(bool paged, uint64_t byteOffset);
    // Every later command of this number answers kStatusFailed (and does nothing) while set.
    void FailCommand(uint32_t command, bool fail);

private:
    void CarryOut(uint32_t command, uint32_t address, uint32_t count);

    std::mutex fMutex;
    Options fOptions;
    bool fUnlocked = false;
    std::vector<uint8_t> fBytes;
    std::vector<uint8_t> fPages;
    std::vector<uint8_t> fStaging;
    std::array<uint32_t, 4> fResult{};
    std::vector<FlashCommand> fCommands;
    std::vector<uint32_t> fLEDs;
    std::vector<std::string> fViolations;
    std::vector<uint32_t> fFailing;
    bool fHasStuck = false;
    bool fStuckPaged = false;
    uint64_t fStuckOffset = 0;
};
