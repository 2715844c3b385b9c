#pragma once
// Small objects of an OSC page that show what no single parameter holds (a stereo name, the
// louder side of a pair, the larger of two values, a bus's output name) or clear a control, and
// the one message rewriter (a push button made a toggle). Each sends to its layout control's
// address on the one client it was built for.
#include "osc/OSCPage.h"

#include "model/ChannelStripNames.h"

class Device;

// A widget that follows parameters: its dependency map and its output address.
class OSCDependentWidget : public OSCWidget
{
public:
    using OSCWidget::OSCWidget;
    bool FindDependency(unsigned long globalID, std::vector<unsigned long>& flags) override;
    void SetOutputURL(UString const& address) { fOutputURL = address; }

protected:
    void SendFloat(float value);
    void SendString(UString const& text);
    // The control value of a parameter, through the checked lookup; false when it does not exist.
    bool Read(unsigned long globalID, float& value) const;

    OSCDependencyMap fDependencies;
    Device* fModel = nullptr;
    UString fOutputURL;
};

// Sends 0 on a page refresh and when its multiplexor output is switched away.
class OSCBlankingWidget : public OSCWidget
{
public:
    using OSCWidget::OSCWidget;
    bool FindDependency(unsigned long, std::vector<unsigned long>&) override { return false; }
    void Update(unsigned long) override;
    void SendDefaults() override;
    void SetOutputURL(UString const& address) { fOutputURL = address; }

private:
    UString fOutputURL;
};

// The stereo-aware name of the strip that holds a channel.
class OSCStereoNameWidget : public OSCDependentWidget
{
public:
    using OSCDependentWidget::OSCDependentWidget;
    void SetChannel(Device* device, unsigned long channel, bool output);
    void SetIncludeInputsOrOutputs(eIncludeInputsOrOutputs include) { fInclude = include; }
    void Update(unsigned long) override;
    void SendDefaults() override;

private:
    unsigned long fChannel = 0;
    bool fOutput = false;
    eIncludeInputsOrOutputs fInclude = kIncludeNone;
};

// A meter, or the larger of a pair's two meters while the stereo flag is exactly 1.
class OSCStereoLevelMeterWidget : public OSCDependentWidget
{
public:
    using OSCDependentWidget::OSCDependentWidget;
    void SetDependencies(Device* device, unsigned long meter, unsigned long partnerMeter,
                         unsigned long stereoFlag);
    void Update(unsigned long) override;
    void SendDefaults() override;

private:
    unsigned long fMeter = 0;
    unsigned long fPartner = 0;
    unsigned long fStereoFlag = 0;
};

// The larger of two values.
class OSCMaxWidget : public OSCDependentWidget
{
public:
    using OSCDependentWidget::OSCDependentWidget;
    void SetDependencies(Device* device, unsigned long first, unsigned long second);
    void Update(unsigned long) override;
    void SendDefaults() override;

private:
    unsigned long fFirst = 0;
    unsigned long fSecond = 0;
};

// The name of the output a bus is assigned to.
class OSCBusOutputNameWidget : public OSCDependentWidget
{
public:
    using OSCDependentWidget::OSCDependentWidget;
    void SetBusID(Device* device, unsigned long bus);
    void Update(unsigned long) override;
    void SendDefaults() override;

private:
    unsigned long fAssign = 0;
    unsigned long fOutputName = 0;
};

// Turns presses of a push button into a toggle: each press (1.0) at the input address becomes
// the toggled state at the output address, and the state is shown at the feedback address.
class OSCToggleButtonPreprocessingWidget : public OSCPreprocessingWidget
{
public:
    using OSCPreprocessingWidget::OSCPreprocessingWidget;
    void SetURLs(UString const& input, UString const& output, UString const& feedback);
    void SetState(bool state) { fState = state; }
    bool Process(OSC::SetValueCommand const& in, OSC::SetValueCommand& out) override;

private:
    UString fInput;
    UString fOutput;
    UString fFeedback;
    bool fState = true;
};
