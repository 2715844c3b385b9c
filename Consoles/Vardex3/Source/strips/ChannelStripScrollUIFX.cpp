/*
 * Runs one row of channel strips over a scroll bar, with strip views that are built once and then
 * bound to different channels. The shared state is fFirst, the position among the visible strips
 * shown in column 0, together with fColumns. Scrolling, resizing and asking for a given strip each
 * change one of these and then go through Reconnect, which corrects fFirst, binds the views and
 * brings the scroll bar into line. The constructor itself binds no strip, so a Reconnect has to
 * follow it.
 */
#include "strips/ChannelStripScrollUIFX.h"

#include "strips/InputUIKarvomk3.h"
#include "strips/OutputUIKarvomk3.h"
#include "strips/StripLayout.h"

#include "model/Device.h"

#include "Prefs/Preference.h"

#include <algorithm>

uint32_t ClampColumns(long n)
{
    // The clamp works on the signed number, so -1 gives 0 columns; cast first, it would wrap to a
    // huge count.
    return static_cast<uint32_t>(std::clamp<long>(n, 0, static_cast<long>(FX::kMaxStripColumns)));
}

// n is cut to the maximum while still unsigned: a number too big for long could turn negative in
// the cast and end as 0 columns.
ChannelStripScrollUIFX::ChannelStripScrollUIFX(Zorbine::RequestHandler* handler, Device* device,
                                               unsigned long n, bool outputs)
    : Zorbine::RequestHandler(handler), fDevice(device),
      fPrefKey(outputs ? kPrefConsoleWindowFirstOutput : kPrefConsoleWindowFirstInput,
               UString::kUTF8Encoding),
      fScrollBar(*this),
      fColumns(ClampColumns(static_cast<long>(std::min<unsigned long>(n, FX::kMaxStripColumns)))),
      fOutputs(outputs)
{
    SetDimensions(FX::kStripPitch * static_cast<float>(fColumns), FX::kRowHeight);
    if (fDevice != nullptr)
        fPrefDomain = fDevice->GetDeviceUID();
    {
        Zorbine::Preference prefs(fPrefDomain);
        long stored = 0;
        if (prefs.GetNumericProperty(fPrefKey, stored))
            fFirst = static_cast<uint32_t>(std::clamp<long>(stored, 0, UINT32_MAX));
        // GetNumChannelStrips uses fDevice unchecked, hence the test here. With 24 strips a stored
        // 40 becomes 23; in a row of 8 columns the first Reconnect then moves it to 16.
        const unsigned long count = fDevice != nullptr ? GetNumChannelStrips() : 0;
        // With no strips the stored position stays; the first Reconnect sets it to 0.
        if (count > 0 && fFirst > count - 1)
            fFirst = static_cast<uint32_t>(count - 1);
        fStrips.assign(FX::kMaxStripColumns, nullptr);
        // The full set is built whatever fColumns is, so that Resize can widen the row without
        // creating views.
        for (unsigned long i = 0; i < FX::kMaxStripColumns; ++i)
        {
            ChannelStripUI* strip =
                outputs ? static_cast<ChannelStripUI*>(new OutputUIKarvomk3(this, fDevice, this))
                        : static_cast<ChannelStripUI*>(new InputUIKarvomk3(this, fDevice, this));
            fStrips[i] = strip;
            strip->PlaceInView(this, Zorbine::Point{FX::kStripPitch * static_cast<float>(i), 0});
        }
        fScrollBar.SetWidth(static_cast<unsigned long>(FX::kStripPitch) * fColumns);
        fScrollBar.PlaceInView(this, FX::kRowScrollBarOffset);
        fScrollBar.ShowHide(true);
    }
}

ChannelStripScrollUIFX::~ChannelStripScrollUIFX()
{
    for (ChannelStripUI*& strip : fStrips)
    {
        if (strip == nullptr)
            continue;
        strip->Disconnect();
        delete strip;
        strip = nullptr;
    }
    // The position reaches the preferences only here, when the row is destroyed.
    Zorbine::Preference prefs(fPrefDomain);
    prefs.SetNumericProperty(fPrefKey, static_cast<long>(fFirst));
}

// Needs a device; the constructor and Reconnect test for one before they call.
unsigned long ChannelStripScrollUIFX::GetNumChannelStrips() const
{
    return fOutputs ? fDevice->GetNumVisibleOutputChannelStrips()
                    : fDevice->GetNumVisibleInputChannelStrips();
}

unsigned long ChannelStripScrollUIFX::GetChannelStripFromNthVisibleChannelStrip(unsigned long n) const
{
    return fOutputs ? fDevice->GetOutputChannelStripIDFromNthVisibleChannelStrip(n)
                    : fDevice->GetInputChannelStripIDFromNthVisibleChannelStrip(n);
}

void ChannelStripScrollUIFX::Reconnect()
{
    if (fDevice == nullptr)
        return;
    const unsigned long count = GetNumChannelStrips();
    // visible is at most count, so count - visible cannot wrap. With 30 strips and 8 columns an
    // fFirst of 25 becomes 22; with 5 strips it becomes 0.
    const unsigned long visible = std::min<unsigned long>(fColumns, count);
    // When the list ends inside the row the row is filled from its end.
    if (static_cast<unsigned long>(fFirst) + visible >= count)
        fFirst = static_cast<uint32_t>(count - visible);
    for (unsigned long i = 0; i < fStrips.size(); ++i)
        if (fStrips[i] != nullptr)
            fStrips[i]->ShowHide(i < visible);
    // Every strip is released before one is bound, because an input strip's Connect skips controls
    // whose Value the new channel lacks, and those would otherwise stay bound to the old channel.
    ForEachStrip([](ChannelStripUI& strip) { strip.Disconnect(); });
    for (unsigned long i = 0; i < visible; ++i)
        if (fStrips[i] != nullptr)
            fStrips[i]->Connect(GetChannelStripFromNthVisibleChannelStrip(fFirst + i));
    fScrollBar.SetNumSteps(count - visible, visible);
    fScrollBar.SetStep(fFirst);
}

// strip is a position among the visible strips, not a strip id. With 8 columns and fFirst at 10,
// positions 10 to 17 are shown: 5 scrolls to 5, 20 scrolls to 13, and 12 returns without
// re-binding.
void ChannelStripScrollUIFX::MakeChannelVisible(unsigned long strip)
{
    // Signed, so that a row without columns compares without wrapping.
    const long long last = static_cast<long long>(fFirst) + static_cast<long long>(fColumns) - 1;
    if (strip < fFirst)
        fFirst = static_cast<uint32_t>(strip);
    else if (static_cast<long long>(strip) > last)
        fFirst = static_cast<uint32_t>(std::max<long long>(0, static_cast<long long>(strip) - fColumns + 1));
    else
        return;
    Reconnect();
}

void ChannelStripScrollUIFX::Resize(long n)
{
    // Set before Reconnect, which works from it: widening from 8 to 12 columns at position 22 of
    // 30 strips moves fFirst back to 18.
    fColumns = ClampColumns(n);
    fScrollBar.SetWidth(static_cast<unsigned long>(FX::kStripPitch) * fColumns);
    SetDimensions(FX::kStripPitch * static_cast<float>(fColumns), FX::kRowHeight);
    Reconnect();
}

void ChannelStripScrollUIFX::ScrollPosChanged(ScrollBarBase*, unsigned long step)
{
    fFirst = static_cast<uint32_t>(std::min<unsigned long>(step, UINT32_MAX));
    Reconnect();
}

void ChannelStripScrollUIFX::SwitchToFullWindowMode(bool on)
{
    // An input strip drops all its bindings when its form changes, so the Reconnect below is what
    // makes it live again.
    ForEachStrip([on](ChannelStripUI& strip) { strip.SwitchToFullWindowMode(on); });
    Reconnect();
}

void ChannelStripScrollUIFX::SetSmallUI(unsigned long selection, unsigned long modifiers)
{
    // The strips store the choice, but an input strip hands the chosen section to its small EQ
    // only in Connect, hence the Reconnect.
    ForEachStrip([=](ChannelStripUI& strip) { strip.SetSmallUI(selection, modifiers); });
    Reconnect();
}

void ChannelStripScrollUIFX::SetEQScale(unsigned long scale)
{
    ForEachStrip([scale](ChannelStripUI& strip) { strip.SetEQScale(scale); });
}

void ChannelStripScrollUIFX::SetConsoleClient(ConsoleClient* client)
{
    ForEachStrip([client](ChannelStripUI& strip) { strip.SetConsoleClient(client); });
}
