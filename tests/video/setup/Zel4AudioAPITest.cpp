// The Zel4's audio options over a device object of the test's own: the word-clock choice when the
// driver offers none, the one client slot of a device object, the listeners, and an object without
// a device that never calls one.
#include <gtest/gtest.h>

#include "HalPlugIn/FireWireDevice.h"
#include "setup/Zel4AudioAPI.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Answers the audio options from its fields and records what it was asked.
class FakeDevice : public FireWireDevice
{
public:
    // Holds one pointer and no list, so a later call replaces the earlier client and null empties
    // the slot.
    void SetClient(Client* client) override { fClient = client; }
    // Option 0 answers from meters, any other index from wordOut. The index comes in and the value
    // goes back in the same record.
    void GetNthOption(OrvoException*, OrvoNthOption& option) override
    {
        calls.push_back("GetNthOption " + std::to_string(option.fIndex));
        option.fValue = option.fIndex == 0 ? meters : wordOut;
    }
    // Only records the request: meters and wordOut keep their values, so a later GetNthOption does
    // not show what was set.
    void SetNthOption(OrvoException*, OrvoNthOption& option) override
    {
        calls.push_back("SetNthOption " + std::to_string(option.fIndex) + "=" +
                        std::to_string(option.fValue));
    }
    // Option 0 has two items and the other options have wordOutItems, so a test can take the items
    // away. An index at or past the count returns false, which marks the end of the list: with 2
    // items, 0 and 1 succeed and 2 fails.
    bool GetNthOptionItemInfo(OrvoException*, OrvoNthOptionItemInfo& info) override
    {
        calls.push_back("GetNthOptionItemInfo " + std::to_string(info.fOptionIndex) + " " +
                        std::to_string(info.fItemIndex));
        const unsigned items = info.fOptionIndex == 0 ? 2 : wordOutItems;
        if (info.fItemIndex >= items)
            return false;
        std::snprintf(info.fName, sizeof info.fName, "Item %u", info.fItemIndex);
        return true;
    }
    // Offers a single item whose name fills the whole field, so a reader has to stop at the
    // field's length because no zero byte stops it.
    bool GetSRCInfo(OrvoException*, OrvoBankNthItemInfo& info) override
    {
        if (info.fIndex > 0)
            return false;
        std::memset(info.fName, 'S', sizeof info.fName); // a full field, no terminating zero
        return true;
    }
    bool GetAddAudioDelayInfo(OrvoException*, OrvoBankNthItemInfo&) override { return false; }
    // The recorded text follows the driver's flag, so a call with output false reads "in". The
    // state given back is 1 for any bank.
    bool GetBankEnable(OrvoException*, unsigned bank, bool output, unsigned* state) override
    {
        calls.push_back("GetBankEnable " + std::to_string(bank) + (output ? " out" : " in"));
        *state = 1;
        return true;
    }
    // The state word is recorded in decimal, so 0x503 appears as 1283.
    bool SetBankEnable(OrvoException*, unsigned bank, bool output, unsigned state) override
    {
        calls.push_back("SetBankEnable " + std::to_string(bank) + (output ? " out " : " in ") +
                        std::to_string(state));
        return true;
    }
    // The fixed answers from here on record nothing, so a comparison of the whole call list does
    // not see them. GetPhonesAssign answers 1, which differs from the 0 expected of an object
    // without a device.
    unsigned GetCurrentAddAudioDelaySetting(OrvoException*) override { return 0; }
    bool SetAddAudioDelay(OrvoException*, unsigned) override { return true; }
    unsigned GetCurrentSRCSetting(OrvoException*) override { return 0; }
    bool SetSRC(OrvoException*, unsigned) override { return true; }
    unsigned GetPhonesAssign(OrvoException*) override { return 1; }
    void SetPhonesAssign(OrvoException*, unsigned) override {}
    void CommitChanges(OrvoException*, bool) override {}
    bool CardGestalt(OrvoException*, unsigned) override { return false; }
    VardexAPI* GetVardexAPI(OrvoException*) override { return nullptr; }
    TalkbackAPI* GetTalkbackAPI(OrvoException*) override { return nullptr; }
    SMPTEAPI* GetSMPTEAPI(OrvoException*) override { return nullptr; }
    void FlushPrefs(OrvoException*) override {}
    void GetVersionString(OrvoException*, char*, int) override {}
    unsigned GetOpticalSource(OrvoException*, bool) override { return 0; }
    void SetOpticalSource(OrvoException*, bool, unsigned) override {}
    bool GetNthOpticalSourceDesc(OrvoException*, unsigned, char*, int) override { return false; }
    bool GetNthOptionInfo(OrvoException*, OrvoNthOptionInfo&) override { return false; }
    bool GetDeviceIsAudioCapable(OrvoException*) override { return false; }
    void LoadPreset(OrvoException*, unsigned) override {}
    void GetPresetNames(OrvoException*, PresetNames*) override {}
    void SaveStateToPreset(OrvoException*, unsigned, char*) override {}
    unsigned GetMainOutsVolumeAssign(OrvoException*) override { return 0; }
    void SetMainOutsVolumeAssign(OrvoException*, unsigned) override {}
    unsigned ReadQuadlet(OrvoException*, unsigned) override { return 0; }
    void WriteQuadlet(OrvoException*, unsigned, unsigned) override {}
    unsigned GetSMUXMode(OrvoException*) override { return 0; }
    void SetSMUXMode(OrvoException*, unsigned) override {}
    unsigned GetAudioBanksEnabled(OrvoException*) override { return 0; }
    bool GetNumBanks(OrvoException*, bool, unsigned*) override { return false; }
    bool GetBankNthInfo(OrvoException*, unsigned, bool, OrvoBankNthItemInfo&) override { return false; }
    bool GetInputEnabled(OrvoException*, unsigned) override { return false; }
    int GetVardexDelayingDuringConversion(OrvoException*) override { return 0; }
    bool SetVardexDelayingDuringConversion(OrvoException*, int) override { return false; }
    unsigned GetAudioOnlyMode(OrvoException*) override { return 0; }
    int GetGenericItemInfo(OrvoException*, long, OrvoGenericNthItemInfo&) override { return 0; }
    bool SetGenericItem(OrvoException*, long, unsigned) override { return false; }
    unsigned GetCurrentGenericItemSetting(OrvoException*, long) override { return 0; }
    int GetBandwidthRequirements(OrvoException*, BandwidthResults*) override { return 0; }

    // Plays the driver's part in announcing a change. With an empty client slot it does nothing.
    void Tell() { fClient ? fClient->ConfigChanged(this, kConfigChanged) : void(); }
    Client* fClient = nullptr;
    // None of these starts at 0, so a 0 returned for an option cannot have been passed through
    // from here.
    unsigned meters = 1, wordOut = 3, wordOutItems = 2;
    std::vector<std::string> calls;
};

// A listener made with an API object hears it without a call to AddListener, as secondHeard does
// below. One made with null hears nothing until it is added.
struct Counting : Zel4AudioAPI::Listener
{
    using Zel4AudioAPI::Listener::Listener;
    void AudioConfigChanged() override { ++heard; }
    int heard = 0;
};
} // namespace

TEST(Zel4AudioAPI, BankWordsAndBankNumbersAsTheDriverTakesThem)
{
    FakeDevice device;
    Zel4AudioAPIMac api(&device);
    // Both words travel in one call for bank 5, the first in the low byte and the second in the
    // next: 0x3 | 0x5 << 8 = 0x503 = 1283. Only the low four bits of each count, so 0x13 and 0x15
    // produce the same call again.
    api.SetBankEnables(0x3, 0x5);
    api.SetBankEnables(0x13, 0x15);
    // True asks for the input side here, the reverse of the driver's output flag. Bank 7 reaches
    // the driver as bank 0, while bank 2 passes unchanged.
    EXPECT_TRUE(api.GetBankEnable(7, true));
    EXPECT_TRUE(api.GetBankEnable(2, false));
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetBankEnable 5 in 1283", "SetBankEnable 5 in 1283",
                                                      "GetBankEnable 0 in", "GetBankEnable 2 out"}));
}

TEST(Zel4AudioAPI, WithoutWordClockItemsTheOnlyChoiceIsTheSystemClock)
{
    FakeDevice device;
    // With no items, the 3 that the device would answer must not come through: the choice is 0,
    // its name comes from the API itself, and there is no index 1.
    device.wordOutItems = 0;
    Zel4AudioAPIMac api(&device);
    EXPECT_EQ(api.GetOption(Zel4AudioAPI::kModelOption1), 0u);
    UString name;
    ASSERT_TRUE(api.GetOptionNthValue(Zel4AudioAPI::kModelOption1, 0, name));
    EXPECT_EQ(name.utf8_str(), "System Clock");
    EXPECT_FALSE(api.GetOptionNthValue(Zel4AudioAPI::kModelOption1, 1, name));

    // The same API object is used again, so it has to ask the driver for the items anew and not
    // remember that there were none.
    device.wordOutItems = 2;
    EXPECT_EQ(api.GetOption(Zel4AudioAPI::kModelOption1), 3u);
    ASSERT_TRUE(api.GetOptionNthValue(Zel4AudioAPI::kModelOption1, 1, name));
    EXPECT_EQ(name.utf8_str(), "Item 1");
    EXPECT_EQ(api.GetOption(Zel4AudioAPI::kModelOption0), 1u);
    // kModelOption1 is the driver's option 1 and kModelOption0 its option 0. The value 2 has to
    // reach the driver unchanged, and as the last call made.
    api.SetOption(Zel4AudioAPI::kModelOption1, 2);
    EXPECT_EQ(device.calls.back(), "SetNthOption 1=2");
    ASSERT_TRUE(api.GetOptionNthValue(Zel4AudioAPI::kSampleRateConversion, 0, name));
    EXPECT_EQ(name.length(), 64u) << "a full name field is read to its end and not past it";
}

// The device object keeps one client: the object made last hears the driver, and destroying any
// object of the device leaves it with none.
TEST(Zel4AudioAPI, TheDeviceObjectHasOneClientSlot)
{
    // The device is declared before the API objects, so it outlives them; their destructors still
    // clear its client slot.
    FakeDevice device;
    Zel4AudioAPIMac first(&device);
    Counting firstHeard(&first);
    {
        Zel4AudioAPIMac second(&device);
        Counting secondHeard(&second);
        // Only the current client is told. The object first still has its listener, but the slot
        // now points to second.
        device.Tell();
        EXPECT_EQ(firstHeard.heard, 0);
        EXPECT_EQ(secondHeard.heard, 1);
    }
    EXPECT_EQ(device.fClient, nullptr);
    device.Tell();
    EXPECT_EQ(firstHeard.heard, 0) << "the slot was cleared by the other object";
}

TEST(Zel4AudioAPI, ListenersAndAnObjectWithoutDevice)
{
    FakeDevice device;
    Zel4AudioAPIMac api(&device);
    // Starts unattached, so the two AddListener calls make its only entries.
    Counting twice(nullptr);
    api.AddListener(&twice);
    api.AddListener(&twice);
    device.Tell();
    EXPECT_EQ(twice.heard, 2) << "added twice, told twice";
    api.RemoveListener(&twice);
    EXPECT_EQ(api.NumListeners(), 0u) << "removed once, both entries gone";
    {
        Counting none(nullptr); // touches no interface
    }

    // Without a device, each call has its own fallback: false for questions and names, 0 for the
    // phones setting, and no action for the bank words.
    Zel4AudioAPIMac invalid(static_cast<FireWireDevice*>(nullptr));
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_FALSE(invalid.GetBankEnable(1, true));
    invalid.SetBankEnables(0xF, 0xF);
    EXPECT_EQ(invalid.GetPhonesAssign(), 0u);
    UString name;
    EXPECT_FALSE(invalid.GetOptionNthValue(Zel4AudioAPI::kModelOption1, 0, name));
}
