#pragma once
// The pages' rig: an effects model on the model tests' strip link (every hardware send and commit
// logged), with chosen device features, a parent view for the pages, and helpers that change a
// Value as another control would.
#include "controls/ControlsTestKit.h"

#include "model/DeviceFXReference.h"
#include "model/DeviceRig.h"
#include "model/ParamID.h"
#include "model/UndoListManager.h"
#include "model/ValueControlPoints.h"

#include "UI/View.h"

#include <algorithm>
#include <string>

namespace PagesTest
{

constexpr uint32_t kBothFeatures = 0x1FF;                   // compressor (2) and leveler (3)
constexpr uint32_t kCompressorOnly = 0x1FF & ~(1u << 3);    // no leveler
constexpr uint32_t kNeither = 0x1FF & ~(1u << 2 | 1u << 3); // no dynamics at all

// The modifier bits a click carries: command, shift and option.
constexpr unsigned long kCommand = 0x100, kShift = 0x200, kOption = 0x800;

// Inputs: strips 0 and 1 mono, strip 2 the pair of channels 2 and 3, strips 3 and 4 mono.
// Outputs: two pairs.
inline devicerig::Shape PagesShape()
{
    devicerig::Shape shape;
    shape.inputs = 6;
    shape.outputs = 4;
    shape.inputPairs = {2};
    shape.outputPairs = {0, 2};
    return shape;
}

// An effects model that can hide an input strip's pair Value.
class PagesModel : public DeviceFXReference
{
public:
    PagesModel(DeviceInfo const& info, Traits const& traits) : DeviceFXReference(info, traits) {}
    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override
    {
        if (fHidePairValue && page == 0 && parameter == 7)
            return nullptr;
        return DeviceFXReference::GetInputChannelStripValueByName(strip, page, parameter, member);
    }
    Value* GetReverbValueByName(unsigned long page, unsigned long parameter) override
    {
        return fHideReverb ? nullptr : DeviceFXReference::GetReverbValueByName(page, parameter);
    }
    bool fHidePairValue = false;
    bool fHideReverb = false;
};

class FXRig
{
public:
    explicit FXRig(uint32_t features = kBothFeatures)
        : fCore(fLog, PagesShape()), fModel(Info(), TraitsWith(features))
    {
        ControlsTest::UseSkinPictures();
        fModel.SetCoreDevice(&fCore);
        fParent.SetDimensions(600, 500);
        // The interface reports input strip 2 (channels 2 and 3) as a pair.
        fModel.GetInputChannelStripValueByName(2, 0, 7, 0)->SetHardwareValue(1, 0);
    }

    static DeviceInfo Info()
    {
        DeviceInfo info;
        info.fDevType = 20;
        return info;
    }
    static DeviceFXReference::Traits TraitsWith(uint32_t features)
    {
        DeviceFXReference::Traits traits;
        traits.deviceFeatures = features;
        return traits;
    }

    // A compressor Value of an input (or output) strip.
    Value* Comp(unsigned long strip, unsigned long param, unsigned long side = 0, bool output = false)
    {
        return output ? fModel.GetOutputChannelStripValueByName(strip, kPageComp, param, side)
                      : fModel.GetInputChannelStripValueByName(strip, kPageComp, param, side);
    }
    ValuePreemptiveWithControlPoints* Handled(Value* v)
    {
        return dynamic_cast<ValuePreemptiveWithControlPoints*>(v);
    }
    Value* Reverb(unsigned long n) { return fModel.GetReverbValueByName(0, n); }

    // A change made by some other control, in hardware units.
    static void Set(Value* v, float hardware)
    {
        v->SetUIControlValue(v->ConvertToUIControlValue(hardware), 0, nullptr);
    }
    int Commits() const
    {
        return static_cast<int>(std::count_if(fLog.begin(), fLog.end(),
                                              [](std::string const& line)
                                              { return line.compare(0, 6, "commit") == 0; }));
    }

    devicerig::Log fLog;
    devicerig::StripCore fCore;
    PagesModel fModel;
    Zorbine::View fParent;
};

// A handle that counts the calls its Values make to it.
template <class Handle> class Counting : public Handle
{
public:
    using Handle::Handle;
    void SetValue(Value* v, float value) override
    {
        ++fCalls;
        Handle::SetValue(v, value);
    }
    using Handle::SetValue;
    int fCalls = 0;
};

inline std::string Utf8(UString const& s)
{
    return s.utf8_str();
}

} // namespace PagesTest
