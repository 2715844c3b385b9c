/*
 * Number and Text build a value and hand it to Put, which names it, keeps it for deletion and
 * indexes it by address. The named getters then turn their arguments into such an address, each
 * with a fixed section number, and look it up through At. ApplyAllValues passes a later change of
 * link or undo manager on to the stored values. LoggingLink stands at the other end and turns the
 * calls it receives into strings in a log that the caller owns.
 */
#pragma once
// A tiny model for the configurations store and its device link: values can be put at any
// configuration address, and every send to the link is logged. Shared with the store's benchmark.
#include "model/Device.h"
#include "model/StandInCoreDevice.h"
#include "model/UndoListManager.h"
#include "model/Value.h"
#include "model/ValueString.h"

#include "UString/UString.h"

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

typedef std::vector<std::string> Log;

// The device link: logs transactions, commits and every value sent, by configuration address.
class LoggingLink : public StandInCoreDevice
{
public:
    // The log is held by reference, so it must outlive the link.
    explicit LoggingLink(Log& log) : StandInCoreDevice(4, 4), fLog(log)
    {
        fInputs.RefreshEnabledMaps();
        fOutputs.RefreshEnabledMaps();
    }
    void BeginTransaction(bool muted) override { fLog.push_back(muted ? "begin-muted" : "begin"); }
    void EndTransaction() override { fLog.push_back("end"); }
    void CommitChanges(bool) override { fLog.push_back("commit"); }
    void SetValueByParamID(unsigned long id, float value, unsigned long) override
    {
        std::ostringstream out;
        out << (id >> 24) << "." << ((id >> 16) & 0xFF) << "." << ((id >> 8) & 0xFF) << "." << (id & 0xFF)
            << "=" << value;
        fLog.push_back(out.str());
        // The count drops with each numeric send, after the entry is logged. With fThrowAfter at 2
        // two sends pass, and the third is logged and throws. That leaves -1, so later sends pass
        // again.
        if (fThrowAfter >= 0 && --fThrowAfter < 0)
            throw std::runtime_error("link failed");
    }
    // Text goes in quotes, which tells it from a number in the log, and does not count towards
    // fThrowAfter.
    void SetValueByParamID(unsigned long id, UString const& text) override
    {
        std::ostringstream out;
        out << (id >> 24) << "." << ((id >> 16) & 0xFF) << "." << ((id >> 8) & 0xFF) << "." << (id & 0xFF)
            << "='" << text.utf8_str() << "'";
        fLog.push_back(out.str());
    }
    Log& fLog;
    int fThrowAfter = -1; // sends before the link fails; -1 never
};

// A model whose values sit at explicit addresses (section, first, second, parameter).
class TinyDevice : public Device
{
public:
    typedef std::tuple<unsigned long, unsigned long, unsigned long, unsigned long> Address;

    TinyDevice(uint32_t inputs, uint32_t mixes, uint32_t outputs, uint32_t hostInputs) : Device(Info())
    {
        fNumInputChannels = inputs;
        fNumMixBusses = mixes;
        fNumOutputChannels = outputs;
        fHostInputs = hostInputs;
    }
    // The values must go here, while fValues and this override still exist; the base destructor
    // can reach neither.
    ~TinyDevice() override { ApplyAllValues(kApplyDelete); }

    static DeviceInfo Info()
    {
        DeviceInfo info;
        info.fDeviceName = UString("Orvo Karvomk3", UString::kUTF8Encoding);
        info.fDeviceUID = UString("uid-1", UString::kUTF8Encoding);
        info.fDevType = 10;
        return info;
    }

    // A number at an address, marked as taking part in configurations under `key`.
    Value* Number(Address at, char const* key, float value, bool takesPart = true)
    {
        auto [s, a, b, p] = at;
        Value* v = new Value(this, MakeGlobalID(s, a, b, p), PlugInPropertyKey());
        // Set before Put, so the starting value is in place before Put passes on the link and undo
        // manager.
        v->SetHardwareValue(value, 0);
        return Put(at, v, key, takesPart);
    }
    Value* Text(Address at, char const* key, char const* text)
    {
        auto [s, a, b, p] = at;
        ValueString* v = new ValueString(this, MakeGlobalID(s, a, b, p), PlugInPropertyKey());
        v->SetStringFromHardware(UString(text, UString::kUTF8Encoding));
        return Put(at, v, key, true);
    }
    Value* Put(Address at, Value* v, char const* key, bool takesPart)
    {
        v->SetConfigManagerName(UString(key, UString::kUTF8Encoding));
        v->SetConfigManagerOutput(takesPart);
        v->SetUndoName(UString(key, UString::kUTF8Encoding));
        // fValues owns the value and fAt only finds it. A second value at the same address
        // replaces the first in lookups, but both are still deleted.
        fValues.push_back(v);
        fAt[at] = v;
        // A value added when the device already has a link or undo manager takes it here, since an
        // earlier ApplyAllValues pass could not have reached it.
        if (GetCoreDevice() != nullptr)
            v->SetCoreDevice(GetCoreDevice());
        if (GetUndoManager() != nullptr)
            v->SetUndoManager(GetUndoManager());
        return v;
    }
    // Gives null for an address where nothing was put, without adding an entry.
    Value* At(unsigned long s, unsigned long a, unsigned long b, unsigned long p) const
    {
        auto found = fAt.find(Address(s, a, b, p));
        return found != fAt.end() ? found->second : nullptr;
    }

    Value* GetInputChannelValueByName(unsigned long a, unsigned long b, unsigned long p) override
    {
        return At(1, a, b, p);
    }
    // This model has no channel strip values, so the strip getters find nothing.
    Value* GetInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                           unsigned long) override
    {
        return nullptr;
    }
    Value* GetMixBusValueByName(unsigned long a, unsigned long b, unsigned long p) override
    {
        return At(3, a, b, p);
    }
    Value* GetBusInputChannelValueByName(unsigned long a, unsigned long b, unsigned long p) override
    {
        return At(2, a, b, p);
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
    Value* GetOutputChannelValueByName(unsigned long a, unsigned long b, unsigned long p) override
    {
        return At(4, a, b, p);
    }
    Value* GetOutputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                            unsigned long) override
    {
        return nullptr;
    }
    Value* GetDeviceValueByName(unsigned long p) override { return At(6, 0, 0, p); }
    // The first part is fixed at 0, so a reverb value must be put at (7, 0, second, parameter) to
    // be found here.
    Value* GetReverbValueByName(unsigned long b, unsigned long p) override { return At(7, 0, b, p); }
    // Section 8 has no named getter here and is looked up directly; the other sections take the
    // base class's route.
    Value* GetValueByName(unsigned long s, unsigned long a, unsigned long b, unsigned long p) override
    {
        return s == 8 ? At(8, a, b, p) : Device::GetValueByName(s, a, b, p);
    }
    unsigned long GetNumHostInputs() const override { return fHostInputs; }
    unsigned long GetNumEnabledMixBusses() override { return fEnabledMixes; }
    // With an offset of 2, enabled mix 0 is mix 2.
    unsigned long GetMixFromEnabledMix(unsigned long n) const override { return n + fEnabledMixOffset; }

    void ApplyAllValues(eApplyAllValues action) override
    {
        // Taken by reference so that a deleted slot becomes null and later passes skip it. fAt is
        // left as it was, so its pointers hold only until the delete pass.
        for (Value*& value : fValues)
        {
            if (value == nullptr)
                continue;
            if (action == kApplyDelete)
            {
                delete value;
                value = nullptr;
            }
            else if (action == kApplySetCoreDevice)
                value->SetCoreDevice(GetCoreDevice());
            else if (action == kApplySetUndoManager)
                value->SetUndoManager(GetUndoManager());
        }
    }

    std::vector<Value*> fValues;
    std::map<Address, Value*> fAt;
    unsigned long fHostInputs = 0;
    unsigned long fEnabledMixes = 1;
    unsigned long fEnabledMixOffset = 0;
};
