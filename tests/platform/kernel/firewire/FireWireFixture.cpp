/*
 * Keeps the message types a service receives in a list guarded by a mutex, so one thread can
 * deliver while another takes a copy.
 */
#include "FireWireFixture.h"

OSDefineMetaClassAndStructors(MessageRecorder, IOService)

MessageRecorder* MessageRecorder::Make()
{
    MessageRecorder* r = new MessageRecorder;
    r->init(nullptr);
    r->fMutex = new std::mutex;
    r->fMessages = new std::vector<UInt32>;
    return r;
}

IOReturn MessageRecorder::message(UInt32 type, IOService*, void*)
{
    std::lock_guard<std::mutex> lk(*fMutex);
    fMessages->push_back(type);
    return kIOReturnSuccess;
}

std::vector<UInt32> MessageRecorder::Messages()
{
    // A recorder that did not come from Make() has no mutex and reads as empty.
    if (!fMutex)
        return {};
    std::lock_guard<std::mutex> lk(*fMutex);
    return *fMessages;
}

void MessageRecorder::free()
{
    delete fMutex;
    delete fMessages;
    IOService::free();
}
