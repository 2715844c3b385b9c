/*
 * Runs an analysis hub and an oscilloscope view on simulated data and saves the view as a PNG.
 * Parse fills Options, and Run joins a device model to a ScopeLink, whose stream supplies the
 * scope packets. The hub and the view read the same virtual clock, which the tick loop moves
 * forward together with the stream before it calls the hub's timer function by hand. Once the
 * ticks are done, Capture draws the window offscreen and cuts the view out of it. The objects hold
 * pointers to one another, so the order in which Run creates, detaches and destroys them matters.
 */
#include "scope_demo/ScopeDemo.h"

#include "hub/KQEQAnalysisController.h"
#include "hub/ScopeView.h"

#include "model/DeviceFXModels.h"
#include "model/StandInCoreDevice.h"

#include "HalPlugIn/FireWireDevice.h"
#include "SimModels/SimScopeStream.h"
#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace ScopeDemo
{
namespace
{
// The defaults here repeat those in Options and the limits repeat the ones in Parse; keep them in
// step.
constexpr char const* kUsage =
    "usage: scope_demo --out FILE.png [options]\n"
    "Runs an effects interface's analysis hub on a simulated scope stream, tick by tick (0.05 s),\n"
    "with an oscilloscope view registered, and writes the view as a PNG picture.\n"
    "  --out FILE       the PNG file to write (required)\n"
    "  --signal TEXT    the interface's scope signal: \"ramp\", \"silence\", or\n"
    "                   \"sine|square HZ [AMPLITUDE]\" (default \"sine 440 0.5\")\n"
    "  --delivery KIND  how the driver hands the records out: whole, partial, bursts, starve\n"
    "                   (default whole)\n"
    "  --mode MODE      left, right, split, shared, add, subtract (default split)\n"
    "  --trigger KIND   none, auto, normal (default auto)\n"
    "  --span SAMPLES   the samples across the view, 10 .. 88200 (default 1000)\n"
    "  --ticks N        ticks of the hub's timer, 1 .. 1000 (default 20)\n"
    "  --size WxH       the view's size in pixels, 100 .. 4000 each (default 800x400)\n"
    "  --help           this text\n";

constexpr double kRate = 48000.0;

// The interface as the model's link presents it: only its scope stream, from the simulation.
class ScopeLink : public StandInCoreDevice
{
public:
    ScopeLink() : StandInCoreDevice(8, 8) {}
    // The stream writes the packet as raw bytes and is given no size, so what Next writes has to
    // match the layout of ScopePacket.
    void GetScopeData(ScopePacket& packet) override { fStream.Next(reinterpret_cast<uint8_t*>(&packet)); }
    // Public because Run sets the signal and delivery on it, advances it and reads its frame
    // count.
    SimScopePackets fStream;
};

// Remembers the last state the view reported, for the closing message. A printed -1 means that the
// view did not report any.
class Light : public ScopeView::TriggerIndicator
{
public:
    void SetIndicator(ScopeView::eTriggerIndicator state) override { fState = int(state); }
    int fState = -1;
};

// The window has to be given a client. Run closes the window itself, so the notification needs no
// action.
class Quiet : public Zorbine::Window::WindowEventClient
{
public:
    void WindowClosedNotification(Zorbine::Window*) override {}
};

// Reads a decimal whole number within low and high, both included. Trailing characters ("12x"),
// empty text and overflow are refused, and out is left untouched on failure.
bool Whole(std::string const& text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != 0 || v < low || v > high)
        return false;
    out = v;
    return true;
}

struct Options
{
    std::string out;
    SimScopeSignal signal{
        .waveform = SimScopeSignal::kSine, .frequency = 440, .amplitude = 0.5, .sampleRate = kRate};
    SimScopePackets::Delivery delivery = SimScopePackets::kWhole;
    ScopeView::eViewMode mode = ScopeView::kViewSplitScreen;
    int trigger = ScopeView::kTriggerAuto;
    long span = 1000, ticks = 20, width = 800, height = 400;
};

// False, with the reason in err, for anything that is not a valid option.
bool Parse(int argc, char const* const* argv, Options& o, bool& help, std::ostream& err)
{
    static std::map<std::string, SimScopePackets::Delivery> const deliveries = {
        {"whole", SimScopePackets::kWhole},
        {"partial", SimScopePackets::kPartial},
        {"bursts", SimScopePackets::kBursts},
        {"starve", SimScopePackets::kStarve}};
    static std::map<std::string, ScopeView::eViewMode> const modes = {
        {"left", ScopeView::kViewLeft},         {"right", ScopeView::kViewRight},
        {"split", ScopeView::kViewSplitScreen}, {"shared", ScopeView::kViewShared},
        {"add", ScopeView::kViewAdd},           {"subtract", ScopeView::kViewSubtract}};
    static std::map<std::string, int> const triggers = {{"none", ScopeView::kTriggerNone},
                                                        {"auto", ScopeView::kTriggerAuto},
                                                        {"normal", ScopeView::kTriggerNormal}};
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Returns before the test for --out, so help can be asked for on its own.
        if (arg == "--help" || arg == "-h")
        {
            help = true;
            return true;
        }
        static char const* const kOptions[] = {"--out",     "--signal", "--delivery", "--mode",
                                               "--trigger", "--span",   "--ticks",    "--size"};
        // Checked before the value is fetched, so an unknown option at the end of the line is
        // reported as unknown and not as lacking a value. A new option has to be added both to
        // this list and to the chain below.
        if (std::find(std::begin(kOptions), std::end(kOptions), arg) == std::end(kOptions))
        {
            err << "scope_demo: " << (arg.rfind("-", 0) == 0 ? "unknown option " : "not an option: ") << arg
                << " (see --help)\n";
            return false;
        }
        if (i + 1 >= argc)
        {
            err << "scope_demo: " << arg << " needs a value\n";
            return false;
        }
        const std::string value = argv[++i];
        // Each branch below leaves its verdict in ok. For the named choices, count() runs first so
        // that at() cannot throw, and the comma expression ends in true so that a stored
        // enumerator equal to 0 does not read as failure.
        bool ok = true;
        if (arg == "--out")
            o.out = value, ok = !value.empty();
        else if (arg == "--signal")
            ok = o.signal.Parse(value);
        else if (arg == "--delivery")
            ok = deliveries.count(value) && (o.delivery = deliveries.at(value), true);
        else if (arg == "--mode")
            ok = modes.count(value) && (o.mode = modes.at(value), true);
        else if (arg == "--trigger")
            ok = triggers.count(value) && (o.trigger = triggers.at(value), true);
        else if (arg == "--span")
            ok = Whole(value, 10, 88200, o.span);
        else if (arg == "--ticks")
            ok = Whole(value, 1, 1000, o.ticks);
        else if (arg == "--size")
        {
            // Splits at the first x: "800x400" gives 800 and 400, while "800x400x2" leaves "400x2"
            // for the height, which Whole refuses.
            const size_t x = value.find('x');
            ok = x != std::string::npos && Whole(value.substr(0, x), 100, 4000, o.width) &&
                 Whole(value.substr(x + 1), 100, 4000, o.height);
        }
        else
        {
            err << "scope_demo: unknown option " << arg << "\n";
            return false;
        }
        if (!ok)
        {
            err << "scope_demo: " << arg << " \"" << value << "\" is not valid (see --help)\n";
            return false;
        }
    }
    if (o.out.empty())
    {
        err << "scope_demo: --out FILE.png is required (see --help)\n";
        return false;
    }
    return true;
}

// The view's pixels as drawn in its offscreen window.
cairo_surface_t* Capture(Zorbine::View& view, int width, int height)
{
    // Marks the view for redrawing and then lets the pending events run, so that the window holds
    // the current picture before it is copied.
    view.Inval();
    CarbonDispatchPendingEvents();
    // Copies whichever window is frontmost, which is why Run shows and activates its own window
    // beforehand.
    cairo_surface_t* shot = CarbonCopyWindowImage(FrontWindow());
    if (shot == nullptr)
        return nullptr;
    ::Rect structure;
    GetWindowBounds(FrontWindow(), kWindowStructureRgn, &structure);
    // The view's corner in screen coordinates. Subtracting the corner of the window structure
    // gives its place in the copied image: a view at (110, 142) in a structure at (100, 120) lies
    // at (10, 22), so the image is drawn shifted by (-10, -22).
    const Zorbine::Point origin = view.ViewToScreen(Zorbine::Point{0, 0});
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, shot, -(origin.x - structure.left), -(origin.y - structure.top));
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(shot);
    cairo_surface_flush(out);
    // The caller owns this surface and has to destroy it.
    return out;
}
} // namespace

int Run(int argc, char const* const* argv, std::ostream& out, std::ostream& err)
{
    Options o;
    bool help = false;
    if (!Parse(argc, argv, o, help, err))
        return 2;
    if (help)
    {
        out << kUsage;
        return 0;
    }
    // The offscreen back end is chosen before any window is made, as the drawing below depends on
    // it.
    if (!CarbonBackendSelect(kCarbonBackendOffscreen))
    {
        err << "scope_demo: the offscreen drawing back end could not be started\n";
        return 1;
    }

    DeviceInfo info;
    info.fDevType = 10;
    info.fDeviceName = UString("Orvo Karvomk3", UString::kOneByteEncoding);
    std::unique_ptr<Device> model = CreateDeviceFXModel(info);
    if (!model)
    {
        err << "scope_demo: no effects interface model\n";
        return 1;
    }
    // The model is given the address of this local. The link is destroyed before the model, which
    // was declared earlier, so each way out from here on first detaches it with
    // SetCoreDevice(nullptr).
    ScopeLink link;
    link.fStream.SetSignal(o.signal);
    link.fStream.SetDelivery(o.delivery);
    model->SetCoreDevice(&link);

    // The virtual clock, in seconds. The hub and the view capture it by reference, so it is
    // declared ahead of both. It moves only in the tick loop, which makes the run independent of
    // real time.
    double now = 0;
    KQEQAnalysisController hub(model.get(), [&now] { return now; });
    hub.SetAudioSource(KQEQAnalysisController::kDeviceScopeStream);

    // Declared before the window that refers to it, so that it outlives the window.
    Quiet client;
    std::unique_ptr<Zorbine::Window> window(Zorbine::Window::Create(
        client, UString("Oscilloscope", UString::kUTF8Encoding), static_cast<unsigned long>(o.width),
        static_cast<unsigned long>(o.height), 0));
    if (!window)
    {
        model->SetCoreDevice(nullptr);
        err << "scope_demo: no offscreen window could be made\n";
        return 1;
    }
    // Failures in the block below are recorded here and do not return at once, so that the window
    // and the link are still taken down in order.
    int status = 0;
    {
        // Declared before the view, which gets its address, and so destroyed after it. The
        // enclosing block ends the view's life before the window is reset.
        Light light;
        ScopeView view(model.get(), window->GetRootView(), &hub);
        view.SetClock([&now] { return now; });
        view.PlaceInView(window->GetRootView(), 0, 0);
        view.Resize(Zorbine::Size{float(o.width), float(o.height)});
        view.SetViewMode(o.mode);
        // Centres the range on 0: a span of 1000 runs from -500 to 500. Dividing as float keeps
        // the half of an odd span, so 1001 gives -500.5 to 500.5.
        view.SetXMin(-float(o.span) / 2);
        view.SetXMax(float(o.span) / 2);
        view.SetStabilizeMethod(FFTProcessor::kStabilizeNone);
        view.fTrigger.fMode = o.trigger;
        view.SetTriggerIndicator(&light);
        view.ShowHide(true);
        window->ShowHide(true);
        window->Activate();

        // The view is registered before the analysis starts, and taken out again below before it
        // is destroyed, so the hub is not left with a dangling pointer.
        hub.SetScopeWindowView(&view);
        hub.StartAnalysis(true);
        for (long t = 0; t < o.ticks; ++t)
        {
            // Time moves first, then the stream produces the samples of that interval, then the
            // hub polls. With ticks of 0.05 s at 48000 Hz, one tick stands for 2400 samples, and
            // the default 20 ticks for one second.
            now += KQEQAnalysisController::kTimerInterval;
            link.fStream.Advance(KQEQAnalysisController::kTimerInterval);
            hub.DoTimerCallback();
        }
        // Stopped before drawing: the event loop that draws must not fire the hub's own timer.
        hub.StartAnalysis(false);
        cairo_surface_t* picture = Capture(view, int(o.width), int(o.height));
        hub.SetScopeWindowView(nullptr);
        if (picture == nullptr)
        {
            err << "scope_demo: the window's picture could not be read\n";
            status = 1;
        }
        else
        {
            // The status is a plain value, so the picture can be released before the result is
            // examined.
            const cairo_status_t written = cairo_surface_write_to_png(picture, o.out.c_str());
            cairo_surface_destroy(picture);
            if (written != CAIRO_STATUS_SUCCESS)
            {
                err << "scope_demo: cannot write " << o.out << ": " << cairo_status_to_string(written)
                    << "\n";
                status = 1;
            }
            else
                out << "wrote " << o.out << " (" << o.width << "x" << o.height << "): " << o.ticks
                    << " ticks, " << link.fStream.Taken() << " frames, trigger light " << light.fState
                    << "\n";
        }
    }
    // The view is gone by now, so the window can go; the model then lets go of the link while both
    // still exist.
    window.reset();
    model->SetCoreDevice(nullptr);
    return status;
}
} // namespace ScopeDemo
