/*
 * Frees the objects a page owns and decides which output of a multiplexor is live.
 * Multiplexor::Update asks GetCurrentlySelectedOutput for the output matching fState, then sends
 * the change through that output's dependencies and widgets. Clearing multiplexors also frees
 * their outputs and, through these, the outputs' widgets.
 */
#include "osc/OSCPage.h"

namespace
{
template <class T> void DeleteFromLast(std::vector<T*>& list)
{
    while (!list.empty())
    {
        delete list.back();
        list.pop_back();
    }
}
} // namespace

void OSC::Multiplexor::Output::ClearWidgetList()
{
    DeleteFromLast(fWidgets);
}

void OSC::Multiplexor::ClearOutputs()
{
    DeleteFromLast(fOutputs);
}

std::vector<OSC::Multiplexor::Output*>::const_iterator OSC::Multiplexor::GetCurrentlySelectedOutput() const
{
    // Without this test an empty state would match the first output, since the loop below would
    // find nothing to contradict it.
    if (fState.empty())
        return fOutputs.end();
    for (auto output = fOutputs.begin(); output != fOutputs.end(); ++output)
    {
        bool match = true;
        for (auto const& [address, value] : fState)
        {
            auto condition = (*output)->fConditions.find(address);
            // Values must be exactly equal. An output lacking a state address fails, but
            // conditions on addresses absent from the state are ignored.
            if (condition == (*output)->fConditions.end() || condition->second != value)
            {
                match = false;
                break;
            }
        }
        if (match)
            return output;
    }
    return fOutputs.end();
}

bool OSC::Multiplexor::Update(unsigned long globalID)
{
    auto selected = GetCurrentlySelectedOutput();
    if (selected == fOutputs.end())
        return false;
    Output& output = **selected;
    bool any = false;
    auto found = output.fDependencies.find(globalID);
    if (found != output.fDependencies.end())
    {
        fDevice->SendParameter(globalID, found->second, false);
        any = true;
    }
    // Filled by FindDependency but not read here; just its yes or no matters. A parameter can
    // reach both the dependency table and several widgets, so the search does not stop at the
    // first hit.
    std::vector<unsigned long> scratch;
    for (OSCWidget* widget : output.fWidgets)
    {
        if (widget->FindDependency(globalID, scratch))
        {
            widget->Update(globalID);
            any = true;
        }
    }
    return any;
}

OSCPage::~OSCPage()
{
    ClearMultiplexors();
    ClearWidgets();
    ClearPreprocessingWidgets();
}

void OSCPage::ClearMultiplexors()
{
    DeleteFromLast(fMultiplexors);
}

void OSCPage::ClearWidgets()
{
    DeleteFromLast(fWidgets);
}

void OSCPage::ClearPreprocessingWidgets()
{
    DeleteFromLast(fPreprocessingWidgets);
}

bool OSCPage::GetOutputIsVisible() const
{
    return fFollowsDeviceFlip ? fDevice->GetDeviceFlip() : fOutputsShown;
}
