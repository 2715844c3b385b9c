// The effects link's parameter dispatch and the rules it keeps for the console: exclusive bus
// assignments, the displayed pan of pairs, talkback dragging listenback, the active bus, the
// active IO word with the older firmwares' channel ordering, and the effects count.
#include "links/CoreDeviceMacFWFX.h"

#include "links/BufferedVardexParamTransceiver.h"
#include "model/ChannelInfo.h"
#include "model/Device.h"
#include "model/MixerMath.h"
#include "model/ParamIDKarvomk3Converter.h"
#include "model/Value.h"

#include <cmath>
#include <cstring>

namespace
{
// A float taken as an unsigned integer: truncated, negative and not-a-number as 0.
unsigned long AsUnsigned(float v)
{
    // A not-a-number fails both comparisons, and the upper bound is 2 to the 32nd, because
    // converting a float the integer cannot hold is undefined. So 7.9 gives 7, while 4294967296
    // and above give 0 rather than the largest value.
    return v > 0.0f && v < 4294967296.0f ? static_cast<unsigned long>(v) : 0;
}

// The pointer is used without a test, so callers check for null before they come here.
void SetAndShow(Value* v, float number)
{
    v->SetHardwareValue(number, 0);
    v->BroadcastToViews();
}

bool Contains(UString const& text, const char* what)
{
    return text.find(UString(what, UString::kOneByteEncoding), 0) != static_cast<unsigned long>(-1);
}
} // namespace

// An id packs four bytes: section, channel, page, parameter. A case that ends in break falls
// through to the plain send at the bottom; one that returns has done its own sending or keeps the
// raw id from going out.
void CoreDeviceMacFWFX::SetValueByParamID(unsigned long id, float value, unsigned long flags)
{
    const unsigned long section = id >> 24 & 0xFF;
    const unsigned long channel = id >> 16 & 0xFF;
    const unsigned long page = id >> 8 & 0xFF;
    const unsigned long param = id & 0xFF;
    switch (section)
    {
    case 1:
        // Input parameter 7 is the stereo switch that UpdateDisplayedPan reads. The notification
        // is extra work; the value itself still goes out below.
        if (channel < GetInputCount() && page == 0 && param == 7)
            AddParamHandlerNotification(0x2);
        break;
    case 2:
        if (channel >= kNumVardexBusses || page >= GetInputCount())
            break;
        // These four are the inputs of the displayed pan. UpdateDisplayedPan takes no number from
        // here and reads them from the model, so the model has to hold the new value by now.
        if (param == 3 || param == 5 || param == 6 || param == 7)
            UpdateDisplayedPan(page, channel);
        else if (param == 8)
        {
            // Parameter 8 is a display value with no send of its own: the edit is redirected to
            // pan, balance or width, and returning keeps id 8 off the bus.
            SetChannelStereoPan(page, channel, value, flags);
            return;
        }
        break;
    case 3:
        // The other busses give up the output first, then this bus's own assignment is sent at the
        // end.
        if (channel < kNumVardexBusses && page == 0 && param == 1)
            SetVardexBusAssignment(channel, AsUnsigned(value));
        break;
    case 5:
        if (param == 26)
        {
            // Talkback goes out before listenback, and the return prevents a second send of the
            // same id.
            SendByGlobalID(id, value);
            Value* link = GetDeviceValue(28);
            Value* listenback = GetDeviceValue(27);
            if (link && link->GetHardwareValue() == 1.0f && listenback)
            {
                SetAndShow(listenback, value);
                // Section 5, parameter 27: the listenback value shown just above, sent directly
                // rather than through this dispatch.
                SendByGlobalID(0x0500001B, value);
            }
            return;
        }
        break;
    case 6:
        if (param == 1)
        {
            SetActiveBus(AsUnsigned(value));
            return;
        }
        if (param == 2)
        {
            // The raw id is not sent; SetActiveIOID turns it into the pair-and-direction word the
            // device takes.
            SetActiveIOID(AsUnsigned(value));
            return;
        }
        if (param == 3)
        {
            ClearClips();
            return;
        }
        break;
    default:
        break;
    }
    SendByGlobalID(id, value);
}

// The address's data size picks the wire form. The result is false, with nothing sent, when the
// converter, the transmitter or an address is missing, or the size is neither 1 nor 4.
bool CoreDeviceMacFWFX::SendByGlobalID(unsigned long id, float value)
{
    if (!fConverter)
        return false;
    const uint32_t address = fConverter->ConvertGlobalIDToParamIDKarvomk3(id);
    if (address == kNullParamID || !fTransmitter)
        return false;
    switch (fConverter->GetDataSize(address))
    {
    case 1:
    {
        // Truncated toward zero, then the low 8 bits (300 gives 44, -1 gives 255).
        const long whole = std::isfinite(value) && std::fabs(value) < 2147483648.0f ? long(value) : 0;
        fTransmitter->Send1ByteParam(address, static_cast<unsigned char>(whole & 0xFF));
        return true;
    }
    case 4:
    {
        uint32_t bits = 0;
        // The bit pattern is copied, not the number converted: 1.0 travels as 0x3F800000.
        // SendActiveIOWord depends on this, since its float is really a packed word.
        std::memcpy(&bits, &value, sizeof bits);
        fTransmitter->Send4ByteParam(address, bits);
        return true;
    }
    default:
        return false;
    }
}

// Picks what parameter 8 shows: pan for a mono input, balance for a stereo one whose preference is
// 1, width for other stereo inputs. A missing source value shows as 0, or as 1 for width.
void CoreDeviceMacFWFX::UpdateDisplayedPan(unsigned long input, unsigned long bus)
{
    Value* stereoSwitch = GetInputChannelValue(input, 7);
    Value* preference = GetBusInputChannelValue(bus, input, 7);
    const bool stereo = stereoSwitch && stereoSwitch->GetHardwareValue() == 1.0f;
    const bool useBalance = preference && preference->GetHardwareValue() == 1.0f;
    Value* balance = GetBusInputChannelValue(bus, input, 5);
    Value* width = GetBusInputChannelValue(bus, input, 6);
    Value* pan = GetBusInputChannelValue(bus, input, 3);
    float number = pan ? pan->GetHardwareValue() : 0.0f;
    unsigned long type = 0;
    if (stereo && useBalance)
    {
        number = balance ? balance->GetHardwareValue() : 0.0f;
        // The type goes along with the number so the shown value is marked as balance (0x10000),
        // width (0x20000) or pan (0).
        type = 0x10000;
    }
    else if (stereo)
    {
        number = width ? width->GetHardwareValue() : 1.0f;
        type = 0x20000;
    }
    if (Value* shown = GetBusInputChannelValue(bus, input, 8))
    {
        shown->SetHardwareValue(number, type);
        shown->BroadcastToViews();
    }
}

void CoreDeviceMacFWFX::SetChannelStereoPan(unsigned long input, unsigned long bus, float value,
                                            unsigned long)
{
    unsigned long param = 3;
    if (IsInputInStereoPair(input))
    {
        Value* preference = GetBusInputChannelValue(bus, input, 7);
        param = preference && preference->GetHardwareValue() != 0.0f ? 5 : 6;
    }
    // Bus 2, input 5, parameter 6 gives 0x02020506. Both indexes must fit in a byte, which the
    // range check in SetValueByParamID sees to for its calls.
    SendByGlobalID(0x02000000 | bus << 16 | input << 8 | param, value);
    if (Value* target = GetBusInputChannelValue(bus, input, param))
        target->SetHardwareValue(value, 0);
}

void CoreDeviceMacFWFX::SetVardexBusAssignment(unsigned long bus, unsigned long output)
{
    // The follow setting is not an output of its own, so it is exempt from the one-bus-per-output
    // rule.
    if (IsDeviceGone() || output == kFollowActiveMix)
        return;
    for (unsigned long b = 0; b < kNumVardexBusses; ++b)
    {
        if (b == bus)
            continue;
        Value* assign = fModel ? fModel->GetMixBusValueByName(b, 0, 1) : nullptr;
        // If busses 0 and 2 hold output 5 and bus 1 is given 5, both end up showing 255.
        if (assign && AsUnsigned(assign->GetHardwareValue()) == output)
            SetAndShow(assign, 255.0f);
    }
    if (fFollowActiveMix)
        SetPhonesAssign(kFollowActiveMix);
}

void CoreDeviceMacFWFX::SetActiveBus(unsigned long bus)
{
    // An index out of range leaves the current active bus in place.
    if (bus >= kNumVardexBusses)
        return;
    fActiveBus = bus;
    if (Value* active = GetDeviceValue(1))
        SetAndShow(active, float(bus));
    if (fFollowActiveMix)
        SetPhonesAssign(kFollowActiveMix);
}

// Output channel 6 in plain ordering becomes pair 3 and word 0x03000003; input channel 4 becomes
// 0x01000002. With 1 or 3 in the top byte the pattern cannot be a not-a-number, so it survives
// being carried as a float.
void CoreDeviceMacFWFX::SendActiveIOWord(unsigned long channel, bool isOutput)
{
    const unsigned long ordered = ConvertActiveIOIDToSpecialScopeReturnOrdering(channel, isOutput);
    // Byte 0 the pair, byte 3 the direction; the bits travel as they are.
    const uint32_t word = uint32_t((ordered / 2) & 0xFF) | uint32_t(isOutput ? 3 : 1) << 24;
    float bits;
    std::memcpy(&bits, &word, sizeof bits);
    SendByGlobalID(0x06000002, bits);
}

void CoreDeviceMacFWFX::SetActiveIOID(unsigned long ioid)
{
    if (IsDeviceGone())
        return;
    unsigned long channel = 0;
    bool isOutput = false;
    Device::ConvertIOID(ioid, channel, isOutput);
    SendActiveIOWord(channel, isOutput);
}

unsigned long CoreDeviceMacFWFX::ConvertActiveIOIDToSpecialScopeReturnOrdering(unsigned long channel,
                                                                               bool isOutput)
{
    // With neither flag set, channels pass through unchanged. Otherwise inputs are renumbered by
    // their place among the enabled ones.
    if (!(fScopeReturnOrdering & 0x3))
        return channel;
    if (!isOutput)
        return channel < GetInputCount() ? fInputMap.GetEnabledInputFromInput(channel) : channel;
    if (!(fScopeReturnOrdering & 0x1))
    {
        // With flag 0x2 alone, outputs 0 to 11 move up one pair (4 becomes 6) and 12 and 13 wrap
        // to the front. Both may answer 0 because the callers halve the result, giving pair 0.
        if (channel <= 11)
            return channel + 2;
        if (channel <= 13)
            return 0;
    }
    return channel < GetOutputCount() ? fOutputMap.GetEnabledInputFromInput(channel) : channel;
}

void CoreDeviceMacFWFX::CheckForSpecialScopeReturnOrdering()
{
    if (IsDeviceGone() || (fInfo.fDevType != 10 && fInfo.fDevType != 11))
        return;
    UString version;
    GetFirmwareVersion(version);
    // The flags are added, not replaced, and the version is matched as a substring, so surrounding
    // text does not matter.
    if (fInfo.fDevType == 10 && (Contains(version, "firmware: 1.04") || Contains(version, "firmware: 1.06")))
        fScopeReturnOrdering |= 0x1;
    if (fInfo.fDevType == 11 && Contains(version, "firmware: 1.01"))
        fScopeReturnOrdering |= 0x2;
}

void CoreDeviceMacFWFX::ScopeReturnPairChanged(unsigned long word)
{
    Value* active = GetDeviceValue(2);
    if (!active)
        return;
    unsigned long channel = 0;
    bool isOutput = false;
    Device::ConvertIOID(AsUnsigned(active->GetUIControlValue()), channel, isOutput);
    const unsigned long ordered = ConvertActiveIOIDToSpecialScopeReturnOrdering(channel, isOutput);
    const bool wordIsOutput = (word >> 24 & 0xFF) == 3;
    // The device already reports the wanted pair and direction, so nothing is sent; a mismatch
    // sends the model's choice again.
    if ((ordered / 2 & 0xFF) == (word & 0xFF) && wordIsOutput == isOutput)
        return;
    SendActiveIOWord(channel, isOutput);
}

void CoreDeviceMacFWFX::UpdateEffectsCount(unsigned char index, float count)
{
    if (!fModel)
        return;
    if (Value* source = GetDeviceValue(9))
    {
        const unsigned long enabledInputs = fInputMap.GetEnabledInputCount();
        unsigned long id = 65535;
        // The index counts enabled inputs first, then enabled output strips: with 8 inputs
        // enabled, 10 is output strip 2. The subtraction is reached only when index is at least
        // enabledInputs, so it cannot wrap. Past both ranges the id stays 65535.
        if (index < enabledInputs)
            id = Device::CreateIOID(fInputMap.GetInputFromEnabledInput(index), false);
        else if (index - enabledInputs < fOutputMap.GetEnabledChannelStripCount())
            id = Device::CreateIOID(fOutputMap.GetFirstChannelInputEnabled(index - enabledInputs), true);
        SetAndShow(source, float(id));
    }
    if (Value* number = GetDeviceValue(10))
        SetAndShow(number, count);
}

// Answers three ids and leaves value untouched for others, so the caller must set it beforehand.
void CoreDeviceMacFWFX::GetValueByParamID(unsigned long id, float& value)
{
    const unsigned long section = id >> 24 & 0xFF;
    const unsigned long channel = id >> 16 & 0xFF;
    const unsigned long page = id >> 8 & 0xFF;
    const unsigned long param = id & 0xFF;
    if (page != 0)
        return;
    const bool input = section == 1 && param == 13;
    if (input || (section == 4 && param == 7))
    {
        const ChannelInfo info = GetChannelInfoFromID(fInfo.fDevType, CurrentRateMode(), fOpticalBankModes[0],
                                                      fOpticalBankModes[1], fOpticalBankModes[2],
                                                      fOpticalBankModes[3], int(channel), !input);
        value = float(info.fNumber);
    }
    else if (section == 4 && param == 8)
        value = float(fOutputMap.GetChannelMap(channel));
}
