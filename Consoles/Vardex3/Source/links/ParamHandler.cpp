/*
 * Applies numbers addressed by packed parameter identifiers to the model's values and passes their
 * side effects to the client. The one-byte and four-byte setters let the heard hook see the raw
 * number, look up the value and its flags through the converter, store and broadcast a changed
 * value, then make the client calls the flags ask for. Without a converter only the hook runs;
 * without a client the value is still updated. The row setters repeat the single ones over
 * consecutive indexes.
 */
#include "links/ParamHandler.h"

#include "model/ParamIDKarvomk3Converter.h"
#include "model/Value.h"

#include <cmath>
#include <cstring>

namespace
{
// Differs, with not-a-number on either side counting as different.
bool Differs(float a, float b)
{
    return std::isnan(a) || std::isnan(b) || a != b;
}

unsigned long WithIndex(unsigned long firstId, unsigned k)
{
    // Replaces the low byte instead of adding to it: first identifier 0x00030105 with k = 2 gives
    // 0x00030102.
    return (firstId & 0xFFFFFF00ul) | (k & 0xFF);
}
} // namespace

ParamHandler::ParamHandler(ParamHandlerClient* client, ParamIDKarvomk3Converter* converter)
    : fClient(client), fConverter(converter)
{
}

void ParamHandler::SendAllParams()
{
    if (fSendAllHook)
    {
        fSendAllHook();
    }
}

void ParamHandler::SetOneByteParam(unsigned long id, unsigned char value)
{
    if (fHeardHook)
    {
        fHeardHook(id, 1, value);
    }
    if (fConverter == nullptr)
    {
        return;
    }
    const ParamValueInfo info = fConverter->GetValueInfo(static_cast<unsigned>(id));
    const float v = value;
    if (info.value != nullptr && Differs(v, info.value->GetHardwareValue()))
    {
        info.value->SetHardwareValue(v, 0);
        info.value->BroadcastToViews();
    }
    if (fClient == nullptr)
    {
        return;
    }
    if (info.flags & kParamFlagMixPan)
    {
        // Bits 16 to 23 less 2 give the first argument, the low byte the second: 0x00030005 gives
        // 1 and 5.
        fClient->UpdateDisplayedPan((id >> 16 & 0xFF) - 2, id & 0xFF);
    }
    if (info.flags & kParamFlagBusAssignment)
    {
        fClient->SetVardexBusAssignment(id & 0xFF, value);
    }
    // Sent even when the value was unchanged or absent.
    fClient->AddParamHandlerNotification(info.flags);
}

void ParamHandler::SetOneByteParamRow(unsigned long firstId, unsigned char count, unsigned char const* values)
{
    for (unsigned k = 0; k < count; ++k)
    {
        SetOneByteParam(WithIndex(firstId, k), values[k]);
    }
}

void ParamHandler::SetFourByteParam(unsigned long id, unsigned long value)
{
    if (fHeardHook)
    {
        fHeardHook(id, 4, value);
    }
    if (fConverter == nullptr)
    {
        return;
    }
    const ParamValueInfo info = fConverter->GetValueInfo(static_cast<unsigned>(id));
    if (info.value != nullptr)
    {
        const auto bits = static_cast<uint32_t>(value);
        float v;
        // The word holds a float's bit pattern, not an integer to convert: 0x3F800000 becomes 1.0.
        std::memcpy(&v, &bits, sizeof v);
        if (Differs(v, info.value->GetHardwareValue()))
        {
            info.value->SetHardwareValue(v, 0);
            info.value->BroadcastToViews();
        }
    }
    if (fClient == nullptr)
    {
        return;
    }
    if (info.flags & kParamFlagMixPan)
    {
        fClient->UpdateDisplayedPan((id >> 16 & 0xFF) - 2, id & 0xFF);
    }
    if (info.flags & kParamFlagScopeReturn)
    {
        // Gets the raw 32 bits, not the float made from them.
        fClient->ScopeReturnPairChanged(value & 0xFFFFFFFFul);
    }
}

void ParamHandler::SetFourByteParamRow(unsigned long firstId, unsigned char count,
                                       unsigned long const* values)
{
    for (unsigned k = 0; k < count; ++k)
    {
        SetFourByteParam(WithIndex(firstId, k), values[k]);
    }
}

void ParamHandler::SetEffectsCount(float count, unsigned char value)
{
    if (fClient != nullptr)
    {
        // The client takes these two in the opposite order.
        fClient->UpdateEffectsCount(value, count);
    }
}
