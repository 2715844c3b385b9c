#pragma once
// The talkback section of the classic console: the talkback and listenback input menus, TALK,
// LINK and LISTEN, the two monitor dim knobs, flyover help for the console's LCD, and a small spot
// whose click asks the command chain for the talkback dialog (command {8, 1}). Its buttons set
// their Values without asking for an immediate hardware commit.
#include "pages/TalkbackUI.h"

#include "controls/LCDLegacy.h"

#include "UI/ChainOfCommand.h"

#include <memory>

class TBLBInputMenu;

// The command that opens the talkback dialog, sent by the panel's configure spot and by the
// device's talkback menu item "ConfigureTalkbackListenback".
constexpr Zorbine::CommandSpecifier kConfigureTalkbackCommand{8, 1};

class TalkbackUILegacy : public Zorbine::View
{
public:
    static constexpr Zorbine::Size kSize{147, 131};
    static constexpr Zorbine::Rect kConfigureSpot{67, 81, 14, 14};

    explicit TalkbackUILegacy(LCDLegacy* lcd);
    ~TalkbackUILegacy() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void Draw(ControlCanvas& canvas);

    // Records the device (also none) and binds the controls to its Values.
    void Connect(Device* device);
    void Disconnect();
    // Registers the flyover table with the LCD client; the constructor does it once.
    void SetFlyoverRects();

    Device* GetDevice() const { return fDevice; }
    TBLBInputMenu& TalkInputMenu() { return *fTalkMenu; }
    TBLBInputMenu& ListenInputMenu() { return *fListenMenu; }
    TalkbackButton& Talk() { return *fTalk; }
    LinkButtonLegacy& Link() { return *fLink; }
    ListenbackButton& Listen() { return *fListen; }
    SmallKnobController& TalkDimKnob() { return *fTalkDim; }
    SmallKnobController& ListenDimKnob() { return *fListenDim; }
    LCDClient& Client() { return *fClient; }

private:
    Device* fDevice = nullptr;
    std::unique_ptr<TBLBInputMenu> fTalkMenu;
    std::unique_ptr<TBLBInputMenu> fListenMenu;
    std::unique_ptr<TalkbackButton> fTalk;
    std::unique_ptr<LinkButtonLegacy> fLink;
    std::unique_ptr<ListenbackButton> fListen;
    std::unique_ptr<SmallKnobController> fTalkDim;
    std::unique_ptr<SmallKnobController> fListenDim;
    std::unique_ptr<LCDClient> fClient;
};
