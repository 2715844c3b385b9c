// The bus-neutral register file and profiles of the simulated interfaces, driven as a bus's
// interface drives them: transactions of quadlet reads and writes and block writes, with and without
// a model's behaviour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimModels/SimBoxModels.h"
#include "SimModels/SimBoxProfile.h"
#include "SimModels/SimBoxInterface.h"
#include "SimModels/SimRegisterFile.h"

namespace
{
// A behaviour that records what reached it and answers from its own state.
class Recorder : public SimBoxBehaviour
{
public:
    bool OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value) override
    {
        writes.push_back(address);
        if (address != kOwn)
            return false;
        regs.Put(kOwn, value + 1); // stores something else itself
        regs.Later([this] { laterRan++; });
        return true;
    }
    void OnRegisterRead(SimRegisterAccess&, uint32_t address, uint32_t& value) override
    {
        if (address == kAnswered)
            value = 0xABCD;
    }
    bool OnBlockWrite(SimRegisterAccess&, uint64_t offset, const uint8_t*, uint32_t length,
                      uint32_t& rcode) override
    {
        if ((offset & 0xFFFFFFFF) != kTaken)
            return false;
        rcode = length == 4 ? kSimBlockComplete : kSimBlockDataError;
        return true;
    }
    uint8_t StatusBits() const override { return 0x20; }

    static constexpr uint32_t kOwn = 0xf0000d00, kAnswered = 0xf0000d04, kTaken = 0x00020000;
    std::vector<uint32_t> writes;
    int laterRan = 0;
};

uint32_t Write(SimRegisterFile& file, uint32_t address, uint32_t value, bool* ranInside = nullptr,
               const int* laterRan = nullptr)
{
    SimRegisterFile::Transaction access(file);
    {
        auto lk = file.Lock();
        file.WriteLocked(address, value, access);
        if (ranInside && laterRan)
            *ranInside = *laterRan != 0;
    }
    access.RunActions();
    return file.Register(address);
}
} // namespace

// The plain file: power-on values of the profile, the version word read-only, the status address
// valid only once both halves are written and the low half is not all ones, the preset command
// storing the name registers under a preset, and every access logged in order.
TEST(SimRegisterFile, PlainFileKeepsThePowerOnWordsTheStatusAddressAndThePresets)
{
    const SimBoxProfile& profile = SimBoxProfileFor(9);
    SimRegisterFile file(profile);
    file.AddPresets();
    EXPECT_EQ(file.Register(profile.configRegister), profile.initialConfig);
    EXPECT_EQ(file.Register(SimReg::kPersistent), profile.persistentWord);
    EXPECT_EQ(file.Register(SimReg::kStatusAddressLo), 0xffffffffu);
    EXPECT_EQ(file.Register(SimReg::kPresetNames + 16 * 9), 0x50726573u) << "\"Pres\" of \"Preset 10\"";
    EXPECT_EQ(file.Register(SimReg::kPresetNames + 16 * 9 + 4), 0x65742031u) << "\"et 1\"";
    EXPECT_EQ(file.Register(SimReg::kPresetNames + 16 * 9 + 8), 0x30202020u) << "\"0\" and spaces";

    EXPECT_EQ(Write(file, SimReg::kHardwareVersion, 1), profile.hardwareVersion) << "read-only";
    EXPECT_FALSE(file.StatusAddressValid());
    Write(file, SimReg::kStatusAddressLo, 0x1000);
    EXPECT_FALSE(file.StatusAddressValid()) << "the high half is not written";
    Write(file, SimReg::kStatusAddressHi, 0xffc20001);
    EXPECT_TRUE(file.StatusAddressValid());
    Write(file, SimReg::kStatusAddressLo, 0xffffffff);
    EXPECT_FALSE(file.StatusAddressValid()) << "all ones withdraws it";

    Write(file, SimReg::kPresetName, 0x41424344);
    Write(file, SimReg::kPresetCommand, 0x02000003);
    EXPECT_EQ(file.Register(SimReg::kPresetNames + 16 * 3), 0x41424344u);
    Write(file, SimReg::kPresetCommand, 0x01000004);
    EXPECT_EQ(file.Register(SimReg::kPresetNames + 16 * 4), 0x50726573u) << "only command 2 stores";

    EXPECT_EQ(file.WritesTo(SimReg::kStatusAddressLo), (std::vector<uint32_t>{0x1000, 0xffffffff}));
    EXPECT_EQ(file.Accesses().size(), 7u);
    file.ClearAccesses();
    EXPECT_TRUE(file.Accesses().empty());
}

// A file without presets leaves the preset command alone; no data address is announced while both
// words are 0 or all ones.
TEST(SimRegisterFile, WithoutPresetsTheCommandStoresNothingAndTheDataAddressNeedsAWord)
{
    SimRegisterFile file(SimBoxProfileFor(53));
    Write(file, SimReg::kPresetName, 0x41424344);
    Write(file, SimReg::kPresetCommand, 0x02000003);
    EXPECT_EQ(file.Register(SimReg::kPresetNames + 16 * 3), 0u);
    EXPECT_FALSE(file.DataAddress());
    Write(file, SimReg::kDataAddress, 0xffffffff);
    Write(file, SimReg::kDataAddress + 4, 0xffffffff);
    EXPECT_FALSE(file.DataAddress());
    Write(file, SimReg::kDataAddress, 0x0000ffc0);
    Write(file, SimReg::kDataAddress + 4, 0x2000);
    ASSERT_TRUE(file.DataAddress());
    EXPECT_EQ(*file.DataAddress(), std::make_pair(0x0000ffc0u, 0x2000u));
}

// With a behaviour: it stores what it wants, answers reads, takes blocks, adds its status bits, and
// what it hands to Later runs after the lock is released (so it may take the lock again).
TEST(SimRegisterFile, TheBehaviourSeesEveryAccessAndItsActionsRunAfterTheLock)
{
    SimRegisterFile file(SimBoxProfileFor(0));
    struct Owner : SimBoxInterface
    {
        Owner() : SimBoxInterface(SimBoxProfileFor(0), 0) {}
        uint64_t GUID() const override { return 1; }
        bool SendStatusQuadlet(uint32_t q) override
        {
            sent.push_back(q);
            return true;
        }
        bool SendDataBlock(const std::vector<uint8_t>&) override { return false; }
        bool Streaming() const override { return false; }
        void SetUnresponsive(bool) override {}
        void Unplug() override {}
        bool Plugged() const override { return true; }
        std::vector<uint32_t> sent;
    } owner;
    auto recorder = std::make_unique<Recorder>();
    Recorder* r = recorder.get();
    file.SetBehaviour(std::move(recorder), owner);
    ASSERT_EQ(file.Behaviour(), r);

    bool ranInside = true;
    EXPECT_EQ(Write(file, Recorder::kOwn, 5, &ranInside, &r->laterRan), 6u) << "the behaviour's own store";
    EXPECT_FALSE(ranInside) << "a Later action ran under the lock";
    EXPECT_EQ(r->laterRan, 1);
    EXPECT_EQ(Write(file, 0xf0000d08, 7), 7u) << "not handled: the plain file stores it";

    SimRegisterFile::Transaction access(file);
    {
        auto lk = file.Lock();
        EXPECT_EQ(file.ReadLocked(Recorder::kAnswered, access), 0xABCDu);
        const uint8_t bytes[4] = {1, 2, 3, 4};
        struct Case
        {
            uint32_t address, length;
            bool window;
            uint32_t rcode;
        };
        const Case cases[] = {
            {.address = Recorder::kTaken, .length = 4, .window = false, .rcode = kSimBlockComplete},
            {.address = Recorder::kTaken, .length = 3, .window = false, .rcode = kSimBlockDataError},
            {.address = SimReg::kPacketWindow, .length = 4, .window = false, .rcode = kSimBlockAddressError},
            {.address = SimReg::kPacketWindow, .length = 4, .window = true, .rcode = kSimBlockComplete},
            {.address = SimReg::kPacketWindowEnd - 2,
             .length = 4,
             .window = true,
             .rcode = kSimBlockAddressError},
        };
        for (const Case& c : cases)
            EXPECT_EQ(file.BlockWriteLocked(0xFFFF00000000ull | c.address, bytes, c.length, c.window, access),
                      c.rcode)
                << std::hex << c.address << " " << c.length;
    }
    access.RunActions();
    EXPECT_EQ(file.BlockWrites().size(), 2u);
    EXPECT_EQ(file.Accesses().back().value, 0xABCDu) << "reads are logged with the answer";

    EXPECT_EQ(file.StatusByteQuadlet(0x02), 0x22FFFFFFu) << "the behaviour's bits added";
    file.SetFootSwitch(true);
    EXPECT_EQ(file.StatusByteQuadlet(0x81), 0x21FFFFFFu) << "bit 31 and the caller's bit 0 dropped";
}

// Every known model has a profile by box type and by name (case ignored), and the factory makes
// a behaviour for each but the plain types.
TEST(SimBoxProfile, KnownModelsByTypeAndNameAndTheirModels)
{
    for (uint32_t type = 0; type < 128; ++type)
    {
        const SimBoxProfile& p = SimBoxProfileFor(type);
        if (!p.known)
        {
            EXPECT_STREQ(p.name, "Unknown");
            EXPECT_EQ(SimMakeBoxBehaviour(type), nullptr) << type;
            continue;
        }
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.boxType, type);
        std::string lower = p.name;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(SimBoxProfileNamed(lower), &p);
        EXPECT_NE(SimMakeBoxBehaviour(type), nullptr);
    }
    EXPECT_EQ(SimBoxProfileNamed("Unknown"), nullptr);
    EXPECT_EQ(SimBoxProfileNamed("Karvo "), nullptr);
    EXPECT_EQ(SimBoxProfileNamed(""), nullptr);
}

// The rate code of a configuration word and what follows from it; codes above 5 count as 0.
TEST(SimBoxProfile, RateCodesGiveTheRateAndTheFramesPerPacket)
{
    struct Case
    {
        uint32_t config, code, rate, multiplier;
    };
    const Case cases[] = {
        {.config = 0x000, .code = 0, .rate = 44100, .multiplier = 1},
        {.config = 0x1ff, .code = 1, .rate = 48000, .multiplier = 1},
        {.config = 0x300, .code = 3, .rate = 96000, .multiplier = 2},
        {.config = 0x500, .code = 5, .rate = 192000, .multiplier = 4},
        {.config = 0x600, .code = 0, .rate = 44100, .multiplier = 1},
        {.config = 0x700, .code = 0, .rate = 44100, .multiplier = 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(SimRateCode(c.config), c.code);
        EXPECT_EQ(SimRateOfCode(SimRateCode(c.config)), c.rate);
        EXPECT_EQ(SimRateMultiplier(SimRateCode(c.config)), c.multiplier);
    }
    EXPECT_EQ(SimRateOfCode(7), 44100u);
}
