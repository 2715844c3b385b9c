/*
 * Walks every slot of an effects model, turns each Value's global ID into an interface address and
 * looks that address up again, expecting to arrive at the same Value. One converter bound to the
 * model serves the whole walk. Results are gathered instead of asserted, so one run lists every
 * mismatch and the caller decides what to expect of the counts.
 */
#pragma once
// Every Value an effects model created, converted to the interface's address and back. The
// documented exceptions: a parameter without an address (kNullParamID), and an odd output
// channel, whose address is its pair's and reports the pair's even channel; and the device's
// active input/output (the scope return pair), whose address reports no Value, only its flag.
#include "model/DeviceFX.h"
#include "model/ParamIDKarvomk3Converter.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <string>
#include <vector>

// Each non-null Value raises exactly one of the four counters, whether or not it also fails. An
// empty failures list therefore means little unless the counters show that Values were visited.
struct AddressRoundTrip
{
    unsigned addressed = 0;
    unsigned withoutAddress = 0;
    unsigned oddOutputs = 0;
    unsigned scopeReturn = 0;
    std::vector<std::string> failures;
};

inline AddressRoundTrip RoundTripAddresses(DeviceFX& model)
{
    AddressRoundTrip result;
    ParamIDKarvomk3Converter converter(&model);
    auto check = [&](Value* value)
    {
        if (value == nullptr)
            return;
        const uint32_t id = static_cast<uint32_t>(value->GetGlobalID());
        const uint32_t address = converter.ConvertGlobalIDToParamIDKarvomk3(id);
        char text[96];
        if (address == kNullParamID)
        {
            ++result.withoutAddress;
            return;
        }
        const ParamValueInfo info = converter.GetValueInfo(address);
        // This test has to come before the comparisons below: a null Value is correct here but
        // would be recorded there as a mismatch.
        if (info.flags == kParamFlagScopeReturn)
        {
            ++result.scopeReturn;
            if (info.value != nullptr)
                result.failures.push_back("the scope return pair reports a Value");
            return;
        }
        // Section 4 holds the outputs. Output 3, for example, shares its pair's address, so the
        // lookup must return the same parameter of output 2.
        if (GlobalIDSection(id) == 4 && GlobalIDA(id) % 2 == 1)
        {
            ++result.oddOutputs;
            Value* even =
                model.GetOutputChannelValueByName(GlobalIDA(id) - 1, GlobalIDB(id), GlobalIDParameter(id));
            if (info.value != even)
            {
                std::snprintf(text, sizeof text, "%08X -> %08X: not the even channel's value", id, address);
                result.failures.push_back(text);
            }
            return;
        }
        ++result.addressed;
        // Besides the identity of the Value, the reported size must be 1 or 4 bytes. A lookup that
        // finds no Value is printed with ID 0.
        if (info.value != value || (info.dataSize != 1 && info.dataSize != 4))
        {
            std::snprintf(text, sizeof text, "%08X -> %08X -> %08X size %u", id, address,
                          info.value ? static_cast<unsigned>(info.value->GetGlobalID()) : 0u, info.dataSize);
            result.failures.push_back(text);
        }
    };
    // Empty slots are passed over by the null check, so the loops can cover the full slot ranges.
    for (unsigned long i = 0; i < DeviceFX::kMaxInputs; ++i)
        for (unsigned long s = 0; s < DeviceFX::kInputSlots; ++s)
            check(model.GetInputSlot(i, s));
    for (unsigned long b = 0; b < DeviceFX::kMaxBusses; ++b)
        for (unsigned long s = 0; s < DeviceFX::kBusSlots; ++s)
            check(model.GetBusSlot(b, s));
    for (unsigned long o = 0; o < DeviceFX::kMaxOutputs; ++o)
        for (unsigned long s = 0; s < DeviceFX::kOutputSlots; ++s)
            check(model.GetOutputSlot(o, s));
    for (unsigned long s = 0; s < DeviceFX::kDeviceSlots; ++s)
        check(model.GetDeviceSlot(s));
    for (unsigned long s = 0; s < DeviceFX::kReverbSlots; ++s)
        check(model.GetReverbSlot(s));
    return result;
}
