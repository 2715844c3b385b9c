// The sequencer video plug-in's objects: the plug-in, the device list, the devices and their
// formats, each counted (plain 32-bit counts; the sequencer calls an object from one thread at a
// time) and each holding one instance of the factory so the bundle stays loaded while it lives.
#pragma once

#include <memory>
#include <vector>

#include "SequencerVideo/QNVideoInterfaces.h"
#include "UI/AutoVMBuffer.h"
#include "UString/UString.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoService.h"

namespace Zorbine
{
class Compressor;
}

namespace QNVideoPlugIn
{
// The factory's identifier, made once when the code is loaded.
CFUUIDRef FactoryUUID();

class FactoryRegistration
{
public:
    FactoryRegistration();
    ~FactoryRegistration();
    FactoryRegistration(const FactoryRegistration&) = delete;
    FactoryRegistration& operator=(const FactoryRegistration&) = delete;
};

// Answers the object for its own interface and IUnknown's (one reference added).
HRESULT SimpleQueryInterface(IUnknown* object, const CFUUIDBytes& own, REFIID iid, LPVOID* out);
// Copies text with its terminating zero as UTF-16 when `bufferBytes` holds it.
HRESULT ReturnString(const UString& text, UniChar* buffer, int bufferBytes);
// The byte pair 0x80, 0x10 across the first row, then that row into every other line.
void Clear2vuyFrameToBlack(void* buffer, unsigned long width, unsigned long lines);
// The timecode step code of a submitted frame after the last one (-1: none since the start).
int TimecodeStepCode(SInt32 lastFrame, UInt32 frameNumber);

class PlugIn : public IPlugIn
{
public:
    PlugIn() = default;
    HRESULT QueryInterface(REFIID iid, LPVOID* out) override;
    ULONG AddRef() override { return ++fRefCount; }
    ULONG Release() override;
    HRESULT ScanForDevices(IUnknown*& deviceList) override;

private:
    virtual ~PlugIn() = default;
    UInt32 fRefCount = 1;
    FactoryRegistration fRegistration;
};

class DeviceList : public IDeviceList
{
public:
    DeviceList();
    HRESULT QueryInterface(REFIID iid, LPVOID* out) override;
    ULONG AddRef() override { return ++fRefCount; }
    ULONG Release() override;
    HRESULT GetNthDevice(int index, IUnknown*& device) override;

private:
    virtual ~DeviceList();
    UInt32 fRefCount = 1;
    FactoryRegistration fRegistration;
    std::vector<IUnknown*> fDevices; // one reference each
};

class Format : public IFormat
{
public:
    Format(const VideoFormat& format, VideoConfigPtr config);
    HRESULT QueryInterface(REFIID iid, LPVOID* out) override;
    ULONG AddRef() override { return ++fRefCount; }
    ULONG Release() override;
    HRESULT GetName(UniChar* buffer, int bufferBytes) override;
    UInt32 GetWidth() override;
    UInt32 GetHeight() override;
    UInt32 GetBytesPerFrame() override;
    UInt32 GetCompressionFormat() override;
    UInt32 GetColorSpace() override;
    HRESULT GetNthFrameRate(int index, double& rate) override;
    bool CanCompress() override;
    HRESULT Compress(const UInt8* source, UInt8* destination, UInt32 sourceBytes,
                     UInt32 destinationBytes) override;

    const VideoFormat& GetVideoFormat() const { return *fFormat; }

private:
    virtual ~Format();
    UInt32 fRefCount = 1;
    FactoryRegistration fRegistration;
    std::unique_ptr<VideoFormat> fFormat;
    VideoConfigPtr fConfig;
    std::unique_ptr<Zorbine::Compressor> fCompressor;
};

class Device : public IDeviceV2
{
public:
    explicit Device(const VideoService& service);
    HRESULT QueryInterface(REFIID iid, LPVOID* out) override;
    ULONG AddRef() override { return ++fRefCount; }
    ULONG Release() override;

    HRESULT GetName(UniChar* buffer, int bufferBytes) override;
    HRESULT GetDeviceType(UInt32& type) override;
    HRESULT GetNthFormat(int index, IUnknown*& format) override;
    HRESULT StartPlayback(IFormat* format, double rate) override;
    HRESULT StopPlayback() override;
    HRESULT GetNameOfApplicationUsingDevice(UniChar* buffer, int bufferBytes) override;
    HRESULT SubmitFrame(void* data, UInt32 bytes, UInt32 frameNumber, bool dropFrame,
                        UInt64* hostTime) override;
    HRESULT SubmitBlackFrame(UInt32 frameNumber, bool dropFrame, UInt64* hostTime) override;
    HRESULT GetFieldInfo(FieldInfo& info) override;
    HRESULT SetInternalPlaybackClock() override;
    HRESULT SetPlaybackMode(PlaybackMode mode) override;
    HRESULT StartCapture(IFormat* format, double rate) override;
    HRESULT StopCapture() override;
    HRESULT CaptureFrame(void* buffer, UInt32 bytes, UInt64* hostTime) override;

private:
    virtual ~Device();
    bool DemandConfig();
    HRESULT BuildFormatList();
    // Steps shared by both starts: the format, the configuration, the engine held and acquired.
    HRESULT PrepareStart(IFormat* format, Format*& ours);
    HRESULT DoStartPlayback(IFormat* format, double rate);
    HRESULT DoSubmitFrame(void* data, UInt32 bytes, UInt32 frameNumber, bool dropFrame, UInt64* hostTime);
    HRESULT DoStartCapture(IFormat* format, double rate);
    HRESULT DoCaptureFrame(void* buffer, UInt32 bytes, UInt64* hostTime);
    VideoMode* ActivePlaybackMode() const;
    VideoMode* ActiveCaptureMode() const;

    UInt32 fRefCount = 1;
    FactoryRegistration fRegistration;
    VideoService fService;
    VideoConfigPtr fConfig;
    VideoIsocPtr fIsoc;
    std::vector<IUnknown*> fFormats; // one reference each
    SInt32 fLastTimecodeFrame = -1;
    IFormat* fPlaybackFormat = nullptr; // one reference
    std::unique_ptr<Zorbine::AutoVMBuffer> fBlackFrame;
    SInt32 fDelay = 0; // nanoseconds
};
} // namespace QNVideoPlugIn
