// One group of an interface's channels (analog, optical, digital, ...) in one direction: where
// its channels sit in the device packet, the formats it offers per rate, whether it is available
// now, its optional per-channel volume controls and its own mix buffer.
#pragma once

#include "audio/IOAudioControl.h"
#include "audio/IOAudioStream.h"

class AVSyncDelayLine;
class IOBufferMemoryDescriptor;
class com_orvo_driver_FWA_Engine;
class com_orvo_driver_FWA_IOAudioLevelControl;
class com_orvo_driver_FWA_IOAudioToggleControl;

// 2^31 - 2^15: the scale of a channel without a volume control.
constexpr float kUnityChannelScale = 2147450880.0f;

// Output scale for a volume index: 2^31 above 95 (and for negative indexes), else 2^31 times
// the table's gain (1 dB per step below 96, 0 at index 0).
float CalcVolumeScaleFactor(int index);

class com_orvo_driver_FWA_Stream : public IOAudioStream
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_Stream)

public:
    // Why a stream is unavailable (bits of the disable reasons).
    enum DisableReason : UInt32
    {
        kDisableForSampleRate = 1,
    };
    static constexpr UInt32 kMaxChannels = 8;
    // The starting channel number of an unavailable stream, out of the way of the others.
    static constexpr UInt32 kUnavailableChannelNumber = 999;

    struct ChannelRecord
    {
        com_orvo_driver_FWA_IOAudioLevelControl* fVolumeControl;
        SInt32 fVolumeIndex;
        float fScaleFactor;
        com_orvo_driver_FWA_IOAudioToggleControl* fMuteControl;
        SInt32 fMuted;
    };

    virtual bool init(com_orvo_driver_FWA_Engine* engine, IOAudioStreamDirection direction,
                      UInt32 startingChannel, const char* name, UInt32 channels, bool delayLeft,
                      UInt32 channelsAt2x, SInt32 channelsAt4x, OSObject* box);
    using IOAudioStream::init;

    void SetStartingChannelIndexInPacket(SInt32 index) { fIndexInPacket = index; }
    virtual SInt32 GetStartingChannelNumber() const { return fIndexInPacket; }
    bool GetDelayLeft() const { return fDelayLeft; }

    void SetStreamEnable(bool enable, DisableReason reason);
    UInt32 GetDisableReasons() const { return fDisableReasons; }
    void setStartingChannelNumber(UInt32 channelNumber) override;

    void AddStreamControls();
    void RemoveStreamControls();
    void SendAudioControlChangedNotification();
    IOReturn GoSetFormat(const OSDictionary* format);

    static IOReturn VolumeChangeHandler(OSObject* target, IOAudioControl* control, SInt32 oldValue,
                                        SInt32 newValue);
    static IOReturn MuteChangeHandler(OSObject* target, IOAudioControl* control, SInt32 oldValue,
                                      SInt32 newValue);
    const ChannelRecord& GetChannel(UInt32 k) const { return fChannels[k < kMaxChannels ? k : 0]; }

    // The audio/video delay line of this stream (video interfaces): (re)allocated for the box's
    // converter delay and the engine's buffer size when the stream is available.
    void HandleAudioDelayBuffers();
    AVSyncDelayLine* GetAVSyncDelayLine() const { return fAVSync; }
    // The video client's paths through the delay line. The mix stores (add false) or adds the
    // delayed frames into mix (the call's first frame at mix[0]) and answers false when the client
    // falls back to normal mixing.
    bool MixOutputSamplesWithDelay(const float* source, float* mix, UInt32 firstFrame, UInt32 frameCount,
                                   const float* pairGains, bool add);
    IOReturn ReadInputSamplesWithDelay(IOAudioClientBuffer* clientBuffer, UInt32 firstSampleFrame);

    void AllocateMixBuffer();
    void FreeMixBuffer();
    bool HasOwnMixBuffer() const { return fMixBufferMemory != nullptr; }

    // Family overrides.
    void stop(IOService* provider) override;
    IOReturn setFormat(const IOAudioStreamFormat* streamFormat,
                       const IOAudioStreamFormatExtension* formatExtension, OSDictionary* formatDict,
                       bool callDriver = true) override;
    using IOAudioStream::setFormat;
    void numSampleFramesPerBufferChanged() override;
    void clearSampleBuffer() override;
    IOReturn addClient(IOAudioClientBuffer* clientBuffer) override;
    IOReturn readInputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstSampleFrame) override;
    IOReturn clipOutputSamples(UInt32 firstSampleFrame, UInt32 numSampleFrames) override;
    // The first client of a range stores its samples scaled by the box's dim levels.
    IOReturn mixOutputSamples(const void* sourceBuf, void* mixBuf, UInt32 firstSampleFrame,
                              UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                              IOAudioStream* audioStream) override;

protected:
    void free() override;

    ChannelRecord fChannels[kMaxChannels] = {};
    SInt32 fIndexInPacket = 0;
    bool fDelayLeft = false;
    OSObject* fBox = nullptr; // the engine's box, not retained
    UInt32 fDisableReasons = 0;
    IOBufferMemoryDescriptor* fMixBufferMemory = nullptr;
    float* fOwnMixBuffer = nullptr;
    UInt32 fOwnMixBufferSize = 0;
    AVSyncDelayLine* fAVSync = nullptr;            // owned
    com_orvo_driver_FWA_Engine* fEngine = nullptr; // audioEngine as the driver's engine (not retained apart)

private:
    com_orvo_driver_FWA_Engine* Engine() const;
};

// A channel's volume: knows its stream and channel.
class com_orvo_driver_FWA_IOAudioLevelControl : public IOAudioLevelControl
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_IOAudioLevelControl)

public:
    com_orvo_driver_FWA_Stream* fStream = nullptr; // not retained: the stream owns it
    UInt32 fChannel = 0;
};

// A channel's mute: knows its stream and channel.
class com_orvo_driver_FWA_IOAudioToggleControl : public IOAudioToggleControl
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_IOAudioToggleControl)

public:
    com_orvo_driver_FWA_Stream* fStream = nullptr;
    UInt32 fChannel = 0;
};
