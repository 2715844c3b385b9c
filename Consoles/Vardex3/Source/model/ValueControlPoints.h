#pragma once
// Values of the effects generation that are more than a plain ValuePreemptive: the effect-enable
// switch, which tells the console window when the user switches an effect on, and the values
// that also drive handles on a graph (EQ, dynamics and reverb graphs) with the three EQ-band
// values built on them.
//
// A value with graph handles routes every change itself: undo step and link send with flags 0,
// no control-surface plug-ins and no modifier gangs, and the interface hears of the change
// before any view. Values from OSC clients that are not finite numbers, before or after
// conversion, are ignored (as for every Value).
#include "model/ValuePreemptive.h"

#include <vector>

class ConsoleClient;

// An EQ or dynamics enable switch.
class ValuePreemptiveSimpleEffectsEnable : public ValuePreemptive
{
public:
    ValuePreemptiveSimpleEffectsEnable(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // Replaces any earlier client.
    void ConnectConsoleClient(ConsoleClient* client) { fConsoleClient = client; }
    // Clears the client, whichever is given.
    void DisconnectConsoleClient(ConsoleClient* /*client*/) { fConsoleClient = nullptr; }
    ConsoleClient* GetConsoleClient() const { return fConsoleClient; }

    // The common edit; then, for a switch to exactly 1 without the option modifier (4), the
    // console window is told.
    void SetUIControlValue(float controlValue, unsigned long flags, UIControl* source) override;

private:
    ConsoleClient* fConsoleClient;
};

// A value that graph handles show besides its ordinary controls.
class ValuePreemptiveWithControlPoints : public ValuePreemptive
{
public:
    ValuePreemptiveWithControlPoints(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // Units of the graph handles; identity here.
    virtual float ConvertToControlPointValue(float hardwareValue);
    virtual float ConvertFromControlPointValue(float controlPointValue);

    // Adds a handle once; removing one that is absent does nothing.
    void SetControlPoint(UIControl* control);
    void DisconnectControlPoint(UIControl* control);
    float GetControlPointValue();
    // A handle was dragged: every other handle and every view is told, the handle itself not.
    void SetControlPointValue(float controlPointValue, UIControl* source);
    // Tells every handle but `except` (in list order) the value in handle units.
    void BroadcastToControlPoints(float hardwareValue, unsigned long flags, UIControl* except);
    std::vector<UIControl*> const& GetControlPoints() const { return fControlPoints; }

    void SetUIControlValue(float controlValue, unsigned long flags, UIControl* source) override;
    void SetOSCDeviceValue(float controlValue, OSCDevice* source) override;
    // OSC, views, handles; not the plug-in host.
    void BroadcastToViews() override;

protected:
    // The shared edit sequence: undo step, configuration check, store, link, OSC (but
    // `oscSource`), views (but `viewSource`), handles (but `handleSource`). With `handlesFirst`
    // the handles are told before the views.
    void ApplyEdit(float hardwareValue, OSCDevice* oscSource, UIControl* viewSource, UIControl* handleSource,
                   bool handlesFirst);

private:
    std::vector<UIControl*> fControlPoints; // not owned, no duplicates
};

// An EQ band's frequency: 20 to 20000 Hz on a logarithmic control.
class ValueFreq : public ValuePreemptiveWithControlPoints
{
public:
    ValueFreq(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // Clamped into 0 to 1; not-a-number gives 1.
    float ConvertToUIControlValue(float hardwareValue) override;
    // Clamped into 20 to 20000 Hz.
    float ConvertFromUIControlValue(float controlValue) override;
};

// An EQ band's Q: 0.01 to 3.0 on a linear control.
class ValueQ : public ValuePreemptiveWithControlPoints
{
public:
    ValueQ(Device* device, unsigned long globalID, PlugInPropertyKey key);

    // Clamped into 0 to 1; not-a-number gives 1.
    float ConvertToUIControlValue(float hardwareValue) override;
    // Not clamped.
    float ConvertFromUIControlValue(float controlValue) override;
};

// An EQ band's gain: -20 to +20 dB on a linear control, neither way clamped.
class ValueGain : public ValuePreemptiveWithControlPoints
{
public:
    ValueGain(Device* device, unsigned long globalID, PlugInPropertyKey key);

    float ConvertToUIControlValue(float hardwareValue) override;
    float ConvertFromUIControlValue(float controlValue) override;
};

// A control position clamped into [0, 1]; not-a-number gives 1.
float ClampControlPosition(float u);
