// fx-layout <model> <rate> <bankA> <bankB>: an effects model's channel maps and meter layout.
#include "model/FXLayoutReport.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunFXLayoutTool(args, std::cout, std::cerr);
}
