// The PCI card console on a scripted OQL-SDI and Lumac: each menu, radio group and knob writes its
// exact register value with its send option and follows a change written by another client; the
// format menu narrows itself while another program streams; the tabs, pages and the stored page;
// the status panels from the card; the factory reset's confirmation and the version line.
#include "PCIConfigFixture.h"
#include "SetupFixture.h"

#include "Carbon/DialogScript.h"
#include "PCIConsole/PCIConsole.h"
#include "PCIConsole/PCIConsoleControls.h"
#include "PCIConsole/PCIConsoleText.h"
#include "PCIConsole/PCIPlaybackPage.h"
#include "PCIConsole/PCISetupPage.h"
#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/FirmwareUpdater.h"
#include "lib/VideoServiceImpls.h"
#include "setup/TimecodeView.h"

#include <optional>
#include <unistd.h>

// Its own namespace, so that its using-directives stay in this file in a batched build.
namespace pciconsoletest
{
using namespace Zorbine;
using namespace Zorbine::PCIConsole;
using namespace pcitest;
using quellmartest::U;

namespace
{
constexpr uint32_t kOQLSDI = 2;
constexpr uint32_t kLumac = 1;

// The last value written to an address (its first word), or none.
std::optional<uint32_t> LastWrite(std::vector<SimVideoConfig::Call> const& log, uint32_t address)
{
    std::optional<uint32_t> found;
    for (auto const& c : log)
        if (c.selector == PCIVideo::kSelWriteConfigQuadlets && c.input.size() == 5 && c.input[0] == address)
            found = static_cast<uint32_t>(c.input[1]);
    return found;
}

size_t WritesTo(std::vector<SimVideoConfig::Call> const& log, uint32_t address)
{
    size_t n = 0;
    for (auto const& c : log)
        if (c.selector == PCIVideo::kSelWriteConfigQuadlets && c.input.size() == 5 && c.input[0] == address)
            ++n;
    return n;
}

// What a user's choice of the item with this value does.
void Choose(DynamicMenu& menu, unsigned long value)
{
    const unsigned short item = menu.GetItemByValue(value);
    ASSERT_NE(item, 0) << "no item of value " << value;
    menu.SetCurrentItem(item);
    menu.BroadcastItemSelected(item, value);
}

std::vector<std::string> ItemTexts(DynamicMenu& menu)
{
    std::vector<std::string> texts;
    for (unsigned short i = 1; i <= menu.GetNumItems(); ++i)
        texts.push_back(menu.GetItemValue(i) == DynamicMenu::kSeparatorValue ? "-"
                                                                             : menu.GetItemStr(i).utf8_str());
    return texts;
}

struct MenuRow
{
    char const* what;
    std::function<PCIPopupMenuView*(VideoConfigPtr, View*)> make;
    uint32_t address;
    uint32_t mask;
    unsigned long choice; // a menu value
    uint32_t field;       // what the register's field holds after it
    uint32_t foreign;     // a register value another client writes
    unsigned long shown;  // the menu value that shows then
};

class PCIConsoleOnCard : public PCIConfigTest, public Window::WindowEventClient
{
protected:
    void OpenCard(uint32_t model, std::vector<std::pair<uint32_t, uint32_t>> registers = {})
    {
        quellmartest::UseQuellmarResources();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        registers.insert(registers.begin(), {768, kInitialised});
        Open(Card(model), registers);
        fWindow = Window::Create(*this, U("console"), 700, 497, 4);
        fWindow->ShowHide(true);
    }
    void TearDown() override
    {
        fViews.clear();
        if (fWindow)
        {
            CarbonDispatchPendingEvents();
            Window::DestroyWindow(fWindow);
        }
        SetPreviewPauseHooks(nullptr, nullptr);
        CarbonResetDialogScript();
        PCIConfigTest::TearDown();
    }
    void WindowClosedNotification(Window*) override {}
    View* Root() { return fWindow->GetRootView(); }
    template <class T> T& Keep(T* view)
    {
        fViews.emplace_back(view);
        return *view;
    }
    // Lets the configuration's timer run its pending notifications, then forgets what was written.
    void Settle()
    {
        RunFor(0.25);
        fDevice->ClearLog();
    }
    // Another client of the card writes a register; this configuration hears of it.
    void Foreign(uint32_t address, uint32_t value)
    {
        Deliver(SimVideoConfig::kPCIQuadletChanged, address, value);
    }
    void FollowChanges() { RunFor(0.25); }

    void CheckRows(std::vector<MenuRow> const& rows);

    Window* fWindow = nullptr;
    std::vector<std::unique_ptr<View>> fViews;
};
} // namespace

// Every setup menu writes its register field with "send when changed" and shows what another
// client writes.

// Each menu of the table writes its field at once, a second equal choice sends nothing, and the
// menu shows what another client writes.
void PCIConsoleOnCard::CheckRows(std::vector<MenuRow> const& rows)
{
    for (MenuRow const& r : rows)
    {
        SCOPED_TRACE(r.what);
        PCIPopupMenuView& menu = Keep(r.make(fConfig, Root()));
        if (auto* input = dynamic_cast<InputSrcMenu*>(&menu))
            input->Setup();
        Settle();
        Choose(menu, r.choice);
        const auto written = LastWrite(fDevice->Log(), r.address);
        ASSERT_TRUE(written.has_value()) << "sent at once";
        EXPECT_EQ(*written & r.mask, r.field);
        fDevice->ClearLog();
        Choose(menu, r.choice);
        EXPECT_EQ(WritesTo(fDevice->Log(), r.address), 0u) << "the same choice again sends nothing";
        Foreign(r.address, r.foreign);
        FollowChanges();
        EXPECT_EQ(menu.GetCurrentValue(), r.shown) << "follows the other client";
    }
}

TEST_F(PCIConsoleOnCard, SetupMenusWriteTheirFieldsAndFollowOtherClients)
{
    OpenCard(kOQLSDI, {{48, 0x10000}});
    CheckRows({
        {"analog output", [](auto c, View* p) { return new AnalogOutputModeMenu(c, p, 0, 0); }, 48, 0x7000000,
         0x2000000, 0x2000000, 0x1010000, 0x1000000},
        {"time code source", [](auto c, View* p) { return new TimecodeSourceMenu(c, p, 0, 0); }, 12, 0xF, 3,
         3, 2, 2},
        {"analog format", [](auto c, View* p) { return new AnalogFormatMenu(c, p, 0, 0); }, 516, 0x1C, 12, 12,
         4, 4},
        {"NTSC setup", [](auto c, View* p) { return new NTSCSetupMenu(c, p, 0, 0); }, 512, 0x3, 1, 1, 0, 0},
        {"SDI loop-through", [](auto c, View* p) { return new SDIPatchThruModeControl(c, p, 0, 0); }, 48,
         0x800000, 0x800000, 0x800000, 0x10000, 0},
        {"SDI time code", [](auto c, View* p) { return new SDIOutTimecodeFormatMenu(c, p, 0, 0); }, 12,
         0x30000, 0x20000, 0x20000, 0x10000, 0x10000},
        {"time code destination", [](auto c, View* p) { return new TimecodeDestMenu(c, p, 0, 0); }, 12, 0x700,
         256, 256, 512, 512},
        {"capture clock", [](auto c, View* p) { return new CaptureClockSourceMenu(c, p, 0, 0, 180); }, 48,
         0x70000, 0x20000, 0x20000, 0, 0},
        {"playback clock", [](auto c, View* p) { return new PlaybackClockSourceMenu(c, p, 0, 0, 180); }, 48,
         0x38000000, 0x8000000, 0x8000000, 0x18010000, 0x18000000},
        {"input", [](auto c, View* p) { return new InputSrcMenu(c, p); }, 48, 0x7, 4, 4, 0x18000002, 2},
        {"offset rate", [](auto c, View* p) { return new TCOffsetTypeMenu(c, p, 0, 0); }, 796, 0xFFFFFFFF, 4,
         4, 5, 5},
    });
}

TEST_F(PCIConsoleOnCard, TheLumacsMenusWriteTheirFieldsAndFollowOtherClients)
{
    OpenCard(kLumac, {{48, 0x10000}});
    CheckRows({
        {"analog output", [](auto c, View* p) { return new AnalogOutputModeMenu(c, p, 0, 0); }, 48, 0x7000000,
         0x1000000, 0x1000000, 0x2000000, 0x2000000},
        {"analog format", [](auto c, View* p) { return new AnalogFormatMenu(c, p, 0, 0); }, 516, 0x1C, 8, 8,
         0, 0},
        {"NTSC setup", [](auto c, View* p) { return new NTSCSetupMenu(c, p, 0, 0); }, 512, 0x3, 1, 1, 0, 0},
        {"capture clock", [](auto c, View* p) { return new CaptureClockSourceMenu(c, p, 0, 0, 160); }, 48,
         0x70000, 0x10000, 0x10000, 0x2000000, 0},
        {"playback clock", [](auto c, View* p) { return new PlaybackClockSourceMenu(c, p, 0, 0, 160); }, 48,
         0x38000000, 0x18000000, 0x18000000, 0, 0},
        {"pixel format", [](auto c, View* p) { return new CoreMediaIOCodecMenu(c, p, 0, 0); }, 792, 0xC000,
         0xC000, 0xC000, 0x4000, 0x4000},
    });
}

TEST_F(PCIConsoleOnCard, MenuItemsAndKeysAreExact)
{
    OpenCard(kOQLSDI);
    auto& input = Keep(new InputSrcMenu(fConfig, Root()));
    EXPECT_EQ(ItemTexts(input), (std::vector<std::string>{"SDI", "HDMI", "Component YPbPr", "Component RGB",
                                                          "Composite (front)", "S-Video (front)",
                                                          "Composite (BNC)", "S-Video (BNC)"}));
    std::vector<unsigned long> values;
    for (unsigned short i = 1; i <= input.GetNumItems(); ++i)
        values.push_back(input.GetItemValue(i));
    EXPECT_EQ(values, (std::vector<unsigned long>{5, 4, 2, 3, 0, 1, 6, 7}));
    auto& capture = Keep(new CaptureClockSourceMenu(fConfig, Root(), 0, 0, 180));
    EXPECT_EQ(ItemTexts(capture), (std::vector<std::string>{"Video Input", "Internal", "REF In"}));
    auto& format = Keep(new FormatMenu(fConfig, Root()));
    format.Setup();
    EXPECT_EQ(format.GetNumItems(), 27) << "23 formats and four separators";
    EXPECT_EQ(ItemTexts(format)[2], "-");
    auto& tcRate = Keep(new TCOffsetTypeMenu(fConfig, Root(), 0, 0));
    EXPECT_EQ(ItemTexts(tcRate), (std::vector<std::string>{"23.976 fps", "24 fps", "25 fps", "29.97 fps",
                                                           "29.97 fps drop", "30 fps"}));
    auto& hdmi = Keep(new HDMIOutputMenu(fConfig, Root(), 0, 0));
    EXPECT_EQ(ItemTexts(hdmi), (std::vector<std::string>{"HDMI YCbCr", "HDMI RGB", "DVI"}));
    auto& dest = Keep(new TimecodeDestMenu(fConfig, Root(), 0, 0));
    EXPECT_EQ(ItemTexts(dest), (std::vector<std::string>{"None", "SD VITC, LTC", "SDI Embedded, LTC"}));
    EXPECT_EQ(dest.GetItemValue(2), 512u);
    EXPECT_EQ(dest.GetItemValue(3), 256u);
    auto& levels = Keep(new AnalogFormatMenu(fConfig, Root(), 0, 0));
    EXPECT_EQ(ItemTexts(levels), (std::vector<std::string>{"EBU N10", "Beta", "Beta Japan", "MII"}));
}

TEST_F(PCIConsoleOnCard, TheLumacHasNoSDIAndNoReferenceClock)
{
    OpenCard(kLumac);
    auto& input = Keep(new InputSrcMenu(fConfig, Root()));
    EXPECT_EQ(ItemTexts(input),
              (std::vector<std::string>{"HDMI", "Component YPbPr", "Component RGB", "Composite (front)",
                                        "S-Video (front)", "Composite (rear)", "S-Video (rear)"}));
    auto& capture = Keep(new CaptureClockSourceMenu(fConfig, Root(), 0, 0, 160));
    auto& playback = Keep(new PlaybackClockSourceMenu(fConfig, Root(), 0, 0, 160));
    EXPECT_EQ(capture.GetNumItems(), 2);
    EXPECT_EQ(playback.GetNumItems(), 2);
    EXPECT_EQ(playback.GetItemValue(1), 0x18000000u);
}

// "DVI" defers the output mode and sends it with the colour space; "HDMI YCbCr" writes mode 0
// and colour space 1.
TEST_F(PCIConsoleOnCard, TheHDMIMenuSendsModeAndColourSpaceInOneWrite)
{
    OpenCard(kOQLSDI, {{532, 0x1}});
    auto& hdmi = Keep(new HDMIOutputMenu(fConfig, Root(), 0, 0));
    Settle();
    EXPECT_EQ(hdmi.GetCurrentValue(), 1u);
    Choose(hdmi, 4);
    EXPECT_EQ(WritesTo(fDevice->Log(), 532), 1u);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 532) & 0xF, 0x4u);
    fDevice->ClearLog();
    Choose(hdmi, 1);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 532) & 0xF, 0x1u);
}

// Choosing "Field 2" writes the pause mode without sending it and sends the field at once, in one
// write of the register; "Full Frame" only clears the mode.
TEST_F(PCIConsoleOnCard, ThePauseModeSendsModeAndFieldTogether)
{
    OpenCard(kOQLSDI);
    auto& pause = Keep(new PausedInterlacedModeBtn(fConfig, Root(), 0, 0, true));
    Settle();
    EXPECT_EQ(pause.GetButton(), 1);
    pause.ButtonChanged(3);
    EXPECT_EQ(WritesTo(fDevice->Log(), 792), 1u);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 792) & 0x3000, 0x3000u);
    fDevice->ClearLog();
    pause.ButtonChanged(1);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 792) & 0x3000, 0x2000u) << "the mode cleared, the field kept";
    Foreign(792, 0x1000);
    FollowChanges();
    EXPECT_EQ(pause.GetButton(), 2);
}

TEST_F(PCIConsoleOnCard, TheDefaultModeAndDropFrameFollowTheirBits)
{
    OpenCard(kOQLSDI);
    auto& mode = Keep(new DefaultOperationModeButton(fConfig, Root(), 0, 0, 110));
    auto& drop = Keep(new DropFrameMenu(fConfig, Root(), 0, 0));
    Settle();
    mode.ButtonChanged(2);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 772) & 1, 1u);
    Choose(drop, 1);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 792) & 0x100, 0x100u);
    Foreign(772, 0);
    Foreign(792, 0);
    FollowChanges();
    EXPECT_EQ(mode.GetButton(), 1);
    EXPECT_EQ(drop.GetCurrentValue(), 0u);
}

// The rate menu keeps the stored offset's time.
TEST_F(PCIConsoleOnCard, TheOffsetRateKeepsTheOffsetTime)
{
    OpenCard(kOQLSDI, {{796, 3}, {800, 0x01020304}});
    auto& rate = Keep(new TCOffsetTypeMenu(fConfig, Root(), 0, 0));
    Settle();
    EXPECT_EQ(rate.GetCurrentValue(), 3u);
    Choose(rate, 4);
    EXPECT_EQ(LastWrite(fDevice->Log(), 796), 4u);
    EXPECT_EQ(fDevice->Peek(800), 0x01020304u);
}

// A knob at 0.5 writes 127; a card value of 128 shows at 128/255; the knobs show on composite and
// S-Video inputs only.
TEST_F(PCIConsoleOnCard, PictureKnobsWriteTheirByteAndShowForAnalogInputs)
{
    OpenCard(kLumac, {{48, 0}, {544, 0x00800000}});
    auto& knobs = Keep(new SDPictureControls(fConfig, Root()));
    knobs.ShowHide(true); // its owner's part
    Settle();
    auto* brightness = dynamic_cast<SDBrightnessKnobBtn*>(knobs.Nth(0));
    auto* contrast = dynamic_cast<SDContrastKnobBtn*>(knobs.Nth(1));
    ASSERT_TRUE(brightness && contrast);
    EXPECT_FLOAT_EQ(contrast->GetKnob().GetValue(), 128 / 255.0f);
    EXPECT_TRUE(brightness->GetKnob().IsVisible());
    brightness->ValueChanged(0.5f);
    EXPECT_EQ((*LastWrite(fDevice->Log(), 544) >> 8) & 0xFF, 127u);
    brightness->ValueChanged(1.0f);
    EXPECT_EQ((*LastWrite(fDevice->Log(), 544) >> 8) & 0xFF, 255u);
    struct Case
    {
        uint32_t input;
        bool shown;
    } const cases[] = {{0, true},  {1, true},  {2, false}, {3, false},
                       {4, false}, {5, false}, {6, true},  {7, true}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.input);
        Foreign(48, c.input);
        FollowChanges();
        EXPECT_EQ(brightness->GetKnob().IsVisible(), c.shown);
        EXPECT_EQ(ArePictureControlsSupported(fConfig.get()), c.shown);
    }
}

// Choosing the input already selected does not pause the previews; another input is written with
// the previews paused around the write.
TEST_F(PCIConsoleOnCard, TheInputMenuPausesPreviewsOnlyForAChange)
{
    OpenCard(kOQLSDI, {{48, 5}});
    std::vector<std::string> events;
    SetPreviewPauseHooks([&] { events.push_back("stop"); }, [&] { events.push_back("restart"); });
    auto& input = Keep(new InputSrcMenu(fConfig, Root()));
    input.Setup();
    Settle();
    EXPECT_EQ(input.GetCurrentValue(), 5u);
    Choose(input, 5);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(WritesTo(fDevice->Log(), 48), 0u);
    Choose(input, 4);
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "restart"}));
    EXPECT_EQ(*LastWrite(fDevice->Log(), 48) & 0x7, 4u);
}

// The format choice writes the mode register and, for 1080p and 1080psf, the preferred form.
TEST_F(PCIConsoleOnCard, TheFormatMenuWritesFormatRateAndPreferred1080p)
{
    OpenCard(kOQLSDI, {{48, 0x3400}});
    auto& format = Keep(new FormatMenu(fConfig, Root()));
    format.Setup();
    Settle();
    EXPECT_EQ(format.GetCurrentValue(), 0x3400u);
    Choose(format, 0x3500);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 48) & 0x7F00, 0x3500u);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 792) & 0x10, 0x10u);
    Choose(format, 0x3300);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 48) & 0x7F00, 0x3300u);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 792) & 0x10, 0u);
    fDevice->ClearLog();
    Choose(format, 0x2100);
    EXPECT_EQ(WritesTo(fDevice->Log(), 792), 0u) << "other formats leave the preference alone";
    Foreign(48, 0x6200);
    FollowChanges();
    format.ConfigChanged();
    EXPECT_EQ(format.GetCurrentValue(), 0x6200u);
}

// While another program holds the card streaming 1080p 29.97, only 1080p and 1080psf 29.97 can be
// chosen; when it lets go, the next click offers everything again. Its own preview narrows nothing.
TEST_F(PCIConsoleOnCard, TheFormatMenuNarrowsWhileAnotherProgramStreams)
{
    OpenCard(kOQLSDI, {{48, 0x3300}});
    auto& format = Keep(new FormatMenu(fConfig, Root()));
    format.Setup();
    Settle();
    VideoConfigPtr other = OpenAnother();
    ASSERT_TRUE(other);
    const auto claim = [&](int32_t priority, int32_t pid)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 2, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFNumberRef p = CFNumberCreate(nullptr, kCFNumberSInt32Type, &priority);
        CFNumberRef o = CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid);
        CFDictionarySetValue(d, CFSTR("RequestedIsocPriority"), p);
        CFDictionarySetValue(d, CFSTR("OwningProcess"), o);
        const kern_return_t r = IOConnectSetCFProperties(other->GetConnection(), d);
        CFRelease(p);
        CFRelease(o);
        CFRelease(d);
        return r;
    };
    ASSERT_EQ(claim(3, getpid() + 100000), 0);
    format.Restrict();
    EXPECT_TRUE(format.IsRestricted());
    std::vector<unsigned long> enabled;
    for (unsigned short i = 1; i <= format.GetNumItems(); ++i)
        if (format.GetMenu().IsItemEnabled(i))
            enabled.push_back(format.GetItemValue(i));
    EXPECT_EQ(enabled, (std::vector<unsigned long>{0x3300, 0x3500}));

    ASSERT_EQ(claim(0, -1), 0);
    format.Restrict();
    EXPECT_FALSE(format.IsRestricted());
    for (unsigned short i = 1; i <= format.GetNumItems(); ++i)
        EXPECT_TRUE(format.GetMenu().IsItemEnabled(i)) << i;

    ASSERT_EQ(fPCI->SetCurIsocPriority(1), 0u) << "this program's own preview";
    format.Restrict();
    EXPECT_FALSE(format.IsRestricted());
    fPCI->SetCurIsocPriority(0);
}

// The pixel-format menu turns from five entries into two when the card leaves NTSC, and the NTSC
// menus are disabled; "10-bit (720 x 486)" writes both bits.
TEST_F(PCIConsoleOnCard, ThePixelFormatMenuFollowsTheVideoFormat)
{
    OpenCard(kOQLSDI, {{48, 0x3000}});
    auto& codec = Keep(new CoreMediaIOCodecMenu(fConfig, Root(), 0, 0));
    auto& ntsc = Keep(new NTSCSetupMenu(fConfig, Root(), 0, 0));
    auto& levels = Keep(new AnalogFormatMenu(fConfig, Root(), 0, 0));
    Settle();
    EXPECT_EQ(ItemTexts(codec), (std::vector<std::string>{"8-bit (720 x 480)", "10-bit (720 x 480)", "-",
                                                          "8-bit (720 x 486)", "10-bit (720 x 486)"}));
    EXPECT_TRUE(ntsc.IsEnabled());
    EXPECT_TRUE(levels.IsEnabled());
    Choose(codec, 0xC000);
    EXPECT_EQ(*LastWrite(fDevice->Log(), 792) & 0xC000, 0xC000u);
    Foreign(48, 0x3400);
    FollowChanges();
    EXPECT_EQ(ItemTexts(codec), (std::vector<std::string>{"8-bit", "10-bit"}));
    EXPECT_EQ(codec.GetCurrentValue(), 0x4000u);
    EXPECT_FALSE(ntsc.IsEnabled());
    EXPECT_FALSE(levels.IsEnabled());
}

// With the 9-pin time code source in capture the two routing menus are disabled with their own
// tips; choosing "LTC" as the source enables both.
TEST_F(PCIConsoleOnCard, TimecodeRoutingIsDisabledForTheNinePinSourceInCapture)
{
    OpenCard(kOQLSDI, {{12, 0}, {48, 0}});
    auto& source = Keep(new TimecodeSourceMenu(fConfig, Root(), 0, 0));
    auto& type = Keep(new SDIOutTimecodeFormatMenu(fConfig, Root(), 0, 0));
    auto& dest = Keep(new TimecodeDestMenu(fConfig, Root(), 0, 0));
    Settle();
    EXPECT_FALSE(type.IsEnabled());
    EXPECT_FALSE(dest.IsEnabled());
    EXPECT_EQ(type.GetShownToolTip(), LookupString("HELP-TimecodeTypeDisabled"));
    EXPECT_EQ(dest.GetShownToolTip(), LookupString("HELP-TimecodeDestDisabled"));
    Choose(source, 1);
    FollowChanges();
    EXPECT_TRUE(type.IsEnabled());
    EXPECT_TRUE(dest.IsEnabled());
    EXPECT_EQ(dest.GetShownToolTip(), LookupString("HELP-TimecodeDest"));
}

// The reset asks first: Cancel and a release outside the button send nothing; OK sends the reset
// command.
TEST_F(PCIConsoleOnCard, TheFactoryResetAsksFirst)
{
    OpenCard(kOQLSDI);
    auto& reset = Keep(new FactoryResetButton(fConfig, Root(), 0, 0));
    Settle();
    const Zorbine::Rect button = reset.GetButtonRect();
    const Zorbine::Point inside{button.x + 2, button.y + 2};

    reset.DoClick(inside, 0, false);
    reset.DoTrack(Zorbine::Point{-20, -20}, 0);
    EXPECT_FALSE(reset.IsPressed());
    reset.DoMouseUp(0);
    EXPECT_TRUE(CarbonShownAlerts().empty()) << "released outside the button";

    CarbonScriptAlert(CarbonAlertAnswer{}); // Return: Cancel, the default
    reset.DoClick(inside, 0, false);
    EXPECT_TRUE(reset.IsPressed());
    reset.DoMouseUp(0);
    ASSERT_EQ(CarbonShownAlerts().size(), 1u);
    EXPECT_EQ(CarbonShownAlerts()[0].message, LookupString("Factory Reset").utf8_str());
    EXPECT_EQ(
        CarbonShownAlerts()[0].explanation,
        Zorbine::PCIConsole::Substitute(LookupString("FactoryReset-Confirm"), U("*"), fConfig->GetModelName())
            .utf8_str());
    EXPECT_EQ(CarbonShownAlerts()[0].defaultButton, 2) << "Cancel is the default";
    EXPECT_FALSE(LastWrite(fDevice->Log(), PCIVideo::kAddrCommand).has_value());

    CarbonAlertAnswer ok;
    ok.kind = CarbonAlertAnswer::kPressItem;
    ok.item = 1;
    CarbonScriptAlert(ok);
    reset.DoClick(inside, 0, false);
    reset.DoMouseUp(0);
    EXPECT_EQ(LastWrite(fDevice->Log(), PCIVideo::kAddrCommand), PCIVideo::kCommandFactoryReset);
}

// The version line: firmware and bootloader as version texts; no driver record without a driver
// version string; no firmware-update record or tip without an updater.
TEST_F(PCIConsoleOnCard, TheVersionLineShowsTheCardsVersions)
{
    OpenCard(kOQLSDI, {{72, 0x152000}, {76, 0x150604}});
    auto& line = Keep(new VersionInfoView(fConfig, Root(), 665, 365));
    std::vector<std::string> texts;
    for (auto const& r : line.GetRecords())
        texts.push_back(r.label.utf8_str() + r.value.utf8_str());
    const std::string driver = fPCI->GetDriverVersionString().utf8_str();
    std::vector<std::string> expected;
    if (!driver.empty())
        expected.push_back("Driver: " + driver);
    expected.push_back("Firmware: 1.52");
    expected.push_back("Bootloader: 1.5b4");
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(line.GetToolTipText().empty());
    const Zorbine::Rect r = line.GetRect();
    EXPECT_FLOAT_EQ(r.x + r.width, 665);
    ASSERT_FALSE(line.GetRecords().empty());
    EXPECT_FLOAT_EQ(r.y + line.GetRecords()[0].labelRect.y, 365) << "the texts' line starts at the top given";
}

// The console's tabs by model, the pages they show, the message's pages and the stored page.
TEST_F(PCIConsoleOnCard, TheTabsFollowTheModelAndThePageIsKept)
{
    OpenCard(kOQLSDI);
    struct Stored
    {
        std::optional<long> page;
        TabButtonView::PageID opened;
    } const stored[] = {{std::nullopt, TabButtonView::kSetupPage},
                        {2, TabButtonView::kSetupPage},
                        {1, TabButtonView::kPlaybackPage},
                        {3, TabButtonView::kAudioPage}};
    for (Stored const& s : stored)
    {
        SCOPED_TRACE(s.page.value_or(-1));
        {
            Preference prefs(TabPagePrefName(kOQLSDI));
            prefs.SetNumericProperty(U("TabPage"), s.page.value_or(77));
        }
        auto console = std::make_unique<Zorbine::PCIConsole::PCIConsole>(Root(), fConfig);
        if (s.page)
            EXPECT_EQ(console->GetTabs().GetCurrentPage(), s.opened);
        else
            EXPECT_EQ(console->GetTabs().GetCurrentPage(), TabButtonView::kSetupPage);
        console->SetPage(kConsolePageAudio);
        console.reset();
        Preference prefs(TabPagePrefName(kOQLSDI));
        long page = -1;
        EXPECT_TRUE(prefs.GetNumericProperty(U("TabPage"), page));
        EXPECT_EQ(page, 3) << "the page at the end is stored";
    }

    auto console = std::make_unique<Zorbine::PCIConsole::PCIConsole>(Root(), fConfig);
    TabButtonView& tabs = console->GetTabs();
    std::vector<std::pair<std::string, float>> seen;
    for (auto const& b : tabs.GetButtons())
        seen.emplace_back(b->GetTitle().utf8_str(), b->GetOrigin().x);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, float>>{
                        {"Setup", 0}, {"Playback", 111}, {"Preview", 222}, {"Audio", 333}}));
    EXPECT_EQ(tabs.GetPages().Count(), 4u);
    EXPECT_TRUE(dynamic_cast<SetupPage*>(tabs.GetPages().Nth(0)));
    EXPECT_TRUE(dynamic_cast<PlaybackPage*>(tabs.GetPages().Nth(1)));
    console->SetPage(kConsolePagePlayback);
    EXPECT_EQ(tabs.GetCurrentPage(), TabButtonView::kPlaybackPage);
    EXPECT_TRUE(tabs.GetPages().Nth(1)->IsVisible());
    EXPECT_FALSE(tabs.GetPages().Nth(0)->IsVisible());
    EXPECT_TRUE(tabs.GetButtons()[1]->GetState());
    EXPECT_FALSE(tabs.GetButtons()[0]->GetState());
    console->SetPage(static_cast<ConsolePage>(0x30));
    EXPECT_EQ(tabs.GetCurrentPage(), TabButtonView::kPlaybackPage) << "other values do nothing";
    console->SetPage(kConsolePageSetup);
    EXPECT_EQ(tabs.GetCurrentPage(), TabButtonView::kSetupPage);
}

TEST_F(PCIConsoleOnCard, TheLumacsConsoleHasThreeTabsAndNoPlaybackPage)
{
    OpenCard(kLumac);
    {
        Preference prefs(TabPagePrefName(kLumac));
        prefs.SetNumericProperty(U("TabPage"), 1);
    }
    auto console = std::make_unique<Zorbine::PCIConsole::PCIConsole>(Root(), fConfig);
    TabButtonView& tabs = console->GetTabs();
    EXPECT_EQ(tabs.GetCurrentPage(), TabButtonView::kSetupPage) << "a stored Playback page has no tab here";
    std::vector<std::pair<std::string, float>> seen;
    for (auto const& b : tabs.GetButtons())
        seen.emplace_back(b->GetTitle().utf8_str(), b->GetOrigin().x);
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, float>>{{"Setup", 55}, {"Preview", 166}, {"Audio", 277}}));
    EXPECT_EQ(tabs.GetPages().Count(), 3u);
    console->SetPage(kConsolePagePlayback);
    EXPECT_EQ(tabs.GetCurrentPage(), TabButtonView::kSetupPage);
    console->SetPage(kConsolePageAudio);
    EXPECT_EQ(tabs.GetCurrentPage(), TabButtonView::kAudioPage);
    EXPECT_TRUE(tabs.GetPages().Nth(2)->IsVisible());
}

// The panels from the card: genlock and the idle message; the format of the input; the audio
// page's message through the console's hook while the Audio page shows.
TEST_F(PCIConsoleOnCard, TheStatusPanelsFollowTheCard)
{
    OpenCard(kOQLSDI, {{48, 0x3400 | 5}});
    auto console = std::make_unique<Zorbine::PCIConsole::PCIConsole>(Root(), fConfig);
    FollowChanges();
    EXPECT_EQ(console->GetLockPanel().GetText().utf8_str(), LookupString("Genlock OFF").utf8_str());
    EXPECT_EQ(console->GetFormatPanel().GetText().utf8_str(), LookupString("No input").utf8_str());
    Deliver(SimVideoConfig::kPCIGenlock, 1, 0);
    FollowChanges();
    EXPECT_EQ(console->GetLockPanel().GetText().utf8_str(), LookupString("Genlock ON").utf8_str());
    EXPECT_EQ(console->GetMessagePanel().GetText().utf8_str(), LookupString("Capture mode, idle").utf8_str());
    // SDI selected, its embedded audio routed to bank 1, nothing detected: the audio page says so.
    Foreign(0x2000004, 3);
    FollowChanges();
    console->SetPage(kConsolePageAudio);
    EXPECT_EQ(console->GetMessagePanel().GetText().utf8_str(), "No SDI audio found");
    console->SetPage(kConsolePageSetup);
    EXPECT_EQ(console->GetMessagePanel().GetText().utf8_str(), LookupString("Capture mode, idle").utf8_str());
    ASSERT_EQ(fPCI->SetCurIsocPriority(1), 0u);
    console->UpdateStatusPanel();
    EXPECT_EQ(console->GetMessagePanel().GetText().utf8_str(), LookupString("ConsolePreviewing").utf8_str());
    fPCI->SetCurIsocPriority(0);
}

// The audio check of the status rule, from the card's settings: the selected digital input's
// embedded audio routed to a bank, missing or at another rate than the card's.
TEST_F(PCIConsoleOnCard, TheAudioMessageComesFromTheEmbeddedAudioOfTheSelectedInput)
{
    struct Case
    {
        char const* what;
        uint32_t mode, banks, rateCode, hdmiAudio, sdiAudio;
        char const* message; // null: no message
    } const cases[] = {
        {"HDMI routed to bank 1, none found", 0x3404, 0x02, 1, 0, 0, "No HDMI audio found"},
        {"HDMI routed to bank 2, at 96 kHz", 0x3404, 0x20, 1, 0x103, 0,
         "HDMI audio at 96000 Hz: not the card's rate"},
        {"HDMI at the card's rate", 0x3404, 0x02, 1, 0x101, 0, nullptr},
        {"HDMI not routed", 0x3404, 0x10, 1, 0, 0, nullptr},
        {"HDMI, playing on the reference clock", 0x48003404, 0x02, 1, 0, 0, nullptr},
        {"SDI routed to bank 2, at 44.1 kHz", 0x3405, 0x30, 1, 0, 0x102,
         "SDI audio at 44100 Hz: not the card's rate"},
        {"SDI above 48 kHz", 0x3405, 0x03, 3, 0, 0, nullptr},
        {"analog input", 0x3401, 0x32, 1, 0, 0, nullptr},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (fWindow)
        {
            Window::DestroyWindow(fWindow);
            fWindow = nullptr;
        }
        fConfig = VideoConfigPtr();
        fDevice.reset();
        OpenCard(kOQLSDI, {{48, c.mode},
                           {0x2000004, c.banks},
                           {0x2000001, c.rateCode << 8},
                           {0x200000E, c.hdmiAudio},
                           {0x200000F, c.sdiAudio}});
        Zorbine::PCIConsole::PCIConsole console(Root(), fConfig);
        UString message;
        EXPECT_EQ(console.GetAudioMessage(message), c.message != nullptr);
        if (c.message)
            EXPECT_EQ(message.utf8_str(), std::string(c.message));
    }
}

// A text that fits keeps 12 points; one that fits at no size is set at 8; the same text again
// changes nothing.
TEST_F(PCIConsoleOnCard, AStatusPanelFitsItsText)
{
    OpenCard(kLumac);
    Zorbine::PCIConsole::PCIConsole::StatusPanel panel(Root(), 0, 0, 110, 30);
    panel.Set(U("Genlock ON"));
    EXPECT_EQ(panel.GetPointSize(), 12u);
    panel.Set(
        U("A text far too long to fit into the panel at any size, however small the letters are made to be"));
    EXPECT_EQ(panel.GetPointSize(), 8u);
}

namespace
{
// An updater whose bundle holds firmware 1.23a5; the version line asks nothing else of it.
struct NewerImageUpdater : FirmwareUpdater
{
    unsigned long GetBootloaderVersion() override { return 0; }
    bool GetFirmwareFileVersionAndDate(unsigned long& version, int& d1, int& d2, int& d3) override
    {
        version = 0x00123405;
        d1 = 7;
        d2 = 3;
        d3 = 9;
        return true;
    }
    bool IsDeviceOnline() override { return true; }
    void UpdateFirmware() override {}
    Status GetStatus() override { return Status{}; }
    double GetFractionComplete() override { return 0; }
    double GetRemainingTimeEstimate() override { return 0; }
};
FirmwareUpdater* MakeNewerImageUpdater(VideoService const&)
{
    return new NewerImageUpdater;
}
} // namespace

// A card whose firmware image in the bundle is newer shows the red "New Firmware" record, and a
// click on the version line explains the update with the card's short name in place of "*".
TEST_F(PCIConsoleOnCard, ANewerFirmwareImageShowsInRedAndExplainsItself)
{
    OpenCard(kLumac, {{72, 0x00120000}});
    SetPCIFirmwareUpdaterMaker(MakeNewerImageUpdater);
    auto& line = Keep(new VersionInfoView(fConfig, Root(), 665, 375));
    SetPCIFirmwareUpdaterMaker(nullptr);
    std::vector<std::string> texts;
    for (auto const& r : line.GetRecords())
        if (r.label.utf8_str().rfind("Driver", 0) != 0)
            texts.push_back(r.label.utf8_str() + r.value.utf8_str());
    EXPECT_EQ(texts, (std::vector<std::string>{"Firmware: 1.2", "New Firmware: 1.23a5", "Bootloader: 0.0"}));
    for (auto const& r : line.GetRecords())
    {
        SCOPED_TRACE(r.label.utf8_str());
        const bool red = r.label.utf8_str() == "New Firmware: ";
        EXPECT_EQ(r.color.green, red ? 0.0f : 0.8f);
    }
    const std::string tip =
        Zorbine::PCIConsole::Substitute(LookupString("HELP-VersionInfoNewFirmware"), U("*"), U("Lumac"))
            .utf8_str();
    EXPECT_EQ(line.GetToolTipText().utf8_str(), tip);
    CarbonScriptAlert(CarbonAlertAnswer{});
    line.DoMouseUp(0);
    ASSERT_EQ(CarbonShownAlerts().size(), 1u);
    EXPECT_EQ(CarbonShownAlerts()[0].message, LookupString("New Firmware Available").utf8_str());
    EXPECT_EQ(CarbonShownAlerts()[0].explanation, tip);
}
} // namespace pciconsoletest
