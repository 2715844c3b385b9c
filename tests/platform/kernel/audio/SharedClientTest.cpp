// A client in another process: it reaches the engine's user client only by method numbers and
// mapped memory. The buffers the family makes for it are shared memory: what the program writes
// there is what the family mixes, and input lands there, with no copy of its own in between.
#include "support/KernelLogCapture.h"
#include "AudioFamilyFixture.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

using namespace audiotest;

namespace
{
// One call through externalMethod, as the IOKit server makes it.
IOReturn Call(IOUserClient* c, uint32_t selector, std::vector<uint64_t> in, uint64_t* out = nullptr,
              uint32_t outCount = 0)
{
    IOExternalMethodArguments a{};
    a.selector = selector;
    a.scalarInput = in.data();
    a.scalarInputCount = uint32_t(in.size());
    a.scalarOutput = out;
    a.scalarOutputCount = outCount;
    return c->externalMethod(selector, &a);
}

// The memory of a type as another process sees it: its shared-memory file mapped anew.
struct Mapping
{
    void* at = MAP_FAILED;
    size_t length = 0;
    IOOptionBits options = 0;
    ~Mapping()
    {
        if (at != MAP_FAILED)
            munmap(at, length);
    }
};

IOReturn Map(IOUserClient* c, UInt32 type, Mapping& m)
{
    IOMemoryDescriptor* md = nullptr;
    IOReturn r = c->clientMemoryForType(type, &m.options, &md);
    if (r != kIOReturnSuccess)
        return r;
    IOByteCount offset = 0;
    const int fd = md->getSharedMemoryFD(&offset);
    m.length = md->getLength();
    md->release();
    if (fd < 0)
        return kIOReturnVMError;
    m.at = mmap(nullptr, m.length + offset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m.at == MAP_FAILED)
        return kIOReturnVMError;
    m.at = static_cast<char*>(m.at) + offset;
    return kIOReturnSuccess;
}

class SharedClientTest : public AudioFamilyTest
{
protected:
    void TearDown() override
    {
        if (fClient)
        {
            fClient->clientClose();
            fClient->release();
        }
        AudioFamilyTest::TearDown();
    }

    // A buffer of frames for the stream in set 0; its memory type.
    UInt32 Register(IOAudioStream* s, UInt32 frames = kFrames, UInt32 set = 0)
    {
        uint64_t type = 0;
        EXPECT_EQ(Call(fClient, kIOAudioEngineCallRegisterClientBuffer,
                       {s->getRegistryEntryID(), frames * kChannels * sizeof(float), set}, &type, 1),
                  kIOReturnSuccess);
        return UInt32(type);
    }

    RecordingUserClient* fClient = nullptr;
};
} // namespace

TEST_F(SharedClientTest, OutputWrittenInTheMappedBufferIsMixedAndInputArrivesThere)
{
    fClient = fEngine->NewClient();
    ASSERT_TRUE(fClient);
    const UInt32 outType = Register(fEngine->fOut);
    const UInt32 inType = Register(fEngine->fIn);
    ASSERT_GE(outType, kIOAudioClientBufferMemoryTypeFirst);
    ASSERT_NE(outType, inType);
    Mapping out, in;
    ASSERT_EQ(Map(fClient, outType, out), kIOReturnSuccess);
    ASSERT_EQ(Map(fClient, inType, in), kIOReturnSuccess);
    EXPECT_EQ(out.options, 0u);
    ASSERT_EQ(out.length, kFrames * kChannels * sizeof(float));

    EXPECT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {0, 0, 0, 0, 0, 0}), kIOReturnNotReady)
        << "not started";
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallStartClient, {}), kIOReturnSuccess);
    EXPECT_TRUE(fClient->isClientActive());
    MachineClock::Advance(kMs);

    auto* o = static_cast<float*>(out.at);
    for (UInt32 i = 0; i < kFrames * kChannels; ++i)
        o[i] = float(i) / float(kFrames * kChannels * 2);
    for (UInt32 i = 0; i < kFrames * kChannels; ++i)
        fEngine->fInHw[i] = -float(i) / float(kFrames * kChannels * 4);
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {0, 0, 0, 0, 0, 0}), kIOReturnSuccess);
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {0, 0, 1, 0, 0, 0}), kIOReturnSuccess);
    const auto* i = static_cast<const float*>(in.at);
    for (UInt32 k = 0; k < kFrames * kChannels; ++k)
    {
        ASSERT_EQ(fEngine->fOutHw[k], o[k]) << "sample " << k;
        ASSERT_EQ(i[k], fEngine->fInHw[k]) << "sample " << k;
    }

    // One cycle's output and the next one's input in one call: the output is mixed, then the
    // input read.
    for (UInt32 k = 0; k < kFrames * kChannels; ++k)
    {
        o[k] = -o[k];
        fEngine->fInHw[k] = 0.25f;
    }
    MachineClock::Advance(10 * kMs); // the engine's second loop
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallPerformClientOutputAndInput, {0, 1, 0, 0, 0}),
              kIOReturnSuccess);
    for (UInt32 k = 0; k < kFrames * kChannels; ++k)
    {
        ASSERT_EQ(fEngine->fOutHw[k], o[k]) << "sample " << k;
        ASSERT_EQ(i[k], 0.25f) << "sample " << k;
    }

    // A second buffer for the same stream and set replaces the first.
    const UInt32 again = Register(fEngine->fOut);
    EXPECT_NE(again, outType);
    EXPECT_EQ(fEngine->fOut->getNumClients(), 1u);
    Mapping gone;
    EXPECT_EQ(Map(fClient, outType, gone), kIOReturnBadArgument);
    EXPECT_EQ(Call(fClient, kIOAudioEngineCallUnregisterClientBuffer, {again}), kIOReturnSuccess);
    EXPECT_EQ(Call(fClient, kIOAudioEngineCallUnregisterClientBuffer, {again}), kIOReturnNotFound);
    EXPECT_EQ(fEngine->fOut->getNumClients(), 0u);
    EXPECT_EQ(Call(fClient, kIOAudioEngineCallStopClient, {}), kIOReturnSuccess);
    EXPECT_FALSE(fClient->isClientActive());
}

TEST_F(SharedClientTest, TheStatusBlockIsMappedReadOnlyAndFollowsTheTimeStamps)
{
    fClient = fEngine->NewClient();
    ASSERT_TRUE(fClient);
    uint64_t stamp[2] = {};
    EXPECT_EQ(Call(fClient, kIOAudioEngineCallGetLoopCountAndTimeStamp, {}, stamp, 2), kIOReturnNotReady);
    Mapping status;
    ASSERT_EQ(Map(fClient, kIOAudioStatusBuffer, status), kIOReturnSuccess);
    EXPECT_EQ(status.options, kIOMapReadOnly);
    ASSERT_GE(status.length, sizeof(IOAudioEngineStatus));
    const auto* s = static_cast<const IOAudioEngineStatus*>(status.at);
    EXPECT_EQ(s->fVersion, UInt32(kIOAudioEngineCurrentStatusStructVersion));

    ASSERT_EQ(Call(fClient, kIOAudioEngineCallStartClient, {}), kIOReturnSuccess);
    MachineClock::Advance(35 * kMs); // three buffers of 10 ms
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallGetLoopCountAndTimeStamp, {}, stamp, 2), kIOReturnSuccess);
    UInt32 loops = 0;
    AbsoluteTime time = 0;
    ASSERT_TRUE(fEngine->getLoopCountAndTimeStamp(&loops, &time));
    EXPECT_GE(loops, 3u);
    EXPECT_EQ(stamp[0], loops);
    EXPECT_EQ(stamp[1], time);
    EXPECT_EQ(s->fCurrentLoopCount, loops);
    EXPECT_EQ(s->fLastLoopTime, time);
}

// Every argument a program sends is checked before use.
TEST_F(SharedClientTest, BadArgumentsAreRefusedAndLeaveNothingBehind)
{
    fClient = fEngine->NewClient();
    ASSERT_TRUE(fClient);
    const uint64_t out = fEngine->fOut->getRegistryEntryID();
    const uint64_t bytes = kFrames * kChannels * sizeof(float);
    const uint64_t big = uint64_t(std::numeric_limits<uint32_t>::max()) + 1;
    struct Case
    {
        const char* name;
        uint32_t selector;
        std::vector<uint64_t> in;
        uint32_t outCount;
        IOReturn expected;
    };
    const Case cases[] = {
        {.name = "unknown stream",
         .selector = kIOAudioEngineCallRegisterClientBuffer,
         .in = {fEngine->getRegistryEntryID(), bytes, 0},
         .outCount = 1,
         .expected = kIOReturnBadArgument},
        {.name = "size of no whole frame",
         .selector = kIOAudioEngineCallRegisterClientBuffer,
         .in = {out, bytes - 4, 0},
         .outCount = 1,
         .expected = kIOReturnBadArgument},
        {.name = "empty buffer",
         .selector = kIOAudioEngineCallRegisterClientBuffer,
         .in = {out, 0, 0},
         .outCount = 1,
         .expected = kIOReturnBadArgument},
        {.name = "huge buffer",
         .selector = kIOAudioEngineCallRegisterClientBuffer,
         .in = {out, kIOAudioMaxClientBufferBytes + 8ull, 0},
         .outCount = 1,
         .expected = kIOReturnBadArgument},
        {.name = "set id beyond 32 bits",
         .selector = kIOAudioEngineCallRegisterClientBuffer,
         .in = {out, bytes, big},
         .outCount = 1,
         .expected = kIOReturnBadArgument},
        {.name = "no answer slot",
         .selector = kIOAudioEngineCallRegisterClientBuffer,
         .in = {out, bytes, 0},
         .outCount = 0,
         .expected = kIOReturnBadArgument},
        {.name = "unregister what was never made",
         .selector = kIOAudioEngineCallUnregisterClientBuffer,
         .in = {kIOAudioClientBufferMemoryTypeFirst},
         .outCount = 0,
         .expected = kIOReturnNotFound},
        {.name = "I/O of an unknown set",
         .selector = kIOAudioEngineCallPerformClientIO,
         .in = {0, 0, 0, 7, 0, 0},
         .outCount = 0,
         .expected = kIOReturnBadArgument},
        {.name = "I/O past the buffer's end",
         .selector = kIOAudioEngineCallPerformClientIO,
         .in = {kFrames, 0, 0, 0, 0, 0},
         .outCount = 0,
         .expected = kIOReturnBadArgument},
        {.name = "I/O direction neither in nor out",
         .selector = kIOAudioEngineCallPerformClientIO,
         .in = {0, 0, 2, 0, 0, 0},
         .outCount = 0,
         .expected = kIOReturnBadArgument},
        {.name = "I/O with a missing scalar",
         .selector = kIOAudioEngineCallPerformClientIO,
         .in = {0, 0, 0, 0, 0},
         .outCount = 0,
         .expected = kIOReturnBadArgument},
        {.name = "output and input past the buffer's end",
         .selector = kIOAudioEngineCallPerformClientOutputAndInput,
         .in = {0, 0, kFrames, 0, 0},
         .outCount = 0,
         .expected = kIOReturnBadArgument},
        {.name = "start with a scalar",
         .selector = kIOAudioEngineCallStartClient,
         .in = {1},
         .outCount = 0,
         .expected = kIOReturnBadArgument},
        {.name = "unknown method", .selector = 99, .in = {}, .outCount = 0, .expected = kIOReturnUnsupported},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint64_t answer[2] = {};
        EXPECT_EQ(Call(fClient, c.selector, c.in, answer, c.outCount), c.expected);
    }
    EXPECT_EQ(fEngine->fOut->getNumClients(), 0u);
    EXPECT_FALSE(fClient->isClientActive());
    Mapping none;
    EXPECT_EQ(Map(fClient, kIOAudioClientBufferMemoryTypeFirst, none), kIOReturnBadArgument);
}

// Closing (or the program dying) takes the family's buffers out of the streams; a mapping the
// program still holds stays valid memory.
TEST_F(SharedClientTest, ClosingRemovesTheBuffersFromTheStreams)
{
    fClient = fEngine->NewClient();
    ASSERT_TRUE(fClient);
    const UInt32 outType = Register(fEngine->fOut);
    Register(fEngine->fIn, kFrames, 3);
    Mapping out;
    ASSERT_EQ(Map(fClient, outType, out), kIOReturnSuccess);
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallStartClient, {}), kIOReturnSuccess);
    EXPECT_EQ(fEngine->fOut->getNumClients(), 1u);
    EXPECT_EQ(fEngine->fIn->getNumClients(), 1u);
    fClient->clientDied();
    EXPECT_EQ(fEngine->fOut->getNumClients(), 0u);
    EXPECT_EQ(fEngine->fIn->getNumClients(), 0u);
    EXPECT_EQ(fEngine->getNumActiveUserClients(), 0u);
    static_cast<float*>(out.at)[0] = 0.5f;
    fClient->release();
    fClient = nullptr;
}

// A program's I/O call names its frames by loop count and frame: only those around the engine's
// position are taken. A call far from it is refused and changes nothing for the other client,
// whose output still reaches the hardware, and the engine still stops once that client does.
TEST_F(SharedClientTest, PositionsFarFromTheEnginesAreRefusedAndTheOtherClientKeepsItsSound)
{
    fClient = fEngine->NewClient();
    RecordingUserClient* hostile = fEngine->NewClient();
    ASSERT_TRUE(fClient && hostile);
    constexpr UInt32 kCycle = kFrames / 4;
    uint64_t goodType = 0, badType = 0;
    const uint64_t bytes = kCycle * kChannels * sizeof(float);
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallRegisterClientBuffer,
                   {fEngine->fOut->getRegistryEntryID(), bytes, 0}, &goodType, 1),
              kIOReturnSuccess);
    ASSERT_EQ(Call(hostile, kIOAudioEngineCallRegisterClientBuffer,
                   {fEngine->fOut->getRegistryEntryID(), bytes, 0}, &badType, 1),
              kIOReturnSuccess);
    ASSERT_EQ(Call(hostile, kIOAudioEngineCallRegisterClientBuffer,
                   {fEngine->fIn->getRegistryEntryID(), bytes, 0}, &badType, 1),
              kIOReturnSuccess);
    Mapping good;
    ASSERT_EQ(Map(fClient, UInt32(goodType), good), kIOReturnSuccess);
    std::fill_n(static_cast<float*>(good.at), kCycle * kChannels, 0.25f);
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallStartClient, {}), kIOReturnSuccess);
    ASSERT_EQ(Call(hostile, kIOAudioEngineCallStartClient, {}), kIOReturnSuccess);
    MachineClock::Advance(255 * kMs); // loop 25, frame 240
    const uint64_t loop = 25, frame = 240;

    struct Case
    {
        const char* name;
        uint64_t frame, loops, input;
        IOReturn expected;
    };
    const Case cases[] = {
        {.name = "the last loop",
         .frame = 0,
         .loops = 0xFFFFFFFFu,
         .input = 0,
         .expected = kIOReturnBadArgument},
        {.name = "a thousand loops ahead",
         .frame = frame,
         .loops = loop + 1000,
         .input = 0,
         .expected = kIOReturnBadArgument},
        {.name = "output ending more than a buffer ahead",
         .frame = frame,
         .loops = loop + 1,
         .input = 0,
         .expected = kIOReturnBadArgument},
        {.name = "twenty-five buffers behind",
         .frame = frame,
         .loops = 0,
         .input = 0,
         .expected = kIOReturnBadArgument},
        // Late: its frames are played already, it mixes nothing.
        {.name = "output three buffers behind",
         .frame = frame,
         .loops = loop - 3,
         .input = 0,
         .expected = kIOReturnSuccess},
        {.name = "input of the last loop",
         .frame = 0,
         .loops = 0xFFFFFFFFu,
         .input = 1,
         .expected = kIOReturnBadArgument},
        {.name = "input far behind", .frame = 0, .loops = 0, .input = 1, .expected = kIOReturnBadArgument},
        {.name = "input just behind",
         .frame = frame - kCycle,
         .loops = loop,
         .input = 1,
         .expected = kIOReturnSuccess},
        {.name = "output a buffer behind",
         .frame = frame,
         .loops = loop - 1,
         .input = 0,
         .expected = kIOReturnSuccess},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(hostile, kIOAudioEngineCallPerformClientIO, {c.frame, c.loops, c.input, 0, 0, 0}),
                  c.expected);
    }
    EXPECT_EQ(Call(hostile, kIOAudioEngineCallPerformClientOutputAndInput, {frame, 0xFFFFFFFFu, 0, loop, 0}),
              kIOReturnBadArgument);
    EXPECT_EQ(Call(hostile, kIOAudioEngineCallStopClient, {}), kIOReturnSuccess);

    // The other client's cycle just ahead of the engine is played.
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {frame + kCycle, loop, 0, 0, 0, 0}),
              kIOReturnSuccess);
    for (UInt32 f = UInt32(frame) + kCycle; f < UInt32(frame) + 2 * kCycle; ++f)
        ASSERT_EQ(fEngine->fOutHw[f * kChannels], 0.25f) << "frame " << f;

    // Its output ends a buffer from here at most: the engine stops there, not at the end of time.
    EXPECT_EQ(Call(fClient, kIOAudioEngineCallStopClient, {}), kIOReturnSuccess);
    MachineClock::Advance(30 * kMs);
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineStopped);
    hostile->clientClose();
    hostile->release();
}

// The driver pauses and resumes a running engine (a stream it had to stop); a client's next call
// starts it again, counting from loop 0. Calls still in the count of the run before (one on its way
// during the restart, or made before the program saw the new time stamps) move nothing and are
// not refused as a hostile program's are; the program's calls in the new run's count play. Once
// one is taken, a call far from the engine is refused again.
TEST_F(SharedClientTest, CallsInTheCountOfTheRunBeforeARestartMoveNothingAndTheNewRunPlays)
{
    testsupport::KernelLogCapture log;
    fClient = fEngine->NewClient();
    ASSERT_TRUE(fClient);
    constexpr UInt32 kCycle = kFrames / 4;
    const UInt32 type = Register(fEngine->fOut, kCycle);
    Register(fEngine->fIn, kCycle);
    Mapping out;
    ASSERT_EQ(Map(fClient, type, out), kIOReturnSuccess);
    std::fill_n(static_cast<float*>(out.at), kCycle * kChannels, 0.25f);
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallStartClient, {}), kIOReturnSuccess);
    MachineClock::Advance(255 * kMs); // loop 25, frame 240
    ASSERT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {240 + kCycle, 25, 0, 0, 0, 0}),
              kIOReturnSuccess);

    fEngine->pauseAudioEngine();
    fEngine->resumeAudioEngine();
    // The next call starts the engine; it has no position yet to take the call at.
    EXPECT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {0, 3, 0, 0, 0, 0}), kIOReturnNotReady);
    ASSERT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    MachineClock::Advance(2 * kMs); // the new run at loop 0, frame 96
    std::fill_n(fEngine->fOutHw, kFrames * kChannels, 0.0f);

    EXPECT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {kCycle, 3, 0, 0, 0, 0}), kIOReturnNotReady);
    EXPECT_EQ(Call(fClient, kIOAudioEngineCallPerformClientOutputAndInput, {2 * kCycle, 3, kCycle, 3, 0}),
              kIOReturnNotReady);
    EXPECT_TRUE(
        std::all_of(fEngine->fOutHw, fEngine->fOutHw + kFrames * kChannels, [](float v) { return v == 0; }))
        << "a call of the run before mixed into the new one";
    EXPECT_TRUE(log.Take().empty()) << "a call of the run before refused as a hostile one";

    ASSERT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {2 * kCycle, 0, 0, 0, 0, 0}),
              kIOReturnSuccess);
    for (UInt32 f = 2 * kCycle; f < 3 * kCycle; ++f)
        ASSERT_EQ(fEngine->fOutHw[f * kChannels], 0.25f) << "frame " << f;

    EXPECT_EQ(Call(fClient, kIOAudioEngineCallPerformClientIO, {240 + kCycle, 25, 0, 0, 0, 0}),
              kIOReturnBadArgument);
    const std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("asked for output at loop 25 frame 360, the engine is at loop 0"),
              std::string::npos)
        << lines[0];
}

namespace
{
// Two started clients of the output stream, the first writing 0.25 and the second 0.5, a cycle
// (a quarter of the buffer) at a time; the engine's clock a millisecond on, so that it has taken
// its output up to frame 96 (its position and its sample offset).
class TwoOutputClientsTest : public SharedClientTest
{
protected:
    static constexpr UInt32 kCycle = kFrames / 4;
    void SetUp() override
    {
        SharedClientTest::SetUp();
        for (int i = 0; i < 2; ++i)
        {
            fClients[i] = fEngine->NewClient();
            ASSERT_TRUE(fClients[i]);
            fSamples[i].assign(kCycle * kChannels, i == 0 ? 0.25f : 0.5f);
            ASSERT_EQ(fClients[i]->registerClientBuffer(fEngine->fOut, fSamples[i].data(),
                                                        UInt32(fSamples[i].size() * sizeof(float)), 0),
                      kIOReturnSuccess);
        }
        for (RecordingUserClient* c : fClients)
            ASSERT_EQ(c->startClient(), kIOReturnSuccess);
        MachineClock::Advance(kMs);
    }
    void TearDown() override
    {
        for (RecordingUserClient* c : fClients)
            if (c)
            {
                c->clientClose();
                c->release();
            }
        SharedClientTest::TearDown();
    }
    // The client writes the cycle at that frame of loop 0.
    void Write(int client, UInt32 frame)
    {
        ASSERT_EQ(fClients[client]->performClientIO(frame, 0, false, 0, 0, 0), kIOReturnSuccess);
    }
    RecordingUserClient* fClients[2] = {};
    std::vector<float> fSamples[2];
};
} // namespace

// A client that writes ahead of another (a larger lead, or a skipped cycle) leaves a gap in the
// mix: the other client's frames in that gap are still mixed and played, not thrown away.
TEST_F(TwoOutputClientsTest, AClientAheadOfAnotherLeavesTheOthersFramesInTheMix)
{
    const int behind = 0, ahead = 1;
    // Both write their first cycle, then the one ahead writes two cycles further on.
    Write(behind, kCycle);
    Write(ahead, kCycle);
    Write(ahead, 3 * kCycle);
    // The one behind writes its next two cycles, into the gap and under the other's frames.
    Write(behind, 2 * kCycle);
    Write(behind, 3 * kCycle);
    for (UInt32 f = kCycle; f < 4 * kCycle; ++f)
    {
        const float expected = f < 2 * kCycle ? 0.75f : f < 3 * kCycle ? 0.25f : 0.75f;
        ASSERT_FLOAT_EQ(fEngine->fOutHw[f * kChannels], expected) << "frame " << f;
    }
}

// No client waits for another: what one writes reaches the hardware's buffer at once, whether
// the others have started writing or not. A client that writes late adds its frames to those the
// engine has not taken yet (they are clipped again, with both), and its frames the engine took
// already are lost for it alone: the log says how many (once a second at most, and what is left
// unsaid when the client stops).
TEST_F(TwoOutputClientsTest, NoClientWaitsForAnotherAndALateOneIsSilentAloneAndSaid)
{
    testsupport::KernelLogCapture log;
    const int onTime = 0, late = 1;
    for (UInt32 k : {1u, 2u})
        Write(onTime, k * kCycle);
    for (UInt32 f = kCycle; f < 3 * kCycle; ++f)
        ASSERT_FLOAT_EQ(fEngine->fOutHw[f * kChannels], 0.25f)
            << "frame " << f << " waited for the other client";
    EXPECT_TRUE(log.Take().empty()) << "nothing came late";

    MachineClock::Advance(3 * kMs); // taken up to frame 240: the late client's first cycle is gone
    for (UInt32 k : {1u, 2u})
        Write(late, k * kCycle);
    for (UInt32 f = kCycle; f < 3 * kCycle; ++f)
        ASSERT_FLOAT_EQ(fEngine->fOutHw[f * kChannels], f < 2 * kCycle ? 0.25f : 0.75f) << "frame " << f;
    const auto said = [&]
    {
        std::string all;
        for (const std::string& line : log.Take())
            all += line;
        return all;
    };
    const std::string first = said();
    EXPECT_NE(first.find("'s output came too late for 120 frames (the engine had played them); dropped\n"),
              std::string::npos)
        << first;

    // Late again within the second: said when the client stops.
    Write(onTime, 3 * kCycle);
    MachineClock::Advance(3 * kMs); // taken up to frame 384: a fifth of the next cycle is gone
    Write(late, 3 * kCycle);
    EXPECT_EQ(said(), "");
    ASSERT_EQ(fClients[late]->stopClient(), kIOReturnSuccess);
    const std::string last = said();
    EXPECT_NE(last.find("'s output came too late for 24 frames"), std::string::npos) << last;
}

// A client writing as far ahead as the engine allows (its frames end past a buffer from the
// engine's position) does not overwrite, in the hardware's buffer, the frames the engine is about
// to play: its frames past that are clipped once the engine has played those.
TEST_F(TwoOutputClientsTest, AClientFarAheadLeavesWhatTheEngineIsAboutToPlay)
{
    const int near = 0, far = 1;
    Write(near, 0);           // frames 0 to 120; the engine is at frame 48
    Write(far, kFrames - 20); // frames 460 to 580 of the ring's next pass: slots 460 to 480 and 0 to 100
    for (UInt32 f = 48; f < kCycle; ++f)
        ASSERT_FLOAT_EQ(fEngine->fOutHw[f * kChannels], 0.25f) << "frame " << f << " about to play";
    for (UInt32 f = 0; f < 48; ++f) // played already: the far client's frames 480 to 528
        ASSERT_FLOAT_EQ(fEngine->fOutHw[f * kChannels], 0.5f) << "slot " << f;

    MachineClock::Advance(2 * kMs); // the engine at frame 144: slots 48 to 100 are free
    Write(near, kCycle);
    for (UInt32 f = 48; f < 100; ++f)
        ASSERT_FLOAT_EQ(fEngine->fOutHw[f * kChannels], 0.5f) << "slot " << f;
}
