#pragma once
// The tuner window of one device. Its owner (the window manager of the analysis windows) makes it,
// calls Open, then Start. It owns the pitch-detection kernel and the window with its main pane,
// keeps the kernel's rate in step with the device's sample rate, registers the kernel with the
// device's analysis hub (which then feeds it the captured audio), remembers the window's position
// in the device's preferences and answers the Close command.
#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/Window.h"
#include "UString/UString.h"

class Device;
class DeviceControllerClient;
class KQEQAnalysisController;
class TunerKernel;
class Value;
namespace MainPane
{
class MainPane;
}
namespace Zorbine
{
class View;
}

// What the tuner window needs of its owner: the events of its window, and two texts set when
// the owner was bound to its device.
class TunerWindowOwner : public Zorbine::Window::WindowEventClient
{
public:
    virtual ~TunerWindowOwner() = default;
    // The device's name: the start of the window title.
    virtual UString GetWindowTitle() const = 0;
    // The device's unique id: the domain of the window's preferences.
    virtual UString GetPrefDomain() const = 0;
};

class TunerPlugin : public UIControl, public Zorbine::RequestHandler
{
public:
    static constexpr unsigned long kWidth = 490;
    static constexpr unsigned long kHeight = 150;
    static constexpr long kBlockSize = 1024;
    static constexpr float kDefaultRate = 44100;
    static constexpr unsigned long kWindowOptions = 4;
    static constexpr unsigned long kSampleRateParameter = 5;
    static constexpr char const* kPrefTop = "TunerWindowTop";
    static constexpr char const* kPrefLeft = "TunerWindowLeft";

    TunerPlugin(Zorbine::RequestHandler* successor, DeviceControllerClient* client,
                TunerWindowOwner& manager);
    // Stops, deletes the pane and the kernel; the owner closes an open window first.
    ~TunerPlugin() override;
    TunerPlugin(TunerPlugin const&) = delete;
    TunerPlugin& operator=(TunerPlugin const&) = delete;

    void Open();
    void Close();
    void Start();
    void Stop();

    using UIControl::SetValue;
    void SetValue(Value* value, float rate) override;
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;

    KQEQAnalysisController* GetKQEQAnalysisController();
    Zorbine::Window* GetWindowPtr() const { return fWindow; }
    Zorbine::RequestHandler* GetRequestHandler() { return this; }
    Zorbine::View* GetView() const;

    TunerKernel* GetKernel() const { return fKernel; }
    MainPane::MainPane* GetMainPane() const { return fMainPane; }
    Value* GetSampleRateValue() const { return fSampleRate; }

private:
    DeviceControllerClient* fClient;
    TunerWindowOwner& fManager;
    Device* fDevice = nullptr;
    Value* fSampleRate = nullptr;
    TunerKernel* fKernel = nullptr;
    MainPane::MainPane* fMainPane = nullptr;
    Zorbine::Window* fWindow = nullptr;
};
