/*
 * Hands the arguments and standard streams on, returning the exit code.
 */
#include "cmio-capture/CMIOCapture.h"

#include <iostream>

int main(int argc, char** argv)
{
    return RunCMIOCapture(argc, argv, std::cout, std::cerr);
}
