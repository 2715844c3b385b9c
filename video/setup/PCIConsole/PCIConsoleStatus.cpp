// The status panels' rule (see PCIConsoleStatus.h).
#include "PCIConsole/PCIConsoleStatus.h"

#include "PCIConsole/PCIConsoleText.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/pci/PCIVideoConfig.h"

#include <unistd.h>

namespace Zorbine::PCIConsole
{

// Turns the state of a PCI card into the texts and colours of its lock, format and message panels.
// TakeStatusSnapshot reads the configuration into a plain StatusSnapshot, and ComputeStatusPanels
// derives the panels from that snapshot and a cache of localised texts, without touching the card.
// The clock source is first reduced to a Situation, which decides whether the input, the reference
// or both must match the current format. Those results colour the format panel and, while the card
// is not locked, select the message that explains why.
RGBAColor const kStatusYellow{1.0f, 0.8980392f, 0.32156864f, 1.0f};
RGBAColor const kStatusRed{1.0f, 0.0f, 0.1f, 1.0f};

namespace
{
// The status texts, fetched once.
struct Texts
{
    // The order of these members matters: StatusTexts fills them by position, so a new text must
    // go at the same place in both lists.
    UString offline, offlineEjectable, masterMode, inputFormat, refFormat, sdiFormat, noInput, noSDIInput,
        noRefInput, consolePreviewing, unknownPreviewing, unknownCapturing, unknownPlaying, appInUse,
        appPreviewing, appCapturing, appPlaying, captureIdle, playbackIdle, formatMismatch, refIncompatible,
        noInputDetected, noRefDetected, pbClockInput, captureRefNotSDI, hdWithSD, noSlow720pSDI, noSlow720p,
        genlockOn, genlockOff;
};

// The lookup happens on the first call and the result stays for the life of the program, so a
// later change of language would not reach these texts.
Texts const& StatusTexts()
{
    static Texts const texts{LookupString("PCIDeviceOffline"),
                             LookupString("PCIDeviceOfflineEjectable"),
                             LookupString("Master mode"),
                             LookupString("Input-Format"),
                             LookupString("REF-Format"),
                             LookupString("SDI-Format"),
                             LookupString("No input"),
                             LookupString("No SDI Input"),
                             LookupString("No Ref Input"),
                             LookupString("ConsolePreviewing"),
                             LookupString("Unknown-Previewing"),
                             LookupString("Unknown-Capturing"),
                             LookupString("Unknown-Playing"),
                             LookupString("App-InUse"),
                             LookupString("App-Previewing"),
                             LookupString("App-Capturing"),
                             LookupString("App-Playing"),
                             LookupString("Capture mode, idle"),
                             LookupString("Playback mode, idle"),
                             LookupString("Format * does not match"),
                             LookupString("REF format incompatible"),
                             LookupString("No input detected"),
                             LookupString("No REF input detected"),
                             LookupString("PB Clock Source = Input"),
                             LookupString("Capture REF In not SDI"),
                             LookupString("HD Format With SD Connector"),
                             LookupString("No slow 720p input use SDI"),
                             LookupString("No slow 720p input"),
                             LookupString("Genlock ON"),
                             LookupString("Genlock OFF")};
    return texts;
}

UString U(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}

// Where the card takes its clock from, as the panels tell it apart.
enum Situation : int
{
    kNoSituation = 0,
    kPlaybackInternal = 1,
    kFromInput = 2,
    kCaptureInternal = 3,
    kPlaybackFromRef = 4,
    kCaptureRefSDI = 5,
    kCaptureRefOther = 6
};

// The two modes have separate clock codes, so the mode must be known first: 0 means the input when
// capturing but the internal clock when playing back. An unlisted code gives kNoSituation, which
// leaves the format panel empty and yellow.
Situation SituationOf(StatusSnapshot const& s, bool capture)
{
    if (capture)
    {
        switch (s.captureClock)
        {
        case 0:
            return kFromInput;
        case 0x10000:
            return kCaptureInternal;
        case 0x20000:
            // One clock code covers two cases. With input 5 both the reference and the input
            // format are checked; with another input neither is, and an unlocked card gets the
            // captureRefNotSDI message.
            return s.inputSource == 5 ? kCaptureRefSDI : kCaptureRefOther;
        default:
            return kNoSituation;
        }
    }
    switch (s.playbackClock)
    {
    case 0x8000000:
        return kPlaybackFromRef;
    case 0x18000000:
        return kFromInput;
    case 0:
        return kPlaybackInternal;
    default:
        return kNoSituation;
    }
}

// Only the rates are compared; a 25 reference serves 50 and a 29.97 one 59.94.
bool RefRateMatches(unsigned long ref, unsigned long format)
{
    const unsigned long r = ref & 0x7000;
    const unsigned long f = format & 0x7000;
    // The doubling works one way only: reference 0x2000 serves format 0x5000, but reference 0x5000
    // does not serve format 0x2000.
    return r == f || (r == 0x2000 && f == 0x5000) || (r == 0x3000 && f == 0x6000);
}

// Takes the text by value, so the appended line never ends up in the cached Texts entry the caller
// passes.
UString WithPlaybackNote(UString text, bool capture, Texts const& t)
{
    if (!capture)
    {
        text.append(U("\n"));
        text.append(t.pbClockInput);
    }
    return text;
}
} // namespace

StatusPanels ComputeStatusPanels(StatusSnapshot const& s)
{
    Texts const& t = StatusTexts();
    StatusPanels p;
    p.lockColor = kStatusYellow;
    p.formatColor = kStatusYellow;
    p.messageColor = kStatusYellow;
    if (!s.available)
    {
        // The offline texts are shared with the firmware window, which names the card in them.
        p.message = Substitute(s.hotSwappable ? t.offlineEjectable : t.offline, U("*"), s.shortName);
        p.messageColor = kStatusRed;
        // An offline snapshot holds little beyond the card's name and hot-swap flag, so the result
        // is returned before any clock or format field is looked at.
        p.keepLockAndFormatColors = true;
        return p;
    }
    const bool capture = s.operationMode == 0;
    // Bit 0 of the last status is the lock; the other bits are ignored here.
    const bool locked = (s.lastStatus & 1) != 0;
    const unsigned long f = s.formatAndRate;

    p.lock = locked ? t.genlockOn : t.genlockOff;
    p.lockColor = locked ? kStatusYellow : kStatusRed;

    const Situation situation = SituationOf(s, capture);
    // Both pairs start as true so that a source the situation does not depend on can never raise a
    // problem or pick a message further down.
    bool hasInput = true, inputMatches = true;
    if (situation == kFromInput || situation == kCaptureRefSDI)
    {
        hasInput = s.hasDetected;
        // The input must equal the whole format and rate value, whereas a reference is compared by
        // rate alone. Without an input this is false too, so code that tells the two cases apart
        // must also test hasInput.
        inputMatches = hasInput && s.detected == f;
    }
    bool hasRef = true, refMatches = true;
    if (situation == kPlaybackFromRef || situation == kCaptureRefSDI)
    {
        hasRef = s.hasRef;
        refMatches = hasRef && RefRateMatches(s.ref, f);
    }

    bool problem = false;
    // Shared by the two situations that show a reference. It reads s.ref only when a reference was
    // detected.
    const auto refPart = [&]
    { return hasRef ? Substitute(t.refFormat, U("*"), GetConfigString(s.ref)) : t.noRefInput; };
    switch (situation)
    {
    case kCaptureInternal:
        p.format = t.masterMode;
        break;
    case kFromInput:
        p.format = hasInput ? Substitute(t.inputFormat, U("*"), GetConfigString(s.detected)) : t.noInput;
        problem = !inputMatches;
        break;
    case kPlaybackFromRef:
        p.format = refPart();
        problem = !refMatches;
        break;
    case kCaptureRefSDI:
        p.format = refPart();
        p.format.append(U("\n"));
        p.format.append(hasInput ? Substitute(t.sdiFormat, U("*"), GetConfigString(s.detected))
                                 : t.noSDIInput);
        // Yellow needs all four conditions. With an input of the wrong format and a matching
        // reference, the bracket is false and the panel turns red.
        problem = (hasInput && inputMatches && hasRef) ? !refMatches : true;
        break;
    default:
        break;
    }
    p.formatColor = problem ? kStatusRed : kStatusYellow;

    // A locked card reports who is using it, never a format complaint, even if the format panel
    // has just turned red. The first match wins: audio message, idle, this program, then another
    // client.
    if (locked)
    {
        if (s.audioPageShown && s.hasAudioMessage)
            p.message = s.audioMessage;
        else if (s.isocPriority == 0)
            p.message = capture ? t.captureIdle : t.playbackIdle;
        else if (s.thisProgramHolds)
            p.message = t.consolePreviewing;
        else
        {
            const bool previewing = capture && s.captureType == 0;
            // Without a client name, the user is called unknown only if video is active somewhere;
            // otherwise the card is shown as idle although its priority is not 0.
            if (s.clientName.empty())
            {
                if (s.activeAnywhere)
                    p.message = previewing ? t.unknownPreviewing
                                : capture  ? t.unknownCapturing
                                           : t.unknownPlaying;
                else
                    p.message = capture ? t.captureIdle : t.playbackIdle;
            }
            else
            {
                // Inactivity is tested first, so a named client that holds the card without
                // running video gets the in-use text whatever the mode.
                UString const& text = !s.activeAnywhere ? t.appInUse
                                      : previewing      ? t.appPreviewing
                                      : capture         ? t.appCapturing
                                                        : t.appPlaying;
                p.message = Substitute(text, U("*"), s.clientName);
            }
        }
    }
    else if (situation == kCaptureRefOther)
        p.message = t.captureRefNotSDI;
    else if (s.compatibility == 1)
        p.message = WithPlaybackNote(t.hdWithSD, capture, t);
    else if (s.compatibility == 2)
        p.message = WithPlaybackNote(
            Substitute(s.oqlSDI ? t.noSlow720pSDI : t.noSlow720p, U("*"), GetConfigString(f)), capture, t);
    else if (!hasRef)
        p.message = t.noRefDetected;
    else if (!refMatches)
        p.message = t.refIncompatible;
    else if (inputMatches)
        p.message = UString();
    else if (!hasInput)
        p.message = WithPlaybackNote(t.noInputDetected, capture, t);
    else
        p.message =
            WithPlaybackNote(Substitute(t.formatMismatch, U("*"), GetConfigString(s.detected)), capture, t);
    return p;
}

// The service's flags and name are read before the availability test because the offline message
// needs them; the rest is read only from an available card.
StatusSnapshot TakeStatusSnapshot(VideoConfig& config, PCIVideoConfig& pci)
{
    StatusSnapshot s;
    s.available = config.IsHWAvailable();
    s.hotSwappable = config.GetService().IsHotSwappable();
    s.oqlSDI = config.GetSoftwareID() == 2;
    s.shortName = config.GetService().GetShortName();
    if (!s.available)
        return s;
    s.operationMode = config.GetOperationMode();
    s.compatibility = pci.CheckInputSourceCompatibility();
    s.lastStatus = config.GetLastStatus();
    VideoConfig::ConfigMode* mode = config.GetPCIConfigMode();
    auto* pciMode = dynamic_cast<VideoConfig::PCIConfigMode*>(mode);
    // Format and rate are joined into one value so that it compares directly with the detected
    // format. A null mode, or one that is not a PCIConfigMode, gives 0.
    s.formatAndRate = pciMode ? (pciMode->GetFormat() | pciMode->GetFrameRateID()) : 0;
    s.captureClock = pci.GetCaptureClockSource();
    s.playbackClock = config.GetPlaybackClockSource();
    s.inputSource = config.GetInputSource();
    // The detected format and, below, the reference are filled in through the argument; the
    // returned flag says whether the value may be used.
    s.hasDetected = pci.GetDetectedVideoFormat(s.detected);
    s.hasRef = pci.GetDetectedRefInFormat(s.ref);
    s.isocPriority = config.GetCurIsocPriority();
    if (s.isocPriority != 0)
    {
        // The client's details are fetched only when another process owns the card, the one case
        // in which the message uses them.
        s.thisProgramHolds = config.GetOwningProcessID() == static_cast<long>(getpid());
        if (!s.thisProgramHolds)
        {
            s.activeAnywhere = pci.IsVideoActiveAnywhere();
            s.captureType = pci.GetCaptureType();
            s.clientName = pci.GetVideoClientName();
        }
    }
    return s;
}

} // namespace Zorbine::PCIConsole
