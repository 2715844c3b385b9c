// The Napril link's construction, its choice of interface, the parameter dispatch into register
// writes on the interface, the derived pan display and the sample-rate notifications.
#include "NaprilLinkRig.h"

#include "Base/CnslErrors.h"
#include "model/ParamID.h"
#include "usb/NaprilModel2.h"
#include "usb/NaprilServiceClient.h"

using namespace NaprilParam;

namespace
{
// Gives the expected words for the tests below: a test appends the modules it edited to a list of
// its own and looks for that list on the interface. The instance is separate from the link's, so a
// module the link never dispatched cannot slip through. A kind other than kNaprilII gets the first
// model.
std::unique_ptr<Napril::NP> ReferenceModel(DevType kind, double rate = 48000.0)
{
    auto np = kind == CoreDeviceNapril::kNaprilII ? Napril::Napril2() : Napril::Napril1();
    Napril::RegList ignored;
    // The rate comes before any module, because the EQ, compressor and sine words appended later
    // depend on it. The words of the rate change itself are dropped, so an expected list holds
    // nothing but the modules a test asks for.
    np->SetSampleRate(rate, ignored);
    return np;
}
} // namespace

using NaprilLink = NaprilLinkRig;

// The serial has to stand in the UID as a complete hexadecimal number, in either letter case. A
// hexadecimal digit directly before or after it makes it another number: a1b2c34 and ba1b2c3 both
// contain a1b2c3 and are refused, while the hyphen in a1b2c3-Orvo ends the number. Serial 0 is the
// delicate case: the 0 in engine10 follows a 1 and does not count, the one in engine:0 does.
TEST(NaprilLinkSerial, TheUIDMustNameTheSerialExactly)
{
    const struct Case
    {
        const char* uid;
        unsigned long serial;
        bool names;
    } cases[] = {
        {.uid = "com_orvo_driver_NaprilAudio_AudioEngine:A1B2C3", .serial = 0xa1b2c3, .names = true},
        {.uid = "engine:a1b2c3", .serial = 0xa1b2c3, .names = true},
        {.uid = "a1b2c3", .serial = 0xa1b2c3, .names = true},
        {.uid = "a1b2c3-Orvo", .serial = 0xa1b2c3, .names = true},
        {.uid = "engine:a1b2c34", .serial = 0xa1b2c3, .names = false},
        {.uid = "engine:ba1b2c3", .serial = 0xa1b2c3, .names = false},
        {.uid = "engine:1b2c3", .serial = 0xa1b2c3, .names = false},
        {.uid = "engine10:b2c3d4", .serial = 0, .names = false},
        {.uid = "engine:0", .serial = 0, .names = true},
        {.uid = "", .serial = 0, .names = false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(CoreDeviceNapril::UIDNamesSerial(UString(c.uid, UString::kOneByteEncoding), c.serial),
                  c.names)
            << c.uid << " " << std::hex << c.serial;
}

TEST_F(NaprilLink, TakesTheInterfaceTheUIDNamesAndSkipsUnreadableSerials)
{
    // Both references stay valid although the second Plug may reallocate fUnits, since the vector
    // holds pointers and the units themselves do not move.
    SimNapril::Unit& first = Plug("napril1");
    SimNapril::Unit& second = Plug("napril2");
    // The first interface's serial read fails: a failed read reads 0, which this UID also names.
    first.InjectFault(SimNapril::kReadQuadlet, SimNapril::Fault::kBadStatus);
    // The 0 between the two hyphens stands alone and therefore matches a serial of 0. The link
    // must tell a failed read from a serial that is 0, or the first interface would qualify too.
    Build(CoreDeviceNapril::kNaprilII, "engine-0-" + UIDOf(second));
    ASSERT_NE(fLink->GetServiceClient(), nullptr);
    EXPECT_EQ(first.OpenConnections(), 0u) << "the unnamed interface is closed again";
    EXPECT_EQ(second.OpenConnections(), 2u) << "the link's connection and its meter thread's";
    // The device info carries the service client's pointer as an integer; without a connection the
    // field is 0.
    EXPECT_EQ(fLink->GetDeviceInfo().fReserved, reinterpret_cast<uintptr_t>(fLink->GetServiceClient()));
    EXPECT_EQ(V(6, 0, 0, kFirmwareVersion)->GetAsUInt32(), second.GetProfile().firmwareVersion);
    EXPECT_EQ(V(6, 0, 0, kHardwareSerialNumber)->GetAsUInt32(), second.GetProfile().serialNumber);
    EXPECT_EQ(V(6, 0, 0, kDriverVersion)->GetAsUInt32(), second.GetProfile().driverVersion);
    EXPECT_EQ(V(6, 0, 0, kPerforceChangelist)->GetAsUInt32(), second.GetProfile().buildNumber);
    EXPECT_TRUE(fModel->HardwareCanCommunicate());
    fLink.reset();
    EXPECT_EQ(second.OpenConnections(), 0u);
}

TEST_F(NaprilLink, WithoutAMatchingInterfaceItRunsWithoutAConnection)
{
    SimNapril::Unit& unit = Plug("napril1");
    // The log is cleared before the link is built, so the count of zero writes at the end covers
    // the construction as well as the calls after it.
    unit.ClearLog();
    Build(CoreDeviceNapril::kNapril, "engine:ffffff");
    EXPECT_EQ(fLink->GetServiceClient(), nullptr);
    EXPECT_EQ(fLink->GetDeviceInfo().fReserved, 0u);
    EXPECT_EQ(V(6, 0, 0, kFirmwareVersion)->GetAsUInt32(), 0u);
    EXPECT_FALSE(fModel->HardwareCanCommunicate());
    // From here on there is no service client. The edit, the commit and the meter update have to
    // get by without one, and loading a preset has to report failure.
    Edit(kSectionBusInput, 0, 0, kInputFader, 0.5f);
    fLink->CommitChanges(true);
    fLink->UpdateLevelMeters();
    EXPECT_FALSE(fLink->LoadPreset(0));
    EXPECT_EQ(Writes(unit), 0u);
    EXPECT_EQ(unit.OpenConnections(), 0u);
}

TEST_F(NaprilLink, ListenersAreAddedLastAndRemovedWithTheLink)
{
    Plug("napril2");
    // A refused listener fails the construction: nothing of the link is left behind.
    fSound.failures[PropertyCode("sfm#")] = -1;
    // The exception leaves make_unique before fLink is assigned, so fLink stays null and the
    // constructor's own clean-up has to close the connections.
    EXPECT_THROW(Build(CoreDeviceNapril::kNaprilII, UIDOf(*fUnits[0])), OrvoOSErr);
    EXPECT_EQ(fUnits[0]->OpenConnections(), 0u) << "the connections of a failed link are closed";
    // Three removals are expected although one of the three listeners was refused: the clean-up
    // does not depend on how far the adding got.
    EXPECT_EQ(fSound.removed.size(), 3u);
    // The refusal is lifted and both records are emptied, so the counts below belong to the second
    // construction alone.
    fSound.failures.clear();
    fSound.listeners.clear();
    fSound.removed.clear();
    Build(CoreDeviceNapril::kNaprilII, UIDOf(*fUnits[0]));
    ASSERT_EQ(fSound.listeners.size(), 3u);
    // Each listener is registered with the link's own address as its data, which is why none may
    // outlive the link.
    for (auto const& l : fSound.listeners)
        EXPECT_EQ(l.data, fLink.get());
    fLink.reset();
    EXPECT_EQ(fSound.removed.size(), 3u);
}

TEST_F(NaprilLink, EditedValuesWriteTheirModulesRegisters)
{
    for (const char* name : {"napril1", "napril2"})
    {
        SCOPED_TRACE(name);
        SimNapril::Unit& unit = BuildOn(name);
        const DevType kind = unit.GetProfile().deviceKind;
        auto ref = ReferenceModel(kind);

        Edit(kSectionBusInput, 1, 0, kInputFader, 0.5f);
        Edit(kSectionBusInput, 1, 0, kInputPan, -0.25f);
        Edit(kSectionOutput, 2, 0, kOutputFader, 0.5f);
        Edit(kSectionInput, 0, kPageEQMF, kEQGain, 6.0f);
        Edit(kSectionHostInput, 1, 0, kHostInputAssign, 12.0f);
        fLink->CommitChanges(true);
        EXPECT_TRUE(fLink->GetPendingRegList().Empty());

        // Whatever the test did not edit is read back from the model, so the reference gets the
        // same defaults as the link. The list is cleared between modules so that a failure names
        // one module; Holds also fails on an empty list, so a module that yields no registers
        // cannot pass.
        Napril::RegList want;
        // Solo is a property of the whole bus: the cross-point of input 0 needs to know whether
        // any input on bus 1 is soloed, not just its own solo state.
        const bool soloActive = fLink->AnySoloEnabled(1);
        ref->AppendMonoInputMixRegs(0, 1, Hw(3, 1, 0, kBusFader), Hw(3, 1, 0, kBusMute) == 1.0f,
                                    Hw(2, 1, 0, kInputFader), Hw(2, 1, 0, kInputPan),
                                    Hw(2, 1, 0, kInputMute) == 1.0f, Hw(2, 1, 0, kInputSolo) == 1.0f,
                                    soloActive, want);
        EXPECT_TRUE(Holds(unit, want)) << "cross-point";
        want.Clear();
        // The monitor level scales an output only while that output's master fader is enabled.
        // With the fader at 0.5 and a monitor level of 0.5 the gain is 0.25; with the master fader
        // off it stays 0.5.
        const bool master = Hw(4, 2, kPageMaster, kMasterFaderEnable) == 1.0f;
        ref->AppendLineOutVolRegs(0.5 * (master ? Hw(6, 0, 0, kMonitorLevel, 1.0f) : 1.0f), want);
        EXPECT_TRUE(Holds(unit, want)) << "line output volume";
        want.Clear();
        ref->AppendInputParametricRegs(0, false, 3, Hw(1, 0, kPageEQMF, kEQFreq), 6.0,
                                       Hw(1, 0, kPageEQMF, kEQQ), int(Hw(1, 0, kPageEQMF, kEQType)),
                                       Hw(1, 0, kPageEQMF, kEQBandEnabled) == 1.0f, want);
        EXPECT_TRUE(Holds(unit, want)) << "EQ band";
        want.Clear();
        // Host input 1 has a different slot on each model: 1 on the first, 5 on the second.
        ref->AppendUSBOutputRoutingRegs(kind == CoreDeviceNapril::kNaprilII ? 5 : 1,
                                        int(Hw(8, 1, 0, kHostInputAssign)), want);
        EXPECT_TRUE(Holds(unit, want)) << "routing to the computer";
    }
}

TEST_F(NaprilLink, APadChangeIsWrittenAtOnceMutedAndAgainAtTheCommit)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    // Building the link writes registers of its own, which must not enter the count.
    unit.ClearLog();
    Edit(kSectionInput, 0, 0, kInputPad, 1.0f);
    // Writes counts calls and not words, so each of the five steps has to be a call of its own;
    // merged into one block they would count as 1.
    EXPECT_EQ(Writes(unit), 5u) << "ramp off, mute, trim, ramp on, unmute";
    auto ref = ReferenceModel(15);
    Napril::RegList trim;
    // The trim words depend on trim, pad and phantom power together, so the two unedited values
    // are read back from the model.
    ref->AppendMicInTrimRegs(Hw(1, 0, 0, kInputTrim), true, Hw(1, 0, 0, kPhantom) == 1.0f, trim);
    EXPECT_TRUE(Holds(unit, trim));
    // The same registers wait in the live list; the preset list got them without immediate writes.
    EXPECT_FALSE(fLink->GetPendingRegList().Empty());
    EXPECT_FALSE(fLink->GetPendingPresetRegList().Empty());
    unit.ClearLog();
    fLink->CommitChanges(true);
    EXPECT_GE(Writes(unit), 1u);
}

TEST_F(NaprilLink, IdentifiersOutsideTheTablesChangeNothing)
{
    BuildOn("napril1");
    // Input indices start at 0, so the count itself is the first index past the end.
    const uint32_t inputs = static_cast<uint32_t>(fModel->GetNumInputChannels());
    for (uint32_t id : {MakeGlobalID(6, 0, 0, 3), MakeGlobalID(8, 4, 0, 1), MakeGlobalID(1, inputs, 0, 2),
                        MakeGlobalID(5, 0, 0, 22), MakeGlobalID(7, 0, 0, 1), MakeGlobalID(9, 0, 0, 1),
                        MakeGlobalID(0, 0, 0, 1), MakeGlobalID(4, 6, 0, 9)})
    {
        // A new list for each identifier, so that a failure names the one that appended something.
        Napril::RegList list;
        fLink->SetValueByParamIDDispatch(list, id, 1.0f, 0, true);
        EXPECT_TRUE(list.Empty()) << std::hex << id;
    }
    // Output 6's fader is the S/PDIF volume.
    Napril::RegList spdif, want;
    // The dispatch only appends to the list it is given, which lets the test compare exact words
    // and their order without going through the interface.
    fLink->SetValueByParamIDDispatch(spdif, MakeGlobalID(4, 6, 0, kOutputFader), 0.5f, 0, true);
    Napril::NP* np = fLink->GetRegisterModel();
    np->AppendSPDIFVolRegs(
        0.5 * (Hw(4, 6, kPageMaster, kMasterFaderEnable) == 1.0f ? Hw(6, 0, 0, kMonitorLevel, 1.0f) : 1.0f),
        want);
    EXPECT_EQ(PairsOf(spdif), PairsOf(want));
}

TEST_F(NaprilLink, TheStereoPairParameterRefreshesEveryModuleOfThePair)
{
    BuildOn("napril1");
    Napril::RegList list;
    V(1, 2, 0, kInputIsStereoPair)->SetHardwareValue(1.0f, 0);
    // Dispatched into a local list rather than edited, because the order of the modules is what is
    // checked and the interface shows only final register contents.
    fLink->SetValueByParamIDDispatch(list, MakeGlobalID(1, 2, 0, kInputIsStereoPair), 1.0f, 0, false);
    Napril::RegList mix;
    for (unsigned long bus = 0; bus < fModel->GetNumMixBusses(); ++bus)
        fLink->SetBusInputParameter(mix, bus);
    Napril::RegList line;
    fLink->SetLineInputParameter(line, 2);
    // The mix of every bus first, the line-input matrix last.
    ASSERT_GT(list.Size(), mix.Size() + line.Size());
    const RegPairs all = PairsOf(list);
    EXPECT_EQ(RegPairs(all.begin(), all.begin() + long(mix.Size())), PairsOf(mix));
    EXPECT_EQ(RegPairs(all.end() - long(line.Size()), all.end()), PairsOf(line));

    // Input 4 has no page-0 registers: only the mix.
    Napril::RegList four;
    fLink->SetValueByParamIDDispatch(four, MakeGlobalID(1, 4, 0, kInputIsStereoPair), 1.0f, 0, false);
    EXPECT_EQ(PairsOf(four), PairsOf(mix));
}

// The number picks the row and the active channel picks the column; both channels of a pair share
// a column. Number 258 with input 3 active is row 2, column 1: slot 8 on the first model and 14 on
// the second. Rows come in twos, and the odd number gives the slot after its even neighbour's.
TEST(NaprilLinkRouting, FocusRoutingNumbersFollowTheActiveChannel)
{
    // Rows: focus routing numbers 256 to 261; columns: inputs 0-1, inputs 2-3, outputs 0-1, 2-3, 4-5.
    const int first[6][5] = {
        {2, 4, 30, 32, 34}, {3, 5, 31, 33, 35},   {6, 8, 24, 26, 28},
        {7, 9, 25, 27, 29}, {10, 12, 30, 32, 34}, {11, 13, 31, 33, 35},
    };
    // Here the outputs have separate slots for 256 and 260 (28 and 40 for outputs 0-1), whereas
    // the first model uses 30 for both.
    const int second[6][5] = {
        {8, 10, 28, 30, 32},  {9, 11, 29, 31, 33},  {12, 14, 34, 36, 38},
        {13, 15, 35, 37, 39}, {16, 18, 40, 42, 44}, {17, 19, 41, 43, 45},
    };
    const struct Column
    {
        unsigned long channel;
        bool isOutput;
    } columns[5] = {{0, false}, {2, false}, {0, true}, {2, true}, {4, true}};
    for (unsigned long row = 0; row < 6; ++row)
        for (int c = 0; c < 5; ++c)
            for (unsigned long side : {0ul, 1ul}) // both channels of the pair
            {
                // The column names the even channel of the pair; adding side covers the odd one,
                // which must give the same slot.
                const unsigned long channel = columns[c].channel + side;
                const bool out = columns[c].isOutput;
                EXPECT_EQ(CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNP1(256 + row, channel, out),
                          first[row][c])
                    << 256 + row << " " << channel << " " << out;
                EXPECT_EQ(CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNPII(256 + row, channel, out),
                          second[row][c])
                    << 256 + row << " " << channel << " " << out;
            }
    // Outside the columns: input 0 at the pre-effects tap. Other numbers pass unchanged.
    for (auto const& [channel, out] : {std::pair{4ul, false}, std::pair{5ul, false}, std::pair{6ul, true}})
    {
        // The fallback does not keep the requested tap: 2 and 8 are the first cells of row 256,
        // not the 6 and 12 that 258 gives for input 0.
        EXPECT_EQ(CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNP1(258, channel, out), 2);
        EXPECT_EQ(CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNPII(258, channel, out), 8);
    }
    // One number below the range 256 to 261 and, on the next line, the first one above it.
    EXPECT_EQ(CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNP1(12, 0, false), 12);
    EXPECT_EQ(CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNPII(262, 0, false), 262);
}

TEST_F(NaprilLink, RoutingToTheComputerFollowsTheActiveChannel)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    auto ref = ReferenceModel(15);
    Edit(kSectionHostInput, 0, 0, kHostInputAssign, 258.0f);
    // The assignment stays 258; the change of active channel alone has to produce new routing
    // words. For input 3 the table above gives slot 8.
    Edit(kSectionDevice, 0, 0, kActiveIOID, 3.0f);
    fLink->CommitChanges(true);
    Napril::RegList want;
    ref->AppendUSBOutputRoutingRegs(0, 8, want);
    EXPECT_TRUE(Holds(unit, want)) << "input 3 after the effects";
    // 0xFF in the high byte marks an output and the low byte is its index, so this is output 5,
    // for which 258 gives slot 28. The number is small enough for a float to hold exactly.
    Edit(kSectionDevice, 0, 0, kActiveIOID, float(0xFF05));
    fLink->CommitChanges(true);
    want.Clear();
    ref->AppendUSBOutputRoutingRegs(0, 28, want);
    EXPECT_TRUE(Holds(unit, want)) << "output 5 after the EQ";
    // The second model routes its host inputs 0 and 1 only, to slots 4 and 5.
    Napril::RegList list;
    // This destroys the first interface, so unit must not be used from here on.
    BuildOn("napril2");
    fLink->SetValueByParamIDDispatch(list, MakeGlobalID(8, 2, 0, kHostInputAssign), 12.0f, 0, true);
    EXPECT_TRUE(list.Empty());
    fLink->SetValueByParamIDDispatch(list, MakeGlobalID(8, 1, 0, kHostInputAssign), 12.0f, 0, true);
    want.Clear();
    ReferenceModel(21)->AppendUSBOutputRoutingRegs(5, 12, want);
    EXPECT_EQ(PairsOf(list), PairsOf(want));
}

TEST_F(NaprilLink, TheRoutedValuesCarryTheirNames)
{
    BuildOn("napril1");
    // Every output and host input has a Value of its own, so the names are checked at each index.
    for (uint32_t o = 0; o < 8; ++o)
    {
        EXPECT_EQ(V(4, o, 0, kOutputBusAssign)->GetUndoName().utf8_str(), "Set Output Bus Assign") << o;
        EXPECT_EQ(V(4, o, 0, kOutputBusAssign)->GetConfigManagerName().utf8_str(), "OutputBusAssign") << o;
    }
    for (uint32_t h = 0; h < 4; ++h)
    {
        EXPECT_EQ(V(8, h, 0, kHostInputAssign)->GetUndoName().utf8_str(), "Set Host Input Assignment") << h;
        EXPECT_EQ(V(8, h, 0, kHostInputAssign)->GetConfigManagerName().utf8_str(), "HostInputAssign") << h;
    }
}

TEST_F(NaprilLink, ANonPositiveRateAtTheStartCountsAs48kHz)
{
    // Set before the link is built, because the construction reads the rate; SetUp has already put
    // it at 48000.
    SetRate(0.0);
    BuildOn("napril1");
    EXPECT_EQ(Hw(6, 0, 0, kSampleRate), 48000.0f);
    EXPECT_EQ(Hw(6, 0, 0, kFirstIDWInactiveEffects), 65535.0f);
}

TEST_F(NaprilLink, DisplayedPanShowsAndEditsTheRightParameter)
{
    BuildOn("napril1");
    // Input 4 and 5 are a stereo pair from the start; input 0 is mono.
    const struct Case
    {
        unsigned long input;
        float preference;
        unsigned long target;
        unsigned long mode;
    } cases[] = {
        {.input = 4, .preference = 0.0f, .target = kInputWidth, .mode = 0x20000},
        {.input = 4, .preference = 1.0f, .target = kInputBalance, .mode = 0x10000},
        {.input = 0, .preference = 1.0f, .target = kInputPan, .mode = 0},
    };
    // For a stereo pair the preference chooses between width (0) and balance (1); a mono input
    // uses pan whatever the preference says, as the last case shows. The chosen parameter also
    // decides the type that is stored with the displayed value.
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.target);
        V(2, 1, c.input, kInputBalanceWidthPref)->SetHardwareValue(c.preference, 0);
        Napril::RegList list;
        fLink->SetValueByParamIDDispatch(list, MakeGlobalID(2, 1, c.input, kChannelDisplayedPan), 0.25f, 0,
                                         true);
        EXPECT_EQ(Hw(2, 1, c.input, c.target), 0.25f);
        EXPECT_FALSE(list.Empty()) << "the cross-point gains follow";
        // The order here is input, then bus, the reverse of the bus and input order in V and
        // MakeGlobalID.
        fLink->UpdateDisplayedPan(c.input, 1);
        // The starting values 0 and 99 match no expected result, so a call that leaves them
        // untouched fails.
        float shown = 0;
        unsigned long mode = 99;
        V(2, 1, c.input, kChannelDisplayedPan)->GetHardwareValueWithType(shown, mode);
        EXPECT_EQ(shown, 0.25f);
        EXPECT_EQ(mode, c.mode);
    }
}

TEST_F(NaprilLink, RateNotificationsRecomputeTheRateDependentWords)
{
    SimNapril::Unit& unit = BuildOn("napril1");
    EXPECT_EQ(Hw(6, 0, 0, kFirstIDWInactiveEffects), 65535.0f);
    Edit(kSectionInput, 1, kPageEQLF, kEQGain, 4.0f);
    Edit(kSectionOutput, 2, kPageComp, kCompAttack, 12.0f);
    // The 48 kHz words go out first. No commit follows the notification below, so the 96 kHz words
    // can reach the interface only if the link commits them itself.
    fLink->CommitChanges(true);

    // This changes only what the sound system would answer; the link learns of it through Notify.
    SetRate(96000.0);
    fSound.Notify(PropertyCode("nsrt"));
    EXPECT_EQ(Hw(6, 0, 0, kSampleRate), 96000.0f);
    // 65535 at 48 kHz leaves all the effects active; 0 moves the limit down to the first of them.
    EXPECT_EQ(Hw(6, 0, 0, kFirstIDWInactiveEffects), 0.0f);
    auto ref = ReferenceModel(15, 96000.0);
    Napril::RegList want;
    ref->AppendInputShelfOrParametricRegs(1, false, true, Hw(1, 1, kPageEQLF, kEQFreq), 4.0,
                                          Hw(1, 1, kPageEQLF, kEQQ), int(Hw(1, 1, kPageEQLF, kEQType)),
                                          Hw(1, 1, kPageEQLF, kEQBandEnabled) == 1.0f, want);
    auto comp = [&](unsigned long p) { return double(Hw(4, 2, kPageComp, p)); };
    // Output 2 goes in as index 1, because the compressor registers are addressed by output pair:
    // 2 / 2 = 1.
    ref->AppendOutputCompRegs(1, comp(kCompThresh), comp(kCompKnee), comp(kCompRatio), comp(kCompTrim),
                              comp(kCompAttack), comp(kCompRelease), Hw(4, 2, kPageDynamics, 1) == 1.0f,
                              want);
    ref->AppendSineGenFreqRegs(Hw(6, 0, 0, kSineFreq, 440.0f), want);
    EXPECT_TRUE(Holds(unit, want)) << "the notification commits the words of the new rate";

    // The stream format does the same; back at 48 kHz the effects are all active again.
    SetRate(48000.0);
    fSound.Notify(PropertyCode("sfm#"));
    EXPECT_EQ(Hw(6, 0, 0, kFirstIDWInactiveEffects), 65535.0f);
    EXPECT_EQ(Hw(6, 0, 0, kSampleRate), 48000.0f);

    // Neither 'livn' nor a rate of 0 changes anything.
    unit.ClearLog();
    // Sent while the rate still reads 48000, so the two cases stay apart: first a notification of
    // another kind, then the right kind with an unusable rate. Neither may write or leave anything
    // pending.
    fSound.Notify(PropertyCode("livn"));
    SetRate(0.0);
    fSound.Notify(PropertyCode("nsrt"));
    EXPECT_EQ(Hw(6, 0, 0, kSampleRate), 48000.0f);
    EXPECT_EQ(Writes(unit), 0u);
    EXPECT_TRUE(fLink->GetPendingRegList().Empty());
}

TEST_F(NaprilLink, AGoneDeviceKeepsItsMarkAndIsNotAskedForItsRate)
{
    BuildOn("napril1");
    // 0x14 is 0x10 and 0x04 together. Clearing drops 0x04 and keeps 0x10, the mark of a device
    // that is gone.
    fLink->SetConfigChanged(0x14);
    fLink->ClearConfigChanged();
    EXPECT_EQ(fLink->GetConfigChanged(), 0x10u);
    // While the mark is set the rate is reported as 0 without a query, so the fake's read counter
    // must not move.
    const int reads = fSound.reads;
    EXPECT_EQ(fLink->GetNominalSampleRate(), 0.0f);
    EXPECT_EQ(fSound.reads, reads);
}

TEST_F(NaprilLink, TheSecondModelsTopPanelIsReadBack)
{
    SimNapril::Unit& unit = BuildOn("napril2");
    // Kept to show that the unforced poll leaves output 0 alone although its volume word has
    // changed.
    const float main = Hw(4, 0, 0, kOutputFader);
    // Both volume words change (Q2.29: 0.5); only the phones flag is set.
    unit.Poke(0xC1F, 0x10000000);
    // As Q2.29, 0x10000000 is 2^28 / 2^29 = 0.5.
    unit.Poke(0xC1E, 0x10000000);
    unit.Poke(0xB18, 0x800);
    fLink->UpdateVardexState(false);
    EXPECT_EQ(Hw(4, 4, 0, kOutputFader), 0.5f);
    EXPECT_EQ(Hw(4, 0, 0, kOutputFader), main);
    // Forced, every control is read whatever the flags say.
    unit.Poke(0xB18, 0);
    // Output 0's word still holds the 0.5 poked earlier, but with the flags at 0 only the forced
    // read can pick it up.
    fLink->ReadTopPanelNP2(true);
    EXPECT_EQ(Hw(4, 0, 0, kOutputFader), 0.5f);
}
