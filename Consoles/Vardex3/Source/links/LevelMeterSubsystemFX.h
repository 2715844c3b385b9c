#pragma once
// The meters of an effects-generation interface arrive as a byte stream, one meter byte per audio
// sample frame: frames start with eight bytes 0xFF and carry little-endian floats (peaks, mean
// squares, compressor and leveler gains, clips) laid out per model, rate and optical setting.
// The decoder fetches the stream from the driver in packets of at most 256 bytes, reassembles the
// frames, derives the shown meter values (peak hold with decay, RMS, mix contributions) and stores
// them in the model's meter values; after 2 seconds without data it sets every meter to 0.
// Nothing on the fetch and decode path allocates.
#include "links/FXDriver.h"
#include "model/FXLayout.h"

#include <cstdint>

class ChannelEnabledMap;
class Device;

class LevelMeterSubsystemFX
{
public:
    // The effects link, which answers for the interface.
    class CoreDeviceClient
    {
    public:
        virtual ~CoreDeviceClient() = default;
        virtual unsigned long GetInputCount() = 0;
        virtual bool IsInputInStereoPair(unsigned long input) = 0;
        // One fetch from the driver: nothing (count 0) while fewer bytes than requested wait, else
        // exactly the requested bytes, after which the requested number of bytes is discarded.
        virtual void GetNextLevelMeterPacket(LevelMeterPacketRequest const* request,
                                             LevelMeterPacketResults* results) = 0;
    };

    static constexpr int kFrameBufferBytes = 6144;
    static constexpr int kMaxWords = 384;
    static constexpr int kMixBuses = 8;
    static constexpr int kMaxChannels = 32;
    static constexpr double kClearAfterSeconds = 2.0;
    static constexpr float kAnalogNoiseFloor = 0.0001f;

    // None is owned; the channel map holds the meter layout.
    LevelMeterSubsystemFX(CoreDeviceClient* client, Device* device, ChannelEnabledMap* map);
    virtual ~LevelMeterSubsystemFX() = default;
    LevelMeterSubsystemFX(LevelMeterSubsystemFX const&) = delete;
    LevelMeterSubsystemFX& operator=(LevelMeterSubsystemFX const&) = delete;

    // 1, 2 or 4 stream bytes per meter byte (any other value counts as 1). A frame being
    // collected is given up and the search starts again.
    void SetSampleRateMultiplier(VardexFX::SampleRateMult mult);
    void ClearBuffers();
    // Fetches and decodes everything waiting; once per tick.
    void UpdateLevelMeters();
    void BroadcastLevelMeters();
    void BroadcastAllClear();

    // Each stores and shows the number in the model's value when there is one.
    bool SetInputLevelMeterValue(unsigned long input, unsigned long page, unsigned long param, float value);
    bool SetBusInputLevelMeterValue(unsigned long bus, unsigned long input, unsigned long param, float value);
    bool SetMixBusLevelMeterValue(unsigned long bus, unsigned long page, unsigned long param, float value);
    bool SetOutputLevelMeterValue(unsigned long output, unsigned long page, unsigned long param, float value);

    // The clock of the 2-second silence rule: the framework's absolute time unless a test sets
    // its own.
    void SetClock(double (*clock)()) { fClock = clock; }

    // State, for the tests and the link.
    int GetSyncState() const { return fSyncState; }
    int GetWritePosition() const { return fWritePosition; }
    int GetBytesStillNeeded() const { return fBytesStillNeeded; }
    int GetMultiplier() const { return fMultiplier; }
    LevelMeterPacketRequest const& GetLastRequest() const { return fRequest; }
    float GetMeterWord(int offset) const
    {
        return offset >= 0 && offset < kMaxWords ? fMeterWords[offset] : 0;
    }

private:
    void MakeRequest();
    // Takes the collected frame apart into words and shows them; the search for the next
    // synchronisation run starts.
    void CompleteFrame();
    int FrameStreamBytes() const { return fFrameLength * fMultiplier; }
    float Word(int offset) const;
    float PeakWithHold(float& hold, float v) const;
    static float Rms(float meanSquare);

    LevelMeterPacketRequest fRequest{};
    LevelMeterPacketResults fResults{};
    uint8_t fFrameBuffer[kFrameBufferBytes];
    float fMeterWords[kMaxWords];
    float fPeakHold[kMaxWords];
    float fMixInputPeakHold[kMixBuses * kMaxChannels];
    CoreDeviceClient* fClient;
    Device* fDevice;
    ChannelEnabledMap* fMap;
    int fSyncState = 0;
    int fFFCount = 0;
    int fBytesStillNeeded = 0;
    int fWritePosition = 0;
    int fFrameLength = 0;
    int fMultiplier = 1;
    int fPhase = 0;
    double fLastDataTime = 0;
    double (*fClock)();
};

// Writes byte into byte position (0 the least significant) of one program-wide scratch word and
// copies the whole word, as float bits, into out; callers set all four bytes in turn.
void SetOneFloat(float& out, int position, unsigned char byte);
