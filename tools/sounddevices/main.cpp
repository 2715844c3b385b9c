// orvo-sounddevices: what the sound system of a program sees, as a user would check it: every
// device with its name, unique id, nominal rate, streams and channel names, read through the
// sound-system calls (so the driver's plug-in answers what it takes over); and playing and
// recording sound files through a device.
//
// Exit codes: 0 done, 1 no such device or no driver host, 2 usage, 3 the device refused or
// stopped, 4 the file, 130 play stopped by Ctrl-C.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CoreAudio/AudioHardware.h"
#include "IOKitWire/IOKitSocket.h"
#include "SoundFile.h"

namespace
{
const char* const kSocketVariable = kIOKitDriverHostSocketVariable;

// Messages go to stderr, which keeps them apart from the listings and results on stdout.
void Fail(const std::string& text)
{
    std::fprintf(stderr, "orvo-sounddevices: %s\n", text.c_str());
}

std::string Text(CFStringRef s)
{
    if (!s)
        return "";
    char buf[1024] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// Reads a CFString property and releases the reference it was handed, so callers get a plain copy.
// "-" stands for a property that is missing or null; the channel loop in Show takes it as the end
// of the names.
std::string StringProperty(AudioDeviceID d, AudioDevicePropertyID id, UInt32 channel = 0, bool input = false)
{
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    if (AudioDeviceGetProperty(d, channel, input, id, &size, &s) != 0 || !s)
        return "-";
    std::string out = Text(s);
    CFRelease(s);
    return out;
}

std::string Name(AudioDeviceID d)
{
    char name[256] = {};
    UInt32 size = sizeof name;
    if (AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyDeviceName, &size, name) != 0)
        return "-";
    return name;
}

// Asks for the size first, then for the ids. The list can shrink between the two calls, so the
// vector is cut to the size the second one reports. A failure gives an empty list, just as having
// no devices does; Find and List ask HostAnswers which of the two it was.
std::vector<AudioDeviceID> Devices()
{
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0)
        return {};
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != 0)
        return {};
    ids.resize(size / sizeof(AudioDeviceID));
    return ids;
}

// Whether a driver host answers where the programs of this user look for it.
bool HostAnswers()
{
    const std::string path = IOKitDriverHostSocketPath(false);
    sockaddr_un addr{};
    // The path must be shorter than sun_path, so that the zeroed addr supplies the closing NUL
    // after the copied bytes.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Only a connection is tried: nothing is sent, and the probe is closed whether or not it was
    // accepted.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool answers = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0)
        ::close(probe);
    return answers;
}

// A status as its four characters and what it means.
std::string StatusText(OSStatus status)
{
    struct Known
    {
        OSStatus status;
        const char* meaning;
    };
    static const Known known[] = {
        {kAudioHardwareNotRunningError, "the sound system or the device is not running"},
        {kAudioHardwareUnspecifiedError, "an unspecified failure"},
        {kAudioHardwareUnknownPropertyError, "the device has no such property"},
        {kAudioHardwareBadPropertySizeError, "the value has the wrong size"},
        {kAudioHardwareIllegalOperationError, "not allowed now"},
        {kAudioHardwareBadObjectError, "no such object"},
        {kAudioHardwareBadDeviceError, "no such device"},
        {kAudioHardwareBadStreamError, "no such stream"},
        {kAudioHardwareUnsupportedOperationError, "the device does not do that"},
        {kAudioDeviceUnsupportedFormatError, "the device does not take that format or rate"},
    };
    // The status is read as four bytes, highest first: 0x61626364 gives 'abcd'. If one of them is
    // not printable the decimal number is shown instead, so -50 (0xFFFFFFCE) comes out as -50. A
    // meaning is added only for a status in the table.
    const auto u = static_cast<uint32_t>(status);
    std::string chars = "'";
    bool printable = true;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char c = char((u >> shift) & 0xFF);
        printable = printable && std::isprint(static_cast<unsigned char>(c));
        chars += c;
    }
    chars += "'";
    std::string out = printable ? chars : std::to_string(status);
    for (const Known& k : known)
        if (k.status == status)
            return out + " (" + k.meaning + ")";
    return out;
}

UInt32 StreamNumber(AudioStreamID s, AudioDevicePropertyID id)
{
    UInt32 v = 0, size = sizeof v;
    return AudioStreamGetProperty(s, 0, id, &size, &v) == 0 ? v : 0;
}

// 0 means that the rate is not known. Callers test for a rate above 0 before they use it, and
// RunTransfer does not take 0 for a change of rate.
Float64 Rate(AudioDeviceID d)
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    if (AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate) != 0)
        return 0;
    return rate;
}

// The rates the device's streams take, lowest first.
std::vector<unsigned> Rates(AudioDeviceID d)
{
    // The set sorts the rates and drops repeats, as several formats and both directions may offer
    // the same one.
    std::set<unsigned> rates;
    for (bool input : {false, true})
    {
        UInt32 size = 0;
        if (AudioDeviceGetPropertyInfo(d, 0, input, kAudioDevicePropertyStreamFormats, &size, nullptr) != 0)
            continue;
        std::vector<AudioStreamBasicDescription> formats(size / sizeof(AudioStreamBasicDescription));
        if (formats.empty() || AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyStreamFormats, &size,
                                                      formats.data()) != 0)
            continue;
        formats.resize(size / sizeof(AudioStreamBasicDescription));
        for (const AudioStreamBasicDescription& f : formats)
            if (f.mSampleRate > 0)
                rates.insert(unsigned(std::lround(f.mSampleRate)));
    }
    return {rates.begin(), rates.end()};
}

std::string RateList(const std::vector<unsigned>& rates)
{
    std::string out;
    for (unsigned r : rates)
        out += (out.empty() ? "" : ", ") + std::to_string(r);
    return out.empty() ? "none" : out + " Hz";
}

// Prints what the device answers and passes over what it does not: a failed stream query skips the
// rest of that direction, channel names included, while a missing stereo pair or rate leaves out
// only its own line.
void Show(AudioDeviceID d)
{
    std::printf("device %u\n", static_cast<unsigned>(d));
    std::printf("  name: %s\n", Name(d).c_str());
    std::printf("  display name: %s\n", StringProperty(d, kAudioDevicePropertyDeviceNameCFString).c_str());
    std::printf("  unique id: %s\n", StringProperty(d, kAudioDevicePropertyDeviceUID).c_str());
    if (const Float64 rate = Rate(d); rate > 0)
        std::printf("  nominal rate: %.0f Hz\n", rate);
    std::printf("  rates: %s\n", RateList(Rates(d)).c_str());
    for (bool input : {true, false})
    {
        UInt32 pair[2] = {}, pairSize = sizeof pair;
        if (AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyPreferredChannelsForStereo, &pairSize,
                                   pair) == 0)
            std::printf("  %s stereo pair: %u, %u\n", input ? "input" : "output", pair[0], pair[1]);
        UInt32 streamsSize = 0;
        if (AudioDeviceGetPropertyInfo(d, 0, input, kAudioDevicePropertyStreams, &streamsSize, nullptr) != 0)
            continue;
        std::vector<AudioStreamID> streams(streamsSize / sizeof(AudioStreamID));
        if (AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyStreams, &streamsSize, streams.data()) !=
            0)
            continue;
        streams.resize(streamsSize / sizeof(AudioStreamID));
        for (AudioStreamID s : streams)
            std::printf("  %s stream %u: starting channel %u\n", input ? "input" : "output",
                        static_cast<unsigned>(s),
                        static_cast<unsigned>(StreamNumber(s, kAudioStreamPropertyStartingChannel)));
        // Channel names, channel by channel until one has none.
        for (UInt32 channel = 1; channel < 1024; ++channel)
        {
            const std::string name =
                StringProperty(d, kAudioDevicePropertyChannelNameCFString, channel, input);
            if (name == "-")
                break;
            std::printf("  %s channel %u: %s\n", input ? "input" : "output", static_cast<unsigned>(channel),
                        name.c_str());
        }
    }
}

// The arguments listed here have to agree with the counts in Run, and the exit codes with what the
// commands return.
void Help(FILE* to)
{
    std::fprintf(
        to,
        "usage: orvo-sounddevices [--socket PATH] [COMMAND]\n"
        "  list                              every device (the default); fails when no driver host answers\n"
        "  show DEVICE                       one device\n"
        "  rate DEVICE HZ                    sets the device's nominal sample rate\n"
        "  play DEVICE FILE [--channels N,...]\n"
        "                                    plays a sound file through the device\n"
        "  record DEVICE FILE SECONDS [--channels N,...]\n"
        "                                    records from the device into a sound file (Ctrl-C ends it "
        "early\n"
        "                                    and keeps what was recorded)\n"
        "DEVICE is a device's name or unique id (in any case), or the number 'list' shows after 'device'.\n"
        "FILE is WAV, AIFF or FLAC (read and written through libsndfile), or raw 32-bit floats of this\n"
        "machine's byte order, interleaved, when its name ends in .raw. A played file must have the\n"
        "device's rate; its channels play on the device's first ones, or on those --channels names\n"
        "(numbered from 1). A recording has the device's input channels, or those --channels names.\n"
        "  --socket PATH   reach the driver host at PATH (else $%s, else the default place in\n"
        "                  the user's runtime folder)\n"
        "exit codes: 0 done, 1 no such device or no driver host, 2 usage, 3 the device refused or stopped,\n"
        "4 the file, 130 play stopped by Ctrl-C\n",
        kSocketVariable);
}

int Usage(const std::string& why)
{
    Fail(why);
    std::fprintf(stderr, "try 'orvo-sounddevices --help'\n");
    return 2;
}

// The device's channels in a direction: its streams' channels, in order.
std::vector<UInt32> StreamChannels(AudioDeviceID d, bool input)
{
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(d, 0, input, kAudioDevicePropertyStreamConfiguration, &size, nullptr) !=
            0 ||
        size < sizeof(AudioBufferList))
        return {};
    // AudioBufferList is declared with one buffer but runs on for mNumberBuffers of them, so it is
    // read into as many bytes as the device asked for. Only the channel counts are used: a stereo
    // stream followed by one of eight channels gives {2, 8}.
    std::vector<char> bytes(size);
    auto* list = reinterpret_cast<AudioBufferList*>(bytes.data());
    if (AudioDeviceGetProperty(d, 0, input, kAudioDevicePropertyStreamConfiguration, &size, list) != 0)
        return {};
    std::vector<UInt32> out;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        out.push_back(list->mBuffers[i].mNumberChannels);
    return out;
}

// Frames between the I/O thread and the file's thread: one writes, the other reads, no locks.
class FrameRing
{
public:
    // frames must be above 0, as positions are taken modulo it. fWritten and fRead only grow, and
    // their difference, from 0 to fFrames, is what the ring holds; so a full ring and an empty one
    // differ without a spare slot.
    FrameRing(size_t frames, unsigned channels)
        : fSamples(frames * channels), fFrames(frames), fChannels(channels)
    {
    }
    // For the reading side, which alone changes fRead and can load it relaxed. The acquire on
    // fWritten pairs with the release in Produced, so the samples of the frames counted here are
    // visible before they are read.
    size_t Readable() const
    {
        return fWritten.load(std::memory_order_acquire) - fRead.load(std::memory_order_relaxed);
    }
    // For the writing side. The acquire on fRead pairs with the release in Consumed, so a slot is
    // reused only after the reader has finished with it. With 16384 frames, 16390 written and
    // 16000 read, 390 are readable and 15994 writable.
    size_t Writable() const
    {
        return fFrames - (fWritten.load(std::memory_order_relaxed) - fRead.load(std::memory_order_acquire));
    }
    // The frame at index i of the readable ones, or the next writable one.
    float* ReadFrame(size_t i)
    {
        // The samples of one frame lie together, but neighbouring frames may not: with 16000 read
        // in a ring of 16384, index 383 is the last slot and index 384 wraps to slot 0. Callers
        // therefore copy frame by frame.
        return &fSamples[((fRead.load(std::memory_order_relaxed) + i) % fFrames) * fChannels];
    }
    float* WriteFrame(size_t i)
    {
        return &fSamples[((fWritten.load(std::memory_order_relaxed) + i) % fFrames) * fChannels];
    }
    // Call it once the frames have been copied out, as the writer may overwrite them from then on.
    void Consumed(size_t n) { fRead.fetch_add(n, std::memory_order_release); }
    // Call it after the samples are stored, as the reader may take them from then on.
    void Produced(size_t n) { fWritten.fetch_add(n, std::memory_order_release); }
    unsigned Channels() const { return fChannels; }

private:
    std::vector<float> fSamples;
    const size_t fFrames;
    const unsigned fChannels;
    std::atomic<size_t> fRead{0}, fWritten{0};
};

// Where each of the file's channels is in the device's buffer list: its buffer and channel there.
struct ChannelPlace
{
    // Both count from 0, unlike the channel numbers a user gives.
    UInt32 buffer;
    UInt32 channel;
};

// What the IOProc of play or record works on: the file's frames go through the ring, each of its
// channels to or from one device channel.
struct Transfer
{
    // ring is declared before places and so is built first, while the parameter still has its
    // size; the move empties it afterwards. The ring has one channel for each place, in the same
    // order.
    Transfer(size_t ringFrames, std::vector<ChannelPlace> places)
        : ring(ringFrames, unsigned(places.size())), places(std::move(places))
    {
    }
    FrameRing ring;
    const std::vector<ChannelPlace> places;
    // input and frames are set before the device starts and stay as they are while it runs, so the
    // I/O thread reads them without atomics.
    bool input = false;
    size_t frames = 0;                 // to move
    std::atomic<size_t> moved{0};      // frames moved so far
    std::atomic<size_t> missed{0};     // play: frames the file was late for; record: frames the file lost
    std::atomic<bool> fileDone{false}; // play: the reader has put the whole file in the ring
    std::atomic<uint64_t> cycles{0};   // IOProc calls
    // Only Move touches this. It stays below 0 until the first cycle after the last frame.
    double endSampleTime = -1;         // play: the output time after the last frame
    std::atomic<bool> done{false};
};

// The IOProc for both directions, called by the sound system once a cycle. It copies between the
// ring and the device's buffers without locks, allocation or file access, because it has to return
// within the cycle; the file's side runs in RunTransfer on the other thread. What it reports back
// goes through atomics.
OSStatus Move(AudioDeviceID, const AudioTimeStamp* now, const AudioBufferList* in,
              const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime, void* client)
{
    auto& t = *static_cast<Transfer*>(client);
    // Counted even when nothing is moved, as RunTransfer takes a count that stands still for a
    // stalled device.
    t.cycles.fetch_add(1, std::memory_order_relaxed);
    if (t.done)
        return 0;
    const AudioBufferList* list = t.input ? in : out;
    UInt32 cycle = 0;
    // The length of the cycle comes from the first buffer that has data: 4096 bytes of 2 float
    // channels are 512 frames. It stays 0 when no buffer has any, and then no frames move.
    for (UInt32 b = 0; b < list->mNumberBuffers && !cycle; ++b)
        if (list->mBuffers[b].mNumberChannels && list->mBuffers[b].mDataByteSize)
            cycle = list->mBuffers[b].mDataByteSize / (list->mBuffers[b].mNumberChannels * sizeof(float));
    if (t.input && inTime->mSampleTime < 0)
        return 0; // before the engine's first frame
    const size_t moved = t.moved.load(std::memory_order_relaxed);
    if (!t.input && moved == t.frames)
    {
        // All frames have been handed over, but the last ones are not heard yet. The first cycle
        // after them gives the output time at which the file has ended; if that is 10752, done
        // waits until the device's present time reaches 10752. Setting it earlier would stop the
        // device and cut off the end.
        if (t.endSampleTime < 0)
            t.endSampleTime = outTime->mSampleTime;
        if (now->mSampleTime >= t.endSampleTime)
            t.done = true; // played out
        return 0;
    }
    // The last cycle is cut to what is left: with 100 frames to go in a cycle of 512, want is 100.
    // n is smaller still when the ring has too few frames, or too little room, for it.
    const size_t want = std::min<size_t>(cycle, t.frames - moved);
    const size_t n = std::min(want, t.input ? t.ring.Writable() : t.ring.Readable());
    for (size_t f = 0; f < n; ++f)
    {
        float* frame = t.input ? t.ring.WriteFrame(f) : t.ring.ReadFrame(f);
        for (size_t c = 0; c < t.places.size(); ++c)
        {
            const ChannelPlace& p = t.places[c];
            if (p.buffer >= list->mNumberBuffers)
                continue;
            const AudioBuffer& buf = list->mBuffers[p.buffer];
            auto* data = static_cast<float*>(buf.mData);
            if (!data || p.channel >= buf.mNumberChannels ||
                (f + 1) * buf.mNumberChannels * sizeof(float) > buf.mDataByteSize)
            {
                // A recorded channel without data gets silence, since the slot may still hold
                // samples from an earlier lap of the ring.
                if (t.input)
                    frame[c] = 0;
                continue;
            }
            if (t.input)
                frame[c] = data[f * buf.mNumberChannels + p.channel];
            else
                data[f * buf.mNumberChannels + p.channel] = frame[c];
        }
    }
    // This comes after the whole loop, so that the other thread sees recorded frames only when
    // they are complete, and gets slots back only when they have been played from.
    if (t.input)
        t.ring.Produced(n);
    else
        t.ring.Consumed(n);
    // Play: frames the reader has not delivered yet are late (they play later, after silence);
    // record: frames the ring had no room for are lost.
    if (n < want && (t.input || !t.fileDone))
        t.missed.fetch_add(want - n, std::memory_order_relaxed);
    // Recording counts lost frames as moved, so it still ends after the time asked for; play
    // counts only what it delivered and plays the rest later. With want 512 and n 500, and the
    // file still being read, both add 12 to missed, but moved grows by 512 in recording and by 500
    // in play.
    const size_t total = t.input ? moved + want : moved + n;
    t.moved.store(total, std::memory_order_relaxed);
    // The last frames may still be in the ring at this point; Record drains it after RunTransfer
    // returns.
    if (t.input && total == t.frames)
        t.done = true;
    return 0;
}

volatile std::sig_atomic_t gStopSignal = 0;
// The device went away under a transfer: the sound system is not unloaded at the end (closing a
// device that went away can wait forever on the sound system's notification thread).
bool gDeviceGone = false;
void OnStopSignal(int sig)
{
    // A signal handler may do little more than set a sig_atomic_t. The loop in RunTransfer polls
    // it and ends the transfer the normal way, so the device is stopped and the file finished.
    gStopSignal = sig;
}

// Play and Record call this just before the transfer. Until then the signals keep their default
// effect and end the program.
void CatchStopSignals()
{
    struct sigaction a
    {
    };
    a.sa_handler = OnStopSignal;
    a.sa_flags = SA_RESETHAND; // a second one ends the program at once
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
}

// The sound system says that a device's rate changed (another program set it).
OSStatus OnRateChanged(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* client)
{
    // client is the flag on RunTransfer's stack, which is why the listener is removed on both ways
    // out of that function. The new rate is not read here but by the polling loop.
    static_cast<std::atomic<bool>*>(client)->store(true);
    return 0;
}

// kSignal is kept apart from kFailed because the commands treat it differently: Record keeps the
// file and returns 0, Play returns 130.
enum class Ending
{
    kDone,
    kSignal,
    kFailed,
};

// Runs the transfer on the device until it is done, a stop signal comes, or the device fails
// (gone, stopped, its rate no longer the rate the transfer was made for); the file's work runs
// meanwhile on this thread, a block at a time (fileWork answers false when the file failed).
Ending RunTransfer(AudioDeviceID d, Transfer& t, const std::string& name, Float64 rate,
                   const std::function<bool()>& fileWork)
{
    // The listener is added before the device starts, so that a change of rate during the start is
    // noticed too.
    std::atomic<bool> rateChanged{false};
    AudioDeviceAddPropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate, &OnRateChanged,
                                   &rateChanged);
    AudioDeviceIOProcID id = nullptr;
    OSStatus r = AudioDeviceCreateIOProcID(d, &Move, &t, &id);
    // The start is tried only when the IOProc was made, and r keeps the error of whichever step
    // failed. A failed start takes the IOProc away again.
    if (r == 0 && (r = AudioDeviceStart(d, id)) != 0)
        AudioDeviceDestroyIOProcID(d, id);
    if (r != 0)
    {
        AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate, &OnRateChanged);
        Fail(name + " did not start: " + StatusText(r));
        return Ending::kFailed;
    }
    using Clock = std::chrono::steady_clock;
    // Time the device may take for its first cycle, and between cycles once it runs: the last
    // resort when the sound system has not said that the device is gone (a loaded machine may
    // take long).
    const auto firstCycleLimit = std::chrono::seconds(30);
    const auto cycleLimit = std::chrono::seconds(10);
    // The first limit counts from here; after that the time is renewed whenever the cycle count
    // has moved.
    auto lastProgress = Clock::now();
    uint64_t cyclesSeen = 0;
    bool running = false;
    Ending ending = Ending::kDone;
    std::string why;
    int polls = 0;
    while (!t.done)
    {
        // The ring holds a second of frames at the usual rates, so a turn about every 10 ms keeps
        // well ahead of the device. fileWork has already said why it failed, so why stays empty
        // and no second message follows.
        if (!fileWork())
        {
            ending = Ending::kFailed;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (gStopSignal)
        {
            ending = Ending::kSignal;
            break;
        }
        const uint64_t cycles = t.cycles.load(std::memory_order_relaxed);
        if (cycles != cyclesSeen)
        {
            if (!running)
            {
                // Said once the device moves samples: what waits for the transfer may go on.
                std::printf("%s %s\n", t.input ? "recording from" : "playing on", name.c_str());
                std::fflush(stdout);
            }
            cyclesSeen = cycles;
            running = true;
            lastProgress = Clock::now();
        }
        // Whether the device is still there, ten times a second (the sound system answers that
        // itself), and at its rate: at once when the sound system says the rate changed, else once
        // a second (a question to the driver host, which the notice makes all but redundant).
        const bool rateNotice = rateChanged.exchange(false);
        // The increment comes first, so polls goes up on every turn: 10 turns of 10 ms make this
        // check come ten times a second, and 100 make the one below come once a second. A rate
        // notice triggers both. It was cleared as it was read, so one that arrives during the
        // checks counts in the next turn.
        if (++polls % 10 == 0 || rateNotice)
        {
            UInt32 alive = 0, size = sizeof alive;
            const OSStatus a =
                AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyDeviceIsAlive, &size, &alive);
            if (a != 0 || !alive)
            {
                why = name + " is gone (unplugged, or the driver host stopped)";
                gDeviceGone = true;
                break;
            }
        }
        if (polls % 100 == 0 || rateNotice)
        {
            // A rate of 0 means that the device did not answer, which is not taken for a change. A
            // notice that leaves the rate as it was does not end the transfer either.
            const Float64 now = Rate(d);
            if (now > 0 && now != rate)
            {
                why = name + "'s rate changed from " + std::to_string(std::lround(rate)) + " to " +
                      std::to_string(std::lround(now)) + " Hz";
                break;
            }
        }
        // Cycles count as progress even when they move no frames, so a slow file does not run into
        // this limit; only a device that no longer calls Move does.
        if (Clock::now() - lastProgress > (running ? cycleLimit : firstCycleLimit))
        {
            why = running ? name + " stopped moving samples (the driver host may have stopped)"
                          : name + " did not begin moving samples";
            break;
        }
    }
    // The IOProc works on t, which belongs to the caller, and the listener on rateChanged in this
    // function, so both have to be gone before it returns. Each way out of the loop comes through
    // here.
    AudioDeviceStop(d, id);
    AudioDeviceDestroyIOProcID(d, id);
    AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyNominalSampleRate, &OnRateChanged);
    if (!why.empty())
    {
        // The breaks that set why leave ending at kDone; it becomes kFailed only here.
        Fail(why);
        ending = Ending::kFailed;
    }
    return ending;
}

// Parses "--channels 1,2" (device channels numbered from 1) out of the arguments after the fixed
// ones; false with the reason.
bool ChannelOption(const std::vector<std::string>& rest, std::vector<unsigned>& channels, std::string& error)
{
    for (size_t i = 0; i < rest.size(); ++i)
    {
        // The value may follow as its own argument or after an equals sign; the 11 skipped below
        // is the length of "--channels=". A last "--channels" with nothing after it ends up as
        // unexpected.
        std::string value;
        if (rest[i] == "--channels" && i + 1 < rest.size())
            value = rest[++i];
        else if (rest[i].rfind("--channels=", 0) == 0)
            value = rest[i].substr(11);
        else
        {
            error = "unexpected " + rest[i];
            return false;
        }
        // A later --channels replaces an earlier one instead of adding to it.
        channels.clear();
        size_t at = 0;
        // The test is <= so that an empty last part is still seen: "1," leaves at equal to the
        // length 2, and the empty text is refused. For "1,2" at goes 0, 2, 4 and the loop ends
        // past the length 3.
        while (at <= value.size())
        {
            const size_t comma = std::min(value.find(',', at), value.size());
            const std::string one = value.substr(at, comma - at);
            char* end = nullptr;
            // The part has to be used up to its end, which refuses "2x"; "-1" wraps to a huge
            // number and fails the upper limit. Repeated channels are kept as given.
            const unsigned long n = std::strtoul(one.c_str(), &end, 10);
            if (one.empty() || !end || *end || n < 1 || n > 1024)
            {
                error = "--channels takes channel numbers from 1, separated by commas (\"" + value + "\")";
                return false;
            }
            channels.push_back(unsigned(n));
            at = comma + 1;
        }
    }
    return true;
}

// The places of the device channels (numbered from 1), or of its first count channels when none
// are named; false with the reason.
bool Places(const std::vector<UInt32>& streams, const std::vector<unsigned>& named, unsigned count,
            std::vector<ChannelPlace>& places, std::string& error)
{
    // Channels are numbered through all streams of the direction, so the total is also the highest
    // number allowed.
    unsigned total = 0;
    for (UInt32 c : streams)
        total += c;
    std::vector<unsigned> channels = named;
    if (channels.empty())
        for (unsigned c = 1; c <= count; ++c)
            channels.push_back(c);
    for (unsigned c : channels)
    {
        // This also catches a count above the device's channels when none are named.
        if (c < 1 || c > total)
        {
            error =
                "the device has no channel " + std::to_string(c) + " (it has " + std::to_string(total) + ")";
            return false;
        }
        // first is the number of channels before stream b. For streams {2, 8} and channel 5, 4 is
        // not below 2, so first becomes 2; then 4 is below 10, and the place is buffer 1, channel
        // 2.
        unsigned first = 0;
        for (UInt32 b = 0; b < streams.size(); first += streams[b++])
            if (c - 1 < first + streams[b])
            {
                places.push_back({b, c - 1 - first});
                break;
            }
    }
    return true;
}

unsigned Sum(const std::vector<UInt32>& v)
{
    unsigned total = 0;
    for (UInt32 c : v)
        total += c;
    return total;
}

// Room for a second of frames between the device and the file, and for several cycles at least.
size_t RingFrames(Float64 rate)
{
    // 48000 Hz gives 48000 frames, while 8000 Hz gives 16384, about two seconds.
    return std::max<size_t>(size_t(rate), 16384);
}

// Checks the device, the file and how they fit together before anything starts, then lets fill
// feed the ring on this thread while Move empties it. Returns the program's exit code.
int Play(AudioDeviceID d, const std::string& name, const char* path, const std::vector<unsigned>& named)
{
    const std::vector<UInt32> streams = StreamChannels(d, false);
    const unsigned deviceChannels = Sum(streams);
    const Float64 rate = Rate(d);
    // Written as !(rate > 0), the test refuses a NaN as well as 0.
    if (deviceChannels == 0 || !(rate > 0))
    {
        Fail(name + " has no output channels");
        return 3;
    }
    SoundFile file;
    std::string error;
    // The channel count and rate passed here matter only for a raw file, which has no header: it
    // is read with one channel for each named one, or for each of the device's. Having the
    // device's rate, it passes the check below.
    if (!file.OpenToRead(path, named.empty() ? deviceChannels : unsigned(named.size()), rate, error))
    {
        Fail(error);
        return 4;
    }
    // Compared in whole Hz, so 44099.9999 and 44100 count as equal. Nothing here resamples, so a
    // file at another rate would play at the wrong speed.
    if (std::lround(file.Rate()) != std::lround(rate))
    {
        Fail(std::string(path) + " is at " + std::to_string(std::lround(file.Rate())) + " Hz and " + name +
             " runs at " + std::to_string(std::lround(rate)) +
             " Hz (set its rate with: orvo-sounddevices rate \"" + name + "\" " +
             std::to_string(std::lround(file.Rate())) + ")");
        return 4;
    }
    if (!named.empty() && named.size() != file.Channels())
    {
        Fail(std::string(path) + " has " + std::to_string(file.Channels()) +
             " channel(s) and --channels names " + std::to_string(named.size()));
        return 2;
    }
    if (named.empty() && file.Channels() > deviceChannels)
    {
        Fail(std::string(path) + " has " + std::to_string(file.Channels()) + " channels and " + name +
             " has " + std::to_string(deviceChannels) + " output channels");
        return 4;
    }
    std::vector<ChannelPlace> places;
    if (!Places(streams, named, file.Channels(), places, error))
    {
        Fail(error);
        return 2;
    }
    // places is empty after the move. The ring has as many channels as the file, which fill relies
    // on when it copies whole frames.
    Transfer t(RingFrames(rate), std::move(places));
    t.frames = file.Frames();
    size_t read = 0;
    bool readFailed = false;
    // Fills the ring from the file as far as it has room.
    auto fill = [&]
    {
        // Stops at a full ring, at the end of the file or at an error. A full ring still returns
        // true, and RunTransfer calls again on its next turn.
        while (!t.fileDone && !readFailed)
        {
            size_t room = t.ring.Writable();
            if (room == 0)
                break;
            room = std::min<size_t>(room, 4096);
            std::vector<float> block(room * file.Channels());
            // The frames go through block and are then copied one by one, because the free slots
            // may wrap round the end of the ring. Read may give fewer than asked; only those are
            // published.
            const size_t got = file.Read(block.data(), room);
            for (size_t f = 0; f < got; ++f)
                std::memcpy(t.ring.WriteFrame(f), &block[f * file.Channels()],
                            file.Channels() * sizeof(float));
            t.ring.Produced(got);
            read += got;
            // Set after Produced has published the last frames. From then on Move takes a short
            // ring for the end of the file and counts no more late frames.
            if (read >= t.frames)
                t.fileDone = true;
            else if (got == 0)
            {
                // Nothing more came although fewer frames were read than the file was said to
                // hold, so this is an error and not the end.
                Fail(std::string("cannot read ") + path + " after " + std::to_string(read) +
                     " frames: " + file.LastError());
                readFailed = true;
            }
        }
        return !readFailed;
    };
    // Filled once before the device starts, so that the first cycles find frames waiting.
    if (!fill())
        return 4;
    CatchStopSignals();
    const Ending e = RunTransfer(d, t, name, rate, fill);
    const size_t moved = t.moved;
    if (e == Ending::kSignal)
    {
        Fail("stopped by " + std::string(gStopSignal == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
             std::to_string(moved) + " of " + std::to_string(t.frames) + " frames");
        return 130;
    }
    if (e == Ending::kFailed)
    {
        if (!readFailed)
            Fail("played " + std::to_string(moved) + " of " + std::to_string(t.frames) + " frames");
        // A read error also comes back as kFailed. fill has reported it already, and it makes the
        // code 4 instead of 3.
        return readFailed ? 4 : 3;
    }
    if (t.missed)
        Fail("the file was read too late for " + std::to_string(t.missed.load()) +
             " frames (silence played)");
    std::printf("played %zu frames of %u channels\n", moved, file.Channels());
    return 0;
}

// Play the other way round: Move fills the ring and drain empties it into the file on this thread.
// A failing device and a stop signal both keep what was recorded, but the first returns 3 and the
// second 0.
int Record(AudioDeviceID d, const std::string& name, const char* path, double seconds,
           const std::vector<unsigned>& named)
{
    const std::vector<UInt32> streams = StreamChannels(d, true);
    const unsigned deviceChannels = Sum(streams);
    const Float64 rate = Rate(d);
    if (deviceChannels == 0 || !(rate > 0))
    {
        Fail(name + " has no input channels");
        return 3;
    }
    std::vector<ChannelPlace> places;
    std::string error;
    // Settled before the file is made, so that a wrong channel number does not empty a file
    // already at path. With none named, all input channels are recorded.
    if (!Places(streams, named, deviceChannels, places, error))
    {
        Fail(error);
        return 2;
    }
    SoundFile file;
    if (!file.OpenToWrite(path, unsigned(places.size()), rate, error))
    {
        Fail(error);
        return 4;
    }
    Transfer t(RingFrames(rate), std::move(places));
    t.input = true;
    // 2.5 seconds at 44100 Hz are 110250 frames.
    t.frames = size_t(std::llround(seconds * rate));
    size_t written = 0;
    bool writeFailed = false;
    std::vector<float> block;
    // Writes what the ring holds.
    auto drain = [&]
    {
        while (!writeFailed)
        {
            // Blocks of at most 4096 frames are taken until the ring is empty; frames that Move
            // adds meanwhile are taken in the same call.
            const size_t n = std::min<size_t>(t.ring.Readable(), 4096);
            if (n == 0)
                break;
            block.resize(n * file.Channels());
            for (size_t f = 0; f < n; ++f)
                std::memcpy(&block[f * file.Channels()], t.ring.ReadFrame(f),
                            file.Channels() * sizeof(float));
            // block already holds a copy, so the slots are given back before the write, which may
            // be slow.
            t.ring.Consumed(n);
            if (!file.Write(block.data(), n))
            {
                Fail(std::string("cannot write ") + path + ": " + file.LastError());
                writeFailed = true;
            }
            written += n;
        }
        return !writeFailed;
    };
    CatchStopSignals();
    const Ending e = RunTransfer(d, t, name, rate, drain);
    drain(); // what came before the end
    // Close stands first in the condition and so runs even after a write error; only the second
    // message is held back.
    if (!file.Close() && !writeFailed)
    {
        Fail(std::string("cannot finish ") + path);
        writeFailed = true;
    }
    if (writeFailed)
        return 4;
    if (t.missed)
        Fail("the file was written too slowly: " + std::to_string(t.missed.load()) + " frames lost");
    if (e == Ending::kFailed)
    {
        Fail("kept the " + std::to_string(written) + " frames recorded until then in " + path);
        return 3;
    }
    // The file is already closed here. Its channel count can still be asked for, as Close leaves
    // that field alone.
    if (e == Ending::kSignal)
        std::printf("stopped by %s: ", gStopSignal == SIGINT ? "SIGINT" : "SIGTERM");
    std::printf("recorded %zu frames of %u channels\n", written, file.Channels());
    return 0;
}

std::string Lower(std::string s)
{
    // The cast matters for bytes above 127, such as those in UTF-8 names: where char is signed
    // they are negative, which tolower does not accept.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edits between two texts (insertions, deletions, replacements).
size_t Distance(const std::string& a, const std::string& b)
{
    // Keeps a single row of the table: before pass i, row[j] is the distance between the first i -
    // 1 characters of a and the first j of b. diagonal saves the old value at j - 1, which row no
    // longer holds. For "ab" and "b" the row goes from {0, 1} to {1, 1} to {2, 1}, so the distance
    // is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The device a user named: by its number, its name or its unique id, in any case
// (kAudioDeviceUnknown, with what the user may have meant, when there is none or more than one).
AudioDeviceID Find(const std::string& wanted)
{
    const std::vector<AudioDeviceID> devices = Devices();
    if (devices.empty())
    {
        Fail(HostAnswers() ? "the driver host has no devices"
                           : "no driver host answers (start orvo-driverhost)");
        return kAudioDeviceUnknown;
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(wanted.c_str(), &end, 10);
    // The whole text has to be a number: "12" can match a device's number, "12ab" only a name or
    // unique id.
    const bool isNumber = !wanted.empty() && end && *end == 0;
    std::vector<AudioDeviceID> found;
    // One condition covers all three ways to match, so a device that fits in several of them is
    // found once. Two devices may share a name, which is why more than one can be found.
    for (AudioDeviceID d : devices)
        if ((isNumber && d == number) || Lower(Name(d)) == Lower(wanted) ||
            Lower(StringProperty(d, kAudioDevicePropertyDeviceUID)) == Lower(wanted))
            found.push_back(d);
    if (found.size() == 1)
        return found[0];
    if (found.size() > 1)
    {
        std::string which;
        for (AudioDeviceID d : found)
            which += " " + std::to_string(d);
        Fail(std::to_string(found.size()) + " devices are named " + wanted +
             ": give the unique id or the number of one of them (" + which.substr(1) + ")");
        return kAudioDeviceUnknown;
    }
    // The nearest names: those within a third of their length in edits, or containing what was asked.
    std::string near, all;
    for (AudioDeviceID d : devices)
    {
        const std::string n = Name(d);
        all += (all.empty() ? "\"" : ", \"") + n + "\"";
        const std::string l = Lower(n), w = Lower(wanted);
        // The limit grows with the name: 5 characters allow 2 edits, 15 allow 5. Text of fewer
        // than 3 characters is not looked for inside names, as it would turn up in too many.
        if (Distance(l, w) <= std::max<size_t>(2, l.size() / 3) ||
            (w.size() >= 3 && l.find(w) != std::string::npos))
            near += (near.empty() ? "\"" : " or \"") + n + "\"";
    }
    Fail("no device named " + wanted + (near.empty() ? "" : "; did you mean " + near + "?") +
         " (devices: " + all + ")");
    return kAudioDeviceUnknown;
}

int SetRate(const std::string& device, const std::string& hz)
{
    char* end = nullptr;
    const Float64 rate = std::strtod(hz.c_str(), &end);
    // Checked before the device is looked up, so a mistyped rate is a usage error even when no
    // driver host runs. Empty text also ends at its NUL, but gives 0 and is refused by the last
    // test.
    if (!(end && *end == 0 && rate > 0))
        return Usage("the rate must be a number of Hz (\"" + hz + "\")");
    const AudioDeviceID d = Find(device);
    if (d == kAudioDeviceUnknown)
        return 1;
    if (const OSStatus r = AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                                                  sizeof rate, &rate))
    {
        // The rate was not compared with the device's list beforehand: the device decides, and the
        // list is shown only after it refuses.
        Fail(Name(d) + " refused " + hz + " Hz: " + StatusText(r) + "; its rates are " + RateList(Rates(d)));
        return 3;
    }
    std::printf("rate %s Hz set\n", hz.c_str());
    return 0;
}

int List()
{
    const std::vector<AudioDeviceID> devices = Devices();
    if (devices.empty())
    {
        // An empty list is a failure only when no host answers; a host without devices returns 0.
        if (!HostAnswers())
        {
            Fail("no driver host answers at " + IOKitDriverHostSocketPath(false) +
                 " (start orvo-driverhost, or name its socket with --socket or $" + kSocketVariable + ")");
            return 1;
        }
        std::printf("no sound-system devices\n");
    }
    for (AudioDeviceID d : devices)
        Show(d);
    return 0;
}

int Run(const std::vector<std::string>& args)
{
    const std::string command = args.empty() ? "list" : args[0];
    // The count includes the command itself, so record with DEVICE, FILE and SECONDS has 4. An
    // unknown command gets 1 here and is refused just below.
    const size_t fixed = command == "record"                      ? 4
                         : command == "play" || command == "rate" ? 3
                         : command == "show"                      ? 2
                                                                  : 1;
    if (command != "list" && command != "show" && command != "rate" && command != "play" &&
        command != "record")
        return Usage("unknown command " + command);
    const bool takesOptions = command == "play" || command == "record";
    // Without arguments the command is "list", and max lets that count as one word. Only play and
    // record may have more words than the fixed ones; ChannelOption goes through those.
    if (std::max<size_t>(args.size(), 1) < fixed || (!takesOptions && args.size() > fixed))
        return Usage(command + " takes " + std::to_string(fixed - 1) + " argument(s)");
    if (command == "list")
        return List();
    if (command == "show")
    {
        const AudioDeviceID d = Find(args[1]);
        if (d == kAudioDeviceUnknown)
            return 1;
        Show(d);
        return 0;
    }
    if (command == "rate")
        return SetRate(args[1], args[2]);
    std::vector<unsigned> channels;
    std::string error;
    if (!ChannelOption({args.begin() + long(fixed), args.end()}, channels, error))
        return Usage(error);
    double seconds = 0;
    if (command == "record")
    {
        char* end = nullptr;
        seconds = std::strtod(args[3].c_str(), &end);
        // Written as conditions that have to hold, so a NaN is refused too. The upper limit is
        // 86400 seconds.
        if (!(end && *end == 0 && seconds > 0 && seconds <= 24 * 3600))
            return Usage("SECONDS must be a number above 0 and at most a day (\"" + args[3] + "\")");
    }
    // Looked up only after the arguments have been parsed, so usage errors are reported without
    // asking the sound system.
    const AudioDeviceID d = Find(args[1]);
    if (d == kAudioDeviceUnknown)
        return 1;
    return command == "play" ? Play(d, Name(d), args[2].c_str(), channels)
                             : Record(d, Name(d), args[2].c_str(), seconds, channels);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            Help(stdout);
            return 0;
        }
        // A negative result means that the path is missing, and 0 that this is some other word,
        // which is kept for Run. So --socket may stand before or after the command.
        if (const int socket = IOKitTakeSocketOption(argc, argv, i))
        {
            if (socket < 0)
                return Usage("--socket needs the path of the driver host's socket");
            continue;
        }
        args.push_back(a);
    }
    // Play and Record hold their SoundFile as a local, so it is closed when Run returns, before
    // either way of ending below.
    const int result = Run(args);
    if (gDeviceGone)
    {
        // _exit does not flush stdio, so pending output is written out first.
        std::fflush(nullptr);
        _exit(result); // the files are closed; the connection ends with the process
    }
    AudioHardwareUnload();
    return result;
}
