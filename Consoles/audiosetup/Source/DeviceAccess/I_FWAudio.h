// The audio setup application's device access layer: one list of the maker's interfaces that the
// sound system offers, each bound to the driver plug-in's in-process device object, and the
// functions through which the application reads and changes their settings. Main thread only:
// the sound system's notifications, the driver's callbacks and the re-enumeration timer all
// arrive on the main run loop.
//
// Every function that takes an FWAudioDevice pointer first looks it up in the list: a pointer
// that is no longer listed (its interface went away) makes the function do nothing and answer
// its default.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CoreAudio/AudioHardware.h"
#include "DeviceAccess/OrvoErrors.h"
#include "DeviceAccess/UString.h"
#include "HalPlugIn/FireWireDevice.h"
#include "HalPlugIn/GeneralPrefsAPI.h"

// One stream of one direction of a device.
struct StreamInfo
{
    uint32_t streamID = 0;
    uint32_t startingChannel = 0; // device channel of its first channel
    uint32_t channelCount = 0;
    UString name;
};

// One listed interface.
struct FWAudioDevice
{
    uint32_t deviceID = 0;
    int32_t modelCode = 0;
    FireWireDevice* driver = nullptr; // the plug-in owns it
    bool configChanged = false;
    std::vector<StreamInfo> inputStreams;
    std::vector<StreamInfo> outputStreams;
};

// Model codes, by the first text of this table that occurs in the device's name (0 when none).
struct ModelCodeEntry
{
    const char* text;
    int32_t code;
};
extern const ModelCodeEntry kModelCodeTable[18];
int32_t ModelCodeForName(const char* name);

// The driver plug-in's bundle and its global settings table.
class PlugInAPI
{
public:
    PlugInAPI();  // raises FrameworkError{kNilPointerError} when the bundle or table is missing
    ~PlugInAPI(); // releases the bundle
    PlugInAPI(const PlugInAPI&) = delete;
    PlugInAPI& operator=(const PlugInAPI&) = delete;

    void* bundle = nullptr;
    const GeneralPrefsAPI* generalPrefsAPI = nullptr;
};
// Where the bundle is: the driver bundle's plug-in folder inside the system's extensions folder.
std::string MoskettBundlePath();
extern const char* const kUniqueIDPrefix;

class DeviceList : public FireWireDevice::Client
{
public:
    DeviceList();
    // Detaches every driver object and releases the bundle; errors are reported, not raised.
    ~DeviceList() override;

    void ConfigChanged(FireWireDevice* driver, FireWireDevice::ConfigNotification what) override;
    void NotifyUser(FireWireDevice::UserNotification) override;

    void Build();
    void Remove(unsigned long index, bool driverAlive);
    void QueueHwChangedTimer();
    void TimerCallback();
    static void TimerCallbackProc(CFRunLoopTimerRef timer, void* info);
    static OSStatus HardwareListenerProc(AudioHardwarePropertyID propertyID, void* clientData);
    static OSStatus DeviceListenerProc(AudioDeviceID deviceID, UInt32 channel, Boolean isInput,
                                       AudioDevicePropertyID propertyID, void* clientData);
    // The order of two display names: byte-wise, zero-terminated.
    static bool Compare(const char* a, const char* b);

    // The record's index, or -1 when the pointer is not listed.
    long IndexOf(const FWAudioDevice* device) const;
    bool Contains(const FWAudioDevice* device) const { return IndexOf(device) >= 0; }

    std::vector<std::unique_ptr<FWAudioDevice>> records;
    PlugInAPI plugIn;
    bool listChanged = false;
    CFRunLoopTimerContext timerContext{};
    CFRunLoopTimerRef hwChangedTimer = nullptr;

private:
    void SortRecords();
};

extern DeviceList* gDeviceList;

void InitAudioStuff();
void FreeAudioStuff();

// 0 the display name, 1 the version text, 2 the driver version; "NoString" for anything else.
void FWAudio_GetDeviceString(FWAudioDevice* device, long which, char* text, long size);

// ---- stream layout and channel descriptions

void BuildStreamInfo(AudioDeviceID deviceID, bool isInput, std::vector<StreamInfo>& streams);
void BuildDeviceStreamInfo(FWAudioDevice* device);
void FWAudio_GetInputDescription(FWAudioDevice* device, long channel, UString& text);
void FWAudio_GetOutputDescription(FWAudioDevice* device, long channel, UString& text);
void FWAudio_GetBankInputRelativeIDString(FWAudioDevice* device, long channel, UString& text);
void FWAudio_GetBankOutputRelativeIDString(FWAudioDevice* device, long channel, UString& text);
void FWAudio_GetStereoInputDescription(FWAudioDevice* device, long leftChannel, UString& text);
void FWAudio_GetStereoOutputDescription(FWAudioDevice* device, long leftChannel, UString& text);
long FWAudio_GetDefaultStereoChannels(FWAudioDevice* device, bool isInput);
void FWAudio_SetDefaultStereoChannels(FWAudioDevice* device, bool isInput, long leftChannel);
long FWAudio_GetNumActiveInputs(FWAudioDevice* device);
long FWAudio_GetNumActiveOutputs(FWAudioDevice* device);
bool FWAudio_IsInputMonitorable(FWAudioDevice* device, long channel);

// ---- device settings

long FWAudio_GetNumDevices();
FWAudioDevice* FWAudio_GetNthDevice(long index);
bool FWAudio_HasConfigChanged();
bool FWAudio_HasDeviceConfigChanged(FWAudioDevice* device);
void FWAudio_ResetDeviceList();

long FWAudio_GetDeviceNthOption(FWAudioDevice* device, long n, char* name, long size);
long FWAudio_GetDeviceOptionNthValue(FWAudioDevice* device, long n, long m, char* name, long size);
long FWAudio_GetDeviceOption(FWAudioDevice* device, long n);
void FWAudio_SetDeviceOption(FWAudioDevice* device, long n, long value);
bool FWAudio_GetDeviceNthOpticalDataSource(FWAudioDevice* device, bool isInput, long n, char* name,
                                           long size);
long FWAudio_GetDeviceOpticalDataSource(FWAudioDevice* device, bool isInput);
void FWAudio_SetDeviceOpticalDataSource(FWAudioDevice* device, bool isInput, long mode);
long FWAudio_GetPhonesAssign(FWAudioDevice* device);
void FWAudio_SetPhonesAssign(FWAudioDevice* device, long value);
long FWAudio_GetMainOutsVolumeAssign(FWAudioDevice* device);
void FWAudio_SetMainOutsVolumeAssign(FWAudioDevice* device, long value);
long FWAudio_GetSMUXMode(FWAudioDevice* device);
unsigned long FWAudio_GetAudioBanksEnabled(FWAudioDevice* device);
unsigned long FWAudio_GetBankEnable(FWAudioDevice* device, unsigned long bank, bool isOutput);
bool FWAudio_SetBankEnable(FWAudioDevice* device, unsigned long bank, bool isOutput, unsigned long state);
bool FWAudio_GetBankNthInfo(FWAudioDevice* device, unsigned long bank, bool isOutput, char* name,
                            unsigned long size, unsigned long n);
long FWAudio_GetCurrentSRCSetting(FWAudioDevice* device);
bool FWAudio_GetSRCInfo(FWAudioDevice* device, int n, char* name, int size);
bool FWAudio_SetSRC(FWAudioDevice* device, int n);
long FWAudio_GetCurrentAddAudioDelaySetting(FWAudioDevice* device);
bool FWAudio_GetAddAudioDelayInfo(FWAudioDevice* device, int n, char* name, int size);
bool FWAudio_SetAddAudioDelay(FWAudioDevice* device, int n);
long FWAudio_GetVardexDelayingDuringConversion(FWAudioDevice* device);
bool FWAudio_SetVardexDelayingDuringConversion(FWAudioDevice* device, int on);
long FWAudio_GetAudioOnlyMode(FWAudioDevice* device);
long FWAudio_GetCurrentGenericItemSetting(FWAudioDevice* device, long item);
int FWAudio_GetGenericItemInfo(FWAudioDevice* device, long item, int n, char* name, int size, int& value);
bool FWAudio_SetGenericItem(FWAudioDevice* device, long item, int value);
bool FWAudio_GetBandwidthRequirements(FWAudioDevice* device, unsigned long& outBW, unsigned long& inBW,
                                      unsigned long& controller, unsigned long& speed, unsigned long& isUSB);

bool FWAudio_IsPedalEnabled();
void FWAudio_EnablePedal(long on);
void FWAudio_SetPedalEvent(long isDown, EventRecord* key);
void FWAudio_GetPedalEvent(long isDown, EventRecord* key);
bool FWAudio_IsConsoleAutoLaunchEnabled();
void FWAudio_EnableConsoleAutoLaunch(long on);

// ---- phones assignment choices

struct PhonesAssignInfo
{
    long value = 0;
    UString name;
};
struct PhonesDescription
{
    int32_t value;
    int32_t channel;
};
bool FWAudio_GetNthPhonesAssignInfo(FWAudioDevice* device, long n, PhonesAssignInfo& info);
bool FWAudio_GetNthMolvanmk3PhonesAssignInfo(FWAudioDevice* device, long n, PhonesAssignInfo& info);

// ---- device properties

long GetSampleRateMult(long rate);
long FWAudio_GetNominalSampleRate(FWAudioDevice* device);
void FWAudio_SetSampleRate(FWAudioDevice* device, long rate);
long FWAudio_GetSampleRateMult(FWAudioDevice* device);
long FWAudio_GetNthAvailableSampleRate(FWAudioDevice* device, long n);
long FWAudio_GetNthWordSource(FWAudioDevice* device, long n);
void FWAudio_GetWordSourceName(FWAudioDevice* device, long source, CFStringRef* name);
long FWAudio_GetWordSource(FWAudioDevice* device);
void FWAudio_SetWordSource(FWAudioDevice* device, long source);
void FWAudio_SetDeviceMonitorInputs(FWAudioDevice* device, long left, long right, long on);
void FWAudio_GetDeviceMonitorInputs(FWAudioDevice* device, long* left, long* right, long* on);
void FWAudio_SetStreamControlsEnable(FWAudioDevice* device, bool on);
bool FWAudio_GetStreamControlsEnable(FWAudioDevice* device);
long FWAudio_GetVideoTaskType(FWAudioDevice* device);
bool FWAudio_CanSetDefaultStereoChannelProperty();
bool FWAudio_GetDeviceIsAudioCapable(FWAudioDevice* device, bool& onUSB);

// Copies a driver's name field into a caller's buffer of size bytes: at most size - 1 bytes and a
// terminating NUL, the rest NUL-padded (nothing at size 0).
void CopyNameField(char* to, long size, const char* field, size_t fieldSize);
