#pragma once
// Applies the parameter messages an effects-generation interface sends to the console's model:
// each device address is resolved through the converter, a changed hardware value is stored and
// shown, and the client hears about the changes that need more than a stored value. Nothing is
// echoed back and nothing is recorded for undo: a value set here is a report from the hardware.
#include "links/VardexParamTransceiver.h"

#include <functional>

class ParamIDKarvomk3Converter;

// Told about the changes that need more than a stored value (the effects link).
class ParamHandlerClient
{
public:
    virtual ~ParamHandlerClient() = default;
    // The mix input (page - 2 of the address) and the mix bus (its index) whose pan changed.
    virtual void UpdateDisplayedPan(unsigned long input, unsigned long bus) = 0;
    virtual void SetVardexBusAssignment(unsigned long bus, unsigned long value) = 0;
    // The flags of every one-byte parameter applied (also 0).
    virtual void AddParamHandlerNotification(unsigned long flags) = 0;
    virtual void UpdateEffectsCount(unsigned char value, float count) = 0;
    virtual void ScopeReturnPairChanged(unsigned long value) = 0;
};

class ParamHandler : public VardexParamHandler
{
public:
    // Neither is owned; either may be null.
    ParamHandler(ParamHandlerClient* client, ParamIDKarvomk3Converter* converter);

    void BeginTransaction() override {}
    void BeginMutedTransaction() override {}
    void EndTransaction() override {}
    // The peer asks for every parameter: passed to the request hook when one is set (the link
    // points it at its transmitter's full resend).
    void SendAllParams() override;
    void SetOneByteParam(unsigned long id, unsigned char value) override;
    void SetOneByteParamRow(unsigned long firstId, unsigned char count, unsigned char const* values) override;
    void SetFourByteParam(unsigned long id, unsigned long value) override;
    void SetFourByteParamRow(unsigned long firstId, unsigned char count,
                             unsigned long const* values) override;
    void DebugMsg(char const*) override {}
    void SetEffectsCount(float count, unsigned char value) override;

    void SetSendAllRequestHook(std::function<void()> hook) { fSendAllHook = std::move(hook); }
    // Told of every value applied, one- or four-byte (size 1 or 4), with or without a Value at its
    // address (the link points it at its transmitter, whose full resend then carries it).
    using HeardHook = std::function<void(unsigned long id, unsigned size, unsigned long value)>;
    void SetHeardHook(HeardHook hook) { fHeardHook = std::move(hook); }

private:
    ParamHandlerClient* fClient;
    ParamIDKarvomk3Converter* fConverter;
    std::function<void()> fSendAllHook;
    HeardHook fHeardHook;
};
