#pragma once
// One object per video device shared by the plug-in's components in a process: it holds the
// device's configuration and streaming engine and lends the engine to one component at a time,
// by priority. A component that never owns the device (priority 0) may still reach the engine
// that another component owns.
//
// Threads: hosts call components from several threads (a decompressor's bands run on a worker),
// so the list of devices and every device's fields are used only under Zorbine::GlobalMutex, the
// process-wide lock that the video library's engines take as well.
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class PreferredDevice
{
public:
    class Client
    {
    public:
        Client(uint32_t priority, uint64_t softwareIDMask);
        virtual ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        virtual void AcquireVideo(bool audioTask);
        virtual void ReleaseVideo();
        virtual bool AcquiredVideo();

        // Binds the device that the mask names, once; whether the client is bound.
        bool FindDevice();
        VideoConfigPtr GetConfig();
        // The engine, only while this client owns the device.
        VideoIsocPtr GetIsoc();
        // The engine whoever owns it.
        VideoIsocPtr GetOtherClientIsoc();

        uint32_t GetPriority() const { return fPriority; }
        uint64_t GetSoftwareIDMask() const { return fSoftwareIDMask; }
        PreferredDevice* GetDevice() const { return fDevice; }

    protected:
        // The video output changes its mask with the model it plays to.
        void SetSoftwareIDMask(uint64_t mask) { fSoftwareIDMask = mask; }

    private:
        PreferredDevice* fDevice = nullptr; // not owned
        uint32_t fPriority;
        uint64_t fSoftwareIDMask;
    };

    virtual ~PreferredDevice();
    PreferredDevice(const PreferredDevice&) = delete;
    PreferredDevice& operator=(const PreferredDevice&) = delete;

    // The live device whose configuration the mask accepts, else a new one when such a device is
    // present; null when none is.
    static PreferredDevice* Demand(uint64_t softwareIDMask);

    VideoConfigPtr GetConfig(uint64_t softwareIDMask);
    void Acquire(Client* client, uint64_t softwareIDMask, bool audioTask);
    bool Acquired(Client* client);
    void Release(Client* client);
    void AddClient(Client* client);
    // What the device held when its last client left.
    struct Remains
    {
        VideoIsocPtr isoc;
        VideoConfigPtr config;
    };
    // The last client leaving ends the device. Its engine and configuration go to `remains` when
    // given, for the caller to let go once it holds no lock: a configuration's end waits for its
    // notification thread, which may be waiting for the global lock.
    void RemoveClient(Client* client, Remains* remains = nullptr);

    VideoIsocPtr GetIsoc();
    Client* GetOwner();

    // Whether software id n is in the mask (bit n; ids from 64 on never are).
    static bool MaskAccepts(uint64_t softwareIDMask, unsigned long softwareID);

    // The devices alive in the process, in creation order (owned).
    static std::vector<std::unique_ptr<PreferredDevice>> fgDevices;

    // Turns each service that the device lookup chose into the service it opens; none: as found.
    // Lets tests give the real device list's services engines of their own.
    typedef std::function<VideoService(const VideoService&)> ServiceAdapter;
    static void SetServiceAdapter(ServiceAdapter adapter);

private:
    PreferredDevice() = default;
    void Reset();

    VideoConfigPtr fConfig;
    VideoIsocPtr fIsoc;
    Client* fOwner = nullptr;      // not owned
    std::vector<Client*> fClients; // not owned, in binding order
};
