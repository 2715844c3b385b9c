// The PCI console's Audio page, colour-correction panel and Preview page against a scripted card
// opened through the video library's own path, in an offscreen window: what each control writes to
// the card, how it follows changes that come from elsewhere, and the preview's hand-over rules.
#include "PCIConfigFixture.h"
#include "SetupFixture.h"

#include "PCIConsole/PCIAudioPage.h"
#include "PCIConsole/PCICDLControl.h"
#include "PCIConsole/PCIPreviewPage.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/VideoService.h"
#include "pci/PCIVideoFormat.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace Zorbine;
using quellmartest::U;

namespace
{
constexpr uint32_t kModeRegister = 48;
constexpr uint32_t kSampleRateRegister = 0x2000001;
constexpr uint32_t kAudioBanks = 0x2000004;
constexpr uint32_t kTrims = 0x2000003;
constexpr uint32_t kTrimPairs = 808;
constexpr uint32_t kFlags = 772;
constexpr unsigned long kOwnerChanged = 0x800000;

std::optional<uint64_t> LastWrite(std::vector<SimVideoConfig::Call> const& log, uint32_t address)
{
    std::optional<uint64_t> found;
    for (auto const& c : log)
        if (c.selector == SimVideoConfig::kPCIWriteConfigQuadlets && c.input.size() == 5 &&
            c.input[0] == address)
            found = c.input[1] | c.input[2] << 32;
    return found;
}

std::string Text(UString const& s)
{
    return s.utf8_str();
}

std::string Localised(char const* key)
{
    return LookupString(key).utf8_str();
}

// A scripted card (registers as given) and an offscreen window for the pages.
class PCIPages : public pcitest::PCIConfigTest, public Window::WindowEventClient
{
protected:
    void OpenCard(uint32_t model, std::vector<std::pair<uint32_t, uint32_t>> registers)
    {
        quellmartest::UseQuellmarResources();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        registers.insert(registers.begin(), {768, pcitest::kInitialised});
        SimVideoConfig::Profile profile = pcitest::Card(model);
        profile.audioStream = true;
        Open(profile, registers);
        fWindow = Window::Create(*this, U("pages"), 700, 497, 4);
        fWindow->ShowHide(true);
    }
    // A fresh card and window (for a table's next case).
    void Reopen(uint32_t model, std::vector<std::pair<uint32_t, uint32_t>> registers)
    {
        Close();
        OpenCard(model, std::move(registers));
    }
    void Close()
    {
        fPage.reset();
        if (fWindow)
        {
            CarbonDispatchPendingEvents();
            Window::DestroyWindow(fWindow);
            fWindow = nullptr;
        }
        fConfig = VideoConfigPtr();
        fDevice.reset();
    }
    void TearDown() override
    {
        Close();
        PCIConfigTest::TearDown();
    }
    void WindowClosedNotification(Window*) override {}
    View* Root() { return fWindow->GetRootView(); }
    // Builds the audio page in the window.
    AudioPage& MakeAudioPage()
    {
        auto* page = new AudioPage(fConfig);
        page->PlaceInView(Root(), 0, 0);
        page->SetDimensions(700, 394);
        page->ShowHide(true);
        fPage.reset(page);
        return *page;
    }
    // The first view of the page (or its panels) of type T for which pick holds.
    template <class T, class Pick> T* Find(ViewList& list, Pick pick)
    {
        for (unsigned long i = 0; i < list.Count(); ++i)
        {
            View* v = list.Nth(i);
            if (auto* t = dynamic_cast<T*>(v); t && pick(*t))
                return t;
            if (auto* inner = dynamic_cast<ViewList*>(v))
                if (T* found = Find<T>(*inner, pick))
                    return found;
        }
        return nullptr;
    }
    AudioOutputBankControl* Output(ViewList& page, unsigned long field)
    {
        // The field is not exposed: find the control by its help key.
        static char const* const names[] = {"",       "", "", "", "",     "", "",   "",
                                            "Analog", "", "", "", "HDMI", "", "SDI"};
        return Find<AudioOutputBankControl>(
            page,
            [&](AudioOutputBankControl& c)
            {
                return field == 10 ? c.GetToolTipKey().find("AES/EBU") != std::string::npos ||
                                         c.GetToolTipKey().find("S/PDIF") != std::string::npos
                                   : c.GetToolTipKey().find(names[field]) != std::string::npos;
            });
    }
    AudioInputBankMenu* BankMenu(ViewList& page, int bank)
    {
        int seen = 0;
        return Find<AudioInputBankMenu>(page, [&](AudioInputBankMenu&) { return ++seen == bank; });
    }
    // Waits for the configuration's next change notification to reach the page's controls.
    void AfterNextChange(std::function<bool()> ready, std::string const& what)
    {
        ASSERT_TRUE(pcitest::RunUntil(ready, what));
    }

    Window* fWindow = nullptr;
    std::unique_ptr<View> fPage;
};
} // namespace

// ---- the audio page

// A trim reads as U+2212 and its magnitude below 0, "+" and the value above, and the single digit 0.
TEST(PCIAudioTrimText, SignsAndTheMinusSign)
{
    struct Case
    {
        float value;
        char const* text;
    } const cases[] = {{-3, "\u22123"}, {0, "0"},          {7, "+7"},  {-0.4f, "0"},
                       {4.6f, "+5"},    {-12, "\u221212"}, {22, "+22"}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TrimText(c.value).utf8_str(), c.text);
    }
}

// Bank 2's items by the source of bank 1: SDI/HDMI on bank 1 (read as 2 or 3) offers BNC and RCA
// and takes SDI/HDMI away; analog TRS or BNC and RCA on bank 1 leave neither of them to bank 2.
TEST_F(PCIPages, BankTwoOffersOnlyWhatBankOneLeaves)
{
    struct Case
    {
        char const* what;
        uint32_t bank1;
        bool trs, sdi, aes, rca;
    } const cases[] = {
        {"analog TRS", 0, false, true, true, false},   {"AES/EBU", 1, true, true, false, false},
        {"HDMI", 2, true, false, true, true},          {"SDI", 3, true, false, true, true},
        {"BNC and RCA", 4, false, true, false, false}, {"none", 5, true, true, true, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Reopen(2, {{kAudioBanks, c.bank1}});
        AudioPage& page = MakeAudioPage();
        AudioInputBankMenu* bank2 = BankMenu(page, 2);
        AudioInputBankMenu* bank1 = BankMenu(page, 1);
        ASSERT_NE(bank2, nullptr);
        ASSERT_NE(bank1, nullptr);
        EXPECT_EQ(bank2->IsValueEnabled(kAudioInputAnalogTRS), c.trs);
        EXPECT_EQ(bank2->IsValueEnabled(kAudioInputSDI), c.sdi);
        EXPECT_EQ(bank2->IsValueEnabled(kAudioInputAESEBU), c.aes);
        EXPECT_EQ(bank2->IsValueEnabled(kAudioInputBNCRCA), c.rca);
        EXPECT_TRUE(bank2->IsValueEnabled(kAudioInputNone));
        for (unsigned long v : {0ul, 1ul, 3ul, 4ul})
            EXPECT_TRUE(bank1->IsValueEnabled(v)) << "bank 1 never loses an item";
        if (c.bank1 != kAudioInputNone) // bank 1 has no "none" item
            EXPECT_EQ(bank1->GetCurrentValue(), c.bank1 == 2 ? 3u : c.bank1)
                << "a source read as 2 shows SDI/HDMI";
    }
}

// Bank choices, the outputs' banks, downmix and the sample rate reach the card as their fields.
TEST_F(PCIPages, EachControlWritesItsFieldToTheCard)
{
    OpenCard(2, {{kAudioBanks, 0x1103}, {kFlags, 0x10}});
    AudioPage& page = MakeAudioPage();
    fDevice->ClearLog();

    BankMenu(page, 1)->ItemSelected(BankMenu(page, 1), 4, kAudioInputBNCRCA);
    EXPECT_EQ(fDevice->Peek(kAudioBanks), 0x1104u) << "bank 1's three bits";

    AudioOutputBankControl* sdi = Output(page, 14);
    ASSERT_NE(sdi, nullptr);
    sdi->ButtonChanged(2);
    EXPECT_EQ(fDevice->Peek(kAudioBanks), 0x9104u) << "the SDI output's two bits at 14";
    AudioOutputBankControl* analog = Output(page, 8);
    ASSERT_NE(analog, nullptr);
    analog->ButtonChanged(0);
    EXPECT_EQ(fDevice->Peek(kAudioBanks), 0x9004u) << "the analog output's two bits at 8";

    auto* downmix = Find<DownmixAudioBtn>(page, [](DownmixAudioBtn&) { return true; });
    ASSERT_NE(downmix, nullptr);
    downmix->ButtonChanged(true);
    EXPECT_EQ(fDevice->Peek(kFlags), 0x12u);
    downmix->ButtonChanged(false);
    EXPECT_EQ(fDevice->Peek(kFlags), 0x10u);

    auto* rate = Find<SampleRateMenu>(page, [](SampleRateMenu&) { return true; });
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->GetNumItems(), 4);
    for (unsigned short i = 1; i <= 4; ++i)
        EXPECT_EQ(Text(rate->GetItemStr(i)), std::to_string(rate->GetItemValue(i))) << "literal rate texts";
    rate->ItemSelected(rate, 3, 96000);
    EXPECT_EQ(fDevice->StreamFormatRate(), 96000u) << "the card's audio stream runs at the rate chosen";
}

// A change written by another program reaches the controls with the next configuration change.
TEST_F(PCIPages, ControlsFollowChangesFromElsewhere)
{
    OpenCard(2, {{kAudioBanks, 0x0100}});
    AudioPage& page = MakeAudioPage();
    AudioOutputBankControl* analog = Output(page, 8);
    ASSERT_NE(analog, nullptr);
    EXPECT_EQ(analog->GetButton(), 1);
    fDevice->Poke(kAudioBanks, 0x0233);
    Deliver(SimVideoConfig::kPCIQuadletChanged, kAudioBanks, 0x0233);
    AfterNextChange([&] { return analog->GetButton() == 2; }, "the analog output to show bank 2");
    EXPECT_EQ(BankMenu(page, 1)->GetCurrentValue(), 3u);
    EXPECT_TRUE(fDevice->Log().empty() || !LastWrite(fDevice->Log(), kAudioBanks))
        << "re-reading writes nothing";
}

// SDI input at 96 kHz: a bank on SDI/HDMI reads "unavailable" in the italic font and the SDI output
// is disabled with its "-Disabled" tip; back at 48 kHz both return to normal.
TEST_F(PCIPages, SDIAudioAboveFortyEightKilohertzIsUnavailable)
{
    OpenCard(2, {{kModeRegister, 0x405}, {kSampleRateRegister, 3 << 8}, {kAudioBanks, 0x0013}});
    AudioPage& page = MakeAudioPage();
    AudioInputBankMenu* bank1 = BankMenu(page, 1);
    AudioOutputBankControl* sdi = Output(page, 14);
    ASSERT_NE(sdi, nullptr);
    EXPECT_EQ(fPCI->GetSampleRate(), 96000u);
    EXPECT_EQ(Text(bank1->GetCurrentItemString()), Localised("Input-SDI/HDMI-unavailable"));
    EXPECT_EQ(bank1->GetTextFont(), kFontBoldItalicLocalizable);
    EXPECT_FALSE(sdi->IsEnabled());
    EXPECT_EQ(sdi->GetToolTipKey(), "HELP-Output-SDI-Disabled");

    Deliver(SimVideoConfig::kPCISampleRate, 1);
    AfterNextChange([&] { return sdi->IsEnabled(); }, "the SDI output to be enabled at 48 kHz");
    EXPECT_EQ(sdi->GetToolTipKey(), "HELP-Output-SDI");
    EXPECT_EQ(Text(bank1->GetCurrentItemString()), Localised("Input-SDI/HDMI"));
    EXPECT_EQ(bank1->GetTextFont(), kFontBoldLocalizable);
}

// The availability rule of the SDI/HDMI embedded audio.
TEST_F(PCIPages, SDIHDMIAudioAvailability)
{
    struct Case
    {
        char const* what;
        uint32_t mode;
        uint32_t rateCode;
        bool unavailable;
    } const cases[] = {
        {"HDMI input, capture", 0x404, 3, false},
        {"HDMI input, playback on the reference clock", 0x48000404, 1, true},
        {"HDMI input, playback on another clock", 0x40000404, 1, false},
        {"SDI input at 48 kHz", 0x405, 1, false},
        {"SDI input at 88.2 kHz", 0x405, 2, true},
        {"analog video input", 0x401, 1, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        fConfig = VideoConfigPtr();
        fDevice.reset();
        Open(pcitest::Card(2),
             {{768, pcitest::kInitialised}, {kModeRegister, c.mode}, {kSampleRateRegister, c.rateCode << 8}});
        EXPECT_EQ(SDIHDMIAudioUnavailable(fPCI), c.unavailable);
    }
}

// On a standard-definition format at 88.2 or 96 kHz the HDMI output shows its stereo texts.
TEST_F(PCIPages, HDMIOutputTurnsStereoOnlyForStandardDefinitionAtHighRates)
{
    struct Case
    {
        char const* what;
        uint32_t mode, rateCode;
        bool stereo;
    } const cases[] = {
        {"NTSC at 88.2 kHz", 0x000, 2, true},
        {"PAL at 96 kHz", 0x100, 3, true},
        {"NTSC at 48 kHz", 0x000, 1, false},
        {"1080i at 96 kHz", 0x400, 3, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Reopen(2, {{kModeRegister, c.mode}, {kSampleRateRegister, c.rateCode << 8}});
        AudioPage& page = MakeAudioPage();
        AudioOutputBankControl* hdmi = Output(page, 12);
        ASSERT_NE(hdmi, nullptr);
        EXPECT_EQ(hdmi->IsStereo(), c.stereo);
    }
}

// Turning a knob of a paired TRS pair writes both channels; pairing copies the first channel's trim.
TEST_F(PCIPages, PairedTrimsWriteBothChannels)
{
    OpenCard(2, {{kAudioBanks, 0x0010}, {kTrims, 0x0000000000000300}});
    AudioPage& page = MakeAudioPage();
    auto* pair = Find<TrimKnobPairView>(page, [](TrimKnobPairView& p)
                                        { return p.GetBank() == 0 && p.GetChannel() == 0; });
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->IsVisible()) << "bank 1 is analog TRS";
    EXPECT_EQ(pair->GetSecondKnob().PCIKnobView::GetValue(), 3);
    EXPECT_EQ(Text(pair->GetSecondKnob().ValueToString(3)), "+3");

    pair->GetPairButton().SetState(true);
    pair->PairButtonChanged(&pair->GetPairButton());
    EXPECT_EQ(fDevice->Peek(kTrimPairs) & 0x1, 0x1u) << "the pair's bit";
    EXPECT_EQ(fPCI->GetAudioInputTrim(0, 1), 0) << "the second channel takes the first's trim";

    pair->GetFirstKnob().ValueChanged(5.2f);
    const auto written = LastWrite(fDevice->Log(), kTrims);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written & 0xFFFF, 0x0505u) << "channels 0 and 1 both at 5";
    EXPECT_EQ(pair->GetSecondKnob().PCIKnobView::GetValue(), 5) << "the partner knob re-read";
    EXPECT_EQ(Text(pair->GetSecondKnob().ValueToString(pair->GetSecondKnob().PCIKnobView::GetValue())), "+5");

    pair->GetPairButton().SetState(false);
    pair->PairButtonChanged(&pair->GetPairButton());
    pair->GetSecondKnob().ValueChanged(-4);
    EXPECT_EQ(fPCI->GetAudioInputTrim(0, 0), 5) << "unpaired: only its own channel";
    EXPECT_EQ(fPCI->GetAudioInputTrim(0, 1), -4);
    EXPECT_EQ(fDevice->Peek(kTrimPairs) & 0x1, 0u);
}

// The trim background: hidden without analog TRS or BNC and RCA, a quarter with BNC and RCA only.
TEST_F(PCIPages, TrimBackgroundShowsRoomForThePairsInUse)
{
    struct Case
    {
        char const* what;
        uint32_t banks;
        bool shown;
        bool quarter;
        int pairsShown;
    } const cases[] = {
        {"SDI/HDMI", 0x0013, false, false, 0},
        {"BNC and RCA", 0x0014, true, true, 1},
        {"analog TRS", 0x0050, true, false, 4},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Reopen(2, {{kAudioBanks, c.banks}});
        AudioPage& page = MakeAudioPage();
        auto* background = Find<TrimKnobBackgroundView>(page, [](TrimKnobBackgroundView&) { return true; });
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->IsVisible(), c.shown);
        PngImage const* picture = LoadImageNamed("TrimKnobArray");
        if (c.shown)
            EXPECT_EQ(background->GetDimensions().height,
                      c.quarter ? std::floor(ImageHeight(picture) * 0.25f) + 18 : ImageHeight(picture) + 18);
        int shown = 0;
        for (unsigned long i = 0; i < page.Count(); ++i)
            if (auto* p = dynamic_cast<TrimKnobPairView*>(page.Nth(i)); p && p->IsVisible())
                ++shown;
        EXPECT_EQ(shown, c.pairsShown);
    }
}

// The Lumac has no input bank menus, and its S/PDIF output starts with the stereo texts.
TEST_F(PCIPages, TheLumacPageHasNoInputBanks)
{
    OpenCard(1, {{kAudioBanks, 0x0044}});
    AudioPage& page = MakeAudioPage();
    EXPECT_EQ(BankMenu(page, 1), nullptr);
    AudioOutputBankControl* spdif = Output(page, 10);
    ASSERT_NE(spdif, nullptr);
    EXPECT_TRUE(spdif->IsStereo());
    EXPECT_EQ(spdif->GetToolTipKey(), "HELP-Output-S/PDIF");
    EXPECT_EQ(Output(page, 14), nullptr) << "no SDI output";
}

// ---- the colour-correction panel

namespace
{
ASCCDLKnob* Field(ASCCDLControl& panel, unsigned long index)
{
    return dynamic_cast<ASCCDLKnob*>(panel.Nth(index));
}
} // namespace

// Values are rounded to hundredths, -0 becomes 0.
TEST(PCIColorCorrectionRounding, Hundredths)
{
    struct Case
    {
        float in, out;
    } const cases[] = {{2.345f, 2.35f}, {2.344f, 2.34f}, {-0.001f, 0.0f},
                       {-0.004f, 0.0f}, {1.0f, 1.0f},    {-0.255f, -0.26f}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.in);
        const float r = RoundToHundredths(c.in);
        EXPECT_FLOAT_EQ(r, c.out);
        EXPECT_FALSE(std::signbit(r) && r == 0) << "no -0";
    }
}

// Typing 2.345 into a slope writes 2.35 and switches the bypassed path on; the other path keeps
// its list.
TEST_F(PCIPages, TypedValuesAreRoundedWrittenAndSwitchCorrectionOn)
{
    OpenCard(2, {});
    fPCI->SetColorDecisionList(false, IdentityColorDecisionList(true), VideoConfig::kSendNow);
    fPCI->SetColorDecisionList(true, IdentityColorDecisionList(true), VideoConfig::kSendNow);
    ASCCDLControl panel(fPCI, false, true, Root());
    ASCCDLKnob* greenSlope = Field(panel, 5);
    ASSERT_NE(greenSlope, nullptr);
    EXPECT_EQ(Text(greenSlope->GetShownText()), "1.00");
    fDevice->ClearLog();
    greenSlope->GetTextEdit()->SetText(U("2.345"));
    greenSlope->SendFloat(0);
    EXPECT_EQ(Text(greenSlope->GetShownText()), "2.35");
    const ASCCDL capture = fPCI->GetColorDecisionList(false);
    EXPECT_FLOAT_EQ(capture.sop[kGreen].slope, 2.35f);
    EXPECT_FALSE(capture.enabled) << "editing switches the bypass off";
    EXPECT_FALSE(fDevice->Log().empty()) << "the list reached the card";
    EXPECT_TRUE(fPCI->GetColorDecisionList(true).enabled) << "the playback path is untouched";
    EXPECT_FLOAT_EQ(fPCI->GetColorDecisionList(true).sop[kGreen].slope, 1.0f);

    VideoConfigPtr other = OpenAnother();
    ASSERT_TRUE(other);
    EXPECT_FLOAT_EQ(other->GetPCIVideoConfig(false)->GetColorDecisionList(false).sop[kGreen].slope, 2.35f)
        << "a program opening the card reads the value";

    auto* bypass = dynamic_cast<ASCCDLBypassButton*>(panel.Nth(13));
    ASSERT_NE(bypass, nullptr);
    AfterNextChange([&] { return !bypass->GetShownBypass(); },
                    "the bypass button to show the enabled picture");
    EXPECT_STREQ(bypass->GetToolTipKey(), "HELP-ASC-Enabled-Capture");

    greenSlope->GetTextEdit()->SetText(U("99"));
    greenSlope->SendFloat(0);
    EXPECT_FLOAT_EQ(fPCI->GetColorDecisionList(false).sop[kGreen].slope, 10.0f) << "held at the maximum";
    greenSlope->GetTextEdit()->SetText(U("x"));
    greenSlope->SendFloat(0);
    EXPECT_FLOAT_EQ(fPCI->GetColorDecisionList(false).sop[kGreen].slope, 10.0f)
        << "no number: nothing written";
    EXPECT_EQ(Text(greenSlope->GetShownText()), "10.00");
}

// Only the characters of "0123456789+-.eE" are admitted; editing keys pass.
TEST_F(PCIPages, TheFieldsAdmitOnlyNumberCharacters)
{
    OpenCard(2, {});
    ASCCDLControl panel(fPCI, false, true, Root());
    ASCCDLKnob* field = Field(panel, 1);
    for (char const* ok : {"0", "9", "+", "-", ".", "e", "E"})
        EXPECT_TRUE(field->FilterTextEditDoTextInput(field->GetTextEdit(), U(ok), 0,
                                                     static_cast<unsigned char>(ok[0])))
            << ok;
    for (char const* refused : {"a", " ", ",", "x", "/"})
        EXPECT_FALSE(field->FilterTextEditDoTextInput(field->GetTextEdit(), U(refused), 0,
                                                      static_cast<unsigned char>(refused[0])))
            << refused;
    EXPECT_TRUE(field->FilterTextEditDoTextInput(field->GetTextEdit(), UString(), 0, 8)) << "backspace";
}

// Tab walks slopes, then offsets, then powers and wraps; shift-tab walks back; saturation is out.
TEST_F(PCIPages, TabWalksTheComponentFieldsInARing)
{
    OpenCard(2, {});
    ASCCDLControl panel(fPCI, true, true, Root());
    unsigned long const order[] = {1, 5, 9, 2, 6, 10, 3, 7, 11};
    for (size_t i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(Field(panel, order[i])->GetNextField(), Field(panel, order[(i + 1) % 9]));
        EXPECT_EQ(Field(panel, order[(i + 1) % 9])->GetPreviousField(), Field(panel, order[i]));
    }
    EXPECT_EQ(Field(panel, 11)->GetNextField(), Field(panel, 1)) << "blue power to red slope";
    EXPECT_EQ(Field(panel, 1)->GetPreviousField(), Field(panel, 11)) << "red slope back to blue power";
    EXPECT_EQ(Field(panel, 12)->GetNextField(), nullptr);

    // A tab commits the typed text of the field it leaves.
    ASCCDLKnob* redPower = Field(panel, 3);
    redPower->GetTextEdit()->SetText(U("0.5"));
    EXPECT_FALSE(redPower->FilterTextEditDoTextInput(redPower->GetTextEdit(), U("\t"), 0x0200, 9));
    EXPECT_FLOAT_EQ(fPCI->GetColorDecisionList(true).sop[kRed].power, 0.5f);
}

// Reset released outside writes nothing; released inside writes the identity list, bypassed.
TEST_F(PCIPages, ResetWritesTheIdentityListOnlyWhenReleasedInside)
{
    OpenCard(2, {});
    ASCCDL list = IdentityColorDecisionList(false);
    list.sop[kBlue].offset = 0.25f;
    list.saturation = 2;
    fPCI->SetColorDecisionList(true, list, VideoConfig::kSendNow);
    ASCCDLControl panel(fPCI, true, true, Root());
    auto* reset = dynamic_cast<ASCCDLResetButton*>(panel.Nth(14));
    ASSERT_NE(reset, nullptr);
    fDevice->ClearLog();
    reset->DoClick(Zorbine::Point{5, 5}, 0, false);
    EXPECT_TRUE(reset->IsPressed());
    reset->DoTrack(Zorbine::Point{40, 5}, 0);
    EXPECT_FALSE(reset->IsPressed()) << "outside the button";
    reset->DoMouseUp(0);
    EXPECT_TRUE(fDevice->Log().empty()) << "released outside: nothing written";
    EXPECT_FLOAT_EQ(fPCI->GetColorDecisionList(true).saturation, 2.0f);

    reset->DoClick(Zorbine::Point{5, 5}, 0, false);
    reset->DoTrack(Zorbine::Point{34, 12}, 0);
    EXPECT_TRUE(reset->IsPressed()) << "edges are inside";
    reset->DoMouseUp(0);
    const ASCCDL after = fPCI->GetColorDecisionList(true);
    for (auto const& sop : after.sop)
    {
        EXPECT_FLOAT_EQ(sop.slope, 1.0f);
        EXPECT_FLOAT_EQ(sop.offset, 0.0f);
        EXPECT_FLOAT_EQ(sop.power, 1.0f);
    }
    EXPECT_FLOAT_EQ(after.saturation, 1.0f);
    EXPECT_TRUE(after.enabled) << "bypassed";
    auto* bypass = dynamic_cast<ASCCDLBypassButton*>(panel.Nth(13));
    AfterNextChange(
        [&]
        {
            return bypass->GetShownBypass() && Field(panel, 10)->GetShownValue() == 0.0f &&
                   Field(panel, 12)->GetShownValue() == 1.0f;
        },
        "the panel to show the defaults and the bypass picture");
}

// The identity curve is the diagonal over 62 points; a changed channel redraws from the card.
TEST_F(PCIPages, TheIdentityCurveIsTheDiagonal)
{
    OpenCard(2, {});
    fPCI->SetColorDecisionList(false, IdentityColorDecisionList(false), VideoConfig::kSendNow);
    ASCCDLControl panel(fPCI, false, true, Root());
    auto* red = dynamic_cast<SOPGraph*>(panel.Nth(0));
    ASSERT_NE(red, nullptr);
    ASSERT_EQ(red->GetYValues().size(), 62u);
    for (size_t i = 0; i < 62; ++i)
        EXPECT_FLOAT_EQ(red->GetYValues()[i], red->GetXValues()[i]);
    EXPECT_FLOAT_EQ(red->GetXValues().front(), 0.0f);
    EXPECT_FLOAT_EQ(red->GetXValues().back(), 1.0f);
    red->SetSOP({2, 0, 1});
    EXPECT_FLOAT_EQ(red->GetYValues().back(), 2.0f);
}

// The bypass button inverts the path's flag and shows it.
TEST_F(PCIPages, TheBypassButtonTogglesThePathsFlag)
{
    OpenCard(2, {});
    fPCI->SetColorDecisionList(false, IdentityColorDecisionList(false), VideoConfig::kSendNow);
    ASCCDLControl panel(fPCI, false, true, Root());
    auto* bypass = dynamic_cast<ASCCDLBypassButton*>(panel.Nth(13));
    EXPECT_FALSE(bypass->GetShownBypass());
    bypass->DoClick(Zorbine::Point{1, 1}, 0, false);
    EXPECT_TRUE(fPCI->GetColorDecisionList(false).enabled);
    EXPECT_TRUE(bypass->GetShownBypass());
    EXPECT_STREQ(bypass->GetToolTipKey(), "HELP-ASC-Bypassed-Capture");
}

// ---- the preview

// The preview format's raster flags by the mode's format.
TEST(PCIPreviewFormat, FlagsByModeFormat)
{
    struct Case
    {
        unsigned long mode, flags;
    } const cases[] = {{0x000, 0x24},  {0x100, 0x02},  {0x200, 0x08}, {0x300, 0x210},
                       {0x400, 0x110}, {0x500, 0x310}, {0x600, 0},    {0x80, 0}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(PCIConsole::CaptureFormatFlags(c.mode), c.flags);
    }
}

// The DV decoder chosen for each FourCC; the full-raster ones by height.
TEST(PCIPreviewDecoder, DecoderByFourCC)
{
    struct Case
    {
        char const* fourCC;
        unsigned long height;
        int format;
    } const cases[] = {{"2vuy", 1080, -1}, {"v210", 1080, -1}, {"dvhp", 720, 0},  {"dvh5", 1080, 1},
                       {"dvh2", 1080, 1},  {"dvh6", 1080, 2},  {"dvh3", 1080, 2}, {"dv5n", 486, 3},
                       {"dv5p", 576, 4},   {"dvc ", 480, 5},   {"dvpp", 576, 6},  {"FRL0", 720, 7},
                       {"FRM0", 1080, 8},  {"FR10", 1080, 8},  {"FRPr", 720, 7},  {"dvhq", 720, 9},
                       {"abcd", 1080, -1}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.fourCC);
        const unsigned long code = static_cast<unsigned long>(c.fourCC[0]) << 24 | c.fourCC[1] << 16 |
                                   c.fourCC[2] << 8 | static_cast<unsigned long>(c.fourCC[3]);
        EXPECT_EQ(PreviewDecoderFormat(code, c.height), c.format);
    }
}

// One field: every other source line converted into the top half of the picture; the whole frame
// in full-frame mode. Rows alternate black and white in the source.
TEST(PCIPreviewRenderer, OneFieldConvertsEveryOtherLine)
{
    const VideoFormat format(new PCIVideoFormat(PCIVideoFormat::kFourCC2vuy, 0x110));
    ASSERT_TRUE(format.IsValid());
    const unsigned long width = format.Width(), height = format.Height();
    ASSERT_EQ(height, 1080u);
    std::vector<unsigned char> frame(format.BytesPerFrame());
    const size_t rowBytes = frame.size() / height;
    for (size_t row = 0; row < height; ++row)
        for (size_t i = 0; i < rowBytes; i += 2)
        {
            frame[row * rowBytes + i] = 0x80;                     // chroma
            frame[row * rowBytes + i + 1] = (row % 2) ? 235 : 16; // luma: odd rows white
        }
    Renderer renderer;
    renderer.SetCompressionFormat(format);
    EXPECT_EQ(renderer.GetDecoderFormat(), -1) << "'2vuy' is converted directly";
    const Zorbine::Rect destination{0, 0, 700, 394};
    const Zorbine::Rect source{0, 0, static_cast<float>(width), static_cast<float>(height)};
    auto pixel = [&](unsigned char const* picture, size_t row)
    { return picture[row * width * 4 + 8 * 4 + 1]; };

    renderer.SetMode(Renderer::kOneField);
    unsigned char const* picture = renderer.Convert(destination, source, frame.data());
    ASSERT_NE(picture, nullptr);
    for (size_t row : {0ul, 1ul, 2ul, 539ul})
        EXPECT_LT(pixel(picture, row), 20) << "field row " << row << " comes from an even (black) line";

    renderer.SetMode(Renderer::kFullFrame);
    picture = renderer.Convert(destination, source, frame.data());
    EXPECT_LT(pixel(picture, 0), 20);
    EXPECT_GT(pixel(picture, 1), 235) << "the whole frame: row 1 is white";
    EXPECT_EQ(renderer.Convert(destination, source, nullptr), nullptr) << "no frame, nothing drawn";
}

// A 1080 format gives the whole screen without picture knobs; NTSC a centred 492 x 369 picture with
// the knobs; the panel drags only within the screen and left of the knobs.
TEST_F(PCIPages, TheScreenLaysOutByFormatAndBoundsTheDraggedPanel)
{
    OpenCard(2, {{kModeRegister, 0x400}});
    PCIConsole::PreviewPage page(fConfig, Root());
    page.PlaceInView(Root(), 0, 0);
    page.SetDimensions(700, 394);
    page.ShowHide(true);
    PCIConsole::Screen& screen = page.GetScreen();
    EXPECT_EQ(screen.GetPreview().GetRect(), (Zorbine::Rect{0, 0, 700, 394}));
    EXPECT_FALSE(screen.GetPictureControls().IsVisible());
    EXPECT_EQ(screen.GetPreview().GetFormat().GetFlags(), 0x110u);

    View* panel = screen.GetColorCorrection().GetView();
    const Zorbine::Size p = panel->GetDimensions();
    EXPECT_EQ(screen.ConstrainOverlayPosition(Zorbine::Point{1000, 1000}),
              (Zorbine::Point{700 - p.width, 394 - p.height}));
    EXPECT_EQ(screen.ConstrainOverlayPosition(Zorbine::Point{-5, -7}), (Zorbine::Point{0, 0}));

    // Without capture here: a capture start sets the card's format to the preview's.
    screen.GetPreview().Enable(false);
    screen.GetPreview().EnableCapture(false);
    fDevice->Poke(kModeRegister, 0x3000);
    Deliver(SimVideoConfig::kPCIQuadletChanged, kModeRegister, 0x3000);
    AfterNextChange([&] { return screen.GetPictureControls().IsVisible(); }, "the screen to take NTSC");
    EXPECT_EQ(screen.GetPreview().GetRect(), (Zorbine::Rect{104, 13, 492, 369}))
        << "centred, half rounded away from zero";
    EXPECT_EQ(screen.ConstrainOverlayPosition(Zorbine::Point{1000, 0}).x, 605 - p.width)
        << "stops at the knobs";

    // Dragging: grab the panel shown and move it beyond the right edge.
    screen.GetColorCorrection().ShowHideWithFade(true);
    const Zorbine::Point o = panel->GetOrigin();
    screen.DoClick(Zorbine::Point{o.x + 3, o.y + 3}, 0, false);
    ASSERT_TRUE(screen.IsDragging());
    screen.DoTrack(Zorbine::Point{900, o.y + 3}, 0);
    EXPECT_EQ(panel->GetOrigin().x, 605 - p.width);
    screen.DoMouseUp(0);
    EXPECT_FALSE(screen.IsDragging());
}

namespace
{
// A visible preview in the window on the card's current format.
std::unique_ptr<PCIConsole::PreviewView> VisiblePreview(VideoConfigPtr config, View* root)
{
    auto view = std::make_unique<PCIConsole::PreviewView>(config, nullptr);
    view->PlaceInView(root, 0, 0);
    view->SetDimensions(100, 60);
    view->SetFormat(PCIConsole::GetCurrentCaptureFormat(config));
    view->ShowHide(true);
    view->EnableCapture(true);
    return view;
}
} // namespace

// Scopes nest: only the outermost restarts the previews; no preview starts inside one; a preview
// destroyed inside a scope leaves the list.
TEST_F(PCIPages, PreviewScopesNestAndSurviveAViewDestroyedInside)
{
    OpenCard(2, {{kModeRegister, 0x400}});
    auto a = VisiblePreview(fConfig, Root());
    auto b = VisiblePreview(fConfig, Root());
    ASSERT_NE(a->GetPreviewData(), nullptr);
    ASSERT_NE(b->GetPreviewData(), nullptr);
    {
        PCIConsole::PreviewView::WithPreviewDisabled outer;
        EXPECT_EQ(a->GetPreviewData(), nullptr);
        {
            PCIConsole::PreviewView::WithPreviewDisabled inner;
        }
        EXPECT_EQ(a->GetPreviewData(), nullptr) << "the inner scope's end restarts nothing";
        a->EnableCapture(true);
        EXPECT_EQ(a->GetPreviewData(), nullptr) << "nothing starts while a scope is open";
        a.reset();
        EXPECT_EQ(PCIConsole::PreviewView::AllViews().size(), 1u);
    }
    EXPECT_NE(b->GetPreviewData(), nullptr) << "restarted: its format is still the card's";

    {
        PCIConsole::PreviewView::WithPreviewDisabled scope;
        b->SetFormat(VideoFormat(fConfig, VideoFormat::kDefaultFourCC, 0x24));
    }
    EXPECT_EQ(b->GetPreviewData(), nullptr) << "a format that no longer matches stays off";
}

// A start while another client holds the card shows "Unavailable" and is tried again every fourth
// tick; the start after the card is released comes on the next such tick.
TEST_F(PCIPages, AStartIsRetriedEveryFourthTick)
{
    OpenCard(2, {{kModeRegister, 0x400}});
    VideoConfigPtr other = OpenAnother();
    VideoIsocPtr holder = other->GetService().CreateVideoIsoc(other, 3);
    ASSERT_TRUE(holder && holder->AcquireHW());
    auto view = VisiblePreview(fConfig, Root());
    PCIConsole::PreviewView::PreviewData* data = view->GetPreviewData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->IsStartPending());
    data->DoTimerCallback();
    EXPECT_EQ(Text(data->GetMessage()), Localised("Unavailable")) << "the first tick tries";
    EXPECT_TRUE(data->IsStartPending());
    holder->ReleaseHW();
    holder = VideoIsocPtr();
    for (int tick = 2; tick <= 4; ++tick)
    {
        data->DoTimerCallback();
        EXPECT_TRUE(data->IsStartPending()) << "tick " << tick << " does not try";
    }
    data->DoTimerCallback();
    EXPECT_FALSE(data->IsStartPending()) << "the fifth tick tries and starts";
    EXPECT_NE(data->GetFrameBuffer(), nullptr);
    EXPECT_EQ(data->GetFramesToSkip(), 1);
    EXPECT_EQ(data->GetMode(), Renderer::kOneField);
}

// The owner-changed status stops the preview for a client above priority 1, starts it when nobody
// holds the card, and leaves it at priority 1; other status bits do nothing.
TEST_F(PCIPages, TheOwnerChangedStatusHandsThePreviewOver)
{
    OpenCard(2, {{kModeRegister, 0x400}});
    auto view = VisiblePreview(fConfig, Root());
    ASSERT_NE(view->GetPreviewData(), nullptr);
    VideoConfigPtr other = OpenAnother();
    VideoIsocPtr holder = other->GetService().CreateVideoIsoc(other, 3);
    ASSERT_TRUE(holder->AcquireHW());
    view->StatusChanged(0x1);
    EXPECT_NE(view->GetPreviewData(), nullptr) << "not the owner bit";
    view->StatusChanged(kOwnerChanged);
    EXPECT_EQ(view->GetPreviewData(), nullptr) << "a priority-3 client holds the card";
    holder->ReleaseHW();
    holder = VideoIsocPtr();
    view->StatusChanged(kOwnerChanged);
    EXPECT_NE(view->GetPreviewData(), nullptr) << "nobody holds it";
}
