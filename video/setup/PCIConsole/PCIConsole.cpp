// The PCI card console (see PCIConsole.h).
#include "PCIConsole/PCIConsole.h"

#include "PCIConsole/PCIAudioPage.h"
#include "PCIConsole/PCIConsoleText.h"
#include "PCIConsole/PCIPlaybackPage.h"
#include "PCIConsole/PCIPreviewPage.h"
#include "PCIConsole/PCISetupPage.h"
#include "Prefs/Preference.h"
#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/pci/PCIVideoConfig.h"
#include "setup/Controls.h"
#include "setup/ImageNames.h"

#include <algorithm>
#include <string>

namespace Zorbine::PCIConsole
{
namespace
{
// Builds and runs the window of one card: two menus, a strip of tabs with a page behind each, and
// three text panels. A click on a tab goes from the button to TabButtonView::SetCurrentPage, which
// switches the page, marks the button and tells the console. Configuration reports, status
// reports, page changes and a choice in the format menu end in UpdateStatusPanel, which takes a
// snapshot of the card, has the texts and colours computed from it and hands them to the panels.
// The page shown last is read from a preference at the end of construction and written back on
// destruction.
UString U(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}

UString const& TabPageKey()
{
    static UString const key = U("TabPage");
    return key;
}

// The tab pictures of a page: normal and selected.
std::pair<char const*, char const*> TabImageNames(TabButtonView::PageID id)
{
    // The first and last tab have pictures of their own; the pages between them share one pair.
    switch (id)
    {
    case TabButtonView::kSetupPage:
        return {"LeftTabUp", "LeftTabDown"};
    case TabButtonView::kAudioPage:
        return {"RightTabUp", "RightTabDown"};
    default:
        return {"InsideTabUp", "InsideTabDown"};
    }
}
} // namespace

// Software id 2 gives "TabPage2". A console without a configuration passes 0 and so uses
// "TabPage0".
UString TabPagePrefName(unsigned long softwareID)
{
    return U(("TabPage" + std::to_string(softwareID)).c_str());
}

// ---- status panel

PCIConsole::StatusPanel::StatusPanel(View* parent, float x, float y, float width, float height)
    : fLayout(TextLayout::Create())
{
    PlaceInView(parent, x, y);
    SetDimensions(width, height);
    ShowHide(true);
    fLayout->SetFont(kFontBoldLocalizable, 12);
    fLayout->SetColor(fColor);
    fLayout->SetLineLength(width);
    fLayout->SetWrap(kTextWrapLines);
    fLayout->SetAlignment(kTextAlignCenter);
}

void PCIConsole::StatusPanel::Set(UString const& text)
{
    // Unchanged text keeps its fitted size, so the frequent status updates cost no new layout and
    // no redraw.
    if (fLayout->GetText() == text)
        return;
    fLayout->SetText(text);
    const float height = GetDimensions().height;
    // 8 doubles as the mark for "nothing fitted yet": the loop stops at 9, so the value is still 8
    // after it just when none of the larger sizes fitted.
    fPointSize = 8;
    // Takes the largest size whose wrapped text fits the panel's height. In a panel 30 high, text
    // that needs 34 at 12 points and 29 at 11 is kept at 11. At 8 points the text is used whether
    // it fits or not.
    for (unsigned long size = 12; size >= 9; --size)
    {
        fLayout->SetFont(kFontBoldLocalizable, size);
        if (height >= fLayout->Height())
        {
            fPointSize = size;
            break;
        }
    }
    if (fPointSize == 8)
        fLayout->SetFont(kFontBoldLocalizable, 8);
    Inval();
}

void PCIConsole::StatusPanel::SetColor(RGBAColor const& color)
{
    if (color.red == fColor.red && color.green == fColor.green && color.blue == fColor.blue &&
        color.alpha == fColor.alpha)
        return;
    fColor = color;
    fLayout->SetColor(color);
    Inval();
}

void PCIConsole::StatusPanel::DoDraw(DrawingContext& context)
{
    const int panel = static_cast<int>(GetDimensions().height);
    const int text = static_cast<int>(fLayout->Height());
    // Centres the text in whole units: a panel of 30 with text of 17 starts at (30 - 17) / 2 = 6.
    // Text taller than the panel starts at 0, so its first line stays visible and the excess falls
    // off the bottom.
    const int y = std::max(0, (panel - text) / 2);
    context.DrawTextLayout(fLayout.get(), Point{0, static_cast<float>(y)});
}

// ---- tabs

TabButtonView::Button::Button(TabButtonView* owner, UString const& title, PageID id, float x)
    : fOwner(owner), fTitle(title), fID(id), fNormal(LoadImageNamed(TabImageNames(id).first)),
      fSelectedImage(LoadImageNamed(TabImageNames(id).second))
{
    // The normal picture alone sets the size of the tab; the selected picture is drawn into the
    // same area.
    SetDimensions(ImageWidth(fNormal), ImageHeight(fNormal));
    PlaceInView(owner, x, 0);
    ShowHide(true);
    EnableClickThrough(true);
}

void TabButtonView::Button::SetState(bool selected)
{
    if (selected == fSelected)
        return;
    fSelected = selected;
    Inval();
}

void TabButtonView::Button::DoClick(Point const&, unsigned long, bool)
{
    // The button doesn't select itself. The owner calls SetState on its buttons once it has
    // accepted the page, so the marks and the shown page stay in step.
    fOwner->SetCurrentPage(fID);
}

void TabButtonView::Button::DoDraw(DrawingContext& context)
{
    // Set before anything is drawn, so that picture and title are both dimmed.
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    DrawImageIfAny(context, fSelected ? fSelectedImage : fNormal, Point{0, 0});
    const Size s = GetDimensions();
    // The title of the selected tab sits one unit lower.
    const float sink = fSelected ? 1 : 0;
    context.SetupFont(kFontBoldLocalizable, 12, kRGBAWhite);
    context.DrawString(fTitle, Rect{0, sink, s.width, s.height}, kTextAlignCenter);
}

TabButtonView::TabButtonView(VideoConfigPtr config, View* parent, Listener& listener, Point const& origin,
                             Rect const& pageRect)
    : fListener(listener), fPages(std::make_unique<MultiView>(parent, pageRect, 0))
{
    PlaceInView(parent, origin);
    struct Tab
    {
        char const* title;
        PageID id;
        float x;
    };
    std::vector<Tab> tabs;
    // Software id 2 has a playback page; other models, and a missing configuration, get three
    // tabs. In both branches the pages must be appended in the order of the tabs, since
    // SetCurrentPage uses a button's position as the index of its page.
    if (config && config->GetSoftwareID() == 2)
    {
        fPages->Append(new SetupPage(config));
        fPages->Append(new PlaybackPage(config));
        fPages->Append(new PreviewPage(config, parent));
        fPages->Append(new AudioPage(config));
        tabs = {{"Setup-Page", kSetupPage, 0},
                {"Playback-Page", kPlaybackPage, 111},
                {"Preview-Page", kPreviewPage, 222},
                {"Audio-Page", kAudioPage, 333}};
    }
    else
    {
        fPages->Append(new SetupPage(config));
        fPages->Append(new PreviewPage(config, parent));
        fPages->Append(new AudioPage(config));
        // The three tabs keep the step of 111 and start at 55, so that they stand in the middle of
        // the four-tab layout: (55 + 277) / 2 = 166, against (0 + 333) / 2 = 166.5.
        tabs = {{"Setup-Page", kSetupPage, 55},
                {"Preview-Page", kPreviewPage, 166},
                {"Audio-Page", kAudioPage, 277}};
    }
    for (Tab const& t : tabs)
        fButtons.push_back(std::make_unique<Button>(this, LookupString(t.title), t.id, t.x));
    // As large as its tabs: a 600 x 40 strip at the bottom of the window would reach past it.
    Size strip{0, 0};
    for (auto const& b : fButtons)
    {
        const Rect r = b->GetRect();
        strip.width = std::max(strip.width, r.x + r.width);
        strip.height = std::max(strip.height, r.y + r.height);
    }
    SetDimensions(strip);
    // The first page is selected by hand and not through SetCurrentPage, so the listener isn't
    // called from this constructor.
    fCurrent = kSetupPage;
    fPages->SetCurrentView(0);
    fButtons.front()->SetState(true);
    ShowHide(true);
}

TabButtonView::~TabButtonView()
{
    fButtons.clear();
    fPages.reset();
}

// Turns a page id into its position among the tabs. With three tabs kAudioPage (3) is at index 2,
// and kPlaybackPage has no tab: the result is false and index is left as it was.
bool TabButtonView::PageIDToIndex(PageID id, int& index) const
{
    for (size_t i = 0; i < fButtons.size(); ++i)
        if (fButtons[i]->GetID() == id)
        {
            index = static_cast<int>(i);
            return true;
        }
    return false;
}

void TabButtonView::SetCurrentPage(PageID id)
{
    int index = 0;
    // A page this model lacks is ignored: the current page stays and the listener hears nothing.
    if (!PageIDToIndex(id, index))
        return;
    // Must be set before the listener is called, because the console asks GetCurrentPage while it
    // handles PageChanged.
    fCurrent = id;
    fPages->SetCurrentView(static_cast<unsigned long>(index));
    for (auto const& b : fButtons)
        b->SetState(b->GetID() == id);
    fListener.PageChanged(id);
}

// ---- console

PCIConsole::PCIConsole(View* parent, VideoConfigPtr config) : fConfig(std::move(config))
{
    fFormatMenu = std::make_unique<FormatMenu>(fConfig, this);
    fInputMenu = std::make_unique<InputSrcMenu>(fConfig, this);
    // The pages reach from y 66 to 66 + 394 = 460, where the strip of tabs begins. The console
    // passes itself as the listener while it is still under construction; the tab view just keeps
    // the reference for now.
    fTabs = std::make_unique<TabButtonView>(fConfig, this, *this, Point{128, 460}, Rect{0, 66, 700, 394});
    fLockPanel = std::make_unique<StatusPanel>(this, 580, 464, 110, 30);
    fMessagePanel = std::make_unique<StatusPanel>(this, 200, 11, 300, 45);
    fFormatPanel = std::make_unique<StatusPanel>(this, 3, 464, 124, 30);

    PlaceInView(parent, 0, 0);
    PngImage const* background = GetConsoleImage(kPCIConsoleBackground);
    SetDimensions(ImageWidth(background), ImageHeight(background));
    ShowHide(true);

    // Setup fills the format menu and selects the configured format. The input menu got its items
    // in its constructor, so its Setup merely selects the current input.
    fFormatMenu->Setup();
    fInputMenu->Setup();
    fInputMenu->ShowHide(true);
    fFormatMenu->AddMenuItemSelectedListener(this);
    if (fConfig)
        BeginListening(fConfig.get());

    SetupFont(kFontBoldLocalizable, 10, RGBAColor{0, 0, 0, 1});

    {
        Preference prefs(TabPagePrefName(fConfig ? fConfig->GetSoftwareID() : 0));
        long page = 0;
        // The preview page is not restored; a console closed on it opens on the setup page. A
        // stored number without a tab is ignored by SetCurrentPage, which leaves the setup page
        // chosen by the tab view's constructor.
        if (prefs.GetNumericProperty(TabPageKey(), page) && page != TabButtonView::kPreviewPage)
            fTabs->SetCurrentPage(static_cast<TabButtonView::PageID>(page));
        else
            fTabs->SetCurrentPage(TabButtonView::kSetupPage);
    }
    // Needed even after SetCurrentPage, which reports nothing when it ignores the page.
    UpdateStatusPanel();
}

PCIConsole::~PCIConsole()
{
    // Reports must stop first, since handling one uses the menus, tabs and panels that are
    // destroyed after this body.
    EndListening();
    fFormatMenu->RemoveMenuItemSelectedListener(this);
    Preference prefs(TabPagePrefName(fConfig ? fConfig->GetSoftwareID() : 0));
    prefs.SetNumericProperty(TabPageKey(), fTabs->GetCurrentPage());
}

void PCIConsole::SetPage(ConsolePage page)
{
    // Maps the general console pages to tabs. Other values do nothing, and neither does the
    // playback page on a model without that tab.
    switch (page)
    {
    case kConsolePageSetup:
        fTabs->SetCurrentPage(TabButtonView::kSetupPage);
        break;
    case kConsolePagePlayback:
        fTabs->SetCurrentPage(TabButtonView::kPlaybackPage);
        break;
    case kConsolePageAudio:
        fTabs->SetCurrentPage(TabButtonView::kAudioPage);
        break;
    default:
        break;
    }
}

void PCIConsole::ItemSelected(DynamicMenu* menu, unsigned short, unsigned long)
{
    if (menu != fFormatMenu.get())
        return;
    // Runs the same refresh as a configuration report, so the panels follow a new format at once.
    ConfigChanged();
    Inval();
}

void PCIConsole::ConfigChanged()
{
    UpdateStatusPanel();
    Inval();
    // The format menu doesn't register with the configuration itself, unlike the input menu, so
    // the console has to pass the report on.
    fFormatMenu->ConfigChanged();
}

void PCIConsole::StatusChanged(unsigned long)
{
    UpdateStatusPanel();
}

void PCIConsole::PageChanged(TabButtonView::PageID)
{
    // The audio message is computed just for the audio page, so a change of page can change the
    // message panel.
    UpdateStatusPanel();
}

void PCIConsole::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, GetConsoleImage(kPCIConsoleBackground), Point{0, 0});
}

// Works on the HDMI and SDI inputs; other inputs give false. Whenever the result is false, message
// is left untouched.
bool PCIConsole::GetAudioMessage(UString& message)
{
    // Sources of the input banks that carry an input's embedded audio, and the inputs.
    constexpr unsigned long kHDMIEmbedded = 2, kSDIEmbedded = 3;
    constexpr unsigned long kHDMIInput = 4, kSDIInput = 5;
    constexpr unsigned long kPlaybackMode = 0x40000000, kReferenceClock = 0x8000000;
    PCIVideoConfig* pci = fConfig ? fConfig->GetPCIVideoConfig(false) : nullptr;
    if (!pci)
        return false;
    // One of the two input banks is enough for the embedded audio to count as in use.
    auto routed = [pci](unsigned long source)
    { return pci->GetAudioInputBank(1) == source || pci->GetAudioInputBank(2) == source; };
    unsigned long rate = 0;
    bool detected = false;
    UString name;
    switch (fConfig->GetInputSource())
    {
    case kHDMIInput:
        // HDMI audio is not reported on while the card plays back on the reference clock.
        if (!routed(kHDMIEmbedded) ||
            (pci->GetOperationMode() == kPlaybackMode && pci->GetPlaybackClockSource() == kReferenceClock))
            return false;
        detected = pci->GetDetectedHDMIAudioFormat(rate);
        name = LookupString("HDMI");
        break;
    case kSDIInput:
        // SDI audio is not reported on when the card runs above 48000.
        if (!routed(kSDIEmbedded) || pci->GetSampleRate() > 48000)
            return false;
        detected = pci->GetDetectedSDIAudioFormat(rate);
        name = LookupString("SDI");
        break;
    default:
        return false;
    }
    if (detected)
    {
        if (pci->GetSampleRate() == rate)
            return false;
        // With the card at 48000 and the input at 44100, "*" becomes "44100" here, and "#" becomes
        // the input's name below. The "#" step serves the message for missing audio too.
        message =
            Substitute(LookupString("SDI/HDMI bad sample rate"), U("*"), U(std::to_string(rate).c_str()));
    }
    else
        message = LookupString("SDI/HDMI no audio");
    message = Substitute(message, U("#"), name);
    return true;
}

void PCIConsole::UpdateStatusPanel()
{
    // The tab view calls in while the console is still being built.
    if (!fConfig || !fTabs || !fFormatPanel)
        return;
    PCIVideoConfig* pci = fConfig->GetPCIVideoConfig(false);
    if (!pci)
        return;
    StatusSnapshot s = TakeStatusSnapshot(*fConfig, *pci);
    s.audioPageShown = fTabs->GetCurrentPage() == TabButtonView::kAudioPage;
    // The detected audio is queried just when the audio page is shown, the card is available and
    // bit 0 of its last status is set; otherwise the snapshot keeps its own value.
    if (s.audioPageShown && s.available && (s.lastStatus & 1))
        s.hasAudioMessage = GetAudioMessage(s.audioMessage);
    StatusPanels const p = ComputeStatusPanels(s);
    fFormatPanel->Set(p.format);
    fLockPanel->Set(p.lock);
    // The lock and format texts are updated in any case; this flag holds back their colours alone.
    if (!p.keepLockAndFormatColors)
    {
        fFormatPanel->SetColor(p.formatColor);
        fLockPanel->SetColor(p.lockColor);
    }
    fMessagePanel->Set(p.message);
    fMessagePanel->SetColor(p.messageColor);
    Inval();
}

} // namespace Zorbine::PCIConsole
