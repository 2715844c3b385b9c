// The pop-up menus on the face of the FireWire interfaces' console (see SignalPathMenus.h).
#include "FireWireConsole/SignalPathMenus.h"

#include "FireWireConsole/FireWireFormats.h"
#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "firewire/FireWireVideoConfig.h"
#include "setup/Controls.h"
#include "setup/ImageNames.h"

#include <cmath>

using namespace Zorbine;

namespace
{
// Wraps LookupString for the literals of this file: the key is read as UTF-8 and the menu shows
// whatever the lookup returns, so the texts in the tables below are keys, and rewording one
// changes what is looked up.
UString L(char const* key)
{
    return LookupString(UString(key, UString::kUTF8Encoding));
}

// One row of a menu table. The value does two jobs: it comes back in ItemSelected when the row is
// chosen, and Setup() finds the row by it, so it has to equal the number that Setup() works out
// from the setting.
struct Item
{
    char const* key;
    unsigned long value;
};
constexpr unsigned long kSeparator = DynamicMenu::kSeparatorValue;

// Appends the rows in table order. N is deduced from the array, so a table needs neither a count
// nor an end marker. A separator needs both the separator value and an empty key; a row with that
// value and a text is appended as an ordinary item.
template <size_t N> void AppendItems(DynamicMenu& menu, Item const (&items)[N])
{
    for (Item const& i : items)
        if (i.value == kSeparator && !*i.key)
            menu.AppendSeparator();
        else
            menu.AppendItem(L(i.key), i.value);
}

// Yields null for an empty config pointer as well as when the config has no FireWire side to give,
// so callers make one null test for both cases.
FireWireVideoConfig* FW(VideoConfigPtr const& config)
{
    return config ? config->GetFireWireVideoConfig(false) : nullptr;
}

// Rate ids (bits 12-14) and rasters (bits 8-11) of the format codes.
constexpr unsigned long kRateMask = 0x7000;
// The two masks do not overlap, so a format code splits cleanly: 0x3400 is raster 0x400 with rate
// 0x3000.
constexpr unsigned long kRasterMask = 0xF00;
constexpr unsigned long k720p = 0x200;
constexpr unsigned long k1080p = 0x300;
constexpr unsigned long k1080i = 0x400;
// Bit 15 lies outside both masks, so masking a code for its raster or rate drops this flag; code
// that needs it must test it separately.
constexpr unsigned long k24FrameFlag = 0x8000;

// Joins raster and rate into the number the HD menus use as item values, for example 0x400 |
// 0x3000 = 0x3400. The 24-frame flag is left out; the HD playback menu adds it itself.
unsigned long CodeOf(VideoConfig::FireWireConfigMode* m)
{
    return m->GetHDFormat() | m->GetFrameRateID();
}

// Matches the two HD component rows of the input menu. The SD component inputs, 2 and 3, are not
// meant and give false.
bool IsComponentInput(unsigned long source)
{
    return source == 5 || source == 6;
}
} // namespace

// The cast gives null for a null mode and for a mode of another class, so the result must be
// tested before use.
VideoConfig::FireWireConfigMode* FireWireMode(VideoConfig::ConfigMode* mode)
{
    return dynamic_cast<VideoConfig::FireWireConfigMode*>(mode);
}

// ---- input source

InputSrcMenu::InputSrcMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 58, 139, 152), fConfig(std::move(config))
{
    // The values are the input source numbers that GetInputSource returns; IsComponentInput
    // depends on 5 and 6 staying the HD component inputs.
    static Item const kItems[] = {
        {"SD Composite", 0},       {"SD S-Video", 1},       {"SD Component YPbPr", 2},
        {"SD Component RGB", 3},   {"SD SDI", 4},           {"", kSeparator},
        {"HD Component YPbPr", 5}, {"HD Component RGB", 6}, {"HD SDI", 7}};
    AppendItems(*this, kItems);
}

void InputSrcMenu::Setup()
{
    if (fConfig)
        SetCurrentItemByValue(fConfig->GetInputSource());
    Inval();
}

// A choice made in another menu, or one made without a config, is dropped before anything is
// written.
void InputSrcMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this || !fConfig)
        return;
    {
        // The inner block ends this scope before the base class is called, so previews stay
        // stopped across both the rate change and the source change and start again only once both
        // are done.
        PreviewView::WithPreviewDisabled noPreview;
        // Component inputs carry no 23.976 or 24 frames per second: the capture moves to 59.94.
        VideoConfig::ConfigMode& capture = fConfig->GetCaptureConfigRef();
        // Rate id 0 is 23.976 and 0x1000 is 24. Choosing input 5 while the capture stands at
        // 0x1000 therefore moves it to 0x6000 first, and only then is the source switched; other
        // rates are left alone.
        if (IsComponentInput(value) && (capture.GetFrameRateID() == 0 || capture.GetFrameRateID() == 0x1000))
        {
            capture.SetFrameRateID(0x6000);
            capture.CommitChanges(false);
        }
        fConfig->SetInputSource(value, VideoConfig::kSendIfChanged);
    }
    BluePopupMenuView::ItemSelected(menu, item, value);
}

// ---- conversions

UpConvertMenu::UpConvertMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 228, 89, 115), fConfig(std::move(config))
{
    // The values are the setting's field in place, bits 24 and 25, and are passed to and from the
    // configuration without shifting.
    static Item const kItems[] = {{"Pillar Box", 0},
                                  {"14:9 Pillar Box", 0x1000000},
                                  {"Full Screen", 0x2000000},
                                  {"Anamorphic", 0x3000000}};
    AppendItems(*this, kItems);
    EnableClickThrough(true);
}

void UpConvertMenu::Setup()
{
    if (FireWireVideoConfig* fw = FW(fConfig))
        SetCurrentItemByValue(fw->GetUpConversionMode());
    Inval();
}

// The base class still gets the choice when there is no FireWire configuration to write it to.
void UpConvertMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (FireWireVideoConfig* fw = FW(fConfig))
        fw->SetUpConversionMode(value, VideoConfig::kSendIfChanged);
    BluePopupMenuView::ItemSelected(menu, item, value);
}

DownConvertMenu::DownConvertMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 228, 189, 115), fConfig(std::move(config))
{
    // Bits 26 and 27 this time: the same four steps as the up-conversion values, shifted left by
    // two, so the two fields do not collide.
    static Item const kItems[] = {{"Letterbox", 0},
                                  {"14:9 Letterbox", 0x4000000},
                                  {"Full Screen", 0x8000000},
                                  {"Anamorphic", 0xC000000}};
    AppendItems(*this, kItems);
    EnableClickThrough(true);
}

void DownConvertMenu::Setup()
{
    if (FireWireVideoConfig* fw = FW(fConfig))
        SetCurrentItemByValue(fw->GetDownConversionMode());
    Inval();
}

void DownConvertMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (FireWireVideoConfig* fw = FW(fConfig))
        fw->SetDownConversionMode(value, VideoConfig::kSendIfChanged);
    BluePopupMenuView::ItemSelected(menu, item, value);
}

// ---- HDMI output

HDMIOutputMenu::HDMIOutputMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 532, 120, 115), fConfig(std::move(config))
{
    // Each value is output mode and colour space combined in one number, because Setup() looks for
    // the OR of the two settings. A combination that equals none of 1, 0 and 4 has no row here.
    static Item const kItems[] = {{"HDMI YCbCr", 1}, {"HDMI RGB", 0}, {"DVI", 4}};
    AppendItems(*this, kItems);
    EnableClickThrough(true);
}

void HDMIOutputMenu::Setup()
{
    if (fConfig)
        SetCurrentItemByValue(fConfig->GetHDMIOutMode() | fConfig->GetHDMIColorSpace());
    Inval();
}

// One choice changes two settings, and the combined item value goes to both setters without being
// split here.
void HDMIOutputMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this || !fConfig)
        return;
    // Both fields live in one register: the first write stages, the second sends both.
    fConfig->SetHDMIOutMode(value, VideoConfig::kCacheOnly);
    fConfig->SetHDMIColorSpace(value, VideoConfig::kSendNow);
    BluePopupMenuView::ItemSelected(menu, item, value);
}

// ---- pulldown

PulldownModeMenu::PulldownModeMenu(View* parent, VideoConfigPtr config, float x, float y)
    : BluePopupMenuView(parent, x, y, 54), fConfig(std::move(config))
{
    // Zero is a real setting here, 2:3:3:2, and does not mean that pulldown is off.
    static Item const kItems[] = {{"2:3", 8}, {"2:3:3:2", 0}};
    AppendItems(*this, kItems);
    EnableClickThrough(true);
    SetupFont(kFontBoldLocalizable, 10, kRGBABlack);
}

void PulldownModeMenu::Setup()
{
    if (FireWireVideoConfig* fw = FW(fConfig))
        SetCurrentItemByValue(fw->GetPulldownMode());
    Inval();
}

void PulldownModeMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (FireWireVideoConfig* fw = FW(fConfig))
        fw->SetPulldownMode(value, VideoConfig::kSendIfChanged);
    BluePopupMenuView::ItemSelected(menu, item, value);
}

// ---- playback format

PlaybackFormatMenu::PlaybackFormatMenu(View* parent, VideoConfigPtr config)
    : MultiMenuView(parent, 58, 139, 152), fConfig(std::move(config)), fFW(FW(fConfig))
{
    // Rates are kept in thousandths of a frame per second so that they can be whole-number item
    // values; Setup() and ItemSelected both depend on this scale.
    static Item const k480[] = {{"23.976", 23976}, {"29.97", 29970}};
    static Item const k576[] = {{"25", 25000}};
    static Item const k720[] = {{"23.976", 23976}, {"24", 24000}, {"25", 25000},    {"29.97", 29970},
                                {"30", 30000},     {"50", 50000}, {"59.94", 59940}, {"60", 60000}};
    static Item const k1080[] = {
        {"23.976", 23976}, {"24", 24000}, {"25", 25000}, {"29.97", 29970}, {"30", 30000}};
    AppendItems(fSD480, k480);
    AppendItems(fSD576, k576);
    AppendItems(fHD720, k720);
    AppendItems(fHD1080, k1080);
    // The last argument is the submenu's number in the top menu. It is the same offset that
    // PlaybackConfigModeToOffset and OffsetToPlaybackConfigMode use, so it ties each submenu to
    // its playback configuration and cannot be renumbered alone.
    AddMenu(&fSD480, L("SD 480"), 3);
    AddMenu(&fSD576, L("SD 576"), 2);
    AddMenu(&fHD720, L("HD 720"), 4);
    AddMenu(&fHD1080, L("HD 1080"), 5);
}

// The submenus are members of this class and are destroyed before the MultiMenuView base. They
// were handed over by pointer, so they are taken out first; otherwise the base would be left
// holding pointers to dead menus.
PlaybackFormatMenu::~PlaybackFormatMenu()
{
    RemoveAllMenus();
}

// Fills in the rate of each submenu from its own configuration, active or not, and then marks the
// active configuration in the top menu.
void PlaybackFormatMenu::Setup()
{
    if (!fFW)
        return;
    // Flooring turns a fractional rate into its table value: 30000/1001 times 1000 is 29970.03,
    // which selects the 29970 row.
    fSD480.SetCurrentItemByValue(
        static_cast<unsigned long>(std::floor(1000 * fFW->GetNTSCPlaybackConfig()->GetFWFrameRateValue())));
    // This submenu has a single rate, so there is nothing to read.
    fSD576.SetCurrentItemByValue(25000);
    fHD720.SetCurrentItemByValue(
        static_cast<unsigned long>(std::floor(1000 * fFW->Get720pPlaybackConfig()->GetFWFrameRateValue())));
    fHD1080.SetCurrentItemByValue(
        static_cast<unsigned long>(std::floor(1000 * fFW->Get1080iPlaybackConfig()->GetFWFrameRateValue())));
    SetCurrentItemByValue(fFW->PlaybackConfigModeToOffset(&fFW->GetPlaybackConfigRef()));
    // While a host application streams, the playback format is its business.
    Enable(fFW->GetCurIsocPriority() == 0);
    Inval();
}

// Handles choices from the top menu and from the submenus alike, which is why there is no early
// return for a foreign menu. The top menu switches the active configuration; a submenu changes the
// rate inside its own configuration, whether or not that one is active.
void PlaybackFormatMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (!fFW)
        return;
    // This scope lasts to the end of the function, so here the base class handling also runs with
    // the previews stopped.
    PreviewView::WithPreviewDisabled noPreview;
    if (menu == this)
    {
        // The value is the offset given to AddMenu, 2 to 5. The reference is set first, the base
        // class is told next, and activation comes last.
        fFW->SetPlaybackConfigRef(fFW->OffsetToPlaybackConfigMode(value));
        MultiMenuView::ItemSelected(menu, item, value);
        fFW->ActivatePlaybackConfigRef();
        return;
    }
    // Stays null for the 576 submenu, whose only rate leaves nothing to change; the write below is
    // then skipped and only the base class sees the choice.
    VideoConfig::FireWireConfigMode* m = nullptr;
    bool flag = false;
    if (menu == &fSD480)
    {
        m = fFW->GetNTSCPlaybackConfig();
        // 23.976 is stored as rate id 0 with the 24-frame flag on, and an interlaced 1080 raster
        // is turned into the progressive one. Choosing 29.97 leaves the flag off and the raster as
        // it was.
        if (value == 23976)
        {
            flag = true;
            m->SetFrameRateID(0);
            if (m->GetHDFormat() == k1080i)
                m->SetHDFormat(k1080p);
        }
        else
            m->SetFrameRateID(0x3000);
        m->SetHDFormat(m->GetHDFormat());
    }
    else if (menu == &fHD720)
    {
        m = fFW->Get720pPlaybackConfig();
        // A 23.976 or 24 choice keeps the flag as it stands, and the flag decides the id: with it,
        // 24000 becomes 0x7000, the id of 60; without it, 0x1000. The other rates clear the flag.
        flag = (m->Get() & k24FrameFlag) != 0;
        unsigned long id = 0x3000;
        switch (value)
        {
        case 23976:
            id = flag ? 0x6000 : 0;
            break;
        case 24000:
            id = flag ? 0x7000 : 0x1000;
            break;
        case 25000:
            flag = false, id = 0x2000;
            break;
        case 30000:
            flag = false, id = 0x4000;
            break;
        case 50000:
            flag = false, id = 0x5000;
            break;
        case 59940:
            flag = false, id = 0x6000;
            break;
        case 60000:
            flag = false, id = 0x7000;
            break;
        // 29.97 has no case of its own and is handled here.
        default:
            flag = false, id = 0x3000;
            break;
        }
        m->SetFrameRateID(id);
    }
    else if (menu == &fHD1080)
    {
        // Despite its name this configuration also holds the progressive raster, so the raster is
        // read before a rate id is chosen.
        m = fFW->Get1080iPlaybackConfig();
        const unsigned long h = m->GetHDFormat();
        const bool g = (m->Get() & k24FrameFlag) != 0;
        unsigned long id = m->GetFrameRateID();
        unsigned long format = h;
        switch (value)
        {
        // Interlaced or already flagged material carries 23.976 under the id of 29.97 with the
        // flag on. From raster 0x400 the result is id 0x3000 with the flag; from an unflagged
        // 0x300 it is id 0 without it. A flagged mode is also put back to 1080i.
        case 23976:
            flag = h == k1080i || g;
            id = flag ? 0x3000 : 0;
            format = g ? k1080i : h;
            break;
        // The same rule as for 23.976, with 0x4000, the id of 30, as the carrying rate.
        case 24000:
            flag = h == k1080i || g;
            id = flag ? 0x4000 : 0x1000;
            format = g ? k1080i : h;
            break;
        // From here on the flag stays false, so choosing 25, 29.97 or 30 takes a mode out of
        // 24-frame operation while its raster is kept.
        case 25000:
            id = 0x2000;
            break;
        case 29970:
            id = 0x3000;
            break;
        case 30000:
            id = 0x4000;
            break;
        default:
            break;
        }
        m->SetHDFormat(format);
        m->SetFrameRateID(id);
    }
    if (m)
    {
        m->Do24FWFrameRate(flag);
        m->CommitChanges(true);
    }
    MultiMenuView::ItemSelected(menu, item, value);
}

// The icon is drawn after the base class so that it lies on top of the menu face; if the image
// cannot be loaded the menu is drawn without it.
void PlaybackFormatMenu::DoDraw(DrawingContext& context)
{
    MultiMenuView::DoDraw(context);
    if (PngImage const* icon = LoadImageNamed("FWIcon"))
        context.DrawImage(icon, Rect{2, 1, 16, 16});
}

// ---- format menus

SDCaptureFormatMenu::SDCaptureFormatMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 359, 189, 109), fConfig(std::move(config))
{
}

// Offers both SD formats for an SD input. For an HD input the SD format follows from the HD one,
// so a single item is shown, and a stored format that disagrees is corrected and committed.
// Without a capture mode the menu is left empty.
void SDCaptureFormatMenu::Setup()
{
    Clear();
    FireWireVideoConfig* fw = FW(fConfig);
    VideoConfig::FireWireConfigMode* m = fw ? FireWireMode(fw->GetFireWireCaptureConfigMode()) : nullptr;
    if (!m)
        return;
    const unsigned long s = m->GetSDFormat();
    if (fw->IsSDInput())
    {
        AppendSDConfigItem(this, 0);
        AppendSDConfigItem(this, 0x100);
        SetCurrentItemByValue(s);
    }
    else
    {
        switch (HDFamilyOf(CodeOf(m)))
        {
        case kNTSCFamily:
            AppendSDConfigItem(this, 0);
            // The interface still holds the PAL format although the HD format belongs to the NTSC
            // family; it is brought into line with the one item shown.
            if (s == 0x100)
            {
                m->SetSDFormat(0);
                m->CommitChanges(true);
            }
            break;
        case kPALFamily:
            AppendSDConfigItem(this, 0x100);
            if (s == 0)
            {
                m->SetSDFormat(0x100);
                m->CommitChanges(true);
            }
            break;
        // No SD format goes with this HD format. The item is only a label, and the stored SD
        // format is left as it is.
        case kNoSDFamily:
            AppendItem(L("Disabled"), 0);
            break;
        default:
            break;
        }
        // Items count from 1. The check matters because a family not handled above leaves the menu
        // empty.
        if (GetNumItems() > 0)
            SetCurrentItem(1);
    }
    Inval();
}

// Writes only for an SD input. For an HD input Setup() has already settled the format, so the
// choice just goes on to the base class.
void SDCaptureFormatMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    FireWireVideoConfig* fw = FW(fConfig);
    if (fw && fw->IsSDInput())
    {
        PreviewView::WithPreviewDisabled noPreview;
        if (VideoConfig::FireWireConfigMode* m = FireWireMode(fw->GetFireWireCaptureConfigMode()))
        {
            m->SetSDFormat(value);
            m->CommitChanges(true);
        }
    }
    BluePopupMenuView::ItemSelected(menu, item, value);
}

HDCaptureFormatMenu::HDCaptureFormatMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 360, 89, 109), fConfig(std::move(config))
{
}

// An HD input gets the list for its kind of connector, and its format is not altered. An SD input
// gets the up-conversions of its own standard, and a rate that does not fit that standard is
// replaced.
void HDCaptureFormatMenu::Setup()
{
    Clear();
    FireWireVideoConfig* fw = FW(fConfig);
    VideoConfig::FireWireConfigMode* m = fw ? FireWireMode(fw->GetFireWireCaptureConfigMode()) : nullptr;
    if (!m)
        return;
    if (fw->IsHDInput())
        AppendHDConfigItems(this, HDInputFormatList(IsComponentInput(fw->GetInputSource())));
    else if (m->IsNTSC())
    {
        AppendHDConfigItems(this, SDNTSCUpConvertList());
        // Only the rate is replaced, the raster stays: 1080i at 25, code 0x2400, becomes 0x3400,
        // while 720p goes to 59.94.
        if (HDFamilyOf(CodeOf(m)) != kNTSCFamily)
        {
            m->SetFrameRateID(m->GetHDFormat() == k720p ? 0x6000 : 0x3000);
            m->CommitChanges(true);
        }
    }
    else
    {
        AppendHDConfigItems(this, SDPALUpConvertList());
        // The PAL counterpart: 720p at 59.94, code 0x6200, becomes 0x5200, and the other rasters
        // go to 25.
        if (HDFamilyOf(CodeOf(m)) != kPALFamily)
        {
            m->SetFrameRateID(m->GetHDFormat() == k720p ? 0x5000 : 0x2000);
            m->CommitChanges(true);
        }
    }
    // The code is read again here, after a possible correction, so the selection shows the new
    // rate and not the one found at the start.
    SetCurrentItemByValue(CodeOf(m));
    Inval();
}

void HDCaptureFormatMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    if (FireWireVideoConfig* fw = FW(fConfig))
        if (VideoConfig::FireWireConfigMode* m = FireWireMode(fw->GetFireWireCaptureConfigMode()))
        {
            PreviewView::WithPreviewDisabled noPreview;
            m->SetHDFormat(value & kRasterMask);
            m->SetFrameRateID(value & kRateMask);
            m->CommitChanges(true);
        }
    BluePopupMenuView::ItemSelected(menu, item, value);
}

SDPlaybackFormatMenu::SDPlaybackFormatMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 360, 189, 109), fConfig(std::move(config))
{
}

// Offsets 2 and 3 are the SD 576 and SD 480 configurations, whose SD format is fixed. For the HD
// configurations it follows the family of the HD format, with the same correction as in the SD
// capture menu.
void SDPlaybackFormatMenu::Setup()
{
    Clear();
    FireWireVideoConfig* fw = FW(fConfig);
    VideoConfig::FireWireConfigMode* m = fw ? FireWireMode(fw->GetFireWirePlaybackConfigMode()) : nullptr;
    if (!m)
        return;
    const unsigned long p = fw->PlaybackConfigModeToOffset(m);
    if (p == 2)
        AppendSDConfigItem(this, 0x100);
    else if (p == 3)
        AppendSDConfigItem(this, 0);
    else
    {
        const unsigned long s = m->GetSDFormat();
        switch (HDFamilyOf(CodeOf(m)))
        {
        case kNTSCFamily:
            AppendSDConfigItem(this, 0);
            if (s == 0x100)
            {
                m->SetSDFormat(0);
                m->CommitChanges(true);
            }
            break;
        case kPALFamily:
            AppendSDConfigItem(this, 0x100);
            if (s == 0)
            {
                m->SetSDFormat(0x100);
                m->CommitChanges(true);
            }
            break;
        case kNoSDFamily:
            AppendItem(L("Disabled"), 0);
            break;
        default:
            break;
        }
    }
    if (GetNumItems() > 0)
        SetCurrentItem(1);
    Inval();
}

// In the two SD configurations the format is implied by the configuration itself, so nothing is
// written for them.
void SDPlaybackFormatMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    FireWireVideoConfig* fw = FW(fConfig);
    VideoConfig::FireWireConfigMode* m = fw ? FireWireMode(fw->GetFireWirePlaybackConfigMode()) : nullptr;
    if (m)
    {
        const unsigned long p = fw->PlaybackConfigModeToOffset(m);
        if (p != 2 && p != 3)
        {
            PreviewView::WithPreviewDisabled noPreview;
            m->SetSDFormat(value);
            m->CommitChanges(true);
        }
    }
    BluePopupMenuView::ItemSelected(menu, item, value);
}

HDPlaybackFormatMenu::HDPlaybackFormatMenu(View* parent, VideoConfigPtr config)
    : BluePopupMenuView(parent, 360, 89, 109), fConfig(std::move(config))
{
}

void HDPlaybackFormatMenu::Setup()
{
    Clear();
    FireWireVideoConfig* fw = FW(fConfig);
    VideoConfig::FireWireConfigMode* m = fw ? FireWireMode(fw->GetFireWirePlaybackConfigMode()) : nullptr;
    if (!m)
        return;
    const unsigned long p = fw->PlaybackConfigModeToOffset(m);
    AppendHDConfigItems(this, HDPlaybackFormatList(p, m->GetFWFrameRateValue(), m->GetFrameRateID()));
    // Only the SD configurations, 3 for NTSC and 2 for PAL, force the rate into their family; the
    // 720 and 1080 configurations keep theirs.
    if (p == 3 && HDFamilyOf(CodeOf(m)) != kNTSCFamily)
    {
        m->SetFrameRateID(m->GetHDFormat() == k720p ? 0x6000 : 0x3000);
        m->CommitChanges(true);
    }
    else if (p == 2 && HDFamilyOf(CodeOf(m)) != kPALFamily)
    {
        m->SetFrameRateID(m->GetHDFormat() == k720p ? 0x5000 : 0x2000);
        m->CommitChanges(true);
    }
    // The flag is part of the value here, so 1080i at 29.97, 0x3400, and 24 frames carried in it,
    // 0xB400, are different items.
    SetCurrentItemByValue(CodeOf(m) | (m->Get() & k24FrameFlag));
    Inval();
}

void HDPlaybackFormatMenu::ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value)
{
    if (menu != this)
        return;
    FireWireVideoConfig* fw = FW(fConfig);
    if (VideoConfig::FireWireConfigMode* m = fw ? FireWireMode(fw->GetFireWirePlaybackConfigMode()) : nullptr)
    {
        PreviewView::WithPreviewDisabled noPreview;
        // Bit 15 is the 24-frame flag, which the masks below would lose. A value of 0xB400 turns
        // the flag on and then sets raster 0x400 and rate 0x3000.
        m->Do24FWFrameRate(((value >> 15) & 1) != 0);
        m->SetHDFormat(value & kRasterMask);
        m->SetFrameRateID(value & kRateMask);
        m->CommitChanges(true);
    }
    BluePopupMenuView::ItemSelected(menu, item, value);
}
