// Services: registry entries with a life cycle (probe, start, stop, terminate), matching against
// driver personalities and matching dictionaries, notifications and messages.
#pragma once

#include "iocore/IORegistryEntry.h"

class IOService;
class IOUserClient;
class IOWorkLoop;
class IONotifier;

// Keys of matching dictionaries and personalities.
#define kIOProviderClassKey "IOProviderClass"
#define kIOClassKey "IOClass"
#define kIONameMatchKey "IONameMatch"
#define kIONameMatchedKey "IONameMatched"
#define kIOPropertyMatchKey "IOPropertyMatch"
#define kIOProbeScoreKey "IOProbeScore"
#define kIOMatchCategoryKey "IOMatchCategory"
#define kIODefaultMatchCategoryKey "IODefaultMatchCategory"
#define kIOUserClientClassKey "IOUserClientClass"
#define kIOKitPersonalitiesKey "IOKitPersonalities"
#define kIOLocationMatchKey "IOLocationMatch"
#define kIOResourcesClass "IOResources"

// Notification types.
extern const OSSymbol* gIOPublishNotification;
extern const OSSymbol* gIOFirstPublishNotification;
extern const OSSymbol* gIOMatchedNotification;
extern const OSSymbol* gIOFirstMatchNotification;
extern const OSSymbol* gIOTerminatedNotification;
extern const OSSymbol* gIOGeneralInterest;

typedef bool (*IOServiceMatchingNotificationHandler)(void* target, void* refCon, IOService* newService,
                                                     IONotifier* notifier);
typedef bool (*IOServiceNotificationHandler)(void* target, void* refCon, IOService* newService);
typedef IOReturn (*IOServiceInterestHandler)(void* target, void* refCon, UInt32 messageType,
                                             IOService* provider, void* messageArgument, size_t argSize);

// A registered notification. remove() stops it and drops the registration's reference.
class IONotifier : public OSObject
{
    OSDeclareAbstractStructors(IONotifier)

public:
    virtual void remove() = 0;
    virtual bool disable() = 0;
    virtual void enable(bool was) = 0;
};

// Power management: drivers declare power states and get told of changes. Nothing here changes
// power by itself; a bus or a test calls setPowerState and the notifications.
typedef unsigned long IOPMPowerFlags;
struct IOPMPowerState
{
    unsigned long version;
    IOPMPowerFlags capabilityFlags;
    IOPMPowerFlags outputPowerCharacter;
    IOPMPowerFlags inputPowerRequirement;
    unsigned long staticPower;
    unsigned long unbudgetedPower;
    unsigned long powerToAttain;
    unsigned long timeToAttain;
    unsigned long settleUpTime;
    unsigned long timeToLower;
    unsigned long settleDownTime;
    unsigned long powerDomainBudget;
};
#define kIOPMPowerStateVersion1 1
#define kIOPMPowerOn 0x00000002
#define kIOPMDeviceUsable 0x00008000
#define kIOPMAckImplied 0
#define IOPMNoErr 0

enum
{
    kIOServiceSynchronous = 0x00000002,
    kIOServiceRequired = 0x00000001,
    kIOServiceTerminate = 0x00000004,
};

class IOService : public IORegistryEntry
{
    OSDeclareDefaultStructors(IOService)

public:
    // Life cycle, overridden by drivers. probe may change the score; start returns success.
    virtual IOService* probe(IOService* provider, SInt32* score);
    virtual bool start(IOService* provider);
    virtual void stop(IOService* provider);
    // Extra matching by the service's family, for personalities that name this class as provider.
    virtual bool matchPropertyTable(OSDictionary* table, SInt32* score);
    virtual bool matchPropertyTable(OSDictionary* table);

    virtual bool attach(IOService* provider);
    virtual void detach(IOService* provider);
    IOService* getProvider() const;
    IOService* getClient() const;
    OSIterator* getProviderIterator() const;
    OSIterator* getClientIterator() const;

    // Makes the service visible: runs driver matching on it and tells publish notifiers.
    virtual void registerService(IOOptionBits options = 0);
    bool isRegistered() const;
    // Removes the service and everything that depends only on it: clients are told
    // (kIOMessageServiceIsTerminated), stopped and detached; terminate notifiers are told.
    virtual bool terminate(IOOptionBits options = 0);
    bool isInactive() const;
    // Hooks around termination, called on each terminated service with its provider.
    virtual bool willTerminate(IOService* provider, IOOptionBits options);
    virtual bool didTerminate(IOService* provider, IOOptionBits options, bool* defer);

    // Opening by a client: one client at a time unless handleOpen allows more.
    virtual bool open(IOService* forClient, IOOptionBits options = 0, void* arg = nullptr);
    virtual void close(IOService* forClient, IOOptionBits options = 0);
    virtual bool isOpen(const IOService* forClient = nullptr) const;

    // Messages from providers (and anyone else).
    virtual IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr);
    // Sends the message to every client and interest handler.
    virtual IOReturn messageClients(UInt32 type, void* argument = nullptr, size_t argSize = 0);
    virtual IOReturn messageClient(UInt32 type, OSObject* client, void* argument = nullptr,
                                   size_t argSize = 0);
    virtual IONotifier* registerInterest(const OSSymbol* typeOfInterest, IOServiceInterestHandler handler,
                                         void* target, void* ref = nullptr);

    // Power management hooks; the defaults accept every change at once.
    virtual void PMinit();
    virtual void PMstop();
    virtual bool joinPMtree(IOService* driver);
    virtual IOReturn registerPowerDriver(IOService* controllingDriver, IOPMPowerState* powerStates,
                                         unsigned long numberOfStates);
    virtual IOReturn setPowerState(unsigned long powerStateOrdinal, IOService* whatDevice);
    virtual IOReturn powerStateWillChangeTo(IOPMPowerFlags capabilities, unsigned long stateNumber,
                                            IOService* whatDevice);
    virtual IOReturn powerStateDidChangeTo(IOPMPowerFlags capabilities, unsigned long stateNumber,
                                           IOService* whatDevice);
    virtual IOReturn changePowerStateTo(unsigned long ordinal);
    virtual IOReturn acknowledgeSetPowerChange(IOService* whichDriver);

    // The provider's work loop (a shared one for services without a provider).
    virtual IOWorkLoop* getWorkLoop() const;

    // User clients: the default makes an object of the class named by "IOUserClientClass".
    virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                                   IOUserClient** handler);
    virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler);

    // Matching dictionaries: a new one (retained for the caller), or table, filled in and
    // returned without a further reference.
    static OSDictionary* serviceMatching(const char* className, OSDictionary* table = nullptr);
    static OSDictionary* serviceMatching(const OSString* className, OSDictionary* table = nullptr);
    static OSDictionary* nameMatching(const char* name, OSDictionary* table = nullptr);
    static OSDictionary* propertyMatching(const OSSymbol* key, const OSObject* value,
                                          OSDictionary* table = nullptr);
    // Registered, active services that match (retained iterator).
    static OSIterator* getMatchingServices(OSDictionary* matching);
    static IOService* copyMatchingService(OSDictionary* matching);
    // Notifies handler for every matching service; publish and match kinds also report the
    // services registered already. Returns a notifier (retained by the registration).
    static IONotifier* addMatchingNotification(const OSSymbol* type, OSDictionary* matching,
                                               IOServiceMatchingNotificationHandler handler, void* target,
                                               void* ref = nullptr, SInt32 priority = 0);
    static IONotifier* addNotification(const OSSymbol* type, OSDictionary* matching,
                                       IOServiceNotificationHandler handler, void* target,
                                       void* ref = nullptr, SInt32 priority = 0);
    // The service's own match against a matching dictionary.
    bool passiveMatch(OSDictionary* matching, bool changesOK = false);
    bool compareProperty(OSDictionary* matching, const char* key) const;
    bool compareProperty(OSDictionary* matching, const OSString* key) const;
    bool compareProperties(OSDictionary* matching, OSCollection* keys) const;

    // The service that holds "IOResources" personalities.
    static IOService* getResourceService();

protected:
    void free() override;

private:
    friend class IORegistryMatching;
    // Changed under the registry's lock; read without it (a program's every call asks whether its
    // user client is still active, and the answer may change right after either way).
    std::atomic<UInt32> fState{0};
    OSSet* fOpenClients;
    OSArray* fInterests;
};

// Registers driver personalities: dictionaries naming "IOClass" and "IOProviderClass".
// Services registered later are matched against them; registered services are matched now.
bool IOCatalogueAddDrivers(OSArray* personalities, bool doMatching = true);
// Reads "IOKitPersonalities" from an Info.plist file and adds them (the personalities of a
// bundle get its "CFBundleIdentifier"). false when the file cannot be read or parsed.
bool IOCatalogueAddDriversFromInfoPlist(const char* path, bool doMatching = true);
// Loads a bundle folder: Contents/Info.plist and the shared object named by its
// "CFBundleExecutable" in Contents/Linux/, whose classes must register before matching.
bool IOCatalogueLoadDriverBundle(const char* bundlePath);
// Drops every personality (for test isolation).
void IOCatalogueReset();
