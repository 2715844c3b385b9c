// The Zel4's Avid audio bank choices over a register and an audio interface of the test's own.
#include <gtest/gtest.h>

#include "setup/FireWireAudioSettings.h"

#include <string>
#include <vector>

using AvidPlugIn::FireWireAudioSettings;

namespace
{
// The interface's register: four 3-bit fields and a state, and the writes in order.
struct Register : AvidPlugIn::AvidAudioBankRegister
{
    // Reads return whatever the fields hold, so a second settings object built on the same
    // register sees what an earlier one wrote.
    unsigned long GetAvidAudioBank(int bank, bool input) override { return fields[Index(bank, input)]; }
    void SetAvidAudioBank(int bank, bool input, unsigned long value, unsigned long send) override
    {
        // The field keeps three bits while the log below records the value as passed: 9 would be
        // stored as 1 but logged as "=9".
        fields[Index(bank, input)] = value & 7;
        // Bank 2 input with value 4 and send 0 logs "in2=4"; a non-zero send adds " now". The
        // tests compare these strings exactly.
        writes.push_back(std::string(input ? "in" : "out") + std::to_string(bank) + "=" +
                         std::to_string(value) + (send ? " now" : ""));
    }
    unsigned long GetAvidAudioBankState() override { return state; }
    void SetAvidAudioBankState(unsigned long s, unsigned long send) override
    {
        state = s;
        writes.push_back("state=" + std::to_string(s) + (send ? " now" : ""));
    }
    // Outputs take places 0 and 1, inputs 2 and 3. A bank other than 2 lands on the first place of
    // its direction, so a wrong bank number shows in the log, not here.
    static int Index(int bank, bool input) { return (input ? 2 : 0) + (bank == 2 ? 1 : 0); }
    unsigned long fields[4] = {0, 0, 0, 0};
    unsigned long state = 0;
    std::vector<std::string> writes;
};

// The audio driver's enabled banks: bit b of the input or output mask.
struct Driver : Zel4AudioAPI
{
    bool IsValid() override { return true; }
    bool GetBankEnable(unsigned long bank, bool input) override
    {
        // Recorded before answering, so a test can prove that the driver was not consulted at all,
        // whatever the answer would have been.
        asked.push_back(static_cast<int>(bank));
        // With inputs 0xA, banks 1 and 3 answer true and banks 0 and 2 false.
        return ((input ? inputs : outputs) >> bank) & 1;
    }
    void SetBankEnables(unsigned long, unsigned long) override {}
    unsigned long GetPhonesAssign() override { return 0; }
    void SetPhonesAssign(unsigned long) override {}
    bool GetOptionNthValue(OptionIndex, unsigned long, UString&) override { return false; }
    unsigned long GetOption(OptionIndex) override { return 0; }
    void SetOption(OptionIndex, unsigned long) override {}
    unsigned long inputs = 0, outputs = 0;
    std::vector<int> asked;
};
} // namespace

TEST(FireWireAudioSettings, AFreshInterfaceWithoutDriverShowsTheDefaultsAndWritesNothing)
{
    Register reg;
    FireWireAudioSettings settings(&reg, nullptr);
    EXPECT_EQ(settings.GetBankSetting(1, false), FireWireAudioSettings::kAnalog);
    EXPECT_EQ(settings.GetBankSetting(2, false), FireWireAudioSettings::kNone);
    EXPECT_EQ(settings.GetBankSetting(1, true), FireWireAudioSettings::kAnalog);
    EXPECT_EQ(settings.GetBankSetting(2, true), FireWireAudioSettings::kNone);
    EXPECT_TRUE(reg.writes.empty());
}

TEST(FireWireAudioSettings, TheDriversEnabledBanksSeedTheSettings)
{
    struct Case
    {
        char const* what;
        unsigned long inputs;
        // Enabled driver banks fill bank 1 and then bank 2 in ascending order: mask 0xA gives 1
        // and 3. With nothing left to place, bank 1 falls back to 0 (analog) and bank 2 to 4
        // (none).
        unsigned long bank1, bank2;
    } const cases[] = {
        {"AES/EBU and SDI", (1 << 1) | (1 << 3), 1, 3},
        {"only ADAT", 1 << 2, 2, 4},
        {"none", 0, 0, 4},
        {"analog and AES/EBU", 0x3, 0, 1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Register reg;
        Driver driver;
        driver.inputs = c.inputs;
        FireWireAudioSettings settings(&reg, &driver);
        EXPECT_EQ(settings.GetBankSetting(1, true), c.bank1);
        EXPECT_EQ(settings.GetBankSetting(2, true), c.bank2);
        EXPECT_EQ(reg.state, FireWireAudioSettings::kStateFromAudioDriver);
        // Four bank fields and the state. It has to be an ASSERT because back() and writes[0]
        // below need a non-empty list.
        ASSERT_EQ(reg.writes.size(), 5u);
        EXPECT_EQ(reg.writes.back(), "state=4096 now") << "one send with all five fields";
        EXPECT_EQ(reg.writes[0].find("now"), std::string::npos);
    }
}

TEST(FireWireAudioSettings, ACommittedChoiceIsKeptAgainstTheDriver)
{
    Register reg;
    Driver driver;
    // Bit 3 would seed input bank 1 with 3, which differs from the 2 committed below, so a renewed
    // seeding could not go unnoticed.
    driver.inputs = 0x8;
    {
        FireWireAudioSettings settings(&reg, nullptr);
        settings.SetBankSetting(1, true, FireWireAudioSettings::kADAT);
        settings.SetBankSetting(2, false, FireWireAudioSettings::kAESEBU);
        EXPECT_TRUE(reg.writes.empty()) << "kept in the object until committed";
        // The scope ends here, so the later object can learn the choices only through the
        // register.
        settings.CommitBankSettings();
    }
    EXPECT_EQ(reg.state, FireWireAudioSettings::kStateCommitted);
    // Outputs go before inputs and the state goes last with the send. The two banks nobody chose
    // are written too, with their defaults 0 and 4.
    EXPECT_EQ(reg.writes, (std::vector<std::string>{"out1=0", "out2=1", "in1=2", "in2=4", "state=8192 now"}));
    FireWireAudioSettings later(&reg, &driver);
    EXPECT_EQ(later.GetBankSetting(1, true), FireWireAudioSettings::kADAT);
    EXPECT_EQ(later.GetBankSetting(2, false), FireWireAudioSettings::kAESEBU);
    EXPECT_TRUE(driver.asked.empty()) << "the driver is not asked once a choice is committed";
}

// Each (bank, direction) has its own setting; a bank other than 1 or 2 is neither stored nor read
// from a neighbour's place.
TEST(FireWireAudioSettings, BanksAreAddressedOnlyAsOneAndTwo)
{
    struct Case
    {
        int bank;
        bool input;
        // The index is 0 or 1 for outputs and 2 or 3 for inputs; -1 marks a bank that has no
        // place.
        int index;
    } const cases[] = {{1, false, 0},  {2, false, 1},  {1, true, 2},  {2, true, 3},
                       {0, false, -1}, {3, false, -1}, {3, true, -1}, {-1, true, -1}};
    for (auto const& c : cases)
        EXPECT_EQ(FireWireAudioSettings::SettingIndex(c.bank, c.input), c.index) << c.bank << " " << c.input;

    Register reg;
    FireWireAudioSettings settings(&reg, nullptr);
    // Without the range check, output bank 3 would compute to index 2, which is input bank 1, and
    // input bank 0 to index 1, which is output bank 2. The checks below look at exactly those two
    // neighbours.
    settings.SetBankSetting(3, false, FireWireAudioSettings::kSDI);
    settings.SetBankSetting(0, true, FireWireAudioSettings::kSDI);
    EXPECT_EQ(settings.GetBankSetting(1, true), FireWireAudioSettings::kAnalog)
        << "no write past output bank 2";
    EXPECT_EQ(settings.GetBankSetting(2, false), FireWireAudioSettings::kNone);
    EXPECT_EQ(settings.GetBankSetting(3, false), FireWireAudioSettings::kNone);
}
