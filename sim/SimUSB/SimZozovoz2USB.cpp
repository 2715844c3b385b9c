/*
 * Simulates a USB audio interface: register messages on an interrupt pair, audio and clock records
 * on an isochronous pair. InterruptOut applies messages to fRegisters and the DSP model, then
 * queues an answer; a task register write can end the stream. IsocOut hands microframes to
 * TakeOutput, which checks them, learns the frame format and queues frames in fLoop; IsocIn
 * carries those through the mixer into input packets. fLock guards this shared state and is
 * released before answers, deferred actions and the stream observer run. The first IsocIn after a
 * stream end or Reset sets a new origin for the frame count.
 */
#include "SimUSB/SimZozovoz2USB.h"

#include <algorithm>
#include <cstring>

#include "clock/MachineClock.h"

namespace
{
// Bounds fLoop when the host sends and nothing reads the input. TakeOutput drops new frames at the
// limit and keeps the older ones.
constexpr size_t kLoopLimit = 4096; // frames kept for the input side
constexpr UInt32 kOpticalPhonesRegister = 0xf0000c04;

// The register model's view of the device's registers (the device's lock held).
class MapAccess : public SimRegisterAccess
{
public:
    MapAccess(std::map<UInt32, UInt32>& registers, std::vector<std::function<void()>>& later)
        : fRegisters(registers), fLater(later)
    {
    }
    // An address without an entry reads as 0, and the lookup adds none to the map.
    uint32_t Get(uint32_t address) const override
    {
        const auto it = fRegisters.find(address);
        return it == fRegisters.end() ? 0 : it->second;
    }
    void Put(uint32_t address, uint32_t value) override { fRegisters[address] = value; }
    // Collects the action instead of running it, since fLock is not recursive: an action that
    // called a locking method of the device would deadlock. The owner of the list runs it after
    // unlocking.
    void Later(std::function<void()> action) override { fLater.push_back(std::move(action)); }

private:
    std::map<UInt32, UInt32>& fRegisters;
    std::vector<std::function<void()>>& fLater;
};

void PutBE32(uint8_t* p, UInt32 v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

UInt32 GetBE32(const uint8_t* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
}
} // namespace

SimZozovoz2USB::SimZozovoz2USB(UInt8 speed) : fSpeed(speed), fDSP(std::make_unique<SimDSPModelBox>(3))
{
    fRegisters[kFirmwareRegister] = 0x00010203;
    fRegisters[kGUIDRegister] = 0x1F2A0003;
    std::vector<std::function<void()>> later;
    // The two registers above are set first so that the model finds them at power-on. No lock is
    // needed, as nothing else can reach the object yet.
    MapAccess access(fRegisters, later);
    fDSP->PowerOn(access);
    for (auto& action : later)
        action();
}

SimZozovoz2USB::~SimZozovoz2USB() = default;

USBDeviceDescriptor SimZozovoz2USB::Descriptor() const
{
    USBDeviceDescriptor d;
    d.vendorID = kVendorID;
    d.productID = kProductID;
    d.deviceRelease = 0x0100;
    d.speed = fSpeed;
    USBEndpointDescriptor intIn{kInterruptInEndpoint, kUSBIn, kUSBInterrupt, kInterruptPacket, 1};
    USBEndpointDescriptor intOut{kInterruptOutEndpoint, kUSBOut, kUSBInterrupt, kInterruptPacket, 1};
    USBEndpointDescriptor isoIn{kIsocInEndpoint, kUSBIn, kUSBIsoc, 1024, 1};
    USBEndpointDescriptor isoOut{kIsocOutEndpoint, kUSBOut, kUSBIsoc, 1024, 1};
    USBInterfaceDescriptor iface;
    iface.interfaceNumber = 0;
    // Setting 0 has the interrupt pair alone, so registers can be reached without reserving
    // isochronous bandwidth; the stream endpoints come with setting 1.
    iface.alternates.push_back(USBAlternateSetting{0, {intIn, intOut}});
    iface.alternates.push_back(USBAlternateSetting{1, {intIn, intOut, isoIn, isoOut}});
    d.configurations.push_back(USBConfigurationDescriptor{1, {iface}});
    return d;
}

// Drops the message when no controller or device is attached. Callers here hold no fLock.
void SimZozovoz2USB::Answer(std::vector<uint8_t> bytes)
{
    if (fController && fDevice)
        fController->QueueInterruptIn(fDevice, kInterruptInEndpoint, std::move(bytes));
}

// Returns false only for a refused transfer. A malformed message is counted and accepted but gets
// no answer, so the host sees silence rather than a failed transfer.
bool SimZozovoz2USB::InterruptOut(UInt8 endpoint, const uint8_t* bytes, UInt32 length)
{
    std::vector<uint8_t> answer;
    StreamEvent event;
    bool report = false;
    std::vector<std::function<void()>> later;
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (fRefuse)
            return false;
        // Messages are big-endian: sequence, type, address at bytes 2-5, and for a write (type
        // 0x00) the value at bytes 6-9. Hence 6 bytes at least for a read and 10 for a write.
        if (endpoint != kInterruptOutEndpoint || length < 6 || (bytes[1] != 0x00 && bytes[1] != 0x04) ||
            (bytes[1] == 0x00 && length < 10))
        {
            fCounters.badMessages++;
            return true;
        }
        fCounters.messages++;
        fCounters.sequences.push_back(bytes[0]);
        UInt32 address = GetBE32(bytes + 2);
        UInt8 sequence = bytes[0];
        // The faults change only the answer; the register access below still uses the true
        // address. Each count also goes down for answers that the silence further on discards.
        if (fWrongSequence > 0)
        {
            fWrongSequence--;
            sequence = static_cast<UInt8>(sequence + 1);
        }
        UInt32 answerAddress = address;
        if (fWrongAddress > 0)
        {
            fWrongAddress--;
            answerAddress += 4;
        }
        if (bytes[1] == 0x00)
        {
            const UInt32 value = GetBE32(bytes + 6);
            fRegisters[address] = value;
            // The register model takes the write (its mixer registers), and may store another value.
            MapAccess access(fRegisters, later);
            fDSP->OnRegisterWrite(access, address, value);
            if (RegisterWritten(address, fRegisters[address], event))
                report = true;
            // A write answer is 7 bytes: sequence, 0x02, address at 2-5 and a zero.
            answer.assign(7, 0);
            answer[1] = 0x02;
        }
        else
        {
            // A read answer is 11 bytes with the value at 7-10. Cut to 8, it keeps only the
            // value's top byte.
            answer.assign(11, 0);
            answer[1] = 0x06;
            PutBE32(answer.data() + 7, fRegisters[address]);
            if (fShortAnswers)
                answer.resize(8);
        }
        answer[0] = sequence;
        PutBE32(answer.data() + 2, answerAddress);
        // Silence discards the answer alone: a register write has already taken effect by now.
        if (MachineClock::NowNs() < fSilentUntil)
        {
            answer.clear();
            report = false;
        }
    }
    // Runs with fLock released and before the answer is queued, so the model's deferred work is
    // done when the host sees its write answered.
    for (auto& action : later)
        action();
    if (answer.empty())
        return true;
    if (report)
        Report(event);
    Answer(std::move(answer));
    return true;
}

// Called with fLock held. Returns true when the write ended a running stream, with event filled
// for the caller to report after unlocking.
bool SimZozovoz2USB::RegisterWritten(UInt32 address, UInt32 value, StreamEvent& event)
{
    static const UInt32 kRates[4] = {44100, 48000, 88200, 96000};
    if (address == kConfigRegister && fLearnFormat)
    {
        // Bits 3-4 choose the rate: 0x08 gives index 1, 48000 Hz and 8 frames a packet; 0x18 gives
        // index 3, 96000 Hz and 16 frames.
        fRate = kRates[(value >> 3) & 3];
        fFramesPerPacket = fRate > 50000 ? 16 : 8;
    }
    if (address != kTaskRegister || value != 2)
        return false;
    const bool report = fRunning;
    if (report)
    {
        fRunning = false;
        event.started = false;
        event.rate = fRate;
        event.loopback = fLoopback;
        // Counters run on across streams, so the event carries differences from the copy taken at
        // the stream's start.
        event.dataPackets = fCounters.dataMicroframes - fAtStart.dataMicroframes;
        // A Reset during the stream makes the next IsocIn count frames from 0 again, which can
        // leave fFramesSent below its starting value. The plain count is used then, as the
        // unsigned difference would wrap.
        event.framesOut = fFramesSent >= fFramesAtStart ? fFramesSent - fFramesAtStart : fFramesSent;
        event.headerErrors = fCounters.headerErrors - fAtStart.headerErrors;
        event.transferLength = fCounters.lastTransferLength;
        event.clockWords = fCounters.clockWords - fAtStart.clockWords;
        event.clockTicks = fCounters.lastClockTicks;
    }
    // The stream ends: the input FIFO and the frame count start again with the next stream, so a
    // later stream does not begin with the frames of the time between the two.
    fStreamStarted = false;
    fFramesSent = 0;
    fResetPending = false;
    fResetWait = 0;
    fLoop.clear();
    return report;
}

// Takes fLock itself, so it must be called without it. The observer is copied under the lock and
// called outside it, which lets it call the device's locking methods.
void SimZozovoz2USB::Report(const StreamEvent& event)
{
    std::function<void(const StreamEvent&)> observer;
    {
        std::lock_guard<std::mutex> lk(fLock);
        observer = fObserver;
    }
    if (observer)
        observer(event);
}

void SimZozovoz2USB::SetStreamObserver(std::function<void(const StreamEvent&)> observer)
{
    std::lock_guard<std::mutex> lk(fLock);
    fObserver = std::move(observer);
}

void SimZozovoz2USB::SetLoopback(bool on)
{
    SetLoopMode(on ? SimLoopMode::kDirect : SimLoopMode::kOff);
}

void SimZozovoz2USB::SetLoopMode(SimLoopMode mode)
{
    std::lock_guard<std::mutex> lk(fLock);
    fLoopMode = mode;
    // The host's frames are kept for the mixer in every mode but a direct loop's absence.
    fLoopback = mode != SimLoopMode::kOff;
    // Frames queued under the former mode must not come out under the new one.
    fLoop.clear();
}

// Tells whether the mixer may run on the current frames. The layout is worked out again only when
// the rate, the optical register or a frame size has changed; otherwise the last verdict stands.
// Call with fLock held.
bool SimZozovoz2USB::UpdateMixLocked()
{
    const auto it = fRegisters.find(kOpticalPhonesRegister);
    const UInt32 optical = it == fRegisters.end() ? 0 : it->second;
    if (fRate == fMixRate && optical == fMixOptical && fInQuadlets == fMixIn && fOutQuadlets == fMixOut)
        return fMixFits;
    fMixRate = fRate;
    fMixOptical = optical;
    fMixIn = fInQuadlets;
    fMixOut = fOutQuadlets;
    const SimRegisterMixerLayout layout = SimDSPModelBox::MixerLayout(3, fRate, optical);
    // Every slot the mixer reads or writes lies within the frames of each direction.
    int32_t input = -1, output = -1;
    for (uint32_t i = 0; i < layout.inputs; ++i)
        input = std::max(input, layout.inputAt[i]);
    for (int32_t at : layout.returnAt)
        input = std::max(input, at);
    for (uint32_t o = 0; o < layout.outputs; ++o)
        output = std::max(output, layout.outputAt[o]);
    // Offsets are in bytes and a sample takes three: in a frame of 10 quadlets, 40 bytes, the last
    // offset that fits is 37. A misfit makes IsocIn skip ProcessFrame, which would otherwise reach
    // beyond the frame.
    fMixFits = input + 3 <= int32_t(fInQuadlets * 4) && output + 3 <= int32_t(fOutQuadlets * 4);
    fDSP->SetMixerLayout(layout);
    return fMixFits;
}

void SimZozovoz2USB::LearnStreamFormat()
{
    std::lock_guard<std::mutex> lk(fLock);
    // Must be set before RegisterWritten, which ignores the configuration register otherwise. With
    // fFormatKnown false, TakeOutput takes no audio until a reset microframe has told the frame
    // sizes.
    fLearnFormat = true;
    fFormatKnown = false;
    StreamEvent unused;
    RegisterWritten(kConfigRegister, fRegisters[kConfigRegister], unused); // the rate it powers on with
}

void SimZozovoz2USB::SendStatus(UInt32 quadlet)
{
    // Sequence, type and address stay zero; the quadlet sits at bytes 6-9, as the value does in a
    // host's write.
    std::vector<uint8_t> msg(10, 0);
    PutBE32(msg.data() + 6, quadlet);
    Answer(std::move(msg));
}

// Takes no lock: IsocIn calls it with fLock held, and locking again would deadlock.
UInt32 SimZozovoz2USB::ClockAt(UInt64 microframe) const
{
    return static_cast<UInt32>(microframe * kTicksPerMicroframe + fClockOffset) & kStampMask;
}

// Fills one microframe: an 8-byte record in every case, followed by a packet when one is due.
// Returns the bytes used, or 0 for another endpoint or a buffer too small for the record.
// Microframe numbers must not fall below the first one of the stream.
UInt32 SimZozovoz2USB::IsocIn(UInt8 endpoint, UInt64 microframe, uint8_t* bytes, UInt32 capacity)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (endpoint != kIsocInEndpoint || capacity < 8)
        return 0;
    if (!fStreamStarted)
    {
        fStreamStarted = true;
        fFirstMicroframe = microframe;
        fFramesSent = 0;
    }
    // Frames whose edge lies at or before this microframe's start, when the device latches its
    // clock for the record.
    fFramesDue = (microframe - fFirstMicroframe) * fRate / 8000;
    // The starting values describe an empty microframe: type 0xE, record only. Type 0xC marks a
    // position reset and 0xD a data packet.
    UInt32 dataBytes = fFramesPerPacket * fInQuadlets * 4;
    UInt8 type = 0xE;
    UInt32 length = 8;
    std::memset(bytes, 0, capacity);
    // A packet goes out once the FIFO holds a quarter packet beyond its reset level; so between
    // packets the level passes through the reset level now and then.
    const UInt64 level = fFramesDue - std::min(fFramesDue, fFramesSent);
    // The level counts frames due but not yet sent, and is held at 0 if more were sent than due. A
    // buffer too small for the packet leaves the frames waiting.
    const bool dataDue = level >= kInputFifoFrames + fFramesPerPacket / 4 && capacity >= 8 + dataBytes;
    if (fResetPending && !dataDue && (level == kInputFifoFrames || ++fResetWait > kResetWaitLimit))
    {
        // The position reset: the frames after it lag the clock's count by the FIFO's reset
        // level. The device reports it where the FIFO stands at that level, so that the frames
        // run on unbroken; a FIFO that does not get there (a stream that lost frames) is refilled
        // at once.
        type = 0xC;
        fResetPending = false;
        fResetWait = 0;
        // At the reset level this leaves fFramesSent as it is; only a reset forced by the wait
        // limit moves it.
        if (fFramesDue >= kInputFifoFrames)
            fFramesSent = fFramesDue - kInputFifoFrames;
    }
    else if (dataDue)
    {
        type = 0xD;
        // Advanced before the loop, so the status call below subtracts the packet again to get
        // each frame's running number.
        fFramesSent += fFramesPerPacket;
        length = 8 + dataBytes;
        const bool mix = UpdateMixLocked();
        for (UInt32 f = 0; f < fFramesPerPacket; f++)
        {
            uint8_t* frame = bytes + 8 + f * fInQuadlets * 4;
            // Null when no host frame waits; the frame then starts from the zeros of the memset.
            // In a direct loop the shorter of the two frame sizes is copied. The mixer gets null
            // for a host frame shorter than the present output frame, as can remain queued after a
            // format change.
            const std::vector<uint8_t>* host = fLoop.empty() ? nullptr : &fLoop.front();
            if (host && fLoopMode == SimLoopMode::kDirect)
                std::memcpy(frame, host->data(), std::min<size_t>(host->size(), fInQuadlets * 4));
            // The DSP between the host's frame and the interface's.
            if (mix)
                fDSP->ProcessFrame(host && host->size() >= fOutQuadlets * 4 ? host->data() : nullptr, frame,
                                   fLoopMode);
            // Its status slots carry the DSP's status stream (its reports and meters), as on FireWire.
            fDSP->WriteInputStatus(frame, fInQuadlets * 4, fFramesSent - fFramesPerPacket + f, f);
            if (host)
                fLoop.pop_front();
        }
    }
    // The record tells the frame count and the clock, both latched at the microframe's start.
    const UInt32 stamp = ClockAt(microframe);
    // The low five bits of the frame count go into the top of byte 2: 37 frames due give 5, stored
    // as 0x28. The stamp is scattered: bits 8-15 in byte 4, 0-7 in byte 5, 16-23 in byte 7 and
    // 24-26 beneath the type in byte 6.
    bytes[2] = static_cast<uint8_t>((fFramesDue & 31) << 3);
    bytes[4] = static_cast<uint8_t>(stamp >> 8);
    bytes[5] = static_cast<uint8_t>(stamp);
    bytes[6] = static_cast<uint8_t>((type << 4) | ((stamp >> 24) & 7));
    bytes[7] = static_cast<uint8_t>(stamp >> 16);
    if (fErrorRecords > 0)
    {
        fErrorRecords--;
        // Bit 3 is the one bit of byte 6 that neither the type nor the stamp uses.
        bytes[6] |= 0x08;
    }
    fCounters.recordsSent++;
    return length;
}

// Compares fRunning before and after TakeOutput to find the microframe that starts a stream, and
// reports that once. The stream's first clock word gives a second event; fClockReported keeps it
// from repeating.
void SimZozovoz2USB::IsocOut(UInt8 endpoint, UInt64, const uint8_t* bytes, UInt32 length)
{
    StreamEvent event;
    {
        std::lock_guard<std::mutex> lk(fLock);
        if (endpoint != kIsocOutEndpoint)
            return;
        const bool running = fRunning;
        TakeOutput(bytes, length);
        if (running && fRunning && !fClockReported && fCounters.clockWords > fAtStart.clockWords)
        {
            fClockReported = true;
            event.clocked = true;
            event.clockTicks = fCounters.lastClockTicks;
        }
        else if (running || !fRunning)
            return;
        else
        {
            fClockReported = false;
            event.started = true;
        }
        event.rate = fRate;
        event.loopback = fLoopback;
    }
    Report(event);
}

// Called with fLock held. A microframe has 16 zero bytes, an 8-byte header and the payload. Some
// header errors are only counted and parsing goes on; those that leave the payload unusable end
// it.
void SimZozovoz2USB::TakeOutput(const uint8_t* bytes, UInt32 length)
{
    if (length < 24)
    {
        fCounters.headerErrors++;
        return;
    }
    for (int i = 0; i < 16; i++)
        if (bytes[i] != 0)
        {
            fCounters.headerErrors++;
            return;
        }
    // Byte 17 encodes the transfer length: 512 bytes give (1023 - 488) >> 3 = 0x42, and a bare
    // header of 24 gives 0x7F.
    if (bytes[17] != static_cast<uint8_t>((1023 - (length - 24)) >> 3))
        fCounters.headerErrors++;
    if (bytes[22] & 0x10)
    {
        fCounters.pllBytes[0] = bytes[22];
        fCounters.pllBytes[1] = bytes[23];
    }
    UInt8 type = bytes[20] & 0xF0;
    bool headerBit = (bytes[18] & 0x04) != 0;
    if (type == 0xC0 && headerBit)
    {
        if (bytes[16] != 0xFF || bytes[17] != 0x7F || length != 24)
            fCounters.headerErrors++;
        fCounters.startupMicroframes++;
        if (!fRunning)
        {
            fRunning = true;
            // The baseline is taken after this microframe's own counts, so they stay out of the
            // stream's totals. Further startup microframes leave it alone while the stream runs.
            fAtStart = fCounters;
            fFramesAtStart = fFramesSent;
        }
        return;
    }
    if (type == 0xC0 && fLearnFormat)
    {
        // The FIFO levels the host asks for: 15 x input and 30 x output quadlets per frame.
        const UInt32 in15 = (UInt32(bytes[18] & 3) << 7) | (bytes[19] >> 1);
        const UInt32 out30 = (UInt32(bytes[20] & 3) << 8) | bytes[21];
        // Both limits keep the sizes at one quadlet or more. For 10 quadlets each way the fields
        // hold 150 and 300: bytes 18-19 carry 1 and 0x2C, bytes 20-21 carry 1 and 0x2C in their
        // low bits.
        if (in15 >= 15 && out30 >= 30)
        {
            fInQuadlets = in15 / 15;
            fOutQuadlets = out30 / 30;
            fFormatKnown = true;
        }
    }
    if (!fFormatKnown)
        return;
    if (type == 0xC0)
    {
        std::memcpy(fCounters.resetBytes, bytes + 18, 4);
        fCounters.resetMicroframes++;
        // IsocIn answers this with a type 0xC record once its FIFO level allows.
        fResetPending = true;
        // The reset microframe may carry a packet as well: the low nibble of byte 16 tells
        // (0xF: no payload).
        if ((bytes[16] & 0x0F) == 0x0F)
            return;
    }
    else
    {
        if (!headerBit)
            fCounters.headerErrors++;
        if (type == 0xE0)
        {
            fCounters.emptyMicroframes++;
            return;
        }
        if (type != 0xD0)
        {
            fCounters.headerErrors++;
            return;
        }
    }
    UInt32 frameBytes = fOutQuadlets * 4;
    UInt32 payload = fFramesPerPacket * frameBytes;
    UInt32 padded = 1;
    // Transfers are padded to a power of two. Eight frames of 10 quadlets make 320 bytes, 344 with
    // the header, so 512 are expected, and the low nibble of byte 16 must be (1023 - 320) >> 6 =
    // 0xA.
    while (padded < 24 + payload)
        padded <<= 1;
    if (length != padded || (bytes[16] & 0x0F) != (((1023 - payload) >> 6) & 0x0F))
    {
        fCounters.headerErrors++;
        return;
    }
    fCounters.dataMicroframes++;
    fCounters.lastTransferLength = length;
    // Clock words are looked for in every frame at 8 frames a packet and in every second one at
    // 16, so both give at most eight.
    UInt32 group = std::max<UInt32>(1, fFramesPerPacket / 8);
    for (UInt32 f = 0; f < fFramesPerPacket; f++)
    {
        const uint8_t* frame = bytes + 24 + f * frameBytes;
        if (f % group == 0 && (frame[1] & 0x08))
        {
            fCounters.clockWords++;
            // The 12-bit field holds the ticks less one: 0x4 in the high nibble of byte 1 and 0xE1
            // in byte 3 give 0x4E1 + 1 = 1250.
            fCounters.lastClockTicks = ((UInt32(frame[1] >> 4) << 8) | frame[3]) + 1;
        }
        if (fLoopback && fLoop.size() < kLoopLimit)
        {
            fLoop.emplace_back(frame, frame + frameBytes);
            fCounters.loopedFrames++;
        }
    }
}

// Registers, stream format and fRunning survive a reset. The next IsocIn starts the frame count
// afresh.
void SimZozovoz2USB::Reset()
{
    std::lock_guard<std::mutex> lk(fLock);
    fStreamStarted = false;
    fResetPending = false;
    fResetWait = 0;
    fLoop.clear();
}

// Stores the value without telling the DSP model or RegisterWritten, so it neither changes the
// rate nor ends a stream. The optical register is still noticed, as UpdateMixLocked reads the map.
void SimZozovoz2USB::SetRegister(UInt32 address, UInt32 value)
{
    std::lock_guard<std::mutex> lk(fLock);
    fRegisters[address] = value;
}

UInt32 SimZozovoz2USB::Register(UInt32 address)
{
    std::lock_guard<std::mutex> lk(fLock);
    return fRegisters[address];
}

void SimZozovoz2USB::AnswerWrongSequence(int count)
{
    std::lock_guard<std::mutex> lk(fLock);
    fWrongSequence = count;
}

void SimZozovoz2USB::AnswerWrongAddress(int count)
{
    std::lock_guard<std::mutex> lk(fLock);
    fWrongAddress = count;
}

// Compared with MachineClock::NowNs. Messages from SendStatus go out regardless.
void SimZozovoz2USB::SilentUntil(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(fLock);
    fSilentUntil = ns;
}

void SimZozovoz2USB::SetShortAnswers(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fShortAnswers = on;
}

// Refused messages are not counted and touch no register.
void SimZozovoz2USB::RefuseInterruptOut(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fRefuse = on;
}

void SimZozovoz2USB::MarkErrorRecords(int count)
{
    std::lock_guard<std::mutex> lk(fLock);
    fErrorRecords = count;
}

// Fixes the format by hand and stops learning, so later host messages do not override it until
// LearnStreamFormat is called. Zero counts are raised to 1 to keep frames and packets from being
// empty.
void SimZozovoz2USB::SetStreamFormat(UInt32 framesPerPacket, UInt32 inQuadlets, UInt32 outQuadlets,
                                     UInt32 rate)
{
    std::lock_guard<std::mutex> lk(fLock);
    fFramesPerPacket = std::max<UInt32>(1, framesPerPacket);
    fInQuadlets = std::max<UInt32>(1, inQuadlets);
    fOutQuadlets = std::max<UInt32>(1, outQuadlets);
    fRate = rate;
    fLearnFormat = false;
    fFormatKnown = true;
}

// Shifts the stamps only; the frames due depend on the microframe number alone.
void SimZozovoz2USB::SetClockOffset(UInt32 ticks)
{
    std::lock_guard<std::mutex> lk(fLock);
    fClockOffset = ticks;
}

SimZozovoz2USB::Counters SimZozovoz2USB::GetCounters()
{
    std::lock_guard<std::mutex> lk(fLock);
    return fCounters;
}
