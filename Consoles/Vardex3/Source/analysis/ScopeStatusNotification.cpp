/*
 * Shows or hides a message box according to what the connected device can offer. Connect registers
 * the box with the device's sample rate value and sets the first status; later changes of that
 * value arrive in SetValue and repeat the query. MaybeSetStatus makes the decision and
 * SetMessageIsDisplayed applies it. Nothing here calls ReCenter, so the owner must place the box.
 */
#include "analysis/ScopeStatusNotification.h"

#include "controls/ConsoleSkin.h"

#include "model/Device.h"
#include "model/Value.h"

#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"

#include <cmath>

namespace
{
constexpr unsigned long kSampleRateParameter = 5;
constexpr Device::eDeviceFeature kAnalysisEffects[2] = {5, 6};
constexpr unsigned long kMessagePoints = 10;
} // namespace

ScopeStatusNotification::ScopeStatusNotification(Zorbine::View* host, Zorbine::View* centreOn)
    : ScopeStatusNotification(host, centreOn, Zorbine::TextLayout::Create())
{
}

ScopeStatusNotification::ScopeStatusNotification(Zorbine::View* host, Zorbine::View* centreOn,
                                                 std::unique_ptr<Zorbine::TextLayout> layout)
    : fLayout(std::move(layout)), fHost(host), fCentreOn(centreOn)
{
    // The box must start hidden to match fMessageDisplayed, because SetMessageIsDisplayed skips
    // requests that equal the flag.
    ShowHide(false);
    fLayout->SetText(Zorbine::LookupString(kMessageKey));
    fLayout->SetFont(Zorbine::kFontBoldCondensedLocalizable, kMessagePoints);
    fLayout->SetColor(kRGBAWhite);
    // Measured after text and font are set, since both determine the layout's size: a text of 120
    // by 12 gives a box of 140 by 32.
    SetDimensions(fLayout->Width() + 2 * kPadding, fLayout->Height() + 2 * kPadding);
}

ScopeStatusNotification::~ScopeStatusNotification()
{
    // Unregisters from the value, which would otherwise keep a pointer to a destroyed control.
    Disconnect();
}

bool ScopeStatusNotification::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void ScopeStatusNotification::DoDraw(Zorbine::DrawingContext& context)
{
    context.FillRect(GetLocalRect(), kFlyingReadoutBG);
    context.DrawTextLayout(fLayout.get(), Zorbine::Point{kPadding, kPadding});
}

void ScopeStatusNotification::SetValue(Value* value, float)
{
    // The new rate itself is not used; the change is only a reason to ask the device again. The
    // null test keeps a null value from matching an unset fSampleRate.
    if (value != nullptr && value == fSampleRate)
        MaybeSetStatus();
}

void ScopeStatusNotification::ValueDestroyed(Value* value)
{
    // The pointer is dropped without unregistering, so a later Disconnect does not call into a
    // destroyed value.
    if (value == fSampleRate)
        fSampleRate = nullptr;
}

void ScopeStatusNotification::Connect(Device* device)
{
    // Stored first because MaybeSetStatus reads it. A device without the sample rate value still
    // gets its status set once, but no updates follow.
    fDevice = device;
    if (device == nullptr)
        return;
    fSampleRate = device->GetDeviceValueByName(kSampleRateParameter);
    if (fSampleRate != nullptr)
        fSampleRate->SetUIControl(this, true);
    MaybeSetStatus();
}

void ScopeStatusNotification::Disconnect()
{
    // Clearing the pointer makes a repeated call harmless, as when the destructor follows an
    // explicit Disconnect.
    if (fSampleRate != nullptr)
        fSampleRate->DisconnectUIControl(this);
    fSampleRate = nullptr;
}

void ScopeStatusNotification::MaybeSetStatus()
{
    if (fDevice == nullptr)
        return;
    // Both are always asked.
    const bool first = fDevice->GetDeviceEffectAvailable(kAnalysisEffects[0]);
    const bool second = fDevice->GetDeviceEffectAvailable(kAnalysisEffects[1]);
    // One available effect is enough to hide the message.
    SetMessageIsDisplayed(!first && !second);
}

void ScopeStatusNotification::SetMessageIsDisplayed(bool shown)
{
    if (shown == fMessageDisplayed)
        return;
    fMessageDisplayed = shown;
    ShowHide(shown);
}

void ScopeStatusNotification::ReCenter()
{
    if (fCentreOn == nullptr)
        return;
    const Zorbine::Size own = GetDimensions();
    const Zorbine::Rect frame = fCentreOn->GetRect();
    // Truncation keeps the offset within the frame whole: a frame at x = 100, 301 wide, with a box
    // 140 wide gives 80.5 + 1 = 81.5, cut to 81, so left is 181.
    const float left = frame.x + std::trunc((frame.width - own.width) * 0.5f + 1);
    const float top = frame.y + std::trunc((frame.height - own.height) * 0.5f + 1);
    MoveTo(Zorbine::Point{left, top});
}
