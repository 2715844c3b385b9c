/*
 * Stands in for the card system in memory: one object serves as the card, its mixer and its
 * talkback interface. Each operation here except SetClient first passes Check, which counts the
 * call and can make it fail with a preset error; mixer operations on an input or bus go through
 * CheckCrossPoint, which also tests the numbers. Setters then store the value at once and write a
 * line to the log, and getters return the stored value, or zero or false after a failure. The
 * client hears of changes only through ChangeConfig and NotifyUser.
 */
#include "SimQuenlink/SimQuenlinkCard.h"

#include "CoreFoundation/CoreFoundation.h"

#include <cstdio>
#include <cstring>

using Quenlink::QuenlinkError;

namespace
{
constexpr int32_t kBadAddress = -50; // an input, output or bus the card does not have
constexpr uint32_t kChannelsPerWire = 24;
constexpr uint32_t kChannelsPerInterface = 12;
} // namespace

// Wire names must be filled first, since describe looks them up, for outputs as well. A wire
// carries two interfaces of 12 channels: 8 analog, then 4 ADAT. Channel 34 is on wire 34 / 24 = 1
// and is number 34 % 12 = 10 in its interface, so it becomes "Unit 2 ADAT-A". The descriptions are
// built once; renaming a wire later does not change them.
SimQuenlinkCard::SimQuenlinkCard()
{
    for (uint32_t w = 0; w < kInputs / kChannelsPerWire; ++w)
    {
        wireNames.push_back("Unit " + std::to_string(w + 1));
        wireConnected.push_back(true);
    }
    auto describe = [this](uint32_t n)
    {
        const uint32_t inInterface = n % kChannelsPerInterface;
        const std::string& wire = wireNames[n / kChannelsPerWire];
        return wire + (inInterface < 8 ? " Analog" : " ADAT-A");
    };
    for (uint32_t n = 0; n < kInputs; ++n)
    {
        inputs[n].description = describe(n);
        const uint32_t inInterface = n % kChannelsPerInterface;
        // Numbering restarts at the ADAT channels: 0 to 7 for analog, then 0 to 3, so channel 34
        // gets 10 - 8 = 2.
        bankIDs[n] = inInterface < 8 ? inInterface : inInterface - 8;
        inputs[n].mapping = n;
    }
    for (uint32_t n = 0; n < kOutputs; ++n)
        outputs[n].description = describe(n);
}

unsigned SimQuenlinkCard::TotalCalls() const
{
    unsigned n = 0;
    for (unsigned c : fCalls)
        n += c;
    return n;
}

// Clears only the counters and the log; the mixer state, preset errors and commit count stay.
void SimQuenlinkCard::ResetCalls()
{
    fCalls.fill(0);
    log.clear();
}

// The call is counted before the error is looked up, so failed calls show in the counters too. On
// success the record is not touched: a caller that reuses one must clear it, or an old error seems
// to belong to the new call. The line number 100 + op tells which operation failed.
bool SimQuenlinkCard::Check(QuenlinkError* e, Op op)
{
    ++fCalls[op];
    if (fErrors[op] == 0)
        return true;
    e->fError = fErrors[op];
    e->fKind = 6;
    e->fLine = 100 + op;
    std::snprintf(e->fFile, sizeof e->fFile, "SimQuenlinkCard.cpp");
    return false;
}

// A preset error wins over a bad number. A bus is named by its even output id, so 6 means bus 3
// while 7 is refused with kBadAddress. Operations on an input alone pass output 0, and those on a
// bus alone pass input 0, so that the unused half passes the test.
bool SimQuenlinkCard::CheckCrossPoint(QuenlinkError* e, Op op, uint32_t out, uint32_t in)
{
    if (!Check(e, op))
        return false;
    if (in < kInputs && out < kOutputs && out % 2 == 0)
        return true;
    e->fError = kBadAddress;
    return false;
}

// An argument of -1 means no value and is left out, so "SetPan" with 4, 2 and 10 gives the line
// "SetPan 4 2 10". With logging off the setters still store their values.
void SimQuenlinkCard::Log(char const* what, long a, long b, long c)
{
    if (!logging)
        return;
    std::string line = what;
    for (long v : {a, b, c})
        if (v != -1)
            line += " " + std::to_string(v);
    log.push_back(line);
}

void SimQuenlinkCard::CopyName(std::string const& name, char* buffer, uint32_t size) const
{
    // A size of 0 must stop here, because size - 1 below would wrap to the largest 32-bit number.
    if (buffer == nullptr || size == 0)
        return;
    if (unterminatedNames)
    {
        // Plays the case of a name that fills the buffer and has no terminating zero, so a caller
        // must limit its reading to size.
        std::memset(buffer, 'X', size);
        return;
    }
    // Keeps one byte for the zero: with size 8, "Unit 1 Analog" is cut to its first 7 characters.
    const size_t n = name.size() < size - 1 ? name.size() : size - 1;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
}

// Changes nothing in the card itself: set the new state first, then call this, as the client may
// read the card from inside the callback. It runs on the calling thread.
void SimQuenlinkCard::ChangeConfig()
{
    if (client != nullptr)
        client->ConfigChanged();
}

void SimQuenlinkCard::NotifyUser(Quenlink::UserNotification what)
{
    if (client != nullptr)
        client->NotifyUser(what);
}

// ---- QuenlinkCard

void SimQuenlinkCard::SetClient(Client* c)
{
    // Only the pointer is kept, so the client must stay alive until it is replaced. Null detaches
    // it, and both notifications then do nothing.
    client = c;
}

// Setters have already taken effect, so a commit is only counted and logged, and the wait flag
// makes no difference.
void SimQuenlinkCard::CommitChanges(QuenlinkError* e, bool)
{
    if (Check(e, kCommitChanges))
    {
        ++committed;
        Log("CommitChanges", 1);
    }
}

Quenlink::QuenlinkVardexAPI* SimQuenlinkCard::GetVardexAPI(QuenlinkError* e)
{
    // The sub-interface is this same object, so the caller must not delete it.
    return Check(e, kGetVardexAPI) ? this : nullptr;
}

Quenlink::QuenlinkTalkbackAPI* SimQuenlinkCard::GetTalkbackAPI(QuenlinkError* e)
{
    return Check(e, kGetTalkbackAPI) ? this : nullptr;
}

void SimQuenlinkCard::Close(QuenlinkError* e)
{
    // Closing leaves the state and the client in place, and later calls are still answered.
    if (Check(e, kClose))
        Log("Close", 1);
}

uint32_t SimQuenlinkCard::GetNumWires(QuenlinkError* e)
{
    return Check(e, kGetNumWires) ? static_cast<uint32_t>(wireNames.size()) : 0;
}

bool SimQuenlinkCard::IsWireConnected(QuenlinkError* e, uint32_t wire)
{
    // A wire number out of range reads as not connected and sets no error.
    return Check(e, kIsWireConnected) && wire < wireConnected.size() && wireConnected[wire];
}

void SimQuenlinkCard::GetWireDeviceName(QuenlinkError* e, uint32_t wire, char* buffer, uint32_t size)
{
    if (Check(e, kGetWireDeviceName))
        CopyName(wire < wireNames.size() ? wireNames[wire] : std::string(), buffer, size);
}

void SimQuenlinkCard::GetInputDescription(QuenlinkError* e, uint32_t input, char* buffer, uint32_t size)
{
    if (Check(e, kGetInputDescription))
        CopyName(input < kInputs ? inputs[input].description : std::string(), buffer, size);
}

void SimQuenlinkCard::GetInputState(QuenlinkError* e, uint32_t input, uint8_t* first, uint8_t* second)
{
    // On a failure or an unknown input both bytes keep what the caller put there, so they need a
    // value before the call.
    if (!Check(e, kGetInputState) || input >= kInputs)
        return;
    *first = inputs[input].first;
    *second = inputs[input].second;
}

void SimQuenlinkCard::GetOutputDescription(QuenlinkError* e, uint32_t output, char* buffer, uint32_t size)
{
    if (Check(e, kGetOutputDescription))
        CopyName(output < kOutputs ? outputs[output].description : std::string(), buffer, size);
}

void SimQuenlinkCard::GetOutputState(QuenlinkError* e, uint32_t output, uint8_t* flag, int32_t* word)
{
    if (!Check(e, kGetOutputState) || output >= kOutputs)
        return;
    *flag = outputs[output].flag;
    *word = outputs[output].word;
}

uint32_t SimQuenlinkCard::GetBankRelativeID(QuenlinkError* e, uint32_t channel)
{
    if (!Check(e, kGetBankRelativeID))
        return 0;
    return channel < kInputs ? bankIDs[channel] : 0;
}

void SimQuenlinkCard::GetCustomInputDescription(QuenlinkError* e, uint32_t input, uint32_t, CFStringRef* name)
{
    // Without a user name the caller's variable is not written, so it should hold null beforehand.
    // Otherwise the caller owns the new string and must release it. The kind is ignored: an input
    // has one name for all kinds.
    if (!Check(e, kGetCustomInputDescription) || input >= kInputs || !inputs[input].customName)
        return;
    *name = CFStringCreateWithCString(kCFAllocatorDefault, inputs[input].customName->c_str(),
                                      kCFStringEncodingUTF8);
}

void SimQuenlinkCard::SetCustomInputDescription(QuenlinkError* e, uint32_t input, uint32_t, CFStringRef name)
{
    if (!Check(e, kSetCustomInputDescription))
        return;
    // A null name is refused, so a name can be replaced here but not removed.
    if (input >= kInputs || name == nullptr)
    {
        e->fError = kBadAddress;
        return;
    }
    char buffer[512] = {};
    CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingUTF8);
    inputs[input].customName = buffer;
    // Log appends only numbers, so the text is put into the line itself: input 3 named "Vox" gives
    // "SetCustomInputDescription 3 Vox".
    Log(("SetCustomInputDescription " + std::to_string(input) + " " + buffer).c_str(), -1);
}

void SimQuenlinkCard::GetMeterCapability(QuenlinkError* e, uint32_t* capability)
{
    if (Check(e, kGetMeterCapability))
        *capability = meterCapability;
}

// ---- QuenlinkVardexAPI

bool SimQuenlinkCard::GetInputMute(QuenlinkError* e, uint32_t in)
{
    // The check must stand left of the &&, which then skips the array access for a bad input. The
    // getters below use the same order, or the ?: form of it.
    return CheckCrossPoint(e, kGetInputMute, 0, in) && inputs[in].mute;
}

void SimQuenlinkCard::SetInputMute(QuenlinkError* e, uint32_t in, bool mute)
{
    if (!CheckCrossPoint(e, kSetInputMute, 0, in))
        return;
    inputs[in].mute = mute;
    Log("SetInputMute", in, mute);
}

int32_t SimQuenlinkCard::GetInputTrim(QuenlinkError* e, uint32_t in)
{
    return CheckCrossPoint(e, kGetInputTrim, 0, in) ? inputs[in].trim : 0;
}

void SimQuenlinkCard::SetInputTrim(QuenlinkError* e, uint32_t in, int32_t trim)
{
    if (!CheckCrossPoint(e, kSetInputTrim, 0, in))
        return;
    inputs[in].trim = trim;
    Log("SetInputTrim", in, trim);
}

bool SimQuenlinkCard::GetSolo(QuenlinkError* e, uint32_t out, uint32_t in)
{
    // Cross points are stored by bus, hence out / 2, which loses nothing because the check lets
    // only even ids through.
    return CheckCrossPoint(e, kGetSolo, out, in) && busses[out / 2].crossPoints[in].solo;
}

bool SimQuenlinkCard::GetMute(QuenlinkError* e, uint32_t out, uint32_t in)
{
    return CheckCrossPoint(e, kGetMute, out, in) && busses[out / 2].crossPoints[in].mute;
}

int32_t SimQuenlinkCard::GetVolume(QuenlinkError* e, uint32_t out, uint32_t in)
{
    return CheckCrossPoint(e, kGetVolume, out, in) ? busses[out / 2].crossPoints[in].volume : 0;
}

int32_t SimQuenlinkCard::GetPan(QuenlinkError* e, uint32_t out, uint32_t in)
{
    return CheckCrossPoint(e, kGetPan, out, in) ? busses[out / 2].crossPoints[in].pan : 0;
}

bool SimQuenlinkCard::DoesFaderHaveResources(QuenlinkError* e, uint32_t out, uint32_t in)
{
    return CheckCrossPoint(e, kDoesFaderHaveResources, out, in) && busses[out / 2].crossPoints[in].resources;
}

bool SimQuenlinkCard::GetBusMute(QuenlinkError* e, uint32_t out)
{
    return CheckCrossPoint(e, kGetBusMute, out, 0) && busses[out / 2].mute;
}

int32_t SimQuenlinkCard::GetBusVolume(QuenlinkError* e, uint32_t out)
{
    return CheckCrossPoint(e, kGetBusVolume, out, 0) ? busses[out / 2].volume : 0;
}

uint32_t SimQuenlinkCard::GetBusResourceUsage(QuenlinkError* e, uint32_t out)
{
    return CheckCrossPoint(e, kGetBusResourceUsage, out, 0) ? busses[out / 2].resourceUsage : 0;
}

void SimQuenlinkCard::SetSolo(QuenlinkError* e, uint32_t out, uint32_t in, bool solo)
{
    if (!CheckCrossPoint(e, kSetSolo, out, in))
        return;
    busses[out / 2].crossPoints[in].solo = solo;
    Log("SetSolo", out, in, solo);
}

void SimQuenlinkCard::SetMute(QuenlinkError* e, uint32_t out, uint32_t in, bool mute)
{
    if (!CheckCrossPoint(e, kSetMute, out, in))
        return;
    busses[out / 2].crossPoints[in].mute = mute;
    Log("SetMute", out, in, mute);
}

void SimQuenlinkCard::SetVolume(QuenlinkError* e, uint32_t out, uint32_t in, int32_t volume)
{
    if (!CheckCrossPoint(e, kSetVolume, out, in))
        return;
    busses[out / 2].crossPoints[in].volume = volume;
    Log("SetVolume", out, in, volume);
}

void SimQuenlinkCard::SetPan(QuenlinkError* e, uint32_t out, uint32_t in, int32_t pan)
{
    if (!CheckCrossPoint(e, kSetPan, out, in))
        return;
    busses[out / 2].crossPoints[in].pan = pan;
    Log("SetPan", out, in, pan);
}

void SimQuenlinkCard::SetBusMute(QuenlinkError* e, uint32_t out, bool mute)
{
    if (!CheckCrossPoint(e, kSetBusMute, out, 0))
        return;
    busses[out / 2].mute = mute;
    Log("SetBusMute", out, mute);
}

void SimQuenlinkCard::SetBusVolume(QuenlinkError* e, uint32_t out, int32_t volume)
{
    if (!CheckCrossPoint(e, kSetBusVolume, out, 0))
        return;
    busses[out / 2].volume = volume;
    Log("SetBusVolume", out, volume);
}

void SimQuenlinkCard::ReadLevelMeters(QuenlinkError* e, Quenlink::QuenlinkLevelMeterRequest const* request,
                                      Quenlink::QuenlinkLevelMeterResults* results)
{
    if (!CheckCrossPoint(e, kReadLevelMeters, request->fOutputID, 0))
        return;
    // The count limits the loop over the fixed arrays of the request and results, so a larger one
    // is refused before anything is written.
    if (request->fCount > Quenlink::kMaxLevelMeters)
    {
        e->fError = kBadAddress;
        return;
    }
    for (uint32_t k = 0; k < request->fCount; ++k)
    {
        const uint32_t in = request->fInputs[k];
        // An unknown input keeps its slot, so later levels stay in request order; the slot itself,
        // like those past the count, is not written.
        if (in >= kInputs)
            continue;
        results->fInputLevels[k] = inputs[in].level;
        results->fIndicators[k] = inputs[in].indicator;
    }
    // The bus and its two outputs are metered separately: output id 6 reads bus 3 and then outputs
    // 6 and 7.
    Bus const& bus = busses[request->fOutputID / 2];
    results->fBusLeft = bus.left;
    results->fBusRight = bus.right;
    results->fOutputLeft = outputs[request->fOutputID].level;
    results->fOutputRight = outputs[request->fOutputID + 1].level;
}

void SimQuenlinkCard::GetResourceUsage(QuenlinkError* e, uint32_t* a, uint32_t* b, uint32_t* capacity)
{
    if (!Check(e, kGetResourceUsage))
        return;
    *a = resourceA;
    *b = resourceB;
    *capacity = resourceCapacity;
}

void SimQuenlinkCard::GetPCIUsage(QuenlinkError* e, uint32_t* x, uint32_t* y)
{
    if (!Check(e, kGetPCIUsage))
        return;
    *x = pciX;
    *y = pciY;
}

void SimQuenlinkCard::SetBalance(QuenlinkError* e, uint32_t out, uint32_t in, uint8_t balance)
{
    if (!CheckCrossPoint(e, kSetBalance, out, in))
        return;
    // Balance, width, their preference and pan are separate values; setting one leaves the others
    // alone.
    busses[out / 2].crossPoints[in].balance = balance;
    Log("SetBalance", out, in, balance);
}

void SimQuenlinkCard::SetWidth(QuenlinkError* e, uint32_t out, uint32_t in, uint8_t width)
{
    if (!CheckCrossPoint(e, kSetWidth, out, in))
        return;
    busses[out / 2].crossPoints[in].width = width;
    Log("SetWidth", out, in, width);
}

void SimQuenlinkCard::SetBalanceWidthPref(QuenlinkError* e, uint32_t out, uint32_t in, bool width)
{
    if (!CheckCrossPoint(e, kSetBalanceWidthPref, out, in))
        return;
    busses[out / 2].crossPoints[in].widthPref = width;
    Log("SetBalanceWidthPref", out, in, width);
}

void SimQuenlinkCard::SetInputMapping(QuenlinkError* e, uint32_t in, uint32_t strip)
{
    if (!CheckCrossPoint(e, kSetInputMapping, 0, in))
        return;
    // The strip number is stored unchecked, and two inputs may have the same one. At the start
    // each input maps to itself.
    inputs[in].mapping = strip;
    Log("SetInputMapping", in, strip);
}

int32_t SimQuenlinkCard::GetBalance(QuenlinkError* e, uint32_t out, uint32_t in)
{
    return CheckCrossPoint(e, kGetBalance, out, in) ? busses[out / 2].crossPoints[in].balance : 0;
}

int32_t SimQuenlinkCard::GetWidth(QuenlinkError* e, uint32_t out, uint32_t in)
{
    return CheckCrossPoint(e, kGetWidth, out, in) ? busses[out / 2].crossPoints[in].width : 0;
}

uint32_t SimQuenlinkCard::GetBalanceWidthPref(QuenlinkError* e, uint32_t out, uint32_t in)
{
    // The && binds before the ?:, so a failed check and a preference that is off both give 0.
    return CheckCrossPoint(e, kGetBalanceWidthPref, out, in) && busses[out / 2].crossPoints[in].widthPref ? 1
                                                                                                          : 0;
}

uint32_t SimQuenlinkCard::GetInputMapping(QuenlinkError* e, uint32_t in)
{
    return CheckCrossPoint(e, kGetInputMapping, 0, in) ? inputs[in].mapping : 0;
}

// ---- QuenlinkTalkbackAPI

void SimQuenlinkCard::SetTalkbackInput(QuenlinkError* e, uint32_t input)
{
    if (!Check(e, kSetTalkbackInput))
        return;
    // The input number is not tested against the card's inputs; whatever is set is read back.
    talkbackInput = input;
    Log("SetTalkbackInput", input);
}

void SimQuenlinkCard::SetListenbackInput(QuenlinkError* e, uint32_t input)
{
    if (!Check(e, kSetListenbackInput))
        return;
    listenbackInput = input;
    Log("SetListenbackInput", input);
}

void SimQuenlinkCard::SetTalkbackDimLevel(QuenlinkError* e, uint32_t level)
{
    if (!Check(e, kSetTalkbackDimLevel))
        return;
    talkbackDim = level;
    Log("SetTalkbackDimLevel", level);
}

void SimQuenlinkCard::SetListenbackDimLevel(QuenlinkError* e, uint32_t level)
{
    if (!Check(e, kSetListenbackDimLevel))
        return;
    listenbackDim = level;
    Log("SetListenbackDimLevel", level);
}

void SimQuenlinkCard::SetIsTalkbackOutput(QuenlinkError* e, uint32_t pair, bool on)
{
    if (!Check(e, kSetIsTalkbackOutput))
        return;
    // Pairs count from 0 in steps of one, unlike the even output ids of the mixer: outputs 6 and 7
    // are pair 3.
    if (pair >= talkbackOutputs.size())
    {
        e->fError = kBadAddress;
        return;
    }
    talkbackOutputs[pair] = on;
    Log("SetIsTalkbackOutput", pair, on);
}

void SimQuenlinkCard::SetIsListenbackOutput(QuenlinkError* e, uint32_t pair, bool on)
{
    if (!Check(e, kSetIsListenbackOutput))
        return;
    if (pair >= listenbackOutputs.size())
    {
        e->fError = kBadAddress;
        return;
    }
    listenbackOutputs[pair] = on;
    Log("SetIsListenbackOutput", pair, on);
}

uint32_t SimQuenlinkCard::GetTalkbackInput(QuenlinkError* e)
{
    // 0 is also a possible stored value, so only the error record tells a failure from input 0.
    // The same holds for the next three getters.
    return Check(e, kGetTalkbackInput) ? talkbackInput : 0;
}

uint32_t SimQuenlinkCard::GetListenbackInput(QuenlinkError* e)
{
    return Check(e, kGetListenbackInput) ? listenbackInput : 0;
}

uint32_t SimQuenlinkCard::GetTalkbackDimLevel(QuenlinkError* e)
{
    return Check(e, kGetTalkbackDimLevel) ? talkbackDim : 0;
}

uint32_t SimQuenlinkCard::GetListenbackDimLevel(QuenlinkError* e)
{
    return Check(e, kGetListenbackDimLevel) ? listenbackDim : 0;
}

uint32_t SimQuenlinkCard::GetIsTalkbackOutput(QuenlinkError* e, uint32_t pair)
{
    // A pair out of range reads as 0 without an error, whereas SetIsTalkbackOutput reports
    // kBadAddress for it.
    return Check(e, kGetIsTalkbackOutput) && pair < talkbackOutputs.size() && talkbackOutputs[pair] ? 1 : 0;
}

uint32_t SimQuenlinkCard::GetIsListenbackOutput(QuenlinkError* e, uint32_t pair)
{
    return Check(e, kGetIsListenbackOutput) && pair < listenbackOutputs.size() && listenbackOutputs[pair] ? 1
                                                                                                          : 0;
}
