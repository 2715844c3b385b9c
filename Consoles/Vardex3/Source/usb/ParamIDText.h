#pragma once
// Readable text of a parameter identifier (section << 24 | a << 16 | b << 8 | parameter) for
// diagnostic listings: the symbolic names of its section, page and parameter. A code without a
// name gives "NOTFOUND", so the text always has four parts separated by single spaces.
#include "UString/UString.h"

UString PrintTable(unsigned long section);
// Sections 2, 5 and 6 give the page byte in decimal.
UString PrintPage(unsigned long section, unsigned long page);
UString PrintParam(unsigned long section, unsigned long page, unsigned long param);
// "kInputProperty 0 kComp kCompThresh" for 0x01000A02.
UString PrintGlobalIDToUString(unsigned long id);
