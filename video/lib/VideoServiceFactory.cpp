/*
 * Keeps a list of the video devices present, fed by IOKit notifications. fLive follows devices as
 * they come and go, while callers count and index fSnapshot, which changes only at first use and
 * in UpdateServiceList, so an index stays good between updates. A factory for one kind registers
 * with IOKit and reports to its listener; the complete factory is the listener of one factory per
 * kind and merges their devices into its own fLive. Nothing is registered until the first query or
 * update runs LazyInit.
 */
#include "lib/VideoServiceFactory.h"

#include "lib/VideoServiceImpls.h"

namespace
{
// Holds a factory's mutex for one operation.
class Hold
{
public:
    // Unlocking in the destructor also covers the throws out of SetupList and GetNthService.
    Hold(Zorbine::Mutex& mutex, const char* who) : fMutex(mutex) { fMutex.Lock(who); }
    ~Hold() { fMutex.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Zorbine::Mutex& fMutex;
};
} // namespace

VideoServiceFactory::VideoServiceFactory(Listener* listener) : fListener(listener) {}

VideoServiceFactory::~VideoServiceFactory() = default;

// Call with fMutex held. The flag is set last, so when SetupList throws, the next call tries the
// setup again.
void VideoServiceFactory::LazyInit()
{
    if (fInitialised)
        return;
    SetupList();
    fSnapshot = fLive;
    fInitialised = true;
}

void VideoServiceFactory::UpdateServiceList()
{
    Hold hold(fMutex, "UpdateServiceList");
    LazyInit();
    fSnapshot = fLive;
}

unsigned long VideoServiceFactory::GetNumServices()
{
    Hold hold(fMutex, "GetNumServices");
    LazyInit();
    return fSnapshot.size();
}

VideoService VideoServiceFactory::GetNthService(unsigned long n)
{
    Hold hold(fMutex, "GetNthService");
    LazyInit();
    // With two services, 0 and 1 are valid and 2 throws a long -50. Another thread may update the
    // snapshot after GetNumServices, so a count read earlier does not guarantee the index.
    if (n >= fSnapshot.size())
        throw -50L;
    return fSnapshot[n];
}

// The listener is told after the factory's mutex is left: a complete factory holds its own mutex
// while its sub-factories set up, so a sub-factory that called up into it with its own mutex held
// would take the two in the opposite order.
void VideoServiceFactory::AddService(const VideoService& service)
{
    {
        // During setup this runs inside a query that already holds fMutex on the same thread, so
        // the mutex must allow nested locking.
        Hold hold(fMutex, "AddService");
        fLive.push_back(service);
    }
    if (fListener)
        fListener->ServiceAdded(service);
}

void VideoServiceFactory::RemoveService(const io_service_t& service)
{
    std::unique_ptr<VideoService> removed;
    {
        Hold hold(fMutex, "RemoveService");
        for (auto it = fLive.begin(); it != fLive.end(); ++it)
        {
            if (it->Get() != service)
                continue;
            // Copied before the erase destroys the entry, so the listener can be given the device
            // after the lock is left. An unknown service leaves this null and the listener is not
            // told.
            removed = std::make_unique<VideoService>(*it);
            fLive.erase(it);
            break;
        }
    }
    if (removed && fListener)
        fListener->ServiceRemoved(*removed);
}

// ---- one kind

SimpleVideoServiceFactory::SimpleVideoServiceFactory(Listener* listener) : VideoServiceFactory(listener) {}

SimpleVideoServiceFactory::~SimpleVideoServiceFactory()
{
    // The registrations carry this object's address, so they must be gone before the factory is.
    DropNotifications();
}

void SimpleVideoServiceFactory::DropNotifications()
{
    if (fNotifyPort)
    {
        // The port owns its run loop source, so the source is taken off the loop before the port
        // is destroyed.
        CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(fNotifyPort);
        if (source)
            CFRunLoopRemoveSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode);
        IONotificationPortDestroy(fNotifyPort);
        fNotifyPort = nullptr;
    }
    for (io_iterator_t* it : {&fPublished, &fTerminated})
    {
        // Zeroing the iterators and the port makes a repeated call do nothing, as when the
        // destructor follows a failed setup.
        if (*it)
            IOObjectRelease(*it);
        *it = 0;
    }
}

void SimpleVideoServiceFactory::SetupList()
{
    fNotifyPort = IONotificationPortCreate(kIOMasterPortDefault);
    if (!fNotifyPort)
        throw -50;
    CFMutableDictionaryRef matching = IOServiceMatching(GetIOServiceClassName());
    if (!matching)
    {
        DropNotifications();
        throw -50;
    }
    CFRetain(matching); // each registration consumes one reference
    kern_return_t result = IOServiceAddMatchingNotification(fNotifyPort, kIOPublishNotification, matching,
                                                            AppearedNotificationHandler, this, &fPublished);
    if (result != kIOReturnSuccess)
        CFRelease(matching); // the second registration will not take it
    else
        result = IOServiceAddMatchingNotification(fNotifyPort, kIOTerminatedNotification, matching,
                                                  DisappearedNotificationHandler, this, &fTerminated);
    if (result != kIOReturnSuccess)
    {
        // Leave nothing registered: a later call sets up afresh, without a second registration.
        DropNotifications();
        throw static_cast<long>(result);
    }
    // Emptying the iterators does two jobs: it lists the devices already present, and it arms the
    // notifications, which IOKit does not deliver until an iterator has been run to its end.
    DevicesAppeared(fPublished);
    DevicesDisappeared(fTerminated);
    // Added once the first pass is done; later changes then arrive through the main run loop.
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(fNotifyPort),
                       kCFRunLoopDefaultMode);
}

void SimpleVideoServiceFactory::DevicesAppeared(io_iterator_t iterator)
{
    while (io_service_t service = IOIteratorNext(iterator))
    {
        AddService(VideoService(CreateVideoServiceImpl(service)));
        // IOIteratorNext hands over a reference. The impl has retained the service for itself, so
        // this one is given back.
        IOObjectRelease(service);
    }
}

void SimpleVideoServiceFactory::DevicesDisappeared(io_iterator_t iterator)
{
    while (io_service_t service = IOIteratorNext(iterator))
    {
        RemoveService(service);
        IOObjectRelease(service);
    }
}

void SimpleVideoServiceFactory::AppearedNotificationHandler(void* factory, io_iterator_t iterator)
{
    // IOKit passes back the pointer given at registration, which is the factory itself.
    static_cast<SimpleVideoServiceFactory*>(factory)->DevicesAppeared(iterator);
}

void SimpleVideoServiceFactory::DisappearedNotificationHandler(void* factory, io_iterator_t iterator)
{
    static_cast<SimpleVideoServiceFactory*>(factory)->DevicesDisappeared(iterator);
}

const char* PCIVideoServiceFactory::GetIOServiceClassName() const
{
    return kPCIVideoServiceClass;
}

std::unique_ptr<VideoServiceImpl> PCIVideoServiceFactory::CreateVideoServiceImpl(io_service_t service) const
{
    return std::make_unique<PCIVideoServiceImpl>(service);
}

const char* FireWireVideoServiceFactory::GetIOServiceClassName() const
{
    return kFireWireVideoServiceClass;
}

std::unique_ptr<VideoServiceImpl>
FireWireVideoServiceFactory::CreateVideoServiceImpl(io_service_t service) const
{
    return std::make_unique<FireWireVideoServiceImpl>(service);
}

// ---- both kinds

CompleteVideoServiceFactory::CompleteVideoServiceFactory(VideoServiceFactory::Listener* listener)
    : VideoServiceFactory(listener)
{
}

CompleteVideoServiceFactory::~CompleteVideoServiceFactory()
{
    // Runs while this object's list and mutex still exist, because the sub-factories hold a
    // pointer to it as their listener.
    for (VideoServiceFactory* f : fFactories)
        delete f;
}

void CompleteVideoServiceFactory::SetupList()
{
    // After a setup that threw partway, the sub-factories are kept. One that was already set up
    // does not report its devices again.
    if (fFactories.empty())
    {
        fFactories.push_back(new PCIVideoServiceFactory(this));
        fFactories.push_back(new FireWireVideoServiceFactory(this));
    }
    // The devices arrive through ServiceAdded during these calls, not from the sub-factories'
    // snapshots. With two PCI cards and one FireWire interface at first setup, the cards get
    // indexes 0 and 1 and the interface 2.
    for (VideoServiceFactory* f : fFactories)
        f->UpdateServiceList();
}

void CompleteVideoServiceFactory::ServiceAdded(const VideoService& service)
{
    AddService(service);
}

void CompleteVideoServiceFactory::ServiceRemoved(const VideoService& service)
{
    // The service value is enough to find the entry, since this factory holds its own copy of the
    // handle.
    RemoveService(service.Get());
}
