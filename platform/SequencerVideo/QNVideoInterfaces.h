// The sequencer's video plug-in interfaces: COM-style abstract classes (IUnknown first, counted,
// queried by 16-byte identifiers; no reserved slot before QueryInterface), their identifiers, and
// the small types they pass. Strings are UTF-16 buffers whose size is given in bytes.
#pragma once

#include "CoreFoundation/CFPlugInCOM.h"

namespace QNVideoPlugIn
{
// E6BADE5B-E703-4672-B167-4AC9C9206747: the plug-in type the factory makes.
constexpr CFUUIDBytes kPlugInTypeID = {0xE6, 0xBA, 0xDE, 0x5B, 0xE7, 0x03, 0x46, 0x72,
                                       0xB1, 0x67, 0x4A, 0xC9, 0xC9, 0x20, 0x67, 0x47};
// 569C6B16-7883-434B-AFB9-C3C07DAED1BB: the factory (also the count of live objects).
constexpr CFUUIDBytes kFactoryUUIDBytes = {0x56, 0x9C, 0x6B, 0x16, 0x78, 0x83, 0x43, 0x4B,
                                           0xAF, 0xB9, 0xC3, 0xC0, 0x7D, 0xAE, 0xD1, 0xBB};
// B3A304AD-33F8-4704-9B0D-DA843B5BB06E
constexpr CFUUIDBytes kPlugInInterfaceID = {0xB3, 0xA3, 0x04, 0xAD, 0x33, 0xF8, 0x47, 0x04,
                                            0x9B, 0x0D, 0xDA, 0x84, 0x3B, 0x5B, 0xB0, 0x6E};
// F4F7C10D-15EE-426B-88F4-2E92656D6C6C
constexpr CFUUIDBytes kDeviceListInterfaceID = {0xF4, 0xF7, 0xC1, 0x0D, 0x15, 0xEE, 0x42, 0x6B,
                                                0x88, 0xF4, 0x2E, 0x92, 0x65, 0x6D, 0x6C, 0x6C};
// 74A61E23-0C53-44E6-BC37-C6EBFE7D8735
constexpr CFUUIDBytes kDeviceInterfaceID = {0x74, 0xA6, 0x1E, 0x23, 0x0C, 0x53, 0x44, 0xE6,
                                            0xBC, 0x37, 0xC6, 0xEB, 0xFE, 0x7D, 0x87, 0x35};
// 95D351F3-77CC-49B5-A493-47C582DF3895
constexpr CFUUIDBytes kDeviceV2InterfaceID = {0x95, 0xD3, 0x51, 0xF3, 0x77, 0xCC, 0x49, 0xB5,
                                              0xA4, 0x93, 0x47, 0xC5, 0x82, 0xDF, 0x38, 0x95};
// 5F6EE642-71FF-4BC5-B7C3-1A43AEAEA993
constexpr CFUUIDBytes kFormatInterfaceID = {0x5F, 0x6E, 0xE6, 0x42, 0x71, 0xFF, 0x4B, 0xC5,
                                            0xB7, 0xC3, 0x1A, 0x43, 0xAE, 0xAE, 0xA9, 0x93};
// 00000000-0000-0000-C000-000000000046
constexpr CFUUIDBytes kIUnknownInterfaceID = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Compares the raw bytes, so two identifiers are equal when all sixteen match. An object's
// QueryInterface can use it to test the requested identifier against the constants above.
inline bool SameUUIDBytes(const CFUUIDBytes& a, const CFUUIDBytes& b)
{
    // CFUUIDBytes has sixteen separate one-byte members rather than an array; they lie in order
    // without padding, so a pointer to the first reaches the rest by index.
    const UInt8* x = &a.byte0;
    const UInt8* y = &b.byte0;
    for (int i = 0; i < 16; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

// 0 progressive, 1 upper field first, 2 lower field first.
typedef UInt32 FieldInfo;
// 0 or 1, passed to the playback mode's flags.
typedef UInt32 PlaybackMode;

// Declaration order is the binary contract: these functions follow IUnknown's three in the
// function table. Plug-ins are loaded as separate bundles, so reordering, inserting or retyping
// one makes callers reach the wrong function.
class IFormat : public IUnknown
{
public:
    // The count is in bytes, not units: a buffer of 64 UniChars is passed as 128. ReadUTF16Name
    // takes the text up to the first zero unit.
    virtual HRESULT GetName(UniChar* buffer, int bufferBytes) = 0;
    virtual UInt32 GetWidth() = 0;
    virtual UInt32 GetHeight() = 0;
    virtual UInt32 GetBytesPerFrame() = 0;
    virtual UInt32 GetCompressionFormat() = 0;
    virtual UInt32 GetColorSpace() = 0;
    // There is no call that gives the number of rates, so a caller walking the indexes learns of
    // the end from a failing status.
    virtual HRESULT GetNthFrameRate(int index, double& rate) = 0;
    virtual bool CanCompress() = 0;
    virtual HRESULT Compress(const UInt8* source, UInt8* destination, UInt32 sourceBytes,
                             UInt32 destinationBytes) = 0;
};

// The interface CreatePlugIn asks for, and the start of the chain: the scan gives a device list,
// the list gives devices, and a device gives its formats.
class IPlugIn : public IUnknown
{
public:
    // Hands back a bare IUnknown; the caller has to query it for kDeviceListInterfaceID before
    // making list calls. Devices and formats come back the same way.
    virtual HRESULT ScanForDevices(IUnknown*& deviceList) = 0;
};

class IDeviceList : public IUnknown
{
public:
    virtual HRESULT GetNthDevice(int index, IUnknown*& device) = 0;
};

class IDevice : public IUnknown
{
public:
    virtual HRESULT GetName(UniChar* buffer, int bufferBytes) = 0;
    virtual HRESULT GetDeviceType(UInt32& type) = 0;
    virtual HRESULT GetNthFormat(int index, IUnknown*& format) = 0;
    // Takes a typed IFormat, while GetNthFormat yields an IUnknown, so a query for
    // kFormatInterfaceID belongs between the two.
    virtual HRESULT StartPlayback(IFormat* format, double rate) = 0;
    virtual HRESULT StopPlayback() = 0;
    virtual HRESULT GetNameOfApplicationUsingDevice(UniChar* buffer, int bufferBytes) = 0;
    virtual HRESULT SubmitFrame(void* data, UInt32 bytes, UInt32 frameNumber, bool dropFrame,
                                UInt64* hostTime) = 0;
    virtual HRESULT SubmitBlackFrame(UInt32 frameNumber, bool dropFrame, UInt64* hostTime) = 0;
};

// Extends IDevice by appending, so the first slots stay those of IDevice and a pointer to this
// type also serves where an IDevice is wanted. A function added to IDevice would shift all of
// these. The separate identifier lets a host ask for this interface and fall back to IDevice when
// it is refused.
class IDeviceV2 : public IDevice
{
public:
    virtual HRESULT GetFieldInfo(FieldInfo& info) = 0;
    virtual HRESULT SetInternalPlaybackClock() = 0;
    virtual HRESULT SetPlaybackMode(PlaybackMode mode) = 0;
    virtual HRESULT StartCapture(IFormat* format, double rate) = 0;
    virtual HRESULT StopCapture() = 0;
    virtual HRESULT CaptureFrame(void* buffer, UInt32 bytes, UInt64* hostTime) = 0;
};

// The plug-in's status codes.
constexpr HRESULT kErrNoInterface = static_cast<HRESULT>(0x80000004);
// The codes are written as unsigned literals and cast because HRESULT is a signed 32-bit type:
// with the top bit set they come out negative, which is how COM marks failure.
constexpr HRESULT kErrNullPointer = static_cast<HRESULT>(0x80000005);
// From here on the codes use facility 4, which COM leaves to each interface to define, and run
// without gaps from 0x80040200 to 0x80040212.
constexpr HRESULT kErrCannotMake = static_cast<HRESULT>(0x80040200);
constexpr HRESULT kErrIndexRange = static_cast<HRESULT>(0x80040201);
constexpr HRESULT kErrStringBuffer = static_cast<HRESULT>(0x80040202);
constexpr HRESULT kErrCannotOpen = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kErrHardwareInUse = static_cast<HRESULT>(0x80040204);
constexpr HRESULT kErrByteCount = static_cast<HRESULT>(0x80040205);
constexpr HRESULT kErrNotRunning = static_cast<HRESULT>(0x80040206);
constexpr HRESULT kErrNoFreeFrame = static_cast<HRESULT>(0x80040207);
constexpr HRESULT kErrNoFormatToPlay = static_cast<HRESULT>(0x80040208);
constexpr HRESULT kErrNotAligned = static_cast<HRESULT>(0x80040209);
constexpr HRESULT kErrBadFormat = static_cast<HRESULT>(0x8004020A);
constexpr HRESULT kErrFailed = static_cast<HRESULT>(0x8004020B);
constexpr HRESULT kErrFrameRefused = static_cast<HRESULT>(0x8004020C);
constexpr HRESULT kErrStartRefused = static_cast<HRESULT>(0x8004020D);
constexpr HRESULT kErrPlaybackStartRefused = static_cast<HRESULT>(0x8004020E);
constexpr HRESULT kErrPlaybackModeValue = static_cast<HRESULT>(0x8004020F);
constexpr HRESULT kErrVideoDisabled = static_cast<HRESULT>(0x80040210);
constexpr HRESULT kErrNoCapturedFrame = static_cast<HRESULT>(0x80040211);
constexpr HRESULT kErrCaptureStartRefused = static_cast<HRESULT>(0x80040212);
} // namespace QNVideoPlugIn
