// The per-model setup pages: the rows and labels of each family at low and high rates, the
// high-rate optical line, the bandwidth warning, the stream-controls box by system version, the
// Zel pages while a video application holds the audio, and what a rebuilt page leaves behind.
#include <memory>

#include "AppFixture.h"

namespace
{
using apptest::AppFixture;

// Each test here puts fake interfaces in place, opens the settings window on the first device's
// tab, and reads back which panes are shown and what they say. Table-driven tests go through that
// cycle once per case: AddInterface, set the fake's state, OpenTab, check, Close. State goes into
// the fake before OpenTab, so that the page is built from it. Tests that stay with one device
// leave the closing to TearDown.
class TessalyPages : public AppFixture
{
protected:
    void TearDown() override
    {
        // The window is a member of this class, so without the reset it would live until the
        // fixture's destructor, after the base TearDown. It has to go first, while what the base
        // set up is still there.
        fWindow.reset();
        AppFixture::TearDown();
    }
    // The argument is unused: the tab returned is that of the first device, index 0, whichever
    // fake is passed. The device must already have been added, because Start runs here.
    DeviceTab* OpenTab(fake::Device&)
    {
        Start();
        fWindow.reset(CreateSettingsWindow(nullptr));
        fWindow->Show();
        // Tab values count from 1 and the first is the General tab, so 2 is the first device.
        fWindow->FindPaneByID(FWCnslWindow::kTabControlID)->SetValue(2);
        return TabOf(fWindow.get(), 0);
    }
    void Close()
    {
        // Undoes OpenTab from the top down: the window, then the audio state, then the fake
        // devices. This lets the next case add interface 1 again with another model in the same
        // test.
        fWindow.reset();
        FreeAudioStuff();
        fSystem.devices.clear();
    }
    // The labels of the shown rows, by row ("" for a hidden row), up to the last shown one.
    static std::vector<std::string> Rows(DeviceTab* tab)
    {
        // Labels and popups are numbered in steps of two, so row 3 has its label at kRowLabelBase
        // + 6 and its popup at kRowPopupBase + 6. Each row is also checked for showing both panes
        // or neither.
        std::vector<std::string> rows;
        for (int r = 0; r <= kLastRow; ++r)
        {
            const bool shown = Shown(tab, PaneIDT(kRowPopupBase + 2 * r));
            EXPECT_EQ(shown, Shown(tab, PaneIDT(kRowLabelBase + 2 * r))) << "row " << r;
            rows.push_back(shown ? PaneText(tab, PaneIDT(kRowLabelBase + 2 * r)) : "");
        }
        // Hidden rows at the end are dropped, but a gap in the middle stays as "". Glendo, with
        // rows 1 and 2 hidden, gives "Phones Assign", "", "", "Option 0", "Option 1", so the
        // tables check positions as well as labels.
        while (!rows.empty() && rows.back().empty())
            rows.pop_back();
        return rows;
    }
    static std::string HighRateLine(DeviceTab* tab)
    {
        // A hidden line gets a marker of its own, so it can't be confused with a line that is
        // shown but has no text.
        return Shown(tab, kHighRateLine) ? PaneText(tab, kHighRateLine) : "(hidden)";
    }

    std::unique_ptr<FWCnslWindow> fWindow;
};

TEST_F(TessalyPages, EachFamilyShowsItsRowsAtLowAndHighRates)
{
    using RowList = std::vector<std::string>;
    struct Case
    {
        const char* model;
        Float64 rate;
        // Only the Zel4 case sets this. The default of 0 lets the other cases leave it out of
        // their designated initializers.
        unsigned audioOnly = 0;
        RowList rows;
    };
    // The seven rows that the mk3 models with two optical banks share up to 96 kHz. What follows
    // them differs by model, so the cases append the rest.
    const RowList mk3Banks = {"Phones Assign",        "Optical Input Bank A",  "Optical Output Bank A",
                              "Optical Input Bank B", "Optical Output Bank B", "Main Out Assign",
                              "Return Assign"};
    // The list is taken by value, so each call extends its own copy and mk3Banks stays as it is
    // for the next case.
    auto with = [](RowList r, std::initializer_list<std::string> more)
    {
        r.insert(r.end(), more);
        return r;
    };
    // The pairs to compare are the same model at two rates. At 176.4 and 192 kHz the four optical
    // bank rows go, and Main Out Assign moves up from row 5 to row 1. Briskomk3 also loses its
    // meter and converter rows there, while at 96 kHz it still has everything. Zel4 with audioOnly
    // set lacks the two SDI rows that Zel3 shows, which leaves 11 rows instead of 13. Zel3 at 192
    // kHz uses the shorter label "Sample Rate Conv".
    const Case cases[] = {
        {.model = "Karvomk3", .rate = 48000, .rows = with(mk3Banks, {"Option 0", "Option 1"})},
        {.model = "Molvan mk3", .rate = 44100, .rows = with(mk3Banks, {"Option 0", "Option 1"})},
        {.model = "Karvomk3",
         .rate = 192000,
         .rows = {"Phones Assign", "Main Out Assign", "Return Assign", "Option 0", "Option 1"}},
        {.model = "Briskomk3",
         .rate = 96000,
         .rows = with(mk3Banks, {"Programmable Meters", "Sample Rate Convert", "Option 0", "Option 1"})},
        {.model = "Briskomk3",
         .rate = 176400,
         .rows = {"Phones Assign", "Main Out Assign", "Return Assign", "Option 0", "Option 1"}},
        {.model = "Pexar mk3",
         .rate = 48000,
         .rows = {"Phones Assign", "Main Out Assign", "Return Assign", "Option 0", "Option 1"}},
        {.model = "Sorvik",
         .rate = 48000,
         .rows = {"Phones Assign", "Optical Input", "Optical Output", "Main Out Assign", "Return Assign"}},
        {.model = "Sorvik", .rate = 192000, .rows = {"Phones Assign", "Main Out Assign", "Return Assign"}},
        {.model = "Zel3",
         .rate = 48000,
         .rows = {"Phones Assign", "Analog Input", "Analog Output", "AES/EBU Input", "AES/EBU Output",
                  "ADAT Input", "ADAT Output", "SDI Input", "SDI/HDMI Output", "Sample Rate Convert",
                  "Additional Audio Delay", "Option 0", "Option 1"}},
        {.model = "Zel4",
         .rate = 48000,
         .audioOnly = 1,
         .rows = {"Phones Assign", "Analog Input", "Analog Output", "AES/EBU Input", "AES/EBU Output",
                  "ADAT Input", "ADAT Output", "Sample Rate Convert", "Additional Audio Delay", "Option 0",
                  "Option 1"}},
        {.model = "Zel3",
         .rate = 192000,
         .rows = {"Sample Rate Conv", "Additional Audio Delay", "Option 0", "Option 1"}},
        {.model = "Karvo",
         .rate = 48000,
         .rows = {"Optical Input", "Optical Output", "Monitor Input", "Option 0", "Option 1"}},
        {.model = "Molvan",
         .rate = 48000,
         .rows = {"Optical Input", "Optical Output", "Phones Assign", "Option 0", "Option 1"}},
        {.model = "Pexar",
         .rate = 48000,
         .rows = {"Phones Assign", "Main Outs Volume", "", "Option 0", "Option 1"}},
        {.model = "Glendo", .rate = 48000, .rows = {"Phones Assign", "", "", "Option 0", "Option 1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.model) + " at " + std::to_string(int(c.rate)));
        fake::Device& d = AddInterface(1, c.model);
        d.rate = c.rate;
        Banks(d).audioOnly = c.audioOnly;
        DeviceTab* tab = OpenTab(d);
        // A null tab ends the whole test here, before Close. TearDown still releases the window in
        // that case.
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(Rows(tab), c.rows);
        // The message is evaluated only when the expectation fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(fAlerts.empty()) << fAlerts.front();
        Close();
    }
}

TEST_F(TessalyPages, OptionsPastTheLastRowAreLeftOut)
{
    fake::Device& d = AddInterface(1, "Zel3");
    // Zel3 has 11 rows of its own, 0 to 10, so the options start at row 11. Twenty of them would
    // run far past kLastRow. Those that fit are shown, and the rest are dropped without an alert.
    Banks(d).optionCount = 20;
    DeviceTab* tab = OpenTab(d);
    const std::vector<std::string> rows = Rows(tab);
    // This has to be an ASSERT, because rows 11 and 12 are indexed next and a shorter list would
    // be read past its end.
    ASSERT_EQ(rows.size(), size_t(kLastRow + 1));
    EXPECT_EQ(rows[11], "Option 0");
    EXPECT_EQ(rows[12], "Option 1");
    EXPECT_TRUE(fAlerts.empty());
}

TEST_F(TessalyPages, TheHighRateLineListsTheBanksInADATModeAsEachFamilyWritesIt)
{
    struct Case
    {
        const char* name;
        const char* model;
        Float64 rate;
        unsigned smux;
        // Index 0 is the input and 1 the output. A direction in state 1 can be named in the line,
        // while state 2, TOSLINK, keeps it out even if its smux bit is set.
        unsigned bankA[2], bankB[2]; // state of input and output
        std::string line;
    };
    // For the mk3 models and Sorvik the line depends on both the smux bits and the bank states.
    // 0xA0000 has bits 17 and 19 set and gives A In and A Out; 0xAA0000 adds bits 21 and 23 and
    // with them B In and B Out; 0x800000 is bit 23 alone and gives B Out. "Banks" is used for two
    // or more names and "Bank" otherwise, including the TOSLINK case where no name is left after
    // the prefix. Spacing is part of the expected text: Karvomk3 and Sorvik use none after the
    // colon or commas, Briskomk3 and Molvan mk3 do. Karvo and Zel3 show a fixed text instead of a
    // list.
    const Case cases[] = {
        {.name = "Briskomk3 both A directions",
         .model = "Briskomk3",
         .rate = 96000,
         .smux = 0xA0000,
         .bankA = {1, 1},
         .bankB = {0, 0},
         .line = "Type I ADAT Banks:  A In, A Out"},
        {.name = "Karvomk3 both A directions",
         .model = "Karvomk3",
         .rate = 96000,
         .smux = 0xA0000,
         .bankA = {1, 1},
         .bankB = {0, 0},
         .line = "Type I ADAT Banks:A In,A Out"},
        {.name = "Molvan mk3 all four",
         .model = "Molvan mk3",
         .rate = 88200,
         .smux = 0xAA0000,
         .bankA = {1, 1},
         .bankB = {1, 1},
         .line = "Type I ADAT Banks:  A In, A Out, B In, B Out"},
        {.name = "TOSLINK bank dropped, prefix alone",
         .model = "Molvan mk3",
         .rate = 96000,
         .smux = 0x20001,
         .bankA = {2, 0},
         .bankB = {0, 0},
         .line = "Type I ADAT Bank:  "},
        {.name = "one bank B",
         .model = "Karvomk3",
         .rate = 96000,
         .smux = 0x800000,
         .bankA = {0, 0},
         .bankB = {0, 1},
         .line = "Type I ADAT Bank:B Out"},
        {.name = "not at 44.1 kHz",
         .model = "Karvomk3",
         .rate = 44100,
         .smux = 0xA0000,
         .bankA = {1, 1},
         .bankB = {0, 0},
         .line = "(hidden)"},
        {.name = "not at 192 kHz",
         .model = "Karvomk3",
         .rate = 192000,
         .smux = 0xA0000,
         .bankA = {1, 1},
         .bankB = {0, 0},
         .line = "(hidden)"},
        {.name = "Sorvik both",
         .model = "Sorvik",
         .rate = 88200,
         .smux = 0xA0000,
         .bankA = {1, 1},
         .bankB = {0, 0},
         .line = "Type I ADAT Banks:In,Out"},
        {.name = "Sorvik input",
         .model = "Sorvik",
         .rate = 88200,
         .smux = 0xA0000,
         .bankA = {1, 2},
         .bankB = {0, 0},
         .line = "Type I ADAT Bank:In"},
        {.name = "older model on",
         .model = "Karvo",
         .rate = 96000,
         .smux = 1,
         .bankA = {0, 0},
         .bankB = {0, 0},
         .line = "ADAT Type I"},
        {.name = "older model off",
         .model = "Karvo",
         .rate = 96000,
         .smux = 0,
         .bankA = {0, 0},
         .bankB = {0, 0},
         .line = "(hidden)"},
        {.name = "Zel on",
         .model = "Zel3",
         .rate = 96000,
         .smux = 4,
         .bankA = {0, 0},
         .bankB = {0, 0},
         .line = "ADAT Type I"},
        {.name = "Pexar mk3 never",
         .model = "Pexar mk3",
         .rate = 96000,
         .smux = 0xA0000,
         .bankA = {1, 1},
         .bankB = {0, 0},
         .line = "(hidden)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake::Device& d = AddInterface(1, c.model);
        d.rate = c.rate;
        Banks(d).smux = c.smux;
        for (int out = 0; out < 2; ++out)
        {
            // The fake numbers its banks from 1, A being 1 and B being 2, and the second index is
            // the direction, with 0 for input. Both banks are written for each model, even where
            // the line can't name a bank B.
            Banks(d).bankState[1][out] = c.bankA[out];
            Banks(d).bankState[2][out] = c.bankB[out];
        }
        DeviceTab* tab = OpenTab(d);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(HighRateLine(tab), c.line);
        Close();
    }
}

TEST_F(TessalyPages, TheBandwidthWarningSaysWhatToDoForTheBus)
{
    // Two families share this text. The other two are written out in their cases, because their
    // advice differs.
    const std::string fireWire =
        "Bandwidth not available. Please reduce the number of devices on the bus, reduce "
        "the sample rate, or disable some banks.";
    struct Case
    {
        const char* model;
        bool enough;
        bool usb;
        std::string text;
    };
    // The advice follows what the user can change. Pexar mk3 has no optical rows on its page, so
    // its text doesn't mention disabling banks, and the USB text asks about the USB 2.0 bus first.
    // The texts are compared whole, down to the Pexar mk3 one having no full stop at its end.
    const Case cases[] = {
        {.model = "Karvomk3", .enough = true, .usb = false, .text = "(hidden)"},
        {.model = "Karvomk3", .enough = false, .usb = false, .text = fireWire},
        {.model = "Karvo", .enough = false, .usb = false, .text = fireWire},
        {.model = "Pexar mk3",
         .enough = false,
         .usb = false,
         .text = "Bandwidth not available. Please reduce the number of devices on the bus or reduce the "
                 "sample rate"},
        {.model = "Glendo",
         .enough = false,
         .usb = true,
         .text = "USB Bandwidth not available. Make sure that you are on a USB 2.0 Bus. Also, reduce the "
                 "number of "
                 "devices on the bus or disable optical banks."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.model) + (c.enough ? " enough" : " short"));
        fake::Device& d = AddInterface(1, c.model);
        SetBandwidth(d, c.enough);
        // Word 5 of the driver's bandwidth data is what the USB case sets in addition to the
        // shortage, and Glendo is then expected to show the USB wording.
        if (c.usb)
            d.driver->bandwidth.fWords[5] = 1;
        DeviceTab* tab = OpenTab(d);
        EXPECT_EQ(Shown(tab, kBandwidthWarning) ? PaneText(tab, kBandwidthWarning) : "(hidden)", c.text);
        Close();
    }
}

TEST_F(TessalyPages, TheStreamControlsBoxIsEnabledFromSystem1068OnAndAlwaysShowsTheSetting)
{
    struct Case
    {
        const char* version;
        bool enabled;
    };
    // 10.6.7 and 10.6.8 lie on either side of the limit. 10.7.0 has a smaller last number than
    // 10.6.8, and 11.0.0 also a smaller middle one, so a comparison that doesn't go by the major
    // number first, then the minor, would turn the box off for them.
    const Case cases[] = {
        {.version = "10.5.9", .enabled = false}, {.version = "10.6.7", .enabled = false},
        {.version = "10.6.8", .enabled = true},  {.version = "10.7.0", .enabled = true},
        {.version = "11.0.0", .enabled = true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        // The last argument makes setenv replace the value left by the previous case. It comes
        // before OpenTab, so the window is made under the new version.
        setenv("ORVO_SYSTEM_VERSION", c.version, 1);
        fake::Device& d = AddInterface(1, "Pexar mk3");
        d.streamControls = 1;
        DeviceTab* tab = OpenTab(d);
        EXPECT_EQ(tab->FindPaneByID(DeviceTab::kStreamControls)->IsEnabled(), c.enabled);
        // The device's setting is 1 in each case, so a disabled box must still appear checked.
        EXPECT_EQ(tab->FindPaneByID(DeviceTab::kStreamControls)->GetValue(), 1);
        Close();
    }
    // The parser wants exactly three numbers: "10.6" lacks the third, and "10.6.8x" has something
    // after it.
    tessaly::SystemVersion parsed;
    EXPECT_TRUE(tessaly::ParseSystemVersion("10.6.7", parsed));
    EXPECT_EQ(parsed.bugFix, 7);
    EXPECT_FALSE(tessaly::ParseSystemVersion("10.6", parsed));
    EXPECT_FALSE(tessaly::ParseSystemVersion("10.6.8x", parsed));
}

TEST_F(TessalyPages, AZelWhoseAudioAVideoApplicationHoldsShowsOnlyTheNoteAndItsButton)
{
    fake::Device& d = AddInterface(1, "Zel3");
    d.videoTask = 2;
    DeviceTab* tab = OpenTab(d);
    // An empty list means that each row has both its label and its popup hidden, since Rows checks
    // the two against each other.
    EXPECT_TRUE(Rows(tab).empty());
    EXPECT_TRUE(Shown(tab, 10052));
    EXPECT_TRUE(Shown(tab, DeviceTab::kOpenVideoSettings));
    EXPECT_FALSE(tab->FindPaneByID(kSampleRatePopup)->IsEnabled());
    // The casts give the braced list a single element type, which the range loop needs to deduce
    // it.
    for (PaneIDT hidden :
         {PaneIDT(kHighRateLine), PaneIDT(kBandwidthWarning), PaneIDT(DeviceTab::kDelayDuringConversion)})
        EXPECT_FALSE(Shown(tab, hidden)) << hidden;
}

TEST_F(TessalyPages, OlderModelsHideTheDefaultPairsWithoutTheSystemsDefaultChannelProperty)
{
    fake::Device& d = AddInterface(1, "Karvo");
    DeviceTab* tab = OpenTab(d);
    // The loop relies on the pane numbers from the input label to the output popup being
    // consecutive, so a pane numbered in between would be checked too.
    for (PaneIDT id = kDefaultInputLabel; id <= kDefaultOutputPopup; ++id)
        EXPECT_FALSE(Shown(tab, id)) << id;
    // Closing frees interface number 1 for the second model, which is then opened in the same way.
    // The model is the only difference the test makes between the two halves.
    Close();
    fake::Device& mk3 = AddInterface(1, "Karvomk3");
    tab = OpenTab(mk3);
    for (PaneIDT id = kDefaultInputLabel; id <= kDefaultOutputPopup; ++id)
        EXPECT_TRUE(Shown(tab, id)) << id;
}

TEST_F(TessalyPages, ARebuiltPageLeavesNoMenuOfTheOldPageOnAnyPopup)
{
    fake::Device& d = AddInterface(1, "Molvan mk3");
    DeviceTab* tab = OpenTab(d);
    // Row 6 is chosen because it exists only at the low rates: its popup is at 2 * 6 = 12 from the
    // base and carries Return Assign, the last of the seven bank rows. At 192 kHz the page ends at
    // row 4. The pointer is used again after the rebuild, so the test counts on the pane outliving
    // the page.
    auto* row6 = Pane<LPopupButton>(tab, kRowPopupBase + 12);
    ASSERT_NE(row6->GetMacMenu(), nullptr);
    d.rate = 192000;
    // Changing the rate in the fake tells the window nothing by itself. The notification for the
    // nominal sample rate does, and Idle gives the application its turn to act on it before the
    // checks.
    fSystem.FireDevice(1, Code4("nsrt"));
    Idle();
    EXPECT_FALSE(Shown(tab, kRowPopupBase + 12));
    EXPECT_EQ(row6->GetMacMenu(), nullptr) << "the old page's menu is gone with it";
    EXPECT_EQ(tab->GetSetupPage()->GetRowMenu(6), nullptr);
    // Every popup that shows a settings menu shows one of the new page.
    for (int r = 0; r <= kLastRow; ++r)
        if (auto* popup = Pane<LPopupButton>(tab, PaneIDT(kRowPopupBase + 2 * r));
            popup->GetMacMenu() && !popup->OwnsMenu())
        {
            // A popup that owns its menu is skipped, as that menu doesn't come from the setup
            // page. One that only borrows a menu must borrow it from the current page, otherwise
            // it would still refer to a menu of the page that was replaced. The ASSERT comes
            // before the menu is dereferenced.
            const MenuRef m = popup->GetMacMenu();
            ASSERT_NE(tab->GetSetupPage()->GetRowMenu(r), nullptr) << r;
            EXPECT_EQ(m, tab->GetSetupPage()->GetRowMenu(r)->GetMenuRef()) << r;
        }
}
} // namespace
