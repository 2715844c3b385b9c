#pragma once
// The tuner tests' kit: a canvas that records every call the tuner's views make (paths by the
// names a test gives them), a clock the refresh gate reads, and helpers for colours and texts.
#include "controls/ControlsTestKit.h"

#include "tuner/TunerCanvas.h"

#include "UI/Window.h"

#include <Carbon/Carbon.h>
#include "tuner/TunerMainPane.h"

#include <map>
#include <string>

namespace TunerTest
{
using ControlsTest::Log;
using ControlsTest::Num;
using ControlsTest::Str;

inline std::string Colour(Zorbine::RGBAColor const& c)
{
    return Num(c.red) + "/" + Num(c.green) + "/" + Num(c.blue) + "/" + Num(c.alpha);
}

class RecordingTunerCanvas : public TunerCanvas
{
public:
    void Name(Zorbine::Path& path, std::string const& name) { fNames[&path] = name; }

    void SaveGState() override { fOps.push_back("save"); }
    void RestoreGState() override { fOps.push_back("restore"); }
    void BeginInverted(float x, float y) override { fOps.push_back("invert " + Num(x) + "," + Num(y)); }
    void EndInverted() override { fOps.push_back("end-invert"); }
    void Translate(float dx, float dy) override { fOps.push_back("translate " + Num(dx) + "," + Num(dy)); }
    void Rotate(float radians) override { fOps.push_back("rotate " + Num(radians)); }
    void SetAlpha(float alpha) override { fOps.push_back("alpha " + Num(alpha)); }
    void Clip(Zorbine::Rect const& r) override { fOps.push_back("clip " + Str(r)); }
    void FillRect(Zorbine::Rect const& r, Zorbine::RGBAColor const& c) override
    {
        fOps.push_back("fillrect " + Str(r) + " " + Colour(c));
    }
    void FillPath(Zorbine::Path& path, Zorbine::RGBAColor const& c) override
    {
        fOps.push_back("fill " + NameOf(path) + " " + Colour(c));
        fAlphas.push_back(c.alpha);
    }
    void StrokePath(Zorbine::Path& path, float width, Zorbine::RGBAColor const& c) override
    {
        fOps.push_back("stroke " + NameOf(path) + " " + Num(width) + " " + Colour(c));
        fAlphas.push_back(c.alpha);
    }
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Point const& p) override
    {
        fOps.push_back("image " + ControlsTest::ImageName(image) + " " + Str(p));
    }
    void DrawImage(Zorbine::PngImage const* image, Zorbine::Rect const& r) override
    {
        fOps.push_back("image " + ControlsTest::ImageName(image) + " " + Str(r));
    }

    std::string NameOf(Zorbine::Path& path) const
    {
        auto found = fNames.find(&path);
        return found != fNames.end() ? found->second : "path";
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
    int Count(std::string const& prefix) const { return static_cast<int>(With(prefix).size()); }
    void Clear()
    {
        fOps.clear();
        fAlphas.clear();
    }

    Log fOps;
    std::vector<float> fAlphas; // of every fill and stroke, in order
    std::map<Zorbine::Path const*, std::string> fNames;
};

// The refresh gate's clock for the life of the object.
class ManualClock
{
public:
    ManualClock()
    {
        MainPane::MainPane::SetClock([this] { return fNow; });
    }
    ~ManualClock() { MainPane::MainPane::SetClock({}); }
    ManualClock(ManualClock const&) = delete;
    ManualClock& operator=(ManualClock const&) = delete;
    double fNow = 1000;
};

// An offscreen window the size of the tuner panel, shown, so that views in it are visible.
class PanelWindow : public Zorbine::Window::WindowEventClient
{
public:
    PanelWindow()
    {
        ControlsTest::UseSkinPictures();
        EXPECT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonDispatchPendingEvents();
        fWindow.reset(Zorbine::Window::Create(*this, UString("Panel", UString::kUTF8Encoding), 490, 150, 0));
        fWindow->ShowHide(true);
        CarbonDispatchPendingEvents();
    }
    ~PanelWindow()
    {
        fWindow.reset();
        CarbonDispatchPendingEvents();
    }
    void WindowClosedNotification(Zorbine::Window*) override {}
    Zorbine::View* Root() { return fWindow->GetRootView(); }

    std::unique_ptr<Zorbine::Window> fWindow;
};

inline std::string Text(UString const& s)
{
    return s.utf8_str();
}

} // namespace TunerTest
