#pragma once
// The content of a PCI card's window: the video format and input menus at the top, the page tabs
// with the pages behind them, and three status panels (lock, message, format) that follow the card's
// configuration and status. The window's chosen page is kept per model between consoles.
#include "PCIConsole/PCIConsoleControls.h"
#include "PCIConsole/PCIConsoleStatus.h"
#include "UI/DynamicMenu.h"
#include "UI/PngImage.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UI/ViewList.h"
#include "lib/VideoConfig.h"
#include "setup/Console.h"

#include <functional>
#include <memory>
#include <vector>

namespace Zorbine::PCIConsole
{

class TabButtonView : public View
{
public:
    enum PageID : int
    {
        kSetupPage = 0,
        kPlaybackPage = 1,
        kPreviewPage = 2,
        kAudioPage = 3
    };
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void PageChanged(PageID id) = 0;
    };

    class Button : public View
    {
    public:
        Button(TabButtonView* owner, UString const& title, PageID id, float x);
        void SetState(bool selected);
        bool GetState() const { return fSelected; }
        PageID GetID() const { return fID; }
        UString const& GetTitle() const { return fTitle; }
        void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
        void DoDraw(DrawingContext& context) override;

    private:
        TabButtonView* fOwner;
        UString fTitle;
        PageID fID;
        bool fSelected = false;
        PngImage const* fNormal;
        PngImage const* fSelectedImage;
    };

    TabButtonView(VideoConfigPtr config, View* parent, Listener& listener, Point const& origin,
                  Rect const& pageRect);
    ~TabButtonView() override;
    void SetCurrentPage(PageID id);
    PageID GetCurrentPage() const { return fCurrent; }
    bool PageIDToIndex(PageID id, int& index) const;
    std::vector<std::unique_ptr<Button>> const& GetButtons() const { return fButtons; }
    MultiView& GetPages() { return *fPages; }

private:
    Listener& fListener;
    std::unique_ptr<MultiView> fPages;
    std::vector<std::unique_ptr<Button>> fButtons;
    PageID fCurrent = kSetupPage;
};

class PCIConsole : public Console,
                   public MenuItemSelectedListener,
                   public VideoConfig::Listener,
                   public View,
                   public TabButtonView::Listener
{
public:
    class StatusPanel : public View
    {
    public:
        StatusPanel(View* parent, float x, float y, float width, float height);
        void Set(UString const& text);
        void SetColor(RGBAColor const& color);
        UString GetText() const { return fLayout->GetText(); }
        RGBAColor GetColor() const { return fColor; }
        // The point size the last new text was fitted at.
        unsigned long GetPointSize() const { return fPointSize; }
        void DoDraw(DrawingContext& context) override;

    private:
        std::unique_ptr<TextLayout> fLayout;
        RGBAColor fColor{1.0f, 0.8980392f, 0.32156864f, 1.0f};
        unsigned long fPointSize = 12;
    };

    PCIConsole(View* parent, VideoConfigPtr config);
    ~PCIConsole() override;

    // ^Console
    bool IsDeviceRemoved() override { return false; }
    VideoConfigPtr GetConfig() override { return fConfig; }
    void SetPage(ConsolePage page) override;
    // ^MenuItemSelectedListener
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
    // ^VideoConfig::Listener
    void StatusChanged(unsigned long flags) override;
    void ConfigChanged() override;
    // ^TabButtonView::Listener
    void PageChanged(TabButtonView::PageID id) override;
    // ^View
    void DoDraw(DrawingContext& context) override;

    // True and the text when the embedded audio of the selected digital input (HDMI or SDI), routed
    // to an input bank, is missing or at another rate than the card's.
    bool GetAudioMessage(UString& message);
    void UpdateStatusPanel();

    FormatMenu& GetFormatMenu() { return *fFormatMenu; }
    InputSrcMenu& GetInputMenu() { return *fInputMenu; }
    TabButtonView& GetTabs() { return *fTabs; }
    StatusPanel& GetLockPanel() { return *fLockPanel; }
    StatusPanel& GetMessagePanel() { return *fMessagePanel; }
    StatusPanel& GetFormatPanel() { return *fFormatPanel; }

private:
    VideoConfigPtr fConfig;
    std::unique_ptr<FormatMenu> fFormatMenu;
    std::unique_ptr<InputSrcMenu> fInputMenu;
    std::unique_ptr<TabButtonView> fTabs;
    std::unique_ptr<StatusPanel> fLockPanel;
    std::unique_ptr<StatusPanel> fMessagePanel;
    std::unique_ptr<StatusPanel> fFormatPanel;
};

// The preference set that keeps the last page of a model: "TabPage" + the software id.
UString TabPagePrefName(unsigned long softwareID);

} // namespace Zorbine::PCIConsole
