/*
 * Narrows the reaction to a new box to recording its size.
 */
#include "graph/VideoGraphPane.h"

namespace quellmar
{

void GraphPane::PreSetBox(Zorbine::Rect const& box)
{
    RecordBoxSize(box);
}

} // namespace quellmar
