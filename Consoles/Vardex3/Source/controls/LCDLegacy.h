#pragma once
// The classic console's simulated LCD and the clients that feed it. Each strip or panel owns an
// LCDClient with its flyover rectangles, each tagged with four help-text identifiers; the mouse
// resting half a second on a rectangle makes the client's text the LCD's, and leaving every client
// clears it half a second later. The LCD shows the text of one client only, the current one: a
// client becomes current at once when the mouse moves onto one of its rectangles, and every call
// from any other client is ignored. LCDLegacyPCI adds three lines about the card's fader usage.
#include "controls/ControlCanvas.h"
#include "controls/ControlTimer.h"

#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/UITypes.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class Device;
class Value;

namespace LCDLegacyStrings
{
// An index into the LCD's help-text table: 0 the empty text, 1 to 45 the texts of the keys below.
enum eLCDString : int32_t
{
    kLCDEmpty = 0,
    kLCDInputMute,
    kLCDTrim,
    kLCDPhase,
    kLCDPad,
    kLCDPhantom,
    kLCDBoost,
    kLCDInputLevel1,
    kLCDInputLevel2,
    kLCDStereoness1,
    kLCDStereoness2,
    kLCDEnableHWFC1,
    kLCDEnableHWFC2,
    kLCDSolo,
    kLCDMute,
    kLCDPan,
    kLCDBalance1,
    kLCDBalance2,
    kLCDWidth1,
    kLCDWidth2,
    kLCDFader,
    kLCDBusMute,
    kLCDBusFader,
    kLCDBusSelect,
    kLCDBusAssign1,
    kLCDBusAssign2,
    kLCDTalkInput,
    kLCDListenInput,
    kLCDTalkEnable,
    kLCDTalkLink,
    kLCDListenEnable,
    kLCDTalkAtt1,
    kLCDTalkAtt2,
    kLCDListenAtt1,
    kLCDListenAtt2,
    kLCDTalkConfigure1,
    kLCDTalkConfigure2,
    kLCDScopeStreamL,
    kLCDScopeStreamR,
    kLCDWithShift,
    kLCDWithShiftInputs,
    kLCDWithShiftInputs1to4,
    kLCDWithShiftInputs5to8,
    kLCDWithOption,
    kLCDOptionLockOn,
    kLCDWithCmd,
    kNumLCDStrings // 46
};

// Whether an identifier lies in the table (0 to 45).
constexpr bool IsValid(int32_t id)
{
    return id >= kLCDEmpty && id < kNumLCDStrings;
}
// The text key of an identifier ("" for 0); null outside the table.
char const* Key(int32_t id);
} // namespace LCDLegacyStrings

using LCDLegacyStrings::eLCDString;

// A Value's UI value as a count or a bus number: below 0 and not-a-number give 0, the fraction is
// dropped, 2^32 and above give 4294967295.
uint32_t UIValueAsCount(float uiValue);

class LCDClient;

class LCDLegacy : public Zorbine::View
{
public:
    // The text area; every line's rectangle is derived from it.
    static constexpr Zorbine::Rect kLCDLegacyReadoutRect{8, 8, 227, 96};
    static constexpr int kNumLines = 6; // two descriptions, four help lines

    LCDLegacy();
    ~LCDLegacy() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    virtual void Draw(ControlCanvas& canvas);
    // Nothing here; the card's LCD binds its usage Values.
    virtual void Connect(Device* device);
    virtual void Disconnect();

    // Makes the client current; nothing is redrawn.
    void SetLCDClient(LCDClient* client) { fClient = client; }
    // From the current client only, and only when all four identifiers lie in the table.
    void DisplayStrings(LCDClient* client, eLCDString a, eLCDString b, eLCDString c, eLCDString d);
    // From the current client only.
    void SetDescriptions(LCDClient* client, UString const& line1, UString const& line2);
    // From the current client only: empties every line and forgets the client.
    void ClearDisplay(LCDClient* client);

    LCDClient* GetLCDClient() const { return fClient; }
    UString const& GetDescription(int line) const { return fDescriptions[line]; }
    UString const& GetHelpLine(int line) const { return fHelp[line]; }
    // The table's text of an identifier; the empty text outside the table.
    UString const& HelpText(int32_t id) const;
    bool AllLinesEmpty() const;

protected:
    // Draws the non-empty lines; the help lines `helpShift` pixels higher than the plain LCD's.
    void DrawLines(ControlCanvas& canvas, float helpShift);

    LCDClient* fClient = nullptr;
    std::array<UString, 2> fDescriptions;
    std::array<UString, 4> fHelp;
    std::array<UString, LCDLegacyStrings::kNumLCDStrings> fTable;
    Zorbine::PngImage const* fBackground; // "LCDBackgroundLegacy"
    Zorbine::PngImage const* fGlare;      // "LCDGlareLegacy"
};

// The card system's LCD: the help of the plain LCD above three lines of fader usage (device Values
// 13 sequencer, 14 console and 15 card faders), red when the card's faders are over-used.
class LCDLegacyPCI : public LCDLegacy, public UIControl
{
public:
    LCDLegacyPCI();
    ~LCDLegacyPCI() override;

    void Draw(ControlCanvas& canvas) override;
    void Connect(Device* device) override;
    void Disconnect() override;
    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;

    // The three usage lines as drawn.
    std::array<UString, 3> UsageLines() const;
    uint32_t SequencerFaders() const { return fCounts[0]; }
    uint32_t ConsoleFaders() const { return fCounts[1]; }
    uint32_t CardFaders() const { return fCounts[2]; }

private:
    Device* fDevice = nullptr;
    std::array<Value*, 3> fValues{};
    std::array<uint32_t, 3> fCounts{};
};

// The source of LCD text of one strip, panel or console: flyover rectangles in the owner's view
// coordinates, searched in registration order, and the half-second delay before the display
// follows the mouse. The LCD may be null: the client then never touches one.
class LCDClient : public ControlTimer
{
public:
    static constexpr double kDelaySeconds = 0.5;

    struct FlyoverEntry
    {
        FlyoverEntry(Zorbine::Rect r, std::array<eLCDString, 4> const& s) : rect(r), strings(s) {}
        virtual ~FlyoverEntry() = default;
        Zorbine::Rect rect; // as registered, not normalised
        std::array<eLCDString, 4> strings;
    };

    explicit LCDClient(LCDLegacy* lcd);
    ~LCDClient() override;

    void DoTimerCallback() override;
    // Registers a rectangle, or re-labels the first one with the same normalised edges (then, with
    // an entry hovered, the LCD follows at once).
    virtual void SetRect(Zorbine::Rect rect, eLCDString a, eLCDString b, eLCDString c, eLCDString d);
    // A slot no class fills: registers nothing.
    virtual void SetRect(Zorbine::Rect rect, UString const& a, UString const& b, UString const& c,
                         UString const& d);
    // The hovered entry's texts (when one is) and the descriptions to the LCD.
    virtual void SetLCDStrings();

    // Sets the client's description lines; nothing reaches the LCD.
    void SetDescriptions(UString const& line1, UString const& line2);
    // The first entry with positive extent containing the point, edges included; null when none.
    FlyoverEntry* FindFirstRect(Zorbine::Point const& p) const;
    void OnMouseOver(Zorbine::Point const& p);
    void OnMouseOut();
    // Stops the timer and forgets every entry; the descriptions stay.
    void ClearAllRects();

    LCDLegacy* GetLCD() const { return fLCD; }
    FlyoverEntry* GetHovered() const { return fHovered; }
    size_t NumEntries() const { return fEntries.size(); }
    FlyoverEntry const& Entry(size_t i) const { return *fEntries[i]; }
    UString const& GetDescription(int line) const { return line == 0 ? fDescription1 : fDescription2; }

protected:
    // Restarts the half-second countdown.
    void RestartDelay();

    std::vector<std::unique_ptr<FlyoverEntry>> fEntries;
    FlyoverEntry* fHovered = nullptr;
    LCDLegacy* fLCD;
    UString fDescription1;
    UString fDescription2;
};

// A Value pointer that the client registered with, forgotten when the Value goes away.
class LCDBoundValues
{
protected:
    static void Bind(Value*& slot, Value* value, UIControl* control);
    static void Release(Value*& slot, UIControl* control);
    static void Forget(Value* gone, std::initializer_list<Value**> slots);
};

// An input strip's client: the strip's name and its long description, following renames.
class LCDChannelClient : public LCDClient, public UIControl, private LCDBoundValues
{
public:
    explicit LCDChannelClient(LCDLegacy* lcd);
    ~LCDChannelClient() override;

    // The third argument has no effect.
    void Connect(Device* device, unsigned long strip, bool unused = false);
    void Disconnect();
    void UpdateChannelNames();
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    void ValueDestroyed(Value* value) override;

    bool IsStereo() const { return fStereo; }
    Value* LeftName() const { return fLeftName; }
    Value* RightName() const { return fRightName; }

private:
    void DescriptionsToLCD();

    Device* fDevice = nullptr;
    uint32_t fStrip = 0;
    bool fStereo = false;
    Value* fLeftName = nullptr;
    Value* fRightName = nullptr;
};

// The mix master's client: the selected mix bus's name and the name of the output it feeds.
class LCDMixMasterClient : public LCDClient, public UIControl, private LCDBoundValues
{
public:
    explicit LCDMixMasterClient(LCDLegacy* lcd);
    ~LCDMixMasterClient() override;

    void Connect(Device* device);
    void Disconnect();
    void ConnectDescriptions();
    void DisconnectDescriptions();
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    void ValueDestroyed(Value* value) override;

    uint32_t SelectedBus() const { return fBus; }

private:
    Device* fDevice = nullptr;
    uint32_t fBus = 0;
    Value* fBusSelect = nullptr;
    Value* fBusName = nullptr;
    Value* fSecondString = nullptr;
};
