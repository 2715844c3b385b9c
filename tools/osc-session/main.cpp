// osc-session [SCRIPT]: OSC clients of an effects model driven by a script; prints what the
// clients are sent and what would go to the interface.
#include "osc/OSCSession.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // An option it does not know is named before the usage that follows it.
    if (!args.empty() && args[0].size() > 1 && args[0][0] == '-' && args[0] != "--help" && args[0] != "-h")
        std::cerr << "osc-session: unknown option \"" << args[0] << "\"\n";
    return RunOSCSessionTool(args, std::cin, std::cout, std::cerr);
}
