// The rules of the application's shell that need no device: the device items of the menu, the
// window kinds, sizes and position preferences, and the names read from the audio driver's records.
#include <gtest/gtest.h>

#include "setup/ConsoleApplication.h"
#include "setup/Zel4AudioAPI.h"

#include <cstring>

using namespace Zorbine;

// Two interfaces of one model are told apart by the endings 1 and 2; the first ten items have the
// command keys 0 to 9, the eleventh none.
TEST(DevicesMenu, ItemsNumberTheModelsAndOnlyTheFirstTenHaveKeys)
{
    std::vector<std::pair<std::string, unsigned long>> devices = {
        {"Orvo Zel4", 36}, {"Orvo Lumac", 1}, {"Orvo Zel4", 36}};
    for (int i = 0; i < 8; ++i)
        devices.push_back({"Orvo OQL-SDI", 2});
    const std::vector<DeviceMenuEntry> entries = DeviceMenuEntries(devices);
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries[0], (DeviceMenuEntry{"Orvo Zel4 1", 0x50000, '0'}));
    EXPECT_EQ(entries[1], (DeviceMenuEntry{"Orvo Lumac", 0x50001, '1'}));
    EXPECT_EQ(entries[2], (DeviceMenuEntry{"Orvo Zel4 2", 0x50002, '2'}));
    EXPECT_EQ(entries[3], (DeviceMenuEntry{"Orvo OQL-SDI 1", 0x50003, '3'}));
    EXPECT_EQ(entries[9], (DeviceMenuEntry{"Orvo OQL-SDI 7", 0x50009, '9'}));
    EXPECT_EQ(entries[10], (DeviceMenuEntry{"Orvo OQL-SDI 8", 0x5000A, '\0'}));

    const auto single = DeviceMenuEntries({{"Orvo Lumac", 1}});
    EXPECT_EQ(single.at(0).name, "Orvo Lumac") << "a model that occurs once has no number";
}

TEST(ConsoleWindows, KindsSizesAndPositionPreferences)
{
    struct Kind
    {
        unsigned long id, mask;
    } const kinds[] = {{1, 2}, {2, 2}, {20, 1}, {36, 1}, {0, 0}, {37, 0}};
    for (auto const& k : kinds)
        EXPECT_EQ(KindMaskForSoftwareID(k.id), k.mask) << "software id " << k.id;

    struct Size
    {
        char const* what;
        bool avid, fireWire, firmware;
        ConsoleWindowSize size;
    } const sizes[] = {
        {"Avid window", true, true, true, {401, 331}},
        {"firmware update", false, true, true, {400, 200}},
        {"FireWire", false, true, false, {701, 428}},
        {"PCI card", false, false, false, {700, 497}},
    };
    for (auto const& s : sizes)
        EXPECT_EQ(WindowSizeFor(s.avid, s.fireWire, s.firmware), s.size) << s.what;

    EXPECT_EQ(WindowPosPrefName(36, false), "WindowPos36");
    EXPECT_EQ(WindowPosPrefName(36, true), "WindowPos36A");
    EXPECT_EQ(WindowPosPrefName(1, false), "WindowPos1");
    EXPECT_STREQ(gAppName, "Quellmar");
    EXPECT_EQ(kAutoLaunchCommand, 0x500FEu);
    EXPECT_EQ(kLaunchAudioSetupCommand, 0x500FFu);
    EXPECT_EQ(kFirstDeviceCommand, 0x50000u);
}

// A 64-byte name field is read up to its first zero byte and never past the field, even when the
// driver filled all 64 bytes.
TEST(Zel4AudioNames, NamesStayInsideTheirField)
{
    struct Record
    {
        char name[64];
        char after[8];
    } record;
    std::memset(record.name, 'A', sizeof record.name);
    std::memcpy(record.after, "OVERRUN", 8);
    EXPECT_EQ(MacRomanName(record.name).length(), 64u);
    EXPECT_EQ(ByteName(record.name).length(), 64u);

    char text[64] = "1/4 frame";
    EXPECT_EQ(ByteName(text).utf8_str(), "1/4 frame");
    char roman[64] = "48 kHz \xA5 SRC"; // 0xA5 is the bullet in Mac Roman
    EXPECT_EQ(MacRomanName(roman).utf8_str(), "48 kHz \u2022 SRC");
}
