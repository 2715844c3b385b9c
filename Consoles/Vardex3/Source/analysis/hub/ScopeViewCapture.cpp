// The oscilloscope's step at every analysis batch: trigger gating (method, holdoff, single sweep,
// pause), the capture of the newest window or the continuation of the last sweep, the trigger
// light, the redraw of what changed and the level meters.
#include "hub/ScopeParts.h"
#include "hub/ScopeView.h"

#include "graph/GraphData.h"
#include "graph/GraphPane.h"

#include <algorithm>

void ScopeView::SetTriggerButtonDown(bool down)
{
    fTriggerButtonDown = down;
    if (down)
        fSingleSweepArmed = true;
}

void ScopeView::SetScopeLevelMeters(ScopeLevelMeter* left, ScopeLevelMeter* right)
{
    fLeftMeter = left;
    fRightMeter = right;
}

void ScopeView::UpdateVisibleTraces()
{
    switch (fViewMode)
    {
    case kViewRight:
        fTopPane->UpdatePlot(fTraces[1]);
        break;
    case kViewSplitScreen:
        fTopPane->UpdatePlot(fTraces[0]);
        fBottomPane->UpdatePlot(fTraces[2]);
        break;
    case kViewShared:
        fTopPane->UpdatePlot(fTraces[0]);
        fTopPane->UpdatePlot(fTraces[1]);
        break;
    case kViewLeft:
    case kViewAdd:
    case kViewSubtract:
        fTopPane->UpdatePlot(fTraces[0]);
        break;
    }
}

void ScopeView::UpdateLines()
{
    fTopPane->UpdatePlot(fTriggerLines[0]);
    fBottomPane->UpdatePlot(fTriggerLines[1]);
    fTopPane->UpdatePlot(fLevelLines[0]);
    fTopPane->UpdatePlot(fLevelLines[1]);
    fBottomPane->UpdatePlot(fLevelLines[2]);
    fBottomPane->UpdatePlot(fLevelLines[3]);
    fTopPane->UpdatePlot(fZeroLines[0]);
    fBottomPane->UpdatePlot(fZeroLines[1]);
}

void ScopeView::EndOfCallBack(FFTProcessor const& fft, unsigned long samples, unsigned long, unsigned long)
{
    const double now = fClock();

    // Gating; the trigger button overrides the holdoff and forces a window without a match.
    bool force = false, blocked = false;
    switch (fTrigger.fMode)
    {
    case kTriggerAuto:
    case kTriggerNormal:
        force = fTriggerButtonDown;
        if (fLastCaptureTime + fHoldoff > now)
            blocked = !fTriggerButtonDown;
        break;
    case kTriggerSingle:
        blocked = !fSingleSweepArmed;
        break;
    default:
        break;
    }
    fTrigger.fForceDisplay = force;

    // Search fields: the samples this batch brought, at most 8192. The template takes at most the
    // 2048 samples its arrays hold: a longer template is refused by the processor's geometry check,
    // so a batch of more than 2048 samples would otherwise capture nothing.
    FFTProcessor::ClientData& current = *fCurrent;
    const unsigned long fresh = std::min<unsigned long>(samples, kMaxSearchLength);
    current.fTemplateLength = uint32_t(std::min<unsigned long>(fresh, FFTProcessor::kTemplateCopyLength));
    unsigned long search = std::min<unsigned long>(kBaseSearchLength + samples, kMaxSearchLength);
    if (search > kBaseSearchLength)
        search -= kSearchTrim;
    current.fStableSearchLength = uint32_t(search);

    bool captured = false;
    if (current.fWindowLength != 0 && samples != 0)
    {
        if (!fPaused && !blocked)
        {
            captured = fft.GetCurrentTimeBuffer(current, fViewInfo, fTrigger, fStabilizeMethod);
            if (captured)
            {
                fContinuation->fDestOffset = current.fDestOffset + current.fWindowLength;
                fLastCaptureTime = now;
                fSingleSweepArmed = false;
            }
        }
        if (!captured)
        {
            // Completes the last sweep to the right with the samples that arrived since.
            FFTProcessor::ClientData& more = *fContinuation;
            const long room = long(kPoints) - long(more.fDestOffset);
            const unsigned long back = current.fSamplesAfterWindow + samples;
            if (room > 0)
            {
                more.fWindowLength =
                    uint32_t(std::min<unsigned long>(static_cast<unsigned long>(room), back));
                if (fft.GetOlderTimeBuffer(more, fViewInfo, back))
                {
                    current.fSamplesAfterWindow = 0;
                    more.fDestOffset += more.fWindowLength;
                }
            }
        }
    }

    if (fTriggerIndicator != nullptr)
        fTriggerIndicator->SetIndicator(captured  ? kTriggerIndicatorTriggered
                                        : blocked ? kTriggerIndicatorOff
                                                  : kTriggerIndicatorWaiting);

    if ((captured || fPlotsDirty) && fViewMode <= kViewSubtract)
        UpdateVisibleTraces();
    if (fLinesDirty)
        UpdateLines();
    if (captured || fPlotsDirty || fLinesDirty)
    {
        fTopPane->UpdateGraph();
        if (fViewMode == kViewSplitScreen)
            fBottomPane->UpdateGraph();
    }
    fPlotsDirty = false;
    fLinesDirty = false;

    if (fLeftMeter == nullptr || fRightMeter == nullptr)
        return;
    FFTProcessor::MinMaxValues const& m = *fft.GetMinMax();
    GraphPane* top = fTopPane.get();
    switch (fViewMode)
    {
    case kViewLeft:
        fLeftMeter->SetMinMax(top, m.fLeftMin, m.fLeftMax);
        break;
    case kViewRight:
        fLeftMeter->SetMinMax(top, m.fRightMin, m.fRightMax);
        break;
    case kViewSplitScreen:
        fLeftMeter->SetMinMax(top, m.fLeftMin, m.fLeftMax);
        fRightMeter->SetMinMax(fBottomPane.get(), m.fRightMin, m.fRightMax);
        break;
    case kViewShared:
        fLeftMeter->SetMinMax(top, m.fLeftMin, m.fLeftMax);
        fRightMeter->SetMinMax(top, m.fRightMin, m.fRightMax);
        break;
    case kViewAdd:
        fLeftMeter->SetMinMax(top, m.fSumMin, m.fSumMax);
        break;
    case kViewSubtract:
        fLeftMeter->SetMinMax(top, m.fDiffMin, m.fDiffMax);
        break;
    }
}
