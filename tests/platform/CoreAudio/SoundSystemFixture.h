// The sound system of the test process against a driver host program with simulated interfaces:
// the host runs as a child, this process reaches it through its socket, and the plug-in bundle
// named by the engines is looked for in a scratch extensions folder that the test lays out.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CoreAudio/AudioHardware.h"
#include "DriverHostFixture.h"
#include "IOKit/IOKitTransport.h"

namespace
{
// Where the driver names its plug-in, below the extensions folder.
const char kPlugInPlace[] = "Fendral.kext/Contents/PlugIns/Moskett.bundle";

class SoundSystemWithHost : public DriverHostWithInterfaces
{
protected:
    void TearDown() override
    {
        AudioHardwareUnload();
        IOKitSetTransport(nullptr);
        unsetenv("ORVO_EXTENSIONS_DIR");
        DriverHostWithInterfaces::TearDown();
    }

    // Lays out the extensions folder with the bundle at the driver's place (none: an empty
    // folder), starts the host with the interfaces and points this process at it.
    bool Start(const std::vector<std::string>& models, const std::string& bundle,
               const std::vector<std::string>& options = {})
    {
        if (!LayOutExtensions(bundle))
            return false;
        if (!StartHost(models, options))
            return false;
        std::shared_ptr<IOKitTransport> t = IOKitCreateSocketTransport(fSocket);
        if (!t)
            return false;
        IOKitSetTransport(t);
        return true;
    }

    // The extensions folder with the bundle at the driver's place (none: an empty folder), for
    // this process and its children.
    bool LayOutExtensions(const std::string& bundle)
    {
        fExtensions = fDir + "/Extensions";
        const std::string plugIns = fExtensions + "/Fendral.kext/Contents/PlugIns";
        std::string cmd = "mkdir -p '" + plugIns + "'";
        if (system(cmd.c_str()) != 0)
            return false;
        if (!bundle.empty() && symlink(bundle.c_str(), (fExtensions + "/" + kPlugInPlace).c_str()) != 0)
            return false;
        // The plug-in of the simulated Napril units' engines, from the same extensions folder as
        // the driver's bundle, when that one is at its place there.
        const std::string place = std::string("/") + kPlugInPlace;
        if (bundle.size() > place.size() &&
            bundle.compare(bundle.size() - place.size(), place.size(), place) == 0)
        {
            const std::string napril =
                bundle.substr(0, bundle.size() - place.size()) + "/SimNaprilAudio.bundle";
            if (access(napril.c_str(), F_OK) == 0 &&
                symlink(napril.c_str(), (fExtensions + "/SimNaprilAudio.bundle").c_str()) != 0)
                return false;
        }
        setenv("ORVO_EXTENSIONS_DIR", fExtensions.c_str(), 1);
        return true;
    }

    static std::vector<AudioDeviceID> Devices()
    {
        UInt32 size = 0;
        if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0)
            return {};
        std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
        if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != 0)
            return {};
        ids.resize(size / sizeof(AudioDeviceID));
        return ids;
    }

    static std::string Text(CFStringRef s)
    {
        char buf[512] = {};
        if (s)
            CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
        return buf;
    }

    // A CFString property of a device, as text ("" when the call fails); the status in status.
    static std::string StringProperty(AudioDeviceID d, AudioDevicePropertyID id, UInt32 channel = 0,
                                      bool input = false, OSStatus* status = nullptr)
    {
        CFStringRef s = nullptr;
        UInt32 size = sizeof s;
        const OSStatus r = AudioDeviceGetProperty(d, channel, input, id, &size, &s);
        if (status)
            *status = r;
        if (r != 0)
            return "";
        std::string out = Text(s);
        if (s)
            CFRelease(s);
        return out;
    }

    static std::string Name(AudioDeviceID d)
    {
        char name[256] = {};
        UInt32 size = sizeof name;
        if (AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyDeviceName, &size, name) != 0)
            return "";
        return name;
    }

    // The device with that name (kAudioDeviceUnknown when there is none).
    static AudioDeviceID Named(const std::string& name)
    {
        for (AudioDeviceID d : Devices())
            if (Name(d) == name)
                return d;
        return kAudioDeviceUnknown;
    }

    std::string fExtensions;
};
} // namespace
