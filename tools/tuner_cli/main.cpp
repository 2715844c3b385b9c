/*
 * Hands the command line to Run, whose result becomes the process's exit code.
 */
#include "tuner_cli/TunerCli.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return TunerCli::Run(args, std::cout, std::cerr);
}
