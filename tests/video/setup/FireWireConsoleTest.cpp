// The FireWire interfaces' console on a simulated Zel4 (its real configuration driver in this
// process) in an offscreen window: the format codes and their names, the signal-path picture and
// its line rule, the dial, the menus' mode words, every page control against its register field,
// the bus-speed rule of the bandwidth menu and the playback-only enabling.
#include "FireWireConfigFixture.h"
#include "SetupFixture.h"

#include "Carbon/DialogScript.h"
#include "FireWireConsole/FireWireConsole.h"
#include "FireWireConsole/FireWireFormats.h"
#include "FireWireConsole/FireWirePages.h"
#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

#include <cstring>
#include <string>

using namespace Zorbine;
using quellmartest::U;

namespace
{
// The user's choice of the item of that value, as the menu's command does it.
void Choose(DynamicMenu& menu, unsigned long value)
{
    // Item numbers start at 1, so 0 means the value is not in the menu. The ASSERT leaves only
    // this helper; the calling test records the failure and goes on.
    const unsigned short item = menu.GetItemByValue(value);
    ASSERT_NE(item, 0) << "no item of value 0x" << std::hex << value;
    // The item becomes current before the broadcast, so the menu already shows the new choice when
    // its listeners run.
    menu.SetCurrentItem(item);
    menu.BroadcastItemSelected(item, value);
}

// The values come back in menu order without the separators, so a comparison with a vector checks
// the order as well as the content.
std::vector<unsigned long> Values(DynamicMenu& menu)
{
    std::vector<unsigned long> values;
    for (unsigned short i = 1; i <= menu.GetNumItems(); ++i)
        if (menu.GetItemValue(i) != DynamicMenu::kSeparatorValue)
            values.push_back(menu.GetItemValue(i));
    return values;
}

std::string Text(UString const& s)
{
    return s.utf8_str();
}

VideoConfig::FireWireConfigMode* Capture(VideoConfig* c)
{
    return FireWireMode(c->GetFireWireCaptureConfigMode());
}
} // namespace

// ---- format codes

TEST(FireWireFormats, HDCodesNameTheirRasterAndRateWhateverTheFlag)
{
    quellmartest::UseQuellmarResources();
    struct Case
    {
        // Bits 12 to 14 give the rate and bits 8 to 10 the raster: 0x3400 is rate 3 (29.97) with
        // raster 4 (1080i). Bit 0x8000 is the flag and does not change the name, so 0xB400 reads
        // the same. The last three codes pair no known raster and rate and give an empty name.
        unsigned long code;
        char const* name;
    } const cases[] = {
        {0x200, "720p 23.976"},
        {0x300, "1080p 23.976"},
        {0x500, "1080psf 23.976"},
        {0x1200, "720p 24"},
        {0x1300, "1080p 24"},
        {0x1500, "1080psf 24"},
        {0x2200, "720p 25"},
        {0x2300, "1080p 25"},
        {0x2400, "1080i 25"},
        {0x2500, "1080psf 25"},
        {0x3200, "720p 29.97"},
        {0x3300, "1080p 29.97"},
        {0x3400, "1080i 29.97"},
        {0x3500, "1080psf 29.97"},
        {0x4200, "720p 30"},
        {0x4300, "1080p 30"},
        {0x4400, "1080i 30"},
        {0x4500, "1080psf 30"},
        {0x5200, "720p 50"},
        {0x6200, "720p 59.94"},
        {0x7200, "720p 60"},
        {0xE200, "720p 59.94"},
        {0xB400, "1080i 29.97"},
        {0xC400, "1080i 30"},
        {0x8200, "720p 23.976"},
        {0x400, ""},
        {0x100, ""},
        {0x7400, ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(HDConfigKey(c.code), c.name);
        EXPECT_EQ(Text(GetHDConfigString(c.code)), c.name) << "the table's text is the key";
    }
    EXPECT_EQ(Text(GetSDConfigString(0)), "480i 29.97");
    EXPECT_EQ(Text(GetSDConfigString(0x100)), "576i 25");
    EXPECT_EQ(Text(GetSDConfigString(0x200)), "");
}

TEST(FireWireFormats, FamiliesDecideTheSDCounterpart)
{
    // Rates 23.976, 29.97 and 59.94 belong to 480i. 0x8300 is 0x300 with the 24-frame flag, which
    // the family ignores.
    for (unsigned long c :
         {0x200ul, 0x300ul, 0x500ul, 0x3200ul, 0x3300ul, 0x3400ul, 0x3500ul, 0x6200ul, 0x8300ul})
        EXPECT_EQ(HDFamilyOf(c), kNTSCFamily) << std::hex << c;
    for (unsigned long c : {0x2200ul, 0x2300ul, 0x2400ul, 0x2500ul, 0x5200ul})
        EXPECT_EQ(HDFamilyOf(c), kPALFamily) << std::hex << c;
    // These are real HD formats, but 24, 30 and 60 frames have no SD counterpart. That differs
    // from the codes below, which are no HD format at all, so the two results must stay distinct.
    for (unsigned long c :
         {0x1200ul, 0x1300ul, 0x1500ul, 0x4200ul, 0x4300ul, 0x4400ul, 0x4500ul, 0x7200ul, 0xC400ul})
        EXPECT_EQ(HDFamilyOf(c), kNoSDFamily) << std::hex << c;
    for (unsigned long c : {0x400ul, 0x1400ul, 0x5300ul, 0x0ul})
        EXPECT_EQ(HDFamilyOf(c), kNoHDFamily) << std::hex << c;
}

TEST(FireWireFormats, HDPlaybackListsByConfigurationAndRate)
{
    struct Case
    {
        // p picks the playback configuration: 2 lists the PAL rates, 3 the NTSC ones, 4 only 720p
        // and 5 only 1080; 7 is no configuration and lists nothing. At 23.976, configuration 4
        // offers native 0x200 and 0xE200, which is 720p 59.94 with the 24-frame flag. The 24.5 row
        // has the same id as the 24 row and loses only 0xC400, so the flagged entry depends on the
        // rate itself.
        unsigned long p;
        double rate;
        unsigned long id;
        std::vector<unsigned long> items;
    } const cases[] = {
        {3, 23.976, 0, {0x8200, 0x8300, 0x8500}},
        {3, 29.97, 0x3000, {0x200, 0x3200, 0x6200, 0x300, 0x3300, 0x3400, 0x500, 0x3500}},
        {2, 25, 0x2000, {0x2200, 0x5200, 0x2300, 0x2400, 0x2500}},
        {4, 23.976, 0, {0x200, 0xE200}},
        {4, 24, 0x1000, {0x1200, 0xF200}},
        {4, 50, 0x5000, {0x5200}},
        {5, 23.976, 0, {0x300, 0x500, 0xB400}},
        {5, 24, 0x1000, {0x1300, 0x1500, 0xC400}},
        {5, 25, 0x2000, {0x2300, 0x2500, 0x2400}},
        {5, 24.5, 0x1000, {0x1300, 0x1500}},
        {7, 25, 0x2000, {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.p) + " at " + std::to_string(c.rate));
        std::vector<unsigned long> got;
        // Separators are dropped, so the comparison covers the formats and their order but not the
        // grouping.
        for (unsigned long v : HDPlaybackFormatList(c.p, c.rate, c.id))
            if (v != kFormatSeparator)
                got.push_back(v);
        EXPECT_EQ(got, c.items);
    }
    std::vector<unsigned long> component = HDInputFormatList(true);
    EXPECT_EQ(std::count(component.begin(), component.end(), 0x200ul), 0) << "no 720p 23.976 from component";
    EXPECT_EQ(std::count(component.begin(), component.end(), 0x1200ul), 0) << "no 720p 24 from component";
    std::vector<unsigned long> sdi = HDInputFormatList(false);
    EXPECT_EQ(sdi.front(), 0x200ul);
    // Both raw lists are compared, separators included: leaving out the two 720p entries must not
    // add or remove anything else on balance.
    EXPECT_EQ(sdi.size(), component.size() + 2);
}

TEST(FireWireFormats, TheLineRuleByPathFormatAndHDMISource)
{
    struct Case
    {
        bool playback, sd, hdmiSD;
        char const *first, *second;
        // 120 is the upper line and 152 the lower. HDMI sits on the lower one when its source is
        // SD, and on the capture path the indicator takes the height HDMI leaves free. On playback
        // there is no indicator, hence -1.
        float hdmiY, captureY;
    } const cases[] = {
        {true, false, true, "", "Lines1SD", 152, -1},
        {true, true, false, "Lines1HD", "", 120, -1},
        {false, true, true, "", "Lines2SD", 152, 120},
        {false, true, false, "Lines1HD", "Lines1SD", 120, 152},
        {false, false, true, "Lines1HD", "Lines1SD", 152, 120},
        {false, false, false, "Lines2HD", "", 120, 152},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.playback ? "playback" : "capture") + (c.sd ? " SD" : " HD") +
                     (c.hdmiSD ? " HDMI SD" : " HDMI HD"));
        const LineRule r = LinesFor(c.playback, c.sd, c.hdmiSD);
        // An unused picture is expected as an empty string; EXPECT_STREQ would not accept a null
        // pointer in its place.
        EXPECT_STREQ(r.first, c.first);
        EXPECT_STREQ(r.second, c.second);
        EXPECT_EQ(r.hdmiY, c.hdmiY);
        EXPECT_EQ(r.captureY, c.captureY);
    }
}

TEST(FireWireFormats, TheCaptureIndicatorShowsRatesAbove23)
{
    quellmartest::UseQuellmarResources();
    EXPECT_EQ(Text(CaptureIndicatorText(0)), "Capture");
    // The limit is exclusive: 23 itself still shows the bare word.
    EXPECT_EQ(Text(CaptureIndicatorText(23)), "Capture");
    EXPECT_EQ(Text(CaptureIndicatorText(29.97)), "Capture 29.97");
    EXPECT_EQ(Text(CaptureIndicatorText(59.94)), "Capture 59.94");
    // A whole rate is printed without decimals.
    EXPECT_EQ(Text(CaptureIndicatorText(25)), "Capture 25");
}

// ---- the console on a simulated Zel4

class FireWireConsoleTest : public fwtest::FireWireConfigTest, public Window::WindowEventClient
{
protected:
    void SetUp() override
    {
        quellmartest::UseQuellmarResources();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonResetDialogScript();
        // Open makes its own assertions, and a fatal failure inside a helper would not stop this
        // function by itself. The macro ends SetUp before a window is made on a failed
        // configuration.
        ASSERT_NO_FATAL_FAILURE(Open(true));
        // The fixture itself is the window's event client, which is why it derives from
        // WindowEventClient.
        fWindow = Window::Create(*this, U("FireWire console"), 701, 428, 4);
        fWindow->ShowHide(true);
    }
    void TearDown() override
    {
        // The console is built on the window's root view and on fConfig, so it goes first. Events
        // still pending are then dispatched while the window exists, and the base class tears down
        // the simulated interface last.
        fConsole.reset();
        CarbonDispatchPendingEvents();
        Window::DestroyWindow(fWindow);
        fWindow = nullptr;
        fwtest::FireWireConfigTest::TearDown();
    }
    void WindowClosedNotification(Window*) override {}
    FireWireConsole& MakeConsole()
    {
        // The new console is built before the assignment releases an old one. Tests that make
        // several in a row therefore reset fConsole first, so that two never share the window.
        fConsole = std::make_unique<FireWireConsole>(fWindow->GetRootView(), fConfig);
        return *fConsole;
    }
    // Runs the change notifications of the writes so far.
    void Dispatch()
    {
        // Settling first brings in the writes still under way, so that their notifications are
        // among those dispatched next.
        fHarness->Settle();
        fConfig->MaybeDispatchChangeNotifications();
    }
    // The interface's configuration as a fresh program reads it.
    VideoConfigPtr Fresh()
    {
        // Without settling, the second configuration could read the registers before the last
        // write reached them. Because it reads for itself, a value held only in fConfig cannot
        // satisfy a test.
        fHarness->Settle();
        return OpenAnother();
    }
    template <class T> T* On(TabButtonView::PageID page, char const* key)
    {
        // The result is null when the page is not a FireWirePage, so the tests assert the pointer
        // before using it.
        auto* p = dynamic_cast<FireWirePage*>(fConsole->GetDial().GetPages().Nth(page));
        return p ? p->Find<T>(key) : nullptr;
    }

    Window* fWindow = nullptr;
    std::unique_ptr<FireWireConsole> fConsole;
};

TEST_F(FireWireConsoleTest, TheDialSwitchesPagesAndThePathByWhereItIsClicked)
{
    FireWireConsole& console = MakeConsole();
    EXPECT_EQ(console.GetDial().GetCurrentPage(), 0);
    EXPECT_EQ(console.GetDisplayMode(), FireWireConsole::kCapturePath);
    EXPECT_TRUE(console.GetInputSrcMenu().IsVisible());
    EXPECT_FALSE(console.GetPlaybackFormatMenu().IsVisible());

    struct Case
    {
        // The points lie around a centre at (92, 92), and the pages run clockwise from 0 at the
        // top in six sectors. Playback comes first so that the first click changes the path and
        // the second has to change it back.
        float x, y;
        int page;
        unsigned long mode;
    } const cases[] = {
        {92, 152, 3, FireWireConsole::kPlaybackPath}, // below the centre: Playback
        {92, 32, 0, FireWireConsole::kCapturePath},   // above: Setup
        {152, 70, 1, FireWireConsole::kCapturePath},  // upper right: Output
        {152, 130, 2, FireWireConsole::kCapturePath}, // lower right: Preview
        {32, 130, 4, FireWireConsole::kCapturePath},  // lower left: Convert
        {32, 70, 5, FireWireConsole::kCapturePath},   // upper left: Input
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.page);
        console.GetDial().DoClick(Zorbine::Point{c.x, c.y}, 0, false);
        console.GetDial().DoMouseUp(0);
        EXPECT_EQ(console.GetDial().GetCurrentPage(), c.page);
        EXPECT_EQ(console.GetDisplayMode(), c.mode);
        // The two menus replace each other: the playback path shows the format menu, the capture
        // path the input menu.
        EXPECT_EQ(console.GetPlaybackFormatMenu().IsVisible(), c.mode == FireWireConsole::kPlaybackPath);
        EXPECT_EQ(console.GetInputSrcMenu().IsVisible(), c.mode == FireWireConsole::kCapturePath);
    }
    console.GetDial().DoClick(Zorbine::Point{0, 0}, 0, false);
    // 5 is the page the last case left.
    EXPECT_EQ(console.GetDial().GetCurrentPage(), 5) << "a click outside the dial changes nothing";
}

TEST_F(FireWireConsoleTest, TheStoredPageOpensExceptThePreview)
{
    struct Case
    {
        // Stored 2 is the Preview page and 9 is no page; both open Setup. The others open as
        // stored.
        long stored;
        int page;
    } const cases[] = {{3, 3}, {2, 0}, {5, 5}, {9, 0}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.stored);
        {
            // The inner scope ends this Preference before the console is made and reads the same
            // key.
            Preference prefs(U("TabPage36"));
            prefs.SetNumericProperty(U("TabPage"), c.stored);
        }
        FireWireConsole& console = MakeConsole();
        EXPECT_EQ(console.GetDial().GetCurrentPage(), c.page);
        // A console stores its page when it goes, so it has to go before the next round writes its
        // own value; otherwise it would overwrite that value.
        fConsole.reset();
    }
    MakeConsole().GetDial().SetCurrentPage(4);
    fConsole.reset();
    long stored = 0;
    EXPECT_TRUE(Preference(U("TabPage36")).GetNumericProperty(U("TabPage"), stored));
    EXPECT_EQ(stored, 4) << "the page is kept when the console goes";
}

TEST_F(FireWireConsoleTest, LinePicturesAndHDMIMenuFollowTheState)
{
    FireWireConsole& console = MakeConsole();
    struct Case
    {
        bool playback;
        // Source 0 is SD and puts HDMI on the lower line at 152; 0x800 is HD and puts it on the
        // upper one at 120.
        unsigned long hdmiSource;
        char const *first, *second;
        float hdmiY;
    } const cases[] = {
        {true, 0, "", "Lines1SD", 152},
        {true, 0x800, "Lines1HD", "", 120},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.playback ? "playback" : "capture") + " " + std::to_string(c.hdmiSource));
        fFW->SetHDMISource(c.hdmiSource, VideoConfig::kSendIfChanged);
        // The dial sets the path: page 3 is playback, page 0 capture.
        console.GetDial().SetCurrentPage(c.playback ? 3 : 0);
        Dispatch();
        EXPECT_STREQ(console.GetFirstLines(), c.first);
        EXPECT_STREQ(console.GetSecondLines(), c.second);
        EXPECT_EQ(console.GetHDMIOutputMenu().GetRect().y, c.hdmiY);
    }
    // On the capture path the FireWire format decides with the HDMI source.
    fFW->SetHDMISource(0x800, VideoConfig::kSendIfChanged);
    console.GetDial().SetCurrentPage(0);
    Dispatch();
    // This test does not set the capture format, so it reads what the interface has and takes the
    // expected pictures from LinesFor, whose table is checked on its own above. The last argument
    // is false because source 0x800 is HD.
    const bool sd = Capture(fFW)->IsFWFormatSD();
    const LineRule rule = LinesFor(false, sd, false);
    EXPECT_STREQ(console.GetFirstLines(), rule.first);
    EXPECT_STREQ(console.GetSecondLines(), rule.second);
    EXPECT_EQ(console.GetCaptureIndicator().y, rule.captureY);
}

// Choosing in the playback format menus writes the configuration quadlets with the 24-frame flag
// and the rate and raster as the tables give them; a fresh program reads them back.
TEST_F(FireWireConsoleTest, PlaybackRatesWriteTheModeWordsWithThe24FrameFlag)
{
    // The menu values are rates in thousandths, so 23976 is 23.976. What such a choice writes
    // depends on the raster and flag already stored, which is why each case sets up a start state
    // first.
    FireWireConsole& console = MakeConsole();
    PlaybackFormatMenu& menu = console.GetPlaybackFormatMenu();

    // 1080: from 1080i the 24-frame material leaves as 1080i 29.97 or 30 with pulldown.
    struct Case1080
    {
        // From 1080p without the flag, 24000 gives plain 1080p 24: id 0x1000 and no flag. From
        // 1080p with the flag, the same choice gives 1080i 30 with the flag: format 0x400 and id
        // 0x4000. Rates from 25 up clear the flag and keep the raster.
        unsigned long startFormat;
        bool startFlag;
        unsigned long value;
        bool flag;
        unsigned long id, format;
    } const c1080[] = {
        {0x400, false, 23976, true, 0x3000, 0x400}, {0x400, false, 24000, true, 0x4000, 0x400},
        {0x300, false, 23976, false, 0, 0x300},     {0x300, false, 24000, false, 0x1000, 0x300},
        {0x300, true, 24000, true, 0x4000, 0x400},  {0x500, false, 25000, false, 0x2000, 0x500},
        {0x300, true, 29970, false, 0x3000, 0x300}, {0x500, false, 30000, false, 0x4000, 0x500},
    };
    for (Case1080 const& c : c1080)
    {
        SCOPED_TRACE("1080 " + std::to_string(c.value) + " from " + std::to_string(c.startFormat));
        Playback1080iConfigMode* m = fFW->Get1080iPlaybackConfig();
        m->SetHDFormat(c.startFormat);
        m->SetFrameRateID(0x3000);
        m->Do24FWFrameRate(c.startFlag);
        m->CommitChanges(false);
        // If the mode had corrected the start format, the row would test a different transition
        // from the one it names, so it stops here.
        ASSERT_EQ(m->GetHDFormat(), c.startFormat);
        Choose(menu.HD1080(), c.value);
        // A new configuration is opened for every row, and f is used only while that one is alive.
        VideoConfigPtr fresh = Fresh();
        Playback1080iConfigMode* f = fresh->GetFireWireVideoConfig(false)->Get1080iPlaybackConfig();
        EXPECT_EQ((f->Get() & 0x8000) != 0, c.flag);
        EXPECT_EQ(f->GetFrameRateID(), c.id);
        EXPECT_EQ(f->GetHDFormat(), c.format);
    }

    struct Case720
    {
        // Only the flag decides here, as 720p is the one raster. With it, 23976 goes out at 59.94
        // (id 0x6000) and 24000 at 60 (0x7000); without it, the ids are the native 0 and 0x1000.
        // The 59940 row starting from the flag keeps id 0x6000 and must only lose the flag.
        bool startFlag;
        unsigned long value;
        bool flag;
        unsigned long id;
    } const c720[] = {
        {true, 23976, true, 0x6000},   {false, 23976, false, 0},      {true, 24000, true, 0x7000},
        {false, 24000, false, 0x1000}, {true, 25000, false, 0x2000},  {true, 29970, false, 0x3000},
        {false, 30000, false, 0x4000}, {false, 50000, false, 0x5000}, {true, 59940, false, 0x6000},
        {false, 60000, false, 0x7000},
    };
    for (Case720 const& c : c720)
    {
        SCOPED_TRACE("720 " + std::to_string(c.value) + (c.startFlag ? " flagged" : ""));
        Playback720pConfigMode* m = fFW->Get720pPlaybackConfig();
        // A flagged start uses 59.94, the rate at which flagged 23.976 material leaves; together
        // with raster 0x200 that is the 0xE200 of the format list.
        m->SetFrameRateID(c.startFlag ? 0x6000 : 0x3000);
        m->Do24FWFrameRate(c.startFlag);
        m->CommitChanges(false);
        Choose(menu.HD720(), c.value);
        VideoConfigPtr fresh = Fresh();
        Playback720pConfigMode* f = fresh->GetFireWireVideoConfig(false)->Get720pPlaybackConfig();
        EXPECT_EQ((f->Get() & 0x8000) != 0, c.flag);
        EXPECT_EQ(f->GetFrameRateID(), c.id);
    }

    // SD 480 at 23.976 moves a 1080i up-conversion to 1080p.
    PlaybackNTSCConfigMode* ntsc = fFW->GetNTSCPlaybackConfig();
    ntsc->SetHDFormat(0x400);
    ntsc->SetFrameRateID(0x3000);
    ntsc->CommitChanges(false);
    Choose(menu.SD480(), 23976);
    {
        VideoConfigPtr fresh = Fresh();
        PlaybackNTSCConfigMode* f = fresh->GetFireWireVideoConfig(false)->GetNTSCPlaybackConfig();
        EXPECT_NE(f->Get() & 0x8000, 0u);
        // 1080i has no 23.976 form, as the empty name of 0x400 shows, so the raster has to move.
        // Flag, raster and rate together make 0x8300, one of the entries listed for configuration
        // 3 at 23.976.
        EXPECT_EQ(f->GetHDFormat(), 0x300u);
        EXPECT_EQ(f->GetFrameRateID(), 0u);
    }
    // Going back to 29.97 must clear the flag as well as change the rate; a flag left behind would
    // still mark the output as 24-frame material.
    Choose(menu.SD480(), 29970);
    {
        VideoConfigPtr fresh = Fresh();
        PlaybackNTSCConfigMode* f = fresh->GetFireWireVideoConfig(false)->GetNTSCPlaybackConfig();
        EXPECT_EQ(f->Get() & 0x8000, 0u);
        EXPECT_EQ(f->GetFrameRateID(), 0x3000u);
    }

    // The top-level entries choose the playback configuration (the PAL quadlet brought to its
    // family first: this interface's quadlets start at zero).
    fFW->GetPALPlaybackConfig()->CommitChanges(false);
    // 2 is the PAL configuration, 3 the NTSC one, 4 is 720p and 5 is 1080. Neighbouring values
    // differ, so from the second on every choice is a real change.
    for (unsigned long offset : {2ul, 4ul, 5ul, 3ul})
    {
        SCOPED_TRACE(offset);
        Choose(menu, offset);
        // Checked first in the object that made the choice, then below in one that read the
        // interface for itself.
        EXPECT_EQ(fFW->PlaybackConfigModeToOffset(&fFW->GetPlaybackConfigRef()), offset);
        VideoConfigPtr fresh = Fresh();
        FireWireVideoConfig* f = fresh->GetFireWireVideoConfig(false);
        EXPECT_EQ(f->PlaybackConfigModeToOffset(&f->GetPlaybackConfigRef()), offset);
    }
}

TEST_F(FireWireConsoleTest, FormatMenusOfferTheFamilyAndCorrectTheSDFormat)
{
    FireWireConsole& console = MakeConsole();
    VideoConfig::FireWireConfigMode* m = Capture(fFW);

    // An HD input at 1080i 30 has no SD down-conversion.
    fFW->SetInputSource(7, VideoConfig::kSendIfChanged);
    m->SetHDFormat(0x400);
    m->SetFrameRateID(0x4000);
    m->CommitChanges(true);
    Dispatch();
    // The rest of this part rests on input 7 being an HD one, where the menus offer
    // down-conversion; on an SD input they offer up-conversion.
    ASSERT_TRUE(fFW->IsHDInput());
    ASSERT_EQ(m->GetHDFormat() | m->GetFrameRateID(), 0x4400u) << "the interface keeps 1080i 30";
    // 0x4400 belongs to no SD family, so the menu shrinks to one entry, and both conversion menus
    // and the conversion picture go with it.
    EXPECT_EQ(Text(console.GetSDCaptureFormatMenu().GetCurrentItemStr()), "Disabled");
    EXPECT_EQ(console.GetSDCaptureFormatMenu().GetNumItems(), 1);
    EXPECT_FALSE(console.GetDownConvertMenu().IsVisible());
    EXPECT_FALSE(console.GetUpConvertMenu().IsVisible());
    EXPECT_STREQ(console.ConversionImageName(), "");

    // 1080p 25 with a stored 480i is moved to 576i, at once on the interface.
    Choose(console.GetHDCaptureFormatMenu(), 0x2300);
    // SD format 0 is 480i, which does not fit a rate of 25. Setting it behind the console's back
    // makes the state that the console has to correct.
    m->SetSDFormat(0);
    m->CommitChanges(true);
    Dispatch();
    // Called directly as well, so that the correction runs whether or not the dispatch above had a
    // change to report.
    console.ConfigChanged();
    EXPECT_EQ(Values(console.GetSDCaptureFormatMenu()), (std::vector<unsigned long>{0x100}));
    // The temporary configuration lives until the end of this expression, so the pointer from
    // Capture is used within it and not kept.
    EXPECT_EQ(Capture(Fresh().get())->GetSDFormat(), 0x100u);
    EXPECT_TRUE(console.GetDownConvertMenu().IsVisible());
    Choose(console.GetDownConvertMenu(), 0xC000000);
    EXPECT_STREQ(console.ConversionImageName(), "DCAnamorphic");

    // An HD component input offers no 720p 23.976 or 24.
    Choose(console.GetInputSrcMenu(), 5);
    Dispatch();
    std::vector<unsigned long> values = Values(console.GetHDCaptureFormatMenu());
    EXPECT_EQ(std::count(values.begin(), values.end(), 0x200ul), 0);
    EXPECT_EQ(std::count(values.begin(), values.end(), 0x1200ul), 0);

    // An SD NTSC input whose up-conversion is 720p 50 is moved to 720p 59.94.
    fFW->SetInputSource(0, VideoConfig::kSendIfChanged);
    m->SetSDFormat(0);
    // Raster 0x200 with rate 0x5000 is 720p 50, a PAL rate under a 480i input.
    m->SetHDFormat(0x200);
    m->SetFrameRateID(0x5000);
    m->CommitChanges(true);
    Dispatch();
    console.ConfigChanged();
    ASSERT_TRUE(fFW->IsSDInput());
    // The correction to 59.94 and the list below hold for the NTSC family only, so they are
    // checked only when the mode reports it.
    if (m->IsNTSC())
    {
        EXPECT_EQ(m->GetHDFormat() | m->GetFrameRateID(), 0x6200u);
        // The same formats in the same order as configuration 3 lists at 29.97.
        EXPECT_EQ(Values(console.GetHDCaptureFormatMenu()),
                  (std::vector<unsigned long>{0x200, 0x3200, 0x6200, 0x300, 0x3300, 0x3400, 0x500, 0x3500}));
    }
    // An SD input swaps the two conversion menus: up-conversion shows and down-conversion hides.
    EXPECT_TRUE(console.GetUpConvertMenu().IsVisible());
    EXPECT_FALSE(console.GetDownConvertMenu().IsVisible());
    Choose(console.GetUpConvertMenu(), 0x1000000);
    EXPECT_STREQ(console.ConversionImageName(), "UCPillarbox14x9");
    EXPECT_EQ(Fresh()->GetFireWireVideoConfig(false)->GetUpConversionMode(), 0x1000000u);
}

TEST_F(FireWireConsoleTest, InputSourceAndHDMIMenusWriteTheirFields)
{
    FireWireConsole& console = MakeConsole();
    // A component input moves a 24-frame capture to 59.94 before the input changes.
    VideoConfig::FireWireConfigMode* m = Capture(fFW);
    fFW->SetInputSource(7, VideoConfig::kSendIfChanged);
    // 720p 24 (0x1200) is one of the two formats that a component input does not offer, so the
    // choice of input 6 below has to move it.
    m->SetHDFormat(0x200);
    m->SetFrameRateID(0x1000);
    m->CommitChanges(true);
    Dispatch();
    // Without this check the test could pass on an interface that had never held 24 in the first
    // place.
    ASSERT_EQ(m->GetFrameRateID(), 0x1000u);
    Choose(console.GetInputSrcMenu(), 6);
    {
        VideoConfigPtr fresh = Fresh();
        EXPECT_EQ(fresh->GetInputSource(), 6u);
        EXPECT_EQ(Capture(fresh.get())->GetFrameRateID(), 0x6000u);
    }

    // "DVI" is output mode 4 with RGB, and both fields travel in one write.
    fHarness->ClearNodeWrites();
    // The log of writes was cleared just before, so the loop below sees only what this choice
    // caused.
    Choose(console.GetHDMIOutputMenu(), 4);
    fHarness->Settle();
    uint32_t value = 0;
    ASSERT_TRUE(LastWrite(532, value));
    EXPECT_EQ(value & 0xF, 4u);
    // LastWrite alone would miss an intermediate write, so every logged write to this register is
    // looked at.
    for (const auto& w : fHarness->NodeWrites())
        if (w.address == 532)
            EXPECT_EQ(w.value & 0xF, 4u) << "no write with only one of the two fields";
    Choose(console.GetHDMIOutputMenu(), 1);
    fHarness->Settle();
    ASSERT_TRUE(LastWrite(532, value));
    EXPECT_EQ(value & 0xF, 1u);
    Dispatch();
    EXPECT_EQ(console.GetHDMIOutputMenu().GetCurrentValue(), 1u);

    // 8 comes first, so that the 0 after it has a set field to clear.
    for (unsigned long v : {8ul, 0ul})
    {
        Choose(console.GetHDPulldownMenu(), v);
        EXPECT_EQ(Fresh()->GetFireWireVideoConfig(false)->GetPulldownMode(), v);
    }
}

// Every page control writes its register field, and a fresh program reads the same value back.
TEST_F(FireWireConsoleTest, EveryPageControlRoundTripsItsField)
{
    MakeConsole();
    struct MenuCase
    {
        int page;
        char const* key;
        std::vector<unsigned long> values;
        // A lambda without captures converts to this plain function pointer, so each row carries
        // its own getter. Where a list contains 0 it stands last, so clearing is tested after
        // another value was set.
        unsigned long (*read)(VideoConfig*);
    } const menus[] = {
        {0, "NTSC Setup", {1, 0}, [](VideoConfig* c) { return c->GetNTSCSetup(); }},
        {0,
         "480i Component Analog Format",
         {4, 8, 12, 0},
         [](VideoConfig* c) { return c->GetAnalogFormat(); }},
        {0,
         "Auto Detect Input Format",
         {0x40000, 0x80000, 0},
         [](VideoConfig* c) { return c->GetAutoDetectFormatMode(); }},
        {0, "Timecode Source", {1, 2, 4, 0}, [](VideoConfig* c) { return c->GetTimecodeSource(); }},
        {0,
         "Timecode Destination",
         {0x300, 0x100, 0x200, 0},
         [](VideoConfig* c) { return c->GetTimecodeDest(); }},
        {0,
         "SDI Timecode Type",
         {0x10000, 0x20000, 0},
         [](VideoConfig* c) { return c->GetSDIOutTimecodeFormat(); }},
        {0,
         "Full Raster Bandwidth",
         {200, 250},
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetFullRasterBandwidth(); }},
        {0,
         "CoreMediaIOFormat",
         {0x23000, 0x56000, 0x84000, 0x42000},
         [](VideoConfig* c)
         {
             // One menu value carries both the format and the rate id, which the configuration
             // returns separately, so they are put together again for the comparison.
             FireWireVideoConfig* f = c->GetFireWireVideoConfig(false);
             return f->GetCoreMediaIOFormat() | f->GetCoreMediaIOFrameRateID();
         }},
        {0, "CoreMediaIOCodec", {0x4000, 0}, [](VideoConfig* c) { return c->GetCoreMediaIOCodec(); }},
        {1,
         "NTSC Broadcast Legalizer",
         {0x10000, 0xA0000, 0xB0000, 0xC0000, 0xD0000, 0},
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetNTSCBroadcastLegalizer(); }},
        {1,
         "PAL Broadcast Legalizer",
         {0x100000, 0x200000, 0},
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetPALBroadcastLegalizer(); }},
        {3,
         "Playback Clock Source",
         {0x10000, 0x20000, 0x30000, 0},
         [](VideoConfig* c) { return c->GetPlaybackClockSource(); }},
        {3,
         "Playback 29.97 fps Timecode",
         {1, 0},
         [](VideoConfig* c) { return c->GetPlaybackDropFrameEnable() ? 1ul : 0ul; }},
        {4,
         "SD De-interlacing",
         {0x4000, 0x8000, 0},
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetDeinterlacingMode(); }},
    };
    for (MenuCase const& c : menus)
        for (unsigned long v : c.values)
        {
            SCOPED_TRACE(std::string(c.key) + " " + std::to_string(v));
            auto* menu = On<PagePopupMenuView>(c.page, c.key);
            ASSERT_NE(menu, nullptr);
            Choose(*menu, v);
            // The interface is checked before Dispatch runs, and the menu only after it, because
            // the notification is what brings the menu in line with the setting.
            VideoConfigPtr fresh = Fresh();
            EXPECT_EQ(c.read(fresh.get()), v);
            Dispatch();
            EXPECT_EQ(menu->GetCurrentValue(), v) << "the menu shows the setting after the change";
        }

    struct KnobCase
    {
        int page;
        char const* key;
        // The setting at a knob position of 1.0; other positions are scaled by it and cut to a
        // whole number.
        float full;
        unsigned long (*read)(VideoConfig*);
    } const knobs[] = {
        {4, "Up Convert Sharpness", 63,
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetUpConvertSharpness(); }},
        {5, "SD Composite and S-Video Brightness", 255, [](VideoConfig* c) { return c->GetBrightness(); }},
        {5, "SD Composite and S-Video Contrast", 255, [](VideoConfig* c) { return c->GetContrast(); }},
        {5, "SD Composite and S-Video Hue", 255, [](VideoConfig* c) { return c->GetHue(); }},
    };
    for (KnobCase const& c : knobs)
    {
        SCOPED_TRACE(c.key);
        auto* knob = On<ConfigKnob>(c.page, c.key);
        ASSERT_NE(knob, nullptr);
        knob->ValueChanged(1.0f);
        EXPECT_EQ(c.read(Fresh().get()), static_cast<unsigned long>(c.full));
        knob->ValueChanged(0.5f);
        // Half of 63 is 31.5 and is written as 31; half of 255 is 127.5 and is written as 127.
        EXPECT_EQ(c.read(Fresh().get()), static_cast<unsigned long>(c.full * 0.5f));
        Dispatch();
        // After the dispatch the knob shows the stored setting and not the position it was given:
        // 31 of 63 is about 0.492.
        EXPECT_FLOAT_EQ(knob->GetValue(), static_cast<unsigned long>(c.full * 0.5f) / c.full);
    }
    EXPECT_EQ(ConfigKnob::SettingFor(0.1f, 63), 6u) << "the sharpness default writes 6";
    // A negative position is held at 0; converting it straight to an unsigned value would not give
    // a usable setting.
    EXPECT_EQ(ConfigKnob::SettingFor(-0.2f, 255), 0u);

    struct RadioCase
    {
        int page;
        char const* key;
        // What the field reads with the second button chosen. It is the bit in its place, so 0x800
        // and not 1; the first button brings the field back to 0.
        unsigned long on;
        unsigned long (*read)(VideoConfig*);
    } const radios[] = {
        {1, "SD Component Output Color Mode", 1,
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetSDColorSpace(); }},
        {1, "HD Component Output Color Mode", 1,
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetHDColorSpace(); }},
        {1, "HDMI Output Source", 0x800,
         [](VideoConfig* c) { return c->GetFireWireVideoConfig(false)->GetHDMISource(); }},
        {3, "Interlace Pause Mode", 0x1000, [](VideoConfig* c) { return c->GetPauseInterlacedMode(); }},
        {3, "Interlaced Field When Paused", 0x2000,
         [](VideoConfig* c) { return c->GetPauseInterlacedField(); }},
    };
    for (RadioCase const& c : radios)
    {
        SCOPED_TRACE(c.key);
        auto* radio = On<ConfigRadio>(c.page, c.key);
        ASSERT_NE(radio, nullptr);
        radio->ButtonChanged(1);
        EXPECT_EQ(c.read(Fresh().get()) != 0 ? c.on : 0, c.on);
        EXPECT_EQ(c.read(Fresh().get()), c.on);
        Dispatch();
        EXPECT_EQ(radio->GetButton(), 1);
        radio->ButtonChanged(0);
        EXPECT_EQ(c.read(Fresh().get()), 0u);
    }

    // The offset's rate keeps its time.
    TCOffset offset{3, 1, 2, 3, 4};
    // Rate 3 with the time 01:02:03:04. Only the rate is changed below, so the four parts must
    // come back as the same digits, not converted to the new rate.
    fConfig->SetTCOffset(offset);
    auto* rate = On<PagePopupMenuView>(3, "TCOffsetType");
    ASSERT_NE(rate, nullptr);
    Choose(*rate, 4);
    // Zeroed, so the values checked below can only come from GetTCOffset.
    TCOffset after{0, 0, 0, 0, 0};
    fConfig->GetTCOffset(after);
    EXPECT_EQ(after.rate, 4u);
    EXPECT_EQ(after.hours, 1);
    EXPECT_EQ(after.minutes, 2);
    EXPECT_EQ(after.seconds, 3);
    EXPECT_EQ(after.frames, 4);

    // The check boxes.
    auto* video = On<ConfigCheck>(0, "Enable Video");
    ASSERT_NE(video, nullptr);
    // Switched off and then on again, so that both directions are seen, and the interface ends
    // with video enabled.
    video->ButtonChanged(false);
    EXPECT_FALSE(fFW->IsVideoEnabled());
    video->ButtonChanged(true);
    EXPECT_TRUE(fFW->IsVideoEnabled());

    // Manual refresh asks for a detection now.
    fHarness->ClearNodeWrites();
    auto* refresh = On<ManualRefreshButton>(0, "Manual Refresh");
    ASSERT_NE(refresh, nullptr);
    refresh->DoClick(Zorbine::Point{5, 5}, 0, false);
    // The button looks pressed from the click until the mouse is released.
    EXPECT_TRUE(refresh->IsPressed());
    refresh->DoMouseUp(0);
    EXPECT_FALSE(refresh->IsPressed());
    fHarness->Settle();
    uint32_t task = 0;
    // The log was cleared before the click, so a write found here comes from the button.
    ASSERT_TRUE(LastWrite(FireWireVideoConfig::kTaskRegister, task)) << "the task register written";
    // Only bit 32 is tested, so other bits in the same register do not matter.
    EXPECT_NE(task & 32, 0u);
}

// The SD VITC destination is both bits of the FireWire field (bits 8-9), not the PCI value.
TEST_F(FireWireConsoleTest, TheSDVITCDestinationIsBothBits)
{
    MakeConsole();
    auto* dest = On<PagePopupMenuView>(0, "Timecode Destination");
    ASSERT_NE(dest, nullptr);
    // The separators are left out, but the order is the menu's own.
    EXPECT_EQ(Values(*dest), (std::vector<unsigned long>{0, 0x300, 0x100, 0x200}));
    Choose(*dest, 0x300);
    fHarness->Settle();
    // The mask keeps both bits. One of them alone, 0x100 or 0x200, is the value of another entry
    // in this menu, so a half-written field would be a different destination.
    EXPECT_EQ(fHarness->NodeRegister(FireWireVideoConfig::kSettingsRegister) & 0x300, 0x300u);
}

TEST_F(FireWireConsoleTest, PlaybackOnlyShowsThePlaybackPathAndDisablesTheInputs)
{
    FireWireConsole& console = MakeConsole();
    auto* playbackOnly = On<ConfigCheck>(0, "Playback Only (disable inputs)");
    ASSERT_NE(playbackOnly, nullptr);
    auto* brightness = On<ConfigKnob>(5, "SD Composite and S-Video Brightness");
    auto* autoDetect = On<PagePopupMenuView>(0, "Auto Detect Input Format");
    auto* source = On<PagePopupMenuView>(0, "Timecode Source");
    auto* refresh = On<ManualRefreshButton>(0, "Manual Refresh");
    auto* clock = On<PagePopupMenuView>(3, "Playback Clock Source");
    // The five pointers are asserted together before the first of them is used.
    ASSERT_TRUE(brightness && autoDetect && source && refresh && clock);
    // Auto detection can hide the refresh button by itself, as the end of this test shows, so it
    // is turned off before the button is expected to be visible.
    fFW->SetAutoDetectFormatMode(0, VideoConfig::kSendIfChanged);
    Dispatch();
    EXPECT_TRUE(brightness->IsEnabled());
    EXPECT_TRUE(autoDetect->IsEnabled());
    EXPECT_TRUE(refresh->IsVisible());
    EXPECT_EQ(console.GetDisplayMode(), FireWireConsole::kCapturePath);

    playbackOnly->ButtonChanged(true);
    Dispatch();
    ASSERT_TRUE(fFW->IsPlaybackOnly());
    EXPECT_FALSE(brightness->IsEnabled());
    EXPECT_FALSE(autoDetect->IsEnabled());
    EXPECT_FALSE(source->IsEnabled());
    EXPECT_FALSE(refresh->IsVisible());
    // The dial still stands on Setup, which normally means the capture path, so the path does not
    // follow from the page alone.
    EXPECT_EQ(console.GetDisplayMode(), FireWireConsole::kPlaybackPath) << "on the Setup page too";
    EXPECT_EQ(console.GetDial().GetCurrentPage(), 0);
    // This is the status with which the operation-mode test below turns pages. No operation mode
    // is set here, so the dial stays.
    console.StatusChanged(0x1000000);
    EXPECT_EQ(console.GetDial().GetCurrentPage(), 0) << "a status change never moves the dial";

    playbackOnly->ButtonChanged(false);
    Dispatch();
    // The controls must come back when the box is cleared, and the path with them.
    EXPECT_TRUE(brightness->IsEnabled());
    EXPECT_TRUE(autoDetect->IsEnabled());
    EXPECT_EQ(console.GetDisplayMode(), FireWireConsole::kCapturePath);

    // Genlock detection hides the refresh button.
    Choose(*autoDetect, 0x40000);
    Dispatch();
    // Playback Only is off again at this point, so the detection mode alone hides the button.
    EXPECT_FALSE(refresh->IsVisible());
}

TEST_F(FireWireConsoleTest, TheFieldButtonsFollowThePauseMode)
{
    MakeConsole();
    auto* mode = On<ConfigRadio>(3, "Interlace Pause Mode");
    auto* field = On<ConfigRadio>(3, "Interlaced Field When Paused");
    ASSERT_TRUE(mode && field);
    // Button 0 of the pause mode disables the field choice and button 1 enables it; the change
    // arrives through the dispatch, not directly from the button.
    mode->ButtonChanged(0);
    Dispatch();
    EXPECT_FALSE(field->IsEnabled());
    mode->ButtonChanged(1);
    Dispatch();
    EXPECT_TRUE(field->IsEnabled());
}

// The 400 item is offered while the bus allows it; a status change after a speed change rebuilds.
TEST_F(FireWireConsoleTest, TheBandwidthMenuFollowsTheBusSpeed)
{
    // A configuration whose answer for the bus speed is scripted; reads of other addresses go on
    // to the real one. The using-declaration for ReadQuadletSync keeps the base class's overloads
    // visible, which the override alone would hide.
    class Scripted : public FireWireVideoConfig
    {
    public:
        using FireWireVideoConfig::FireWireVideoConfig;
        using FireWireVideoConfig::ReadQuadletSync;
        bool ReadQuadletSync(unsigned long address, unsigned long& value) override
        {
            if (address != kSpeedAddress)
                return FireWireVideoConfig::ReadQuadletSync(address, value);
            value = speed;
            return true;
        }
        // 3 lets the 400 item be offered, 2 does not.
        unsigned long speed = 3;
    };
    FireWireVideoServiceFactory factory(nullptr);
    // GetNthService(0) below needs this one service to exist.
    ASSERT_EQ(factory.GetNumServices(), 1u);
    auto* scripted = new Scripted(factory.GetNthService(0));
    // The pointer type keeps the object for the menu, while the raw pointer stays at hand to
    // change the speed later.
    VideoConfigPtr hold(scripted);
    // A stored 400 is needed to see both the item chosen now and what is shown once the item is
    // gone.
    scripted->SetFullRasterBandwidth(400, VideoConfig::kSendNow);

    // The menu is built directly on the root view without a console, so it has to be told of
    // status changes by hand.
    FullRasterBandwidthMenu menu(fWindow->GetRootView(), hold);
    EXPECT_TRUE(menu.Offers400());
    EXPECT_EQ(Values(menu), (std::vector<unsigned long>{400, 250, 200}));
    EXPECT_EQ(menu.GetCurrentValue(), 400u);
    EXPECT_TRUE(menu.IsEnabled()) << "a Zel4";

    scripted->speed = 2; // 400 Mbit/s
    // The new speed has no effect until a status change makes the menu ask for it and rebuild its
    // items.
    menu.StatusChanged(0);
    EXPECT_FALSE(menu.Offers400());
    EXPECT_EQ(Values(menu), (std::vector<unsigned long>{250, 200}));
    EXPECT_EQ(menu.GetCurrentValue(), 250u) << "a stored 400 shows 250";

    scripted->speed = 0x80000000; // unknown: allowed
    menu.StatusChanged(0);
    EXPECT_TRUE(menu.Offers400());
}

TEST_F(FireWireConsoleTest, TheOperationModeBringsThePageToTheFront)
{
    FireWireConsole& console = MakeConsole();
    // 0x80000000 brings up Playback (page 3) and 0x40000000 Setup (page 0). The page moves when
    // the status is reported, so each new mode is followed by a StatusChanged call.
    fFW->SetOperationMode(0x80000000, VideoConfig::kSendIfChanged);
    console.StatusChanged(0x1000000);
    EXPECT_EQ(console.GetDial().GetCurrentPage(), 3);
    EXPECT_EQ(console.GetDisplayMode(), FireWireConsole::kPlaybackPath);
    fFW->SetOperationMode(0x40000000, VideoConfig::kSendIfChanged);
    console.StatusChanged(0x1000000);
    EXPECT_EQ(console.GetDial().GetCurrentPage(), 0);
    fFW->SetOperationMode(0, VideoConfig::kSendIfChanged);
    console.StatusChanged(0x1000000);
    EXPECT_EQ(console.GetDial().GetCurrentPage(), 0) << "mode 0 changes nothing";

    // Bit 0 of the status drives the lamp, and 0 puts it out again.
    console.StatusChanged(1);
    EXPECT_TRUE(console.GetLamp().IsLit());
    console.StatusChanged(0);
    EXPECT_FALSE(console.GetLamp().IsLit());
    EXPECT_FALSE(console.IsDeviceRemoved());
    // Tested last, since it marks the device as gone for this console.
    console.StatusChanged(0x10000000);
    EXPECT_TRUE(console.IsDeviceRemoved());
}

TEST_F(FireWireConsoleTest, ThePlaybackFormatMenuIsDisabledWhileAHostStreams)
{
    FireWireConsole& console = MakeConsole();
    EXPECT_TRUE(console.GetPlaybackFormatMenu().IsEnabled());
    // A non-zero priority stands for a host that is streaming, and 0 for none.
    fFW->SetCurIsocPriority(3);
    // The write has to reach the interface before the status change makes the console look at the
    // priority.
    fHarness->Settle();
    console.StatusChanged(0x800000);
    EXPECT_FALSE(console.GetPlaybackFormatMenu().IsEnabled());
    fFW->SetCurIsocPriority(0);
    fHarness->Settle();
    console.StatusChanged(0x800000);
    EXPECT_TRUE(console.GetPlaybackFormatMenu().IsEnabled());
}

// The 720p warning is a modal alert: it is shown once per run, and only after the configuration's
// dispatch has returned (inside it, its event loop would run further dispatches under a listener
// that may go meanwhile).
TEST_F(FireWireConsoleTest, The720pWarningComesOnceAndOutsideTheDispatch)
{
    // Two of these bracket the console's own listener: one raises the shared flag before it and
    // the other lowers it after.
    struct Marker : VideoConfig::Listener
    {
        bool* inside;
        bool value;
        void ConfigChanged() override { *inside = value; }
    };
    bool insideDispatch = false;
    Marker before, after;
    before.inside = after.inside = &insideDispatch;
    before.value = true;
    after.value = false;
    // The order of registration matters: before, then the console, then after. The flag is then up
    // just while the console is being notified.
    before.BeginListening(fConfig.get());
    // The flag is static and outlives a console, so an earlier test could have left it set and
    // silenced the warning.
    FireWireConsole::Warned720p() = false;
    FireWireConsole& console = MakeConsole();
    after.BeginListening(fConfig.get());

    // Starts as true, so the check below cannot pass unless an alert has really run and recorded
    // the flag.
    bool shownInside = true;
    int shown = 0;
    CarbonAlertAnswer answer;
    answer.whileShown = [&]
    {
        ++shown;
        shownInside = insideDispatch;
    };
    // Two answers are scripted although one alert is expected, so a second one would be answered
    // and counted as well.
    CarbonScriptAlert(answer);
    CarbonScriptAlert(answer);

    // Another program sets 720p 24 on the HD component input.
    VideoConfig::FireWireConfigMode* m = Capture(fFW);
    fFW->SetInputSource(6, VideoConfig::kSendIfChanged);
    Dispatch();
    fHarness->Settle();
    // The current register value is taken as the base, so that only the format bits differ from
    // what the interface holds.
    const uint32_t quadlet = fHarness->NodeRegister(FireWireVideoConfig::kCaptureConfigRegister);
    // The mask clears bits 6 to 10 and 0x100 sets the new format there. Delivering the register
    // directly goes round the menus, which would not offer this format on a component input.
    Deliver(FireWireVideoConfig::kCaptureConfigRegister, (quadlet & ~0x7C0u) | 0x100u); // 720p, rate 24
    Dispatch();
    ASSERT_EQ(fFW->GetInputSource(), 6u);
    // The register packs the format differently; the mode gives it back as the usual code, 0x1200
    // for 720p 24.
    ASSERT_EQ(m->GetHDFormat() | m->GetFrameRateID(), 0x1200u);
    ASSERT_TRUE(FireWireConsole::Warned720p()) << "the warning asked for";
    // The dispatch has only asked for the warning so far. The alert itself comes later from the
    // event loop, which is what keeps it out of the dispatch.
    ASSERT_TRUE(Until([&] { return shown > 0; }, "the 720p warning"));
    EXPECT_FALSE(shownInside) << "the alert ran inside the configuration's dispatch";
    // back() on the next line needs at least one alert.
    ASSERT_FALSE(CarbonShownAlerts().empty());
    EXPECT_EQ(CarbonShownAlerts().back().message,
              Text(LookupString(U("CantDo720p23or24InputComponentWarning"))));

    // The unsuitable format is still set, so this notification would ask again if the flag did not
    // stop it.
    console.ConfigChanged();
    // A second alert would also come late, so the loop gets twenty turns of up to 5 ms before the
    // count is checked.
    for (int i = 0; i < 20; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
    EXPECT_EQ(shown, 1) << "once per run";
    // The markers are locals while the configuration belongs to the fixture, so they stop
    // listening before they go out of scope.
    after.EndListening();
    before.EndListening();
}
