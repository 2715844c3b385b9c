#pragma once
// The records and the host side of the control-surface plug-in interface (API version 1).
#include <cstdint>

namespace VardexPlugInApi
{

class VardexPlugInHost;

// Plug-in to console: 84 bytes.
struct VardexPlugInPropertyRequest
{
    uint32_t kind;
    uint32_t property;
    uint32_t bus;
    uint32_t channel;
    uint32_t value;
    char text[64]; // NUL-padded; a full 64-byte text has no terminator
};
static_assert(sizeof(VardexPlugInPropertyRequest) == 84);

// Console to plug-in: the host pointer first, so the record is 96 bytes with 64-bit pointers
// (88 with 32-bit ones).
struct VardexHostPropertyRequest
{
    VardexPlugInHost* host;
    uint32_t kind;
    uint32_t property;
    uint32_t bus;
    uint32_t channel;
    uint32_t value;
    char text[64];
};
static_assert(sizeof(VardexHostPropertyRequest) == (sizeof(void*) == 8 ? 96 : 88));

// What a plug-in may call on the console.
class VardexPlugInHost
{
public:
    virtual ~VardexPlugInHost() = default;
    virtual uint32_t GetVardexPlugInApiVersion() = 0;
    virtual bool GetVardexProperty(VardexPlugInPropertyRequest* request) = 0;
    virtual bool SetVardexProperty(VardexPlugInPropertyRequest* request) = 0;
};

} // namespace VardexPlugInApi
