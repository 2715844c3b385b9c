#pragma once
// The console tests' rig: the effects reference model of a chosen DevType, channel shape and
// device features on the recording strip link, a parent view, a window manager that records what
// the console asks of it, and the console made as the window manager makes it.
#include "StripsRig.h"

#include "console/ConsoleUIKarvomk3.h"

#include "Prefs/Preference.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ConsoleTest
{

// Device features 4 (reverb) and 7 (output monitoring) with the others of the effects models.
constexpr uint32_t kAllFeatures = 0x1FF;
constexpr uint32_t kWithoutMonitoring = kAllFeatures & ~(1u << 7);

inline UString U(std::string const& s)
{
    return UString(s.c_str(), UString::kUTF8Encoding);
}

class RecordingWindows : public WindowManagerClient
{
public:
    void WindowClosedNotification(Zorbine::View* view) override { fClosed.push_back(view); }
    void Resize(ConsoleUI* view, unsigned long width) override
    {
        fResized.push_back(width);
        fResizedView = view;
    }
    void Resize(Zorbine::View*, Zorbine::Size) override {}
    void CancelModalWindow() override {}

    std::vector<Zorbine::View*> fClosed;
    std::vector<unsigned long> fResized;
    ConsoleUI* fResizedView = nullptr;
};

class ConsoleRig
{
public:
    explicit ConsoleRig(DevType type = 10, devicerig::Shape const& shape = StripsTest::MonoInputs(24),
                        uint32_t features = kAllFeatures)
        : fCore(fLog, shape), fModel(Info(type), StripsTest::FeatureTraits(features))
    {
        ControlsTest::UseSkinPictures();
        fModel.SetCoreDevice(&fCore);
        fParent.SetDimensions(3200, 600);
        fParent.ShowHide(true);
    }
    static DeviceInfo Info(DevType type)
    {
        DeviceInfo info = StripsTest::FXRig::Info();
        info.fDevType = type;
        return info;
    }
    // Constructed, loaded and connected, as the window manager opens a console.
    std::unique_ptr<ConsoleUIKarvomk3> Open(unsigned long strips = 6)
    {
        auto console = Construct(strips);
        console->LoadUIElements();
        console->ReconnectAll();
        return console;
    }
    std::unique_ptr<ConsoleUIKarvomk3> Construct(unsigned long strips = 6)
    {
        return std::make_unique<ConsoleUIKarvomk3>(&fHandler, &fModel, &fParent, &fWindows, nullptr, strips);
    }
    void Store(char const* key, long value)
    {
        Zorbine::Preference prefs(fModel.GetDeviceUID());
        prefs.SetNumericProperty(U(key), value);
    }
    std::optional<long> Stored(char const* key)
    {
        Zorbine::Preference prefs(fModel.GetDeviceUID());
        long value = 0;
        if (!prefs.GetNumericProperty(U(key), value))
            return std::nullopt;
        return value;
    }
    Value* Device(unsigned long parameter) { return fModel.GetDeviceValueByName(parameter); }

    devicerig::Log fLog;
    devicerig::StripCore fCore;
    StripsTest::StripsModel fModel;
    Zorbine::RequestHandler fHandler;
    Zorbine::View fParent;
    RecordingWindows fWindows;
};

} // namespace ConsoleTest
