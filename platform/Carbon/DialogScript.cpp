// The queued answers and the record of shown dialogs of the offscreen back end.
#include "Carbon/DialogScript.h"

#include <deque>

#include "DialogsInternal.h"

namespace
{
// Holds one process-wide set of queued answers and records, reached through TheScript. The
// scripting calls append to the back of a queue and the Take functions remove from its front, so
// answers of one kind come out in the order they were given; alerts and file dialogs have separate
// queues. The Record functions append to lists that the CarbonShown calls hand out by reference.
struct Script
{
    std::deque<CarbonAlertAnswer> alerts;
    std::deque<CarbonFileDialogAnswer> files;
    std::vector<CarbonShownAlert> shownAlerts;
    std::vector<CarbonShownFileDialog> shownFiles;
};

Script& TheScript()
{
    static Script s;
    return s;
}
} // namespace

void CarbonScriptAlert(CarbonAlertAnswer const& answer)
{
    TheScript().alerts.push_back(answer);
}

void CarbonScriptFileDialog(CarbonFileDialogAnswer const& answer)
{
    TheScript().files.push_back(answer);
}

void CarbonResetDialogScript()
{
    // Indexes and references into the records obtained before this are stale afterwards.
    TheScript() = Script{};
}

std::vector<CarbonShownAlert> const& CarbonShownAlerts()
{
    return TheScript().shownAlerts;
}

std::vector<CarbonShownFileDialog> const& CarbonShownFileDialogs()
{
    return TheScript().shownFiles;
}

namespace carbon
{
bool TakeAlertAnswer(CarbonAlertAnswer& answer)
{
    auto& q = TheScript().alerts;
    if (q.empty())
        return false;
    answer = q.front();
    q.pop_front();
    return true;
}

bool TakeFileDialogAnswer(CarbonFileDialogAnswer& answer)
{
    auto& q = TheScript().files;
    if (q.empty())
        return false;
    answer = q.front();
    q.pop_front();
    return true;
}

CarbonShownAlert& RecordAlert(CarbonShownAlert const& shown)
{
    TheScript().shownAlerts.push_back(shown);
    return TheScript().shownAlerts.back();
}

// Gives an index rather than a reference because a later push_back may move the records; the index
// holds until a reset.
size_t RecordFileDialog(CarbonShownFileDialog const& shown)
{
    TheScript().shownFiles.push_back(shown);
    return TheScript().shownFiles.size() - 1;
}

CarbonShownFileDialog& RecordedFileDialog(size_t index)
{
    return TheScript().shownFiles[index];
}
} // namespace carbon
