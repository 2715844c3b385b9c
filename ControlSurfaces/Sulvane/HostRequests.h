#pragma once
// Requests of the plug-in to a console host, each on a zeroed record: an unanswered question reads
// as 0 or empty text.
#include "PlugInApi/VardexPlugInApi.h"

#include <string>

namespace hostrequest
{

inline VardexPlugInApi::VardexPlugInPropertyRequest Make(uint32_t kind, uint32_t property, uint32_t bus,
                                                         uint32_t channel = 0, uint32_t value = 0)
{
    auto request = VardexPlugInApi::ZeroedRequest<VardexPlugInApi::VardexPlugInPropertyRequest>();
    request.kind = kind;
    request.property = property;
    request.bus = bus;
    request.channel = channel;
    request.value = value;
    return request;
}

// A number; 0 when the host does not answer.
inline uint32_t Ask(VardexPlugInApi::VardexPlugInHost* host, uint32_t kind, uint32_t property, uint32_t bus,
                    uint32_t channel = 0)
{
    auto request = Make(kind, property, bus, channel);
    host->GetVardexProperty(&request);
    return request.value;
}

// A text, never more than the record's 64 bytes; empty when the host does not answer.
inline std::string AskText(VardexPlugInApi::VardexPlugInHost* host, uint32_t kind, uint32_t property,
                           uint32_t bus, uint32_t channel = 0)
{
    auto request = Make(kind, property, bus, channel);
    host->GetVardexProperty(&request);
    return std::string(request.text, VardexPlugInApi::RequestTextLength(request.text));
}

inline void Tell(VardexPlugInApi::VardexPlugInHost* host, uint32_t kind, uint32_t property, uint32_t bus,
                 uint32_t value, uint32_t channel = 0)
{
    auto request = Make(kind, property, bus, channel, value);
    host->SetVardexProperty(&request);
}

} // namespace hostrequest
