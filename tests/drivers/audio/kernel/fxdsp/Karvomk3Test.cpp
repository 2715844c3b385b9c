// The Karvo mk3 family on the simulated interface with the real device, engine and streams: names,
// clock sources, the stream table for every rate and bank setting, device-side changes (status bit
// 30 re-reads, factory reset) reaching the engine, and the host's writes as the interface sees them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KarvoFixture.h"
#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "engine/EngineSharedState.h"
#include "engine/SmpteManager.h"
#include "support/TestHelpers.h"

// Supplies the definitions that OSDeclareDefaultStructors in the fixture header only declares. It
// has to stand in exactly one source file, and outside the unnamed namespace because the class
// itself is global.
OSDefineMetaClassAndStructors(TestKarvomk3, com_orvo_driver_FWA_BoxKarvomk3)

namespace
{
using K = com_orvo_driver_FWA_BoxKarvomk3;
// The register whose list of writes IndicatorWords compares.
constexpr UInt32 kTaskBits = 0xf0000b1c;
constexpr UInt32 kDSPControl = 0xf0000b30;

// Position of a stream in the frame, or -1 when the layout switched it off.
struct StreamRow
{
    bool input;
    // The starting channel ID by which Stream() finds the stream. It is fixed for the stream and
    // is not its place in the frame: Phones has ID 11 but sits at position 2. Inputs and outputs
    // number separately, so ID 1 occurs in both directions.
    UInt32 channel;
    const char* name;
};
// Layout() walks this table from top to bottom, so the order of the rows is the order of the names
// in every expected layout string. Moving a row breaks those strings although the driver has not
// changed.
const StreamRow kRows[] = {
    {false, 11, "Phones"},    {false, 1, "Analog"},          {false, 9, "Main Out"},
    {false, 13, "S/PDIF"},    {false, 15, "ADAT Optical A"}, {false, 25, "ADAT Optical B"},
    {false, 23, "TOSLINK A"}, {false, 33, "TOSLINK B"},      {true, 1, "Mic/Instrument"},
    {true, 3, "Analog"},      {true, 11, "Reverb"},          {true, 13, "Return"},
    {true, 15, "S/PDIF"},     {true, 17, "ADAT Optical A"},  {true, 27, "ADAT Optical B"},
    {true, 25, "TOSLINK A"},  {true, 35, "TOSLINK B"},
};

class Karvomk3Test : public KarvoFixture
{
public:
    // Every stream as "name:position" for the enabled ones, direction by direction.
    std::string Layout(bool input)
    {
        std::string s;
        for (const StreamRow& r : kRows)
        {
            if (r.input != input)
                continue;
            com_orvo_driver_FWA_Stream* stream = Stream(r.input, r.channel);
            // A stream that was not made ends the string at once with its name, so the failed
            // comparison says which one is absent. A stream that exists but is switched off is
            // just left out of the string.
            if (!stream)
                return std::string("missing ") + r.name;
            if (stream->getStreamAvailable())
                s += std::string(s.empty() ? "" : " ") + r.name + ":" +
                     std::to_string(stream->GetStartingChannelNumber());
        }
        return s;
    }
    // Sets the rate first and then the bank word, both while the virtual clock runs by itself. It
    // speaks to the box directly, so the device is not told of the new rate; a test that needs the
    // device to pass the rate on has to call the device's own SetSampleRate.
    void SetRateAndBanks(UInt32 rate, UInt32 banks)
    {
        Run(
            [&]
            {
                EXPECT_EQ(fBox->SetSampleRate(int(rate)), kIOReturnSuccess);
                fBox->SetAudioBankControl(banks);
            });
    }
};

TEST_F(Karvomk3Test, StartsWithItsNameStreamsAndClockSources)
{
    struct Case
    {
        UInt32 type;
        const char* name;
        bool hybrid;
    };
    for (const Case c : {Case{21, "Orvo Karvomk3", false}, Case{53, "Orvo Karvomk3 Hybrid", true}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(c.type));
        EXPECT_STREQ(fBox->GetBaseDeviceName(), c.name);
        EXPECT_EQ(fBox->IsHybrid(), c.hybrid);
        EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionOutput), 8u);
        EXPECT_EQ(Engine()->getNumStreams(kIOAudioStreamDirectionInput), 9u);
        EXPECT_EQ(fBox->GetRateBits(), 0x100u) << "the interface's 48 kHz";
        EXPECT_TRUE(fSim->HostAddressValid()) << "the packet address is announced at init";
        // Latencies and the 'PIUC'-visible answers.
        EXPECT_EQ(fBox->GetOutputLatency(), c.hybrid ? 15u : 16u);
        EXPECT_EQ(fBox->GetInputLatency(), c.hybrid ? 15u : 19u);
        // Selectors 0, 1, 2, 3, 5 and 7 must answer 1; 4, 6 and 8 must answer 0.
        for (UInt32 selector = 0; selector < 9; selector++)
            EXPECT_EQ(fBox->Gestalt(selector), selector < 8 && selector != 4 && selector != 6) << selector;

        // Clock sources: the optical entries need their input bank, and take its kind's name.
        auto names = [&]
        {
            std::string all;
            for (unsigned n = 0; n < 8; n++)
            {
                // id starts at -1 so that an index which offers no source can be told apart and
                // skipped. An entry with an id adds its comma even when its name stays blank,
                // which is how the expected strings come to end in a comma.
                int id = -1;
                char name[32] = {};
                fBox->GetNthClockSource(n, id, name, sizeof name);
                if (id >= 0)
                    all += std::string(all.empty() ? "" : ",") + name;
            }
            return all;
        };
        EXPECT_EQ(names(), "Internal,Word Clock In,S/PDIF,SMPTE,");
        SetRateAndBanks(48000, 0x00000001);
        Run([&] { fBox->MaybeChangeClockSource(); });
        EXPECT_EQ(names(), "Internal,Word Clock In,S/PDIF,ADAT Optical A,SMPTE,");
        // Bits 0 and 1 turn on both input banks, and bits 16 and 20 make them TOSLINK A and B. The
        // word 0x00000001 before it had only bank A on, as ADAT.
        SetRateAndBanks(48000, 0x00110003);
        Run([&] { fBox->MaybeChangeClockSource(); });
        EXPECT_EQ(names(), "Internal,Word Clock In,S/PDIF,TOSLINK A,TOSLINK B,SMPTE,");
        SetRateAndBanks(192000, 0x00110003);
        Run([&] { fBox->MaybeChangeClockSource(); });
        EXPECT_EQ(names(), "Internal,Word Clock In,SMPTE,") << "quad rate: no S/PDIF or optical clock";
        // The fixture is taken down and set up by hand so that the second type starts on a new bus
        // and clock. The last SetUp leaves a state that the framework's own TearDown can end, with
        // fDevice null and no device to stop a second time.
        TearDown();
        SetUp();
    }
}

TEST_F(Karvomk3Test, StreamTableRows)
{
    struct Case
    {
        const char* what;
        UInt32 type, rate, banks;
        const char* outputs;
        // Channels in the frame after the two status channels. In the first row S/PDIF starts at
        // 14 and is 2 wide, so the frame ends at 16 and the count is 14.
        UInt32 outputCount;
        const char* inputs;
        // Counted like the outputs, with slots that no enabled stream shows included. In the first
        // row S/PDIF starts at 16 but the count is 18, so the frame ends at 20, just where ADAT
        // Optical A starts once its bank is on.
        UInt32 inputCount;
        bool scope;
    };
    // In the bank words, bits 0 and 1 turn on input banks A and B, and bits 8 and 9 output banks A
    // and B. Bit 18 makes output A TOSLINK and bit 20 input B. So 0x40100 is output A as TOSLINK,
    // and 0x100003 is input A as ADAT with B as TOSLINK.
    const Case cases[] = {
        {"48 kHz, no banks", 21, 48000, 0, "Phones:2 Analog:4 Main Out:12 S/PDIF:14", 14,
         "Mic/Instrument:2 Analog:4 Reverb:12 Return:14 S/PDIF:16", 18, true},
        // The frame runs to the end of ADAT Optical B (O+22): 22 channels, the unused Phones slots
        // included, as every other row counts them.
        {"96 kHz, both output banks ADAT", 21, 96000, 0x300,
         "Analog:4 Main Out:12 S/PDIF:14 ADAT Optical A:16 ADAT Optical B:20", 22,
         "Mic/Instrument:2 Analog:4 Return:14 S/PDIF:16", 18, true},
        {"44.1 kHz, output bank A TOSLink", 21, 44100, 0x40100,
         "Phones:2 Analog:4 Main Out:12 S/PDIF:14 TOSLINK A:16", 18,
         "Mic/Instrument:2 Analog:4 Reverb:12 Return:14 S/PDIF:16", 18, true},
        {"hybrid 44.1 kHz, output bank A TOSLink", 53, 44100, 0x40100,
         "Phones:2 Analog:4 Main Out:12 S/PDIF:14 TOSLINK A:16", 16,
         "Mic/Instrument:2 Analog:4 Reverb:12 Return:14 S/PDIF:16", 18, true},
        {"176.4 kHz", 21, 176400, 0x303, "Analog:4", 10, "Mic/Instrument:2 Analog:4 Return:14", 14, false},
        {"hybrid 176.4 kHz", 53, 176400, 0x303, "Analog:4 Main Out:12", 12,
         "Mic/Instrument:2 Analog:4 Return:14", 14, false},
        {"48 kHz, input banks ADAT", 21, 48000, 0x3, "Phones:2 Analog:4 Main Out:12 S/PDIF:14", 14,
         "Mic/Instrument:2 Analog:4 Reverb:12 Return:14 S/PDIF:16 ADAT Optical A:20 ADAT Optical B:28", 34,
         true},
        {"hybrid 88.2 kHz, input A ADAT, B TOSLink", 53, 88200, 0x100003, "Analog:4 Main Out:12 S/PDIF:14",
         14, "Mic/Instrument:2 Analog:4 Return:14 S/PDIF:16 ADAT Optical A:20 TOSLINK B:24", 24, true},
    };
    // Type of the running device, 0 before the first start. The device is restarted only when the
    // type changes, so the first three rows share one device and also check that a layout replaces
    // the one before it. Each later row differs in type from its neighbour and starts anew.
    UInt32 started = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.type != started)
        {
            if (started)
            {
                TearDown();
                SetUp();
            }
            ASSERT_TRUE(Start(c.type));
            started = c.type;
        }
        SetRateAndBanks(c.rate, c.banks);
        EXPECT_EQ(Layout(false), c.outputs);
        EXPECT_EQ(Layout(true), c.inputs);
        EXPECT_EQ(fBox->GetNumOutputs(), c.outputCount);
        EXPECT_EQ(fBox->GetNumInputs(), c.inputCount);
        EXPECT_EQ(fBox->IsScopeEnabled(), c.scope);
        EXPECT_EQ(fIface->Register(0xf0000c94), c.banks) << "bank word written to the interface";
    }
}

TEST(Karvomk3Layout, EveryRateBankAndBusFitsTheFrame)
{
    // Every stream of a layout lies inside the frame, none overlaps another, and the frame has the
    // channel counts the interface sends and takes.
    MachineClock::UseVirtualClock(1'000'000'000);
    auto bus = std::make_unique<SimFireWireBus>();
    SimFireWireInterface* iface = bus->AddInterface(21);
    com_orvo_driver_FWA_FWProvider* provider = simrig::AttachProvider(iface);
    ASSERT_NE(provider, nullptr);
    // The box is driven without a device or engine, so that the hybrid flag, the status channel
    // count, the rate bits and the bank word can be changed between layouts with no restart.
    auto* box = new TestKarvomk3;
    bool ok = false;
    {
        // Initialisation runs with the virtual clock moving by itself; the block ends that before
        // the layouts are computed.
        MachineClock::AutoAdvance run;
        ok = box->init(provider, nullptr);
    }
    ASSERT_TRUE(ok);
    const UInt32 slots1x[] = {2, 8, 2, 2, 8, 8, 4, 4}; // out streams by K::Output, at single rate
    // Indexed by K::Input. S/PDIF has four slots here, which agrees with the stream table, where
    // it starts at 16 and ADAT Optical A at 20.
    const UInt32 inSlots1x[] = {2, 8, 2, 2, 4, 8, 8, 4, 4};
    // The ten words include some with upper bits set for banks that are off: 0x00AA0000 has bits
    // 0, 1, 8 and 9 all clear. With two families, two status counts and six rate codes this makes
    // 240 layouts, each checked in both directions.
    const UInt32 banks[] = {0, 0x1, 0x2, 0x100, 0x200, 0x303, 0x550303, 0x140201, 0x410102, 0x00AA0000};
    for (bool hybrid : {false, true})
        for (UInt32 status : {2u, 4u})
            for (UInt32 code = 0; code < 6; code++)
                for (UInt32 word : banks)
                {
                    // The bank word is printed in decimal, so 0x303 shows up in a failure as 771.
                    SCOPED_TRACE("hybrid " + std::to_string(hybrid) + " status " + std::to_string(status) +
                                 " rate code " + std::to_string(code) + " banks " + std::to_string(word));
                    box->fHybrid = hybrid;
                    box->fStatusChannels = status;
                    box->SetRateBitsForTest(code << 8);
                    box->SetBanksForTest(word);
                    // The four lines above only store values. This call has to come after them and
                    // before any count or position is read, so that the layout is made from the
                    // new values.
                    box->SetupStrmFwIds();
                    // Rate multiplier from the code: 0 and 1 give 1, 2 and 3 give 2, 4 and 5 give
                    // 4. Code 1 is 48 kHz (rate bits 0x100) and code 3 is 96 kHz (0x300).
                    const UInt32 m = code >= 4 ? 4 : code >= 2 ? 2 : 1;
                    // The expected counts come from the simulated interface's own functions, so
                    // the box and the simulation have to agree on the frame size for the same
                    // code, word and family.
                    EXPECT_EQ(box->GetNumOutputs(), SimFxDSPModel::OutputChannels(code, word, hybrid));
                    EXPECT_EQ(box->GetNumInputs(), SimFxDSPModel::InputChannels(code, word, hybrid));
                    auto check = [&](bool input)
                    {
                        // Indexed by frame slot and holding the number of the stream that took it,
                        // with -1 for a free slot. 64 entries are enough: the largest count in the
                        // stream table is 34, which makes 38 slots with four status channels.
                        std::vector<int> owner(64, -1);
                        const UInt32 count = input ? box->GetNumInputs() : box->GetNumOutputs();
                        const UInt32 streams = input ? UInt32(K::kInputStreams) : UInt32(K::kOutputStreams);
                        for (UInt32 s = 0; s < streams; s++)
                        {
                            // Which streams this layout places (as the stream update enables them).
                            bool placed;
                            // Width at single rate; the lines below narrow it for optical streams.
                            UInt32 n = input ? inSlots1x[s] : slots1x[s];
                            const bool quad = m == 4;
                            if (input)
                                placed = s == K::kInMic || s == K::kInAnalog || s == K::kInReturn ||
                                         (s == K::kInReverb && m == 1) || (s == K::kInSPDIF && !quad) ||
                                         (s == K::kInAdatA && !quad && box->IsAdatBankInAEnabled()) ||
                                         (s == K::kInAdatB && !quad && box->IsAdatBankInBEnabled()) ||
                                         (s == K::kInTosA && !quad && box->IsTosLinkBankInAEnabled()) ||
                                         (s == K::kInTosB && !quad && box->IsTosLinkBankInBEnabled());
                            else
                                placed = s == K::kOutAnalog || (s == K::kOutPhones && m == 1) ||
                                         (s == K::kOutMainOut && (!quad || hybrid)) ||
                                         (s == K::kOutSPDIF && !quad) ||
                                         (s == K::kOutAdatA && !quad && box->IsAdatBankOutAEnabled()) ||
                                         (s == K::kOutAdatB && !quad && box->IsAdatBankOutBEnabled()) ||
                                         (s == K::kOutTosA && !quad && box->IsTosLinkBankOutAEnabled()) ||
                                         (s == K::kOutTosB && !quad && box->IsTosLinkBankOutBEnabled());
                            // A stream that this layout does not place takes no slots, so its
                            // position is not looked at.
                            if (!placed)
                                continue;
                            const bool adat = input
                                                  ? (s == UInt32(K::kInAdatA) || s == UInt32(K::kInAdatB))
                                                  : (s == UInt32(K::kOutAdatA) || s == UInt32(K::kOutAdatB));
                            const bool tos = input ? (s == UInt32(K::kInTosA) || s == UInt32(K::kInTosB))
                                                   : (s == UInt32(K::kOutTosA) || s == UInt32(K::kOutTosB));
                            // ADAT falls from 8 slots to 4 at double rate. TOSLINK keeps its 4
                            // there, but has 2 on a hybrid whatever the rate. Quad rate needs no
                            // case, because no optical stream is placed then.
                            if (adat && m == 2)
                                n = 4;
                            if (tos && hybrid)
                                n = 2;
                            const SInt32 at = input ? box->GetInputPosition(K::Input(s))
                                                    : box->GetOutputPosition(K::Output(s));
                            // This has to come before owner is indexed: a position of -1 would
                            // turn into a huge size_t below. A failed ASSERT leaves only the
                            // lambda, so the loops go on with the other direction and the next
                            // layouts.
                            ASSERT_GE(at, SInt32(status)) << "stream " << s << " over the status channels";
                            // The end of the stream may touch the end of the frame but not pass
                            // it. At 48 kHz with both input banks ADAT and two status channels,
                            // ADAT Optical B starts at 28 and is 8 wide: 36 is just 2 + 34.
                            ASSERT_LE(UInt32(at) + n, status + count) << "stream " << s << " past the frame";
                            for (UInt32 k = 0; k < n; k++)
                            {
                                // Only shared slots fail here. Slots that nobody takes are
                                // allowed, such as those of Reverb at double rate.
                                EXPECT_EQ(owner[size_t(at) + k], -1)
                                    << "streams " << owner[size_t(at) + k] << " and " << s << " share slot "
                                    << at + k;
                                owner[size_t(at) + k] = int(s);
                            }
                        }
                    };
                    // Outputs and inputs are separate frames, so each call starts with an empty
                    // owner table.
                    check(false);
                    check(true);
                }
    // Early FireWire-only firmware takes a shorter output pre-queue; the hybrids never do.
    struct Firmware
    {
        bool hybrid;
        UInt8 major, minor;
        int cycles;
    };
    // The limit lies between 1.5 and 1.6. Version 2.5 shows that the minor number does not decide
    // alone, and the hybrid at 1.5 that the family counts as well.
    for (const Firmware fw : {Firmware{false, 1, 4, 2}, Firmware{false, 1, 5, 2}, Firmware{false, 1, 6, 4},
                              Firmware{false, 2, 5, 4}, Firmware{true, 1, 5, 4}})
    {
        // Set before the hook runs, because the same version 1.5 has to give 2 cycles or 4
        // depending on this flag.
        box->fHybrid = fw.hybrid;
        box->GotFirmwareVersionHook(fw.major, fw.minor);
        EXPECT_EQ(box->GetOutputPreQueueCycles(), fw.cycles)
            << "hybrid " << fw.hybrid << " firmware " << int(fw.major) << "." << int(fw.minor);
    }
    {
        MachineClock::AutoAdvance run;
        // The box is reference counted, so it is released and not deleted, and it goes before the
        // provider it was initialised with.
        box->release();
    }
    simrig::ReleaseBoxRig(nullptr, provider, nullptr, bus);
}

TEST_F(Karvomk3Test, MixerChangeOnTheInterfaceBecomesWorkEvents)
{
    ASSERT_TRUE(Start(21));
    // Phones 3, main outputs 0x20, return 0x100; output bank A ADAT with S/MUX bits; word clock out.
    ASSERT_TRUE(fSim->FrontPanelChange(0x00000123, 0x00020100, true));
    // The change reaches the box and then the engine through later work, so the values are checked
    // only once that has come to rest.
    simrig::Settle();
    EXPECT_EQ(fBox->GetPhonesAssign(), 3u);
    EXPECT_EQ(fBox->GetMainOutsAssign(), 0x20u);
    EXPECT_EQ(fBox->GetReturnAssign(), 0x100u);
    EXPECT_EQ(fBox->GetAudioBankControl(), 0x00020100u);
    EXPECT_EQ(fBox->GetWordOutMode(), 0x08000000u);
    // Work event 2: the assignments; 4: the banks and S/MUX; 8: option word 1.
    EXPECT_EQ(EngineNumber("PhonesAssign"), 3u);
    EXPECT_EQ(EngineNumber("MainOutsAssignKey"), 0x20u);
    EXPECT_EQ(EngineNumber("ReturnAssignKey"), 0x100u);
    EXPECT_EQ(EngineNumber("AudioBankControlKey"), 0x00020100u);
    // The bank word 0x00020100 without its bank bit 0x100.
    EXPECT_EQ(EngineNumber("SMUXCurrentSetting"), 0x00020000u);
    EXPECT_EQ(EngineNumber("OptionMeterWord"), 8u);
    EXPECT_EQ(Layout(false), "Phones:2 Analog:4 Main Out:12 S/PDIF:14 ADAT Optical A:16")
        << "the streams follow the interface's banks";

    // A hybrid keeps five return bits, the Karvomk3 four.
    ASSERT_TRUE(fSim->FrontPanelChange(0x00001F00, 0, false));
    simrig::Settle();
    // 0x1F00 loses bit 12 on this type, which leaves 0xF00.
    EXPECT_EQ(fBox->GetReturnAssign(), 0xF00u);
    EXPECT_EQ(EngineNumber("OptionMeterWord"), 0u);

    // The host's own bank change suspends the reads until the next bit 30.
    Run([&] { fBox->SetAudioBankControl(0x200); });
    EXPECT_TRUE(fBox->AreReadsSuspended());
    // The interface reports the same bank word that the host has just set, together with a new
    // phones value. The 1 in PhonesAssign then proves that the reads have started again.
    ASSERT_TRUE(fSim->FrontPanelChange(0x00000001, 0x200, false));
    simrig::Settle();
    EXPECT_FALSE(fBox->AreReadsSuspended());
    EXPECT_EQ(EngineNumber("PhonesAssign"), 1u);
}

TEST_F(Karvomk3Test, FactoryResetRereadsTheInterface)
{
    ASSERT_TRUE(Start(53));
    // Rate, banks and phones are first moved away from their power-on values; otherwise the checks
    // after the reset would pass even if nothing had been read again.
    SetRateAndBanks(96000, 0x303);
    Run([&] { fBox->SetPhonesAssign(5); });
    ASSERT_EQ(fBox->GetRateBits(), 0x300u);
    ASSERT_TRUE(fSim->FactoryReset());
    simrig::Settle();
    EXPECT_EQ(fBox->GetRateBits(), 0x100u) << "the interface's power-on 48 kHz";
    EXPECT_EQ(fBox->GetPhonesAssign(), 0u);
    EXPECT_EQ(fBox->GetSampleRateMultiplier(), 1u);
    EXPECT_TRUE(fBox->HasInitialState());
    // The next five mixer-state reads report a change.
    for (int i = 0; i < 6; i++)
    {
        VardexState state;
        // Cleared for each read so that an answer from the read before cannot carry over. Reads 0
        // to 4 must report a change and read 5 none. Each call uses up one of the five, so an
        // extra read before this loop would shift the result.
        UInt32 pending = 0;
        fBox->GetVardexState(&state, pending);
        EXPECT_EQ(pending != 0, i < 5) << "read " << i;
    }
}

TEST_F(Karvomk3Test, SettingsFromTheHostReachTheInterface)
{
    ASSERT_TRUE(Start(21));
    fIface->ClearAccesses();
    Run(
        [&]
        {
            fBox->SetPhonesAssign(0x12); // four bits kept
            fBox->SetMainOutsAssign(0x30);
            fBox->SetReturnAssign(0x1200); // the Karvomk3 keeps bits 8-11
            EXPECT_TRUE(fBox->SetOptionWord(1, 0x8));
            // Option word 0 is refused, in contrast to word 1 just above.
            EXPECT_FALSE(fBox->SetOptionWord(0, 0xFFFFFFFF));
            EXPECT_EQ(fBox->SetSampleRate(32000), kIOReturnUnsupported);
            EXPECT_EQ(fBox->SendExtendedConfig(0x1234), kIOReturnSuccess);
        });
    // The three settings share one word: 0x12 keeps 0x2, 0x30 stays whole and 0x1200 keeps 0x200,
    // which together make 0x232.
    EXPECT_EQ(fIface->Register(0xf0000c04), 0x00000232u);
    EXPECT_EQ(fIface->Register(0xf0000b10), 0x1234u) << "written unchanged";
    // The 0x8 given for option word 1 appears as 0x08000000 in this register. Only that bit is
    // compared, because the word holds other settings too.
    EXPECT_EQ(fIface->Register(0xf0000b14) & 0x08000000u, 0x08000000u) << "word-clock output";
    EXPECT_EQ(fBox->OptionWord(1), 0u);
    EXPECT_EQ(fBox->GetRateBits(), 0x100u) << "an unsupported rate changes nothing";
}

TEST_F(Karvomk3Test, SequencerOverlayWords)
{
    ASSERT_TRUE(Start(21));
    // The two addresses serve only as identities to compare and must not be dereferenced.
    void* sequencer = reinterpret_cast<void*>(0x1000);
    // All ones leaves a field as it is: the second call for slot 3 passes it for assignment and
    // pan, and only the fader words go out.
    const UInt32 keep = 0xFFFFFFFF;
    Run(
        [&]
        {
            // The first client that asks becomes the owner. The other one is refused until the
            // owner is removed at the end of this block.
            EXPECT_TRUE(fBox->IsClientSequencerVardex(sequencer));
            EXPECT_FALSE(fBox->IsClientSequencerVardex(reinterpret_cast<void*>(0x2000)));
            fBox->EnableSequencerVardex(true);
            fBox->SetSequencerVardex(3, 0x107, 0x4000, 0x40);
            fBox->SetSequencerVardex(3, keep, 0x2000, keep);
            fBox->SetSequencerVardex(4, 0xFFFF, keep, keep); // inactive: nothing
            // 0xFFFF as assignment removes an active entry and sends its low byte, hence the FF in
            // 0x536103FF. Slot 4 in the line above was never set up, so the same value sends
            // nothing for it.
            fBox->SetSequencerVardex(3, 0xFFFF, keep, keep);
            // Slots come from a client: 32 and beyond name no entry.
            fBox->SetSequencerVardex(32, 1, 2, 3);
            fBox->SetSequencerVardex(0xFFFFFFFF, 1, 2, 3);
            fBox->MaybeRemoveSequencerVardex(sequencer);
        });
    const std::vector<uint32_t> want = {
        0x53650000,                         // enable
        0x53610307, 0x53660300, 0x00004000, // slot 3: assignment's low byte, fader
        0x53700300, 0x00000040,             // pan
        0x53660300, 0x00002000,             // fader only
        0x536103FF,                         // slot 3 removed
        0x53640000, 0x53720000,             // owner gone: off, reset
    };
    // The whole list is compared in order, so any word sent for slot 4, slot 32 or slot 0xFFFFFFFF
    // would appear as an extra entry and fail the test.
    EXPECT_EQ(fSim->ControlWrites(), want);
    EXPECT_FALSE(fBox->GetOverlayEntry(3).fActive);
    EXPECT_FALSE(fBox->IsOverlayEnabled());
    EXPECT_TRUE(fBox->IsClientSequencerVardex(reinterpret_cast<void*>(0x2000))) << "a new owner may come";
}

TEST_F(Karvomk3Test, IndicatorWords)
{
    ASSERT_TRUE(Start(21));
    fIface->ClearAccesses();
    // The indicator goes out through one asynchronous command: each is let finish before the next.
    auto step = [&](const std::function<void()>& body)
    {
        Run(body);
        simrig::Settle();
    };
    step([&] { fBox->SetLockedUp(true); });
    step([&] { fBox->SetLockedUp(false); });
    step([&] { fBox->SetSMPTELockTachState(1); }); // internal clock: the other value
    step([&] { fBox->SetSMPTELockTachState(2); }); // unchanged: not written again
    // After the change to source 5 the three states each have a value of their own: 1 gives 0x900,
    // 2 gives 0x500 and 0 gives 0xA00.
    step([&] { EXPECT_EQ(fBox->ChangeClockSource(5), kIOReturnSuccess); });
    for (UInt32 state : {1u, 2u, 0u})
        step([&] { fBox->SetSMPTELockTachState(state); });
    // Eight steps make six writes to this register: the repeated lock state on the internal clock
    // and the change of clock source add none. The final 0xA00 is written again because 0x500 came
    // in between.
    EXPECT_EQ(fIface->WritesTo(kTaskBits),
              (std::vector<uint32_t>{0x00020000, 0x00100000, 0xA00, 0x900, 0x500, 0xA00}));
}

TEST_F(Karvomk3Test, StatusQuadlets)
{
    ASSERT_TRUE(Start(21));
    // Not a status word: nothing changes, not even the remembered lock bit.
    const UInt32 before = fBox->GetLastStatusLockBit();
    fIface->ClearAccesses();
    Run(
        [&]
        {
            // Three of these words have bit 0x2 set, the bit in which the lock state is
            // remembered, as the check for 2 further down shows. They must still be ignored,
            // because their upper bits do not mark them as status.
            for (UInt32 word : {0x80000000u, 0x80000002u, 0xD0000002u, 0xFFFFFFFFu})
                fBox->WriteCallback(word);
        });
    simrig::Settle();
    EXPECT_EQ(fBox->GetLastStatusLockBit(), before);
    // 0xf0000c04 holds the phones, main and return assignments, which a re-read would have to
    // fetch, so no access to it means that none was started.
    for (const SimFireWireInterface::Access& a : fIface->Accesses())
        EXPECT_NE(a.address, 0xf0000c04u) << "no factory reset, no re-reads";
    // Lock lost and found while following the bus (clock code 2): the control word goes out.
    Run([&] { fBox->ChangeClockSource(5); });
    // Drops the writes made by the change of clock source, so that the list below holds only what
    // the lock changes caused.
    fIface->ClearAccesses();
    ASSERT_TRUE(fSim->SetLocked(false));
    // Settling between the two changes lets the box handle the lost lock before the lock returns.
    simrig::Settle();
    ASSERT_TRUE(fSim->SetLocked(true));
    simrig::Settle();
    EXPECT_EQ(fBox->GetLastStatusLockBit(), 2u);
    const std::vector<uint32_t> control = fIface->WritesTo(0xf0000b00);
    // Has to stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(control.empty());
    // Only the top ten bits are compared; the lower 22 may hold anything.
    EXPECT_EQ(control.back() & 0xFFC00000u, 0xC0C00000u);
}

TEST_F(Karvomk3Test, ConfigWordWhileFollowingTheBus)
{
    ASSERT_TRUE(Start(21));
    Run([&] { fBox->ChangeClockSource(5); });
    EXPECT_EQ(fBox->GetClockCode(), 2u);
    EXPECT_TRUE(fBox->IsSlavingToBus());
    // The box holds clock code 2, but this test never starts streaming, so the low byte stays 0
    // both in the word it builds and in the register.
    EXPECT_EQ(fBox->BuildConfigWord() & 0xFF, 0u) << "stopped: the interface keeps its own clock";
    EXPECT_EQ(fIface->Register(0xf0000b14) & 0xFF, 0u);
}

// The family's optical/phones word has no talkback or listenback bits: switching either on leaves
// the next word the host writes as the settings alone.
TEST_F(Karvomk3Test, TalkbackLeavesTheOpticalPhonesWordAlone)
{
    for (UInt32 type : {21u, 53u})
    {
        SCOPED_TRACE(type);
        ASSERT_TRUE(Start(type));
        Run(
            [&]
            {
                fBox->SetTalkbackActive(1);
                fBox->SetListenbackActive(1);
                // Comes last because its write sends the whole word: any talkback or listenback
                // bit kept from the two calls before would show up beside the 5.
                fBox->SetPhonesAssign(5);
            });
        EXPECT_EQ(fIface->Register(0xf0000c04), 0x00000005u);
        TearDown();
        SetUp();
    }
}

// A factory reset hands the interface's rate to the device, which tells everything that follows the
// rate (here the time-code manager), not only the box.
TEST_F(Karvomk3Test, FactoryResetSetsTheRateThroughTheDevice)
{
    ASSERT_TRUE(Start(21));
    SmpteManager* timeCode = fDevice->GetSmpteManager();
    ASSERT_NE(timeCode, nullptr);
    // As every caller of the device's rate change does: the engine hears the new rate after it.
    Run(
        [&]
        {
            // Goes through the device and not the box, so that the time-code manager hears of the
            // rate as well.
            EXPECT_EQ(fDevice->SetSampleRate(96000), kIOReturnSuccess);
            const IOAudioSampleRate rate{96000, 0};
            Engine()->hardwareSampleRateChanged(&rate);
        });
    // Makes sure the manager has really left 48000; otherwise the same value after the reset would
    // prove nothing.
    ASSERT_EQ(timeCode->GetSampleRate(), 96000u);
    ASSERT_TRUE(fSim->FactoryReset());
    simrig::Settle();
    EXPECT_EQ(fBox->GetRateBits(), 0x100u);
    EXPECT_EQ(timeCode->GetSampleRate(), 48000u) << "the time code would run at the old rate";
}

// A stream the quad rate does not offer is made with 0 channels there: it gets the tagged format,
// which switches it off at 176.4 and 192 kHz, rather than no quad-rate format at all.
TEST_F(Karvomk3Test, StreamsWithoutQuadRateChannelsCarryTheTaggedFormat)
{
    struct Case
    {
        UInt32 type;
        bool input;
        UInt32 channel;
        // Tag 0 marks a stream that still runs at quad rate and tag 1 one that is switched off,
        // even where the channel count is not 0. This agrees with the 176.4 kHz rows of the stream
        // table: Main Out has tag 1 on type 21 but tag 0 on the hybrid, which keeps it.
        UInt32 channels, tag; // of the format at 192 kHz
    };
    const Case cases[] = {
        {.type = 21, .input = false, .channel = 1, .channels = 8, .tag = 0},  // Analog
        {.type = 21, .input = false, .channel = 9, .channels = 2, .tag = 1},  // Main Out
        {.type = 21, .input = false, .channel = 11, .channels = 0, .tag = 1}, // Phones: none at 2x
        {.type = 21, .input = false, .channel = 15, .channels = 4, .tag = 1}, // ADAT Optical A
        {.type = 21, .input = true, .channel = 15, .channels = 2, .tag = 1},  // S/PDIF
        {.type = 21, .input = true, .channel = 13, .channels = 2, .tag = 0},  // Return
        {.type = 53, .input = false, .channel = 9, .channels = 2, .tag = 0},  // hybrid Main Out
        {.type = 53, .input = true, .channel = 27, .channels = 4, .tag = 1},  // ADAT Optical B
    };
    // The cases are sorted by type, so the device is started only twice.
    UInt32 started = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + (c.input ? " in " : " out ") + std::to_string(c.channel));
        if (c.type != started)
        {
            if (started)
            {
                TearDown();
                SetUp();
            }
            ASSERT_TRUE(Start(c.type));
            started = c.type;
        }
        com_orvo_driver_FWA_Stream* stream = Stream(c.input, c.channel);
        ASSERT_NE(stream, nullptr);
        OSArray* formats = stream->getAvailableFormats();
        // Without this flag a stream that has no 192 kHz format at all would skip each check in
        // the loop and pass. A null format list also ends with it false.
        bool found = false;
        for (unsigned i = 0; formats && i < formats->getCount(); ++i)
        {
            auto* d = OSDynamicCast(OSDictionary, formats->getObject(i));
            IOAudioStreamFormat f;
            IOAudioSampleRate lowest;
            ASSERT_TRUE(IOAudioStream::createFormatFromDictionary(d, &f));
            ASSERT_TRUE(IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMinimumSampleRateKey)), &lowest));
            // Formats are told apart by their lowest rate, and those for other rates are passed
            // over.
            if (lowest.whole != 192000)
                continue;
            found = true;
            EXPECT_EQ(f.fNumChannels, c.channels);
            EXPECT_EQ(f.fDriverTag, c.tag);
        }
        EXPECT_TRUE(found) << "no format at 192 kHz";
    }
}
} // namespace
