/*
 * Tests the driver's box object from its factory call through configuration, streaming, status
 * quadlets, work requests and MIDI input, with no hardware behind it. A fake provider hands out
 * fake quadlet commands, and each submitted command comes back to that provider. It acts on a
 * synchronous one at once and holds an asynchronous one until a test completes it. Writes and
 * stream steps land as text in one shared log, so a test proves the order of bus traffic by
 * comparing that log with an expected list. The fixture builds the provider, a recording device
 * and a virtual clock before a test makes its box, and many tests clear the log after creation,
 * because creation itself writes the configuration word.
 */
#include "device/com_orvo_driver_FWA_Box.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestModelBox.h"
#include "clock/MachineClock.h"
#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/InputBuffer.h"
#include "support/KernelLogCapture.h"
#include "workloop/IOWorkLoop.h"

namespace
{

// Zero-padded to eight lowercase digits, so that log lines compare as plain text: 0xB28 becomes
// "00000b28". Eight digits and the terminator fit the 16-byte buffer for any UInt32.
std::string Hex(UInt32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Declared early because FakeQuad keeps a pointer to it; SubmitNow is defined after the full class
// for the same reason.
class FakeProvider;

// An input buffer that only has to exist (the box asks whether streaming has one).
class IdleInputBuffer : public InputBuffer
{
public:
    void ChaseInputPackets() override {}
    bool CheckSampleRate(unsigned&, FixedPoint64&, bool, long long&, int) override { return false; }
    void* GetPacket(unsigned) override { return nullptr; }
    CycleTime GetSampleTimeStamp(unsigned, int, int) override { return CycleTime{}; }
};

// A quadlet command of the fake bus: synchronous sends act at once; asynchronous ones wait in
// the provider until the test completes them.
class FakeQuad : public com_orvo_driver_FWA_Command
{
public:
    UInt32 GetAddress() override { return fAddress; }
    void SetData(UInt32 value) override { fData = value; }
    UInt32 GetData() override { return fData; }
    void SetBlockData(const void*, UInt32) override {}
    const void* GetBlockData() override { return nullptr; }
    IOReturn SubmitNow() override;

    // A plain pointer with no reference taken. Make sets it before the command is handed out, and
    // SubmitNow uses it unchecked.
    FakeProvider* fProvider = nullptr;
    UInt32 fAddress = 0;
    UInt32 fData = 0;
    bool fWrite = false;
};

// A provider on a bus of the test's making: it logs every register transaction and stream step.
class FakeProvider : public com_orvo_driver_FWA_Provider
{
public:
    UInt32 GetTransportType() override { return fTransport; }
    bool GetBoxType(UInt32& type) override
    {
        type = fBoxType;
        return fHasBoxType;
    }
    void Stop() override {}
    // Bus type and transport type are separate codes: only USB is translated here, and the other
    // transports pass through unchanged.
    UInt32 GetBusType() override { return fTransport == kTransportUSB ? UInt32(kBusTypeUSB) : fTransport; }
    bool InitHardware() override { return true; }
    bool GetFirmwareVersion(UInt32& version) override
    {
        version = fFirmware;
        return fFirmware != 0;
    }
    UInt64 GetGUID() override { return 0x0001F20000123456ull; }
    bool CheckBusSpeed() override { return fFast; }
    com_orvo_driver_FWA_Command*
    CreateReadQuadCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc c, void* ctx) override
    {
        return Make(address, false, c, ctx);
    }
    com_orvo_driver_FWA_Command*
    CreateWriteQuadCommand(UInt32 address, com_orvo_driver_FWA_Command::CompletionProc c, void* ctx) override
    {
        return Make(address, true, c, ctx);
    }
    void GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low) override
    {
        high = 0xFFC3FFFF;
        low = 0xF0000000;
    }
    void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low) override
    {
        high = 0xFFC3FFFF;
        low = 0xF0001000;
    }
    void DoBlockWrite(UInt32, const void*, UInt32) override {}
    // Puts fixed channel numbers, 5 in the top byte and 2 in the next, around the caller's bits.
    // The start and stop test builds the same value in its channels constant, so the two must
    // change together.
    UInt32 GetIsocControlWord(UInt32 bits) override { return 5u << 24 | 2u << 16 | bits; }
    IOReturn PrepareIsoc(UInt32 ist, BufferInfo const& info, UInt32 fpp, UInt32 ppb,
                         com_orvo_driver_FWA_Box*) override
    {
        // The numbers are logged in decimal, unlike the register lines, so a test that passes
        // 0x12345 finds "prepare 74565".
        fLog.push_back("prepare " + std::to_string(ist) + " in " +
                       std::to_string(info.fInputQuadletsPerFrame) + " out " +
                       std::to_string(info.fOutputQuadletsPerFrame) + " fpp " + std::to_string(fpp) +
                       " ppb " + std::to_string(ppb));
        return kIOReturnSuccess;
    }
    IOReturn StartIsoc() override
    {
        // Logged before the result is returned, so a start that is set to fail still leaves its
        // line in the log.
        fLog.push_back("start");
        return fStartResult;
    }
    void StopIsoc() override { fLog.push_back("stop"); }
    void StartIsoc2() override { fLog.push_back("start2"); }
    void SlaveOutputToInput(UInt32, FixedPoint64) override {}
    SInt32 SlaveOutputToExternalReference(UInt32, FixedPoint64) override { return 0; }
    UInt32 TimestampQuadletsPerSampleFrame() override { return 1; }
    OutputProgram* GetOutputProgram() override { return nullptr; }
    InputBuffer* GetInputBuffer() override { return fInputBuffer; }
    InputBuffer* fInputBuffer = nullptr; // not owned
    UInt32 ComputeBandwidth(UInt32 n, UInt32 m, OSObject*& controller, UInt32& speed) override
    {
        controller = nullptr;
        speed = 2;
        return (n * m + 4) * 4;
    }

    // Both create calls end here. The caller receives the only reference to the new command; if
    // Init fails, the half-made command is released and the caller gets null.
    com_orvo_driver_FWA_Command* Make(UInt32 address, bool write,
                                      com_orvo_driver_FWA_Command::CompletionProc c, void* ctx)
    {
        auto* cmd = new FakeQuad;
        if (!cmd->Init(c, ctx, false))
        {
            cmd->release();
            return nullptr;
        }
        cmd->fProvider = this;
        cmd->fAddress = address;
        cmd->fWrite = write;
        return cmd;
    }
    IOReturn Transact(FakeQuad* cmd)
    {
        if (cmd->IsAsync())
        {
            // The extra reference keeps the command alive while it waits, even if its creator
            // releases it meanwhile. CompleteInFlight gives it back.
            cmd->retain();
            fInFlight.push_back(cmd);
            fLog.push_back("async " + Hex(cmd->fAddress) + "=" + Hex(cmd->fData));
            return kIOReturnSuccess;
        }
        // Only writes are logged. A read fills fData from the register map, where a register that
        // was never written reads as 0, so expected logs need no entries for reads.
        if (cmd->fWrite)
        {
            fRegs[cmd->fAddress] = cmd->fData;
            fLog.push_back("w " + Hex(cmd->fAddress) + "=" + Hex(cmd->fData));
        }
        else
            cmd->fData = fRegs[cmd->fAddress];
        return kIOReturnSuccess;
    }
    // Finishes the asynchronous commands that were waiting when it was called. An asynchronous
    // write reaches fRegs only here, not at submission.
    void CompleteInFlight()
    {
        std::vector<FakeQuad*> done;
        // Emptying fInFlight first matters because a completion may submit another command. That
        // one lands in the fresh list and waits for the next call, instead of changing the vector
        // being walked.
        done.swap(fInFlight);
        for (FakeQuad* c : done)
        {
            fRegs[c->fAddress] = c->fData;
            // The completion runs before the release, so the command is still valid while its
            // callback uses it.
            c->Complete(kIOReturnSuccess);
            c->release();
        }
    }

    UInt32 fTransport = kTransportFireWire;
    UInt32 fBoxType = 9;
    bool fHasBoxType = true;
    // Zero makes GetFirmwareVersion report failure, so a test that needs a version must set this
    // before making the box.
    UInt32 fFirmware = 0;
    bool fFast = true;
    IOReturn fStartResult = kIOReturnSuccess;
    std::map<UInt32, UInt32> fRegs;
    std::vector<std::string> fLog;
    std::vector<FakeQuad*> fInFlight;
};

IOReturn FakeQuad::SubmitNow()
{
    return fProvider->Transact(this);
}

class BoxTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Time is virtual from here on, until TearDown restores the real clock, so tests with
        // deferred work don't depend on wall time.
        MachineClock::UseVirtualClock(1'000'000'000);
        fProvider = new FakeProvider;
        fDevice = new RecordingDevice;
    }
    void TearDown() override
    {
        // Tests that release the box themselves set fBox to null, which keeps this from releasing
        // it a second time.
        if (fBox)
            fBox->release();
        // Waiting commands sit in the provider's own list with a reference each, so they must be
        // finished before the provider is released.
        fProvider->CompleteInFlight();
        fProvider->release();
        fDevice->release();
        MachineClock::UseRealClock();
    }
    // Type and transport go into the fake first, because the factory is given only the device and
    // the provider and has to ask the latter. The old fBox is overwritten without a release, so a
    // test that makes several boxes must release each one first. A refused type leaves fBox null.
    TestModelBox* Make(UInt32 type, UInt32 transport = kTransportFireWire)
    {
        fProvider->fBoxType = type;
        fProvider->fTransport = transport;
        fBox = static_cast<TestModelBox*>(com_orvo_driver_FWA_Box::box(fDevice, fProvider));
        return fBox;
    }
    // Must match the text Transact writes for a synchronous write, character for character.
    static std::string Word(UInt32 reg, UInt32 value) { return "w " + Hex(reg) + "=" + Hex(value); }

    TestModelNames fNames;
    FakeProvider* fProvider = nullptr;
    RecordingDevice* fDevice = nullptr;
    TestModelBox* fBox = nullptr;
};

// The configuration word of a box that is muted and not streaming, as it stands after creation and
// again after a stop.
constexpr UInt32 kMutedWord = TestModelBox::kBase | TestModelBox::kMutedBit;

// The transport matters for type 3: FireWire and Thunderbolt share one class name, while USB has
// its own. Types without an entry give null rather than a default name.
TEST_F(BoxTest, FactoryTableNamesTheModelClassOfEachType)
{
    struct Case
    {
        UInt32 type, transport;
        const char* name;
    };
    const Case cases[] = {
        {1, kTransportFireWire, "com_orvo_driver_FWA_BoxKarvo"},
        {3, kTransportFireWire, "com_orvo_driver_FWA_BoxZozovoz2FW"},
        {3, kTransportThunderbolt, "com_orvo_driver_FWA_BoxZozovoz2FW"},
        {3, kTransportUSB, "com_orvo_driver_FWA_BoxZozovoz2USB"},
        {15, kTransportFireWire, "com_orvo_driver_FWA_BoxDravo"},
        {33, kTransportFireWire, "com_orvo_driver_FWA_BoxZel4"},
        {71, kTransportUSB, "com_orvo_driver_FWA_BoxVizodi"},
        {0, kTransportFireWire, nullptr},
        {4, kTransportFireWire, nullptr},
        {16, kTransportFireWire, nullptr},
        {0xFFFFFF, kTransportFireWire, nullptr},
    };
    for (const Case& c : cases)
    {
        const char* name = com_orvo_driver_FWA_Box::ModelClassName(c.type, c.transport);
        // EXPECT_STREQ accepts two null pointers as equal, so the null rows need no branch of
        // their own.
        EXPECT_STREQ(name, c.name) << c.type;
    }
}

TEST_F(BoxTest, FactoryGivesNoBoxForUnlistedUnbuiltOrUnreadableTypes)
{
    EXPECT_EQ(Make(4), nullptr) << "not in the table";
    EXPECT_EQ(Make(21), nullptr) << "listed, but its model class is not part of the driver";
    fProvider->fHasBoxType = false;
    EXPECT_EQ(Make(9), nullptr) << "the provider cannot tell the type";
    EXPECT_EQ(com_orvo_driver_FWA_Box::box(fDevice, nullptr), nullptr);
    EXPECT_TRUE(fProvider->fLog.empty()) << "no register was touched";
    EXPECT_EQ(fProvider->GetBox(), nullptr);
    // The one remaining reference is the fixture's own, so the refused creations above left none
    // behind on the provider.
    EXPECT_EQ(fProvider->getRetainCount(), 1);

    // A class of the listed name that is not a box is refused too.
    OSMetaClass notABox("com_orvo_driver_FWA_BoxSorvik", &OSObject::gMetaClass, sizeof(OSObject),
                        []() -> OSObject* { return new OSObject; });
    EXPECT_EQ(Make(57), nullptr);
}

// Each refused box creation or stream preparation writes exactly one kernel-log line naming the
// class, the step and the value that was refused.
TEST_F(BoxTest, FailingBoxStepsWriteOneLogLineNamingClassStepAndValue)
{
    struct Case
    {
        const char* name;
        // Takes the fixture as an argument because the table is built once, while each case runs
        // against freshly made fakes.
        std::function<void(BoxTest&)> step;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {.name = "type not in the table",
         .step = [](BoxTest& t) { EXPECT_EQ(t.Make(4), nullptr); },
         .expected =
             {"Fendral: com_orvo_driver_FWA_Provider: box creation failed (no model for box type 4)\n"}},
        {.name = "model not in the driver",
         .step = [](BoxTest& t) { EXPECT_EQ(t.Make(21), nullptr); },
         .expected = {"Fendral: com_orvo_driver_FWA_Provider: box creation failed (model "
                      "com_orvo_driver_FWA_BoxKarvomk3 for box type 21 not in the driver)\n"}},
        {.name = "type unreadable",
         .step =
             [](BoxTest& t)
         {
             t.fProvider->fHasBoxType = false;
             EXPECT_EQ(t.Make(9), nullptr);
         },
         .expected = {"Fendral: com_orvo_driver_FWA_Provider: box creation failed (box type not read)\n"}},
        {.name = "odd packed channel count",
         .step =
             [](BoxTest& t)
         {
             ASSERT_NE(t.Make(9), nullptr);
             // The output count stays at 10, so a single odd direction is enough for a refusal,
             // and the message reports both counts.
             t.fBox->fInputs = 9;
             EXPECT_EQ(t.fBox->PrepareIsoc(0x12345), kIOReturnUnsupported);
         },
         .expected = {"Fendral: TestModelBox: isochronous preparation failed (odd packed channel count "
                      "(9 in, 10 out))\n"}},
        {.name = "bus too slow",
         .step =
             [](BoxTest& t)
         {
             ASSERT_NE(t.Make(9), nullptr);
             t.fProvider->fFast = false;
             EXPECT_EQ(t.fBox->PrepareIsoc(0x12345), kIOReturnNoBandwidth);
         },
         .expected = {"Fendral: TestModelBox: isochronous preparation (bus speed too low) failed "
                      "(IOReturn 0xe00002ec)\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Rebuilds the fixture by hand so that one case's settings, such as fHasBoxType being
        // false, don't reach the next. Each step calls Make, which sets fBox anew before the
        // following TearDown reads it.
        TearDown();
        SetUp();
        // Created after SetUp, so only lines written during the step are captured. Comparing the
        // whole list also fails on an extra line.
        testsupport::KernelLogCapture log;
        c.step(*this);
        EXPECT_EQ(log.Take(), c.expected);
    }
}

TEST_F(BoxTest, FactoryMakesAnInitialisedMutedBoxThatWritesItsConfigurationOnce)
{
    fProvider->fFirmware = 0x01234567;
    ASSERT_NE(Make(9), nullptr);
    EXPECT_EQ(fBox->GetBoxType(), 9u);
    EXPECT_EQ(fProvider->GetBox(), fBox);
    EXPECT_TRUE(fBox->IsMuted());
    EXPECT_FALSE(fBox->IsStreamingOn());
    // Creation costs exactly one register write, and the box is muted from that first write on.
    EXPECT_EQ(fProvider->fLog, (std::vector<std::string>{Word(kRegConfigWord, kMutedWord)}));
    // (v >> 20) & 0xFF = 0x12, (v >> 12) & 0xFF = 0x34, (v >> 9) & 7 = 2, v & 0xFF = 0x67.
    EXPECT_EQ(fBox->GetFirmwareVersionWord(), 0x12344067u);
    EXPECT_EQ(fBox->fMajor, 0x12);
    EXPECT_EQ(fBox->fMinor, 0x34);

    // An unchanged word costs no bus transaction; Mute always writes, asynchronously.
    EXPECT_EQ(fBox->WriteConfigSync(), kIOReturnSuccess);
    EXPECT_EQ(fProvider->fLog.size(), 1u);
    fBox->Mute(true);
    EXPECT_EQ(fProvider->fLog.back(), "async " + Hex(kRegConfigWord) + "=" + Hex(kMutedWord));
    // Both calls fall while the first write is still waiting, so neither submits a command. They
    // collapse into one follow-up write that carries the final, muted state.
    fBox->Mute(false);
    fBox->Mute(true);
    EXPECT_EQ(fProvider->fInFlight.size(), 1u) << "later values wait for the write in flight";
    fProvider->CompleteInFlight();
    ASSERT_EQ(fProvider->fInFlight.size(), 1u);
    EXPECT_EQ(fProvider->fInFlight[0]->fData, kMutedWord) << "the newest word follows";
    // The follow-up had no newer value behind it, so its completion submits nothing more and the
    // chain ends.
    fProvider->CompleteInFlight();
    EXPECT_TRUE(fProvider->fInFlight.empty());
}

TEST_F(BoxTest, StartAndStopWriteTheirWordsInTheFixedOrderPerBus)
{
    const UInt32 channels = 5u << 24 | 2u << 16;
    // The muted bit stays set: starting a stream does not unmute the box.
    const UInt32 streaming = TestModelBox::kBase | TestModelBox::kMutedBit | TestModelBox::kStreamingBit;
    struct Case
    {
        UInt32 type, transport;
        std::vector<std::string> start, stop;
    };
    // On FireWire the control word goes out before the provider starts. Type 13 on USB starts the
    // provider first, then needs two control words with "start2" between them. In both, the
    // configuration word with the streaming bit comes last on start and is cleared first on stop.
    const Case cases[] = {
        {9,
         kTransportFireWire,
         {Word(kRegIsocControl, channels | kIsocControlStart), "start", Word(kRegConfigWord, streaming)},
         {Word(kRegConfigWord, kMutedWord), Word(kRegIsocControl, channels | kIsocControlStop), "stop"}},
        {13,
         kTransportUSB,
         {"start", Word(kRegIsocControl, channels | kIsocControlStartFirstStep), "start2",
          Word(kRegIsocControl, channels | kIsocControlStart), Word(kRegConfigWord, streaming)},
         {Word(kRegConfigWord, kMutedWord), Word(kRegIsocControl, channels | kIsocControlStop), "stop"}},
        {3,
         kTransportUSB, // the Zozovoz2 on USB starts as on FireWire
         {Word(kRegIsocControl, channels | kIsocControlStart), "start", Word(kRegConfigWord, streaming)},
         {Word(kRegConfigWord, kMutedWord), Word(kRegIsocControl, channels | kIsocControlStop), "stop"}},
        // Configuration in the isochronous control register: every control word carries it, and
        // no separate configuration write is made.
        {1,
         kTransportFireWire,
         {Word(kRegIsocControl, channels | kIsocControlStart | kMutedWord), "start",
          Word(kRegIsocControl, streaming)},
         {Word(kRegIsocControl, channels | kIsocControlStop | streaming), "stop"}}, // the word last stored
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(Make(c.type, c.transport), nullptr) << c.type;
        // Drops the configuration write made during creation, which is not part of the start
        // sequence.
        fProvider->fLog.clear();
        ASSERT_EQ(fBox->StartIsoc(), kIOReturnSuccess);
        EXPECT_EQ(fProvider->fLog, c.start) << c.type << " on " << Hex(c.transport);
        EXPECT_TRUE(fBox->IsStreamingOn());
        EXPECT_TRUE(fBox->IsIsocStarted());
        fProvider->fLog.clear();
        fBox->StopIsoc();
        EXPECT_EQ(fProvider->fLog, c.stop) << c.type << " on " << Hex(c.transport);
        EXPECT_TRUE(fBox->IsMuted());
        EXPECT_FALSE(fBox->IsStreamingOn());
        // The next round's Make overwrites fBox, so this box has to go first; the null covers a
        // Make that fails and ends the test.
        fBox->release();
        fBox = nullptr;
    }

    // A failing provider start ends the start there, with its code and the flags unchanged.
    ASSERT_NE(Make(9), nullptr);
    fProvider->fStartResult = kIOReturnNoResources;
    EXPECT_EQ(fBox->StartIsoc(), kIOReturnNoResources);
    EXPECT_FALSE(fBox->IsStreamingOn());
    EXPECT_FALSE(fBox->IsIsocStarted());
}

// Packed samples take 3 bytes per channel, rounded up to whole quadlets: 10 channels are 30 bytes,
// hence 8 quadlets, and 18 are 54 bytes, hence 14. Odd packed counts are refused, the same count
// is accepted when aligned, and zero channels is a valid layout of zero quadlets.
TEST_F(BoxTest, PrepareIsocPassesTheDataBlockLayoutAndRefusesOddPackedCounts)
{
    struct Case
    {
        UInt32 channels;
        bool aligned;
        bool ok;
        UInt32 quadlets;
    };
    const Case cases[] = {
        {2, false, true, 2},   {8, false, true, 6},  {10, false, true, 8},
        {18, false, true, 14}, {9, false, false, 0}, {11, false, false, 0},
        {9, true, true, 9},    {10, true, true, 9},  {0, false, true, 0},
    };
    for (const Case& c : cases)
    {
        UInt32 q = 0;
        EXPECT_EQ(com_orvo_driver_FWA_Box::QuadletsPerDataBlock(c.channels, c.aligned, q), c.ok)
            << c.channels;
        if (c.ok)
        {
            EXPECT_EQ(q, c.quadlets) << c.channels;
            // Never fewer bytes than the samples need: 3 bytes per packed channel.
            EXPECT_GE(q * 4, c.channels * 3) << c.channels;
        }
    }

    ASSERT_NE(Make(9), nullptr);
    fBox->SetFramesPerBuffer(512);
    fProvider->fLog.clear();
    EXPECT_EQ(fBox->PrepareIsoc(0x12345), kIOReturnSuccess);
    // Ten packed output channels need 8 quadlets, and one more, the fake's timestamp quadlet
    // count, makes 9. With 8 frames per packet, a buffer of 512 frames takes 64 packets.
    EXPECT_EQ(fProvider->fLog, (std::vector<std::string>{"prepare 74565 in 9 out 9 fpp 8 ppb 64"}));
    EXPECT_TRUE(fBox->IsIsocPrepared());
    // Ends the successful preparation, so the refused one below starts from an idle box.
    fBox->StopIsoc();

    fBox->fInputs = 9;
    fProvider->fLog.clear();
    EXPECT_EQ(fBox->PrepareIsoc(0x12345), kIOReturnUnsupported);
    // The odd count is refused before the provider is asked to prepare anything.
    EXPECT_TRUE(fProvider->fLog.empty());
    EXPECT_FALSE(fBox->IsIsocPrepared());

    // Zero is an even count and passes the layout check, so the call gets as far as the bus speed
    // check and fails there.
    fBox->fInputs = 0;
    fProvider->fFast = false;
    EXPECT_EQ(fBox->PrepareIsoc(0x12345), kIOReturnNoBandwidth);
}

// With bit 31 clear, bit 24 is the pedal and bit 25 asks for a restart. The low three bytes carry
// MIDI, lowest byte first: 0xFF7F7FF0 holds F0 7F 7F.
TEST_F(BoxTest, StatusQuadletsMoveTheFootSwitchDeliverMidiAndAskForRestartsOnlyWhilePrepared)
{
    ASSERT_NE(Make(9), nullptr);
    struct Step
    {
        UInt32 quadlet;
        std::vector<std::string> expected;
    };
    // The steps depend on their order, since the box keeps the resting pedal state, the last pedal
    // state and a partly received MIDI message between calls. The closing F7 is not part of what
    // is delivered, and a message that reaches 8 bytes is delivered without waiting for it.
    const Step steps[] = {
        {0x01FFFFFF, {}},             // first report: pressed is the resting state
        {0x00FFFFFF, {"pedal down"}}, // differs from the first report
        {0x00FFFFFF, {}},             // no change
        {0x01FFFFFF, {"pedal up"}},
        {0x80FFFFFE, {}},                      // bit 31: MIDI only, the top byte is ignored
        {0x02FFFFFF, {"pedal down"}},          // restart bit before PrepareIsoc: ignored
        {0xFF7F7FF0, {}},                      // F0 7F 7F (bit 31 set)
        {0xFFF70206, {"midi F0 7F 7F 06 02"}}, // 06 02, then F7 ends and delivers
        {0x80000000, {}},                      // data bytes without F0 are dropped
        {0xFF0102F0, {}},
        {0xFF050403, {}},
        {0xFF080706, {"midi F0 02 01 03 04 05 06 07"}}, // 8 bytes delivered, the ninth dropped
        {0xFFFFF708, {}},
    };
    for (const Step& s : steps)
    {
        fDevice->fLog.clear();
        fBox->WriteCallback(s.quadlet);
        EXPECT_EQ(fDevice->fLog, s.expected) << Hex(s.quadlet);
    }

    fBox->SetFramesPerBuffer(512);
    ASSERT_EQ(fBox->PrepareIsoc(1), kIOReturnSuccess);
    fDevice->fLog.clear();
    // Bit 24 is set again, as in the first report, so the pedal counts as up. Bit 25 is set as
    // well, and the pedal change is reported before the restart.
    fBox->WriteCallback(0x03FFFFFF); // pedal back up, restart asked
    EXPECT_EQ(fDevice->fLog, (std::vector<std::string>{"pedal up", "restart"}));
    fBox->StopIsoc();
    fDevice->fLog.clear();
    // The pedal bit has not changed since the last call, so an empty log shows that the restart
    // bit alone was ignored.
    fBox->WriteCallback(0x03FFFFFF);
    EXPECT_TRUE(fDevice->fLog.empty()) << "after StopIsoc a restart request is ignored";
}

// Before initialisation finishes, the send call returns success but writes nothing.
// FinishInitialization then makes the announcement itself, in three writes: the low register holds
// all ones while the high half is set, and receives the real low half last.
TEST_F(BoxTest, StatusAddressIsAnnouncedOnlyAfterInitialisationFinished)
{
    ASSERT_NE(Make(9), nullptr);
    fProvider->fLog.clear();
    EXPECT_EQ(fBox->SendPseudoAddressSpaceAddress(), kIOReturnSuccess);
    EXPECT_TRUE(fProvider->fLog.empty());
    EXPECT_EQ(fBox->FinishInitialization(), kIOReturnSuccess);
    EXPECT_TRUE(fBox->fFinishHookRan);
    EXPECT_EQ(fProvider->fLog, (std::vector<std::string>{Word(kRegStatusAddressLow, 0xffffffff),
                                                         Word(kRegStatusAddressHigh, 0xFFC3FFFF),
                                                         Word(kRegStatusAddressLow, 0xF0000000)}));
}

TEST_F(BoxTest, ExtendedConfigAndRegisterReads)
{
    ASSERT_NE(Make(9), nullptr);
    fProvider->fLog.clear();
    EXPECT_EQ(fBox->SendExtendedConfig(2), kIOReturnSuccess);
    // The value goes out with two flag bits added: 2 + 0x80 + 0x40 is 0xC2.
    EXPECT_EQ(fProvider->fLog, (std::vector<std::string>{Word(kRegExtendedConfig, 2 + 0x80 + 0x40)}));
    fProvider->fRegs[0xf0000b28] = 0x00020003;
    // Starts at a value the register does not hold, so the check below proves that the read filled
    // it in.
    UInt32 v = 7;
    EXPECT_EQ(fBox->ReadQuadletSync(0xf0000b28, v), kIOReturnSuccess);
    EXPECT_EQ(v, 0x00020003u);
    fBox->SetHardwareVersion(v);
    EXPECT_EQ(fDevice->fLog, (std::vector<std::string>{"versions"}));
}

TEST_F(BoxTest, WorkRequestsRunOnTheDeviceWorkLoopWithTheirBitsTogether)
{
    IOWorkLoop* loop = IOWorkLoop::workLoop();
    ASSERT_NE(loop, nullptr);
    // Set before the box is made, so the device already has its work loop during creation.
    fDevice->SetWorkLoop(loop);
    ASSERT_NE(Make(9), nullptr);
    loop->closeGate(); // hold the work until both requests are in
    fBox->RequestWorkEvent(0x1);
    fBox->RequestWorkEvent(0x4);
    // The gate must open before the wait below, because the work cannot run while this thread
    // holds it. Both requests then arrive in one call as 0x1 | 0x4 = 0x5, and the later 0x2 comes
    // alone, which shows that handled bits are cleared.
    loop->openGate();
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(fBox->fWork, (std::vector<UInt32>{0x5}));
    fBox->RequestWorkEvent(0x2);
    MachineClock::WaitUntilQuiet();
    EXPECT_EQ(fBox->fWork, (std::vector<UInt32>{0x5, 0x2}));
    // The box goes before the work loop it ran on is taken from the device and released.
    fBox->release();
    fBox = nullptr;
    fDevice->SetWorkLoop(nullptr);
    loop->release();
}

} // namespace

// MIDI input for a 'MIDI' client: nothing to do without MIDI ports; remembered until streaming
// has an input buffer; started once, ended on stop; a thread that cannot start leaves none.
TEST_F(BoxTest, MidiInputStartsWithStreamingAndStopsWithIt)
{
    ASSERT_NE(Make(9), nullptr);
    // Serves only as a distinct address to compare with; no client object stands behind it.
    auto* client = reinterpret_cast<com_orvo_driver_FWA_MUC*>(&fBox->fThreadToken);
    EXPECT_TRUE(fBox->StartMidiInputTimer(client)) << "no MIDI ports: nothing to start";
    EXPECT_EQ(fBox->GetWaitingMidiClient(), nullptr);

    fBox->fMidi = true;
    EXPECT_TRUE(fBox->StartMidiInputTimer(client));
    EXPECT_EQ(fBox->GetWaitingMidiClient(), client) << "waits for streaming";
    EXPECT_TRUE(fBox->fThreadClients.empty());

    IdleInputBuffer input;
    fProvider->fInputBuffer = &input;
    // Called directly, without a full StartIsoc. It finds the waiting client and an input buffer,
    // and so starts the thread.
    fBox->IsocWasStarted();
    EXPECT_TRUE(fBox->HasMidiInputThread());
    EXPECT_TRUE(fBox->StartMidiInputTimer(client)) << "already running";
    // The second request returned true but started no second thread.
    EXPECT_EQ(fBox->fThreadClients.size(), 1u);

    fBox->StopIsoc();
    EXPECT_FALSE(fBox->HasMidiInputThread());
    EXPECT_EQ(fBox->fThreadEnds, 1);
    EXPECT_EQ(fBox->GetWaitingMidiClient(), client) << "kept for the next start";

    // The input buffer is still set, so this request goes on to start a thread and fails there,
    // instead of just leaving the client waiting.
    fBox->fThreadFails = true;
    EXPECT_FALSE(fBox->StartMidiInputTimer(client));
    EXPECT_FALSE(fBox->HasMidiInputThread());
    // Unlike StopIsoc above, which kept the client for the next start, this call with true forgets
    // it.
    fBox->StopMidiInputTimer(true);
    EXPECT_EQ(fBox->GetWaitingMidiClient(), nullptr);
    // The buffer is a local that dies when the test body ends, before TearDown releases the box,
    // so the provider must not keep pointing to it.
    fProvider->fInputBuffer = nullptr;
}
