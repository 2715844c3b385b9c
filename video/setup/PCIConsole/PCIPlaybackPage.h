#pragma once
// The OQL-SDI's Playback page: how a paused interlaced frame is shown, the time code offset and
// drop-frame mode sent with playback, and the playback colour correction.
#include "UI/View.h"
#include "UI/ViewList.h"
#include "lib/VideoConfig.h"

#include <memory>

class ASCCDLControl;

namespace Zorbine::PCIConsole
{
class PlaybackPage : public View, public ViewList
{
public:
    explicit PlaybackPage(VideoConfigPtr config);
    ~PlaybackPage() override;
    ASCCDLControl& GetColorCorrection() { return *fColorCorrection; }

private:
    std::unique_ptr<ASCCDLControl> fColorCorrection;
};

} // namespace Zorbine::PCIConsole
