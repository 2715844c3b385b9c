#pragma once
// What the PCI console's three status panels show, decided from one snapshot of the card's
// configuration and status: a pure rule, so that each situation can be tried from a table.
#include "UI/UITypes.h"
#include "UString/UString.h"

class PCIVideoConfig;
class VideoConfig;

namespace Zorbine::PCIConsole
{

extern RGBAColor const kStatusYellow; // 1.0, 229/255, 82/255, 1.0
extern RGBAColor const kStatusRed;    // 1.0, 0.0, 0.1, 1.0

constexpr unsigned long kOperationModePlayback = 0x40000000;

// The card as the status rule sees it. Fields that a situation does not look at may hold anything.
struct StatusSnapshot
{
    bool available = true;     // IsHWAvailable()
    bool hotSwappable = false; // VideoService::IsHotSwappable()
    bool oqlSDI = false;       // software id 2
    UString shortName;         // VideoService::GetShortName(), for the offline texts' "*"
    unsigned long operationMode = 0;
    int compatibility = 0;           // CheckInputSourceCompatibility()
    unsigned long lastStatus = 0;    // bit 0: locked
    unsigned long formatAndRate = 0; // the configured format ORed with its rate id
    unsigned long captureClock = 0;
    unsigned long playbackClock = 0;
    unsigned long inputSource = 0;
    bool hasDetected = false; // GetDetectedVideoFormat
    unsigned long detected = 0;
    bool hasRef = false; // GetDetectedRefInFormat
    unsigned long ref = 0;
    bool audioPageShown = false;  // the Audio page is the current page
    bool hasAudioMessage = false; // the audio page's GetAudioMessage answered true
    UString audioMessage;
    unsigned long isocPriority = 0; // GetCurIsocPriority()
    bool thisProgramHolds = false;  // this process holds the streaming hardware
    bool activeAnywhere = false;    // IsVideoActiveAnywhere()
    unsigned long captureType = 0;  // GetCaptureType()
    UString clientName;             // GetVideoClientName()
};

struct StatusPanels
{
    UString lock, message, format;
    RGBAColor lockColor, messageColor, formatColor;
    // The card is offline: the lock and format panels keep the colours they had.
    bool keepLockAndFormatColors = false;
};

// The three panels' texts and colours for the snapshot. The texts come from the string table,
// fetched on the first call and kept for the life of the program.
StatusPanels ComputeStatusPanels(StatusSnapshot const& s);

// The snapshot of a card's configuration (its current page and audio message are the caller's).
StatusSnapshot TakeStatusSnapshot(VideoConfig& config, PCIVideoConfig& pci);

} // namespace Zorbine::PCIConsole
