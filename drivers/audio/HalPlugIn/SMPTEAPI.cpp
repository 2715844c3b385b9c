/*
 * Gives applications SMPTE control of an audio interface: settings, frame rate, generation and
 * port naming. Reads come from fSettings, a dictionary FindProperties takes from the engine, while
 * most writes are filled into pending changes obtained from the owner. A frame rate request
 * instead goes straight to the driver and is answered at once. FindProperties also passes driver
 * notifications to the client and acknowledges them; while no client exists, a one-shot timer runs
 * it again through RetryNotification. The object owns both fSettings and the timer.
 */
#include <cstdio>
#include <cstring>

#include "FireWireDeviceImpl.h"

namespace
{
const uint32_t kMethodSetFrameRate = 1;
const uint32_t kNotifyFrameRateChanged = 2;
const CFTimeInterval kRetrySeconds = 0.1;

// Lets callers pass a null exc: errors then land in spare, which must be a local of the caller so
// that the returned reference stays valid.
OrvoException& SMPTERecord(OrvoException* exc, OrvoException& spare)
{
    return exc ? *exc : spare;
}

// Sources and destinations by model: the number of analog choices.
uint32_t SourceCount(uint32_t type)
{
    return type == 7 || type == 8 || type == 18 ? 2 : 8;
}
// The order of the tests matters: types 6 to 8 reach the second one and get 4, type 18 gets 2, and
// 9 or above otherwise gets 8.
uint32_t DestinationCount(uint32_t type)
{
    if (type <= 5)
        return 8;
    if (type <= 8)
        return 4;
    return type == 18 ? 2 : 8;
}
// The n-th port: the dedicated one first where the interface has it, then the analog ones.
uint32_t NthPort(uint32_t n, uint32_t count, bool dedicated)
{
    if (dedicated)
    {
        if (n == 0)
            return kSMPTEDedicatedPort;
        // The dedicated port shifts the analog ones by one. With count 8, n = 1 gives the first
        // analog port, n = 8 the eighth, and n = 9 gives 0, which ends the enumeration.
        return n <= count ? kSMPTEAnalogPort + (n - 1) : 0;
    }
    return n < count ? kSMPTEAnalogPort + n : 0;
}
} // namespace

SMPTEAPIImpl::SMPTEAPIImpl(FireWireDeviceImpl* owner, PlugInDevice* device) : fOwner(owner), fDevice(device)
{
    try
    {
        FindProperties();
        fDevice->SendProperty(CFSTR("StartIsoc"), kCFBooleanTrue);
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the timer, which holds a raw
        // this, and the settings must be given up here.
        CancelRetry();
        if (fSettings)
            CFRelease(fSettings);
        throw;
    }
}

SMPTEAPIImpl::~SMPTEAPIImpl()
{
    // A pending retry must not fire on a destroyed object.
    CancelRetry();
    if (fSettings)
        CFRelease(fSettings);
}

// Invalidating takes the timer off its run loop, and the release drops the reference from its
// creation. Clearing fRetry makes a second call harmless and lets FindProperties schedule a new
// timer.
void SMPTEAPIImpl::CancelRetry()
{
    if (!fRetry)
        return;
    CFRunLoopTimerInvalidate(fRetry);
    CFRelease(fRetry);
    fRetry = nullptr;
}

// Asks the driver for the rate and returns true only when it is granted. A refusal returns false
// and copies the holder's name from the reply into owner, if the caller gave a buffer.
bool SMPTEAPIImpl::SetFrameRate(OrvoException* exc, OrvoCoreAudio::FrameRate rate,
                                OrvoCoreAudio::FrameFormat format, char* owner, unsigned size)
{
    OrvoException spare{};
    OrvoException& e = SMPTERecord(exc, spare);
    struct Request
    {
        // The layout is shared with the driver: three 4-byte fields and 128 characters make the
        // 140 bytes asserted below.
        uint32_t claim, rate, format;
        char owner[128];
    } request{0, rate, format, {}};
    static_assert(sizeof(Request) == 140, "the driver's request is 140 bytes");
    struct Reply
    {
        uint32_t granted;
        char owner[128];
    } reply{};
    static_assert(sizeof(Reply) == 132, "the driver's reply is 132 bytes");
    size_t replySize = sizeof reply;
    const kern_return_t r =
        fDevice->CallDriverMethod(kMethodSetFrameRate, &request, sizeof request, &reply, &replySize);
    if (r != kIOReturnSuccess)
    {
        ORVO_RECORD(e, kOrvoKernelError, r);
        return false; // a failed call is no success
    }
    if (e.fError != 0)
        return false;
    if (reply.granted)
        return true;
    if (owner && size)
    {
        // The driver's text may fill all 128 bytes, so the last one is forced to zero before it is
        // read as a string.
        reply.owner[sizeof reply.owner - 1] = 0;
        CopyBounded(owner, size, reply.owner);
    }
    return false;
}

// Reads one number from the cached dictionary. A missing key gives 0 without an error, so it looks
// the same as a stored 0; only a missing dictionary is recorded.
uint32_t SMPTEAPIImpl::Setting(OrvoException* exc, CFStringRef key)
{
    OrvoException spare{};
    if (!fSettings)
    {
        ORVO_RECORD(SMPTERecord(exc, spare), kOrvoMakerError, kOrvoMissingData);
        return 0;
    }
    int32_t value = 0;
    return GetNumericProperty(fSettings, key, value) ? static_cast<uint32_t>(value) : 0;
}

void SMPTEAPIImpl::AddSetting(CFStringRef key, unsigned value)
{
    CFMutableDictionaryRef change = fOwner->AddPendingMod(CFSTR("SMPTE"));
    CFDictionarySetValue(change, CFSTR("Setting"), key);
    AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(value));
}

// Keeps C++ exceptions from reaching the caller by turning them into the error record.
void SMPTEAPIImpl::Queue(OrvoException* exc, CFStringRef key, unsigned value)
{
    OrvoException spare{};
    try
    {
        AddSetting(key, value);
    }
    catch (...)
    {
        PackCurrentException(SMPTERecord(exc, spare));
    }
}

void SMPTEAPIImpl::SetFreewheelTimes(OrvoException* exc, unsigned addressTime, unsigned clockTime)
{
    // The two times are separate changes, and a failure caught in the first does not keep the
    // second from being tried.
    Queue(exc, CFSTR("FreewheelAddress"), addressTime);
    Queue(exc, CFSTR("FreewheelClock"), clockTime);
}

void SMPTEAPIImpl::StartGeneratingSMPTE(OrvoException* exc, uint64_t offset)
{
    OrvoException spare{};
    try
    {
        CFMutableDictionaryRef change = fOwner->AddPendingMod(CFSTR("SMPTEGen"));
        AddNumberToDictionary(change, CFSTR("SMPTEGenMode"), 0);
        AddBoolToDictionary(change, CFSTR("Value"), true);
        AddSInt64ToDictionary(change, CFSTR("Offset"), static_cast<int64_t>(offset));
    }
    catch (...)
    {
        PackCurrentException(SMPTERecord(exc, spare));
    }
}

void SMPTEAPIImpl::StopGeneratingSMPTE(OrvoException* exc)
{
    OrvoException spare{};
    try
    {
        // Uses the same property and mode as the start request; only the false value tells them
        // apart, and no offset is needed.
        CFMutableDictionaryRef change = fOwner->AddPendingMod(CFSTR("SMPTEGen"));
        AddNumberToDictionary(change, CFSTR("SMPTEGenMode"), 0);
        AddBoolToDictionary(change, CFSTR("Value"), false);
    }
    catch (...)
    {
        PackCurrentException(SMPTERecord(exc, spare));
    }
}

unsigned SMPTEAPIImpl::GetNthSMPTESource(OrvoException* exc, unsigned n)
{
    OrvoException spare{};
    try
    {
        // Gestalt bit 8 tells whether the interface has the dedicated port, which then takes index
        // 0.
        return NthPort(n, SourceCount(fDevice->GetDeviceType()), fDevice->GetGestalt() & 8);
    }
    catch (...)
    {
        PackCurrentException(SMPTERecord(exc, spare));
        return 0;
    }
}

unsigned SMPTEAPIImpl::GetNthSMPTEDestination(OrvoException* exc, unsigned n)
{
    OrvoException spare{};
    try
    {
        return NthPort(n, DestinationCount(fDevice->GetDeviceType()), fDevice->GetGestalt() & 8);
    }
    catch (...)
    {
        PackCurrentException(SMPTERecord(exc, spare));
        return 0;
    }
}

void SMPTEAPIImpl::GetSMPTESourceInfo(OrvoException* exc, unsigned id, char* name, unsigned size)
{
    OrvoException spare{};
    if (id == kSMPTEDedicatedPort)
    {
        if (name)
            CopyBounded(name, size, "SMPTE");
        return;
    }
    if (!(id & kSMPTEAnalogPort))
    {
        ORVO_RECORD(SMPTERecord(exc, spare), kOrvoMakerError, kOrvoOutOfRange);
        return;
    }
    // The low three bits are the zero-based analog index, 0 to 7, while names count from one:
    // index 2 becomes "Analog 3".
    const uint32_t k = id & 7;
    const uint32_t type = fDevice->GetDeviceType();
    char text[32];
    if (type == 7 || type == 8 || type == 18)
    {
        // These models have two line inputs. A higher index leaves name untouched and records no
        // error.
        if (k > 1)
            return;
        std::snprintf(text, sizeof text, "Line %u", unsigned(k + 1));
    }
    else
        std::snprintf(text, sizeof text, "Analog %u", unsigned(k + 1));
    if (name)
        CopyBounded(name, size, text);
}

void SMPTEAPIImpl::GetSMPTEDestinationInfo(OrvoException* exc, unsigned id, unsigned char* analog, char* name,
                                           unsigned size)
{
    OrvoException spare{};
    if (id == kSMPTEDedicatedPort)
    {
        if (analog)
            *analog = 0;
        if (name)
            CopyBounded(name, size, "SMPTE");
        return;
    }
    if (!(id & kSMPTEAnalogPort))
    {
        ORVO_RECORD(SMPTERecord(exc, spare), kOrvoMakerError, kOrvoOutOfRange);
        return;
    }
    if (analog)
        *analog = 1;
    const uint32_t k = id & 7;
    const uint32_t type = fDevice->GetDeviceType();
    static const char* const kVideo[] = {"Phones L", "Phones R", "Main L", "Main R"};
    static const char* const kLine[] = {"Line 1", "Line 2", "Main 1", "Main 2"};
    char text[32];
    if (type == 6 || type == 7 || type == 8 || type == 18)
    {
        // Keeps k inside the four-entry name tables, since the mask alone allows up to 7.
        if (k > 3)
            return;
        CopyBounded(text, sizeof text, type == 6 ? kVideo[k] : kLine[k]);
    }
    else
        std::snprintf(text, sizeof text, "Analog %u", unsigned(k + 1));
    if (name)
        CopyBounded(name, size, text);
}

// Replaces the cached settings, then handles notifications the driver has raised. It may run
// repeatedly, so the old dictionary is released first, and fSettings stays null if the engine has
// no usable one.
void SMPTEAPIImpl::FindProperties()
{
    if (fSettings)
        CFRelease(fSettings);
    fSettings = nullptr;
    CFTypeRef settings = fDevice->CopyEngineProperty(CFSTR("SMPTE"));
    if (!settings)
        return;
    // The property could be of another type, and the cast below is valid only for a dictionary.
    // The copied reference is ours to release.
    if (CFGetTypeID(settings) != CFDictionaryGetTypeID())
    {
        CFRelease(settings);
        return;
    }
    fSettings = static_cast<CFDictionaryRef>(settings);
    int32_t notifications = 0;
    if (!GetNumericProperty(fSettings, CFSTR("Notifications"), notifications) || notifications == 0)
        return;
    FireWireDevice::Client* client = fOwner->GetClient();
    if (!client)
    {
        // Delivered once the application has registered its client.
        if (fRetry)
            return;
        // The context has no retain callback, so the timer does not keep this object alive.
        CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
        // An interval of 0 makes the timer fire once. It is added to the current thread's run
        // loop, so that loop must be running for the retry to happen.
        fRetry = CFRunLoopTimerCreate(
            kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kRetrySeconds, 0, 0, 0,
            [](CFRunLoopTimerRef, void* info) { static_cast<SMPTEAPIImpl*>(info)->RetryNotification(); },
            &context);
        ORVO_DEMAND(fRetry);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), fRetry, kCFRunLoopCommonModes);
        return;
    }
    if (notifications & kNotifyFrameRateChanged)
        client->NotifyUser(FireWireDevice::kNotifyUserFrameRateChanged);
    CFMutableDictionaryRef ack = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(ack);
    CFDictionarySetValue(ack, CFSTR("Property"), CFSTR("SMPTE"));
    CFDictionarySetValue(ack, CFSTR("Setting"), CFSTR("Notifications"));
    // Sends back the whole value that was read, not just the bit acted on: for 3, the client hears
    // of the frame rate and the driver gets 3. Without a client this point is not reached, so the
    // notification stays unacknowledged.
    AddNumberToDictionary(ack, CFSTR("Value"), notifications);
    fDevice->SetOneProperty(ack); // takes the change
}

void SMPTEAPIImpl::RetryNotification()
{
    // Must come before FindProperties, which schedules nothing while fRetry is set; otherwise
    // polling would stop after one attempt with the client still absent.
    CancelRetry();
    try
    {
        FindProperties();
    }
    catch (...)
    {
        // Tried again with the next configuration change.
    }
}
