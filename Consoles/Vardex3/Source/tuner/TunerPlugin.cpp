/*
 * Builds and tears down a device's tuner window and ties the sample-rate Value, the pitch kernel
 * and the analysis hub together. Open makes the kernel before the pane, because the pane receives
 * the kernel's pointer; Start then hands the same kernel to the hub. Close ends the window but
 * keeps the kernel, which lives until the destructor. Rate changes arrive through SetValue, and
 * the close command is passed on to the owner.
 */
#include "tuner/TunerPlugin.h"

#include "tuner/TunerMainPane.h"

#include "analysis/TunerKernel.h"
#include "analysis/hub/KQEQAnalysisController.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "UI/View.h"
#include "XML/XMLSerializableUtils.h"

#include <cmath>
#include <limits>

namespace
{
UString Key(char const* key)
{
    return UString(key, UString::kUTF8Encoding);
}

// A rate the kernel can run at: a positive finite number of Hz, else the default.
float UsableRate(float rate)
{
    return std::isfinite(rate) && rate > 0 ? rate : TunerPlugin::kDefaultRate;
}

// A frame edge as a whole number, truncated toward zero (and held to what a long holds).
long Edge(float origin, float extent)
{
    // With a negative extent the origin is the far edge, so the extent is added: origin 300 with
    // height -150 and origin 150 with height 150 both give 150.
    const double edge = extent < 0 ? double(origin) + double(extent) : double(origin);
    // NaN or infinity cannot be converted to a long, so such an edge is stored as 0.
    if (!std::isfinite(edge))
        return 0;
    constexpr double kLimit = 2147483647.0;
    return static_cast<long>(std::trunc(std::fmax(-kLimit, std::fmin(kLimit, edge))));
}
} // namespace

TunerPlugin::TunerPlugin(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                         TunerWindowOwner& manager)
    : Zorbine::RequestHandler(successor), fClient(client), fManager(manager)
{
    if (fClient != nullptr)
        fDevice = fClient->GetDevice();
}

TunerPlugin::~TunerPlugin()
{
    // The hub must drop its pointer to the kernel before the kernel is deleted; the pane, which
    // also holds that pointer, goes before it too.
    Stop();
    delete fMainPane;
    fMainPane = nullptr;
    delete fKernel;
    fKernel = nullptr;
}

KQEQAnalysisController* TunerPlugin::GetKQEQAnalysisController()
{
    return fClient != nullptr ? fClient->GetKQEQAnalysisController() : nullptr;
}

Zorbine::View* TunerPlugin::GetView() const
{
    return fMainPane;
}

void TunerPlugin::Open()
{
    float rate = kDefaultRate;
    if (fDevice != nullptr)
    {
        fSampleRate = fDevice->GetDeviceValueByName(kSampleRateParameter);
        if (fSampleRate != nullptr)
        {
            fSampleRate->SetUIControl(this);
            rate = UsableRate(fSampleRate->GetUIControlValue());
        }
    }
    if (fKernel == nullptr)
        fKernel = new StereoKernel(rate, kBlockSize);
    // Opening again while the window is up ends here, with the rate Value connected and the
    // existing kernel kept.
    if (fWindow != nullptr)
        return;

    Zorbine::Preference prefs(fManager.GetPrefDomain());
    UString title = fManager.GetWindowTitle();
    title.append(" - ", UString::kUTF8Encoding);
    title.append(Zorbine::LookupString("Tuner"));
    fWindow = Zorbine::Window::Create(fManager, title, kWidth, kHeight, kWindowOptions);
    long top = 0, left = 0;
    // The position is restored only when both numbers were stored; otherwise the window stays
    // where Create put it.
    if (prefs.GetNumericProperty(Key(kPrefTop), top) && prefs.GetNumericProperty(Key(kPrefLeft), left))
        fWindow->SetWindowFrameOrigin(Zorbine::Point{static_cast<float>(left), static_cast<float>(top)},
                                      true);

    fMainPane = new MainPane::MainPane(nullptr, nullptr, fKernel, fDevice);
    fMainPane->PlaceInView(fWindow->GetRootView(), 0, 0);
    fMainPane->SetDimensions(static_cast<float>(kWidth), static_cast<float>(kHeight));
    fMainPane->ShowHide(true);
    fMainPane->Inval();
    fMainPane->Connect();
    fWindow->ShowHide(true);
}

void TunerPlugin::Close()
{
    if (fSampleRate != nullptr)
    {
        fSampleRate->DisconnectUIControl(this);
        fSampleRate = nullptr;
    }
    // The pane was placed in the window's root view, so it is removed while the window still
    // exists.
    delete fMainPane;
    fMainPane = nullptr;
    if (fWindow != nullptr)
    {
        Zorbine::Preference prefs(fManager.GetPrefDomain());
        // The frame has to be read before DestroyWindow, after which the window can no longer be
        // asked.
        const Zorbine::Rect frame = fWindow->GetWindowFrameRect();
        prefs.SetNumericProperty(Key(kPrefTop), Edge(frame.y, frame.height));
        prefs.SetNumericProperty(Key(kPrefLeft), Edge(frame.x, frame.width));
        Zorbine::Window::DestroyWindow(fWindow);
    }
    fWindow = nullptr;
}

void TunerPlugin::Start()
{
    if (fKernel != nullptr)
        fKernel->SetBufferSize(kBlockSize);
    if (KQEQAnalysisController* hub = GetKQEQAnalysisController())
    {
        hub->SetTuner(fKernel);
        hub->StartAnalysis(true);
    }
}

void TunerPlugin::Stop()
{
    // Withdraws the kernel from the hub without stopping the analysis itself.
    if (KQEQAnalysisController* hub = GetKQEQAnalysisController())
        hub->SetTuner(nullptr);
}

void TunerPlugin::SetValue(Value* value, float rate)
{
    if (value == nullptr || value != fSampleRate || fKernel == nullptr)
        return;
    // The rate change and the reset stay between GoOffline and GoOnline, so that the kernel is not
    // online with a half-changed setup.
    fKernel->GoOffline();
    fKernel->SetSampleRate(rate);
    fKernel->Reset();
    fKernel->GoOnline();
}

bool TunerPlugin::CanHandle(Zorbine::CommandSpecifier const& spec)
{
    return spec == Zorbine::CommandSpecifier{2, 2};
}

bool TunerPlugin::HandleCommand(Zorbine::CommandSpecifier const& spec)
{
    if (!(spec == Zorbine::CommandSpecifier{2, 2}))
        return false;
    fManager.WindowClosedNotification(GetWindowPtr());
    return true;
}
