// dump-model <DevType>: every Value an effects model creates, with its identifier, class, bounds,
// default, formatter, plug-in key, configuration item and undo title.
#include "model/ModelDump.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunDumpModelTool(args, std::cout, std::cerr);
}
