#pragma once
// The channel-names application's model: the maker's audio devices as the sound system lists
// them, with their input and output channels, and the sound-system notifications that tell the
// window when the device list or a channel's name changed. Names are read and written through the
// sound system's channel-name property; the driver's plug-in keeps them.
#include "CoreAudio/AudioHardware.h"
#include "UString/UString.h"

#include <cstdint>

#include <vector>

class Channel
{
public:
    Channel(unsigned long num, UString const& defaultName, UString const& customName, bool isInput);

    UString GetDefaultName() const { return fDefaultName; }
    UString GetCustomName() const { return fCustomName; }
    unsigned long GetNum() const { return fNum; }
    bool GetIsInput() const { return fIsInput; }

private:
    UString fDefaultName;
    UString fCustomName;
    uint32_t fNum;
    bool fIsInput;
};

class Device
{
public:
    Device(unsigned long devID, UString const& name);

    UString GetName() const { return fName; }
    unsigned long GetDevID() const { return fDeviceID; }
    void AddInput(unsigned long num, UString const& defaultName, UString const& customName);
    void AddInput(Channel const& c) { fInputs.push_back(c); }
    void AddOutput(unsigned long num, UString const& defaultName, UString const& customName);
    void AddOutput(Channel const& c) { fOutputs.push_back(c); }
    std::vector<Channel> GetInputs() const { return fInputs; }
    std::vector<Channel> GetOutputs() const { return fOutputs; }

private:
    uint32_t fDeviceID;
    UString fName;
    std::vector<Channel> fInputs;
    std::vector<Channel> fOutputs;
};

// Makes the sound system deliver its notifications on the calling thread's run loop; only the
// first call of the process does anything.
void InitHalRunLoop();
// Forgets that the run loop was set, so that the next InitHalRunLoop sets it again: for a process
// whose sound system was unloaded and starts anew with its own notification thread (tests do that
// between tests); without it, the next window's notifications would come on that thread.
void ResetHalRunLoop();

class DeviceListener
{
public:
    // Listens to the sound system's device list (the notifications arrive on the run loop of the
    // thread that first made a listener).
    DeviceListener();
    virtual ~DeviceListener();
    DeviceListener(DeviceListener const&) = delete;
    DeviceListener& operator=(DeviceListener const&) = delete;

    // The sound system's device list changed.
    virtual void DoDeviceAddedOrRemoved() = 0;
    // The name of one channel of a listed device changed; name is its new text.
    virtual void DoChannelNameChanged(UString const& name, unsigned long deviceID, unsigned long channel,
                                      bool isInput) = 0;

    // Rebuilds the device list from the sound system: every device of the maker whose channel
    // names can be set, in the sound system's order.
    void RefreshDevices();
    bool IsWritableOrvoDevice(unsigned long const& devID);
    // Reads the channel's name; false (out unchanged) when the sound system refuses.
    bool GetChannelCustomName(UString& out, unsigned long devID, unsigned long channel, bool isInput);
    // Writes the channel's name (channel 0 is not a channel: nothing is sent).
    void SetChannelName(UString name, unsigned long devID, unsigned long channel, bool isInput);

    static OSStatus HardwareListenerProc(AudioHardwarePropertyID propertyID, void* clientData);
    static OSStatus DeviceListenerProc(AudioDeviceID devID, UInt32 channel, Boolean isInput,
                                       AudioDevicePropertyID propertyID, void* clientData);

    std::vector<Device> const& GetDevices() const { return fDevices; }

protected:
    std::vector<Device> fDevices;

private:
    // A change of many names at once (channel 0): every name of that direction is read again.
    void ReloadChannelNames(unsigned long devID, bool isInput);
    void ReadChannels(Device& device, bool isInput) const;

    std::vector<uint32_t> fListenedDevices; // devices whose listeners are registered
};
