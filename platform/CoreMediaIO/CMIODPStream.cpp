/*
 * Answers reads and writes of a stream's properties. Stream serves its direction, name, terminal
 * type and latency itself and passes other selectors to Object, while the property classes hold
 * formats, clock, time-outs, buffer counts, end of data and output timing. Values cross as raw
 * bytes through CMIOStreamPut and CMIOStreamTake, which throw when the byte count does not fit the
 * type. A client's write reaches the stream first where the stream has a say, is stored next and
 * is announced last through PropertiesChanged. Initialize must run before the format list and
 * clock exist, and Teardown unregisters both before freeing them.
 */
#include "CoreMediaIO/CMIODPStreamProperties.h"

#include <algorithm>
#include <cstring>

namespace CMIO
{
namespace DP
{
namespace
{
// Copies one fixed-size value into the client's buffer. The bytes are copied as they are, so a
// Core Foundation reference passes on whatever reference count the caller of this helper took for
// it. T must be trivially copyable.
template <class T> void CMIOStreamPut(const T& value, UInt32 dataSize, UInt32& dataUsed, void* data)
{
    // The size must match exactly; a larger buffer is refused too. The throw comes before data and
    // dataUsed are touched, so a failed read leaves both unchanged.
    if (dataSize != sizeof(T))
        throw CAException(kCMIOHardwareBadPropertySizeError);
    std::memcpy(data, &value, sizeof(T));
    dataUsed = sizeof(T);
}

// The reverse of CMIOStreamPut: reads one T from the client's bytes, refusing a null pointer or a
// size that differs from sizeof(T). It takes no reference on a Core Foundation object; a setter
// that keeps one must retain it.
template <class T> T CMIOStreamTake(UInt32 dataSize, const void* data)
{
    if (dataSize != sizeof(T) || !data)
        throw CAException(kCMIOHardwareBadPropertySizeError);
    T value;
    // Copying instead of casting the pointer means the client's buffer need not be aligned for T.
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// Builds the address used in change notices that start inside the library, where there is no
// client address to pass back. Such notices carry the global scope and the master element.
CMIOObjectPropertyAddress CMIOStreamAddress(CMIOObjectPropertySelector selector)
{
    return CMIOObjectPropertyAddress{selector, kCMIOObjectPropertyScopeGlobal,
                                     kCMIOObjectPropertyElementMaster};
}
} // namespace

// ---- Stream

Stream::~Stream()
{
    // Teardown leaves both pointers null, so after it these deletes do nothing; without it they
    // free what Initialize made.
    delete fFormatList;
    delete fClock;
}

void Stream::Initialize()
{
    // The null tests make a second Initialize harmless: an existing object is kept rather than
    // replaced and registered twice. After Teardown the same tests let Initialize build fresh
    // objects.
    if (!fFormatList)
    {
        fFormatList = new Property::FormatList(*this);
        AddProperty(fFormatList);
    }
    if (!fClock)
    {
        fClock = new Property::Clock(*this);
        AddProperty(fClock);
    }
}

void Stream::Teardown()
{
    // Both objects are unregistered before either is deleted, so that Object is not left with a
    // pointer to a freed property. The casts give the two pointers one common type for the list,
    // and the null test covers a Teardown without Initialize.
    for (Property::Base* p :
         {static_cast<Property::Base*>(fFormatList), static_cast<Property::Base*>(fClock)})
        if (p)
            RemoveProperty(p);
    delete fFormatList;
    delete fClock;
    // Nulling the pointers keeps the destructor from deleting the same objects again.
    fFormatList = nullptr;
    fClock = nullptr;
}

namespace
{
// The selectors Stream answers without a property object. This list must match the cases in
// GetPropertyDataSize and GetPropertyData; a selector added here alone would be reported as
// present but still be looked up in Object.
bool CMIOStreamOwnSelector(CMIOObjectPropertySelector selector)
{
    return selector == kCMIOStreamPropertyDirection || selector == kCMIOObjectPropertyName ||
           selector == kCMIOStreamPropertyTerminalType || selector == kCMIOStreamPropertyLatency;
}
} // namespace

bool Stream::HasProperty(const CMIOObjectPropertyAddress& address) const
{
    // Only the selector is compared for Stream's own four, so they are found under whatever scope
    // or element the address gives.
    return CMIOStreamOwnSelector(address.mSelector) || Object::HasProperty(address);
}

bool Stream::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    // Stream's own four are read only, and the answer is given here without asking Object.
    if (CMIOStreamOwnSelector(address.mSelector))
        return false;
    return Object::IsPropertySettable(address);
}

UInt32 Stream::GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData) const
{
    switch (address.mSelector)
    {
    case kCMIOStreamPropertyDirection:
    case kCMIOStreamPropertyTerminalType:
    case kCMIOStreamPropertyLatency:
        return sizeof(UInt32);
    case kCMIOObjectPropertyName:
        return sizeof(CFStringRef);
    default:
        return Object::GetPropertyDataSize(address, qualifierDataSize, qualifierData);
    }
}

void Stream::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                             const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    switch (address.mSelector)
    {
    case kCMIOStreamPropertyDirection:
        // Input reads as 1 and output as 0. Naming UInt32 fixes the width at the four bytes
        // GetPropertyDataSize reports, whatever type the expression has.
        return CMIOStreamPut<UInt32>(fIsInput ? 1 : 0, dataSize, dataUsed, data);
    case kCMIOStreamPropertyTerminalType:
        return CMIOStreamPut<UInt32>(GetTerminalType(), dataSize, dataUsed, data);
    case kCMIOStreamPropertyLatency:
        return CMIOStreamPut<UInt32>(GetLatency(), dataSize, dataUsed, data);
    case kCMIOObjectPropertyName:
    {
        // The size is tested before CopyStreamName runs, although CMIOStreamPut tests it again.
        // Otherwise a wrong size would throw after the copy was made, and nobody would release
        // that string.
        if (dataSize != sizeof(CFStringRef))
            throw CAException(kCMIOHardwareBadPropertySizeError);
        return CMIOStreamPut(CopyStreamName(), dataSize, dataUsed, data);
    }
    default:
        Object::GetPropertyData(address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
    }
}

// ---- Format list

Property::FormatList::FormatList(Stream& owner)
    : Base(owner, kCMIOStreamPropertyFormatDescription), fStream(owner)
{
}

Property::FormatList::~FormatList()
{
    // Releases the references held by the entries and by fCurrent, which the vector's own
    // destructor would not do.
    RemoveAllAvailableFormats();
}

// One object stands for four selectors, though Base is given just the format description selector.
bool Property::FormatList::HandlesSelector(CMIOObjectPropertySelector selector) const
{
    return selector == kCMIOStreamPropertyFormatDescription ||
           selector == kCMIOStreamPropertyFormatDescriptions || selector == kCMIOStreamPropertyFrameRate ||
           selector == kCMIOStreamPropertyFrameRates;
}

bool Property::FormatList::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    // Two conditions must hold: the owner has called SetIsSettable(true), and the selector is one
    // of the two current values. The lists of formats and rates stay read only for clients.
    return fSettable && (address.mSelector == kCMIOStreamPropertyFormatDescription ||
                         address.mSelector == kCMIOStreamPropertyFrameRate);
}

const Property::FormatList::Entry* Property::FormatList::Find(CMFormatDescriptionRef description) const
{
    // Compares by content, so a client's own description object finds an equal entry. The result
    // points into fFormats and is good until that vector is changed.
    for (const Entry& e : fFormats)
        if (CMFormatDescriptionEqual(e.description, description))
            return &e;
    return nullptr;
}

UInt32 Property::FormatList::GetPropertyDataSize(const CMIOObjectPropertyAddress& address,
                                                 UInt32 qualifierDataSize, const void* qualifierData) const
{
    switch (address.mSelector)
    {
    case kCMIOStreamPropertyFormatDescription:
    case kCMIOStreamPropertyFormatDescriptions:
        return sizeof(CFTypeRef);
    case kCMIOStreamPropertyFrameRate:
        return sizeof(Float64);
    default:
    {
        // Without a qualifier the question is about the current description. A qualifier of
        // another size, or a null pointer, is ignored rather than refused.
        CMFormatDescriptionRef of = fCurrent;
        if (qualifierDataSize == sizeof(CMFormatDescriptionRef) && qualifierData)
            std::memcpy(&of, qualifierData, sizeof of);
        const Entry* e = Find(of);
        // The size depends on the entry: three rates give 3 * 8 = 24 bytes, and a description that
        // is not in the list gives 0.
        return e ? static_cast<UInt32>(e->rates.size() * sizeof(Float64)) : 0;
    }
    }
}

void Property::FormatList::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                           const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                                           void* data) const
{
    switch (address.mSelector)
    {
    case kCMIOStreamPropertyFormatDescription:
    {
        CMFormatDescriptionRef current = fCurrent;
        // The client receives its own reference and must release it. With no current format the
        // answer is a null reference, which CFRetain would not accept.
        if (current)
            CFRetain(current);
        return CMIOStreamPut(current, dataSize, dataUsed, data);
    }
    case kCMIOStreamPropertyFormatDescriptions:
    {
        // Checked before the array is created, so a wrong size cannot leave an array without an
        // owner.
        if (dataSize != sizeof(CFArrayRef))
            throw CAException(kCMIOHardwareBadPropertySizeError);
        std::vector<const void*> values;
        for (const Entry& e : fFormats)
            values.push_back(e.description);
        // The type callbacks make the array retain its descriptions, so it stays valid after
        // RemoveAllAvailableFormats. The client owns the array; an empty list gives an empty
        // array, not null.
        CFArrayRef array = CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()),
                                         &kCFTypeArrayCallBacks);
        return CMIOStreamPut(array, dataSize, dataUsed, data);
    }
    case kCMIOStreamPropertyFrameRate:
        return CMIOStreamPut(fCurrentRate, dataSize, dataUsed, data);
    default:
    {
        CMFormatDescriptionRef of = fCurrent;
        if (qualifierDataSize == sizeof(CMFormatDescriptionRef) && qualifierData)
            std::memcpy(&of, qualifierData, sizeof of);
        const Entry* e = Find(of);
        // Unlike the fixed-size values, the rates may be read in part. With three rates and a
        // 20-byte buffer, 20 / 8 gives 2, so two rates are copied and dataUsed becomes 16.
        const size_t count = e ? std::min<size_t>(e->rates.size(), dataSize / sizeof(Float64)) : 0;
        if (count)
            std::memcpy(data, e->rates.data(), count * sizeof(Float64));
        dataUsed = static_cast<UInt32>(count * sizeof(Float64));
        return;
    }
    }
}

void Property::FormatList::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32, const void*,
                                           UInt32 dataSize, const void* data)
{
    // This test also narrows the selector to two cases, which is why the code after the format
    // branch can take the value as a frame rate.
    if (!IsPropertySettable(address))
        throw CAException(kCMIOHardwareIllegalOperationError);
    if (address.mSelector == kCMIOStreamPropertyFormatDescription)
    {
        const auto wanted = CMIOStreamTake<CMFormatDescriptionRef>(dataSize, data);
        if (!wanted)
            throw CAException(kCMIOHardwareIllegalOperationError);
        // A refusal by the hardware ends the call quietly: nothing is stored, no notice goes out
        // and no exception is thrown. A client learns the outcome by reading the value back.
        if (!fStream.TellHardwareToSetFormatDescription(wanted))
            return;
        const Entry* e = Find(wanted);
        // Prefers the list's own object over the client's equal one, so fCurrent is normally the
        // same reference that GetAvailableFormat returns.
        SetCurrentFormat(e ? e->description : wanted, true);
        return;
    }
    const auto rate = CMIOStreamTake<Float64>(dataSize, data);
    if (fStream.TellHardwareToSetFrameRate(rate))
        SetCurrentFrameRate(rate, true);
}

CMFormatDescriptionRef Property::FormatList::GetAvailableFormat(UInt32 index) const
{
    return index < fFormats.size() ? fFormats[index].description : nullptr;
}

void Property::FormatList::AddAvailableFormat(CMFormatDescriptionRef description)
{
    if (!description)
        return;
    // Keeps the description alive until RemoveAllAvailableFormats. Duplicates are not filtered:
    // adding one twice makes two entries, and both Find and SetFrameRates stop at the first.
    CFRetain(description);
    fFormats.push_back(Entry{description, {}});
}

void Property::FormatList::SetFrameRates(CMFormatDescriptionRef description, const Float64* rates,
                                         UInt32 count)
{
    // Matches by reference, not by content as Find does, so pass the very object given to
    // AddAvailableFormat. New rates replace the old ones; an unlisted description is ignored.
    for (Entry& e : fFormats)
        if (e.description == description)
        {
            e.rates.assign(rates, rates + count);
            return;
        }
}

void Property::FormatList::RemoveAllAvailableFormats()
{
    for (Entry& e : fFormats)
        CFRelease(e.description);
    fFormats.clear();
    // The current description has a reference of its own, taken in SetCurrentFormat, so it is
    // released separately even when it was also in the list. The current rate is kept, and no
    // notice is sent.
    if (fCurrent)
        CFRelease(fCurrent);
    fCurrent = nullptr;
}

void Property::FormatList::SetCurrentFormat(CMFormatDescriptionRef description, bool notify)
{
    // Compares references, so an equal description in another object still counts as a change.
    if (description == fCurrent)
        return;
    if (description)
        CFRetain(description);
    if (fCurrent)
        CFRelease(fCurrent);
    fCurrent = description;
    // Rates read without a qualifier belong to the current description, so a new format changes
    // that answer as well and both selectors are announced.
    if (notify)
        Notify({kCMIOStreamPropertyFormatDescription, kCMIOStreamPropertyFrameRates});
}

void Property::FormatList::SetCurrentFrameRate(Float64 rate, bool notify)
{
    // Setting the same rate again sends no notice.
    if (rate == fCurrentRate)
        return;
    fCurrentRate = rate;
    if (notify)
        Notify({kCMIOStreamPropertyFrameRate});
}

void Property::FormatList::Notify(std::vector<CMIOObjectPropertySelector> selectors) const
{
    std::vector<CMIOObjectPropertyAddress> addresses;
    for (CMIOObjectPropertySelector s : selectors)
        addresses.push_back(CMIOStreamAddress(s));
    // The call gets a pointer into the local vector, which lives until it returns.
    GetOwningObject().PropertiesChanged(static_cast<UInt32>(addresses.size()), addresses.data());
}

// ---- Clock

Property::Clock::Clock(Stream& owner) : Base(owner, kCMIOStreamPropertyClock) {}

Property::Clock::~Clock()
{
    if (fClock)
        CFRelease(fClock);
}

UInt32 Property::Clock::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const
{
    return sizeof(CFTypeRef);
}

void Property::Clock::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32 dataSize,
                                      UInt32& dataUsed, void* data) const
{
    // The client gets its own reference, or null when no clock has been set.
    CFTypeRef clock = fClock ? CFRetain(fClock) : nullptr;
    CMIOStreamPut(clock, dataSize, dataUsed, data);
}

void Property::Clock::SetClock(CFTypeRef clock)
{
    // The new clock is retained before the old one is released, so setting the same clock again
    // cannot drop its last reference in between. No change notice is sent from here.
    if (clock)
        CFRetain(clock);
    if (fClock)
        CFRelease(fClock);
    fClock = clock;
}

// ---- No data

Property::NoData::NoData(Stream& owner, UInt32 noDataTimeout, UInt32 deviceSyncTimeout, UInt32 eventCount)
    : Base(owner, kCMIOStreamPropertyNoDataTimeoutInMSec), fStream(owner), fNoDataTimeout(noDataTimeout),
      fDeviceSyncTimeout(deviceSyncTimeout), fEventCount(eventCount)
{
}

bool Property::NoData::HandlesSelector(CMIOObjectPropertySelector selector) const
{
    return selector == kCMIOStreamPropertyNoDataTimeoutInMSec ||
           selector == kCMIOStreamPropertyDeviceSyncTimeoutInMSec ||
           selector == kCMIOStreamPropertyNoDataEventCount;
}

bool Property::NoData::IsPropertySettable(const CMIOObjectPropertyAddress& address) const
{
    // Relies on HandlesSelector having limited the address to three selectors; of those, the event
    // count alone is read only.
    return address.mSelector != kCMIOStreamPropertyNoDataEventCount;
}

UInt32 Property::NoData::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const
{
    return sizeof(UInt32);
}

void Property::NoData::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32, const void*,
                                       UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    const UInt32 value = address.mSelector == kCMIOStreamPropertyNoDataTimeoutInMSec ? fNoDataTimeout
                         : address.mSelector == kCMIOStreamPropertyDeviceSyncTimeoutInMSec
                             ? fDeviceSyncTimeout
                             : fEventCount;
    CMIOStreamPut(value, dataSize, dataUsed, data);
}

void Property::NoData::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32, const void*,
                                       UInt32 dataSize, const void* data)
{
    if (!IsPropertySettable(address))
        throw CAException(kCMIOHardwareIllegalOperationError);
    const auto value = CMIOStreamTake<UInt32>(dataSize, data);
    if (address.mSelector == kCMIOStreamPropertyNoDataTimeoutInMSec)
    {
        // The stream is told before the value is stored, so an exception from it would leave the
        // old time-out in place and send no notice.
        fStream.SetNoDataTimeout(value);
        fNoDataTimeout = value;
    }
    else
    {
        fStream.SetDeviceSyncTimeout(value);
        fDeviceSyncTimeout = value;
    }
    GetOwningObject().PropertiesChanged(1, &address);
}

// ---- Output buffers

Property::OutputBuffers::OutputBuffers(Stream& owner, UInt32 queueSize, UInt32 requiredForStartup,
                                       UInt32 underruns, UInt32 repeats)
    : Base(owner, kCMIOStreamPropertyOutputBufferQueueSize), fValues{queueSize, requiredForStartup, underruns,
                                                                     repeats}
{
}

namespace
{
// The order must match fValues as the constructor fills it, because GetPropertyData uses one index
// for both. The underrun count, for example, is index 2 in each.
constexpr CMIOObjectPropertySelector kCMIOOutputBufferSelectors[4] = {
    kCMIOStreamPropertyOutputBufferQueueSize, kCMIOStreamPropertyOutputBuffersRequiredForStartup,
    kCMIOStreamPropertyOutputBufferUnderrunCount, kCMIOStreamPropertyOutputBufferRepeatCount};
}

bool Property::OutputBuffers::HandlesSelector(CMIOObjectPropertySelector selector) const
{
    return std::find(std::begin(kCMIOOutputBufferSelectors), std::end(kCMIOOutputBufferSelectors),
                     selector) != std::end(kCMIOOutputBufferSelectors);
}

UInt32 Property::OutputBuffers::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32,
                                                    const void*) const
{
    return sizeof(UInt32);
}

void Property::OutputBuffers::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32, const void*,
                                              UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    for (int i = 0; i < 4; ++i)
        if (kCMIOOutputBufferSelectors[i] == address.mSelector)
            return CMIOStreamPut(fValues[i], dataSize, dataUsed, data);
    // Reached when the selector is not in the table, so a wrong address gives an error and not
    // some other counter's value.
    throw CAException(kCMIOHardwareUnknownPropertyError);
}

// ---- End of data

Property::EndOfData::EndOfData(Stream& owner, UInt32 value)
    : Base(owner, kCMIOStreamPropertyEndOfData), fStream(owner), fValue(value)
{
}

UInt32 Property::EndOfData::GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const
{
    return sizeof(UInt32);
}

void Property::EndOfData::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*,
                                          UInt32 dataSize, UInt32& dataUsed, void* data) const
{
    CMIOStreamPut(fValue, dataSize, dataUsed, data);
}

void Property::EndOfData::SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32, const void*,
                                          UInt32 dataSize, const void* data)
{
    const auto value = CMIOStreamTake<UInt32>(dataSize, data);
    // The stream hears the value before reads can return it. Writing the same value again is
    // passed on and announced again.
    fStream.SetEndOfData(value);
    fValue = value;
    GetOwningObject().PropertiesChanged(1, &address);
}

// ---- First output presentation time

Property::FirstOutputPresentationTimeStamp::FirstOutputPresentationTimeStamp(Stream& owner, CMTime time)
    : Base(owner, kCMIOStreamPropertyFirstOutputPresentationTimeStamp), fTime(time)
{
}

UInt32 Property::FirstOutputPresentationTimeStamp::GetPropertyDataSize(const CMIOObjectPropertyAddress&,
                                                                       UInt32, const void*) const
{
    return sizeof(CMTime);
}

void Property::FirstOutputPresentationTimeStamp::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32,
                                                                 const void*, UInt32 dataSize,
                                                                 UInt32& dataUsed, void* data) const
{
    CMIOStreamPut(GetTime(), dataSize, dataUsed, data);
}

CMTime Property::FirstOutputPresentationTimeStamp::GetTime() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fTime;
}

void Property::FirstOutputPresentationTimeStamp::SetTime(CMTime time)
{
    {
        std::lock_guard<std::mutex> hold(fLock);
        // Compares the bytes, not the moment in time: 1/30 and 2/60 are the same instant but count
        // as a change.
        if (std::memcmp(&time, &fTime, sizeof time) == 0)
            return;
        fTime = time;
    }
    // The lock has been released by now, so a listener may call GetTime during the notice without
    // blocking on fLock.
    const CMIOObjectPropertyAddress changed = CMIOStreamAddress(GetSelector());
    GetOwningObject().PropertiesChanged(1, &changed);
}

// ---- Scheduled output notification

Property::ScheduledOutputNotificationProc::ScheduledOutputNotificationProc(Stream& owner)
    : Base(owner, kCMIOStreamPropertyScheduledOutputNotificationProc)
{
}

UInt32 Property::ScheduledOutputNotificationProc::GetPropertyDataSize(const CMIOObjectPropertyAddress&,
                                                                      UInt32, const void*) const
{
    return sizeof(CMIOStreamScheduledOutputNotificationProcAndRefCon);
}

void Property::ScheduledOutputNotificationProc::GetPropertyData(const CMIOObjectPropertyAddress&, UInt32,
                                                                const void*, UInt32 dataSize,
                                                                UInt32& dataUsed, void* data) const
{
    // The lock keeps the procedure and its refCon together as one pair, and the guard frees it
    // even if CMIOStreamPut throws.
    std::lock_guard<std::mutex> hold(fLock);
    CMIOStreamPut(fValue, dataSize, dataUsed, data);
}

void Property::ScheduledOutputNotificationProc::SetPropertyData(const CMIOObjectPropertyAddress& address,
                                                                UInt32, const void*, UInt32 dataSize,
                                                                const void* data)
{
    // The size is checked before the lock is taken. A pair with a null procedure turns the
    // notifications off.
    const auto value = CMIOStreamTake<CMIOStreamScheduledOutputNotificationProcAndRefCon>(dataSize, data);
    {
        std::lock_guard<std::mutex> hold(fLock);
        fValue = value;
    }
    GetOwningObject().PropertiesChanged(1, &address);
}

void Property::ScheduledOutputNotificationProc::Notify(UInt64 sequenceNumber, UInt64 hostTime) const
{
    CMIOStreamScheduledOutputNotificationProcAndRefCon value;
    {
        std::lock_guard<std::mutex> hold(fLock);
        // Copies the pair under the lock and calls it after the lock is released, so the procedure
        // may itself read or set this property without deadlock.
        value = fValue;
    }
    if (value.scheduledOutputNotificationProc)
        value.scheduledOutputNotificationProc(sequenceNumber, hostTime,
                                              value.scheduledOutputNotificationRefCon);
}
} // namespace DP
} // namespace CMIO
