// The playback mode of a FireWire video interface: maps the client's format onto one of the
// interface's four playback configurations, refuses a start whose configuration does not suit the
// capture input when playback is clocked from that input, makes the playback program when the engine
// starts, hands out the program's free frames and queues the filled ones, and on request waits until
// a queued frame has been given its due time. It follows the interface's status to resend the last
// picture or drop sync.
//
// Everything that touches the program runs under Zorbine::GlobalMutex; FramesQueued reads without it.
#pragma once

#include <memory>

#include "UI/Mutex.h"
#include "firewire/FireWireVideoIsoc.h"
#include "lib/VideoConfig.h"
#include "lib/VideoFormat.h"

class FireWireVideoConfig;
class PlaybackProgram;

class FireWirePlaybackMode : public FireWireVideoMode, public VideoConfig::Listener
{
public:
    // Flag bit: the audio partner gets the first frame's time.
    static constexpr unsigned long kFlagAVSyncStamps = 0x08;
    // The stamp of a frame that has not been given its time.
    static constexpr unsigned long long kNotScheduled = 0x00000000FFFFFFFFull;
    static constexpr double kReleaseWaitSeconds = 2.0;

    explicit FireWirePlaybackMode(VideoIsoc& engine);
    ~FireWirePlaybackMode() override;

    // ^VideoMode
    void SetFormat(const VideoFormat& format, double frameRate) override;
    VideoFormat GetFormat() override { return fFormat; }
    double GetFrameRate() override;
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 4; }
    bool Start(VideoIsoc::StartFlags flags) override;
    void Stop() override;
    bool WantsRestart() override { return false; }
    void SetFlags(unsigned long flags) override { fFlags = flags; }
    unsigned long GetFlags() override { return fFlags; }
    unsigned long FramesQueued() override;
    std::unique_ptr<AutoFrame> GetFrame() override;
    bool ModeIsCapture() override { return false; }
    void Activate() override;
    void Deactivate() override;
    bool InsertingPulldown() override;
    // Queues the frame (when queue is set); with a stamp, waits up to 2 seconds for the frame's due
    // cycle time, or kNotScheduled. Always true.
    bool ReleaseFrame(VideoFrame* frame, bool queue, unsigned long long* stamp) override;
    bool ReleaseFrame(VideoFrame* frame, bool queue) override { return ReleaseFrame(frame, queue, nullptr); }

    // ^FireWireVideoMode
    orvofw::NuDCLProgram* GetProgram() override;
    PlaybackProgram* GetPlaybackProgram() const { return fProgram; }

    // ^VideoConfig::Listener
    void StatusChanged(unsigned long status) override;
    void ConfigChanged() override {}

private:
    // The interface's capture input suits the playback configuration (raster and rate).
    bool PlaybackSuitsCaptureInput();

    PlaybackProgram* fProgram = nullptr; // owned; still set while it is being deleted
    VideoConfigPtr fConfigHold;
    FireWireVideoConfig* fFW = nullptr;
    unsigned long fFlags = 0;
    VideoFormat fFormat;
    Zorbine::Mutex fClientMutex;
    VideoFrame* fWaitingFrame = nullptr;
};
