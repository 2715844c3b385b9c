#pragma once
// The configuration of a PCI (or Thunderbolt) video card: its 'cnfg' connection, the card's
// registers mirrored in typed bindings, the driver's messages turned into status and
// configuration changes, video DMA started and stopped for the capture and playback modes, the
// frame clock from which frame times are computed, the claim of the streaming hardware and the
// card's audio sample rate. The settings vocabulary (which field of which register each accessor
// changes) is in PCIVideoSettings.cpp.
//
// Threads: driver messages on the process's notification thread; StatusChanged and ConfigChanged
// on the main thread's 0.1 s timer; the frame clock and the DMA state under the config's own mutex,
// cache updates from messages under Zorbine::GlobalMutex.
#include "UI/Mutex.h"
#include "lib/VideoConfig.h"
#include "pci/PCIConfigModeImpl.h"

#include <cstdint>
#include <memory>

// One colour component's slope, offset and power.
struct ASCCDL_Component_SOP
{
    float slope = 0, offset = 0, power = 0;
};

// The colour decision list of one path (capture or playback).
struct ASCCDL
{
    ASCCDL_Component_SOP sop[3];
    float saturation = 0;
    bool enabled = false;
};

class PCIVideoConfig : public VideoConfig
{
public:
    // Opens the connection and reads the card's registers. Throws an int -50 or a long (the
    // driver's refusal, or its answer to the status read other than offline).
    explicit PCIVideoConfig(const VideoService& service);
    ~PCIVideoConfig() override;

    // ^VideoConfig
    PCIVideoConfig* GetPCIVideoConfig(bool) override { return this; }
    void HandleUserClientCallBack(const void* message, unsigned long size) override;
    bool ReadQuadletSync(unsigned long address, unsigned long& value) override;
    bool WriteQuadletSync(unsigned long address, unsigned long value) override;
    bool ReadQuadletSync(unsigned long address, unsigned long long& value) override;
    bool WriteQuadletSync(unsigned long address, unsigned long long value) override;
    bool ReadQuadletSync(unsigned long address, ThreeFloats& value) override;
    bool WriteQuadletSync(unsigned long address, const ThreeFloats& value) override;
    void ReadVideoData() override;
    unsigned long ReadVideoDelay() const override { return 0; }
    unsigned long ReadVideoCaptureDelay() const override { return 1; }
    // Whole frames, as the base declares it (the card's delay is one frame).
    unsigned long ReadVideoPlaybackDelay() const override { return 1; }
    unsigned long ReadVideoConversionDelay() const override { return 0; }
    void SetOperationMode(unsigned long value, SendOption option) override;
    void SetInputSource(unsigned long value, SendOption option) override;
    void SetTimecodeDest(unsigned long value, SendOption option) override;
    void SetSDIOutTimecodeFormat(unsigned long value, SendOption option) override;
    unsigned long GetTimecodeSource() override;
    unsigned long GetTimecodeDest() override;
    unsigned long GetSDIOutTimecodeFormat() override;
    void SetTimecodeSource(unsigned long value, SendOption option) override;
    void SetPauseInterlacedMode(unsigned long value, SendOption option) override;
    void SetPauseInterlacedField(unsigned long value, SendOption option) override;
    void SetHDMIOutMode(unsigned long value, SendOption option) override;
    void SetNTSCSetup(unsigned long value, SendOption option) override;
    void SetHDMIColorSpace(unsigned long value, SendOption option) override;
    void SetAnalogFormat(unsigned long value, SendOption option) override;
    void SetPlaybackClockSource(unsigned long value, SendOption option) override;
    void SetAutoDetectFormatMode(unsigned long, SendOption) override {}
    bool IsVideoEnabled() override { return true; }
    bool IsPlaybackOnly() override { return false; }
    bool DefaultModeIsPlayback() override;
    unsigned long GetInputSource() const override;
    unsigned long GetPauseInterlacedMode() override;
    unsigned long GetPauseInterlacedField() override;
    unsigned long GetOperationMode() const override;
    unsigned long GetAutoDetectFormatMode() override { return 0; }
    unsigned long GetPlaybackClockSource() override;
    // '2vuy' and 'v210' only.
    bool DoesHWSupportFormat(const VideoFormat& format) override;
    // "1080i 29.97 10-bit": the lines and their scan letter, the rate text when given, the name.
    UString GenerateFormatAndRateString(const VideoFormat& format, UString rateText) override;
    UString GetVideoInputName(unsigned long input) override;
    UString GetDriverVersionString() override;
    unsigned long GetFirmwareVersion() override;
    unsigned long GetBootloaderVersion() override;
    bool CanSendVANC(const VideoFormat&) override { return false; }
    ConfigMode& GetCaptureConfigRef() override { return fMode; }
    ConfigMode& GetPlaybackConfigRef() override { return fMode; }
    ConfigMode* GetPCIConfigMode() override { return &fMode; }
    void MaybeDispatchChangeNotifications() override;
    unsigned long SetCurIsocPriority(unsigned long priority) override;
    kern_return_t DisableTimeCodeQueryDelay() override;
    bool CanSendTimecodeOnPlayback() override;
    // Hours, minutes, seconds and frames as BCD bytes 0 to 3 of the time-code word.
    void SendTimeCode(unsigned long long hostTime, int hours, int minutes, int seconds, int frames,
                      bool dropFrame, bool flag, TimecodeDelta, VideoFrame*) override;

    // Added operations.
    // The name of the program that holds the streaming hardware; empty when none.
    virtual UString GetVideoClientName();
    // 0 fine, 1 the input cannot carry HD, 2 720p below 50 frames per second needs SDI.
    virtual int CheckInputSourceCompatibility();
    virtual void SetCaptureClockSource(unsigned long value, SendOption option);
    virtual void SetDACMode(unsigned long value, SendOption option);
    virtual void SetSDIPatchThruMode(unsigned long value, SendOption option);
    virtual void SetColorDecisionList(bool playback, const ASCCDL& list, SendOption option);
    virtual unsigned long GetCaptureClockSource();
    virtual unsigned long GetDACMode();
    virtual unsigned long GetSDIPatchThruMode();
    // The detected format as a mode-register value (format | rate id); false when none is known.
    virtual bool GetDetectedVideoFormat(unsigned long& format);
    virtual bool GetDetectedRefInFormat(unsigned long& format);
    // The detected audio's rate in Hz; false when there is none.
    virtual bool GetDetectedHDMIAudioFormat(unsigned long& rate);
    virtual bool GetDetectedSDIAudioFormat(unsigned long& rate);
    virtual ASCCDL GetColorDecisionList(bool playback);
    virtual void SetAudioInputTrim(int bankSet, int channel, signed char trim, SendOption option);
    virtual void SetAudioTrimPair(int bankSet, int channel, bool paired, SendOption option);
    virtual void SetAudioInputBank(int bank, unsigned long value, SendOption option);
    virtual void SetAudioOutputBank(int shift, unsigned long value, SendOption option);
    virtual void SetAudioDownmixMode(unsigned long value);
    virtual void SetCaptureType(unsigned long value);
    virtual void SetPreferred1080pFormat(unsigned long value, SendOption option);
    virtual void SetPALDominance(unsigned long value);
    virtual void SetVideoDMAMode(unsigned long value, SendOption option);
    virtual signed char GetAudioInputTrim(int bankSet, int channel);
    virtual bool GetAudioTrimPair(int bankSet, int channel);
    virtual unsigned long GetAudioInputBank(int bank);
    virtual unsigned long GetAudioOutputBank(int shift);
    virtual unsigned long GetAudioDownmixMode();
    virtual unsigned long GetCaptureType();
    virtual unsigned long GetPreferred1080pFormat();
    virtual unsigned long GetVideoDMAMode();
    // Hz of the card's sample-rate code.
    virtual unsigned long GetSampleRate();
    // Sets the format of that rate on the first stream of the card's audio engine; nothing when
    // the engine, the stream or the format is missing.
    virtual void SetSampleRate(unsigned long rate);
    virtual void DoFactoryReset();
    virtual void TestLEDs(bool on);
    virtual void SetDefaultOperationMode(unsigned long value);
    // This client started video DMA.
    virtual bool IsVideoStarted();
    // Some client has video active.
    virtual bool IsVideoActiveAnywhere();
    // Host ns of frame n by the frame clock.
    virtual unsigned long long GetTimeOfNthFrame(int32_t n);

    // For the capture and playback modes and the audio partner. Errors of MapBuffer, StartVideo
    // and of activating video are thrown as long.
    void MapBuffer(void* address, unsigned long length, bool capture);
    kern_return_t UnmapBuffer();
    void StartVideo(int32_t frames, unsigned long genlockWaitMs);
    void StopVideo();
    kern_return_t SetVideoActive(bool active);
    kern_return_t SetVideoClientAudioTask(bool owning);
    void GetFrameTimeInfo(uint32_t& frameCounter, unsigned long long& boundaryTime, uint32_t& frameDuration);
    unsigned long GetCoreMediaIONTSCLines();
    void SetCoreMediaIONTSCLines(unsigned long value, SendOption option);

    // A write of the configuration made by any client (the driver's type-3 message).
    void HandleWriteConfigQuadletCallBack(uint32_t address, uint32_t value, uint32_t second, uint32_t third);

private:
    // Under fMutex.
    void Start(unsigned long genlockWaitMs);
    void Stop();
    void FrameBoundary(uint64_t syncTime, uint64_t frameNs);
    void Genlock(bool locked, bool muted);
    // Reads the card's status at opening.
    void ReadDeviceStatus();
    // Sets a 772 bit (send when changed).
    void SetFlagBit(unsigned long bit, unsigned long value);
    bool CallScalar(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out, uint32_t outCount,
                    kern_return_t* result = nullptr);
    // The colour register at `address` (140 to 160).
    CSRBinding<ThreeFloats>& ColorBinding(uint32_t address);

    PCIConfigModeImpl fMode;
    Zorbine::Mutex fMutex; // the frame clock and the DMA state
    bool fDMARequested = false;
    bool fVideoStarted = false;
    uint32_t fFrameCounter = 0;
    uint64_t fLastBoundary = 0;  // host ns
    uint32_t fFrameDuration = 0; // ns
    int32_t fFramesInRing = 0;

    CSRBinding<unsigned long> fFirmwareVersion;
    CSRBinding<unsigned long> fBootloaderVersion;
    CSRBinding<unsigned long> fVideoDMAMode;
    CSRBinding<unsigned long> fDetectedFormat;
    CSRBinding<unsigned long> fRefresh104;
    CSRBinding<unsigned long> fColorEnables;
    CSRBinding<ThreeFloats> fColors[6]; // 140, 144, 148 capture; 152, 156, 160 playback
    CSRBinding<unsigned long> fDetectedRefFormat;
    CSRBinding<unsigned long long> fSaturation;
    CSRBinding<unsigned long> fAnalogFormatMirror;
    CSRBinding<unsigned long> fNTSCSetupMirror;
    CSRBinding<unsigned long> fHDMIMirror;
    CSRBinding<unsigned long> fTrimPairs;
    CSRBinding<unsigned long long> fInputTrims;
    CSRBinding<unsigned long> fAudioBanks;
    CSRBinding<unsigned long long> fInputTrims2;
    CSRBinding<unsigned long> fHDMIAudio;
    CSRBinding<unsigned long> fSDIAudio;
    std::atomic<uint32_t> fSampleRateCode{1};
};
