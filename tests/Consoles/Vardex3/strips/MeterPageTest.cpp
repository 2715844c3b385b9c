// The METER page on the effects device model: the bars and labels of all seven models against a
// golden file, the page chosen by DevType, the PRE/POST switch re-binding only the input bars and
// the meter display, the "MeterIsPost" preference read at construction and written at
// destruction, and the meter display shown, hidden and moved with the page.
#include "StripsRig.h"

#include "strips/MeterDisplay.h"
#include "strips/MeterPageUI.h"

#include "controls/LevelMeters.h"

#include "Prefs/Preference.h"

using namespace StripsTest;

namespace
{

std::string Bars(char const* row, MeterPageUI& page,
                 MeterBridgeLevel* (MeterPageUI::*bar)(unsigned long) const, unsigned long count)
{
    std::string out;
    for (unsigned long i = 0; i < count; ++i)
        if (MeterBridgeLevel* b = (page.*bar)(i))
            out += std::string(row) + " " + std::to_string(i) + ": " + Place(*b) + " range " +
                   std::to_string(b->GetRange()) + " width " + std::to_string(b->GetWidthKind()) + "\n";
    return out;
}

std::string Describe(MeterPageUI& page)
{
    std::string out = Bars("input", page, &MeterPageUI::InputMeter, 32) +
                      Bars("mix", page, &MeterPageUI::MixMeter, 16) +
                      Bars("output", page, &MeterPageUI::OutputMeter, 32);
    ControlsTest::RecordingCanvas canvas;
    page.Draw(canvas);
    page.GetPrePostButtons()->DrawWithLabels(canvas);
    for (std::string const& op : canvas.fOps)
        out += op + "\n";
    return out;
}

TEST(MeterPage, TheBarsAndLabelsOfEveryModelMatchTheGoldenFile)
{
    struct Case
    {
        char const* name;
        std::function<std::unique_ptr<MeterPageUI>(Device*, Zorbine::View*)> make;
    };
    const Case cases[] = {
        {"Karvomk3", [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIKarvomk3>(d, p); }},
        {"Briskomk3",
         [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIBriskomk3>(d, p); }},
        {"PexarMk3", [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIPexarMk3>(d, p); }},
        {"MolvanMk3",
         [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIMolvanMk3>(d, p); }},
        {"Sorvik", [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUISorvik>(d, p); }},
        {"Napril", [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUINapril>(d, p); }},
        {"NaprilII", [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUINaprilII>(d, p); }},
    };
    std::string text;
    for (Case const& c : cases)
    {
        FXRig rig;
        auto page = c.make(&rig.fModel, &rig.fParent);
        text += std::string("== ") + c.name + "\n" + Describe(*page);
    }
    ExpectGolden(text, "meter-page.golden");
}

TEST(MeterPage, TheDevTypeChoosesTheModelsPage)
{
    ControlsTest::UseSkinPictures();
    struct Case
    {
        DevType type;
        char const* page;
    };
    const Case cases[] = {
        {10, "MeterPageUIKarvomk3"},  {16, "MeterPageUIKarvomk3"},  {22, "MeterPageUIKarvomk3"},
        {11, "MeterPageUIBriskomk3"}, {18, "MeterPageUIBriskomk3"}, {12, "MeterPageUIPexarMk3"},
        {14, "MeterPageUIPexarMk3"},  {13, "MeterPageUIMolvanMk3"}, {20, "MeterPageUISorvik"},
        {15, "MeterPageUINapril"},    {21, "MeterPageUINaprilII"}};
    for (Case const& c : cases)
    {
        DeviceInfo info = FXRig::Info();
        info.fDevType = c.type;
        DeviceFXReference model(info);
        Zorbine::View parent;
        auto page = MeterPageUI::Create(&model, &parent);
        const std::string name = typeid(*page).name();
        EXPECT_NE(std::string::npos, name.find(c.page)) << c.type << " gave " << name;
    }
}

class MeterPageFixture : public ::testing::Test
{
protected:
    std::unique_ptr<MeterPageUI> Make()
    {
        return std::make_unique<MeterPageUIKarvomk3>(&fRig.fModel, &fRig.fParent);
    }
    Value* Input(unsigned long i, unsigned long parameter)
    {
        return fRig.fModel.GetInputChannelValueByName(i, 0, parameter);
    }
    FXRig fRig;
};

TEST_F(MeterPageFixture, ConnectBindsEveryBarAndTheSwitchRebindsOnlyTheInputs)
{
    auto page = Make();
    page->Connect(1, false);
    EXPECT_EQ(Input(0, 25), page->InputMeter(0)->GetLevelValue(0));
    EXPECT_EQ(fRig.fModel.GetMixBusValueByName(3, 0, 5), page->MixMeter(7)->GetLevelValue(0));
    EXPECT_EQ(fRig.fModel.GetOutputChannelValueByName(29, 0, 12), page->OutputMeter(29)->GetLevelValue(0));
    EXPECT_EQ(fRig.Device(3), page->OutputMeter(0)->GetPeakHoldTimeValue());
    // The reference model's pre taps answer range 0: the scale whose top is 0 dB.
    EXPECT_EQ(MeterBridgeLevel::kRangeZero, page->InputMeter(5)->GetRange());
    Value* const mix = page->MixMeter(0)->GetLevelValue(0);
    MeterDisplay* display = page->GetMeterDisplay();
    ASSERT_NE(nullptr, display);
    EXPECT_FALSE(display->IsPost());

    page->RadioStateChanged(page->GetPrePostButtons(), 1, 0);
    EXPECT_TRUE(page->IsPost());
    EXPECT_EQ(Input(0, 26), page->InputMeter(0)->GetLevelValue(0));
    EXPECT_EQ(Input(27, 26), page->InputMeter(27)->GetLevelValue(0));
    EXPECT_EQ(MeterBridgeLevel::kRangePlus, page->InputMeter(5)->GetRange());
    // The range follows the tap; the width stays as built.
    EXPECT_EQ(MeterBridgeLevel::kWidthNarrow, page->InputMeter(5)->GetWidthKind());
    EXPECT_EQ(mix, page->MixMeter(0)->GetLevelValue(0));
    EXPECT_TRUE(display->IsPost());
    EXPECT_EQ(1u, display->GetChannel());

    // The chosen button again, or another group, changes nothing.
    page->RadioStateChanged(page->GetPrePostButtons(), 1, 0);
    page->RadioStateChanged(nullptr, 0, 0);
    page->RadioStateChanged(page->GetPrePostButtons(), 2, 0);
    EXPECT_TRUE(page->IsPost());
    EXPECT_EQ(Input(0, 26), page->InputMeter(0)->GetLevelValue(0));
}

TEST_F(MeterPageFixture, ThePostChoiceIsReadAtConstructionAndWrittenAtDestruction)
{
    const UString domain = fRig.fModel.GetDeviceUID();
    const UString key("MeterIsPost", UString::kUTF8Encoding);
    struct Case
    {
        long stored;
        bool post;
    };
    for (Case const c : {Case{.stored = 1, .post = true}, Case{.stored = 2, .post = false},
                         Case{.stored = 0, .post = false}})
    {
        SCOPED_TRACE(c.stored);
        Zorbine::Preference(domain).SetNumericProperty(key, c.stored);
        auto page = Make();
        EXPECT_EQ(c.post, page->IsPost());
        EXPECT_EQ(c.post ? 1u : 0u, page->GetPrePostButtons()->GetSelected());
        page->RadioStateChanged(page->GetPrePostButtons(), c.post ? 0 : 1, 0);
        page.reset();
        long written = -1;
        ASSERT_TRUE(Zorbine::Preference(domain).GetNumericProperty(key, written));
        EXPECT_EQ(c.post ? 0 : 1, written);
    }
}

TEST_F(MeterPageFixture, TheDisplayIsShownHiddenAndMovedWithThePage)
{
    auto page = Make();
    MeterDisplay* display = page->GetMeterDisplay();
    page->MoveTo(Zorbine::Point{100, 10});
    EXPECT_EQ("129,30 232x83 shown", Place(*display));
    EXPECT_EQ("116,146 257x342 shown", Place(*page));
    page->ShowHide(false);
    EXPECT_FALSE(display->IsVisible());
    EXPECT_FALSE(page->IsVisible());
}

TEST(MeterPageWithoutDevice, DrawsItsBarsButHasNoDisplayAndConnectsNothing)
{
    ControlsTest::UseSkinPictures();
    Zorbine::View parent;
    MeterPageUIKarvomk3 page(nullptr, &parent);
    page.Connect(0, false);
    EXPECT_EQ(nullptr, page.GetMeterDisplay());
    EXPECT_EQ(0u, page.InputMeter(0)->NumRegistrations());
    EXPECT_NE(nullptr, page.OutputMeter(29));
    EXPECT_EQ(nullptr, page.OutputMeter(30));
}

} // namespace
