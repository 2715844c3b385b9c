// Help tips: a short text in a small coloured box under a pane while the mouse rests on it. A
// layout declares one by attaching an LTooltipAttachment to the pane; all tips share one floating
// window; an idler turns mouse movement into enter, within and leave messages.
#pragma once

#include <string>

#include "PowerPlant/LAttachment.h"
#include "PowerPlant/LPeriodical.h"
#include "PowerPlant/LWindow.h"

class LTooltipAttachment : public LAttachment
{
public:
    static constexpr ClassIDT class_ID = 0x54617463; // 'Tatc'
    // A tip taken down by a mouse leave lets the next one show at once for this many ticks.
    static constexpr UInt32 kQuickSuccessionTicks = 44;

    // Fields after the attachment's: traits, text, delay (ticks), background, light, dark.
    explicit LTooltipAttachment(LStream* stream);
    ~LTooltipAttachment() override;

    bool IsShown() const { return shown; }
    static SInt16 GetCounter() { return sCounter; }
    static UInt32 GetHideTime() { return sHideTime; }

protected:
    void ExecuteSelf(MessageT message, void* param) override;

private:
    void Show(LPane* pane);

    SInt16 fTraitsID;
    std::string fText;
    SInt32 fDelay;
    RGBColor fBackground, fLight, fDark;
    bool tracking = false;
    bool shown = false;
    bool suppressed = false;
    UInt32 enterTime = 0;

    static SInt16 sCounter;
    static UInt32 sHideTime;
};

// The one window all tips share: floating (class 5), hidden on suspend (0x1000000), kind 20000,
// no super-commander.
class LTooltipWindow : public LWindow
{
public:
    static constexpr UInt32 kWindowClass = 5;
    static constexpr UInt32 kAttributes = 0x1000000;
    static constexpr SInt16 kWindowKind = 20000;
    static constexpr SInt16 kExtraWidth = 9, kExtraHeight = 3, kGap = 3;

    LTooltipWindow();
    // Sizes the box to the text, places it under the pane (above it when the screen ends below),
    // keeps it on the screen and shows it.
    void SetTooltip(const Rect& paneRect, SInt16 traitsID, const unsigned char* text,
                    const RGBColor& background, const RGBColor& light, const RGBColor& dark);
    const std::string& GetText() const { return fText; }

protected:
    void DrawSelf() override;

private:
    SInt16 fTraitsID = 0;
    std::string fText;
    RGBColor fBackground{}, fLight{}, fDark{};
};

struct UTooltip
{
    static bool InitTooltip();
    static void ShowTooltip(const Rect& paneRect, SInt16 traitsID, const unsigned char* text,
                            const RGBColor& background, const RGBColor& light, const RGBColor& dark);
    static void HideTooltip();
    static void DestroyTooltip();
    static LTooltipWindow* GetWindow() { return sWindow; }

    static bool sShowTooltip;
    static bool sInitialized;
    static LTooltipWindow* sWindow;
};

// The idler that tells the pane under the mouse of the mouse entering, moving within and leaving.
class LTooltipMouseTracker : public LPeriodical
{
public:
    void SpendTime(const EventRecord& event) override;
};
