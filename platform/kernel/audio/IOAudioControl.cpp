/*
 * Holds audio control values and publishes them as properties, with a base control and level,
 * toggle and selector kinds that differ mainly in what they accept. A client's write enters
 * through setProperties and reaches setValue, which validates it, ignores an equal value, runs the
 * installed handler with the work loop's gate closed, and stores the value only if the handler
 * succeeds. A change that began in the hardware enters through hardwareValueChanged, which skips
 * the handler. Both paths store through SetValueInternal, which keeps member and property in step,
 * and then message the clients.
 */
#include "audio/IOAudioControl.h"

#include "audio/IOAudioEngine.h"
#include "libkern/OSContainers.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndStructors(IOAudioControl, IOService)
OSDefineMetaClassAndStructors(IOAudioLevelControl, IOAudioControl)
OSDefineMetaClassAndStructors(IOAudioToggleControl, IOAudioControl)
OSDefineMetaClassAndStructors(IOAudioSelectorControl, IOAudioControl)

namespace
{
// Widening through UInt32 first keeps a negative value from being sign-extended to 64 bits: -1
// becomes 0xFFFFFFFF in a 32-bit number, and readers cast unsigned32BitValue() back to SInt32 to
// get -1. The caller owns the returned reference.
OSNumber* Number(SInt32 v)
{
    return OSNumber::withNumber(static_cast<unsigned long long>(static_cast<UInt32>(v)), 32);
}
} // namespace

// ---- the control

bool IOAudioControl::init(UInt32 controlType, OSObject* initialValue, UInt32 channel, const char* channelName,
                          UInt32 cntrlID, UInt32 controlSubType, UInt32 controlUsage,
                          OSDictionary* properties)
{
    // Null is refused here because SetValueInternal retains its argument without a check.
    if (!initialValue || !IOService::init(properties))
        return false;
    type = controlType;
    subType = controlSubType;
    usage = controlUsage;
    channelID = channel;
    controlID = cntrlID;
    setProperty(kIOAudioControlTypeKey, type, 32);
    setProperty(kIOAudioControlSubTypeKey, subType, 32);
    setProperty(kIOAudioControlUsageKey, usage, 32);
    setProperty(kIOAudioControlChannelIDKey, channelID, 32);
    setProperty(kIOAudioControlIDKey, controlID, 32);
    if (channelName)
        setProperty(kIOAudioControlChannelNameKey, channelName);
    // The starting value is stored directly: validateValue, the handler and the notification play
    // no part during init.
    SetValueInternal(initialValue);
    return true;
}

void IOAudioControl::free()
{
    // Drops the reference SetValueInternal took. It has to happen before the base free, which ends
    // the object.
    OSSafeReleaseNULL(value);
    IOService::free();
}

// The pointer is borrowed. A caller that keeps it needs its own retain, since the next stored
// change releases this object.
OSObject* IOAudioControl::getValue() const
{
    return value;
}

// Gives 0 both for a stored zero and for a value that is missing or not a number.
SInt32 IOAudioControl::getIntValue() const
{
    auto* n = OSDynamicCast(OSNumber, value);
    return n ? static_cast<SInt32>(n->unsigned32BitValue()) : 0;
}

// One handler is in force at a time. Each overload clears the other kind, because
// performValueChange tests intHandler first and a stale one would hide a newly set object handler.
// The target is stored without a retain.
void IOAudioControl::setValueChangeHandler(IntValueChangeHandler handler, OSObject* target)
{
    intHandler = handler;
    objectHandler = nullptr;
    valueChangeTarget = target;
}

void IOAudioControl::setValueChangeHandler(ObjectValueChangeHandler handler, OSObject* target)
{
    objectHandler = handler;
    intHandler = nullptr;
    valueChangeTarget = target;
}

// Needs a non-null value; init and validateValue see to that for the callers here. This is the one
// place that assigns `value`, so the published property follows the member.
void IOAudioControl::SetValueInternal(OSObject* newValue)
{
    if (newValue == value)
        return;
    // Retaining the new object before releasing the old one matters when the old value holds the
    // last reference to the new one.
    newValue->retain();
    OSSafeRelease(value);
    value = newValue;
    setProperty(kIOAudioControlValueKey, value);
}

// The base accepts any object but null. setValue and hardwareValueChanged have no null check of
// their own, so an override must refuse null too; those below do, as OSDynamicCast gives null for
// null.
IOReturn IOAudioControl::validateValue(OSObject* newValue)
{
    return newValue ? kIOReturnSuccess : kIOReturnBadArgument;
}

// Runs before the store, so the handler sees the old value beside the new one, and getIntValue()
// still returns the old. With no handler installed the change succeeds and is simply stored.
IOReturn IOAudioControl::performValueChange(OSObject* newValue)
{
    if (intHandler)
    {
        auto* n = OSDynamicCast(OSNumber, newValue);
        if (!n)
            return kIOReturnBadArgument;
        return intHandler(valueChangeTarget, this, getIntValue(),
                          static_cast<SInt32>(n->unsigned32BitValue()));
    }
    if (objectHandler)
        return objectHandler(valueChangeTarget, this, value, newValue);
    return kIOReturnSuccess;
}

IOReturn IOAudioControl::setValue(OSObject* newValue)
{
    IOReturn r = validateValue(newValue);
    if (r != kIOReturnSuccess)
        return r;
    // Writing an equal value succeeds without a handler call or a notification. flushValue is the
    // way to push the same value to the handler again.
    if (value && value->isEqualTo(newValue))
        return kIOReturnSuccess;
    // The handler reaches the hardware: serialise it with the family's other work.
    IOWorkLoop* wl = getWorkLoop();
    wl->closeGate();
    // Keeps the new value alive through the handler and the store, whatever the handler does with
    // other references to it.
    newValue->retain();
    r = performValueChange(newValue);
    // If the handler fails, the old value and its property stay as they were and the caller gets
    // the handler's status.
    if (r == kIOReturnSuccess)
        SetValueInternal(newValue);
    newValue->release();
    wl->openGate();
    // Sent after the gate is reopened, so this call does not hold it while clients are messaged.
    if (r == kIOReturnSuccess)
        sendValueChangeNotification();
    return r;
}

IOReturn IOAudioControl::setValue(SInt32 intValue)
{
    OSNumber* n = Number(intValue);
    if (!n)
        return kIOReturnNoMemory;
    IOReturn r = setValue(n);
    // A stored number has its own reference from SetValueInternal, so the creation reference is
    // dropped whether or not the write succeeded.
    n->release();
    return r;
}

// Hands the current value to the handler again as both old and new: a control at 5 calls
// intHandler with 5 and 5. It skips the equality test in setValue, and it neither stores nor
// notifies. Without a handler it succeeds and does nothing.
IOReturn IOAudioControl::flushValue()
{
    if (!value)
        return kIOReturnNotReady;
    IOWorkLoop* wl = getWorkLoop();
    wl->closeGate();
    IOReturn r = kIOReturnSuccess;
    if (intHandler)
        r = intHandler(valueChangeTarget, this, getIntValue(), getIntValue());
    else if (objectHandler)
        r = objectHandler(valueChangeTarget, this, value, value);
    wl->openGate();
    return r;
}

// The hardware already has this value, so calling the handler would only send it back. There is no
// equality test either: reporting the same number twice notifies clients twice.
IOReturn IOAudioControl::hardwareValueChanged(OSObject* newValue)
{
    IOReturn r = validateValue(newValue);
    if (r != kIOReturnSuccess)
        return r;
    SetValueInternal(newValue);
    sendValueChangeNotification();
    return kIOReturnSuccess;
}

void IOAudioControl::sendChangeNotification(UInt32 notificationType)
{
    // The type travels in the pointer argument itself, not behind it. A receiver converts it back
    // to an integer and must not dereference it.
    messageClients(kIOAudioMessageControlChanged,
                   reinterpret_cast<void*>(static_cast<uintptr_t>(notificationType)));
}

void IOAudioControl::sendValueChangeNotification()
{
    sendChangeNotification(kIOAudioControlValueChangeNotification);
}

IOReturn IOAudioControl::setProperties(OSObject* properties)
{
    auto* dict = OSDynamicCast(OSDictionary, properties);
    // getObject lends its result, so there is nothing to release here; setValue takes the
    // references it needs.
    OSObject* v = dict ? dict->getObject(kIOAudioControlValueKey) : nullptr;
    if (!v)
        return kIOReturnUnsupported;
    return setValue(v);
}

// ---- level

IOAudioLevelControl* IOAudioLevelControl::create(SInt32 initialValue, SInt32 minValue, SInt32 maxValue,
                                                 IOFixed minDB, IOFixed maxDB, UInt32 channelID,
                                                 const char* channelName, UInt32 cntrlID, UInt32 subType,
                                                 UInt32 usage)
{
    auto* c = new IOAudioLevelControl;
    if (!c->init(initialValue, minValue, maxValue, minDB, maxDB, channelID, channelName, cntrlID, subType,
                 usage))
    {
        // The object is counted, so a failed init is undone by dropping the creation reference,
        // which leads to free(). On success that same reference passes to the caller. The other
        // create functions follow this pattern.
        c->release();
        return nullptr;
    }
    return c;
}

IOAudioLevelControl* IOAudioLevelControl::createVolumeControl(SInt32 initialValue, SInt32 minValue,
                                                              SInt32 maxValue, IOFixed minDB, IOFixed maxDB,
                                                              UInt32 channelID, const char* channelName,
                                                              UInt32 cntrlID, UInt32 usage)
{
    return create(initialValue, minValue, maxValue, minDB, maxDB, channelID, channelName, cntrlID,
                  kIOAudioLevelControlSubTypeVolume, usage);
}

bool IOAudioLevelControl::init(SInt32 initialValue, SInt32 minV, SInt32 maxV, IOFixed minD, IOFixed maxD,
                               UInt32 channelID, const char* channelName, UInt32 cntrlID, UInt32 subType,
                               UInt32 usage, OSDictionary* properties)
{
    // Equal bounds are allowed and leave a single valid value.
    if (minV > maxV)
        return false;
    OSNumber* n = Number(initialValue);
    if (!n)
        return false;
    const bool ok = IOAudioControl::init(kIOAudioControlTypeLevel, n, channelID, channelName, cntrlID,
                                         subType, usage, properties);
    // The base took its own reference when it stored the number, so this one goes on success and
    // failure alike.
    n->release();
    if (!ok)
        return false;
    // The setters publish properties as well as filling the members, so they wait until the base
    // init has succeeded.
    setMinValue(minV);
    setMaxValue(maxV);
    setMinDB(minD);
    setMaxDB(maxD);
    return true;
}

// Changes the bound and its property but does not test the current value against it; later writes
// are checked. The property holds the 32-bit pattern, so a minimum of -10 is published as
// 0xFFFFFFF6 and must be read back as signed.
void IOAudioLevelControl::setMinValue(SInt32 v)
{
    minValue = v;
    setProperty(kIOAudioLevelControlMinValueKey, static_cast<UInt32>(v), 32);
}

void IOAudioLevelControl::setMaxValue(SInt32 v)
{
    maxValue = v;
    setProperty(kIOAudioLevelControlMaxValueKey, static_cast<UInt32>(v), 32);
}

// IOFixed is 16.16 fixed point: -22.5 dB is -22.5 * 65536 = -1474560, published as 0xFFE98000.
void IOAudioLevelControl::setMinDB(IOFixed v)
{
    minDB = v;
    setProperty(kIOAudioLevelControlMinDBKey, static_cast<UInt32>(v), 32);
}

void IOAudioLevelControl::setMaxDB(IOFixed v)
{
    maxDB = v;
    setProperty(kIOAudioLevelControlMaxDBKey, static_cast<UInt32>(v), 32);
}

void IOAudioLevelControl::setLinearScale(bool useLinearScale)
{
    linearScale = useLinearScale;
    // Published as the number 1 or 0, not as a boolean object.
    setProperty(kIOAudioLevelControlUseLinearScaleKey, useLinearScale ? 1ull : 0ull, 32);
}

IOReturn IOAudioLevelControl::validateValue(OSObject* newValue)
{
    auto* n = OSDynamicCast(OSNumber, newValue);
    if (!n)
        return kIOReturnBadArgument;
    // The cast restores the sign before comparing, and both bounds are included. With a range of
    // -10 to 0, a number holding 0xFFFFFFF6 reads as -10 and passes, while 1 is refused.
    const auto v = static_cast<SInt32>(n->unsigned32BitValue());
    return v >= minValue && v <= maxValue ? kIOReturnSuccess : kIOReturnBadArgument;
}

// ---- toggle

IOAudioToggleControl* IOAudioToggleControl::create(bool initialValue, UInt32 channelID,
                                                   const char* channelName, UInt32 cntrlID, UInt32 subType,
                                                   UInt32 usage)
{
    auto* c = new IOAudioToggleControl;
    if (!c->init(initialValue, channelID, channelName, cntrlID, subType, usage))
    {
        c->release();
        return nullptr;
    }
    return c;
}

IOAudioToggleControl* IOAudioToggleControl::createMuteControl(bool initialValue, UInt32 channelID,
                                                              const char* channelName, UInt32 cntrlID,
                                                              UInt32 usage)
{
    return create(initialValue, channelID, channelName, cntrlID, kIOAudioToggleControlSubTypeMute, usage);
}

bool IOAudioToggleControl::init(bool initialValue, UInt32 channelID, const char* channelName, UInt32 cntrlID,
                                UInt32 subType, UInt32 usage, OSDictionary* properties)
{
    // The state is kept as a number, so getIntValue and integer handlers work for toggles as they
    // do for the other kinds.
    OSNumber* n = OSNumber::withNumber(initialValue ? 1 : 0, 8);
    if (!n)
        return false;
    const bool ok = IOAudioControl::init(kIOAudioControlTypeToggle, n, channelID, channelName, cntrlID,
                                         subType, usage, properties);
    n->release();
    return ok;
}

// Checks the kind of object, not its amount: a number such as 2 passes too, so a handler can
// receive values other than 0 and 1.
IOReturn IOAudioToggleControl::validateValue(OSObject* newValue)
{
    return OSDynamicCast(OSNumber, newValue) ? kIOReturnSuccess : kIOReturnBadArgument;
}

// ---- selector

IOAudioSelectorControl* IOAudioSelectorControl::create(SInt32 initialValue, UInt32 channelID,
                                                       const char* channelName, UInt32 cntrlID,
                                                       UInt32 subType, UInt32 usage)
{
    auto* c = new IOAudioSelectorControl;
    if (!c->init(initialValue, channelID, channelName, cntrlID, subType, usage))
    {
        c->release();
        return nullptr;
    }
    return c;
}

bool IOAudioSelectorControl::init(SInt32 initialValue, UInt32 channelID, const char* channelName,
                                  UInt32 cntrlID, UInt32 subType, UInt32 usage, OSDictionary* properties)
{
    OSNumber* n = Number(initialValue);
    if (!n)
        return false;
    const bool ok = IOAudioControl::init(kIOAudioControlTypeSelector, n, channelID, channelName, cntrlID,
                                         subType, usage, properties);
    n->release();
    if (!ok)
        return false;
    // Starts empty; 2 is the initial capacity, not a limit. If this fails, create releases the
    // control, and free() drops the value the base already stored.
    availableSelections = OSArray::withCapacity(2);
    if (!availableSelections)
        return false;
    setProperty(kIOAudioSelectorControlAvailableSelectionsKey, availableSelections);
    return true;
}

void IOAudioSelectorControl::free()
{
    // The array goes first, as the base free ends the object. It is null when init stopped before
    // making it, which the macro accepts.
    OSSafeReleaseNULL(availableSelections);
    IOAudioControl::free();
}

IOReturn IOAudioSelectorControl::addAvailableSelection(SInt32 selectionValue,
                                                       const char* selectionDescription)
{
    if (!selectionDescription || !availableSelections)
        return kIOReturnBadArgument;
    // A value already listed gets the new description instead of a second entry. This keeps values
    // unique, which the searches below rely on when they stop at the first match.
    if (valueExists(selectionValue))
        return replaceAvailableSelection(selectionValue, selectionDescription);
    OSDictionary* d = OSDictionary::withCapacity(2);
    OSNumber* n = Number(selectionValue);
    OSString* s = OSString::withCString(selectionDescription);
    IOReturn r = kIOReturnNoMemory;
    // The entry is added only when all three allocations worked, so a partly filled dictionary
    // never enters the list.
    if (d && n && s)
    {
        d->setObject(kIOAudioSelectorControlSelectionValueKey, n);
        d->setObject(kIOAudioSelectorControlSelectionDescriptionKey, s);
        availableSelections->setObject(d);
        setProperty(kIOAudioSelectorControlAvailableSelectionsKey, availableSelections);
        sendChangeNotification(kIOAudioControlRangeChangeNotification);
        r = kIOReturnSuccess;
    }
    // The dictionary and the array hold their own references by now. The creation references are
    // dropped here on both outcomes, and a failed allocation leaves a null that the macro skips.
    OSSafeRelease(d);
    OSSafeRelease(n);
    OSSafeRelease(s);
    return r;
}

void IOAudioSelectorControl::removeAvailableSelection(SInt32 selectionValue)
{
    for (unsigned int i = 0; availableSelections && i < availableSelections->getCount(); ++i)
    {
        auto* d = OSDynamicCast(OSDictionary, availableSelections->getObject(i));
        auto* n =
            d ? OSDynamicCast(OSNumber, d->getObject(kIOAudioSelectorControlSelectionValueKey)) : nullptr;
        if (n && static_cast<SInt32>(n->unsigned32BitValue()) == selectionValue)
        {
            // Later entries move down one index, so the loop returns at once rather than
            // continuing with `i`.
            availableSelections->removeObject(i);
            sendChangeNotification(kIOAudioControlRangeChangeNotification);
            return;
        }
    }
}

// Changes only an existing entry; an unlisted value gives kIOReturnNotFound and is not added.
IOReturn IOAudioSelectorControl::replaceAvailableSelection(SInt32 selectionValue,
                                                           const char* selectionDescription)
{
    if (!selectionDescription)
        return kIOReturnBadArgument;
    for (unsigned int i = 0; availableSelections && i < availableSelections->getCount(); ++i)
    {
        auto* d = OSDynamicCast(OSDictionary, availableSelections->getObject(i));
        auto* n =
            d ? OSDynamicCast(OSNumber, d->getObject(kIOAudioSelectorControlSelectionValueKey)) : nullptr;
        if (n && static_cast<SInt32>(n->unsigned32BitValue()) == selectionValue)
        {
            OSString* s = OSString::withCString(selectionDescription);
            if (!s)
                return kIOReturnNoMemory;
            // The dictionary is edited in place within the array, so the entry keeps its position
            // and its value.
            d->setObject(kIOAudioSelectorControlSelectionDescriptionKey, s);
            s->release();
            sendChangeNotification(kIOAudioControlRangeChangeNotification);
            return kIOReturnSuccess;
        }
    }
    return kIOReturnNotFound;
}

// Entries that are not dictionaries or have no numeric value are passed over, and a missing array
// counts as no match.
bool IOAudioSelectorControl::valueExists(SInt32 selectionValue)
{
    for (unsigned int i = 0; availableSelections && i < availableSelections->getCount(); ++i)
    {
        auto* d = OSDynamicCast(OSDictionary, availableSelections->getObject(i));
        auto* n =
            d ? OSDynamicCast(OSNumber, d->getObject(kIOAudioSelectorControlSelectionValueKey)) : nullptr;
        if (n && static_cast<SInt32>(n->unsigned32BitValue()) == selectionValue)
            return true;
    }
    return false;
}

// Accepts any number, listed or not. Membership in the list is tested in setProperties, so direct
// calls to setValue and hardwareValueChanged are not held to it.
IOReturn IOAudioSelectorControl::validateValue(OSObject* newValue)
{
    return OSDynamicCast(OSNumber, newValue) ? kIOReturnSuccess : kIOReturnBadArgument;
}

IOReturn IOAudioSelectorControl::setProperties(OSObject* properties)
{
    auto* dict = OSDynamicCast(OSDictionary, properties);
    auto* n = dict ? OSDynamicCast(OSNumber, dict->getObject(kIOAudioControlValueKey)) : nullptr;
    // An empty list restricts nothing. With 1 and 2 listed, a request for 3 is refused here; with
    // no entries, it goes on to the base. A missing or non-numeric value also falls through, and
    // the base returns kIOReturnUnsupported or kIOReturnBadArgument for it.
    if (n && availableSelections && availableSelections->getCount() &&
        !valueExists(static_cast<SInt32>(n->unsigned32BitValue())))
        return kIOReturnBadArgument;
    return IOAudioControl::setProperties(properties);
}
