#pragma once
// The plug-in's one component for the host process: lists the attached PCI video cards as hardware
// instances in the host's container and hands out one hardware control for the instance the host
// selected. Made by ACFStartup and kept by the host's singleton manager; runs on the host's
// calling thread.
#include "AvidIO/ACFUnknown.h"
#include "AvidIO/HWSDK.h"

#include <memory>

class VideoService;
class VideoServiceFactory;

namespace AvidPlugIn
{
class Component : public HWcommon::IHw_InstanceEnumeration,
                  public HWSDK::IPlugin_Setup,
                  public IACFSingleton,
                  public CACFUnknown
{
public:
    // Makes the hardware control of the card at `service` for the host's instance (the
    // host-facing device); a negative result is reported by the caller.
    typedef ACFRESULT (*HwControlMaker)(const VideoService& service, HWcommon::IHw_Instance* instance,
                                        IACFComponentFactory* factory, HWSDK::IHw_Control** out);
    // Makes the list of cards (the PCI cards' factory).
    typedef std::unique_ptr<VideoServiceFactory> (*ServiceFactoryMaker)();

    // ACF creation: out set to null; the object initialised with the host and the requested face
    // returned.
    static ACFRESULT ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

    // The host-facing device by default; without a maker GetHwControl fails with ACF_E_NOTIMPL.
    static void SetHwControlMaker(HwControlMaker maker);
    static void SetServiceFactoryMaker(ServiceFactoryMaker maker);

    ACF_DECLARE_DELEGATING_UNKNOWN

    // ^IHw_InstanceEnumeration (forwarded to the host's container)
    ACFRESULT GetNumHwInstances(uint32_t* count) override;
    ACFRESULT GetHwInstance(uint32_t index, HWcommon::IHw_Instance** out) override;
    ACFRESULT SelectHwInstance(const char* name, uint32_t index) override;
    ACFRESULT GetSelectedHwInstance(HWcommon::IHw_Instance** out) override;
    ACFRESULT IsHwInstanceSelected(bool* selected) override;

    // ^IPlugin_Setup
    ACFRESULT GetStatus(uint32_t* status) override;
    ACFRESULT Init() override;
    ACFRESULT Term() override;
    ACFRESULT Construct(HWSDK::IErrLog* log) override;
    ACFRESULT GetHwControl(HWSDK::IHw_Control** out) override;
    ACFRESULT Disconnect() override;

    ~Component() override;

    ACFRESULT InitializeInstance(IACFUnknown* host);
    // ^CACFUnknown
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

private:
    explicit Component(IACFUnknown* outer);
    // Adds every usable card to the container.
    ACFRESULT EnumerateHardware();

    uint32_t fStatus = 0;
    IACFUnknown* fHost = nullptr;                            // one reference
    IACFComponentFactory* fFactory = nullptr;                // one reference
    std::unique_ptr<VideoServiceFactory> fServices;          // owned
    HWcommon::IHw_InstanceEnumeration* fContainer = nullptr; // one reference
    HWSDK::IHw_Control* fControl = nullptr;                  // one reference, until Disconnect
};
} // namespace AvidPlugIn
