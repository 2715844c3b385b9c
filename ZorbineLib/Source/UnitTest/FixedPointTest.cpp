// The fixed-point test module: registered at start-up, it adds no tests.
#include "UnitTest/UnitTest.h"

class FixedPointTest
{
};

template class UnitTest::ModuleTestImplementation<FixedPointTest>;
