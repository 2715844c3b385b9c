// The channel-names window and application on the offscreen platform with the test's own sound
// system: the window's preferences, the columns' layout, rebuilding on device changes, names from
// elsewhere, the Edit menu, the skin's pictures and the exact names and numbers the program uses.
#include "Fixture.h"
#include "../Vardex3/shell/LayoutCheck.h"

#include "channelnames/CNApp.h"
#include "channelnames/CNConsole.h"
#include "channelnames/InterfaceFile.h"

#include "Carbon/CarbonBackend.h"
#include "Carbon/Menus.h"
#include "Prefs/Preference.h"
#include "UI/PngImage.h"
#include "UI/Window.h"
#include "XML/MissingStrings.h"

#include <set>
#include <string>

using ZRect = Zorbine::Rect;
using ZPoint = Zorbine::Point;
using namespace fakehal;
using namespace tavisktest;

namespace
{
// Reads one number back from the "window" preferences, where the application keeps its size and
// place. The starting value of -999 is one that no test stores, so a key that yields nothing does
// not pass for a real setting.
long Pref(char const* key)
{
    Zorbine::Preference p(U("window"));
    long v = -999;
    p.GetNumericProperty(U(key), v);
    return v;
}

class Console : public WithFakeHal
{
protected:
    void TearDown() override
    {
        // The application goes before the simulated sound system is taken down, so that it never
        // outlives the devices it was built on.
        fApp.reset();
        WithFakeHal::TearDown();
    }
    CNConsole& Start()
    {
        // The new application is built before the assignment destroys an old one. A test that
        // starts twice must therefore reset fApp first, or two applications would exist for a
        // moment.
        fApp = std::make_unique<CNApp>(Zorbine::Application::PlatformParameters());
        return *fApp->GetConsole();
    }
    std::unique_ptr<CNApp> fApp;
};

// A width of 100 becomes 350, a height of -5 becomes 150 and a place of -20 becomes 0. The
// console's own width and height must agree with the window's after the correction.
TEST_F(Console, StoredPlacesBelowTheLimitsAreRaised)
{
    {
        // The braces end this object's life before the application starts and reads the same
        // preferences.
        Zorbine::Preference p(U("window"));
        p.SetNumericProperty(U("width"), 100);
        p.SetNumericProperty(U("height"), -5);
        p.SetNumericProperty(U("xpos"), -20);
        p.SetNumericProperty(U("ypos"), 60);
    }
    CNConsole& c = Start();
    ZRect const r = c.GetWindow()->GetRect();
    EXPECT_EQ(r.width, 350);
    EXPECT_EQ(r.height, 150);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(c.GetWidth(), 350u);
    EXPECT_EQ(c.GetHeight(), 150u);
}

// A round trip through the preferences: the first application writes its size and place on
// closing, and a second one must open with the same rectangle.
TEST_F(Console, ClosingSavesTheSizeAndPlaceForTheNextStart)
{
    CNConsole& c = Start();
    EXPECT_EQ(c.GetWindow()->GetRect().width, 600) << "the default size";
    EXPECT_EQ(c.GetWindow()->GetRect().height, 400);
    c.GetWindow()->Resize(700, 450);
    c.GetWindow()->MoveTo(ZPoint{120, 140}, true);
    // The console learns its new size from the window's notification, so waiting events are
    // handled before its width is read.
    DispatchEvents();
    EXPECT_EQ(c.GetWidth(), 700u) << "the window told its new size";
    c.WindowClosedNotification(c.GetWindow());
    EXPECT_EQ(Pref("width"), 700);
    EXPECT_EQ(Pref("height"), 450);
    EXPECT_EQ(Pref("xpos"), 120);
    EXPECT_EQ(Pref("ypos"), 140);
    // The first application has to be gone before the next start, so that the rectangle below can
    // come only from the stored numbers.
    fApp.reset();
    CNConsole& again = Start();
    EXPECT_EQ(again.GetWindow()->GetRect(), (ZRect{120, 140, 700, 450}));
}

TEST_F(Console, WithoutDevicesOnlyTheSkinAndTheMessageShow)
{
    CNConsole& c = Start();
    EXPECT_FALSE(c.GetDeviceLabel().IsVisible());
    EXPECT_FALSE(c.GetInputScrollView().IsVisible());
    EXPECT_EQ(c.GetResizeWidget().GetMinWidth(), 350);
    EXPECT_EQ(c.GetResizeWidget().GetMinHeight(), 150);
    // What the borders leave of the default 600 by 400 window: 600 - 20 - 19 = 561 across and 400
    // - 45 - 39 = 316 down.
    EXPECT_EQ(c.GetDisplayRect(), (ZRect{20, 45, 561, 316}));
    // A search that may match only at position 0, so this asks whether the message begins with
    // these words.
    EXPECT_EQ(Utf8(c.GetNoDevicesText()->GetText()).rfind("No interface", 0), 0u);
    // The window draws its skin, the logo and the message without failing.
    cairo_surface_t* shot = CarbonCopyWindowImage(FrontWindow());
    ASSERT_NE(shot, nullptr);
    // Cairo may still hold drawing back; the surface must be flushed before its pixels are read
    // directly.
    cairo_surface_flush(shot);
    // The grow handle's dark lines in the bottom-right corner (the picture's bottom is the content's).
    int const w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
    // Counts pixels in the last 15 by 15 square whose green value is below 0x60. Green alone is
    // enough to tell dark lines from a light ground.
    int dark = 0;
    for (int y = h - 15; y < h; ++y)
    {
        // The stride counts bytes, so the row's offset is added to the byte pointer before the
        // cast to 32-bit pixels.
        auto const* row = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(shot) +
                                                            y * cairo_image_surface_get_stride(shot));
        for (int x = w - 15; x < w; ++x)
            dark += ((row[x] >> 8) & 0xFF) < 0x60;
    }
    EXPECT_GT(dark, 10) << "the grow handle is drawn";
    cairo_surface_destroy(shot);
    // A window made smaller than the skin has an empty display rectangle, not a huge one.
    c.WindowSizeChanged(c.GetWindow(), ZRect{0, 0, 30, 50});
    // The borders need more than the window has: 30 - 39 = -9 and 50 - 84 = -34. Both must stop at
    // 0, since a negative result in an unsigned size would wrap round.
    EXPECT_EQ(c.GetDisplayRect(), (ZRect{20, 45, 0, 0}));
}

// The device column takes its minimum width, and the input and output columns split the rest
// equally. Selecting a device swaps which lists those two columns show.
TEST_F(Console, ColumnsShareTheWidthLeftByTheDeviceColumn)
{
    S().devices = {MakeDevice(31, "Orvo Karvo", 3, 2), MakeDevice(32, "Orvo Brisko", 12, 10)};
    CNConsole& c = Start();
    ASSERT_EQ(c.GetDeviceStrips().size(), 2u);
    EXPECT_TRUE(c.GetDeviceStrips()[0]->IsSelected()) << "the first device is selected";
    EXPECT_EQ(c.GetCurrentInputList(), c.GetDeviceStrips()[0]->fInputList);
    EXPECT_EQ(c.GetCurrentInputList()->NumStrips(), 3u);
    float const m = float(c.GetDeviceList().GetMinWidth());
    EXPECT_EQ(c.GetDeviceScrollView().GetRect(), (ZRect{0, 0, m, 316}));
    // The 5 is the gap of 4 after the device column plus 1 between the other two. If m were 100,
    // each column would get 456 / 2 = 228, with inputs from 104 and outputs from 333 to 561. An
    // odd remainder loses its half pixel in the cast to unsigned.
    unsigned const column = unsigned((561 - m - 5) * 0.5f);
    EXPECT_EQ(c.GetInputScrollView().GetRect(), (ZRect{m + 4, 0, float(column), 316}));
    EXPECT_EQ(c.GetOutputScrollView().GetRect(), (ZRect{m + 4 + column + 1, 0, float(column), 316}));
    EXPECT_EQ(c.GetDeviceLabel().GetRect().x, 27);
    // Labels are placed in the window, while the scroll views above are placed inside the display
    // area. That is why the left border of 20 is added here, along with the 7 pixels of indent
    // that the device label has too.
    EXPECT_EQ(c.GetInputLabel().GetRect().x, 20 + m + 4 + 7);
    EXPECT_EQ(c.GetInputLabel().GetRect().y, 10);
    // With devices the smallest width depends on the device column, unlike the fixed 350 of the
    // empty window.
    EXPECT_EQ(c.GetResizeWidget().GetMinWidth(), int(200 + m));
    EXPECT_EQ(Utf8(c.GetInputLabel().GetText()), "Inputs");

    // The second device's lists are hidden until it is selected.
    EXPECT_FALSE(c.GetDeviceStrips()[1]->fInputList->IsVisible());
    c.GetDeviceStrips()[1]->DoClick(ZPoint{3, 3}, 0, false);
    EXPECT_EQ(c.GetCurrentInputList(), c.GetDeviceStrips()[1]->fInputList);
    EXPECT_FALSE(c.GetDeviceStrips()[0]->IsSelected());
    EXPECT_FALSE(c.GetDeviceStrips()[0]->fInputList->IsVisible());
}

// The window with the interfaces' own channel names, the longest ones too: every name whole, clear of
// its box and of the others.
TEST_F(Console, TheWindowKeepsEveryNameWholeAndClearOfTheBoxes)
{
    FakeDevice karvo = MakeDevice(31, "Orvo Karvomk3", 0, 0);
    karvo.inputs = {{"Mic/Instrument 1", ""}, {"Mic/Instrument 2", ""}, {"Analog 3", ""},
                    {"S/PDIF 7", ""},         {"ADAT 18", ""},          {"Reverb 11", ""}};
    karvo.outputs = {{"Main Out 1", ""}, {"Phones 2", ""}, {"S/PDIF 5", ""}};
    S().devices = {karvo, MakeDevice(32, "Orvo Briskomk3", 12, 10)};
    CNConsole& c = Start();
    ASSERT_EQ(c.GetDeviceStrips().size(), 2u);
    LayoutCheck layout;
    layout.CheckEveryWindow("first device");
    // The lists of a device that is not selected are hidden, so the second device's names can be
    // checked only after it is selected.
    c.GetDeviceStrips()[1]->DoClick(ZPoint{3, 3}, 0, false);
    layout.CheckEveryWindow("second device");
    // Without this a window that drew no text would pass, having no faults to report.
    EXPECT_GT(layout.TextsSeen(), 10u) << "the check saw the names drawn";
    EXPECT_TRUE(layout.Faults().empty()) << "layout faults:" << layout.Faults();
}

// A list's vertical place is minus the distance scrolled, so 200 down reads as -200. Device B must
// start at 0 instead of taking over A's position, and A must be back at -200 when it is selected
// again.
TEST_F(Console, EachDeviceKeepsItsScrollPositionBetweenSelections)
{
    S().devices = {MakeDevice(31, "A", 30, 2), MakeDevice(32, "B", 30, 2)};
    CNConsole& c = Start();
    c.GetInputScrollView().ScrollToPoint(ZPoint{0, 200});
    ChannelStripList* a = c.GetCurrentInputList();
    ASSERT_EQ(a->GetRect().y, -200);
    c.GetDeviceList().Select(1);
    EXPECT_EQ(c.GetCurrentInputList()->GetRect().y, 0);
    c.GetDeviceList().Select(0);
    EXPECT_EQ(c.GetCurrentInputList(), a);
    EXPECT_EQ(a->GetRect().y, -200);
}

TEST_F(Console, DeviceChangesRebuildTheWindowAndNamesFollowTheSoundSystem)
{
    S().devices = {MakeDevice(31, "A", 2, 2)};
    CNConsole& c = Start();
    c.GetDeviceList().Select(0);
    // Inserted in front, so device 31 moves to index 1. This shows that the rebuilt strips follow
    // the system's order and that the selection goes to the new first device.
    S().devices.insert(S().devices.begin(), MakeDevice(30, "New", 1, 1));
    NotifyDeviceList();
    ASSERT_EQ(c.GetDeviceStrips().size(), 2u);
    EXPECT_EQ(Utf8(c.GetDeviceStrips()[0]->GetLabel().GetText()), "New");
    EXPECT_TRUE(c.GetDeviceStrips()[0]->IsSelected());

    Find(31)->outputs[1].customName = "Phones";
    // The sound system counts channels from 1 and the lists from 0: channel 2 is outputs[1] and
    // strip 1. The false marks the output side, so input 2 keeps "Analog 2".
    Notify(31, 2, false, kAudioDevicePropertyChannelNameCFString);
    EXPECT_EQ(Utf8(c.GetDeviceStrips()[1]->fOutputList->Get(1)->GetBox().GetEdit()->GetText()), "Phones");
    EXPECT_EQ(Utf8(c.GetDeviceStrips()[1]->fInputList->Get(1)->GetBox().GetEdit()->GetText()), "Analog 2");

    // Many names at once.
    Find(31)->inputs[0].customName = "Vox";
    Find(31)->inputs[1].customName = "Gtr";
    // Channel 0 stands for the whole input side, so a single notice must refresh both changed
    // names.
    Notify(31, 0, true, kAudioDevicePropertyChannelNameCFString);
    EXPECT_EQ(Utf8(c.GetDeviceStrips()[1]->fInputList->Get(0)->GetBox().GetEdit()->GetText()), "Vox");
    EXPECT_EQ(Utf8(c.GetDeviceStrips()[1]->fInputList->Get(1)->GetBox().GetEdit()->GetText()), "Gtr");

    S().devices.clear();
    NotifyDeviceList();
    EXPECT_TRUE(c.GetDeviceStrips().empty());
    EXPECT_EQ(c.GetInputScrollView().GetScrollable(), nullptr) << "no column keeps a deleted list";
    // Laying out again with no devices must cope with scroll views that hold no list, and must
    // leave the labels hidden.
    c.RefreshSizes();
    EXPECT_FALSE(c.GetOutputLabel().IsVisible());
}

TEST_F(Console, TheEditMenuCarriesCopyAndPasteForTheNameBoxes)
{
    Start();
    fApp->FinishedLaunching();
    MenuRef menu = fApp->GetEditMenu().GetRawOSMenuRef();
    // Stops the test unless there are exactly two items, since the loop reads both by their
    // number.
    ASSERT_EQ(CountMenuItems(menu), 2);
    struct Case
    {
        MenuItemIndex item;
        char const* text;
        UInt32 command;
        UInt16 key;
    };
    for (Case c : {Case{1, "Copy", 65540, 'C'}, Case{2, "Paste", 65541, 'V'}})
    {
        SCOPED_TRACE(c.text);
        CFStringRef text = nullptr;
        ASSERT_EQ(CopyMenuItemTextAsCFString(menu, c.item, &text), noErr);
        EXPECT_EQ(fakehal::Text(text), c.text);
        // A function with Copy in its name passes ownership to the caller, so the string is
        // released once its text has been compared.
        CFRelease(text);
        EXPECT_EQ(fApp->GetEditMenu().GetMenuItemCommandID(c.item), c.command);
        UInt16 key = 0;
        ASSERT_EQ(GetMenuItemCommandKey(menu, c.item, false, &key), noErr);
        EXPECT_EQ(key, c.key);
    }
    EXPECT_EQ(fApp->GetNumMenuBarMenus(), 1u);
    // Menus are numbered from 0 here, so with one menu index 1 is already past the end and yields
    // an empty menu rather than a failure.
    EXPECT_EQ(fApp->GetNthMenuBarMenu(1).GetRawOSMenuRef(), nullptr);
}

namespace
{
// Kept outside the test because the observer captures nothing and can reach only static data. A
// set holds a key once, however often it is looked up.
std::set<std::string> gMissing;
} // namespace

// Every text the application looks up, from its window with and without interfaces and its menus,
// has words in its string table.
TEST_F(Console, EveryTextItLooksUpHasWordsInItsTable)
{
    // Installed ahead of the first start, so that texts looked up while the application is being
    // built count as well.
    Zorbine::SetMissingStringObserver([](UString const& key) { gMissing.insert(Utf8(key)); });
    Start();
    fApp->FinishedLaunching();
    // The picture itself is thrown away. It is taken because copying the window makes it draw, and
    // drawing may look up texts that starting alone does not.
    cairo_surface_destroy(CarbonCopyWindowImage(FrontWindow()));
    // Ends the run without interfaces, so that the next start builds its window for the two
    // devices added below.
    fApp.reset();
    S().devices = {MakeDevice(31, "Orvo Karvo", 3, 2), MakeDevice(32, "Orvo Brisko", 12, 10)};
    Start();
    fApp->FinishedLaunching();
    cairo_surface_destroy(CarbonCopyWindowImage(FrontWindow()));
    // Taken out before the result is judged, so that nothing after this test adds to the set.
    Zorbine::SetMissingStringObserver(nullptr);
    std::string missing;
    for (std::string const& key : gMissing)
        missing += "\n  \"" + key + "\"";
    EXPECT_TRUE(gMissing.empty()) << "keys with no text in the string table:" << missing;
}

// The pictures the window names exist in the bundle at sizes that fit the skin's constants.
TEST_F(Console, TheSkinsPicturesAndTheNamesOfTheSpriteTable)
{
    EXPECT_EQ(CNConsole::kLeftBorder, 20);
    EXPECT_EQ(CNConsole::kTopBorder, 45);
    EXPECT_EQ(CNConsole::kRightBorder, 19);
    EXPECT_EQ(CNConsole::kBottomBorder, 39);
    struct Picture
    {
        char const* name;
        float width, height; // 0: any
    };
    static char const* const kNames[] = {
        "back",      "top",        "bottom",      "left",        "right",      "topleft",
        "topright",  "bottomleft", "bottomright", "orvologo",    "dottedline", "resizehandle",
        "textwelll", "textwellc",  "textwellr",   "ScrollTileH", "ScrollTileV"};
    // The edge pictures must match the border constants above: top 45, bottom 39, left 20 and
    // right 19, with the two right corners matching in both directions. A new border width
    // therefore needs new pictures too.
    Picture const sizes[] = {{"top", 0, 45},           {"bottom", 0, 39},        {"left", 20, 0},
                             {"right", 19, 0},         {"topright", 19, 45},     {"bottomright", 19, 39},
                             {"ScrollTileH", 240, 12}, {"ScrollTileV", 12, 240}, {"textwelll", 0, 20}};
    for (char const* name : kNames)
        EXPECT_NO_THROW(Zorbine::PngImage::GetPngImage(name)) << name;
    for (Picture const& p : sizes)
    {
        SCOPED_TRACE(p.name);
        // A size is compared only when its name also stands in kNames, so a new picture with a
        // fixed size has to be entered in both tables.
        for (char const* name : kNames)
            if (std::string(name) == p.name)
            {
                Zorbine::PngImage const* image = Zorbine::PngImage::GetPngImage(name);
                if (p.width)
                {
                    EXPECT_EQ(image->GetWidth(), p.width);
                }
                if (p.height)
                {
                    EXPECT_EQ(image->GetHeight(), p.height);
                }
            }
    }
    // The position in this table is the picture's id, so the order matters as much as the names.
    // Ids run from 0 to 11, and 12 is the first without a name; a thirteenth picture would change
    // the table, the loop's bound and the check after it.
    char const* const table[] = {"DragIcon",          "GrowBox",       "MenuTriangle",  "MenuTriangleUp",
                                 "MenuTriangleWhite", "ScrollBarLeft", "ScrollBarTile", "ScrollButtons",
                                 "ScrollThumb",       "ScrollTileH",   "ScrollTileV",   "TBScrollThumb"};
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ(GetImageName(ConsolePngImageID(i)), table[i]);
    EXPECT_EQ(GetImageName(ConsolePngImageID(12)), nullptr);
}

// Two failures are kept apart: a file that exists but lacks the named menu bar, and a file that is
// not there at all.
TEST_F(Console, TheInterfaceFileIsFoundAndAMissingOneIsReported)
{
    InterfaceFileRef* file = nullptr;
    ASSERT_EQ(CreateInterfaceFileReference("Lablory", &file), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(SetMenuBarFromInterfaceFile(file, "Other"), kInterfaceObjectMissing);
    EXPECT_EQ(SetMenuBarFromInterfaceFile(file, "MenuBar"), 0);
    DisposeInterfaceFileReference(file);
    EXPECT_EQ(CreateInterfaceFileReference("Nothing", &file), kInterfaceFileMissing);
    // After the dispose above, the variable still holds the old address. A failed call must set it
    // to null, so that a caller cannot go on using a reference that is gone.
    EXPECT_EQ(file, nullptr);
}
} // namespace
