// The Zel3 (box type 17) and Zel4 (33) video interfaces: analog, AES/EBU, ADAT optical and SDI/HDMI
// banks of 8 channels, an audio-only mode beside the video mode (which follows the video clock and
// reports the audio delay for video synchronisation), sample-rate converters whose setting picks
// the banks at quad rate, time-code frame number and rate registers, and a 16 x 32 register mixer
// that reports its values back as a byte stream (device/ZelMixer.h).
#pragma once

#include "device/DataQueue.h"
#include "device/models/ZelMixer.h"
#include "device/com_orvo_driver_FWA_BoxDSP.h"

class com_orvo_driver_FWA_BoxZel3 : public com_orvo_driver_FWA_BoxDSP
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxZel3)

public:
    // Registers.
    static constexpr UInt32 kRegMeterMode = 0xf0000b24;
    static constexpr UInt32 kRegDeviceToHostAddress = 0xf0000b38;
    static constexpr UInt32 kRegConverter = 0xf0000c90;
    static constexpr UInt32 kRegBanks = 0xf0000c94;
    static constexpr UInt32 kRegAudioDelay = 0xf0000c98;
    static constexpr UInt32 kRegFrameNumber = 0xf0000c9c;
    static constexpr UInt32 kRegFrameRate = 0xf0000ca0;
    static constexpr UInt32 kRegVideoMode = 0x00000030;
    static constexpr UInt32 kVideoModeMask = 0xC0000007;
    static constexpr UInt32 kAudioOnlyBit = 0x10000;
    static constexpr UInt32 kWordClockOut = 0x08000000;
    static constexpr UInt32 kMaxSampleDelay = 38400;
    static constexpr UInt32 kMixerQueueBytes = 32768;
    static constexpr UInt32 kBusClockCode = 9;

    // ---- the model's tables
    // The BCD frame-number word of eight digits (each taken modulo 10).
    static UInt32 FrameNumberWord(const UInt8 digits[8]);
    // The frame-rate register value of a time-code type and format.
    static UInt32 FrameRateCode(UInt32 type, UInt32 format);
    // The sample delays reported for video synchronisation. The output delay is 0 when the delay
    // exceeds 38400 samples (the interface cannot delay its output further), the input delay is
    // capped there.
    static UInt32 OutputSampleDelay(bool audioOnly, UInt32 videoMode, UInt32 delay, UInt32 multiplier);
    static UInt32 InputSampleDelay(bool audioOnly, UInt32 videoMode, UInt32 delay, UInt32 multiplier);

    // ---- box operations
    bool SetEngine(com_orvo_driver_FWA_Engine* engine) override;
    bool CreateStreams() override;
    IOAudioStream* GetAnalogStream(IOAudioStreamDirection direction) override;
    bool Gestalt(UInt32 selector) override { return selector <= 5 && ((0x27u >> selector) & 1); }
    UInt32 GetNumInputs() override;
    UInt32 GetNumOutputs() override;
    UInt32 GetOutputLatency() override { return 4; }
    UInt32 GetInputLatency() override { return 5; }
    const char* GetBaseDeviceName() override { return "Orvo Zel3"; }
    void GetInitialSampleRate(unsigned& rate) override;
    bool CheckStatus(UInt8) override { return false; }
    UInt32 BuildConfigWord() override;
    IOReturn SetSampleRate(int rate) override;
    void SetSampleRateConverters(UInt32 setting) override;
    UInt32 GetDefaultClockSourceIndex() override { return fAudioOnly ? 1 : 0; }
    UInt32 GetInternalClockSource() override { return fAudioOnly ? 1 : 0; }
    bool SetOptionWord(UInt32 index, UInt32 word) override;
    UInt32 OptionWord(UInt32) override { return 0; }
    UInt32 GetSampleRateMultiplier() override;
    bool InitFromBoxState() override;
    bool RebuildClockSources() override;
    bool DoesThisBoxCurrentlySupportExternalClocks() override { return fAudioOnly; }
    UInt32 GetVideoMode() override;
    IOReturn SendExtendedConfig(int value) override;
    bool DeviceHasNewPLL() override { return true; }
    void SendBlockReadAddress(bool on) override;
    IOReturn SendIsocControlWord(UInt32 value) override;
    void UpdateVardexFromDevice(const UInt8* bytes, UInt32 length) override;
    void SetOpticalMode(bool input, int mode) override;
    bool SupportsVideo() override { return true; }
    bool DoPhonesAssignInDriver() override { return GetSampleRateMultiplier() < 4; }
    void SetPhonesAssign(UInt32 source) override;
    UInt32 GetPhonesDestInFWBuffer() override { return 2; }
    UInt32 GetPhonesSrcInFWBuffer() override { return fPhonesPosition; }
    void SetAudioBankControl(UInt32 word) override;
    void SetAddAudioDelay(UInt32 value) override;
    void SetVardexDelayDuringConversion(UInt32 value) override;
    void SetSMPTELockTachState(UInt32 state) override;
    void ReadLevelMeters(const FireWireLevelMeterRequest* request,
                         FireWireLevelMeterResults* results) override;
    void GetVardexState(VardexState* out, UInt32& pending) override;
    void SetVardexState(const VardexState* state) override;
    void PushVardexState(VardexState* state) override;
    bool MidiIsSupported() const { return true; }
    // Time code (audio-only mode only): the frame number as eight digits, the frame rate.
    void WriteSMPTEFrameNumber(unsigned hoursTens, unsigned hoursUnits, unsigned minutesTens,
                               unsigned minutesUnits, unsigned secondsTens, unsigned secondsUnits,
                               unsigned framesTens, unsigned framesUnits) override;
    IOReturn SetFrameRate(UInt32 type, UInt32 format) override;
    void WriteCallback(UInt32 word) override;
    InputBufferWatcher* NewInputBufferWatcher() override;
    bool DoVardexStereoInDriver() override { return false; }
    UInt32 GetDimLevel(UInt32 output) override;
    bool DoMainVolLevelInDriver() override { return true; }
    UInt32 GetMainVolLevel(SInt32 streamStart, UInt32 channel) override;
    bool HasDisabledBus() override { return false; }
    void SetTalkbackOutput(UInt32 output, UInt32 on) override;
    void SetListenbackOutput(UInt32 output, UInt32 on) override;
    bool IsSlavingToBus() override { return fClockCode == kBusClockCode; }
    void FactoryResetHappened() override;
    bool UpdateVideoMode() override;
    bool VideoModeChanged() override;
    bool CurrentlyCapableOfSMPTEGen() const override { return fAudioOnly && (fAudioBankControl & 0x100); }
    UInt32 GetOutputSampleDelay() override;
    UInt32 GetInputSampleDelay() override;
    bool StartShouldWaitForClockLock() override { return fClockCode != kBusClockCode; }
    void HandleWorkEvent(UInt32 bits) override;
    bool InitHook() override;
    // No DSP poke at the end of the start: the metered bus is chosen by the meter reads.
    void FinishInitHook() override {}
    void SetTalkbackControl() override;
    void UpdateTalkbackStates(bool talkback, bool listenback) override;
    void SetTalkbackActive(UInt32 on) override;
    void SetListenbackActive(UInt32 on) override;
    void SetCommonVardexState(const VardexState* state) override;
    void SetCommonVardexBusState(const VardexState* state) override;
    UInt32 GetNumVardexInputs() override;
    void NumVardexInputsChanged() override;

    // New operations.
    virtual void SetProgMeters(UInt32 mode);
    virtual void SetWordOutMode(UInt32 mode);

    IOReturn WriteAudioDelayRegister();
    IOReturn WriteBankControl();
    IOReturn WriteOpticalPhones();
    void UpdateInterestingMixParams();
    // Lays the streams out for the bank word in force (the converter's at quad rate).
    void SetupStreams();
    // The output pair table, the phones position and the main volume levels.
    void DeterminePhonesSrcInFWbuffer(UInt32 source);
    void DetermineMainVolLevels();

    // Read access for the engine's time-code side and tests.
    bool IsAudioOnly() const { return fAudioOnly; }
    UInt32 GetVideoModeWord() const { return fVideoModeWord; }
    UInt32 GetAudioDelay() const { return fAudioDelay; }
    UInt32 GetAddedAudioDelay() const { return fAddedAudioDelay; }
    UInt32 GetDelayDuringConversion() const { return fDelayDuringConversion; }
    UInt32 GetMeterOptionWord() const { return fMeterOptionWord; }
    UInt32 GetPhonesSource() const { return fPhonesAssign; }
    UInt32 GetTalkbackControlWord() const { return fTalkbackControl; }
    UInt32 GetTimeCodeWord() const { return fSMPTEFrameNumber; }
    UInt32 GetOutputPair(UInt32 n) const { return n < zel::kPairs ? fOutputPairs[n] : 15; }
    UInt32 GetNthAvailableOutputPair(UInt32 n) const { return GetOutputPair(n); }
    UInt8 GetPhonesMode() const { return fPhonesMode; }
    const zel::MixerStream& GetMixerStream() const { return fMixerStream; }

protected:
    void free() override;

    // What the byte-stream parser reports to the box.
    class StreamClient : public zel::MixerStreamClient
    {
    public:
        explicit StreamClient(com_orvo_driver_FWA_BoxZel3* box) : fBox(box) {}
        void SetBusMeter(UInt32 bus, UInt32 value) override;
        void SetInputMeter(UInt32 input, UInt32 value) override;
        void FaderGainsChanged() override { fBox->fMetersDirty = true; }
        void MainVolumeChanged() override { fBox->DetermineMainVolLevels(); }
        void SetPhonesMode(UInt8 mode) override { fBox->fPhonesMode = mode; }

    private:
        com_orvo_driver_FWA_BoxZel3* fBox;
    };

    static void ReadCompleted(IOReturn status, void* context, com_orvo_driver_FWA_Command* command);
    void ReadResult(com_orvo_driver_FWA_Command* command, IOReturn status, UInt32 value);
    IOReturn WriteMixerSync(UInt32 address, UInt32 value);
    bool SetBusFlag(UInt32 output, UInt32 bit, bool on);
    void SetZelFaderGains();
    UInt32 BankWordInForce() const;

    com_orvo_driver_FWA_Command* fOpticalPhonesRead = nullptr; // owned, all eight
    com_orvo_driver_FWA_Command* fConfigRead = nullptr;
    com_orvo_driver_FWA_Command* fMeterModeRead = nullptr;
    com_orvo_driver_FWA_Command* fTimeCodeWrite = nullptr;
    com_orvo_driver_FWA_Command* fBankRead = nullptr;
    com_orvo_driver_FWA_Command* fAudioDelayRead = nullptr;
    com_orvo_driver_FWA_Command* fIsocControlWrite = nullptr;
    com_orvo_driver_FWA_Command* fConverterRead = nullptr;
    UInt32 fMeterOptionWord = 0;
    DataQueue* fMixerQueue = nullptr; // owned
    UInt32 fPhonesPosition = 0;
    UInt32 fMainVolLevels[zel::kPairs] = {};
    UInt32 fAudioDelay = 0;
    UInt32 fAddedAudioDelay = 0;
    UInt32 fDelayDuringConversion = 0;
    UInt32 fWordOutMode = 0;
    UInt32 fOutputPairs[zel::kPairs] = {};
    UInt32 fTalkbackControl = 0;
    UInt32 fVideoModeWord = 0;
    bool fAudioOnly = false;
    UInt32 fLastLockBit = 0;
    UInt32 fLastIndicator = 0;
    UInt8 fPhonesMode = 0;
    zel::MixerStream fMixerStream;
    StreamClient fStreamClient{this};
};

class com_orvo_driver_FWA_BoxZel4 : public com_orvo_driver_FWA_BoxZel3
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_BoxZel4)

public:
    const char* GetBaseDeviceName() override { return "Orvo Zel4"; }
};
