// The audio family's controls: a value that the sound system may change (volume, mute, a
// selection), with the driver's value-change handler that applies it to the hardware.
#pragma once

#include "audio/IOAudioTypes.h"
#include "iocore/IOService.h"

class IOAudioEngine;
class OSArray;

class IOAudioControl : public IOService
{
    OSDeclareDefaultStructors(IOAudioControl)

public:
    typedef IOReturn (*IntValueChangeHandler)(OSObject* target, IOAudioControl* audioControl, SInt32 oldValue,
                                              SInt32 newValue);
    typedef IOReturn (*ObjectValueChangeHandler)(OSObject* target, IOAudioControl* audioControl,
                                                 OSObject* oldValue, OSObject* newValue);

    virtual bool init(UInt32 type, OSObject* initialValue, UInt32 channelID,
                      const char* channelName = nullptr, UInt32 cntrlID = 0, UInt32 subType = 0,
                      UInt32 usage = 0, OSDictionary* properties = nullptr);
    using IOService::init;

    UInt32 getType() const { return type; }
    UInt32 getSubType() const { return subType; }
    UInt32 getUsage() const { return usage; }
    UInt32 getChannelID() const { return channelID; }
    UInt32 getControlID() const { return controlID; }
    // The current value (not retained), and as a number (0 when it is not one).
    virtual OSObject* getValue() const;
    virtual SInt32 getIntValue() const;

    // One handler at a time; the target is not retained.
    virtual void setValueChangeHandler(IntValueChangeHandler handler, OSObject* target = nullptr);
    virtual void setValueChangeHandler(ObjectValueChangeHandler handler, OSObject* target = nullptr);

    // A new value from the sound system: checked (validateValue), handed to the handler under
    // the family's work loop gate, and kept and announced when the handler succeeds. The same
    // value again does nothing.
    virtual IOReturn setValue(OSObject* newValue);
    virtual IOReturn setValue(SInt32 intValue);
    // Runs the handler again with the current value as both old and new.
    virtual IOReturn flushValue();
    // The hardware changed the value by itself: kept and announced, no handler.
    virtual IOReturn hardwareValueChanged(OSObject* newValue);
    virtual IOReturn validateValue(OSObject* newValue);

    // Announces a change to the services interested in the control (IOService::registerInterest,
    // message kIOAudioMessageControlChanged with the notification type as argument).
    virtual void sendChangeNotification(UInt32 notificationType);
    virtual void sendValueChangeNotification();
    // User space sets "IOAudioControlValue".
    IOReturn setProperties(OSObject* properties) override;

    // The engine the control was added to (set by the engine), or null.
    IOAudioEngine* getAudioEngine() const { return audioEngine; }
    void setAudioEngine(IOAudioEngine* engine) { audioEngine = engine; }

protected:
    void free() override;
    virtual IOReturn performValueChange(OSObject* newValue);
    void SetValueInternal(OSObject* newValue);

    UInt32 type;
    UInt32 subType;
    UInt32 usage;
    UInt32 channelID;
    UInt32 controlID;
    OSObject* value;
    IOAudioEngine* audioEngine;
    IntValueChangeHandler intHandler;
    ObjectValueChangeHandler objectHandler;
    OSObject* valueChangeTarget;
};

// A level between a minimum and a maximum, with its range in dB (16.16 fixed point).
class IOAudioLevelControl : public IOAudioControl
{
    OSDeclareDefaultStructors(IOAudioLevelControl)

public:
    static IOAudioLevelControl* create(SInt32 initialValue, SInt32 minValue, SInt32 maxValue, IOFixed minDB,
                                       IOFixed maxDB, UInt32 channelID, const char* channelName = nullptr,
                                       UInt32 cntrlID = 0, UInt32 subType = 0, UInt32 usage = 0);
    static IOAudioLevelControl* createVolumeControl(SInt32 initialValue, SInt32 minValue, SInt32 maxValue,
                                                    IOFixed minDB, IOFixed maxDB, UInt32 channelID,
                                                    const char* channelName = nullptr, UInt32 cntrlID = 0,
                                                    UInt32 usage = 0);
    virtual bool init(SInt32 initialValue, SInt32 minValue, SInt32 maxValue, IOFixed minDB, IOFixed maxDB,
                      UInt32 channelID, const char* channelName = nullptr, UInt32 cntrlID = 0,
                      UInt32 subType = 0, UInt32 usage = 0, OSDictionary* properties = nullptr);
    using IOAudioControl::init;

    virtual void setMinValue(SInt32 minValue);
    virtual void setMaxValue(SInt32 maxValue);
    virtual void setMinDB(IOFixed minDB);
    virtual void setMaxDB(IOFixed maxDB);
    virtual void setLinearScale(bool useLinearScale);
    SInt32 getMinValue() const { return minValue; }
    SInt32 getMaxValue() const { return maxValue; }
    IOFixed getMinDB() const { return minDB; }
    IOFixed getMaxDB() const { return maxDB; }
    bool getLinearScale() const { return linearScale; }
    // A number within [minimum, maximum].
    IOReturn validateValue(OSObject* newValue) override;

protected:
    SInt32 minValue;
    SInt32 maxValue;
    IOFixed minDB;
    IOFixed maxDB;
    bool linearScale;
};

// On or off (1 or 0).
class IOAudioToggleControl : public IOAudioControl
{
    OSDeclareDefaultStructors(IOAudioToggleControl)

public:
    static IOAudioToggleControl* create(bool initialValue, UInt32 channelID,
                                        const char* channelName = nullptr, UInt32 cntrlID = 0,
                                        UInt32 subType = 0, UInt32 usage = 0);
    static IOAudioToggleControl* createMuteControl(bool initialValue, UInt32 channelID,
                                                   const char* channelName = nullptr, UInt32 cntrlID = 0,
                                                   UInt32 usage = 0);
    virtual bool init(bool initialValue, UInt32 channelID, const char* channelName = nullptr,
                      UInt32 cntrlID = 0, UInt32 subType = 0, UInt32 usage = 0,
                      OSDictionary* properties = nullptr);
    using IOAudioControl::init;
    // A number (any non-zero value means on).
    IOReturn validateValue(OSObject* newValue) override;
};

// One of a list of selections, each a number with a description, published as
// "IOAudioSelectorControlAvailableSelections".
class IOAudioSelectorControl : public IOAudioControl
{
    OSDeclareDefaultStructors(IOAudioSelectorControl)

public:
    static IOAudioSelectorControl* create(SInt32 initialValue, UInt32 channelID,
                                          const char* channelName = nullptr, UInt32 cntrlID = 0,
                                          UInt32 subType = 0, UInt32 usage = 0);
    virtual bool init(SInt32 initialValue, UInt32 channelID, const char* channelName = nullptr,
                      UInt32 cntrlID = 0, UInt32 subType = 0, UInt32 usage = 0,
                      OSDictionary* properties = nullptr);
    using IOAudioControl::init;

    virtual IOReturn addAvailableSelection(SInt32 selectionValue, const char* selectionDescription);
    virtual void removeAvailableSelection(SInt32 selectionValue);
    virtual IOReturn replaceAvailableSelection(SInt32 selectionValue, const char* selectionDescription);
    virtual bool valueExists(SInt32 selectionValue);
    // A number. A value set from user space must also be one of the selections (when there
    // are any); the driver may set any value.
    IOReturn validateValue(OSObject* newValue) override;
    IOReturn setProperties(OSObject* properties) override;

protected:
    void free() override;
    // The selections: dictionaries {value, description}; subclasses may replace the array and
    // publish it themselves.
    OSArray* availableSelections;
};
