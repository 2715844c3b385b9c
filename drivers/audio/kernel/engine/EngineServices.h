// What the engine and its streams ask of the objects around them. The audio device and the box
// implement these beside their own bases; the engine finds them on its audio device and on the
// box it is given, so the engine needs neither class's code to build.
#pragma once

#include "support/FixedPoint64.h"
#include "libkern/IOReturn.h"
#include "libkern/OSTypes.h"

struct CopyArgs;
class IOWorkLoop;
class OutputProgram;
class SmpteManager;
class com_orvo_driver_FWA_Engine;
class com_orvo_driver_FWA_MUC;
typedef struct _IOLock IOLock;
class OSDictionary;
struct BandwidthResults;
struct FireWireLevelMeterRequest;
struct FireWireLevelMeterResults;
struct LevelMeterPacketRequest;
struct LevelMeterPacketResults;
struct PresetNames;
struct ScopePacket;
struct TalkbackState;
struct VardexPacket;
struct VardexState;
namespace OrvoKarvoMidi
{
struct TimestampedByte;
}

// The audio device's side (streaming start and stop, rate changes, the hot-path hand-over).
class FWAEngineDeviceServices
{
public:
    // Streaming.
    virtual IOReturn StartIsocAndWait() = 0;
    virtual void StopIsoc() = 0;
    virtual void StopAudioEngine() = 0;
    // Deferred start of an engine whose only clients are non-audio clients, after a resume;
    // the device later calls the engine's DoManualStartAfterResume.
    virtual void RequestStartAfterResume() = 0;

    // Rate change asked for by a stream format change (whole Hz).
    virtual IOReturn SetSampleRate(UInt32 wholeRate) = 0;
    virtual void SavePrefs() = 0;
    virtual void FinishMeterGlitchKludge() = 0;
    // The engine's rate changed; the device passes it on to its time-code manager, if any.
    virtual void SetTimeCodeSampleRate(UInt32 wholeRate) { (void)wholeRate; }
    // The device's time-code manager (made when the box supports time code), or null.
    virtual SmpteManager* GetSmpteManager() { return nullptr; }

    // Hot path, from the family's I/O threads. ClipOutputSamples answers 1 when it had to wait
    // for a buffer boundary and the caller should try again, else 0.
    virtual int ClipOutputSamples(const CopyArgs& args) = 0;
    virtual void ConvertInputSamples(CopyArgs& args) = 0;
    virtual void ChaseInputPackets() = 0;
    // MIDI output of the 'MIDI' client: places up to count time-stamped bytes into the output
    // stream, taken = bytes placed. 0 all placed; 1 slept until a buffer boundary (call again
    // with the rest); 2 stopped at a byte that cannot be placed; 3 not streaming or the wait was
    // interrupted. A device without MIDI output answers 3.
    virtual int WriteMidiOutput(const OrvoKarvoMidi::TimestampedByte* bytes, UInt32 count, UInt32& taken)
    {
        (void)bytes, (void)count;
        taken = 0;
        return 3;
    }

    // The bus time now, from the provider's time converter, in cycles (cycle count + offset /
    // 3072, 0 to 8000); false when the device has no time converter.
    virtual bool GetCurrentBusCycleTime(FixedPoint64& cycles)
    {
        (void)cycles;
        return false;
    }
    // The device work loop (its gate serialises the box's register protocol) and the device lock.
    virtual IOWorkLoop* GetDeviceWorkLoop() const = 0;
    virtual IOLock* GetDeviceLock() const = 0;

    // ---- settings and preferences (the 'PIUC' connection's properties reach the device here;
    // every default does nothing, so a device without the operation ignores the setting)
    // Optical modes: 0 off, 1 ADAT, 2 TOSLink; above 2 refused.
    virtual void SetOpticalMode(bool input, UInt32 mode) { (void)input, (void)mode; }
    virtual void SetAudioBankControl(UInt32 bank) { (void)bank; }
    virtual void SetSampleRateConverters(UInt32 value) { (void)value; }
    virtual void SetAddAudioDelay(UInt32 value) { (void)value; }
    virtual void SetVardexDelayDuringConversion(UInt32 value) { (void)value; }
    virtual void SetMainOutsAssign(UInt32 value) { (void)value; }
    virtual void SetReturnAssign(UInt32 value) { (void)value; }
    // Option word 0 (main) or 1 (meter).
    virtual void SetOptionWord(UInt32 index, UInt32 value) { (void)index, (void)value; }
    // Foot-pedal key codes (Message << 16 | modifiers; 0xFFFFFFFF: no key).
    virtual void SetPedalKeys(UInt32 downKey, UInt32 upKey) { (void)downKey, (void)upKey; }
    // The device's part of the "Preferences" dictionary: a new dictionary the caller releases,
    // or null when none can be built.
    virtual OSDictionary* BuildPrefsProperty() { return nullptr; }
    // Installs the device's part of a stored "Preferences" dictionary (the engine has checked
    // its keys' types and sizes).
    virtual void InstallPrefs(OSDictionary* prefs) { (void)prefs; }

protected:
    virtual ~FWAEngineDeviceServices() = default;
};

// The box's side: the model operations the engine reads while it builds and runs.
class FWAEngineBoxServices
{
public:
    // Binds the box to the engine; the box creates its streams through CreateStreamPair.
    virtual bool SetEngine(com_orvo_driver_FWA_Engine* engine) = 0;
    virtual void GetInitialSampleRate(unsigned& rate) = 0;
    virtual UInt32 GetSamplesPerHardwareBufferAt1x() = 0;
    virtual UInt32 GetOutputLatency() = 0;
    virtual UInt32 GetInputLatency() = 0;
    virtual UInt32 GetMIDIOutputLatency() = 0;
    virtual UInt32 GetNumInputs() = 0;
    virtual UInt32 GetNumOutputs() = 0;
    virtual bool Gestalt(UInt32 selector) = 0;
    virtual void InitOptionWords() = 0;
    // The outcome of the engine's start.
    virtual void SetAudioStatus(bool running) = 0;
    virtual OutputProgram* GetOutputProgram() = 0;
    virtual bool StartMidiInputTimer(com_orvo_driver_FWA_MUC* client) = 0;
    virtual void StopMidiInputTimer(bool forgetClient) = 0;

    // ---- 'PIUC' operations. The engine calls these under the device work loop's gate (talkback
    // setters under its talkback lock, getters under its own gate). Defaults: nothing, false, 0.
    // Records are the engine's shared ones (EngineSharedState.h); output records come cleared.
    // Identity.
    virtual const char* GetBaseDeviceName() { return ""; } // model name, "Orvo ..."
    virtual UInt64 GetGUID() { return 0; }
    // Optical modes: 0 off, 1 ADAT, 2 TOSLink.
    virtual UInt32 GetOpticalInputMode() const { return 0; }
    virtual UInt32 GetOpticalOutputMode() const { return 0; }
    // Registers, waiting for the bus.
    virtual IOReturn ReadQuadletSync(UInt32 address, UInt32& value)
    {
        (void)address, (void)value;
        return kIOReturnUnsupported;
    }
    virtual IOReturn WriteQuadletSync(UInt32 address, UInt32 value)
    {
        (void)address, (void)value;
        return kIOReturnUnsupported;
    }
    // Meters, presets, mixer packets, scope, bandwidth (DSP and effects models).
    virtual void ReadLevelMeters(const FireWireLevelMeterRequest* request, FireWireLevelMeterResults* results)
    {
        (void)request, (void)results;
    }
    virtual void GetPresetNames(PresetNames* names) { (void)names; }
    virtual void LoadPreset(UInt32 index) { (void)index; }
    virtual void SaveStateToPreset(UInt32 index, const char* name) { (void)index, (void)name; }
    virtual void SetVardexPacket(const VardexPacket* packet) { (void)packet; }
    virtual void GetVardexPacket(VardexPacket* packet) { (void)packet; }
    virtual void GetLevelMeterPacket(const LevelMeterPacketRequest* request, LevelMeterPacketResults* results)
    {
        (void)request, (void)results;
    }
    virtual void GetBandwidthRequirements(BandwidthResults* results) { (void)results; }
    virtual void GetScopeData(ScopePacket* packet) { (void)packet; }
    virtual void ClearClip() {}
    virtual void UpdateSMPTEPersistentData() {}
    // Video interfaces: whether the box has video, its video mode (1 input side, 2 output side of
    // the delay lines) and its converter delays in frames.
    virtual bool SupportsVideo() { return false; }
    virtual UInt32 GetVideoMode() { return 0; }
    virtual UInt32 GetInputSampleDelay() { return 0; }
    virtual UInt32 GetOutputSampleDelay() { return 0; }
    // Mixer state (VardexState, 4468 bytes). Push may modify the block it is given; get sets
    // pending to 1 when it reports a change.
    virtual void PushVardexState(VardexState* state) { (void)state; }
    virtual void GetVardexState(VardexState* out, UInt32& pending)
    {
        (void)out;
        pending = 0;
    }
    virtual void SaveVardexStatePrefs(OSDictionary* prefs) { (void)prefs; }
    virtual void RestoreVardexStatePrefs(OSDictionary* prefs) { (void)prefs; }
    // The client whose mixer writes reach the hardware (an opaque 'PIUC' client pointer).
    virtual void* GetVardexClient() { return nullptr; }
    virtual void SetVardexClient(void* client) { (void)client; }
    // Sequencer mixer overlay ("SequencerVardex" change-set entries).
    virtual bool IsClientSequencerVardex(void* client)
    {
        (void)client;
        return false;
    }
    virtual void MaybeRemoveSequencerVardex(void* client) { (void)client; }
    virtual void EnableSequencerVardex(bool enable) { (void)enable; }
    virtual void ResetSequencerVardex() {}
    // 0xFFFFFFFF: keep that value; output 0xFFFF removes the entry.
    virtual void SetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan)
    {
        (void)input, (void)output, (void)volume, (void)pan;
    }
    // Talkback and listenback.
    virtual bool DoTalkbackInDriver() { return false; }
    virtual void SetTalkbackActive(UInt32 on) { (void)on; }
    virtual void SetListenbackActive(UInt32 on) { (void)on; }
    virtual void SetTbLink(UInt32 on) { (void)on; }
    virtual bool GetTalkbackActive() { return false; }
    virtual bool GetListenbackActive() { return false; }
    virtual bool GetTbLink() { return false; }
    virtual UInt32 GetTalkbackInputChnl() { return 0; }
    virtual UInt32 GetListenbackInputChnl() { return 0; }
    virtual void SetTalkbackInputChnl(UInt32 channel) { (void)channel; }
    virtual void SetListenbackInputChnl(UInt32 channel) { (void)channel; }
    virtual UInt32 GetTalkbackDimLevel() { return 0; }
    virtual UInt32 GetListenbackDimLevel() { return 0; }
    virtual void SetTalkbackDimLevel(UInt32 level) { (void)level; }
    virtual void SetListenbackDimLevel(UInt32 level) { (void)level; }
    // Output flags of outputs 0-15 (0 above 15).
    virtual UInt32 GetTalkbackOutput(UInt32 output)
    {
        (void)output;
        return 0;
    }
    virtual UInt32 GetListenbackOutput(UInt32 output)
    {
        (void)output;
        return 0;
    }
    virtual void SetTalkbackOutput(UInt32 output, UInt32 value) { (void)output, (void)value; }
    virtual void SetListenbackOutput(UInt32 output, UInt32 value) { (void)output, (void)value; }
    virtual void GetTalkbackState(TalkbackState* out) { (void)out; }
    virtual void SetTalkbackState(const TalkbackState* state) { (void)state; }
    // Settings the engine's setters pass on (each returns at once when unchanged).
    virtual void SetPhonesAssign(UInt32 value) { (void)value; }
    virtual void SetMainOutsAssign(UInt32 value) { (void)value; }
    virtual void SetReturnAssign(UInt32 value) { (void)value; }
    virtual void SetMainOutsVolumeAssign(UInt32 value) { (void)value; }
    virtual void SetVardexDelayDuringConversion(UInt32 value) { (void)value; }
    virtual void SetAddAudioDelay(UInt32 value) { (void)value; }
    virtual void SetSMUXSetting(UInt32 value) { (void)value; }
    virtual void SetSampleRateConverters(UInt32 value) { (void)value; }
    virtual void SetAudioBankControl(UInt32 value) { (void)value; }

protected:
    virtual ~FWAEngineBoxServices() = default;
};

// The box's levels as the sample path reads them (without locks: a change takes effect from the
// next buffer). The box base implements it (unity, no phones copy, no main volume);
// the sample path finds it by a cross-cast from the engine's box services.
class FWAHotPathBoxServices
{
public:
    // Dim level of a mix bus, 0-128; 128 for a bus the box does not have.
    virtual UInt32 GetDimLevel(UInt32 bus) = 0;
    // True when bus 0 is not a mix bus, so the pair base of a stream starts one lower.
    virtual bool HasDisabledBus() = 0;
    // The driver copies the phones pair into the output packets.
    virtual bool DoPhonesAssignInDriver() = 0;
    virtual UInt32 GetPhonesSrcInFWBuffer() = 0;
    virtual UInt32 GetPhonesDestInFWBuffer() = 0;
    // The driver applies the main volume: level of channel k of the stream at a packet index.
    virtual bool DoMainVolLevelInDriver() = 0;
    virtual UInt32 GetMainVolLevel(SInt32 indexInPacket, UInt32 channel) = 0;

protected:
    virtual ~FWAHotPathBoxServices() = default;
};
