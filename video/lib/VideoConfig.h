#pragma once
// One opened video device: its 'cnfg' connection, a cache of its registers, its status word, the
// parties listening to its changes and a holder count shared by VideoConfigPtr handles. The PCI
// and FireWire configurations derive from it and add their register maps and message handling.
//
// Threads: driver messages are handled on the one notification thread of the process; status and
// configuration changes reach listeners on the main thread through the 0.1 s timer; AudioStarted
// reaches them at once on the notification thread, under Zorbine::GlobalMutex.
#include "IOKit/IOKitLib.h"
#include "UI/RemoveLock.h"
#include "UI/Thread.h"
#include "UI/Timer.h"
#include "UString/UString.h"
#include "lib/VideoService.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <mutex>
#include <vector>

class FireWireVideoConfig;
class PCIVideoConfig;
class VideoFrame;

typedef uint32_t TCOffsetRate;

struct TCOffset
{
    TCOffsetRate rate;
    uint8_t hours, minutes, seconds, frames;
};

struct TimeCodeTime
{
    uint8_t hours, minutes, seconds, frames;
};

void TimeCodeTimeToTCOffset(const TimeCodeTime& time, TCOffsetRate rate, TCOffset& offset);

class VideoConfig : private Zorbine::Timer
{
public:
    // 0 keep in the cache, 1 send now, 2 send when the value differs from the last one sent.
    enum SendOption
    {
        kCacheOnly = 0,
        kSendNow = 1,
        kSendIfChanged = 2,
    };
    // A count of frames between time codes: any value may be passed, not only the named one.
    enum TimecodeDelta : int
    {
        kTimecodeDeltaNone = 0
    };

    // Slope, offset and power of one colour component.
    struct ThreeFloats
    {
        float slope, offset, power;
    };

    static constexpr uint32_t kNeverSent = 0xDEADCAFE;
    static constexpr unsigned long kDataQuadletBase = 768;
    static constexpr unsigned long kDataQuadletCount = 64;
    static constexpr uint32_t kConnectionType = 0x636E6667;   // 'cnfg'
    static constexpr unsigned long kIsocAddress = 0x69736F63; // 'isoc'
    static constexpr unsigned long kPidAddress = 0x70696420;  // 'pid '
    static constexpr uint32_t kStatusGenlock = 0x1;
    static constexpr uint32_t kStatusOffline = 0x10000000;
    static constexpr uint32_t kStatusForced = 0x1000000;

    // A cached device register of type T.
    template <class T> class CSRBinding
    {
    public:
        CSRBinding(VideoConfig& owner, uint32_t address) : fOwner(&owner), fAddress(address)
        {
            fValue = Initial();
            fLastSent = NeverSent();
        }

        // value := v; sent when forced, on option 1, or on option 2 when it differs from the last
        // value sent; a change schedules ConfigChanged when notify is set.
        void Set(T v, SendOption option, bool notify)
        {
            fValue = v;
            const bool changed = !Same(v, fLastSent);
            if (fForce || option == kSendNow || (option == kSendIfChanged && changed))
                SendNow();
            if (notify && changed)
                fOwner->ScheduleConfigChangedNotification();
        }
        bool SendNow()
        {
            fLastSent = fValue;
            return fOwner->WriteQuadletSync(fAddress, fValue);
        }
        bool ReadNow()
        {
            if (!fOwner->ReadQuadletSync(fAddress, fValue))
                return false;
            fLastSent = fValue;
            return true;
        }
        // The device holds v already (another party wrote it): cached as the value and as the
        // last value sent, so that it is not sent again.
        void Assume(T v)
        {
            fValue = v;
            fLastSent = v;
        }
        T Get() const { return fValue; }
        T GetLastSent() const { return fLastSent; }
        uint32_t GetAddress() const { return fAddress; }
        void SetForce(bool force) { fForce = force; }

    protected:
        VideoConfig* fOwner;
        uint32_t fAddress;
        T fValue;
        T fLastSent;
        bool fForce = false;

    private:
        static T Initial() { return T{}; }
        static T NeverSent()
        {
            if constexpr (std::is_same_v<T, ThreeFloats>)
            {
                ThreeFloats t;
                const uint32_t words[3] = {kNeverSent, kNeverSent, kNeverSent};
                static_assert(sizeof t == sizeof words);
                std::memcpy(&t, words, sizeof t);
                return t;
            }
            else
                return static_cast<T>(kNeverSent);
        }
        static bool Same(const T& a, const T& b)
        {
            if constexpr (std::is_same_v<T, ThreeFloats>)
                return std::memcmp(&a, &b, sizeof a) == 0;
            else
                return a == b;
        }
    };

    // A capture or playback configuration bound to one mode register.
    class ConfigMode : public CSRBinding<unsigned long>
    {
    public:
        ConfigMode(VideoConfig& owner, unsigned long address)
            : CSRBinding<unsigned long>(owner, static_cast<uint32_t>(address))
        {
        }
        virtual ~ConfigMode() = default;
        virtual unsigned long GetFrameRateID() = 0;
        virtual double GetFWFrameRateValue() = 0;
        virtual bool IsNTSC() = 0;
        virtual bool IsProgressive() = 0;
        virtual unsigned long GetFlags() = 0;
        virtual void SetFrameRateID(unsigned long id) = 0;
        virtual void SetFWFrameRateValue(double rate) = 0;
        virtual void Validate() = 0;
        virtual void CommitChanges(bool send) = 0;
    };

    // The PCI card's configuration mode: the mode register adds a format field.
    class PCIConfigMode : public ConfigMode
    {
    public:
        using ConfigMode::ConfigMode;
        virtual void SetFormat(unsigned long format) = 0;
        virtual unsigned long GetFormat() = 0;
    };

    // The FireWire interface's configuration quadlets (defined with the FireWire configuration).
    class FireWireConfigMode;

    // A party that hears of changes. Leaves its config when destroyed.
    class Listener
    {
    public:
        Listener() = default;
        virtual ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

        virtual void StatusChanged(unsigned long status);
        virtual void ConfigChanged();
        virtual void AudioStarted();

        void BeginListening(VideoConfig* config);
        void EndListening();
        VideoConfig* GetConfig() const { return fConfig; }

    private:
        VideoConfig* fConfig = nullptr;
    };

    // The process's one notification thread (a thread that only runs its run loop).
    class NotificationThread : public Zorbine::Thread
    {
    public:
        NotificationThread();
        static NotificationThread& Instance();
    };

    ~VideoConfig() override;
    VideoConfig(const VideoConfig&) = delete;
    VideoConfig& operator=(const VideoConfig&) = delete;

    virtual FireWireVideoConfig* GetFireWireVideoConfig(bool);
    virtual PCIVideoConfig* GetPCIVideoConfig(bool);
    virtual void HandleUserClientCallBack(const void* message, unsigned long size) = 0;
    virtual bool ReadQuadletSync(unsigned long address, unsigned long& value) = 0;
    virtual bool WriteQuadletSync(unsigned long address, unsigned long value) = 0;
    virtual bool ReadQuadletSync(unsigned long address, unsigned long long& value);
    virtual bool WriteQuadletSync(unsigned long address, unsigned long long value);
    virtual bool ReadQuadletSync(unsigned long address, ThreeFloats& value);
    virtual bool WriteQuadletSync(unsigned long address, const ThreeFloats& value);
    virtual void ReadVideoData() = 0;
    virtual unsigned long GetSoftwareID() const;
    virtual UString GetModelName() const;
    virtual UString GetModelShortName() const;
    virtual bool IsHWAvailable();
    virtual unsigned long Retain();
    virtual unsigned long Release();
    virtual unsigned long ReadVideoDelay() const = 0;
    virtual unsigned long ReadVideoCaptureDelay() const = 0;
    virtual unsigned long ReadVideoPlaybackDelay() const = 0;
    virtual unsigned long ReadVideoConversionDelay() const = 0;
    virtual void SetOperationMode(unsigned long, SendOption) = 0;
    virtual void SetInputSource(unsigned long, SendOption) = 0;
    virtual void SetTimecodeDest(unsigned long, SendOption) = 0;
    virtual void SetSDIOutTimecodeFormat(unsigned long, SendOption) = 0;
    virtual void SetHue(unsigned long value, SendOption option);
    virtual void SetBrightness(unsigned long value, SendOption option);
    virtual void SetContrast(unsigned long value, SendOption option);
    virtual void SetPlaybackDropFrameEnable(bool enable);
    virtual unsigned long GetHDMIOutMode();
    virtual unsigned long GetTimecodeSource() = 0;
    virtual unsigned long GetTimecodeDest() = 0;
    virtual unsigned long GetSDIOutTimecodeFormat() = 0;
    virtual unsigned long GetNTSCSetup();
    virtual unsigned long GetHDMIColorSpace();
    virtual unsigned long GetAnalogFormat();
    virtual unsigned long GetHue();
    virtual unsigned long GetBrightness();
    virtual unsigned long GetContrast();
    virtual bool GetPlaybackDropFrameEnable();
    virtual void SetTimecodeSource(unsigned long, SendOption) = 0;
    virtual void SetPauseInterlacedMode(unsigned long, SendOption) = 0;
    virtual void SetPauseInterlacedField(unsigned long, SendOption) = 0;
    virtual void SetHDMIOutMode(unsigned long, SendOption) = 0;
    virtual void SetNTSCSetup(unsigned long, SendOption) = 0;
    virtual void SetHDMIColorSpace(unsigned long, SendOption) = 0;
    virtual void SetAnalogFormat(unsigned long, SendOption) = 0;
    virtual void SetPlaybackClockSource(unsigned long, SendOption) = 0;
    virtual void SetAutoDetectFormatMode(unsigned long, SendOption) = 0;
    virtual bool IsVideoEnabled() = 0;
    virtual bool IsPlaybackOnly() = 0;
    virtual bool DefaultModeIsPlayback() = 0;
    virtual unsigned long GetInputSource() const = 0;
    virtual unsigned long GetPauseInterlacedMode() = 0;
    virtual unsigned long GetPauseInterlacedField() = 0;
    virtual unsigned long GetOperationMode() const = 0;
    virtual unsigned long GetAutoDetectFormatMode() = 0;
    virtual unsigned long GetPlaybackClockSource() = 0;
    virtual bool DoesHWSupportFormat(const VideoFormat& format) = 0;
    virtual UString GenerateFormatAndRateString(const VideoFormat& format, UString rateText) = 0;
    virtual UString GetVideoInputName(unsigned long input) = 0;
    virtual UString GetDriverVersionString() = 0;
    // 32-bit version numbers.
    virtual unsigned long GetFirmwareVersion() = 0;
    virtual unsigned long GetBootloaderVersion() = 0;
    virtual bool CanSendVANC(const VideoFormat& format);
    virtual ConfigMode& GetCaptureConfigRef() = 0;
    virtual ConfigMode& GetPlaybackConfigRef() = 0;
    virtual ConfigMode* GetFireWireCaptureConfigMode();
    virtual ConfigMode* GetFireWirePlaybackConfigMode();
    virtual ConfigMode* GetPCIConfigMode();
    virtual unsigned long GetLastStatus();
    virtual void SetTCOffset(const TCOffset& offset);
    virtual void GetTCOffset(TCOffset& offset);
    virtual void MaybeDispatchChangeNotifications() = 0;
    virtual void ScheduleConfigChangedNotification();
    virtual void GetCaptureTimecode(unsigned long& timecode, unsigned long long& timestamp);
    virtual unsigned long GetCurIsocPriority();
    // Claims (priority above 0) or releases the streaming hardware: 0 granted or released, 1 the
    // driver asks for a retry, 2 refused or failed.
    virtual unsigned long SetCurIsocPriority(unsigned long priority) = 0;
    virtual long GetOwningProcessID();
    virtual kern_return_t DisableTimeCodeQueryDelay() = 0;
    virtual bool CanSendTimecodeOnPlayback();
    virtual void SendTimeCode(unsigned long long, int, int, int, int, bool, bool, TimecodeDelta, VideoFrame*);

    unsigned long GetNthDataQuadlet(unsigned long n) const;
    // False without a write when v is already cached.
    bool SetNthDataQuadlet(unsigned long n, unsigned long v);
    void SetCoreMediaIOCodec(unsigned long flags, SendOption option);
    unsigned long GetCoreMediaIOCodec();
    const VideoService& GetService() const { return fService; }
    io_connect_t GetConnection() const { return fConnection; }

    // The "CFBundleVersion" published for the kernel extension with this identifier; empty when
    // there is none.
    static UString GetDriverVersion(CFStringRef bundleID);

    // The port's callback (notification thread).
    static void UserClientCallBackProc(void* info, const void* message, size_t size);

    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

protected:
    explicit VideoConfig(VideoService service);
    // Opens the connection and starts the timer; throws an int -50, or the driver's refusal of the
    // open or of the notification port as a long.
    void Init();
    // Waits for a message dispatch in progress, stops the timer, closes everything.
    void TearDown();
    void TearDownInternal();

    // Delivers the pending status and configuration changes to the listeners (main thread).
    void DispatchPendingNotifications();
    // Its two halves: StatusChanged when status or forced status is pending, ConfigChanged when a
    // configuration change is pending (each clears its flags first).
    void DispatchStatusNotification();
    void DispatchConfigNotification();
    // Tells every listener that audio started, under Zorbine::GlobalMutex (notification thread).
    void NotifyAudioStarted();
    // For the message handlers of the derived classes.
    void SetStatus(uint32_t status) { fStatus.store(status); }
    // Clears the bits of `clear`, then sets those of `set`, in one step.
    void ChangeStatus(uint32_t set, uint32_t clear)
    {
        uint32_t old = fStatus.load();
        while (!fStatus.compare_exchange_weak(old, (old & ~clear) | set))
        {
        }
    }
    void MarkStatusPending(bool forced);
    void MarkReadDataPending() { fReadDataPending.store(true); }
    bool TakeReadDataPending() { return fReadDataPending.exchange(false); }
    void SetCaptureTimecode(unsigned long timecode, unsigned long long timestamp);
    void SetCachedDataQuadlet(unsigned long n, unsigned long v);

    IONotificationPortRef fPort = nullptr; // receives the driver's messages
    CFRunLoopSourceRef fPortSource = nullptr;
    io_connect_t fConnection = 0;
    VideoService fService;
    std::atomic<uint32_t> fStatus{0};
    std::atomic<uint32_t> fDataQuadlets[kDataQuadletCount];
    std::atomic<uint64_t> fCaptureTimecode{0};
    std::atomic<uint64_t> fCaptureTimestamp{0};
    Zorbine::RemoveLock fLock; // message dispatches in progress
    std::atomic<unsigned long> fHolders{1};
    std::atomic<bool> fReadDataPending{false};
    std::atomic<bool> fForcedStatusPending{false};
    std::atomic<bool> fStatusPending{true};
    std::atomic<bool> fConfigChangedPending{true};

    CSRBinding<unsigned long> fSettings;
    CSRBinding<unsigned long> fNTSCSetup;
    CSRBinding<unsigned long> fAnalogFormat;
    CSRBinding<unsigned long> fHDMI;
    CSRBinding<unsigned long> fPicture;
    CSRBinding<unsigned long> fFlags;
    CSRBinding<unsigned long> fCoreMediaIO;

private:
    void DoTimerCallback() override;
    template <class Call> void ForEachListener(Call call);

    std::recursive_mutex fListenersLock;
    std::vector<Listener*> fListeners;
};

// Counted handle: the last one (Release answers below 2) deletes the config.
class VideoConfigPtr
{
public:
    VideoConfigPtr() = default;
    VideoConfigPtr(VideoConfig* config);
    VideoConfigPtr(const VideoConfigPtr& other);
    VideoConfigPtr& operator=(VideoConfig* config);
    VideoConfigPtr& operator=(const VideoConfigPtr& other);
    virtual ~VideoConfigPtr();

    VideoConfig* get() const { return fConfig; }
    VideoConfig* operator->() const { return fConfig; }
    VideoConfig& operator*() const { return *fConfig; }
    explicit operator bool() const { return fConfig != nullptr; }

private:
    void Drop();
    VideoConfig* fConfig = nullptr;
};
