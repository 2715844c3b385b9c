#pragma once
// The list of video devices present, following their arrival and removal through IOKit
// notifications on the main run loop. Clients read a snapshot that UpdateServiceList refreshes;
// the listener hears each change at once. Main thread (the notifications arrive there).
#include "UI/Mutex.h"
#include "lib/VideoService.h"

#include <vector>

class VideoServiceFactory
{
public:
    class Listener
    {
    public:
        virtual void ServiceAdded(const VideoService& service) = 0;
        virtual void ServiceRemoved(const VideoService& service) = 0;

    protected:
        ~Listener() = default;
    };

    explicit VideoServiceFactory(Listener* listener);
    virtual ~VideoServiceFactory();
    VideoServiceFactory(const VideoServiceFactory&) = delete;
    VideoServiceFactory& operator=(const VideoServiceFactory&) = delete;

    void UpdateServiceList();
    unsigned long GetNumServices();
    // Throws a long -50 when n is out of range.
    VideoService GetNthService(unsigned long n);

protected:
    virtual void SetupList() = 0;
    void LazyInit();
    void AddService(const VideoService& service);
    void RemoveService(const io_service_t& service);

private:
    bool fInitialised = false;
    Listener* fListener; // not owned, may be null
    Zorbine::Mutex fMutex;
    std::vector<VideoService> fLive;
    std::vector<VideoService> fSnapshot;
};

// One kind of device, found by its driver's class.
class SimpleVideoServiceFactory : public VideoServiceFactory
{
public:
    explicit SimpleVideoServiceFactory(Listener* listener);
    ~SimpleVideoServiceFactory() override;

    virtual const char* GetIOServiceClassName() const = 0;
    virtual std::unique_ptr<VideoServiceImpl> CreateVideoServiceImpl(io_service_t service) const = 0;

    void DevicesAppeared(io_iterator_t iterator);
    void DevicesDisappeared(io_iterator_t iterator);
    static void AppearedNotificationHandler(void* factory, io_iterator_t iterator);
    static void DisappearedNotificationHandler(void* factory, io_iterator_t iterator);

protected:
    void SetupList() override;

private:
    void DropNotifications();

    IONotificationPortRef fNotifyPort = nullptr;
    io_iterator_t fPublished = 0;
    io_iterator_t fTerminated = 0;
};

class PCIVideoServiceFactory : public SimpleVideoServiceFactory
{
public:
    using SimpleVideoServiceFactory::SimpleVideoServiceFactory;
    const char* GetIOServiceClassName() const override;
    std::unique_ptr<VideoServiceImpl> CreateVideoServiceImpl(io_service_t service) const override;
};

class FireWireVideoServiceFactory : public SimpleVideoServiceFactory
{
public:
    using SimpleVideoServiceFactory::SimpleVideoServiceFactory;
    const char* GetIOServiceClassName() const override;
    std::unique_ptr<VideoServiceImpl> CreateVideoServiceImpl(io_service_t service) const override;
};

// Both kinds: the PCI cards present at start, then the FireWire interfaces, then arrivals.
class CompleteVideoServiceFactory : public VideoServiceFactory, public VideoServiceFactory::Listener
{
public:
    explicit CompleteVideoServiceFactory(VideoServiceFactory::Listener* listener);
    ~CompleteVideoServiceFactory() override;

    void ServiceAdded(const VideoService& service) override;
    void ServiceRemoved(const VideoService& service) override;

protected:
    void SetupList() override;

private:
    std::vector<VideoServiceFactory*> fFactories; // owned
};
