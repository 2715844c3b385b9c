// The effects device link against the driver's interfaces with the simulated DSP's protocol end
// and a sound system with given answers: construction and destruction, the tick's exchange, the
// change flags, the channel maps by rate and optical setting, the parameter dispatch and its
// rules, names, presets, phones and meters.
#include "LinkRig.h"
#include "MeterRig.h"

#include "Prefs/Preference.h"
#include "Base/CnslErrors.h"

#include <cstring>

namespace
{
// Gives the bit pattern of a float as the peer stores it, so 0.5f becomes 0x3F000000. The copy
// goes through memcpy because reading a float through an integer pointer is undefined.
uint32_t WordOf(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// ---- construction, destruction and the tick

TEST(FXLink, ConstructionListensBindsAndDestructionUndoesItAndStoresThePreferences)
{
    {
        // The inner scope ends this rig before the preferences are opened below, so they are read
        // only after everything in it has been torn down.
        LinkRig rig(10, 48000, 0, "fx-life");
        // The order counts: both the registrations and, later, the removals are compared with this
        // list element by element.
        const std::vector<AudioDevicePropertyID> listened = {
            PropertyCode("livn"), PropertyCode("nsrt"), PropertyCode("sfm#"), PropertyCode("csc#"),
            PropertyCode("csrc"), PropertyCode("dch2"), PropertyCode("lchn"), PropertyCode("Mgtb")};
        std::vector<AudioDevicePropertyID> added;
        for (auto const& l : rig.sound.listeners)
        {
            added.push_back(l.id);
            EXPECT_EQ(l.channel, 0xFFFFFFFFu);
        }
        EXPECT_EQ(added, listened);
        EXPECT_EQ(rig.driver.client, rig.link.get());
        EXPECT_EQ(rig.model->GetCoreDevice(), rig.link.get());
        EXPECT_EQ(rig.link->GetOutputChannelStripMap().GetChannelStripCount(), 16u)
            << "outputs show as pairs";
        EXPECT_EQ(rig.link->GetInputChannelStripMap().GetEnabledInputCount(), 12u) << "10 analog, 2 S/PDIF";
        // These two settings are what the destructor has to store: bus 3 as it is, and 255, the
        // value for following the active mix, as AutoAssignPhones = 1.
        rig.link->SetActiveBus(3);
        rig.link->SetPhonesAssign(255);
        // Only the link goes here. The driver and the sound system of the rig live on, so what the
        // destructor asked of them can still be examined.
        rig.link.reset();
        EXPECT_EQ(rig.driver.log.Count("FlushPrefs"), 1);
        EXPECT_EQ(rig.driver.client, nullptr);
        EXPECT_TRUE(rig.sound.listeners.empty());
        EXPECT_EQ(rig.sound.removed, listened);
    }
    Zorbine::Preference prefs(U1("fx-life"));
    long bus = -1, phones = -1;
    EXPECT_TRUE(prefs.GetNumericProperty(U1("ActiveBus"), bus));
    EXPECT_TRUE(prefs.GetNumericProperty(U1("AutoAssignPhones"), phones));
    EXPECT_EQ(bus, 3);
    EXPECT_EQ(phones, 1);
    // A second rig with the same preferences name must start with the stored values without any
    // setter being called.
    LinkRig again(10, 48000, 0, "fx-life");
    EXPECT_EQ(again.link->GetActiveBus(), 3u) << "read back at construction";
    EXPECT_TRUE(again.link->GetFollowActiveMix());
}

// Makes one sound-system property fail at a time and constructs the link directly, without the
// rig, so that the exception can be caught here. A constructor that throws gets no destructor
// call, so it has to remove its own listeners and take itself out of the model.
TEST(FXLink, AFailedListenerOrFormatReadAbortsTheConstructionAndUndoesIt)
{
    // The first two are the first and the last property listened to, so the failure comes with no
    // listener and with seven listeners already registered. The other two are not in the listener
    // list and fail a read instead.
    for (const char* property : {"livn", "Mgtb", "pft ", "stm#"})
    {
        SCOPED_TRACE(property);
        FakeSoundSystem sound;
        // PropertyCode takes a four-character literal with its terminator, hence the cast to an
        // array of five. Each name must be exactly four characters long, which is why "pft "
        // carries a blank.
        sound.failures[PropertyCode(*reinterpret_cast<const char(*)[5]>(property))] = 0x21737472;
        sound.SetValue(kAudioDevicePropertyStreams, AudioStreamID(70));
        FakeDriver driver;
        DeviceInfo info;
        info.fDevType = 10;
        info.fFireWireDevice = &driver;
        auto model = CreateDeviceFXModel(info);
        try
        {
            CoreDeviceMacFWFX link(nullptr, info, 1, model.get(), sound);
            ADD_FAILURE() << "constructed";
        }
        catch (OrvoOSErr const& e)
        {
            // The status given to the fake must arrive unchanged in the exception.
            EXPECT_EQ(e.fStatus, 0x21737472);
        }
        EXPECT_TRUE(sound.listeners.empty()) << "the listeners added before are removed";
        EXPECT_EQ(model->GetCoreDevice(), nullptr);
    }
}

// Checks the order inside a tick through the driver's call log: fetch until nothing is waiting,
// then send once.
TEST(FXLink, ATickReceivesEverythingWaitingAndSendsExactlyOnePacket)
{
    LinkRig rig;
    rig.Sync();
    auto& mixer = rig.driver.mixer;
    // With the echo off, the incoming queue holds only what the test puts there, so the number of
    // fetches can be foretold.
    mixer.echoEachPacket = false;
    const size_t before = mixer.sent.size();
    rig.link->UpdateVardexState(false);
    EXPECT_EQ(mixer.sent.size(), before + 1) << "an idle tick still sends one packet";
    EXPECT_GE(mixer.sent.back().size(), 4u) << "with the header";

    // Three waiting packets from the DSP: all applied on one tick, before the packet out.
    const unsigned long faders[] = {GlobalID(2, 0, 1, 4), GlobalID(2, 0, 2, 4), GlobalID(2, 0, 3, 4)};
    // Queueing after each report makes three separate packets; reporting all three first could put
    // them into one. The values are 0.25, 0.5 and 0.75.
    for (int k = 0; k < 3; ++k)
    {
        mixer.peer.ReportFourByte(rig.Address(faders[k]), WordOf(0.25f * float(k + 1)));
        mixer.QueueFromPeer();
    }
    ASSERT_EQ(mixer.incoming.size(), 3u);
    // The log is emptied so that it holds this tick alone: three fetches with a packet, one empty
    // fetch and one send, five calls in all.
    rig.driver.log.calls.clear();
    rig.link->UpdateVardexState(false);
    EXPECT_TRUE(mixer.incoming.empty());
    const std::vector<std::string> order(rig.driver.log.calls.begin(), rig.driver.log.calls.end());
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order.back(), "SetNextVardexPacket");
    EXPECT_EQ(order[3], "GetNextVardexPacket") << "the empty fetch that ends the receiving";
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(rig.Get(faders[k])->GetHardwareValue(), 0.25f * float(k + 1));
}

// Lets the exchange break off halfway. What was received stays applied, what was to be sent stays
// pending, and the following exchange carries on from there.
TEST(FXLink, AFailedSecondFetchKeepsTheFirstAndSendsNothing)
{
    LinkRig rig;
    rig.Sync();
    auto& mixer = rig.driver.mixer;
    mixer.echoEachPacket = false;
    rig.link->UpdateVardexState(false); // takes the DSP's last answer
    ASSERT_TRUE(mixer.incoming.empty());
    const unsigned long first = GlobalID(2, 1, 0, 4), second = GlobalID(2, 1, 1, 4);
    mixer.peer.ReportFourByte(rig.Address(first), WordOf(0.5f));
    mixer.QueueFromPeer();
    mixer.peer.ReportFourByte(rig.Address(second), WordOf(0.75f));
    mixer.QueueFromPeer();
    // A pending flag set by hand shows whether the broken exchange loses outgoing work.
    rig.link->AddParamHandlerNotification(0x2);
    // failAt holds the number of the use that fails, counted from the start of the log. Adding 2
    // to the uses so far lets the next fetch deliver the first packet and fails the one after it.
    rig.driver.log.failAt["GetNextVardexPacket"] = rig.driver.log.uses["GetNextVardexPacket"] + 2;
    const size_t sentBefore = mixer.sent.size();
    EXPECT_FALSE(rig.link->ExchangePackets());
    EXPECT_FLOAT_EQ(rig.Get(first)->GetHardwareValue(), 0.5f) << "the first packet stays applied";
    EXPECT_NE(rig.Get(second)->GetHardwareValue(), 0.75f);
    EXPECT_EQ(mixer.sent.size(), sentBefore) << "no packet on that tick";
    EXPECT_EQ(rig.link->GetPendingNotifications() & 0x2, 0x2u) << "kept for the next tick";
    // The failure was tied to a single use, so this exchange runs through: it takes the second
    // packet, sends, and clears the pending flag.
    EXPECT_TRUE(rig.link->ExchangePackets());
    EXPECT_FLOAT_EQ(rig.Get(second)->GetHardwareValue(), 0.75f) << "the next tick takes the rest";
    EXPECT_EQ(rig.link->GetPendingNotifications(), 0u);
}

// Follows one value in each direction for three device types. Setting a parameter only queues it;
// the peer's message count must not move until a tick runs.
TEST(FXLink, AFaderMoveLeavesAsOneMessageOnTheNextTickAndAFrontPanelChangeComesBack)
{
    for (DevType type : {10u, 18u, 20u})
    {
        SCOPED_TRACE(type);
        LinkRig rig(type);
        rig.Sync();
        auto& peer = rig.driver.mixer.peer;
        const unsigned long fader = GlobalID(2, 2, 1, 4);
        const unsigned before = peer.GetCounts().fourByte;
        rig.link->SetValueByParamID(fader, 0.5f, 0);
        EXPECT_EQ(peer.GetCounts().fourByte, before) << "nothing leaves before the tick";
        rig.link->UpdateVardexState(false);
        EXPECT_EQ(peer.GetCounts().fourByte, before + 1);
        SimFXPeer::Entry entry;
        // The peer is asked by address, which shows that the value arrived at the right place and
        // not just that some message was counted.
        ASSERT_TRUE(peer.Lookup(rig.Address(fader), entry));
        EXPECT_EQ(entry.value, WordOf(0.5f));

        // The interface's own change: its Value takes it and shows it.
        const unsigned long busFader = GlobalID(3, 1, 0, 3);
        peer.ReportFourByte(rig.Address(busFader), WordOf(0.125f));
        // Two ticks are needed because a tick receives before it sends: the report comes with the
        // peer's answer to the first tick's packet and is taken in by the second.
        rig.link->UpdateVardexState(false);
        rig.link->UpdateVardexState(false);
        EXPECT_FLOAT_EQ(rig.Get(busFader)->GetHardwareValue(), 0.125f);
    }
}

// A full resend (after the interface restarted, or when it asks for every value) carries what the
// console shows: a value the interface reported after the console sent that address replaces the
// one sent, or the resend would take back a front-panel change the console shows.
TEST(FXLink, AResendCarriesTheInterfacesLaterValueNotTheOneSentBeforeIt)
{
    for (bool restart : {true, false})
    {
        SCOPED_TRACE(restart ? "the interface restarted" : "the interface asked for every value");
        LinkRig rig(10);
        rig.Sync();
        auto& peer = rig.driver.mixer.peer;
        const unsigned long fader = GlobalID(2, 2, 1, 4);
        const uint32_t at = rig.Address(fader);
        rig.link->SetValueByParamID(fader, 0.5f, 0);
        rig.link->UpdateVardexState(false);
        peer.ReportFourByte(at, WordOf(0.25f));
        rig.link->UpdateVardexState(false);
        rig.link->UpdateVardexState(false);
        ASSERT_FLOAT_EQ(rig.Get(fader)->GetHardwareValue(), 0.25f) << "the front-panel change is shown";

        // GetCounts gives a reference to the running counts, so they are copied here; a reference
        // would make before and after always equal.
        const SimFXPeer::Counts before = peer.GetCounts();
        if (restart)
            peer.Script(SimFXPeer::Fault::kRestart);
        else
            peer.QueueRaw({'a'});
        // Both cases need several exchanges before the two ends agree again and the values have
        // been resent; twenty ticks leave room for that.
        for (int tick = 0; tick < 20; ++tick)
            rig.link->UpdateVardexState(false);
        ASSERT_TRUE(peer.IsSynchronised());
        const SimFXPeer::Counts after = peer.GetCounts();
        // Values may go out singly or in rows, so both counts are added. Without this check the
        // test would also pass when nothing was resent, since the peer would simply still hold its
        // own 0.25.
        ASSERT_GT(after.fourByte + after.fourByteRows, before.fourByte + before.fourByteRows)
            << "the console sent its values again";
        SimFXPeer::Entry entry;
        ASSERT_TRUE(peer.Lookup(at, entry));
        EXPECT_EQ(entry.value, WordOf(0.25f)) << "the interface keeps the value the console shows";
        EXPECT_FLOAT_EQ(rig.Get(fader)->GetHardwareValue(), 0.25f);

        // A move of the console's own after the report still wins.
        rig.link->SetValueByParamID(fader, 0.75f, 0);
        rig.link->UpdateVardexState(false);
        ASSERT_TRUE(peer.Lookup(at, entry));
        EXPECT_EQ(entry.value, WordOf(0.75f));
    }
}

// Sends each listened property as a notification to a new link and compares the change flags,
// whether the driver was asked again, and what remains after clearing.
TEST(FXLink, NotificationsSetTheirFlagsAndRefreshAsTheyShould)
{
    // 0x14 is 0x10 and 0x4 together. 0x10 marks the device as gone, which is why that row expects
    // no refresh although 0x4 is set as well.
    const struct
    {
        const char* property;
        uint32_t flags;
        bool refreshed;
    } cases[] = {
        {.property = "nsrt", .flags = 0x4, .refreshed = true},
        {.property = "sfm#", .flags = 0x4, .refreshed = true},
        {.property = "csc#", .flags = 0x4, .refreshed = true},
        {.property = "csrc", .flags = 0x4, .refreshed = true},
        {.property = "lchn", .flags = 0x4, .refreshed = true},
        {.property = "Mgtb", .flags = 0x100, .refreshed = true},
        {.property = "dch2", .flags = 0, .refreshed = false},
        {.property = "livn", .flags = 0x14, .refreshed = false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.property);
        LinkRig rig;
        // Construction reads the banks too, so a refresh is recognised by a count that has grown
        // since this point.
        const int reads = rig.driver.log.Count("GetAudioBanksEnabled");
        rig.sound.Notify(PropertyCode(*reinterpret_cast<const char(*)[5]>(c.property)));
        EXPECT_EQ(rig.link->GetConfigChanged(), c.flags);
        EXPECT_EQ(rig.driver.log.Count("GetAudioBanksEnabled") > reads, c.refreshed);
        rig.link->ClearConfigChanged();
        // For "livn" the flags go from 0x14 to 0x10; in the other rows they go to 0.
        EXPECT_EQ(rig.link->GetConfigChanged(), c.flags & 0x10) << "only the gone flag stays";
        if (c.flags & 0x10)
        {
            // Once the device is gone, every entry point tried here must return without touching
            // the driver. The log is emptied first so that a single call would show.
            rig.driver.log.calls.clear();
            EXPECT_FALSE(rig.link->ExchangePackets());
            rig.link->UpdateLevelMeters();
            rig.link->SetValueByParamID(GlobalID(6, 0, 0, 2), 3.0f, 0);
            std::vector<UString> names;
            rig.link->GetPresetNames(names);
            EXPECT_FALSE(rig.link->LoadPreset(1));
            // The streamed text is evaluated only when the expectation fails, so front() is never
            // called on an empty log.
            EXPECT_TRUE(rig.driver.log.calls.empty()) << rig.driver.log.calls.front();
        }
    }
}

// The driver object announces its own end. The link must let go of it even when flushing the
// preferences fails, because any later call would use an object that no longer exists.
TEST(FXLink, TheDriverObjectGoingAwayIsDroppedFirstWhateverFails)
{
    for (bool flushFails : {false, true})
    {
        SCOPED_TRACE(flushFails);
        LinkRig rig;
        // The failure is set after construction, so only the flush made on the loss meets it.
        if (flushFails)
            rig.driver.log.fail.insert("FlushPrefs");
        rig.driver.log.calls.clear();
        rig.link->ConfigChanged(&rig.driver, FireWireDevice::kDeviceDestroyed);
        EXPECT_EQ(rig.link->GetConfigChanged(), 0x14u);
        EXPECT_EQ(rig.link->GetDeviceInfo().fFireWireDevice, nullptr);
        EXPECT_EQ(rig.driver.client, nullptr);
        EXPECT_EQ(rig.driver.log.Count("FlushPrefs"), 1);
        rig.driver.log.calls.clear();
        // 0x4 otherwise goes with reading the driver again, so setting it after the loss tries the
        // refresh path without a device.
        rig.link->SetConfigChanged(0x4);
        // The destructor normally flushes the preferences once. Here it may not, yet it must still
        // remove the sound-system listeners, which do not depend on the driver.
        rig.link.reset();
        EXPECT_TRUE(rig.driver.log.calls.empty()) << "no call after the loss, also not from the destructor";
        EXPECT_TRUE(rig.sound.listeners.empty());
    }
    // An ordinary change from the driver sets 0x4 alone and leaves the device in place.
    LinkRig other;
    other.link->ConfigChanged(&other.driver, FireWireDevice::kConfigChanged);
    EXPECT_EQ(other.link->GetConfigChanged(), 0x4u);
}

// Wraps one parameter change in a transaction and counts the framing messages that reach the peer.
// Device types outside the mask must send the value without any frame.
TEST(FXLink, TransactionsAreFramedOnlyForTheModelsThatTakeThem)
{
    const struct
    {
        DevType type;
        unsigned begins, mutedBegins, ends;
    } cases[] = {{.type = 10, .begins = 0, .mutedBegins = 0, .ends = 0},
                 {.type = 11, .begins = 0, .mutedBegins = 1, .ends = 1},
                 {.type = 20, .begins = 0, .mutedBegins = 1, .ends = 1}};
    // Bits 11 to 14 give 0x7800, and bits 16, 18, 20 and 22 add 0x550000, together 0x557800. Bit
    // 10 is clear, so type 10 is the unframed case below.
    uint32_t framed = 0;
    for (DevType type : {11u, 12u, 13u, 14u, 16u, 18u, 20u, 22u})
        framed |= 1u << type;
    EXPECT_EQ(CoreDeviceMacFWFX::kTransactionDevTypes, framed);
    EXPECT_EQ(CoreDeviceMacFWFX::kTransactionDevTypes, 0x557800u);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.type);
        LinkRig rig(c.type);
        rig.Sync();
        // The reference follows the peer's running counts. The numbers copied on the next line are
        // the starting point, since Sync may already have added to them.
        auto const& counts = rig.driver.mixer.peer.GetCounts();
        const unsigned b = counts.begins, m = counts.mutedBegins, e = counts.ends;
        // The argument true asks for the muted form, so mutedBegins grows and begins stays where
        // it was in all three cases.
        rig.link->BeginTransaction(true);
        rig.link->SetValueByParamID(GlobalID(2, 0, 0, 4), 0.5f, 0);
        rig.link->EndTransaction();
        rig.link->UpdateVardexState(false);
        rig.link->UpdateVardexState(false);
        EXPECT_EQ(counts.begins - b, c.begins);
        EXPECT_EQ(counts.mutedBegins - m, c.mutedBegins);
        EXPECT_EQ(counts.ends - e, c.ends);
    }
}

// ---- channel maps by rate

TEST(FXLinkRates, RateAndAdatBanksDecideStripsSoundSystemChannelsAndTheActiveBus)
{
    // Input 10 moves from channel 14 to 12 at 96000 while the ADAT inputs halve from 8 to 4. At
    // 192000 both are gone and the active bus falls back to 0. The last rate fits none of the
    // known ones: nothing is mapped, but the bus is kept and the multiplier is 1.
    const struct
    {
        DevType type;
        double rate;
        unsigned long spdifChannel;   // sound-system input of input 10
        int adatInputs;               // enabled inputs among 12 to 19
        unsigned long firstOutStrip;  // sound-system channel of enabled output strip 0
        unsigned long activeBusAfter; // after SetActiveBus(5)
        int multiplier;
    } cases[] = {
        {.type = 10,
         .rate = 48000,
         .spdifChannel = 14,
         .adatInputs = 8,
         .firstOutStrip = 8,
         .activeBusAfter = 5,
         .multiplier = 1},
        {.type = 10,
         .rate = 96000,
         .spdifChannel = 12,
         .adatInputs = 4,
         .firstOutStrip = 8,
         .activeBusAfter = 5,
         .multiplier = 2},
        {.type = 10,
         .rate = 192000,
         .spdifChannel = 0xFFFF,
         .adatInputs = 0,
         .firstOutStrip = 0,
         .activeBusAfter = 0,
         .multiplier = 4},
        {.type = 16,
         .rate = 192000,
         .spdifChannel = 0xFFFF,
         .adatInputs = 0,
         .firstOutStrip = 8,
         .activeBusAfter = 0,
         .multiplier = 4},
        {.type = 10,
         .rate = 100000,
         .spdifChannel = 0xFFFF,
         .adatInputs = 0,
         .firstOutStrip = 0xFFFF,
         .activeBusAfter = 5,
         .multiplier = 1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(int(c.rate)));
        // Each rig starts at 48000 whatever the row says, so the row's values can only come from
        // the refresh after the rate change.
        LinkRig rig(c.type, 48000, 0x1); // input bank A on, ADAT
        // Bus 5 is chosen while it is still allowed. The 0 expected at 192000 is therefore the
        // refresh putting it back, not the setter refusing it.
        rig.link->SetActiveBus(5);
        rig.SetRate(c.rate);
        rig.sound.Notify(PropertyCode("nsrt"));
        EXPECT_EQ(rig.link->GetConfigChanged(), 0x4u);
        EXPECT_EQ(rig.link->GetOpticalBankMode(0), 2);
        EXPECT_EQ(rig.link->ConvertVardexInputToCoreAudio(10), c.spdifChannel);
        int adat = 0;
        // Each enabled input adds one, so the sum is the number of ADAT inputs in use.
        for (unsigned long i = 12; i < 20; ++i)
            adat += rig.link->GetInputEnabledState(&rig.link->GetInputChannelStripMap(), i);
        EXPECT_EQ(adat, c.adatInputs);
        // Only the first input bank is on, so the inputs of the second must stay off at each rate.
        for (unsigned long i = 20; i < 28; ++i)
            EXPECT_FALSE(rig.link->GetInputEnabledState(&rig.link->GetInputChannelStripMap(), i)) << i;
        EXPECT_EQ(rig.link->ConvertVardexEnabledOutputStripToCoreAudio(0), c.firstOutStrip);
        EXPECT_EQ(rig.link->GetActiveBus(), c.activeBusAfter);
        EXPECT_EQ(rig.link->GetLevelMeters()->GetMultiplier(), c.multiplier);
        EXPECT_FLOAT_EQ(rig.Get(GlobalID(6, 0, 0, 5))->GetHardwareValue(), float(c.rate));
    }
    LinkRig sorvik(20);
    for (double rate : {48000.0, 96000.0, 192000.0})
    {
        sorvik.SetRate(rate);
        // Setting the flag directly makes the link take up the new rate without a notification.
        sorvik.link->SetConfigChanged(0x4);
        EXPECT_EQ(sorvik.link->ConvertVardexEnabledOutputStripToCoreAudio(7), 0xFFFFu) << rate;
    }
    LinkRig rig;
    // Index 32 lies beyond the inputs and must answer false for either map.
    EXPECT_FALSE(rig.link->GetInputEnabledState(&rig.link->GetInputChannelStripMap(), 32));
    EXPECT_FALSE(rig.link->GetInputEnabledState(&rig.link->GetOutputChannelStripMap(), 32));
    // The map is recognised by its identity: the map of another link is refused even for input 0,
    // a valid index.
    EXPECT_FALSE(rig.link->GetInputEnabledState(&sorvik.link->GetInputChannelStripMap(), 0)) << "not its map";
}

// Inputs 4 and 5 form a pair with one switch each. The switch that differs from the current map
// decides, and the other is brought into line, so either of the two can pair or split them.
TEST(FXLinkRates, StereoSwitchesPairAndSplitTheInputStrips)
{
    LinkRig rig;
    Value* left = rig.Get(GlobalID(1, 4, 0, 7));
    Value* right = rig.Get(GlobalID(1, 5, 0, 7));
    Value* activeIO = rig.Get(GlobalID(6, 0, 0, 2));
    // The odd input of the pair is made the active one, to see it move to 4 when the pair is
    // formed.
    activeIO->SetHardwareValue(5.0f, 0);
    rig.link->UpdateChannelMapIfNecessary();
    EXPECT_EQ(rig.controller.remaps, 0) << "every switch agrees: nothing changes";

    right->SetHardwareValue(1.0f, 0);
    // The right switch alone is turned on. Setting the parameter only leaves a pending flag;
    // CommitChanges does the pairing, sets the left switch and clears the flag.
    rig.link->SetValueByParamID(GlobalID(1, 5, 0, 7), 1.0f, 0);
    EXPECT_EQ(rig.link->GetPendingNotifications() & 0x2, 0x2u);
    rig.link->CommitChanges(false);
    EXPECT_TRUE(rig.link->IsInputInStereoPair(4));
    EXPECT_EQ(left->GetHardwareValue(), 1.0f);
    EXPECT_EQ(rig.controller.remaps, 1);
    EXPECT_EQ(activeIO->GetHardwareValue(), 4.0f) << "the pair's even input";
    EXPECT_EQ(rig.link->GetPendingNotifications(), 0u);
    EXPECT_EQ(rig.Get(GlobalID(2, 0, 4, 8))->GetHardwareValue(),
              rig.Get(GlobalID(2, 0, 4, 6))->GetHardwareValue())
        << "the displayed pan shows the width now";

    // The pair exists now, so the left switch at 0 is the one that differs: the strips split and
    // the right switch follows to 0.
    left->SetHardwareValue(0.0f, 0);
    rig.link->UpdateChannelMapIfNecessary();
    EXPECT_FALSE(rig.link->IsInputInStereoPair(4));
    EXPECT_EQ(right->GetHardwareValue(), 0.0f);
    EXPECT_EQ(rig.controller.remaps, 2);
}

// ---- parameter dispatch

TEST(FXLinkDispatch, BusAssignmentsExcludeEachOtherWithoutBeingSent)
{
    LinkRig rig;
    rig.Sync();
    auto assign = [&](unsigned long bus) { return rig.Get(GlobalID(3, bus, 0, 1)); };
    assign(0)->SetHardwareValue(3.0f, 0);
    assign(5)->SetHardwareValue(3.0f, 0);
    assign(1)->SetHardwareValue(2.0f, 0);
    auto const& counts = rig.driver.mixer.peer.GetCounts();
    // Both message sizes are added up, so a stray message for bus 0 or 5 would be noticed in
    // either form.
    const unsigned sent = counts.oneByte + counts.fourByte;
    rig.link->SetValueByParamID(GlobalID(3, 2, 0, 1), 3.0f, 0);
    EXPECT_EQ(assign(0)->GetHardwareValue(), 255.0f);
    EXPECT_EQ(assign(5)->GetHardwareValue(), 255.0f);
    EXPECT_EQ(assign(1)->GetHardwareValue(), 2.0f);
    rig.link->UpdateVardexState(false);
    EXPECT_EQ(counts.oneByte + counts.fourByte - sent, 1u) << "only bus 2's own assignment";
    // 255 may be held by several buses at once, so it must not be treated as an output that the
    // others have to give up.
    rig.link->SetValueByParamID(GlobalID(3, 3, 0, 1), 255.0f, 0);
    EXPECT_EQ(assign(1)->GetHardwareValue(), 2.0f) << "255 changes no other bus";
}

TEST(FXLinkDispatch, TheDisplayedPanEditsPanBalanceOrWidth)
{
    const struct
    {
        const char* name;
        bool stereo;
        float preference;
        unsigned long sentParam;
        unsigned long shownType;
    } cases[] = {
        {.name = "mono", .stereo = false, .preference = 0, .sentParam = 3, .shownType = 0},
        {.name = "stereo, width", .stereo = true, .preference = 0, .sentParam = 6, .shownType = 0x20000},
        {.name = "stereo, balance", .stereo = true, .preference = 1, .sentParam = 5, .shownType = 0x10000}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        LinkRig rig;
        rig.Sync();
        if (c.stereo)
        {
            // Switching input 6 is enough, since the update pairs it with input 7.
            rig.Get(GlobalID(1, 6, 0, 7))->SetHardwareValue(1.0f, 0);
            rig.link->UpdateChannelMapIfNecessary();
        }
        rig.Get(GlobalID(2, 1, 6, 7))->SetHardwareValue(c.preference, 0);
        rig.link->SetValueByParamID(GlobalID(2, 1, 6, 8), 0.25f, 0);
        rig.link->UpdateVardexState(false);
        SimFXPeer::Entry entry;
        // The peer knows the address only if a message for it arrived, so this shows which of the
        // three parameters was really sent.
        EXPECT_TRUE(rig.driver.mixer.peer.Lookup(rig.Address(GlobalID(2, 1, 6, c.sentParam)), entry));
        EXPECT_FLOAT_EQ(rig.Get(GlobalID(2, 1, 6, c.sentParam))->GetHardwareValue(), 0.25f);
        // A change of the value it stands for shows again, with its type word.
        rig.link->SetValueByParamID(GlobalID(2, 1, 6, c.sentParam), 0.5f, 0);
        rig.Get(GlobalID(2, 1, 6, c.sentParam))->SetHardwareValue(0.5f, 0);
        // The arguments are the input and then the bus, the reverse of their order in GlobalID(2,
        // 1, 6, ...).
        rig.link->UpdateDisplayedPan(6, 1);
        float shown = 0;
        // 99 is none of the expected type words, so the 0 of the mono case has to be written to
        // pass.
        unsigned long type = 99;
        rig.Get(GlobalID(2, 1, 6, 8))->GetHardwareValueWithType(shown, type);
        EXPECT_FLOAT_EQ(shown, 0.5f);
        EXPECT_EQ(type, c.shownType);
    }
}

// 0x0500001C holds the link switch, 0x0500001A talkback and 0x0500001B listenback. Only talkback
// is set; listenback must follow in the model and at the peer when linked, and in neither when
// not.
TEST(FXLinkDispatch, TalkbackDragsListenbackOnlyWhileLinked)
{
    for (bool linked : {false, true})
    {
        SCOPED_TRACE(linked);
        LinkRig rig;
        rig.Sync();
        rig.Get(0x0500001C)->SetHardwareValue(linked ? 1.0f : 0.0f, 0);
        rig.link->SetValueByParamID(0x0500001A, 1.0f, 0);
        rig.link->UpdateVardexState(false);
        SimFXPeer::Entry entry;
        EXPECT_TRUE(rig.driver.mixer.peer.Lookup(rig.Address(0x0500001A), entry));
        EXPECT_EQ(rig.driver.mixer.peer.Lookup(rig.Address(0x0500001B), entry), linked);
        EXPECT_EQ(rig.Get(0x0500001B)->GetHardwareValue() == 1.0f, linked);
    }
}

// Checks how the active input or output is packed into one word: 0x01 for an input or 0x03 for an
// output in the top byte, and a pair number at the bottom. Input 7 is in pair 3, giving
// 0x01000003.
TEST(FXLinkDispatch, ActiveBusActiveIOWordAndTheOlderFirmwaresOrdering)
{
    const struct
    {
        const char* name;
        DevType type;
        const char* version;
        uint32_t ordering;
        unsigned long ioid;
        uint32_t word;
    } cases[] = {
        {.name = "plain input 7",
         .type = 10,
         .version = "firmware: 1.10",
         .ordering = 0,
         .ioid = 7,
         .word = 0x01000003},
        {.name = "1.01 output 12",
         .type = 11,
         .version = "x firmware: 1.01",
         .ordering = 2,
         .ioid = 0xFF0C,
         .word = 0x03000000},
        {.name = "1.01 output 4",
         .type = 11,
         .version = "firmware: 1.01",
         .ordering = 2,
         .ioid = 0xFF04,
         .word = 0x03000003},
        {.name = "1.04",
         .type = 10,
         .version = "firmware: 1.04",
         .ordering = 1,
         .ioid = 11,
         .word = 0x01000005},
        {.name = "1.06",
         .type = 10,
         .version = "firmware: 1.06",
         .ordering = 1,
         .ioid = 0xFF00,
         .word = 0x03000000},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        LinkRig rig(c.type);
        // The version is replaced after the link was constructed, so the check has to be called
        // again by hand. Text in front of "firmware:" must not disturb it.
        rig.driver.version = c.version;
        rig.link->CheckForSpecialScopeReturnOrdering();
        EXPECT_EQ(rig.link->GetScopeReturnOrdering(), c.ordering);
        rig.Sync();
        rig.link->SetValueByParamID(0x06000002, float(c.ioid), 0);
        rig.link->UpdateVardexState(false);
        SimFXPeer::Entry entry;
        ASSERT_TRUE(rig.driver.mixer.peer.Lookup(rig.Address(0x06000002), entry));
        EXPECT_EQ(entry.value, c.word);
    }
    LinkRig rig;
    rig.link->SetActiveBus(2);
    // Bus 8 is out of range and is ignored, so bus 2 stays active in the link and in the model.
    rig.link->SetActiveBus(8);
    EXPECT_EQ(rig.link->GetActiveBus(), 2u);
    EXPECT_EQ(rig.Get(GlobalID(6, 0, 0, 1))->GetHardwareValue(), 2.0f);
    // Bus 3 goes to output 4. With the phones set to 255, making bus 3 active has to pass its
    // output, 4, to the driver.
    rig.Get(GlobalID(3, 3, 0, 1))->SetHardwareValue(4.0f, 0);
    rig.link->SetPhonesAssign(255);
    rig.link->SetActiveBus(3);
    EXPECT_EQ(rig.driver.phones, 4u) << "the phones follow the active bus's outputs";
}

// A one-byte value loses its fraction and keeps its low eight bits: 2.7 is sent as 2, 300 as 300 -
// 256 = 44, and -1 as 255.
TEST(FXLinkDispatch, OneByteValuesAreTruncatedAndTheEffectsCountNamesItsChannel)
{
    LinkRig rig;
    rig.Sync();
    const unsigned long mute = GlobalID(2, 0, 0, 2);
    const struct
    {
        float value;
        uint32_t sent;
    } cases[] = {{.value = 2.7f, .sent = 2}, {.value = 300.0f, .sent = 44}, {.value = -1.0f, .sent = 255}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_TRUE(rig.link->SendByGlobalID(mute, c.value));
        rig.link->UpdateVardexState(false);
        SimFXPeer::Entry entry;
        ASSERT_TRUE(rig.driver.mixer.peer.Lookup(rig.Address(mute), entry));
        EXPECT_EQ(entry.size, 1);
        EXPECT_EQ(entry.value, c.sent);
    }
    // An identifier without an address is reported by the return value; nothing is thrown.
    EXPECT_FALSE(rig.link->SendByGlobalID(0x7F000000, 1.0f)) << "no address";

    const unsigned long inputs = rig.link->GetInputChannelStripMap().GetEnabledInputCount();
    rig.link->UpdateEffectsCount(3, 5.0f);
    EXPECT_EQ(rig.Get(GlobalID(6, 0, 0, 9))->GetHardwareValue(), 3.0f);
    EXPECT_EQ(rig.Get(GlobalID(6, 0, 0, 10))->GetHardwareValue(), 5.0f);
    // Channels are numbered through, inputs first, so the number just past the last input means
    // the first output pair, which the model names 0xFF00.
    rig.link->UpdateEffectsCount(static_cast<unsigned char>(inputs), 1.0f);
    EXPECT_EQ(rig.Get(GlobalID(6, 0, 0, 9))->GetHardwareValue(), float(0xFF00)) << "the first output pair";
    // 250 lies beyond the inputs and the output pairs, and the channel is then given as 65535, or
    // 0xFFFF.
    rig.link->UpdateEffectsCount(250, 1.0f);
    EXPECT_EQ(rig.Get(GlobalID(6, 0, 0, 9))->GetHardwareValue(), 65535.0f);
}

// Reads computed numbers, then lets the interface report an active input or output that disagrees
// with the console. The console's choice wins and is sent back.
TEST(FXLinkDispatch, NumbersReadBackAndTheInterfacesActiveIOWordIsCorrected)
{
    LinkRig rig;
    const struct
    {
        unsigned long id;
        float value;
    } cases[] = {{.id = GlobalID(1, 11, 0, 13), .value = 2.0f},  // S/PDIF 2
                 {.id = GlobalID(1, 3, 0, 13), .value = 2.0f},   // Analog 2, after the two mic inputs
                 {.id = GlobalID(4, 5, 0, 8), .value = 2.0f},    // the output's pair strip
                 {.id = GlobalID(4, 5, 1, 8), .value = -7.0f},   // another page: untouched
                 {.id = GlobalID(1, 3, 0, 14), .value = -7.0f}}; // not served
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.id);
        // The start value equals the one expected for identifiers that are not served, so those
        // rows show that the argument was left alone.
        float v = -7.0f;
        rig.link->GetValueByParamID(c.id, v);
        EXPECT_EQ(v, c.value);
    }

    rig.Sync();
    rig.Get(GlobalID(6, 0, 0, 2))->SetHardwareValue(6.0f, 0); // input 6: pair 3
    const unsigned before = rig.driver.mixer.peer.GetCounts().fourByte;
    // Input 6 is in pair 3, so the console's own word is 0x01000003. The same word coming in must
    // cause no message, or the two ends could go on answering each other.
    rig.link->ScopeReturnPairChanged(0x01000003);
    rig.link->UpdateVardexState(false);
    EXPECT_EQ(rig.driver.mixer.peer.GetCounts().fourByte, before) << "the interface agrees: nothing sent";
    rig.link->ScopeReturnPairChanged(0x03000001);
    rig.link->UpdateVardexState(false);
    SimFXPeer::Entry entry;
    ASSERT_TRUE(rig.driver.mixer.peer.Lookup(rig.Address(0x06000002), entry));
    EXPECT_EQ(entry.value, 0x01000003u) << "the console's own choice goes back";
}

// ---- names, presets, phones

TEST(FXLinkNames, PresetNamesAreSixteenCharactersPaddedWithBlanks)
{
    LinkRig rig;
    rig.driver.SetPresetName(0, "Studio");
    rig.driver.SetPresetName(1, "");
    rig.driver.SetPresetName(2, "ABCDEFGHIJKLMNOP");
    // The length is given because the literal holds a 0 byte; without it the string would end at
    // "Ab" and the case would test nothing.
    rig.driver.SetPresetName(3, std::string("Ab\0cd", 5));
    std::vector<UString> names;
    rig.link->GetPresetNames(names);
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(Str(names[0]), "Studio");
    EXPECT_EQ(Str(names[1]), "");
    EXPECT_EQ(Str(names[2]), "ABCDEFGHIJKLMNOP") << "all sixteen, no terminator needed";
    EXPECT_EQ(Str(names[3]), "Ab") << "a 0 byte ends it";
    // Sixteen names of sixteen bytes, read in four-byte pieces, make 16 * 4 = 64 reads.
    EXPECT_EQ(rig.driver.log.Count("ReadQuadlet"), 64);

    // A name takes four reads, so the ninth from here is the first read of the third name. It
    // fails with exactly two names complete.
    rig.driver.log.failAt["ReadQuadlet"] = rig.driver.log.uses["ReadQuadlet"] + 9;
    names.clear();
    EXPECT_THROW(rig.link->GetPresetNames(names), CnslException);
    EXPECT_EQ(names.size(), 2u) << "what was read before the error stays";
}

// An empty name becomes "Preset" and the number counted from 1, so slot 3 gives "Preset 4". Forty
// characters are cut to 31, which leaves the last of the 32 bytes for the terminator. A character
// outside ASCII is sent as a blank.
TEST(FXLinkNames, SavingAPresetSendsItsNameInThirtyTwoBytes)
{
    const struct
    {
        unsigned long n;
        std::string name;
        std::string sent;
    } cases[] = {{.n = 3, .name = "", .sent = "Preset 4"},
                 {.n = 0, .name = std::string(40, 'x'), .sent = std::string(31, 'x')},
                 {.n = 1, .name = "Caf\xE9", .sent = "Caf "}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.sent);
        LinkRig rig;
        rig.link->SaveStateToPreset(c.n, UString(c.name, UString::kOneByteEncoding));
        ASSERT_EQ(rig.driver.saved.size(), 1u);
        EXPECT_EQ(rig.driver.saved[0].first, c.n);
        EXPECT_EQ(rig.driver.saved[0].second, c.sent);
    }
    LinkRig rig;
    EXPECT_TRUE(rig.link->LoadPreset(5));
    EXPECT_EQ(rig.driver.loaded, std::vector<unsigned>{5});
    rig.driver.log.fail.insert("LoadPreset");
    // A driver error leaves as an exception, while false is the answer when the device is gone.
    EXPECT_THROW(rig.link->LoadPreset(5), CnslException);
}

// Walks the phones menu, then assigns outputs. Entry 0 follows the active mix and has the
// identifier 255; the enabled output pairs come after it.
TEST(FXLinkNames, ThePhonesMenuFollowsTheActiveMixOrAPair)
{
    LinkRig rig;
    const unsigned long pairs = rig.link->GetOutputChannelStripMap().GetEnabledChannelStripCount();
    ASSERT_GT(pairs, 4u);
    rig.link->SetPhonesAssign(255);
    std::vector<AssignInfo> menu;
    // The loop has no bound of its own: it relies on the link answering false for the first number
    // past the end.
    for (unsigned long n = 0;; ++n)
    {
        AssignInfo info;
        if (!rig.link->GetNthPhonesAssignInfo(n, info))
            break;
        menu.push_back(info);
    }
    ASSERT_EQ(menu.size(), pairs + 1);
    EXPECT_EQ(Str(menu[0].fName), "Follow Active Mix");
    EXPECT_EQ(menu[0].fID, 255u);
    EXPECT_EQ(menu[0].fChecked, 1u);
    for (size_t k = 1; k < menu.size(); ++k)
        EXPECT_EQ(menu[k].fChecked, 0u) << k;
    EXPECT_EQ(Str(menu[1].fName), "Line 9-10") << "the main outputs first, at sound-system channels 8 and 9";

    rig.Get(GlobalID(3, 0, 0, 1))->SetHardwareValue(2.0f, 0);
    // 255 is never passed on as such. It is resolved to the output of the active bus, here bus 0
    // with output 2, and that is what the driver gets.
    rig.link->SetPhonesAssign(255);
    EXPECT_EQ(rig.driver.phones, 2u);
    EXPECT_TRUE(rig.link->GetFollowActiveMix());
    rig.link->SetPhonesAssign(3);
    EXPECT_EQ(rig.driver.phones, 3u);
    EXPECT_FALSE(rig.link->GetFollowActiveMix());
    EXPECT_EQ(rig.link->GetPhonesAssign(), 3u);

    // Without this ability a fixed pair is neither sent nor kept, so it reads back as 0, while
    // following the active mix is still remembered.
    rig.driver.gestalt[2] = false;
    const int sets = rig.driver.log.Count("SetPhonesAssign");
    rig.link->SetPhonesAssign(1);
    EXPECT_EQ(rig.driver.log.Count("SetPhonesAssign"), sets) << "no phones assignment on this interface";
    EXPECT_EQ(rig.link->GetPhonesAssign(), 0u);
    rig.link->SetPhonesAssign(255);
    EXPECT_EQ(rig.link->GetPhonesAssign(), 255u);
}

TEST(FXLinkNames, ChannelAndBusTextsByIdentifier)
{
    LinkRig rig;
    auto text = [&](unsigned long id)
    {
        // The start text tells two outcomes apart: a channel that is not available leaves it
        // unchanged, whereas an unserved parameter of a valid output comes back empty.
        UString t = U1("unchanged");
        rig.link->GetValueByParamID(id, t);
        return Str(t);
    };
    // Names count the sound system's channels from 1. Input 10 sits at channel 14, so it reads "In
    // 15", and output 0 at channel 8 reads "Out 9".
    EXPECT_EQ(text(GlobalID(1, 0, 0, 8)), "In 1");
    EXPECT_EQ(text(GlobalID(1, 10, 0, 8)), "In 15") << "S/PDIF at sound-system input 14";
    EXPECT_EQ(text(GlobalID(1, 10, 0, 9)), "Input 15");
    EXPECT_EQ(text(GlobalID(1, 20, 0, 8)), "unchanged") << "ADAT is off";
    EXPECT_EQ(text(GlobalID(4, 0, 0, 1)), "Out 9") << "the main outputs";
    EXPECT_EQ(text(GlobalID(4, 29, 0, 3)), "unchanged");
    EXPECT_EQ(text(GlobalID(4, 0, 0, 9)), "") << "nothing served";
    rig.Get(GlobalID(3, 0, 0, 1))->SetHardwareValue(255.0f, 0);
    EXPECT_EQ(text(GlobalID(3, 0, 0, 10)), "Disabled");
    // Assignment 0 is a real output pair, channels 8 and 9, and must not be taken for unassigned;
    // only 255 was "Disabled" above.
    rig.Get(GlobalID(3, 0, 0, 1))->SetHardwareValue(0.0f, 0);
    EXPECT_EQ(text(GlobalID(3, 0, 0, 10)), "Line 9-10");
    EXPECT_EQ(text(GlobalID(3, 2, 0, 9)), "Bus 3");

    // Renaming input 10 writes the sound system's name of its channel (14 + 1).
    rig.link->SetValueByParamID(GlobalID(1, 10, 0, 8), U1("Synth"));
    ASSERT_EQ(rig.sound.writes.size(), 1u);
    EXPECT_EQ(rig.sound.writes[0].channel, 15u);
    EXPECT_TRUE(rig.sound.writes[0].isInput);
    EXPECT_EQ(rig.sound.writes[0].text, "Synth");
    // The sound system is handed a string reference, so the size written is that of a pointer and
    // not the length of the text.
    EXPECT_EQ(rig.sound.writes[0].bytes.size(), sizeof(CFStringRef));
    // The rename also carries the names to the model, here seen on an input that was not renamed.
    EXPECT_EQ(Str(rig.Get(GlobalID(1, 0, 0, 8))->GetString()), "In 1") << "names reach the model";

    // On this device type an unassigned bus is shown in brackets, and bus 7 has a name of its own.
    LinkRig sorvik(20);
    UString t;
    sorvik.link->GetBusOutputName(3, t);
    EXPECT_EQ(Str(t), "[ Disabled ]");
    sorvik.link->GetBusOutputName(7, t);
    EXPECT_EQ(Str(t), "Return");
}

// A mix's output assignment of any size names no output: numbers beyond every output once
// wrapped to output 0 when doubled.
TEST(FXLinkNames, AnAssignmentBeyondEveryOutputNamesNone)
{
    LinkRig rig;
    // 32 is just past the outputs. The third and fourth are about 2^63 and 2^64: doubling the
    // first of these in 64 bits gives 0, and the second does not fit at all. Converting a float
    // that is too large to an integer is undefined, so the range has to be settled before any
    // conversion.
    const float cases[] = {32.0f, 4294967296.0f, 9.2233720e18f, 1.8446744e19f, 1e30f, 3e38f};
    for (float assignment : cases)
    {
        SCOPED_TRACE(assignment);
        rig.Get(GlobalID(3, 0, 0, 1))->SetHardwareValue(assignment, 0);
        UString t = U1("unchanged");
        rig.link->GetValueByParamID(GlobalID(3, 0, 0, 10), t);
        EXPECT_EQ(Str(t), "Disabled");
    }
}

// ---- meters through the link

TEST(FXLinkMeters, MeterBytesFillTheModelAndClearAfterTwoSeconds)
{
    // The clock is a lambda without captures, so the time it reads must have static storage.
    static double now = 100.0;
    LinkRig rig;
    rig.link->GetLevelMeters()->SetClock([] { return now; });
    auto& layout = rig.link->GetChannelEnabledMap()->GetLevelMeterIndices();
    // The layout's offsets count four-byte words, hence the division. at() throws if an offset
    // falls outside the frame.
    std::vector<float> words(size_t(layout.GetNumMeterBytes() / 4), 0.0f);
    // The RMS word holds a squared level, so 4.0 is shown as its root, 2.0. The peak word is shown
    // as it is, 0.5.
    words.at(size_t(layout.OutputRmsOffset(2))) = 4.0f;
    words.at(size_t(layout.PreFXInputPeakOffset(0))) = 0.5f;
    PutMeterFrame(rig.driver.mixer.meterBytes, words, layout.GetNumPadBytes(), 1);
    rig.link->UpdateLevelMeters();
    EXPECT_FLOAT_EQ(rig.model->GetOutputChannelValueByName(2, 0, 13)->GetHardwareValue(), 2.0f);
    EXPECT_FLOAT_EQ(rig.model->GetInputChannelValueByName(0, 0, 25)->GetHardwareValue(), 0.5f);
    // At 101.5 the frame is 1.5 seconds old and still shown. At 102.5 it is 2.5 seconds old and
    // both meters drop to 0. The same bytes are still there to be read, so reading them again does
    // not count as new.
    now += 1.5;
    rig.link->UpdateLevelMeters();
    EXPECT_FLOAT_EQ(rig.model->GetOutputChannelValueByName(2, 0, 13)->GetHardwareValue(), 2.0f);
    now += 1.0;
    rig.link->UpdateLevelMeters();
    EXPECT_EQ(rig.model->GetOutputChannelValueByName(2, 0, 13)->GetHardwareValue(), 0.0f);
    EXPECT_EQ(rig.model->GetInputChannelValueByName(0, 0, 25)->GetHardwareValue(), 0.0f);
}
} // namespace
