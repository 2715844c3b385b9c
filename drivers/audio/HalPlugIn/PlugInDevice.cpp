#include "PlugIn.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <cstring>
#include <sys/stat.h>

#include "FireWireDeviceImpl.h"
#include "SequencerVardexAPI.h"

namespace
{
const uint32_t kPlugInType = 0x50495543; // 'PIUC'

// Releases a CF object when the scope ends, also when a send to the driver throws.
class CFReleaseOnExit
{
public:
    // Takes over the caller's reference without retaining it. The object must not be none, because
    // CFRelease stops the process on a null pointer; the users of this guard check for that before
    // they build it.
    explicit CFReleaseOnExit(CFTypeRef object) : fObject(object) {}
    ~CFReleaseOnExit() { CFRelease(fObject); }
    CFReleaseOnExit(const CFReleaseOnExit&) = delete;
    CFReleaseOnExit& operator=(const CFReleaseOnExit&) = delete;

private:
    CFTypeRef fObject;
};
// Memory types of the connection. An unmap call has to name the same type as the call that mapped
// the block, so the destructor uses these too.
const uint32_t kTransportStatusMemory = 1;
const uint32_t kChannelCountMemory = 2;

// Four-character codes of the properties answered here.
constexpr AudioDevicePropertyID Code(const char (&c)[5])
{
    // Packs the first character into the highest byte: "PIUC" gives 0x50495543. Each character
    // passes through uint8_t first, since a negative char would otherwise spread its sign bits
    // over the bytes above it.
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

std::string Utf8(CFStringRef s)
{
    if (!s)
        return "";
    // The maximum covers the worst case of the encoding, and the extra byte holds the terminating
    // zero. The string is cut back to its real length further down.
    const CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, out.data(), max, kCFStringEncodingUTF8))
        return "";
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool IsSpaceOrDigit(UniChar c)
{
    return c == ' ' || (c >= '0' && c <= '9');
}

// Copies the half-open range from..to without the spaces at its two ends. The result is a new
// string the caller releases, and it is empty when nothing but spaces remains. From "Analog 12",
// the range 6 to 9 gives "12".
CFStringRef Trimmed(CFStringRef s, CFIndex from, CFIndex to)
{
    CFMutableStringRef m = CFStringCreateMutable(kCFAllocatorDefault, 0);
    while (from < to && CFStringGetCharacterAtIndex(s, from) == ' ')
        ++from;
    while (to > from && CFStringGetCharacterAtIndex(s, to - 1) == ' ')
        --to;
    if (to > from)
    {
        CFStringRef part = CFStringCreateWithSubstring(kCFAllocatorDefault, s, CFRangeMake(from, to - from));
        CFStringAppend(m, part);
        CFRelease(part);
    }
    return m;
}
} // namespace

// Only stores the host's handles and callbacks. Nothing is opened here, so an object whose
// InitPlugInDevice never ran or failed can still be destroyed: what the destructor tests is then
// zero.
PlugInDevice::PlugInDevice(const AudioDriverPlugInHostInfo& info)
    : fDeviceID(info.mDeviceID), fDeviceEntry(info.mIOAudioDevice), fEngine(info.mIOAudioEngine),
      fDeviceChanged(info.mDevicePropertyChangedProc), fStreamChanged(info.mStreamPropertyChangedProc)
{
}

PlugInDevice::~PlugInDevice()
{
    // The in-process objects give back what they hold of the connection first.
    delete fInProcess;
    fInProcess = nullptr;
    for (CFArrayRef& a : fNamesSeen)
        if (a)
            CFRelease(a), a = nullptr;
    // Both blocks belong to the connection, so they are unmapped while it is still open. Address 0
    // marks a block that was never mapped.
    if (fCountBlock)
        IOConnectUnmapMemory64(fConnection, kChannelCountMemory, mach_task_self(), fCountBlock);
    if (fTransportStatus)
        IOConnectUnmapMemory64(fConnection, kTransportStatusMemory, mach_task_self(), fTransportStatus);
    if (fConnection)
        IOServiceClose(fConnection);
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        delete fChannelNames;
        fChannelNames = nullptr;
        delete fSequencerVardex;
        fSequencerVardex = nullptr;
    }
    if (fNameOverride)
        CFRelease(fNameOverride);
}

// Brings up the driver side in a fixed order: gestalt, connection, notification port, preferences,
// channel-count block, S/MUX state. A connection that cannot be opened comes back as a status; the
// later steps raise instead, so a caller has to be ready for both.
OSStatus PlugInDevice::InitPlugInDevice(uint32_t numOpticalSettings)
{
    fOpticalSettings = numOpticalSettings;
    fLastCounts[0] = fLastCounts[1] = 0;
    ReadGestalt();
    kern_return_t r = IOServiceOpen(fEngine, mach_task_self(), kPlugInType, &fConnection);
    if (r != kIOReturnSuccess)
    {
        fConnection = IO_OBJECT_NULL;
        return r;
    }
    // The port is shared by the devices of the process. The device id goes along as the reference
    // value, which is what tells their messages apart.
    r = IOConnectSetNotificationPort(fConnection, 0, PlugIn::Instance().GetMachPort(), fDeviceID);
    if (r != kIOReturnSuccess)
    {
        IOServiceClose(fConnection);
        fConnection = IO_OBJECT_NULL;
        ORVO_THROW(kOrvoKernelError, r);
    }
    try
    {
        // The user ids have to be current before the preferences go out, because SendPrefsToDriver
        // decides by the console user whether it reads the file at all.
        PlugIn::Instance().CheckUIDs();
        SendPrefsToDriver();
    }
    catch (...)
    {
        // Closing and clearing the handle here keeps the destructor from closing the same
        // connection a second time.
        IOServiceClose(fConnection);
        fConnection = IO_OBJECT_NULL;
        throw;
    }
    // An empty first character marks the cached text as missing, so the next GetVersionString
    // reads both versions from the registry again.
    fVersion[0] = 0;
    if (!fCountBlock)
    {
        mach_vm_address_t at = 0;
        mach_vm_size_t size = 0;
        if (IOConnectMapMemory64(fConnection, kChannelCountMemory, mach_task_self(), &at, &size,
                                 kIOMapAnywhere) != kIOReturnSuccess)
            ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
        // The block must hold exactly the two 32-bit counts that CheckActiveChannelCount copies
        // out. A block of another size is unmapped at once, since fCountBlock is not set yet and
        // the destructor would not know of it.
        if (size != 8)
        {
            IOConnectUnmapMemory64(fConnection, kChannelCountMemory, mach_task_self(), at);
            ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
        }
        fCountBlock = at;
    }
    GetSMUXOptionCapable();
    return 0;
}

// Builds the text on the first call and keeps it in fVersion; later calls only copy it, cut to the
// caller's buffer.
void PlugInDevice::GetVersionString(char* text, size_t size)
{
    if (!fVersion[0])
    {
        auto format = [](uint32_t v, char* out, size_t n)
        {
            // The packed version holds the major number in the top byte, minor and fix in four
            // bits each, then a stage byte and a build byte. 0x01238000 has stage 0x80, a release,
            // and prints as "1.23"; a fix of 0 is left out, so 0x01208000 prints as "1.2".
            const unsigned nonRelease = v & 0xFF, stage = (v >> 8) & 0xFF, minor = (v >> 20) & 0xF,
                           fix = (v >> 16) & 0xF, major = (v >> 24) & 0xFF;
            if (stage == 0x80)
                fix ? std::snprintf(out, n, "%u.%u%u", major, minor, fix)
                    : std::snprintf(out, n, "%u.%u", major, minor);
            else
            {
                // The top three bits of the stage byte pick the letter: 0x20 gives 'd', 0x40 'a'
                // and 0x60 'b'. 0x01206005 therefore prints as "1.2b5".
                const char letter = "xdab????"[(stage / 32) & 7];
                fix ? std::snprintf(out, n, "%u.%u%u%c%u", major, minor, fix, letter, nonRelease)
                    : std::snprintf(out, n, "%u.%u%c%u", major, minor, letter, nonRelease);
            }
        };
        const uint32_t firmware = static_cast<uint32_t>(EngineNumber(CFSTR("FirmwareVersion")));
        const uint32_t hardware = static_cast<uint32_t>(EngineNumber(CFSTR("HardwareVersion")));
        char fw[24] = {}, hw[24] = {};
        if (firmware)
            format(firmware, fw, sizeof fw);
        // A value below 256 cannot hold a packed version, as its major, minor and fix parts would
        // be 0, so it is printed as a plain revision: 3 becomes "hardware: v3". A larger value
        // goes through the same formatter as the firmware.
        if (hardware < 256)
            std::snprintf(fVersion, sizeof fVersion, "ROM: %s, hardware: v%u", fw, hardware);
        else
        {
            format(hardware, hw, sizeof hw);
            std::snprintf(fVersion, sizeof fVersion, "firmware: %s, boot: %s", fw, hw);
        }
    }
    CopyBounded(text, size, fVersion);
}

uint32_t PlugInDevice::GetOpticalSource(bool isInput)
{
    return static_cast<uint32_t>(EngineNumber(isInput ? CFSTR("OpticalInput") : CFSTR("OpticalOutput")));
}

void PlugInDevice::SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode)
{
    // The limit is the model's own count, set by InitPlugInDevice or SetEngineStandIn. With a
    // count of 2, modes 0 and 1 pass and 2 is reported through exc without reaching the driver.
    if (mode >= fOpticalSettings)
        return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
    SendNumber(isInput ? CFSTR("OpticalInput") : CFSTR("OpticalOutput"), static_cast<int32_t>(mode));
}

uint32_t PlugInDevice::GetMainOutsVolumeAssign()
{
    return static_cast<uint32_t>(EngineNumber(CFSTR("MainOutsVolumeAssignKey")));
}

void PlugInDevice::SetMainOutsVolumeAssign(OrvoException& exc, uint32_t value)
{
    // Values 0 to 3 are accepted whatever the model; this limit does not depend on the optical
    // settings.
    if (value >= 4)
        return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
    SendNumber(CFSTR("MainOutsVolumeAssignKey"), static_cast<int32_t>(value));
}

bool PlugInDevice::GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size)
{
    if (n >= fOpticalSettings)
        return false;
    // A mode without a name answers false rather than leave the caller's text unwritten.
    static const char* const kNames[] = {"None", "ADAT", "TOSLink", "ADAT 2x S/MUX"};
    if (n >= 4)
        return false;
    CopyBounded(text, size, kNames[n]);
    return true;
}

bool PlugInDevice::GetDeviceIsAudioCapable()
{
    return EngineNumber(CFSTR("AudioCapableKey")) != 0;
}
uint32_t PlugInDevice::GetAudioOnlyMode()
{
    return static_cast<uint32_t>(EngineNumber(CFSTR("AudioOnlyMode")));
}
bool PlugInDevice::GetStreamControlsEnable()
{
    return EngineNumber(CFSTR("StreamControlsEnableKey")) != 0;
}
uint32_t PlugInDevice::GetSerialNumber()
{
    return static_cast<uint32_t>(EngineNumber(CFSTR("SerialNumberKey")));
}

uint32_t PlugInDevice::GetPhonesAssign(OrvoException& exc)
{
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoNotSupported);
    return 0;
}

void PlugInDevice::SetPhonesAssign(OrvoException& exc, uint32_t)
{
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoNotSupported);
}

void PlugInDevice::LoadPreset(uint32_t n)
{
    SendNumber(CFSTR("LoadPreset"), static_cast<int32_t>(n));
}

// Clears the whole record, then lets the driver fill it. A null pointer and a refused call both
// raise, unlike GetBandwidthRequirements, which answers false for them.
void PlugInDevice::GetPresetNames(PresetNames* names)
{
    if (!names)
        ORVO_THROW(kOrvoMakerError, kOrvoOutOfRange);
    std::memset(names, 0, sizeof *names);
    size_t size = sizeof *names;
    const kern_return_t r = StructureO(fConnection, 4, &size, names);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
}

// Number and name travel as one change, so the driver gets them together. A null name is sent as
// an empty string. SetOneProperty releases the dictionary, so it must not be touched after that
// call.
void PlugInDevice::SaveStateToPreset(uint32_t n, const char* name)
{
    CFMutableDictionaryRef change = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(change);
    CFDictionarySetValue(change, CFSTR("Property"), CFSTR("SavePreset"));
    AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(n));
    AddCStringToDictionary(change, CFSTR("SavePresetName"), name ? name : "");
    SetOneProperty(change);
}

// Sends the address and returns the first word of the two-word answer. The status of the call is
// dropped, so a caller cannot tell a failed read from a register that holds 0.
uint32_t PlugInDevice::ReadQuadlet(uint32_t address)
{
    uint32_t out[2] = {0, 0};
    size_t size = sizeof out;
    StructureIStructureO(fConnection, 12, sizeof address, &size, &address, out);
    return out[0];
}

// Address and value go out as one eight-byte request. Unlike ReadQuadlet, the kernel's status is
// returned; the word the driver sends back is thrown away.
kern_return_t PlugInDevice::WriteQuadlet(uint32_t address, uint32_t value)
{
    const uint32_t in[2] = {address, value};
    uint32_t out = 0;
    size_t size = sizeof out;
    return StructureIStructureO(fConnection, 11, sizeof in, &size, in, &out);
}

// From here on come the answers of a model that lacks a feature. Options report "not supported"
// through exc, while banks, rate conversion, generic items and delays answer false, 0 or an end
// code. A model class overrides the ones its hardware has.
void PlugInDevice::GetNthOption(OrvoException& exc, OrvoNthOption&)
{
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoNotSupported);
}
void PlugInDevice::SetNthOption(OrvoException& exc, OrvoNthOption&)
{
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoNotSupported);
}
bool PlugInDevice::GetNthOptionInfo(OrvoNthOptionInfo&)
{
    return false;
}
bool PlugInDevice::GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo&)
{
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoNotSupported);
    return false;
}
bool PlugInDevice::ConvertInputChannelToSeqVardexInput(uint32_t, uint32_t*)
{
    // Raises, so no return statement is needed. The output side below answers false instead, and a
    // caller has to handle both ways of refusing.
    RefuseChannel();
}
bool PlugInDevice::ConvertOutputChannelToSeqVardexBus(uint32_t, uint32_t*)
{
    return false;
}
bool PlugInDevice::GetNumBanks(OrvoException&, bool, uint32_t* count)
{
    // The count may be null. A caller that ignores the false answer still finds 0 banks and loops
    // over none.
    if (count)
        *count = 0;
    return false;
}
bool PlugInDevice::GetBankEnable(OrvoException&, uint32_t, bool, uint32_t* state)
{
    if (state)
        *state = 0;
    return false;
}
bool PlugInDevice::SetBankEnable(OrvoException&, uint32_t, bool, uint32_t)
{
    return false;
}
bool PlugInDevice::GetBankNthInfo(OrvoException&, uint32_t, bool, OrvoBankNthItemInfo&)
{
    return false;
}
uint32_t PlugInDevice::GetCurrentSRCSetting(OrvoException&)
{
    return 0;
}
bool PlugInDevice::SetSRC(OrvoException&, uint32_t)
{
    return false;
}
bool PlugInDevice::GetSRCInfo(OrvoException&, OrvoBankNthItemInfo&)
{
    return false;
}
uint32_t PlugInDevice::GetGenericItemInfo(OrvoException&, uint32_t, OrvoGenericNthItemInfo&)
{
    return kGenericItemEnd;
}
bool PlugInDevice::SetGenericItem(OrvoException&, uint32_t, uint32_t)
{
    return false;
}
uint32_t PlugInDevice::GetCurrentGenericItemSetting(OrvoException&, uint32_t)
{
    return 0;
}
uint32_t PlugInDevice::GetCurrentAddAudioDelaySetting(OrvoException&)
{
    return 0;
}
bool PlugInDevice::SetAddAudioDelay(OrvoException&, uint32_t)
{
    return false;
}
bool PlugInDevice::GetAddAudioDelayInfo(OrvoException&, OrvoBankNthItemInfo&)
{
    return false;
}
uint32_t PlugInDevice::GetVardexDelayingDuringConversion(OrvoException&)
{
    return 0;
}
bool PlugInDevice::SetVardexDelayingDuringConversion(OrvoException&, uint32_t)
{
    return false;
}

// ---- the rules the models share

void PlugInDevice::RefuseChannel()
{
    ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
}

void PlugInDevice::CopyName(char (&field)[64], const char* name)
{
    std::strncpy(field, name, sizeof field);
}

CFStringRef PlugInDevice::OptionWordKey(const OptionRow& row)
{
    return row.fMeterWord ? CFSTR("OptionMeterWord") : CFSTR("OptionMainWord");
}

bool PlugInDevice::TableOptionInfo(const OptionRow* row, OrvoNthOptionInfo& info)
{
    if (!row)
        return false;
    CopyName(info.fName, row->fName);
    info.fNumItems = row->fItems;
    return true;
}

// A missing row is reported through exc, but an item index past the end only answers false, so a
// caller can ask for item after item until it gets false. The names of all options lie in one
// list: with fFirstItem 5, item 2 is items[7].
bool PlugInDevice::TableOptionItemInfo(OrvoException& exc, const OptionRow* row, const char* const* items,
                                       OrvoNthOptionItemInfo& info)
{
    if (!row)
    {
        ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        return false;
    }
    if (info.fItemIndex >= row->fItems)
        return false;
    CopyName(info.fName, items[row->fFirstItem + info.fItemIndex]);
    return true;
}

void PlugInDevice::TableGetOption(OrvoException& exc, const OptionRow* row, OrvoNthOption& option)
{
    int32_t word = 0;
    if (!row || !ReadEngineNumber(OptionWordKey(*row), word))
        return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
    option.fValue = (static_cast<uint32_t>(word) & row->fMask) >> row->fShift;
}

// Changes one bit field and leaves the other options in the word alone. With mask 0x30 and shift
// 4, setting 1 in the word 0x25 gives 0x10 | 0x05 = 0x15. The word must be readable first, because
// writing without it would reset the neighbouring options. The row's item count has to fit its
// mask, or a value would spill into the next field.
void PlugInDevice::TableSetOption(OrvoException& exc, const OptionRow* row, OrvoNthOption& option)
{
    int32_t word = 0;
    if (!row || !ReadEngineNumber(OptionWordKey(*row), word) || option.fValue >= row->fItems)
        return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
    const uint32_t next = (option.fValue << row->fShift) | (static_cast<uint32_t>(word) & ~row->fMask);
    SendNumber(OptionWordKey(*row), static_cast<int32_t>(next));
}

bool PlugInDevice::GetBandwidthRequirements(BandwidthResults* results)
{
    if (!results)
        return false;
    std::memset(results, 0, sizeof *results);
    size_t size = sizeof *results;
    // A short answer counts as a failure even when the call itself succeeded. The record may then
    // hold part of an answer, so callers should go by the result and not by the words.
    return StructureO(fConnection, 16, &size, results) == kIOReturnSuccess && size == sizeof *results;
}

void PlugInDevice::HandleTalkbackListenbackControl(bool talkback, uint32_t value)
{
    // Any nonzero value becomes 1 before it is sent. Talkback and listenback differ only in the
    // method number, 5 or 6, and the status of the call is not passed on.
    const uint32_t in = value ? 1 : 0;
    uint32_t out = 0;
    size_t size = sizeof out;
    StructureIStructureO(fConnection, talkback ? 5 : 6, sizeof in, &size, &in, &out);
}

void PlugInDevice::HandleTbLinkControl(uint32_t value)
{
    const uint32_t in = value ? 1 : 0;
    uint32_t out = 0;
    size_t size = sizeof out;
    StructureIStructureO(fConnection, 7, sizeof in, &size, &in, &out);
}

namespace
{
// The six words of the talkback query; all zeros when the driver did not answer in full.
void TalkbackWords(io_connect_t c, uint32_t words[6])
{
    const uint32_t request = 0;
    std::memset(words, 0, 6 * sizeof(uint32_t));
    size_t size = 6 * sizeof(uint32_t);
    // Success with fewer than 24 bytes is treated like a failure, and the words are cleared again
    // so that half an answer cannot show through.
    if (StructureIStructureO(c, 8, sizeof request, &size, &request, words) != kIOReturnSuccess ||
        size != 6 * sizeof(uint32_t))
        std::memset(words, 0, 6 * sizeof(uint32_t));
}
} // namespace

void PlugInDevice::GoGetTalkbackControl(uint32_t out[4])
{
    uint32_t words[6];
    TalkbackWords(fConnection, words);
    std::memcpy(out, words, 4 * sizeof(uint32_t));
}

// The index runs from 0 to 5 and is not checked here. Each call asks the driver anew, so two words
// fetched by two calls may come from different moments; GoGetTalkbackControl takes its four words
// from a single query.
uint32_t PlugInDevice::TalkbackWord(int index)
{
    uint32_t words[6];
    TalkbackWords(fConnection, words);
    return words[index];
}

// Sends the claim first, then rate and format, which is not the order of the parameters. The
// driver's answer is read into a scratch buffer and dropped, but a refusal raises.
void PlugInDevice::SetFrameRate(uint32_t rate, uint32_t format, uint32_t claim)
{
    struct Request
    {
        uint32_t claim, rate, format;
        char owner[128];
    } request{claim, rate, format, {}};
    static_assert(sizeof(Request) == 140, "the driver's request is 140 bytes");
    // The program's name goes along only with a claim; for a release the field stays all zeros.
    // The copy is bounded because a program name may be longer than the 128 bytes of the field.
    if (claim)
        CopyBounded(request.owner, sizeof request.owner, program_invocation_short_name);
    uint8_t results[132];
    size_t size = sizeof results;
    const kern_return_t r = StructureIStructureO(fConnection, 1, sizeof request, &size, &request, results);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
}

namespace
{
// Starts one entry of the driver's "Set" list: the property's name under "Property", with the
// value to be added by the caller. The reference returned is meant for SetOneProperty, which
// releases it.
CFMutableDictionaryRef NewChange(CFStringRef property)
{
    CFMutableDictionaryRef change = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(change);
    CFDictionarySetValue(change, CFSTR("Property"), property);
    return change;
}
} // namespace

void PlugInDevice::ControlSMPTEGenerator(int64_t offset, uint32_t start)
{
    CFMutableDictionaryRef change = NewChange(CFSTR("SMPTEGen"));
    AddNumberToDictionary(change, CFSTR("SMPTEGenMode"), 2);
    AddBoolToDictionary(change, CFSTR("Value"), start != 0);
    // The offset only has a meaning for a start. A stop sends "Value" false and no "Offset" key.
    if (start)
        AddSInt64ToDictionary(change, CFSTR("Offset"), offset);
    SetOneProperty(change);
}

void PlugInDevice::SetVideoClientAudioTask(uint32_t value)
{
    CFMutableDictionaryRef change = NewChange(CFSTR("VideoClientAudioTask"));
    AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(value));
    SetOneProperty(change);
}

void PlugInDevice::SetVideoFrame1Timestamp(uint32_t value)
{
    CFMutableDictionaryRef change = NewChange(CFSTR("VideoFrame1Timestamp"));
    AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(value));
    SetOneProperty(change);
}

void PlugInDevice::SetInsertAVSyncPattern(CFDataRef pattern)
{
    if (!pattern)
        return;
    CFMutableDictionaryRef change = NewChange(CFSTR("SetInsertAVSyncPattern"));
    CFDictionarySetValue(change, CFSTR("Value"), pattern);
    SetOneProperty(change);
}

uint32_t PlugInDevice::GetVideoClientAudioTaskType()
{
    return static_cast<uint32_t>(EngineNumber(CFSTR("VideoClientAudioTask")));
}

// Maps the block once and hands out the same address afterwards. The block stays mapped until the
// destructor, so the pointer must not be used after the device object is gone.
void* PlugInDevice::GetHardwareTransportStatusAddress()
{
    if (!fTransportStatus)
    {
        mach_vm_address_t at = 0;
        mach_vm_size_t size = 0;
        if (IOConnectMapMemory64(fConnection, kTransportStatusMemory, mach_task_self(), &at, &size,
                                 kIOMapAnywhere) != kIOReturnSuccess)
            ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
        // The first word of the block is its layout version. Both the size of 36 bytes and version
        // 3 must fit before the address is kept; the version is read only once the size is known,
        // so a smaller block is not read past its end.
        uint32_t version = 0;
        if (size == 36)
            std::memcpy(&version, reinterpret_cast<const void*>(at), sizeof version);
        if (size != 36 || version != 3)
        {
            IOConnectUnmapMemory64(fConnection, kTransportStatusMemory, mach_task_self(), at);
            ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
        }
        fTransportStatus = at;
    }
    return reinterpret_cast<void*>(fTransportStatus);
}

// Looks through the engine's children for the clock control and searches its list of selections
// for the id. What was found stays in name; otherwise the text set at the start remains. The
// caller releases the returned string.
CFStringRef PlugInDevice::GetClockSourceControl(uint32_t id)
{
    char name[256];
    CopyBounded(name, sizeof name, "Unknown");
    io_iterator_t children = IO_OBJECT_NULL;
    if (IORegistryEntryGetChildIterator(fEngine, kIOServicePlane, &children) == kIOReturnSuccess)
    {
        while (io_object_t child = IOIteratorNext(children))
        {
            io_name_t className = {};
            CFTypeRef selections = nullptr;
            if (IOObjectGetClass(child, className) == kIOReturnSuccess &&
                std::strcmp(className, "com_orvo_driver_FWA_ClkCtl") == 0)
                selections = IORegistryEntryCreateCFProperty(
                    child, CFSTR("IOAudioSelectorControlAvailableSelections"), kCFAllocatorDefault, 0);
            if (selections && CFGetTypeID(selections) == CFArrayGetTypeID())
            {
                CFArrayRef a = static_cast<CFArrayRef>(selections);
                // The search does not stop at a match, so the last fitting entry wins. Entries
                // that are not dictionaries or have no numeric value are passed over.
                for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
                {
                    CFTypeRef entry = CFArrayGetValueAtIndex(a, i);
                    int32_t value = 0;
                    if (entry && CFGetTypeID(entry) == CFDictionaryGetTypeID() &&
                        GetNumericProperty(static_cast<CFDictionaryRef>(entry),
                                           CFSTR("IOAudioSelectorControlSelectionValue"), value) &&
                        static_cast<uint32_t>(value) == id)
                        GetStringProperty(static_cast<CFDictionaryRef>(entry),
                                          CFSTR("IOAudioSelectorControlSelectionDescriptionKey"), name,
                                          sizeof name);
                }
            }
            if (selections)
                CFRelease(selections);
            IOObjectRelease(child);
        }
        IOObjectRelease(children);
    }
    // A description that starts with byte 11 does not hold a name to show. It stands for a clock
    // taken from another device and has to be looked up first.
    if (name[0] == 11)
    {
        // The rest is the unique id of another device of the sound system: that device's name.
        CFStringRef uid =
            CFStringCreateWithCString(kCFAllocatorDefault, name + 1, CFStringGetSystemEncoding());
        if (!uid)
            return nullptr;
        // Releases the id string on each way out below. The translation record only points at it,
        // so it must stay alive until the lookup has returned.
        const CFReleaseOnExit release(uid);
        AudioDeviceID other = kAudioDeviceUnknown;
        AudioValueTranslation t{&uid, sizeof uid, &other, sizeof other};
        UInt32 size = sizeof t;
        CFStringRef otherName = nullptr;
        UInt32 nameSize = sizeof otherName;
        // Two steps: unique id to device, then device to name. The lookup can succeed and still
        // report no device, which is why the id is checked as well. A failure at either step gives
        // "Unknown" instead of the raw id.
        if (AudioHardwareGetProperty(kAudioHardwarePropertyDeviceForUID, &size, &t) != 0 ||
            other == kAudioDeviceUnknown ||
            AudioDeviceGetProperty(other, 0, true, kAudioDevicePropertyDeviceNameCFString, &nameSize,
                                   &otherName) != 0 ||
            !otherName)
            return CFStringCreateWithCString(kCFAllocatorDefault, "Unknown", kCFStringEncodingUTF8);
        return otherName;
    }
    return CFStringCreateWithCString(kCFAllocatorDefault, name, CFStringGetSystemEncoding());
}

// The lock covers both the creation of the mixer object and the request, so two threads can
// neither make two objects nor mix their requests.
OSStatus PlugInDevice::ControlVardex(const OrvoCoreAudio::VardexControl& request)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    if (!fSequencerVardex)
    {
        fSequencerVardex = new (std::nothrow) SequencerVardexAPI(this);
        ORVO_DEMAND(fSequencerVardex);
    }
    fSequencerVardex->ControlVardex(request);
    return 0;
}

// Takes no lock. GetProperty reaches it for 'Mapi' on the plug-in's run loop only, and that keeps
// two first calls from running side by side. The destructor owns the object.
FireWireDeviceImpl* PlugInDevice::DemandInProcessDevice()
{
    if (!fInProcess)
    {
        fInProcess = new (std::nothrow) FireWireDeviceImpl(this);
        ORVO_DEMAND(fInProcess);
    }
    return fInProcess;
}

void PlugInDevice::SetStreamControlsEnable(bool enable)
{
    SendNumber(CFSTR("StreamControlsEnableKey"), enable ? 1 : 0);
}

// Raises on a refusal by the driver, so a caller that holds CF objects needs a guard such as
// CFReleaseOnExit to avoid leaking them.
void PlugInDevice::SendProperty(CFStringRef key, CFTypeRef value)
{
    if (fStandIn)
        return fStandIn->SendProperty(key, value);
    const kern_return_t r = IOConnectSetCFProperty(fConnection, key, value);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
}

void PlugInDevice::SendNumber(CFStringRef key, int32_t value)
{
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    ORVO_DEMAND(n);
    const CFReleaseOnExit release(n);
    SendProperty(key, n);
}

void PlugInDevice::SendProperties(CFDictionaryRef properties)
{
    if (fStandIn)
    {
        // The stand-in hears the change list first, then the other keys.
        if (CFTypeRef set = CFDictionaryGetValue(properties, CFSTR("Set")))
            fStandIn->SendProperty(CFSTR("Set"), set);
        CFDictionaryApplyFunction(
            properties,
            [](const void* key, const void* value, void* standIn)
            {
                if (CFStringCompare(static_cast<CFStringRef>(key), CFSTR("Set"), 0) != kCFCompareEqualTo)
                    static_cast<EngineStandIn*>(standIn)->SendProperty(static_cast<CFStringRef>(key), value);
            },
            fStandIn);
        return;
    }
    const kern_return_t r = IOConnectSetCFProperties(fConnection, properties);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
}

kern_return_t PlugInDevice::CallDriverMethod(uint32_t selector, const void* in, size_t inSize, void* out,
                                             size_t* outSize)
{
    if (fStandIn)
        return fStandIn->CallMethod(selector, in, inSize, out, outSize);
    return IOConnectCallStructMethod(fConnection, selector, in, inSize, out, outSize);
}

void* PlugInDevice::MapDriverMemory(uint32_t type, size_t& size)
{
    // Cleared first, so a caller sees size 0 together with the null address when the mapping
    // fails.
    size = 0;
    if (fStandIn)
        return fStandIn->MapMemory(type, size);
    mach_vm_address_t at = 0;
    mach_vm_size_t mapped = 0;
    if (IOConnectMapMemory64(fConnection, type, mach_task_self(), &at, &mapped, kIOMapAnywhere) !=
        kIOReturnSuccess)
        return nullptr;
    size = static_cast<size_t>(mapped);
    return reinterpret_cast<void*>(at);
}

void PlugInDevice::UnmapDriverMemory(uint32_t type, void* at)
{
    if (fStandIn)
        return fStandIn->UnmapMemory(type, at);
    IOConnectUnmapMemory64(fConnection, type, mach_task_self(), reinterpret_cast<mach_vm_address_t>(at));
}

// Wraps one change in an array and sends it under "Set". It takes over the caller's reference in
// every case, also when it raises.
void PlugInDevice::SetOneProperty(CFMutableDictionaryRef change)
{
    const void* values[] = {change};
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks);
    // The array holds its own reference by now. Releasing before the check means the change is not
    // leaked if the array could not be made.
    CFRelease(change);
    ORVO_DEMAND(array);
    const CFReleaseOnExit release(array);
    SendProperty(CFSTR("Set"), array);
}

// Accepts any number that fits 32 bits, signed or unsigned, so -1 is stored as 0xFFFFFFFF. With a
// missing, wrongly typed or too large value the earlier gestalt stays; only the too large one is
// reported, and only when exc is given.
void PlugInDevice::ReadGestalt(OrvoException* exc)
{
    CFTypeRef v = CopyEngineProperty(CFSTR("Gestalt"));
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
    {
        int64_t n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        if (n < INT32_MIN || n > UINT32_MAX)
        {
            if (exc)
                ORVO_RECORD(*exc, kOrvoMakerError, kOrvoMissingData);
        }
        else
            fGestalt.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
    }
    if (v)
        CFRelease(v);
}

// Each member changes only when its key can be read, so a registry without the keys leaves the
// earlier state as it is.
void PlugInDevice::GetSMUXOptionCapable()
{
    int32_t v = 0;
    if (ReadEngineNumber(CFSTR("SMUXCapableKey"), v))
        fSMUXCapable = v != 0;
    if (ReadEngineNumber(CFSTR("SMUXCurrentSetting"), v))
        fSMUXMode = static_cast<uint32_t>(v);
}

CFTypeRef PlugInDevice::CopyEngineProperty(CFStringRef key)
{
    if (fStandIn)
        return fStandIn->CopyProperty(key);
    return IORegistryEntryCreateCFProperty(fEngine, key, kCFAllocatorDefault, 0);
}

// Leaves value untouched when it answers false, so callers can preset a default. The number is
// read as 64 bits first, because a direct 32-bit read could not tell a large unsigned value from
// one that does not fit.
bool PlugInDevice::ReadEngineNumber(CFStringRef key, int32_t& value)
{
    CFTypeRef v = CopyEngineProperty(key);
    bool ok = false;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
    {
        int64_t n = 0;
        // A number that does not fit 32 bits reads as missing.
        if (CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n) && n >= INT32_MIN &&
            n <= int64_t(UINT32_MAX))
        {
            // Values from 2^31 up wrap to negative here and come back when the caller casts to
            // uint32_t: 4294967295 is kept as -1 and turns into 0xFFFFFFFF again.
            value = static_cast<int32_t>(n);
            ok = true;
        }
    }
    if (v)
        CFRelease(v);
    return ok;
}

int32_t PlugInDevice::EngineNumber(CFStringRef key, int32_t fallback)
{
    int32_t v = fallback;
    return ReadEngineNumber(key, v) ? v : fallback;
}

void PlugInDevice::SyncMessageReceived()
{
    if (fInProcess)
        fInProcess->SyncMessageReceived();
}

void PlugInDevice::FireChanged(uint32_t channel, bool isInput, AudioDevicePropertyID id)
{
    if (fDeviceChanged)
        fDeviceChanged(fDeviceID, channel, isInput, id);
}

// Works through the driver's change flags. The groups overlap: 0x08 is in both 0x10E and 0x88, so
// such a change announces names and also renews the stereo pair. The gestalt is read before
// anything else, since FeatureGestalt answers from it as soon as clients ask again.
void PlugInDevice::ConfigChanged(uint32_t flags)
{
    ReadGestalt();
    if (flags & 0x10E)
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        // Without tables no name has been handed out through them, so there is nothing to reload
        // or compare.
        if (fChannelNames)
        {
            // The tables must be dropped before the comparison; otherwise the old names would be
            // compared with themselves and no change would be found.
            fChannelNames->Inval();
            NotifyChannelNameChanges(true, flags);
            NotifyChannelNameChanges(false, flags);
        }
    }
    if (flags & 0x88)
    {
        {
            // The lock is held only while the tables are dropped and is released again before the
            // calls into the sound system below.
            std::lock_guard<std::recursive_mutex> g(fLock);
            if (fChannelNames)
                fChannelNames->Inval();
        }
        // The channel numbers may have moved while the stored channel id stayed the same. The pair
        // is worked out again from the id and written to the sound system, which keeps its own
        // copy.
        for (bool input : {false, true})
        {
            uint32_t pair[2];
            GetPreferredStereoChannels(input, pair);
            AudioDeviceSetProperty(fDeviceID, nullptr, 0, input,
                                   kAudioDevicePropertyPreferredChannelsForStereo, sizeof pair, pair);
        }
        FireChanged(0, true, kAudioDevicePropertyPreferredChannelsForStereo);
        FireChanged(0, false, kAudioDevicePropertyPreferredChannelsForStereo);
    }
    if (flags & 0x200)
        FireChanged(0, false, Code("Mgtb"));
    if (flags & 0x800)
        GetSMUXOptionCapable();
    if (fInProcess)
        fInProcess->ConfigChanged(flags);
}

// Compares the names handed out last with the current ones and announces the differences. The
// first call for a direction finds nothing to compare with and only stores the names. Expects
// fLock to be held and fChannelNames to exist.
void PlugInDevice::NotifyChannelNameChanges(bool isInput, uint32_t flags)
{
    CFArrayRef inputs = nullptr, outputs = nullptr;
    fChannelNames->GetCustomNameCopies(inputs, outputs);
    CFArrayRef now = isInput ? inputs : outputs;
    // Both arrays arrive as new references, but only one direction is handled per call, so the
    // other one is released here.
    if (CFArrayRef other = isInput ? outputs : inputs)
        CFRelease(other);
    if (!now)
        return;
    CFArrayRef& seen = fNamesSeen[isInput];
    if (seen)
    {
        // For flags 0x02, 0x04 and 0x08 a single notice on channel 0 stands for the whole device.
        // Flag 0x100 alone leads to the comparison name by name.
        if (flags & 0xE)
            FireChanged(0, isInput, kAudioDevicePropertyChannelNameCFString);
        else
            for (CFIndex i = 0; i < CFArrayGetCount(now); ++i)
            {
                CFStringRef a = GetCFStringFromCFArrayAtIndex(seen, i);
                CFStringRef b = GetCFStringFromCFArrayAtIndex(now, i);
                int number = 0;
                // The position in the array is the channel id minus 1, while clients know channels
                // by number, so the id is translated. A channel without a number at present gets
                // no notice.
                if (a && b && CFStringCompare(a, b, 0) != kCFCompareEqualTo &&
                    fChannelNames->ChannelIDToNumber(static_cast<uint32_t>(i + 1), isInput, &number))
                {
                    FireChanged(static_cast<uint32_t>(number), isInput,
                                kAudioDevicePropertyChannelNameCFString);
                    FireChanged(static_cast<uint32_t>(number), isInput, kAudioDevicePropertyChannelName);
                }
                if (a)
                    CFRelease(a);
                if (b)
                    CFRelease(b);
            }
        CFRelease(seen);
    }
    // The reference moves into fNamesSeen, so now must not be released here. The destructor or the
    // next call does that.
    seen = now;
}

// Rates below 50000 give 1, below 100000 give 2 and the rest 4: 48000 gives 1, 96000 gives 2 and
// 192000 gives 4. When the rate cannot be read it counts as 0, which gives 1.
uint32_t PlugInDevice::GetSampleRateMultiplier()
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    if (fStandIn)
        rate = fStandIn->NominalSampleRate();
    else if (AudioDeviceGetProperty(fDeviceID, 0, false, kAudioDevicePropertyNominalSampleRate, &size,
                                    &rate) != 0)
        rate = 0;
    return rate < 50000 ? 1 : rate < 100000 ? 2 : 4;
}

// Expects fLock to be held, because two threads that both found no tables would each make their
// own. ChannelIDToNumber and ChannelNumberToID below take the lock for their callers.
ChannelNames& PlugInDevice::DemandChannelNames()
{
    if (!fChannelNames)
    {
        fChannelNames = new (std::nothrow) ChannelNames(this);
        ORVO_DEMAND(fChannelNames);
    }
    return *fChannelNames;
}

bool PlugInDevice::ChannelIDToNumber(uint32_t id, bool input, int* number)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    return DemandChannelNames().ChannelIDToNumber(id, input, number);
}

bool PlugInDevice::ChannelNumberToID(uint32_t number, bool input, uint32_t* id)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    return DemandChannelNames().ChannelNumberToID(number, input, id);
}

void PlugInDevice::CheckActiveChannelCount(bool)
{
    if (!fCountBlock)
        return;
    uint32_t counts[2];
    // The counts are copied out of the mapped block first, so that the comparison and the stored
    // values use the same numbers even if the driver writes in between.
    std::memcpy(counts, reinterpret_cast<const void*>(fCountBlock), sizeof counts);
    if (counts[0] != fLastCounts[0] || counts[1] != fLastCounts[1])
    {
        fLastCounts[0] = counts[0];
        fLastCounts[1] = counts[1];
        if (fChannelNames)
            fChannelNames->Inval();
    }
}

CFArrayRef PlugInDevice::GetChannelNamesProperty(bool isInput)
{
    CFTypeRef v = CopyEngineProperty(isInput ? CFSTR("InputNames") : CFSTR("OutputNames"));
    if (v && CFGetTypeID(v) != CFArrayGetTypeID())
    {
        CFRelease(v);
        v = nullptr;
    }
    // The first array read becomes the starting point for NotifyChannelNameChanges. Without it,
    // the first change after the names were read would have nothing to be compared with and would
    // go unannounced.
    if (v && !fNamesSeen[isInput])
        fNamesSeen[isInput] = CFArrayCreateCopy(kCFAllocatorDefault, static_cast<CFArrayRef>(v));
    return static_cast<CFArrayRef>(v);
}

void PlugInDevice::SetChannelNamesProperty(bool isInput, CFArrayRef names)
{
    if (names)
        SendProperty(isInput ? CFSTR("InputNames") : CFSTR("OutputNames"), names);
}

// Only the first channel of the pair counts, moved down to the odd channel of its pair: (1-1)|1 =
// 1, (2-1)|1 = 1, (4-1)|1 = 3. The driver stores the channel's id, since numbers shift when the
// channel layout changes.
OSStatus PlugInDevice::SetPreferredStereoChannels(bool isInput, const uint32_t pair[2])
{
    uint32_t id = 0;
    if (!ChannelNumberToID((pair[0] - 1) | 1, isInput, &id))
        return kAudioHardwareBadPropertySizeError;
    CFMutableDictionaryRef change = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(change);
    CFDictionarySetValue(change, CFSTR("Property"),
                         isInput ? CFSTR("PreferredInput") : CFSTR("PreferredOutput"));
    AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(id));
    SetOneProperty(change);
    return 0;
}

// Always answers with a pair. Whatever goes wrong, an unreadable id, an id without a number or an
// exception, leaves the pair at 1 and 2. A stored id that maps to number 4 gives 3 and 4.
OSStatus PlugInDevice::GetPreferredStereoChannels(bool isInput, uint32_t pair[2])
{
    pair[0] = 1;
    try
    {
        int32_t id = 0;
        int number = 0;
        if (ReadEngineNumber(isInput ? CFSTR("PreferredInput") : CFSTR("PreferredOutput"), id) &&
            ChannelIDToNumber(static_cast<uint32_t>(id), isInput, &number))
            pair[0] = static_cast<uint32_t>((number - 1) | 1);
    }
    catch (...)
    {
    }
    pair[1] = pair[0] + 1;
    return 0;
}

// ---- properties

uint32_t PlugInDevice::FeatureGestalt(AudioDevicePropertyID id)
{
    // Bit 1 of the gestalt switches the talkback, listenback, clip and mixer codes, bit 0 the
    // time-code ones; the others do not depend on the hardware. GetPropertyInfo treats a 0 as an
    // unknown property, so a new private code needs an entry here as well as in kPrivateCodes.
    switch (id)
    {
    case Code("MLbi"):
    case Code("MTbi"):
    case Code("MTbl"):
    case Code("Mclc"):
    case Code("Mgtb"):
    case Code("Mlsc"):
    case Code("Mqmx"):
    case Code("Mtbc"):
        return (GetGestalt() >> 1) & 1;
    case Code("Mfrt"):
    case Code("Mgen"):
        return GetGestalt() & 1;
    case Code("Mapi"):
    case Code("Maut"):
    case Code("Mavs"):
    case Code("Mnam"):
    case Code("Msn#"):
    case Code("Mts1"):
    case Code("Mvct"):
    case Code("Mvol"):
        return 1;
    case Code("Orvo"):
        return 2;
    case Code("Mhta"):
        return 3;
    default:
        return 0;
    }
}

// A custom name goes first unless ignoreCustom is set, and is split when only one part is wanted.
// Otherwise the name is put together from the driver's category and number. The caller releases
// the string; none means that a wanted part is missing.
CFStringRef PlugInDevice::GetChannelName(uint32_t channel, bool isInput, bool ignoreCustom, bool wantCategory,
                                         bool wantNumber)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    ChannelNames& names = DemandChannelNames();
    CFStringRef custom = nullptr;
    if (!ignoreCustom && names.CopyCustomName(custom, channel, isInput))
    {
        if (wantCategory && wantNumber)
            return custom;
        // The number part is the run of spaces and digits at the end. "Analog 12" is split after
        // six characters, into "Analog" and "12". A name without digits at its end has an empty
        // number part, and one made of digits only has an empty category.
        CFIndex end = CFStringGetLength(custom), split = end;
        while (split > 0 && IsSpaceOrDigit(CFStringGetCharacterAtIndex(custom, split - 1)))
            --split;
        CFStringRef part = wantCategory ? Trimmed(custom, 0, split) : Trimmed(custom, split, end);
        CFRelease(custom);
        return part;
    }
    CFMutableStringRef out = CFStringCreateMutable(kCFAllocatorDefault, 0);
    if (wantCategory)
    {
        CFStringRef category = nullptr;
        if (!names.GetChannelName(channel, isInput, category))
        {
            CFRelease(out);
            return nullptr;
        }
        CFStringAppend(out, category);
        CFRelease(category);
    }
    if (wantNumber)
    {
        int n = 0;
        // Number 0 counts as "no number", so a name such as "Analog 0" is not produced.
        if (!names.GetChannelNumber(channel, isInput, &n) || n == 0)
        {
            CFRelease(out);
            return nullptr;
        }
        char text[16];
        // The space belongs to the number only when a category stands before it: "Analog 3", but
        // "3" alone.
        std::snprintf(text, sizeof text, "%s%d", wantCategory ? " " : "", n);
        CFStringAppendCString(out, text, kCFStringEncodingUTF8);
    }
    return out;
}

namespace
{
// One row per name code: whether the answer is a string reference or plain text, which parts it
// has, and whether custom names are passed over. 'Mnam' is the one row that passes over them, so
// it gives the driver's own name even for a renamed channel.
struct NameCode
{
    AudioDevicePropertyID id;
    bool cfString, category, number, ignoreCustom;
};
const NameCode kNameCodes[] = {
    {Code("chnm"), false, true, true, false},  {Code("ccnm"), false, true, false, false},
    {Code("cnnm"), false, false, true, false}, {Code("lchn"), true, true, true, false},
    {Code("lccn"), true, true, false, false},  {Code("lcnn"), true, false, true, false},
    {Code("Mnam"), true, true, true, true},
};
const NameCode* NameCodeOf(AudioDevicePropertyID id)
{
    for (const NameCode& c : kNameCodes)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The private codes with their exact data size and whether they are settable. A code that
// carries a pointer or an object reference is pointer-sized.
struct PrivateCode
{
    // Both GetProperty and SetProperty compare the caller's buffer with this size, and the copies
    // in their cases rely on that. A changed record needs a changed size here.
    AudioDevicePropertyID id;
    UInt32 size;
    bool settable;
};
constexpr UInt32 kPointerSize = sizeof(void*);
const PrivateCode kPrivateCodes[] = {
    {Code("Orvo"), 4, false},
    {Code("Mapi"), kPointerSize, false},
    {Code("Maut"), 4, true},
    {Code("Mavs"), kPointerSize, true},
    {Code("Mclc"), 4, true},
    {Code("Mfrt"), 3, true},
    {Code("Mgen"), 16, true},
    {Code("Mgtb"), 16, false},
    {Code("Mhta"), kPointerSize, false},
    {Code("MLbi"), 4, false},
    {Code("Mlsc"), 4, true},
    {Code("Mqmx"), 20, true},
    {Code("Msn#"), 4, false},
    {Code("MTbi"), 4, false},
    {Code("MTbl"), 4, true},
    {Code("Mtbc"), 4, true},
    {Code("Mts1"), 4, true},
    {Code("Mvct"), 4, true},
    {Code("Mvol"), 4, true},
};
const PrivateCode* PrivateCodeOf(AudioDevicePropertyID id)
{
    for (const PrivateCode& c : kPrivateCodes)
        if (c.id == id)
            return &c;
    return nullptr;
}

const uint32_t kInProcessVersion = 10;
const AudioDevicePropertyID kClockSourceNameForID = Code("cscn");
const AudioDevicePropertyID kClockSourceNameForIDCFString = Code("lcsn");
const UInt32 kClockNameLimit = 256;   // bytes of a clock source's name as text, with its zero
const UInt32 kChannelNameLimit = 256; // bytes of a new channel name as text, with its zero

// A name as zero-terminated text in the system encoding.
std::string SystemText(CFStringRef s)
{
    if (!s)
        return "";
    const CFStringEncoding encoding = CFStringGetSystemEncoding();
    const CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), encoding) + 1;
    std::string out(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, out.data(), max, encoding))
        return "";
    out.resize(std::strlen(out.c_str()));
    return out;
}

uint32_t Word(const void* data)
{
    // Copied byte by byte because a caller's buffer need not be aligned for a 32-bit read. At
    // least four bytes must be there; the callers have checked the size.
    uint32_t v = 0;
    std::memcpy(&v, data, sizeof v);
    return v;
}

// Reads an object reference from a pointer-sized buffer; none when it is not of the type.
template <typename Ref> Ref ReferenceOf(const void* data, CFTypeID type)
{
    // The buffer must hold none or a live CF object, since asking for the type reads the object
    // itself. The reference comes back without being retained, so a caller that keeps it has to do
    // that.
    Ref ref = nullptr;
    if (data)
        std::memcpy(&ref, data, sizeof ref);
    return ref && CFGetTypeID(ref) == type ? ref : nullptr;
}
} // namespace

// The one place that decides which properties exist, how large they are and whether they can be
// set; GetProperty and SetProperty use it for their checks. A private code whose feature the
// device lacks is reported as unknown.
OSStatus PlugInDevice::GetPropertyInfo(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32* size,
                                       Boolean* writable)
{
    UInt32 s = 0;
    bool w = false;
    if (const NameCode* c = NameCodeOf(id))
    {
        if (c->cfString)
            s = sizeof(CFStringRef);
        else if (CFStringRef name = GetChannelName(channel, isInput, false, c->category, c->number))
        {
            s = static_cast<UInt32>(SystemText(name).size());
            CFRelease(name);
        }
        // Only the full name can be set. Its parts are derived from it, and 'Mnam' is the
        // driver's.
        w = id == Code("chnm") || id == Code("lchn");
    }
    else if (id == kAudioDevicePropertyDeviceNameCFString)
        s = sizeof(CFStringRef), w = true;
    else if (id == kAudioDevicePropertyPreferredChannelsForStereo)
        s = 8, w = true;
    else if (id == kClockSourceNameForID || id == kClockSourceNameForIDCFString)
        s = sizeof(AudioValueTranslation);
    else if (const PrivateCode* c = PrivateCodeOf(id); c && FeatureGestalt(id) != 0)
        s = c->size, w = c->settable;
    else
        return kAudioHardwareUnknownPropertyError;
    if (size)
        *size = s;
    if (writable)
        *writable = w;
    return 0;
}

OSStatus PlugInDevice::GetClockSourceName(AudioDevicePropertyID id, UInt32* size, void* data)
{
    if (*size != sizeof(AudioValueTranslation))
        return kAudioHardwareBadPropertySizeError;
    AudioValueTranslation t;
    std::memcpy(&t, data, sizeof t);
    // The record comes from the caller, so its two pointers and sizes are checked before anything
    // is read or written through them. The input is the 32-bit id of the clock source, the output
    // a text buffer or room for one string reference.
    if (!t.mInputData || t.mInputDataSize < sizeof(uint32_t) || !t.mOutputData)
        return kAudioHardwareBadPropertySizeError;
    const bool text = id == kClockSourceNameForID;
    if (text ? t.mOutputDataSize == 0 : t.mOutputDataSize < sizeof(CFStringRef))
        return kAudioHardwareBadPropertySizeError;
    CFStringRef name = GetClockSourceControl(Word(t.mInputData));
    if (!name)
        return kAudioHardwareUnknownPropertyError;
    if (text)
    {
        // Bounded by the caller's output size and by the name limit, whichever is smaller.
        const std::string s = SystemText(name);
        CFRelease(name);
        // Clearing and copying use the same limit, so an output buffer larger than 256 bytes is
        // touched only in its first 256.
        const UInt32 room = std::min(t.mOutputDataSize, kClockNameLimit);
        std::memset(t.mOutputData, 0, room);
        CopyBounded(static_cast<char*>(t.mOutputData), room, s.c_str());
    }
    else
        std::memcpy(t.mOutputData, &name, sizeof name);
    *size = sizeof(AudioValueTranslation);
    return 0;
}

OSStatus PlugInDevice::GetProperty(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32* size,
                                   void* data)
{
    if (!size || !data)
        return kAudioHardwareBadPropertySizeError;
    if (const NameCode* c = NameCodeOf(id))
    {
        // A string reference needs the room of a pointer; text needs at least one byte, for its
        // terminating zero.
        if (c->cfString ? *size < sizeof(CFStringRef) : *size == 0)
            return kAudioHardwareBadPropertySizeError;
        CFStringRef name = GetChannelName(channel, isInput, c->ignoreCustom, c->category, c->number);
        if (!name)
            return kAudioHardwareUnknownPropertyError;
        if (c->cfString)
        {
            // The new reference passes to the caller, who releases it; that is why it is not
            // released on this path.
            std::memcpy(data, &name, sizeof name);
            *size = sizeof(CFStringRef);
            return 0;
        }
        const std::string text = SystemText(name);
        CFRelease(name);
        std::memset(data, 0, *size);
        CopyBounded(static_cast<char*>(data), *size, text.c_str());
        *size = static_cast<UInt32>(text.size());
        return 0;
    }
    if (id == kAudioDevicePropertyDeviceNameCFString)
    {
        // Answered only after a client has set a name. Without one the property counts as unknown
        // here.
        if (!fNameOverride)
            return kAudioHardwareUnknownPropertyError;
        if (*size < sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        // The caller gets a reference of its own, as with the channel names, so the device keeps
        // its own when the caller releases.
        CFRetain(fNameOverride);
        std::memcpy(data, &fNameOverride, sizeof fNameOverride);
        *size = sizeof(CFStringRef);
        return 0;
    }
    if (id == kClockSourceNameForID || id == kClockSourceNameForIDCFString)
        return GetClockSourceName(id, size, data);
    UInt32 want = 0;
    if (const OSStatus r = GetPropertyInfo(channel, isInput, id, &want, nullptr))
        return r;
    // The exact size is required, not only enough room: the cases below copy a fixed number of
    // bytes without checking again.
    if (*size != want)
        return kAudioHardwareBadPropertySizeError;
    uint32_t value = 0;
    switch (id)
    {
    case kAudioDevicePropertyPreferredChannelsForStereo:
    {
        uint32_t pair[2];
        GetPreferredStereoChannels(isInput, pair);
        std::memcpy(data, pair, sizeof pair);
        return 0;
    }
    case Code("Orvo"):
        // The buffer works both ways: it brings in the code asked about and takes back the answer.
        // Asking for 'Mhta' puts 3 in its place, and a code not in the list gives 0.
        value = FeatureGestalt(Word(data));
        break;
    case Code("Mapi"):
    {
        // The first word asks for an interface version; only the plug-in's run loop gets one.
        const uint32_t version = CFRunLoopGetCurrent() == PlugIn::Instance().GetRunLoop() ? Word(data) : 0;
        // A wrong version or another thread still gets success, but with a null pointer in the
        // buffer, so the caller has to test the pointer and not the status.
        void* object = version == kInProcessVersion ? DemandInProcessDevice() : nullptr;
        std::memcpy(data, &object, sizeof object);
        return 0;
    }
    case Code("Mhta"):
    {
        void* block = GetHardwareTransportStatusAddress();
        std::memcpy(data, &block, sizeof block);
        return 0;
    }
    case Code("Mavs"):
        return 0; // nothing to read back
    case Code("Mgtb"):
    {
        uint32_t words[4];
        GoGetTalkbackControl(words);
        std::memcpy(data, words, sizeof words);
        return 0;
    }
    case Code("MLbi"):
        value = GoGetListenbackInput();
        break;
    case Code("MTbi"):
        value = GoGetTalkbackInput();
        break;
    case Code("Mlsc"):
        value = GoGetListenbackState();
        break;
    case Code("MTbl"):
        value = GoGetTbLinkState();
        break;
    case Code("Mtbc"):
        value = GoGetTalkbackState();
        break;
    case Code("Msn#"):
        value = GetSerialNumber();
        break;
    case Code("Maut"):
    {
        // The lock is held from the preparing call to the read, so that another thread cannot
        // change the global preferences in between.
        std::lock_guard<std::recursive_mutex> g(PlugIn::Instance().Lock());
        PlugIn::Instance().GeneralPrefsAPIProlog();
        value = PlugIn::Instance().GetAutoLaunchEnabledBits();
        break;
    }
    case Code("Mvol"):
        value = GetStreamControlsEnable() ? 1 : 0;
        break;
    case Code("Mvct"):
        value = GetVideoClientAudioTaskType();
        break;
    case Code("Mclc"):
    case Code("Mts1"):
        // The driver is not asked for these two; they can be set, but reading gives 0.
        value = 0;
        break;
    default: // set-only codes: 'Mfrt', 'Mgen', 'Mqmx'
        return kAudioHardwareUnknownPropertyError;
    }
    std::memcpy(data, &value, sizeof value);
    return 0;
}

OSStatus PlugInDevice::SetProperty(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32 size,
                                   const void* data)
{
    UInt32 want = 0;
    Boolean writable = false;
    // The checks run in a fixed order, size first, then whether the property can be set, then the
    // pointer, so a call with several mistakes gets the status of the first one.
    if (const OSStatus r = GetPropertyInfo(channel, isInput, id, &want, &writable))
        return r;
    // A new channel name may have any length up to the limit, not only the current name's.
    if (id == Code("chnm") ? size == 0 || size > kChannelNameLimit : size != want)
        return kAudioHardwareBadPropertySizeError;
    if (!writable)
        return kAudioHardwareIllegalOperationError;
    if (!data)
        return kAudioHardwareIllegalOperationError;
    switch (id)
    {
    case Code("chnm"):
    case Code("lchn"):
    {
        CFStringRef name = nullptr;
        if (id == Code("lchn"))
        {
            name = ReferenceOf<CFStringRef>(data, CFStringGetTypeID());
            if (!name)
                return kAudioHardwareIllegalOperationError;
            CFRetain(name);
        }
        else
        {
            // The text need not end with a zero, so it is first copied with its given size and
            // then cut at the first zero, if there is one.
            std::string text(static_cast<const char*>(data), size);
            text.resize(std::strlen(text.c_str()));
            name = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), CFStringGetSystemEncoding());
            if (!name)
                return 0;
        }
        const CFReleaseOnExit release(name);
        // The name tables belong to fLock, and the call may have to create them first.
        std::lock_guard<std::recursive_mutex> g(fLock);
        return DemandChannelNames().SetCustomName(name, channel, isInput);
    }
    case kAudioDevicePropertyDeviceNameCFString:
    {
        CFStringRef name = ReferenceOf<CFStringRef>(data, CFStringGetTypeID());
        if (!name)
            return kAudioHardwareIllegalOperationError;
        // The new name is retained before the old one is released, because both may be the same
        // object.
        CFRetain(name);
        if (fNameOverride)
            CFRelease(fNameOverride);
        fNameOverride = name;
        FireChanged(0, true, kAudioDevicePropertyDeviceNameCFString);
        return 0;
    }
    case kAudioDevicePropertyPreferredChannelsForStereo:
    {
        uint32_t pair[2];
        std::memcpy(pair, data, sizeof pair);
        const OSStatus r = SetPreferredStereoChannels(isInput, pair);
        return r ? r : kAudioHardwareUnknownPropertyError; // the sound system keeps the pair too
    }
    case Code("Mavs"):
    {
        // The buffer holds a CFData reference, as 'lchn' and 'lnam' hold theirs.
        CFDataRef pattern = ReferenceOf<CFDataRef>(data, CFDataGetTypeID());
        if (!pattern)
            return kAudioHardwareIllegalOperationError;
        SetInsertAVSyncPattern(pattern);
        return 0;
    }
    case Code("Maut"):
    {
        std::lock_guard<std::recursive_mutex> g(PlugIn::Instance().Lock());
        PlugIn::Instance().GeneralPrefsAPIProlog();
        PlugIn::Instance().SetAutoLaunchEnabledBits(Word(data));
        return 0;
    }
    case Code("Mvol"):
        SetStreamControlsEnable(Word(data) != 0);
        return 0;
    case Code("Mclc"):
        // The word in the buffer is not looked at; sending the property is the command. Its size
        // must still be four bytes.
        SendProperty(CFSTR("ClearClip"), kCFBooleanTrue);
        return 0;
    case Code("Mfrt"):
    {
        OrvoCoreAudio::FrameRateControl f;
        std::memcpy(&f, data, sizeof f);
        SetFrameRate(f.fRate, f.fFormat, f.fClaim);
        return 0;
    }
    case Code("Mgen"):
    {
        OrvoCoreAudio::SMPTEGeneratorControl g;
        std::memcpy(&g, data, sizeof g);
        // The pad word at the end of the record is ignored.
        ControlSMPTEGenerator(g.fStartOffset, g.fStart);
        return 0;
    }
    case Code("Mqmx"):
    {
        OrvoCoreAudio::VardexControl v;
        std::memcpy(&v, data, sizeof v);
        return ControlVardex(v);
    }
    case Code("Mlsc"):
        HandleTalkbackListenbackControl(false, Word(data));
        return 0;
    case Code("Mtbc"):
        HandleTalkbackListenbackControl(true, Word(data));
        return 0;
    case Code("MTbl"):
        HandleTbLinkControl(Word(data));
        return 0;
    case Code("Mts1"):
        SetVideoFrame1Timestamp(Word(data));
        return 0;
    case Code("Mvct"):
        SetVideoClientAudioTask(Word(data));
        return 0;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus PlugInDevice::GetStreamPropertyInfo(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                                             UInt32* size, Boolean* writable)
{
    // Held across the channel lookup and the query, so the channel found still belongs to the
    // stream when its name is read. GetPropertyInfo takes the lock again through GetChannelName,
    // which works because the lock is recursive.
    std::lock_guard<std::recursive_mutex> g(fLock);
    uint32_t deviceChannel = 0;
    bool input = false;
    if (!StreamNameChannel(stream, channel, id, deviceChannel, input))
        return kAudioHardwareUnknownPropertyError;
    return GetPropertyInfo(deviceChannel, input, id, size, writable);
}

OSStatus PlugInDevice::GetStreamProperty(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                                         UInt32* size, void* data)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    uint32_t deviceChannel = 0;
    bool input = false;
    if (!StreamNameChannel(stream, channel, id, deviceChannel, input))
        return kAudioHardwareUnknownPropertyError;
    return GetProperty(deviceChannel, input, id, size, data);
}

bool PlugInDevice::StreamNameChannel(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                                     uint32_t& deviceChannel, bool& input)
{
    // Filters by code first, so the tables are not built for a property that a stream does not
    // answer.
    if (!NameCodeOf(id) || id == Code("Mnam"))
        return false;
    bool found = false;
    deviceChannel = DemandChannelNames().ConvertStreamChannel(stream, channel, &input, &found);
    return found;
}

// ---- preferences of the device

std::string PlugInDevice::GetDevicePrefsPath()
{
    const std::string folder = PlugIn::Instance().GetPrefsBundlePath();
    CFTypeRef v = CopyEngineProperty(CFSTR("IOAudioEngineGlobalUniqueID"));
    std::string uid = v && CFGetTypeID(v) == CFStringGetTypeID() ? Utf8(static_cast<CFStringRef>(v)) : "";
    if (v)
        CFRelease(v);
    const std::string file = DevicePrefsFileName(uid);
    // An empty path means "no file" to the callers, which then neither read nor write. This
    // happens without a bundle folder or without a usable name from the engine's unique id.
    if (folder.empty() || file.empty())
        return "";
    return folder + file + ".plist";
}

// Fetches the driver's current dictionary and writes it to this device's file. Nothing is written
// when the folder cannot be made, the value is not a dictionary or there is no path, so an
// existing file then stays as it is.
void PlugInDevice::SavePrefs()
{
    if (!PlugIn::Instance().CreatePrefsBundle())
        return;
    // The driver hears of the save before its dictionary is read. The status is not looked at, so
    // a refusal here does not stop the save.
    IOConnectSetCFProperty(fConnection, CFSTR("SavingPrefs"), kCFBooleanTrue);
    CFTypeRef prefs = CopyEngineProperty(CFSTR("Preferences"));
    const std::string path = GetDevicePrefsPath();
    if (prefs && CFGetTypeID(prefs) == CFDictionaryGetTypeID() && !path.empty())
        WritePropertyListToFile(prefs, path);
    if (prefs)
        CFRelease(prefs);
}

void PlugInDevice::SaveUnsavedPrefs()
{
    PlugIn& p = PlugIn::Instance();
    int32_t owner = 0;
    // Only the console user's process writes, and only when the driver names that same user as the
    // owner. Otherwise one user's settings could end up in another user's file.
    if (!p.IsConsoleUser() || !ReadEngineNumber(CFSTR("OwnerUID"), owner) ||
        static_cast<uint32_t>(owner) != p.GetUID())
        return;
    const std::string path = GetDevicePrefsPath();
    CFTypeRef prefs = CopyEngineProperty(CFSTR("Preferences"));
    if (prefs && CFGetTypeID(prefs) == CFDictionaryGetTypeID() && !path.empty())
    {
        CFDictionaryRef onDisk = ReadPropertyListFromFile(path);
        // A missing file reads as an empty dictionary and so differs from any dictionary with
        // entries. When both are equal the file is left alone.
        if (!CFEqual(onDisk, prefs))
            SavePrefs();
        CFRelease(onDisk);
    }
    if (prefs)
        CFRelease(prefs);
}

// Collects what the driver should know about this process and its user and sends it in one call.
// The two user ids go out whatever the user; preferences and pedal keys are added only under the
// conditions below. InitPlugInDevice calls this with the connection already open.
void PlugInDevice::SendPrefsToDriver()
{
    PlugIn& p = PlugIn::Instance();
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(d);
    std::string path;
    bool fromFile = false;
    if (p.IsConsoleUser())
    {
        int32_t owner = 0;
        // When the driver already names this user as the owner, the file is not sent again, since
        // that would put stored values over settings changed in the driver since then.
        if (!ReadEngineNumber(CFSTR("OwnerUID"), owner) || static_cast<uint32_t>(owner) != p.GetUID())
        {
            path = GetDevicePrefsPath();
            CFDictionaryRef prefs = path.empty() ? nullptr : ReadPropertyListFromFile(path);
            // Only a dictionary with entries counts as coming from the file. An empty one is still
            // sent, but a refusal then says nothing about the file, which is not set aside.
            fromFile = prefs && CFDictionaryGetCount(prefs) > 0;
            if (!prefs)
                prefs = CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0,
                                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            if (prefs)
            {
                CFDictionarySetValue(d, CFSTR("Preferences"), prefs);
                CFRelease(prefs);
            }
            CFMutableDictionaryRef pedal = CFDictionaryCreateMutable(
                kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            if (pedal)
            {
                p.AddPedalKeysToDictionary(pedal);
                CFDictionarySetValue(d, CFSTR("PedalPrefs"), pedal);
                CFRelease(pedal);
            }
        }
    }
    AddNumberToDictionary(d, CFSTR("ProcessUID"), static_cast<int32_t>(p.GetUID()));
    uint32_t console = 0;
    // The key is left out while no console user is known, so the driver does not get a made-up id.
    if (p.GetConsoleUser(console))
        AddNumberToDictionary(d, CFSTR("ConsoleUID"), static_cast<int32_t>(console));
    // The driver drops single keys it cannot use; a file it refuses as a whole is set aside, since
    // the next save replaces it.
    if (IOConnectSetCFProperties(fConnection, d) == kIOReturnBadArgument && fromFile)
        SetPrefsFileAside(path, "was refused by the driver as a whole");
    CFRelease(d);
}
