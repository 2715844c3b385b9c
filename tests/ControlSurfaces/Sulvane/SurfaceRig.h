/*
 * Constructing a SimSurface or WiredSurface puts devices into the process's MIDI setup, so it has
 * to happen before the code under test reads that setup. RecordingSurfaces registers a factory for
 * four surface types, and a surface made by it writes its calls as text lines into the fLog of the
 * registering object. RecordingHost stands on the console side, answering property requests from
 * its own fields and keeping a copy of each one. Tests then compare the log lines and counts. The
 * RecordingSurfaces object must outlive the surfaces made through it, because even their
 * destructors write to its log.
 */
#pragma once
// What the plug-in's tests share: surfaces declared in the in-process MIDI setup, a console host
// that answers bus and channel counts and records what it is asked and told, and a surface class
// that records what its group calls.
#include "Sulvane/ControlSurface.h"
#include "Sulvane/GroupMaster.h"
#include "Sulvane/MidiDevice.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sulvanetest
{

// The caller owns the returned string and has to release it. Bytes that are not valid UTF-8 give
// null.
inline CFStringRef Str(std::string const& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// A MIDI device in the setup with entities of one source and one destination each.
class SimSurface
{
public:
    SimSurface(std::string const& name, std::string const& manufacturer, std::string const& model, SInt32 id,
               std::vector<std::string> const& ports = {"Port 1"}, bool external = false)
    {
        CFStringRef n = Str(name), m = Str(manufacturer), mo = Str(model);
        if (external)
            MIDIExternalDeviceCreate(n, m, mo, &fDevice);
        else
            MIDIDeviceCreate(nullptr, n, m, mo, &fDevice);
        CFRelease(n);
        CFRelease(m);
        CFRelease(mo);
        // The ID and the entities are in place before the device joins the setup below, so it is
        // complete from the moment it can be found there.
        MIDIObjectSetIntegerProperty(fDevice, kMIDIPropertyUniqueID, id);
        for (std::string const& port : ports)
        {
            CFStringRef p = Str(port);
            MIDIEntityRef entity = 0;
            // One source and one destination per entity, which is why Source() and Destination()
            // can ask for index 0.
            MIDIDeviceAddEntity(fDevice, p, true, 1, 1, &entity);
            CFRelease(p);
            fEntities.push_back(entity);
        }
        if (external)
            MIDISetupAddExternalDevice(fDevice);
        else
            MIDISetupAddDevice(fDevice);
    }
    ~SimSurface() { MIDIDeviceDispose(fDevice); }
    // A copy would dispose of the same device a second time.
    SimSurface(SimSurface const&) = delete;
    SimSurface& operator=(SimSurface const&) = delete;

    // The entity number is a position in the constructor's ports list and must be below its
    // length, as the vector's index operator does not check it.
    MIDIEndpointRef Source(size_t entity = 0) const { return MIDIEntityGetSource(fEntities[entity], 0); }
    MIDIEndpointRef Destination(size_t entity = 0) const
    {
        return MIDIEntityGetDestination(fEntities[entity], 0);
    }
    SInt32 Property(CFStringRef key) const
    {
        // An unlikely start value, so that a read which stores nothing is not mistaken for a
        // property set to 0.
        SInt32 v = -12345;
        MIDIObjectGetIntegerProperty(fDevice, key, &v);
        return v;
    }

    MIDIDeviceRef fDevice = 0;
    std::vector<MIDIEntityRef> fEntities;
};

// A surface wired to port 1 of an ordinary MIDI interface, declared as an external device (the
// usual way a surface is reached); its endpoints are the interface's.
class WiredSurface
{
public:
    // The two IDs have to differ, since a unique ID names one object in the setup.
    WiredSurface(std::string const& name, std::string const& manufacturer, std::string const& model,
                 SInt32 id, SInt32 interfaceID)
        : fSurface(name, manufacturer, model, id, {"Port 1"}, true),
          fInterface("Interface", "Acme", "MIDI 1x1", interfaceID)
    {
        // The link between the two devices: both endpoints of the interface name the surface's ID
        // as what they are connected to. With id 500 and interfaceID 600, the endpoints of device
        // 600 carry connection ID 500.
        MIDIObjectSetIntegerProperty(fInterface.Source(), kMIDIPropertyConnectionUniqueID, id);
        MIDIObjectSetIntegerProperty(fInterface.Destination(), kMIDIPropertyConnectionUniqueID, id);
    }
    MIDIEndpointRef Source() const { return fInterface.Source(); }
    MIDIEndpointRef Destination() const { return fInterface.Destination(); }
    MIDIDeviceRef Device() const { return fSurface.fDevice; }
    SInt32 Property(CFStringRef key) const { return fSurface.Property(key); }

    // Members are destroyed in reverse order, so the interface goes first, while the surface its
    // endpoints refer to still exists.
    SimSurface fSurface;
    SimSurface fInterface;
};

// A console's host object: a number of buses and channels; solo answers per channel.
class RecordingHost : public VardexPlugInApi::VardexPlugInHost
{
public:
    RecordingHost(uint32_t buses, uint32_t channels) : fBuses(buses), fChannels(channels) {}
    uint32_t GetVardexPlugInApiVersion() override { return 1; }
    bool GetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* r) override
    {
        // Copied before the answer is filled in, so the record holds the value the caller passed,
        // and requests that are refused with false are recorded as well.
        fAsked.push_back(*r);
        if (r->kind == VardexPlugInApi::kVardexBusProperty && r->property == VardexPlugInApi::kBusCount)
            r->value = fBuses;
        else if (r->kind == VardexPlugInApi::kVardexChannelProperty &&
                 r->property == VardexPlugInApi::kChannelCount)
            r->value = fChannels;
        else if (r->kind == VardexPlugInApi::kVardexChannelProperty &&
                 r->property == VardexPlugInApi::kChannelSolo)
            r->value = fSoloed.count(r->channel) ? 1 : 0;
        else
            return false;
        return true;
    }
    bool SetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* r) override
    {
        // Accepts whatever it is told; a test checks the content through fTold.
        fTold.push_back(*r);
        return true;
    }
    // Counts requests made, answered or not. Two requests for kBusCount and one for kChannelCount
    // give 2 for the bus count.
    size_t Count(uint32_t kind, uint32_t property) const
    {
        size_t n = 0;
        for (auto const& r : fAsked)
            n += r.kind == kind && r.property == property;
        return n;
    }

    uint32_t fBuses, fChannels;
    std::map<uint32_t, bool> fSoloed;
    std::vector<VardexPlugInApi::VardexPlugInPropertyRequest> fAsked, fTold;
};

// Every call a group makes on a surface, as text, in one log per test.
class RecordingSurface : public ControlSurface
{
public:
    RecordingSurface(MidiDevice const& d, GroupMaster* g, std::vector<std::string>* log)
        : ControlSurface(d, g), fLog(log)
    {
    }
    // The ControlSurface part still exists while this body runs, so Note can ask it for the device
    // ID.
    ~RecordingSurface() override { Note("destroyed"); }
    void OpenPort() override { Note("open"); }
    void ClosePort() override { Note("close"); }
    void Init() override { Note("init"); }
    // For a device with ID 7 and a first channel of 8 the log line reads "7 channels 8".
    void SetupChannelFaders(uint32_t first) override { Note("channels " + std::to_string(first)); }
    void SetupBusFaders(uint32_t first) override { Note("buses " + std::to_string(first)); }
    void ClearAllFaders() override { Note("blank"); }
    void SetVardexProperty(VardexPlugInApi::VardexHostPropertyRequest* n) override
    {
        Note("notice " + std::to_string(n->kind) + "/" + std::to_string(n->property));
    }
    void DoMidiWork() override { Note("midi"); }
    void FlushFaders(bool force) override { Note(force ? "flush all" : "flush"); }
    void SetSwitchLED(uint8_t index, bool on) override
    {
        Note("led " + std::to_string(index) + (on ? " on" : " off"));
    }
    // From here to HandleMidiMsg the calls leave no log line, so a test cannot count them.
    void SendPan(uint32_t, uint32_t) override {}
    void SendTrim(uint32_t, uint32_t) override {}
    void SetPanTrimModeLED(uint32_t) override {}
    void SetMasterMuteLED(uint32_t) override {}
    void SetFaderScribbleName(uint32_t, const char*) override {}
    void SendTopLine() override {}
    void ClearLCD() override {}
    void HandleMidiMsg(const Byte*, size_t) override {}

private:
    void Note(std::string const& what)
    {
        // The device ID in front keeps the lines of several surfaces apart in the one log.
        fLog->push_back(std::to_string(GetMidiDevice().uniqueID) + " " + what);
    }
    std::vector<std::string>* fLog;
};

// Registers the recording surface for every supported type while it lives.
class RecordingSurfaces
{
public:
    RecordingSurfaces()
    {
        // Each factory captures this and hands out the address of fLog, so the object must stay
        // where it is while the factories are registered.
        for (UInt32 type : {kSurfaceHUI, kSurfaceMackieControl, kSurfaceMackieExtender, kSurfaceSAC2K})
            RegisterSurfaceClass(type, [this](MidiDevice const& d, GroupMaster* g)
                                 { return std::make_unique<RecordingSurface>(d, g, &fLog); });
    }
    ~RecordingSurfaces()
    {
        // Replaces the factories before the object they point to is gone.
        for (UInt32 type : {kSurfaceHUI, kSurfaceMackieControl, kSurfaceMackieExtender, kSurfaceSAC2K})
            RegisterSurfaceClass(type, nullptr);
    }
    // The whole line has to match, ID included: "7 flush" does not count "7 flush all".
    size_t Count(std::string const& entry) const
    {
        size_t n = 0;
        for (auto const& e : fLog)
            n += e == entry;
        return n;
    }
    std::vector<std::string> fLog;
};

} // namespace sulvanetest
