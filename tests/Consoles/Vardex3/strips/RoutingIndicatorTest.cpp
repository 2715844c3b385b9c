// The routing lamps of the USB interfaces' mix master strip, on a table model of each DevType: the
// outputs and the computer a mix reaches, live changes, labels, models that never light, and the
// lamp cells drawn.
#include "StripsRig.h"

#include "strips/MixMasterUIKarvomk3.h"

#include "analysis/AnalysisFieldStyles.h"
#include "analysis/TextView.h"

using namespace StripsTest;

namespace
{

// A table model whose host-input routing (table 8) is found by identifier, with feature 10.
class USBModel : public devicerig::TableDevice
{
public:
    // Only the values the lamps depend on are added: the source of the first output of each pair
    // (0 Main, 2 Line, 4 Phones) and the routing of four host inputs. Tests change them through
    // the two maps instead of building identifiers again.
    USBModel(devicerig::Log& log, DevType type) : TableDevice(log, type, 8, 5, 6)
    {
        for (unsigned long output : {0ul, 2ul, 4ul})
            fOutputs[output] = Add(MakeGlobalID(kSectionOutput, uint32_t(output), 0, 9));
        for (uint32_t host = 0; host < 4; ++host)
            fHosts[host] = Add(MakeGlobalID(kSectionHostInput, host, 0, 1));
    }
    using TableDevice::GetValueByName;
    // Overriding one overload hides the others of the same name, hence the using-declaration
    // above. The four numbers are packed into the same identifier the constructor used, so a
    // lookup matches only if section, indices and parameter all agree.
    Value* GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                          unsigned long parameter) override
    {
        return Find(MakeGlobalID(uint32_t(section), uint32_t(a), uint32_t(b), uint32_t(parameter)));
    }
    bool GetDeviceFeatures(eDeviceFeature feature) override { return feature == 10; }
    // No device value exists in this model, so the lamps and the master strip must work without
    // one.
    Value* GetDeviceValueByName(unsigned long) override { return nullptr; }
    void ApplyAllValues(eApplyAllValues) override {}

    std::map<unsigned long, Value*> fOutputs;
    std::map<uint32_t, Value*> fHosts;
};

void Set(Value* v, float x)
{
    v->SetUIControlValue(x, 0, nullptr);
}

// Gives one character per lamp in the order Main, Line, Phones, computer, with a star for lit.
// ".*.*" therefore means Line and the computer.
std::string Lamps(MixRoutingIndicatorNapril& lamps)
{
    std::string out;
    for (auto lamp : {MixRoutingIndicatorNapril::kMain, MixRoutingIndicatorNapril::kLine,
                      MixRoutingIndicatorNapril::kPhones, MixRoutingIndicatorNapril::kToHost})
        out += lamps.IsLit(lamp) ? "*" : ".";
    return out;
}

TEST(RoutingIndicator, LampsShowTheOutputsAndTheComputerTheMixReaches)
{
    struct Case
    {
        char const* what;
        DevType type;
        unsigned long mix;
        float main, line, phones;
        float hosts[4];
        std::string lamps;
    };
    // An output carries mix m when its value is m + 1, so mix 3 is looked for as 4. A host input
    // carries it when its value is one of the mix's two channels: 14 + 2m and the next on type 15
    // (20 and 21 for mix 3), 20 + 2m and the next on type 21 (26 and 27). One matching host input
    // out of the four is enough. The value 20 thus lights the lamp for mix 3 on the first model
    // but belongs to mix 0 on the second.
    const Case cases[] = {
        {"first model, mix 3 to Line and to host input 2", 15, 3, 0, 4, 0, {0, 0, 20, 0}, ".*.*"},
        {"first model, the mix's right channel to the computer", 15, 3, 0, 0, 0, {21, 0, 0, 0}, "...*"},
        {"first model, mix 0 everywhere", 15, 0, 1, 1, 1, {14, 15, 0, 0}, "****"},
        {"first model, another mix's channels", 15, 3, 3, 5, 2, {22, 18, 0, 0}, "...."},
        {"second model, mix 3 to the computer through 26", 21, 3, 0, 0, 0, {0, 0, 0, 26}, "...*"},
        {"second model, and 27", 21, 3, 0, 0, 4, {27, 0, 0, 0}, "..**"},
        {"second model, 20 is mix 0's", 21, 3, 0, 0, 0, {20, 0, 0, 0}, "...."},
        {"negative routing numbers are 0", 21, 3, 0, 0, 0, {-26, 0, 0, 0}, "...."},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        ControlsTest::UseSkinPictures();
        devicerig::Log log;
        USBModel model(log, c.type);
        Set(model.fOutputs[0], c.main);
        Set(model.fOutputs[2], c.line);
        Set(model.fOutputs[4], c.phones);
        for (uint32_t h = 0; h < 4; ++h)
            Set(model.fHosts[h], c.hosts[h]);
        MixRoutingIndicatorNapril lamps(&model);
        lamps.Connect(c.mix);
        EXPECT_EQ(Lamps(lamps), c.lamps);
        // The model still holds its routing here, so the lamps must go dark because they were
        // disconnected, not because a value changed.
        lamps.Disconnect();
        EXPECT_EQ(Lamps(lamps), "....") << "without its Values every lamp is dark";
    }
}

TEST(RoutingIndicator, AnAssignmentChangedElsewhereRelightsAtOnce)
{
    ControlsTest::UseSkinPictures();
    devicerig::Log log;
    USBModel model(log, 15);
    MixRoutingIndicatorNapril lamps(&model);
    lamps.Connect(1);
    EXPECT_EQ(Lamps(lamps), "....");
    // For mix 1 the output value to match is 2, and 17 below is its right channel on this model
    // (14 + 2 + 1). Neither change is followed by a Connect.
    Set(model.fOutputs[4], 2);
    EXPECT_EQ(Lamps(lamps), "..*.");
    Set(model.fHosts[3], 17);
    EXPECT_EQ(Lamps(lamps), "..**");
    // A lit lamp's picture origin lies 10 pixels to the right of a dark one's. The rows are 15
    // apart, which puts the fourth at 55.
    EXPECT_EQ(lamps.LampImageOrigin(MixRoutingIndicatorNapril::kPhones).x, 57) << "the lit cell";
    EXPECT_EQ(lamps.LampImageOrigin(MixRoutingIndicatorNapril::kMain).x, 47) << "the dark cell";
    EXPECT_EQ(lamps.LampImageOrigin(MixRoutingIndicatorNapril::kToHost).y, 55);
}

TEST(RoutingIndicator, OtherModelsNeverChangeTheirLamps)
{
    ControlsTest::UseSkinPictures();
    devicerig::Log log;
    USBModel model(log, 10);
    // Both 1 here and 14 below would light a lamp for mix 0 on type 15. They are set before and
    // after Connect, so neither the first reading nor a live change may have an effect on type 10.
    Set(model.fOutputs[0], 1);
    MixRoutingIndicatorNapril lamps(&model);
    lamps.Connect(0);
    EXPECT_EQ(Lamps(lamps), "....");
    Set(model.fHosts[0], 14);
    EXPECT_EQ(Lamps(lamps), "....");
}

TEST(RoutingIndicator, LabelsAndPlaces)
{
    ControlsTest::UseSkinPictures();
    devicerig::Log log;
    for (DevType type : {15u, 21u})
    {
        SCOPED_TRACE(type);
        USBModel model(log, type);
        MixRoutingIndicatorNapril lamps(&model);
        // The indicator starts hidden and is shown by whoever places it, as the master strip does
        // in the last test.
        EXPECT_EQ(Place(lamps), "0,0 81x77 hidden");
        char const* texts[4] = {"Main", "Line", "Phones", type == 21 ? "Return" : "ToHost"};
        for (unsigned i = 0; i < 4; ++i)
        {
            auto lamp = static_cast<MixRoutingIndicatorNapril::eLamp>(i);
            EXPECT_EQ(lamps.Label(lamp).GetTextLayout()->GetText().utf8_str(), texts[i]);
            EXPECT_EQ(lamps.Label(lamp).GetOrigin().y, 9 + 15 * i);
        }
    }
    // Without a model there is no type to choose the label texts by, and Connect must still return
    // normally.
    MixRoutingIndicatorNapril none(nullptr);
    none.Connect(2);
    EXPECT_EQ(none.Label(MixRoutingIndicatorNapril::kToHost).GetTextLayout()->GetText().utf8_str(), "");
}

TEST(RoutingIndicator, TheMasterStripOfAUSBModelCarriesTheLampsAndFollowsItsMix)
{
    ControlsTest::UseSkinPictures();
    devicerig::Log log;
    USBModel model(log, 21);
    // Line carries the value 3, which is mix 2 plus 1. The lamp is therefore lit while the master
    // is connected to mix 2 and dark for mix 1, which would need a 2.
    Set(model.fOutputs[2], 3); // mix 2 to Line
    Zorbine::RequestHandler handler;
    MixMasterUIKarvomk3 master(&handler, &model, nullptr);
    // This has to be an ASSERT, since the indicator is dereferenced below and is only expected for
    // this kind of master strip.
    ASSERT_EQ(master.GetKind(), MixMasterUIKarvomk3::kRoutingIndicator);
    EXPECT_EQ(master.FocusButton(), nullptr);
    EXPECT_EQ(Place(*master.RoutingIndicator()), "0,20 81x77 shown");
    master.Connect(2);
    EXPECT_EQ(Lamps(*master.RoutingIndicator()), ".*..");
    master.Disconnect();
    master.Connect(1);
    EXPECT_EQ(Lamps(*master.RoutingIndicator()), "....");
}

} // namespace
