#pragma once
// The classic console's rigs: the earlier models' device models on a link stand-in with as many
// channels as a test wants, a window manager that records the widths asked for, and helpers that
// describe where the strips put their controls and compare the text with golden files.
#include "support/GoldenText.h"
#include "support/TestPaths.h"
#include "controls/ControlsTestKit.h"

#include "classic/ConsoleUILegacy.h"
#include "classic/InputUILegacy.h"
#include "classic/InputsUILegacy.h"
#include "classic/MixMasterUILegacy.h"
#include "classic/MixUILegacy.h"

#include "controls/ButtonView.h"
#include "controls/ConsoleWindows.h"
#include "model/LegacyRig.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "UI/ChainOfCommand.h"
#include "UI/View.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace ClassicTest
{

// A device UID no earlier rig of the run used, so that no rig reads what another stored.
inline UString FreshUID(std::string const& stem = "classic")
{
    static int n = 0;
    return UString(stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++n), UString::kUTF8Encoding);
}

// The strip and device parameters a test hides from the console.
struct HiddenParameters
{
    std::set<unsigned long> input;  // input strip parameters of page 0
    std::set<unsigned long> device; // device parameters
};

template <class Base> class Hiding : public Base, public HiddenParameters
{
public:
    using Base::Base;
    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override
    {
        return page == 0 && input.count(parameter) != 0
                   ? nullptr
                   : Base::GetInputChannelStripValueByName(strip, page, parameter, member);
    }
    Value* GetDeviceValueByName(unsigned long parameter) override
    {
        return device.count(parameter) != 0 ? nullptr : Base::GetDeviceValueByName(parameter);
    }
};

// A number of a device's preference set, read and written as the program's other parts do.
inline void StorePref(UString const& domain, char const* key, long value)
{
    Zorbine::Preference prefs(domain);
    prefs.SetNumericProperty(UString(key, UString::kUTF8Encoding), value);
}
inline bool ReadPref(UString const& domain, char const* key, long& value)
{
    Zorbine::Preference prefs(domain);
    return prefs.GetNumericProperty(UString(key, UString::kUTF8Encoding), value);
}

// The model of a DevType on a link stand-in, with parameters a test can hide.
struct ModelRig
{
    // pairs: the first channels of the input pairs the interface reports.
    explicit ModelRig(DevType type, std::set<unsigned long> const& pairs = {}, unsigned long inputs = 18,
                      UString uid = FreshUID(), unsigned long outputs = 18, unsigned long hostInputs = 8)
        : core(inputs, outputs, hostInputs)
    {
        ControlsTest::UseSkinPictures();
        for (unsigned long first : pairs)
            LegacyCoreDevice::Pair(core.fInputs, first);
        core.Refresh();
        DeviceInfo info;
        info.fDevType = type;
        info.fDeviceUID = uid;
        model = MakeModelWithInfo(info);
        model->SetCoreDevice(&core);
        for (unsigned long first : pairs)
            if (Value* v = model->GetInputChannelValueByName(first, 0, 7))
                v->SetHardwareValue(1, 0);
        parent.SetDimensions(4000, 600);
        parent.ShowHide(true);
    }
    ~ModelRig() { model->SetCoreDevice(nullptr); }
    template <class M> std::unique_ptr<DeviceLegacy> Make(DeviceInfo const& info)
    {
        auto m = std::make_unique<Hiding<M>>(info);
        hidden = m.get();
        return m;
    }
    std::unique_ptr<DeviceLegacy> MakeModelWithInfo(DeviceInfo const& info)
    {
        switch (info.fDevType)
        {
        case 3:
            return Make<DeviceBriskoHD>(info);
        case 4:
            return Make<DeviceMolvan>(info);
        case 5:
            return Make<DeviceGlendo>(info);
        case 6:
            return Make<DevicePexar>(info);
        case 7:
            return Make<DeviceDravo>(info);
        case 8:
        case 9:
            return Make<DeviceZel3>(info);
        case 17:
            return Make<DeviceTarnel>(info);
        case 19:
            return Make<DeviceFenno>(info);
        default:
            return Make<DeviceZozovoz2>(info);
        }
    }
    Value* Input(unsigned long strip, unsigned long parameter, unsigned long member = 0)
    {
        return model->GetInputChannelStripValueByName(strip, 0, parameter, member);
    }
    Value* DeviceValue(unsigned long parameter) { return model->GetDeviceValueByName(parameter); }
    // A change another control makes, in UI units.
    static void Set(Value* v, float ui) { v->SetUIControlValue(ui, 0, nullptr); }

    LegacyCoreDevice core;
    HiddenParameters* hidden = nullptr;
    std::unique_ptr<DeviceLegacy> model;
    Zorbine::RequestHandler handler{nullptr};
    Zorbine::View parent;
};

// The window manager as the console reaches it: the widths it was asked for.
class RecordingWindows : public WindowManagerClient
{
public:
    void WindowClosedNotification(Zorbine::View*) override {}
    void Resize(ConsoleUI*, unsigned long width) override { fWidths.push_back(width); }
    void Resize(Zorbine::View*, Zorbine::Size) override {}
    void CancelModalWindow() override {}
    std::vector<unsigned long> fWidths;
};

inline std::string Num(float v)
{
    return ControlsTest::Num(v);
}

// "x,y wxh shown" (or "hidden").
inline std::string Place(Zorbine::View const& view)
{
    const Zorbine::Point o = view.GetOrigin();
    const Zorbine::Size s = view.GetDimensions();
    return Num(o.x) + "," + Num(o.y) + " " + Num(s.width) + "x" + Num(s.height) +
           (view.IsVisible() ? " shown" : " hidden");
}

// The texts a control draws, in order.
template <class Control> std::vector<std::string> Texts(Control& control)
{
    ControlsTest::RecordingCanvas canvas;
    control.Draw(canvas);
    std::vector<std::string> texts;
    for (std::string const& op : canvas.fOps)
        if (op.rfind("text [", 0) == 0 || op.rfind("layout [", 0) == 0)
            texts.push_back(op.substr(op.find('[') + 1, op.find(']') - op.find('[') - 1));
    return texts;
}

// The help texts of every flyover entry of a client, one line each: "rect: a b c d".
inline std::string Help(LCDClient const& client)
{
    std::string out;
    for (size_t i = 0; i < client.NumEntries(); ++i)
    {
        LCDClient::FlyoverEntry const& e = client.Entry(i);
        out += ControlsTest::Str(e.rect) + ":";
        for (eLCDString id : e.strings)
            out += std::string(" ") + (id == 0 ? "-" : LCDLegacyStrings::Key(id));
        out += "\n";
    }
    return out;
}

// Compares a text with a golden file of this folder; CLASSIC_UPDATE_GOLDEN=1 rewrites the file.
inline void ExpectGolden(std::string const& text, std::string const& name)
{
    testsupport::ExpectGoldenText(text, testsupport::SourcePath(CLASSIC_TEST_DIR), name,
                                  "CLASSIC_UPDATE_GOLDEN");
}

} // namespace ClassicTest
