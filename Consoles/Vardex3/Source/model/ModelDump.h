#pragma once
// A listing of every Value an effects model created, slot by slot, as the dump-model tool prints
// it: the slot, the identifier, the class, the bounds, the current and default value, the
// formatter, the plug-in key, the configuration item and the undo title.
#include <ostream>
#include <string>
#include <vector>

class DeviceFX;

// One line per created slot, tables in order (inputs, busses, outputs, device, reverb), after a
// heading with the model's counts.
std::string DescribeModelSlots(DeviceFX& model);

// The tool: dump-model <DevType>. The DevType is the number of an effects-generation interface
// (10, 11, 12, 13, 14, 16, 18, 20, 22: its interface model), "test" (the reference effects model
// at its largest) or "test-small" (two inputs, one mix, two outputs). Returns the exit status: 0
// with the listing on out, 2 with the usage or the reason on err.
int RunDumpModelTool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err);
