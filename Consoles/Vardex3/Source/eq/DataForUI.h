#pragma once
// The band parameters of one channel strip's EQ as the model holds them: section s lives on the
// strip's page s + 2 with 1 EQFreq, 2 EQGain, 3 EQQ, 4 EQBandEnabled, 5 EQType. No cache: every
// read asks the current Value. A missing device, strip or Value gives each getter's fallback.
#include "dsp/KQEQKernel.h"

class Device;
class Value;

// The Value of an enabled input (or output) strip's page and parameter, first channel; null
// without a device, for a strip at or above the device's strip count, or when the model has none.
Value* GetStripValue(Device* device, unsigned long strip, bool isOutput, unsigned long page,
                     unsigned long param);

class DataForUI : public KQEQKernel::DataForUIBase
{
public:
    static constexpr float kMissingFreq = 500.0f; // returned as is, not converted to radians

    DataForUI() = default;
    virtual ~DataForUI() = default;
    DataForUI(DataForUI const&) = default;
    DataForUI& operator=(DataForUI const&) = default;
    // Radians per Hz computed from kTwoPi and the rate in double, stored as float.
    DataForUI(Device* device, float sampleRate);

    int GetNumSections() const override;
    float GetFreq(int section) const override;
    float GetGain(int section) const override;
    float GetWidth(int section) const override;
    int GetOrder(int section) const override;
    int GetType(int section) const override;
    bool GetEnabled(int section) const override;

    void SetStrip(unsigned long strip, bool isOutput)
    {
        fStrip = strip;
        fIsOutput = isOutput;
    }
    void SetSampleRate(float sampleRate);
    void SetDevice(Device* device) { fDevice = device; }

    unsigned long GetStrip() const { return fStrip; }
    bool IsOutput() const { return fIsOutput; }
    float GetRadiansPerHz() const { return fRadiansPerHz; }
    float GetSampleRate() const { return fSampleRate; }
    Device* GetDevice() const { return fDevice; }

private:
    // The Value of a section's parameter, or null.
    Value* Find(int section, unsigned long parameter) const;

    unsigned long fStrip = 0;
    bool fIsOutput = false;
    float fRadiansPerHz = 0;
    float fSampleRate = 0;
    Device* fDevice = nullptr;
};
