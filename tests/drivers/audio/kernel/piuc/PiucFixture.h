// The real engine and its 'PIUC' clients around a recording box and device: every operation the
// engine hands on is written to the test's log, and the box answers with recognisable records.
// Clients are opened as processes of chosen users; a kernel session stands in for the process
// when a test needs its notification port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../engine/EngineFixture.h"
#include "engine/EngineSharedState.h"
#include "engine/com_orvo_driver_FWA_UserClient.h"
#include "iocore/IOKitServer.h"
#include "libkern/KernelTask.h"

namespace piuctest
{
using enginetest::Log;

class RecordingBox : public enginetest::FakeBox
{
public:
    bool Gestalt(UInt32 selector) override
    {
        return selector == 1 || selector == 2 || (selector == 3 && fMidi);
    }
    const char* GetBaseDeviceName() override { return "Orvo Recorder"; }
    UInt64 GetGUID() override { return 0x0001F2000ABCDEF1ull; }
    UInt32 GetOpticalInputMode() const override { return 1; }
    UInt32 GetOpticalOutputMode() const override { return 2; }
    IOReturn ReadQuadletSync(UInt32 address, UInt32& value) override;
    IOReturn WriteQuadletSync(UInt32 address, UInt32 value) override;
    void ReadLevelMeters(const FireWireLevelMeterRequest* request,
                         FireWireLevelMeterResults* results) override;
    void GetPresetNames(PresetNames* names) override;
    void LoadPreset(UInt32 index) override;
    void SaveStateToPreset(UInt32 index, const char* name) override;
    void SetVardexPacket(const VardexPacket* packet) override;
    void GetVardexPacket(VardexPacket* packet) override;
    void GetLevelMeterPacket(const LevelMeterPacketRequest* request,
                             LevelMeterPacketResults* results) override;
    void GetBandwidthRequirements(BandwidthResults* results) override;
    void GetScopeData(ScopePacket* packet) override;
    void ClearClip() override;
    void PushVardexState(VardexState* state) override;
    void GetVardexState(VardexState* out, UInt32& pending) override;
    void SaveVardexStatePrefs(OSDictionary* prefs) override;
    void RestoreVardexStatePrefs(OSDictionary* prefs) override;
    void* GetVardexClient() override { return fVardexClient; }
    void SetVardexClient(void* client) override;
    bool IsClientSequencerVardex(void* client) override { return client && client == fSequencerClient; }
    void MaybeRemoveSequencerVardex(void* client) override;
    void EnableSequencerVardex(bool enable) override;
    void ResetSequencerVardex() override;
    void SetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan) override;
    bool DoTalkbackInDriver() override { return true; }
    void SetTalkbackActive(UInt32 on) override;
    void SetListenbackActive(UInt32 on) override;
    void SetTbLink(UInt32 on) override;
    bool GetTalkbackActive() override { return true; }
    bool GetListenbackActive() override { return false; }
    bool GetTbLink() override { return true; }
    UInt32 GetTalkbackInputChnl() override { return 5; }
    UInt32 GetListenbackInputChnl() override { return 6; }
    UInt32 GetTalkbackDimLevel() override { return 64; }
    UInt32 GetListenbackDimLevel() override { return 100; }
    void SetTalkbackInputChnl(UInt32 channel) override;
    void SetListenbackInputChnl(UInt32 channel) override;
    void SetTalkbackDimLevel(UInt32 level) override;
    void SetListenbackDimLevel(UInt32 level) override;
    UInt32 GetTalkbackOutput(UInt32 output) override { return output == 1 ? 1 : 0; }
    UInt32 GetListenbackOutput(UInt32 output) override { return output == 2 ? 1 : 0; }
    void SetTalkbackOutput(UInt32 output, UInt32 value) override;
    void SetListenbackOutput(UInt32 output, UInt32 value) override;
    void GetTalkbackState(TalkbackState* out) override;
    void SetTalkbackState(const TalkbackState* state) override;
    void SetPhonesAssign(UInt32 value) override;
    void SetMainOutsAssign(UInt32 value) override;
    void SetReturnAssign(UInt32 value) override;
    void SetMainOutsVolumeAssign(UInt32 value) override;
    void SetVardexDelayDuringConversion(UInt32 value) override;
    void SetAddAudioDelay(UInt32 value) override;
    void SetSMUXSetting(UInt32 value) override;
    void SetSampleRateConverters(UInt32 value) override;
    void SetAudioBankControl(UInt32 value) override;

    void* fVardexClient = nullptr;
    void* fSequencerClient = nullptr;
    UInt32 fPending = 0;
};

class RecordingDevice : public enginetest::FakeDevice
{
public:
    void SetOpticalMode(bool input, UInt32 mode) override;
    void SetAudioBankControl(UInt32 bank) override;
    void SetSampleRateConverters(UInt32 value) override;
    void SetAddAudioDelay(UInt32 value) override;
    void SetVardexDelayDuringConversion(UInt32 value) override;
    void SetMainOutsAssign(UInt32 value) override;
    void SetReturnAssign(UInt32 value) override;
    void SetOptionWord(UInt32 index, UInt32 value) override;
    void SetPedalKeys(UInt32 downKey, UInt32 upKey) override;
    OSDictionary* BuildPrefsProperty() override;
    void InstallPrefs(OSDictionary* prefs) override;
};

// A user process: its kernel session (identity, ports) and the messages sent to its ports.
class Process
{
public:
    explicit Process(uint32_t uid);
    // Opens a 'PIUC' connection on the engine; 0 on failure.
    uint32_t Open(com_orvo_driver_FWA_Engine* engine, bool crossEndian = false);
    IOReturn SetPort(uint32_t connection, uint32_t port, uint64_t reference);
    IOReturn Close(uint32_t connection);
    // Notification messages received (as the process gets them), oldest first; cleared by Take.
    std::vector<std::vector<uint8_t>> Take();
    task_t Task() const { return fSession.task(); }

private:
    struct Inbox
    {
        std::mutex lock;
        std::vector<std::vector<uint8_t>> messages;
    };
    std::shared_ptr<Inbox> fInbox = std::make_shared<Inbox>();
    IOKitServerSession fSession;
};

class PiucTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A client of a process of the user, opened directly on the engine (no ports).
    com_orvo_driver_FWA_UserClient* Open(uint32_t uid, bool crossEndian = false);
    // The newest client in the engine's list.
    com_orvo_driver_FWA_UserClient* Newest() const;
    // Calls a method as the dispatcher does, with the structure sizes given.
    static IOReturn Call(com_orvo_driver_FWA_UserClient* client, uint32_t selector, const void* in,
                         uint32_t inSize, void* out, uint32_t outSize);

    Log fLog;
    RecordingDevice* fDevice = nullptr;
    RecordingBox* fBox = nullptr;
    com_orvo_driver_FWA_Engine* fEngine = nullptr;
    std::vector<std::unique_ptr<task>> fTasks;
    std::vector<com_orvo_driver_FWA_UserClient*> fClients; // opened directly, closed at the end
};

// Property dictionaries for the tests, built from text in the serialiser's form.
OSDictionary* Dict(const std::string& body);
UInt32 Number(OSObject* o);
} // namespace piuctest
