// The process-wide plug-in object, the per-device object and its channel tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "CoreAudio/AudioDriverPlugIn.h"
#include "LoginNotification.h"
#include "OrvoException.h"

class PlugIn;
class PlugInDevice;
class SequencerVardexAPI;
class FireWireDeviceImpl;

// The driver's answer to the bandwidth query (six 32-bit words).
struct BandwidthResults
{
    uint32_t fWords[6];
};
static_assert(sizeof(BandwidthResults) == 24, "the driver's record is 24 bytes");

// The driver's preset names record.
struct PresetNames
{
    uint32_t fCount;
    uint8_t fNames[512];
};
static_assert(sizeof(PresetNames) == 516, "the driver's record is 516 bytes");

// Records of the private properties, host byte order.
namespace OrvoCoreAudio
{
// 'Mfrt': the time-code frame rate.
struct FrameRateControl
{
    uint8_t fRate;
    uint8_t fFormat;
    uint8_t fClaim;
};
static_assert(sizeof(FrameRateControl) == 3, "the record is 3 bytes");

// 'Mgen': the time-code generator.
struct SMPTEGeneratorControl
{
    int64_t fStartOffset;
    uint32_t fStart;
    uint32_t fPad;
};
static_assert(sizeof(SMPTEGeneratorControl) == 16, "the record is 16 bytes");

// 'Mqmx': one request of a sequencer to the interface's mixer.
struct VardexControl
{
    uint32_t fFlags;
    uint32_t fInput;
    uint32_t fOutput;
    float fVolume;
    float fPan;
};
static_assert(sizeof(VardexControl) == 20, "the record is 20 bytes");
} // namespace OrvoCoreAudio

// The notification port shared by all devices of the process, with its run-loop source.
class MachPort
{
public:
    typedef void (*Callback)(void* info, const void* message, size_t size);
    MachPort(Callback callback, void* info);
    ~MachPort();
    MachPort(const MachPort&) = delete;
    MachPort& operator=(const MachPort&) = delete;
    CFRunLoopSourceRef GetRunLoopSource() const;
    mach_port_t GetPort() const;

private:
    IONotificationPortRef fPort = nullptr;
};

// The driver's channel layout and the custom channel names of one device. Called with the
// device's lock held; no lock of its own.
class ChannelNames
{
public:
    struct StreamInfo
    {
        io_object_t fStream;
        bool fIsInput;
        uint32_t fStartingChannelNumber;
        uint32_t fStartingChannelID;
        uint32_t fChannelCount;
        CFStringRef fDescription;
    };

    explicit ChannelNames(PlugInDevice* device);
    ~ChannelNames();
    void Inval();
    void FindStreams();
    uint32_t ConvertStreamChannel(io_object_t stream, uint32_t channel, bool* isInput, bool* found);
    bool ChannelIDToNumber(uint32_t id, bool input, int* number);
    bool ChannelNumberToID(uint32_t number, bool input, uint32_t* id);
    bool GetChannelNumber(uint32_t number, bool input, int* channel);
    bool GetChannelName(uint32_t number, bool input, CFStringRef& name);
    void GetCustomNameCopies(CFArrayRef& inputNames, CFArrayRef& outputNames);
    OSStatus SetCustomName(CFStringRef name, uint32_t number, bool input);
    bool CopyCustomName(CFStringRef& name, uint32_t number, bool input);

private:
    void Demand();
    void Check(bool input);

    PlugInDevice* fDevice;
    std::vector<StreamInfo> fStreams;
    bool fStreamsFound = false;
    CFMutableArrayRef fInputNames = nullptr;
    CFMutableArrayRef fOutputNames = nullptr;
};

// Records of the model queries; they cross from the applications into the plug-in, so their
// layout is fixed. The caller owns them and sets the input fields. Names are copied with the
// buffer's size as the limit: a name of the full 64 bytes is not terminated.
struct OrvoNthOption
{
    uint32_t fIndex;
    uint32_t fValue;
};
static_assert(sizeof(OrvoNthOption) == 8, "the record is 8 bytes");
struct OrvoNthOptionInfo
{
    uint32_t fIndex;
    uint32_t fNumItems;
    char fName[64];
};
static_assert(sizeof(OrvoNthOptionInfo) == 72, "the record is 72 bytes");
struct OrvoNthOptionItemInfo
{
    uint32_t fOptionIndex;
    uint32_t fItemIndex;
    char fName[64];
};
static_assert(sizeof(OrvoNthOptionItemInfo) == 72, "the record is 72 bytes");
struct OrvoBankNthItemInfo
{
    uint32_t fIndex;
    char fName[64];
};
static_assert(sizeof(OrvoBankNthItemInfo) == 68, "the record is 68 bytes");
struct OrvoGenericNthItemInfo
{
    uint32_t fIndex;
    uint32_t fValue;
    char fName[64];
};
static_assert(sizeof(OrvoGenericNthItemInfo) == 72, "the record is 72 bytes");

// Status of the generic-item queries.
enum : uint32_t
{
    kGenericItemEnd = 10,
    kGenericItemFilled = 11,
    kGenericItemUnavailable = 12,
};

// What a device reads from the driver's registry, sends to it, and the sound system's nominal
// rate: the driver and the sound system, unless a stand-in is installed (the models' tests).
class EngineStandIn
{
public:
    virtual ~EngineStandIn() = default;
    virtual CFTypeRef CopyProperty(CFStringRef key) = 0; // a new reference or none
    virtual void SendProperty(CFStringRef key, CFTypeRef value) = 0;
    virtual Float64 NominalSampleRate() = 0;
    // The connection's methods and shared memory; by default the driver is not there.
    virtual kern_return_t CallMethod(uint32_t /*selector*/, const void* /*in*/, size_t /*inSize*/,
                                     void* /*out*/, size_t* /*outSize*/)
    {
        return kIOReturnNotAttached;
    }
    virtual void* MapMemory(uint32_t /*type*/, size_t& /*size*/) { return nullptr; }
    virtual void UnmapMemory(uint32_t /*type*/, void* /*at*/) {}
};

// One row of a model's option table: its bit field in one of the two option words.
struct OptionRow
{
    const char* fName;
    uint32_t fItems;
    uint32_t fFirstItem; // in the model's item-name list
    uint32_t fShift;
    uint32_t fMask;
    bool fMeterWord; // "OptionMeterWord", else "OptionMainWord"
};

// One open sound-system device of the driver.
class PlugInDevice
{
public:
    explicit PlugInDevice(const AudioDriverPlugInHostInfo& info);
    virtual ~PlugInDevice() = 0;

    virtual OSStatus InitPlugInDevice(uint32_t numOpticalSettings);
    virtual uint32_t GetNumOpticalSettings() = 0;
    virtual uint32_t GetDeviceType() = 0;
    virtual void GetVersionString(char* text, size_t size);
    virtual uint32_t GetOpticalSource(bool isInput);
    virtual void SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode);
    virtual uint32_t GetMainOutsVolumeAssign();
    virtual void SetMainOutsVolumeAssign(OrvoException& exc, uint32_t value);
    virtual bool GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size);
    virtual bool GetDeviceIsAudioCapable();
    virtual bool GetInputEnabled(OrvoException& exc, uint32_t input) = 0;
    virtual uint32_t GetAudioOnlyMode();
    virtual bool GetStreamControlsEnable();
    virtual void SetStreamControlsEnable(bool enable);
    virtual uint32_t GetSerialNumber();
    virtual uint32_t GetPhonesAssign(OrvoException& exc);
    virtual void SetPhonesAssign(OrvoException& exc, uint32_t value);
    virtual void LoadPreset(uint32_t n);
    virtual void GetPresetNames(PresetNames* names);
    virtual void SaveStateToPreset(uint32_t n, const char* name);
    virtual uint32_t ReadQuadlet(uint32_t address);
    virtual kern_return_t WriteQuadlet(uint32_t address, uint32_t value);
    virtual void GetNthOption(OrvoException& exc, OrvoNthOption& option);
    virtual void SetNthOption(OrvoException& exc, OrvoNthOption& option);
    virtual bool GetNthOptionInfo(OrvoNthOptionInfo& info);
    virtual bool GetNthOptionItemInfo(OrvoException& exc, OrvoNthOptionItemInfo& info);
    // Stream channels counted from 1 to mixer inputs and buses; out of range either answers false
    // or raises 'nope', per model.
    virtual bool ConvertInputChannelToSeqVardexInput(uint32_t channel, uint32_t* input);
    virtual bool ConvertOutputChannelToSeqVardexBus(uint32_t channel, uint32_t* bus);
    // How a sequencer's volume and pan reach the driver: as float bit patterns (volume 0 to 1,
    // pan -1 to 1), or as the earlier models' integers (volume x 32768, pan x 128). Whichever the
    // model's box decodes.
    virtual bool SequencerValuesAsFloats() { return GetDeviceType() >= 10; }
    virtual uint32_t GetSMUXMode() { return fSMUXMode; }
    virtual void SetSMUXMode(uint32_t) {}
    virtual uint32_t GetAudioBanksEnabled() { return 0xFFFFFFFF; }
    virtual bool HasLevelAndBoostOnInput(uint32_t) { return false; }
    virtual bool HasTrimAndPadOnInput(uint32_t) { return false; }
    virtual bool Has48VOnInput(uint32_t) { return false; }
    virtual bool HasPhaseInvOnInput(uint32_t) { return false; }
    virtual bool HasTrimOnInput(uint32_t) { return false; }
    virtual bool HasDisabledBus() { return true; }
    virtual bool GetNumBanks(OrvoException& exc, bool isOutput, uint32_t* count);
    // The state is written in every case (0 when the answer is false).
    virtual bool GetBankEnable(OrvoException& exc, uint32_t bank, bool isOutput, uint32_t* state);
    virtual bool SetBankEnable(OrvoException& exc, uint32_t bank, bool isOutput, uint32_t state);
    virtual bool GetBankNthInfo(OrvoException& exc, uint32_t bank, bool isOutput, OrvoBankNthItemInfo& info);
    virtual uint32_t GetCurrentSRCSetting(OrvoException& exc);
    virtual bool SetSRC(OrvoException& exc, uint32_t index);
    virtual bool GetSRCInfo(OrvoException& exc, OrvoBankNthItemInfo& info);
    virtual uint32_t GetGenericItemInfo(OrvoException& exc, uint32_t item, OrvoGenericNthItemInfo& info);
    virtual bool SetGenericItem(OrvoException& exc, uint32_t item, uint32_t value);
    virtual uint32_t GetCurrentGenericItemSetting(OrvoException& exc, uint32_t item);
    virtual uint32_t GetCurrentAddAudioDelaySetting(OrvoException& exc);
    virtual bool SetAddAudioDelay(OrvoException& exc, uint32_t index);
    virtual bool GetAddAudioDelayInfo(OrvoException& exc, OrvoBankNthItemInfo& info);
    virtual uint32_t GetVardexDelayingDuringConversion(OrvoException& exc);
    virtual bool SetVardexDelayingDuringConversion(OrvoException& exc, uint32_t value);
    // The record is cleared first; true only when the driver answered.
    virtual bool GetBandwidthRequirements(BandwidthResults* results);
    virtual bool SupportsSMuxCompatMode() { return fSMUXCapable; }

    // Time code, video and transport requests of the driver.
    void SetFrameRate(uint32_t rate, uint32_t format, uint32_t claim);
    void ControlSMPTEGenerator(int64_t offset, uint32_t start);
    void SetVideoClientAudioTask(uint32_t value);
    void SetVideoFrame1Timestamp(uint32_t value);
    void SetInsertAVSyncPattern(CFDataRef pattern);
    uint32_t GetVideoClientAudioTaskType();
    // The driver's 36-byte transport status block, mapped on first use.
    void* GetHardwareTransportStatusAddress();
    // The name of a clock source of the engine: a new string ("Unknown" when there is none).
    CFStringRef GetClockSourceControl(uint32_t id);
    // A sequencer's mixer request ('Mqmx'), with the device lock held; raises 'nope' for a request
    // it refuses.
    OSStatus ControlVardex(const OrvoCoreAudio::VardexControl& request);
    // The in-process device object, made on the first call.
    FireWireDeviceImpl* DemandInProcessDevice();

    // Talkback and listenback requests of the driver; a failed query answers all zeros.
    void HandleTalkbackListenbackControl(bool talkback, uint32_t value);
    void HandleTbLinkControl(uint32_t value);
    void GoGetTalkbackControl(uint32_t words[4]);
    uint32_t GoGetTalkbackState() { return TalkbackWord(1); }
    uint32_t GoGetListenbackState() { return TalkbackWord(2); }
    uint32_t GoGetTbLinkState() { return TalkbackWord(3); }
    uint32_t GoGetTalkbackInput() { return TalkbackWord(4); }
    uint32_t GoGetListenbackInput() { return TalkbackWord(5); }

    AudioDeviceID GetDeviceID() const { return fDeviceID; }
    io_object_t GetEngine() const { return fEngine; }
    io_connect_t GetConnection() const { return fConnection; }
    uint32_t GetGestalt() const { return fGestalt.load(std::memory_order_relaxed); }

    // Driver requests.
    void SendProperty(CFStringRef key, CFTypeRef value);
    void SendNumber(CFStringRef key, int32_t value);
    void SendProperties(CFDictionaryRef properties);
    // A method of the driver connection: in, out or both; the kernel's status unchanged.
    kern_return_t CallDriverMethod(uint32_t selector, const void* in, size_t inSize, void* out,
                                   size_t* outSize);
    // A memory block of the connection mapped anywhere in the process (none on failure), and unmapped.
    void* MapDriverMemory(uint32_t type, size_t& size);
    void UnmapDriverMemory(uint32_t type, void* at);
    void SetOneProperty(CFMutableDictionaryRef change);
    void ReadGestalt(OrvoException* exc = nullptr);
    void GetSMUXOptionCapable();

    // Registry reads of the engine: missing or wrongly typed reads as the default.
    CFTypeRef CopyEngineProperty(CFStringRef key);
    int32_t EngineNumber(CFStringRef key, int32_t fallback = 0);
    bool ReadEngineNumber(CFStringRef key, int32_t& value);

    // Notifications of the driver.
    void SyncMessageReceived();
    void ConfigChanged(uint32_t flags);

    // Preferences.
    std::string GetDevicePrefsPath();
    void SavePrefs();
    // At close: the driver's dictionary when this process keeps the files and the file does not
    // hold it yet (a save asked for while the notification was still on its way is not lost
    // when a short-lived program closes the device).
    void SaveUnsavedPrefs();
    void SendPrefsToDriver();

    // Channels.
    uint32_t GetSampleRateMultiplier();
    bool IsSampleRate2x() { return GetSampleRateMultiplier() == 2; }
    ChannelNames& DemandChannelNames();
    bool ChannelIDToNumber(uint32_t id, bool input, int* number);
    bool ChannelNumberToID(uint32_t number, bool input, uint32_t* id);
    void CheckActiveChannelCount(bool input);
    CFArrayRef GetChannelNamesProperty(bool isInput); // a new reference or none
    void SetChannelNamesProperty(bool isInput, CFArrayRef names);
    OSStatus SetPreferredStereoChannels(bool isInput, const uint32_t pair[2]);
    OSStatus GetPreferredStereoChannels(bool isInput, uint32_t pair[2]);

    // Properties asked by the sound system.
    OSStatus GetPropertyInfo(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32* size,
                             Boolean* writable);
    OSStatus GetProperty(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32* size, void* data);
    OSStatus SetProperty(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32 size,
                         const void* data);
    OSStatus GetStreamPropertyInfo(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                                   UInt32* size, Boolean* writable);
    OSStatus GetStreamProperty(io_object_t stream, uint32_t channel, AudioDevicePropertyID id, UInt32* size,
                               void* data);
    uint32_t FeatureGestalt(AudioDevicePropertyID id);

    std::recursive_mutex& Lock() { return fLock; }
    // Not owned; none: the driver and the sound system.
    // The stand-in also takes the place of the open sequence for the optical-settings count.
    void SetEngineStandIn(EngineStandIn* standIn)
    {
        fStandIn = standIn;
        fOpticalSettings = GetNumOpticalSettings();
    }

protected:
    // The table-driven option rules; row is none when the index is not below the number of options.
    static bool TableOptionInfo(const OptionRow* row, OrvoNthOptionInfo& info);
    static bool TableOptionItemInfo(OrvoException& exc, const OptionRow* row, const char* const* items,
                                    OrvoNthOptionItemInfo& info);
    void TableGetOption(OrvoException& exc, const OptionRow* row, OrvoNthOption& option);
    void TableSetOption(OrvoException& exc, const OptionRow* row, OrvoNthOption& option);
    static CFStringRef OptionWordKey(const OptionRow& row);
    // A stream channel that the model refuses by raising.
    [[noreturn]] static void RefuseChannel();
    // Copies a name into a record's 64-byte field, zero-filled after it.
    static void CopyName(char (&field)[64], const char* name);

    // The device channel behind a stream's channel, for the name codes a stream answers (all but
    // 'Mnam'); false when the code or the channel is not one of them. Called with fLock held.
    bool StreamNameChannel(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                           uint32_t& deviceChannel, bool& input);
    uint32_t TalkbackWord(int index);
    // 'cscn' and 'lcsn': the name of the clock source whose id is the translation's input word.
    OSStatus GetClockSourceName(AudioDevicePropertyID id, UInt32* size, void* data);
    // Parts of a channel's name: a new string, or none when a wanted part is not available.
    CFStringRef GetChannelName(uint32_t channel, bool isInput, bool ignoreCustom, bool wantCategory,
                               bool wantNumber);
    void NotifyChannelNameChanges(bool isInput, uint32_t flags);
    void FireChanged(uint32_t channel, bool isInput, AudioDevicePropertyID id);

    AudioDeviceID fDeviceID;
    io_object_t fDeviceEntry;
    io_object_t fEngine;
    AudioDriverPlugInDevicePropertyChangedProc fDeviceChanged;
    AudioDriverPlugInStreamPropertyChangedProc fStreamChanged;
    io_connect_t fConnection = IO_OBJECT_NULL;
    std::recursive_mutex fLock; // channel-name tables and the sequencer's mixer requests
    // Read again on every configuration change (the sound system's notification thread) and read
    // by any client thread: one word of its own.
    std::atomic<uint32_t> fGestalt{0};
    ChannelNames* fChannelNames = nullptr;
    mach_vm_address_t fCountBlock = 0;
    uint32_t fLastCounts[2] = {0, 0};
    uint32_t fOpticalSettings = 0;
    bool fSMUXCapable = false;
    uint32_t fSMUXMode = 0;
    char fVersion[68] = {};
    CFArrayRef fNamesSeen[2] = {nullptr, nullptr}; // [is-input]
    CFStringRef fNameOverride = nullptr;
    mach_vm_address_t fTransportStatus = 0;
    EngineStandIn* fStandIn = nullptr;
    FireWireDeviceImpl* fInProcess = nullptr;
    SequencerVardexAPI* fSequencerVardex = nullptr; // made on the first mixer request
};

// The process-wide object: open devices, the run loop the plug-in works on, the notification
// port, the console user and the global preferences. Its entry points hold fLock.
class PlugIn : public LoginNotification::Client
{
public:
    static PlugIn& Instance();
    static void DestroyInstance();

    OSStatus Add(PlugInDevice* device);
    PlugInDevice* Find(AudioDeviceID id);
    void Remove(AudioDeviceID id);
    mach_port_t GetMachPort() const;
    void PollForRunLoop();
    void RunLoopChanged(CFRunLoopRef loop);
    CFRunLoopRef GetRunLoop() const { return fRunLoop; }

    // Console user and preferences. The console user is the login manager's (asked on the
    // system bus), else the one of its session files; its changes arrive on the run loop.
    void CheckUIDs();
    // With fLock held; a process of the superuser checks again 1 s later.
    void ConsoleUserChanged() override;
    bool LoginNotificationInstalled() const { return fLogin != nullptr; }
    bool IsConsoleUser() const { return fConsoleKnown && fConsoleUID == fProcessUID; }
    bool GetConsoleUser(uint32_t& id) const;
    uint32_t GetUID() const { return fProcessUID; }
    void GeneralPrefsAPIProlog();
    void DemandGlobalPrefs();
    void SaveGlobalPrefs();
    void AddPedalKeysToDictionary(CFMutableDictionaryRef d);
    void SendPedalKeysToAllDrivers();
    bool CreatePrefsBundle();
    std::string GetPrefsBundlePath();
    std::string GetGlobalPrefsPath();

    uint32_t GetAutoLaunchEnabledBits();
    void SetAutoLaunchEnabledBits(uint32_t bits);
    uint8_t GetPedalEnabled();
    void SetPedalEnabled(uint8_t on);
    uint32_t GetPedalKey(bool down);
    void SetPedalKey(bool down, uint32_t key);

    std::recursive_mutex& Lock() { return fLock; }

    static const uint32_t kNoKey = 0xFFFFFFFF;

private:
    PlugIn();
    ~PlugIn() override;
    static void CallBack(void* info, const void* message, size_t size);
    static void Recheck(CFRunLoopTimerRef timer, void* info);
    static OSStatus RunLoopListener(AudioHardwarePropertyID id, void* client);

    std::recursive_mutex fLock; // the device list and the global fields, over every entry point
    const uintptr_t fNumber;    // which instance of the process this is, counted from 1
    std::vector<PlugInDevice*> fDevices;
    CFRunLoopRef fRunLoop = nullptr;
    MachPort* fPort = nullptr;
    uint32_t fProcessUID = 0;
    uint32_t fConsoleUID = 0;
    bool fConsoleFound = false;
    bool fConsoleKnown = false;
    bool fPrefsLoaded = false;
    std::shared_ptr<LoginSessionBus> fLoginBus; // made by the first check
    std::unique_ptr<LoginNotification> fLogin;
    CFRunLoopTimerRef fRecheck = nullptr; // the delayed check, while it is pending
    uint32_t fAutoLaunchBits = 3;
    uint8_t fPedalEnabled = 0;
    uint32_t fPedalUpKey = kNoKey;
    uint32_t fPedalDownKey = 0x55330000;
};

// Property-list files: a dictionary (an empty one when the file is missing, unreadable or not a
// dictionary at its root), and writing one as XML. A file that is there but cannot be used is
// said so on the standard error and set aside as "<file>.damaged", so that no later save
// overwrites it.
CFDictionaryRef ReadPropertyListFromFile(const std::string& path);
// Sets a preference file aside as "<file>.damaged" and says so, with the problem ("is empty").
void SetPrefsFileAside(const std::string& path, const std::string& problem);
bool WritePropertyListToFile(CFPropertyListRef plist, const std::string& path);
// The file name of a device's preferences from its unique id: the text after the last ':'; empty
// when that is no safe file name.
std::string DevicePrefsFileName(const std::string& uniqueID);
// The console user: the user of the active local login session where a login manager keeps
// sessions, else the process's own user. Always found.
bool FindConsoleUser(uint32_t& uid);
// Where the login manager keeps its sessions (one file each, with ACTIVE=, REMOTE= and UID= lines).
std::string& SessionsFolder();
// Opens the time-code setup application when it is installed; a failure is ignored.
void OpenTimeCodeSetupApplication();

// The model classes, picked by device name.
PlugInDevice* CreateDeviceForName(const char* name, const AudioDriverPlugInHostInfo& info);
