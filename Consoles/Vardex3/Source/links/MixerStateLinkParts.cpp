/*
 * Moves talkback state and preset names between a device, its driver and the model. Switches are
 * read and written as sound-system properties, while preset names are read register by register
 * through the driver. The listener list remembers one device and one callback at a time, and a
 * null callback means that nothing is registered. Refused property writes and failed listener
 * additions raise exceptions, whereas a failed switch read simply gives all switches off.
 */
#include "links/MixerStateLinkParts.h"

#include "links/LinkErrors.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{
const char kLinkFile[] = "MixerStateLinkParts";
constexpr UInt32 kAllChannels = 0xFFFFFFFF;
constexpr Boolean kBothDirections = 0xFF;
constexpr unsigned kPresetRegisters = 0xF0005000;
} // namespace

namespace MixerStateLink
{
void PropertyListeners::Add(AudioDeviceID device, AudioDevicePropertyListenerProc proc, void* data)
{
    // Only one device and callback are remembered, so an earlier registration must go before they
    // are overwritten.
    Remove();
    fDevice = device;
    // Set before the loop because Remove() does nothing while this is null, and a failed addition
    // relies on it to take back the listeners already in place.
    fProc = proc;
    for (AudioDevicePropertyID property : fProperties)
    {
        const OSStatus status =
            fSound.AddListener(device, kAllChannels, kBothDirections, property, proc, data);
        if (status != 0)
        {
            // Goes through the whole list, including properties not yet added; their refusals are
            // ignored.
            Remove();
            throw OrvoOSErr(status, __FILE__, __LINE__);
        }
    }
}

void PropertyListeners::Remove()
{
    if (fProc == nullptr)
    {
        return;
    }
    for (AudioDevicePropertyID property : fProperties)
    {
        (void)fSound.RemoveListener(fDevice, kAllChannels, kBothDirections, property, fProc);
    }
    fProc = nullptr;
}

TalkbackSwitches ReadTalkbackSwitches(LinkSoundSystem& sound, AudioDeviceID device)
{
    uint32_t words[4] = {};
    // In: the room in words, 16 bytes. Out: the bytes delivered, which the test below compares.
    UInt32 size = sizeof words;
    TalkbackSwitches switches;
    // Only a whole answer counts: a shorter one would leave words unread.
    if (sound.GetProperty(device, 0, false, PropertyCode("Mgtb"), &size, words) != 0 ||
        size != sizeof words || words[0] == 0)
    {
        return switches;
    }
    switches.talkback = words[1] != 0;
    switches.listenback = words[2] != 0;
    switches.link = words[3] != 0;
    return switches;
}

bool ReadTalkbackWord(LinkSoundSystem& sound, AudioDeviceID device, int word)
{
    const TalkbackSwitches switches = ReadTalkbackSwitches(sound, device);
    // A word number other than 1, 2 or 3 answers false.
    return word == 1 ? switches.talkback : word == 2 ? switches.listenback : word == 3 && switches.link;
}

void WriteTalkbackSwitch(LinkSoundSystem& sound, AudioDeviceID device, AudioDevicePropertyID property,
                         bool on)
{
    const uint32_t word = on ? 1 : 0;
    GUARD_OS(sound.SetProperty(device, 0, false, property, sizeof word, &word));
}

void ReportTalkbackState(Device* model, TalkbackState const& state, bool talkback, bool listenback, bool link)
{
    if (model == nullptr)
    {
        return;
    }
    auto report = [](Value* v, float number)
    {
        // Comparing first keeps a repeated poll with unchanged numbers from redrawing the views.
        if (v != nullptr && v->GetHardwareValue() != number)
        {
            v->SetHardwareValue(number, 0);
            v->BroadcastToViews();
        }
    };
    report(model->GetDeviceValueByName(22), static_cast<float>(state.fTalkbackInput));
    report(model->GetDeviceValueByName(23), static_cast<float>(state.fListenbackInput));
    report(model->GetDeviceValueByName(24), static_cast<float>(state.fTalkbackDimLevel));
    report(model->GetDeviceValueByName(25), static_cast<float>(state.fListenbackDimLevel));
    report(model->GetDeviceValueByName(26), talkback ? 1.0f : 0.0f);
    report(model->GetDeviceValueByName(27), listenback ? 1.0f : 0.0f);
    report(model->GetDeviceValueByName(28), link ? 1.0f : 0.0f);
    // Flags are kept per output pair: pair 3, for example, shows on output 6.
    for (unsigned long p = 0; p < 16; ++p)
    {
        report(model->GetOutputChannelValueByName(2 * p, kPageMaster, 2),
               state.fTalkbackOutputs[p] != 0 ? 1.0f : 0.0f);
        report(model->GetOutputChannelValueByName(2 * p, kPageMaster, 3),
               state.fListenbackOutputs[p] != 0 ? 1.0f : 0.0f);
    }
}

void PresetNameField(unsigned long n, UString const& name, char (&field)[kPresetNameBytes])
{
    // Zeroes the whole field, which also supplies the terminator for the copy at the end.
    std::fill(field, field + kPresetNameBytes, '\0');
    if (name.empty())
    {
        std::snprintf(field, kPresetNameBytes, "Preset %ld", static_cast<long>(n) + 1);
        return;
    }
    std::string text = name.string(UString::kOneByteEncoding, ' ', false);
    for (char& c : text)
    {
        // Plain char may be signed; without the cast, bytes above 127 would compare as negative
        // and slip through.
        if (static_cast<unsigned char>(c) > 127)
        {
            c = ' ';
        }
    }
    // copy() adds no terminator; stopping at 31 bytes leaves the last zero in place.
    text.copy(field, kPresetNameBytes - 1);
}

void ReadPresetNames(FireWireDevice* driver, unsigned count, std::vector<UString>& names)
{
    for (unsigned p = 0; p < count; ++p)
    {
        char text[17] = {}; // 16 characters and a terminating zero
        for (unsigned q = 0; q < 4; ++q)
        {
            // A preset takes 16 bytes of registers, so word 1 of preset 2 is at offset 32 + 4 =
            // 36.
            const unsigned word = DRIVER_CALL(driver->ReadQuadlet(exc, kPresetRegisters + 16 * p + 4 * q));
            for (unsigned c = 0; c < 4; ++c)
            {
                // Shifts of 24, 16, 8 and 0: 0x4D6F6E20 gives 'M', 'o', 'n' and a blank.
                text[4 * q + c] = static_cast<char>((word >> (24 - 8 * c)) & 0xFF);
            }
        }
        // Cuts from the end only, so blanks inside a name stay; an all-blank name ends with length
        // 0.
        size_t length = 16;
        while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0'))
        {
            --length;
        }
        names.push_back(UString(text, length, UString::kMacRomanEncoding));
    }
}
} // namespace MixerStateLink
