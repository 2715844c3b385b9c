// The 'MIDI' connection on the kernel side, around the real engine with a box that records the
// input starts and stops and a device whose output placement answers as a test scripts it. The
// process reaches the client through its kernel session, as a program would.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../engine/EngineFixture.h"
#include "MidiSession.h"
#include "clock/MachineClock.h"
#include "engine/com_orvo_driver_FWA_MUC.h"

namespace
{
using miditest::MidiSession;
using miditest::Received;
using OrvoKarvoMidi::TimestampedByte;
using OrvoKarvoMidi::WriteResult;

constexpr uint32_t kNegativeType = 0xFFFFFFFF;

class MidiBox : public enginetest::FakeBox
{
public:
    bool Gestalt(UInt32 selector) override
    {
        return (selector == 3 && fMidi) || (selector == 0 && fTimeCode);
    }
    UInt32 GetMIDIOutputLatency() override { return fMidiOutputFrames; }
    bool StartMidiInputTimer(com_orvo_driver_FWA_MUC* client) override
    {
        fStarts.push_back(client);
        return true;
    }
    void StopMidiInputTimer(bool forget) override { fStops.push_back(forget); }

    bool fTimeCode = false;
    UInt32 fMidiOutputFrames = 24;
    std::vector<com_orvo_driver_FWA_MUC*> fStarts;
    std::vector<bool> fStops;
};

// Placement answers in order: what WriteMidiOutput answers and how many bytes it takes.
struct Answer
{
    int result;
    UInt32 taken;
};

class MidiDevice : public enginetest::FakeDevice
{
public:
    int WriteMidiOutput(const TimestampedByte* bytes, UInt32 count, UInt32& taken) override
    {
        fCalls.push_back({count ? bytes[0].fByte : -1, count});
        if (fAnswers.empty())
            return FakeDevice::WriteMidiOutput(bytes, count, taken);
        const Answer a = fAnswers.front();
        fAnswers.pop_front();
        taken = a.taken;
        return a.result;
    }
    struct Call
    {
        int firstByte;
        UInt32 count;
        bool operator==(const Call&) const = default;
    };
    std::deque<Answer> fAnswers;
    std::vector<Call> fCalls;
};

class MidiClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(enginetest::kStart);
        fDevice = new MidiDevice;
        fDevice->fLog = &fLog;
        ASSERT_TRUE(enginetest::StartOnResources(fDevice));
        fBox = new MidiBox;
        fBox->fLog = &fLog;
        fBox->fPairs = enginetest::MixedLayout();
        fBox->fMidi = true;
        ASSERT_TRUE(enginetest::ActivateEngine(fDevice, fBox, fEngine));
        fEngine->ReallyRegisterService();
    }
    void TearDown() override { enginetest::TearDownEngineRig(fDevice, fEngine, fBox); }

    // Opens a connection in the session (time runs while the engine starts).
    uint32_t Open(MidiSession& s, IOReturn* result = nullptr)
    {
        MachineClock::AutoAdvance run;
        return s.Open(fEngine, result);
    }
    void Close(MidiSession& s, uint32_t connection)
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(s.Close(connection), kIOReturnSuccess);
    }
    static std::vector<TimestampedByte> Bytes(std::initializer_list<UInt8> values)
    {
        std::vector<TimestampedByte> out;
        UInt64 stamp = 1000;
        for (UInt8 v : values)
            out.push_back({stamp++, v});
        return out;
    }

    enginetest::Log fLog;
    MidiDevice* fDevice = nullptr;
    MidiBox* fBox = nullptr;
    com_orvo_driver_FWA_Engine* fEngine = nullptr;
};

// The connection is offered for boxes with MIDI ports or time code, to one client at a time; a
// second open leaves the first and the engine's count of clients that keep it running alone.
TEST_F(MidiClientTest, OpenNeedsMidiOrTimeCodeAndIsExclusive)
{
    struct Case
    {
        const char* name;
        bool midi, timeCode;
        IOReturn expected;
    };
    const Case cases[] = {
        {.name = "neither", .midi = false, .timeCode = false, .expected = kIOReturnError},
        {.name = "MIDI ports", .midi = true, .timeCode = false, .expected = kIOReturnSuccess},
        {.name = "time code only", .midi = false, .timeCode = true, .expected = kIOReturnSuccess},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fBox->fMidi = c.midi;
        fBox->fTimeCode = c.timeCode;
        MidiSession s;
        IOReturn r = kIOReturnSuccess;
        const uint32_t connection = Open(s, &r);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(connection != 0, c.expected == kIOReturnSuccess);
        if (connection)
        {
            EXPECT_NE(fEngine->GetMidiClient(), nullptr);
            EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
            Close(s, connection);
        }
        EXPECT_EQ(fEngine->GetMidiClient(), nullptr);
        EXPECT_EQ(fEngine->GetNonAudioUserClients(), 0u);
    }

    fBox->fMidi = true;
    MidiSession first, second;
    const uint32_t a = Open(first);
    ASSERT_NE(a, 0u);
    com_orvo_driver_FWA_MUC* client = fEngine->GetMidiClient();
    IOReturn r = kIOReturnSuccess;
    EXPECT_EQ(Open(second, &r), 0u);
    EXPECT_EQ(r, kIOReturnExclusiveAccess);
    EXPECT_EQ(r, IOReturn(0xE00002C5));
    EXPECT_EQ(fEngine->GetMidiClient(), client);
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
    Close(first, a);
    const uint32_t again = Open(second);
    EXPECT_NE(again, 0u) << "free again after the close";
    Close(second, again);
}

// The messages a process receives for each registration type: type 0 input without a kind word
// and no latency message; a positive type the latency at once (32 bytes, kind 1) and input with
// kind 0; a negative type nothing at all, and the input thread gets no buffer to fill.
TEST_F(MidiClientTest, MessagesByRegistrationType)
{
    const UInt32 rate = fEngine->getSampleRate()->whole;
    const UInt32 latency = fBox->fMidiOutputFrames * 1000000u / rate + 400u;
    struct Case
    {
        const char* name;
        uint32_t type;
        bool latencyMessage;
        bool input;
        uint32_t inputHeader; // bytes before the entries
    };
    const Case cases[] = {
        {.name = "type 0", .type = 0, .latencyMessage = false, .input = true, .inputHeader = 0},
        {.name = "type 1", .type = 1, .latencyMessage = true, .input = true, .inputHeader = 4},
        {.name = "type 7", .type = 7, .latencyMessage = true, .input = true, .inputHeader = 4},
        {.name = "negative type",
         .type = kNegativeType,
         .latencyMessage = false,
         .input = false,
         .inputHeader = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MidiSession s;
        const uint32_t connection = Open(s);
        ASSERT_NE(connection, 0u);
        com_orvo_driver_FWA_MUC* client = fEngine->GetMidiClient();
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->GetOutputLatency(), latency);
        ASSERT_EQ(s.SetPort(connection, c.type), kIOReturnSuccess);
        EXPECT_EQ(client->GetRegistrationType(), SInt32(c.type));
        std::vector<Received> got = s.Take();
        if (c.latencyMessage)
        {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].size, 32u);
            EXPECT_EQ(got[0].body.size(), 8u);
            EXPECT_EQ(got[0].Word(0), 1u) << "kind";
            EXPECT_EQ(got[0].Word(4), latency);
        }
        else
            EXPECT_TRUE(got.empty());

        // Input as the thread delivers it: one byte, then a full message.
        TimestampedByte* buffer = client->GetMidiInputBuffer();
        EXPECT_EQ(buffer != nullptr, c.input);
        for (int n : {1, com_orvo_driver_FWA_MUC::kMaxInputBytes})
        {
            SCOPED_TRACE(n);
            for (int i = 0; buffer && i < n; i++)
                buffer[i] = {UInt64(0x1122334455667700ull + i), UInt8(0x90 + i)};
            client->SendMidiInput(n);
            got = s.Take();
            if (!c.input)
            {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].size, 24 + c.inputHeader + 12u * n);
            if (c.inputHeader)
            {
                EXPECT_EQ(got[0].Word(0), 0u) << "kind";
            }
            const std::vector<TimestampedByte> entries = got[0].Entries(c.inputHeader);
            ASSERT_EQ(entries.size(), size_t(n));
            EXPECT_EQ(UInt64(entries.back().fTimeStamp), 0x1122334455667700ull + n - 1);
            EXPECT_EQ(entries.back().fByte, UInt8(0x90 + n - 1));
        }
        // A latency change reaches only the positive type.
        client->SetOutputLatency(1234);
        got = s.Take();
        EXPECT_EQ(got.size(), c.latencyMessage ? 1u : 0u);
        if (!got.empty())
        {
            EXPECT_EQ(got[0].Word(4), 1234u);
        }
        Close(s, connection);
    }
}

// The latency the client is told: the box's frames at the rate plus the 400 us lead; 3 ms
// without a rate.
TEST_F(MidiClientTest, OutputLatencyFromTheBoxAndTheRate)
{
    MidiSession s;
    const uint32_t connection = Open(s);
    ASSERT_NE(connection, 0u);
    ASSERT_EQ(s.SetPort(connection, 1), kIOReturnSuccess);
    s.Take();
    struct Case
    {
        UInt32 frames, rate, expected;
    };
    const Case cases[] = {
        {.frames = 24, .rate = 48000, .expected = 900},
        {.frames = 24, .rate = 96000, .expected = 650},
        {.frames = 7, .rate = 44100, .expected = 558},
        {.frames = 24, .rate = 0, .expected = 3000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
        fBox->fMidiOutputFrames = c.frames;
        fEngine->SetMidiOutputLatency(c.rate);
        const std::vector<Received> got = s.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Word(4), c.expected);
    }
    Close(s, connection);
    fEngine->SetMidiOutputLatency(48000); // no client: nothing
}

// Starts and stops pair up: only the first start and the last stop reach the box; a stop without
// a start changes nothing; a close with input running stops it and forgets the client.
TEST_F(MidiClientTest, StartsAndStopsPairUp)
{
    MidiSession s;
    const uint32_t connection = Open(s);
    ASSERT_NE(connection, 0u);
    com_orvo_driver_FWA_MUC* client = fEngine->GetMidiClient();
    struct Step
    {
        const char* name;
        bool start;
        size_t starts, stops;
        SInt32 count;
    };
    const Step steps[] = {
        {.name = "stop first", .start = false, .starts = 0, .stops = 0, .count = 0},
        {.name = "start", .start = true, .starts = 1, .stops = 0, .count = 1},
        {.name = "second start", .start = true, .starts = 1, .stops = 0, .count = 2},
        {.name = "one stop keeps it running", .start = false, .starts = 1, .stops = 0, .count = 1},
        {.name = "last stop", .start = false, .starts = 1, .stops = 1, .count = 0},
        {.name = "extra stop", .start = false, .starts = 1, .stops = 1, .count = 0},
        {.name = "start again", .start = true, .starts = 2, .stops = 1, .count = 1},
    };
    for (const Step& st : steps)
    {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(st.start ? s.Start(connection) : s.Stop(connection), kIOReturnSuccess);
        EXPECT_EQ(fBox->fStarts.size(), st.starts);
        EXPECT_EQ(fBox->fStops.size(), st.stops);
        EXPECT_EQ(client->GetStartCount(), st.count);
    }
    EXPECT_EQ(fBox->fStarts.back(), client);
    Close(s, connection);
    EXPECT_EQ(fBox->fStops, (std::vector<bool>{true, true})) << "the close stopped the input";
    EXPECT_EQ(fEngine->GetMidiClient(), nullptr);
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 0u);
}

// What a write answers for the device's placement results: it goes on with the rest after each
// wait at a boundary; a byte that cannot be placed ends it with status 1, a stop or interrupted
// wait with status 2; a size that is not whole entries is refused before the device is asked.
TEST_F(MidiClientTest, WriteAnswersFollowThePlacement)
{
    MidiSession s;
    const uint32_t connection = Open(s);
    ASSERT_NE(connection, 0u);
    using Call = MidiDevice::Call;
    struct Case
    {
        const char* name;
        std::vector<Answer> answers;
        std::vector<Call> calls;
        WriteResult expected;
    };
    const Case cases[] = {
        {.name = "all placed", .answers = {{0, 4}}, .calls = {{0xA0, 4}}, .expected = {0, 4}},
        {.name = "a wait, then the rest",
         .answers = {{1, 1}, {1, 2}, {0, 1}},
         .calls = {{0xA0, 4}, {0xA1, 3}, {0xA3, 1}},
         .expected = {0, 4}},
        {.name = "too late after a wait",
         .answers = {{1, 2}, {2, 0}},
         .calls = {{0xA0, 4}, {0xA2, 2}},
         .expected = {1, 2}},
        {.name = "interrupted wait",
         .answers = {{1, 1}, {3, 0}},
         .calls = {{0xA0, 4}, {0xA1, 3}},
         .expected = {2, 1}},
        {.name = "not streaming", .answers = {{3, 0}}, .calls = {{0xA0, 4}}, .expected = {2, 0}},
        {.name = "device without MIDI output", .answers = {}, .calls = {{0xA0, 4}}, .expected = {2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fDevice->fAnswers.assign(c.answers.begin(), c.answers.end());
        fDevice->fCalls.clear();
        WriteResult result;
        EXPECT_EQ(s.Write(connection, Bytes({0xA0, 0xA1, 0xA2, 0xA3}), result), kIOReturnSuccess);
        EXPECT_EQ(result.fStatus, c.expected.fStatus);
        EXPECT_EQ(result.fCount, c.expected.fCount);
        EXPECT_EQ(fDevice->fCalls, c.calls);
    }

    // Sizes: nothing to write is asked of the device like any write; a part entry is refused.
    fDevice->fCalls.clear();
    fDevice->fAnswers = {{0, 0}};
    WriteResult result;
    EXPECT_EQ(s.Write(connection, {}, result), kIOReturnSuccess);
    EXPECT_EQ(result.fStatus, 0u);
    EXPECT_EQ(result.fCount, 0u);
    for (size_t size : {size_t(1), size_t(13), size_t(35)})
    {
        SCOPED_TRACE(size);
        std::vector<uint8_t> out;
        EXPECT_EQ(s.WriteRaw(connection, std::vector<uint8_t>(size, 0x90), out), kIOReturnBadArgument);
    }
    EXPECT_EQ(fDevice->fCalls, (std::vector<Call>{{-1, 0}})) << "refused writes never reach the device";
    Close(s, connection);
}

// Memory type 1 is the engine's 56-byte time-code position block; other types are refused.
TEST_F(MidiClientTest, TimeCodeBlockIsTheOnlyMemory)
{
    MidiSession s;
    const uint32_t connection = Open(s);
    ASSERT_NE(connection, 0u);
    uint64_t length = 0;
    EXPECT_EQ(s.Map(connection, 1, length), kIOReturnSuccess);
    EXPECT_EQ(length, 56u);
    for (uint32_t type : {0u, 2u, 3u})
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(s.Map(connection, type, length), kIOReturnUnsupported);
    }
    Close(s, connection);
}
} // namespace
