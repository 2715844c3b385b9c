// The plug-in's side of one 'PIUC' connection for the effects tests, through the user-side IOKit
// calls only (no kernel header may meet the user-side ones in a file): the engine's connection as
// its mixer client, and methods 13, 14, 15 and 17 with the records as plain bytes.
#pragma once

#include <cstdint>
#include <vector>

class FxPiucClient
{
public:
    FxPiucClient() = default;
    ~FxPiucClient(); // closes
    FxPiucClient(const FxPiucClient&) = delete;
    FxPiucClient& operator=(const FxPiucClient&) = delete;

    // Opens the first engine's 'PIUC' connection and sets "EnableVardex" (which makes it the
    // mixer client and starts streaming); false when any step fails.
    bool OpenAsMixerClient();
    void Close();
    // Method 13 with a 260-byte packet of count and data (data padded with zeros); the result.
    int SendPacket(uint32_t count, const std::vector<uint8_t>& data);
    // Method 14: the next packet's bytes (empty when none waits); false when the call fails.
    bool ReceivePacket(std::vector<uint8_t>& out);
    // Method 15 with (wanted, skip 0): the meter bytes; false when the call fails.
    bool Meters(uint32_t wanted, std::vector<uint8_t>& out);
    // Method 17: count (0 or 192) and the left and right bytes; false when the call fails.
    bool Scope(uint32_t& count, std::vector<uint8_t>& left, std::vector<uint8_t>& right);

private:
    unsigned fEngine = 0;
    unsigned fConnection = 0;
};
