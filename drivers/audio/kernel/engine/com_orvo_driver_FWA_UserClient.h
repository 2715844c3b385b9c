// The sound-system plug-in's connection to an engine ('PIUC'): 18 numbered methods (meters, frame
// rate, mixer state and packets, talkback, registers, presets, bandwidth, scope), three mapped
// blocks, property dictionaries (settings, preferences, pedal keys, change sets) and four kinds
// of notification. One per engine in every process that uses the device.
#pragma once

#include "iocore/IOMachPort.h"
#include "engine/com_orvo_driver_FWA_EngineUserClient.h"

class OSDictionary;
class OSObject;
class com_orvo_driver_FWA_Engine;
struct SetFrameRateRequest;
struct SetFrameRateResults;
struct SetTalkbackControlRequest;
struct SetTalkbackControlResults;
struct UserKernelGetTalkbackControlRequest;
struct UserKernelGetTalkbackControlResults;

class com_orvo_driver_FWA_UserClient : public com_orvo_driver_FWA_EngineUserClient
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_UserClient)

public:
    static constexpr UInt32 kMethodCount = 18;

    // Message types of the notifications (PlugInMessageType).
    enum PlugInMessageType : UInt32
    {
        kSyncDone = 1,
        kConfigurationChanged = 2,
        kSavePreferences = 3,
        kLaunchSMPTEApp = 4,
    };

    // Memory types of clientMemoryForType.
    enum : UInt32
    {
        kTransportStatusMemory = 1,
        kActiveChannelsMemory = 2,
        kVardexStateMemory = 3,
    };

    // Makes and initialises a client; handed out only when init succeeded.
    static IOReturn createUserClient(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID,
                                     UInt32 type, com_orvo_driver_FWA_UserClient*& client, bool crossEndian);
    bool init(com_orvo_driver_FWA_Engine* engine, task_t task, void* securityID, UInt32 type) override;

    IOReturn clientClose() override;
    IOExternalMethod* getTargetAndMethodForIndex(IOService** target, UInt32 index) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 reference) override;
    using IOUserClient::registerNotificationPort;
    IOReturn setProperties(OSObject* properties) override;

    // Client-side methods of the table.
    IOReturn SetFrameRate(SetFrameRateRequest* request, SetFrameRateResults* results);
    IOReturn SetTalkbackControl(const SetTalkbackControlRequest* request, SetTalkbackControlResults* results);
    IOReturn SetListenbackControl(const SetTalkbackControlRequest* request,
                                  SetTalkbackControlResults* results);
    IOReturn SetTbLinkControl(const SetTalkbackControlRequest* request, SetTalkbackControlResults* results);
    IOReturn GetTalkbackControl(const UserKernelGetTalkbackControlRequest* request,
                                UserKernelGetTalkbackControlResults* results);

    // Notifications; dropped without a registered port.
    void SendNotification(UInt32 type, UInt32 flags);
    // Save request for the owner's client: false unless this client's user is userID; at most
    // one request is outstanding until the client answers with "SavingPrefs".
    bool SavePrefs(UInt32 userID);
    bool SendLaunchSMPTEAppNotification(UInt32 userID);
    // Message << 16 | (Modifiers & 0xFFFF), or 0xFFFFFFFF (no key).
    static UInt32 ParsePedalKeyDictionary(OSObject* object);

    task_t GetTask() const { return fTask; }
    bool HasUserID() const { return fHasUserID; }
    UInt32 GetUserID() const { return fUserID; }
    bool IsSavePending() const { return fSavePending; }
    bool IsCountedAsNonAudioClient() const { return fCountedAsNonAudio; }

private:
    // The kernel form of the notification: header, reference word, type, flags (44 bytes).
    struct NotificationMessage
    {
        mach_msg_header_t header;
        UInt32 reference;
        UInt32 type;
        UInt32 flags;
    };

    // The ownership part of a property dictionary ("ProcessUID", "ConsoleUID", "Preferences").
    IOReturn ApplyOwnership(OSDictionary* dict);

    task_t fTask = nullptr;
    NotificationMessage fMessage{};
    bool fHasPort = false;
    UInt32 fUserID = 0;
    bool fHasUserID = false;
    bool fSavePending = false;
    bool fCountedAsNonAudio = false;
};
