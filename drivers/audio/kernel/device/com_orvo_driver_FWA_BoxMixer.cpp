// The box's side of the on-board mixer state: the engine-facing operations and the hooks the
// mixer state calls back into the box, the device and the engine.
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_Device.h"

// fState calls back into the box through fHost, so fHost must be declared before it: members are
// initialised in declaration order, not in the order written here.
com_orvo_driver_FWA_Box::Mixer::Mixer(com_orvo_driver_FWA_Box* box) : fHost(box), fState(fHost)
{
    fState.ResetVardexStereoStates();
}

// ---- what the mixer state asks of the box

UInt32 com_orvo_driver_FWA_Box::MixerHost::GetNumInputs()
{
    return fBox->GetNumInputs();
}

bool com_orvo_driver_FWA_Box::MixerHost::HasDisabledBus()
{
    // The mixer state holds no bus information of its own for this; the answer comes from the box
    // at the time of the call.
    return fBox->HasDisabledBus();
}

bool com_orvo_driver_FWA_Box::MixerHost::DoVardexStereoInDriver()
{
    return fBox->DoVardexStereoInDriver();
}

void com_orvo_driver_FWA_Box::MixerHost::SetVardexState(const VardexState* state)
{
    fBox->SetVardexState(state);
}

// The box's method leads back into the state as SetTalkbackOutputFlag, so that setter must not
// call this one in turn, or the two would recurse.
void com_orvo_driver_FWA_Box::MixerHost::SetTalkbackOutput(UInt32 output, UInt32 value)
{
    fBox->SetTalkbackOutput(output, value);
}

// Makes the same round trip as the talkback output, by way of SetListenbackOutputFlag.
void com_orvo_driver_FWA_Box::MixerHost::SetListenbackOutput(UInt32 output, UInt32 value)
{
    fBox->SetListenbackOutput(output, value);
}

void com_orvo_driver_FWA_Box::MixerHost::SetTalkbackControl()
{
    fBox->SetTalkbackControl();
}

void com_orvo_driver_FWA_Box::MixerHost::NotifyConfigChanged(UInt32 bits)
{
    // Without a device there is nobody to notify, and the change bits are dropped, not kept for
    // later.
    if (fBox->fDevice)
        fBox->fDevice->NotifyConfigChanged(bits);
}

void com_orvo_driver_FWA_Box::MixerHost::SaveEnginePreferences()
{
    // Through the device's deferred work: the engine saves on the audio family's work loop, not
    // inside the client call that pushed the state.
    if (fBox->fEngine && fBox->fDevice)
        fBox->fDevice->SavePrefs();
}

// The way out of the mixer state, while the box's SetSequencerVardex is the way in. BoxWithFxDSP
// has its own versions of both, which work from its overlay table.
void com_orvo_driver_FWA_Box::MixerHost::GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume,
                                                              UInt32 pan)
{
    fBox->GoSetSequencerVardex(input, output, volume, pan);
}

// ---- engine-facing operations

void com_orvo_driver_FWA_Box::PushVardexState(VardexState* state)
{
    fMixer.fState.PushVardexState(state);
}

void com_orvo_driver_FWA_Box::GetVardexState(VardexState* out, UInt32& pending)
{
    // Cleared first, so the caller gets a defined value even when out is null and the state is not
    // asked.
    pending = 0;
    if (out)
        fMixer.fState.GetVardexState(out, pending);
}

void com_orvo_driver_FWA_Box::SaveVardexStatePrefs(OSDictionary* prefs)
{
    if (prefs)
        fMixer.fState.SaveVardexStatePrefs(prefs);
}

void com_orvo_driver_FWA_Box::RestoreVardexStatePrefs(OSDictionary* prefs)
{
    // Without a dictionary the mixer state stays as it is; it is not set to defaults.
    if (prefs)
        fMixer.fState.RestoreVardexStatePrefs(prefs);
}

void com_orvo_driver_FWA_Box::SetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan)
{
    fMixer.fState.SetSequencerVardex(input, output, volume, pan);
}

void com_orvo_driver_FWA_Box::SetTalkbackActive(UInt32 on)
{
    // The box keeps no copy of this flag here. BoxWithFxDSP reads it back from the state when it
    // builds the optical/phones word.
    fMixer.fState.SetTalkbackActive(on);
}

void com_orvo_driver_FWA_Box::SetListenbackActive(UInt32 on)
{
    // As with talkback, the optical/phones word takes this flag from the state, so the state has
    // to change before that word is written.
    fMixer.fState.SetListenbackActive(on);
}

void com_orvo_driver_FWA_Box::SetTbLink(UInt32 on)
{
    fMixer.fState.SetTbLink(on);
}

bool com_orvo_driver_FWA_Box::GetTalkbackActive()
{
    return fMixer.fState.GetTalkbackActive();
}

bool com_orvo_driver_FWA_Box::GetListenbackActive()
{
    return fMixer.fState.GetListenbackActive();
}

bool com_orvo_driver_FWA_Box::GetTbLink()
{
    return fMixer.fState.GetTbLink();
}

UInt32 com_orvo_driver_FWA_Box::GetTalkbackInputChnl()
{
    return fMixer.fState.GetTalkbackInputChnl();
}

UInt32 com_orvo_driver_FWA_Box::GetListenbackInputChnl()
{
    return fMixer.fState.GetListenbackInputChnl();
}

void com_orvo_driver_FWA_Box::SetTalkbackInputChnl(UInt32 channel)
{
    fMixer.fState.SetTalkbackInputChnl(channel);
}

void com_orvo_driver_FWA_Box::SetListenbackInputChnl(UInt32 channel)
{
    fMixer.fState.SetListenbackInputChnl(channel);
}

UInt32 com_orvo_driver_FWA_Box::GetTalkbackDimLevel()
{
    return fMixer.fState.GetTalkbackDimLevel();
}

UInt32 com_orvo_driver_FWA_Box::GetListenbackDimLevel()
{
    return fMixer.fState.GetListenbackDimLevel();
}

void com_orvo_driver_FWA_Box::SetTalkbackDimLevel(UInt32 level)
{
    fMixer.fState.SetTalkbackDimLevel(level);
}

void com_orvo_driver_FWA_Box::SetListenbackDimLevel(UInt32 level)
{
    fMixer.fState.SetListenbackDimLevel(level);
}

UInt32 com_orvo_driver_FWA_Box::GetTalkbackOutput(UInt32 output)
{
    return fMixer.fState.GetTalkbackOutput(output);
}

UInt32 com_orvo_driver_FWA_Box::GetListenbackOutput(UInt32 output)
{
    return fMixer.fState.GetListenbackOutput(output);
}

void com_orvo_driver_FWA_Box::SetTalkbackOutput(UInt32 output, UInt32 value)
{
    // Enters the state through its flag setter, the end point for calls from the engine side and
    // for those from MixerHost.
    fMixer.fState.SetTalkbackOutputFlag(output, value);
}

void com_orvo_driver_FWA_Box::SetListenbackOutput(UInt32 output, UInt32 value)
{
    fMixer.fState.SetListenbackOutputFlag(output, value);
}

void com_orvo_driver_FWA_Box::GetTalkbackState(TalkbackState* out)
{
    fMixer.fState.GetTalkbackState(out);
}

void com_orvo_driver_FWA_Box::SetTalkbackState(const TalkbackState* state)
{
    fMixer.fState.SetTalkbackState(state);
}

void com_orvo_driver_FWA_Box::UpdateTalkbackStates(bool talkback, bool listenback)
{
    fMixer.fState.UpdateTalkbackStates(talkback, listenback);
}

void com_orvo_driver_FWA_Box::SetTbOutputArray(const UInt32* flags)
{
    // A null array leaves the talkback outputs as they are; it does not clear them.
    if (flags)
        fMixer.fState.SetTbOutputArray(flags);
}

void com_orvo_driver_FWA_Box::SetLbOutputArray(const UInt32* flags)
{
    // Null is likewise no change for the listenback outputs.
    if (flags)
        fMixer.fState.SetLbOutputArray(flags);
}

UInt32 com_orvo_driver_FWA_Box::GetDimLevel(UInt32 output)
{
    return fMixer.fState.GetDimLevel(output);
}

void com_orvo_driver_FWA_Box::ResetVardexStereoStates()
{
    // The same reset the Mixer constructor makes. The scheme class repeats it after a factory
    // reset, before it reads the device state again.
    fMixer.fState.ResetVardexStereoStates();
}

void com_orvo_driver_FWA_Box::SetPendingChangeReports(UInt32 count)
{
    fMixer.fState.SetPendingChangeReports(count);
}

VardexState& com_orvo_driver_FWA_Box::AppliedVardexState()
{
    // Hands out a reference, not a copy, so a write through it changes the applied state directly,
    // without the steps of PushVardexState.
    return fMixer.fState.AppliedState();
}

com_orvo_driver_FWA_MixerState& com_orvo_driver_FWA_Box::MixerState()
{
    // The state is a part of the box, so the reference must not be kept beyond the box's life.
    return fMixer.fState;
}
