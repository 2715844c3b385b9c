// osc-session [SCRIPT]: OSC clients of an effects model driven by a script; prints what the
// clients are sent and what would go to the interface.
#include "osc/OSCSession.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunOSCSessionTool(args, std::cin, std::cout, std::cerr);
}
