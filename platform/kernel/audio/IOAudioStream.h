// The audio family's stream: a group of channels of one direction in the engine's buffer, with
// the formats it offers per sample rate, its current format, whether it is available, its
// starting channel, its mix buffer and the client buffers that read or write it.
//
// Output path, per client buffer (processOutputSamples): the first client to reach a range of
// frames stores its samples into the mix buffer through the stream's mixOutputSamples; later
// clients add theirs through the engine's mixOutputSamples; every range is clipped through
// clipOutputSamples as soon as it is mixed, so that no client waits for another: a client that
// adds to a range clipped already has the range clipped again while the engine has not taken it
// (frames it writes after that are lost for it alone). Input: readInputSamples per client
// buffer. All of it runs with the stream's I/O lock held.
#pragma once

#include "audio/IOAudioTypes.h"
#include "iocore/IOService.h"

class IOAudioEngine;
class IOAudioEngineUserClient;
class IOAudioStream;
class KernMutex;
class OSArray;

// A client's buffer for one stream: 32-bit float frames, numChannels per frame.
struct IOAudioClientBuffer
{
    IOAudioEngineUserClient* userClient;
    IOAudioStream* audioStream;
    void* sourceBuffer;
    UInt32 numSampleFrames;
    UInt32 numChannels;
    // Where this client's output has been mixed up to (output buffers only).
    IOAudioEnginePosition mixedPosition;
    IOAudioClientBuffer* nextClient; // next buffer of the same buffer set and direction
    // Frames of the last output call that came too late to be mixed (the engine had taken them).
    UInt32 lateFrames = 0;
};

class IOAudioStream : public IOService
{
    OSDeclareDefaultStructors(IOAudioStream)

public:
    virtual bool initWithAudioEngine(IOAudioEngine* engine, IOAudioStreamDirection direction,
                                     UInt32 startChannelID, const char* streamDescription = nullptr,
                                     OSDictionary* properties = nullptr);
    void stop(IOService* provider) override;

    IOAudioEngine* getAudioEngine() const { return audioEngine; }
    IOAudioStreamDirection getDirection() const { return direction; }
    UInt32 getStartingChannelID() const { return startingChannelID; }
    UInt32 getStartingChannelNumber() const { return startingChannelNumber; }
    virtual void setStartingChannelNumber(UInt32 channelNumber);
    virtual void setName(const char* streamName);

    // Formats offered: one entry per format and rate range, published as an array of format
    // dictionaries carrying their minimum and maximum rates.
    virtual void addAvailableFormat(const IOAudioStreamFormat* format, const IOAudioSampleRate* minRate,
                                    const IOAudioSampleRate* maxRate);
    virtual void addAvailableFormat(const IOAudioStreamFormat* format,
                                    const IOAudioStreamFormatExtension* formatExtension,
                                    const IOAudioSampleRate* minRate, const IOAudioSampleRate* maxRate);
    virtual void clearAvailableFormats();
    // The published array (not retained).
    OSArray* getAvailableFormats() const;
    const IOAudioStreamFormat* getFormat() const { return &format; }

    // Format changes. With callDriver the engine is paused when running and a configuration
    // change is begun when none is in progress; the driver gets performFormatChange; when the
    // format dictionary names a rate ("IOAudioSampleRate") the engine's setSampleRate follows.
    // A format (and rate) that no available entry offers is refused with kIOReturnBadArgument.
    virtual IOReturn setFormat(const IOAudioStreamFormat* streamFormat, bool callDriver = true);
    virtual IOReturn setFormat(const IOAudioStreamFormat* streamFormat,
                               const IOAudioStreamFormatExtension* formatExtension, OSDictionary* formatDict,
                               bool callDriver = true);
    virtual IOReturn setFormat(const OSDictionary* formatDict);
    // User space sets "IOAudioStreamFormat" (a format dictionary, optionally with the rate).
    IOReturn setProperties(OSObject* properties) override;
    static OSDictionary* createDictionaryFromFormat(const IOAudioStreamFormat* streamFormat,
                                                    const IOAudioStreamFormatExtension* formatExtension,
                                                    OSDictionary* formatDict = nullptr);
    // Null when a key is missing or streamFormat is null.
    static IOAudioStreamFormat*
    createFormatFromDictionary(const OSDictionary* formatDict, IOAudioStreamFormat* streamFormat,
                               IOAudioStreamFormatExtension* formatExtension = nullptr);

    // Availability: an unavailable stream takes no part in client I/O.
    virtual void setStreamAvailable(bool available);
    bool getStreamAvailable() const { return streamAvailable; }

    // Buffers.
    virtual void setSampleBuffer(void* buffer, UInt32 size);
    void* getSampleBuffer() const { return sampleBuffer; }
    UInt32 getSampleBufferSize() const { return sampleBufferSize; }
    virtual void setMixBuffer(void* buffer, UInt32 size);
    void* getMixBuffer() const { return mixBuffer; }
    UInt32 getMixBufferSize() const { return mixBufferSize; }
    virtual void numSampleFramesPerBufferChanged();
    virtual void clearSampleBuffer();

    // Clients. The family takes the I/O lock around addClient and removeClient. The base
    // addClient gives an output stream a family-owned mix buffer when it has none.
    virtual IOReturn addClient(IOAudioClientBuffer* clientBuffer);
    virtual void removeClient(IOAudioClientBuffer* clientBuffer);
    UInt32 getNumClients() const;

    // I/O path (see the top of this file).
    virtual IOReturn processOutputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstSampleFrame,
                                          UInt32 loopCount);
    virtual IOReturn mixOutputSamples(const void* sourceBuf, void* mixBuf, UInt32 firstSampleFrame,
                                      UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                      IOAudioStream* audioStream);
    virtual IOReturn clipOutputSamples(UInt32 firstSampleFrame, UInt32 numSampleFrames);
    virtual IOReturn readInputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstSampleFrame);
    // Clips what is mixed and not clipped yet.
    virtual void clipIfNecessary();
    // Forgets the mix and clip positions (the engine starts again from loop 0).
    virtual void resetClipInfo();

    // The I/O lock (recursive) guards the buffers, format and clients against the I/O path.
    void lockStreamForIO();
    void unlockStreamForIO();

    // True once since the last call when the format changed (for the engine's notifications).
    bool takeFormatChanged();

protected:
    void free() override;

    IOAudioEngine* audioEngine; // not retained: the engine owns the stream
    IOAudioStreamDirection direction;
    UInt32 startingChannelID;
    UInt32 startingChannelNumber;
    IOAudioStreamFormat format;
    IOAudioStreamFormatExtension formatExtension;
    bool streamAvailable;
    void* sampleBuffer;
    UInt32 sampleBufferSize;
    void* mixBuffer;
    UInt32 mixBufferSize;
    KernMutex* streamIOLock;

private:
    struct StreamData;
    StreamData* fStreamData;
    bool FindAvailableFormat(const IOAudioStreamFormat* wanted, const IOAudioSampleRate* rate) const;
    void PublishFormat();
    void FreeFamilyMixBuffer();
    void MakeFamilyMixBuffer();
    UInt32 FramesPerBuffer() const;
    void ZeroMixRange(UInt64 start, UInt64 end);
    void ClipRange(UInt64 start, UInt64 end); // absolute frames, at most the last buffer of them
    bool EnginePosition(UInt64& position) const;
    void MixRange(IOAudioClientBuffer* clientBuffer, UInt64 start, UInt64 end, UInt64 clientStart,
                  bool store);
};
