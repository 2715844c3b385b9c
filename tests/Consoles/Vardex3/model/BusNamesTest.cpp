// Mix bus names: default names by visible position, names set and cleared, and the round trip
// through the preferences under "<UID>_BusNames" / "BusName<n>".
#include "model/BusNames.h"
#include "model/DeviceFXReference.h"
#include "model/Value.h"

#include "Prefs/Preference.h"

#include <gtest/gtest.h>

#include "support/TextHelpers.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace busnamestest
{
namespace
{
using testsupport::U;

std::string T(UString const& s)
{
    return s.utf8_str();
}

// A model that hides some mixes: bus 5 is the second enabled mix, bus 6 is not shown.
struct HidingModel : DeviceFXReference
{
    explicit HidingModel(DeviceInfo const& info) : DeviceFXReference(info) {}
    unsigned long GetEnabledMixFromMix(unsigned long mix) const override
    {
        // Mix 5 moves up to position 1 and mix 6 gets the marker 0xFFFF for a hidden mix. Other
        // mixes keep their own number, so position and mix number differ where the test needs them
        // to.
        return mix == 5 ? 1 : mix == 6 ? 0xFFFF : mix;
    }
};

DeviceInfo Info(const char* uid)
{
    DeviceInfo info;
    info.fDeviceUID = U(uid);
    return info;
}
} // namespace

// A default name counts from one at the visible position, not at the mix number: mix 5 sits at
// position 1 and reads "Bus 2".
TEST(BusNames, DefaultNames)
{
    HidingModel model(Info("uid-defaults"));
    BusNames names(&model, 16, U("Bus"));
    UString name;
    names.GetBusName(2, name);
    EXPECT_EQ("Bus 3", T(name));
    names.GetBusName(5, name);
    EXPECT_EQ("Bus 2", T(name));
    // A hidden mix falls back to the text of position 0, so 0xFFFF never shows up as a number in a
    // name.
    names.GetBusName(6, name);
    EXPECT_EQ("Bus 1", T(name));
    // With 16 busses the last index is 15. Index 16 must empty the string, which still holds "Bus
    // 1" from the call before.
    names.GetBusName(16, name);
    EXPECT_EQ("", T(name));
    BusNames::StaticGetMixNameDefault(11, name);
    EXPECT_EQ("Mix 12", T(name));
    BusNames::StaticGetBusNameDefault(0, name);
    EXPECT_EQ("Bus 1", T(name));
    BusNames none(nullptr, 16, U("Bus"));
    none.GetBusNameDefault(0, name);
    EXPECT_EQ("", T(name));
    EXPECT_EQ("uid-defaults_BusNames", T(names.GetPreferenceNodeName()));
}

TEST(BusNames, SetClearSaveAndLoad)
{
    DeviceFXReference model(Info("uid-set"));
    {
        // The inner scope matters: the names reach the preferences when this object is destroyed,
        // and the next block reads them there.
        BusNames names(&model, 16, U("Bus"));
        names.SetBusName(2, U("Drums"));
        names.SetBusName(3, U("Keys"));
        names.SetBusName(16, U("Ignored"));
        UString name;
        names.GetBusName(2, name);
        EXPECT_EQ("Drums", T(name));
        // Setting an empty name is how a name is cleared; the default "Bus 3" then returns both
        // here and in the model's own Value.
        names.SetBusName(2, UString());
        names.GetBusName(2, name);
        EXPECT_EQ("Bus 3", T(name));
        EXPECT_EQ("Bus 3", T(model.GetMixBusValueByName(2, 0, 8)->GetString()));
    } // saved here
    {
        Zorbine::Preference set(U("uid-set_BusNames"));
        UString stored;
        EXPECT_TRUE(set.GetStringProperty(U("BusName2"), stored));
        EXPECT_EQ("", T(stored)) << "a cleared name is written empty";
        EXPECT_TRUE(set.GetStringProperty(U("BusName3"), stored));
        EXPECT_EQ("Keys", T(stored));
        EXPECT_FALSE(set.GetStringProperty(U("BusName16"), stored));
        // Plants an entry one past the last bus, so the load below meets a stored name that has no
        // bus to go to.
        set.SetStringProperty(U("BusName16"), U("Beyond"));
    }
    BusNames again(&model, 16, U("Bus"));
    UString name;
    again.GetBusName(2, name);
    EXPECT_EQ("Bus 3", T(name)) << "an empty stored name is ignored";
    again.GetBusName(3, name);
    EXPECT_EQ("Keys", T(name));
    again.LoadBusNamesAndPopulateDevice();
    EXPECT_EQ("Keys", T(model.GetMixBusValueByName(3, 0, 8)->GetString()));
}

TEST(BusNames, UnusualDeviceIdsKeepTheirOwnSets)
{
    // These ids hold path separators, markup characters, control characters and nothing at all,
    // since the id becomes part of the preference node's name.
    const char* uids[] = {"a/b", "../x", "with space", "quote\"<&>", "ctl\x01\x1f", ""};
    for (const char* uid : uids)
    {
        SCOPED_TRACE(uid);
        DeviceFXReference model(Info(uid));
        {
            BusNames names(&model, 16, U("Bus"));
            // The id doubles as the bus name, so the same characters must also survive as a stored
            // value. The empty id needs a substitute, because an empty name would be read back as
            // the default.
            names.SetBusName(1, U(uid[0] ? uid : "empty"));
        }
        BusNames again(&model, 16, U("Bus"));
        UString name;
        again.GetBusName(1, name);
        EXPECT_EQ(std::string(uid[0] ? uid : "empty"), T(name));
    }
}

} // namespace busnamestest
