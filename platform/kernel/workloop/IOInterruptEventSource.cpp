/*
 * Carries interrupts from the reporting thread to an action on the work loop by counting them.
 * interruptOccurred raises producerCount and signals; checkForWork later hands the action the
 * number that came since its last run. The filter variant first asks its filter, on the reporting
 * thread, whether to count the interrupt.
 */
#include "workloop/IOFilterInterruptEventSource.h"
#include "workloop/IOInterruptEventSource.h"

OSDefineMetaClassAndStructors(IOInterruptEventSource, IOEventSource)

IOInterruptEventSource* IOInterruptEventSource::interruptEventSource(OSObject* owner, Action action,
                                                                     IOService* provider, int intIndex)
{
    IOInterruptEventSource* source = new IOInterruptEventSource;
    if (!source->init(owner, action, provider, intIndex))
    {
        source->release();
        return nullptr;
    }
    return source;
}

bool IOInterruptEventSource::init(OSObject* inOwner, Action inAction, IOService* inProvider, int inIntIndex)
{
    if (inIntIndex < 0 || !IOEventSource::init(inOwner, reinterpret_cast<IOEventSource::Action>(inAction)))
        return false;
    provider = inProvider;
    intIndex = inIntIndex;
    return true;
}

void IOInterruptEventSource::interruptOccurred(void*, IOService*, int)
{
    // Counted before the signal; the other way round, the loop could look, find nothing and miss
    // it. Interrupts are counted while disabled too.
    ++producerCount;
    signalWorkAvailable();
}

void IOInterruptEventSource::enable()
{
    IOEventSource::enable(); // also looks at interrupts that came while disabled
}

bool IOInterruptEventSource::checkForWork()
{
    // One snapshot serves both the count and consumerCount, so an interrupt that arrives in
    // between is left for the next pass. With 7 produced and 4 consumed, the action runs once with
    // count 3.
    UInt32 produced = producerCount;
    int count = int(produced - consumerCount);
    if (count <= 0)
        return false;
    // Updated even without an action, so those interrupts are not reported to one set later.
    consumerCount = produced;
    Action interruptAction = reinterpret_cast<Action>(action);
    if (interruptAction)
        interruptAction(owner, this, count);
    return false;
}

OSDefineMetaClassAndStructors(IOFilterInterruptEventSource, IOInterruptEventSource)

IOFilterInterruptEventSource* IOFilterInterruptEventSource::filterInterruptEventSource(
    OSObject* owner, IOInterruptEventSource::Action action, Filter filter, IOService* provider, int intIndex)
{
    IOFilterInterruptEventSource* source = new IOFilterInterruptEventSource;
    if (!source->init(owner, action, filter, provider, intIndex))
    {
        source->release();
        return nullptr;
    }
    return source;
}

bool IOFilterInterruptEventSource::init(OSObject* inOwner, IOInterruptEventSource::Action inAction,
                                        Filter filter, IOService* inProvider, int inIntIndex)
{
    // interruptOccurred calls the filter without a null check, so a source without one must not
    // come into being.
    if (!filter || !IOInterruptEventSource::init(inOwner, inAction, inProvider, inIntIndex))
        return false;
    filterAction = filter;
    return true;
}

void IOFilterInterruptEventSource::signalInterrupt()
{
    ++producerCount;
    signalWorkAvailable();
}

void IOFilterInterruptEventSource::interruptOccurred(void*, IOService*, int)
{
    // The gate is not closed here, so it doesn't protect data that the filter shares with the
    // action. A filter that calls signalInterrupt() itself and also answers true counts the
    // interrupt twice.
    if (filterAction(owner, this))
        signalInterrupt();
}
