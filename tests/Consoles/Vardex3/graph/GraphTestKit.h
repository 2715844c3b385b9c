#pragma once
// The graph tests' kit: a pane that counts its invalidations, a square test handle, a listener
// that logs what the pane tells it, and a pane sized as an owner sizes one.
#include "controls/ControlsTestKit.h"

#include "graph/GraphControlPoint.h"
#include "graph/GraphData.h"
#include "graph/GraphPane.h"
#include "graph/GraphPlotStyle.h"

#include "analysis/Bmp.h"

#include <gtest/gtest.h>

namespace GraphTest
{

using ControlsTest::Log;
using ControlsTest::Num;

// The modifier bits a click or a drag carries: command, shift, option and control.
constexpr unsigned long kCommand = 0x100, kShift = 0x200, kOption = 0x800, kControl = 0x1000;

class CountingPane : public GraphPane
{
public:
    explicit CountingPane(GraphPaneListener* listener = nullptr) : GraphPane(listener) {}
    void Inval() override { ++fInvals; }
    int fInvals = 0;
};

// Sizes a pane as its owner does: PreSetBox, the view's size, PostSetBox.
inline void SizePane(GraphPane& pane, float width, float height)
{
    Zorbine::Rect box{0, 0, width, height};
    pane.PreSetBox(box);
    pane.SetDimensions(width, height);
    pane.PostSetBox(box);
}

// A handle whose box is 10 x 10 around its position.
class SquarePoint : public GraphControlPoint
{
public:
    SquarePoint(GraphPane& pane, float x, float y, char const* name) : GraphControlPoint(pane), fName(name)
    {
        SetBoundToGraph(false);
        MoveTo(x, y);
    }
    Zorbine::Rect GetBox() const override
    {
        return Zorbine::Rect{GetPane().XToPixel(GetX()) - 5, GetPane().YToPixel(GetY()) - 5, 10, 10};
    }
    bool Contains(Zorbine::Point const& p) const override { return BoxContains(GetBox(), p); }
    void DrawControl(Zorbine::DrawingContext&) override {}
    void Clicked(long modifiers, bool) override
    {
        if (fLog != nullptr)
            fLog->push_back(std::string("clicked ") + fName + " " + std::to_string(modifiers));
    }
    char const* fName;
    Log* fLog = nullptr;
};

inline std::string NameOf(GraphControlPoint const* p)
{
    auto* square = dynamic_cast<SquarePoint const*>(p);
    return p == nullptr ? "none" : square != nullptr ? square->fName : "?";
}

class RecordingListener : public GraphPaneListener
{
public:
    explicit RecordingListener(Log& log) : fLog(log) {}
    void ControlsSelected(unsigned long count, GraphControlPoint* current) override
    {
        fLog.push_back("selected " + std::to_string(count) + " " + NameOf(current));
    }
    void BackgroundClicked(unsigned long modifiers, bool doubleClick) override
    {
        fLog.push_back("background " + std::to_string(modifiers) + (doubleClick ? " double" : ""));
    }
    Log& fLog;
};

// The names of the selected points, in point order.
inline std::string Selected(GraphPane const& pane)
{
    std::string out;
    for (auto const& p : pane.GetControlPoints())
        if (p->IsSelected())
            out += (out.empty() ? "" : " ") + NameOf(p.get());
    return out;
}

} // namespace GraphTest
