// The two Napril models' setup panes on their real device models and the real link on simulated
// interfaces: the routing-number tables both ways, the panes' layouts and group boxes, the
// readouts, the rows following their Values, choices written through the link into the
// interface's routing registers, the tap that follows the menu's fallback, the scope check boxes
// and the host buffer multiplier's absence.
#include "PaneTestKit.h"

#include "links/NaprilLinkRig.h"

#include "usbui/NaprilSetupPanes.h"

#include "analysis/AnalysisFieldStyles.h"
#include "pages/TalkbackDialog.h"
#include "usb/NaprilRegisterModel.h"

#include "UI/Window.h"

#include "ReferencePicture.h"
#include "support/TestPaths.h"

#include <Carbon/CarbonBackend.h>

#include <optional>

using ControlsTest::Str;
using PaneTest::Log;

namespace
{

struct SplitCase
{
    int routing;
    std::optional<std::pair<int, int>> shown; // source and tap; none leaves both as they were
};

struct JoinCase
{
    int source, tap, routing;
};

// Checks Split() in both outcomes: a number in the table gives its source and tap, and one outside
// must answer false and leave the caller's variables untouched.
void ExpectSplits(HostInputRouting const& r, std::vector<SplitCase> const& cases)
{
    for (SplitCase const& c : cases)
    {
        // -7 occurs in no table, so if a refused split writes to either variable, the comparison
        // below sees it.
        int source = -7, tap = -7;
        const bool split = r.Split(c.routing, source, tap);
        EXPECT_EQ(split, c.shown.has_value()) << c.routing;
        EXPECT_EQ(std::make_pair(source, tap), c.shown.value_or(std::make_pair(-7, -7))) << c.routing;
    }
}

// Join() has no failure answer: it returns a number for any pair. The lists therefore include
// pairs that are not valid, to pin down the fallback.
void ExpectJoins(HostInputRouting const& r, std::vector<JoinCase> const& cases)
{
    for (JoinCase const& c : cases)
        EXPECT_EQ(r.Join(c.source, c.tap), c.routing) << c.source << " tap " << c.tap;
}

TEST(NaprilRouting, FirstModelTables)
{
    using P = std::pair<int, int>;
    // Inputs 2 to 5 take four numbers per tap, so 9 is source 5 at tap 1 (5 + 4) and 13 is the
    // same at tap 2 (5 + 8). Mixes 14 to 23 have no taps. Outputs 30 to 35 sit at source - 6 for
    // tap 1, as 24 for 30, and at their own number for tap 2. Focus 256 and 257 go up by 2 per
    // tap.
    ExpectSplits(HostInputRouting::First(),
                 {{2, P{2, 0}},     {5, P{5, 0}},     {6, P{2, 1}},     {9, P{5, 1}},     {10, P{2, 2}},
                  {13, P{5, 2}},    {14, P{14, 0}},   {23, P{23, 0}},   {24, P{30, 1}},   {27, P{33, 1}},
                  {29, P{35, 1}},   {30, P{30, 2}},   {33, P{33, 2}},   {35, P{35, 2}},   {256, P{256, 0}},
                  {257, P{257, 0}}, {258, P{256, 1}}, {259, P{257, 1}}, {260, P{256, 2}}, {261, P{257, 2}},
                  {1, {}},          {-3, {}},         {36, {}},         {255, {}},        {262, {}}});
    // An output has no number for tap 0, so (30, 0) gives 30, which splits back as tap 2. A mix
    // ignores its tap. Sources outside the table, such as 6 or 24, and taps 3 and -1 give 2.
    ExpectJoins(HostInputRouting::First(), {{2, 0, 2},
                                            {5, 0, 5},
                                            {3, 1, 7},
                                            {5, 2, 13},
                                            {14, 2, 14},
                                            {23, 0, 23},
                                            {30, 0, 30},
                                            {30, 1, 24},
                                            {35, 1, 29},
                                            {33, 2, 33},
                                            {256, 0, 256},
                                            {256, 1, 258},
                                            {257, 2, 261},
                                            {6, 0, 2},
                                            {24, 1, 2},
                                            {2, 3, 2},
                                            {2, -1, 2}});
    for (int s : {14, 18, 23})
        EXPECT_TRUE(NaprilSetup::IsBusAMix(s)) << s;
    for (int s : {13, 24, 2, 256})
        EXPECT_FALSE(NaprilSetup::IsBusAMix(s)) << s;
    // On this model the inputs alone have the pre-effects choice. Focus is refused here although
    // 256 still splits to tap 0: a Value may hold a number that the tap menu does not offer.
    for (int s : {2, 5})
        EXPECT_TRUE(NaprilSetup::BusItemHasPreEffectsOption(s)) << s;
    for (int s : {1, 6, 14, 30, 256, 257})
        EXPECT_FALSE(NaprilSetup::BusItemHasPreEffectsOption(s)) << s;
}

TEST(NaprilRouting, SecondModelTables)
{
    using P = std::pair<int, int>;
    // The inputs are 8 to 11, again with four numbers per tap. Outputs 40 to 45 have all three
    // taps here, at source - 12, source - 6 and their own number: 28, 34 and 40 are all source 40.
    // Focus is numbered as on the first model.
    ExpectSplits(HostInputRouting::Second(),
                 {{8, P{8, 0}},     {11, P{11, 0}},   {12, P{8, 1}},    {15, P{11, 1}}, {16, P{8, 2}},
                  {19, P{11, 2}},   {20, P{20, 0}},   {23, P{23, 0}},   {27, P{27, 0}}, {28, P{40, 0}},
                  {33, P{45, 0}},   {34, P{40, 1}},   {39, P{45, 1}},   {40, P{40, 2}}, {45, P{45, 2}},
                  {256, P{256, 0}}, {259, P{257, 1}}, {261, P{257, 2}}, {5, {}},        {7, {}},
                  {46, {}},         {255, {}},        {262, {}}});
    // The same rules with the other table: (9, 1) is 9 + 4 = 13, (45, 1) is 45 - 6 = 39, and
    // whatever does not fit falls back to 8, this model's first input.
    ExpectJoins(HostInputRouting::Second(), {{8, 0, 8},
                                             {9, 1, 13},
                                             {11, 2, 19},
                                             {20, 2, 20},
                                             {27, 0, 27},
                                             {40, 0, 28},
                                             {45, 1, 39},
                                             {45, 2, 45},
                                             {256, 0, 256},
                                             {257, 1, 259},
                                             {2, 0, 8},
                                             {30, 2, 8},
                                             {8, 3, 8}});
    for (int s : {20, 27})
        EXPECT_TRUE(NaprilIISetup::IsBusAMix(s)) << s;
    // Unlike on the first model, outputs and focus have the pre-effects choice too.
    for (int s : {8, 11, 40, 45, 256, 257})
        EXPECT_TRUE(NaprilIISetup::BusItemHasPreEffectsOption(s)) << s;
    // 12 is a routing number in this table, but not a source; the two ranges must not be mixed up.
    for (int s : {20, 27, 12, 46})
        EXPECT_FALSE(NaprilIISetup::BusItemHasPreEffectsOption(s)) << s;
    int source = 1, tap = 1;
    // 5 is a valid input on the first model but lies outside the second one's table, so both
    // variables must keep their 1.
    NaprilIISetup::ConvertBusOrderToBusAndPrePost(5, source, tap);
    EXPECT_EQ(std::make_pair(source, tap), std::make_pair(1, 1));
    EXPECT_EQ(NaprilIISetup::ConvertBusAndPrePostToBusOrder(20, 2), 20);
    EXPECT_EQ(NaprilSetup::ConvertBusAndPrePostToBusOrder(3, 2), 11);
}

// The two high bytes are printed as plain decimals and the low 16 bits are dropped: 0x020A1234
// gives 2 and 10. The second part is not padded, and 0xFF reads as 255, not as a negative number.
TEST(NaprilRouting, DriverVersionText)
{
    EXPECT_EQ(ConvertDriverVersionToUString(0x020A1234).utf8_str(), "2.10");
    EXPECT_EQ(ConvertDriverVersionToUString(0x01020000).utf8_str(), "1.2");
    EXPECT_EQ(ConvertDriverVersionToUString(0xFF000000).utf8_str(), "255.0");
}

// ---- the panes on the real link

struct PaneWindows : WindowManagerClient
{
    // The one call the tests follow; FirstModelLayout checks that the Close command arrives here
    // exactly once.
    void WindowClosedNotification(Zorbine::View*) override { log.push_back("closed"); }
    void Resize(ConsoleUI*, unsigned long) override {}
    void Resize(Zorbine::View*, Zorbine::Size) override {}
    void CancelModalWindow() override {}
    Log log;
};

// A text view without a layout reads as an empty string, which is how the test without a device
// sees that a readout was not filled.
std::string TextOf(ScopeTextView* view)
{
    return view->GetTextLayout() != nullptr ? view->GetTextLayout()->GetText().utf8_str() : "";
}

// Puts a real pane on the model and link that the rig builds, and keeps a separate register model
// as the reference. The tests drive the pane through its Values and menus and compare the unit's
// registers with what the reference gives for the same routing number.
class SetupPane : public NaprilLinkRig
{
protected:
    void SetUp() override
    {
        NaprilLinkRig::SetUp();
        ControlsTest::UseSkinPictures();
        fRoot.SetDimensions(400, 300);
        fRoot.ShowHide(true);
    }
    void TearDown() override
    {
        // The pane is bound to the model's Values, so it must go before the rig takes the model
        // down.
        fPane.reset();
        NaprilLinkRig::TearDown();
    }
    // The model's pane on an interface of the model, connected.
    SimNapril::Unit& Open(char const* model)
    {
        // The model and its simulated unit come first; the unit's profile then decides which of
        // the two panes is made.
        SimNapril::Unit& unit = BuildOn(model);
        const bool second = unit.GetProfile().deviceKind == CoreDeviceNapril::kNaprilII;
        fPane.reset(static_cast<USBSetupPane*>(
            MakeNaprilSetupPane(second ? SetupPaneKind::kNaprilII : SetupPaneKind::kNapril, nullptr,
                                fModel.get(), &fRoot, &fWindows, nullptr)));
        // Binds the rows and fills the readouts from the model; the tests call it again to refresh
        // the texts.
        fPane->Connect();
        fRef = second ? Napril::Napril2() : Napril::Napril1();
        // The registers produced by setting the rate are thrown away. The call serves to bring the
        // reference to 48000 Hz, so that its routing registers are worked out for that rate.
        Napril::RegList ignored;
        fRef->SetSampleRate(48000.0, ignored);
        // On the second model the pane's rows begin at host output 4, so row 1 is output 5 there
        // and output 1 on the first model.
        fChannelBase = second ? 4 : 0;
        // Drops the traffic of building and connecting, so the unit's log starts with what the
        // test itself does.
        unit.ClearLog();
        return unit;
    }
    // A cast to a reference: it throws std::bad_cast when the open pane is the second model's, so
    // use it only after Open("napril1").
    NaprilSetupNoDeviceSelect& First() { return dynamic_cast<NaprilSetupNoDeviceSelect&>(*fPane); }
    USBSetupPane::Row const& Row(size_t n) { return fPane->GetRow(n); }
    Value* Routing(size_t n) { return fModel->GetValueByName(8, n, 0, 1); }
    // What a row shows: source, tap, and whether the tap menu is shown.
    std::string Shown(size_t n)
    {
        // The first pair is what the menus select and the pair in brackets is what the row has
        // stored. Both are printed so that a menu and its row drifting apart fails the comparison.
        // A mix reads "18/0 hidden (18/0)".
        USBSetupPane::Row const& row = Row(n);
        return std::to_string(row.source->GetSelection()) + "/" + std::to_string(row.tap->GetSelection()) +
               (row.tap->IsVisible() ? "" : " hidden") + " (" + std::to_string(row.currentSource) + "/" +
               std::to_string(row.currentTap) + ")";
    }
    void Choose(USBMenuButton& menu, int value)
    {
        // Sends the selection the way a pick in the menu would, so the pane's own listener runs
        // without a menu being opened.
        menu.BroadcastItemSelected(1, static_cast<unsigned long>(value));
    }
    // The interface holds the routing registers of the row's current number.
    ::testing::AssertionResult HoldsRouting(SimNapril::Unit& unit, size_t n, int routing)
    {
        // The Value is checked first: it must hold exactly the number the pane wrote. The
        // registers then show that the link passed it on.
        if (Routing(n)->GetUIControlValue() != float(routing))
            return ::testing::AssertionFailure() << "the Value holds " << Routing(n)->GetUIControlValue();
        Napril::RegList want;
        // Works out the expected registers from the reference, for the host output behind the row.
        fRef->AppendUSBOutputRoutingRegs(int(fChannelBase + n), routing, want);
        // A focus number is followed by the link as the focus moves: no fixed registers.
        return want.Empty() ? ::testing::AssertionSuccess() : Holds(unit, want);
    }

    Zorbine::View fRoot;
    PaneWindows fWindows;
    std::unique_ptr<USBSetupPane> fPane;
    std::unique_ptr<Napril::NP> fRef;
    size_t fChannelBase = 0;
};

// Pins the places of all controls, including the ones this model keeps hidden, and then checks
// that the hidden ones are neither visible nor drawn.
TEST_F(SetupPane, FirstModelLayout)
{
    Open("napril1");
    EXPECT_EQ(Str(fPane->GetRect()), "0,0,400,300");
    EXPECT_EQ(USBSetupPane::GetMinimumSize().width, 400);
    EXPECT_EQ(USBSetupPane::GetMinimumSize().height, 300);
    EXPECT_EQ(Str(fPane->Title()->GetOrigin()), "35,20");
    ASSERT_EQ(fPane->NumRows(), 4u);
    for (size_t n = 0; n < 4; ++n)
    {
        // Rows are 30 apart, the menus start 3 above the label and the check boxes 1 below it: in
        // row 3 the label is at 150, the menus at 147 and the boxes at 151.
        const float y = 60 + 30 * float(n);
        EXPECT_EQ(Str(Row(n).label->GetOrigin()), "30," + ControlsTest::Num(y)) << n;
        EXPECT_EQ(Str(Row(n).source->GetRect()), "110," + ControlsTest::Num(y - 3) + ",120,21") << n;
        EXPECT_EQ(Str(Row(n).tap->GetRect()), "250," + ControlsTest::Num(y - 3) + ",120,21") << n;
        EXPECT_EQ(Str(First().CheckBox(true, n)->GetRect()), "70," + ControlsTest::Num(y + 1) + ",10,10")
            << n;
        EXPECT_EQ(Str(First().CheckBox(false, n)->GetRect()), "85," + ControlsTest::Num(y + 1) + ",10,10")
            << n;
    }
    EXPECT_EQ(Str(First().ScopeCaption()->GetRect()), "60,40,45,15");
    EXPECT_EQ(Str(fPane->FirmwareText()->GetOrigin()), "100,210");
    EXPECT_EQ(Str(fPane->SerialText()->GetOrigin()), "100,225");
    EXPECT_EQ(Str(fPane->DriverText()->GetOrigin()), "100,240");
    // The sample rate readout belongs to the second model's pane, so this accessor gives null here
    // and must be tested before use.
    EXPECT_EQ(fPane->SampleRateText(), nullptr);
    EXPECT_EQ(Str(fPane->MultiplierMenu()->GetRect()), "250,225,120,21");
    // The outline ends 13 below the last row's menus, which run from 147 to 168. The second
    // model's shorter box keeps the same distance, so the height follows the number of rows.
    EXPECT_EQ(Str(fPane->RoutingBox()), "18,26,364,155") << "(18, 26) to (382, 181)";
    EXPECT_EQ(Str(fPane->BufferBox()), "238,211,144,48") << "(238, 211) to (382, 259)";

    // The model has no host buffer multiplier: caption, menu and outline stay away.
    EXPECT_FALSE(fPane->MultiplierCaption()->IsVisible());
    EXPECT_FALSE(fPane->MultiplierMenu()->IsVisible());
    // A single stroke is left, the outline around the routing rows; the buffer box has a rectangle
    // but must not be drawn.
    EXPECT_EQ(PaneTest::Drawn(*fPane).Ops(), (Log{"fill 0,0,400,300 0.85/0.85/0.85/1",
                                                  "image OrvoStrip 16,273", "stroke w1 0.55/0.545/0.545/1"}));

    // The pane passes Close on to its window manager. The unhandled {2, 1} must leave no entry in
    // the log.
    EXPECT_TRUE(fPane->HandleCommand(Zorbine::CommandSpecifier{2, 2}));
    EXPECT_FALSE(fPane->HandleCommand(Zorbine::CommandSpecifier{2, 1}));
    EXPECT_FALSE(fPane->CanHandle(Zorbine::CommandSpecifier{1, 2}));
    EXPECT_EQ(fWindows.log, Log{"closed"});
    EXPECT_EQ(fPane->GetWindowPtr(), nullptr);
}

TEST_F(SetupPane, Readouts)
{
    SimNapril::Unit& unit = Open("napril1");
    Device::FirmwareVersion version;
    fModel->GetCurrentFirmwareVersion(version);
    EXPECT_EQ(TextOf(fPane->FirmwareText()), version.ConvertToUString().utf8_str());
    char serial[32];
    // %08u pads to eight digits and treats the number as unsigned, as the pane must do.
    std::snprintf(serial, sizeof serial, "NP%08u", unit.GetProfile().serialNumber);
    EXPECT_EQ(TextOf(fPane->SerialText()), serial) << "the serial number the link read";

    struct Case
    {
        uint32_t serial;
        char const* text;
    };
    // 0xFFFFFFF0 has its top bit set and ten digits: it must print as 4294967280, neither negative
    // nor cut to the eight digits that shorter numbers are padded to.
    for (Case c : {Case{1234, "NP00001234"}, Case{815, "NP00000815"}, Case{0xFFFFFFF0u, "NP4294967280"}})
    {
        fModel->GetDeviceValueByName(30)->SetAsUInt32(c.serial);
        fModel->GetDeviceValueByName(31)->SetAsUInt32(0x01020000);
        fModel->GetDeviceValueByName(32)->SetAsUInt32(815);
        // The pane is already connected; connecting again must take over the new numbers.
        fPane->Connect();
        EXPECT_EQ(TextOf(fPane->SerialText()), c.text) << "unsigned";
        // Joins two Values: 31 gives the version, where 0x01020000 reads as 1.2, and 32 follows
        // after three spaces.
        EXPECT_EQ(TextOf(fPane->DriverText()), "1.2   815");
    }
}

TEST_F(SetupPane, FirstModelRowsFollowValuesAndWriteThroughTheLink)
{
    SimNapril::Unit& unit = Open("napril1");
    // Source 2 at tap 2 is routing number 2 + 8 = 10.
    EXPECT_EQ(Shown(0), "2/2 (2/2)") << "the device's defaults: microphone after the compressor";

    struct Case
    {
        float value;
        char const* shown;
    };
    // The order matters: 36 and 1 are not in the table and must leave the row as the 256 before
    // them set it. The last case cuts 7.9 to 7, which is 3 + 4, source 3 at tap 1.
    const Case cases[] = {
        {.value = 7, .shown = "3/1 (3/1)"},           // GuitarIn after EQ
        {.value = 27, .shown = "33/1 (33/1)"},        // LineOut2 after EQ
        {.value = 33, .shown = "33/2 (33/2)"},        // LineOut2 after the compressor
        {.value = 18, .shown = "18/0 hidden (18/0)"}, // a mix hides the tap menu
        {.value = 256, .shown = "256/0 (256/0)"},     // focus at pre-effects
        {.value = 36, .shown = "256/0 (256/0)"},      // outside the table: as before
        {.value = 1, .shown = "256/0 (256/0)"},       {.value = 7.9f, .shown = "3/1 (3/1)"}, // toward zero
    };
    for (Case const& c : cases)
    {
        // The change is sent without naming a source, so the pane is told of it like any other
        // listener.
        Routing(1)->SetUIControlValue(c.value, 0, nullptr);
        EXPECT_EQ(Shown(1), c.shown) << c.value;
    }

    // PostCompressor for GuitarIn writes 11 and the interface's routing registers.
    Choose(*Row(1).tap, 2);
    // The last case left row 1 at source 3, so tap 2 gives 3 + 8 = 11.
    EXPECT_TRUE(HoldsRouting(unit, 1, 11));
    // A mix ignores the tap.
    Choose(*Row(2).source, 18);
    EXPECT_TRUE(HoldsRouting(unit, 2, 18));
    EXPECT_FALSE(Row(2).tap->IsVisible());
    Choose(*Row(2).tap, 1);
    // The row stores the new tap, but the number written stays 18, because Join() ignores the tap
    // of a mix.
    EXPECT_TRUE(HoldsRouting(unit, 2, 18));
    // The pane is the source of these changes: it is not told them back.
    EXPECT_EQ(Shown(2), "18/1 hidden (18/1)");
}

// Choosing a source without a pre-effects tap while PreEffects is shown: the menu falls back to
// PostEQ and the row's tap follows it, so the number written is the one the menus show.
TEST_F(SetupPane, TapFollowsTheMenusFallback)
{
    SimNapril::Unit& unit = Open("napril1");
    Routing(0)->SetUIControlValue(2, 0, nullptr); // MicIn before the effects
    EXPECT_EQ(Shown(0), "2/0 (2/0)");
    // Starts the fallback: tap 0 is not offered for an output on this model. With the old tap
    // kept, Join(30, 0) would give 30, which reads back as tap 2 and not as what the menu shows.
    Choose(*Row(0).source, 30);
    EXPECT_EQ(Shown(0), "30/1 (30/1)");
    // With the tap at 1 the number is 30 - 6 = 24.
    EXPECT_TRUE(HoldsRouting(unit, 0, 24)) << "MainOut1 after EQ, as shown";
    // The items are read after a rebuild, so that the list fits the newly chosen source. The star
    // marks the selected item.
    Row(0).tap->RebuildMenu();
    EXPECT_EQ(ControlsTest::Items(*Row(0).tap), (Log{"PostEQ = 1 *", "PostCompressor = 2"}));

    // Focus takes PreEffects out too; an input brings it back.
    Choose(*Row(0).source, 257);
    // 257 at tap 1 is 257 + 2 = 259. The reference gives no fixed registers for focus, so this
    // check rests on the Value alone.
    EXPECT_TRUE(HoldsRouting(unit, 0, 259));
    Choose(*Row(0).source, 4);
    Row(0).tap->RebuildMenu();
    EXPECT_EQ(ControlsTest::Items(*Row(0).tap),
              (Log{"PreEffects = 0", "PostEQ = 1 *", "PostCompressor = 2"}));
    // PreEffects is offered again, but the tap stays at 1 until the user picks another: 4 + 4 = 8.
    EXPECT_TRUE(HoldsRouting(unit, 0, 8));
    Choose(*Row(0).tap, 0);
    EXPECT_TRUE(HoldsRouting(unit, 0, 4));
}

TEST_F(SetupPane, ScopeCheckBoxes)
{
    Open("napril1");
    NaprilSetupNoDeviceSelect& pane = First();
    // Values 16 and 17 hold the row number for the left and the right scope. Each column of boxes
    // shows its Value as a choice of one.
    Value* left = fModel->GetDeviceValueByName(16);
    Value* right = fModel->GetDeviceValueByName(17);
    // Draws one column as four characters, so that a second box left on shows up as clearly as a
    // missing one. True means the left column.
    auto on = [&](bool side)
    {
        std::string rows;
        for (size_t n = 0; n < 4; ++n)
            rows += pane.CheckBox(side, n)->GetState() == kBtnStateOn ? "x" : ".";
        return rows;
    };
    EXPECT_EQ(on(true), "x...") << "left scope host input 0";
    right->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ(on(false), ".x..") << "right scope host input 1";
    struct Case
    {
        float value;
        char const* shown;
    };
    // Fractions are cut, so 2.7 is row 2. Numbers outside 0 to 3 switch on the first box: -1 moves
    // the mark from row 2 back to row 0.
    for (Case c : {Case{2.7f, "..x."}, Case{-1, "x..."}, Case{4, "x..."}, Case{3, "...x"}})
    {
        left->SetUIControlValue(c.value, 0, nullptr);
        EXPECT_EQ(on(true), c.shown) << c.value;
    }
    EXPECT_EQ(pane.ConvertScopeRHostInIDToButton(3.5f), pane.CheckBox(false, 3));
    // The lookup itself answers null for a row that does not exist, so callers have to check it;
    // 3.5 is still row 3.
    EXPECT_EQ(pane.ConvertScopeRHostInIDToButton(4), nullptr);

    // The right box of host input 4, clicked: Value 17 becomes 3 and the left column stays.
    pane.CheckBox(false, 3)->SetBooleanState(true);
    // The state is set first and reported second, as two separate calls; it is the report that
    // makes the pane write the Value.
    pane.CheckBox(false, 3)->StateChanged(kBtnStateOn, 0);
    EXPECT_EQ(right->GetUIControlValue(), 3);
    EXPECT_EQ(on(false), "...x");
    // The left column reads the same because the last case of the loop left it at 3, not because
    // it followed the right one.
    EXPECT_EQ(on(true), "...x");
}

// Runs the second model's pane through the same steps: layout, rows following their Values,
// choices written to the unit, and then Disconnect(), after which neither side may affect the
// other.
TEST_F(SetupPane, SecondModel)
{
    SimNapril::Unit& unit = Open("napril2");
    ASSERT_EQ(fPane->NumRows(), 2u);
    // The rows start at 50 here and not at 60, again 30 apart.
    EXPECT_EQ(Str(Row(0).label->GetOrigin()), "30,50");
    EXPECT_EQ(Str(Row(1).label->GetOrigin()), "30,80");
    EXPECT_EQ(Str(Row(0).source->GetRect()), "110,47,120,21");
    EXPECT_EQ(Str(Row(1).tap->GetRect()), "250,77,120,21");
    EXPECT_EQ(Str(fPane->SampleRateText()->GetOrigin()), "100,180");
    // Row 1's menus end at 77 + 21 = 98 and the outline ends at 26 + 85 = 111, the same 13 below
    // as on the first model.
    EXPECT_EQ(Str(fPane->RoutingBox()), "18,26,364,85");
    EXPECT_EQ(Str(fPane->BufferBox()), "238,211,144,48");
    EXPECT_EQ(TextOf(fPane->SampleRateText()), "48000 Hz");
    EXPECT_EQ(TextOf(fPane->Title()), "Scope / Return Channel Selection");
    Row(0).source->RebuildMenu();
    EXPECT_EQ(Row(0).source->GetNumItems(), 23) << "the second model's sources";
    EXPECT_FALSE(fPane->MultiplierMenu()->IsVisible());

    struct Case
    {
        float value;
        char const* shown;
    };
    // Outputs split at all three taps: 28 is 40 - 12, 34 is 40 - 6 and 45 is its own number. The 5
    // at the end is an input on the first model but unknown here, so the row keeps showing mix 23.
    const Case cases[] = {
        {.value = 34, .shown = "40/1 (40/1)"},       {.value = 28, .shown = "40/0 (40/0)"},
        {.value = 45, .shown = "45/2 (45/2)"},       {.value = 23, .shown = "23/0 hidden (23/0)"},
        {.value = 5, .shown = "23/0 hidden (23/0)"},
    };
    for (Case const& c : cases)
    {
        Routing(0)->SetUIControlValue(c.value, 0, nullptr);
        EXPECT_EQ(Shown(0), c.shown) << c.value;
    }

    // 18 is source 10 at tap 2. The mix chosen next must be written as plain 20, whatever tap the
    // row holds.
    Routing(1)->SetUIControlValue(18, 0, nullptr); // LineIn1 after the compressor
    Choose(*Row(1).source, 20);
    EXPECT_TRUE(HoldsRouting(unit, 1, 20)) << "Mix1L";
    // Setting the Value to 13 puts the row at tap 1 again, and the choices below carry that tap
    // along: 257 + 2 = 259, then 40 - 6 = 34.
    Routing(1)->SetUIControlValue(13, 0, nullptr); // GuitarIn after EQ
    Choose(*Row(1).source, 257);
    EXPECT_TRUE(HoldsRouting(unit, 1, 259)) << "FocusR after EQ";
    Choose(*Row(1).source, 40);
    EXPECT_TRUE(HoldsRouting(unit, 1, 34)) << "MainOut1 after EQ";
    // Tap 0 gives 40 - 12 = 28, a number the first model has no counterpart for on its outputs.
    Choose(*Row(1).tap, 0);
    EXPECT_TRUE(HoldsRouting(unit, 1, 28)) << "outputs have a pre-effects tap on this model";

    // The readout follows Value 5 while the pane is connected; no new Connect() is needed.
    fModel->GetDeviceValueByName(5)->SetUIControlValue(44100, 0, nullptr);
    EXPECT_EQ(TextOf(fPane->SampleRateText()), "44100 Hz");

    fPane->Disconnect();
    // 45 would show as "45/2 (45/2)", as in the cases above, if the row were still listening.
    Routing(0)->SetUIControlValue(45, 0, nullptr);
    EXPECT_EQ(Shown(0), "23/0 hidden (23/0)") << "unbound";
    Choose(*Row(0).tap, 1); // without its Value a choice changes only the menus
    // The Value still holds the 45 set by the test, so the tap chosen in the unbound row did not
    // reach it.
    EXPECT_EQ(Routing(0)->GetUIControlValue(), 45);
}

TEST_F(SetupPane, WithoutDeviceNothingIsBound)
{
    PaneWindows windows;
    // Made without a device model and without the fixture's Open(), so the rows keep the defaults
    // of their construction.
    NaprilSetupNoDeviceSelect pane(nullptr, nullptr, &fRoot, &windows, nullptr);
    // Connecting without a model must do nothing: the readouts stay empty and the rows unbound.
    pane.Connect();
    EXPECT_EQ(TextOf(pane.SerialText()), "");
    // Row n starts at source 2 + n with tap 2, which gives the rows the sources 2 to 5 from top to
    // bottom.
    EXPECT_EQ(pane.GetRow(0).source->GetSelection(), 2);
    EXPECT_EQ(pane.GetRow(3).source->GetSelection(), 5);
    EXPECT_EQ(pane.GetRow(3).tap->GetSelection(), 2);
    EXPECT_FALSE(pane.MultiplierMenu()->IsVisible());
    // A choice in an unbound row still updates what the row has stored, though there is no Value
    // to write.
    pane.GetRow(0).tap->BroadcastItemSelected(1, 0);
    EXPECT_EQ(pane.GetRow(0).currentTap, 0);
}

// Each model's pane in a window of its own, compared with its reference picture.
TEST_F(SetupPane, Pictures)
{
    // The back end has to be chosen before the first window is created below.
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    struct Events : Zorbine::Window::WindowEventClient
    {
        void WindowClosedNotification(Zorbine::Window*) override {}
    } events;
    for (char const* model : {"napril1", "napril2"})
    {
        // Builds the rig anew for each model. The pane of the previous pass is reset at the end of
        // the loop body, so it does not outlive the model it was bound to.
        SimNapril::Unit& unit = BuildOn(model);
        const bool second = unit.GetProfile().deviceKind == CoreDeviceNapril::kNaprilII;
        // Declared inside the loop, so it lives until after the pane, which sits in its root view,
        // has been reset.
        std::unique_ptr<Zorbine::Window> window(
            Zorbine::Window::Create(events, UString("Setup", UString::kUTF8Encoding), 400, 300, 0));
        fPane.reset(static_cast<USBSetupPane*>(
            MakeNaprilSetupPane(second ? SetupPaneKind::kNaprilII : SetupPaneKind::kNapril, nullptr,
                                fModel.get(), window->GetRootView(), &fWindows, nullptr)));
        // Fixed readouts, whatever the simulated unit reports.
        fModel->GetDeviceValueByName(30)->SetAsUInt32(1234);
        fModel->GetDeviceValueByName(31)->SetAsUInt32(0x01020000);
        fModel->GetDeviceValueByName(32)->SetAsUInt32(815);
        // Connects after the three Values are fixed, since this is when the readouts take their
        // text.
        fPane->Connect();
        window->ShowHide(true);
        window->Activate();
        cairo_surface_t* shot = ReferencePicture::CaptureView(*fPane, 400, 300);
        // The model's name picks the reference file, as in napril1-setup.png.
        ReferencePicture::ExpectMatches(shot, testsupport::SourcePath(USBUI_GOLDEN_DIR),
                                        std::string(model) + "-setup.png", 400, 300);
        cairo_surface_destroy(shot);
        // The pane must go before its window and before the next BuildOn() replaces the model.
        fPane.reset();
    }
}

} // namespace
