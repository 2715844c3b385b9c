#pragma once
// Text parameters, and the value that stands for one of two others chosen by a third.
#include "model/UIControl.h"
#include "model/Value.h"

// A text the console keeps itself (for example the names of host inputs).
class ValueString : public Value
{
public:
    ValueString(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // A text has no number: every numeric form is 0.
    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
    // A text item holding the text, when the value is saved.
    boost::shared_ptr<Zorbine::Item> GetConfigManagerOutput() override;
};

// A text that lives on the hardware side (channel, bus and output names the driver keeps); read
// from the device link on every access unless the model switches that off.
class ValueStringGetFromHW : public Value
{
public:
    ValueStringGetFromHW(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
    // Saves the text read from the device link at this moment; nothing without a link.
    boost::shared_ptr<Zorbine::Item> GetConfigManagerOutput() override;
};

// A number that stands for the first value, or for the second while the selector reads exactly
// 1 (for example the trim shown for an input, following its microphone or instrument mode). It
// listens to all three as a bound control.
class ValueMultiplexor : public Value, public UIControl
{
public:
    ValueMultiplexor(Device* device, unsigned long globalID, PlugInPropertyKey key);
    ~ValueMultiplexor() override;

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
    float ConvertToPlugInHostValue(float hardwareValue) override;
    float ConvertFromPlugInHostValue(float plugInValue) override;
    void CreateUndoEventNotifyListenersAndSetHW(float hardwareValue, unsigned long flags,
                                                void* source) override;

    // A change of one of the three values it stands for.
    void SetValue(Value* source, float controlValue) override;
    using UIControl::SetValue;

    // Stores the three (any may be none) and binds itself to each that is set.
    void Connect(Value* first, Value* second, Value* selector);
    void Disconnect();
    // The value stood for now, or none.
    Value* SelectActiveValue();

    Value* GetFirstValue() const { return fFirstValue; }
    Value* GetSecondValue() const { return fSecondValue; }
    Value* GetSelectorValue() const { return fSelectorValue; }

private:
    bool SelectorIsOne();

    Value* fFirstValue;
    Value* fSecondValue;
    Value* fSelectorValue;
};
