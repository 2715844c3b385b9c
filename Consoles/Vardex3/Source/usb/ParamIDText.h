#pragma once
// Readable text of a parameter identifier (section << 24 | a << 16 | b << 8 | parameter) for
// diagnostic listings: the symbolic names of its section, page and parameter. A code without a
// name gives "NOTFOUND", so the text always has four parts separated by single spaces.
#include "UString/UString.h"

// The list of parameters that a section and page byte select; the same for every naming of
// parameters (these texts, the OSC address tokens).
enum eParamList
{
    kParamListNone,
    kParamListInput,     // section 1 page 0
    kParamListBusInput,  // section 2, any page byte
    kParamListBus,       // section 3 page 0
    kParamListOutput,    // section 4 page 0
    kParamListTalkback,  // section 5, any page
    kParamListDevice,    // section 6, any page
    kParamListEQ,        // sections 1 and 4 page 1
    kParamListEQBand,    // pages 2 to 8
    kParamListDynamics,  // page 9
    kParamListComp,      // page 10
    kParamListLeveler,   // page 11
    kParamListRevSend,   // sections 1 and 4 page 12, section 3 page 1
    kParamListMaster,    // section 4 page 13
    kParamListReverb,    // section 7 page 0
    kParamListHostInput, // section 8 page 0
};
eParamList GetParamList(unsigned long section, unsigned long page);

UString PrintTable(unsigned long section);
// Sections 2, 5 and 6 give the page byte in decimal.
UString PrintPage(unsigned long section, unsigned long page);
UString PrintParam(unsigned long section, unsigned long page, unsigned long param);
// "kInputProperty 0 kComp kCompThresh" for 0x01000A02.
UString PrintGlobalIDToUString(unsigned long id);
