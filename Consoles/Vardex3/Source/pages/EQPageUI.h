#pragma once
// The EQ page of the effects consoles: the seven-band EQ of one channel strip, with six band
// sections (LF, HF, LMF, MF, HMF and the high- and low-pass pair), the large EQ graph with its
// analysis overlay inside the readout laid over the console's display, the readout line, the
// graph menu (analysis displays and band curves) and two buttons that zoom the gain axis. The
// analysis displays chosen are kept per device ("EQSmallAnalysis": bit 0 the spectrum curve,
// bit 1 the spectrogram).
#include "pages/EQSectionUI.h"
#include "pages/KQEQGraphView.h"

#include "hub/MenuButton.h"

#include "analysis/ChannelNameDependencyList.h"
#include "controls/ButtonView.h"
#include "controls/ValueButtons.h"
#include "model/UIControl.h"

#include "UI/DynamicMenu.h"
#include "UI/PngImage.h"
#include "UI/View.h"

#include <array>

class Device;
class EQDisplay;
class KQEQAnalysisControllerClient;
class Value;

constexpr Zorbine::Size kEQPageSize{245, 335};
constexpr Zorbine::Point kEQPageOffset{22, 140};
constexpr Zorbine::Rect kEQPageRect{22, 140, 245, 335};
constexpr Zorbine::Size kEQGraphSize{232, 71};
constexpr Zorbine::Point kEQGraphOffset{0, 0};
constexpr Zorbine::Rect kEQGraphRect{0, 0, 232, 71};
constexpr Zorbine::Rect kGraphMenuRect{1, 74, 9, 7};
constexpr Zorbine::Size kMenuButtonSize{9, 7};
constexpr Zorbine::Size kEQScaleButtonSize{10, 10};
constexpr Zorbine::Point kEQScaleButtonIncOffset{210, 72};
constexpr Zorbine::Point kEQScaleButtonDecOffset{221, 72};
constexpr GeneralButtonPlacement kEQScaleButtonIncPlacement =
    MakeRowPlacement(kEQScaleButtonSize, 0, {0, 0, 10, 10}, {0, 0, 10, 10});
constexpr GeneralButtonPlacement kEQScaleButtonDecPlacement =
    MakeRowPlacement(kEQScaleButtonSize, 10, {0, 0, 10, 10}, {0, 0, 10, 10});
constexpr char const* kPrefEQSmallAnalysis = "EQSmallAnalysis";

// The gain-axis zoom buttons: momentary sprite buttons bound to no Value.
class EQScaleButtonInc : public GeneralButtonController
{
public:
    EQScaleButtonInc();
    ~EQScaleButtonInc() override;
};

class EQScaleButtonDec : public GeneralButtonController
{
public:
    EQScaleButtonDec();
    ~EQScaleButtonDec() override;
};

class EQPageUI : public ButtonClient,
                 public Zorbine::MenuItemSelectedListener,
                 public EQPageSectionUIClient,
                 public UIControl,
                 public Zorbine::View
{
public:
    enum eSection : uint32_t
    {
        kSectionLF = 0,
        kSectionHF = 1,
        kSectionLMF = 2,
        kSectionMF = 3,
        kSectionPass = 4,
        kSectionHMF = 5,
        kNumSections = 6
    };
    // Graph menu item values.
    enum eMenuItem : unsigned long
    {
        kMenuNoAnalysis = 0,
        kMenuFFT = 1,
        kMenuSpectrogram = 2,
        kMenuBandResponse = 3
    };
    static constexpr unsigned long kMaxScaleIndex = 3;
    static constexpr unsigned long kNumBandValues = 37;
    static constexpr unsigned long kNoBand = 255;

    EQPageUI(Device* device, Zorbine::View* parent, EQPageConsoleClient* console,
             KQEQAnalysisControllerClient* hub);
    ~EQPageUI() override;
    EQPageUI(EQPageUI const&) = delete;
    EQPageUI& operator=(EQPageUI const&) = delete;

    void Connect(unsigned long strip, bool isOutput);
    void Disconnect();
    void SetupAnalysisData();
    void BuildGraphMenu();
    Value* GetEQValue(unsigned long section, unsigned long parameter) const;
    void SetChannelName();
    // Whether the analysis items can be chosen: the device offers scope streams and they come
    // from the selected channel.
    bool AnalysisPossible() const;

    void MoveTo(Zorbine::Point const& p) override;
    using Zorbine::View::MoveTo;
    void ShowHide(bool show) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool SupportsFeature(ViewFeature feature) override;
    void FocusOnBand(unsigned long band) override;
    void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) override;
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override;
    void SetValue(Value* value, float x) override;
    void SetValue(Value* value, UString const& text) override;
    using UIControl::SetValue;

    KQEQGraphView* GetGraph() const { return fGraph; }
    EQDisplay* GetReadout() const { return fReadout; }
    EQSectionUI* GetSection(eSection s) const { return fSections[s]; }
    MenuButton* GetMenuButton() const { return fMenuButton; }
    EQScaleButtonInc* GetZoomInButton() const { return fZoomIn; }
    EQScaleButtonDec* GetZoomOutButton() const { return fZoomOut; }
    Zorbine::DynamicMenu* GetGraphMenu() const { return fMenu; }
    unsigned long GetScaleIndex() const { return fScaleIndex; }
    bool GetBandCurvesShown() const { return fBandCurvesShown; }
    Value* GetBandValue(unsigned long entry) const
    {
        return entry < kNumBandValues ? fBandValues[entry] : nullptr;
    }
    unsigned long GetStrip() const { return fStrip; }
    bool GetIsOutput() const { return fIsOutput; }

private:
    void ApplyScale();

    Device* fDevice;
    EQPageConsoleClient* fConsole;
    KQEQAnalysisControllerClient* fHub;
    uint32_t fStrip = 0;
    bool fIsOutput = false;
    bool fBandCurvesShown = true;
    uint32_t fScaleIndex = kMaxScaleIndex;
    KQEQGraphView* fGraph = nullptr;
    // 0-6 EQFreq, 7+s EQGain, 14+s EQQ, 21+s EQBandEnabled, 28+s EQType, 35 and 36 the names.
    Value* fBandValues[kNumBandValues] = {};
    AnalysisToolsChannelNameDependencyList fDependencies;
    std::array<EQSectionUI*, kNumSections> fSections = {};
    MenuButton* fMenuButton = nullptr;
    EQScaleButtonInc* fZoomIn = nullptr;
    EQScaleButtonDec* fZoomOut = nullptr;
    Zorbine::DynamicMenu* fMenu = nullptr;
    EQDisplay* fReadout = nullptr;
    Zorbine::PngImage const* fBackground;
};
