#pragma once
// The headless kit of the control tests: the skin's placeholder pictures as the bundle's
// resources, a recording canvas (every sprite offset, clip, wedge, alpha and text a control asks
// for), a manual timer pump (the controls' repeat timers fired on a clock the test moves), a
// recording device link and table-driven test device, spy Values and controls, a wrapper that
// watches a control hide and show the cursor, and an event injector for the offscreen back end.
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/ControlTimer.h"

#include "model/ChannelStripMap.h"
#include "model/ConfigNames.h"
#include "model/CoreDevice.h"
#include "model/StandInCoreDevice.h"
#include "model/Device.h"
#include "model/UIControl.h"
#include "model/Value.h"

#include "UI/DynamicMenu.h"
#include "UI/View.h"
#include "support/TestPaths.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/Menus.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace ControlsTest
{

using Log = std::vector<std::string>;

// The knobs' and the pan's ring angles are fractions of it.
constexpr double kPi = 3.14159265358979323846;

inline std::string Num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

inline std::string Str(Zorbine::Point p)
{
    return Num(p.x) + "," + Num(p.y);
}

inline std::string Str(Zorbine::Rect r)
{
    return Num(r.x) + "," + Num(r.y) + "," + Num(r.width) + "," + Num(r.height);
}

// A UTF-8 text as UString.
inline UString U8(std::string const& s)
{
    return UString(s, UString::kUTF8Encoding);
}

// A configuration as the lists show it: its name, an identifier whose first byte is the tag, and
// its model.
inline ConfigID Config(char const* name, unsigned char tag, DevType type = 10)
{
    return ConfigID{U8(name), Zorbine::UUIDObj(tag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), type};
}

// Points the bundle's resources at the pictures the build drew (once per process).
inline void UseSkinPictures()
{
    static bool done = false;
    if (done)
        return;
    CFStringRef path = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                 kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);
    done = true;
}

// The picture name of a cached skin picture.
inline std::string ImageName(Zorbine::PngImage const* image)
{
    static std::map<Zorbine::PngImage const*, std::string> names;
    if (names.empty())
    {
        UseSkinPictures();
        for (unsigned i = 0; i < kNumConsolePngImages; ++i)
        {
            auto id = static_cast<ConsolePngImageID>(i);
            names[GetSkinImage(id)] = GetImageName(id);
        }
    }
    auto found = names.find(image);
    return found != names.end() ? found->second : std::string(image == nullptr ? "(none)" : "(unknown)");
}

// Records what a control draws, one line per call; wedges keep their angles for numeric checks.
class RecordingCanvas : public ControlCanvas
{
public:
    void SaveGState() override { fOps.push_back("save"); }
    void RestoreGState() override { fOps.push_back("restore"); }
    void Clip(Zorbine::Rect const& r) override { fOps.push_back("clip " + Str(r)); }
    void ClipWedge(Wedge const& w) override
    {
        fWedges.push_back(w);
        fOps.push_back("wedge " + Str(w.centre) + " r" + Num(w.radius));
    }
    void SetAlpha(float alpha) override { fOps.push_back("alpha " + Num(alpha)); }
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& p) override
    {
        fOps.push_back("image " + ImageName(image) + " " + Str(p));
    }
    void FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& c) override
    {
        fOps.push_back("fill " + Str(r) + " " + Num(c.red) + "/" + Num(c.green) + "/" + Num(c.blue) + "/" +
                       Num(c.alpha));
    }
    void SetupFont(Zorbine::FontID font, unsigned long points, Zorbine::RGBAColor const& c) override
    {
        fOps.push_back("font " + std::to_string(int(font)) + " " + std::to_string(points) + " " +
                       ColourName(c));
    }
    void DrawString(UString const& text, Zorbine::Rect const& r, Zorbine::TextAlignment a) override
    {
        fOps.push_back("text [" + text.utf8_str() + "] " + Str(r) + " align" + std::to_string(int(a)));
    }
    void ClipRects(std::vector<Zorbine::Rect> const& rects) override
    {
        std::string line = "cliprects";
        for (auto const& r : rects)
            line += " " + Str(r);
        fOps.push_back(line);
    }
    void DrawTextLayout(Zorbine::TextLayout* layout, Zorbine::Point const& p) override
    {
        fOps.push_back("layout [" + (layout != nullptr ? layout->GetText().utf8_str() : std::string()) +
                       "] " + Str(p));
    }

    static std::string ColourName(Zorbine::RGBAColor const& c)
    {
        if (c == kRGBABlueText)
            return "blue";
        if (c == kRGBARedText)
            return "red";
        if (c == kRGBABlack70)
            return "black70";
        return Num(c.red) + "/" + Num(c.green) + "/" + Num(c.blue) + "/" + Num(c.alpha);
    }

    // The lines that start with a prefix, in order.
    Log With(std::string const& prefix) const
    {
        Log out;
        for (auto const& op : fOps)
            if (op.compare(0, prefix.size(), prefix) == 0)
                out.push_back(op);
        return out;
    }
    std::string Joined() const
    {
        std::string all;
        for (auto const& op : fOps)
            all += op + "\n";
        return all;
    }
    void Clear()
    {
        fOps.clear();
        fWedges.clear();
    }

    Log fOps;
    std::vector<Wedge> fWedges;
};

template <class Control> RecordingCanvas Record(Control& control)
{
    RecordingCanvas canvas;
    control.Draw(canvas);
    return canvas;
}

// Fires the controls' repeat timers on a manual clock. While it exists every control timer made
// runs on it; Advance moves the clock and fires what falls due, in time order.
class ManualTimerPump : public ControlTimerDriver
{
public:
    ManualTimerPump() { fBefore = ControlTimer::InstallDriver(this); }
    ~ManualTimerPump() override { ControlTimer::InstallDriver(fBefore); }
    ManualTimerPump(ManualTimerPump const&) = delete;
    ManualTimerPump& operator=(ManualTimerPump const&) = delete;

    void SetInterval(ControlTimer* t, double seconds) override
    {
        Entry& e = fTimers[t];
        e.interval = seconds;
        if (e.running)
            e.due = fNow + seconds; // a running timer counts afresh
    }
    void Start(ControlTimer* t) override
    {
        Entry& e = fTimers[t];
        if (e.running)
            return;
        e.running = true;
        e.due = fNow + e.interval;
    }
    void Stop(ControlTimer* t) override { fTimers[t].running = false; }
    void Forget(ControlTimer* t) override { fTimers.erase(t); }

    bool IsRunning(ControlTimer* t) const
    {
        auto found = fTimers.find(t);
        return found != fTimers.end() && found->second.running;
    }
    double Now() const { return fNow; }

    // Moves the clock by `seconds`, firing every timer that falls due on the way.
    void Advance(double seconds)
    {
        const double target = fNow + seconds + 1e-9;
        for (int firings = 0;; ++firings)
        {
            ASSERT_LT(firings, 100000)
                << "timers still firing at " << fNow << " s: a timer with no interval?";
            ControlTimer* next = nullptr;
            double due = target;
            for (auto& [timer, e] : fTimers)
                if (e.running && e.due <= due)
                {
                    due = e.due;
                    next = timer;
                }
            if (next == nullptr)
                break;
            fNow = due;
            Entry& e = fTimers[next];
            e.due = fNow + e.interval;
            next->DoTimerCallback();
        }
        fNow = target - 1e-9;
    }

private:
    struct Entry
    {
        double interval = 0;
        double due = 0;
        bool running = false;
    };
    std::map<ControlTimer*, Entry> fTimers;
    double fNow = 0;
    ControlTimerDriver* fBefore = nullptr;
};

// The device link: logs each commit into the shared log. It may have output strips: every output
// mono unless it is the first of a pair.
class RecordingLink : public StandInCoreDevice
{
public:
    explicit RecordingLink(Log& log, unsigned long outputs = 0, std::vector<unsigned long> const& pairs = {})
        : StandInCoreDevice(0, outputs), fLog(log)
    {
        for (unsigned long first : pairs)
            fOutputs.CreateStereoPair(first);
        fOutputs.RefreshEnabledMaps();
    }
    void CommitChanges(bool) override { fLog.push_back("commit"); }

private:
    Log& fLog;
};

// Names the parties in the log: controls registered by pointer, "none" for no source.
class Names
{
public:
    void Name(void const* who, std::string name) { fNames[who] = std::move(name); }
    std::string Of(void const* who) const
    {
        if (who == nullptr)
            return "none";
        auto found = fNames.find(who);
        return found != fNames.end() ? found->second : "?";
    }

private:
    std::map<void const*, std::string> fNames;
};

// The line a SpyValue logs for a user edit.
inline std::string EditLine(char const* value, float ui, unsigned long flags, char const* from)
{
    return std::string("set ") + value + " " + Num(ui) + " flags " + std::to_string(flags) + " from " + from;
}

// A Value that logs every user edit as "set <name> <ui value> flags <f> from <source>".
class SpyValue : public Value
{
public:
    SpyValue(std::string name, Log& log, Names& names, Device* device = nullptr)
        : Value(device, 1, kPlugInKeyNotExported), fName(std::move(name)), fLog(log), fNames(names)
    {
    }
    void SetUIControlValue(float v, unsigned long flags, UIControl* source) override
    {
        fLog.push_back("set " + fName + " " + Num(v) + " flags " + std::to_string(flags) + " from " +
                       fNames.Of(source));
        Value::SetUIControlValue(v, flags, source);
    }
    // Stores a number without telling anyone (as the device link does when it reads one).
    void Preset(float hardwareValue) { fValue = hardwareValue; }
    // Hardware units are UI units times the scale, so the two texts of a value differ.
    float ConvertToUIControlValue(float hardwareValue) override { return hardwareValue / fScale; }
    float ConvertFromUIControlValue(float uiValue) override { return uiValue * fScale; }
    // The type word a pan Value reports with its UI value.
    void GetUIControlValue(float& uiValue, unsigned long& type) override
    {
        Value::GetUIControlValue(uiValue, type);
        type = fType;
    }
    using Value::GetUIControlValue;

    float fScale = 1;
    unsigned long fType = 0;

    std::string fName;
    Log& fLog;
    Names& fNames;
};

// A control that logs what its Values tell it: "<name> heard <value name> <ui value> type <t>".
class SpyControl : public UIControl
{
public:
    SpyControl(std::string name, Log& log) : fName(std::move(name)), fLog(log) {}
    void SetValue(Value* v, float u) override { SetValue(v, u, 0); }
    void SetValue(Value* v, float u, unsigned long type) override
    {
        auto* spy = dynamic_cast<SpyValue*>(v);
        fLog.push_back(fName + " heard " + (spy != nullptr ? spy->fName : "?") + " " + Num(u) + " type " +
                       std::to_string(type));
        if (fOnHeard)
            fOnHeard(v);
    }
    std::string fName;
    Log& fLog;
    std::function<void(Value*)> fOnHeard;
};

// A device whose Values come from a table: each row names a Value by its lookup (section and up to
// four numbers) with its starting, default and range numbers. Every Value is a SpyValue on the
// recording link; the device owns them.
class TestDevice : public Device
{
public:
    enum Section
    {
        kDevice,
        kBusInputStrip, // bus, strip, parameter, member
        kMixBus,        // bus, page, parameter
    };
    struct Row
    {
        Section section = kDevice;
        unsigned long a = 0, b = 0, c = 0, d = 0;
        std::string name;
        float value = 0;
        float defaultValue = 0;
        float min = 0;
        float max = 1;
        float scale = 1; // hardware units per UI unit
    };

    TestDevice(std::vector<Row> const& rows, Log& log, Names& names) : Device(DeviceInfo()), fLink(log)
    {
        SetCoreDevice(&fLink);
        for (Row const& row : rows)
        {
            auto value = std::make_unique<SpyValue>(row.name, log, names, nullptr);
            value->SetMinValue(row.min);
            value->SetMaxValue(row.max);
            value->SetDefaultValue(row.defaultValue);
            value->fScale = row.scale;
            value->Preset(row.value);
            value->SetCoreDevice(&fLink);
            fTable[{row.section, row.a, row.b, row.c, row.d}] = value.get();
            fByName[row.name] = value.get();
            fOwned.push_back(std::move(value));
        }
    }
    ~TestDevice() override = default;

    SpyValue* Named(std::string const& name) const
    {
        auto found = fByName.find(name);
        return found != fByName.end() ? found->second : nullptr;
    }

    Value* GetInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                           unsigned long) override
    {
        return nullptr;
    }
    Value* GetMixBusValueByName(unsigned long bus, unsigned long page, unsigned long parameter) override
    {
        return Find(kMixBus, bus, page, parameter, 0);
    }
    Value* GetBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetBusInputChannelStripValueByName(unsigned long bus, unsigned long strip, unsigned long parameter,
                                              unsigned long member) override
    {
        return Find(kBusInputStrip, bus, strip, parameter, member);
    }
    Value* GetEnabledMixBusValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetEnabledBusInputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                                     unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelValueByName(unsigned long, unsigned long, unsigned long) override
    {
        return nullptr;
    }
    Value* GetOutputChannelStripValueByName(unsigned long, unsigned long, unsigned long,
                                            unsigned long) override
    {
        return nullptr;
    }
    Value* GetDeviceValueByName(unsigned long parameter) override
    {
        return Find(kDevice, parameter, 0, 0, 0);
    }
    void ApplyAllValues(eApplyAllValues) override {}

private:
    Value* Find(Section s, unsigned long a, unsigned long b, unsigned long c, unsigned long d) const
    {
        auto found = fTable.find({s, a, b, c, d});
        return found != fTable.end() ? found->second : nullptr;
    }

    RecordingLink fLink;
    std::vector<std::unique_ptr<SpyValue>> fOwned;
    std::map<std::tuple<int, unsigned long, unsigned long, unsigned long, unsigned long>, SpyValue*> fTable;
    std::map<std::string, SpyValue*> fByName;
};

// A control that also logs when it hides or shows the cursor, and knows whether it is hidden.
template <class Control> class CursorWatch : public Control
{
public:
    template <class... Args>
    explicit CursorWatch(Log& log, Args&&... args) : Control(std::forward<Args>(args)...), fLog(&log)
    {
    }
    void ShowMouse(bool show) override
    {
        if (show == fHidden) // a change
            fLog->push_back(show ? "cursor shown" : "cursor hidden");
        fHidden = !show;
        Control::ShowMouse(show);
    }
    bool fHidden = false;
    Log* fLog;
};

// Queues mouse events at view coordinates on the offscreen back end; Dispatch runs them (a click
// tracks the events queued after it, so queue the whole gesture first).
class EventInjector
{
public:
    static CGPoint Screen(Zorbine::View& v, float x, float y)
    {
        Zorbine::Point p = v.ViewToScreen(Zorbine::Point{x, y});
        return CGPointMake(p.x, p.y);
    }
    static void Down(Zorbine::View& v, float x, float y, UInt32 modifiers = 0, UInt32 clicks = 1)
    {
        CarbonInjectMouseDown(Screen(v, x, y), modifiers, clicks);
    }
    static void DragTo(Zorbine::View& v, float x, float y, UInt32 modifiers = 0)
    {
        CarbonInjectMouseMove(Screen(v, x, y), modifiers);
    }
    static void DragBy(int32_t dx, int32_t dy, UInt32 modifiers = 0)
    {
        CarbonInjectMouseMoveBy(dx, dy, modifiers);
    }
    static void Up(Zorbine::View& v, float x, float y, UInt32 modifiers = 0)
    {
        CarbonInjectMouseUp(Screen(v, x, y), modifiers);
    }
    static int Dispatch() { return CarbonDispatchPendingEvents(); }
};

// Tests of the controls: the skin's pictures are found, the log starts empty.
// The items of a menu as "label = value", " *" on the current one, " (off)" on a disabled one,
// "---" for a separator.
inline Log Items(Zorbine::DynamicMenu& menu)
{
    Log items;
    for (unsigned short i = 1; i <= menu.GetNumItems(); ++i)
    {
        if (menu.GetItemValue(i) == Zorbine::DynamicMenu::kSeparatorValue)
        {
            items.push_back("---");
            continue;
        }
        CFStringRef text = nullptr;
        MenuRef ref = menu.GetMenu().GetRawOSMenuRef();
        CopyMenuItemTextAsCFString(ref, i, &text);
        char buffer[256] = {};
        if (text != nullptr)
        {
            CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
            CFRelease(text);
        }
        items.push_back(std::string(buffer) + " = " + std::to_string(menu.GetItemValue(i)) +
                        (menu.GetCurrentItem() == i ? " *" : "") +
                        (IsMenuItemEnabled(ref, i) ? "" : " (off)"));
    }
    return items;
}

class ControlsFixture : public ::testing::Test
{
protected:
    void SetUp() override { UseSkinPictures(); }
    Log fLog;
    Names fNames;
};

} // namespace ControlsTest
