#pragma once
// The video setup application's form of the graph pane: the same pane, except that a new box
// only sets the size the axes map onto and makes no off-screen bitmap, so the pane always draws
// straight into the drawing context.
#include "graph/GraphPane.h"

namespace quellmar
{

class GraphPane : public ::GraphPane
{
public:
    using ::GraphPane::GraphPane;

    // Records the box's width and height, each at least 0.1; no bitmap.
    void PreSetBox(Zorbine::Rect const& box) override;
};

} // namespace quellmar
