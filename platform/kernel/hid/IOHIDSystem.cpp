/*
 * Records posted keyboard events in a mutex-guarded list, made by init() and deleted by free(),
 * which callers copy or clear; without it posts are dropped and copies come back empty.
 */
#include "hid/IOHIDSystem.h"

#include <mutex>

OSDefineMetaClassAndStructors(IOHIDSystem, IOService)

struct IOHIDSystem::Recorder
{
    mutable std::mutex lock; // events may be posted from any thread
    std::vector<KeyboardEvent> events;
};

IOHIDSystem* IOHIDSystem::publish()
{
    auto* hid = new IOHIDSystem;
    IOService* resources = getResourceService();
    if (!hid->init(nullptr) || !resources || !hid->attach(resources))
    {
        hid->release();
        return nullptr;
    }
    // Registered last, so that matching cannot find the system before its recorder exists.
    hid->registerService();
    return hid;
}

bool IOHIDSystem::init(OSDictionary* properties)
{
    if (!IOService::init(properties))
        return false;
    // A repeated init() keeps the recorder and its events; the test needs the pointer to start out
    // null.
    if (!fRecorder)
        fRecorder = new Recorder;
    return true;
}

void IOHIDSystem::free()
{
    delete fRecorder;
    fRecorder = nullptr;
    IOService::free();
}

void IOHIDSystem::keyboardEvent(unsigned eventType, unsigned flags, unsigned key, unsigned charCode,
                                unsigned charSet, unsigned origCharCode, unsigned origCharSet,
                                unsigned keyboardType, bool repeat, AbsoluteTime ts)
{
    if (!fRecorder)
        return; // not initialised
    std::lock_guard<std::mutex> g(fRecorder->lock);
    fRecorder->events.push_back(
        {eventType, flags, key, charCode, charSet, origCharCode, origCharSet, keyboardType, repeat, ts});
}

std::vector<IOHIDSystem::KeyboardEvent> IOHIDSystem::copyRecordedEvents() const
{
    if (!fRecorder)
        return {};
    std::lock_guard<std::mutex> g(fRecorder->lock);
    // The copy is made before g unlocks, so later posts and clears do not touch the caller's list.
    return fRecorder->events;
}

void IOHIDSystem::clearRecordedEvents()
{
    if (!fRecorder)
        return;
    std::lock_guard<std::mutex> g(fRecorder->lock);
    fRecorder->events.clear();
}
