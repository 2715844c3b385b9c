#pragma once
// The abstract channel strip of the effects console: what the strip rows drive on every input and
// output strip. Also the parts the two strip kinds share: the small-graph choice, the reading of
// the DSP limit and a record of the alpha each control was last given.
#include "UI/View.h"

#include <cstdint>
#include <map>

class ConsoleClient;
class Device;
class Value;

class ChannelStripUI : public Zorbine::View
{
public:
    ~ChannelStripUI() override = default;

    // ^Zorbine::View: a click on the strip's own background is taken and ignored. (Clicks and
    // transparency are the view's default answers, which every strip keeps.)
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;

    // Binds every control to the Values of a channel strip index (input or output by the kind).
    virtual void Connect(unsigned long strip) = 0;
    virtual void Disconnect() = 0;
    // What the small graph shows: an EQ section (selection 0 to 5) or the dynamics curve (6).
    virtual void SetSmallUI(unsigned long selection, unsigned long modifiers) = 0;
    virtual void SetEQScale(unsigned long scale) = 0;
    // Stored only; the strips call nothing on it.
    virtual void SetConsoleClient(ConsoleClient* client) = 0;
    // The 64-pixel-high form, or the full strip.
    virtual void SwitchToFullWindowMode(bool on) = 0;
};

// The small graph's choice, kept across connects.
struct SmallGraphChoice
{
    uint32_t eqSection = 0;
    bool allSections = true;
    bool dynamicsShown = false;

    // Selections 0 to 5 choose EQ sections 1, 5, 2, 3, 4, 0 (all sections unless the option key
    // is held); 6 the dynamics curve; anything else changes nothing.
    void Apply(unsigned long selection, unsigned long modifiers);
};

// The DSP limit (device parameter 9) as an IO id: its UI value clamped to 0 and above and
// saturated into 32 bits. False without a device or without the Value.
bool ReadDSPLimit(Device* device, unsigned long& channel, bool& isOutput);

// The device's sample rate (parameter 5) in hertz; 0 without the Value.
float DeviceSampleRate(Device* device);

// Sets a view's alpha and remembers it, so that the strip can say what it set.
class AlphaRecord
{
public:
    void Set(Zorbine::View* view, float alpha);
    // The alpha last set on the view; 1 for one never set.
    float Of(Zorbine::View const* view) const;

private:
    std::map<Zorbine::View const*, float> fAlpha;
};
