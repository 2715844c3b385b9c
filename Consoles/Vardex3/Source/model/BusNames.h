#pragma once
// Names of the mix busses.
#include "UString/UString.h"

namespace BusNames
{
// The default name of a mix bus: the localised "Mix", a blank and the bus number counted from 1.
void StaticGetMixNameDefault(unsigned long bus, UString& name);
} // namespace BusNames
