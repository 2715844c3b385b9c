// The Avid audio setup window's own rules: the names of the bank settings and which sound-system
// device UID is the audio side of a video interface.
#include "AvidAudioConsole/AvidAudioConsole.h"
#include "SetupFixture.h"
#include "lib/OrvoVideoCoreAudioDevice.h"

#include <gtest/gtest.h>

using namespace Zorbine;

TEST(AvidAudioConsole, BankNamesFollowTheDirection)
{
    quellmartest::UseQuellmarResources();
    // Bank 3 appears in both directions because its name depends on them: SDI as an input,
    // SDI/HDMI as an output. Numbers without a name, such as 4 and 7, must give "Unknown".
    struct Case
    {
        unsigned long bank;
        bool input;
        char const* name;
    } const cases[] = {{0, true, "Analog"},    {1, false, "AES/EBU"}, {2, true, "ADAT"},   {3, true, "SDI"},
                       {3, false, "SDI/HDMI"}, {4, false, "Unknown"}, {7, true, "Unknown"}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bank) + (c.input ? " in" : " out"));
        EXPECT_EQ(BankToString(c.bank, c.input).utf8_str(), c.name);
    }
}

TEST(AvidAudioConsole, AnInterfacesAudioDeviceIsKnownByItsGUID)
{
    const UString partner("com_orvo_driver_FWA_Engine:01a2b3c4d5", UString::kUTF8Encoding);
    // A match needs the same driver name in front and the same GUID as the whole last part after a
    // colon. What stands between them may differ, as with "bus0". The row with "x01a2b3c4d5" ends
    // in the right digits but is refused, so comparing only the end of the string would not do.
    struct Case
    {
        char const* uid;
        bool same;
    } const cases[] = {
        {"com_orvo_driver_FWA_Engine:01a2b3c4d5", true},
        {"com_orvo_driver_FWA_Engine:bus0:01a2b3c4d5", true}, // with the unit's location
        {"com_orvo_driver_FWA_Engine:01a2b3c4d6", false},     // another unit
        {"com_orvo_driver_FWA_Engine:bus0:01a2b3c4d6", false},
        {"com_orvo_driver_PCIVideo_AudioEngine:01a2b3c4d5", false},
        {"com_orvo_driver_FWA_Engine:x01a2b3c4d5", false},
        {"", false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(LionAVSyncAudioDevice::IsPartnerUID(UString(c.uid, UString::kUTF8Encoding), partner),
                  c.same);
    }
    // An empty partner must match nothing, even a well-formed UID.
    EXPECT_FALSE(LionAVSyncAudioDevice::IsPartnerUID(partner, UString())) << "no partner, no device";
}
