// The oscilloscope demo: an effects interface model whose link serves a simulated scope stream,
// the model's analysis hub polled tick by tick on a virtual clock, an oscilloscope view registered
// with it, and the view drawn offscreen into a PNG file.
#pragma once

#include <iosfwd>

namespace ScopeDemo
{
// Runs with the program's arguments; answers the exit status (0 done, 1 failed, 2 bad arguments)
// after writing what went wrong to err.
int Run(int argc, char const* const* argv, std::ostream& out, std::ostream& err);
} // namespace ScopeDemo
