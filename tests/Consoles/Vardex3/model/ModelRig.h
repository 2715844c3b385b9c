/*
 * Provides the fixture for tests of how a Value passes a change on. Rig builds one device with a
 * single fader and attaches a core device, a plug-in host, an OSC server, an undo manager, a
 * controller and two controls. The recording classes append prefixed strings to one shared Log, so
 * the order of entries is the order of calls. Host notices and controller reports are kept in
 * their own lists. Tests usually edit the fader, then read the log directly or through Entries,
 * and call Reset between steps.
 */
#pragma once
// Recording stand-ins for the parties a Value talks to, and a rig that wires one interface's
// model to them. Every call lands in one log, so tests can check who heard of a change and in
// which order.
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/StandInCoreDevice.h"
#include "model/Device.h"
#include "model/UIControl.h"
#include "model/Value.h"
#include "osc/OSCServer.h"
#include "../ControllerClientStub.h"
#include "model/DeviceControllerClient.h"
#include "model/PlugInHost.h"
#include "model/UndoListManager.h"

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TextHelpers.h"

// The classes below hold this by reference, so the log must outlive them.
typedef std::vector<std::string> Log;

using testsupport::onebyte::U;

using testsupport::S;

// Default stream formatting keeps six significant digits, so 0.1f reads "0.1" and -60 reads "-60".
// Expected strings in tests have to follow that form.
inline std::string Num(float v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// The device link: logs every send, serves the numbers and texts it was given.
class FakeCoreDevice : public StandInCoreDevice
{
public:
    FakeCoreDevice(Log& log, PlugInHost* host) : StandInCoreDevice(4, 2), fLog(log), fHost(host)
    {
        // Inputs 2 and 3 form a stereo pair: strips [0] [1] [2 3].
        fInputs.CreateStereoPair(2);
        // Refreshed after the pair is made, so that the enabled maps are built from the paired
        // layout.
        fInputs.RefreshEnabledMaps();
        fOutputs.RefreshEnabledMaps();
    }

    void BeginTransaction(bool muted) override { fLog.push_back(muted ? "begin-muted" : "begin"); }
    void EndTransaction() override { fLog.push_back("end"); }
    // The argument is not logged, so the log cannot tell the two kinds of commit apart.
    void CommitChanges(bool) override { fLog.push_back("commit"); }
    // Ids are written in hex, flags in decimal: id 26, value 0.5 and flags 2 give "hw:1a:0.5:2".
    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override
    {
        std::ostringstream out;
        out << "hw:" << std::hex << id << std::dec << ":" << value << ":" << flags;
        fLog.push_back(out.str());
        // Records how many notices the host already had when the send arrived. Host notices do not
        // go into the log, so this is how a test learns whether the host heard before or after the
        // hardware.
        fNoticesAtSend = fHost != nullptr ? fHost->GetNotices().size() : 0;
        // Thrown after logging, so a failed send still leaves its entry.
        if (fThrow)
        {
            throw std::runtime_error("link failed");
        }
    }
    // An id without a stored number leaves value as the caller set it, so a test can see that
    // nothing was read.
    void GetValueByParamID(unsigned long id, float& value) override
    {
        auto found = fNumbers.find(id);
        if (found != fNumbers.end())
            value = found->second;
    }
    void SetValueByParamID(unsigned long id, UString const& text) override
    {
        std::ostringstream out;
        out << "hwtext:" << std::hex << id << ":" << S(text);
        fLog.push_back(out.str());
    }
    void GetValueByParamID(unsigned long id, UString& text) override
    {
        // Counted before the lookup, so reads of unknown ids count too.
        ++fTextReads;
        auto found = fTexts.find(id);
        if (found != fTexts.end())
            text = found->second;
    }
    uint32_t GetConfigChanged() override { return fChanged; }
    // Bits accumulate until cleared; setting new ones never removes old ones.
    void SetConfigChanged(unsigned long bits) override { fChanged |= static_cast<uint32_t>(bits); }
    // Keeps the bits of kConfigChangedGone and drops the others, so that state survives a clear.
    void ClearConfigChanged() override { fChanged &= kConfigChangedGone; }

    Log& fLog;
    PlugInHost* fHost;
    std::map<unsigned long, float> fNumbers;
    std::map<unsigned long, UString> fTexts;
    uint32_t fChanged = 0;
    unsigned long fNoticesAtSend = 0;
    int fTextReads = 0;
    bool fThrow = false;
};

// The owning model: owns the values it is given, logs which gang an edit starts.
class FakeDevice : public Device
{
public:
    explicit FakeDevice(Log& log) : Device(DeviceInfo()), fLog(log)
    {
        fNumInputChannels = 4;
        fNumMixBusses = 2;
        fNumOutputChannels = 2;
    }
    // Must run here, because once this destructor has finished, the base class can no longer reach
    // this override or fValues.
    ~FakeDevice() override { ApplyAllValues(kApplyDelete); }

    // Takes ownership: the value must come from new and must not be deleted by the caller. It only
    // stores the pointer and attaches nothing.
    template <class V> V* Add(V* value)
    {
        fValues.push_back(value);
        return value;
    }

    // Only device values are looked up here; every other section answers none.
    Value* GetInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                           unsigned long) override
    {
        return nullptr;
    }
    Value* GetMixBusValueByName(unsigned long, unsigned long, unsigned long) override { return nullptr; }
    Value* GetBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetBusInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                              unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledMixBusValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                                     unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                            unsigned long) override
    {
        return nullptr;
    }
    // Looks in fDeviceValues, which is separate from fValues and owns nothing. A value that should
    // be both found and deleted has to be entered in both.
    Value* GetDeviceValueByName(unsigned long parameter) override
    {
        auto found = fDeviceValues.find(parameter);
        return found != fDeviceValues.end() ? found->second : nullptr;
    }
    void ApplyAllValues(eApplyAllValues action) override
    {
        // Taken by reference to the pointer, so that the delete and set-to-none actions can empty
        // the slot itself.
        for (Value*& value : fValues)
        {
            // Handled before the null check because it only forgets the pointer without deleting
            // the value.
            if (action == kApplySetToNone)
            {
                value = nullptr;
                continue;
            }
            if (value == nullptr)
                continue;
            switch (action)
            {
            case kApplyDelete:
                delete value;
                // Leaves a null slot that later passes skip, so a second delete pass, such as the
                // one from the destructor, does no harm.
                value = nullptr;
                break;
            case kApplySetCoreDevice:
                value->SetCoreDevice(GetCoreDevice());
                break;
            case kApplySetPlugInHost:
                value->SetPlugInHost(GetPlugInHost());
                break;
            case kApplySetUndoManager:
                value->SetUndoManager(GetUndoManager());
                break;
            case kApplyClearConfigChanged:
                value->ClearConfigChanged();
                break;
            default:
                break;
            }
        }
    }
    // Presence of the key decides, not the stored number: even fQuietIDs[id] = 0 silences that id.
    bool ShouldIBroadcastToPlugInHost(unsigned long id) override { return fQuietIDs.count(id) == 0; }
    // Enabled mixes are numbered from 10 here, so a translated bus is easy to tell.
    unsigned long GetEnabledMixFromMix(unsigned long mix) const override { return mix + 10; }

// Defines an override that only logs which gang was asked for and spreads nothing to other values.
// For example, ApplyAllInputs with id 26, value 0.5 and flags 2 logs
// "gang:ApplyAllInputs:1a:0.5:2".
#define RIG_GANG(name)                                                                                       \
    void name(unsigned long id, float value, unsigned long flags, Value*) override                           \
    {                                                                                                        \
        std::ostringstream out;                                                                              \
        out << "gang:" #name ":" << std::hex << id << std::dec << ":" << value << ":" << flags;              \
        fLog.push_back(out.str());                                                                           \
    }
    RIG_GANG(ApplyAllInputs)
    RIG_GANG(ApplyAllInputsWithoutSkipping)
    RIG_GANG(ApplyStereoInputs)
    RIG_GANG(ApplyAllBusInputs)
    RIG_GANG(ApplyStereoBusInputs)
    RIG_GANG(ApplyAllMixBusses)
    RIG_GANG(ApplyAllInputEQBands)
    RIG_GANG(ApplyAllOutputEQBands)
    RIG_GANG(ApplyAllMixBusValues)
    RIG_GANG(ApplyAllOutputs)
#undef RIG_GANG

    Log& fLog;
    std::vector<Value*> fValues;
    std::map<unsigned long, Value*> fDeviceValues;
    std::map<unsigned long, int> fQuietIDs;
};

// A control that logs what it is told.
class RecordingControl : public UIControl
{
public:
    RecordingControl(char const* name, Log& log) : fName(name), fLog(log) {}
    void SetValue(Value*, float u) override { fLog.push_back("control:" + fName + ":" + Num(u)); }
    // The trailing flags show which overload was called: "control:C1:0.5:2" here against
    // "control:C1:0.5" from the one without flags.
    void SetValue(Value*, float u, unsigned long flags) override
    {
        fLog.push_back("control:" + fName + ":" + Num(u) + ":" + std::to_string(flags));
    }
    void SetValue(Value*, UString const& t) override { fLog.push_back("ctext:" + fName + ":" + S(t)); }
    bool UIControlIsVisible() override { return fVisible; }

    std::string fName;
    Log& fLog;
    bool fVisible = true;
};

// An OSC client that logs the parameters it is updated for.
class RecordingClient : public OSCDevice
{
public:
    RecordingClient(char const* name, Log& log) : fName(name), fLog(log) {}
    // Only the client's name is logged, not the parameter number, so entries show who was updated
    // and how often.
    void Update(unsigned long) override { fLog.push_back("osc:" + fName); }
    std::string fName;
    Log& fLog;
};

// Keeps each modified flag in call order in fReports, outside the shared log.
class FakeController : public StubControllerClient
{
public:
    void LoadedConfigFileHasChanged(bool modified) override { fReports.push_back(modified); }

    std::vector<bool> fReports;
};

// A virtual clock for the undo manager's grouping.
inline double gRigNow = 1000.0;
// A plain function, so its address can be handed to the undo manager. Tests move time by assigning
// gRigNow, which is shared by all rigs and is not restored by Reset.
inline double RigClock()
{
    return gRigNow;
}

// One interface wired up: a cross-point fader (mix 1, input 3) with two controls, two OSC
// clients, the plug-in host, the undo manager and the controller.
struct Rig
{
    static constexpr uint32_t kFaderID = MakeGlobalID(kSectionBusInput, 1, 3, 4);

    // Members are built in this order and destroyed in reverse. The log and host come first
    // because later members refer to them.
    Log log;
    PlugInHost host;
    FakeCoreDevice core{log, &host};
    OSCServer osc;
    RecordingClient* clientA = new RecordingClient("A", log);
    RecordingClient* clientB = new RecordingClient("B", log);
    UndoListManager undo{nullptr, &RigClock};
    FakeController controller;
    RecordingControl c1{"C1", log};
    RecordingControl c2{"C2", log};
    // Declared after the parties its values point to, so it is destroyed first and deletes the
    // values while those parties still exist.
    FakeDevice device{log};
    Value* fader = nullptr;

    Rig()
    {
        osc.AddOSCDevice(clientA);
        osc.AddOSCDevice(clientB);
        // Added before Attach, so that a pass over the device's values made while attaching finds
        // the fader.
        fader = device.Add(new Value(&device, kFaderID, MakeChannelKey(kPlugInChannelFader, 1, 3)));
        fader->SetUndoName(U("Fader"));
        fader->SetConfigManagerName(U("Fader"));
        fader->SetConfigManagerOutput(true);
        fader->SetMinValue(-60);
        fader->SetMaxValue(12);
        Attach();
        fader->SetUIControl(&c1);
        fader->SetUIControl(&c2);
    }
    void Attach()
    {
        device.SetCoreDevice(&core);
        device.SetPlugInHost(&host);
        device.SetOSCServer(&osc);
        device.SetUndoManager(&undo);
        device.SetDeviceControllerClient(&controller);
    }
    void Reset()
    {
        // Comes before the clearing, so anything that ending the recording might log is wiped too.
        // The settings of core, device and controls stay as they are, including fThrow, fNumbers
        // and fQuietIDs.
        undo.EndRecording();
        log.clear();
        host.ClearNotices();
        controller.fReports.clear();
    }
    // Returns matching entries in log order with the prefix cut off: "control:" turns
    // "control:C1:0.5" into "C1:0.5". Keep the colon in the prefix, since "hw" would also match
    // "hwtext:" entries.
    std::vector<std::string> Entries(std::string const& prefix) const
    {
        std::vector<std::string> out;
        for (std::string const& e : log)
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e.substr(prefix.size()));
        return out;
    }
};
