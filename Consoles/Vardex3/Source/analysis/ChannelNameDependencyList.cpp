/*
 * Looks up the Values that channel names depend on, attaches one control to them and keeps their
 * pointers, so that a changed Value can be recognised by comparing addresses. Connect fills the
 * pointers, the queries read them and Disconnect clears them, so nothing matches before the first
 * or after the last.
 */
#include "analysis/ChannelNameDependencyList.h"

#include "model/Device.h"
#include "model/Value.h"

#include <algorithm>

namespace
{
constexpr unsigned long kActiveIOParameter = 2;
constexpr unsigned long kLeftScopeHostInParameter = 16;
constexpr unsigned long kRightScopeHostInParameter = 17;
constexpr unsigned long kHostInputSection = 8;
constexpr unsigned long kHostInputAssignParameter = 1;

// Passes null through, so a parameter the device does not have just leaves a null entry that the
// other methods skip.
Value* Bind(Value* v, UIControl* control)
{
    if (v != nullptr)
        v->SetUIControl(control);
    return v;
}
} // namespace

AnalysisToolsChannelNameDependencyList::AnalysisToolsChannelNameDependencyList(Device* device)
    : fDevice(device)
{
}

AnalysisToolsChannelNameDependencyList::~AnalysisToolsChannelNameDependencyList() = default;

void AnalysisToolsChannelNameDependencyList::Connect(UIControl* control)
{
    if (fDevice == nullptr)
        return;
    fActiveIO = Bind(fDevice->GetDeviceValueByName(kActiveIOParameter), control);
    fLeftHostIn = Bind(fDevice->GetDeviceValueByName(kLeftScopeHostInParameter), control);
    fRightHostIn = Bind(fDevice->GetDeviceValueByName(kRightScopeHostInParameter), control);
    const unsigned long n = fDevice->GetNumHostInputs();
    fHostInputAssign.resize(n, nullptr);
    // Index i stays the host input's number because a missing Value keeps its slot as null.
    for (unsigned long i = 0; i < n; ++i)
        fHostInputAssign[i] =
            Bind(fDevice->GetValueByName(kHostInputSection, i, 0, kHostInputAssignParameter), control);
}

void AnalysisToolsChannelNameDependencyList::Disconnect(UIControl* control)
{
    // Loops over the addresses of the members so that each one can be reset to null here.
    for (Value** v : {&fActiveIO, &fLeftHostIn, &fRightHostIn})
    {
        if (*v != nullptr)
            (*v)->DisconnectUIControl(control);
        *v = nullptr;
    }
    for (Value* v : fHostInputAssign)
        if (v != nullptr)
            v->DisconnectUIControl(control);
    fHostInputAssign.clear();
}

bool AnalysisToolsChannelNameDependencyList::IsAScopeHostInIDValue(Value* v) const
{
    // Unbound members are null, so without the first test a null argument would count as a match.
    return v != nullptr && (v == fLeftHostIn || v == fRightHostIn);
}

bool AnalysisToolsChannelNameDependencyList::IsAHostInputAssignValue(Value* v) const
{
    return v != nullptr &&
           std::find(fHostInputAssign.begin(), fHostInputAssign.end(), v) != fHostInputAssign.end();
}

bool AnalysisToolsChannelNameDependencyList::IsADependency(Value* v) const
{
    return IsAHostInputAssignValue(v) || IsAScopeHostInIDValue(v) || (v != nullptr && v == fActiveIO);
}
