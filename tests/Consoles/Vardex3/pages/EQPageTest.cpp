// The EQ page on the real model and hub of a simulated effects interface: its layout, the gain
// scale buttons, the graph menu (its words, check marks and enabled states, chosen through the
// pop-up and directly), the band focus of the readout line, and the analysis choice kept per
// device under "EQSmallAnalysis".
#include "EQGraphRig.h"

#include "pages/EQDisplay.h"
#include "pages/EQPageUI.h"

#include "graph/EQControlPoints.h"
#include "graph/GraphData.h"

#include "eq/KQEQConstants.h"
#include "model/ParamID.h"

#include "Prefs/Preference.h"

#include <Carbon/Menus.h>

#include <algorithm>

using namespace EQGraphTest;
using ControlsTest::Str;

namespace
{

// "text = value", with " [x]" when checked and " (off)" when disabled; "---" for a separator.
std::vector<std::string> MenuItems(Zorbine::DynamicMenu& menu)
{
    std::vector<std::string> out;
    MenuRef ref = menu.GetMenu().GetRawOSMenuRef();
    for (std::string const& item : ControlsTest::Items(menu))
        out.push_back(item);
    // Carbon numbers menu items from 1 and the vector from 0, and separators count too. The check
    // goes before any " (off)", so a disabled "ShowFFT = 1 (off)" becomes "ShowFFT = 1 [x] (off)".
    for (unsigned short i = 1; i <= menu.GetNumItems(); ++i)
    {
        UInt16 mark = 0;
        GetItemMark(ref, i, &mark);
        if (mark == checkMark)
        {
            std::string& item = out[i - 1];
            const auto off = item.find(" (off)");
            item.insert(off == std::string::npos ? item.size() : off, " [x]");
        }
    }
    return out;
}

// The page is not made in SetUp: the tests call MakePage themselves, so that they can store a
// different analysis choice first. As a local, the page is destroyed before the parent, console
// and hub it was given.
class EQPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Pop-up menus must answer from the script, never wait for a person on a display.
        CarbonBackendSelect(kCarbonBackendOffscreen);
        // The page's parent is on the screen, as the console's window content is.
        fParent.ShowHide(true);
        // Every test starts from a stored mask of 1, the spectrum alone, whatever choice an
        // earlier test left under this device's UID.
        Zorbine::Preference preferences(fInterface.Model()->GetDeviceUID());
        preferences.SetNumericProperty(UString(kPrefEQSmallAnalysis, UString::kOneByteEncoding), 1);
    }
    // Returns a page that is shown, has its analysis set up and is bound to strip 0. Write the
    // stored choice before calling this, because the page already has it in effect on return.
    std::unique_ptr<EQPageUI> MakePage()
    {
        auto page =
            std::make_unique<EQPageUI>(fInterface.Model(), &fParent, &fConsole, fInterface.fHub.get());
        page->MoveTo(Zorbine::Point{0, 0});
        page->ShowHide(true);
        page->Disconnect();
        page->SetupAnalysisData();
        page->Connect(0, false);
        return page;
    }
    static long StoredMask(Device* device)
    {
        Zorbine::Preference preferences(device->GetDeviceUID());
        // Starts at -1, outside the valid masks 0 to 3, so that a missing property is not taken
        // for a stored 0, which means no analysis.
        long mask = -1;
        preferences.GetNumericProperty(UString(kPrefEQSmallAnalysis, UString::kOneByteEncoding), mask);
        return mask;
    }
    // A press and release of a button, as the mouse makes them.
    static void Press(ButtonView* button)
    {
        button->DoClick(Zorbine::Point{2, 2}, 0, false);
        button->DoMouseUp(0);
    }

    Interface fInterface;
    Zorbine::View fParent;
    ConsoleSpy fConsole;
};

TEST_F(EQPage, LaidOutWithSixSectionsTheGraphAndItsButtons)
{
    auto page = MakePage();
    // The page adds its own offset to the point it is given: (100, 10) puts it at (122, 150), and
    // its readout at (129, 30), above the sections.
    page->MoveTo(Zorbine::Point{100, 10});
    EXPECT_EQ(Str(page->GetRect()), "122,150,245,335");
    EXPECT_EQ(Str(page->GetReadout()->GetRect()), "129,30,232,83");
    // The graph fills the readout's width and the top 71 of its 83 rows. The menu and zoom
    // buttons, whose positions are also relative to the readout, sit in the 12 rows below.
    EXPECT_EQ(Str(page->GetGraph()->GetRect()), "0,0,232,71");
    EXPECT_EQ(page->GetGraph()->GetYMin(), -24.0f);
    EXPECT_EQ(page->GetGraph()->GetYMax(), 24.0f);
    EXPECT_EQ(page->GetGraph()->GetThinningFactor(), 7u);
    EXPECT_EQ(Str(page->GetMenuButton()->GetRect()), "1,74,9,7");
    EXPECT_EQ(Str(page->GetZoomInButton()->GetRect()), "210,72,10,10");
    EXPECT_EQ(Str(page->GetZoomOutButton()->GetRect()), "221,72,10,10");

    struct SectionCase
    {
        EQPageUI::eSection section;
        unsigned long kind;
        unsigned long band;
        char const* rect;
    };
    // Two columns of 122 and three rows of 111 with a one-pixel gap give the page's 245 by 335.
    // There are seven bands but six sections: the pass section reports band 0, and band 6 has no
    // entry of its own.
    const SectionCase sections[] = {
        {.section = EQPageUI::kSectionLF, .kind = 1, .band = 1, .rect = "0,0,122,111"},
        {.section = EQPageUI::kSectionHF, .kind = 2, .band = 5, .rect = "123,0,122,111"},
        {.section = EQPageUI::kSectionLMF, .kind = 0, .band = 2, .rect = "0,112,122,111"},
        {.section = EQPageUI::kSectionMF, .kind = 0, .band = 3, .rect = "123,112,122,111"},
        {.section = EQPageUI::kSectionPass, .kind = 3, .band = 0, .rect = "0,224,122,111"},
        {.section = EQPageUI::kSectionHMF, .kind = 0, .band = 4, .rect = "123,224,122,111"},
    };
    for (SectionCase const& c : sections)
    {
        EQSectionUI* s = page->GetSection(c.section);
        EXPECT_EQ(s->GetKind(), c.kind) << c.rect;
        EXPECT_EQ(s->GetBand(), c.band) << c.rect;
        EXPECT_EQ(Str(s->GetRect()), c.rect);
    }
    // Connected: the page's Values and the graph's handles are the strip's.
    EXPECT_EQ(page->GetBandValue(3), page->GetEQValue(3, 1));
    EXPECT_EQ(page->GetBandValue(7 + 3), page->GetEQValue(3, 2));
    EXPECT_EQ(page->GetBandValue(7), nullptr) << "the high-pass band has no gain";
    EXPECT_EQ(page->GetBandValue(20), nullptr) << "the low-pass band has no width";
    EXPECT_NE(page->GetBandValue(35), nullptr) << "the channel's name";
    EXPECT_EQ(page->GetGraph()->GetChannel(), 0u);
}

TEST_F(EQPage, ScaleButtonsStepTheGainAxisAndTellTheConsole)
{
    auto page = MakePage();
    // Making and connecting the page may have logged entries already, and the log is compared
    // whole at the end.
    fConsole.fLog.clear();
    Press(page->GetZoomOutButton());
    EXPECT_EQ(page->GetScaleIndex(), 3u) << "zooming out from +-24 dB does nothing";
    EXPECT_TRUE(fConsole.fLog.empty());
    // Index 3 is +-24 dB, and zooming in goes through 2, 1 and 0 for 12, 6 and 3 dB. The fourth
    // press finds the end of the range: the axis stays at 3 and nothing is logged, so these four
    // presses leave three entries.
    for (float expected : {12.0f, 6.0f, 3.0f, 3.0f})
    {
        Press(page->GetZoomInButton());
        EXPECT_EQ(page->GetGraph()->GetYMax(), expected);
        EXPECT_EQ(page->GetGraph()->GetYMin(), -expected);
    }
    Press(page->GetZoomOutButton());
    EXPECT_EQ(page->GetGraph()->GetYMax(), 6.0f);
    EXPECT_EQ(fConsole.fLog, (std::vector<std::string>{"scale 2", "scale 1", "scale 0", "scale 1"}));
}

TEST_F(EQPage, TheGraphMenuSwitchesTheAnalysisDisplaysAndTheBandCurves)
{
    auto page = MakePage();
    Zorbine::DynamicMenu& menu = *page->GetGraphMenu();
    // The checks reflect the stored mask of 1 set in SetUp; the band curves are shown by default.
    EXPECT_EQ(MenuItems(menu),
              (std::vector<std::string>{"ShowNoAnalysis = 0", "ShowFFT = 1 [x]", "ShowSpectrogram = 2", "---",
                                        "ShowBandResponse = 3 [x]"}));
    // The menu button pops the menu up at its own top-left corner.
    CarbonMenuClearPopUpScript();
    Press(page->GetMenuButton());
    ::Point where{};
    short under = -1;
    EXPECT_EQ(CarbonMenuLastPopUp(&where, &under), menu.GetMenu().GetRawOSMenuRef());
    // (1, 74) is the menu button's corner within the readout. Carbon reports the pop-up in screen
    // coordinates held as shorts, so the corner is converted the same way before comparing.
    const Zorbine::Point corner = page->GetReadout()->ViewToScreen(Zorbine::Point{1, 74});
    EXPECT_EQ(where.h, short(corner.x));
    EXPECT_EQ(where.v, short(corner.y));

    // The second argument is the item's position from 1, with the separator counted; the third is
    // its command. Commands toggle bits, 1 for the spectrum and 2 for the spectrogram, so the mask
    // goes from 1 to 3, then 2, then 3 again.
    page->ItemSelected(&menu, 3, EQPageUI::kMenuSpectrogram);
    EXPECT_EQ(page->GetGraph()->GetAnalysisTypes(), 3u);
    EXPECT_EQ(MenuItems(menu)[2], "ShowSpectrogram = 2 [x]");

    page->ItemSelected(&menu, 2, EQPageUI::kMenuFFT);
    EXPECT_EQ(page->GetGraph()->GetAnalysisTypes(), 2u);
    page->ItemSelected(&menu, 2, EQPageUI::kMenuFFT);
    EXPECT_EQ(page->GetGraph()->GetAnalysisTypes(), 3u) << "chosen twice: on again";
    // Not a toggle: it clears both bits at once and stops the analysis, and its own item takes the
    // check.
    page->ItemSelected(&menu, 1, EQPageUI::kMenuNoAnalysis);
    EXPECT_EQ(page->GetGraph()->GetAnalysisTypes(), 0u);
    EXPECT_FALSE(page->GetGraph()->GetAnalysisRunning());
    EXPECT_EQ(MenuItems(menu),
              (std::vector<std::string>{"ShowNoAnalysis = 0 [x]", "ShowFFT = 1", "ShowSpectrogram = 2", "---",
                                        "ShowBandResponse = 3 [x]"}));
    page->ItemSelected(&menu, 5, EQPageUI::kMenuBandResponse);
    EXPECT_FALSE(page->GetGraph()->GetShowSectionResponseCurves());
    EXPECT_EQ(MenuItems(menu)[4], "ShowBandResponse = 3");
    // The page must compare the menu it is handed with its own. Otherwise this call would turn the
    // band curves back on.
    Zorbine::DynamicMenu other;
    page->ItemSelected(&other, 5, EQPageUI::kMenuBandResponse);
    EXPECT_FALSE(page->GetGraph()->GetShowSectionResponseCurves()) << "another menu's item is ignored";
}

TEST_F(EQPage, WithoutTheDevicesAnalysisOnlyTheBandCurvesCanBeChosen)
{
    auto page = MakePage();
    fInterface.SetRate(176400); // the interface has no analysis at four times the rate
    // A change of the analysed channel rebuilds the menu.
    Value* active = fInterface.Model()->GetDeviceValueByName(2);
    ASSERT_NE(active, nullptr);
    // Writing back the number it already holds is enough to trigger the rebuild.
    active->SetUIControlValue(active->GetUIControlValue(), 0, nullptr);
    // Disabling an item does not clear its choice: the spectrum keeps its check while it cannot be
    // chosen.
    EXPECT_EQ(MenuItems(*page->GetGraphMenu()),
              (std::vector<std::string>{"ShowNoAnalysis = 0 (off)", "ShowFFT = 1 [x] (off)",
                                        "ShowSpectrogram = 2 (off)", "---", "ShowBandResponse = 3 [x]"}));
    fInterface.SetRate(48000);
    // Reconnected at 48000 Hz, to strip 1 this time, the menu offers the spectrum again with its
    // check still in place.
    page->Disconnect();
    page->Connect(1, false);
    EXPECT_EQ(MenuItems(*page->GetGraphMenu())[1], "ShowFFT = 1 [x]");
}

TEST_F(EQPage, TheReadoutLineShowsTheFocusedBand)
{
    auto page = MakePage();
    EQDisplay* readout = page->GetReadout();
    // Entering a section gives its band the focus, and the view follows the kind of band: MF is a
    // peak, so the readout turns to kPeak.
    page->GetSection(EQPageUI::kSectionMF)
        ->DoMousePosition(Zorbine::View::kMouseEnteredOrMoved, Zorbine::Point{5, 5}, 0);
    EXPECT_EQ(readout->GetView(), EQDisplay::kPeak);
    EXPECT_FALSE(readout->GetFrequencyText().utf8_str().empty());
    // Stops the test here if there are no items, since front() below needs one.
    ASSERT_FALSE(readout->Items().empty());
    const Zorbine::RGBAColor label = readout->Items().front().colour;
    EXPECT_EQ(label.red, 0.8f);
    EXPECT_EQ(label.green, 0.0f);
    EXPECT_EQ(label.blue, 0.0f);

    // Leaving the section drops the focus, and the line goes back to the channel's name.
    page->GetSection(EQPageUI::kSectionMF)
        ->DoMousePosition(Zorbine::View::kMouseLeft, Zorbine::Point{5, 5}, 0);
    EXPECT_EQ(readout->GetView(), EQDisplay::kChannelName);

    // Selecting a handle on the graph focuses its band too.
    page->GetGraph()->ControlsSelected(1, page->GetGraph()->GetBandPoint(6));
    EXPECT_EQ(readout->GetView(), EQDisplay::kPass);
    EXPECT_FALSE(readout->GetLowPassText().utf8_str().empty());
}

TEST_F(EQPage, RenamingTheStripRenamesTheReadoutLine)
{
    auto page = MakePage();
    Value* name = fInterface.Model()->GetInputChannelStripValueByName(0, 0, 8, 0);
    ASSERT_NE(name, nullptr);
    name->SetStringFromView(UString("Kick", UString::kOneByteEncoding), nullptr);
    std::string shown;
    // The line is drawn as several pieces of text, so they are joined and the name is looked for
    // in the whole.
    for (EQDisplay::Item const& item : page->GetReadout()->Items())
        shown += item.text.utf8_str();
    EXPECT_NE(shown.find("Kick"), std::string::npos) << shown;
}

TEST_F(EQPage, TheAnalysisChoiceIsKeptPerDevice)
{
    struct Case
    {
        long stored;
        uint32_t types;
    };
    // Covers each possible mask, with the spectrum as bit 1 and the spectrogram as bit 2; the
    // stored number and the graph's types use the same bits.
    for (Case c : {Case{.stored = 0, .types = 0}, Case{.stored = 1, .types = 1},
                   Case{.stored = 2, .types = 2}, Case{.stored = 3, .types = 3}})
    {
        {
            Zorbine::Preference preferences(fInterface.Model()->GetDeviceUID());
            preferences.SetNumericProperty(UString(kPrefEQSmallAnalysis, UString::kOneByteEncoding),
                                           c.stored);
        }
        auto page = MakePage();
        EXPECT_EQ(page->GetGraph()->GetAnalysisTypes(), c.types) << c.stored;
        page->ItemSelected(page->GetGraphMenu(), 3, EQPageUI::kMenuSpectrogram);
        // The page is gone before the preference is read, so the test holds whether the choice is
        // written when made or when the page is destroyed.
        page.reset();
        // Choosing the spectrogram flips bit 2 and leaves bit 1 alone: 0 becomes 2, 1 becomes 3, 2
        // becomes 0 and 3 becomes 1.
        EXPECT_EQ(StoredMask(fInterface.Model()), long(c.types ^ 2u)) << c.stored;
    }
}

TEST_F(EQPage, RegisteredAsTheHubsSmallGraphUntilDestroyed)
{
    auto page = MakePage();
    // The test never registers the graph itself, so a client here means the page did it.
    EXPECT_TRUE(fInterface.fHub->GetAnyClientRunningAnyAnalysis());
    fInterface.fHub->StartAnalysis(true);
    fInterface.Run(SimScopeSignal{.waveform = SimScopeSignal::kSine, .frequency = 2000, .amplitude = 0.5}, 6);
    GraphData* fft = page->GetGraph()->GetFFTCurve();
    // A curve that was never fed would lie at -151, far below this bound.
    EXPECT_GT(*std::max_element(fft->GetY(), fft->GetY() + fft->GetCount()), -60.0f);
    // Destroying the page must also remove its graph from the hub, or the run below would call a
    // graph that no longer exists.
    page.reset();
    EXPECT_FALSE(fInterface.fHub->GetAnyClientRunningAnyAnalysis());
    fInterface.Run(SimScopeSignal{}, 1); // no graph left to call
}

// The EQ page's graph needs the interface's scope stream only while it is on the screen: hidden
// (under another page, or its parent hidden) the hub stops itself and reads nothing from the
// device, and shown again the graph starts it anew.
TEST_F(EQPage, TheScopeStreamIsReadOnlyWhileTheGraphIsShown)
{
    struct Case
    {
        const char* what;
        bool hidePage;
    };
    const SimScopeSignal tone{.waveform = SimScopeSignal::kSine, .frequency = 1000, .amplitude = 0.5};
    for (Case const c : {Case{"the page hidden", true}, Case{"the page's parent hidden", false}})
    {
        SCOPED_TRACE(c.what);
        auto page = MakePage();
        EXPECT_TRUE(fInterface.fHub->IsRunning()) << "the shown graph started the hub";
        // Cleared so that the count covers this run alone and not the reads made while the page
        // was being set up.
        fInterface.fDevice.fReads = 0;
        fInterface.Run(tone, 2);
        EXPECT_GT(fInterface.fDevice.fReads, 0u);

        if (c.hidePage)
            page->ShowHide(false);
        else
            fParent.ShowHide(false);
        EXPECT_FALSE(fInterface.fHub->GetAnyClientRunningAnyAnalysis());
        // The client check above changes as soon as the view is hidden, but the hub stops itself
        // when it next runs. It needs this one run before it can be expected to have stopped.
        fInterface.Run(tone, 1);
        EXPECT_FALSE(fInterface.fHub->IsRunning());
        EXPECT_FALSE(fInterface.fHub->IsTimerRunning()) << "nothing polls the device";
        // The run in which the hub stopped may still have read records, so counting starts again
        // from here.
        fInterface.fDevice.fReads = 0;
        fInterface.Run(tone, 3);
        EXPECT_EQ(fInterface.fDevice.fReads, 0u) << "no scope record is read while the graph is hidden";

        if (c.hidePage)
            page->ShowHide(true);
        else
            fParent.ShowHide(true);
        // Unlike hiding, showing takes effect at once: the hub is running before any further
        // signal is fed.
        EXPECT_TRUE(fInterface.fHub->IsRunning()) << "shown again, the graph started the hub";
        EXPECT_TRUE(fInterface.fHub->IsTimerRunning());
        fInterface.Run(tone, 6);
        EXPECT_GT(fInterface.fDevice.fReads, 0u);
        GraphData* fft = page->GetGraph()->GetFFTCurve();
        EXPECT_GT(*std::max_element(fft->GetY(), fft->GetY() + fft->GetCount()), -60.0f)
            << "the spectrum follows the stream again";
        page.reset();
        // Stopped between cases so that the running check at the top of the next pass shows what
        // the new page did, not what was left over.
        fInterface.fHub->StartAnalysis(false);
    }
}

} // namespace
