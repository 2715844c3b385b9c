// What a client device sends: messages, parameters in their forms, radio buttons, whole pages,
// blanking, and the transactions that collect them into one bundle.
#include "osc/OSCPage.h"
#include "osc/OSCParameters.h"

#include "model/Device.h"
#include "model/Value.h"

#include <osc/OscOutboundPacketStream.h>

#include <exception>

using namespace OSCParameters;

namespace
{
// OSC pads strings to a multiple of four bytes. Adding 3 and clearing the two lowest bits rounds
// up: 5 gives 8, while 8 stays 8.
std::size_t RoundUp4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

// One byte per character, characters above 127 as a blank; the text ends at a NUL.
std::string Bytes(UString const& text)
{
    std::string bytes = text.string(UString::kOneByteEncoding, ' ', false);
    // Without a NUL, find() gives npos and substr() keeps the whole text.
    return bytes.substr(0, bytes.find('\0'));
}

const UString kStr("/str", UString::kOneByteEncoding);
const UString kFlip("/flip", UString::kOneByteEncoding);
const UString kDFlip("/Dflip", UString::kOneByteEncoding);
const UString kInOut("inout", UString::kOneByteEncoding);
const UString kDInOut("Dinout", UString::kOneByteEncoding);
const UString kRightSuffix(".1", UString::kOneByteEncoding);
const UString kSlash("/", UString::kOneByteEncoding);

// Joins the prefix, OSCDecimal(n) and, for the right side of a pair, ".1" into one address token.
UString Relative(UString const& prefix, int n, bool right)
{
    UString token = prefix;
    token.append(OSCDecimal(n));
    if (right)
        token.append(kRightSuffix);
    return token;
}
} // namespace

// Writes one message into the bundle that is already open, so OpenOwnBundle() or
// BeginTransaction() has to come first. False means the message was left out and counted in
// fDroppedMessages; the bundle can still take smaller ones.
bool OSCDevice::Append(std::string const& address, int kind, float value, std::string const& text)
{
    // The whole message is measured first: the bundle's size slot, the address, the type tags
    // and the argument. One that does not fit is left out before anything of it is written, so
    // the bundle stays whole.
    const std::size_t argument = kind == OSC::SetValueCommand::kFloat    ? 4
                                 : kind == OSC::SetValueCommand::kString ? RoundUp4(text.size() + 1)
                                                                         : 0;
    // The type tags take 4 bytes with or without an argument: a comma, at most one tag, and NULs.
    // "/flip" with a float needs 4 + 8 + 4 + 4 = 20 bytes.
    const std::size_t needed = 4 + RoundUp4(address.size() + 1) + 4 + argument;
    if (fStream->Size() + needed > fStream->Capacity())
    {
        // 16 bytes of bundle head and the closing of nothing: what an empty bundle leaves.
        constexpr std::size_t kHead = 16;
        // Going on in a new bundle helps only inside a transaction, only if the message fits an
        // empty bundle, and only if the present one holds something worth sending. Otherwise the
        // message is dropped.
        if (!fInTransaction || kHead + needed > fStream->Capacity() || fStream->Size() <= kHead)
        {
            ++fDroppedMessages;
            return false;
        }
        // A transaction that outgrows its bundle goes on in the next one.
        *fStream << osc::EndBundle;
        if (fNetworkManager != nullptr)
            fNetworkManager->SendBuffer(this, fStream->Data(), fStream->Size());
        // Clearing has to wait until SendBuffer() has been given the stream's data. A new bundle
        // is opened at once because the message below, and the rest of the transaction, are
        // written into it.
        fStream->Clear();
        *fStream << osc::BeginBundleImmediate;
    }
    *fStream << osc::BeginMessage(address.c_str());
    // Other kinds, such as kNoArgument, write no argument, which matches the 0 bytes measured for
    // them above.
    if (kind == OSC::SetValueCommand::kFloat)
        *fStream << value;
    else if (kind == OSC::SetValueCommand::kString)
        *fStream << text.c_str();
    *fStream << osc::EndMessage;
    return true;
}

bool OSCDevice::Append(UString const& address, int kind, float value, UString const& text)
{
    // Converting before measuring matters: the sizes are then those of the one-byte text that is
    // really written, not of the UString.
    return Append(Bytes(address), kind, value, Bytes(text));
}

// Inside a transaction this leaves the stream alone, so the caller's messages join the bundle
// being collected. Otherwise it discards leftovers and starts a bundle that SendOwnBundle()
// closes.
bool OSCDevice::OpenOwnBundle()
{
    if (fInTransaction)
        return true;
    fStream->Clear();
    *fStream << osc::BeginBundleImmediate;
    return true;
}

// Counterpart of OpenOwnBundle(). Inside a transaction nothing is sent here, since
// CompleteTransaction() closes and sends the shared bundle.
void OSCDevice::SendOwnBundle()
{
    if (fInTransaction)
        return;
    *fStream << osc::EndBundle;
    if (fNetworkManager != nullptr)
        fNetworkManager->SendBuffer(this, fStream->Data(), fStream->Size());
    fStream->Clear();
}

// Starts collecting messages into one bundle. Transactions don't nest: a second call clears what
// the first has collected and not yet sent, and the first CompleteTransaction() ends both.
void OSCDevice::BeginTransaction()
{
    fStream->Clear();
    fInTransaction = false;
    try
    {
        *fStream << osc::BeginBundleImmediate;
        // Set only once the bundle head is written. If that throws, the flag stays false and later
        // messages go out in bundles of their own.
        fInTransaction = true;
    }
    catch (std::exception const&)
    {
        fStream->Clear();
    }
}

// Sends what is still in the stream; earlier parts of a large transaction may already have left
// through Append(). Without an open transaction it sends nothing.
void OSCDevice::CompleteTransaction()
{
    if (fInTransaction)
    {
        // Exceptions stop here so that the stream is still cleared and the flag reset; otherwise
        // later messages would keep joining a transaction that nobody completes.
        try
        {
            *fStream << osc::EndBundle;
            if (fNetworkManager != nullptr)
                fNetworkManager->SendBuffer(this, fStream->Data(), fStream->Size());
        }
        catch (std::exception const&)
        {
        }
        fStream->Clear();
    }
    fInTransaction = false;
}

// Sends one command, either in a bundle of its own or as part of the open transaction.
void OSCDevice::SendMessage(OSC::SetValueCommand const& command)
{
    try
    {
        OpenOwnBundle();
        Append(command.fAddress, command.fKind, command.fValue, command.fText);
        SendOwnBundle();
    }
    catch (std::exception const&)
    {
        // Outside a transaction a half-written bundle is thrown away. Inside one, clearing would
        // also lose the messages collected before this one.
        if (!fInTransaction)
            fStream->Clear();
    }
}

void OSCDevice::SendFloat(UString const& address, float value)
{
    OSC::SetValueCommand command;
    command.fAddress = address;
    command.fValue = value;
    command.fKind = OSC::SetValueCommand::kFloat;
    command.fSender = fEndpoint;
    SendMessage(command);
}

// Builds "/table/channel/page/param" for one parameter. The bits of word choose which tokens
// become relative to the first visible strip or bus, and whether the result is routed for the
// client.
UString OSCDevice::CreateURL(unsigned long globalID, unsigned long word) const
{
    // The id packs four numbers, one per byte, from the top: 0x02030405 is table 2, channel 3,
    // page 4, param 5.
    int table = static_cast<int>((globalID >> 24) & 0xFF);
    int channel = static_cast<int>((globalID >> 16) & 0xFF);
    int page = static_cast<int>((globalID >> 8) & 0xFF);
    int param = static_cast<int>(globalID & 0xFF);
    const bool mixRelative = (word & (kURLFirstVisibleBus | kURLFirstVisibleDeviceBus)) != 0;
    const bool inputRelative = (word & (kURLFirstVisibleInput | kURLFirstVisibleDeviceInput)) != 0;
    const bool outputRelative = (word & (kURLFirstVisibleOutput | kURLFirstVisibleDeviceOutput)) != 0;
    const bool inOut = (word & (kURLInOut | kURLDeviceInOut)) != 0;
    // Starts as the left side; if it is nonzero after the conversion below, the relative strip
    // token ends in ".1".
    int isRight = 0;
    ConvertGlobalIDToRelative(table, channel, page, param, mixRelative, inputRelative, outputRelative,
                              isRight);

    // The tokens of the identifier itself: a level that does not become relative keeps the
    // channel (or input) number of the parameter, an address the console also accepts.
    UString tableToken, channelToken, pageToken, paramToken;
    ConvertGlobalIDToOSCUrl(globalID, tableToken, channelToken, pageToken, paramToken);

    // Only tables 1 and 4 have the combined in/out form. If both bits are set, kURLInOut wins over
    // kURLDeviceInOut.
    if (table == 1 || table == 4)
    {
        if ((word & kURLInOut) != 0)
            tableToken = kInOut;
        else if ((word & kURLDeviceInOut) != 0)
            tableToken = kDInOut;
    }
    if (inputRelative)
    {
        const bool deviceLevel = (word & kURLFirstVisibleDeviceInput) != 0;
        const bool pageLevel = (word & kURLFirstVisibleInput) != 0;
        if (table == 1)
        {
            const int r = ConvertAbsInputToRelativeInput(channel, deviceLevel);
            // -1 means the input has no relative position; the absolute token from above then
            // stays in the address.
            if (r != -1)
            {
                // The prefix depends on two choices: in/out or plain input strip, and page or
                // device level. With r = 2 on the right side, the token is that prefix, then 2,
                // then ".1".
                UString const& prefix = inOut ? (pageLevel ? kFirstVisibleIOChannelStripOffset
                                                           : kFirstVisibleDeviceIOChannelStripOffset)
                                              : (pageLevel ? kFirstVisibleInputChannelStripOffset
                                                           : kFirstVisibleDeviceInputChannelStripOffset);
                channelToken = Relative(prefix, r, isRight != 0);
            }
        }
        else if (table == 2)
        {
            // In table 2 the channel is the bus and the page is the input, so the input's position
            // replaces pageToken here. The bus is handled separately below, and one address can
            // have both relative.
            const int r = ConvertAbsBusInputToRelativeBusInput(page, deviceLevel);
            if (r != -1)
                pageToken = Relative(pageLevel ? kFirstVisibleInputChannelStripOffset
                                               : kFirstVisibleDeviceInputChannelStripOffset,
                                     r, isRight != 0);
        }
    }
    // Tables 2 and 3 carry the bus in the channel number. A bus token never gets the ".1" suffix.
    if (mixRelative && (table == 2 || table == 3))
    {
        const bool pageLevel = (word & kURLFirstVisibleBus) != 0;
        const int m = ConvertAbsActiveBusToRelativeBus(channel, (word & kURLFirstVisibleDeviceBus) != 0);
        if (m != -1)
            channelToken = Relative(
                pageLevel ? kFirstVisibleEnabledBusOffset : kFirstVisibleDeviceEnabledBusOffset, m, false);
    }
    // Outputs become relative in table 4 only, with the same choice of prefixes as inputs and the
    // same fallback to the absolute token on -1.
    if (outputRelative && table == 4)
    {
        const bool pageLevel = (word & kURLFirstVisibleOutput) != 0;
        const int m = ConvertAbsOutputToRelativeOutput(channel, (word & kURLFirstVisibleDeviceOutput) != 0);
        if (m != -1)
        {
            UString const& prefix = inOut ? (pageLevel ? kFirstVisibleIOChannelStripOffset
                                                       : kFirstVisibleDeviceIOChannelStripOffset)
                                          : (pageLevel ? kFirstVisibleOutputChannelStripOffset
                                                       : kFirstVisibleDeviceOutputChannelStripOffset);
            channelToken = Relative(prefix, m, isRight != 0);
        }
    }
    UString url = kSlash;
    url.append(tableToken).append(kSlash).append(channelToken).append(kSlash).append(pageToken);
    url.append(kSlash).append(paramToken);
    // Routing works on the finished address, so it has to follow all the token replacements.
    if ((word & kURLRouted) != 0)
        url = ApplyRoutingHostToClient(url);
    return url;
}

// Sends one parameter once for each word that asks for a form fitting its kind, with its current
// or its default value. An id the device doesn't know is ignored.
void OSCDevice::SendParameter(unsigned long globalID, std::vector<unsigned long> const& words, bool defaults)
{
    Device* device = GetDevice();
    Value* value = device != nullptr ? device->GetValueByNameSafe(globalID) : nullptr;
    if (value == nullptr)
        return;
    try
    {
        // Outside a transaction all forms share this one bundle, and a form that no longer fits is
        // dropped, because Append() goes on in a new bundle only within a transaction.
        OpenOwnBundle();
        const bool number = value->GetKind() == Value::kKindNumber;
        for (unsigned long word : words)
        {
            // Each word yields at most one message: for a number the float form goes before the
            // display string. A word with only kURLRadioButton sends nothing here; the callers
            // pass it to SendRadioButton().
            if ((word & kURLFloatValue) != 0 && number)
            {
                const float v = defaults ? value->GetUIControlDefaultValue() : value->GetUIControlValue();
                Append(CreateURL(globalID, word), OSC::SetValueCommand::kFloat, v, UString());
            }
            else if ((word & kURLStringDisplay) != 0 && number)
            {
                UString address = CreateURL(globalID, word);
                // The suffix gives the display text an address apart from that of the float value.
                address.append(kStr);
                const UString text = defaults
                                         ? value->GetUIStringWithUIValue(value->GetUIControlDefaultValue())
                                         : value->GetUIStringWithHardwareValue(value->GetHardwareValue());
                Append(address, OSC::SetValueCommand::kString, 0.0f, text);
            }
            else if ((word & kURLStringValue) != 0 && !number)
            {
                // The default text of a text Value is empty: the model keeps none beside the text.
                const UString text = defaults ? UString() : value->GetString();
                Append(CreateURL(globalID, word), OSC::SetValueCommand::kString, 0.0f, text);
            }
        }
        SendOwnBundle();
    }
    catch (std::exception const&)
    {
        if (!fInTransaction)
            fStream->Clear();
    }
}

// Sends one float for each button of a group. The buttons are looked up in fCurrentPage, so a page
// being filled has to be the current one for its own groups to be found.
void OSCDevice::SendRadioButton(unsigned long globalID, unsigned long word)
{
    Device* device = GetDevice();
    if (device == nullptr || fCurrentPage == nullptr)
        return;
    auto buttons = fCurrentPage->fRadioButtons.find(globalID);
    if (buttons == fCurrentPage->fRadioButtons.end())
        return;
    Value* value = device->GetValueByNameSafe(globalID);
    if (value == nullptr)
        return;
    const float current = value->GetUIControlValue();
    for (auto const& [buttonValue, name] : buttons->second)
    {
        UString address = CreateURL(globalID, word);
        address.append(kSlash).append(name);
        if ((word & kURLRouted) != 0)
            address = ApplyRoutingHostToClient(address);
        // The comparison is exact. With buttons 1, 2 and 3 and a current value of 2, they receive
        // 0, 1 and 0; a value between two buttons turns all of them off.
        SendFloat(address, current == buttonValue ? 1.0f : 0.0f);
    }
}

// Refreshes everything the page shows: parameters, radio buttons, multiplexor states, the two flip
// states and widgets.
void OSCDevice::SendAllParametersOnPage(OSCPage* page)
{
    if (page == nullptr)
        return;
    // The sends below check fInTransaction and collect in this bundle instead of each sending its
    // own; Append() starts another when it is full.
    BeginTransaction();
    for (auto const& [id, words] : page->fDependencies)
    {
        SendParameter(id, words, false);
        for (unsigned long word : words)
        {
            if ((word & kURLRadioButton) != 0)
                SendRadioButton(id, word);
        }
    }
    for (OSC::Multiplexor* multiplexor : page->fMultiplexors)
    {
        for (auto const& [address, value] : multiplexor->fState)
            SendFloat(page->ApplyRoutingHostToClient(address), value);
    }
    SendFloat(page->ApplyRoutingHostToClient(kFlip), page->fOutputsShown ? 1.0f : 0.0f);
    SendFloat(page->ApplyRoutingHostToClient(kDFlip), fDeviceFlip ? 1.0f : 0.0f);
    // Widgets get 0 here, where Update() gives them the id of the parameter that changed.
    for (OSCWidget* widget : page->fWidgets)
        widget->Update(0);
    CompleteTransaction();
}

// Replays the page's stored blanking commands. Both callers here wrap it in a transaction; without
// one, every command would leave in its own bundle.
void OSCDevice::BlankPage(OSCPage* page)
{
    if (page == nullptr)
        return;
    for (OSC::SetValueCommand const& command : page->fBlankingList)
        SendMessage(command);
}

void OSCDevice::BlankEveryPage()
{
    // One transaction per page, so each page's blanking is sent before the next page begins.
    for (auto& [name, page] : fPages)
    {
        BeginTransaction();
        BlankPage(page);
        CompleteTransaction();
    }
}

// Passes a changed parameter on to the current page; other pages are not touched. An id found in
// fDependencies is answered from that table alone, and multiplexors and widgets are asked only
// about the remaining ids.
void OSCDevice::Update(unsigned long globalID)
{
    if (fCurrentPage == nullptr)
        return;
    auto found = fCurrentPage->fDependencies.find(globalID);
    if (found != fCurrentPage->fDependencies.end())
    {
        // Sending never rebuilds the page's tables.
        std::vector<unsigned long> const& words = found->second;
        SendParameter(globalID, words, false);
        for (unsigned long word : words)
        {
            if ((word & kURLRadioButton) != 0)
                SendRadioButton(globalID, word);
        }
        return;
    }
    for (OSC::Multiplexor* multiplexor : fCurrentPage->fMultiplexors)
        multiplexor->Update(globalID);
    // Only the answer of FindDependency() counts; the list's contents are not read here.
    std::vector<unsigned long> scratch;
    for (OSCWidget* widget : fCurrentPage->fWidgets)
    {
        if (widget->FindDependency(globalID, scratch))
            widget->Update(globalID);
    }
}

// Blanks and resets every page, then refills only the current one.
void OSCDevice::ReMapChannels()
{
    for (auto& [name, page] : fPages)
    {
        BeginTransaction();
        BlankPage(page);
        CompleteTransaction();
        // Comes after the blanking, so the commands sent are those the page held before its reset.
        page->ResetDependencies();
    }
    if (fCurrentPage != nullptr)
        SendAllParametersOnPage(fCurrentPage);
}
