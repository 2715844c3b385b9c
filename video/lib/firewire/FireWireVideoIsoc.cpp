/*
 * Runs one client's hold on a FireWire video interface from claim to release. AcquireHW claims the
 * interface by priority and opens its unit; StartIsoc then builds fresh ports and a channel around
 * the active mode's DCL program, and StopIsoc undoes that in reverse. Before streaming, the active
 * mode is reduced to a capability mask, and an FPGA image covering it is sent if the loaded one
 * does not. StatusChanged drives the same start, stop and upload steps when the input changes or
 * the interface leaves and returns. The channel, ports and client list are shared by these paths,
 * which mostly meet under the process-wide mutex.
 */
#include "firewire/FireWireVideoIsoc.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include "Resources/ResourceAccess.h"
#include "UI/Mutex.h"
#include "firewire/FireWireCaptureMode.h"
#include "firewire/FireWireConfigModes.h"
#include "firewire/FireWirePlaybackMode.h"
#include "firewire/PlaybackProgram.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"
#include "lib/InterAppMsgApi.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceImpls.h"

// FindCapsItem takes the first row whose mask covers the request, so the order matters: 0x48
// passes over 0xC3, which lacks 0x08, and stops at 0x68. Each sum that RequiredCapabilities can
// form has a row here; a new capability bit needs one too, or the upload fails.
const CapsReqItem kCapsTable[10] = {
    {0xC3, "VxC3"}, {0x68, "Vx68"}, {0xA8, "VxA8"},   {0x44, "Vx44"},   {0x84, "Vx84"},
    {0x50, "Vx50"}, {0x90, "Vx90"}, {0x140, "Vx140"}, {0x180, "Vx180"}, {0x280, "Vx280"},
};

namespace
{
constexpr unsigned long kNoAddress = 0xFFFFFFFF;
// Equal to the first row's mask, and only that row has all four bits, so an interface without a
// mode ends up with the first image.
constexpr unsigned long kCapsNoMode = 0xC3;
constexpr unsigned long kCapsSD = 0x40;
constexpr unsigned long kCapsHD = 0x80;
constexpr unsigned long kOperationCapture = 0x40000000;
constexpr unsigned long kOperationPlayback = 0x80000000;
constexpr unsigned long kTaskStarting = 0x10;
constexpr unsigned long kTaskRunning = 1;
constexpr unsigned long kTaskStopping = 2;
constexpr unsigned long kStatusGenlock = 0x1;
constexpr unsigned long kStatusValid = 0x2;
constexpr unsigned long kStatusAudio = 0x10;
constexpr int kUploadTries = 4;
constexpr unsigned kBusyRetries = 7;
// The slowest of the frame rates the interfaces run.
constexpr double kSlowestFrameRate = 24000.0 / 1001.0;

using FireWireVideo::FourCC;

// Bits 8-23 hold the capability mask, but count only when the low byte is at least 10: 0x440A
// gives 0x44, while 0x4409 gives 0. As a required mask is never 0, an answer of 0 always leads to
// an upload.
unsigned long CapsOfImage(unsigned long virtexInfo)
{
    return (virtexInfo & 0xFF) >= 10 ? (virtexInfo >> 8) & 0xFFFF : 0;
}

// Position within the current second, from 0 to just under 1: bits 12-24 count cycles of 1/8000 s
// and the low 12 bits count 3072nds of a cycle. The seconds in the top bits are dropped. 0xFA0600
// is cycle 4000 plus 1536/3072 of a cycle, 0.5000625 s.
double CycleSeconds(uint32_t cycleTime)
{
    return ((cycleTime >> 12) & 0x1FFF) / 8000.0 + (cycleTime & 0xFFF) / 3072.0 / 8000.0;
}
} // namespace

// ---- what the video service makes for an interface

namespace
{
VideoIsocPtr MakeFireWireVideoIsoc(VideoConfigPtr config, unsigned long priority)
{
    return VideoIsocPtr(new FireWireVideoIsoc(config, priority));
}

VideoMode* MakeFireWireCaptureMode(VideoIsoc& isoc)
{
    return new FireWireCaptureMode(isoc);
}

VideoMode* MakeFireWirePlaybackMode(VideoIsoc& isoc)
{
    return new FireWirePlaybackMode(isoc);
}

VideoFormatImpl* MakeFireWireVideoFormat(unsigned long fourCC, VideoFormat::Flags flags)
{
    return new FireWireVideoFormat(fourCC, flags);
}

unsigned long FireWirePlaybackFormatCount()
{
    return FireWireVideoFormat::GetNumberOfPlaybackFormats();
}

VideoFormatImpl* FireWireNthPlaybackFormat(unsigned long n)
{
    return FireWireVideoFormat::GetNthPlaybackFormat(n);
}

const FireWireVideoStreamingMakers kFireWireStreamingMakers = {
    MakeFireWireVideoIsoc,   MakeFireWireCaptureMode,     MakeFireWirePlaybackMode,
    MakeFireWireVideoFormat, FireWirePlaybackFormatCount, FireWireNthPlaybackFormat};
} // namespace

void InstallFireWireVideoStreamingMakers()
{
    SetFireWireVideoStreamingMakers(&kFireWireStreamingMakers);
}

// Null when the mode belongs to an engine of another kind.
FireWireVideoIsoc* FireWireVideoMode::GetFireWireDevice() const
{
    return dynamic_cast<FireWireVideoIsoc*>(&GetIsoc());
}

// The format's code picks fwFormat and a first raster; for 1080-line formats the scan bits then
// have the last word. Rasters that the format does not decide keep the value the caller passed in,
// so both must be initialised before the call.
void FireWireVideoMode::ConvertVideoFormat(const VideoFormat& format, unsigned long& fwFormat,
                                           unsigned long& sdFormat, unsigned long& hdFormat) const
{
    using namespace FireWireVideo;
    const unsigned long lines = format.Height();
    const unsigned long scan = format.GetFlags() & FireWireVideoFormat::kVariantMask;
    switch (format.QTFormat())
    {
    case k2vuy:
    case kv210:
    case kdv5n:
    case kdv5p:
    case kdvc:
    case kdvpp:
        fwFormat = format.QTFormat() == k2vuy                                   ? kFWFormat8Bit
                   : format.QTFormat() == kv210                                 ? kFWFormat10Bit
                   : (format.QTFormat() == kdv5n || format.QTFormat() == kdv5p) ? kFWFormatDV50
                                                                                : kFWFormatDV;
        sdFormat = format.IsNTSC() ? kRaster480i : kRaster576i;
        break;
    case kdvh5:
    case kdvh2:
    case kdvh6:
    case kdvh3:
        fwFormat = (format.QTFormat() == kdvh5 || format.QTFormat() == kdvh2) ? kFWFormatHD1080_25
                                                                              : kFWFormatHD1080_30;
        // A 1080-line code cannot keep a 720-line raster from the caller. Another incoming raster
        // stays unless the scan bits below replace it.
        if (hdFormat == kRaster720p)
            hdFormat = kRaster1080p;
        break;
    case kdvhp:
    case kdvhq:
        fwFormat = kFWFormatHD720;
        hdFormat = kRaster720p;
        break;
    default:
        fwFormat = kFWFormatFullRaster;
        if (lines == 720)
            hdFormat = kRaster720p;
        else if (lines == 1080 && hdFormat == kRaster720p)
            hdFormat = kRaster1080p;
        break;
    }
    if (lines == 1080)
    {
        if (scan == 0x200)
            hdFormat = kRaster1080p;
        else if (scan == 0x300)
            hdFormat = kRaster1080PsF;
        else if (scan == 0x100)
            hdFormat = kRaster1080i;
    }
    // 1080-line formats with this scan were already set to 1080p above, so this acts only on
    // formats of another height.
    if (format.IsNTSC() && scan == 0x200 && hdFormat == kRaster1080i)
        hdFormat = kRaster1080p;
}

// ---- vertical-sync clients

void FireWireVideoIsoc::VSyncCallbackClient::EnableVSyncCallback(FireWireVideoIsoc* isoc, bool enable)
{
    // The engine is remembered at registration, so disabling uses that one and ignores the isoc
    // argument. Enabling with null registers nowhere.
    Zorbine::GlobalMutexLocker hold("EnableVSyncCallback");
    if (enable)
    {
        fIsoc = isoc;
        if (isoc)
            isoc->AddVSyncCallbackClient(this);
    }
    else if (fIsoc)
    {
        fIsoc->RemoveVSyncCallbackClient(this);
        fIsoc = nullptr;
    }
}

// Only forgets the pointer and does not call back into the engine, whose destructor is walking its
// client list at this moment.
void FireWireVideoIsoc::VSyncCallbackClient::DeviceRemoved(FireWireVideoIsoc* isoc)
{
    if (fIsoc == isoc)
        fIsoc = nullptr;
}

// ---- the engine

FireWireVideoIsoc::FireWireVideoIsoc(VideoConfigPtr config, unsigned long priority)
    : VideoIsoc(config, priority), fConfigHold(config)
{
    // fFW is a plain pointer obtained from the configuration, which fConfigHold keeps. It stays
    // null without a configuration, which is why the methods test it before use.
    if (config)
    {
        BeginListening(config.get());
        fFW = config->GetFireWireVideoConfig(false);
    }
}

FireWireVideoIsoc::~FireWireVideoIsoc()
{
    {
        // Streaming stops before the driver is torn down, and clients drop their pointers while
        // the lock is still held, so a client disabling itself later does not reach a destroyed
        // engine.
        Zorbine::GlobalMutexLocker hold("~FireWireVideoIsoc");
        TearDownVideoIsoc();
        StopIsoc();
        Teardown();
        for (VSyncCallbackClient* client : fClients)
            client->DeviceRemoved(this);
    }
    fClients.clear();
    fChannel.reset();
    fLocal.reset();
    fRemote.reset();
    EndListening();
}

bool FireWireVideoIsoc::AcquireHW()
{
    if (IsHWAcquired())
        return true;
    if (!fConfigHold || !fFW)
        return false;
    try
    {
        // An equal priority is refused as well: only a strictly higher one takes the interface
        // from its present holder.
        if (fConfigHold->GetCurIsocPriority() >= GetPriority())
            return false;
        // Answer 1 is the only one worth repeating. Up to seven retries sleep four times 50 ms and
        // three times 200 ms, 0.8 s in all; another nonzero answer fails at once.
        unsigned long answer = fFW->SetCurIsocPriority(GetPriority());
        for (unsigned retry = 0; answer == 1 && retry < kBusyRetries; ++retry)
        {
            usleep(retry < 4 ? 50000 : 200000);
            answer = fFW->SetCurIsocPriority(GetPriority());
        }
        if (answer != 0)
            return false;

        // From here on the claim is this client's: a failure gives it back.
        io_service_t unit = 0;
        // Exceptions stop here so that the code below still releases the unit and gives the
        // priority back; IsOpened then tells whether Init worked.
        try
        {
            for (uint32_t version : kStreamingVersions)
                if ((unit = orvofw::FindFireWireUnit(kUnitSpecId, version)) != 0)
                    break;
            if (unit)
                Init(unit, kDriverAddressBytes);
        }
        catch (...)
        {
        }
        if (unit)
            IOObjectRelease(unit);
        if (!unit || !IsOpened())
        {
            fFW->SetCurIsocPriority(0);
            return false;
        }

        fFW->SetOperationMode(0, VideoConfig::kSendNow);
        SetAudioDevice(fConfigHold->GetService().CreateOrvoVideoCoreAudioDevice(fConfigHold));
        SetHWAcquired(true);
        Zorbine::GlobalMutexLocker hold("FireWireVideoIsoc::AcquireHW"); // the client list's lock
        // Clients may have registered before the driver address existed, so the interface is told
        // it now.
        if (!fClients.empty())
            TellVSyncAddress();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// The clients stay in the list. Only the interface's copy of the address is withdrawn, and a later
// AcquireHW sends it again.
void FireWireVideoIsoc::ReleaseHWHook()
{
    Teardown();
    if (!fClients.empty() && fFW)
        fFW->SetVSyncAddress(kNoAddress, kNoAddress);
}

long FireWireVideoIsoc::FormatClassOfFourCC(unsigned long fourCC)
{
    switch (fourCC)
    {
    case FourCC("2vuy"):
        return 0;
    case FourCC("v210"):
        return 1;
    case FourCC("dvc "):
    case FourCC("dvpp"):
        return 2;
    case FourCC("dv5n"):
    case FourCC("dv5p"):
        return 3;
    case FourCC("dvhp"):
    case FourCC("dvhq"):
        return 4;
    case FourCC("dvh3"):
    case FourCC("dvh6"):
        return 5;
    case FourCC("dvh2"):
    case FourCC("dvh5"):
        return 6;
    case FourCC("FR10"):
    case FourCC("FRL0"):
    case FourCC("FRM0"):
    case FourCC("FRPr"):
        return 7;
    default:
        // An unlisted code shares class 0 with '2vuy'.
        return 0;
    }
}

// Start error 4 stands from the beginning and is what an exception leaves behind; 1 means the bus
// or the interface could not carry the stream, and 0 means no error. Having no active mode counts
// as success, with nothing started.
bool FireWireVideoIsoc::StartIsoc(StartFlags flags)
{
    SetStartError(4);
    StopIsoc();
    VideoMode* mode = GetActiveMode();
    if (!mode)
    {
        SetStartError(0);
        return true;
    }
    try
    {
        fRemote = std::make_unique<orvofw::RemoteIsocPort>();
        fLocal = std::make_unique<orvofw::LocalIsocPort>();
        fChannel = std::make_unique<orvofw::IsocChannel>();
        // Activation comes before GetProgram, since a mode has a program only while it is active.
        // Without one, the throw below leads to the common cleanup.
        mode->Activate();
        auto* fwMode = dynamic_cast<FireWireVideoMode*>(mode);
        orvofw::NuDCLProgram* program = fwMode ? fwMode->GetProgram() : nullptr;
        if (!program || !fFW)
            throw -50L;

        // The interface talks while capturing and the computer while playing back.
        const bool capture = mode->ModeIsCapture();
        // The program is initialised before the local port and the channel, which both take it.
        // Exactly one port is the talker: the remote one for capture, the local one for playback.
        program->Init(this);
        fRemote->Init(this, capture);
        fLocal->Init(this, !capture, program);
        // A playback program re-aims its chain through the port that runs it.
        if (auto* playback = dynamic_cast<PlaybackProgram*>(program))
            playback->SetLocalPort(fLocal.get());
        fChannel->Init(this, program);
        fChannel->SetPortsLocalTalker(fRemote.get(), fLocal.get());
        if (fChannel->GetState() != orvofw::kIsocPortsSet)
        {
            SetStartError(0);
            return true;
        }

        const unsigned long speed = GetFireWireSpeed();
        const VideoFormat format = mode->GetFormat();
        const auto* fwFormat = dynamic_cast<const FireWireVideoFormat*>(format.GetImpl());
        if (!fwFormat)
            throw -50L;
        const unsigned long packetBytes =
            fwFormat->GetMaxFWPacketSize(fConfigHold->GetSoftwareID(), mode->GetFrameRate());
        // A nonzero answer from ValidateCanDoFW is a refusal, and Prepare is then not tried.
        // Either failure is reported to the audio setup application unless the caller asked for
        // silence.
        if (fFW->ValidateCanDoFW(speed, packetBytes) || !fChannel->Prepare())
        {
            SetStartError(1);
            if (!(flags & kNoSetupMessages))
                InterAppMsgApi::SendMsgToOrvoConsole(InterAppMsgApi::kOrvoAudioConsole, 1,
                                                     FormatClassOfFourCC(format.QTFormat()), 0);
            StopIsoc();
            return false;
        }

        // The channel number is read after Prepare and passed to the interface before Start, so
        // both ends use the same channel and speed when packets begin.
        orvofw::ChannelNumber channel;
        fRemote->GetChannel(channel);
        fFW->SetOperationMode(mode->ModeIsCapture() ? kOperationCapture : kOperationPlayback,
                              VideoConfig::kSendIfChanged);
        fFW->SetupIsoc(channel.channel, speed, VideoConfig::kSendNow);

        fChannel->Start();
        fFW->SetTaskBits(kTaskStarting);
        // When the wait fails, the stream is left as it is and the start still succeeds; the
        // interface just does not get the running bit.
        if (WaitForGenlockAndAudio(flags))
            fFW->SetTaskBits(kTaskRunning);
        SetStartError(0);
        return true;
    }
    catch (...)
    {
        StopIsoc();
        SetStartError(4);
        return false;
    }
}

bool FireWireVideoIsoc::WaitForGenlockAndAudio(StartFlags flags)
{
    const bool genlock = flags & kWaitForGenlock;
    const bool audio = flags & kWaitForAudio;
    // Waiting works by letting go of the process-wide mutex for a while, so a thread that does not
    // hold it skips the wait and gets true.
    if ((!genlock && !audio) || !Zorbine::GlobalMutex::IsLockedByCurrentThread())
        return true;
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kGenlockWaitSeconds;
    while (CFAbsoluteTimeGetCurrent() < deadline)
    {
        // Checked again on every turn, because another thread may have stopped the stream or
        // removed the mode while the mutex was free.
        if (!GetActiveMode() || !fChannel || fChannel->GetState() != orvofw::kIsocRunning)
            return false;
        // Released for about 5 ms per turn so that other threads can work and pending
        // configuration changes are delivered; the status read after locking again is then
        // current.
        Zorbine::GlobalMutex::Unlock();
        usleep(5000);
        if (fConfigHold)
            fConfigHold->MaybeDispatchChangeNotifications();
        Zorbine::GlobalMutex::Lock("WaitForGenlockAndAudio");
        const unsigned long status = fConfigHold ? fConfigHold->GetLastStatus() : 0;
        if (!(status & kStatusValid))
            continue;
        // A condition that was not asked for counts as met. With both asked for, the status needs
        // bits 0x1, 0x2 and 0x10, together 0x13, and the audio device must be running too.
        const bool genlockOK = !genlock || (status & kStatusGenlock);
        const bool audioOK =
            !audio || ((status & kStatusAudio) && GetAudioDevice() && GetAudioDevice()->IsAudioRunning());
        if (genlockOK && audioOK)
            return true;
    }
    // What was asked for did not come: the interface is not told that all is well.
    return false;
}

// Can be called in any state, and repeatedly: the steps depend on the channel's state, and errors
// are swallowed so that the ports and channel are always released at the end.
void FireWireVideoIsoc::StopIsoc()
{
    VideoMode* mode = GetActiveMode();
    if (mode && fChannel)
    {
        try
        {
            if (fChannel->GetState() == orvofw::kIsocRunning)
            {
                if (fFW)
                    fFW->SetTaskBits(kTaskStopping);
                fChannel->Stop();
            }
            // The state is read anew rather than in an else, so a channel that was just stopped is
            // unprepared too, as is one that was prepared but never started.
            if (fChannel->GetState() == orvofw::kIsocPrepared)
            {
                fChannel->Unprepare();
                if (fFW)
                    fFW->SetOperationMode(0, VideoConfig::kSendIfChanged);
            }
            mode->Deactivate();
        }
        catch (...)
        {
        }
    }
    fRemote.reset();
    fLocal.reset();
    fChannel.reset();
}

// The answer tells the caller whether the FPGA can serve the new mode.
bool FireWireVideoIsoc::SetModeHook()
{
    return MaybeUploadVirtexConfig();
}

void FireWireVideoIsoc::ReleaseModeHook()
{
    if (IsOnline())
        MaybeUploadVirtexConfig();
}

void FireWireVideoIsoc::ReturnToConversionMode()
{
    if (!IsOnline() || !fFW)
        return;
    fFW->SetOperationMode(0, VideoConfig::kSendIfChanged);
    MaybeUploadVirtexConfig();
}

bool FireWireVideoIsoc::SupportsCaps(unsigned long required, unsigned long available)
{
    // Every required bit must be available: 0xC3 does not support 0x44, since only 0x40 is common
    // to both.
    return (required & available) == required;
}

// Combines one bit for format group and direction with one raster bit. Format 0x2000 captured from
// an SD input needs 0x01 + 0x40 = 0x41; format 0x7000 played back needs 0x200 + 0x80 = 0x280.
unsigned long FireWireVideoIsoc::RequiredCapabilities()
{
    VideoMode* mode = GetActiveMode();
    if (!mode || !fFW)
        return kCapsNoMode;
    const bool capture = mode->ModeIsCapture();
    auto* configMode = dynamic_cast<VideoConfig::FireWireConfigMode*>(
        capture ? fFW->GetFireWireCaptureConfigMode() : fFW->GetFireWirePlaybackConfigMode());
    if (!configMode)
        throw -50L;
    const unsigned long format = configMode->GetFWFormat();
    unsigned long caps;
    switch (format)
    {
    case 0x0000:
    case 0x1000:
        caps = capture ? 0x04 : 0x08;
        break;
    case 0x2000:
    case 0x3000:
        caps = capture ? 0x01 : 0x02;
        break;
    case 0x4000:
    case 0x5000:
    case 0x6000:
        caps = capture ? 0x10 : 0x20;
        break;
    case 0x7000:
        caps = capture ? 0x100 : 0x200;
        break;
    default:
        throw -50L;
    }
    // Capture follows the signal at the input, so the same format can need another image when the
    // input changes. Playback follows the format code: 0x4000 to 0x7000 have this bit set.
    const bool hd = capture ? fFW->IsHDInput() : (format & 0x4000) != 0;
    return caps | (hd ? kCapsHD : kCapsSD);
}

const CapsReqItem* FireWireVideoIsoc::FindCapsItem(unsigned long required)
{
    for (const CapsReqItem& item : kCapsTable)
        if (SupportsCaps(required, item.mask))
            return &item;
    return nullptr;
}

unsigned long FireWireVideoIsoc::FrameMicroseconds(double frameRate)
{
    // Written as a negation so that NaN, which fails every comparison, is caught as well. The
    // 24000/1001 rate gives 41708 microseconds.
    if (!(frameRate > 0) || !std::isfinite(frameRate))
        frameRate = kSlowestFrameRate;
    // The cap keeps a tiny rate from exceeding what a 32-bit unsigned long can hold.
    return static_cast<unsigned long>(std::min(1000000.0 / frameRate, 4294967295.0));
}

// Does nothing when the loaded image already covers the need. Otherwise it stops a running stream
// and does not restart it, so the caller has to start again. The -50 of RequiredCapabilities
// passes through.
bool FireWireVideoIsoc::MaybeUploadVirtexConfig()
{
    if (!fFW)
        return false;
    const unsigned long required = RequiredCapabilities();
    if (SupportsCaps(required, CapsOfImage(fFW->GetVirtexInfo())))
        return true;
    const CapsReqItem* item = FindCapsItem(required);
    if (!item)
        return false;
    VideoMode* mode = GetActiveMode();
    if (mode && fChannel)
    {
        StopIsoc();
        // Waits one frame after the stop before sending the image, and at most one second even for
        // an extremely low rate.
        usleep(static_cast<useconds_t>(
            std::min<unsigned long>(FrameMicroseconds(mode->GetFrameRate()), 1000000)));
    }
    return UploadVirtexConfigForCapabilites(*item);
}

bool FireWireVideoIsoc::UploadVirtexConfigForCapabilites(const CapsReqItem& item)
{
    if (!fFW || !fConfigHold)
        return false;
    const UString folder(fConfigHold->GetSoftwareID() == 20 ? "Zel3" : "Zel4", UString::kUTF8Encoding);
    Zorbine::MemMappedResourceFile image(folder, UString(item.name, UString::kUTF8Encoding),
                                         UString("bin", UString::kUTF8Encoding), 0x7FFFFFFF);
    if (!image.fAddress)
        return false;
    // The channel object lives until the method returns, so all tries use the same channel number.
    orvofw::IsocDevice::WithAllocatedIsocChannel channel(GetDeviceInterface());
    if (!channel.IsAllocated())
        return false;
    for (int attempt = 0; attempt < kUploadTries; ++attempt)
    {
        // A completed send is not enough: the interface must also report exactly this image's
        // mask, or the next of the four tries begins.
        if (fFW->SendBufferAsyncStream(const_cast<void*>(image.fAddress), image.fLength,
                                       channel.GetChannelNum(), GetFireWireSpeed()) &&
            ((fFW->GetVirtexInfo() >> 8) & 0xFFFF) == item.mask)
        {
            fFW->RePokeGateArraySettings();
            return true;
        }
    }
    return false;
}

unsigned long FireWireVideoIsoc::GetFireWireSpeed()
{
    // The default, 400 Mbit/s, stands when GetSpeed throws. The interface's code is the bus code
    // times 0x100, and an unknown bus code also becomes 0x200.
    IOFWSpeedCode code = 2;
    try
    {
        code = GetSpeed();
    }
    catch (...)
    {
    }
    switch (code)
    {
    case 0:
        return 0;
    case 1:
        return 0x100;
    case 2:
        return 0x200;
    case 3:
        return 0x300;
    default:
        return 0x200;
    }
}

unsigned long long FireWireVideoIsoc::TimestampToHostTime(unsigned long long timestamp)
{
    // This value marks a missing time stamp; the answer 0 passes that on.
    if (timestamp == 0xFFFFFFFFull)
        return 0;
    // The two clocks are read back to back, because the result is the host time now plus the
    // stamp's distance from the cycle time now.
    const uint32_t now = GetCycleTime();
    const unsigned long long hostNow = GetCurrentHostTime();
    double d = CycleSeconds(static_cast<uint32_t>(timestamp)) - CycleSeconds(now);
    // Both positions wrap every second, so the shorter way round is taken: a stamp at 0.95 s seen
    // at 0.05 s differs by 0.9, which becomes -0.1, or 100 ms ago. Stamps must therefore lie
    // within half a second of now.
    if (d > 0.5)
        d -= 1.0;
    else if (d < -0.5)
        d += 1.0;
    return hostNow + ConvertNanosToHostTime(static_cast<long long>(std::trunc(d * 1e9)));
}

void FireWireVideoIsoc::TellVSyncAddress()
{
    if (!fFW)
        return;
    const FWAddress& a = GetDriverAddress();
    // The node goes in the upper 16 bits and the high address part in the lower: node 0xFFC1 with
    // 0xFFFF gives 0xFFC1FFFF.
    fFW->SetVSyncAddress(static_cast<unsigned long>(a.nodeID) * 65536 + a.addressHi, a.addressLo);
}

// A client is listed once however often it registers, but the address is sent each time. No lock
// is taken here; EnableVSyncCallback calls this with the mutex held.
void FireWireVideoIsoc::AddVSyncCallbackClient(VSyncCallbackClient* client)
{
    if (std::find(fClients.begin(), fClients.end(), client) == fClients.end())
        fClients.push_back(client);
    TellVSyncAddress();
}

void FireWireVideoIsoc::RemoveVSyncCallbackClient(VSyncCallbackClient* client)
{
    auto it = std::find(fClients.begin(), fClients.end(), client);
    if (it == fClients.end())
        return;
    fClients.erase(it);
    // The address is withdrawn with the last client; removing an unknown client changes nothing.
    if (fClients.empty() && fFW)
        fFW->SetVSyncAddress(kNoAddress, kNoAddress);
}

void FireWireVideoIsoc::Set24HzCallback(VSyncCallbackClient* client)
{
    Zorbine::GlobalMutexLocker hold("Set24HzCallback");
    // There is a single slot: a later call replaces the client, and null clears it.
    f24Hz = client;
}

void FireWireVideoIsoc::ReadAddress(uint16_t, uint32_t, uint32_t) {}

bool FireWireVideoIsoc::WriteAddress(uint16_t, uint32_t addressLo, const uint8_t* data, uint32_t length)
{
    // Only a whole quadlet at the start of the driver's address range is a frame boundary, and
    // only under genlock. Other writes are ignored but still answered with true.
    if (length == 4 && data && DriverAddressToByteOffset(addressLo) == 0 && !fClients.empty() && HasGenLock())
    {
        // Quadlets arrive with the high byte first, whatever the computer's own byte order.
        const uint32_t value =
            (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
        // Moves the boundary back by four cycles, 500 microseconds, and keeps only cycle count and
        // offset: 0x5100 (cycle 5) becomes 0x1100 (cycle 1).
        const unsigned long boundary = orvofw::SubTimestamp(value & 0x1FFFFFF, 0x4000) & 0x1FFFFFF;
        for (VSyncCallbackClient* client : fClients)
            client->UpdateFrameBoundryTime(boundary);
    }
    return true;
}

void FireWireVideoIsoc::ConfigChanged() {}

void FireWireVideoIsoc::StatusChanged(unsigned long status)
{
    if (!IsHWAcquired())
        return;
    const auto running = [this]
    { return GetActiveMode() && fChannel && fChannel->GetState() == orvofw::kIsocRunning; };
    // Either of the two bits is enough. The new input may need another FPGA image, so the stream
    // stops, the image is checked and the stream starts again, with no flags and thus no wait.
    if ((status & kStatusInputChanged) && !fOffline)
    {
        Zorbine::GlobalMutexLocker hold("FireWireVideoIsoc::StatusChanged");
        if (running())
        {
            StopIsoc();
            try
            {
                MaybeUploadVirtexConfig();
            }
            catch (...)
            {
            }
            StartIsoc(0);
        }
    }
    if (!(status & kStatusGone))
        return;
    // The first status with the gone bit only stops the stream and marks the interface offline.
    // The return is handled by a later status that carries both bits, 0x6000000.
    if (!fOffline)
    {
        Zorbine::GlobalMutexLocker hold("FireWireVideoIsoc::StatusChanged");
        if (running())
            StopIsoc();
        fOffline = true;
        return;
    }
    if (!(status & kStatusBack) || !fFW)
        return;
    try
    {
        // Node numbers can change when the bus resets, so the address is read again before the
        // interface is told where to send its vertical-sync stamps.
        ReadDriverAddressAndNode();
    }
    catch (...)
    {
    }
    // The vertical-sync address (quadlets 4 and 8), then the mode and the configurations.
    if (!fClients.empty())
        TellVSyncAddress();
    else
        fFW->SetVSyncAddress(kNoAddress, kNoAddress);
    Zorbine::GlobalMutexLocker hold("FireWireVideoIsoc::StatusChanged");
    // The operation mode and both configurations are written again from the values held here,
    // before the active mode is restarted on top of them.
    fFW->WriteQuadletSync(FireWireVideoConfig::kModeRegister, fFW->GetOperationMode());
    fFW->GetCaptureConfigRef().SendNow();
    fFW->GetPlaybackConfigRef().SendNow();
    // The interface is back: later status changes are handled again.
    fOffline = false;
    if (VideoMode* mode = GetActiveMode())
    {
        mode->Stop();
        mode->Start(0);
    }
}
