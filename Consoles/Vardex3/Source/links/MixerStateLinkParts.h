#pragma once
// Parts that the links over the driver plug-in's shared mixer state (the earlier FireWire link and
// the Glendo link) have in common: the device's property listeners, the talkback switches behind
// private device properties, the talkback poll into the model, the talkback section of the
// parameter identifiers, and the hardware presets' names.
#include "HalPlugIn/FireWireDevice.h"
#include "links/LinkSoundSystem.h"
#include "model/Saturate.h"

#include "UString/UString.h"

#include <cstddef>
#include <vector>

class Device;

namespace MixerStateLink
{
// One device's property listeners for a list of properties, with every channel and both
// directions; all are removed again when one cannot be added (which raises OrvoOSErr).
class PropertyListeners
{
public:
    PropertyListeners(LinkSoundSystem& sound, AudioDevicePropertyID const* properties, size_t count)
        : fSound(sound), fProperties(properties, properties + count)
    {
    }
    void Add(AudioDeviceID device, AudioDevicePropertyListenerProc proc, void* data);
    // Nothing when not added; the results are ignored.
    void Remove();

private:
    LinkSoundSystem& fSound;
    std::vector<AudioDevicePropertyID> fProperties;
    AudioDeviceID fDevice = 0;
    AudioDevicePropertyListenerProc fProc = nullptr;
};

// The three talkback switches as one 'Mgtb' read gives them: each on when the read succeeds with
// all four words, the valid word (0) is set and the switch's own word (1 talkback, 2 listenback,
// 3 link) is not 0. A failed or short read reads as all off.
struct TalkbackSwitches
{
    bool talkback = false;
    bool listenback = false;
    bool link = false;
};
TalkbackSwitches ReadTalkbackSwitches(LinkSoundSystem& sound, AudioDeviceID device);
// Word 1 (talkback), 2 (listenback) or 3 (link) of the 'Mgtb' state, by the rule above.
bool ReadTalkbackWord(LinkSoundSystem& sound, AudioDeviceID device, int word);
// Writes a talkback switch ('Mtbc', 'Mlsc', 'MTbl') as 1 or 0; a refusal raises OrvoOSErr.
void WriteTalkbackSwitch(LinkSoundSystem& sound, AudioDeviceID device, AudioDevicePropertyID property,
                         bool on);
// The talkback poll's numbers into the model's values (device parameters 22 to 28, the talkback and
// listenback flags of the even output of each pair); each value that exists and differs is set and
// told to its views.
void ReportTalkbackState(Device* model, TalkbackState const& state, bool talkback, bool listenback,
                         bool link);

// The talkback section of the parameter identifiers (parameters 22 to 28) on a link's setters.
template <class Link> void SetTalkbackParameter(Link& link, unsigned long parameter, float x)
{
    const unsigned long n = SaturateToUInt32(x);
    switch (parameter)
    {
    case 22:
        link.SetTalkbackInput(n);
        break;
    case 23:
        link.SetListenbackInput(n);
        break;
    case 24:
        link.SetTalkbackDimLevel(n);
        break;
    case 25:
        link.SetListenbackDimLevel(n);
        break;
    case 26:
        link.SetTalkbackEnable(x == 1.0f);
        break;
    case 27:
        link.SetListenbackEnable(x == 1.0f);
        break;
    case 28:
        link.SetTbLinkEnable(x == 1.0f);
        break;
    default:
        break;
    }
}

constexpr unsigned kPresetNameBytes = 32;
// The name field a preset is saved under: "Preset <n + 1>" for an empty name, else the name as
// 7-bit text (other characters as blanks), at most 31 bytes, always terminated.
void PresetNameField(unsigned long n, UString const& name, char (&field)[kPresetNameBytes]);
// The names of the first count presets from the interface's name registers (four characters per
// register, the first in its most significant byte), trailing blanks dropped. A failed read raises
// CnslException; the names read before it stay in names.
void ReadPresetNames(FireWireDevice* driver, unsigned count, std::vector<UString>& names);
} // namespace MixerStateLink
