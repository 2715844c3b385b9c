#pragma once
// Texts of the effects pages: looked-up keys joined by one space.
#include "UString/UString.h"

#include <initializer_list>

UString JoinLookedUp(std::initializer_list<char const*> keys);
