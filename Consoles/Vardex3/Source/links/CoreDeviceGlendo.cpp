// The Glendo link's core: construction and destruction, change flags and sound-system listeners,
// cached device facts and the enabled-channel rule.
#include "links/CoreDeviceGlendo.h"

#include "links/LinkErrors.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <iterator>

namespace
{
// Ties one FireWire mixer interface to the console's model and to the sound system. The
// constructor fetches the driver's interfaces, registers the link with the listeners, the driver
// and the model, then fills the model; the destructor saves settings and undoes the registrations.
// Notifications from the sound system and the driver end either in SetConfigChanged, which
// refreshes cached facts and raises flags for the console, or in ReportSampleRate. The gone state
// joins these paths: once it holds, refreshes stop and the rate reads as 0. Without a model the
// look-ups return null and the counts 0, so callers can test the pointer alone.
const char kLinkFile[] = "CoreDeviceGlendo";

// The device properties the link listens to, in the order it adds them.
constexpr AudioDevicePropertyID kListened[] = {PropertyCode("livn"), PropertyCode("nsrt"),
                                               PropertyCode("sfm#"), PropertyCode("lchn"),
                                               PropertyCode("Mgtb")};
// Size of the three strip maps. The 16 output pairs made in the constructor and the cap of 32 in
// InputCount rest on the same number and must change with it.
constexpr unsigned long kStripChannels = 32;

UString Text(const char* s)
{
    return UString(s, UString::kOneByteEncoding);
}

// The data pointer is the link that was handed to fListeners.Add, so the listeners have to be
// removed before the link dies. Exceptions stop here, because they must not unwind into the sound
// system's own code, and the answer is 0 even after a failure.
OSStatus ListenerCallback(AudioDeviceID device, UInt32 channel, Boolean isInput,
                          AudioDevicePropertyID property, void* data)
{
    if (data == nullptr)
    {
        return 0;
    }
    try
    {
        static_cast<CoreDeviceGlendo*>(data)->HandlePropertyNotification(device, channel, isInput, property);
    }
    catch (...)
    {
        vardexprintf("property listener failed\n");
    }
    return 0;
}
} // namespace

CoreDeviceGlendo::CoreDeviceGlendo(DeviceControllerClient* controller, DeviceInfo info, Device* model,
                                   LinkSoundSystem& sound)
    : fInfo(info), fInputMap(this, kStripChannels), fOutputMap(this, kStripChannels),
      fHostInputMap(this, kStripChannels), fController(controller), fModel(model), fSound(sound),
      fBusNames(std::make_unique<BusNames>(model, 5, Zorbine::LookupString("Mix"))),
      fListeners(sound, kListened, std::size(kListened))
{
    // A null driver is accepted: fVardex and fTalkback then stay null, IsGone is true from the
    // start and the mixer setters do nothing. If fetching an interface throws, nothing is
    // registered yet and there is nothing to undo.
    FireWireDevice* driver = info.fFireWireDevice;
    if (driver != nullptr)
    {
        fVardex = DRIVER_CALL(driver->GetVardexAPI(exc));
        fTalkback = DRIVER_CALL(driver->GetTalkbackAPI(exc));
    }
    fListeners.Add(fInfo.fDeviceID, ListenerCallback, this);
    try
    {
        if (driver != nullptr)
        {
            driver->SetClient(this);
        }
        if (fModel != nullptr)
        {
            fModel->SetCoreDevice(this);
        }
        for (unsigned long pair = 0; pair < 16; ++pair)
        {
            fOutputMap.CreateStereoPair(pair);
        }
        // Members are initialised in declaration order, so the maps were built before fModel was
        // set. Only from the constructor's body on can GetInputEnabledState answer from the
        // model's channel counts.
        fInputMap.RefreshEnabledMaps();
        fOutputMap.RefreshEnabledMaps();
        fHostInputMap.RefreshEnabledMaps();
        for (unsigned long channel = 0; channel < kStripChannels; ++channel)
        {
            if (Value* pair = InputValue(channel, 7))
            {
                // Pairing is recorded twice, in the strip map and in the model's parameter 7,
                // which IsStereoByParameter reads. Seeding the parameter from the map makes both
                // agree before the first setter runs.
                pair->SetHardwareValue(fInputMap.IsInputStereoPair(channel) ? 1.0f : 0.0f, 0);
            }
        }
        ReportSampleRate();
        fBusNames->LoadBusNamesAndPopulateDevice();
        LoadScopeIDs();
        UpdateCachedValues();
    }
    catch (...)
    {
        // A construction that fails leaves nothing behind that could call back into the link.
        if (driver != nullptr)
        {
            // C++ does not run the destructor of an object whose constructor throws, so the three
            // registrations have to be undone here before the exception goes on.
            driver->SetClient(nullptr);
        }
        if (fModel != nullptr)
        {
            fModel->SetCoreDevice(nullptr);
        }
        fListeners.Remove();
        throw;
    }
}

CoreDeviceGlendo::~CoreDeviceGlendo()
{
    // A destructor must not throw: each step that can fail is reported and the rest still runs.
    try
    {
        // Runs first because it reads the values through fModel and writes them under the device's
        // UID.
        StoreScopeIDs();
    }
    catch (...)
    {
        vardexprintf("storing the analysis inputs failed\n");
    }
    // IsGone also covers a null driver pointer, so the flush below needs no test of its own.
    if (!IsGone())
    {
        try
        {
            DRIVER_CALL(fInfo.fFireWireDevice->FlushPrefs(exc));
        }
        catch (...)
        {
            vardexprintf("flushing the driver's preferences failed\n");
        }
    }
    // A device that stopped being alive may still hold the link as its client.
    if (fInfo.fFireWireDevice != nullptr)
    {
        fInfo.fFireWireDevice->SetClient(nullptr);
    }
    fListeners.Remove();
    if (fModel != nullptr)
    {
        fModel->SetCoreDevice(nullptr);
    }
    try
    {
        fBusNames.reset(); // saves the names
    }
    catch (...)
    {
        vardexprintf("saving the bus names failed\n");
    }
}

// Restores device values 16 (left) and 17 (right), the same two that StoreScopeIDs writes. With
// nothing stored they become 0 and 1.
void CoreDeviceGlendo::LoadScopeIDs()
{
    Zorbine::Preference prefs(fInfo.fDeviceUID);
    long left = 0;
    long right = 1;
    if (!prefs.GetNumericProperty(Text("ScopeLHostInID"), left))
    {
        // The default is set again after a failed read, so the result does not depend on what the
        // call left in the variable.
        left = 0;
    }
    if (!prefs.GetNumericProperty(Text("ScopeRHostInID"), right))
    {
        right = 1;
    }
    const long ids[2] = {left, right};
    for (unsigned k = 0; k < 2; ++k)
    {
        if (Value* v = DeviceValue(16 + k))
        {
            v->SetHardwareValue(static_cast<float>(static_cast<uint32_t>(ids[k])), 0);
            v->BroadcastToViews();
        }
    }
}

void CoreDeviceGlendo::StoreScopeIDs()
{
    Zorbine::Preference prefs(fInfo.fDeviceUID);
    // A value the model does not have is skipped, which leaves the number stored earlier in place.
    if (Value* v = DeviceValue(16))
    {
        prefs.SetNumericProperty(Text("ScopeLHostInID"), SaturateToInt32(v->GetHardwareValue()));
    }
    if (Value* v = DeviceValue(17))
    {
        prefs.SetNumericProperty(Text("ScopeRHostInID"), SaturateToInt32(v->GetHardwareValue()));
    }
}

// ---- device facts

bool CoreDeviceGlendo::HasPadAndPhantom(unsigned long input) const
{
    return input < (fInfo.fDevType == kFenno ? 4u : 2u);
}

bool CoreDeviceGlendo::ConvertVardexInputToCoreAudio(unsigned long input, unsigned long& channel) const
{
    // The sound-system input channel of mixer inputs 0 to 5.
    static constexpr unsigned long kGlendoCoreAudioInputTable[6] = {1, 2, 3, 4, 5, 6};
    if ((fInfo.fDevType != kGlendo && fInfo.fDevType != kFenno) || input > 5)
    {
        return false;
    }
    // Written only on success, so a caller must test the result before using the channel. Mixer
    // input 0 gives channel 1 and input 5 gives channel 6.
    channel = kGlendoCoreAudioInputTable[input];
    return true;
}

bool CoreDeviceGlendo::Gestalt(long n)
{
    if (IsGone())
    {
        return false;
    }
    return DRIVER_CALL(fInfo.fFireWireDevice->CardGestalt(exc, static_cast<unsigned>(n)));
}

float CoreDeviceGlendo::GetNominalSampleRate()
{
    if (IsGone())
    {
        return 0.0f;
    }
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    GUARD_OS(fSound.GetProperty(fInfo.fDeviceID, 0, false, PropertyCode("nsrt"), &size, &rate));
    // Usual rates such as 44100 or 192000 are whole numbers below 2^24, which a float holds
    // exactly, so narrowing loses nothing.
    return static_cast<float>(rate);
}

void CoreDeviceGlendo::ReportSampleRate()
{
    // The rate is read before the model is touched: if the read throws, the value shown stays as
    // it was. A gone device shows 0.
    const float rate = GetNominalSampleRate();
    if (Value* v = DeviceValue(5))
    {
        v->SetHardwareValue(rate, 0);
        v->BroadcastToViews();
    }
}

void CoreDeviceGlendo::UpdateCachedValues()
{
    if (IsGone())
    {
        // A gone device keeps its last maps and names.
        return;
    }
    fInputMap.RefreshEnabledMaps();
    fOutputMap.RefreshEnabledMaps();
    fHostInputMap.RefreshEnabledMaps();
    UpdateCachedNames();
    UpdateStaticNames();
}

void CoreDeviceGlendo::CommitChanges(bool /*wait*/)
{
    if (IsGone())
    {
        return;
    }
    DRIVER_CALL(fInfo.fFireWireDevice->CommitChanges(exc, true));
}

// ---- change flags and listeners

void CoreDeviceGlendo::SetConfigChanged(unsigned long flags)
{
    // The refresh comes before the flag is raised, so a console that sees the flag finds the new
    // facts already cached. It is left out when the device is going away, as there is nothing left
    // to read.
    if ((flags & kConfigChangedGone) == 0)
    {
        UpdateCachedValues();
    }
    // Flags add up until the console clears them. The gone bit survives that, since
    // ClearConfigChanged masks out the other bits only.
    fConfigChanged |= static_cast<uint32_t>(flags);
}

OSStatus CoreDeviceGlendo::HandlePropertyNotification(AudioDeviceID, UInt32, Boolean,
                                                      AudioDevicePropertyID property)
{
    if (property == PropertyCode("livn"))
    {
        SetConfigChanged(kConfigChangedGone);
    }
    else if (property == PropertyCode("lchn"))
    {
        SetConfigChanged(kConfigChangedLayout);
    }
    else if (property == PropertyCode("Mgtb"))
    {
        SetConfigChanged(kConfigChangedTalkback);
    }
    else if (property == PropertyCode("nsrt") || property == PropertyCode("sfm#"))
    {
        // A rate or format change raises no flag; the model's value is updated directly. A failed
        // read throws from here and is caught in ListenerCallback.
        ReportSampleRate();
    }
    return 0;
}

void CoreDeviceGlendo::ConfigChanged(FireWireDevice* /*device*/, FireWireDevice::ConfigNotification n)
{
    if (n != FireWireDevice::kDeviceDestroyed)
    {
        SetConfigChanged(kConfigChangedLayout);
        return;
    }
    // A repeated notification finds the pointer already null and only raises the flags again. The
    // destructor likewise leaves the driver alone afterwards.
    if (fInfo.fFireWireDevice != nullptr)
    {
        FireWireDevice* driver = fInfo.fFireWireDevice;
        // The object goes away whatever the flush answers: forget it before anything can fail.
        fInfo.fFireWireDevice = nullptr;
        fVardex = nullptr;
        fTalkback = nullptr;
        try
        {
            DRIVER_CALL(driver->FlushPrefs(exc));
        }
        catch (...)
        {
            vardexprintf("flushing the driver's preferences failed\n");
        }
        driver->SetClient(nullptr);
    }
    SetConfigChanged(kConfigChangedGone);
    // IsGone already holds here, so the refresh inside this call returns at once and only the
    // layout flag is added.
    SetConfigChanged(kConfigChangedLayout);
}

bool CoreDeviceGlendo::GetInputEnabledState(ChannelStripMap* map, unsigned long channel)
{
    if (fModel == nullptr)
    {
        return false;
    }
    // The map's address tells which count applies. With 8 input channels in the model, channels 0
    // to 7 of the input map are enabled and 8 to 31 are not; a map that is none of these three
    // gets false.
    if (map == &fInputMap)
    {
        return channel < fModel->GetNumInputChannels();
    }
    if (map == &fOutputMap)
    {
        return channel < fModel->GetNumOutputChannels();
    }
    if (map == &fHostInputMap)
    {
        return channel < fModel->GetNumHostInputs();
    }
    return false;
}

// ---- value look-ups

Value* CoreDeviceGlendo::InputValue(unsigned long input, unsigned long param)
{
    return fModel != nullptr ? fModel->GetInputChannelValueByName(input, 0, param) : nullptr;
}

Value* CoreDeviceGlendo::BusInputValue(unsigned long bus, unsigned long input, unsigned long param)
{
    return fModel != nullptr ? fModel->GetBusInputChannelValueByName(bus, input, param) : nullptr;
}

Value* CoreDeviceGlendo::MixBusValue(unsigned long bus, unsigned long param)
{
    return fModel != nullptr ? fModel->GetMixBusValueByName(bus, 0, param) : nullptr;
}

Value* CoreDeviceGlendo::OutputValue(unsigned long output, unsigned long page, unsigned long param)
{
    return fModel != nullptr ? fModel->GetOutputChannelValueByName(output, page, param) : nullptr;
}

Value* CoreDeviceGlendo::DeviceValue(unsigned long param)
{
    return fModel != nullptr ? fModel->GetDeviceValueByName(param) : nullptr;
}

unsigned long CoreDeviceGlendo::InputCount() const
{
    // The cap keeps input numbers within the strip maps even if the model reports more channels.
    // With no model the 0 makes the setters' range checks refuse every input.
    return fModel != nullptr ? std::min<unsigned long>(fModel->GetNumInputChannels(), 32) : 0;
}

unsigned long CoreDeviceGlendo::BusCount() const
{
    return fModel != nullptr ? std::min<unsigned long>(fModel->GetNumMixBusses(), 16) : 0;
}
