/*
 * Runs the scope demo with standard output and error, returning its code.
 */
#include "scope_demo/ScopeDemo.h"

#include <iostream>

int main(int argc, char** argv)
{
    return ScopeDemo::Run(argc, argv, std::cout, std::cerr);
}
