// The capture plug-in object: finds the maker's video devices through the video library, makes one
// device object per model and publishes it, and withdraws it when the hardware goes.
#pragma once

#include "CoreMediaIO/CMIODP.h"
#include "lib/VideoServiceFactory.h"

#include <vector>

namespace CMIO
{
namespace DP
{
namespace Orvo
{
class Device;

class PlugIn : public CMIO::DP::PlugIn
{
public:
    explicit PlugIn(CFUUIDRef requestedTypeUUID);
    ~PlugIn() override;

    void Teardown() override;
    bool HasProperty(const CMIOObjectPropertyAddress& address) const override;
    bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                               const void* qualifierData) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                         void* data) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, const void* data) override;
    void InitializeWithObjectID(CMIOObjectID objectID) override;

    void DeviceArrived(const VideoService& service);
    void DeviceRemoved(Device& device);
    void ServiceAdded(const VideoService& service);
    void ServiceRemoved(const VideoService& service);
    // The hardware of a device went away (its status said so): the device is withdrawn from the
    // main run loop, after the notification that told it has returned.
    void ScheduleServiceRemoval(io_service_t service);

    class ServiceFactoryListener : public VideoServiceFactory::Listener
    {
    public:
        explicit ServiceFactoryListener(PlugIn& plugIn) : fPlugIn(plugIn) {}
        virtual ~ServiceFactoryListener() = default;
        // Errors stay here: the factory that calls is no part of the framework's calls.
        void ServiceAdded(const VideoService& service) override
        {
            try
            {
                fPlugIn.ServiceAdded(service);
            }
            catch (...)
            {
            }
        }
        void ServiceRemoved(const VideoService& service) override
        {
            try
            {
                fPlugIn.ServiceRemoved(service);
            }
            catch (...)
            {
            }
        }

    private:
        PlugIn& fPlugIn;
    };

private:
    void ServiceRemovedByHandle(io_service_t service);
    void AddIfNewModel(const VideoService& service);
    static void RemovalTimerFired(CFRunLoopTimerRef timer, void* info);
    void CancelPendingRemovals();

    CompleteVideoServiceFactory* fVideoServiceFactory = nullptr; // owned
    ServiceFactoryListener* fServiceFactoryListener = nullptr;   // owned
    // Every normal device the factory reported and that is still present: when the published
    // device of a model goes, another present device of that model takes its place.
    std::vector<VideoService> fPresentServices;
    struct PendingRemoval
    {
        io_service_t service; // 0 once done
        CFRunLoopTimerRef timer;
    };
    std::vector<PendingRemoval*> fPendingRemovals; // owned
};
} // namespace Orvo
} // namespace DP
} // namespace CMIO
