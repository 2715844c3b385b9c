/*
 * Turns calls on the device model base into text that a test can compare. A test declares a Log,
 * builds a TableDevice on it and, where strips or sends matter, builds a StripCore from a Shape
 * and joins the two with SetCoreDevice. A lookup in the base then reaches a virtual of
 * TableDevice, which can note it and answers from a map, while transactions and sends reach
 * StripCore and are written down instead of going to hardware. Both classes hold the Log by
 * reference, so it must outlive them, and their entries mix in call order.
 */
#pragma once
// A table-backed model and a device link with configurable strips, for the lookups, strip
// translation, gangs and mix copy of the device model base. Every hardware send and every
// lookup the base makes lands in one log.
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/StandInCoreDevice.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace devicerig
{
typedef std::vector<std::string> Log;

// "s.a.b.p" for an identifier.
inline std::string IDText(unsigned long id)
{
    const uint32_t v = static_cast<uint32_t>(id);
    return std::to_string(GlobalIDSection(v)) + "." + std::to_string(GlobalIDA(v)) + "." +
           std::to_string(GlobalIDB(v)) + "." + std::to_string(GlobalIDParameter(v));
}

// %g keeps six significant digits and drops trailing zeros: 1.0f gives "1" and 0.1f gives "0.1".
// Longer numbers lose digits, 1234567 becoming "1.23457e+06", and expected texts must be written
// that way.
inline std::string Number(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return buffer;
}

// The shape of an interface's strips.
struct Shape
{
    unsigned long inputs = 6;
    unsigned long outputs = 4;
    unsigned long hostInputs = 0;
    std::vector<unsigned long> inputPairs;  // first channels of input pairs
    std::vector<unsigned long> outputPairs; // first channels of output pairs
    std::set<unsigned long> disabledInputs;
    std::set<unsigned long> disabledHostInputs;
};

class StripCore : public StandInCoreDevice
{
public:
    // The pairs are made before the enabled maps are refreshed, so the refresh sees the final
    // pairing. It belongs in this body because the override of GetInputEnabledState, which reads
    // fShape, is in force only once the base constructor has finished. The Shape is copied and may
    // go away afterwards.
    StripCore(Log& log, Shape const& shape)
        : StandInCoreDevice(shape.inputs, shape.outputs, shape.hostInputs), fLog(log), fShape(shape)
    {
        for (unsigned long first : shape.inputPairs)
            fInputs.CreateStereoPair(fInputs.GetChannelMap(first));
        for (unsigned long first : shape.outputPairs)
            fOutputs.CreateStereoPair(fOutputs.GetChannelMap(first));
        fInputs.RefreshEnabledMaps();
        fOutputs.RefreshEnabledMaps();
        fHostInputs.RefreshEnabledMaps();
        fHostOutputs.RefreshEnabledMaps();
    }

    bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) override
    {
        // The maps are told apart by address, since one channel number can be disabled among the
        // inputs and enabled among the host inputs. Channels of other maps count as enabled.
        if (map == &fInputs)
            return fShape.disabledInputs.count(channel) == 0;
        if (map == &fHostInputs)
            return fShape.disabledHostInputs.count(channel) == 0;
        return true;
    }

    void BeginTransaction(bool muted) override { fLog.push_back(muted ? "begin-muted" : "begin"); }
    void EndTransaction() override { fLog.push_back("end"); }
    void CommitChanges(bool wait) override { fLog.push_back(wait ? "commit-wait" : "commit"); }
    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override
    {
        fLog.push_back("hw:" + IDText(id) + "=" + Number(value) +
                       (flags != 0 ? "/" + std::to_string(flags) : ""));
    }
    // The text itself is not logged. The longer prefix keeps these entries out of Sends, which
    // looks for "hw:" in the first three characters.
    void SetValueByParamID(unsigned long id, UString const&) override
    {
        fLog.push_back("hwtext:" + IDText(id));
    }

    Log& fLog;
    Shape fShape;
};

// A number whose hardware read also gives a type word (as the pans of the earlier models do).
class TypedValue : public Value
{
public:
    TypedValue(Device* device, unsigned long id, unsigned long type)
        : Value(device, id, kPlugInKeyNotExported), fType(type)
    {
    }
    void GetHardwareValueWithType(float& number, unsigned long& type) override
    {
        number = GetHardwareValue();
        type = fType;
    }
    unsigned long fType;
};

// A model whose values sit in a map by identifier. Lookups are logged as "input(a,b,p)" and so
// on when fLogLookups is set.
class TableDevice : public Device
{
public:
    TableDevice(Log& log, DevType type, unsigned long inputs, unsigned long busses, unsigned long outputs)
        : Device(MakeInfo(type)), fLog(log)
    {
        fNumInputChannels = static_cast<uint32_t>(inputs);
        fNumMixBusses = static_cast<uint32_t>(busses);
        fNumOutputChannels = static_cast<uint32_t>(outputs);
    }

    static DeviceInfo MakeInfo(DevType type)
    {
        DeviceInfo info;
        info.fDevType = type;
        return info;
    }

    void SetHostInputs(unsigned long n) { fNumHostInputs = static_cast<uint32_t>(n); }

    // A value with a wide range, so any number a test sends is taken as it stands.
    Value* Add(uint32_t id) { return Put(std::make_unique<Value>(this, id, kPlugInKeyNotExported)); }
    Value* AddTyped(uint32_t id, unsigned long type)
    {
        return Put(std::make_unique<TypedValue>(this, id, type));
    }
    // Takes ownership and returns a plain pointer, read before the move empties value. Adding a
    // second value under the same identifier destroys the first, and pointers to it then dangle.
    Value* Put(std::unique_ptr<Value> value)
    {
        value->SetMinValue(-100000);
        value->SetMaxValue(100000);
        // A value added before the link is set gets none here; ApplyAllValues with
        // kApplySetCoreDevice hands over a later one.
        value->SetCoreDevice(GetCoreDevice());
        Value* raw = value.get();
        fValues[static_cast<uint32_t>(raw->GetGlobalID())] = std::move(value);
        return raw;
    }
    Value* Find(uint32_t id)
    {
        auto found = fValues.find(id);
        return found != fValues.end() ? found->second.get() : nullptr;
    }

    // The note comes before the search, so a lookup that finds nothing is recorded too. Indexes
    // are not range checked here, which lets a test see whether the base checked them first.
    Value* GetInputChannelValueByName(unsigned long input, unsigned long page,
                                      unsigned long parameter) override
    {
        Note("input", input, page, parameter);
        return Find(MakeGlobalID(kSectionInput, input, page, parameter));
    }
    // The strip and enabled forms answer null without a note, so a lookup entry in the log stands
    // for one of the other forms.
    Value* GetInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                           unsigned long) override
    {
        return nullptr;
    }
    Value* GetMixBusValueByName(unsigned long bus, unsigned long page, unsigned long parameter) override
    {
        Note("bus", bus, page, parameter);
        return Find(MakeGlobalID(kSectionMixBus, bus, page, parameter));
    }
    // Bus first, input second, in the arguments, the note and the identifier alike: bus 1 with
    // input 3 is noted as "cross(1,3,p)".
    Value* GetBusInputChannelValueByName(unsigned long bus, unsigned long input,
                                         unsigned long parameter) override
    {
        Note("cross", bus, input, parameter);
        return Find(MakeGlobalID(kSectionBusInput, bus, input, parameter));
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
    Value* GetOutputChannelValueByName(unsigned long output, unsigned long page,
                                       unsigned long parameter) override
    {
        Note("output", output, page, parameter);
        return Find(MakeGlobalID(kSectionOutput, output, page, parameter));
    }
    Value* GetOutputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                            unsigned long) override
    {
        return nullptr;
    }
    Value* GetReverbValueByName(unsigned long page, unsigned long parameter) override
    {
        if (fLogLookups)
            fLog.push_back("reverb(" + std::to_string(page) + "," + std::to_string(parameter) + ")");
        return Find(MakeGlobalID(kSectionReverb, 0, page, parameter));
    }
    // Two sections share this lookup, which receives only a parameter number. The device section
    // is searched first, so a talkback value with the same parameter number is hidden behind it.
    Value* GetDeviceValueByName(unsigned long parameter) override
    {
        if (fLogLookups)
            fLog.push_back("device(" + std::to_string(parameter) + ")");
        Value* value = Find(MakeGlobalID(kSectionDevice, 0, 0, parameter));
        return value != nullptr ? value : Find(MakeGlobalID(kSectionTalkback, 0, 0, parameter));
    }
    bool GetInputFeatures(unsigned long input, eInputFeature feature) override
    {
        return fInputFeatures.count({input, feature}) != 0;
    }
    bool GetOutputFeatures(unsigned long output, eOutputFeature feature) override
    {
        return fOutputFeatures.count({output, feature}) != 0;
    }
    // Values hold their own link, host and undo manager, so a change must be carried to those
    // already in the map. Actions without a case are ignored.
    void ApplyAllValues(eApplyAllValues action) override
    {
        for (auto& entry : fValues)
        {
            Value* value = entry.second.get();
            switch (action)
            {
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

    // The hardware sends in the log, in order ("s.a.b.p=value", with "/flags" when withFlags).
    std::vector<std::string> Sends(bool withFlags = false) const
    {
        std::vector<std::string> out;
        for (std::string const& e : fLog)
            if (e.compare(0, 3, "hw:") == 0)
            {
                std::string send = e.substr(3);
                if (!withFlags)
                    send = send.substr(0, send.find('/'));
                out.push_back(send);
            }
        return out;
    }

    Log& fLog;
    // Off by default, so logs of sends and transactions stay free of the lookups made on the way.
    bool fLogLookups = false;
    std::map<uint32_t, std::unique_ptr<Value>> fValues;
    std::set<std::pair<unsigned long, unsigned long>> fInputFeatures;
    std::set<std::pair<unsigned long, unsigned long>> fOutputFeatures;

private:
    void Note(char const* what, unsigned long a, unsigned long b, unsigned long p)
    {
        if (fLogLookups)
            fLog.push_back(std::string(what) + "(" + std::to_string(a) + "," + std::to_string(b) + "," +
                           std::to_string(p) + ")");
    }
};
} // namespace devicerig
