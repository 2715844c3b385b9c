// One device's time-code settings and the two ends that use them: the generator that stripes time
// code into the output and the reader that follows incoming code. The manager reaches the box and
// the engine through SmpteManagerServices, so it can be built and tested without either.
#pragma once

#include <atomic>

#include "support/CycleTime.h"
#include "engine/SmpteGenerator.h"
#include "engine/SmpteSlave.h"

class OSDictionary;
class OutputBuffer;

// Only Gestalt is pure virtual, so a test double has one method to write. The other defaults
// describe a box without preferences that can always generate, and an engine whose transport
// state, sample number and loop count stay at 0.
class SmpteManagerServices
{
public:
    virtual ~SmpteManagerServices() = default;
    // Box: Gestalt(5) = dedicated time-code input and output.
    virtual bool Gestalt(UInt32 selector) = 0;
    virtual bool SupportsPrefs() { return false; }
    virtual void SetFrameRate(UInt32 rate, UInt32 format) { (void)rate, (void)format; }
    virtual bool CurrentlyCapableOfSMPTEGen() { return true; }
    virtual long GetSMPTEDestChannelIndex(UInt32 index) { return long(index); }
    // Engine: a client that keeps the engine running without audio; the transport.
    virtual void IncrementNonAudioUserClients() {}
    virtual void DecrementNonAudioUserClients() {}
    virtual UInt32 GetExternalTransportState() { return 0; }
    virtual UInt64 GetHardwareSampleNumber() { return 0; }
    virtual UInt32 GetLoopCount() { return 0; }
    // The generator's frame number for the transport status block.
    virtual void SetGeneratorPosition(UInt32 frame) { (void)frame; }
};

// The generator and the reader are held by value. fServices is a plain pointer and no destructor
// is declared here, so the owner of the services must keep them alive while the manager uses them.
class SmpteManager
{
public:
    explicit SmpteManager(SmpteManagerServices* services);

    void SetSampleRate(unsigned rate);
    UInt32 GetSampleRate() const { return fSampleRate; }
    UInt32 SetFrameRate(UInt32 rate, UInt32 format, unsigned dropFrame);
    UInt32 GetFrameRate() const { return fFrameRate; }
    // The drop flag overrides the stored format, so fFrameFormat keeps its value while drop frame
    // is on and shows again once fDropFrame is cleared.
    UInt32 GetFrameFormat() const { return fDropFrame ? OrvoCoreAudio::kFrameFormatDrop : fFrameFormat; }
    UInt32 GetLastRateFor30FrameFormat() const { return fLast30Rate; }
    void SetLastRateFor30FrameFormat(UInt32 rate);
    UInt32 GetLastRateFor24FrameFormat() const { return fLast24Rate; }
    void SetLastRateFor24FrameFormat(UInt32 rate);
    UInt32 GetLastRateForDropFrameFormat() const { return fLastDropRate; }
    void SetFreewheelAddressTime(long ms);
    void SetFreewheelClockTime(long ms);
    long GetFreewheelAddressTime() const { return long(fFreewheelAddress); }
    long GetFreewheelClockTime() const { return long(fFreewheelClock); }
    void SetSMPTESource(long source);
    void SetSMPTEDestination(long destination) { fDestination = destination; }
    long GetSMPTESource() const { return long(fSource); }
    long GetSMPTEDestination() const { return long(fDestination); }
    void SetSMPTEGenerationMode(UInt32 mode);
    UInt32 GetSMPTEGenerationMode() const { return fGeneratorMode; }
    void SetSMPTEOutputLevel(long level);
    long GetSMPTEOutputLevel() const { return fOutputLevel; }
    void StartStriping(UInt64 start);
    void StopStriping();
    bool IsStriping() const { return fStriping; }

    // Once per engine buffer on the buffer that plays next; frames x the rate multiplier.
    void Generate(OutputBuffer* buffer, unsigned frames);

    void ResetSlave();
    void UpdateSlaveParameters();
    // While on, the reader's ComputeError holds the phase error at zero, so the sample period
    // settles on the measured bit rate alone.
    void SetAddressOnlyMode(bool on) { fReader.SetAddressOnlyMode(on); }
    // The reader measures a bit by the AdvanceTime calls between its edges, so
    // AnalyzeForEdgeDetection hands in an edge before it advances time for the same sample.
    void HandleEdge(unsigned position, CycleTime time, unsigned span);
    void AdvanceTime(bool force);
    // The reader's counter is scaled up by the rate multiplier: 48000 counted samples at a
    // multiplier of 2 give 96000.
    UInt64 GetReaderSampleNumber() const { return fReader.GetSampleCounter() * fOversampling; }
    // The start of the last decoded frame, in samples.
    UInt64 GetReaderPosition() const { return fReader.GetFramePosition(); }
    UInt32 GetSamplePeriod();
    // 0 means no lock. 2 marks the first third of each second while the code plays or freewheels
    // on address; 1 covers the rest of that second, clock freewheel and a locked address that
    // stands still.
    UInt32 GetLockAndTach() const { return fReader.GetLockAndTach(); }
    UInt32 GetTransportState() const { return fReader.GetState(); }
    // Both references are written only after a bad format was noticed. kFrameRateNone can also
    // mean a bad format whose rate is not one of the known ones, so it does not prove that the
    // code matches.
    UInt32 GetBadDetectedFormat(unsigned& dropFrame, unsigned& detectedDrop) const
    {
        return fReader.GetBadDetectedFormat(dropFrame, detectedDrop);
    }
    // Each digit getter calls Digits() anew, so a set of eight reads can straddle a frame change.
    UInt8 GetTensHours() const { return Digits().hoursTens; }
    UInt8 GetOnesHours() const { return Digits().hoursUnits; }
    UInt8 GetTensMinutes() const { return Digits().minutesTens; }
    UInt8 GetOnesMinutes() const { return Digits().minutesUnits; }
    UInt8 GetTensSeconds() const { return Digits().secondsTens; }
    UInt8 GetOnesSeconds() const { return Digits().secondsUnits; }
    UInt8 GetTensFrames() const { return Digits().framesTens; }
    UInt8 GetOnesFrames() const { return Digits().framesUnits; }

    void SetDefaultSettings(bool full);
    void SavePrefs(OSDictionary* dict);
    void RestorePrefs(const OSDictionary* dict);

    SmpteGenerator& Generator() { return fGenerator; }
    SmpteSlave& Reader() { return fReader; }

private:
    void FrameRateChanged();
    void PassFreewheelTimes();
    // While striping, the generated digits win even if the reader is following code.
    const SmpteDigits& Digits() const { return fStriping ? fGenerator.GetDigits() : fReader.GetDigits(); }

    SmpteManagerServices* fServices;
    UInt32 fSampleRate = 44100;
    UInt32 fOversampling = 1;
    UInt32 fFrameRate = OrvoCoreAudio::kFrameRate30;
    UInt32 fFrameFormat = OrvoCoreAudio::kFrameFormat30;
    UInt32 fLast30Rate = OrvoCoreAudio::kFrameRate30;
    UInt32 fLast24Rate = OrvoCoreAudio::kFrameRate24;
    UInt32 fLastDropRate = OrvoCoreAudio::kFrameRate2997;
    SInt64 fFreewheelAddress = -1;
    SInt64 fFreewheelClock = -1;
    UInt32 fGeneratorMode = kSMPTEGeneratorOff;
    bool fRestartPending = false;
    bool fStriping = false;
    UInt64 fStartSample = 0;
    bool fNonAudioClientCounted = false;
    std::atomic<UInt32> fParametersDirty{1};
    UInt32 fSubStep = 0;
    bool fFirstEdgeOfGroup = false;
    UInt64 fPeriodSum = 0;
    UInt32 fPeriodCount = 0;
    SmpteGenerator fGenerator;
    SmpteSlave fReader;
    SInt64 fSource = 0;
    SInt64 fDestination = 0;
    long fOutputLevel = 0x4000;
    bool fDropFrame = false;
};
