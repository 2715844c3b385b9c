#pragma once
// The configuration of a FireWire video interface (Zel3, Zel4), reached through the 'cnfg'
// connection of its configuration driver: quadlet reads and writes of the interface's registers and
// of the driver's pseudo-registers ('isoc', 'pid ', 'sped', 'avid'), the isochronous claim, the
// asynchronous-stream send that loads an FPGA, and one receive buffer shared with the driver. Every
// setting is kept in a cached register binding; the capture and the four playback configurations
// are the quadlets of FireWireConfigModes.h. The driver's register-written messages become status
// bits and cached values; the gate arrays (the Virtex and the Stratix FPGA) are reached raw. The
// settings vocabulary (which field of which register each accessor changes), the formats the
// model carries, the bus bandwidth rule and the delays are in FireWireVideoSettings.cpp.
//
// Threads: driver messages on the process's notification thread, under Zorbine::GlobalMutex;
// StatusChanged and ConfigChanged on the main thread's 0.1 s timer; setters from the main thread
// and from the streaming code.
#include "firewire/FireWireConfigModes.h"
#include "lib/VideoConfig.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class FireWireVideoConfig : public VideoConfig
{
public:
    // Register addresses (quadlet addresses as the connection takes them).
    static constexpr uint32_t kVSyncHighRegister = 4;
    static constexpr uint32_t kVSyncLowRegister = 8;
    static constexpr uint32_t kSettingsRegister = 12;
    static constexpr uint32_t kIsocRegister = 16;
    static constexpr uint32_t kTaskRegister = 20;
    static constexpr uint32_t kStatusRegister = 28;
    static constexpr uint32_t kModeRegister = 48;
    static constexpr uint32_t kCaptureConfigRegister = 52;
    static constexpr uint32_t kPlaybackRegister = 56;
    static constexpr uint32_t kVirtexInfoRegister = 60;
    static constexpr uint32_t kDisplayRegister = 64;
    static constexpr uint32_t kNTSCSetupRegister = 512;
    static constexpr uint32_t kAnalogFormatRegister = 516;
    static constexpr uint32_t kHDColorRegister = 520;
    static constexpr uint32_t kHDMIRegister = 532;
    static constexpr uint32_t kPictureRegister = 544;
    static constexpr uint32_t kDataQuadlet0Register = 768;
    static constexpr uint32_t kFlagsRegister = 772;
    static constexpr uint32_t kPALConfigRegister = 776;
    static constexpr uint32_t kNTSCConfigRegister = 780;
    static constexpr uint32_t k720pConfigRegister = 784;
    static constexpr uint32_t k1080iConfigRegister = 788;
    static constexpr uint32_t kCoreMediaIORegister = 792;
    static constexpr uint32_t kBandwidthRegister = 804;
    static constexpr uint32_t kAvidAudioRegister = 812;
    static constexpr uint32_t kAudioRateRegister = 0xF0000B14;
    static constexpr uint32_t kBootloaderRegister = 0xF0000B28;
    static constexpr uint32_t kAudioBanksRegister = 0xF0000C94;
    static constexpr uint32_t kCaptureTimecodeRegister = 0xF0000C9C;
    static constexpr uint32_t kCaptureTimestampRegister = 0xF0000C9D;
    static constexpr uint32_t k9PinTCStateRegister = 0xF0000C9E;
    static constexpr uint32_t kVirtexBase = 0x300000;
    static constexpr uint32_t kStratixBase = 0x200000;
    static constexpr uint32_t kSpeedAddress = 0x73706564; // 'sped'
    static constexpr uint32_t kAvidAddress = 0x61766964;  // 'avid'
    static constexpr uint32_t kPlugAddress = 0x78706E70;  // 'xpnp'

    // Data quadlet 0's low 16 bits on an interface this library has set up.
    static constexpr unsigned long kInitMark = 0x0CA2;

    // Operation modes (bits 30-31 of the mode register).
    static constexpr unsigned long kOperationMask = 0xC0000000;
    static constexpr unsigned long kOperationConversion = 0;
    static constexpr unsigned long kOperationCapture = 0x40000000;
    static constexpr unsigned long kOperationPlayback = 0x80000000;

    // Status bits this class keeps in the status word. The 'avid' bit is sticky like the input's:
    // an interface's status report between the mark's change and the next dispatch must not lose it
    // (a window waiting for the mark to clear would never hear), and the dispatch clears it.
    static constexpr uint32_t kStatusSticky = 0x40400008;
    static constexpr uint32_t kStatusKept = 0x17800000;
    static constexpr uint32_t kStatusReadData = 0x4;
    static constexpr uint32_t kStatusInputChanged = 0x400000;
    static constexpr uint32_t kStatusIsocChanged = 0x800000;
    static constexpr uint32_t kStatusGone = 0x2000000;
    static constexpr uint32_t kStatusBack = 0x4000000;
    static constexpr uint32_t kStatusUnavailable = 0x10000000;
    static constexpr uint32_t kStatusAvidChanged = 0x40000000;

    // The driver's notification: type, quadlet address and value at these offsets; 40 bytes.
    static constexpr unsigned long kMessageSize = 40;
    static constexpr unsigned long kMessageTypeOffset = 24;
    static constexpr unsigned long kMessageAddressOffset = 28;
    static constexpr unsigned long kMessageValueOffset = 32;
    static constexpr uint32_t kMessageQuadletChanged = 2;

    // Opens the connection, reads (or on first use sets up) the interface and announces the open.
    // Throws an int -50 or the driver's refusal as a long.
    explicit FireWireVideoConfig(const VideoService& service);
    ~FireWireVideoConfig() override;

    // Where DumpGateArrayInfo writes its files; empty (the default) for nowhere. A folder that does
    // not exist is refused.
    static bool SetDebugFolder(const std::string& folder);
    static std::string GetDebugFolder();

    // ^VideoConfig
    FireWireVideoConfig* GetFireWireVideoConfig(bool) override { return this; }
    void HandleUserClientCallBack(const void* message, unsigned long size) override;
    bool ReadQuadletSync(unsigned long address, unsigned long& value) override;
    bool WriteQuadletSync(unsigned long address, unsigned long value) override;
    using VideoConfig::ReadQuadletSync;
    using VideoConfig::WriteQuadletSync;
    void ReadVideoData() override;
    unsigned long ReadVideoDelay() const override;
    unsigned long ReadVideoCaptureDelay() const override;
    // Whole frames (rounded, halves away from zero); ReadVideoPlaybackDelayFrames has the fraction.
    unsigned long ReadVideoPlaybackDelay() const override;
    unsigned long ReadVideoConversionDelay() const override;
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
    void SetAutoDetectFormatMode(unsigned long value, SendOption option) override;
    bool IsVideoEnabled() override;
    bool IsPlaybackOnly() override;
    bool DefaultModeIsPlayback() override { return IsPlaybackOnly(); }
    unsigned long GetInputSource() const override;
    unsigned long GetPauseInterlacedMode() override;
    unsigned long GetPauseInterlacedField() override;
    unsigned long GetOperationMode() const override;
    unsigned long GetAutoDetectFormatMode() override;
    unsigned long GetPlaybackClockSource() override;
    bool DoesHWSupportFormat(const VideoFormat& format) override;
    UString GenerateFormatAndRateString(const VideoFormat& format, UString rateText) override;
    UString GetVideoInputName(unsigned long input) override;
    UString GetDriverVersionString() override;
    unsigned long GetFirmwareVersion() override;
    unsigned long GetBootloaderVersion() override;
    ConfigMode& GetCaptureConfigRef() override { return fCapture; }
    ConfigMode& GetPlaybackConfigRef() override { return *fCurrentPlayback.load(); }
    ConfigMode* GetFireWireCaptureConfigMode() override { return &fCapture; }
    ConfigMode* GetFireWirePlaybackConfigMode() override { return fCurrentPlayback.load(); }
    void MaybeDispatchChangeNotifications() override;
    unsigned long SetCurIsocPriority(unsigned long priority) override;
    kern_return_t DisableTimeCodeQueryDelay() override;
    bool CanSendTimecodeOnPlayback() override { return true; }
    void SendTimeCode(unsigned long long hostTime, int a, int b, int c, int d, bool first, bool second,
                      TimecodeDelta delta, VideoFrame* frame) override;

    // Added operations.
    virtual UString GetAudioDriverVersionString();
    virtual void SetHDMISource(unsigned long value, SendOption option);
    virtual void SetPulldownMode(unsigned long value, SendOption option);
    virtual void SetUpConvertSharpness(unsigned long value, SendOption option);
    virtual void SetNTSCBroadcastLegalizer(unsigned long value, SendOption option);
    virtual void SetPALBroadcastLegalizer(unsigned long value, SendOption option);
    virtual void SetDeinterlacingMode(unsigned long value, SendOption option);
    virtual void SetFrameEdgeLimit(unsigned long value, SendOption option);
    virtual void SetUpConversionMode(unsigned long value, SendOption option);
    virtual void SetDownConversionMode(unsigned long value, SendOption option);
    virtual void SetSDColorSpace(unsigned long value, SendOption option);
    virtual void SetHDColorSpace(unsigned long value, SendOption option);
    virtual void SetConsolePreview(unsigned long value, SendOption option);
    virtual void SetConsolePreviewQuality(unsigned long value, SendOption option);
    virtual void SetBypassUpconvertColorConvert(unsigned long value, SendOption option);
    virtual void SetBypassDnconvertColorConvert(unsigned long value, SendOption option);
    // Register 16: channel (cached) and speed & 0x300 (with the option).
    virtual void SetupIsoc(unsigned long channel, unsigned long speed, SendOption option);
    virtual void SetVSyncAddress(unsigned long high, unsigned long low);
    virtual void SetTaskBits(unsigned long bits);
    virtual bool IsSDInput();
    virtual bool IsHDInput();
    virtual unsigned long GetPulldownMode();
    virtual unsigned long GetUpConvertSharpness();
    virtual unsigned long GetNTSCBroadcastLegalizer();
    virtual unsigned long GetPALBroadcastLegalizer();
    virtual unsigned long GetDeinterlacingMode();
    virtual unsigned long GetFrameEdgeLimit();
    virtual unsigned long GetHDMISource();
    virtual unsigned long GetUpConversionMode();
    virtual unsigned long GetDownConversionMode();
    virtual unsigned long GetSDColorSpace();
    virtual unsigned long GetHDColorSpace();
    virtual unsigned long GetConsolePreview();
    virtual unsigned long GetConsolePreviewQuality();
    virtual unsigned long GetBypassUpconvertColorConvert();
    virtual unsigned long GetBypassDnconvertColorConvert();
    virtual bool CanDoFullRasterBandwidth(unsigned long bandwidth);
    virtual void SetFullRasterBandwidth(unsigned long bandwidth, SendOption option);
    virtual unsigned long GetFullRasterBandwidth();
    virtual unsigned long GetAvidAudioBank(int bank, bool flag);
    virtual void SetAvidAudioBank(int bank, bool flag, unsigned long value, SendOption option);
    virtual unsigned long GetAvidAudioBankState();
    virtual void SetAvidAudioBankState(unsigned long value, SendOption option);
    virtual unsigned long GetAvidAudioBanksCount();
    virtual void SetAvidAudioBanksCount(int count, SendOption option);
    virtual bool GetInUseByAvid();
    virtual void SetInUseByAvid(bool inUse);
    // True when a stream of that many video bytes per packet does NOT fit a 400 Mbit/s bus beside
    // the interface's audio.
    virtual bool ValidateCanDoFW(unsigned long speed, unsigned long videoPacketBytes);
    virtual void SetPlaybackConfigRef(VideoConfig::FireWireConfigMode* mode);
    virtual PlaybackNTSCConfigMode* GetNTSCPlaybackConfig() { return &fNTSC; }
    virtual PlaybackPALConfigMode* GetPALPlaybackConfig() { return &fPAL; }
    virtual Playback720pConfigMode* Get720pPlaybackConfig() { return &f720p; }
    virtual Playback1080iConfigMode* Get1080iPlaybackConfig() { return &f1080i; }
    // 2 PAL, 4 720p, 5 1080i, any other NTSC; and back (NTSC and anything else 3).
    virtual VideoConfig::FireWireConfigMode* OffsetToPlaybackConfigMode(unsigned long offset);
    virtual unsigned long PlaybackConfigModeToOffset(VideoConfig::ConfigMode* mode);
    // Register 56 := the current playback configuration's quadlet, its clock source (bits 16-17) kept.
    virtual void ActivatePlaybackConfigRef();
    virtual void SetPlaybackOnly(bool on);
    virtual void SetVideoEnabled(bool on, SendOption option);
    // The loaded FPGA image's capability mask in bits 8-23.
    virtual unsigned long GetVirtexInfo();
    virtual bool SendBufferAsyncStream(void* data, unsigned long length, unsigned long channel,
                                       unsigned long speed);
    virtual unsigned long GateArrayPeek(unsigned int base, unsigned int reg);
    virtual void GateArrayPoke(unsigned int base, unsigned int reg, unsigned int value, bool remember);
    // Writes "GateInfo<n>.txt" into the debug folder; false when there is none or the file cannot
    // be written.
    virtual bool DumpGateArrayInfo(int n);
    virtual void Set9PinTCState(unsigned long state);
    // The address where the shared receive buffer is mapped into this program; 0 on failure.
    virtual mach_vm_address_t AllocateClientIsocBuffer(unsigned long size);
    virtual void DeallocateClientBuffer();

    void UpdateCurrentPlaybackConfig();
    void UpdateSerialDriverMode();
    void ClearGateArraySettings();
    void RePokeGateArraySettings();
    void SetCoreMediaIOFormat(unsigned long format, unsigned long rateID, SendOption option);
    unsigned long GetCoreMediaIOFormat();
    unsigned long GetCoreMediaIOFrameRateID();
    // Playback delay in frames, with its fraction (2.4 for 24-frame HD material).
    float ReadVideoPlaybackDelayFrames() const;
    mach_vm_address_t GetClientBuffer() const { return fClientBuffer.load(); }
    std::vector<std::pair<unsigned long, unsigned long>> GetGateArraySettings() const;

private:
    bool CallScalar(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out, uint32_t outCount,
                    kern_return_t* result = nullptr);
    // The bit field of a binding: value & mask replaces those bits; every other bit is kept.
    static void SetField(CSRBinding<unsigned long>& b, unsigned long mask, unsigned long value,
                         SendOption option, bool notify = true);
    void SetOperationBits(unsigned long bits, SendOption option, bool notify);
    // Plug states of the driver's 'xpnp'.
    void HandlePlugState(unsigned long state);
    void HandleQuadletChanged(uint32_t address, uint32_t value);
    CSRBinding<unsigned long>* SettingBinding(uint32_t address);

    CSRBinding<unsigned long> fVSyncHigh;
    CSRBinding<unsigned long> fVSyncLow;
    CSRBinding<unsigned long> fMode;
    // 64 bits wide: the mapped address is a pointer of this program.
    std::atomic<mach_vm_address_t> fClientBuffer{0};
    CaptureConfigMode fCapture;
    PlaybackPALConfigMode fPAL;
    PlaybackNTSCConfigMode fNTSC;
    Playback720pConfigMode f720p;
    Playback1080iConfigMode f1080i;
    std::atomic<VideoConfig::FireWireConfigMode*> fCurrentPlayback;
    CSRBinding<unsigned long> fPlayback;
    CSRBinding<unsigned long> fIsoc;
    CSRBinding<unsigned long> fTask;
    CSRBinding<unsigned long> fDisplay;
    CSRBinding<unsigned long> fHDColor;
    CSRBinding<unsigned long> fBandwidth;
    CSRBinding<unsigned long> fAvidAudio;
    CSRBinding<unsigned long> fBootloader;
    mutable std::mutex fGateArrayLock;
    std::vector<std::pair<unsigned long, unsigned long>> fGateArraySettings;
    std::atomic<uint32_t> fPendingTimestamp{0};
    std::atomic<bool> fResumed{false};
    std::atomic<bool> fTimeCodeQueryDelay{true};
    std::atomic<bool> fVideoEnabled{true};
};
