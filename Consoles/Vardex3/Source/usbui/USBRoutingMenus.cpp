/*
 * Implements pop-up buttons that keep their choices in a table keyed by value and rebuild the
 * actual menu from it. A click rebuilds and pops up the menu; the choice comes back through
 * ItemSelected, which updates the button and then tells the listener. Selections set from code
 * redraw the button but do not reach the listener. The derived menus mostly just fill the table,
 * with source values that must match the routing tables' source numbers.
 */
#include "usbui/USBRoutingMenus.h"

#include "controls/ConsoleSkin.h"
#include "controls/MixMenus.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>

namespace
{
// The picture's geometry: 82 x 21 with a 5-pixel left cap, a 15-pixel right cap and a 60-pixel
// middle that repeats.
constexpr float kPictureWidth = 82;
constexpr float kPictureHeight = 21;
constexpr float kLeftCap = 5;
constexpr float kRightCap = 15;
// The caps and the middle add up to 80 of the 82 columns: the middle is columns 5 to 65 and the
// right cap starts at 67, so columns 65 and 66 are never drawn.
constexpr float kMiddlePiece = 60;

// Draws the picture at x, showing only the clip's columns.
void DrawClipped(ControlCanvas& canvas, Zorbine::PngImage const* image, Zorbine::Rect const& clip, float x)
{
    // Each piece needs its own saved state, because the clips of neighbouring pieces do not
    // overlap and one left in force would hide the next piece.
    CanvasSavedState saved(canvas);
    canvas.Clip(clip);
    canvas.DrawImage(image, Zorbine::Point{x, 0});
}
} // namespace

void DoDrawMenuBackground(ControlCanvas& canvas, Zorbine::View const& view, Zorbine::PngImage const* image)
{
    const Zorbine::Rect r = view.GetLocalRect();
    const float right = r.width >= 0 ? r.x + r.width : r.x;
    DrawClipped(canvas, image, Zorbine::Rect{0, 0, kLeftCap, kPictureHeight}, 0);
    DrawClipped(canvas, image, Zorbine::Rect{right - kRightCap, 0, kRightCap, kPictureHeight},
                right - kPictureWidth);
    // At width 120 the right cap covers 105 to 120. The first tile covers 5 to 65 with the picture
    // at 0, the second is cut to 65 to 105 with the picture at 60, and g = 125 ends the loop. At
    // width 20 or less no tile is drawn.
    for (float g = kLeftCap; g < right - kRightCap; g += kMiddlePiece)
    {
        const float end = std::min(g + kMiddlePiece, right - kRightCap);
        DrawClipped(canvas, image, Zorbine::Rect{g, 0, end - g, kPictureHeight}, g - kLeftCap);
    }
}

// ---- USBMenuButton

USBMenuButton::USBMenuButton() : fImage(GetSkinImage(kMenuLong))
{
    SetUpMenuView(*this, *this, kMenuLongSize);
}

USBMenuButton::~USBMenuButton()
{
    fItems.clear();
}

void USBMenuButton::AddTableItem(char const* key, int32_t value, bool separatorBefore)
{
    // The map sorts by value, so the base RebuildMenu lists items in ascending value and not in
    // call order; the tables below are added in ascending order, which makes the two agree. Adding
    // a value again replaces its text and offers it again.
    fItems[value] = MenuItem{Zorbine::LookupString(key), kMenuItemOffered};
    if (separatorBefore)
    {
        fSeparatorsBefore.insert(value);
    }
}

void USBMenuButton::SetSelection(int value)
{
    // The value is not checked against the table; an unknown one leaves the button without text.
    fSelection = value;
    Inval();
}

void USBMenuButton::AppendTableItem(int32_t value, UString const& text)
{
    // Going through uint32_t avoids sign extension where unsigned long is 64 bits wide;
    // ItemSelected casts back to int32_t, so a negative value would survive the trip.
    const unsigned short item = AppendItem(text, static_cast<unsigned long>(static_cast<uint32_t>(value)));
    if (value == fSelection)
    {
        SetCurrentItem(item);
    }
}

void USBMenuButton::RebuildMenu()
{
    Clear();
    for (auto const& [value, item] : fItems)
    {
        // Skipping a withheld item shifts the positions of those after it, so a listener should go
        // by the value and not by the item number. The skip comes before the separator test, so an
        // item's separator disappears with it.
        if (item.state != kMenuItemOffered)
        {
            continue;
        }
        if (fSeparatorsBefore.count(value) != 0)
        {
            AppendSeparator();
        }
        AppendTableItem(value, item.text);
    }
}

void USBMenuButton::ItemSelected(Zorbine::DynamicMenu*, unsigned short item, unsigned long value)
{
    // The selection is stored before the listener is called, so a listener that reads GetSelection
    // already sees the new choice.
    fSelection = static_cast<int32_t>(value);
    Inval();
    if (fListener != nullptr)
    {
        fListener->ItemSelected(this, item, value);
    }
}

bool USBMenuButton::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void USBMenuButton::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    RebuildMenu();
    PopUp(*this, *this);
}

UString USBMenuButton::ShownText() const
{
    auto found = fItems.find(fSelection);
    return found != fItems.end() ? found->second.text : UString();
}

void USBMenuButton::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void USBMenuButton::Draw(ControlCanvas& canvas)
{
    // Set before anything is drawn, so that the face and the text are both dimmed.
    if (!IsEnabled())
    {
        canvas.SetAlpha(kMenuDisabledAlpha);
    }
    DoDrawMenuBackground(canvas, *this, fImage);
    // The text rectangle is fixed at x 4 to 107 and does not follow the view's width.
    canvas.DrawString(ShownText(), kSuperLongMenuStringRect, Zorbine::kTextAlignCenter);
}

// ---- the four menus

namespace
{
// The sources both models name, in menu order; the values differ by model.
constexpr char const* kInputKeys[] = {"MicIn", "GuitarIn", "LineIn1", "LineIn2"};
constexpr char const* kMixKeys[] = {"Mix1L", "Mix1R", "Mix2L", "Mix2R", "Mix3L",
                                    "Mix3R", "Mix4L", "Mix4R", "Mix5L", "Mix5R"};
constexpr char const* kOutputKeys[] = {"MainOut1", "MainOut2",   "LineOut1",
                                       "LineOut2", "PhonesOut1", "PhonesOut2"};
constexpr char const* kFocusKeys[] = {"FocusL", "FocusR"};

struct SourceNumbers
{
    // The mixes field counts sides, not stereo mixes: 10 stands for five mixes and 8 for four,
    // which leaves the Mix5 keys unused on the second model.
    int32_t firstInput, firstMix, mixes, firstOutput;
};
constexpr SourceNumbers kFirstModel{2, 14, 10, 30};
constexpr SourceNumbers kSecondModel{8, 20, 8, 40};
constexpr int32_t kFirstFocus = 256;

template <class Add> void AddSources(SourceNumbers const& n, Add add)
{
    // The third argument asks for a separator and is true on the first item of each group but the
    // inputs, which open the menu.
    for (int32_t i = 0; i < 4; ++i)
        add(kInputKeys[i], n.firstInput + i, false);
    for (int32_t i = 0; i < n.mixes; ++i)
        add(kMixKeys[i], n.firstMix + i, i == 0);
    for (int32_t i = 0; i < 6; ++i)
        add(kOutputKeys[i], n.firstOutput + i, i == 0);
    for (int32_t i = 0; i < 2; ++i)
        add(kFocusKeys[i], kFirstFocus + i, i == 0);
}
} // namespace

USBRoutingMenu::USBRoutingMenu()
{
    AddSources(kFirstModel, [this](char const* key, int32_t value, bool separator)
               { AddTableItem(key, value, separator); });
}

USBRoutingMenuNPII::USBRoutingMenuNPII()
{
    AddSources(kSecondModel, [this](char const* key, int32_t value, bool separator)
               { AddTableItem(key, value, separator); });
}

void USBRoutingMenuNPII::RebuildMenu()
{
    // This version walks the source list itself and not the item table, so neither item states nor
    // fSeparatorsBefore affect what it lists.
    Clear();
    AddSources(kSecondModel,
               [this](char const*, int32_t value, bool separator)
               {
                   if (separator)
                   {
                       AppendSeparator();
                   }
                   AddItem(static_cast<unsigned long>(value));
               });
}

void USBRoutingMenuNPII::AddItem(unsigned long value)
{
    const auto v = static_cast<int32_t>(value);
    // try_emplace leaves an existing entry and its text untouched.
    auto found = fItems.try_emplace(v, MenuItem{UString(), kMenuItemOffered}).first;
    AppendTableItem(v, found->second.text);
}

USBPrePostEffectsRoutingMenu::USBPrePostEffectsRoutingMenu()
{
    // The selection starts at 0, which is kPreEffects, so this button shows a text before any
    // selection is set.
    AddTableItem("PreEffects", kPreEffects);
    AddTableItem("PostEQ", kPostEQ);
    AddTableItem("PostCompressor", kPostCompressor);
}

void USBPrePostEffectsRoutingMenu::EnableItem(ePrePostItem item, eMenuItemState state)
{
    auto found = fItems.find(item);
    if (found == fItems.end())
    {
        return;
    }
    found->second.state = state;
    // The selection moves before the rebuild, so the rebuilt menu marks PostEQ as current.
    // Offering the item again later does not move the selection back.
    if (state != kMenuItemOffered && fSelection == item)
    {
        fSelection = kPostEQ;
    }
    RebuildMenu();
    Inval();
}

HostBufferMultiplierMenu::HostBufferMultiplierMenu()
{
    // The initial selection 0 is not in this table, so the button stays blank until SetSelection
    // or a choice gives it a listed value.
    AddTableItem("HostBufferMultiplier1", 1);
    AddTableItem("HostBufferMultiplier2", 2);
    AddTableItem("HostBufferMultiplier4", 4);
    AddTableItem("HostBufferMultiplier8", 8);
    AddTableItem("HostBufferMultiplier14", 14);
}
