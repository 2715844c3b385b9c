// The box's on-board mixer state: the applied and client copies of VardexState, the push and get
// operations, talkback and listenback (dimming or muting the mixes that feed chosen outputs while
// a talkback or listenback microphone is open), the driver-kept settings with their preferences,
// and the sequencer mixer entries. The box owns one of these and implements the host hooks.
#pragma once

#include "EngineSharedState.h"
#include "libkern/OSTypes.h"

class OSDictionary;

// Ticks of about 1/60 s: uptime in nanoseconds / 16,666,666, truncated to 32 bits. The counter
// wraps after about 828 days, so ticks are only ever compared through TickIsAfter.
UInt32 TickCount();

// True when tick a lies after tick b, modulo 2^32 (valid for distances below 2^31 ticks).
inline bool TickIsAfter(UInt32 a, UInt32 b)
{
    return static_cast<SInt32>(a - b) > 0;
}

// Clears every change mark: input change masks, bus change flags, global bits 29-31 and the
// change byte of every input settings record.
void ClearAllDirtyBits(VardexState& state);

// What the mixer state needs from the box, the device and the engine.
class VardexMixerHost
{
public:
    virtual ~VardexMixerHost() = default;

    // The box's input channel count (the mixer takes the last two as none).
    virtual UInt32 GetNumInputs() = 0;
    // True when output assignment values count outputs from 1 (0 = none).
    virtual bool HasDisabledBus() = 0;
    // True when balance, width and stereo pairing are kept by the driver.
    virtual bool DoVardexStereoInDriver() = 0;
    // Writes the changed parts of state to the hardware (models); write errors are not reported.
    virtual void SetVardexState(const VardexState* state) = 0;
    // Models that switch talkback outputs or talkback itself in hardware.
    virtual void SetTalkbackOutput(UInt32 output, UInt32 value) = 0;
    virtual void SetListenbackOutput(UInt32 output, UInt32 value) = 0;
    virtual void SetTalkbackControl() = 0;
    // The device tells its clients (configuration-change bits).
    virtual void NotifyConfigChanged(UInt32 bits) = 0;
    // The bound engine saves its preferences (nothing when no engine is bound).
    virtual void SaveEnginePreferences() = 0;
    // The model applies a sequencer mixer entry (output 0xFFFF: the entry was removed).
    virtual void GoSetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan) = 0;
    // The current tick; TickCount() unless a test drives it.
    virtual UInt32 CurrentTick() { return TickCount(); }
};

struct SequencerVardexEntry
{
    UInt32 output = 0;
    UInt32 volume = 0;
    UInt32 pan = 0;
    bool inUse = false;
};

class com_orvo_driver_FWA_MixerState
{
public:
    static constexpr UInt32 kHoldTicks = 5;
    static constexpr UInt32 kHoldTicksBothOff = 25;
    static constexpr UInt32 kTalkbackConfigChange = 0x200;
    static constexpr UInt32 kSequencerEntries = 32;
    static constexpr UInt32 kRemoveSequencerEntry = 0xFFFF;
    static constexpr UInt32 kKeepSequencerValue = 0xFFFFFFFF;

    explicit com_orvo_driver_FWA_MixerState(VardexMixerHost& host);

    // Selector 3 and the preferences save. Writes the state's 4392 used bytes to out (the
    // reserved tail is left as it is) and pending = 1 while change reports are pending.
    void GetVardexState(VardexState* out, UInt32& pending);
    // Selector 2 (null: nothing); state is the engine's shared block and may be modified.
    void PushVardexState(VardexState* state);
    void UpdateTalkbackStates(bool talkback, bool listenback);

    void SetTalkbackActive(UInt32 value);
    void SetListenbackActive(UInt32 value);
    void SetTbLink(UInt32 value);
    bool GetTalkbackActive() const { return fTalkbackActive; }
    bool GetListenbackActive() const { return fListenbackActive; }
    bool GetTbLink() const { return fTbLink; }

    void SetTalkbackInputChnl(UInt32 channel);
    void SetListenbackInputChnl(UInt32 channel);
    void SetTalkbackDimLevel(UInt32 level); // levels above 128 count as 128
    void SetListenbackDimLevel(UInt32 level);
    UInt32 GetTalkbackInputChnl() const { return fTalkbackState.talkbackInputChannel; }
    UInt32 GetListenbackInputChnl() const { return fTalkbackState.listenbackInputChannel; }
    UInt32 GetTalkbackDimLevel() const { return fTalkbackState.talkbackDimLevel; }
    UInt32 GetListenbackDimLevel() const { return fTalkbackState.listenbackDimLevel; }
    void SetTbOutputArray(const UInt32 flags[kTalkbackOutputCount]);
    void SetLbOutputArray(const UInt32 flags[kTalkbackOutputCount]);
    // One output's flag (0 or 1): 0 for outputs above 15, which are not stored either.
    UInt32 GetTalkbackOutput(UInt32 output) const;
    UInt32 GetListenbackOutput(UInt32 output) const;
    void SetTalkbackOutputFlag(UInt32 output, UInt32 value);
    void SetListenbackOutputFlag(UInt32 output, UInt32 value);

    // Selectors 10 and 9.
    void GetTalkbackState(TalkbackState* out) const;
    void SetTalkbackState(const TalkbackState* state);

    // Dim level (0-128) for one output of the driver's own output mix; 128 for outputs above 15.
    UInt32 GetDimLevel(UInt32 output) const;

    void ResetVardexStereoStates();
    void SaveVardexStatePrefs(OSDictionary* dictionary);
    void RestoreVardexStatePrefs(OSDictionary* dictionary);

    // Input numbers of 32 and above have no entry and change nothing.
    void SetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan);
    const SequencerVardexEntry& GetSequencerVardex(UInt32 input) const { return fSequencerVardex[input]; }
    // Marks every entry free without telling the model.
    void ClearSequencerVardex();

    // Set to 5 by the models after a factory reset.
    void SetPendingChangeReports(UInt32 count) { fPendingChangeReports = count; }

    VardexState& AppliedState() { return fVardexState; }
    const VardexState& ClientState() const { return fClientVardexState; }
    bool InHold() const { return fTalkbackHold; }

private:
    void DimPass(VardexState& state, bool talkbackPass);

    VardexMixerHost& fHost;
    VardexState fVardexState{};
    VardexState fClientVardexState{};
    TalkbackState fTalkbackState{};
    bool fTalkbackHold = false;
    UInt32 fTalkbackHoldUntil = 0;
    UInt32 fPendingChangeReports = 0;
    bool fTalkbackActive = false;
    bool fListenbackActive = false;
    bool fTbLink = false;
    SequencerVardexEntry fSequencerVardex[kSequencerEntries];
};
