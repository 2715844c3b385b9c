// Configurations loaded from the configurations file on the earlier FireWire and the Glendo links
// over the real driver plug-in: a setting the interface refuses, or a number no setting takes,
// is passed over with a message naming it, and every later setting still loads. The same for a
// configuration imported from the earlier FireWire console's file.
#include "ConfigFileRig.h"
#include "GlendoLinkRig.h"
#include "LegacyLinkRig.h"

#include <cstdint>
#include <string>

namespace
{
using legacyrig::BusInput;
using legacyrig::MixBus;

// The bad setting first, then settings that load after it: mix 1's cross-point of input 2 and
// mix 1's own fader. `mix0` is the content of mix 0's container.
std::string Sections(std::string const& mix0)
{
    return "<XSET name=\"Bus\"><XSET name=\"0\">" + mix0 +
           "</XSET><XSET name=\"1\"><XSET name=\"Input\"><XSET name=\"2\">" +
           PageXML("PageMixInput", "Fader", "1000") + "</XSET></XSET>" +
           PageXML("PageMix", "BusFader", "2000") + "</XSET></XSET>\n";
}

std::string CrossPoint0(std::string const& key, std::string const& number)
{
    return "<XSET name=\"Input\"><XSET name=\"0\">" + PageXML("PageMixInput", key, number) + "</XSET></XSET>";
}

struct BadSetting
{
    const char* what;
    std::string mix0;  // mix 0's container in the file
    uint32_t id;       // the value concerned
    std::string named; // what the message says of it
};

const BadSetting kBadSettings[] = {
    {"a pan beyond the right", CrossPoint0("Pan", "300"), BusInput(0, 0, 3),
     "\"Pan\" of PageMixInput (mix 0, input 0) 300 was refused by the interface"},
    {"a negative pan", CrossPoint0("Pan", "-1"), BusInput(0, 0, 3),
     "\"Pan\" of PageMixInput (mix 0, input 0) -1 was refused by the interface"},
    {"a fader above 0 dB", CrossPoint0("Fader", "40000"), BusInput(0, 0, 4),
     "\"Fader\" of PageMixInput (mix 0, input 0) 40000 was refused"},
    {"a negative fader", CrossPoint0("Fader", "-5"), BusInput(0, 0, 4),
     "\"Fader\" of PageMixInput (mix 0, input 0) -5 was refused"},
    {"a mix fader far too loud", PageXML("PageMix", "BusFader", "1000000"), MixBus(0, 3),
     "\"BusFader\" of PageMix (mix 0) 1000000 was refused"},
    {"a fader that is not a number", CrossPoint0("Fader", "nan"), BusInput(0, 0, 4),
     "\"Fader\" of PageMixInput (mix 0, input 0) nan is not a finite number"},
    {"a fader of 2^31", CrossPoint0("Fader", "2147483648"), BusInput(0, 0, 4),
     "\"Fader\" of PageMixInput (mix 0, input 0) 2147483648 is beyond what any setting takes"},
};

// Loads each bad setting with the later ones on the rig's model and link; the bad one keeps its
// value, the later ones reach the interface, and the message names the bad one.
template <class Rig> void LoadEachBadSettingWithLaterOnes(Rig& rig)
{
    ConfigFileRig store;
    ConfigManager manager(rig.model.get(), nullptr);
    for (BadSetting const& bad : kBadSettings)
    {
        SCOPED_TRACE(bad.what);
        store.fNotices.clear();
        rig.Edit(BusInput(1, 2, 4), 0);
        rig.Edit(MixBus(1, 3), 0);
        const float before = rig.Number(bad.id);
        store.WriteFile("Early", Sections(bad.mix0));

        EXPECT_NO_THROW(EXPECT_TRUE(ConfigFileRig::LoadTheOnlyConfiguration(manager)));
        EXPECT_EQ(rig.Number(bad.id), before) << "the bad setting is not kept";
        EXPECT_EQ(rig.Number(BusInput(1, 2, 4)), 1000.0f);
        EXPECT_EQ(rig.Number(MixBus(1, 3)), 2000.0f);
        EXPECT_EQ(rig.Block(1, 2).fVolume, 1000) << "the later settings reach the interface";
        EXPECT_EQ(rig.iface.fBlock.fBuses[1].fVolume, 2000);
        ASSERT_EQ(store.fNotices.size(), 1u);
        EXPECT_NE(store.fNotices[0].find("\"Early\""), std::string::npos) << store.fNotices[0];
        EXPECT_NE(store.fNotices[0].find(bad.named), std::string::npos) << store.fNotices[0];
    }
}

TEST(LinkConfigLoad, EarlierFireWireLoadsEverySettingAfterABadOne)
{
    legacyrig::LegacyLinkRig rig("Orvo Zozovoz2", 2);
    LoadEachBadSettingWithLaterOnes(rig);
}

TEST(LinkConfigLoad, GlendoLoadsEverySettingAfterABadOne)
{
    glendorig::GlendoRig rig;
    LoadEachBadSettingWithLaterOnes(rig);
}

// A FireWire console file of version 1.0 with numbers out of every range early in it: the import
// keeps them as they are, and loading the imported configuration passes over those the
// interface refuses or no setting takes, with a message, and applies the rest.
TEST(LinkConfigLoad, AnImportedFileWithNumbersOutOfRangeLoadsTheRest)
{
    std::string bytes;
    auto num = [&bytes](uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    auto text = [&bytes](std::string const& t)
    {
        bytes += t;
        bytes.push_back('\0');
    };
    text("com.orvo.firewire.vardex.config.file");
    num(1);
    num(0);
    for (int i = 0; i < 16; ++i)
        num(0); // boost and level switches
    for (uint32_t bus = 0; bus < 4; ++bus)
    {
        text("");
        num(0);                                                          // assign
        num(0);                                                          // mute
        num(bus == 0 ? static_cast<uint32_t>(-5) : bus == 3 ? 4321 : 0); // fader
        for (uint32_t input = 0; input < 20; ++input)
        {
            uint32_t fader = 0, pan = 0;
            if (bus == 0 && input == 0)
                fader = 0x7FFFFFFF;
            if (bus == 0 && input == 1)
                pan = 1000;
            if (bus == 0 && input == 2)
                fader = 40000;
            if (bus == 3 && input == 19)
                fader = 1234;
            num(0); // solo
            num(0); // mute
            num(fader);
            num(pan);
        }
    }
    ConfigFileRig store;
    const std::string path = store.Scratch() + "/Out of range.fwvx";
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    legacyrig::LegacyLinkRig rig("Orvo Zozovoz2", 2);
    ConfigManager manager(rig.model.get(), nullptr);
    ConfigManager::UpdateConfigNames();
    manager.ImportFromFile(Zorbine::FileSpecification(testsupport::U(path)));
    ASSERT_TRUE(store.fNotices.empty()) << store.fNotices.front();

    EXPECT_NO_THROW(EXPECT_TRUE(ConfigFileRig::LoadTheOnlyConfiguration(manager)));
    EXPECT_EQ(rig.Block(3, 19).fVolume, 1234);
    EXPECT_EQ(rig.iface.fBlock.fBuses[3].fVolume, 4321);
    EXPECT_EQ(rig.Block(0, 3).fPan, 64) << "a centred pan of 0 is 64";
    ASSERT_EQ(store.fNotices.size(), 1u);
    const std::string& message = store.fNotices[0];
    for (const char* named :
         {"\"Fader\" of PageMixInput (mix 0, input 0) 2147483648 is beyond what any setting takes",
          "\"Pan\" of PageMixInput (mix 0, input 1) 1064 was refused",
          "\"Fader\" of PageMixInput (mix 0, input 2) 40000 was refused",
          "\"BusFader\" of PageMix (mix 0) -5 was refused"})
        EXPECT_NE(message.find(named), std::string::npos) << named << "\n" << message;
}
} // namespace
