// A configuration for tests of the configuration core: registers through the 'cnfg' connection of
// either scripted device (FireWire selectors 1 and 2, or the card's selectors 8 and 9), status
// word 28 and quadlet-changed messages from the interface, the card's audio-started and
// quadlet-changed messages; every other per-kind operation answers nothing.
#pragma once

#include "IOKit/IOKitLib.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "lib/VideoConfig.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <functional>

// Stands in for a device's configuration so that the shared VideoConfig code can run against a
// simulated driver. The base class starts register traffic through the two quadlet overrides,
// which turn it into scalar calls on the connection, while driver messages come back through
// HandleUserClientCallBack and are passed on to the base as status, audio or change notices. One
// flag, fixed at construction, picks the selectors, argument counts and message layout. Init and
// TearDown have to run in this class's own constructor and destructor, where its overrides are in
// force.
class VideoTestConfig : public VideoConfig
{
public:
    // A mode without state: the setters drop their argument, so after SetFWFrameRateValue(29.97)
    // the getter still answers 25.0, and CommitChanges adds nothing to fWrites.
    struct Mode : ConfigMode
    {
        explicit Mode(VideoConfig& owner) : ConfigMode(owner, 48) {}
        unsigned long GetFrameRateID() override { return 0; }
        double GetFWFrameRateValue() override { return 25.0; }
        bool IsNTSC() override { return false; }
        bool IsProgressive() override { return false; }
        unsigned long GetFlags() override { return 0; }
        void SetFrameRateID(unsigned long) override {}
        void SetFWFrameRateValue(double) override {}
        void Validate() override {}
        void CommitChanges(bool) override {}
    };

    VideoTestConfig(const VideoService& service, bool pci) : VideoConfig(service), fPCI(pci), fMode(*this)
    {
        // Called from the body, not left to the base constructor, because only here do virtual
        // calls reach the overrides below, with fPCI and fMode already built. If it throws, the
        // destructor does not run, so the live count is raised only afterwards.
        Init();
        ++Live();
    }
    ~VideoTestConfig() override
    {
        // Raised before TearDown, so a callback or another thread can tell that destruction has
        // begun while the teardown is still going on. The flag belongs to the test and must
        // outlive this object.
        if (fTearingDown)
            fTearingDown->store(true);
        // Must come before the members and the base are destroyed: until this body ends, overrides
        // still resolve to this class and fMode still exists.
        TearDown();
        --Live();
    }

    // Configs of this kind alive in the process.
    static std::atomic<int>& Live()
    {
        // A function-local static gives one counter for all test files that include this header,
        // with no separate definition.
        static std::atomic<int> live{0};
        return live;
    }

    // Counts attempts, including writes the driver refuses. Both counters are atomic, so a test
    // can read them while another thread raises them.
    std::atomic<int> fWrites{0};
    std::atomic<int> fMessages{0};
    // Runs first in every message dispatch (notification thread).
    std::function<void()> fOnMessage;
    // Set when destruction begins (not owned).
    std::atomic<bool>* fTearingDown = nullptr;

    void HandleUserClientCallBack(const void* message, unsigned long size) override
    {
        // Counted before the hook and the size check, so the hook already sees this message in the
        // total, and messages of an unexpected size count although they are then ignored.
        ++fMessages;
        if (fOnMessage)
            fOnMessage();
        if (fPCI && size == sizeof(SimVideoConfig::PCIMessage))
        {
            SimVideoConfig::PCIMessage m;
            // The bytes come through an untyped pointer; copying them into a local avoids relying
            // on its alignment. The exact size test above keeps the copy within the message.
            std::memcpy(&m, message, sizeof m);
            if (m.type == SimVideoConfig::kPCIAudioStarted)
                NotifyAudioStarted();
            else if (m.type == SimVideoConfig::kPCIGenlock)
            {
                // Any nonzero value becomes the genlock bit alone, and zero clears the whole
                // status word.
                SetStatus(m.a ? kStatusGenlock : 0);
                MarkStatusPending(false);
            }
            else if (m.type == SimVideoConfig::kPCIQuadletChanged)
                ScheduleConfigChangedNotification();
        }
        else if (!fPCI && size == sizeof(SimVideoConfig::FireWireMessage))
        {
            SimVideoConfig::FireWireMessage m;
            std::memcpy(&m, message, sizeof m);
            // Address 28 carries the status word itself, which is stored straight from the
            // message. For any other address the value is not used, only the fact that something
            // changed.
            if (m.address == 28)
            {
                SetStatus(m.value);
                MarkStatusPending(false);
            }
            else
                ScheduleConfigChangedNotification();
        }
    }
    bool ReadQuadletSync(unsigned long address, unsigned long& value) override
    {
        uint64_t in = address;
        uint64_t out[4] = {};
        // The card's read is asked for four outputs and the FireWire one for a single output; only
        // the first is used in either case.
        uint32_t outCount = fPCI ? 4 : 1;
        if (IOConnectCallScalarMethod(GetConnection(),
                                      fPCI ? SimVideoConfig::kPCIReadConfigQuadlets
                                           : SimVideoConfig::kFWReadQuadlet,
                                      &in, 1, out, &outCount) != kIOReturnSuccess)
            return false;
        // Keeps the low 32 bits of the 64-bit output, so 0x100000005 gives 5. On failure value is
        // left as the caller set it.
        value = static_cast<unsigned long>(out[0] & 0xFFFFFFFF);
        return true;
    }
    bool WriteQuadletSync(unsigned long address, unsigned long value) override
    {
        ++fWrites;
        // The card's call sends all five inputs, the last three zero; the FireWire call sends just
        // the address and the value.
        uint64_t in[5] = {address, value, 0, 0, 0};
        return IOConnectCallScalarMethod(GetConnection(),
                                         fPCI ? SimVideoConfig::kPCIWriteConfigQuadlets
                                              : SimVideoConfig::kFWWriteQuadlet,
                                         in, fPCI ? 5 : 2, nullptr, nullptr) == kIOReturnSuccess;
    }
    void ReadVideoData() override {}
    unsigned long ReadVideoDelay() const override { return 0; }
    unsigned long ReadVideoCaptureDelay() const override { return 0; }
    unsigned long ReadVideoPlaybackDelay() const override { return 0; }
    unsigned long ReadVideoConversionDelay() const override { return 0; }
    void SetOperationMode(unsigned long, SendOption) override {}
    void SetInputSource(unsigned long, SendOption) override {}
    void SetTimecodeDest(unsigned long, SendOption) override {}
    void SetSDIOutTimecodeFormat(unsigned long, SendOption) override {}
    unsigned long GetTimecodeSource() override { return 0; }
    unsigned long GetTimecodeDest() override { return 0; }
    unsigned long GetSDIOutTimecodeFormat() override { return 0; }
    void SetTimecodeSource(unsigned long, SendOption) override {}
    void SetPauseInterlacedMode(unsigned long, SendOption) override {}
    void SetPauseInterlacedField(unsigned long, SendOption) override {}
    void SetHDMIOutMode(unsigned long, SendOption) override {}
    void SetNTSCSetup(unsigned long, SendOption) override {}
    void SetHDMIColorSpace(unsigned long, SendOption) override {}
    void SetAnalogFormat(unsigned long, SendOption) override {}
    void SetPlaybackClockSource(unsigned long, SendOption) override {}
    void SetAutoDetectFormatMode(unsigned long, SendOption) override {}
    bool IsVideoEnabled() override { return true; }
    bool IsPlaybackOnly() override { return false; }
    bool DefaultModeIsPlayback() override { return false; }
    unsigned long GetInputSource() const override { return 0; }
    unsigned long GetPauseInterlacedMode() override { return 0; }
    unsigned long GetPauseInterlacedField() override { return 0; }
    unsigned long GetOperationMode() const override { return 0; }
    unsigned long GetAutoDetectFormatMode() override { return 0; }
    unsigned long GetPlaybackClockSource() override { return 0; }
    bool DoesHWSupportFormat(const VideoFormat&) override { return false; }
    UString GenerateFormatAndRateString(const VideoFormat&, UString) override { return UString(); }
    UString GetVideoInputName(unsigned long) override { return UString(); }
    UString GetDriverVersionString() override { return UString(); }
    unsigned long GetFirmwareVersion() override { return 0; }
    unsigned long GetBootloaderVersion() override { return 0; }
    // Capture and playback share one mode object, so the two references are the same and are valid
    // only as long as this config.
    ConfigMode& GetCaptureConfigRef() override { return fMode; }
    ConfigMode& GetPlaybackConfigRef() override { return fMode; }
    // Dispatches at once on the calling thread, with no condition of its own.
    void MaybeDispatchChangeNotifications() override { DispatchPendingNotifications(); }
    unsigned long SetCurIsocPriority(unsigned long priority) override
    {
        // The process ID goes along with the priority. Unlike the quadlet calls, this returns the
        // raw kernel code, so 0 means success.
        uint64_t in[2] = {priority, static_cast<uint64_t>(getpid())};
        return IOConnectCallScalarMethod(GetConnection(), SimVideoConfig::kFWSetIsocPriority, in, 2, nullptr,
                                         nullptr);
    }
    kern_return_t DisableTimeCodeQueryDelay() override { return kIOReturnSuccess; }

    // Bindings for the tests.
    CSRBinding<unsigned long>& Settings() { return fSettings; }

private:
    // Declared ahead of fMode and set in the initialiser list, since register access during Init
    // already depends on it.
    bool fPCI;
    Mode fMode;
};
