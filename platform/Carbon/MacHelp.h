// Help tags of views. On a real display a view's tag shows as a tool tip while the mouse rests on it.
#pragma once

#include "Carbon/CarbonTypes.h"

CF_EXTERN_C_BEGIN

typedef UInt32 HMContentType;
enum
{
    kHMNoContent = CarbonFourCC("none"),
    kHMCFStringContent = CarbonFourCC("cfst")
};

typedef SInt16 HMTagDisplaySide;
enum
{
    kHMDefaultSide = 0
};

enum
{
    kMacHelpVersion = 3,
    kHMMinimumContentIndex = 0,
    kHMMaximumContentIndex = 1
};

struct HMHelpContent
{
    HMContentType contentType;
    union
    {
        CFStringRef tagCFString;
    } u;
};
typedef struct HMHelpContent HMHelpContent;

struct HMHelpContentRec
{
    SInt32 version;
    Rect absHotRect;
    HMTagDisplaySide tagSide;
    HMHelpContent content[2];
};
typedef struct HMHelpContentRec HMHelpContentRec;
typedef HMHelpContentRec* HMHelpContentPtr;

// Sets the view's tag (the strings are retained); null content or kHMNoContent in both entries
// removes it. paramErr for an unknown version or content type.
OSStatus HMSetControlHelpContent(ControlRef inControl, const HMHelpContentRec* inContent);
// Fills the record; the strings are the view's (not retained for the caller). kHMNoContent when
// the view has no tag.
OSStatus HMGetControlHelpContent(ControlRef inControl, HMHelpContentRec* outContent);

CF_EXTERN_C_END
