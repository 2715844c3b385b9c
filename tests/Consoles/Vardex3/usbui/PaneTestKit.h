/*
 * Lets a pane draw without a window and turns what it draws into lines of text that a test can
 * compare. Every canvas call is handed to one recorder, so clips, images, text and strokes end up
 * in a single log in drawing order. The client supplies whatever device pointer the test gives it.
 */
#pragma once
// The USB windows' tests' kit: a recording canvas that also logs stroked paths, and a controller
// client that answers its device.
#include "controls/ControlsTestKit.h"

#include "ControllerClientStub.h"
#include "usbui/PaneCanvas.h"

namespace PaneTest
{
using ControlsTest::Log;
using ControlsTest::Num;

class RecordingPaneCanvas : public PaneCanvas
{
public:
    void SaveGState() override { r.SaveGState(); }
    void RestoreGState() override { r.RestoreGState(); }
    void Clip(Zorbine::Rect const& x) override { r.Clip(x); }
    void ClipWedge(Wedge const& w) override { r.ClipWedge(w); }
    void SetAlpha(float a) override { r.SetAlpha(a); }
    void DrawImage(Zorbine::PngImage const* i, Zorbine::Point const& p) override { r.DrawImage(i, p); }
    void FillRect(Zorbine::Rect const& x, Zorbine::RGBAColor const& c) override { r.FillRect(x, c); }
    void SetupFont(Zorbine::FontID f, unsigned long s, Zorbine::RGBAColor const& c) override
    {
        r.SetupFont(f, s, c);
    }
    void DrawString(UString const& t, Zorbine::Rect const& x, Zorbine::TextAlignment a) override
    {
        r.DrawString(t, x, a);
    }
    void ClipRects(std::vector<Zorbine::Rect> const& x) override { r.ClipRects(x); }
    void DrawTextLayout(Zorbine::TextLayout* l, Zorbine::Point const& p) override { r.DrawTextLayout(l, p); }
    // The path's width and colour.
    void StrokePath(Zorbine::Path&, float width, Zorbine::RGBAColor const& c) override
    {
        // The path's points are dropped, so two strokes of different shape but equal width and
        // colour give the same log line.
        r.fOps.push_back("stroke w" + Num(width) + " " + ControlsTest::RecordingCanvas::ColourName(c));
    }
    Log With(std::string const& prefix) const { return r.With(prefix); }
    Log const& Ops() const { return r.fOps; }

    ControlsTest::RecordingCanvas r;
};

// Each call draws on a new canvas and returns it by value, so the log holds one Draw only.
template <class Pane> RecordingPaneCanvas Drawn(Pane& pane)
{
    RecordingPaneCanvas canvas;
    pane.Draw(canvas);
    return canvas;
}

class ModelClient : public StubControllerClient
{
public:
    explicit ModelClient(Device* device) : fDevice(device) {}
    Device* GetDevice() override { return fDevice; }
    // Held as a plain pointer and not deleted here.
    Device* fDevice;
};
} // namespace PaneTest
