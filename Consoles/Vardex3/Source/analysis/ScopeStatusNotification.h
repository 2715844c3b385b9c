#pragma once
// The message box an analysis window lays over its analysis view while the device cannot deliver
// audio for analysis: a half-transparent black box sized to one line of white text. It listens to
// the device's sample rate, on which that ability may depend.
#include "model/UIControl.h"

#include "UI/TextLayout.h"
#include "UI/View.h"

#include <memory>

class Device;
class Value;

class ScopeStatusNotification : public Zorbine::View, public UIControl
{
public:
    // Margin around the text on every side.
    static constexpr float kPadding = 10;
    static constexpr char const* kMessageKey = "ScopeAudioNotAvailable";

    ScopeStatusNotification(Zorbine::View* host, Zorbine::View* centreOn);
    // With a given layout (the message is put into it).
    ScopeStatusNotification(Zorbine::View* host, Zorbine::View* centreOn,
                            std::unique_ptr<Zorbine::TextLayout> layout);
    ~ScopeStatusNotification() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;

    void Connect(Device* device);
    void Disconnect();
    // Shown exactly when the device offers neither analysis effect (5 and 6).
    void MaybeSetStatus();
    void SetMessageIsDisplayed(bool shown);
    void ReCenter();

    bool GetMessageIsDisplayed() const { return fMessageDisplayed; }
    Zorbine::TextLayout* GetTextLayout() const { return fLayout.get(); }

private:
    std::unique_ptr<Zorbine::TextLayout> fLayout;
    Zorbine::View* fHost;
    Zorbine::View* fCentreOn;
    Device* fDevice = nullptr;
    Value* fSampleRate = nullptr;
    bool fMessageDisplayed = false;
};
