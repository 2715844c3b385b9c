// What a client device does with a message from its client: a parameter change, a radio-button
// choice, a page change, a banking or flip command, or a multiplexor selector change. Everything
// that arrives from the network is checked here: numbers in addresses against the interface's
// counts, values for being finite numbers within the parameter's range.
#include "osc/OSCPage.h"
#include "osc/OSCParameters.h"

#include "model/Device.h"
#include "model/Value.h"

#include <algorithm>
#include <cmath>

using namespace OSCParameters;

namespace
{
UString U(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}

const UString kInOutToken = U("inout");
const UString kDInOutToken = U("Dinout");
const UString kOff = U("OFF");

// Reads a decimal number (an optional minus sign and at least one digit) at `pos`; false when
// there is none. A number of any size is read whole and held at +-kFar, beyond every strip, so
// that it names none (and adding a first strip to it cannot overflow).
constexpr long long kFar = 1000000;
bool ReadNumber(std::string const& text, std::size_t& pos, int& out)
{
    bool negative = false;
    if (pos < text.size() && text[pos] == '-')
    {
        negative = true;
        ++pos;
    }
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        return false;
    long long n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    {
        n = std::min(kFar, n * 10 + (text[pos] - '0'));
        ++pos;
    }
    out = static_cast<int>(negative ? -n : n);
    return true;
}

// A relative token: where `prefix` occurs in `token`, the strip number after it and, when
// `withSide`, ".side". A missing number counts as 0; side stays -1 when absent. False when the
// prefix is not in the token.
bool ReadRelative(UString const& token, UString const& prefix, bool withSide, int& n, int& side)
{
    const unsigned long at = token.find(prefix, 0);
    if (at == UString::npos)
        return false;
    const std::string bytes = token.string(UString::kOneByteEncoding, ' ', false);
    std::size_t pos = at + prefix.length();
    n = 0;
    side = -1;
    if (!ReadNumber(bytes, pos, n))
        return true;
    if (withSide && pos < bytes.size() && bytes[pos] == '.')
    {
        ++pos;
        int s = -1;
        if (ReadNumber(bytes, pos, s))
            side = s;
    }
    return true;
}

// An absolute number token: decimal digits only, below `limit`.
bool ReadAbsolute(UString const& token, unsigned long limit, int& out)
{
    const std::string bytes = token.string(UString::kOneByteEncoding, ' ', false);
    std::size_t pos = 0;
    int n = 0;
    if (bytes.empty() || bytes[0] == '-' || !ReadNumber(bytes, pos, n) || pos != bytes.size())
        return false;
    if (static_cast<unsigned long>(n) >= limit)
        return false;
    out = n;
    return true;
}

// How many channels the absolute channel level of a table may name.
unsigned long ChannelLimit(Device& device, int table)
{
    switch (table)
    {
    case 1:
        return device.GetNumInputChannels();
    case 2:
    case 3:
        return device.GetNumMixBusses();
    case 4:
        return device.GetNumOutputChannels();
    case 8:
        return device.GetNumHostInputs();
    default:
        return 1; // talkback, device and reverb: channel 0 only
    }
}

// The number a client sent, made fit for a parameter: false for anything that is not a finite
// number; otherwise the number is held within the parameter's range in control units.
bool FitValue(Value& value, float& number)
{
    if (!std::isfinite(number) || value.GetKind() != Value::kKindNumber)
        return false;
    float lo = value.ConvertToUIControlValue(value.GetMinValue());
    float hi = value.ConvertToUIControlValue(value.GetMaxValue());
    if (std::isfinite(lo) && std::isfinite(hi))
    {
        if (lo > hi)
            std::swap(lo, hi);
        number = std::clamp(number, lo, hi);
    }
    return true;
}

// Sets a parameter from a client; true when the parameter now holds exactly what was sent.
bool SetFromClient(Value* value, float number, OSCDevice* client)
{
    const float sent = number;
    if (value == nullptr || !FitValue(*value, number))
        return false;
    value->SetOSCDeviceValue(number, client);
    value->BroadcastToHardware();
    return number == sent;
}
} // namespace

void OSCDevice::ProcessMessage(OSC::SetValueCommand const& command)
{
    if (fCurrentPage == nullptr)
        return;
    OSCPage* page = fCurrentPage;
    // 1-2: route, then let every preprocessing widget see the routed message; the last that
    // takes it wins.
    const OSC::SetValueCommand routed = ApplyRoutingClientToHost(command);
    OSC::SetValueCommand working = routed;
    for (OSCPreprocessingWidget* widget : page->fPreprocessingWidgets)
    {
        OSC::SetValueCommand out;
        out.fSender = IpEndpointName(IpEndpointName::ANY_ADDRESS, IpEndpointName::ANY_PORT);
        if (widget->Process(routed, out))
            working = out;
    }
    const UString& address = working.fAddress;
    const float value = working.fValue;
    // A number only arrives with a float argument; a message without one carries no value.
    const bool hasNumber = working.fKind == OSC::SetValueCommand::kFloat;

    // 3: a fresh list per message, so no token of an earlier message survives.
    std::vector<UString> unchanged;
    const int count = TokenizeOSCUrl(address, unchanged);
    std::vector<UString> tokens = unchanged;
    // 4: the in-or-out tables.
    if (count >= 1)
    {
        if (tokens[0] == kInOutToken)
            tokens[0] = page->fOutputsShown ? kTableOutput : kTableInput;
        else if (tokens[0] == kDInOutToken)
            tokens[0] = fDeviceFlip ? kTableOutput : kTableInput;
    }

    int table, channel, pageCode, param;
    Device* device = GetDevice();
    if (count >= 4 && ConvertOSCUrlToGlobalID(tokens, table, channel, pageCode, param))
    {
        if (device == nullptr)
            return;
        // 5.1: the channel level, relative or absolute.
        bool mixRelative = false, inputRelative = false, outputRelative = false;
        int n = 0, side = -1;
        UString const& channelToken = tokens[1];
        if (ReadRelative(channelToken, kFirstVisibleInputChannelStripOffset, true, n, side))
        {
            channel = n + page->fFirstVisibleInput;
            inputRelative = true;
        }
        else if (ReadRelative(channelToken, kFirstVisibleDeviceInputChannelStripOffset, true, n, side))
        {
            channel = n + fFirstVisibleDeviceInput;
            inputRelative = true;
        }
        else if (ReadRelative(channelToken, kFirstVisibleEnabledBusOffset, false, n, side))
        {
            channel = n + page->fFirstVisibleBus;
            mixRelative = true;
        }
        else if (ReadRelative(channelToken, kFirstVisibleDeviceEnabledBusOffset, false, n, side))
        {
            channel = n + fFirstVisibleDeviceBus;
            mixRelative = true;
        }
        else if (ReadRelative(channelToken, kFirstVisibleOutputChannelStripOffset, true, n, side))
        {
            channel = n + page->fFirstVisibleOutput;
            outputRelative = true;
        }
        else if (ReadRelative(channelToken, kFirstVisibleDeviceOutputChannelStripOffset, true, n, side))
        {
            channel = n + fFirstVisibleDeviceOutput;
            outputRelative = true;
        }
        else if (ReadRelative(channelToken, kFirstVisibleIOChannelStripOffset, true, n, side))
        {
            const bool outputs = page->fOutputsShown;
            channel = n + (outputs ? page->fFirstVisibleOutput : page->fFirstVisibleInput);
            (outputs ? outputRelative : inputRelative) = true;
        }
        else if (ReadRelative(channelToken, kFirstVisibleDeviceIOChannelStripOffset, true, n, side))
        {
            channel = n + (fDeviceFlip ? fFirstVisibleDeviceOutput : fFirstVisibleDeviceInput);
            (fDeviceFlip ? outputRelative : inputRelative) = true;
        }
        else if (!ReadAbsolute(channelToken, ChannelLimit(*device, table), channel))
        {
            return; // neither relative nor a channel the interface has
        }
        // 5.2: the page level of the cross-point table is an input.
        if (table == 2)
        {
            int pageSide = -1;
            if (ReadRelative(tokens[2], kFirstVisibleInputChannelStripOffset, true, n, pageSide))
            {
                pageCode = n + page->fFirstVisibleBusInput;
                inputRelative = true;
                side = pageSide;
            }
            else if (ReadRelative(tokens[2], kFirstVisibleDeviceInputChannelStripOffset, true, n, pageSide))
            {
                pageCode = n + fFirstVisibleDeviceBusInput;
                inputRelative = true;
                side = pageSide;
            }
            else if (!ReadAbsolute(tokens[2], device->GetNumInputChannels(), pageCode))
            {
                return;
            }
        }
        // 5.3
        unsigned long id = 0;
        if (!ConvertRelativeToGlobalID(table, channel, pageCode, param, mixRelative, inputRelative,
                                       outputRelative, side, id))
            return;
        // 5.4
        std::vector<unsigned long> words;
        auto listed = page->fDependencies.find(id);
        if (listed != page->fDependencies.end())
            words = listed->second;
        // 5.5
        auto radio = page->fRadioButtons.find(id);
        if (radio != page->fRadioButtons.end())
        {
            if (hasNumber)
                ProcessRadioButtonMessage(id, unchanged, value, words, radio->second);
            return;
        }
        // 5.6: only a number within the parameter's range reaches it.
        if (!hasNumber)
            return;
        const bool asSent = SetFromClient(device->GetValueByNameSafe(id), value, this);
        // 5.7: the sender gets the display text of what it moved and, when the parameter does
        // not hold what it sent (refused or held within the range), the value itself too, so
        // that its control shows what the console has.
        std::vector<unsigned long> echo;
        for (unsigned long word : words)
        {
            if ((word & kURLStringDisplay) != 0 || (!asSent && (word & kURLFloatValue) != 0))
                echo.push_back(word);
        }
        if (!echo.empty())
            SendParameter(id, echo, false); // one bundle
        return;
    }

    // 6.1: a page of this client.
    auto named = fPages.find(address);
    if (named != fPages.end())
    {
        fCurrentPage = named->second;
        SendAllParametersOnPage(fCurrentPage);
        return;
    }
    // 6.2: a command, with the value 1.0 only.
    if (value == 1.0f && ProcessCommand(address))
        return;
    // 6.3: a selector of the current page's multiplexors (a number, not NaN or infinity).
    if (!std::isfinite(value))
        return;
    for (std::size_t i = 0; i < page->fMultiplexors.size(); ++i)
    {
        OSC::Multiplexor* multiplexor = page->fMultiplexors[i];
        if (multiplexor->fState.count(address) != 0)
            TransitionMultiplexor(*multiplexor, address, value);
    }
}

bool OSCDevice::ProcessCommand(UString const& address)
{
    OSCPage* page = fCurrentPage;
    const std::string a = address.string(UString::kOneByteEncoding, ' ', false);
    const int inputs = InputStrips();
    const int outputs = OutputStrips();
    if (a == "/fvInCS++")
        FirstVisibleInputCSIncrement();
    else if (a == "/fvInCS--")
        FirstVisibleInputCSDecrement();
    else if (a == "/fvDInCS++")
        FirstVisibleDeviceInputCSIncrement();
    else if (a == "/fvDInCS--")
        FirstVisibleDeviceInputCSDecrement();
    else if (a == "/fvIOCS++")
        page->fOutputsShown ? FirstVisibleOutputCSIncrement() : FirstVisibleInputCSIncrement();
    else if (a == "/fvIOCS--")
        page->fOutputsShown ? FirstVisibleOutputCSDecrement() : FirstVisibleInputCSDecrement();
    else if (a == "/fvDIOCS++")
        fDeviceFlip ? FirstVisibleDeviceOutputCSIncrement() : FirstVisibleDeviceInputCSIncrement();
    else if (a == "/fvDIOCS--")
        fDeviceFlip ? FirstVisibleDeviceOutputCSDecrement() : FirstVisibleDeviceInputCSDecrement();
    else if (a == "/fvOutCS++")
        FirstVisibleOutputCSIncrement();
    else if (a == "/fvOutCS--")
        FirstVisibleOutputCSDecrement();
    else if (a == "/fvDOutCS++")
        FirstVisibleDeviceOutputCSIncrement();
    else if (a == "/fvDOutCS--")
        FirstVisibleDeviceOutputCSDecrement();
    else if (a == "/fvInCS+=8")
    {
        if (inputs > page->fVisibleInputs)
        {
            page->fFirstVisibleInput += 8;
            if (page->fFirstVisibleInput + page->fVisibleInputs >= inputs)
                page->fFirstVisibleInput = inputs - page->fVisibleInputs;
            page->fFirstVisibleBusInput = page->fFirstVisibleInput;
            PageBankingChanged();
        }
    }
    else if (a == "/fvInCS-=8")
    {
        page->fFirstVisibleInput = std::max(0, page->fFirstVisibleInput - 8);
        page->fFirstVisibleBusInput = page->fFirstVisibleInput;
        PageBankingChanged();
    }
    else if (a == "/fvOutCS+=8")
    {
        if (outputs > page->fVisibleOutputs)
        {
            page->fFirstVisibleOutput += 8;
            if (page->fFirstVisibleOutput + page->fVisibleOutputs >= outputs)
                page->fFirstVisibleOutput = outputs - page->fVisibleOutputs;
            PageBankingChanged();
        }
    }
    else if (a == "/fvOutCS-=8")
    {
        page->fFirstVisibleOutput = std::max(0, page->fFirstVisibleOutput - 8);
        PageBankingChanged();
    }
    else if (a == "/fvEB++")
    {
        if (EnabledBuses() >= page->fFirstVisibleBus + page->fVisibleBuses + 1)
        {
            ++page->fFirstVisibleBus;
            PageBankingChanged();
        }
    }
    else if (a == "/fvEB--")
    {
        if (page->fFirstVisibleBus > 0)
        {
            --page->fFirstVisibleBus;
            PageBankingChanged();
        }
    }
    else if (a == "/fvDEB++")
    {
        // The first visible bus stays on a bus the interface has.
        if (fFirstVisibleDeviceBus + 1 < EnabledBuses())
        {
            ++fFirstVisibleDeviceBus;
            DeviceBankingChanged();
        }
    }
    else if (a == "/fvDEB--")
    {
        if (fFirstVisibleDeviceBus > 0)
        {
            --fFirstVisibleDeviceBus;
            DeviceBankingChanged();
        }
    }
    else if (a == "/flip")
    {
        page->fOutputsShown = !page->fOutputsShown;
        PageBankingChanged();
    }
    else if (a == "/Dflip")
    {
        fDeviceFlip = !fDeviceFlip;
        DeviceBankingChanged();
    }
    else
        return false;
    return true;
}

void OSCDevice::ProcessRadioButtonMessage(unsigned long globalID, std::vector<UString> const& tokens,
                                          float value, std::vector<unsigned long> const& words,
                                          std::map<float, UString>& buttons)
{
    Device* device = GetDevice();
    if (device == nullptr || tokens.size() < 5)
        return;
    UString const& pressed = tokens[4];
    auto addressOf = [&](UString const& name, unsigned long word)
    {
        UString address = ConvertPartsToOSCUrl(tokens[0], tokens[1], tokens[2], tokens[3], name);
        return (word & kURLRouted) != 0 ? ApplyRoutingHostToClient(address) : address;
    };
    auto show = [&](UString const* lit)
    {
        for (auto const& [buttonValue, name] : buttons)
        {
            for (unsigned long word : words)
            {
                if ((word & kURLRadioButton) != 0)
                    SendFloat(addressOf(name, word), lit != nullptr && name == *lit ? 1.0f : 0.0f);
            }
        }
    };
    // A message that names no button of the group (four tokens, or an unknown name) is ignored.
    bool named = false;
    for (auto const& [buttonValue, name] : buttons)
        named |= name == pressed;
    if (!named)
        return;
    Value* target = device->GetValueByNameSafe(globalID);
    if (value == 1.0f)
    {
        for (auto const& [buttonValue, name] : buttons)
        {
            if (name == pressed)
                SetFromClient(target, buttonValue, this);
        }
        show(&pressed);
    }
    else if (value == 0.0f)
    {
        // Only the release of the button that is selected turns the group off; releasing any
        // other button changes nothing.
        if (target == nullptr)
            return;
        const float current = target->GetUIControlValue();
        bool releasedSelected = false;
        bool hasOff = false;
        for (auto const& [buttonValue, name] : buttons)
        {
            releasedSelected |= name == pressed && buttonValue == current;
            hasOff |= name == kOff;
        }
        if (!releasedSelected || !hasOff)
            return;
        for (auto const& [buttonValue, name] : buttons)
        {
            if (name == kOff)
                SetFromClient(target, buttonValue, this);
        }
        show(nullptr);
    }
}

void OSCDevice::TransitionMultiplexor(OSC::Multiplexor& multiplexor, UString const& address, float value)
{
    auto selected = multiplexor.GetCurrentlySelectedOutput();
    BeginTransaction();
    if (selected != multiplexor.fOutputs.end())
    {
        OSC::Multiplexor::Output& output = **selected;
        for (auto const& [id, words] : output.fDependencies)
            SendParameter(id, words, true);
        for (OSCWidget* widget : output.fWidgets)
            widget->SendDefaults();
    }
    CompleteTransaction();
    multiplexor.fState[address] = value;
}
