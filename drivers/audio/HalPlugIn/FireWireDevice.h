// The in-process interfaces that 'Mapi' hands to the package's applications: the device interface
// and the mixer interface, with the records they pass. Applications are built separately and call
// through the virtual tables, so the order of the virtual operations and the records' layouts are
// fixed. Everything here runs on the plug-in's run loop only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PlugIn.h"

class VardexAPI;
class TalkbackAPI;
class SMPTEAPI;

// ---- records of the mixer interface (host byte order)

// One input of one mixer bus.
struct VardexChannel
{
    uint16_t fVolume; // 0 to 0x8000
    uint8_t fPan;     // 0 to 128
    uint8_t fFlags;   // bit 0 mute, bit 1 solo
    uint8_t fBalance;
    uint8_t fWidth;
    uint8_t fStereoFlags; // bit 0 the balance/width preference
    uint8_t fReserved;
};
static_assert(sizeof(VardexChannel) == 8, "an input entry is 8 bytes");

struct VardexBus
{
    VardexChannel fInputs[32];
    uint16_t fVolume; // 0 to 0x8000
    uint8_t fFlags;   // bits 0-3 output assignment, bit 4 mute
    uint8_t fReserved;
    uint32_t fInputChanged; // bit i: input entry i changed
    uint32_t fBusChanged;   // bit 31: volume or flags changed
};
static_assert(sizeof(VardexBus) == 268, "a bus record is 268 bytes");

// Per-input options: change marks, trim, option bits.
struct VardexInputOptions
{
    uint8_t fChanged; // 0x01 pair, 0x02 phantom power, 0x04 pad, 0x08 phase invert, 0x10 trim
    uint8_t fTrim;    // 6 bits
    uint8_t fOptions; // bit 0 stereo pair, bit 1 phantom power, bit 2 pad, bit 3 phase invert
};
static_assert(sizeof(VardexInputOptions) == 3, "input options are 3 bytes");

// The whole mixer of a shared-state interface, as the driver shares it.
struct VardexState
{
    VardexBus fBuses[16];
    uint32_t fGlobalFlags; // bits 0-7 boost, 8-15 reference level, 16 mix return; marks 29-31
    uint32_t fStereoPairs; // bit p: inputs 2p and 2p + 1 are a pair
    VardexInputOptions fInputOptions[32];
    uint32_t fPairingChanged;
    uint32_t fBalanceWidthChanged[16];
    uint32_t fReserved;
    uint32_t fSynced; // written into the caller's copy by GetVardexState
};
static_assert(sizeof(VardexState) == 4468, "the shared mixer block is 4468 bytes");
static_assert(offsetof(VardexState, fGlobalFlags) == 4288 && offsetof(VardexState, fInputOptions) == 4296 &&
                  offsetof(VardexState, fPairingChanged) == 4392 &&
                  offsetof(VardexState, fBalanceWidthChanged) == 4396 &&
                  offsetof(VardexState, fSynced) == 4464,
              "the shared mixer block's layout is the driver's");

// A mixer packet to or from the interface's effects DSP.
struct VardexPacket
{
    uint32_t fCount; // valid bytes of fData
    uint8_t fData[256];
};
static_assert(sizeof(VardexPacket) == 260, "the driver's record is 260 bytes");

struct LevelMeterPacketRequest
{
    uint32_t fBytesWanted;
    uint32_t fDiscardAfterRead;
};
static_assert(sizeof(LevelMeterPacketRequest) == 8, "the driver's record is 8 bytes");

struct LevelMeterPacketResults
{
    uint32_t fCount;
    uint8_t fData[256];
};
static_assert(sizeof(LevelMeterPacketResults) == 260, "the driver's record is 260 bytes");

struct FireWireLevelMeterRequest
{
    uint32_t fMixBus;
    uint32_t fOutputAssignment;
};
static_assert(sizeof(FireWireLevelMeterRequest) == 8, "the driver's record is 8 bytes");

struct FireWireLevelMeterResults
{
    uint32_t fInputLevels[32];
    uint32_t fLeftOutputLevel;
    uint32_t fRightOutputLevel;
    uint32_t fLeftOutputClip;
    uint32_t fRightOutputClip;
};
static_assert(sizeof(FireWireLevelMeterResults) == 144, "the driver's record is 144 bytes");

struct ScopePacket
{
    uint32_t fCount; // bytes per channel, 0 or 192
    uint8_t fLeft[192];
    uint8_t fRight[192];
};
static_assert(sizeof(ScopePacket) == 388, "the driver's record is 388 bytes");

// ---- the device interface

class FireWireDevice
{
public:
    enum ConfigNotification : uint32_t
    {
        kConfigChanged = 0,   // re-read what is shown
        kDeviceDestroyed = 1, // stop using the device and everything obtained from it
    };
    enum UserNotification : uint32_t
    {
        kNotifyUserFrameRateChanged = 2,
    };

    // The application's callbacks, called on the plug-in's run loop.
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void ConfigChanged(FireWireDevice* device, ConfigNotification what) = 0;
        virtual void NotifyUser(UserNotification) {}
    };

    virtual ~FireWireDevice() = default;
    virtual void SetClient(Client* client) = 0;
    virtual void CommitChanges(OrvoException* exc, bool wait) = 0;
    virtual bool CardGestalt(OrvoException* exc, unsigned selector) = 0;
    virtual VardexAPI* GetVardexAPI(OrvoException* exc) = 0;
    virtual TalkbackAPI* GetTalkbackAPI(OrvoException* exc) = 0;
    virtual SMPTEAPI* GetSMPTEAPI(OrvoException* exc) = 0;
    virtual void FlushPrefs(OrvoException* exc) = 0;
    virtual void GetVersionString(OrvoException* exc, char* buffer, int size) = 0;
    virtual unsigned GetOpticalSource(OrvoException* exc, bool input) = 0;
    virtual void SetOpticalSource(OrvoException* exc, bool input, unsigned mode) = 0;
    virtual bool GetNthOpticalSourceDesc(OrvoException* exc, unsigned n, char* buffer, int size) = 0;
    virtual void GetNthOption(OrvoException* exc, OrvoNthOption& option) = 0;
    virtual void SetNthOption(OrvoException* exc, OrvoNthOption& option) = 0;
    virtual bool GetNthOptionInfo(OrvoException* exc, OrvoNthOptionInfo& info) = 0;
    virtual bool GetNthOptionItemInfo(OrvoException* exc, OrvoNthOptionItemInfo& info) = 0;
    virtual bool GetDeviceIsAudioCapable(OrvoException* exc) = 0;
    virtual unsigned GetPhonesAssign(OrvoException* exc) = 0;
    virtual void SetPhonesAssign(OrvoException* exc, unsigned assignment) = 0;
    virtual void LoadPreset(OrvoException* exc, unsigned preset) = 0;
    virtual void GetPresetNames(OrvoException* exc, PresetNames* names) = 0;
    virtual void SaveStateToPreset(OrvoException* exc, unsigned preset, char* name) = 0;
    virtual unsigned GetMainOutsVolumeAssign(OrvoException* exc) = 0;
    virtual void SetMainOutsVolumeAssign(OrvoException* exc, unsigned value) = 0;
    virtual unsigned ReadQuadlet(OrvoException* exc, unsigned address) = 0;
    virtual void WriteQuadlet(OrvoException* exc, unsigned address, unsigned value) = 0;
    virtual unsigned GetSMUXMode(OrvoException* exc) = 0;
    virtual void SetSMUXMode(OrvoException* exc, unsigned mode) = 0;
    virtual unsigned GetAudioBanksEnabled(OrvoException* exc) = 0;
    virtual bool GetNumBanks(OrvoException* exc, bool output, unsigned* count) = 0;
    virtual bool GetBankEnable(OrvoException* exc, unsigned bank, bool output, unsigned* state) = 0;
    virtual bool SetBankEnable(OrvoException* exc, unsigned bank, bool output, unsigned state) = 0;
    virtual bool GetBankNthInfo(OrvoException* exc, unsigned bank, bool output,
                                OrvoBankNthItemInfo& info) = 0;
    virtual bool GetSRCInfo(OrvoException* exc, OrvoBankNthItemInfo& info) = 0;
    virtual bool SetSRC(OrvoException* exc, unsigned choice) = 0;
    virtual unsigned GetCurrentSRCSetting(OrvoException* exc) = 0;
    virtual bool GetInputEnabled(OrvoException* exc, unsigned input) = 0;
    virtual unsigned GetCurrentAddAudioDelaySetting(OrvoException* exc) = 0;
    virtual bool GetAddAudioDelayInfo(OrvoException* exc, OrvoBankNthItemInfo& info) = 0;
    virtual bool SetAddAudioDelay(OrvoException* exc, unsigned choice) = 0;
    virtual int GetVardexDelayingDuringConversion(OrvoException* exc) = 0;
    virtual bool SetVardexDelayingDuringConversion(OrvoException* exc, int value) = 0;
    virtual unsigned GetAudioOnlyMode(OrvoException* exc) = 0;
    virtual int GetGenericItemInfo(OrvoException* exc, long item, OrvoGenericNthItemInfo& info) = 0;
    virtual bool SetGenericItem(OrvoException* exc, long item, unsigned value) = 0;
    virtual unsigned GetCurrentGenericItemSetting(OrvoException* exc, long item) = 0;
    virtual int GetBandwidthRequirements(OrvoException* exc, BandwidthResults* results) = 0;
};

// ---- the mixer interface

class VardexAPI
{
public:
    virtual ~VardexAPI() = default;
    virtual void SetVardexSolo(OrvoException* exc, unsigned bus, unsigned input, bool on) = 0;
    virtual void SetVardexMute(OrvoException* exc, unsigned bus, unsigned input, bool on) = 0;
    virtual void SetVardexVolume(OrvoException* exc, unsigned bus, unsigned input, unsigned volume) = 0;
    virtual void SetVardexPan(OrvoException* exc, unsigned bus, unsigned input, unsigned pan) = 0;
    virtual void SetVardexBoost(OrvoException* exc, unsigned input, bool on) = 0;
    virtual void SetVardexInputReferenceLevel(OrvoException* exc, unsigned input, bool on) = 0;
    virtual void SetInputPad(OrvoException* exc, unsigned input, bool on) = 0;
    virtual void SetInput48V(OrvoException* exc, unsigned input, bool on) = 0;
    virtual void SetVardexBusMute(OrvoException* exc, unsigned bus, bool on) = 0;
    virtual void SetVardexBusVolume(OrvoException* exc, unsigned bus, unsigned volume) = 0;
    virtual void SetVardexBusAssignment(OrvoException* exc, unsigned bus, unsigned output) = 0;
    virtual void SetVardexMixReturn(OrvoException* exc, bool on) = 0;
    virtual void SetVardexInputBalance(OrvoException* exc, unsigned bus, unsigned input, uint8_t balance) = 0;
    virtual void SetVardexInputWidth(OrvoException* exc, unsigned bus, unsigned input, uint8_t width) = 0;
    virtual void SetVardexInputBalanceWidthPref(OrvoException* exc, unsigned bus, unsigned input,
                                                bool on) = 0;
    virtual void SetVardexInputStereoPairingState(OrvoException* exc, unsigned input, bool on) = 0;
    virtual void GetVardexState(OrvoException* exc, VardexState* out) = 0;
    virtual void ReadLevelMeters(OrvoException* exc, const FireWireLevelMeterRequest* request,
                                 FireWireLevelMeterResults* results) = 0;
    virtual void SetInputPhaseInv(OrvoException* exc, unsigned input, bool on) = 0;
    virtual void SetInputTrim(OrvoException* exc, unsigned input, int trim) = 0;
    virtual unsigned GetVardexPacketSize() = 0;
    virtual void GetNextVardexPacket(OrvoException* exc, VardexPacket* packet) = 0;
    virtual void SetNextVardexPacket(OrvoException* exc, VardexPacket* packet) = 0;
    virtual void GetNextLevelMeterPacket(OrvoException* exc, const LevelMeterPacketRequest* request,
                                         LevelMeterPacketResults* results) = 0;
    virtual void GetScopeData(OrvoException* exc, ScopePacket* packet) = 0;
};

// ---- the talkback interface

// The routing of talkback and listenback, as the driver keeps it.
struct TalkbackState
{
    uint32_t fTalkbackInput;         // 0 to 31, or kTalkbackNoInput
    uint32_t fListenbackInput;       // 0 to 31, or kTalkbackNoInput
    uint32_t fTalkbackDimLevel;      // 1 to 128
    uint32_t fListenbackDimLevel;    // 1 to 128
    uint32_t fTalkbackOutputs[16];   // 1 where talkback feeds output bus n
    uint32_t fListenbackOutputs[16]; // the same for listenback
};
static_assert(sizeof(TalkbackState) == 144, "the driver's record is 144 bytes");
const uint32_t kTalkbackNoInput = 4095;

class TalkbackAPI
{
public:
    virtual ~TalkbackAPI() = default;
    virtual bool GetTalkbackSupported(OrvoException* exc) = 0;
    virtual void SetTalkbackInput(OrvoException* exc, unsigned input) = 0;
    virtual void SetListenbackInput(OrvoException* exc, unsigned input) = 0;
    virtual void SetTalkbackDimLevel(OrvoException* exc, unsigned level) = 0;
    virtual void SetListenbackDimLevel(OrvoException* exc, unsigned level) = 0;
    virtual void SetTalkbackOutput(OrvoException* exc, unsigned output, unsigned on) = 0;
    virtual void SetListenbackOutput(OrvoException* exc, unsigned output, unsigned on) = 0;
    virtual unsigned GetTalkbackInput(OrvoException* exc) = 0;
    virtual unsigned GetListenbackInput(OrvoException* exc) = 0;
    virtual unsigned GetTalkbackDimLevel(OrvoException* exc) = 0;
    virtual unsigned GetListenbackDimLevel(OrvoException* exc) = 0;
    virtual unsigned GetTalkbackOutput(OrvoException* exc, unsigned output) = 0;
    virtual unsigned GetListenbackOutput(OrvoException* exc, unsigned output) = 0;
    virtual unsigned GetTalkbackEnable(OrvoException* exc) = 0;
    virtual unsigned GetListenbackEnable(OrvoException* exc) = 0;
    virtual unsigned GetTalkbackLink(OrvoException* exc) = 0;
    virtual void SetTalkbackEnable(OrvoException* exc, unsigned on) = 0;
    virtual void SetListenbackEnable(OrvoException* exc, unsigned on) = 0;
    virtual void SetTalkbackLink(OrvoException* exc, unsigned on) = 0;
    virtual void GetTalkbackState(OrvoException* exc, TalkbackState* out) = 0;
};

// ---- the time-code interface

namespace OrvoCoreAudio
{
// 0 24 fps, 1 25 fps, 2 29.97 fps, 3 30 fps, 4 none (keep the current one), 5 23.976 fps.
enum FrameRate : uint32_t
{
    kFrameRateKeep = 4,
};
// 0 24-frame, 1 25-frame, 2 drop-frame, 3 30-frame counting; 4 keeps the current one.
enum FrameFormat : uint32_t
{
    kFrameFormatKeep = 4,
};
} // namespace OrvoCoreAudio

// 0 off, 1 follow the transport, 2 stripe from a given start.
enum SMPTEGeneratorMode : uint32_t
{
    kSMPTEGeneratorOff = 0,
    kSMPTEGeneratorFollowTransport = 1,
    kSMPTEGeneratorStripe = 2,
};

// Time-code port ids: the dedicated port, or analog channel k.
const uint32_t kSMPTEDedicatedPort = 256;
const uint32_t kSMPTEAnalogPort = 0x200;

class SMPTEAPI
{
public:
    virtual ~SMPTEAPI() = default;
    virtual bool SetFrameRate(OrvoException* exc, OrvoCoreAudio::FrameRate rate,
                              OrvoCoreAudio::FrameFormat format, char* owner, unsigned size) = 0;
    virtual int GetFrameRate(OrvoException* exc) = 0;
    virtual int GetFrameFormat(OrvoException* exc) = 0;
    virtual void SetFreewheelTimes(OrvoException* exc, unsigned addressTime, unsigned clockTime) = 0;
    virtual unsigned GetFreewheelAddressTime(OrvoException* exc) = 0;
    virtual unsigned GetFreewheelClockTime(OrvoException* exc) = 0;
    virtual unsigned GetNthSMPTESource(OrvoException* exc, unsigned n) = 0;
    virtual void GetSMPTESourceInfo(OrvoException* exc, unsigned id, char* name, unsigned size) = 0;
    virtual void SetSMPTESource(OrvoException* exc, unsigned id) = 0;
    virtual unsigned GetSMPTESource(OrvoException* exc) = 0;
    virtual void SetSMPTEGenerationMode(OrvoException* exc, SMPTEGeneratorMode mode) = 0;
    virtual SMPTEGeneratorMode GetSMPTEGenerationMode(OrvoException* exc) = 0;
    virtual void StartGeneratingSMPTE(OrvoException* exc, uint64_t offset) = 0;
    virtual void StopGeneratingSMPTE(OrvoException* exc) = 0;
    virtual unsigned GetNthSMPTEDestination(OrvoException* exc, unsigned n) = 0;
    virtual void GetSMPTEDestinationInfo(OrvoException* exc, unsigned id, unsigned char* analog, char* name,
                                         unsigned size) = 0;
    virtual void SetSMPTEDestination(OrvoException* exc, unsigned id) = 0;
    virtual unsigned GetSMPTEDestination(OrvoException* exc) = 0;
    virtual void SetSMPTEOutputLevel(OrvoException* exc, unsigned level) = 0;
    virtual unsigned GetSMPTEOutputLevel(OrvoException* exc) = 0;
};
