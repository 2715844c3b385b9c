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

// Asks the getter for each index from 0 to count - 1 and writes a line for each bar it returns. A
// null answer adds no line, so count only has to be an upper limit: a model with 10 inputs gives
// 10 lines for a count of 32. The number printed is the getter's own index, so a gap in a row
// would show in the text.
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

// Puts the bars' geometry first and the drawing operations after it. The counts 32, 16 and 32
// cover the longest rows of the seven models, and shorter rows simply end earlier. The order of
// the parts is fixed by the golden file, so moving one changes the expected text.
std::string DescribeMeterPage(MeterPageUI& page)
{
    std::string out = Bars("input", page, &MeterPageUI::InputMeter, 32) +
                      Bars("mix", page, &MeterPageUI::MixMeter, 16) +
                      Bars("output", page, &MeterPageUI::OutputMeter, 32);
    // One canvas records both calls, so the operations come out in call order: the page's own
    // drawing, then the switch with its labels.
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
        // Returns the base pointer, so that one loop can build and describe seven different
        // classes.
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
        // A new rig for each model keeps one page's state out of the next. It is declared before
        // the page, so the page is destroyed first, while the model and the parent it was given
        // still exist.
        FXRig rig;
        auto page = c.make(&rig.fModel, &rig.fParent);
        text += std::string("== ") + c.name + "\n" + DescribeMeterPage(*page);
    }
    // All models go into one text and are compared once, so the order of the cases is part of the
    // golden file. The "==" lines tell the models apart in a difference.
    ExpectGolden(text, "meter-page.golden");
}

// Every bar where the page's layout puts it: rows at y 22, 134 and 247, the x positions of each
// model's tables, 67 pixels high and 5, 9 or 18 wide by its width kind, with its range kind; each
// number as the layout states it, not taken from the code's own output.
TEST(MeterPage, EveryBarSitsAtItsStatedPlaceWithItsStatedScale)
{
    using Xs = std::vector<int>;
    // One row of bars as the layout states it. The length of x is also the expected number of
    // bars, since the first index past it must give null.
    struct Row
    {
        Xs x;
        int range, width; // kinds
    };
    struct Case
    {
        char const* name;
        std::function<std::unique_ptr<MeterPageUI>(Device*, Zorbine::View*)> make;
        Row inputs, mixes, outputs;
        int naprilWideInputs = 0; // the first inputs of a Napril are 18 wide
    };
    // Shared by the five models other than the two Naprils; a change here changes what is expected
    // of each of them.
    const Xs effectsMixes{16, 27, 45, 56, 74, 85, 103, 114, 135, 146, 164, 175, 193, 204, 222, 233};
    // Used by Briskomk3 and MolvanMk3. Karvomk3 has 28 inputs too, but its bars 2 to 7 stand
    // elsewhere, so it states its own table.
    const Xs briskoInputs{16,  22,  28,  34,  41,  47,  53,  59,  71,  77,  89,  95,  107, 113,
                          119, 125, 132, 138, 144, 150, 162, 168, 174, 180, 187, 193, 199, 205};
    const Xs naprilInputs{30, 68, 108, 118, 162, 172};
    // Used three times: for the outputs of Napril and for both the mixes and the outputs of
    // NaprilII.
    const Xs naprilIIRows{38, 48, 93, 103, 143, 153, 198, 208};
    const Case cases[] = {
        {.name = "Karvomk3",
         .make = [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIKarvomk3>(d, p); },
         .inputs = {{16,  22,  34,  40,  46,  52,  59,  65,  71,  77,  89,  95,  107, 113,
                     119, 125, 132, 138, 144, 150, 162, 168, 174, 180, 187, 193, 199, 205},
                    0,
                    0},
         .mixes = {effectsMixes, 0, 1},
         .outputs = {{16,  22,  37,  43,  49,  55,  62,  68,  74,  80,  94,  100, 115, 121, 135,
                      141, 147, 153, 160, 166, 172, 178, 193, 199, 205, 211, 218, 224, 230, 236},
                     1,
                     0}},
        {.name = "Briskomk3",
         .make = [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIBriskomk3>(d, p); },
         .inputs = {briskoInputs, 0, 0},
         .mixes = {effectsMixes, 0, 1},
         .outputs = {{14,  20,  32,  38,  44,  50,  57,  63,  69,  75,  87,  93,  105, 111, 123, 129,
                      141, 147, 153, 159, 166, 172, 178, 184, 195, 201, 207, 213, 220, 226, 232, 238},
                     1,
                     0}},
        {.name = "PexarMk3",
         .make = [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIPexarMk3>(d, p); },
         .inputs = {{46, 56, 66, 76, 88, 98, 108, 118, 158, 168}, 0, 1},
         .mixes = {effectsMixes, 0, 1},
         .outputs = {{28, 38, 68, 78, 88, 98, 110, 120, 130, 140, 170, 180, 210, 220}, 1, 1}},
        {.name = "MolvanMk3",
         .make = [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUIMolvanMk3>(d, p); },
         .inputs = {briskoInputs, 0, 0},
         .mixes = {effectsMixes, 0, 1},
         .outputs = {{16,  22,  28,  34,  41,  47,  53,  59,  74,  80,  94,  100, 115, 121, 135,
                      141, 147, 153, 160, 166, 172, 178, 193, 199, 205, 211, 218, 224, 230, 236},
                     1,
                     0}},
        {.name = "Sorvik",
         .make = [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUISorvik>(d, p); },
         .inputs = {{16, 26, 45, 55, 75, 85, 95, 105, 125, 135, 145, 155, 167, 177, 187, 197}, 0, 1},
         .mixes = {effectsMixes, 0, 1},
         .outputs = {{27, 37, 62, 72, 97, 107, 145, 155, 165, 175, 187, 197, 207, 217}, 1, 1}},
        {.name = "Napril",
         .make = [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUINapril>(d, p); },
         .inputs = {naprilInputs, 1, 1},
         .mixes = {{32, 43, 75, 86, 118, 129, 161, 172, 204, 215}, 1, 1},
         .outputs = {naprilIIRows, 1, 1},
         .naprilWideInputs = 2},
        {.name = "NaprilII",
         .make = [](Device* d, Zorbine::View* p) { return std::make_unique<MeterPageUINaprilII>(d, p); },
         .inputs = {naprilInputs, 1, 1},
         .mixes = {naprilIIRows, 1, 1},
         .outputs = {naprilIIRows, 1, 1},
         .naprilWideInputs = 2},
    };
    // Indexed by width kind: 0 is 5 pixels, 1 is 9 and 2 is 18.
    const int widths[3] = {5, 9, 18};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FXRig rig;
        auto page = c.make(&rig.fModel, &rig.fParent);
        // Joins each getter to its expected row and y, so that the three rows share one set of
        // checks. The row member is a reference into cases, which outlives this array.
        const struct
        {
            char const* name;
            MeterBridgeLevel* (MeterPageUI::*bar)(unsigned long) const;
            Row const& row;
            int y;
        } rows[] = {{"inputs", &MeterPageUI::InputMeter, c.inputs, 22},
                    {"mixes", &MeterPageUI::MixMeter, c.mixes, 134},
                    {"outputs", &MeterPageUI::OutputMeter, c.outputs, 247}};
        for (auto const& r : rows)
        {
            SCOPED_TRACE(r.name);
            for (unsigned long i = 0; i < r.row.x.size(); ++i)
            {
                MeterBridgeLevel* bar = ((*page).*r.bar)(i);
                // An assertion and not an expectation, because the lines below dereference the
                // bar.
                ASSERT_NE(bar, nullptr) << i;
                // The y of 22 marks the input row. For a Napril, inputs 0 and 1 (x 30 and 68) get
                // kind 2 and are 18 wide, while input 2 (x 108) falls back to the row's kind 1 and
                // is 9 wide. Models that leave naprilWideInputs at 0 have no wide bar.
                const bool wide = r.y == 22 && int(i) < c.naprilWideInputs;
                const int width = wide ? 2 : r.row.width;
                const Zorbine::Rect frame = bar->GetRect();
                // For input 2 of Karvomk3 the expected text is "34,22 5x67 shown".
                EXPECT_EQ(Place(*bar), std::to_string(r.row.x[i]) + "," + std::to_string(r.y) + " " +
                                           std::to_string(widths[width]) + "x67 shown")
                    << i;
                EXPECT_EQ(frame.height, 67) << i;
                EXPECT_EQ(int(bar->GetRange()), r.row.range) << i;
                EXPECT_EQ(int(bar->GetWidthKind()), width) << i;
            }
            // The index equal to the count must already give null: 28 for the inputs of Karvomk3,
            // whose bars are 0 to 27.
            EXPECT_EQ(((*page).*r.bar)(r.row.x.size()), nullptr) << "no bar past the stated count";
        }
        // The switch has the same place on all seven models, so it is not part of the case table.
        EXPECT_EQ(Place(*page->GetPrePostButtons()), "209,34 40x40 shown");
    }
}

TEST(MeterPage, TheDevTypeChoosesTheModelsPage)
{
    ControlsTest::UseSkinPictures();
    struct Case
    {
        DevType type;
        char const* page;
    };
    // Several device types share a page: 10, 16 and 22 give Karvomk3, 11 and 18 Briskomk3, 12 and
    // 14 PexarMk3.
    const Case cases[] = {
        {10, "MeterPageUIKarvomk3"},  {16, "MeterPageUIKarvomk3"},  {22, "MeterPageUIKarvomk3"},
        {11, "MeterPageUIBriskomk3"}, {18, "MeterPageUIBriskomk3"}, {12, "MeterPageUIPexarMk3"},
        {14, "MeterPageUIPexarMk3"},  {13, "MeterPageUIMolvanMk3"}, {20, "MeterPageUISorvik"},
        {15, "MeterPageUINapril"},    {21, "MeterPageUINaprilII"}};
    for (Case const& c : cases)
    {
        // Starts from the rig's usual info and changes only the type, so a different page can only
        // come from the type.
        DeviceInfo info = FXRig::Info();
        info.fDevType = c.type;
        DeviceFXReference model(info);
        Zorbine::View parent;
        auto page = MeterPageUI::Create(&model, &parent);
        // Create returns the base type, so typeid on the dereferenced pointer is what reveals the
        // class made. The text of name() is up to the compiler, hence the search for the class
        // name inside it.
        const std::string name = typeid(*page).name();
        EXPECT_NE(std::string::npos, name.find(c.page)) << c.type << " gave " << name;
    }
}

// GoogleTest builds a new fixture for each test, so no test sees another's rig. Pages are locals
// of the test body and are destroyed before fRig, whose device UID names the domain of the
// preference written at that moment.
class MeterPageFixture : public ::testing::Test
{
protected:
    std::unique_ptr<MeterPageUI> Make()
    {
        return std::make_unique<MeterPageUIKarvomk3>(&fRig.fModel, &fRig.fParent);
    }
    // The Value an input bar is expected to be bound to. The tests pass parameter 25 for the PRE
    // tap and 26 for POST.
    Value* Input(unsigned long i, unsigned long parameter)
    {
        return fRig.fModel.GetInputChannelValueByName(i, 0, parameter);
    }
    FXRig fRig;
};

TEST_F(MeterPageFixture, ConnectBindsEveryBarAndTheSwitchRebindsOnlyTheInputs)
{
    auto page = Make();
    // The channel 1 passed here is looked for again on the display after the switch, which must
    // not lose it.
    page->Connect(1, false);
    EXPECT_EQ(Input(0, 25), page->InputMeter(0)->GetLevelValue(0));
    // Mix bar 7 belongs to bus 3, so a bar's index is not its bus index here, unlike the input and
    // output bars checked around it.
    EXPECT_EQ(fRig.fModel.GetMixBusValueByName(3, 0, 5), page->MixMeter(7)->GetLevelValue(0));
    EXPECT_EQ(fRig.fModel.GetOutputChannelValueByName(29, 0, 12), page->OutputMeter(29)->GetLevelValue(0));
    EXPECT_EQ(fRig.Device(3), page->OutputMeter(0)->GetPeakHoldTimeValue());
    // The reference model's pre taps answer range 0: the scale whose top is 0 dB.
    EXPECT_EQ(MeterBridgeLevel::kRangeZero, page->InputMeter(5)->GetRange());
    // Kept from before the switch: the same pointer afterwards shows that the mix bars were left
    // alone.
    Value* const mix = page->MixMeter(0)->GetLevelValue(0);
    MeterDisplay* display = page->GetMeterDisplay();
    ASSERT_NE(nullptr, display);
    EXPECT_FALSE(display->IsPost());

    // Calls the listener directly, as a click on button 1 would. Button 1 is POST and button 0 is
    // PRE.
    page->RadioStateChanged(page->GetPrePostButtons(), 1, 0);
    EXPECT_TRUE(page->IsPost());
    EXPECT_EQ(Input(0, 26), page->InputMeter(0)->GetLevelValue(0));
    // The last of the 28 inputs, checked with the first so that a loop ending early would be
    // noticed.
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
    // The switch has buttons 0 and 1 only, so an index of 2 must be ignored and not taken as a
    // choice.
    page->RadioStateChanged(page->GetPrePostButtons(), 2, 0);
    EXPECT_TRUE(page->IsPost());
    EXPECT_EQ(Input(0, 26), page->InputMeter(0)->GetLevelValue(0));
}

TEST_F(MeterPageFixture, ThePostChoiceIsReadAtConstructionAndWrittenAtDestruction)
{
    const UString domain = fRig.fModel.GetDeviceUID();
    const UString key("MeterIsPost", UString::kUTF8Encoding);
    // Only a stored 1 means POST. The case of 2 is there to show that a nonzero value is not
    // enough.
    struct Case
    {
        long stored;
        bool post;
    };
    for (Case const c : {Case{.stored = 1, .post = true}, Case{.stored = 2, .post = false},
                         Case{.stored = 0, .post = false}})
    {
        SCOPED_TRACE(c.stored);
        // Must come before Make, since the constructor is what reads the preference.
        Zorbine::Preference(domain).SetNumericProperty(key, c.stored);
        auto page = Make();
        EXPECT_EQ(c.post, page->IsPost());
        EXPECT_EQ(c.post ? 1u : 0u, page->GetPrePostButtons()->GetSelected());
        // Picks the opposite button, so the number written differs from the one read. A stored 1
        // becomes PRE and is written as 0; a stored 2 becomes POST and is written as 1.
        page->RadioStateChanged(page->GetPrePostButtons(), c.post ? 0 : 1, 0);
        // The destructor does the writing, so the page has to go before the preference is read
        // back.
        page.reset();
        // Neither 0 nor 1, so a read that leaves it untouched cannot pass for a written choice.
        long written = -1;
        ASSERT_TRUE(Zorbine::Preference(domain).GetNumericProperty(key, written));
        EXPECT_EQ(c.post ? 0 : 1, written);
    }
}

TEST_F(MeterPageFixture, TheDisplayIsShownHiddenAndMovedWithThePage)
{
    auto page = Make();
    MeterDisplay* display = page->GetMeterDisplay();
    // The point is the origin for both views and not the page's own corner. The display lies 29,20
    // from it and lands at 129,30; the page lies 16,136 from it and lands at 116,146.
    page->MoveTo(Zorbine::Point{100, 10});
    EXPECT_EQ("129,30 232x83 shown", Place(*display));
    EXPECT_EQ("116,146 257x342 shown", Place(*page));
    // Only the page is told to hide; the display has to follow.
    page->ShowHide(false);
    EXPECT_FALSE(display->IsVisible());
    EXPECT_FALSE(page->IsVisible());
}

TEST(MeterPageWithoutDevice, DrawsItsBarsButHasNoDisplayAndConnectsNothing)
{
    ControlsTest::UseSkinPictures();
    Zorbine::View parent;
    // With no device the bars are still built, 30 outputs with indexes 0 to 29, but no Value is
    // registered with them and no display is made.
    MeterPageUIKarvomk3 page(nullptr, &parent);
    page.Connect(0, false);
    EXPECT_EQ(nullptr, page.GetMeterDisplay());
    EXPECT_EQ(0u, page.InputMeter(0)->NumRegistrations());
    EXPECT_NE(nullptr, page.OutputMeter(29));
    EXPECT_EQ(nullptr, page.OutputMeter(30));
}

} // namespace
