#pragma once
// The strips' rigs: the effects device model on the model tests' strip link (features, hidden
// Values and every send logged), a simulated interface through the real effects link, and the
// helpers that describe where a strip put its controls.
#include "support/GoldenText.h"
#include "support/TestPaths.h"
#include "links/LinkRig.h"

#include "controls/ControlsTestKit.h"
#include "controls/ValueButtons.h"

#include "model/DeviceFXReference.h"
#include "model/DeviceRig.h"
#include "model/ParamID.h"

#include "UI/ChainOfCommand.h"
#include "UI/View.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <unistd.h>

namespace StripsTest
{

// Inputs: strips 0 and 1 mono, strip 2 the pair of channels 2 and 3, strips 3 to 5 mono.
// Outputs: strip 0 the pair 0-1, strip 1 the pair 2-3, strips 2 and 3 mono.
inline devicerig::Shape StripsShape(unsigned long inputs = 7)
{
    devicerig::Shape shape;
    shape.inputs = inputs;
    shape.outputs = 6;
    shape.inputPairs = {2};
    shape.outputPairs = {0, 2};
    return shape;
}

// The effects model with chosen features and Values that a test can hide: (section, page,
// parameter) of the input (1), output (4), mix bus (3) or device (6) tables.
class StripsModel : public DeviceFXReference
{
public:
    using DeviceFXReference::DeviceFXReference;
    using Key = std::tuple<unsigned long, unsigned long, unsigned long>;

    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override
    {
        return Hidden(kSectionInput, page, parameter)
                   ? nullptr
                   : DeviceFXReference::GetInputChannelStripValueByName(strip, page, parameter, member);
    }
    Value* GetOutputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                            unsigned long member) override
    {
        return Hidden(kSectionOutput, page, parameter)
                   ? nullptr
                   : DeviceFXReference::GetOutputChannelStripValueByName(strip, page, parameter, member);
    }
    Value* GetDeviceValueByName(unsigned long parameter) override
    {
        return Hidden(kSectionDevice, 0, parameter) ? nullptr
                                                    : DeviceFXReference::GetDeviceValueByName(parameter);
    }
    bool Hidden(unsigned long section, unsigned long page, unsigned long parameter) const
    {
        return fHidden.count({section, page, parameter}) != 0;
    }
    std::set<Key> fHidden;
};

// n mono inputs and the usual outputs.
inline devicerig::Shape MonoInputs(unsigned long n)
{
    devicerig::Shape shape = StripsShape(n);
    shape.inputPairs.clear();
    return shape;
}

// Device features 0 to 31, one bit each (the effects models: 0 to 8).
inline DeviceFXReference::Traits FeatureTraits(uint32_t deviceFeatures = 0x1FF)
{
    DeviceFXReference::Traits traits;
    traits.deviceFeatures = deviceFeatures;
    return traits;
}

class FXRig
{
public:
    explicit FXRig(DeviceFXReference::Traits const& traits = FeatureTraits(),
                   devicerig::Shape const& shape = StripsShape())
        : fCore(fLog, shape), fModel(Info(), traits)
    {
        ControlsTest::UseSkinPictures();
        fModel.SetCoreDevice(&fCore);
        fParent.SetDimensions(3000, 400);
        fParent.ShowHide(true);
        // The interface reports the input pairs as pairs.
        for (unsigned long first : shape.inputPairs)
            if (Value* pair = fModel.GetInputChannelValueByName(first, 0, 7))
                pair->SetHardwareValue(1, 0);
    }
    static DeviceInfo Info()
    {
        DeviceInfo info;
        info.fDevType = 10;
        // Each rig is a device of its own: no rig reads the positions an earlier one stored, also
        // when the program runs outside the tests' scratch home.
        static int rigs = 0;
        info.fDeviceUID = UString("strips-rig-" + std::to_string(getpid()) + "-" + std::to_string(++rigs),
                                  UString::kUTF8Encoding);
        return info;
    }
    Value* Device(unsigned long parameter) { return fModel.GetDeviceValueByName(parameter); }
    // A change another control makes, in UI units.
    static void Set(Value* v, float ui) { v->SetUIControlValue(ui, 0, nullptr); }

    devicerig::Log fLog;
    devicerig::StripCore fCore;
    StripsModel fModel;
    Zorbine::RequestHandler fHandler;
    Zorbine::View fParent;
};

inline std::string Number(float v)
{
    return ControlsTest::Num(v);
}

// "x,y wxh shown" (or "hidden"): where a control sits in its strip.
inline std::string Place(Zorbine::View const& view)
{
    const Zorbine::Point o = view.GetOrigin();
    const Zorbine::Size s = view.GetDimensions();
    return Number(o.x) + "," + Number(o.y) + " " + Number(s.width) + "x" + Number(s.height) +
           (view.IsVisible() ? " shown" : " hidden");
}

// The caption a text button draws.
inline std::string Caption(ButtonView& button)
{
    ControlsTest::RecordingCanvas canvas;
    button.Draw(canvas);
    for (std::string const& op : canvas.fOps)
        if (op.rfind("layout [", 0) == 0)
            return op.substr(8, op.find(']') - 8);
    return "";
}

// One line per control: "name: place [caption]".
class LayoutText
{
public:
    void Add(std::string const& name, Zorbine::View const* view, std::string const& caption = "")
    {
        fOut << name << ": " << (view != nullptr ? Place(*view) : std::string("none"));
        if (!caption.empty())
            fOut << " [" << caption << "]";
        fOut << "\n";
    }
    void Button(std::string const& name, ButtonView* button)
    {
        Add(name, button, button != nullptr ? Caption(*button) : std::string());
    }
    void Heading(std::string const& text) { fOut << "== " << text << "\n"; }
    std::string Text() const { return fOut.str(); }

private:
    std::ostringstream fOut;
};

// Compares a text with a golden file of this folder; STRIPS_UPDATE_GOLDEN=1 rewrites the file.
inline void ExpectGolden(std::string const& text, std::string const& name)
{
    testsupport::ExpectGoldenText(text, testsupport::SourcePath(STRIPS_TEST_DIR), name,
                                  "STRIPS_UPDATE_GOLDEN");
}

} // namespace StripsTest
