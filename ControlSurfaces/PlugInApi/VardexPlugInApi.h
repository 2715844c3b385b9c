#pragma once
// The contract between the console (the host) and a control-surface plug-in, API version 1: the
// CFPlugIn identifiers, the two interfaces in slot order, the two request records byte by byte, and
// the request kinds and property identifiers. Both sides compile this one header; both assert the
// record layout (here and again in their own sources).
#include "CoreFoundation/CFPlugInCOM.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// 4355CF8D-B6D5-11D7-85B3-000A959C6214: the CFPlugIn type of control-surface plug-ins.
#define kControlSurfacePlugInTypeID                                                                          \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x43, 0x55, 0xCF, 0x8D, 0xB6, 0xD5, 0x11, 0xD7, 0x85, 0xB3,      \
                                   0x00, 0x0A, 0x95, 0x9C, 0x62, 0x14)
// 659AF8A5-CB7E-11D7-A2F1-000A959C6214: the factory of the surface plug-in.
#define kControlSurfacePlugInFactoryID                                                                       \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x65, 0x9A, 0xF8, 0xA5, 0xCB, 0x7E, 0x11, 0xD7, 0xA2, 0xF1,      \
                                   0x00, 0x0A, 0x95, 0x9C, 0x62, 0x14)
// A6E11114-B6D5-11D7-9B55-000A959C6214: IControlSurfacePlugInInterface.
#define kControlSurfacePlugInInterfaceID                                                                     \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xA6, 0xE1, 0x11, 0x14, 0xB6, 0xD5, 0x11, 0xD7, 0x9B, 0x55,      \
                                   0x00, 0x0A, 0x95, 0x9C, 0x62, 0x14)

namespace VardexPlugInApi
{

constexpr uint32_t kVardexPlugInApiVersion = 1;
// The name of the factory function a plug-in bundle exports with C linkage.
constexpr const char* kCreateControlSurfacePlugInName = "CreateControlSurfacePlugIn";

// Request kinds.
enum : uint32_t
{
    kVardexChannelProperty = 1,
    kVardexBusProperty = 2,
    kVardexPlugInInfo = 4,
    kVardexCommand = 8,
};

// Channel properties (kind 1).
enum : uint32_t
{
    kChannelCapabilities = 1,
    kChannelTrim = 2,
    kChannelBoost = 4,
    kChannelPad = 8,
    kChannelPan = 16,
    kChannelSolo = 32,
    kChannelMute = 64,
    kChannelFader = 128,
    kChannelName = 256,
    kChannelText = 512,
    kChannelScribbleText = 1024,
    kChannelCount = 2048,
    kChannelPhase = 4096,
};

// Bus properties (kind 2).
enum : uint32_t
{
    kBusAssignment = 1,
    kBusMute = 2,
    kBusFader = 4,
    kBusName = 8,
    kBusDeviceName = 16,
    kBusCount = 64,
    kBusTalkback = 128,
    kBusListenback = 256,
    kBusTalkbackLink = 512,
    kBusModifiers = 1024,
};

// Plug-in information (kind 4) and commands (kind 8).
enum : uint32_t
{
    kPlugInInfoName = 1,
    kPlugInInfoConfigurable = 2,
    kCommandLayoutChanged = 1,
    kCommandConfigure = 2,
    kCommandSelectBus = 4,
};

class VardexPlugInHost;

constexpr size_t kRequestTextSize = 64;

// Plug-in to console: 84 bytes, no padding.
struct VardexPlugInPropertyRequest
{
    uint32_t kind;
    uint32_t property;
    uint32_t bus;
    uint32_t channel;
    uint32_t value;
    char text[kRequestTextSize]; // NUL-padded; a full 64-byte text has no terminator
};

// Console to plug-in: the host pointer takes 8 bytes, so the record is 96 bytes on the 64-bit
// targets this is built for; the last 4 bytes are named so that zeroing the record covers them.
struct VardexHostPropertyRequest
{
    VardexPlugInHost* host;
    uint32_t kind;
    uint32_t property;
    uint32_t bus;
    uint32_t channel;
    uint32_t value;
    char text[kRequestTextSize];
    uint32_t reserved;
};

constexpr size_t kPlugInPropertyRequestSize = 84;
constexpr size_t kHostPropertyRequestSize = 96;

static_assert(sizeof(void*) == 8, "the plug-in records are laid out for 64-bit processes");
static_assert(sizeof(VardexPlugInPropertyRequest) == kPlugInPropertyRequestSize);
static_assert(offsetof(VardexPlugInPropertyRequest, kind) == 0 &&
              offsetof(VardexPlugInPropertyRequest, property) == 4 &&
              offsetof(VardexPlugInPropertyRequest, bus) == 8 &&
              offsetof(VardexPlugInPropertyRequest, channel) == 12 &&
              offsetof(VardexPlugInPropertyRequest, value) == 16 &&
              offsetof(VardexPlugInPropertyRequest, text) == 20);
static_assert(sizeof(VardexHostPropertyRequest) == kHostPropertyRequestSize);
static_assert(
    offsetof(VardexHostPropertyRequest, host) == 0 && offsetof(VardexHostPropertyRequest, kind) == 8 &&
    offsetof(VardexHostPropertyRequest, property) == 12 && offsetof(VardexHostPropertyRequest, bus) == 16 &&
    offsetof(VardexHostPropertyRequest, channel) == 20 && offsetof(VardexHostPropertyRequest, value) == 24 &&
    offsetof(VardexHostPropertyRequest, text) == 28 && offsetof(VardexHostPropertyRequest, reserved) == 92);

// A zeroed record, as every request starts.
template <class Request> Request ZeroedRequest()
{
    Request r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// The text of a request field, never read beyond its 64 bytes (a full field has no terminator).
inline size_t RequestTextLength(const char (&text)[kRequestTextSize])
{
    return strnlen(text, kRequestTextSize);
}

// Whether QueryInterface of a control-surface plug-in accepts iid: IUnknown or the interface.
inline bool IsControlSurfaceInterfaceID(REFIID iid)
{
    for (CFUUIDRef accepted : {IUnknownUUID, kControlSurfacePlugInInterfaceID})
    {
        const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(accepted);
        if (std::memcmp(&bytes, &iid, sizeof bytes) == 0)
            return true;
    }
    return false;
}

// What the console calls on a plug-in, in slot order after IUnknown's three.
class IControlSurfacePlugInInterface : public IUnknown
{
public:
    virtual uint32_t GetVardexPlugInApiVersion() = 0;
    virtual void AddHost(VardexPlugInHost* host) = 0;
    virtual void RemoveHost(VardexPlugInHost* host) = 0;
    virtual void DoWorkForHost(VardexPlugInHost* host) = 0;
    virtual void SetVardexProperty(VardexHostPropertyRequest* request) = 0;
    // Non-zero when answered (the answer is in the record).
    virtual bool GetVardexProperty(VardexHostPropertyRequest* request) = 0;
    virtual ~IControlSurfacePlugInInterface() = default;
};

// What a plug-in may call on the console's host object.
class VardexPlugInHost
{
public:
    virtual ~VardexPlugInHost() = default;
    virtual uint32_t GetVardexPlugInApiVersion() = 0;
    virtual bool GetVardexProperty(VardexPlugInPropertyRequest* request) = 0;
    virtual bool SetVardexProperty(VardexPlugInPropertyRequest* request) = 0;
};

} // namespace VardexPlugInApi

// The factory function a control-surface plug-in exports: its single instance for the
// control-surface type, null for any other.
extern "C" typedef void* (*CreateControlSurfacePlugInFunction)(CFAllocatorRef allocator, CFUUIDRef typeID);
