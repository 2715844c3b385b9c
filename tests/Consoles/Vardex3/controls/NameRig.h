#pragma once
// An effects model on a device link with real channel-strip maps that keeps the texts written to
// it, shown in an offscreen window where keys and clicks are injected: the rig of the name-view
// and solo-light tests.
#include "ControlsTestKit.h"

#include "model/DeviceFXReference.h"
#include "model/DeviceRig.h"

#include "UI/Window.h"

#include <Carbon/Carbon.h>

#include "support/TextHelpers.h"

namespace ControlsTest
{

using testsupport::U;

// The strip link of the model tests, keeping each text the console writes.
class TextCore : public devicerig::StripCore
{
public:
    TextCore(devicerig::Log& log, devicerig::Shape const& shape) : StripCore(log, shape) {}
    void SetValueByParamID(unsigned long id, UString const& text) override
    {
        StripCore::SetValueByParamID(id, text);
        fTexts[id] = text;
    }
    void GetValueByParamID(unsigned long id, UString& text) override
    {
        auto found = fTexts.find(id);
        if (found != fTexts.end())
            text = found->second;
    }
    // The numbers the interface reports (channel numbers of the strips).
    void GetValueByParamID(unsigned long id, float& value) override
    {
        auto found = fNumbers.find(id);
        if (found != fNumbers.end())
            value = found->second;
    }
    using StripCore::SetValueByParamID;
    std::map<unsigned long, UString> fTexts;
    std::map<unsigned long, float> fNumbers;
};

class RigWindowClient : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// Six inputs (2 and 3 a pair: strips 0, 1, 2 = the pair, 3, 4) and four outputs (two pairs).
class NameRig
{
public:
    static devicerig::Shape DefaultShape()
    {
        devicerig::Shape shape;
        shape.inputs = 6;
        shape.outputs = 4;
        shape.inputPairs = {2};
        shape.outputPairs = {0, 2};
        return shape;
    }

    explicit NameRig(devicerig::Shape const& shape = DefaultShape()) : fCore(fLog, shape), fModel(Info())
    {
        fModel.SetCoreDevice(&fCore);
        UseSkinPictures();
        EXPECT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonDispatchPendingEvents();
        fWindow.reset(Zorbine::Window::Create(fWindowClient, U("Names"), 300, 120, 0));
        fWindow->ShowHide(true);
        fWindow->Activate();
        CarbonDispatchPendingEvents();
    }
    ~NameRig()
    {
        fWindow.reset();
        CarbonDispatchPendingEvents();
    }

    static DeviceInfo Info()
    {
        DeviceInfo info;
        info.fDeviceUID = U("name-rig");
        return info;
    }

    Zorbine::View* Root() { return fWindow->GetRootView(); }

    // Sets a channel name as the hardware would report it.
    void SetName(Value* v, char const* name) { fCore.fTexts[v->GetGlobalID()] = U(name); }
    void SetNumber(Value* v, float number) { fCore.fNumbers[v->GetGlobalID()] = number; }
    std::string Name(Value* v) { return v->GetString().utf8_str(); }
    // The texts the console wrote to the link, in order.
    std::vector<std::string> Writes() const
    {
        std::vector<std::string> out;
        for (auto const& line : fLog)
            if (line.compare(0, 7, "hwtext:") == 0)
                out.push_back(line);
        return out;
    }

    static void Key(char const* text, UInt8 code)
    {
        CarbonInjectKey(text, code, 0, 0);
        CarbonDispatchPendingEvents();
    }
    static void Type(char const* text)
    {
        for (char const* p = text; *p; ++p)
        {
            char one[2] = {*p, 0};
            Key(one, UInt8(*p));
        }
    }
    static void Click(Zorbine::View& v, float x, float y)
    {
        EventInjector::Down(v, x, y);
        EventInjector::Up(v, x, y);
        EventInjector::Dispatch();
    }

    devicerig::Log fLog;
    TextCore fCore;
    DeviceFXReference fModel;
    RigWindowClient fWindowClient;
    std::unique_ptr<Zorbine::Window> fWindow;
};

} // namespace ControlsTest
